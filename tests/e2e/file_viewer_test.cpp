// A file viewer over an alarm-style file, shown by the real program on a virtual
// X screen: a click selects the first alarm and takes the keys, DOWN keys move
// the selection past the last row so that the list scrolls, each step is written
// to the page's variable, and the screen shows the scrolled list.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "demo_app.h"
#include "e2e_support.h"
#include "screen_support.h"

namespace {

constexpr const char* PAGE =
    "version 105\n"
    "dimension 640 400\n"
    "background #E8ECF0\n"
    "font \"Liberation Sans\" 0 14\n"
    "interior on\n"
    "outline on\n"
    "outline-color #202020\n"
    "interior-color #FFFFFF\n"
    "line-width 1\n"
    "painter FileViewerP 20 20 600 170\n"
    "  action NO_EVENT 6 CO:alarm.sel STRING:\n"
    "  repaint 5 FILE:alarms.txt\n"
    "  repaint 12 STRING:1\n"
    "  repaint 10 STRING:1\n"
    "end\n";

// Alarm lists write each row's colour into a first column that the header hides.
std::string alarmFile() {
  std::string text = "#sp;120,0,25,75\n#!alarm list of line 3\n";
  char line[160];
  for (int i = 0; i < 30; ++i) {
    const char* colour = i % 3 == 0 ? "255,200,200" : i % 3 == 1 ? "255,240,180" : "210,240,210";
    std::snprintf(line, sizeof line, "#sbc;%s#\t2024-03-%02d 08:%02d:00\tPump %d pressure high\t%s\n", colour, 1 + i,
                  i * 2, i, i % 2 == 0 ? "ACTIVE" : "ACKED");
    text += line;
  }
  return text;
}

class FileViewerOnScreen : public e2e::ProgramOnScreen {
 protected:
  void SetUp() override {
    ASSERT_TRUE(screen_.start()) << "Xvfb did not start";
    e2e::writePage(app_, "Alarms.teq", PAGE);
    lvtest::writeFile(app_.file("alarms.txt"), alarmFile());
    lvtest::writeFile(app_.file("Start.html"),
                      "<html><body>\n<applet code=\"PravonApplet.class\" width=\"640\" height=\"400\">\n"
                      "<param name=\"ProjectName\" value=\"Alarms\">\n<param name=\"Period\" value=\"500\">\n"
                      "<param name=\"FirstFileIndex\" value=\"0\">\n<param name=\"LastFileIndex\" value=\"0\">\n"
                      "<param name=\"Main\" value=\"0\">\n</applet>\n</body></html>\n");
    lvtest::writeFile(app_.file("LumaviewTor.xml"),
                      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n<Lumvu>\r\n"
                      "  <version>148</version>\r\n  <start_page>Start.html</start_page>\r\n"
                      "  <config_page>Start.html</config_page>\r\n  <debug_level>1</debug_level>\r\n"
                      "  <kiosk>1</kiosk>\r\n</Lumvu>\r\n");
    child_.pid = e2e::startDemo(screen_.display, app_, "0x100");
    ASSERT_TRUE(e2e::waitForText(log(), "Page running: Alarms.teq, period 500 ms", 60)) << logText();
    ASSERT_TRUE(e2e::waitForTerminationHandler(child_.pid, 20));
  }
};

TEST_F(FileViewerOnScreen, DownKeysScrollTheAlarmList) {
  ASSERT_TRUE(click(100, 30));
  ASSERT_TRUE(e2e::waitForText(log(), " Write CO alarm.sel=\"0\"", 20)) << logText();
  // No window manager hands out the focus: the keys need it given.
  ASSERT_TRUE(screen_.xdotool({"search", "--class", "lumaview", "windowfocus", "--sync"}));
  ASSERT_TRUE(screen_.xdotool({"key", "--delay", "120", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down",
                               "Down", "Down", "Down", "Down"}));
  ASSERT_TRUE(e2e::waitForText(log(), " Write CO alarm.sel=\"12\"", 20)) << logText();
  // One step per press: the releases moved nothing.
  EXPECT_EQ(lvtest::readFile(log()).find("alarm.sel=\"13\""), std::string::npos) << logText();
  EXPECT_TRUE(e2e::screenMatches(screen_, "tests/data/e2e/file_viewer_scrolled.png", app_.path(),
                                 "file_viewer_scrolled_actual", {.channel = 8, .share = 0.002}));
}

}  // namespace
