// The trend's property variables as a page reads and writes them through the CO
// store: the window with scroll and zoom, its ends as numbers, dates and times,
// the curve lists and the list written back, and binding a graph to its trend.
#include "history/trend_props.h"

#include <gtest/gtest.h>

#include <cstring>

#include "trend_fixture.h"

using namespace trendtest;

namespace {

// An online trend (object 1) on a graph whose window is [start, end].
class TrendWindow : public TrendTest {
 protected:
  // Binds object 1 first, because both the direction and the window act on a bound graph. The
  // direction is set before the window, and start and end are passed earliest first even when
  // reversed. The graph then holds them swapped while the record does not.
  IGraphicP* withWindow(int64_t start, int64_t end, bool reversed = false) {
    IGraphicP* g = bound("@MACROActiveTrends.1");
    if (reversed) set("@MACROReverseDirection.1", "1");
    EM_setWindow(g, start, end);
    return g;
  }
  // Reads the record's window, which runs from the earlier to the later time in both directions,
  // unlike the graph's xStartInt and xEndInt.
  static std::pair<int64_t, int64_t> window(const IGraphicP* g) { return {g->trend->windowStart, g->trend->windowEnd}; }
};

// One write of a scroll or zoom property and the window it must leave. A case whose new window
// equals the old one says that the write has no effect.
struct MoveCase {
  const char* name;
  int64_t start, end;
  const char* property;
  const char* value;
  int64_t newStart, newEnd;
  bool reversed = false;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in failures
// instead of the raw bytes of the struct.
void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }

class TrendMoves : public TrendWindow, public ::testing::WithParamInterface<MoveCase> {};

// Writes one property through the store and checks the record, the change flag and the graph
// together, since a move has to reach all three.
TEST_P(TrendMoves, ShiftAndResizeTheWindowWithinItsLimits) {
  const MoveCase& c = GetParam();
  IGraphicP* g = withWindow(c.start, c.end, c.reversed);
  // Cleared after the setup, so that a flag found set below can come only from the write under
  // test.
  VM_state().changed = 0;
  set(std::string("@MACRO") + c.property + ".1", c.value);
  EXPECT_EQ(window(g), std::make_pair(c.newStart, c.newEnd));
  // A window that stays as it was must not raise the flag, whether the value was refused or the
  // window was already too small to zoom.
  const bool moved = c.newStart != c.start || c.newEnd != c.end;
  EXPECT_EQ(VM_state().changed, moved ? 1 : 0);
  // The displayed time follows the span that was really reached. Zooming [100, 700] out to [0,
  // 1000] makes it 1000, not the 1200 a full doubling would give.
  EXPECT_EQ(g->trend->displayedTime, c.newEnd - c.newStart);
  // The graph shows the window, the later end first while reversed.
  EXPECT_EQ(g->xStartInt, c.reversed ? c.newEnd : c.newStart);
}

// The latest second a window may end at and the widest span it may have. Scrolling keeps the span
// when it meets a limit, while zooming out is cut at the end that meets it.
constexpr int64_t kLimit = TREND_TIME_LIMIT;
constexpr int64_t kSpan = TREND_SPAN_LIMIT;
// Lies above 0x7FFFFFFF, so a window calculation done in signed 32 bits would fail the cases that
// use it.
constexpr int64_t k2039 = 2200000000;

// Scroll moves by a percentage of the span: 1 percent of 50 s is under a second and becomes 1 s,
// and 1 percent of 20050 s becomes 200 s. Zoom takes half its percentage off both ends, so 50 of
// 3600 s removes 900 s at either side, but 10 s must remain, hence 20 s zoomed by 100 loses 5 s
// per end. Zooming out by 100 adds half the span per end. For the widest window only 10 s of
// growth are left, 5 s per end, and the 5 s before 0 are lost.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrendMoves,
    ::testing::Values(
        MoveCase{"scroll 100 moves a whole hour", kNow - 3600, kNow, "Scroll", "100", kNow, kNow + 3600},
        MoveCase{"scroll 1 of 50 s moves one second", kNow, kNow + 50, "Scroll", "1", kNow + 1, kNow + 51},
        MoveCase{"scroll -1 of 50 s moves one second back", kNow, kNow + 50, "Scroll", "-1", kNow - 1, kNow + 49},
        MoveCase{"scroll -100 stops at 0", 1000, 4600, "Scroll", "-100", 0, 3600},
        MoveCase{"scroll 100 stops at the last second", kLimit - 100, kLimit - 50, "Scroll", "100", kLimit - 50, kLimit},
        MoveCase{"scroll 10 after 2038 moves forward", k2039, k2039 + 3600, "Scroll", "10", k2039 + 360,
                 k2039 + 3960},
        MoveCase{"scroll of a long window in whole percent", 0, 20050, "Scroll", "1", 200, 20250},
        MoveCase{"scroll beyond 100 is ignored", kNow, kNow + 50, "Scroll", "101", kNow, kNow + 50},
        MoveCase{"scroll of no number is ignored", kNow, kNow + 50, "Scroll", "left", kNow, kNow + 50},
        MoveCase{"scroll runs backwards on a reversed axis", kNow, kNow + 100, "Scroll", "10", kNow - 10, kNow + 90,
                 true},
        MoveCase{"zoom 100 of 20 s leaves 10 s", kNow, kNow + 20, "Zoom", "100", kNow + 5, kNow + 15},
        MoveCase{"zoom 100 of 9 s does nothing", kNow, kNow + 9, "Zoom", "100", kNow, kNow + 9},
        MoveCase{"zoom 50 of an hour", kNow, kNow + 3600, "Zoom", "50", kNow + 900, kNow + 2700},
        MoveCase{"zoom -100 doubles the window", kNow, kNow + 600, "Zoom", "-100", kNow - 300, kNow + 900},
        MoveCase{"zoom -100 stops at 0", 100, 700, "Zoom", "-100", 0, 1000},
        MoveCase{"zoom -100 near the last second", kLimit - 1000, kLimit - 100, "Zoom", "-100", kLimit - 1450,
                 kLimit},
        MoveCase{"zoom -100 of the widest window", 0, kSpan - 10, "Zoom", "-100", 0, kSpan - 5},
        MoveCase{"zoom -100 after 2038 widens on both sides", k2039, k2039 + 600, "Zoom", "-100", k2039 - 300,
                 k2039 + 900}));

// Following depends on the mode and on whether the window still reaches the clock. Here the clock
// stands at kNow, in the middle of a 60 s window.
TEST_F(TrendWindow, FollowingStartsWithSetautoAndEndsWhenTheWindowIsScrolledBehindNow) {
  IGraphicP* g = withWindow(kNow - 30, kNow + 30);
  set("@MACROXAutoUpdate.1", "SETAUTO");
  EXPECT_EQ(g->trend->autoUpdate, 1);
  set("@MACROScroll.1", "-100");
  // Scrolling back by the whole span puts the end 30 s behind the clock, which suspends following
  // without leaving the automatic mode.
  EXPECT_EQ(window(g), std::make_pair(kNow - 90, kNow - 30));
  EXPECT_EQ(g->trend->autoUpdate, 0);
  set("@MACROScroll.1", "100");
  // The window is back at [kNow - 30, kNow + 30] and holds the clock again, so following resumes
  // without a new SETAUTO.
  EXPECT_EQ(g->trend->autoUpdate, 1);
  set("@MACROXAutoUpdate.1", "MANUAL");
  EXPECT_EQ(g->trend->autoUpdate, 0);
  set("@MACROScroll.1", "10");
  // The window is now [kNow - 24, kNow + 36]. It holds the clock as before, so the mode alone
  // keeps following off.
  EXPECT_EQ(g->trend->autoUpdate, 0) << "MANUAL never follows";
}

// One property read on a given window and the text it must yield. The index properties are spelled
// with an open bracket and no closing one, as in "@MACROXDate[0.1".
struct ReadCase {
  const char* property;
  int64_t start, end;
  const char* text;
  bool reversed = false;
};

// Names the case by property and window, since the struct has no name field of its own.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.property << " of [" << c.start << ", " << c.end << "]"; }

class TrendReads : public TrendWindow, public ::testing::WithParamInterface<ReadCase> {};

// None of the properties read here is written beforehand, so the answer has to be computed from
// the window at the moment of the read.
TEST_P(TrendReads, AnswerFromTheGraphsWindow) {
  const ReadCase& c = GetParam();
  withWindow(c.start, c.end, c.reversed);
  EXPECT_EQ(get(std::string("@MACRO") + c.property + ".1"), c.text);
}

// The index runs from 0 to 10 in tenths of the window: XTime[5 of [0, 1000] is second 500, or
// 00:08:20. On a reversed axis index 0 and XMin mean the later end, so ten days from kNow give
// 24.11.2023 for XDate[0. Dates and times go on past 0x7FFFFFFF, from 03:14:07 to 03:14:08,
// whereas XMax as a number wraps to -2147483648 at that point.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrendReads,
    ::testing::Values(ReadCase{"XMin", kNow, kNow + 60, "1700000000"}, ReadCase{"XMax", kNow, kNow + 60, "1700000060"},
                      ReadCase{"XMinDate", kNow, kNow + 60, "14.11.2023"},
                      ReadCase{"XMaxTime", kNow, kNow + 60, "22:14:20"},
                      ReadCase{"XMin", kNow, kNow + 60, "1700000060", true},
                      ReadCase{"XDate[0", kNow, kNow + 86400 * 10, "24.11.2023", true},
                      ReadCase{"XTime[5", 0, 1000, "00:08:20"}, ReadCase{"XDate[10", 0, 1000, "01.01.1970"},
                      ReadCase{"XMaxDate", 0x7FFFFFFF - 60, 0x7FFFFFFF, "19.01.2038"},
                      ReadCase{"XMaxTime", 0x7FFFFFFF - 60, 0x7FFFFFFF, "03:14:07"},
                      ReadCase{"XMaxTime", 0x7FFFFFFF - 60, 0x80000000LL, "03:14:08"},
                      ReadCase{"XMaxDate", 0x80000000LL, 0x80000000LL + 86400, "20.01.2038"},
                      // "%ld" is 32 bits wide.
                      ReadCase{"XMax", 0x7FFFFFFF - 60, 0x80000000LL, "-2147483648"},
                      ReadCase{"OutOfMemory", kNow, kNow + 60, "0"}));

// Computed answers need a trend with that object number, a list that has been read and an index in
// range. Without a trend or a ready list, the read returns what was last stored.
TEST_F(TrendWindow, ReadsOfUnknownTrendsUnboundGraphsAndOtherIndicesComeFromTheStore) {
  IGraphicP* g = withWindow(0, 1000);
  set("@MACROXMin.2", "stored");
  EXPECT_EQ(get("@MACROXMin.2"), "stored");
  set("@MACROXDate[11.1", "kept");
  EXPECT_EQ(get("@MACROXDate[11.1"), "") << "an index outside 0..10 is answered unchanged";
  // Clearing this flag by hand puts the bound trend in the state it has before its curve list is
  // read, where XMin is a plain variable.
  g->trend->listReady = 0;
  set("@MACROXMin.1", "before the list");
  EXPECT_EQ(get("@MACROXMin.1"), "before the list");
  // The record lets go of its graph here, but g still points to the record, so the window can be
  // checked. The scroll below is stored as text and moves nothing.
  EM_clearView();
  set("@MACROScroll.1", "50");
  EXPECT_EQ(window(g), std::make_pair(int64_t{0}, int64_t{1000}));
  EXPECT_EQ(get("@MACROScroll.1"), "50");
}

// A date write replaces the day and keeps the time of day, and a time write does the reverse. The
// start is first 14.11.2023 21:13:20, so the new date gives 01.11.2023 21:13:20, which is
// 1698873200.
TEST_F(TrendWindow, WindowEndsTakeDatesAndTimesOfTheLayout) {
  IGraphicP* g = withWindow(kNow - 3600, kNow);
  set("@MACROXMinDate.1", "01.11.2023");
  // An online trend keeps its span when the start moves.
  EXPECT_EQ(window(g), std::make_pair(int64_t{1698873200}, int64_t{1698873200 + 3600}));
  set("@MACROXMinTime.1", "08:00:00");
  // Midnight of 01.11.2023 is 1698796800, and 8 hours add 28800. The end moves along to 09:00:00,
  // which the check of the end date below relies on.
  EXPECT_EQ(window(g).first, 1698825600);
  set("@MACROXMinDate.1", "not a date");
  EXPECT_EQ(window(g).first, 1698825600) << "a text that is no date changes nothing";
  set("@MACROXMaxDate.1", "19.01.2038");
  EXPECT_EQ(window(g).second, int64_t{2147472000} + 9 * 3600) << "the end keeps its time of day";
  set("@MACROXMaxTime.1", "23:59:59");
  // The last second of 19.01.2038 is above 0x7FFFFFFF, so the end has to be handled in 64 bits.
  EXPECT_EQ(window(g).second, 2147558399);
}

// The direction is kept as the order of the graph's two ends, so a write must compare with the
// present direction before it swaps. Swapping on each write would turn the axis back when the same
// value comes twice.
TEST_F(TrendWindow, ReversingTheDirectionStoresTheWindowTheOtherWayRound) {
  IGraphicP* g = withWindow(kNow, kNow + 60);
  set("@MACROReverseDirection.1", "1");
  EXPECT_EQ(g->xStartInt, kNow + 60);
  EXPECT_EQ(g->xEndInt, kNow);
  set("@MACROReverseDirection.1", "1");
  EXPECT_EQ(g->xStartInt, kNow + 60) << "writing the same direction again keeps the order";
  set("@MACROReverseDirection.1", "0");
  EXPECT_EQ(g->xStartInt, kNow);
  // The record's window has kept its order through all the swaps.
  EXPECT_EQ(window(g), std::make_pair(kNow, kNow + 60));
}

// ---- binding

struct BindCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> properties;  // after "@MACRO", before ".1"
  // The expected window, earliest first even for a reversed graph.
  int64_t start, end;
  uint32_t flags;  // of IG_FLAG_REVERSED and IG_FLAG_GRID_BITS
};

void PrintTo(const BindCase& c, std::ostream* os) { *os << c.name; }

class TrendBinding : public TrendTest, public ::testing::WithParamInterface<BindCase> {};

// Checks what a first binding derives from variables that already exist, in contrast to the tests
// above, which write to a trend that is already bound.
TEST_P(TrendBinding, TakesTheWindowAndLookFromTheProperties) {
  const BindCase& c = GetParam();
  // The properties must be in the store before the binding, because the new record takes its
  // window and flags from them at that point.
  for (const auto& [p, v] : c.properties) set("@MACRO" + p + ".1", v);
  IGraphicP* g = bound("@MACROActiveTrends.1");
  EXPECT_EQ(g->trend->windowStart, c.start);
  EXPECT_EQ(g->trend->windowEnd, c.end);
  EXPECT_EQ(g->flags & (IG_FLAG_REVERSED | IG_FLAG_GRID_BITS), c.flags);
  // The smaller end is compared because a reversed graph holds the later time in xStartInt.
  EXPECT_EQ(std::min(g->xStartInt, g->xEndInt), c.start);
  EXPECT_EQ(g->xStartInt, (c.flags & IG_FLAG_REVERSED) != 0 ? c.end : c.start);
}

// Without a span or ends the window is the 60 s after the clock, and DisplayedTime alone changes
// that length. Ends given as dates and times win over the number in XMin: the 5 is ignored and
// 14.11.2023 10:00:00 gives 1699956000.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrendBinding,
    ::testing::Values(BindCase{"online without a span: the next minute", {}, kNow, kNow + 60, 0},
                      BindCase{"a span from now on", {{"DisplayedTime", "600"}}, kNow, kNow + 600, 0},
                      BindCase{"ends in seconds", {{"XMin", "1000"}, {"XMax", "5000"}}, 1000, 5000, 0},
                      BindCase{"ends as dates and times",
                               {{"XMinDate", "14.11.2023"},
                                {"XMinTime", "10:00:00"},
                                {"XMaxDate", "14.11.2023"},
                                {"XMaxTime", "12:00:00"},
                                {"XMin", "5"}},
                               1699956000, 1699963200, 0},
                      BindCase{"reversed with a grid",
                               {{"ReverseDirection", "1"}, {"ShowGrid", "1"}, {"DisplayedTime", "60"}},
                               kNow, kNow + 60, IG_FLAG_REVERSED | IG_FLAG_GRID_BITS}));

// Leaving a page and coming back must find the same record by its number, and the new graph takes
// its window from the record.
TEST_F(TrendTest, ABoundAgainRecordKeepsItsWindowAndItsPoints) {
  set("@MACROActiveTrends.1", "Speed\n");
  IGraphicP* first = bound("@MACROActiveTrends.1");
  TrendRecord* r = first->trend;
  EM_setWindow(first, kNow - 100, kNow + 100);
  ASSERT_EQ(EM_storePoint(r, curve(r, 0), 5, kNow), 1);
  EM_clearView();
  // A window derived anew from the clock would now begin at kNow + 60, so the old ends below prove
  // that the record's window was used.
  clock.advanceSeconds(60);
  IGraphicP* second = bound("@MACROActiveTrends.1");
  EXPECT_EQ(second->trend, r);
  EXPECT_EQ(std::make_pair(second->xStartInt, second->xEndInt), std::make_pair(kNow - 100, kNow + 100));
  EXPECT_EQ(r->displayedTime, 200);
  EXPECT_EQ(values(curve(r, 0)), std::vector<double>{5});
}

// ---- curve lists

struct ListCase {
  const char* name;
  // The list as a page stores it, with its separators in one of several spellings.
  std::string text;
  std::vector<std::string> curves;  // "name yMin yMax #rrggbb", visible ones in order
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

// Renders the curves in list order as short texts, so that order, range and colour are compared in
// one step.
std::vector<std::string> visibleCurves(TrendRecord* r) {
  std::vector<std::string> out;
  // The head is read only when the count is above zero, so an empty list gives an empty result
  // whatever its head holds.
  for (ListNode* n = r->curves->count > 0 ? r->curves->head : nullptr; n != nullptr; n = n->next) {
    auto* c = static_cast<TrendCurve*>(n->data);
    if (c->hidden != 0) continue;
    char line[200];
    std::snprintf(line, sizeof line, "%s %g %g #%02x%02x%02x", c->name, c->yMin, c->yMax, c->red, c->green, c->blue);
    out.push_back(line);
  }
  return out;
}

class TrendLists : public TrendTest, public ::testing::WithParamInterface<ListCase> {};

// Reads a list by binding and compares both the curves and the record's own count of visible ones.
TEST_P(TrendLists, BecomeCurves) {
  const ListCase& c = GetParam();
  set("@MACROActiveTrends.1", c.text);
  IGraphicP* g = bound("@MACROActiveTrends.1");
  EXPECT_EQ(visibleCurves(g->trend), c.curves);
  EXPECT_EQ(g->trend->visibleCurves, static_cast<int16_t>(c.curves.size()));
}

// Missing limits become 0 and 100. The default colours advance only on rows that lack a colour: in
// the UTF-8 case "b" is the second row but still takes blue, the first of the turn. Byte A7
// separates columns and A2 rows. The literals are split after these bytes because a hex escape
// would otherwise swallow following digits or letters such as "1" or "b". Header rows and rows
// with an empty name yield no curve.
INSTANTIATE_TEST_SUITE_P(
    Texts, TrendLists,
    ::testing::Values(
        ListCase{"rows without a colour take blue, green, red in turn",
                 "a\t0\t10\nb\t-5\t5\nc\t1\t2\nd\n",
                 {"a 0 10 #0000ff", "b -5 5 #00ff00", "c 1 2 #ff0000", "d 0 100 #0000ff"}},
        ListCase{"a colour column", "a\t0\t10\t255,0,0\nb\t0\t10\t#00FF00\n", {"a 0 10 #ff0000", "b 0 10 #00ff00"}},
        ListCase{"escaped separators", "a\\t1\\t2\\t0,0,255\\nb\\t3\\t4\\t1,2,3", {"a 1 2 #0000ff", "b 3 4 #010203"}},
        ListCase{"the separator bytes", "a\xA7" "1\xA7" "2\xA7" "9,9,9\xA2" "b\xA7" "3\xA7" "4\xA7" "8,8,8",
                 {"a 1 2 #090909", "b 3 4 #080808"}},
        ListCase{"the separators in UTF-8", "a\xC2\xA7" "1\xC2\xA7" "2\xC2\xA7" "9,9,9\xC2\xA2" "b",
                 {"a 1 2 #090909", "b 0 100 #0000ff"}},
        ListCase{"a header row and colour markup", "#sp;Name\tMin\tMax\n#sfc;1,2,3#\ta\t1\t2\t7,7,7\r\n",
                 {"a 1 2 #070707"}},
        ListCase{"rows without a name", "\n\t5\t6\na\t1\t2\t1,1,1\n", {"a 1 2 #010101"}}));

// Curves are matched by name when a list is read again. The pointer b is therefore kept through
// all the steps and must stay the same curve, with its point.
TEST_F(TrendTest, ARemovedRowHidesItsCurveWithItsPointsAndAnUnchangedListChangesNothing) {
  set("@MACROActiveTrends.1", "a\t0\t10\t1,1,1\nb\t0\t10\t2,2,2\n");
  IGraphicP* g = bound("@MACROActiveTrends.1");
  TrendRecord* r = g->trend;
  TrendCurve* b = EM_findCurve(g, "b");
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(EM_storePoint(r, b, 3, kNow), 1);
  // Reading the list also fills variables per row and column, both counted from 1. Column 1 is the
  // name and column 4 the colour.
  EXPECT_EQ(get("@MACROActiveTrends[2][1].1"), "b");
  EXPECT_EQ(get("@MACROActiveTrends[2][4].1"), "2,2,2");

  set("@MACROActiveTrends.1", "a\t0\t10\t1,1,1\n");
  EXPECT_EQ(EM_bindTrend(g, "@MACROActiveTrends.1"), 1);
  EXPECT_EQ(visibleCurves(r), std::vector<std::string>{"a 0 10 #010101"});
  EXPECT_EQ(b->hidden, 1);
  EXPECT_EQ(values(b), std::vector<double>{3});

  // A mark that a new reading of the list would overwrite with 2, the red value in b's row.
  b->red = 99;
  EXPECT_EQ(EM_bindTrend(g, "@MACROActiveTrends.1"), 1);
  EXPECT_EQ(b->red, 99) << "an unchanged list is not read again";

  set("@MACROActiveTrends.1", "b\t0\t10\t2,2,2\na\t0\t10\t1,1,1\n");
  EXPECT_EQ(EM_bindTrend(g, "@MACROActiveTrends.1"), 1);
  EXPECT_EQ(visibleCurves(r), (std::vector<std::string>{"b 0 10 #020202", "a 0 10 #010101"})) << "the list follows the rows";
  EXPECT_EQ(EM_findCurve(g, "b"), b);
  EXPECT_EQ(values(b), std::vector<double>{3});
}

// The available list decides which curves exist, and the active list which of them are shown.
// Dropping a name from the available list removes its curve, whereas dropping it from the active
// list only hides it.
TEST_F(TrendTest, TheAvailableListDropsTheCurvesItLacks) {
  set("@MACROAvailableTrends.1", "a\nb\n");
  set("@MACROActiveTrends.1", "a\n");
  IGraphicP* g = bound("@MACROActiveTrends.1");
  TrendRecord* r = g->trend;
  EXPECT_EQ(r->curves->count, 2);
  EXPECT_EQ(r->listReady, 1);
  EXPECT_EQ(EM_findCurve(g, "b")->hidden, 1) << "not active";
  EXPECT_EQ(EM_findCurve(g, "b")->number, -1);
  set("@MACROAvailableTrends.1", "a\n");
  EXPECT_EQ(EM_loadAvailableTrends(g), 1);
  EXPECT_EQ(EM_findCurve(g, "b"), nullptr);
}

// The written rows are built from the column variables, so limits keep their spelling: 1E6 comes
// back as 1E6, not as a reformatted number. The header row is kept, and a colour markup taken from
// column 4 is put before each curve.
TEST_F(TrendTest, TheActiveListIsWrittenBackFromTheCurvesAndTheirColumnVariables) {
  set("@MACROActiveTrends.1", "#sp;Name\xA2" "a\t0\t10\t255,0,0\nb\t-1.5\t1E6\t0,0,255\n");
  IGraphicP* g = bound("@MACROActiveTrends.1");
  set("@MACROActiveTrends[2][1].1", "renamed");
  set("@MACROActiveTrends[1][4].1", "0,128,0");
  EM_writeActiveTrends(g->trend);
  EXPECT_STREQ(CO_getValue("@MACROActiveTrends.1"),
               "#sp;Name\n"
               "#sfc;0,128,0#\ta\t0\t10\t0,128,0\t\n"
               "#sfc;0,0,255#\trenamed\t-1.5\t1E6\t0,0,255\t\n");
  EXPECT_EQ(curve(g->trend, 0)->green, 128) << "the colour variable recolours the curve";
}

// Written in full, the text would need 11 characters of header, 10 rows of 50 and 50 rows of 51,
// together 3061, so the limit is reached in the middle of a row.
TEST_F(TrendTest, TheActiveListWrittenBackStopsAt2047Characters) {
  std::string text;
  for (int i = 0; i < 60; ++i) text += "curve_with_a_long_name_" + std::to_string(i) + "\t0\t100\t1,2,3\n";
  set("@MACROAvailableTrends.1", text);
  IGraphicP* g = bound("@MACROActiveTrends.1");
  // Curves known only from the available list are hidden, and hidden curves are not part of the
  // active list, so they are shown by hand.
  for (ListNode* n = g->trend->curves->head; n != nullptr; n = n->next) static_cast<TrendCurve*>(n->data)->hidden = 0;
  set("@MACROActiveTrends.1", "#sp;Header\n");
  EM_writeActiveTrends(g->trend);
  const std::string written = CO_getValue("@MACROActiveTrends.1");
  EXPECT_EQ(written.size(), 2047u);
  // Searching backwards from position 0 can match only at the start, so this checks how the text
  // begins.
  EXPECT_EQ(written.rfind("#sp;Header\n#sfc;1,2,3#\tcurve_with_a_long_name_0\t0\t100\t1,2,3\t\n", 0), 0u);
}

// The window first spans the points of both curves, from 500 to 3000. A displayed time of 600 s
// then counts back from the newest point to 2400, and a delta of 30000 ms takes precedence over it
// and gives 2970.
TEST_F(TrendTest, FittingTheWindowToLoadedPoints) {
  set("@MACROOFTActiveTrends.1", "a\nb\n");
  IGraphicP* g = bound("@MACROOFTActiveTrends.1");
  TrendRecord* r = g->trend;
  EM_storePoint(r, curve(r, 0), 1, 1000);
  // The status bit shares the number with the time and must be masked out, or the window's end
  // would not be 3000.
  EM_storePoint(r, curve(r, 0), 1, 3000 | static_cast<int64_t>(TREND_STATUS_BIT));
  EM_storePoint(r, curve(r, 1), 1, 500);
  EM_fitWindowToData(r);
  EXPECT_EQ(std::make_pair(r->windowStart, r->windowEnd), std::make_pair(int64_t{500}, int64_t{3000}));
  set("@MACROOFTVersion.1", "5");
  set("@MACROOFTDisplayedTime.1", "600");
  r->version = 5;
  EM_fitWindowToData(r);
  EXPECT_EQ(std::make_pair(r->windowStart, r->windowEnd), std::make_pair(int64_t{2400}, int64_t{3000}));
  set("@MACROOFTXAutoAdjustDelta.1", "30000");
  EM_fitWindowToData(r);
  EXPECT_EQ(std::make_pair(r->windowStart, r->windowEnd), std::make_pair(int64_t{2970}, int64_t{3000}));
}

}  // namespace
