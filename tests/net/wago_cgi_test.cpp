// WAGO process-image addresses against the controller simulator: address sizes,
// texts in MD words, order lists split by the bytes they read, replies walked by
// address, and the order-list limit taken from the start page.
#include "net/wago_cgi.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "data/tcr_table.h"
#include "data/val_wiring.h"
#include "net/cl_lists.h"
#include "net/corva_fixture.h"
#include "net/s7_sim.h"
#include "platform/os_network.h"

namespace nettest {
namespace {

std::map<std::string, std::string>& pageParameters() {
  static std::map<std::string, std::string> parameters;
  return parameters;
}

class WagoTest : public CorvaEngineTest {
 protected:
  void SetUp() override {
    CorvaEngineTest::SetUp();
    VAL_registerHooks();
    TCR_reset();
    WAGO_reset();
    WAGO_registerProtocol();
    pageParameters().clear();
    SRVR_pageHooks().pageParameter = [](const char* name) -> const char* {
      auto it = pageParameters().find(name);
      return it != pageParameters().end() ? it->second.c_str() : nullptr;
    };
  }
  void TearDown() override {
    TCR_reset();
    WAGO_reset();
    CorvaEngineTest::TearDown();
  }
  void wagoServer(const CorvaSim& sim) {
    connect(sim);
    PPO_link().controllerType = 5;
    PPO_link().serverLetter = 'j';
  }
  // A text variable: the String format with its maximum length.
  static void text(const char* address, int maximum) {
    std::string fields = " ;" + std::to_string(maximum) + ";String; ";
    std::vector<char> key(address, address + std::strlen(address) + 1);
    TCR_addEntry(key.data(), address, fields.c_str());
    TCR_setActive(1);
  }
  static std::string value(const char* name) {
    PpoEntry* e = PPO_find(name);
    return e != nullptr ? e->value : "<none>";
  }
  static std::string clientId() { return OS_getClientId(); }
};

TEST_P(WagoTest, AddressesGiveTheirKindAndSize) {
  struct {
    const char* name;
    int maximum;  // -1: no text symbol
    int kind;
    int size;
    uint32_t word;
  } cases[] = {
      {"MW12", -1, 1, 2, 0}, {"IX0", -1, 1, 2, 0},  {"QB3", -1, 1, 1, 0},   {"MD4", -1, 1, 4, 4},
      {"MD4", 10, 2, 12, 4}, {"MD8", 0, 2, 32, 8},  {"MD9", 251, 2, 252, 9}, {"MD7", 250, 2, 252, 7},
      {"MD6", 8, 2, 8, 6},   {"MW5", 10, 1, 2, 0},  {"KW1", -1, 0, 0, 0},   {"M", -1, 0, 0, 0},
      {"MZ2", -1, 0, 0, 0},
  };
  for (const auto& c : cases) {
    TCR_reset();
    if (c.maximum >= 0) text(c.name, c.maximum);
    WagoAddress a;
    EXPECT_EQ(WAGO_parseAddress(&a, c.name), c.kind) << c.name << " " << c.maximum;
    if (c.kind == 0) continue;
    EXPECT_EQ(a.size, c.size) << c.name << " " << c.maximum;
    EXPECT_EQ(a.word, c.word) << c.name;
    EXPECT_STREQ(a.name, c.name);
  }
}

// A text goes into its MD words, four characters each, the first in the lowest byte.
// A text longer than its words (a symbol without a maximum has 32 bytes) is refused
// with a line, never cut.
TEST_P(WagoTest, TextsAreWrittenWordByWord) {
  const std::string full(32, 'x');
  std::vector<std::string> fullWords;
  for (int i = 40; i < 48; ++i) fullWords.push_back("MD" + std::to_string(i) + "=2021161080");
  struct {
    const char* name;
    int maximum;
    std::string text;
    int writeAll;
    std::vector<std::string> writes;  // none: refused
  } const cases[] = {
      {"MD4", 10, "ab", 0, {"MD4=25185"}},
      {"MD4", 10, "ab", 1, {"MD4=25185", "MD5=0", "MD6=0"}},
      {"MD4", 10, "abcd", 0, {"MD4=1684234849", "MD5=0"}},
      // The entry check cuts the text at the maximum of 10.
      {"MD4", 10, "abcdefghijklmn", 0, {"MD4=1684234849", "MD5=1751606885", "MD6=27241"}},
      {"MD40", 0, full, 0, fullWords},
      {"MD40", 0, full + "y", 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.text + " " + std::to_string(c.writeAll));
    CorvaSim sim;
    wagoServer(sim);
    text(c.name, c.maximum);
    PPO_registerName(c.name);
    wagoWriteAllBytes = c.writeAll;
    EXPECT_EQ(PPO_setValue(c.name, c.text.c_str(), PPO_VALUE_SIZE), c.writes.empty() ? 0 : 1);
    EXPECT_EQ(sim.writes(), c.writes);
    if (c.writes.empty()) {
      EXPECT_NE(logText().find("Value too long to write on PPO \"MD40\" (at most 32 bytes)"), std::string::npos);
    } else {
      EXPECT_EQ(sim.requests().front(), "/cgi-bin/writeVal.exe?" + std::string(c.name) + "+" +
                                            c.writes.front().substr(c.writes.front().find('=') + 1));
    }
  }
  // A password's words are masked in the request traces like a password itself.
  CorvaSim sim;
  wagoServer(sim);
  text("MD4", 10);
  PPO_registerName("MD4");
  cfg.debug_level = 4;
  EXPECT_EQ(PPO_setSecretValue("MD4", "abcdefghij", PPO_VALUE_SIZE), 1);
  cfg.debug_level = 1;
  EXPECT_EQ(sim.writes(), (std::vector<std::string>{"MD4=1684234849", "MD5=1751606885", "MD6=27241"}));
  const std::string log = logText();
  for (const char* word : {"1684234849", "1751606885", "27241"}) EXPECT_EQ(log.find(word), std::string::npos) << log;
  EXPECT_NE(log.find("writeVal.exe?MD6+***"), std::string::npos) << log;
}

// A plain write stays one argument and arrives byte for byte: the longest value the
// write buffer holds, UTF-8 text to a UTF-8 controller, characters that would change
// the query. A value one byte longer is refused with a line, never cut.
TEST_P(WagoTest, PlainWritesStayOneArgumentAndInvalidNamesNeverLeave) {
  CorvaSim sim("MW12=0\n");
  wagoServer(sim);
  PPO_link().serverUtf8 = 1;
  PPO_registerName("MW12");
  std::string cyrillic;
  for (int i = 0; i < 45; ++i) cyrillic += "\xD0\x96";
  struct {
    std::string value;
    bool written;
  } const cases[] = {{"1&MW13=2 x", true},
                     {std::string(255, '&'), true},
                     {cyrillic, true},
                     {std::string(90, '&'), true},
                     {std::string(254, '#') + "\xC3\xA4", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    sim.control("clear");
    LOG_clearErrors();
    EXPECT_EQ(PPO_setValue("MW12", c.value.c_str(), PPO_VALUE_SIZE), c.written ? 1 : 0);
    EXPECT_EQ(sim.writes(), c.written ? std::vector<std::string>{"MW12=" + c.value} : std::vector<std::string>{});
    if (!c.written) {
      EXPECT_NE(std::string(LOG_lastErrorText()).find("Value too long to write on PPO"), std::string::npos);
    }
  }
  sim.control("clear");
  EXPECT_EQ(WAGO_writeValue(nullptr, "KW1", "5", PPO_VALUE_SIZE), 0);
  EXPECT_EQ(WAGO_writeValue(nullptr, "", "5", PPO_VALUE_SIZE), 0);
  EXPECT_TRUE(sim.requests().empty());
  EXPECT_NE(logText().find("Invalid PPO name: KW1"), std::string::npos);
}

TEST_P(WagoTest, OrderAndReadByAddress) {
  CorvaSim sim("MW12=5\nIX0=1\nMD4=25185\nMD5=0\nMD6=0\nQB3=a b\n");
  wagoServer(sim);
  text("MD4", 10);
  for (const char* n : {"MW12", "KW1", "IX0", "MD4", "QB3"}) PPO_registerName(n);
  ASSERT_EQ(PPO_refresh(1), 1) << logText();
  std::vector<std::string> got = sim.requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], "/cgi-bin/OrderValues.exe?" + clientId() + "_0+dummy+1000+MW12+IX0+MD4+MD5+MD6+QB3");
  EXPECT_EQ(got[1], "/cgi-bin/ReadFile.exe?" + clientId() + "_0");
  EXPECT_EQ(value("MW12"), "5");
  EXPECT_EQ(value("IX0"), "1");
  EXPECT_EQ(value("MD4"), "ab");
  EXPECT_EQ(value("QB3"), "a b");
  EXPECT_NE(logText().find("Invalid PPO name: KW1"), std::string::npos);
  // A read that carries the values clears the failed-read mark of an outage.
  PPO_markAllUnavailable();
  ASSERT_EQ(PPO_refresh(1), 1) << logText();
  EXPECT_EQ(value("MW12"), "5");
  EXPECT_EQ(value("MD4"), "ab");
  EXPECT_FALSE(PPO_nameHasFailedMark("MW12"));
  EXPECT_FALSE(PPO_nameHasFailedMark("MD4"));
}

// Texts of 60 bytes: four fill 240 bytes, the fifth starts the next part.
TEST_P(WagoTest, OrdersSplitBeforeThe251stByte) {
  std::string vars;
  std::vector<std::string> names;
  for (int i = 0; i < 6; ++i) {
    names.push_back("MD" + std::to_string(100 * (i + 1)));
    text(names.back().c_str(), 60);
    vars += names.back() + "=" + std::to_string(0x41 + i) + "\n";
  }
  CorvaSim sim(vars);
  wagoServer(sim);
  for (const std::string& n : names) PPO_registerName(n.c_str());
  ASSERT_EQ(PPO_refresh(1), 1) << logText();
  EXPECT_EQ(wagoOrderPartCount, 2);
  std::vector<std::string> got = sim.requests();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_NE(got[0].find(clientId() + "_0+dummy+1000+MD100+MD101+"), std::string::npos);
  EXPECT_NE(got[0].find("+MD414"), std::string::npos);
  EXPECT_EQ(got[0].find("MD500"), std::string::npos);
  EXPECT_NE(got[1].find(clientId() + "_1+dummy+1000+MD500+"), std::string::npos);
  EXPECT_EQ(got[3], "/cgi-bin/ReadFile.exe?" + clientId() + "_1");
  for (int i = 0; i < 6; ++i) EXPECT_EQ(value(names[i].c_str()), std::string(1, static_cast<char>('A' + i)));
}

// A controller that answers 2 MB of terminal controls and forged lines: the failure
// line holds a short excerpt of it and no raw control byte.
TEST_P(WagoTest, AHostileReplyIsLoggedAsAShortExcerpt) {
  CorvaSim sim("MW12=5\n");
  wagoServer(sim);
  PPO_registerName("MW12");
  sim.fault("escflood");
  PPO_refresh(1);
  const std::string log = logText();
  EXPECT_NE(log.find("OrderValues failed!\n\\x1B[2J\\x1B]0;owned\\x07\\x0D\\x0A[01.01.2024"), std::string::npos)
      << log;
  EXPECT_EQ(log.find_first_of("\r\x1b\x07"), std::string::npos);
  EXPECT_EQ(log.find("\n[01.01.2024"), std::string::npos) << "a forged line";
  size_t longest = 0;
  for (size_t pos = 0, end; pos < log.size(); pos = end + 1) {
    end = std::min(log.find('\n', pos), log.size());
    longest = std::max(longest, end - pos);
  }
  EXPECT_LT(longest, 1000u) << "200 bytes of reply, each escaped in at most four characters";
}

// A part whose reply does not bring each of its addresses in order, each line
// ended (another address first, an empty 200, the login page, a reply cut inside
// its last value or a text's words) fails the read with a line, named once while
// it repeats; the values it brought whole before are stored. The next good reply
// is read again.
TEST_P(WagoTest, APartWithoutItsValuesFailsTheRead) {
  CorvaSim sim("MW1=1\nMW2=2\nMD4=25185\nMD5=0\n");
  wagoServer(sim);
  text("MD4", 8);
  for (const char* n : {"MW1", "MW2", "MD4"}) PPO_registerName(n);
  struct {
    const char* name;
    const char* option;
    const char* setting;
    const char* mw1;  // MW1 and MW2 afterwards (MD4 keeps "ab")
    const char* mw2;
    const char* logged;
  } cases[] = {
      {"another address first", "reorder", "1", "1", "2", "variable missmatch by reading: MW1"},
      {"empty", "readfile_reply", "", "1", "2", "no values in the reply"},
      {"login page", "readfile_reply", "<html><body>Login</body></html>\n", "1", "2", "readValues() failed!\n<html>"},
      {"one value cut", "readfile_reply", "MW1=7\nMW2=3", "7", "2", "the value of MW2 is cut"},
      {"a word missing", "readfile_reply", "MW1=7\nMW2=3\nMD4=25186\n", "7", "3",
       "variable missmatch by reading: MD5"},
      {"an address missing", "readfile_reply", "MW1=7\n", "7", "2", "no value for MW2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim.option("reorder", "0");
    sim.option("readfile_reply", "");
    sim.fault("none");
    ASSERT_EQ(PPO_refresh(1), 1) << logText();
    ASSERT_EQ(value("MW1"), "1");
    if (std::string(c.name) == "empty")
      sim.fault("empty");
    else
      sim.option(c.option, ScriptSim::escaped(c.setting));
    size_t logged = logText().size();
    EXPECT_EQ(PPO_refresh(0), 0);
    EXPECT_EQ(value("MW1"), c.mw1);
    EXPECT_EQ(value("MW2"), c.mw2);
    EXPECT_EQ(value("MD4"), "ab");
    EXPECT_NE(logText().find(c.logged, logged), std::string::npos) << logText().substr(logged);
    logged = logText().size();
    EXPECT_EQ(PPO_refresh(0), 0);
    EXPECT_EQ(logText().find("readValues()", logged), std::string::npos) << logText().substr(logged);
  }
}

TEST_P(WagoTest, RepliesWalkedByAddress) {
  PPO_link().serverLetter = 'j';
  text("MD4", 8);
  for (const char* n : {"MW1", "MW12", "MD4", "MW2"}) PPO_registerName(n);
  std::string escaped;
  for (int i = 0; i < 86; ++i) escaped += "%41";
  const std::string longLine = "MW1=1\nMW12=12\nMD4=1684234849\nMD5=101\nMW2=" + escaped + "\n";
  const std::string tooLong = "MW1=1\nMW12=12\nMD4=1684234849\nMD5=101\nMW2=" + std::string(300, 'x') + "\n";
  struct {
    std::string reply;
    bool accepted;
    std::vector<std::string> values;  // MW1, MW12, MD4, MW2
  } cases[] = {
      {"MW1=1\nMW12=12 \nMD4=1684234849\nMD5=101\nMW2=x%3Dy\n", true, {"1", "12", "abcde", "x=y"}},
      // Lines may end with CR LF.
      {"MW1=1\r\nMW12=12 \r\nMD4=1684234849\r\nMD5=101\r\nMW2=x%0Dy\r\n", true, {"1", "12", "abcde", "x\ry"}},
      // MW1 must not take MW12's line.
      {"MW12=12\n", false, {"", "", "", ""}},
      {"MW1=1\nMW12=5", false, {"1", "", "", ""}},
      {"MW1\n", false, {"", "", "", ""}},
      {"", false, {"", "", "", ""}},
      {"Error: no list\n", false, {"", "", "", ""}},
      // More lines than addresses: the rest is not ours.
      {"MW1=1\nMW12=12\nMD4=1684234849\nMD5=101\nMW2=2\nMW3=3\n", true, {"1", "12", "abcde", "2"}},
      // A value is decoded whole, however long escaped; one too long for a value
      // is a failed read of it.
      {longLine, true, {"1", "12", "abcde", std::string(86, 'A')}},
      {tooLong, true, {"1", "12", "abcde", "Not available"}},
      // A text's word is a decimal number, leading zeros and blanks around it as a
      // controller may write it; a word without one carries no bytes of the text.
      {"MW1=1\nMW12=12\nMD4= 01684234849 \nMD5=0101\t\nMW2=2\n", true, {"1", "12", "abcde", "2"}},
      {"MW1=1\nMW12=12\nMD4=1684234849\nMD5=error\nMW2=2\n", true, {"1", "12", "Not available", "2"}},
      // An empty word is one never written: 0.
      {"MW1=1\nMW12=12\nMD4=1684234849\nMD5=\nMW2=2\n", true, {"1", "12", "abcd", "2"}},
      {"MW1=1\nMW12=12\nMD4= \nMD5=101\nMW2=2\n", true, {"1", "12", "Not available", "2"}},
      // A word read signed is its bytes all the same.
      {"MW1=1\nMW12=12\nMD4=-463248799\nMD5=101\nMW2=2\n", true, {"1", "12", "abc\xE4" "e", "2"}},
      {"MW1=1\nMW12=12\nMD4=-\nMD5=101\nMW2=2\n", true, {"1", "12", "Not available", "2"}},
      {"MW1=1\nMW12=12\nMD4=-2147483649\nMD5=101\nMW2=2\n", true, {"1", "12", "Not available", "2"}},
      {"MW1=1\nMW12=12\nMD4=4294967296\nMD5=101\nMW2=2\n", true, {"1", "12", "Not available", "2"}},
      {"MW1=1\nMW12=12\nMD4=97 98\nMD5=101\nMW2=2\n", true, {"1", "12", "Not available", "2"}},
  };
  for (const auto& c : cases) {
    for (const char* n : {"MW1", "MW12", "MD4", "MW2"}) PPO_find(n)->value[0] = '\0';
    PpoNode* cursor = PPO_list().head;
    EXPECT_EQ(WAGO_storeReply(c.reply.c_str(), &cursor), c.accepted) << c.reply;
    int i = 0;
    for (const char* n : {"MW1", "MW12", "MD4", "MW2"}) EXPECT_EQ(value(n), c.values[i++]) << c.reply << " " << n;
  }
}

TEST_P(WagoTest, OrderListLimitFromTheStartPage) {
  struct {
    const char* text;
    uint32_t limit;
    int32_t writeAll;
  } cases[] = {{"100000", 16384, 1}, {"5", 100, 1}, {"4000", 4000, 1}, {nullptr, 1500, 1}};
  for (const auto& c : cases) {
    pageParameters().clear();
    if (c.text != nullptr) pageParameters()["cgiOrderListMaxSize"] = c.text;
    PPO_link().controllerType = 5;
    char buffer[256];
    SRVR_applyServerSettings(buffer);
    EXPECT_EQ(cgiOrderListMaxSize, c.limit) << (c.text != nullptr ? c.text : "none");
    EXPECT_EQ(wagoWriteAllBytes, c.writeAll);
  }
  pageParameters()["WAGO_WRITE_ALL_BYTES"] = "0";
  char buffer[256];
  SRVR_applyServerSettings(buffer);
  EXPECT_EQ(wagoWriteAllBytes, 0);
}

INSTANTIATE_TEST_SUITE_P(Engines, WagoTest, ::testing::Values(0, 3), engineName);

}  // namespace
}  // namespace nettest
