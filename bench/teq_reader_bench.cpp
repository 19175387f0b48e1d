// Reading a page of 5000 objects, each with a common part (an action with a
// condition, two repaint records), through a loader like the painter classes'.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/config_record.h"
#include "core/heap.h"
#include "page/mpainter.h"
#include "page/object_table.h"
#include "page/painter_factory.h"
#include "page/teq_if.h"
#include "page/teq_reader.h"
#include "page/teq_scale.h"
#include "page/teq_writer.h"

#include "bench_painter_record.h"

namespace {

// Also the count the table must show after each read, so that a page read only in part cannot pass
// as a result.
constexpr int kObjects = 5000;

using benchpage::BenchObject;
using benchpage::loader;

// Writes the page into memory in file order: header, size and font first, then the objects, then
// the end marker. No disk access enters the measurement.
std::vector<uint8_t> page() {
  TeqVectorSink sink;
  TeqWriter w(sink, 105);
  w.header();
  w.dimension(1280, 800);
  w.font(TeqWFont{"Liberation Sans", 0, 12, true, false});
  for (int i = 0; i < kObjects; ++i) {
    // A new fill colour before every 50th object, 100 in all. The red part wraps at 256, so i =
    // 300 gives 44.
    if (i % 50 == 0) w.interiorColor(TEQ_rgb(static_cast<uint8_t>(i), 100, 200));
    TeqWPainter p;
    // Every object stays inside the page: x is at most 1199 + 80 = 1279 of 1280, y at most 759 +
    // 24 = 783 of 800.
    p.x = (i * 37) % 1200, p.y = (i * 53) % 760, p.w = 80, p.h = 24;
    p.classNumber = 3;
    p.typeCode = 22;
    TeqWMPainter mp;
    TeqWAction a;
    a.trigger = TRIG_MOUSE_UP;
    a.code = 2;
    // The object's number is in the name, so the reader meets a different string in each object.
    a.destination = TeqWValue::of(VK_PPO, "Line1.Motor" + std::to_string(i) + ".Start");
    a.source = TeqWValue::of(VK_STRING, "1");
    a.condition = TeqWCondition::comparison(1, TeqWValue::of(VK_CO, "LV_UserLevel"), TeqWValue::of(VK_STRING, "2"));
    mp.actions.push_back(a);
    TeqWRepaint text;
    text.property = 1;
    text.value = TeqWValue::of(VK_LANG, "Motor @PPO_Line1.Motor" + std::to_string(i) + ".Speed@ rpm");
    text.condition = TeqWCondition::always();
    TeqWRepaint fill;
    fill.property = 39;
    fill.value = TeqWValue::colour(TEQ_rgb(255, 0, 0));
    fill.condition = TeqWCondition::comparison(3, TeqWValue::of(VK_PPO, "Line1.Alarm"), TeqWValue::of(VK_STRING, "0"));
    mp.repaints = {text, fill};
    w.painterWithCommonPart(p, mp);
  }
  w.endMarker();
  return sink.bytes;
}

void BM_ReadPageOf5000Objects(benchmark::State& state) {
  cfg.mem_heap1_kb = 65536;
  cfg.scaleMode = 1.0f;
  // The table of an earlier run points into heap 1: empty it before the heaps go.
  OB_reset();
  MU_resetAll();
  // Every loader id gets the same function, so whichever one the reader picks for an object, the
  // bench loader runs.
  for (int id = 0; id < PL_COUNT; ++id) TEQ_setPainterLoader(static_cast<PainterLoaderId>(id), loader);
  const std::vector<uint8_t> bytes = page();
  for (auto _ : state) {
    // The objects go first, while the memory they lie in is still valid; then heap 1 is cleared,
    // so that each pass reads into an empty heap.
    OB_deletePageObjects();
    MU_clearHeap1();
    TeqMemorySource s(bytes);
    if (teqFileReader(s) != 0 || OB_table().count != kObjects) {
      state.SkipWithError("page not read");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kObjects);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  // kIsRate divides the total by the elapsed time, which turns the count into objects per second.
  state.counters["objects/s"] = benchmark::Counter(static_cast<double>(state.iterations() * kObjects),
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadPageOf5000Objects)->Unit(benchmark::kMillisecond);

}  // namespace
