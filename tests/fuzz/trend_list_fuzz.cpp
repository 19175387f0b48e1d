// Feeds bytes to the trend engine as the texts a page gives it: the available and
// the active curve lists of an online and an offline trend, the active list
// written back, and property variables read and written by names and values
// from the input. Hostile texts must never crash, overrun a buffer or hang.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_trend_support.h"
#include "core/config_record.h"
#include "core/heap.h"
#include "data/co_store.h"
#include "data/data_hooks.h"
#include "data/ppo_store.h"
#include "draw/draw_context.h"
#include "draw/draw_pixel.h"
#include "history/igraphic.h"
#include "history/trend_online.h"
#include "history/trend_props.h"
#include "history/trend_records.h"
#include "page/view_state.h"

namespace {

// The next part of the input up to a 0 byte.
std::string take(const uint8_t*& p, const uint8_t* end) {
  const uint8_t* start = p;
  while (p < end && *p != 0) ++p;
  std::string part(reinterpret_cast<const char*>(start), static_cast<size_t>(p - start));
  if (p < end) ++p;
  return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzztrend::startTrendEngine();
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  const uint8_t* p = data + 1;
  const uint8_t* end = data + size;
  // Heap 2 holds the store and the records: each input starts from nothing.
  MU_clearHeap2();
  EM_forgetTrendList();
  MU_clearHeap3();
  MU_clearHeap4();
  CO_resetStore();
  CO_initStore();
  VM_state().serverLetter = (mode & 1) != 0 ? 'e' : 0;
  const char* name = (mode & 2) != 0 ? "@MACROOFTActiveTrends.7" : "@MACROActiveTrends.7";
  const char* prefix = (mode & 2) != 0 ? "@MACROOFT" : "@MACRO";
  const std::string available = take(p, end);
  const std::string active = take(p, end);
  CO_setValue((std::string(prefix) + "AvailableTrends.7").c_str(), available.c_str());
  CO_setValue((std::string(prefix) + "ActiveTrends.7").c_str(), active.c_str());
  CO_setValue((std::string(prefix) + "Version.7").c_str(), (mode & 4) != 0 ? "6" : "1");
  static IGraphicP graph;
  graph = IGraphicP{};
  graph.header.x = 2, graph.header.y = 2, graph.header.w = 90, graph.header.h = 58;
  graph.mpainter.w = 90, graph.mpainter.h = 58;
  IGraphicP_init(&graph);
  if (EM_bindTrend(&graph, name) == 1 && graph.trend != nullptr) {
    TrendRecord* r = graph.trend;
    int64_t t = 1700000000;
    if (r->curves->count > 0)
      for (ListNode* n = r->curves->head; n != nullptr; n = n->next)
        for (int i = 0; i < 4; ++i) EM_storePoint(r, static_cast<TrendCurve*>(n->data), i * 10.0 - 5, t + i * 7);
    EM_writeActiveTrends(r);
    EM_loadActiveTrends(&graph);
    // Property names and values from the rest of the input.
    while (p < end) {
      const std::string property = take(p, end);
      const std::string value = take(p, end);
      const std::string variable = std::string(prefix) + property + ".7";
      CO_setValue(variable.c_str(), value.c_str());
      char out[256];
      CO_getValueCopy(variable.c_str(), out);
      CO_getValue(variable.c_str());
    }
    EM_drawCurves(&graph);
    EM_drawTimeLabels(&graph);
    const ObPoint press{40, 30};
    EM_cursorReadout(&graph, &press);
    EM_fitWindowToData(r);
  }
  EM_clearAll();
  return 0;
}
