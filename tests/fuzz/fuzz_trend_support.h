#pragma once
// The trend engine's fuzz targets: the painters of a small page, with the trend
// engine's macro variables and heap-clearing hooks in place as the program wires them.
#include "core/heap.h"
#include "data/data_hooks.h"
#include "fuzz_page_support.h"
#include "history/trend_props.h"
#include "history/trend_records.h"

namespace fuzztrend {

// Once per process; a target sets its own controller transport after it.
inline void startTrendEngine() {
  static bool started = [] {
    fuzzpage::startPainters(96, 64);
    DATA_hooks().EM_readMacroCO = EM_readMacroCO;
    DATA_hooks().EM_writeMacroCO = EM_writeMacroCO;
    MU_hooks().beforeHeap3Cleared = EM_beforeHeap3Cleared;
    MU_hooks().beforeHeap4Cleared = EM_beforeHeap4Cleared;
    return true;
  }();
  (void)started;
}

}  // namespace fuzztrend
