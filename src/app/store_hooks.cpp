/*
 * Keeps one shared table of function slots, filled at first with functions that do nothing or
 * answer "nothing there", so callers need no null check before a call; later subsystems replace
 * slots through the returned reference.
 */
#include "app/store_hooks.h"

namespace {

AppStoreHooks defaults() {
  // Zeroes the record first, so a slot given no default below would be null.
  AppStoreHooks h{};
  h.findValue = [](const char*) -> const char* { return nullptr; };
  h.readValue = [](const char*) -> const char* { return nullptr; };
  h.writeValue = [](const char*, const char*) { return 0; };
  h.watchValue = [](const char*, const char*, void (*)(const char*)) { return false; };
  h.swapValues = [](const char*, const char*) { return false; };
  h.forEachValue = [](const char*, void (*)(const char*, const char*, void*), void*) {};
  h.viewState = []() -> int32_t { return 0; };
  h.pointerHeld = [] { return false; };
  h.requestFullRedraw = [] {};
  h.redrawNow = [] {};
  h.rescalePage = [](float) {};
  h.setPageScale = [](float) {};
  return h;
}

AppStoreHooks hooks = defaults();

}  // namespace

AppStoreHooks& APP_storeHooks() { return hooks; }

void APP_resetStoreHooks() { hooks = defaults(); }
