// 10000 mixed OPERATION_TO_DEST operations, and the 5000 condition leaves that one
// redraw of a large page evaluates (CO values compared with literals), each beside
// a yardstick: the same number of snprintf prints, and of plain CO reads with strcmp.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/config_record.h"
#include "data/act_operation.h"
#include "data/co_store.h"
#include "page/cond_eval.h"

namespace {

constexpr int kOperations = 10000;
constexpr int kLeaves = 5000;

// The parameter vector lends its data() pointer straight to ActOperationInput, so a row has to
// outlive each call made with it; the static table in rows() guarantees that.
struct Row {
  const char* op;
  std::vector<const char*> params;
};
// Twelve rows are dealt out by i % 12, so 10000 operations give the first four rows 834 runs and
// the other eight 833. Adding or removing a row changes the mix and makes earlier timings
// incomparable.
const std::vector<Row>& rows() {
  static const std::vector<Row> r = {
      {"+", {"5", "7"}},           {"+", {"5.5", "7"}},        {"/", {"7", "2"}},
      {"MULT", {"123456", "789"}}, {"AND", {"0xFF00", "4660"}}, {"LSL", {"1", "33"}},
      {"ROUND", {"-2.5"}},         {"SUBSTRING", {"abcdef", "2", "4"}}, {"PRINTF", {"%1 and %2%", "x", "y"}},
      {"SQRT", {"2"}},             {"CONVERT_TXT2UTS", {"0", "5", "29.02.2000 00:00:00"}}, {"STREPLACE", {"a-b-c", "-", "+"}},
  };
  return r;
}

// Both condition benchmarks call this, and the flag keeps the store from being built twice. The
// heap size is set before CO_initStore.
void setUp() {
  static bool done = false;
  if (done) return;
  done = true;
  cfg.mem_heap2_kb = 16384;
  CO_initStore();
  // Value0 to Value99 hold "0", "3" up to "297", so Value50 alone holds "150", the literal the
  // leaves compare with.
  for (int i = 0; i < 100; ++i) CO_setValue(("Value" + std::to_string(i)).c_str(), std::to_string(i * 3).c_str());
}

void BM_OperationToDest(benchmark::State& state) {
  const std::vector<Row>& r = rows();
  char out[ACT_RESULT_SIZE];
  for (auto _ : state) {
    for (int i = 0; i < kOperations; ++i) {
      const Row& row = r[static_cast<size_t>(i) % r.size()];
      // The input is built inside the timed loop, so its cost counts towards each operation.
      ActOperationInput in{row.op, row.params.data(), static_cast<int>(row.params.size()), "0", false, 0, nullptr,
                           nullptr};
      benchmark::DoNotOptimize(ACT_operation(in, out));
    }
  }
  state.SetItemsProcessed(state.iterations() * kOperations);
}
BENCHMARK(BM_OperationToDest)->Unit(benchmark::kMicrosecond);

void BM_OperationYardstickSnprintf(benchmark::State& state) {
  char out[ACT_RESULT_SIZE];
  for (auto _ : state) {
    for (int i = 0; i < kOperations; ++i) benchmark::DoNotOptimize(std::snprintf(out, sizeof out, "%d", i * 7));
  }
  state.SetItemsProcessed(state.iterations() * kOperations);
}
BENCHMARK(BM_OperationYardstickSnprintf)->Unit(benchmark::kMicrosecond);

// The nodes point into compares, and the compares point into the characters of names. None of the
// three vectors may grow or be reassigned once they are linked.
struct Leaves {
  std::vector<std::string> names;
  std::vector<ConditionCompare> compares;
  std::vector<ConditionNode> nodes;
};
Leaves& leaves() {
  static Leaves l;
  // A filled nodes vector marks the set as built, so later calls return the same leaves.
  if (!l.nodes.empty()) return l;
  l.names.reserve(kLeaves);
  for (int i = 0; i < kLeaves; ++i) l.names.push_back("Value" + std::to_string(i % 100));
  l.compares.resize(kLeaves);
  l.nodes.resize(kLeaves);
  static char limit[] = "150";
  static constexpr uint16_t codes[] = {1, 3, 4, 5, 6, 7, 8, 10};
  for (int i = 0; i < kLeaves; ++i) {
    // The code cycles every 8 leaves and the name every 100, so the pairs repeat after 200.
    // Value50, for example, meets code 4 at i = 50 and code 8 at i = 150.
    l.compares[i] = ConditionCompare{codes[i % 8], 5, 3, l.names[i].data(), limit};
    l.nodes[i] = ConditionNode{};
    l.nodes[i].a.kind = 1;
    l.nodes[i].a.target.compare = &l.compares[i];
  }
  return l;
}

void BM_ConditionLeavesOfARedraw(benchmark::State& state) {
  setUp();
  Leaves& l = leaves();
  for (auto _ : state) {
    int trues = 0;
    for (const ConditionNode& n : l.nodes) trues += COND_isTrue(&n);
    benchmark::DoNotOptimize(trues);
  }
  state.SetItemsProcessed(state.iterations() * kLeaves);
}
BENCHMARK(BM_ConditionLeavesOfARedraw)->Unit(benchmark::kMicrosecond);

void BM_ConditionYardstickCoReadAndStrcmp(benchmark::State& state) {
  setUp();
  Leaves& l = leaves();
  for (auto _ : state) {
    int equal = 0;
    // Each name occurs 50 times among the 5000, so a pass counts 50 matches, all from Value50.
    for (const std::string& name : l.names) equal += std::strcmp(CO_getValue(name.c_str()), "150") == 0;
    benchmark::DoNotOptimize(equal);
  }
  state.SetItemsProcessed(state.iterations() * kLeaves);
}
BENCHMARK(BM_ConditionYardstickCoReadAndStrcmp)->Unit(benchmark::kMicrosecond);

}  // namespace
