// The graph painter read from a page and drawn headless: ticks, grid, axes,
// labels, opacity, the trend's curves with fills, steps and status marks, the
// value scales and time labels, a press's cursor line and read-out, and points
// far outside the range.
#include "history/igraphic.h"

#include <gtest/gtest.h>

#include <QImage>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "page/pointer_input.h"
#include "platform/gfx_qt.h"
#include "support/reference_picture.h"
#include "trend_fixture.h"

using namespace trendtest;

namespace {

constexpr ColorRef kPanel = 0xF0F0F0;
// Signed like the times, so that it can be or-ed into a sample's time. A sample so marked carries
// a status and not a measured value; the read-out shows it as S=3 instead of 3.
constexpr int64_t S = static_cast<int64_t>(TREND_STATUS_BIT);

using Records = std::vector<std::pair<uint16_t, std::string>>;

// The common ground of the graph tests: a graph comes in through a written page, as in the
// program, and is painted into a buffer that the tests read pixel by pixel.
class Graph : public TrendTest {
 protected:
  void SetUp() override {
    TrendTest::SetUp();
    // The default box of 220 by 140 at 10, 10 leaves ten pixels free on each side, so drawing
    // outside the box would be seen.
    makeBuffer(240, 160);
  }
  // A graph filled light grey and framed black, read from a page.
  IGraphicP* load(const Records& records, buttontest::Box b = {10, 10, 220, 140}) {
    TeqWMPainter mp;
    for (const auto& [property, text] : records) {
      // A text beginning with CO: binds the property to the variable named after the prefix; other
      // texts are taken literally.
      if (text.rfind("CO:", 0) == 0)
        mp.repaints.push_back(buttontest::repaint(property, acttest::value(VK_CO, text.c_str() + 3)));
      else
        mp.repaints.push_back(buttontest::repaint(property, acttest::value(VK_STRING, text.c_str())));
    }
    TeqWPainter p;
    p.classNumber = 10;
    p.className = "IGraphicP";
    p.x = b.x, p.y = b.y, p.w = b.w, p.h = b.h;
    pagetest::Bytes bytes = pagetest::page(105, [&](TeqWriter& w) {
      w.interior(true);
      w.interiorColor(kPanel);
      w.outline(true);
      w.outlineColor(kBlack);
      w.lineWidth(1);
      w.painterWithCommonPart(p, mp);
      w.endMarker();
    });
    EXPECT_EQ(pagetest::readPage(bytes), 0) << env.log();
    // The painter just read is the last object in the table, so a test may load a second graph and
    // get that one. The notify function shows that the object really is a graph.
    auto* g = reinterpret_cast<IGraphicP*>(OB_get(OB_table().count - 1));
    EXPECT_TRUE(g != nullptr && g->header.notify == IGraphicP_notify);
    return g;
  }
  // An online trend over [kNow, kNow + 600] with two curves of `points` samples.
  IGraphicP* trend(const Records& extra = {}, const std::vector<std::pair<std::string, std::string>>& properties = {}) {
    set("@MACROActiveTrends.1", "Up\t0\t100\t255,0,0\nDown\t0\t100\t0,0,255\n");
    set("@MACROActiveTrendsMouseDownAction.1", "");
    // The settings are in their variables before the graph is loaded and bound: ShowGrid, for
    // instance, becomes @MACROShowGrid.1.
    for (const auto& [p, v] : properties) set("@MACRO" + p + ".1", v);
    Records records = {{5, "CO:@MACROActiveTrends.1"}};
    records.insert(records.end(), extra.begin(), extra.end());
    IGraphicP* g = load(records);
    // Binding gives the graph its trend record, which ramp() and the tests use, so it comes before
    // the window and the samples.
    EXPECT_EQ(EM_bindTrend(g, "@MACROActiveTrends.1"), 1);
    EM_setWindow(g, kNow, kNow + 600);
    return g;
  }
  // Fills both curves with 61 samples ten seconds apart across the window. The first climbs from
  // 10 to 70; the second is a square wave that holds 80 for six samples, then 30 for six, and ends
  // on 80.
  static void ramp(IGraphicP* g) {
    TrendRecord* r = g->trend;
    for (int i = 0; i <= 60; ++i) {
      EM_storePoint(r, curve(r, 0), 10 + i, kNow + 10 * i);
      EM_storePoint(r, curve(r, 1), (i / 6) % 2 == 0 ? 80 : 30, kNow + 10 * i);
    }
  }
  // Goes through the object's notification and not straight to the draw function, so the dispatch
  // is tested too.
  static void paint(IGraphicP* g) { OB_notify(g->header.id, NE_PAINT, 0, nullptr); }
  static ::testing::AssertionResult matches(const std::string& stem) {
    return lvtest::matchesReference(pgfx::toQImage(DRAW_ctx().bitmap), "tests/data/history/" + stem + ".png", stem,
                                    {.channel = 8, .share = 0.002});
  }
  // The pixel of (time, value) in the graph's current mapping.
  static std::pair<int32_t, int32_t> pixelOf(const IGraphicP* g, int64_t t, double v) {
    // The result holds only until the window or a range changes, so take it after those are set.
    int32_t x, y;
    IG_toPixelTime(g, t, v, &x, &y);
    return {x, y};
  }
};

// ---- pictures

class GraphPictures;

// The stem names both the reference picture and the test, so it must be unique and keep to
// letters, digits and underscores, which is what GoogleTest accepts in a test name.
struct PictureCase {
  const char* stem;
  std::function<void(GraphPictures&)> draw;
};

// GoogleTest finds this by the argument's namespace. Without it a failing case would be printed as
// the raw bytes of the struct.
void PrintTo(const PictureCase& c, std::ostream* os) { *os << c.stem; }

// The cases are plain lambdas and not members, so the protected helpers they call are made public
// here.
class GraphPictures : public Graph, public ::testing::WithParamInterface<PictureCase> {
 public:
  using Graph::load;
  using Graph::paint;
  using Graph::ramp;
  using Graph::trend;
  using TrendTest::curve;
};

TEST_P(GraphPictures, MatchTheirReferences) {
  GetParam().draw(*this);
  EXPECT_TRUE(matches(GetParam().stem));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GraphPictures,
    ::testing::Values(
        PictureCase{"graph_ticks",
                    [](GraphPictures& t) {
                      // Long ticks every fifth step from the axes' crossing at 0.
                      t.paint(t.load({{15, "-20"}, {16, "80"}, {13, "-50"}, {14, "50"}, {25, ""}, {26, ""}}));
                    }},
        PictureCase{"graph_reversed",
                    [](GraphPictures& t) {
                      IGraphicP* g = t.trend({{25, ""}, {26, ""}}, {{"ReverseDirection", "1"}});
                      EM_setWindow(g, kNow, kNow + 600);
                      t.ramp(g);
                      t.paint(g);
                    }},
        PictureCase{"graph_grid",
                    [](GraphPictures& t) {
                      IGraphicP* g = t.trend({}, {{"ShowGrid", "1"}});
                      t.ramp(g);
                      t.paint(g);
                    }},
        PictureCase{"graph_titled_axes",
                    [](GraphPictures& t) {
                      IGraphicP* g = t.load({{25, ""}, {26, ""}});
                      // The number of value axes sits in the flags, so the 2 must agree with the
                      // two entries of valueAxes filled below.
                      g->flags |= (2u << IG_AXES_SHIFT) | IG_FLAG_X_LABELS;
                      g->valueAxes[0] = IgAxis{"Temp", 0, 100, 20};
                      g->valueAxes[1] = IgAxis{"", 0, 1, 0.2};
                      g->xAxis = IgAxis{"Seconds", 0, 0, 0};
                      IG_setXRange(g, 0, 100);
                      IG_setYRange(g, 0, 100);
                      t.paint(g);
                    }},
        PictureCase{"graph_opacity_128",
                    [](GraphPictures& t) {
                      IGraphicP* g = t.trend({{105, "128"}, {39, "#3060C0"}, {25, ""}});
                      t.ramp(g);
                      t.paint(g);
                    }},
        PictureCase{"graph_fill_alpha",
                    [](GraphPictures& t) {
                      IGraphicP* g = t.trend({}, {{"DrawTrdFillMode", "1;0.25"}});
                      t.ramp(g);
                      t.paint(g);
                    }},
        PictureCase{"graph_fill_gradient",
                    [](GraphPictures& t) {
                      IGraphicP* g = t.trend({}, {{"DrawTrdFillMode", "2;linear 90"}});
                      t.ramp(g);
                      t.paint(g);
                    }},
        PictureCase{"graph_steps_and_status",
                    [](GraphPictures& t) {
                      IGraphicP* g = t.trend();
                      TrendRecord* r = g->trend;
                      t.curve(r, 0)->stepped = 1;
                      // The stepped curve rises from 20 to 70, ten every 100 seconds, so each step
                      // is wide enough to show in the picture.
                      for (int i = 0; i < 6; ++i) EM_storePoint(r, t.curve(r, 0), 20 + 10 * i, kNow + 100 * i);
                      for (int i = 0; i < 4; ++i) EM_storePoint(r, t.curve(r, 1), 50, kNow + 50 + 100 * i);
                      // Two status samples stand between ordinary ones at 350 and 500 seconds, so
                      // the picture shows how the line stops before the marks and goes on after
                      // them. Samples are stored in rising time.
                      EM_storePoint(r, t.curve(r, 1), 2, (kNow + 400) | S);
                      EM_storePoint(r, t.curve(r, 1), 4, (kNow + 410) | S);
                      EM_storePoint(r, t.curve(r, 1), 60, kNow + 500);
                      t.paint(g);
                    }},
        PictureCase{"graph_scales_and_time_labels",
                    [](GraphPictures& t) {
                      IGraphicP* g = t.trend({{25, ""}}, {{"AutoYAxeDescr", "1"}, {"AutoXAxeDescr", "3"}});
                      // The second curve gets a range unlike the first one's 0 to 100, so the two
                      // value scales differ. The square wave's 80 and 30 are then 40 and 15
                      // percent of its range.
                      t.curve(g->trend, 1)->yMin = 0;
                      t.curve(g->trend, 1)->yMax = 200;
                      EM_setWindow(g, kNow, kNow + 600);
                      t.ramp(g);
                      t.paint(g);
                    }}),
    [](const ::testing::TestParamInfo<PictureCase>& info) { return std::string(info.param.stem); });

// ---- pixels

TEST_F(Graph, LongTicksFallOnEveryFifthStepFromTheCrossing) {
  // x from -20 to 80 over 200 pixels: a tick every 20 pixels, the crossing 40 pixels in.
  IGraphicP* g = load({{15, "-20"}, {16, "80"}, {25, ""}}, {10, 10, 202, 100});
  paint(g);
  const int32_t axisRow = g->header.y + 1 + 100 - 2;  // y 0 of 0..100 is the plot's bottom
  // Counts black pixels upwards from the axis row, that row included. The stop at 10 keeps a tick
  // that is too long from running on, and it still fails the check for 6 or 3.
  auto tickLength = [&](int32_t x) {
    int32_t n = 0;
    while (n < 10 && at(x, axisRow - n) == kBlack) ++n;
    return n;
  };
  // i counts steps from the crossing, not from the left edge. The crossing, i 0, is 40 pixels in,
  // and 0 and 5 are the long ticks; -2 % 5 is -2 in C++, so the ticks to the left are short.
  for (int32_t i = -2; i <= 5; ++i) {
    const int32_t x = g->header.x + 1 + (i + 2) * 20;
    EXPECT_EQ(tickLength(x), i % 5 == 0 ? 6 : 3) << "tick " << i;
  }
}

TEST_F(Graph, OpacityZeroDrawsNothingAndOpacityScalesEveryAlpha) {
  IGraphicP* g = load({{105, "0"}, {25, ""}, {26, ""}});
  paint(g);
  EXPECT_TRUE(ink().empty());
  EXPECT_EQ(g->header.x, 10) << "the box is still taken";

  // The second graph is checked by its blended colour over white, so the buffer has to be white
  // again.
  clear();
  g = load({{105, "0x80"}, {39, "#0000FF"}});
  paint(g);
  const ColorRef fill = at(100, 80);
  // Blue at 128 of 255 over white.
  EXPECT_NEAR(static_cast<int>(fill & 0xFF), 127, 2);
  EXPECT_NEAR(static_cast<int>((fill >> 16) & 0xFF), 255, 2);
}

TEST_F(Graph, AYRangeWithoutSpanAndAnXRangeWithoutSpanScaleByOne) {
  // Properties 13 and 14 bound y, 15 and 16 bound x. With equal bounds the scale would be a
  // division by zero, so it must come out as 1.
  IGraphicP* g = load({{13, "5"}, {14, "5"}, {15, "7"}, {16, "7"}});
  paint(g);
  EXPECT_EQ(g->yScale, 1);
  EXPECT_EQ(g->xScale, 1);
}

TEST_F(Graph, APointFarOutsideTheRangeDrawsNoStrayLine) {
  IGraphicP* g = load({});
  paint(g);
  // The graph's own picture is wiped, so that ink() below returns nothing but the segments.
  clear();
  IG_drawState().curveColor = kRed;
  IG_drawState().lineStyle = 0;
  IG_drawState().lineWidth = 1;
  int32_t x1, y1, x2, y2;
  IG_toPixel(g, 50, 50, &x1, &y1);
  IG_toPixel(g, 60, 1e7, &x2, &y2);
  // Both signs are drawn, up and down between x 50 and 60, and right and left along y 50, so each
  // edge of the box is tried.
  for (double far : {1e7, -1e7}) {
    IG_drawSegment(g, 50, 50, 60, far);
    IG_drawSegment(g, 50, 50, 50 + far, 50);
  }
  const int32_t top = g->header.y, bottom = g->header.y + g->header.h - 1;
  const int32_t left = g->header.x, right = g->header.x + g->header.w - 1;
  // Every pixel drawn must lie in the columns between the two ends or on the starting row. A
  // coordinate that overflowed or was clipped in one direction only would leave ink elsewhere.
  for (const auto& [x, y] : ink()) {
    const bool towardsTop = x >= x1 && x <= x2 && y >= top && y <= y1;
    const bool towardsBottom = x >= x1 && x <= x2 && y >= y1 && y <= bottom;
    const bool alongTheRow = y == y1 && x >= left && x <= right;
    EXPECT_TRUE(towardsTop || towardsBottom || alongTheRow) << x << "," << y;
  }
  EXPECT_EQ(at(x1, y1), kRed);
  int32_t atTheTop = 0;
  // These checks make sure that the segments were drawn at all; an empty picture would pass the
  // loop above.
  for (int32_t x = x1; x <= x2; ++x) atTheTop += at(x, top) == kRed || at(x, top + 1) == kRed ? 1 : 0;
  EXPECT_GT(atTheTop, 0) << "the line runs to the edge it points at";
  EXPECT_EQ(at(right, y1), kRed);
  EXPECT_EQ(at(left, y1), kRed);
}

// A segment that reaches in from a point outside the window or the value range is
// cut where it crosses the edge: it shows the values it passes there. Held at the
// edge instead, a point an hour before a ten-minute window would draw its own value
// at the window's start, and a line leaving through the top would turn to run along
// a slope it never had. The same for the segments of curve commands in the box.
TEST_F(Graph, ASegmentFromOutsideIsCutWhereItCrossesTheEdge) {
  // Each case has a point the true line passes and a clamped one would miss. Out through the top:
  // from 50 at 100 s to 500 at 200 s the line is at 95 after ten seconds. With its end held at 100
  // it would be at 55.
  struct Case {
    const char* what;
    bool time;  // a trend's segment in time, else a curve command's in the graph's range
    double x1, y1, x2, y2;
    double x, y;  // a point inside on the segment
  } const cases[] = {
      {"from an hour before the window", true, -6000, 0, 600, 100, 300, 100 - 300.0 / 6600 * 100},
      {"to a point past the window's end", true, 0, 20, 6000, 80, 300, 23},
      {"out through the top", true, 100, 50, 200, 500, 110, 95},
      {"in from far below", true, 100, -1000, 300, 80, 290, 26},
      {"a polyline from far left", false, -1000, 0, 100, 100, 50, 1050.0 / 1100 * 100},
      {"a polyline out through the top", false, 20, 50, 40, 1000, 21, 97.5},
  };
  IGraphicP* g = trend();
  IG_setYRange(g, 0, 100);
  IgDrawState& ds = IG_drawState();
  ds.curveColor = kRed, ds.lineStyle = 0, ds.lineWidth = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clear();
    // The ends mapped unclipped, and the point inside.
    int32_t ax, ay, bx, by, x, y;
    if (c.time) {
      const auto t = [](double s) { return kNow + static_cast<int64_t>(s); };
      IG_drawSegmentTime(g, t(c.x1), c.y1, t(c.x2), c.y2);
      IG_toPixelTime(g, t(c.x1), c.y1, &ax, &ay);
      IG_toPixelTime(g, t(c.x2), c.y2, &bx, &by);
      IG_toPixelTime(g, t(c.x), c.y, &x, &y);
    } else {
      // The curve command cases use the graph's x range and not the window. They stand after the
      // time cases in the table, so this range is set only when those are done.
      IG_setXRange(g, 0, 100);
      IG_drawSegment(g, c.x1, c.y1, c.x2, c.y2);
      IG_toPixel(g, c.x1, c.y1, &ax, &ay);
      IG_toPixel(g, c.x2, c.y2, &bx, &by);
      IG_toPixel(g, c.x, c.y, &x, &y);
    }
    // The cross product divided by the length is a pixel's distance from the line through the two
    // ends. The ends must be the unclipped ones, since the slope between clipped ends is just the
    // error looked for.
    const double dx = bx - ax, dy = by - ay, length = std::hypot(dx, dy);
    int32_t near = 0, off = 0;
    for (const auto& [px, py] : ink()) {
      if (at(px, py) != kRed) continue;
      if (std::abs(dy * (px - ax) - dx * (py - ay)) / length > 2) ++off;
      // The tolerance of one column and two rows allows for rounding when the ends and the point
      // are turned into pixels.
      if (std::abs(px - x) <= 1 && std::abs(py - y) <= 2) ++near;
    }
    EXPECT_GT(near, 0) << "the line passes " << c.y << " there";
    EXPECT_EQ(off, 0) << "pixels off the segment's line";
  }
}

// Autoscale, and so the value scales, take a curve's finite points: a NaN first point
// or one INF point leaves the others where they belong. A point that is no number is
// a gap in the line, not a spike to an edge.
TEST_F(Graph, AutoscaleTakesTheFinitePointsAndANaNIsAGap) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* name;
    std::vector<double> values;
    // The range expected. A single finite value, 5, is widened by one on each side to 4 and 6, so
    // it never has a span of zero. With none, the 0 to 100 from the curve's list entry stays.
    double bottom, top;
  } cases[] = {
      {"NaN first", {nan, 10, 20, 30}, 10, 30},
      {"INF inside", {10, inf, 20, 30}, 10, 30},
      {"-INF last", {10, 20, 30, -inf}, 10, 30},
      {"one finite point", {nan, 5, inf}, 4, 6},
      {"no finite point: the curve's own range", {nan, inf, -inf}, 0, 100},
  };
  IGraphicP* g = trend({{25, ""}});
  TrendRecord* r = g->trend;
  set("@MACROAutoYAxeDescrAutoMinMax.1", "3");
  // The bound record follows its variable without being bound again; the cases below depend on
  // mode 3 being in force.
  ASSERT_EQ(r->autoMinMax, 3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties the curves so that a case sees only its own samples. The trend record stays, and r
    // remains valid.
    EM_releaseTrendBuffers(g);
    for (size_t i = 0; i < c.values.size(); ++i)
      EM_storePoint(r, curve(r, 0), c.values[i], kNow + 100 * static_cast<int64_t>(i));
    double bottom = 0, top = 0;
    EM_curveRange(r, curve(r, 0), &bottom, &top);
    EXPECT_EQ(bottom, c.bottom);
    EXPECT_EQ(top, c.top);
  }

  set("@MACROAutoYAxeDescrAutoMinMax.1", "0");
  EM_releaseTrendBuffers(g);
  // The NaN stands at 200 seconds, so both segments touching it must be missing, and the columns
  // between 100 and 300 seconds stay free of red.
  const double values[] = {10, 20, nan, 20, 10};
  for (int i = 0; i < 5; ++i) EM_storePoint(r, curve(r, 0), values[i], kNow + 100 * i);
  clear();
  EM_drawCurves(g);
  const int32_t before = pixelOf(g, kNow + 100, 0).first, after = pixelOf(g, kNow + 300, 0).first;
  // With no columns between the two samples, the check for an empty gap would pass without looking
  // at anything.
  ASSERT_LT(before + 2, after);
  int32_t left = 0, inTheGap = 0, right = 0;
  for (const auto& [x, y] : ink()) {
    if (at(x, y) != kRed) continue;
    // The columns of the two samples themselves count for neither side, as the line may rightly
    // end in them.
    if (x < before)
      ++left;
    else if (x > after)
      ++right;
    else if (x > before && x < after)
      ++inTheGap;
  }
  EXPECT_GT(left, 0);
  EXPECT_EQ(inTheGap, 0);
  EXPECT_GT(right, 0);
}

TEST_F(Graph, JoiningSegmentsOfOnePixelColumnKeepsThePicture) {
  IGraphicP* g = trend();
  TrendRecord* r = g->trend;
  // Many samples a pixel: a noisy curve.
  for (int i = 0; i <= 6000; ++i) EM_storePoint(r, curve(r, 0), (i * 7919) % 97, kNow + i / 10);
  // The first curve puts about 27 samples in a pixel column, 6000 over some 220 pixels, where
  // joining has much to do. This one, swinging between 30 and 70, has about three.
  for (int i = 0; i <= 600; ++i) EM_storePoint(r, curve(r, 1), 50 + ((i * 31) % 41) - 20, kNow + i);
  set("@MACROActiveTrends.1", "Up\t0\t100\t255,0,0\nDown\t0\t100\t0,0,255\n");
  clear();
  EM_drawCurves(g);
  const std::string merged = picture();
  clear();
  // The same segments one by one.
  IgDrawState& ds = IG_drawState();
  // Style, width and colour are set by hand and the curves are drawn in list order, so the later
  // one lies on top as before. The pictures are compared for equality, so any difference here
  // would fail the test.
  ds.lineStyle = 0;
  ds.lineWidth = 1;
  for (int k = 0; k < 2; ++k) {
    TrendCurve* c = curve(r, k);
    ds.curveColor = TEQ_rgb(c->red, c->green, c->blue);
    // Stops at the last sample, which begins no segment. Both curves were filled above, so the
    // list has a head.
    for (ListNode* n = c->points->head; n->next != nullptr; n = n->next) {
      auto* a = static_cast<TrendPoint*>(n->data);
      auto* b = static_cast<TrendPoint*>(n->next->data);
      IG_drawSegmentTime(g, a->time, a->value, b->time, b->value);
    }
  }
  EXPECT_EQ(merged, picture());
}

// ---- the cursor

class GraphCursor : public Graph {
 protected:
  // Sets the read-out's variables before the trend is bound. The first curve's value is its time
  // in seconds divided by 20, which gives the expected texts below; the second has one status
  // sample, at 400 seconds.
  IGraphicP* withReadout() {
    set("@MACROActiveTrendsMouseDownVal.1", "");
    set("@MACROActiveTrendsMouseDownHeader.1", "Cursor\\nsecond line");
    set("@MACROActiveTrendsMouseDownHeaderColor.1", "0,0,128");
    set("@MACROUserClickColor.1", "#FF00FF");
    IGraphicP* g = trend();
    TrendRecord* r = g->trend;
    for (int i = 0; i <= 60; ++i) EM_storePoint(r, curve(r, 0), i / 2.0, kNow + 10 * i);
    EM_storePoint(r, curve(r, 1), 3, (kNow + 400) | S);
    return g;
  }
  // Sends the press as the page would and returns the graph's answer: its own id when it takes the
  // press.
  int16_t press(IGraphicP* g, int32_t x, int32_t y) {
    PressRecord p{};
    p.x = static_cast<int16_t>(x);
    p.y = static_cast<int16_t>(y);
    p.kind = 1;
    return OB_notify(g->header.id, NE_PRESS, 0, &p);
  }
};

TEST_F(GraphCursor, APressInThePlotReadsEveryCurveAtThatTimeAndDrawsTheCursorLine) {
  IGraphicP* g = withReadout();
  paint(g);
  // 405 lies between two samples. The read-out takes the last one at or before the cursor, so both
  // curves show 400 seconds: the value 400 / 20 = 20 and the status 3.
  const auto [x, y] = pixelOf(g, kNow + 405, 50);
  // Without a point the graph can't tell where the gesture began and makes no claim.
  EXPECT_EQ(OB_notify(g->header.id, NE_GESTURE_CLAIM, 0, nullptr), 0);
  ObPoint point{static_cast<int16_t>(x), static_cast<int16_t>(y)};
  EXPECT_EQ(OB_notify(g->header.id, NE_GESTURE_CLAIM, 0, &point), 1);
  EXPECT_EQ(press(g, x, y), g->header.id);
  EXPECT_EQ(g->trend->cursorTime, kNow + 405);
  EXPECT_STREQ(CO_getValue("@MACROActiveTrendsMouseDownVal.1"),
               "Cursor#sfc;0,0,128\t14.11.2023 22:20:05\t\n"
               "#sfc;255,0,0\t14.11.2023 22:20:00\t20\n"
               "#sfc;0,0,255\t14.11.2023 22:20:00\tS=3\n");
  // The first index counts the curves from 1; in the second, 1 is the sample's time and 2 its
  // value.
  EXPECT_EQ(get("@MACROActiveTrendsMouseDownVals[1][2].1"), "20");
  EXPECT_EQ(get("@MACROActiveTrendsMouseDownVals[2][1].1"), "14.11.2023 22:20:00");
  EXPECT_EQ(VM_state().changed, 1);
  clear();
  paint(g);
  // The line has the colour of the UserClickColor variable and runs unbroken over the 20 rows
  // above and below the press.
  for (int32_t row = y - 20; row <= y + 20; ++row) EXPECT_EQ(at(x, row), 0xFF00FFu) << row;
}

TEST_F(GraphCursor, APressBeforeTheFirstPointOrOutsideThePlotShowsWhatItCan) {
  IGraphicP* g = withReadout();
  paint(g);
  // The cursor takes the first second of the pressed pixel column.
  const auto [x, y] = pixelOf(g, kNow + 200, 50);
  ASSERT_EQ(press(g, x, y), g->header.id);
  // A column covers about 2.75 seconds, 600 over 218 pixels. The one holding 200 begins at 198.2,
  // so its first whole second is 199.
  EXPECT_EQ(g->trend->cursorTime, kNow + 199);
  // The last sample before 199 is at 190, with value 9.5. The second curve's only sample comes
  // later, at 400, so its time and value are dashes.
  EXPECT_STREQ(CO_getValue("@MACROActiveTrendsMouseDownVal.1"),
               "Cursor#sfc;0,0,128\t14.11.2023 22:16:39\t\n"
               "#sfc;255,0,0\t14.11.2023 22:16:30\t9.5\n"
               "#sfc;0,0,255\t--\t--\n");
  // The corner belongs to the frame and not to the plot. The press is still taken, but it clears
  // the cursor and leaves only the first line of the header text.
  ASSERT_EQ(press(g, g->header.x, g->header.y), g->header.id);
  EXPECT_STREQ(CO_getValue("@MACROActiveTrendsMouseDownVal.1"), "Cursor");
  EXPECT_EQ(g->trend->cursorTime, 0);
  set("@MACROActiveTrendsMouseDownAction.1", "DISABLE");
  EXPECT_EQ(press(g, x, y), g->header.id) << "a bound trend takes the press";
  // With the action disabled the press changes nothing: the same spot gave a full read-out before,
  // and the text from the last press stands.
  EXPECT_STREQ(CO_getValue("@MACROActiveTrendsMouseDownVal.1"), "Cursor");
}

TEST_F(GraphCursor, TheReadOutIsCutAtItsVariableAfterAWholeLine) {
  std::string list;
  // Each curve's line in the read-out has 37 characters, so 80 curves would need 2960 and the
  // limit of 2047 is reached well before the last.
  for (int i = 0; i < 80; ++i) list += "curve" + std::to_string(i) + "\t0\t100\t1,2,3\n";
  set("@MACROActiveTrends.1", list);
  set("@MACROActiveTrendsMouseDownVal.1", "");
  set("@MACROActiveTrendsMouseDownAction.1", "");
  IGraphicP* g = load({{5, "CO:@MACROActiveTrends.1"}});
  ASSERT_EQ(EM_bindTrend(g, "@MACROActiveTrends.1"), 1);
  EM_setWindow(g, kNow, kNow + 600);
  // One sample at the window's start is enough: a press further right still finds it as the latest
  // one for each curve.
  for (ListNode* n = g->trend->curves->head; n != nullptr; n = n->next)
    EM_storePoint(g->trend, static_cast<TrendCurve*>(n->data), 12.25, kNow);
  paint(g);
  const auto [x, y] = pixelOf(g, kNow + 300, 50);
  ASSERT_EQ(press(g, x, y), g->header.id);
  const std::string text = CO_getValue("@MACROActiveTrendsMouseDownVal.1");
  EXPECT_LE(text.size(), 2047u);
  EXPECT_GT(text.size(), 1900u);
  // The cut falls between lines, so the text may stay somewhat below the limit but never ends in
  // half an entry.
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.substr(text.rfind("#sfc;"), 5), "#sfc;");
}

TEST_F(Graph, AnswersItsClassAndWhetherAPressReadsTheCursor) {
  IGraphicP* g = load({{5, "CO:@MACROActiveTrends.1"}});
  EXPECT_EQ(OB_notify(g->header.id, NE_CLASS, 0, nullptr), IG_CLASS);
  // Not focusable yet: loading the page doesn't bind the trend, and without one a press has
  // nothing to read.
  EXPECT_EQ(OB_notify(g->header.id, NE_FOCUSABLE, 0, nullptr), 0);
  VM_state().pageStartPending = 1;
  paint(g);
  EXPECT_EQ(g->trend, nullptr) << "no trend is bound before the page has started";
  VM_state().pageStartPending = 0;
  // The first paint after the page has started binds the trend named by property 5, with no call
  // to EM_bindTrend from the test.
  paint(g);
  EXPECT_NE(g->trend, nullptr);
  EXPECT_EQ(OB_notify(g->header.id, NE_FOCUSABLE, 0, nullptr), 1);
  clear();
  IGraphicP* text = load({{5, "Not a trend"}}, {10, 10, 100, 40});
  paint(text);
  int inside = 0;
  // Looks more than two pixels inside the box, which is 100 by 40 here, so the frame can't be
  // counted as text.
  for (const auto& [x, y] : ink())
    if (x > 12 && x < 107 && y > 12 && y < 47 && at(x, y) != kPanel) ++inside;
  EXPECT_GT(inside, 20) << "the source's own text, centred";
}

}  // namespace
