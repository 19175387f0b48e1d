#pragma once
// Shapes for page objects: lines, rectangles and rounded rectangles with line
// types and alpha, polylines and polygons with alpha, and a scan-line polygon
// filler. Alpha 0 draws nothing, 255 draws opaque, other values blend.
#include <cstdint>

#include "draw/draw_context.h"

// 255 becomes factor, otherwise factor * alpha / 255; returns the new alpha.
uint8_t DRAW_scaleAlpha(uint8_t* alpha, uint8_t factor);

void DRAW_lineThin(int32_t x1, int32_t y1, int32_t x2, int32_t y2, ColorRef colour);
void DRAW_lineAlpha(int32_t x1, int32_t y1, int32_t x2, int32_t y2, ColorRef colour, uint8_t alpha, int32_t width);
void DRAW_lineStyled(int32_t x1, int32_t y1, int32_t x2, int32_t y2, ColorRef colour, int32_t lineType,
                     int32_t width, int32_t arrows);

void DRAW_fillRectAlpha(int32_t x, int32_t y, int32_t w, int32_t h, ColorRef colour, uint8_t alpha);
void DRAW_rectFrameAlpha(int32_t x, int32_t y, int32_t w, int32_t h, ColorRef colour, uint8_t alpha, int32_t width);
void DRAW_rectFrame(int32_t x, int32_t y, int32_t w, int32_t h, ColorRef colour, int32_t lineType, int32_t width);
void DRAW_rectFrameStyled(int32_t x, int32_t y, int32_t w, int32_t h, ColorRef colour, int32_t lineType,
                          int32_t width);

void DRAW_fillRoundRectOpaque(int32_t x, int32_t y, int32_t w, int32_t h, int32_t corner, ColorRef colour);
void DRAW_fillRoundRectAlpha(int32_t x, int32_t y, int32_t w, int32_t h, int32_t corner, ColorRef colour,
                             uint8_t alpha);
void DRAW_roundRectFrameOpaque(int32_t x, int32_t y, int32_t w, int32_t h, int32_t corner, ColorRef colour,
                               int32_t width);
void DRAW_roundRectFrameStyled(int32_t x, int32_t y, int32_t w, int32_t h, int32_t corner, ColorRef colour,
                               int32_t lineType, int32_t width);
void DRAW_roundRectFrameTyped(int32_t x, int32_t y, int32_t w, int32_t h, int32_t corner, ColorRef colour,
                              int32_t lineType, int32_t width);
void DRAW_roundRectFrameAlpha(int32_t x, int32_t y, int32_t w, int32_t h, int32_t corner, ColorRef colour,
                              uint8_t alpha, int32_t width);
// The four corner rings (outer radius radius + width) of DRAW_roundRectFrameAlpha.
void DRAW_roundCorners(int32_t x, int32_t y, int32_t w, int32_t h, int32_t radius, int32_t width, ColorRef colour,
                       uint8_t alpha);

// Point lists: point i is (xs[i] + dx, ys[i] + dy).
void DRAW_polylineStyled(const int16_t* xs, const int16_t* ys, int32_t count, int32_t dx, int32_t dy,
                         ColorRef colour, int32_t lineType, int32_t width, int32_t arrows);
// typeFlags: line type in bits 0-6, bit 7 closes the outline.
void DRAW_polygonFrame(const int16_t* xs, const int16_t* ys, int32_t count, int32_t dx, int32_t dy,
                       ColorRef colour, uint8_t alpha, int32_t width, int32_t typeFlags);
void DRAW_fillPolygon(const int16_t* xs, const int16_t* ys, int32_t count, int32_t dx, int32_t dy,
                      ColorRef colour, uint8_t alpha);
// Scan-line fill with alpha; at most 256 edge crossings per scan line count.
void DRAW_fillPolygonBlended(const int16_t* xs, const int16_t* ys, int32_t count, int32_t dx, int32_t dy,
                             ColorRef colour, uint8_t alpha);

// Largest distance from (cx, cy) to the corners of the box.
float DRAW_gradientRadius(int32_t x, int32_t y, int32_t w, int32_t h, int32_t cx, int32_t cy);
