#pragma once
// The alarm-list parsers' fuzz targets: a list context as a bound viewer makes it,
// without a viewer and without a controller, over a fresh CO store.
#include <cstdint>
#include <cstring>

#include "core/heap.h"
#include "data/co_store.h"
#include "fuzz_support.h"
#include "history/alarm_list.h"

namespace fuzzalarm {

inline char query[ALR_QUERY_LIMIT + 1];
inline char reply[256];

// A context of kind (1..3) and CGI version (1, 2) with its page variables empty;
// `mode` bits pick the service version, the list version and the row markup.
inline AlarmListCtx* freshContext(int32_t kind, int32_t cgiVersion, uint8_t mode) {
  static bool started = [] {
    fuzzsupport::startProgram(4096);
    return true;
  }();
  (void)started;
  MU_clearHeap1();
  MU_clearHeap2();
  CO_resetStore();
  CO_initStore();
  ALR_resetState();
  auto* ctx = static_cast<AlarmListCtx*>(MU_allocHeap1(sizeof(AlarmListCtx)));
  if (ctx == nullptr) return nullptr;
  std::memset(static_cast<void*>(ctx), 0, sizeof *ctx);
  static const char* const macros[] = {"@MACROALRDEFONAlarmsList.F", "@MACROALRHISONAlarmsList.F",
                                       "@MACROALRHISOFFAlarmsList.F"};
  ctx->kind = kind;
  ctx->cgiVersion = cgiVersion;
  ctx->macroName = macros[kind - 1];
  ctx->suffix = "F";
  ctx->prefixLength = kind == 3 ? 15 : 14;
  ctx->listNumber = 0;
  ctx->changeCounter = -1;
  ctx->focusObject = -1;
  ctx->query = query;
  ctx->reply = reply;
  ctx->linesPerPage = 1 + (mode & 15);
  ctx->version = (mode & 16) != 0 ? 201 : 100;
  ctx->listVersion = (mode & 32) != 0 ? 22 : 20;
  ctx->colourMarkup = (mode & 64) != 0 ? 1 : 0;
  ctx->colourMode = (mode & 128) != 0 ? 4 : 0;
  std::strcpy(ctx->listName, "F");
  std::strcpy(ctx->listNameVar, "F");
  LL_init(&ctx->rows);
  ctx->rows.allocator = MU_allocHeap1;
  ctx->rows.releaser = nullptr;
  return ctx;
}

}  // namespace fuzzalarm
