// The two matches of the window search: a title containing the wanted text, and
// a program name equal to the wanted one in any case of A to Z; a window that
// does not match leaves nothing of itself in the record.
#include "platform/os_windows.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

WindowSearch candidate(const char* wanted, const char* exe) {
  WindowSearch s;
  s.wanted = wanted;
  s.processId = 4242;
  s.window = 0x1200007;
  std::strcpy(s.exeName, exe);
  return s;
}

TEST(WindowMatch, ATitleMatchesWhenItContainsTheText) {
  struct Case {
    const char* wanted;
    const char* title;
    bool found;
  };
  const Case cases[] = {
      {"Panel", "Panel helper", true},    {"helper", "Panel helper", true}, {"Panel helper", "Panel", false},
      {"panel", "Panel helper", false},  // case counts in titles
      {"", "anything", true},            {"Ünits", "Ünits – Übersicht", true},
  };
  for (const Case& c : cases) {
    WindowSearch s = candidate(c.wanted, "");
    EXPECT_EQ(OS_matchWindowTitleProc(&s, c.title), c.found ? 0 : 1) << c.wanted << " in " << c.title;
    EXPECT_EQ(s.window, c.found ? 0x1200007u : 0u) << "the handle of a window that does not match is cleared";
  }
}

TEST(WindowMatch, AProgramMatchesByItsNameInAnyCaseOfAToZ) {
  struct Case {
    const char* wanted;
    const char* exe;
    bool found;
  };
  const Case cases[] = {
      {"lv_test_window", "lv_test_window", true}, {"LV_Test_Window", "lv_test_window", true},
      {"lv_test", "lv_test_window", false},       {"lv_test_window", "lv_test_windows", false},
      {"ÄRZTE", "ärzte", false},  // only A to Z fold
      {"xterm", "", false},       // the name could not be read
  };
  for (const Case& c : cases) {
    WindowSearch s = candidate(c.wanted, c.exe);
    EXPECT_EQ(OS_matchProcessWindowProc(&s, "title"), c.found ? 0 : 1) << c.wanted << " / " << c.exe;
    EXPECT_EQ(s.processId, c.found ? 4242u : 0u);
  }
}

TEST(WindowSearchWithoutWindowSystem, FindsNothing) {
  const char* display = std::getenv("DISPLAY");
  std::string kept = display != nullptr ? display : "";
  unsetenv("DISPLAY");
  WindowSearch s;
  s.wanted = "anything";
  s.match = OS_matchWindowTitleProc;
  EXPECT_FALSE(OS_enumWindows(&s));
  EXPECT_EQ(OS_bringExeToTop("anything"), 0);
  EXPECT_EQ(OS_keyboardLocks(), -1);
  if (!kept.empty()) setenv("DISPLAY", kept.c_str(), 1);
}

}  // namespace
