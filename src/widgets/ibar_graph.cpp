/*
 * Draws a page object as a bar graph, a dial or a named shape, and answers the object's events. A
 * draw walks the repaint records and gathers those that hold into a Look, which then becomes a
 * GaugeBar or GaugeDial for the drawing functions. Between draws the object keeps a signature of
 * the texts used, the last bar value and whether the value was available. An unforced draw
 * compares against these and paints only what the value changes, or asks for a page redraw where
 * old pixels would remain. The loader must have set up these fields first.
 */
#include "widgets/ibar_graph.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>

#include "data/fmt_display.h"
#include "draw/draw_ellipse.h"
#include "draw/draw_prim.h"
#include "draw/draw_shape_list.h"
#include "draw/draw_shapes.h"
#include "draw/draw_text.h"
#include "draw/draw_trace.h"
#include "draw/gfx_font_cache.h"
#include "draw/gfx_value.h"
#include "page/act_engine.h"
#include "page/cond_eval.h"
#include "page/painter_factory.h"
#include "page/view_state.h"
#include "widgets/draw3d.h"
#include "widgets/ellipse.h"
#include "widgets/painter_common.h"
#include "widgets/painter_services.h"
#include "widgets/synoptic.h"

namespace {

// The draw copies this many bytes into the object's text, however short the signature is, so that
// buffer must be at least as large.
constexpr size_t kSignatureSize = 256;
// Pixel figures are kept within this so that no huge or broken number reaches an integer.
constexpr double kPixelLimit = 1e6;

// Only a result of exactly 1 counts as true; a record with any other result is treated as not
// holding.
bool holds(const ConditionNode& node) { return COND_evaluate(&node, nullptr, 0) == 1; }

const char* textOf(const ValueSource& value) {
  const char* text = MP_hooks().valueText(&value);
  return text != nullptr ? text : "";
}

// A number at the start of a text, as "%lf" reads it; only finite numbers count as read.
bool readDouble(const char* text, double* out) {
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  // On failure the target keeps what it had, which is how defaults such as the range 0 to 100
  // survive a text without a number.
  if (end == text || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

// An integer as "%i" reads it (decimal, 0x hexadecimal, 0 octal).
bool readInt(const char* text, int32_t* out) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 0);
  if (end == text) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

// A double as a pixel count: rounded half away from zero, NaN as 0, kept within the limit.
int32_t roundPixels(double v) {
  // NaN is the one value that differs from itself. It has to be caught before the clamp, which
  // would let it through to the integer cast.
  if (!(v == v)) return 0;
  v = std::clamp(v, -kPixelLimit, kPixelLimit);
  return static_cast<int32_t>(v < 0 ? v - 0.5 : v + 0.5);
}

// Cuts towards zero, so 3.9 gives 3 and -3.9 gives -3, where roundPixels gives 4 and -4.
int32_t truncPixels(double v) {
  if (!(v == v)) return 0;
  return static_cast<int32_t>(std::clamp(v, -kPixelLimit, kPixelLimit));
}

// What the repaint walk found.
struct Look {
  // These have no default here: the draw takes fill and line from the object before the walk, and
  // sets bar after it, once the final fill is known.
  ColorRef fill, line, bar;
  uint8_t fillAlpha = 255, lineAlpha = 255, barAlpha = 255;
  int32_t objectAlpha = 255;
  FontEntry* font;
  int32_t width, style;
  bool fillOn, outlineOn;
  double minimum = 0, maximum = 100, low = 20, high = 80, step = 10;
  bool lowMark = false, highMark = false, horizontal = false, scale = false, reversed = false;
  bool instrument = false, sunken = false, scaleAtStart = false, inset89 = false;
  int32_t start = 0, end = 0, labels = 0, labelWidth = 30;
  // Indexes of repaint records, -1 for none; the draw reads their values after the walk.
  int value = -1, corner = -1, barColour = -1;
  int blocked[3] = {-1, -1, -1};  // 106 .. 108
  MpBox box{};
  bool boxMoved = false;
  bool rangeNotAvailable = false;  // the minimum or maximum from a variable no reply carried
  char signature[kSignatureSize] = "";
};

// Adds a '+' and the text, so "5" and "80" give "+5+80". The separator keeps "1", "23" apart from
// "12", "3", which would otherwise look unchanged.
void sign(Look& k, const char* text, bool isStatic) {
  if (isStatic) return;
  size_t used = std::strlen(k.signature);
  size_t n = std::strlen(text);
  // A text that does not fit is left out whole. With 200 characters used, one of 54 still fits:
  // 200 + 1 + 54 and the closing zero make 256.
  if (used + 1 + n >= kSignatureSize) return;
  k.signature[used] = '+';
  std::memcpy(k.signature + used + 1, text, n + 1);
}

// Turns one record that holds into settings of the Look. A later record overwrites an earlier one
// for the same setting, so their order matters. The value, range, limits, step, angles and label
// count also go into the signature, so a change in their texts is noticed by an unforced draw;
// colours, fonts and widths do not.
void applyHolding(const MpRepaint& r, int index, Look& k, bool isStatic) {
  const char* t = nullptr;
  auto number = [&](double* slot) {
    t = textOf(r.value);
    readDouble(t, slot);
    sign(k, t, isStatic);
  };
  auto integer = [&](int32_t* slot) {
    t = textOf(r.value);
    readInt(t, slot);
    sign(k, t, isStatic);
  };
  switch (r.property) {
    case 5:
      k.value = index;
      sign(k, textOf(r.value), isStatic);
      break;
    case 13:
    case 14:
      number(r.property == 13 ? &k.minimum : &k.maximum);
      // The draw then treats the value itself as not available, since it cannot be placed in an
      // unknown range.
      if (PAINTER_valueNotAvailable(r.value)) k.rangeNotAvailable = true;
      break;
    case 17: k.lowMark = true; break;
    case 18: k.highMark = true; break;
    case 19: number(&k.low); break;
    case 20: number(&k.high); break;
    case 22: k.horizontal = true; break;
    case 24: number(&k.step); break;
    case 26: k.scale = true; break;
    case 31: k.reversed = true; break;
    case 33: k.instrument = true; break;
    case 34:
      // Either angle alone is enough to select the dial, without property 33.
      integer(&k.start);
      k.instrument = true;
      break;
    case 35:
      integer(&k.end);
      k.instrument = true;
      break;
    case 38: GFX_valueColor(&r.value, &k.line, &k.lineAlpha); break;
    case 39: GFX_valueColor(&r.value, &k.fill, &k.fillAlpha); break;
    case 40: k.outlineOn = true; break;
    case 41: k.fillOn = true; break;
    case 42:
      if (FontEntry* f = GFX_valueFont(&r.value); f != nullptr) k.font = f;
      break;
    case 44: k.sunken = true; break;
    case 45: k.corner = index; break;
    case 52:
    case 53:
    case 54:
    case 55:
      MP_applyBoxOffset(&r, &k.box);
      // Forces a full draw later, because an update paints only parts of the picture.
      k.boxMoved = true;
      break;
    case 58: k.barColour = index; break;
    case 73: k.scaleAtStart = true; break;
    case 74:
      // Preset so that a text without a number still gives a label at each end.
      k.labels = 2;
      integer(&k.labels);
      break;
    case 84:
      k.width = PAINTER_pixelsOfText(textOf(r.value));
      // For a target kind other than 0 a thinner line is raised to one pixel; the draw would
      // switch off an outline of width below 1.
      if (k.width < 1 && VM_state().targetKind != 0) k.width = 1;
      break;
    case 89: k.inset89 = true; break;
    case 91: k.labelWidth = PAINTER_pixelsOfText(textOf(r.value)); break;
    case 92: k.style = static_cast<int32_t>(std::strtol(textOf(r.value), nullptr, 10)); break;
    case 105: k.objectAlpha = PAINTER_alphaOfText(textOf(r.value)); break;
    case 106:
    case 107:
    case 108: k.blocked[r.property - 106] = index; break;
    default: break;
  }
}

// The walk over the repaint records; false when a hide property held.
bool walk(BarGraphObject* o, Look& k, uint16_t* snapshot, bool isStatic) {
  MPainter& mp = o->mpainter;
  uint16_t snap = 0;
  // The snapshot holds one bit for each of the first 16 records, set where the condition held.
  // Three records that hold, fail and hold give 1010 in binary, as a shift follows the last one
  // too. A change of conditions thus shows even when no signed text changed.
  for (int i = 0; i < mp.nRepaints; ++i) {
    const MpRepaint& r = mp.repaints[i];
    if (!holds(r.condition)) {
      // For these two a failed condition counts as well: it switches off what the object's flags
      // or an earlier record had turned on.
      if (r.property == 40) k.outlineOn = false;
      if (r.property == 41) k.fillOn = false;
    } else {
      if (i < 16) snap |= 1;
      if (r.property == 2 || r.property == 51 || r.property == 116) {
        o->header.state |= PAINTER_STATE_HIDDEN;
        if (r.property == 116) o->header.state |= PAINTER_STATE_BLOCKED;
        // The bits gathered so far are stored, so the next visible draw is compared with the
        // hidden state and not with the last picture.
        mp.reserved = snap;
        return false;
      }
      applyHolding(r, i, k, isStatic);
    }
    if (i < 15) snap = static_cast<uint16_t>(snap << 1);
  }
  *snapshot = snap;
  return true;
}

// The font lives in the shared drawing context, so the draw calls this again with the object's own
// font after the labels.
void selectFont(FontEntry* font) {
  DRAW_ctx().font = font != nullptr ? font : GFX_defaultFont();
  GW_SelectFont();
}

// A value as a scale label: "%d" for whole numbers, else "%lG" without leading exponent zeros.
void labelText(char* out, double value, bool whole) {
  if (whole)
    std::snprintf(out, FMT_TEXT_SIZE, "%d", static_cast<int>(value));
  else
    FMT_printG(out, value);
}

// The size limit matters as much as the fraction, because labelText casts whole values to int: 40
// passes, 2.5 and 3e9 do not.
bool isWhole(double v) { return std::fabs(v) < 2147483647.0 && v == std::trunc(v); }

// Along the bar's length: where the minimum lies, which way values grow, and how long it is.
struct Axis {
  int32_t minEnd;
  int32_t direction;  // +1 or -1 page pixels per unit
  int32_t length;     // pixels between the two ends inside the border
  int32_t lo, hi;     // the box's two ends
};

// Page y grows downwards, so an upright bar has its minimum at the bottom and direction -1 unless
// reversed. With y 10, h 100 and border 2 the length is 96 and the minimum lies at 108, or at 12
// when reversed.
Axis axisOf(const GaugeBar& b) {
  Axis a{};
  if (b.horizontal) {
    a.length = b.w - 2 * b.border;
    a.lo = b.x;
    a.hi = b.x + b.w;
    a.minEnd = b.reversed ? b.x + b.w - b.border : b.x + b.border;
    a.direction = b.reversed ? -1 : 1;
  } else {
    a.length = b.h - 2 * b.border;
    a.lo = b.y;
    a.hi = b.y + b.h;
    a.minEnd = b.reversed ? b.y + b.border : b.y + b.h - b.border;
    a.direction = b.reversed ? 1 : -1;
  }
  return a;
}

// The band across the bar between its start side and its scale area: where
// ticks begin (the scale edge) and the thickness of the bar itself.
struct Across {
  int32_t barStart;   // first pixel of the bar across its length
  int32_t thickness;  // the bar's thickness
  bool fellBack;      // the thickness fell back to the whole box
  int32_t edge;       // first pixel of the scale area next to the bar
  int32_t boxStart, boxSize;
};

// Splits the box across the bar. A box of 50 with border 2 and scaleSize 8 leaves a bar 38 thick:
// it starts at 2 with the edge at 40, or with scaleAtStart at 11 with the edge at 10.
Across acrossOf(const GaugeBar& b) {
  Across c{};
  c.boxStart = b.horizontal ? b.y : b.x;
  c.boxSize = b.horizontal ? b.h : b.w;
  c.thickness = c.boxSize - 2 * b.border - b.scaleSize;
  c.fellBack = c.thickness <= 0;
  // With no room left the bar takes the whole width of the box, so a very thin object still shows
  // its value.
  if (c.fellBack) {
    c.thickness = c.boxSize;
    c.barStart = c.boxStart;
  } else {
    c.barStart = c.boxStart + (b.scaleAtStart ? b.scaleSize + b.border + 1 : b.border);
  }
  c.edge = b.scaleAtStart ? c.barStart - 1 : c.barStart + c.thickness;
  return c;
}

// Fills a band across the bar at position p along it (rows or columns p-1 and
// p inside the box, one pixel at its ends), from `from` over `size` pixels across.
void markAt(const GaugeBar& b, const Axis& a, int32_t p, int32_t from, int32_t size, ColorRef colour, uint8_t alpha) {
  // In a box from 10 to 110, p 60 fills pixels 59 and 60, p 10 only 10, and p 110 only 109, so a
  // mark at either end stays inside.
  int32_t first = p - 1, count = 2;
  if (p <= a.lo) {
    first = p;
    count = 1;
  } else if (p >= a.hi) {
    first = p - 1;
    count = 1;
  }
  if (size <= 0) return;
  if (b.horizontal)
    DRAW_fillRectAlpha(first, from, count, size, colour, alpha);
  else
    DRAW_fillRectAlpha(from, first, size, count, colour, alpha);
}

// A tick of length `len` at p, growing from the scale edge away from the bar.
void tickAt(const GaugeBar& b, const Axis& a, const Across& c, int32_t p, int32_t len) {
  // Both sides include the edge pixel: a tick of 4 at edge 10 covers 7 to 10 with scaleAtStart,
  // and at edge 40 covers 40 to 43 without it.
  int32_t from = b.scaleAtStart ? c.edge - len + 1 : c.edge;
  markAt(b, a, p, from, len, b.line, b.lineAlpha);
}

// The box less the scale area and the pixel between it and the bar.
struct Area {
  int32_t x, y, w, h;
};
Area barArea(const GaugeBar& b) {
  Area r{b.x, b.y, b.w, b.h};
  if (b.scaleSize == 0) return r;
  // scaleSize already includes the labels where they fit, so this one subtraction removes both.
  const int32_t less = b.scaleSize + 1;
  if (b.horizontal) {
    if (b.scaleAtStart) r.y += less;
    r.h -= less;
  } else {
    if (b.scaleAtStart) r.x += less;
    r.w -= less;
  }
  return r;
}

// Divides by the range, so a caller must rule out equal ends first, as limitMarks does.
double fraction(double v, double minimum, double maximum) { return (v - minimum) / (maximum - minimum); }

}  // namespace

// The result is never 0: it lies in 1 to 360, or in -360 to -1 when clockwise, so equal angles
// mean a full turn. From 30 to 90 gives 60, or -300 clockwise.
int32_t GAUGE_angleSpan(int32_t start, int32_t end, bool clockwise) {
  int32_t d = (end - start) % 360;
  if (clockwise) {
    if (d >= 0) d -= 360;
  } else if (d <= 0) {
    d += 360;
  }
  return d;
}

// Draws the bar from its base to the value and returns the value as drawn: clamped, and negated
// when reversed. The draw stores this for shrank, which works in the same terms. The minimum must
// not exceed the maximum, as std::clamp needs ordered bounds.
double GAUGE_drawBar(const GaugeBar& b, double value, ColorRef colour, uint8_t alpha) {
  double top = b.maximum, bottom = b.minimum;
  // Reversing is done by mirroring the numbers: negated and swapped ends let the arithmetic below
  // serve both directions.
  if (b.reversed) {
    top = -b.minimum;
    bottom = -b.maximum;
    value = -value;
  }
  if (top == bottom) return value;
  value = std::clamp(value, bottom, top);
  // The bar grows from zero, or from the end nearest to it: a range of 20 to 80 starts at 20, one
  // of -50 to 50 in the middle.
  const double base = std::clamp(0.0, bottom, top);
  DRAW_TRACE(value, base);
  const Across c = acrossOf(b);
  const double along = (b.horizontal ? b.w : b.h) - 2 * b.border;
  const double s = along / (top - bottom);
  const int32_t size = roundPixels(std::fabs(value - base) * s);
  if (b.horizontal) {
    // The smaller offset is the bar's left end whichever side of the base the value lies. Over 100
    // pixels for -50 to 50, value 25 gives offset 50 and value -25 gives 25, both with size 25.
    const int32_t offset = roundPixels(std::min(std::trunc((base - bottom) * s), (value - bottom) * s));
    DRAW_fillRoundRectAlpha(b.x + b.border + offset, c.barStart, size, c.thickness, b.corner, colour, alpha);
  } else {
    // The same measured from the top: in that range value 25 starts at 25 and value -25 at 50.
    const int32_t offset = roundPixels(std::min(std::trunc((top - base) * s), (top - value) * s));
    DRAW_fillRoundRectAlpha(c.barStart, b.y + b.border + offset, c.thickness, size, b.corner, colour, alpha);
  }
  return value;
}

void GAUGE_drawBarTicks(const GaugeBar& b) {
  // Written as a negation so that a NaN step is refused along with zero and negative ones.
  if (!(b.tickStep > 0) || b.maximum == b.minimum) return;
  DRAW_TRACE(b.tickStep);
  const Axis a = axisOf(b);
  const Across c = acrossOf(b);
  // The base line, 2 pixels thick along the bar at the scale edge.
  const int32_t baseFrom = b.scaleAtStart ? c.edge - 1 : c.edge;
  const int32_t lineStart = (b.horizontal ? b.x : b.y) + b.border;
  if (b.horizontal)
    DRAW_fillRectAlpha(lineStart, baseFrom, a.length, 2, b.line, b.lineAlpha);
  else
    DRAW_fillRectAlpha(baseFrom, lineStart, 2, a.length, b.line, b.lineAlpha);
  // One tick per pixel at most, however small the step.
  const double s = a.length / (b.maximum - b.minimum);
  double spacing = b.tickStep * s;
  if (!(spacing >= 1)) spacing = 1;
  for (int64_t k = 0;; ++k) {
    // Each position is computed from k afresh, so rounding does not add up: a spacing of 2.5 gives
    // 0, 3, 5, 8.
    const int32_t p = a.minEnd + a.direction * roundPixels(static_cast<double>(k) * spacing);
    // The limits are the box's edges, not the bar's ends, so ticks can go on through the border
    // past the maximum.
    if (p < a.lo || p > a.hi) break;
    // Long ticks are counted from the minimum, the 1st, 6th, 11th and so on, whatever values they
    // stand for.
    tickAt(b, a, c, p, k % 5 == 0 ? 10 : 4);
  }
}

void GAUGE_drawLabels(const GaugeBar& b) {
  if (b.labels < 2 || b.labelSize <= 0 || b.maximum == b.minimum) return;
  DRAW_TRACE(b.labels);
  // Only counts of 3, 6 and 11 divide the range further; every other count from 2 up labels just
  // the two ends.
  int steps = b.labels == 3 ? 2 : b.labels == 6 ? 5 : b.labels == 11 ? 10 : 1;
  bool whole = true;
  // One fraction changes the format of all labels: three labels for 0 to 5 include 2.5, so none is
  // printed as an integer.
  for (int i = 0; i <= steps; ++i) whole = whole && isWhole(b.minimum + (b.maximum - b.minimum) * i / steps);
  const Axis a = axisOf(b);
  // The same reckoning by which the draw reserves room for the labels of a horizontal bar.
  const int32_t lineHeight = DRAW_ctx().font != nullptr ? DRAW_ctx().font->size + 3 : 13;
  const int32_t spacing = steps > 0 ? a.length / steps : a.length;
  for (int i = 0; i <= steps; ++i) {
    const double v = b.minimum + (b.maximum - b.minimum) * i / steps;
    char text[FMT_TEXT_SIZE];
    labelText(text, v, whole);
    const int32_t p = a.minEnd + a.direction * roundPixels(static_cast<double>(a.length) * i / steps);
    const bool first = i == 0, last = i == steps;
    if (b.horizontal) {
      const int32_t row = b.scaleAtStart ? b.y : b.y + b.h - b.labelSize;
      // The ends sit inside the box: the lower-left value starts at the left end.
      bool atLeft = (first && !b.reversed) || (last && b.reversed);
      bool atRight = (last && !b.reversed) || (first && b.reversed);
      if (atLeft)
        DRAW_textAlpha(text, b.x, row, spacing, b.labelSize, 0, b.line, b.lineAlpha);
      else if (atRight)
        DRAW_textAlpha(text, b.x + b.w - spacing, row, spacing, b.labelSize, DRAW_TEXT_RIGHT, b.line, b.lineAlpha);
      else
        DRAW_textAlpha(text, p - spacing / 2, row, spacing, b.labelSize, DRAW_TEXT_CENTER, b.line, b.lineAlpha);
    } else {
      // The column is at the box's outer side, with the text aligned towards the ticks.
      const int32_t column = b.scaleAtStart ? b.x : b.x + b.w - b.labelSize;
      const uint32_t align = b.scaleAtStart ? DRAW_TEXT_RIGHT : 0;
      bool atTop = (last && !b.reversed) || (first && b.reversed);
      bool atBottom = (first && !b.reversed) || (last && b.reversed);
      // Labels are centred on their tick except the two end ones, which are moved inside the box
      // so that half a line does not stick out.
      int32_t top = p - lineHeight / 2;
      if (atTop) top = b.y;
      if (atBottom) top = b.y + b.h - lineHeight;
      DRAW_textAlpha(text, column, top, b.labelSize, lineHeight, align, b.line, b.lineAlpha);
    }
  }
}

// Frames the bar without its scale area, so ticks and labels stay outside the line.
void GAUGE_drawFrame(const GaugeBar& b, int32_t width, int32_t style) {
  const Area r = barArea(b);
  const int32_t x = r.x, y = r.y, w = r.w, h = r.h;
  if (style == 8) return;
  // Corner and alpha take effect in style 0 only; the call for the other styles receives neither.
  if (style == 0)
    DRAW_roundRectFrameAlpha(x, y, w, h, b.corner, b.line, b.lineAlpha, width);
  else
    DRAW_rectFrameStyled(x, y, w, h, b.line, style, width);
}

namespace {

// A one-pixel line, opaque or blended, cut to the back buffer first where it
// leaves it: a dial far larger than the page would otherwise cost every pixel
// of every tick and needle line.
void bufferLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2, ColorRef colour, uint8_t alpha) {
  const double right = DRAW_ctx().width - 1, bottom = DRAW_ctx().height - 1;
  const bool inside = [&] {
    for (int32_t v : {x1, x2})
      if (v < 0 || v > right) return false;
    for (int32_t v : {y1, y2})
      if (v < 0 || v > bottom) return false;
    return true;
  }();
  if (!inside) {
    // Liang-Barsky against the buffer's pixels.
    const double dx = x2 - x1, dy = y2 - y1;
    // A point on the line is the first end plus t times (dx, dy). Negative p marks an edge where
    // the line enters and raises t0; positive p one where it leaves and lowers t1. From x -50 to
    // 150 in a buffer 100 wide, t runs from 0.25 to 0.745, which gives x 0 to 99.
    double t0 = 0, t1 = 1;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {x1 - 0.0, right - x1, y1 - 0.0, bottom - y1};
    for (int i = 0; i < 4; ++i) {
      // Parallel to this edge: the line is either wholly outside it or not limited by it, and the
      // division must be skipped.
      if (p[i] == 0) {
        if (q[i] < 0) return;
        continue;
      }
      const double t = q[i] / p[i];
      if (p[i] < 0)
        t0 = std::max(t0, t);
      else
        t1 = std::min(t1, t);
    }
    if (t0 > t1) return;
    // Both new ends are worked out from the uncut first end, so x1 and y1 may be overwritten only
    // afterwards.
    const int32_t nx1 = x1 + roundPixels(t0 * dx), ny1 = y1 + roundPixels(t0 * dy);
    const int32_t nx2 = x1 + roundPixels(t1 * dx), ny2 = y1 + roundPixels(t1 * dy);
    x1 = nx1, y1 = ny1, x2 = nx2, y2 = ny2;
  }
  if (alpha == 255)
    GW_DrawLine(x1, y1, x2, y2, colour, 1);
  else if (alpha != 0)
    GW_DrawLineBlend(x1, y1, x2, y2, colour, alpha, 1, 0);
}

}  // namespace

// Angles run counterclockwise from the right, and dy is subtracted because page y grows downwards:
// 90 degrees with r 100 ends at cy - 100.
void GAUGE_drawRadial(ColorRef colour, int32_t width, int32_t angle, int32_t r, int32_t cx, int32_t cy) {
  const double rad = angle * std::numbers::pi / 180.0;
  const double dx = std::cos(rad) * r, dy = std::sin(rad) * r;
  const int32_t tx = cx + truncPixels(dx), ty = cy - truncPixels(dy);
  if (width < 2) {
    bufferLine(cx, cy, tx, ty, colour, 255);
    return;
  }
  // A thick line is a stack of thin ones, moved down where it is flat and right where it is steep;
  // moving along its own direction would add no thickness.
  const bool flat = std::fabs(dy) < std::fabs(dx);
  for (int32_t i = 0; i < width; ++i) {
    if (flat)
      bufferLine(cx, cy + i, tx, ty + i, colour, 255);
    else
      bufferLine(cx + i, cy, tx + i, ty, colour, 255);
  }
}

namespace {

// Half the shorter side, so needle and ticks keep to a circle inside a box that is not square.
int32_t radiusOf(const GaugeDial& d) { return std::min(d.w, d.h) / 2; }

// The needle's angle; the start angle for an empty range.
int32_t needleAngle(const GaugeDial& d, double value) {
  // The sweep carries the direction in its sign. From 225 to 315 clockwise it is -270, so 50 in a
  // range of 0 to 100 gives 225 - 135 = 90, straight up.
  const int32_t sweep = GAUGE_angleSpan(d.start, d.end, d.clockwise);
  if (!(d.maximum > d.minimum)) return d.start;
  return d.start + truncPixels(sweep * (value - d.minimum) / (d.maximum - d.minimum));
}

}  // namespace

void GAUGE_drawValue(const GaugeDial& d, const char* valueText) {
  double value = 0;
  readDouble(valueText != nullptr ? valueText : "", &value);
  DRAW_TRACE(value);
  // Only a dial with a gap between its ends stops the needle there. On a full turn 110 in a range
  // of 0 to 100 gives 396 degrees and runs on past the start.
  if ((d.end - d.start) % 360 != 0) {
    if (!(d.minimum < d.maximum))
      value = 0;
    else
      value = std::clamp(value, d.minimum, d.maximum);
  }
  const int32_t needle = needleAngle(d, value);
  const int32_t cx = d.x + d.w / 2, cy = d.y + d.h / 2, r = radiusOf(d);
  if (d.fillOn && needle != d.start) {
    // For a value inside the range the larger angle goes first in both directions: start 0 and
    // needle 90 give 90 to 0, clockwise start 225 and needle 90 give 225 to 90.
    const int32_t from = d.clockwise ? d.start : needle;
    const int32_t to = d.clockwise ? needle : d.start;
    DRAW_ellipse(from, to, d.bar, d.barAlpha, d.line, d.lineAlpha, nullptr, 0, 0, 4, d.x, d.y, d.w, d.h);
  }
  if (d.outlineOn) DRAW_ellipseFrame(d.x, d.y, d.w, d.h, d.headerLine);
  if (d.lineWidth > 0) {
    // With a filled slice the start side gets a line too, after the fill so that it is not
    // covered.
    if (d.fillOn) GAUGE_drawRadial(d.line, d.lineWidth, d.start, r, cx, cy);
    GAUGE_drawRadial(d.line, d.lineWidth, needle, r, cx, cy);
  }
}

void GAUGE_drawArcTicks(const GaugeDial& d) {
  if (!(d.tickStep > 0) || !(d.maximum > d.minimum) || d.lineAlpha == 0) return;
  DRAW_TRACE(d.tickStep);
  const int32_t cx = d.x + d.w / 2, cy = d.y + d.h / 2, r = radiusOf(d);
  int32_t len = r / 10;
  // A tick is a tenth of the radius, but 2 pixels for a radius below 30.
  if (len < 3) len = 2;
  const int32_t sweep = GAUGE_angleSpan(d.start, d.end, d.clockwise);
  const double range = d.maximum - d.minimum;
  // One tick per pixel of the arc at most, however small the step.
  const double arc = std::max(1.0, std::fabs(sweep) * std::numbers::pi / 180.0 * r);
  // With a sweep of 270 and r 100 the arc is about 471 pixels, so a step of 1 in a range of 1000
  // is raised to about 2.12.
  const double step = std::max(d.tickStep, range / arc);
  const double count = std::floor(range / step);
  for (double k = 0; k <= count; ++k) {
    const double v = d.minimum + k * step;
    const double angle = (d.start + (v - d.minimum) * sweep / range) * std::numbers::pi / 180.0;
    const double c = std::cos(angle), s = std::sin(angle);
    const int32_t x1 = cx + truncPixels(c * r), y1 = cy - truncPixels(s * r);
    const int32_t x2 = cx + truncPixels(c * (r - len)), y2 = cy - truncPixels(s * (r - len));
    bufferLine(x1, y1, x2, y2, d.line, d.lineAlpha);
  }
}

namespace {

// The id must belong to a bar graph, as the cast checks no class; callers test for null.
BarGraphObject* objectOf(int16_t id) { return reinterpret_cast<BarGraphObject*>(OB_get(id)); }

// An update found the value changed and the bar has no area of its own to
// clear: a full page redraw takes the old bar away.
void requestPageRedraw() { VM_state().repaintAll = 1; }

// Whether the bar from the base to `after` leaves out part of the bar to `before`.
bool shrank(const GaugeBar& b, double before, double after) {
  // Both values must come from GAUGE_drawBar, hence the same mirrored ends for a reversed bar.
  const double top = b.reversed ? -b.minimum : b.maximum, bottom = b.reversed ? -b.maximum : b.minimum;
  const double base = std::clamp(0.0, std::min(bottom, top), std::max(bottom, top));
  const double was = before - base, now = after - base;
  // With base 0, going from 40 to 25 counts, as does 10 to -10, where the bar changes sides; 25 to
  // 40 only adds pixels.
  return was * now < 0 || std::fabs(now) < std::fabs(was);
}

void limitMarks(const GaugeBar& b, const Look& k) {
  if (b.maximum == b.minimum) return;
  const Axis a = axisOf(b);
  const Across c = acrossOf(b);
  int32_t from, size;
  if (b.scaleAtStart) {
    from = c.edge + 1;
    size = c.boxStart + c.boxSize - 1 - from;
  } else {
    from = c.boxStart + 1;
    size = c.edge - from;
  }
  for (int which = 0; which < 2; ++which) {
    if (!(which == 0 ? k.lowMark : k.highMark)) continue;
    // A limit outside the range is marked at the nearer end instead of outside the box.
    const double v = std::clamp(which == 0 ? k.low : k.high, b.minimum, b.maximum);
    const int32_t p = a.minEnd + a.direction * roundPixels(a.length * fraction(v, b.minimum, b.maximum));
    markAt(b, a, p, from, size, b.line, b.lineAlpha);
  }
}

void drawProcedures(BarGraphObject* o) {
  TeqObject& h = o->header;
  if ((h.state & PAINTER_STATE_DRAW_PROCEDURE) == 0) return;
  PAINTER_services().callDrawProcedures(&h, &o->mpainter, 255, h.x, h.y, h.w, h.h);
}

// The synoptic shape a painter names in its first record, null when it names none.
const char* synopticName(const MPainter& mp, int valueRecord) {
  // A shape name is looked for only when the value is the second record, which leaves the first to
  // carry the name.
  if (valueRecord != 1 || mp.nRepaints < 2) return nullptr;
  const ValueSource& first = mp.repaints[0].value;
  if (first.kind != VK_STRING || first.value.text == nullptr) return nullptr;
  if (std::strncmp(first.value.text, "@FILE_", 6) != 0) return nullptr;
  // Points into the record's own text, behind the 6 characters of the prefix: "@FILE_tank" gives
  // "tank".
  return first.value.text + 6;
}

}  // namespace

void IBarGraphP_draw(int16_t id, int force) {
  BarGraphObject* o = objectOf(id);
  if (o == nullptr) return;
  TeqObject& h = o->header;
  MPainter& mp = o->mpainter;
  // Restored from the painter at every draw, since the records' offsets are applied to this box
  // anew and would otherwise pile up.
  h.x = mp.x;
  h.y = mp.y;
  h.w = mp.w;
  h.h = mp.h;
  h.state &= static_cast<uint8_t>(~(PAINTER_STATE_HIDDEN | PAINTER_STATE_BLOCKED));
  const bool isStatic = (h.flags & BAR_FLAG_STATIC_TEXT) != 0;
  Look k;
  k.fill = h.fillColor;
  k.line = h.lineColor;
  k.font = h.font;
  k.width = h.lineWidth;
  k.style = h.lineStyle;
  k.fillOn = (h.flags & FLAG_FILL) != 0;
  k.outlineOn = (h.flags & FLAG_OUTLINE) != 0;
  k.box = MpBox{h.x, h.y, h.w, h.h};
  uint16_t snapshot = 0;
  if (!walk(o, k, &snapshot, isStatic)) return;
  if (k.boxMoved) force = 1;
  int32_t x = k.box.x, y = k.box.y, w = k.box.w, hh = k.box.h;
  if (w == 0 || hh == 0) return;
  // A negative size extends the other way: x 100 with w -30 becomes x 70 with w 30.
  if (w < 0) {
    x += w;
    w = -w;
  }
  if (hh < 0) {
    y += hh;
    hh = -hh;
  }
  h.x = static_cast<int16_t>(x);
  h.y = static_cast<int16_t>(y);
  h.w = static_cast<int16_t>(w);
  h.h = static_cast<int16_t>(hh);
  if (k.sunken)
    h.flags |= BAR_FLAG_SUNKEN;
  else
    h.flags &= static_cast<uint8_t>(~BAR_FLAG_SUNKEN);
  const int32_t corner = k.corner >= 0 ? Draw_cornerDiameter(&mp.repaints[k.corner].value, std::min(w, hh)) : 0;
  if ((k.blocked[0] >= 0 || k.blocked[1] >= 0 || k.blocked[2] >= 0) && ACT_isObjectBlocked(&h, &mp)) {
    h.state |= PAINTER_STATE_BLOCKED;
    if (k.blocked[0] >= 0) GFX_valueColor(&mp.repaints[k.blocked[0]].value, &k.fill, &k.fillAlpha);
    if (k.blocked[1] >= 0) GFX_valueColor(&mp.repaints[k.blocked[1]].value, &k.line, &k.lineAlpha);
    if (k.blocked[2] >= 0)
      if (FontEntry* f = GFX_valueFont(&mp.repaints[k.blocked[2]].value); f != nullptr) k.font = f;
  }
  // Taken after the blocked colours, so a blocked fill also colours the bar unless property 58
  // gives it its own.
  k.bar = k.fill;
  k.barAlpha = k.fillAlpha;
  if (k.barColour >= 0) GFX_valueColor(&mp.repaints[k.barColour].value, &k.bar, &k.barAlpha);
  if (k.objectAlpha == 0) return;
  if (k.objectAlpha < 255) {
    const auto overall = static_cast<uint8_t>(k.objectAlpha);
    DRAW_scaleAlpha(&k.fillAlpha, overall);
    DRAW_scaleAlpha(&k.lineAlpha, overall);
    DRAW_scaleAlpha(&k.barAlpha, overall);
  }
  if (k.lineAlpha == 0 || k.width < 1) k.outlineOn = false;
  // The drawing functions clamp to this range and need its ends in order.
  if (k.minimum > k.maximum) std::swap(k.minimum, k.maximum);
  if (snapshot != mp.reserved) force = 1;
  mp.reserved = snapshot;

  GaugeBar b{};
  b.x = x, b.y = y, b.w = w, b.h = hh;
  b.horizontal = k.horizontal;
  b.reversed = k.reversed;
  b.scaleAtStart = k.scaleAtStart;
  const int32_t thickness = k.horizontal ? hh : w;
  // The border is dropped unless it leaves at least one pixel between its sides: a width of 3
  // needs a thickness of 7.
  b.border = thickness < 2 * k.width + 1 ? 0 : k.width;
  o->borderWidth = b.border;
  if (k.scale && thickness > 2 * b.border + 9) {
    b.scaleSize = 8;
    if (k.labels >= 1) {
      const int32_t labelSize = k.horizontal ? (k.font != nullptr ? k.font->size + 3 : 13) : k.labelWidth;
      // Labels that do not fit are dropped and the ticks stay. A thickness of 60 with border 1
      // takes labels up to 48, and a label size of 30 leaves 20 for the bar.
      if (labelSize >= 3 && labelSize < thickness - 2 * b.border - b.scaleSize - 1) {
        b.labelSize = labelSize;
        b.labels = k.labels;
        b.scaleSize += labelSize;
      }
    }
  }
  b.minimum = k.minimum;
  b.maximum = k.maximum;
  b.tickStep = k.step;
  b.line = k.line;
  b.lineAlpha = k.lineAlpha;
  b.corner = corner;

  const char* valueText = k.value >= 0 ? textOf(mp.repaints[k.value].value) : "";
  double value = 0;
  readDouble(valueText, &value);
  // A value no reply carried is drawn as no value at all: no bar, needle or
  // level, but the not-available look over where the value would show.
  const bool notAvailable =
      k.value >= 0 && (k.rangeNotAvailable || PAINTER_valueNotAvailable(mp.repaints[k.value].value));
  const bool analog = k.instrument;
  if (analog) {
    // Whole turns change no picture: angles are kept within one, so that no sum overflows.
    k.start = (k.start % 360 + 360) % 360;
    // The remainder of a negative angle is negative in C++, so 360 is added before the second one:
    // -45 becomes 315.
    k.end = (k.end % 360 + 360) % 360;
  }
  GaugeDial d{x, y, w, hh, k.start, k.end, k.reversed, k.minimum, k.maximum, k.step, k.fillOn, k.outlineOn,
              k.bar, k.line, h.lineColor, k.barAlpha, k.lineAlpha, k.width};
  const char* synoptic = synopticName(mp, k.value);

  // A static object never counts as changed, so its picture is painted only by a full draw.
  const bool changed = !isStatic && o->text != nullptr && std::strcmp(k.signature, o->text) != 0;
  if (!isStatic && o->text != nullptr && (force || changed)) std::memcpy(o->text, k.signature, kSignatureSize);
  if (!force && changed && (notAvailable || o->notAvailable)) {
    // The value went or came back: the whole picture changes, and a page
    // redraw takes away what the other look left.
    requestPageRedraw();
    drawProcedures(o);
    return;
  }
  // Set by full draws only, so it tells which of the two looks the last full picture had.
  if (force) o->notAvailable = notAvailable;
  if (!force) {
    // An update draws only what the value changes: the bar and its marks, or
    // the dial and the shape, which have no part that stays as it was.
    if (changed) {
      if (synoptic != nullptr) {
        SYN_draw(&h, &mp, &o->synoptic, synoptic, o->text, k.reversed);
      } else if (analog) {
        if (k.value >= 0) GAUGE_drawValue(d, valueText);
        if (k.scale) GAUGE_drawArcTicks(d);
      } else {
        // Painting the fill first wipes the old bar. Without it a longer bar can go over the old
        // one, but a shorter one needs a page redraw.
        const bool area = k.barColour >= 0 && k.fillOn;
        if (area) DRAW_fillRoundRectAlpha(x, y, w, hh, corner, k.fill, k.fillAlpha);
        const double before = o->lastValue;
        if (k.value >= 0 && b.maximum != b.minimum) o->lastValue = GAUGE_drawBar(b, value, k.bar, k.barAlpha);
        if (!area && shrank(b, before, o->lastValue)) requestPageRedraw();
        limitMarks(b, k);
        if (k.outlineOn) GAUGE_drawFrame(b, k.width, k.style);
      }
    }
    drawProcedures(o);
    return;
  }

  if (synoptic != nullptr) {
    SYN_draw(&h, &mp, &o->synoptic, synoptic, notAvailable ? nullptr : o->text, k.reversed);
    return;
  }
  if (!analog) {
    if (notAvailable) {
      // The bar area, as the bar would fill it, hatched.
      const Area r = barArea(b);
      PAINTER_drawNotAvailable(r.x + b.border, r.y + b.border, r.w - 2 * b.border, r.h - 2 * b.border);
    } else if (k.value >= 0) {
      if (k.barColour >= 0 && k.fillOn) {
        int32_t ax = x, ay = y, aw = w, ah = hh;
        // Without property 89 the fill covers the scale area too. With it, an upright 60 pixel box
        // with border 2 and scaleSize 8 is filled over 56 - 9 = 47.
        if (k.inset89) {
          ax += b.border, ay += b.border, aw -= 2 * b.border, ah -= 2 * b.border;
          const int32_t more = b.scaleSize + 1;
          if (k.horizontal) {
            if (k.scaleAtStart) ay += more;
            ah -= more;
          } else {
            if (k.scaleAtStart) ax += more;
            aw -= more;
          }
        }
        DRAW_fillRoundRectAlpha(ax, ay, aw, ah, corner, k.fill, k.fillAlpha);
      }
      if (b.maximum != b.minimum) o->lastValue = GAUGE_drawBar(b, value, k.bar, k.barAlpha);
    }
    if (b.scaleSize > 0) {
      GAUGE_drawBarTicks(b);
      if (b.labels > 0) {
        selectFont(k.font);
        GAUGE_drawLabels(b);
        selectFont(h.font);
      }
    }
    limitMarks(b, k);
    if (k.sunken) {
      const Area r = barArea(b);
      DRAW_3dSunkenFrame(r.x, r.y, r.w, r.h, 255);
    }
    if (k.outlineOn) GAUGE_drawFrame(b, k.width, k.style);
  } else {
    if (notAvailable) {
      PAINTER_drawNotAvailableDial(x, y, w, hh);
      // The rim is drawn here because GAUGE_drawValue, which otherwise draws it, is skipped.
      if (k.outlineOn) DRAW_ellipseFrame(x, y, w, hh, h.lineColor);
    } else if (k.value >= 0) {
      GAUGE_drawValue(d, valueText);
    }
    if (k.scale) GAUGE_drawArcTicks(d);
  }
  drawProcedures(o);
}

int16_t IBarGraphP_notify(int16_t id, int16_t event, int32_t argument, void* pointer) {
  BarGraphObject* o = objectOf(id);
  if (o == nullptr) return -1;
  TeqObject& h = o->header;
  MPainter& mp = o->mpainter;
  (void)argument;
  switch (event) {
    case NE_PAINT:
      // The repaint actions run before the draw, so that it evaluates the records after them.
      if ((h.state & PAINTER_STATE_DRAW_PROCEDURE) == 0)
        PAINTER_runTrigger(&h, &mp, PAINTER_STATE_REPAINT_ACTIONS, TRIG_REPAINT);
      IBarGraphP_draw(id, 1);
      return id;
    case NE_REPAINT_CHANGED: IBarGraphP_draw(id, 0); return id;
    case NE_WINDOW_GAIN_FOCUS:
      PAINTER_runTrigger(&h, &mp, PAINTER_STATE_GAINED_FOCUS_ACTIONS, TRIG_GAINED_FOCUS);
      return id;
    case NE_WINDOW_LOST_FOCUS:
      PAINTER_runTrigger(&h, &mp, PAINTER_STATE_LOST_FOCUS_ACTIONS, TRIG_LOST_FOCUS);
      return id;
    case NE_RESERVED201:
    case NE_FOCUS_GAINED: return id;
    case NE_CLASS: return BAR_CLASS;
    case NE_RESCALED: PAINTER_copyBox(&mp, &h); return id;
    default: return OB_defaultNotify(id, event, pointer);
  }
}

int IBarGraphP_load(TeqSource& s, TeqAttrs* attrs, int) {
  auto* o = PAINTER_openObject<BarGraphObject>(s, attrs, true);
  if (o == nullptr) return 0;
  o->lastValue = 0;
  o->header.notify = IBarGraphP_notify;
  o->synoptic = nullptr;
  o->borderWidth = 0;
  o->notAvailable = false;
  int isStatic = 0;
  // Supplies the buffer for the signature and tells whether the texts are static; the flag set
  // from it switches signing off.
  o->text = MP_staticText(&isStatic, &o->mpainter);
  if (isStatic)
    o->header.flags |= BAR_FLAG_STATIC_TEXT;
  else
    o->header.flags &= static_cast<uint8_t>(~BAR_FLAG_STATIC_TEXT);
  return 0;
}

void IBARGRAPH_register() { TEQ_setPainterLoader(PL_IBarGraphP, IBarGraphP_load); }
