// Arbitrary bytes as the replies of a controller's trend CGI to an offline trend of
// two curves, handed out one per request in the order asked: the list
// configuration and the descriptions read at binding, the descriptions read again
// for the visible curves, then the paged point loads (the first byte chooses the
// load type, a range override and the controller's letter). Hostile replies must
// never crash, overrun a buffer or leave points out of order.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/heap.h"
#include "data/co_store.h"
#include "data/data_hooks.h"
#include "fuzz_trend_support.h"
#include "fuzz_support.h"
#include "history/igraphic.h"
#include "history/trend_actions.h"
#include "history/trend_props.h"
#include "history/trend_records.h"
#include "net/cl_request.h"
#include "page/view_state.h"

namespace {

std::vector<std::string> replies;
size_t nextReply = 0;

// Each request takes the next reply; when there are none left the controller is gone.
char* answer(int* length, int* error, int* status) {
  if (nextReply >= replies.size()) {
    *length = 0;
    *error = 1;
    *status = 0;
    return nullptr;
  }
  const std::string& text = replies[nextReply++];
  *length = static_cast<int>(text.size());
  *error = 0;
  *status = 200;
  return fuzzsupport::mallocCopy(text);
}

void setUp() {
  static bool done = false;
  if (done) return;
  done = true;
  fuzztrend::startTrendEngine();
  CL_transport().getText = [](const char*, int* length, int* error, int* status) {
    return answer(length, error, status);
  };
  CL_transport().postText = [](const char*, const char*, int, const char*, int* length, int* error, int* status) {
    return answer(length, error, status);
  };
}

std::string property(const char* name) {
  const CoEntry* e = CO_findEntry((std::string("@MACROOFT") + name + ".1").c_str());
  return e != nullptr && e->value != nullptr ? e->value : "";
}

void setProperty(const char* name, const char* value) {
  CO_setValue((std::string("@MACROOFT") + name + ".1").c_str(), value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setUp();
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  replies = fuzzsupport::pieces(data + 1, size - 1, 64);
  nextReply = 0;
  MU_clearHeap2();
  EM_forgetTrendList();
  MU_clearHeap3();
  MU_clearHeap4();
  CO_resetStore();
  CO_initStore();
  // The trend CGI serves every letter but the VODU ones.
  VM_state().serverLetter = (mode & 0x80) != 0 ? 'c' : 0;
  setProperty("AvailableTrends", "1\n2\n");
  setProperty("ActiveTrends", "1\n2\n");
  setProperty("LoadType", std::to_string(mode % 6).c_str());
  if ((mode & 0x08) != 0) {
    setProperty("LoadStartTimestampSet", (mode & 0x10) != 0 ? "START+5" : "1700000005");
    setProperty("LoadEndTimestampSet", (mode & 0x20) != 0 ? "END-5" : "0");
  }
  static IGraphicP graph;
  graph = IGraphicP{};
  graph.header.w = 96;
  graph.header.h = 64;
  IGraphicP_init(&graph);
  if (EM_bindTrend(&graph, "@MACROOFTActiveTrends.1") != 1 || graph.trend == nullptr) return 0;
  setProperty("ActiveTrendsLoadInfos", (mode & 0x40) != 0 ? "LOADINFONSTARTDATA" : "LOADINFOS");
  EM_runAction(&graph);
  setProperty("ActiveTrendsLoadDatas", "STARTLOADDATAS");
  for (int step = 0; step < 32 && property("ActiveTrendsLoadDatas") != "0"; ++step) EM_runAction(&graph);

  const TrendRecord* r = graph.trend;
  if (r->curves != nullptr && r->curves->count > 0)
    for (ListNode* n = r->curves->head; n != nullptr; n = n->next) {
      const auto* c = static_cast<const TrendCurve*>(n->data);
      if (c->points == nullptr || c->points->count < 2) continue;
      for (ListNode* p = c->points->head; p->next != nullptr; p = p->next)
        if (EM_pointLater(static_cast<TrendPoint*>(p->data), static_cast<TrendPoint*>(p->next->data)) != 0)
          __builtin_trap();
    }
  return 0;
}
