#pragma once
// The polygon and polyline painters: point lists from the page, drawn with an
// offset, stretched to a resized box and rotated on scratch copies in heap 1;
// presses count only inside the polygon.
#include <cstdint>

#include "page/mpainter.h"
#include "page/object_table.h"
#include "page/teq_source.h"
#include "widgets/ellipse.h"

constexpr uint16_t POLY_KIND_POLYGON = 8;
constexpr uint16_t POLY_KIND_POLYLINE = 13;

struct XPolygonObject {
  TeqObject header;
  MPainter* mpainter;  // null for DefaultPolygoneP
  uint16_t count;
  uint16_t kind;  // POLY_KIND_*, set with a painter record
  int16_t* xs;    // heap 1; null when they could not be allocated
  int16_t* ys;
};

struct DefaultPolylineObject {
  TeqObject header;
  uint16_t count;
  int16_t* xs;
  int16_t* ys;
};

// variant: 8 polygon, 13 polyline ("XPolygoneP" and "XPolylineP", with a painter record).
int XPolygoneP_load(TeqSource& s, TeqAttrs* attrs, int variant);
int DefaultPolygoneP_load(TeqSource& s, TeqAttrs* attrs, int variant);
int DefaultPolylineP_load(TeqSource& s, TeqAttrs* attrs, int variant);
// Reads the count and the points into heap-1 arrays: 1, 0 when the stream was cut.
int XPolygoneP_readPoints(TeqSource& s, XPolygonObject* object);
int DefaultPolylineP_readPoints(TeqSource& s, DefaultPolylineObject* object);
int16_t XPolygoneP_notify(int16_t id, int16_t event, int32_t argument, void* pointer);
int16_t DefaultPolylineP_notify(int16_t id, int16_t event, int32_t argument, void* pointer);
void XPolygoneP_draw(XPolygonObject* object, int fullPaint);
void DefaultPolygoneP_draw(XPolygonObject* object);
void DefaultPolylineP_draw(DefaultPolylineObject* object);
void XPolygoneP_rotatePoints(XPolygonObject* object, const EllipseGeometry* geometry);
bool XPolygoneP_hitTest(const XPolygonObject* object, const ObPoint* point);
bool XPolygoneP_hitForActions(const XPolygonObject* object, const ObPoint* point);

// Crossings of one scan line that the hit test takes at most.
constexpr int32_t POLY_MAX_CROSSINGS = 256;

void XPOLYGON_register();
