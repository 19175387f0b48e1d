// HD-Log trends: their "ROFST_" variables, navigation, file names and the loading
// of the controller's CSV files from the simulator's pages, with both HTTP engines.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "../net/corva_sim.h"
#include "core/clock.h"
#include "core/file_handle.h"
#include "core/log.h"
#include "core/ramdisk.h"
#include "core/str.h"
#include "data/ppo_store.h"
#include "history/hdlog_files.h"
#include "history/hdlog_vars.h"
#include "history/trend_actions.h"
#include "net/cl_request.h"
#include "net/http_types.h"
#include "net/inet.h"
#include "net/lv_https.h"
#include "net/net_hooks.h"
#include "net/sock.h"
#include "net/srvr_auth.h"
#include "net/srvr_client.h"
#include "net/srvr_detect.h"
#include "net/srvr_files.h"
#include "net/srvr_host.h"
#include "page/pointer_input.h"
#include "trend_fixture.h"
#include "trend_sim_support.h"

namespace {

using trendtest::TrendTest;

// 2024-01-31 12:00:00 UTC, the controller's clock.
constexpr int64_t kNoon = 1706702400;
constexpr int64_t kDay = 86400;

// One CSV file of day `day` (seconds at 00:00 UTC): a sample every `step` seconds,
// column 1 the hour, column 2 a tenth of it, written with decimal commas.
std::string dayFile(int64_t day, int64_t step) {
  std::string text = "#!HD-Log TEMP\n";
  for (int64_t t = day; t < day + kDay; t += step) {
    char line[96];
    const int64_t hour = (t - day) / 3600;
    std::snprintf(line, sizeof line, "%lld;31.01.24;00:00:00;%lld,5;%lld,25\n", static_cast<long long>(t),
                  static_cast<long long>(hour), static_cast<long long>(hour / 10));
    text += line;
  }
  return text;
}

class HdlogTest : public trendtest::WithServedPages<TrendTest>, public ::testing::WithParamInterface<int32_t> {
 protected:
  static void SetUpTestSuite() {
    startServing("SYS-Rtc,Date=31.01.2024\nSYS-Rtc,Time=12:00:00\nHdFolder=/webpages/hdlog\n");
    std::system(("mkdir -p " + pages->file("hdlog")).c_str());
    lvtest::writeFile(pages->file("hdlog/TEMP_D240130.csv"), dayFile(kNoon - 12 * 3600 - kDay, 600));
    lvtest::writeFile(pages->file("hdlog/TEMP_D240131.csv"), dayFile(kNoon - 12 * 3600, 600));
  }
  void SetUp() override {
    TrendTest::SetUp();
    trendtest::serveFilesFromSimulator(sim->host(), GetParam(), host, sizeof host);
    VM_state().serverLetter = 'e';
    DATA_hooks().EM_readRofstCO = EM_readRofstCO;
    DATA_hooks().EM_writeRofstCO = EM_writeRofstCO;
    INET_hooks().stopLoadingRequested = EM_hdlogStopRequested;
    IN_reset();
    IN_resetHooks();
    sim->control("clear");
    sim->control("hdlog?reset=1");
    CLK_useManual(kNoon * 1000);
  }
  void TearDown() override {
    trendtest::stopServingFiles();
    VM_state().serverLetter = 0;
    IN_reset();
    IN_resetHooks();
    CLK_useSystem();
    TrendTest::TearDown();
  }

  static void rofst(const std::string& property, const std::string& value) {
    set("ROFST_" + property + "_INDCO.1", value);
  }
  static std::string rofst(const std::string& property) { return get("ROFST_" + property + "_INDCO.1"); }

  // A day-file trend of slot 1 (base name TEMP, column 1) over `span` seconds.
  IGraphicP* dayTrend(int64_t span = kDay) {
    rofst("T[1][12]", "TEMP");
    rofst("T[1][2]", "Day");
    rofst("T[1][4]", "1");
    rofst("T[1][0]", "HdFolder");
    rofst("T[1][1]", "internal");
    rofst("T[1][11]", "1");
    rofst("DispTS", std::to_string(span));
    IGraphicP* g = bound("ROFST_Edit_INDCO.1");
    // The next refresh reads the folder from the controller.
    PPO_storeByName("HdFolder", "/webpages/hdlog");
    return g;
  }
  HdlogState* state(IGraphicP* g) { return EM_hdlogState(g->trend); }
  // Passes of action "0" (after the first that only counts) until the progress
  // stands at 100 again, each `cycleMs` on the program's clock after the last; the
  // number of passes. No pass may move the clock: a wait of the worker spans passes.
  // A loaded machine's simulator may answer later than any number of passes' shares:
  // they go on for two minutes at most.
  int load(IGraphicP* g, int64_t cycleMs = 0) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    int passes = 0;
    do {
      const int64_t before = CLK_tickMs();
      EM_runAction(g);
      EXPECT_EQ(CLK_tickMs(), before) << "a pass waited";
      CLK_advanceMs(cycleMs);
      ++passes;
    } while ((passes < 3 || state(g)->progress != 100) && std::chrono::steady_clock::now() < until);
    return passes;
  }
  std::vector<std::string> fileRequests() {
    std::vector<std::string> out;
    for (const std::string& r : sim->requests())
      if (r.find(".csv") != std::string::npos || r.find(".CSV") != std::string::npos) out.push_back(r);
    return out;
  }

};

// ---------------------------------------------------------------- variables

TEST_P(HdlogTest, SlotColumnsReadBackAndOutOfRangeSlotsAreEmpty) {
  IGraphicP* g = dayTrend();
  rofst("T[3][2]", "Week");
  rofst("T[3][6]", "-2.5");
  rofst("T[3][8]", "10,20,30");
  EXPECT_EQ(rofst("T[3][2]"), "Week");
  EXPECT_EQ(rofst("T[3][6]"), "-2.5");
  EXPECT_EQ(rofst("T[3][8]"), "10,20,30");
  EXPECT_EQ(rofst("T[11][4]"), "");
  EXPECT_EQ(rofst("T[0][4]"), "");
  EXPECT_EQ(rofst("T[1][15]"), "0");
  EXPECT_EQ(rofst("T[2][15]"), "*");
  EXPECT_EQ(rofst("ActiveTrendsMouseDownAction"), "ENABLE");
  rofst("T[3][12]", "PRESS");
  rofst("T[3][0]", "HdFolder");
  char name[80];
  ASSERT_TRUE(EM_hdlogFileName(g, kNoon, 2, name, sizeof name));
  EXPECT_STREQ(name, "hdlog/PRESS_W2405.csv");
}

TEST_P(HdlogTest, ScrollZoomAndScrollToKeepTheirLimits) {
  IGraphicP* g = dayTrend();
  TrendRecord* r = g->trend;
  const int64_t start = r->windowStart;
  rofst("Scroll", "100");
  EXPECT_EQ(r->windowStart, start + kDay);
  EXPECT_EQ(r->hdLastMove, HDLOG_MOVE_FORWARD_BOUNDARY);
  set("ROFST_WindowMaxInDays_INDCO.1", "7");
  EM_setWindow(g, kNoon - 5 * kDay, kNoon);
  rofst("Zoom", "-100");
  EXPECT_EQ(r->windowEnd - r->windowStart, 7 * kDay);
  set("ROFST_WindowMaxInDays_INDCO.1", "3");
  EM_hdlogSetWindow(g, kNoon - 10 * kDay, kNoon);
  const std::string maxDate = rofst("ScrollToMaxDate");
  rofst("Scroll", "SCROLLTO");
  EXPECT_EQ(r->windowStart, kNoon - 10 * kDay);
  EXPECT_EQ(r->windowEnd, kNoon - 7 * kDay);
  EXPECT_NE(rofst("ScrollToMaxDate"), maxDate);
}

TEST_P(HdlogTest, ControllerClockSetsTheFirstWindow) {
  IGraphicP* g = dayTrend(3600);
  EXPECT_EQ(g->trend->windowEnd, kNoon);
  EXPECT_EQ(g->trend->windowStart, kNoon - 3600);
  EXPECT_EQ(EM_parseControllerClock(g, "2024/01/31", "01:00:00 PM"), kNoon + 3600);
  EXPECT_EQ(EM_parseControllerClock(g, "31.01.2024", "12:00:00 AM"), kNoon - 12 * 3600);
  EXPECT_EQ(EM_parseControllerClock(g, "31.01.2024", "25:00:00"), 0);
}

// ---------------------------------------------------------------- names

TEST_P(HdlogTest, FileNamesOfDaysMonthsAndIsoWeeks) {
  IGraphicP* g = dayTrend();
  struct Case {
    const char* kind;
    int64_t time;
    const char* name;
  } cases[] = {
      {"Day", 1706702400, "hdlog/TEMP_D240131.csv"},
      {"Month", 1706702400, "hdlog/TEMP_M2401.csv"},
      {"Week", 1609459200, "hdlog/TEMP_W2153.csv"},  // 2021-01-01
      {"Week", 1577664000, "hdlog/TEMP_W1901.csv"},  // 2019-12-30
  };
  for (const Case& c : cases) {
    rofst("T[1][2]", c.kind);
    char name[80];
    ASSERT_TRUE(EM_hdlogFileName(g, c.time, 0, name, sizeof name));
    EXPECT_STREQ(name, c.name);
  }
  PPO_storeByName("HdFolder", "<NOT-INIT>");
  char name[80];
  EXPECT_FALSE(EM_hdlogFileName(g, kNoon, 0, name, sizeof name));
  // A folder variable no reply carried names no folder ("Not available/TEMP_...").
  PPO_storeByName("HdFolder", "hdlog");
  PPO_markFailed(PPO_find("HdFolder"));
  EXPECT_FALSE(EM_hdlogFileName(g, kNoon, 0, name, sizeof name)) << name;
  // A folder or base too long is not cut into another one: the slot names no file.
  rofst("T[1][2]", "Day");
  PPO_storeByName("HdFolder", ("/webpages/" + std::string(47, 'h') + "x").c_str());
  EXPECT_FALSE(EM_hdlogFileName(g, kNoon, 0, name, sizeof name)) << name;
  PPO_storeByName("HdFolder", ("/webpages/" + std::string(47, 'h')).c_str());
  ASSERT_TRUE(EM_hdlogFileName(g, kNoon, 0, name, sizeof name));
  EXPECT_EQ(std::string(name), std::string(47, 'h') + "/TEMP_D240131.csv");
  rofst("T[1][12]", "TEMP" + std::string(10, 'b') + "x");
  EXPECT_FALSE(EM_hdlogFileName(g, kNoon, 0, name, sizeof name)) << name;
  EXPECT_NE(env.log().find("HD-Log: folder name too long"), std::string::npos);
  EXPECT_NE(env.log().find("HD-Log: file base name too long"), std::string::npos);
}

TEST_P(HdlogTest, WeekNamesMatchTheIsoCalendarFrom1970To2037) {
  IGraphicP* g = dayTrend();
  rofst("T[1][2]", "Week");
  PPO_storeByName("HdFolder", "");
  std::string mine;
  for (int64_t t = 43200; t < 2145916800; t += 3 * kDay + 3600) {
    char name[80];
    ASSERT_TRUE(EM_hdlogFileName(g, t, 0, name, sizeof name));
    mine += name;
    mine += '\n';
  }
  const std::string script =
      "import datetime\n"
      "t = 43200\n"
      "while t < 2145916800:\n"
      "    d = datetime.datetime.utcfromtimestamp(t)\n"
      "    print('TEMP_W%02d%02d.csv' % (d.year % 100, d.isocalendar()[1]))\n"
      "    t += 3 * 86400 + 3600\n";
  lvtest::TempDir dir;
  lvtest::writeFile(dir.file("weeks.py"), script);
  FILE* p = popen(("python3 -W ignore " + dir.file("weeks.py")).c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string python;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) python.append(buffer, n);
  pclose(p);
  EXPECT_EQ(mine, python);
}

TEST_P(HdlogTest, FileDatesAndPeriods) {
  char text[40];
  EXPECT_EQ(EM_hdlogFileDate("TEMP_D240131.csv", HDLOG_DAY, text, sizeof text), 1);
  EXPECT_STREQ(text, "2024/01/31 00:00:00");
  EXPECT_EQ(EM_hdlogFileDate("TEMP_M2402.csv", HDLOG_MONTH, text, sizeof text), 2);
  EXPECT_STREQ(text, "2024/02/01 00:00:00");
  EXPECT_EQ(EM_hdlogFileDate("TEMP_D2401311.csv", HDLOG_DAY, text, sizeof text), 0);
  EXPECT_EQ(EM_hdlogFileDate("TEMP_W2405.csv", HDLOG_WEEK, text, sizeof text), 0);
  EXPECT_EQ(EM_hdlogAddPeriods(2, HDLOG_WEEK, 100), 100 + 2 * 604800);
  EXPECT_EQ(EM_hdlogAddPeriods(2, 0, 100), 100);
}

TEST_P(HdlogTest, ATwoDayWindowInsideDaysQueuesThreeFiles) {
  IGraphicP* g = dayTrend();
  EM_hdlogSetWindow(g, kNoon - 2 * kDay, kNoon);
  EM_hdlogQueueWindow(g, EM_hdlogQueueFile);
  HdlogState* s = state(g);
  ASSERT_NE(s->fileQueue, nullptr);
  std::vector<std::string> names;
  for (ListNode* n = s->fileQueue->head; n != nullptr && s->fileQueue->count > 0; n = n->next)
    names.push_back(static_cast<HdlogQueueEntry*>(n->data)->name);
  EXPECT_EQ(names, (std::vector<std::string>{"hdlog/TEMP_D240129.csv", "hdlog/TEMP_D240130.csv",
                                             "hdlog/TEMP_D240131.csv"}));
}

TEST_P(HdlogTest, ListingsAndCsvLines) {
  EXPECT_EQ(EM_parseHdlogListing("[{\"name\":\"A_D240131.csv\",\"size\":12},{\"size\":3,\"name\":\"B.csv\"}]", "x/"),
            2);
  EXPECT_EQ(EM_hdlogListingCount(), 2u);
  EM_hdlogForgetListing();
  EXPECT_EQ(EM_parseHdlogListing("{\"name\":\"A\"}", ""), 0);
  EM_hdlogForgetListing();
  IGraphicP* g = dayTrend();
  rofst("T[2][12]", "TEMP");
  rofst("T[2][4]", "2");
  EM_runAction(g);
  // Each line after the ones before it: what the two slots then hold.
  struct Line {
    const char* text;
    const char* file;
    std::vector<int64_t> times0;
    std::vector<double> values0, values1;
    const char* logged;
  } lines[] = {
      {"1706702400;31.01.24;12:00:00;1,5;2,5", "hdlog/TEMP_D240131.csv", {1706702400}, {1.5}, {2.5}, nullptr},
      {"1706702400\tx\ty\t7", "hdlog/TEMPX_D240131.csv", {1706702400}, {1.5}, {2.5}, nullptr},
      // A time before 1970 would read as a status sample: the row is skipped, and said so.
      {"-86400;31.12.69;00:00:00;8;9", "hdlog/TEMP_D240131.csv", {1706702400}, {1.5}, {2.5},
       " HD-Log file hdlog/TEMP_D240131.csv: rows before 1970 skipped\n"},
      {"-9223372036854775807;x;y;8;9", "hdlog/TEMP_D240131.csv", {1706702400}, {1.5}, {2.5}, nullptr},
      {"1706706000;31.01.24;13:00:00;3;4", "hdlog/TEMP_D240131.csv", {1706702400, 1706706000}, {1.5, 3}, {2.5, 4},
       nullptr},
  };
  for (const Line& l : lines) {
    SCOPED_TRACE(l.text);
    std::string text = l.text;
    ASSERT_EQ(EM_hdlogParseLine(g->trend, state(g), text.data(), l.file), 0);
    EXPECT_EQ(times(state(g)->curveSlots[0].curve), l.times0);
    EXPECT_EQ(values(state(g)->curveSlots[0].curve), l.values0);
    EXPECT_EQ(values(state(g)->curveSlots[1].curve), l.values1);
    if (l.logged != nullptr) {
      EXPECT_NE(env.log().find(l.logged), std::string::npos) << env.log();
    }
  }
}

// ---------------------------------------------------------------- loading

// Over a slow link each file's reply spans passes: it is read on without the folder
// being listed again at each of them.
TEST_P(HdlogTest, LoadsTheWindowsFilesAndFitsToTheNewestPoint) {
  for (const char* rate : {"0", "3000"}) {  // bytes a second of the simulator's files; 0: at once
    SCOPED_TRACE(rate);
    EM_resetTrends();
    MU_clearHeap3();
    sim->control("hdlog?reset=1");
    const size_t asked = fileRequests().size();
    sim->option("file_rate", rate);
    IGraphicP* g = dayTrend();
    load(g);
    sim->option("file_rate", "0");
    const TrendCurve* c = state(g)->curveSlots[0].curve;
    // Both files whole: 144 samples each.
    ASSERT_EQ(times(c).size(), 288u);
    EXPECT_EQ(values(c).front(), 0.5);
    const int64_t newest = kNoon + 12 * 3600 - 600;
    EXPECT_EQ(g->trend->windowEnd, newest + 8640);
    EXPECT_EQ(state(g)->progress, 100);
    EXPECT_EQ(state(g)->firstLoad, 0);
    EXPECT_EQ(fileRequests().size() - asked, 4u) << "each file after a fresh listing";
  }
}

// A controller in 2039: the rows' times lie past 2^31 and load as samples (not as
// status marks), and a press on the graph reads out their date.
TEST_P(HdlogTest, RowsAndTheCursorAfterTwentyThirtyEight) {
  const int64_t day = 2200003200;  // 2039-09-19 00:00 UTC
  lvtest::writeFile(pages->file("hdlog/TEMP_D390919.csv"), dayFile(day, 3600));
  sim->control("set?SYS-Rtc,Date=19.09.2039");
  CLK_useManual((day + 43200) * 1000);
  IGraphicP* g = dayTrend();
  load(g);
  sim->control("set?SYS-Rtc,Date=31.01.2024");
  std::remove(pages->file("hdlog/TEMP_D390919.csv").c_str());
  const TrendCurve* c = state(g)->curveSlots[0].curve;
  std::vector<int64_t> want;
  for (int64_t t = day; t < day + kDay; t += 3600) want.push_back(t);
  EXPECT_EQ(times(c), want);
  // The middle of the plot, on the loaded day.
  const int64_t span = g->trend->windowEnd - g->trend->windowStart;
  ASSERT_GT(g->trend->windowStart + span / 2, day);
  EM_hdlogCursor(g, static_cast<int16_t>(g->header.x + g->header.w / 2), static_cast<int16_t>(g->header.y + 50));
  EXPECT_GT(g->trend->cursorTime, int64_t{1} << 31);
  EXPECT_EQ(state(g)->curveSlots[0].cursorTime % 3600, day % 3600);
  EXPECT_NE(rofst("T[1][16]").find("2039"), std::string::npos) << rofst("T[1][16]");
}

// A day of one row a second with ten columns (about 10 MB, more than the RAM disk
// holds) comes whole: its body is held in a temporary file, not refused, so the day's
// rows keep coming in the evening. Only the trend's column is kept.
TEST_P(HdlogTest, ADayOfOneRowASecondOfTenColumnsComesWhole) {
  const int64_t day = 1898899200;  // 2030-03-05 00:00 UTC
  std::string text = "#!HD-Log TEMP\n";
  text.reserve(11 << 20);
  for (int64_t t = day; t < day + kDay; ++t) {
    char line[160];
    int n = std::snprintf(line, sizeof line, "%lld;05.03.30;00:00:00", static_cast<long long>(t));
    for (int column = 0; column < 10; ++column)
      n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), ";%02d,%05lld", column,
                         static_cast<long long>((t - day) % 100000));
    text.append(line, static_cast<size_t>(n));
    text += '\n';
  }
  ASSERT_GT(text.size(), static_cast<size_t>(RD_DEFAULT_POOL_BYTES));
  lvtest::writeFile(pages->file("hdlog/TEMP_D300305.csv"), text);
  sim->control("set?SYS-Rtc,Date=05.03.2030");
  sim->control("set?SYS-Rtc,Time=23:59:59");
  CLK_useManual((day + kDay - 1) * 1000);
  const size_t logAt = env.log().size();
  IGraphicP* g = dayTrend();
  load(g);
  sim->control("set?SYS-Rtc,Date=31.01.2024");
  sim->control("set?SYS-Rtc,Time=12:00:00");
  std::remove(pages->file("hdlog/TEMP_D300305.csv").c_str());
  const std::vector<int64_t> got = times(state(g)->curveSlots[0].curve);
  EXPECT_EQ(got.size(), static_cast<size_t>(kDay)) << env.log().substr(logAt, 4000);
  if (!got.empty()) {
    EXPECT_EQ(got.back(), day + kDay - 1);
  }
  EXPECT_EQ(env.log().find("larger than", logAt), std::string::npos) << env.log().substr(logAt, 4000);
}

// A file the server could not give now is asked again: once more at once after a
// 404, after its wait (across passes) after a busy answer (429, 503) whatever its
// Retry-After (none, 0, 5), a few seconds after a transfer that broke off (whose
// points are read over, not doubled), as often as these come; a second 404 gives up,
// so does a 500 (the server's own error, no busy server).
TEST_P(HdlogTest, RetriesAndGivingUp) {
  struct Case {
    const char* fail;
    size_t points;
    const char* error;
    const char* logged = nullptr;
  } cases[] = {
      {"404", 288, nullptr},
      {"404,404", 144, "File not found: hdlog/TEMP_D240130.csv"},
      {"503:1", 288, nullptr},
      {"503:4,503:2", 288, nullptr},
      {"503:5", 288, nullptr},
      {"503:5,503:5", 288, nullptr},
      {"503:0", 288, nullptr},
      {"500", 144, "File not found: hdlog/TEMP_D240130.csv"},
      {"500,500,500", 144, "File not found: hdlog/TEMP_D240130.csv"},
      {"429:1,429:1,429:1", 288, nullptr},
      {"429:5,429:5,429:5", 288, nullptr},
      {"429,503:2,500", 144, "File not found: hdlog/TEMP_D240130.csv"},
      {"429,503:2", 288, nullptr},
      {"cut", 288, nullptr, " HDLog file hdlog/TEMP_D240130.csv: not read whole, read again\n"},
      {"503", 288, nullptr},
      {"503,503,503", 288, nullptr},
      {"cut,cut,cut", 288, nullptr},
      {"503:5,cut,503,cut", 288, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fail);
    EM_resetTrends();
    MU_clearHeap3();
    LOG_clearErrors();
    sim->control(std::string("hdlog?reset=1&file=hdlog/TEMP_D240130.csv&fail=") + c.fail);
    IGraphicP* g = dayTrend();
    const size_t logAt = env.log().size();
    load(g, 500);
    EXPECT_EQ(times(state(g)->curveSlots[0].curve).size(), c.points);
    if (c.logged != nullptr) {
      EXPECT_NE(env.log().find(c.logged, logAt), std::string::npos) << env.log().substr(logAt);
    }
    const std::string errors = LOG_lastErrorText() != nullptr ? LOG_lastErrorText() : "";
    if (c.error != nullptr) {
      EXPECT_NE(errors.find(c.error), std::string::npos) << errors;
    }
  }
}

// The controller writes today's file while the panel reads it: a last line without
// its line end is a row still being written (or one a power loss cut) and is no
// sample, whatever part of it came; read again once whole, each row holds once,
// with its whole value.
TEST_P(HdlogTest, ARowStillBeingWrittenIsReadOnceItIsWhole) {
  const int64_t day = kNoon - 12 * 3600;
  std::string whole;
  for (int64_t t = day; t < kNoon; t += 3600) whole += std::to_string(t) + ";31.01.24;00:00:00;7,5;0,25\n";
  const std::string last = std::to_string(kNoon) + ";31.01.24;12:00:00;12,5;1,25\n";
  struct Case {
    const char* name;
    std::string cut;  // the last row as far as the controller wrote it
  } cases[] = {
      {"in its value", last.substr(0, last.find(",5"))},
      {"before its value", last.substr(0, last.find(";12,5") + 1)},
      {"before its line end", last.substr(0, last.size() - 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EM_resetTrends();
    MU_clearHeap3();
    lvtest::writeFile(pages->file("hdlog/CUT_D240131.csv"), "#!HD-Log CUT\n" + whole + c.cut);
    IGraphicP* g = dayTrend();
    rofst("T[1][12]", "CUT");
    load(g, 500);
    const TrendCurve* curve = state(g)->curveSlots[0].curve;
    ASSERT_EQ(times(curve).size(), 12u) << "the row being written is no sample";
    EXPECT_EQ(times(curve).back(), kNoon - 3600);

    lvtest::writeFile(pages->file("hdlog/CUT_D240131.csv"), "#!HD-Log CUT\n" + whole + last);
    rofst("AvCrvAction", "RELOADLASTDATAS");
    load(g, 500);
    ASSERT_EQ(times(curve).size(), 13u);
    EXPECT_EQ(times(curve).back(), kNoon);
    EXPECT_EQ(values(curve).back(), 12.5);
  }
}

// The controller cleared its log and began today's file anew under the same name:
// read again, the day shows the new file's rows only, none of the old one's, and
// the day before keeps its own.
TEST_P(HdlogTest, AFileBegunAnewReplacesTheRowsOfItsDay) {
  const int64_t day = kNoon - 12 * 3600;
  auto rows = [](int64_t from, int64_t to, const char* value) {
    std::string text;
    for (int64_t t = from; t < to; t += 3600) text += std::to_string(t) + ";31.01.24;00:00:00;" + value + ";0\n";
    return text;
  };
  lvtest::writeFile(pages->file("hdlog/NEW_D240130.csv"), rows(day - 2 * 3600, day, "3"));
  lvtest::writeFile(pages->file("hdlog/NEW_D240131.csv"), rows(day, kNoon, "7"));
  IGraphicP* g = dayTrend();
  rofst("T[1][12]", "NEW");
  load(g, 500);
  const TrendCurve* curve = state(g)->curveSlots[0].curve;
  ASSERT_EQ(times(curve).size(), 14u);

  lvtest::writeFile(pages->file("hdlog/NEW_D240131.csv"), rows(day + 1800, day + 4 * 3600, "1"));
  const size_t logAt = env.log().size();
  rofst("AvCrvAction", "RELOADLASTDATAS");
  load(g, 500);
  const std::vector<int64_t> expected = {day - 7200, day - 3600, day + 1800, day + 5400, day + 9000, day + 12600};
  EXPECT_EQ(times(curve), expected);
  EXPECT_EQ(values(curve), (std::vector<double>{3, 3, 1, 1, 1, 1}));
  EXPECT_NE(env.log().find(" HD-Log file hdlog/NEW_D240131.csv: 12 point(s) of rows no longer in the file dropped\n",
                           logAt),
            std::string::npos)
      << env.log().substr(logAt);
}

// A listing answered with something that is no list (a login page, an empty 200)
// lists nothing: the files are asked for as they are, none is given up for being
// left out of it. A list that names no file is a list.
TEST_P(HdlogTest, AListingThatIsNoListGivesNoFileUp) {
  struct Case {
    const char* listing;
    size_t points;
  } cases[] = {
      {"%3Chtml%3E%3Cbody%3ELogin%3C/body%3E%3C/html%3E", 288},
      {"", 288},
      {"Error", 288},
      {"%3Chtml%3E%3Cscript%3Evar a = [1];%3C/script%3E%3C/html%3E", 288},
      {"[]", 0},
      {"%EF%BB%BF%0D%0A%20[{%22name%22:%22TEMP_D240131.csv%22,%22size%22:1}]", 144},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listing);
    EM_resetTrends();
    MU_clearHeap3();
    sim->control(std::string("hdlog?reset=1&listing=") + c.listing);
    IGraphicP* g = dayTrend();
    load(g, 500);
    EXPECT_EQ(times(state(g)->curveSlots[0].curve).size(), c.points);
  }
  sim->control("hdlog?reset=1");
}

// The current day's file is written out by the controller when asked (the slot's
// flush variable): it is read a second later at a later pass, no pass waiting for it.
TEST_P(HdlogTest, AFlushedFileIsReadAtALaterPass) {
  // The controller's writes, with the program's clock at each.
  static std::vector<std::pair<std::string, int64_t>> writes;
  writes.clear();
  static const PpoProtocol recorder{.refresh = nullptr,
                                    .serverInfo = nullptr,
                                    .order = nullptr,
                                    .read = nullptr,
                                    .write = [](const char*, const char* name, const char*, char* text, int32_t) {
                                      writes.emplace_back(std::string(name) + "=" + text, CLK_tickMs());
                                      return 1;
                                    },
                                    .escapeCgi = false};
  const PpoProtocol* saved = PPO_protocol(1);
  PPO_setProtocol(1, &recorder);
  IGraphicP* g = dayTrend();
  rofst("T[1][3]", "HdFlush");
  PPO_storeByName("HdFlush", "0");
  // Passes a quarter of a second apart; the clock when the current day's file was asked for.
  int64_t askedAt = -1;
  for (int pass = 0; pass < 60 && askedAt < 0; ++pass) {
    const int64_t before = CLK_tickMs();
    EM_runAction(g);
    ASSERT_EQ(CLK_tickMs(), before) << "a pass waited";
    for (const std::string& r : sim->requests())
      if (r.find("TEMP_D240131.csv") != std::string::npos) askedAt = CLK_tickMs();
    CLK_advanceMs(250);
  }
  PPO_setProtocol(1, saved);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].first, "HdFlush=1");
  ASSERT_GE(askedAt, 0);
  EXPECT_GE(askedAt - writes[0].second, 1000);
  load(g, 250);
  EXPECT_EQ(times(state(g)->curveSlots[0].curve).size(), 288u);
}

TEST_P(HdlogTest, AStopPressedDuringADownloadCancelsIt) {
  IGraphicP* g = dayTrend();
  EM_runAction(g);
  EM_runAction(g);  // queues the two files
  sim->control("hdlog?slow_ms=20");
  // The operator's stop button: its press writes the action word.
  IN_hooks().remotePointer = [](int32_t kind, int16_t, int16_t) {
    if (kind == 0) CO_setValue("ROFST_AvCrvAction_INDCO.1", "STOPLOADINGDATAS");
  };
  IN_postPointerEvent(IN_POINTER_ID, IN_PRESS, 5, 5, 0);
  HdlogState* s = state(g);
  HdlogQueueEntry* e = static_cast<HdlogQueueEntry*>(s->fileQueue->head->data);
  EXPECT_EQ(EM_loadHdlogFile(g, s, e), -3);
  EM_runAction(g);
  EXPECT_EQ(g->trend->stopped, 1);
  EXPECT_EQ(s->progress, 100);
}

// A stop while a file comes slowly gives its transfer up: loaded again, the files come
// at once over new transfers, not at the pace of the one that was stopped.
TEST_P(HdlogTest, AStopGivesUpTheTransferOfTheFileUnderWay) {
  CLK_useSystem();
  IGraphicP* g = dayTrend();
  EM_runAction(g);
  EM_runAction(g);  // queues the two files
  HdlogState* s = state(g);
  ASSERT_NE(s->fileQueue, nullptr);
  sim->option("file_rate", "200");  // a file in about twenty seconds
  EXPECT_EQ(EM_loadHdlogFile(g, s, static_cast<HdlogQueueEntry*>(s->fileQueue->head->data)), HDLOG_UNDER_WAY);
  sim->option("file_rate", "0");
  rofst("AvCrvAction", "STOPLOADINGDATAS");
  EM_runAction(g);
  rofst("AvCrvAction", "STARTLOADINGDATAS");
  EM_runAction(g);
  rofst("AvCrvAction", "0");
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    EM_runAction(g);
  } while (times(s->curveSlots[0].curve).size() < 288u && std::chrono::steady_clock::now() < end);
  EXPECT_EQ(times(s->curveSlots[0].curve).size(), 288u) << env.log();
}

// A file that comes slowly is read on across passes, each a share of its cycle: over
// an honest slow link every point comes; a peer that stops sending fails with a line
// after the receive time-out and the file is asked again after a wait.
TEST_P(HdlogTest, AFileThatComesSlowlyIsReadOnAcrossPasses) {
  struct Case {
    const char* name;
    const char* option;  // of the simulator, for its files
    const char* value;
    const char* off;
    size_t points;
    const char* logged;
  } cases[] = {
      {"an honest link of 8 KB/s", "file_rate", "8000", "0", 288, nullptr},
      {"a peer that stops after the head", "file_stall", "80", "-1", 0, "No reply byte within"},
  };
  CLK_useSystem();
  cfg.rcvTimeoutMs = 1000;
  sim->option("trickle_s", "40");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EM_resetTrends();
    MU_clearHeap3();
    sim->control("hdlog?reset=1");
    IGraphicP* g = dayTrend();
    EM_runAction(g);
    EM_runAction(g);  // queues the files
    HdlogState* s = state(g);
    ASSERT_NE(s->fileQueue, nullptr);
    auto* e = static_cast<HdlogQueueEntry*>(s->fileQueue->head->data);
    const size_t logAt = env.log().size();
    sim->option(c.option, c.value);
    EXPECT_EQ(EM_loadHdlogFile(g, s, e), HDLOG_UNDER_WAY) << "the first pass waits for no whole file";
    // Passes until the files have come, or this one failed.
    for (int i = 0; i < 5000 && (c.points > 0 ? s->progress != 100 : e->retryAt <= CLK_tickMs()); ++i)
      EM_runAction(g);
    sim->option(c.option, c.off);
    if (c.points > 0) {
      EXPECT_EQ(times(s->curveSlots[0].curve).size(), c.points);
      EXPECT_EQ(e->state, 0);
    } else {
      EXPECT_TRUE(times(s->curveSlots[0].curve).empty());
      EXPECT_NE(env.log().find(c.logged, logAt), std::string::npos) << env.log().substr(logAt);
      EXPECT_GT(e->retryAt, CLK_tickMs()) << "asked again after a wait";
    }
  }
}

TEST_P(HdlogTest, ARestartPressedDuringAReadWaitsForTheEndOfThePass) {
  IGraphicP* g = dayTrend();
  EM_runAction(g);
  EM_runAction(g);
  g->trend->hdStopReason = 4;
  IN_hooks().remotePointer = [](int32_t kind, int16_t, int16_t) {
    if (kind == 0) CO_setValue("ROFST_Zoom_INDCO.1", "-10");
  };
  IN_postPointerEvent(IN_POINTER_ID, IN_PRESS, 5, 5, 0);
  EM_runAction(g);
  // The restart ran after the pass: heap 3 is empty, the queue forgotten.
  EXPECT_EQ(state(g)->fileQueue, nullptr);
  EXPECT_TRUE(times(state(g)->curveSlots[0].curve).empty());
  EXPECT_EQ(g->trend->hdStopReason, 0);
  load(g);
  EXPECT_EQ(times(state(g)->curveSlots[0].curve).size(), 288u);
}

TEST_P(HdlogTest, OutOfMemoryMovesTheWindowByTheLastStep) {
  // The first file read is that of 2024-01-30; a day is displayed.
  constexpr int64_t kFile = kNoon - 12 * 3600 - kDay;
  struct Case {
    int32_t move;
    int64_t start, end;
    int32_t reason, stopped, outOfMemory;
  } cases[] = {
      {HDLOG_MOVE_BACK_BOUNDARY, kFile, kFile + kDay, 0, 0, 0},
      {HDLOG_MOVE_BACK, kFile + kDay, kFile + 2 * kDay, 1, 1, 1},
      {HDLOG_MOVE_FORWARD, kFile - kDay, kFile, 2, 1, 1},
      {HDLOG_MOVE_ZOOM_OUT, kNoon - kDay, kNoon, 4, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.move);
    EM_resetTrends();
    MU_clearHeap3();
    IGraphicP* g = dayTrend();
    EM_runAction(g);
    EM_runAction(g);  // queues the files
    trendtest::starve(g->trend);
    g->trend->hdLastMove = c.move;
    EM_runAction(g);
    EXPECT_EQ(g->trend->windowStart, c.start);
    EXPECT_EQ(g->trend->windowEnd, c.end);
    EXPECT_EQ(g->trend->hdStopReason, c.reason);
    EXPECT_EQ(g->trend->stopped, c.stopped);
    EXPECT_EQ(g->trend->outOfMemory, c.outOfMemory);
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, HdlogTest, ::testing::Values(0, 3),
                         [](const ::testing::TestParamInfo<int32_t>& i) { return i.param == 0 ? "Own" : "Inet"; });

}  // namespace
