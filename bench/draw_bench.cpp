// The drawing layer at 1280 x 800: clearing and presenting a whole frame,
// filled rectangles, short texts and one full page of mixed primitives.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <cstdio>

#include "core/config_record.h"
#include "draw/draw_context.h"
#include "draw/draw_ellipse.h"
#include "draw/draw_frame.h"
#include "draw/draw_pixel.h"
#include "draw/draw_prim.h"
#include "draw/draw_shapes.h"
#include "draw/draw_text.h"
#include "draw/gfx_font_cache.h"

namespace {

constexpr int32_t kWidth = 1280;
constexpr int32_t kHeight = 800;
constexpr int kBatch = 10000;

// Fonts need the application object; headless.
void ensureApplication() {
  if (QCoreApplication::instance() != nullptr) return;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "draw_bench";
  static char* argv[] = {name, nullptr};
  static QGuiApplication app(argc, argv);
}

// A 32-bit page of 1280 x 800 presented to a window picture of the same size.
void freshPage() {
  ensureApplication();
  std::memset(&cfg, 0, sizeof cfg);
  CFG_ensureInitialised();
  DRAW_reset();
  DrawContext& c = DRAW_ctx();
  c.bitsPerPixel = 32;
  c.bytesPerPixel = 4;
  c.displaySetupPending = 0;
  GW_DetectPixelFormat();
  DRAW_setPageSize(kWidth, kHeight);
  GW_AttachWindow(kWidth, kHeight, [](const pgfx::Rect&) {});
  GW_BeginFrame();
}

void BM_ClearAndPresent(benchmark::State& state) {
  freshPage();
  for (auto _ : state) {
    GW_BeginFrame();
    DRAW_clearPage();
    GW_PresentFrame();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("frames");
}
BENCHMARK(BM_ClearAndPresent)->Unit(benchmark::kMillisecond);

void BM_FilledRectangles(benchmark::State& state) {
  freshPage();
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      int32_t x = (i * 37) % (kWidth - 60), y = (i * 53) % (kHeight - 40);
      GW_FillRect(x, y, 20 + i % 40, 10 + i % 30, ColorRef(i * 2654435761u) & 0xFFFFFF);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.SetLabel("rectangles");
}
BENCHMARK(BM_FilledRectangles)->Unit(benchmark::kMillisecond);

void BM_ShortTexts(benchmark::State& state) {
  freshPage();
  DRAW_setFont(GFX_getFont("Arial", 0, 12));
  char text[16];
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      std::snprintf(text, sizeof text, "%d.%d bar", i % 1000, i % 10);
      int32_t x = (i * 37) % (kWidth - 80), y = (i * 53) % (kHeight - 20);
      DRAW_text(text, x, y, 80, 18, 0x4, 0x000000);
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.SetLabel("texts");
}
BENCHMARK(BM_ShortTexts)->Unit(benchmark::kMillisecond);

// A page like an operator panel: a background, framed tiles with values,
// gauges, alpha overlays, lines and polygons, then presented.
void drawMixedPage() {
  static const int16_t arrowX[] = {0, 40, 40, 60, 40, 40, 0};
  static const int16_t arrowY[] = {10, 10, 0, 20, 40, 30, 30};
  DRAW_clearPage();
  DRAW_setFont(GFX_getFont("Arial", 0, 12));
  char text[32];
  for (int32_t row = 0; row < 8; ++row) {
    for (int32_t col = 0; col < 8; ++col) {
      int32_t x = 10 + col * 158, y = 10 + row * 98;
      int32_t n = row * 8 + col;
      DRAW_fillRoundRectAlpha(x, y, 150, 90, 12, 0xF0E0D0, 255);
      DRAW_roundRectFrameStyled(x, y, 150, 90, 12, 0x404040, n % 3 == 0 ? 1 : 0, 1);
      std::snprintf(text, sizeof text, "Tank %d", n);
      DRAW_text(text, x + 6, y + 4, 140, 16, 0, 0x000000);
      std::snprintf(text, sizeof text, "%d.%d m3", n * 7 % 100, n % 10);
      DRAW_text(text, x + 6, y + 22, 140, 16, 0x2, 0x800000);
      DRAW_fillRectAlpha(x + 6, y + 44, 100, 12, 0x00A000, 255);
      DRAW_fillRectAlpha(x + 6 + n % 100, y + 44, 100 - n % 100, 12, 0xFFFFFF, 160);
      DRAW_rectFrameAlpha(x + 6, y + 44, 100, 12, 0x000000, 255, 1);
      DRAW_ellipseFillFrameAlpha(x + 112, y + 40, 30, 30, n % 2 ? 0x00FF00 : 0x0000FF, 255, 0x000000, 255, 2);
      GW_DrawLine(x + 6, y + 70, x + 140, y + 80 - n % 10, 0x0000FF, 2);
      DRAW_fillPolygon(arrowX, arrowY, 7, x + 80, y + 60, 0x0080FF, n % 2 ? 255 : 128);
    }
  }
  GW_PresentFrame();
}

void BM_MixedPage(benchmark::State& state) {
  freshPage();
  for (auto _ : state) {
    GW_BeginFrame();
    drawMixedPage();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("pages");
}
BENCHMARK(BM_MixedPage)->Unit(benchmark::kMillisecond);

}  // namespace
