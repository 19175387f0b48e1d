#include "widgets/painter_common.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/heap.h"
#include "data/val_access.h"
#include "draw/gfx_value.h"
#include "page/act_engine.h"
#include "page/pointer_input.h"
#include "page/teq_if.h"
#include "widgets/painter_input.h"

MPainter* PAINTER_loadRecord(TeqSource& s, TeqObject* object, int16_t id) {
  auto* painter = static_cast<MPainter*>(MU_allocHeap1(sizeof(MPainter)));
  if (painter == nullptr) {
    teq_errno = -2;
    OB_unregister(id);
    return nullptr;
  }
  return PAINTER_readRecord(s, object, painter, id) ? painter : nullptr;
}

bool PAINTER_readRecord(TeqSource& s, TeqObject* object, MPainter* painter, int16_t id) {
  int result = MP_loadMPainter(s, object, painter);
  if (result != 0) {
    teq_errno = result;
    OB_unregister(id);
    return false;
  }
  return true;
}

int16_t PAINTER_scaledCoordinate(int16_t value, double factor) {
  const double scaled = value * factor;
  if (std::isnan(scaled)) return 0;
  return static_cast<int16_t>(std::clamp(scaled, double{INT16_MIN}, double{INT16_MAX}));
}

void PAINTER_copyBox(MPainter* painter, const TeqObject* object) {
  painter->x = object->x;
  painter->y = object->y;
  painter->w = object->w;
  painter->h = object->h;
}

int32_t PAINTER_alphaOfText(const char* text) {
  if (text == nullptr) return 255;
  const long v = (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) ? std::strtol(text + 2, nullptr, 16)
                                                                        : std::strtol(text, nullptr, 10);
  return static_cast<int32_t>(v & 0xFF);
}

int32_t PAINTER_pixelsOfText(const char* text) {
  if (text == nullptr) return 0;
  return static_cast<int32_t>(std::clamp(std::strtol(text, nullptr, 10), -32768L, 32767L));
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
  PAINTER_inputHooks().auditPress(object->id, press);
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

bool PAINTER_commonEvent(TeqObject* object, MPainter* painter, int16_t event, void* pointer, int16_t* answer) {
  switch (event) {
    case NE_WINDOW_GAIN_FOCUS:
      PAINTER_runTrigger(object, painter, PAINTER_STATE_GAINED_FOCUS_ACTIONS, TRIG_GAINED_FOCUS);
      *answer = object->id;
      return true;
    case NE_WINDOW_LOST_FOCUS:
      PAINTER_runTrigger(object, painter, PAINTER_STATE_LOST_FOCUS_ACTIONS, TRIG_LOST_FOCUS);
      *answer = object->id;
      return true;
    case NE_FOCUSABLE: *answer = PAINTER_pressable(object, painter); return true;
    case NE_PRELOAD:
      if (painter != nullptr) PAINTER_inputHooks().collectActionFiles(painter, 1, 0);
      *answer = object->id;
      return true;
    case NE_SHOW_TOOLTIP: *answer = PAINTER_tooltip(object, painter, pointer); return true;
    default: return false;
  }
}

bool PAINTER_routeGesture(void* dragState, int16_t event, int32_t argument, void* pointer) {
  if (dragState == nullptr) return false;
  PainterInputHooks& input = PAINTER_inputHooks();
  switch (event) {
    case NE_GESTURE_BEGIN: input.dragStart(dragState, pointer); return true;
    case NE_GESTURE_UPDATE: input.dragMove(dragState, pointer); return true;
    case NE_GESTURE_END: input.dragRelease(dragState, pointer); return true;
    case NE_GESTURE_INERTIA: input.dragInertia(dragState, argument); return true;
    default: return false;
  }
}

void PAINTER_valueTextCopy(const ValueSource& value, char* out) {
  out[0] = '\0';
  const char* text = TEQ_sourceText(value);
  if (text == nullptr) return;
  // A missed language lookup still leaves the name in `out`, which is what is shown.
  if (!VAL_getTextCopy(text, value.kind, out) && value.kind != VK_LANG) out[0] = '\0';
}

int32_t PAINTER_valueInt(const ValueSource* value) {
  const char* text = value != nullptr ? MP_hooks().valueText(value) : nullptr;
  return text != nullptr ? static_cast<int32_t>(std::strtol(text, nullptr, 10)) : 0;
}

int32_t PAINTER_valueAlpha(const ValueSource* value) {
  const char* text = value != nullptr ? MP_hooks().valueText(value) : nullptr;
  if (text == nullptr) return 255;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) return static_cast<int32_t>(std::strtol(text + 2, nullptr, 16));
  return static_cast<int32_t>(std::strtol(text, nullptr, 10));
}

bool PAINTER_applyBlockedLook(TeqObject* object, MPainter* painter, const ValueSource* const blocked[4],
                              const BlockedLook& look) {
  if (!blocked[0] && !blocked[1] && !blocked[2] && !blocked[3]) return false;
  if (ACT_isObjectBlocked(object, painter) == 0) return false;
  object->state |= PAINTER_STATE_BLOCKED;
  if (blocked[0]) GFX_valueColor(blocked[0], look.fill, look.fillAlpha);
  if (blocked[1]) GFX_valueColor(blocked[1], look.line, look.lineAlpha);
  if (blocked[2])
    if (FontEntry* f = GFX_valueFont(blocked[2]); f != nullptr) *look.font = f;
  return true;
}
