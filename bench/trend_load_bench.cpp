// Offline trend loading: the sort after a load of 10 curves x 100,000 samples that
// arrived newest first, and after one that arrived in mixed order (the goal: at
// most 50 ms), each beside std::stable_sort of the same samples; a 2.8 MB
// loadTrend reply parsed into a curve; and a 10 MB HD-Log file fetched from nginx
// on loopback and read into ten curves, beside curl fetching the same file.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/config_record.h"
#include "core/file_handle.h"
#include "core/heap.h"
#include "core/ramdisk.h"
#include "data/co_store.h"
#include "data/data_hooks.h"
#include "data/ppo_store.h"
#include "history/hdlog_files.h"
#include "history/hdlog_vars.h"
#include "history/igraphic.h"
#include "history/trend_actions.h"
#include "history/trend_props.h"
#include "history/trend_records.h"
#include "history/trend_server.h"
#include "net/http_types.h"
#include "net/inet.h"
#include "net/lv_https.h"
#include "net/net_hooks.h"
#include "net/sock.h"
#include "net/net_peers.h"
#include "net/srvr_client.h"
#include "net/srvr_detect.h"
#include "net/srvr_files.h"
#include "net/srvr_host.h"
#include "page/view_state.h"

#include "bench_view.h"

namespace {

// Ten curves also match the ten value columns that Peer writes into each row of its HD-Log file.
constexpr int kCurves = 10;
constexpr int kPoints = 100000;
constexpr int64_t kStart = 1700000000;

// Gives each benchmark a new view and empty stores. The heaps are cleared before CO_initStore and
// EM_resetTrends, so nothing set up here is lost to those clears.
void freshStores() {
  benchview::freshView("trend_load_bench", 640, 480);
  // 196,608 KB leaves about 201 bytes for each of the 1,000,000 samples that sortAfterLoad appends
  // between two clears.
  cfg.mem_heap3_kb = 196608;
  cfg.mem_heap4_kb = 4096;
  MU_clearHeap2();
  MU_clearHeap3();
  CO_resetStore();
  CO_initStore();
  PPO_reset();
  PPO_link().linkMode = 1;
  EM_resetTrends();
  DATA_hooks().EM_readMacroCO = EM_readMacroCO;
  DATA_hooks().EM_writeMacroCO = EM_writeMacroCO;
  DATA_hooks().EM_readRofstCO = EM_readRofstCO;
  DATA_hooks().EM_writeRofstCO = EM_writeRofstCO;
  // The timing loops clear heap 3 and then go on using the same curves, so the trend code has to
  // be hooked in before the first of those clears.
  MU_hooks().beforeHeap3Cleared = EM_beforeHeap3Cleared;
  MU_hooks().beforeHeap4Cleared = EM_beforeHeap4Cleared;
}

// Binds ten curves, "c0" to "c9", to one graph. The graph is static so that the returned pointer
// stays valid, but a second call overwrites it: use one at a time.
IGraphicP* offlineGraph() {
  static IGraphicP graph;
  graph = IGraphicP{};
  graph.header.w = 400;
  graph.header.h = 200;
  IGraphicP_init(&graph);
  std::string list;
  for (int c = 0; c < kCurves; ++c) list += "c" + std::to_string(c) + "\n";
  CO_setValue("@MACROOFTActiveTrends.1", list.c_str());
  // The callers follow graph->trend without a check, so a failed bind has to stop the program
  // here.
  if (EM_bindTrend(&graph, "@MACROOFTActiveTrends.1") != 1) std::abort();
  return &graph;
}

// The sample times of a curve in the order a load delivers them: newest first, or
// mixed (a fixed shuffle, the same at every run).
std::vector<int64_t> newestFirstTimes() {
  std::vector<int64_t> times;
  // Runs from kStart + 100,000 down to kStart + 1, so no time occurs twice.
  for (int i = kPoints; i > 0; --i) times.push_back(kStart + i);
  return times;
}

std::vector<int64_t> mixedTimes() {
  std::vector<int64_t> times(kPoints);
  for (int i = 0; i < kPoints; ++i) times[i] = kStart + i;
  // A fixed seed makes the order repeatable. It must not be 0, because the shifts and XORs below
  // would then yield 0 for ever.
  uint64_t x = 88172645463325252ull;
  // Shuffles from the back: place i swaps with a place from 0 to i, so the first swap draws from
  // all 100,000 and every time still occurs exactly once.
  for (int i = kPoints - 1; i > 0; --i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    std::swap(times[i], times[x % static_cast<uint64_t>(i + 1)]);
  }
  return times;
}

// The sort at the end of a load of every curve in the order of `times`.
void sortAfterLoad(benchmark::State& state, const std::vector<int64_t>& times) {
  freshStores();
  IGraphicP* g = offlineGraph();
  TrendRecord* r = g->trend;
  for (auto _ : state) {
    // Refilling the curves stays outside the measured time; only EM_resetLoadProgress is timed.
    state.PauseTiming();
    MU_clearHeap3();
    // Clearing heap 3 drops the samples but not the list of curves, which is why it can be walked
    // again here.
    for (ListNode* n = r->curves->head; n != nullptr; n = n->next) {
      auto* c = static_cast<TrendCurve*>(n->data);
      for (const int64_t t : times) EM_appendPoint(r, c, static_cast<double>(t - kStart), t);
    }
    state.ResumeTiming();
    EM_resetLoadProgress(g);
  }
  state.SetItemsProcessed(state.iterations() * kCurves * kPoints);
}

void stdStableSort(benchmark::State& state, const std::vector<int64_t>& times) {
  std::vector<std::vector<TrendPoint>> curves(kCurves);
  for (auto _ : state) {
    state.PauseTiming();
    for (auto& c : curves) {
      c.clear();
      // Same times and values as sortAfterLoad appends, but held in contiguous vectors instead of
      // lists.
      for (const int64_t t : times) c.push_back(TrendPoint{t, static_cast<double>(t - kStart)});
    }
    state.ResumeTiming();
    for (auto& c : curves)
      std::stable_sort(c.begin(), c.end(),
                       [](const TrendPoint& a, const TrendPoint& b) { return EM_pointTime(&a) < EM_pointTime(&b); });
  }
  state.SetItemsProcessed(state.iterations() * kCurves * kPoints);
}

void BM_ResetLoadProgressNewestFirst(benchmark::State& state) { sortAfterLoad(state, newestFirstTimes()); }
BENCHMARK(BM_ResetLoadProgressNewestFirst)->Unit(benchmark::kMillisecond);

void BM_StdStableSortYardstick(benchmark::State& state) { stdStableSort(state, newestFirstTimes()); }
BENCHMARK(BM_StdStableSortYardstick)->Unit(benchmark::kMillisecond);

void BM_ResetLoadProgressMixedOrder(benchmark::State& state) { sortAfterLoad(state, mixedTimes()); }
BENCHMARK(BM_ResetLoadProgressMixedOrder)->Unit(benchmark::kMillisecond);

void BM_StdStableSortMixedYardstick(benchmark::State& state) { stdStableSort(state, mixedTimes()); }
BENCHMARK(BM_StdStableSortMixedYardstick)->Unit(benchmark::kMillisecond);

void BM_ParseLoadTrendReply(benchmark::State& state) {
  freshStores();
  VM_state().serverLetter = 0;
  IGraphicP* g = offlineGraph();
  TrendRecord* r = g->trend;
  auto* c = static_cast<TrendCurve*>(r->curves->head->data);
  // The loop writes through serverTrend before each parse, so the curve must have one.
  if (c->serverTrend == nullptr) std::abort();
  std::string reply;
  // The first line is "6553f100;0.25". Lines average just under 16 bytes, so the reply holds about
  // 176,000 samples, ten seconds apart and oldest first.
  for (int64_t t = kStart; reply.size() < 2800000; t += 10) {
    char line[48];
    std::snprintf(line, sizeof line, "%llx;%lld.25\n", static_cast<long long>(t), static_cast<long long>(t % 1000));
    reply += line;
  }
  reply += "Done";
  std::string work;
  for (auto _ : state) {
    state.PauseTiming();
    MU_clearHeap3();
    // The parser gets a writable buffer, so each pass works on a new copy, made while the clock is
    // stopped.
    work = reply;
    c->serverTrend->loadType = 2;
    // 1 << 30 is 1,073,741,824, far above the number of samples in the reply.
    c->serverTrend->toLoad = 1 << 30;
    state.ResumeTiming();
    EM_parseTrendReply(r, c, work.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(BM_ParseLoadTrendReply)->Unit(benchmark::kMillisecond);

// ---- a 10 MB HD-Log file from nginx

struct Peer {
  // Declared first, so the server object exists before the constructor body asks it for its
  // folder.
  nettest::NginxServer nginx;
  std::string file;
  size_t bytes = 0;
  Peer() {
    ::mkdir((nginx.htmlDir() + "/hdlog").c_str(), 0755);
    std::string text = "#!HD-Log BIG\n";
    // Rows are 69 or 70 bytes long, which gives about 150,000 rows for 10,485,760 bytes.
    for (int64_t t = kStart; text.size() < 10 * 1024 * 1024; t += 1) {
      char line[160];
      // Only the leading time and the last column change from row to row; the date and clock texts
      // stay the same. Numbers use a decimal comma, so the last column runs from 0,5 to 99,5.
      std::snprintf(line, sizeof line, "%lld;14.11.23;22:13:20;1,5;2,5;3,5;4,5;5,5;6,5;7,5;8,5;9,5;%lld,5\n",
                    static_cast<long long>(t), static_cast<long long>(t % 100));
      text += line;
    }
    bytes = text.size();
    file = "hdlog/BIG_D231114.csv";
    lvtest::writeFile(nginx.htmlDir() + "/" + file, text);
  }
};

// Built at the first call and shared by both file benchmarks, so nginx is set up and the file
// written once per process.
Peer& peer() {
  static Peer p;
  return p;
}

// Points the client at the nginx port. The configuration is filled in first, then the modules are
// reset, and the server, modes and page folder are set last so that no reset here follows them.
void connectTo(const Peer& p, int32_t engine) {
  static char host[64];
  std::snprintf(host, sizeof host, "127.0.0.1:%u", p.nginx.port());
  cfg.keep_alive = 1;
  cfg.http_version = 1;
  // Takes the benchmark's argument, 0 or 3.
  cfg.mfc_http_en = engine;
  cfg.conTimeoutMs = cfg.rcvTimeoutMs = cfg.sndTimeoutMs = 5000;
  // Downloads are capped at the RAM disk's size: room for the 10 MB file.
  cfg.mem_ramdisk_kb = 32768;
  RD_reset();
  SOCK_reset();
  NET_resetHooks();
  HTTPS_reset();
  INET_reset();
  SRVR_resetClient();
  SRVR_resetFiles();
  SRVR_resetDetect();
  SRVR_resetPageHooks();
  SRVR_registerFileHooks();
  SRVR_setServer(host);
  SRVR_setHostText(host);
  SRVR_setLinkMode(1);
  FS_setRemoteMode(1);
  NET_hooks().pageFolder = [] { return ""; };
}

void BM_HdlogFileFromNginx(benchmark::State& state) {
  Peer& p = peer();
  // Checked before connectTo, which needs the port of a running server.
  if (!p.nginx.started()) {
    state.SkipWithError("nginx did not start");
    return;
  }
  freshStores();
  connectTo(p, static_cast<int32_t>(state.range(0)));
  VM_state().serverLetter = 'e';
  // Describes one curve per pass, before the bind below. For w = 3, ROFST_T[3][12]_INDCO.1 becomes
  // "BIG", the name in the file's first line, and ROFST_T[3][4]_INDCO.1 becomes "3".
  for (int w = 1; w <= kCurves; ++w) {
    const std::string slot = "ROFST_T[" + std::to_string(w) + "]";
    CO_setValue((slot + "[12]_INDCO.1").c_str(), "BIG");
    CO_setValue((slot + "[2]_INDCO.1").c_str(), "Day");
    CO_setValue((slot + "[4]_INDCO.1").c_str(), std::to_string(w).c_str());
    CO_setValue((slot + "[11]_INDCO.1").c_str(), "1");
  }
  static IGraphicP graph;
  // The library may call this function several times, so the static graph is emptied before each
  // bind.
  graph = IGraphicP{};
  graph.header.w = 400;
  graph.header.h = 200;
  IGraphicP_init(&graph);
  if (EM_bindTrend(&graph, "ROFST_Edit_INDCO.1") != 1) std::abort();
  HdlogState* s = EM_hdlogState(graph.trend);
  for (auto _ : state) {
    state.PauseTiming();
    MU_clearHeap3();
    // Queued anew for every pass, after the clear and outside the time; the timed part is the
    // fetch and the reading together.
    HdlogQueueEntry* e = EM_hdlogQueueAdd(s, p.file.c_str(), 0, 3);
    state.ResumeTiming();
    if (const int32_t rc = EM_loadHdlogFile(&graph, s, e); rc != 0) {
      state.SkipWithError(("load failed: " + std::to_string(rc) + " status " + std::to_string(lastReplyInfo.status)).c_str());
      // SkipWithError does not leave the loop by itself.
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.bytes));
}
// Wall time counts, because the CPU time of this thread would leave out the waiting for nginx.
BENCHMARK(BM_HdlogFileFromNginx)->Arg(0)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CurlFetchYardstick(benchmark::State& state) {
  Peer& p = peer();
  // The body is thrown away, so this measures the transfer plus the start of a shell and of curl,
  // with no parsing.
  const std::string command = "curl -s -o /dev/null " + p.nginx.url("/" + p.file);
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("curl failed");
  // The same byte count as in BM_HdlogFileFromNginx, so the two rates can be compared directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.bytes));
}
// curl works in a child process, whose CPU time would not show up in this thread's.
BENCHMARK(BM_CurlFetchYardstick)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
