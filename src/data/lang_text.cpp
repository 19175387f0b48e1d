/*
 * Keeps the current language's texts in a bump heap and looks them up by name through a hash table
 * built in that same heap. A load empties the heap, has the CSV reader pass its lines to
 * LANG_addText, then derives the date layout and the language symbol from the texts just stored.
 * Entries are not freed one by one: a reset zeroes the used part and drops the table and the
 * scratch block with it. An allocation before the first reset performs that reset itself.
 */
#include "data/lang_text.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/config_record.h"
#include "core/file_handle.h"
#include "core/hash_table.h"
#include "core/log.h"
#include "core/os_page_files.h"
#include "core/trace.h"
#include "data/data_hooks.h"
#include "data/fmt_entry.h"
#include "data/sysvar.h"

namespace {

constexpr uint32_t ALIGN = 8;  // pointers and doubles stay aligned on 64-bit
constexpr uint32_t CSV_VERSION_1 = 0x10000;

struct FreeDeleter {
  void operator()(uint8_t* p) const { std::free(p); }
};

// The table and the scratch pointer refer into the block, so a reset must drop them along with the
// contents. The used count stays a multiple of 8 and within size; maxUsed survives resets.
struct LangState {
  std::unique_ptr<uint8_t, FreeDeleter> block;
  uint32_t size = 0;
  uint32_t used = 0;
  uint32_t maxUsed = 0;
  bool ready = false;
  bool reported = false;
  char* scratch = nullptr;
  HashTable table{};
  bool tableExists = false;
};
LangState lang;

char* copyText(const char* text) {
  size_t n = std::strlen(text);
  auto* copy = static_cast<char*>(LANG_alloc(n + 1));
  if (copy != nullptr) std::memcpy(copy, text, n + 1);
  return copy;
}

int32_t addLine(const char* name, const char* text) { return LANG_addText(name, text); }

}  // namespace

// Examples: 9 gives 9216 bytes, 10 gives 10240, and 4194304, whose product would wrap to 0 in 32
// bits, gives 4294967288.
uint32_t LANG_heapSizeFor(uint32_t configuredKb) {
  if (configuredKb == 0) return 2048u * 1024;
  if (configuredKb < 10) return 9u * 1024;
  // No heap reaches 4 GB.
  if (configuredKb > UINT32_MAX / 1024) return UINT32_MAX & ~(ALIGN - 1);
  return configuredKb * 1024;
}

void LANG_initHeap() {
  lang.reported = false;
  // An existing block is kept, so a changed mem_lrheap_kb has no effect on it.
  if (lang.block) return;
  uint32_t size = LANG_heapSizeFor(cfg.mem_lrheap_kb);
  // calloc leaves untouched pages unmapped, so a large heap costs nothing until used.
  lang.block.reset(static_cast<uint8_t*>(std::calloc(size, 1)));
  if (!lang.block) {
    LOG_error(0, "Failed to initialize LR heap!\n");
    return;
  }
  lang.size = size;
}

void LANG_resetHeap() {
  // Cleared first: if no block can be had, it stays false and the next LANG_alloc tries again.
  lang.ready = false;
  lang.scratch = nullptr;
  lang.table = HashTable{};
  lang.tableExists = false;
  LANG_initHeap();
  if (!lang.block) return;
  // Only the used part can hold anything but zeros.
  std::memset(lang.block.get(), 0, lang.used);
  lang.used = 0;
  lang.ready = true;
}

void* LANG_alloc(size_t size) {
  if (!lang.ready) LANG_resetHeap();
  if (!lang.block) return nullptr;
  // Rounds up to a multiple of 8: 13 + 7 = 20, masked to 16. A size of 0 takes no space and shares
  // its address with the next allocation.
  uint64_t rounded = (static_cast<uint64_t>(size) + ALIGN - 1) & ~static_cast<uint64_t>(ALIGN - 1);
  // Comparing with the space left avoids a 32-bit sum of used and rounded that could wrap.
  if (rounded > lang.size - lang.used) {
    if (!lang.reported) {
      lang.reported = true;
      LOG_error(0, "Out of memory in language resource, increase <mem_lrheap_kb>\n");
    }
    return nullptr;
  }
  void* p = lang.block.get() + lang.used;
  lang.used += static_cast<uint32_t>(rounded);
  if (lang.used > lang.maxUsed) lang.maxUsed = lang.used;
  return p;
}

char* LANG_scratchBlock() {
  // Allocated on first use after a reset, then shared by every caller until the next one.
  if (lang.scratch == nullptr || !lang.ready) lang.scratch = static_cast<char*>(LANG_alloc(LANG_SCRATCH_SIZE));
  return lang.scratch;
}

void LANG_rearmReport() { lang.reported = false; }
uint32_t LANG_heapSize() { return lang.block ? lang.size : LANG_heapSizeFor(cfg.mem_lrheap_kb); }
uint32_t LANG_heapUsed() { return lang.used; }
uint32_t LANG_heapMaxUsed() { return lang.maxUsed; }

int LANG_addText(const char* name, const char* text) {
  if (name == nullptr || name[0] == '\0') return 0;
  if (text == nullptr) text = "";
  bool traced = TRACE_on(trace::TagTableAdd);
  auto* entry = static_cast<LangText*>(LANG_alloc(sizeof(LangText)));
  char* nameCopy = entry != nullptr ? copyText(name) : nullptr;
  char* textCopy = nameCopy != nullptr ? copyText(text) : nullptr;
  // Each copy is tried only after the one before succeeded, so this test covers all three.
  // Whatever was allocated before a failure stays taken until the next reset.
  if (textCopy == nullptr) {
    if (traced) {
      LOG_print(0, " Failed to add CO: %s", name);
      LOG_print(0, "[%u]\n", static_cast<unsigned>(std::strlen(text)));
    }
    return -2;
  }
  entry->name = nameCopy;
  entry->text = textCopy;
  if (traced) {
    LOG_print(0, " Add LR \"%s\"", name);
    LOG_print(0, "=[%u]\"", static_cast<unsigned>(std::strlen(text)));
    LOG_print(0, "%s", text);
    LOG_print(0, "\"\n");
  }
  if (!lang.tableExists) {
    // The table takes its memory from LANG_alloc too, so it is created again with the first text
    // after each reset.
    if (HT_create(&lang.table, LANG_TABLE_BUCKETS, LANG_alloc) == nullptr) return -2;
    lang.tableExists = true;
  }
  if (HT_put(&lang.table, name, entry) == nullptr) {
    LOG_error(0, "Failed to add HTML-Tag \"%s\" in LR", name);
    return -2;
  }
  return 0;
}

int LANG_addTextIfAbsent(const char* name, const char* text) {
  if (LANG_getText(name) != nullptr) return -1;
  return LANG_addText(name, text);
}

const char* LANG_getText(const char* name) {
  if (name == nullptr || !lang.tableExists || !lang.ready) return nullptr;
  const auto* entry = static_cast<const LangText*>(HT_get(&lang.table, name));
  return entry != nullptr ? entry->text : nullptr;
}

void LANG_setLangSymbol(const char* path) {
  // Names are compared whole: "de.csv" matches, a path with a folder before it does not.
  if (path == nullptr || std::strcmp(path, "en.csv") == 0) return;
  const char* symbol = LANG_getText("LANG_SYMB");
  if (symbol == nullptr || std::strcmp(symbol, "EN") != 0) return;
  static constexpr struct {
    const char* file;
    const char* symbol;
  } kFiles[] = {{"de.csv", "DE"}, {"fr.csv", "FR"}, {"es.csv", "ES"}};
  for (const auto& f : kFiles)
    if (std::strcmp(path, f.file) == 0) LANG_addText("LANG_SYMB", f.symbol);
}

// The heap is emptied before the file is opened, so a failed open also loses the previous
// language's texts, and path must not point into this heap.
int LANG_loadCsv(const char* path) {
  if (path == nullptr) path = "";
  if (cfg.debug_level == 1) LOG_print(0, "Open CSV File: %s\n", path);
  LANG_resetHeap();
  // The name comes from a page or the controller ("@LANGUAGE").
  OsPageNames pageNames;
  FileHandle handle = FS_open(path, "rt");
  if (handle <= 0) {
    if (path[0] != '\0') LOG_error(0, "File not found: %s\n", path);
    FMT_installEntryTexts();
    return -1;
  }
  DataHooks& h = DATA_hooks();
  h.VM_setRedrawNeeded();
  h.VM_requestFullRedraw();
  // Cleared before reading so that the check afterwards concerns this file alone.
  FS_setReadOverflow(0);
  int result = h.readCsvLines(handle, (cfg.optionBits & CSV_VERSION_1) != 0, addLine);
  if (FS_readOverflow() != 0) {
    LOG_error(0, "Failed to load CSV File [%s]\n", path);
    FS_setReadOverflow(0);
  }
  FS_close(handle);
  if (lang.used > lang.maxUsed) lang.maxUsed = lang.used;
  if (lang.block) lang.ready = true;
  const char* layout = LANG_getText("PM_AM");
  // A missing or non-numeric "PM_AM" selects layout 0.
  SV_setDateTimeLayout(layout != nullptr ? static_cast<int32_t>(std::strtol(layout, nullptr, 10)) : 0);
  LANG_setLangSymbol(path);
  FMT_installEntryTexts();
  return result;
}

void LANG_resetAll() { lang = LangState{}; }
