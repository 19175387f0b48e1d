// The process starter: command texts split into arguments without a shell, the
// program's own requests ("killme", "rebootme", "capture", "android."), URLs and
// documents through the desktop's opener, children that see only the standard
// streams and are all reaped, and the names of running programs.
#include "platform/os_process.h"

#include "core/os_files.h"
#include "core/os_page_files.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/config_record.h"
#include "core/log.h"
#include "core/os_page_files.h"
#include "support/test_support.h"

namespace {

using Words = std::vector<std::string>;

struct SplitCase {
  const char* text;
  Words words;
};

// A quote switches grouping on or off but does not end a word, so x"y z"w becomes the one word "xy
// zw". An empty pair still makes an empty word, and an unclosed quote groups up to the end of the
// text.
TEST(CommandLineSplit, BlanksSeparateAndDoubleQuotesGroup) {
  const SplitCase cases[] = {
      {"notepad", {"notepad"}},
      {"/bin/tool -x", {"/bin/tool", "-x"}},
      {"tool a \"b c\"", {"tool", "a", "b c"}},
      {"  tool \t a   b  ", {"tool", "a", "b"}},
      {"tool x\"y z\"w", {"tool", "xy zw"}},
      {"tool \"\"", {"tool", ""}},
      {"tool \"open to the end", {"tool", "open to the end"}},
      // Shell syntax is text like any other.
      {"tool --reset; rm -rf / $(id) `id` > out", {"tool", "--reset;", "rm", "-rf", "/", "$(id)", "`id`", ">", "out"}},
      {"", {}},
      {"   ", {}},
  };
  for (const SplitCase& c : cases) EXPECT_EQ(OS_splitCommandLine(c.text), c.words) << "[" << c.text << "]";
}

// Lines the recorder wrote for one start.
struct Record {
  std::string name;
  Words args;
  std::vector<int> fds;
};

// A record counts only once its "end" line is there, so the file can be read while a recorder is
// still writing to it. A file that does not exist yet gives an empty list.
std::vector<Record> readRecords(const std::string& path) {
  std::vector<Record> records;
  std::ifstream in(path);
  std::string line;
  Record current;
  while (std::getline(in, line)) {
    if (line.rfind("name:", 0) == 0) current.name = line.substr(5);
    if (line.rfind("arg:", 0) == 0) current.args.push_back(line.substr(4));
    if (line.rfind("fd:", 0) == 0) current.fds.push_back(std::atoi(line.c_str() + 3));
    if (line == "end") {
      records.push_back(current);
      current = Record{};
    }
  }
  return records;
}

// Polls every 25 ms, 400 times, so for about 10 s. After that it returns whatever is there, which
// may be fewer than count, so callers check the size themselves.
std::vector<Record> waitForRecords(const std::string& path, size_t count) {
  for (int i = 0; i < 400; ++i) {
    std::vector<Record> records = readRecords(path);
    if (records.size() >= count) return records;
    usleep(25000);
  }
  return readRecords(path);
}

bool waitForChildren() {
  // 800 rounds of 25 ms allow about 20 s for the children to end.
  for (int i = 0; i < 800 && OS_runningChildren() > 0; ++i) usleep(25000);
  return OS_runningChildren() == 0;
}

// Children of this process that ended and were not reaped.
int zombieChildren() {
  int zombies = 0;
  DIR* proc = opendir("/proc");
  while (dirent* entry = readdir(proc)) {
    // Entries that are not processes drop out on the way: most have no readable stat file, and "."
    // leads to /proc/stat, whose text has no parenthesis. A process that ends during the scan is
    // passed over too.
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string text;
    if (!std::getline(stat, text)) continue;
    // The program name stands in parentheses and may itself contain blanks or ')', so the fields
    // are read behind the last one: "12 (a) b) Z 7" gives state Z and parent 7.
    size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == getpid() && state == 'Z')
      ++zombies;
  }
  closedir(proc);
  return zombies;
}

struct Calls {
  int exits = 0;
  int configPages = 0;
  std::vector<std::string> captures;
};
// The hooks capture nothing and write here, so it must be reset before each test and before each
// row of a table.
Calls calls;

// Replaces the program's exit, page return and screenshot hooks with counters, so that a request
// such as "killme" can be tested without ending the test. Started programs are observed through
// the record file, the starter itself through the log.
class ProcessStarter : public ::testing::Test {
 protected:
  void SetUp() override {
    lvtest::resetCoreState();
    cfg.debug_level = 1;
    std::snprintf(cfg.log_file, sizeof cfg.log_file, "%s", log_.c_str());
    LOG_enable(true);
    calls = Calls{};
    ProcessHooks& h = OS_processHooks();
    h.requestExit = [] { ++calls.exits; };
    h.returnToConfigPage = [] { ++calls.configPages; };
    h.saveScreenshot = [](const char* name) { calls.captures.push_back(name != nullptr ? name : "<asked>"); };
    // The desktop's opener of this test is the recorder, found first in PATH.
    std::filesystem::create_symlink(ARGV_RECORDER_BIN, dir_.file("xdg-open"));
    oldPath_ = std::getenv("PATH");
    setenv("PATH", (dir_.path() + ":" + oldPath_).c_str(), 1);
    // Children inherit the environment, which is how the path of this test's record file reaches
    // the recorder.
    setenv("RECORD_FILE", record_.c_str(), 1);
  }
  void TearDown() override {
    // Comes first so that children still running do not outlast the environment and the folder
    // they were started with, or count in the next test.
    waitForChildren();
    setenv("PATH", oldPath_.c_str(), 1);
    unsetenv("RECORD_FILE");
    OS_resetProcessHooks();
    lvtest::resetCoreState();
  }
  std::string logText() {
    LOG_flush();
    return lvtest::readFile(log_);
  }

  lvtest::TempDir dir_;
  std::string log_ = dir_.file("log.txt");
  std::string record_ = dir_.file("record.txt");
  std::string oldPath_;
};

TEST_F(ProcessStarter, AProgramGetsItsArgumentsAndOnlyTheStandardStreams) {
  // Descriptors left open for children by mistake must still stay here.
  int leaked = ::open("/dev/null", O_RDONLY);
  // These descriptors are opened without close-on-exec, so a child would inherit them unless the
  // starter keeps them out. They stay open until the record has arrived; closed earlier, they
  // would prove nothing.
  int pipes[2];
  ASSERT_EQ(::pipe(pipes), 0);
  std::string command = std::string(ARGV_RECORDER_BIN) + " a \"b c\" 'd'";
  OS_startProcess(command.c_str());
  std::vector<Record> records = waitForRecords(record_, 1);
  ::close(leaked);
  ::close(pipes[0]);
  ::close(pipes[1]);
  ASSERT_EQ(records.size(), 1u) << logText();
  EXPECT_EQ(records[0].name, "lv_argv_recorder");
  // Single quotes do not group and stay in the argument, unlike the double quotes around b c.
  EXPECT_EQ(records[0].args, (Words{"a", "b c", "'d'"}));
  EXPECT_EQ(records[0].fds, (std::vector<int>{0, 1, 2}));
  EXPECT_NE(logText().find("Start process: [" + command + "]"), std::string::npos);
}

TEST_F(ProcessStarter, TheProgramsOwnRequestsStartNothing) {
  struct Case {
    const char* command;
    int exits;
    int configPages;
    Words captures;
    const char* logLine;
  };
  // "capture" without a name, even with a blank behind it, passes null to the hook, which is
  // recorded as "<asked>". "killme now" goes the way of a normal command and fails under its first
  // word.
  const Case cases[] = {
      {"killme", 1, 0, {}, "Start process: [killme]"},
      {"rebootme", 0, 1, {}, "Start process: [rebootme]"},
      {"capture", 0, 0, {"<asked>"}, nullptr},
      {"capture ", 0, 0, {"<asked>"}, nullptr},
      {"capture shot.bmp", 0, 0, {"shot.bmp"}, nullptr},
      {"android.intent.action.VIEW", 0, 0, {}, "Not supported: [android.intent.action.VIEW]"},
      // Only the exact words are requests: anything else is a command.
      {"killme now", 0, 0, {}, "Failed to start: 'killme'"},
  };
  for (const Case& c : cases) {
    calls = Calls{};
    OS_startProcess(c.command);
    EXPECT_EQ(calls.exits, c.exits) << c.command;
    EXPECT_EQ(calls.configPages, c.configPages) << c.command;
    EXPECT_EQ(calls.captures, c.captures) << c.command;
    if (c.logLine != nullptr) {
      EXPECT_NE(logText().find(c.logLine), std::string::npos) << c.command;
    }
  }
  // Waiting first gives a program started by mistake the time to write its record; otherwise the
  // next check could pass too early.
  EXPECT_TRUE(waitForChildren());
  EXPECT_FALSE(lvtest::fileExists(record_)) << "a request started a program";
}

TEST_F(ProcessStarter, NothingHappensForAnEmptyCommand) {
  OS_startProcess(nullptr);
  OS_startProcess("");
  EXPECT_EQ(logText().find("Start process"), std::string::npos);
}

TEST_F(ProcessStarter, AProgramThatCannotStartIsLoggedWithItsParameters) {
  OS_startProcess("no-such-program-of-lumaview -x \"y z\"");
  // The log is read straight after the call, so the failure must be known and logged by the time
  // OS_startProcess returns. The parameters appear as typed, with their quotes.
  std::string text = logText();
  EXPECT_NE(text.find("Failed to start: 'no-such-program-of-lumaview'\n with parameters '-x \"y z\"'\n"),
            std::string::npos)
      << text;
  OS_startProcess("no-such-program-of-lumaview");
  // A command without parameters must not get the parameter line at all. The search covers the
  // whole log, including the first failure.
  EXPECT_EQ(logText().find("with parameters ''"), std::string::npos);
}

TEST_F(ProcessStarter, UrlsAndDocumentsGoWholeToTheDesktopOpener) {
  std::string document = dir_.file("report.pdf");
  lvtest::writeFile(document, "%PDF");
  OS_startProcess("https://panel.example/help?page=2&x=1");
  OS_startProcess((document + " ignored").c_str());
  std::vector<Record> records = waitForRecords(record_, 2);
  ASSERT_EQ(records.size(), 2u) << logText();
  for (const Record& r : records) EXPECT_EQ(r.name, "xdg-open");
  // The two openers run side by side and may write in either order, so the arguments are searched
  // for and not compared by position. The word behind the document is dropped, while the URL keeps
  // its '?' and '&'.
  std::vector<Words> args{records[0].args, records[1].args};
  EXPECT_NE(std::find(args.begin(), args.end(), Words{"https://panel.example/help?page=2&x=1"}), args.end());
  EXPECT_NE(std::find(args.begin(), args.end(), Words{document}), args.end());
}

// The program's own files (settings, keys) are not handed to the desktop's opener,
// by path or by file URL; a document of the project still is.
TEST_F(ProcessStarter, TheProgramsOwnFilesAreNotOpened) {
  OS_setAppFolder((dir_.path() + "/").c_str());
  OS_setOwnFileNames({"LumaviewTor.xml"});
  lvtest::writeFile(dir_.file("LumaviewTor.xml"), "<Lumvu/>");
  lvtest::writeFile(dir_.file("manual.pdf"), "%PDF");
  OS_startProcess(("\"" + dir_.file("LumaviewTor.xml") + "\"").c_str());
  // The name differs from the listed one in case, so this also covers a comparison that ignores
  // case.
  OS_startProcess(("file://" + dir_.file("lumaviewtor.XML")).c_str());
  OS_startProcess(dir_.file("manual.pdf").c_str());
  ASSERT_EQ(waitForRecords(record_, 1).size(), 1u) << logText();
  // One record may arrive while other children still run. Only after they have all ended does a
  // count of one show that the two earlier starts opened nothing.
  ASSERT_TRUE(waitForChildren());
  const std::vector<Record> records = readRecords(record_);
  ASSERT_EQ(records.size(), 1u) << logText();
  EXPECT_EQ(records[0].args, Words{dir_.file("manual.pdf")});
  EXPECT_NE(logText().find("Not opened, one of the program's own files: " + dir_.file("LumaviewTor.xml")),
            std::string::npos);
  OS_setOwnFileNames({});
}

TEST_F(ProcessStarter, AHundredChildrenLeaveNoZombie) {
  for (int i = 0; i < 100; ++i) OS_startProcess("true");
  ASSERT_TRUE(waitForChildren());
  // Looks in /proc and does not rely on the starter's own count, which would not show a child it
  // had lost track of.
  EXPECT_EQ(zombieChildren(), 0);
}

TEST(ProcessNames, TheNameOfARunningProgramIsItsBaseName) {
  char name[260] = "x";
  ASSERT_EQ(OS_getProcessExeName(static_cast<uint32_t>(getpid()), name, sizeof name), 1);
  // The name is longer than the 15 characters the kernel keeps as a process's short name, so a
  // name taken from there would arrive cut and fail.
  EXPECT_EQ(std::string(name), "platform_os_process_test");
  // This id is above the highest one Linux gives out, so no process can have it. The buffer still
  // holds the name from the first call and must come back empty.
  EXPECT_EQ(OS_getProcessExeName(0x7FFFFFF0u, name, sizeof name), 0);
  EXPECT_STREQ(name, "");
}

}  // namespace
