/*
 * Fills a rectangle with a blend of two colours, one-pixel strip by strip, each strip's colour
 * coming from its index through one helper shared by both directions.
 */
#include "widgets/gradient.h"

#include "draw/draw_prim.h"
#include "draw/draw_trace.h"

namespace {

ColorRef stepColour(ColorRef start, ColorRef end, int32_t i, int32_t n) {
  ColorRef out = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    int32_t from = static_cast<int32_t>((start >> shift) & 0xFF);
    int32_t to = static_cast<int32_t>((end >> shift) & 0xFF);
    // Dividing by n and cutting the fraction, a channel going from 0 to 200 over 4 strips takes 0,
    // 50, 100 and 150.
    auto channel = static_cast<int32_t>(i * (static_cast<double>(to - from) / n) + from);
    out |= static_cast<ColorRef>(channel & 0xFF) << shift;
  }
  return out;
}

}  // namespace

void DRAW_verticalGradient(ColorRef start, ColorRef end, int32_t x, int32_t y, int32_t w, int32_t h) {
  DRAW_TRACE(start, end, x, y, w, h);
  if (w == 0) return;
  for (int32_t i = 0; i < h; ++i) GW_FillRect(x, y + i, w, 1, stepColour(start, end, i, h));
}

void DRAW_horizontalGradient(ColorRef start, ColorRef end, int32_t x, int32_t y, int32_t w, int32_t h) {
  DRAW_TRACE(start, end, x, y, w, h);
  if (h == 0) return;
  for (int32_t i = 0; i < w; ++i) GW_FillRect(x + i, y, 1, h, stepColour(start, end, i, w));
}
