#pragma once
// Plain value types of the platform drawing layer: colours, points, rectangles,
// pixel formats and the thread's last drawing error. No Qt here: the drawing
// code above the platform sees only these types.
#include <cstdint>

namespace pgfx {

// A colour as 0x00BBGGRR: red in the low byte.
using ColorRef = uint32_t;
// Returned by pixel reads outside the surface or the clip region.
constexpr ColorRef kInvalidColor = 0xFFFFFFFFu;

constexpr ColorRef rgb(uint8_t r, uint8_t g, uint8_t b) {
  return uint32_t(r) | (uint32_t(g) << 8) | (uint32_t(b) << 16);
}
constexpr uint8_t redOf(ColorRef c) { return uint8_t(c & 0xFF); }
constexpr uint8_t greenOf(ColorRef c) { return uint8_t((c >> 8) & 0xFF); }
constexpr uint8_t blueOf(ColorRef c) { return uint8_t((c >> 16) & 0xFF); }

struct Point {
  int32_t x = 0;
  int32_t y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  int32_t cx = 0;
  int32_t cy = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// A rectangle whose right and bottom edges are excluded: it covers the pixels
// left .. right - 1 and top .. bottom - 1.
struct Rect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;

  static constexpr Rect xywh(int32_t x, int32_t y, int32_t w, int32_t h) { return {x, y, x + w, y + h}; }
  constexpr int32_t width() const { return right - left; }
  constexpr int32_t height() const { return bottom - top; }
  constexpr bool isEmpty() const { return right <= left || bottom <= top; }
  constexpr bool contains(int32_t x, int32_t y) const { return x >= left && x < right && y >= top && y < bottom; }
  constexpr Rect intersected(const Rect& o) const {
    Rect r{left > o.left ? left : o.left, top > o.top ? top : o.top, right < o.right ? right : o.right,
           bottom < o.bottom ? bottom : o.bottom};
    if (r.isEmpty()) return {};
    return r;
  }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// Pixel formats of surfaces. Every format keeps its rows bottom-up in memory,
// padded to a multiple of 4 bytes, with the byte order of a device-independent
// bitmap:
//   Mono1   1 bit per pixel, most significant bit first; 0 black, 1 white
//   Rgb555  16-bit little-endian, red bits 10-14, green 5-9, blue 0-4
//   Rgb565  16-bit little-endian, red bits 11-15, green 5-10, blue 0-4
//   Bgr24   bytes blue, green, red
//   Bgrx32  bytes blue, green, red, 0 (the fourth byte is written as 0)
//   Bgra32  bytes blue, green, red, alpha (decoded pictures with alpha)
enum class PixelFormat : uint8_t { Mono1, Rgb555, Rgb565, Bgr24, Bgrx32, Bgra32 };

int32_t bitsPerPixel(PixelFormat format);

// The bits of each colour channel in a native pixel value (all 0 for Mono1).
struct ChannelMasks {
  uint32_t red = 0;
  uint32_t green = 0;
  uint32_t blue = 0;
};
ChannelMasks channelMasks(PixelFormat format);

// Native pixel value of a colour and back. 16-bit channels are widened by
// repeating their top bits (31 -> 255). Bgra32 values carry alpha 255.
// Mono1: white for colours whose channel average is at least 128.
uint32_t toNative(PixelFormat format, ColorRef color);
ColorRef fromNative(PixelFormat format, uint32_t pixel);

// Error numbers left by failed operations (read with lastError()); the values
// are the ones the program's log lines have always shown.
constexpr uint32_t kErrorNone = 0;
constexpr uint32_t kErrorInvalidHandle = 6;      // surface lost (window gone)
constexpr uint32_t kErrorNotEnoughMemory = 8;
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorNoFontSystem = 1114;    // fonts need the application object

// Error of the last failed drawing operation of the calling thread.
uint32_t lastError();
void setLastError(uint32_t code);

}  // namespace pgfx
