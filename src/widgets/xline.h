#pragma once
// The line painter: a line across its box from the corner its start point
// names, with line ends, styles, alphas and the repaint properties of lines.
#include <cstdint>

#include "page/mpainter.h"
#include "page/object_table.h"
#include "page/teq_source.h"

struct XLineObject {
  TeqObject header;
  MPainter mpainter;  // empty on pages below version 100
  int16_t x1, x2, y1, y2;
};

// Loader of class 2, "XLineP" and "DefaultLineP".
int XLineP_load(TeqSource& s, TeqAttrs* attrs, int variant);
int16_t XLineP_notify(int16_t id, int16_t event, int32_t argument, void* pointer);
void XLineP_draw(XLineObject* object, int fullPaint);

void XLINE_register();
