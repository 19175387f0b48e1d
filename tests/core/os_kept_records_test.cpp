// A page's writes of a data file another process holds (a spreadsheet, a share
// client, a backup tool): kept in a file of their own beside it, on the disk, and
// moved into it in order once it is free, also by the next run after a kill.
#include "core/os_kept_records.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/config_record.h"
#include "core/log.h"
#include "core/os_files.h"
#include "core/os_page_files.h"
#include "support/deployment.h"
#include "support/full_disk.h"
#include "support/test_support.h"

namespace {

class KeptRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    lvtest::resetCoreState();
    OS_setAppFolder((app_.path() + "/").c_str());
    OS_setHmiPath(app_.path().c_str());
    OS_setOwnFileNames({"LumaviewTor.xml"});
    cfg.debug_level = 1;
    std::strcpy(cfg.log_file, "log.txt");
    LOG_enable(true);
  }
  void TearDown() override {
    OS_setOwnFileNames({});
    LOG_reset();
    OS_resetFiles();
  }
  std::string log() {
    LOG_flush();
    return lvtest::readFile(app_.file("log.txt"));
  }
  std::string file(const std::string& name) const { return lvtest::readFile(app_.file(name)); }
  // The kept files of the project folder.
  std::vector<std::string> keptFiles() const {
    std::vector<std::string> kept;
    for (const std::string& name : lvtest::entriesOf(app_.path()))
      if (OS_isKeptRecordsName(name)) kept.push_back(name);
    return kept;
  }
  OsPageWrite append(const std::string& name, const std::string& text) {
    return OS_appendPageFile(app_.file(name), text);
  }
  // What a new process of the program knows: nothing kept, no folder looked through.
  static void newRun() {
    OS_resetKeptRecords();
    OS_resetProjectSurvey();
  }

  lvtest::TempDir app_;
};

// The records of a held file are on the disk beside it, not in memory, in the
// order made; other files go on at once; once the file is free they go into it
// in order, before any later record, and the kept file is gone.
TEST_F(KeptRecords, AHeldFileGetsItsRecordsInOrderOnceFree) {
  for (const bool saving : {false, true}) {
    SCOPED_TRACE(saving ? "another instance's save in place" : "a reader's lock");
    lvtest::writeFile(app_.file("log.csv"), "r0\n");
    const int held = lvtest::heldByAnotherProcess(app_.file("log.csv"), saving);
    ASSERT_GE(held, 0);
    EXPECT_EQ(append("log.csv", "r1\n"), OsPageWrite::Kept);
    EXPECT_EQ(append("other.csv", "o1\n"), OsPageWrite::Written);
    EXPECT_EQ(append("log.csv", "r2\n"), OsPageWrite::Kept);
    OS_writeKeptRecords();
    EXPECT_EQ(file("log.csv"), "r0\n");
    EXPECT_EQ(file("other.csv"), "o1\n");
    const std::vector<std::string> kept = keptFiles();
    ASSERT_EQ(kept.size(), 1u);
    const std::string onDisk = file(kept[0]);
    EXPECT_LT(onDisk.find("r1\n"), onDisk.find("r2\n")) << onDisk;
    lvtest::letGo(held);
    OS_writeKeptRecords();
    EXPECT_EQ(file("log.csv"), "r0\nr1\nr2\n");
    EXPECT_TRUE(keptFiles().empty());
    EXPECT_EQ(append("log.csv", "r3\n"), OsPageWrite::Written);
    EXPECT_EQ(file("log.csv"), "r0\nr1\nr2\nr3\n");
    std::filesystem::remove(app_.file("other.csv"));
  }
  // The second hold of the file is routine: counted, and told in a summary by close.
  EXPECT_EQ(lvtest::timesLogged(log(), "File held by another process, records kept until it is free: "), 1u);
  EXPECT_EQ(lvtest::timesLogged(log(), "File free again, kept records written: "), 1u);
  LOG_close();
  EXPECT_NE(log().find("File held by another process, records kept and written once it was free: 1 more times since "),
            std::string::npos)
      << log();
}

// A "Clear log" (the file overwritten with its header) while the file is held ends
// what was kept for it before: those records are dropped with a line, never
// written after the header. Replaced by a rename the file is new and free at once;
// a file mounted on its own is written in place, so the clear itself is kept.
TEST_F(KeptRecords, AClearUnderAHeldLockLeavesTheHeaderAndLaterRecords) {
  for (const bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "written in place (a file mounted on its own)" : "replaced by a rename");
    lvtest::TempDir volume;
    const std::string path = app_.file("log.csv");
    lvtest::writeFile(inPlace ? volume.file("log.csv") : path, "r0\n");
    if (inPlace) lvtest::writeFile(path, "under the mount");
    const lvtest::ChildRun run = lvtest::runInChild([&] {
      lvtest::ManualClock clock(1700000000);
      std::string holder = path;
      if (inPlace && (holder = lvtest::mountFileOver(volume.file("log.csv"), path)).empty()) return 3;
      // Without a mount, renames fail as over a mount point and the file holds it.
      if (holder == path) lvtest::writeFile(path, "r0\n");
      const int held = lvtest::heldByAnotherProcess(holder);
      if (held < 0) return 2;
      append("log.csv", "r1\n");
      append("log.csv", "r2\n");
      clock.advanceSeconds(60);
      const OsPageWrite cleared = OS_replacePageFile(path, "HEADER\n");
      append("log.csv", "r3\n");
      std::printf("cleared=%d while held=[%s]", static_cast<int>(cleared), lvtest::readFile(holder).c_str());
      lvtest::letGo(held);
      OS_writeKeptRecords();
      std::printf(" free=[%s] kept=%zu", lvtest::readFile(holder).c_str(), keptFiles().size());
      return 0;
    });
    if (run.exitCode == 3) GTEST_SKIP() << "no mount here";
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::string whileHeld = inPlace ? "cleared=1 while held=[r0\n]" : "cleared=0 while held=[HEADER\nr3\n]";
    EXPECT_NE(run.output.find(whileHeld + " free=[HEADER\nr3\n] kept=0"), std::string::npos) << run.output;
    EXPECT_NE(log().find("File overwritten, 2 records kept for it from 14.11.2023 22:13:20 dropped: "),
              std::string::npos)
        << log();
  }
}

// A run killed (or a power cut) while the file is held leaves its kept file: the
// next run that writes into the folder takes it over, and every record the killed
// run made reaches the file before the new run's, whether the file is free by then
// or still held.
TEST_F(KeptRecords, RecordsOfAKilledRunReachTheFileAtTheNextRun) {
  for (const bool stillHeld : {false, true}) {
    SCOPED_TRACE(stillHeld ? "still held at the next run" : "free at the next run");
    newRun();
    const std::string path = app_.file("log.csv");
    lvtest::writeFile(path, "r0\n");
    std::string made;
    for (int n = 1; n <= 300; ++n) made += "r" + std::to_string(n) + "\n";
    const lvtest::ChildRun killed = lvtest::runInChild([&] {
      const int held = lvtest::heldByAnotherProcess(path);
      for (int n = 1; n <= 300; ++n)
        if (append("log.csv", "r" + std::to_string(n) + "\n") != OsPageWrite::Kept) return 1;
      ::raise(SIGKILL);
      return held;
    });
    EXPECT_EQ(killed.exitCode, -1) << killed.output;
    EXPECT_EQ(file("log.csv"), "r0\n");
    ASSERT_EQ(keptFiles().size(), 1u);
    const int held = stillHeld ? lvtest::heldByAnotherProcess(path) : -1;
    EXPECT_EQ(append("log.csv", "s1\n"), stillHeld ? OsPageWrite::Kept : OsPageWrite::Written);
    append("log.csv", "s2\n");
    lvtest::letGo(held);
    OS_writeKeptRecords();
    EXPECT_EQ(file("log.csv"), "r0\n" + made + "s1\ns2\n");
    EXPECT_TRUE(keptFiles().empty());
  }
  EXPECT_EQ(lvtest::timesLogged(log(), "Records kept by an earlier run found, 300 since "), 2u) << log();
}

// The kept file as a run killed in the middle of a move leaves it: the data file's
// length when the move began is in it, and the records moved before the kill are
// not written again. A record cut by the kill is no record. Written out here from
// the file's layout.
TEST_F(KeptRecords, AMoveKilledInItsMiddleWritesNoRecordTwice) {
  const auto kept = [](const std::string& file, const std::string& mark, const std::string& writes) {
    return "LUMAVIEW KEPT RECORDS 1\nfile " + file + "\nmoving " + mark + "\n" + writes;
  };
  const std::string none(20, '-'), at3 = "00000000000000000003";
  const std::string r1r2 = "a 3 1700000000000\nr1\n\na 3 1700000001000\nr2\n\n";
  struct Case {
    const char* label;
    std::string keptFile;
    std::string before;  // the data file when the next run starts
    std::string after;
  } cases[] = {
      {"no move began", kept("log.csv", none, r1r2), "r0\n", "r0\nr1\nr2\ns\n"},
      {"a move began, nothing written", kept("log.csv", at3, r1r2), "r0\n", "r0\nr1\nr2\ns\n"},
      {"a move wrote part of a record", kept("log.csv", at3, r1r2), "r0\nr1\nr", "r0\nr1\nr2\ns\n"},
      {"a move wrote everything", kept("log.csv", at3, r1r2), "r0\nr1\nr2\n", "r0\nr1\nr2\ns\n"},
      {"another writer came after the mark", kept("log.csv", at3, r1r2), "r0\nx\n", "r0\nx\nr1\nr2\ns\n"},
      {"a record cut by the kill", kept("log.csv", none, "a 3 1700000000000\nr1\n\na 3 17000"), "r0\n",
       "r0\nr1\ns\n"},
      {"an overwrite kept, then a record", kept("log.csv", none, "r 2 1700000000000\nH\n\na 3 1700000001000\nr1\n\n"),
       "r0\n", "H\nr1\ns\n"},
      {"kept for one of the program's own files", kept("LumaviewTor.xml", none, r1r2), "r0\n", "r0\ns\n"},
      {"no kept file", "garbage\n", "r0\n", "r0\ns\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    newRun();
    lvtest::writeFile(app_.file("LumaviewTor.xml"), "settings");
    lvtest::writeFile(app_.file("log.csv"), c.before);
    lvtest::writeFile(app_.file(".log.csv.lumaview-0123456789abcdef.kept"), c.keptFile);
    append("log.csv", "s\n");
    EXPECT_EQ(file("log.csv"), c.after);
    EXPECT_EQ(file("LumaviewTor.xml"), "settings");
    std::filesystem::remove(app_.file(".log.csv.lumaview-0123456789abcdef.kept"));
  }
}

// Past OS_KEPT_BYTES_MAX kept for one file (a lock held for days) the oldest
// records go, with a line telling how many and from when to when; the rest reach
// the file in order once it is free.
TEST_F(KeptRecords, PastTheBoundTheOldestGoWithTheirCountAndTime) {
  lvtest::ManualClock clock(1700000000);
  const std::string path = app_.file("log.csv");
  lvtest::writeFile(path, "");
  const int held = lvtest::heldByAnotherProcess(path);
  const std::string block((1 << 20) - 7, '.');
  constexpr int kRecords = 80;
  for (int n = 0; n < kRecords; ++n) {
    char head[16];
    std::snprintf(head, sizeof head, "%06d", n);
    ASSERT_EQ(append("log.csv", head + block + "\n"), OsPageWrite::Kept) << n;
    clock.advanceSeconds(1);
  }
  lvtest::letGo(held);
  OS_writeKeptRecords();
  const std::string text = file("log.csv");
  ASSERT_FALSE(text.empty());
  const int first = std::atoi(text.substr(0, 6).c_str());
  const int kept = static_cast<int>(text.size() / (1 << 20));
  EXPECT_EQ(first + kept, kRecords) << "the newest kept, the oldest gone";
  EXPECT_LE(static_cast<int64_t>(text.size()), OS_KEPT_BYTES_MAX);
  for (int n = first; n < kRecords; ++n) {
    char head[16];
    std::snprintf(head, sizeof head, "%06d", n);
    ASSERT_EQ(text.substr(static_cast<size_t>(n - first) << 20, 6), head) << "in order";
  }
  EXPECT_NE(log().find("Records kept for a held file dropped, the oldest first: "), std::string::npos) << log();
  EXPECT_NE(log().find(" from 14.11.2023 22:13:20 to "), std::string::npos) << log();
  EXPECT_NE(log().find("(more than 64 MB kept): "), std::string::npos) << log();
}

// A run killed while it drops the oldest records past the bound (the rest being
// copied into a file of their own) leaves one kept file for the next run, never
// two with the same records: every record reaches the file once, in order, and
// nothing is left beside it.
TEST_F(KeptRecords, AKillWhileTheOldestAreDroppedWritesNoRecordTwice) {
  const std::string path = app_.file("log.csv");
  lvtest::writeFile(path, "");
  const int held = lvtest::heldByAnotherProcess(path);
  ASSERT_GE(held, 0);
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    const std::string padding(1000, '.');
    for (long n = 1;; ++n) append("log.csv", std::to_string(n) + padding + "\n");
  }
  ASSERT_GT(child, 0);
  // Killed once the copy of the newest records is under way: a second file beside
  // the data file, past its first megabyte.
  const auto copying = [&] {
    int beside = 0;
    bool grown = false;
    for (const std::string& name : lvtest::entriesOf(app_.path())) {
      if (name.find(".lumaview-") == std::string::npos) continue;
      ++beside;
      std::error_code ec;
      const uintmax_t size = std::filesystem::file_size(app_.file(name), ec);
      grown = grown || (!ec && size > (1u << 20) && static_cast<int64_t>(size) < OS_KEPT_BYTES_MAX / 2);
    }
    return beside >= 2 && grown;
  };
  bool caught = false;
  for (int i = 0; i < 600000 && !(caught = copying()); ++i) ::usleep(200);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_TRUE(caught) << "the copy was never seen under way";
  newRun();
  lvtest::letGo(held);
  EXPECT_EQ(append("log.csv", "s\n"), OsPageWrite::Written);
  const std::string text = file("log.csv");
  ASSERT_FALSE(text.empty());
  long expected = std::atol(text.c_str());
  size_t at = 0;
  for (size_t end; (end = text.find('\n', at)) != std::string::npos && text[at] != 's'; at = end + 1, ++expected)
    ASSERT_EQ(std::atol(text.c_str() + at), expected) << "at byte " << at;
  EXPECT_EQ(text.substr(at), "s\n");
  for (const std::string& name : lvtest::entriesOf(app_.path()))
    EXPECT_EQ(name.find(".lumaview-"), std::string::npos) << name;
}

// Where no kept file can be written (a full disk), the records are dropped: the
// log says so at once, and how many from when once the file takes a write again.
TEST_F(KeptRecords, RecordsNoKeptFileTakesAreToldWithTheirCount) {
  const std::string path = app_.file("log.csv");
  lvtest::writeFile(path, "r0\n");
  const lvtest::ChildRun run = lvtest::runInChild([&] {
    lvtest::ManualClock clock(1700000000);
    const int held = lvtest::heldByAnotherProcess(path);
    {
      lvtest::FileSizeLimit limit(16);
      for (int n = 1; n <= 3; ++n)
        if (append("log.csv", "r" + std::to_string(n) + "\n") != OsPageWrite::Failed) return 1;
    }
    lvtest::letGo(held);
    if (append("log.csv", "r4\n") != OsPageWrite::Written) return 2;
    LOG_flush();
    return 0;
  });
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(file("log.csv"), "r0\nr4\n");
  EXPECT_TRUE(keptFiles().empty());
  EXPECT_EQ(lvtest::timesLogged(log(), "File held by another process and no record can be kept beside it ("), 1u)
      << log();
  EXPECT_NE(log().find("3 records for a held file dropped since 14.11.2023 22:13:20: "), std::string::npos) << log();
}

// Names the program makes beside a file for itself are no page's files: a page
// cannot write a kept file (which a later run would move into any file it names)
// nor a save's temporary.
TEST_F(KeptRecords, APageCannotNameTheProgramsOwnFilesBesideItsFiles) {
  for (const char* name : {".log.csv.lumaview-0123456789abcdef.kept", ".log.csv.lumaview-0123456789abcdef.new"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(OS_isPageSidePath(app_.file(name), name));
  }
  EXPECT_TRUE(OS_isPageSidePath(app_.file("log.csv.kept"), "log.csv.kept"));
}

}  // namespace
