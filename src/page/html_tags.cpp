// The HTML-tag table with its lookups, name-value records, the stream scanners of
// the start-page analysis and the two CSV readers.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/config_record.h"
#include "core/hash_table.h"
#include "core/log.h"
#include "core/str.h"
#include "core/trace.h"
#include "data/csv_lines.h"
#include "data/val_resolve.h"
#include "page/html_page.h"

namespace {

// The single analysis state. HTML_reset replaces it as a whole, which forgets the table pointer
// but releases nothing: the records lie on heap 2 and go with that heap.
HtmlState state;
// Storage handed to HT_create; whether a table exists is told by state.table alone.
HashTable tableRecord;
// Set anew by each HTML_readToken call. It stays -1 after a quoted or escaped value, a lone
// bracket or the end of the file.
int32_t lastTokenEnd = -1;
NameValueList settingList;

// Search strings are ASCII: any other character only breaks a match.
char lower(int c) { return c >= 0 && c < 0x80 ? static_cast<char>(std::tolower(c)) : '\x01'; }

// The end mark -1 is no blank, so loops that skip blanks stop at the end of the file.
bool isBlank(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

HashTable* table() { return static_cast<HashTable*>(state.table); }

}  // namespace

HtmlState& HTML_state() { return state; }

void HTML_reset() {
  state = HtmlState{};
  settingList = NameValueList{};
}

// Only forgets the pointer; the next HTML_addTag builds a new table, and until then table lookups
// find nothing.
void HTML_dropTable() { state.table = nullptr; }

// ---------------------------------------------------------------- records and lists

NameValue* HTML_newNameValue(MuAllocator allocator, const char* name, int32_t nameSize, const char* value,
                             int32_t valueLength) {
  if (allocator == nullptr || name == nullptr) return nullptr;
  auto* record = static_cast<NameValue*>(allocator(sizeof(NameValue)));
  if (record == nullptr) return nullptr;
  // A positive nameSize copies exactly that many bytes, so the name may be a slice of a longer
  // text; 0 or less takes the whole terminated string.
  size_t nameLength = nameSize > 0 ? static_cast<size_t>(nameSize) : std::strlen(name);
  record->name = static_cast<char*>(allocator(nameLength + 1));
  if (record->name == nullptr) return nullptr;
  std::memcpy(record->name, name, nameLength);
  record->name[nameLength] = '\0';
  // A negative valueLength reserves the full 256 bytes, so a longer text can be written into the
  // record later. Otherwise the room is exact: valueLength 5 gives 6 bytes, and "abcdefg" is cut
  // to "abcde".
  size_t valueSize = valueLength < 0 ? HTML_TAG_TEXT_SIZE : static_cast<size_t>(valueLength) + 1;
  record->value = static_cast<char*>(allocator(valueSize));
  if (record->value == nullptr) return nullptr;
  record->value[0] = '\0';
  if (value != nullptr) {
    size_t length = std::min(std::strlen(value), valueSize - 1);
    std::memcpy(record->value, value, length);
    record->value[length] = '\0';
  }
  return record;
}

// The caller supplies the node, so appending allocates nothing. Answers the new count, or 0 when
// the list or the node is null.
int32_t LL_appendNode(NameValueList* list, void* data, NameValueNode* node) {
  if (list == nullptr || node == nullptr) return 0;
  node->data = data;
  node->next = nullptr;
  if (list->last != nullptr)
    list->last->next = node;
  else
    list->first = node;
  list->last = node;
  return ++list->count;
}

NameValueList& CFG_settingList() { return settingList; }

void CFG_appendSetting(NameValue* record) {
  auto* node = static_cast<NameValueNode*>(MU_allocHeap2(sizeof(NameValueNode)));
  if (node != nullptr) LL_appendNode(&settingList, record, node);
}

// ---------------------------------------------------------------- the tag table

int32_t HTML_addTag(const char* name, const char* text) {
  if (name == nullptr || name[0] == '\0') return 0;
  // A null text is stored as an empty one, so a later lookup finds the name with "" instead of
  // reporting it as unknown.
  if (text == nullptr) text = "";
  uint32_t length = static_cast<uint32_t>(std::strlen(text));
  bool trace = TRACE_on(trace::TagTableAdd);
  if (trace) {
    LOG_print(1, " Add LR \"%s\"", name);
    LOG_print(0, "=[%u]\"", length);
    LOG_print(0, "%s", text);
    LOG_print(0, "\n");
  }
  NameValue* record = HTML_newNameValue(MU_allocHeap2, name, 0, text, static_cast<int32_t>(length));
  if (record == nullptr) {
    LOG_print(1, " Failed to add CO: %s", name);
    LOG_print(0, "[%u]\n", length);
    return -2;
  }
  if (table() == nullptr) {
    state.table = HT_create(&tableRecord, HTML_TAG_BUCKETS, MU_allocHeap2);
    if (state.table == nullptr) {
      LOG_error(1, "Failed to add HTML-Tag \"%s\" in HTML list", name);
      return -2;
    }
  }
  // The key is the record's own copy of the name, which lives as long as the record; the caller
  // may reuse its buffers at once.
  if (HT_put(table(), record->name, record) == nullptr) {
    LOG_error(1, "Failed to add HTML-Tag \"%s\" in HTML list", name);
    return -2;
  }
  return 0;
}

namespace {

// Does not look at lookupsEnabled: HTML_lookupTag, HTML_findText and HTML_readPmAm test it
// themselves, while HTML_tagText reads the table regardless.
const char* tagText(const char* name) {
  if (table() == nullptr || name == nullptr) return nullptr;
  auto* record = static_cast<NameValue*>(HT_get(table(), name));
  return record != nullptr ? record->value : nullptr;
}

const char* languageText(const char* name) {
  return HTML_hooks().languageText != nullptr ? HTML_hooks().languageText(name) : nullptr;
}

bool hasPpoRef(const char* name) {
  return std::strstr(name, "@PPO_") != nullptr || std::strstr(name, "@PPOFF_") != nullptr ||
         std::strstr(name, "#PPO_") != nullptr || std::strstr(name, "#PPOFF_") != nullptr;
}

// Expands PPO references first, because VAL_resolveName is given the finished name. Without a
// resolution the (expanded) name itself comes back, so the result is not null.
const char* resolved(const char* name) {
  if (hasPpoRef(name)) name = VAL_expandPpoRefs(name);
  const char* result = VAL_resolveName(name);
  return result != nullptr ? result : name;
}

}  // namespace

// With useLanguage the language table wins over the tag table, but neither is asked while lookups
// are disabled. A name without a text is copied as it stands, so buf256 is filled either way and
// only the result tells a hit from a miss.
int32_t HTML_lookupTag(int32_t useLanguage, const char* name, char* buf256) {
  if (name == nullptr) name = "";
  const char* text = nullptr;
  if (state.lookupsEnabled) {
    if (useLanguage) text = languageText(name);
    if (text == nullptr) text = tagText(name);
  }
  STR_copy(buf256, text != nullptr ? text : name, HTML_TAG_TEXT_SIZE);
  return text != nullptr ? 1 : 0;
}

int32_t HTML_lookupRef(const char* name, char* buf256) {
  if (name == nullptr) name = "";
  // Copied into a string so that the key does not depend on the storage resolved() points into
  // while the lookup runs.
  std::string key = resolved(name);
  return HTML_lookupTag(1, key.c_str(), buf256);
}

// Unlike HTML_lookupTag, this asks the language table even while lookups are disabled; only the
// tag table waits for the flag.
const char* HTML_findText(const char* name) {
  if (name == nullptr) return nullptr;
  const char* key = resolved(name);
  const char* text = languageText(key);
  if (text == nullptr && state.lookupsEnabled) text = tagText(key);
  return text;
}

const char* HTML_tagText(const char* name) { return tagText(name); }

const char* HTML_getText(const char* name) {
  if (name == nullptr) return "";
  const char* text = HTML_findText(name);
  return text != nullptr ? text : resolved(name);
}

void HTML_readPmAm() {
  const char* text = state.lookupsEnabled ? tagText("PM_AM") : nullptr;
  state.pmAm = text != nullptr ? static_cast<int32_t>(std::strtol(text, nullptr, 10)) : 0;
}

// ---------------------------------------------------------------- stream scanners

int32_t HTML_seekString(FileHandle h, const char* s) {
  // Only the stream is lowered, so s must be given in lower case. After a match the stream stands
  // just behind its last character; after a 0 it is at the end.
  size_t length = std::strlen(s);
  if (length == 0) return 1;
  size_t matched = 0;
  for (int c; (c = FS_getc(h)) != -1;) {
    if (lower(c) == s[matched]) {
      if (++matched == length) return 1;
    } else {
      matched = 0;
    }
  }
  return 0;
}

int32_t HTML_seekStringBefore(FileHandle h, const char* s, int32_t stop) {
  size_t length = std::strlen(s);
  if (length == 0) return 1;
  size_t matched = 0;
  for (int c; (c = FS_getc(h)) != -1;) {
    // The stop character is tested before the match and without lowering, so it ends the search
    // even if s contains it. It has been consumed by then.
    if (c == stop) return -1;
    if (lower(c) == s[matched]) {
      if (++matched == length) return 1;
    } else {
      matched = 0;
    }
  }
  return 0;
}

int32_t HTML_seekFirstOf(FileHandle h, const char* s1, const char* s2, const char* s3, const char* s4) {
  const char* strings[4] = {s1, s2, s3, s4};
  size_t matched[4] = {};
  for (int c; (c = FS_getc(h)) != -1;) {
    char l = lower(c);
    for (int i = 0; i < 4; ++i) {
      const char* s = strings[i];
      // An unused string keeps its number: with s2 null, a match of s3 still answers 3. If two
      // strings end on the same character, the lower number wins.
      if (s == nullptr || s[0] == '\0') continue;
      if (l == s[matched[i]]) {
        if (s[++matched[i]] == '\0') return i + 1;
      } else {
        matched[i] = 0;
      }
    }
  }
  return 0;
}

int32_t HTML_skipBlanks(FileHandle h) {
  int c;
  while ((c = FS_getc(h)) != -1 && isBlank(c)) {
  }
  // The first character that is not blank has been consumed, so the caller must use the returned
  // value.
  return c;
}

int32_t HTML_tokenEnd() { return lastTokenEnd; }

int32_t HTML_readToken(FileHandle h, char* buf, int32_t size) {
  int32_t length = 0;
  lastTokenEnd = -1;
  // Outside the 8-bit mode a character from 0x80 up is a code point and is encoded as UTF-8; in
  // 8-bit mode the byte is stored as read.
  bool decoded = FS_getTextMode() != FS_TEXT_8BIT;
  bool full = false;
  auto store = [&](int c) {
    char bytes[4];
    int n = 1;
    bytes[0] = static_cast<char>(c);
    if (decoded && c >= 0x80) n = STR_utf8Encode(static_cast<uint32_t>(c), bytes);
    // One byte is kept for the terminator and a character is never split. With size 4, "ab"
    // followed by a two-byte character stays "ab", and a later "c" is dropped too although it
    // would fit, since full stays set.
    if (full || n <= 0 || length + n > size - 1) {
      full = true;  // the rest of the token is read and dropped
      return;
    }
    std::memcpy(buf + length, bytes, static_cast<size_t>(n));
    length += n;
  };
  int c = HTML_skipBlanks(h);
  if (c == '\\') {
    int next = HTML_skipBlanks(h);
    if (next == '"') {
      // An escaped value: up to the next backslash.
      while ((c = FS_getc(h)) != -1 && c != '\\') store(c);
    } else if (next != -1) {
      store('\\');
      store(next);
      while ((c = FS_getc(h)) != -1 && !isBlank(c) && c != '"' && c != '<' && c != '>') store(c);
      lastTokenEnd = c;
    } else {
      store('\\');
    }
  } else if (c == '"') {
    while ((c = FS_getc(h)) != -1 && c != '"') store(c);
  } else if (c == '<' || c == '>') {
    store(c);
  } else if (c != -1) {
    // The delimiter that ends the token is consumed, which is why it is kept for HTML_tokenEnd().
    store(c);
    while ((c = FS_getc(h)) != -1 && !isBlank(c) && c != '"' && c != '<' && c != '>') store(c);
    lastTokenEnd = c;
  }
  if (size > 0) buf[length] = '\0';
  // 0 means an empty quoted value as well as the end of the file.
  return length;
}

// ---------------------------------------------------------------- CSV readers

// One CSV reader serves the page files and the data files.
int32_t HTML_readCsvQuoted(FileHandle h, HtmlCsvCallback callback) { return CSV_readQuoted(h, callback); }
int32_t HTML_readCsvLines(FileHandle h, HtmlCsvCallback callback) { return CSV_readLines(h, callback); }

namespace {

// A nonzero answer stops the CSV reader, so the first failed addition ends the loading.
int32_t addTagLine(const char* name, const char* value) { return HTML_addTag(name, value) != 0 ? -2 : 0; }

// A mapping line: a ".svg" name, ';', its replacement, ';'.
int32_t imageMappingCount = 0;
int32_t addImageMapping(const char* name, const char* value) {
  size_t length = std::strlen(name);
  if (length < 4 || strcasecmp(name + length - 4, ".svg") != 0) return 0;
  std::string replacement = value;
  size_t end = replacement.find(';');
  if (end != std::string::npos) replacement.resize(end);
  const char* slash = std::strrchr(name, '/');
  const char* svg = slash != nullptr ? slash + 1 : name;
  if (std::strlen(svg) > 24) {
    LOG_print(1, "%s (too long)\n", svg);
    return 0;
  }
  for (const char* p = svg; *p != '\0'; ++p)
    if (static_cast<unsigned char>(*p) > 0x7F || static_cast<unsigned char>(*p) < 0x20) {
      LOG_print(1, "%s (Invalid char)\n", svg);
      return 0;
    }
  // The replacement becomes the key and the SVG name without its path the text: "img/Pump.svg"
  // with "pump.png;" is stored as "pump.png" giving "Pump.svg".
  if (HTML_addTag(replacement.c_str(), svg) != 0) return -2;
  ++imageMappingCount;
  return 0;
}

}  // namespace

int32_t HTML_loadStaticCsv(const char* file) {
  FileHandle h = FS_open(file, "rt");
  if (h <= 0) {
    LOG_print(1, "File not found: %s\n", file);
    return -1;
  }
  if (cfg.debug_level == 1) LOG_print(1, "Open Static CSV File: %s\n", file);
  int32_t result = (cfg.optionBits & 0x10000) != 0 ? HTML_readCsvQuoted(h, addTagLine) : HTML_readCsvLines(h, addTagLine);
  if (result != 0) LOG_error(1, "Failed to load CSV File [%s]\n", file);
  FS_close(h);
  // Set before HTML_readPmAm, which reads the table only while lookups are enabled. It is set
  // after a reader error too, so the lines added until then can be used.
  state.lookupsEnabled = 1;
  HTML_readPmAm();
  return 0;
}

int32_t HTML_loadImageMapping() {
  if (cfg.svg_enabled < 2) return 0;
  static constexpr char kName[] = "$$ImageMapping.csv";
  FileHandle h = FS_open(kName, "rt");
  // The mapping file is optional: without it the count is 0 and nothing is logged.
  if (h <= 0) return 0;
  if (cfg.debug_level == 1) LOG_print(1, "Open CSV File: %s\n", kName);
  // The callback has no context argument, so it counts in this variable, which must start at 0 for
  // each load.
  imageMappingCount = 0;
  HTML_readCsvLines(h, addImageMapping);
  FS_close(h);
  return imageMappingCount;
}
