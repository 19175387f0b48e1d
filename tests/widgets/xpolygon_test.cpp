// Polygon and polyline painters: loaders, stretching and rotation on scratch
// copies, and the scan-line hit test.
#include "widgets/xpolygon.h"

#include <cmath>
#include <string>

#include "shape_fixture.h"
#include "widgets/painter_input.h"

using namespace shapetest;

namespace {

using Pts = std::vector<std::pair<int, int>>;

const Pts kTriangle{{10, 20}, {40, 20}, {25, 60}};
// This must spell the points of kTriangle exactly as the recorder prints them; a change to one
// needs the same change to the other, or the expected calls no longer match.
const std::string kTriangleText = "[(10,20) (40,20) (25,60)]";

// The count comes first so that the loader knows how many points follow. Both the count and the
// points change their encoding at version 105, and the two conditions have to switch at the same
// version.
void writePoints(TeqWriter& w, const Pts& points) {
  if (w.version() < 105)
    w.u32(static_cast<uint32_t>(points.size()));
  else
    w.varint(static_cast<int32_t>(points.size()));
  for (auto [x, y] : points) {
    if (w.version() < 105)
      w.point3(x, y);
    else
      w.packedPoint(x, y);
  }
}

class XPolygon : public ShapeFixture {
 protected:
  // Number 0 stands for the Default painters, which are loaded without a common part, so any
  // records passed with it are ignored. The box stays (10, 20) 30 x 40 whatever points are given;
  // shapes of another size call load() themselves.
  int16_t polygon(const char* name, int number, std::vector<std::pair<uint16_t, std::string>> records,
                  const Pts& points = kTriangle, int version = 105) {
    TeqWMPainter mp = painterWith(std::move(records));
    return load(version, name, number, number == 0 ? nullptr : &mp, [&](TeqWriter& w) { writePoints(w, points); },
                10, 20, 30, 40);
  }
  // A common part with the given records and an action on presses.
  static TeqWMPainter pressable(std::vector<std::pair<uint16_t, std::string>> records) {
    TeqWMPainter mp = painterWith(std::move(records));
    TeqWAction press;
    press.trigger = TRIG_MOUSE_DOWN;
    press.code = 14;
    press.destination = TeqWValue::of(VK_CO, "presses");
    press.source = TeqWValue::of(VK_STRING, "1");
    mp.actions.push_back(press);
    return mp;
  }
};

struct LoadCase {
  int version;
  const char* name;
  int number;
  Calls calls;
};
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name << " v" << c.version; }
class XPolygonLoad : public XPolygon, public ::testing::WithParamInterface<LoadCase> {};
// The same triangle goes through the old and the new point encoding and must give the same calls,
// so a reading error in either one shows up as shifted or missing points.
TEST_P(XPolygonLoad, Draws) {
  const LoadCase& c = GetParam();
  int16_t id = polygon(c.name, c.number, {}, kTriangle, c.version);
  ASSERT_GE(id, 0);
  EXPECT_EQ(paint(id), c.calls) << c.name << " " << c.version;
}

// Namespace-scope strings in one file are initialised from top to bottom, so this must stay below
// kTriangleText, from which it is built.
const std::string kFill = "DRAW_fillPolygon(" + kTriangleText + ", 0, 0, 0xff0000, 255)";
INSTANTIATE_TEST_SUITE_P(
    Versions, XPolygonLoad,
    ::testing::Values(
        LoadCase{105, "XPolygoneP", 8, {kFill, "GW_DrawPolygonFrame(" + kTriangleText + ", 0, 0, 0x0000ff, 0, 1)"}},
        LoadCase{104, "XPolygoneP", 8, {kFill, "GW_DrawPolygonFrame(" + kTriangleText + ", 0, 0, 0x0000ff, 0, 1)"}},
        LoadCase{100, "XPolygoneP", 8, {kFill, "GW_DrawPolygonFrame(" + kTriangleText + ", 0, 0, 0x0000ff, 0, 1)"}},
        LoadCase{105, "XPolylineP", 13,
                 {kFill, "DRAW_polylineStyled(" + kTriangleText + ", 0, 0, 0x0000ff, 0, 1, 0)"}},
        LoadCase{99, "DefaultPolygoneP", 0,
                 {"GW_FillPolygon(" + kTriangleText + ", 0, 0, 0xff0000)",
                  "GW_DrawPolylineWide(" + kTriangleText + ", 0, 0, 0x0000ff, 1, 1)"}},
        LoadCase{99, "DefaultPolylineP", 0,
                 {"GW_DrawLine(10, 20, 40, 20, 0x0000ff, 1)", "GW_DrawLine(40, 20, 25, 60, 0x0000ff, 1)"}}));

// Here the version is fixed at 105, and what varies are the records and, for the stretching
// limits, the points.
struct DrawCase {
  const char* name;
  int number;
  std::vector<std::pair<uint16_t, std::string>> records;
  Pts points;
  Calls calls;
};
void PrintTo(const DrawCase& c, std::ostream* os) {
  *os << c.name << " " << recordsText(c.records);
  if (c.points != kTriangle) *os << " " << c.points.size() << " points";
}
class XPolygonDraws : public XPolygon, public ::testing::WithParamInterface<DrawCase> {};
TEST_P(XPolygonDraws, Calls) {
  const DrawCase& c = GetParam();
  int16_t id = polygon(c.name, c.number, c.records, c.points);
  ASSERT_GE(id, 0);
  // The mark is taken after loading, so only memory reserved by the paint itself is measured.
  const uint32_t mark = MU_getHeapPosition();
  EXPECT_EQ(paint(id), c.calls);
  EXPECT_EQ(MU_getHeapPosition(), mark) << "scratch copies are released";
}

// A stretch moves each point by its share of the span: with 10 more pixels over x = 10 to 40, the
// point at 25 moves by 10 * 15 / 30 = 5 to 30. Two points at the same x have no span to divide by,
// so the second takes the whole growth. In the rotated case exact arithmetic would give (10, -10)
// and (50, 5); the slightly smaller results lose their fraction and become 9 and 4.
INSTANTIATE_TEST_SUITE_P(
    Properties, XPolygonDraws,
    ::testing::Values(
        // A whole turn draws the stored points.
        DrawCase{"XPolygoneP", 8, {{56, "360"}, {84, "0"}}, kTriangle, {kFill}},
        DrawCase{"XPolygoneP", 8, {{52, "5"}, {53, "-5"}, {84, "0"}}, kTriangle,
                 {"DRAW_fillPolygon(" + kTriangleText + ", 5, -5, 0xff0000, 255)"}},
        // Wider by 10: the rightmost point moves by 10, the leftmost stays.
        DrawCase{"XPolygoneP", 8, {{54, "10"}, {40, "!"}}, kTriangle,
                 {"GW_FillPolygon([(10,20) (50,20) (30,60)], 0, 0, 0xff0000)"}},
        DrawCase{"XPolygoneP", 8, {{54, "10"}, {39, "#00FF0080"}, {40, "!"}}, kTriangle,
                 {"DRAW_fillPolygonBlended([(10,20) (50,20) (30,60)], 0, 0, 0x00ff00, 128)"}},
        // Two points one above the other: the second moves by the whole growth.
        DrawCase{"XPolylineP", 13, {{54, "10"}, {41, "!"}}, Pts{{20, 20}, {20, 60}},
                 {"GW_DrawPolylineStyled([(20,20) (30,60)], 0, 0, 0x0000ff, 0, 1, 0)"}},
        // Stretched past the 16-bit range: the far points stay at its edge, the
        // rest where the stretch puts them.
        DrawCase{"XPolygoneP", 8, {{54, "140"}, {40, "!"}}, Pts{{10, 20}, {32700, 20}, {25, 60}},
                 {"GW_FillPolygon([(10,20) (32767,20) (25,60)], 0, 0, 0xff0000)"}},
        DrawCase{"XPolygoneP", 8, {{55, "200"}, {40, "!"}}, Pts{{10, 20}, {40, 20}, {25, 32700}},
                 {"GW_FillPolygon([(10,20) (40,20) (25,32767)], 0, 0, 0xff0000)"}},
        DrawCase{"XPolylineP", 13, {{54, "100"}, {41, "!"}}, Pts{{32700, 20}, {32700, 60}},
                 {"GW_DrawPolylineStyled([(32700,20) (32767,60)], 0, 0, 0x0000ff, 0, 1, 0)"}},
        // Rotated a quarter turn about (10, 20), counter-clockwise on the screen (single
        // precision: the cosine of 90 degrees is not quite 0).
        DrawCase{"XPolygoneP", 8, {{56, "90"}, {65, "10"}, {66, "20"}, {41, "!"}}, kTriangle,
                 {"GW_DrawPolygonFrame([(10,20) (9,-10) (50,4)], 0, 0, 0x0000ff, 0, 1)"}},
        DrawCase{"XPolylineP", 13, {{105, "128"}, {41, "!"}}, kTriangle,
                 {"DRAW_polygonFrame(" + kTriangleText + ", 0, 0, 0x0000ff, 128, 1, 0)"}},
        DrawCase{"XPolygoneP", 8, {{105, "128"}, {41, "!"}}, kTriangle,
                 {"DRAW_polygonFrame(" + kTriangleText + ", 0, 0, 0x0000ff, 128, 1, 128)"}},
        DrawCase{"XPolygoneP", 8, {{2, ""}}, kTriangle, {}}));

TEST_F(XPolygon, AStretchedAndRotatedDrawLeavesHeapOneAndTheStoredPointsAsTheyWere) {
  int16_t id = polygon("XPolygoneP", 8, {{54, "10"}, {55, "-5"}, {56, "33"}, {31, ""}});
  ASSERT_GE(id, 0);
  auto* object = reinterpret_cast<XPolygonObject*>(OB_get(id));
  const uint32_t mark = MU_getHeapPosition();
  Calls calls = paint(id);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].rfind("GW_FillPolygon(", 0), 0u) << calls[0];
  EXPECT_EQ(MU_getHeapPosition(), mark);
  // The stored points must still be the loaded ones, because each paint stretches them anew. If a
  // paint wrote its result back, the second one would stretch and turn the shape again and its
  // calls would differ.
  EXPECT_EQ(object->xs[1], 40);
  EXPECT_EQ(object->ys[2], 60);
  EXPECT_EQ(paint(id), calls) << "the same draw again";
}

TEST_F(XPolygon, HitsFollowTheShapeNotTheBox) {
  // A U: two arms with a notch between them.
  const Pts u{{10, 20}, {70, 20}, {70, 80}, {50, 80}, {50, 40}, {30, 40}, {30, 80}, {10, 80}};
  // This page is written by hand because the box is 60 x 60: the callback writes an empty common
  // part itself, followed by the points, and load() is given none.
  int16_t id = load(105, "XPolygoneP", 8, nullptr, [&](TeqWriter& w) {
    TeqWMPainter mp;
    w.mpainter(mp, 0);
    writePoints(w, u);
  }, 10, 20, 60, 60);
  ASSERT_GE(id, 0);
  // On the line y = 60 the outline is crossed at x = 10, 30, 50 and 70. The arm at 20 lies between
  // the first pair and the notch at 40 between the pairs, hence outside. The last point lies on
  // the inner side of the right arm, and an edge counts as part of the shape.
  ObPoint arm{20, 60}, notch{40, 60}, bar{40, 30}, edge{50, 50};
  EXPECT_EQ(OB_notify(id, NE_HIT_TEST, 0, &arm), id);
  EXPECT_EQ(OB_notify(id, NE_HIT_TEST, 0, &notch), -1);
  EXPECT_EQ(OB_notify(id, NE_HIT_TEST, 0, &bar), id);
  EXPECT_EQ(OB_notify(id, NE_HIT_TEST, 0, &edge), id);
}

TEST_F(XPolygon, AStretchedPolygonIsHitWhereItIsDrawn) {
  int16_t id = polygon("XPolygoneP", 8, {{54, "10"}});
  ASSERT_GE(id, 0);
  auto* object = reinterpret_cast<XPolygonObject*>(OB_get(id));
  // The stored right side passes x = 39.6 at y = 21, and the stretched one, ending at (50, 20),
  // passes 49.5. So 47 can be hit only in the stretched shape.
  ObPoint newRight{47, 21};
  EXPECT_FALSE(XPolygoneP_hitTest(object, &newRight));
  // Painting is what enlarges the object's box; until then the same point is refused, so the order
  // of the paint and the second test matters.
  paint(id);  // the box grows by 10
  const uint32_t mark = MU_getHeapPosition();
  EXPECT_TRUE(XPolygoneP_hitTest(object, &newRight));
  // The hit test has to give back any scratch memory it takes for the stretched points, just as a
  // paint does.
  EXPECT_EQ(MU_getHeapPosition(), mark);
}

TEST_F(XPolygon, AStretchedPolygonWithActionsTakesPressesOverItsNewPart) {
  TeqWMPainter mp = pressable({{54, "10"}});
  int16_t id = load(105, "XPolygoneP", 8, &mp, [&](TeqWriter& w) { writePoints(w, kTriangle); }, 10, 20, 30, 40);
  ASSERT_GE(id, 0);
  // The hook below is a lambda without captures, so the list it fills must be static. It therefore
  // outlives the test and is cleared first, in case the test runs more than once in a process.
  static std::vector<int16_t> audited;
  audited.clear();
  PAINTER_inputHooks().auditPress = [](int16_t object, void*) { audited.push_back(object); };
  paint(id);  // the box grows by 10
  // At y = 58 the stretched triangle begins only at x = 29, so 12 is inside the grown box but left
  // of the shape.
  PressRecord outside{12, 58, 1, 0, 0, nullptr}, newRight{47, 21, 1, 0, 0, nullptr};
  EXPECT_EQ(OB_notify(id, NE_PRESS, 0, &outside), -1) << "in the box, outside the triangle";
  EXPECT_EQ(OB_notify(id, NE_PRESS, 0, &newRight), id);
  EXPECT_EQ(newRight.answer, 1) << "an action ran";
  // A single entry shows that the refused press never reached the audit hook.
  EXPECT_EQ(audited, (std::vector<int16_t>{id}));
  // The hooks are shared by the whole process; left in place, this one would go on recording
  // presses of later tests.
  PAINTER_resetInputHooks();
}

TEST_F(XPolygon, APolygonOverTheWhole16BitRangeTakesPressesInside) {
  // The edge from corner to corner is crossed at x = 10000 on the line y = 10000;
  // the point lies 30000 to the left of it.
  TeqWMPainter mp = pressable({});
  // The crossing at y = 10000 needs the product 42000 * 64000 = 2688000000, more than a signed
  // 32-bit integer can hold. Computed too narrowly, it would wrap and the crossing would land in
  // the wrong place.
  const Pts huge{{-32000, -32000}, {32000, 32000}, {-32000, 32000}};
  int16_t id = load(105, "XPolygoneP", 8, &mp, [&](TeqWriter& w) { writePoints(w, huge); }, -32000, -20000, 32000,
                    32000);
  ASSERT_GE(id, 0);
  ObPoint inside{-20000, 10000}, outside{5000, 4000};
  EXPECT_EQ(OB_notify(id, NE_HIT_TEST, 0, &inside), id);
  EXPECT_EQ(OB_notify(id, NE_HIT_TEST, 0, &outside), -1);
  PressRecord press{inside.x, inside.y, 1, 0, 0, nullptr};
  EXPECT_EQ(OB_notify(id, NE_PRESS, 0, &press), id);
  EXPECT_EQ(press.answer, 1) << "an action ran";
}

// A rescale is computed wide: a point it moves past the 16-bit range stays at that
// edge instead of wrapping to the other side; a factor that is no number gives 0.
TEST_F(XPolygon, ARescalePastThe16BitRangeHoldsItsPointsAtTheEdge) {
  // With factors -300 and 1000 the point (40, 20) becomes (-12000, 20000), while y = 60 would be
  // 60000 and is held at 32767. The lower edge works alike: 60 * -1000 is held at -32768.
  const struct {
    double fx, fy;
    Pts want;
  } cases[] = {
      {2, 0.5, {{20, 10}, {80, 10}, {50, 30}}},
      {-300, 1000, {{-3000, 20000}, {-12000, 20000}, {-7500, 32767}}},
      {1000, -1000, {{10000, -20000}, {32767, -20000}, {25000, -32768}}},
      {std::nan(""), 1, {{0, 20}, {0, 20}, {0, 60}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.fx) + " " + std::to_string(c.fy));
    // Each case loads its own polygon, because a rescale overwrites the stored points and the next
    // factors would be applied on top.
    const int16_t id = polygon("XPolygoneP", 8, {});
    ASSERT_GE(id, 0);
    double factors[2] = {c.fx, c.fy};
    EXPECT_EQ(OB_notify(id, NE_RESCALED, 0, factors), id);
    const auto* object = reinterpret_cast<const XPolygonObject*>(OB_get(id));
    Pts got;
    for (int32_t i = 0; i < object->count; ++i) got.emplace_back(object->xs[i], object->ys[i]);
    EXPECT_EQ(got, c.want);
  }
}

TEST(XPolygonHit, MoreThan256CrossingsUseTheFirst256) {
  // A comb of 200 teeth: 400 crossings of the line y = 50.
  std::vector<int16_t> xs, ys;
  // Tooth i rises from (4i, 0) to (4i + 2, 100) and falls to the next foot, so it crosses y = 50
  // at 4i + 1 and 4i + 3. The first 256 crossings thus cover 128 teeth and end at x = 4 * 127 + 3
  // = 511.
  for (int i = 0; i < 200; ++i) {
    xs.push_back(static_cast<int16_t>(4 * i)), ys.push_back(0);
    xs.push_back(static_cast<int16_t>(4 * i + 2)), ys.push_back(100);
  }
  // The last foot completes the final tooth. The closing edge back to the first point runs along y
  // = 0 and adds no crossing at y = 50.
  xs.push_back(800), ys.push_back(0);
  XPolygonObject object{};
  object.count = static_cast<uint16_t>(xs.size());
  // The object only borrows the arrays of the vectors, so the pointers are taken after the last
  // push_back; a later one could move the storage and leave them dangling.
  object.xs = xs.data();
  object.ys = ys.data();
  object.header.w = 800;
  object.header.h = 100;
  // Both points lie exactly on the rising edge of a tooth, the first and the one with i = 175.
  // They differ only in whether that tooth's crossings are among those kept.
  ObPoint early{1, 50}, late{701, 50};
  EXPECT_TRUE(XPolygoneP_hitTest(&object, &early));
  EXPECT_FALSE(XPolygoneP_hitTest(&object, &late)) << "beyond the first 256 crossings";
}

}  // namespace
