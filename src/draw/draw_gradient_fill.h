#pragma once
// Two-colour gradient fills of rectangles, rounded rectangles and ellipses:
// linear at an angle and axial (start colour at both edges, end colour along
// the middle) as one-colour lines, radial about a centre in percent of the box
// pixel by pixel. Drawn with the average of the two alphas (nothing when that
// is 0, opaque at 255); slanted stripes are always opaque. A slanted gradient
// in a rounded rectangle, and a linear one in an ellipse, fill the shape in the
// average colour.
#include <cstdint>

#include "draw/draw_context.h"

constexpr uint8_t GRADIENT_LINEAR = 0;
constexpr uint8_t GRADIENT_RADIAL = 1;
constexpr uint8_t GRADIENT_AXIAL = 2;
constexpr uint8_t GRADIENT_NONE = 255;

struct GradientSpec {
  uint8_t kind;     // GRADIENT_*; any other value draws nothing
  uint8_t centreX;  // radial centre in percent of the box
  uint8_t centreY;
  uint8_t reserved;
  int16_t angle;  // degrees, linear and axial
  uint8_t startAlpha;
  uint8_t endAlpha;
  ColorRef startColour;
  ColorRef endColour;
};

void DRAW_gradientRect(int32_t x, int32_t y, int32_t w, int32_t h, const GradientSpec* spec);
// corner: the corner diameter; 0 is DRAW_gradientRect.
void DRAW_gradientRoundRect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t corner, const GradientSpec* spec);
void DRAW_gradientEllipse(int32_t x, int32_t y, int32_t w, int32_t h, const GradientSpec* spec);
