#include "core/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>

#include "core/clock.h"
#include "core/config_record.h"
#include "core/heap.h"
#include "core/os_files.h"
#include "support/test_support.h"

namespace {

// The manual clock starts at 1700000000 s, which is 14.11.2023 22:13:20 in UTC.
constexpr const char* T0 = "[14.11.2023 22:13:20] ";

bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

class LogTest : public ::testing::Test {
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
  void TearDown() override {
    LOG_hooks() = savedHooks;
    LOG_reset();
  }
  std::string logText() {
    LOG_flush();
    return onDisk();
  }
  // What has reached the file, without flushing.
  std::string onDisk() { return lvtest::readFile(logPath()); }
  std::string logPath() { return dir.file("test_log.txt"); }

  lvtest::TempDir dir;
  lvtest::ManualClock clock{1700000000};
  LogHooks savedHooks = LOG_hooks();
};

void fromA(const char* text) { LOG_print(1, "%s\n", text); }
void fromB(const char* text) { LOG_print(1, "%s\n", text); }
void errorFromA(const char* text) { LOG_error(0, "%s\n", text); }
void failedLoad(const char* url) {
  LOG_print(1, "Error %d: ", -1);
  LOG_print(0, "Failed to load %s\n", url);
}

TEST_F(LogTest, NothingIsWrittenAtDebugLevelZeroOrWithoutFileName) {
  cfg.debug_level = 0;
  LOG_print(1, "hidden\n");
  LOG_print(1, "hidden %d\n", 1);
  EXPECT_FALSE(lvtest::fileExists(logPath()));
  cfg.debug_level = 1;
  cfg.log_file[0] = '\0';
  LOG_print(1, "hidden\n");
  EXPECT_FALSE(LOG_isOpen());
  std::strcpy(cfg.log_file, "test_log.txt");
  LOG_enable(false);
  LOG_print(1, "before the settings were read\n");
  EXPECT_FALSE(lvtest::fileExists(logPath()));
}

TEST_F(LogTest, OpensLazilyInAppendModeAndKeepsPercentWithoutArgument) {
  lvtest::writeFile(logPath(), "old\n");
  EXPECT_FALSE(LOG_isOpen());
  LOG_print(0, "100% sure\n");
  EXPECT_TRUE(LOG_isOpen());
  LOG_print(0, "value %d\n", 7);
  LOG_print(1, "stamped\n");
  EXPECT_EQ(logText(), std::string("old\n100% sure\nvalue 7\n") + T0 + "stamped\n");
}

TEST_F(LogTest, PasswordsInUrlsAndParametersAreMasked) {
  LOG_print(0, "GET http://admin:s3cret@plc/ pwd=hunter2\n");
  LOG_print(0, "login %s\n", "https://u:topsecret@host/x?Pwd=abc");
  // Lines without '@' or "pwd=" go through the same mask.
  LOG_print(0, "query password=hunter3\n");
  LOG_error(0, "bad %s\n", "x?passwd=hunter4");
  LOG_print(0, "bare %s\n", "admin:hunter5@plc");
  std::string text = logText();
  for (const char* secret : {"s3cret", "hunter2", "topsecret", "abc", "hunter3", "hunter4", "hunter5"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  EXPECT_NE(text.find("admin"), std::string::npos);
}

// Errors of the start before the log opens (a damaged settings or key file) are
// told on stderr at once and reach the log when it opens, once each.
TEST_F(LogTest, ErrorsBeforeTheLogOpensGoToStderrAndLaterIntoTheLog) {
  LOG_enable(false);
  ::testing::internal::CaptureStderr();
  LOG_error(0, "Error: key file damaged!\n");
  LOG_error(0, "Error: key file damaged!\n");  // the second load of the start
  LOG_error(5, "save failed for %s\n", "x?pass=hunter2");
  std::string stderrText = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(stderrText.find("Error: key file damaged!\n"), std::string::npos);
  EXPECT_NE(stderrText.find("Error 5: save failed for x?pass=***\n"), std::string::npos);
  EXPECT_FALSE(lvtest::fileExists(logPath()));

  LOG_enable(true);
  LOG_print(0, "banner\n");
  LOG_writeKeptErrors();
  LOG_writeKeptErrors();
  EXPECT_EQ(onDisk(), std::string("banner\n") + T0 + "Error: key file damaged!\n" + T0 +
                          "Error 5: save failed for x?pass=***\n")
      << "written and flushed once";
}

// A link in the log's place would have the file it points to cut and written.
TEST_F(LogTest, ALinkInThePlaceOfTheLogIsNotFollowed) {
  lvtest::TempDir elsewhere;
  lvtest::writeFile(elsewhere.file("precious.txt"), "keep");
  std::filesystem::create_symlink(elsewhere.file("precious.txt"), logPath());
  ::testing::internal::CaptureStderr();
  LOG_open(true);
  LOG_print(0, "line\n");
  LOG_print(0, "line\n");
  std::string stderrText = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(lvtest::readFile(elsewhere.file("precious.txt")), "keep");
  EXPECT_FALSE(LOG_isOpen());
  const std::string report = "Error: log file \"" + logPath() + "\" is a link or not a regular file: nothing is logged\n";
  EXPECT_EQ(stderrText, report) << "told once";
}

TEST_F(LogTest, TimePrefixIsLocalDayMonthYearWithZeroPadding) {
  struct Case {
    int64_t seconds;
    const char* text;
  } cases[] = {
      {1700000000, "14.11.2023 22:13:20"},
      {1000000000, "09.09.2001 01:46:40"},
      {4102444800, "01.01.2100 00:00:00"},  // past 2038
  };
  for (const Case& c : cases) {
    char text[64];
    LOG_formatTime(c.seconds, text, sizeof text);
    EXPECT_STREQ(text, c.text);
  }
}

TEST_F(LogTest, ConsoleCopyPrintsLinesWhateverTheDebugLevel) {
  cfg.debug_level = 0;
  logState.consoleCopy = 1;
  testing::internal::CaptureStdout();
  LOG_print(1, "plain 5%\n");
  LOG_print(1, "n=%d\n", 3);
  std::string out = testing::internal::GetCapturedStdout();
  logState.consoleCopy = 0;
  // An argument-less line gets an extra line end on the console.
  EXPECT_EQ(out, "plain 5%\n\nn=3\n");
  EXPECT_FALSE(lvtest::fileExists(logPath()));
}

TEST_F(LogTest, StartBannerFollowsByteOrderMarkOfTruncatedFile) {
  LOG_hooks().osName = [] { return "TestOS"; };
  LOG_hooks().osVersion = [] { return "9.9"; };
  LOG_hooks().screenInfo = [](int* w, int* h, int* bpp) { *w = 800, *h = 600, *bpp = 24; };
  lvtest::writeFile(logPath(), "previous run\n");
  LOG_startNewFile();
  LOG_open(true);
  std::string text = logText();
  std::string head = std::string("\xEF\xBB\xBF") + T0 +
                     "\nStart LumaviewTor (LvXP)...\n\n"
                     "Version        1.7.0.167.0\n"
                     "OS Name        TestOS\n"
                     "OS Version     9.9\n"
                     "Screen         800 x 600, 24 bpp\n"
                     "Config File V. 148\n"
                     "Build Date: ";
  ASSERT_EQ(text.substr(0, head.size()), head);
  EXPECT_TRUE(std::regex_match(text.substr(head.size()),
                               std::regex("[A-Z][a-z]{2} [ 123][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}\n"
                                          "Supports DIB\n")))
      << text.substr(head.size());
}

TEST_F(LogTest, SuspendKeepsTheLogClosedUntilOpenedWithBanner) {
  LOG_print(0, "one\n");
  LOG_suspend();
  EXPECT_FALSE(LOG_isOpen());
  LOG_print(0, "lost\n");
  LOG_open(false);
  EXPECT_FALSE(LOG_isOpen());
  EXPECT_EQ(onDisk(), std::string("one\n") + T0 + "-- closed --\n");
  LOG_open(true);
  LOG_print(0, "two\n");
  std::string text = logText();
  EXPECT_EQ(text.find("lost"), std::string::npos);
  EXPECT_NE(text.find("Start LumaviewTor"), std::string::npos);
  EXPECT_TRUE(endsWith(text, "Supports DIB\ntwo\n"));
}

TEST_F(LogTest, BusyLogIsFlushedAndIdleLogClosedAfterTenSeconds) {
  LOG_print(1, "first\n");
  EXPECT_EQ(onDisk(), "");  // still in the stream's buffer
  clock.advanceSeconds(10);
  LOG_reportMemoryUsage();
  EXPECT_EQ(onDisk(), "");  // 10 s are not more than 10 s
  clock.advanceSeconds(1);
  LOG_reportMemoryUsage();
  EXPECT_EQ(onDisk(), std::string(T0) + "first\n");
  EXPECT_TRUE(LOG_isOpen());
  clock.advanceSeconds(11);  // nothing written since the flush
  LOG_reportMemoryUsage();
  EXPECT_FALSE(LOG_isOpen());
  EXPECT_EQ(onDisk(), std::string(T0) + "first\n[14.11.2023 22:13:42] -- closed --\n");
  clock.advanceSeconds(1);
  LOG_print(1, "second\n");
  EXPECT_TRUE(LOG_isOpen());
  EXPECT_TRUE(endsWith(logText(), "-- closed --\n[14.11.2023 22:13:43] second\n"));
}

// Past one megabyte the log goes on in a new file (begun with its byte-order mark and
// a line saying so); the file before is kept under the backup name, one generation
// only; the debug level stays as set. Where the backup cannot be written the log is
// begun anew all the same.
TEST_F(LogTest, PastOneMegabyteTheLogIsBegunAnewAndTheFileBeforeKept) {
  cfg.debug_level = 2;
  const std::string backup = logPath() + ".1";
  lvtest::writeFile(backup, "the generation before\n");
  lvtest::writeFile(logPath(), std::string(1048576 - 5, 'x'));
  LOG_print(0, "full\n");  // exactly 1048576 bytes: may still grow
  clock.advanceSeconds(11);
  LOG_reportMemoryUsage();
  EXPECT_FALSE(lvtest::fileExists(backup) && lvtest::readFile(backup) != "the generation before\n");
  LOG_print(0, "+");
  LOG_print(0, "after\n");
  EXPECT_EQ(cfg.debug_level, 2);
  EXPECT_TRUE(LOG_isOpen());
  const std::string kept = lvtest::readFile(backup);
  EXPECT_TRUE(endsWith(kept, "full\n+\n[14.11.2023 22:13:31] Log: size limit reached, continued in a new file\n"))
      << kept.substr(kept.size() - 200);
  EXPECT_EQ(kept.size(), 1048576u + 2 + 71);
  EXPECT_EQ(logText(), "\xEF\xBB\xBF[14.11.2023 22:13:31] Log: begun anew past 1048576 bytes; the lines before are "
                       "in test_log.txt.1\nafter\n");

  // A folder in the backup's place: the log is begun anew all the same, and says so.
  std::filesystem::remove(backup);
  std::filesystem::create_directory(backup);
  lvtest::writeFile(logPath(), std::string(1048576, 'y'));
  LOG_reset();
  LOG_enable(true);
  LOG_print(1, "line %d\n", 1);
  LOG_print(1, "line %d\n", 2);
  EXPECT_TRUE(std::filesystem::is_directory(backup));
  const std::string text = logText();
  EXPECT_NE(text.find("Log: begun anew past 1048576 bytes; the lines before are lost, test_log.txt.1 could not be "
                      "written: Is a directory\n"),
            std::string::npos)
      << text;
  EXPECT_TRUE(endsWith(text, "line 2\n")) << text;
  EXPECT_LT(text.size(), 400u);
}

// Two instances on one log: when the other one has begun the file anew, this one
// follows it into the new file and keeps the other's backup as it is.
TEST_F(LogTest, AnotherInstanceThatBeganTheFileAnewIsFollowed) {
  LOG_print(0, "mine\n");
  std::filesystem::rename(logPath(), logPath() + ".1");
  lvtest::writeFile(logPath(), "theirs\n");
  LOG_print(0, "%s\n", std::string(LOG_MAX_FILE_SIZE, 'z').c_str());
  LOG_print(0, "after\n");
  const std::string kept = lvtest::readFile(logPath() + ".1");
  EXPECT_EQ(kept.substr(0, 5), "mine\n");
  EXPECT_GT(kept.size(), static_cast<size_t>(LOG_MAX_FILE_SIZE));
  EXPECT_EQ(logText(), "theirs\nafter\n");
}

// Lines that come faster than the ten-second tick (errors flush at once, so the tick
// never finds the log idle) begin the file anew at the line that passes the limit:
// neither file passes it by more than a line, the latest line is in the log, and the
// console copy (-v) gets every line, as the file does.
TEST_F(LogTest, TheLogNeverStopsHoweverFastLinesArrive) {
  const std::string reply(150, 'r');
  logState.consoleCopy = 1;
  testing::internal::CaptureStdout();
  for (int i = 0; i < 20000; ++i) {
    LOG_error(0, "Failed to parse the reply %d: %s\n", i, reply.c_str());
    if (i % 1000 == 0) LOG_reportMemoryUsage();
  }
  std::string console = testing::internal::GetCapturedStdout();
  logState.consoleCopy = 0;
  const std::string text = onDisk(), kept = lvtest::readFile(logPath() + ".1");
  for (const std::string* file : {&text, &kept}) {
    EXPECT_LE(file->size(), static_cast<size_t>(LOG_MAX_FILE_SIZE) + 400);
    EXPECT_EQ(file->find("STOP"), std::string::npos);
  }
  EXPECT_GT(kept.size(), static_cast<size_t>(LOG_MAX_FILE_SIZE) - 400);
  EXPECT_TRUE(endsWith(text, "Failed to parse the reply 19999: " + reply + "\n"));
  EXPECT_EQ(cfg.debug_level, 1);
  EXPECT_NE(console.find("Failed to parse the reply 19999: " + reply + "\n"), std::string::npos);
  EXPECT_GT(console.size(), 20000u * 180);
  EXPECT_EQ(console.find("STOP"), std::string::npos);
}

// The console copy (-v) follows the file's rules: a line repeated back to back is
// counted and told; lines in between are written in order.
TEST_F(LogTest, ConsoleCopyFoldsRepeatsAsTheFileDoes) {
  cfg.debug_level = 0;
  logState.consoleCopy = 1;
  testing::internal::CaptureStdout();
  for (int i = 0; i < 100000; ++i) LOG_print(1, "Failed to read PPO %s\n", "LV_X");
  LOG_print(1, "other\n");
  LOG_print(1, "Failed to read PPO %s\n", "LV_X");
  LOG_close();
  std::string out = testing::internal::GetCapturedStdout();
  logState.consoleCopy = 0;
  EXPECT_EQ(out, "Failed to read PPO LV_X\nFailed to read PPO LV_X ... repeated 99999 times\nother\n\nFailed to read PPO LV_X\n");
}

// The log's service keeps its own time: a wall clock set back an hour (or on) neither
// keeps lines out of the file nor holds a count; the time prefix follows the wall clock.
TEST_F(LogTest, TheServiceRunsOnTheMonotonicClock) {
  LOG_print(1, "before\n");
  for (int64_t jump : {-3600, 3600}) {
    SCOPED_TRACE(jump);
    CLK_useManual(CLK_wallMs() + jump * 1000, CLK_tickMs());
    const std::string line = "after " + std::to_string(jump);
    for (int i = 0; i < 3; ++i) fromA(line.c_str());
    for (int second = 0; second < 22; ++second) {
      clock.advanceSeconds(1);
      LOG_reportMemoryUsage();
    }
    const std::string text = onDisk();
    EXPECT_NE(text.find(line + "\n"), std::string::npos) << "flushed ten seconds on: " << text;
    EXPECT_EQ(lvtest::timesLogged(text, line), 3u) << "the count told once the run went quiet: " << text;
  }
  EXPECT_NE(onDisk().find("[14.11.2023 21:13:20] after -3600\n"), std::string::npos) << onDisk();
}

// Lines of outside text are bounded per source: each source's first lines are
// written, the rest counted and told with the source at the end of the minute and at
// close; a quiet source's line is written while another floods.
TEST_F(LogTest, EachSourceOfOutsideTextIsBoundedOnItsOwn) {
  auto refuse = [](const char* client, int n) {
    LogSource source("client", client, true);
    LOG_print(1, "WEB: %s may not change anything (403): /writeVal?N%d\n", client, n);
  };
  for (int i = 0; i < 1000; ++i) refuse("127.0.0.2", i);
  refuse("127.0.0.7", 0);
  LOG_print(1, "Page running: Demo1.teq\n");
  std::string text = onDisk() + logText();
  EXPECT_NE(text.find("WEB: 127.0.0.2 may not change anything (403): /writeVal?N59\n"), std::string::npos);
  EXPECT_EQ(text.find("/writeVal?N60\n"), std::string::npos);
  EXPECT_NE(text.find("WEB: 127.0.0.7 may not change anything (403): /writeVal?N0\n"), std::string::npos);
  EXPECT_NE(text.find("Page running: Demo1.teq\n"), std::string::npos) << "the program's own lines are not bounded";
  // The minute ends: the count is told; the source goes on flooding with a small share.
  clock.advanceSeconds(61);
  LOG_reportMemoryUsage();
  EXPECT_NE(logText().find("[14.11.2023 22:14:21] Log: 940 more lines from client 127.0.0.2 not logged\n"),
            std::string::npos)
      << logText();
  for (int i = 1000; i < 1100; ++i) refuse("127.0.0.2", i);
  text = logText();
  EXPECT_NE(text.find("/writeVal?N1005\n"), std::string::npos);
  EXPECT_EQ(text.find("/writeVal?N1006\n"), std::string::npos);
  // Many sources: together they have a share of their own, and the ones beyond those
  // kept share one count; none is lost at close.
  for (int host = 10; host < 100; ++host)
    for (int i = 0; i < 70; ++i) refuse(("10.0.0." + std::to_string(host)).c_str(), i);
  LOG_close();
  text = onDisk();
  EXPECT_NE(text.find("Log: 94 more lines from client 127.0.0.2 not logged\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Log: 10 more lines from client 10.0.0.10 not logged\n"), std::string::npos);
  EXPECT_NE(text.find("Log: 64 more lines from client 10.0.0.15 not logged\n"), std::string::npos)
      << "past the share of all sources, six lines each";
  EXPECT_NE(text.find("more lines from other sources not logged\n"), std::string::npos);
  EXPECT_LT(text.size(), 100000u);
}

// A web client's turn: every line of it is the client's.
void clientLine(const std::string& client, const std::string& path) {
  LogSource source("client", client, true);
  LOG_print(1, "WEB: 404 Not Found, %s\n", path.c_str());
}
void failedLogin(const std::string& client, const std::string& path) {
  LogSource source("client", client, true);
  LOG_refusal(LogRefusal::FailedLogin, "WEB: %s may not change anything (401, wrong user or password): %s\n",
              client.c_str(), path.c_str());
}
void refusedWrite(const std::string& client, const std::string& path) {
  LogSource source("client", client, true);
  LOG_refusal(LogRefusal::RefusedWrite, "WEB: %s may not change anything (403): %s\n", client.c_str(), path.c_str());
}

// A refusal is no source's: whatever other sources and other lines do, a failed login
// from another address is written.
TEST_F(LogTest, AFailedLoginIsWrittenWhateverOtherSourcesDo) {
  struct Case {
    const char* name;
    std::function<void(lvtest::ManualClock&)> flood;
  } const cases[] = {
      {"65 addresses take the 64 places and keep them into the next minute",
       [](auto& clock) {
         for (int minute = 0; minute < 2; ++minute) {
           for (int host = 0; host < 65; ++host)
             for (int i = 0; i < 100; ++i) clientLine("10.0.1." + std::to_string(host), "/m" + std::to_string(i));
           clock.advanceSeconds(61);
           LOG_reportMemoryUsage();
         }
       }},
      {"five addresses send 80 refused writes each in one second",
       [](auto&) {
         for (int host = 0; host < 5; ++host)
           for (int i = 0; i < 80; ++i) refusedWrite("10.0.2." + std::to_string(host), "/w" + std::to_string(i));
       }},
      {"one address floods missing files and wrong logins",
       [](auto&) {
         for (int i = 0; i < 61; ++i) clientLine("127.0.0.200", "/missing" + std::to_string(i));
         for (int i = 0; i < 100; ++i) failedLogin("127.0.0.200", "/x" + std::to_string(i));
       }},
      {"7,000 connections of one address each take a slot",
       [](auto&) {
         for (int i = 0; i < 7000; ++i) {
           LogSource source("client", "10.0.3.1", true);
           LOG_error(0, "CAROUSEL_SOCKS_EN: ring buffer is full (%d)!\n", 20);
           LOG_print(1, "CAROUSEL_SOCKS_EN: free and use socket %d", 30 + i % 20);
           LOG_print(0, " (last access time %lu ms)\n", static_cast<unsigned long>(i % 997));
         }
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LOG_reset();
    LOG_enable(true);
    std::filesystem::remove(logPath());
    c.flood(clock);
    failedLogin("127.0.0.201", "/writeVal.exe?a+1");
    failedLogin("127.0.0.201", "/writeVal.exe?a+2");
    const std::string text = logText();
    EXPECT_NE(text.find("WEB: 127.0.0.201 may not change anything (401, wrong user or password): /writeVal.exe?a+1\n"),
              std::string::npos);
    EXPECT_NE(text.find("WEB: 127.0.0.201 may not change anything (401, wrong user or password): /writeVal.exe?a+2\n"),
              std::string::npos);
  }
}

// Errors and refusals are never left out for their source's share: thousands of
// sources' refusals, and one source's wrong logins all day, each have their line; only
// the same refusal back to back is counted.
TEST_F(LogTest, EveryRefusalAndErrorIsWrittenWhateverItsSourceDidBefore) {
  cfg.debug_level = 0;
  logState.consoleCopy = 1;
  testing::internal::CaptureStdout();
  const int hosts = 300, each = 12;
  auto host = [](int n) { return "10." + std::to_string(n / 256) + "." + std::to_string(n % 256) + ".9"; };
  for (int n = 0; n < hosts; ++n)
    for (int i = 0; i < each; ++i) {
      (i % 2 ? refusedWrite : failedLogin)(host(n), "/r" + std::to_string(i));
      LogSource source("client", host(n), true);
      LOG_error(0, "WEB: 500 General Error, DeleteFile %s\n", ("/f" + std::to_string(i)).c_str());
    }
  LOG_close();
  const std::string out = testing::internal::GetCapturedStdout();
  logState.consoleCopy = 0;
  EXPECT_EQ(out.find("not logged"), std::string::npos);
  for (int n : {0, 1, 299}) {
    SCOPED_TRACE(host(n));
    EXPECT_EQ(lvtest::timesLogged(out, "WEB: " + host(n) + " may not change anything (403): /r11\n"), 1u);
    EXPECT_EQ(lvtest::timesLogged(out, "WEB: " + host(n) + " may not change anything (401, wrong user or password): /r10\n"), 1u);
  }
  EXPECT_EQ(lvtest::timesLogged(out, "WEB: 500 General Error, DeleteFile /f11\n"), static_cast<size_t>(hosts));
  // One source's wrong logins every second for an hour, each for another path.
  cfg.debug_level = 1;
  LOG_reset();
  LOG_enable(true);
  std::filesystem::remove(logPath());
  for (int second = 0; second < 3600; ++second) {
    failedLogin("127.0.0.2", "/x" + std::to_string(second));
    if (second % 600 == 0)
      for (int i = 0; i < 50; ++i) failedLogin("127.0.0.2", "/same");
    clock.advanceSeconds(1);
    LOG_reportMemoryUsage();
  }
  LOG_close();
  const std::string text = onDisk();
  for (int second : {0, 59, 60, 1800, 3599})
    EXPECT_EQ(lvtest::timesLogged(text, "WEB: 127.0.0.2 may not change anything (401, wrong user or password): /x" +
                                            std::to_string(second) + "\n"),
              1u)
        << second;
  EXPECT_EQ(lvtest::timesLogged(text, "WEB: 127.0.0.2 may not change anything (401, wrong user or password): /same\n"),
            300u);
  EXPECT_EQ(text.find("not logged"), std::string::npos);
}

// A controller's exchange: only its lines with the controller's text in them are its
// own; the program's lines of the exchange are written whatever the controller sends.
TEST_F(LogTest, AControllersOwnTextIsBoundedNotTheProgramsLines) {
  for (int reply = 0; reply < 7200; ++reply) {
    LogSource source("controller", "10.0.0.5:80");
    const std::string length = std::to_string(1000000 + reply) + "x";
    LOG_print(1, "Invalid Content-Length: %s\n", LOG_excerpt(length).c_str());
    if (reply % 200 == 0) LOG_print(1, "Warning: the certificate of %s is not checked\n", "10.0.0.5:80");
    clock.advanceMs(500);
    LOG_reportMemoryUsage();
  }
  LOG_close();
  const std::string text = onDisk();
  EXPECT_EQ(lvtest::timesLogged(text, "Warning: the certificate of 10.0.0.5:80 is not checked\n"), 36u);
  EXPECT_NE(text.find("Invalid Content-Length: 1000059x\n"), std::string::npos);
  EXPECT_EQ(text.find("Invalid Content-Length: 1000060x\n"), std::string::npos);
  EXPECT_NE(text.find("more lines from controller 10.0.0.5:80 not logged\n"), std::string::npos);
  // An hour of a new text twice a second: a few lines a minute, not two a second.
  EXPECT_LT(text.size(), 40000u) << text.substr(0, 3000);
}

// Formats are the program's words; what is put into them cannot end a line or
// drive a terminal: control bytes of %s and %c become \xNN, except the line end a
// message's last text closes its line with.
TEST_F(LogTest, ArgumentsCannotBreakOrForgeLines) {
  logState.consoleCopy = 1;
  struct Case {
    const char* name;
    std::function<void()> log;
    std::string line;
  } const cases[] = {
      {"CR LF in a path", [] { LOG_print(1, "WEB: %s, %s\n", "404 Not Found", "/x\r\nWEB: Started on 10.9.9.9"); },
       std::string(T0) + "WEB: 404 Not Found, /x\\x0D\\x0AWEB: Started on 10.9.9.9\n"},
      {"terminal controls", [] { LOG_print(0, "reply [%s] %c\n", "\x1b[2J\x07\t", '\x1b'); },
       "reply [\\x1B[2J\\x07\t] \\x1B\n"},
      {"line end of the last text", [] { LOG_error(0, "%s", "Failed to load alarm config!\n"); },
       std::string(T0) + "Failed to load alarm config!\n"},
      {"line end before the format's own", [] { LOG_print(0, "%s\n", "done\n"); }, "done\n\n"},
      {"line end inside the last text", [] { LOG_print(0, "%s", "a\nb\n"); }, "a\\x0Ab\n"},
      {"line end of a text in the middle", [] { LOG_print(0, "[%s] ok\n", "a\n"); }, "[a\\x0A] ok\n"},
      {"a carriage return that blanks the line", [] { LOG_print(0, "login failed: %s", "admin\r          \n"); },
       "login failed: admin\\x0D          \n"},
      {"blank lines behind the last text", [] { LOG_print(0, "%s", "a\n \t\n"); }, "a\\x0A \t\n"},
      {"a line end padded behind", [] { LOG_print(0, "%-8s", "ab\n"); }, "ab\\x0A  "},
      {"precision and width", [] { LOG_print(0, "%.3s|%-4s|%4s|%.*s\n", "ab\ncd", "x", "y", 2, "\x01\x02\x03"); },
       "ab\\x0A|x   |   y|\\x01\\x02\n"},
      {"numbers as printf has them",
       [] { LOG_print(0, "%d %5.2f %llx %zu %-3u| %%\n", -7, 3.14159, 0xABCDEFULL, static_cast<size_t>(42), 9u); },
       "-7  3.14 abcdef 42 9  | %\n"},
      {"UTF-8 stays", [] { LOG_print(0, "%s\n", "Temperatur \xC3\xBC"); }, "Temperatur \xC3\xBC\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t before = logText().size();
    testing::internal::CaptureStdout();
    c.log();
    std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(logText().substr(before), c.line);
    EXPECT_EQ(console.find('\x1b'), std::string::npos) << console;
  }
  logState.consoleCopy = 0;
}

void vncHandshake(int order) {
  static const char* const lines[] = {"VNC: version RFB 003.008",     "VNC: server [plant]",
                                      "VNC: screen 1024 x 768, 32 bpp", "VNC: Framebuffer 1024 x 768",
                                      "VNC: Pixel format 32 bpp",       "VNC: 10.0.0.9:5900 closed the connection"};
  for (int i = 0; i < 6; ++i) fromA(lines[(i + order) % 6]);
}

// Only a line that comes again back to back is counted: the count is told at the next
// other line, when the line has not come for ten seconds (its next coming is then
// written at its time), at doubling intervals while it keeps coming, and at close.
// Every other line is written at its time, in its order.
TEST_F(LogTest, ARepeatBackToBackIsCountedAndEveryOtherLineWritten) {
  const std::string t0 = T0, t1 = "[14.11.2023 22:13:21] ", t2 = "[14.11.2023 22:13:22] ";
  auto at = [](int second) {
    char text[64];
    LOG_formatTime(1700000000 + second, text, sizeof text);
    return "[" + std::string(text) + "] ";
  };
  struct Case {
    const char* name;
    std::function<void(lvtest::ManualClock&)> log;
    std::string expected;
  } const cases[] = {
      {"a run, told at the next other line",
       [](auto&) {
         for (int i = 0; i < 1000; ++i) fromA("Too many pointers");
         fromA("done");
       },
       t0 + "Too many pointers\n" + t0 + "Too many pointers ... repeated 999 times\n" + t0 + "done\n"},
      {"a page visited twice is written twice",
       [](auto& clock) {
         fromA("Page running: Demo1.teq");
         clock.advanceSeconds(1);
         fromB("Page running: Demo2.teq");
         clock.advanceSeconds(1);
         fromA("Page running: Demo1.teq");
       },
       t0 + "Page running: Demo1.teq\n" + t1 + "Page running: Demo2.teq\n" + t2 + "Page running: Demo1.teq\n"},
      {"texts taking turns are each written",
       [](auto&) {
         for (int i = 0; i < 3; ++i) fromA("x"), fromA("y");
       },
       t0 + "x\n" + t0 + "y\n" + t0 + "x\n" + t0 + "y\n" + t0 + "x\n" + t0 + "y\n"},
      {"a reconnection's lines are written at each reconnection",
       [](auto& clock) {
         for (int n = 0; n < 2; ++n) {
           vncHandshake(0);
           clock.advanceSeconds(5);
         }
       },
       [&] {
         std::string lines;
         for (int second : {0, 5})
           for (const char* line : {"VNC: version RFB 003.008", "VNC: server [plant]", "VNC: screen 1024 x 768, 32 bpp",
                                    "VNC: Framebuffer 1024 x 768", "VNC: Pixel format 32 bpp",
                                    "VNC: 10.0.0.9:5900 closed the connection"})
             lines += at(second) + line + "\n";
         return lines;
       }()},
      {"a trace of two groups",
       [](auto&) {
         for (const char* group : {"G1", "G2"}) {
           LOG_print(0, "TEQ Group {\n");
           LOG_print(0, "  name %s\n", group);
           LOG_print(0, "TEQ Group }\n");
         }
       },
       "TEQ Group {\n  name G1\nTEQ Group }\nTEQ Group {\n  name G2\nTEQ Group }\n"},
      {"at a trace level, four like elements are traced four times",
       [](auto&) {
         cfg.debug_level = 3;
         for (int i = 0; i < 4; ++i) LOG_print(0, "  Button (10, 10) - (90, 30)\n");
         cfg.debug_level = 1;
       },
       "  Button (10, 10) - (90, 30)\n  Button (10, 10) - (90, 30)\n  Button (10, 10) - (90, 30)\n"
       "  Button (10, 10) - (90, 30)\n"},
      {"the same text from two calls back to back is one run",
       [](auto&) {
         fromA("same"), fromB("same"), fromA("same");
         LOG_close();
       },
       t0 + "same\n" + t0 + "same ... repeated 2 times\n" + t0 + "-- closed --\n"},
      {"a line with and without the time prefix are two lines", [](auto&) { LOG_print(1, "z\n"), LOG_print(0, "z\n"); },
       t0 + "z\nz\n"},
      {"errors",
       [](auto&) {
         for (int i = 0; i < 20000; ++i) errorFromA("Too many pointers allocated in util heap");
         errorFromA("SVG: Not enough memory to convert image a.svg");
         LOG_close();
       },
       t0 + "Too many pointers allocated in util heap\n" + t0 +
           "Too many pointers allocated in util heap ... repeated 19999 times\n" + t0 +
           "SVG: Not enough memory to convert image a.svg\n" + t0 + "-- closed --\n"},
      {"a line written in pieces counts as one line",
       [](auto&) {
         for (int i = 0; i < 3; ++i) failedLoad("http://plc/cgi-bin/OrderValues.exe");
         failedLoad("http://plc/other");
         LOG_close();
       },
       t0 + "Error -1: Failed to load http://plc/cgi-bin/OrderValues.exe\n" + t0 +
           "Error -1: Failed to load http://plc/cgi-bin/OrderValues.exe ... repeated 2 times\n" + t0 +
           "Error -1: Failed to load http://plc/other\n" + t0 + "-- closed --\n"},
      {"a line whose end never comes is written as it is",
       [](auto&) {
         LOG_print(0, "  openTeq()");
         LOG_print(1, "next\n");
         LOG_print(0, "  openTeq()");
       },
       "  openTeq()" + t0 + "next\n  openTeq()"},
      {"a run told a minute on, when it goes quiet, and the next coming written at its time",
       [](auto& clock) {
         for (int second = 0; second < 130; ++second) {
           fromA("PPO failed");
           LOG_reportMemoryUsage();
           clock.advanceSeconds(1);
         }
         for (int second = 130; second < 200; ++second) {
           LOG_reportMemoryUsage();
           clock.advanceSeconds(1);
         }
         fromA("PPO failed");
       },
       t0 + "PPO failed\n" + at(60) + "PPO failed ... repeated 60 times\n" + at(140) +
           "PPO failed ... repeated 69 times\n" + at(154) + "-- closed --\n" + at(200) + "PPO failed\n"},
      {"a repeat ten seconds on is counted, one more second on is written",
       [](auto& clock) {
         fromA("reconnect");
         clock.advanceSeconds(10);
         fromA("reconnect");
         clock.advanceSeconds(11);
         fromA("reconnect");
       },
       t0 + "reconnect\n" + at(21) + "reconnect ... repeated 1 times\n" + at(21) + "reconnect\n"},
      {"counts go in before the log closes",
       [](auto& clock) {
         fromA("stalled"), fromA("stalled"), fromA("stalled");
         clock.advanceSeconds(1);
         LOG_close();
       },
       t0 + "stalled\n" + t1 + "stalled ... repeated 2 times\n" + t1 + "-- closed --\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LOG_reset();
    LOG_enable(true);
    std::filesystem::remove(logPath());
    CLK_useManual(int64_t{1700000000} * 1000, 1000000);
    c.log(clock);
    EXPECT_EQ(logText(), c.expected);
  }
}

// A day of events that recur, one at a time, with the real logger on a moved clock:
// each event (an outage's first failure, a page change, a link going down) has its
// line at its own time, whatever its period; the repeats within it are counted.
TEST_F(LogTest, EveryEventOfADayHasItsLineAtItsTime) {
  struct Case {
    const char* name;
    int periodSeconds;
    int lastingSeconds;  // the failure repeats every second while it lasts
  } const cases[] = {
      {"a one-minute outage every 2 minutes", 120, 60},  {"a one-minute outage every 5 minutes", 300, 60},
      {"a one-minute outage every 15 minutes", 900, 60}, {"a link down for 20 s every 2 minutes", 120, 20},
      {"a failure every minute, once", 60, 1},           {"a failure every 9 seconds, once", 9, 1},
      {"an hourly outage of 10 minutes", 3600, 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LOG_reset();
    LOG_enable(true);
    std::filesystem::remove(logPath());
    CLK_useManual(int64_t{1700000000} * 1000, 1000000);
    int events = 0, counted = 0;
    std::vector<std::string> starts;
    for (int second = 0; second < 86400; ++second) {
      const int into = second % c.periodSeconds;
      if (into < c.lastingSeconds) {
        if (into == 0) {
          ++events;
          char text[64];
          LOG_formatTime(CLK_now(), text, sizeof text);
          starts.push_back("[" + std::string(text) + "] Error -1: Failed to load http://plc/values\n");
        }
        failedLoad("http://plc/values");
        ++counted;
      }
      LOG_reportMemoryUsage();
      clock.advanceSeconds(1);
    }
    LOG_close();
    std::string text = onDisk();
    for (int g = 1; lvtest::fileExists(logPath() + "." + std::to_string(g)); ++g)
      text = lvtest::readFile(logPath() + "." + std::to_string(g)) + text;
    int atTheirTime = 0;
    for (const std::string& start : starts) atTheirTime += text.find(start) != std::string::npos ? 1 : 0;
    // Events closer than the repeat gap are one run: their failures are counted.
    if (c.periodSeconds - c.lastingSeconds > LOG_REPEAT_GAP) {
      EXPECT_EQ(atTheirTime, events);
    } else {
      EXPECT_GE(atTheirTime, 1);
    }
    EXPECT_EQ(lvtest::timesLogged(text, "Error -1: Failed to load http://plc/values\n"), static_cast<size_t>(counted));
  }
}

// An event read every twenty seconds for a day: the log closes for idleness between
// them, and each event has its line at its time.
TEST_F(LogTest, ALineEveryTwentySecondsIsWrittenEachTime) {
  for (int event = 0; event < 86400 / 20; ++event) {
    fromA("Event file: 1 new event");
    for (int second = 0; second < 20; ++second) {
      clock.advanceSeconds(1);
      LOG_reportMemoryUsage();
    }
  }
  LOG_close();
  const std::string text = onDisk();
  EXPECT_EQ(lvtest::timesLogged(text, "Event file: 1 new event\n"), 86400u / 20);
  EXPECT_EQ(text.find(" ... repeated "), std::string::npos);
}

// The hash the standard library gives a text, as its 64-bit implementation computes
// it, so that a test can make two texts of one length with one hash.
constexpr uint64_t kHashMul = (uint64_t{0xc6a4a793} << 32) + 0x5bd1e995;
uint64_t shiftMix(uint64_t v) { return v ^ (v >> 47); }
uint64_t blockData(uint64_t block) { return shiftMix(block * kHashMul) * kHashMul; }
uint64_t inverseOf(uint64_t odd) {
  uint64_t x = odd;
  for (int i = 0; i < 6; ++i) x *= 2 - odd * x;
  return x;
}
uint64_t blockFor(uint64_t data) {
  const uint64_t inv = inverseOf(kHashMul);
  return shiftMix(data * inv) * inv;
}
// The state after the whole 8-byte blocks of `text` up to `end`.
uint64_t hashState(const std::string& text, size_t end) {
  uint64_t h = 0xc70f6907ull ^ (text.size() * kHashMul);
  for (size_t at = 0; at + 8 <= end; at += 8) {
    uint64_t block;
    std::memcpy(&block, text.data() + at, 8);
    h = (h ^ blockData(block)) * kHashMul;
  }
  return h;
}
// `b` gets two printable blocks at `at` (a multiple of 8) behind which the whole hash
// equals that of `a`.
bool collide(const std::string& a, std::string* b, size_t at) {
  uint64_t aAfter = hashState(a, at + 16);
  for (uint64_t seed = 1; seed < 2000000; ++seed) {
    uint64_t first = 0;
    for (int i = 0; i < 8; ++i) first |= uint64_t('A' + (seed >> (i * 3)) % 26) << (i * 8);
    std::memcpy(b->data() + at, &first, 8);
    uint64_t h = hashState(*b, at + 8);
    // (h ^ data) * mul must be aAfter.
    const uint64_t second = blockFor(h ^ (aAfter * inverseOf(kHashMul)));
    bool printable = true;
    for (int i = 0; i < 8; ++i) {
      auto byte = static_cast<unsigned char>(second >> (i * 8));
      printable = printable && byte >= 0x21 && byte < 0x7F && byte != '\\' && byte != '%';
    }
    if (!printable) continue;
    std::memcpy(b->data() + at + 8, &second, 8);
    return std::hash<std::string_view>{}(a) == std::hash<std::string_view>{}(*b);
  }
  return false;
}

// Two clients' lines of one length and one hash are two lines: the text decides.
TEST_F(LogTest, LinesWithTheSameHashAreToldApartByTheirText) {
  std::string mine = "WEB: 127.0.0.3 may not change anything (403): /xABCDEFGHIJKLMNOP\n";
  std::string theirs = "WEB: 127.0.0.2 may not change anything (403): /xABCDEFGHIJKLMNOP\n";
  ASSERT_EQ(mine.size(), 65u);
  ASSERT_TRUE(collide(mine, &theirs, 48)) << "no colliding text made";
  ASSERT_NE(mine, theirs);
  fromA(mine.substr(0, mine.size() - 1).c_str());
  for (int i = 0; i < 5; ++i) fromA(theirs.substr(0, theirs.size() - 1).c_str());
  LOG_close();
  const std::string text = onDisk();
  EXPECT_EQ(lvtest::timesLogged(text, mine), 1u) << text;
  EXPECT_EQ(lvtest::timesLogged(text, theirs), 5u) << text;
  EXPECT_NE(text.find(std::string(T0) + theirs), std::string::npos) << text;
}

// A call that never stops repeating is told at doubling intervals up to five minutes:
// one line a second for a day leaves a few hundred lines, every repeat counted.
TEST_F(LogTest, ANeverEndingRunIsToldAtGrowingIntervals) {
  for (int second = 0; second < 86400; ++second) {
    fromA("Failed to read PPO");
    LOG_reportMemoryUsage();
    clock.advanceSeconds(1);
  }
  LOG_close();
  const std::string text = onDisk();
  const std::regex count(R"(Failed to read PPO \.\.\. repeated (\d+) times)");
  long counted = 0, lines = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), count); it != std::sregex_iterator(); ++it, ++lines)
    counted += std::stol((*it)[1]);
  EXPECT_EQ(counted, 86399);
  EXPECT_LE(lines, 86400 / LOG_REPEAT_MAX_INTERVAL + 10);
  EXPECT_LT(text.size(), 30000u) << text.substr(0, 3000);
}

// Items of a page that each log a line per cycle take turns: each item's line is
// written every cycle, in its order.
TEST_F(LogTest, ItemsTakingTurnsAreEachWritten) {
  for (int cycle = 0; cycle < 5; ++cycle) {
    for (int item = 0; item < 30; ++item) LOG_print(0, "Undefined PPO \"V%d\"\n", item);
    clock.advanceMs(500);
    LOG_reportMemoryUsage();
  }
  LOG_close();
  const std::string text = onDisk();
  std::string expected;
  for (int cycle = 0; cycle < 5; ++cycle)
    for (int item = 0; item < 30; ++item) expected += "Undefined PPO \"V" + std::to_string(item) + "\"\n";
  EXPECT_EQ(text.substr(0, expected.size()), expected);
}

// One source flooding the log no longer uses up its budget: the lines that come after
// it are still written.
TEST_F(LogTest, AFloodFromOneCallLeavesTheLogAlive) {
  for (int i = 0; i < 100000; ++i) {
    errorFromA("Too many pointers allocated in util heap");
    if (i % 1000 == 0) {
      clock.advanceSeconds(1);
      LOG_reportMemoryUsage();
    }
  }
  LOG_error(0, "Failed to write %s\n", "LV_SETPOINT");
  EXPECT_EQ(cfg.debug_level, 1);
  const std::string text = onDisk();
  EXPECT_NE(text.find("Failed to write LV_SETPOINT\n"), std::string::npos);
  EXPECT_LT(text.size(), 4000u);
}

TEST_F(LogTest, HeapSizesAreReportedWithDefaultsForZero) {
  cfg.mem_heap1_kb = 512;
  cfg.mem_lrheap_kb = 100;
  LOG_printHeapSizes();
  EXPECT_EQ(logText(),
            "Default Heap Sizes:\n RAM-Disk: 8196 KB\n Heap1   : 10240 KB\n Heap2   : 10240 KB\n"
            " Heap3   : 40960 KB\n Heap4   : 10240 KB\n LRHeap  : 2048 KB\n\n"
            "Current Heap Sizes:\n RAM-Disk: 8196 KB\n Heap1   : 512 KB\n Heap2   : 10240 KB\n"
            " Heap3   : 40960 KB\n Heap4   : 10240 KB\n LRHeap  : 100 KB\n\n");
}

TEST_F(LogTest, MaximumMemoryUseIsReportedWhenItChanges) {
  cfg.debug_level = 2;
  LOG_hooks().ramDiskMaxUsed = [] { return 512u; };
  ASSERT_NE(MU_allocHeap3(1536), nullptr);
  LOG_reportMemoryUsage();
  std::string report =
      "\nMax memory used for:\n RAM-Disk: 0.500 KB \t/ 8196 KB\n"
      " Heap1   : 0.000 KB \t/ 10240 KB\n Heap2   : 0.000 KB \t/ 10240 KB\n"
      " Heap3   : 1.500 KB \t/ 40960 KB\n Heap4   : 0.000 KB \t/ 10240 KB\n LRHeap  : 0.000 KB \t/ 2048 KB\n\n";
  std::string text = logText();
  EXPECT_TRUE(endsWith(text, report)) << text;
  LOG_reportMemoryUsage();  // nothing changed
  EXPECT_EQ(logText(), text);
  cfg.debug_level = 1;
  ASSERT_NE(MU_allocHeap3(8), nullptr);
  LOG_reportMemoryUsage();  // only from debug_level 2
  EXPECT_EQ(logText(), text);
}

TEST_F(LogTest, ErrorReportsAreLoggedFlushedAndKeptAsText) {
  struct Case {
    const char* name;
    std::function<void()> report;
    std::string expected;
  } cases[] = {
      {"no code, verbatim", [] { LOG_error(0, "Plain 100% text\n"); }, "Plain 100% text\n"},
      {"-99990 counts as no code", [] { LOG_error(-99990, "Plain\n"); }, "Plain\n"},
      {"code prefix", [] { LOG_error(5, "Cannot open %s\n", "a.teq"); }, "Error 5: Cannot open a.teq\n"},
      {"negative code", [] { LOG_error(-3, "Refused\n"); }, "Error -3: Refused\n"},
      {"int argument", [] { LOG_errorInt(7, "Value %d\n", 42); }, "Error 7: Value 42\n"},
      {"int, no code", [] { LOG_errorInt(-99990, "Size %u\n", 8); }, "Size 8\n"},
      {"nothing to say", [] { LOG_error(0, ""); }, "General error or message too long!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.report();
    EXPECT_EQ(LOG_lastErrorText(), c.expected);
    // Read without a flush of our own: the reporter flushes at once.
    EXPECT_TRUE(endsWith(onDisk(), T0 + c.expected));
  }
}

TEST_F(LogTest, OverlongErrorLosesItsArgumentThenItsFormat) {
  const std::string fits(2047 - 9, 'a');  // 9 = strlen("Error 5: ")
  const std::string tooLong(2048 - 9, 'a');
  const std::string longFormat(2020, 'f');  // with "%d": 9 + 2022 + 16 < 2048
  struct Case {
    const char* name;
    std::function<void()> report;
    std::string expected;
  } cases[] = {
      {"formatted 2047 bytes", [&] { LOG_error(5, "%s", fits.c_str()); }, "Error 5: " + fits},
      {"formatted 2048 bytes", [&] { LOG_error(5, "%s", tooLong.c_str()); }, "Error 5: %s"},
      {"long argument", [&] { LOG_error(5, "Bad name: %s\n", std::string(2100, 'n').c_str()); },
       "Error 5: Bad name: %s\n"},
      {"verbatim 2047 bytes", [&] { LOG_errorText(5, fits.c_str()); }, "Error 5: " + fits},
      {"verbatim 2048 bytes", [&] { LOG_errorText(5, tooLong.c_str()); }, "Error 5: "},
      {"verbatim, no code", [&] { LOG_errorText(0, std::string(2048, 'a').c_str()); },
       "General error or message too long!"},
      {"int format fits", [&] { LOG_errorInt(5, (longFormat + "%d").c_str(), 1); }, "Error 5: " + longFormat + "1"},
      {"int format too long", [&] { LOG_errorInt(5, (longFormat + "f%d").c_str(), 1); }, "Error 5: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.report();
    EXPECT_EQ(LOG_lastErrorText(), c.expected);
  }
}

TEST_F(LogTest, StdioLinesAreCutAtTheBufferAndLoseTheirCarriageReturn) {
  lvtest::writeFile(dir.file("lines.txt"), "ab\r\ncd\nlonger\nx\r");
  FILE* f = std::fopen(dir.file("lines.txt").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::fgetc(f);
  EXPECT_EQ(FS_stdioFileSize(f), 16);
  EXPECT_EQ(std::ftell(f), 1);  // the position is restored
  std::rewind(f);
  struct Line {
    const char* text;
    int eof;
  } expected[] = {{"ab", 0}, {"cd", 0}, {"lon", 0}, {"x", 1}, {"", 1}};
  for (const Line& line : expected) {
    char buffer[4];
    int eof = 0;
    int n = FS_stdioReadLine(buffer, sizeof buffer, f, &eof);
    EXPECT_STREQ(buffer, line.text);
    EXPECT_EQ(n, static_cast<int>(std::strlen(line.text)));
    EXPECT_EQ(eof, line.eof) << line.text;
  }
  std::fclose(f);
}

// The error message box: the reporter appends to a 2048-byte text another
// module owns.
class MessageBoxTest : public LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    std::memset(box, 0, sizeof box);
    focusCalls = repairCalls = clearCalls = 0;
    dialogPending = false;
    LOG_hooks().messageBoxText = [] { return box; };
    LOG_hooks().focusMessageBox = [] { focusCalls++; };
    LOG_hooks().repairAfterMessageBox = [] { repairCalls++; };
    LOG_hooks().clearErrorType = [] { clearCalls++; };
    LOG_hooks().dialogPagePending = [] { return dialogPending; };
    errorReporter.msgBoxPageAvailable = 1;
    cfg.warn_btn.flag = 1;
  }
  static inline char box[LOG_ERROR_TEXT_SIZE];
  static inline int focusCalls, repairCalls, clearCalls;
  static inline bool dialogPending;
};

TEST_F(MessageBoxTest, ErrorsAppendWhileThereIsRoomAndMarkWhatWasCut) {
  struct Case {
    size_t boxLength;
    const char* appended;  // null: dropped and not counted
  } cases[] = {
      {0, "0123456789"},         {2033, "0123456789"}, {2034, "0123456789..."},
      {2040, "0123..."},         {2043, "0..."},       {2044, nullptr},
      {2047, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.boxLength);
    LOG_clearErrors();
    std::memset(box, 0, sizeof box);
    std::memset(box, 'a', c.boxLength);
    LOG_error(0, "0123456789");
    std::string expected = std::string(c.boxLength, 'a') + (c.appended != nullptr ? c.appended : "");
    EXPECT_EQ(std::string(box), expected);
    EXPECT_EQ(LOG_getErrorMessageCount(), c.appended != nullptr ? 1 : 0);
    EXPECT_EQ(errorReporter.secondsSinceError, 0);
  }
}

TEST_F(MessageBoxTest, SuppressedErrorsAreOnlyLogged) {
  LOG_suppressBox();
  LOG_suppressBox();
  LOG_error(3, "hidden\n");
  LOG_allowBox();
  LOG_error(3, "still hidden\n");
  EXPECT_STREQ(box, "");
  EXPECT_EQ(LOG_getErrorMessageCount(), 0);
  EXPECT_NE(onDisk().find("Error 3: still hidden"), std::string::npos);
  LOG_allowBox();
  LOG_allowBox();  // never below 0
  EXPECT_EQ(errorReporter.boxSuppressCount, 0);
  LOG_error(3, "shown\n");
  EXPECT_STREQ(box, "Error 3: shown\n");
  EXPECT_EQ(LOG_getErrorMessageCount(), 1);
}

// A thread that serves network clients keeps their faults in the log: the operator's
// box does not light up for them; the worker's errors still reach it.
TEST_F(MessageBoxTest, ErrorsOfAClientThreadStayInTheLog) {
  std::thread([] {
    LOG_keepThreadErrorsInLog(true);
    LOG_error(0, "ILR ReadValues RA: Nr of PPO sucessfully parsed 0\n");
  }).join();
  EXPECT_STREQ(box, "");
  EXPECT_EQ(LOG_getErrorMessageCount(), 0);
  EXPECT_NE(logText().find("ILR ReadValues RA: Nr of PPO sucessfully parsed 0\n"), std::string::npos);
  LOG_error(0, "worker\n");
  EXPECT_STREQ(box, "worker\n");
}

TEST_F(MessageBoxTest, CountIsZeroWhileTheBoxCannotShow) {
  LOG_error(0, "one\n");
  LOG_error(0, "two\n");
  EXPECT_STREQ(box, "one\ntwo\n");
  EXPECT_EQ(LOG_getErrorMessageCount(), 2);
  dialogPending = true;
  EXPECT_EQ(LOG_getErrorMessageCount(), 0);
  dialogPending = false;
  cfg.warn_btn.flag = 0;
  EXPECT_EQ(LOG_getErrorMessageCount(), 0);
  cfg.warn_btn.flag = 1;
  errorReporter.msgBoxPageAvailable = 0;
  EXPECT_EQ(LOG_getErrorMessageCount(), 0);
  LOG_error(0, "not appended\n");
  EXPECT_STREQ(box, "one\ntwo\n");
  errorReporter.msgBoxPageAvailable = 1;
  EXPECT_EQ(LOG_getErrorMessageCount(), 2);
  LOG_clearErrors();
  EXPECT_EQ(LOG_getErrorMessageCount(), 0);
  EXPECT_EQ(clearCalls, 1);
}

TEST_F(MessageBoxTest, TimedOutBoxIsRepairedOnceAndFocusMovesWhenItAppears) {
  cfg.show_selection = 1;
  errorReporter.warnDisplayTime = 5;
  LOG_error(0, "one\n");
  EXPECT_EQ(focusCalls, 1);
  LOG_error(0, "two\n");
  EXPECT_EQ(focusCalls, 1);  // the box was already there
  EXPECT_EQ(LOG_getErrorMessageCount(), 2);
  errorReporter.secondsSinceError = 5;
  EXPECT_EQ(LOG_getErrorMessageCount(), 2);
  errorReporter.secondsSinceError = 6;
  EXPECT_EQ(LOG_getErrorMessageCount(), 0);
  EXPECT_EQ(LOG_getErrorMessageCount(), 0);
  EXPECT_EQ(repairCalls, 1);
}

}  // namespace
