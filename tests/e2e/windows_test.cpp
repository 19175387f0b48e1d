// The real program on a virtual screen with another program's window: a page's
// LV_ExeToTop brings the running program's window to the front (its window gets
// the focus, nothing new is started), or starts the program when it does not run.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "one_page_app.h"
#include "virtual_screen.h"

namespace {

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class OtherWindows : public e2e::OnePageApp {
 protected:
  void SetUp() override { ASSERT_TRUE(screen_.start()) << "Xvfb did not start"; }
  void TearDown() override {
    e2e::OnePageApp::TearDown();
    // Windows started for or by the test end with it.
    std::istringstream lines(lvtest::readFile(record()));
    std::string word;
    int pid = 0;
    while (lines >> word)
      if (word == "mapped" && lines >> pid) kill(pid, SIGTERM);
  }
  std::string record() const { return app_.file("window.txt"); }
  // The helper's folder leads the program's PATH, so its name starts it.
  std::string path() const {
    return "PATH=" + std::filesystem::path(TEST_WINDOW_BIN).parent_path().string() + ":" + std::getenv("PATH");
  }
  void startHelper() {
    pid_t pid = fork();
    if (pid == 0) {
      setenv("DISPLAY", screen_.display.c_str(), 1);
      setenv("RECORD_FILE", record().c_str(), 1);
      execl(TEST_WINDOW_BIN, "lv_test_window", static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_TRUE(e2e::waitForText(record(), "mapped", 20));
  }
  void startProgram() {
    writeApp(
        "version 105\ndimension 640 400\npainter EventP 0 0 640 400\n"
        "  action REPAINT 2 CO:LV_ExeToTop STRING:lv_test_window if CO:done == STRING:\"\"\n"
        "  action REPAINT 2 CO:done STRING:1\nend\n");
    startApp({path(), "RECORD_FILE=" + record()}, screen_.display);
  }
  e2e::VirtualScreen screen_;
};

TEST_F(OtherWindows, ExeToTopFocusesTheRunningProgramsWindow) {
  startHelper();
  startProgram();
  EXPECT_TRUE(e2e::waitForText(record(), "focused", 60)) << logText();
  kill(child_.pid, SIGTERM);
  ASSERT_EQ(child_.wait(30), 0);
  EXPECT_EQ(count(lvtest::readFile(record()), "mapped"), 1u) << "a second one was started";
  EXPECT_NE(logText().find("Bring Exe to Top \"lv_test_window\" done.\n"), std::string::npos) << logText();
}

TEST_F(OtherWindows, ExeToTopStartsAProgramThatDoesNotRun) {
  startProgram();
  EXPECT_TRUE(e2e::waitForText(record(), "mapped", 60)) << logText();
  kill(child_.pid, SIGTERM);
  ASSERT_EQ(child_.wait(30), 0);
  std::string text = logText();
  EXPECT_NE(text.find("Bring Exe to Top \"lv_test_window\" failed!\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Start process: [lv_test_window]\n"), std::string::npos) << text;
}

// The size of the program's main window as the X server has it ("WxH").
std::string windowSize(const e2e::VirtualScreen& screen, const std::string& folder) {
  std::string out = folder + "/geometry.txt";
  std::string command = "DISPLAY=" + screen.display +
                        " xdotool search --class lumaview getwindowgeometry %@ 2>/dev/null | "
                        "sed -n 's/.*Geometry: //p' | sort -n | tail -1 > " + out;
  if (std::system(command.c_str()) != 0) return "";
  std::string text = lvtest::readFile(out);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

TEST_F(OtherWindows, InFullScreenTheWindowCannotGrowPastTheMonitor) {
  writeApp("version 105\ndimension 640 400\n", "  <kiosk>1</kiosk>\r\n");
  startApp({}, screen_.display);
  ASSERT_TRUE(waitRunning()) << logText();
  const std::string monitor = std::to_string(e2e::SCREEN_WIDTH) + "x" + std::to_string(e2e::SCREEN_HEIGHT);
  std::string size;
  for (int i = 0; i < 100 && size != monitor; ++i, usleep(100000)) size = windowSize(screen_, app_.path());
  ASSERT_EQ(size, monitor);
  ASSERT_TRUE(screen_.xdotool({"search", "--class", "lumaview", "windowsize", "%@", "1600", "1200"}));
  // The window is back at the monitor's size once the program has seen the change.
  for (int i = 0; i < 100 && (size = windowSize(screen_, app_.path())) != monitor; ++i) usleep(100000);
  EXPECT_EQ(size, monitor);
}

// "WxH" as two numbers; 0 x 0 for anything else.
std::pair<int, int> sizeOf(const std::string& text) {
  int w = 0, h = 0;
  if (std::sscanf(text.c_str(), "%dx%d", &w, &h) != 2) return {0, 0};
  return {w, h};
}

// The window placement record of the profile as text, and its window's size.
std::pair<int, int> storedSize(const std::string& profile) {
  const size_t at = profile.find("WP=");
  if (at == std::string::npos || profile.size() < at + 3 + 88) return {0, 0};
  auto word = [&](int offset) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | std::stoul(profile.substr(at + 3 + 2 * (offset + i), 2), nullptr, 16);
    return static_cast<int32_t>(v);
  };
  return {word(36) - word(28), word(40) - word(32)};
}

// A page of 20000 pixels' width in the window mode that takes the page's size: the
// window (and the picture behind it) stays within what a back buffer may have, the
// profile keeps no more, and a placement stored past that by an older run is not taken.
TEST_F(OtherWindows, AGiantPageKeepsTheWindowAndItsStoredPlacementWithinTheCap) {
  writeApp("version 105\ndimension 20000 300\n", "  <kiosk>6</kiosk>\r\n");
  startApp({}, screen_.display);
  ASSERT_TRUE(waitRunning()) << logText();
  std::pair<int, int> size{0, 0};
  for (int i = 0; i < 100 && size.first <= e2e::SCREEN_WIDTH; ++i, usleep(100000))
    size = sizeOf(windowSize(screen_, app_.path()));
  EXPECT_GT(size.first, e2e::SCREEN_WIDTH) << "the window follows the page";
  EXPECT_LE(size.first, 8192) << logText();
  EXPECT_NE(logText().find("Window of 20000 x"), std::string::npos) << logText();
  kill(child_.pid, SIGTERM);
  ASSERT_EQ(child_.wait(30), 0);
  const std::string profilePath = app_.file("config/Corvane/Lumaview/profile.ini");
  const std::pair<int, int> stored = storedSize(lvtest::readFile(profilePath));
  EXPECT_GT(stored.first, 0) << lvtest::readFile(profilePath);
  EXPECT_LE(stored.first, 8192);

  // A placement of 32769 x 32810 pixels, as an older run stored it.
  std::string profile = lvtest::readFile(profilePath);
  const size_t at = profile.find("WP=");
  ASSERT_NE(at, std::string::npos);
  profile.replace(at + 3, 88,
                  "2C0000000000000001000000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF0A0000000A0000000B80000034800000");
  lvtest::writeFile(profilePath, profile);
  ASSERT_EQ(storedSize(profile), (std::pair<int, int>{32769, 32810}));
  writeApp("version 105\ndimension 640 400\n");
  startApp({}, screen_.display);
  ASSERT_TRUE(waitRunning()) << logText();
  ASSERT_TRUE(e2e::waitForTerminationHandler(child_.pid, 20));
  size = {0, 0};
  for (int i = 0; i < 100 && size.first == 0; ++i, usleep(100000)) size = sizeOf(windowSize(screen_, app_.path()));
  EXPECT_GT(size.first, 0);
  EXPECT_LE(size.first, 8192);
  EXPECT_NE(logText().find("Saved window placement of 32769 x 32810 pixels not taken"), std::string::npos)
      << logText();
}

}  // namespace
