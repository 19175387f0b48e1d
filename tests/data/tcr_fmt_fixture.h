#pragma once
// Shared set-up of the symbol-table and format tests: clean core state, a log file
// and a folder for symbol files, the modules' hooks back at their defaults.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/config_record.h"
#include "core/log.h"
#include "core/os_files.h"
#include "data/fmt_display.h"
#include "data/tcr_table.h"
#include "support/test_support.h"

class SymbolFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    lvtest::resetCoreState();
    TCR_reset();
    FMT_reset();
    cfg.mem_ramdisk_kb = 64;
    cfg.debug_level = 2;
    std::snprintf(cfg.log_file, sizeof cfg.log_file, "%s", logDir.file("log.txt").c_str());
    OS_setHmiPath(files.path().c_str());
    LOG_enable(true);
  }
  void TearDown() override {
    TCR_reset();
    FMT_reset();
    LOG_reset();
    lvtest::resetCoreState();
  }
  std::string logText() {
    LOG_flush();
    return lvtest::readFile(logDir.file("log.txt"));
  }
  // Writes a symbol file, loads it and switches the table on; answers the load result.
  int32_t load(const std::string& content, const char* name = "symbols.txt") {
    lvtest::writeFile(files.file(name), content);
    int32_t result = TCR_loadFile(name);
    TCR_setActive(1);
    return result;
  }
  lvtest::TempDir files;
  lvtest::TempDir logDir;
};
