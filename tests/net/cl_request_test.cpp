// CorvaLink CGI requests against the controller simulator: the URL of every kind
// as the server received it, values that must arrive unchanged, reply sizes, the
// busy flag and the page action "CGI".
#include "net/cl_request.h"

#include <sys/stat.h>

#include "core/codepage.h"
#include "core/ramdisk.h"

#include "net/corva_fixture.h"

namespace nettest {
namespace {

std::string& currentFolder() {
  static std::string f;
  return f;
}

class ClRequestTest : public CorvaEngineTest {
 protected:
  void SetUp() override {
    CorvaEngineTest::SetUp();
    currentFolder().clear();
    SRVR_pageHooks().pageFolder = [] { return currentFolder().c_str(); };
  }
};

TEST_P(ClRequestTest, UrlOfEveryKind) {
  CorvaSim sim("Speed=5\n");
  connect(sim);
  struct Case {
    int kind;
    const char* argument;
    const char* io;
    int cgiSuffix;
    char letter;
    int state;
    const char* prefix;
    const char* folder;
    const char* received;
  } cases[] = {
      {0, "Speed", "", 0, 'd', 1, "P_", "", "/cgi-bin/readVal.exe?P_Speed"},
      {0, "A B", "", 0, 'd', 1, "", "", "/cgi-bin/readVal.exe?A+B"},
      {0, "Speed", "", 1, 'd', 1, "", "", "/cgi-bin/readVal.cgi?Speed"},
      {1, "Speed", "12", 0, 'd', 1, "", "", "/cgi-bin/writeVal.exe?Speed+12"},
      {1, "Speed", "12", 1, 'd', 1, "", "", "/cgi-bin/writeVal.cgi?Speed=12"},
      {2, "C_0", "", 0, 'd', 1, "", "", "/cgi-bin/ReadFile.exe?C_0"},
      {3, "C_0+dummy+1000+A", "", 1, 'd', 1, "", "", "/cgi-bin/OrderValues.cgi?C_0+dummy+1000+A"},
      {6, "x=1", "", 0, 'g', 3, "", "", "/trendingAlarming.dll?cgi-bin/alarm.exe?x=1"},
      {7, "t=2", "", 0, 'd', 1, "", "", "/cgi-bin/trend.exe?t=2"},
      {10, "a=1", "", 0, 'd', 1, "", "", "/cgi-bin/alarm2.exe?a=1"},
      {10, "alarms.txt?a=1", "", 0, 'n', 12, "", "", "/alarms.txt?a=1"},
      {11, "KEY", "", 0, 'n', 12, "", "", "/plc?KEY"},
      {15, "", "", 1, 'd', 1, "", "", "/cgi-bin/readTimestamp.cgi"},
      {16, "", "", 1, 'd', 1, "", "", "/cgi-bin/GetSrvInfo.exe"},
      {81, "DB1.W4", "7", 0, 'l', 8, "", "remote/AB12/relay/PLC7/pages/",
       "/remote/AB12/relay/PLC7/TBoxWriteReturn.html?DB1.W4=7&%24="},
      {82, "ret.txt", "", 0, 'l', 8, "", "", "/ret.txt"},
      {8, "", "/x y.htm", 0, 'd', 1, "", "pages/", "/x+y.htm"},
      {8, "", "p.htm", 0, 'd', 1, "", "pages/", "/pages/p.htm"},
      {9, "", "set.cgi?a=1", 0, 'd', 1, "", "pages/", "POST /pages/set.cgi a=1"},
      {14, "C_0_0+dummy+1+A", "", 0, 'd', 1, "", "", "POST /cgi-bin/OrderValues.exe C_0_0+dummy+1+A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.received);
    SRVR_detect().cgiSuffixCgi = c.cgiSuffix;
    PPO_link().serverLetter = c.letter;
    PPO_link().controllerType = c.state;
    std::strcpy(targetPpoPrefix, c.prefix);
    currentFolder() = c.folder;
    char io[256];
    std::strcpy(io, c.io);
    CL_request(nullptr, c.kind, c.argument, io, sizeof io);
    std::string all = sim.control("requests");
    EXPECT_EQ(all.substr(all.rfind('\n', all.size() - 2) + 1), std::string(c.received) + "\n");
  }
  char io[256] = "";
  EXPECT_EQ(CL_request(nullptr, 42, "", io, sizeof io), 0);
  EXPECT_STREQ(io, "Relay URL: Undefined command !\n");
}

// What the operator wrote reaches the controller byte for byte, as CorvaLink and as
// TBox writes, with the escape option on and off and on both script forms: names
// and values with the characters that would change the query, the longest value the
// write buffer holds, UTF-8 text to a UTF-8 controller, text in an 8-bit
// controller's code page. A value one byte longer, or with a character the
// controller's code page lacks, is refused with a line, never cut or changed.
TEST_P(ClRequestTest, WrittenTextsArriveUnchanged) {
  CorvaSim sim;
  connect(sim);
  CP_setDefault();
  std::string cyrillic;
  for (int i = 0; i < 45; ++i) cyrillic += "\xD0\x96";
  struct Case {
    const char* what;
    std::string value;
    bool utf8;             // the controller speaks UTF-8
    const char* arrives;   // as the controller stores it, null: the value
    const char* refusal;   // the line of a refused write, null: written
  } const cases[] = {
      {"query characters", "a&b#c%d+e=f g", true, nullptr, nullptr},
      {"a value that begins like a CGI path", "cgi-bin/a%41&b=c+d", true, nullptr, nullptr},
      {"the longest value, all escaped", std::string(255, '&'), true, nullptr, nullptr},
      {"45 Cyrillic letters", cyrillic, true, nullptr, nullptr},
      {"90 '&'", std::string(90, '&'), true, nullptr, nullptr},
      {"one byte too long, ending in a UTF-8 letter", std::string(254, 'a') + "\xC3\xA4", true, nullptr,
       "Value too long to write on PPO"},
      {"letters of an 8-bit controller's code page", "caf\xC3\xA9 \xE2\x82\xAC?", false, "caf\xE9 \x80?", nullptr},
      {"a letter the 8-bit code page lacks", "a\xD0\x96" "b", false, nullptr,
       "holds characters the controller's code page cannot hold"},
  };
  // A name longer than a value goes whole too: cut, it would name another variable.
  const std::string longName = std::string(300, 'N') + "_speed";
  struct Target {
    int32_t controllerType;
    std::vector<const char*> names;
  } const targets[] = {{1, {"V", "N&1#2", longName.c_str()}}, {8, {"V", "N&1#2", longName.c_str()}}};
  for (const Target& t : targets)
    for (uint32_t escape : {0u, option_bits::EncodeSpecialChar})
      for (int suffix : {0, 1})
        for (const Case& c : cases)
          for (const char* name : t.names) {
            SCOPED_TRACE(std::to_string(t.controllerType) + "/" + std::to_string(escape) + "/" +
                         std::to_string(suffix) + ": " + c.what + ", " + name);
            PPO_link().controllerType = t.controllerType;
            PPO_link().serverUtf8 = c.utf8 ? 1 : 0;
            cfg.optionBits = escape;
            SRVR_detect().cgiSuffixCgi = suffix;
            sim.control("clear");
            LOG_clearErrors();
            EXPECT_EQ(PPO_setValue(name, c.value.c_str(), PPO_VALUE_SIZE), c.refusal == nullptr ? 1 : 0);
            if (c.refusal == nullptr) {
              const std::string stored = c.arrives != nullptr ? c.arrives : c.value;
              EXPECT_EQ(sim.writes(), std::vector<std::string>{std::string(name) + "=" + stored});
            } else {
              EXPECT_TRUE(sim.writes().empty());
              EXPECT_NE(logText().find(c.refusal), std::string::npos) << logText();
            }
          }
}

// A controller answers a writeVal it took with the value; a 200 with an empty
// body or an error text in its place is a refused write, reported as failed with
// what the controller said, on both script forms.
TEST_P(ClRequestTest, ARefusedWriteValIsNoWrite) {
  CorvaSim sim("V=0\n");
  connect(sim);
  PPO_registerName("V");
  struct {
    const char* reply;  // writeval_reply, %xx-escaped; "echo" takes the write
    int result;
    const char* logged;
  } cases[] = {
      {"", 0, "writeVal of \"V\" not taken, the controller answered: nothing"},
      {"ERROR:%20write%20refused", 0, "writeVal of \"V\" not taken, the controller answered: ERROR: write refused"},
      {"a%20b", 0, "the controller answered: a b"},
      {"echo", 1, nullptr},
  };
  for (int suffix : {0, 1})
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.reply) + (suffix != 0 ? " .cgi" : " .exe"));
      SRVR_detect().cgiSuffixCgi = suffix;
      sim.option("writeval_reply", c.reply);
      const char* failed = "CL: Failed to write on PPO !";
      const size_t reasons = c.logged != nullptr ? timesLogged(c.logged) : 0, failures = timesLogged(failed);
      size_t before = logText().size();
      EXPECT_EQ(PPO_setValue("V", "a+b %", PPO_VALUE_SIZE), c.result) << logText().substr(before);
      if (c.logged != nullptr) {
        EXPECT_EQ(timesLogged(c.logged), reasons + 1) << logText().substr(before);
        EXPECT_EQ(timesLogged(failed), failures + 1);
      } else {
        EXPECT_EQ(sim.writes().back(), "V=a+b %");
      }
    }
}

TEST_P(ClRequestTest, RepliesCutToTheirBuffer) {
  std::string longA(200, 'a'), longB(200, 'b');
  CorvaSim sim("X=abcdefghij\nLA=" + longA + "\nLB=" + longB + "\n");
  connect(sim);
  char small[10];
  EXPECT_EQ(CL_request(nullptr, 0, "X", small, sizeof small), 1);
  EXPECT_STREQ(small, "abcdefghi");
  EXPECT_STREQ(CL_cgiReply(), "abcdefghij");
  // A list reply longer than 255 bytes survives the code-page conversion.
  char big[1024];
  EXPECT_EQ(CL_readValText(nullptr, "LA+LB", big, sizeof big), 1);
  EXPECT_EQ(std::string(big), longA + "\n" + longB);
  EXPECT_EQ(sim.requests().back(), "/cgi-bin/readVal.exe?LA+LB");
}

// io is read as a value only up to ioSize, and a reply buffer need hold no text yet.
TEST_P(ClRequestTest, BuffersAreReadOnlyUpToTheirSize) {
  CorvaSim sim("X=1\n");
  connect(sim);
  struct {
    char value[4];
    char after[8];
  } text{{'1', '2', '3', '4'}, "99999"};
  EXPECT_EQ(CL_request(nullptr, cl_kind::WriteVal, "V", text.value, sizeof text.value), 1);
  EXPECT_EQ(sim.writes().back(), "V=1234");
  std::vector<char> reply(8, 'x');
  EXPECT_EQ(CL_readValText(nullptr, "X", reply.data(), static_cast<int>(reply.size())), 1);
  EXPECT_STREQ(reply.data(), "1");
}

// A request started while another holds the flag (a completion callback on the
// same thread) is refused at once instead of waiting for ever.
TEST_P(ClRequestTest, BusyReentryIsRefused) {
  CorvaSim sim("X=1\n");
  connect(sim);
  clBusy = 1;
  char io[64];
  EXPECT_EQ(CL_requestLocked(nullptr, 0, "X", io, sizeof io), 0);
  EXPECT_EQ(CL_readValText(nullptr, "X", io, sizeof io), 0);
  EXPECT_EQ(clBusy, 1);
  clBusy = 0;
  EXPECT_TRUE(sim.requests().empty());
  EXPECT_NE(logText().find("CorvaLink request refused"), std::string::npos);
  EXPECT_EQ(CL_requestLocked(nullptr, 0, "X", io, sizeof io), 1);
  EXPECT_EQ(clBusy, 0);
}

// The alarm and trend CGIs: the server's codes, what is reported, and a failed request.
TEST_P(ClRequestTest, AlarmAndTrendCodes) {
  CorvaSim sim;
  connect(sim);
  sim.option("slow_ms", "2000");
  using Call = int (*)(char* reply);
  Call alarm2 = [](char* reply) { return CL_alarm2Request("q=1", reply); };
  Call alarmV2 = [](char* reply) { return CL_alarmRequest(2, "q=1", reply); };
  Call alarmV1 = [](char* reply) { return CL_alarmRequest(1, "q=1", reply); };
  Call trend = [](char* reply) { return CL_trendRequest("q=1", reply); };
  struct Case {
    const char* what;
    Call call;
    const char* option;
    const char* reply;  // null: the server stays silent
    int result;
    const char* reported;  // null: nothing reported
  } cases[] = {
      {"alarm2 -1335", alarm2, "alarm2", "-1335", -1335, nullptr},
      {"alarm2 -12", alarm2, "alarm2", "-12", -12, "cgi-bin/alarm2.exe?q=1 failed !"},
      {"alarm2 OK", alarm2, "alarm2", "OK", 0, nullptr},
      {"alarm2 -x", alarm2, "alarm2", "-x", 0, nullptr},
      {"alarm2 silent", alarm2, "alarm2", nullptr, -1, "cgi-bin/alarm2.exe?q=1 failed !"},
      {"alarm v2 OK", alarmV2, "alarm2", "OK", 1, nullptr},
      {"alarm v2 -12", alarmV2, "alarm2", "-12", 0, "cgi-bin/alarm2.exe?q=1 failed !"},
      {"alarm v1", alarmV1, "alarm", "-12", 1, nullptr},
      {"alarm v1 silent", alarmV1, "alarm", nullptr, 0, "cgi-bin/alarm.exe?q=1 failed !"},
      {"trend -3", trend, "trend", "-3", -3, "TR-Error: -3"},
      {"trend -0", trend, "trend", "-0", 0, nullptr},
      {"trend OK", trend, "trend", "OK", 0, nullptr},
      {"trend silent", trend, "trend", nullptr, -1, " in /cgi-bin/trend.exe?q=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim.fault(c.reply != nullptr ? "none" : "slow");
    if (c.reply != nullptr) sim.option(c.option, c.reply);
    const size_t reports = c.reported != nullptr ? timesLogged(c.reported) : 0;
    size_t logged = logText().size();
    char reply[256] = "stale";
    EXPECT_EQ(c.call(reply), c.result);
    std::string added = logText().substr(logged);
    if (c.reported != nullptr)
      EXPECT_EQ(timesLogged(c.reported), reports + 1) << added;
    else
      EXPECT_EQ(added.find("] Error "), std::string::npos) << added;
    EXPECT_EQ(clBusy, 0);
  }
  EXPECT_EQ(sim.requests().back(), "/cgi-bin/trend.exe?q=1");
}

// A RAM-disk file goes out as the body of a POST; an empty or missing file sends nothing.
TEST_P(ClRequestTest, RamFilePosts) {
  lvtest::TempDir pages;
  lvtest::writeFile(pages.file("recipe.cgi"), "stored");
  CorvaSim sim("", {"--pages", pages.path()});
  connect(sim);
  const std::string body = "line=1&mix=a%26b";
  int h = RD_open("recipe.txt", "wb", 1);
  ASSERT_GE(h, RD_FILE_HANDLE_BASE);
  RD_write(h - RD_FILE_HANDLE_BASE, body.data(), static_cast<int32_t>(body.size()));
  RD_closeHandle(h - RD_FILE_HANDLE_BASE);
  h = RD_open("empty.txt", "wb", 1);
  RD_closeHandle(h - RD_FILE_HANDLE_BASE);
  EXPECT_EQ(CLHTTP_postRamFile(17, "recipe.cgi", "recipe.txt", "text/plain", nullptr, nullptr), 0);
  EXPECT_EQ(sim.requests().back(), "POST /recipe.cgi " + body);
  EXPECT_EQ(CLHTTP_postRamFile(17, "recipe.cgi", "empty.txt", "text/plain", nullptr, nullptr), -1);
  EXPECT_EQ(CLHTTP_postRamFile(17, "recipe.cgi", "missing.txt", "text/plain", nullptr, nullptr), -1);
  EXPECT_EQ(CLHTTP_postRamFile(5, "recipe.cgi", "recipe.txt", "text/plain", nullptr, nullptr), -1)
      << "a kind no callback is known for";
  EXPECT_EQ(sim.requests().size(), 1u);
}

TEST_P(ClRequestTest, PageActionCgi) {
  lvtest::TempDir pages;
  lvtest::writeFile(pages.file("set.cgi"), "done");
  CorvaSim sim("a=1\n", {"--pages", pages.path()});
  connect(sim);
  EXPECT_EQ(CLHTTP_sendCgi("POST, text/plain", "set.cgi?a=1"), 1);
  EXPECT_EQ(sim.requests().back(), "POST /set.cgi a=1");
  EXPECT_EQ(CLHTTP_sendCgi("HEAD", "cgi-bin/readVal.cgi?a"), 1);
  EXPECT_EQ(sim.requests().back(), "/cgi-bin/readVal.cgi?a");
  EXPECT_EQ(CLHTTP_sendCgi("PUT", "set.cgi?a=1"), 0);
  SRVR_setLinkMode(0);
  EXPECT_EQ(CLHTTP_sendCgi(nullptr, "set.cgi?a=1"), 0);
  EXPECT_EQ(sim.requests().size(), 2u);
}

// Plain paths fetch the page files the simulator serves from its folder.
TEST_P(ClRequestTest, PlainPathsFetchPageFiles) {
  lvtest::TempDir pages;
  ::mkdir(pages.file("pages").c_str(), 0755);
  lvtest::writeFile(pages.file("pages/start.htm"), "<html>start</html>");
  CorvaSim sim("", {"--pages", pages.path()});
  connect(sim);
  currentFolder() = "pages/";
  char io[256] = "start.htm";
  EXPECT_EQ(CL_request(nullptr, cl_kind::PlainGet, "", io, sizeof io), 1);
  EXPECT_STREQ(CL_cgiReply(), "<html>start</html>");
  EXPECT_STREQ(io, "") << "a plain GET keeps its reply in the shared buffer only";
  std::strcpy(io, "/../vars.txt");
  EXPECT_EQ(CL_request(nullptr, cl_kind::PlainGet, "", io, sizeof io), 0);
}

// A write under each fault is reported failed and ends; the next one after the
// fault is switched off goes through.
TEST_P(ClRequestTest, WritesUnderFaults) {
  CorvaSim sim;
  connect(sim);
  sim.option("slow_ms", "2000");
  for (const char* mode : {"silence", "reset", "garbage", "slow"}) {
    SCOPED_TRACE(mode);
    sim.fault(mode);
    char text[256] = "7";
    EXPECT_EQ(PPO_writeByTarget(nullptr, "V", text, sizeof text), 0);
    EXPECT_EQ(clBusy, 0);
    sim.fault("none");
    std::strcpy(text, "8");
    EXPECT_EQ(PPO_writeByTarget(nullptr, "V", text, sizeof text), 1);
    EXPECT_EQ(sim.value("V"), "8");
  }
}

// The HTTP cache keeps files, never the answers of the value CGIs: in every cache
// mode each read brings the controller's current values and each write reaches it,
// a value written again too.
TEST_P(ClRequestTest, EveryReadAndWriteReachesTheControllerInEveryCacheMode) {
  for (int mode : {0, 1, 2}) {
    SCOPED_TRACE("mfc_http_cache " + std::to_string(mode));
    cfg.mfc_http_cache = mode;
    CorvaSim sim("V=1\nW=0\n");
    connect(sim);
    PPO_registerName("V");
    ASSERT_EQ(PPO_refresh(1), 1) << logText();
    EXPECT_EQ(std::string(PPO_find("V")->value), "1");
    sim.control("set?V=2");
    ASSERT_EQ(PPO_refresh(1), 1) << logText();
    EXPECT_EQ(std::string(PPO_find("V")->value), "2");
    for (const char* value : {"5", "6", "5"}) EXPECT_EQ(PPO_setValue("W", value, PPO_VALUE_SIZE), 1);
    EXPECT_EQ(sim.writes(), (std::vector<std::string>{"W=5", "W=6", "W=5"}));
    resetAll();
    CL_registerProtocols();
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, ClRequestTest, ::testing::Values(0, 3), engineName);

}  // namespace
}  // namespace nettest
