#pragma once
// Keyboard input: the window thread translates keys into named key events and
// characters and queues them; the worker drains the queue through the key
// bindings and the page objects, and moves the keyboard focus.
#include <cstdint>

#include "page/object_table.h"
#include "platform/virtual_keys.h"

// Keys waiting for the worker: a guard on memory only, far above what an operator or a
// key held down types while a page loads from a slow controller.
constexpr int KB_QUEUE_SIZE = 256;
constexpr int KB_NAME_SIZE = 32;
constexpr int KB_BINDING_COUNT = 13;

// Kinds of a key event (low two bits of flags).
constexpr int32_t KB_PRESS = 1;
constexpr int32_t KB_RELEASE = 2;
constexpr int32_t KB_BOTH = 3;
// Modifier bits (flags >> 2).
constexpr int32_t KB_SHIFT = 1;
constexpr int32_t KB_CTRL = 2;
constexpr int32_t KB_ALT = 4;

struct KeyEvent {
  int32_t code;  // character code, 0 for a named key
  char name[KB_NAME_SIZE];
  int32_t flags;  // modifiers << 2 | kind
  uint64_t order;  // given by the queue: where the key stands among keys and pointer input
};

// A row of the binding table: a key routed to an object's event, or to its handler.
using KeyHandler = int (*)();  // 1 handled
struct KeyBinding {
  const char* name;
  int16_t object;
  int16_t event;
  KeyHandler handler;
};

// Services of later subsystems; each has a safe default.
struct KbHooks {
  // Pointers held pressed when the key was made (keys typed while a finger is down
  // are not taken); the default counts the worker's own slots.
  int (*pressedPointers)();
  // The file's page size for the focus search.
  void (*pageSize)(int32_t* width, int32_t* height);
  // Display woken by the key: see IN_noteUserActivity.
  void (*noteActivity)();
  // Object whose keypad or edit field is open, -1 none.
  int16_t (*inputTarget)();
  void (*toggleSip)();
  void (*saveConfig)();
  void (*back)();
  // Trace of the window-thread key handlers (trace flag 0x4000).
  bool (*traceKeys)();
  // Redraw after a focus change.
  void (*requestRedraw)();
  // A VNC page: each key also goes to the server; flags bit 7 down, bits 0-5 the
  // modifiers; name null for a character.
  void (*vncKey)(int32_t flags, int32_t code, const char* name);
  // The window's edit control is up: it types the waiting keys it types, up to the
  // next press; 1 when it took any.
  int (*typeIntoEditControl)();
};
KbHooks& KB_hooks();
void KB_resetHooks();

// Queue.
int KB_pushKey(int32_t flags, int32_t code, const char* name);
int KB_pushChar(int32_t modifiers, int32_t character);
int KB_pushNamedKey(const char* name, int32_t kind);
int32_t KB_popKey(char* name, int32_t* kind, int32_t* modifiers);
void KB_clearQueue();

// Window thread.
void LV_OnKeyDown(int32_t virtualKey);
void LV_OnKeyUp(int32_t virtualKey);
void LV_OnChar(int32_t character);
const char* KB_keyName(int32_t virtualKey);
// "SHIFT-", "CTRL-", "ALT-" for the bits set, in that order.
void KB_modifierPrefix(int32_t modifiers, char* out, int size);

// Window-thread key state: the modifier bits, a key held, and forgetting the key and Shift.
int32_t KB_windowModifiers();
// Forgets a held Ctrl (a Ctrl+click was taken).
void KB_clearCtrl();
bool KB_keyHeld();
// The virtual key held in the view, 0 none.
int32_t KB_heldKey();
// The key held in the view is over (the edit control took its character).
void KB_clearKeyDown();
void KB_forgetKey();

// Worker.
// Dispatches the waiting keys up to the first one dropped; the number dispatched.
int KB_dispatchQueue();
// Takes the oldest waiting key (dispatched, or dropped while a pointer is held): 1
// when one was taken, 0 when none waits.
int KB_dispatchNext();
// The order of the oldest waiting key among all input (see input_ring.h), 0 none.
uint64_t KB_headOrder();
// Drops the oldest waiting key undispatched (a named key's release follows its
// press): 1 when one was dropped.
int KB_dropNext();
// Window thread, while the worker waits for the in-place edit control it asked for:
// takes the oldest waiting key when the control types it (a character without Ctrl
// or Alt, BACKSPACE, LEFT, RIGHT, HOME, END, DELETE), it was made before any press
// still waiting and no pointer is held. 1 with its code (0 for a named key), name
// and modifiers; 0 when the key stays for the worker.
int KB_takeKeyForEditControl(int32_t* code, char* name, int32_t* modifiers);
// Window thread: a key or a tap waits for the worker (the keys typed now come after it).
bool KB_inputWaiting();
int KB_dispatchKeyName(const char* name, int32_t argument);
int KB_handleKey(int32_t code, int32_t modifiers);
int KB_offerKey(const char* name, int32_t argument);
void KB_activateObject(int16_t id, int32_t flags);
void KB_clickObject(int16_t id, int32_t flags);
int KB_bindKeyEvent(const char* name, int16_t event);
int KB_rebindKey(const char* name, int16_t event, int16_t object, int16_t* oldEvent, int16_t* oldObject);
void KB_resetBindings();
const KeyBinding* KB_binding(const char* name);
// Kind of the key event being dispatched (KB_PRESS, KB_RELEASE, KB_BOTH); 0 outside one.
int32_t KB_currentKeyKind();
int32_t KB_keyboardClick();
// True while the press of a key (or a character) is being dispatched, not its release.
bool KB_keyPressing();

void OB_setFocus(int16_t id, int force);
// True while OB_setFocus sends its lost- and gained-focus events.
bool OB_focusMoveRunning();
void OB_dropFocus();
void OB_focusAt(int16_t x, int16_t y);
void MH_focusPressed(int16_t id);
int KB_moveFocus(int32_t direction);  // 1 up, 2 down, 4 left, 8 right
int KB_weightLookup(const uint8_t* table, int x);
int16_t KP_endTargetInput();
// A line whose property-47 text is "n,direction" becomes a focus link from its left
// end to its right end (n 1: the other way) and leaves the page; the direction
// mask, 0 when the line stays a line.
struct MPainter;
int KB_readFocusLinks(TeqObject* line, const MPainter* painter, ObPoint first, ObPoint second);
void KB_clearFocusLinks();
// A gesture begins: the object whose keypad or edit field is open gets 237.
void KP_cancelTargetInput();

// Queue, window-thread state, bindings back to program start (tests).
void KB_reset();
