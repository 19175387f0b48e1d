// Symbol files of any content: loading must end, stay inside its buffers and heap,
// and leave a table whose lookups and field readers answer sanely for every line.
#include <cstdint>
#include <cstring>
#include <string>

#include "core/config_record.h"
#include "core/file_handle.h"
#include "core/heap.h"
#include "core/ramdisk.h"
#include "data/fmt_display.h"
#include "data/fmt_entry.h"
#include "data/tcr_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cfg.mem_ramdisk_kb = 512;
  cfg.mem_heap2_kb = 4096;
  FileHandle w = RD_open("fuzz.tcr", "w");
  if (w < FS_RAM_FIRST) return 0;
  FS_fileWrite(data, static_cast<int32_t>(size), w);
  FS_close(w);

  MU_clearHeap2();
  TCR_reset();
  FMT_setEntryErrorDisplay(0);
  const int32_t result = TCR_loadFile("fuzz.tcr");
  if (result != 0 && result != -1) __builtin_trap();
  TCR_setActive(1);

  // Every line's first word, looked up and read field by field.
  std::string text(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  for (int lines = 0; start < text.size() && lines < 64; ++lines) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? text.size() : end + 1;
    std::string name = line.substr(0, line.find(';'));
    TcrEntry* entry = TCR_findByName(name.c_str());
    if (entry == nullptr) continue;
    if (TCR_findByAddress(entry->address) == nullptr) __builtin_trap();
    for (int n = 0; n < 18; ++n) {
      const char* field = TCR_field(entry, n);
      if (field != nullptr && std::strlen(field) >= TCR_FIELD_SIZE) __builtin_trap();
      TCR_fieldPtr(entry, n);
    }
    TCR_typeCode(entry);
    TCR_getMin(entry);
    TCR_getMax(entry);
    TCR_getWriteAddress(name.c_str());
    char value[FMT_TEXT_SIZE] = "1234";
    FMT_applyTcrScaling(entry, value);
    int32_t accept = 1;
    std::strcpy(value, "12.5");
    FMT_checkAndConvertEntry(entry->address, value, &accept);
    if (std::strlen(value) >= FMT_TEXT_SIZE) __builtin_trap();
  }
  TCR_reset();
  RD_deleteFile("fuzz.tcr");
  return 0;
}
