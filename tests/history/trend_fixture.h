#pragma once
// Trend graphs on a white back buffer: the process data, the action engine, the
// trend engine's CO-store hooks and a manual clock, with heaps 3 and 4 empty and
// no trend record at the start of each test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../widgets/button_fixture.h"
#include "core/datetime.h"
#include "core/heap.h"
#include "data/co_store.h"
#include "data/data_hooks.h"
#include "data/ppo_store.h"
#include "data/sysvar.h"
#include "history/igraphic.h"
#include "history/trend_online.h"
#include "history/trend_props.h"
#include "history/trend_records.h"
#include "page/view_state.h"

namespace trendtest {

using buttontest::kBlack;
using buttontest::kBlue;
using buttontest::kGreen;
using buttontest::kRed;
using buttontest::kWhite;

// The manual clock's start: 2023-11-14 22:13:20 UTC.
constexpr int64_t kNow = 1700000000;

class TrendTest : public buttontest::ButtonTest {
 protected:
  void SetUp() override {
    ButtonTest::SetUp();
    MU_clearHeap3();
    MU_clearHeap4();
    EM_resetTrends();
    DT_reset();
    SV_setDateTimeLayout(0);
    DataHooks& h = DATA_hooks();
    h.EM_readMacroCO = EM_readMacroCO;
    h.EM_writeMacroCO = EM_writeMacroCO;
    MU_hooks().beforeHeap3Cleared = EM_beforeHeap3Cleared;
    MU_hooks().beforeHeap4Cleared = EM_beforeHeap4Cleared;
    VM_state().period = 1000;
    // Variables come from the controller's list.
    PPO_link().linkMode = 1;
    IGRAPHIC_register();
  }
  void TearDown() override {
    MU_hooks().beforeHeap3Cleared = [] {};
    MU_hooks().beforeHeap4Cleared = [] {};
    EM_resetTrends();
    ButtonTest::TearDown();
  }

  // A graph that no page holds: box (x, y, w, h), its defaults applied.
  IGraphicP* graph(int16_t x = 10, int16_t y = 10, int16_t w = 202, int16_t h = 102) {
    graphs_.push_back(std::make_unique<IGraphicP>());
    IGraphicP* g = graphs_.back().get();
    g->header.x = x, g->header.y = y, g->header.w = w, g->header.h = h;
    g->mpainter.x = x, g->mpainter.y = y, g->mpainter.w = w, g->mpainter.h = h;
    IGraphicP_init(g);
    return g;
  }
  // A graph bound to the trend of `name` (curve lists loaded).
  IGraphicP* bound(const char* name, IGraphicP* g = nullptr) {
    if (g == nullptr) g = graph();
    EXPECT_EQ(EM_bindTrend(g, name), 1);
    EXPECT_NE(g->trend, nullptr);
    return g;
  }
  static void set(const std::string& name, const std::string& value) { CO_setValue(name.c_str(), value.c_str()); }
  static std::string get(const std::string& name) {
    char out[256];
    CO_getValueCopy(name.c_str(), out);
    return out;
  }
  static TrendCurve* curve(TrendRecord* r, int index) {
    return static_cast<TrendCurve*>(LL_getAt(r->curves, index));
  }
  static std::vector<int64_t> times(const TrendCurve* c) {
    std::vector<int64_t> out;
    if (c->points != nullptr && c->points->count > 0)
      for (ListNode* n = c->points->head; n != nullptr; n = n->next) out.push_back(static_cast<TrendPoint*>(n->data)->time);
    return out;
  }
  static std::vector<double> values(const TrendCurve* c) {
    std::vector<double> out;
    if (c->points != nullptr && c->points->count > 0)
      for (ListNode* n = c->points->head; n != nullptr; n = n->next) out.push_back(static_cast<TrendPoint*>(n->data)->value);
    return out;
  }

  std::vector<std::unique_ptr<IGraphicP>> graphs_;
};

// An allocator that refuses everything, for the exhaustion paths.
inline void* refuse(size_t) { return nullptr; }

// Makes every allocation of the record's points fail, list nodes included.
inline void starve(TrendRecord* r) {
  r->pointAlloc = refuse;
  if (r->curves != nullptr && r->curves->count > 0)
    for (ListNode* n = r->curves->head; n != nullptr; n = n->next)
      static_cast<TrendCurve*>(n->data)->points->allocator = refuse;
}

}  // namespace trendtest
