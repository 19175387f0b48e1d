#pragma once
// Starting the real program in a temporary application folder and watching it.
#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace e2e {

struct Launch {
  std::string appDir;
  std::vector<std::string> args;             // after "-appDir <folder>"
  std::string workDir;                       // current folder of the program ("" keeps ours)
  std::vector<std::string> environment;      // extra NAME=value entries
  std::string platform = "offscreen";
  std::string stdoutPath;                    // the program's standard output goes here ("" keeps ours)
  std::string stderrPath;                    // the same for its standard error
  uid_t user = 0;                            // run as this user and group (0: as we are)
  std::function<void()> inChild;             // run in the child before the program (a mount of its own)
};

// A user without rights for the tests run as root (permissions do not bind root).
constexpr uid_t UNPRIVILEGED_USER = 65534;

// Sends the child's stream `fd` to `path` (created or cut).
inline void redirect(int fd, const std::string& path) {
  if (path.empty()) return;
  int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0 || ::dup2(out, fd) < 0) _exit(125);
  ::close(out);
}

// Starts lumaview; its profile goes to <appDir>/config. Returns its pid.
inline pid_t start(const Launch& launch) {
  pid_t pid = fork();
  if (pid == 0) {
    setenv("QT_QPA_PLATFORM", launch.platform.c_str(), 1);
    std::string config = launch.appDir + "/config";
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    for (const std::string& entry : launch.environment) putenv(const_cast<char*>(entry.c_str()));
    redirect(STDOUT_FILENO, launch.stdoutPath);
    redirect(STDERR_FILENO, launch.stderrPath);
    if (launch.inChild) launch.inChild();
    if (launch.user != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(launch.user) != 0 || ::setuid(launch.user) != 0))
      _exit(124);
    if (!launch.workDir.empty() && chdir(launch.workDir.c_str()) != 0) _exit(126);
    std::vector<std::string> args{LUMAVIEW_BIN, "-appDir", launch.appDir};
    args.insert(args.end(), launch.args.begin(), launch.args.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(LUMAVIEW_BIN, argv.data());
    _exit(127);
  }
  return pid;
}

// Waits up to `seconds` for the process; answers its exit status or -1 when it is still running.
inline int waitFor(pid_t pid, int seconds) {
  for (int i = 0; i < seconds * 20; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    usleep(50000);
  }
  return -1;
}

// Waits until `path` contains `text`, at most `seconds`.
inline bool waitForText(const std::string& path, const std::string& text, int seconds) {
  for (int i = 0; i < seconds * 20; ++i) {
    if (lvtest::readFile(path).find(text) != std::string::npos) return true;
    usleep(50000);
  }
  return false;
}

// The ThreadSanitizer reports of a program's standard error where a racing access is
// made by the program's own code: the access's innermost frame past the tool's own
// wrappers is in the `lumaview` binary. Reports of accesses inside the libraries it
// uses (Qt's X connection, GLib), called from wherever, are left out.
inline std::string programRaceReports(const std::string& errors) {
  std::string found;
  size_t at = 0;
  while ((at = errors.find("WARNING: ThreadSanitizer:", at)) != std::string::npos) {
    size_t end = errors.find("\nSUMMARY: ThreadSanitizer", at);
    end = end == std::string::npos ? errors.size() : std::min(errors.find('\n', end + 1), errors.size());
    const std::string report = errors.substr(at, end - at);
    bool deciding = false, ours = false;
    size_t lineStart = 0;
    while (lineStart < report.size() && !ours) {
      size_t lineEnd = std::min(report.find('\n', lineStart), report.size());
      const std::string line = report.substr(lineStart, lineEnd - lineStart);
      lineStart = lineEnd + 1;
      // A section begins two blanks in: an access, or where a block, mutex or thread came from.
      if (line.rfind("  ", 0) == 0 && line.size() > 2 && line[2] != ' ') {
        deciding = line.find(" of size ") != std::string::npos && line.rfind("  Location", 0) != 0;
      } else if (deciding && line.find(" #") != std::string::npos && line.find("(libtsan.so") == std::string::npos) {
        ours = line.find("(lumaview+") != std::string::npos;
        deciding = false;
      }
    }
    if (ours) found += report + "\n";
    at = end;
  }
  return found;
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
  // The exit status within `seconds` (-1 when still running); the guard lets go once it ended.
  int wait(int seconds) {
    int status = waitFor(pid, seconds);
    if (status >= 0) pid = 0;
    return status;
  }
};

// Waits until the program has installed its SIGTERM handler; at most `seconds`.
inline bool waitForTerminationHandler(pid_t pid, int seconds) {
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

// The last line platform start writes; the program is up once it is in the log.
constexpr const char* START_COMPLETE = "Current Heap Sizes:";

}  // namespace e2e
