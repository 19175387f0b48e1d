// The real program starting programs for its pages: a command written to
// LV_StartProcess reaches the program as an argument vector with the standard
// streams only, the program's own requests end it or capture the screen, texts
// for another system are refused, and no child is left a zombie.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "one_page_app.h"

namespace {

// A page whose first paint writes each command once to LV_StartProcess.
std::string pageStarting(const std::vector<std::string>& commands) {
  std::string page = "version 105\ndimension 640 400\npainter EventP 0 0 640 400\n";
  for (const std::string& command : commands) {
    std::string quoted;
    for (char c : command) quoted += c == '"' ? std::string("\\\"") : std::string(1, c);
    page += "  action REPAINT 2 CO:LV_StartProcess STRING:\"" + quoted + "\" if CO:started == STRING:\"\"\n";
  }
  return page + "  action REPAINT 2 CO:started STRING:1\nend\n";
}

int zombieChildrenOf(pid_t pid) {
  int zombies = 0;
  DIR* proc = opendir("/proc");
  while (dirent* entry = readdir(proc)) {
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string text;
    if (!std::getline(stat, text) || text.rfind(')') == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(text.c_str() + text.rfind(')') + 1, " %c %d", &state, &parent) == 2 && parent == pid &&
        state == 'Z')
      ++zombies;
  }
  closedir(proc);
  return zombies;
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class Processes : public e2e::OnePageApp {
 protected:
  void run(const std::vector<std::string>& commands) {
    std::string page = pageStarting(commands);
    writeApp(page.c_str());
    startApp({"RECORD_FILE=" + app_.file("record.txt")});
  }
};

TEST_F(Processes, AProgramGetsItsArgumentsAndOnlyTheStandardStreams) {
  run({std::string(ARGV_RECORDER_BIN) + " a \"b c\""});
  ASSERT_TRUE(e2e::waitForText(app_.file("record.txt"), "end\n", 60)) << logText();
  EXPECT_EQ(lvtest::readFile(app_.file("record.txt")), "name:lv_argv_recorder\narg:a\narg:b c\nfd:0\nfd:1\nfd:2\nend\n");
}

// The program's own requests start nothing; "killme" comes last and ends the
// program, which also writes out the log.
TEST_F(Processes, TheProgramsOwnRequestsCaptureRefuseAndEnd) {
  run({"android.settings", "capture shot.bmp", "killme"});
  EXPECT_EQ(child_.wait(60), 0) << logText();
  std::string text = logText();
  EXPECT_NE(text.find("Start process: [android.settings]\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Not supported: [android.settings]\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Start process: [killme]\n"), std::string::npos) << text;
  EXPECT_EQ(lvtest::readFile(app_.file("shot.bmp")).substr(0, 2), "BM");
  EXPECT_FALSE(lvtest::fileExists(app_.file("record.txt")));
}

TEST_F(Processes, AHundredStartsLeaveNoZombie) {
  run(std::vector<std::string>(100, ARGV_RECORDER_BIN));
  for (int i = 0; i < 600 && count(lvtest::readFile(app_.file("record.txt")), "end\n") < 100; ++i) usleep(50000);
  ASSERT_EQ(count(lvtest::readFile(app_.file("record.txt")), "end\n"), 100u) << logText();
  int zombies = -1;
  for (int i = 0; i < 400 && zombies != 0; ++i, usleep(50000)) zombies = zombieChildrenOf(child_.pid);
  EXPECT_EQ(zombies, 0);
}

}  // namespace
