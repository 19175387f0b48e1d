// A project whose window profile names a frame page: full screen on a virtual X
// screen the frame is drawn around the project's page, which sits in the profile's
// content window, and a click there reaches the page's button, while a click on the
// frame where the button would lie without the window does not.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include "demo_app.h"
#include "e2e_support.h"
#include "screen_support.h"

namespace {

constexpr QRgb FRAME_COLOR = qRgb(0x60, 0x30, 0x20);
constexpr QRgb PAGE_COLOR = qRgb(0xE8, 0xEC, 0xF0);

// The content window: 640 x 400 at (192, 184) of the 1024 x 768 frame.
constexpr int WINDOW_X = 192, WINDOW_Y = 184;

// The frame: four bars round the content window and a light line along its top.
constexpr const char* FRAME_PAGE =
    "version 105\n"
    "dimension 1024 768\n"
    "background #FFFFFF\n"
    "interior on\n"
    "outline off\n"
    "interior-color #603020\n"
    "painter XRectangleP 0 0 1024 184\nend\n"
    "painter XRectangleP 0 584 1024 184\nend\n"
    "painter XRectangleP 0 184 192 400\nend\n"
    "painter XRectangleP 832 184 192 400\nend\n"
    "interior-color #F0C000\n"
    "painter XRectangleP 192 176 640 8\nend\n";

// The page: a button counting its presses near its top left corner and a second
// button marking that the clicks before it were handled.
constexpr const char* PAGE =
    "version 105\n"
    "dimension 640 400\n"
    "background #E8ECF0\n"
    "font \"Liberation Sans\" 1 16\n"
    "interior on\n"
    "outline on\n"
    "interior-color #C8D0D8\n"
    "outline-color #000000\n"
    "line-width 1\n"
    "painter IButtonP 40 40 160 60 type=22\n"
    "  action MOUSE_UP 14 CO:frame.presses STRING:1\n"
    "  repaint 1 STRING:\"Press\"\n"
    "  repaint 6 STRING:\"\"\n"
    "  repaint 7 STRING:\"\"\n"
    "  repaint 44 STRING:\"\"\n"
    "end\n"
    "painter IButtonP 400 40 160 60 type=22\n"
    "  action MOUSE_UP 14 CO:frame.marks STRING:1\n"
    "  repaint 1 STRING:\"Mark\"\n"
    "  repaint 6 STRING:\"\"\n"
    "  repaint 7 STRING:\"\"\n"
    "  repaint 44 STRING:\"\"\n"
    "end\n";

void makeFramedApp(const lvtest::TempDir& app) {
  e2e::writePage(app, "Frame.teq", FRAME_PAGE);
  e2e::writePage(app, "Framed.teq", PAGE);
  lvtest::writeFile(app.file("Start.html"),
                    "<html><body>\n<applet code=\"PravonApplet.class\" width=\"640\" height=\"400\">\n"
                    "<param name=\"ProjectName\" value=\"Framed\">\n<param name=\"Period\" value=\"1000\">\n"
                    "<param name=\"FirstFileIndex\" value=\"0\">\n<param name=\"LastFileIndex\" value=\"0\">\n"
                    "<param name=\"Main\" value=\"0\">\n</applet>\n</body></html>\n");
  lvtest::writeFile(app.file("LumaviewTor.xml"),
                    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n<Lumvu>\r\n"
                    "  <version>148</version>\r\n  <start_page>Start.html</start_page>\r\n"
                    "  <config_page>Start.html</config_page>\r\n  <debug_level>1</debug_level>\r\n"
                    "  <kiosk>1</kiosk>\r\n</Lumvu>\r\n");
  lvtest::writeFile(app.file("LV_Profile.xml"),
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<profile><version>1</version>"
                    "<background_teq>/Frame.teq</background_teq><wnd_x>192</wnd_x><wnd_y>184</wnd_y>"
                    "<wnd_w>640</wnd_w><wnd_h>400</wnd_h></profile>\r\n");
}

bool near(QRgb a, QRgb b) {
  return std::abs(qRed(a) - qRed(b)) <= 8 && std::abs(qGreen(a) - qGreen(b)) <= 8 && std::abs(qBlue(a) - qBlue(b)) <= 8;
}

class FramePageScreen : public e2e::ProgramOnScreen {
 protected:
  void SetUp() override {
    ASSERT_TRUE(screen_.start()) << "Xvfb did not start";
    makeFramedApp(app_);
    child_.pid = e2e::start({.appDir = app_.path(),
                             .environment = {"DISPLAY=" + screen_.display, "LUMAVIEW_TRACE=0x100",
                                             "LSAN_OPTIONS=suppressions=" + lvtest::sourceDir() +
                                                 "/tests/e2e/x11_leaks.supp"},
                             .platform = "xcb",
                             .stdoutPath = app_.file("stdout.txt"),
                             .stderrPath = app_.file("stderr.txt")});
    ASSERT_TRUE(e2e::waitForText(log(), "Page running: Framed.teq, period 1000 ms", 60)) << logText();
    ASSERT_TRUE(e2e::waitForTerminationHandler(child_.pid, 20));
    ASSERT_TRUE(screen_.xdotool({"mousemove", "1023", "767"}));
  }
};

TEST_F(FramePageScreen, TheFrameSurroundsThePageAndAClickInTheWindowReachesItsButton) {
  ASSERT_TRUE(e2e::screenMatches(screen_, "tests/data/e2e/frame_page.png", app_.path(), "frame_page_actual",
                                 {.channel = 8, .share = 0.002}));
  QImage shown = e2e::captureScreen(screen_, app_.file("shown.png"));
  ASSERT_FALSE(shown.isNull());
  // The frame on every side, the page's background inside the window.
  for (auto [x, y] : {std::pair{10, 10}, {100, 400}, {900, 400}, {500, 700}})
    EXPECT_TRUE(near(shown.pixel(x, y), FRAME_COLOR)) << x << "," << y;
  for (auto [x, y] : {std::pair{WINDOW_X + 2, WINDOW_Y + 200}, {WINDOW_X + 637, WINDOW_Y + 397}})
    EXPECT_TRUE(near(shown.pixel(x, y), PAGE_COLOR)) << x << "," << y;

  // Where the button lies in its own page: on the frame, nothing to press. The mark
  // button's write, handled after it, shows that the click has been handled.
  ASSERT_TRUE(click(120, 70));
  ASSERT_TRUE(click(WINDOW_X + 480, WINDOW_Y + 70));
  ASSERT_TRUE(e2e::waitForText(log(), " Write CO frame.marks=\"1\"", 20)) << logText();
  EXPECT_EQ(logText().find("frame.presses="), std::string::npos) << "the click on the frame reached the button";
  // Inside the content window: the button, moved by the window's origin.
  ASSERT_TRUE(click(WINDOW_X + 120, WINDOW_Y + 70));
  EXPECT_TRUE(e2e::waitForText(log(), " Write CO frame.presses=\"1\"", 20)) << logText();
}

}  // namespace
