// A million resolutions of a name with two references, one of which holds another
// (Line#CO_L#.Motor#CO_Sel#: Sel = "#CO_Nr#"), and of a name without references,
// beside a yardstick that prints the same result text with snprintf.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "core/config_record.h"
#include "core/heap.h"
#include "data/co_store.h"
#include "data/val_resolve.h"

namespace {

constexpr int kNames = 1000000;

void setUp() {
  static bool done = false;
  if (done) return;
  done = true;
  cfg.mem_heap2_kb = 16384;
  CO_initStore();
  CO_setValue("L", "4");
  CO_setValue("Sel", "#CO_Nr#");
  CO_setValue("Nr", "17");
}

void BM_ResolveNestedReferences(benchmark::State& state) {
  setUp();
  for (auto _ : state) {
    for (int i = 0; i < kNames; ++i) benchmark::DoNotOptimize(VAL_resolveName("Line#CO_L#.Motor#CO_Sel#.Speed"));
  }
  state.SetItemsProcessed(state.iterations() * kNames);
}
BENCHMARK(BM_ResolveNestedReferences)->Unit(benchmark::kMillisecond);

void BM_ResolvePlainName(benchmark::State& state) {
  setUp();
  for (auto _ : state) {
    for (int i = 0; i < kNames; ++i) benchmark::DoNotOptimize(VAL_resolveName("Line4.Motor17.Speed"));
  }
  state.SetItemsProcessed(state.iterations() * kNames);
}
BENCHMARK(BM_ResolvePlainName)->Unit(benchmark::kMillisecond);

void BM_SnprintfYardstick(benchmark::State& state) {
  char out[256];
  for (auto _ : state) {
    for (int i = 0; i < kNames; ++i) {
      std::snprintf(out, sizeof out, "Line%d.Motor%d.Speed", 4, 17);
      benchmark::DoNotOptimize(out);
    }
  }
  state.SetItemsProcessed(state.iterations() * kNames);
}
BENCHMARK(BM_SnprintfYardstick)->Unit(benchmark::kMillisecond);

}  // namespace
