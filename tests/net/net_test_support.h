#pragma once
// The fixture of the HTTP client's tests, and the loopback peers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/config_record.h"
#include "core/log.h"
#include "core/os_files.h"
#include "core/ramdisk.h"
#include "net/lv_https.h"
#include "net/net_hooks.h"
#include "net/net_peers.h"
#include "net/sock.h"
#include "net/srvr_auth.h"
#include "net/srvr_client.h"
#include "net/srvr_files.h"
#include "support/test_support.h"

namespace nettest {

// The whole text of a RAM-disk file, "<missing>" without one.
inline std::string ramFile(const char* name) {
  const int32_t h = RD_openForRead(name);
  if (h < 0) return "<missing>";
  std::string out(static_cast<size_t>(RD_handleSize(h)), '\0');
  RD_read(h, out.data(), static_cast<int32_t>(out.size()));
  RD_closeHandle(h);
  return out;
}

// Clean program state, a log file in a temporary application folder and short
// time-outs, so that a failing peer ends a test quickly.
class NetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lvtest::resetCoreState();
    OS_setAppFolder(dir.path().c_str());
    OS_setAppDataFolder(dir.path().c_str());
    cfg.debug_level = 1;
    cfg.keep_alive = 1;
    cfg.http_version = 1;
    std::strcpy(cfg.log_file, "net_log.txt");
    cfg.conTimeoutMs = 2000;
    cfg.rcvTimeoutMs = 2000;
    cfg.sndTimeoutMs = 2000;
    LOG_enable(true);
    SOCK_reset();
    NET_resetHooks();
    HTTPS_reset();
    resetClients();
  }
  void TearDown() override {
    HTTPS_reset();
    resetClients();
    LOG_reset();
  }
  static void resetClients() {
    SRVR_resetClient();
    SRVR_resetFiles();
    SRVR_resetAuth();
  }
  std::string logText() {
    LOG_flush();
    return lvtest::readFile(dir.file("net_log.txt"));
  }
  // How many times `line` went into the log so far, its counted repeats included: the
  // log is closed first, so that the counts not yet told are in it.
  size_t timesLogged(const std::string& line) {
    LOG_close();
    return lvtest::timesLogged(lvtest::readFile(dir.file("net_log.txt")), line);
  }
  // Lines of the log that the error reporter wrote.
  int errorLines() {
    std::string log = logText();
    int n = 0;
    for (size_t pos = 0; (pos = log.find("] Error ", pos)) != std::string::npos; ++pos) ++n;
    return n;
  }

  lvtest::TempDir dir;
};

// NetTest with one fault server on loopback for the whole suite.
class FaultServerTest : public NetTest {
 protected:
  static void SetUpTestSuite() { server = new FaultServer(); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  // Requests the server has answered so far.
  static int requests() { return std::atoi(server->stats().substr(server->stats().find("requests=") + 9).c_str()); }

  static inline FaultServer* server = nullptr;
};

}  // namespace nettest
