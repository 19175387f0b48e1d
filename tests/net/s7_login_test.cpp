// The S7 form login against the simulator: the login goes over TLS on both
// engines, both cookie forms are taken, the password does not stay in the page's
// variables, a refused login and a cancel end in their states, and the logout
// posts the session cookie.
#include "net/s7_login.h"

#include <sys/stat.h>

#include <cstring>
#include <map>
#include <string>

#include "core/os_files.h"
#include "data/co_store.h"
#include "data/tcr_table.h"
#include "net/s7_blocks.h"
#include "net/corva_fixture.h"
#include "net/s7_sim.h"
#include "platform/os_tls_trust.h"

namespace nettest {
namespace {

int reloads = 0;
int authPages = 0;
bool dialogOpen = false;
// The page load's rests move this clock; their sum.
lvtest::ManualClock* restClock = nullptr;
int64_t restedMs = 0;

class S7LoginTest : public CorvaEngineTest {
 protected:
  void SetUp() override {
    CorvaEngineTest::SetUp();
    freshLogin();
    commandOutput("openssl req -x509 -days 2 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                  "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
                  certs.file("key.pem") + " -out " + certs.file("cert.pem") + " 2>/dev/null");
    sim = std::make_unique<S7Sim>("", certs.file("cert.pem"), certs.file("key.pem"));
    ::mkdir((dir.path() + "/Corvane").c_str(), 0700);
    ::mkdir(OS_getConfigFolder().c_str(), 0700);
    lvtest::writeFile(TLS_trustFilePath(), sim->host() + " ca " + certs.file("cert.pem") + "\n");
    ASSERT_EQ(SRVR_setServer(sim->host().c_str()), 1);
    SRVR_setLinkMode(1);
    PPO_link().controllerType = 7;
    CO_setValue("@CURRENT_URL", ("http://" + sim->host() + "/awp/Start/index.htm").c_str());
  }
  // The login as at program start, with the page loader's stand-ins.
  static void freshLogin() {
    S7_resetLogin();
    SRVR_resetAuth();
    reloads = authPages = 0;
    dialogOpen = false;
    restedMs = 0;
    S7Hooks& h = S7_hooks();
    h.rest = [](int64_t ms) {
      // A rest without a clock to move would never end.
      if (restClock == nullptr || restedMs > 24 * 3600 * 1000) return false;
      restedMs += ms;
      restClock->advanceMs(ms);
      return true;
    };
    h.reloadCurrentUrl = [] { ++reloads; };
    h.openAuthPage = [] {
      ++authPages;
      dialogOpen = true;
    };
    h.closeLoginDialog = [] {
      bool was = dialogOpen;
      dialogOpen = false;
      return was;
    };
  }
  void TearDown() override {
    restClock = nullptr;
    S7_resetLogin();
    sim.reset();
    CorvaEngineTest::TearDown();
  }
  static std::string co(const char* name) {
    const char* v = CO_getValue(name);
    return v != nullptr ? v : "<none>";
  }
  lvtest::TempDir certs;
  std::unique_ptr<S7Sim> sim;
};

TEST_P(S7LoginTest, ConfiguredUserLogsInOverTlsWithEitherCookieForm) {
  struct {
    const char* form;
    const char* session;
    const char* secure;
    const char* token;
  } cases[] = {{"ad", "AD1", "", ""}, {"secure", "", "WS2", "TK2"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    sim->option("cookie_form", c.form);
    CO_setValue("LV_Config.S7_user", "admin");
    CO_setValue("LV_Config.S7_pass", "secret");
    cfg.s7LoginAttempts = 0;
    s7LoginState = 0;
    SRVR_resetAuth();  // the cookies of the other form
    S7_formLogin();
    EXPECT_EQ(s7LoginState, 1) << logText();
    EXPECT_STREQ(s7SessionCookie, c.session);
    EXPECT_STREQ(s7WebSecure, c.secure);
    EXPECT_STREQ(s7Token, c.token);
    EXPECT_EQ(sim->requests().back(), "POST /FormLogin tls ");
    EXPECT_EQ(sim->body(), "Redirection=&Login=admin&Password=secret");
    EXPECT_EQ(co("LV_AUTH.pass"), "") << "the password is gone once used";
    EXPECT_EQ(authPages, 0);
    EXPECT_EQ(reloads, 1);
    reloads = 0;
    EXPECT_NE(logText().find("S7 Authentication succeed"), std::string::npos);
    EXPECT_EQ(logText().find("secret"), std::string::npos);
  }
}

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

int formLogins(const S7Sim& sim) {
  int n = 0;
  for (const std::string& r : sim.requests()) n += r.rfind("POST /FormLogin tls", 0) == 0;
  return n;
}

// The configured user's password is wrong: the refusal (403, the login form again, a
// redirect to it) marks the first attempt and reloads the page. A web server that
// starts may refuse so for a moment: the reloaded page's login tries once more after
// the spacing of a failed login; refused again, it is said once naming the user, and
// the next load opens the dialog for an operator rather than posting the password a
// third time. A password set anew in the settings is tried at once.
TEST_P(S7LoginTest, ARefusedPasswordIsSaidOnceAndTriedAgainAfterItsSpacing) {
  for (const char* refusal : {"403", "200", "302"}) {
    SCOPED_TRACE(refusal);
    lvtest::ManualClock clock;
    restClock = &clock;
    freshLogin();
    sim->option("login_refusal", refusal);
    // A user of its own each time: the log tells an error line once in ten seconds.
    const std::string user = std::string("op") + refusal;
    sim->option("user", user);
    CO_setValue("LV_Config.S7_user", user.c_str());
    CO_setValue("LV_Config.S7_pass", "Typo123");
    const size_t before = logText().size();
    S7_formLogin();
    EXPECT_EQ(s7LoginState, 2);
    EXPECT_EQ(reloads, 1);
    const int first = formLogins(*sim);
    S7_formLogin();
    EXPECT_EQ(formLogins(*sim), first + 1);
    EXPECT_GE(restedMs, S7_RELOGIN_SPACING_MS - 1000) << "the second login waited a failed login's spacing";
    EXPECT_LE(restedMs, S7_RELOGIN_SPACING_MS);
    EXPECT_EQ(count(logText().substr(before), "user or password refused"), 1) << logText().substr(before);
    EXPECT_EQ(authPages, 0) << "no dialog while the controller may yet take the login";
    restedMs = 0;
    S7_formLogin();
    EXPECT_EQ(formLogins(*sim), first + 1) << "not posted a third time";
    EXPECT_EQ(restedMs, 0);
    EXPECT_EQ(authPages, 1);
    const std::string log = logText().substr(before);
    EXPECT_EQ(count(log, "user or password refused"), 1) << log;
    EXPECT_NE(log.find("login of user \"" + user + "\""), std::string::npos) << log;
    EXPECT_EQ(log.find("Typo123"), std::string::npos) << log;
    // Put right in the settings: tried at once.
    restedMs = 0;
    CO_setValue("LV_Config.S7_pass", "secret");
    S7_formLogin();
    EXPECT_EQ(s7LoginState, 1) << logText().substr(before);
    EXPECT_EQ(restedMs, 0);
    restClock = nullptr;
  }
}

// The login form is busy or broken (a web server starting): the login is tried again
// by itself once its spacing has passed, never by the dialog.
TEST_P(S7LoginTest, ABusyOrBrokenLoginFormIsTriedAgainWithoutTheDialog) {
  for (const char* status : {"500", "503", "429", "408", "404"}) {
    SCOPED_TRACE(status);
    lvtest::ManualClock clock;
    restClock = &clock;
    freshLogin();
    sim->control(std::string("fail?/FormLogin=") + status + ",1");
    CO_setValue("LV_Config.S7_user", "admin");
    CO_setValue("LV_Config.S7_pass", "secret");
    const size_t before = logText().size();
    const int logins = formLogins(*sim);
    S7_formLogin();
    EXPECT_EQ(s7LoginState, 2);
    EXPECT_EQ(reloads, 1);
    S7_formLogin();
    EXPECT_EQ(s7LoginState, 1) << logText().substr(before);
    EXPECT_EQ(formLogins(*sim), logins + 2);
    EXPECT_GE(restedMs, S7_RELOGIN_SPACING_MS - 1000);
    EXPECT_LE(restedMs, S7_RELOGIN_SPACING_MS);
    EXPECT_EQ(authPages, 0);
    EXPECT_EQ(logText().find("user or password refused", before), std::string::npos) << logText().substr(before);
    restClock = nullptr;
  }
}

// Without an S7 user the login is the operator's: the dialog runs it with what was
// typed, escaped as a form value.
TEST_P(S7LoginTest, WithoutAUserTheDialogLogsIn) {
  S7_formLogin();
  EXPECT_EQ(authPages, 1);
  sim->option("pass", "s&c ret");
  CO_setValue("LV_AUTH.user", "admin");
  CO_setValue("LV_AUTH.pass", "s&c ret");
  EXPECT_TRUE(S7_takeAuthAction("1"));
  EXPECT_EQ(s7LoginState, 1) << logText();
  EXPECT_EQ(sim->body(), "Redirection=&Login=admin&Password=s%26c+ret");
  EXPECT_FALSE(S7_takeAuthAction("1")) << "the handler runs once";
}

// After a good login the jar holds the session cookies; a later login the
// controller refuses, whether with 403, with the login form again (200) or with a
// redirect to it (302), is a refusal all the same: only a cookie that refused
// reply set could make it a success.
TEST_P(S7LoginTest, ARefusalAfterAGoodLoginIsNoLogin) {
  for (const char* form : {"ad", "secure"})
    for (const char* refusal : {"403", "200", "302", "expire"}) {
      SCOPED_TRACE(std::string(form) + " " + refusal);
      sim->option("cookie_form", form);
      sim->option("login_refusal", refusal);
      CO_setValue("LV_Config.S7_user", "admin");
      CO_setValue("LV_Config.S7_pass", "secret");
      cfg.s7LoginAttempts = 0;
      s7LoginState = 0;
      S7_formLogin();
      ASSERT_EQ(s7LoginState, 1) << logText();
      CO_setValue("LV_Config.S7_pass", "wrong");
      cfg.s7LoginAttempts = 0;
      s7LoginState = 0;
      size_t before = logText().size();
      S7_formLogin();
      EXPECT_EQ(s7LoginState, 2) << logText().substr(before);
      EXPECT_EQ(logText().find("S7 Authentication succeed", before), std::string::npos) << logText().substr(before);
      EXPECT_STREQ(s7SessionCookie, "");
      EXPECT_STREQ(s7Token, "");
    }
}

// Whatever the password holds, the form body decodes to it: form characters,
// blanks, non-ASCII and a password far longer than 252 escaped characters.
TEST_P(S7LoginTest, TheFormBodyCarriesAnyPasswordWhole) {
  const std::string passwords[] = {"s&c ret", "a+b=c;d#e/f\\g?h%i\"j<k>", "M\xc3\xbcller \xe2\x82\xac",
                                   std::string(120, '&') + "end"};
  CO_setValue("LV_Config.S7_user", "admin");
  for (const std::string& password : passwords) {
    SCOPED_TRACE(password);
    sim->option("pass", password);
    CO_setValue("LV_Config.S7_pass", password.c_str());
    cfg.s7LoginAttempts = 0;
    s7LoginState = 0;
    SRVR_resetAuth();
    S7_formLogin();
    EXPECT_EQ(s7LoginState, 1) << sim->body();
  }
}

TEST_P(S7LoginTest, CancelEndsInStateNine) {
  S7_formLogin();
  EXPECT_EQ(authPages, 1);
  EXPECT_EQ(co("LV_AUTH.cancel_en"), "1");
  EXPECT_TRUE(S7_takeAuthAction("9"));
  EXPECT_EQ(s7LoginState, 9);
  EXPECT_FALSE(dialogOpen);
  EXPECT_EQ(reloads, 0) << "the dialog was closed instead";
  EXPECT_TRUE(sim->requests().empty());
  EXPECT_NE(logText().find("S7-Login aborted"), std::string::npos);
}

TEST_P(S7LoginTest, LogoutPostsTheSessionCookie) {
  CO_setValue("LV_Config.S7_user", "admin");
  CO_setValue("LV_Config.S7_pass", "secret");
  S7_formLogin();
  ASSERT_EQ(s7LoginState, 1);
  EXPECT_EQ(S7_formLogout(), 0);
  EXPECT_EQ(s7LoginState, 0);
  EXPECT_STREQ(s7SessionCookie, "");
  EXPECT_EQ(sim->requests().back().rfind("POST /FormLogin?LOGOUT plain", 0), 0u) << sim->requests().back();
  EXPECT_EQ(sim->body(), "Redirection=&Cookie=AD1");
  EXPECT_NE(logText().find("S7 Logout done (200)"), std::string::npos);
  size_t before = sim->requests().size();
  EXPECT_EQ(S7_formLogout(), 0) << "nothing left to log out";
  EXPECT_EQ(sim->requests().size(), before);
}

// The page's block: DB 5, 16 bytes in one part, Speed an INT at byte 4 (77).
class S7BlockLoginTest : public S7LoginTest {
 protected:
  void SetUp() override {
    S7LoginTest::SetUp();
    static const std::map<std::string, std::string> page = {
        {"RACK", "0"}, {"SLOT", "2"}, {"ONBLOCKREAD_PARTBLOCKSIZE", "16"}, {"ONBLOCKREADS7VARIABLETYPE0", "2"},
        {"ONBLOCKREADS7REPFACTOR0", "16"}, {"ONBLOCKREADS7VARIABLESUBAREA0", "5"},
        {"ONBLOCKREADS7VARIABLEBYTEADRESS0", "0"}, {"ONBLOCKREADS7VARIABLEBITADRESS0", "0"},
        {"ONBLOCKREADNBROFPARTBLOCKS", "1"}, {"PPOINONBLOCKREADPARTBLOCK_0", "YES"}};
    SRVR_pageHooks().pageParameter = [](const char* name) -> const char* {
      auto it = page.find(name);
      return it != page.end() ? it->second.c_str() : nullptr;
    };
    TCR_reset();
    S7_resetBlocks();
    S7_registerBlockProtocol();
    char settings[256];
    S7_readBlockSettings(settings);
    char key[] = "Speed";
    TCR_addEntry(key, "Speed", " x; x; x; x;1; x;5;1;132;5;4;0");
    TCR_setActive(1);
    PPO_registerName("Speed");
    sim->fill(4, "004D");
  }
  void TearDown() override {
    S7_resetBlocks();
    TCR_reset();
    S7LoginTest::TearDown();
  }
  int logins() const {
    int n = 0;
    for (const std::string& r : sim->requests()) n += r.rfind("POST /FormLogin tls", 0) == 0;
    return n;
  }
};

// An ended session answers the block reads with the login page: the read fails
// (its values get the failed-read mark) and the login runs again, once until a
// read comes whole again, not every cycle; the next ended session logs in again.
TEST_P(S7BlockLoginTest, ALoginPageInABlockReadLogsInAgainOnce) {
  CO_setValue("LV_Config.S7_user", "admin");
  CO_setValue("LV_Config.S7_pass", "secret");
  S7_formLogin();
  ASSERT_EQ(s7LoginState, 1) << logText();
  ASSERT_EQ(PPO_refresh(1), 1) << logText();
  EXPECT_STREQ(PPO_getValue("Speed"), "77");
  sim->option("job_reply", "html");
  for (int cycle = 0; cycle < 4; ++cycle) {
    EXPECT_EQ(PPO_refresh(1), 0);
    EXPECT_STREQ(PPO_getValue("Speed"), "Not available");
  }
  EXPECT_EQ(logins(), 2) << "the first login and one for the ended session";
  EXPECT_EQ(s7LoginState, 1);
  sim->option("job_reply", "");
  ASSERT_EQ(PPO_refresh(1), 1);
  EXPECT_STREQ(PPO_getValue("Speed"), "77");
  sim->option("job_reply", "html");
  EXPECT_EQ(PPO_refresh(1), 0);
  EXPECT_EQ(logins(), 3);
  // The new session answers, though without values (the controller is stopped);
  // when that session ends in turn, its login page logs in again.
  sim->option("job_reply", "stopped");
  EXPECT_EQ(PPO_refresh(1), 0);
  sim->option("job_reply", "html");
  EXPECT_EQ(PPO_refresh(1), 0);
  EXPECT_EQ(logins(), 4) << "the session that ended while the controller was stopped";
  sim->option("job_reply", "");
  ASSERT_EQ(PPO_refresh(1), 1);
  EXPECT_STREQ(PPO_getValue("Speed"), "77");
}

// The controller's web server restarts: the session ends and its login form answers
// 500 for a moment. The new login that failed is tried again once its spacing has
// passed, not every cycle and not never, and the values come back with it; no
// dialog opens and the page is not reloaded for a failed login.
TEST_P(S7BlockLoginTest, ANewLoginThatFailedIsTriedAgainAfterItsSpacing) {
  lvtest::ManualClock clock;
  sim->option("sessions", "1");
  CO_setValue("LV_Config.S7_user", "admin");
  CO_setValue("LV_Config.S7_pass", "secret");
  S7_formLogin();
  ASSERT_EQ(PPO_refresh(1), 1) << logText();
  reloads = 0;
  sim->control("restart?2");
  for (int failed = 1; failed <= 2; ++failed) {
    for (int cycle = 0; cycle < 3; ++cycle) {
      EXPECT_EQ(PPO_refresh(1), 0);
      EXPECT_STREQ(PPO_getValue("Speed"), "Not available");
      clock.advanceMs(S7_RELOGIN_SPACING_MS / 4);
    }
    EXPECT_EQ(logins(), 1 + failed) << "one new login per spacing\n" << logText();
    clock.advanceMs(S7_RELOGIN_SPACING_MS / 4);
  }
  EXPECT_NE(logText().find("S7 Authentication Failed (500)!"), std::string::npos) << logText();
  EXPECT_EQ(reloads, 0);
  EXPECT_EQ(PPO_refresh(1), 0);
  EXPECT_EQ(logins(), 4) << logText();
  EXPECT_EQ(s7LoginState, 1);
  EXPECT_EQ(reloads, 1);
  ASSERT_EQ(PPO_refresh(1), 1) << logText();
  EXPECT_STREQ(PPO_getValue("Speed"), "77");
  EXPECT_EQ(authPages, 0);
}

// A session end answered as many web servers answer it (the login page, a redirect to
// the login form, a 403): the read fails and the user logs in again, on both engines;
// the values come back with the new session.
TEST_P(S7BlockLoginTest, EverySessionEndLogsInAgain) {
  sim->option("sessions", "1");
  CO_setValue("LV_Config.S7_user", "admin");
  CO_setValue("LV_Config.S7_pass", "secret");
  S7_formLogin();
  ASSERT_EQ(PPO_refresh(1), 1) << logText();
  for (const char* answer : {"page", "302", "403"}) {
    SCOPED_TRACE(answer);
    sim->option("session_end", answer);
    const int before = logins();
    sim->control("restart?0");
    EXPECT_EQ(PPO_refresh(1), 0);
    EXPECT_STREQ(PPO_getValue("Speed"), "Not available");
    EXPECT_EQ(logins(), before + 1) << logText();
    ASSERT_EQ(PPO_refresh(1), 1) << logText();
    EXPECT_STREQ(PPO_getValue("Speed"), "77");
  }
  EXPECT_EQ(authPages, 0);
}

// The controller no longer takes the user's password (changed there, or a typo): the
// new login after a session end is refused twice (once more after a failed login's
// spacing), said once, and then tried again only after the refused login's spacing,
// however many cycles read meanwhile.
TEST_P(S7BlockLoginTest, ARefusedNewLoginWaitsItsSpacing) {
  lvtest::ManualClock clock;
  sim->option("sessions", "1");
  CO_setValue("LV_Config.S7_user", "admin");
  CO_setValue("LV_Config.S7_pass", "secret");
  S7_formLogin();
  ASSERT_EQ(PPO_refresh(1), 1) << logText();
  sim->option("pass", "other");
  sim->control("restart?0");
  const size_t before = logText().size();
  EXPECT_EQ(PPO_refresh(1), 0);
  EXPECT_EQ(logins(), 2);
  clock.advanceMs(S7_RELOGIN_SPACING_MS);
  EXPECT_EQ(PPO_refresh(1), 0);
  EXPECT_EQ(logins(), 3);
  for (int64_t waited = 0; waited < S7_REFUSED_LOGIN_SPACING_MS - 60000; waited += 60000) {
    clock.advanceMs(60000);
    EXPECT_EQ(PPO_refresh(1), 0);
  }
  EXPECT_EQ(logins(), 3) << "no login within the spacing";
  clock.advanceMs(60000);
  EXPECT_EQ(PPO_refresh(1), 0);
  EXPECT_EQ(logins(), 4);
  EXPECT_EQ(count(logText().substr(before), "user or password refused"), 1) << logText().substr(before);
  // The password put right in the settings is tried at the next cycle.
  sim->option("pass", "fixed");
  CO_setValue("LV_Config.S7_pass", "fixed");
  EXPECT_EQ(PPO_refresh(1), 0);
  EXPECT_EQ(logins(), 5);
  ASSERT_EQ(PPO_refresh(1), 1) << logText();
  EXPECT_STREQ(PPO_getValue("Speed"), "77");
}

// The S7 user of the start URL logs in after every session end, though the reload
// after each login starts the CO store afresh, and never joins the configuration
// variables; it is the login of its own controller only: a page of another host
// that answers with its login page is not sent it.
TEST_P(S7BlockLoginTest, TheStartUrlsUserHoldsForItsControllerOnly) {
  sim->option("sessions", "1");
  const std::string current = co("@CURRENT_URL");
  S7_holdStartUser(current.c_str(), "admin", "secret");
  EXPECT_EQ(co("LV_Config.S7_user"), "");
  for (int session = 0; session < 3; ++session) {
    sim->control("restart?0");
    EXPECT_EQ(PPO_refresh(1), 0);
    CO_initStore();
    CO_setValue("@CURRENT_URL", current.c_str());
    ASSERT_EQ(PPO_refresh(1), 1) << session << logText();
    EXPECT_STREQ(PPO_getValue("Speed"), "77");
  }
  EXPECT_EQ(logins(), 3);
  sim->control("restart?0");
  CO_setValue("@CURRENT_URL", "http://127.0.0.2:1/awp/Start/index.htm");
  EXPECT_EQ(PPO_refresh(1), 0);
  EXPECT_EQ(logins(), 3);
  EXPECT_NE(logText().find("no S7 user is set"), std::string::npos) << logText();
  EXPECT_EQ(logText().find("secret"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Engines, S7LoginTest, ::testing::Values(0, 3), engineName);
INSTANTIATE_TEST_SUITE_P(Engines, S7BlockLoginTest, ::testing::Values(0, 3), engineName);

}  // namespace
}  // namespace nettest
