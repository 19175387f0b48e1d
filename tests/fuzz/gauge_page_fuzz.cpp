// Feeds bytes to the page-file reader with the bar graph and the drop-down list
// registered, then paints, updates, presses, moves, releases and keys every one
// of them on a small back buffer. A hostile page must never crash or hang them.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/config_record.h"
#include "core/heap.h"
#include "core/ramdisk.h"
#include "data/co_store.h"
#include "data/ppo_store.h"
#include "draw/draw_context.h"
#include "draw/draw_pixel.h"
#include "page/act_engine.h"
#include "page/keyboard.h"
#include "page/object_table.h"
#include "page/painter_factory.h"
#include "page/pointer_input.h"
#include "page/teq_if.h"
#include "page/teq_reader.h"
#include "page/teq_scale.h"
#include "page/view_state.h"
#include "widgets/drop_down_list.h"
#include "widgets/ibar_graph.h"

namespace {

// The process keeps one 96 by 64 drawing context and one set of registered painters, while each
// run clears heap 1, the object table and the reader, scale and keyboard state before reading its
// page. The first input byte only steers the run and the bytes after it are the page. Once read,
// the objects are found in the object table, told apart by their notify function and driven
// through a fixed series of events, each meeting the state the one before it left.
void setUp() {
  static bool done = false;
  if (done) return;
  done = true;
  CFG_ensureInitialised();
  cfg.mem_heap1_kb = 16384;
  cfg.show_selection = 1;
  DrawContext& c = DRAW_ctx();
  c.bitsPerPixel = 32;
  c.bytesPerPixel = 4;
  c.displaySetupPending = 0;
  GW_DetectPixelFormat();
  c.width = 96;
  c.height = 64;
  c.pageWidth = 96;
  c.pageHeight = 64;
  GW_CreateVirtualHDC();
  RD_init();
  CO_initStore();
  ACT_registerHooks();
  TEQ_resetPainterLoaders();
  IBARGRAPH_register();
  DROPDOWN_register();
}

// Queues only the press and dispatches at once, so a key is handled before the next event is sent.
void key(const char* name) {
  KB_pushNamedKey(name, KB_PRESS);
  KB_dispatchQueue();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setUp();
  if (size < 2) return 0;
  const uint8_t mode = data[0];
  MU_clearHeap1();
  OB_reset();
  DDL_reset();
  KB_reset();
  PPO_clearList();
  TEQ_resetReader();
  TEQ_resetScale();
  static const float scaleModes[] = {1.0f, 0.0f, -1.0f, 2.5f};
  cfg.scaleMode = scaleModes[mode & 3];
  VM_state().targetKind = (mode & 0x04) ? 2 : 0;
  CO_setValue("v", (mode & 0x08) ? "12.5" : "1e308");
  std::strcpy(TEQ_reader().pageName, "fuzz.teq");
  TeqMemorySource s(data + 1, size - 1);
  // The result is not looked at: whatever objects the table holds after a failed read are driven
  // too.
  teqFileReader(s);

  const ObjectTable& t = OB_table();
  if (t.count < 0 || t.count > OB_MAX_OBJECTS) std::abort();
  for (int16_t id = 0; id < t.count; ++id) {
    TeqObject* o = t.slots[id];
    if (o == nullptr) continue;
    if (o->notify == IBarGraphP_notify) {
      OB_notify(id, NE_PAINT, 0, nullptr);
      // Set between paint and update, so the first update can meet a changed value and the second
      // an unchanged one. A later bar graph already starts with it.
      CO_setValue("v", (mode & 0x20) ? "-7" : "nan");
      OB_notify(id, NE_REPAINT_CHANGED, 0, nullptr);
      OB_notify(id, NE_REPAINT_CHANGED, 0, nullptr);
      continue;
    }
    if (o->notify != DropDownListP_notify) continue;
    // A clear bit 4 leaves the state as the page gave it, though focusId names the object either
    // way.
    o->state |= (mode & 0x10) ? OB_STATE_FOCUS : 0;
    OB_table().focusId = id;
    OB_notify(id, NE_PAINT, 0, nullptr);
    MoveRecord move{};
    PressRecord press{static_cast<int16_t>(o->x + 1), static_cast<int16_t>(o->y + 1), 1, 0, 0, &move};
    OB_notify(id, NE_PRESS, 0, &press);
    OB_notify(id, NE_RELEASE, 0, &press);
    OB_notify(id, NE_PAINT, 0, nullptr);
    // Overwrites the record that press points to, so the later events passing press see this move.
    // With y 10 and h 20 it lies at y 60 and the second press at y 35, both below the object.
    move = MoveRecord{static_cast<int16_t>(o->x + 2), static_cast<int16_t>(o->y + o->h + 30), 0, 40, 1, 0};
    OB_notify(id, NE_MOVE, 0, &move);
    PressRecord second{static_cast<int16_t>(o->x + 2), static_cast<int16_t>(o->y + o->h + 5), 1, 0, 0, &move};
    OB_notify(id, NE_PRESS, 0, &second);
    OB_notify(id, NE_RELEASE, 0, &second);
    key("ENTER");
    key("DOWN");
    key("UP");
    OB_notify(id, NE_REPAINT_CHANGED, 0, nullptr);
    key("ENTER");
    key("ESC");
    OB_notify(id, NE_SHOW_TOOLTIP, 0, &press);
    OB_notify(id, NE_CAPTURE_HIT, 0, &press);
  }
  // A separate pass over all kinds of objects, so none is deleted before the last one was driven.
  for (int16_t id = 0; id < t.count; ++id)
    if (t.slots[id] != nullptr) OB_notify(id, NE_DELETE, 0, nullptr);
  return 0;
}
