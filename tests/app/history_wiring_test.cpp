// The audit trail, the file commanders and the converted alarm tables through
// the program's wiring: container names reach the commanders, LV_sort_atblrow
// sorts, presses and page changes reach the audit trail by every road, and the
// Open Log File dump runs on the worker while it writes its stores.
#include "app/program_wiring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "../page/view_test_support.h"
#include "core/config_record.h"
#include "core/os_files.h"
#include "data/co_store.h"
#include "data/data_handover.h"
#include "data/sys_co.h"
#include "history/audit_trail.h"
#include "history/file_commander.h"
#include "net/corva_sim.h"
#include "net/inet.h"
#include "net/transfers.h"
#include "page/object_table.h"
#include "page/pointer_input.h"
#include "page/view_state.h"
#include "widgets/painter_input.h"
#include "widgets/painter_services.h"
#include "widgets/text_field.h"
// After the other headers: the window headers make "slots" a keyword.
#include "app/app_main.h"

namespace {

class HistoryWiring : public ::testing::Test {
 protected:
  void SetUp() override {
    SYSCO_reset();
    PROGRAM_wireSubsystems();
    LFT_reset();
    AUDIT_resetState();
    OS_setDriveRoot(drive.path().c_str());
  }
  void TearDown() override {
    AUDIT_resetState();
    LFT_reset();
    OS_setDriveRoot("/");
    INET_reset();
  }
  // Polls as the main cycle does, each poll stepping the transfers, until the trail's
  // connection is made (within a bound).
  static bool pollUntilActive() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!AUDIT_isActive() && std::chrono::steady_clock::now() < end) {
      VM_hooks().auditPoll();
      XFER_cycle();
      if (!AUDIT_isActive()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return AUDIT_isActive();
  }
  std::string logText() {
    LOG_flush();
    return lvtest::readFile(std::string(OS_getAppFolder()) + "view_log.txt");
  }
  viewtest::ViewEnv env_;
  lvtest::TempDir drive;
};

TEST_F(HistoryWiring, CommanderContainersReachTheCommanders) {
  std::filesystem::create_directories(drive.file("data/logs"));
  CO_setValue("LV_local_ft.LEFT.path", "C:\\data\\");
  EXPECT_STREQ(CO_getValue("LV_LOCAL_FT.left.path"), "C:\\data\\");
  CO_setValue("LV_LOCAL_FT.cmd", "INITIALISE");
  EXPECT_STREQ(CO_getValue("LV_LOCAL_FT.messageId"), "101");
  CO_setValue("LV_Http_Ft.local.path", "C:\\");
  CO_setValue("LV_HTTP_FT.local.selectionName", "/data");
  CO_setValue("LV_HTTP_FT.cmd", "LFTCMD_GOTO_LOCAL_DIR");
  EXPECT_STREQ(CO_getValue("LV_HTTP_FT.local.path"), "C:\\data\\");
  EXPECT_STREQ(CO_getValue("LV_HTTP_FT.cmdResult"), "1");
  // Names the commanders do not know read as the commanders answer them.
  for (const char* name : {"LV_LOCAL_FT.bogus", "LV_HTTP_FT.bogus", "LV_LOCAL_FT.left.bogus"})
    EXPECT_STREQ(CO_getValue(name), "LV_LOCAL_FT container not found") << name;
}

// A copy is no more readable than its source, also where the file was there
// already; a folder's files keep theirs too.
TEST_F(HistoryWiring, CommanderCopiesKeepThePermissionBits) {
  namespace fs = std::filesystem;
  struct Case {
    const char* selection;
    const char* source;
    const char* copy;
    fs::perms mode;
  } cases[] = {
      {"key.pem", "from/key.pem", "to/key.pem", fs::perms::owner_read | fs::perms::owner_write},
      {"run.sh", "from/run.sh", "to/run.sh", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec},
      {"old.txt", "from/old.txt", "to/old.txt", fs::perms::owner_read | fs::perms::owner_write},
      {"/sub", "from/sub/inner.pem", "to/sub/inner.pem", fs::perms::owner_read | fs::perms::owner_write},
  };
  for (const Case& c : cases) {
    fs::create_directories(fs::path(drive.file(c.source)).parent_path());
    lvtest::writeFile(drive.file(c.source), "secret");
    fs::permissions(drive.file(c.source), c.mode);
  }
  fs::create_directories(drive.file("to"));
  lvtest::writeFile(drive.file("to/old.txt"), "readable by all");
  fs::permissions(drive.file("to/old.txt"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                                fs::perms::others_read);
  CO_setValue("LV_LOCAL_FT.left.path", "C:\\from\\");
  CO_setValue("LV_LOCAL_FT.right.path", "C:\\to\\");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selection);
    CO_setValue("LV_LOCAL_FT.left.selectionName", c.selection);
    CO_setValue("LV_LOCAL_FT.cmd", "LFTCMD_COPY_LR");
    EXPECT_STREQ(CO_getValue("LV_LOCAL_FT.messageId"), "104");
    EXPECT_EQ(lvtest::readFile(drive.file(c.copy)), "secret");
    EXPECT_EQ(fs::status(drive.file(c.copy)).permissions(), c.mode);
  }
}

TEST_F(HistoryWiring, TheSortCoSortsATable) {
  const char* values[][2] = {{"$BS12_alm_sortBy.1", "2"},      {"$BS12_alm_size.1", "3"},
                             {"$BS12_alm_ascend.1", "0"},      {"$BS12_atblrow[1].1", "1"},
                             {"$BS12_atblrow[2].1", "2"},      {"$BS12_atblrow[3].1", "3"},
                             {"$BS12_alr_date[1].1", "100"},   {"$BS12_alr_date[2].1", "300"},
                             {"$BS12_alr_date[3].1", "200"}};
  for (const auto& v : values) CO_setValue(v[0], v[1]);
  CO_setInitialValueLoad(1);
  CO_setValue("LV_sort_atblrow", "1");
  CO_setInitialValueLoad(0);
  EXPECT_STREQ(CO_getValue("$BS12_atblrow[1].1"), "1") << "no sort while initial values load";
  CO_setValue("LV_sort_atblrow", "1");
  std::string rows = std::string(CO_getValue("$BS12_atblrow[1].1")) + CO_getValue("$BS12_atblrow[2].1") +
                     CO_getValue("$BS12_atblrow[3].1");
  EXPECT_EQ(rows, "231");
}

TEST_F(HistoryWiring, PressesJumpsAndWritesReachTheAuditTrail) {
  cfg.mfc_http_en = 3;
  cfg.conTimeoutMs = cfg.rcvTimeoutMs = cfg.sndTimeoutMs = 2000;
  nettest::CorvaSim audit;
  audit.option("srvinfo", "AUDITTRAIL=1");
  CO_setValue("AuditTrail.Enabled", "14");
  CO_setValue("AuditTrail.UpdateFrequency", "0");
  CO_setValue("AuditTrail.ContainerInclude", "Level");
  CO_setValue("AuditTrail.ServerURL", ("http://" + audit.host() + "/audit").c_str());
  // The connection spans cycles (a busy machine takes more than one poll's share).
  ASSERT_TRUE(pollUntilActive());
  const int32_t start = AUDIT_batchRecords();
  EXPECT_TRUE(PAINTER_services().auditMouseEnabled());
  ObPoint point{5, 6};
  PAINTER_services().auditMouse(3, &point);
  PressRecord press{7, 8, 1, 0, 0, nullptr, {}};
  PAINTER_inputHooks().auditPress(4, &press);
  TeqObject field{};
  field.id = 5;
  TF_hooks().auditMouse(&field, 9, 10);
  VM_hooks().auditJump("Next.teq");
  CO_setValue("Level", "3");
  EXPECT_EQ(AUDIT_batchRecords(), start + 5);
  EXPECT_NE(std::string(AUDIT_recordBuffer()).find("<m>[UNKNOWN] CONT: Level = 3 ()</m></i>"), std::string::npos);
  // A new server URL starts over; so does the end of the view.
  CO_setValue("AuditTrail.ServerURL", ("http://" + audit.host() + "/audit").c_str());
  EXPECT_EQ(AUDIT_batchRecords(), -1);
  EXPECT_TRUE(pollUntilActive());
  VM_hooks().auditEnd();
  EXPECT_FALSE(AUDIT_isActive());
}

// Run under ThreadSanitizer too: the dump must not read the stores while the
// worker writes them.
TEST_F(HistoryWiring, OpenLogFileDumpsOnTheWorker) {
  CO_setValue("$BS12_alm_size.1", "1");
  CO_setValue("$BS8_alr_state[1].1", "4");
  std::atomic<bool> stop{false};
  std::atomic<bool> ready{false};
  std::thread worker([&] {
    DATA_setWorkerThread();
    ready = true;
    for (int i = 0; !stop; ++i) {
      CO_setValue("Counter", std::to_string(i).c_str());
      CO_setValue("$BS12_alr_date[1].1", std::to_string(i).c_str());
      DATA_serviceHandover();
    }
  });
  while (!ready) std::this_thread::yield();
  bool ran = APP_dumpTablesToLog();
  stop = true;
  worker.join();
  EXPECT_TRUE(ran);
  std::string log = logText();
  EXPECT_NE(log.find("Container variables:"), std::string::npos);
  EXPECT_NE(log.find("$BS8_alr_state[1].1: '4', '"), std::string::npos) << log;
}

}  // namespace
