// The paint commands that set drawing state and draw shapes, texts and buttons.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "codesys/cds3_paint_internal.h"
#include "core/heap.h"
#include "core/log.h"
#include "draw/draw_ellipse.h"
#include "draw/draw_prim.h"
#include "draw/draw_shapes.h"
#include "draw/draw_text.h"
#include "draw/gfx_font_cache.h"
#include "widgets/ellipse.h"

namespace {

// Value of lineStyle that outlineDrawn refuses. It is separate from DRAW_LINE_NONE, which the
// drawing helpers test for themselves.
constexpr int32_t kLineNoOutline = 5;
// Multiplying an atan result by this turns radians into degrees: 1.0 gives about 57.3.
constexpr double kDegreesPerTurn = 360.0 / 6.2831853;
// Eleven steps of 100 thousandths run from t = 0 to t = 1000, so each segment yields both its end
// points.
constexpr int32_t kBezierSteps = 11;

Cds3DrawState& state() { return *CDS3_drawing().currentState; }

// The kind arrives from the controller unchecked, so it can also be a value that is neither
// GRADIENT_NONE nor a known kind. Such a value counts as no gradient here.
bool hasGradient(const Cds3DrawState& s) { return s.gradient.kind <= GRADIENT_AXIAL; }

// A disabled fill reads as alpha 0, which the callers take as "draw no fill", so they need no
// separate test of fillEnabled.
uint8_t fillAlphaOf(const Cds3DrawState& s) { return s.fillEnabled ? s.fillAlpha : 0; }

// The gradient's two colours as one: the per-channel midpoint.
ColorRef gradientMidpoint(const GradientSpec& g, uint8_t* alpha) {
  // Each channel is averaged by itself so that no carry runs into its neighbour. The division
  // rounds down: 255 and 0 give 127.
  ColorRef out = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const uint32_t a = (g.startColour >> shift) & 0xFF, b = (g.endColour >> shift) & 0xFF;
    out |= ((a + b) / 2) << shift;
  }
  *alpha = static_cast<uint8_t>((g.startAlpha + g.endAlpha) / 2);
  return out;
}

// DRAW_LINE_NONE is not covered here, so a caller for which that style matters has to test it as
// well.
bool outlineDrawn(const Cds3DrawState& s) {
  return s.lineStyle != kLineNoOutline && s.lineWidth != 0 && s.lineAlpha != 0;
}

// The axis-parallel fill of the box.
void fillBox(const Cds3DrawState& s, int32_t x, int32_t y, int32_t w, int32_t h) {
  // The gradient is asked for first and replaces the plain fill entirely, so it paints even while
  // fillEnabled is 0.
  if (hasGradient(s)) {
    DRAW_gradientRect(x, y, w, h, &s.gradient);
    return;
  }
  const uint8_t alpha = fillAlphaOf(s);
  if (alpha == 255)
    GW_FillRect(x, y, w, h, s.fillColor);
  else if (alpha > 0)
    DRAW_fillRectAlpha(x, y, w, h, s.fillColor, alpha);
}

void frameBox(const Cds3DrawState& s, int32_t x, int32_t y, int32_t w, int32_t h) {
  if (!outlineDrawn(s)) return;
  // Full alpha takes the plain frame call. Below that, only the solid style has a blending call
  // here; the other styles go to the call that takes no alpha.
  if (s.lineAlpha == 255) {
    if (s.lineStyle != DRAW_LINE_NONE) DRAW_rectFrame(x, y, w, h, s.lineColor, s.lineStyle, s.lineWidth);
  } else if (s.lineStyle == DRAW_LINE_SOLID) {
    DRAW_rectFrameAlpha(x, y, w, h, s.lineColor, s.lineAlpha, s.lineWidth);
  } else {
    DRAW_rectFrame(x, y, w, h, s.lineColor, s.lineStyle, s.lineWidth);
  }
}

void fillPolygon(const Cds3DrawState& s, const int16_t* xs, const int16_t* ys, int32_t n) {
  uint8_t alpha = fillAlphaOf(s);
  ColorRef colour = s.fillColor;
  // Polygons get no real gradient, only one flat colour halfway between its ends. The midpoint's
  // alpha also replaces the fill's, so a disabled fill does not suppress it.
  if (hasGradient(s)) colour = gradientMidpoint(s.gradient, &alpha);
  if (alpha == 255)
    GW_FillPolygon(xs, ys, n, 0, 0, colour);
  else if (alpha > 0)
    DRAW_fillPolygonBlended(xs, ys, n, 0, 0, colour, alpha);
}

void framePolygon(const Cds3DrawState& s, const int16_t* xs, const int16_t* ys, int32_t n) {
  if (!outlineDrawn(s)) return;
  if (s.lineAlpha == 255) {
    if (s.lineStyle != DRAW_LINE_NONE) GW_DrawPolygonFrame(xs, ys, n, 0, 0, s.lineColor, s.lineStyle, s.lineWidth);
  } else {
    // Apart from the 0x80 added to the style, these are the arguments drawPolyline passes for an
    // open line.
    DRAW_polygonFrame(xs, ys, n, 0, 0, s.lineColor, s.lineAlpha, s.lineWidth, s.lineStyle | 0x80);
  }
}

void drawPolyline(const Cds3DrawState& s, const int16_t* xs, const int16_t* ys, int32_t n) {
  // At least two points are needed for a line. DRAW_LINE_NONE is refused here for both branches
  // below, as outlineDrawn lets it through.
  if (!outlineDrawn(s) || s.lineStyle == DRAW_LINE_NONE || n < 2) return;
  if (s.lineAlpha == 255)
    GW_DrawPolylineStyled(xs, ys, n, 0, 0, s.lineColor, s.lineStyle, s.lineWidth, 0);
  else
    DRAW_polygonFrame(xs, ys, n, 0, 0, s.lineColor, s.lineAlpha, s.lineWidth, s.lineStyle);
}

void drawLine(const Cds3DrawState& s, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  if (s.lineAlpha == 255) {
    if (s.lineStyle != DRAW_LINE_NONE) DRAW_lineStyled(x1, y1, x2, y2, s.lineColor, s.lineStyle, s.lineWidth, 0);
  } else if (s.lineAlpha > 0) {
    DRAW_lineAlpha(x1, y1, x2, y2, s.lineColor, s.lineAlpha, s.lineWidth);
  }
}

void drawEllipse(const Cds3DrawState& s, int32_t x, int32_t y, int32_t w, int32_t h) {
  // The frame's box is moved out by half the line width on each side. With x = 10, w = 20 and a
  // width of 4, the frame gets x = 8 and w = 24.
  const int32_t half = s.lineWidth / 2;
  const bool outline = outlineDrawn(s) && s.lineStyle != DRAW_LINE_NONE;
  // Without an outline the line alpha is 0 whatever the state says, so the branches below can
  // decide on lineAlpha and outline alone.
  const uint8_t lineAlpha = outline ? s.lineAlpha : 0;
  auto frame = [&] {
    if (outline) DRAW_ellipseFrameStyled(x - half, y - half, w + 2 * half, h + 2 * half, s.lineColor, s.lineStyle, s.lineWidth);
  };
  if (s.gradient.kind == GRADIENT_NONE) {
    const uint8_t fillAlpha = fillAlphaOf(s);
    // Fill and line are separate calls as long as the line is opaque or absent. A translucent line
    // needs the combined call in the last branch, which takes both alphas at once.
    if (fillAlpha == 255 && (lineAlpha == 255 || !outline)) {
      DRAW_fillEllipse(x, y, w, h, s.fillColor);
      frame();
    } else if (lineAlpha == 255 || !outline) {
      if (fillAlpha > 0) DRAW_fillEllipseAlpha(x, y, w, h, s.fillColor, fillAlpha);
      frame();
    } else {
      DRAW_ellipseFillFrameAlpha(x, y, w, h, s.fillColor, fillAlpha, s.lineColor, lineAlpha, s.lineWidth);
    }
  } else if (hasGradient(s)) {
    DRAW_gradientEllipse(x, y, w, h, &s.gradient);
    if (lineAlpha == 255)
      frame();
    else if (outline)
      DRAW_ellipseFillFrameAlpha(x, y, w, h, s.fillColor, 0, s.lineColor, lineAlpha, s.lineWidth);
  } else {
    // Reached by a gradient kind that is neither GRADIENT_NONE nor known to hasGradient: the
    // ellipse gets its outline and no fill.
    frame();
  }
}

int32_t clampTo(int32_t value, int32_t low, int32_t high) { return value < low ? low : (value > high ? high : value); }

// The points of a record: u16 pairs, or floats truncated.
void readPoints(ByteBuffer* r, uint32_t* consumed, bool floats, int16_t* xs, int16_t* ys, int32_t n) {
  // The x of a point is read before its y, and both reads move the reader and the consumed count.
  // The arrays must have room for n values.
  for (int32_t i = 0; i < n; ++i) {
    if (floats) {
      // The limits are applied while the value is still a float, because converting a float
      // outside the integer's range is undefined. 70000.0 becomes 32767 and 12.9 becomes 12. A NaN
      // also ends as 32767, since fmin returns its other argument.
      xs[i] = static_cast<int16_t>(clampTo(static_cast<int32_t>(std::fmax(-32768.0f, std::fmin(32767.0f, CDS3_readFloat(r, consumed)))), -32768, 32767));
      ys[i] = static_cast<int16_t>(clampTo(static_cast<int32_t>(std::fmax(-32768.0f, std::fmin(32767.0f, CDS3_readFloat(r, consumed)))), -32768, 32767));
    } else {
      // The sixteen bits are taken as signed, so 65535 means -1 and points left of or above the
      // origin are possible.
      xs[i] = static_cast<int16_t>(CDS3_readU16(r, consumed));
      ys[i] = static_cast<int16_t>(CDS3_readU16(r, consumed));
    }
  }
}

// Points a record can still hold from the reader's place.
int32_t pointsLeft(ByteBuffer* r, uint32_t size, uint32_t consumed, int32_t pointSize) {
  // Two bounds apply, the record's declared size and what the buffer still holds, and the smaller
  // one counts. The 64-bit subtraction goes negative when more was consumed than declared, instead
  // of wrapping to a huge count.
  const int64_t left = static_cast<int64_t>(size) - consumed;
  const int64_t inBuffer = r->capacity - r->length;
  const int64_t bytes = left < inBuffer ? left : inBuffer;
  // Only whole points count: 20 bytes left at 8 bytes a point give 2. A negative rest gives 0.
  return bytes > 0 ? static_cast<int32_t>(bytes / pointSize) : 0;
}

// The coordinates come from 16-bit values, so the product is at most 65535 * 1000 and fits 32
// bits. The division truncates: a = 10, b = 15, t = 300 gives 11.
int32_t bezierStep(int32_t a, int32_t b, int32_t t) { return a + (b - a) * t / 1000; }

// De Casteljau's construction in integers at t thousandths.
void bezierPoint(const int16_t* xs, const int16_t* ys, int32_t t, int16_t* x, int16_t* y) {
  int32_t px[4] = {xs[0], xs[1], xs[2], xs[3]}, py[4] = {ys[0], ys[1], ys[2], ys[3]};
  // Each level replaces neighbouring points by points between them, leaving one fewer, until slot
  // 0 holds the result. Working in place is possible because slot i + 1 is read before it is
  // overwritten. With x values 0, 100, 200, 300 and t = 500 the levels are 50, 150, 250, then 100,
  // 200, then 150.
  for (int32_t level = 3; level > 0; --level) {
    for (int32_t i = 0; i < level; ++i) {
      px[i] = bezierStep(px[i], px[i + 1], t);
      py[i] = bezierStep(py[i], py[i + 1], t);
    }
  }
  *x = static_cast<int16_t>(px[0]);
  *y = static_cast<int16_t>(py[0]);
}

// A gradient lasts for one shape. DrawRect, DrawPolygon, DrawRectRelative and DrawButton all end
// with this call, so the next shape falls back to the plain fill unless a new gradient is set.
void gradientDone() { CDS3_drawing().currentState->gradient.kind = GRADIENT_NONE; }

// The text box of a command's four points; false for the rotated form.
struct TextBox {
  // The corner and size describe the box before it is turned; a rotated box keeps its centre.
  int32_t x, y, w, h;
  // In degrees, and 0 for the axis-parallel form.
  double angle;
  bool rotated;
};

TextBox textBox(const int16_t* xs, const int16_t* ys, bool inclusive) {
  TextBox b{};
  // The edge from point 0 to point 1 gives the text's direction. Only when it runs level from left
  // to right can the box be taken straight from the opposite corners 0 and 2.
  if (ys[1] == ys[0] && xs[0] < xs[1]) {
    b.x = xs[0] < xs[2] ? xs[0] : xs[2];
    b.y = ys[0] < ys[2] ? ys[0] : ys[2];
    // With inclusive set, the far pixel belongs to the box: corners 10 and 109 give 100, otherwise
    // 99.
    b.w = std::abs(xs[2] - xs[0]) + (inclusive ? 1 : 0);
    b.h = std::abs(ys[2] - ys[0]) + (inclusive ? 1 : 0);
    return b;
  }
  // A vertical first edge takes this path too: its angle comes from atan2.
  b.rotated = true;
  const int32_t cx = (xs[0] + xs[1] + xs[2] + xs[3]) / 4, cy = (ys[0] + ys[1] + ys[2] + ys[3]) / 4;
  // The lengths of the first two edges are the sides of the unturned box. An edge from (0,0) to
  // (30,40) gives a width of 50.
  b.w = static_cast<int32_t>(std::lround(std::hypot(xs[1] - xs[0], ys[1] - ys[0])));
  b.h = static_cast<int32_t>(std::lround(std::hypot(xs[2] - xs[1], ys[2] - ys[1])));
  b.x = cx - b.w / 2;
  b.y = cy - b.h / 2;
  const int32_t dx = xs[1] - xs[0], dy = ys[1] - ys[0];
  // A vertical edge would divide by zero, so it gets 90 or -90 from the sign of dy. The other
  // edges give an angle between -90 and 90.
  double slopeAngle = dx == 0 ? (dy >= 0 ? 90.0 : -90.0) : std::atan(static_cast<double>(dy) / dx) * kDegreesPerTurn;
  b.angle = slopeAngle;
  // The slope is the same for an edge and its reverse, so the half turn has to come from
  // elsewhere: a first edge below the centre means the text is upside down. Points (100,50),
  // (0,50), (0,0), (100,0) have slope 0 and centre height 25, which makes 180 degrees.
  const bool below = (ys[0] + ys[1]) / 2 > cy;
  if (below) b.angle += 180.0;
  return b;
}

// Holds the text as it was read; wrapBuffer holds its wrapped form. Both are shared by all text
// commands, so their content lasts only until the next one.
char lineBuffer[8192];
char wrapBuffer[8192];

}  // namespace

// Breaks each line of the text greedily into pieces narrower than width pixels, keeping the line
// ends it already has. Widths are measured with the selected font, so the font must be chosen
// before the call. outSize must be at least 1 for the closing zero.
void CDS3_wrapText(const char* text, int32_t width, char* out, size_t outSize) {
  size_t o = 0;
  const char* p = text;
  auto put = [&](char ch) {
    // Characters past the end are dropped, and one place stays free for the closing zero.
    if (o + 1 < outSize) out[o++] = ch;
  };
  while (*p != '\0') {
    const char* end = std::strchr(p, '\n');
    const size_t length = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
    size_t lineLength = length;
    // A carriage return before the line end is left out, so both kinds of line end come out as a
    // single newline.
    if (lineLength > 0 && p[lineLength - 1] == '\r') --lineLength;
    static char line[8192];
    size_t start = 0;
    while (start < lineLength) {
      // The longest run from start whose pieces fit.
      size_t lastBreak = 0;  // characters of the fitting part, 0 none
      bool breakIsSpace = false;
      size_t i = start;
      for (; i < lineLength; ++i) {
        const char ch = p[i];
        const bool space = ch == ' ';
        const bool after = ch == '-' || ch == '/' || ch == '+';
        // A line may break at a space, after '-', '/' or '+', and at its end.
        if (space || after || i + 1 == lineLength) {
          // A space stays outside the piece it ends, while '-', '/' and '+' still belong to theirs
          // and must fit with it.
          const size_t pieceEnd = space ? i : i + 1;
          const size_t n = pieceEnd - start < sizeof line - 1 ? pieceEnd - start : sizeof line - 1;
          std::memcpy(line, p + start, n);
          line[n] = '\0';
          // With a width of 100, a piece of 98 pixels fits and one of 99 does not. If an earlier
          // break fitted, the line ends there and this piece moves to the next one.
          if (GW_TextWidth(line, 1 << 30, nullptr) >= width - 1 && lastBreak > 0) break;
          lastBreak = pieceEnd - start;
          breakIsSpace = space;
          if (GW_TextWidth(line, 1 << 30, nullptr) >= width - 1) break;  // a first piece that is too wide stays whole
        }
      }
      // Zero is left when the measured piece was empty, for example when the rest is a single
      // space. The whole rest is then taken.
      if (lastBreak == 0) lastBreak = lineLength - start;
      for (size_t k = 0; k < lastBreak; ++k) put(p[start + k]);
      start += lastBreak;
      // The space at the break is swallowed and the newline takes its place. A newline is put only
      // if text remains, so "ab " becomes "ab" without an empty line after it.
      if (breakIsSpace && start < lineLength) ++start;
      if (start < lineLength) put('\n');
    }
    if (end == nullptr) break;
    put('\n');
    p = end + 1;
  }
  out[o] = '\0';
}

FontEntry* CDS3_selectCurrentFont() {
  FontEntry* font = state().font != nullptr ? state().font : GFX_defaultFont();
  // GW_SelectFont takes no argument and works from the context, so the font has to be stored there
  // first.
  DRAW_ctx().font = font;
  GW_SelectFont();
  return font;
}

// ---------------------------------------------------------------- state commands

void CDS3_cmdSetFill(ByteBuffer* r, uint32_t, uint32_t, uint32_t* consumed) {
  Cds3DrawState& s = state();
  const uint32_t flags = CDS3_readU32(r, consumed);
  // The flag is inverted: 0 switches the fill on, any other value off.
  s.fillEnabled = flags == 0 ? 1 : 0;
  s.fillColor = CDS3_readColor(r, consumed, &s.fillAlpha);
  // A plain fill cancels a gradient set earlier but not yet used.
  s.gradient.kind = GRADIENT_NONE;
  if (CDS3_tracing()) LOG_print(0, "  0x04: SetFill %u %06x %d\n", flags, s.fillColor, s.fillAlpha);
}

void CDS3_cmdSetLine(ByteBuffer* r, uint32_t, uint32_t size, uint32_t* consumed) {
  Cds3DrawState& s = state();
  uint32_t style = CDS3_readU32(r, consumed);
  // Styles 3 and 4 are drawn as style 1.
  if (style == 3 || style == 4) style = 1;
  s.lineStyle = static_cast<uint8_t>(style);
  s.lineColor = CDS3_readColor(r, consumed, &s.lineAlpha);
  s.lineWidth = static_cast<uint8_t>(CDS3_readU16(r, consumed));
  // The longer form of the record carries two more values. They are not used, but must be read to
  // keep the consumed count in step.
  if (size > 21) {
    CDS3_readU16(r, consumed);
    CDS3_readU16(r, consumed);
  }
  if (s.lineWidth == 0 && style != 0) s.lineColor = 0;
  if (CDS3_tracing()) LOG_print(0, "  0x05: SetLine %u %06x %d\n", style, s.lineColor, s.lineWidth);
}

void CDS3_cmdSetFont(ByteBuffer* r, uint32_t id, uint32_t, uint32_t* consumed) {
  Cds3DrawState& s = state();
  s.textColor = CDS3_readColor(r, consumed, &s.textAlpha);
  int32_t style = static_cast<int32_t>(CDS3_readU32(r, consumed));
  // The controller's styles 1 and 2 are the other way round in the font cache. The else keeps a
  // swapped value from being swapped back.
  if (style == 1)
    style = 2;
  else if (style == 2)
    style = 1;
  const uint16_t sent = CDS3_readU16(r, consumed);
  if (id == 117) CDS3_readU16(r, consumed);  // the count; the further names are passed over
  char name[256];
  CDS3_readText(r, consumed, false, name, sizeof name);
  name[GFX_FONT_NAME_SIZE - 1] = '\0';
  // No text line is taller than the visualization: a larger font shows nothing
  // more, and each of its glyphs would cost time and memory.
  const DrawContext& c = DRAW_ctx();
  // Before a page height is known, the screen height is the limit. A requested size of 65535 on a
  // page 480 high becomes 480.
  const int32_t tallest = c.pageHeight > 0 ? c.pageHeight.load() : c.screenHeight.load();
  const int32_t fontSize = std::min<int32_t>(sent, tallest);
  s.font = GFX_getFont(name, style, fontSize);
  if (CDS3_tracing()) LOG_print(0, "  %#.2x: SetFont %s %d %d\n", id, name, style, fontSize);
}

void CDS3_cmdSetGradient(ByteBuffer* r, uint32_t, uint32_t, uint32_t* consumed) {
  Cds3DrawState& s = state();
  GradientSpec& g = s.gradient;
  // All fields are read even if the gradient is switched off, as the record has the same layout
  // either way.
  const uint32_t disable = CDS3_readU32(r, consumed);
  g.startColour = CDS3_readColor(r, consumed, &g.startAlpha);
  uint8_t endAlpha = 255;
  const ColorRef end = CDS3_readColor(r, consumed, &endAlpha);
  g.angle = static_cast<int16_t>(CDS3_readU32(r, consumed));
  g.centreX = static_cast<uint8_t>(CDS3_readU32(r, consumed));
  g.centreY = static_cast<uint8_t>(CDS3_readU32(r, consumed));
  g.kind = static_cast<uint8_t>(CDS3_readU32(r, consumed));
  const uint32_t useThird = CDS3_readU32(r, consumed);
  uint8_t thirdAlpha = 255;
  const ColorRef third = CDS3_readColor(r, consumed, &thirdAlpha);
  // The third colour, when marked as used, takes the place of the second as the gradient's end,
  // together with its alpha.
  g.endColour = useThird != 0 ? third : end;
  g.endAlpha = useThird != 0 ? thirdAlpha : endAlpha;
  // Switching the gradient off also switches the plain fill off, so shapes stay unfilled until a
  // later SetFill or gradient.
  if (disable != 0) {
    g.kind = GRADIENT_NONE;
    s.fillEnabled = 0;
  }
  if (CDS3_tracing()) LOG_print(0, "  0x1e: SetGradientFill kind %d\n", g.kind);
}

// ---------------------------------------------------------------- shapes

void CDS3_cmdDrawRect(ByteBuffer* r, uint32_t id, uint32_t, uint32_t* consumed) {
  const Cds3DrawState& s = state();
  const uint16_t shape = CDS3_readU16(r, consumed);
  int16_t xs[4], ys[4];
  // Command 60 sends its corners as floats, the other ids as 16-bit integers.
  readPoints(r, consumed, id == 60, xs, ys, 4);
  const DrawContext& c = DRAW_ctx();
  int32_t x = xs[0] < xs[2] ? xs[0] : xs[2], y = ys[0] < ys[2] ? ys[0] : ys[2];
  // Both corner pixels belong to the box: corners 10 and 19 give a width of 10.
  int32_t w = std::abs(xs[2] - xs[0]) + 1, h = std::abs(ys[2] - ys[0]) + 1;
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  if (w > c.pageWidth) w = c.pageWidth;
  if (h > c.pageHeight) h = c.pageHeight;
  if (CDS3_tracing()) LOG_print(0, "  %#.2x: DrawRect shape %d %d %d %d %d\n", id, shape, x, y, w, h);
  switch (shape) {
    case 0:
      // A level first edge means an axis-parallel box. Anything else is drawn as a polygon through
      // the four points as sent, not through the adjusted x, y, w and h.
      if (xs[1] != xs[0] && ys[1] == ys[0]) {
        fillBox(s, x, y, w, h);
        frameBox(s, x, y, w, h);
      } else {
        fillPolygon(s, xs, ys, 4);
        framePolygon(s, xs, ys, 4);
      }
      break;
    case 1: {
      // The radius is a quarter of the shorter side: a box of 100 by 40 gets 10.
      const int32_t corner = (w < h ? w : h) / 4;
      if (hasGradient(s)) {
        DRAW_gradientRoundRect(x, y, w - 1, h - 1, corner, &s.gradient);
      } else {
        const uint8_t alpha = fillAlphaOf(s);
        if (alpha == 255)
          DRAW_fillRoundRectOpaque(x, y, w, h, corner, s.fillColor);
        else if (alpha > 0)
          DRAW_fillRoundRectAlpha(x, y, w, h, corner, s.fillColor, alpha);
      }
      if (outlineDrawn(s)) {
        if (s.lineAlpha == 255) {
          if (s.lineStyle != DRAW_LINE_NONE) DRAW_roundRectFrameOpaque(x, y, w, h, corner, s.lineColor, s.lineWidth);
        } else {
          DRAW_roundRectFrameAlpha(x, y, w, h, corner, s.lineColor, s.lineAlpha, s.lineWidth);
        }
      }
      break;
    }
    case 2:
      drawEllipse(s, x, y, w, h);
      break;
    case 3:
      // The rising diagonal, from bottom left to top right. As w and h count both end pixels, the
      // last pixel lies at w - 1 and h - 1.
      drawLine(s, x, y + h - 1, x + w - 1, y);
      break;
    case 4:
      drawLine(s, x, y, x + w - 1, y + h - 1);
      break;
    // An unknown shape draws nothing but still uses up the gradient below.
    default:
      break;
  }
  gradientDone();
}

void CDS3_cmdDrawPolygon(ByteBuffer* r, uint32_t id, uint32_t size, uint32_t* consumed) {
  const Cds3DrawState& s = state();
  // Kind 0 is a closed polygon, 1 an open line and 2 a chain of cubic Bezier curves.
  const uint16_t kind = CDS3_readU16(r, consumed);
  int32_t n = CDS3_readU16(r, consumed);
  const bool floats = id == 59;
  // Only the points the record holds are read.
  const int32_t room = pointsLeft(r, size, *consumed, floats ? 8 : 4);
  if (n > room) n = room;
  if (CDS3_tracing()) LOG_print(0, "  %#.2x: DrawPolygon kind %d, %d points\n", id, kind, n);
  // The extra element keeps the request above zero bytes when there are no points.
  auto* xs = static_cast<int16_t*>(MU_allocHeap3(sizeof(int16_t) * (n + 1)));
  auto* ys = static_cast<int16_t*>(MU_allocHeap3(sizeof(int16_t) * (n + 1)));
  if (xs == nullptr || ys == nullptr) {
    gradientDone();
    return;
  }
  readPoints(r, consumed, floats, xs, ys, n);
  if (kind == 0) {
    if (n >= 2) {
      fillPolygon(s, xs, ys, n);
      framePolygon(s, xs, ys, n);
    }
  } else if (kind == 1) {
    drawPolyline(s, xs, ys, n);
  } else if (kind == 2) {
    if (n >= 4) {
      // Neighbouring segments share an end point, so after the first point each segment takes
      // three more. Nine points make 2 segments with 2 points over, and 2 * 11 + 2 = 24 points to
      // draw.
      const int32_t segments = (n - 1) / 3, extra = (n - 1) % 3;
      const int32_t total = kBezierSteps * segments + extra;
      auto* bx = static_cast<int16_t*>(MU_allocHeap3(sizeof(int16_t) * total));
      auto* by = static_cast<int16_t*>(MU_allocHeap3(sizeof(int16_t) * total));
      if (bx != nullptr && by != nullptr) {
        int32_t k = 0;
        // Segment seg starts at point 3 * seg, the end of the one before. The shared point is
        // therefore stored twice, which adds only a line of no length.
        for (int32_t seg = 0; seg < segments; ++seg)
          for (int32_t step = 0; step < kBezierSteps; ++step)
            bezierPoint(xs + 3 * seg, ys + 3 * seg, step * 100, &bx[k], &by[k]), ++k;
        // Points that do not fill a segment are joined on with straight lines. With nine points
        // these are numbers 7 and 8.
        for (int32_t e = 0; e < extra; ++e, ++k) {
          bx[k] = xs[3 * segments + 1 + e];
          by[k] = ys[3 * segments + 1 + e];
        }
        drawPolyline(s, bx, by, total);
      }
    } else {
      drawPolyline(s, xs, ys, n);  // fewer than two points draw nothing
    }
  }
  gradientDone();
}

void CDS3_cmdDrawText(ByteBuffer* r, uint32_t id, uint32_t, uint32_t* consumed) {
  Cds3Drawing& d = CDS3_drawing();
  const Cds3DrawState& s = state();
  int16_t xs[4], ys[4];
  readPoints(r, consumed, false, xs, ys, 4);
  const uint32_t flags = CDS3_readU32(r, consumed);
  CDS3_readText(r, consumed, id == 11, lineBuffer, sizeof lineBuffer);
  // Without 0x40 the text starts a new run, so the running offset goes back to zero.
  if ((flags & 0x40) == 0) d.textOffset = 0;
  TextBox b = textBox(xs, ys, false);
  if (!b.rotated && (flags & 0x40) != 0) {
    // A continued text starts where the run ended, or with 0x800 where the latest counted text
    // began. After a first text 30 pixels wide, the next is shifted by 30, or by 0 with 0x800. The
    // box shrinks by the shift so that its right edge stays.
    const int32_t shift = (flags & 0x800) != 0 ? d.previousTextOffset : d.textOffset;
    b.x += shift;
    b.w = b.w > shift ? b.w - shift : 0;
  }
  FontEntry* font = CDS3_selectCurrentFont();
  if (d.autoFontScaling && b.w > 0) {
    const int32_t limit = b.w * 9 / 10;
    int32_t width = GW_TextWidth(lineBuffer, 1 << 30, nullptr);
    FontEntry* scaled = font;
    // The size is cut in proportion until the text takes at most nine tenths of the box. In a box
    // 200 wide the limit is 180, so a text of 360 at size 20 is tried at size 10. Glyph widths
    // need not follow the size exactly, hence the new measurement each round, ten rounds at most.
    for (int32_t i = 0; i < 10 && width > limit && width > 0; ++i) {
      const int32_t newSize = scaled->size * limit / width;
      if (newSize < 1 || newSize == scaled->size) break;
      scaled = GFX_getFont(font->name, font->style, newSize);
      DRAW_ctx().font = scaled;
      GW_SelectFont();
      width = GW_TextWidth(lineBuffer, 1 << 30, nullptr);
    }
  }
  const char* text = lineBuffer;
  if ((flags & 0x100) != 0) {
    // Wrapping comes after scaling because it measures with the font that is now selected.
    CDS3_wrapText(lineBuffer, b.w, wrapBuffer, sizeof wrapBuffer);
    text = wrapBuffer;
  }
  if (CDS3_tracing()) LOG_print(0, "  %#.2x: DrawText %d %d %d %d %#x \"%s\"\n", id, b.x, b.y, b.w, b.h, flags, LOG_excerpt(text).c_str());
  // Only the low five bits of the flags go on to the draw call; 0x40, 0x100 and 0x800 are dealt
  // with in this method.
  DRAW_textAngle(text, b.x, b.y, b.w, b.h, (flags & 0x1F) | DRAW_TEXT_LINES, s.textColor, s.textAlpha,
                 static_cast<float>(b.angle));
  if ((flags & 0x800) == 0) {
    // The widest line of a wrapped text is what it adds.
    int32_t width = 0;
    for (const char* p = text; *p != '\0';) {
      const char* end = std::strchr(p, '\n');
      const size_t n = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
      static char line[8192];
      // Both text buffers have the size of this one, closing zero included, so any single line
      // fits.
      std::memcpy(line, p, n);
      line[n] = '\0';
      const int32_t w = GW_TextWidth(line, 1 << 30, nullptr);
      if (w > width) width = w;
      p += n + (end != nullptr ? 1 : 0);
    }
    // The old offset is saved before it grows, since a later text with 0x800 goes back to it. The
    // start and end stored below are what DrawRectRelative places its box by.
    d.previousTextOffset = d.textOffset;
    d.textOffset = static_cast<int16_t>(d.textOffset + width);
    d.textStartX = static_cast<int16_t>(b.x);
    d.textEndX = static_cast<int16_t>(b.x + width);
  }
}

void CDS3_cmdDrawRectRelative(ByteBuffer* r, uint32_t, uint32_t, uint32_t* consumed) {
  const Cds3Drawing& d = CDS3_drawing();
  const Cds3DrawState& s = state();
  // The first value is not used, but has to be read to reach the ones behind it.
  CDS3_readU16(r, consumed);
  int32_t w = static_cast<int16_t>(CDS3_readU16(r, consumed));
  const int32_t h = static_cast<int16_t>(CDS3_readU16(r, consumed));
  const int32_t xOffset = static_cast<int16_t>(CDS3_readU16(r, consumed));
  const int32_t yOffset = static_cast<int16_t>(CDS3_readU16(r, consumed));
  const uint32_t flags = CDS3_readU32(r, consumed);
  const int32_t y = d.clipOriginY + yOffset;
  int32_t x;
  // With flag 4 the box spans the latest counted text, and the sent width and x offset are
  // ignored. For a text from 40 to 100 that is x = 40, w = 60; without the flag and with an offset
  // of 5, the box starts at 105.
  if ((flags & 4) != 0) {
    x = d.textStartX;
    w = d.textEndX - d.textStartX;
  } else {
    x = d.textEndX + xOffset;
  }
  if (CDS3_tracing()) LOG_print(0, "  0x1f: DrawRectRelative %d %d %d %d\n", x, y, w, h);
  fillBox(s, x, y, w, h);
  if (outlineDrawn(s)) {
    if (s.lineAlpha != 255 && s.lineStyle == DRAW_LINE_SOLID)
      DRAW_rectFrameAlpha(x, y, w, h, s.lineColor, s.lineAlpha, s.lineWidth);
    else
      DRAW_rectFrameStyled(x, y, w, h, s.lineColor, s.lineStyle, s.lineWidth);
  }
  gradientDone();
}

void CDS3_cmdDrawPie(ByteBuffer* r, uint32_t, uint32_t, uint32_t* consumed) {
  const Cds3DrawState& s = state();
  uint16_t v[12];
  // The first eight values are the box's four corners, followed by start angle, sweep and the
  // filled mark. The twelfth is read only to consume it.
  for (uint16_t& value : v) value = CDS3_readU16(r, consumed);
  const int32_t x0 = static_cast<int16_t>(v[0]), y0 = static_cast<int16_t>(v[1]);
  const int32_t x1 = static_cast<int16_t>(v[2]), y1 = static_cast<int16_t>(v[3]);
  const int32_t y2 = static_cast<int16_t>(v[5]);
  const int32_t start = v[8], sweep = v[9], filled = v[10];
  if (CDS3_tracing()) LOG_print(0, "  0x24: DrawPie %d %d %d %d %d %d\n", x0, y0, x1, y2, start, sweep);
  if (y1 != y0 && x1 != x0) return;  // rotated pies are not drawn
  // A pie's outline is either opaque or absent; the state's lineAlpha is not consulted.
  const uint8_t lineAlpha = s.lineStyle == kLineNoOutline ? 0 : 255;
  // The angles are handed over counted the other way round: a start of 90 with a sweep of 45
  // becomes 270 and 225.
  DRAW_ellipse(360 - start, 360 - start - sweep, s.fillColor, filled != 0 ? 255 : 0, s.lineColor, lineAlpha, nullptr,
               s.lineWidth, s.lineStyle, filled != 0 ? 4 : 0, x0, y0, x1 - x0, y2 - y1);
}

void CDS3_cmdDrawPoints(ByteBuffer* r, uint32_t, uint32_t size, uint32_t* consumed) {
  const Cds3DrawState& s = state();
  int32_t n = CDS3_readU16(r, consumed);
  const int32_t room = pointsLeft(r, size, *consumed, 4);
  // The sent count is cut to the points the record can hold at four bytes each.
  if (n > room) n = room;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t x = static_cast<int16_t>(CDS3_readU16(r, consumed));
    const int32_t y = static_cast<int16_t>(CDS3_readU16(r, consumed));
    GW_SetPixel(x, y, s.fillColor);
  }
}

// ---------------------------------------------------------------- buttons

void CDS3_drawButtonFrame(int32_t x, int32_t y, int32_t w, int32_t h, uint8_t pressed, int32_t bevel,
                          ColorRef colour, uint8_t alpha) {
  if (alpha == 255)
    GW_FillRect(x, y, w, h, colour);
  else if (alpha > 0)
    DRAW_fillRectAlpha(x, y, w, h, colour, alpha);
  // A pressed button is flat: its frame has the face colour and no bevel follows. Otherwise the
  // frame has colour 0.
  GW_DrawRectFrame(x, y, w, h, pressed ? colour : 0, 1);
  if (pressed) return;
  auto shade = [&](uint32_t from, int32_t i) {
    ColorRef out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
      const int32_t a = static_cast<int32_t>((from >> shift) & 0xFF), b = static_cast<int32_t>((colour >> shift) & 0xFF);
      // Ring i lies i parts of bevel + 1 on the way from black or white to the face colour, so the
      // innermost ring stops just short of it. With bevel 3 and a face channel of 200, the dark
      // rings get 50, 100 and 150.
      out |= static_cast<ColorRef>(a + (b - a) * i / (bevel + 1)) << shift;
    }
    return out;
  };
  for (int32_t i = 1; i <= bevel; ++i) {
    const int32_t left = x + i, top = y + i, right = x + w - 1 - i, bottom = y + h - 1 - i;
    // The sent bevel can be far larger than the button, so the rings stop once they meet. At a
    // width of 4, ring 1 spans pixels 1 to 2 and ring 2 has nothing left.
    if (right < left || bottom < top) break;
    const ColorRef dark = shade(0x000000, i), light = shade(0xFFFFFF, i);
    GW_DrawLine(left, bottom, right, bottom, dark, 1);
    GW_DrawLine(right, top, right, bottom, dark, 1);
    GW_DrawLine(left, top, right, top, light, 1);
    GW_DrawLine(left, top, left, bottom, light, 1);
  }
}

void CDS3_cmdDrawButton(ByteBuffer* r, uint32_t, uint32_t, uint32_t* consumed) {
  const Cds3DrawState& s = state();
  uint16_t v[8];
  for (uint16_t& value : v) value = CDS3_readU16(r, consumed);
  const int32_t x = static_cast<int16_t>(v[0]), y = static_cast<int16_t>(v[1]);
  // Corners 0 and 2 give the box. Unlike in DrawRect, the far corner is not counted in.
  const int32_t w = static_cast<int16_t>(v[4]) - x, h = static_cast<int16_t>(v[5]) - y;
  const uint8_t pressed = CDS3_readU8(r, consumed);
  const uint8_t mode = CDS3_readU8(r, consumed);
  if (CDS3_tracing()) LOG_print(0, "  0x17: DrawButton mode %d pressed %d %d %d %d %d\n", mode, pressed, x, y, w, h);
  // Modes 1 and 3 send a bevel width and one colour, modes 2 and 4 three colours. For any other
  // mode nothing more is read or drawn.
  if (mode == 1 || mode == 3) {
    const int32_t bevel = CDS3_readU16(r, consumed);
    uint8_t alpha = 255;
    const ColorRef colour = CDS3_readColor(r, consumed, &alpha);
    CDS3_drawButtonFrame(x, y, w, h, pressed, bevel, colour, alpha);
  } else if (mode == 2 || mode == 4) {
    uint8_t a1 = 255, a2 = 255, a3 = 255;
    const ColorRef c1 = CDS3_readColor(r, consumed, &a1);
    const ColorRef c2 = CDS3_readColor(r, consumed, &a2);
    const ColorRef c3 = CDS3_readColor(r, consumed, &a3);
    // Only these two gradient kinds replace the face colour c1; with any other the plain face is
    // drawn.
    if (s.gradient.kind == GRADIENT_LINEAR || s.gradient.kind == GRADIENT_AXIAL)
      DRAW_gradientRect(x, y, w, h, &s.gradient);
    else if (a1 == 255)
      GW_FillRect(x, y, w, h, c1);
    else if (a1 > 0)
      DRAW_fillRectAlpha(x, y, w, h, c1, a1);
    GW_DrawRectFrame(x, y, w, h, pressed ? c3 : 0, 1);
    // The inner lines lie one pixel inside the frame, which needs at least three pixels each way.
    // c2 marks the top and left edges, c3 the bottom and right.
    if (!pressed && w > 2 && h > 2) {
      GW_DrawLine(x + 1, y + 1, x + w - 2, y + 1, c2, 1);
      GW_DrawLine(x + 1, y + 1, x + 1, y + h - 2, c2, 1);
      GW_DrawLine(x + 1, y + h - 2, x + w - 2, y + h - 2, c3, 1);
      GW_DrawLine(x + w - 2, y + 1, x + w - 2, y + h - 2, c3, 1);
    }
  }
  gradientDone();
}
