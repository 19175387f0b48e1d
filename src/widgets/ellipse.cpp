/*
 * Draws an ellipse, or a sector or arc of one, as a polygon. DRAW_ellipse has ELLIPSE_points fill
 * two coordinate arrays, with the centre first and the arc after it, turned by ELLIPSE_rotate when
 * the geometry asks for it. The same points then serve the fill and the outline, so the two always
 * match.
 */
#include "widgets/ellipse.h"

#include <cmath>

#include "draw/draw_prim.h"
#include "draw/draw_shapes.h"
#include "draw/draw_trace.h"

namespace {

constexpr float kPi = 3.1415927f;

// Clamps first, because converting a float outside the range of int16_t is undefined; fractions
// are cut towards zero.
int16_t toShort(float v) {
  if (v > 32767.0f) return 32767;
  if (v < -32768.0f) return -32768;
  return static_cast<int16_t>(v);
}

}  // namespace

void ELLIPSE_rotate(int16_t* xs, int16_t* ys, int32_t count, const EllipseGeometry& g) {
  const float r = g.rotation * 2.0f * kPi / 360.0f;
  const float c = std::cos(r), s = std::sin(r);
  const auto cx = static_cast<float>(g.centreX), cy = static_cast<float>(g.centreY);
  for (int32_t i = 0; i < count; ++i) {
    const float u = static_cast<float>(xs[i]) - cx;
    // Screen y grows downwards. Measuring v upwards here makes a positive angle turn
    // counterclockwise: at 90 degrees a point 10 right of the centre lands about 10 above it, and
    // in the other branch about 10 below.
    if (g.clockwise == 0) {
      const float v = cy - static_cast<float>(ys[i]);
      xs[i] = toShort(u * c - v * s + cx);
      ys[i] = toShort(cy - (u * s + v * c));
    } else {
      const float v = static_cast<float>(ys[i]) - cy;
      xs[i] = toShort(u * c - v * s + cx);
      ys[i] = toShort(u * s + v * c + cy);
    }
  }
}

int32_t ELLIPSE_points(int32_t startAngle, int32_t endAngle, const EllipseGeometry* geometry, int32_t x, int32_t y,
                       int32_t w, int32_t h, int16_t* xs, int16_t* ys) {
  const int32_t rx = w >> 1, ry = h >> 1;
  const int32_t cx = x + rx, cy = y + ry;
  // The arc runs from endAngle up to startAngle. Equal angles give a sweep of 0, but 360 and 0
  // give a full turn, and 0 and 90 give 270.
  int32_t sweep = startAngle - endAngle;
  if (sweep != 0) {
    sweep %= 360;
    if (sweep <= 0) sweep += 360;
  }
  // One point for each full 12 degrees, at least one. A start of 90 and an end of 0 give 7 points,
  // at 0 to 72, and startAngle is then added exactly, making 9 with the centre. A full turn gives
  // 32, the most the arrays must hold.
  int32_t n = sweep * 30 / 360;
  if (n < 1) n = 1;
  auto point = [&](int32_t index, int32_t angle) {
    // Whole turns dropped first, so that -90 and 270 give the same point.
    angle %= 360;
    if (angle < 0) angle += 360;
    const float a = static_cast<float>(angle) * kPi / 180.0f;
    xs[index] = toShort(static_cast<float>(cx) + std::cos(a) * static_cast<float>(rx));
    ys[index] = toShort(static_cast<float>(cy) - std::sin(a) * static_cast<float>(ry));
  };
  xs[0] = static_cast<int16_t>(cx);
  ys[0] = static_cast<int16_t>(cy);
  for (int32_t i = 0; i < n; ++i) point(1 + i, endAngle + 12 * i);
  point(n + 1, startAngle);
  const int32_t count = n + 2;
  if (geometry != nullptr && geometry->rotation != 0.0f) ELLIPSE_rotate(xs, ys, count, *geometry);
  return count;
}

void DRAW_ellipse(int32_t startAngle, int32_t endAngle, ColorRef fillColour, uint8_t fillAlpha, ColorRef lineColour,
                  uint8_t lineAlpha, const EllipseGeometry* geometry, int32_t lineWidth, int32_t lineStyle,
                  int32_t lineEnds, int32_t x, int32_t y, int32_t w, int32_t h) {
  DRAW_TRACE(startAngle, endAngle, fillColour, fillAlpha, lineColour, lineAlpha,
             geometry == nullptr ? 0.0f : geometry->rotation, lineWidth, lineStyle, lineEnds, x, y, w, h);
  int16_t xs[ELLIPSE_MAX_POINTS], ys[ELLIPSE_MAX_POINTS];
  const int32_t count = ELLIPSE_points(startAngle, endAngle, geometry, x, y, w, h, xs, ys);
  // Alphas of 0 and 1 count as invisible, for the fill as for the line.
  if (fillAlpha > 1) {
    if (fillAlpha == 255)
      GW_FillPolygon(xs, ys, count, 0, 0, fillColour);
    else
      DRAW_fillPolygonBlended(xs, ys, count, 0, 0, fillColour, fillAlpha);
  }
  if (lineAlpha <= 1 || lineWidth <= 0) return;
  // A closed outline passes through the centre, like a slice of pie. Otherwise the arrays are
  // passed from index 1, which leaves out the centre and strokes only the arc.
  const bool closed = lineEnds == 4;
  if (lineAlpha == 255) {
    if (lineStyle == DRAW_LINE_NONE) return;
    if (closed)
      GW_DrawPolygonFrame(xs, ys, count, 0, 0, lineColour, lineStyle, lineWidth);
    else
      GW_DrawPolylineStyled(xs + 1, ys + 1, count - 1, 0, 0, lineColour, lineStyle, lineWidth, lineEnds);
  } else if (closed) {
    DRAW_polygonFrame(xs, ys, count, 0, 0, lineColour, lineAlpha, lineWidth, lineStyle | 0x80);
  } else {
    DRAW_polygonFrame(xs + 1, ys + 1, count - 1, 0, 0, lineColour, lineAlpha, lineWidth, lineStyle);
  }
}
