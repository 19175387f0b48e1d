/*
 * Loads and paints a box with a two-colour gradient and handles its events. Painting walks the
 * repaint records, whose conditions change colours, direction, box, outline and visibility, and
 * compares the conditions that hold with those of the last walk to skip needless redraws. An
 * object without an MPainter has no records and is painted straight from its header.
 */
#include "widgets/xdegrade_vp.h"

#include "draw/draw_prim.h"
#include "draw/draw_shapes.h"
#include "draw/gfx_value.h"
#include "page/cond_eval.h"
#include "page/painter_factory.h"
#include "widgets/gradient.h"
#include "widgets/idegrade_vp.h"
#include "widgets/painter_common.h"

int XDegradeVP_load(TeqSource& s, TeqAttrs* attrs, int) {
  auto* object = PAINTER_openObject<XDegradeVPObject>(s, attrs, true);
  if (object == nullptr) return 0;
  object->header.notify = XDegradeVP_notify;
  return 0;
}

void XDegradeVP_draw(XDegradeVPObject* object, int fullPaint) {
  TeqObject& o = object->header;
  ColorRef fill = o.fillColor;
  ColorRef line = o.lineColor;
  bool fillOn = (o.flags & FLAG_FILL) != 0;
  bool outlineOn = (o.flags & FLAG_OUTLINE) != 0;
  bool leftToRight = false;
  o.state &= static_cast<uint8_t>(~PAINTER_STATE_HIDDEN);
  bool changed = fullPaint != 0;
  MPainter* mp = object->mpainter;
  if (mp != nullptr) {
    // Works on a copy of the unmoved box, so offsets start afresh on each walk and do not add up
    // from paint to paint.
    MpBox box{mp->x, mp->y, mp->w, mp->h};
    // One bit per record whose condition holds, the first record highest.
    uint16_t snapshot = 0;
    for (int i = 0; i < mp->nRepaints; ++i) {
      const MpRepaint& record = mp->repaints[i];
      bool holds = COND_isTrue(&record.condition) != 0;
      if (!holds) {
        // A record for fill or outline switches it off when its condition fails, so of several
        // such records the last one decides.
        if (record.property == 41) fillOn = false;
        if (record.property == 40) outlineOn = false;
      } else {
        // Three records that hold, fail and hold give 1, 2, 2, 4, 5 and finally 10. Records past
        // the sixteenth still act but leave no bit.
        if (i < 16) snapshot |= 1;
        uint8_t alpha = 255;
        switch (record.property) {
          case 2:
          case 51:
          case 116:
            // The walk stops here with the lowest bit set. With fewer than sixteen records a
            // finished walk ends in a shift and so in 0, and the object counts as changed once it
            // shows again.
            mp->reserved = snapshot;
            o.state |= record.property == 116 ? PAINTER_STATE_HIDDEN | PAINTER_STATE_BLOCKED : PAINTER_STATE_HIDDEN;
            o.x = box.x, o.y = box.y, o.w = box.w, o.h = box.h;
            return;
          case 41: fillOn = true; break;
          case 40: outlineOn = true; break;
          case 38: GFX_valueColor(&record.value, &line, &alpha); break;
          case 39: GFX_valueColor(&record.value, &fill, &alpha); break;
          case 22: leftToRight = true; break;
          case 52:
          case 53:
          case 54:
          case 55: MP_applyBoxOffset(&record, &box); break;
          default: break;
        }
      }
      if (i < 15) snapshot = static_cast<uint16_t>(snapshot << 1);
    }
    if (snapshot != mp->reserved) changed = true;
    mp->reserved = snapshot;
    o.x = box.x, o.y = box.y, o.w = box.w, o.h = box.h;
  }
  if (!changed) return;
  int32_t x = o.x, y = o.y, w = o.w, h = o.h;
  // Turned upside down by its offsets: nothing, not a mirrored box.
  if (h < 0) return;
  if (fillOn && w != 0 && h != 0) GW_FillRect(x, y, w, h, fill);
  if (leftToRight)
    DRAW_horizontalGradient(fill, line, x, y, w, h);
  else
    DRAW_verticalGradient(fill, line, x, y, w, h);
  if (outlineOn && o.lineStyle != LINE_STYLE_NONE && w != 0 && h != 0 && o.lineWidth >= 1)
    DRAW_rectFrameStyled(x, y, w, h, line, o.lineStyle, o.lineWidth);
}

int16_t XDegradeVP_notify(int16_t id, int16_t event, int32_t, void* pointer) {
  auto* object = reinterpret_cast<XDegradeVPObject*>(OB_get(id));
  if (object == nullptr) return -1;
  TeqObject& o = object->header;
  switch (event) {
    case NE_PAINT:
      // The repaint actions run before the drawing, so what they change can already count in the
      // conditions of this paint.
      PAINTER_runTrigger(&object->header, object->mpainter, PAINTER_STATE_REPAINT_ACTIONS, TRIG_REPAINT);
      if (object->mpainter == nullptr)
        DRAW_verticalGradient(o.fillColor, o.lineColor, o.x, o.y, o.w, o.h);
      else
        XDegradeVP_draw(object, 1);
      return id;
    case NE_REPAINT_CHANGED:
      if (object->mpainter != nullptr) XDegradeVP_draw(object, 0);
      return id;
    case NE_WINDOW_GAIN_FOCUS:
      PAINTER_runTrigger(&object->header, object->mpainter, PAINTER_STATE_GAINED_FOCUS_ACTIONS, TRIG_GAINED_FOCUS);
      return id;
    case NE_WINDOW_LOST_FOCUS:
      PAINTER_runTrigger(&object->header, object->mpainter, PAINTER_STATE_LOST_FOCUS_ACTIONS, TRIG_LOST_FOCUS);
      return id;
    case NE_RESCALED:
      // Drawing takes its box from the MPainter and overwrites the header with it, so without this
      // copy the next walk would bring back the old size.
      if (object->mpainter != nullptr) PAINTER_copyBox(object->mpainter, &object->header);
      return id;
    default: return OB_defaultNotify(id, event, pointer);
  }
}

void XDEGRADEVP_register() {
  TEQ_setPainterLoader(PL_XDegradeVP, XDegradeVP_load);
  TEQ_setPainterLoader(PL_IDegradeVP, IDegradeVP_load);
}
