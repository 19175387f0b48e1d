/*
 * Paints a vertical scroll bar and tests points against its arrows, which are squares of side w at
 * the top and bottom. A hit sets a pressed bit in the flags, and the next SB_draw shows that
 * button inverted. Nothing here clears those bits, so the owner of the ScrollBar has to.
 */
#include "draw/scrollbar.h"

#include "draw/draw_prim.h"
#include "draw/draw_shapes.h"

namespace {

constexpr ColorRef kGrey = 0x808080;
constexpr int32_t kArrowUp = 107;
constexpr int32_t kArrowDown = 108;
constexpr int32_t kArrowMargin = 3;

void fill(int32_t x, int32_t y, int32_t w, int32_t h, ColorRef colour, uint8_t alpha) {
  DRAW_fillRectAlpha(x, y, w, h, colour, alpha);
}

void button(const ScrollBar& sb, int32_t top, int32_t kind, bool disabled, bool pressed) {
  const DrawPainterHooks& painters = DRAW_painterHooks();
  int32_t w = sb.w;
  fill(sb.x, top, w - 1, w - 1, sb.fillColor, sb.alpha);
  painters.raisedFrame3d(sb.x, top, w, w, 1, sb.lineColor, sb.alpha);
  painters.arrow3d(kind, sb.x, top, w, w, disabled ? kGrey : sb.lineColor, sb.alpha, kArrowMargin);
  DrawContext& c = DRAW_ctx();
  if (pressed && c.valid && c.memDc) {
    // Below 2 the size w - 2 would be negative, so the frame is given from the opposite corner
    // with 2 - w.
    if (w < 2)
      GW_InvertRectFrame(c.memDc.get(), sb.x + w - 1, top + w - 1, 2 - w, 2 - w);
    else
      GW_InvertRectFrame(c.memDc.get(), sb.x + 1, top + 1, w - 2, w - 2);
  }
}

void pressOutline(int32_t x, int32_t y, int32_t w) {
  GW_InvertRectFrameOnScreen(1, x, y, w - 1, w - 1);
  GW_InvertRectFrameOnScreen(1, x + 1, y + 1, w - 2, w - 2);
}

}  // namespace

bool SB_isValid(const ScrollBar* sb) { return sb != nullptr && sb->w > 0 && sb->h > 0; }

void SB_draw(const ScrollBar* sb) {
  if (sb == nullptr) return;
  int32_t x = sb->x, y = sb->y, w = sb->w, h = sb->h;
  uint8_t a = sb->alpha;
  if (w != 0 && h != 0) {
    // The track has about half the bar's opacity: 255 gives 128, and 1 rounds down to 0 and is not
    // drawn.
    uint8_t track = uint8_t(uint32_t(a) * 128 / 255);
    if (track != 0) fill(x, y, w, h, sb->fillColor, track);
  }
  DRAW_rectFrameAlpha(x, y, w, h, sb->lineColor, a, 1);
  if (w != 1 && a != 0) {
    button(*sb, y, kArrowUp, sb->flags & SB_UP_DISABLED, sb->flags & SB_UP_PRESSED);
    button(*sb, y + h - w, kArrowDown, sb->flags & SB_DOWN_DISABLED, sb->flags & SB_DOWN_PRESSED);
  }
  if (sb->flags & SB_THUMB) {
    int32_t p = sb->thumbPos;
    int32_t top;
    // thumbPos is the wanted centre, in the same coordinates as y, clamped between the arrows.
    // With y 0, h 200 and w 20, position 100 gives top 90, below 30 gives 20, and above 171 gives
    // 161. The thumb is w - 1 high, so the last one ends at 180, where the lower button starts.
    if (p == 0 || p < y + w + w / 2)
      top = y + w;
    else if (p > y + h - w / 2 - w + 1)
      top = y + h - 2 * w + 1;
    else
      top = p - w / 2;
    // Widths 1 and 2 leave no room between the side lines.
    if (w != 1 && w != 2 && a != 0) {
      fill(x + 1, top, w - 2, w - 1, sb->fillColor, a);
      DRAW_painterHooks().raisedFrame3d(x + 1, top, w - 2, w - 1, 1, sb->lineColor, a);
    }
  }
}

bool SB_contains(const ScrollBar* sb, int32_t x, int32_t y) {
  if (sb == nullptr) return false;
  // Strict on all sides, so border pixels do not count: x 10 and w 20 accept 11 to 29.
  return sb->x < x && x < sb->x + sb->w && sb->y < y && y < sb->y + sb->h;
}

bool SB_hitDownArrow(ScrollBar* sb, int32_t x, int32_t y, int32_t* hit) {
  bool in = sb != nullptr && sb->x < x && x < sb->x + sb->w && sb->y + sb->h - sb->w < y && y < sb->y + sb->h;
  // The test also changes the bar: a hit marks the button pressed even when the hit pointer is
  // null.
  if (in) sb->flags |= SB_DOWN_PRESSED;
  if (hit != nullptr) *hit = in ? 1 : 0;
  return in;
}

bool SB_pressArrow(ScrollBar* sb, int32_t x, int32_t y) {
  if (sb == nullptr || sb->w <= 0 || sb->h <= 0) return false;
  // The upper arrow is tested first and wins where the two squares overlap on a short bar.
  if (sb->x < x && x < sb->x + sb->w && sb->y < y && y < sb->y + sb->w) {
    sb->flags |= SB_UP_PRESSED;
    pressOutline(sb->x, sb->y, sb->w);
    return true;
  }
  int32_t hit = 0;
  if (SB_hitDownArrow(sb, x, y, &hit)) pressOutline(sb->x, sb->y + sb->h - sb->w, sb->w);
  return hit != 0;
}
