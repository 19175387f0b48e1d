// Arbitrary bytes as geometry for the rasterizer: a matrix, path commands with
// any coordinates, a fill rule, a stroke and a text, drawn into a small surface.
// Nothing may read or write outside a buffer, whatever the numbers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/config_record.h"
#include "core/heap.h"
#include "imaging/ras_path.h"
#include "imaging/ras_surface.h"

namespace {

struct Reader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool more() const { return at < size; }
  uint8_t byte() { return at < size ? data[at++] : 0; }
  int32_t word() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | byte();
    return static_cast<int32_t>(v);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    MU_resetAll();
    std::memset(&cfg, 0, sizeof cfg);
    cfg.mem_utils_kb = 4096;
    return true;
  }();
  (void)ready;
  MU_clearUtilHeap();
  Reader in{data, size};
  RasSurface* surface = RAS_createSurface(RAS_ARGB8888, 64, 48, nullptr);
  RasPath* path = RAS_newPath();
  if (surface == nullptr || path == nullptr) return 0;
  path->matrix = RasMatrix{in.word(), in.word(), in.word(), in.word(), in.word(), in.word()};
  path->size = in.word();
  path->style = static_cast<int16_t>(in.byte() & 7);
  path->capMode = in.byte() % 4;
  RasPaint paint{RAS_PAINT_SOLID, in.byte() & 1, static_cast<uint32_t>(in.word()), nullptr, nullptr, nullptr};
  int32_t width = in.word();
  std::string text;
  for (int n = 0; in.more() && n < 64; ++n) {
    switch (in.byte() % 8) {
      case 0: RAS_moveTo(path, in.word(), in.word()); break;
      case 1: RAS_lineTo(path, in.word(), in.word()); break;
      case 2: RAS_curveTo(path, in.word(), in.word(), in.word(), in.word(), in.word(), in.word()); break;
      case 3: RAS_closePath(path); break;
      case 4: RAS_endContour(path); break;
      case 5: RAS_addEllipse(path, in.word(), in.word()); break;
      case 6: RAS_drawGlyph(path, in.word()); break;
      default: text.push_back(static_cast<char>(in.byte())); break;
    }
  }
  RasSurface* slot = nullptr;
  RAS_fillPath(surface, &paint, path, &slot);
  RAS_strokePath(surface, &paint, path, width, &slot);
  for (const char* p = text.c_str();;) {
    int32_t cp = 0;
    int32_t n = RAS_utf8Decode(p, &cp);
    if (n <= 0) break;
    RAS_drawGlyph(path, cp);
    p += n;
  }
  RAS_fillPath(surface, &paint, path, &slot);
  // A mask that grew has its buffer from the C heap.
  if (slot != nullptr && slot->cHeapBuffer) std::free(slot->pixels);
  return 0;
}
