// JPEG decoding of a 1920 x 1080 photo-like picture at quality 85 (baseline
// 4:2:0, baseline 4:4:4, progressive 4:2:0), made with cjpeg at start: ours from
// a memory stream into a 32-bit image entry, beside TurboJPEG's tjDecompress2 to
// BGRX with its accurate IDCT and replicated chroma (TJFLAG_FASTUPSAMPLE). Each of
// our runs reports `vs_turbojpeg`: TurboJPEG's best CPU time divided by our mean CPU time,
// so 1.0 means as fast and higher is faster. The ManyScans runs show what a small
// file of many cheap scans costs each decoder and the structure check.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <QGuiApplication>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/config_record.h"
#include "core/file_handle.h"
#include "draw/draw_image_cache.h"
#include "draw/draw_context.h"
#include "draw/draw_frame.h"
#include "draw/draw_image.h"
#include "draw/draw_pixel.h"
#include "imaging/jpeg_image.h"

namespace {

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;

enum Kind { Baseline420, Baseline444, Progressive420 };
const char* const kOptions[] = {"-sample 2x2", "-sample 1x1", "-progressive -sample 2x2"};

// Smooth gradients, texture and noise: compresses like a photograph.
std::string photoPpm() {
  std::string out = "P6\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
  uint32_t seed = 99;
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int32_t noise = int32_t(seed >> 28) - 8;
      const int32_t wave = ((x / 3 + y / 5) % 64) - 32;
      const int32_t rgb[3] = {x * 255 / kWidth + noise, y * 255 / kHeight + wave / 2 + noise,
                              128 + wave + (x ^ y) % 32 - noise};
      for (int32_t v : rgb) out.push_back(char(v < 0 ? 0 : v > 255 ? 255 : v));
    }
  }
  return out;
}

const std::string& jpegFile(Kind kind) {
  static std::string files[3];
  if (files[kind].empty()) {
    const std::string dir = (std::filesystem::temp_directory_path() / "lv_jpeg_bench").string();
    std::filesystem::create_directories(dir);
    const std::string ppm = dir + "/photo.ppm";
    if (!std::filesystem::exists(ppm)) std::ofstream(ppm, std::ios::binary) << photoPpm();
    const std::string jpg = dir + "/photo" + std::to_string(kind) + ".jpg";
    const std::string command = std::string("cjpeg -quality 85 ") + kOptions[kind] + " -outfile " + jpg + " " + ppm;
    if (std::system(command.c_str()) != 0) std::abort();
    std::ifstream in(jpg, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    files[kind] = bytes.str();
  }
  return files[kind];
}

void ensureDrawing() {
  static bool ready = false;
  if (ready) return;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "jpeg_bench";
  static char* argv[] = {name, nullptr};
  static QGuiApplication app(argc, argv);
  std::memset(&cfg, 0, sizeof cfg);
  CFG_ensureInitialised();
  DRAW_reset();
  DrawContext& c = DRAW_ctx();
  c.bitsPerPixel = 32;
  c.bytesPerPixel = 4;
  c.displaySetupPending = 0;
  GW_DetectPixelFormat();
  c.width = 64;
  c.height = 64;
  if (GW_CreateVirtualHDC() != 1) std::abort();
  ready = true;
}

// CPU seconds of this thread: other work on the machine does not count.
double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// CPU seconds of one TurboJPEG decode, the best of several.
double turboSeconds(Kind kind) {
  static double best[3] = {};
  if (best[kind] > 0) return best[kind];
  const std::string& file = jpegFile(kind);
  tjhandle tj = tjInitDecompress();
  std::vector<unsigned char> out(size_t(kWidth) * kHeight * 4);
  double fastest = 1e9;
  for (int i = 0; i < 30; ++i) {
    const double start = cpuSeconds();
    if (tjDecompress2(tj, reinterpret_cast<const unsigned char*>(file.data()), (unsigned long)file.size(), out.data(),
                      kWidth, kWidth * 4, kHeight, TJPF_BGRX, TJFLAG_FASTUPSAMPLE | TJFLAG_ACCURATEDCT) != 0)
      std::abort();
    fastest = std::min(fastest, cpuSeconds() - start);
  }
  tjDestroy(tj);
  return best[kind] = fastest;
}

// Megapixels a second, and our speed against TurboJPEG's when `ratio` is given.
void report(benchmark::State& state, Kind kind, double ratio = 0) {
  state.counters["MP/s"] =
      benchmark::Counter(double(kWidth) * kHeight * 1e-6 * double(state.iterations()), benchmark::Counter::kIsRate);
  if (ratio > 0) state.counters["vs_turbojpeg"] = ratio;
  state.SetLabel(kOptions[kind]);
}

void BM_Ours(benchmark::State& state) {
  const Kind kind = Kind(state.range(0));
  const std::string& file = jpegFile(kind);
  ensureDrawing();
  const double turbo = turboSeconds(kind);
  double total = 0;
  for (auto _ : state) {
    const double start = cpuSeconds();
    const FileHandle stream = FS_openMemoryStream(nullptr);
    FS_chainAppend(stream, file.data(), int32_t(file.size()));
    ImageRequest request;
    request.name = "photo.jpg";
    if (JPEG_loadFromHandle(&request, stream) != 0) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(request.entry);
    total += cpuSeconds() - start;
  }
  report(state, kind, turbo / (total / double(state.iterations())));
}
BENCHMARK(BM_Ours)->Arg(Baseline420)->Arg(Baseline444)->Arg(Progressive420)->Unit(benchmark::kMillisecond);

struct MemoryInput {
  const std::string* data;
  size_t pos;
};

int32_t readMemory(void* context, uint8_t* buffer, int32_t length, int32_t* endOfInput) {
  auto* in = static_cast<MemoryInput*>(context);
  const size_t n = std::min(size_t(length), in->data->size() - in->pos);
  std::memcpy(buffer, in->data->data() + in->pos, n);
  in->pos += n;
  if (in->pos == in->data->size()) *endOfInput = 1;
  return int32_t(n);
}

// The decoder alone: rows fetched and not drawn, to tell its share from the row writer's.
void BM_OursRowsOnly(benchmark::State& state) {
  const Kind kind = Kind(state.range(0));
  const std::string& file = jpegFile(kind);
  const double turbo = turboSeconds(kind);
  double total = 0;
  for (auto _ : state) {
    const double start = cpuSeconds();
    MemoryInput input{&file, 0};
    JpegDecoderPtr d = JPEG_create(JpegCallbacks{&readMemory, &input});
    if (!d || JPEG_decodeBegin(d.get()) != 0) state.SkipWithError("decode failed");
    const uint8_t* row = nullptr;
    int32_t length = 0;
    while (JPEG_decodeScanLine(d.get(), &row, &length) == 0) benchmark::DoNotOptimize(row);
    total += cpuSeconds() - start;
  }
  report(state, kind, turbo / (total / double(state.iterations())));
}
BENCHMARK(BM_OursRowsOnly)->Arg(Baseline420)->Arg(Baseline444)->Arg(Progressive420)->Unit(benchmark::kMillisecond);

// A flat 8192 x 3072 progressive picture (cjpeg's default script), and the same with
// its last scan (luma AC refinement, end-of-band runs over every luma block) repeated
// 1,000 times: 44 KB more that visit every luma block 1,000 times more. Ours refuses
// it at the work limit; TurboJPEG, as the system's reader, decodes it all.
const std::string& manyScanFile(bool repeated) {
  static std::string files[2];
  std::string& file = files[repeated ? 1 : 0];
  if (!file.empty()) return file;
  const std::string dir = (std::filesystem::temp_directory_path() / "lv_jpeg_bench").string();
  std::filesystem::create_directories(dir);
  const std::string ppm = dir + "/flat.ppm", jpg = dir + "/flat.jpg";
  if (!std::filesystem::exists(jpg)) {
    std::ofstream out(ppm, std::ios::binary);
    out << "P6\n8192 3072\n255\n";
    std::string row(size_t(8192) * 3, '\0');
    for (int32_t y = 0; y < 3072; ++y) {
      for (int32_t x = 0; x < 8192; ++x) {
        const bool panel = (x / 64 + y / 48) % 2 == 0;
        row[size_t(x) * 3] = char(panel ? 230 : 40);
        row[size_t(x) * 3 + 1] = char(panel ? 230 : 90);
        row[size_t(x) * 3 + 2] = char(panel ? 230 : 200);
      }
      out << row;
    }
    out.close();
    if (std::system(("cjpeg -progressive -quality 60 -outfile " + jpg + " " + ppm).c_str()) != 0) std::abort();
  }
  std::ifstream in(jpg, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  file = bytes.str();
  if (!repeated) return file;
  for (size_t at = 0; at + 12 < file.size(); ++at) {
    if (uint8_t(file[at]) != 0xFF || uint8_t(file[at + 1]) != 0xDA) continue;
    const size_t length = size_t(uint8_t(file[at + 2])) << 8 | uint8_t(file[at + 3]);
    const size_t fields = at + 2 + length - 3;
    if (file[fields] != 1 || file[fields + 1] != 63 || uint8_t(file[fields + 2]) != 0x10) continue;
    size_t end = at + 2 + length;
    while (end + 1 < file.size() && !(uint8_t(file[end]) == 0xFF && file[end + 1] != 0 &&
                                      (uint8_t(file[end + 1]) < 0xD0 || uint8_t(file[end + 1]) > 0xD7)))
      ++end;
    const std::string scan = file.substr(at, end - at);
    for (int i = 0; i < 1000; ++i) file.insert(end, scan);
    return file;
  }
  std::abort();
}

// 0 as made, 1 with the repeated scans: ours up to its first row (all scans are
// decoded at the begin), the structure check of the system path, TurboJPEG.
void BM_ManyScansOurs(benchmark::State& state) {
  cfg.debug_level = 0;
  const std::string& file = manyScanFile(state.range(0) != 0);
  int32_t status = 0;
  for (auto _ : state) {
    MemoryInput input{&file, 0};
    JpegDecoderPtr d = JPEG_create(JpegCallbacks{&readMemory, &input});
    JPEG_decodeBegin(d.get());
    status = JPEG_status(d.get());
  }
  state.counters["refused"] = status == JPEG_ERR_LIMIT ? 1 : 0;
  state.counters["file_kb"] = double(file.size()) / 1024;
}
BENCHMARK(BM_ManyScansOurs)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ManyScansStructureCheck(benchmark::State& state) {
  cfg.debug_level = 0;
  const std::string& file = manyScanFile(state.range(0) != 0);
  bool allowed = true;
  for (auto _ : state) allowed = GW_JpegWorkAllowed(reinterpret_cast<const uint8_t*>(file.data()), file.size());
  state.counters["refused"] = allowed ? 0 : 1;
}
BENCHMARK(BM_ManyScansStructureCheck)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ManyScansTurboJpeg(benchmark::State& state) {
  const std::string& file = manyScanFile(state.range(0) != 0);
  tjhandle tj = tjInitDecompress();
  std::vector<unsigned char> out(size_t(8192) * 3072 * 4);
  for (auto _ : state) {
    tjDecompress2(tj, reinterpret_cast<const unsigned char*>(file.data()), (unsigned long)file.size(), out.data(), 8192,
                  8192 * 4, 3072, TJPF_BGRX, TJFLAG_ACCURATEDCT);
    benchmark::DoNotOptimize(out.data());
  }
  tjDestroy(tj);
}
BENCHMARK(BM_ManyScansTurboJpeg)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_TurboJpeg(benchmark::State& state) {
  const Kind kind = Kind(state.range(0));
  const std::string& file = jpegFile(kind);
  tjhandle tj = tjInitDecompress();
  std::vector<unsigned char> out(size_t(kWidth) * kHeight * 4);
  for (auto _ : state) {
    if (tjDecompress2(tj, reinterpret_cast<const unsigned char*>(file.data()), (unsigned long)file.size(), out.data(),
                      kWidth, kWidth * 4, kHeight, TJPF_BGRX, TJFLAG_FASTUPSAMPLE | TJFLAG_ACCURATEDCT) != 0)
      state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.data());
  }
  tjDestroy(tj);
  report(state, kind);
}
BENCHMARK(BM_TurboJpeg)->Arg(Baseline420)->Arg(Baseline444)->Arg(Progressive420)->Unit(benchmark::kMillisecond);

}  // namespace
