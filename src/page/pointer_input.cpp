// Pointer input between the window thread and the worker.
#include "page/pointer_input.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/clock.h"
#include "core/config_record.h"
#include "core/heap.h"
#include "core/log.h"
#include "data/sysvar.h"
#include "page/frame_page.h"
#include "page/gestures.h"
#include "page/input_ring.h"
#include "page/keyboard.h"
#include "page/mpainter.h"
#include "page/object_table.h"
#include "page/view_state.h"

namespace {

bool no() { return false; }
void nothing() {}

InputSwitches switches;

InHooks defaultHooks() {
  return InHooks{
      .inputDisabled = [] { return switches.disableTouch.load() != 0; },
      .pageChangePending = no,
      .holdInput = no,
      .traceOn = no,
      .longPressFired = nothing,
      .wakeDisplay = no,
      .clearTooltip = nothing,
      .requestFullRedraw = nothing,
      .vncPointer = [](int32_t, int32_t, int32_t) {},
      .remotePointer = [](int32_t, int16_t, int16_t) {},
  };
}

InHooks hooks = defaultHooks();

// Slot 0's input that no object took goes on to a view a server draws; not under a dialog.
void toRemoteView(uint32_t slot, int32_t kind, int16_t x, int16_t y) {
  if (slot == 0 && VM_state().dialogKind == 0) hooks.remotePointer(kind, x, y);
}

// The queue: the window thread pushes, the worker pops. Presses and other inputs take
// the first IN_QUEUE_SIZE entries; the second half is kept for releases, so the
// release of every press in the queue finds room.
InputRing<InputEvent, 2 * IN_QUEUE_SIZE>& queue() {
  static InputRing<InputEvent, 2 * IN_QUEUE_SIZE> q;
  return q;
}

// Inputs the window thread could not queue (the worker held), counted for the
// worker's line: the window thread writes no log.
std::atomic<uint32_t> refusedInputs{0};

// The button a press or release is of, as a bit: 1 the left (or a finger), 2 the
// right, 4 the middle; 0 for other inputs.
uint8_t buttonOf(int16_t event) {
  switch (event) {
    case IN_PRESS:
    case IN_RELEASE: return 1;
    case IN_RIGHT_DOWN:
    case IN_RIGHT_UP: return 2;
    case IN_MIDDLE_DOWN:
    case IN_MIDDLE_UP: return 4;
    default: return 0;
  }
}
bool isRelease(int16_t event) { return event == IN_RELEASE || event == IN_RIGHT_UP || event == IN_MIDDLE_UP; }

// What the window thread writes and the worker reads: one lock, held for a few stores.
struct SharedRecords {
  std::mutex mutex;
  SlotEvent last[IN_SLOT_COUNT];
  SlotEvent sample[IN_SLOT_COUNT];  // latest move
  bool sampled[IN_SLOT_COUNT];      // the sample is not yet consumed by the gestures
  bool gesture[IN_SLOT_COUNT];      // a gesture runs on the slot: moves are its own
  uint8_t moved[IN_SLOT_COUNT];
  int16_t lastX[IN_SLOT_COUNT], lastY[IN_SLOT_COUNT];
  int16_t mouseX, mouseY;
  bool mouseMoved;
  // The buttons of a slot whose press was refused (the queue full): each release goes
  // with its press.
  uint8_t pressRefused[IN_SLOT_COUNT];
  // The buttons of a slot whose press was queued and whose release was not yet.
  uint8_t pressQueued[IN_SLOT_COUNT];
};
SharedRecords& shared() {
  static SharedRecords s;
  return s;
}

void clearSlot(PointerSlot& s) {
  std::memset(&s, 0, sizeof(s));
  s.holder = -1;
  s.moveTarget = -1;
}

// Worker-only state. The slots start free: a zeroed slot would name object 0 as its
// holder, and a held pointer holds back every page change.
struct WorkerState {
  PointerSlot slots[IN_SLOT_COUNT];
  bool skipPress = false;
  // The made tick of the pointer input being handed out, -1 outside one.
  int64_t dispatchedTick = -1;
  int64_t longPressStart = 0;
  // The touch tooltip: when it began (0 none) and when the mode was last asked.
  uint32_t tooltipTick = 0;
  uint32_t tooltipCallTick = 0;
  bool tooltipCalled = false;
  WorkerState() {
    for (PointerSlot& s : slots) clearSlot(s);
  }
};
WorkerState worker;

bool trace() { return hooks.traceOn(); }

bool pointerDown() {
  for (uint32_t slot = 0; slot < IN_SLOT_COUNT; ++slot)
    if (worker.slots[slot].pressed != 0 || worker.slots[slot].holder >= 0 || MH_gestureRunning(slot)) return true;
  return false;
}

bool inputDisabled() { return hooks.inputDisabled(); }

int16_t firstIdOfSearch() {
  const ObjectTable& t = OB_table();
  return t.modal != 0 ? OB_firstOfLayer() : 0;
}

// Makes the object that answered the press the slot's holder.
void takeHolder(PointerSlot& s, int16_t id, const PressRecord& record) {
  s.holder = id;
  s.answer = static_cast<int16_t>(record.answer);
  if (s.move.wantMoves != 0) s.moveTarget = id;
  MH_focusPressed(id);
}

void releaseSlot(PointerSlot& s) {
  if (s.moveTarget >= 0) OB_notify(s.moveTarget, NE_SLOT_RELEASED, 0, &s.move);
  std::memset(&s.move, 0, sizeof(s.move));
  s.moveTarget = -1;
  s.pressed = 0;
  s.pressX = s.pressY = 0;
}

}  // namespace

InputSwitches& IN_switches() { return switches; }
InHooks& IN_hooks() { return hooks; }
void IN_resetHooks() { hooks = defaultHooks(); }

int IN_pushEvent(const InputEvent* event) {
  // A release (of any button) may take the half kept for releases; anything else only the first.
  const int limit = event->id < 0 && isRelease(event->event) ? 2 * IN_QUEUE_SIZE : IN_QUEUE_SIZE;
  if (queue().push(*event, limit)) return 1;
  ++refusedInputs;
  return 0;
}

int IN_popEvent(InputEvent* out) { return queue().pop(out) ? 1 : 0; }

bool IN_eventPending() { return queue().pending(); }

uint64_t IN_firstPressOrder() {
  return queue().firstOrderWhere([](const InputEvent& e) { return e.id < 0 && buttonOf(e.event) != 0 && !isRelease(e.event); });
}

bool IN_buttonInputWaiting() {
  return queue().firstOrderWhere([](const InputEvent& e) { return e.id < 0 && buttonOf(e.event) != 0; }) != 0;
}

int16_t IN_postPointerEvent(int16_t id, int16_t event, int32_t x, int32_t y, uint32_t slot) {
  InputEvent e{id, event, x, y, slot, 0};
  const int16_t answer = event == IN_PRESS || event == IN_RELEASE ? event : static_cast<int16_t>(IN_RELEASE);
  if (id < 0) {
    if (slot >= IN_SLOT_COUNT) return IN_RELEASE;
    const uint8_t button = buttonOf(event);
    const bool release = isRelease(event);
    const bool disabled = button != 0 && inputDisabled();
    e.time = static_cast<uint32_t>(CLK_tickMs());
    SharedRecords& s = shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    // The release of a press the queue could not take goes with it: the worker never
    // sees a release without its press. So it is also when input was switched off
    // meanwhile, or the next press's release would be taken for it.
    if (release && (s.pressRefused[slot] & button) != 0) {
      s.pressRefused[slot] = static_cast<uint8_t>(s.pressRefused[slot] & ~button);
      if (!disabled) s.last[slot] = SlotEvent{id, event, x, y, e.time};
      return answer;
    }
    // Input switched off refuses presses, and releases of presses it refused; the
    // release of a press that went before goes too, or the slot stays held.
    if (disabled && !(release && (s.pressQueued[slot] & button) != 0)) return IN_RELEASE;
    s.last[slot] = SlotEvent{id, event, x, y, e.time};
    const bool queued = IN_pushEvent(&e) != 0;
    if (button != 0 && !release) {
      if (queued)
        s.pressQueued[slot] = static_cast<uint8_t>(s.pressQueued[slot] | button);
      else
        s.pressRefused[slot] = static_cast<uint8_t>(s.pressRefused[slot] | button);
    }
    if (release) s.pressQueued[slot] = static_cast<uint8_t>(s.pressQueued[slot] & ~button);
    return answer;
  }
  IN_pushEvent(&e);
  return answer;
}

void IN_postPointerMove(int32_t x, int32_t y, uint32_t slot) {
  if (slot >= IN_SLOT_COUNT || inputDisabled()) return;
  uint32_t now = static_cast<uint32_t>(CLK_tickMs());
  SharedRecords& s = shared();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.last[slot] = SlotEvent{IN_POINTER_ID, IN_MOVE, x, y, now};
  s.sample[slot] = s.last[slot];
  s.sampled[slot] = true;
  if (s.gesture[slot]) return;
  s.moved[slot] = 1;
  s.lastX[slot] = static_cast<int16_t>(x);
  s.lastY[slot] = static_cast<int16_t>(y);
  // The mouse's moves also go in order with its presses and releases, for the views
  // a server draws (VNC, V3): a move between two taps is never sent before the first
  // tap's release. A move after a move replaces it; a move the full queue refuses is
  // made good by the next.
  if (slot == 0) {
    const InputEvent move{IN_POINTER_ID, IN_MOVE, x, y, slot, now};
    queue().pushOrReplaceNewest(move, IN_QUEUE_SIZE,
                                [](const InputEvent& newest) { return newest.id < 0 && newest.event == IN_MOVE; });
  }
}

bool IN_peekMoveSample(uint32_t slot, GestureSample* out) {
  if (slot >= IN_SLOT_COUNT) return false;
  SharedRecords& s = shared();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.sampled[slot]) return false;
  *out = GestureSample{static_cast<int16_t>(s.sample[slot].x), static_cast<int16_t>(s.sample[slot].y), s.sample[slot].time};
  return true;
}

bool IN_takeMoveSample(uint32_t slot, GestureSample* out) {
  bool found = IN_peekMoveSample(slot, out);
  if (found) {
    SharedRecords& s = shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.sampled[slot] = false;
  }
  return found;
}

void IN_setMousePosition(int16_t x, int16_t y) {
  SharedRecords& s = shared();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.mouseX = x;
  s.mouseY = y;
  s.mouseMoved = true;
}

void IN_mousePosition(int16_t* x, int16_t* y) {
  SharedRecords& s = shared();
  std::lock_guard<std::mutex> lock(s.mutex);
  *x = s.mouseX;
  *y = s.mouseY;
}

bool IN_takeMouseMove(int16_t* x, int16_t* y) {
  SharedRecords& s = shared();
  std::lock_guard<std::mutex> lock(s.mutex);
  *x = s.mouseX;
  *y = s.mouseY;
  bool moved = s.mouseMoved;
  s.mouseMoved = false;
  return moved;
}

uint32_t IN_lastEventTime() {
  SharedRecords& s = shared();
  std::lock_guard<std::mutex> lock(s.mutex);
  uint32_t latest = 0;
  for (const SlotEvent& e : s.last)
    if (e.time > latest) latest = e.time;
  return latest;
}

SlotEvent IN_slotLastEvent(uint32_t slot) {
  SharedRecords& s = shared();
  std::lock_guard<std::mutex> lock(s.mutex);
  return slot < IN_SLOT_COUNT ? s.last[slot] : SlotEvent{};
}

int IN_noteUserActivity() {
  SV_noteUserActivity();
  if (cfg.inactivity_to_sec > 0 && cfg.inactivity_pts_ms > 0) SV_setPollPeriodSubstitute(0);
  return hooks.wakeDisplay() ? 1 : 0;
}

int MH_mouseDown(int16_t x, int16_t y, uint32_t slot) {
  if (inputDisabled() || slot >= IN_SLOT_COUNT) return 0;
  if (IN_noteUserActivity() == 1) worker.skipPress = true;
  MP_flags().longPressPending = 0;
  PointerSlot& s = worker.slots[slot];
  clearSlot(s);
  s.pressed = 1;

  const bool pending = hooks.pageChangePending();
  if (worker.skipPress || pending || OB_IsCritical() != 0) {
    if (trace())
      LOG_print(1,
                "SKIP: MH_mouseDown(%d, %d) \nskipMouseDown  : %d\nreq_new_page   : %d\nOB_IsCritical(): %d\n",
                x, y, worker.skipPress ? 1 : 0, pending ? 1 : 0, OB_IsCritical());
    worker.skipPress = true;
    s.pressX = s.pressY = 0;
    return 0;
  }
  if (trace()) LOG_print(1, "MH_mouseDown(%d, %d) \n", x, y);
  s.pressX = x;
  s.pressY = y;
  if (switches.tooltipOnTouch != 0 && KB_keyboardClick() == 0) {
    // The press only asks for a tooltip; its release is skipped as well.
    worker.skipPress = true;
    const int16_t point[2] = {x, y};
    MH_tooltipTouch(point);
    return 0;
  }

  PressRecord record{x, y, 1, 0, 0, &s.move};
  int taken = 0;
  const ObjectTable& t = OB_table();
  if (t.capturingId >= 0 && OB_get(t.capturingId) != nullptr) {
    int16_t answer = OB_notify(t.capturingId, NE_PRESS, KB_keyboardClick(), &record);
    if (answer >= 0) takeHolder(s, t.capturingId, record);
    taken = 1;
  } else {
    // A press on the frame around the content window keeps the page's focus.
    if (VM_inContentFrame(x, y)) OB_dropFocus();
    for (int16_t id = static_cast<int16_t>(t.count - 1); id >= firstIdOfSearch() && !taken; --id) {
      if (OB_get(id) == nullptr) continue;
      record.answer = 0;
      if (OB_notify(id, NE_PRESS, KB_keyboardClick(), &record) >= 0) {
        takeHolder(s, id, record);
        taken = 1;
      }
    }
  }
  if (!taken && slot == 0) hooks.vncPointer(1, x, y);
  worker.longPressStart = 0;
  // A press an object took times a long press only when it found a long-press action.
  // Timed on the monotonic clock: setting the wall clock during a press changes nothing.
  if (cfg.return_to_config_page_sec > 0 && slot == 0 && (!taken || MP_flags().longPressPending != 0))
    worker.longPressStart = std::max<int64_t>(CLK_tickMs(), 1);
  if (!taken) toRemoteView(slot, 0, x, y);
  return taken;
}

int MH_mouseUp(int16_t x, int16_t y, uint32_t slot) {
  if (slot >= IN_SLOT_COUNT) return 0;
  PointerSlot& s = worker.slots[slot];
  {
    SharedRecords& sh = shared();
    std::lock_guard<std::mutex> lock(sh.mutex);
    sh.moved[slot] = 0;
    sh.lastX[slot] = sh.lastY[slot] = 0;
  }
  MP_flags().longPressPending = 0;
  worker.longPressStart = 0;
  IN_noteUserActivity();
  if (inputDisabled()) return 0;
  if (worker.skipPress || OB_IsCritical() != 0) {
    if (trace())
      LOG_print(1, "SKIP: MH_mouseUp(%d, %d) \nskipMouseDown  : %d\nOB_IsCritical(): %d\n", x, y,
                worker.skipPress ? 1 : 0, OB_IsCritical());
    releaseSlot(s);
    s.answer = 0;
    worker.skipPress = false;
    return 0;
  }
  if (trace()) LOG_print(1, "MH_mouseUp  (%d, %d) \n", x, y);
  int result = 0;
  // The pointer is up once its release is made: what the holder does with it (open an
  // edit that takes the keys typed after the release) sees no pointer held.
  s.pressed = 0;
  if (s.holder >= 0) {
    PressRecord record{x, y, 1, 0, s.answer, &s.move};
    if (s.answer != 0 && OB_table().capturingId < 0) {
      record.x = s.pressX;
      record.y = s.pressY;
    }
    int16_t holder = s.holder;
    s.holder = -1;
    OB_notify(holder, NE_RELEASE, KB_keyboardClick(), &record);
    MH_focusPressed(holder);
    result = 1;
  } else {
    if (slot == 0) hooks.vncPointer(0, x, y);
    toRemoteView(slot, 2, x, y);
  }
  releaseSlot(s);
  s.answer = 0;
  return result;
}

int MH_pumpPointerMoves() {
  int16_t x[IN_SLOT_COUNT], y[IN_SLOT_COUNT];
  uint8_t moved[IN_SLOT_COUNT];
  {
    SharedRecords& sh = shared();
    std::lock_guard<std::mutex> lock(sh.mutex);
    for (int i = 0; i < IN_SLOT_COUNT; ++i) {
      moved[i] = sh.moved[i];
      sh.moved[i] = 0;
      x[i] = sh.lastX[i];
      y[i] = sh.lastY[i];
    }
  }
  if (worker.longPressStart != 0) {
    for (int i = 1; i < IN_SLOT_COUNT; ++i)
      if (worker.slots[i].pressed) worker.longPressStart = 0;
    const PointerSlot& s0 = worker.slots[0];
    if (moved[0] && (std::abs(x[0] - s0.pressX) > 20 || std::abs(y[0] - s0.pressY) > 20))
      worker.longPressStart = 0;
  }
  int answered = 0;
  for (int i = 0; i < IN_SLOT_COUNT; ++i) {
    PointerSlot& s = worker.slots[i];
    if (!moved[i] || s.moveTarget < 0) continue;
    s.move.x = x[i];
    s.move.y = y[i];
    s.move.dx = static_cast<int16_t>(x[i] - s.pressX);
    s.move.dy = static_cast<int16_t>(y[i] - s.pressY);
    worker.longPressStart = 0;
    if (OB_notify(s.moveTarget, NE_MOVE, 0, &s.move) != 0) ++answered;
  }
  return answered;
}

int MH_isHeldByPointer(int32_t id) {
  for (const PointerSlot& s : worker.slots)
    if (s.holder >= 0 && s.holder == id) return 1;
  return 0;
}

namespace {

// The window thread stops marking moves for the pump while a gesture owns the slot.
void syncGestureMarks() {
  bool running[IN_SLOT_COUNT];
  for (uint32_t i = 0; i < IN_SLOT_COUNT; ++i) running[i] = MH_gestureRunning(i);
  SharedRecords& s = shared();
  std::lock_guard<std::mutex> lock(s.mutex);
  for (uint32_t i = 0; i < IN_SLOT_COUNT; ++i) s.gesture[i] = running[i];
}

// A press where an object claims gestures: wait (yielding) until the pointer is
// released, the swipe time is over, or the movement so far is a swipe; the axes
// of the swipe, 0 for none.
uint32_t waitForSwipe(int16_t x, int16_t y, uint32_t slot, uint32_t pressTime) {
  const auto delay = static_cast<uint32_t>(cfg.swipe_detection_delay_ms);
  for (;;) {
    const SlotEvent last = IN_slotLastEvent(slot);
    if (last.event == IN_RELEASE) return 0;
    const uint32_t now = static_cast<uint32_t>(CLK_tickMs());
    const uint32_t elapsed = now - pressTime;
    if (elapsed >= delay) return 0;
    const int32_t dx = last.x - x, dy = last.y - y;
    if (MH_isSwipe(dx, dy, static_cast<int32_t>(elapsed))) return MH_isSwipe(dx, 0, static_cast<int32_t>(elapsed)) ? 1u : 2u;
    CLK_sleepMs(1);
  }
}

bool claimedByObject(int16_t x, int16_t y) {
  ObPoint point{x, y};
  for (int16_t id = static_cast<int16_t>(OB_table().count - 1); id >= 0; --id)
    if (OB_get(id) != nullptr && OB_notify(id, NE_GESTURE_CLAIM, 0, &point) == 1) return true;
  return false;
}

void press(int16_t x, int16_t y, uint32_t slot, uint32_t time) {
  if (MH_selectionAreaAt(x, y) >= 0) {
    MH_mouseDown(x, y, slot);
    return;
  }
  if (!MH_gestureTargetAt(x, y)) {
    if (MH_movingDragAt(x, y))
      MH_stopDragsAt(x, y);
    else
      MH_mouseDown(x, y, slot);
    return;
  }
  if (!claimedByObject(x, y)) {
    MH_gestureBegin(x, y, time, slot, 3);
    return;
  }
  const uint32_t axes = waitForSwipe(x, y, slot, time);
  if (axes != 0)
    MH_gestureBegin(x, y, time, slot, axes);
  else if (MH_movingDragAt(x, y))
    MH_stopDragsAt(x, y);
  else
    MH_mouseDown(x, y, slot);
}

// Says what became of the inputs the worker did not take, once per run of them.
void reportDroppedInputs() {
  if (const uint32_t refused = refusedInputs.exchange(0); refused > 0)
    // Shown, not only logged: the operator sees that taps were lost.
    LOG_error(LOG_ERROR_CODE_NONE, "Input: %u input(s) dropped: the worker was busy and %d were waiting\n", refused,
              IN_QUEUE_SIZE);
}

}  // namespace

int IN_dispatchEvent() {
  InputEvent e;
  if (!IN_popEvent(&e)) {
    reportDroppedInputs();
    MH_gestureTick(static_cast<uint32_t>(CLK_tickMs()));
    syncGestureMarks();
    return 0;
  }
  if (e.id >= 0) {
    OB_notify(e.id, e.event, e.x, &e.slot);
    return 1;
  }
  const int64_t now = CLK_tickMs();
  worker.dispatchedTick = now - static_cast<uint32_t>(static_cast<uint32_t>(now) - e.time);
  const auto x = static_cast<int16_t>(e.x);
  const auto y = static_cast<int16_t>(e.y);
  if (e.event == IN_MOVE) {
    // The mouse's move in its place between presses and releases, for a server's view.
    if (e.slot == 0) {
      hooks.vncPointer(worker.slots[0].pressed ? 1 : 0, x, y);
      toRemoteView(0, 1, x, y);
    }
  } else if (e.event >= 501 && e.event <= 504) {
    // Right button down and up, middle button down and up: only a VNC page takes them.
    static constexpr int32_t masks[4] = {4, 0, 3, 0};
    hooks.vncPointer(masks[e.event - 501], x, y);
  } else if (e.event == IN_PRESS) {
    if (e.slot < IN_SLOT_COUNT) press(x, y, e.slot, e.time);
  } else if (e.event == IN_RELEASE) {
    if (MH_gestureRunning(e.slot)) {
      const GestureSample point{x, y, e.time};
      MH_gestureEnd(&point, e.slot);
    } else {
      MH_mouseUp(x, y, e.slot);
    }
  }
  worker.dispatchedTick = -1;
  syncGestureMarks();
  return 1;
}

int64_t IN_dispatchedInputTick() { return worker.dispatchedTick >= 0 ? worker.dispatchedTick : CLK_tickMs(); }

void IN_longPressTimer() {
  if (worker.longPressStart == 0 || cfg.return_to_config_page_sec <= 0) return;
  if (CLK_tickMs() - worker.longPressStart > int64_t{cfg.return_to_config_page_sec} * 1000) {
    worker.longPressStart = 0;
    hooks.longPressFired();
  }
}

void MH_tooltipTouch(const int16_t* point) {
  const auto now = static_cast<uint32_t>(CLK_tickMs());
  const bool again = worker.tooltipCalled && now - worker.tooltipCallTick < 300;
  worker.tooltipCalled = true;
  worker.tooltipCallTick = now;
  if (again) {
    worker.tooltipTick = 0;
    switches.tooltipOnTouch = 0;
    hooks.clearTooltip();
    hooks.requestFullRedraw();
    return;
  }
  // 0 means "none": a tick of 0 is taken as 1.
  worker.tooltipTick = now != 0 ? now : 1;
  hooks.clearTooltip();
  hooks.requestFullRedraw();
  if (point == nullptr) return;
  // Painters read a press record's leading point; 247 and 243 get one with the touch point.
  PressRecord record{point[0], point[1], 1, 0, 0, nullptr};
  for (int16_t id = static_cast<int16_t>(OB_table().count - 1); id >= firstIdOfSearch(); --id) {
    if (OB_get(id) == nullptr) continue;
    if (OB_notify(id, NE_HIT_TEST, 0, &record) >= 0) {
      OB_notify(id, NE_SHOW_TOOLTIP, 0, &record);
      return;
    }
  }
}

void IN_tooltipCheck() {
  if (worker.tooltipTick == 0) return;
  const auto now = static_cast<uint32_t>(CLK_tickMs());
  if (now - worker.tooltipTick <= static_cast<uint32_t>(cfg.tooltipTimeMs) + 500u) return;
  worker.tooltipTick = 0;
  switches.tooltipOnTouch = 0;
  hooks.clearTooltip();
  hooks.requestFullRedraw();
}

uint32_t IN_tooltipTick() { return worker.tooltipTick; }

int64_t IN_longPressStart() { return worker.longPressStart; }
void IN_clearLongPress() { worker.longPressStart = 0; }

int IN_pump() {
  IN_longPressTimer();
  IN_tooltipCheck();
  if (inputDisabled()) return 0;
  // What an input asked for (a page, a dialog, a report) takes effect before the next
  // input is handed out, so that each acts where a fast panel would have it act. A
  // pointer still down goes on: its release is what lets a page switch run.
  if (hooks.holdInput() && !pointerDown()) return 0;
  // One input a call, the oldest of keys and pointer input: a key typed after a tap
  // reaches its target after the tap, also when both waited for a held worker.
  const uint64_t key = KB_headOrder();
  const uint64_t pointer = queue().headOrder();
  int done = 0;
  if (key == 0 || (pointer != 0 && pointer < key)) {
    done = IN_dispatchEvent();
  } else {
    done = KB_dispatchNext();
  }
  done |= MH_pumpPointerMoves() != 0 ? 1 : 0;
  return done;
}

void MH_clearSlots() {
  for (PointerSlot& s : worker.slots) clearSlot(s);
  SharedRecords& sh = shared();
  std::lock_guard<std::mutex> lock(sh.mutex);
  sh.mouseX = sh.mouseY = 0;
  sh.mouseMoved = false;
}

const PointerSlot& MH_slot(uint32_t slot) { return worker.slots[slot < IN_SLOT_COUNT ? slot : 0]; }

void IN_reset() {
  queue().clear();
  {
    SharedRecords& s = shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::memset(s.last, 0, sizeof(s.last));
    std::memset(s.sample, 0, sizeof(s.sample));
    std::memset(s.sampled, 0, sizeof(s.sampled));
    std::memset(s.gesture, 0, sizeof(s.gesture));
    std::memset(s.moved, 0, sizeof(s.moved));
    std::memset(s.lastX, 0, sizeof(s.lastX));
    std::memset(s.lastY, 0, sizeof(s.lastY));
    std::memset(s.pressRefused, 0, sizeof(s.pressRefused));
    std::memset(s.pressQueued, 0, sizeof(s.pressQueued));
    s.mouseX = s.mouseY = 0;
    s.mouseMoved = false;
  }
  for (PointerSlot& s : worker.slots) clearSlot(s);
  worker.skipPress = false;
  refusedInputs = 0;
  worker.longPressStart = 0;
  MP_flags().longPressPending = 0;
  worker.tooltipTick = worker.tooltipCallTick = 0;
  worker.tooltipCalled = false;
  switches.disableTouch = switches.tooltipOnTouch = switches.showTooltips = 0;
}
