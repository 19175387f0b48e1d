// Arbitrary bytes as an ASV alarm-text file read into the language table from the
// RAM disk: reading ends with one of its codes, and every state text looked up
// afterwards is a text of the table or the state's number.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/file_handle.h"
#include "core/ramdisk.h"
#include "data/lang_text.h"
#include "fuzz_support.h"
#include "history/asv_texts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = fuzzsupport::startProgram();
  (void)started;
  LANG_resetAll();
  LANG_initHeap();
  LANG_addText("LANG_SYMB", "en");
  const int32_t h = RD_open("Fz_en.asv", "w", 1);
  if (h < 0) return 0;
  FS_fileWrite(data, static_cast<int32_t>(size), h);
  FS_close(h);
  const int32_t result = AEL_openAsvFile("Fz");
  if (result != 0 && result != -1 && result != -2 && result != -6) __builtin_trap();
  for (int alarm = 0; alarm < 4; ++alarm)
    for (int state = 1; state < 4; ++state)
      if (AEL_stateText("Fz", alarm, state).empty()) __builtin_trap();
  RD_deleteFile("Fz_en.asv");
  return 0;
}
