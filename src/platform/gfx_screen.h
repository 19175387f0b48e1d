#pragma once
// What the screen is like: size, pixel depth and a few numbers the display
// probe logs. Read on the window thread; other threads get the last reading.
#include <cstdint>

namespace pgfx {

struct ScreenInfo {
  int32_t width = 0;          // primary screen in pixels
  int32_t height = 0;
  int32_t bitsPerPixel = 0;   // 16 or 32 (24-bit screens keep pixels in 32 bits)
  int32_t logicalDpiX = 0;
  int32_t logicalDpiY = 0;
  int32_t monitorCount = 0;
  int32_t virtualWidth = 0;   // all screens together
  int32_t virtualHeight = 0;
};

// Fills `out` and returns true when a screen is known: read from the system on
// the application's thread, else the reading last taken there. False (out
// unchanged) before any screen has been read.
bool probeScreen(ScreenInfo& out);

}  // namespace pgfx
