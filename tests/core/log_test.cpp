#include "core/log.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/config_record.h"
#include "core/os_files.h"
#include "support/test_support.h"

namespace {

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lvtest::resetCoreState();
    OS_setAppFolder(dir.path().c_str());
    cfg.debug_level = 1;
    std::strcpy(cfg.log_file, "test_log.txt");
    LOG_enable(true);
  }
  void TearDown() override { LOG_reset(); }
  std::string logText() {
    LOG_flush();
    return lvtest::readFile(dir.file("test_log.txt"));
  }
  lvtest::TempDir dir;
  lvtest::ManualClock clock{1700000000};
};

TEST_F(LogTest, NothingIsWrittenAtDebugLevelZeroOrWithoutFileName) {
  cfg.debug_level = 0;
  LOG_print(1, "hidden\n");
  EXPECT_FALSE(lvtest::fileExists(dir.file("test_log.txt")));
  cfg.debug_level = 1;
  cfg.log_file[0] = '\0';
  LOG_print(1, "hidden\n");
  EXPECT_FALSE(LOG_isOpen());
}

TEST_F(LogTest, OpensLazilyInAppendModeAndKeepsPercentWithoutArgument) {
  lvtest::writeFile(dir.file("test_log.txt"), "old\n");
  EXPECT_FALSE(LOG_isOpen());
  LOG_print(0, "100% sure\n");
  EXPECT_TRUE(LOG_isOpen());
  LOG_print(0, "value %d\n", 7);
  EXPECT_EQ(logText(), "old\n100% sure\nvalue 7\n");
}

}  // namespace
