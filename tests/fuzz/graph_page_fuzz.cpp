// Feeds bytes to the page-file reader with the graph painter registered, then
// paints, updates, presses and asks every graph of the page, bound to an online
// trend with a few samples. A hostile page must never crash or hang it.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_page_support.h"
#include "core/config_record.h"
#include "core/heap.h"
#include "core/ramdisk.h"
#include "data/co_store.h"
#include "data/data_hooks.h"
#include "data/ppo_store.h"
#include "draw/draw_context.h"
#include "draw/draw_pixel.h"
#include "history/igraphic.h"
#include "history/trend_props.h"
#include "history/trend_records.h"
#include "page/act_engine.h"
#include "page/object_table.h"
#include "page/painter_factory.h"
#include "page/pointer_input.h"
#include "page/teq_if.h"
#include "page/teq_reader.h"
#include "page/teq_scale.h"
#include "page/view_state.h"

namespace {

// Trend 1 is described once through macro variables, with curve a from 0 to 100 and curve b from
// -1 to 1, and every run reads a page whose graphs may bind to it. The first input byte is shared
// out: bits 0 to 2 go to the page read, bits 3, 4, 5 and 7 set the trend's variables before it,
// and bit 6 picks the samples. Each graph is painted first, given samples if it has a trend with
// curves, then updated and pressed.
void setUp() {
  static bool done = false;
  if (done) return;
  done = true;
  fuzzpage::startPainters(96, 64);
  RD_init();
  TEQ_resetPainterLoaders();
  IGRAPHIC_register();
  DATA_hooks().EM_readMacroCO = EM_readMacroCO;
  DATA_hooks().EM_writeMacroCO = EM_writeMacroCO;
  CO_setValue("@MACROActiveTrends.1", "a\t0\t100\t255,0,0\nb\t-1\t1\n");
  CO_setValue("@MACROActiveTrendsMouseDownVal.1", "");
  CO_setValue("@MACROActiveTrendsMouseDownAction.1", "");
  CO_setValue("@MACROMaxStoreTime.1", "60");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setUp();
  if (size < 2) return 0;
  const uint8_t mode = data[0];
  // Both outcomes are written on every run, so no setting stays from the input before. Mode 0xA0,
  // for example, gives the X axis "3", the fill mode "1;0.5" and the other two "0".
  CO_setValue("@MACROReverseDirection.1", (mode & 8) != 0 ? "1" : "0");
  CO_setValue("@MACROAutoYAxeDescr.1", (mode & 16) != 0 ? "1" : "0");
  CO_setValue("@MACROAutoXAxeDescr.1", (mode & 32) != 0 ? "3" : "0");
  CO_setValue("@MACRODrawTrdFillMode.1", (mode & 128) != 0 ? "1;0.5" : "0");
  fuzzpage::readPage(data + 1, size - 1, mode);

  const ObjectTable& t = OB_table();
  if (t.count < 0 || t.count > OB_MAX_OBJECTS) std::abort();
  for (int16_t id = 0; id < t.count; ++id) {
    TeqObject* o = t.slots[id];
    // The notify function is what shows that the object is an IGraphicP, so this test has to come
    // before the cast.
    if (o == nullptr || o->notify != IGraphicP_notify) continue;
    auto* g = reinterpret_cast<IGraphicP*>(o);
    OB_notify(id, NE_PAINT, 0, nullptr);
    if (g->trend != nullptr && g->trend->curves->count > 0) {
      auto* c = static_cast<TrendCurve*>(g->trend->curves->head->data);
      // Bit 6 clear stores 0, 30, 60, 90 and 120, the last above curve a's maximum; set, it stores
      // up to 4e300, still a finite double. The times are 13 apart.
      for (int i = 0; i < 5; ++i) EM_storePoint(g->trend, c, (mode & 64) != 0 ? 1e300 * i : i * 30.0,
                                                g->trend->windowStart + i * 13);
      // Offset 20 falls between the stored 13 and 26, so this point arrives out of time order,
      // with the status bit carried in its time.
      EM_storePoint(g->trend, c, 3, (g->trend->windowStart + 20) | static_cast<int64_t>(TREND_STATUS_BIT));
    }
    OB_notify(id, NE_REPAINT_CHANGED, 0, nullptr);
    PressRecord press{static_cast<int16_t>(o->x + o->w / 2), static_cast<int16_t>(o->y + o->h / 2), 1, 0, 0, nullptr};
    ObPoint point{press.x, press.y};
    OB_notify(id, NE_GESTURE_CLAIM, 0, &point);
    OB_notify(id, NE_PRESS, 0, &press);
    OB_notify(id, NE_PAINT, 0, nullptr);
    OB_notify(id, NE_PRELOAD, 0, nullptr);
    OB_notify(id, NE_WINDOW_LOST_FOCUS, 0, nullptr);
    OB_notify(id, NE_FOCUSABLE, 0, nullptr);
  }
  for (int16_t id = 0; id < t.count; ++id)
    if (t.slots[id] != nullptr) OB_notify(id, NE_DELETE, 0, nullptr);
  // Comes after the deletes because graphs hold pointers to their trends.
  EM_clearView();
  return 0;
}
