/*
 * Keeps named text values in a hash table allocated from heap 2 and sends special names to their
 * owners before the table is consulted. Reads pass through readValue or CO_getValueCopy, which try
 * the owners in a fixed order and end at a stored entry. Writes run from CO_setValue, which starts
 * the store on demand and prepares the audit record, through storeSetValue, which offers the name
 * to its owners, to CO_storeValue, which changes the entry and runs its hook. CO_storeValue does
 * not start the store itself, so CO_initStore can write through it while starting. The mutable
 * data sits in one state object, except for the session slots, which outlive it.
 */
#include "data/co_store.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "core/config_record.h"
#include "core/file_handle.h"
#include "core/hash_table.h"
#include "core/heap.h"
#include "core/log.h"
#include "core/secret.h"
#include "core/trace.h"
#include "data/data_hooks.h"
#include "data/ppo_store.h"
#include "data/sysvar.h"

namespace {

constexpr const char* PASSWORD_MASK = "********";
constexpr uint32_t CSV_VERSION_1 = 0x10000;  // option bit of CsvFileVersion 1

// The table may be used only while tableExists is set. heap2Exhausted stays set from the first
// failed allocation until the store is started or reset again.
struct CoState {
  HashTable table{};
  bool tableExists = false;
  uint8_t initialised = 0;
  int32_t initialLoad = 0;
  bool heap2Exhausted = false;
  char currentUrl[256] = "";
  char messageBox[2048] = "";
  int32_t webBrowser = 0;
  char keypad[256] = "";
  char result[256] = "";
  // Two buffers take turns, so two ROFST_ texts from CO_getValue stay valid side by side; the
  // third successful read overwrites the first.
  char rofst[2][256] = {};
  int rofstNext = 0;
};

CoState state;
// Session slots survive every clear of the store.
char sessionSlots[CO_SESSION_SLOTS][256];

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Cuts the text to size - 1 characters and always terminates it: "abcdef" into 4 bytes gives
// "abc". The move tolerates overlap, which matters because callers may pass a text that lies in
// the destination buffer.
void copyCut(char* destination, const char* text, size_t size) {
  if (size == 0) return;
  size_t n = std::strlen(text);
  if (n > size - 1) n = size - 1;
  std::memmove(destination, text, n);
  destination[n] = '\0';
}

// Slot number of a "_NOINITSESSCO_<n>" name, or -1.
int sessionSlot(std::string_view name) {
  constexpr std::string_view prefix = "_NOINITSESSCO_";
  if (!startsWith(name, prefix)) return -1;
  std::string_view digits = name.substr(prefix.size());
  // Two digits at most keep n below 100. "7" and "07" reach the same slot, while "20" is refused
  // by the range check at the end.
  if (digits.empty() || digits.size() > 2) return -1;
  int n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n < CO_SESSION_SLOTS ? n : -1;
}

// The text lives in the one shared result buffer, so the next number or keypad read overwrites it.
// Callers that keep it must copy it.
char* formatInt(int32_t value) {
  std::snprintf(state.result, sizeof state.result, "%d", value);
  return state.result;
}

// A null entry is allowed: the name alone can then make the value a password.
bool isPasswordEntry(const CoEntry* entry, const char* name) {
  return (entry != nullptr && entry->password != 0) || CO_isSecretName(name);
}

// Applies the attached display format in place; the value keeps its own size.
void applyFormat(CoEntry* entry) {
  if (entry->displayFormat == nullptr) return;
  char text[256];
  // Formatting runs on a 256-byte scratch text, so at most 255 characters of the value take part.
  // The result is cut once more to the entry's own buffer, which may be as small as 10 bytes.
  copyCut(text, entry->value, sizeof text);
  DATA_hooks().FMT_formatValue(entry->displayFormat, text);
  copyCut(entry->value, text, static_cast<size_t>(entry->bufferSize));
}

// Creates the table at the first insertion. After a failure tableExists stays false, so the next
// insertion tries again.
bool ensureTable() {
  if (state.tableExists) return true;
  if (HT_create(&state.table, CO_BUCKETS, MU_allocHeap2) == nullptr) return false;
  state.tableExists = true;
  return true;
}

// Returning 0 keeps HT_findFirst walking, which turns the search into a visit of the whole table.
int dumpPredicate(HashEntry* entry, void*) {
  CO_dumpEntry(static_cast<CoEntry*>(entry->value));
  return 0;
}

}  // namespace

// ---------------------------------------------------------------- sizes and entries

int32_t CO_bufferSizeFor(const char* nameText) {
  // The first matching rule decides the buffer size, and an entry keeps that size for life. A null
  // name is treated as an empty one and gets the default.
  std::string_view name = nameText != nullptr ? nameText : "";
  if (name == "MessageBoxCO" || name == "LV_MBox.message") return 2048;
  if (name == "LV_ERRORTYPE") return 10;
  for (std::string_view n : {"LV_SkipPPORefresh", "Lumvu.VERSION", "LV_EditObjId", "LV_STATION_save", "LV_STATION_Nr",
                             "LV_STATION_Set", "LV_STATION_Del", "LV_STATION_Up", "LV_STATION_Dw"})
    if (name == n) return 10;
  if (startsWith(name, "LV_Calendar.")) return 60;
  // The owner of these names is asked with the "AEL_" prefix removed.
  if (startsWith(name, "AEL_") && name.find("_INDCO.") != std::string_view::npos)
    return DATA_hooks().AEL_coBufferSize(nameText + 4);
  for (std::string_view p :
       {"@MACROAvailableTrends.", "@MACROAvailableTrendsColored.", "@MACROAvailableTrendsHeadered.",
        "@MACROActiveTrends.", "@MACROActiveTrendsMouseDownVal.", "@MACROOFTAvailableTrends.",
        "@MACROOFTAvailableTrendsColored.", "@MACROOFTAvailableTrendsHeadered.", "@MACROOFTActiveTrends.",
        "@MACROOFTActiveTrendsMouseDownVal.", "@MACROOFSTAvailableTrends.", "@MACROOFSTAvailableTrendsColored.",
        "@MACROOFSTAvailableTrendsHeadered.", "@MACROOFSTActiveTrends.", "@MACROOFSTActiveTrendsMouseDownVal."})
    if (startsWith(name, p)) return 2048;
  if (name.find("ActiveTrends[") != std::string_view::npos) return 128;
  if (startsWith(name, "@MACROALRDEFONAlarmsList.") || startsWith(name, "@MACROALRHISONAlarmsList.")) return 16384;
  // The dot in the prefixes separates the list names from the header names, so the order of these
  // two tests does not matter.
  if (startsWith(name, "@MACROALRDEFONAlarmsListHeader.") || startsWith(name, "@MACROALRHISONAlarmsListHeader."))
    return 1024;
  if (startsWith(name, "$BS")) {
    // "$BS<n>_<text>": the number is clamped so a page cannot ask for gigabytes.
    size_t i = 3;
    int64_t n = 0;
    while (i < name.size() && name[i] >= '0' && name[i] <= '9') {
      // Accumulation stops once n has passed the limit, so n never exceeds 655369 however many
      // digits follow, while i still moves on to the underscore. For "$BS99999999_x" n stops at
      // 99999 and the size becomes 65536.
      if (n <= CO_MAX_BS_SIZE) n = n * 10 + (name[i] - '0');
      ++i;
    }
    // There must be a digit, a number above zero, an underscore and at least one character after
    // it. "$BS32_a" gives 32 bytes; "$BS32_" and "$BS0_a" fall back to 256.
    if (i > 3 && n > 0 && i + 1 < name.size() && name[i] == '_')
      return n > CO_MAX_BS_SIZE ? CO_MAX_BS_SIZE : static_cast<int32_t>(n);
  }
  return CO_DEFAULT_SIZE;
}

// Builds an entry without putting it into the table. Each allocation is tried only if the one
// before succeeded, so testing the last pointer covers all three. Format, hook and password fields
// are not assigned here although later code tests them, so the allocator has to deliver zeroed
// memory.
CoEntry* CO_newEntry(const char* name, const char* text, int32_t size) {
  if (name == nullptr || size <= 0) return nullptr;
  auto* entry = static_cast<CoEntry*>(MU_allocHeap2(sizeof(CoEntry)));
  size_t nameLength = std::strlen(name);
  auto* nameCopy = entry != nullptr ? static_cast<char*>(MU_allocHeap2(nameLength + 1)) : nullptr;
  auto* value = nameCopy != nullptr ? static_cast<char*>(MU_allocHeap2(static_cast<size_t>(size))) : nullptr;
  if (value == nullptr) {
    // CO_csvLineToStore reads this flag to tell the file loader that memory has run out.
    state.heap2Exhausted = true;
    return nullptr;
  }
  std::memcpy(nameCopy, name, nameLength + 1);
  copyCut(value, text != nullptr ? text : "", static_cast<size_t>(size));
  entry->bufferSize = size;
  entry->name = nameCopy;
  entry->value = value;
  return entry;
}

// Inserts without checking for an existing entry, so look the name up first, as the callers here
// do. Null means the entry could not be built or could not be put into the table.
CoEntry* CO_addEntry(const char* name, const char* text) {
  if (name == nullptr) return nullptr;
  int32_t size = CO_bufferSizeFor(name);
  CoEntry* entry = CO_newEntry(name, text, size);
  if (TRACE_on(trace::CoCreate)) {
    if (entry == nullptr) {
      LOG_print(0, " Failed to add CO: %s", name);
      LOG_print(0, "[%u]\n", static_cast<unsigned>(size));
      return nullptr;
    }
    LOG_print(0, " Add CO \"%s\"", name);
    LOG_print(0, "=[%u]\"", static_cast<unsigned>(size));
    // Only the name can decide here: nobody has had a chance to set the password flag of a
    // brand-new entry.
    LOG_print(0, "%s", CO_isSecretName(name) ? PASSWORD_MASK : entry->value);
    LOG_print(0, "\"\n");
  }
  if (entry == nullptr) return nullptr;
  if (!ensureTable() || HT_put(&state.table, name, entry) == nullptr) {
    LOG_print(0, "Failed to add CO \"%s\"\n", name);
    return nullptr;
  }
  return entry;
}

// Lookups are allowed before the table exists and then find nothing.
CoEntry* CO_findEntry(const char* name) {
  if (name == nullptr || !state.tableExists) return nullptr;
  return static_cast<CoEntry*>(HT_get(&state.table, name));
}

// ---------------------------------------------------------------- reading

CoEntry* CO_readCopy(const char* name, char* out) {
  CoEntry* entry = CO_findEntry(name);
  if (entry != nullptr) {
    // The format is applied to the stored value itself, so a read can change what later reads and
    // comparisons see.
    applyFormat(entry);
    copyCut(out, entry->value, 256);
    return entry;
  }
  // The emptied buffer also serves as the initial text of the new entry. If creation fails, the
  // caller still holds a valid empty text.
  out[0] = '\0';
  return CO_addEntry(name, out);
}

namespace {

// The read of CO_getValue; without `create` an absent plain CO answers null.
char* readValue(const char* name, bool create) {
  // The order of the tests below decides who answers a name. The result points into a live or
  // shared buffer, not at a copy, so a later read or write can change it under the caller.
  if (name == nullptr) return nullptr;
  DataHooks& h = DATA_hooks();
  if (const char* system = h.SV_readSystemCo(name); system != nullptr) return const_cast<char*>(system);
  std::string_view n = name;
  if (n == "@CURRENT_URL") return state.currentUrl;
  if (n == "IsWebBrowser") return formatInt(state.webBrowser);
  if (n == "COInitialised") return formatInt(state.initialised);
  if (const char* sv = SV_getValue(name, nullptr); sv != nullptr) return const_cast<char*>(sv);
  if (n == "MessageBoxCO") return state.messageBox;
  if (n == "_RANK") return formatInt(h.OB_focusedRank());
  if (n == "@MODAL_FOREGROUND") return formatInt(h.OB_isModal());
  // This name also begins with "_KEY" and must therefore be tested before the prefix. The cuts are
  // made in the keypad text itself and remain after the read.
  if (n == "_KEYPAD") {
    h.KP_cutAtCursor(state.keypad);
    h.KP_cutToMaxLength(state.keypad);
    return state.keypad;
  }
  if (startsWith(n, "_KEY")) return h.SV_readKeypadVar(name, state.result) != 0 ? state.result : nullptr;
  if (startsWith(n, "ROFST_")) {
    char* buffer = state.rofst[state.rofstNext];
    if (h.EM_readRofstCO(name, buffer) != 0) {
      // The turn passes on only after a successful read. A refused name uses up no buffer and is
      // looked up in the table instead.
      state.rofstNext ^= 1;
      return buffer;
    }
  }
  if (int slot = sessionSlot(n); slot >= 0) return sessionSlots[slot];

  CoEntry* entry = CO_findEntry(name);
  // CO_getValue creates the missing entry so that its caller gets a buffer to point at;
  // CO_getValueIfExists leaves the table untouched.
  if (entry == nullptr && create) entry = CO_addEntry(name, "");
  if (entry == nullptr) return nullptr;
  // The macro text is fetched into the entry's own buffer at each read. The return value is not
  // needed, because whatever the entry then holds is the answer.
  if (startsWith(n, "@MACRO")) h.EM_readMacroCO(name, entry->value, entry->bufferSize);
  applyFormat(entry);
  return entry->value;
}

}  // namespace

char* CO_getValue(const char* name) { return readValue(name, true); }

char* CO_getValueIfExists(const char* name) { return readValue(name, false); }

// Copying counterpart of CO_getValue. The caller must supply 256 bytes, and values stored in
// larger buffers arrive cut to 255 characters. Returns 0 for a null name, for a keypad variable
// whose owner reports 0, or when a missing entry cannot be created.
int CO_getValueCopy(const char* name, char* out) {
  out[0] = '\0';
  if (name == nullptr) return 0;
  DataHooks& h = DATA_hooks();
  if (const char* system = h.SV_readSystemCo(name); system != nullptr) {
    copyCut(out, system, 256);
    return 1;
  }
  std::string_view n = name;
  if (n == "@CURRENT_URL") {
    copyCut(out, state.currentUrl, 256);
    return 1;
  }
  if (n == "IsWebBrowser") {
    std::snprintf(out, 256, "%d", state.webBrowser);
    return 1;
  }
  if (SV_getValue(name, out) != nullptr) return 1;
  if (n == "COInitialised") {
    std::snprintf(out, 256, "%d", state.initialised);
    return 1;
  }
  if (n == "_RANK") {
    std::snprintf(out, 256, "%i", h.OB_focusedRank());
    return 1;
  }
  if (n == "@MODAL_FOREGROUND") {
    std::snprintf(out, 256, "%d", h.OB_isModal());
    return 1;
  }
  if (startsWith(n, "_KEY")) return h.SV_readKeypadVar(name, out);
  // Alarm macros skip this direct read and take their text from the stored entry. Other macros
  // fall back to the entry when their owner returns 0.
  if (startsWith(n, "@MACRO") && !startsWith(n, "@MACROALR") && h.EM_readMacroCO(name, out, 256) != 0) return 1;
  if (startsWith(n, "ROFST_") && h.EM_readRofstCO(name, out) != 0) return 1;
  if (int slot = sessionSlot(n); slot >= 0) {
    copyCut(out, sessionSlots[slot], 256);
    return 1;
  }
  // A plain name that does not exist yet is created empty here, so this read can change the table
  // too.
  return CO_readCopy(name, out) != nullptr ? 1 : 0;
}

// ---------------------------------------------------------------- writing

int CO_storeValue(const char* name, const char* text) {
  if (name == nullptr) return 0;
  if (text == nullptr) text = "";
  DataHooks& h = DATA_hooks();
  std::string_view n = name;
  CoEntry* entry = CO_findEntry(name);
  if (n == "_TREND_BUSY") h.VM_requestRedraw();
  char href[256];
  if (startsWith(n, "LV_STATION.")) {
    // Station writes during the initial load are dropped, yet reported as done so that the loader
    // carries on.
    if (state.initialLoad != 0) return 1;
    std::string_view rest = n.substr(11);
    if (startsWith(rest, "url[") && rest.size() > 4 && rest[4] >= '0' && rest[4] <= '9') {
      // Growing the list on demand lets a write address a station beyond the end: with two
      // stations, "LV_STATION.url[3].href" gives index 3 and a count of 4. The number ends at the
      // first non-digit, here the bracket.
      int32_t index = std::atoi(rest.data() + 4);
      if (index >= h.ST_stationCount()) h.ST_setStationCount(index + 1);
      // An emptied address stays empty: "http://" alone would be an address.
      if (endsWith(n, "].href") && text[0] != '\0' && std::strstr(text, "://") == nullptr) {
        std::snprintf(href, sizeof href, "http://%s", text);
        text = href;
      }
    }
  }
  bool perco = startsWith(n, "LV_PERCO_");
  if (entry != nullptr) {
    // An existing persistent value wins over the page's initial value. Only a missing one is
    // created from it further down.
    if (perco && state.initialLoad != 0) return 1;
    // The comparison has to come before the hook and the copy, since afterwards the old value is
    // gone.
    bool changed = std::strcmp(text, entry->value) != 0;
    // The hook runs while entry->value still holds the old text, so it can compare old and new.
    if (entry->writeHook != nullptr) entry->writeHook(entry, text);
    // The text may be the entry's own buffer, as when CO_copyEntryValue gets the same name twice;
    // there is then nothing to copy.
    if (text != entry->value) copyCut(entry->value, text, static_cast<size_t>(entry->bufferSize));
    // Rewriting the same text requests no save, and neither does a write while the view state is
    // below 2.
    if (perco && changed && h.VM_viewState() >= 2) h.PCO_requestSave();
    return 1;
  }
  // A new entry has no hook yet, so its first text is stored without a hook call.
  if (CO_addEntry(name, text) == nullptr) return 0;
  if (perco && state.initialLoad == 0 && h.VM_viewState() >= 2) h.PCO_requestSave();
  return 1;
}

namespace {
// Declared ahead because CO_setValue calls it, while its body follows further down.
int storeSetValue(const char* name, const char* text);
}  // namespace

// Entry point for writes that need routing and auditing. An empty or null name counts as handled
// and returns 1; 0 means the write was not taken.
int CO_setValue(const char* name, const char* text) {
  if (name == nullptr || name[0] == '\0') return 1;
  if (text == nullptr) text = "";
  DataHooks& h = DATA_hooks();
  std::string_view n = name;
  bool load = state.initialLoad != 0;
  // This name and the next are answered before the store is started, so setting them neither
  // creates the table nor leaves an audit record.
  if (n == "@CURRENT_URL") {
    if (!load) copyCut(state.currentUrl, text, sizeof state.currentUrl);
    return 1;
  }
  if (n == "IsWebBrowser") {
    if (!load) state.webBrowser = std::atoi(text);
    return 1;
  }
  if (state.initialised == 0) CO_initStore();
  if (n == "COInitialised") return 1;
  // The write as the audit trail records it, taken before the store changes the
  // entry, and recorded only once the store took it.
  bool audited = false;
  std::string auditName, before, after;
  if (!load) {
    if (h.AUDIT_isActive()) {
      // The audit trail is a record on disk: passwords go there masked too.
      CoEntry* old = CO_findEntry(name);
      const bool secret = isPasswordEntry(old, name);
      audited = true;
      // These are string copies because text may point at a live value, which the write below can
      // overwrite before the record is made.
      auditName = name;
      before = secret ? PASSWORD_MASK : old != nullptr ? old->value : "";
      after = secret ? PASSWORD_MASK : text;
    }
    if (n == "AuditTrail.ServerURL") h.AUDIT_reset();
  }
  const int result = storeSetValue(name, text);
  if (audited && result != 0) h.AUDIT_logCoWrite(auditName.c_str(), before.c_str(), after.c_str());
  return result;
}

namespace {

// CO_setValue past its audit record: the special names, the hooks, then the store.
int storeSetValue(const char* name, const char* text) {
  // An owner that takes the write ends it here; one that declines lets it fall through to the
  // plain store. Many special names ignore writes during the initial load but still return 1, so
  // the loader sees no error.
  DataHooks& h = DATA_hooks();
  std::string_view n = name;
  bool load = state.initialLoad != 0;
  // Writes to names containing "ActiveTrends." are logged even with the trace switched off.
  if (TRACE_on(trace::CoWrite) || n.find("ActiveTrends.") != std::string_view::npos) {
    LOG_print(0, " Write CO %s", name);
    LOG_print(0, "=\"%s\"\n", isPasswordEntry(CO_findEntry(name), name) ? PASSWORD_MASK : text);
    LOG_flush();
  }
  if (h.SV_writeSystemCo(name, text) != 0) return 1;
  if (SV_setValue(name, text) != nullptr) return 1;

  if (startsWith(n, "_KEY")) return load ? 1 : h.keyPadWriteVal(name, text);
  if (n == "@MODAL_FOREGROUND") {
    if (!load) h.OB_setModal(std::atoi(text));
    return 1;
  }
  // Only the exact text "CLOSE" acts. Any other text is accepted and dropped, and no entry is
  // created for these names.
  if (n == "@MSGBOX_EVENT" || n == "@LV_MSGBOX_EVENT") {
    if (!load && std::strcmp(text, "CLOSE") == 0) {
      LOG_clearErrors();
      h.VM_closeMessageBox();
    }
    return 1;
  }
  if (n == "MessageBoxCO") {
    if (!load) copyCut(state.messageBox, text, sizeof state.messageBox);
    return 1;
  }
  if (n == "@LANGUAGE") {
    if (load) return 1;
    CoEntry* current = CO_findEntry(name);
    // Writing the current language again stops here and spares a reload of the language file.
    if (current != nullptr && std::strcmp(current->value, text) == 0) return 1;
    // The persistent copy goes through CO_storeValue, which also requests the save if the text
    // changed.
    if (h.VM_pageType() == 2 && h.VM_viewState() > 3) CO_storeValue("LV_PERCO_19", text);
    // The text may be a live buffer that the store below rewrites.
    char language[256];
    copyCut(language, text, sizeof language);
    int result = CO_storeValue(name, language);
    h.LANG_loadCsv(language);
    return result;
  }
  // The longer prefix has to be tested first, because "@MACRO" matches the alarm macros as well.
  if (startsWith(n, "@MACROALR")) {
    if (h.ALR_filterMacroWrite(name, text) != 0) return 1;
  } else if (startsWith(n, "@MACRO")) {
    if (h.EM_writeMacroCO(name, text) != 0) return 1;
  } else if (startsWith(n, "ROFST_")) {
    if (h.EM_writeRofstCO(name, text) != 0) return 1;
  } else if (int slot = sessionSlot(n); slot >= 0) {
    if (!load) copyCut(sessionSlots[slot], text, 256);
    return 1;
  }
  return CO_storeValue(name, text);
}

}  // namespace

// ---------------------------------------------------------------- formats and units

void CO_attachFormat(const char* name, TcrEntry* symbolEntry, int32_t flags) {
  // The CO must already exist; otherwise nothing is attached.
  CoEntry* entry = CO_findEntry(name);
  if (entry == nullptr) return;
  // Both fields are cleared first, so a null symbol entry detaches the format and the unit, and a
  // field that is not understood leaves no old format behind.
  entry->displayFormat = nullptr;
  entry->fieldText = nullptr;
  if (symbolEntry == nullptr) return;
  DataHooks& h = DATA_hooks();
  // Bit 0x1 asks for the display format and bit 0x8 for the field text; they are independent of
  // each other.
  if ((flags & 0x1) != 0) {
    static constexpr const char* decFormats[] = {"flt2dec.0", "flt2dec.1", "flt2dec.2", "flt2dec.3",
                                                 "flt2dec.4", "flt2dec.5", "flt2dec.6"};
    const char* field = h.TCR_field(symbolEntry, 2);
    if (field != nullptr && strncasecmp(field, "dec.", 4) == 0) {
      const char* digits = field + 4;
      if (*digits >= '0' && *digits <= '9') {
        // The whole number is read, so "dec.12" is refused as 12 instead of passing as 1. "dec.2"
        // selects "flt2dec.2", a static text that needs no copy.
        long number = std::strtol(digits, nullptr, 10);
        if (number >= 0 && number <= 6) entry->displayFormat = decFormats[number];
      }
    } else if (field != nullptr && strncasecmp(field, "flt2dec.", 8) == 0) {
      // The field comes from a rotating buffer: keep a copy beside the CO.
      size_t length = std::strlen(field);
      auto* copy = static_cast<char*>(MU_allocHeap2(length + 1));
      if (copy != nullptr) {
        std::memcpy(copy, field, length + 1);
        entry->displayFormat = copy;
      }
    }
  }
  // Only the pointer is kept, so the text has to stay valid for as long as the entry refers to it.
  if ((flags & 0x8) != 0) entry->fieldText = h.TCR_fieldText(symbolEntry);
}

// The answer sits in one static buffer that the next call overwrites.
const char* CO_getUnitText(const char* name) {
  static char unit[256];
  CoEntry* entry = CO_findEntry(name);
  if (entry == nullptr || entry->fieldText == nullptr || entry->fieldText[0] == '\0') return nullptr;
  const char* p = entry->fieldText;
  // Steps over three semicolons to the fourth field: "a;b;c;bar;d" yields "bar". Fewer than three
  // give null, whereas an empty fourth field gives an empty text.
  for (int i = 0; i < 3; ++i) {
    p = std::strchr(p, ';');
    if (p == nullptr) return nullptr;
    ++p;
  }
  size_t n = std::strcspn(p, ";");
  if (n > 255) n = 255;
  std::memcpy(unit, p, n);
  unit[n] = '\0';
  return unit;
}

// Copies by way of CO_storeValue, so the target's hook runs but no routing or audit takes place. A
// missing source leaves the target alone.
int CO_copyEntryValue(const char* destName, const char* srcName) {
  CoEntry* source = CO_findEntry(srcName);
  if (source == nullptr) return 0;
  return CO_storeValue(destName, source->value);
}

// ---------------------------------------------------------------- CSV files

int CO_csvLineToStore(const char* name, const char* value) {
  if (name == nullptr || name[0] == '\0') return 0;
  CO_setValue(name, value);
  // The result of the single write is ignored; only exhausted memory is reported, and it is
  // reported again for each later line.
  return state.heap2Exhausted ? -2 : 0;
}

int CO_loadCsvFile(const char* path) {
  FileHandle handle = FS_open(path, "rt");
  if (handle <= 0) {
    LOG_error(0, "File not found: %s\n", path);
    return -1;
  }
  // Cleared before reading, so that an overflow left over from another file is not blamed on this
  // one.
  FS_setReadOverflow(0);
  bool quoted = (cfg.optionBits & CSV_VERSION_1) != 0;
  int result = DATA_hooks().readCsvLines(handle, quoted, [](const char* n, const char* v) -> int32_t {
    return CO_csvLineToStore(n, v);
  });
  // An overflow is only logged. The caller still gets the result of the line reader, and the file
  // is closed either way.
  if (FS_readOverflow() != 0) {
    LOG_error(0, "Failed to load CSV File [%s]\n", path);
    FS_setReadOverflow(0);
  }
  FS_close(handle);
  return result;
}

// ---------------------------------------------------------------- lifecycle

void CO_initStore() {
  // The old table is dropped without freeing its entries one by one, so entry pointers from before
  // this call must no longer be used.
  state.table = HashTable{};
  state.tableExists = false;
  state.heap2Exhausted = false;
  PPO_forgetHeap2Buffers();
  SV_resetCounters();
  // Has to be set before the loaders below run: CO_setValue starts the store whenever this is 0,
  // so a write made while loading would start it again.
  state.initialised = 1;
  DataHooks& h = DATA_hooks();
  h.VM_resetModalAndEdit();
  SV_installCallbacks();
  CO_storeValue("LV_ERRORTYPE", "0");
  state.messageBox[0] = '\0';
  h.PCO_loadPersistentCO();
  h.CFG_loadConfigVariables();
}

// Unlike CO_initStore, this also clears the current URL, the browser flag and the keypad. The next
// ordinary CO_setValue starts the store again.
void CO_resetStore() { state = CoState{}; }

int CO_dumpEntry(CoEntry* entry) {
  if (entry == nullptr) return 0;
  LOG_print(0, "%s: ", entry->name);
  if (entry->value == nullptr)
    LOG_print(0, "null\n");
  else
    LOG_print(0, "'%s'\n", isPasswordEntry(entry, entry->name) ? PASSWORD_MASK : entry->value);
  return 0;
}

void CO_dumpTable() {
  if (state.tableExists) HT_findFirst(&state.table, dumpPredicate);
}

void CO_forEachEntry(void (*visit)(CoEntry* entry, void* context), void* context) {
  if (!state.tableExists || visit == nullptr) return;
  // The table's walk takes no argument of its own.
  static thread_local std::pair<void (*)(CoEntry*, void*), void*> walk;
  // The callback cannot capture anything, so the visitor travels in this per-thread variable. A
  // visitor must not call CO_forEachEntry itself, because the inner call would replace the outer
  // visitor.
  walk = {visit, context};
  HT_findFirst(&state.table, [](HashEntry* entry, void*) {
    walk.first(static_cast<CoEntry*>(entry->value), walk.second);
    return 0;
  });
}

// ---------------------------------------------------------------- passwords and flags

bool CO_isPasswordName(const char* nameText) {
  if (nameText == nullptr) return false;
  std::string_view name = nameText;
  if (name == "LV_AUTH.pass" || name == "LV_LOGIN.pwd") return true;
  // The converted V2 login dialog's password field.
  if (name == "currentpassword") return true;
  if (startsWith(name, "LV_STATION.") && (endsWith(name, ".pwd") || endsWith(name, ".upass"))) return true;
  if (startsWith(name, "LV_Config.") || startsWith(name, "LV_Config_")) {
    // Both prefixes are 10 characters long, so one offset serves both. The key is compared without
    // regard to case: "LV_Config_s7_PASS" matches.
    const char* key = nameText + 10;
    for (const char* secret : {"WWW_pass", "Proxy_pass", "S7_pass"})
      if (strcasecmp(key, secret) == 0) return true;
  }
  // The converted CoDeSys dialogs: typed passwords, the scratch CO the level
  // passwords pass through, and the controller's password variables themselves.
  if (name == "$BS32_tmpChgLvlPwd" || startsWith(name, "$BS32_tmpChgPwd") || name == "$BS40_dummy") return true;
  // Compares just the first 15 characters and ignores case, so "CurrentPassword2" counts as well.
  return strncasecmp(nameText, "currentpassword", 15) == 0;
}

bool CO_isSecretName(const char* nameText) {
  if (nameText == nullptr) return false;
  // "@LV_x" and "#LV_x" reach the system variable LV_x.
  const char* routed = nameText[0] == '@' || nameText[0] == '#' ? nameText + 1 : nameText;
  return CO_isPasswordName(routed) || CO_isPasswordName(nameText) || SEC_isSecretName(nameText);
}

bool CO_isPageContainer(const char* nameText) {
  if (nameText == nullptr) return false;
  std::string_view name = nameText;
  // An empty name yields the terminator, which fails the test below. The cast is needed because
  // isalnum is undefined for negative values.
  const auto first = static_cast<unsigned char>(name.empty() ? '\0' : name[0]);
  if (!std::isalnum(first) && first != '$') return false;
  for (const char* space : {"LV_", "AuditTrail.", "AEL_", "ROFST_"})
    if (strncasecmp(nameText, space, std::strlen(space)) == 0) return false;
  // The variables an owner keeps per page object (event lists, graph sources, HD-Log).
  if (name.find("_INDCO.") != std::string_view::npos) return false;
  for (std::string_view fixed : {"MessageBoxCO", "IsWebBrowser", "COInitialised"})
    if (name == fixed) return false;
  if (SV_findEntry(nameText) != nullptr) return false;
  const CoEntry* entry = CO_findEntry(nameText);
  // A missing CO counts as a page container, since a write would create it without a hook.
  return entry == nullptr || entry->writeHook == nullptr;
}

void CO_markPassword(const char* name) {
  // Marking the name as well keeps the value masked by name even if no entry can be created.
  if (name != nullptr) SEC_markSecretName(name);
  CoEntry* entry = CO_findEntry(name);
  if (entry == nullptr) entry = CO_addEntry(name, "");
  if (entry != nullptr) entry->password = 1;
}

// While this is on, CO_setValue and CO_storeValue skip writes with side effects, such as station,
// keypad and language changes. The loader must switch it off afterwards.
void CO_setInitialValueLoad(int32_t on) { state.initialLoad = on; }
int32_t CO_isInitialValueLoad() { return state.initialLoad; }
char* CO_currentUrl() { return state.currentUrl; }
char* CO_messageBoxText() { return state.messageBox; }
char* CO_keypadText() { return state.keypad; }
int32_t CO_isInitialised() { return state.initialised; }
