// The V3 client's idle refresh: exchanges per second against the loopback V3
// simulator, through the request engine (https_en 1) and through a connection
// slot (https_en 0), each with kept connections and with a new connection per
// exchange. Yardstick in the same run: libcurl posting the same idle event over
// one kept connection, which measures what the simulator and the loopback cost.
// The CorvaLink request rate on the same loopback is corvalink_bench's.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstring>
#include <string>

#include "codesys/cds3_session.h"
#include "codesys/cds3_transport.h"
#include "codesys/codesys_sim.h"
#include "core/config_record.h"
#include "core/log.h"
#include "core/os_files.h"
#include "data/co_store.h"
#include "draw/draw_context.h"
#include "net/inet.h"
#include "net/lv_https.h"
#include "net/net_hooks.h"
#include "net/sock.h"
#include "net/srvr_client.h"
#include "net/srvr_detect.h"
#include "net/srvr_files.h"
#include "net/srvr_host.h"
#include "page/html_page.h"
#include "page/view_state.h"

namespace {

struct Peer {
  lvtest::TempDir dir;
  cds3test::CodesysSim sim{{"paint_bytes=16"}};
};

Peer& peer() {
  static Peer p;
  return p;
}

// A connected session on the simulator; false when the connect failed.
bool connect(int32_t https, int32_t keepAlive) {
  Peer& p = peer();
  lvtest::resetCoreState();
  OS_setAppFolder(p.dir.path().c_str());
  OS_setAppDataFolder(p.dir.path().c_str());
  cfg.debug_level = 0;
  cfg.keep_alive = keepAlive;
  cfg.http_version = 1;
  cfg.conTimeoutMs = cfg.rcvTimeoutMs = cfg.sndTimeoutMs = 2000;
  CDS3_reset();
  VM_resetState();
  HTML_reset();
  DRAW_reset();
  CO_resetStore();
  SOCK_reset();
  NET_resetHooks();
  HTTPS_reset();
  INET_reset();
  SRVR_resetClient();
  SRVR_resetFiles();
  https_en = https;
  p.sim.option("keep_alive", keepAlive ? "1" : "0");
  VM_state().running = 1;
  HTML_state().lookupsEnabled = 1;
  ViewState& vs = VM_state();
  vs.serverSelected = 1;
  std::strcpy(vs.serverHost, p.sim.host().c_str());
  vs.pageFolder[0] = '\0';
  if (SRVR_setServer(p.sim.host().c_str()) != 1) return false;
  return CDS3_connect(0, p.sim.url("applet.htm").c_str()) == 1;
}

void BM_IdleExchanges(benchmark::State& state) {
  const int32_t https = int32_t(state.range(0)), keep = int32_t(state.range(1));
  if (!connect(https, keep)) {
    state.SkipWithError("no connection to the simulator");
    return;
  }
  int64_t answered = 0;
  for (auto _ : state) answered += CDS3_update() == 1 ? 1 : 0;
  if (answered != state.iterations()) state.SkipWithError("an exchange was not answered");
  state.SetItemsProcessed(state.iterations());
  CDS3_releaseTransport();
  CDS3_reset();
}
BENCHMARK(BM_IdleExchanges)->ArgNames({"https_en", "keep_alive"})->Args({1, 1})->Args({1, 0})->Args({0, 1})
    ->Args({0, 0})->Unit(benchmark::kMicrosecond)->UseRealTime();

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

// The same idle event posted by libcurl over one kept connection.
void BM_LibcurlIdleEvents(benchmark::State& state) {
  if (!connect(1, 1)) {
    state.SkipWithError("no connection to the simulator");
    return;
  }
  const int32_t length = CDS3_buildEvent(Cds3Event{CDS3_EV_IDLE, 0, 0, nullptr, 0});
  const std::string frame(reinterpret_cast<const char*>(CDS3_ioBuffer()), size_t(length));
  CURL* curl = curl_easy_init();
  const std::string url = peer().sim.url("WebVisuV3.bin");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, frame.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, long(frame.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  for (auto _ : state) {
    if (curl_easy_perform(curl) != CURLE_OK) {
      state.SkipWithError("libcurl failed");
      break;
    }
  }
  curl_easy_cleanup(curl);
  state.SetItemsProcessed(state.iterations());
  CDS3_reset();
}
BENCHMARK(BM_LibcurlIdleEvents)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
