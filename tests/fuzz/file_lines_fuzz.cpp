// Line reading of arbitrary files in every text mode: readln must stay inside a
// buffer of exactly the size given, terminate it, answer the stored length and
// consume the whole file. The file lies in the RAM disk, so block chains of any
// length are walked as well.
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/codepage.h"
#include "core/config_record.h"
#include "core/file_handle.h"
#include "core/ramdisk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int32_t lineSize = data[0] % 40;  // small buffers reach the limits
  const int32_t mode = data[1] & 3;
  const bool codePage = (data[1] & 4) != 0;
  const uint8_t* content = data + 2;
  const int32_t length = static_cast<int32_t>(size - 2);

  cfg.mem_ramdisk_kb = 256;
  CP_reset();
  if (codePage) CP_setDefault();
  FileHandle w = RD_open("fuzz.txt", "w");
  if (w < FS_RAM_FIRST) return 0;
  if (FS_fileWrite(content, length, w) != length && length > 0) __builtin_trap();
  FS_close(w);

  FileHandle h = FS_open("fuzz.txt", "rb");
  FS_setTextMode(mode);
  int32_t endOfFile = 0;
  std::vector<char> line(static_cast<size_t>(lineSize) + 1, 'Z');
  for (int32_t lines = 0; !endOfFile; ++lines) {
    int32_t n = readln(lineSize > 0 ? line.data() : nullptr, lineSize, h, &endOfFile);
    if (lineSize > 0 && (n < 0 || n >= lineSize || line[static_cast<size_t>(n)] != '\0')) __builtin_trap();
    if (line[static_cast<size_t>(lineSize)] != 'Z') __builtin_trap();
    if (lines > length + 1) __builtin_trap();  // every call consumes at least one character
  }
  if (FS_readByte(h) != -1) __builtin_trap();
  FS_close(h);
  RD_deleteFile("fuzz.txt");
  return 0;
}
