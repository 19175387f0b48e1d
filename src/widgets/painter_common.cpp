#include "widgets/painter_common.h"

#include "core/heap.h"
#include "page/act_engine.h"
#include "page/pointer_input.h"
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

int16_t PAINTER_press(TeqObject* object, MPainter* painter, void* pressRecord, bool inShape) {
  auto* press = static_cast<PressRecord*>(pressRecord);
  if ((object->state & PAINTER_STATE_BLOCKED) != 0 || painter == nullptr || painter->nActions == 0 || press == nullptr)
    return -1;
  ObPoint point{press->x, press->y};
  int longPress = 0;
  if (!OB_pointInObject(object, &point) || !inShape || !MP_isPressable(painter, 0, &longPress)) return -1;
  if (MP_runActions(object, painter, TRIG_MOUSE_DOWN, press) != 0) press->answer = 1;
  return object->id;
}

int16_t PAINTER_release(TeqObject* object, MPainter* painter, void* pressRecord, bool inShape) {
  auto* press = static_cast<PressRecord*>(pressRecord);
  if (press == nullptr || painter == nullptr) return -1;
  ObPoint point{press->x, press->y};
  if (!OB_pointInObject(object, &point) || !inShape) return -1;
  return MP_runActions(object, painter, TRIG_MOUSE_UP, press) != 0 ? object->id : -1;
}

int16_t PAINTER_pressable(TeqObject* object, MPainter* painter) {
  if ((object->state & PAINTER_STATE_BLOCKED) != 0) return 0;
  int longPress = 0;
  return static_cast<int16_t>(MP_isPressable(painter, 0, &longPress));
}

int16_t PAINTER_tooltip(TeqObject* object, MPainter* painter, void* point) {
  auto* p = static_cast<const ObPoint*>(point);
  if (p == nullptr || painter == nullptr || !OB_pointInObject(object, p)) return -1;
  return MP_trackTooltip(painter, p->x, p->y) ? object->id : -1;
}
