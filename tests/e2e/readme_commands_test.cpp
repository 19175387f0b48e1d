// The README's commands as a user types them: the controller simulator started in the
// background and the program on its start page right after. However long the
// simulator's interpreter takes to start, the program meets a listening port and
// shows the page, rather than "Failed to load" and an end.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "controller_page.h"
#include "demo_app.h"
#include "support/test_support.h"

namespace {

// The indented command lines that follow `marker` in the README.
std::string commandsAfter(const std::string& readme, const std::string& marker) {
  size_t at = readme.find(marker);
  if (at == std::string::npos) return "";
  at = readme.find("\n\n", at);
  if (at == std::string::npos) return "";
  std::string block;
  for (size_t line = at + 2; line < readme.size() && readme.compare(line, 4, "    ") == 0;) {
    size_t end = readme.find('\n', line);
    if (end == std::string::npos) end = readme.size();
    block += readme.substr(line + 4, end - line - 4) + "\n";
    line = end + 1;
  }
  return block;
}

uint16_t freePort() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(s);
  return ntohs(a.sin_port);
}

void replaceAll(std::string* text, const std::string& from, const std::string& to) {
  for (size_t at = text->find(from); at != std::string::npos; at = text->find(from, at + to.size()))
    text->replace(at, from.size(), to);
}

TEST(ReadmeCommands, TheSimulatorPairShowsThePageHoweverSlowlyPythonStarts) {
  std::string commands = commandsAfter(lvtest::readFile(lvtest::sourceDir() + "/README.md"),
                                       "served by the\ncontroller simulator");
  ASSERT_NE(commands.find("corvalink_sim.py"), std::string::npos) << commands;
  ASSERT_NE(commands.find("build/src/app/lumaview"), std::string::npos) << commands;
  const std::string port = std::to_string(freePort());
  replaceAll(&commands, "8090", port);

  // The checkout as the commands see it: the simulators, the program, the demo pages.
  lvtest::TempDir work, pages, shim;
  namespace fs = std::filesystem;
  fs::create_directories(work.file("build/src/app"));
  fs::create_symlink(lvtest::sourceDir() + "/tests", work.file("tests"));
  fs::create_symlink(LUMAVIEW_BIN, work.file("build/src/app/lumaview"));
  lvtest::writeFile(pages.file("Start.html"), e2e::controllerStartPage("pravon5", ""));
  e2e::writePage(pages, "Plant0.teq", e2e::kControllerPage);
  fs::create_symlink(pages.path(), work.file("build/demo-app"));
  const std::string url = "http://127.0.0.1:" + port + "/Start.html";
  fs::create_directories(work.file("build/sim-app"));
  lvtest::writeFile(work.file("build/sim-app/LumaviewTor.xml"), e2e::controllerSettings(url, 3));
  // An interpreter that takes its time to start (a slow shim, a loaded machine).
  const std::string python = lvtest::fileExists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  lvtest::writeFile(shim.file("python3"), "#!/bin/sh\nsleep 3\nexec " + python + " \"$@\"\n");
  ASSERT_EQ(::chmod(shim.file("python3").c_str(), 0755), 0);

  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    if (chdir(work.path().c_str()) != 0) _exit(126);
    setenv("PATH", (shim.path() + ":" + getenv("PATH")).c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("XDG_CONFIG_HOME", work.file("config").c_str(), 1);
    execl("/bin/bash", "bash", "-c", commands.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  const std::string log = work.file("build/sim-app/LumaviewTor_log.txt");
  int status = 0;
  bool ended = false;
  for (int i = 0; i < 60 * 20; ++i) {
    if (lvtest::readFile(log).find("Page running") != std::string::npos) break;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      break;
    }
    usleep(50000);
  }
  const std::string text = lvtest::readFile(log);
  ::kill(-pid, SIGTERM);
  if (!ended) waitpid(pid, &status, 0);
  EXPECT_FALSE(ended) << "the commands ended by themselves\n" << text;
  EXPECT_NE(text.find("Page running"), std::string::npos) << text;
  EXPECT_EQ(text.find("Failed to load"), std::string::npos) << text;
}

}  // namespace
