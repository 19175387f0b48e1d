// The real program on start pages served by an S7 controller (web API, and block
// access to a data block) and by a WEBfactory service (the simulators), with
// default settings over both HTTP engines: the page shows the controller's value,
// and a press writes one value once. A device message handed over by the sender
// tool asks the WEBfactory relay for its action.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Block access: DB 5 read in one part of 64 bytes; Speed and Target are INTs at
// bytes 0 and 2 of it (symbol fields: minimum, maximum, format, unit; 4 marks an
// S7 address, 6 type, 7 count, 8 area, 9 data block, 10 byte, 11 bit).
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

struct Run {
  const char* protocol;  // "S7" (web API), "S7Block", "WF" or "CL" (CorvaLink)
  int engine;
};

std::string runName(const ::testing::TestParamInfo<Run>& info) {
  return std::string(info.param.protocol) + (info.param.engine == 0 ? "OwnEngine" : "Libcurl");
}

class S7WebfactoryPages : public e2e::ProgramOnScreen, public ::testing::WithParamInterface<Run> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(screen_.start()) << "Xvfb did not start";
    if (is("S7"))
      lvtest::writeFile(pages_.file("Start.html"),
                        e2e::controllerStartPage("pravon5", "<param name=\"TargetTypeNr\" value=\"122\">\n"));
    else if (is("S7Block"))
      lvtest::writeFile(pages_.file("Start.html"), e2e::controllerStartPage("pravonSimatic", kBlockParameters));
    else if (is("CL"))
      lvtest::writeFile(pages_.file("Start.html"), e2e::controllerStartPage("pravon5", ""));
    else
      lvtest::writeFile(pages_.file("Start.html"), e2e::controllerStartPage("pravonWebFactory", ""));
    lvtest::writeFile(pages_.file("symbols.txt"), kBlockSymbols);
    e2e::writePage(pages_, "Plant0.teq", e2e::kControllerPage);
  }
  static bool is(const char* protocol) { return std::string(GetParam().protocol) == protocol; }
  bool waitFor(const std::function<bool()>& condition, int seconds = 30) {
    for (int i = 0; i < seconds * 20; ++i) {
      if (condition()) return true;
      usleep(50000);
    }
    return false;
  }
  // The bulk reads, block reads or ReadValuesToString calls the simulator saw.
  static int reads(const nettest::ScriptSim& sim, const char* marker) {
    int n = 0;
    for (const std::string& r : sim.requests())
      if (r.find(marker) != std::string::npos) ++n;
    return n;
  }
  // Starts the program on the simulator's start page and waits until it read three
  // times (requests holding `marker`) and takes a termination signal.
  void startOn(const nettest::ScriptSim& sim, const char* marker) {
    ASSERT_NE(sim.port(), 0);
    lvtest::writeFile(app_.file("LumaviewTor.xml"),
                      e2e::controllerSettings("http://" + sim.host() + "/Start.html", GetParam().engine));
    child_.pid = e2e::startDemo(screen_.display, app_, "0x100");
    ASSERT_GT(child_.pid, 0);
    ASSERT_TRUE(waitFor([&] { return reads(sim, marker) >= 3; })) << sim.control("requests") << logText();
    ASSERT_TRUE(e2e::waitForTerminationHandler(child_.pid, 20));
  }
  lvtest::TempDir pages_;
};

TEST_P(S7WebfactoryPages, ShowAValueAndAPressWritesOne) {
  std::unique_ptr<nettest::ScriptSim> sim;
  if (is("S7")) {
    sim = std::make_unique<nettest::S7Sim>("Speed=77\nTarget=0\n", "", "", pages_.path());
    // The anonymous login may write here: no configured user is needed.
    sim->option("anon_perms", "read_value,write_value");
  } else if (is("S7Block")) {
    auto s7 = std::make_unique<nettest::S7Sim>("", "", "", pages_.path());
    s7->fill(0, "004d");
    sim = std::move(s7);
  } else {
    sim = std::make_unique<nettest::WfSim>("Speed=77\nTarget=0\n", pages_.path());
  }
  ASSERT_NE(sim->port(), 0);
  // Web API calls (the session's four, then one bulk read a cycle) or the service's reads.
  const char* marker = is("S7") ? "POST /api/jsonrpc" : is("S7Block") ? "__S7Sys/get" : "ReadValuesToString";
  const int enough = is("S7") ? 8 : 3;
  lvtest::writeFile(app_.file("LumaviewTor.xml"),
                    e2e::controllerSettings("http://" + sim->host() + "/Start.html", GetParam().engine));
  child_.pid = e2e::startDemo(screen_.display, app_, "0x100");
  ASSERT_GT(child_.pid, 0);
  ASSERT_TRUE(waitFor([&] { return reads(*sim, marker) >= enough; })) << sim->control("requests") << logText();
  ASSERT_TRUE(screen_.xdotool({"mousemove", "1023", "767"}));
  std::string name = std::string("controller_") + GetParam().protocol + "_value";
  // Tight enough that another value or a unit beside it fails.
  EXPECT_TRUE(e2e::screenMatches(screen_, "tests/data/e2e/controller_value.png", app_.path(), name + "_actual",
                                 {.channel = 8, .share = 0.00005}));

  ASSERT_TRUE(e2e::waitForTerminationHandler(child_.pid, 20));
  ASSERT_TRUE(click(190, 90));
  if (is("S7Block")) {
    // The INT lands in the data block, once.
    auto s7 = static_cast<nettest::S7Sim*>(sim.get());
    EXPECT_TRUE(waitFor([&] { return s7->imageHex(2, 2) == "002a"; })) << sim->control("requests") << logText();
    int readsBefore = reads(*sim, marker);
    EXPECT_TRUE(waitFor([&] { return reads(*sim, marker) >= readsBefore + 5; })) << logText();
    EXPECT_EQ(reads(*sim, "__S7Sys/put"), 1) << sim->control("requests");
  } else {
    EXPECT_TRUE(waitFor([&] { return !sim->writes().empty(); })) << sim->control("requests") << logText();
    int readsBefore = reads(*sim, marker);
    EXPECT_TRUE(waitFor([&] { return reads(*sim, marker) >= readsBefore + 5; })) << logText();
    EXPECT_EQ(sim->writes(), std::vector<std::string>{"Target=42"});
    EXPECT_EQ(sim->value("Target"), "42");
  }
  EXPECT_EQ(logText().find("Failed to update PPOs"), std::string::npos) << logText();
}

INSTANTIATE_TEST_SUITE_P(Engines, S7WebfactoryPages,
                         ::testing::Values(Run{"S7", 3}, Run{"S7", 0}, Run{"S7Block", 3}, Run{"S7Block", 0},
                                           Run{"WF", 3}, Run{"WF", 0}),
                         runName);

// An S7 block write carries the value the operator gave, or nothing: a press that
// writes a text longer than its STRING[6] and one that writes 300 to a BYTE are
// refused with their lines, no job goes out and the data block keeps its bytes; a
// press that writes a text that fits lands whole.
class BlockWritePages : public S7WebfactoryPages {};

TEST_P(BlockWritePages, AValueTheVariableCannotHoldIsRefused) {
  lvtest::writeFile(pages_.file("symbols.txt"),
                    "#!-- VERSION = 4\n#!-- N = 3\n"
                    "Speed;Speed;0;32767;int; ;1; x;5;1;132;5;0;0\n"
                    "Label;Label; ; ; ; ;1; x;19;6;132;5;10;0\n"
                    "Small;Small; ; ; ; ;1; x;2;1;132;5;20;0\n");
  e2e::writePage(pages_, "Plant0.teq",
                 "version 105\ndimension 1024 768\nbackground #E8ECF0\n"
                 "font \"Liberation Sans\" 1 24\ninterior-color #C8D0D8\noutline-color #000000\nline-width 1\n"
                 "painter IButtonP 40 40 300 100 type=22\n  action MOUSE_UP 2 PPO:Label STRING:uvwxyz!\n"
                 "  repaint 1 PPO:Speed\nend\n"
                 "painter IButtonP 40 160 300 100 type=22\n  action MOUSE_UP 2 PPO:Small STRING:300\nend\n"
                 "painter IButtonP 40 280 300 100 type=22\n  action MOUSE_UP 2 PPO:Label STRING:uvwxyz\nend\n");
  nettest::S7Sim sim("", "", "", pages_.path());
  sim.fill(0, "004d");
  ASSERT_NO_FATAL_FAILURE(startOn(sim, "__S7Sys/get"));
  ASSERT_TRUE(click(190, 90));
  EXPECT_TRUE(waitFor([&] {
    return logText().find("Value too long to write on PPO \"Label\" (at most 6 bytes)") != std::string::npos;
  })) << logText();
  ASSERT_TRUE(click(190, 210));
  EXPECT_TRUE(waitFor([&] {
    return logText().find("Value not written on PPO \"Small\": an S7 BYTE holds whole numbers from 0 to 255") !=
           std::string::npos;
  })) << logText();
  EXPECT_EQ(reads(sim, "__S7Sys/put"), 0) << sim.control("requests");
  EXPECT_EQ(sim.imageHex(10, 8), "0000000000000000");
  EXPECT_EQ(sim.imageHex(20, 1), "00");
  ASSERT_TRUE(click(190, 330));
  EXPECT_TRUE(waitFor([&] { return sim.imageHex(10, 8) == "060675767778797a"; })) << logText();
  EXPECT_EQ(reads(sim, "__S7Sys/put"), 1) << sim.control("requests");
}

INSTANTIATE_TEST_SUITE_P(Engines, BlockWritePages, ::testing::Values(Run{"S7Block", 3}, Run{"S7Block", 0}), runName);

// A reply without the values asked for is no read: the page never shows another
// value as the current one. The S7 and CorvaLink controllers' value moves from 77
// to 99 while they answer the bulk read or ReadFile with their login page: the
// button shows that the value is not available, not 77. An S7 block value shows
// that it is not available while its controller is stopped (it answers the block
// read with an error and no data), not 0 and not 77. The WEBfactory service writes
// the empty Alpha as a nil element: Alpha's button stays empty and Speed's shows 77,
// not Alpha's showing 77.
class ReplyFaultPages : public S7WebfactoryPages {};

constexpr const char* kAlphaAndSpeedPage =
    "version 105\ndimension 1024 768\nbackground #E8ECF0\n"
    "font \"Liberation Sans\" 1 24\ninterior-color #C8D0D8\noutline-color #000000\nline-width 1\n"
    "painter IButtonP 40 40 300 100 type=22\n  repaint 1 PPO:Alpha\nend\n"
    "painter IButtonP 40 160 300 100 type=22\n  repaint 1 PPO:Speed\nend\n";

TEST_P(ReplyFaultPages, AReplyWithoutItsValuesShowsNoOtherValue) {
  std::unique_ptr<nettest::ScriptSim> sim;
  if (is("S7")) {
    sim = std::make_unique<nettest::S7Sim>("Speed=77\nTarget=0\n", "", "", pages_.path());
  } else if (is("S7Block")) {
    auto s7 = std::make_unique<nettest::S7Sim>("", "", "", pages_.path());
    s7->fill(0, "004d");
    sim = std::move(s7);
  } else if (is("CL")) {
    sim = std::make_unique<nettest::ScriptSim>("corvalink_sim.py", "Speed=77\nTarget=0\n",
                                               std::vector<std::string>{"--pages", pages_.path()});
  } else {
    e2e::writePage(pages_, "Plant0.teq", kAlphaAndSpeedPage);
    sim = std::make_unique<nettest::WfSim>("Alpha=\nSpeed=77\n", pages_.path());
    sim->option("empty_form", "nil");
  }
  ASSERT_NE(sim->port(), 0);
  lvtest::writeFile(app_.file("LumaviewTor.xml"),
                    e2e::controllerSettings("http://" + sim->host() + "/Start.html", GetParam().engine));
  child_.pid = e2e::startDemo(screen_.display, app_, "0x100");
  ASSERT_GT(child_.pid, 0);
  const char* marker = is("S7")        ? "POST /api/jsonrpc"
                       : is("S7Block") ? "__S7Sys/get"
                       : is("CL")      ? "ReadFile"
                                       : "ReadValuesToString";
  ASSERT_TRUE(waitFor([&] { return reads(*sim, marker) >= (is("S7") ? 6 : 3); }))
      << sim->control("requests") << logText();
  ASSERT_TRUE(screen_.xdotool({"mousemove", "1023", "767"}));
  const lvtest::PictureTolerance tight{.channel = 8, .share = 0.00005};
  std::string name = std::string("reply_fault_") + GetParam().protocol;
  if (is("WF")) {
    EXPECT_TRUE(
        e2e::screenMatches(screen_, "tests/data/e2e/controller_empty_and_77.png", app_.path(), name + "_actual", tight));
    return;
  }
  EXPECT_TRUE(
      e2e::screenMatches(screen_, "tests/data/e2e/controller_value.png", app_.path(), name + "_77_actual", tight));
  if (is("S7Block")) {
    static_cast<nettest::S7Sim*>(sim.get())->fill(0, "0063");
    sim->option("job_reply", "stopped");
  } else {
    sim->set("Speed", "99");
  }
  if (is("S7"))
    sim->option("bulk_reply", "html");
  else if (is("CL"))
    sim->option("readfile_reply", "<html><head><meta charset=\"utf-8\"></head><body>\n"
                                  "<form action=\"/login\" method=\"post\"><input name=\"user\"></form>\n</body></html>\n");
  const char* line = is("S7")        ? "S7: JSON bulk read failed, the reply is no JSON array"
                     : is("S7Block") ? "the reply is no S7 acknowledgement"
                                     : "ReadFile: the reply of ";
  EXPECT_TRUE(waitFor([&] { return logText().find(line) != std::string::npos; })) << logText();
  EXPECT_TRUE(e2e::screenMatches(screen_, "tests/data/e2e/controller_unavailable.png", app_.path(),
                                 name + "_after_actual", tight));
}

INSTANTIATE_TEST_SUITE_P(Engines, ReplyFaultPages,
                         ::testing::Values(Run{"S7", 3}, Run{"S7", 0}, Run{"S7Block", 3}, Run{"S7Block", 0},
                                           Run{"WF", 3}, Run{"WF", 0}, Run{"CL", 3}, Run{"CL", 0}),
                         runName);

// A block read answered by the controller's login page (its web server restarting)
// without an S7 user to log in with: the part is a failed read, marked on screen and
// told once, no login dialog opens, and the reads go on, so the value comes back
// with the controller's first whole reply.
class BlockLoginPagePages : public S7WebfactoryPages {};

TEST_P(BlockLoginPagePages, ALoginPageIsAFailedReadAndReadingGoesOn) {
  nettest::S7Sim sim("", "", "", pages_.path());
  sim.fill(0, "004d");
  ASSERT_NO_FATAL_FAILURE(startOn(sim, "__S7Sys/get"));
  ASSERT_TRUE(screen_.xdotool({"mousemove", "1023", "767"}));
  const lvtest::PictureTolerance tight{.channel = 8, .share = 0.00005};
  EXPECT_TRUE(e2e::screenMatches(screen_, "tests/data/e2e/controller_value.png", app_.path(), "block_login_77_actual",
                                 tight));
  sim.option("job_reply", "html");
  EXPECT_TRUE(waitFor([&] { return logText().find("no S7 user is set") != std::string::npos; })) << logText();
  EXPECT_TRUE(e2e::screenMatches(screen_, "tests/data/e2e/controller_unavailable.png", app_.path(),
                                 "block_login_unavailable_actual", tight));
  sim.option("job_reply", "");
  const int readsAgain = reads(sim, "__S7Sys/get");
  EXPECT_TRUE(waitFor([&] { return reads(sim, "__S7Sys/get") >= readsAgain + 3; })) << sim.control("requests")
                                                                                     << logText();
  // The value again, beside the "!" of the outage's line.
  EXPECT_TRUE(e2e::screenMatches(screen_, "tests/data/e2e/controller_value_marked.png", app_.path(),
                                 "block_login_back_actual", tight));
  const std::string log = logText();
  EXPECT_EQ(log.find("logging in again"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Engines, BlockLoginPagePages, ::testing::Values(Run{"S7Block", 3}, Run{"S7Block", 0}),
                         runName);

// The S7 user of a block page, from the start URL's query or from the configuration
// file, logs in again after each of two session ends (the controller's web server
// restarting): the first time its login form answers 500 once, and the login is tried
// again once its spacing has passed; the value comes back each time, with no login
// dialog, and the password shows in no log or file of the program.
struct LoginRun {
  const char* name;
  bool userInUrl;  // else in the configuration file
  int engine;
};

class S7LoginPages : public e2e::ProgramOnScreen, public ::testing::WithParamInterface<LoginRun> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(screen_.start()) << "Xvfb did not start";
    ASSERT_EQ(::mkdir(pages_.file("awp").c_str(), 0755), 0);
    lvtest::writeFile(pages_.file("awp/Start.html"), e2e::controllerStartPage("pravonSimatic", kBlockParameters));
    lvtest::writeFile(pages_.file("awp/symbols.txt"), kBlockSymbols);
    e2e::writePage(pages_, "awp/Plant0.teq", e2e::kControllerPage);
    nettest::makeSelfSignedCertificate(certs_.path());
  }
  int logins(const nettest::S7Sim& sim) const {
    int n = 0;
    for (const std::string& r : sim.requests()) n += r.rfind("POST /FormLogin tls", 0) == 0;
    return n;
  }
  lvtest::TempDir pages_;
  lvtest::TempDir certs_;
};

TEST_P(S7LoginPages, TheUserLogsInAgainAfterEachSessionEnd) {
  nettest::S7Sim sim("", certs_.file("cert.pem"), certs_.file("key.pem"), pages_.path());
  ASSERT_NE(sim.port(), 0);
  sim.fill(0, "004d");
  sim.option("sessions", "1");
  const std::string folder = app_.file("config/Corvane/Lumaview");
  std::filesystem::create_directories(folder);
  ::chmod(app_.file("config").c_str(), 0700);
  lvtest::writeFile(folder + "/tls_trust.txt", sim.host() + " ca " + certs_.file("cert.pem") + "\n");
  const std::string start = "http://" + sim.host() + "/awp/Start.html";
  std::vector<std::string> args;
  if (GetParam().userInUrl)
    args.push_back(start + "?login=admin&password=S3cretPw");
  else
    lvtest::writeFile(app_.file("lv_config.ini"), "LV_Config.S7_user=admin\nLV_Config.S7_pass=S3cretPw\n");
  sim.option("pass", "S3cretPw");
  lvtest::writeFile(app_.file("LumaviewTor.xml"), e2e::controllerSettings(start, GetParam().engine));
  child_.pid = e2e::startDemo(screen_.display, app_, "0x100", args);
  ASSERT_GT(child_.pid, 0);
  ASSERT_TRUE(waitFor([&] { return logins(sim) >= 1; })) << sim.control("requests") << logText();
  ASSERT_TRUE(screen_.xdotool({"mousemove", "1023", "767"}));
  const lvtest::PictureTolerance tight{.channel = 8, .share = 0.00005};
  ASSERT_TRUE(e2e::screenMatches(screen_, "tests/data/e2e/controller_value.png", app_.path(),
                                 std::string("s7_login_") + GetParam().name + "_first", tight));
  // The first restart's login form answers 500 once, the second's takes the login.
  for (const int failing : {1, 0}) {
    SCOPED_TRACE(failing);
    const int before = logins(sim);
    sim.control("restart?" + std::to_string(failing));
    EXPECT_TRUE(waitFor([&] { return logins(sim) >= before + 1 + failing; }, 60)) << sim.control("requests")
                                                                                   << logText();
    // The value again, beside the "!" of the outage's line.
    EXPECT_TRUE(e2e::screenMatches(screen_, "tests/data/e2e/controller_value_marked.png", app_.path(),
                                   std::string("s7_login_") + GetParam().name + "_again", tight));
  }
  const std::string log = logText();
  EXPECT_NE(log.find("S7 Authentication Failed (500)!"), std::string::npos) << log;
  EXPECT_EQ(log.find("no S7 user is set"), std::string::npos) << log;
  EXPECT_EQ(log.find("Open Teq File: alphapad.teq"), std::string::npos) << log;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(app_.path())) {
    if (!entry.is_regular_file() || entry.path().filename() == "lv_config.ini") continue;
    EXPECT_EQ(lvtest::readFile(entry.path().string()).find("S3cretPw"), std::string::npos) << entry.path();
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, S7LoginPages,
                         ::testing::Values(LoginRun{"UrlUserOwnEngine", true, 0}, LoginRun{"UrlUserLibcurl", true, 3},
                                           LoginRun{"ConfiguredUserOwnEngine", false, 0},
                                           LoginRun{"ConfiguredUserLibcurl", false, 3}),
                         [](const ::testing::TestParamInfo<LoginRun>& info) { return std::string(info.param.name); });

// A value list inside a comment is no value list: the WEBfactory service writes one of
// 99s ahead of its own values; the buttons show its own, Alpha empty and Speed 77.
class CommentedReplyPages : public S7WebfactoryPages {};

TEST_P(CommentedReplyPages, ACommentedValueIsNotShown) {
  e2e::writePage(pages_, "Plant0.teq", kAlphaAndSpeedPage);
  nettest::WfSim sim("Alpha=\nSpeed=77\n", pages_.path());
  sim.option("comment_values", "1");
  ASSERT_NE(sim.port(), 0);
  lvtest::writeFile(app_.file("LumaviewTor.xml"),
                    e2e::controllerSettings("http://" + sim.host() + "/Start.html", GetParam().engine));
  child_.pid = e2e::startDemo(screen_.display, app_, "0x100");
  ASSERT_GT(child_.pid, 0);
  ASSERT_TRUE(waitFor([&] { return reads(sim, "ReadValuesToString") >= 3; })) << sim.control("requests") << logText();
  ASSERT_TRUE(screen_.xdotool({"mousemove", "1023", "767"}));
  const lvtest::PictureTolerance tight{.channel = 8, .share = 0.00005};
  EXPECT_TRUE(e2e::screenMatches(screen_, "tests/data/e2e/controller_empty_and_77.png", app_.path(),
                                 std::string("commented_values_") + (GetParam().engine == 0 ? "own" : "libcurl"),
                                 tight));
}

INSTANTIATE_TEST_SUITE_P(Engines, CommentedReplyPages, ::testing::Values(Run{"WF", 3}, Run{"WF", 0}), runName);

// A press during a read outage writes nothing: the CorvaLink controller answers its
// ReadFile with its login page (its writes still work) until the page shows the
// counter as not available, and a "+1" press on it (which would have computed 1
// from that text) reaches no write, with a line saying why; once the reads come
// again the same press writes the next count.
class OutagePressPages : public S7WebfactoryPages {
 protected:
  // One button over (40, 40) to (340, 140) that shows the variable and adds 1 to it.
  void writePlusOnePage(const std::string& variable) {
    e2e::writePage(pages_, "Plant0.teq",
                   ("version 105\ndimension 1024 768\nbackground #E8ECF0\n"
                   "font \"Liberation Sans\" 1 24\ninterior-color #C8D0D8\noutline-color #000000\nline-width 1\n"
                   "painter IButtonP 40 40 300 100 type=22\n  action MOUSE_UP 14 PPO:" +
                       variable + " STRING:1\n  repaint 1 PPO:" + variable + "\nend\n")
                       .c_str());
  }
};

TEST_P(OutagePressPages, APressDuringAReadOutageWritesNothing) {
  writePlusOnePage("Count");
  nettest::ScriptSim sim("corvalink_sim.py", "Count=500\n", {"--pages", pages_.path()});
  ASSERT_NO_FATAL_FAILURE(startOn(sim, "ReadFile"));
  sim.option("readfile_reply", "<html><body><form action=\"/login\" method=\"post\"></form></body></html>\n");
  ASSERT_TRUE(waitFor([&] { return logText().find("Failed to update PPOs!") != std::string::npos; })) << logText();
  ASSERT_TRUE(click(190, 90));
  EXPECT_TRUE(waitFor([&] {
    return logText().find("Action INCREMENT not run: PPO \"Count\" holds no value the controller gave") !=
           std::string::npos;
  })) << logText();
  // Cycles go on; still no write.
  const int readsBefore = reads(sim, "ReadFile");
  EXPECT_TRUE(waitFor([&] { return reads(sim, "ReadFile") >= readsBefore + 3; })) << logText();
  EXPECT_EQ(sim.writes(), std::vector<std::string>{}) << logText();
  sim.option("readfile_reply", "");
  const int readsAgain = reads(sim, "ReadFile");
  EXPECT_TRUE(waitFor([&] { return reads(sim, "ReadFile") >= readsAgain + 3; })) << logText();
  ASSERT_TRUE(click(190, 90));
  EXPECT_TRUE(waitFor([&] { return !sim.writes().empty(); })) << sim.control("requests") << logText();
  EXPECT_EQ(sim.writes(), std::vector<std::string>{"Count=501"});
}

INSTANTIATE_TEST_SUITE_P(Engines, OutagePressPages, ::testing::Values(Run{"CL", 3}, Run{"CL", 0}), runName);

// A "+1" press on a REAL of seven digits writes the sum with every digit: "%G" wrote
// Setpoint=123458 for 123456.7 + 1.
class IncrementPages : public OutagePressPages {};

TEST_P(IncrementPages, APlusOneOnARealWritesEveryDigit) {
  writePlusOnePage("Setpoint");
  nettest::ScriptSim sim("corvalink_sim.py", "Setpoint=123456.7\n", {"--pages", pages_.path()});
  ASSERT_NO_FATAL_FAILURE(startOn(sim, "ReadFile"));
  ASSERT_TRUE(click(190, 90));
  EXPECT_TRUE(waitFor([&] { return !sim.writes().empty(); })) << sim.control("requests") << logText();
  EXPECT_EQ(sim.writes(), std::vector<std::string>{"Setpoint=123457.7"});
}

INSTANTIATE_TEST_SUITE_P(Engines, IncrementPages, ::testing::Values(Run{"CL", 3}, Run{"CL", 0}), runName);

// The S7 controller ends the panel's web API session mid-run and refuses logins for
// a while: the button shows that the value is not available, never a prompt for an
// HTTP login; once the controller takes logins again the panel logs in anew by
// itself and the value comes back, read with the new token.
class EndedSessionPages : public S7WebfactoryPages {};

TEST_P(EndedSessionPages, TheValueComesBackAfterANewLogin) {
  nettest::S7Sim sim("Speed=77\nTarget=0\n", "", "", pages_.path());
  sim.option("anon_perms", "read_value,write_value");
  ASSERT_NE(sim.port(), 0);
  lvtest::writeFile(app_.file("LumaviewTor.xml"),
                    e2e::controllerSettings("http://" + sim.host() + "/Start.html", GetParam().engine));
  child_.pid = e2e::startDemo(screen_.display, app_, "0x100");
  ASSERT_GT(child_.pid, 0);
  ASSERT_TRUE(waitFor([&] { return reads(sim, "POST /api/jsonrpc") >= 6; })) << sim.control("requests") << logText();
  ASSERT_TRUE(screen_.xdotool({"mousemove", "1023", "767"}));
  const lvtest::PictureTolerance tight{.channel = 8, .share = 0.00005};
  EXPECT_TRUE(e2e::screenMatches(screen_, "tests/data/e2e/controller_value.png", app_.path(), "ended_session_before",
                                 tight));
  sim.option("api_login", "refuse");
  sim.control("expire");
  EXPECT_TRUE(waitFor([&] { return logText().find("S7: the new login failed") != std::string::npos; }))
      << logText();
  EXPECT_TRUE(waitFor([&] { return logText().find("Failed to update PPOs") != std::string::npos; })) << logText();
  EXPECT_TRUE(e2e::screenMatches(screen_, "tests/data/e2e/controller_unavailable.png", app_.path(),
                                 "ended_session_meanwhile", tight));
  sim.option("api_login", "");
  const int readsBefore = reads(sim, "POST /api/jsonrpc");
  EXPECT_TRUE(waitFor([&] { return reads(sim, "POST /api/jsonrpc") >= readsBefore + 4; }, 60))
      << sim.control("requests") << logText();
  EXPECT_TRUE(e2e::screenMatches(screen_, "tests/data/e2e/controller_value_marked.png", app_.path(), "ended_session_after",
                                 tight));
  // The last reads went with a token the controller knows.
  const std::vector<std::string> requests = sim.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_NE(requests.back().find(" tok"), std::string::npos) << requests.back();
  EXPECT_EQ(logText().find("Access to the secured http site is denied"), std::string::npos) << logText();
}

INSTANTIATE_TEST_SUITE_P(Engines, EndedSessionPages, ::testing::Values(Run{"S7", 3}, Run{"S7", 0}), runName);

class WebfactoryDeviceMessage : public e2e::ProgramOnScreen {
 protected:
  bool waitFor(const std::function<bool()>& condition, int seconds = 30) {
    for (int i = 0; i < seconds * 20; ++i) {
      if (condition()) return true;
      usleep(50000);
    }
    return false;
  }
  // lvsend hands the running program a text; its exit status.
  int send(const std::string& text) {
    pid_t pid = fork();
    if (pid == 0) {
      setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
      std::string pidText = std::to_string(child_.pid);
      execl(LVSEND_BIN, "lvsend", "-p", pidText.c_str(), text.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    e2e::ChildGuard guard{pid};
    return guard.wait(30);
  }
  lvtest::TempDir pages_;
  lvtest::TempDir runtime_;
};

TEST_F(WebfactoryDeviceMessage, TheSendersTagAsksTheRelayForItsAction) {
  ASSERT_TRUE(screen_.start()) << "Xvfb did not start";
  ASSERT_EQ(::chmod(runtime_.path().c_str(), 0700), 0);
  lvtest::writeFile(pages_.file("Start.html"), e2e::controllerStartPage("pravonWebFactory", ""));
  e2e::writePage(pages_, "Plant0.teq", e2e::kControllerPage);
  nettest::WfSim sim("Speed=77\nTarget=0\n", pages_.path());
  ASSERT_NE(sim.port(), 0);
  lvtest::writeFile(app_.file("LumaviewTor.xml"), e2e::controllerSettings("http://" + sim.host() + "/Start.html", 3));
  child_.pid = e2e::startDemo(screen_.display, app_, "0x100", {}, {"XDG_RUNTIME_DIR=" + runtime_.path()});
  ASSERT_GT(child_.pid, 0);
  ASSERT_TRUE(waitFor([&] { return logText().find("Page running") != std::string::npos; })) << logText();
  ASSERT_TRUE(waitFor([&] { return sim.control("requests").find("ReadValuesToString") != std::string::npos; }))
      << sim.control("requests") << logText();
  EXPECT_EQ(send("eWFMobileHdwIntV1.0/04A1B2"), 0);
  ASSERT_TRUE(waitFor([&] { return logText().find("Write CO ActionId=\"7\"") != std::string::npos; }))
      << sim.control("requests") << logText();
  std::string log = logText();
  EXPECT_NE(log.find("Write CO TagContent=\"04A1B2\""), std::string::npos) << log;
  EXPECT_NE(log.find("Write CO ActionString=\"open\""), std::string::npos) << log;
  EXPECT_NE(sim.control("requests").find("RequestActionFromString"), std::string::npos) << sim.control("requests");
  bool tagSent = false;
  for (int i = 0; !tagSent; ++i) {
    std::string body = sim.body(i);
    if (body.empty()) break;
    tagSent = body.find("<TagContent>04A1B2</TagContent>") != std::string::npos;
  }
  EXPECT_TRUE(tagSent) << "no RequestActionFromString carried the tag";
}

}  // namespace
