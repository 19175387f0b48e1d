// gzip decoding of a 4 MB HTML-like body in two members, fed to zlib in blocks and
// byte by byte (file to file), in blocks from one RAM-disk file into another, beside the `gzip -dc` program on the same file
// and zlib's inflate() from memory into memory; and the CRC-32 of 4 MB, zlib's beside ours. Each of our runs reports
// `vs_gzip_dc`: its mean time divided by the best time of `gzip -dc` (the process
// start included), so 1.0 means as fast; the RAM-disk run also reports
// `speed_vs_zlib`: zlib's best in-memory time of the same run divided by our best
// time, so 1.0 means as fast as zlib alone and less is slower.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/file_handle.h"
#include "core/ramdisk.h"
#include "core/zip.h"

namespace {

constexpr size_t kBodyBytes = 4u << 20;

std::string member(const std::string& data) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The compressed body in a temporary file, made once.
const std::string& bodyFile() {
  static const std::string path = [] {
    std::string text;
    uint32_t x = 7;
    while (text.size() < kBodyBytes) {
      x = x * 1103515245u + 12345u;
      text += "<tr><td class=\"v" + std::to_string(x % 13) + "\">Temperatur " + std::to_string((x >> 8) % 100000) +
              "</td><td>\xC2\xB0" "C</td></tr>\n";
    }
    std::string half = text.substr(0, text.size() / 2);
    std::string body = member(half) + member(text.substr(half.size()));
    std::string file = (std::filesystem::temp_directory_path() / "lv_zip_bench.gz").string();
    FILE* f = std::fopen(file.c_str(), "wb");
    std::fwrite(body.data(), 1, body.size(), f);
    std::fclose(f);
    return file;
  }();
  return path;
}

double gzipCommandSeconds() {
  static const double best = [] {
    std::string command = "gzip -dc '" + bodyFile() + "' > /dev/null";
    double min = 1e9;
    for (int i = 0; i < 5; ++i) {
      auto start = std::chrono::steady_clock::now();
      if (std::system(command.c_str()) != 0) return 0.0;
      min = std::min(min, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return min;
  }();
  return best;
}

std::string bodyBytes() {
  FILE* f = std::fopen(bodyFile().c_str(), "rb");
  std::string body;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) body.append(buffer, n);
  std::fclose(f);
  return body;
}

// Best seconds of one decoding by zlib alone, set by BM_ZlibInflateInMemory
// (which runs first); best times, because other work on the machine only ever
// adds to a time.
double zlibSeconds = 0;

// The yardstick: both members inflated from memory into one large buffer; false
// when zlib fails.
bool inflateInMemory(const std::string& body, std::string& out) {
  z_stream z{};
  inflateInit2(&z, 31);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  z.avail_in = static_cast<uInt>(body.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc;
  while ((rc = inflate(&z, Z_NO_FLUSH)) == Z_STREAM_END && z.avail_in > 0) inflateReset(&z);
  inflateEnd(&z);
  benchmark::DoNotOptimize(out.data());
  return rc == Z_STREAM_END && z.total_out > 0;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ZlibInflateInMemory(benchmark::State& state) {
  const std::string body = bodyBytes();
  std::string out(kBodyBytes + (1u << 16), '\0');
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    bool ok = inflateInMemory(body, out);
    double seconds = secondsSince(start);
    if (zlibSeconds == 0 || seconds < zlibSeconds) zlibSeconds = seconds;
    if (!ok) state.SkipWithError("zlib failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBodyBytes));
}

void runGunzip(benchmark::State& state, int32_t feedSize) {
  ZipFileFuncs table;
  ZIP_fillStdioFuncs(&table);
  const std::string& in = bodyFile();
  // A regular file: the program's stdio open takes no devices such as /dev/null.
  const std::string out = in + "." + std::to_string(::getpid()) + ".out";
  double seconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    int32_t rc = ZIP_gunzipWith(table, in.c_str(), out.c_str(), feedSize);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (rc != 0) state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(rc);
  }
  std::remove(out.c_str());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBodyBytes));
  double gzip = gzipCommandSeconds();
  if (gzip > 0 && state.iterations() > 0) state.counters["vs_gzip_dc"] = seconds / state.iterations() / gzip;
}

void BM_GunzipBlocks(benchmark::State& state) { runGunzip(state, ZIP_BUFFER_SIZE); }
void BM_GunzipByteByByte(benchmark::State& state) { runGunzip(state, 1); }

// The compressed body as GZIPCONTENT.tmp in the RAM disk: false when it does not fit.
bool bodyToRamDisk(const std::string& body) {
  FileHandle h = RD_open("GZIPCONTENT.tmp", "wb");
  if (h < FS_RAM_FIRST) return false;
  bool written = RD_write(h - FS_RAM_FIRST, body.data(), static_cast<int32_t>(body.size())) >= 0;
  FS_fileClose(h);
  return written;
}

// As the HTTP client uses it: from one RAM file into another.
void BM_GunzipRamDisk(benchmark::State& state) {
  const std::string body = bodyBytes();
  if (!bodyToRamDisk(body)) {
    state.SkipWithError("RAM disk too small");
    return;
  }
  double seconds = 0;
  double best = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    int32_t rc = ZIP_gunzipFile("GZIPCONTENT.tmp", "lv_http.tmp");
    double one = secondsSince(start);
    seconds += one;
    if (best == 0 || one < best) best = one;
    if (rc != 0) state.SkipWithError("decoding failed");
  }
  RD_deleteFile("GZIPCONTENT.tmp");
  RD_deleteFile("lv_http.tmp");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBodyBytes));
  double gzip = gzipCommandSeconds();
  if (gzip > 0 && state.iterations() > 0) state.counters["vs_gzip_dc"] = seconds / state.iterations() / gzip;
  if (zlibSeconds > 0 && best > 0) state.counters["speed_vs_zlib"] = zlibSeconds / best;
}

// The checksum of every decoded byte: zlib's table code beside ours, over the
// decoded body.
void runCrc(benchmark::State& state, uint32_t (*crc)(uint32_t, const uint8_t*, size_t)) {
  std::string text(kBodyBytes, '\0');
  uint32_t x = 11;
  for (char& c : text) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  for (auto _ : state) benchmark::DoNotOptimize(crc(0, bytes, text.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBodyBytes));
}
void BM_Crc32Zlib(benchmark::State& state) {
  runCrc(state, [](uint32_t c, const uint8_t* p, size_t n) { return static_cast<uint32_t>(crc32_z(c, p, n)); });
}
void BM_Crc32Own(benchmark::State& state) { runCrc(state, ZIP_crc32); }

// The RAM-disk run and the yardstick taken in turns, so that other work on the
// machine weighs on both alike: `paired_speed_vs_zlib` is zlib's median time
// divided by ours (1.0 as fast, more is faster).
void BM_GunzipRamDiskPaired(benchmark::State& state) {
  const std::string body = bodyBytes();
  std::string out(kBodyBytes + (1u << 16), '\0');
  if (!bodyToRamDisk(body)) {
    state.SkipWithError("RAM disk too small");
    return;
  }
  std::vector<double> zlib;
  std::vector<double> ours;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (!inflateInMemory(body, out)) state.SkipWithError("zlib failed");
    zlib.push_back(secondsSince(start));
    start = std::chrono::steady_clock::now();
    if (ZIP_gunzipFile("GZIPCONTENT.tmp", "lv_http.tmp") != 0) state.SkipWithError("decoding failed");
    ours.push_back(secondsSince(start));
  }
  RD_deleteFile("GZIPCONTENT.tmp");
  RD_deleteFile("lv_http.tmp");
  auto median = [](std::vector<double>& v) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  if (!ours.empty()) {
    const double zlibMedian = median(zlib);
    const double oursMedian = median(ours);
    state.counters["zlib_ms"] = zlibMedian * 1e3;
    state.counters["ours_ms"] = oursMedian * 1e3;
    state.counters["paired_speed_vs_zlib"] = zlibMedian / oursMedian;
  }
}

void BM_GzipDcProcess(benchmark::State& state) {
  std::string command = "gzip -dc '" + bodyFile() + "' > /dev/null";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("gzip -dc failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBodyBytes));
}

}  // namespace

BENCHMARK(BM_ZlibInflateInMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GunzipBlocks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GunzipByteByByte)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GunzipRamDisk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GunzipRamDiskPaired)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc32Zlib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc32Own)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GzipDcProcess)->Unit(benchmark::kMillisecond)->UseRealTime();
