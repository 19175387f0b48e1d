// Configuration variables, the station list and the remote library call into the
// stores, the view manager and the system COs.
#include <cstdio>
#include <cstring>
#include <utility>

// Before the window headers: Qt defines "slots" as a keyword.
#include "page/html_page.h"
#include "page/teq_scale.h"
#include "page/view_state.h"

#include "app/app_main.h"
#include "app/config_vars.h"
#include "app/program_wiring.h"
#include "app/station_list.h"
#include "app/store_hooks.h"
#include "core/heap.h"
#include "data/co_store.h"
#include "data/data_hooks.h"
#include "data/lvlib.h"
#include "data/ppo_store.h"
#include "data/sys_co.h"
#include "draw/draw_frame.h"

namespace {

// The station list's command COs call their owner before every store.
struct CoWatch {
  void (*onWrite)(const char* text);
};

// The cast holds only because watchCo installs this function after hookContext points at a
// CoWatch; no other context may be paired with it.
void callWatcher(CoEntry* entry, const char* text) { static_cast<CoWatch*>(entry->hookContext)->onWrite(text); }

// Gives the CO its start text and puts `onWrite` in front of later writes. A missing CO is
// created; false means that the entry or its watch record could not be allocated.
bool watchCo(const char* name, const char* text, void (*onWrite)(const char* text)) {
  CoEntry* entry = CO_findEntry(name);
  if (entry == nullptr) {
    entry = CO_addEntry(name, text);
  } else {
    // The hook comes off first, so that storing the start text does not call a watcher from an
    // earlier registration.
    entry->writeHook = nullptr;
    CO_storeValue(name, text);
  }
  if (entry == nullptr) return false;
  if (entry->writeHook != callWatcher || entry->hookContext == nullptr) {
    auto* watch = static_cast<CoWatch*>(MU_allocHeap2(sizeof(CoWatch)));
    if (watch == nullptr) return false;
    entry->hookContext = watch;
  }
  static_cast<CoWatch*>(entry->hookContext)->onWrite = onWrite;
  // Set last: callWatcher uses the context and its onWrite without a check, so both must be filled
  // before the hook can fire.
  entry->writeHook = callWatcher;
  return true;
}

// Exchanges the contents of two COs while names and write hooks stay with their entries, so no
// watcher is told. A missing CO is created empty first; on false nothing was swapped, though one
// of them may have been created.
bool swapCos(const char* a, const char* b) {
  CoEntry* first = CO_findEntry(a);
  if (first == nullptr) first = CO_addEntry(a, "");
  CoEntry* second = CO_findEntry(b);
  if (second == nullptr) second = CO_addEntry(b, "");
  if (first == nullptr || second == nullptr) return false;
  std::swap(first->value, second->value);
  // The size describes the value's buffer and must move with it, or a later store would measure
  // against the wrong length.
  std::swap(first->bufferSize, second->bufferSize);
  std::swap(first->password, second->password);
  return true;
}

// Packs prefix and visitor into the single context pointer that CO_forEachEntry passes on; a
// lambda with captures would not convert to a plain function pointer.
struct PrefixWalk {
  const char* prefix;
  size_t length;
  void (*visit)(const char* name, const char* value, void* context);
  void* context;
};

void forEachCo(const char* prefix, void (*visit)(const char*, const char*, void*), void* context) {
  PrefixWalk walk{prefix, std::strlen(prefix), visit, context};
  CO_forEachEntry(
      [](CoEntry* entry, void* argument) {
        auto* w = static_cast<PrefixWalk*>(argument);
        // The comparison respects case, and an empty prefix has length 0 and so matches every
        // entry.
        if (std::strncmp(entry->name, w->prefix, w->length) == 0) w->visit(entry->name, entry->value, w->context);
      },
      &walk);
}

// The handler found at wiring time; heap2Cleared calls it first, so earlier users of the hook
// still hear of the clearing.
void (*previousHeap2Cleared)() = nullptr;
// The configuration variables live in heap 2.
void heap2Cleared() {
  if (previousHeap2Cleared != nullptr) previousHeap2Cleared();
  CFG_forgetConfigVariables();
}

// Configuration variables, the station list and the remote library call into the
// stores, the view manager and the system COs.
}  // namespace

void PROGRAM_wireConfigVariables() {
  AppStoreHooks& store = APP_storeHooks();
  store.findValue = [](const char* name) -> const char* {
    const CoEntry* entry = CO_findEntry(name);
    return entry != nullptr ? entry->value : nullptr;
  };
  store.readValue = [](const char* name) -> const char* { return CO_getValue(name); };
  store.writeValue = CO_setValue;
  store.watchValue = watchCo;
  store.swapValues = swapCos;
  store.forEachValue = forEachCo;
  store.viewState = [] { return VM_state().state; };
  store.pointerHeld = [] { return VM_hooks().pointerHeld(); };
  // Both flags are raised before the redraw is requested, so that they already stand when it is
  // served.
  store.requestFullRedraw = [] {
    ViewState& vs = VM_state();
    vs.fullRedrawRequest = 1;
    vs.redrawRequest = 1;
    DRAW_requestRedraw();
  };
  store.redrawNow = VM_redrawLocked;
  store.rescalePage = VM_rescalePage;
  store.setPageScale = [](float scale) { TEQ_pageScale().xFactor = TEQ_pageScale().yFactor = scale; };
  APP_hooks().resetConfigReady = CFG_resetConfigReady;
  DataHooks& data = DATA_hooks();
  data.CFG_loadConfigVariables = CFG_loadConfigVariables;
  data.CFG_getConfigValue = [](const char* name) -> const char* { return CFG_getConfigValue(name); };
  data.CFG_tickStartCounter = CFG_tickStartCounter;
  data.ST_stationCount = ST_stationCount;
  data.ST_setStationCount = ST_setStationCount;
  // `out` must hold PPO_VALUE_SIZE bytes; a longer text is cut to one byte less and stays
  // terminated.
  data.LVLIB_readLocalPpo = [](const char* name, char* out) {
    std::snprintf(out, PPO_VALUE_SIZE, "%s", LVLIB_readLocalPpo(name));
    return 0;
  };
  SYSCO_hooks().writeConfigVariable = [](const char* name, const char* text) {
    return static_cast<int>(CFG_writeConfigVariable(name, text));
  };
  HTML_hooks().registerStationList = [] { ST_register(); };
  // Wiring twice must not save heap2Cleared as its own predecessor, or it would call itself
  // without end.
  if (MU_hooks().onHeap2Cleared != heap2Cleared) {
    previousHeap2Cleared = MU_hooks().onHeap2Cleared;
    MU_hooks().onHeap2Cleared = heap2Cleared;
  }
}

