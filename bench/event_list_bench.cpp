// Alarm event lists: 10,000 RAM events and 100,000 events in ten day files paged
// from the newest page to the last and back, page by page (the goal: at most 5 ms
// per page built); and a 10 MB event file read backwards in 10 KB ranges from nginx
// by the own HTTP engine, beside libcurl reading the same ranges in the same run.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/config_record.h"
#include "core/heap.h"
#include "data/co_store.h"
#include "data/data_hooks.h"
#include "history/event_display.h"
#include "history/event_list.h"
#include "net/inet.h"
#include "net/lv_https.h"
#include "net/net_hooks.h"
#include "net/net_peers.h"
#include "net/sock.h"
#include "net/srvr_client.h"
#include "net/srvr_detect.h"
#include "net/srvr_files.h"
#include "net/srvr_host.h"
#include "page/view_state.h"

namespace {

// Times the event list code in four benchmarks. Two build a list in memory through freshList and
// walk it with pageThrough; the other two share one nginx instance and one generated file, read
// from its end towards its start. Heaps, configuration and stores are process-wide, so freshList
// resets them before it hands out a context, and a context from an earlier call must not be used
// afterwards. The paging benchmarks prepare their events outside the timed loop, while the event
// file benchmark repeats its whole setup inside it.
constexpr uint32_t kBase = 0x5F3A1B00;  // 2020-08-17, day 230

EventListCtx* freshList() {
  lvtest::resetCoreState();
  cfg.debug_level = 0;
  // The heap sizes are set before the MU_clearHeap calls, and the context is allocated only after
  // them, since it lives in heap 1 itself.
  cfg.mem_heap1_kb = 65536;
  cfg.mem_heap2_kb = 16384;
  cfg.mem_heap3_kb = 131072;
  MU_clearHeap1();
  MU_clearHeap2();
  MU_clearHeap3();
  CO_resetStore();
  CO_initStore();
  DATA_hooks().AEL_coBufferSize = AEL_coBufferSize;
  auto* ctx = static_cast<EventListCtx*>(MU_allocHeap1(sizeof(EventListCtx)));
  std::memset(static_cast<void*>(ctx), 0, sizeof *ctx);
  ctx->kind = 10;
  ctx->cgiVersion = 2;
  ctx->listNumber = 1;
  ctx->macroName = "AEL_EvtsList_INDCO.B";
  ctx->suffix = "B";
  ctx->prefixLength = 4;
  ctx->linesPerPage = 10;
  ctx->direction = 1;
  ctx->alarmFilter = -1;
  ctx->periodLetter = 'D';
  LL_init(&ctx->files);
  ctx->files.allocator = MU_allocHeap1;
  ctx->files.releaser = nullptr;
  CO_getValue(ctx->macroName);
  return ctx;
}

// `count` events one a minute from `time`, numbered from `first`, newest first.
void fill(EventFile* f, uint32_t first, uint32_t time, int count) {
  for (int i = count - 1; i >= 0; --i) {
    // The number and the time both rise with i, so a higher number is a later event. With first 1,
    // i = 7 gives number 8, 420 seconds after the start, with the values 1, 12, 3 and 7.
    const AlarmEvent e{first + static_cast<uint32_t>(i), i % 3, 10 + i % 5, time + 60u * static_cast<uint32_t>(i),
                       static_cast<uint16_t>(i % 4), static_cast<uint16_t>(i % 8)};
    AEL_storeEvent(f, &e, -1);
  }
  f->oldest = time;
  // For 10,000 events this is 9,999 minutes, or 599,940 seconds, after the oldest.
  f->newest = time + 60u * static_cast<uint32_t>(count - 1);
}

// Pages down to the end and back up; the pages built.
int pageThrough(EventListCtx* ctx) {
  int pages = 0;
  ctx->position = 0;
  AEL_buildPage(ctx);
  ++pages;
  // Event numbers start at 1, so 0 matches no event and the loop runs at least once on a list that
  // has events.
  uint32_t last = 0;
  // The end is recognised by a page down that leaves the same last event in place, so that
  // repeated page is built and counted too. This needs event numbers that are unique across the
  // files. An empty list ends the loop at once.
  while (ctx->lastEvent != nullptr && ctx->lastEvent->number != last) {
    last = ctx->lastEvent->number;
    AEL_runCommand(ctx, "PGDN");
    AEL_buildPage(ctx);
    ++pages;
  }
  // Returning to page index 0 lets the next iteration walk the same way again.
  while (ctx->pageIndex > 0) {
    AEL_runCommand(ctx, "PGUP");
    AEL_buildPage(ctx);
    ++pages;
  }
  return pages;
}

void BM_PageRamEvents(benchmark::State& state) {
  EventListCtx* ctx = freshList();
  ctx->ram = AEL_newFile("zRam", EVF_RAM);
  LL_append(&ctx->files, ctx->ram);
  fill(ctx->ram, 1, kBase, 10000);
  ctx->ram->spanStart = ctx->ram->oldest;
  ctx->ram->spanEnd = ctx->ram->newest;
  int pages = 0;
  for (auto _ : state) pages += pageThrough(ctx);
  state.counters["pages"] = pages / static_cast<double>(state.iterations());
  // Rate and invert together give elapsed seconds divided by pages: 2,000 pages in 0.02 s are
  // reported as 0.00001 s, which is 10 us.
  state.counters["per_page_us"] = benchmark::Counter(pages, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PageRamEvents)->Unit(benchmark::kMillisecond);

void BM_PageFileEvents(benchmark::State& state) {
  EventListCtx* ctx = freshList();
  for (int d = 0; d < 10; ++d) {
    char name[16];
    std::snprintf(name, sizeof name, "D2020%03d", 220 + d);
    // The flags mark the day as already loaded, so its events are put in by hand below. The names
    // run from D2020220 to D2020229.
    EventFile* f = AEL_newFile(name, EVF_COMPLETE | EVF_READ);
    LL_append(&ctx->files, f);
    // 10,000 events a day, 8.64 s apart.
    for (int i = 9999; i >= 0; --i) {
      // Each day continues the numbering: day 0 holds 1 to 10,000 and day 9 holds 90,001 to
      // 100,000, so pageThrough never sees a number twice.
      const AlarmEvent e{static_cast<uint32_t>(d * 10000 + i + 1), i % 3, 10 + i % 5,
                         f->spanStart + static_cast<uint32_t>(i) * 8, static_cast<uint16_t>(i % 4),
                         static_cast<uint16_t>(i % 8)};
      AEL_storeEvent(f, &e, -1);
    }
    f->oldest = f->spanStart;
    // The last event lies 79,992 seconds after the start, inside the 86,400 seconds of the day.
    f->newest = f->spanStart + 9999 * 8;
  }
  // The RAM file stays empty here, so the pages are filled from the day files alone.
  ctx->ram = AEL_newFile("zRam", EVF_RAM);
  LL_append(&ctx->files, ctx->ram);
  AEL_sortFiles(ctx);
  int pages = 0;
  for (auto _ : state) pages += pageThrough(ctx);
  state.counters["pages"] = pages / static_cast<double>(state.iterations());
  state.counters["per_page_us"] = benchmark::Counter(pages, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PageFileEvents)->Unit(benchmark::kMillisecond)->Iterations(3);

struct NginxPeer {
  NginxPeer() {
    std::string lines;
    for (int i = 0; lines.size() < 10u * 1024 * 1024; ++i) {
      char line[64];
      // Lines are written oldest first, one second apart; the first is "1;0;10;5F3A1B00;x;0;0".
      std::snprintf(line, sizeof line, "%d;%d;%d;%X;x;%d;%d\n", i + 1, i % 3, 10 + i % 5, kBase + i, i % 4, i % 8);
      lines += line;
    }
    // The loop stops after the line that reaches 10 MB, so the real length is slightly larger;
    // both nginx benchmarks use it for their throughput.
    size = lines.size();
    ::mkdir((nginx.htmlDir() + "/EVT").c_str(), 0755);
    lvtest::writeFile(nginx.htmlDir() + "/EVT/D2020230", lines);
    curl_global_init(CURL_GLOBAL_DEFAULT);
  }
  nettest::NginxServer nginx;
  size_t size = 0;
};
NginxPeer& nginxPeer() {
  // Built at the first call and kept until the program ends, so the file is generated once for
  // both benchmarks.
  static NginxPeer p;
  return p;
}

void BM_EventFileBackwardsFromNginx(benchmark::State& state) {
  NginxPeer& p = nginxPeer();
  if (!p.nginx.started()) {
    state.SkipWithError("nginx did not start");
    return;
  }
  const std::string url = p.nginx.url("/");
  for (auto _ : state) {
    EventListCtx* ctx = freshList();
    cfg.keep_alive = 1;
    cfg.http_version = 1;
    cfg.conTimeoutMs = cfg.rcvTimeoutMs = cfg.sndTimeoutMs = 5000;
    cfg.mfc_http_en = 0;  // the engine that reads byte ranges
    SOCK_reset();
    NET_resetHooks();
    HTTPS_reset();
    INET_reset();
    SRVR_resetClient();
    SRVR_resetDetect();
    SRVR_registerFileHooks();
    if (SRVR_setServer(url.substr(7, url.size() - 8).c_str()) != 1) {
      state.SkipWithError("no server");
      return;
    }
    static char folder[] = "/EVT/";
    ctx->folder = folder;
    // Without flags the file counts as not yet complete, which starts the read loop below.
    EventFile* f = AEL_newFile("D2020230", 0);
    LL_append(&ctx->files, f);
    int ranges = 0;
    // About a thousand 10 KB ranges cover the file; the limit of 5000 ends the loop should
    // EVF_COMPLETE never be set.
    while ((f->flags & EVF_COMPLETE) == 0 && ranges < 5000) {
      if (AEL_readEventFile(ctx, f, nullptr) != 0) {
        state.SkipWithError("read failed");
        return;
      }
      ++ranges;
    }
    state.counters["ranges"] = ranges;
    state.counters["events"] = f->events.count;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(p.size));
}
BENCHMARK(BM_EventFileBackwardsFromNginx)->Unit(benchmark::kMillisecond)->Iterations(3);

// libcurl treats any count other than the bytes it passed as a write error, so the full size is
// returned although nothing is kept.
size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

void BM_CurlSameRangesFromNginx(benchmark::State& state) {
  NginxPeer& p = nginxPeer();
  if (!p.nginx.started()) {
    state.SkipWithError("nginx did not start");
    return;
  }
  const std::string url = p.nginx.url("/EVT/D2020230");
  // One handle serves all requests, which lets libcurl reuse its connection, as keep_alive does
  // for the own engine.
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  for (auto _ : state) {
    int64_t end = static_cast<int64_t>(p.size);
    while (end > 0) {
      const int64_t start = std::max<int64_t>(0, end - AEL_RANGE_SIZE);
      // HTTP ranges include their last byte, hence end - 1. With a range size of 10,240, an end of
      // 25,000 gives 14760-24999, then 4520-14759, then 0-4519.
      const std::string range = std::to_string(start) + "-" + std::to_string(end - 1);
      curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
      if (curl_easy_perform(curl) != CURLE_OK) {
        state.SkipWithError("curl failed");
        break;
      }
      end = start;
    }
  }
  curl_easy_cleanup(curl);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(p.size));
}
BENCHMARK(BM_CurlSameRangesFromNginx)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
