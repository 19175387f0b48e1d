#pragma once
// The painters' 3-D look: raised and sunken frames, arrows and small glyphs,
// drawn from one-pixel lines (buttons, text fields, scrollbar buttons).
#include <cstdint>

#include "draw/draw_context.h"

// Filled triangular arrow in the box (kind 107 up, 108 down; others draw
// nothing), made of horizontal lines: the widest is w - 2 * margin (one less
// for even w) and each further one is a pixel shorter on both sides.
void DRAW_3dArrow(int32_t kind, int32_t x, int32_t y, int32_t w, int32_t h, ColorRef colour, uint8_t alpha,
                  int32_t margin);
// A frame of frameWidth (when above 0) with a raised edge: white top and left,
// grey right and bottom.
void DRAW_3dRaisedFrame(int32_t x, int32_t y, int32_t w, int32_t h, int32_t frameWidth, ColorRef colour,
                        uint8_t alpha);

// A sunken edge: grey and black top and left, light grey and white bottom and right.
void DRAW_3dSunkenFrame(int32_t x, int32_t y, int32_t w, int32_t h, uint8_t alpha);
// A 7-pixel glyph at (x, y): triangles 5, 7, 8 (filled) and 9..12 (outlined),
// square 15, pause bars 16, info dot 21, arrows 100 and above; w and h unused.
void DRAW_3dArrowGlyph(int32_t kind, int32_t x, int32_t y, int32_t w, int32_t h, ColorRef colour);

// Hands the two to the drawing layer, whose scrollbar draws with them.
void DRAW3D_registerHooks();
