// Starts the real program without a display and checks what it leaves behind.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "support/test_support.h"

namespace {

// Runs lumaview with the given application folder and arguments; returns its pid.
pid_t startLumaview(const std::string& appDir, std::vector<std::string> extra = {}) {
  pid_t pid = fork();
  if (pid == 0) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::vector<std::string> args{LUMAVIEW_BIN, "-appDir", appDir};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(LUMAVIEW_BIN, argv.data());
    _exit(127);
  }
  return pid;
}

// Waits up to `seconds` for the process; answers its exit status or -1 when it is still running.
int waitFor(pid_t pid, int seconds) {
  for (int i = 0; i < seconds * 20; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    usleep(50000);
  }
  return -1;
}

// Waits until `path` contains `text` (the program is up), at most `seconds`.
bool waitForText(const std::string& path, const std::string& text, int seconds) {
  for (int i = 0; i < seconds * 20; ++i) {
    if (lvtest::readFile(path).find(text) != std::string::npos) return true;
    usleep(50000);
  }
  return false;
}

// Kills the program when a test ends early, so no child outlives its test.
struct ChildGuard {
  pid_t pid;
  ~ChildGuard() {
    if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

// Waits until the program has installed its SIGTERM handler, which it does once the
// settings and the log are set up; at most `seconds`.
bool waitForTerminationHandler(pid_t pid, int seconds) {
  for (int i = 0; i < seconds * 20; ++i) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("SigCgt:", 0) != 0) continue;
      unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
      if ((mask >> (SIGTERM - 1)) & 1) return true;
    }
    usleep(50000);
  }
  return false;
}

// Ends the program with SIGTERM and answers its exit status.
int terminate(ChildGuard& guard) {
  kill(guard.pid, SIGTERM);
  int status = waitFor(guard.pid, 20);
  if (status >= 0) guard.pid = 0;
  return status;
}

const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n";

class StartupTest : public ::testing::TestWithParam<int> {};

TEST_P(StartupTest, StartsHeadlessWritesItsLogAndEndsCleanlyOnSignal) {
  lvtest::TempDir app;
  pid_t pid = startLumaview(app.path());
  ASSERT_GT(pid, 0);
  ChildGuard guard{pid};
  std::string log = app.file("LumaviewTor_log.txt");
  ASSERT_TRUE(waitForText(log, "Supports DIB", 20)) << lvtest::readFile(log);
  kill(pid, GetParam());
  int status = waitFor(pid, 20);
  if (status >= 0) guard.pid = 0;
  EXPECT_EQ(status, 0);
  std::string text = lvtest::readFile(log);
  EXPECT_EQ(text.rfind("\xEF\xBB\xBF", 0), 0u) << "log starts with a byte-order mark";
  EXPECT_NE(text.find("Start LumaviewTor (LvXP)..."), std::string::npos);
  EXPECT_NE(text.find("-- closed --"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Signals, StartupTest, ::testing::Values(SIGTERM, SIGINT));

}  // namespace

namespace {

TEST(StartupSettings, FirstStartWritesTheSettingsFileAndTheNextStartReadsIt) {
  lvtest::TempDir app;
  std::string settings = app.file("LumaviewTor.xml");
  std::string log = app.file("LumaviewTor_log.txt");
  {
    ChildGuard guard{startLumaview(app.path())};
    ASSERT_GT(guard.pid, 0);
    ASSERT_TRUE(waitForText(log, "Supports DIB", 20)) << lvtest::readFile(log);
    ASSERT_TRUE(waitForTerminationHandler(guard.pid, 20));
    EXPECT_EQ(terminate(guard), 0);
  }
  std::string text = lvtest::readFile(settings);
  EXPECT_EQ(text.rfind(kDeclaration + "<Lumvu>\r\n", 0), 0u) << text;
  EXPECT_NE(text.find("  <version>148</version>\r\n"), std::string::npos);
  size_t port = text.find("<http_port>8085</http_port>");
  ASSERT_NE(port, std::string::npos);
  EXPECT_NE(lvtest::readFile(log).find("- http_port\t\t: \"8085\"\n"), std::string::npos);

  text.replace(port, 27, "<http_port>9091</http_port>");
  lvtest::writeFile(settings, text);
  {
    ChildGuard guard{startLumaview(app.path())};
    ASSERT_GT(guard.pid, 0);
    ASSERT_TRUE(waitForTerminationHandler(guard.pid, 20));
    EXPECT_EQ(terminate(guard), 0);
  }
  std::string second = lvtest::readFile(log);
  EXPECT_EQ(second.rfind("\xEF\xBB\xBF", 0), 0u);
  EXPECT_NE(second.find("- http_port\t\t: \"9091\"\n"), std::string::npos) << second;
  EXPECT_EQ(lvtest::readFile(settings), text) << "a current file is not rewritten";
}

class StartupDebugLevel : public ::testing::TestWithParam<int> {};

TEST_P(StartupDebugLevel, DebugLevelOfTheFileSwitchesTheLog) {
  lvtest::TempDir app;
  lvtest::writeFile(app.file("LumaviewTor.xml"), kDeclaration + "<Lumvu>\r\n  <version>148</version>\r\n  <debug_level>" +
                                                     std::to_string(GetParam()) + "</debug_level>\r\n</Lumvu>\r\n");
  {
    ChildGuard guard{startLumaview(app.path())};
    ASSERT_GT(guard.pid, 0);
    ASSERT_TRUE(waitForTerminationHandler(guard.pid, 20));
    EXPECT_EQ(terminate(guard), 0);
  }
  std::string log = app.file("LumaviewTor_log.txt");
  if (GetParam() == 0) {
    EXPECT_FALSE(lvtest::fileExists(log)) << lvtest::readFile(log);
  } else {
    std::string text = lvtest::readFile(log);
    EXPECT_NE(text.find("Start LumaviewTor (LvXP)..."), std::string::npos) << text;
    EXPECT_NE(text.find("- debug_level\t\t: \"1\"\n"), std::string::npos);
    EXPECT_NE(text.find("-- closed --"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, StartupDebugLevel, ::testing::Values(0, 1));

}  // namespace
