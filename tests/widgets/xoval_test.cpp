// The oval painter and the arc point lists it shares with other painters.
#include "widgets/xoval.h"

#include <algorithm>

#include "shape_fixture.h"
#include "widgets/ellipse.h"

using namespace shapetest;

namespace {

using Points = std::vector<std::pair<int, int>>;

// Without other arguments the ellipse fills a box of 100 x 60 at the origin, so its centre is (50,
// 30) and the point at 0 degrees is (100, 30). The arrays have the largest size the function may
// fill, and its return value tells how many entries are valid.
Points pointsOf(int32_t start, int32_t end, const EllipseGeometry* g = nullptr, int32_t x = 0, int32_t y = 0,
                int32_t w = 100, int32_t h = 60) {
  int16_t xs[ELLIPSE_MAX_POINTS], ys[ELLIPSE_MAX_POINTS];
  int32_t n = ELLIPSE_points(start, end, g, x, y, w, h, xs, ys);
  Points out;
  for (int32_t i = 0; i < n; ++i) out.emplace_back(xs[i], ys[i]);
  return out;
}

// One pixel of tolerance on each axis absorbs the rounding of the computed points to whole pixels.
bool near(std::pair<int, int> p, int x, int y) { return std::abs(p.first - x) <= 1 && std::abs(p.second - y) <= 1; }

TEST(EllipsePoints, APieFromTheEndAngleRoundToTheStart) {
  // 0 to 90: the three quarters that leave out the upper right.
  Points p = pointsOf(0, 90);
  // The points step by 12 degrees: from index 1 at 90 degrees, 15 steps lead to index 16 at 270. A
  // sweep of 270 holds 22 whole steps, and the last segment also takes the remainder, so that the
  // list ends exactly on the start angle.
  ASSERT_EQ(p.size(), 24u);  // centre, 22 segments, the start point
  EXPECT_EQ(p.front(), std::make_pair(50, 30));
  EXPECT_TRUE(near(p[1], 50, 0)) << "first the end angle, 90 degrees";
  EXPECT_TRUE(near(p[16], 50, 60)) << "270 degrees";
  EXPECT_EQ(p.back(), std::make_pair(100, 30)) << "last the start angle";
  // The bounds leave one pixel of slack around the centre, so points on the two straight sides of
  // the pie do not count as lying in the missing quarter.
  for (const auto& q : p) EXPECT_FALSE(q.first > 51 && q.second < 29) << q.first << "," << q.second;
}

// The expected count is the number of segments plus 2, for the centre and the closing point.
// Segments are whole steps of 12 degrees: 355 degrees give 29 and so 31 points, while 5 degrees
// would give none and are raised to one. Equal angles are an empty sweep, but 0 and 360 are a
// whole turn.
struct AngleCase {
  int32_t start, end;
  size_t count;
};
void PrintTo(const AngleCase& c, std::ostream* os) { *os << c.start << " to " << c.end; }
class EllipseAngles : public ::testing::TestWithParam<AngleCase> {};
TEST_P(EllipseAngles, Count) {
  EXPECT_EQ(pointsOf(GetParam().start, GetParam().end).size(), GetParam().count)
      << GetParam().start << " to " << GetParam().end;
}
INSTANTIATE_TEST_SUITE_P(Sweeps, EllipseAngles,
                         ::testing::Values(AngleCase{360, 0, 32}, AngleCase{0, 360, 32}, AngleCase{720, 0, 32},
                                           AngleCase{30, 0, 4},    // 30 degrees: 2 segments
                                           AngleCase{5, 0, 3},     // at least one segment
                                           AngleCase{0, 5, 31},    // 355 degrees
                                           AngleCase{10, 10, 3}));  // sweep 0

TEST(EllipsePoints, MinusNinetyIsTwoHundredSeventy) {
  EXPECT_EQ(pointsOf(-90, 0), pointsOf(270, 0));
  EXPECT_EQ(pointsOf(0, -90), pointsOf(0, 270));
}

TEST(EllipsePoints, RotationTurnsEveryPointAboutTheCentre) {
  // The values are the angle, the centre of rotation and a direction flag, where 1 turns
  // clockwise. An angle of 0 must leave the points alone whatever the centre is.
  EllipseGeometry ccw{90.0f, 50, 30, 0}, cw{90.0f, 50, 30, 1}, none{0.0f, 0, 0, 0};
  Points plain = pointsOf(360, 0);
  EXPECT_EQ(pointsOf(360, 0, &none), plain);
  Points left = pointsOf(360, 0, &ccw), right = pointsOf(360, 0, &cw);
  ASSERT_EQ(left.size(), 32u);
  // The turn is made in pixels, not along the ellipse: (100, 30) lies 50 to the right of the
  // centre and ends 50 above or below it, outside the 60 pixel high box.
  EXPECT_TRUE(near(left[0], 50, 30)) << "the centre stays";
  // The point at 0 degrees (100, 30) turns up on screen counter-clockwise, down clockwise.
  EXPECT_TRUE(near(left[1], 50, -20)) << left[1].first << "," << left[1].second;
  EXPECT_TRUE(near(right[1], 50, 80)) << right[1].first << "," << right[1].second;
}

class XOval : public ShapeFixture {
 protected:
  // The oval has no words of its own after the common part, so the writer callback stays empty and
  // the whole shape follows from the box and the records.
  int16_t oval(std::vector<std::pair<uint16_t, std::string>> records, int version = 105) {
    TeqWMPainter mp = painterWith(std::move(records));
    return load(version, "XOvalP", 7, &mp, [](TeqWriter&) {});
  }
};

// The calls are compared in drawing order, with the fill before the frame. A line of width 4 with
// property 89 moves the fill in by half the width on each side, from 30 x 40 to 26 x 36 at (12,
// 22). A width delta of -50 leaves -20, which is turned into a box 20 wide starting at 10 - 20 =
// -10.
struct OvalCase {
  std::vector<std::pair<uint16_t, std::string>> records;
  Calls calls;
};
void PrintTo(const OvalCase& c, std::ostream* os) { *os << recordsText(c.records); }
class XOvalDraws : public XOval, public ::testing::WithParamInterface<OvalCase> {};
TEST_P(XOvalDraws, Calls) { EXPECT_EQ(paint(oval(GetParam().records)), GetParam().calls); }

// The box is (10, 20) 30 x 40; fill blue, line red, width 1.
INSTANTIATE_TEST_SUITE_P(
    Properties, XOvalDraws,
    ::testing::Values(
        OvalCase{{}, {"DRAW_ellipseWithBorder(10, 20, 30, 40, 0xff0000, 0x0000ff, 1)"}},
        OvalCase{{{40, "0"}}, {"DRAW_ellipseWithBorder(10, 20, 30, 40, 0xff0000, 0x0000ff, 1)"}},
        OvalCase{{{84, "0"}}, {"DRAW_fillEllipse(10, 20, 30, 40, 0xff0000)"}},
        OvalCase{{{41, "!"}}, {"DRAW_ellipseFrameStyled(10, 20, 30, 40, 0x0000ff, 0, 1)"}},
        OvalCase{{{40, "!"}, {41, "!"}}, {}},
        OvalCase{{{41, "x"}, {92, "2"}},
                 {"DRAW_fillEllipseAlpha(10, 20, 30, 40, 0xff0000, 255)",
                  "DRAW_ellipseFrameStyled(10, 20, 30, 40, 0x0000ff, 2, 1)"}},
        OvalCase{{{84, "4"}, {89, ""}},
                 {"DRAW_fillEllipseAlpha(12, 22, 26, 36, 0xff0000, 255)",
                  "DRAW_ellipseFrameStyled(10, 20, 30, 40, 0x0000ff, 0, 4)"}},
        OvalCase{{{105, "128"}},
                 {"DRAW_ellipseFillFrameAlpha(10, 20, 30, 40, 0xff0000, 128, 0x0000ff, 128, 1)"}},
        OvalCase{{{39, "#00FF0080"}, {105, "128"}},
                 {"DRAW_ellipseFillFrameAlpha(10, 20, 30, 40, 0x00ff00, 64, 0x0000ff, 128, 1)"}},
        OvalCase{{{105, "0"}}, {}},
        OvalCase{{{116, ""}}, {}},
        OvalCase{{{54, "-50"}}, {"DRAW_ellipseWithBorder(-10, 20, 20, 40, 0xff0000, 0x0000ff, 1)"}},
        // Equal angles and no line ends: the plain ellipse, never rotated.
        OvalCase{{{56, "45"}}, {"DRAW_ellipseWithBorder(10, 20, 30, 40, 0xff0000, 0x0000ff, 1)"}},
        OvalCase{{{34, "0"}, {35, "90"}, {47, "4"}},
                 {"DRAW_ellipse(0, 90, 0xff0000, 255, 0x0000ff, 255, 0, 1, 0, 4, 10, 20, 30, 40)"}},
        OvalCase{{{34, "-90"}, {35, "0"}, {56, "30"}, {31, ""}, {105, "0x80"}},
                 {"DRAW_ellipse(270, 0, 0xff0000, 128, 0x0000ff, 128, 30, 1, 0, 0, 10, 20, 30, 40)"}},
        OvalCase{{{34, "360"}, {35, "0"}, {92, "8"}},
                 {"DRAW_ellipse(360, 0, 0xff0000, 255, 0x0000ff, 0, 0, 1, 0, 0, 10, 20, 30, 40)"}}));

TEST_F(XOval, APieClosedThroughItsCentreOrAnOpenArc) {
  int16_t closed = oval({{34, "0"}, {35, "90"}, {47, "4"}});
  int16_t open = oval({{34, "0"}, {35, "90"}});
  // The recorder is created after both ovals are loaded and takes the calls of both paints;
  // named() then picks out one function, so the single frame belongs to the closed pie and the
  // single polyline to the open arc.
  lvtest::DrawRecorder rec;
  OB_notify(closed, NE_PAINT, 0, nullptr);
  OB_notify(open, NE_PAINT, 0, nullptr);
  Calls frames = rec.named("GW_DrawPolygonFrame"), arcs = rec.named("GW_DrawPolylineStyled");
  ASSERT_EQ(frames.size(), 1u);
  ASSERT_EQ(arcs.size(), 1u);
  EXPECT_EQ(frames[0].rfind("GW_DrawPolygonFrame([(25,40) ", 0), 0u) << frames[0] << ": starts at the centre";
  EXPECT_EQ(arcs[0].find("(25,40)"), std::string::npos) << arcs[0] << ": the arc leaves the centre out";
  // Both shapes are filled; only the outline differs between the closed and the open form.
  EXPECT_EQ(rec.named("GW_FillPolygon").size(), 2u);
}

TEST_F(XOval, TheCentreOfRotationComesFromTheProperties) {
  // The angles 360 and 0 make a whole turn but are not equal, which sends the oval through the
  // point list. With equal angles it would be drawn as a plain ellipse and the rotation would have
  // no effect.
  int16_t id = oval({{34, "360"}, {35, "0"}, {56, "90"}, {65, "0"}, {66, "0"}});
  lvtest::DrawRecorder rec;
  OB_notify(id, NE_PAINT, 0, nullptr);
  Calls fills = rec.named("GW_FillPolygon");
  ASSERT_EQ(fills.size(), 1u);
  // The centre (25, 40) turned by 90 degrees about (0, 0), counter-clockwise on the screen.
  EXPECT_EQ(fills[0].rfind("GW_FillPolygon([(40,-25) ", 0), 0u) << fills[0];
}

TEST_F(XOval, PressesAndHitTestsCountOnlyInsideTheEllipse) {
  // The box has centre (25, 40) and half axes 15 and 20. For the corner, (14/15)² + (19/20)² is
  // about 1.77, more than 1 and so outside; for the rim and top points the sum is exactly 1, which
  // still counts as inside.
  int16_t id = oval({});
  // (11, 21) lies in the box's corner, outside the ellipse; the middle and the rim are inside.
  ObPoint corner{11, 21}, middle{25, 40}, rim{10, 40}, top{25, 20};
  EXPECT_EQ(OB_notify(id, NE_HIT_TEST, 0, &corner), -1);
  EXPECT_EQ(OB_notify(id, NE_HIT_TEST, 0, &middle), id);
  EXPECT_EQ(OB_notify(id, NE_HIT_TEST, 0, &rim), id);
  EXPECT_EQ(OB_notify(id, NE_HIT_TEST, 0, &top), id);
  PressRecord press{11, 21, 1, 0, 0, nullptr};
  EXPECT_EQ(OB_notify(id, NE_PRESS, 0, &press), -1);
}

TEST_F(XOval, DefaultOvalsLoadWithoutAPainterRecord) {
  // The Default painter comes from a page before version 100: it has no common part to read and
  // draws its fill and frame as two separate calls.
  int16_t id = load(99, "DefaultOvalP", 0, nullptr, [](TeqWriter&) {});
  ASSERT_GE(id, 0);
  EXPECT_EQ(paint(id), (Calls{"DRAW_fillEllipse(10, 20, 30, 40, 0xff0000)",
                              "DRAW_ellipseFrame(10, 20, 30, 40, 0x0000ff)"}));
  EXPECT_TRUE(paint(id, NE_REPAINT_CHANGED).empty());
  int16_t x100 = oval({}, 100);
  ASSERT_GE(x100, 0);
  EXPECT_EQ(paint(x100).size(), 1u);
}

}  // namespace
