// HTTP client: GETs per second to nginx on loopback over one kept connection,
// plain and TLS, against a new connection (and handshake) per GET as the
// yardstick; and de-chunking throughput at 1-byte and 8 KB chunks against a plain
// copy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/config_record.h"
#include "core/log.h"
#include "core/os_files.h"
#include "net/inet.h"
#include "net/lv_https.h"
#include "net/net_peers.h"
#include "net/srvr_response.h"
#include "platform/os_tls_trust.h"

namespace {

struct Peer {
  lvtest::TempDir config;
  nettest::NginxServer nginx;
  Peer() {
    cfg.debug_level = 0;
    cfg.conTimeoutMs = cfg.rcvTimeoutMs = cfg.sndTimeoutMs = 2000;
    cfg.http_version = 1;
    OS_setAppDataFolder(config.path().c_str());
    std::string folder = OS_getConfigFolder();
    ::mkdir((config.path() + "/Corvane").c_str(), 0700);
    ::mkdir(folder.c_str(), 0700);
    lvtest::writeFile(TLS_trustFilePath(),
                      "127.0.0.1:" + std::to_string(nginx.tlsPort()) + " pin " + nginx.fingerprint() + "\n");
  }
};

Peer& peer() {
  static Peer p;
  return p;
}

void getLoop(benchmark::State& state, bool tls, bool keepAlive) {
  Peer& p = peer();
  if (!p.nginx.started()) {
    state.SkipWithError("nginx did not start");
    return;
  }
  cfg.keep_alive = 1;
  HTTPS_reset();
  std::string url = tls ? p.nginx.tlsUrl("/small.txt") : p.nginx.url("/small.txt");
  for (auto _ : state) {
    int length = 0, error = 0, status = 0;
    char* text = HTTPS_requestText(url.c_str(), &length, &error, &status);
    if (error != 0 || length != 5) state.SkipWithError("GET failed");
    std::free(text);
    if (!keepAlive) HTTPS_reset();  // the next GET connects (and shakes hands) anew
  }
  state.SetItemsProcessed(state.iterations());
  HTTPS_reset();
}

void BM_GetKeptPlain(benchmark::State& state) { getLoop(state, false, true); }
void BM_GetNewConnectionPlain(benchmark::State& state) { getLoop(state, false, false); }
void BM_GetKeptTls(benchmark::State& state) { getLoop(state, true, true); }
void BM_GetNewConnectionTls(benchmark::State& state) { getLoop(state, true, false); }
BENCHMARK(BM_GetKeptPlain)->UseRealTime();
BENCHMARK(BM_GetNewConnectionPlain)->UseRealTime();
BENCHMARK(BM_GetKeptTls)->UseRealTime();
BENCHMARK(BM_GetNewConnectionTls)->UseRealTime();

// Kept-connection GETs of a 1 KB reply through each engine in one run: the own
// request engine (mfc_http_en 0) is the yardstick of the default back end (3).
void engineLoop(benchmark::State& state, int32_t engine, bool tls) {
  Peer& p = peer();
  if (!p.nginx.started()) {
    state.SkipWithError("nginx did not start");
    return;
  }
  cfg.keep_alive = 1;
  cfg.mfc_http_en = engine;
  HTTPS_reset();
  INET_reset();
  std::string url = tls ? p.nginx.tlsUrl("/kb.bin") : p.nginx.url("/kb.bin");
  for (auto _ : state) {
    int length = 0, error = 0, status = 0;
    char* text = HTTP_requestText(url.c_str(), &length, &error, &status);
    if (error != 0 || length != 1024) state.SkipWithError("GET failed");
    std::free(text);
  }
  state.SetItemsProcessed(state.iterations());
  HTTPS_reset();
  INET_reset();
}

void BM_Get1KbOwnEngine(benchmark::State& state) { engineLoop(state, 0, state.range(0) != 0); }
void BM_Get1KbInetBackEnd(benchmark::State& state) { engineLoop(state, 3, state.range(0) != 0); }
BENCHMARK(BM_Get1KbOwnEngine)->Arg(0)->Arg(1)->ArgName("tls")->UseRealTime();
BENCHMARK(BM_Get1KbInetBackEnd)->Arg(0)->Arg(1)->ArgName("tls")->UseRealTime();

constexpr size_t kBodyBytes = 1 << 20;

// A chunked body of kBodyBytes data bytes in chunks of `chunk` bytes.
std::string chunkedBody(size_t chunk) {
  std::string body;
  char size[16];
  std::snprintf(size, sizeof size, "%zx\r\n", chunk);
  std::string data(chunk, 'd');
  for (size_t done = 0; done < kBodyBytes; done += chunk) body += size + data + "\r\n";
  return body + "0\r\n\r\n";
}

void BM_Dechunk(benchmark::State& state) {
  const std::string body = chunkedBody(static_cast<size_t>(state.range(0)));
  std::string work;
  for (auto _ : state) {
    work = body;
    ChunkDecoder d{};
    int n = 0;
    // Blocks as the engine reads them.
    for (size_t at = 0; at < work.size(); at += HTTPS_BLOCK_SIZE) {
      int len = static_cast<int>(std::min<size_t>(HTTPS_BLOCK_SIZE, work.size() - at));
      n += SRVR_dechunk(&d, work.data() + at, len);
    }
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodyBytes));
}
BENCHMARK(BM_Dechunk)->Arg(1)->Arg(8192);

// Yardstick: copying the same encoded bytes, block by block.
void BM_CopyYardstick(benchmark::State& state) {
  const std::string body = chunkedBody(static_cast<size_t>(state.range(0)));
  std::string work;
  std::string out(HTTPS_BLOCK_SIZE, '\0');
  for (auto _ : state) {
    work = body;
    for (size_t at = 0; at < work.size(); at += HTTPS_BLOCK_SIZE) {
      size_t len = std::min<size_t>(HTTPS_BLOCK_SIZE, work.size() - at);
      std::memmove(out.data(), work.data() + at, len);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodyBytes));
}
BENCHMARK(BM_CopyYardstick)->Arg(1)->Arg(8192);

}  // namespace
