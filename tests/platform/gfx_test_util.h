#pragma once
// Helpers for the drawing-layer tests: which pixels differ from the
// background, their bounds, and a text picture of a surface for failure
// messages.
#include <QGuiApplication>
#include <set>
#include <string>
#include <utility>

#include "platform/gfx_dc.h"

namespace gfxtest {

using Pixel = std::pair<int32_t, int32_t>;  // x, y

// The colours the drawing tests paint with.
constexpr pgfx::ColorRef kWhite = 0xFFFFFF;
constexpr pgfx::ColorRef kRed = pgfx::rgb(255, 0, 0);
constexpr pgfx::ColorRef kGreen = pgfx::rgb(0, 255, 0);
constexpr pgfx::ColorRef kBlue = pgfx::rgb(0, 0, 255);

inline pgfx::ColorRef colorAt(const pgfx::Surface& s, int32_t x, int32_t y) {
  return pgfx::fromNative(s.format(), s.nativePixel(x, y));
}

inline std::set<Pixel> pixelsNot(const pgfx::Surface& s, pgfx::ColorRef background) {
  std::set<Pixel> out;
  for (int32_t y = 0; y < s.height(); ++y)
    for (int32_t x = 0; x < s.width(); ++x)
      if (colorAt(s, x, y) != background) out.insert({x, y});
  return out;
}

inline std::set<Pixel> pixelsOf(const pgfx::Surface& s, pgfx::ColorRef color) {
  std::set<Pixel> out;
  for (int32_t y = 0; y < s.height(); ++y)
    for (int32_t x = 0; x < s.width(); ++x)
      if (colorAt(s, x, y) == color) out.insert({x, y});
  return out;
}

// Smallest rectangle (right and bottom excluded) holding all given pixels.
inline pgfx::Rect boundsOf(const std::set<Pixel>& pixels) {
  if (pixels.empty()) return {};
  pgfx::Rect r{pixels.begin()->first, pixels.begin()->second, pixels.begin()->first, pixels.begin()->second};
  for (const Pixel& p : pixels) {
    r.left = std::min(r.left, p.first);
    r.top = std::min(r.top, p.second);
    r.right = std::max(r.right, p.first + 1);
    r.bottom = std::max(r.bottom, p.second + 1);
  }
  return r;
}

inline std::set<Pixel> rectPixels(const pgfx::Rect& r) {
  std::set<Pixel> out;
  for (int32_t y = r.top; y < r.bottom; ++y)
    for (int32_t x = r.left; x < r.right; ++x) out.insert({x, y});
  return out;
}

// '.' for the background, '#' for anything else.
inline std::string picture(const pgfx::Surface& s, pgfx::ColorRef background) {
  std::string out = "\n";
  for (int32_t y = 0; y < s.height(); ++y) {
    for (int32_t x = 0; x < s.width(); ++x) out += colorAt(s, x, y) == background ? '.' : '#';
    out += '\n';
  }
  return out;
}

// A white Bgrx32 surface with a context on it.
struct Canvas {
  pgfx::Surface surface;
  pgfx::Dc dc;
  explicit Canvas(int32_t w, int32_t h, pgfx::PixelFormat f = pgfx::PixelFormat::Bgrx32, pgfx::ColorRef bg = 0xFFFFFF)
      : surface(pgfx::Surface::create(w, h, f)), dc(surface) {
    dc.fillRect({0, 0, w, h}, bg);
  }
};

// Fonts need the application object; tests create it once, on the main thread.
inline void ensureGuiApplication() {
  if (QCoreApplication::instance() != nullptr) return;
  // Headless whatever the caller's environment says about displays.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "gfx_test";
  static char* argv[] = {name, nullptr};
  static QGuiApplication app(argc, argv);
}

}  // namespace gfxtest
