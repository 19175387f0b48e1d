#pragma once
// The view's mouse, touch and key messages turned into pointer events and keys.
// No window-system types here: the widget hands over plain points, so the rules
// (a tap is one press and one release, fingers while the button is held, the
// ten pointer slots) can be fed directly.
#include <atomic>
#include <cstdint>

constexpr int VIEW_TOUCH_SLOTS = 32;
constexpr int VIEW_POINTER_SLOTS = 10;

// Where the translated input goes; each slot has a safe default (nothing).
struct ViewInputHooks {
  void (*postPointerEvent)(int16_t id, int16_t event, int32_t x, int32_t y, uint32_t slot);
  void (*postPointerMove)(int32_t x, int32_t y, uint32_t slot);
  void (*setMousePosition)(int16_t x, int16_t y);
  // Input disabled (`LV_DisableTouch`).
  bool (*inputDisabled)();
  // A key is held (presses are swallowed meanwhile).
  bool (*keyHeld)();
  // Commits a visible in-place edit field before the press reaches the page.
  void (*commitEditField)();
  // Shift-hotkey actions. The zoom is handed to the worker, which reads the page again.
  void (*rescale)(float zoom);
  void (*closeLog)();
  void (*toggleDebugLevel)();
  void (*toggleFullRedraw)();
  void (*showAbout)();
  void (*configDialog)();
  void (*saveConfig)();
  void (*requestExit)();
  // The keyboard's window-thread entries.
  void (*keyDown)(int32_t virtualKey);
  void (*keyUp)(int32_t virtualKey);
  void (*character)(int32_t character);
  // Shift held and Ctrl not (the keyboard's modifier bits); forgets both on request.
  bool (*shiftOnly)();
  void (*forgetKey)();
};
ViewInputHooks& VIEW_inputHooks();
void VIEW_resetInputHooks();

enum class TouchKind { Down, Up, Move };
struct TouchPoint {
  int32_t id;
  TouchKind kind;
  int32_t x, y;  // page pixels
};

struct ViewInput {
  int32_t mouseActive = 1;
  int32_t pressQueued = 0;
  int32_t touchWhileButton = -1;
  int32_t skipButtonUp = 0;
  int32_t touchCount = 0;
  struct Slot {
    int32_t touchId = -1;
    int32_t captured = 0;
  } touchSlots[VIEW_TOUCH_SLOTS];
  int32_t mouseButtonsDown = 0;
  uint8_t pressSwallowed = 0;
  float zoomFactor = 1.0f;
  // Pointers pressed and not yet released; the worker's key drain reads it.
  std::atomic<int32_t> pressedPointers{0};
  // The slots (bit per slot) and other buttons (1 right, 2 middle) whose press was
  // posted: their release is posted also once input is switched off.
  uint32_t slotsPressed = 0;
  uint8_t otherButtonsDown = 0;

  // Content limits in client pixels (0: none): `displayWidth`/`set_width`, `displayHeight`/`set_height`.
  int32_t limitWidth[2] = {0, 0};
  int32_t limitHeight[2] = {0, 0};

  // Client point for the content limits, page point for the event.
  void leftDown(int32_t clientX, int32_t clientY, int32_t pageX, int32_t pageY);
  void leftUp(int32_t pageX, int32_t pageY);
  void leftDoubleClick(int32_t clientX, int32_t clientY, int32_t pageX, int32_t pageY);
  void mouseMove(int32_t pageX, int32_t pageY);
  // 501..504: right and middle buttons.
  void otherButton(int16_t code, int32_t pageX, int32_t pageY);
  void touch(const TouchPoint* points, int count);
  void pointerDown(int32_t x, int32_t y, uint32_t slot);
  void pointerUp(int32_t x, int32_t y, uint32_t slot);
  // 1 when the Shift hotkey consumed the character.
  int HandleServiceKey(int32_t character, bool hotkeysEnabled);
  // A typed character: the service keys first (not in kiosk mode 3), then the keyboard.
  void character(int32_t character, int32_t kiosk, bool hotkeysEnabled);

  bool insideLimits(int32_t clientX, int32_t clientY) const;
};

// The view's one translator.
ViewInput& VIEW_input();

// Fit to Window: from fitting the page to the view (request 2, or a scale mode of
// 0) back to natural size (request 1, window mode 6 unless 5, scale 1), else to
// fitting (request 2, window mode 0, scale 0). Changes the settings; answers the
// new request. Worker only: the menu's click reaches it through the worker.
int32_t VIEW_fitToWindow(int32_t request);

// Printing and capture hold the worker's painting and wait, in 10 ms steps for at
// most 5 s, until it is idle; false when it never was (the caller goes on anyway).
bool VIEW_holdWorkerPainting(std::atomic<uint8_t>& paintAllowed, const std::atomic<uint8_t>& workerIdle);
