// The CO store at its design size (50000 COs), a million mixed reads of special and
// plain names, and the order text for 2000 PPOs. Each has a standard-library yardstick.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/config_record.h"
#include "core/heap.h"
#include "core/log.h"
#include "data/co_store.h"
#include "data/data_hooks.h"
#include "data/ppo_store.h"
#include "data/sysvar.h"

namespace {

// Compares the CO and PPO stores with standard containers given the same names and values.
// makeNames builds the names once for each set, freshStore puts the program's state back to its
// start, and the benchmarks then create, read or join. The reads on both sides follow one fixed
// pseudo-random list, so they differ only in the container behind them.
constexpr int coCount = 50000;
constexpr int readCount = 1000000;
constexpr int ppoCount = 2000;

// The pattern must hold two %d, filled with i % 97 and i. The second makes each name unique: i =
// 100 gives "PLC_PRG.Station3.Value_100".
std::vector<std::string> makeNames(int count, const char* pattern) {
  std::vector<std::string> names;
  names.reserve(static_cast<size_t>(count));
  char name[64];
  for (int i = 0; i < count; ++i) {
    std::snprintf(name, sizeof name, pattern, i % 97, i);
    names.emplace_back(name);
  }
  return names;
}

const std::vector<std::string>& coNames() {
  static const auto names = makeNames(coCount, "PLC_PRG.Station%d.Value_%d");
  return names;
}

void freshStore() {
  std::memset(&cfg, 0, sizeof cfg);
  CFG_ensureInitialised();
  // Raised to 64 MB after the defaults are in place, which would otherwise overwrite it, and
  // before the heaps are reset.
  cfg.mem_heap2_kb = 65536;
  LOG_reset();
  MU_resetAll();
  DATA_resetHooks();
  SV_reset();
  CO_resetStore();
  CO_initStore();
}

void BM_CoCreate50000(benchmark::State& state) {
  for (auto _ : state) {
    // The reset isn't timed. It is needed on each pass, since otherwise later passes would
    // overwrite COs instead of creating them.
    state.PauseTiming();
    freshStore();
    state.ResumeTiming();
    for (const auto& n : coNames()) benchmark::DoNotOptimize(CO_setValue(n.c_str(), "12.5"));
  }
  state.SetItemsProcessed(state.iterations() * coCount);
}
BENCHMARK(BM_CoCreate50000)->Unit(benchmark::kMillisecond);

void BM_YardstickUnorderedMapCreate50000(benchmark::State& state) {
  for (auto _ : state) {
    std::unordered_map<std::string, std::string> map;
    for (const auto& n : coNames()) map[n] = "12.5";
    benchmark::DoNotOptimize(map.size());
  }
  state.SetItemsProcessed(state.iterations() * coCount);
}
BENCHMARK(BM_YardstickUnorderedMapCreate50000)->Unit(benchmark::kMillisecond);

// Every eighth read is a special name (fixed buffers and the system-variable table).
std::vector<std::string> mixedReads() {
  static const char* const special[] = {"@CURRENT_URL", "LV_APP_VERSION", "AUTOINCRCO", "_NOINITSESSCO_3",
                                        "MessageBoxCO", "COInitialised", "LV_RunningTime", "IsWebBrowser"};
  std::vector<std::string> reads;
  reads.reserve(readCount);
  uint32_t x = 12345;
  for (int i = 0; i < readCount; ++i) {
    // A linear congruential step that wraps at 32 bits. The fixed seed gives both read benchmarks
    // the same order, and the shift by 8 drops the low bits, which repeat after short periods.
    x = x * 1103515245 + 12345;
    if (i % 8 == 0)
      reads.emplace_back(special[(x >> 8) % 8]);
    else
      reads.push_back(coNames()[(x >> 8) % coCount]);
  }
  return reads;
}

void BM_CoMillionMixedReads(benchmark::State& state) {
  freshStore();
  for (const auto& n : coNames()) CO_setValue(n.c_str(), "12.5");
  const auto reads = mixedReads();
  for (auto _ : state) {
    size_t total = 0;
    // Adding the first character makes the loop touch the value itself, not just look up its
    // address; an empty value adds 0.
    for (const auto& n : reads) total += CO_getValue(n.c_str())[0];
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * readCount);
}
BENCHMARK(BM_CoMillionMixedReads)->Unit(benchmark::kMillisecond);

void BM_YardstickUnorderedMapMillionReads(benchmark::State& state) {
  std::unordered_map<std::string, std::string> map;
  for (const auto& n : coNames()) map[n] = "12.5";
  const auto reads = mixedReads();
  for (auto _ : state) {
    size_t total = 0;
    for (const auto& n : reads) {
      auto it = map.find(n);
      // The special names aren't in the map, so one read in eight is a miss and adds 0.
      total += it != map.end() ? it->second[0] : 0;
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * readCount);
}
BENCHMARK(BM_YardstickUnorderedMapMillionReads)->Unit(benchmark::kMillisecond);

void BM_OrderText2000Ppos(benchmark::State& state) {
  freshStore();
  PPO_reset();
  static const auto names = makeNames(ppoCount, "PLC_PRG.M%d.V%d");
  for (const auto& n : names) PPO_registerName(n.c_str());
  for (auto _ : state) benchmark::DoNotOptimize(PPO_buildOrderList("C0A80164_042", 500));
  // Measured on the text that the last pass left behind; the names don't change, so its length
  // stands for each pass.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(std::strlen(PPO_orderText())));
}
BENCHMARK(BM_OrderText2000Ppos)->Unit(benchmark::kMicrosecond);

void BM_YardstickStringJoin2000(benchmark::State& state) {
  static const auto names = makeNames(ppoCount, "PLC_PRG.M%d.V%d");
  std::string last;
  for (auto _ : state) {
    std::string order = "C0A80164_042+dummy+500";
    for (const auto& n : names) {
      // Stops before the name that would exceed the limit; the extra 1 is for its "+".
      if (order.size() + n.size() + 1 > static_cast<size_t>(PPO_ORDER_LIMIT)) break;
      order += '+';
      order += n;
    }
    // Comparing with the previous text is part of the timed work. From the second pass on they are
    // equal, so the comparison runs through the whole string.
    benchmark::DoNotOptimize(order != last);
    last = order;
  }
}
BENCHMARK(BM_YardstickStringJoin2000)->Unit(benchmark::kMicrosecond);

}  // namespace
