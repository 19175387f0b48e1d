// Small allocations from the bump heaps: a bounds check, an addition and a zero fill.
#include <benchmark/benchmark.h>

#include <cstring>

#include "core/config_record.h"
#include "core/heap.h"

namespace {

void BM_HeapSmallAllocations(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  std::memset(&cfg, 0, sizeof cfg);
  CFG_ensureInitialised();
  MU_resetAll();
  MU_clearHeap3();
  const uint32_t capacity = MU_getHeapSize(3);
  for (auto _ : state) {
    // Empty the heap before it runs out, so no exhaustion report is timed.
    if (MU_getHeapUsed(3) + size + 8 > capacity) MU_clearHeap3();
    benchmark::DoNotOptimize(MU_allocHeap3(size));
  }
  state.SetItemsProcessed(state.iterations());
  MU_resetAll();
}
BENCHMARK(BM_HeapSmallAllocations)->Arg(8)->Arg(24)->Arg(64);

void BM_HeapTwoGuardedAllocations(benchmark::State& state) {
  std::memset(&cfg, 0, sizeof cfg);
  CFG_ensureInitialised();
  MU_resetAll();
  MU_clearHeap2();
  const uint32_t capacity = MU_getHeapSize(2);
  for (auto _ : state) {
    if (MU_getHeapUsed(2) + 32 > capacity) MU_clearHeap2();
    benchmark::DoNotOptimize(MU_allocHeap2(24));
  }
  state.SetItemsProcessed(state.iterations());
  MU_resetAll();
}
BENCHMARK(BM_HeapTwoGuardedAllocations);

void BM_UtilGrowLatestBlock(benchmark::State& state) {
  std::memset(&cfg, 0, sizeof cfg);
  CFG_ensureInitialised();
  MU_resetAll();
  for (auto _ : state) {
    state.PauseTiming();
    MU_clearUtilHeap();
    state.ResumeTiming();
    // An image decoder growing its row buffer: the latest block is found first.
    void* p = MU_allocUtil(64);
    for (size_t size = 128; size <= 64 * 1024; size *= 2) p = MU_reallocUtil(p, size);
    benchmark::DoNotOptimize(p);
  }
  MU_resetAll();
}
BENCHMARK(BM_UtilGrowLatestBlock);

}  // namespace
