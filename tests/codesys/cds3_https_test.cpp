// The V3 client over HTTPS: nginx with TLS in front of the simulator, through
// both HTTP engines.
#include "cds3_fixture.h"

#include <filesystem>

#include "platform/os_tls_trust.h"

namespace cds3test {
namespace {

class Https : public Cds3Test, public ::testing::WithParamInterface<int32_t> {
 protected:
  void serveThrough(const nettest::NginxServer& nginx) {
    cfg.mfc_http_en = GetParam();
    cfg.optionBits |= 0x80;  // the start page came by https
    ViewState& vs = VM_state();
    vs.serverSelected = 1;
    host = "127.0.0.1:" + std::to_string(nginx.tlsPort());
    std::strcpy(vs.serverHost, host.c_str());
    vs.pageFolder[0] = '\0';
    ASSERT_EQ(SRVR_setServer(host.c_str()), 1);
  }
  std::string host;
  lvtest::ManualClock clock;
};

TEST_P(Https, ConnectsAndExchangesThroughNginx) {
  CodesysSim sim;
  nettest::NginxServer nginx(sim.port());
  if (!nginx.started()) GTEST_SKIP() << "nginx did not start";
  serveThrough(nginx);
  // The test server's certificate is trusted by its fingerprint.
  std::filesystem::create_directories(std::filesystem::path(TLS_trustFilePath()).parent_path());
  lvtest::writeFile(TLS_trustFilePath(), host + " pin " + nginx.fingerprint() + "\n");
  ASSERT_EQ(CDS3_connect(0, nginx.tlsUrl("/applet.htm").c_str()), 1) << logText();
  EXPECT_EQ(CDS3_update(), 1);
  EXPECT_EQ(sim.requests(), (std::vector<std::string>{"/WebVisuV3.bin info", "/WebVisuV3.bin 1/2", "/WebVisuV3.bin 4/1",
                                                       "/WebVisuV3.bin 4/3", "/WebVisuV3.bin 4/4"}));
  EXPECT_FALSE(nginx.requestsFor("/WebVisuV3.bin", 5).empty());
}

TEST_P(Https, AnUntrustedCertificateSendsNothing) {
  CodesysSim sim;
  nettest::NginxServer nginx(sim.port());
  if (!nginx.started()) GTEST_SKIP() << "nginx did not start";
  serveThrough(nginx);
  EXPECT_EQ(CDS3_connect(0, nginx.tlsUrl("/applet.htm").c_str()), -4);
  EXPECT_TRUE(sim.requests().empty());
  EXPECT_NE(logText().find("is not trusted"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Engines, Https, ::testing::Values(0, 3),
                         [](const auto& info) { return info.param == 0 ? "OwnEngine" : "BackEnd"; });

}  // namespace
}  // namespace cds3test
