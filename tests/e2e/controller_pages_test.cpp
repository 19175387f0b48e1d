// The real program on the pages of a controller's web server, with default settings
// (remote_mode 0): the start page, the page files and every file they name come from
// the server through the RAM-disk cache, over both HTTP engines. The application
// folder holds nothing but the settings file.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <filesystem>

#include "demo_app.h"
#include "net/corva_sim.h"
#include "screen_support.h"

namespace {

constexpr QRgb kBlue = 0x3060C0;
constexpr QRgb kRed = 0xC03030;

// A page with a rectangle of the given colour (its interior tells the pages apart),
// an event area that copies the controller value Speed into a CO on each redraw,
// and a button that writes Target=42 to the controller and another that opens the
// page `next` (when given).
std::string pageText(const char* colour, const std::string& next = "") {
  std::string text = std::string("version 105\ndimension 1024 768\nbackground #E8ECF0\n") +
                     "interior on\ninterior-color " + colour + "\npainter XRectangleP 40 40 300 200\nend\n" +
                     "painter EventP 400 40 300 200\n  action REPAINT 2 CO:shown PPO:Speed\nend\n" +
                     "font \"Liberation Sans\" 1 16\ninterior-color #C8D0D8\noutline-color #000000\nline-width 1\n"
                     "painter IButtonP 40 300 200 80 type=22\n  action MOUSE_UP 2 PPO:Target STRING:42\n"
                     "  repaint 1 STRING:\"Write\"\nend\n";
  if (!next.empty())
    text += "painter IButtonP 300 300 200 80 type=22\n  action MOUSE_UP 2 TEQINDEX:page STRING:" + next +
            "\n  repaint 1 STRING:\"Next\"\nend\n";
  return text;
}

std::string startPage(const std::string& stamp = "5f000001") {
  return "<html><body>\n<applet code=\"pravon5.class\" width=\"1024\" height=\"768\">\n"
         "<param name=\"ProjectName\" value=\"Plant\">\n<param name=\"Period\" value=\"200\">\n"
         "<param name=\"MainTEQName\" value=\"Plant0.teq\">\n"
         "<param name=\"GENERATE_TIMESTAMP\" value=\"" +
         stamp + "\">\n</applet></body></html>\n";
}

using e2e::writeServedPage;

// The controller's pages in their own folder, apart from the application folder.
void makeServerPages(const std::string& folder) {
  lvtest::writeFile(folder + "/Start.html", startPage());
  writeServedPage(folder, "Plant0.teq", pageText("#3060C0", "Plant1.teq"));
  writeServedPage(folder, "Plant1.teq", pageText("#C03030", "Plant0.teq"));
}

using e2e::serverSettings;

int count(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// Controller reads seen by the simulator (UDP or the ReadFile CGI).
int reads(const nettest::CorvaSim& sim) {
  int n = 0;
  for (const std::string& r : sim.requests())
    if (r.rfind("UDP readFile?", 0) == 0 || r.find("cgi-bin/ReadFile") != std::string::npos) ++n;
  return n;
}

class ServerPages : public e2e::ProgramOnScreen {
 protected:
  void SetUp() override {
    ASSERT_TRUE(screen_.start()) << "Xvfb did not start";
    makeServerPages(pages_.path());
  }
  // The program with the settings file; `args` after the application folder.
  void start(const std::string& settingsText, const std::vector<std::string>& args = {}) {
    ASSERT_GT(child_.pid = e2e::startWithSettings(screen_.display, app_, settingsText, args), 0);
  }
  bool waitFor(const std::function<bool()>& condition, int seconds = 30) {
    for (int i = 0; i < seconds * 20; ++i) {
      if (condition()) return true;
      usleep(50000);
    }
    return false;
  }

  lvtest::TempDir pages_;
};

struct Run {
  int engine;        // mfc_http_en: 3 the libcurl back end, 0 the own engine
  bool commandLine;  // the start URL on the command line instead of in start_page
};

void PrintTo(const Run& r, std::ostream* os) {
  *os << "mfc_http_en " << r.engine << (r.commandLine ? ", URL on the command line" : ", URL in start_page");
}

std::string runName(const ::testing::TestParamInfo<Run>& info) {
  return std::string(info.param.engine == 0 ? "OwnEngine" : "Libcurl") +
         (info.param.commandLine ? "CommandLine" : "StartPage");
}

class ControllerPages : public ServerPages, public ::testing::WithParamInterface<Run> {};

TEST_P(ControllerPages, AreFetchedShownReadEachPeriodAndAPressWritesOnce) {
  nettest::CorvaSim sim("Speed=5\nTarget=0\n", {"--pages", pages_.path()});
  ASSERT_NE(sim.port(), 0);
  std::string url = "http://" + sim.host() + "/Start.html";
  if (GetParam().commandLine)
    start(serverSettings("Start.html", GetParam().engine), {url});
  else
    start(serverSettings(url, GetParam().engine));

  EXPECT_TRUE(showsColour(190, 140, kBlue));
  ASSERT_TRUE(e2e::waitForText(log(), "Write CO shown=\"5\"", 30)) << logText();
  std::vector<std::string> requests = sim.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front(), "/Start.html");
  EXPECT_EQ(count(requests, "/Plant0.teq"), 1) << sim.control("requests");
  EXPECT_EQ(logText().find("File not found"), std::string::npos) << logText();

  // Every period reads the controller: a changed value reaches the page.
  sim.control("set?Speed=77");
  EXPECT_TRUE(e2e::waitForText(log(), "Write CO shown=\"77\"", 30)) << sim.control("requests");
  int readsBefore = reads(sim);
  EXPECT_TRUE(waitFor([&] { return reads(sim) >= readsBefore + 5; })) << sim.control("requests");

  ASSERT_TRUE(e2e::waitForTerminationHandler(child_.pid, 20));
  ASSERT_TRUE(click(140, 340));
  EXPECT_TRUE(waitFor([&] { return count(sim.writes(), "Target=42") > 0; })) << sim.control("requests");
  // Some periods later there is still one write.
  readsBefore = reads(sim);
  EXPECT_TRUE(waitFor([&] { return reads(sim) >= readsBefore + 5; }));
  EXPECT_EQ(count(sim.writes(), "Target=42"), 1) << sim.control("writes");
  EXPECT_EQ(sim.value("Target"), "42");
}

INSTANTIATE_TEST_SUITE_P(Engines, ControllerPages,
                         ::testing::Values(Run{3, false}, Run{0, false}, Run{3, true}, Run{0, true}), runName);

// A start URL that names a folder: the server's default page of that folder is the
// start page, and the page files are fetched beside it.
TEST_F(ServerPages, AFolderUrlStartsTheFoldersDefaultPage) {
  std::filesystem::create_directories(pages_.file("plant"));
  makeServerPages(pages_.file("plant"));
  std::filesystem::rename(pages_.file("plant/Start.html"), pages_.file("plant/index.htm"));
  nettest::CorvaSim sim("Speed=5\nTarget=0\n", {"--pages", pages_.path()});
  start(serverSettings("http://" + sim.host() + "/plant/", 3));
  EXPECT_TRUE(showsColour(190, 140, kBlue));
  std::vector<std::string> requests = sim.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front(), "/plant/");
  EXPECT_EQ(count(requests, "/plant/Plant0.teq"), 1) << sim.control("requests");
}

// The same project served by nginx: no controller behind it, but its pages show.
TEST_F(ServerPages, NginxServesTheProject) {
  nettest::NginxServer nginx;
  ASSERT_TRUE(nginx.started());
  makeServerPages(nginx.htmlDir());
  start(serverSettings(nginx.url("/Start.html"), 3));
  EXPECT_TRUE(showsColour(190, 140, kBlue));
  EXPECT_EQ(nginx.requestsFor("/Start.html", 1).front(), "200");
  EXPECT_EQ(nginx.requestsFor("/Plant0.teq", 1), std::vector<std::string>{"200"});
}

// A project changed on the server announces itself by a new stamp in its start page.
TEST_F(ServerPages, AChangedProjectIsReloadedWithCheckForUpdate) {
  nettest::CorvaSim sim("Speed=5\nTarget=0\n", {"--pages", pages_.path()});
  start(serverSettings("http://" + sim.host() + "/Start.html", 3, "  <check_for_update>1</check_for_update>\r\n"));
  ASSERT_TRUE(showsColour(190, 140, kBlue));
  writeServedPage(pages_.path(), "Plant0.teq", pageText("#C03030"));
  lvtest::writeFile(pages_.file("Start.html"), startPage("5f000002"));
  EXPECT_TRUE(showsColour(190, 140, kRed));
  EXPECT_EQ(count(sim.requests(), "/Plant0.teq"), 2) << sim.control("requests");
}

// teq_cache 2: the page files stay in the RAM disk; switching pages fetches nothing again.
TEST_F(ServerPages, WithTeqCacheTwoEachFileIsFetchedOnce) {
  nettest::CorvaSim sim("Speed=5\nTarget=0\n", {"--pages", pages_.path()});
  start(serverSettings("http://" + sim.host() + "/Start.html", 3, "  <teq_cache>2</teq_cache>\r\n"));
  ASSERT_TRUE(showsColour(190, 140, kBlue));
  ASSERT_TRUE(e2e::waitForTerminationHandler(child_.pid, 20));
  for (QRgb next : {kRed, kBlue, kRed, kBlue}) {
    ASSERT_TRUE(click(400, 340));
    ASSERT_TRUE(showsColour(190, 140, next));
  }
  std::vector<std::string> requests = sim.requests();
  EXPECT_EQ(count(requests, "/Plant0.teq"), 1) << sim.control("requests");
  EXPECT_EQ(count(requests, "/Plant1.teq"), 1) << sim.control("requests");
}

}  // namespace
