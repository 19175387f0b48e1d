#pragma once
// Configuration variables: named texts "LV_Config.<key>" (stored, kept in the file
// `config_file`) and "LV_Config_<key>" (commands and computed values) that the
// configuration page shows and edits like any variable. The two prefixes name the
// same variable; keys compare ignoring case. Many of them act at once: the start
// count-down, the scale, the background colour, credentials, the network adapter.
//
// The list lives in heap 2 and is forgotten with it. Everything here runs on the
// worker, except CFG_resetConfigReady and CFG_isFirstPage (any thread).
#include <cstdint>

#include "core/name_value.h"

constexpr int32_t CFG_PREFIX_LENGTH = 10;  // "LV_Config." and "LV_Config_"
constexpr const char* CFG_DEFAULT_FILE = "lv_config.ini";
constexpr int32_t CFG_COMPUTED_SIZE = 256;

// Load phases.
constexpr uint8_t CFG_LIST_NONE = 0;
constexpr uint8_t CFG_LIST_LOADING = 1;
constexpr uint8_t CFG_LIST_LOADED = 2;

// The value text of a variable (a computed value, else the record, created empty
// when missing); null while the list does not exist.
char* CFG_getConfigValue(const char* name);
// The write path of every page write and every file line: 1 when handled, 0 when
// the list does not exist.
int32_t CFG_writeConfigVariable(const char* name, const char* text);
NameValue* CFG_findConfigVariable(const char* name);
// Creates the record (value cut to `capacity` - 1 bytes) and appends it; null when
// heap 2 is exhausted.
NameValue* CFG_addConfigVariable(const char* name, const char* text, int32_t capacity);
// 1 when the name is a computed key; its text is then in the shared 256-byte buffer
// (CFG_computedValue).
int32_t CFG_getComputedConfigValue(const char* name);
const char* CFG_computedValue();
int32_t CFG_configValueCapacity(const char* name);
void CFG_initConfigVariables();
void CFG_loadConfigVariables();
// Loads a file of lines "name=value" (';' for a ".csv" name) into the list; the
// path is relative to the application folder unless absolute. 1 when it was read.
int32_t CFG_loadConfigFile(const char* path);
// Writes every "LV_Config." record into `config_file`; 1 when written. A file
// another process holds (it goes in place) keeps the save for a later cycle.
int32_t CFG_saveConfigFile();
// At exit: a save kept for a held file is told.
void CFG_tellUnsavedConfigFile();
// Ends the line that begins `text` at its first LF (a CR in front of the LF goes
// too); answers the offset of the next line. *endFlag becomes 1 when the text
// holds no LF (its last line).
int32_t CFG_cutLine(char* text, int32_t* endFlag);
void CFG_markConfigModified(const char* name);
// The main cycle's service: a requested save, the Ethernet settings, a reload.
void CFG_serviceConfigRequests();
void CFG_applyEthernetSettings();
void CFG_applyIpSettings();
void CFG_readAdapterSettings();
// Once a second: the start count-down towards `LV_Config.Start.URL`.
void CFG_tickStartCounter();

// The Configuration dialog stops the count-down (any thread).
void CFG_resetConfigReady();
// `LV_Config_IsFirstPage` (any thread).
int32_t CFG_isFirstPage();
uint8_t CFG_loadPhase();
// Heap 2 was cleared: the list's memory is gone.
void CFG_forgetConfigVariables();
// Back to program start (tests).
void CFG_resetConfigVariables();
