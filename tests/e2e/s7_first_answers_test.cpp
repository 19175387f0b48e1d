// The real program on S7 controllers (the simulator) whose first answers are not the
// ones a running controller gives, with default settings over both HTTP engines: a
// controller still starting answers the web API's first call or the block page's
// symbol file 503 once, a protected start page's login form answers 500 once as panel
// and controller power up together, a session ends with a redirect to the login form
// or a 403, and an S7 user's password is wrong. The page comes up and shows the
// controller's value, logins come without a dialog, and a refused password is said
// once and not hammered.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "controller_page.h"
#include "demo_app.h"
#include "net/net_peers.h"
#include "net/s7_sim.h"
#include "screen_support.h"

namespace {

// Block access: DB 5 read in one part of 64 bytes; Speed and Target are INTs at bytes
// 0 and 2 of it.
constexpr const char* kBlockParameters =
    "<param name=\"InitPPOASCIIName\" value=\"symbols.txt\">\n<param name=\"RACK\" value=\"0\">\n"
    "<param name=\"SLOT\" value=\"2\">\n<param name=\"ONBLOCKREAD_PARTBLOCKSIZE\" value=\"64\">\n"
    "<param name=\"ONBLOCKREADS7VARIABLETYPE0\" value=\"2\">\n<param name=\"ONBLOCKREADS7REPFACTOR0\" value=\"64\">\n"
    "<param name=\"ONBLOCKREADS7VARIABLESUBAREA0\" value=\"5\">\n"
    "<param name=\"ONBLOCKREADS7VARIABLEBYTEADRESS0\" value=\"0\">\n"
    "<param name=\"ONBLOCKREADS7VARIABLEBITADRESS0\" value=\"0\">\n"
    "<param name=\"ONBLOCKREADNBROFPARTBLOCKS\" value=\"1\">\n"
    "<param name=\"PPOINONBLOCKREADPARTBLOCK_0\" value=\"YES\">\n";
constexpr const char* kBlockSymbols =
    "#!-- VERSION = 4\n#!-- N = 2\n"
    "Speed;Speed;0;32767;int; ;1; x;5;1;132;5;0;0\n"
    "Target;Target;0;32767;int; ;1; x;5;1;132;5;2;0\n";

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

int requestsWith(const nettest::S7Sim& sim, const std::string& prefix) {
  int n = 0;
  for (const std::string& r : sim.requests()) n += r.rfind(prefix, 0) == 0;
  return n;
}

// The S7 pages in the folder awp/ of the simulator, its port speaking TLS too (the
// login form goes over TLS only), trusted by the program.
class S7Controller : public e2e::ProgramOnScreen {
 protected:
  void SetUp() override {
    ASSERT_TRUE(screen_.start()) << "Xvfb did not start";
    ASSERT_EQ(::mkdir(pages_.file("awp").c_str(), 0755), 0);
    lvtest::writeFile(pages_.file("awp/symbols.txt"), kBlockSymbols);
    e2e::writePage(pages_, "awp/Plant0.teq", e2e::kControllerPage);
    nettest::makeSelfSignedCertificate(certs_.path());
    sim_ = std::make_unique<nettest::S7Sim>("Speed=77\nTarget=0\n", certs_.file("cert.pem"), certs_.file("key.pem"),
                                            pages_.path());
    ASSERT_NE(sim_->port(), 0);
    sim_->fill(0, "004d");
    const std::string folder = app_.file("config/Corvane/Lumaview");
    std::filesystem::create_directories(folder);
    ::chmod(app_.file("config").c_str(), 0700);
    lvtest::writeFile(folder + "/tls_trust.txt", sim_->host() + " ca " + certs_.file("cert.pem") + "\n");
  }
  void writeStartPage(bool webApi) {
    lvtest::writeFile(pages_.file("awp/Start.html"),
                      webApi ? e2e::controllerStartPage("pravon5", "<param name=\"TargetTypeNr\" value=\"122\">\n")
                             : e2e::controllerStartPage("pravonSimatic", kBlockParameters));
  }
  // The program on the start page with the configured S7 user (none when empty).
  void start(int engine, const std::string& user = "", const std::string& pass = "") {
    if (!user.empty())
      lvtest::writeFile(app_.file("lv_config.ini"), "LV_Config.S7_user=" + user + "\nLV_Config.S7_pass=" + pass + "\n");
    lvtest::writeFile(app_.file("LumaviewTor.xml"),
                      e2e::controllerSettings("http://" + sim_->host() + "/awp/Start.html", engine));
    started_ = std::chrono::steady_clock::now();
    child_.pid = e2e::startDemo(screen_.display, app_, "0x100");
    ASSERT_GT(child_.pid, 0);
  }
  // Whether the button shows the controller's 77 (with or without the "!" of an error
  // told before) within `seconds` of the program's start.
  bool showsValue(const std::string& name, int seconds) {
    const lvtest::PictureTolerance tight{.channel = 8, .share = 0.00005};
    const auto end = started_ + std::chrono::seconds(seconds);
    screen_.xdotool({"mousemove", "1023", "767"});
    do {
      if (e2e::screenMatches(screen_, "tests/data/e2e/controller_value.png", app_.path(), name, tight, 1) ||
          e2e::screenMatches(screen_, "tests/data/e2e/controller_value_marked.png", app_.path(), name, tight, 1))
        return true;
    } while (std::chrono::steady_clock::now() < end);
    return false;
  }
  int logins() const { return requestsWith(*sim_, "POST /FormLogin tls"); }
  int blockReads() const { return count(sim_->control("requests"), "__S7Sys/get"); }

  lvtest::TempDir pages_;
  lvtest::TempDir certs_;
  std::unique_ptr<nettest::S7Sim> sim_;
  std::chrono::steady_clock::time_point started_;
};

std::string engineName(const ::testing::TestParamInfo<int>& info) {
  return info.param == 0 ? "OwnEngine" : "Libcurl";
}

// A controller still starting (or a proxy in front of it) answers busy once where the
// page cannot go on without the answer: the web API's first call, the block page's
// symbol file. The page is loaded again after the wait and shows the value within
// 30 s, as it does after a busy answer to the start page itself.
struct BusyRun {
  const char* name;
  bool webApi;
  const char* path;  // answered 503 once
  int engine;
};

class BusyFirstAnswers : public S7Controller, public ::testing::WithParamInterface<BusyRun> {};

TEST_P(BusyFirstAnswers, ThePageComesUpAndShowsTheValue) {
  writeStartPage(GetParam().webApi);
  // The anonymous session may read and write here.
  sim_->option("anon_perms", "read_value,write_value");
  sim_->control(std::string("fail?") + GetParam().path + "=503,1");
  ASSERT_NO_FATAL_FAILURE(start(GetParam().engine));
  EXPECT_TRUE(showsValue(std::string("busy_first_") + GetParam().name, 30)) << sim_->control("requests") << logText();
  const std::string log = logText();
  EXPECT_NE(log.find("the controller is busy"), std::string::npos) << log;
  // Asked again, not given up for the run.
  EXPECT_GE(count(sim_->control("requests"), GetParam().path), 2) << sim_->control("requests");
}

INSTANTIATE_TEST_SUITE_P(Engines, BusyFirstAnswers,
                         ::testing::Values(BusyRun{"WebApiOwnEngine", true, "/api/jsonrpc", 0},
                                           BusyRun{"WebApiLibcurl", true, "/api/jsonrpc", 3},
                                           BusyRun{"SymbolFileOwnEngine", false, "/symbols.txt", 0},
                                           BusyRun{"SymbolFileLibcurl", false, "/symbols.txt", 3}),
                         [](const ::testing::TestParamInfo<BusyRun>& info) { return std::string(info.param.name); });

// Panel and controller power up together: the start page is protected (the portal
// page until a login) and the controller's login form answers 500 once. The
// configured S7 user logs in again by itself, no dialog waits for an operator, and the
// value shows.
class ProtectedStartPage : public S7Controller, public ::testing::WithParamInterface<int> {};

TEST_P(ProtectedStartPage, ALoginFormAnsweringFiveHundredOnceLogsInWithoutADialog) {
  writeStartPage(false);
  sim_->option("protect", "awp/");
  sim_->option("sessions", "1");
  sim_->control("fail?/FormLogin=500,1");
  ASSERT_NO_FATAL_FAILURE(start(GetParam(), "admin", "secret"));
  EXPECT_TRUE(showsValue(std::string("protected_start_") + engineName({GetParam(), 0}), 45))
      << sim_->control("requests") << logText();
  EXPECT_EQ(logins(), 2) << sim_->control("requests");
  const std::string log = logText();
  EXPECT_NE(log.find("S7 Authentication Failed (500)!"), std::string::npos) << log;
  EXPECT_EQ(log.find("LVAuthentDlg"), std::string::npos) << log;
}

// The same start page with a wrong password: refused twice in a row (a web server that
// starts may refuse once), it is said once and the login dialog opens for an operator;
// the password is not posted a third time.
TEST_P(ProtectedStartPage, AWrongPasswordIsTriedTwiceSaidOnceThenAsked) {
  writeStartPage(false);
  sim_->option("protect", "awp/");
  sim_->option("sessions", "1");
  ASSERT_NO_FATAL_FAILURE(start(GetParam(), "admin", "Typo123"));
  EXPECT_TRUE(waitFor([&] { return logText().find("LVAuthentDlg") != std::string::npos; }, 45)) << logText();
  EXPECT_EQ(logins(), 2) << sim_->control("requests");
  const std::string log = logText();
  EXPECT_EQ(count(log, "user or password refused"), 1) << log;
  EXPECT_EQ(log.find("Typo123"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Engines, ProtectedStartPage, ::testing::Values(0, 3), engineName);

// A session of the block page ends and the controller answers its block reads with a
// redirect to the login form or with 403, as many web servers do: the configured user
// logs in again and the value comes back; the library engine does not follow the
// redirect as a page.
struct SessionEndRun {
  const char* name;
  const char* answer;  // session_end
  int engine;
};

class SessionEnds : public S7Controller, public ::testing::WithParamInterface<SessionEndRun> {};

TEST_P(SessionEnds, TheUserLogsInAgainAndTheValueComesBack) {
  writeStartPage(false);
  sim_->option("sessions", "1");
  sim_->option("session_end", GetParam().answer);
  ASSERT_NO_FATAL_FAILURE(start(GetParam().engine, "admin", "secret"));
  ASSERT_TRUE(waitFor([&] { return logins() >= 1 && blockReads() >= 3; })) << sim_->control("requests") << logText();
  ASSERT_TRUE(showsValue(std::string("session_end_first_") + GetParam().name, 60)) << logText();
  sim_->control("restart?0");
  EXPECT_TRUE(waitFor([&] { return logins() >= 2; }, 30)) << sim_->control("requests") << logText();
  const int readsAfter = blockReads();
  EXPECT_TRUE(waitFor([&] { return blockReads() >= readsAfter + 3; })) << logText();
  started_ = std::chrono::steady_clock::now();
  EXPECT_TRUE(showsValue(std::string("session_end_again_") + GetParam().name, 30)) << logText();
  const std::string requests = sim_->control("requests");
  EXPECT_EQ(requests.find("GET /FormLogin"), std::string::npos) << requests;
  EXPECT_EQ(logText().find("LVAuthentDlg"), std::string::npos) << logText();
}

INSTANTIATE_TEST_SUITE_P(Engines, SessionEnds,
                         ::testing::Values(SessionEndRun{"RedirectOwnEngine", "302", 0},
                                           SessionEndRun{"RedirectLibcurl", "302", 3},
                                           SessionEndRun{"ForbiddenOwnEngine", "403", 0},
                                           SessionEndRun{"ForbiddenLibcurl", "403", 3}),
                         [](const ::testing::TestParamInfo<SessionEndRun>& info) {
                           return std::string(info.param.name);
                         });

// The configured S7 password is wrong (a typo): the controller refuses it. The panel
// tries once more (a web server that starts may refuse for a moment), then says so
// once, naming the user and never the password, and does not try it again within the
// next many block reads (a controller that locks an account after a few failures
// keeps it).
class WrongPassword : public S7Controller, public ::testing::WithParamInterface<int> {};

TEST_P(WrongPassword, IsSaidOnceAndNotTriedAgainAtOnce) {
  writeStartPage(false);
  sim_->option("sessions", "1");
  ASSERT_NO_FATAL_FAILURE(start(GetParam(), "admin", "Typo123"));
  ASSERT_TRUE(waitFor([&] { return logins() >= 1; })) << sim_->control("requests") << logText();
  EXPECT_TRUE(waitFor([&] { return logText().find("user or password refused") != std::string::npos; })) << logText();
  // At least 25 s of block reads (a period of 200 ms), past twice the spacing of a
  // login that failed for a busy form.
  const int reads = blockReads();
  EXPECT_TRUE(waitFor([&] { return blockReads() >= reads + 125; }, 90)) << logText();
  EXPECT_EQ(logins(), 2) << sim_->control("requests");
  const std::string log = logText();
  EXPECT_EQ(count(log, "user or password refused"), 1) << log;
  EXPECT_NE(log.find("\"admin\""), std::string::npos) << log;
  EXPECT_EQ(log.find("Typo123"), std::string::npos) << log;
  EXPECT_EQ(log.find("LVAuthentDlg"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Engines, WrongPassword, ::testing::Values(0, 3), engineName);

}  // namespace
