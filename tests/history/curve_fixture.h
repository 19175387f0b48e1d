#pragma once
// A graph whose data units are pixels, for the curve commands and the data
// sources: box (0, 0, 22, 12) on a 24 x 14 white buffer, plot 20 x 10, so that
// (x, y) is pixel (x + 1, 11 - y); black one-pixel lines.
#include <string>

#include "core/ramdisk.h"
#include "history/curve_commands.h"
#include "trend_fixture.h"

namespace trendtest {

class CurveTest : public TrendTest {
 protected:
  void SetUp() override {
    TrendTest::SetUp();
    makeBuffer(24, 14);
    g = graph(0, 0, 22, 12);
    IG_setXRange(g, 0, 20);
    IG_setYRange(g, 0, 10);
    IG_resetCurveState(kBlack, kWhite);
    IgDrawState& d = IG_drawState();
    d.curveColor = kBlack, d.lineStyle = 0, d.lineWidth = 1;
  }
  static bool inked(int x, int y) { return at(x + 1, 11 - y) != kWhite; }
  static void writeRam(const char* name, const std::string& text) {
    const int32_t h = RD_open(name, "w", 1);
    ASSERT_GT(h, 0);
    FS_fileWriteString(text.c_str(), h);
    FS_fileClose(h);
  }
  IGraphicP* g = nullptr;
};

}  // namespace trendtest
