// Alarm lists: a 64-line version-2 block parsed and rendered into the macro CO; a
// 10,000-row full history sorted by each column with the stable merge sort, beside
// std::stable_sort over the same rows (the yardstick: the goal is at most 1.5 times
// its time) and the bubble sort at 2,000 rows; and a 1,000-row full history loaded
// from the loopback controller simulator end to end, block by block.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/config_record.h"
#include "core/heap.h"
#include "core/os_files.h"
#include "data/co_store.h"
#include "data/data_hooks.h"
#include "data/ppo_store.h"
#include "history/alarm_list.h"
#include "history/alarm_named.h"
#include "history/alarm_rows.h"
#include "net/cl_request.h"
#include "net/corva_sim.h"
#include "net/inet.h"
#include "net/lv_https.h"
#include "net/net_hooks.h"
#include "net/sock.h"
#include "net/srvr_client.h"
#include "net/srvr_detect.h"
#include "net/srvr_host.h"

namespace {

// Every context points at these same two buffers, so only the most recently made context may be in
// use.
char query[ALR_QUERY_LIMIT + 1];
char reply[256];

// A list context of `kind` and CGI version 2 (list version 22, service 2.01) over a
// fresh CO store, as a bound viewer of ten lines makes it.
AlarmListCtx* context(int32_t kind) {
  lvtest::resetCoreState();
  cfg.debug_level = 0;
  cfg.mem_heap1_kb = 65536;
  cfg.mem_heap2_kb = 16384;
  MU_clearHeap1();
  MU_clearHeap2();
  CO_resetStore();
  CO_initStore();
  ALR_resetState();
  auto* ctx = static_cast<AlarmListCtx*>(MU_allocHeap1(sizeof(AlarmListCtx)));
  // Fields that are not assigned below start as zero or null.
  std::memset(static_cast<void*>(ctx), 0, sizeof *ctx);
  ctx->kind = kind;
  ctx->cgiVersion = 2;
  ctx->macroName = kind == ALR_KIND_FULL ? "@MACROALRHISOFFAlarmsList.B" : "@MACROALRHISONAlarmsList.B";
  ctx->suffix = "B";
  // This is the length of the macro name's part before "AlarmsList.B": 15 characters for
  // "@MACROALRHISOFF" and 14 for "@MACROALRHISON". It must change together with the names above.
  ctx->prefixLength = kind == ALR_KIND_FULL ? 15 : 14;
  ctx->changeCounter = -1;
  ctx->focusObject = -1;
  ctx->query = query;
  ctx->reply = reply;
  ctx->linesPerPage = 10;
  ctx->version = 201;
  ctx->listVersion = 22;
  std::strcpy(ctx->listName, "B");
  LL_init(&ctx->rows);
  ctx->rows.allocator = MU_allocHeap1;
  // Rows are not released one by one; they go when heap 1 is cleared as a whole.
  ctx->rows.releaser = nullptr;
  return ctx;
}

std::string v2Line(int i) {
  char line[256];
  // 10007 is prime, so i * 7919 % 10007 gives a different value for each i below 10007, in
  // scattered order: 0, 7919, 5831 for the first three. The seventh field is therefore unique
  // across 10,000 rows, while fields built with small moduli repeat often and give the sorts many
  // ties. The last field repeats after 997 lines.
  std::snprintf(line, sizeof line, "%d;%d;%d;%d;%d;%d;%X;0;%X;0;%d;%d;%d;%d;%d;%d;%d;%d;text of alarm %d\r\n", i + 1,
                100 + i % 37, i % 4, i % 5, i % 6, i % 8, 0x5F3A1B00 + 61 * (i * 7919 % 10007), i % 2 ? 0 : 0x5F3A1C00 + i,
                i % 3 == 0, i % 7, i % 8, i % 9, i % 10, i % 11, i % 12, i % 13, (i * 31) % 997);
  return line;
}

void BM_Block64V2(benchmark::State& state) {
  AlarmListCtx* ctx = context(ALR_KIND_HISTORY);
  CO_setValue("@MACROALRHISONAlarmsTxtFromCSV.B", "1");
  CO_setValue("@MACROALRHISONAlarmsListHeaderSP.B", "#sp;120,0,5,10,20\xC2\xA2");
  std::string block = "ALR2\n0;64\n";
  for (int i = 0; i < 64; ++i) block += v2Line(i);
  block += "Done\n";
  for (auto _ : state) {
    ALR_writeBlock(ctx, block.c_str(), static_cast<int32_t>(block.size()));
    // Reading the macro CO back is part of the timed work.
    benchmark::DoNotOptimize(CO_getValue(ctx->macroName));
  }
  // The count left by the last write is reported, so a block that was not read as 64 lines shows
  // up in the results.
  state.counters["lines"] = ctx->linesInBlock;
  state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_Block64V2)->Unit(benchmark::kMicrosecond);

// A full history of n rows made from block lines, as a load keeps it.
AlarmListCtx* history(int n) {
  AlarmListCtx* ctx = context(ALR_KIND_FULL);
  CO_setValue("@MACROALRHISOFFAlarmsTxtFromCSV.B", "1");
  std::string block = "ALR2\n0;0\n";
  for (int i = 0; i < n; ++i) block += v2Line(i);
  block += "end\n";
  // A line is shorter than 256 characters, so even 10,000 rows stay below 2.6 MB and the size fits
  // an int32_t.
  ALR_writeBlock(ctx, block.c_str(), static_cast<int32_t>(block.size()));
  return ctx;
}

std::vector<void*> order(const AlarmListCtx* ctx) {
  std::vector<void*> out;
  // The walk is bounded by the row count instead of a null link, so count has to agree with the
  // chain. An empty list never touches head.
  for (ListNode* n = ctx->rows.head; out.size() < static_cast<size_t>(ctx->rows.count); n = n->next)
    out.push_back(n->data);
  return out;
}

// Only the data pointers are written back, in list order from the current head, so no row is
// copied or allocated. The list must hold at least as many nodes as data has entries.
void restore(AlarmListCtx* ctx, const std::vector<void*>& data) {
  size_t i = 0;
  for (ListNode* n = ctx->rows.head; i < data.size(); n = n->next) n->data = data[i++];
}

enum class Sorter { Merge, StdStable, Bubble };

void sortLoop(benchmark::State& state, Sorter sorter, int rows) {
  AlarmListCtx* ctx = history(rows);
  // A history that loaded short would make the sort look faster than it is, so the run stops here
  // instead.
  if (ctx->rows.count != rows) {
    state.SkipWithError("the history did not load");
    return;
  }
  const int32_t column = static_cast<int32_t>(state.range(0));
  const std::vector<void*> original = order(ctx);
  std::vector<void*> rowsCopy;
  for (auto _ : state) {
    // Without this untimed reset, every iteration after the first would sort rows that are already
    // in order.
    state.PauseTiming();
    restore(ctx, original);
    rowsCopy = original;
    state.ResumeTiming();
    if (sorter == Sorter::Merge) {
      benchmark::DoNotOptimize(ALR_sortRows(ctx, column));
    } else if (sorter == Sorter::StdStable) {
      // ALR_rowBehind tells whether its first row belongs after its second, whereas
      // std::stable_sort asks whether a comes before b, so the rows are passed swapped. This sorts
      // a plain vector of pointers and leaves the list alone.
      std::stable_sort(rowsCopy.begin(), rowsCopy.end(), [&](void* a, void* b) {
        return ALR_rowBehind(ctx, column, static_cast<AlarmRow*>(b), static_cast<AlarmRow*>(a)) != 0;
      });
      benchmark::DoNotOptimize(rowsCopy.data());
    } else {
      // A lambda without captures can be passed as a plain function pointer, so the context and
      // column travel through the void pointer. The job is on the stack and has to last only for
      // the call.
      struct Job {
        AlarmListCtx* ctx;
        int32_t column;
      } job{ctx, column};
      benchmark::DoNotOptimize(LL_bubbleSort(
          &ctx->rows,
          [](void* j, void* a, void* b) {
            auto* job = static_cast<Job*>(j);
            return ALR_rowBehind(job->ctx, job->column, static_cast<AlarmRow*>(a), static_cast<AlarmRow*>(b));
          },
          &job));
    }
  }
  state.SetItemsProcessed(state.iterations() * rows);
}

void columns(benchmark::internal::Benchmark* b) {
  for (int c = 1; c <= 24; ++c) b->Arg(c);
  b->Arg(-21);
}

void BM_SortMerge10k(benchmark::State& state) { sortLoop(state, Sorter::Merge, 10000); }
void BM_SortStdStable10k(benchmark::State& state) { sortLoop(state, Sorter::StdStable, 10000); }
void BM_SortBubble2k(benchmark::State& state) { sortLoop(state, Sorter::Bubble, 2000); }
BENCHMARK(BM_SortMerge10k)->Apply(columns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortStdStable10k)->Apply(columns)->Unit(benchmark::kMillisecond);
// Bubble sort needs about n * (n - 1) / 2 comparisons: some 2 million for 2,000 rows but 50
// million for 10,000. That is why it runs on fewer rows and only two columns, and its times can't
// be set directly against the 10,000-row ones.
BENCHMARK(BM_SortBubble2k)->Arg(3)->Arg(21)->Unit(benchmark::kMillisecond);

// ---- a full history from the simulator

struct Peer {
  lvtest::TempDir dir;
  nettest::CorvaSim sim;
};
// The simulator starts on first use and is kept for the whole process, because the library may
// call the benchmark function several times while it settles the iteration count.
Peer& peer() {
  static Peer p;
  return p;
}

void BM_FullHistoryFromSimulator(benchmark::State& state) {
  Peer& p = peer();
  p.sim.control("alarms?list=B&reset=1&history=1000&block=64&version=2.01");
  for (auto _ : state) {
    // The context and all the resets below are rebuilt inside the timed loop, so their cost is
    // included in each load. context() resets the core state, so the folder and connection
    // settings have to follow it.
    AlarmListCtx* ctx = context(ALR_KIND_FULL);
    OS_setAppFolder(p.dir.path().c_str());
    cfg.keep_alive = 1;
    cfg.http_version = 1;
    cfg.conTimeoutMs = cfg.rcvTimeoutMs = cfg.sndTimeoutMs = 5000;
    cfg.mfc_http_en = 3;
    SOCK_reset();
    NET_resetHooks();
    HTTPS_reset();
    INET_reset();
    SRVR_resetClient();
    CL_resetRequests();
    CL_resetTransport();
    SRVR_resetDetect();
    DATA_resetHooks();
    PPO_reset();
    if (SRVR_setServer(p.sim.host().c_str()) != 1) {
      state.SkipWithError("no server");
      return;
    }
    SRVR_setLinkMode(1);
    PPO_link().controllerType = 1;
    ctx->listNumber = -1;
    // context() filled in the name "B"; emptying it makes the name in the CO below differ from the
    // context's when the first update runs.
    ctx->listName[0] = '\0';
    CO_setValue("@MACROALRHISOFFAlarmsListNr.B", "B");
    CO_setValue("@MACROALRHISOFFVersion.B", "22");
    ALR_updateNamedList(ctx);
    CO_setValue("@MACROALRHISOFFLoadAlrsAction.B", "STARTLOADDATAS");
    // 1000 rows in blocks of 64 make 16 blocks, 15 full ones and a last one of 40. The limit of 40
    // updates leaves room for that, yet ends a load that never sets the action back to "0"; the
    // row count check then reports it.
    for (int i = 0; i < 40 && std::strcmp(CO_getValue("@MACROALRHISOFFLoadAlrsAction.B"), "0") != 0; ++i)
      ALR_updateNamedList(ctx);
    if (ctx->rowsLoaded != 1000) state.SkipWithError("the history did not load whole");
  }
  state.SetItemsProcessed(state.iterations() * 1000);
  HTTPS_reset();
  INET_reset();
}
// Much of a load is spent waiting for replies, which CPU time would miss, so wall time is
// measured.
BENCHMARK(BM_FullHistoryFromSimulator)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
