// The log file over months: each start keeps the run before, the generations stay
// bounded, the file's own size decides, a file that refuses writes loses no line it
// can keep and dates the gap from the first it lost, and no count waits for a line
// that never comes. A console that stops reading holds nothing.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>

#include "core/clock.h"
#include "core/config_record.h"
#include "core/log.h"
#include "core/log_routine.h"
#include "core/os_files.h"
#include "support/test_support.h"

namespace {

bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    lvtest::resetCoreState();
    OS_setAppFolder(dir.path().c_str());
    cfg.debug_level = 1;
    std::strcpy(cfg.log_file, "test_log.txt");
    LOG_enable(true);
  }
  void TearDown() override { LOG_reset(); }
  std::string logPath() { return dir.file("test_log.txt"); }
  std::string generation(int g) { return logPath() + "." + std::to_string(g); }
  std::string logText() {
    LOG_flush();
    return lvtest::readFile(logPath());
  }

  lvtest::TempDir dir;
  lvtest::ManualClock clock{1700000000};
};

// A start (after a crash or a kill as after a clean end) keeps the run before as the
// newest older generation, moving the older ones down; a file without a line is no
// run. The generations together stay within their bound, the oldest going first.
TEST_F(LogFileTest, EachStartKeepsTheRunBeforeAndTheGenerationsStayBounded) {
  for (int run = 1; run <= 3; ++run) {
    LOG_startNewFile();
    LOG_open(true);
    LOG_print(1, "run %d: 404 Not Found\n", run);
    LOG_flush();  // a kill now: nothing closes the log
    LOG_reset();
    LOG_enable(true);
  }
  LOG_startNewFile();
  EXPECT_TRUE(has(lvtest::readFile(generation(1)), "run 3: 404 Not Found\n"));
  EXPECT_TRUE(has(lvtest::readFile(generation(2)), "run 2: 404 Not Found\n"));
  EXPECT_TRUE(has(lvtest::readFile(generation(3)), "run 1: 404 Not Found\n"));
  EXPECT_EQ(lvtest::readFile(logPath()), "\xEF\xBB\xBF");
  LOG_startNewFile();
  EXPECT_TRUE(has(lvtest::readFile(generation(1)), "run 3: 404 Not Found\n")) << "an empty log is no run";
  EXPECT_FALSE(lvtest::fileExists(generation(4)));

  // Generations of 900 KB: as many as the bound holds are kept, below and at it.
  const std::string big(900 * 1024, 'g');
  struct Case {
    int starts;
    int kept;
  } const cases[] = {{3, 3}, {4, 4}, {5, 4}, {8, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.starts);
    for (int g = 1; g <= LOG_GENERATIONS_MAX + 2; ++g) std::filesystem::remove(generation(g));
    for (int s = 0; s < c.starts; ++s) {
      lvtest::writeFile(logPath(), big + std::to_string(s));
      LOG_startNewFile();
    }
    int kept = 0;
    int64_t bytes = 0;
    for (int g = 1; lvtest::fileExists(generation(g)); ++g, ++kept) bytes += std::filesystem::file_size(generation(g));
    EXPECT_EQ(kept, c.kept);
    EXPECT_LE(bytes, LOG_KEPT_BYTES);
    EXPECT_EQ(lvtest::readFile(generation(1)), big + std::to_string(c.starts - 1));
  }
  // Small runs (a restart every few seconds): never more than the most generations.
  for (int s = 0; s < LOG_GENERATIONS_MAX + 5; ++s) {
    lvtest::writeFile(logPath(), "short run " + std::to_string(s) + "\n");
    LOG_startNewFile();
  }
  EXPECT_TRUE(lvtest::fileExists(generation(LOG_GENERATIONS_MAX)));
  EXPECT_FALSE(lvtest::fileExists(generation(LOG_GENERATIONS_MAX + 1)));
  EXPECT_EQ(lvtest::readFile(generation(1)), "short run " + std::to_string(LOG_GENERATIONS_MAX + 4) + "\n");
}

// Two instances on one folder: the second one's start keeps the first one's lines,
// and the first follows into the new file within its ten seconds.
TEST_F(LogFileTest, ASecondInstanceKeepsTheFirstOnesLines) {
  LOG_print(1, "first instance\n");
  LOG_flush();
  LOG_startNewFile();  // as the second instance's start does
  LOG_print(1, "first instance, still\n");
  clock.advanceSeconds(11);
  LOG_reportMemoryUsage();
  LOG_print(1, "first instance, followed\n");
  const std::string text = logText();
  const std::string before = lvtest::readFile(generation(1));
  EXPECT_TRUE(has(before, "] first instance\n")) << before;
  EXPECT_TRUE(has(before + text, "] first instance, still\n"));
  EXPECT_TRUE(has(text, "] first instance, followed\n")) << text;
}

// Logrotate's copy-and-truncate beside the program empties the file: the program goes
// on from the file's own size and leaves logrotate's copy where it is.
TEST_F(LogFileTest, TheFilesOwnSizeDecidesWhenToBeginAnew) {
  const std::string line(94, 'l');
  int n = 0;
  for (; n < 9000; ++n) LOG_print(0, "%04d %s\n", n, line.c_str());  // 900 KB
  LOG_flush();
  std::filesystem::copy_file(logPath(), generation(1));
  std::filesystem::resize_file(logPath(), 0);
  for (int second = 0; second < 30; ++second) {
    for (int i = 0; i < 100; ++i, ++n) LOG_print(0, "%04d %s\n", n, line.c_str());
    clock.advanceSeconds(1);
    LOG_reportMemoryUsage();
  }
  EXPECT_GE(std::filesystem::file_size(generation(1)), 900000u);
  EXPECT_FALSE(lvtest::fileExists(generation(2)));
  EXPECT_FALSE(has(logText(), "Log: "));
  // Bytes added by other hands count as well.
  lvtest::writeFile(logPath(), std::string(LOG_MAX_FILE_SIZE, 'o'));
  clock.advanceSeconds(11);
  LOG_reportMemoryUsage();
  LOG_print(1, "after\n");
  EXPECT_TRUE(has(logText(), "Log: begun anew past 1048576 bytes; the lines before are in test_log.txt.1\n"));
  EXPECT_TRUE(lvtest::fileExists(generation(2)));
}

// Callers' counts of lines left out (pictures not found, a failure told once a minute)
// are told at the minute's end and at close, when no line of theirs comes to tell them.
TEST_F(LogFileTest, NoCountWaitsForALineThatNeverComes) {
  LogLinesPerMinute notFound(20, "Pictures not found");
  LogRateLimit readFailure("ILR: Failed to read values");
  auto miss = [&](int from, int to) {
    for (int i = from; i < to; ++i) {
      int64_t left = 0;
      if (notFound.due(&left)) LOG_error(0, " Image file not found [icon%d.png]\n", i);
    }
  };
  miss(1, 41);
  for (int i = 0; i < 5; ++i)
    if (readFailure.due()) LOG_print(1, "ILR: Failed to read values: %s\n", "x");
  std::string text = logText();
  EXPECT_TRUE(has(text, "[icon20.png]")) << text;
  EXPECT_FALSE(has(text, "[icon21.png]"));
  for (int second = 0; second < 61; ++second) {
    clock.advanceSeconds(1);
    LOG_reportMemoryUsage();
  }
  text = logText();
  EXPECT_TRUE(has(text, "] Pictures not found: 20 more not logged\n")) << text;
  EXPECT_TRUE(has(text, "] ILR: Failed to read values: 4 more not logged\n")) << text;
  miss(41, 70);
  readFailure.due();
  readFailure.due();
  readFailure.reset();  // a success ends the run: its count is told
  EXPECT_TRUE(has(logText(), "] ILR: Failed to read values: 1 more not logged\n"));
  LOG_close();
  EXPECT_TRUE(has(lvtest::readFile(logPath()), "] Pictures not found: 9 more not logged\n"));
}

// The log on a disk that fills up and is freed again: the lines that fit in the
// logger's buffer wait and go in, those past it are counted in a gap dated from the
// first of them, and the first line after the gap begins a line of its own.
TEST_F(LogFileTest, AFullDiskKeepsWhatItCanAndDatesTheGapFromItsFirstLostLine) {
  if (::geteuid() != 0) GTEST_SKIP() << "a small disk of its own needs a mount (root)";
  const std::string disk = dir.file("disk");
  std::filesystem::create_directory(disk);
  ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=256k"), 0) << std::strerror(errno);
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{disk};
  std::snprintf(cfg.log_file, sizeof cfg.log_file, "%s/test_log.txt", disk.c_str());
  LOG_print(1, "before\n");
  LOG_flush();
  // Another file takes every block that is left.
  {
    FILE* filler = std::fopen((disk + "/filler").c_str(), "wb");
    ASSERT_NE(filler, nullptr);
    const std::string block(4096, 'f');
    while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() && std::fflush(filler) == 0) {
    }
    std::fclose(filler);
  }
  ::testing::internal::CaptureStderr();
  const std::string text100(100, 't');
  clock.advanceSeconds(5);
  LOG_refusal(LogRefusal::FailedLogin, "WEB: %s may not change anything (401, wrong user or password): %s\n",
              "127.0.0.8", "/kept");
  for (int i = 0; i < 400; ++i) LOG_print(1, "kept %03d %s\n", i, text100.c_str());  // about 50 KB: waits
  LOG_flush();
  clock.advanceSeconds(5);  // 22:13:30
  LOG_refusal(LogRefusal::FailedLogin, "WEB: %s may not change anything (401, wrong user or password): %s\n",
              "127.0.0.8", "/lost");
  for (int i = 0; i < 400; ++i) LOG_print(1, "lost %03d %s\n", i, text100.c_str());
  LOG_flush();
  const std::string stderrText = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(has(stderrText, "could not be written: No space left on device")) << stderrText;
  clock.advanceSeconds(10);
  std::filesystem::remove(disk + "/filler");
  LOG_print(1, "after\n");
  LOG_close();
  const std::string text = lvtest::readFile(disk + "/test_log.txt");
  EXPECT_TRUE(has(text, "] WEB: 127.0.0.8 may not change anything (401, wrong user or password): /kept\n"));
  EXPECT_TRUE(has(text, "kept 399 "));
  const size_t gap = text.find("] Log: ");
  ASSERT_NE(gap, std::string::npos) << text.substr(text.size() - 2000);
  const std::string gapLine = text.substr(gap - 21, text.find('\n', gap) - gap + 22);
  // The failed login at 22:13:30 is the gap's first line, or was kept.
  const bool loginKept = has(text, "/lost\n");
  EXPECT_TRUE(loginKept || has(gapLine, " lines since 14.11.2023 22:13:30 are lost: the file could not be written: "
                                        "No space left on device\n"))
      << gapLine;
  EXPECT_TRUE(has(text, "] after\n"));
  // Every line of the file begins as a line does: nothing is glued onto a cut line.
  size_t at = text.find('\n', text.find("before")) + 1;
  for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = text.substr(at, end - at);
    if (!line.empty()) {
      EXPECT_TRUE(line[0] == '[' && line.find('[', 1) == std::string::npos) << line.substr(0, 80);
    }
  }
}

// A file that may not grow past a size limit (EFBIG): the log says so, goes on in a
// new file and keeps every line.
TEST_F(LogFileTest, AFileAtASizeLimitGoesOnInANewFileAndKeepsItsLines) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit = saved;
  limit.rlim_cur = 100000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  for (int i = 0; i < 3000; ++i) LOG_print(1, "line %04d of a busy day\n", i);
  LOG_flush();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  const std::string text = logText(), before = lvtest::readFile(generation(1));
  EXPECT_TRUE(has(text, "Log: the file could not grow past ")) << text.substr(0, 300);
  EXPECT_TRUE(has(text, " bytes (File too large), so it goes on in a new one; the lines before are in test_log.txt.1\n"));
  EXPECT_FALSE(has(text, "begun anew past 1048576"));
  for (const char* line : {"line 0000 ", "line 1700 ", "line 2999 "}) EXPECT_TRUE(has(before + text, line)) << line;
  int lines = 0;
  for (const std::string* t : {&before, &text})
    for (size_t at = t->find(" of a busy day\n"); at != std::string::npos; at = t->find(" of a busy day\n", at + 1))
      ++lines;
  EXPECT_EQ(lines, 3000);
}

// With -v and a console that stops reading (a pipe nobody reads), the log and the
// program go on: what the console cannot take is dropped and counted on it once it
// reads again.
TEST_F(LogFileTest, AConsoleThatStopsReadingHoldsNothing) {
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const int savedOut = ::dup(STDOUT_FILENO);
  ::dup2(pipeFds[1], STDOUT_FILENO);
  LOG_reset();
  LOG_enable(true);
  logState.consoleCopy = 1;
  const std::string text100(100, 'c');
  for (int i = 0; i < 20000; ++i) LOG_print(1, "console %05d %s\n", i, text100.c_str());  // 2.5 MB
  LOG_print(1, "the last line\n");
  const std::string file = logText();
  ::fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
  std::string shown;
  char buffer[65536];
  for (int turn = 0; turn < 20 && !has(shown, "not shown on the console"); ++turn) {
    ssize_t n;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) shown.append(buffer, static_cast<size_t>(n));
    LOG_flush();
  }
  logState.consoleCopy = 0;
  ::dup2(savedOut, STDOUT_FILENO);
  ::close(savedOut);
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
  LOG_reset();
  EXPECT_TRUE(has(file, "] the last line\n"));
  EXPECT_EQ(shown.rfind("console 00000 ", 0), 0u) << shown.substr(0, 200);
  EXPECT_TRUE(has(shown, "Log: ")) << shown.substr(shown.size() > 300 ? shown.size() - 300 : 0);
  EXPECT_TRUE(has(shown, " lines not shown on the console: it did not take them\n"));
}

}  // namespace

namespace {

// 40 data files held every second by a backup tool for a day, told as the kept
// records do: each file's first hold and its first end at their time, then summaries
// per file; the log grows by less than 100 KB and every hold is counted. A file held
// again after a quiet hour is told at its time again.
TEST_F(LogFileTest, FilesHeldEverySecondAreToldOnceThenInSummaries) {
  LogRoutine held("File held by another process, records kept and written once it was free");
  auto hold = [&](int file) {
    const std::string name = "/data/trend_" + std::to_string(file) + ".csv";
    if (held.comes(name)) LOG_print(1, "File held by another process, records kept until it is free: %s\n", name.c_str());
    if (held.firstEnd(name)) LOG_print(1, "File free again, kept records written: %s\n", name.c_str());
  };
  for (int second = 0; second < 86400; ++second) {
    for (int file = 0; file < 40; ++file) hold(file);
    clock.advanceSeconds(1);
    LOG_reportMemoryUsage();
  }
  clock.advanceSeconds(3600);
  LOG_reportMemoryUsage();
  hold(7);
  LOG_close();
  std::string text = lvtest::readFile(logPath());
  for (int g = 1; lvtest::fileExists(generation(g)); ++g) text = lvtest::readFile(generation(g)) + text;
  EXPECT_LT(text.size(), 100000u);
  EXPECT_EQ(lvtest::timesLogged(text, "File held by another process, records kept until it is free: /data/trend_3.csv\n"),
            1u);
  EXPECT_EQ(lvtest::timesLogged(text, "File held by another process, records kept until it is free: /data/trend_7.csv\n"),
            2u);
  EXPECT_TRUE(has(text, "[15.11.2023 23:13:20] File held by another process, records kept until it is free: "
                        "/data/trend_7.csv\n"));
  const std::regex summary(R"(once it was free: (\d+) more times since 14\.11\.2023 22:13:20: /data/trend_3\.csv)");
  long counted = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), summary); it != std::sregex_iterator(); ++it)
    counted += std::stol((*it)[1]);
  EXPECT_EQ(counted, 86399);
}

}  // namespace
