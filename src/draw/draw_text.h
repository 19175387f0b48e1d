#pragma once
// Text boxes: alignment, splitting into lines and alpha.
#include <cstdint>

#include "draw/draw_context.h"

// Format flags: 1 centred, 2 right, 4 vertically centred, 8 bottom, 0x10
// passed on, 0x20 split the text into lines (at a line feed, a carriage return
// or the two characters backslash and 'n').
constexpr uint32_t DRAW_TEXT_CENTER = 0x1;
constexpr uint32_t DRAW_TEXT_RIGHT = 0x2;
constexpr uint32_t DRAW_TEXT_VCENTER = 0x4;
constexpr uint32_t DRAW_TEXT_BOTTOM = 0x8;
constexpr uint32_t DRAW_TEXT_LINES = 0x20;

// Sets the text colour, then draws the text in the box when w and h are at least 3.
void DRAW_text(const char* text, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t flags, ColorRef colour);
// Below 255 the colour is blended with the back buffer at the text's anchor first.
void DRAW_textAlpha(const char* text, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t flags, ColorRef colour,
                    uint8_t alpha);
// Rotated text is not supported: logged (the first 20 times), short texts are
// drawn unrotated, longer ones not at all.
void DRAW_textAngle(const char* text, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t flags, ColorRef colour,
                    uint8_t alpha, float angle);
