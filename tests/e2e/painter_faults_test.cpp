// Pages that used to break the painters, shown by the real program on a virtual X
// screen with updates drawing only what changed (full_redraw 0): a translucent
// button far larger than the page, a button whose text is a colour, a language
// text without a translation, the message-box button after an error, and a
// message box with a background colour of its own opened as a dialog.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "demo_app.h"
#include "e2e_support.h"
#include "screen_support.h"

namespace {

constexpr const char* PAGE =
    "version 105\n"
    "dimension 640 400\n"
    "background #E8ECF0\n"
    "font \"Liberation Sans\" 1 16\n"
    "interior on\n"
    "outline on\n"
    "outline-color #000000\n"
    "line-width 1\n"
    "interior-color #3060C0\n"
    "painter IButtonP -8000 -8000 16000 16000 type=22\n"
    "  repaint 105 STRING:\"128\" if always\n"
    "end\n"
    "interior-color #C8D0D8\n"
    "painter IButtonP 80 80 160 60 type=22\n"
    "  action MOUSE_UP 2 TEQINDEX: STRING:Missing.teq\n"
    "  repaint 1 COLOR:#FF0000 if always\n"
    "  repaint 77 COLOR:#00FF00 if always\n"
    "end\n"
    "painter IButtonP 280 80 160 60 type=22\n"
    "  repaint 1 LANG:Start if always\n"
    "  repaint 6 STRING:\"\" if always\n"
    "  repaint 7 STRING:\"\" if always\n"
    "end\n";

// The project's own message box: a dark background and a yellow button.
constexpr const char* MESSAGE_BOX =
    "version 105\n"
    "dimension 300 160\n"
    "background #304050\n"
    "font \"Liberation Sans\" 1 16\n"
    "interior on\n"
    "outline on\n"
    "interior-color #F0C000\n"
    "painter IButtonP 20 50 260 60 type=22\n"
    "  action MOUSE_UP 14 CO:faults.box STRING:1\n"
    "  repaint 1 STRING:\"Box\" if always\n"
    "  repaint 6 STRING:\"\" if always\n"
    "  repaint 7 STRING:\"\" if always\n"
    "end\n";

long residentKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

class PainterFaults : public e2e::ProgramOnScreen {
 protected:
  void SetUp() override {
    ASSERT_TRUE(screen_.start()) << "Xvfb did not start";
    e2e::writePage(app_, "Faults.teq", PAGE);
    e2e::writePage(app_, "MsgBox.teq", MESSAGE_BOX);
    lvtest::writeFile(app_.file("Start.html"),
                      "<html><body>\n<applet code=\"PravonApplet.class\" width=\"640\" height=\"400\">\n"
                      "<param name=\"ProjectName\" value=\"Faults\">\n<param name=\"Period\" value=\"500\">\n"
                      "<param name=\"FirstFileIndex\" value=\"0\">\n<param name=\"LastFileIndex\" value=\"0\">\n"
                      "<param name=\"Main\" value=\"0\">\n</applet>\n</body></html>\n");
    // The warning button stays while the error is pending (no display time).
    lvtest::writeFile(app_.file("LumaviewTor.xml"),
                      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n<Lumvu>\r\n"
                      "  <version>148</version>\r\n  <start_page>Start.html</start_page>\r\n"
                      "  <config_page>Start.html</config_page>\r\n  <debug_level>1</debug_level>\r\n"
                      "  <kiosk>1</kiosk>\r\n  <full_redraw>0</full_redraw>\r\n"
                      "  <warn_btn>1;0;!;1,1,50,50;255,128,64;0,0,0;</warn_btn>\r\n</Lumvu>\r\n");
    child_.pid = e2e::start({.appDir = app_.path(),
                             .environment = {"DISPLAY=" + screen_.display, "LUMAVIEW_TRACE=0x100",
                                             "LSAN_OPTIONS=suppressions=" + lvtest::sourceDir() +
                                                 "/tests/e2e/x11_leaks.supp"},
                             .platform = "xcb",
                             .stdoutPath = app_.file("stdout.txt"),
                             .stderrPath = app_.file("stderr.txt")});
    ASSERT_TRUE(e2e::waitForText(log(), "Page running: Faults.teq, period 500 ms", 60)) << logText();
    ASSERT_TRUE(e2e::waitForTerminationHandler(child_.pid, 20));
    ASSERT_TRUE(screen_.xdotool({"mousemove", "1023", "767"}));
  }
  ::testing::AssertionResult shows(const std::string& reference) {
    return e2e::screenMatches(screen_, "tests/data/e2e/" + reference + ".png", app_.path(), reference + "_actual",
                              {.channel = 8, .share = 0.002});
  }
};

TEST_F(PainterFaults, TheFaultyPageIsDrawnAndItsMessageBoxKeepsItsButton) {
  // The colour button, pressed (its pressed element is a colour too), jumps to a
  // page that does not exist: an error for the operator, and the page stays.
  ASSERT_TRUE(click(160, 110));
  ASSERT_TRUE(e2e::waitForText(log(), "File not found: Missing.teq", 20)) << logText();
  // The failed switch leaves its loading notice on the screen: View > Refresh.
  ASSERT_TRUE(screen_.xdotool({"search", "--class", "lumaview", "windowfocus", "--sync"}));
  ASSERT_TRUE(screen_.xdotool({"key", "alt+F10"}));
  // The page: the translucent overlay over everything, an empty button where the
  // colour stands for its text, "Start" untranslated, and "!" for the error.
  ASSERT_TRUE(shows("painter_faults_page"));
  const long kb = residentKb(child_.pid);
  EXPECT_GT(kb, 0);
  EXPECT_LT(kb, 700 * 1024) << "the 16000 x 16000 button keeps no memory of its size";


  // The message box over the page; updates that follow draw nothing over its button.
  ASSERT_TRUE(click(25, 25));
  sleep(2);
  EXPECT_TRUE(shows("painter_faults_box"));
  EXPECT_NE(e2e::waitFor(child_.pid, 0), 0) << "still running";
}

}  // namespace
