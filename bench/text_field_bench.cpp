// Text fields at 1280 x 800: an update redraw of a page of 1000 fields showing
// COs when 10 of the values changed and when a tenth changed, beside the same
// update of 1000 page-file rectangles (nothing to redraw) as the yardstick.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include "core/config_record.h"
#include "core/heap.h"
#include "data/co_store.h"
#include "data/ppo_store.h"
#include "draw/draw_context.h"
#include "draw/draw_frame.h"
#include "draw/draw_page_hooks.h"
#include "draw/draw_pixel.h"
#include "page/act_engine.h"
#include "page/object_table.h"
#include "page/view_state.h"
#include "widgets/text_field.h"
#include "widgets/xrectangle.h"

#include "bench_view.h"

namespace {

constexpr int32_t kWidth = 1280;
constexpr int32_t kHeight = 800;

void freshView() {
  benchview::freshView("text_field_bench", kWidth, kHeight);
  CO_resetStore();
  PPO_reset();
  MU_clearHeap2();
  CO_initStore();
  ACT_registerHooks();
  TF_reset();
  TEXTFIELD_register();
}

void coName(char* out, int i) { std::snprintf(out, 16, "v%d", i); }

// 1000 fields of 30 x 30 in a 40 x 25 grid, each showing its own CO.
void makeFields() {
  char name[16];
  for (int i = 0; i < 1000; ++i) {
    coName(name, i);
    CO_setValue(name, "0");
    TextFieldObject* o = TF_createTextField(30, 30, name, 0, 0);
    TeqObject& h = o->header;
    h.x = o->mpainter.x = static_cast<int16_t>((i % 40) * 32);
    h.y = o->mpainter.y = static_cast<int16_t>((i / 40) * 32);
    h.flags |= 0x03;
    h.fillColor = 0xF0F0F0;
    h.lineColor = 0x202020;
    h.lineWidth = 1;
  }
}

void updateRedraw(benchmark::State& state, int changed) {
  freshView();
  makeFields();
  VM_state().fullRedraw = 1;
  VM_redraw();
  char name[16];
  char value[16];
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ++round;
    std::snprintf(value, sizeof value, "%d", round);
    for (int i = 0; i < changed; ++i) {
      coName(name, (i * 97) % 1000);
      CO_setValue(name, value);
    }
    state.ResumeTiming();
    VM_state().fullRedraw = 0;
    VM_redraw();
  }
}

void BM_TextFieldUpdate10Of1000(benchmark::State& state) { updateRedraw(state, 10); }
BENCHMARK(BM_TextFieldUpdate10Of1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_TextFieldUpdate100Of1000(benchmark::State& state) { updateRedraw(state, 100); }
BENCHMARK(BM_TextFieldUpdate100Of1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Yardstick: the update of 1000 page-file rectangles, which only compare and present.
void BM_RectangleUpdate1000(benchmark::State& state) {
  freshView();
  XRECT_register();
  for (int i = 0; i < 1000; ++i) {
    auto x = static_cast<int16_t>((i % 40) * 32), y = static_cast<int16_t>((i / 40) * 32);
    TeqObject* o = XRectangleP_create(x, y, 30, 30, 0xF0F0F0, 0x202020);
    auto* painter = static_cast<MPainter*>(MU_allocHeap1(sizeof(MPainter)));
    std::memset(painter, 0, sizeof *painter);
    painter->x = x;
    painter->y = y;
    painter->w = painter->h = 30;
    reinterpret_cast<XRectangleObject*>(o)->mpainter = painter;
  }
  VM_state().fullRedraw = 1;
  VM_redraw();
  for (auto _ : state) {
    VM_state().fullRedraw = 0;
    VM_redraw();
  }
}
BENCHMARK(BM_RectangleUpdate1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
