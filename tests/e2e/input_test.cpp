// Keys and the pointer of a virtual X screen reaching the running demo: a function
// key written to the key variable, a long press leaving for the configuration page,
// and the Shift hotkey that ends the program.
#include <gtest/gtest.h>

#include <csignal>

#include "demo_app.h"
#include "screen_support.h"

namespace {

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

class DemoInput : public ::testing::Test {
 protected:
  // Starts the demo full screen with the extra settings and waits for its first page.
  void startDemo(const std::string& settings, const std::string& trace = "0") {
    ASSERT_TRUE(screen_.start()) << "Xvfb did not start";
    e2e::makeDemoApp(app_, "  <kiosk>1</kiosk>\r\n" + settings);
    child_.pid = e2e::startDemo(screen_.display, app_, trace);
    ASSERT_TRUE(e2e::waitForText(log(), "Page running: Demo0.teq, period 1000 ms", 60)) << logText();
    ASSERT_TRUE(e2e::waitForTerminationHandler(child_.pid, 20));
    // No window manager hands out the focus: the keys need it given.
    ASSERT_TRUE(screen_.xdotool({"search", "--class", "lumaview", "windowfocus", "--sync"}));
    // The pointer over the page's empty band below the title bar.
    ASSERT_TRUE(screen_.xdotool({"mousemove", "10", "100"}));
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
  bool left = false;
  for (int i = 0; i < 200 && !left; ++i) {
    left = count(lvtest::readFile(log()), "Page running: Demo0.teq") >= 2;
    usleep(100000);
  }
  ASSERT_TRUE(screen_.xdotool({"mouseup", "1"}));
  EXPECT_TRUE(left) << logText();
  EXPECT_EQ(count(lvtest::readFile(log()), "\nStart: Start.html"), 2u) << logText();
  stop();
}

TEST_F(DemoInput, ShiftXEndsTheProgram) {
  startDemo("  <shift_hotkeys_en>1</shift_hotkeys_en>\r\n");
  ASSERT_TRUE(screen_.xdotool({"key", "shift+x"}));
  EXPECT_EQ(child_.wait(30), 0) << logText();
}

}  // namespace
