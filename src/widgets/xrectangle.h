#pragma once
// The rectangle painter: filled and framed from its header and its repaint
// properties (colours, alphas, rounded corners, gradients, box offsets, level
// fill, blocked colours), redrawn on an update only when they changed.
#include <cstdint>

#include "draw/draw_gradient_fill.h"
#include "page/mpainter.h"
#include "page/object_table.h"
#include "page/teq_source.h"

struct XRectangleObject {
  TeqObject header;
  MPainter* mpainter;  // null on pages without painter records
  void* dragState;     // its drag and swipe gestures; null when it has none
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

// Reads "linear|radial|axial|0|1|2 [angle | cx cy] [start colour] [end colour]"
// into spec; the kind, or GRADIENT_NONE with spec unchanged.
uint8_t DRAW_parseGradientSpec(const char* text, GradientSpec* spec);

// Puts the loader into the painter factory and the code-made rectangle into the page reader.
void XRECT_register();
