#pragma once
// Language texts: the texts of the current language, loaded from the CSV file a page
// names in "@LANGUAGE", in a string-keyed table. The table and its texts live in the
// language heap (the "LR heap"), a bump heap of its own that other modules also use
// for texts that may vanish with the next language load: every reset empties it, so
// no pointer into it outlives a language load or a clear of the visualization.
#include <cstddef>
#include <cstdint>

constexpr uint32_t LANG_TABLE_BUCKETS = 20000;
constexpr int32_t LANG_SCRATCH_SIZE = 8192;

// One entry of the table: copies of the name and the text.
struct LangText {
  char* name;
  char* text;
};

// Heap size in bytes by `mem_lrheap_kb`: below 10 KB gives 9 KB, 0 the default 2048 KB.
uint32_t LANG_heapSizeFor(uint32_t configuredKb);
void LANG_initHeap();
void LANG_resetHeap();
// Zeroed memory, rounded up to 8 bytes; null (with one report per reset) when full.
void* LANG_alloc(size_t size);
char* LANG_scratchBlock();
// The heap's exhaustion report may come again (a clear of heap 2 re-arms it too).
void LANG_rearmReport();
uint32_t LANG_heapSize();
uint32_t LANG_heapUsed();
// Highest use seen.
uint32_t LANG_heapMaxUsed();

// 0 added (or an empty name skipped), -2 when memory or the table failed.
int LANG_addText(const char* name, const char* text);
// -1 when the name is already there.
int LANG_addTextIfAbsent(const char* name, const char* text);
// The text of a name, null when the table has none.
const char* LANG_getText(const char* name);
void LANG_setLangSymbol(const char* path);
// -1 when the file cannot be opened, else the CSV reader's result.
int LANG_loadCsv(const char* path);

// Heap released and every state as at program start (tests).
void LANG_resetAll();
