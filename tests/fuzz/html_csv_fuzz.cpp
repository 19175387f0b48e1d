// Both CSV readers on arbitrary bytes in every text mode: every row handed on is
// terminated, a quoted value stays within its limit, and the whole file is read.
#include <cstdint>
#include <cstring>

#include "core/config_record.h"
#include "core/file_handle.h"
#include "core/ramdisk.h"
#include "page/html_page.h"

namespace {

int32_t rows = 0;

int32_t row(const char* name, const char* value) {
  if (std::strlen(name) > 32767 || std::strlen(value) > 32766) __builtin_trap();
  ++rows;
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  cfg.mem_ramdisk_kb = 4096;
  bool quoted = (data[0] & 1) != 0;
  int32_t mode = (data[0] >> 1) & 3;
  FileHandle w = RD_open("fuzz.csv", "w");
  if (w < FS_RAM_FIRST) return 0;
  FS_fileWrite(data + 1, static_cast<int32_t>(size - 1), w);
  FS_close(w);
  FileHandle h = FS_open("fuzz.csv", "rb");
  FS_setTextMode(mode);
  rows = 0;
  int32_t result = quoted ? HTML_readCsvQuoted(h, row) : HTML_readCsvLines(h, row);
  if (result != 0) __builtin_trap();
  if (rows > static_cast<int32_t>(size)) __builtin_trap();  // no row without a ';'
  if (FS_readByte(h) != -1) __builtin_trap();
  FS_close(h);
  RD_deleteFile("fuzz.csv");
  return 0;
}
