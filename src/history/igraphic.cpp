/*
 * Draws one graph object and answers its window events. A draw takes the box from the painter
 * part, lets the repaint records override colours, ranges, font and visibility, refits the scales
 * to the plot, then lays down fill, data source, frame, grid, overlay and axis labels in that
 * order. The range setters keep the minima, maxima and scales with which the mapping functions
 * turn values into pixels, so they must follow a change of the range, and the scales must be
 * renewed when the plot size changes. Curve code draws through the segment, marker and text
 * helpers, which take colour, pen and text from one shared draw state that each draw sets up
 * again.
 */
#include "history/igraphic.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/wnum_text.h"
#include "draw/draw_pixel.h"
#include "draw/draw_prim.h"
#include "draw/draw_shape_list.h"
#include "draw/draw_shapes.h"
#include "draw/draw_text.h"
#include "draw/gfx_font_cache.h"
#include "draw/gfx_value.h"
#include "history/curve_commands.h"
#include "history/graph_source.h"
#include "history/hdlog_vars.h"
#include "history/trend_actions.h"
#include "history/trend_online.h"
#include "history/trend_records.h"
#include "page/act_engine.h"
#include "page/cond_eval.h"
#include "page/painter_factory.h"
#include "page/pointer_input.h"
#include "page/teq_scale.h"
#include "page/view_state.h"
#include "widgets/draw3d.h"
#include "widgets/painter_common.h"
#include "widgets/value_text.h"
#include "widgets/xrectangle.h"

namespace {

// One state for all graphs, not one per object: IGraphicP_draw writes the pen and colour before
// the source runs, and whatever a curve changes stays in force for the next segment.
IgDrawState drawState{0, 0, 1, {}};

// A pixel offset of a double: truncated, NaN as 0, held within the limit.
int32_t pixels(double v) {
  // NaN is the one value unequal to itself. It has to be caught first, as std::clamp hands NaN
  // through and casting it to an integer is undefined.
  if (!(v == v)) return 0;
  return static_cast<int32_t>(std::clamp(v, -static_cast<double>(IG_PIXEL_LIMIT), static_cast<double>(IG_PIXEL_LIMIT)));
}

// The 64-bit counterpart of pixels(). The limit 9.2e18 lies just under 2^63 (about 9.223e18), so
// the cast cannot overflow. Fractions are cut towards zero: 2.7 gives 2, -2.7 gives -2.
int64_t wholeOf(double v) {
  if (!(v == v)) return 0;
  return static_cast<int64_t>(std::clamp(v, -9.2e18, 9.2e18));
}

// Any answer other than 1 counts as not held.
bool holds(const ConditionNode& node) { return COND_evaluate(&node, nullptr, 0) == 1; }

// Turns a missing text into "", so that the parsers and copies fed from here need no null check.
const char* textOf(const ValueSource& value) {
  const char* text = MP_hooks().valueText(&value);
  return text != nullptr ? text : "";
}

// GW_SelectFont takes no argument, so the context's font must be stored before the call. A null
// font falls back to the default one.
void selectFont(FontEntry* font) {
  DRAW_ctx().font = font != nullptr ? font : GFX_defaultFont();
  GW_SelectFont();
}

// Saves the x range, so that a pass can run on the unreversed axis.
struct XRangeCopy {
  int64_t startInt, endInt;
  double min, max, scale, span, gridStep;
  uint32_t flags;
};
XRangeCopy saveX(const IGraphicP* g) {
  return {g->xStartInt, g->xEndInt, g->xMin, g->xMax, g->xScale, g->xSpan, g->xGridStep, g->flags};
}
// Puts back the whole flags word, so a flag changed in any way since saveX is undone, not just the
// reversed bit.
void restoreX(IGraphicP* g, const XRangeCopy& c) {
  g->xStartInt = c.startInt, g->xEndInt = c.endInt;
  g->xMin = c.min, g->xMax = c.max, g->xScale = c.scale, g->xSpan = c.span, g->xGridStep = c.gridStep;
  g->flags = c.flags;
}

// The colour of a back-buffer pixel, black where there is none.
ColorRef pixelAt(int32_t x, int32_t y) {
  const uint8_t* p = x >= 0 && y >= 0 ? GW_PixelAddress(x, y) : nullptr;
  if (p == nullptr) return 0;
  uint32_t value = 0;
  // At 2 bytes per pixel two bytes are copied and the rest of the value stays 0. The cap at the
  // value's size keeps a deeper format from writing past it.
  std::memcpy(&value, p, std::min<size_t>(sizeof value, static_cast<size_t>(DRAW_ctx().bytesPerPixel)));
  uint8_t r = 0, g = 0, b = 0;
  GW_PixelToRgb(value, &r, &g, &b);
  return TEQ_rgb(r, g, b);
}

// "%lG" with '+' and leading exponent zeros removed.
void printTrimmed(char* out, int size, double v) { WNUM_printGTrimmed(out, size, v); }

}  // namespace

IgDrawState& IG_drawState() { return drawState; }

// The scaler works in place, so the value is taken as a copy and handed back. Selector 0 scales
// horizontally, 1 vertically.
int32_t IG_scaleX(int32_t v) {
  TEQ_scaleInt(&v, 0);
  return v;
}
int32_t IG_scaleY(int32_t v) {
  TEQ_scaleInt(&v, 1);
  return v;
}

// ---------------------------------------------------------------- layout

int32_t IG_yAxisColumnWidth() { return IG_scaleX(36); }

// The font is the header's, which a draw replaces for its duration; the height therefore follows a
// font chosen by a repaint record. Size 12 gives 15 before scaling, no font gives 13.
int32_t IG_lineHeight(const IGraphicP* g) {
  const FontEntry* f = g->header.font;
  return IG_scaleY(f != nullptr ? f->size + 3 : 13);
}

// The box without a pixel on either side and without the scale columns. Unscaled, a box 400 wide
// with two own axes leaves 398 - (4 + 72) = 322. A narrow box can give zero or less, which the
// range setters check before dividing.
int32_t IG_plotWidth(const IGraphicP* g) {
  int32_t w = g->header.w - 2;
  const TrendRecord* r = g->trend;
  if (r != nullptr && r->autoYAxeDescr != 0 && r->curves != nullptr && r->curves->count > 0)
    w -= 4 + r->visibleCurves * IG_scaleX(36) + r->yLabelExtra;
  const int n = IG_ownAxes(g);
  if (n > 0) w -= 4 + n * IG_scaleX(36);
  return w;
}

// Takes off the rows for labels and title. Own axes cost half a row at the top, which is the 13 in
// 39 = 26 + 13 and the same half row that IG_toPixel adds; the two must be changed together.
// Unscaled, a box 300 high with labels, axes and no title leaves 298 - 39 = 259.
int32_t IG_plotHeight(const IGraphicP* g) {
  int32_t h = g->header.h - 2;
  if (g->trend != nullptr) h = EM_adjustPlotHeight(g, h);
  const bool labels = (g->flags & IG_FLAG_X_LABELS) != 0;
  const bool axes = IG_ownAxes(g) > 0;
  if (labels && axes)
    h -= g->xAxis.title[0] != '\0' ? IG_scaleY(52) : IG_scaleY(39);
  else if (labels || axes)
    h -= IG_scaleY(26);
  return h;
}

// ---------------------------------------------------------------- ranges

void IG_setXRange(IGraphicP* g, double a, double b) {
  // A reversed axis is kept as swapped ends with a negative scale, while xSpan and the grid step
  // stay positive. With 0 to 100 reversed on a plot 400 wide, xMin is 100, xMax is 0 and xScale is
  // -4, so 75 maps to (75 - 100) * -4 = 100 pixels from the left.
  const bool reversed = (g->flags & IG_FLAG_REVERSED) != 0;
  g->xMin = reversed ? b : a;
  g->xMax = reversed ? a : b;
  g->xStartInt = wholeOf(g->xMin);
  g->xEndInt = wholeOf(g->xMax);
  const double span = g->xMax - g->xMin;
  const int32_t width = IG_plotWidth(g);
  g->xScale = width > 0 && span != 0 ? width / span : 1;
  g->xSpan = reversed ? -span : span;
  g->xGridStep = g->xSpan / 10;
}

// The integer ends are the master values here and the doubles follow from them, the other way
// round than in IG_setXRange.
void IG_setXRangeTime(IGraphicP* g, int64_t a, int64_t b) {
  const bool reversed = (g->flags & IG_FLAG_REVERSED) != 0;
  g->xStartInt = reversed ? b : a;
  g->xEndInt = reversed ? a : b;
  g->xMin = static_cast<double>(g->xStartInt);
  g->xMax = static_cast<double>(g->xEndInt);
  int64_t difference = 0;
  // The difference is taken in integers, so large times close together keep their exact distance.
  // If it overflows 64 bits, the rounded doubles are subtracted instead.
  const double span = __builtin_sub_overflow(g->xEndInt, g->xStartInt, &difference)
                          ? g->xMax - g->xMin
                          : static_cast<double>(difference);
  const int32_t width = IG_plotWidth(g);
  g->xScale = width > 0 && span != 0 ? width / span : 1;
  g->xSpan = reversed ? -span : span;
  g->xGridStep = g->xSpan / 10;
}

// Touches neither the ends nor the grid step, so a step set apart from the range survives a change
// of the plot width. IG_setXRange would replace it by a tenth of the span.
void IG_updateXScale(IGraphicP* g) {
  const double span = g->xMax - g->xMin;
  const int32_t width = IG_plotWidth(g);
  g->xScale = width > 0 && span != 0 ? width / span : 1;
}

// Equal ends give scale 1 and grid step 0, and the tick and label loops refuse a step that is not
// above 0. With ordered ends the scale is positive; the downward direction of the screen is
// handled in the mapping by yMax - y.
void IG_setYRange(IGraphicP* g, double min, double max) {
  g->yMin = min;
  g->yMax = max;
  g->ySpan = max - min;
  const int32_t height = IG_plotHeight(g);
  g->yScale = height > 0 && g->ySpan != 0 ? height / g->ySpan : 1;
  g->yGridStep = g->ySpan / 10;
}

// ---------------------------------------------------------------- mapping

void IG_toPixel(const IGraphicP* g, double x, double y, int32_t* px, int32_t* py) {
  *px = pixels((x - g->xOffset - g->xMin) * g->xScale) + g->header.x + 1;
  *py = pixels((g->yMax - y) * g->yScale) + g->header.y + 1;
  // A trend that describes its own scales works out the shift itself. Otherwise the plot moves
  // right past the first own axis, whose column is on the left; further axes stand to the right
  // and shift nothing.
  const TrendRecord* r = g->trend;
  if (r != nullptr && r->autoYAxeDescr != 0) {
    EM_shiftForScales(g, px, py);
  } else if (IG_ownAxes(g) > 0) {
    *px += IG_scaleX(36) + 2;
    *py += IG_scaleY(26) / 2;
  }
}

void IG_toPixelTime(const IGraphicP* g, int64_t x, double y, int32_t* px, int32_t* py) {
  *px = pixels((static_cast<double>(x) - g->xOffset - static_cast<double>(g->xStartInt)) * g->xScale) + g->header.x +
        1;
  *py = pixels((g->yMax - y) * g->yScale) + g->header.y + 1;
  EM_shiftForScales(g, px, py);
}

// ---------------------------------------------------------------- segments, markers, text

namespace {

// The part of the segment (ax, ay)-(bx, by) with xLow <= x <= xHigh and yLow <= y <=
// yHigh: false when none; else its ends, where it crosses those edges.
bool clipToRect(double& ax, double& ay, double& bx, double& by, double xLow, double xHigh, double yLow,
                double yHigh) {
  // Walks the segment as start + t * (dx, dy) and narrows t0..t1 edge by edge. Example: (-10, 0)
  // to (10, 20) in x 0..100, y 0..15: the left edge raises t0 to 10/20 = 0.5, the upper y limit
  // lowers t1 to 15/20 = 0.75, leaving (0, 10) to (5, 15).
  const double dx = bx - ax, dy = by - ay;
  double t0 = 0, t1 = 1;
  const auto keep = [&](double p, double q) {  // the part where p * t <= q
    // The segment runs parallel to this edge: it lies wholly on one side, and dividing by p would
    // be a division by zero.
    if (p == 0) return q >= 0;
    const double r = q / p;
    if (p < 0) {
      // A negative p means the line enters across this edge, so t0 can rise; a positive one means
      // it leaves, so t1 can fall. Once the entry lies behind the exit nothing is left. Equal
      // values pass, so a segment touching a corner yields a single point.
      if (r > t1) return false;
      t0 = std::max(t0, r);
    } else {
      if (r < t0) return false;
      t1 = std::min(t1, r);
    }
    return true;
  };
  if (!keep(-dx, ax - xLow) || !keep(dx, xHigh - ax) || !keep(-dy, ay - yLow) || !keep(dy, yHigh - ay)) return false;
  // Both new ends are computed from the old start, which the next line overwrites.
  const double x0 = ax, y0 = ay;
  ax = x0 + t0 * dx, ay = y0 + t0 * dy;
  bx = x0 + t1 * dx, by = y0 + t1 * dy;
  return true;
}

}  // namespace

void IG_drawSegment(IGraphicP* g, double x1, double y1, double x2, double y2) {
  const int32_t bx = g->header.x, by = g->header.y, bw = g->header.w, bh = g->header.h;
  if (!std::isfinite(x1) || !std::isfinite(y1) || !std::isfinite(x2) || !std::isfinite(y2)) {
    // An end at infinity has no crossing to work out: held at the box's edges.
    int32_t a, b, c, d;
    IG_toPixel(g, x1, y1, &a, &b);
    IG_toPixel(g, x2, y2, &c, &d);
    // Dropped when both ends lie beyond the same side. Without this, the clamping below would draw
    // a line along the edge for a segment that is entirely outside.
    if ((a < bx && c < bx) || (a > bx + bw && c > bx + bw) || (b < by && d < by) || (b > by + bh && d > by + bh)) return;
    a = std::clamp(a, bx, bx + bw - 1), c = std::clamp(c, bx, bx + bw - 1);
    b = std::clamp(b, by, by + bh - 1), d = std::clamp(d, by, by + bh - 1);
    if (drawState.lineStyle != LINE_STYLE_NONE)
      DRAW_lineStyled(a, b, c, d, drawState.curveColor, drawState.lineStyle, drawState.lineWidth, 0);
    return;
  }
  // The pixels unrounded, so that a far end keeps its direction: the mapping's offsets
  // (the box, the scales beside the plot) are those of the point at x min, y max.
  int32_t originX, originY;
  IG_toPixel(g, g->xOffset + g->xMin, g->yMax, &originX, &originY);
  double ax = originX + (x1 - g->xOffset - g->xMin) * g->xScale, ay = originY + (g->yMax - y1) * g->yScale;
  double cx = originX + (x2 - g->xOffset - g->xMin) * g->xScale, cy = originY + (g->yMax - y2) * g->yScale;
  // Cut where it crosses the box's edges, not moved onto them.
  if (!clipToRect(ax, ay, cx, cy, bx, bx + bw - 1, by, by + bh - 1)) return;
  if (drawState.lineStyle != LINE_STYLE_NONE)
    DRAW_lineStyled(static_cast<int32_t>(ax), static_cast<int32_t>(ay), static_cast<int32_t>(cx),
                    static_cast<int32_t>(cy), drawState.curveColor, drawState.lineStyle, drawState.lineWidth, 0);
}

namespace {

// The pixel of a time given in fractions of a second (a clipped end).
void toPixelAt(const IGraphicP* g, double t, double y, int32_t* px, int32_t* py) {
  *px = pixels((t - g->xOffset - static_cast<double>(g->xStartInt)) * g->xScale) + g->header.x + 1;
  *py = pixels((g->yMax - y) * g->yScale) + g->header.y + 1;
  EM_shiftForScales(g, px, py);
}

}  // namespace

void IG_drawSegmentTime(IGraphicP* g, int64_t x1, double y1, int64_t x2, double y2) {
  // On a reversed axis xStartInt is the later time, so the ends are sorted before they serve as
  // limits.
  const int64_t lo = std::min(g->xStartInt, g->xEndInt), hi = std::max(g->xStartInt, g->xEndInt);
  if ((x1 < lo && x2 < lo) || (x1 > hi && x2 > hi)) return;
  const double bottom = std::min(g->yMin, g->yMax), top = std::max(g->yMin, g->yMax);
  if ((y1 > top && y2 > top) || (y1 < bottom && y2 < bottom)) return;
  // Written as a negated test so that a NaN counts as outside too. It must be taken here, as y1
  // may be clamped further down and would then look inside.
  const bool startOutside = !(y1 >= bottom && y1 <= top);
  int32_t a, b, c, d;
  if (std::isfinite(y1) && std::isfinite(y2)) {
    // The part of the segment inside the window and the value range: its ends are
    // where it crosses their edges, so that a line reaching in from a point outside
    // shows the values it passes there, not the outside point's value at the edge.
    // Seconds from the start, exact in a double however far the times lie.
    double ax = 0, ay = y1, bx = static_cast<double>(x2 - x1), by = y2;
    // The window is shifted to count from x1 as well. Example: (100, 0) to (200, 50) with the
    // window starting at 150 gives a lower limit of 50 and cuts the start to ax = 50, ay = 25,
    // which is then mapped as time 150.
    if (!clipToRect(ax, ay, bx, by, static_cast<double>(lo - x1), static_cast<double>(hi - x1), bottom, top)) return;
    toPixelAt(g, static_cast<double>(x1) + ax, ay, &a, &b);
    toPixelAt(g, static_cast<double>(x1) + bx, by, &c, &d);
  } else {
    // An end at infinity has no crossing to work out: held at the edges.
    x1 = std::clamp(x1, lo, hi), x2 = std::clamp(x2, lo, hi);
    y1 = std::clamp(y1, bottom, top), y2 = std::clamp(y2, bottom, top);
    IG_toPixelTime(g, x1, y1, &a, &b);
    IG_toPixelTime(g, x2, y2, &c, &d);
  }
  // Collects the polyline in screen coordinates. A segment's start is normally the end of the one
  // before and is left out; it is stored for the first segment and where the line comes back in
  // from outside the value range. This relies on segments being passed in curve order. Points are
  // collected even when the line style draws nothing.
  if (std::vector<IgPixel>* collector = g->pointCollector; collector != nullptr) {
    const IgPixel start{static_cast<int16_t>(a), static_cast<int16_t>(b)};
    if (collector->empty() || startOutside) collector->push_back(start);
    collector->push_back(IgPixel{static_cast<int16_t>(c), static_cast<int16_t>(d)});
  }
  if (drawState.lineStyle != LINE_STYLE_NONE)
    DRAW_lineStyled(a, b, c, d, drawState.curveColor, drawState.lineStyle, drawState.lineWidth, 0);
}

// The rows by to by + h - 1 and columns bx to bx + w - 1 belong to the box. After the cut, x1 > x2
// means that nothing of the span lies inside, also when the caller passed an empty one.
void IG_hSpan(IGraphicP* g, int32_t x1, int32_t x2, int32_t y) {
  const int32_t bx = g->header.x, by = g->header.y;
  if (y < by || y >= by + g->header.h) return;
  x1 = std::max(x1, bx);
  x2 = std::min(x2, bx + g->header.w - 1);
  if (x1 <= x2) GW_DrawLine(x1, y, x2, y, drawState.curveColor, 1);
}

// A dot five rows high: 3 pixels wide at top and bottom, 5 in the three rows between. A point
// outside the ranges gets no marker; one near the edge is cut row by row by IG_hSpan.
void IG_drawMarker(IGraphicP* g, double x, double y) {
  if (x < std::min(g->xMin, g->xMax) || x > std::max(g->xMin, g->xMax)) return;
  if (y < std::min(g->yMin, g->yMax) || y > std::max(g->yMin, g->yMax)) return;
  int32_t cx, cy;
  IG_toPixel(g, x, y, &cx, &cy);
  IG_hSpan(g, cx - 1, cx + 1, cy - 2);
  for (int32_t row = cy - 1; row <= cy + 1; ++row) IG_hSpan(g, cx - 2, cx + 2, row);
  IG_hSpan(g, cx - 1, cx + 1, cy + 2);
}

// The point is the text's upper left corner, and the width offered is what remains up to the right
// edge of the box.
void IG_drawTextAt(IGraphicP* g, double x, double y) {
  int32_t px, py;
  IG_toPixel(g, x, y, &px, &py);
  DRAW_text(drawState.text, px, py, g->header.x + g->header.w - px, IG_lineHeight(g), 0, drawState.curveColor);
}

// ---------------------------------------------------------------- ticks, grid and axis labels

void IG_drawTicks(IGraphicP* g, int xAxis, double step, ColorRef colour, uint8_t alpha) {
  const XRangeCopy saved = saveX(g);
  // The loop below climbs from xMin to xMax and would not run with swapped ends. The flag has to
  // be cleared before the range is set, as the setters swap the ends by it. The step came in by
  // value, so the grid step recomputed by the setter does not affect this pass.
  if ((g->flags & IG_FLAG_REVERSED) != 0) {
    g->flags &= ~IG_FLAG_REVERSED;
    if (saved.startInt != static_cast<int64_t>(saved.min) || saved.endInt != static_cast<int64_t>(saved.max))
      IG_setXRange(g, std::min(saved.min, saved.max), std::max(saved.min, saved.max));
    else
      IG_setXRangeTime(g, std::min(saved.startInt, saved.endInt), std::max(saved.startInt, saved.endInt));
  }
  // The axes cross at zero, or at the range's end nearest to it: -50..50 gives 0, 20..100 gives
  // 20. Grid lines replace the ticks on the x axis by full-height ones, so for them the starting
  // height becomes the top of the plot.
  const double x0 = std::clamp(0.0, std::min(g->xMin, g->xMax), std::max(g->xMin, g->xMax));
  double y0 = std::clamp(0.0, std::min(g->yMin, g->yMax), std::max(g->yMin, g->yMax));
  if ((g->flags & IG_FLAG_X_GRID) != 0) y0 = g->yMax;
  const int32_t plotW = IG_plotWidth(g), plotH = IG_plotHeight(g);
  // A step too small for the range would place more ticks than the plot has pixels.
  constexpr int64_t kMaxTicks = 65536;
  if (xAxis != 0 && step > 0 && (g->xMax - g->xMin) / step < kMaxTicks) {
    const bool grid = (g->flags & IG_FLAG_X_GRID) != 0;
    // Counts steps from the crossing point, not from the left edge, so that every fifth, longer
    // tick keeps its place when the range moves. With -45..55 and step 10, i starts at -4 (-4.5
    // cut towards zero), the first tick is at -40 and the long ones are at 0 and 50.
    auto i = static_cast<int64_t>((g->xMin - x0) / step);
    double x = static_cast<double>(i) * step + x0;
    int32_t length = 3;
    // The count limit also ends the loop when x is so large that adding the step is lost in
    // rounding and x stands still.
    for (int64_t n = 0; x <= g->xMax && n <= kMaxTicks; ++n) {
      int32_t px, py;
      IG_toPixel(g, x, y0, &px, &py);
      if (grid) {
        DRAW_fillRectAlpha(px, py, 1, plotH, colour, alpha);
      } else {
        length = i % 5 == 0 ? 6 : 3;
        DRAW_fillRectAlpha(px, py - length + 1, 1, length, colour, alpha);
      }
      x += step;
      ++i;
    }
    int32_t px, py;
    // One more mark exactly at the range's end, which the steps may miss: 0..95 by 10 stops at 90,
    // and this adds 95. It takes the length of the last tick drawn.
    IG_toPixel(g, g->xMax, y0, &px, &py);
    if (grid)
      DRAW_fillRectAlpha(px, py, 1, plotH, colour, alpha);
    else
      DRAW_fillRectAlpha(px, py - length + 1, 1, length, colour, alpha);
    if ((g->flags & IG_FLAG_X_AXIS_LINE) != 0 && !grid) {
      IG_toPixel(g, g->xMin, y0, &px, &py);
      DRAW_fillRectAlpha(px, py, plotW, 1, colour, alpha);
    }
  }
  // The same scheme for the y axis: ticks grow rightwards from the crossing point, and grid lines
  // span the plot's width.
  if (xAxis == 0 && step > 0 && (g->yMax - g->yMin) / step < kMaxTicks) {
    const bool grid = (g->flags & IG_FLAG_Y_GRID) != 0;
    auto i = static_cast<int64_t>((g->yMin - y0) / step);
    double y = static_cast<double>(i) * step + y0;
    int32_t length = 3;
    for (int64_t n = 0; y <= g->yMax && n <= kMaxTicks; ++n) {
      int32_t px, py;
      IG_toPixel(g, x0, y, &px, &py);
      if (grid) {
        DRAW_fillRectAlpha(px, py, plotW, 1, colour, alpha);
      } else {
        length = i % 5 == 0 ? 6 : 3;
        DRAW_fillRectAlpha(px, py, length, 1, colour, alpha);
      }
      y += step;
      ++i;
    }
    int32_t px, py;
    IG_toPixel(g, x0, g->yMax, &px, &py);
    DRAW_fillRectAlpha(px, py, grid ? plotW : length, 1, colour, alpha);
    if ((g->flags & IG_FLAG_Y_AXIS_LINE) != 0 && !grid) DRAW_fillRectAlpha(px, py, 1, plotH, colour, alpha);
  }
  // The callers' axis returns here, with its direction, scale and grid step.
  restoreX(g, saved);
}

void IG_drawGrid(IGraphicP* g, int xTicks, int yTicks, ColorRef colour, uint8_t alpha) {
  if (xTicks != 0) IG_drawTicks(g, 1, g->xGridStep, colour, alpha);
  if (yTicks != 0) IG_drawTicks(g, 0, g->yGridStep, colour, alpha);
  if (g->xAxis.title[0] != '\0') {
    int32_t px, py;
    IG_toPixel(g, std::min(g->xMin, g->xMax), g->yMin, &px, &py);
    DRAW_textAlpha(g->xAxis.title, px, g->header.y + IG_plotHeight(g) + 1 + IG_scaleY(26), IG_plotWidth(g), IG_scaleY(26),
                   DRAW_TEXT_CENTER | DRAW_TEXT_VCENTER, g->labelColor, g->labelAlpha);
  }
}

// Answers 0 for "no such format", which sends the callers to plain number printing. "METRIC4"
// gives 4, "NDIGIT9" gives 0 because 2 to 8 are accepted. Matching six characters first guarantees
// that format[6] can be read, if only as the terminator.
int32_t IG_formatDigits(const char* format) {
  if (format == nullptr) return 0;
  if (std::strncmp(format, "METRIC", 6) != 0 && std::strncmp(format, "NDIGIT", 6) != 0) return 0;
  const char c = format[6];
  if (c < '0' || c > '9') return 0;
  const int32_t d = c - '0';
  return d >= 2 && d <= 8 ? d : 0;
}

// The buffer must hold 64 characters. A digit at position 6 makes position 7 readable; in a format
// that ends there the suffix passed on is the terminating zero.
void IG_formatLabel(char* out, const char* format, double value, bool integer) {
  const int32_t digits = IG_formatDigits(format);
  if (digits > 0) {
    const char suffix = format[7];
    if (format[0] == 'N')
      FMT_formatNdigit(out, digits, value, suffix);
    else
      FMT_formatMetric(out, digits, nullptr, suffix, value);
    return;
  }
  if (integer)
    WNUM_printG(out, 64, std::round(value));
  else
    printTrimmed(out, 64, value);
}

void IG_drawYAxisLabels(IGraphicP* g, int axis) {
  // The negated comparison also turns away a NaN step. Axis 0 stands left of the plot, 1 to 3 side
  // by side on the right.
  if (!(g->yGridStep > 0) || axis < 0 || axis > 3) return;
  const IgAxis& a = g->valueAxes[axis];
  // With whole start and step of moderate size the running sum stays exact, so labels can be
  // printed as integers without rounding traces.
  const bool integer = std::fabs(a.min) <= 1e6 && std::fabs(a.max) <= 1e6 && a.min == std::floor(a.min) &&
                       a.step == std::floor(a.step);
  const int32_t column = IG_scaleX(36), row = IG_scaleY(26);
  double running = a.min;
  int i = 0;
  // Position and text advance separately: y in the plot's units, the label in the axis's own. With
  // the plot at 0..100 by 10 and an axis starting at 0 by 2.5, the mark at y = 20 is the third and
  // reads 5.
  for (double y = g->yMin; y <= g->yMax && i < 65536; y += g->yGridStep, ++i) {
    if (a.step == 0) break;
    // The title takes the place of the topmost label. The margin of a fifth of a step allows for
    // rounding in the sum: with 0..100 by 10 the limit is 98, so 90 is the last label.
    if (a.title[0] != '\0' && y >= g->yMax - 0.2 * g->yGridStep) break;
    int32_t px, py;
    IG_toPixel(g, axis == 0 ? g->xMin : g->xMax, y, &px, &py);
    const int32_t left = axis == 0 ? px - column : px + 1 + (axis - 1) * column;
    const int32_t width = axis == 0 ? column : column - 1;
    char text[64];
    if (IG_formatDigits(g->labelFormat) > 0)
      IG_formatLabel(text, g->labelFormat, a.min + i * a.step, false);
    else if (integer)
      WNUM_printG(text, sizeof text, running);
    else
      printTrimmed(text, sizeof text, a.min + i * a.step);
    running += a.step;
    DRAW_textAlpha(text, left, py - row / 2, width, row, DRAW_TEXT_VCENTER, g->labelColor, g->labelAlpha);
  }
  if (a.title[0] != '\0') {
    int32_t px, py;
    IG_toPixel(g, axis == 0 ? g->xMin : g->xMax, g->yMax, &px, &py);
    if (axis == 0)
      DRAW_textAlpha(a.title, px - column, py - row / 2, IG_plotWidth(g) + column, row, DRAW_TEXT_VCENTER,
                     g->labelColor, g->labelAlpha);
    else
      DRAW_textAlpha(a.title, px + 1 + (axis - 1) * column, py - row / 2, column + 1, row, DRAW_TEXT_VCENTER,
                     g->labelColor, g->labelAlpha);
  }
}

void IG_drawXAxisLabels(IGraphicP* g) {
  if (!(g->xGridStep > 0)) return;
  int32_t zx, zy, cx, cy;
  IG_toPixel(g, 0, 0, &zx, &zy);
  IG_toPixel(g, g->xGridStep, 0, &cx, &cy);
  // The width of one grid step in pixels. Subtracting two mapped points cancels the box position
  // and the axis shift.
  const int32_t cell = cx - zx;
  const int32_t row = IG_scaleY(26);
  const int32_t bx = g->header.x, bw = g->header.w;
  int i = 0;
  for (double x = g->xMin; x <= g->xMax && i < 65536; x += g->xGridStep, ++i) {
    char text[64];
    printTrimmed(text, sizeof text, g->xAxis.step == 0 ? x : g->xAxis.min + i * g->xAxis.step);
    int32_t px, py;
    IG_toPixel(g, x, 0, &px, &py);
    const int32_t top = zy + 1;
    const int32_t left = px - cell / 2;
    // A label centred on its mark would cross the left edge here, so it starts at the mark
    // instead.
    if (left <= bx) {
      if (g->labelAlpha == 0 || text[0] == '\0') continue;
      ColorRef colour = g->labelColor;
      if (g->labelAlpha != 255) {
        const ColorRef under = pixelAt(px + 2, top + 2);
        // This text call has no alpha, so the colour is blended beforehand, with a single pixel
        // near the text standing for the whole background. Per channel, label 200 over 100 at
        // alpha 128 gives (200 * 128 + 100 * 127) / 256 = 149.
        auto mix = [&](int shift) {
          const uint32_t l = (g->labelColor >> shift) & 0xFF, u = (under >> shift) & 0xFF;
          return ((l * g->labelAlpha + u * (255u - g->labelAlpha)) / 256u) << shift;
        };
        colour = mix(0) | mix(8) | mix(16);
      }
      DRAW_text(text, px, top, cell, row - 1, 0, colour);
    } else if (left + cell >= bx + bw) {
      DRAW_textAlpha(text, bx + bw - 1 - cell, top, cell, row - 1, DRAW_TEXT_RIGHT, g->labelColor, g->labelAlpha);
    } else {
      DRAW_textAlpha(text, left, top, cell, row - 1, DRAW_TEXT_CENTER, g->labelColor, g->labelAlpha);
    }
  }
}

// ---------------------------------------------------------------- the object

void IGraphicP_init(IGraphicP* g) {
  // The trend and the reversed flag must be settled before the ranges are set: the setters read
  // both, the trend through the plot size.
  g->trend = nullptr;
  g->xOffset = 0;
  g->flags &= ~IG_FLAG_REVERSED;
  g->flags |= IG_FLAG_NO_LIVE_POINT;
  g->trendLabelStep = 10;
  IG_setXRange(g, 0, 100);
  IG_setYRange(g, 0, 100);
  g->xGridStep = 10;
  g->yGridStep = 10;
}

// The mouse-down actions run first and are skipped for a blocked graph; the trend's cursor follows
// the press in either case. With a trend the press therefore counts as handled even if no action
// took it. Without a caller's record a local one carries the point to the actions.
int32_t IGraphicP_press(IGraphicP* g, const ObPoint* point, PressRecord* pressRecord) {
  int32_t handled = 0;
  if (ACT_isObjectBlocked(&g->header, &g->mpainter) == 0 && g->mpainter.nActions > 0) {
    PressRecord own{};
    own.x = point->x;
    own.y = point->y;
    own.kind = 1;
    PressRecord* press = pressRecord != nullptr ? pressRecord : &own;
    if (MP_runActions(&g->header, &g->mpainter, TRIG_MOUSE_DOWN, press) != 0) {
      press->answer = 1;
      handled = 1;
    }
  }
  if (g->trend != nullptr) {
    if (g->trend->kind == TREND_HDLOG)
      EM_hdlogCursor(g, point->x, point->y);
    else
      EM_cursorReadout(g, point);
    handled = 1;
  }
  return handled;
}

namespace {

// What the walk over the repaint records found for one draw.
struct Look {
  // The draw fills these from the object's own properties, then the repaint records overwrite them
  // in order, so among several records for one property the last one that holds wins.
  const ValueSource* source = nullptr;
  bool xTicks = false, yTicks = false, fillOn = false, borderOn = false, sunken = false, inset89 = false;
  ColorRef fill = 0, line = 0, label = 0;
  uint8_t fillAlpha = 255, lineAlpha = 255;
  const ValueSource* label62 = nullptr;
  const ValueSource* blocked[4] = {};  // 106..109
  int32_t opacity = 255;
  int32_t width = 0, style = 0;
  FontEntry* font = nullptr;
  const ValueSource* corner = nullptr;
  bool boxMoved = false;
};

// False when a hide record held.
bool walk(IGraphicP* g, Look& k, MpBox& box) {
  MPainter& mp = g->mpainter;
  for (int i = 0; i < mp.nRepaints; ++i) {
    const MpRepaint& r = mp.repaints[i];
    // A record whose condition fails normally changes nothing. Border and fill are the exceptions:
    // there a failed condition switches them off, even if the object or an earlier record had them
    // on.
    if (!holds(r.condition)) {
      if (r.property == 40) k.borderOn = false;
      if (r.property == 41) k.fillOn = false;
      continue;
    }
    switch (r.property) {
      case 5: k.source = &r.value; break;
      case 2:
      case 51:
      case 116:
        // The rest of the records are not looked at. The state bits outlive this draw, so event
        // handling sees them until the next draw clears them.
        g->header.state |= PAINTER_STATE_HIDDEN;
        if (r.property == 116) g->header.state |= PAINTER_STATE_BLOCKED;
        return false;
      case 25: k.xTicks = true; break;
      case 26: k.yTicks = true; break;
      case 40: k.borderOn = true; break;
      case 41: k.fillOn = true; break;
      case 38: GFX_valueColor(&r.value, &k.line, &k.lineAlpha); break;
      case 39: GFX_valueColor(&r.value, &k.fill, &k.fillAlpha); break;
      case 62: k.label62 = &r.value; break;
      case 105: k.opacity = PAINTER_alphaOfText(textOf(r.value)); break;
      case 84:
        k.width = PAINTER_pixelsOfText(textOf(r.value));
        if (k.width < 1 && VM_state().targetKind != 0) k.width = 1;
        break;
      case 92: k.style = static_cast<int32_t>(std::strtol(textOf(r.value), nullptr, 10)); break;
      case 44: k.sunken = true; break;
      case 42:
        if (FontEntry* f = GFX_valueFont(&r.value); f != nullptr) k.font = f;
        break;
      case 106:
      case 107:
      case 108:
      case 109: k.blocked[r.property - 106] = &r.value; break;
      case 89: k.inset89 = true; break;
      case 45: k.corner = &r.value; break;
      case 52:
      case 53:
      case 54:
      case 55:
        MP_applyBoxOffset(&r, &box);
        k.boxMoved = true;
        break;
      case 15:
      case 16: {
        double v = 0;
        // An unreadable or infinite limit is ignored and the old range stays, since it would spoil
        // the scale.
        if (VAL_scanDouble(&r.value, &v) == 1 && std::isfinite(v)) {
          // Undoes the swap of a reversed axis, as IG_setXRange expects the low end first and
          // swaps again itself. One end is replaced, the other kept.
          const bool reversed = (g->flags & IG_FLAG_REVERSED) != 0;
          double lo = reversed ? g->xMax : g->xMin, hi = reversed ? g->xMin : g->xMax;
          (r.property == 15 ? lo : hi) = v;
          IG_setXRange(g, lo, hi);
        }
        break;
      }
      case 13:
      case 14: {
        double v = 0;
        if (VAL_scanDouble(&r.value, &v) == 1 && std::isfinite(v))
          IG_setYRange(g, r.property == 13 ? v : g->yMin, r.property == 14 ? v : g->yMax);
        break;
      }
      case 28: g->reloadDivider = WNUM_atol(textOf(r.value)); break;
      case 80: {
        const char* t = textOf(r.value);
        std::snprintf(g->labelFormat, sizeof g->labelFormat, "%s", t);
        break;
      }
      default: break;
    }
  }
  return true;
}

}  // namespace

void IGraphicP_draw(IGraphicP* g, int full) {
  TeqObject& h = g->header;
  MPainter& mp = g->mpainter;
  // Cleared before the records are walked, so that a graph becomes visible again once its hide
  // condition no longer holds.
  h.state &= static_cast<uint8_t>(~(PAINTER_STATE_HIDDEN | PAINTER_STATE_BLOCKED));
  MpBox box{mp.x, mp.y, mp.w, mp.h};
  h.x = box.x, h.y = box.y, h.w = box.w, h.h = box.h;
  g->labelAlpha = 255;
  Look k;
  k.fillOn = (h.flags & FLAG_FILL) != 0;
  k.borderOn = (h.flags & FLAG_OUTLINE) != 0;
  k.fill = h.fillColor;
  k.line = h.lineColor;
  k.style = h.lineStyle;
  k.width = h.lineWidth;
  k.font = h.font;
  k.xTicks = (g->flags & IG_FLAG_X_TICKS) != 0;
  k.yTicks = (g->flags & IG_FLAG_Y_TICKS) != 0;
  if (!walk(g, k, box)) return;
  // A moved box makes the earlier picture unusable, so even a partial draw repaints fill and
  // frame.
  if (k.boxMoved) full = 1;
  int32_t x = box.x, y = box.y, w = box.w, hh = box.h;
  if (w == 0 || hh == 0) return;
  // A box drawn backwards is turned round: x = 50 with width -20 becomes x = 30 with width 20.
  if (w < 0) x += w, w = -w;
  if (hh < 0) y += hh, hh = -hh;
  h.x = static_cast<int16_t>(x), h.y = static_cast<int16_t>(y), h.w = static_cast<int16_t>(w),
  h.h = static_cast<int16_t>(hh);
  const bool disabledLook = PAINTER_applyBlockedLook(&h, &mp, k.blocked, BlockedLook{&k.fill, &k.fillAlpha, &k.line,
                                                                                     &k.lineAlpha, &k.font});
  // Taken after the blocked look, which may have replaced the line colour. A label colour from the
  // records then overrides it, the one for the blocked state first; the alpha that comes with it
  // is dropped.
  k.label = k.line;
  uint8_t ignored = 255;
  if (disabledLook && k.blocked[3] != nullptr)
    GFX_valueColor(k.blocked[3], &k.label, &ignored);
  else if (k.label62 != nullptr)
    GFX_valueColor(k.label62, &k.label, &ignored);
  if (k.opacity == 0) return;
  // Nothing of the graph reaches past its box, whatever its scales or pens say.
  const DrawBoxClip inBox(DrawRect{h.x, h.y, h.w, h.h});
  if (k.opacity < 255) {
    const auto o = static_cast<uint8_t>(k.opacity);
    DRAW_scaleAlpha(&k.fillAlpha, o);
    DRAW_scaleAlpha(&k.lineAlpha, o);
    DRAW_scaleAlpha(&g->labelAlpha, o);
  }
  g->labelColor = k.label;
  if (k.lineAlpha == 0 || k.width <= 0) k.borderOn = false;
  if (k.sunken)
    h.flags |= 0x20;
  else
    h.flags &= static_cast<uint8_t>(~0x20);
  // The layout helpers read the font from the header, so the chosen one is lent to it for this
  // draw. An early return added below this point would have to restore it.
  FontEntry* const objectFont = h.font;
  h.font = k.font;
  selectFont(h.font);
  drawState.curveColor = k.line;
  // A pen wider than the box's longer side would gain nothing, so it is held to that, and to at
  // least 1 for the limit itself.
  drawState.lineWidth = std::min(k.width, std::max({w, hh, 1}));
  drawState.lineStyle = k.style;
  IG_resetCurveState(k.line, k.fill);
  // The plot may have changed with the box or the font: the scales follow.
  IG_updateXScale(g);
  IG_setYRange(g, g->yMin, g->yMax);
  const int32_t corner = k.corner != nullptr ? Draw_cornerDiameter(k.corner, std::min(w, hh)) : 0;
  // Keeps the fill off a solid frame. Behind rounded corners it reaches one pixel under the frame:
  // a width of 3 gives an inset of 2 there and 3 with square corners.
  int32_t inset = 0;
  if (k.inset89)
    inset = k.width;
  else if (k.borderOn && k.style == 0 && corner > 0)
    inset = k.width - 1;
  else if (k.borderOn && k.style == 0)
    inset = k.width;
  const char* sourceText = k.source != nullptr ? TEQ_sourceText(*k.source) : nullptr;
  const int sourceKind = k.source != nullptr ? k.source->kind : -1;
  // Online curves move on every draw: a partial one clears the plot first, so that they leave no trail.
  const bool movingCurves = !full && k.fillOn && IGraphicP_drawsOnlineCurves(g, sourceKind, sourceText);
  if ((full || movingCurves) && k.fillOn)
    DRAW_fillRoundRectAlpha(x + inset, y + inset, w - 2 * inset, hh - 2 * inset, corner, k.fill, k.fillAlpha);
  if (k.source != nullptr) {
    // A negative divider asks for a reload at the first draw alone, a positive one at every n-th:
    // 5 means draws 0, 5, 10. Zero leaves a request made elsewhere standing. The request is
    // cleared after the source has run, so it serves one draw.
    if (g->reloadDivider < 0)
      g->reloadRequested = g->drawCounter == 0 ? 1 : 0;
    else if (g->reloadDivider > 0)
      g->reloadRequested = g->drawCounter % static_cast<uint32_t>(g->reloadDivider) == 0 ? 1 : 0;
    ++g->drawCounter;
    IGraphicP_drawSource(g, sourceKind, sourceText != nullptr ? sourceText : "", full);
    g->reloadRequested = 0;
  }
  // Drawn after the source, so that curves cannot cover the frame. The grid follows on partial
  // draws as well, because the source has just painted over it, and the overlay goes on top of
  // both.
  if (full && k.borderOn) DRAW_objectFrame(k.line, k.lineAlpha, k.width, k.style, corner, x, y, w, hh);
  if (k.lineAlpha != 0) IG_drawGrid(g, k.xTicks ? 1 : 0, k.yTicks ? 1 : 0, k.line, k.lineAlpha);
  if (k.source != nullptr) IGraphicP_drawOverlay(g, sourceText != nullptr ? sourceText : "", sourceKind, full);
  if (k.lineAlpha != 0) {
    for (int n = 0; n < IG_ownAxes(g); ++n) IG_drawYAxisLabels(g, n);
    if ((g->flags & IG_FLAG_X_LABELS) != 0) IG_drawXAxisLabels(g);
  }
  if (k.sunken) {
    const int32_t d = k.width > 0 ? k.width - 1 : 0;
    DRAW_3dSunkenFrame(x + d, y + d, w - 2 * d, hh - 2 * d, static_cast<uint8_t>(k.opacity));
  }
  h.font = objectFont;
  selectFont(h.font);
  // Set at initialisation and dropped by the first draw that gets this far; one that ends early
  // because the graph is hidden, empty or fully transparent leaves it set.
  g->flags &= ~IG_FLAG_NO_LIVE_POINT;
}

int16_t IGraphicP_notify(int16_t id, int16_t event, int32_t argument, void* pointer) {
  auto* g = reinterpret_cast<IGraphicP*>(OB_get(id));
  if (g == nullptr) return -1;
  (void)argument;
  TeqObject& h = g->header;
  MPainter& mp = g->mpainter;
  // Reflects the latest draw, which is where the blocked bit is cleared and set.
  const bool disabled = (h.state & PAINTER_STATE_BLOCKED) != 0;
  switch (event) {
    case NE_PAINT:
      PAINTER_runTrigger(&h, &mp, PAINTER_STATE_REPAINT_ACTIONS, TRIG_REPAINT);
      IGraphicP_draw(g, 1);
      return id;
    case NE_REPAINT_CHANGED: {
      IGraphicP_draw(g, 0);
      const TrendRecord* r = g->trend;
      // Looked up after the draw, not before: if a reference curve is present by then, the graph
      // is drawn a second time within the same event.
      const bool loading = r != nullptr && (r->voduBase != nullptr ? r->voduBase->referenceCurve != nullptr
                                                                    : r->serverConfig != nullptr &&
                                                                          r->serverConfig->referenceCurve != nullptr);
      if (loading) IGraphicP_draw(g, 0);
      return id;
    }
    case NE_RESERVED201:
    case NE_FOCUS_GAINED:
    case NE_ACTIVATE: return id;
    case NE_PRESS: {
      auto* press = static_cast<PressRecord*>(pointer);
      // A press answers -1 when it is not taken, be it for a blocked graph, a point outside the
      // box or no handler.
      if (disabled || press == nullptr) return -1;
      const ObPoint point{press->x, press->y};
      if (!OB_pointInObject(&h, &point)) return -1;
      return IGraphicP_press(g, &point, press) != 0 ? id : -1;
    }
    case NE_WINDOW_GAIN_FOCUS:
      PAINTER_runTrigger(&h, &mp, PAINTER_STATE_GAINED_FOCUS_ACTIONS, TRIG_GAINED_FOCUS);
      return id;
    case NE_WINDOW_LOST_FOCUS:
      PAINTER_runTrigger(&h, &mp, PAINTER_STATE_LOST_FOCUS_ACTIONS, TRIG_LOST_FOCUS);
      if (g->trend != nullptr) {
        EM_runAction(g);
        if (g->trend->kind == TREND_HDLOG) EM_hdlogOnFocusLost(g);
      }
      return id;
    case NE_FOCUSABLE: return g->trend != nullptr && !disabled ? 1 : 0;
    case NE_CLASS: return IG_CLASS;
    // A draw starts from the painter part's box and overwrites the header's with it, so the two
    // must agree after rescaling.
    case NE_RESCALED: PAINTER_copyBox(&mp, &h); return id;
    case NE_PRELOAD: IGraphicP_rebindTrend(g); return id;
    case NE_GESTURE_CLAIM: {
      const auto* point = static_cast<const ObPoint*>(pointer);
      if (disabled || point == nullptr || !OB_pointInObject(&h, point)) return 0;
      return static_cast<int16_t>(EM_cursorEnabled(g));
    }
    default: return OB_defaultNotify(id, event, pointer);
  }
}

int IGraphicP_load(TeqSource& s, TeqAttrs* attrs, int) {
  auto* g = PAINTER_openObject<IGraphicP>(s, attrs, true);
  if (g == nullptr) return 0;
  g->header.notify = IGraphicP_notify;
  // Set before any event can reach the object: the segment code tests the collector for null to
  // decide whether to store points. A failed open and a finished load both answer 0.
  g->syncImage = nullptr;
  g->lastSyncNumber = 0;
  g->pointCollector = nullptr;
  IGraphicP_init(g);
  return 0;
}

void IGRAPHIC_register() { TEQ_setPainterLoader(PL_IGraphicP, IGraphicP_load); }
