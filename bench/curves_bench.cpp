// Curve commands and trend files at 1280 x 800: a ".crv" file of one 100,000-point
// polyline ("c") run as a graph draws it, beside QPainter drawing the same polyline
// in the same run; 20 curves of 100,000 points exported to a saved trend file and
// read back (MB/s of the file), beside plain fprintf and fgets of the same rows.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/config_record.h"
#include "core/heap.h"
#include "core/ramdisk.h"
#include "core/wnum_text.h"
#include "data/co_store.h"
#include "data/data_hooks.h"
#include "data/ppo_store.h"
#include "history/curve_commands.h"
#include "history/igraphic.h"
#include "history/trend_files.h"
#include "history/trend_props.h"
#include "history/trend_records.h"

#include "bench_view.h"

#include <QImage>
#include <QPainter>
#include <QPolygonF>

namespace {

// Measures two paths through the history code on synthetic waves. For drawing, a polyline is
// written to the RAM disk as curve commands and run on a full-size graph, while the QPainter
// version gets points already mapped to pixels. For trend files, ExportSetup binds 20 curves to a
// graph and fills them, and the benchmarks write that graph out or read the file back. Each
// benchmark that uses the stores begins with freshStores, and setup failures in the measured code
// abort the run.
constexpr int32_t kWidth = 1280;
constexpr int32_t kHeight = 800;
constexpr int kPoints = 100000;
constexpr int kCurves = 20;
constexpr int64_t kStart = 1700000000;

// A slow sine of up to 0.8 plus a jitter of up to 0.1, so values stay within the -1 to 1 axis:
// wave(0, 0) is 0 + (0 - 50) * 0.002 = -0.1. With i below 100,000, i * 7919 stays under 800
// million and fits an int.
double wave(int i, int c) { return std::sin(i * 0.001 + c) * 0.8 + ((i * 7919 + c) % 101 - 50) * 0.002; }

void freshStores() {
  benchview::freshView("curves_bench", kWidth, kHeight);
  // 256 MB, or about 134 bytes for each of the 2 million points of the export benchmarks. It is
  // set before the heaps are cleared and filled.
  cfg.mem_heap3_kb = 262144;
  MU_clearHeap2();
  MU_clearHeap3();
  CO_resetStore();
  CO_initStore();
  PPO_reset();
  EM_resetTrends();
  // Links the CO store to the trend code; ExportSetup hands over its curve list through a CO with
  // an @MACRO name.
  DATA_hooks().EM_readMacroCO = EM_readMacroCO;
  DATA_hooks().EM_writeMacroCO = EM_writeMacroCO;
  MU_hooks().beforeHeap3Cleared = EM_beforeHeap3Cleared;
}

// Returns the same static graph on each call after wiping it, so a pointer from an earlier call
// then shows the new state. The sizes are filled in before IGraphicP_init runs.
IGraphicP* wholeView() {
  static IGraphicP graph{};
  graph = IGraphicP{};
  graph.header.w = graph.mpainter.w = kWidth;
  graph.header.h = graph.mpainter.h = kHeight;
  IGraphicP_init(&graph);
  return &graph;
}

// The polyline's file in the RAM disk, as IG streams write theirs.
std::string polylineFile() {
  // Sets the ranges to 0..100000 and -1..1, the same as BM_QPainterPolyline sets by call, then
  // opens the curve whose points follow as "x,y;" pairs.
  std::string text = "#r;0;100000;-1;1;\n#c;?;\n";
  char x[32], y[32];
  for (int i = 0; i < kPoints; ++i) {
    WNUM_printG(x, sizeof x, i);
    WNUM_printG(y, sizeof y, wave(i, 0));
    text.append(x).append(",").append(y).append(";");
  }
  return text;
}

void BM_CurveFileRun(benchmark::State& state) {
  freshStores();
  RD_init();
  const std::string text = polylineFile();
  const int32_t h = RD_open("wave.crv", "w", 1);
  // A handle of 0 or below means the open failed, and a short write is treated as a failure too,
  // so a truncated curve is never timed.
  if (h <= 0 || FS_fileWrite(text.data(), static_cast<int32_t>(text.size()), h) != static_cast<int32_t>(text.size()))
    std::abort();
  FS_fileClose(h);
  IGraphicP* g = wholeView();
  for (auto _ : state) {
    // State and pen are set again on each pass, so that every run of the file starts from the same
    // point.
    IG_resetCurveState(0, 0xFFFFFF);
    IgDrawState& d = IG_drawState();
    d.curveColor = 0, d.lineStyle = 0, d.lineWidth = 1;
    IG_openCurveFile(g, "wave.crv");
    benchmark::ClobberMemory();
  }
  state.counters["file_MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_CurveFileRun)->Unit(benchmark::kMillisecond);

// QPainter drawing the same polyline through the same mapping.
void BM_QPainterPolyline(benchmark::State& state) {
  freshStores();
  IGraphicP* g = wholeView();
  IG_setXRange(g, 0, kPoints);
  IG_setYRange(g, -1, 1);
  QPolygonF line;
  for (int i = 0; i < kPoints; ++i) {
    int32_t x, y;
    // The mapping is done once, outside the timed loop, so only QPainter's drawing is measured.
    // With 100,000 points over 1280 columns, about 78 points share a column.
    IG_toPixel(g, i, wave(i, 0), &x, &y);
    line << QPointF(x, y);
  }
  QImage image(kWidth, kHeight, QImage::Format_RGB32);
  image.fill(Qt::white);
  for (auto _ : state) {
    QPainter painter(&image);
    painter.drawPolyline(line);
    painter.end();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_QPainterPolyline)->Unit(benchmark::kMillisecond);

// 20 curves of 100,000 points, one a second.
struct ExportSetup {
  IGraphicP* graph;
  // The process id keeps two runs at the same time from writing to one file.
  std::string path = "/tmp/curves_bench_" + std::to_string(getpid()) + ".csv";
  ExportSetup() {
    freshStores();
    std::string list;
    // One line for each curve, tab-separated: name, lower limit, upper limit, colour. The list
    // must be in the CO before EM_bindTrend reads it.
    for (int c = 0; c < kCurves; ++c) list += "Curve" + std::to_string(c) + "\t-1\t1\t10,20,30\n";
    CO_setValue("@MACROOFSTActiveTrends.1", list.c_str());
    graph = wholeView();
    if (EM_bindTrend(graph, "@MACROOFSTActiveTrends.1") != 1) std::abort();
    int c = 0;
    // c advances with the list node, so each curve gets its own phase of the wave; the times of
    // its points are one second apart.
    for (ListNode* n = graph->trend->curves->head; n != nullptr; n = n->next, ++c)
      for (int i = 0; i < kPoints; ++i)
        if (EM_appendPoint(graph->trend, static_cast<TrendCurve*>(n->data), wave(i, c), kStart + i) != 1) std::abort();
  }
  ~ExportSetup() { std::remove(path.c_str()); }
  // Returns 0 for a file that can't be opened, which shows up as a rate of zero.
  static double fileBytes(const std::string& p) {
    FILE* f = std::fopen(p.c_str(), "rb");
    if (f == nullptr) return 0;
    std::fseek(f, 0, SEEK_END);
    const double n = static_cast<double>(std::ftell(f));
    std::fclose(f);
    return n;
  }
};

void BM_ExportTrends(benchmark::State& state) {
  ExportSetup s;
  for (auto _ : state)
    if (EM_writeTrendFile(s.path.c_str(), s.graph, 0) != 1) std::abort();
  // The size is taken after the loop, when the file exists; each pass writes the same rows, so one
  // size stands for all.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ExportSetup::fileBytes(s.path)));
}
BENCHMARK(BM_ExportTrends)->Unit(benchmark::kMillisecond);

void BM_ReadSavedTrends(benchmark::State& state) {
  ExportSetup s;
  if (EM_writeTrendFile(s.path.c_str(), s.graph, 0) != 1) std::abort();
  for (auto _ : state) {
    // Clearing the heap is left out of the figure. It keeps the points of earlier passes from
    // piling up in heap 3.
    state.PauseTiming();
    MU_clearHeap3();
    state.ResumeTiming();
    if (EM_readSavedTrendFile(s.graph, s.path.c_str()) != 1) std::abort();
  }
  // Exactly kPoints shows that a read replaces the curve's points; if passes added up, the count
  // would be a multiple.
  if (static_cast<TrendCurve*>(s.graph->trend->curves->head->data)->points->count != kPoints) std::abort();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ExportSetup::fileBytes(s.path)));
}
BENCHMARK(BM_ReadSavedTrends)->Unit(benchmark::kMillisecond);

// The same rows with plain fprintf, and read back with fgets and strtod.
std::string plainPath() { return "/tmp/curves_bench_plain_" + std::to_string(getpid()) + ".csv"; }

void writePlainRows(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "w");
  for (int i = 0; i < kPoints; ++i) {
    // Three leading fields, then the curve values. BM_FgetsRows skips exactly three, so the two
    // must change together.
    std::fprintf(f, "%lld;14.11.2023;22:13:20;", static_cast<long long>(kStart + i));
    for (int c = 0; c < kCurves; ++c) std::fprintf(f, "%G;", wave(i, c));
    std::fputc('\n', f);
  }
  std::fclose(f);
}

void BM_FprintfRows(benchmark::State& state) {
  const std::string path = plainPath();
  for (auto _ : state) writePlainRows(path);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ExportSetup::fileBytes(path)));
  std::remove(path.c_str());
}
BENCHMARK(BM_FprintfRows)->Unit(benchmark::kMillisecond);

void BM_FgetsRows(benchmark::State& state) {
  const std::string path = plainPath();
  writePlainRows(path);
  // Room for all 2 million values. The modulo at the store keeps the index inside even if the file
  // held more.
  std::vector<double> values(static_cast<size_t>(kPoints) * kCurves);
  // A row is 31 characters of leading fields plus 20 values of at most 13 characters, so it fits
  // with room to spare and fgets returns whole rows.
  char line[2048];
  for (auto _ : state) {
    FILE* in = std::fopen(path.c_str(), "r");
    size_t n = 0;
    while (std::fgets(line, sizeof line, in) != nullptr) {
      char* p = line;
      for (int field = 0; field < 3 && p != nullptr; ++field) p = std::strchr(p, ';') + 1;
      for (int c = 0; c < kCurves && p != nullptr && *p != '\n'; ++c) {
        char* end = nullptr;
        values[n++ % values.size()] = std::strtod(p, &end);
        // Steps past the semicolon; any other character after a number ends the row.
        p = end != nullptr && *end == ';' ? end + 1 : nullptr;
      }
    }
    std::fclose(in);
    benchmark::DoNotOptimize(values.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ExportSetup::fileBytes(path)));
  std::remove(path.c_str());
}
BENCHMARK(BM_FgetsRows)->Unit(benchmark::kMillisecond);

}  // namespace
