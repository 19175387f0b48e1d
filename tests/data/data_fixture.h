#pragma once
// Shared set-up of the process-data tests: a clean program state, a log file in a
// temporary folder, the store hooks back to their defaults and a call recorder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "core/config_record.h"
#include "core/log.h"
#include "core/os_files.h"
#include "core/trace.h"
#include "data/co_store.h"
#include "data/data_hooks.h"
#include "data/ppo_store.h"
#include "data/plcpost.h"
#include "data/sysvar.h"
#include "support/test_support.h"

namespace datatest {

// What the fakes saw, in order.
inline std::vector<std::string>& calls() {
  static std::vector<std::string> c;
  return c;
}

class DataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    lvtest::resetCoreState();
    OS_setAppFolder(dir.path().c_str());
    cfg.debug_level = 1;
    std::strcpy(cfg.log_file, "data_log.txt");
    LOG_enable(true);
    resetStores();
    calls().clear();
  }
  void TearDown() override {
    resetStores();
    LOG_reset();
  }
  static void resetStores() {
    traceFlags = 0;
    DATA_resetHooks();
    CO_resetStore();
    SV_reset();
    PPO_reset();
    PCV_resetTransport();
  }
  std::string logText() {
    LOG_flush();
    return lvtest::readFile(dir.file("data_log.txt"));
  }
  lvtest::TempDir dir;
  lvtest::ManualClock clock{1700000000};
};

}  // namespace datatest
