// The name resolver with any name and any CO values (which may hold references,
// even to themselves): every resolution ends, stays inside its 256-byte buffers and
// answers a terminated text shorter than 256 bytes.
#include <cstdint>
#include <cstring>
#include <string>

#include "core/config_record.h"
#include "core/heap.h"
#include "data/co_store.h"
#include "data/val_resolve.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cfg.mem_heap2_kb = 2048;
  MU_clearHeap2();
  CO_resetStore();
  CO_initStore();
  std::string text(reinterpret_cast<const char*>(data), size);
  // First line: the name; further lines: "name=value" COs.
  size_t end = text.find('\n');
  const std::string name = text.substr(0, end);
  while (end != std::string::npos) {
    size_t start = end + 1;
    end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t equals = line.find('=');
    if (equals == std::string::npos || equals == 0) continue;
    CO_storeValue(line.substr(0, equals).c_str(), line.substr(equals + 1).c_str());
  }
  for (const char* resolved : {VAL_resolveName(name.c_str()), VAL_resolveNameWithPpo(name.c_str()),
                               VAL_expandCop(name.c_str(), '#'), VAL_expandCop(name.c_str(), '@')}) {
    if (resolved != nullptr && std::strlen(resolved) >= VAL_TEXT_SIZE && resolved != name.c_str()) __builtin_trap();
  }
  return 0;
}
