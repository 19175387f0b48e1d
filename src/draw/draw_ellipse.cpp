/*
 * Draws ellipses given by their bounding box: filled, outlined, dashed, or filled with a border,
 * opaque or blended. Plain opaque shapes go to the GW_ primitives; the others are built here from
 * horizontal runs and single pixels. DRAW_ellipseFillFrameAlpha is the most general entry and
 * picks a routine by border width and alpha: ringRows for wide borders, DRAW_ellipseFilledFramed
 * for a border of one pixel, DRAW_fillEllipseAlpha for none. Blended shapes must touch a pixel
 * once per colour layer, which is why rows, mirrors and centre row are kept apart so carefully. No
 * state is kept between calls.
 */
#include "draw/draw_ellipse.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "draw/draw_prim.h"
#include "draw/draw_shapes.h"
#include "draw/draw_trace.h"

namespace {

// Turns a box with negative sizes into the same box with positive ones: x = 10, w = -4 becomes x =
// 6, w = 4. A size of 0 stays 0, so callers still have to deal with it.
void normalise(int32_t& x, int32_t& y, int32_t& w, int32_t& h) {
  if (w < 0) {
    x += w;
    w = -w;
  }
  if (h < 0) {
    y += h;
    h = -h;
  }
}

// Gives 3 for 2.5 and -3 for -2.5. A plain cast of v + 0.5 would cut towards zero and shift edges
// that lie left of or above the origin.
int32_t roundHalfAway(float v) { return int32_t(v < 0 ? -std::floor(-v + 0.5f) : std::floor(v + 0.5f)); }

// Half width of an ellipse with semi-axes a, b at vertical offset dv from its centre.
float halfWidth(float a, float b, float dv) {
  // Keeps the division below from dividing by zero when a border leaves no inner ellipse.
  if (b <= 0) return 0;
  float t = 1.0f - dv * dv / (b * b);
  // Beyond the top or bottom, or through rounding, t can fall below 0; the answer is then 0 and
  // not the NaN of a negative root.
  return t > 0 ? a * std::sqrt(t) : 0;
}

// Both ends belong to the run. A run with x1 < x0 is empty and draws nothing, which callers rely
// on where a row has no room for border or interior.
void run(int32_t x0, int32_t x1, int32_t row, ColorRef colour, uint8_t alpha) {
  if (x1 < x0 || alpha == 0) return;
  if (alpha == 255)
    GW_DrawLine(x0, row, x1, row, colour, 1);
  else
    DRAW_lineAlpha(x0, row, x1, row, colour, alpha, 1);
}

// Ring rows of an ellipse with a border `width` pixels wide: the rows from the
// top down to the centre and their mirrors, border in the line colour and the
// interior (when `fill`) in the fill colour.
void ringRows(int32_t x, int32_t y, int32_t w, int32_t h, int32_t width, ColorRef lineColour, uint8_t lineAlpha,
              bool fill, ColorRef fillColour, uint8_t fillAlpha) {
  // The semi-axes reach from pixel centre to pixel centre: x = 0, w = 5 gives a = 2 and cx = 2, so
  // the widest row covers columns 0 to 4.
  float a = float(w - 1) / 2, b = float(h - 1) / 2;
  // A box one pixel wide or high draws nothing here.
  if (a <= 0 || b <= 0) return;
  float cx = float(x) + a, cy = float(y) + b;
  float ia = std::max(0.0f, a - float(width)), ib = std::max(0.0f, b - float(width));
  for (int32_t i = y;; ++i) {
    // With y = 0 and h = 5, rows 0, 1, 2 pair with 4, 3, 2, and the loop ends at i = 3, whose
    // mirror is 1.
    int32_t mirror = 2 * y + h - 1 - i;
    if (i > mirror) break;
    float dv = float(i) - cy;
    float d = halfWidth(a, b, dv);
    int32_t outerL = roundHalfAway(cx - d), outerR = roundHalfAway(cx + d);
    // Rows without interior. At i - y == width the inner ellipse is just touched, so that row is
    // still all border. The tests on b and ib catch borders that use up the whole height, where
    // halfWidth would answer 0 and leave one stray interior pixel.
    bool border = i - y <= width || b < float(width) || ib <= 0 || dv * dv >= ib * ib;
    for (int32_t row : {i, mirror}) {
      if (border) {
        run(outerL, outerR, row, lineColour, lineAlpha);
      } else {
        float di = halfWidth(ia, ib, dv);
        int32_t innerL = roundHalfAway(cx - di), innerR = roundHalfAway(cx + di);
        // The three runs meet without overlapping. In a 9 x 9 box at 0, 0 with width 2, the centre
        // row has border in columns 0 to 1, interior in 2 to 6 and border in 7 to 8.
        run(outerL, innerL - 1, row, lineColour, lineAlpha);
        if (fill) run(innerL, innerR, row, fillColour, fillAlpha);
        run(innerR + 1, outerR, row, lineColour, lineAlpha);
      }
      // The centre row is its own mirror; drawing it twice would blend it twice.
      if (mirror == i) break;
    }
  }
}

// Rows of the row-by-row ellipse fill: the span of row offset i (1 - m .. -1)
// starts at x + o - e and is 2e + 1 - ew pixels long, so that it is centred on
// the box and reaches both of its sides.
struct EllipseRows {
  int32_t o, m, ew, eh;
  // For w = 7, o is 3 and ew is 0, so a row with half = 3 is 7 pixels long. For w = 8, o is 4 and
  // ew is 1, and half = 4 gives 8. eh does the same for the rows, because an even height has no
  // single centre row.
  EllipseRows(int32_t w, int32_t h) : o(w / 2), m(h / 2), ew(w % 2 == 0 ? 1 : 0), eh(h % 2 == 0 ? 1 : 0) {}
  // Divides by m, so the height must be at least 2; callers send boxes of up to 2 pixels
  // elsewhere.
  int32_t halfAt(int32_t i) const {
    float v = 1.0f - float(i) * float(i) / (float(m) * float(m));
    return roundHalfAway(float(o) * std::sqrt(std::max(0.0f, v)));
  }
};

}  // namespace

void DRAW_fillEllipse(int32_t x, int32_t y, int32_t w, int32_t h, ColorRef colour) {
  DRAW_TRACE(x, y, w, h, colour);
  normalise(x, y, w, h);
  // A box one pixel high or wide is drawn as a line that ends at x + w - 1 or y + h - 1. A size of
  // 0 matches no branch and draws nothing.
  if (w > 1 && h > 1)
    GW_FillEllipseSolid(x, y, w, h, colour);
  else if (h == 1 && w > 0)
    GW_DrawLine(x, y, x + w - 1, y, colour, 1);
  else if (w == 1 && h > 0)
    GW_DrawLine(x, y, x, y + h - 1, colour, 1);
}

void DRAW_ellipseFrame(int32_t x, int32_t y, int32_t w, int32_t h, ColorRef colour) {
  DRAW_TRACE(x, y, w, h, colour);
  normalise(x, y, w, h);
  if (w > 1 && h > 1)
    GW_DrawEllipseFrame(x, y, w, h, colour, 0, 1);
  else if (h == 1 && w > 0)
    GW_DrawLine(x, y, x + w - 1, y, colour, 1);
  else if (w == 1 && h > 0)
    GW_DrawLine(x, y, x, y + h - 1, colour, 1);
}

void DRAW_ellipseFrameStyled(int32_t x, int32_t y, int32_t w, int32_t h, ColorRef colour, int32_t lineType,
                             int32_t width) {
  DRAW_TRACE(x, y, w, h, colour, lineType, width);
  // Has to come before the rule for small ellipses, which would turn DRAW_LINE_NONE into a solid
  // line as well.
  if (lineType == DRAW_LINE_NONE) return;
  // Dashes do not show on small ellipses.
  if (std::abs(w) < 12 && std::abs(h) < 12) lineType = DRAW_LINE_SOLID;
  if (w == 0 || h == 0 || width <= 0) return;
  normalise(x, y, w, h);
  if (lineType == DRAW_LINE_SOLID)
    GW_DrawEllipseFrame(x, y, w, h, colour, 0, width);
  else
    DRAW_ellipseFrameTyped(x, y, w, h, colour, lineType, width);
}

void DRAW_ellipseFrameTyped(int32_t x, int32_t y, int32_t w, int32_t h, ColorRef colour, int32_t lineType,
                            int32_t width) {
  DRAW_TRACE(x, y, w, h, colour, lineType, width);
  if (lineType == DRAW_LINE_NONE || w == 0 || h == 0 || width <= 0) return;
  normalise(x, y, w, h);
  // Three patterns remain after these lines: dash-dot is drawn as dots, dash-dot-dot as dashes,
  // and an unknown type as a solid line.
  if (lineType == DRAW_LINE_DASH_DOT) lineType = DRAW_LINE_DOT;
  if (lineType == DRAW_LINE_DASH_DOT_DOT) lineType = DRAW_LINE_DASH;
  if (lineType != DRAW_LINE_DASH && lineType != DRAW_LINE_DOT) lineType = DRAW_LINE_SOLID;
  if (lineType == DRAW_LINE_SOLID) {
    if (width == 1)
      DRAW_ellipseOutlineScan(x, y, w, h, colour);
    else
      ringRows(x, y, w, h, width, colour, 255, false, 0, 0);
    return;
  }
  // Pattern length in columns, growing with the line: width 2 gives 12 for dashes and 2 for dots.
  int32_t dash = lineType == DRAW_LINE_DASH ? 6 * width : width;
  int32_t A = w / 2, B = h / 2;
  // A wide line is made of nested outlines, each one pixel further in, and each starts the pattern
  // afresh at its right end.
  for (int32_t k = 0; k < width; ++k) {
    // Keeps t and bk at 1 or more, as both are divisors below.
    if (k >= A || k >= B) break;
    int32_t t = A - k;  // horizontal semi-axis of this outline
    int32_t bk = B - k;
    bool on = true;
    bool firstPhase = true;
    int32_t sinceChange = 0;
    // Walks the columns from right to left and sets the upper and lower half together, so the
    // dashes mirror each other about the centre row.
    for (int32_t j = t; j >= -t; --j) {
      if (on) {
        int32_t px = x + A + j;
        // Height of the outline at column j. The root is cut to a whole number before scaling: t =
        // 5, bk = 10, j = 3 gives 4, then 10 * 4 / 5 = 8. The squares are taken in 64 bits so that
        // large boxes do not overflow.
        int32_t n = int32_t(int64_t(bk) * int64_t(std::sqrt(double(int64_t(t) * t - int64_t(j) * j))) / t);
        GW_SetPixel(px, y + B + n, colour);
        GW_SetPixel(px, y + B - n, colour);
        // Steep parts: fill towards the centre row while the outline stays
        // within half a pixel of this column.
        for (int32_t r = n - 1; r >= 0; --r) {
          float xo = float(t) * std::sqrt(std::max(0.0f, 1.0f - float(r) * float(r) / (float(bk) * float(bk))));
          // xo grows as r falls, so the first row out of reach ends the search.
          if (std::fabs(xo - float(std::abs(j))) > 0.5f) break;
          GW_SetPixel(px, y + B + r, colour);
          GW_SetPixel(px, y + B - r, colour);
        }
      }
      ++sinceChange;
      if (firstPhase) {
        // The first stretch is shorter than the later ones. With dash = 6 the pattern is 3 columns
        // on, then 7 off, 7 on and so on, because the later test waits until the count exceeds
        // dash.
        if (sinceChange >= dash / 2) {
          on = !on;
          sinceChange = 0;
          firstPhase = false;
        }
      } else if (sinceChange > dash) {
        on = !on;
        sinceChange = 0;
      }
    }
  }
}

void DRAW_ellipseOutlineScan(int32_t x, int32_t y, int32_t w, int32_t h, ColorRef colour) {
  DRAW_TRACE(x, y, w, h, colour);
  normalise(x, y, w, h);
  float a = float(w - 1) / 2, b = float(h - 1) / 2;
  if (a <= 0 || b <= 0) return;
  float cx = float(x) + a, cy = float(y) + b;
  int32_t first = roundHalfAway(cy - b), last = roundHalfAway(cy + b);
  int32_t prevL = 0, prevR = 0;
  for (int32_t i = first; i <= last; ++i) {
    // At the first row d is 0, so l and r coincide at the middle of the top; the flat part beside
    // it comes from the join to the next row.
    float d = halfWidth(a, b, float(i) - cy);
    int32_t l = roundHalfAway(cx - d), r = roundHalfAway(cx + d);
    if (i == first) {
      GW_DrawLine(l, i, l, i, colour, 1);
      GW_DrawLine(r, i, r, i, colour, 1);
    } else if (std::abs(l - prevL) == 1) {
      // A step of one column already touches the pixel above diagonally, so a single point on each
      // side closes the outline.
      GW_DrawLine(l, i, l, i, colour, 1);
      GW_DrawLine(r, i, r, i, colour, 1);
    } else if (d != 0 || l != prevL) {
      // Joins this row to the one above. In a 9 x 9 box at 0, 0, l goes from 4 in row 0 to 1 in
      // row 1, and the line from 4, 0 to 1, 1 bridges the columns between.
      GW_DrawLine(prevL, i - 1, l, i, colour, 1);
      GW_DrawLine(prevR, i - 1, r, i, colour, 1);
      // Sloped joins leave out their end point: set it, or the outline has a gap.
      if (l != prevL) {
        GW_DrawLine(l, i, l, i, colour, 1);
        GW_DrawLine(r, i, r, i, colour, 1);
      }
    }
    prevL = l;
    prevR = r;
  }
}

void DRAW_ellipseWithBorder(int32_t x, int32_t y, int32_t w, int32_t h, ColorRef fillColour, ColorRef lineColour,
                            int32_t width) {
  DRAW_TRACE(x, y, w, h, fillColour, lineColour, width);
  if (width < 1) {
    DRAW_fillEllipse(x, y, w, h, fillColour);
  } else if (width == 1) {
    normalise(x, y, w, h);
    if (w > 1 && h > 1) {
      GW_FillEllipseFramed(x, y, w, h, fillColour, lineColour);
    } else {
      // Too thin for the combined primitive: the frame is drawn second so that it covers the fill.
      DRAW_fillEllipse(x, y, w, h, fillColour);
      DRAW_ellipseFrame(x, y, w, h, lineColour);
    }
  } else {
    normalise(x, y, w, h);
    ringRows(x, y, w, h, width, lineColour, 255, true, fillColour, 255);
  }
}

void DRAW_fillEllipseAlpha(int32_t x, int32_t y, int32_t w, int32_t h, ColorRef colour, uint8_t alpha) {
  DRAW_TRACE(x, y, w, h, colour, alpha);
  if (alpha == 0 || w == 0 || h == 0) return;
  if (alpha == 255) {
    DRAW_fillEllipse(x, y, w, h, colour);
    return;
  }
  normalise(x, y, w, h);
  if (h <= 2 || w <= 2) {
    // Too small for rows: a blended bar of the box.
    GW_FillRectAlpha(x, y, w, h, colour, alpha);
    return;
  }
  EllipseRows e(w, h);
  int32_t capWidth = 0;
  int32_t middleStart = 0, middleLen = 0;
  // Works from the top towards the centre, drawing each row with its mirror. A 7 x 7 box gets 5
  // pixels in rows 1 and 5 and 7 pixels in rows 2 and 4; the centre row and the two caps follow
  // after the loop.
  for (int32_t i = 1 - e.m; i <= -1; ++i) {
    int32_t half = e.halfAt(i);
    if (half == 0) continue;
    int32_t start = x + e.o - half;
    int32_t len = 2 * std::abs(half) + 1 - e.ew;
    if (capWidth == 0) capWidth = len;
    GW_FillRectAlpha(start, y + e.m + i, len, 1, colour, alpha);
    // For h = 8, i = -1 gives rows 3 and 4: the halves meet without a gap and without blending a
    // row twice.
    GW_FillRectAlpha(start, y + e.m - i - e.eh, len, 1, colour, alpha);
    middleStart = start;
    middleLen = len;
  }
  // An odd height leaves one row between the halves; it repeats the span of the row next to it.
  if (e.eh == 0 && middleLen > 0) GW_FillRectAlpha(middleStart, y + e.m, middleLen, 1, colour, alpha);
  if (capWidth >= 2) {
    // The loop leaves out the outermost rows, where the formula gives width 0. They get about half
    // the width of the first row: 5 pixels there make a cap of 3, in columns 2 to 4 of the 7 x 7
    // box.
    int32_t capStart = x + e.o - capWidth / 4;
    int32_t capLen = (capWidth / 4) * 2 + 1 - e.ew;
    GW_FillRectAlpha(capStart, y, capLen, 1, colour, alpha);
    GW_FillRectAlpha(capStart, y + 2 * e.m - e.eh, capLen, 1, colour, alpha);
  }
}

void DRAW_ellipseFilledFramed(int32_t x, int32_t y, int32_t w, int32_t h, ColorRef fillColour, uint8_t fillAlpha,
                              ColorRef lineColour, uint8_t lineAlpha) {
  DRAW_TRACE(x, y, w, h, fillColour, fillAlpha, lineColour, lineAlpha);
  if (lineAlpha == 0) {
    if (fillAlpha != 0) DRAW_fillEllipseAlpha(x, y, w, h, fillColour, fillAlpha);
    return;
  }
  normalise(x, y, w, h);
  if (w == 0 || h == 0) return;
  if (w <= 2 || h <= 2) {
    // All border.
    DRAW_fillEllipseAlpha(x, y, w, h, lineColour, lineAlpha);
    return;
  }
  EllipseRows e(w, h);
  // The width of the first row sets the caps.
  int32_t capWidth = 0;
  // Finds the first row that is not empty, before anything is drawn, because the border of that
  // row depends on where the cap begins.
  for (int32_t i = 1 - e.m; i <= -1 && capWidth == 0; ++i) {
    int32_t half = e.halfAt(i);
    if (half != 0) capWidth = 2 * std::abs(half) + 1 - e.ew;
  }
  int32_t capStart = x + e.o - capWidth / 4;
  bool caps = capWidth >= 2;
  int32_t prevLeft = caps ? capStart : -1;

  auto pixel = [&](int32_t px, int32_t row, ColorRef c, uint8_t a) {
    if (a == 255)
      GW_SetPixel(px, row, c);
    else
      GW_BlendPixel(px, row, c, a);
  };
  // Draws one row with its border. moved is how many columns the left end lies further out than in
  // the row before; the border has to cover that many columns on each side, or the outline would
  // break where it is flat.
  auto drawRow = [&](int32_t row, int32_t left, int32_t right, int32_t moved) {
    if (moved < 2) {
      pixel(left, row, lineColour, lineAlpha);
      // A row of one pixel must not be blended twice.
      if (right != left) pixel(right, row, lineColour, lineAlpha);
      if (fillAlpha != 0) run(left + 1, right - 1, row, fillColour, fillAlpha);
    } else {
      run(left, left + moved - 1, row, lineColour, lineAlpha);
      // The lower bound stops the right border from running into the left one: left = 3, right =
      // 7, moved = 3 gives columns 3 to 5 and 6 to 7, with no fill.
      run(std::max(right - moved + 1, left + moved), right, row, lineColour, lineAlpha);
      if (fillAlpha != 0) run(left + moved, right - moved, row, fillColour, fillAlpha);
    }
  };
  int32_t lastLeft = 0, lastRight = 0;
  bool any = false;
  for (int32_t i = 1 - e.m; i <= -1; ++i) {
    int32_t half = e.halfAt(i);
    if (half == 0) continue;
    int32_t left = x + e.o - half;
    int32_t right = left + 2 * std::abs(half) - e.ew;
    int32_t moved = prevLeft < 0 ? 0 : prevLeft - left;
    drawRow(y + e.m + i, left, right, moved);
    drawRow(y + e.m - i - e.eh, left, right, moved);
    prevLeft = left;
    lastLeft = left;
    lastRight = right;
    any = true;
  }
  // Same span as its neighbour, hence moved = 0 and a border of one pixel on each side.
  if (e.eh == 0 && any) drawRow(y + e.m, lastLeft, lastRight, 0);
  if (caps) {
    int32_t capLen = (capWidth / 4) * 2 + 1 - e.ew;
    // The caps are all border, since no interior shows in the outermost rows.
    run(capStart, capStart + capLen - 1, y, lineColour, lineAlpha);
    run(capStart, capStart + capLen - 1, y + 2 * e.m - e.eh, lineColour, lineAlpha);
  }
}

void DRAW_ellipseFillFrameAlpha(int32_t x, int32_t y, int32_t w, int32_t h, ColorRef fillColour, uint8_t fillAlpha,
                                ColorRef lineColour, uint8_t lineAlpha, int32_t width) {
  DRAW_TRACE(x, y, w, h, fillColour, fillAlpha, lineColour, lineAlpha, width);
  if (w == 0 || h == 0) return;
  // Without a visible border the fill takes the whole box, and DRAW_fillEllipseAlpha also deals
  // with a fill alpha of 0.
  if (lineAlpha == 0 || width <= 0) {
    DRAW_fillEllipseAlpha(x, y, w, h, fillColour, fillAlpha);
    return;
  }
  if (width == 1) {
    DRAW_ellipseFilledFramed(x, y, w, h, fillColour, fillAlpha, lineColour, lineAlpha);
    return;
  }
  normalise(x, y, w, h);
  if (w <= 2 || h <= 2) {
    // No room for a ring: fill and border each cover the whole box, the border blended on top.
    DRAW_fillRectAlpha(x, y, w, h, fillColour, fillAlpha);
    DRAW_fillRectAlpha(x, y, w, h, lineColour, lineAlpha);
    return;
  }
  ringRows(x, y, w, h, width, lineColour, lineAlpha, fillAlpha != 0, fillColour, fillAlpha);
}
