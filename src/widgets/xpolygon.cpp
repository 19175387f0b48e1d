/*
 * Loads, draws and hit-tests polygons and polylines kept as two parallel coordinate arrays in heap
 * 1. A loader opens the object, reads its points and installs the notify function, through which
 * painting and presses arrive later. Drawing uses the stored points directly when only an offset
 * applies, and otherwise stretches and turns scratch copies before filling and outlining. The hit
 * test repeats the offset and the stretch but not the rotation. Both arrays are null or both are
 * set, so code must test them and not just the count, which can be non-zero without points.
 */
#include "widgets/xpolygon.h"

#include <algorithm>
#include <cstring>

#include "core/heap.h"
#include "draw/draw_prim.h"
#include "draw/draw_shape_list.h"
#include "draw/draw_shapes.h"
#include "page/painter_factory.h"
#include "page/teq_if.h"
#include "page/teq_scale.h"
#include "widgets/painter_common.h"
#include "widgets/painter_input.h"
#include "widgets/painter_paint.h"

namespace {

// Reads count and points; arrays null when heap 1 has no room (the points are
// still read past, so the page stays in step).
int readPoints(TeqSource& s, uint16_t* count, int16_t** xs, int16_t** ys) {
  const int version = TEQ_reader().version;
  // Both formats keep the low 16 bits of the count, so the loop below reads exactly as many points
  // as *count reports.
  const uint32_t n = version < 105 ? (TeqIF_readU32(s) & 0xFFFF) : static_cast<uint16_t>(TeqIF_readVarint(s));
  *count = static_cast<uint16_t>(n);
  *xs = *ys = nullptr;
  if (n == 0) return 1;
  auto* x = static_cast<int16_t*>(MU_allocHeap1(n * sizeof(int16_t)));
  // The second array is requested only after the first succeeded, so a non-null y means that both
  // exist.
  auto* y = x == nullptr ? nullptr : static_cast<int16_t*>(MU_allocHeap1(n * sizeof(int16_t)));
  const bool scaleX = TEQ_isScaled(1) != 0, scaleY = TEQ_isScaled(2) != 0;
  for (uint32_t i = 0; i < n; ++i) {
    int16_t px = 0, py = 0;
    int read = version < 105 ? TeqIF_readPoint3(s, &px, &py) : TeqIF_readPackedPoint(s, &px, &py);
    // On a cut stream the count is already set while the arrays stay null, which the draw and hit
    // functions treat as nothing to show.
    if (read == 0) return 0;
    // Scaling comes before the dialog offset, so the offset itself is not scaled by these calls.
    if (scaleX) TEQ_scaleShort(&px, 0);
    if (scaleY) TEQ_scaleShort(&py, 1);
    OB_applyDialogOffset(&px, &py);
    if (y != nullptr) x[i] = px, y[i] = py;
  }
  if (y != nullptr) *xs = x, *ys = y;
  return 1;
}

// A coordinate moved past the 16-bit range stays at its edge, where it is drawn
// and hit alike, instead of wrapping to the other side.
int16_t clamped(float v) {
  // The clamp must come before the cast, because converting an out-of-range float to int16_t is
  // undefined. Fractions are cut towards zero.
  return static_cast<int16_t>(std::clamp(v, float{INT16_MIN}, float{INT16_MAX}));
}

// Stretches one axis by `grow`: each value moves in proportion to its distance
// from the smallest; `limitMaxAtZero` keeps the largest at least 0 (drawing).
void stretch(int16_t* v, int32_t count, int32_t grow, bool limitMaxAtZero) {
  if (grow == 0 || count == 0) return;
  // With values 10, 20, 30 and a growth of 10 the span is 20, so they become 10, 25, 40: the
  // smallest stays put and the largest takes the whole growth. Raising a negative maximum to 0
  // widens the span and so weakens the stretch.
  int32_t lo = *std::min_element(v, v + count), hi = *std::max_element(v, v + count);
  if (limitMaxAtZero && hi < 0) hi = 0;
  // Equal values have no span to divide by and stay as they are; the drawing code handles the
  // two-point case with growSecond.
  if (hi == lo) return;
  for (int32_t i = 0; i < count; ++i)
    v[i] = clamped(static_cast<float>(v[i]) +
                   static_cast<float>(v[i] - lo) * static_cast<float>(grow) / static_cast<float>(hi - lo));
}

// Two points one above the other: the second moves by the whole growth.
void growSecond(int16_t* v, int32_t grow) {
  // The sum is formed in 64 bits so that it cannot overflow before the clamp: 32000 + 1000 ends at
  // 32767.
  v[1] = static_cast<int16_t>(std::clamp<int64_t>(int64_t{v[1]} + grow, INT16_MIN, INT16_MAX));
}

// The copy has no release of its own. Callers note the heap position first and rewind to it, also
// when this returns null.
int16_t* copyToHeap(const int16_t* v, int32_t count) {
  auto* out = static_cast<int16_t*>(MU_allocHeap1(static_cast<uint32_t>(count) * sizeof(int16_t)));
  if (out != nullptr) std::memcpy(out, v, static_cast<size_t>(count) * sizeof(int16_t));
  return out;
}

// Strokes either the stored points or scratch copies; `scratch` says which, and it selects the
// drawing call for opaque polylines. The caller has already checked that an outline is wanted.
void outlineStored(const XPolygonObject* object, const PaintState& s, const int16_t* xs, const int16_t* ys,
                   bool scratch) {
  const bool polyline = object->kind == POLY_KIND_POLYLINE;
  const int32_t n = object->count;
  if (s.lineAlpha == 255) {
    if (s.lineStyle == LINE_STYLE_NONE || s.lineWidth < 1) {
      if (!polyline || scratch) return;
    }
    if (polyline && scratch)
      GW_DrawPolylineStyled(xs, ys, n, s.dx, s.dy, s.line, s.lineStyle, s.lineWidth, s.lineEnds);
    else if (polyline)
      DRAW_polylineStyled(xs, ys, n, s.dx, s.dy, s.line, s.lineStyle, s.lineWidth, s.lineEnds);
    else
      GW_DrawPolygonFrame(xs, ys, n, s.dx, s.dy, s.line, s.lineStyle, s.lineWidth);
  } else {
    // The translucent route serves both kinds with one call; 0x80 is added to the style for
    // polygons and left out for polylines.
    DRAW_polygonFrame(xs, ys, n, s.dx, s.dy, s.line, s.lineAlpha, s.lineWidth, s.lineStyle | (polyline ? 0 : 0x80));
  }
}

// The offset is not added to the centre, because the points are turned in their stored position
// and the draw calls shift them by s.dx and s.dy afterwards.
void centreOf(const XPolygonObject* object, const PaintState& s, EllipseGeometry* g) {
  int16_t cx = 0, cy = 0;
  MP_referencePoint(&cx, &cy, object->mpainter, s.record[PR_CENTRE_X], s.record[PR_CENTRE_Y], s.record[PR_CENTRE_DX],
                    s.record[PR_CENTRE_DY], s.dx, s.dy);
  g->centreX = cx;
  g->centreY = cy;
}

}  // namespace

int XPolygoneP_readPoints(TeqSource& s, XPolygonObject* object) {
  return readPoints(s, &object->count, &object->xs, &object->ys);
}

int DefaultPolylineP_readPoints(TeqSource& s, DefaultPolylineObject* object) {
  return readPoints(s, &object->count, &object->xs, &object->ys);
}

// Only variants 8 and 13 carry a painter record. Any other variant gets kind 0, which is drawn as
// a polygon because only 13 counts as a polyline. The result of reading the points is not passed
// on: the object stays, with null arrays if that failed.
int XPolygoneP_load(TeqSource& s, TeqAttrs* attrs, int variant) {
  const bool withRecord = variant == POLY_KIND_POLYGON || variant == POLY_KIND_POLYLINE;
  auto* object = PAINTER_openObject<XPolygonObject>(s, attrs, withRecord);
  if (object == nullptr) return 0;
  object->kind = withRecord ? static_cast<uint16_t>(variant) : 0;
  XPolygoneP_readPoints(s, object);
  object->header.notify = XPolygoneP_notify;
  return 0;
}

int DefaultPolygoneP_load(TeqSource& s, TeqAttrs* attrs, int) { return XPolygoneP_load(s, attrs, 0); }

int DefaultPolylineP_load(TeqSource& s, TeqAttrs* attrs, int) {
  auto* object = PAINTER_openObject<DefaultPolylineObject>(s, attrs, false);
  if (object == nullptr) return 0;
  DefaultPolylineP_readPoints(s, object);
  object->header.notify = DefaultPolylineP_notify;
  return 0;
}

// Turns the stored points themselves, unlike the drawing code, so repeated calls add up.
void XPolygoneP_rotatePoints(XPolygonObject* object, const EllipseGeometry* geometry) {
  if (object->xs == nullptr || object->ys == nullptr || geometry == nullptr) return;
  ELLIPSE_rotate(object->xs, object->ys, object->count, *geometry);
}

void DefaultPolygoneP_draw(XPolygonObject* object) {
  const TeqObject& o = object->header;
  if (object->xs == nullptr || object->ys == nullptr) return;
  if (o.flags & FLAG_FILL) GW_FillPolygon(object->xs, object->ys, object->count, 0, 0, o.fillColor);
  if (o.flags & FLAG_OUTLINE) GW_DrawPolylineWide(object->xs, object->ys, object->count, 0, 0, o.lineColor, 1, 1);
}

void DefaultPolylineP_draw(DefaultPolylineObject* object) {
  if (object->xs == nullptr || object->ys == nullptr) return;
  // Each step joins a point to the one before it, so n points give n - 1 lines and the shape is
  // not closed; 0 or 1 points draw nothing.
  for (int32_t i = 1; i < object->count; ++i)
    GW_DrawLine(object->xs[i - 1], object->ys[i - 1], object->xs[i], object->ys[i], object->header.lineColor, 1);
}

void XPolygoneP_draw(XPolygonObject* object, int fullPaint) {
  TeqObject& o = object->header;
  MPainter* mp = object->mpainter;
  PaintState s;
  PAINT_begin(&o, &s, fullPaint);
  if (!PAINT_walk(&o, mp, &s)) return;
  if (PAINT_drawnNotAvailable(&o, mp, &s)) return;
  if (!s.changed) return;
  PAINT_blockedColours(&o, mp, &s);
  if (s.objectAlpha == 0) return;
  if (s.objectAlpha < 255) {
    s.fillAlpha = PAINT_underObject(s.fillAlpha, s.objectAlpha);
    s.lineAlpha = PAINT_underObject(s.lineAlpha, s.objectAlpha);
  }
  const bool outline = s.outlineOn && s.lineAlpha != 0 && s.lineWidth >= 1;
  const int32_t n = object->count;
  if (object->xs != nullptr && object->ys != nullptr && n > 0) {
    const auto turn = static_cast<int32_t>(s.rotation);
    // Full turns such as 360 or -720 count as no rotation. Without a turn or growth the stored
    // points serve as they are and no scratch memory is needed.
    if (turn % 360 == 0 && s.dw == 0 && s.dh == 0) {
      if (s.fillOn) DRAW_fillPolygon(object->xs, object->ys, n, s.dx, s.dy, s.fill, s.fillAlpha);
      if (outline) outlineStored(object, s, object->xs, object->ys, false);
    } else {
      // Scratch copies, released by rewinding heap 1: the stored points never change here.
      const uint32_t mark = MU_getHeapPosition();
      int16_t* xs = copyToHeap(object->xs, n);
      int16_t* ys = xs == nullptr ? nullptr : copyToHeap(object->ys, n);
      if (ys != nullptr) {
        if (s.dw != 0) {
          // Two points with the same x have no span, so stretch would leave them alone. Moving the
          // second one instead turns x values 50, 50 with a growth of 10 into 50, 60.
          if (n == 2 && xs[0] == xs[1])
            growSecond(xs, s.dw);
          else
            stretch(xs, n, s.dw, true);
        }
        if (s.dh != 0) {
          if (n == 2 && ys[0] == ys[1])
            growSecond(ys, s.dh);
          else
            stretch(ys, n, s.dh, true);
        }
        // Rotation follows the stretch because dw and dh are growths along the unrotated axes; the
        // other order would skew the shape.
        if (turn % 360 != 0) {
          EllipseGeometry g{s.rotation, 0, 0, s.clockwise ? 1 : 0};
          centreOf(object, s, &g);
          ELLIPSE_rotate(xs, ys, n, g);
        }
        if (s.fillOn && s.fillAlpha != 0) {
          if (s.fillAlpha == 255)
            GW_FillPolygon(xs, ys, n, s.dx, s.dy, s.fill);
          else
            DRAW_fillPolygonBlended(xs, ys, n, s.dx, s.dy, s.fill, s.fillAlpha);
        }
        if (outline) outlineStored(object, s, xs, ys, true);
      }
      // Also releases the first copy when the second could not be made. Nothing allocated since
      // the mark may be used after this.
      MU_setHeapPosition(mark);
    }
  }
  // Stands outside the points block, so the draw procedure still runs for an object whose points
  // are missing.
  if ((o.state & PAINTER_STATE_DRAW_PROCEDURE) != 0 && mp != nullptr)
    Draw_callFromObject(&o, mp, s.objectAlpha, o.x, o.y, o.w, o.h);
}

// Cuts the shape with a horizontal line at the point's height, sorts the places where edges cross
// it and takes them in pairs as inside stretches. Areas enclosed twice therefore count as outside.
// The closing edge is included for polylines too.
bool XPolygoneP_hitTest(const XPolygonObject* object, const ObPoint* point) {
  const int32_t n = object->count;
  if (object->xs == nullptr || object->ys == nullptr || n == 0) return false;
  const TeqObject& o = object->header;
  int32_t dx = 0, dy = 0, dw = 0, dh = 0;
  if (object->mpainter != nullptr) {
    // Without a PaintState at hand, the move and growth come from comparing the object's present
    // box with the one in its painter record.
    dx = o.x - object->mpainter->x;
    dy = o.y - object->mpainter->y;
    dw = o.w - object->mpainter->w;
    dh = o.h - object->mpainter->h;
  }
  const uint32_t mark = MU_getHeapPosition();
  const int16_t* xs = object->xs;
  const int16_t* ys = object->ys;
  if (dw != 0 || dh != 0) {
    int16_t* sx = copyToHeap(object->xs, n);
    int16_t* sy = sx == nullptr ? nullptr : copyToHeap(object->ys, n);
    if (sy == nullptr) {
      MU_setHeapPosition(mark);
      return false;
    }
    stretch(sx, n, dw, false);
    stretch(sy, n, dh, false);
    xs = sx;
    ys = sy;
  }
  const int32_t minX = *std::min_element(xs, xs + n) + dx, maxX = *std::max_element(xs, xs + n) + dx;
  // The vertical move is taken off the point, while the horizontal one is added to the crossings
  // and limits; the arrays themselves need no shift.
  const int32_t px = point->x, py = point->y - dy;
  int32_t crossings[POLY_MAX_CROSSINGS];
  int32_t found = 0;
  // The second condition keeps the writes inside the fixed array; edges after the 256th crossing
  // are not looked at.
  for (int32_t i = 0; i < n && found < POLY_MAX_CROSSINGS; ++i) {
    const int32_t a = i == 0 ? n - 1 : i - 1;
    // One end of the test is strict and the other is not, so a corner between a rising pair of
    // edges counts once and a level edge never counts, which also keeps the divisor from being 0.
    // For an edge from (0,0) to (10,20) and py = 10 the crossing is 0 + 10 * 10 / 20 = 5.
    const int32_t ya = ys[a], yb = ys[i];
    // Points over the whole 16-bit range make the product overflow 32 bits; the
    // quotient is never wider than the edge.
    if ((ya < py && yb >= py) || (yb < py && ya >= py))
      crossings[found++] =
          xs[a] + static_cast<int32_t>(int64_t{py - ya} * (xs[i] - xs[a]) / (yb - ya)) + dx;
  }
  // The copies are no longer needed: the limits and crossings were worked out above.
  MU_setHeapPosition(mark);
  std::sort(crossings, crossings + found);
  // Crossings 10, 20, 40, 60 make the stretches 10 to 20 and 40 to 60, so px = 50 hits and px = 30
  // does not. An unpaired last crossing is ignored.
  for (int32_t i = 0; i + 1 < found; i += 2) {
    int32_t from = crossings[i], to = crossings[i + 1];
    if (from >= maxX) break;
    if (to <= minX) continue;
    from = std::max(from, minX);
    to = std::min(to, maxX);
    if (px >= from && px <= to) return true;
  }
  return false;
}

// Fewer than three points enclose no area, so such a shape takes no presses even if it has
// actions.
bool XPolygoneP_hitForActions(const XPolygonObject* object, const ObPoint* point) {
  const MPainter* mp = object->mpainter;
  if (object->count < 3 || object->xs == nullptr || mp == nullptr || mp->nActions == 0 || mp->actions == nullptr)
    return false;
  return XPolygoneP_hitTest(object, point);
}

namespace {

// Overwrites the stored points for good, with factors[0] for x and factors[1] for y. It reaches
// the shared event code through the table in XPolygoneP_notify.
void rescalePolygonPoints(XPolygonObject* object, const double* factors) {
  if (object->xs == nullptr || object->ys == nullptr) return;
  for (int32_t i = 0; i < object->count; ++i) {
    object->xs[i] = PAINTER_scaledCoordinate(object->xs[i], factors[0]);
    object->ys[i] = PAINTER_scaledCoordinate(object->ys[i], factors[1]);
  }
}

}  // namespace

int16_t XPolygoneP_notify(int16_t id, int16_t event, int32_t, void* pointer) {
  // The hit test finds nothing while the points are missing.
  static constexpr ShapeClass<XPolygonObject> polygon{
      XPolygoneP_draw, DefaultPolygoneP_draw, XPolygoneP_hitTest, XPolygoneP_hitForActions, rescalePolygonPoints,
      false};
  auto* object = reinterpret_cast<XPolygonObject*>(OB_get(id));
  if (object == nullptr) return -1;
  return PAINTER_shapeNotify(polygon, object, object->mpainter, id, event, pointer);
}

// This object has no painter record, so it bypasses PAINTER_shapeNotify. Both paint events redraw
// it in full, and the rest go to the default handler.
int16_t DefaultPolylineP_notify(int16_t id, int16_t event, int32_t, void* pointer) {
  auto* object = reinterpret_cast<DefaultPolylineObject*>(OB_get(id));
  if (object == nullptr) return -1;
  if (event == NE_PAINT || event == NE_REPAINT_CHANGED) {
    DefaultPolylineP_draw(object);
    return id;
  }
  return OB_defaultNotify(id, event, pointer);
}

void XPOLYGON_register() {
  TEQ_setPainterLoader(PL_XPolygoneP, XPolygoneP_load);
  TEQ_setPainterLoader(PL_DefaultPolygoneP, DefaultPolygoneP_load);
  TEQ_setPainterLoader(PL_DefaultPolylineP, DefaultPolylineP_load);
}
