#pragma once
// What the configuration variables and the station list need of later subsystems:
// the CO store (the station list lives in COs) and the view manager. Every slot has
// a safe default (nothing stored, nothing found, no page); the program fills them
// at start-up (src/app/program_wiring.cpp).
#include <cstdint>

struct AppStoreHooks {
  // ---- CO store
  // Value of a stored CO, or null when there is none (nothing is created).
  const char* (*findValue)(const char* name);
  // The read every page makes (special names routed, an absent CO created); null
  // when there is no value.
  const char* (*readValue)(const char* name);
  // The write every page makes; 1 when taken.
  int (*writeValue)(const char* name, const char* text);
  // Creates the CO when absent and stores `text` without calling onWrite; from
  // then on onWrite(text) runs before every store into it. False when it cannot
  // be created.
  bool (*watchValue)(const char* name, const char* text, void (*onWrite)(const char* text));
  // Exchanges the values of two COs (an absent one is created empty first);
  // false when one cannot be created.
  bool (*swapValues)(const char* a, const char* b);
  // Every stored CO whose name begins with `prefix`, in the store's order.
  void (*forEachValue)(const char* prefix, void (*visit)(const char* name, const char* value, void* context),
                       void* context);

  // ---- view manager and drawing
  // The view state (2 and above: a page is being shown).
  int32_t (*viewState)();
  // True while a pointer holds an object of the page.
  bool (*pointerHeld)();
  // The whole page is drawn anew and repainted.
  void (*requestFullRedraw)();
  // Draws the page now.
  void (*redrawNow)();
  // Rescales the shown page; sets the scale factors a page load applies.
  void (*rescalePage)(float scale);
  void (*setPageScale)(float scale);
};
AppStoreHooks& APP_storeHooks();
// Back to the defaults (tests).
void APP_resetStoreHooks();
