// Exports of a full alarm history: the CSV of CGI version 1 and the TSV of version 2
// against fixture files, numbered names in `storage_path` (a server's page name
// cannot lead out of it), and the save dialog that nobody answers offscreen.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "alarm_fixture.h"
#include "core/str.h"
#include "data/sys_co.h"
#include "history/export_names.h"
#include "support/full_disk.h"

namespace {

using alarmtest::AlarmTest;

const std::string kFull = "@MACROALRHISOFFAlarmsList.X";

class AlarmExport : public AlarmTest {
 protected:
  void SetUp() override {
    AlarmTest::SetUp();
    cfg.built_in_dialog = 1;
    std::snprintf(cfg.storage_path, sizeof cfg.storage_path, "%s/", storage.path().c_str());
    STR_copy(VM_state().pageName, "Alarms.teq", sizeof VM_state().pageName);
  }
  void TearDown() override {
    cfg.built_in_dialog = 0;
    cfg.storage_path[0] = '\0';
    AlarmTest::TearDown();
  }
  // A loaded three-row history of list "X" in the page version `version` (more
  // simulator settings in `extra`).
  FileViewerObject* loadedList(int version, const std::string& service, const std::string& extra = "") {
    configure("X", "history=3&block=100&version=" + service + extra);
    set(kFull, "AlarmsListNr.", "X");
    set(kFull, "Version.", std::to_string(version));
    FileViewerObject* v = viewer(kFull);
    update(v);
    set(kFull, "LoadAlrsAction.", "STARTLOADDATAS");
    for (int i = 0; i < 5; ++i) update(v);
    EXPECT_EQ(ctx(v)->rowsLoaded, 3);
    return v;
  }
  // The three-row history of version 1 with these texts of its types, once exported.
  FileViewerObject* exportedV1(const char* pump, const char* valve, const char* tank) {
    LANG_addText("X_100", pump);
    LANG_addText("X_101", valve);
    LANG_addText("X_102", tank);
    set(kFull, "AlarmsTxtFromCSV.", "1");
    FileViewerObject* v = loadedList(1, "1.00");
    exportList(v);
    return v;
  }
  void exportList(FileViewerObject* v) {
    set(kFull, "SaveAlrsAction.", "SAVEDATASTOFILE");
    update(v);
    EXPECT_EQ(get(kFull, "SaveAlrsAction."), "0");
  }
  static std::string fixture(const char* name) {
    return lvtest::readFile(lvtest::sourceDir() + "/tests/data/history/" + name);
  }
  lvtest::TempDir storage;
};

TEST_F(AlarmExport, Version1WritesTheCsvWithAnEmptyBlockSequenceField) {
  FileViewerObject* v = exportedV1("Pump A", "Valve B", "Tank C");
  EXPECT_EQ(lvtest::readFile(storage.file("Alr_Alarms.teq_1.csv")), fixture("alarm_export_v1.csv"));
  exportList(v);
  EXPECT_TRUE(lvtest::fileExists(storage.file("Alr_Alarms.teq_2.csv")));
}

TEST_F(AlarmExport, Version2WritesTheTsvWithAHeaderBelowItsLimit) {
  LANG_addText("Alarm Txt", std::string(3090, 'A').c_str());
  FileViewerObject* v = loadedList(22, "2.01");
  exportList(v);
  EXPECT_EQ(lvtest::readFile(storage.file("Alr_Alarms.teq_1.tsv")), fixture("alarm_export_v2.tsv"));
}

// A text with the separator, a quote or a line break is one quoted field (its quotes
// doubled); plain texts stay as they are.
TEST_F(AlarmExport, TextsWithTheSeparatorStayOneColumn) {
  exportedV1("Pump; A", "Valve \"B\"", "Tank C");
  const std::string csv = lvtest::readFile(storage.file("Alr_Alarms.teq_1.csv"));
  EXPECT_NE(csv.find("\n;1;100;\"Pump; A\";17.08.2020 05:52:00;"), std::string::npos) << csv;
  EXPECT_NE(csv.find("\n;2;101;\"Valve \"\"B\"\"\";17.08.2020 05:53:00;"), std::string::npos) << csv;
  EXPECT_NE(csv.find("\n;3;102;Tank C;17.08.2020 05:54:00;"), std::string::npos) << csv;
}

TEST_F(AlarmExport, Version2TextsWithATabStayOneColumn) {
  FileViewerObject* v = loadedList(22, "2.01", "&text=Tab%09inside");
  exportList(v);
  const std::string tsv = lvtest::readFile(storage.file("Alr_Alarms.teq_1.tsv"));
  // The rows of the fixture (below its header) with the quoted text in place of "extra <item>".
  const std::string plain = fixture("alarm_export_v2.tsv");
  std::string want = plain.substr(plain.find("\n1\t100\t"));
  for (const char* item : {"extra 1", "extra 2", "extra 3"}) {
    const size_t at = want.find(item);
    ASSERT_NE(at, std::string::npos) << item;
    want.replace(at, std::strlen(item), "\"Tab\tinside\"");
  }
  EXPECT_EQ(tsv.substr(tsv.find("\n1\t100\t")), want);
}

TEST_F(AlarmExport, ThePageNameOfTheServerStaysInsideTheStorageFolder) {
  struct Case {
    const char* page;
    const char* file;
  } cases[] = {
      {"../../etc/Alarms.teq", "Alr_etcAlarms.teq_1.csv"},
      {"..\\..\\x:Alarms.teq", "Alr_xAlarms.teq_1.csv"},
      {"sub/..../page", "Alr_subpage_1.csv"},
  };
  for (const Case& c : cases) {
    STR_copy(VM_state().pageName, c.page, sizeof VM_state().pageName);
    char path[EM_NAME_SIZE];
    ASSERT_GT(EM_numberedExportName(path, "Alr_", ".csv"), 0) << c.page;
    EXPECT_EQ(std::string(path), storage.file(c.file)) << c.page;
  }
}

TEST_F(AlarmExport, WithoutBuiltInDialogsTheSaveDialogChoosesAndNobodyOffscreenAnswers) {
  cfg.built_in_dialog = 0;
  FileViewerObject* v = loadedList(1, "1.00");
  EXPECT_EQ(EM_datedFileName("Alr_", ".csv"), 18);
  EXPECT_STREQ(EM_exportName(), "Alr_2023-11-14.csv");  // the test clock's day
  exportList(v);
  EXPECT_TRUE(std::filesystem::is_empty(storage.path()));
}

// The numbered export's file, and what another writer stores under its name while
// the export runs.
std::string numberedFile;
void storeByRename() {
  const std::string other = numberedFile + ".other";
  const int fd = ::open(other.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  (void)!::write(fd, "another writer's", 16);
  ::close(fd);
  ::rename(other.c_str(), numberedFile.c_str());
}
void writeIntoIt() {
  const int fd = ::open(numberedFile.c_str(), O_WRONLY);
  (void)!::write(fd, "another writer's", 16);
  ::close(fd);
}

// On a full disk (writes fail past 64 bytes) the export is reported as failed and
// the numbered name it took is given back: no empty or cut file stays. A whole file
// another writer stored under that name meanwhile stays.
TEST_F(AlarmExport, AFullDiskLeavesNoExportBehind) {
  FileViewerObject* v = loadedList(1, "1.00");
  numberedFile = storage.file("Alr_Alarms.teq_1.csv");
  struct Case {
    const char* label;
    void (*meanwhile)();
    std::vector<std::string> left;
  } cases[] = {
      {"nothing else written", nullptr, {}},
      {"a whole file stored by a rename", storeByRename, {"Alr_Alarms.teq_1.csv"}},
      {"a file written into the one made", writeIntoIt, {"Alr_Alarms.teq_1.csv"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove(numberedFile);
    SV_showMessageBoxText("");
    const lvtest::ChildRun run = lvtest::runInChild([&] {
      lvtest::FileSizeLimit limit(64, c.meanwhile);
      exportList(v);
      std::printf("%s|%s", LOG_lastErrorText(), SV_messageBoxText());
      return 0;
    });
    EXPECT_NE(run.output.find("Failed to save file:\n" + numberedFile), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("successfully"), std::string::npos) << run.output;
    EXPECT_EQ(lvtest::entriesOf(storage.path()), c.left);
    if (!c.left.empty()) {
      EXPECT_EQ(lvtest::readFile(numberedFile), "another writer's");
    }
  }
}

TEST_F(AlarmExport, AFolderThatCannotBeWrittenIsReported) {
  std::snprintf(cfg.storage_path, sizeof cfg.storage_path, "%s/", storage.file("file").c_str());
  lvtest::writeFile(storage.file("file"), "not a folder");
  FileViewerObject* v = loadedList(1, "1.00");
  exportList(v);
  EXPECT_NE(env.log().find("Failed to save file:"), std::string::npos);
}

}  // namespace
