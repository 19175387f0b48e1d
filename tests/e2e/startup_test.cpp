// Starts the real program without a display and checks what it leaves behind.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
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
