// The first painter set at 1280 x 800: a full redraw of a 1000-object page of
// rectangles, gradients, lines, ovals, arcs, polygons and polylines, beside the
// same redraw of a page of 1000 rectangles; one soft shadow of blur 49
// under a 400 x 300 box; and fills of a 32000 x 32000 box on the page (a
// radial, a slanted linear and a straight axial gradient) beside the plain
// fill of the same box: each costs what the page shows of it.
#include <benchmark/benchmark.h>

#include <cstring>
#include <functional>

#include "core/config_record.h"
#include "core/heap.h"
#include "draw/draw_context.h"
#include "draw/draw_frame.h"
#include "draw/draw_ellipse.h"
#include "draw/draw_gradient_fill.h"
#include "draw/draw_page_hooks.h"
#include "draw/draw_pixel.h"
#include "draw/draw_prim.h"
#include "draw/draw_shapes.h"
#include "page/object_table.h"
#include "page/teq_if.h"
#include "page/teq_reader.h"
#include "page/teq_scale.h"
#include "page/teq_writer.h"
#include "page/view_state.h"
#include "widgets/drop_shadow.h"
#include "widgets/idegrade_hp.h"
#include "widgets/xdegrade_vp.h"
#include "widgets/xline.h"
#include "widgets/xoval.h"
#include "widgets/xpolygon.h"
#include "widgets/xrectangle.h"

#include "bench_view.h"

namespace {

constexpr int32_t kWidth = 1280;
constexpr int32_t kHeight = 800;

void freshView() {
  benchview::freshView("painters_bench", kWidth, kHeight);
  TEQ_resetReader();
  TEQ_resetScale();
  XRECT_register();
  IDEGRADEHP_register();
  XDEGRADEVP_register();
  XLINE_register();
  XOVAL_register();
  XPOLYGON_register();
}

TeqWMPainter withRecords(std::initializer_list<std::pair<uint16_t, const char*>> records) {
  TeqWMPainter mp;
  for (auto [property, text] : records) {
    TeqWRepaint r;
    r.property = property;
    r.value = TeqWValue::of(VK_STRING, text);
    mp.repaints.push_back(r);
  }
  return mp;
}

// Writes one painter of the cell's kind at (x, y), 30 x 30.
void writeCell(TeqWriter& w, int kind, int x, int y) {
  TeqWPainter p;
  p.x = x, p.y = y, p.w = 30, p.h = 30;
  TeqVectorSink body;
  TeqWriter b(body, w.version());
  auto named = [&p](const char* name, int number) {
    p.className = name;
    p.classNumber = number;
  };
  switch (kind) {
    case 0: named("XRectangleP", 1), b.mpainter(TeqWMPainter{}, 0); break;
    case 1: named("XRectangleP", 1), b.mpainter(withRecords({{45, "30"}, {105, "160"}}), 0); break;
    case 2: named("XLineP", 2), b.mpainter(TeqWMPainter{}, 0), b.point(x, y); break;
    case 3: named("XOvalP", 7), b.mpainter(TeqWMPainter{}, 0); break;
    case 4: named("XOvalP", 7), b.mpainter(withRecords({{34, "0"}, {35, "90"}, {47, "4"}}), 0); break;
    case 5:
    case 6: {
      named(kind == 5 ? "XPolygoneP" : "XPolylineP", kind == 5 ? 8 : 13);
      b.mpainter(kind == 5 ? withRecords({{56, "20"}}) : TeqWMPainter{}, 0);
      const int pts[][2] = {{0, 30}, {8, 0}, {15, 20}, {22, 0}, {30, 30}};
      b.varint(5);
      for (auto& pt : pts) b.packedPoint(x + pt[0], y + pt[1]);
      break;
    }
    default: named("XDegradeVP", 11), b.mpainter(TeqWMPainter{}, 0); break;
  }
  w.painter(p, body.bytes);
}

// 1000 painters in a 40 x 25 grid; kinds() chooses each one's kind.
void loadPage(const std::function<int(int)>& kindOf) {
  TeqVectorSink sink;
  TeqWriter w(sink, 105);
  w.header();
  w.interior(true);
  w.outline(true);
  w.interiorColor(0x3060C0);
  w.outlineColor(0x202020);
  w.lineWidth(2);
  for (int i = 0; i < 1000; ++i) writeCell(w, kindOf(i), (i % 40) * 32, (i / 40) * 32);
  w.endMarker();
  std::strcpy(TEQ_reader().pageName, "bench.teq");
  TeqMemorySource s(sink.bytes);
  if (teqFileReader(s) != 0 || OB_table().count != 1000) std::abort();
}

void fullRedraws(benchmark::State& state) {
  for (auto _ : state) {
    VM_state().fullRedraw = 1;
    VM_redraw();
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}

void BM_FullRedraw1000Rectangles(benchmark::State& state) {
  freshView();
  loadPage([](int) { return 0; });
  fullRedraws(state);
}
BENCHMARK(BM_FullRedraw1000Rectangles)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FullRedraw1000MixedPainters(benchmark::State& state) {
  freshView();
  loadPage([](int i) { return i % 8; });
  fullRedraws(state);
}
BENCHMARK(BM_FullRedraw1000MixedPainters)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SoftShadowBlur49Under400x300(benchmark::State& state) {
  freshView();
  DRAW_ctx().width = kWidth;
  DRAW_ctx().height = kHeight;
  if (GW_CreateVirtualHDC() != 1) std::abort();
  for (auto _ : state) DS_drawShadow(6, 6, 49, 0x404040, 255, DS_pack(100, 100), DS_pack(400, 300));
}
BENCHMARK(BM_SoftShadowBlur49Under400x300)->Unit(benchmark::kMicrosecond)->UseRealTime();

void pageBuffer() {
  freshView();
  DRAW_ctx().width = kWidth;
  DRAW_ctx().height = kHeight;
  if (GW_CreateVirtualHDC() != 1) std::abort();
}

constexpr int32_t kHugeSide = 32000;

void BM_PlainFill32000Box(benchmark::State& state) {
  pageBuffer();
  for (auto _ : state) GW_FillRect(0, 0, kHugeSide, kHugeSide, 0x3060C0);
}
BENCHMARK(BM_PlainFill32000Box)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Argument: 0 radial, 1 linear at 30 degrees, 2 axial at 90 degrees, 3 radial blended.
void BM_GradientFill32000Box(benchmark::State& state) {
  pageBuffer();
  const int kind = int(state.range(0));
  const uint8_t alpha = kind == 3 ? 128 : 255;
  const GradientSpec spec{kind == 0 || kind == 3 ? GRADIENT_RADIAL : kind == 1 ? GRADIENT_LINEAR : GRADIENT_AXIAL,
                          30, 40, 0, int16_t(kind == 1 ? 30 : 90), alpha, alpha, 0x2040F0, 0xF08010};
  for (auto _ : state) DRAW_gradientRect(0, 0, kHugeSide, kHugeSide, &spec);
}
BENCHMARK(BM_GradientFill32000Box)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The outlines and the shadow of a 32000 x 32000 box on the page. Argument: 0
// a blended rounded frame of width 5, 1 a dashed frame, 2 a dashed ellipse of
// width 3, 3 a blended filled ellipse, 4 a soft shadow of blur 49, 5 a plain
// ellipse outline, 6 a rounded rectangle filled blended.
void BM_Outline32000Box(benchmark::State& state) {
  pageBuffer();
  const int kind = int(state.range(0));
  for (auto _ : state) {
    switch (kind) {
      case 0: DRAW_roundRectFrameAlpha(-100, -100, kHugeSide, kHugeSide, 4000, 0x202020, 128, 5); break;
      case 1: DRAW_rectFrameStyled(-100, -100, kHugeSide, kHugeSide, 0x202020, DRAW_LINE_DASH, 1); break;
      case 2: DRAW_ellipseFrameStyled(-15000, -15000, kHugeSide, kHugeSide, 0x202020, DRAW_LINE_DASH, 3); break;
      case 3: DRAW_fillEllipseAlpha(-15000, -15000, kHugeSide, kHugeSide, 0x202020, 128); break;
      case 4: DS_drawShadow(6, 6, 49, 0x404040, 255, DS_pack(0, 0), DS_pack(kHugeSide, kHugeSide)); break;
      case 5: DRAW_ellipseFrame(-15000, -15000, kHugeSide, kHugeSide, 0x202020); break;
      default: DRAW_fillRoundRectAlpha(-100, -100, kHugeSide, kHugeSide, 4000, 0x202020, 128); break;
    }
  }
}
BENCHMARK(BM_Outline32000Box)->DenseRange(0, 6)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
