// The demo's title bar answering the pointer and the keys on a virtual X screen:
// its button counts presses into a CO that the text beside it shows, and its text
// field takes typed digits in the edit control and writes them on ENTER.
#include <gtest/gtest.h>

#include <csignal>

#include "demo_app.h"
#include "screen_support.h"

namespace {

class DemoPress : public e2e::ProgramOnScreen {
 protected:
  // The demo full screen with CO writes traced, at its first page, the keys given the focus.
  void SetUp() override {
    ASSERT_TRUE(screen_.start()) << "Xvfb did not start";
    e2e::makeDemoApp(app_, "  <kiosk>1</kiosk>\r\n  <sip>1</sip>\r\n");
    child_.pid = e2e::startDemo(screen_.display, app_, "0x100");
    ASSERT_TRUE(e2e::waitForText(log(), "Page running: Demo0.teq, period 1000 ms", 60)) << logText();
    ASSERT_TRUE(e2e::waitForTerminationHandler(child_.pid, 20));
    // No window manager hands out the focus: the keys need it given.
    ASSERT_TRUE(screen_.xdotool({"search", "--class", "lumaview", "windowfocus", "--sync"}));
    // The pointer in the corner, off the page's shapes.
    ASSERT_TRUE(screen_.xdotool({"mousemove", "1023", "767"}));
  }
  ::testing::AssertionResult shows(const std::string& reference) {
    return e2e::screenMatches(screen_, "tests/data/e2e/" + reference + ".png", app_.path(), reference + "_actual",
                              {.channel = 8, .share = 0.002});
  }
};

TEST_F(DemoPress, TheButtonCountsItsPressesIntoTheTextBesideIt) {
  EXPECT_TRUE(shows("demo_page0"));
  ASSERT_TRUE(click(110, 40));
  EXPECT_TRUE(e2e::waitForText(log(), " Write CO demo.presses=\"1\"", 20)) << logText();
  EXPECT_TRUE(shows("demo_press_after"));
}

TEST_F(DemoPress, TheTextFieldWritesTypedDigitsOnEnter) {
  ASSERT_TRUE(shows("demo_page0"));
  const QRect field(560, 20, 160, 40);
  QImage before = e2e::captureScreen(screen_, app_.file("field_before.png")).copy(field);
  ASSERT_FALSE(before.isNull());
  ASSERT_TRUE(click(640, 40));
  // The edit control takes the focus as it is shown: keys before it would miss it.
  bool shown = false;
  for (int i = 0; i < 80 && !shown; ++i) {
    shown = e2e::differingShare(e2e::captureScreen(screen_, app_.file("field.png")).copy(field), before, 8) > 0.01;
    if (!shown) usleep(250000);
  }
  ASSERT_TRUE(shown) << "no edit control over the text field\n" << logText();
  ASSERT_TRUE(screen_.xdotool({"type", "--delay", "50", "375"}));
  ASSERT_TRUE(screen_.xdotool({"key", "Return"}));
  EXPECT_TRUE(e2e::waitForText(log(), " Write CO demo.setpoint=\"375\"", 20)) << logText();
  // The edit control gone, the field and the text at the right showing the new value.
  EXPECT_TRUE(shows("demo_setpoint_after"));
}

}  // namespace
