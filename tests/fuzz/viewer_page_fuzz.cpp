// Feeds bytes to the page-file reader with the file viewer registered, then
// paints every viewer it made over CO and FILE contents with markup, presses
// rows and the scrollbar, sends the navigation keys, edits and deletes it.
// A hostile page must never crash or hang the viewer.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/config_record.h"
#include "core/file_handle.h"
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
#include "platform/edit_request.h"
#include "widgets/file_viewer.h"

#include "fuzz_page_support.h"

namespace {

// The static flag limits this to the first input, so list.txt is written once and not again for
// each input.
void setUp() {
  static bool done = false;
  if (done) return;
  done = true;
  fuzzpage::startPainters(160, 120);
  cfg.mem_ramdisk_kb = 1024;
  cfg.sip = 1;
  TEQ_resetPainterLoaders();
  FILEVIEWER_register();
  // Holds both forms of a tab: \t in the second line is a real tab byte, while \\t in "row\\tcell"
  // leaves a backslash and a t for the viewer to translate.
  const char* list = "#sp;120,0,40\n#sbc;255,0,0#\ta\tb\n#!c\nrow\\tcell\n#sfc;0,0,255;blue\n";
  FileHandle w = RD_open("list.txt", "w");
  FS_fileWriteString(list, w);
  FS_close(w);
}

// Queues press and release together, so one dispatch handles both in that order.
void key(const char* name) {
  KB_pushKey(KB_PRESS, 0, name);
  KB_pushKey(KB_RELEASE, 0, name);
  KB_dispatchQueue();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setUp();
  if (size < 2) return 0;
  // The mode byte is not part of the page, which starts at data + 1; hence the minimum of two
  // bytes.
  const uint8_t mode = data[0];
  KB_reset();
  CO_setValue("v", (mode & 0x08) ? "a\\tb\nc\n#sbc;0,255,0;d\n3" : "12");
  fuzzpage::readPage(data + 1, size - 1, mode);

  const ObjectTable& t = OB_table();
  // The count bounds the loop below, so a value out of range must stop the run before a slot is
  // read.
  if (t.count < 0 || t.count > OB_MAX_OBJECTS) std::abort();
  for (int16_t id = 0; id < t.count; ++id) {
    TeqObject* o = t.slots[id];
    // Matching the notify function is what makes the cast to FileViewerObject below valid.
    if (o == nullptr || o->notify != FileViewerP_notify) continue;
    o->state |= (mode & 0x10) ? OB_STATE_FOCUS : 0;
    OB_notify(id, NE_PAINT, 0, nullptr);
    OB_notify(id, NE_PAINT, 0, nullptr);
    const auto* viewer = reinterpret_cast<FileViewerObject*>(o);
    for (int row = 0; row < 3; ++row) {
      // Presses 2 pixels inside the left edge at y + 2, y + 15 and y + 28.
      PressRecord press{static_cast<int16_t>(o->x + 2), static_cast<int16_t>(o->y + 2 + 13 * row), 1, 0, 0, nullptr};
      OB_notify(id, NE_PRESS, 0, &press);
      OB_notify(id, NE_RELEASE, 0, &press);
    }
    if (viewer->scrollbar.w > 0) {
      PressRecord arrow{static_cast<int16_t>(viewer->scrollbar.x + 1), static_cast<int16_t>(viewer->scrollbar.y + 1), 1,
                        0, 0, nullptr};
      OB_notify(id, NE_PRESS, 0, &arrow);
      OB_notify(id, NE_RELEASE, 0, &arrow);
    }
    for (const char* name : {"DOWN", "DOWN", "UP", "LEFT", "ENTER"}) key(name);
    // The commit carries a null pointer, so the text has to be handed over under this id first.
    EDIT_handOverText(id, "typed");
    OB_notify(id, NE_EDIT_COMMIT, 0, nullptr);
    key("ESC");
    OB_notify(id, NE_REPAINT_CHANGED, 0, nullptr);
    OB_notify(id, NE_FOCUSABLE, 0, nullptr);
    OB_notify(id, NE_OWNS_KEY, 0, const_cast<char*>("ENTER"));
    OB_notify(id, NE_WINDOW_LOST_FOCUS, 0, nullptr);
    OB_notify(id, NE_FOCUS_LOST, 0, nullptr);
    // Deletion comes last: neither o nor viewer is used after it.
    OB_notify(id, NE_DELETE, 0, nullptr);
  }
  return 0;
}
