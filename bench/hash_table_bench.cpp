// Put and get of 50000 distinct keys in a table of 50000 buckets (the CO store's size).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/config_record.h"
#include "core/hash_table.h"
#include "core/heap.h"

namespace {

// Builds one list of key strings, then times storing them all in a new table and finding them all
// in a filled one. Both benchmarks first set the configuration and the heaps up anew, since the
// table takes its memory from heap 2, and reset the heaps when they end.
constexpr int keyCount = 50000;
constexpr uint32_t bucketCount = 50000;

const std::vector<std::string>& keys() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> k;
    k.reserve(keyCount);
    char name[64];
    for (int i = 0; i < keyCount; ++i) {
      // The running number alone makes the names distinct; i = 100 gives
      // PLC_PRG.Station3.Value_100.
      std::snprintf(name, sizeof name, "PLC_PRG.Station%d.Value_%d", i % 97, i);
      k.emplace_back(name);
    }
    return k;
  }();
  return all;
}

void freshHeap() {
  std::memset(&cfg, 0, sizeof cfg);
  CFG_ensureInitialised();
  MU_resetAll();
}

void BM_HashTablePut(benchmark::State& state) {
  freshHeap();
  const auto& k = keys();
  for (auto _ : state) {
    // Each round takes a whole new table from heap 2, so the heap is emptied first, with the clock
    // stopped to keep that out of the result.
    state.PauseTiming();
    MU_clearHeap2();
    state.ResumeTiming();
    HashTable table;
    HT_create(&table, bucketCount, MU_allocHeap2);
    for (int i = 0; i < keyCount; ++i) HT_put(&table, k[i].c_str(), const_cast<char*>(k[i].c_str()));
    benchmark::DoNotOptimize(table.count);
  }
  state.SetItemsProcessed(state.iterations() * keyCount);
  MU_resetAll();
}
BENCHMARK(BM_HashTablePut)->Unit(benchmark::kMillisecond);

void BM_HashTableGet(benchmark::State& state) {
  freshHeap();
  const auto& k = keys();
  HashTable table;
  HT_create(&table, bucketCount, MU_allocHeap2);
  for (int i = 0; i < keyCount; ++i) HT_put(&table, k[i].c_str(), const_cast<char*>(k[i].c_str()));
  for (auto _ : state) {
    for (int i = 0; i < keyCount; ++i) benchmark::DoNotOptimize(HT_get(&table, k[i].c_str()));
  }
  state.SetItemsProcessed(state.iterations() * keyCount);
  MU_resetAll();
}
BENCHMARK(BM_HashTableGet)->Unit(benchmark::kMillisecond);

}  // namespace
