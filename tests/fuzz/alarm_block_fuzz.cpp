// Arbitrary bytes as a block reply of the named-list alarm CGI, rendered into the
// macro CO of each list kind and CGI version (the first two bytes choose them and
// the service and list versions, markup and colour mode); the macro text never
// outgrows its CO, a version-2 row never passes its limit, and a full history keeps
// its rows and sorts them by every column.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "data/co_store.h"
#include "fuzz_alarm_support.h"
#include "history/alarm_named.h"
#include "history/alarm_rows.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int32_t kind = 1 + data[0] % 3;
  const int32_t version = (data[0] & 4) != 0 ? 2 : 1;
  AlarmListCtx* ctx = fuzzalarm::freshContext(kind, version, data[1]);
  if (ctx == nullptr) return 0;
  if ((data[0] & 8) != 0) {
    CO_setValue("@MACROALRHISONAlarmsTxtFromCSV.F", "1");
    CO_setValue("@MACROALRDEFONAlarmsTxtFromCSV.F", "1");
    CO_setValue("@MACROALRHISOFFAlarmsTxtFromCSV.F", "1");
  }
  if ((data[0] & 16) != 0) CO_setValue("@MACROALRHISONAlarmMacroType.F", "20");
  const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
  ALR_writeBlock(ctx, text.c_str(), static_cast<int32_t>(text.size()));
  if (CoEntry* entry = CO_findEntry(ctx->macroName); entry != nullptr && std::strlen(entry->value) >= 0x3FFF)
    __builtin_trap();
  if (kind == 3) {
    for (int32_t c = -ALR_sortColumnCount(ctx); c <= ALR_sortColumnCount(ctx); ++c) ALR_sortRows(ctx, c);
    ALR_writeRowsFile(ctx);
  }
  return 0;
}
