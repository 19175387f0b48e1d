#include "data/tcr_table.h"

#include <algorithm>
#include <cstring>

#include "core/config_record.h"
#include "core/hash_table.h"
#include "core/heap.h"
#include "core/log.h"
#include "core/str.h"
#include "core/wnum_text.h"
#include "data/fmt_display.h"
#include "data/fmt_entry.h"

namespace {

const char* defaultResolve(const char* name) { return name; }
void defaultRegister(const char*) {}
const char* defaultPpoValue(const char*) { return nullptr; }
void defaultExport(const char*, const char*, const char*) {}
char defaultLetter() { return 0; }
bool defaultFailed(const char*) { return false; }

constexpr TcrHooks kDefaultHooks = {defaultResolve, defaultRegister, defaultPpoValue,
                                    defaultExport,  defaultLetter,   defaultFailed};

// Bucket counts of loaded tables: at least a few, and never more than a file could
// fill, whatever its N header says.
constexpr uint32_t kMinBuckets = 16;
constexpr uint32_t kMaxBuckets = 131072;
constexpr int kFieldRing = 5;

struct State {
  TcrHooks hooks = kDefaultHooks;
  HashTable byNameRecord{};
  HashTable byAddressRecord{};
  HashTable* byName = nullptr;
  HashTable* byAddress = nullptr;
  int32_t version = 0;
  int32_t type = 1;
  int32_t active = 0;
  bool registering = false;
  bool openFailed = false;
  char fieldRing[kFieldRing][TCR_FIELD_SIZE]{};
  int fieldNext = 0;
  char writeAddress[TCR_FIELD_SIZE]{};
  char refName[TCR_FIELD_SIZE]{};
};
State state;

char* nextFieldBuffer() {
  char* buffer = state.fieldRing[state.fieldNext];
  state.fieldNext = (state.fieldNext + 1) % kFieldRing;
  return buffer;
}

char* copyToHeap2(const char* text, size_t length) {
  char* copy = static_cast<char*>(MU_allocHeap2(length + 1));
  if (copy != nullptr) {
    std::memcpy(copy, text, length);
    copy[length] = '\0';
  }
  return copy;
}

bool createTables(uint32_t buckets) {
  state.byName = HT_create(&state.byNameRecord, buckets, MU_allocHeap2);
  state.byAddress = state.byName ? HT_create(&state.byAddressRecord, buckets, MU_allocHeap2) : nullptr;
  if (state.byAddress == nullptr) state.byName = nullptr;
  return state.byName != nullptr;
}

// Header lines: "N" with letter case, VERSION and TYPE without.
bool headerValue(const char* line, const char* key, bool noCase, int32_t* value) {
  bool match = noCase ? STR_startsWithNoCase(key, line) : STR_startsWith(key, line);
  if (match) *value = WNUM_atol(line + std::strlen(key));
  return match;
}

// Splits an entry line into name, address and field text (pointers into the line,
// which is cut in place). False for a line without an address.
bool splitLine(char* line, char** name, char** address, char** fields) {
  char* semicolon = std::strchr(line, ';');
  if (semicolon == nullptr) return false;
  *semicolon = '\0';
  char* p = semicolon + 1;
  while (*p == ';') ++p;
  if (*p == '\0') return false;
  char* end = std::strchr(p, ';');
  *fields = nullptr;
  if (end != nullptr) {
    *end = '\0';
    if (end[1] != '\0') *fields = end + 1;
  }
  size_t length = std::strlen(p);
  if (length > 0 && p[length - 1] == ' ') p[length - 1] = '\0';
  *name = line;
  *address = p;
  return true;
}

// The name of a "@PPO_name@" reference into state.refName; null for other texts.
// A '@' that begins "@GV." belongs to the name.
const char* referencedName(const char* text) {
  if (text == nullptr || !STR_startsWith("@PPO_", text)) return nullptr;
  const char* start = text + 5;
  const char* close = std::strchr(start, '@');
  if (close != nullptr && std::strncmp(close, "@GV.", 4) == 0) close = std::strchr(close + 4, '@');
  size_t length = close != nullptr ? static_cast<size_t>(close - start) : std::strlen(start);
  length = std::min(length, sizeof state.refName - 1);
  std::memcpy(state.refName, start, length);
  state.refName[length] = '\0';
  return state.refName;
}

// The referenced name mapped to its controller address when the table has it.
const char* referencedAddress(const char* name) {
  const TcrEntry* entry = TCR_findByName(name);
  return entry != nullptr ? entry->address : name;
}

// Field n (a limit) as display text. The formatted text may be longer than the
// field, so it goes to a buffer of its own.
const char* limitText(const TcrEntry* entry, int n) {
  const char* field = TCR_field(entry, n);
  if (field == nullptr || STR_startsWith("@PPO_", field)) return TCR_fieldPpoValue(field);
  char* out = nextFieldBuffer();
  STR_copy(out, field, TCR_FIELD_SIZE);
  FMT_formatValue(TCR_field(entry, 2), out);
  return out;
}

bool matchesAny(const char* text, std::initializer_list<const char*> prefixes) {
  for (const char* prefix : prefixes)
    if (STR_startsWithNoCase(prefix, text)) return true;
  return false;
}

}  // namespace

TcrHooks& TCR_hooks() { return state.hooks; }

int32_t TCR_version() { return state.version; }
int32_t TCR_type() { return state.type; }
void TCR_setActive(int32_t active) { state.active = active; }
int32_t TCR_isActive() { return state.active; }

void TCR_clear() {
  state.byName = nullptr;
  state.byAddress = nullptr;
  state.version = 0;
  state.type = 1;
}

void TCR_reset() { state = State{}; }

int32_t TCR_scanHeader(FileHandle* handle, const char* fileName, char* line) {
  int32_t count = 0;
  int32_t endOfFile = 0;
  while (!endOfFile) {
    int32_t length = readln(line, TCR_LINE_SIZE, *handle, &endOfFile);
    if (length <= 2) continue;
    if (line[0] == '#' && line[1] == '!') {
      int32_t n = 0;
      if (headerValue(line, "#!-- N = ", false, &n)) return n;
      if (headerValue(line, "#!-- VERSION = ", true, &state.version)) continue;
      headerValue(line, "#!-- TYPE = ", true, &state.type);
      continue;
    }
    ++count;
  }
  FS_close(*handle);
  *handle = FS_open(fileName, "rt");
  return count;
}

int32_t TCR_loadFile(const char* fileName) {
  state.version = 0;
  state.type = state.hooks.serverLetter() == 'k' ? 22 : 1;
  if (cfg.debug_level == 1) LOG_print(0, "Open TCR File: %s\n", fileName != nullptr ? fileName : "");
  state.openFailed = false;
  if (fileName == nullptr || fileName[0] == '\0') return 0;
  FileHandle handle = FS_open(fileName, "rt");
  if (handle < 0) {
    LOG_error(0, "Failed to open: '%s'\n", fileName);
    state.openFailed = true;
    return 0;
  }
  int32_t result = 0;
  char* line = static_cast<char*>(MU_allocHeap2(TCR_LINE_SIZE));
  if (line == nullptr) {
    FS_close(handle);
    return -1;
  }
  // Bound the header's count by what the file can hold (a line takes at least
  // four bytes), so that a wrong N never asks heap 2 for the impossible.
  int64_t count = std::max<int32_t>(TCR_scanHeader(&handle, fileName, line), 0);
  int32_t size = handle >= 0 ? FS_getSize(handle) : 0;
  if (size > 0) count = std::min<int64_t>(count, size / 4 + 1);
  uint32_t buckets = static_cast<uint32_t>(std::clamp<int64_t>(2 * count, kMinBuckets, kMaxBuckets));
  if (!createTables(buckets)) {
    FS_close(handle);
    return -1;
  }
  int32_t endOfFile = handle < 0 ? 1 : 0;
  while (!endOfFile) {
    int32_t length = readln(line, TCR_LINE_SIZE, handle, &endOfFile);
    if (length <= 2 || (line[0] == '#' && line[1] == '!')) continue;
    char *name, *address, *fields;
    if (!splitLine(line, &name, &address, &fields) || name[0] == '\0') continue;
    TcrEntry* entry = TCR_newEntry(name, address, fields);
    if (entry == nullptr) {
      LOG_error(0, "TCR: Out of memroy!\n");
      result = -1;
      break;
    }
    if (HT_put(state.byName, entry->name, entry) == nullptr) {
      LOG_error(0, "Failed to add TCR entry \"%s\"", entry->name);
      result = -1;
      break;
    }
    if (HT_put(state.byAddress, entry->address, entry) == nullptr) {
      result = -1;
      break;
    }
  }
  FS_close(handle);
  return result;
}

bool TCR_openFailed() { return state.openFailed; }

TcrEntry* TCR_newEntry(const char* name, const char* address, const char* fields) {
  if (name == nullptr) return nullptr;
  auto* entry = static_cast<TcrEntry*>(MU_allocHeap2(sizeof(TcrEntry)));
  if (entry == nullptr) return nullptr;
  entry->name = copyToHeap2(name, std::strlen(name));
  if (entry->name == nullptr) return nullptr;
  if (address == nullptr || address[0] == '\0' || std::strcmp(address, name) == 0) {
    entry->address = entry->name;
  } else {
    entry->address = copyToHeap2(address, std::strlen(address));
    if (entry->address == nullptr) return nullptr;
  }
  if (fields != nullptr && fields[0] != '\0') {
    entry->fields = copyToHeap2(fields, std::strlen(fields));
    if (entry->fields == nullptr) return nullptr;
  }
  return entry;
}

TcrEntry* TCR_addEntry(char* name, const char* address, const char* fields) {
  if (name == nullptr) return nullptr;
  if (state.byName == nullptr && !createTables(TCR_RUNTIME_BUCKETS)) return nullptr;
  if (name[0] == '.') std::memmove(name, name + 1, std::strlen(name));
  STR_removeBlanks(name);
  if (auto* existing = static_cast<TcrEntry*>(HT_get(state.byName, name))) return existing;
  if (address == nullptr || address[0] == '\0' || std::strstr(address, "@CO") != nullptr) return nullptr;
  TcrEntry* entry = TCR_newEntry(name, address, fields);
  if (entry == nullptr) return nullptr;
  if (HT_put(state.byName, entry->name, entry) == nullptr)
    LOG_error(0, "Failed to add entry in TCR for symbol name \"%s\"", entry->name);
  if (HT_put(state.byAddress, entry->address, entry) == nullptr)
    LOG_error(0, "Failed to add entry in TCR for address \"%s\"", entry->address);
  if (cfg.export_en) state.hooks.exportEntry(entry->name, entry->address, entry->fields);
  return entry;
}

TcrEntry* TCR_findByName(const char* name) {
  if (!state.active || state.byName == nullptr || name == nullptr) return nullptr;
  return static_cast<TcrEntry*>(HT_get(state.byName, name));
}

TcrEntry* TCR_findByAddress(const char* address) {
  if (!state.active || state.byAddress == nullptr || address == nullptr) return nullptr;
  return static_cast<TcrEntry*>(HT_get(state.byAddress, address));
}

TcrEntry* TCR_findForName(const char* name) {
  if (name == nullptr) return nullptr;
  const char* resolved = state.hooks.resolveName(name);
  if (resolved != nullptr && std::strcmp(resolved, name) != 0) {
    const TcrEntry* byName = TCR_findByName(resolved);
    if (TcrEntry* entry = TCR_findByAddress(byName != nullptr ? byName->address : resolved)) return entry;
  }
  return TCR_findByAddress(name);
}

int TCR_copyAddress(char* out, const char* name, int size) {
  const TcrEntry* entry = TCR_findByName(name);
  if (entry == nullptr || out == nullptr) return 0;
  STR_copy(out, entry->address, size);
  return 1;
}

const char* TCR_getWriteAddress(const char* name) {
  const TcrEntry* entry = TCR_findByName(name);
  if (entry == nullptr || entry->fields == nullptr) return name;
  const char* field = TCR_field(entry, 4);
  if (field == nullptr) return name;
  STR_copy(state.writeAddress, field, sizeof state.writeAddress);
  STR_trim(state.writeAddress);
  return state.writeAddress[0] != '\0' ? state.writeAddress : name;
}

const char* TCR_nextField(const char* fieldText) {
  if (fieldText == nullptr) return nullptr;
  const char* semicolon = std::strchr(fieldText, ';');
  return semicolon != nullptr ? semicolon + 1 : nullptr;
}

const char* TCR_fieldPtr(const TcrEntry* entry, int n) {
  if (entry == nullptr || entry->fields == nullptr || n < 0) return nullptr;
  const char* p = entry->fields;
  for (int i = 0; i < n; ++i) {
    // The search starts at the field's second character; a text ending in ';'
    // has no further field.
    if (*p == '\0') return nullptr;
    const char* semicolon = std::strchr(p + 1, ';');
    if (semicolon == nullptr) return nullptr;
    p = semicolon + 1;
  }
  if (*p == '\0' || std::strcmp(p, " ") == 0 || std::strcmp(p, " ;") == 0) return nullptr;
  return p;
}

const char* TCR_field(const TcrEntry* entry, int n) {
  if (entry == nullptr || entry->fields == nullptr || n < 0) return nullptr;
  char* buffer = nextFieldBuffer();
  STR_copy(buffer, entry->fields, TCR_FIELD_SIZE);
  // Consecutive separators count as one.
  char* piece = buffer;
  for (int i = 0;; ++i) {
    while (*piece == ';') ++piece;
    if (*piece == '\0') return nullptr;
    char* end = std::strchr(piece, ';');
    if (end != nullptr) *end = '\0';
    if (i == n) return std::strcmp(piece, " ") == 0 ? nullptr : piece;
    if (end == nullptr) return nullptr;
    piece = end + 1;
  }
}

const char* TCR_fieldPpoValue(const char* fieldText) {
  const char* name = referencedName(fieldText);
  if (name == nullptr) return fieldText;
  return state.hooks.ppoValue(referencedAddress(name));
}

const char* TCR_limitValue(const char* fieldText) {
  const char* name = referencedName(fieldText);
  if (name == nullptr) return fieldText;
  const TcrEntry* own = TCR_findByName(name);
  const char* address = own != nullptr ? own->address : name;
  if (own == nullptr) own = TCR_findByAddress(address);
  const char* value = state.hooks.ppoValue(address);
  if (value == nullptr || own == nullptr) return value;
  return FMT_limitToRaw(value, TCR_field(own, 2), 0);
}

const char* TCR_limitWithoutValue(const char* fieldText) {
  const char* name = referencedName(fieldText);
  if (name == nullptr) return nullptr;
  const char* address = referencedAddress(name);
  return state.hooks.ppoFailed != nullptr && state.hooks.ppoFailed(address) ? address : nullptr;
}

const char* TCR_getMin(const TcrEntry* entry) { return limitText(entry, 0); }

const char* TCR_getMax(const TcrEntry* entry) { return limitText(entry, 1); }

const char* TCR_getUnitText(const TcrEntry* entry) { return TCR_fieldPpoValue(TCR_field(entry, 3)); }

void TCR_registerFieldPpos(const TcrEntry* entry) {
  if (entry == nullptr || state.registering) return;
  state.registering = true;
  for (int n : {0, 1, 3}) {
    const char* name = referencedName(TCR_field(entry, n));
    if (name == nullptr) continue;
    char copy[TCR_FIELD_SIZE];
    STR_copy(copy, name, sizeof copy);
    state.hooks.registerPpo(copy);
  }
  state.registering = false;
}

int TCR_typeCode(const TcrEntry* entry) {
  const char* format = TCR_fieldPtr(entry, 2);
  if (format == nullptr) return 0;
  if (STR_startsWith("String", format)) return 13;
  if (STR_startsWith("MW_String", format)) return 15;
  if (STR_startsWithNoCase("dec.", format)) return 6;
  if (STR_startsWithNoCase("flt2dec", format)) return 10;
  if (matchesAny(format, {"int", "hex", "M_DINT"})) return 6;
  if (matchesAny(format, {"unsignedint", "UDINT", "DWORD"})) return 5;
  if (matchesAny(format, {"short", "M_INT", "bool"})) return 4;
  if (STR_startsWithNoCase("long", format)) return 8;
  if (STR_startsWithNoCase("unsignedlong", format)) return 7;
  if (STR_startsWithNoCase("float", format) || STR_startsWith("M_REAL_M", format) ||
      matchesAny(format, {"M_REAL", "MRL2DEC"}))
    return 9;
  if (STR_startsWithNoCase("double", format) || STR_startsWith("METRIC", format) ||
      STR_startsWith("M_LREAL_M", format) || matchesAny(format, {"M_LREAL", "MLRL2DEC"}))
    return 10;
  const char* field = TCR_field(entry, 2);
  LOG_print(0, "Format: '%s'\n", field != nullptr ? field : format);
  return 0;
}

int TCR_typedField(int n) { return state.type == 22 && n >= 5 && n <= 8 ? n + 8 : n; }

int TCR_scaling(const TcrEntry* entry, double* gain, double* offset) {
  double g = 1, o = 0;
  if (entry != nullptr && state.version >= 4) {
    WNUM_scanDouble(TCR_field(entry, TCR_typedField(5)), &g);
    WNUM_scanDouble(TCR_field(entry, TCR_typedField(6)), &o);
  }
  if (gain) *gain = g;
  if (offset) *offset = o;
  return g != 1 || o != 0;
}
