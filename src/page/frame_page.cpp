// The frame page around the visualization and its content window.
#include "page/frame_page.h"

#include "core/file_handle.h"
#include "core/heap.h"
#include "core/log.h"
#include "page/object_table.h"
#include "page/teq_hooks.h"
#include "page/teq_if.h"
#include "page/teq_scale.h"
#include "page/view_state.h"

namespace {

// Reads one page ahead of all later ones and keeps its objects and its part of heap 1 beneath
// them. Only two flags are remembered here, whether the page was read and whether the offset
// counts. The window's position and size are asked from the profile hook at each use. Loading sets
// the flags and resetting clears them, so the queries fall back to no window and no offset.
FramePageHooks defaultHooks() {
  return FramePageHooks{
      .profile = [] { return FrameProfile{"", 0, 0, 0, 0}; },
      .setProfileSize = [](int32_t, int32_t) {},
      .resizeMainWindow = [](int32_t, int32_t) {},
      .showConnectingScreen = [] {},
  };
}

FramePageHooks hooks = defaultHooks();

struct FrameState {
  bool loaded = false;
  bool offsetInEffect = false;
};
FrameState frame;

// A null name counts as none, and "//frame.teq" gives "frame.teq". The result points into the
// profile's own string.
const char* frameName() {
  const char* name = hooks.profile().name;
  if (name == nullptr) return "";
  while (*name == '/' || *name == '\\') ++name;
  return name;
}

}  // namespace

FramePageHooks& VM_frameHooks() { return hooks; }
void VM_resetFrameHooks() { hooks = defaultHooks(); }

bool VM_framePageConfigured() { return frameName()[0] != '\0'; }
bool VM_framePageLoaded() { return frame.loaded; }

bool VM_hasContentFrame() {
  if (!frame.loaded) return false;
  FrameProfile p = hooks.profile();
  return p.w > 0 && p.h > 0;
}

// Left and top belong to the window, right and bottom do not: a scaled left of 10 and width of 100
// take x from 10 to 109.
bool VM_inContentFrame(int32_t x, int32_t y) {
  if (!VM_hasContentFrame()) return true;
  FrameProfile p = hooks.profile();
  // The window scales with the page, as the offset of the page's objects does.
  int16_t left = static_cast<int16_t>(p.x), top = static_cast<int16_t>(p.y);
  int16_t width = static_cast<int16_t>(p.w), height = static_cast<int16_t>(p.h);
  TEQ_scaleShort(&left, 0);
  TEQ_scaleShort(&top, 1);
  TEQ_scaleShort(&width, 0);
  TEQ_scaleShort(&height, 1);
  return left <= x && x < left + width && top <= y && y < top + height;
}

void VM_contentFrameOrigin(int16_t* x, int16_t* y) {
  *x = 0;
  *y = 0;
  if (!frame.offsetInEffect) return;
  FrameProfile p = hooks.profile();
  *x = static_cast<int16_t>(p.x);
  *y = static_cast<int16_t>(p.y);
}

void VM_resetFramePage() {
  ObjectTable& table = OB_table();
  if (table.firstOfPage > 0) {
    // The frame's objects become page objects once more and go with the page.
    table.firstOfPage = 0;
    OB_deletePageObjects();
    MU_releaseKeptHeap1();
  }
  frame = FrameState{};
}

void VM_loadFramePage() {
  const char* name = frameName();
  if (name[0] == '\0') return;
  // The frame is a local file even while the pages come from a controller.
  const int32_t remote = FS_isRemoteMode();
  FS_setRemoteMode(0);
  OB_table().firstOfPage = 0;
  TeqReader& reader = TEQ_reader();
  // Load mode and remote mode are put back before the result is looked at, so a failed read
  // changes neither.
  const uint8_t mode = reader.loadMode;
  reader.loadMode = 0;
  const int32_t result = VM_loadTeqFile(name, 0, 0);
  reader.loadMode = mode;
  FS_setRemoteMode(remote);
  if (result != 0) {
    LOG_print(1, "Frame page not loaded: %s\n", name);
    return;
  }
  // With 12 frame objects read, ids 0 to 11 stay and the next page starts at 12.
  OB_table().firstOfPage = OB_table().count;
  MU_keepHeap1();
  frame.loaded = true;
  const int32_t width = TEQ_hooks().pageWidth(), height = TEQ_hooks().pageHeight();
  hooks.setProfileSize(width, height);
  hooks.resizeMainWindow(width, height);
  VM_redrawLocked();
  if (remote != 0) hooks.showConnectingScreen();
  FrameProfile p = hooks.profile();
  // Set only after the read, as the frame's own objects must not be moved by the offset.
  frame.offsetInEffect = p.x != 0 || p.y != 0;
}
