// The file viewer at 1280 x 800 over an alarm-style file of 100000 lines, drawn
// scrolled to line 50000: with the default reload (the file copied, scanned and
// drawn at every draw) and with a reload only at the first draw; beside the
// yardstick of std::getline to that line plus QPainter text for the visible rows.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "core/config_record.h"
#include "core/heap.h"
#include "core/os_files.h"
#include "data/co_store.h"
#include "draw/draw_context.h"
#include "page/act_engine.h"
#include "page/mpainter.h"
#include "page/object_table.h"
#include "support/test_support.h"
#include "widgets/file_viewer.h"

#include "bench_view.h"

// After the page headers: Qt takes "slots" as a keyword.
#include <QFont>
#include <QImage>
#include <QPainter>

namespace {

constexpr int32_t kWidth = 1280;
constexpr int32_t kHeight = 800;
constexpr int kLines = 100000;
constexpr int kFirst = 50000;
constexpr int kRowHeight = 13;

struct Folder {
  lvtest::TempDir dir;
  std::string path;
  Folder() {
    path = dir.file("alarms.txt");
    std::ofstream out(path, std::ios::binary);
    out << "#sp;0,20,70,85\n#!alarm list\n";
    char line[160];
    for (int i = 0; i < kLines; ++i) {
      const char* colour = i % 3 == 0 ? "#sbc;255,224,224#" : i % 3 == 1 ? "#sbc;224,255,224#" : "";
      // Now and then a text with an escaped TAB.
      std::snprintf(line, sizeof line, "%s2024-03-%02d %02d:%02d:%02d\tPump %d pressure high%s\tACTIVE\t%d\n", colour,
                    1 + i % 28, i % 24, i % 60, (i * 7) % 60, i % 400, i % 50 == 0 ? "\\tcheck valve" : "", i);
      out << line;
    }
  }
};

Folder& folder() {
  static Folder f;
  return f;
}

FileViewerObject* makeViewer(const char* reload) {
  benchview::freshView("file_viewer_bench", kWidth, kHeight);
  cfg.mem_ramdisk_kb = 32768;
  OS_setAppFolder(folder().dir.path().c_str());
  OS_setHmiPath(folder().dir.path().c_str());
  CO_resetStore();
  CO_initStore();
  ACT_registerHooks();
  int16_t id = -1;
  auto* o = reinterpret_cast<FileViewerObject*>(OB_LoadObj(sizeof(FileViewerObject), &id));
  TeqObject& h = o->header;
  h.w = kWidth;
  h.h = kHeight;
  h.flags = 0x01;
  h.fillColor = 0xFFFFFF;
  h.lineColor = 0x000000;
  h.notify = FileViewerP_notify;
  MpRepaintValues content{5, VK_FILE, "alarms.txt"};
  MP_buildRecord(0, &o->mpainter, nullptr, 2, &content);
  MP_setRepaintSource(1, o->mpainter.repaints, 28, VK_STRING, reload);
  o->mpainter.w = kWidth;
  o->mpainter.h = kHeight;
  o->handle = -1;
  o->reader = FileViewerP_readFileChar;
  o->sourceName = o->privateName;
  FileViewerP_reset(o, 1);
  o->scrollbar.alpha = 255;
  return o;
}

void drawAtMiddle(benchmark::State& state, const char* reload) {
  FileViewerObject* o = makeViewer(reload);
  FileViewerP_draw(o);
  if (o->lineCount != kLines) {
    std::fprintf(stderr, "lines %d missing %d\n", o->lineCount, o->sourceMissing);
    state.SkipWithError("the scan did not count every line");
  }
  for (auto _ : state) {
    o->firstVisible = kFirst;
    FileViewerP_draw(o);
  }
}

void BM_ViewerAtLine50000(benchmark::State& state) { drawAtMiddle(state, "0"); }
BENCHMARK(BM_ViewerAtLine50000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ViewerAtLine50000LoadedOnce(benchmark::State& state) { drawAtMiddle(state, "-1"); }
BENCHMARK(BM_ViewerAtLine50000LoadedOnce)->Unit(benchmark::kMillisecond)->UseRealTime();

// Yardstick: std::getline to line 50000, then the visible rows with QPainter.
void BM_GetlineAndQPainter(benchmark::State& state) {
  benchview::freshView("file_viewer_bench", kWidth, kHeight);
  QImage image(kWidth, kHeight, QImage::Format_RGB32);
  QFont font("Liberation Sans");
  font.setPixelSize(kRowHeight - 3);
  const int rows = kHeight / kRowHeight;
  for (auto _ : state) {
    std::ifstream in(folder().path, std::ios::binary);
    std::string line;
    for (int i = 0; i < kFirst + 2; ++i) std::getline(in, line);
    QPainter p(&image);
    p.fillRect(0, 0, kWidth, kHeight, Qt::white);
    p.setFont(font);
    p.setPen(Qt::black);
    for (int row = 0; row < rows && std::getline(in, line); ++row)
      p.drawText(QRect(1, row * kRowHeight, kWidth - 2, kRowHeight), Qt::AlignLeft, QString::fromUtf8(line.c_str()));
    benchmark::DoNotOptimize(image.constBits());
  }
}
BENCHMARK(BM_GetlineAndQPainter)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
