#pragma once
// The trend-loading tests' link to the controller simulator: both HTTP engines and
// the CorvaLink client back to their start, the simulator as the current server.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "../net/corva_sim.h"
#include "core/config_record.h"
#include "core/file_handle.h"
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
#include "support/test_support.h"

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

// Files of the file layer ("ru" streams and downloads) served by the simulator at
// `host` (kept in `hostText`, which must outlive the link), in remote mode.
inline void serveFilesFromSimulator(const std::string& host, int32_t engine, char* hostText, size_t size) {
  connectToSimulator(host, engine);
  SRVR_resetPageHooks();
  SRVR_registerFileHooks();
  NET_hooks().pageFolder = [] { return ""; };
  std::snprintf(hostText, size, "%s", host.c_str());
  SRVR_setHostText(hostText);
  FS_setRemoteMode(1);
}

inline void stopServingFiles() {
  FS_setRemoteMode(0);
  HTTPS_reset();
  INET_reset();
  INET_resetHooks();
  SRVR_resetClient();
  SRVR_setHostText(nullptr);
  PPO_link().controllerType = 0;
}

// A test suite with the controller simulator serving the files of a folder of its
// own: `pages` and `sim` live from startServing to the suite's end.
template <class Base>
class WithServedPages : public Base {
 protected:
  static void startServing(const std::string& variables = "") {
    pages = new lvtest::TempDir();
    sim = new nettest::CorvaSim(variables, {"--pages", pages->path()});
  }
  static void TearDownTestSuite() {
    delete sim;
    delete pages;
    sim = nullptr;
    pages = nullptr;
  }
  static inline lvtest::TempDir* pages = nullptr;
  static inline nettest::CorvaSim* sim = nullptr;
  char host[64] = {};
};

}  // namespace trendtest
