// The line painter: loaders of every page version, end points and the repaint walk.
#include "widgets/xline.h"

#include "shape_fixture.h"

using namespace shapetest;

namespace {

// The start point's words before version 105, the packed point after.
void startPoint(TeqWriter& w, int x, int y) {
  // The loader reads the words in this order, x before y. The casts carry a negative coordinate
  // over as its 32-bit two's complement pattern.
  if (w.version() < 105) {
    w.u32(static_cast<uint32_t>(x));
    w.u32(static_cast<uint32_t>(y));
  } else {
    w.point(x, y);
  }
}

// The start point picks one corner of the box and the line runs to the opposite one. For this box
// the corners lie at x = 10 or 40 and y = 20 or 60.
struct LineCase {
  int version;
  int startX, startY;  // the box is (10, 20) 30 x 40
  int w, h;
  std::string call;
};

void PrintTo(const LineCase& c, std::ostream* os) {
  *os << "v" << c.version << " from " << c.startX << "," << c.startY << " box " << c.w << "x" << c.h;
}

class XLineLoad : public ShapeFixture, public ::testing::WithParamInterface<LineCase> {};

TEST_P(XLineLoad, EndPointsFollowTheStartCorner) {
  const LineCase& c = GetParam();
  // Pages before version 100 are loaded without a common painter part. From version 101 the far
  // end is pulled one pixel towards the start on both axes: from (10, 60) the opposite corner (40,
  // 20) becomes (39, 21).
  TeqWMPainter mp;
  int16_t id = load(c.version, "XLineP", 2, c.version >= 100 ? &mp : nullptr,
                    [&](TeqWriter& w) { startPoint(w, c.startX, c.startY); }, 10, 20, c.w, c.h);
  ASSERT_GE(id, 0);
  EXPECT_EQ(paint(id), (Calls{c.call})) << "version " << c.version;
}

INSTANTIATE_TEST_SUITE_P(
    Versions, XLineLoad,
    ::testing::Values(
        // From the top-right corner: to the bottom left, shortened from version 101.
        LineCase{99, 40, 20, 30, 40, "DRAW_lineStyled(40, 20, 10, 60, 0x0000ff, 0, 1, 0)"},
        LineCase{100, 40, 20, 30, 40, "DRAW_lineStyled(40, 20, 10, 60, 0x0000ff, 0, 1, 0)"},
        LineCase{101, 40, 20, 30, 40, "DRAW_lineStyled(40, 20, 11, 59, 0x0000ff, 0, 1, 0)"},
        LineCase{104, 40, 20, 30, 40, "DRAW_lineStyled(40, 20, 11, 59, 0x0000ff, 0, 1, 0)"},
        LineCase{105, 40, 20, 30, 40, "DRAW_lineStyled(40, 20, 11, 59, 0x0000ff, 0, 1, 0)"},
        // From the top left and the bottom left.
        LineCase{105, 10, 20, 30, 40, "DRAW_lineStyled(10, 20, 39, 59, 0x0000ff, 0, 1, 0)"},
        LineCase{104, 10, 60, 30, 40, "DRAW_lineStyled(10, 60, 39, 21, 0x0000ff, 0, 1, 0)"},
        // Horizontal and vertical lines keep both ends.
        LineCase{105, 10, 20, 30, 0, "DRAW_lineStyled(10, 20, 40, 20, 0x0000ff, 0, 1, 0)"},
        LineCase{101, 10, 20, 0, 40, "DRAW_lineStyled(10, 20, 10, 60, 0x0000ff, 0, 1, 0)"}));

TEST_F(ShapeFixture, ALineOnAPageScaledBy2KeepsItsOnePixelSide) {
  TEQ_pageScale().xFactor = 2.0f;
  TEQ_pageScale().yFactor = 2.0f;
  TeqWMPainter mp;
  int16_t id = load(105, "XLineP", 2, &mp, [&](TeqWriter& w) { startPoint(w, 10, 20); }, 10, 20, 1, 40);
  // The scale is shared state that the loader has applied by now. It is reset before the first
  // assertion that can leave the test, so a failure cannot pass the scale on to later tests.
  TEQ_resetScale();
  ASSERT_GE(id, 0);
  EXPECT_EQ(OB_get(id)->w, 1) << "a box of width 2 after scaling becomes 1";
  // Scaling gives the box (20, 40) 2 x 80. With the width reduced to 1, the far end is 20 + 1 - 1
  // = 20 and 40 + 80 - 1 = 119, so the line stays vertical.
  EXPECT_EQ(paint(id), (Calls{"DRAW_lineStyled(20, 40, 20, 119, 0x0000ff, 0, 1, 0)"}));
}

// Each record pairs a property number with its value as text. Numbers may be decimal or
// hexadecimal, and "3 focus" counts as 3.
struct LineRepaintCase {
  std::vector<std::pair<uint16_t, std::string>> records;
  std::string call;  // "" for no call
};

void PrintTo(const LineRepaintCase& c, std::ostream* os) { *os << recordsText(c.records); }

class XLineRepaint : public ShapeFixture, public ::testing::WithParamInterface<LineRepaintCase> {};

TEST_P(XLineRepaint, DrawCall) {
  // The table compares with a plain line from (10, 20) to (39, 59). Offsets 5 and -5 with deltas
  // 10 and 4 put the start at (15, 15) and the far end at (39 + 5 + 10, 59 - 5 + 4) = (54, 58).
  // Opacities multiply: 0x40 in the colour, which is 64, with 128 from the property gives 32.
  TeqWMPainter mp = painterWith(GetParam().records);
  int16_t id = load(105, "XLineP", 2, &mp, [&](TeqWriter& w) { startPoint(w, 10, 20); });
  ASSERT_GE(id, 0);
  Calls calls = paint(id);
  // An empty text has to become an empty list; a list holding one empty string would never equal
  // the calls of a line that draws nothing.
  EXPECT_EQ(calls, GetParam().call.empty() ? Calls{} : Calls{GetParam().call});
}

INSTANTIATE_TEST_SUITE_P(
    Properties, XLineRepaint,
    ::testing::Values(
        LineRepaintCase{{{38, "#00FF00"}, {84, "3"}, {92, "1"}, {47, "3 focus"}},
                        "DRAW_lineStyled(10, 20, 39, 59, 0x00ff00, 1, 3, 3)"},
        LineRepaintCase{{{105, "0x80"}}, "DRAW_lineAlpha(10, 20, 39, 59, 0x0000ff, 128, 1)"},
        LineRepaintCase{{{38, "#00FF0040"}, {105, "128"}}, "DRAW_lineAlpha(10, 20, 39, 59, 0x00ff00, 32, 1)"},
        LineRepaintCase{{{105, "0"}}, ""},
        LineRepaintCase{{{92, "8"}}, ""},
        LineRepaintCase{{{84, "0"}}, ""},
        LineRepaintCase{{{51, ""}}, ""},
        // Box offsets move both ends; the width and height deltas the far end.
        LineRepaintCase{{{52, "5"}, {53, "-5"}, {54, "10"}, {55, "4"}},
                        "DRAW_lineStyled(15, 15, 54, 58, 0x0000ff, 0, 1, 0)"},
        LineRepaintCase{{{85, "50"}, {87, "100"}, {88, "0.2"}},
                        "DRAW_lineStyled(10, 30, 39, 59, 0x0000ff, 0, 1, 0)"}));

TEST_F(ShapeFixture, ALineRedrawsOnAnUpdateOnlyWhenItChangedAndRescalesItsEnds) {
  TeqWMPainter mp;
  int16_t id = load(105, "XLineP", 2, &mp, [&](TeqWriter& w) { startPoint(w, 10, 20); });
  ASSERT_GE(id, 0);
  EXPECT_EQ(paint(id).size(), 1u);
  EXPECT_TRUE(paint(id, NE_REPAINT_CHANGED).empty());
  // The ends are multiplied and the fraction is dropped: (39, 59) becomes (78, 29), as 29.5 loses
  // its half. The later rescale starts from these new ends, not from the loaded ones, so 20 * 1000
  // gives 20000 while 78 * 1000 is held at 32767.
  double factors[2] = {2.0, 0.5};
  EXPECT_EQ(OB_notify(id, NE_RESCALED, 0, factors), id);
  EXPECT_EQ(paint(id), (Calls{"DRAW_lineStyled(20, 10, 78, 29, 0x0000ff, 0, 1, 0)"}));
  // Ends moved past the 16-bit range stay at its edge.
  double far[2] = {1000, -2000};
  EXPECT_EQ(OB_notify(id, NE_RESCALED, 0, far), id);
  // The cast is valid because this id was loaded as a line; OB_get returns only the part that
  // objects have in common.
  const auto* line = reinterpret_cast<const XLineObject*>(OB_get(id));
  EXPECT_EQ(std::vector<int>({line->x1, line->y1, line->x2, line->y2}), std::vector<int>({20000, -20000, 32767, -32768}));
}

}  // namespace
