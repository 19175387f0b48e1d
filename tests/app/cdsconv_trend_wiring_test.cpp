// A converted CoDeSys trend through the program's own wiring: the page converts
// and opens, its graph binds the trend that the page-open writes describe, and
// every button of both symbol bars writes what moves the window or the curves'
// value ranges.
#include "app/program_wiring.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "../page/view_test_support.h"
#include "codesys/cdsconv.h"
#include "core/heap.h"
#include "data/co_store.h"
#include "data/ppo_store.h"
#include "history/igraphic.h"
#include "history/trend_actions.h"
#include "history/trend_props.h"
#include "history/trend_records.h"
#include "page/object_table.h"
#include "page/pointer_input.h"
#include "page/view_state.h"
#include "widgets/event_area.h"
#include "support/qt_test_app.h"

namespace {

// 400 x 300 at (10, 10) with both symbol bars, two curves over 0..100 and 30 s.
constexpr const char* kVisu =
    "<?xml version=\"1.0\"?>\n<visualisation>\n<size>640,480</size>\n"
    "<element type=\"trend\">\n<rect>10,10,410,310</rect>\n<adjustment-type>1</adjustment-type>\n"
    "<horizontal-axis>\n<scale-length>30000</scale-length>\n<has-time-format>true</has-time-format>\n"
    "<scale-divisions>5000</scale-divisions>\n<line-divisions>5000</line-divisions>\n<accuracy>2000</accuracy>\n"
    "<font-height>-12</font-height>\n<visible>true</visible>\n<color>192,192,192</color>\n"
    "<has-symbol-bar>true</has-symbol-bar>\n</horizontal-axis>\n"
    "<vertical-axis>\n<scale-start>0</scale-start>\n<scale-end>100</scale-end>\n"
    "<scale-divisions>20</scale-divisions>\n<label-divisions>20</label-divisions>\n<font-height>-12</font-height>\n"
    "<has-symbol-bar>true</has-symbol-bar>\n</vertical-axis>\n"
    "<variable-info>\n<color>255,0,0</color>\n<trend-variable>\n<var>.PLC_PRG.Speed</var>\n</trend-variable>\n"
    "</variable-info>\n"
    "<variable-info>\n<color>0,0,255</color>\n<trend-variable>\n<var>.PLC_PRG.Level</var>\n</trend-variable>\n"
    "</variable-info>\n</element>\n</visualisation>\n";

// The program's window classes want a widget application.
const auto* qtEnvironment = ::testing::AddGlobalTestEnvironment(new lvtest::QtEnvironment);

class CdsTrendWiring : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { lvtest::qtApp(); }
  void SetUp() override {
    CDSCONV_reset();
    PROGRAM_wireSubsystems();
    VM_state().period = 1000;
    EM_resetTrends();
    IN_reset();
    CDSCONV_createSession();
    VM_state().targetKind = 2;
  }
  void TearDown() override {
    IN_reset();
    EM_resetTrends();
    CDSCONV_reset();
    VM_state().targetKind = 0;
  }
  static std::string co(const std::string& name) {
    char out[2048];
    return CO_getValueCopy(name.c_str(), out) != 0 ? out : "<none>";
  }
  static double number(const std::string& name) { return std::atof(co(name).c_str()); }
  // A press and release at the centre of a 34-pixel bar button.
  static void click(int x, int y) {
    MH_mouseDown(static_cast<int16_t>(x + 17), static_cast<int16_t>(y + 17), 0);
    MH_mouseUp(static_cast<int16_t>(x + 17), static_cast<int16_t>(y + 17), 0);
  }
  viewtest::ViewEnv env_;
};

TEST_F(CdsTrendWiring, TheConvertedTrendRunsOnTheTrendEngineAndItsBarsWriteItsVariables) {
  lvtest::writeFile(env_.dir().file("trends.xml"), kVisu);
  ASSERT_EQ(VM_loadTeqFile("TRENDS.teq", 1, 0), 0) << env_.log();
  // The page runs once its values are in (no controller variables here); then it is open.
  ASSERT_EQ(PPO_refresh(1), 1);
  ASSERT_EQ(PPO_valuesCurrent(), 1);
  for (const char* name : {"@MACROActiveTrends[][]Update.1", "@MACROXAutoUpdate.1"}) CO_setValue(name, "0");
  OB_windowGainFocus();
  EXPECT_EQ(co("@MACROActiveTrends[][]Update.1"), "UPDATE") << "written at page open";
  EXPECT_EQ(co("@MACROXAutoUpdate.1"), "1");
  IGraphicP* g = nullptr;
  for (int16_t id = 0; id < OB_table().count; ++id)
    if (TeqObject* o = OB_get(id); o != nullptr && o->notify == IGraphicP_notify) g = reinterpret_cast<IGraphicP*>(o);
  ASSERT_NE(g, nullptr) << env_.log();
  EXPECT_EQ((std::vector<int16_t>{g->header.x, g->header.y, g->header.w, g->header.h}),
            (std::vector<int16_t>{55, 20, 276, 226}));
  ASSERT_EQ(EM_bindTrend(g, "@MACROActiveTrends.1"), 1);
  TrendRecord* r = g->trend;
  ASSERT_NE(r, nullptr);

  // The property variables as the page left them.
  EXPECT_EQ(r->kind, TREND_ONLINE);
  EXPECT_EQ(r->displayedTime, 30);
  EXPECT_EQ(r->maxStoreTime, 600);
  EXPECT_EQ(r->updateTime, 2);
  EXPECT_EQ(r->autoUpdate, 1);
  EXPECT_EQ(co("@MACROActiveTrendsMouseDownAction.1"), "DISABLE");
  ASSERT_EQ(r->curves->count, 2);
  for (int n = 0; n < 2; ++n) {
    const auto* c = static_cast<const TrendCurve*>(LL_getAt(r->curves, n));
    EXPECT_STREQ(c->name, n == 0 ? "plc_prg.speed" : "plc_prg.level");
    EXPECT_EQ(c->yMin, 0);
    EXPECT_EQ(c->yMax, 100);
  }
  EXPECT_EQ(co("@MACROActiveTrends[2][3].1"), "100");

  // The time-axis bar under the plot: scroll, follow again, zoom.
  const int barY = 10 + 300 - 34, barX = 10 + (400 - 238) / 2;
  const struct {
    int button;
    double shift;  // of the window start, in spans
  } scrolls[] = {{0, -0.8}, {1, -0.1}, {2, 0.1}, {3, 0.8}};
  for (const auto& s : scrolls) {
    SCOPED_TRACE(s.button);
    const int64_t start = r->windowStart, span = r->windowEnd - r->windowStart;
    click(barX + s.button * 33, barY);
    EXPECT_NEAR(static_cast<double>(r->windowStart - start), s.shift * span, 1.0);
  }
  r->autoUpdate = 0;
  click(barX + 4 * 33, barY);
  EXPECT_EQ(r->autoUpdate, 1) << "SETAUTO";
  int64_t span = r->windowEnd - r->windowStart;
  click(barX + 5 * 33, barY);
  EXPECT_GT(r->windowEnd - r->windowStart, span) << "zoomed out";
  span = r->windowEnd - r->windowStart;
  click(barX + 6 * 33, barY);
  EXPECT_LT(r->windowEnd - r->windowStart, span) << "zoomed in";

  // The value-axis bar down the right edge: every curve's range at once.
  const int valueX = 10 + 400 - 34;
  const struct {
    int button;
    double low, high;
  } ranges[] = {{6, 0, 100},     // home
                {0, 0, 90},      // ×0.9 at both ends
                {1, 0, 99},      // ×1.1
                {6, 0, 100},     // home again
                {2, 100, 200},   // up a range
                {3, 120, 220},   // up a fifth
                {4, 100, 200},   // down a fifth
                {5, 0, 100}};    // down a range
  for (const auto& c : ranges) {
    SCOPED_TRACE(c.button);
    click(valueX, 10 + c.button * 33);
    for (int n = 1; n <= 2; ++n) {
      EXPECT_NEAR(number("@MACROActiveTrends[" + std::to_string(n) + "][2].1"), c.low, 1e-9);
      EXPECT_NEAR(number("@MACROActiveTrends[" + std::to_string(n) + "][3].1"), c.high, 1e-9);
    }
    EXPECT_EQ(co("@MACROActiveTrends[][]Update.1"), "UPDATE");
  }
  // The value labels follow the first curve's range on every repaint: six labels over its range.
  auto labels = [&](double low) {
    for (int16_t id = 0; id < OB_table().count; ++id)
      if (TeqObject* o = OB_get(id); o != nullptr && o->notify == EventP_notify) OB_notify(id, NE_PAINT, 0, nullptr);
    for (int i = 1; i <= 5; ++i)
      EXPECT_NEAR(number("$BS12_trend_ylabel[" + std::to_string(i) + "].1"), low + 20 * i, 1e-9) << i;
  };
  labels(0);
  click(valueX, 10 + 2 * 33);
  labels(100);
  // The graph's next paint takes the new ranges into the trend's list.
  EM_runAction(g);
  EXPECT_NE(co("@MACROActiveTrends.1").find("plc_prg.level\t100\t200"), std::string::npos) << co("@MACROActiveTrends.1");
  EXPECT_EQ(co("@MACROActiveTrends[][]Update.1"), "0");
}

}  // namespace
