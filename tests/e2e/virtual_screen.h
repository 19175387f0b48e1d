#pragma once
// An X server of our own for the real program: Xvfb at a fixed size on a display
// number of its own, and programs (xdotool, import) run against it.
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "support/x_server.h"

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

// An Xvfb server of SCREEN_WIDTH x SCREEN_HEIGHT x 24 on a display number of its own.
struct VirtualScreen {
  lvtest::XServer server;
  std::string display;
  bool start() {
    // With -noreset: by default the server resets when its last client leaves (the
    // check below), and a program connecting during the reset is turned away.
    std::string size = std::to_string(SCREEN_WIDTH) + "x" + std::to_string(SCREEN_HEIGHT) + "x24";
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (server.start({"Xvfb", "-screen", "0", size, "-noreset", "-nolisten", "tcp"}) &&
          runOnDisplay(server.display(), {"xdotool", "getdisplaygeometry"}, 60) == 0) {
        display = server.display();
        return true;
      }
      server.stop();
    }
    return false;
  }
  void stop() {
    server.stop();
    display.clear();
  }
  // xdotool with its arguments; true when it succeeded.
  bool xdotool(std::vector<std::string> args) const {
    args.insert(args.begin(), "xdotool");
    return runOnDisplay(display, args) == 0;
  }
};

}  // namespace e2e
