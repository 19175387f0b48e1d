/*
 * Loads, paints and rescales a straight line that is stored as a box and a start point. Loading
 * turns these into two end points, which are kept beside the box; painting shifts them by the
 * offsets that the repaint walk collects in a PaintState. Events go through the shared shape
 * handler, which gets the line's own draw and rescale functions.
 */
#include "widgets/xline.h"

#include <algorithm>

#include "draw/draw_shapes.h"
#include "page/painter_factory.h"
#include "page/teq_if.h"
#include "page/teq_scale.h"
#include "widgets/painter_common.h"
#include "widgets/painter_input.h"
#include "widgets/painter_paint.h"

int XLineP_load(TeqSource& s, TeqAttrs* attrs, int) {
  const int version = TEQ_reader().version;
  auto* object = PAINTER_openObject<XLineObject>(s, attrs, version >= 100);
  if (object == nullptr) return 0;
  TeqObject& o = object->header;
  int16_t sx, sy;
  if (version < 105) {
    sx = static_cast<int16_t>(TeqIF_readU32(s) & 0xFFFF);
    sy = static_cast<int16_t>(TeqIF_readU32(s) & 0xFFFF);
    TEQ_scaleShort(&sx, 0);
    TEQ_scaleShort(&sy, 1);
  } else {
    TeqIF_readPoint(s, &sx, &sy);
  }
  // A one-pixel side stays one pixel on a scaled page.
  const PageScale& scale = TEQ_pageScale();
  if (o.w == static_cast<int16_t>(scale.xFactor)) o.w = 1;
  if (o.h == static_cast<int16_t>(scale.yFactor)) o.h = 1;
  PAINTER_copyBox(&object->mpainter, &o);
  // The start point is compared with the box next, so it has to be in the same coordinates.
  OB_applyDialogOffset(&sx, &sy);
  const bool left = sx == o.x, top = sy == o.y;
  const int16_t right = static_cast<int16_t>(o.x + o.w), bottom = static_cast<int16_t>(o.y + o.h);
  // A box at 10, 20 of size 30 by 40 with its start at 10, 60 gives a line from 10, 60 to 40, 20.
  // A start that is not on the left or top edge counts as right or bottom.
  object->x1 = left ? o.x : right;
  object->y1 = top ? o.y : bottom;
  object->x2 = left ? right : o.x;
  object->y2 = top ? bottom : o.y;
  // Diagonal lines stop one pixel short of their end corner.
  if (version >= 101 && object->x1 != object->x2 && object->y1 != object->y2) {
    // The line from 10, 60 to 40, 20 ends at 39, 21. In a box one pixel high both y values become
    // equal here, which makes the line level.
    object->x2 = static_cast<int16_t>(object->x2 + (object->x1 < object->x2 ? -1 : 1));
    object->y2 = static_cast<int16_t>(object->y2 + (object->y1 < object->y2 ? -1 : 1));
  }
  o.notify = XLineP_notify;
  if (version >= 100) PAINTER_inputHooks().readFocusLinks(&o);
  return 0;
}

void XLineP_draw(XLineObject* object, int fullPaint) {
  TeqObject& o = object->header;
  MPainter* mp = &object->mpainter;
  PaintState s;
  PAINT_begin(&o, &s, fullPaint);
  if (!PAINT_walk(&o, mp, &s)) return;
  if (PAINT_drawnNotAvailable(&o, mp, &s, std::max<int32_t>(s.lineWidth, 3))) return;
  if (!s.changed) return;
  // Has to come before PAINT_blockedColours, which gets the same records.
  s.record[PR_BLOCKED_FILL] = -1;  // lines have no fill
  PAINT_blockedColours(&o, mp, &s);
  if (s.lineWidth < 1 || s.lineStyle == LINE_STYLE_NONE || s.objectAlpha == 0) return;
  if (s.objectAlpha < 255) DRAW_scaleAlpha(&s.lineAlpha, s.objectAlpha);
  PAINT_levelFill(&o, mp, &s);
  const int32_t x1 = object->x1 + s.dx, x2 = object->x2 + s.dx + s.dw;
  int32_t y1 = object->y1 + s.dy, y2 = object->y2 + s.dy;
  // A change of height moves the lower end and leaves the upper one: with y1 = 60, y2 = 21 and dh
  // = 5, y1 becomes 65.
  if (object->y1 > object->y2)
    y1 += s.dh;
  else
    y2 += s.dh;
  // Line style and line ends are passed on only for an opaque line.
  if (s.lineAlpha == 255)
    DRAW_lineStyled(x1, y1, x2, y2, s.line, s.lineStyle, s.lineWidth, s.lineEnds);
  else
    DRAW_lineAlpha(x1, y1, x2, y2, s.line, s.lineAlpha, s.lineWidth);
}

namespace {

void rescaleLineEnds(XLineObject* object, const double* factors) {
  // The ends are kept apart from the box, so they need scaling of their own: x by the first
  // factor, y by the second.
  object->x1 = PAINTER_scaledCoordinate(object->x1, factors[0]);
  object->x2 = PAINTER_scaledCoordinate(object->x2, factors[0]);
  object->y1 = PAINTER_scaledCoordinate(object->y1, factors[1]);
  object->y2 = PAINTER_scaledCoordinate(object->y2, factors[1]);
}

}  // namespace

int16_t XLineP_notify(int16_t id, int16_t event, int32_t, void* pointer) {
  // Lines take no presses; their record is part of the object, so it is never missing.
  static constexpr ShapeClass<XLineObject> line{XLineP_draw, nullptr, nullptr, nullptr, rescaleLineEnds, true};
  auto* object = reinterpret_cast<XLineObject*>(OB_get(id));
  if (object == nullptr) return -1;
  return PAINTER_shapeNotify(line, object, &object->mpainter, id, event, pointer);
}

void XLINE_register() { TEQ_setPainterLoader(PL_XLineP, XLineP_load); }
