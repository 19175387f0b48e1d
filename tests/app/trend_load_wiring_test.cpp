// Trend loading through the program's own wiring: a page's "ROFST_" variables reach
// the HD-Log trend through the CO store (made by the first write, before its graph
// is drawn), and the HTTP engines' stop question answers only while a load runs.
#include "app/program_wiring.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/heap.h"
#include "data/co_store.h"
#include "data/ppo_store.h"
#include "history/hdlog_vars.h"
#include "history/igraphic.h"
#include "history/trend_records.h"
#include "net/inet.h"
#include "page/pointer_input.h"
#include "page/view_state.h"
#include "platform/gfx_test_util.h"
#include "support/test_support.h"

namespace {

class TrendLoadWiring : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gfxtest::ensureGuiApplication(); }
  void SetUp() override {
    PROGRAM_wireSubsystems();
    CO_resetStore();
    CO_initStore();
    PPO_reset();
    VM_resetState();
    EM_resetTrends();
    MU_clearHeap3();
    IN_reset();
  }
  void TearDown() override {
    IN_reset();
    EM_resetTrends();
    CO_resetStore();
    PPO_reset();
  }
  lvtest::ManualClock clock_{1706702400};
};

TEST_F(TrendLoadWiring, HdlogVariablesReachTheirTrendBeforeAndAfterItsGraph) {
  CO_setValue("ROFST_T[2][5]_INDCO.4", "Flow");
  CO_setValue("ROFST_T[2][2]_INDCO.4", "Month");
  CO_setValue("ROFST_DispTS_INDCO.4", "7200");
  TrendRecord* r = EM_findTrendRecord("4");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->kind, TREND_HDLOG);
  char out[256];
  ASSERT_EQ(CO_getValueCopy("ROFST_T[2][5]_INDCO.4", out), 1);
  EXPECT_STREQ(out, "Flow");
  ASSERT_EQ(CO_getValueCopy("ROFST_T[2][2]_INDCO.4", out), 1);
  EXPECT_STREQ(out, "Month");

  IGraphicP g{};
  g.header.w = 200, g.header.h = 100;
  IGraphicP_init(&g);
  ASSERT_EQ(EM_initTrendRecord(&g, "ROFST_Edit_INDCO.4"), 1);
  EXPECT_EQ(g.trend, r);
  // No controller: the program's clock, an hour and more of window as the page asked.
  EXPECT_EQ(r->windowEnd - r->windowStart, 7200);
  ASSERT_EQ(CO_getValueCopy("ROFST_XMax_INDCO.4", out), 1);
  EXPECT_EQ(std::atoll(out), r->windowEnd);
  CO_setValue("ROFST_Scroll_INDCO.4", "50");
  EXPECT_EQ(r->windowEnd - r->windowStart, 7200);
  ASSERT_EQ(CO_getValueCopy("ROFST_XMax_INDCO.4", out), 1);
  EXPECT_EQ(std::atoll(out), r->windowEnd);
}

TEST_F(TrendLoadWiring, TheStopQuestionWaitsForALoadPass) {
  IN_postPointerEvent(IN_POINTER_ID, IN_PRESS, 1, 1, 0);
  EXPECT_FALSE(INET_hooks().stopLoadingRequested());
  EXPECT_TRUE(IN_eventPending()) << "outside a load the input stays for the cycle";
}

}  // namespace
