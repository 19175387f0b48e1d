#pragma once
// Shared set-up of the image fuzz targets: a small 32-bit back buffer to draw
// into, and the input handed over as a memory stream, in pieces so that reads
// cross piece ends.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "core/config_record.h"
#include "core/file_handle.h"
#include "core/heap.h"
#include "draw/draw_context.h"
#include "draw/draw_image.h"
#include "draw/draw_pixel.h"

namespace fuzzimg {

inline void ensureBackBuffer() {
  static bool ready = false;
  if (ready) return;
  ready = true;
  // Every decode clears the util heap whole: a small one keeps runs fast and
  // still holds what pictures of the fuzz build's size limit need.
  CFG_ensureInitialised();
  cfg.mem_utils_kb = 1024;
  DrawContext& c = DRAW_ctx();
  c.bitsPerPixel = 32;
  c.bytesPerPixel = 4;
  c.displaySetupPending = 0;
  GW_DetectPixelFormat();
  c.width = 64;
  c.height = 64;
  GW_CreateVirtualHDC();
}

inline FileHandle streamOf(const uint8_t* data, size_t size) {
  FileHandle h = FS_openMemoryStream(nullptr);
  if (h <= 0) return h;
  for (size_t at = 0; at < size; at += 4093) FS_chainAppend(h, data + at, int32_t(std::min<size_t>(4093, size - at)));
  return h;
}

// Every decode must leave no image draw open.
inline void checkBalanced() {
  if (GW_ImageDrawDepth() != 0) __builtin_trap();
}

}  // namespace fuzzimg
