#include "data/sys_wiring.h"

#include "core/heap.h"
#include "core/xml_reader.h"
#include "data/data_hooks.h"
#include "data/fmt_display.h"
#include "data/keypad_var.h"
#include "data/lang_text.h"
#include "data/perco.h"
#include "data/sys_co.h"

void SYSCO_registerHooks() {
  DataHooks& data = DATA_hooks();
  data.SV_readSystemCo = SV_readSystemCo;
  data.SV_writeSystemCo = SV_writeSystemCo;
  data.SV_readKeypadVar = SV_readKeypadVar;
  data.keyPadWriteVal = keyPadWriteVal;
  data.LANG_loadCsv = [](const char* path) { LANG_loadCsv(path); };
  data.PCO_loadPersistentCO = PCO_loadPersistentCO;
  data.PCO_requestSave = PCO_requestSave;

  FmtHooks& fmt = FMT_hooks();
  fmt.translate = [](const char* key) {
    const char* text = LANG_getText(key);
    return text != nullptr ? text : key;
  };
  fmt.languageText = LANG_getText;
  fmt.languageAdd = [](const char* key, const char* text) { LANG_addText(key, text); };
  fmt.languageAddIfAbsent = [](const char* key, const char* text) { LANG_addTextIfAbsent(key, text); };

  XML_hooks().scratchBlock = LANG_scratchBlock;
  HeapHooks& heaps = MU_hooks();
  heaps.languageHeapUsed = LANG_heapMaxUsed;
  heaps.languageHeapSize = LANG_heapSize;
  heaps.onHeap2Cleared = LANG_rearmReport;
}
