#pragma once
// Arcs and pie segments of ellipses as point lists (one point per 12 degrees),
// and the rotation of point lists about a centre.
#include <cstdint>

#include "page/teq_values.h"

struct EllipseGeometry {
  float rotation;     // degrees
  int32_t centreX;    // page pixels
  int32_t centreY;
  int32_t clockwise;  // 0 counter-clockwise on the screen
};

// At most this many points: the centre, 30 segments and the closing point.
constexpr int32_t ELLIPSE_MAX_POINTS = 32;

// The pie from the end angle counter-clockwise round to the start angle
// (integer degrees; 0 at three o'clock) in the box; equal angles give the
// whole ellipse. geometry may be null. Fills above alpha 1; the outline above
// alpha 1 and width 0: closed through the centre for line ends 4, else the open arc.
void DRAW_ellipse(int32_t startAngle, int32_t endAngle, ColorRef fillColour, uint8_t fillAlpha, ColorRef lineColour,
                  uint8_t lineAlpha, const EllipseGeometry* geometry, int32_t lineWidth, int32_t lineStyle,
                  int32_t lineEnds, int32_t x, int32_t y, int32_t w, int32_t h);
// The points of that pie: the centre first; answers the count.
int32_t ELLIPSE_points(int32_t startAngle, int32_t endAngle, const EllipseGeometry* geometry, int32_t x, int32_t y,
                       int32_t w, int32_t h, int16_t* xs, int16_t* ys);
// Rotates points in place about the geometry's centre by its rotation.
void ELLIPSE_rotate(int16_t* xs, int16_t* ys, int32_t count, const EllipseGeometry& geometry);
