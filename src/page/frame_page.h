#pragma once
// The frame page: a page named by the window profile that stays around every page
// of the visualization, and the content window inside it where the pages are shown.
// Its objects are the lowest ids of the object table and live at the bottom of
// heap 1, below the page's part; later pages are moved into the content window.
#include <cstdint>

// What the window profile says about the frame.
struct FrameProfile {
  const char* name;  // the frame page file; "" none
  int32_t x, y, w, h;  // the content window in the frame page
};

// Services of later subsystems; each has a safe default.
struct FramePageHooks {
  // The window profile's frame page and content window (default: none).
  FrameProfile (*profile)();
  // The frame page's size into the profile's `width` and `height`.
  void (*setProfileSize)(int32_t width, int32_t height);
  // The main window takes the frame page's size.
  void (*resizeMainWindow)(int32_t width, int32_t height);
  // "Trying to connect..." again (remote mode).
  void (*showConnectingScreen)();
};
FramePageHooks& VM_frameHooks();
void VM_resetFrameHooks();

// Reads the profile's frame page locally with the first page id 0, keeps its objects
// for every later page and puts the content-window offset in effect.
void VM_loadFramePage();
// Drops the frame page: its objects, its part of heap 1 and the offset.
void VM_resetFramePage();
// A frame page was read (the page size stays its size).
bool VM_framePageLoaded();
// The profile names a frame page.
bool VM_framePageConfigured();
// A content window with a width and a height is set around the pages.
bool VM_hasContentFrame();
// The page point lies in the content window; always true without one.
bool VM_inContentFrame(int32_t x, int32_t y);
// The origin every later page is offset by; (0, 0) while none is in effect.
void VM_contentFrameOrigin(int16_t* x, int16_t* y);
