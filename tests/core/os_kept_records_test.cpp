// A page's writes of a data file another process holds (a spreadsheet, a share
// client, a backup tool): kept in a file of their own beside it, on the disk, and
// moved into it in order once it is free, also by the next run after a kill.
#include "core/os_kept_records.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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

// A kept file of another run that is held when this run first looks (a backup tool
// holding every file of the folder at the start, or a run still going that is
// killed later), or that appears while this run goes on, is taken over as soon as
// it is free, within seconds, and its records reach the file before this run's.
TEST_F(KeptRecords, AKeptFileOfAnotherRunIsTakenOverOnceItCanBeLocked) {
  struct Case {
    const char* label;
    bool heldAtStart;  // else it appears after this run's first look
    bool dataHeld;     // the data file too, so this run keeps records of its own
  } cases[] = {
      {"a backup tool holds the data file and the kept file at the start", true, true},
      {"the kept file alone held at the start", true, false},
      {"left while this run goes on", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    newRun();
    lvtest::ManualClock clock(1700000000);
    const std::string path = app_.file("log.csv");
    lvtest::writeFile(path, "r0\n");
    std::string made = "r0\n";
    for (int n = 1; n <= 50; ++n) made += "r" + std::to_string(n) + "\n";
    const auto killedRun = [&] {
      return lvtest::runInChild([&] {
        const int held = lvtest::heldByAnotherProcess(path);
        for (int n = 1; n <= 50; ++n)
          if (append("log.csv", "r" + std::to_string(n) + "\n") != OsPageWrite::Kept) return 1;
        ::raise(SIGKILL);
        return held;
      });
    };
    int backup[2] = {-1, -1};
    if (c.heldAtStart) {
      ASSERT_EQ(killedRun().exitCode, -1);
      ASSERT_EQ(keptFiles().size(), 1u);
      backup[0] = lvtest::heldByAnotherProcess(app_.file(keptFiles()[0]));
      ASSERT_GE(backup[0], 0);
      if (c.dataHeld) backup[1] = lvtest::heldByAnotherProcess(path);
    }
    clock.advanceSeconds(1);
    EXPECT_EQ(append("log.csv", "s1\n"), c.dataHeld ? OsPageWrite::Kept : OsPageWrite::Written);
    if (!c.heldAtStart) {
      ASSERT_EQ(killedRun().exitCode, -1);
    }
    lvtest::letGo(backup[0]);
    lvtest::letGo(backup[1]);
    // Cycles of a second each, a record every cycle.
    int cycles = 0;
    for (; cycles < 10 && !keptFiles().empty(); ++cycles) {
      clock.advanceSeconds(1);
      append("log.csv", "s" + std::to_string(cycles + 2) + "\n");
      OS_writeKeptRecords();
    }
    EXPECT_TRUE(keptFiles().empty());
    EXPECT_LE(cycles, 5) << "taken over within seconds";
    std::string own;
    for (int n = 1; n <= cycles + 1; ++n) own += "s" + std::to_string(n) + "\n";
    const std::string text = file("log.csv");
    if (c.dataHeld) {
      EXPECT_EQ(text, made + own) << "the other run's first";
      continue;
    }
    // This run's went into the free file meanwhile: the other run's once found, in
    // order, among them.
    const size_t at = text.find("r1\n"), length = made.size() - 3;
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.substr(at, length), made.substr(3));
    EXPECT_EQ(text.substr(0, at) + text.substr(at + length), "r0\n" + own);
  }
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

// A left kept file that cannot be read whole: the records before the damage reach
// the file and what follows is removed with a line (a write cut by a kill is no
// write, without one); one without its header is set aside with a line saying why,
// never read for records again; an empty one (a run gone between making it and
// writing its header) is removed once it is not new.
TEST_F(KeptRecords, ADamagedKeptFileIsSetAsideOrCutWithALine) {
  const std::string head = "LUMAVIEW KEPT RECORDS 1\nfile log.csv\nmoving " + std::string(20, '-') + "\n";
  const std::string r1 = "a 3 1700000000000\nr1\n\n", r2 = "a 3 1700000001000\nr2\n\n";
  const std::string hole = head + r1 + std::string("xx\0\0 garbage\n", 14) + r2;
  const std::string damage = std::to_string(head.size() + r1.size()) + " on, " +
                             std::to_string(hole.size() - head.size() - r1.size()) + " bytes removed: ";
  struct Case {
    const char* label;
    std::string keptFile;
    std::string after;  // the data file
    std::string line;   // told
    bool setAside;
  } cases[] = {
      {"garbage", "garbage\n", "r0\ns\n", "Kept records not readable (no kept records), set aside: ", true},
      {"half a header", head.substr(0, 16), "r0\ns\n", "Kept records not readable (its header cut), set aside: ", true},
      {"another version", "LUMAVIEW KEPT RECORDS 2\nfile log.csv\n" + r1, "r0\ns\n",
       "Kept records not readable (another version), set aside: ", true},
      {"a hole after a record", hole, "r0\nr1\ns\n", "Kept records not readable from byte " + damage, false},
      {"a write cut by a kill", head + r1 + "a 3 17000", "r0\nr1\ns\n", "", false},
      {"empty and not new", "", "r0\ns\n", "", false},
  };
  const std::string kept = app_.file(".log.csv.lumaview-0123456789abcdef.kept");
  const std::string aside = app_.file(".log.csv.lumaview-0123456789abcdef.damaged");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    newRun();
    std::filesystem::remove(aside);
    lvtest::writeFile(app_.file("log.csv"), "r0\n");
    lvtest::writeFile(kept, c.keptFile);
    std::filesystem::last_write_time(kept, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    const size_t logged = log().size();
    append("log.csv", "s\n");
    EXPECT_EQ(file("log.csv"), c.after);
    EXPECT_FALSE(std::filesystem::exists(kept));
    EXPECT_EQ(lvtest::readFile(aside), c.setAside ? c.keptFile : "");
    const std::string told = log().substr(logged);
    if (!c.line.empty()) {
      EXPECT_NE(told.find(c.line), std::string::npos) << told;
    }
    EXPECT_EQ(told.find("not readable") != std::string::npos, !c.line.empty()) << told;
    // Hidden from pages and the file commander like a kept file.
    EXPECT_TRUE(OS_isKeptRecordsName(".log.csv.lumaview-0123456789abcdef.damaged"));
  }
}

// Past OS_KEPT_BYTES_MAX kept for one file (a lock held for days) the oldest
// records go, with a line telling how many and from when to when; the rest reach
// the file in order once it is free, a few megabytes a cycle, and the records made
// meanwhile go behind them.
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
  EXPECT_LE(lvtest::readFile(path).size(), 8u << 20) << "a cycle moves a few megabytes, not all";
  // A record made meanwhile, and the cycles after.
  char last[16];
  std::snprintf(last, sizeof last, "%06d", kRecords);
  EXPECT_EQ(append("log.csv", last + block + "\n"), OsPageWrite::Kept);
  for (int cycle = 0; cycle < 1000 && !keptFiles().empty(); ++cycle) OS_writeKeptRecords();
  EXPECT_TRUE(keptFiles().empty());
  const std::string text = file("log.csv");
  ASSERT_FALSE(text.empty());
  const int first = std::atoi(text.substr(0, 6).c_str());
  const int kept = static_cast<int>(text.size() / (1 << 20));
  EXPECT_EQ(first + kept, kRecords + 1) << "the newest kept, the oldest gone";
  EXPECT_LE(static_cast<int64_t>(text.size()), OS_KEPT_BYTES_MAX + (1 << 20));
  for (int n = first; n <= kRecords; ++n) {
    char head[16];
    std::snprintf(head, sizeof head, "%06d", n);
    ASSERT_EQ(text.substr(static_cast<size_t>(n - first) << 20, 6), head) << "in order";
  }
  EXPECT_NE(log().find("Records kept for a held file dropped, the oldest first: "), std::string::npos) << log();
  EXPECT_NE(log().find(" from 14.11.2023 22:13:20 to "), std::string::npos) << log();
  EXPECT_NE(log().find("(more than 64 MB kept): "), std::string::npos) << log();
}

// A run killed while it keeps records past the bound (in pieces, the oldest ones
// dropped) leaves its pieces for the next run, never two with the same records:
// every record reaches the file once, in order, and nothing is left beside it.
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
  // Killed once past the bound: pieces beside the data file holding nearly all it allows.
  const auto pastTheBound = [&] {
    int beside = 0;
    uintmax_t bytes = 0;
    for (const std::string& name : lvtest::entriesOf(app_.path())) {
      if (name.find(".lumaview-") == std::string::npos) continue;
      ++beside;
      std::error_code ec;
      const uintmax_t size = std::filesystem::file_size(app_.file(name), ec);
      bytes += ec ? 0 : size;
    }
    return beside >= 8 && static_cast<int64_t>(bytes) > OS_KEPT_BYTES_MAX / 8 * 7;
  };
  bool caught = false;
  for (int i = 0; i < 600000 && !(caught = pastTheBound()); ++i) ::usleep(200);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_TRUE(caught) << "the bound was never reached";
  newRun();
  lvtest::letGo(held);
  append("log.csv", "s\n");
  for (int cycle = 0; cycle < 1000 && !keptFiles().empty(); ++cycle) OS_writeKeptRecords();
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

// A card pulled while records are kept on it, and plugged again: the kept file's
// descriptor belongs to the card that went, so it is closed and begun anew. Records
// made while the card is out are kept in memory, those on the card when it went are
// taken over from it, and every record made after the plug reaches the card, in
// order; at exit nothing is said to be held.
TEST_F(KeptRecords, AKeptFileOnACardPulledAndPluggedAgainIsBegunAnew) {
  lvtest::TempDir slot;
  lvtest::PluggableCard card(slot.file("card"));
  if (!card.mounted()) GTEST_SKIP() << "no card of its own here (superuser, loop device, mkfs.ext4)";
  std::filesystem::create_directory_symlink(slot.file("card"), app_.file("data"));
  lvtest::ManualClock clock(1700000000);
  const std::string path = app_.file("data/log.csv");
  lvtest::writeFile(path, "r0\n");
  std::string made = "r0\n";
  const auto record = [&](int n) {
    clock.advanceSeconds(1);
    const std::string text = "r" + std::to_string(n) + "\n";
    made += text;
    return OS_appendPageFile(path, text);
  };
  const int held = lvtest::heldByAnotherProcess(path);
  ASSERT_GE(held, 0);
  EXPECT_EQ(record(1), OsPageWrite::Kept);
  EXPECT_EQ(record(2), OsPageWrite::Kept);
  // What was written so far is on the card when it goes.
  ::sync();
  ASSERT_TRUE(card.pull());
  lvtest::letGo(held);
  EXPECT_EQ(record(3), OsPageWrite::Kept);
  ASSERT_TRUE(card.plug());
  for (int n = 4; n <= 10; ++n) EXPECT_NE(record(n), OsPageWrite::Failed) << n;
  OS_writeKeptRecords();
  EXPECT_EQ(lvtest::readFile(path), made);
  for (const std::string& name : lvtest::entriesOf(slot.file("card")))
    EXPECT_FALSE(OS_isKeptRecordsName(name)) << name;
  OS_tellKeptRecords();
  EXPECT_EQ(log().find("File still held by another process"), std::string::npos) << log();
  EXPECT_NE(log().find("Kept records' file gone with its volume (Input/output error), 2 records since "),
            std::string::npos)
      << log();
}

// A data file bound writable into a read-only folder (a container's volume): no
// file can be kept beside it, so what is made under a lock is kept in memory, told
// at once, bounded (the oldest go past OS_KEPT_MEMORY_BYTES_MAX, told with their
// count), written in order once the file is free, and told as lost with its count
// when the run ends first.
TEST_F(KeptRecords, AWritableFileInAReadOnlyFolderKeepsItsRecordsInMemory) {
  constexpr size_t kBig = 64 << 10;
  struct Case {
    const char* label;
    int records;
    size_t size;  // of each record
    bool freed;   // before the run ends
    bool dropped;
  } cases[] = {
      {"a short lock", 150, 20, true, false},
      {"held to the end of the run", 150, 20, false, false},
      {"just below the bound", static_cast<int>(OS_KEPT_MEMORY_BYTES_MAX / (kBig + 32)) - 1, kBig, true, false},
      {"past the bound", static_cast<int>(OS_KEPT_MEMORY_BYTES_MAX / kBig) + 8, kBig, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove_all(app_.file("data"));
    std::filesystem::create_directories(app_.file("data"));
    const std::string path = app_.file("data/log.csv");
    lvtest::writeFile(path, "");
    const lvtest::ChildRun run = lvtest::runInChild([&] {
      lvtest::ManualClock clock(1700000000);
      if (!lvtest::readOnlyFolderWithWritableFile(app_.file("data"), path)) return 3;
      const int held = lvtest::heldByAnotherProcess(path);
      if (held < 0) return 2;
      for (int n = 1; n <= c.records; ++n) {
        char head[16];
        std::snprintf(head, sizeof head, "%06d", n);
        if (OS_appendPageFile(path, head + std::string(c.size - 7, '.') + "\n") != OsPageWrite::Kept) return 1;
        clock.advanceSeconds(1);
      }
      if (c.freed) lvtest::letGo(held);
      OS_writeKeptRecords();
      OS_tellKeptRecords();
      LOG_flush();
      return 0;
    });
    if (run.exitCode == 3) GTEST_SKIP() << "no read-only folder here";
    ASSERT_EQ(run.exitCode, 0) << run.output << log();
    const std::string text = file("data/log.csv");
    if (!c.freed) {
      EXPECT_EQ(text, "");
      EXPECT_NE(log().find("File still held by another process, 150 records kept in memory since "
                           "14.11.2023 22:13:20 lost: "),
                std::string::npos)
          << log();
      continue;
    }
    ASSERT_FALSE(text.empty());
    const int first = std::atoi(text.c_str());
    EXPECT_EQ(first > 1, c.dropped) << first;
    EXPECT_EQ(static_cast<int>(text.size() / c.size), c.records - first + 1);
    for (int n = first; n <= c.records; ++n) {
      char head[16];
      std::snprintf(head, sizeof head, "%06d", n);
      ASSERT_EQ(text.substr(static_cast<size_t>(n - first) * c.size, 6), head) << "in order";
    }
  }
  EXPECT_NE(log().find("No file can be kept beside a held file (Read-only file system), records kept in memory, "
                       "at most 8 MB: "),
            std::string::npos)
      << log();
  EXPECT_EQ(lvtest::timesLogged(log(), "Records kept for a held file dropped, the oldest first: "), 1u) << log();
  EXPECT_NE(log().find("(more than 8 MB kept): "), std::string::npos) << log();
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
