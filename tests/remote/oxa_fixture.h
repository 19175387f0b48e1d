#pragma once
// The tunnel agent's tests: a clean agent in a temporary application folder, the
// portal simulator of tests/sim (TLS with a certificate made by openssl here) and
// its record of what the agent did.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/config_record.h"
#include "core/log.h"
#include "core/os_files.h"
#include "core/ramdisk.h"
#include "core/secret.h"
#include "platform/os_tls_trust.h"
#include "remote/oxa_agent.h"
#include "remote/oxa_log.h"
#include "remote/oxa_settings.h"
#include "remote/oxa_tunnel.h"
#include "remote/portal_sim.h"
#include "support/test_support.h"

namespace oxatest {

// A clean agent in a temporary application folder, the program log in it, and a
// configuration folder for the trust file and the password key.
class AgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lvtest::resetCoreState();
    OXA_resetAgent();
    OS_setAppFolder(app_.path().c_str());
    OS_setAppDataFolder(app_.path().c_str());
    SEC_reset();
    SEC_setKeyFolder(keys_.path().c_str());
    cfg.debug_level = 1;
    std::strcpy(cfg.log_file, "program_log.txt");
    LOG_enable(true);
  }
  void TearDown() override {
    OXA_resetAgent();
    SEC_reset();
    LOG_reset();
  }
  // One line of the trust file for the simulator's portal port.
  void trust(const PortalSim& sim, const std::string& how) {
    std::string folder = OS_getConfigFolder();
    ::mkdir((app_.path() + "/Corvane").c_str(), 0700);
    ::mkdir(folder.c_str(), 0700);
    lvtest::writeFile(TLS_trustFilePath(), "127.0.0.1:" + std::to_string(sim.port()) + " " + how + "\n");
  }
  void trustByPin(const PortalSim& sim) { trust(sim, "pin " + sim.certificate().fingerprint()); }
  // The agent's settings file.
  void writeSettings(const std::string& text) { lvtest::writeFile(app_.file(OXA_SETTINGS_FILE), text); }
  std::string settingsText() const { return lvtest::readFile(app_.file(OXA_SETTINGS_FILE)); }
  // The log belongs to the agent's thread while one runs (the lines a test waits for
  // are flushed by the agent); it is flushed here only when none runs.
  std::string agentLog() {
    if (!OXA_agentThreadAlive()) OXA_flushLog();
    return lvtest::readFile(app_.file("agent_log.txt"));
  }
  std::string programLog() {
    LOG_flush();
    return lvtest::readFile(app_.file("program_log.txt"));
  }

  lvtest::TempDir app_;
  lvtest::TempDir keys_;
};

}  // namespace oxatest
