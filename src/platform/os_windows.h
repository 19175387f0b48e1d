#pragma once
// Windows of other programs: finding a running program's window by its title or
// by the program's name, and bringing it to the front; and the lock keys' state.
// The windows are those of the X server named by DISPLAY (its top-level windows,
// or the window manager's client list where one runs); without one nothing is
// found.
#include <cstdint>

struct WindowSearch {
  uint32_t processId = 0;
  // A window title, or a program's name (UTF-8).
  const char* wanted = nullptr;
  uint32_t window = 0;
  // Program of the current window's process, "" when it cannot be read.
  char exeName[260] = "";
  // Given the record and the window's title; 0 ends the search.
  int32_t (*match)(WindowSearch* search, const char* title) = nullptr;
};

// Asks OS_enumWindowsProc about every top-level window, the front one first,
// until it answers 0. False when no window system could be reached.
bool OS_enumWindows(WindowSearch* search);
// One window of the search: invisible windows are passed over (1); the window is
// logged at debug_level 2 and above; with a match callback the record takes the
// window's process and handle and the callback answers.
int32_t OS_enumWindowsProc(uint32_t window, WindowSearch* search);
// 0 (found) when the title contains the wanted text; else the handle is cleared, 1.
int32_t OS_matchWindowTitleProc(WindowSearch* search, const char* title);
// 0 (found) when the program's name equals the wanted one, A to Z in any case;
// else the process id is cleared, 1.
int32_t OS_matchProcessWindowProc(WindowSearch* search, const char* title);
// Raises the window and gives it the input focus.
void OS_setForegroundWindow(uint32_t window);
// Finds the first visible window with the title text and brings it to the front;
// false when there is none.
bool OS_bringForeignWindowToTop(const char* title);
// Brings the first visible window of the program to the front: 1, else 0.
int32_t OS_bringExeToTop(const char* name);
// LV_BringExeToTop.
void OS_onBringExeToTop(const char* name);
// LV_ExeToTop: to the front, or started when it does not run.
void OS_onExeToTop(const char* name);

constexpr int32_t OS_LOCK_CAPS = 1;
constexpr int32_t OS_LOCK_NUM = 2;
constexpr int32_t OS_LOCK_SCROLL = 4;
// The lock keys that are on (OS_LOCK_* bits), -1 when they cannot be read.
int32_t OS_keyboardLocks();
