/*
 * Draws lines, frames, rounded boxes and polygons by breaking them down into the GW_ primitives.
 * Opaque shapes mostly go straight to one primitive, while blended and dashed ones are built here
 * from strips, rows and short lines. A pixel blended twice would show, so the row, corner and
 * segment code takes care where pieces meet. Wide frames are centred on the box edge by growing
 * the box, and this may happen once only, so functions hand over to another frame function before
 * growing it themselves. The one state touched between calls is the text colour, set for the
 * round-rectangle primitives.
 */
#include "draw/draw_shapes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "draw/draw_prim.h"
#include "draw/draw_trace.h"

namespace {

// The polygon filler keeps at most this many edge crossings per scan line.
constexpr int32_t kMaxCrossings = 256;

// Makes a box with negative sizes positive without moving the area it covers: x 10 with w -4
// becomes x 6 with w 4. The strip and corner arithmetic below relies on positive sizes.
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

// A plain cast would truncate towards zero. Here 2.5 gives 3 and -2.5 gives -3, so shapes round
// alike on both sides of zero.
int32_t roundHalfAway(double v) { return int32_t(v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5)); }

// A horizontal run x0 .. x1 (both included), opaque or blended.
void span(int32_t x0, int32_t x1, int32_t row, ColorRef colour, uint8_t alpha) {
  if (x1 < x0 || alpha == 0) return;
  if (alpha == 255)
    GW_DrawLine(x0, row, x1, row, colour, 1);
  else
    GW_DrawLineBlend(x0, row, x1, row, colour, alpha, 1, 0);
}

// Segment lengths of the dashed frames; types 5 to 7 (and unknown ones) are one segment.
int32_t segmentLength(int32_t lineType, int32_t k, int32_t width, int32_t solidLength) {
  // k is the segment's index along the edge, so the patterns repeat every two segments (long,
  // short) or every three (long, short, short). The default is kept at 1 or more because the loop
  // in dashedEdges advances by this length.
  switch (lineType) {
    case DRAW_LINE_DASH: return 6 * width;
    case DRAW_LINE_DOT: return 2 * width;
    case DRAW_LINE_DASH_DOT: return k % 2 == 0 ? 6 * width : 2 * width;
    case DRAW_LINE_DASH_DOT_DOT: return k % 3 == 0 ? 6 * width : 2 * width;
    default: return std::max(solidLength, 1);
  }
}

// The gap is width + 1 for the two mixed patterns and length + 1 for the others. With width 2, a
// DASH segment of 12 starting at 0 is followed by one at 25, and a DASH_DOT segment of 12 by one
// at 15.
int32_t nextSegment(int32_t lineType, int32_t v, int32_t length, int32_t width) {
  if (lineType == DRAW_LINE_DASH_DOT || lineType == DRAW_LINE_DASH_DOT_DOT) return v + width + length + 1;
  return v + 2 * length + 1;
}

// Dashed strips along [from, to) on two parallel edges: horizontal edges at
// rows a and b, or vertical ones at columns a and b.
void dashedEdges(bool horizontal, int32_t from, int32_t to, int32_t a, int32_t b, int32_t lineType, int32_t width,
                 int32_t solidLength, ColorRef colour) {
  int32_t k = 0;
  for (int32_t v = from; v < to; ++k) {
    int32_t len = segmentLength(lineType, k, width, solidLength);
    // Only the painted piece is trimmed to the end of the edge. The step to the next segment uses
    // the full length, so the pattern does not depend on where the edge stops.
    int32_t cut = std::min(len, to - v);
    if (horizontal) {
      GW_FillRect(v, a, cut, width, colour);
      GW_FillRect(v, b, cut, width, colour);
    } else {
      GW_FillRect(a, v, width, cut, colour);
      GW_FillRect(b, v, width, cut, colour);
    }
    v = nextSegment(lineType, v, len, width);
  }
}

}  // namespace

// Combines two opacities in place: alpha 128 with factor 100 becomes 12800 / 255 = 50, rounded
// down. A null pointer yields 0, which the drawing functions treat as nothing to draw.
uint8_t DRAW_scaleAlpha(uint8_t* alpha, uint8_t factor) {
  if (alpha == nullptr) return 0;
  *alpha = *alpha == 255 ? factor : uint8_t(uint32_t(factor) * *alpha / 255);
  return *alpha;
}

// ---------------------------------------------------------------- lines

void DRAW_lineThin(int32_t x1, int32_t y1, int32_t x2, int32_t y2, ColorRef colour) {
  DRAW_TRACE(x1, y1, x2, y2, colour);
  GW_DrawLine(x1, y1, x2, y2, colour, 1);
}

void DRAW_lineAlpha(int32_t x1, int32_t y1, int32_t x2, int32_t y2, ColorRef colour, uint8_t alpha, int32_t width) {
  DRAW_TRACE(x1, y1, x2, y2, colour, alpha, width);
  if (alpha == 0) return;
  if (alpha == 255)
    GW_DrawLine(x1, y1, x2, y2, colour, width);
  else
    GW_DrawLineBlend(x1, y1, x2, y2, colour, alpha, width, 0);
}

void DRAW_lineStyled(int32_t x1, int32_t y1, int32_t x2, int32_t y2, ColorRef colour, int32_t lineType,
                     int32_t width, int32_t arrows) {
  DRAW_TRACE(x1, y1, x2, y2, colour, lineType, width, arrows);
  if (width < 1) return;
  // A line of a single point has no direction for dashes or arrow heads, so it is drawn plain
  // whatever its type.
  if (x1 == x2 && y1 == y2) {
    GW_DrawLine(x1, y1, x2, y2, colour, width);
  } else if (lineType == DRAW_LINE_SOLID && (arrows & (DRAW_ARROW_START | DRAW_ARROW_END)) == 0) {
    GW_DrawLine(x1, y1, x2, y2, colour, width);
  } else {
    GW_DrawStyledLine(x1, y1, x2, y2, colour, lineType, width, arrows, 1);
  }
}

// ---------------------------------------------------------------- rectangles

void DRAW_fillRectAlpha(int32_t x, int32_t y, int32_t w, int32_t h, ColorRef colour, uint8_t alpha) {
  DRAW_TRACE(x, y, w, h, colour, alpha);
  // Only zero sizes are dropped here; negative ones are passed on to the primitives unchanged.
  if (w == 0 || h == 0 || alpha == 0) return;
  if (alpha == 255)
    GW_FillRect(x, y, w, h, colour);
  else
    GW_FillRectAlpha(x, y, w, h, colour, alpha);
}

void DRAW_rectFrameAlpha(int32_t x, int32_t y, int32_t w, int32_t h, ColorRef colour, uint8_t alpha, int32_t width) {
  DRAW_TRACE(x, y, w, h, colour, alpha, width);
  if (w == 0 || h == 0 || alpha == 0 || width <= 0) return;
  if (alpha == 255) {
    GW_DrawRectFrame(x, y, w, h, colour, width);
    return;
  }
  normalise(x, y, w, h);
  // Centres the stroke on the box edge. width & ~1 is twice width / 2, so width 3 moves the origin
  // by 1 and adds 2 to each size, and width 4 moves it by 2 and adds 4. Width 1 needs no shift.
  if (width > 1) {
    x -= width / 2;
    y -= width / 2;
    w += width & ~1;
    h += width & ~1;
  }
  // Four strips that do not overlap, so no pixel is blended twice.
  DRAW_fillRectAlpha(x, y, w, std::min(width, h), colour, alpha);
  if (h > width) DRAW_fillRectAlpha(x, y + h - width, w, std::min(width, h - width), colour, alpha);
  // The side strips fill just the rows between the top and bottom bands. A box at 0, 0 of 10 x 10
  // with width 2 has grown to 12 x 12 at -1, -1: the bands take rows -1 to 0 and 9 to 10, the
  // sides rows 1 to 8.
  if (h > 2 * width) {
    DRAW_fillRectAlpha(x, y + width, std::min(width, w), h - 2 * width, colour, alpha);
    if (w > width) DRAW_fillRectAlpha(x + w - width, y + width, std::min(width, w - width), h - 2 * width, colour, alpha);
  }
}

void DRAW_rectFrame(int32_t x, int32_t y, int32_t w, int32_t h, ColorRef colour, int32_t lineType, int32_t width) {
  DRAW_TRACE(x, y, w, h, colour, lineType, width);
  if (w == 0) return;
  if (h != 0 && width > 0) DRAW_rectFrameStyled(x, y, w, h, colour, lineType, width);
}

void DRAW_rectFrameStyled(int32_t x, int32_t y, int32_t w, int32_t h, ColorRef colour, int32_t lineType,
                          int32_t width) {
  DRAW_TRACE(x, y, w, h, colour, lineType, width);
  if (lineType == DRAW_LINE_NONE || w == 0 || h == 0 || width <= 0) return;
  normalise(x, y, w, h);
  if (lineType == DRAW_LINE_SOLID) {
    GW_DrawRectFrame(x, y, w, h, colour, width);
    return;
  }
  if (width > 1) {
    x -= width / 2;
    y -= width / 2;
    w += width & ~1;
    h += width & ~1;
  }
  // As long as the longer side, so a line type without a dash pattern gives one unbroken strip on
  // each edge.
  int32_t solid = std::max(w, h);
  dashedEdges(true, x, x + w, y, y + h - width, lineType, width, solid, colour);
  dashedEdges(false, y, y + h, x, x + w - width, lineType, width, solid, colour);
  // Each edge starts with a painted segment at its left or top end, which covers the other three
  // corners. The bottom right corner is where two edges end, possibly in a gap, so it is filled
  // separately.
  GW_FillRect(x + w - width, y + h - width, width, width, colour);
}

// ---------------------------------------------------------------- rounded rectangles

void DRAW_fillRoundRectOpaque(int32_t x, int32_t y, int32_t w, int32_t h, int32_t corner, ColorRef colour) {
  DRAW_TRACE(x, y, w, h, corner, colour);
  if (w == 0 || h == 0) return;
  normalise(x, y, w, h);
  // GW_FillRoundRect takes no colour argument, so the colour has to be set beforehand. It is not
  // restored afterwards.
  GW_SetTextColor(colour);
  // A corner larger than the smaller side is cut down to it: a 40 x 10 box with corner 20 gets 10.
  GW_FillRoundRect(x, y, w, h, std::min(corner, std::min(w, h)));
}

void DRAW_fillRoundRectAlpha(int32_t x, int32_t y, int32_t w, int32_t h, int32_t corner, ColorRef colour,
                             uint8_t alpha) {
  DRAW_TRACE(x, y, w, h, corner, colour, alpha);
  if (w == 0 || h == 0 || alpha == 0) return;
  if (corner <= 0) {
    DRAW_fillRectAlpha(x, y, w, h, colour, alpha);
    return;
  }
  if (alpha == 255) {
    DRAW_fillRoundRectOpaque(x, y, w, h, corner, colour);
    return;
  }
  normalise(x, y, w, h);
  // corner is a diameter, so this is the radius rounded up: corner 9 gives 5.
  int32_t r = (std::min(std::min(w, h), corner) + 1) / 2;
  for (int32_t i = 0; i < r; ++i) {
    // Half the width of the circle at row i. With r = 5, row 0 has s = 0 and starts at x + 5, row
    // 1 has s = 3 and starts at x + 2, row 4 has s = 4 and starts at x + 1.
    int32_t s = int32_t(std::sqrt(double(2 * i * r - i * i)));
    int32_t x0 = x + r - s;
    int32_t x1 = x + w + s - r - 1;
    GW_DrawLineBlend(x0, y + i, x1, y + i, colour, alpha, 1, 0);
    // An odd height can make the last top row and the first bottom row one.
    if (y + h - 1 - i != y + i) GW_DrawLineBlend(x0, y + h - 1 - i, x1, y + h - 1 - i, colour, alpha, 1, 0);
  }
  // The rows between the rounded ends, present only when the height exceeds both radii together.
  if (h - 2 * r > 0) DRAW_fillRectAlpha(x, y + r, w, h - 2 * r, colour, alpha);
}

void DRAW_roundRectFrameOpaque(int32_t x, int32_t y, int32_t w, int32_t h, int32_t corner, ColorRef colour,
                               int32_t width) {
  DRAW_TRACE(x, y, w, h, corner, colour, width);
  if (w != 0 && h != 0 && width > 0) GW_DrawRoundRectFrame(x, y, w, h, corner, colour, width);
}

void DRAW_roundRectFrameStyled(int32_t x, int32_t y, int32_t w, int32_t h, int32_t corner, ColorRef colour,
                               int32_t lineType, int32_t width) {
  DRAW_TRACE(x, y, w, h, corner, colour, lineType, width);
  if (lineType == DRAW_LINE_NONE || w == 0 || h == 0 || width <= 0) return;
  if (corner <= 0) {
    DRAW_rectFrame(x, y, w, h, colour, lineType, width);
  } else if (lineType != DRAW_LINE_SOLID) {
    DRAW_roundRectFrameTyped(x, y, w, h, corner, colour, lineType, width);
  } else {
    GW_SetTextColor(colour);
    GW_DrawRoundRectFrame(x, y, w, h, corner, colour, width);
  }
}

void DRAW_roundRectFrameTyped(int32_t x, int32_t y, int32_t w, int32_t h, int32_t corner, ColorRef colour,
                              int32_t lineType, int32_t width) {
  DRAW_TRACE(x, y, w, h, corner, colour, lineType, width);
  if (lineType == DRAW_LINE_NONE || w == 0 || h == 0 || width <= 0) return;
  normalise(x, y, w, h);
  // A corner of 1 would give radius 0 below, so the square frame does the work. It grows the box
  // for wide lines itself, hence the hand-over before the growing step.
  if (corner <= 1) {
    DRAW_rectFrameStyled(x, y, w, h, colour, lineType, width);
    return;
  }
  if (lineType == DRAW_LINE_SOLID) {
    DRAW_roundRectFrameOpaque(x, y, w, h, corner, colour, width);
    return;
  }
  if (width > 1) {
    x -= width / 2;
    y -= width / 2;
    w += width & ~1;
    h += width & ~1;
  }
  int32_t r = corner / 2;
  int32_t solid = std::max(w, h);
  dashedEdges(true, x + r, x + w - r + 1, y, y + h - width, lineType, width, solid, colour);
  dashedEdges(false, y + r, y + h - r + 1, x, x + w - width, lineType, width, solid, colour);
  // Corners solid, row by row.
  for (int32_t i = 0; i < r; ++i) {
    // Offset along a circle of diameter corner, from s * s = (corner - i) * i. Corner 10 gives 3
    // for i = 1, so the arc passes x + 2 on row y + 1.
    int32_t s = int32_t(std::sqrt(double((corner - i) * i)));
    int32_t left = x + r - s, right = x + w - r + s;
    int32_t top = y + r - s, bottom = y + h - r + s;
    for (int32_t row : {y + i, y + h - i}) {
      GW_DrawLine(left, row, left + width, row, colour, 1);
      GW_DrawLine(right - width, row, right, row, colour, 1);
    }
    // Near the top and bottom the arc moves several columns per row, which would leave holes
    // between the row pieces. Walking the columns as well closes them.
    for (int32_t col : {x + i, x + w - i}) {
      GW_DrawLine(col, top, col, top + width, colour, 1);
      GW_DrawLine(col, bottom - width, col, bottom, colour, 1);
    }
  }
}

void DRAW_roundCorners(int32_t x, int32_t y, int32_t w, int32_t h, int32_t radius, int32_t width, ColorRef colour,
                       uint8_t alpha) {
  DRAW_TRACE(x, y, w, h, radius, width, colour, alpha);
  int32_t outer = radius + width;
  if (outer <= 0 || alpha == 0) return;
  // Centre columns of the left and right circles. The spans below include these columns, so
  // straight edges joined to the corners must begin one pixel further in.
  int32_t leftCentre = x + outer, rightCentre = x + w - 1 - outer;
  for (int32_t j = 0; j < outer; ++j) {
    int32_t dy = outer - j;
    int32_t ox = roundHalfAway(std::sqrt(double(outer * outer - dy * dy)));
    int32_t l0 = leftCentre - ox, l1 = leftCentre;
    int32_t r0 = rightCentre, r1 = rightCentre + ox;
    // Rows farther from the centre than the inner radius cross only the ring and stay whole.
    // Nearer rows lose the inside: with radius 3 and width 2, dy = 1 gives ox = 5 and ix = 3,
    // leaving the two pixels at leftCentre - 5 and - 4.
    if (dy <= radius && radius > 0) {
      // Between the outer and the inner circle.
      int32_t ix = roundHalfAway(std::sqrt(double(radius * radius - dy * dy)));
      l1 = leftCentre - ix - 1;
      r0 = rightCentre + ix + 1;
    }
    int32_t top = y + j, bottom = y + h - 1 - j;
    span(l0, l1, top, colour, alpha);
    span(r0, r1, top, colour, alpha);
    // When the upper and lower halves meet on one row, it is drawn once so that it does not blend
    // twice.
    if (bottom != top) {
      span(l0, l1, bottom, colour, alpha);
      span(r0, r1, bottom, colour, alpha);
    }
  }
}

void DRAW_roundRectFrameAlpha(int32_t x, int32_t y, int32_t w, int32_t h, int32_t corner, ColorRef colour,
                              uint8_t alpha, int32_t width) {
  DRAW_TRACE(x, y, w, h, corner, colour, alpha, width);
  if (w == 0 || h == 0 || alpha == 0 || width <= 0) return;
  normalise(x, y, w, h);
  // Limits the corner to the smaller side, less one for an odd width: side 20 gives 20 with width
  // 2 and 19 with width 3.
  corner = std::min(corner, std::min(w, h) + 2 * (width / 2) - width);
  if (corner <= 0) {
    DRAW_rectFrameAlpha(x, y, w, h, colour, alpha, width);
    return;
  }
  if (width >= 2) {
    y -= width / 2;
    h += 2 * (width / 2);
  }
  int32_t t = (corner + 1) / 2;
  if (alpha < 255) {
    // Keep the straight parts so that the corners do not overlap.
    if (h < 2 * width + 2 * t) t = h / 2 - width;
    // The corner rings need width + t columns on each side plus the two centre columns, which is
    // where the 2 comes from.
    if (w - 2 < 2 * (width + t)) t = (w - 2) / 2 - width;
    // Thick strokes on small boxes can use up the whole radius; at 0 the corners become solid
    // quarter discs of radius width.
    if (t < 0) t = 0;
  }
  // Leaves out both rings and their centre columns. For w = 100, t = 9 and width 2 the left ring
  // ends at x + 11, the edge covers x + 12 to x + 87, and the right ring starts at x + 88.
  int32_t horizontal = w - 2 * t - 2 * width - 2;
  int32_t vertical = h - 2 * t - 2 * width;
  if (horizontal > 0) {
    DRAW_fillRectAlpha(x + width + t + 1, y, horizontal, width, colour, alpha);
    DRAW_fillRectAlpha(x + width + t + 1, y + h - width, horizontal, width, colour, alpha);
  }
  if (vertical > 0) {
    DRAW_fillRectAlpha(x, y + t + width, width, vertical, colour, alpha);
    DRAW_fillRectAlpha(x + w - width, y + t + width, width, vertical, colour, alpha);
  }
  DRAW_roundCorners(x, y, w, h, t, width, colour, alpha);
}

// ---------------------------------------------------------------- polylines and polygons

void DRAW_polylineStyled(const int16_t* xs, const int16_t* ys, int32_t count, int32_t dx, int32_t dy,
                         ColorRef colour, int32_t lineType, int32_t width, int32_t arrows) {
  DRAW_TRACE(DrawTracePoints{xs, ys, count}, dx, dy, colour, lineType, width, arrows);
  if (lineType == DRAW_LINE_NONE || width <= 0) return;
  GW_DrawPolylineStyled(xs, ys, count, dx, dy, colour, lineType, width, arrows);
}

void DRAW_polygonFrame(const int16_t* xs, const int16_t* ys, int32_t count, int32_t dx, int32_t dy,
                       ColorRef colour, uint8_t alpha, int32_t width, int32_t typeFlags) {
  DRAW_TRACE(DrawTracePoints{xs, ys, count}, dx, dy, colour, alpha, width, typeFlags);
  int32_t lineType = typeFlags & 0x7F;
  bool closed = (typeFlags & 0x80) != 0;
  if (alpha == 0 || lineType == DRAW_LINE_NONE || width <= 0 || xs == nullptr || ys == nullptr) return;
  // A dashed type with alpha 1 to 10 falls through to the blended segments, which take no line
  // type and so come out unbroken.
  if (alpha == 255 || (alpha >= 11 && lineType != DRAW_LINE_SOLID)) {
    // Dashed outlines are drawn opaque: dashes of blended lines would not show.
    if (lineType == DRAW_LINE_SOLID)
      GW_DrawPolylineWide(xs, ys, count, dx, dy, colour, width, closed);
    else if (closed)
      GW_DrawPolygonFrame(xs, ys, count, dx, dy, colour, lineType, width);
    else
      DRAW_polylineStyled(xs, ys, count, dx, dy, colour, lineType, width, 0);
    return;
  }
  // Blended: each segment leaves out its end point, so joints blend once.
  for (int32_t i = 1; i < count; ++i) {
    if (xs[i] == xs[i - 1] && ys[i] == ys[i - 1]) continue;
    GW_DrawLineBlend(xs[i - 1] + dx, ys[i - 1] + dy, xs[i] + dx, ys[i] + dy, colour, alpha, width, 1);
  }
  int32_t last = count - 1;
  // The closing segment is left out for two points, where it would blend the same line again, and
  // when the list already ends at its first point.
  if (closed && count > 2 && (xs[last] != xs[0] || ys[last] != ys[0]))
    GW_DrawLineBlend(xs[last] + dx, ys[last] + dy, xs[0] + dx, ys[0] + dy, colour, alpha, width, 1);
}

void DRAW_fillPolygon(const int16_t* xs, const int16_t* ys, int32_t count, int32_t dx, int32_t dy,
                      ColorRef colour, uint8_t alpha) {
  DRAW_TRACE(DrawTracePoints{xs, ys, count}, dx, dy, colour, alpha);
  if (alpha == 0) return;
  if (alpha == 255)
    GW_FillPolygon(xs, ys, count, dx, dy, colour);
  else
    DRAW_fillPolygonBlended(xs, ys, count, dx, dy, colour, alpha);
}

void DRAW_fillPolygonBlended(const int16_t* xs, const int16_t* ys, int32_t count, int32_t dx, int32_t dy,
                             ColorRef colour, uint8_t alpha) {
  DRAW_TRACE(DrawTracePoints{xs, ys, count}, dx, dy, colour, alpha);
  if (alpha == 0 || count < 2 || xs == nullptr || ys == nullptr) return;
  int32_t minX = xs[0], maxX = xs[0], minY = ys[0], maxY = ys[0];
  for (int32_t i = 1; i < count; ++i) {
    minX = std::min<int32_t>(minX, xs[i]);
    maxX = std::max<int32_t>(maxX, xs[i]);
    minY = std::min<int32_t>(minY, ys[i]);
    maxY = std::max<int32_t>(maxY, ys[i]);
  }
  // The horizontal limits and the crossings include dx, while the scan row stays in the points'
  // own coordinates and gets dy only when drawn.
  int32_t left = minX + dx, right = maxX + dx;
  int32_t crossings[kMaxCrossings];
  for (int32_t y = minY; y <= maxY; ++y) {
    int32_t n = 0;
    for (int32_t i = 0; i < count && n < kMaxCrossings; ++i) {
      // The first point pairs with the last, so the outline is closed whether or not the list
      // repeats its start.
      int32_t prev = i == 0 ? count - 1 : i - 1;
      int32_t ya = ys[prev], yb = ys[i];
      // An edge counts from just below its upper end down to and including its lower end. A vertex
      // where the outline carries on downwards is thus counted once, and horizontal edges are
      // skipped, which keeps the division below from dividing by zero.
      if (!((ya < y && y <= yb) || (yb < y && y <= ya))) continue;
      // Interpolates along the edge: from (0, 0) to (10, 4), row 1 gives 10 - 7.5 = 2.5, rounded
      // to 3.
      double xi = xs[i] + double(xs[prev] - xs[i]) * double(y - yb) / double(ya - yb);
      crossings[n++] = roundHalfAway(xi) + dx;
    }
    std::sort(crossings, crossings + n);
    if (n % 2 == 1) {
      // A vertex touching the scan line: drop one of each equal pair.
      int32_t m = 0;
      for (int32_t i = 0; i < n; ++i) {
        if (i + 1 < n && crossings[i] == crossings[i + 1]) {
          crossings[m++] = crossings[i];
          ++i;
          continue;
        }
        crossings[m++] = crossings[i];
      }
      n = m;
    }
    // Sorted crossings alternate between entering and leaving the polygon, so each pair bounds an
    // inside run and overlapping parts follow the even-odd rule.
    for (int32_t i = 0; i + 1 < n; i += 2) {
      int32_t a = crossings[i], b = crossings[i + 1];
      // The crossings are in ascending order, so later pairs start no further left and the row is
      // finished.
      if (a >= right) break;
      if (b < left) continue;
      a = std::max(a, left);
      b = std::min(b, right);
      if (alpha == 255)
        GW_DrawLine(a, y + dy, b + 1, y + dy, colour, 1);
      else
        GW_DrawLineBlend(a, y + dy, b + 1, y + dy, colour, alpha, 1, 0);
    }
  }
}

// The point of a box farthest from any centre is a corner, even for a centre outside the box, so
// four distances suffice. A 30 x 40 box with its centre on one corner gives 50.
float DRAW_gradientRadius(int32_t x, int32_t y, int32_t w, int32_t h, int32_t cx, int32_t cy) {
  const int32_t corners[4][2] = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
  float best = 0;
  for (const auto& c : corners) {
    float d = std::hypot(float(c[0] - cx), float(c[1] - cy));
    best = std::max(best, d);
  }
  return best;
}
