// The bar graph and gauge painter and the drop-down list at 1280 x 800: an
// update redraw of 200 instruments with 20 values changed (the view manager's
// walk over all 200, without presenting the frame), beside QPainter drawing
// those 20 dials; and a drop-down list rebuilt from a 1 MB file, beside copying
// that file.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/config_record.h"
#include "core/heap.h"
#include "core/os_files.h"
#include "core/ramdisk.h"
#include "data/co_store.h"
#include "data/ppo_store.h"
#include "page/act_engine.h"
#include "page/object_table.h"
#include "page/teq_if.h"
#include "page/teq_reader.h"
#include "page/teq_scale.h"
#include "page/teq_writer.h"
#include "page/view_state.h"
#include "widgets/drop_down_list.h"
#include "widgets/ibar_graph.h"

#include "bench_view.h"

#include <QImage>
#include <QPainter>

namespace {

constexpr int32_t kWidth = 1280;
constexpr int32_t kHeight = 800;
constexpr int kGauges = 200;
constexpr int kChanged = 20;
constexpr int kCell = 64;  // 20 x 10 gauges of 60 x 60

TeqWRepaint record(uint16_t property, uint8_t kind, const char* text) {
  TeqWRepaint r;
  r.property = property;
  r.value = TeqWValue::of(kind, text);
  return r;
}

void readPage(const TeqVectorSink& sink, int16_t expected) {
  std::strcpy(TEQ_reader().pageName, "bench.teq");
  TeqMemorySource s(sink.bytes);
  if (teqFileReader(s) != 0 || OB_table().count != expected) std::abort();
}

void freshStores(const char* name) {
  benchview::freshView(name, kWidth, kHeight);
  TEQ_resetReader();
  TEQ_resetScale();
  CO_resetStore();
  MU_clearHeap2();
  CO_initStore();
  PPO_reset();
  ACT_registerHooks();
}

// 200 instruments from 225 to -45 degrees with a scale every 10, each showing CO g<i>.
void makeGauges() {
  freshStores("gauge_bench");
  IBARGRAPH_register();
  TeqVectorSink sink;
  TeqWriter w(sink, 105);
  w.header();
  w.interior(true);
  w.outline(true);
  w.interiorColor(0x30A050);
  w.outlineColor(0x203040);
  w.lineWidth(1);
  for (int i = 0; i < kGauges; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "g%d", i);
    CO_setValue(name, "30");
    TeqWMPainter mp;
    mp.repaints = {record(34, VK_STRING, "225"), record(35, VK_STRING, "-45"), record(31, VK_STRING, ""),
                   record(26, VK_STRING, ""),    record(5, VK_CO, name)};
    TeqWPainter p;
    p.classNumber = 16;
    p.className = "CircularGaugeP";
    p.x = (i % 20) * kCell, p.y = (i / 20) * kCell, p.w = 60, p.h = 60;
    w.painterWithCommonPart(p, mp);
  }
  w.endMarker();
  readPage(sink, kGauges);
  VM_state().fullRedraw = 1;
  VM_redraw();
  // The drawing of an update, not the copy of the whole frame to the window.
  VM_hooks().presentFrame = [] {};
}

// The value of every tenth gauge, by round.
double valueOf(int round) { return 5 + (round * 37) % 90; }

void change(int round) {
  char name[16], text[16];
  std::snprintf(text, sizeof text, "%g", valueOf(round));
  for (int i = 0; i < kChanged; ++i) {
    std::snprintf(name, sizeof name, "g%d", i * (kGauges / kChanged));
    CO_setValue(name, text);
  }
}

void BM_GaugeUpdate20Of200(benchmark::State& state) {
  makeGauges();
  int round = 0;
  for (auto _ : state) {
    change(++round);
    VM_state().fullRedraw = 0;
    VM_redraw();
  }
  state.SetItemsProcessed(state.iterations() * kChanged);
}
BENCHMARK(BM_GaugeUpdate20Of200)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The yardstick: the same 20 dials drawn with QPainter (aliased) into a 32-bit
// picture of the page's size: the value sector, the dial, the needle and the ticks.
void BM_QPainter20Dials(benchmark::State& state) {
  benchview::freshView("gauge_bench", kWidth, kHeight);
  QImage image(kWidth, kHeight, QImage::Format_RGB32);
  image.fill(Qt::white);
  int round = 0;
  for (auto _ : state) {
    const double v = valueOf(++round);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, false);
    for (int i = 0; i < kChanged; ++i) {
      const int g = i * (kGauges / kChanged);
      const int x = (g % 20) * kCell, y = (g / 20) * kCell;
      const QRect box(x, y, 60, 60);
      const int needle = 225 - static_cast<int>(270 * v / 100);
      p.setPen(QColor(0x40, 0x30, 0x20));
      p.setBrush(QColor(0x50, 0xA0, 0x30));
      p.drawPie(box, needle * 16, (225 - needle) * 16);
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(box);
      const QPoint c = box.center();
      const double rad = needle * M_PI / 180;
      p.drawLine(c, QPoint(c.x() + static_cast<int>(std::cos(rad) * 30), c.y() - static_cast<int>(std::sin(rad) * 30)));
      for (int t = 0; t <= 10; ++t) {
        const double a = (225 - 27 * t) * M_PI / 180;
        p.drawLine(QPoint(c.x() + static_cast<int>(std::cos(a) * 30), c.y() - static_cast<int>(std::sin(a) * 30)),
                   QPoint(c.x() + static_cast<int>(std::cos(a) * 27), c.y() - static_cast<int>(std::sin(a) * 27)));
      }
    }
    p.end();
    benchmark::DoNotOptimize(image.constBits());
  }
  state.SetItemsProcessed(state.iterations() * kChanged);
}
BENCHMARK(BM_QPainter20Dials)->Unit(benchmark::kMicrosecond)->UseRealTime();

// ---- the drop-down list over a 1 MB file

std::string folder() {
  static std::string dir = [] {
    std::string d = (std::filesystem::temp_directory_path() / ("gauge_bench_" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(d);
    std::ofstream out(d + "/list.txt", std::ios::binary);
    // 1 MB of lines of 50 characters and a line feed: about 20000 entries.
    std::string line(50, 'x');
    for (int written = 0; written < (1 << 20); written += 51) out << line << '\n';
    return d;
  }();
  return dir;
}

DropDownListObject* makeList() {
  freshStores("gauge_bench");
  cfg.mem_ramdisk_kb = 8192;
  RD_init();
  OS_setHmiPath(folder().c_str());
  DROPDOWN_register();
  TeqVectorSink sink;
  TeqWriter w(sink, 105);
  w.header();
  TeqWMPainter mp;
  TeqWAction a;
  a.trigger = TRIG_MOUSE_DOWN;
  a.code = 8;
  a.destination = TeqWValue::of(VK_STRING, "");
  a.source = TeqWValue::of(VK_STRING, "");
  a.params = {TeqWValue::of(VK_FILE, "list.txt")};
  mp.actions = {a};
  mp.repaints = {record(5, VK_CO, "choice")};
  TeqWPainter p;
  p.classNumber = 15;
  p.className = "DropDownListP";
  p.x = 100, p.y = 100, p.w = 200, p.h = 24;
  w.painterWithCommonPart(p, mp);
  w.endMarker();
  readPage(sink, 1);
  return reinterpret_cast<DropDownListObject*>(OB_get(0));
}

void BM_DropDownRebuildFrom1MBFile(benchmark::State& state) {
  DropDownListObject* o = makeList();
  for (auto _ : state) DropDownListP_buildListFile(o);
  if (o->entryCount < 20000) std::abort();
  state.SetBytesProcessed(state.iterations() * (1 << 20));
}
BENCHMARK(BM_DropDownRebuildFrom1MBFile)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Copy1MBFile(benchmark::State& state) {
  const std::string from = folder() + "/list.txt", to = folder() + "/copy.txt";
  for (auto _ : state)
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  state.SetBytesProcessed(state.iterations() * (1 << 20));
}
BENCHMARK(BM_Copy1MBFile)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
