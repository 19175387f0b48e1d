// Feeds bytes to the page-file reader with the button painter registered, then
// paints, repaints, presses, releases and drags every button it made on a
// small back buffer. A hostile page must never crash or hang the painter.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/config_record.h"
#include "core/heap.h"
#include "data/co_store.h"
#include "data/ppo_store.h"
#include "draw/draw_context.h"
#include "draw/draw_pixel.h"
#include "page/act_engine.h"
#include "page/object_table.h"
#include "page/painter_factory.h"
#include "page/pointer_input.h"
#include "page/teq_if.h"
#include "page/teq_reader.h"
#include "page/teq_scale.h"
#include "page/view_state.h"
#include "widgets/ibutton.h"

#include "fuzz_page_support.h"

namespace {

// The static flag makes this run once per process, so later inputs reuse the same back buffer and
// loaders. The loader table is reset before the button registers, since a reset afterwards would
// drop its loader.
void setUp() {
  static bool done = false;
  if (done) return;
  done = true;
  fuzzpage::startPainters(96, 64);
  TEQ_resetPainterLoaders();
  IBUTTON_register();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setUp();
  if (size < 2) return 0;
  const uint8_t mode = data[0];
  // Bit 3 of the first byte chooses between a numeric and a non-numeric value; it is set before
  // the page is read.
  CO_setValue("v", (mode & 0x08) ? "12.5" : "x");
  fuzzpage::readPage(data + 1, size - 1, mode);

  const ObjectTable& t = OB_table();
  // Checked first because the loop below indexes the slots up to this count.
  if (t.count < 0 || t.count > OB_MAX_OBJECTS) std::abort();
  for (int16_t id = 0; id < t.count; ++id) {
    TeqObject* o = t.slots[id];
    if (o == nullptr || o->notify != IButtonP_notify) continue;
    // With bit 4 clear the OR adds nothing, so the state stays as the reader left it.
    o->state |= (mode & 0x10) ? OB_STATE_FOCUS : 0;
    OB_notify(id, NE_PAINT, 0, nullptr);
    OB_notify(id, NE_REPAINT_CHANGED, 0, nullptr);
    MoveRecord move{};
    // The press lands one pixel inside the object's origin: an object at 10,20 is pressed at
    // 11,21. It keeps a pointer to move, so refilling move below also changes what the release
    // carries.
    PressRecord press{static_cast<int16_t>(o->x + 1), static_cast<int16_t>(o->y + 1), 1, 0, 0, &move};
    OB_notify(id, NE_PRESS, 0, &press);
    OB_notify(id, NE_SELECT, 0, nullptr);
    move = MoveRecord{0, 0, 37, -21, 0, 0};
    OB_notify(id, NE_MOVE, 0, &move);
    OB_notify(id, NE_RELEASE, 0, &press);
    OB_notify(id, NE_SLOT_RELEASED, 0, &move);
    OB_notify(id, NE_REPAINT_CHANGED, 0, nullptr);
    OB_notify(id, NE_ACTIVATE, 0, nullptr);
    OB_notify(id, NE_SHOW_TOOLTIP, 0, &press);
    OB_notify(id, NE_OWNS_KEY, 0, const_cast<char*>("ENTER"));
  }
  return 0;
}
