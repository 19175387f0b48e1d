/*
 * Keeps the process-wide table of function pointers through which the data stores call other
 * modules. One builder fills every slot, so a store can call through the table without testing for
 * null, whether or not an owner has put its own function there. The same builder serves the first
 * set-up and the reset, so both give the same behaviour. Callers get a reference to the live table
 * and owners overwrite single slots in it; nothing here locks, so slots belong filled before other
 * threads use them.
 */
#include "data/data_hooks.h"

#include <cstring>
#include "data/co_store.h"
#include "data/csv_lines.h"
#include "data/keypad_var.h"

namespace {

// Gives both readers the one signature the slot has; the callback's nonzero answer comes back
// unchanged.
int32_t readCsv(int32_t handle, bool quoted, int32_t (*callback)(const char*, const char*)) {
  return quoted ? CSV_readQuoted(handle, callback) : CSV_readLines(handle, callback);
}

int readKeypadAsCo(const char* name, char* out) { return CO_readCopy(name, out) != nullptr ? 1 : 0; }

DataHooks defaults() {
  // Value initialisation leaves a slot null, so a slot added to the struct also needs a line
  // below, or the first call through it goes to null.
  DataHooks h{};
  h.SV_readSystemCo = [](const char*) -> const char* { return nullptr; };
  h.SV_writeSystemCo = [](const char*, const char*) { return 0; };
  h.SV_readKeypadVar = readKeypadAsCo;
  h.keyPadWriteVal = CO_storeValue;
  h.KP_cutAtCursor = SV_cutKeypadAtCursor;
  h.KP_cutToMaxLength = [](char*) { return 0; };
  h.FMT_formatValue = [](const char*, char*) { return 1; };
  h.FMT_applyTcrScaling = [](TcrEntry*, char*) { return 0; };
  // Answers "no symbol" without touching accept, so the caller has to set the flag before the
  // call.
  h.FMT_checkAndConvertEntry = [](const char*, char*, int32_t*) { return 0; };
  h.TCR_isActive = [] { return false; };
  h.TCR_findByName = [](const char*) -> TcrEntry* { return nullptr; };
  h.TCR_findByAddress = [](const char*) -> TcrEntry* { return nullptr; };
  h.TCR_findForName = [](const char*) -> TcrEntry* { return nullptr; };
  h.TCR_address = [](TcrEntry*) -> const char* { return nullptr; };
  h.TCR_field = [](TcrEntry*, int) -> const char* { return nullptr; };
  h.TCR_fieldText = [](TcrEntry*) -> const char* { return nullptr; };
  // Hands back the caller's own pointer, not a copy: the answer lives only as long as the
  // argument.
  h.TCR_getWriteAddress = [](const char* name) { return name; };
  h.TCR_registerFieldPpos = [](TcrEntry*) {};
  h.TCR_typeCode = [](TcrEntry*) -> uint8_t { return 0; };
  h.VAL_resolveName = [](const char* name) { return name; };
  h.AUDIT_isActive = [] { return false; };
  h.AUDIT_logCoWrite = [](const char*, const char*, const char*) {};
  h.AUDIT_logPpoWrite = [](const char*, const char*, const char*) {};
  h.AUDIT_reset = [] {};
  h.AEL_coBufferSize = [](const char*) -> int32_t { return 256; };
  h.ALR_filterMacroWrite = [](const char*, const char*) { return 0; };
  h.EM_readMacroCO = [](const char*, char*, int32_t) { return 0; };
  h.EM_writeMacroCO = [](const char*, const char*) { return 0; };
  h.EM_readRofstCO = [](const char*, char*) { return 0; };
  h.EM_writeRofstCO = [](const char*, const char*) { return 0; };
  h.OB_focusedRank = []() -> int32_t { return 0; };
  h.OB_isModal = []() -> int32_t { return 0; };
  h.OB_setModal = [](int32_t) {};
  h.VM_resetModalAndEdit = [] {};
  h.VM_closeMessageBox = [] {};
  h.VM_requestRedraw = [] {};
  h.VM_setRedrawNeeded = [] {};
  h.VM_requestFullRedraw = [] {};
  h.VM_viewState = []() -> int32_t { return 0; };
  h.VM_pageType = []() -> int32_t { return 0; };
  h.VM_pagePeriodMs = []() -> uint32_t { return 1000; };
  h.VM_failuresUntilWarn = []() -> int32_t { return 3; };
  h.NET_readTimeoutMs = []() -> int32_t { return 10000; };
  h.VM_pageKey = []() -> const char* { return ""; };
  h.ST_stationCount = []() -> int32_t { return 0; };
  h.ST_setStationCount = [](int32_t) {};
  h.PCO_requestSave = [] {};
  h.PCO_loadPersistentCO = [] {};
  h.CFG_loadConfigVariables = [] {};
  h.CFG_getConfigValue = [](const char*) -> const char* { return nullptr; };
  h.CFG_tickStartCounter = [] {};
  h.LANG_loadCsv = [](const char*) {};
  h.screenSize = [](int32_t* w, int32_t* hgt) { *w = 0, *hgt = 0; };
  h.screenBitsPerPixel = []() -> uint16_t { return 0; };
  h.readCsvLines = readCsv;
  // Empties out although nothing was read, so a caller still finds a terminated text there.
  h.LVLIB_readLocalPpo = [](const char*, char* out) {
    out[0] = '\0';
    return 0;
  };
  // 1 means the text fits; 0 would tell the caller that escaping failed.
  h.SRVR_escapeCgiArgs = [](char*, int32_t) -> int32_t { return 1; };
  h.CLHTTP_sendCgi = [](const char*, const char*) { return 0; };
  h.CLHTTP_resetReadFileLog = [] {};
  h.resetReplyCounters = [] {};
  h.CLUDP_isActive = [] { return false; };
  h.CLUDP_readReply = [](char*, int32_t) -> int32_t { return 0; };
  h.CL_storeReadFileReply = [](PpoNode*, const char*) { return 0; };
  h.CL_readValText = [](const char*, char* out, int32_t size) {
    if (size > 0) out[0] = '\0';
    return 0;
  };
  h.redundancyState = []() -> int32_t* { return nullptr; };
  h.redundantUrl = [](int) { return ""; };
  h.clearRedundantSystem = [](int) {};
  h.setRedundantWatchValue = [](int, int32_t) {};
  h.redundancyWatchName = []() -> char* { return nullptr; };
  h.VM_startUrl = [](const char*) {};
  return h;
}

DataHooks hooks = defaults();

}  // namespace

DataHooks& DATA_hooks() { return hooks; }
// Assigns into the same object: references from DATA_hooks stay valid, but what the owners had
// filled in is gone until they fill it again.
void DATA_resetHooks() { hooks = defaults(); }
