// RAM disk: write and read throughput (bytes per second, shown as MB/s) in the
// piece sizes its users write and read (zip extraction, downloads, byte-wise
// parsers), and filling the whole default pool until the disk reports full.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "core/config_record.h"
#include "core/log.h"
#include "core/ramdisk.h"

namespace {

constexpr int32_t kFileBytes = 1 << 20;

// A fresh default pool (8196 KB) with logging off.
void freshDisk() {
  RD_reset();
  LOG_reset();
  cfg.debug_level = 0;
  cfg.mem_ramdisk_kb = 0;
  RD_init();
}

void writeFile(const char* name, const std::string& piece, int32_t bytes) {
  int32_t h = RD_open(name, "w") - RD_FILE_HANDLE_BASE;
  for (int32_t written = 0; written < bytes; written += static_cast<int32_t>(piece.size()))
    RD_write(h, piece.data(), static_cast<int32_t>(piece.size()));
  RD_closeHandle(h);
}

void BM_RamDiskWrite(benchmark::State& state) {
  freshDisk();
  const std::string piece(static_cast<size_t>(state.range(0)), 'w');
  for (auto _ : state) {
    writeFile("bench.bin", piece, kFileBytes);  // rewriting frees the previous chain
  }
  state.SetBytesProcessed(state.iterations() * kFileBytes);
  RD_reset();
}
BENCHMARK(BM_RamDiskWrite)->Arg(64)->Arg(2048)->Arg(65536);

void BM_RamDiskRead(benchmark::State& state) {
  freshDisk();
  writeFile("bench.bin", std::string(2048, 'r'), kFileBytes);
  std::string buffer(static_cast<size_t>(state.range(0)), '\0');
  for (auto _ : state) {
    int32_t h = RD_open("bench.bin", "r") - RD_FILE_HANDLE_BASE;
    int32_t total = 0;
    for (int32_t n; (n = RD_read(h, buffer.data(), static_cast<int32_t>(buffer.size()))) > 0;) total += n;
    RD_closeHandle(h);
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(state.iterations() * kFileBytes);
  RD_reset();
}
BENCHMARK(BM_RamDiskRead)->Arg(256)->Arg(65536);

void BM_RamDiskReadByteWise(benchmark::State& state) {
  freshDisk();
  writeFile("bench.bin", std::string(2048, 'b'), kFileBytes);
  for (auto _ : state) {
    int32_t h = RD_open("bench.bin", "r") - RD_FILE_HANDLE_BASE;
    int64_t sum = 0;
    for (int32_t c; (c = RD_getc(h)) != -1;) sum += c;
    RD_closeHandle(h);
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * kFileBytes);
  RD_reset();
}
BENCHMARK(BM_RamDiskReadByteWise);

// Files of 20 KB (a page file) until a write fails, then the main cycle's purge.
void BM_RamDiskFillToFull(benchmark::State& state) {
  freshDisk();
  const std::string piece(2048, 'f');
  int64_t bytes = 0;
  for (auto _ : state) {
    int files = 0;
    for (bool full = false; !full; ++files) {
      std::string name = "page" + std::to_string(files) + ".teq";
      int32_t h = RD_open(name.c_str(), "w") - RD_FILE_HANDLE_BASE;
      if (h < 0) break;
      for (int i = 0; i < 10 && !full; ++i) {
        full = RD_write(h, piece.data(), static_cast<int32_t>(piece.size())) < 0;
        if (!full) bytes += static_cast<int64_t>(piece.size());
      }
      RD_closeHandle(h);
    }
    state.PauseTiming();
    if (!RD_isFull()) state.SkipWithError("the disk never filled");
    RD_deleteAll(".teq");
    RD_clearFull();
    LOG_clearErrors();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(bytes);
  RD_reset();
}
BENCHMARK(BM_RamDiskFillToFull)->Unit(benchmark::kMillisecond);

}  // namespace
