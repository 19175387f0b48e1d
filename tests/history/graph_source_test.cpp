// What fills a graph by its data source: curve texts and files, the sweep
// recorder of single live values on the manual clock, and the synchronised
// bitmap that a ".crv" file redraws when a controller number changes.
#include "history/graph_source.h"

#include <gtest/gtest.h>

#include <string>

#include "core/clock.h"
#include "core/ramdisk.h"
#include "draw/draw_image.h"
#include "draw/draw_prim.h"
#include "history/curve_commands.h"
#include "curve_fixture.h"

using namespace trendtest;

namespace {

// The tests read pixels back from the graph's box, where a value lands on the column and row of
// the same number: the curve "0,5;20,5" inks pixel (10, 5).
class Source : public CurveTest {
 protected:
  // Every pixel of the box in green, so that erased columns show white.
  static void paintGreen() {
    for (int y = 0; y < 14; ++y) GW_DrawLine(0, y, 23, y, kGreen, 1);
  }
};

TEST_F(Source, LiveTextsGiveYAndOptionallyX) {
  // The manual clock counts milliseconds, so a text without an x must give exactly kNow seconds
  // further down.
  CLK_useManual(int64_t{kNow} * 1000);
  g->flags &= ~IG_FLAG_NO_LIVE_POINT;
  // The text holds y first and x second, parted by a semicolon or a space.
  IG_appendLiveText(g, "5;12");
  EXPECT_DOUBLE_EQ(g->lastLiveX, 12);
  EXPECT_DOUBLE_EQ(g->lastLiveY, 5);
  IG_appendLiveText(g, "3 15");
  EXPECT_DOUBLE_EQ(g->lastLiveX, 15);
  IG_appendLiveText(g, "oops");
  EXPECT_DOUBLE_EQ(g->lastLiveX, 15) << "no number: ignored";
  IG_appendLiveText(g, "7");
  EXPECT_DOUBLE_EQ(g->lastLiveX, static_cast<double>(kNow)) << "no x: the current time";
  EXPECT_DOUBLE_EQ(g->lastLiveY, 7);
  double v = 0;
  // The scan stops at the first character that cannot belong to the number: -1.5E2 is read as -150
  // and "xyz" is left over.
  EXPECT_EQ(IG_scanNumber("-1.5E2xyz", &v), 1);
  EXPECT_DOUBLE_EQ(v, -150);
  EXPECT_EQ(IG_scanNumber("x", &v), 0);
  CLK_useSystem();
}

TEST_F(Source, TheSweepRecorderErasesAheadRestartsAndWraps) {
  // With the flag cleared, the last point (0, 0) counts as drawn, so the first append already has
  // a segment to draw.
  g->flags &= ~IG_FLAG_NO_LIVE_POINT;
  paintGreen();
  IG_appendLivePoint(g, 5, 5);
  // Erased from column 1 to 5 + 10, the segment from (0, 0) drawn over it.
  EXPECT_EQ(at(15, 2), kWhite);
  EXPECT_EQ(at(17, 2), kGreen);
  EXPECT_TRUE(inked(3, 3));
  IG_appendLivePoint(g, 5, 9);
  EXPECT_DOUBLE_EQ(g->lastLiveY, 5) << "the same x: nothing";

  IG_appendLivePoint(g, 10, 5);
  // The offset becomes the previous x, 10, so this point lies at 25 - 10 = 15. The ten columns
  // erased ahead of it would end at 25, past the last painted column, 23.
  IG_appendLivePoint(g, 25, 5);  // beyond the span: wraps
  EXPECT_DOUBLE_EQ(g->xOffset, 10);
  EXPECT_EQ(at(0, 5), kWhite) << "the first column";
  EXPECT_EQ(at(21, 2), kWhite) << "the bar ahead of the pen reaches the box's edge";
  EXPECT_EQ(at(1, 6), kBlack);
  EXPECT_EQ(at(16, 6), kBlack);

  // Fresh paint separates what the restart erases from what earlier points erased: columns 0 and
  // 16 turn white, column 10 stays green.
  paintGreen();
  IG_appendLivePoint(g, 12, 5);  // smaller x: restart at the left edge
  EXPECT_DOUBLE_EQ(g->xOffset, 12);
  EXPECT_DOUBLE_EQ(g->lastLiveX, 12);
  EXPECT_EQ(at(0, 3), kWhite);
  EXPECT_EQ(at(16, 3), kWhite) << "columns after the last point's";
  EXPECT_EQ(at(10, 3), kGreen);
}

TEST_F(Source, SourcesByKind) {
  writeRam("shape.crv", "#c;2;0,5;20,5;");
  IGraphicP_drawSource(g, VK_FILE, "shape.crv", 0);
  EXPECT_FALSE(inked(10, 5)) << "files only on full draws";
  IGraphicP_drawSource(g, VK_FILE, "shape.crv", 1);
  EXPECT_TRUE(inked(10, 5));

  clear();
  set("BO_Curve_INDCO.1", "#!crv\n#c;2;0,3;20,3;");
  // The variable holds the commands themselves and no file name, so they are drawn although the
  // last argument is 0, which kept the file above from drawing.
  IGraphicP_drawSource(g, VK_CO, "BO_Curve_INDCO.1", 0);
  EXPECT_TRUE(inked(10, 3)) << "a command text even for a \"BO_\" name";

  clear();
  IGraphicP_drawSource(g, VK_STRING, "Hello", 1);
  EXPECT_FALSE(ink().empty()) << "a text shows itself";
}

std::vector<std::string> echoes;
int recordWrite(const char*, const char* name, const char*, char* text, int32_t) {
  echoes.push_back(std::string(name) + "=" + text);
  return 1;
}

TEST_F(Source, TheSynchronisedBitmapRedrawsOnlyOnANewNumberAndEchoesIt) {
  // Static, so the pointer handed to PPO_setProtocol stays valid however long it is kept.
  static PpoProtocol recording{};
  recording.write = recordWrite;
  PPO_link().controllerType = 5;
  PPO_setProtocol(5, &recording);
  echoes.clear();
  writeRam("sync.crv", "#c;2;0,5;20,5;");
  set("BO_Trace_INDCO.7", "sync.crv");
  set("BO_DBLBUFFERF_INDCO.7", "1");
  set("BO_SYNCPPONAME_INDCO.7", "SyncNo");
  set("BO_SYNCRETURNPPONAME_INDCO.7", "SyncBack");
  PPO_registerName("SyncNo");
  PPO_registerName("SyncBack");
  PPO_storeByName("SyncNo", "1");
  // The screen is cleared before each draw, so ink found afterwards was put there by this call,
  // even when the bitmap itself was not redrawn.
  auto draw = [&] {
    clear();
    IGraphicP_drawSource(g, VK_CO, "BO_Trace_INDCO.7", 0);
  };
  draw();
  EXPECT_TRUE(inked(10, 5));
  EXPECT_EQ(echoes, std::vector<std::string>{"SyncBack=1"});

  // The file now draws row 2, but SyncNo is still 1.
  writeRam("sync.crv", "#c;2;0,2;20,2;");
  draw();
  EXPECT_TRUE(inked(10, 5)) << "the same number: the bitmap as it was";
  EXPECT_FALSE(inked(10, 2));

  PPO_storeByName("SyncNo", "2");
  draw();
  EXPECT_TRUE(inked(10, 2));
  EXPECT_FALSE(inked(10, 5)) << "cleared before the first command";
  // Three draws gave two echoes: the one with an unchanged number wrote nothing.
  EXPECT_EQ(echoes, (std::vector<std::string>{"SyncBack=1", "SyncBack=2"}));

  writeRam("sync.crv", "#DELTA_FILE#c;2;0,8;20,8;");
  PPO_storeByName("SyncNo", "3");
  draw();
  EXPECT_TRUE(inked(10, 8));
  EXPECT_TRUE(inked(10, 2)) << "DELTA_FILE keeps what was drawn";
  EXPECT_EQ(IG_curveState().bitmapMode, 0);

  set("BO_DBLBUFFERF_INDCO.7", "0");
  draw();
  EXPECT_TRUE(ink().empty()) << "no bitmap mode: nothing";
  IG_releaseSyncImages();
  // The graph must not keep pointing at an image that was just released.
  g->syncImage = nullptr;
  PPO_setProtocol(5, nullptr);
}

}  // namespace
