// Trend records: kinds from the macro prefix, finding a record again by its
// object number, the ordered store of samples with its ring and its exhaustion
// paths, and what page changes, clear-logs and heap clears leave behind.
#include "history/trend_records.h"

#include <gtest/gtest.h>

#include "trend_fixture.h"

using namespace trendtest;

namespace {

// A variable name and server letter with the kind, heap and buffers a record created from them
// must have.
struct KindCase {
  const char* name;
  char serverLetter;
  uint8_t kind;
  // The number of leading characters that property names of this trend begin with, such as 9 for
  // "@MACROOFT".
  int32_t prefixLength;
  // Compared as a function pointer, which tells the heap for points without allocating anything.
  MuAllocator heap;
  bool listBuffer, serverConfig, voduBase;
};

// The letter is printed too, because three cases share one variable name and differ only in it.
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name << " letter '" << c.serverLetter << "'"; }

class TrendKinds : public TrendTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(TrendKinds, ComeFromTheMacroPrefix) {
  const KindCase& c = GetParam();
  // Set before the record is created, since creation copies the letter and chooses the extra
  // buffers by it.
  VM_state().serverLetter = c.serverLetter;
  IGraphicP* g = graph();
  ASSERT_EQ(EM_initTrendRecord(g, c.name), 1);
  TrendRecord* r = g->trend;
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->graph, g);
  EXPECT_EQ(r->kind, c.kind);
  EXPECT_EQ(r->prefixLength, c.prefixLength);
  EXPECT_EQ(r->pointAlloc, c.heap);
  EXPECT_EQ(r->lastListText != nullptr, c.listBuffer);
  EXPECT_EQ(r->serverConfig != nullptr, c.serverConfig);
  EXPECT_EQ(r->voduBase != nullptr, c.voduBase);
  EXPECT_EQ(r->serverLetter, c.serverLetter);
  EXPECT_EQ(r->userClickColor, 0x00CC00u);
}

// For one and the same name the letter 'c' brings the server configuration, while 'e' and 'u'
// bring the other buffer. A name with no known prefix still gets a record, with kind 0, points on
// heap 3 and no list buffer.
INSTANTIATE_TEST_SUITE_P(
    Names, TrendKinds,
    ::testing::Values(KindCase{"@MACROActiveTrends.1", 0, 1, 6, MU_allocHeap4, true, false, false},
                      KindCase{"@MACROOFTActiveTrends.2", 'c', 2, 9, MU_allocHeap3, true, true, false},
                      KindCase{"@MACROOFTActiveTrends.2", 'e', 2, 9, MU_allocHeap3, true, false, true},
                      KindCase{"@MACROOFTActiveTrends.2", 'u', 2, 9, MU_allocHeap3, true, false, true},
                      // Also begins with "@MACROOFT": the longer prefix is tested first.
                      KindCase{"@MACROOFST.3", 0, 3, 10, MU_allocHeap3, true, false, false},
                      KindCase{"ROFST_Edit_INDCO.4", 0, 4, 6, MU_allocHeap3, true, false, false},
                      KindCase{"Foreign.5", 0, 0, 0, MU_allocHeap3, false, false, false}));

// The text after the dot identifies a record, so a second graph with the same number shares it
// instead of getting a new one.
TEST_F(TrendTest, ARecordIsFoundAgainOnlyByItsNumericSuffix) {
  IGraphicP* first = graph();
  IGraphicP* second = graph();
  ASSERT_EQ(EM_initTrendRecord(first, "@MACROActiveTrends.7"), 1);
  first->trend->listReady = 1;
  ASSERT_EQ(EM_initTrendRecord(second, "@MACROActiveTrends.7"), 1);
  EXPECT_EQ(second->trend, first->trend);
  EXPECT_EQ(first->trend->graph, second) << "the graph bound last receives the record's events";
  // Binding again withdraws the ready mark, so the list has to be read again before the trend
  // counts as ready.
  EXPECT_EQ(first->trend->listReady, 0);
  EXPECT_EQ(EM_findTrendRecord("7"), first->trend);

  IGraphicP* a = graph();
  IGraphicP* b = graph();
  ASSERT_EQ(EM_initTrendRecord(a, "@MACRO"), 1);
  ASSERT_EQ(EM_initTrendRecord(b, "@MACRO"), 1);
  EXPECT_NE(a->trend, b->trend) << "a name without a number is never found again";
  EXPECT_EQ(a->trend->objectNumber, nullptr);
  // One record for number 7, shared by two graphs, and one for each of the two names without a
  // number.
  EXPECT_EQ(EM_trendList()->count, 3);
}

// The property is passed with its trailing dot, and the record adds its prefix in front and its
// object number behind: "@MACROOFT" + "XMin." + "12".
TEST_F(TrendTest, PropertyNamesJoinPrefixPropertyAndObjectNumber) {
  IGraphicP* g = graph();
  ASSERT_EQ(EM_initTrendRecord(g, "@MACROOFT.12"), 1);
  EXPECT_STREQ(EM_propertyName(g->trend, "XMin."), "@MACROOFTXMin.12");
  set("@MACROOFTUpdateTime.12", "7");
  EXPECT_STREQ(EM_getProperty(g->trend, "UpdateTime."), "7");
  EXPECT_EQ(EM_getProperty(g->trend, "Missing."), nullptr) << "a read creates no variable";
  EXPECT_EQ(CO_findEntry("@MACROOFTMissing.12"), nullptr);
}

struct MaxPointsCase {
  int32_t maxStoreTime, periodMs, maxPoints;
};

class TrendMaxPoints : public TrendTest, public ::testing::WithParamInterface<MaxPointsCase> {};

// The limit is worked out when the record is created, so the period and the store time must both
// be set before that.
TEST_P(TrendMaxPoints, FollowMaxStoreTimeAndTheCyclePeriod) {
  const MaxPointsCase& c = GetParam();
  VM_state().period = c.periodMs;
  set("@MACROMaxStoreTime.1", std::to_string(c.maxStoreTime));
  IGraphicP* g = graph();
  ASSERT_EQ(EM_initTrendRecord(g, "@MACROActiveTrends.1"), 1);
  EXPECT_EQ(g->trend->maxPoints, c.maxPoints);
}

// The period is rounded up to whole seconds, the store time is divided by it and one point is
// added: 60 s at 1001 ms count as 2 s, giving 30 + 1 = 31. A period below a second counts as one
// second. A period of 0 gives 1 point instead of a division by zero.
INSTANTIATE_TEST_SUITE_P(Periods, TrendMaxPoints,
                         ::testing::Values(MaxPointsCase{60, 1000, 61}, MaxPointsCase{60, 500, 61},
                                           MaxPointsCase{60, 2000, 31}, MaxPointsCase{60, 1001, 31},
                                           MaxPointsCase{60, 0, 1}, MaxPointsCase{0, 1000, 1}));

// ---- the ordered store

constexpr int64_t S = static_cast<int64_t>(TREND_STATUS_BIT);

// A sequence of stores and the list it must leave. The expected times include the status bit where
// a sample was stored with it.
struct StoreCase {
  const char* name;
  std::vector<std::pair<int64_t, double>> stores;  // (time, value)
  std::vector<int64_t> times;
  std::vector<double> values;
};

void PrintTo(const StoreCase& c, std::ostream* os) { *os << c.name; }

class TrendStore : public TrendTest, public ::testing::WithParamInterface<StoreCase> {};

// Uses an offline trend, whose samples may arrive in any order, and expects each store to report
// success, even one that only replaces a value.
TEST_P(TrendStore, KeepsPointsInTimeOrder) {
  const StoreCase& c = GetParam();
  IGraphicP* g = graph();
  ASSERT_EQ(EM_initTrendRecord(g, "@MACROOFTActiveTrends.1"), 1);
  TrendCurve* curve = EM_addCurve(g->trend);
  ASSERT_NE(curve, nullptr);
  for (const auto& [t, v] : c.stores) EXPECT_EQ(EM_storePoint(g->trend, curve, v, t), 1) << t;
  EXPECT_EQ(times(curve), c.times);
  EXPECT_EQ(values(curve), c.values);
  EXPECT_EQ(g->trend->outOfMemory, 0);
}

// Samples are ordered by their time without the status bit, so 200 with the bit stands between 100
// and 250 and keeps the bit in the list. A sample with time 0, with or without the bit, reports
// success but leaves the list as it was.
INSTANTIATE_TEST_SUITE_P(
    Sequences, TrendStore,
    ::testing::Values(
        StoreCase{"ascending", {{10, 1}, {20, 2}, {30, 3}}, {10, 20, 30}, {1, 2, 3}},
        StoreCase{"the last time again replaces", {{10, 1}, {20, 2}, {20, 5}}, {10, 20}, {1, 5}},
        StoreCase{"an earlier time again replaces", {{10, 1}, {20, 2}, {30, 3}, {20, 7}}, {10, 20, 30}, {1, 7, 3}},
        StoreCase{"newest first", {{40, 4}, {30, 3}, {20, 2}, {10, 1}}, {10, 20, 30, 40}, {1, 2, 3, 4}},
        StoreCase{"between and before", {{10, 1}, {40, 4}, {20, 2}, {30, 3}, {5, 0}}, {5, 10, 20, 30, 40},
                  {0, 1, 2, 3, 4}},
        StoreCase{"status samples by their real time", {{100, 1}, {300, 3}, {200 | S, 2}, {250, 5}},
                  {100, 200 | S, 250, 300}, {1, 2, 5, 3}},
        StoreCase{"a time 0 counts as stored", {{10, 1}, {0, 9}, {0 | S, 9}}, {10}, {1}}));

// When no memory is left, a sample newer than all others takes the place of the oldest: 60 comes
// in and 10 goes out. The store still reports success, and only outOfMemory tells that a sample
// was lost.
TEST_F(TrendTest, AFullHeapKeepsTheNewestSamplesInARing) {
  IGraphicP* g = graph();
  ASSERT_EQ(EM_initTrendRecord(g, "@MACROOFTActiveTrends.1"), 1);
  TrendRecord* r = g->trend;
  TrendCurve* c = EM_addCurve(r);
  for (int64_t t = 1; t <= 5; ++t) ASSERT_EQ(EM_storePoint(r, c, static_cast<double>(t), t * 10), 1);
  starve(r);
  EXPECT_EQ(EM_storePoint(r, c, 6, 60), 1);
  EXPECT_EQ(times(c), (std::vector<int64_t>{20, 30, 40, 50, 60}));
  EXPECT_EQ(values(c), (std::vector<double>{2, 3, 4, 5, 6}));
  EXPECT_EQ(r->outOfMemory, 1);

  // A curve can still be added at this point, so curves do not depend on the memory that ran out
  // for the points.
  TrendCurve* empty = EM_addCurve(r);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(EM_storePoint(r, empty, 1, 10), 0) << "an empty list has nothing to overwrite";
}

// Unlike a newest sample, one that belongs between two others does not push out the oldest. It is
// refused and the list stays as it was, but the loss is flagged all the same.
TEST_F(TrendTest, AnInsertionThatFindsTheHeapFullFailsAndSaysSo) {
  IGraphicP* g = graph();
  ASSERT_EQ(EM_initTrendRecord(g, "@MACROOFTActiveTrends.1"), 1);
  TrendRecord* r = g->trend;
  TrendCurve* c = EM_addCurve(r);
  ASSERT_EQ(EM_storePoint(r, c, 1, 10), 1);
  ASSERT_EQ(EM_storePoint(r, c, 3, 30), 1);
  starve(r);
  EXPECT_EQ(EM_storePoint(r, c, 2, 20), 0);
  EXPECT_EQ(r->outOfMemory, 1);
  EXPECT_EQ(times(c), (std::vector<int64_t>{10, 30}));
  EXPECT_EQ(EM_storePoint(r, c, 9, 30), 1) << "replacing a value needs no memory";
  EXPECT_EQ(values(c), (std::vector<double>{1, 9}));
}

TEST_F(TrendTest, TheCursorFindsTheLastPointAtOrBeforeATime) {
  IGraphicP* g = graph();
  ASSERT_EQ(EM_initTrendRecord(g, "@MACROOFTActiveTrends.1"), 1);
  TrendCurve* c = EM_addCurve(g->trend);
  EXPECT_EQ(EM_findPointAtOrBefore(c, 100), nullptr);
  for (int64_t t : {int64_t{10}, 20 | S, int64_t{30}}) EM_storePoint(g->trend, c, 1, t);
  // Pairs of a time asked for and the time found. Asking for 5, before the first point, yields the
  // first point and not null, so a caller has to compare the times itself.
  const std::vector<std::pair<int64_t, int64_t>> cases = {{5, 10}, {10, 10}, {25, 20 | S}, {30, 30}, {99, 30}};
  for (const auto& [at, found] : cases) EXPECT_EQ(EM_findPointAtOrBefore(c, at)->time, found) << at;
}

// ---- release

// An online trend (heap 4) and an offline one (heap 3), each with a curve of two points.
class TrendRelease : public TrendTest {
 protected:
  // The base fixture is set up first, as the graphs and records are made with its help. A failed
  // assertion in here keeps the test body from running.
  void SetUp() override {
    TrendTest::SetUp();
    online = graph();
    offline = graph();
    ASSERT_EQ(EM_initTrendRecord(online, "@MACROActiveTrends.1"), 1);
    ASSERT_EQ(EM_initTrendRecord(offline, "@MACROOFTActiveTrends.2"), 1);
    for (IGraphicP* g : {online, offline}) {
      TrendCurve* c = EM_addCurve(g->trend);
      ASSERT_NE(c, nullptr);
      EM_storePoint(g->trend, c, 1, kNow - 10);
      EM_storePoint(g->trend, c, 2, kNow);
      // Set by hand on both trends, so that a test can tell whose flag a release resets.
      g->trend->outOfMemory = 1;
    }
  }
  static int32_t pointsOf(IGraphicP* g) { return curve(g->trend, 0)->points->count; }

  IGraphicP* online = nullptr;
  IGraphicP* offline = nullptr;
};

// The records must drop their graph pointers, because the graphs belong to the page that goes
// away. Points and object numbers stay, so that the next page can bind to the same trend.
TEST_F(TrendRelease, APageChangeLetsGoOfTheGraphsAndKeepsThePoints) {
  EM_clearView();
  EXPECT_EQ(online->trend->graph, nullptr);
  EXPECT_EQ(offline->trend->graph, nullptr);
  EXPECT_EQ(pointsOf(online), 2);
  EXPECT_EQ(pointsOf(offline), 2);
  EXPECT_EQ(EM_findTrendRecord("1"), online->trend);
}

TEST_F(TrendRelease, TheEndOfTheViewEmptiesTheTrendList) {
  // Taken before the call, since the record can no longer be found by its number afterwards.
  TrendRecord* r = online->trend;
  EM_clearAll();
  EXPECT_EQ(EM_trendList()->count, 0);
  EXPECT_EQ(EM_findTrendRecord("1"), nullptr);
  EXPECT_EQ(r->curves->count, 0);
}

// The online trend has its points on heap 4 and the offline one on heap 3, so releasing one must
// leave the other's points, flag and heap use alone.
TEST_F(TrendRelease, ClearingLogsEmptiesOnlyTheHeapOfThatTrend) {
  // An allocation that belongs to no trend. Heap 3 ends at 0 bytes used below only if the release
  // empties the heap as a whole and does not just free the points.
  MU_allocHeap3(64);
  EM_releaseTrendBuffers(online);
  EXPECT_EQ(pointsOf(online), 0);
  EXPECT_EQ(online->trend->outOfMemory, 0);
  EXPECT_EQ(MU_getHeapUsed(4), 0u);
  EXPECT_EQ(pointsOf(offline), 2);
  EXPECT_EQ(offline->trend->outOfMemory, 1);
  EXPECT_GT(MU_getHeapUsed(3), 0u);

  EM_releaseTrendBuffers(offline);
  EXPECT_EQ(pointsOf(offline), 0);
  EXPECT_EQ(MU_getHeapUsed(3), 0u);
  // The lists start again on the emptied heaps.
  EXPECT_EQ(EM_storePoint(online->trend, curve(online->trend, 0), 5, kNow + 1), 1);
  EXPECT_EQ(values(curve(online->trend, 0)), std::vector<double>{5});
}

// Here the heap is cleared directly, without a call to a trend function. The curves on that heap
// must still drop their lists and cursors, or they would point into memory that is handed out
// again.
TEST_F(TrendRelease, NoPointListOutlivesAClearOfItsHeap) {
  MU_clearHeap3();
  EXPECT_EQ(pointsOf(offline), 0);
  EXPECT_EQ(curve(offline->trend, 0)->insertCursor, nullptr);
  EXPECT_EQ(pointsOf(online), 2);
  MU_clearHeap4();
  EXPECT_EQ(pointsOf(online), 0);
  // What the next samples take may be the memory the old points had.
  TrendRecord* r = offline->trend;
  // Stored newest first, so the second and third samples are inserted before existing ones, which
  // would go wrong with a list head or cursor left from before the clear.
  for (int64_t t = 1; t <= 3; ++t) EXPECT_EQ(EM_storePoint(r, curve(r, 0), 0, kNow - t), 1);
  EXPECT_EQ(times(curve(r, 0)), (std::vector<int64_t>{kNow - 3, kNow - 2, kNow - 1}));
}

}  // namespace
