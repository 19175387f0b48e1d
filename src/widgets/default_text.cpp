/*
 * Loads a static text object from a page stream and paints it from its header: the registered
 * loader installs the notify procedure in the object it creates, and that procedure draws on
 * NE_PAINT.
 */
#include "widgets/default_text.h"

#include "draw/draw_prim.h"
#include "draw/draw_shapes.h"
#include "draw/draw_text.h"
#include "draw/gfx_font_cache.h"
#include "page/painter_factory.h"
#include "page/teq_if.h"
#include "page/teq_scale.h"
#include "widgets/painter_common.h"

// The stream is consumed in order: the text, then x, then y. Without a new object nothing is read,
// and the result is 0 in both cases.
int DefaultTextP_load(TeqSource& s, TeqAttrs* attrs, int) {
  int16_t id = -1;
  auto* o = reinterpret_cast<DefaultTextObject*>(OB_LoadObj(sizeof(DefaultTextObject), &id));
  if (o == nullptr) return 0;
  TEQ_applyAttributes(&o->header, attrs);
  o->text = nullptr;
  TeqIF_readUtfAlloc(s, &o->text, VK_STRING);
  auto x = static_cast<int16_t>(TeqIF_readU32(s));
  auto y = static_cast<int16_t>(TeqIF_readU32(s));
  TEQ_scaleShort(&x, 0);
  TEQ_scaleShort(&y, 1);
  o->textX = x;
  o->textY = y;
  o->header.notify = DefaultTextP_notify;
  return 0;
}

// The text box is inset by 2 on each side, so a width of 100 leaves 96; the text takes the line
// colour.
void DefaultTextP_draw(DefaultTextObject* o) {
  const TeqObject& h = o->header;
  if (h.flags & FLAG_FILL) DRAW_fillRectAlpha(h.x, h.y, h.w, h.h, h.fillColor, 255);
  if (h.flags & FLAG_OUTLINE) DRAW_rectFrameAlpha(h.x, h.y, h.w, h.h, h.lineColor, 255, 1);
  DrawContext& c = DRAW_ctx();
  c.font = h.font != nullptr ? h.font : GFX_defaultFont();
  GW_SelectFont();
  if (o->text != nullptr) DRAW_text(o->text, h.x + 2, h.y + 2, h.w - 4, h.h - 4, DRAW_TEXT_BOTTOM, h.lineColor);
}

// Answers -1 when the id has no object, otherwise the id itself.
int16_t DefaultTextP_notify(int16_t id, int16_t event, int32_t, void* pointer) {
  auto* o = reinterpret_cast<DefaultTextObject*>(OB_get(id));
  if (o == nullptr) return -1;
  switch (event) {
    case NE_PAINT: DefaultTextP_draw(o); return id;
    case NE_REPAINT_CHANGED: return id;
    default: OB_defaultNotify(id, event, pointer); return id;
  }
}

void DEFAULTTEXT_register() { TEQ_setPainterLoader(PL_DefaultTextP, DefaultTextP_load); }
