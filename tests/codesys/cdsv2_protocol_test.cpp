// The V2 variable protocol's request texts and how value replies land in the
// process variables: plain and client-id heads, address and value escapes, the
// alarm-object rotation after a too-large request, reply escapes and write echoes.
#include "codesys/cdsv2_protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cdsconv_test_support.h"
#include "data/tcr_table.h"

namespace {

class CdsV2Protocol : public ::testing::Test {
 protected:
  void SetUp() override { PPO_clearList(); }
  void TearDown() override {
    if (CdsSession* s = CDSCONV_session(); s != nullptr) s->alarmClasses.count = 0;
    PPO_clearList();
  }

  // Registers variables by controller address, with a symbol name where given.
  void add(const char* address, const char* symbol = nullptr) {
    TcrEntry* entry = symbol != nullptr ? TCR_newEntry(symbol, address, "") : nullptr;
    ASSERT_EQ(PPO_register(address, entry), 1);
  }
  static std::string value(const char* name) {
    PpoEntry* e = PPO_find(name);
    return e != nullptr && e->value != nullptr ? e->value : "<none>";
  }
  static CdsSession* session(uint32_t flags) {
    CDSCONV_createSession();
    CdsSession* s = CDSCONV_session();
    s->flags = flags;
    return s;
  }
  static std::string readRequest() {
    std::string body;
    CODESYS_writeReadList(body, PPO_list().head, PPO_list().count);
    return body;
  }

  cdstest::CdsEnv env;
};

TEST_F(CdsV2Protocol, RequestPieces) {
  const struct {
    const char* address;
    const char* sent;
  } addresses[] = {{"4,12,2,5", "3|4|12|2|5|"}, {"7", "3|0|0|0|0|"},        {"1,2,3", "3|0|0|0|0|"},
                   {"1,2,3,4,5", "3|0|0|0|0|"}, {"", "3|0|0|0|0|"},          {"0,65535,81,16", "3|0|65535|81|16|"}};
  for (const auto& c : addresses) {
    SCOPED_TRACE(c.address);
    std::string body;
    CODESYS_writeVariableAddress(body, 3, c.address);
    EXPECT_EQ(body, c.sent);
  }
  const struct {
    const char* value;
    const char* sent;
  } values[] = {{"a|b", "a||b|"}, {"", "|"}, {"||", "|||||"}, {"42", "42|"}};
  for (const auto& c : values) {
    std::string body;
    CODESYS_writeEscapedValue(body, c.value);
    EXPECT_EQ(body, c.sent) << c.value;
  }
}

TEST_F(CdsV2Protocol, PlainAndClientIdHeads) {
  add("4,12,2,5");
  add("4,14,2,5");
  EXPECT_EQ(readRequest(), "|0|2|0|4|12|2|5|1|4|14|2|5|");  // no session
  std::string write;
  CODESYS_writeWriteHeader(write, 1);
  EXPECT_EQ(write, "|1|1|");

  CdsSession* s = session(CDS_FLAG_WRITE_ACCESS_LOCK);
  s->clientId = 7;
  VM_state().period = 250;
  EXPECT_EQ(readRequest(), "|b|7|0|250||2|0|4|12|2|5|1|4|14|2|5|");
  write.clear();
  CODESYS_writeWriteHeader(write, 1);
  EXPECT_EQ(write, "|c|7||1|");

  // The reply carries the next client id before the values.
  EXPECT_EQ(CODESYS_applyReply(nullptr, nullptr, "|42|5|6|", PPO_list().head, 2, 0, 0), 2);
  EXPECT_EQ(value("4,12,2,5"), "5");
  EXPECT_EQ(value("4,14,2,5"), "6");
  EXPECT_EQ(s->clientId, 42);
}

TEST_F(CdsV2Protocol, ValueReplies) {
  add("4,0,2,5");
  add("4,2,2,5");
  add("4,4,2,5");
  const PpoNode* head = PPO_list().head;
  EXPECT_EQ(CODESYS_applyReply(nullptr, nullptr, "|1|x\xA7\xA7RS\xA7\xA7y|3|", head, 3, 0, 0), 3);
  EXPECT_EQ(value("4,0,2,5"), "1");
  EXPECT_EQ(value("4,2,2,5"), "x|y");
  EXPECT_EQ(value("4,4,2,5"), "3");

  // A reply that is no value reply, or has more or fewer values than were asked for
  // (a raw '|' inside a value), fills no variable, fails and is logged: taken by
  // position, its values would land in other variables.
  const struct {
    const char* reply;
    const char* reason;
  } refused[] = {
      {"<html>500</html>", "not a value reply"},   {"", "not a value reply"},
      {" |9|8|7|", "not a value reply"},           {"\r\n|9|8|7|", "not a value reply"},
      {"|9|", "1 values for 3 variables"},         {"|123|456|789|0|", "4 values for 3 variables"},
      {"|123|a|b|789|", "4 values for 3 variables"}, {"|9|8|7|6|5|", "5 values for 3 variables"},
      {"|9|8|78", "cut before its last '|'"},        {"|9|8|x\xA7\xA7R", "cut before its last '|'"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.reply);
    CODESYS_resetReplyLog();
    EXPECT_EQ(CODESYS_applyReply(nullptr, nullptr, c.reply, head, 3, 0, 0), -1);
    EXPECT_EQ(value("4,0,2,5"), "1");
    EXPECT_EQ(value("4,2,2,5"), "x|y");
    EXPECT_EQ(value("4,4,2,5"), "3");
    EXPECT_NE(env.log().find(std::string("CDS: Failed to read values: ") + c.reason), std::string::npos) << env.log();
  }
  // An empty value is a value.
  EXPECT_EQ(CODESYS_applyReply(nullptr, nullptr, "|9||7|", head, 3, 0, 0), 3);
  EXPECT_EQ(value("4,2,2,5"), "");
  // A line end behind the last value ends the reply: it is no value, and text behind
  // it is one more.
  for (const char* ended : {"|4|5|6|\r\n", "|4|5|6|\n", "|4|5|6|\r\n\r\n"}) {
    SCOPED_TRACE(ended);
    EXPECT_EQ(CODESYS_applyReply(nullptr, nullptr, ended, head, 3, 0, 0), 3) << env.log();
    EXPECT_EQ(value("4,0,2,5"), "4");
    EXPECT_EQ(value("4,4,2,5"), "6");
    CODESYS_applyReply(nullptr, nullptr, "|1|x\xA7\xA7RS\xA7\xA7y|3|", head, 3, 0, 0);
  }
  for (const auto& c : {std::pair{"|9|8|78\r\n", "cut before its last '|'"},
                        std::pair{"|9|8|7|\r\nx", "4 values for 3 variables"}}) {
    SCOPED_TRACE(c.first);
    CODESYS_resetReplyLog();
    EXPECT_EQ(CODESYS_applyReply(nullptr, nullptr, c.first, head, 3, 0, 0), -1);
    EXPECT_EQ(value("4,0,2,5"), "1");
    EXPECT_NE(env.log().find(std::string("CDS: Failed to read values: ") + c.second), std::string::npos) << env.log();
  }
  CODESYS_applyReply(nullptr, nullptr, "|9||7|", head, 3, 0, 0);

  // A field is cut at its longest, never past the buffer; a value longer than a
  // value holds is a failed read of its variable, not a cut value.
  PPO_link().linkMode = 1;
  const std::string reply = "|" + std::string(1000, 'w') + "|";
  CODESYS_applyReply(nullptr, nullptr, reply.c_str(), head, 1, 0, 0);
  EXPECT_EQ(std::string(CODESYS_replyField()).size(), static_cast<size_t>(CDS_FIELD_MAX));
  EXPECT_EQ(value("4,0,2,5"), "Not available");
  EXPECT_TRUE(PPO_nameHasFailedMark("4,0,2,5"));
  EXPECT_NE(env.log().find("CDS: the value of PPO \"4,0,2,5\" is 306 bytes long"), std::string::npos) << env.log();
  const std::string longest = "|" + std::string(255, 'w') + "|";
  CODESYS_applyReply(nullptr, nullptr, longest.c_str(), head, 1, 0, 0);
  EXPECT_EQ(value("4,0,2,5"), std::string(255, 'w'));
  EXPECT_FALSE(PPO_nameHasFailedMark("4,0,2,5"));
  PPO_link().linkMode = 0;
}

TEST_F(CdsV2Protocol, TooManyStartsAlarmRotation) {
  add("1,0,1,1", "plain");
  add("1,1,1,1", "alarmobject_a.btstate");
  add("1,2,4,1", "alarmobject_a.dwdate");
  add("1,6,4,1", "alarmobject_a.dwtime");
  CdsSession* s = session(0);
  s->alarmClasses.count = 1;
  EXPECT_EQ(readRequest(), "|0|4|0|1|0|1|1|1|1|1|1|1|2|1|2|4|1|3|1|6|4|1|");

  CODESYS_applyReply(nullptr, nullptr, "|???|???|???|", PPO_list().head, 4, 0, 0);
  EXPECT_EQ(s->requestCounter, 1);
  EXPECT_NE(env.log().find("CDS: Too many variables: 4\n"), std::string::npos);

  const std::vector<std::string> rotation = {
      "|0|1|0|1|0|1|1|",                  // no alarm-object part
      "|0|2|0|1|0|1|1|1|1|1|1|1|",        // .btstate
      "|0|2|0|1|0|1|1|1|1|2|4|1|",        // .dwdate
      "|0|2|0|1|0|1|1|1|1|6|4|1|",        // .dwtime
      "|0|1|0|1|0|1|1|",                  // and round again
  };
  for (size_t i = 0; i < rotation.size(); ++i) EXPECT_EQ(readRequest(), rotation[i]) << i;
  EXPECT_NE(env.log().find("CDS: Read 2 variables\n"), std::string::npos);

  // The reply to a .dwdate request fills only the entries that were asked for.
  s->requestCounter = 3;
  readRequest();
  EXPECT_EQ(CODESYS_applyReply(nullptr, nullptr, "|10|20|", PPO_list().head, 4, 0, 0), 2);
  EXPECT_EQ(value("1,0,1,1"), "10");
  EXPECT_EQ(value("1,2,4,1"), "20");
  EXPECT_NE(value("1,1,1,1"), "20");

  s->requestCounter = 65535;
  readRequest();
  EXPECT_EQ(s->requestCounter, 1);
}

TEST_F(CdsV2Protocol, WriteEchoStoresValues) {
  add("4,12,2,5");
  add("4,14,2,5");
  VM_state().changed = 0;
  EXPECT_EQ(CODESYS_parseValueReply("0|4|12|2|5|17|1|4|14|2|5|abc|", 2), 2);
  EXPECT_EQ(value("4,12,2,5"), "17");
  EXPECT_EQ(value("4,14,2,5"), "abc");
  EXPECT_EQ(VM_state().changed, 3);
  // An index out of order or past the count stops the walk.
  EXPECT_EQ(CODESYS_parseValueReply("1|4|12|2|5|99|", 2), 0);
  EXPECT_EQ(CODESYS_parseValueReply("0|4|12|2|5|5|1|4|14|2|5|6|", 1), 1);
  EXPECT_EQ(value("4,12,2,5"), "5");
  EXPECT_EQ(value("4,14,2,5"), "abc");
  EXPECT_EQ(CODESYS_parseValueReply("0|4|12|", 1), 0);
}

}  // namespace
