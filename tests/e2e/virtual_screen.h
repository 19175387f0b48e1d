#pragma once
// An X server of our own for the real program: Xvfb at a fixed size on a free
// display number, and programs (xdotool, import) run against it.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace e2e {

constexpr int SCREEN_WIDTH = 1024;
constexpr int SCREEN_HEIGHT = 768;

// Runs a program with its arguments on the display and waits for it (bounded): its exit status, -1 on time-out.
inline int runOnDisplay(const std::string& display, std::vector<std::string> args, int seconds = 20) {
  pid_t pid = fork();
  if (pid == 0) {
    setenv("DISPLAY", display.c_str(), 1);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  ChildGuard guard{pid};
  return guard.wait(seconds);
}

// The display an X server started with -displayfd writes to the pipe `fd` (closed
// here): ":N", or "" when it wrote none within 20 s.
inline std::string readDisplayFd(int fd) {
  std::string number;
  pollfd wait{fd, POLLIN, 0};
  while (poll(&wait, 1, 20000) > 0) {
    char c;
    if (read(fd, &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(fd);
  return number.empty() ? "" : ":" + number;
}

// An Xvfb server of SCREEN_WIDTH x SCREEN_HEIGHT x 24 on a free display number.
struct VirtualScreen {
  pid_t pid = -1;
  std::string display;
  ~VirtualScreen() { stop(); }
  bool start() {
    // Servers started side by side by parallel tests can race for the lowest free
    // display number (one then serves nobody), so each asks for a random high one and
    // is used only once a client has reached it. The server runs with -noreset: by
    // default it resets when its last client (that first check) leaves, and a program
    // connecting during the reset is turned away.
    static unsigned seed = static_cast<unsigned>(getpid()) * 2654435761u ^ static_cast<unsigned>(time(nullptr));
    for (int attempt = 0; attempt < 10; ++attempt) {
      int number = 200 + static_cast<int>(rand_r(&seed) % 30000u);
      if (launch(number) && runOnDisplay(display, {"xdotool", "getdisplaygeometry"}) == 0) return true;
      stop();
    }
    return false;
  }
  void stop() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    pid = -1;
    display.clear();
  }
  bool launch(int wanted) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid = fork();
    if (pid == 0) {
      close(fds[0]);
      std::string fd = std::to_string(fds[1]);
      std::string name = ":" + std::to_string(wanted);
      std::string size = std::to_string(SCREEN_WIDTH) + "x" + std::to_string(SCREEN_HEIGHT) + "x24";
      execlp("Xvfb", "Xvfb", name.c_str(), "-displayfd", fd.c_str(), "-screen", "0", size.c_str(), "-noreset", "-nolisten",
             "tcp", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    display = readDisplayFd(fds[0]);
    return !display.empty();
  }
  // xdotool with its arguments; true when it succeeded.
  bool xdotool(std::vector<std::string> args) const {
    args.insert(args.begin(), "xdotool");
    return runOnDisplay(display, args) == 0;
  }
};

}  // namespace e2e
