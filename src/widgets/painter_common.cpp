#include "widgets/painter_common.h"

#include "core/heap.h"
#include "page/act_engine.h"
#include "page/teq_if.h"

MPainter* PAINTER_loadRecord(TeqSource& s, TeqObject* object, int16_t id) {
  auto* painter = static_cast<MPainter*>(MU_allocHeap1(sizeof(MPainter)));
  int result = painter == nullptr ? -2 : MP_loadMPainter(s, object, painter);
  if (result != 0) {
    teq_errno = result;
    OB_unregister(id);
    return nullptr;
  }
  return painter;
}

void PAINTER_copyBox(MPainter* painter, const TeqObject* object) {
  painter->x = object->x;
  painter->y = object->y;
  painter->w = object->w;
  painter->h = object->h;
}

void PAINTER_runTrigger(TeqObject* object, MPainter* painter, uint8_t stateBit, uint8_t trigger) {
  if (object->state & stateBit) ACT_runPainterActions(object, painter, trigger);
}
