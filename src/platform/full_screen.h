#pragma once
// What the window shell tells the drawing layer about full screen: whether the
// main window fills a monitor, which one, and that monitor's depth and size.
#include <atomic>
#include <cstdint>

struct FullScreenState {
  // The full-screen mark.
  std::atomic<int32_t> fullScreen{0};
  // Monitor of full screen: 0 none or the whole desktop, 1 to 3 a monitor.
  std::atomic<int32_t> screenSizeFixed{0};
  std::atomic<int32_t> colorDepth{32};
  std::atomic<int32_t> bytesPerPixel{4};
  std::atomic<int32_t> width{0};
  std::atomic<int32_t> height{0};
};

FullScreenState& PLAT_fullScreenState();
