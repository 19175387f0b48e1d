// CorvaLink refresh: one cycle of 5000 PPOs from the loopback controller simulator,
// by ReadFile (own engine and back end, 1500-byte parts and long-list mode) and by
// UDP. Yardsticks in the same run: libcurl fetching the same ReadFile replies over
// one kept connection, and a bare UDP socket asking the same parts; both measure
// what the simulator and the loopback cost, so the difference is the client's share.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <poll.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/config_record.h"
#include "core/log.h"
#include "core/os_files.h"
#include "data/data_hooks.h"
#include "data/ppo_store.h"
#include "net/cl_lists.h"
#include "net/cl_request.h"
#include "net/corva_sim.h"
#include "net/inet.h"
#include "net/lv_https.h"
#include "net/net_hooks.h"
#include "net/sock.h"
#include "net/srvr_client.h"
#include "net/srvr_detect.h"
#include "net/srvr_files.h"
#include "net/srvr_host.h"
#include "platform/os_network.h"

namespace {

constexpr int kPpos = 5000;

std::string name(int i) { return "Plant.V" + std::to_string(10000 + i); }

std::string variables() {
  std::string text;
  for (int i = 0; i < kPpos; ++i) text += name(i) + "=" + std::to_string(i * 7 % 100000) + "\n";
  return text;
}

struct Peer {
  lvtest::TempDir dir;
  nettest::CorvaSim sim{variables()};
};

Peer& peer() {
  static Peer p;
  return p;
}

enum class Mode { ReadFile, LongList, Udp };

// The program's state for one benchmark: the simulator as the current family server,
// 5000 registered PPOs and their order sent. False when the first refresh failed.
bool setUp(Mode mode, int32_t engine) {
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
  CL_resetLists();
  CL_resetRequests();
  CL_resetTransport();
  SRVR_resetDetect();
  SRVR_resetPageHooks();
  DATA_resetHooks();
  PPO_reset();
  CL_registerProtocols();
  if (SRVR_setServer(p.sim.host().c_str()) != 1) return false;
  SRVR_setLinkMode(1);
  PPO_link().controllerType = 1;
  SRVR_detect().protocolReady = 1;
  if (mode == Mode::LongList) CFG_setOptionBits(server_flags::LongList);
  if (mode == Mode::Udp) {
    SRVR_detect().udpVersion = 0x100;
    SRVR_detect().udpKeepSeconds = 30;
  }
  for (int i = 0; i < kPpos; ++i) PPO_registerName(name(i).c_str());
  if (PPO_refresh(1) != 1) return false;
  const char* last = PPO_getValue(name(kPpos - 1).c_str());
  return last != nullptr && std::strcmp(last, std::to_string((kPpos - 1) * 7 % 100000).c_str()) == 0;
}

void refreshLoop(benchmark::State& state, Mode mode, int32_t engine) {
  if (!setUp(mode, engine)) {
    state.SkipWithError("the first refresh failed");
    return;
  }
  for (auto _ : state)
    if (PPO_refresh(0) != 1) state.SkipWithError("refresh failed");
  state.counters["parts"] = orderPartCount;
  state.SetItemsProcessed(state.iterations() * kPpos);
  CLUDP_close();
  HTTPS_reset();
  INET_reset();
}

void BM_ReadFileOwnEngine(benchmark::State& state) { refreshLoop(state, Mode::ReadFile, 0); }
void BM_ReadFileBackEnd(benchmark::State& state) { refreshLoop(state, Mode::ReadFile, 3); }
void BM_LongListOwnEngine(benchmark::State& state) { refreshLoop(state, Mode::LongList, 0); }
void BM_LongListBackEnd(benchmark::State& state) { refreshLoop(state, Mode::LongList, 3); }
void BM_Udp(benchmark::State& state) { refreshLoop(state, Mode::Udp, 3); }
BENCHMARK(BM_ReadFileOwnEngine)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFileBackEnd)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongListOwnEngine)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongListBackEnd)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Udp)->UseRealTime()->Unit(benchmark::kMillisecond);

size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// The yardstick: the same ReadFile requests of one cycle through libcurl, one kept connection.
void curlLoop(benchmark::State& state, Mode mode) {
  if (!setUp(mode, 0)) {
    state.SkipWithError("the first refresh failed");
    return;
  }
  std::vector<std::string> urls;
  for (int i = 0; i < orderPartCount; ++i)
    urls.push_back("http://" + peer().sim.host() + "/cgi-bin/ReadFile.exe?" + OS_getClientId() + "_" +
                   std::to_string(i));
  CURL* curl = curl_easy_init();
  std::string body;
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  for (auto _ : state) {
    size_t bytes = 0;
    for (const std::string& url : urls) {
      body.clear();
      curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
      long status = 0;
      if (curl_easy_perform(curl) != CURLE_OK ||
          curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200)
        state.SkipWithError("curl GET failed");
      bytes += body.size();
    }
    benchmark::DoNotOptimize(bytes);
  }
  curl_easy_cleanup(curl);
  state.counters["parts"] = orderPartCount;
  state.SetItemsProcessed(state.iterations() * kPpos);
  HTTPS_reset();
}

void BM_CurlReadFile(benchmark::State& state) { curlLoop(state, Mode::ReadFile); }
void BM_CurlLongList(benchmark::State& state) { curlLoop(state, Mode::LongList); }
BENCHMARK(BM_CurlReadFile)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlLongList)->UseRealTime()->Unit(benchmark::kMillisecond);

// The UDP yardstick: a bare socket asks each part and reads its datagrams (a part of
// exactly 1400 bytes is followed by another).
void BM_BareUdp(benchmark::State& state) {
  if (!setUp(Mode::Udp, 3)) {
    state.SkipWithError("the first refresh failed");
    return;
  }
  CLUDP_close();
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(peer().sim.port());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<std::string> requests;
  for (int i = 0; i < orderPartCount; ++i)
    requests.push_back("readFile?" + std::string(OS_getClientId()) + "_" + std::to_string(i));
  std::vector<char> buffer(65536);
  for (auto _ : state) {
    for (const std::string& request : requests) {
      ::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      for (;;) {
        pollfd waiting{fd, POLLIN, 0};
        if (::poll(&waiting, 1, 2000) != 1) {
          state.SkipWithError("no datagram");
          break;
        }
        ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n < CL_UDP_PART) break;
      }
    }
  }
  ::close(fd);
  state.counters["parts"] = orderPartCount;
  state.SetItemsProcessed(state.iterations() * kPpos);
}
BENCHMARK(BM_BareUdp)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
