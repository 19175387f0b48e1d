// The view manager at 1280 x 800: a full redraw of a 1000-object page with its
// presentation, an update redraw in which 10 of those objects changed, and a
// start from the demo's start page to its first presented frame.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/config_record.h"
#include "core/heap.h"
#include "core/os_files.h"
#include "core/ramdisk.h"
#include "page/start_page.h"
#include "data/co_store.h"
#include "data/ppo_store.h"
#include "draw/draw_context.h"
#include "draw/draw_frame.h"
#include "draw/draw_page_hooks.h"
#include "draw/draw_pixel.h"
#include "page/object_table.h"
#include "page/teq_hooks.h"
#include "page/teq_if.h"
#include "page/teq_scale.h"
#include "page/view_state.h"
#include "support/test_support.h"
#include "widgets/xrectangle.h"

#include "bench_view.h"

namespace {

constexpr int32_t kWidth = 1280;
constexpr int32_t kHeight = 800;

void freshView() {
  benchview::freshView("view_bench", kWidth, kHeight);
  XRECT_register();
}

// 1000 framed rectangles in a 40 x 25 grid; all but the first `changing` of them
// come from a page file (they repaint only when their properties change).
void makePage(int changing) {
  for (int i = 0; i < 1000; ++i) {
    auto x = static_cast<int16_t>((i % 40) * 32), y = static_cast<int16_t>((i / 40) * 32);
    TeqObject* o = XRectangleP_create(x, y, 30, 30, 0x3060C0 + static_cast<uint32_t>(i), 0x202020);
    o->lineWidth = 2;
    if (i >= changing) {
      auto* painter = static_cast<MPainter*>(MU_allocHeap1(sizeof(MPainter)));
      std::memset(painter, 0, sizeof *painter);
      painter->x = x;
      painter->y = y;
      painter->w = painter->h = 30;
      reinterpret_cast<XRectangleObject*>(o)->mpainter = painter;
    }
  }
}

void BM_FullRedraw1000(benchmark::State& state) {
  freshView();
  makePage(0);
  for (auto _ : state) {
    VM_state().fullRedraw = 1;
    VM_redraw();
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_FullRedraw1000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UpdateRedraw10Of1000(benchmark::State& state) {
  freshView();
  makePage(10);
  VM_state().fullRedraw = 1;
  VM_redraw();
  for (auto _ : state) {
    VM_state().fullRedraw = 0;
    VM_redraw();
  }
}
BENCHMARK(BM_UpdateRedraw10Of1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The demo in a temporary application folder, its page written by teqwrite.
struct DemoFolder {
  lvtest::TempDir dir;
  DemoFolder() {
    std::string demo = lvtest::sourceDir() + "/examples/demo";
    lvtest::writeFile(dir.file("Start.html"), lvtest::readFile(demo + "/Start.html"));
    std::string command =
        std::string(TEQWRITE_BIN) + " '" + demo + "/pages/Demo0.txt' '" + dir.file("Demo0.teq") + "'";
    if (std::system(command.c_str()) != 0) std::abort();
  }
};

void BM_StartToFirstFrame(benchmark::State& state) {
  static DemoFolder folder;
  freshView();
  OS_setAppFolder(folder.dir.path().c_str());
  OS_setHmiPath(folder.dir.path().c_str());
  for (auto _ : state) {
    VM_resetState();
    VM_state().running = 1;
    VM_init();
    VM_clearAll();
    char name[VM_PAGE_NAME_SIZE] = "Start.html";
    if (loadHtmlFile(name) != 1) state.SkipWithError("the start page did not load");
    VM_redraw();
    VM_clearView();
    VM_state().state = VS_NONE;
  }
}
BENCHMARK(BM_StartToFirstFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
