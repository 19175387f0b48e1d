// CorvaLink variable lists against the controller simulator: order parts, ReadFile
// and UDP reads, late and missing datagrams, and cycles under faults.
#include "net/cl_lists.h"

#include <chrono>
#include <thread>

#include "core/clock.h"
#include "core/codepage.h"
#include "core/str.h"
#include "data/co_store.h"
#include "net/corva_fixture.h"
#include "net/s7_sim.h"
#include "platform/os_network.h"

namespace nettest {
namespace {

class ClListsTest : public CorvaEngineTest {
 protected:
  // Registers the names in order and lets the store refresh them like the cycle does.
  void registerNames(const std::vector<std::string>& names) {
    for (const std::string& n : names) PPO_registerName(n.c_str());
  }
  std::string value(const char* name) {
    const char* v = PPO_getValue(name);
    return v != nullptr ? v : "<none>";
  }
  void useUdp() {
    SRVR_detect().udpVersion = 0x100;
    SRVR_detect().udpKeepSeconds = 30;
  }
  std::string clientId() { return OS_getClientId(); }
  // A TBox that answers its return file values.txt; the page reads A and B.
  void useTBox(const CorvaSim& sim) {
    connect(sim);
    PPO_link().controllerType = 8;
    STR_copy(SRVR_detect().tboxReturnFile, "values.txt", sizeof SRVR_detect().tboxReturnFile);
    registerNames({"A", "B"});
  }
};

std::string name30(int i) {
  std::string n = "Variable_" + std::to_string(i);
  n.resize(30, 'x');
  return n;
}

TEST_P(ClListsTest, OrderPartsFollowTheSizeLimitAndReadAsManyParts) {
  std::string vars;
  std::vector<std::string> names;
  for (int i = 0; i < 5; ++i) {
    names.push_back(name30(i));
    vars += names.back() + "=" + std::to_string(i * 11) + "\n";
  }
  CorvaSim sim(vars);
  connect(sim);
  SRVR_detect().protocolReady = 1;
  cgiOrderListMaxSize = 100;
  registerNames(names);
  EXPECT_EQ(PPO_refresh(1), 1);
  EXPECT_EQ(orderPartCount, 3);
  std::vector<std::string> got = sim.requests();
  ASSERT_EQ(got.size(), 6u);
  std::string id = clientId();
  EXPECT_EQ(got[0], "/cgi-bin/OrderValues.exe?" + id + "_0+dummy+1000+" + names[0] + "+" + names[1]);
  EXPECT_EQ(got[1], "/cgi-bin/OrderValues.exe?" + id + "_1+dummy+1000+" + names[2] + "+" + names[3]);
  EXPECT_EQ(got[2], "/cgi-bin/OrderValues.exe?" + id + "_2+dummy+1000+" + names[4]);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(got[3 + i], "/cgi-bin/ReadFile.exe?" + id + "_" + std::to_string(i));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(value(names[i].c_str()), std::to_string(i * 11));
}

TEST_P(ClListsTest, LongListModePostsOneBody) {
  CorvaSim sim("A=1\nB=2\n");
  connect(sim);
  SRVR_detect().protocolReady = 1;
  cfg.optionBits |= server_flags::LongList;
  cgiOrderListMaxSize = 100;
  registerNames({"A", "B"});
  EXPECT_EQ(PPO_refresh(1), 1);
  EXPECT_EQ(sim.requests().front(), "POST /cgi-bin/OrderValues.exe " + clientId() + "_0+dummy+1000+A+B");
  EXPECT_EQ(value("B"), "2");
}

TEST_P(ClListsTest, OrderReplyWithoutDoneFails) {
  CorvaSim sim("A=1\n");
  connect(sim);
  sim.option("order_reply", "List%20full");
  registerNames({"A"});
  char reply[256];
  EXPECT_EQ(CL_orderValues(nullptr, "C0A80101_001+dummy+1000+A", reply), 0);
  EXPECT_NE(logText().find("orderValues() failed!"), std::string::npos);
  EXPECT_NE(logText().find("List full"), std::string::npos);
}

// Reordered lines go by name, values are percent-decoded whole (a text of 190
// bytes with 38 blanks, 87 bytes of an 8-bit letter: longer than a value escaped,
// not decoded), and a value too long for a value is a failed read of that variable
// with a line, without losing the next line. A name the order had to escape (a
// '&', a non-ASCII letter) comes back as it was ordered and still finds its
// variable.
TEST_P(ClListsTest, ReadFileLinesByName) {
  std::string tooLong(256, 'z');
  std::string blanks;
  for (int i = 0; i < 38; ++i) blanks += "abcd ";
  const std::string eightBit(87, '\xfc');
  CP_setDefault();
  CorvaSim sim("A=A B\nB=2\nC=" + tooLong + "\nD=4%\nE&F=6\nTemp\xc3\xa9=7\nG=" + blanks + "\nH=" + eightBit + "\n");
  connect(sim);
  SRVR_detect().protocolReady = 1;
  registerNames({"A", "B", "C", "D", "E&F", "Temp\xc3\xa9", "G", "H"});
  PpoEntry* c = PPO_find("C");
  std::strcpy(c->value, "old");
  std::strcpy(PPO_find("G")->value, "old");
  std::strcpy(PPO_find("H")->value, "old");
  std::string ue;
  for (int i = 0; i < 87; ++i) ue += "\xc3\xbc";
  for (const char* reorder : {"0", "1"}) {
    SCOPED_TRACE(reorder);
    sim.option("reorder", reorder);
    PPO_find("A")->value[0] = '\0';
    PPO_find("D")->value[0] = '\0';
    EXPECT_EQ(PPO_refresh(1), 1);
    EXPECT_EQ(value("A"), "A B");
    EXPECT_EQ(value("B"), "2");
    EXPECT_EQ(value("C"), "Not available");
    EXPECT_TRUE(PPO_nameHasFailedMark("C"));
    EXPECT_EQ(value("D"), "4%");
    EXPECT_EQ(value("E&F"), "6");
    EXPECT_EQ(value("Temp\xc3\xa9"), "7");
    EXPECT_EQ(value("G"), blanks);
    EXPECT_EQ(value("H"), ue);
  }
  EXPECT_NE(logText().find("ReadFile: the value of PPO \"C\" is 256 bytes long"), std::string::npos) << logText();
  CP_reset();
}

// A line may end with CR LF, over HTTP and UDP alike: the CR is no part of the value
// (a CR of the value itself comes percent-encoded).
TEST_P(ClListsTest, ReadFileLinesMayEndWithCrLf) {
  CorvaSim sim("A=1\nB=2\n");
  connect(sim);
  SRVR_detect().protocolReady = 1;
  registerNames({"A", "B"});
  sim.option("readfile_reply", ScriptSim::escaped("A=x%20y\r\nB=a%0Db\r\n"));
  for (bool udp : {false, true}) {
    SCOPED_TRACE(udp ? "udp" : "http");
    if (udp) useUdp();
    EXPECT_EQ(PPO_refresh(1), 1) << logText();
    EXPECT_EQ(value("A"), "x y");
    EXPECT_EQ(value("B"), "a\rb");
    PPO_find("A")->value[0] = '\0';
  }
}

// A 200 without a line for every name the part was ordered with (an empty body, a
// login page, lines of other names, one name missing, a last line cut before its
// end) fails the read with a line; the values it did bring whole are stored, a cut
// one is not. Over UDP, where a datagram may be another part's late reply and a
// missing one is a time-out, a reply with any line of ours is taken as it comes,
// its cut last line left out. The next good reply is read again.
TEST_P(ClListsTest, APartWithoutItsValuesFails) {
  CorvaSim sim("A=1\nB=2\n");
  connect(sim);
  SRVR_detect().protocolReady = 1;
  registerNames({"A", "B"});
  EXPECT_EQ(PPO_refresh(1), 1);
  struct Case {
    const char* name;
    const char* reply;  // "": the simulator's empty-body fault
    const char* a;      // what A shows afterwards (B keeps 2)
    bool udpFails;
    const char* udpB;   // what B shows over UDP once the same reply came for the allowed reads
  } cases[] = {
      {"empty", "", "1", true, "2"},
      {"login page",
       "<html><head><meta charset=\"utf-8\"><title>Login</title></head><body>\n"
       "<form action=\"/FormLogin\" method=\"post\"><input name=\"Login\" value=\"\"></form>\n"
       "</body></html>\n",
       "1", true, "2"},
      {"other names", "X=7\nY=8\n", "1", true, "2"},
      {"one name missing", "A=7\n", "7", false, "Not available"},
      {"last line cut", "A=7\nB=8", "7", false, "Not available"},
  };
  for (bool udp : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (udp ? " udp" : " http"));
      if (udp) useUdp();
      // UDP has no empty-body fault: an empty datagram is a time-out.
      if (udp && c.reply[0] == '\0') continue;
      sim.fault("none");
      sim.option("readfile_reply", "");
      EXPECT_EQ(PPO_refresh(1), 1);
      EXPECT_EQ(value("A"), "1");
      size_t logged = logText().size();
      const char* stale = "UDP: no value for PPO \"B\" in 3 reads";
      const size_t staleBefore = timesLogged(stale);
      if (c.reply[0] == '\0')
        sim.fault("empty");
      else
        sim.option("readfile_reply", ScriptSim::escaped(c.reply));
      char reply[PPO_BUFFER_SIZE];
      const bool fails = !udp || c.udpFails;
      EXPECT_EQ(CL_readFileValues(sim.host().c_str(), clientId().c_str(), reply), fails ? 0 : 1);
      EXPECT_EQ(value("A"), c.a);
      EXPECT_EQ(value("B"), "2");
      if (fails) {
        EXPECT_NE(logText().find("ReadFile", logged), std::string::npos) << logText().substr(logged);
      }
      // Over UDP a variable the datagrams keep leaving out goes stale visibly, with a line.
      if (udp) {
        for (int i = 2; i < PPO_unansweredReadsAllowed(); ++i) {
          CL_readFileValues(sim.host().c_str(), clientId().c_str(), reply);
          EXPECT_EQ(value("B"), "2") << "within the allowed reads";
        }
        CL_readFileValues(sim.host().c_str(), clientId().c_str(), reply);
        EXPECT_EQ(value("B"), c.udpB);
        if (!c.udpFails) {
          EXPECT_EQ(timesLogged(stale), staleBefore + 1) << logText().substr(logged);
        }
      }
    }
  }
  // The same failure cycle after cycle is named once.
  sim.option("readfile_reply", "");
  char reply[PPO_BUFFER_SIZE];
  EXPECT_EQ(CL_readFileValues(sim.host().c_str(), clientId().c_str(), reply), 1);
  sim.option("readfile_reply", "X=7%0A");
  size_t logged = logText().size();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(CL_readFileValues(sim.host().c_str(), clientId().c_str(), reply), 0);
  const std::string lines = logText().substr(logged);
  size_t named = 0;
  for (size_t at = lines.find("ReadFile:"); at != std::string::npos; at = lines.find("ReadFile:", at + 1)) ++named;
  EXPECT_EQ(named, 1u) << lines;
  sim.fault("none");
  sim.option("readfile_reply", "");
  sim.control("set?B=5");
  EXPECT_EQ(CL_readFileValues(sim.host().c_str(), clientId().c_str(), reply), 1);
  EXPECT_EQ(value("B"), "5");
}

// A TBox return file is read only when it names a variable of the page: an empty
// 200, the login page or lines of other names fail the read with a line, store
// nothing and register no name of theirs.
TEST_P(ClListsTest, ATBoxReturnFileWithoutOurValuesFails) {
  lvtest::TempDir pages;
  lvtest::writeFile(pages.file("values.txt"), "A=1\nB=2\n");
  CorvaSim sim("", {"--pages", pages.path()});
  useTBox(sim);
  EXPECT_EQ(PPO_refresh(1), 1);
  EXPECT_EQ(value("A"), "1");
  for (const char* file : {"", "<html><head><meta charset=\"utf-8\"></head><body>Login</body></html>\n",
                           "X=7\nY=8\n"}) {
    SCOPED_TRACE(file);
    lvtest::writeFile(pages.file("values.txt"), "A=1\nB=2\n");
    EXPECT_EQ(PPO_refresh(1), 1);
    lvtest::writeFile(pages.file("values.txt"), file);
    size_t logged = logText().size();
    EXPECT_EQ(PPO_refresh(1), 0);
    EXPECT_EQ(value("A"), "1");
    EXPECT_EQ(PPO_find("X"), nullptr);
    EXPECT_NE(logText().find("TBox: ", logged), std::string::npos) << logText().substr(logged);
  }
  lvtest::writeFile(pages.file("values.txt"), "A=3\n");
  EXPECT_EQ(PPO_refresh(1), 1);
  EXPECT_EQ(value("A"), "3");
  // A file that keeps leaving B out: B goes stale visibly after the allowed reads.
  size_t logged = logText().size();
  for (int i = 2; i < PPO_unansweredReadsAllowed(); ++i) {
    EXPECT_EQ(PPO_refresh(1), 1);
    EXPECT_EQ(value("B"), "2");
  }
  EXPECT_EQ(PPO_refresh(1), 1);
  EXPECT_EQ(value("B"), "Not available");
  EXPECT_NE(logText().find("TBox: no value for PPO \"B\"", logged), std::string::npos) << logText().substr(logged);
  // A value decoded whole: escaped, 87 bytes of an 8-bit letter take 261.
  CP_setDefault();
  std::string escaped;
  for (int i = 0; i < 87; ++i) escaped += "%FC";
  lvtest::writeFile(pages.file("values.txt"), "A=" + escaped + "\nB=5\n");
  EXPECT_EQ(PPO_refresh(1), 1);
  std::string ue;
  for (int i = 0; i < 87; ++i) ue += "\xc3\xbc";
  EXPECT_EQ(value("A"), ue);
  EXPECT_EQ(value("B"), "5");
  CP_reset();
}

TEST_P(ClListsTest, ATBoxReturnFileIsReadWholeAndLineByLine) {
  lvtest::TempDir pages;
  lvtest::writeFile(pages.file("values.txt"), "A=1\nB=2\n");
  CorvaSim sim("", {"--pages", pages.path()});
  useTBox(sim);
  // A comment line that puts A's value across the 16384th byte of the file.
  const std::string comment = "#" + std::string(16376, 'x') + "\n";
  const struct {
    const char* name;
    std::string file;
    const char* a;  // A and B afterwards (both were 1 and 2)
    const char* b;
  } cases[] = {
      {"a file longer than the reply buffer", comment + "A=123456\nB=7\n", "123456", "7"},
      {"a line holding a NUL", std::string("A=12\0 34\nB=5\n", 12), "1", "5"},
      {"a last line without its end", "B=6\nA=8", "8", "6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lvtest::writeFile(pages.file("values.txt"), "A=1\nB=2\n");
    ASSERT_EQ(PPO_refresh(1), 1);
    lvtest::writeFile(pages.file("values.txt"), c.file);
    EXPECT_EQ(PPO_refresh(1), 1);
    EXPECT_EQ(value("A"), c.a);
    EXPECT_EQ(value("B"), c.b);
  }
}

TEST_P(ClListsTest, UdpReadsSplitReplies) {
  // Five values of 400 bytes: a reply of about 2000 bytes in two datagrams.
  std::string vars;
  std::vector<std::string> names;
  for (int i = 0; i < 5; ++i) {
    names.push_back("U" + std::to_string(i));
    vars += names.back() + "=" + std::string(200, static_cast<char>('a' + i)) + "\n";
  }
  CorvaSim sim(vars);
  connect(sim);
  SRVR_detect().protocolReady = 1;
  useUdp();
  sim.option("udp_gap", "30");
  registerNames(names);
  EXPECT_EQ(PPO_refresh(1), 1);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(value(names[i].c_str()), std::string(200, static_cast<char>('a' + i)));
  EXPECT_EQ(sim.requests().back(), "UDP readFile?" + clientId() + "_0");
  EXPECT_TRUE(CLUDP_isOpen());
}

// The simulator's split rule as the client sees it: a datagram of exactly one full
// part waits for the next one, a shorter one ends the reply.
TEST_P(ClListsTest, UdpPartBoundary) {
  struct Case {
    int valueLength;  // the reply is "V=" + value + "\n"
  } cases[] = {{1400 - 3}, {1399 - 3}, {1400 - 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.valueLength);
    CorvaSim sim("V=" + std::string(static_cast<size_t>(c.valueLength), 'v') + "\n");
    PPO_reset();
    CL_resetLists();
    connect(sim);
    useUdp();
    sim.option("udp_gap", "30");
    registerNames({"V"});
    char reply[PPO_BUFFER_SIZE];
    EXPECT_EQ(CL_orderValues(nullptr, (clientId() + "+x").c_str(), reply), 1);
    EXPECT_EQ(CL_readFileValues(sim.host().c_str(), clientId().c_str(), reply), 1);
    EXPECT_EQ(value("V"), "Not available") << "too long for a value";
    EXPECT_EQ(CLUDP_readReply(), 0) << "nothing of the reply is left for the next cycle";
  }
}

TEST_P(ClListsTest, LateUdpReplyStoredNextCycle) {
  CorvaSim sim("A=1\nB=2\n");
  connect(sim);
  SRVR_detect().protocolReady = 1;
  useUdp();
  registerNames({"A", "B"});
  EXPECT_EQ(PPO_refresh(1), 1);
  sim.control("set?B=late");
  sim.option("udp_late", "300");
  EXPECT_EQ(PPO_refresh(0), 1) << "a time-out is no failure";
  EXPECT_EQ(value("B"), "2");
  for (int i = 0; i < 300 && value("B") != "late"; ++i) {
    PPO_takeLateUdpReply();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(value("B"), "late");
}

TEST_P(ClListsTest, UdpSilenceFailsAfterThirtySeconds) {
  CorvaSim sim("A=1\n");
  connect(sim);
  SRVR_detect().protocolReady = 1;
  useUdp();
  registerNames({"A"});
  EXPECT_EQ(PPO_refresh(1), 1);
  lvtest::ManualClock clock;
  sim.fault("silence");
  char reply[PPO_BUFFER_SIZE];
  EXPECT_EQ(CL_readFileValues(sim.host().c_str(), clientId().c_str(), reply), 1);
  // Its values do not stay current meanwhile: after the allowed reads they show no value.
  for (int i = 1; i < PPO_unansweredReadsAllowed(); ++i) {
    EXPECT_EQ(value("A"), "1");
    EXPECT_EQ(CL_readFileValues(sim.host().c_str(), clientId().c_str(), reply), 1);
  }
  EXPECT_EQ(value("A"), "Not available");
  clock.advanceSeconds(29);
  EXPECT_EQ(CL_readFileValues(sim.host().c_str(), clientId().c_str(), reply), 1);
  clock.advanceSeconds(2);
  EXPECT_EQ(CL_readFileValues(sim.host().c_str(), clientId().c_str(), reply), 0);
  sim.fault("none");
  EXPECT_EQ(CL_readFileValues(sim.host().c_str(), clientId().c_str(), reply), 1);
  EXPECT_EQ(value("A"), "1");
  // The wall clock set forward a year and corrected, or set back an hour, while the
  // server is silent: the silence is measured on the program's own time all the same.
  for (int64_t jump : {int64_t{365} * 86400, int64_t{-3600}}) {
    SCOPED_TRACE(jump);
    sim.fault("none");
    ASSERT_EQ(CL_readFileValues(sim.host().c_str(), clientId().c_str(), reply), 1);
    const int64_t wall = CLK_now();
    if (jump > 0) clock.setWallSeconds(wall + jump);
    sim.fault("silence");
    EXPECT_EQ(CL_readFileValues(sim.host().c_str(), clientId().c_str(), reply), 1);
    clock.setWallSeconds(jump > 0 ? wall : wall + jump);
    clock.advanceSeconds(31);
    EXPECT_EQ(CL_readFileValues(sim.host().c_str(), clientId().c_str(), reply), 0);
  }
}

// Each cycle under a fault ends and reports failure; reading resumes afterwards.
TEST_P(ClListsTest, CyclesUnderFaults) {
  CorvaSim sim("A=1\n");
  connect(sim);
  SRVR_detect().protocolReady = 1;
  sim.option("slow_ms", "2000");
  registerNames({"A"});
  for (bool udp : {false, true}) {
    for (const char* mode : {"silence", "reset", "garbage", "slow"}) {
      SCOPED_TRACE(std::string(mode) + (udp ? " udp" : " http"));
      if (udp) useUdp();
      sim.fault("none");
      sim.control("set?A=1");
      EXPECT_EQ(PPO_refresh(1), 1);
      EXPECT_EQ(value("A"), "1");
      sim.fault(mode);
      sim.control("set?A=2");
      char reply[PPO_BUFFER_SIZE];
      int result = CL_readFileValues(sim.host().c_str(), clientId().c_str(), reply);
      // Over UDP a missing datagram is a time-out, not yet a failure.
      bool udpTimeout = udp && std::string(mode) != "garbage";
      EXPECT_EQ(result, udpTimeout ? 1 : 0);
      EXPECT_EQ(value("A"), "1");
      EXPECT_EQ(clBusy, 0);
      sim.fault("none");
      EXPECT_EQ(PPO_refresh(1), 1);
      for (int i = 0; i < 300 && value("A") != "2"; ++i) {
        PPO_takeLateUdpReply();
        if (value("A") != "2") PPO_refresh(0);
      }
      EXPECT_EQ(value("A"), "2");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, ClListsTest, ::testing::Values(0, 3), engineName);

}  // namespace
}  // namespace nettest
