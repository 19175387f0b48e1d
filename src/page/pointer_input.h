#pragma once
// Pointer input: the window thread posts presses, releases and moves; the worker
// pumps them into the objects of the page. The window thread only touches the
// queue and the per-slot records, both under locks of their own.
#include <atomic>
#include <cstdint>

// Taps and other inputs waiting for the worker: a guard on memory only.
constexpr int IN_QUEUE_SIZE = 256;
constexpr int IN_SLOT_COUNT = 10;
// Pointer events carry an id with bit 15 set; object events an id of 0 or above.
constexpr int16_t IN_POINTER_ID = static_cast<int16_t>(0x8000);

enum PointerEventCode : int16_t {
  IN_PRESS = 216,
  IN_RELEASE = 217,
  IN_MOVE = 230,
  IN_RIGHT_DOWN = 501,
  IN_RIGHT_UP = 502,
  IN_MIDDLE_DOWN = 503,
  IN_MIDDLE_UP = 504,
};

// One entry of the input-event queue.
struct InputEvent {
  int16_t id;
  int16_t event;
  int32_t x;  // or the Notify argument of an object event
  int32_t y;
  uint32_t slot;
  uint32_t time;  // tick in ms when posted, 0 for object events
  uint64_t order;  // given by the queue: where the input stands among keys and pointer input
};

// Handed to the move target with 230 and 232.
struct MoveRecord {
  int16_t x, y;
  int16_t dx, dy;
  int32_t wantMoves;  // set by the object to ask for move events
  int32_t reserved;
};

struct ActionRecord;

// What a selection action (code 38) hands the object with 231: the action in the
// select or the deselect slot.
struct SelectionRecord {
  uint32_t untouched;
  uint32_t cleared;  // cleared before each notify
  ActionRecord* select;
  ActionRecord* deselect;
};

// Pointer argument of 216 and 217, and the event argument of the MOUSE_DOWN actions.
struct PressRecord {
  int16_t x, y;
  int32_t kind;  // 1
  uint8_t zero;
  int32_t answer;  // the object may set a value kept in the slot
  MoveRecord* move;
  // Apart from the fields above, so that an action in a slot never lands on them.
  SelectionRecord selection;
};

// One finger (slot 0 is the mouse); the worker's own state.
struct PointerSlot {
  int16_t holder;
  int16_t answer;
  uint8_t pressed;
  int16_t pressX, pressY;
  MoveRecord move;
  int32_t moveTarget;
};

// The slot's latest press, release or move as the window thread saw it.
struct SlotEvent {
  int16_t id;
  int16_t event;
  int32_t x, y;
  uint32_t time;
};

// The input and tooltip switches of the system COs (`LV_DisableTouch`,
// `LV_TooltipOnTouch`, `LV_ShowTooltips`). The window thread reads them too.
struct InputSwitches {
  std::atomic<int32_t> disableTouch{0};
  std::atomic<int32_t> tooltipOnTouch{0};
  std::atomic<int32_t> showTooltips{0};
};
InputSwitches& IN_switches();

// Services of later subsystems; each has a safe default.
struct InHooks {
  // Input disabled; the default reads `LV_DisableTouch` of the switches.
  bool (*inputDisabled)();
  // A page change is pending.
  bool (*pageChangePending)();
  // A page switch, a dialog or a report asked for by an input is yet to take effect:
  // the inputs after it wait for what it leaves.
  bool (*holdInput)();
  // Notify traces are wanted (trace flag 0x02).
  bool (*traceOn)();
  // The long-press time ran out (return to the configuration page).
  void (*longPressFired)();
  // `LV_WakeUp` was 0: it becomes 1 and the answer is true (the display was asleep).
  bool (*wakeDisplay)();
  // Forgets the tooltip the drawing layer tracks.
  void (*clearTooltip)();
  // The page is drawn anew in full (a touch tooltip appears or goes).
  void (*requestFullRedraw)();
  // A VNC page: a press (mask 1), release (0) or move of slot 0 that no object
  // took, and the right and middle buttons, go to the server.
  void (*vncPointer)(int32_t buttonMask, int32_t x, int32_t y);
  // A press (kind 0), move (1) or release (2) of slot 0 that no page object took,
  // while no dialog is open: the view a server draws may want it.
  void (*remotePointer)(int32_t kind, int16_t x, int16_t y);
};
InHooks& IN_hooks();
void IN_resetHooks();

// Queue.
int IN_pushEvent(const InputEvent* event);  // 0 when the queue is full
int IN_popEvent(InputEvent* out);

// Window-thread entries.
int16_t IN_postPointerEvent(int16_t id, int16_t event, int32_t x, int32_t y, uint32_t slot);
void IN_postPointerMove(int32_t x, int32_t y, uint32_t slot);
// Latest mouse position posted by the view.
void IN_setMousePosition(int16_t x, int16_t y);
void IN_mousePosition(int16_t* x, int16_t* y);
// The position and whether it moved since the last call (the mark is cleared).
bool IN_takeMouseMove(int16_t* x, int16_t* y);

// Latest move of a slot not yet consumed by the gestures (take consumes it).
struct GestureSample;
bool IN_peekMoveSample(uint32_t slot, GestureSample* out);
bool IN_takeMoveSample(uint32_t slot, GestureSample* out);

// Worker entries.
uint32_t IN_lastEventTime();
SlotEvent IN_slotLastEvent(uint32_t slot);
int IN_pump();
// True while an input event waits for the worker.
bool IN_eventPending();
// The order of the oldest press (of any button) waiting in the queue, 0 when none:
// the keys made before it were typed where the inputs before it left the focus.
uint64_t IN_firstPressOrder();
// True while a press or release (of any button) waits in the queue.
bool IN_buttonInputWaiting();
int IN_dispatchEvent();
// When the pointer input being handed out was made (monotonic tick, ms); now outside one.
int64_t IN_dispatchedInputTick();
int MH_mouseDown(int16_t x, int16_t y, uint32_t slot);
int MH_mouseUp(int16_t x, int16_t y, uint32_t slot);
int MH_pumpPointerMoves();
int MH_isHeldByPointer(int32_t id);
int IN_noteUserActivity();
void IN_longPressTimer();
// Tooltip on touch: the objects under the point are asked for their tooltip
// (null: the mode was switched without a press). A second call within 300 ms
// ends the mode.
void MH_tooltipTouch(const int16_t* point);
// Ends a touch tooltip that has been up longer than its duration plus 500 ms
// (`LV_TooltipOnTouch` is cleared); the pump and the main cycle share it.
void IN_tooltipCheck();
// Tick of the running touch tooltip, 0 for none.
uint32_t IN_tooltipTick();
// Tick (monotonic clock, ms) of the press that times a long press, 0 none.
int64_t IN_longPressStart();
void IN_clearLongPress();

const PointerSlot& MH_slot(uint32_t slot);
// The ten slots and the mouse position cleared (bindings reset with the page).
void MH_clearSlots();
// Queue, slots and records back to program start; also on binding reset.
void IN_reset();
