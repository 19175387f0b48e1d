// The integer rasterizer at 1920 x 1080, drawing into an ARGB window through one
// reusable mask the way the image converter does: a full-screen fill, random
// filled shapes, stroked cubics and a long polyline. The yardstick is a plain
// fill of the same pixels with std::fill.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "core/config_record.h"
#include "core/heap.h"
#include "imaging/ras_path.h"
#include "imaging/ras_surface.h"

namespace {

// Times solid fills and strokes of paths on one ARGB window and gives each result as a rate. Each
// rasterizer benchmark takes a Scene from freshScene, builds a path in it point by point and hands
// surface, paint, path and mask to RAS_fillPath or RAS_strokePath. freshScene empties the util
// heap before it builds, so a scene must not be used after the next one is made. The plain fill
// touches no rasterizer state and counts pixels like the full-screen fill, so their rates compare
// directly.
constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;
// Path coordinates and stroke widths are pixels times 65536: the right edge is 1920 * 65536 =
// 125829120. An int32_t holds up to 32767 pixels this way, far beyond the points drawn here.
constexpr int32_t kOne = 65536;

struct Scene {
  RasSurface* surface = nullptr;
  RasSurface* mask = nullptr;
  RasPath* path = nullptr;
};

// A fresh util heap with a window and a mask whose buffer came from the C heap.
Scene freshScene() {
  // The configuration is zeroed and the heap size set once per process, before the first clear;
  // later calls only clear and rebuild.
  static bool configured = false;
  if (!configured) {
    MU_resetAll();
    std::memset(&cfg, 0, sizeof cfg);
    cfg.mem_utils_kb = 64 * 1024;
    configured = true;
  }
  MU_clearUtilHeap();
  Scene s;
  RasScreen* screen = RAS_newScreen(kWidth, kHeight, nullptr, nullptr);
  RasWindow* window = RAS_newWindow(screen, kWidth, kHeight);
  if (window == nullptr) std::abort();
  s.surface = window->surface;
  // One byte per pixel, 2073600 in all, allocated on the first call and shared by the masks of all
  // later scenes; clearing the util heap does not touch it.
  static uint8_t* alpha = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(kWidth) * kHeight));
  s.mask = RAS_createSurface(RAS_A8, kWidth, kHeight, alpha);
  s.path = RAS_newPath();
  return s;
}

// Empties the path through its counters alone, so the same path object serves the next shape;
// other fields, such as capMode, keep their values.
void resetPath(RasPath* p) { p->top = p->contourCount = 0; }

void BM_Yardstick_StdFill(benchmark::State& state) {
  std::vector<uint32_t> pixels(static_cast<size_t>(kWidth) * kHeight);
  for (auto _ : state) {
    std::fill(pixels.begin(), pixels.end(), 0xFF336699u);
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
  state.SetLabel("pixels");
}
BENCHMARK(BM_Yardstick_StdFill)->Unit(benchmark::kMillisecond);

void BM_FullScreenFill(benchmark::State& state) {
  Scene s = freshScene();
  RasPaint paint{RAS_PAINT_SOLID, 0, 0xFF336699u, nullptr, nullptr, nullptr};
  for (auto _ : state) {
    resetPath(s.path);
    RAS_moveTo(s.path, 0, 0);
    RAS_lineTo(s.path, kWidth * kOne, 0);
    RAS_lineTo(s.path, kWidth * kOne, kHeight * kOne);
    RAS_lineTo(s.path, 0, kHeight * kOne);
    RAS_closePath(s.path);
    RAS_fillPath(s.surface, &paint, s.path, &s.mask);
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
  state.SetLabel("pixels");
}
BENCHMARK(BM_FullScreenFill)->Unit(benchmark::kMillisecond);

// 1000 random polygons of 3 to 8 points, up to 300 pixels across, half of them
// translucent, alternating fill rules.
void BM_RandomFilledShapes(benchmark::State& state) {
  constexpr int kShapes = 1000;
  for (auto _ : state) {
    state.PauseTiming();
    Scene s = freshScene();
    // The fixed seed gives each iteration the same shapes, so iterations stay comparable.
    std::mt19937 random(7);
    state.ResumeTiming();
    for (int i = 0; i < kShapes; ++i) {
      resetPath(s.path);
      int32_t cx = static_cast<int32_t>(random() % kWidth), cy = static_cast<int32_t>(random() % kHeight);
      int n = 3 + static_cast<int>(random() % 6);
      for (int k = 0; k < n; ++k) {
        // The offset runs from -150 to 149, so points near an edge fall off the screen and the
        // fill has to clip. The cast comes before the subtraction because the generator's numbers
        // are unsigned.
        int32_t x = (cx + static_cast<int32_t>(random() % 300) - 150) * kOne;
        int32_t y = (cy + static_cast<int32_t>(random() % 300) - 150) * kOne;
        if (k == 0) RAS_moveTo(s.path, x, y);
        else RAS_lineTo(s.path, x, y);
      }
      RAS_closePath(s.path);
      // Even shapes are opaque with fill rule 0, odd ones have alpha 0x80 with rule 1, so the two
      // properties change together.
      uint32_t colour = (i % 2 == 0 ? 0xFF000000u : 0x80000000u) | (static_cast<uint32_t>(random()) & 0xFFFFFF);
      RasPaint paint{RAS_PAINT_SOLID, i % 2, colour, nullptr, nullptr, nullptr};
      RAS_fillPath(s.surface, &paint, s.path, &s.mask);
    }
  }
  state.SetItemsProcessed(state.iterations() * kShapes);
  state.SetLabel("shapes");
}
BENCHMARK(BM_RandomFilledShapes)->Unit(benchmark::kMillisecond);

// 240 cubics across the screen stroked 6 pixels wide with square caps.
void BM_StrokedCubics(benchmark::State& state) {
  constexpr int kCurves = 240;
  for (auto _ : state) {
    state.PauseTiming();
    Scene s = freshScene();
    std::mt19937 random(11);
    state.ResumeTiming();
    for (int i = 0; i < kCurves; ++i) {
      resetPath(s.path);
      s.path->capMode = RAS_CAP_SQUARE;
      auto x = [&] { return static_cast<int32_t>(random() % kWidth) * kOne; };
      auto y = [&] { return static_cast<int32_t>(random() % kHeight) * kOne; };
      RAS_moveTo(s.path, x(), y());
      RAS_curveTo(s.path, x(), y(), x(), y(), x(), y());
      // Multiplying by 0x10101 repeats i in the three colour bytes: 17 gives 0x111111 and the last
      // curve, 239, gives 0xEFEFEF, so the alpha byte is never disturbed.
      RasPaint paint{RAS_PAINT_SOLID, 0, 0xFF000000u | static_cast<uint32_t>(i * 0x10101), nullptr, nullptr, nullptr};
      RAS_strokePath(s.surface, &paint, s.path, 6 * kOne, &s.mask);
    }
  }
  state.SetItemsProcessed(state.iterations() * kCurves);
  state.SetLabel("shapes");
}
BENCHMARK(BM_StrokedCubics)->Unit(benchmark::kMillisecond);

// One polyline of 2,000 points wandering over the screen, stroked 2 pixels wide.
void BM_Polyline2000(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Scene s = freshScene();
    std::mt19937 random(13);
    state.ResumeTiming();
    int32_t x = kWidth / 2, y = kHeight / 2;
    RAS_moveTo(s.path, x * kOne, y * kOne);
    for (int i = 1; i < 2000; ++i) {
      // Each step moves -40 to 40 pixels, and the clamp includes the far edge, so x may be 1920
      // itself.
      x = std::clamp<int32_t>(x + static_cast<int32_t>(random() % 81) - 40, 0, kWidth);
      y = std::clamp<int32_t>(y + static_cast<int32_t>(random() % 81) - 40, 0, kHeight);
      RAS_lineTo(s.path, x * kOne, y * kOne);
    }
    RasPaint paint{RAS_PAINT_SOLID, 0, 0xFF204080u, nullptr, nullptr, nullptr};
    RAS_strokePath(s.surface, &paint, s.path, 2 * kOne, &s.mask);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("polylines");
}
BENCHMARK(BM_Polyline2000)->Unit(benchmark::kMillisecond);

}  // namespace
