#pragma once
// Services that the CO store, the system-variable table and the PPO store call in
// modules built later (system COs, keypad, formats, entry checks, symbol table,
// resolver, alarm/trend/audit history, view manager, configuration variables,
// persistent containers, language table). Every slot has a safe default: names and
// texts pass unchanged, special owners take nothing. The owners fill their slots at
// start-up (src/app/program_wiring.cpp).
#include <cstdint>

struct TcrEntry;  // a symbol-table entry, owned by the symbol table
struct CoEntry;

// Size of the buffer that holds the redundancy watch variable's name.
constexpr int32_t DATA_WATCH_NAME_SIZE = 128;

struct DataHooks {
  // ---- system COs and keypad variables
  // Text of a system CO, or null when the name is none.
  const char* (*SV_readSystemCo)(const char* name);
  // 1 when the write was taken, 0 when the CO store goes on.
  int (*SV_writeSystemCo)(const char* name, const char* text);
  // Keypad variables into out (char[256]); 1 when answered. Default: the stored CO.
  int (*SV_readKeypadVar)(const char* name, char* out);
  // Keypad write; default: stored as a plain CO.
  int (*keyPadWriteVal)(const char* name, const char* text);
  // Cut the keypad text (char[256]) in place at the keypad cursor, and to the keypad's
  // string length limit; 1 when they cut. Defaults: the cursor of the keypad
  // variables, no limit.
  int (*KP_cutAtCursor)(char* keypadText);
  int (*KP_cutToMaxLength)(char* keypadText);

  // ---- formats, entry checks, symbol table, resolver
  // In-place display format of a value (room for 256 bytes); default: unchanged.
  int (*FMT_formatValue)(const char* format, char* text);
  // In-place scaling and format of a symbol entry; default: nothing (0).
  int (*FMT_applyTcrScaling)(TcrEntry* entry, char* text);
  // Checks and converts a write in place (256 bytes); 0 without a symbol (text untouched);
  // *accept becomes 0 when refused. Default: no symbol.
  int (*FMT_checkAndConvertEntry)(const char* name, char* text, int32_t* accept);
  // True while the symbol tables answer.
  bool (*TCR_isActive)();
  TcrEntry* (*TCR_findByName)(const char* name);
  TcrEntry* (*TCR_findByAddress)(const char* address);
  TcrEntry* (*TCR_findForName)(const char* name);
  // The controller address of an entry.
  const char* (*TCR_address)(TcrEntry* entry);
  // Copy of field n (rotating buffer), null when absent or blank.
  const char* (*TCR_field)(TcrEntry* entry, int n);
  // The entry's whole ';'-separated field text, or null.
  const char* (*TCR_fieldText)(TcrEntry* entry);
  // Field 4 of the name's entry, else the name.
  const char* (*TCR_getWriteAddress)(const char* name);
  void (*TCR_registerFieldPpos)(TcrEntry* entry);
  uint8_t (*TCR_typeCode)(TcrEntry* entry);
  // A name with its '#', '@' and '$' references expanded; default: unchanged.
  const char* (*VAL_resolveName)(const char* name);

  // ---- alarm, trend and audit history
  bool (*AUDIT_isActive)();
  void (*AUDIT_logCoWrite)(const char* name, const char* oldValue, const char* text);
  void (*AUDIT_logPpoWrite)(const char* address, const char* oldValue, const char* text);
  void (*AUDIT_reset)();
  // Buffer size of an "AEL_..._INDCO." CO for the name after "AEL_"; default 256.
  int32_t (*AEL_coBufferSize)(const char* rest);
  // 1 when the alarm filter took the write.
  int (*ALR_filterMacroWrite)(const char* name, const char* text);
  // Fills buffer (size bytes) with an "@MACRO" value; 1 when answered.
  int (*EM_readMacroCO)(const char* name, char* buffer, int32_t size);
  int (*EM_writeMacroCO)(const char* name, const char* text);
  // "ROFST_" value into out (char[256]); 1 when answered.
  int (*EM_readRofstCO)(const char* name, char* out);
  int (*EM_writeRofstCO)(const char* name, const char* text);

  // ---- page, view manager and input
  // The focused object's answer to the tab-index query.
  int32_t (*OB_focusedRank)();
  int32_t (*OB_isModal)();
  void (*OB_setModal)(int32_t on);
  // Ends the modal layer and the edit mark left over when the store starts again.
  void (*VM_resetModalAndEdit)();
  void (*VM_closeMessageBox)();
  // The view's redraw request and the cycle's redraw-needed flag.
  void (*VM_requestRedraw)();
  void (*VM_setRedrawNeeded)();
  // The whole page is drawn again at the next redraw.
  void (*VM_requestFullRedraw)();
  int32_t (*VM_viewState)();
  // 2 on a CoDeSys V2 page.
  int32_t (*VM_pageType)();
  // The page's Period in ms (default 1000) and CGIFAILNBR_UNTILWARN (default 3).
  uint32_t (*VM_pagePeriodMs)();
  int32_t (*VM_failuresUntilWarn)();
  // How long a read may wait for its reply (the receive time-out, default 10000 ms).
  int32_t (*NET_readTimeoutMs)();
  // The current page key for the "plc?" read.
  const char* (*VM_pageKey)();

  // ---- application frame
  // Station count of the station list.
  int32_t (*ST_stationCount)();
  void (*ST_setStationCount)(int32_t count);
  // Persistent containers: raise the save request; load them.
  void (*PCO_requestSave)();
  void (*PCO_loadPersistentCO)();
  void (*CFG_loadConfigVariables)();
  // A configuration variable's text ("LV_Config.LCD.BLITimeout"), or null.
  const char* (*CFG_getConfigValue)(const char* name);
  void (*CFG_tickStartCounter)();
  // Loads a language file.
  void (*LANG_loadCsv)(const char* path);
  // Screen figures for the LV_SCREEN_ rows.
  void (*screenSize)(int32_t* width, int32_t* height);
  uint16_t (*screenBitsPerPixel)();
  // Reads the CSV lines of an open file, calling back each name and value until the
  // callback answers nonzero (that value is returned; 0 at the end). quoted selects the
  // version-1 reader. Default: the readers of data/csv_lines.h.
  int32_t (*readCsvLines)(int32_t handle, bool quoted, int32_t (*callback)(const char* name, const char* value));

  // ---- HTTP client and controller protocols
  // Value of a variable read from the local library (link modes other than 1) into
  // out (char[256]); 1 when read. Default: nothing read.
  int (*LVLIB_readLocalPpo)(const char* name, char* out);
  // Escapes a value for a CGI argument in place (size bytes); 0 when the escaped value
  // would not fit (the text is left as it was). Default: unchanged, 1.
  int32_t (*SRVR_escapeCgiArgs)(char* text, int32_t size);
  // Sends a CGI command by method; its result. Default: 0.
  int (*CLHTTP_sendCgi)(const char* method, const char* command);
  // Restarts the HTTP client's count of logged ReadFile requests.
  void (*CLHTTP_resetReadFileLog)();
  // Resets the request counters of the CorvaLink and CoDeSys V2 replies.
  void (*resetReplyCounters)();
  // CorvaLink UDP: reads active; the pending reply into buffer (its length, 0 none);
  // stores the reply's "name=value" lines from that entry on.
  bool (*CLUDP_isActive)();
  int32_t (*CLUDP_readReply)(char* buffer, int32_t size);
  int (*CL_storeReadFileReply)(struct PpoNode* from, const char* reply);
  // CorvaLink readVal of a '+'-joined name list into out (size bytes); its result.
  int (*CL_readValText)(const char* names, char* out, int32_t size);

  // ---- redundant CoDeSys V2 systems (records 0 = A, 1 = B)
  // The redundancy state bits (bit 0 A reached, bit 1 B reached), or null when none.
  int32_t* (*redundancyState)();
  // The system's start URL ("" when not configured).
  const char* (*redundantUrl)(int index);
  // Forgets the system's watch address and watch value.
  void (*clearRedundantSystem)(int index);
  void (*setRedundantWatchValue)(int index, int32_t value);
  // The watch variable's name (char[DATA_WATCH_NAME_SIZE]); replaced by its symbol
  // address on a retry.
  char* (*redundancyWatchName)();
  void (*VM_startUrl)(const char* url);
};

DataHooks& DATA_hooks();
// Back to the defaults (tests).
void DATA_resetHooks();
