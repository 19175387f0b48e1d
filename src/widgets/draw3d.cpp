#include "widgets/draw3d.h"

#include "draw/draw_prim.h"
#include "draw/draw_shapes.h"

namespace {

constexpr ColorRef kHighlight = 0xFFFFFF;
constexpr ColorRef kShadow = 0x808080;
constexpr int32_t kArrowUp = 107;
constexpr int32_t kArrowDown = 108;

void line(int32_t x1, int32_t y1, int32_t x2, int32_t y2, ColorRef colour, uint8_t alpha) {
  if (alpha == 0) return;
  if (alpha == 255)
    GW_DrawLine(x1, y1, x2, y2, colour, 1);
  else
    GW_DrawLineBlend(x1, y1, x2, y2, colour, alpha, 1, 0);
}

}  // namespace

void DRAW_3dArrow(int32_t kind, int32_t x, int32_t y, int32_t w, int32_t h, ColorRef colour, uint8_t alpha,
                  int32_t margin) {
  if ((kind != kArrowUp && kind != kArrowDown) || alpha == 0) return;
  int32_t widest = w - 2 * margin - (w % 2 == 0 ? 1 : 0);
  if (widest <= 0) return;
  int32_t lines = widest / 2 + 1;
  int32_t top = y + h / 2 - lines / 2;
  for (int32_t k = 0; k < lines; ++k) {
    // k counts from the widest line (the arrow's base) towards the tip.
    int32_t left = x + margin + k;
    int32_t right = x + margin + widest - 1 - k;
    if (right < left) break;
    int32_t row = kind == kArrowUp ? top + lines - 1 - k : top + k;
    line(left, row, right, row, colour, alpha);
  }
}

void DRAW_3dRaisedFrame(int32_t x, int32_t y, int32_t w, int32_t h, int32_t frameWidth, ColorRef colour,
                        uint8_t alpha) {
  if (w < 3 || h < 3) return;
  if (frameWidth > 0) DRAW_rectFrameAlpha(x, y, w, h, colour, alpha, frameWidth);
  line(x + 1, y + 1, x + w - 2, y + 1, kHighlight, alpha);
  line(x + 1, y + 1, x + 1, y + h - 2, kHighlight, alpha);
  line(x + w - 2, y + 2, x + w - 2, y + h - 2, kShadow, alpha);
  line(x + 2, y + h - 2, x + w - 3, y + h - 2, kShadow, alpha);
}

void DRAW3D_registerHooks() {
  DrawPainterHooks& hooks = DRAW_painterHooks();
  hooks.arrow3d = DRAW_3dArrow;
  hooks.raisedFrame3d = DRAW_3dRaisedFrame;
}
