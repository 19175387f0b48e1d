// Keys and the pointer of a virtual X screen reaching the running demo: a function
// key written to the key variable, a long press leaving for the configuration page,
// the Shift hotkey that ends the program, and a page wider than the screen scrolled
// so that a click reaches what is shown under it.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <csignal>
#include <cstdlib>

#include "demo_app.h"
#include "screen_support.h"

namespace {

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

bool reddish(QRgb pixel) { return qRed(pixel) > 150 && qBlue(pixel) < 100; }
bool bluish(QRgb pixel) { return qBlue(pixel) > 150 && qRed(pixel) < 100; }

class DemoInput : public ::testing::Test {
 protected:
  // Starts the demo full screen with the extra settings and waits for its first page.
  void startDemo(const std::string& settings, const std::string& trace = "0", const std::string& firstPage = "") {
    ASSERT_TRUE(screen_.start()) << "Xvfb did not start";
    e2e::makeDemoApp(app_, "  <kiosk>1</kiosk>\r\n" + settings);
    if (!firstPage.empty()) replaceFirstPage(firstPage);
    child_.pid = e2e::startDemo(screen_.display, app_, trace);
    ASSERT_TRUE(e2e::waitForText(log(), "Page running: Demo0.teq, period 1000 ms", 60)) << logText();
    ASSERT_TRUE(e2e::waitForTerminationHandler(child_.pid, 20));
    // No window manager hands out the focus: the keys need it given.
    ASSERT_TRUE(screen_.xdotool({"search", "--class", "lumaview", "windowfocus", "--sync"}));
    // The pointer over the page's empty band below the title bar.
    ASSERT_TRUE(screen_.xdotool({"mousemove", "10", "100"}));
  }
  // The demo's first page replaced by a description of our own.
  void replaceFirstPage(const std::string& description) {
    lvtest::writeFile(app_.file("first.txt"), description);
    std::string command =
        std::string(TEQWRITE_BIN) + " '" + app_.file("first.txt") + "' '" + app_.file("Demo0.teq") + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  // The screen shows a colour the test accepts at the point, within 20 s.
  bool showsAt(int x, int y, bool (*accept)(QRgb)) {
    for (int i = 0; i < 80; ++i) {
      QImage screen = e2e::captureScreen(screen_, app_.file("screen.png"));
      if (!screen.isNull() && accept(screen.pixel(x, y))) return true;
      usleep(250000);
    }
    return false;
  }
  std::string log() const { return app_.file("LumaviewTor_log.txt"); }
  std::string logText() const { return lvtest::readFile(log()) + lvtest::readFile(app_.file("stderr.txt")); }
  void stop() {
    kill(child_.pid, SIGTERM);
    EXPECT_EQ(child_.wait(30), 0);
  }

  e2e::VirtualScreen screen_;
  lvtest::TempDir app_;
  e2e::ChildGuard child_{-1};
};

TEST_F(DemoInput, FunctionKeyIsWrittenToTheKeyVariable) {
  startDemo("", "0x100");
  ASSERT_TRUE(screen_.xdotool({"key", "F5"}));
  // A press and a release: the name is written for each.
  EXPECT_TRUE(e2e::waitForText(log(), " Write CO @LV_FKEY_EVENT=\"FKEY_5\"", 20)) << logText();
  stop();
}

TEST_F(DemoInput, APressHeldOnAnEmptySpotLeavesForTheConfigurationPage) {
  startDemo("  <return_to_config_page_sec>1</return_to_config_page_sec>\r\n");
  ASSERT_EQ(count(lvtest::readFile(log()), "\nStart: Start.html"), 1u);
  ASSERT_TRUE(screen_.xdotool({"mousedown", "1"}));
  // Past the time the page run leaves and starts the configuration page again.
  // The log counts a repeated line: the second start shows as a count, told at the
  // periodic service or at the end.
  bool left = false;
  for (int i = 0; i < 300 && !left; ++i) {
    left = lvtest::timesLogged(lvtest::readFile(log()), "Page running: Demo0.teq") >= 2;
    usleep(100000);
  }
  ASSERT_TRUE(screen_.xdotool({"mouseup", "1"}));
  EXPECT_TRUE(left) << logText();
  stop();
  EXPECT_EQ(lvtest::timesLogged(lvtest::readFile(log()), "DefaultStart: Start.html new=1"), 2u) << logText();
}

TEST_F(DemoInput, ShiftXEndsTheProgram) {
  startDemo("  <shift_hotkeys_en>1</shift_hotkeys_en>\r\n");
  ASSERT_TRUE(screen_.xdotool({"key", "shift+x"}));
  EXPECT_EQ(child_.wait(30), 0) << logText();
}

// A page 1600 pixels wide on the 1024-pixel screen: blue on its left half, red on
// its right half, each counting its presses.
constexpr const char* kWidePage =
    "version 105\ndimension 1600 700\nbackground #FFFFFF\ninterior on\noutline off\n"
    "interior-color #2040C0\npainter XRectangleP 0 0 800 700\n  action MOUSE_UP 14 CO:wide.left STRING:1\nend\n"
    "interior-color #C02020\npainter XRectangleP 800 0 800 700\n  action MOUSE_UP 14 CO:wide.right STRING:1\nend\n";

TEST_F(DemoInput, AWidePageScrolledSidewaysTakesTheClickWhereItIsShown) {
  startDemo("", "0x100", kWidePage);
  ASSERT_TRUE(showsAt(400, 300, bluish)) << "the left half at the start\n" << logText();
  ASSERT_TRUE(screen_.xdotool({"mousemove", "400", "300"}));
  ASSERT_TRUE(screen_.xdotool({"click", "1"}));
  ASSERT_TRUE(e2e::waitForText(log(), " Write CO wide.left=\"1\"", 20)) << logText();

  // The wheel sideways to the end: 576 pixels, the right half now under the pointer.
  ASSERT_TRUE(screen_.xdotool({"click", "--repeat", "15", "--delay", "30", "7"}));
  ASSERT_TRUE(showsAt(400, 300, reddish)) << "the page was not shown scrolled\n" << logText();
  ASSERT_TRUE(screen_.xdotool({"click", "1"}));
  EXPECT_TRUE(e2e::waitForText(log(), " Write CO wide.right=\"1\"", 20)) << logText();
  EXPECT_EQ(lvtest::readFile(log()).find("wide.left=\"2\""), std::string::npos) << logText();
  stop();
}

}  // namespace
