// Arbitrary bytes as the persistent-containers file: the values between "<string>"
// and "</string>" after "<Values>", unescaped into the LV_PERCO_ containers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/config_record.h"
#include "fuzz_support.h"
#include "core/heap.h"
#include "data/co_store.h"
#include "data/perco.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = fuzzsupport::startProgram(1024);
  (void)started;
  // A fresh visualization, as the view manager clears it.
  MU_clearHeap2();
  CO_initStore();
  PCO_readPersistentText(std::string(reinterpret_cast<const char*>(data), size));
  for (int n = 0; n < PCO_COUNT; ++n) {
    std::string name = "LV_PERCO_" + std::to_string(n);
    const CoEntry* entry = CO_findEntry(name.c_str());
    if (entry != nullptr && entry->value != nullptr && std::strlen(entry->value) > size) std::abort();
  }
  return 0;
}
