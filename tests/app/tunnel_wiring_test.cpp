// The tunnel agent over the program's own wiring: the frame's start, state and stop
// reach the agent, which forwards the portal's requests to the start page's server.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "app/app_main.h"
#include "app/program_wiring.h"
#include "remote/oxa_fixture.h"

namespace {

class TunnelWiring : public oxatest::AgentTest {};

TEST_F(TunnelWiring, TheFramesStartReachesTheStartPagesServerAndItsStopEndsTheAgent) {
  PROGRAM_wireSubsystems();
  oxatest::PortalSim sim(
      R"({"fast": [{"line": "dummy"}, {"request": "GET /echo HTTP/1.1\r\nHost: portal\r\n\r\n", "body": ""}],)"
      R"( "fast_end": "hold"})");
  ASSERT_TRUE(sim.started());
  trustByPin(sim);
  writeSettings("tunnelhost=" + sim.host() + "\ntunnelId=T-1\nfast=1\nlogFile=agent_log.txt\n");
  std::strcpy(cfg.start_page, sim.targetUrl("/Start.html").c_str());
  AppHooks& app = APP_hooks();
  EXPECT_FALSE(app.tunnelAgentRunning());
  ASSERT_TRUE(app.startTunnelAgent());
  std::vector<std::string> answers = sim.waitFor("response", 1);
  ASSERT_EQ(answers.size(), 1u) << sim.recordText() << agentLog();
  EXPECT_NE(answers[0].find("\"body_head\": \"127.0.0.2 GET /echo 0 "), std::string::npos) << answers[0];
  EXPECT_TRUE(app.tunnelAgentRunning());
  app.stopTunnelAgent();
  EXPECT_FALSE(app.tunnelAgentRunning());
  EXPECT_FALSE(OXA_agentThreadAlive());
  EXPECT_EQ(sim.waitFor("closed", 1).size(), 1u) << sim.recordText();
}

}  // namespace
