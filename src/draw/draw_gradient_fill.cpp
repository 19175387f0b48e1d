#include "draw/draw_gradient_fill.h"

#include "draw/draw_ellipse.h"
#include "draw/draw_shapes.h"
#include "draw/draw_trace.h"

namespace {

// The alpha the fill is drawn with; 0 when nothing is to be drawn.
uint8_t averageAlpha(const GradientSpec* spec) {
  if (spec == nullptr || spec->kind > GRADIENT_AXIAL) return 0;
  return static_cast<uint8_t>((spec->startAlpha + spec->endAlpha) / 2);
}

}  // namespace

void DRAW_gradientRect(int32_t x, int32_t y, int32_t w, int32_t h, const GradientSpec* spec) {
  DRAW_TRACE(x, y, w, h, spec == nullptr ? GRADIENT_NONE : spec->kind);
  uint8_t alpha = averageAlpha(spec);
  if (alpha != 0) DRAW_fillRectAlpha(x, y, w, h, spec->startColour, alpha);
}

void DRAW_gradientRoundRect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t corner, const GradientSpec* spec) {
  DRAW_TRACE(x, y, w, h, corner, spec == nullptr ? GRADIENT_NONE : spec->kind);
  uint8_t alpha = averageAlpha(spec);
  if (alpha != 0) DRAW_fillRoundRectAlpha(x, y, w, h, corner, spec->startColour, alpha);
}

void DRAW_gradientEllipse(int32_t x, int32_t y, int32_t w, int32_t h, const GradientSpec* spec) {
  DRAW_TRACE(x, y, w, h, spec == nullptr ? GRADIENT_NONE : spec->kind);
  uint8_t alpha = averageAlpha(spec);
  if (alpha != 0) DRAW_fillEllipseAlpha(x, y, w, h, spec->startColour, alpha);
}
