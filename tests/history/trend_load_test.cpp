// Offline trend loading: the action words of a trend, the trend server's CGI and
// the VODU data blocks, against the controller simulator (one per suite).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../net/corva_sim.h"
#include "core/clock.h"
#include "core/log.h"
#include "history/trend_actions.h"
#include "history/trend_server.h"
#include "history/trend_vodu.h"
#include "net/cl_request.h"
#include "net/inet.h"
#include "net/lv_https.h"
#include "net/net_hooks.h"
#include "net/sock.h"
#include "net/srvr_auth.h"
#include "net/srvr_client.h"
#include "net/srvr_detect.h"
#include "net/srvr_files.h"
#include "net/srvr_host.h"
#include "trend_fixture.h"
#include "trend_sim_support.h"

namespace {

using trendtest::kNow;
using trendtest::TrendTest;

// Every suite built on this class gets its own simulator: gtest calls the inherited SetUpTestSuite
// and TearDownTestSuite once per suite, so the shared static pointer is filled and cleared in turn
// for the derived fixtures too. Within a suite the simulator outlives the single test, so state
// left in it must be reset per test.
class TrendLoadTest : public TrendTest {
 protected:
  static void SetUpTestSuite() { sim = new nettest::CorvaSim(); }
  static void TearDownTestSuite() {
    delete sim;
    sim = nullptr;
  }
  void SetUp() override {
    // The base goes first: it clears the heaps and trend records and installs the CO hooks that
    // the tests here rely on.
    TrendTest::SetUp();
    trendtest::connectToSimulator(sim->host(), 0);
    // Routes the data layer's text reads to the network client, with a null first argument because
    // no caller context exists here.
    DATA_hooks().CL_readValText = [](const char* names, char* out, int32_t size) {
      return CL_readValText(nullptr, names, out, size);
    };
    // Drops the requests, trends and registers that an earlier test of the suite left in the
    // shared simulator. Tests that count requests or set only some trends depend on it.
    sim->control("clear");
    sim->control("trends?reset=1");
    sim->control("voduregs?reset=1");
    // kNow is in seconds while the manual clock takes milliseconds, hence the factor 1000.
    CLK_useManual(kNow * 1000);
  }
  // Undoes the process-wide connection, controller type, server letter and clock before the base
  // fixture takes down its part, the reverse of the order in SetUp. A manual clock left running
  // would freeze time for later tests.
  void TearDown() override {
    HTTPS_reset();
    INET_reset();
    SRVR_resetClient();
    SRVR_setHostText(nullptr);
    PPO_link().controllerType = 0;
    VM_state().serverLetter = 0;
    CLK_useSystem();
    TrendTest::TearDown();
  }

  // An offline trend of the given server letter with curves named as the list says.
  IGraphicP* offline(char letter, const std::string& list) {
    // The letter has to stand before the bind, because binding can already read from the
    // controller: the S7 test below finds voduBase filled after bound() alone.
    VM_state().serverLetter = letter;
    set("@MACROOFTAvailableTrends.1", list);
    set("@MACROOFTActiveTrends.1", list);
    IGraphicP* g = bound("@MACROOFTActiveTrends.1");
    // As a page does before loading: the descriptions into the active list.
    set("@MACROOFTActiveTrendsLoadInfos.1", "LOADINFOS");
    // One run consumes LOADINFOS, so on return the curves carry their descriptions (serverTrend or
    // voduTrend) and tests can read or change them without painting again.
    EM_runAction(g);
    return g;
  }
  // Paints until the load word is back at "0"; the number of paints.
  int runLoad(IGraphicP* g, const std::string& start = "STARTLOADDATAS") {
    set("@MACROOFTActiveTrendsLoadDatas.1", start);
    // Each EM_runAction stands for one paint and moves the load on by one step. The cap of 100
    // turns a load that would go on forever into a failed expectation instead of a hang; tests
    // that expect an early end compare the count with 10 or 20.
    int paints = 0;
    do {
      EM_runAction(g);
      ++paints;
    } while (get("@MACROOFTActiveTrendsLoadDatas.1") != "0" && paints < 100);
    return paints;
  }
  // The data requests the simulator has recorded since its last "clear", oldest first. Tests send
  // "clear" after offline(), so that the count covers only the load under test.
  static std::vector<std::string> loads() {
    std::vector<std::string> out;
    for (const std::string& r : sim->requests())
      if (r.find("action=loadTrend") != std::string::npos) out.push_back(r);
    return out;
  }

  static nettest::CorvaSim* sim;
};

nettest::CorvaSim* TrendLoadTest::sim = nullptr;

// ---------------------------------------------------------------- action words

TEST_F(TrendLoadTest, ActionWordsAndWhatTheyLeave) {
  // One row: the word written, the word found after a single run, and the trend's stopped flag
  // after it.
  struct Case {
    const char* word;
    const char* after;
    int stopped;
  };
  // CLEARNSTOPLOGS is the one word here that turns into another, LOGSWAITING, which then stays as
  // it is. The rest fall back to "0", an unknown word included.
  const Case cases[] = {
      {"CLEARNSTOPLOGS", "LOGSWAITING", 1}, {"LOGSWAITING", "LOGSWAITING", 0}, {"STOPLOGGING", "0", 1},
      {"STARTLOGGING", "0", 0},             {"CLEARLOGS", "0", 0},             {"WHATEVER", "0", 0},
  };
  set("@MACROActiveTrends.1", "a\n");
  IGraphicP* g = bound("@MACROActiveTrends.1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    // Cleared for each row, so the expected flag comes from that row's word and not from the one
    // before. The 0 for LOGSWAITING thus means that the word does not set the flag by itself.
    g->trend->stopped = 0;
    set("@MACROAvailableTrendsAction.1", c.word);
    EM_runAction(g);
    EXPECT_EQ(get("@MACROAvailableTrendsAction.1"), c.after);
    EXPECT_EQ(g->trend->stopped, c.stopped);
  }
}

// CLEARNSTOPLOGS becomes LOGSWAITING and sampling stays off however many periods pass;
// STARTLOGGING lets it run again.
TEST_F(TrendLoadTest, LogsWaitingHoldsSamplingUntilTheNextWord) {
  set("@MACROMaxStoreTime.1", "3600");
  set("@MACROActiveTrends.1", "v\n");
  IGraphicP* g = bound("@MACROActiveTrends.1");
  EM_sampleOnlineTrends();
  PPO_storeByName("v", "5");
  MU_clearHeap4();
  set("@MACROAvailableTrendsAction.1", "CLEARNSTOPLOGS");
  EM_runAction(g);
  // Three full periods of 1000 ms go by with an action run and a sampling call in each, enough for
  // three points if the waiting word did not hold them back.
  for (int i = 0; i < 3; ++i) {
    CLK_advanceMs(1000);
    EM_runAction(g);
    EM_sampleOnlineTrends();
  }
  EXPECT_EQ(get("@MACROAvailableTrendsAction.1"), "LOGSWAITING");
  EXPECT_TRUE(times(curve(g->trend, 0)).empty());
  set("@MACROAvailableTrendsAction.1", "STARTLOGGING");
  EM_runAction(g);
  CLK_advanceMs(1000);
  EM_sampleOnlineTrends();
  // Exactly one point, from the single period after STARTLOGGING; nothing is made up for the
  // periods spent waiting.
  EXPECT_EQ(times(curve(g->trend, 0)).size(), 1u);
}

TEST_F(TrendLoadTest, UpdateRewritesTheActiveListWithoutALoadVariable) {
  set("@MACROActiveTrends.1", "a\nb\n");
  IGraphicP* g = bound("@MACROActiveTrends.1");
  // Hiding curve b is what makes the rewrite visible: the list is written from the curves' state,
  // so b's entry must be gone from it afterwards.
  curve(g->trend, 1)->hidden = 1;
  set("@MACROActiveTrends[][]Update.1", "UPDATE");
  EXPECT_EQ(EM_runAction(g), 0);
  EXPECT_EQ(get("@MACROActiveTrends[][]Update.1"), "0");
  EXPECT_EQ(get("@MACROActiveTrends.1").find("\tb\t"), std::string::npos);
  set("@MACROXAutoUpdate.1", "SETAUTO");
  EM_runAction(g);
  EXPECT_EQ(get("@MACROXAutoUpdate.1"), "1");
}

TEST_F(TrendLoadTest, ResetLoadProgressSortsStablyByTimeWithoutStatusBit) {
  set("@MACROOFTActiveTrends.1", "a\n");
  IGraphicP* g = offline(0, "1\n");
  TrendCurve* c = curve(g->trend, 0);
  const int64_t status = static_cast<int64_t>(TREND_STATUS_BIT);
  // Out of order on purpose, with two points at time 10, the one carrying the status bit first.
  // With the bit left out of the comparison they tie, and a stable sort keeps them in the order
  // they were appended.
  for (int64_t t : {int64_t{30}, 10 | status, int64_t{20}, int64_t{10}}) EM_appendPoint(g->trend, c, 1, t);
  EM_resetLoadProgress(g);
  EXPECT_EQ(times(c), (std::vector<int64_t>{10 | status, 10, 20, 30}));
  EXPECT_EQ(get("@MACROOFTLoadDatasBargraphValue.1"), "97");
}

// ---------------------------------------------------------------- trend server

TEST_F(TrendLoadTest, ListConfigurationReplies) {
  // A configuration reply, the return value of EM_loadTrendConfigs, and the version and block size
  // it leaves in serverConfig.
  struct Case {
    const char* reply;
    int32_t result, version, block;
  };
  // The version is major times 100 plus minor, so "1.2" gives 102. "99999999.1" would give
  // 9999999901 and is held at INT32_MAX. In the third row the version 100 is kept although the
  // unreadable block size makes the call return 0.
  const Case cases[] = {
      {"1.2;name;512;8", 8, 102, 512},
      {"0.0;name;512;8", 0, 0, 0},
      {"1.0;name;x;8", 0, 100, 0},
      {"99999999.1;name;512;8", 8, INT32_MAX, 512},
      {"-2", 0, 0, 0},
  };
  IGraphicP* g = offline(0, "1\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    sim->control(std::string("trends?config=") + c.reply);
    EXPECT_EQ(EM_loadTrendConfigs(g->trend), c.result);
    EXPECT_EQ(g->trend->serverConfig->version, c.version);
    EXPECT_EQ(g->trend->serverConfig->blkMaxSize, c.block);
  }
  EXPECT_EQ(std::string(g->trend->serverConfig->name), "");
  sim->control("trends?config=1.2;name;512;8");
  EM_loadTrendConfigs(g->trend);
  EXPECT_EQ(std::string(g->trend->serverConfig->name), "name");
}

// Times are hexadecimal and read as signed 32-bit numbers: ffffff00 becomes -256. For the second
// trend the latest, 0x20 = 32, lies before the oldest, 0x64 = 100, and is moved to 110, ten
// seconds after it.
TEST_F(TrendLoadTest, DescriptionsSignExtendTimesAndKeepLatestAfterOldest) {
  sim->control("trends?trend=1&info=1.3;Speed;2;1;0;2.5;40;ffffff00;00000010");
  sim->control("trends?trend=2&info=1.0;Temp;1;0;1;0.5;7;64;20");
  IGraphicP* g = offline(0, "1\n2\n");
  const TrendServerTrend* a = curve(g->trend, 0)->serverTrend;
  const TrendServerTrend* b = curve(g->trend, 1)->serverTrend;
  EXPECT_EQ(a->version, 103);
  EXPECT_STREQ(a->ppoName, "Speed");
  EXPECT_EQ(a->buffType, 1);
  EXPECT_DOUBLE_EQ(a->trigValue, 2.5);
  EXPECT_EQ(a->oldest, -256);
  EXPECT_EQ(a->latest, 16);
  EXPECT_EQ(b->oldest, 100);
  EXPECT_EQ(b->latest, 110);
  // The sample counts of both descriptions, 40 + 7.
  EXPECT_EQ(get("@MACROOFTActiveTrendsTotalSamples.1"), "47");
}

// Load type 2 asks for a number of points. With 300 to a page, 1000 points take requests for 1000,
// 700, 400 and 100, hence four of them.
TEST_F(TrendLoadTest, LoadTypeTwoPagesUntilDone) {
  sim->control("trends?trend=1&points=1000&start=1700000000&step=10");
  sim->control("trends?page=300");
  IGraphicP* g = offline(0, "1\n");
  set("@MACROOFTLoadType.1", "2");
  // Forgets the description requests made by offline(), leaving only those of the load.
  sim->control("clear");
  runLoad(g);
  const std::vector<std::string> sent = loads();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_NE(sent[0].find("loadType=2&nbrOfPoints=1000&startTimestamp=6553f100&lastLoadedTimestamp=0"), std::string::npos);
  EXPECT_NE(sent[1].find("nbrOfPoints=700&"), std::string::npos);
  const std::vector<int64_t> t = times(curve(g->trend, 0));
  ASSERT_EQ(t.size(), 1000u);
  EXPECT_EQ(t.front(), 1700000000);
  EXPECT_EQ(t.back(), 1700000000 + 9990);
  EXPECT_EQ(get("@MACROOFTLoadDatasBargraphValue.1"), "97");
  // After the load the window spans the first to the last point: 999 steps of 10 seconds after the
  // start.
  EXPECT_EQ(std::make_pair(g->trend->windowStart, g->trend->windowEnd),
            std::make_pair(int64_t{1700000000}, int64_t{1700009990}));
  EXPECT_EQ(g->trend->serverConfig->referenceCurve, nullptr);
}

TEST_F(TrendLoadTest, PointTimesBeyond32BitsAreLoaded) {
  // The description's times are cut to 32 bits, the points' are not.
  sim->control("trends?trend=1&points=3&start=9223372036854775000&step=1");
  // Load type 2 goes by the number of points and has no end time, so the shortened times of the
  // description do not cut the load off.
  IGraphicP* g = offline(0, "1\n");
  set("@MACROOFTLoadType.1", "2");
  runLoad(g);
  EXPECT_EQ(times(curve(g->trend, 0)),
            (std::vector<int64_t>{9223372036854775000, 9223372036854775001, 9223372036854775002}));
}

TEST_F(TrendLoadTest, EndEndsTheCurveAndRangeTextsOverride) {
  sim->control("trends?trend=1&points=500&start=1700000000&step=10");
  sim->control("trends?page=1000");
  IGraphicP* g = offline(0, "1\n");
  set("@MACROOFTLoadType.1", "4");
  set("@MACROOFTLoadStartTimestampSet.1", "END-3600");
  sim->control("clear");
  runLoad(g);
  const std::vector<std::string> sent = loads();
  ASSERT_EQ(sent.size(), 1u);
  // latest 1700004990 - 3600
  EXPECT_NE(sent[0].find("loadType=4&startTimestamp=6553f66e&endTimestamp=6554047e"), std::string::npos);
  // Both ends of the range count: 3600 seconds at one point every 10 seconds is 360 steps and 361
  // points, which fit in one page of 1000.
  EXPECT_EQ(times(curve(g->trend, 0)).size(), 361u);
  set("@MACROOFTLoadStartTimestampSet.1", "START+100");
  set("@MACROOFTLoadEndTimestampSet.1", "START+200");
  // Called directly, so the new range texts are worked out without sending a load. START+100 to
  // START+200 leaves 100 in toLoad, which is a span in seconds for this load type, not a number of
  // points.
  EM_prepareServerLoad(g->trend);
  EXPECT_EQ(curve(g->trend, 0)->serverTrend->toLoad, 100);
}

// Follows the load word one paint at a time: STARTLOADDATAS, LOADINGDATAS, then STOPLOADINGDATAS
// once the error reply is read, then "0". The "-s" sets silentLoad, which holds until the load has
// ended.
TEST_F(TrendLoadTest, AnErrorReplyStopsTheLoad) {
  sim->control("trends?trend=1&points=50");
  IGraphicP* g = offline(0, "1\n");
  set("@MACROOFTLoadType.1", "2");
  // Set only after offline(), so the description is read normally and the error meets the data
  // request.
  sim->control("trends?reply=-3");
  set("@MACROOFTActiveTrendsLoadDatas.1", "STARTLOADDATAS -s");
  EM_runAction(g);
  EXPECT_EQ(get("@MACROOFTActiveTrendsLoadDatas.1"), "LOADINGDATAS");
  EXPECT_EQ(g->trend->silentLoad, 1);
  EM_runAction(g);
  EXPECT_EQ(get("@MACROOFTActiveTrendsLoadDatas.1"), "STOPLOADINGDATAS");
  EM_runAction(g);
  EXPECT_EQ(get("@MACROOFTActiveTrendsLoadDatas.1"), "0");
  EXPECT_EQ(g->trend->silentLoad, 0);
}

TEST_F(TrendLoadTest, ClearAndReinitAskTheServer) {
  IGraphicP* g = offline(0, "1\n");
  set("@MACROOFTAvailableTrendsAction.1", "CLEARTRGLOGFILES");
  EM_runAction(g);
  set("@MACROOFTAvailableTrendsAction.1", "RESTARTTRGTRENDING");
  EM_runAction(g);
  // The simulator's own counters: each word reached the server once and neither started a data
  // load.
  EXPECT_EQ(sim->control("trends?counts=1"), "clear=1 reinit=1 loads=0");
  EXPECT_EQ(get("@MACROOFTAvailableTrendsAction.1"), "0");
}

TEST_F(TrendLoadTest, LoadInfosAndStartInOnePaint) {
  sim->control("trends?trend=1&points=20");
  IGraphicP* g = offline(0, "1\n");
  // The trend grows from 20 to 30 samples after its description was read. The total of 30 below
  // therefore proves that the combined word read the description anew before it started the load.
  sim->control("trends?trend=1&points=30");
  set("@MACROOFTActiveTrendsLoadInfos.1", "LOADINFONSTARTDATA -s");
  EM_runAction(g);
  EXPECT_EQ(get("@MACROOFTActiveTrendsLoadInfos.1"), "0");
  EXPECT_EQ(get("@MACROOFTActiveTrendsLoadDatas.1"), "LOADINGDATAS");
  EXPECT_EQ(g->trend->silentLoad, 1);
  EXPECT_EQ(get("@MACROOFTActiveTrendsTotalSamples.1"), "30");
}

// Each count of 2000000000 fits a signed 32-bit integer, but their sum is above its maximum of
// 2147483647, so the total needs a wider type.
TEST_F(TrendLoadTest, TotalSamplesOfLargeTrendsAddUpPastThirtyTwoBits) {
  for (const char* nr : {"1", "2"})
    sim->control(std::string("trends?trend=") + nr + "&info=1.0;T;1;0;0;1.0;2000000000;6553f100;6553f200");
  offline(0, "1\n2\n");
  EXPECT_EQ(get("@MACROOFTActiveTrendsTotalSamples.1"), "4000000000");
}

// A server that answers every request with its first page again and never "End":
// the second page brings nothing after the last point and ends the load.
TEST_F(TrendLoadTest, AServerRepeatingItsFirstPageEndsTheLoad) {
  sim->control("trends?trend=1&points=360&start=1700000000&step=10");
  sim->control("trends?page=100&repeat=1");
  IGraphicP* g = offline(0, "1\n");
  sim->control("clear");
  EXPECT_LT(runLoad(g), 10);
  EXPECT_EQ(get("@MACROOFTActiveTrendsLoadDatas.1"), "0");
  EXPECT_EQ(loads().size(), 2u);
  // The points of the repeated page are not appended a second time, otherwise there would be 200.
  EXPECT_EQ(times(curve(g->trend, 0)).size(), 100u);
  EXPECT_NE(env.log().find(" Trend 1: the server sent no point after the last one, loading stopped\n"),
            std::string::npos)
      << env.log();
}

constexpr const char* kPastEnd = " Trend 1: the server sent points past the end of the asked range, loading stopped\n";

// A load of a live trend whose server answers its newest points whatever was asked,
// the last one a second later each time: the load ends once the points pass the asked
// range, for every load type with an end.
TEST_F(TrendLoadTest, AServerAnsweringItsNewestPointsEndsTheLoad) {
  // The line's copies and counts so far (each load type logs the same line).
  auto pastEnd = [this] {
    LOG_close();
    return lvtest::timesLogged(env.log(), kPastEnd);
  };
  for (const char* type : {"0", "1", "3", "4"}) {
    SCOPED_TRACE(type);
    sim->control("trends?reset=1");
    sim->control("trends?trend=1&points=360&start=1700000000&step=10");
    sim->control("trends?page=100&rising=1");
    IGraphicP* g = offline(0, "1\n");
    set("@MACROOFTLoadType.1", type);
    // The range ends five seconds after the trend's latest point.
    set("@MACROOFTLoadEndTimestampSet.1", "1700003595");
    sim->control("clear");
    // Taken before the load because earlier load types have logged the same line; the check below
    // is for exactly one more.
    const size_t logged = pastEnd();
    EXPECT_LT(runLoad(g), 20);
    EXPECT_EQ(get("@MACROOFTActiveTrendsLoadDatas.1"), "0");
    // Pages 1 to 6 reach the range's end, the 7th passes it.
    EXPECT_EQ(loads().size(), 7u);
    const std::vector<int64_t> t = times(curve(g->trend, 0));
    ASSERT_FALSE(t.empty());
    // The first page ends at 1700003590 and each later one a second further. The sixth ends on
    // 1700003595, the range's end itself, which does not stop the load; the seventh ends at
    // 1700003596, and that point is kept although it lies outside.
    EXPECT_EQ(t.back(), 1700003590 + 6);
    EXPECT_EQ(pastEnd(), logged + 1) << env.log();
  }
}

// One reply handed straight to the parser. For load type 2 toLoad drops by the points taken, 10 to
// 8 in the first row; for the other types it stays until the curve is done and then goes to 0.
struct ReplyCase {
  const char* text;
  int32_t loadType, toLoadBefore;
  // Points on the curve at the end, those of the earlier page included.
  size_t points;
  int32_t toLoadAfter;
  // True when the parser returns 1 and the whole load is to stop; toLoad then keeps its value. A
  // curve that merely ends has false here and a toLoad of 0.
  bool stops;
  const char* before = nullptr;    // an earlier page of the same load
  int64_t oldest = 0, latest = 0;  // the asked range; 0 and 0 leave the description's
  const char* logged = nullptr;
};

// Adds only the parameter interface, since the fixture already derives from testing::Test;
// TestWithParam would bring in a second Test base.
class TrendReplyTest : public TrendLoadTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(TrendReplyTest, ParsesOneReply) {
  const ReplyCase& c = GetParam();
  IGraphicP* g = offline(0, "1\n");
  TrendCurve* curveA = curve(g->trend, 0);
  TrendServerTrend* t = curveA->serverTrend;
  // Puts the curve in the middle of a load by hand, so a row can choose any load type and
  // remainder without a request being sent.
  t->loadType = c.loadType;
  t->toLoad = c.toLoadBefore;
  if (c.oldest != 0 || c.latest != 0) {
    t->oldest = c.oldest;
    t->latest = c.latest;
  }
  if (c.before != nullptr) {
    // The parser takes a writable buffer, so the literal is copied first.
    std::string first = c.before;
    // The earlier page must leave the load running with toLoad unchanged; otherwise the second
    // reply would not be judged as a continuation. In several rows this page ends exactly on the
    // range's end, which does not yet finish the curve.
    ASSERT_EQ(EM_parseTrendReply(g->trend, curveA, first.data()), 0);
    ASSERT_EQ(t->toLoad, c.toLoadBefore) << "the first page goes on";
  }
  std::string text = c.text;
  EXPECT_EQ(EM_parseTrendReply(g->trend, curveA, text.data()), c.stops ? 1 : 0);
  EXPECT_EQ(times(curveA).size(), c.points);
  EXPECT_EQ(t->toLoad, c.toLoadAfter);
  if (c.logged != nullptr) {
    EXPECT_NE(env.log().find(c.logged), std::string::npos) << env.log();
  }
}

// The last point rising: the page of before again, its last point a second later.
constexpr const char* kPage = "6553f100;1\n6553f105;2\n6553f10a;3\nDone";
// After kPage the first two points are repeats and only 6553f10b is new, so the curve holds 3 + 1
// = 4 points. With a range ending at 6553f10a that point is past the end and finishes the curve.
constexpr const char* kRisen = "6553f100;1\n6553f105;2\n6553f10b;3\nDone";

// A point with time 0 is skipped and not counted: "0;7" followed by one real point takes toLoad
// from 5 to 4. The time 100000000 is hexadecimal for 2^32 and is accepted as a point. In the last
// row both points are kept though they lie before the asked start, but the curve ends.
INSTANTIATE_TEST_SUITE_P(
    Replies, TrendReplyTest,
    ::testing::Values(ReplyCase{"6553f100;1.5\n6553f10a;2\nDone", 2, 10, 2, 8, false},
                      ReplyCase{"6553f100;1.5\nEnd", 0, 1000, 1, 0, false},
                      ReplyCase{"0;7\n6553f100;1\nDone\r\n", 2, 5, 1, 4, false},
                      ReplyCase{"6553f100;x\n", 0, 10, 0, 10, true},
                      ReplyCase{"6553f100\n", 0, 10, 0, 10, true},
                      ReplyCase{"Done", 0, 100, 0, 0, false},
                      // No answer to the load: an empty 200, a login page, only null times.
                      ReplyCase{"", 0, 100, 0, 100, true, nullptr, 0, 0,
                                " Trend 1: the server's reply holds no point and no end word, loading stopped: "},
                      ReplyCase{"<html><body>Login</body></html>", 2, 100, 0, 100, true, nullptr, 0, 0,
                                " Trend 1: the server's reply holds no point and no end word, loading stopped: <html>"},
                      ReplyCase{"0;7\n", 0, 100, 0, 100, true, nullptr, 0, 0,
                                " Trend 1: the server's reply holds no point and no end word, loading stopped: "},
                      ReplyCase{"100000000;3\nEnd", 0, 1, 1, 0, false},
                      // The last point rising past the asked range's end, every load type with an end.
                      ReplyCase{kRisen, 0, 10, 4, 0, false, kPage, 0x6553f100, 0x6553f10a, kPastEnd},
                      ReplyCase{kRisen, 1, 10, 4, 0, false, kPage, 0x6553f100, 0x6553f10a, kPastEnd},
                      ReplyCase{kRisen, 3, 100, 4, 0, false, kPage, 0x6553f000, 0x6553f10a, kPastEnd},
                      ReplyCase{kRisen, 4, 10, 4, 0, false, kPage, 0x6553f100, 0x6553f10a, kPastEnd},
                      // Inside a wider range the risen point is new: the load goes on.
                      ReplyCase{kRisen, 0, 255, 4, 255, false, kPage, 0x6553f100, 0x6553f1ff},
                      ReplyCase{kRisen, 3, 100, 4, 100, false, kPage, 0x6553f000, 0x6553f1ff},
                      // After 2038: the range as the description's 32 bits gave it, sign-extended.
                      ReplyCase{"8365a00b;3\nDone", 0, 255, 3, 255, false, "8365a000;1\n8365a00a;2\nDone",
                                int64_t{0x8365a000} - (int64_t{1} << 32), int64_t{0x8365a0ff} - (int64_t{1} << 32)},
                      // The same page again brings nothing new.
                      ReplyCase{kPage, 1, 255, 3, 0, false, kPage, 0x6553f100, 0x6553f1ff,
                                " Trend 1: the server sent no point after the last one, loading stopped\n"},
                      // Points after the last one, all before the asked start.
                      ReplyCase{"6553f100;1\n6553f1ff;2\nDone", 4, 256, 2, 0, false, nullptr, 0x6553f200, 0x6553f300,
                                " Trend 1: the server sent no new point inside the asked range, loading stopped\n"}));

// ---------------------------------------------------------------- VODU data blocks

TEST(VoduSizes, DbSizeFromTheBaseBlock) {
  struct Case {
    int32_t maxKB, first, last, lastSize;
    int32_t ok, dbs, size;
  };
  // Worked for the second row: 64 KB is 16384 registers of four bytes; less the 1000 of the last
  // DB, the other three share 15384, 5128 each. With 1 KB the same sum is (256 - 1000) / 3 = -248
  // and the base is refused. A single DB takes lastSize as its size.
  const Case cases[] = {
      {64, 100, 100, 1000, 1, 1, 1000}, {64, 100, 103, 1000, 1, 4, 5128}, {1, 100, 103, 1000, 0, 4, -248},
      {64, 103, 100, 1000, 0, 0, 0},    {64, 100, 100, 0, 0, 1, 0},
  };
  for (const Case& c : cases) {
    VoduBase b{};
    b.maxKB = c.maxKB, b.firstHDA = c.first, b.lastHDA = c.last, b.lastSize = c.lastSize;
    EXPECT_EQ(EM_voduComputeDbSize(&b), c.ok);
    EXPECT_EQ(b.nrOfDBs, c.dbs);
    EXPECT_EQ(b.oneDBsize, c.size);
  }
}

// A register is a signed 32-bit number, and bit 31 can be a status mark or part of a time after
// 2038. Before 2038 it is the mark if the rest is a time after 1990, and part of the time
// otherwise; after 2038 it belongs to the time, so -5 reads as 2^32 - 5.
TEST(VoduSizes, SampleTimesAroundTwentyThirtyEight) {
  const int64_t before = VODU_TIME_2038 - 86400, after = 2147483648 + 86400;  // 2038-01-20
  const int64_t status = static_cast<int64_t>(TREND_STATUS_BIT);
  const int64_t statusRegister = 1700000000 - (int64_t{1} << 31);  // bit 31 over a time after 1990
  const int64_t lateRegister = 100 - (int64_t{1} << 31);           // bit 31 over less than 1990
  EXPECT_EQ(EM_voduSampleTime(1700000000, before), 1700000000);
  EXPECT_EQ(EM_voduSampleTime(statusRegister, before), 1700000000 | status);
  EXPECT_EQ(EM_voduSampleTime(statusRegister, after), 1700000000 + (int64_t{1} << 31));
  EXPECT_EQ(EM_voduSampleTime(lateRegister, before), 100 + (int64_t{1} << 31));
  EXPECT_EQ(EM_voduSampleTime(-5, after), 4294967291);
}

// The ring holds 200 registers and the next write goes to offset 10. The newest 100 start at 1000
// + 10 - 100 = 910, which wraps by 200 to 1110: 90 registers up to 1199, then 10 from the start. A
// ring not yet full has only the 10 written so far.
TEST(VoduSizes, NewestRegistersOfARing) {
  VoduTrend full{};
  full.memStart = 1000, full.memEnd = 1199, full.memPos = 10, full.isFull = 1;
  EM_voduLimitLoad(&full, 100);
  EXPECT_EQ(full.readPos, 1110);
  EXPECT_EQ(full.toRead, 100);
  VoduTrend young = full;
  young.isFull = 0;
  EM_voduLimitLoad(&young, 100);
  EXPECT_EQ(young.readPos, 1000);
  EXPECT_EQ(young.toRead, 10);
}

class VoduLoadTest : public TrendLoadTest {
 protected:
  // Base DB 50 through variable "base": history DBs 100..103 of 5128 registers;
  // curve "1" reads its parameters from DB 60 through variable "1".
  void SetUp() override {
    // The base SetUp resets the simulator's registers, so the blocks below have to be written
    // after it.
    TrendLoadTest::SetUp();
    sim->control("set?base=50");
    sim->control("set?1=60");
    // After the first value come maxKB, firstHDA, lastHDA, lastSize and the number of trends.
    sim->control("voduregs?db=50&at=0&values=1;64;100;103;1000;1");
  }
  // Writes the curve's parameter block. memStart and memEnd are register numbers across the
  // history DBs, memPos is an offset from memStart, and ring is 1 for a ring buffer.
  void parameters(int32_t memStart, int32_t memEnd, int32_t memPos, int32_t ring) {
    sim->control("voduregs?db=60&at=10&values=0;0;" + std::to_string(memStart) + ";" + std::to_string(memEnd) + ";" +
                 std::to_string(memPos) + ";" + std::to_string(ring));
  }
  // Register r of the history area holds the time of sample r / 2 and its value.
  void samples(int32_t from, int32_t to, int64_t t0) {
    // A batch of up to 128 registers goes to the DB of its first register, so a batch must not run
    // over a multiple of 5128. Starting at 5000 works because 5000 + 128 is exactly 5128.
    for (int32_t r = from; r <= to; r += 128) {
      std::string values;
      for (int32_t k = r; k < std::min(r + 128, to + 1); ++k)
        values += std::to_string(k % 2 == 0 ? t0 + k / 2 : k / 2) + ";";
      sim->control("voduregs?db=" + std::to_string(100 + r / 5128) + "&at=" + std::to_string(r % 5128) + "&values=" + values);
    }
  }
  // The base name is set before offline() because the bind inside it needs the name to find the
  // base block.
  IGraphicP* trend() {
    set("@MACROOFTBasePPOName.1", "base");
    return offline('e', "1\n");
  }
};

// 50 samples are 100 registers, beginning at 5000 + 10 - 100 + 200 = 5110. The ring's wrap makes
// two pieces of them, and the border between DB 100 and DB 101 at 5128 splits the first once more:
// 18 + 72 + 10.
TEST_F(VoduLoadTest, FullRingReadsItsNewestRegistersInTwoPieces) {
  parameters(5000, 5199, 10, 1);
  samples(5000, 5199, 1600000000);
  sim->control("voduregs?db=100&at=5127&values=1");  // register memEnd - 1 marks the ring full
  IGraphicP* g = trend();
  ASSERT_EQ(g->trend->voduBase->oneDBsize, 5128);
  const VoduTrend* v = curve(g->trend, 0)->voduTrend;
  EXPECT_EQ(v->isFull, 1);
  set("@MACROOFTActiveTrendsLoadLastSamplesNbr.1", "50");
  sim->control("clear");
  runLoad(g);
  std::vector<std::string> chunks;
  for (const std::string& r : sim->requests())
    if (r.find("PDP") != std::string::npos) chunks.push_back(r);
  ASSERT_EQ(chunks.size(), 3u);
  // 5110..5127 in DB 100, 5128..5199 in DB 101, then the first 10 of the ring.
  EXPECT_NE(chunks[0].find("DB100.5110/18"), std::string::npos);
  EXPECT_NE(chunks[1].find("DB101.0/72"), std::string::npos);
  EXPECT_NE(chunks[2].find("DB100.5000/10"), std::string::npos);
  EXPECT_EQ(times(curve(g->trend, 0)).size(), 50u);
}

TEST_F(VoduLoadTest, ChunksStayWithinOneBlockAndTwoHundredFiftySix) {
  parameters(0, 999, 600, 0);
  samples(0, 999, 1600000000);
  IGraphicP* g = trend();
  // A sample takes two registers, so position 600 is index 300. Samples 0 to 300 are read, which
  // gives 301 points and 602 registers.
  EXPECT_EQ(curve(g->trend, 0)->voduTrend->lastIndex, 300);
  sim->control("clear");
  runLoad(g);
  int chunks = 0;
  for (const std::string& r : sim->requests())
    if (r.find("PDP") != std::string::npos) ++chunks;
  EXPECT_EQ(chunks, 3);  // 602 registers: 256 + 256 + 90
  EXPECT_EQ(times(curve(g->trend, 0)).size(), 301u);
}

// A reply short of the registers asked for (its samples would be left out unseen),
// or none at all, stops the load with a line.
TEST_F(VoduLoadTest, AReplyShortOfItsRegistersStopsTheLoadWithALine) {
  parameters(0, 999, 600, 0);
  samples(0, 999, 1600000000);
  IGraphicP* g = trend();
  sim->control("voduregs?short=2");
  // The log is searched from here on, so lines from before this load cannot satisfy the check.
  const size_t logAt = env.log().size();
  EXPECT_LT(runLoad(g), 10);
  sim->control("voduregs?short=0");
  EXPECT_EQ(get("@MACROOFTActiveTrendsLoadDatas.1"), "0");
  EXPECT_TRUE(times(curve(g->trend, 0)).empty());
  EXPECT_NE(env.log().find(" Trend 1: 254 of 256 registers came for PDP,,DB100.0/256,D, loading stopped\n", logAt),
            std::string::npos)
      << env.log().substr(logAt);
}

TEST_F(VoduLoadTest, ABrokenRingEndsItsCurve) {
  // The start lies after the end, so the ring has no usable length. The load must end within a few
  // paints and leave no point.
  parameters(900, 100, 10, 1);
  IGraphicP* g = trend();
  set("@MACROOFTActiveTrendsLoadLastSamplesNbr.1", "50");
  EXPECT_LT(runLoad(g), 10);
  EXPECT_TRUE(times(curve(g->trend, 0)).empty());
}

TEST_F(VoduLoadTest, NegativeBlockSizeFailsTheBase) {
  // As in the size table, 1 KB is too small for the last DB's 1000 registers, so the size comes
  // out negative and the preparation returns 0.
  sim->control("voduregs?db=50&at=0&values=1;1;100;103;1000;1");
  IGraphicP* g = trend();
  EXPECT_EQ(g->trend->voduBase->oneDBsize, -248);
  EXPECT_EQ(EM_prepareVoduLoad(g->trend), 0);
}

// An S7 base whose trend count asks for more headers than a block can address
// (16-bit byte offsets) reads the headers the block can hold, and says so.
TEST_F(TrendLoadTest, AnS7BaseReadsNoMoreHeadersThanItsBlockHolds) {
  sim->control("voduregs?db=50&at=0&values=1;64;100;103;1000;5000");
  set("@MACROOFTBasePPOName.1", "50");
  VM_state().serverLetter = 'u';
  set("@MACROOFTAvailableTrends.1", "1\n");
  set("@MACROOFTActiveTrends.1", "1\n");
  // The headers are read during the bind, so the request list is emptied just before it; offline()
  // is not used for that reason.
  sim->control("clear");
  IGraphicP* g = bound("@MACROOFTActiveTrends.1");
  ASSERT_NE(g->trend->voduBase, nullptr);
  EXPECT_EQ(g->trend->voduBase->trends, 5000);
  std::vector<std::string> headers;
  for (const std::string& r : sim->requests())
    if (r.find(".DBD") != std::string::npos && r.find("/4") != std::string::npos) headers.push_back(r);
  // The last address fits headers of 16 bytes after the 24 bytes of the six base values: 24 + 4093
  // * 16 = 65512. One more would end at 65544, beyond the 65536 bytes that 16-bit offsets reach.
  ASSERT_EQ(headers.size(), 4094u);
  EXPECT_NE(headers.back().find("DB50.DBD65512/4"), std::string::npos) << headers.back();
  EXPECT_NE(env.log().find(" Base DB 50: 5000 trends, only the first 4094 headers can be read\n"), std::string::npos)
      << env.log();
}

TEST_F(VoduLoadTest, StopWrittenMidLoadFitsTheWindowToWhatCame) {
  parameters(0, 4999, 4000, 0);
  samples(0, 4999, 1600000000);
  IGraphicP* g = trend();
  set("@MACROOFTActiveTrendsLoadDatas.1", "STARTLOADDATAS");
  // The first paint only starts the load; the next two bring one chunk of 256 registers each, 128
  // samples apiece.
  EM_runAction(g);
  EM_runAction(g);
  EM_runAction(g);
  set("@MACROOFTActiveTrendsLoadDatas.1", "STOPLOADINGDATAS");
  EM_runAction(g);
  EXPECT_EQ(get("@MACROOFTActiveTrendsLoadDatas.1"), "0");
  EXPECT_EQ(times(curve(g->trend, 0)).size(), 256u);
  // The window runs from the first to the last of the 256 samples that came, one second apart, and
  // not over the range that was asked for.
  EXPECT_EQ(std::make_pair(g->trend->windowStart, g->trend->windowEnd),
            std::make_pair(int64_t{1600000000}, int64_t{1600000255}));
}

}  // namespace
