// The V3 client over HTTPS: nginx with TLS in front of the simulator, through
// both HTTP engines.
#include "cds3_fixture.h"

#include <filesystem>

#include "platform/os_tls_trust.h"
#include "support/required_peer.h"

namespace cds3test {
namespace {

class Https : public Cds3Test, public ::testing::WithParamInterface<int32_t> {
 protected:
  void serveThrough(uint16_t tlsPort) {
    cfg.mfc_http_en = GetParam();
    cfg.optionBits |= 0x80;  // the start page came by https
    ViewState& vs = VM_state();
    vs.serverSelected = 1;
    host = "127.0.0.1:" + std::to_string(tlsPort);
    std::strcpy(vs.serverHost, host.c_str());
    vs.pageFolder[0] = '\0';
    ASSERT_EQ(SRVR_setServer(host.c_str()), 1);
  }
  // The test server's certificate is trusted by its fingerprint.
  void trust(const std::string& fingerprint) {
    std::filesystem::create_directories(std::filesystem::path(TLS_trustFilePath()).parent_path());
    lvtest::writeFile(TLS_trustFilePath(), host + " pin " + fingerprint + "\n");
  }
  std::string host;
  lvtest::ManualClock clock;
};

TEST_P(Https, ConnectsAndExchangesThroughNginx) {
  CodesysSim sim;
  nettest::NginxServer nginx(sim.port());
  LV_REQUIRE_PEER(nginx.started(), "nginx did not start", "nginx");
  serveThrough(nginx.tlsPort());
  trust(nginx.fingerprint());
  ASSERT_EQ(CDS3_connect(0, nginx.tlsUrl("/applet.htm").c_str()), 1) << logText();
  EXPECT_EQ(CDS3_update(), 1);
  EXPECT_EQ(sim.requests(), (std::vector<std::string>{"/WebVisuV3.bin info", "/WebVisuV3.bin 1/2", "/WebVisuV3.bin 4/1",
                                                       "/WebVisuV3.bin 4/3", "/WebVisuV3.bin 4/4"}));
  EXPECT_FALSE(nginx.requestsFor("/WebVisuV3.bin", 5).empty());
}

TEST_P(Https, AnUntrustedCertificateSendsNothing) {
  CodesysSim sim;
  nettest::NginxServer nginx(sim.port());
  LV_REQUIRE_PEER(nginx.started(), "nginx did not start", "nginx");
  serveThrough(nginx.tlsPort());
  EXPECT_EQ(CDS3_connect(0, nginx.tlsUrl("/applet.htm").c_str()), -4);
  EXPECT_TRUE(sim.requests().empty());
  EXPECT_NE(logText().find("is not trusted"), std::string::npos);
}

// The controller itself speaks TLS: its reply, head and body in one record, is read
// whole, and a refusal with a four-digit status reaches the session with that status.
TEST_P(Https, ControllerRepliesOverTlsReachTheSession) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    int32_t result;
    std::vector<std::string> requests;
    const char* error;
  } cases[] = {
      {"accepted", {}, 1, {"/WebVisuV3.bin info", "/WebVisuV3.bin 1/2", "/WebVisuV3.bin 4/1", "/WebVisuV3.bin 4/3"}, ""},
      {"refused", {"srvinfo_status=4000"}, -4, {"/WebVisuV3.bin info"},
       "The controller refused the visualization (HTTP status 4000)"},
  };
  for (const Case& c : cases) {
    resetAll();
    VM_state().running = 1;
    HTML_state().lookupsEnabled = 1;
    params({{"PLCADDRESS", "0000.0001"}, {"COMMBUFFERSIZE", "50000"}, {"USELOCALHOST", "TRUE"}});
    CodesysSim sim(c.options, false, "", true);
    serveThrough(sim.tlsPort());
    trust(sim.fingerprint());
    EXPECT_EQ(CDS3_connect(0, sim.tlsUrl("applet.htm").c_str()), c.result) << c.name;
    EXPECT_EQ(sim.requests(), c.requests) << c.name;
    EXPECT_STREQ(CO_getValue("cds3_error"), c.error) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, Https, ::testing::Values(0, 3),
                         [](const auto& info) { return info.param == 0 ? "OwnEngine" : "BackEnd"; });

}  // namespace
}  // namespace cds3test
