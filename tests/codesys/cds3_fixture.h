#pragma once
// The V3 client's test fixture: clean core, page and client state, the page
// parameters a start page gives, and the simulator of tests/sim as the page's server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codesys/cds3_session.h"
#include "codesys/codesys_sim.h"
#include "codesys/cds3_transport.h"
#include "core/config_record.h"
#include "core/log.h"
#include "core/os_files.h"
#include "data/co_store.h"
#include "draw/draw_context.h"
#include "net/inet.h"
#include "net/lv_https.h"
#include "net/net_hooks.h"
#include "net/net_peers.h"
#include "net/sock.h"
#include "net/srvr_client.h"
#include "net/srvr_detect.h"
#include "net/srvr_files.h"
#include "net/srvr_host.h"
#include "page/html_page.h"
#include "page/object_table.h"
#include "page/view_state.h"
#include "support/test_support.h"

extern ConfigRecord cfg;

namespace cds3test {

// A 32-character stored key for the tests only.
constexpr char kTestKey[] = "TestKeyOnly-0123456789abcdefghij";

class Cds3Test : public ::testing::Test {
 protected:
  void SetUp() override {
    lvtest::resetCoreState();
    OS_setAppFolder(dir.path().c_str());
    OS_setAppDataFolder(dir.path().c_str());
    std::strcpy(cfg.log_file, "cds3_log.txt");
    cfg.debug_level = 1;
    cfg.keep_alive = 1;
    cfg.http_version = 1;
    cfg.conTimeoutMs = cfg.rcvTimeoutMs = cfg.sndTimeoutMs = 2000;
    cfg.set_width = 800;
    cfg.set_height = 600;
    LOG_enable(true);
    resetAll();
    VM_state().running = 1;
    HTML_state().lookupsEnabled = 1;
  }
  void TearDown() override {
    resetAll();
    LOG_reset();
  }
  static void resetAll() {
    CDS3_reset();
    CDS3_resetHooks();
    OB_reset();  // the first view makes the edit box among the page's objects
    VM_resetState();
    VM_resetHooks();
    HTML_reset();
    HTML_resetHooks();
    DRAW_reset();
    CO_resetStore();
    SOCK_reset();
    NET_resetHooks();
    HTTPS_reset();
    INET_reset();
    SRVR_resetClient();
    SRVR_resetFiles();
    SRVR_setHostText(nullptr);
    https_en = 1;
  }
  std::string logText() {
    LOG_flush();
    return lvtest::readFile(dir.file("cds3_log.txt"));
  }
  // How often `line` was logged so far, repeats the log counted included (the log is
  // closed first so that every count is written; the next line opens it again).
  size_t timesLogged(const std::string& line) {
    LOG_close();
    return lvtest::timesLogged(lvtest::readFile(dir.file("cds3_log.txt")), line);
  }
  static void params(const std::vector<std::pair<std::string, std::string>>& pairs) {
    for (const auto& [name, value] : pairs) HTML_addTag(name.c_str(), value.c_str());
  }
  // The simulator as the page's server.
  static void serveFrom(const CodesysSim& sim, const char* folder = "") {
    ViewState& vs = VM_state();
    vs.serverSelected = 1;
    std::strcpy(vs.serverHost, sim.host().c_str());
    std::strcpy(vs.pageFolder, folder);
    ASSERT_EQ(SRVR_setServer(sim.host().c_str()), 1);
  }
  // The bytes of the frame in the send buffer.
  static std::string sent() {
    const ByteBuffer& b = CDS3_sendBuffer();
    return lvtest::hex(std::string(reinterpret_cast<const char*>(b.data), static_cast<size_t>(b.length)));
  }

  lvtest::TempDir dir;
};

}  // namespace cds3test
