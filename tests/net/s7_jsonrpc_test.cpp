// The S7 web API client against the simulator, whose JSON-RPC 2.0 side is
// python3-jsonrpc: the session and its logins, bulk reads answered in any order
// with error elements, writes of every kind of value, the token kept to the server
// that issued it, what the log shows; and the reply scanner on its own.
#include "net/s7_jsonrpc.h"

#include <cstring>
#include <string>
#include <vector>

#include "data/co_store.h"
#include "net/corva_fixture.h"
#include "net/s7_sim.h"

namespace nettest {
namespace {

class S7JsonTest : public CorvaEngineTest {
 protected:
  void SetUp() override {
    CorvaEngineTest::SetUp();
    S7_resetJson();
    S7_registerJsonProtocol();
    NET_hooks().s7SessionToken = S7_sessionTokenFor;
    cfg.config_file[0] = '\0';
  }
  void TearDown() override {
    S7_resetJson();
    CorvaEngineTest::TearDown();
  }
  void serve(const S7Sim& sim) {
    ASSERT_EQ(SRVR_setServer(sim.host().c_str()), 1);
    SRVR_setLinkMode(1);
    PPO_link().controllerType = 22;
    PPO_link().serverLetter = 'z';
    PPO_link().serverUtf8 = 1;
  }
  static std::string value(const char* name) {
    PpoEntry* e = PPO_find(name);
    return e != nullptr ? e->value : "<none>";
  }
  // The JSON-RPC methods the simulator was asked for, in order (batches as "[n]").
  static std::vector<std::string> methods(const S7Sim& sim) {
    std::vector<std::string> out;
    for (int i = 0;; ++i) {
      std::string body = sim.body(i);
      if (body.empty()) break;
      if (body[0] == '[') {
        size_t n = 0;
        for (size_t p = 0; (p = body.find("\"method\"", p)) != std::string::npos; ++p) ++n;
        out.push_back("[" + std::to_string(n) + "]");
        continue;
      }
      size_t m = body.find("\"method\":\"");
      out.push_back(m == std::string::npos ? body : body.substr(m + 10, body.find('"', m + 10) - m - 10));
    }
    return out;
  }
};

// The anonymous login comes first; the configured user logs in only when the
// anonymous session lacks read or write rights.
TEST_P(S7JsonTest, SessionLogsInTheConfiguredUserOnlyWhenAnonymousLacksRights) {
  struct {
    const char* anonymous;
    std::vector<std::string> calls;
    uint32_t permissions;
  } cases[] = {
      {"read_value", {"Api.Version", "Api.Login", "Api.GetPermissions", "Api.Login", "Api.GetPermissions"}, 0x1FF},
      {"read_value,write_value", {"Api.Version", "Api.Login", "Api.GetPermissions"}, 0x6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.anonymous);
    S7Sim sim;
    sim.option("anon_perms", c.anonymous);
    serve(sim);
    std::strcpy(cfg.config_file, "lumaview.cfg");
    CO_setValue("LV_Config.S7_user", "admin");
    CO_setValue("LV_Config.S7_pass", "secret");
    ASSERT_EQ(S7_openSession(), 0) << logText();
    EXPECT_EQ(methods(sim), c.calls);
    EXPECT_EQ(s7Permissions, c.permissions);
    ASSERT_NE(s7SessionToken, nullptr);
    // Later calls carry the token.
    EXPECT_NE(sim.requests().back().find(" tok"), std::string::npos) << sim.requests().back();
    S7_resetJson();
  }
}

// A server answering the batch backwards still gives each PPO its own value;
// error elements show their message, or the code without one. Strings come back
// whole whatever the server escapes (the simulator's encoder sends "\uXXXX" for
// every character beyond ASCII).
TEST_P(S7JsonTest, BulkReadMatchesRepliesByIdAndShowsErrors) {
  for (const char* strip : {"0", "1"}) {
    SCOPED_TRACE(std::string("strip_message ") + strip);
    S7Sim sim("A=12.5\nB=true\nC=\"a \\\"quoted\\\" text\\n\"\nD=7\nE=\"M\xc3\xbcller \xf0\x9f\x98\x80 a\\/b\"\n");
    sim.option("anon_perms", "read_value");
    sim.option("reverse", "1");
    sim.option("invalid_params", "B");
    sim.option("strip_message", strip);
    serve(sim);
    ASSERT_EQ(S7_openSession(), 0);
    for (const char* n : {"A", "B", "C", "D", "E"}) PPO_registerName(n);
    ASSERT_EQ(PPO_refresh(1), 1) << logText();
    EXPECT_EQ(value("A"), "12.5");
    EXPECT_EQ(value("B"), std::strcmp(strip, "0") == 0 ? "Invalid params" : "Error: -32602");
    EXPECT_EQ(value("C"), "a \"quoted\" text\n");
    EXPECT_EQ(value("D"), "7");
    EXPECT_EQ(value("E"), "M\xc3\xbcller \xf0\x9f\x98\x80 a/b");
    EXPECT_EQ(sim.body().find("-32700"), std::string::npos);
    PPO_reset();
    S7_resetJson();
    S7_registerJsonProtocol();
  }
}

// Values the server must take as numbers or booleans go bare, everything else as
// a string; no value makes the call unreadable (-32700).
TEST_P(S7JsonTest, WriteQuotesWhatIsNoJsonValue) {
  struct {
    const char* value;
    const char* stored;  // as the simulator records it: the JSON of what it got
  } cases[] = {{"12.5", "12.5"},           {"true", "true"},         {"12a", "\"12a\""},
               {"True", "\"True\""},       {"a\"b", "\"a\\\"b\""},   {"line\nnext", "\"line\\nnext\""},
               {"+5", "\"+5\""},           {".5", "\".5\""},         {"tab\there", "\"tab\\there\""},
               {"back\\slash", "\"back\\\\slash\""}};
  S7Sim sim("X=0\n");
  sim.option("anon_perms", "read_value,write_value");
  serve(sim);
  ASSERT_EQ(S7_openSession(), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(S7_plcProgramWrite("X", c.value), 0) << logText();
    EXPECT_EQ(sim.writes().back(), std::string("X=") + c.stored);
  }
  EXPECT_EQ(logText().find("-32700"), std::string::npos);
}

TEST_P(S7JsonTest, RefusedWriteFailsWithTheServersMessage) {
  S7Sim sim("X=0\n");
  sim.option("anon_perms", "read_value");
  serve(sim);
  ASSERT_EQ(S7_openSession(), 0);
  PPO_registerName("X");
  EXPECT_EQ(PPO_setValue("X", "1", PPO_VALUE_SIZE), 0);
  EXPECT_NE(logText().find("S7: PlcProgram.Write: Server error"), std::string::npos) << logText();
  EXPECT_TRUE(sim.writes().empty());
}

// The token belongs to the server that issued it: a request to another server
// goes without it, and the session there starts with a login of its own.
TEST_P(S7JsonTest, TokenStaysWithItsServer) {
  S7Sim a("X=1\n");
  S7Sim b("X=2\n");
  a.option("anon_perms", "read_value");
  b.option("anon_perms", "read_value");
  serve(a);
  ASSERT_EQ(S7_openSession(), 0);
  ASSERT_NE(s7SessionToken, nullptr);
  std::string tokenA = s7SessionToken;
  serve(b);
  PPO_registerName("X");
  S7_readValuesJson(const_cast<PpoList*>(&PPO_list()));
  for (const std::string& r : b.requests()) EXPECT_EQ(r.find(tokenA), std::string::npos) << r;
  ASSERT_EQ(S7_openSession(), 0);
  for (const std::string& r : b.requests()) EXPECT_EQ(r.find(tokenA), std::string::npos) << r;
  EXPECT_NE(std::string(s7SessionToken), tokenA);
}

// At the highest debug level neither the password nor the token reach the log;
// only the first three bulk exchanges are logged.
TEST_P(S7JsonTest, LogShowsNoSecretsAndOnlyThreeBulkReads) {
  S7Sim sim("X=1\n");
  sim.option("anon_perms", "read_value");
  serve(sim);
  cfg.debug_level = 3;
  std::strcpy(cfg.config_file, "lumaview.cfg");
  CO_setValue("LV_Config.S7_user", "admin");
  CO_setValue("LV_Config.S7_pass", "secret");
  ASSERT_EQ(S7_openSession(), 0);
  PPO_registerName("X");
  for (int i = 0; i < 5; ++i) ASSERT_EQ(PPO_refresh(1), 1);
  std::string log = logText();
  ASSERT_NE(s7SessionToken, nullptr);
  EXPECT_EQ(log.find(s7SessionToken), std::string::npos);
    EXPECT_EQ(log.find("secret"), std::string::npos);
  EXPECT_NE(log.find("S7: Api.Login: {\"token\": \"***\"}"), std::string::npos) << log;
  EXPECT_EQ(log.find("Anonymous\""), std::string::npos) << "no token of the anonymous login";
  size_t requests = 0;
  for (size_t p = 0; (p = log.find("S7: JSON bulk request:", p)) != std::string::npos; ++p) ++requests;
  EXPECT_EQ(requests, 3u);
}

INSTANTIATE_TEST_SUITE_P(Engines, S7JsonTest, ::testing::Values(0, 3), engineName);

// ---- the scanner and the call text, without a server

TEST(S7JsonText, EscapeAndQuoting) {
  char out[64];
  EXPECT_EQ(S7_jsonEscape(out, sizeof out, "a\"b\\c\n\x01"), 15);
  EXPECT_STREQ(out, "a\\\"b\\\\c\\n\\u0001");
  EXPECT_EQ(S7_jsonEscape(out, 4, "abcd"), -1) << "does not fit";
  struct {
    const char* text;
    bool quoted;
  } cases[] = {{"12.5", false}, {"-3", false}, {"1e5", false}, {"true", false}, {"null", false},
               {"12a", true},   {"True", true}, {"+5", true},  {"05", true},   {"", true}};
  for (const auto& c : cases) EXPECT_EQ(S7_jsonNeedsQuotes(c.text), c.quoted) << c.text;
  S7JsonParam v{"value", "x\"", nullptr};
  S7JsonParam n{"var", "12", &v};
  char params[64];
  EXPECT_GT(S7_jsonWriteParams(params, sizeof params, &n), 0);
  EXPECT_STREQ(params, "\"var\":12,\"value\":\"x\\\"\"");
  EXPECT_EQ(S7_jsonWriteParams(params, 10, &n), 0);
}

TEST(S7JsonText, ReplyParsing) {
  struct {
    const char* text;
    int result;
    int64_t id;
    const char* value;
    int32_t code;
    const char* message;
  } cases[] = {
      {R"({"jsonrpc":"2.0","id":3,"result":12.5})", 0, 3, "12.5", 0, ""},
      {R"({"result": "a\u00e9\"b", "id": 4, "jsonrpc": "2.0"})", 0, 4, "a\xc3\xa9\"b", 0, ""},
      {R"({"jsonrpc":"2.0","id":5,"result":{"value":true,"quality":"good"}})", 0, 5, "true", 0, ""},
      {R"({"jsonrpc":"2.0","id":6,"result":[{"name":"a"}]})", 0, 6, R"([{"name":"a"}])", 0, ""},
      {R"({"jsonrpc":"2.0","id":7,"error":{"code":-32602,"message":"Invalid params","data":{"message":"x"}}})", 0, 7,
       "", -32602, "Invalid params"},
      {R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700}})", 0, -1, "", -32700, ""},
      {R"({"jsonrpc":"2.0","id":8})", -1, 8, "", 0, ""},
      {R"({"jsonrpc":"2.0","id":9,"result":"unterminated})", -1, 9, "", 0, ""},
      {R"([1,2])", -1, -1, "", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    S7JsonReply r;
    std::string_view rest;
    EXPECT_EQ(S7_jsonParseReply(&r, c.text, &rest), c.result);
    if (c.result != 0) continue;
    EXPECT_EQ(r.id, c.id);
    EXPECT_EQ(r.result, c.value);
    EXPECT_EQ(r.errorCode, c.code);
    EXPECT_EQ(r.errorMessage, c.message);
  }
  S7NameList names;
  EXPECT_EQ(S7_jsonCollectNames(R"([{"name":"read_value"},{"other":1,"name":"write_value"},{"x":2}])", &names), 2);
  EXPECT_EQ(names, (S7NameList{"read_value", "write_value"}));
  uint32_t bits = 0;
  S7_permissionBits({"read_value", "write_value", "unknown", "flash_leds"}, &bits);
  EXPECT_EQ(bits, 2u | 4u | 256u);
  EXPECT_EQ(S7_jsonCollectNames("{}", &names), -1);
}

}  // namespace
}  // namespace nettest
