#include "widgets/idegrade_hp.h"

#include "page/painter_factory.h"
#include "widgets/gradient.h"

int IDegradeHP_load(TeqSource&, TeqAttrs* attrs, int) {
  int16_t id = -1;
  auto* object = reinterpret_cast<IDegradeHPObject*>(OB_LoadObj(sizeof(IDegradeHPObject), &id));
  if (object == nullptr) return 0;
  TEQ_applyAttributes(&object->header, attrs);
  object->header.notify = IDegradeHP_notify;
  return 0;
}

int16_t IDegradeHP_notify(int16_t id, int16_t event, int32_t, void* pointer) {
  TeqObject* o = OB_get(id);
  if (o == nullptr) return -1;
  switch (event) {
    case NE_PAINT: DRAW_horizontalGradient(o->fillColor, o->lineColor, o->x, o->y, o->w, o->h); return id;
    case NE_REPAINT_CHANGED: return id;
    default: return OB_defaultNotify(id, event, pointer);
  }
}

void IDEGRADEHP_register() { TEQ_setPainterLoader(PL_IDegradeHP, IDegradeHP_load); }
