// Server files: a 1 MB page file fetched from nginx on loopback into the RAM disk
// (the cache copy deleted before each fetch), and opened and read again from the
// cache; the yardsticks are the same GET on a raw socket and a read of the same
// bytes from a local file.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/config_record.h"
#include "core/file_handle.h"
#include "core/os_files.h"
#include "core/ramdisk.h"
#include "net/lv_https.h"
#include "net/net_hooks.h"
#include "net/net_peers.h"
#include "net/srvr_client.h"
#include "net/srvr_files.h"
#include "net/srvr_host.h"
#include "support/test_support.h"

namespace {

// 1 << 20 is 1,048,576 bytes. The page file, its local copy and the size checks in the loops all
// use this one number.
constexpr size_t kFileBytes = 1 << 20;

// Shared set-up of the four benchmarks. The members are constructed before the constructor body
// runs, so the body can already ask nginx for its HTML folder and port.
struct Peer {
  lvtest::TempDir dir;
  nettest::NginxServer nginx;
  Peer() {
    lvtest::resetCoreState();
    OS_setAppFolder(dir.path().c_str());
    cfg.debug_level = 0;
    cfg.keep_alive = 1;
    cfg.http_version = 1;
    cfg.teq_cache = 1;
    cfg.mfc_http_en = 0;
    cfg.conTimeoutMs = cfg.rcvTimeoutMs = cfg.sndTimeoutMs = 2000;
    ::mkdir((nginx.htmlDir() + "/plant").c_str(), 0755);
    std::string body(kFileBytes, '\0');
    // The letters 'a' to 'w' repeat every 23 bytes: byte 22 is 'w' and byte 23 is 'a' again.
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 23);
    lvtest::writeFile(nginx.htmlDir() + "/plant/big.teq", body);
    // The same bytes also go into the temporary folder, where the local file yardstick opens them
    // without the server or the cache.
    lvtest::writeFile(dir.file("big.teq"), body);
    std::snprintf(numericHost, sizeof numericHost, "127.0.0.1:%u", nginx.port());
    SRVR_setHostText(numericHost);
    SRVR_registerFileHooks();
    FS_setRemoteMode(1);
    NET_hooks().pageFolder = [] { return "plant/"; };
  }
};

// Built on the first call and kept until the process ends, so every benchmark runs with the same
// configuration, server and RAM disk.
Peer& peer() {
  static Peer p;
  return p;
}

void BM_FirstFetchIntoRamDisk(benchmark::State& state) {
  Peer& p = peer();
  if (!p.nginx.started()) {
    state.SkipWithError("nginx did not start");
    return;
  }
  for (auto _ : state) {
    // Without the delete, a later pass could be met from the copy the previous pass left. The
    // delete is inside the timed loop and counts towards the result.
    RD_deleteFile("big.teq");
    if (SRVR_loadFile(nullptr, "plant/", "big.teq", "big.teq", 0) != 0) state.SkipWithError("fetch failed");
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}
// Wall time, because the thread spends part of a fetch waiting for the server, which its CPU time
// would leave out.
BENCHMARK(BM_FirstFetchIntoRamDisk)->UseRealTime();

void BM_RawSocketGetYardstick(benchmark::State& state) {
  Peer& p = peer();
  for (auto _ : state) {
    std::string body = nettest::rawGet(p.nginx.port(), "/plant/big.teq");
    if (body.size() != kFileBytes) state.SkipWithError("GET failed");
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_RawSocketGetYardstick)->UseRealTime();

void BM_CachedOpenAndRead(benchmark::State& state) {
  Peer& p = peer();
  // The file is fetched before the loop, so that only open, read and close are timed.
  if (!p.nginx.started() || SRVR_loadFile(nullptr, "plant/", "big.teq", "big.teq", 0) != 0) {
    state.SkipWithError("fetch failed");
    return;
  }
  static char buffer[65536];
  for (auto _ : state) {
    FileHandle h = FS_open("big.teq", "rb");
    size_t total = 0;
    // At 64 KB a call, 1 MB takes at least 16 reads. A result of zero or below ends the loop, and
    // the total then tells a complete read from one that broke off.
    for (int32_t n; (n = FS_read(buffer, sizeof buffer, h)) > 0;) total += static_cast<size_t>(n);
    FS_close(h);
    if (total != kFileBytes) state.SkipWithError("read failed");
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_CachedOpenAndRead);

void BM_LocalFileReadYardstick(benchmark::State& state) {
  Peer& p = peer();
  // The same buffer size as in the cached read, so that both loops ask for equal pieces.
  static char buffer[65536];
  for (auto _ : state) {
    FILE* f = std::fopen(p.dir.file("big.teq").c_str(), "rb");
    size_t total = 0;
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) total += n;
    std::fclose(f);
    if (total != kFileBytes) state.SkipWithError("read failed");
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_LocalFileReadYardstick);

}  // namespace
