// The tunnel agent into the application frame: its thread, its state and its stop.
#include "app/app_main.h"
#include "app/program_wiring.h"
#include "core/config_record.h"
#include "remote/oxa_agent.h"
#include "remote/oxa_tunnel.h"

void PROGRAM_wireTunnelAgent() {
  AppHooks& app = APP_hooks();
  app.startTunnelAgent = [] { return OXA_startAgentThread(cfg.start_page); };
  app.tunnelAgentRunning = [] { return OXA_isRunning(); };
  app.stopTunnelAgent = OXA_stopAgent;
}
