/*
 * Runs the value-list read and the value write of controller type 12 against a canned server, so
 * no network is involved. SetUp puts FakeServer's functions into the transport, and each test sets
 * the reply or status, calls the PPO_ or PCV_ entry points, and then looks at the stored values,
 * the recorded calls, the posted body or the log. The fake keeps its state in static members,
 * which is why SetUp puts the answers back before each test.
 */
#include "data/plcpost.h"

#include <gtest/gtest.h>

#include <string>

#include "data_fixture.h"

namespace {

using datatest::calls;

// The faked request function: a canned reply and what was asked for.
struct FakeServer {
  static inline std::string reply;
  static inline int32_t result = 1;
  static inline int32_t status = 200;
  static inline std::string path, body, contentType;
  // Hands out the reply whatever result says, so a test can vary the text and the transport's
  // success separately.
  static int32_t request(int32_t kind, const char* p, std::string* out) {
    path = p;
    calls().push_back("request:" + std::to_string(kind));
    *out = reply;
    return result;
  }
  static int32_t post(int32_t kind, const char* p, const char* b, const char* type) {
    calls().push_back("post:" + std::to_string(kind) + ":" + p);
    body = b;
    contentType = type;
    return status;
  }
};

class PlcpostTest : public datatest::DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    FakeServer::reply.clear();
    FakeServer::result = 1;
    FakeServer::status = 200;
    PCV_transport().request = FakeServer::request;
    PCV_transport().post = FakeServer::post;
    PCV_transport().acquireBusy = [] { calls().push_back("busy"); };
    PCV_transport().releaseBusy = [] { calls().push_back("free"); };
    PPO_link().linkMode = 1;
    PPO_link().controllerType = 12;
    PPO_link().serverUtf8 = 1;
    DATA_hooks().VM_pageKey = [] { return "main+page"; };
    CO_initStore();
    // Only registered names take a value from a reply; the first test sends a line for an
    // unregistered one to show that it creates no entry.
    for (const char* n : {"A", "B", "C", "S"}) PPO_registerName(n);
  }
};

TEST_F(PlcpostTest, ReadStoresTheLinesAfterTheMarkTrimmedUnlessTheFormatIsString) {
  // Only the address of this array matters: it stands for a symbol, and the hook compares pointers
  // without reading a TcrEntry.
  static char stringSymbol[] = "s";
  DATA_hooks().TCR_field = [](TcrEntry* e, int n) -> const char* {
    return e == reinterpret_cast<TcrEntry*>(stringSymbol) && n == 2 ? "string" : nullptr;
  };
  PPO_find("S")->symbol = reinterpret_cast<TcrEntry*>(stringSymbol);
  // Four whole lines follow the mark (A, S, unknown, B), which meets N = 4 even though one name is
  // not registered. The A before the mark is ignored.
  FakeServer::reply = "header\r\nA=wrong\n#!-- N = 4\nA=  12 \r\nS=  kept \nunknown=1\nB=x\nC=cut off";
  EXPECT_EQ(PPO_refresh(0), 1);
  EXPECT_EQ(FakeServer::path, "plc?main_page");
  EXPECT_EQ(calls(), (std::vector<std::string>{"busy", "request:11", "free"}));
  EXPECT_STREQ(PPO_getValue("A"), "12");
  EXPECT_STREQ(PPO_getValue("S"), "  kept ");
  EXPECT_STREQ(PPO_getValue("B"), "x");
  EXPECT_STREQ(PPO_getValue("C"), "") << "a last line without line end is not used";
  EXPECT_EQ(PPO_find("unknown"), nullptr);
}

// A 200 without the values asked for (no mark: an empty body, the login page; fewer
// whole lines than the mark announces; lines of other names) fails the read with a
// line, named once while it repeats; what came whole is stored.
TEST_F(PlcpostTest, AReplyWithoutItsValuesFails) {
  struct Case {
    const char* reply;
    const char* a;  // A afterwards
  } cases[] = {
      {"A=1\nB=2\n", ""},
      {"", ""},
      {"<html><head><meta charset=\"utf-8\"></head><body>Login</body></html>\n", ""},
      {"#!-- N = 3\nA=1\nB=2", "1"},
      {"#!-- N = 2\nX=1\nY=2\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    // Empties A so that a value left by the previous case cannot pass for one stored by this case.
    PPO_storeValue(PPO_find("A"), nullptr, "");
    // A good read in between sets the failure count back to 0 and makes the next failure worth a
    // log line again; without it the later cases would find no new line.
    FakeServer::reply = "#!-- N = 1\nB=0\n";
    EXPECT_EQ(PPO_refresh(0), 1);
    FakeServer::reply = c.reply;
    size_t logged = logText().size();
    EXPECT_EQ(PPO_refresh(0), 0);
    EXPECT_STREQ(PPO_getValue("A"), c.a);
    EXPECT_EQ(PPO_failureCount(), 1);
    EXPECT_NE(logText().find("PCV: ", logged), std::string::npos) << logText().substr(logged);
    logged = logText().size();
    EXPECT_EQ(PPO_refresh(0), 0);
    EXPECT_EQ(logText().find("PCV: ", logged), std::string::npos) << logText().substr(logged);
  }
  FakeServer::result = 0;
  EXPECT_EQ(PPO_refresh(0), 0);
}

// A reply that keeps leaving a variable out: within the allowed reads its value
// stays, then it shows no value, named once; a value longer than a value holds is
// a failed read of it, not a cut value.
TEST_F(PlcpostTest, AVariableTheRepliesLeaveOutGoesStaleVisibly) {
  FakeServer::reply = "#!-- N = 4\nA=1\nB=2\nC=3\nS=4\n";
  EXPECT_EQ(PPO_refresh(0), 1);
  FakeServer::reply = "#!-- N = 3\nA=1\nC=3\nS=4\n";
  // With 3 reads allowed, this loop makes two that lack B and keep its 2; the third read, after
  // the loop, brings the mark. Each read still succeeds, because its three lines match N = 3.
  for (int i = 1; i < PPO_unansweredReadsAllowed(); ++i) {
    EXPECT_EQ(PPO_refresh(0), 1);
    EXPECT_STREQ(PPO_getValue("B"), "2");
  }
  EXPECT_EQ(logText().find("no value for PPO"), std::string::npos);
  EXPECT_EQ(PPO_refresh(0), 1);
  EXPECT_STREQ(PPO_getValue("B"), "Not available");
  EXPECT_STREQ(PPO_getValue("A"), "1");
  EXPECT_NE(logText().find("PCV: no value for PPO \"B\" in 3 reads"), std::string::npos) << logText();
  FakeServer::reply = "#!-- N = 4\nA=1\nB=5\nC=" + std::string(300, 'x') + "\nS=4\n";
  EXPECT_EQ(PPO_refresh(0), 1);
  EXPECT_STREQ(PPO_getValue("B"), "5");
  EXPECT_STREQ(PPO_getValue("C"), "Not available");
  EXPECT_NE(logText().find("PCV: the value of PPO \"C\" is 300 bytes long"), std::string::npos) << logText();
  // A line holding a NUL byte is no line: its value would end at the NUL.
  FakeServer::reply = std::string("#!-- N = 4\nA=7\0 8\nB=6\nC=3\nS=4\n", 30);
  // The length 30 is given because a string built from the literal alone would end at the NUL
  // after "A=7". A keeps its earlier 1, and the lines after it are still used.
  EXPECT_EQ(PPO_refresh(0), 1);
  EXPECT_STREQ(PPO_getValue("A"), "1");
  EXPECT_STREQ(PPO_getValue("B"), "6");
}

TEST_F(PlcpostTest, WriteBodiesCarryTheirPercentSignsAsText) {
  struct Case {
    const char* address;
    const char* value;
    const char* body;
  } const cases[] = {
      {"X_4109_%s", "abc", "X_4099_%s}=abc"},
      {"Y_4109_%s_tail", "", "Y_4096_%s}="},
      {"Plain%n%s%d", "v", "Plain%n%s%d=v"},
  };
  // The body must never serve as a format string: "%n" and "%s" have to arrive unchanged. In the
  // first two cases 4109 becomes 4099 for the three characters of "abc" and 4096 for an empty
  // value, and "_tail" is dropped.
  for (const Case& c : cases) {
    EXPECT_EQ(PCV_writeValue(c.address, c.value), 1) << c.address;
    EXPECT_EQ(FakeServer::body, c.body);
    EXPECT_EQ(FakeServer::contentType, "text/xml");
  }
  EXPECT_EQ(calls().back(), "post:18:plcpost");
  EXPECT_EQ(PCV_writeValue("", "v"), 0);
}

TEST_F(PlcpostTest, FailedWriteReportsTheStatus) {
  FakeServer::status = 500;
  // One failed post leaves two log lines, one with the HTTP status and one naming the variable.
  EXPECT_EQ(PPO_setValue("A", "1", 256), 0);
  std::string log = logText();
  EXPECT_NE(log.find("PCV_writeValue failed (HTTP response code: '500')"), std::string::npos);
  EXPECT_NE(log.find("CL: Failed to write on PPO !\n \"A\""), std::string::npos);
}

TEST_F(PlcpostTest, WriteAddressComesFromFieldFourOfTheSymbol) {
  static char symbol[] = "x";
  DataHooks& h = DATA_hooks();
  h.TCR_isActive = [] { return true; };
  h.TCR_findByAddress = [](const char* a) -> TcrEntry* {
    return std::string(a) == "MW1" ? reinterpret_cast<TcrEntry*>(symbol) : nullptr;
  };
  h.TCR_field = [](TcrEntry*, int n) -> const char* { return n == 4 ? "  W_MW1 " : nullptr; };
  // Field 4 is trimmed before use; an address without a symbol is its own write address.
  EXPECT_STREQ(PCV_getWriteAddress("MW1"), "W_MW1");
  EXPECT_STREQ(PCV_getWriteAddress("MW2"), "MW2");
  EXPECT_EQ(PCV_writeValue("MW1", "5"), 1);
  EXPECT_EQ(FakeServer::body, "W_MW1=5");
}

}  // namespace
