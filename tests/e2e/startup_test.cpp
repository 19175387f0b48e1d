// Starts the real program without a display and checks what it leaves behind:
// the start-up log, a single run for a command-line URL, the end on a signal.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "demo_app.h"
#include "e2e_support.h"

namespace {

using e2e::ChildGuard;

std::string logOf(const lvtest::TempDir& app) { return app.file("LumaviewTor_log.txt"); }

// Positions of the texts in order; fails naming the first one out of place.
void expectInOrder(const std::string& text, const std::vector<std::string>& lines) {
  size_t at = 0;
  for (const std::string& line : lines) {
    size_t found = text.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: \"" << line << "\"\n" << text;
    at = found + line.size();
  }
}

class SignalTest : public ::testing::TestWithParam<int> {};

// The page run without a view manager never ends by itself: a signal closes the
// window as a user would, and the program ends cleanly with its log closed.
TEST_P(SignalTest, EndsCleanlyDuringAPageRunThatNeverEnds) {
  lvtest::TempDir app;
  ChildGuard child{e2e::start({app.path()})};
  ASSERT_GT(child.pid, 0);
  ASSERT_TRUE(e2e::waitForText(logOf(app), e2e::START_COMPLETE, 20)) << lvtest::readFile(logOf(app));
  kill(child.pid, GetParam());
  EXPECT_EQ(child.wait(20), 0);
  std::string text = lvtest::readFile(logOf(app));
  size_t closed = text.rfind("-- closed --");
  ASSERT_NE(closed, std::string::npos) << text;
  EXPECT_EQ(text.find_first_not_of("\r\n", closed + 12), std::string::npos) << "nothing after the close";
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalTest, ::testing::Values(SIGTERM, SIGINT));

TEST(Startup, LogHoldsTheStartUpLinesInOrder) {
  lvtest::TempDir app;
  ChildGuard child{e2e::start({app.path()})};
  ASSERT_TRUE(e2e::waitForText(logOf(app), e2e::START_COMPLETE, 20)) << lvtest::readFile(logOf(app));
  kill(child.pid, SIGTERM);
  ASSERT_EQ(child.wait(20), 0);
  std::string text = lvtest::readFile(logOf(app));
  EXPECT_EQ(text.find("Start LumaviewTor (LvXP)..."), text.rfind("Start LumaviewTor (LvXP)...")) << "one start only";
  expectInOrder(text, {
                          "Start LumaviewTor (LvXP)...",
                          "Configuration File: \"LumaviewTor.xml\"",
                          "Platform  : LvXP\n",
                          "AppPath   : " + app.path() + "/\n",
                          "Is Touch: ",
                          "Is Multi-Touch: ",
                          "SM_DIGITIZER: 0x",
                          "SM_CONVERTIBLESLATEMODE: ",
                          "SM_MOUSEPRESENT: ",
                          "Lumaview Installation Path:\n /",
                          "\nNetwork:\nHostname: ",
                          " IP     : ",
                          "-- Time Info --\n",
                          "---------------\n",
                          "Default Heap Sizes:",
                          "Current Heap Sizes:",
                          "-- closed --",
                      });
}

struct UrlCase {
  const char* name;
  const char* url;
  const char* logged;  // what the log shows of it
};

void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.name; }

class CommandLineUrlTest : public ::testing::TestWithParam<UrlCase> {};

// One page run for the URL, then the program closes its window by itself.
TEST_P(CommandLineUrlTest, MakesASinglePageRunAndEndsByItself) {
  const UrlCase& c = GetParam();
  lvtest::TempDir app, work;
  ChildGuard child{e2e::start({.appDir = app.path(), .args = {c.url}, .workDir = work.path()})};
  EXPECT_EQ(child.wait(20), 0) << lvtest::readFile(logOf(app));
  std::string text = lvtest::readFile(logOf(app));
  EXPECT_NE(text.find(std::string("Command line argument: ") + c.logged + "\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("secret"), std::string::npos) << "a password reached the log";
  EXPECT_NE(text.find("-- closed --"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_empty(work.path())) << "nothing is written into the current folder";
}

INSTANTIATE_TEST_SUITE_P(
    Urls, CommandLineUrlTest,
    ::testing::Values(UrlCase{"Plain", "http://127.0.0.1:9/visu/start.html", "http://127.0.0.1:9/visu/start.html"},
                      // A user part or a query is handed over in memory, its password masked in the log.
                      UrlCase{"WithPassword", "http://admin:secret@127.0.0.1:9/start.html",
                              "http://admin:***@127.0.0.1:9/start.html"},
                      UrlCase{"WithQuery", "http://127.0.0.1:9/start.html?pwd=secret",
                              "http://127.0.0.1:9/start.html?pwd=***"}));

// The URL is taken as it is: its password reaches neither the log nor the profile.
TEST(Startup, UrlWithAPasswordStaysOutOfTheProfile) {
  lvtest::TempDir app, work;
  ChildGuard child{e2e::start(
      {.appDir = app.path(), .args = {"http://admin:secret@127.0.0.1:9/start.html"}, .workDir = work.path()})};
  EXPECT_EQ(child.wait(20), 0) << lvtest::readFile(logOf(app));
  std::string text = lvtest::readFile(logOf(app));
  EXPECT_NE(text.find("Command line argument: http://admin:***@127.0.0.1:9/start.html\n"), std::string::npos) << text;
  std::string profile = lvtest::readFile(app.file("config/Corvane/Lumaview/profile.ini"));
  EXPECT_FALSE(profile.empty());
  EXPECT_EQ(profile.find("secret"), std::string::npos) << profile;
}

// An argument beginning with a digit, and one too long for the start URL (cut, it
// would be another page: "<236 q>.html"), make no single run.
TEST(Startup, ArgumentsThatAreNoStartUrlAreIgnored) {
  const std::string tooLong = "http://127.0.0.1:9/" + std::string(235, 'q') + ".htmlXXXXXXXXXX";
  for (const auto& [argument, logged] : {std::pair<std::string, std::string>{"8080", "Ignore argument\n"},
                                         {tooLong, "Command line argument too long, ignored: http://127.0.0.1:9/qq"}}) {
    SCOPED_TRACE(logged);
    lvtest::TempDir app;
    ChildGuard child{e2e::start({.appDir = app.path(), .args = {argument}})};
    ASSERT_TRUE(e2e::waitForText(logOf(app), e2e::START_COMPLETE, 20));
    ASSERT_TRUE(e2e::waitForText(logOf(app), logged, 5)) << lvtest::readFile(logOf(app));
    EXPECT_EQ(e2e::waitFor(child.pid, 1), -1) << "no single run: the program keeps running";
    kill(child.pid, SIGTERM);
    EXPECT_EQ(child.wait(20), 0);
  }
}

const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n";

// Ends a started program with SIGTERM once it is up; answers its exit status.
int terminateWhenUp(ChildGuard& child, const std::string& log) {
  if (!e2e::waitForText(log, e2e::START_COMPLETE, 20)) return -2;
  kill(child.pid, SIGTERM);
  return child.wait(20);
}

TEST(StartupSettings, FirstStartWritesTheSettingsFileAndTheNextStartReadsIt) {
  lvtest::TempDir app;
  std::string settings = app.file("LumaviewTor.xml");
  {
    ChildGuard child{e2e::start({app.path()})};
    EXPECT_EQ(terminateWhenUp(child, logOf(app)), 0) << lvtest::readFile(logOf(app));
  }
  std::string first = lvtest::readFile(logOf(app));
  EXPECT_EQ(first.rfind("\xEF\xBB\xBF", 0), 0u) << "a first start's log also begins afresh";
  expectInOrder(first, {"Start LumaviewTor (LvXP)...", "Save config file...\n", "Configuration File:",
                        "- http_port\t\t: \"8085\"\n", "Platform  : LvXP"});
  std::string text = lvtest::readFile(settings);
  EXPECT_EQ(text.rfind(kDeclaration + "<Lumvu>\r\n", 0), 0u) << text;
  EXPECT_NE(text.find("  <version>148</version>\r\n"), std::string::npos);
  size_t port = text.find("<http_port>8085</http_port>");
  ASSERT_NE(port, std::string::npos);

  text.replace(port, 27, "<http_port>9091</http_port>");
  lvtest::writeFile(settings, text);
  lvtest::writeFile(logOf(app), "");
  {
    ChildGuard child{e2e::start({app.path()})};
    EXPECT_EQ(terminateWhenUp(child, logOf(app)), 0);
  }
  std::string second = lvtest::readFile(logOf(app));
  EXPECT_EQ(second.rfind("\xEF\xBB\xBF", 0), 0u);
  EXPECT_EQ(second.find("Save config file..."), std::string::npos) << "the file was there";
  EXPECT_NE(second.find("- http_port\t\t: \"9091\"\n"), std::string::npos) << second;
  EXPECT_EQ(lvtest::readFile(settings), text) << "a current file is not rewritten";
}

TEST(StartupSettings, CommandLinePortHoldsOverTheFile) {
  lvtest::TempDir app;
  lvtest::writeFile(app.file("LumaviewTor.xml"), kDeclaration +
                                                     "<Lumvu>\r\n  <version>148</version>\r\n  <httpd_enabled>1</httpd_enabled>\r\n"
                                                     "  <http_port>8086</http_port>\r\n</Lumvu>\r\n");
  ChildGuard child{e2e::start({.appDir = app.path(), .args = {"-http_port", "9444"}})};
  EXPECT_EQ(terminateWhenUp(child, logOf(app)), 0);
  std::string text = lvtest::readFile(logOf(app));
  EXPECT_NE(text.find("Start web server on port: 9444\n"), std::string::npos) << text;
}

// Two instances side by side share the profile: each keeps its own window
// placement there, and one's save at its end keeps what the other saved meanwhile.
TEST(StartupProfile, TwoInstancesKeepEachOthersWindowPlacement) {
  lvtest::TempDir first, second, shared;
  const std::vector<std::string> environment{"XDG_CONFIG_HOME=" + shared.path()};
  ChildGuard one{e2e::start({.appDir = first.path(), .args = {"-i", "1"}, .environment = environment})};
  ASSERT_TRUE(e2e::waitForText(logOf(first), e2e::START_COMPLETE, 20)) << lvtest::readFile(logOf(first));
  ChildGuard two{e2e::start({.appDir = second.path(), .args = {"-i", "2"}, .environment = environment})};
  // The second one saves its placement at its end, while the first one runs on.
  EXPECT_EQ(terminateWhenUp(two, logOf(second)), 0) << lvtest::readFile(logOf(second));
  const std::string profile = shared.file("Corvane/Lumaview/profile.ini");
  ASSERT_NE(lvtest::readFile(profile).find("\nWP2="), std::string::npos) << lvtest::readFile(profile);
  kill(one.pid, SIGTERM);
  EXPECT_EQ(one.wait(20), 0);
  const std::string text = lvtest::readFile(profile);
  EXPECT_NE(text.find("\nWP1="), std::string::npos) << text;
  EXPECT_NE(text.find("\nWP2="), std::string::npos) << "the other instance's placement is kept\n" << text;
}

class StartupDebugLevel : public ::testing::TestWithParam<int> {};

TEST_P(StartupDebugLevel, DebugLevelOfTheFileSwitchesTheLog) {
  lvtest::TempDir app;
  lvtest::writeFile(app.file("LumaviewTor.xml"), kDeclaration + "<Lumvu>\r\n  <version>148</version>\r\n  <debug_level>" +
                                                     std::to_string(GetParam()) + "</debug_level>\r\n</Lumvu>\r\n");
  {
    ChildGuard child{e2e::start({app.path()})};
    ASSERT_TRUE(e2e::waitForTerminationHandler(child.pid, 20));
    if (GetParam() != 0) {
      ASSERT_TRUE(e2e::waitForText(logOf(app), e2e::START_COMPLETE, 20));
    }
    kill(child.pid, SIGTERM);
    EXPECT_EQ(child.wait(20), 0);
  }
  if (GetParam() == 0) {
    EXPECT_FALSE(lvtest::fileExists(logOf(app))) << lvtest::readFile(logOf(app));
  } else {
    std::string text = lvtest::readFile(logOf(app));
    EXPECT_NE(text.find("Start LumaviewTor (LvXP)..."), std::string::npos) << text;
    EXPECT_NE(text.find("- debug_level\t\t: \"1\"\n"), std::string::npos);
    EXPECT_NE(text.find("-- closed --"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, StartupDebugLevel, ::testing::Values(0, 1));

// A local start page in a folder of its own, apart from the application folder.
struct OutsideStartPage {
  const char* name;
  bool onCommandLine;  // else it is the start_page of the settings
};

void PrintTo(const OutsideStartPage& c, std::ostream* os) { *os << c.name; }

class StartPageOutsideTheAppFolder : public ::testing::TestWithParam<OutsideStartPage> {};

// The page and its page file are found in the start page's folder and run.
TEST_P(StartPageOutsideTheAppFolder, IsShownFromItsOwnFolder) {
  lvtest::TempDir app, pages;
  e2e::writePage(pages, "Panel.teq", "version 105\ndimension 320 240\npainter XRectangleP 10 10 100 80\nend\n");
  lvtest::writeFile(pages.file("Start.html"),
                    "<html><body>\n<applet code=\"PravonApplet.class\" width=\"320\" height=\"240\">\n"
                    "<param name=\"ProjectName\" value=\"Panel\">\n<param name=\"Period\" value=\"200\">\n"
                    "<param name=\"FirstFileIndex\" value=\"0\">\n<param name=\"LastFileIndex\" value=\"0\">\n"
                    "<param name=\"Main\" value=\"0\">\n</applet>\n</body></html>\n");
  const std::string startPage = pages.file("Start.html");
  lvtest::writeFile(app.file("LumaviewTor.xml"),
                    kDeclaration + "<Lumvu>\r\n  <version>148</version>\r\n  <start_page>" +
                        (GetParam().onCommandLine ? "" : startPage) +
                        "</start_page>\r\n  <config_page></config_page>\r\n  <debug_level>1</debug_level>\r\n"
                        "</Lumvu>\r\n");
  std::vector<std::string> args;
  if (GetParam().onCommandLine) args.push_back(startPage);
  ChildGuard child{e2e::start({.appDir = app.path(), .args = args})};
  ASSERT_TRUE(e2e::waitForText(logOf(app), "Page running: Panel.teq", 60)) << lvtest::readFile(logOf(app));
  ASSERT_TRUE(e2e::waitForTerminationHandler(child.pid, 20));
  kill(child.pid, SIGTERM);
  EXPECT_EQ(child.wait(20), 0);
  std::string text = lvtest::readFile(logOf(app));
  EXPECT_EQ(text.find("File not found"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Pages, StartPageOutsideTheAppFolder,
                         ::testing::Values(OutsideStartPage{"OnTheCommandLine", true},
                                           OutsideStartPage{"AsTheStartPageSetting", false}),
                         [](const ::testing::TestParamInfo<OutsideStartPage>& info) { return info.param.name; });

}  // namespace
