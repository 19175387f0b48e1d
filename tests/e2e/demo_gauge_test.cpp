// The demo's mode-and-level page on a virtual X screen: a click opens the
// drop-down list, a click on an entry writes its index (the text beside the
// field shows it), and the gauge, the bar and the synoptic shape follow a level
// that the buttons change.
#include <gtest/gtest.h>

#include <string>

#include "demo_app.h"
#include "screen_support.h"

namespace {

class DemoGauge : public e2e::ProgramOnScreen {
 protected:
  // The demo full screen with CO writes traced, starting at its fifth page.
  void SetUp() override {
    ASSERT_TRUE(screen_.start()) << "Xvfb did not start";
    e2e::makeDemoApp(app_, "  <kiosk>1</kiosk>\r\n");
    std::string start = lvtest::readFile(app_.file("Start.html"));
    const std::string main = "<param name=\"Main\" value=\"0\">";
    ASSERT_NE(start.find(main), std::string::npos);
    start.replace(start.find(main), main.size(), "<param name=\"Main\" value=\"4\">");
    lvtest::writeFile(app_.file("Start.html"), start);
    child_.pid = e2e::startDemo(screen_.display, app_, "0x100");
    ASSERT_TRUE(e2e::waitForText(log(), "Page running: Demo4.teq, period 1000 ms", 60)) << logText();
    ASSERT_TRUE(e2e::waitForTerminationHandler(child_.pid, 20));
    ASSERT_TRUE(screen_.xdotool({"mousemove", "1023", "767"}));
  }
  ::testing::AssertionResult shows(const std::string& reference) {
    return e2e::screenMatches(screen_, "tests/data/e2e/" + reference + ".png", app_.path(), reference + "_actual",
                              {.channel = 8, .share = 0.002});
  }
};

TEST_F(DemoGauge, AClickOnAnEntryOfTheOpenListWritesItsIndex) {
  ASSERT_TRUE(e2e::waitForText(log(), " Write CO demo.mode=\"0\"", 20)) << logText();
  EXPECT_TRUE(shows("demo_gauge_page"));
  ASSERT_TRUE(click(160, 135));
  // Entries of 22 pixels (16-pixel font) below the field: Stop, Slow, Fast, Full.
  EXPECT_TRUE(shows("demo_gauge_list_open"));
  ASSERT_TRUE(click(120, 205));
  EXPECT_TRUE(e2e::waitForText(log(), " Write CO demo.mode=\"2\"", 20)) << logText();
  EXPECT_TRUE(e2e::waitForText(log(), " Write CO demo.modeText=\"Fast\"", 20)) << logText();
  EXPECT_TRUE(shows("demo_gauge_mode_fast"));
}

TEST_F(DemoGauge, TheGaugeTheBarAndTheShapeFollowTheLevel) {
  ASSERT_TRUE(e2e::waitForText(log(), " Write CO demo.level=\"30\"", 20)) << logText();
  EXPECT_TRUE(shows("demo_gauge_page"));
  ASSERT_TRUE(click(110, 320));
  ASSERT_TRUE(e2e::waitForText(log(), " Write CO demo.level=\"40\"", 20)) << logText();
  ASSERT_TRUE(click(110, 320));
  ASSERT_TRUE(e2e::waitForText(log(), " Write CO demo.level=\"50\"", 20)) << logText();
  EXPECT_TRUE(shows("demo_gauge_level_50"));
  ASSERT_TRUE(click(230, 320));
  ASSERT_TRUE(e2e::waitForText(log(), " Write CO demo.level=\"0\"", 20)) << logText();
  EXPECT_TRUE(shows("demo_gauge_level_0"));
}

}  // namespace
