// Arbitrary bytes as the replies of a controller's trend services: a loadTrend
// reply of the trend CGI and a chunk of VODU sample registers, each parsed into a
// curve of an offline trend (the first byte chooses the load type and the clock's
// side of 2038). Hostile replies must never crash, overrun or leave points out of
// order after the load's sort.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_trend_support.h"
#include "core/heap.h"
#include "data/co_store.h"
#include "data/data_hooks.h"
#include "history/igraphic.h"
#include "history/trend_actions.h"
#include "history/trend_props.h"
#include "history/trend_records.h"
#include "history/trend_server.h"
#include "history/trend_vodu.h"
#include "net/cl_request.h"
#include "page/view_state.h"

namespace {

void setUp() {
  static bool done = false;
  if (done) return;
  done = true;
  fuzztrend::startTrendEngine();
  // No controller: the descriptions read at binding fail at once.
  CL_transport().getText = [](const char*, int* length, int* error, int* status) -> char* {
    *length = 0;
    *error = 1;
    *status = 0;
    return nullptr;
  };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setUp();
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  MU_clearHeap2();
  EM_forgetTrendList();
  MU_clearHeap3();
  CO_resetStore();
  CO_initStore();
  VM_state().serverLetter = (mode & 1) != 0 ? 'e' : 0;
  CO_setValue("@MACROOFTActiveTrends.1", "1\n");
  static IGraphicP graph;
  graph = IGraphicP{};
  graph.header.w = 96;
  graph.header.h = 64;
  IGraphicP_init(&graph);
  if (EM_bindTrend(&graph, "@MACROOFTActiveTrends.1") != 1 || graph.trend->curves->count == 0) return 0;
  TrendRecord* r = graph.trend;
  auto* c = static_cast<TrendCurve*>(r->curves->head->data);
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (c->serverTrend != nullptr) {
    c->serverTrend->loadType = (mode >> 1) % 5;
    c->serverTrend->toLoad = 1000;
    EM_parseTrendReply(r, c, text.data());
    if (c->serverTrend->toLoad < 0) __builtin_trap();
  } else {
    EM_parseVoduReply(r, c, text.c_str(), (mode & 2) != 0 ? VODU_TIME_2038 + 100 : VODU_TIME_2038 - 100);
  }
  EM_resetLoadProgress(&graph);
  if (c->points != nullptr && c->points->count > 1)
    for (ListNode* n = c->points->head; n->next != nullptr; n = n->next)
      if (EM_pointLater(static_cast<TrendPoint*>(n->data), static_cast<TrendPoint*>(n->next->data)) != 0)
        __builtin_trap();
  return 0;
}
