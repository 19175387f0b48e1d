// Trend graphs at 1280 x 800: 10 curves of 100,000 samples (one a second) drawn
// with the window on the last hour and on every sample, beside QPainter drawing
// the same visible polylines; one sampling cycle of 20 online trends of 10 curves;
// and 100,000 samples stored newest first.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/config_record.h"
#include "core/heap.h"
#include "data/co_store.h"
#include "data/data_hooks.h"
#include "data/ppo_store.h"
#include "history/igraphic.h"
#include "history/trend_online.h"
#include "history/trend_props.h"
#include "history/trend_records.h"

#include "bench_view.h"

#include <QImage>
#include <QPainter>
#include <QPolygon>

namespace {

constexpr int32_t kWidth = 1280;
constexpr int32_t kHeight = 800;
constexpr int kCurves = 10;
constexpr int kPoints = 100000;
constexpr int64_t kStart = 1700000000;

// Unlike a load, the online trends here need heap 4, so it is enlarged and cleared too. The stores
// are set up after the clears.
void freshStores() {
  benchview::freshView("trends_bench", kWidth, kHeight);
  // Room for a million online samples.
  cfg.mem_heap4_kb = 65536;
  cfg.mem_heap3_kb = 65536;
  MU_clearHeap2();
  MU_clearHeap3();
  MU_clearHeap4();
  CO_resetStore();
  CO_initStore();
  PPO_reset();
  PPO_link().linkMode = 1;
  EM_resetTrends();
  DATA_hooks().EM_readMacroCO = EM_readMacroCO;
  DATA_hooks().EM_writeMacroCO = EM_writeMacroCO;
  MU_hooks().beforeHeap3Cleared = EM_beforeHeap3Cleared;
  MU_hooks().beforeHeap4Cleared = EM_beforeHeap4Cleared;
}

// Writes one curve per line: curveList(2, "T0_") gives "T0_0" and "T0_1", each followed by the
// tab-separated fields -1 and 1.
std::string curveList(int curves, const char* prefix) {
  std::string list;
  for (int c = 0; c < curves; ++c) list += std::string(prefix) + std::to_string(c) + "\t-1\t1\n";
  return list;
}

// One graph over the whole view with 10 curves of noisy sine waves.
struct DrawSetup {
  IGraphicP graph{};
  DrawSetup() {
    freshStores();
    CO_setValue("@MACROActiveTrends.1", curveList(kCurves, "Wave").c_str());
    CO_setValue("@MACROMaxStoreTime.1", std::to_string(kPoints).c_str());
    graph.header.w = kWidth;
    graph.header.h = kHeight;
    graph.mpainter.w = kWidth;
    graph.mpainter.h = kHeight;
    IGraphicP_init(&graph);
    if (EM_bindTrend(&graph, "@MACROActiveTrends.1") != 1) std::abort();
    TrendRecord* r = graph.trend;
    int c = 0;
    for (ListNode* n = r->curves->head; n != nullptr; n = n->next, ++c) {
      auto* curve = static_cast<TrendCurve*>(n->data);
      for (int i = 0; i < kPoints; ++i) {
        // The sine stays within 0.8 and the noise within 0.1 (a remainder of 0 to 100, less 50,
        // times 0.002), so values lie between -0.9 and 0.9. Adding c shifts the phase, which keeps
        // the curves apart. The largest product, 99,999 * 7919, still fits an int.
        const double v = std::sin(i * 0.01 + c) * 0.8 + ((i * 7919 + c) % 101 - 50) * 0.002;
        if (EM_appendPoint(r, curve, v, kStart + i) != 1) std::abort();
      }
    }
    // A curve cut short by a full heap would make the drawing look faster than it is.
    if (r->outOfMemory != 0) std::abort();
    IG_drawState().lineStyle = 0;
    IG_drawState().lineWidth = 1;
  }
  // The last sample is at kStart + 99,999, one second before the window's end. 3600 starts the
  // window at kStart + 96,400 and takes in 3,600 samples per curve; 100,000 takes in all of them.
  void window(int64_t seconds) { EM_setWindow(&graph, kStart + kPoints - seconds, kStart + kPoints); }
};

// Filling the curves happens before the loop; each pass draws the same window again.
void drawCurves(benchmark::State& state, int64_t seconds) {
  DrawSetup s;
  s.window(seconds);
  for (auto _ : state) {
    EM_drawCurves(&s.graph);
    benchmark::ClobberMemory();
  }
}

// QPainter drawing the polylines the window shows, through the same mapping.
void qpainterCurves(benchmark::State& state, int64_t seconds) {
  DrawSetup s;
  s.window(seconds);
  // The points are turned into pixels ahead of the loop, so QPainter's time holds no mapping and
  // no list walking.
  std::vector<QPolygon> lines;
  for (ListNode* n = s.graph.trend->curves->head; n != nullptr; n = n->next) {
    auto* curve = static_cast<TrendCurve*>(n->data);
    // Each curve has its own range, which must be set before its points are mapped.
    IG_setYRange(&s.graph, curve->yMin, curve->yMax);
    QPolygon line;
    for (ListNode* p = curve->points->head; p != nullptr; p = p->next) {
      const auto* point = static_cast<TrendPoint*>(p->data);
      // No test for the end is needed, since the window ends after the last sample.
      if (point->time < s.graph.xStartInt) continue;
      int32_t x, y;
      IG_toPixelTime(&s.graph, point->time, point->value, &x, &y);
      line << QPoint(x, y);
    }
    lines.push_back(line);
  }
  QImage image(kWidth, kHeight, QImage::Format_RGB32);
  image.fill(Qt::white);
  for (auto _ : state) {
    // Creating and ending the painter is part of the measured time.
    QPainter painter(&image);
    for (const QPolygon& line : lines) painter.drawPolyline(line);
    painter.end();
    benchmark::ClobberMemory();
  }
}

void BM_DrawCurvesLastHour(benchmark::State& state) { drawCurves(state, 3600); }
void BM_QPainterLastHour(benchmark::State& state) { qpainterCurves(state, 3600); }
// With one sample a second, the sample count serves as the window's seconds: about 78 samples fall
// on each of the 1280 pixel columns.
void BM_DrawCurvesAllPoints(benchmark::State& state) { drawCurves(state, kPoints); }
void BM_QPainterAllPoints(benchmark::State& state) { qpainterCurves(state, kPoints); }
BENCHMARK(BM_DrawCurvesLastHour)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QPainterLastHour)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawCurvesAllPoints)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QPainterAllPoints)->Unit(benchmark::kMillisecond);

// One main-cycle step: 20 online trends of 10 curves each take a sample.
void BM_SampleTwentyTrends(benchmark::State& state) {
  freshStores();
  // A manual clock, in milliseconds, makes the sample times independent of how fast the loop runs.
  CLK_useManual(kStart * 1000);
  // Sized once and never grown, so the graph addresses handed to EM_bindTrend stay valid.
  std::vector<IGraphicP> graphs(20);
  for (int t = 0; t < 20; ++t) {
    const std::string suffix = "." + std::to_string(t + 1);
    const std::string prefix = "T" + std::to_string(t) + "_";
    CO_setValue(("@MACROActiveTrends" + suffix).c_str(), curveList(10, prefix.c_str()).c_str());
    CO_setValue(("@MACROMaxStoreTime" + suffix).c_str(), "600");
    // The names must match those in the curve list: trend 3, curve 7 is "T3_7" in both.
    for (int c = 0; c < 10; ++c) PPO_storeByName((prefix + std::to_string(c)).c_str(), "12.5");
    graphs[t].header.w = 400;
    graphs[t].header.h = 200;
    IGraphicP_init(&graphs[t]);
    if (EM_bindTrend(&graphs[t], ("@MACROActiveTrends" + suffix).c_str()) != 1) std::abort();
  }
  for (auto _ : state) {
    EM_sampleOnlineTrends();
    state.PauseTiming();
    // Moves on one second, untimed, so the next step samples at a new time.
    CLK_advanceMs(1000);
    state.ResumeTiming();
  }
  // Otherwise the manual clock would stay in force for the benchmarks that run afterwards.
  CLK_useSystem();
}
BENCHMARK(BM_SampleTwentyTrends)->Unit(benchmark::kMicrosecond);

// A load that receives the newest samples first: each one goes before the last.
void BM_StoreNewestFirst(benchmark::State& state) {
  freshStores();
  CO_setValue("@MACROOFTActiveTrends.1", "Loaded\n");
  IGraphicP graph{};
  graph.header.w = 400;
  graph.header.h = 200;
  IGraphicP_init(&graph);
  if (EM_bindTrend(&graph, "@MACROOFTActiveTrends.1") != 1) std::abort();
  TrendRecord* r = graph.trend;
  auto* curve = static_cast<TrendCurve*>(r->curves->head->data);
  for (auto _ : state) {
    state.PauseTiming();
    // Empties the curve, so each pass stores into an empty list.
    MU_clearHeap3();
    state.ResumeTiming();
    // Times fall from kStart + 100,000 to kStart + 1, so each sample is older than all those
    // already stored.
    for (int i = kPoints; i > 0; --i) EM_storePoint(r, curve, i, kStart + i);
    // Stops the run if a sample was dropped or left over from an earlier pass.
    if (curve->points->count != kPoints) std::abort();
  }
}
BENCHMARK(BM_StoreNewestFirst)->Unit(benchmark::kMillisecond);

}  // namespace
