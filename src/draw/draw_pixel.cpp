/*
 * Keeps the drawing context's record of the screen's depth, size and channel masks, and converts
 * between colours and native pixel values with it. GW_LogDisplayCaps does the set-up once, while
 * displaySetupPending is set: it settles the depth, then lets GW_DetectPixelFormat derive masks,
 * shifts and ranges. The two conversions read only those shifts, ranges and masks, so they follow
 * whatever the last detection left. Pixel addresses come from the same depth together with the
 * context's bits and size.
 */
#include "draw/draw_pixel.h"

#include "core/config_record.h"
#include "core/log.h"
#include "platform/gfx_screen.h"

namespace {

// Scales 0..255 to 0..range-1 and moves it into place: 255 with range 32 and shift 11 gives 31 <<
// 11 = 0xF800. The product is 64 bits wide because a range can be as large as 0xFFFFFFFF.
uint32_t channelToPixel(uint32_t c, uint32_t range, uint16_t shift) {
  // A shift of 32 marks a channel with a zero mask; it adds no bits.
  if (shift >= 32) return 0;
  return uint32_t((uint64_t(c) * range / 256) << shift);
}

uint8_t pixelToChannel(uint32_t pixel, uint32_t mask, uint16_t shift, uint32_t range, bool sixteen) {
  if (shift >= 32 || range == 0) return 0;
  uint64_t v = uint64_t((pixel & mask) >> shift) * 256 / range;
  // A full 5-bit channel comes back as 31 * 256 / 32 = 248; raising it to 255 keeps full intensity
  // full after a round trip.
  if (sixteen && v == 248) v = 255;
  // A mask with a gap has a range that counts only its lowest run of ones, so the quotient can
  // pass 255.
  return uint8_t(v > 255 ? 255 : v);
}

void readScreen(DrawContext& c) {
  pgfx::ScreenInfo info;
  // A failed probe leaves the depth and size the context already had.
  if (!pgfx::probeScreen(info)) return;
  c.bitsPerPixel = info.bitsPerPixel;
  // Rounded up to whole bytes, so 15 bits take 2.
  c.bytesPerPixel = (info.bitsPerPixel + 7) / 8;
  c.screenWidth = info.width;
  c.screenHeight = info.height;
}

void logMetrics(const DrawContext& c) {
  pgfx::ScreenInfo info;
  pgfx::probeScreen(info);
  LOG_print(1, "\nGet System Metrics:\n");
  struct Line {
    const char* name;
    int value;
  };
  // Values this platform does not have are logged as 0.
  const Line metrics[] = {{"SM_CMONITORS", info.monitorCount}, {"SM_CXVIRTUALSCREEN", info.virtualWidth},
                          {"SM_CYVIRTUALSCREEN", info.virtualHeight}, {"SM_CXBORDER", 0}, {"SM_CYBORDER", 0},
                          {"SM_CXEDGE", 0}, {"SM_CXDLGFRAME", 0}, {"SM_CYDLGFRAME", 0}, {"SM_CXFIXEDFRAME", 0},
                          {"SM_CYFIXEDFRAME", 0}, {"SM_CXPADDEDBORDER", 0}, {"SM_CYMENU", 0}, {"SM_CXFRAME", 0},
                          {"SM_CYMENUSIZE", 0}};
  for (const Line& l : metrics) LOG_print(1, "%s: %d\n", l.name, l.value);
  LOG_print(1, "\nCapabilities of the graphic device:\n");
  const Line caps[] = {{"TECHNOLOGY", 1}, {"DRIVERVERSION", 0}, {"HORZSIZE", 0}, {"VERTSIZE", 0},
                       {"HORZRES", c.screenWidth}, {"VERTRES", c.screenHeight}, {"LOGPIXELSX", info.logicalDpiX},
                       {"LOGPIXELSY", info.logicalDpiY}, {"BITSPIXEL", c.bitsPerPixel}, {"PLANES", 1},
                       {"NUMBRUSHES", 0}, {"NUMPENS", 0}, {"NUMFONTS", 0}, {"NUMCOLORS", 0}, {"ASPECTX", 0},
                       {"ASPECTY", 0}, {"ASPECTXY", 0}, {"CLIPCAPS", 0}, {"SIZEPALETTE", 0}, {"COLORRES", 0},
                       {"PHYSICALWIDTH", 0}, {"PHYSICALHEIGHT", 0}, {"PHYSICALOFFSETX", 0},
                       {"PHYSICALOFFSETY", 0}, {"RASTERCAPS", 0}, {"CURVECAPS", 0}, {"LINECAPS", 0},
                       {"POLYGONALCAPS", 0}};
  for (const Line& l : caps) LOG_print(1, "hdc.%s=%d\n", l.name, l.value);
  LOG_print(1, "hdc.TEXTCAPS=%d\n\n", 0);
  LOG_flush();
}

}  // namespace

void GW_ProbeScreen() { readScreen(DRAW_ctx()); }

// For 0xF800 the first loop stops at shift 11 and the second counts 5 ones, which gives range 32.
void GW_MaskShiftScale(uint32_t mask, uint16_t* shift, uint32_t* range) {
  // This case must leave early: with no one bit to find, the first loop below would shift past the
  // mask's 32 bits.
  if (mask == 0) {
    *shift = 32;
    *range = 1;
    return;
  }
  uint16_t s = 0;
  while (((mask >> s) & 1u) == 0) ++s;
  uint32_t ones = 0;
  while (s + ones < 32 && ((mask >> (s + ones)) & 1u) != 0) ++ones;
  *shift = s;
  *range = ones >= 32 ? 0xFFFFFFFFu : (1u << ones);
}

void GW_DetectPixelFormat() {
  DrawContext& c = DRAW_ctx();
  int32_t bpp = c.bitsPerPixel;
  if (bpp == 16 || bpp == 24 || bpp == 32) {
    // Draw the three primaries into a bitmap like the screen's and read them
    // back through a bitmap of the back buffer's kind.
    pgfx::Surface screenLike = pgfx::Surface::create(3, 1, pgfx::Surface::compatibleFormat(bpp));
    pgfx::Surface dib = pgfx::Surface::createDib(3, 1, bpp);
    if (screenLike && dib) {
      pgfx::Dc src(screenLike);
      // A ColorRef holds red in its lowest byte. A full primary sets every bit of its channel, so
      // the native pixel read back is the channel's mask.
      src.setPixel(0, 0, 0x0000FF);
      src.setPixel(1, 0, 0x00FF00);
      src.setPixel(2, 0, 0xFF0000);
      pgfx::Dc dst(dib);
      // The masks change only once the copy has worked; otherwise the shifts below are computed
      // from the earlier ones.
      if (dst.bitBlt(0, 0, 3, 1, src, 0, 0)) {
        c.redMask = dib.nativePixel(0, 0);
        c.greenMask = dib.nativePixel(1, 0);
        c.blueMask = dib.nativePixel(2, 0);
      }
    }
  }
  GW_MaskShiftScale(c.redMask, &c.redShift, &c.redRange);
  GW_MaskShiftScale(c.greenMask, &c.greenShift, &c.greenRange);
  GW_MaskShiftScale(c.blueMask, &c.blueShift, &c.blueRange);
}

void GW_LogDisplayCaps() {
  DrawContext& c = DRAW_ctx();
  if (!c.displaySetupPending) return;
  c.displaySetupPending = 0;
  // A fixed screen size keeps both size and depth from being read again.
  if (!c.screenSizeFixed) readScreen(c);
  GW_DetectPixelFormat();
  if (cfg.debug_level > 1) logMetrics(c);
}

uint8_t* GW_PixelAddress(int32_t x, int32_t y) {
  DrawContext& c = DRAW_ctx();
  if (c.bits == nullptr) return nullptr;
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  // While drawing into an image, bits are the image's and so is the size.
  if (c.memDc && c.memDc->surface().dib().bits == c.bits) return c.memDc->surface().pixelAddress(x, y);
  if (x >= c.width || y >= c.height) return nullptr;
  int64_t bpp = c.bitsPerPixel;
  // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, which makes a stride of 16.
  int64_t stride = ((int64_t(c.width) * bpp + 31) / 32) * 4;
  // Rows are stored bottom-up: with height 10, y = 0 is row 9 in memory and y = 9 is row 0.
  return c.bits + (int64_t(c.height) - 1 - y) * stride + int64_t(x) * bpp / 8;
}

uint32_t GW_ColorToPixel(ColorRef colour) {
  const DrawContext& c = DRAW_ctx();
  return channelToPixel(colour & 0xFF, c.redRange, c.redShift) |
         channelToPixel((colour >> 8) & 0xFF, c.greenRange, c.greenShift) |
         channelToPixel((colour >> 16) & 0xFF, c.blueRange, c.blueShift);
}

void GW_PixelToRgb(uint32_t pixel, uint8_t* red, uint8_t* green, uint8_t* blue) {
  const DrawContext& c = DRAW_ctx();
  bool sixteen = c.bitsPerPixel == 16;
  *red = pixelToChannel(pixel, c.redMask, c.redShift, c.redRange, sixteen);
  *green = pixelToChannel(pixel, c.greenMask, c.greenShift, c.greenRange, sixteen);
  *blue = pixelToChannel(pixel, c.blueMask, c.blueShift, c.blueRange, sixteen);
}
