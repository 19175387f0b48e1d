// Online trends on the manual clock: one sample per curve and cycle, spaced by
// UpdateTime, kept in a ring of MaxStoreTime, only of numbers, with the window
// following the newest sample.
#include "history/trend_online.h"

#include <gtest/gtest.h>

#include "trend_fixture.h"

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

}  // namespace
