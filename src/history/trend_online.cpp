/*
 * Samples the curves of online trends from the controller's values and draws them with their
 * scales, time labels, fills and cursor. Sampling appends points to the lists in the trend record
 * and moves the window with the clock; drawing later walks those lists through the graph's time
 * and y mapping. While a curve is drawn, the graph's y range, its point collector and the global
 * curve colour are replaced, and they must be put back before the scales and the cursor line
 * follow. The cursor readout turns a pressed pixel into a time and writes the curves' values at
 * that time into a variable as text.
 */
#include "history/trend_online.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/datetime.h"
#include "core/str.h"
#include "core/wnum_text.h"
#include "data/co_store.h"
#include "data/ppo_store.h"
#include "data/val_resolve.h"
#include "draw/draw_prim.h"
#include "draw/draw_shapes.h"
#include "draw/draw_text.h"
#include "draw/gfx_color.h"
#include "history/igraphic.h"
#include "history/trend_props.h"
#include "history/trend_records.h"
#include "page/teq_scale.h"
#include "page/view_state.h"
#include "widgets/draw3d.h"
#include "widgets/file_viewer.h"
#include "widgets/painter_common.h"

namespace {

ColorRef colourOf(const TrendCurve* c) { return TEQ_rgb(c->red, c->green, c->blue); }

// Shared by EM_adjustPlotHeight and EM_shiftForScales, so that the plot is shrunk and shifted
// under the same condition.
bool scalesShown(const TrendRecord* r) { return r != nullptr && r->autoYAxeDescr != 0 && r->visibleCurves > 0; }

// Walks the visible curves of a record in list order.
template <class Visit>
void forVisibleCurves(TrendRecord* r, Visit visit) {
  if (r->curves == nullptr || r->curves->count == 0) return;
  for (ListNode* n = r->curves->head; n != nullptr; n = n->next) {
    auto* c = static_cast<TrendCurve*>(n->data);
    if (c->hidden == 0) visit(c);
  }
}

// ---- the curve walk

// One vertex of a curve's path in the window.
struct Vertex {
  int64_t t;
  double v;
};

// Draws a path of vertices, joining the segments that one pixel column holds into
// one vertical span where that gives the same pixels (solid one-pixel lines, no fill).
class PathPen {
 public:
  PathPen(IGraphicP* g, bool merge) : g_(g), merge_(merge) {
    // The window may run backwards (start after end); std::clamp in column() needs the bounds in
    // order.
    lo_ = std::min(g->xStartInt, g->xEndInt);
    hi_ = std::max(g->xStartInt, g->xEndInt);
  }
  void add(const Vertex& v) {
    if (!have_) {
      start(v);
      return;
    }
    if (!merge_) {
      IG_drawSegmentTime(g_, prev_.t, prev_.v, v.t, v.v);
      prev_ = v;
      return;
    }
    // Within one column nothing is drawn yet, just the lowest and highest value are kept. For
    // values 3, 9, 4 in one column and 6 in the next, the span 3 to 9 is drawn, then the segment
    // from 4 to 6, and 6 opens the next group.
    const int32_t col = column(v.t);
    if (col == groupColumn_) {
      groupMin_ = std::min(groupMin_, v.v);
      groupMax_ = std::max(groupMax_, v.v);
      ++groupCount_;
      prev_ = v;
      return;
    }
    flushGroup();
    IG_drawSegmentTime(g_, prev_.t, prev_.v, v.t, v.v);
    start(v);
  }
  // Ends the path (a status sample or the end of the walk).
  void lift() {
    // The last column's span is still pending here and would be lost without the flush.
    if (have_ && merge_) flushGroup();
    have_ = false;
  }

 private:
  int32_t column(int64_t t) const {
    // Times outside the window count as its edge, so the vertices before the start share one
    // column. The second clamp keeps the conversion to int32_t in range at extreme scales.
    const double x = (static_cast<double>(std::clamp(t, lo_, hi_)) - g_->xOffset - static_cast<double>(g_->xStartInt)) *
                     g_->xScale;
    return static_cast<int32_t>(std::clamp(x, -1e9, 1e9));
  }
  void start(const Vertex& v) {
    have_ = true;
    prev_ = v;
    groupStart_ = v.t;
    groupMin_ = groupMax_ = v.v;
    groupCount_ = 1;
    if (merge_) groupColumn_ = column(v.t);
  }
  void flushGroup() {
    // A group of one vertex has no height; the segments that join it to its neighbours cover its
    // pixel.
    if (groupCount_ >= 2) IG_drawSegmentTime(g_, groupStart_, groupMin_, groupStart_, groupMax_);
    groupCount_ = 0;
  }

  IGraphicP* g_;
  bool merge_;
  int64_t lo_ = 0, hi_ = 0;
  bool have_ = false;
  Vertex prev_{};
  int64_t groupStart_ = 0;
  double groupMin_ = 0, groupMax_ = 0;
  int32_t groupCount_ = 0;
  int32_t groupColumn_ = 0;
};

// Status marks are stacked: each mark drawn raises statusMarkOffset by 7 pixels, and EM_drawCurves
// resets it once per drawing, so the marks of different curves share the stack. The colour is the
// curve colour set by the caller.
void drawStatusMark(IGraphicP* g, const TrendPoint* p, double bottom, double top) {
  const int64_t t = EM_pointTime(p);
  if (t < std::min(g->xStartInt, g->xEndInt) || t > std::max(g->xStartInt, g->xEndInt)) return;
  static constexpr int32_t kGlyphs[] = {15, 21, 7, 5, 16};
  const double status = p->value;
  // The value is used as an index only when it is a whole number from 0 to 4; anything else, such
  // as 2.5 or 7, takes the default glyph.
  const int32_t kind = status >= 0 && status <= 4 && status == std::floor(status) ? kGlyphs[static_cast<int>(status)] : 15;
  int32_t px, py, topX, topY;
  IG_toPixelTime(g, t, std::clamp(status, std::min(bottom, top), std::max(bottom, top)), &px, &py);
  IG_toPixelTime(g, t, g->yMax, &topX, &topY);
  // A mark that would rise above the plot's top restarts the stack. With py 30, offset 14 and topY
  // 10, the top would be 9, so the offset returns to 0 and the mark is drawn at 23.
  if (py - 7 - g->statusMarkOffset < topY) g->statusMarkOffset = 0;
  DRAW_3dArrowGlyph(kind, px - 3, py - 7 - g->statusMarkOffset, 7, 7, IG_drawState().curveColor);
  g->statusMarkOffset += 7;
}

// Hands the curve's points to a PathPen in list order; status points become marks and interrupt
// the line. The caller must have set the graph's y range and the curve colour; bottom and top
// serve just to keep the status marks inside the range.
void drawCurve(IGraphicP* g, TrendCurve* c, double bottom, double top) {
  LinkedList* list = c->points;
  if (list == nullptr || list->count == 0) return;
  const int64_t lo = std::min(g->xStartInt, g->xEndInt), hi = std::max(g->xStartInt, g->xEndInt);
  // Points in time order: points before the window draw nothing, the walk starts at
  // the last one at or before its start and stops after its end. Points taken while
  // the clock was set back are walked whole, in the order they were taken.
  const bool ordered = c->timesSetBack == 0;
  ListNode* n = list->tail;
  // For points at 10, 20 and 30 and a window start of 25, the walk begins at 20, so the line
  // enters from the left edge. With a start of 5 the search runs off the list and the head is
  // taken below.
  if (ordered)
    while (n != nullptr && EM_pointTime(static_cast<TrendPoint*>(n->data)) > lo) n = n->prev;
  if (n == nullptr || !ordered) n = list->head;
  const IgDrawState& ds = IG_drawState();
  // A merged span runs from lowest to highest value instead of in path order, so it suits neither
  // a fill, which needs the outline's vertices in sequence, nor dashed or thick lines.
  const bool merge = g->pointCollector == nullptr && ds.lineStyle == 0 && ds.lineWidth == 1;
  PathPen pen(g, merge);
  const TrendPoint* previous = nullptr;
  for (; n != nullptr; n = n->next) {
    const auto* p = static_cast<const TrendPoint*>(n->data);
    const int64_t t = EM_pointTime(p);
    // The first point after the window's end is still handled before the loop stops, so that the
    // line reaches the right edge.
    const bool past = ordered && t > hi;
    if (EM_isStatusPoint(p)) {
      pen.lift();
      drawStatusMark(g, p, bottom, top);
      previous = nullptr;
      if (past) break;
      continue;
    }
    // A value that is no number is a gap in the line.
    if (std::isnan(p->value)) {
      pen.lift();
      previous = nullptr;
      if (past) break;
      continue;
    }
    // A point before the one drawn last (the clock was set back) starts a new line.
    if (previous != nullptr && t < EM_pointTime(previous)) {
      pen.lift();
      previous = nullptr;
    }
    // The middle of a run of equal values adds nothing to its line.
    if (previous != nullptr && p->value == previous->value && t <= hi && n->next != nullptr) {
      const auto* next = static_cast<const TrendPoint*>(n->next->data);
      if (!EM_isStatusPoint(next) && next->value == p->value && EM_pointTime(next) >= t) continue;
    }
    // A stepped curve holds the old value until the new time: from (10, 2) to (20, 5) it goes
    // through (20, 2), a level stretch and then a vertical one.
    if (c->stepped != 0 && previous != nullptr) pen.add(Vertex{t, previous->value});
    pen.add(Vertex{t, p->value});
    previous = p;
    if (past) break;
  }
  pen.lift();
}

// The fill of DrawTrdFillMode.: 0 none, else the alpha.
uint8_t fillAlpha(TrendRecord* r) {
  const char* mode = EM_getProperty(r, "DrawTrdFillMode.");
  if (mode == nullptr) return 0;
  // "1" alone gives 128. "1;" and a factor gives that share of 255, cut to a whole number: "1;0.5"
  // gives 127. A factor of 0 or less gives 0, which means no fill.
  if (mode[0] == '1' && (mode[1] == '\0' || mode[1] == ';')) {
    float factor = 0;
    if (mode[1] == ';' && WNUM_scanFloat(mode + 2, &factor) == 1) {
      const double a = std::clamp(static_cast<double>(factor) * 255.0, 0.0, 255.0);
      return static_cast<uint8_t>(a);
    }
    return 128;
  }
  if (std::strcmp(mode, "2") == 0) return 76;
  // After "2;" just a text that begins with "linear" fills; other texts give none.
  if (mode[0] == '2' && mode[1] == ';') return std::strncmp(mode + 2, "linear", 6) == 0 ? 76 : 0;
  return 0;
}

struct YRange {
  double min, max, span, scale, gridStep;
};
// All five values belong together: restoring only min and max would leave the scale of the last
// curve behind.
YRange saveY(const IGraphicP* g) { return {g->yMin, g->yMax, g->ySpan, g->yScale, g->yGridStep}; }
void restoreY(IGraphicP* g, const YRange& y) {
  g->yMin = y.min, g->yMax = y.max, g->ySpan = y.span, g->yScale = y.scale, g->yGridStep = y.gridStep;
}

// Appends whole lines while they fit `limit` characters.
void appendLine(std::string& text, const std::string& line, size_t limit, bool* full) {
  if (*full) return;
  // Once a line does not fit, shorter ones after it are refused as well, so the text ends at a row
  // and has no row missing in between.
  if (text.size() + line.size() > limit) {
    *full = true;
    return;
  }
  text += line;
}

}  // namespace

// ---------------------------------------------------------------- sampling

namespace {

// Stores (now, value) as the curve's newest point: appended while the curve holds at
// most maxPoints points, else the oldest point is overwritten and moved to the end.
void storeSample(TrendRecord* r, LinkedList* list, int64_t now, double v) {
  // A failed allocation falls through to the reuse of the oldest point, so the new sample is still
  // kept if the list holds a point.
  if (list->count <= r->maxPoints) {
    if (auto* p = static_cast<TrendPoint*>(r->pointAlloc(sizeof(TrendPoint))); p != nullptr) {
      p->time = now;
      p->value = v;
      if (LL_append(list, p) == nullptr) r->outOfMemory = 1;
      return;
    }
  }
  r->outOfMemory = 1;
  if (list->count == 0) return;
  auto* oldest = static_cast<TrendPoint*>(list->head->data);
  // Moving the reused point to the tail keeps the list in the order the samples were taken, which
  // the drawing and the interval check rely on.
  LL_moveToEnd(list, oldest);
  oldest->time = now;
  oldest->value = v;
}

// Whether this cycle's read of the curve's variable failed: the controller's read as
// a whole (its values are the old ones), or the variable's own (an item of bad
// quality, one the replies left out: "Not available").
bool readFailed(const TrendCurve* c) {
  return PPO_failureCount() > 0 || (c->variable != nullptr && PPO_hasFailedMark(PPO_find(c->variable)));
}

}  // namespace

void EM_sampleOnlineTrend(TrendRecord* r) {
  if (r == nullptr || r->curves == nullptr || r->curves->count == 0) return;
  // One clock reading serves the whole pass, so samples stored in it carry the same time and the
  // window is moved by that time too.
  const int64_t now = CLK_now();
  char value[256];
  for (ListNode* n = r->curves->head; n != nullptr; n = n->next) {
    auto* c = static_cast<TrendCurve*>(n->data);
    if (c->name[0] == '\0') continue;
    EM_setCurveVariable(c, PPO_registerName(c->name));
    LinkedList* list = c->points;
    if (c->variable == nullptr || list == nullptr) continue;
    if (readFailed(c)) {
      // No sample: the value is the one before the outage. One point that is no
      // number ends the line there, so that the drawing does not join across it.
      if (list->count > 0 && !std::isnan(static_cast<TrendPoint*>(list->tail->data)->value))
        storeSample(r, list, now, std::nan(""));
      continue;
    }
    if (PPO_getValueCopy(c->variable, value) == 0) continue;
    double v = 0;
    // Infinite and not-a-number readings are dropped here, before they can reach the data range or
    // be taken for the gap point stored above.
    if (WNUM_scanDouble(value, &v) == 0 || !std::isfinite(v)) continue;
    // This comes before the interval check, so a value that arrives too soon to be stored still
    // counts for the range.
    EM_widenDataRange(c, v, list->count == 0);
    if (list->count > 0) {
      const int64_t last = EM_pointTime(static_cast<TrendPoint*>(list->tail->data));
      // A sample closer to the last one than updateTime is skipped. For a clock set back the
      // difference is negative and wraps to a large unsigned number (-5000 becomes 4294962296), so
      // the sample passes. A gap point counts as the last one too.
      if (static_cast<uint32_t>(now - last) < static_cast<uint32_t>(r->updateTime) || last == now) continue;
      // The clock was set back: the points keep the order they were taken in, and
      // the drawing walks them so.
      if (now < last) c->timesSetBack = 1;
    }
    storeSample(r, list, now, v);
  }
  // The window follows the clock both ways: past its end it moves on, and a clock
  // set back before its start (a correction, a clock that ran ahead) takes it back,
  // where the new samples are, as a trend that starts.
  IGraphicP* g = r->graph;
  // The width is kept in both cases. A window of 100 to 200 becomes 105 to 205 at time 205, and 50
  // to 150 at time 50.
  if (r->autoUpdate == 1 && g != nullptr) {
    if (now > r->windowEnd) {
      const int64_t step = now - r->windowEnd;
      EM_setWindow(g, r->windowStart + step, r->windowEnd + step);
    } else if (now < r->windowStart) {
      EM_setWindow(g, now, now + (r->windowEnd - r->windowStart));
    }
  }
}

void EM_sampleOnlineTrends() {
  EM_forEachTrend(
      [](TrendRecord* r, void*) {
        if (r->kind == TREND_ONLINE && r->stopped == 0) EM_sampleOnlineTrend(r);
      },
      nullptr);
}

// ---------------------------------------------------------------- drawing

void EM_curveRange(const TrendRecord* r, const TrendCurve* c, double* bottom, double* top) {
  *bottom = c->yMin;
  *top = c->yMax;
  // Without a finite point there is nothing to scale to.
  if (r->autoMinMax == 0 || c->points == nullptr || c->points->count == 0 || !(c->dataMin <= c->dataMax)) return;
  // Bit 1 takes the top from the data and bit 2 the bottom; an end whose bit is clear keeps its
  // configured value.
  if ((r->autoMinMax & 1) != 0) *top = c->dataMax;
  if ((r->autoMinMax & 2) != 0) *bottom = c->dataMin;
  // Equal ends would give the y scale no span. With both bits set and a constant value of 7 the
  // range becomes 6 to 8; with one bit set just that end moves.
  if (*top == *bottom) {
    if ((r->autoMinMax & 1) != 0) *top += 1;
    if ((r->autoMinMax & 2) != 0) *bottom -= 1;
  }
}

// Adds two corners on the plot's bottom, under the last and then the first collected point, so
// that the outline runs back below the curve. Needs the curve's own y range still set and must run
// before the polygon is filled.
void EM_closePolygon(IGraphicP* g) {
  std::vector<IgPixel>* points = g->pointCollector;
  if (points == nullptr || points->empty()) return;
  int32_t ax, bottomY, bx, by;
  IG_toPixelTime(g, g->xStartInt, g->yMin, &ax, &bottomY);
  IG_toPixelTime(g, g->xEndInt, g->yMin, &bx, &by);
  const int32_t left = std::min(ax, bx), right = std::max(ax, bx);
  // The curve may begin before the window or end after it; the corners are held between the plot's
  // left and right edges.
  const int32_t lastX = std::min<int32_t>(points->back().x, right);
  const int32_t firstX = std::max<int32_t>(points->front().x, left);
  points->push_back(IgPixel{static_cast<int16_t>(lastX), static_cast<int16_t>(bottomY)});
  points->push_back(IgPixel{static_cast<int16_t>(firstX), static_cast<int16_t>(bottomY)});
}

void EM_drawCurves(IGraphicP* g) {
  TrendRecord* r = g->trend;
  if (r == nullptr || r->curves == nullptr) return;
  IgDrawState& ds = IG_drawState();
  const ColorRef lineColour = ds.curveColor;
  const YRange own = saveY(g);
  const uint8_t alpha = fillAlpha(r);
  g->statusMarkOffset = 0;
  int32_t index = 0;
  forVisibleCurves(r, [&](TrendCurve* c) {
    ds.curveColor = colourOf(c);
    double bottom, top;
    EM_curveRange(r, c, &bottom, &top);
    // Each curve is drawn in its own value range over the full plot height; the graph's range
    // comes back after the curve.
    IG_setYRange(g, bottom, top);
    std::vector<IgPixel> collected;
    if (alpha != 0) g->pointCollector = &collected;
    drawCurve(g, c, bottom, top);
    if (alpha != 0 && collected.size() >= 2) {
      EM_closePolygon(g);
      std::vector<int16_t> xs, ys;
      xs.reserve(collected.size());
      ys.reserve(collected.size());
      for (const IgPixel& p : collected) xs.push_back(p.x), ys.push_back(p.y);
      DRAW_fillPolygon(xs.data(), ys.data(), static_cast<int32_t>(xs.size()), 0, 0, ds.curveColor, alpha);
    }
    // The collector points at a local vector, so it must be cleared before this call returns. A
    // pointer left set would also turn off merging for the next curve.
    g->pointCollector = nullptr;
    restoreY(g, own);
    // Drawn after the range is restored, because the scale places its labels in the graph's own y
    // units. The index counts visible curves, so hidden ones leave no empty column.
    if (r->autoYAxeDescr != 0) EM_drawValueScale(g, c, index);
    ++index;
  });
  if (r->cursorTime != 0 && EM_cursorEnabled(g) != 0) {
    const char* shown = EM_getProperty(r, "ActiveTrendsMouseDownVal.");
    if (shown != nullptr && shown[0] != '\0') {
      if (const char* colour = EM_getProperty(r, "UserClickColor."); colour != nullptr) {
        char copy[256];
        // Trimming and parsing work on a copy, which leaves the stored property as it is. Without
        // the property the last colour in the record is used.
        STR_copy(copy, colour, sizeof copy);
        GFX_parseColor(STR_trim(copy), &r->userClickColor, nullptr);
      }
      ds.curveColor = r->userClickColor;
      // The line runs from 0 to 100 in the graph's own y units, not in those of a curve.
      IG_drawSegmentTime(g, r->cursorTime, 0, r->cursorTime, 100);
    }
  }
  ds.curveColor = lineColour;
}

void EM_drawValueScale(IGraphicP* g, TrendCurve* c, int32_t index) {
  TrendRecord* r = g->trend;
  // A step of zero or less, or one that is no number, would keep the label loop from advancing.
  if (r == nullptr || !(g->trendLabelStep > 0)) return;
  double bottom, top;
  EM_curveRange(r, c, &bottom, &top);
  // Labels are whole numbers when the bottom and a tenth of the range are whole: 0 to 50 goes in
  // steps of 5, whereas 0 to 25 needs 2.5 and so keeps decimals.
  const bool integer = std::fabs(bottom) <= 1e6 && std::fabs(top) <= 1e6 && bottom == std::floor(bottom) &&
                       (top - bottom) / 10 == std::floor((top - bottom) / 10);
  const int32_t column = IG_scaleX(36), row = IG_scaleY(26);
  int32_t left = g->header.x + 1;
  uint32_t align = DRAW_TEXT_RIGHT | DRAW_TEXT_VCENTER;
  // The first curve's scale stands left of the plot, the others right of it, one column further
  // for each index.
  if (index > 0) {
    int32_t plotX, plotY;
    IG_toPixelTime(g, std::min(g->xStartInt, g->xEndInt), g->yMax, &plotX, &plotY);
    left = plotX + IG_plotWidth(g) + 4 + (index - 1) * column;
    align = DRAW_TEXT_VCENTER;
  }
  int k = 0;
  // The small tolerance keeps the top label when repeated addition overshoots yMax slightly. Label
  // k shows k tenths of the curve's range, so trendLabelStep has to be a tenth of the graph's y
  // span for label and curve to agree.
  for (double y = g->yMin; y <= g->yMax + g->trendLabelStep * 1e-9 && k <= 1000; y += g->trendLabelStep, ++k) {
    int32_t px, py;
    IG_toPixelTime(g, g->xStartInt, y, &px, &py);
    char text[64];
    IG_formatLabel(text, g->labelFormat, bottom + k * (top - bottom) / 10, integer);
    DRAW_text(text, left, py - row / 2, column - 2, row, align, colourOf(c));
  }
}

void EM_drawTimeLabels(IGraphicP* g) {
  TrendRecord* r = g->trend;
  if (r == nullptr || (r->autoXAxeDescr & 3) == 0) return;
  const int32_t plotWidth = IG_plotWidth(g);
  if (plotWidth <= 0) return;
  const int32_t row = IG_scaleY(26);
  int32_t count = 0;
  const int32_t w = GW_TextWidth("31-12-2022", plotWidth, &count) + 2;
  int32_t leftX, bottomY, rightX, ignored;
  IG_toPixelTime(g, g->xStartInt, g->yMin, &leftX, &bottomY);
  IG_toPixelTime(g, g->xEndInt, g->yMin, &rightX, &ignored);
  // Estimates how many labels fit, counting the two at the ends. A plot 600 wide with labels of 70
  // gives 386 / 70 + 2 = 7, so labels stand at tenths 2, 4, 6 and 8; at 400 wide it gives 4 and
  // just the middle one is drawn. Both rows use the date's width.
  const int32_t n = (plotWidth - 3 * w - 4) / std::max(w, 1) + 2;
  int every = 0;
  if (n > 10)
    every = 1;
  else if (n > 5)
    every = 2;
  else if (n > 2)
    every = 5;
  int32_t y = bottomY + 1;
  for (int rowKind = 0; rowKind < 2; ++rowKind) {
    const bool dates = rowKind == 1;
    if ((r->autoXAxeDescr & (dates ? 2 : 1)) == 0) continue;
    auto label = [&](int64_t t, char* out, size_t size) {
      if (dates)
        EM_formatDate(g, t, out, size);
      else
        EM_formatTime(g, t, out, size);
    };
    char text[64];
    label(g->xStartInt, text, sizeof text);
    DRAW_textAlpha(text, leftX, y, w, row, DRAW_TEXT_VCENTER, g->labelColor, g->labelAlpha);
    label(g->xEndInt, text, sizeof text);
    DRAW_textAlpha(text, rightX - w - 3, y, w, row, DRAW_TEXT_RIGHT | DRAW_TEXT_VCENTER, g->labelColor, g->labelAlpha);
    // With every at 0 the loop must not start, since k would not advance.
    for (int k = every; every > 0 && k < 10; k += every) {
      const int64_t t = g->xStartInt + (g->xEndInt - g->xStartInt) * k / 10;
      int32_t px, py;
      IG_toPixelTime(g, t, g->yMin, &px, &py);
      label(t, text, sizeof text);
      DRAW_textAlpha(text, px - w / 2, y, w, row, DRAW_TEXT_CENTER | DRAW_TEXT_VCENTER, g->labelColor, g->labelAlpha);
    }
    // Reached only for a row that was drawn, so dates without times take the first row.
    y += row;
  }
}

int32_t EM_adjustPlotHeight(const IGraphicP* g, int32_t height) {
  const TrendRecord* r = g->trend;
  if (r == nullptr) return height;
  const int32_t row = IG_scaleY(26);
  const int32_t rows = (r->autoXAxeDescr & 1) + ((r->autoXAxeDescr >> 1) & 1);
  // Value labels are centred on their lines and stick out half a row above and below the plot.
  // With time rows below, the lower half falls into those, so half a row is enough.
  if (scalesShown(r)) height -= rows > 0 ? row / 2 : row;
  height -= rows * row;
  if (rows == 2) {
    // Two rows in a small font give part of the space back: with a row of 26 and f of 13 the
    // height grows by 6.
    const int32_t f = IG_scaleY(g->header.font != nullptr ? g->header.font->size + 3 : 13);
    if (f < row) height += (row - f) / 2;
  }
  return height;
}

void EM_shiftForScales(const IGraphicP* g, int32_t* x, int32_t* y) {
  const TrendRecord* r = g->trend;
  if (!scalesShown(r)) return;
  *x += IG_scaleX(36) + r->yLabelExtra;
  *y += IG_scaleY(26) / 2 + 2;
}

// ---------------------------------------------------------------- the cursor

int32_t EM_cursorEnabled(IGraphicP* g) {
  // Apart from TREND_HDLOG records, the property must be present and differ from "DISABLE"; a
  // missing property means no cursor.
  TrendRecord* r = g->trend;
  if (r == nullptr) return 0;
  if (r->kind == TREND_HDLOG) return 1;
  const char* action = EM_getProperty(r, "ActiveTrendsMouseDownAction.");
  return action != nullptr && std::strcmp(action, "DISABLE") != 0 ? 1 : 0;
}

// Rounding the time up undoes the truncation to pixels: at 0.3 pixels per time unit, pixel 10
// gives 33.3 and so 34, which maps to 10.2 and back to pixel 10, while 33 would map to pixel 9.
// Returns false, with the outputs untouched, for a press outside the plot.
bool EM_graphToTime(const IGraphicP* g, const ObPoint* point, int64_t* time, double* value) {
  int32_t ox = g->header.x + 1, oy = g->header.y + 1;
  // The origin must be shifted as for the drawing, or a press would be read beside the point it
  // hit.
  EM_shiftForScales(g, &ox, &oy);
  if (g->xScale == 0 || g->yScale == 0) return false;
  // The inverse of the mapping: the time whose pixel is the one pressed.
  const double x = std::ceil((point->x - ox) / g->xScale) + g->xOffset + static_cast<double>(g->xStartInt);
  const double y = g->yMax - (point->y - oy) / g->yScale;
  const double lo = static_cast<double>(std::min(g->xStartInt, g->xEndInt));
  const double hi = static_cast<double>(std::max(g->xStartInt, g->xEndInt));
  if (!(x >= lo && x <= hi)) return false;
  if (!(y >= std::min(g->yMin, g->yMax) && y <= std::max(g->yMin, g->yMax))) return false;
  *time = static_cast<int64_t>(x);
  *value = y;
  return true;
}

void EM_cursorReadout(IGraphicP* g, const ObPoint* point) {
  TrendRecord* r = g->trend;
  if (r == nullptr || EM_cursorEnabled(g) == 0) return;
  char name[TREND_SCRATCH_SIZE];
  const char* property = EM_propertyName(r, "ActiveTrendsMouseDownVal.");
  const char* resolved = VAL_resolveName(property);
  STR_copy(name, resolved != nullptr ? resolved : property, sizeof name);
  // Without the target variable nothing changes, not even the cursor time.
  if (CO_getValueIfExists(name) == nullptr) return;
  std::string text;
  if (const char* header = EM_getProperty(r, "ActiveTrendsMouseDownHeader."); header != nullptr) {
    char copy[TREND_LIST_TEXT_SIZE];
    // A copy, because unescaping and the cuts below change the text in place.
    STR_copy(copy, header, sizeof copy);
    FileViewerP_unescapeText(copy);
    for (char* c = copy; *c != '\0'; ++c)
      if (static_cast<unsigned char>(*c) == 0xA2) *c = '\n';
    if (char* lf = std::strchr(copy, '\n'); lf != nullptr) *lf = '\0';
    text = copy;
  }
  int64_t t = 0;
  double ignored = 0;
  // A press outside the plot clears the cursor; the variable then receives just the header text.
  r->cursorTime = EM_graphToTime(g, point, &t, &ignored) ? t : 0;
  CoEntry* entry = CO_findEntry(name);
  if (entry == nullptr || entry->bufferSize < 1) return;
  // The text is cut at the variable's buffer, after its last whole line.
  const size_t limit = static_cast<size_t>(entry->bufferSize) - 1;
  if (text.size() > limit) text.resize(limit);
  if (r->cursorTime != 0) {
    bool full = false;
    ColorRef headerColour = 0;
    if (const char* c = EM_getProperty(r, "ActiveTrendsMouseDownHeaderColor."); c != nullptr) {
      char copy[256];
      STR_copy(copy, c, sizeof copy);
      GFX_parseColor(STR_trim(copy), &headerColour, nullptr);
    }
    char stamp[2 * DT_TEXT_SIZE];
    char line[4 * DT_TEXT_SIZE];
    EM_formatDateTime(g, r->cursorTime, stamp, sizeof stamp);
    // The colour holds its first component in the low byte: 0x0000FF is written as 255,0,0.
    std::snprintf(line, sizeof line, "#sfc;%u,%u,%u\t%s\t\n", headerColour & 0xFF, (headerColour >> 8) & 0xFF,
                  (headerColour >> 16) & 0xFF, stamp);
    appendLine(text, line, limit, &full);
    const int32_t digits = IG_formatDigits(g->labelFormat);
    int32_t number = 0;
    forVisibleCurves(r, [&](TrendCurve* c) {
      // Counts curves without a point as well, so the number in the property names matches the
      // curve's row in the text.
      ++number;
      std::string row;
      std::snprintf(line, sizeof line, "#sfc;%u,%u,%u\t", c->red, c->green, c->blue);
      row = line;
      const TrendPoint* p = EM_findPointAtOrBefore(c, r->cursorTime);
      // A curve with no point at or before the cursor gets a row of dashes, which keeps the rows
      // aligned with the visible curves.
      if (p != nullptr && EM_pointTime(p) <= r->cursorTime) {
        EM_formatDateTime(g, EM_pointTime(p), stamp, sizeof stamp);
        char valueText[64];
        if (EM_isStatusPoint(p))
          EM_formatStatus(valueText, sizeof valueText, p->value);
        else if (digits > 0)
          IG_formatLabel(valueText, g->labelFormat, p->value, false);
        else
          STR_formatDouble(valueText, p->value);
        char key[64];
        std::snprintf(key, sizeof key, "ActiveTrendsMouseDownVals[%d][1].", number);
        // The properties are set before the row is added, so they hold the time and value even
        // when the row no longer fits the variable.
        EM_setProperty(r, key, stamp);
        std::snprintf(key, sizeof key, "ActiveTrendsMouseDownVals[%d][2].", number);
        EM_setProperty(r, key, valueText);
        row += std::string(stamp) + "\t" + valueText + "\n";
      } else {
        row += "--\t--\n";
      }
      appendLine(text, row, limit, &full);
    });
  }
  STR_copy(entry->value, text.c_str(), static_cast<size_t>(entry->bufferSize));
  VM_state().changed = 1;
}
