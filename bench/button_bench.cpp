// Buttons at 1280 x 800: an update redraw of a page of 1000 value-text buttons
// in which 10, or a tenth, of the values changed, beside the same update with
// no value changed and a full redraw of the page.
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
#include "widgets/ibutton.h"
#include "widgets/painter_common.h"

#include "bench_view.h"

namespace {

constexpr int32_t kWidth = 1280;
constexpr int32_t kHeight = 800;
constexpr int kButtons = 1000;


// 1000 filled, framed buttons in a 40 x 25 grid, each showing the CO "v<i>" with a unit.
void makePage() {
  benchview::freshView("button_bench", kWidth, kHeight);
  CO_resetStore();
  MU_clearHeap2();
  CO_initStore();
  PPO_reset();
  ACT_registerHooks();
  IBUTTON_register();
  for (int i = 0; i < kButtons; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "v%d", i);
    CO_setValue(name, "0");
    auto x = static_cast<int16_t>((i % 40) * 32), y = static_cast<int16_t>((i / 40) * 32);
    ButtonObject* b = IButtonP_create(x, y, 30, 30, 1, 0, 0, 0, "", 0, "", 2, 1, VK_CO, name);
    if (b == nullptr) std::abort();
    MP_setRepaintSource(1, b->mpainter.repaints, 7, VK_STRING, "");
    b->header.flags |= FLAG_FILL;
    b->header.fillColor = 0xE0E0E0;
    b->header.lineWidth = 1;
  }
  VM_state().fullRedraw = 1;
  VM_redraw();
}

// Writes new values into the first `count` COs.
void change(int count, int round) {
  char name[16], text[16];
  std::snprintf(text, sizeof text, "%d", round);
  for (int i = 0; i < count; ++i) {
    std::snprintf(name, sizeof name, "v%d", i * (kButtons / count));
    CO_setValue(name, text);
  }
}

void updateWith(benchmark::State& state, int changed) {
  makePage();
  int round = 0;
  for (auto _ : state) {
    if (changed > 0) change(changed, ++round);
    VM_state().fullRedraw = 0;
    VM_redraw();
  }
}

void BM_ButtonUpdateNoneChanged(benchmark::State& state) { updateWith(state, 0); }
BENCHMARK(BM_ButtonUpdateNoneChanged)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ButtonUpdate10Of1000(benchmark::State& state) { updateWith(state, 10); }
BENCHMARK(BM_ButtonUpdate10Of1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ButtonUpdate100Of1000(benchmark::State& state) { updateWith(state, 100); }
BENCHMARK(BM_ButtonUpdate100Of1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ButtonFullRedraw1000(benchmark::State& state) {
  makePage();
  for (auto _ : state) {
    VM_state().fullRedraw = 1;
    VM_redraw();
  }
}
BENCHMARK(BM_ButtonFullRedraw1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
