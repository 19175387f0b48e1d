// Arbitrary bytes as the status reply of the named-list alarm CGI, both versions:
// the parse reads the whole reply, whatever its first line holds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_alarm_support.h"
#include "history/alarm_cgi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  AlarmListCtx* ctx = fuzzalarm::freshContext(2, (data[0] & 1) != 0 ? 2 : 1, data[0]);
  if (ctx == nullptr) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  ALR_parseStatus(ctx, text.c_str());
  return 0;
}
