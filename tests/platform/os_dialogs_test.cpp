// The file dialogs' rules: filter lists in the order the caller asks, the save
// dialog's proposal (no "cgi-bin/", in the storage folder), and without a screen
// every dialog counts as cancelled and leaves the destination alone.
#include "platform/os_dialogs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/config_record.h"
#include "support/qt_test_app.h"
#include "support/test_support.h"

namespace {

const auto* qtEnvironment = ::testing::AddGlobalTestEnvironment(new lvtest::QtEnvironment);

TEST(DialogFilter, EachEntryKeepsItsOwnPatternAndAllFilesMeansEveryFile) {
  EXPECT_EQ(OS_dialogFilter(OS_FILTER_CSV_FIRST), "CSV Files (*.csv);;All Files (*)");
  EXPECT_EQ(OS_dialogFilter(OS_FILTER_ALL_FIRST), "All Files (*);;CSV Files (*.csv)");
  EXPECT_EQ(OS_dialogFilter("BMP|*.bmp|"), "BMP (*.bmp)");
  EXPECT_EQ(OS_dialogFilter(""), "");
}

TEST(SaveDialogProposal, WithoutCgiPrefixInTheStorageFolder) {
  struct Case {
    const char* storage;
    const char* name;
    const char* proposal;
  };
  const Case cases[] = {
      {"", "cgi-bin/Alr_2026-12-15.csv", "Alr_2026-12-15.csv"},
      {"", "Trd_1.csv", "Trd_1.csv"},
      {"", nullptr, ""},
      {"/data/exports", "cgi-bin/Alr.csv", "/data/exports/Alr.csv"},
      {"/data/exports/", "x.csv", "/data/exports/x.csv"},
      {"D:\\exports", "x.csv", "D:/exports/x.csv"},
      {"/data", nullptr, "/data/"},
      {"", "docs/cgi-bin/x", "docs/cgi-bin/x"},  // only a leading prefix goes
  };
  for (const Case& c : cases) {
    std::snprintf(cfg.storage_path, sizeof cfg.storage_path, "%s", c.storage);
    EXPECT_EQ(OS_saveDialogProposal(c.name), c.proposal) << c.storage << " + " << (c.name ? c.name : "null");
  }
  cfg.storage_path[0] = '\0';
}

TEST(DialogsWithoutScreen, CountAsCancelledAndLeaveTheDestination) {
  lvtest::qtApp();
  char destination[OS_DIALOG_PATH_SIZE] = "kept";
  EXPECT_EQ(OS_saveFileDialog("x.csv", destination, 1), 0);
  EXPECT_EQ(OS_openFileDialog(destination, "csv"), 0);
  EXPECT_EQ(OS_browseForFolder(destination, "Folder"), 0);
  std::string chosen = "kept";
  EXPECT_FALSE(OS_saveCaptureDialog("Panel.bmp", chosen));
  EXPECT_STREQ(destination, "kept");
  EXPECT_EQ(chosen, "kept");
}

}  // namespace
