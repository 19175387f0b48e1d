// The project preload, the fallback servers and the redundant CoDeSys V2 systems
// into the painters, the image cache, the PPO store and the system COs; selection
// actions into the object table.
#include "app/program_wiring.h"

#include <cstring>

#include "core/str.h"
#include "data/data_hooks.h"
#include "data/sys_co.h"
#include "draw/draw_image_cache.h"
#include "page/html_page.h"
#include "page/mpainter.h"
#include "page/page_preload.h"
#include "page/pointer_input.h"
#include "page/view_state.h"
#include "widgets/painter_input.h"

static_assert(DATA_WATCH_NAME_SIZE == sizeof HtmlState::redundantVariable[0],
              "the PPO store replaces the watch name in its own buffer");

namespace {

RedundantSystem* redundantSystem(int index) {
  return index == 0 || index == 1 ? &HTML_state().redundant[index] : nullptr;
}

void wireRedundancy() {
  DataHooks& data = DATA_hooks();
  // The PPO store switches systems only while the start page configured them.
  data.redundancyState = []() -> int32_t* {
    HtmlState& s = HTML_state();
    return s.redundancyOn != 0 ? &s.redundancyState : nullptr;
  };
  data.redundantUrl = [](int index) -> const char* {
    const RedundantSystem* system = redundantSystem(index);
    return system != nullptr ? system->url : "";
  };
  data.clearRedundantSystem = [](int index) {
    if (RedundantSystem* system = redundantSystem(index); system != nullptr) {
      system->watchAddress[0] = '\0';
      system->watchValue = 0;
    }
  };
  data.setRedundantWatchValue = [](int index, int32_t value) {
    if (RedundantSystem* system = redundantSystem(index); system != nullptr) system->watchValue = value;
  };
  data.redundancyWatchName = []() -> char* { return HTML_state().redundantVariable[0]; };
  // LV_redundant.SlaveAddress and .MasterAddress: a new URL, and its host with it.
  SYSCO_hooks().setRedundantUrl = [](int index, const char* url) {
    RedundantSystem* system = redundantSystem(index);
    if (system == nullptr || url == nullptr) return;
    STR_copy(system->url, url, sizeof system->url);
    system->host[0] = '\0';
    HTML_setRedundantHost(index, system->url);
  };
  VM_hooks().redundancySwitch = VM_redundancySwitch;
}

}  // namespace

void PROGRAM_wirePreload() {
  VM_hooks().imageSize = GW_GetImageSize;
  PAINTER_inputHooks().collectActionFiles = VM_collectActionFiles;
  MP_hooks().notifySelect = [](int16_t id, ActionRecord* action, uint8_t select, void* record) {
    return MP_notifySelect(id, action, select, static_cast<SelectionRecord*>(record));
  };
  wireRedundancy();
}
