/*
 * Puts a gradient box without a painter record into the object table. The loader installs the
 * handler, which later paints from the header's own colours and box and leaves other events to the
 * default handler.
 */
#include "widgets/idegrade_hp.h"

#include "page/painter_factory.h"
#include "widgets/gradient.h"
#include "widgets/painter_common.h"

int IDegradeHP_load(TeqSource& s, TeqAttrs* attrs, int) {
  auto* object = PAINTER_openObject<IDegradeHPObject>(s, attrs, false);
  if (object == nullptr) return 0;
  object->header.notify = IDegradeHP_notify;
  return 0;
}

int16_t IDegradeHP_notify(int16_t id, int16_t event, int32_t, void* pointer) {
  TeqObject* o = OB_get(id);
  if (o == nullptr) return -1;
  switch (event) {
    case NE_PAINT: DRAW_horizontalGradient(o->fillColor, o->lineColor, o->x, o->y, o->w, o->h); return id;
    // Answered without drawing, since the header colours painted last still stand.
    case NE_REPAINT_CHANGED: return id;
    default: return OB_defaultNotify(id, event, pointer);
  }
}

void IDEGRADEHP_register() { TEQ_setPainterLoader(PL_IDegradeHP, IDegradeHP_load); }
