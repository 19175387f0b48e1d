// The trend engine into the CO store (its "@MACRO" and "ROFST_" properties), the
// HTTP read loops (a stop pressed during an HD-Log download), the main cycle
// (online sampling), the view's teardown and the heaps that hold its records and
// points.
#include "app/program_wiring.h"

#include "core/heap.h"
#include "data/data_hooks.h"
#include "history/hdlog_files.h"
#include "history/hdlog_vars.h"
#include "history/trend_online.h"
#include "history/trend_props.h"
#include "history/trend_records.h"
#include "net/inet.h"
#include "page/view_state.h"

namespace {

void (*previousHeap2Cleared)() = nullptr;

// The records, curves and list nodes lived in heap 2.
void heap2Cleared() {
  EM_forgetTrendList();
  if (previousHeap2Cleared != nullptr) previousHeap2Cleared();
}

}  // namespace

void PROGRAM_wireTrends() {
  DataHooks& data = DATA_hooks();
  data.EM_readMacroCO = EM_readMacroCO;
  data.EM_writeMacroCO = EM_writeMacroCO;
  data.EM_readRofstCO = EM_readRofstCO;
  data.EM_writeRofstCO = EM_writeRofstCO;
  INET_hooks().stopLoadingRequested = EM_hdlogStopRequested;
  VmHooks& vm = VM_hooks();
  vm.sampleTrends = EM_sampleOnlineTrends;
  vm.releaseTrendGraphs = EM_clearView;
  vm.clearTrends = EM_clearAll;
  HeapHooks& heaps = MU_hooks();
  heaps.beforeHeap3Cleared = EM_beforeHeap3Cleared;
  heaps.beforeHeap4Cleared = EM_beforeHeap4Cleared;
  if (heaps.onHeap2Cleared != heap2Cleared) {
    previousHeap2Cleared = heaps.onHeap2Cleared;
    heaps.onHeap2Cleared = heap2Cleared;
  }
}
