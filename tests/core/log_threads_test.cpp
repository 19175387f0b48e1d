// Stress tests for the logger's lock, meant above all for the ThreadSanitizer
// build; they are short enough for every build.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/config_record.h"
#include "core/heap.h"
#include "core/log.h"
#include "core/os_files.h"
#include "support/test_support.h"

namespace {

class LogThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    lvtest::resetCoreState();
    OS_setAppFolder(dir.path().c_str());
    cfg.debug_level = 1;
    std::strcpy(cfg.log_file, "threads_log.txt");
    LOG_enable(true);
  }
  void TearDown() override {
    LOG_hooks() = savedHooks;
    lvtest::resetCoreState();
  }

  lvtest::TempDir dir;
  lvtest::ManualClock clock;
  LogHooks savedHooks = LOG_hooks();
};

std::string payloadOf(int writer) { return std::string(60 + 10 * writer, static_cast<char>('a' + writer)); }

TEST_F(LogThreads, LinesStayWholeWhileTheWorkerClosesAndReopensTheLog) {
  constexpr int writers = 4, linesPerWriter = 1500;
  std::atomic<int> running{writers};
  auto writer = [&](int w) {
    const std::string payload = payloadOf(w);
    for (int i = 0; i < linesPerWriter; ++i) {
      if (i % 2 != 0) {
        LOG_print(1, "W%d %05d %s\n", w, i, payload.c_str());
      } else {
        char line[256];
        std::snprintf(line, sizeof line, "W%d %05d %s\n", w, i, payload.c_str());
        LOG_printText(0, line);
      }
    }
    running--;
  };
  // The worker's side: closes, the 10-second service (flush or close) and reopens.
  std::thread worker([&] {
    for (int round = 0; running.load() > 0; ++round) {
      switch (round % 3) {
        case 0: LOG_close(); break;
        case 1:
          clock.advanceSeconds(11);
          LOG_reportMemoryUsage();
          break;
        default: LOG_open(false); break;
      }
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> pool;
  for (int w = 0; w < writers; ++w) pool.emplace_back(writer, w);
  for (std::thread& t : pool) t.join();
  worker.join();
  LOG_close();

  const std::regex stamp(R"(\[\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d\] )");
  const std::regex written(R"(W([0-3]) (\d{5}) ([a-d]+))");
  std::map<int, std::set<int>> seen;
  std::istringstream in(lvtest::readFile(dir.file("threads_log.txt")));
  std::string line;
  int closes = 0;
  while (std::getline(in, line)) {
    std::smatch m;
    bool stamped = std::regex_search(line, m, stamp, std::regex_constants::match_continuous);
    std::string body = stamped ? line.substr(m.length()) : line;
    if (stamped && body == "-- closed --") {
      closes++;
      continue;
    }
    ASSERT_TRUE(std::regex_match(body, m, written)) << "broken line: " << line;
    int w = std::stoi(m[1]);
    int i = std::stoi(m[2]);
    EXPECT_EQ(m[3].str(), payloadOf(w)) << line;
    EXPECT_EQ(stamped, i % 2 != 0) << line;
    EXPECT_TRUE(seen[w].insert(i).second) << "twice: " << line;
  }
  for (int w = 0; w < writers; ++w) EXPECT_EQ(seen[w].size(), static_cast<size_t>(linesPerWriter)) << w;
  RecordProperty("closes", closes);
}

// True when `text` is the start of one of the messages the test reports.
bool startsAMessage(const std::string& text) {
  const std::string report = "Error ?: report ";
  const std::string heap = "Out of memory in heap 2\n";
  if (heap.compare(0, text.size(), text) == 0) return true;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool ok = i < report.size() ? (report[i] == '?' ? c >= '1' && c <= '3' : c == report[i]) : std::isdigit(c) != 0;
    if (!ok) return false;
  }
  return true;
}

TEST_F(LogThreads, ErrorReportsFromEveryThreadKeepTheBoxTextWhole) {
  static char box[LOG_ERROR_TEXT_SIZE];
  std::memset(box, 0, sizeof box);
  LOG_hooks().messageBoxText = [] { return box; };
  // Clearing the box writes a CO, which may allocate in heap 2 while heap 2's
  // exhaustion is being reported on another thread.
  LOG_hooks().clearErrorType = [] { MU_allocHeap2(8); };
  errorReporter.msgBoxPageAvailable = 1;
  cfg.warn_btn.flag = 1;
  cfg.mem_heap2_kb = 1;

  constexpr int reporters = 3, reportsEach = 300;
  std::atomic<int> running{reporters};
  std::vector<std::thread> pool;
  for (int r = 1; r <= reporters; ++r)
    pool.emplace_back([&, r] {
      for (int i = 0; i < reportsEach; ++i) LOG_error(r, "report %d\n", i);
      running--;
    });
  pool.emplace_back([&] {
    for (int i = 0; running.load() > 0; ++i) {
      LOG_getErrorMessageCount();
      if (i % 50 == 0) LOG_clearErrors();
    }
  });
  pool.emplace_back([&] {
    while (running.load() > 0)
      if (MU_allocHeap2(64) == nullptr) MU_clearHeap2();
  });
  for (std::thread& t : pool) t.join();

  std::string text(box);
  ASSERT_FALSE(text.empty());
  EXPECT_LE(text.size(), 2047u);
  const std::regex whole(R"(Error [1-3]: report \d+|Out of memory in heap 2)");
  size_t start = 0;
  for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    std::string message = text.substr(start, end - start);
    EXPECT_TRUE(std::regex_match(message, whole)) << "broken message: " << message;
    start = end + 1;
  }
  std::string rest = text.substr(start);
  if (!rest.empty()) {
    // The one message that did not fit is cut and marked.
    ASSERT_GE(rest.size(), 3u);
    EXPECT_EQ(rest.substr(rest.size() - 3), "...");
    EXPECT_TRUE(startsAMessage(rest.substr(0, rest.size() - 3))) << rest;
  }
}

// The log is begun anew on whichever thread logs the line that takes the file past
// its limit, while other threads go on logging and asking for the level: every line
// lands whole in one of the two files, and the level stays as set.
TEST_F(LogThreads, TheFileIsBegunAnewOnOneThreadWhileOthersLog) {
  constexpr int writers = 4, linesPerWriter = 3000;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done)
      if (cfg.debug_level != 1) ADD_FAILURE() << "the level changed";
  });
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w)
    threads.emplace_back([w] {
      const std::string payload = payloadOf(w);
      // Numbered: a recurring line would only be counted.
      for (int i = 0; i < linesPerWriter; ++i) LOG_print(1, "W%d %05d %s\n", w, i, payload.c_str());
    });
  for (std::thread& t : threads) t.join();
  done = true;
  reader.join();
  LOG_close();
  const std::string path = dir.file("threads_log.txt");
  const std::regex whole(R"(\[[0-9. :]{19}\] (W([0-9]) [0-9]{5} ([a-z]+)|Log: .*|-- closed --))");
  int lines = 0;
  for (const std::string& text : {lvtest::readFile(path + ".1"), lvtest::readFile(path)}) {
    EXPECT_LE(text.size(), static_cast<size_t>(LOG_MAX_FILE_SIZE) + 200);
    std::istringstream in(text.substr(text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0));
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(line, m, whole)) << line;
      if (m[2].matched) {
        EXPECT_EQ(m[3].str(), payloadOf(m[2].str()[0] - '0'));
        ++lines;
      }
    }
  }
  EXPECT_GT(lines, 4000) << "the lines of the last two files";
  EXPECT_EQ(cfg.debug_level, 1);
}

}  // namespace
