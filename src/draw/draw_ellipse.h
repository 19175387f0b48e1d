/*
 * Declares the ellipse drawing calls, which share the same x, y, w, h order, so a caller can hand
 * one box to a fill and then to an outline.
 */
#pragma once
// Ellipses: fills and outlines with line types, widths and alpha, computed row
// by row so that blended shapes never blend a pixel twice.
#include <cstdint>

#include "draw/draw_context.h"

void DRAW_fillEllipse(int32_t x, int32_t y, int32_t w, int32_t h, ColorRef colour);
void DRAW_ellipseFrame(int32_t x, int32_t y, int32_t w, int32_t h, ColorRef colour);
void DRAW_ellipseFrameStyled(int32_t x, int32_t y, int32_t w, int32_t h, ColorRef colour, int32_t lineType,
                             int32_t width);
void DRAW_ellipseFrameTyped(int32_t x, int32_t y, int32_t w, int32_t h, ColorRef colour, int32_t lineType,
                            int32_t width);
void DRAW_ellipseOutlineScan(int32_t x, int32_t y, int32_t w, int32_t h, ColorRef colour);
void DRAW_ellipseWithBorder(int32_t x, int32_t y, int32_t w, int32_t h, ColorRef fillColour, ColorRef lineColour,
                            int32_t width);
// The gradient code calls this for ellipses with a linear or slanted gradient, passing the average
// of the two colours. It first makes a negative width or height positive and moves the corner to
// match: x 50 with w -20 arrives as x 30 with w 20.
void DRAW_fillEllipseAlpha(int32_t x, int32_t y, int32_t w, int32_t h, ColorRef colour, uint8_t alpha);
void DRAW_ellipseFilledFramed(int32_t x, int32_t y, int32_t w, int32_t h, ColorRef fillColour, uint8_t fillAlpha,
                              ColorRef lineColour, uint8_t lineAlpha);
void DRAW_ellipseFillFrameAlpha(int32_t x, int32_t y, int32_t w, int32_t h, ColorRef fillColour, uint8_t fillAlpha,
                                ColorRef lineColour, uint8_t lineAlpha, int32_t width);
