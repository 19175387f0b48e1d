// Arbitrary bytes as a configuration reply and a block reply of the numbered alarm
// CGI (the first byte chooses kind, CGI version and page; texts come from the
// language table): "Pos=" lines never give a negative page, the macro text never
// outgrows its CO, and a full history keeps its rows and sorts them by every column.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "data/co_store.h"
#include "fuzz_alarm_support.h"
#include "history/alarm_numbered.h"
#include "history/alarm_rows.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int32_t kind = 1 + data[0] % 3;
  const int32_t version = (data[0] & 4) != 0 ? 2 : 1;
  AlarmListCtx* ctx = fuzzalarm::freshContext(kind, version, data[1]);
  if (ctx == nullptr) return 0;
  ctx->voduTarget = 1;
  ctx->pageNr = (data[0] >> 3) & 7;
  ctx->colourMode = (data[0] >> 6) & 3;
  // Texts from the language table: the controller is never asked.
  for (const char* word : {"@MACROALRHISONAlarmsTxtFromCSV.F", "@MACROALRDEFONAlarmsTxtFromCSV.F",
                           "@MACROALRHISOFFAlarmsTxtFromCSV.F"})
    CO_setValue(word, "1");
  const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
  const size_t nl = text.find('\n');
  ALR_parseNumberedConfig(ctx, text.substr(0, nl).c_str());
  ALR_writeNumberedBlock(ctx, nl == std::string::npos ? std::string() : text.substr(nl + 1));
  if (ctx->pageNr < 0) __builtin_trap();
  if (CoEntry* entry = CO_findEntry(ctx->macroName); entry != nullptr && std::strlen(entry->value) >= 0x3FFF)
    __builtin_trap();
  if (kind == 3)
    for (int32_t c = -ALR_sortColumnCount(ctx); c <= ALR_sortColumnCount(ctx); ++c) ALR_sortRows(ctx, c);
  return 0;
}
