// Trend graphs through the program's own wiring: a page's graph is read by the
// trend painter, its properties reach the trend through the CO store, the main
// cycle's step samples it, and page changes, the end of the view and heap
// clears release what they must.
#include "app/program_wiring.h"

#include <gtest/gtest.h>

#include "../page/page_test_support.h"
#include "core/heap.h"
#include "data/co_store.h"
#include "data/ppo_store.h"
#include "history/igraphic.h"
#include "history/trend_props.h"
#include "history/trend_records.h"
#include "page/view_state.h"
#include "platform/gfx_test_util.h"

namespace {

class TrendWiring : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gfxtest::ensureGuiApplication(); }
  void SetUp() override {
    PROGRAM_wireSubsystems();
    CO_resetStore();
    CO_initStore();
    PPO_reset();
    PPO_link().linkMode = 1;
    VM_resetState();
    EM_resetTrends();
    MU_clearHeap4();
  }
  void TearDown() override {
    EM_resetTrends();
    CO_resetStore();
    PPO_reset();
  }
  // A page of one graph showing online trend 1 with the curve Speed.
  IGraphicP* readGraphPage() {
    CO_setValue("@MACROActiveTrends.1", "Speed\t0\t100\n");
    CO_setValue("@MACROMaxStoreTime.1", "60");
    TeqWMPainter mp;
    TeqWRepaint source;
    source.property = 5;
    source.value = TeqWValue::of(VK_CO, "@MACROActiveTrends.1");
    source.condition = TeqWCondition::always();
    mp.repaints.push_back(source);
    TeqWPainter p;
    p.classNumber = 10;
    p.className = "IGraphicP";
    p.x = 10, p.y = 10, p.w = 200, p.h = 100;
    pagetest::Bytes bytes = pagetest::page(105, [&](TeqWriter& w) {
      w.painterWithCommonPart(p, mp);
      w.endMarker();
    });
    EXPECT_EQ(pagetest::readPage(bytes), 0) << env_.log();
    auto* g = reinterpret_cast<IGraphicP*>(OB_get(OB_table().count - 1));
    EXPECT_TRUE(g != nullptr && g->header.notify == IGraphicP_notify);
    return g;
  }

  lvtest::ManualClock clock_{1700000000};
  pagetest::PageEnv env_;
};

TEST_F(TrendWiring, AGraphOfAPageSamplesItsTrendAndAnswersItsProperties) {
  PROGRAM_wireSubsystems();  // the page environment put the painter loaders back
  IGraphicP* g = readGraphPage();
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(EM_bindTrend(g, "@MACROActiveTrends.1"), 1);
  TrendRecord* r = g->trend;
  PPO_storeByName("Speed", "42");
  VM_hooks().sampleTrends();
  clock_.advanceSeconds(1);
  VM_hooks().sampleTrends();
  auto* speed = static_cast<TrendCurve*>(LL_getAt(r->curves, 0));
  ASSERT_EQ(speed->points->count, 2);

  char out[256];
  ASSERT_EQ(CO_getValueCopy("@MACROXMin.1", out), 1);
  EXPECT_STREQ(out, "1700000000");
  CO_setValue("@MACROOutOfMemory.1", "1");
  EXPECT_EQ(r->outOfMemory, 1);

  // Online points live in heap 4: a clear of it leaves no list pointing there.
  MU_clearHeap4();
  EXPECT_EQ(speed->points->count, 0);

  VM_clearView();
  EXPECT_EQ(r->graph, nullptr);
  EXPECT_EQ(EM_findTrendRecord("1"), r);
  VM_destroy();
  EXPECT_EQ(EM_trendList()->count, 0);
}

TEST_F(TrendWiring, ClearingHeapTwoForgetsTheTrendList) {
  IGraphicP g{};
  g.header.w = 100, g.header.h = 50;
  IGraphicP_init(&g);
  ASSERT_EQ(EM_initTrendRecord(&g, "@MACROActiveTrends.3"), 1);
  ASSERT_NE(EM_trendList(), nullptr);
  MU_clearHeap2();
  EXPECT_EQ(EM_trendList(), nullptr);
  CO_resetStore();
  CO_initStore();
  EXPECT_EQ(EM_findTrendRecord("3"), nullptr);
}

}  // namespace
