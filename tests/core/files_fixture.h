#pragma once
// Fixture of the file-layer tests: a clean file module, profile and logger, with
// the log written to a folder of its own (the application folder is under test).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "core/config_record.h"
#include "core/log.h"
#include "core/os_files.h"
#include "core/profile.h"
#include "support/test_support.h"

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lvtest::resetCoreState();
    OS_resetFiles();
    PRF_reset();
    OS_setAppDataFolder(appData.path().c_str());
    cfg.debug_level = 1;
    std::snprintf(cfg.log_file, sizeof cfg.log_file, "%s", logDir.file("log.txt").c_str());
    LOG_enable(true);
  }
  void TearDown() override {
    LOG_reset();
    OS_resetFiles();
    PRF_reset();
  }
  std::string logText() {
    LOG_flush();
    return lvtest::readFile(logDir.file("log.txt"));
  }
  // Whole content of an open stream, which is closed.
  static std::string readAndClose(FILE* f) {
    if (f == nullptr) return "<null>";
    std::string out;
    char buffer[256];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
    std::fclose(f);
    return out;
  }
  // Creates the file with its folders.
  static void put(const std::string& path, const std::string& content = "x") {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    lvtest::writeFile(path, content);
  }

  lvtest::TempDir dir;
  lvtest::TempDir appData;
  lvtest::TempDir logDir;
};

