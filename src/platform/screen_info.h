#pragma once
// What the window shell tells the drawing layer about the screen it draws for.
#include <atomic>
#include <cstdint>

struct ScreenInfo {
  // The main window fills a monitor (full screen).
  std::atomic<int32_t> fullScreen{0};
  // Monitor of full screen: 0 none or the whole desktop, 1 to 3 a monitor.
  std::atomic<int32_t> screenSizeFixed{0};
  std::atomic<int32_t> colorDepth{32};
  std::atomic<int32_t> bytesPerPixel{4};
  std::atomic<int32_t> width{0};
  std::atomic<int32_t> height{0};
};

ScreenInfo& PLAT_screenInfo();
