// Arbitrary bytes as curve commands drawn into a graph, with includes on: the
// input is also the value of the container, PPO-free language text and RAM file
// that its own include commands name, so an input can include itself. Mode byte:
// bit 0 the synchronised bitmap's mode, bit 1 a reversed x axis.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/ramdisk.h"
#include "data/co_store.h"
#include "draw/draw_image.h"
#include "fuzz_page_support.h"
#include "history/curve_commands.h"
#include "history/igraphic.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = [] {
    fuzzpage::startPainters(96, 64);
    RD_init();
    return true;
  }();
  (void)started;
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  CO_setValue("Crv", text.c_str());
  const int32_t h = RD_open("self.crv", "w", 1);
  if (h > 0) {
    FS_fileWrite(text.data(), static_cast<int32_t>(text.size()), h);
    FS_fileClose(h);
  }
  IGraphicP g{};
  g.header.x = 4, g.header.y = 4, g.header.w = 80, g.header.h = 50;
  IGraphicP_init(&g);
  if ((mode & 2) != 0) g.flags |= IG_FLAG_REVERSED;
  auto image = GW_NewImage("sync", 4, 4, 80, 50);
  if ((mode & 1) != 0) g.syncImage = image.get();
  IG_resetCurveState(0, 0xFFFFFF);
  IgDrawState& d = IG_drawState();
  d.curveColor = 0, d.lineStyle = 0, d.lineWidth = 1;
  IG_curveState().bitmapMode = mode & 1;
  IG_runCurveText(&g, text.c_str());
  IG_openCurveFile(&g, "self.crv");
  IG_curveState().bitmapMode = 0;
  if (IG_curveState().valueDepth != 0 || IG_curveState().inFileInclude != 0) std::abort();
  if (IG_ownAxes(&g) > 3) std::abort();
  return 0;
}
