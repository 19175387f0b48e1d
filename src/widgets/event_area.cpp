/*
 * Runs an object's actions in answer to page events and draws nothing itself. Loading ties the
 * gesture state and the notify function to the new object. After that each event looks the object
 * up by id: repaints and window focus changes run the actions of their trigger, and what the
 * switch does not take is offered to the gesture state, then to the default handler.
 */
#include "widgets/event_area.h"

#include "page/painter_factory.h"
#include "page/teq_if.h"
#include "widgets/painter_common.h"
#include "widgets/painter_input.h"

namespace {

constexpr uint8_t TRIGGER_REPAINT = 2;
constexpr uint8_t TRIGGER_GAINED_FOCUS = 4;
constexpr uint8_t TRIGGER_LOST_FOCUS = 5;
constexpr int16_t CLASS_EVENT_AREA = 107;

void runIf(EventObject* object, uint8_t stateBit, uint8_t trigger) {
  PAINTER_runTrigger(&object->header, &object->mpainter, stateBit, trigger);
}

}  // namespace

int EventP_load(TeqSource& s, TeqAttrs* attrs, int) {
  auto* object = PAINTER_openObject<EventObject>(s, attrs, true);
  if (object == nullptr) return 0;
  object->dragState = PAINTER_inputHooks().registerGestures(&object->header, &object->mpainter);
  object->header.notify = EventP_notify;
  return 0;
}

// Answers -1 when the id has no object, the class number for NE_CLASS, and the id itself for an
// event handled here.
int16_t EventP_notify(int16_t id, int16_t event, int32_t argument, void* pointer) {
  auto* object = reinterpret_cast<EventObject*>(OB_get(id));
  if (object == nullptr) return -1;
  PainterInputHooks& input = PAINTER_inputHooks();
  switch (event) {
    case NE_PAINT:
    case NE_REPAINT_CHANGED:
    case NE_RESERVED238: runIf(object, PAINTER_STATE_REPAINT_ACTIONS, TRIGGER_REPAINT); return id;
    case NE_WINDOW_GAIN_FOCUS: runIf(object, PAINTER_STATE_GAINED_FOCUS_ACTIONS, TRIGGER_GAINED_FOCUS); return id;
    case NE_WINDOW_LOST_FOCUS: runIf(object, PAINTER_STATE_LOST_FOCUS_ACTIONS, TRIGGER_LOST_FOCUS); return id;
    case NE_CLASS: return CLASS_EVENT_AREA;
    case NE_RESCALED: PAINTER_copyBox(&object->mpainter, &object->header); return id;
    case NE_PRELOAD: input.collectActionFiles(&object->mpainter, 1, 0); return id;
    default: break;
  }
  // Drags and swipes go to the object's gesture state, as on the rectangle.
  if (PAINTER_routeGesture(object->dragState, event, argument, pointer)) return id;
  return OB_defaultNotify(id, event, pointer);
}

void EVENTP_register() { TEQ_setPainterLoader(PL_EventP, EventP_load); }
