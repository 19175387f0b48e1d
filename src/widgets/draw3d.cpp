/*
 * Draws bevelled frames, arrows and small symbols out of plain lines, polygons and rectangles, and
 * hands some of them to the shape list code through a table of hooks. Frames and scalable arrows
 * go through one line helper that picks opaque or blended drawing by alpha. The glyph function
 * draws fixed-size symbols and passes kinds from 100 up to the scalable arrow. The registration
 * must run before shape lists can reach these functions through the hooks.
 */
#include "widgets/draw3d.h"

#include "draw/draw_ellipse.h"
#include "draw/draw_prim.h"
#include "draw/draw_shape_list.h"
#include "draw/draw_shapes.h"
#include "draw/draw_trace.h"
#include "widgets/ellipse.h"

namespace {

constexpr ColorRef kHighlight = 0xFFFFFF;
constexpr ColorRef kShadow = 0x808080;
constexpr ColorRef kLightGrey = 0xC0C0C0;
constexpr ColorRef kDark = 0x000000;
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
  DRAW_TRACE(kind, x, y, w, h, colour, alpha, margin);
  if ((kind != kArrowUp && kind != kArrowDown) || alpha == 0) return;
  // The base width is made odd so that the arrow narrows by one pixel on each side per row and
  // ends in a single-pixel tip. A width of 10 with margin 1 gives 8, then 7, and so 4 rows. A
  // width of 0 becomes -1 and draws nothing.
  int32_t widest = w - 2 * margin;
  if (widest % 2 == 0) widest -= 1;
  if (widest <= 0) return;
  int32_t lines = (widest >> 1) + 1;
  // The base row; the tip lies lines - 1 rows above (up) or below (down) it.
  int32_t base = kind == kArrowUp ? y + (h >> 1) - 1 + (lines >> 1) : y + (h >> 1) - (lines >> 1);
  int32_t step = kind == kArrowUp ? -1 : 1;
  // For an up arrow with w = h = 7, y = 0 and no margin, the base is row 4 and the loop fills rows
  // 4, 3, 2 and 1 with widths 7, 5, 3 and 1.
  for (int32_t k = 0; k < lines; ++k) {
    int32_t row = base + k * step;
    line(x + margin + k, row, x + margin + widest - 1 - k, row, colour, alpha);
  }
}

void DRAW_3dRaisedFrame(int32_t x, int32_t y, int32_t w, int32_t h, int32_t frameWidth, ColorRef colour,
                        uint8_t alpha) {
  DRAW_TRACE(x, y, w, h, frameWidth, colour, alpha);
  if (w < 3 || h < 3) return;
  if (frameWidth > 0) DRAW_rectFrameAlpha(x, y, w, h, colour, alpha, frameWidth);
  // The bevel stays one pixel inside the edge whatever frameWidth is, and is drawn after the
  // frame. The shadow lines start at offset 2, which leaves the top right and bottom left corners
  // to the highlight.
  line(x + 1, y + 1, x + w - 2, y + 1, kHighlight, alpha);
  line(x + 1, y + 1, x + 1, y + h - 2, kHighlight, alpha);
  line(x + w - 2, y + 2, x + w - 2, y + h - 2, kShadow, alpha);
  line(x + 2, y + h - 2, x + w - 3, y + h - 2, kShadow, alpha);
}

void DRAW_3dSunkenFrame(int32_t x, int32_t y, int32_t w, int32_t h, uint8_t alpha) {
  DRAW_TRACE(x, y, w, h, alpha);
  if (w < 3 || h < 3) return;
  // r and b lie one past the last column and row. At 10 by 10 from the origin, the outer ring uses
  // rows and columns 0 and 9, the inner ring 1 and 8; the dark sides are top and left, which makes
  // the area look sunken.
  int32_t r = x + w;
  int32_t b = y + h;
  line(x, y, r - 2, y, kShadow, alpha);
  line(x, y, x, b - 2, kShadow, alpha);
  line(x + 1, y + 1, r - 3, y + 1, kDark, alpha);
  line(x + 1, y + 1, x + 1, b - 3, kDark, alpha);
  line(x + 1, b - 2, r - 2, b - 2, kLightGrey, alpha);
  line(r - 2, y + 1, r - 2, b - 3, kLightGrey, alpha);
  line(x, b - 1, r - 1, b - 1, kHighlight, alpha);
  line(r - 1, y, r - 1, b - 1, kHighlight, alpha);
}

namespace {

// Triangles of the 7-pixel glyphs as offsets from the glyph's corner.
struct Triangle {
  int16_t xs[3];
  int16_t ys[3];
};
constexpr Triangle kRight{{0, 6, 0}, {0, 3, 6}};
constexpr Triangle kLeft{{6, 0, 6}, {0, 3, 6}};
constexpr Triangle kUp{{0, 3, 6}, {6, 0, 6}};
constexpr Triangle kDown{{0, 3, 6}, {0, 6, 0}};

void triangle(const Triangle& t, bool filled, int32_t x, int32_t y, ColorRef colour) {
  if (filled)
    GW_FillPolygon(t.xs, t.ys, 3, x, y, colour);
  else
    GW_DrawPolylineWide(t.xs, t.ys, 3, x, y, colour, 1, 1);
}

}  // namespace

void DRAW_3dArrowGlyph(int32_t kind, int32_t x, int32_t y, int32_t, int32_t, ColorRef colour) {
  DRAW_TRACE(kind, x, y, colour);
  switch (kind) {
    case 5: triangle(kRight, true, x, y, colour); return;
    case 7: triangle(kUp, true, x, y, colour); return;
    case 8: triangle(kDown, true, x, y, colour); return;
    case 9: triangle(kRight, false, x, y, colour); return;
    case 10: triangle(kLeft, false, x, y, colour); return;
    case 11: triangle(kUp, false, x, y, colour); return;
    case 12: triangle(kDown, false, x, y, colour); return;
    case 15: GW_FillRect(x, y, 6, 6, colour); return;
    case 16:
      GW_FillRect(x, y, 2, 6, colour);
      GW_FillRect(x + 4, y, 2, 6, colour);
      return;
    case 21: {
      DRAW_fillEllipse(x, y, 8, 8, colour);
      // The bar inside the disc must contrast with it: a mean channel value above 200 gets a dark
      // bar, others a white one. Light grey 0xC0C0C0 has a mean of 192 and so gets white.
      int32_t average = (int32_t(colour & 0xFF) + int32_t((colour >> 8) & 0xFF) + int32_t((colour >> 16) & 0xFF)) / 3;
      GW_FillRect(x + 3, y + 2, 2, 4, average > 200 ? kDark : kHighlight);
      return;
    }
    default:
      // Only 107 and 108 draw something here, as an opaque 7 by 7 arrow; the callee ignores other
      // kinds.
      if (kind >= 100) DRAW_3dArrow(kind, x, y, 7, 7, colour, 255, 0);
      return;
  }
}

void DRAW3D_registerHooks() {
  DrawPainterHooks& hooks = DRAW_painterHooks();
  hooks.arrow3d = DRAW_3dArrow;
  hooks.raisedFrame3d = DRAW_3dRaisedFrame;
  // The shape lists' ellipses and rotations are the oval and polygon painters'.
  hooks.ellipse = [](int32_t start, int32_t end, ColorRef fill, uint8_t fillAlpha, ColorRef line, uint8_t lineAlpha,
                     const DrawRotation* r, int32_t width, int32_t style, int32_t fillFlag, int32_t x, int32_t y,
                     int32_t w, int32_t h) {
    EllipseGeometry g{};
    // The rotation is copied into the ellipse painter's own type; without one, a null pointer is
    // passed on instead of the zeroed geometry.
    if (r != nullptr) g = EllipseGeometry{r->angle, r->centreX, r->centreY, r->direction};
    DRAW_ellipse(start, end, fill, fillAlpha, line, lineAlpha, r != nullptr ? &g : nullptr, width, style, fillFlag, x,
                 y, w, h);
  };
  hooks.rotatePoints = [](int16_t* xs, int16_t* ys, int32_t count, const DrawRotation* r) {
    if (r != nullptr) ELLIPSE_rotate(xs, ys, count, EllipseGeometry{r->angle, r->centreX, r->centreY, r->direction});
  };
}
