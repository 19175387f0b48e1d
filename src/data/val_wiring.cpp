/*
 * Connects the data modules at run time by filling the hook tables of the data layer, the TCR
 * table and the value formatter with functions of the formatter, the TCR table, the resolver and
 * the PPO and CO stores.
 */
#include "data/val_wiring.h"

#include "data/co_store.h"
#include "data/data_hooks.h"
#include "data/fmt_display.h"
#include "data/fmt_entry.h"
#include "data/ppo_store.h"
#include "data/tcr_table.h"
#include "data/val_resolve.h"

// Calling it again only stores the same functions once more.
void VAL_registerHooks() {
  DataHooks& data = DATA_hooks();
  data.FMT_formatValue = FMT_formatValue;
  data.FMT_applyTcrScaling = [](TcrEntry* entry, char* text) { return FMT_applyTcrScaling(entry, text); };
  data.FMT_checkAndConvertEntry = FMT_checkAndConvertEntry;
  data.TCR_isActive = [] { return TCR_isActive() != 0; };
  data.TCR_findByName = TCR_findByName;
  data.TCR_findByAddress = TCR_findByAddress;
  data.TCR_findForName = TCR_findForName;
  // A null entry is answered with null here, before its member is read.
  data.TCR_address = [](TcrEntry* entry) -> const char* { return entry != nullptr ? entry->address : nullptr; };
  data.TCR_field = [](TcrEntry* entry, int n) { return TCR_field(entry, n); };
  data.TCR_fieldText = [](TcrEntry* entry) -> const char* { return entry != nullptr ? entry->fields : nullptr; };
  data.TCR_getWriteAddress = TCR_getWriteAddress;
  data.TCR_registerFieldPpos = [](TcrEntry* entry) { TCR_registerFieldPpos(entry); };
  // Only the low 8 bits of the type code get through.
  data.TCR_typeCode = [](TcrEntry* entry) { return static_cast<uint8_t>(TCR_typeCode(entry)); };
  data.VAL_resolveName = VAL_resolveName;

  TcrHooks& tcr = TCR_hooks();
  tcr.resolveName = VAL_resolveName;
  tcr.registerPpo = [](const char* name) { PPO_registerName(name); };
  tcr.ppoValue = [](const char* name) -> const char* { return PPO_getValue(name); };
  // The letter is read from the link at each call, so a change after registration is seen.
  tcr.serverLetter = [] { return PPO_link().serverLetter; };
  tcr.ppoFailed = [](const char* name) { return PPO_nameHasFailedMark(name); };

  FmtHooks& fmt = FMT_hooks();
  fmt.coValue = [](const char* name) -> const char* { return CO_getValue(name); };
  fmt.setCo = [](const char* name, const char* text) { CO_setValue(name, text); };
  fmt.serverLetter = [] { return PPO_link().serverLetter; };
}
