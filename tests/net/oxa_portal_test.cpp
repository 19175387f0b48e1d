// Portal login against the fault server, plain and over TLS.
#include <sys/stat.h>

#include <QObject>
#include <chrono>
#include <string>
#include <vector>

#include "core/os_files.h"
#include "net/corva_sim.h"
#include "net/inet.h"
#include "net/net_test_support.h"
#include "net/oxa_portal.h"
#include "platform/os_tls_trust.h"
#include "support/qt_test_app.h"

namespace {

const auto* qtEnvironment = ::testing::AddGlobalTestEnvironment(new lvtest::QtEnvironment);

class PortalTest : public nettest::FaultServerTest {
 protected:
  void SetUp() override {
    nettest::FaultServerTest::SetUp();
    INET_reset();
    cfg.mfc_http_en = 3;
    std::strcpy(cfg.oxa_user, "good");
    std::strcpy(cfg.oxa_pass, "secret");
  }
  void TearDown() override {
    INET_reset();
    nettest::FaultServerTest::TearDown();
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(server->port()); }
  int homes() { return std::atoi(nettest::rawGet(server->port(), "/homestats").substr(5).c_str()); }
};

TEST_F(PortalTest, OnlyRemoteUrlsOfAConfiguredAccountLogIn) {
  int before = requests();
  cfg.oxa_user[0] = '\0';
  EXPECT_EQ(OXA_loginIfRemote(7, ("http://" + host() + "/remote/plc1/").c_str()), 7) << "passed through";
  std::strcpy(cfg.oxa_user, "good");
  EXPECT_EQ(OXA_loginIfRemote(7, ("http://" + host() + "/plc1/remote/").c_str()), 0);
  EXPECT_EQ(OXA_loginIfRemote(7, "ftp://x/remote/a"), 0);
  EXPECT_EQ(requests(), before) << "no portal request";

  int homesBefore = homes();
  EXPECT_EQ(OXA_loginIfRemote(7, ("http://" + host() + "/remote/plc1/start.htm").c_str()), 3);
  EXPECT_STREQ(cfg.currentCookie, "JSESSIONID=PORTAL1;");
  EXPECT_EQ(homes(), homesBefore + 1);
}

TEST_F(PortalTest, NoCookieFailsWithTheMessageButStillAsksForHome) {
  std::strcpy(cfg.oxa_user, "someone");
  int homesBefore = homes();
  EXPECT_EQ(OXA_portalLogin(host().c_str()), 0);
  EXPECT_EQ(homes(), homesBefore + 1);
  EXPECT_NE(logText().find("Login failed on OXA-Portal " + host()), std::string::npos);

  std::string closed = "127.0.0.1:" + std::to_string(nettest::closedPort());
  EXPECT_EQ(OXA_portalLogin(closed.c_str()), 0);
  EXPECT_NE(logText().find("Unreachable host"), std::string::npos);
}

TEST_F(PortalTest, TheAccountIsEscapedAndThePasswordNeverLogged) {
  cfg.debug_level = 3;
  std::strcpy(cfg.oxa_user, "u");
  std::strcpy(cfg.oxa_pass, "p&w d");  // the server sets the cookie only when it reads this back whole
  EXPECT_EQ(OXA_portalLogin(host().c_str()), 3);
  std::string log = logText();
  EXPECT_NE(log.find("OXA-Login, http://" + host() + "/servlet/oxalogin"), std::string::npos);
  EXPECT_NE(log.find("GET: "), std::string::npos) << "the request was logged";
  for (const char* secret : {"p&w", "p%26w", "PORTAL1"}) EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST_F(PortalTest, AnHttpsPortalIsSpokenToOverTls) {
  lvtest::TempDir certs;
  nettest::commandOutput("openssl req -x509 -days 2 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                         "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
                         certs.file("key.pem") + " -out " + certs.file("cert.pem") + " 2>/dev/null");
  nettest::FaultServer tls(certs.file("cert.pem"), certs.file("key.pem"));
  ::mkdir((dir.path() + "/Corvane").c_str(), 0700);
  ::mkdir(OS_getConfigFolder().c_str(), 0700);
  std::string tlsHost = "127.0.0.1:" + std::to_string(tls.port());
  lvtest::writeFile(TLS_trustFilePath(), tlsHost + " ca " + certs.file("cert.pem") + "\n");

  EXPECT_EQ(OXA_loginIfRemote(0, ("https://" + tlsHost + "/remote/plc1/").c_str()), 3);
  EXPECT_STREQ(cfg.currentCookie, "JSESSIONID=PORTAL1");

  // The own engine also reaches it over TLS (a configured cookie stands for the session).
  cfg.mfc_http_en = 0;
  std::strcpy(cfg.cookie, "site=1");
  EXPECT_EQ(OXA_loginIfRemote(0, ("https://" + tlsHost + "/remote/plc1/").c_str()), 1);
  EXPECT_EQ(logText().find("Unreachable host"), std::string::npos);
}

// A plain-http portal whose login reply never completes (a head trickling in, or one
// "100 Continue" after the other for 30 s) holds the worker no longer than the request
// deadline: the login fails as an unreachable portal, with the time-out's line.
TEST_F(PortalTest, ALoginReplyThatNeverCompletesEndsAtTheRequestDeadline) {
  cfg.mfc_http_en = 0;
  cfg.conTimeoutMs = 300;
  cfg.rcvTimeoutMs = 300;  // a deadline of 2100 ms; the portal sends a piece every 100 ms
  for (const char* mode : {"trickle", "continue"}) {
    SCOPED_TRACE(mode);
    nettest::CorvaSim portal;
    ASSERT_NE(portal.port(), 0);
    portal.fault(mode);
    size_t before = logText().size();
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(OXA_portalLogin(portal.host().c_str()), 0);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 10.0);
    std::string log = logText().substr(before);
    EXPECT_NE(log.find("No complete reply within 2100 ms: " + portal.host()), std::string::npos) << log;
    EXPECT_NE(log.find("Unreachable host\n " + portal.host()), std::string::npos) << log;
  }
}

// A plain-http portal is spoken to by the keep-alive client (its own User-Agent);
// with the back end enabled the back end logs in once more, so that its cookie
// store holds the session too. The home page request carries the session.
TEST_F(PortalTest, PlainPortalsLogInOverTheKeepAliveClient) {
  const std::string keepAliveAgent = "Lumaview/1.7.0.167.0 (Windows)";
  struct Case {
    int32_t engine;
    int result;
    std::vector<std::string> loginAgents;
  } const cases[] = {
      {0, 1, {keepAliveAgent}},
      {3, 3, {keepAliveAgent, "LumaviewTor/V.1.7.0.167.0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.engine);
    INET_reset();
    SRVR_resetAuth();
    cfg.mfc_http_en = c.engine;
    nettest::CorvaSim portal;
    ASSERT_NE(portal.port(), 0);
    EXPECT_EQ(OXA_portalLogin(portal.host().c_str()), c.result);
    std::vector<std::string> loginAgents;
    std::string homeAgent, homeCookie;
    for (const auto& [target, agent] : portal.headers("user-agent")) {
      if (target.rfind("/servlet/oxalogin?", 0) == 0) loginAgents.push_back(agent);
      if (target == "/servlet/oxahome") homeAgent = agent;
    }
    for (const auto& [target, cookie] : portal.headers("cookie"))
      if (target == "/servlet/oxahome") homeCookie = cookie;
    EXPECT_EQ(loginAgents, c.loginAgents);
    EXPECT_EQ(homeAgent, keepAliveAgent);
    EXPECT_NE(homeCookie.find("JSESSIONID=PORTAL1"), std::string::npos) << homeCookie;
  }
}

}  // namespace
