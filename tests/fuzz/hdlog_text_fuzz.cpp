// Arbitrary bytes as the texts of HD-Log trends: a folder listing of the
// controller's flash and the lines of a CSV log file, read into the slots of an
// HD-Log trend (the first byte chooses the value columns of the slots). Hostile
// texts must never crash, overrun a buffer or keep more than they name.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_page_support.h"
#include "core/heap.h"
#include "data/co_store.h"
#include "data/data_hooks.h"
#include "history/hdlog_files.h"
#include "history/hdlog_vars.h"
#include "history/igraphic.h"
#include "history/trend_props.h"
#include "history/trend_records.h"
#include "page/view_state.h"

namespace {

void setUp() {
  static bool done = false;
  if (done) return;
  done = true;
  fuzzpage::startPainters(96, 64);
  DATA_hooks().EM_readRofstCO = EM_readRofstCO;
  DATA_hooks().EM_writeRofstCO = EM_writeRofstCO;
  MU_hooks().beforeHeap3Cleared = EM_beforeHeap3Cleared;
  MU_hooks().beforeHeap4Cleared = EM_beforeHeap4Cleared;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setUp();
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  // The listing, with a prefix cut from the input's first bytes.
  EM_hdlogForgetListing();
  EM_parseHdlogListing(text.c_str(), text.substr(0, mode % 8).c_str());
  EM_hdlogForgetListing();

  MU_clearHeap2();
  EM_forgetTrendList();
  MU_clearHeap3();
  CO_resetStore();
  CO_initStore();
  for (int w = 1; w <= 3; ++w) {
    const std::string slot = "ROFST_T[" + std::to_string(w) + "]";
    CO_setValue((slot + "[12]_INDCO.1").c_str(), "TEMP");
    CO_setValue((slot + "[4]_INDCO.1").c_str(), std::to_string(1 + (mode >> w) % 10).c_str());
    CO_setValue((slot + "[11]_INDCO.1").c_str(), "1");
  }
  static IGraphicP graph;
  graph = IGraphicP{};
  graph.header.w = 96;
  graph.header.h = 64;
  IGraphicP_init(&graph);
  if (EM_bindTrend(&graph, "ROFST_Edit_INDCO.1") != 1) return 0;
  HdlogState* s = EM_hdlogState(graph.trend);
  if (s == nullptr) return 0;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, std::min<size_t>(end - pos, 2047));
    EM_hdlogParseLine(graph.trend, s, line.data(), "hdlog/TEMP_D240131.csv");
    pos = end + 1;
  }
  return 0;
}
