#pragma once
// Two-colour gradients drawn as one-pixel strips.
#include <cstdint>

#include "draw/draw_context.h"

// Rows from top to bottom: the first in `start`, each next one a step towards
// `end` (the last stops one step short of it). Nothing for h <= 0 or w == 0.
void DRAW_verticalGradient(ColorRef start, ColorRef end, int32_t x, int32_t y, int32_t w, int32_t h);
// The same by columns from left to right. Nothing for w <= 0 or h == 0.
void DRAW_horizontalGradient(ColorRef start, ColorRef end, int32_t x, int32_t y, int32_t w, int32_t h);
