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
#include "net/operator_prompts.h"
#include "net/s7_login.h"
#include "net/s7_sim.h"
#include "support/qt_test_app.h"

namespace nettest {
namespace {

const auto* qtEnvironment = ::testing::AddGlobalTestEnvironment(new lvtest::QtEnvironment);

class S7JsonTest : public CorvaEngineTest {
 protected:
  void SetUp() override {
    CorvaEngineTest::SetUp();
    S7_resetJson();
    S7_registerJsonProtocol();
    NET_hooks().s7SessionToken = S7_sessionTokenFor;
    cfg.config_file[0] = '\0';
    // The simulator is a Python program: on a loaded machine a reply may take seconds.
    // Nothing here tests a time-out, so each reply is waited for within a generous bound.
    cfg.rcvTimeoutMs = cfg.conTimeoutMs = cfg.sndTimeoutMs = 10000;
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

// The S7 user of a start URL logs in at its own controller when the anonymous
// session lacks rights (no configuration file names a user); held for another
// controller, it is not sent here.
TEST_P(S7JsonTest, TheStartUrlsUserLogsInAtItsControllerOnly) {
  S7Sim sim;
  sim.option("anon_perms", "read_value");
  serve(sim);
  for (const bool here : {true, false}) {
    SCOPED_TRACE(here);
    const std::string url = here ? "http://" + sim.host() + "/awp/Start.html" : "http://127.0.0.2:1/awp/Start.html";
    S7_holdStartUser(url.c_str(), "admin", "secret");
    ASSERT_EQ(S7_openSession(), 0) << logText();
    EXPECT_EQ(s7Permissions, here ? 0x1FFu : 0x2u);
    S7_resetJson();
  }
  S7_resetLogin();
}

// A server answering the batch backwards still gives each PPO its own value; a
// variable answered with an error has no value (its message, or the code without
// one, goes to the log once, not onto the screen as a value). Strings come back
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
    EXPECT_EQ(value("B"), "Not available");
    EXPECT_TRUE(PPO_nameHasFailedMark("B"));
    EXPECT_NE(logText().find(std::strcmp(strip, "0") == 0 ? "S7: PlcProgram.Read of \"B\" failed: Invalid params (-32602)"
                                                          : "S7: PlcProgram.Read of \"B\" failed: no message (-32602)"),
              std::string::npos)
        << logText();
    const size_t logged = logText().size();
    ASSERT_EQ(PPO_refresh(1), 1);
    EXPECT_EQ(logText().find("PlcProgram.Read of", logged), std::string::npos) << "once per outage";
    EXPECT_EQ(value("C"), "a \"quoted\" text\n");
    EXPECT_EQ(value("D"), "7");
    EXPECT_EQ(value("E"), "M\xc3\xbcller \xf0\x9f\x98\x80 a/b");
    EXPECT_EQ(sim.body().find("-32700"), std::string::npos);
    PPO_reset();
    S7_resetJson();
    S7_registerJsonProtocol();
  }
}

// A read is good only when the reply carries a value or an error for every
// variable asked for. A login page, a plain object, no array, [], a cut array,
// elements of other ids or without a result fail the read: no value changes (none
// of a partial reply either), the values become unavailable as after any failed
// read, and the reason is logged once, not every cycle. A string holding a NUL
// cannot be stored whole, so it fails the read rather than showing a cut value.
TEST_P(S7JsonTest, BulkReplyWithoutItsValuesFailsTheRead) {
  struct {
    const char* mode;  // bulk_reply; "nul": B holds "a\u0000b"
    const char* reason;
  } cases[] = {
      {"html", "the reply is no JSON array"},
      {"object", "the reply is no JSON array"},
      {"null", "the reply is no JSON array"},
      {"empty", "2 of 2 variable(s) without a reply"},
      {"cut", "the array breaks off or is malformed after 1 element(s)"},
      {"otherid", "2 of 2 variable(s) without a reply"},
      {"noresult", "the array breaks off or is malformed after 0 element(s)"},
      {"nullresult", "2 of 2 variable(s) without a reply"},
      {"nul", "the array breaks off or is malformed after 1 element(s)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    S7Sim sim("A=1\nB=2\n");
    serve(sim);
    ASSERT_EQ(S7_openSession(), 0);
    PPO_registerName("A");
    PPO_registerName("B");
    ASSERT_EQ(PPO_refresh(1), 1) << logText();
    sim.set("A", "11");
    if (std::strcmp(c.mode, "nul") == 0)
      sim.set("B", "\"a\\u0000b\"");
    else
      sim.option("bulk_reply", c.mode);
    size_t before = logText().size();
    EXPECT_EQ(PPO_refresh(1), 0);
    EXPECT_EQ(value("A"), "1") << "a failed read stores nothing";
    EXPECT_EQ(value("B"), "2");
    EXPECT_EQ(PPO_refresh(1), 0);
    EXPECT_EQ(PPO_refresh(1), 0);
    EXPECT_EQ(PPO_refresh(1), 0);
    EXPECT_EQ(value("A"), "Not available");
    std::string log = logText().substr(before);
    EXPECT_EQ(lineAfter(log, "S7: JSON bulk read failed, ").rfind(c.reason, 0), 0u) << log;
    size_t lines = 0;
    for (size_t p = 0; (p = log.find("S7: JSON bulk read failed", p)) != std::string::npos; ++p) ++lines;
    EXPECT_EQ(lines, 1u) << log;
    // Once the controller answers again, so does the page.
    sim.option("bulk_reply", "");
    sim.set("B", "12");
    EXPECT_EQ(PPO_refresh(1), 1) << logText();
    EXPECT_EQ(value("A"), "11");
    EXPECT_EQ(value("B"), "12");
    PPO_reset();
    S7_resetJson();
    S7_registerJsonProtocol();
  }
}

// A session the controller ends mid-run (the token is answered 401) is renewed:
// the refused read logs in again once and reads with the new token in the same
// cycle, and the operator is never asked for an HTTP login. While the controller
// refuses the new login too, the reads fail without a request (the values become
// unavailable as after any failed read) and the login is tried again only after
// its spacing, not every cycle; a write meanwhile says it was not written. A token
// kept from an ended session is replaced at the next page load.
TEST_P(S7JsonTest, AnEndedSessionLogsInAgainWithoutAPrompt) {
  lvtest::qtApp();
  OperatorPrompts prompts;
  prompts.answer(nullptr, nullptr);
  lvtest::ManualClock clock;
  S7Sim sim("A=1\n");
  sim.option("anon_perms", "read_value,write_value");
  serve(sim);
  ASSERT_EQ(S7_openSession(), 0);
  PPO_registerName("A");
  ASSERT_EQ(PPO_refresh(1), 1) << logText();
  ASSERT_NE(s7SessionToken, nullptr);
  const std::string first = s7SessionToken;
  auto callsSince = [&](size_t from) {
    std::vector<std::string> all = methods(sim);
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end());
  };

  sim.set("A", "5");
  sim.control("expire");
  size_t from = methods(sim).size();
  EXPECT_EQ(PPO_refresh(1), 1) << logText();
  EXPECT_EQ(value("A"), "5");
  EXPECT_EQ(callsSince(from), (std::vector<std::string>{"[1]", "Api.Login", "Api.GetPermissions", "[1]"}));
  ASSERT_NE(s7SessionToken, nullptr);
  EXPECT_NE(std::string(s7SessionToken), first);
  EXPECT_NE(logText().find("S7: the controller refused the session (HTTP 401): logging in again"), std::string::npos);

  // The controller refuses the new login as well.
  sim.option("api_login", "refuse");
  sim.set("A", "6");
  sim.control("expire");
  from = methods(sim).size();
  for (int i = 0; i < 6; ++i) EXPECT_EQ(PPO_refresh(1), 0);
  EXPECT_EQ(value("A"), "Not available");
  EXPECT_EQ(callsSince(from), (std::vector<std::string>{"[1]", "Api.Login"})) << "one login, then no request";
  EXPECT_EQ(S7_plcProgramWrite("A", "7"), 401);
  EXPECT_TRUE(sim.writes().empty());
  clock.advanceSeconds(11);
  sim.option("api_login", "");
  EXPECT_EQ(PPO_refresh(1), 1) << logText();
  EXPECT_EQ(value("A"), "6");
  EXPECT_EQ(S7_plcProgramWrite("A", "8"), 0) << logText();
  EXPECT_EQ(sim.writes(), std::vector<std::string>{"A=8"});
  EXPECT_TRUE(prompts.asked.empty()) << prompts.asked.front();

  // A controller that takes the new login and refuses its token as well is not
  // asked for a login every cycle: after the one renewal the reads fail without a
  // request until the spacing has passed.
  sim.option("refuse_tokens", "1");
  from = methods(sim).size();
  for (int i = 0; i < 6; ++i) EXPECT_EQ(PPO_refresh(1), 0);
  EXPECT_EQ(value("A"), "Not available");
  EXPECT_EQ(callsSince(from), (std::vector<std::string>{"[1]", "Api.Login", "Api.GetPermissions", "[1]"}))
      << "one renewal, then no request";
  clock.advanceSeconds(11);
  sim.option("refuse_tokens", "0");
  EXPECT_NE(logText().find("S7: the controller refused the new session as well"), std::string::npos) << logText();
  EXPECT_EQ(PPO_refresh(1), 1) << logText();
  EXPECT_EQ(value("A"), "8");
  EXPECT_TRUE(prompts.asked.empty());

  // The next page load finds the kept token ended and logs in anew.
  sim.control("expire");
  const std::string kept = s7SessionToken;
  ASSERT_EQ(S7_openSession(), 0);
  ASSERT_NE(s7SessionToken, nullptr);
  EXPECT_NE(std::string(s7SessionToken), kept);
  EXPECT_EQ(PPO_refresh(1), 1) << logText();
  EXPECT_TRUE(prompts.asked.empty());
}

// A session that could not open fails the page load with the failure, so that the page
// is loaded again: the first call answered busy, a login that got no answer (the
// anonymous one or the user's). A login the controller answered with a refusal
// leaves a session to read in.
TEST_P(S7JsonTest, ASessionWithoutAnAnswerFailsWithItsStatus) {
  struct Case {
    const char* name;
    const char* fail;     // a path answered so once
    const char* apiLogin; // option api_login
    int result;
  } cases[] = {{"first call busy", "/api/jsonrpc=503,1", "", 503},
               {"first call too many", "/api/jsonrpc=429,1", "", 429},
               {"first call broken", "/api/jsonrpc=500,1", "", 500},
               {"login busy", "", "busy", 503},
               {"login refused", "", "refuse", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    S7Sim sim("A=1\n");
    sim.option("anon_perms", "read_value,write_value");
    sim.option("api_login", c.apiLogin);
    if (c.fail[0] != '\0') sim.control(std::string("fail?") + c.fail);
    serve(sim);
    EXPECT_EQ(S7_openSession(), c.result) << logText();
    sim.option("api_login", "");
    EXPECT_EQ(S7_openSession(), 0) << logText();
    EXPECT_NE(s7SessionToken, nullptr);
    S7_resetJson();
  }
}

// A read answered as many web servers answer an ended session (a 403, a redirect to
// the login form) ends the session like a 401: a new login, and the read again.
TEST_P(S7JsonTest, AForbiddenOrRedirectedReadLogsInAgain) {
  for (const char* status : {"403", "302"}) {
    SCOPED_TRACE(status);
    S7Sim sim("A=1\n");
    sim.option("anon_perms", "read_value,write_value");
    serve(sim);
    ASSERT_EQ(S7_openSession(), 0);
    PPO_registerName("A");
    ASSERT_EQ(PPO_refresh(1), 1) << logText();
    const size_t from = methods(sim).size();
    sim.set("A", "5");
    sim.control(std::string("fail?/api/jsonrpc=") + status + ",1");
    EXPECT_EQ(PPO_refresh(1), 1) << logText();
    EXPECT_EQ(value("A"), "5");
    const std::vector<std::string> all = methods(sim);
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(from), all.end()),
              (std::vector<std::string>{"[1]", "Api.Login", "Api.GetPermissions", "[1]"}));
    S7_resetJson();
  }
}

// Replies in the forms JSON allows beside the compact one read alike: blanks and line
// ends around every token, and a UTF-8 byte order mark before the text, which a
// reader may pass over.
TEST_P(S7JsonTest, RepliesInTheirUnusualValidFormsRead) {
  for (const char* form : {"pretty", "bom"}) {
    SCOPED_TRACE(form);
    S7Sim sim("A=12.5\nB=\"x y\"\n");
    sim.option("anon_perms", "read_value,write_value");
    sim.option("json_form", form);
    serve(sim);
    ASSERT_EQ(S7_openSession(), 0) << logText();
    EXPECT_NE(s7SessionToken, nullptr);
    EXPECT_EQ(s7Permissions, s7_permission::ReadValue | s7_permission::WriteValue);
    PPO_registerName("A");
    PPO_registerName("B");
    ASSERT_EQ(PPO_refresh(1), 1) << logText();
    EXPECT_EQ(value("A"), "12.5");
    EXPECT_EQ(value("B"), "x y");
    EXPECT_EQ(S7_plcProgramWrite("A", "7"), 0) << logText();
    EXPECT_EQ(sim.writes(), std::vector<std::string>{"A=7"});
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
  // The longest value, each byte escaped to six, goes whole with a long name: the
  // call is never sent without its parameters.
  std::string escapedValue = "\"";
  for (int i = 0; i < 255; ++i) escapedValue += "\\u0001";
  escapedValue += "\"";
  const std::string longName = std::string(600, 'N');
  EXPECT_EQ(S7_plcProgramWrite(longName.c_str(), std::string(255, '\x01').c_str()), 0) << logText();
  EXPECT_EQ(sim.writes().back(), longName + "=" + escapedValue);
  EXPECT_EQ(logText().find("-32700"), std::string::npos);
}

// A write is done only when its own reply says true: an error object, false,
// null, or a true for another call are refusals, each logged.
TEST_P(S7JsonTest, RefusedWriteFails) {
  struct {
    const char* permissions;
    const char* reply;  // write_reply
    const char* logged;
  } cases[] = {
      {"read_value", "", "S7: PlcProgram.Write: Server error"},
      {"read_value,write_value", "false", "S7: PlcProgram.Write: the value was not taken"},
      {"read_value,write_value", "null", "S7: PlcProgram.Write: the value was not taken"},
      {"read_value,write_value", "otherid", "S7: PlcProgram.Write: the reply is for call"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.permissions) + " " + c.reply);
    S7Sim sim("X=0\n");
    sim.option("anon_perms", c.permissions);
    sim.option("write_reply", c.reply);
    serve(sim);
    ASSERT_EQ(S7_openSession(), 0);
    PPO_registerName("X");
    const char* failed = "CL: Failed to write on PPO !";
    const size_t reasons = timesLogged(c.logged), failures = timesLogged(failed);
    size_t before = logText().size();
    EXPECT_EQ(PPO_setValue("X", "1", PPO_VALUE_SIZE), 0);
    EXPECT_EQ(timesLogged(c.logged), reasons + 1) << logText().substr(before);
    EXPECT_EQ(timesLogged(failed), failures + 1);
    EXPECT_TRUE(sim.writes().empty());
    S7_resetJson();
  }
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
  // Three lines, the same exchange logged again counted among them.
  EXPECT_EQ(timesLogged("S7: JSON bulk request:"), 3u);
  std::string log = logText();
  ASSERT_NE(s7SessionToken, nullptr);
  EXPECT_EQ(log.find(s7SessionToken), std::string::npos);
    EXPECT_EQ(log.find("secret"), std::string::npos);
  EXPECT_NE(log.find("S7: Api.Login: {\"token\": \"***\"}"), std::string::npos) << log;
  EXPECT_EQ(log.find("Anonymous\""), std::string::npos) << "no token of the anonymous login";
}

// The login line masks every member that holds a credential, however its name
// is spelled in JSON and wherever it stands; a result that cannot be walked is
// not shown at all. A token holding a NUL is no token (it would be sent cut).
TEST_P(S7JsonTest, TheLoginLineShowsNoCredential) {
  struct {
    const char* result;  // the login result, %T the token
    const char* shown;   // in the log line
    bool tokenTaken;
  } cases[] = {
      {R"({"token": "%T", "web_application_cookie": "COOKIE-%T"})",
       R"(S7: Api.Login: {"token": "***", "web_application_cookie": "***"})", true},
      {R"({"web_application_cookie": "COOKIE-%T", "tok\u0065n": "%T"})",
       R"(S7: Api.Login: {"web_application_cookie": "***", "tok\x5Cu0065n": "***"})", true},
      {R"({"token": "%T", "user": {"name": "x", "Session_Id": "COOKIE-%T"}, "list": [{"secret": "COOKIE"}]})",
       R"(S7: Api.Login: {"token": "***", "user": {"name": "x", "Session_Id": "***"}, "list": [{"secret": "***"}]})",
       true},
      {R"({"x" 1, "token": "%T"})", "S7: Api.Login: ***", false},
      {R"({"token": "ab\u0000%T"})", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    S7Sim sim("X=1\n");
    sim.option("login_result", c.result);
    serve(sim);
    size_t before = logText().size();
    S7_openSession();
    std::string log = logText().substr(before);
    EXPECT_EQ(log.find("COOKIE"), std::string::npos) << log;
    EXPECT_EQ(log.find("Anonymous"), std::string::npos) << log;  // the sim's tokens end in the user
    if (c.shown[0] != '\0') {
      EXPECT_NE(log.find(c.shown), std::string::npos) << log;
    }
    EXPECT_EQ(s7SessionToken != nullptr, c.tokenTaken);
    S7_resetJson();
  }
}

// A bulk reply is the controller's text: the log shows a short excerpt of it.
TEST_P(S7JsonTest, ALongBulkReplyIsLoggedAsAnExcerpt) {
  S7Sim sim("X=\"" + std::string(5000, 'y') + "\"\n");
  sim.option("anon_perms", "read_value");
  serve(sim);
  cfg.debug_level = 3;
  ASSERT_EQ(S7_openSession(), 0);
  PPO_registerName("X");
  ASSERT_EQ(PPO_refresh(1), 1) << logText();
  EXPECT_TRUE(isExcerpt(lineAfter(logText(), "S7: JSON bulk response:\n")));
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
      {R"({"jsonrpc":"2.0","id":10,"result":"a\u0000b"})", -1, 10, "", 0, ""},  // would be read as "a"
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
