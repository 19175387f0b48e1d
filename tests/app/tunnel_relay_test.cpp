// A write relayed by the tunnel agent reaches the built-in web server from
// 127.0.0.2, so it counts as remote and is refused; reads stay open.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "app/app_main.h"
#include "app/program_wiring.h"
#include "remote/oxa_fixture.h"
#include "remote/web_client.h"
#include "remote/web_server.h"

namespace {

// Runs the built-in web server, the tunnel agent and a simulated portal together and checks the
// status of one relayed write and one relayed read. The port is chosen before the server starts,
// and the start page has to name that server before the agent starts, because it decides where the
// relayed requests go.
class TunnelRelay : public oxatest::AgentTest {};

TEST_F(TunnelRelay, AWriteRelayedToTheBuiltInWebServerIsRefusedAsRemote) {
  PROGRAM_wireSubsystems();
  cfg.http_port = webtest::freePort();
  ASSERT_TRUE(APP_hooks().startWebServerThread());
  // Waits up to 500 times 10 ms, but stops early if the server thread has ended.
  for (int i = 0; i < 500 && WEB_getState() == 0 && WEB_threadRunning(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(WEB_getState(), 1);
  oxatest::PortalSim sim(
      R"({"fast": [{"line": "dummy"},)"
      R"( {"request": "GET /cgi-bin/writeVal.exe?Param_1+x HTTP/1.1\r\nHost: portal\r\n\r\n", "body": ""},)"
      R"( {"request": "GET /cgi-bin/readVal.exe?LV_DisableTouch HTTP/1.1\r\nHost: portal\r\n\r\n", "body": ""}],)"
      R"( "fast_end": "hold"})");
  ASSERT_TRUE(sim.started());
  trustByPin(sim);
  writeSettings("tunnelhost=" + sim.host() + "\ntunnelId=T-1\nfast=1\nlogFile=agent_log.txt\n");
  std::strcpy(cfg.start_page, ("http://127.0.0.1:" + std::to_string(cfg.http_port) + "/Start.html").c_str());
  ASSERT_TRUE(APP_hooks().startTunnelAgent());
  std::vector<std::string> answers = sim.waitFor("response", 2);
  ASSERT_EQ(answers.size(), 2u) << sim.recordText() << agentLog();
  EXPECT_TRUE(oxatest::has(answers[0], "status", "403")) << answers[0];
  EXPECT_TRUE(oxatest::has(answers[1], "status", "200")) << answers[1];
  APP_hooks().stopTunnelAgent();
  WEB_requestStop();
  // The server thread gets up to five seconds to end, so it does not run on into another test.
  for (int i = 0; i < 500 && WEB_threadRunning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace
