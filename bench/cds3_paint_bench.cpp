// The V3 paint interpreter: one paint buffer of 10,000 mixed commands (fills,
// rectangles, ellipses, polygons, lines, short texts, button frames) at 800 x 480
// and 1920 x 1080, clipped to 1 or to 50 invalidated rectangles, beside plain
// QPainter making the same draws on a QImage (clipped alike), the yardstick;
// and CDS3_addRect filling a list of 1000 rectangles. Wall time.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "../tools/cds3paint/cds3_paint_builder.h"
#include "bench_view.h"
#include "codesys/cds3_paint.h"
#include "codesys/cds3_session.h"
#include "core/heap.h"
#include "data/co_store.h"

// After the page headers: Qt takes "slots" as a keyword.
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QRegion>

namespace {

constexpr int kCommands = 10000;

void freshPage(int width, int height) {
  CDS3_reset();
  MU_resetAll();
  benchview::freshView("cds3_paint_bench", width, height);
  GW_BeginFrame();
  CO_initStore();
  CDS3_init();
  CDS3_resetDrawingState();
}

// The invalidated rectangles: the whole page, or a grid of 10 x 5.
std::vector<QRect> invalidated(int width, int height, int count) {
  std::vector<QRect> out;
  if (count == 1) {
    out.emplace_back(0, 0, width, height);
    return out;
  }
  for (int row = 0; row < 5; ++row)
    for (int col = 0; col < 10; ++col)
      out.emplace_back(col * width / 10 + 2, row * height / 5 + 2, width / 10 - 4, height / 5 - 4);
  return out;
}

// The shape of command i: its kind and box.
struct Draw {
  int kind;  // 0 rect, 1 ellipse, 2 polygon, 3 line, 4 text, 5 button
  int x, y, w, h;
  uint32_t argb;
};

std::vector<Draw> draws(int width, int height) {
  std::vector<Draw> out;
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 8) & 0xFFFF; };
  for (int i = 0; i < kCommands / 2; ++i) {
    const int w = 10 + int(next() % 120), h = 8 + int(next() % 60);
    out.push_back({i % 6, int(next() % unsigned(width - w)), int(next() % unsigned(height - h)), w, h,
                   0xFF000000u | (next() << 8) | (next() & 0xFF)});
  }
  return out;
}

cds3paint::Buffer paintBuffer(int width, int height, int rects) {
  cds3paint::Buffer b;
  for (const QRect& r : invalidated(width, height, rects))
    b.add(cds3paint::invalidate(b, r.x(), r.y(), r.right(), r.bottom()));
  b.add(cds3paint::font(b, 0xFF000000, 0, 12, "DejaVu Sans"));
  b.add(cds3paint::line(b, 0, 0xFF000000, 1));
  // Each draw is two commands: its colour and the shape.
  for (const Draw& d : draws(width, height)) {
    b.add(cds3paint::fill(b, 0, d.argb));
    switch (d.kind) {
      case 0: b.add(cds3paint::rect(b, 0, d.x, d.y, d.x + d.w, d.y + d.h)); break;
      case 1: b.add(cds3paint::rect(b, 2, d.x, d.y, d.x + d.w, d.y + d.h)); break;
      case 2: b.add(b.record(2).u16(0).u16(4).points({d.x, d.y, d.x + d.w, d.y + d.h / 3, d.x + d.w / 2, d.y + d.h, d.x, d.y + d.h / 2})); break;
      case 3: b.add(cds3paint::rect(b, 4, d.x, d.y, d.x + d.w, d.y + d.h)); break;
      case 4: b.add(cds3paint::text(b, d.x, d.y, d.x + d.w, d.y + d.h, 5, "Level 42")); break;
      default: b.add(b.record(23).points({d.x, d.y, 0, 0, d.x + d.w, d.y + d.h, 0, 0}).u8(0).u8(1).u16(2).color(d.argb)); break;
    }
  }
  return b;
}

void BM_PaintBuffer(benchmark::State& state) {
  const int width = int(state.range(0)), height = int(state.range(1)), rects = int(state.range(2));
  freshPage(width, height);
  const cds3paint::Buffer b = paintBuffer(width, height, rects);
  for (auto _ : state) CDS3_runPaintBuffer(b.bytes(), b.size(), 0);
  state.SetItemsProcessed(state.iterations() * kCommands);
  state.counters["bytes"] = double(b.size());
}
BENCHMARK(BM_PaintBuffer)->Args({800, 480, 1})->Args({800, 480, 50})->Args({1920, 1080, 1})->Args({1920, 1080, 50})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

// The same draws with QPainter, clipped to the same rectangles.
void BM_QPainterSameDraws(benchmark::State& state) {
  benchview::freshView("cds3_paint_bench", 64, 64);
  const int width = int(state.range(0)), height = int(state.range(1)), rects = int(state.range(2));
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(Qt::white);
  const std::vector<Draw> all = draws(width, height);
  QRegion clip;
  for (const QRect& r : invalidated(width, height, rects)) clip += r;
  QFont font("DejaVu Sans");
  font.setPixelSize(12);
  for (auto _ : state) {
    QPainter p(&image);
    p.setClipRegion(clip);
    p.setFont(font);
    p.setPen(QPen(Qt::black, 1));
    for (const Draw& d : all) {
      const QColor c = QColor::fromRgb(d.argb);
      p.setBrush(c);
      switch (d.kind) {
        case 0: p.drawRect(d.x, d.y, d.w, d.h); break;
        case 1: p.drawEllipse(d.x, d.y, d.w, d.h); break;
        case 2: {
          const QPoint pts[4] = {{d.x, d.y}, {d.x + d.w, d.y + d.h / 3}, {d.x + d.w / 2, d.y + d.h}, {d.x, d.y + d.h / 2}};
          p.drawPolygon(pts, 4);
          break;
        }
        case 3: p.drawLine(d.x, d.y, d.x + d.w, d.y + d.h); break;
        case 4: p.drawText(QRect(d.x, d.y, d.w, d.h), Qt::AlignCenter, "Level 42"); break;
        default:
          p.fillRect(d.x, d.y, d.w, d.h, c);
          p.drawRect(d.x, d.y, d.w, d.h);
          break;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kCommands);
}
BENCHMARK(BM_QPainterSameDraws)->Args({800, 480, 1})->Args({800, 480, 50})->Args({1920, 1080, 1})->Args({1920, 1080, 50})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

// 1000 rectangles, none inside another: each is compared with all before it.
void BM_AddRect1000(benchmark::State& state) {
  MU_resetAll();
  std::vector<DrawRect> rects;
  for (int i = 0; i < 1000; ++i) rects.push_back({int16_t(i % 40 * 20), int16_t(i / 40 * 20), 15, 15});
  for (auto _ : state) {
    MU_clearHeap3();
    LinkedList list;
    LL_init(&list);
    list.allocator = MU_allocHeap3;
    list.releaser = nullptr;
    for (const DrawRect& r : rects) CDS3_addRect(&list, r);
    benchmark::DoNotOptimize(list.count);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_AddRect1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
