#pragma once
// The CO store: the visualization's named local text variables ("containers").
// One hash table in heap 2 from name to entry; special names are routed to their
// owners first (system COs, system variables, keypad, trend and alarm modules,
// fixed buffers of this module), the rest are stored COs created on first use.
//
// Threads: the store belongs to the worker. Other threads reach it only through
// DATA_runOnWorker (data/data_handover.h).
#include <cstdint>

struct TcrEntry;
struct CoEntry;

using CoWriteHook = void (*)(CoEntry* entry, const char* text);

struct CoEntry {
  int32_t bufferSize;
  char* name;
  char* value;                // bufferSize bytes, always terminated
  const char* displayFormat;  // e.g. "flt2dec.2", or null
  const char* fieldText;      // ';'-separated field text of a symbol entry, or null
  CoWriteHook writeHook;      // called before every store into the entry
  void* hookContext;
  uint8_t password;  // the value is a password: masked in traces and dumps
};

constexpr int32_t CO_BUCKETS = 50000;
constexpr int32_t CO_DEFAULT_SIZE = 256;
// Largest buffer a "$BS<n>_" name may ask for.
constexpr int32_t CO_MAX_BS_SIZE = 65536;
constexpr int32_t CO_SESSION_SLOTS = 20;

char* CO_getValue(const char* name);
// The same read, but an absent plain CO is not created: null instead.
char* CO_getValueIfExists(const char* name);
int CO_getValueCopy(const char* name, char* out);
int CO_setValue(const char* name, const char* text);
int CO_storeValue(const char* name, const char* text);
CoEntry* CO_findEntry(const char* name);
CoEntry* CO_addEntry(const char* name, const char* text);
CoEntry* CO_newEntry(const char* name, const char* text, int32_t size);
int32_t CO_bufferSizeFor(const char* name);
CoEntry* CO_readCopy(const char* name, char* out);
void CO_attachFormat(const char* name, TcrEntry* symbolEntry, int32_t flags);
const char* CO_getUnitText(const char* name);
int CO_copyEntryValue(const char* destName, const char* srcName);
int CO_loadCsvFile(const char* path);
int CO_csvLineToStore(const char* name, const char* value);
void CO_initStore();
int CO_dumpEntry(CoEntry* entry);
// Logs every CO (the log-file menu command's dump).
void CO_dumpTable();
// Calls visit for every stored CO in the table's order (buckets in index order).
void CO_forEachEntry(void (*visit)(CoEntry* entry, void* context), void* context);

// Marks a CO as holding a password (a write through a password destination), so
// traces and dumps mask it; creates it when absent.
void CO_markPassword(const char* name);
// True for the names whose values are passwords whatever wrote them (also the
// names of process variables that hold passwords).
bool CO_isPasswordName(const char* name);
// True for a name whose value no network client reads and no log line shows,
// judged by the name alone (any thread): the password names above, also behind
// the "@" and "#" routes, and the names of the log's rule (SEC_isSecretName: the
// login record, "...pwd", "...upass", "..._pass", "...password", and every name a
// password was written to).
bool CO_isSecretName(const char* name);

// True for a container of the page: a plain name (a letter, digit or '$' first)
// whose write only stores its value. The program's own names are none: system COs
// and variables ("LV_..." and the table's rows), '@', '#' and '_' names (macros,
// keypad, sessions), the audit, event-list and HD-Log name spaces, the per-object
// "_INDCO." variables, and COs whose owner hooks their writes (alarm filters,
// event-list commands, station list).
bool CO_isPageContainer(const char* name);

// The initial-value load flag, set by the page loader while it loads initial values.
void CO_setInitialValueLoad(int32_t on);
int32_t CO_isInitialValueLoad();

// Fixed buffers that special names answer through.
char* CO_currentUrl();         // char[256]
char* CO_messageBoxText();     // char[2048]
char* CO_keypadText();         // char[256]
int32_t CO_isInitialised();

// Forgets everything but the session slots, as a clear of heap 2 does (tests).
void CO_resetStore();
