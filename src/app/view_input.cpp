// Mouse and touch rules of the view.
#include "app/view_input.h"

#include "core/clock.h"
#include "core/config_record.h"

namespace {

// Empty defaults let the rules below call each hook without a null check. The answer false from
// no() means input enabled and no key held, but also Shift not held, so the service keys do
// nothing until shiftOnly is wired.
void noEvent(int16_t, int16_t, int32_t, int32_t, uint32_t) {}
void noMove(int32_t, int32_t, uint32_t) {}
void noPosition(int16_t, int16_t) {}
bool no() { return false; }
void nothing() {}
void noRescale(float) {}
void noKey(int32_t) {}

ViewInputHooks defaultHooks() {
  // The initialisers must keep the order in which ViewInputHooks declares its members. A slot left
  // out would be nullptr and fail at its first call.
  return ViewInputHooks{
      .postPointerEvent = noEvent,
      .postPointerMove = noMove,
      .setMousePosition = noPosition,
      .inputDisabled = no,
      .keyHeld = no,
      .commitEditField = nothing,
      .rescale = noRescale,
      .closeLog = nothing,
      .toggleDebugLevel = nothing,
      .toggleFullRedraw = nothing,
      .showAbout = nothing,
      .configDialog = nothing,
      .saveConfig = nothing,
      .requestExit = nothing,
      .keyDown = noKey,
      .keyUp = noKey,
      .character = noKey,
      .shiftOnly = no,
      .forgetKey = nothing,
  };
}
ViewInputHooks hooks = defaultHooks();

constexpr int16_t kPress = 216;
constexpr int16_t kRelease = 217;
constexpr int16_t kPointer = -1;

}  // namespace

ViewInputHooks& VIEW_inputHooks() { return hooks; }
void VIEW_resetInputHooks() { hooks = defaultHooks(); }

ViewInput& VIEW_input() {
  static ViewInput input;
  return input;
}

// A limit below 1 is switched off, and the limit itself still counts as inside: with 800, x = 800
// passes and 801 does not. When both entries of a pair are active, the smaller one decides.
bool ViewInput::insideLimits(int32_t clientX, int32_t clientY) const {
  for (int32_t limit : limitWidth)
    if (limit >= 1 && clientX > limit) return false;
  for (int32_t limit : limitHeight)
    if (limit >= 1 && clientY > limit) return false;
  return true;
}

void ViewInput::pointerDown(int32_t x, int32_t y, uint32_t slot) {
  if (hooks.inputDisabled()) return;
  // Raised before the press is posted, while pointerUp lowers it only after posting the release. A
  // reader of the counter therefore doesn't see 0 while either event is still to be posted.
  ++pressedPointers;
  // Slots from 32 up get no bit because shifting a 32-bit value that far is undefined; slot 3 sets
  // 0x8.
  if (slot < 32) slotsPressed |= 1u << slot;
  hooks.postPointerEvent(kPointer, kPress, x, y, slot);
}

void ViewInput::pointerUp(int32_t x, int32_t y, uint32_t slot) {
  const uint32_t bit = slot < 32 ? 1u << slot : 0u;
  // The release of a press that went goes also once input is switched off: else the
  // pointer stays pressed (page changes and keys wait for it).
  if ((slotsPressed & bit) == 0 && hooks.inputDisabled()) return;
  slotsPressed &= ~bit;
  hooks.postPointerEvent(kPointer, kRelease, x, y, slot);
  // The check keeps the count from going below 0 when a press was dropped while input was off and
  // its release arrives once input is on again.
  if (pressedPointers > 0) --pressedPointers;
}

void ViewInput::leftDown(int32_t clientX, int32_t clientY, int32_t pageX, int32_t pageY) {
  if (touchCount >= 1) return;
  ++mouseButtonsDown;
  mouseActive = 1;
  // A press during a held key posts nothing. The mark makes mouseMove ignore the drag and leftUp
  // drop the matching release.
  if (hooks.keyHeld()) {
    pressSwallowed = 1;
    return;
  }
  // Comes before the limit check, so a click outside the content commits an open edit too.
  hooks.commitEditField();
  if (!insideLimits(clientX, clientY)) return;
  // Set even if pointerDown drops the press because input is disabled; pointerUp then decides by
  // the slot's bit whether a release is due.
  pressQueued = 1;
  pointerDown(pageX, pageY, 0);
}

void ViewInput::leftUp(int32_t pageX, int32_t pageY) {
  if (skipButtonUp) {
    skipButtonUp = 0;
    return;
  }
  if (!mouseActive) return;
  if (mouseButtonsDown > 0) --mouseButtonsDown;
  if (pressSwallowed) {
    pressSwallowed = 0;
    return;
  }
  if (!pressQueued) return;
  pointerUp(pageX, pageY, 0);
  pressQueued = 0;
}

// Posts the press and the release together and leaves pressQueued at 0, so a button release that
// follows finds nothing to send and the tap stays a single one.
void ViewInput::leftDoubleClick(int32_t clientX, int32_t clientY, int32_t pageX, int32_t pageY) {
  if (!mouseActive || hooks.keyHeld()) return;
  hooks.commitEditField();
  if (!insideLimits(clientX, clientY) || pressQueued) return;
  pointerDown(pageX, pageY, 0);
  pointerUp(pageX, pageY, 0);
}

void ViewInput::mouseMove(int32_t pageX, int32_t pageY) {
  if (pressSwallowed) return;
  hooks.setMousePosition(static_cast<int16_t>(pageX), static_cast<int16_t>(pageY));
  // After a touch has cleared mouseActive the position is still recorded, but no move is posted
  // until the next accepted leftDown.
  if (mouseActive) hooks.postPointerMove(pageX, pageY, 0);
}

void ViewInput::otherButton(int16_t code, int32_t pageX, int32_t pageY) {
  // Codes 501 and 502 share bit 1, 503 and 504 share bit 2, and the even codes are releases. With
  // both buttons down the mask is 3, and 504 leaves 1.
  const uint8_t button = code == 501 || code == 502 ? 1 : 2;
  const bool up = code == 502 || code == 504;
  if (hooks.inputDisabled() && !(up && (otherButtonsDown & button) != 0)) return;
  otherButtonsDown = static_cast<uint8_t>(up ? otherButtonsDown & ~button : otherButtonsDown | button);
  hooks.postPointerEvent(kPointer, code, pageX, pageY, 0);
}

// Handles each point in two stages: first the slot, finger count and mouse flags are brought up to
// date, then an event is posted if nothing holds it back. The early exits in the second stage thus
// leave the finger count correct.
void ViewInput::touch(const TouchPoint* points, int count) {
  for (int i = 0; i < count; ++i) {
    const TouchPoint& p = points[i];
    int slot = -1;
    for (int s = 0; s < VIEW_TOUCH_SLOTS && slot < 0; ++s)
      if (touchSlots[s].touchId == p.id) slot = s;
    // Only a new finger takes a free entry: the end of a finger that never got a
    // slot (the eleventh) must not release someone else's slot.
    for (int s = 0; s < VIEW_TOUCH_SLOTS && slot < 0 && p.kind == TouchKind::Down; ++s)
      if (touchSlots[s].touchId == -1) {
        touchSlots[s].touchId = p.id;
        slot = s;
      }
    const bool buttonHeld = mouseButtonsDown > 0;
    if (p.kind == TouchKind::Down) {
      // The first finger takes over from the mouse, unless a button is held: then the mouse stays
      // active and the finger's id is remembered.
      if (touchCount == 0) {
        if (buttonHeld)
          touchWhileButton = p.id;
        else
          mouseActive = 0;
      }
      // A finger that lands during a held button is marked, so its end posts nothing even if the
      // button is up by then.
      if (slot >= 0) touchSlots[slot].captured = buttonHeld ? 1 : 0;
      ++touchCount;
    } else if (p.kind == TouchKind::Up) {
      if (p.id == touchWhileButton) {
        skipButtonUp = 1;
        touchWhileButton = -1;
      }
      if (touchCount > 0) --touchCount;
      // Read before the loop below, which clears the mark as it frees the entry. The local slot
      // number stays usable for posting the release.
      bool wasCaptured = slot >= 0 && touchSlots[slot].captured != 0;
      for (auto& s : touchSlots)
        if (s.touchId == p.id) {
          s.touchId = -1;
          s.captured = 0;
        }
      if (wasCaptured) continue;
    }
    if (buttonHeld || hooks.keyHeld() || slot < 0) continue;
    // The eleventh finger gets slot 10, posts nothing and is forgotten at once, so its later moves
    // and its end find no slot.
    if (slot >= VIEW_POINTER_SLOTS) {
      touchSlots[slot].touchId = -1;
      touchSlots[slot].captured = 0;
      continue;
    }
    const auto s = static_cast<uint32_t>(slot);
    switch (p.kind) {
      case TouchKind::Down:
        hooks.commitEditField();
        pointerDown(p.x, p.y, s);
        break;
      case TouchKind::Up: pointerUp(p.x, p.y, s); break;
      case TouchKind::Move: hooks.postPointerMove(p.x, p.y, s); break;
    }
  }
}

// A 0 does not mean that nothing happened: C, D, F, S and X run their action and still let the
// character go on to the keyboard.
int ViewInput::HandleServiceKey(int32_t character, bool hotkeysEnabled) {
  if (!hotkeysEnabled || !hooks.shiftOnly()) return 0;
  switch (character) {
    case '+':
      // The factor builds up over presses: two '+' give 4.0, and two '-' bring it back to exactly
      // 1.0.
      zoomFactor *= 2.0f;
      hooks.rescale(zoomFactor);
      return 1;
    case '-':
      zoomFactor *= 0.5f;
      hooks.rescale(zoomFactor);
      return 1;
    case 'C': hooks.closeLog(); return 0;
    case 'D': hooks.toggleDebugLevel(); return 0;
    case 'F': hooks.toggleFullRedraw(); return 0;
    case 'I':
      // Forgotten before the dialog opens, since a Shift released inside it could otherwise still
      // count as held afterwards.
      hooks.forgetKey();
      hooks.showAbout();
      return 1;
    case 'O':
      hooks.forgetKey();
      hooks.configDialog();
      return 1;
    case 'S': hooks.saveConfig(); return 0;
    case 'X': hooks.requestExit(); return 0;
    default: return 0;
  }
}

void ViewInput::character(int32_t ch, int32_t kiosk, bool hotkeysEnabled) {
  if (kiosk != 3 && HandleServiceKey(ch, hotkeysEnabled) != 0) return;
  hooks.character(ch);
}

int32_t VIEW_fitToWindow(int32_t request) {
  // The exact comparison works because the fitting branch below stores exactly 0. Feeding each
  // answer back in makes the calls alternate between 1 and 2.
  if (request == 2 || cfg.scaleMode == 0.0f) {
    if (cfg.kiosk != 5) cfg.kiosk = 6;
    cfg.scale_factor = cfg.scaleMode = 1.0f;
    return 1;
  }
  cfg.kiosk = 0;
  cfg.scale_factor = cfg.scaleMode = 0.0f;
  return 2;
}

bool VIEW_holdWorkerPainting(std::atomic<uint8_t>& paintAllowed, const std::atomic<uint8_t>& workerIdle) {
  // Permission is withdrawn before the wait; otherwise the worker could start another paint after
  // being seen idle. It is not given back here, so the caller must set it again, also after false.
  paintAllowed = 0;
  for (int step = 0; step < 500 && workerIdle == 0; ++step) CLK_sleepMs(10);
  return workerIdle != 0;
}
