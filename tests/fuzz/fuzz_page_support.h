#pragma once
// What the painter fuzz targets share: a small 32-bit back buffer with the CO
// store and the action engine, and a fuzzed page read the way the view reads one,
// its scale mode and target kind taken from the input's mode byte.
#include <cstdint>
#include <cstring>

#include "core/config_record.h"
#include "core/heap.h"
#include "data/co_store.h"
#include "data/ppo_store.h"
#include "draw/draw_context.h"
#include "draw/draw_pixel.h"
#include "page/act_engine.h"
#include "page/object_table.h"
#include "page/teq_reader.h"
#include "page/teq_scale.h"
#include "page/view_state.h"

namespace fuzzpage {

inline void startPainters(int32_t width, int32_t height) {
  CFG_ensureInitialised();
  cfg.mem_heap1_kb = 16384;
  cfg.show_selection = 1;
  DrawContext& c = DRAW_ctx();
  c.bitsPerPixel = 32;
  c.bytesPerPixel = 4;
  c.displaySetupPending = 0;
  GW_DetectPixelFormat();
  c.width = width;
  c.height = height;
  GW_CreateVirtualHDC();
  CO_initStore();
  ACT_registerHooks();
}

// Mode bits 0-1 the scale mode, bit 2 a converted CoDeSys page.
inline void readPage(const uint8_t* page, size_t size, uint8_t mode) {
  MU_clearHeap1();
  OB_reset();
  PPO_clearList();
  TEQ_resetReader();
  TEQ_resetScale();
  static const float scaleModes[] = {1.0f, 0.0f, -1.0f, 2.5f};
  cfg.scaleMode = scaleModes[mode & 3];
  VM_state().targetKind = (mode & 0x04) ? 2 : 0;
  std::strcpy(TEQ_reader().pageName, "fuzz.teq");
  TeqMemorySource s(page, size);
  teqFileReader(s);
}

}  // namespace fuzzpage
