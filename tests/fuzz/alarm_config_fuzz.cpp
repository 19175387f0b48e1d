// Arbitrary bytes as the "plc?<list>Cfg" reply of targets in state 12.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_alarm_support.h"
#include "history/alarm_cgi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  AlarmListCtx* ctx = fuzzalarm::freshContext(3, 1, 0);
  if (ctx == nullptr) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  ALR_parseConfigPlc(ctx, text.c_str());
  return 0;
}
