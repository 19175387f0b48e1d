// Language files of any content through both CSV readers into the language table:
// names are never empty and hold no ';', values stay within their reader's limit,
// every text added reads back, and a small language heap runs out cleanly.
#include <cstdint>
#include <cstring>

#include "core/config_record.h"
#include "core/file_handle.h"
#include "core/ramdisk.h"
#include "data/csv_lines.h"
#include "data/lang_text.h"

namespace {

size_t valueLimit = 0;

int32_t checkedAdd(const char* name, const char* value) {
  if (name[0] == '\0' || std::strchr(name, ';') != nullptr) __builtin_trap();
  if (std::strlen(value) > valueLimit) __builtin_trap();
  int32_t result = LANG_addText(name, value);
  if (result == 0 && std::strcmp(LANG_getText(name), value) != 0) __builtin_trap();
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool quoted = (data[0] & 1) != 0;
  // Small heaps reach the exhaustion path; large ones hold the table.
  cfg.mem_lrheap_kb = (data[0] & 2) != 0 ? 5 : 1024;
  cfg.mem_ramdisk_kb = 256;
  valueLimit = quoted ? CSV_QUOTED_LINE_SIZE - 1 : CSV_PLAIN_LINE_SIZE - 1;
  LANG_resetAll();
  LANG_resetHeap();

  FileHandle w = RD_open("fuzz.csv", "w");
  if (w < FS_RAM_FIRST) return 0;
  FS_fileWrite(data + 1, static_cast<int32_t>(size - 1), w);
  FS_close(w);
  FileHandle h = FS_open("fuzz.csv", "rt");
  if (h <= 0) return 0;
  int32_t result = quoted ? CSV_readQuoted(h, checkedAdd) : CSV_readLines(h, checkedAdd);
  if (result != 0 && result != -2) __builtin_trap();
  FS_close(h);
  RD_deleteFile("fuzz.csv");
  LANG_resetAll();
  return 0;
}
