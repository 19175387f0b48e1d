// Online trends on the manual clock: one sample per curve and cycle, spaced by
// UpdateTime, kept in a ring of MaxStoreTime, only of numbers, with the window
// following the newest sample.
#include "history/trend_online.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "core/clock.h"
#include "net/cl_lists.h"
#include "net/corva_fixture.h"
#include "trend_fixture.h"
#include "trend_sim_support.h"

using namespace trendtest;

namespace {

class OnlineTrend : public TrendTest {
 protected:
  // Object 1 with the curves of `list`, keeping an hour unless the properties, set
  // first, say otherwise.
  TrendRecord* start(const std::string& list, std::vector<std::pair<std::string, std::string>> properties = {}) {
    set("@MACROMaxStoreTime.1", "3600");
    for (const auto& [p, v] : properties) set("@MACRO" + p + ".1", v);
    set("@MACROActiveTrends.1", list);
    return bound("@MACROActiveTrends.1")->trend;
  }
  // One cycle a second for `seconds` seconds, the controller's value set before each.
  void run(int seconds, const char* value = nullptr) {
    for (int i = 0; i < seconds; ++i) {
      if (value != nullptr) PPO_storeByName("Speed", value);
      EM_sampleOnlineTrends();
      clock.advanceSeconds(1);
    }
  }
};

TEST_F(OnlineTrend, UpdateTimeSpacesTheSamples) {
  TrendRecord* r = start("Speed\n", {{"UpdateTime", "5"}});
  PPO_storeByName("Speed", "12.5");
  run(16);
  EXPECT_EQ(times(curve(r, 0)), (std::vector<int64_t>{kNow, kNow + 5, kNow + 10, kNow + 15}));
  EXPECT_EQ(values(curve(r, 0)), (std::vector<double>{12.5, 12.5, 12.5, 12.5}));
  EXPECT_EQ(std::string(curve(r, 0)->variable), "Speed");
}

TEST_F(OnlineTrend, OneSampleASecondAtMostWhateverTheCycle) {
  TrendRecord* r = start("Speed\n");
  PPO_storeByName("Speed", "1");
  for (int i = 0; i < 4; ++i) {
    EM_sampleOnlineTrends();
    clock.advanceMs(400);
  }
  EXPECT_EQ(times(curve(r, 0)), (std::vector<int64_t>{kNow, kNow + 1}));
}

TEST_F(OnlineTrend, MaxStoreTimeKeepsARingOfTheNewestSamples) {
  TrendRecord* r = start("Speed\n", {{"MaxStoreTime", "60"}});
  ASSERT_EQ(r->maxPoints, 61);
  for (int i = 0; i < 62; ++i) run(1, std::to_string(i).c_str());
  EXPECT_EQ(curve(r, 0)->points->count, 62);
  EXPECT_EQ(r->outOfMemory, 0);
  EXPECT_EQ(get("@MACROOutOfMemory.1"), "0");
  for (int i = 62; i < 100; ++i) run(1, std::to_string(i).c_str());
  const std::vector<double> kept = values(curve(r, 0));
  ASSERT_EQ(kept.size(), 62u);
  EXPECT_EQ(kept.front(), 38);
  EXPECT_EQ(kept.back(), 99);
  EXPECT_EQ(times(curve(r, 0)).front(), kNow + 38);
  EXPECT_EQ(r->outOfMemory, 1);
  EXPECT_EQ(get("@MACROOutOfMemory.1"), "1");
  set("@MACROOutOfMemory.1", "0");
  EXPECT_EQ(r->outOfMemory, 0);
}

TEST_F(OnlineTrend, OnlyNumbersAreSampled) {
  TrendRecord* r = start("Speed\nState\nUnknown\n");
  PPO_storeByName("State", "open");
  run(3, "7");
  EXPECT_EQ(values(curve(r, 0)), (std::vector<double>{7, 7, 7}));
  EXPECT_EQ(curve(r, 1)->points->count, 0);
  EXPECT_EQ(curve(r, 2)->points->count, 0);
  EXPECT_NE(PPO_find("Unknown"), nullptr) << "the curve's variable is read from the next refresh on";
}

TEST_F(OnlineTrend, AStoppedTrendTakesNoSamples) {
  TrendRecord* r = start("Speed\n");
  r->stopped = 1;
  run(3, "7");
  EXPECT_EQ(curve(r, 0)->points->count, 0);
}

TEST_F(OnlineTrend, FollowingMovesTheWindowWithTheNewestSample) {
  TrendRecord* r = start("Speed\n", {{"XAutoUpdate", "1"}, {"DisplayedTime", "60"}});
  ASSERT_EQ(r->autoUpdate, 1);
  run(91, "3");
  EXPECT_EQ(std::make_pair(r->windowStart, r->windowEnd), std::make_pair(kNow + 30, kNow + 90));
  EXPECT_EQ(r->graph->xStartInt, kNow + 30);

  set("@MACROXAutoUpdate.1", "MANUAL");
  run(10, "3");
  EXPECT_EQ(r->windowEnd, kNow + 90);
  EM_clearView();
  set("@MACROXAutoUpdate.1", "1");
  run(10, "3");
  EXPECT_EQ(r->windowEnd, kNow + 90) << "no graph shows the trend";
  EXPECT_EQ(curve(r, 0)->points->count, 111);
}

// The pixel row of a value of a curve from 0 to 100 and the column of a time in the
// graph's current window.
int32_t rowOf(IGraphicP* g, double v) {
  IG_setYRange(g, 0, 100);
  int32_t x, y;
  IG_toPixelTime(g, g->xStartInt, v, &x, &y);
  return y;
}
int32_t columnOf(const IGraphicP* g, int64_t t) {
  int32_t x, y;
  IG_toPixelTime(g, t, 0, &x, &y);
  return x;
}

// A following window follows the wall clock both ways. The trend samples 50 for two
// minutes, the clock jumps, then it samples 80 for half a minute: the window holds
// the clock and the new samples are drawn; samples taken before a jump back are
// never joined to those after it.
TEST_F(OnlineTrend, AFollowingWindowFollowsTheClockBothWays) {
  constexpr int64_t kYear = 365 * 86400;
  struct Case {
    const char* what;
    int64_t startAt;  // the clock when sampling starts
    int64_t jumpTo;   // the clock after two minutes
    bool oldShown;    // the samples before the jump lie in the window after it
  } const cases[] = {
      {"set back an hour", kNow, kNow - 3600 + 122, false},
      {"a year ahead, then corrected", kNow + kYear, kNow, false},
      {"set back a minute, inside the window", kNow, kNow + 61, true},
  };
  makeBuffer(240, 140);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EM_resetTrends();
    clock.setWallSeconds(c.startAt);
    TrendRecord* r = start("Speed\t0\t100\t255,0,0\n", {{"XAutoUpdate", "1"}, {"DisplayedTime", "60"}});
    run(122, "50");
    ASSERT_EQ(r->windowEnd, c.startAt + 121);
    clock.setWallSeconds(c.jumpTo);
    run(30, "80");
    const int64_t last = c.jumpTo + 29;
    EXPECT_LE(r->windowStart, last);
    EXPECT_GE(r->windowEnd, last);
    EXPECT_EQ(r->windowEnd - r->windowStart, 60);
    EXPECT_EQ(curve(r, 0)->points->count, 152) << "nothing taken is lost";
    clear();
    EM_drawCurves(r->graph);
    const int32_t y80 = rowOf(r->graph, 80), y50 = rowOf(r->graph, 50);
    int32_t at80 = 0, at50 = 0, between = 0;
    for (const auto& [x, y] : ink()) {
      if (at(x, y) != kRed) continue;
      if (y == y80)
        ++at80;
      else if (y == y50)
        ++at50;
      else if (y > y80 + 1 && y < y50 - 1)
        ++between;
    }
    EXPECT_GT(at80, 20) << "the samples after the jump are drawn";
    EXPECT_EQ(at50 > 0, c.oldShown);
    EXPECT_EQ(between, 0) << "no line joins the samples across the jump";
  }
}

// A variable whose own read failed while the others were read (an item of bad
// quality, one the replies leave out for several reads) is "Not available": no
// sample, one gap, and no line joining the values around the outage.
TEST_F(OnlineTrend, AVariableNotAvailableAloneRecordsAGap) {
  makeBuffer(240, 140);
  TrendRecord* r = start("Speed\t0\t100\t255,0,0\n", {{"DisplayedTime", "60"}});
  run(4, "50");
  const int64_t outage = CLK_now();
  for (int i = 0; i < 5; ++i) {
    PPO_markFailed(PPO_find("Speed"));
    run(1);
  }
  const int64_t back = CLK_now();
  run(4, "80");
  ASSERT_EQ(PPO_failureCount(), 0);
  const std::vector<int64_t> t = times(curve(r, 0));
  const std::vector<double> v = values(curve(r, 0));
  ASSERT_EQ(t.size(), 9u) << "four samples, one gap, four samples";
  EXPECT_EQ(t[4], outage);
  EXPECT_TRUE(std::isnan(v[4]));
  clear();
  EM_drawCurves(r->graph);
  const int32_t from = columnOf(r->graph, outage - 1), to = columnOf(r->graph, back);
  int32_t inTheGap = 0;
  for (const auto& [x, y] : ink())
    if (at(x, y) == kRed && x > from && x < to) ++inTheGap;
  EXPECT_EQ(inTheGap, 0);
}

// A controller that stops answering, or whose replies leave the curve's variable
// out: the cycles whose read failed record no sample of the old value, one gap ends
// the line, and the drawing does not join across it. Both HTTP engines against the
// simulator, through the page variables' own refresh.
class OnlineTrendReads : public OnlineTrend, public ::testing::WithParamInterface<int32_t> {};

TEST_P(OnlineTrendReads, ACycleWhoseReadFailedRecordsNoSample) {
  nettest::CorvaSim sim("Speed=50\nLevel=3\n");
  struct Case {
    const char* what;
    std::function<void()> fault, mend;
  } const cases[] = {
      {"a controller that stops answering", [&] { sim.fault("reset"); }, [&] { sim.fault("none"); }},
      {"replies that leave the variable out", [&] { sim.option("readfile_reply", "Level=3\\n"); },
       [&] { sim.option("readfile_reply", ""); }},
      // Good reads for the page, but a value longer than a value holds: the mark.
      {"a value longer than a value holds", [&] { sim.control("set?Speed=" + std::string(300, '7')); }, [] {}},
  };
  connectToSimulator(sim.host(), GetParam());
  CL_registerProtocols();
  makeBuffer(240, 140);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EM_resetTrends();
    sim.control("set?Speed=50");
    TrendRecord* r = start("Speed\t0\t100\t255,0,0\nLevel\t0\t100\t0,0,255\n", {{"DisplayedTime", "60"}});
    const auto cycles = [&](int n) {
      for (int i = 0; i < n; ++i) {
        PPO_refresh(1);
        EM_sampleOnlineTrends();
        clock.advanceSeconds(1);
      }
    };
    cycles(4);
    const int64_t outage = CLK_now();
    c.fault();
    cycles(5);
    c.mend();
    sim.control("set?Speed=80");
    const int64_t back = CLK_now();
    cycles(4);
    ASSERT_EQ(PPO_failureCount(), 0);
    const std::vector<int64_t> t = times(curve(r, 0));
    const std::vector<double> v = values(curve(r, 0));
    ASSERT_EQ(t.size(), 9u) << "four samples, one gap, four samples";
    for (size_t i = 0; i < t.size(); ++i) {
      SCOPED_TRACE(i);
      if (t[i] < outage) {
        EXPECT_EQ(v[i], 50);
      } else if (t[i] < back) {
        EXPECT_EQ(t[i], outage) << "the gap, at the first failed cycle";
        EXPECT_TRUE(std::isnan(v[i]));
      } else {
        EXPECT_EQ(v[i], 80);
      }
    }
    clear();
    EM_drawCurves(r->graph);
    const int32_t from = columnOf(r->graph, outage - 1), to = columnOf(r->graph, back);
    ASSERT_LT(from + 2, to);
    int32_t inTheGap = 0;
    for (const auto& [x, y] : ink())
      if (at(x, y) == kRed && x > from && x < to) ++inTheGap;
    EXPECT_EQ(inTheGap, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, OnlineTrendReads, ::testing::Values(0, 3), nettest::engineName);

}  // namespace
