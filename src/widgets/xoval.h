#pragma once
// The oval painter: whole ellipses, arcs and pie segments (rotated about a
// chosen centre), with fill and outline alphas and the repaint properties of
// shapes; presses count only inside the ellipse.
#include <cstdint>

#include "page/mpainter.h"
#include "page/object_table.h"
#include "page/teq_source.h"

struct XOvalObject {
  TeqObject header;
  MPainter* mpainter;  // null for DefaultOvalP
};

// variant 1: the record carries a painter record ("XOvalP", class 7).
int XOvalP_load(TeqSource& s, TeqAttrs* attrs, int variant);
int DefaultOvalP_load(TeqSource& s, TeqAttrs* attrs, int variant);
int16_t XOvalP_notify(int16_t id, int16_t event, int32_t argument, void* pointer);
void XOvalP_draw(XOvalObject* object, int fullPaint);
void DefaultOvalP_draw(XOvalObject* object);
// The point lies inside or on the ellipse of the box (midpoint algorithm).
bool XOvalP_hitTest(const XOvalObject* object, const ObPoint* point);
bool XOvalP_hitForActions(const XOvalObject* object, const ObPoint* point);

void XOVAL_register();
