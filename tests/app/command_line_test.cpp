// The command line: the program's flags, the file to open, and what each flag sets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app_main.h"
#include "app/command_line.h"
#include "core/config_record.h"
#include "core/log.h"
#include "core/os_files.h"
#include "support/test_support.h"

namespace {

// Checks the command line parser against a table of argument lists. Each Case pairs the words
// typed after the program's name with the state expected once they have been parsed. The fixture
// puts the shared globals (cfg, the app folder, the log state) back to known values before each
// case. One test body then builds an argv, parses it and compares both the returned info and those
// globals. Since the parser writes to globals, a case added here depends on that reset.
struct Case {
  const char* name;
  std::vector<std::string> args;  // without the program's name
  const char* fileName;
  bool open;                      // shell command is "open a file"
  int32_t httpPort;               // cfg.http_port afterwards (starts at 8085)
  const char* appFolder;
  int32_t instance;
  int32_t consoleCopy;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class CommandLineTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    lvtest::resetCoreState();
    APP_resetState();
    // Set by hand, so that a case expecting 8085 shows that the flags left the port alone.
    cfg.http_port = 8085;
  }
  void TearDown() override { lvtest::resetCoreState(); }
};

TEST_P(CommandLineTest, FlagsAndFileName) {
  const Case& c = GetParam();
  std::vector<std::string> words{"lumaview"};
  words.insert(words.end(), c.args.begin(), c.args.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of words, so the vector must be complete before this loop:
  // a later insert could move the strings and leave argv dangling.
  for (auto& w : words) argv.push_back(w.data());
  // As for main, argv ends in a null pointer that argc does not count: with two arguments argc is
  // 3 and argv holds four entries.
  argv.push_back(nullptr);
  CLVCommandLineInfo info;
  CMD_parseCommandLine(info, static_cast<int>(words.size()), argv.data());
  EXPECT_EQ(info.fileName, c.fileName);
  EXPECT_EQ(info.shellCommand == CCommandLineInfo::FileOpen, c.open);
  EXPECT_EQ(cfg.http_port, c.httpPort);
  EXPECT_STREQ(OS_getAppFolder(), c.appFolder);
  EXPECT_EQ(cfg.instanceNumber, c.instance);
  EXPECT_EQ(logState.consoleCopy, c.consoleCopy);
  EXPECT_EQ(info.pendingFlag, CLVCommandLineInfo::None) << "no flag waits for a value at the end";
}

INSTANTIATE_TEST_SUITE_P(
    Lines, CommandLineTest,
    ::testing::Values(
        Case{"Nothing", {}, "", false, 8085, "", 0, 0},
        Case{"Url", {"http://host/page.html"}, "http://host/page.html", true, 8085, "", 0, 0},
        Case{"AllFlagsThenFile", {"-appDir", "/tmp/lv", "-http_port", "9000", "-i", "2", "-v", "start.html"},
             "start.html", true, 9000, "/tmp/lv/", 2, 1},
        Case{"SlashFlags", {"/appDir", "/tmp/a", "/i", "3", "/v"}, "", false, 8085, "/tmp/a/", 3, 1},
        // A path beginning with '/' is a file, not a flag, unless it names one.
        Case{"AbsolutePathIsAFile", {"/home/op/visu/start.html"}, "/home/op/visu/start.html", true, 8085, "", 0, 0},
        Case{"FirstFileWins", {"a.html", "b.html"}, "a.html", true, 8085, "", 0, 0},
        Case{"FlagNamesAreCaseSensitive", {"-APPDIR", "x.html"}, "x.html", true, 8085, "", 0, 0},
        Case{"PortZeroOrBadIsIgnored", {"-http_port", "0", "-http_port", "abc"}, "", false, 8085, "", 0, 0},
        Case{"UnknownFlagPassesOn", {"-pt", "page.html"}, "page.html", true, 8085, "", 0, 0},
        Case{"ValueOfFlagIsNoFile", {"-i", "7"}, "", false, 8085, "", 7, 0}));

}  // namespace
