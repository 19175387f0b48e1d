// Keys from the window thread to the worker, the bindings and the focus.
#include "page/keyboard.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <strings.h>
#include <vector>

#include "core/config_record.h"
#include "core/heap.h"
#include "core/log.h"
#include "data/co_store.h"
#include "page/dialog.h"
#include "page/gestures.h"
#include "page/mpainter.h"
#include "page/input_ring.h"
#include "page/object_table.h"
#include "page/pointer_input.h"
#include "page/view_state.h"

namespace {

void nothing() {}

// Pointers the worker holds pressed (a press taken, its release not yet, or a
// gesture): the inputs are taken in the order made, so this is the state when the
// key was typed.
int pointersHeld() {
  int held = 0;
  for (uint32_t slot = 0; slot < IN_SLOT_COUNT; ++slot)
    if (MH_slot(slot).pressed != 0 || MH_gestureRunning(slot)) ++held;
  return held;
}
bool no() { return false; }
void noPageSize(int32_t* w, int32_t* h) { *w = *h = 0; }
// A negative id stands for no target; KP_endTargetInput and KP_cancelTargetInput then notify
// nobody.
int16_t noTarget() { return -1; }

// The hooks are called without a null test, so each default is a callable that does nothing or
// answers as if its part were absent. A replacement must be callable too.
KbHooks defaultHooks() {
  return KbHooks{
      .pressedPointers = pointersHeld,
      .pageSize = noPageSize,
      .noteActivity = [] { IN_noteUserActivity(); },
      .inputTarget = noTarget,
      .toggleSip = nothing,
      .saveConfig = nothing,
      .back = nothing,
      .traceKeys = no,
      .requestRedraw = nothing,
      .vncKey = [](int32_t, int32_t, const char*) {},
      .typeIntoEditControl = [] { return 0; },
  };
}
KbHooks hooks = defaultHooks();

// A key the edit control types itself: a character without Ctrl or Alt, BACKSPACE,
// LEFT, RIGHT, HOME, END, DELETE.
bool typedByEditControl(const KeyEvent& k) {
  // The two low bits of flags hold the kind of the key, the modifiers start at bit 2. Separate
  // presses and releases are left to the normal dispatch.
  if ((k.flags & 3) != KB_BOTH) return false;
  if (k.code != 0)
    return ((k.flags >> 2) & (KB_CTRL | KB_ALT)) == 0 && (k.code == 8 || (k.code >= 32 && k.code != 127));
  for (const char* typed : {"LEFT", "RIGHT", "HOME", "END", "DELETE"})
    if (std::strcmp(k.name, typed) == 0) return true;
  return false;
}


// Presses and whole keys take the first KB_QUEUE_SIZE entries; the second half is
// kept for releases, so the release of every press in the queue finds room.
InputRing<KeyEvent, 2 * KB_QUEUE_SIZE>& queue() {
  static InputRing<KeyEvent, 2 * KB_QUEUE_SIZE> q;
  return q;
}

// Keys the queue could not take (the worker held), counted for the worker's line, and
// the names of the presses refused and not yet let go: each release is refused with
// its press. A key already among them is not held twice.
struct RefusedKeys {
  std::mutex mutex;
  uint32_t count = 0;
  std::vector<std::string> presses;
};
RefusedKeys& refused() {
  static RefusedKeys r;
  return r;
}

// Window-thread state; the worker reads the modifiers (Ctrl+click) and clears Ctrl.
std::atomic<int32_t> modifiers = 0;
// The one virtual key held down, 0 for none. While it is set, LV_OnKeyDown ignores further keys,
// which also swallows the automatic repeat.
int32_t keyDown = 0;
// Depth of focus moves under way: their Notify handlers may ask for another one.
int32_t focusMoves = 0;

// Worker state.
int32_t currentKind = 0;
// 1 while a key is being turned into an action, so that code reached through MH_mouseDown or
// MH_mouseUp can tell a click made by a key from one made by a pointer.
int32_t keyboardClick = 0;
bool keyPressed = false;
// A named press was dropped; the next release is dropped with it, so no object sees a release
// without its press.
bool deferredPress = false;

int keyUp();
int keyDownHandler();
int keyLeft();
int keyRight();
int enterKey();
int escKey();
int focusNextHandler();
int focusPreviousHandler();
int toggleSip() {
  hooks.toggleSip();
  return 0;
}
int saveConfig() {
  if (cfg.debug_level > 0) LOG_print(0, "Save config file...\n");
  hooks.saveConfig();
  return 0;
}
int back() {
  hooks.back();
  return 0;
}

// The handler is the last resort: KB_dispatchKeyName runs it only after the row's object and the
// objects of the page have declined. Names carry the prefix KB_modifierPrefix builds, and Ctrl
// letters are lower case because LV_OnChar makes them so.
const KeyBinding defaults[KB_BINDING_COUNT] = {
    {"UP", -1, 206, keyUp},
    {"DOWN", -1, 206, keyDownHandler},
    {"LEFT", -1, 206, keyLeft},
    {"RIGHT", -1, 206, keyRight},
    {"ENTER", -1, 209, enterKey},
    {"ESC", -1, 255, escKey},
    {"TAB", -1, 206, focusNextHandler},
    {"SHIFT-TAB", -1, 207, focusPreviousHandler},
    {"NEXT", -1, 206, focusNextHandler},
    {"PREV", -1, 207, focusPreviousHandler},
    {"CTRL-k", -1, -1, toggleSip},
    {"CTRL-s", -1, -1, saveConfig},
    {"CTRL-b", -1, -1, back},
};
KeyBinding bindings[KB_BINDING_COUNT];
bool bindingsReady = false;

KeyBinding* findBinding(const char* name) {
  // The working copy is filled on the first lookup. KB_reset clears the flag, so the next lookup
  // restores every row.
  if (!bindingsReady) {
    std::memcpy(bindings, defaults, sizeof(bindings));
    bindingsReady = true;
  }
  for (KeyBinding& b : bindings)
    if (std::strcmp(b.name, name) == 0) return &b;
  return nullptr;
}

// True for a press and for a whole key, false for a bare release and while no key is being
// dispatched.
bool pressing() { return (currentKind & KB_PRESS) != 0; }

void selectionFramesOn() {
  // A value that is already set is kept; only switched-off frames are turned on. ESC sets it back
  // to 0.
  if (cfg.show_selection == 0) cfg.show_selection = 2;
}

int16_t objectClass(int16_t id) { return OB_notify(id, NE_CLASS, 0, nullptr); }

int moveHandler(int32_t direction) {
  // A bare release counts as handled without a move, so a key sent as press and release moves the
  // focus once.
  if (!pressing()) return 1;
  return KB_moveFocus(direction);
}
int keyUp() { return moveHandler(1); }
int keyDownHandler() { return moveHandler(2); }
int keyLeft() { return moveHandler(4); }
int keyRight() { return moveHandler(8); }

int enterKey() {
  if (!pressing()) return 1;
  int16_t focus = OB_table().focusId;
  if (focus >= 0 && OB_get(focus) != nullptr) {
    // Class 101 is activated with the character 13; other objects get a complete click, down and
    // up, even if only the press has arrived.
    if (objectClass(focus) == 101)
      OB_notify(focus, NE_ACTIVATE, 13, nullptr);
    else
      KB_activateObject(focus, 3);
    return 1;
  }
  return KB_offerKey("ENTER", 13);
}

int escKey() {
  if (!pressing()) return 1;
  cfg.show_selection = 0;
  int16_t focus = OB_table().focusId;
  if (focus >= 0 && OB_get(focus) != nullptr) {
    // Sent before the focus is dropped, so the object can end its input while it is still the
    // focused one.
    OB_notify(focus, NE_END_INPUT, 27, nullptr);
    OB_dropFocus();
    return 1;
  }
  return KB_offerKey("ESC", 27);
}

int focusStep(bool next) {
  if (!pressing()) return 1;
  selectionFramesOn();
  int16_t focus = OB_table().focusId;
  if (focus >= 0 && OB_get(focus) != nullptr) OB_notify(focus, NE_FOCUS_LOST, 0, nullptr);
  if (next)
    OB_focusNext();
  else
    OB_focusPrevious();
  // 0 tells the dispatcher that the key did nothing, as when no object has the focus after the
  // step.
  return OB_table().focusId >= 0 ? 1 : 0;
}
int focusNextHandler() { return focusStep(true); }
int focusPreviousHandler() { return focusStep(false); }

// Pairs of position and weight for KB_weightLookup. The positions must ascend, because the lookup
// takes the first segment whose end lies beyond the value.
constexpr uint8_t distanceTable[12] = {0, 255, 64, 50, 128, 10, 204, 2, 254, 2, 255, 2};
constexpr uint8_t angleTable[12] = {64, 0, 96, 32, 128, 255, 128, 255, 160, 32, 192, 0};

// Lines of the page that are focus links: a direction mask and the two ends.
struct FocusLink {
  int32_t mask;
  ObPoint start, end;
};
std::vector<FocusLink> focusLinks;

// The topmost focusable object of the current layer whose box holds the point (edges included).
int16_t focusableAt(ObPoint p) {
  const ObjectTable& t = OB_table();
  // While an object captures the input it alone is asked: the answer is that object or -1, never
  // one beneath it.
  if (t.capturingId >= 0 && OB_get(t.capturingId) != nullptr)
    return OB_notify(t.capturingId, NE_CAPTURE_HIT, 0, &p) != 0 ? t.capturingId : static_cast<int16_t>(-1);
  for (int16_t id = static_cast<int16_t>(t.count - 1); id >= OB_firstOfLayer(); --id) {
    const TeqObject* o = OB_get(id);
    if (o == nullptr || !OB_isFocusable(id)) continue;
    if (p.x >= o->x && p.x <= o->x + o->w && p.y >= o->y && p.y <= o->y + o->h) return id;
  }
  return -1;
}

int followFocusLink(int32_t direction) {
  const int16_t focus = OB_table().focusId;
  if (focus < 0) return 0;
  for (const FocusLink& link : focusLinks) {
    // A link counts only for the object under its start and for exactly this direction. The first
    // link whose end lies on an object wins; one that ends on nothing is passed over.
    if (link.mask != direction || focusableAt(link.start) != focus) continue;
    const int16_t target = OB_objectAt(link.end.x, link.end.y);
    if (target < 0) continue;
    OB_setFocus(target, 1);
    return 1;
  }
  return 0;
}

int focusDirection(int32_t direction) {
  ObjectTable& t = OB_table();
  int16_t focus = t.focusId;
  TeqObject* from = focus >= 0 ? OB_get(focus) : nullptr;
  // With nothing focused there is no starting point, so the first object gets the focus if frames
  // are shown. The answer is still 0.
  if (from == nullptr) {
    if (cfg.show_selection > 0) OB_focusFirst();
    return 0;
  }
  // Clockwise angle of the wanted direction in radians, with 0 pointing up: right is a quarter
  // turn, down a half, left three quarters.
  double bearing = 0;
  switch (direction) {
    case 8: bearing = 1.5708; break;
    case 2: bearing = 3.141; break;
    case 4: bearing = 4.7124; break;
    default: break;
  }
  int32_t pageW = 0, pageH = 0;
  hooks.pageSize(&pageW, &pageH);
  // Distances are scaled to the page diagonal: on a page of 800 by 600 it is 1000, so an object
  // 200 away gets 200 * 255 / 1000 = 51.
  auto diagonal = static_cast<int32_t>(std::sqrt(double(pageW) * pageW + double(pageH) * pageH));
  const int32_t cx = from->x + from->w / 2, cy = from->y + from->h / 2;
  int16_t best = -1;
  int32_t bestScore = 0;
  int16_t first = std::max<int16_t>(OB_firstOfLayer(), t.firstOfPage);
  for (int32_t id = first; id < t.count; ++id) {
    if (id == focus) continue;
    TeqObject* o = OB_get(id);
    if (o == nullptr || !OB_isFocusable(id)) continue;
    const int32_t ox = o->x + o->w / 2, oy = o->y + o->h / 2;
    const auto d = static_cast<int32_t>(std::sqrt(double(ox - cx) * (ox - cx) + double(oy - cy) * (oy - cy)));
    // A page without a size has no diagonal: every distance counts as the farthest.
    int32_t scaled = diagonal > 0 ? std::min<int64_t>(255, int64_t(d) * 255 / diagonal) : 255;
    int distanceWeight = KB_weightLookup(distanceTable, scaled);
    int angleWeight = 1;
    // An object with the same centre has no direction, so its distance weight alone makes the
    // score.
    if (d != 0) {
      // Angle of the candidate, clockwise from up. The arcsine covers only the upper half, so the
      // lower half is mirrored and negative angles get a full turn added: straight right gives
      // 1.5708, straight down 3.1416.
      double f = std::asin(std::clamp(double(ox - cx) / d, -1.0, 1.0));
      if (oy > cy) f = 3.1416 - f;
      if (f < 0) f += 6.2832;
      // Turns the deviation from the wanted direction into 256 steps per full turn. Three half
      // turns are added first, so the value stays positive and an object exactly in the direction
      // lands at 9.4248 * 40.7436 = 384, which is 128 after the remainder; the one directly behind
      // lands at 0.
      int index = static_cast<int>((f + 9.4248 - bearing) * 40.7436) % 256;
      angleWeight = KB_weightLookup(angleTable, index);
    }
    int32_t score = distanceWeight * angleWeight;
    // A score of 0 is never chosen, and among equal scores the lowest id stays.
    if (score > bestScore) {
      bestScore = score;
      best = static_cast<int16_t>(id);
    }
  }
  if (best >= 0 && best != focus) {
    OB_setFocus(best, 0);
    // The focus handlers may have moved the focus on, so success is read from the table and not
    // assumed.
    return OB_table().focusId == best ? 1 : 0;
  }
  return 0;
}

}  // namespace

KbHooks& KB_hooks() { return hooks; }
void KB_resetHooks() { hooks = defaultHooks(); }

int KB_pushKey(int32_t flags, int32_t code, const char* name) {
  KeyEvent e{};
  e.code = code;
  e.flags = flags;
  std::snprintf(e.name, sizeof e.name, "%s", name != nullptr ? name : "");
  const int32_t kind = flags & 3;
  RefusedKeys& r = refused();
  // Held from the search for a refused press to the push and its bookkeeping, since the worker
  // takes and clears the count under the same mutex.
  std::lock_guard<std::mutex> lock(r.mutex);
  // The release of a press the queue could not take goes with it.
  if (kind == KB_RELEASE) {
    // The names are compared as cut to the size of the event, the same form in which the refused
    // press was stored.
    if (auto held = std::find(r.presses.begin(), r.presses.end(), e.name); held != r.presses.end()) {
      r.presses.erase(held);
      return -1;
    }
  }
  if (queue().push(e, kind == KB_RELEASE ? 2 * KB_QUEUE_SIZE : KB_QUEUE_SIZE)) return 0;
  ++r.count;
  if (kind == KB_PRESS && std::find(r.presses.begin(), r.presses.end(), e.name) == r.presses.end())
    r.presses.emplace_back(e.name);
  return -1;
}

// A character goes as a whole key without a name, so no separate release will follow it.
int KB_pushChar(int32_t mods, int32_t character) { return KB_pushKey(mods << 2 | KB_BOTH, character, nullptr); }

// Named keys carry code 0. The modifiers are stored with the event, so letting go of Shift later
// does not change a key already queued.
int KB_pushNamedKey(const char* name, int32_t kind) { return KB_pushKey(modifiers << 2 | kind, 0, name); }

// Answers the character, 0 for a named key or -1 when the queue is empty. A buffer given for the
// name must hold KB_NAME_SIZE bytes.
int32_t KB_popKey(char* name, int32_t* kind, int32_t* mods) {
  KeyEvent e;
  if (!queue().pop(&e)) return -1;
  if (name != nullptr) std::memcpy(name, e.name, KB_NAME_SIZE);
  if (kind != nullptr) *kind = e.flags & 3;
  if (mods != nullptr) *mods = e.flags >> 2;
  return e.code;
}

void KB_clearQueue() { queue().clear(); }

// Null for a key without a name here. ENTER, TAB and ESC are among those: they arrive as
// characters and get their names in LV_OnChar.
const char* KB_keyName(int32_t vk) {
  static const char* const fkeys[12] = {"FKEY_1", "FKEY_2", "FKEY_3", "FKEY_4",  "FKEY_5",  "FKEY_6",
                                        "FKEY_7", "FKEY_8", "FKEY_9", "FKEY_10", "FKEY_11", "FKEY_12"};
  if (vk >= VK_F1 && vk <= VK_F12) return fkeys[vk - VK_F1];
  switch (vk) {
    case VK_PAUSE: return "PAUSE";
    case VK_CAPITAL: return "CAPITAL";
    case VK_PRIOR: return "PAGEUP";
    case VK_NEXT: return "PAGEDOWN";
    case VK_END: return "END";
    case VK_HOME: return "HOME";
    case VK_LEFT: return "LEFT";
    case VK_UP: return "UP";
    case VK_RIGHT: return "RIGHT";
    case VK_DOWN: return "DOWN";
    case VK_PRINT: return "PRINT";
    case VK_SNAPSHOT: return "SNAPSHOT";
    case VK_INSERT: return "INSERT";
    case VK_DELETE: return "DELETE";
    case VK_HELP: return "HELP";
    case VK_LWIN: return "LEFTMETA";
    case VK_RWIN: return "RIGHTMETA";
    case VK_APPS: return "COMPOSE";
    case VK_NUMLOCK: return "NUMLOCK";
    case VK_SCROLL: return "SCROLL";
    default: return nullptr;
  }
}

// The order SHIFT-, CTRL-, ALT- is fixed, and the names in the bindings and on the page must match
// it: Shift with Ctrl gives "SHIFT-CTRL-".
void KB_modifierPrefix(int32_t mods, char* out, int size) {
  std::snprintf(out, static_cast<size_t>(size), "%s%s%s", (mods & KB_SHIFT) ? "SHIFT-" : "",
                (mods & KB_CTRL) ? "CTRL-" : "", (mods & KB_ALT) ? "ALT-" : "");
}

void LV_OnKeyDown(int32_t vk) {
  if (hooks.traceKeys()) LOG_print(0, "LV_OnKeyDown(0x%x)\n", static_cast<unsigned>(vk));
  if (vk == VK_SHIFT) {
    modifiers |= KB_SHIFT;
  } else if (vk == VK_CONTROL) {
    modifiers |= KB_CTRL;
  } else if (vk == VK_MENU) {
    modifiers &= ~KB_CTRL;  // AltGr arrives as Ctrl and Alt: its characters are no Ctrl shortcuts
  } else if ((vk == VK_LWIN || vk == VK_RWIN) && modifiers == 0) {
    // Queued as a whole key, so the worker sees "CTRL-ESC" although Ctrl is not down.
    KB_pushKey(KB_CTRL << 2 | KB_BOTH, 0, "ESC");
  } else if (keyDown == 0) {
    keyDown = vk;
    const char* name = KB_keyName(vk);
    // Function keys send their press now and their release in LV_OnKeyUp, so a button can be held
    // with them. Other named keys are sent whole when they are let go.
    if (name != nullptr && std::strncmp(name, "FKEY_", 5) == 0) KB_pushNamedKey(name, KB_PRESS);
  }
}

void LV_OnKeyUp(int32_t vk) {
  if (hooks.traceKeys()) LOG_print(0, "  LV_OnKeyUp(0x%x)\n", static_cast<unsigned>(vk));
  if (vk == VK_SHIFT) {
    modifiers &= ~KB_SHIFT;
    return;
  }
  if (vk == VK_CONTROL) {
    modifiers &= ~KB_CTRL;
    return;
  }
  // Only the key noted in keyDown ends here; letting go of one that was ignored while another was
  // held sends nothing.
  if (vk != keyDown || keyDown == 0) return;
  // Cleared before the name is looked up, since a key without a name must also make room for the
  // next one.
  keyDown = 0;
  const char* name = KB_keyName(vk);
  if (name == nullptr) return;
  KB_pushNamedKey(name, std::strncmp(name, "FKEY_", 5) == 0 ? KB_RELEASE : KB_BOTH);
}

void LV_OnChar(int32_t ch) {
  if (hooks.traceKeys()) LOG_print(0, "   LV_OnChar(0x%x)\n", static_cast<unsigned>(ch));
  if ((modifiers & KB_CTRL) == 0) {
    // A line feed (the end of a barcode reader's code) is RETURN, never text.
    const char* name = ch == '\t' ? "TAB" : ch == '\r' || ch == '\n' ? "ENTER" : ch == 0x1B ? "ESC" : nullptr;
    if (name != nullptr) {
      KB_pushNamedKey(name, KB_BOTH);
      return;
    }
  } else if (keyDown >= 'A' && keyDown <= 'Z') {
    // With Ctrl held the character arrives as a control code, so the letter is taken from the held
    // key: Ctrl with K becomes 'k' and, with its prefix, "CTRL-k" as in the bindings.
    ch = std::tolower(keyDown);
  }
  KB_pushChar(modifiers, ch);
}

int32_t KB_windowModifiers() { return modifiers; }
void KB_clearCtrl() { modifiers &= ~KB_CTRL; }
bool KB_keyHeld() { return keyDown != 0; }
int32_t KB_heldKey() { return keyDown; }
// A key whose release never reaches the window would otherwise stay in keyDown and keep
// LV_OnKeyDown from taking another one.
void KB_clearKeyDown() { keyDown = 0; }
void KB_forgetKey() {
  KB_clearKeyDown();
  modifiers &= ~KB_SHIFT;
}

namespace {

// Says how many keys the queue could not take since the last time.
void reportRefusedKeys() {
  uint32_t count = 0;
  {
    RefusedKeys& r = refused();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Taken and set to 0 in one step under the mutex; the message is written after it is released,
    // so the window thread does not wait for the log.
    count = r.count;
    r.count = 0;
  }
  if (count > 0)
    // Shown, not only logged: the operator sees that keys were lost.
    LOG_error(LOG_ERROR_CODE_NONE, "Keys: %u key(s) dropped: the worker was busy and %d were waiting\n", count,
              KB_QUEUE_SIZE);
}

// A key typed while a pointer is held on the screen is not taken; said with its name.
void reportKeyDropped(int32_t code, const char* name) {
  char text[24];
  if (code != 0) std::snprintf(text, sizeof text, "character %d", code);
  LOG_print(1, "Keys: %s dropped: a pointer is held on the screen\n",
            code != 0 ? text : LOG_excerpt(name).c_str());
}

}  // namespace

namespace {

enum class KeyStep { None, Handled, Dropped };

// Takes the oldest key from the queue and dispatches it, or drops it while a pointer
// is held on the screen.
KeyStep dispatchOneKey() {
  char name[KB_NAME_SIZE];
  int32_t kind = 0, mods = 0;
  const int32_t code = KB_popKey(name, &kind, &mods);
  if (code < 0) return KeyStep::None;
  // Characters and named presses are dropped here, but releases and whole named keys go on. The
  // held pointer may come from a function key's own press, and its release must get through to let
  // the button go.
  if (hooks.pressedPointers() > 0) {
    if (code == 0 && kind == KB_PRESS) {
      reportKeyDropped(code, name);
      deferredPress = true;
      return KeyStep::Dropped;
    }
    if (code != 0) {
      reportKeyDropped(code, name);
      return KeyStep::Dropped;
    }
  }
  if (kind == KB_RELEASE && deferredPress) {
    deferredPress = false;
    return KeyStep::Dropped;
  }
  hooks.noteActivity();
  // The bit 0x80 marks the press. A whole key sends both calls, press first, and the name is given
  // only when there is no character.
  if (kind & KB_PRESS) hooks.vncKey(mods | 0x80, code, code == 0 ? name : nullptr);
  if (kind & KB_RELEASE) hooks.vncKey(mods, code, code == 0 ? name : nullptr);
  // Handlers read the kind through pressing() and KB_currentKeyKind(); it is valid only during
  // this dispatch and returns to 0 after it.
  currentKind = kind;
  if (kind & KB_PRESS) keyPressed = true;
  if (code == 0) {
    char full[64];
    KB_modifierPrefix(mods, full, sizeof full);
    std::strncat(full, name, sizeof full - std::strlen(full) - 1);
    // Set before the dispatch, so whatever the key triggers already finds its full name in this
    // object.
    CO_setValue("@LV_FKEY_EVENT", full);
    KB_dispatchKeyName(full, 0);
  } else {
    KB_handleKey(code, mods);
  }
  currentKind = 0;
  if (kind & KB_RELEASE) keyPressed = false;
  return KeyStep::Handled;
}

}  // namespace

// Stops at a dropped key as well as at an empty queue; the keys behind a dropped one wait for the
// next call. Only handled keys are counted.
int KB_dispatchQueue() {
  reportRefusedKeys();
  int handled = 0;
  while (dispatchOneKey() == KeyStep::Handled) ++handled;
  return handled;
}

int KB_dispatchNext() {
  reportRefusedKeys();
  // Keys typed while the edit control was up but inputs before them still waited
  // came here in their place: the control types them now, where they were meant to go.
  if (const uint64_t head = KB_headOrder(); head != 0 && queue().firstOrderWhere(typedByEditControl) == head &&
                                             hooks.typeIntoEditControl() != 0 && KB_headOrder() != head)
    return 1;
  // A dropped key also answers 1, because it has left the queue; 0 means only that nothing was
  // waiting.
  return dispatchOneKey() != KeyStep::None ? 1 : 0;
}

uint64_t KB_headOrder() { return queue().headOrder(); }

int KB_dropNext() {
  char name[KB_NAME_SIZE];
  int32_t kind = 0;
  const int32_t code = KB_popKey(name, &kind, nullptr);
  if (code < 0) return 0;
  // The release of a named key's press goes with it.
  if (code == 0 && kind == KB_PRESS) deferredPress = true;
  if (kind == KB_RELEASE) deferredPress = false;
  return 1;
}

int KB_takeKeyForEditControl(int32_t* code, char* name, int32_t* mods) {
  // The worker waits for the control: its pointer slots stand as they were when the
  // input that opened the edit was made, and so when the keys behind it were typed.
  if (hooks.pressedPointers() > 0) return 0;
  // Keys typed after the next waiting pointer press stay in the queue, as that press may end the
  // edit. With the press at order 7, a key of order 6 is taken and one of order 8 is not; 0 means
  // no limit.
  const uint64_t nextPress = IN_firstPressOrder();
  KeyEvent e;
  // Only the oldest key is tested, so the typing order holds: an ENTER at the head keeps the
  // letters behind it back.
  const bool taken = queue().popIf(&e, [nextPress](const KeyEvent& k) {
    return (nextPress == 0 || k.order < nextPress) && typedByEditControl(k);
  });
  if (!taken) return 0;
  *code = e.code;
  std::memcpy(name, e.name, KB_NAME_SIZE);
  *mods = e.flags >> 2;
  return 1;
}

bool KB_inputWaiting() { return KB_headOrder() != 0 || IN_buttonInputWaiting(); }

int KB_handleKey(int32_t code, int32_t mods) {
  int16_t focus = OB_table().focusId;
  // The focused object is asked first; any answer but -1 means it took the character, and neither
  // bindings nor page buttons see it.
  if (focus >= 0 && OB_get(focus) != nullptr && OB_notify(focus, NE_KEY, code, &mods) != -1) return 1;
  char name[64];
  KB_modifierPrefix(mods, name, sizeof name);
  size_t used = std::strlen(name);
  if (code == 8) {
    std::strncat(name, "BACKSPACE", sizeof name - used - 1);
  } else {
    // The character in UTF-8.
    char* p = name + used;
    // Example: code 0xE4 falls in the two-byte range and becomes 0xC3 0xA4.
    auto c = static_cast<uint32_t>(code);
    if (c < 0x80) {
      *p++ = static_cast<char>(c);
    } else if (c < 0x800) {
      *p++ = static_cast<char>(0xC0 | (c >> 6));
      *p++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      *p++ = static_cast<char>(0xE0 | (c >> 12));
      *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *p++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      *p++ = static_cast<char>(0xF0 | ((c >> 18) & 0x07));
      *p++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *p++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    *p = '\0';
    CO_setValue("@LV_FKEY_EVENT", name);
  }
  if (KB_dispatchKeyName(name, code) != 0) return 1;
  // On a keypad page a key no button took goes to its entry line as a tap on its key
  // does: a keyboard or a barcode reader types there.
  if (VM_state().dialogKind != DLG_KIND_KEYPAD || (mods & (KB_CTRL | KB_ALT)) != 0) return 0;
  // The text starts behind the modifier prefix, so Shift with A, named "SHIFT-A", enters "A".
  CO_setValue("_KEYEVENT", code == 8 ? "bkspace" : name + used);
  return 1;
}

int KB_dispatchKeyName(const char* name, int32_t argument) {
  keyboardClick = 1;
  int result = 0;
  KeyBinding* row = findBinding(name);
  // The object bound to the key comes first. A negative answer passes the key on to the objects of
  // the page and then to the row's handler.
  if (row != nullptr && row->object >= 0 && OB_notify(row->object, row->event, argument, nullptr) >= 0) {
    result = 1;
  } else if (KB_offerKey(name, argument)) {
    result = 1;
  } else if (row != nullptr && row->handler != nullptr) {
    result = row->handler();
  }
  keyboardClick = 0;
  return result;
}

int KB_offerKey(const char* name, int32_t argument) {
  if (currentKind == KB_RELEASE) {
    const PointerSlot& s0 = MH_slot(0);
    if (s0.pressed && s0.holder != 0) {
      // A release goes to the point where slot 0 was pressed, whatever the key's name, so the
      // object holding that press gets its release.
      MH_mouseUp(s0.pressX, s0.pressY, 0);
      return 1;
    }
  }
  ObjectTable& t = OB_table();
  // While a modal layer is open, objects below it are not offered the key. The search runs from
  // the highest id down.
  const int16_t first = t.modal != 0 ? OB_firstOfLayer() : 0;
  for (int32_t id = t.count - 1; id >= first; --id) {
    if (OB_get(id) == nullptr) continue;
    if (OB_notify(id, NE_FOCUSABLE, 1, nullptr) != 1) continue;
    if (OB_notify(id, NE_OWNS_KEY, argument, const_cast<char*>(name)) == 0) continue;
    // The old focus is told and cleared before the new object acts, so an open input ends before
    // the button's action runs.
    if (t.focusId >= 0 && t.focusId != id) {
      if (OB_get(t.focusId) != nullptr) OB_notify(t.focusId, NE_FOCUS_LOST, 0, nullptr);
      t.focusId = -1;
    }
    // With the kind of the running key: a press only pushes the button down, and the later release
    // is handled at the top of this function.
    KB_activateObject(static_cast<int16_t>(id), currentKind);
    return 1;
  }
  return 0;
}

// Classes 101, 102 and 104 are operated by a simulated click that follows flags; other classes get
// one NE_ACTIVATE whatever flags holds.
void KB_activateObject(int16_t id, int32_t flags) {
  int16_t kind = objectClass(id);
  if (kind == 101 || kind == 102 || kind == 104)
    KB_clickObject(id, flags);
  else
    OB_notify(id, NE_ACTIVATE, 0, nullptr);
}

void KB_clickObject(int16_t id, int32_t flags) {
  TeqObject* o = OB_get(id);
  if (o == nullptr) return;
  // The centre is computed before the press, because what the press triggers may change or remove
  // the object; the release uses the same point.
  auto x = static_cast<int16_t>(o->x + o->w / 2), y = static_cast<int16_t>(o->y + o->h / 2);
  // Restored instead of cleared, since this often runs inside KB_dispatchKeyName, which needs the
  // mark until it ends.
  int32_t saved = keyboardClick;
  keyboardClick = 1;
  if (flags & 1) MH_mouseDown(x, y, 0);
  if (flags & 2) MH_mouseUp(x, y, 0);
  keyboardClick = saved;
}

int KB_bindKeyEvent(const char* name, int16_t event) {
  KeyBinding* row = findBinding(name);
  if (row == nullptr) return 0;
  // Without an object the row's event is not sent; the key goes to the page's objects and the
  // handler until KB_rebindKey names an object.
  row->object = -1;
  row->event = event;
  return 1;
}

// Hands back the previous event and object, so a caller can put them back later with the same
// call. Names outside the fixed table answer 0 and change nothing.
int KB_rebindKey(const char* name, int16_t event, int16_t object, int16_t* oldEvent, int16_t* oldObject) {
  KeyBinding* row = findBinding(name);
  if (row == nullptr) return 0;
  if (oldEvent != nullptr) *oldEvent = row->event;
  if (oldObject != nullptr) *oldObject = row->object;
  row->event = event;
  row->object = object;
  return 1;
}

void KB_resetBindings() {
  MH_clearSlots();
  // Called only to fill the table: the loop below leaves the CTRL-s row as it is, so that row must
  // already hold its default.
  findBinding("UP");
  for (int i = 0; i < KB_BINDING_COUNT; ++i)
    if (std::strcmp(defaults[i].name, "CTRL-s") != 0) bindings[i] = defaults[i];
}

// Points into the live table, so the row's content changes with later rebinding or a reset.
const KeyBinding* KB_binding(const char* name) { return findBinding(name); }
bool KB_keyPressing() { return pressing(); }

int32_t KB_keyboardClick() { return keyboardClick; }
int32_t KB_currentKeyKind() { return currentKind; }

void OB_setFocus(int16_t id, int force) {
  ObjectTable& t = OB_table();
  if (t.focusId == id) return;
  // force skips the test whether the object can take the focus; focus links and OB_focusAt use it.
  if (!force && !OB_isFocusable(id)) return;
  const int16_t old = t.focusId;
  ++focusMoves;
  if (cfg.show_selection > 0 && old >= 0 && OB_isFocusable(old)) OB_drawSelectionFrame(0, old);
  // The old object is told while it is still in focusId, the new one only after focusId names it,
  // so each handler finds itself as the focus.
  if (old >= 0 && OB_get(old) != nullptr) OB_notify(old, NE_FOCUS_LOST, 0, nullptr);
  t.focusId = id;
  OB_notify(id, NE_FOCUS_GAINED, 0, nullptr);
  OB_drawSelectionFrame(0, id);
  --focusMoves;
  if (!cfg.full_redraw) hooks.requestRedraw();
}

bool OB_focusMoveRunning() { return focusMoves > 0; }

void OB_dropFocus() {
  ObjectTable& t = OB_table();
  if (t.focusId >= 0 && OB_get(t.focusId) != nullptr) OB_notify(t.focusId, NE_FOCUS_LOST, 0, nullptr);
  t.focusId = -1;
}

// A point without an object leaves the focus alone, whereas MH_focusPressed drops it when the
// press hit nothing.
void OB_focusAt(int16_t x, int16_t y) {
  int16_t id = OB_objectAt(x, y);
  if (id >= 0) OB_setFocus(id, 1);
}

void MH_focusPressed(int16_t id) {
  // An object below the current layer cannot take the focus, nor does pressing it disturb the
  // focus on the layer above.
  if (id >= 0 && id < OB_firstOfLayer()) return;
  if (id >= 0)
    OB_setFocus(id, 0);
  else
    OB_dropFocus();
}

int KB_moveFocus(int32_t direction) {
  if (currentKind != 0) selectionFramesOn();
  const int16_t before = OB_table().focusId;
  // A link that was followed settles the move, and the search by direction is not run. The answer
  // is 1 only if the focus really changed.
  if (followFocusLink(direction)) return OB_table().focusId >= 0 && OB_table().focusId != before ? 1 : 0;
  return focusDirection(direction);
}

int KB_readFocusLinks(TeqObject* line, const MPainter* painter, ObPoint first, ObPoint second) {
  if (line == nullptr || painter == nullptr) return 0;
  for (uint16_t i = 0; i < painter->nRepaints; ++i) {
    const MpRepaint& r = painter->repaints[i];
    int32_t stale = 0;
    if (r.property != 47 || MP_hooks().evaluateCondition(&r.condition, &stale, 0) != 1) continue;
    char text[64] = "";
    // The text must be one character, a comma and a direction word, such as "1,right"; anything
    // else is passed over and the next repaint is tried.
    if (MP_hooks().valueTextCopy(&r.value, text, sizeof text) == 0 || text[0] == '\0' || text[1] != ',') continue;
    const int n = std::atoi(text);
    const char* word = text + 2;
    int32_t mask = 0;
    if (strcasecmp(word, "up") == 0) mask = 1;
    else if (strcasecmp(word, "down") == 0) mask = 2;
    else if (strcasecmp(word, "left") == 0) mask = 4;
    else if (strcasecmp(word, "right") == 0) mask = 8;
    if (mask == 0) continue;
    FocusLink link{mask, first, second};
    // The left end becomes the start, and a leading 1 turns the link round. For a line from x 300
    // to x 100, "0,right" leads from 100 to 300 and "1,left" from 300 to 100.
    if (second.x < first.x) std::swap(link.start, link.end);
    if (n == 1) std::swap(link.start, link.end);
    // The line only describes a link, so it leaves the object table and can no longer be hit or
    // focused itself.
    OB_unregister(line->id);
    focusLinks.push_back(link);
    return mask;
  }
  return 0;
}

void KB_clearFocusLinks() { focusLinks.clear(); }

// Interpolates linearly between the points and holds the first and last weight outside them.
// Between (0, 255) and (64, 50), x = 32 gives 255 + 32 * -205 / 64 = 153, since the integer
// division cuts towards zero.
int KB_weightLookup(const uint8_t* table, int x) {
  if (table[0] != 0 && x <= table[0]) return table[1];
  for (int i = 0; i < 5; ++i) {
    const int x0 = table[2 * i], w0 = table[2 * i + 1];
    const int x1 = table[2 * i + 2], w1 = table[2 * i + 3];
    if (x < x1) return (w0 + (x - x0) * (w1 - w0) / (x1 - x0)) & 0xFF;
  }
  return table[11];
}

// 0 also when there is no target; otherwise the target's own answer to NE_END_INPUT.
int16_t KP_endTargetInput() {
  int16_t target = hooks.inputTarget();
  if (target < 0 || OB_get(target) == nullptr) return 0;
  return OB_notify(target, NE_END_INPUT, 0, nullptr);
}

void KP_cancelTargetInput() {
  int16_t target = hooks.inputTarget();
  if (target >= 0 && OB_get(target) != nullptr) OB_notify(target, NE_GESTURE_CANCEL, 0, nullptr);
}

// Focus links and hooks are not touched here; KB_clearFocusLinks and KB_resetHooks do that.
void KB_reset() {
  KB_clearQueue();
  {
    RefusedKeys& r = refused();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.count = 0;
    r.presses.clear();
  }
  modifiers = 0;
  keyDown = 0;
  focusMoves = 0;
  currentKind = keyboardClick = 0;
  keyPressed = deferredPress = false;
  bindingsReady = false;
}
