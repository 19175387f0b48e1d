/*
 * Walks a painter's action records, draws the shapes they describe on the back buffer and hands
 * other repaint actions to the action engine. Draw_callFromObject starts Draw_runActions, which
 * checks conditions, calls itself for loop bodies and passes records named "Draw_..." to
 * Draw_runShapeList. There a Call pairs the record with the painter's box, and one function per
 * shape reads its parameters by position. Parameters are fetched as text when a shape is drawn,
 * and a loop keeps its counter in the value named by its source, so a shape in the body can change
 * from pass to pass.
 */
#include "draw/draw_shape_list.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/config_record.h"
#include "core/log.h"
#include "core/wnum_text.h"
#include "data/val_access.h"
#include "draw/draw_ellipse.h"
#include "draw/draw_frame.h"
#include "draw/draw_prim.h"
#include "draw/draw_shapes.h"
#include "draw/draw_text.h"
#include "draw/draw_trace.h"
#include "draw/gfx_value.h"
#include "page/act_engine.h"
#include "page/cond_eval.h"

// A "px" text is a radius and is doubled; any other number is a percentage of size, so "25" with
// size 40 gives 40 * 25 / 50 = 20, a radius of 10. Missing or empty text gives a quarter of size,
// and the result is capped at size.
int32_t Draw_cornerDiameter(const ValueSource* value, int32_t size) {
  const char* text = value == nullptr ? nullptr : DRAW_hooks().valueText(value);
  if (text == nullptr || text[0] == '\0') return size >> 2;
  int32_t diameter;
  if (std::strstr(text, "px") != nullptr) {
    diameter = 2 * std::atoi(text);
  } else {
    float fraction = static_cast<float>(size) * static_cast<float>(std::atof(text)) / 50.0f;
    diameter = static_cast<int32_t>(std::lround(fraction));
  }
  return diameter > size ? size : diameter;
}

// Turns a missing source or a null text into "", so callers can test the first character directly
// and treat absent and empty parameters alike.
const char* Draw_valueText(const ValueSource* source) {
  const char* text = source != nullptr ? DRAW_hooks().valueText(source) : nullptr;
  return text != nullptr ? text : "";
}

// Halfway between the smallest and largest value, not the average: 0, 0, 0, 100 gives 50. Without
// values the result is 0.
int32_t Draw_midRange(const int16_t* values, int32_t count) {
  if (values == nullptr || count <= 0) return 0;
  const auto [lo, hi] = std::minmax_element(values, values + count);
  return (int32_t(*hi) + int32_t(*lo)) / 2;
}

namespace {

constexpr uint16_t kDrawCall = 52;
constexpr uint16_t kLoopBegin = 53;
constexpr uint16_t kLoopEnd = 54;

// Records with these codes are passed over by Draw_runActions: they are neither drawn nor given to
// ACT_runListAction.
bool passive(uint16_t code) {
  return code == 0 || code == 15 || code == 20 || code == 36 || code == 47 || code == 48;
}

// Limits the trace to one paint in 40 of an object (counter 5, 45, 85 and so on). A true result
// also guarantees a non-null object, which Draw_callFromObject relies on when it prints the
// fields.
bool traceOn(const TeqObject* object) {
  return (cfg.debug_level >= 2 || cfg.export_en == 10) && object != nullptr && object->paintCounter % 40 == 5;
}

// Point lists hold 16-bit coordinates; a value out of range stops at the limit instead of wrapping
// to the opposite side, so 40000 becomes 32767.
int16_t clampShort(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX)); }

// The painter's box and the values of one draw call.
struct Call {
  // Borrowed, and null for the temporary Call in Draw_rotationParams, where count() and param()
  // must not be used because they dereference it.
  const ActionRecord* record;
  int16_t x, y, w, h;

  int32_t count() const { return record->nParams; }
  // An index outside the record gives null, which text() turns into "", so shapes can ask for
  // optional trailing parameters without checking the count first.
  const ValueSource* param(int32_t i) const {
    return i >= 0 && i < record->nParams && record->params != nullptr ? &record->params[i] : nullptr;
  }
  const char* text(int32_t i) const { return Draw_valueText(param(i)); }
  bool given(int32_t i) const { return text(i)[0] != '\0'; }

  // A size in pixels ("px") or in percent of the box side (w - 1 or h - 1).
  int32_t size(int32_t i, bool vertical) const { return lengthOf(text(i), vertical); }
  // The side minus 1 makes 100 percent land on the last pixel of the box: with w 201, "50" gives
  // 50 * 200 / 100 = 100. Fractions are cut off, not rounded.
  int32_t lengthOf(const char* t, bool vertical) const {
    if (std::strstr(t, "px") != nullptr) return std::atoi(t);
    const float p = static_cast<float>(std::atof(t));
    return static_cast<int32_t>(p * float((vertical ? h : w) - 1)) / 100;
  }
  // A position: a size offset by the box origin.
  int32_t pos(int32_t i, bool vertical) const { return size(i, vertical) + (vertical ? y : x); }
  int32_t integer(int32_t i, int32_t fallback) const { return given(i) ? WNUM_atol(text(i)) : fallback; }
  // A colour parameter with its alpha; a following alpha parameter, when given,
  // replaces the alpha (limited to 0..255).
  void colour(int32_t i, int32_t alphaIndex, ColorRef* c, uint8_t* a) const {
    *c = 0;
    *a = 255;
    // Without a colour the result stays opaque black, so an outline nobody asked for is left out
    // by a width of 0, not by its alpha.
    if (const ValueSource* v = param(i); v != nullptr && given(i)) GFX_valueColor(v, c, a);
    if (alphaIndex >= 0 && given(alphaIndex)) *a = static_cast<uint8_t>(std::clamp<int32_t>(integer(alphaIndex, 255), 0, 255));
  }
  // Rotation values from `first` on; the centre defaults to (cx, cy).
  DrawRotation rotation(int32_t first, int32_t cx, int32_t cy) const {
    // When the record ends before `first`, param() gives null and the count is raised to 0, so
    // this default of no turn about (cx, cy) remains.
    DrawRotation r{0.0f, cx, cy, 1};
    Draw_rotationParams(param(first), &r, std::max(0, count() - first), x, y, w, h);
    return r;
  }
};

// Works in whole degrees: 0.9 and 360.5 both count as not rotated, and so does a full turn.
bool rotates(const DrawRotation& r) { return static_cast<int32_t>(r.angle) % 360 != 0; }

void rotate(int16_t* xs, int16_t* ys, int32_t n, const DrawRotation& r) {
  DRAW_painterHooks().rotatePoints(xs, ys, n, &r);
}

void scaled(uint8_t* alpha, uint8_t painterAlpha) {
  if (painterAlpha != 255) DRAW_scaleAlpha(alpha, painterAlpha);
}

// Parameters: 0 to 3 position and size, 4 corner, 5 and 6 fill, 7 and 8 line, 9 width, 10 line
// type, from 11 on the rotation. Nothing is drawn without x, y and width; a missing height makes a
// square only when the width is in pixels or the box is read as such.
void drawRect(const Call& c, uint8_t painterAlpha) {
  if (!c.given(0) || !c.given(1) || !c.given(2)) return;
  const int32_t x = c.pos(0, false), y = c.pos(1, true), w = c.size(2, false);
  const int32_t h = c.given(3) ? c.size(3, true) : w;
  // Sizes may be negative and extend to the other side, so the corner limit is taken from the
  // absolute values.
  const int32_t s = std::min(std::abs(w), std::abs(h));
  int32_t corner = 0;
  if (c.given(4)) {
    const char* t = c.text(4);
    // Both forms yield a diameter: "10px" gives 20, and "25" on a shorter side of 40 gives 25 * 40
    // / 50 = 20. The limit below keeps it within the shorter side.
    corner = std::strstr(t, "px") != nullptr ? 2 * std::atoi(t)
                                             : static_cast<int32_t>(static_cast<float>(std::atof(t)) * float(s)) / 50;
    corner = std::min(corner, s);
  }
  ColorRef fill, line;
  uint8_t fillAlpha, lineAlpha;
  c.colour(5, 6, &fill, &fillAlpha);
  c.colour(7, 8, &line, &lineAlpha);
  // An explicit width wins; a line colour alone asks for a one-pixel outline, and with neither
  // there is no outline.
  const int32_t width = c.given(9) ? c.integer(9, 0) : (c.given(7) ? 1 : 0);
  const int32_t type = c.integer(10, 0);
  scaled(&fillAlpha, painterAlpha);
  scaled(&lineAlpha, painterAlpha);
  const DrawRotation r = c.rotation(11, x + w / 2, y + h / 2);
  if (!rotates(r)) {
    if (fillAlpha != 0) DRAW_fillRoundRectAlpha(x, y, w, h, corner, fill, fillAlpha);
    if (lineAlpha != 0 && width > 0) {
      if (type == 0)
        DRAW_roundRectFrameAlpha(x, y, w, h, corner, line, lineAlpha, width);
      else
        DRAW_roundRectFrameStyled(x, y, w, h, corner, line, type, width);
    }
    return;
  }
  // A turned rectangle is drawn as a polygon of its four corner points, so the corner diameter has
  // no effect from here on.
  int16_t xs[4] = {clampShort(x), clampShort(x + w), clampShort(x + w), clampShort(x)};
  int16_t ys[4] = {clampShort(y), clampShort(y), clampShort(y + h), clampShort(y + h)};
  rotate(xs, ys, 4, r);
  if (fillAlpha != 0) DRAW_fillPolygon(xs, ys, 4, 0, 0, fill, fillAlpha);
  if (lineAlpha == 0 || width <= 0) return;
  if (type == 0)
    DRAW_polygonFrame(xs, ys, 4, 0, 0, line, lineAlpha, width, 0x80);
  else if (type != DRAW_LINE_NONE)
    GW_DrawPolygonFrame(xs, ys, 4, 0, 0, line, type, width);
}

// Parameters: 0 to 3 the two end points, all required, 4 and 5 colour, 6 width (default 1), 7 line
// type, from 8 on the rotation, which turns about the midpoint unless a centre is given.
void drawLine(const Call& c, uint8_t painterAlpha) {
  for (int32_t i = 0; i < 4; ++i)
    if (!c.given(i)) return;
  int16_t xs[2] = {clampShort(c.pos(0, false)), clampShort(c.pos(2, false))};
  int16_t ys[2] = {clampShort(c.pos(1, true)), clampShort(c.pos(3, true))};
  ColorRef colour;
  uint8_t alpha;
  c.colour(4, 5, &colour, &alpha);
  const int32_t width = c.integer(6, 1), type = c.integer(7, 0);
  scaled(&alpha, painterAlpha);
  if (alpha == 0 || width <= 0) return;
  const DrawRotation r = c.rotation(8, (xs[0] + xs[1]) / 2, (ys[0] + ys[1]) / 2);
  if (rotates(r)) rotate(xs, ys, 2, r);
  if (type == 0)
    DRAW_lineAlpha(xs[0], ys[0], xs[1], ys[1], colour, alpha, width);
  else if (type != DRAW_LINE_NONE)
    DRAW_lineStyled(xs[0], ys[0], xs[1], ys[1], colour, type, width, 0);
}

// Parameters: 0 and 1 fill, 2 and 3 line, 4 width, 5 type, 6 angle, 7 the number k of parameters
// to skip, then one "x y" point per parameter. With 12 parameters and k 1, the points are
// parameters 9 to 11.
void drawPolygon(const Call& c) {
  if (c.count() <= 7) return;
  ColorRef fill, line;
  uint8_t fillAlpha, lineAlpha;
  c.colour(0, 1, &fill, &fillAlpha);
  c.colour(2, 3, &line, &lineAlpha);
  const int32_t width = c.integer(4, 0), type = c.integer(5, 0);
  // A negative k would read parameters before the points.
  const int32_t k = std::max<int32_t>(0, c.integer(7, 0));
  const int32_t n = c.count() - 8 - k;
  if (n <= 0 || (fillAlpha == 0 && (lineAlpha == 0 || width == 0))) return;
  const int32_t firstIndex = 8 + k;
  const char* first = c.text(firstIndex);
  if (first[0] == '\0') return;
  // The first point decides the unit for the whole list.
  const bool pixels = std::strstr(first, "px") != nullptr;
  std::vector<int16_t> xs, ys;
  xs.reserve(size_t(n));
  ys.reserve(size_t(n));
  for (int32_t i = 0; i < n; ++i) {
    const char* t = c.text(firstIndex + i);
    if (pixels) {
      int px = 0, py = 0;
      // The first pattern reads "10px 20px", the second "10 20px". A text matching neither ends
      // the list, and the points read so far are still drawn.
      if (std::sscanf(t, "%d %*[px]%d", &px, &py) != 2 && std::sscanf(t, "%d %d", &px, &py) != 2) break;
      xs.push_back(clampShort(int64_t(px) + c.x));
      ys.push_back(clampShort(int64_t(py) + c.y));
    } else {
      float px = 0, py = 0;
      if (std::sscanf(t, "%f %f", &px, &py) != 2) break;
      // With w 200 and x 10, "50" gives (10000 - 1) / 100 + 10 = 109.99, cut to 109.
      xs.push_back(clampShort(int64_t((float(c.w) * px - 1.0f) / 100.0f + float(c.x))));
      ys.push_back(clampShort(int64_t((float(c.h) * py - 1.0f) / 100.0f + float(c.y))));
    }
  }
  const int32_t points = int32_t(xs.size());
  if (points == 0) return;
  // The turn is about the middle of the points' bounding box, which must be taken before they are
  // rotated.
  DrawRotation r{0.0f, Draw_midRange(xs.data(), points), Draw_midRange(ys.data(), points), 1};
  if (c.given(6)) r.angle = static_cast<float>(std::strtod(c.text(6), nullptr));
  if (rotates(r)) rotate(xs.data(), ys.data(), points, r);
  if (fillAlpha != 0) DRAW_fillPolygon(xs.data(), ys.data(), points, 0, 0, fill, fillAlpha);
  if (lineAlpha != 0 && width > 0)
    DRAW_polygonFrame(xs.data(), ys.data(), points, 0, 0, line, lineAlpha, width,
                      (type & 0x7F) | ((type & 0x100) != 0 ? 0 : 0x80));
}

// Parameters: 0 and 1 centre, 2 and 3 radii (the second defaults to the first), 4 and 5 fill, 6
// and 7 line, 8 width, 9 line type. The default width of 0 means no outline.
void drawEllipse(const Call& c, uint8_t painterAlpha) {
  if (!c.given(0) || !c.given(1) || !c.given(2)) return;
  const int32_t cx = c.pos(0, false), cy = c.pos(1, true), rx = c.size(2, false);
  const int32_t ry = c.given(3) ? c.size(3, true) : rx;
  ColorRef fill, line;
  uint8_t fillAlpha, lineAlpha;
  c.colour(4, 5, &fill, &fillAlpha);
  c.colour(6, 7, &line, &lineAlpha);
  const int32_t width = c.integer(8, 0), type = c.integer(9, 0);
  scaled(&fillAlpha, painterAlpha);
  scaled(&lineAlpha, painterAlpha);
  int32_t bx = cx - rx, by = cy - ry, bw = 2 * rx, bh = 2 * ry;
  // A negative size covers the mirrored side.
  if (bw < 0) bx += bw, bw = -bw;
  if (bh < 0) by += bh, bh = -bh;
  if (fillAlpha != 0 && bw != 0 && bh != 0) DRAW_fillEllipseAlpha(bx, by, bw, bh, fill, fillAlpha);
  if (lineAlpha == 0 || width <= 0) return;
  // The outline box grows by half the width on each side so that the line straddles the edge of
  // the fill, and its size is made even. With bx 40, bw 20 and width 3, gx is 39 and gw is 23 cut
  // to 22.
  const int32_t gx = bx - width / 2, gy = by - width / 2;
  const int32_t gw = (bw + width) & ~1, gh = (bh + width) & ~1;
  // The fill is already on the page, so the frame call gets a fill alpha of 0.
  if (type == 0)
    DRAW_ellipseFillFrameAlpha(gx, gy, gw, gh, fill, 0, line, lineAlpha, width);
  else
    DRAW_ellipseFrameStyled(gx, gy, gw, gh, line, type, width);
}

// Parameters: 0 to 3 centre and radii, 4 and 5 angles (default 0 and 360), 6 and 7 fill, 8 and 9
// line, 10 width, 11 style, from 12 on the rotation.
void drawArcOrPie(const Call& c, uint8_t painterAlpha, bool pie) {
  if (!c.given(0) || !c.given(1) || !c.given(2)) return;
  const int32_t cx = c.pos(0, false), cy = c.pos(1, true), rx = c.size(2, false);
  const int32_t ry = c.given(3) ? c.size(3, true) : rx;
  const float a = c.given(4) ? static_cast<float>(std::atof(c.text(4))) : 0.0f;
  const float e = c.given(5) ? static_cast<float>(std::atof(c.text(5))) : 360.0f;
  ColorRef fill, line;
  uint8_t fillAlpha, lineAlpha;
  c.colour(6, 7, &fill, &fillAlpha);
  c.colour(8, 9, &line, &lineAlpha);
  const int32_t width = c.given(10) ? c.integer(10, 0) : (c.given(8) ? 1 : 0);
  const int32_t style = c.integer(11, 0);
  scaled(&fillAlpha, painterAlpha);
  scaled(&lineAlpha, painterAlpha);
  const DrawRotation r = c.rotation(12, cx, cy);
  float from = a, to = e;
  // A pie passes its two angles on as they are; for an arc the second is a sweep, ordered so that
  // `from` is not below `to`. Start 90 with sweep 30 gives 90 to 60, with sweep -30 it gives 120
  // to 90.
  if (!pie) {
    from = e > 0 ? a : a - e;
    to = e > 0 ? a - e : a;
  }
  const int32_t fillFlag = fillAlpha != 0 ? 4 : 0;
  DRAW_painterHooks().ellipse(static_cast<int32_t>(from), static_cast<int32_t>(to), fill,
                              fillAlpha == 1 ? uint8_t(0) : fillAlpha, line, lineAlpha, &r, width, style, fillFlag,
                              cx - rx, cy - ry, 2 * rx, 2 * ry);
}

// The result is a set of bits that drawText tests: 1 centred, 2 right, 4 middle, 8 bottom, so
// "middle-right" is 4 + 2 = 6. Unknown names and numbers above 10 give 0, top left.
int32_t alignmentOf(const char* t) {
  if (std::isdigit(static_cast<unsigned char>(t[0]))) {
    const int32_t v = std::atoi(t);
    return v >= 0 && v <= 10 ? v : 0;
  }
  static constexpr struct {
    const char* name;
    int32_t value;
  } kNames[] = {{"middle", 5},  {"middle-right", 6}, {"middle-left", 4},  {"top-right", 2},   {"top-left", 0},
                {"top", 1},     {"bottom", 9},       {"bottom-right", 10}, {"bottom-left", 8}};
  for (const auto& n : kNames)
    if (std::strcmp(t, n.name) == 0) return n.value;
  return 0;
}

void drawText(const Call& c, uint8_t painterAlpha) {
  const char* text = c.text(0);
  if (text[0] == '\0' || !c.given(1) || !c.given(2)) return;
  int32_t x = c.pos(1, false), y = c.pos(2, true);
  ColorRef colour;
  uint8_t alpha;
  c.colour(4, 5, &colour, &alpha);
  scaled(&alpha, painterAlpha);
  FontEntry* font = c.given(6) ? GFX_valueFont(c.param(6)) : nullptr;
  // Must come before GW_TextWidth, which takes no font argument and measures with the current one.
  DRAW_setFont(font);
  int32_t shown = 0;
  const int32_t width = GW_TextWidth(text, c.w, &shown);
  const int32_t height = std::min<int32_t>(font != nullptr ? font->size + 3 : 13, c.h);
  const int32_t align = alignmentOf(c.text(3));
  // Moves the anchor point to the top left corner of the text: for a text of 60 by 15 at (200,
  // 100), alignment 10 gives (140, 85) and 5 gives (170, 93).
  if (align & 1) x -= width / 2;
  if (align & 2) x -= width;
  if (align & 4) y -= height / 2;
  if (align & 8) y -= height;
  const DrawRotation r = c.rotation(7, x + width / 2, y + height / 2);
  if (r.angle != 0.0f)
    DRAW_textAngle(text, x, y, width, height, 5, colour, alpha, r.angle);
  else
    DRAW_textAlpha(text, x, y, width, height, 5, colour, alpha);
}

// Carries the arguments of Draw_runActions through the void pointer of MP_repeatCountedLoop. It
// lives on the caller's stack, so it is valid only during that call.
struct LoopContext {
  MPainter* painter;
  TeqObject* object;
  const ActionRecord* loop;
  ActionRecord* body;
  uint16_t bodyCount;
  uint8_t alpha;
  int16_t x, y, w, h;
};

// Reads the counter from its stored value on every call, so a change made by the loop body is
// seen; a null text counts as 0.
int32_t counterValue(const ActionRecord* loop) {
  const char* text = VAL_getText(loop->source.value.text, loop->source.kind);
  return text != nullptr ? WNUM_atol(text) : 0;
}

}  // namespace

// Overwrites just the fields whose parameters exist: angle, centre x, centre y, direction. The
// angle is set even from empty text, giving 0, while an empty centre or direction keeps the
// caller's default.
void Draw_rotationParams(const ValueSource* first, DrawRotation* rotation, int32_t available, int16_t x, int16_t y,
                         int16_t w, int16_t h) {
  if (first == nullptr || rotation == nullptr || available < 1) return;
  const Call c{nullptr, x, y, w, h};
  rotation->angle = static_cast<float>(std::strtod(Draw_valueText(&first[0]), nullptr));
  if (available >= 2 && Draw_valueText(&first[1])[0] != '\0')
    rotation->centreX = c.lengthOf(Draw_valueText(&first[1]), false) + x;
  if (available >= 3 && Draw_valueText(&first[2])[0] != '\0')
    rotation->centreY = c.lengthOf(Draw_valueText(&first[2]), true) + y;
  if (available >= 4 && Draw_valueText(&first[3])[0] != '\0')
    rotation->direction = WNUM_atol(Draw_valueText(&first[3])) == 1 ? 1 : 0;
}

// The name must match exactly, including case; an unknown name draws nothing.
void Draw_runShapeList(const char* shape, const ActionRecord* call, uint8_t alpha, int16_t x, int16_t y, int16_t w,
                       int16_t h) {
  if (shape == nullptr || call == nullptr) return;
  const Call c{call, x, y, w, h};
  if (std::strcmp(shape, "Rect") == 0)
    drawRect(c, alpha);
  else if (std::strcmp(shape, "Line") == 0)
    drawLine(c, alpha);
  else if (std::strcmp(shape, "Polygon") == 0 || std::strcmp(shape, "Polygone") == 0)
    drawPolygon(c);
  else if (std::strcmp(shape, "Ellipse") == 0)
    drawEllipse(c, alpha);
  else if (std::strcmp(shape, "Arc") == 0)
    drawArcOrPie(c, alpha, false);
  else if (std::strcmp(shape, "Pie") == 0)
    drawArcOrPie(c, alpha, true);
  else if (std::strcmp(shape, "Text") == 0)
    drawText(c, alpha);
}

// Runs up to `count` records and returns the index of a loop end met on this level, or `count`.
// With `run` 0 the records are walked without any effect; `loop` is the enclosing loop's begin
// record, or null outside loops.
uint16_t Draw_runActions(MPainter* painter, TeqObject* object, ActionRecord* first, uint16_t count, int run,
                         const ActionRecord* loop, uint8_t alpha, int16_t x, int16_t y, int16_t w, int16_t h) {
  if (first == nullptr) return 0;
  const int32_t loopFlag = loop != nullptr ? 1 : 0;
  uint16_t i = 0;
  while (i < count) {
    ActionRecord* a = &first[i];
    if (a->code == kLoopEnd) return i;
    if (a->code == kLoopBegin) {
      ActionRecord* body = a + 1;
      const auto bodyCount = static_cast<uint16_t>(MP_loopBodyLength(body, count - i - 1));
      const bool runs = run && a->trigger == TRIG_REPAINT && a->source.kind == VK_CO && a->nParams >= 2 &&
                        COND_evaluate(&a->condition, nullptr, loopFlag) == 1;
      if (runs) {
        char start[16];
        std::snprintf(start, sizeof start, "%d", WNUM_atol(Draw_valueText(&a->params[0])));
        // The start value is stored before the end parameter is read, so an end that depends on
        // the counter sees the new value.
        VAL_assign(start, a->source.value.text, a->source.kind);
        const int32_t end = WNUM_atol(Draw_valueText(&a->params[1]));
        LoopContext context{painter, object, a, body, bodyCount, alpha, x, y, w, h};
        // A counter already at the end gives no pass: start 3 with end 3 draws nothing.
        if (counterValue(a) < end)
          MP_repeatCountedLoop(
              a->source.value.text, end, [](void* p) { return counterValue(static_cast<LoopContext*>(p)->loop); },
              [](void* p) {
                auto* l = static_cast<LoopContext*>(p);
                Draw_runActions(l->painter, l->object, l->body, l->bodyCount, 1, l->loop, l->alpha, l->x, l->y,
                                l->w, l->h);
              },
              &context);
      } else {
        Draw_runActions(painter, object, body, bodyCount, 0, a, alpha, x, y, w, h);
      }
      // Skips the begin record, the body and the end record: a loop at 2 with 3 body records
      // continues at 7. The 32-bit sum cannot wrap before it is limited to `count`, which also
      // covers a list without an end record.
      const uint32_t next = uint32_t(i) + 1 + bodyCount + 1;
      i = static_cast<uint16_t>(next < count ? next : count);
      continue;
    }
    ++i;
    if (!run || a->trigger != TRIG_REPAINT) continue;
    const char* name = a->source.value.text;
    // A draw call with any other name falls through and is treated like an ordinary action.
    if (a->code == kDrawCall && name != nullptr && std::strncmp(name, "Draw_", 5) == 0) {
      if (COND_evaluate(&a->condition, nullptr, loopFlag) != 1) continue;
      if (traceOn(object)) {
        LOG_print(1, " [%u] %.20s[%hu] = {", unsigned(i - 1), name, a->nParams);
        for (uint16_t p = 0; p < a->nParams; ++p) LOG_print(0, "%s, ", Draw_valueText(&a->params[p]));
        LOG_print(0, "}\n");
      }
      const DrawRect box{x, y, w, h};
      // Confines the shape to the painter's box, since positions and sizes may reach beyond it;
      // the clip is dropped after the call so that it does not cut off later actions.
      GW_ClipToRect(&box);
      Draw_runShapeList(name + 5, a, alpha, x, y, w, h);
      if (DRAW_ctx().memDc) DRAW_ctx().memDc->selectClipRegion(nullptr);
      continue;
    }
    if (passive(a->code)) continue;
    int32_t changes = 0;
    if (loop != nullptr) {
      // Inside a loop a local copy is bound and run, so the list's own record is not the one
      // handed to the action engine.
      ActionRecord copy = *a;
      MP_bindActionPpos(a, &copy);
      ACT_runListAction(object, painter, &copy, &changes, TRIG_REPAINT, 1);
    } else {
      ACT_runListAction(object, painter, a, &changes, TRIG_REPAINT, 0);
    }
  }
  return count;
}

// Entry point for painting an object: runs the painter's whole list outside any loop and returns
// what Draw_runActions returns, or 0 without a painter. A null object is accepted here and merely
// turns the trace off.
int32_t Draw_callFromObject(TeqObject* object, MPainter* painter, uint8_t alpha, int16_t x, int16_t y, int16_t w,
                            int16_t h) {
  DRAW_TRACE(object == nullptr ? -1 : object->id, painter == nullptr ? 0 : painter->nActions, alpha, x, y, w, h);
  if (painter == nullptr) return 0;
  if (traceOn(object)) {
    char text[96];
    std::snprintf(text, sizeof text, "%hd (%hd, %hd, %hd, %hd) RMA[%hu]", object->id, object->x, object->y, object->w,
                  object->h, painter->nActions);
    LOG_print(1, "CallDraw from ObjId %s\n", text);
  }
  return Draw_runActions(painter, object, painter->actions, painter->nActions, 1, nullptr, alpha, x, y, w, h);
}
