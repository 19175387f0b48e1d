#pragma once
// The gradient painter with repaint properties (colours, direction, outline,
// visibility), and its action-less top-to-bottom form IDegradeVP.
#include <cstdint>

#include "page/mpainter.h"
#include "page/object_table.h"
#include "page/teq_source.h"

struct XDegradeVPObject {
  TeqObject header;
  MPainter* mpainter;  // null for IDegradeVP
};

// Loader of class 11 and "XDegradeVP".
int XDegradeVP_load(TeqSource& s, TeqAttrs* attrs, int variant);
// Notify handler of both gradient classes.
int16_t XDegradeVP_notify(int16_t id, int16_t event, int32_t argument, void* pointer);
void XDegradeVP_draw(XDegradeVPObject* object, int fullPaint);

// Puts the XDegradeVP and IDegradeVP loaders into the painter factory.
void XDEGRADEVP_register();
