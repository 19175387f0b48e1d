// The demo project full screen on a virtual X screen: it reaches its running state,
// shows its first page as the reference picture and ends cleanly on SIGTERM.
#include <gtest/gtest.h>

#include "demo_app.h"
#include "screen_support.h"

namespace {

// The program full screen on the virtual screen, with the X11 leak suppressions.
pid_t startOnScreen(const e2e::VirtualScreen& screen, const lvtest::TempDir& app) {
  return e2e::start({.appDir = app.path(),
                     .environment = {"DISPLAY=" + screen.display,
                                     "LSAN_OPTIONS=suppressions=" + lvtest::sourceDir() + "/tests/e2e/x11_leaks.supp"},
                     .platform = "xcb",
                     .stdoutPath = app.file("stdout.txt"),
                     .stderrPath = app.file("stderr.txt")});
}

// A demo page full screen, started as the start page's main page, against its reference.
struct DemoPage {
  int main;
  const char* reference;
};

void PrintTo(const DemoPage& page, std::ostream* os) { *os << "Demo" << page.main << ".teq"; }

class DemoScreenPage : public ::testing::TestWithParam<DemoPage> {};

// Page 0 holds the shapes; page 3 an alpha PNG over stripes, a turned BMP, a GIF with a
// transparent background, a radial and a linear gradient, and a button drawn by a shape list.
TEST_P(DemoScreenPage, ShowsItsReferenceFullScreenAndEndsOnSigterm) {
  e2e::VirtualScreen screen;
  ASSERT_TRUE(screen.start()) << "Xvfb did not start";
  lvtest::TempDir app;
  e2e::makeDemoApp(app, "  <kiosk>1</kiosk>\r\n");
  std::string start = lvtest::readFile(app.file("Start.html"));
  const std::string main = "<param name=\"Main\" value=\"0\">";
  ASSERT_NE(start.find(main), std::string::npos);
  start.replace(start.find(main), main.size(), "<param name=\"Main\" value=\"" + std::to_string(GetParam().main) + "\">");
  lvtest::writeFile(app.file("Start.html"), start);
  std::string log = app.file("LumaviewTor_log.txt");
  e2e::ChildGuard child{startOnScreen(screen, app)};
  const std::string running = "Page running: Demo" + std::to_string(GetParam().main) + ".teq, period 1000 ms";
  ASSERT_TRUE(e2e::waitForText(log, running, 60)) << lvtest::readFile(log) << lvtest::readFile(app.file("stderr.txt"));
  // The pointer goes to the corner, off the page's shapes.
  ASSERT_TRUE(screen.xdotool({"mousemove", std::to_string(e2e::SCREEN_WIDTH - 1), std::to_string(e2e::SCREEN_HEIGHT - 1)}));

  const std::string reference = GetParam().reference;
  EXPECT_TRUE(e2e::screenMatches(screen, "tests/data/e2e/" + reference + ".png", app.path(), reference + "_actual",
                                 {.channel = 8, .share = 0.002}));

  ASSERT_TRUE(e2e::waitForTerminationHandler(child.pid, 20));
  kill(child.pid, SIGTERM);
  EXPECT_EQ(child.wait(30), 0);
  std::string text = lvtest::readFile(log);
  EXPECT_NE(text.find("VM: on detroy\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" Period           : 1000\n"), std::string::npos);
  EXPECT_EQ(text.find("Image file not found"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(DemoScreen, DemoScreenPage,
                         ::testing::Values(DemoPage{0, "demo_page0"}, DemoPage{3, "demo_page3"}),
                         [](const ::testing::TestParamInfo<DemoPage>& info) { return info.param.reference; });

// A configured start page that is missing shows the error page while it stays
// missing, and the demo's first page once it is there.
TEST(DemoScreen, MissingStartPageShowsTheErrorPageUntilItComes) {
  e2e::VirtualScreen screen;
  ASSERT_TRUE(screen.start()) << "Xvfb did not start";
  lvtest::TempDir app;
  e2e::makeDemoApp(app, "  <kiosk>1</kiosk>\r\n");
  std::string startPage = lvtest::readFile(app.file("Start.html"));
  std::filesystem::remove(app.file("Start.html"));
  std::string log = app.file("LumaviewTor_log.txt");
  e2e::ChildGuard child{startOnScreen(screen, app)};
  ASSERT_TRUE(e2e::waitForText(log, "File not found: Start.html", 60))
      << lvtest::readFile(log) << lvtest::readFile(app.file("stderr.txt"));
  ASSERT_TRUE(screen.xdotool({"mousemove", std::to_string(e2e::SCREEN_WIDTH - 1), std::to_string(e2e::SCREEN_HEIGHT - 1)}));
  EXPECT_TRUE(e2e::screenMatches(screen, "tests/data/e2e/start_page_missing.png", app.path(), "start_page_missing_actual",
                                 {.channel = 8, .share = 0.002}));

  lvtest::writeFile(app.file("Start.html"), startPage);
  ASSERT_TRUE(e2e::waitForText(log, "Page running: Demo0.teq, period 1000 ms", 60)) << lvtest::readFile(log);
  EXPECT_TRUE(e2e::screenMatches(screen, "tests/data/e2e/demo_page0.png", app.path(), "demo_page0_after_missing_actual",
                                 {.channel = 8, .share = 0.002}));

  ASSERT_TRUE(e2e::waitForTerminationHandler(child.pid, 20));
  kill(child.pid, SIGTERM);
  EXPECT_EQ(child.wait(30), 0);
}

}  // namespace
