// Portal login against the fault server, plain and over TLS.
#include <sys/stat.h>

#include <QObject>
#include <string>

#include "core/os_files.h"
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
  EXPECT_STREQ(cfg.currentCookie, "JSESSIONID=PORTAL1");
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

}  // namespace
