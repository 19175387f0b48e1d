#pragma once
// A fresh drawing layer with a white back buffer of a chosen size and depth,
// the log written to a temporary folder, and helpers to read pixels back.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <utility>

#include "core/config_record.h"
#include "core/log.h"
#include "core/os_files.h"
#include "draw/draw_context.h"
#include "draw/draw_pixel.h"
#include "platform/gfx_test_util.h"
#include "support/test_support.h"

namespace drawtest {

using Pixel = std::pair<int32_t, int32_t>;  // x, y

constexpr ColorRef kWhite = 0xFFFFFF;
constexpr ColorRef kBlack = 0x000000;
constexpr ColorRef kRed = 0x0000FF;
constexpr ColorRef kBlue = 0xFF0000;

class DrawFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gfxtest::ensureGuiApplication(); }

  void SetUp() override {
    lvtest::resetCoreState();
    DRAW_reset();
    OS_setAppFolder(dir.path().c_str());
    cfg.debug_level = 1;
    std::strcpy(cfg.log_file, "draw_log.txt");
    LOG_enable(true);
  }
  void TearDown() override {
    DRAW_reset();
    LOG_reset();
  }

  // A white back buffer of w x h at the given depth (the screen probe skipped).
  void makeBuffer(int32_t w, int32_t h, int32_t bitsPerPixel = 32) {
    DrawContext& c = DRAW_ctx();
    c.bitsPerPixel = bitsPerPixel;
    c.bytesPerPixel = (bitsPerPixel + 7) / 8;
    c.displaySetupPending = 0;
    GW_DetectPixelFormat();
    c.width = w;
    c.height = h;
    c.pageWidth = w;
    c.pageHeight = h;
    ASSERT_EQ(GW_CreateVirtualHDC(), 1);
    ASSERT_TRUE(c.memDc);
    c.memDc->fillRect({0, 0, w, h}, kWhite);
  }

  static const pgfx::Surface& buffer() { return DRAW_ctx().bitmap; }
  static ColorRef at(int32_t x, int32_t y) { return gfxtest::colorAt(buffer(), x, y); }
  static std::set<Pixel> ink() { return gfxtest::pixelsNot(buffer(), kWhite); }
  static std::set<Pixel> pixelsOf(ColorRef c) { return gfxtest::pixelsOf(buffer(), c); }
  static pgfx::Rect bounds() { return gfxtest::boundsOf(ink()); }
  static std::string picture() { return gfxtest::picture(buffer(), kWhite); }
  void clear() { DRAW_ctx().memDc->fillRect({0, 0, buffer().width(), buffer().height()}, kWhite); }

  std::string logText() {
    LOG_flush();
    return lvtest::readFile(dir.file("draw_log.txt"));
  }

  lvtest::TempDir dir;
};

// The channel blend every alpha operation uses.
inline ColorRef blend(ColorRef old, ColorRef colour, uint32_t alpha) {
  auto mix = [alpha](uint32_t o, uint32_t n) { return uint8_t((o * (255 - alpha) + n * alpha) >> 8); };
  return pgfx::rgb(mix(pgfx::redOf(old), pgfx::redOf(colour)), mix(pgfx::greenOf(old), pgfx::greenOf(colour)),
                   mix(pgfx::blueOf(old), pgfx::blueOf(colour)));
}

inline std::set<Pixel> rowRun(int32_t y, int32_t x0, int32_t x1) {
  std::set<Pixel> out;
  for (int32_t x = x0; x <= x1; ++x) out.insert({x, y});
  return out;
}

inline std::set<Pixel> without(std::set<Pixel> a, const std::set<Pixel>& b) {
  for (const Pixel& p : b) a.erase(p);
  return a;
}

}  // namespace drawtest
