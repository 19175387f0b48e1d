#include "widgets/xrectangle.h"

#include "core/heap.h"
#include "draw/draw_shapes.h"
#include "page/painter_factory.h"
#include "page/teq_hooks.h"
#include "page/teq_if.h"
#include "widgets/painter_common.h"
#include "draw/draw_trace.h"

int XRectangleP_load(TeqSource& s, TeqAttrs* attrs, int) {
  int16_t id = -1;
  auto* object = reinterpret_cast<XRectangleObject*>(OB_LoadObj(sizeof(XRectangleObject), &id));
  if (object == nullptr) return 0;
  TEQ_applyAttributes(&object->header, attrs);
  object->mpainter = nullptr;
  if (TEQ_reader().version >= 100) {
    MPainter* mpainter = PAINTER_loadRecord(s, &object->header, id);
    if (mpainter == nullptr) return 0;
    PAINTER_copyBox(mpainter, &object->header);
    object->mpainter = mpainter;
  }
  object->header.notify = XRectangleP_notify;
  return 0;
}

void DRAW_objectFrame(ColorRef colour, uint8_t alpha, int32_t width, int32_t style, int32_t corner, int32_t x,
                      int32_t y, int32_t w, int32_t h) {
  DRAW_TRACE(colour, alpha, width, style, corner, x, y, w, h);
  if (width > 1) {
    int32_t half = width / 2;
    x += half;
    y += half;
    w -= 2 * half;
    h -= 2 * half;
  }
  if (style != 0 && alpha > 10)
    DRAW_roundRectFrameStyled(x, y, w, h, corner, colour, style, width);
  else
    DRAW_roundRectFrameAlpha(x, y, w, h, corner, colour, alpha, width);
}

void XRectangleP_draw(XRectangleObject* object, int fullPaint) {
  TeqObject& o = object->header;
  o.state &= static_cast<uint8_t>(~0x06);
  // A painter of the page file redraws on an update only when its repaint
  // properties changed; one made in code has none to compare.
  if (object->mpainter != nullptr) {
    o.x = object->mpainter->x;
    o.y = object->mpainter->y;
    o.w = object->mpainter->w;
    o.h = object->mpainter->h;
    if (!fullPaint) return;
  }
  int32_t x = o.x, y = o.y, w = o.w, h = o.h;
  if (w == 0 || h == 0) return;
  if (w < 0) {
    x += w;
    w = -w;
  }
  if (h < 0) {
    y += h;
    h = -h;
  }
  int32_t width = o.lineWidth;
  bool fill = (o.flags & FLAG_FILL) != 0;
  bool outline = (o.flags & FLAG_OUTLINE) != 0 && width >= 1 && o.lineStyle != LINE_STYLE_NONE;
  if (fill) {
    int32_t inset = outline && o.lineStyle == 0 && 2 * width <= w && 2 * width <= h ? width : 0;
    DRAW_fillRectAlpha(x + inset, y + inset, w - 2 * inset, h - 2 * inset, o.fillColor, 255);
  }
  if (outline) DRAW_objectFrame(o.lineColor, 255, width, o.lineStyle, 0, x, y, w, h);
}

int16_t XRectangleP_notify(int16_t id, int16_t event, int32_t, void* pointer) {
  auto* object = reinterpret_cast<XRectangleObject*>(OB_get(id));
  if (object == nullptr) return -1;
  switch (event) {
    case NE_PAINT: XRectangleP_draw(object, 1); return id;
    case NE_REPAINT_CHANGED: XRectangleP_draw(object, 0); return id;
    default: return OB_defaultNotify(id, event, pointer);
  }
}

TeqObject* XRectangleP_create(int16_t x, int16_t y, int16_t w, int16_t h, ColorRef fill, ColorRef line) {
  int16_t id = -1;
  auto* object = reinterpret_cast<XRectangleObject*>(OB_LoadObj(sizeof(XRectangleObject), &id));
  if (object == nullptr) return nullptr;
  OB_applyDialogOffset(&x, &y);
  TeqObject& o = object->header;
  o.x = x;
  o.y = y;
  o.w = w;
  o.h = h;
  o.fillColor = fill;
  o.lineColor = line;
  o.flags |= FLAG_FILL | FLAG_OUTLINE;
  o.lineStyle = 0;
  o.lineWidth = 1;
  o.painterType = 0;
  o.notify = XRectangleP_notify;
  object->mpainter = nullptr;
  return &o;
}

void XRECT_register() {
  TEQ_setPainterLoader(PL_XRectangleP, XRectangleP_load);
  TEQ_hooks().createRectangle = XRectangleP_create;
}
