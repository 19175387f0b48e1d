#pragma once
// The rectangle painter: filled and framed from its header.
#include <cstdint>

#include "page/mpainter.h"
#include "page/object_table.h"
#include "page/teq_source.h"

struct XRectangleObject {
  TeqObject header;
  MPainter* mpainter;  // null on pages without painter records
};

// Loader of class 1, "XRectangleP" and "DefaultRectangleP".
int XRectangleP_load(TeqSource& s, TeqAttrs* attrs, int variant);
int16_t XRectangleP_notify(int16_t id, int16_t event, int32_t argument, void* pointer);
void XRectangleP_draw(XRectangleObject* object, int fullPaint);
// A filled and framed rectangle made in code (dialog backgrounds); null when out of memory.
TeqObject* XRectangleP_create(int16_t x, int16_t y, int16_t w, int16_t h, ColorRef fill, ColorRef line);
// A frame inside the box: lines wider than 1 are moved in by half their width.
void DRAW_objectFrame(ColorRef colour, uint8_t alpha, int32_t width, int32_t style, int32_t corner, int32_t x,
                      int32_t y, int32_t w, int32_t h);

// Puts the loader into the painter factory and the code-made rectangle into the page reader.
void XRECT_register();
