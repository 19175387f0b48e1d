/*
 * Draws ovals and arcs and tests whether a press falls on them. The loaders open the object and
 * install XOvalP_notify, which finds the object by id and hands each event to PAINTER_shapeNotify
 * with a table of this shape's draw and hit functions. XOvalP_draw works in a local PaintState
 * that the PAINT_ helpers fill in, then picks a route by angles, line ends, style and alpha. The
 * hit test reads only the box in the object's header, so it treats an arc like the whole ellipse.
 */
#include "widgets/xoval.h"

#include <cstdlib>

#include "core/heap.h"
#include "draw/draw_ellipse.h"
#include "draw/draw_shape_list.h"
#include "page/painter_factory.h"
#include "page/teq_if.h"
#include "widgets/ellipse.h"
#include "widgets/painter_common.h"
#include "widgets/painter_input.h"
#include "widgets/painter_paint.h"

int XOvalP_load(TeqSource& s, TeqAttrs* attrs, int variant) {
  auto* object = PAINTER_openObject<XOvalObject>(s, attrs, variant == 1);
  if (object == nullptr) return 0;
  object->header.notify = XOvalP_notify;
  return 0;
}

// Passes variant 0 whatever it was given, so no painter record is read and the object opens as a
// plain oval.
int DefaultOvalP_load(TeqSource& s, TeqAttrs* attrs, int) { return XOvalP_load(s, attrs, 0); }

void DefaultOvalP_draw(XOvalObject* object) {
  const TeqObject& o = object->header;
  if (o.flags & FLAG_FILL) DRAW_fillEllipse(o.x, o.y, o.w, o.h, o.fillColor);
  if (o.flags & FLAG_OUTLINE) DRAW_ellipseFrame(o.x, o.y, o.w, o.h, o.lineColor);
}

void XOvalP_draw(XOvalObject* object, int fullPaint) {
  TeqObject& o = object->header;
  MPainter* mp = object->mpainter;
  PaintState s;
  PAINT_begin(&o, &s, fullPaint);
  if (!PAINT_walk(&o, mp, &s)) return;
  if (PAINT_drawnNotAvailable(&o, mp, &s)) return;
  int32_t x = o.x, y = o.y, w = o.w, h = o.h;
  if (w == 0 || h == 0) return;
  // A negative size means the box runs left or up from its start. The start moves before the sign
  // flips: x = 50, w = -20 becomes x = 30, w = 20.
  if (w < 0) x += w, w = -w;
  if (h < 0) y += h, h = -h;
  if (!s.changed) return;
  PAINT_blockedColours(&o, mp, &s);
  if (s.objectAlpha == 0) return;
  if (s.objectAlpha < 255) {
    s.fillAlpha = PAINT_underObject(s.fillAlpha, s.objectAlpha);
    s.lineAlpha = PAINT_underObject(s.lineAlpha, s.objectAlpha);
  }
  int32_t width = s.lineWidth;
  bool outline = s.outlineOn && s.lineAlpha != 0 && width >= 1;
  // Style 0 replaces LINE_STYLE_NONE here because the arc route below passes the style on even
  // when the outline is off.
  if (s.lineStyle == LINE_STYLE_NONE || width < 1) {
    outline = false;
    s.lineStyle = 0;
  }
  if (s.startAngle == s.endAngle && s.lineEnds == 0) {
    const int32_t inset = s.insetByLine ? width : 0;
    // Fill and frame are drawn separately here, since the combined calls further down take neither
    // an inset nor a line style.
    if (s.lineAlpha == 255 && (inset > 0 || (outline && s.lineStyle != 0))) {
      if (s.fillOn) {
        // With a line width of 4 the fill starts 2 further in and is 4 smaller, leaving 2 on each
        // side. A box narrower than the line gives a negative size, which the next two lines turn
        // round.
        int32_t fx = x + inset / 2, fy = y + inset / 2, fw = w - inset, fh = h - inset;
        if (fw < 0) fx += fw, fw = -fw;
        if (fh < 0) fy += fh, fh = -fh;
        if (fw != 0 && fh != 0) DRAW_fillEllipseAlpha(fx, fy, fw, fh, s.fill, s.fillAlpha);
      }
      if (outline) DRAW_ellipseFrameStyled(x, y, w, h, s.line, s.lineStyle, width);
    } else if (s.fillAlpha == 255 && s.lineAlpha == 255) {
      if (s.fillOn && outline)
        DRAW_ellipseWithBorder(x, y, w, h, s.fill, s.line, width);
      else if (s.fillOn)
        DRAW_fillEllipse(x, y, w, h, s.fill);
      else if (outline)
        DRAW_ellipseFrameStyled(x, y, w, h, s.line, s.lineStyle, width);
    } else {
      DRAW_ellipseFillFrameAlpha(x, y, w, h, s.fill, s.fillOn ? s.fillAlpha : 0, s.line, outline ? s.lineAlpha : 0,
                                 width);
    }
  } else {
    EllipseGeometry g{s.rotation, 0, 0, s.clockwise ? 1 : 0};
    int16_t cx = 0, cy = 0;
    if (mp != nullptr)
      MP_referencePoint(&cx, &cy, mp, s.record[PR_CENTRE_X], s.record[PR_CENTRE_Y], s.record[PR_CENTRE_DX],
                        s.record[PR_CENTRE_DY], s.dx, s.dy);
    // DRAW_ellipse takes no separate offset, so the centre has to include the object's move
    // already.
    g.centreX = cx + s.dx;
    g.centreY = cy + s.dy;
    DRAW_ellipse(s.startAngle, s.endAngle, s.fill, s.fillOn ? s.fillAlpha : 0, s.line, outline ? s.lineAlpha : 0, &g,
                 width, s.lineStyle, s.lineEnds, x, y, w, h);
  }
  if ((o.state & PAINTER_STATE_DRAW_PROCEDURE) != 0 && mp != nullptr)
    Draw_callFromObject(&o, mp, s.objectAlpha, static_cast<int16_t>(x), static_cast<int16_t>(y),
                        static_cast<int16_t>(w), static_cast<int16_t>(h));
}

// Mirrors the point into one quadrant as distances from the centre, then follows the ellipse's
// edge from the top to the side. The first edge pixel reached in the point's column is the highest
// there, so the point is inside when it lies no higher. With half axes 4 and 2, column 3 reaches
// height 1: offset (3,1) hits and (3,2) misses.
bool XOvalP_hitTest(const XOvalObject* object, const ObPoint* point) {
  const TeqObject& o = object->header;
  const int64_t a = o.w / 2, b = o.h / 2;
  const int64_t px = std::llabs(point->x - (o.x + a)), py = std::llabs(point->y - (o.y + b));
  if (px > a) return false;
  // Walk the boundary of the first quadrant; the column of the point decides.
  const int64_t a2 = a * a, b2 = b * b;
  int64_t x = 0, y = b;
  auto inColumn = [&]() { return x == px && py <= y; };
  double d1 = static_cast<double>(b2) - static_cast<double>(a2 * b) + 0.25 * static_cast<double>(a2);
  int64_t ddx = 0, ddy = 2 * a2 * y;
  // In the flat part x advances on each step and y drops only now and then; once ddx reaches ddy
  // the edge is steep and the second loop steps y instead.
  while (ddx < ddy) {
    if (inColumn()) return true;
    ++x;
    ddx += 2 * b2;
    if (d1 < 0) {
      d1 += static_cast<double>(ddx + b2);
    } else {
      --y;
      ddy -= 2 * a2;
      d1 += static_cast<double>(ddx - ddy + b2);
    }
  }
  double d2 = static_cast<double>(b2) * (x + 0.5) * (x + 0.5) + static_cast<double>(a2) * (y - 1) * (y - 1) -
              static_cast<double>(a2 * b2);
  while (y >= 0) {
    if (inColumn()) return true;
    --y;
    ddy -= 2 * a2;
    if (d2 > 0) {
      d2 += static_cast<double>(a2 - ddy);
    } else {
      ++x;
      ddx += 2 * b2;
      d2 += static_cast<double>(ddx - ddy + a2);
    }
  }
  return false;
}

// An oval without actions never claims a press, and the walk along the edge is skipped.
bool XOvalP_hitForActions(const XOvalObject* object, const ObPoint* point) {
  const MPainter* mp = object->mpainter;
  if (mp == nullptr || mp->nActions == 0 || mp->actions == nullptr) return false;
  return XOvalP_hitTest(object, point);
}

// The cast from the table entry works because the header is the first member of XOvalObject. An id
// without an object answers -1.
int16_t XOvalP_notify(int16_t id, int16_t event, int32_t, void* pointer) {
  static constexpr ShapeClass<XOvalObject> oval{XOvalP_draw,          DefaultOvalP_draw, XOvalP_hitTest,
                                                XOvalP_hitForActions, nullptr,           false};
  auto* object = reinterpret_cast<XOvalObject*>(OB_get(id));
  if (object == nullptr) return -1;
  return PAINTER_shapeNotify(oval, object, object->mpainter, id, event, pointer);
}

void XOVAL_register() {
  TEQ_setPainterLoader(PL_XOvalP, XOvalP_load);
  TEQ_setPainterLoader(PL_DefaultOvalP, DefaultOvalP_load);
}
