#pragma once
// The trend-loading tests' link to the controller simulator: both HTTP engines and
// the CorvaLink client back to their start, the simulator as the current server.
#include <gtest/gtest.h>

#include "core/config_record.h"
#include "data/ppo_store.h"
#include "net/cl_request.h"
#include "net/inet.h"
#include "net/lv_https.h"
#include "net/net_hooks.h"
#include "net/sock.h"
#include "net/srvr_auth.h"
#include "net/srvr_client.h"
#include "net/srvr_detect.h"
#include "net/srvr_files.h"
#include "net/srvr_host.h"

namespace trendtest {

inline void connectToSimulator(const std::string& host, int32_t engine) {
  cfg.keep_alive = 1;
  cfg.http_version = 1;
  cfg.conTimeoutMs = cfg.rcvTimeoutMs = cfg.sndTimeoutMs = 5000;
  cfg.mfc_http_en = engine;
  SOCK_reset();
  NET_resetHooks();
  HTTPS_reset();
  INET_reset();
  SRVR_resetClient();
  SRVR_resetFiles();
  SRVR_resetAuth();
  CL_resetRequests();
  CL_resetTransport();
  SRVR_resetDetect();
  SRVR_setHostText(nullptr);
  ASSERT_EQ(SRVR_setServer(host.c_str()), 1);
  SRVR_setLinkMode(1);
  PPO_link().controllerType = 1;
}

}  // namespace trendtest
