// Tunnel agent: a 1 MB answer of nginx on loopback spooled through the RAM disk
// and a 3 MB answer streamed, each forwarded into the fast tunnel's framing (the
// portal's side is a sink in memory), in bytes per second; libcurl fetching the
// same file from nginx straight is the yardstick, in the same run. The streamed
// forward also reports how much it raised the process's peak memory.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "core/config_record.h"
#include "core/ramdisk.h"
#include "net/net_peers.h"
#include "remote/oxa_io.h"
#include "remote/oxa_settings.h"
#include "remote/oxa_tunnel.h"

namespace {

constexpr size_t kSpooled = 1048576;
constexpr size_t kStreamed = 3 * 1048576;

struct Peer {
  nettest::NginxServer nginx;
  Peer() {
    cfg.debug_level = 0;
    lvtest::writeFile(nginx.htmlDir() + "/spooled.bin", std::string(kSpooled, 's'));
    lvtest::writeFile(nginx.htmlDir() + "/streamed.bin", std::string(kStreamed, 't'));
    OXA_defaultSettings();
  }
};

Peer& peer() {
  static Peer p;
  return p;
}

// The portal's side of the tunnel: the request comes from nothing more, answers
// are counted and dropped.
int noInput(void*, char*, int) { return 0; }
int countOutput(void* p, const char* data, int length) {
  (void)data;
  *static_cast<size_t*>(p) += static_cast<size_t>(length);
  return length;
}

// kB of "VmHWM:" or "VmRSS:" of this process.
long statusKb(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  return -1;
}

void forwardLoop(benchmark::State& state, const char* path, size_t size) {
  Peer& p = peer();
  if (!p.nginx.started()) {
    state.SkipWithError("nginx did not start");
    return;
  }
  std::string target = p.nginx.url("");
  // Measured on the first forward of the process, before anything of it was warm.
  static std::map<std::string, long> peaks;
  long& extraPeakKb = peaks.try_emplace(path, -1).first->second;
  for (auto _ : state) {
    size_t sent = 0;
    OxaTunnel tunnel;
    OXA_initReader(&tunnel.reader, nullptr, noInput, nullptr, OXA_READER_SIZE);
    OXA_initWriter(&tunnel.writer, &sent, countOutput, nullptr, OXA_WRITER_SIZE);
    std::string request = std::string("GET /") + path + " HTTP/1.1\r\nHost: portal\r\n\r\n";
    std::memcpy(tunnel.request.text, request.data(), request.size());
    tunnel.request.length = static_cast<int>(request.size());
    // Peak memory from here on: the kernel's high-water mark is reset to the current use.
    bool measure = extraPeakKb < 0 && std::ofstream("/proc/self/clear_refs") << "5";
    long before = statusKb("VmRSS:");
    int result = OXA_forwardRequest(&tunnel, path, target.c_str());
    if (result == 0 && RD_exists(OXA_RESP_FILE)) {
      // What the fast tunnel does with a spooled answer.
      int32_t handle = RD_openForRead(OXA_RESP_FILE);
      OXA_writeText(&tunnel.writer, std::to_string(RD_handleSize(handle)) + "\n");
      int32_t n;
      while ((n = RD_read(handle, OXA_headerBuffer(), OXA_HEADER_BUFFER_SIZE)) > 0)
        OXA_write(&tunnel.writer, OXA_headerBuffer(), n);
      RD_closeHandle(handle);
      RD_deleteFile(OXA_RESP_FILE);
    }
    OXA_flush(&tunnel.writer);
    if (measure) extraPeakKb = statusKb("VmHWM:") - before;
    if (sent < size) state.SkipWithError("the answer did not come whole");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  state.counters["extra_peak_kb"] = static_cast<double>(extraPeakKb);
}

size_t curlSink(char*, size_t size, size_t count, void* total) {
  *static_cast<size_t*>(total) += size * count;
  return size * count;
}

void curlLoop(benchmark::State& state, const char* path, size_t size) {
  Peer& p = peer();
  if (!p.nginx.started()) {
    state.SkipWithError("nginx did not start");
    return;
  }
  std::string url = p.nginx.url(std::string("/") + path);
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, curlSink);
  // A new connection per fetch, as the agent makes one per forwarded request.
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  for (auto _ : state) {
    size_t received = 0;
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
    if (curl_easy_perform(curl) != CURLE_OK || received != size) state.SkipWithError("curl failed");
  }
  curl_easy_cleanup(curl);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void BM_TunnelSpooled1Mb(benchmark::State& state) { forwardLoop(state, "spooled.bin", kSpooled); }
void BM_CurlDirect1Mb(benchmark::State& state) { curlLoop(state, "spooled.bin", kSpooled); }
void BM_TunnelStreamed3Mb(benchmark::State& state) { forwardLoop(state, "streamed.bin", kStreamed); }
void BM_CurlDirect3Mb(benchmark::State& state) { curlLoop(state, "streamed.bin", kStreamed); }
BENCHMARK(BM_TunnelSpooled1Mb)->UseRealTime();
BENCHMARK(BM_CurlDirect1Mb)->UseRealTime();
BENCHMARK(BM_TunnelStreamed3Mb)->UseRealTime();
BENCHMARK(BM_CurlDirect3Mb)->UseRealTime();

}  // namespace
