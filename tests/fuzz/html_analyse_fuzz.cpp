// Analyses arbitrary bytes as a start page: a hostile page must end with a result
// code, never with a crash, a hang or a tag table out of its heap.
#include <cstdint>
#include <cstring>

#include "core/config_record.h"
#include "core/file_handle.h"
#include "core/heap.h"
#include "core/ramdisk.h"
#include "data/co_store.h"
#include "page/html_page.h"
#include "page/view_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = false;
  if (!ready) {
    cfg.mem_ramdisk_kb = 4096;
    cfg.mem_heap2_kb = 256;
    ready = true;
  }
  MU_clearHeap2();
  HTML_dropTable();
  CO_initStore();
  VM_state().changeKind = 0;
  VM_state().running = 1;
  cfg.optionBits = 0;
  FileHandle w = RD_open("fuzz.html", "w");
  if (w < FS_RAM_FIRST) return 0;
  FS_fileWrite(data, static_cast<int32_t>(size), w);
  FS_close(w);
  int32_t rc = HTML_analysePage("fuzz.html");
  if (rc == 0) __builtin_trap();  // 0 is never an answer of the analysis
  HTML_state().redirectChain = 0;
  char buffer[HTML_TAG_TEXT_SIZE];
  HTML_state().lookupsEnabled = 1;
  HTML_lookupTag(1, "ProjectName", buffer);
  if (std::strlen(buffer) >= sizeof buffer) __builtin_trap();
  RD_deleteFile("fuzz.html");
  return 0;
}
