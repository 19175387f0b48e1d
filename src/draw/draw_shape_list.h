#pragma once
// The draw procedures painters carry in their action lists: REPAINT actions of
// code 52 whose source names "Draw_" and a shape (Rect, Line, Polygon or
// Polygone, Ellipse, Arc, Pie, Text), with the shape's parameters relative to
// the painter's box; counted loops and other REPAINT actions run as the action
// engine runs them. Also the corner size of rounded boxes painters share.
#include <cstdint>

#include "page/mpainter.h"
#include "page/object_table.h"

// A shape's rotation: degrees, centre in page pixels, direction 1 (the
// default) or 0. The same layout as the painters' ellipse geometry.
struct DrawRotation {
  float angle;
  int32_t centreX;
  int32_t centreY;
  int32_t direction;
};

// Corner diameter of a rounding value for a box whose smaller side is `size`:
// no value or an empty one gives size / 4, "Npx" twice N, a number p the
// fraction size * p / 50 rounded half away from zero; never more than size.
int32_t Draw_cornerDiameter(const ValueSource* value, int32_t size);

// Draws the painter's draw procedures over its box (x, y, w, h); the number of
// action records walked.
int32_t Draw_callFromObject(TeqObject* object, MPainter* painter, uint8_t alpha, int16_t x, int16_t y, int16_t w,
                            int16_t h);
// Walks `count` records from `first`: the REPAINT records run when `run` is
// set, a loop body runs once per round of its counter. Answers the records
// consumed up to a loop end.
uint16_t Draw_runActions(MPainter* painter, TeqObject* object, ActionRecord* first, uint16_t count, int run,
                         const ActionRecord* loop, uint8_t alpha, int16_t x, int16_t y, int16_t w, int16_t h);
// Draws one shape (`shape` is the text after "Draw_") of a draw call.
void Draw_runShapeList(const char* shape, const ActionRecord* call, uint8_t alpha, int16_t x, int16_t y, int16_t w,
                       int16_t h);
// Reads up to `available` rotation values from `first` on into `rotation`
// (angle; centre x and y and direction when their texts are not empty).
void Draw_rotationParams(const ValueSource* first, DrawRotation* rotation, int32_t available, int16_t x, int16_t y,
                         int16_t w, int16_t h);
// (largest + smallest) / 2 of the values, truncated.
int32_t Draw_midRange(const int16_t* values, int32_t count);
// The source's text, or "" when it has none.
const char* Draw_valueText(const ValueSource* source);
