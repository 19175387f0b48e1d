// CoDeSys V2 refresh: one cycle of 5000 variables (10 read requests of 500) from
// the loopback V2 simulator, through the request engine (own engine and back end)
// and over the kept connection. The yardstick in the same run: libcurl posting the
// same 10 request bodies over one kept connection, which measures what the
// simulator and the loopback cost, so the difference is the client's share.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstring>
#include <string>
#include <vector>

#include "codesys/cds2_sim.h"
#include "codesys/cdsconv.h"
#include "codesys/cdsv2_protocol.h"
#include "core/config_record.h"
#include "core/log.h"
#include "core/os_files.h"
#include "data/data_hooks.h"
#include "data/ppo_store.h"
#include "net/inet.h"
#include "net/lv_https.h"
#include "net/net_hooks.h"
#include "net/sock.h"
#include "net/srvr_client.h"
#include "net/srvr_detect.h"
#include "net/srvr_files.h"
#include "net/srvr_host.h"
#include "page/view_state.h"

namespace {

constexpr int kVariables = 5000;

// address(3) gives "4,12,4,6". The same text sets the value in the simulator, registers the
// variable and looks it up again, so all three uses must go through this function.
std::string address(int i) { return "4," + std::to_string(i * 4) + ",4,6"; }

struct Peer {
  lvtest::TempDir dir;
  cds2test::Cds2Sim sim;
  // The values are i * 7, at most 34993 for 5000 variables, so the modulo has no effect yet and
  // every variable has a distinct value.
  Peer() {
    for (int i = 0; i < kVariables; ++i) sim.control("set?" + address(i) + "=" + std::to_string(i * 7 % 100000));
  }
};

// One simulator serves all benchmarks, so the 5000 control calls that fill it are made only once.
Peer& peer() {
  static Peer p;
  return p;
}

// The simulator as the page's server and 5000 registered variables, read once.
bool setUp(int32_t async, int32_t engine) {
  Peer& p = peer();
  lvtest::resetCoreState();
  OS_setAppFolder(p.dir.path().c_str());
  OS_setAppDataFolder(p.dir.path().c_str());
  cfg.debug_level = 0;
  cfg.keep_alive = 1;
  cfg.http_version = 1;
  cfg.conTimeoutMs = cfg.rcvTimeoutMs = cfg.sndTimeoutMs = 2000;
  cfg.mfc_http_en = engine;
  SOCK_reset();
  NET_resetHooks();
  HTTPS_reset();
  INET_reset();
  SRVR_resetClient();
  SRVR_resetFiles();
  SRVR_setHostText(nullptr);
  DATA_resetHooks();
  VM_resetState();
  PPO_reset();
  CDSCONV_reset();
  async_en = async;
  CODESYS_registerProtocol();
  ViewState& vs = VM_state();
  vs.serverSelected = 1;
  std::strcpy(vs.serverHost, p.sim.host().c_str());
  std::strcpy(vs.pageFolder, "visu/");
  if (SRVR_setServer(p.sim.host().c_str()) != 1) return false;
  PPO_link().controllerType = 11;
  PPO_link().linkMode = 1;
  for (int i = 0; i < kVariables; ++i) PPO_register(address(i).c_str(), nullptr);
  // This first refresh is outside the timed loop, so the cost of first contact does not count
  // towards a cycle.
  if (PPO_refreshByTarget(1, 1000) != 1) return false;
  // The last variable, expected to read "34993", belongs to the tenth request, so a match shows
  // that the final block arrived and was stored under the right address. A missing value counts as
  // failure.
  const char* last = PPO_getValue(address(kVariables - 1).c_str());
  return last != nullptr && std::strcmp(last, std::to_string((kVariables - 1) * 7 % 100000).c_str()) == 0;
}

void refreshLoop(benchmark::State& state, int32_t async, int32_t engine) {
  if (!setUp(async, engine)) {
    state.SkipWithError("the first refresh failed");
    return;
  }
  for (auto _ : state)
    if (PPO_refreshByTarget(1, 1000) != 1) state.SkipWithError("refresh failed");
  // The division rounds up, so a partly filled last block would count as a request: (5000 + 499) /
  // 500 = 10.
  state.counters["requests"] = (kVariables + CDS_READ_BLOCK - 1) / CDS_READ_BLOCK;
  state.SetItemsProcessed(state.iterations() * kVariables);
  // Client and connection state is dropped so that the next benchmark does not inherit it.
  SRVR_resetClient();
  HTTPS_reset();
  INET_reset();
}

// The two numbers become async_en and cfg.mfc_http_en. The first pair of benchmarks differs only
// in the second number, the last two only in the first.
void BM_EngineOwn(benchmark::State& state) { refreshLoop(state, 1, 0); }
void BM_EngineBackEnd(benchmark::State& state) { refreshLoop(state, 1, 3); }
void BM_KeptConnection(benchmark::State& state) { refreshLoop(state, 0, 3); }
BENCHMARK(BM_EngineOwn)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineBackEnd)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeptConnection)->UseRealTime()->Unit(benchmark::kMillisecond);

// libcurl treats a return value other than the number of bytes it handed over as a write error and
// aborts the transfer, so the full size is returned.
size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// The yardstick: the cycle's 10 request bodies posted by libcurl on one kept connection.
void BM_CurlPost(benchmark::State& state) {
  // The yardstick does not use the client for its posts, but it needs the registered variables
  // this leaves behind, since the request bodies are written from that list.
  if (!setUp(1, 0)) {
    state.SkipWithError("the first refresh failed");
    return;
  }
  std::vector<std::string> bodies;
  const PpoNode* node = PPO_list().head;
  for (int position = 0; position < kVariables; position += CDS_READ_BLOCK) {
    std::string body;
    CODESYS_writeReadList(body, node, CDS_READ_BLOCK);
    bodies.push_back(body);
    // The writer gets the node by value, so the walk to the next block happens here: bodies start
    // at variables 0, 500 and so on up to 4500. The null test ends the walk after the last
    // variable.
    for (int i = 0; i < CDS_READ_BLOCK && node != nullptr; ++i) node = node->next;
  }
  const std::string url = "http://" + peer().sim.host() + "/visu/webvisu.htm";
  // Reusing one handle for all posts is what lets libcurl keep the connection open between them.
  CURL* curl = curl_easy_init();
  std::string reply;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: text/plain");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  for (auto _ : state) {
    size_t bytes = 0;
    for (const std::string& body : bodies) {
      reply.clear();
      // libcurl does not copy the body, so the string must stay unchanged until the transfer ends;
      // bodies is not modified after it is filled.
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
      long status = 0;
      // curl_easy_perform also succeeds when the server answers with an HTTP error, so the status
      // is checked separately.
      if (curl_easy_perform(curl) != CURLE_OK ||
          curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200)
        state.SkipWithError("curl POST failed");
      bytes += reply.size();
    }
    benchmark::DoNotOptimize(bytes);
  }
  // The header list is only borrowed by the handle, so it is freed after the last transfer.
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  state.counters["requests"] = static_cast<double>(bodies.size());
  state.SetItemsProcessed(state.iterations() * kVariables);
  HTTPS_reset();
}
BENCHMARK(BM_CurlPost)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
