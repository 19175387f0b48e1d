#pragma once
// The view manager on the manual clock: a temporary application folder, the
// stores at program start, and recording fakes in every view-manager hook.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/config_record.h"
#include "core/heap.h"
#include "core/log.h"
#include "core/os_files.h"
#include "core/ramdisk.h"
#include "data/co_store.h"
#include "data/data_handover.h"
#include "data/ppo_store.h"
#include "data/sysvar.h"
#include "page/html_page.h"
#include "page/mpainter.h"
#include "page/object_table.h"
#include "page/painter_factory.h"
#include "page/teq_hooks.h"
#include "page/teq_if.h"
#include "page/teq_scale.h"
#include "page/view_state.h"
#include "support/test_support.h"

namespace viewtest {

// What the fakes saw.
struct Record {
  int frames = 0;          // presented frames
  int cycles = 0;          // cycle services run (once per cycle)
  std::vector<int64_t> cycleTicks;
  std::vector<std::string> errorPages;
  int dialogsOpened = 0;
  int pumps = 0;
  // The update pass's input pump answers true on this call (0: never).
  int pumpReportsWorkAt = 0;
  bool pointerHeld = false;
  bool pointerPressed = false;
  // Stop the run once the clock has run this long since the set-up.
  int64_t stopAtMs = 60000;
  int64_t startTick = 0;
  std::vector<std::pair<int16_t, int16_t>> notifies;  // (id, event)
  std::vector<std::string> processes;
};

inline Record& record() {
  static Record r;
  return r;
}

inline int16_t recordingNotify(int16_t id, int16_t event, int32_t, void* pointer) {
  record().notifies.emplace_back(id, event);
  return OB_defaultNotify(id, event, pointer);
}

// An object on heap 1 that records its events.
inline int16_t addObject() {
  int16_t id = -1;
  TeqObject* object = OB_LoadObj(sizeof(TeqObject), &id);
  object->notify = recordingNotify;
  object->w = object->h = 10;
  return id;
}

// Rectangles of pages written by the page-file writer: each records its events.
struct RectObject {
  TeqObject header;
  MPainter* mpainter;
};

inline int rectLoader(TeqSource& s, TeqAttrs* attrs, int) {
  int16_t id = -1;
  auto* object = reinterpret_cast<RectObject*>(OB_LoadObj(sizeof(RectObject), &id));
  if (object == nullptr) return 0;
  TEQ_applyAttributes(&object->header, attrs);
  object->mpainter = static_cast<MPainter*>(MU_allocHeap1(sizeof(MPainter)));
  int result = MP_loadMPainter(s, &object->header, object->mpainter);
  if (result != 0) {
    teq_errno = result;
    OB_unregister(id);
  }
  object->header.notify = recordingNotify;
  return 0;
}

#ifdef TEQWRITE_BIN
// A 640 x 480 page of `rectangles` rectangles, so that the object count names the page.
inline bool writeRectanglePage(const lvtest::TempDir& dir, const std::string& name, int rectangles) {
  std::string text = "version 105\ndimension 640 480\ninterior on\ninterior-color #3060C0\n";
  for (int i = 0; i < rectangles; ++i)
    text += "painter XRectangleP " + std::to_string(10 + 40 * i) + " 10 30 30\nend\n";
  std::string description = dir.file(name + ".txt");
  lvtest::writeFile(description, text);
  std::string command = std::string(TEQWRITE_BIN) + " '" + description + "' '" + dir.file(name) + "'";
  return std::system(command.c_str()) == 0;
}
#endif

inline void installFakes() {
  VmHooks& h = VM_hooks();
  h.presentFrame = [] { ++record().frames; };
  h.sampleTrends = [] {
    Record& r = record();
    ++r.cycles;
    r.cycleTicks.push_back(CLK_tickMs());
    if (CLK_tickMs() - r.startTick >= r.stopAtMs) VM_state().running = 0;
  };
  h.drawErrorPage = [](const char* text, const char* second) {
    record().errorPages.push_back(std::string(text) + "|" + second);
  };
  h.openDialogView = [] {
    ++record().dialogsOpened;
    VM_state().dialogRequest = 0;
  };
  h.pointerHeld = [] { return record().pointerHeld; };
  h.pointerPressed = [] { return record().pointerPressed; };
  h.inputPump = [] {
    Record& r = record();
    ++r.pumps;
    return r.pumpReportsWorkAt != 0 && r.pumps == r.pumpReportsWorkAt;
  };
  h.startProcess = [](const char* command) { record().processes.push_back(command); };
}

class ViewEnv {
 public:
  ViewEnv() {
    lvtest::resetCoreState();
    // Ticks start well above 0: a tick of 0 means "never" to some fields.
    CLK_useManual(1700000000000, 100000);
    OS_setAppFolder(dir_.path().c_str());
    OS_setHmiPath(dir_.path().c_str());
    cfg.debug_level = 1;
    std::strcpy(cfg.log_file, "view_log.txt");
    LOG_enable(true);
    cfg.scaleMode = 1.0f;
    cfg.scale_factor = 1.0f;
    TEQ_resetReader();
    TEQ_resetScale();
    TEQ_resetHooks();
    TEQ_resetLayers();
    OB_reset();
    OB_resetHooks();
    MP_reset();
    CO_resetStore();
    CO_initStore();
    PPO_reset();
    SV_reset();
    DATA_resetHandover();
    RD_reset();
    VM_resetState();
    VM_resetHooks();
    HTML_reset();
    HTML_resetHooks();
    record() = Record();
    record().startTick = CLK_tickMs();
    installFakes();
  }
  ~ViewEnv() {
    DATA_resetHandover();
    RD_reset();
    LOG_reset();
    CLK_useSystem();
  }
  ViewEnv(const ViewEnv&) = delete;
  ViewEnv& operator=(const ViewEnv&) = delete;

  std::string log() {
    LOG_flush();
    return lvtest::readFile(dir_.file("view_log.txt"));
  }
  const lvtest::TempDir& dir() const { return dir_; }

 private:
  lvtest::TempDir dir_;
};

}  // namespace viewtest
