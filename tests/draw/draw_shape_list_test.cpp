// Draw procedures: the parameters of each shape, pixels and percent of the
// painter's box, defaults, rotation and the walk over a painter's actions.
#include "draw/draw_shape_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "draw/draw_frame.h"
#include "draw/draw_prim.h"
#include "draw_fixture.h"
#include "support/draw_recorder.h"

namespace {

using drawtest::DrawFixture;
using drawtest::kBlack;
using drawtest::kWhite;

// One draw call built in code: "Draw_<shape>" with STRING parameters.
class Procedure {
 public:
  // The parameters point into this object's own strings, so a Procedure has to outlive any run
  // that reads its record, and a copied Procedure would still point at the strings of the first
  // one.
  Procedure(const std::string& shape, std::vector<std::string> params, uint16_t trigger = TRIG_REPAINT,
            uint16_t code = 52)
      : name_("Draw_" + shape), texts_(std::move(params)) {
    // Pointers are taken only once texts_ holds its final contents; adding a string to it later
    // could move the strings and leave these pointers dangling.
    for (std::string& t : texts_) params_.push_back(ValueSource{0, VK_STRING, {t.data()}});
    record_.trigger = trigger;
    record_.code = code;
    record_.nParams = uint16_t(params_.size());
    record_.source = ValueSource{0, VK_STRING, {name_.data()}};
    // Taken after the loop, because each push_back may move the array to new storage.
    record_.params = params_.data();
  }
  const ActionRecord* record() const { return &record_; }
  // A shallow copy: name and parameters still lie in this Procedure, which must stay alive as long
  // as the copy is used.
  ActionRecord copy() const { return record_; }

 private:
  std::string name_;
  std::vector<std::string> texts_;
  std::vector<ValueSource> params_;
  ActionRecord record_{};
};

// The calls the rotation stand-in received.
std::vector<std::string> rotations;

class ShapeList : public DrawFixture {
 protected:
  void SetUp() override {
    DrawFixture::SetUp();
    makeBuffer(120, 100, 32);
    // The list lives at namespace scope, so entries of an earlier test would otherwise show up in
    // the next one.
    rotations.clear();
    // A quarter turn about the centre, as the polygon painter turns points.
    DRAW_painterHooks().rotatePoints = [](int16_t* xs, int16_t* ys, int32_t n, const DrawRotation* r) {
      // The angle is cut to a whole number for the text, and it is only recorded: the turn below
      // is a quarter whatever angle was asked for.
      rotations.push_back(std::to_string(int(r->angle)) + " about " + std::to_string(r->centreX) + "," +
                          std::to_string(r->centreY) + " dir " + std::to_string(r->direction));
      for (int32_t i = 0; i < n; ++i) {
        // Both offsets are read before either coordinate is overwritten. With centre (20, 15) the
        // corner (10, 10) has u = -10 and v = -5 and lands on (25, 5).
        const int32_t u = xs[i] - r->centreX, v = ys[i] - r->centreY;
        xs[i] = int16_t(r->centreX - v);
        ys[i] = int16_t(r->centreY + u);
      }
    };
  }
  // The drawing calls one shape makes in the box.
  static std::vector<std::string> calls(const std::string& shape, const std::vector<std::string>& params,
                                        int16_t x = 0, int16_t y = 0, int16_t w = 100, int16_t h = 100,
                                        uint8_t alpha = 255) {
    Procedure p(shape, params);
    // The recorder has to exist before the shape runs, and the Procedure above has to live until
    // the run is over.
    lvtest::DrawRecorder recorder;
    Draw_runShapeList(shape.c_str(), p.record(), alpha, x, y, w, h);
    return recorder.top();
  }
};

// Percentages are taken of the box size less one: in a box 101 by 51, 10% gives x = 10 and y = 5,
// and 80% gives a width of 80. A rectangle without a height takes its width, and an empty list
// means that the shape makes no drawing call.
TEST_F(ShapeList, ShapesTakeTheirParametersInPixelsOrPercentOfTheBox) {
  struct Case {
    const char* what;
    const char* shape;
    // Colours are written "#RRGGBB" but recorded with red in the low byte, so "#FF0000" shows up
    // as 0x0000ff. An ellipse is given by centre and radii: centre (50, 40) with radius 10 becomes
    // the box 40, 30, 20, 20. An outline 3 wide moves that box out by 3 / 2 = 1 on each side, to
    // 39, 29, 22, 22.
    std::vector<std::string> params;
    int16_t x, y, w, h;
    uint8_t alpha;
    std::vector<std::string> drawn;
  } cases[] = {
      {"percent square", "Rect", {"10%", "10%", "80%"}, 0, 0, 101, 51, 255,
       {"DRAW_fillRoundRectAlpha(10, 5, 80, 80, 0, 0x000000, 255)"}},
      {"box origin offsets positions only", "Rect", {"2px", "3px", "20px", "10px"}, 30, 40, 50, 50, 255,
       {"DRAW_fillRoundRectAlpha(32, 43, 20, 10, 0, 0x000000, 255)"}},
      {"corner of 50 percent", "Rect", {"0px", "0px", "40px", "20px", "50"}, 0, 0, 100, 100, 255,
       {"DRAW_fillRoundRectAlpha(0, 0, 40, 20, 20, 0x000000, 255)"}},
      {"corner limited", "Rect", {"0px", "0px", "40px", "20px", "100"}, 0, 0, 100, 100, 255,
       {"DRAW_fillRoundRectAlpha(0, 0, 40, 20, 20, 0x000000, 255)"}},
      {"corner in pixels is twice them", "Rect", {"0px", "0px", "40px", "20px", "3px"}, 0, 0, 100, 100, 255,
       {"DRAW_fillRoundRectAlpha(0, 0, 40, 20, 6, 0x000000, 255)"}},
      {"a line colour brings a line", "Rect", {"0px", "0px", "8px", "8px", "", "#FF0000", "0", "#0000FF"}, 0, 0,
       100, 100, 255, {"DRAW_roundRectFrameAlpha(0, 0, 8, 8, 0, 0xff0000, 255, 1)"}},
      {"dashed line", "Rect", {"0px", "0px", "8px", "8px", "", "", "0", "#0000FF", "", "2", "1"}, 0, 0, 100, 100,
       255, {"DRAW_roundRectFrameStyled(0, 0, 8, 8, 0, 0xff0000, 1, 2)"}},
      {"the painter's alpha scales the shape's", "Rect", {"0px", "0px", "8px"}, 0, 0, 100, 100, 128,
       {"DRAW_fillRoundRectAlpha(0, 0, 8, 8, 0, 0x000000, 128)"}},
      {"line", "Line", {"0px", "10%", "50%", "20px", "#00FF00", "", "3"}, 5, 5, 101, 101, 255,
       {"DRAW_lineAlpha(5, 15, 55, 25, 0x00ff00, 255, 3)"}},
      {"three line parameters", "Line", {"0px", "0px", "5px"}, 0, 0, 100, 100, 255, {}},
      {"line type none", "Line", {"0px", "0px", "5px", "5px", "", "", "1", "8"}, 0, 0, 100, 100, 255, {}},
      {"ellipse", "Ellipse", {"50px", "40px", "10px", "", "#FF0000"}, 0, 0, 100, 100, 255,
       {"DRAW_fillEllipseAlpha(40, 30, 20, 20, 0x0000ff, 255)"}},
      {"ellipse of negative radius", "Ellipse", {"50px", "40px", "-10px", "5px"}, 0, 0, 100, 100, 255,
       {"DRAW_fillEllipseAlpha(40, 35, 20, 10, 0x000000, 255)"}},
      {"ellipse outline grows by half the width", "Ellipse",
       {"50px", "40px", "10px", "", "", "0", "#000000", "", "3"}, 0, 0, 100, 100, 255,
       {"DRAW_ellipseFillFrameAlpha(39, 29, 22, 22, 0x000000, 0, 0x000000, 255, 3)"}},
      {"unknown shape", "Star", {"0px", "0px", "10px"}, 0, 0, 100, 100, 255, {}},
  };
  // The text in what is printed on a mismatch, as the loop gives no other hint which row failed.
  for (const Case& c : cases)
    EXPECT_EQ(calls(c.shape, c.params, c.x, c.y, c.w, c.h, c.alpha), c.drawn) << c.what;
}

// The eighth parameter, k, says how many parameters to skip before the points, and a negative k
// counts as 0. In a box 100 wide, 50 percent becomes 99 * 50 / 100 = 49. In the outline cases 257
// is 256 + 1: line type 1 with the bit that leaves the shape open, recorded as 1, while 0 is
// recorded as 128, the closing bit alone.
TEST_F(ShapeList, PolygonPointsCountFromTheirOwnParameters) {
  struct Case {
    const char* what;
    std::vector<std::string> params;
    std::vector<std::string> drawn;
  } cases[] = {
      {"percent: the 1 comes off before the division", {"#000000", "", "", "0", "0", "", "", "0", "0 0", "100 0", "100 100"},
       {"DRAW_fillPolygon([(0,0) (99,0) (99,99)], 0, 0, 0x000000, 255)"}},
      {"pixels when the first point says so", {"#000000", "", "", "0", "0", "", "", "0", "10px 20px", "30 20", "30 40"},
       {"DRAW_fillPolygon([(15,25) (35,25) (35,45)], 0, 0, 0x000000, 255)"}},
      {"k skips parameters", {"#000000", "", "", "0", "0", "", "", "1", "junk", "0 0", "50 0", "50 50"},
       {"DRAW_fillPolygon([(0,0) (49,0) (49,49)], 0, 0, 0x000000, 255)"}},
      {"a negative k reads nothing before the points", {"#000000", "", "", "0", "0", "", "", "-5", "0 0", "50 0", "50 50"},
       {"DRAW_fillPolygon([(0,0) (49,0) (49,49)], 0, 0, 0x000000, 255)"}},
      {"reading stops at a point that does not parse", {"#000000", "", "", "0", "0", "", "", "0", "0 0", "50 0", "x", "9 9"},
       {"DRAW_fillPolygon([(0,0) (49,0)], 0, 0, 0x000000, 255)"}},
      {"open outline with bit 8", {"", "0", "#FF0000", "", "2", "257", "", "0", "0 0", "50 0", "50 50"},
       {"DRAW_polygonFrame([(0,0) (49,0) (49,49)], 0, 0, 0x0000ff, 255, 2, 1)"}},
      {"closed outline", {"", "0", "#FF0000", "", "2", "0", "", "0", "0 0", "50 0", "50 50"},
       {"DRAW_polygonFrame([(0,0) (49,0) (49,49)], 0, 0, 0x0000ff, 255, 2, 128)"}},
      {"no fill and no visible line", {"", "0", "#FF0000", "", "0", "", "", "0", "0 0", "50 0"}, {}},
      {"no points after the eight leading parameters", {"#000000", "", "", "", "", "", "", "0"}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got = calls("Polygon", c.params, 5, 5, 100, 100);
    // Only this case is compared in the box at (5, 5), where the pixel point (10, 20) lands on
    // (15, 25). The others go on to the spelling "Polygone", so the table covers both names of the
    // shape.
    if (std::string(c.what) == "pixels when the first point says so") {
      EXPECT_EQ(got, c.drawn) << c.what;
      continue;
    }
    // The other cases lie in a box at (0, 0).
    EXPECT_EQ(calls("Polygone", c.params, 0, 0, 100, 100), c.drawn) << c.what;
  }
}

TEST_F(ShapeList, RotatedShapesTurnTheirCornersAboutTheirCentre) {
  // The twelfth parameter is the angle. With no centre given, the middle of the rectangle is used:
  // 10 + 20 / 2 = 20 and 10 + 10 / 2 = 15.
  std::vector<std::string> got = calls("Rect", {"10px", "10px", "20px", "10px", "", "", "", "", "", "", "", "90"});
  EXPECT_EQ(rotations, std::vector<std::string>{"90 about 20,15 dir 1"});
  // A turned rectangle can no longer go out as a rectangle call, so its four corners are sent as a
  // polygon.
  EXPECT_EQ(got, std::vector<std::string>{"DRAW_fillPolygon([(25,5) (25,25) (15,25) (15,5)], 0, 0, 0x000000, 255)"});
  // A whole turn is no turn; the centre and direction are read when given.
  rotations.clear();
  calls("Rect", {"10px", "10px", "20px", "10px", "", "", "", "", "", "", "", "720"});
  // A line has its angle in the ninth parameter, followed by centre x, centre y and direction. 50%
  // of the box gives 49, and the empty centre y falls back to the middle of the line, 0.
  calls("Line", {"0px", "0px", "10px", "0px", "", "", "", "", "45", "50%", "", "0"});
  EXPECT_EQ(rotations, std::vector<std::string>{"45 about 49,0 dir 0"});
}

TEST_F(ShapeList, ArcsAndPiesGoToTheEllipseWithTheirAngles) {
  // Static storage lets the hook below use the list without a capture; a lambda with captures
  // would not convert to a plain function pointer. It also survives the test, hence the clear.
  static std::vector<std::string> ellipses;
  ellipses.clear();
  DRAW_painterHooks().ellipse = [](int32_t a, int32_t e, ColorRef, uint8_t fillAlpha, ColorRef, uint8_t lineAlpha,
                                   const DrawRotation*, int32_t width, int32_t, int32_t fillFlag, int32_t x, int32_t y,
                                   int32_t w, int32_t h) {
    char text[128];
    std::snprintf(text, sizeof text, "%d..%d fill %d/%d line %d/%d box %d,%d %dx%d", a, e, fillAlpha, fillFlag,
                  lineAlpha, width, x, y, w, h);
    ellipses.push_back(text);
  };
  // The pie's second angle is the end itself, with the fraction dropped: 90.7 arrives as 90.
  calls("Pie", {"50px", "50px", "10px", "", "30", "90.7"});
  // The arc's second angle is a sweep that is subtracted from the first: 30 and 90 run from 30 to
  // -60. With a sweep of -90 the other end is 120, and the larger angle is passed first, giving
  // 120..30.
  calls("Arc", {"50px", "50px", "10px", "5px", "30", "90", "", "0", "#000000"});
  calls("Arc", {"50px", "50px", "10px", "", "30", "-90", "", "1"});
  EXPECT_EQ(ellipses, (std::vector<std::string>{
                          "30..90 fill 255/4 line 255/0 box 40,40 20x20",
                          "30..-60 fill 0/0 line 255/1 box 40,45 20x10",
                          "120..30 fill 0/4 line 255/0 box 40,40 20x20",  // alpha 1 passed as 0, flag kept
                      }));
}

TEST_F(ShapeList, TextsAlignTheirBoxOnThePoint) {
  int32_t count = 0;
  DRAW_setFont(nullptr);
  // Measured with the same font that the shape will use, so the expected offsets follow the font's
  // real width instead of a fixed number.
  const int32_t width = GW_TextWidth("Tank", 100, &count);
  struct Case {
    const char* align;
    int32_t dx, dy;
  } cases[] = {{"", 0, 0}, {"bottom-right", -width, -13}, {"middle", -width / 2, -13 / 2}, {"9", -width / 2, -13},
               {"42", 0, 0}, {"top", -width / 2, 0}};
  // The offsets move the box from the point (50, 40). For "middle" the height gives -13 / 2 = -6,
  // cut towards zero, so y is 34. An alignment that is not known, such as "42", leaves the box at
  // the point.
  for (const Case& c : cases) {
    std::vector<std::string> got = calls("Text", {"Tank", "50px", "40px", c.align});
    char want[128];
    std::snprintf(want, sizeof want, "DRAW_textAlpha(\"Tank\", %d, %d, %d, 13, 0x000005, 0x000000, 255)", 50 + c.dx,
                  40 + c.dy, width);
    // Stops the test here, since back() on an empty vector is undefined.
    ASSERT_FALSE(got.empty()) << c.align;
    EXPECT_EQ(got.back(), want) << c.align;
  }
  EXPECT_TRUE(calls("Text", {"", "50px", "40px"}).empty());
}

TEST_F(ShapeList, AWalkDrawsRepaintCallsClippedToTheBoxAndSkipsTheRest) {
  Procedure inside("Rect", {"0px", "0px", "200px", "200px"});
  Procedure otherTrigger("Rect", {"0px", "0px", "5px"}, TRIG_MOUSE_DOWN);
  Procedure star("Star", {"0px", "0px", "5px"});
  // The action that draws comes last, so the walk must get past a foreign trigger and an unknown
  // shape to reach it.
  std::vector<ActionRecord> actions{otherTrigger.copy(), star.copy(), inside.copy()};
  MPainter painter{};
  painter.nActions = uint16_t(actions.size());
  painter.actions = actions.data();
  TeqObject object{};
  // The result is 3 although only one action draws: skipped actions are counted too.
  EXPECT_EQ(Draw_callFromObject(&object, &painter, 255, 10, 20, 30, 40), 3);
  // The oversized rectangle stays inside the painter's box.
  EXPECT_EQ(bounds(), pgfx::Rect::xywh(10, 20, 30, 40));
  // Exactly 1200 black pixels: the clip cuts the rectangle to the box but takes nothing away
  // inside it.
  EXPECT_EQ(pixelsOf(kBlack).size(), size_t(30 * 40));
  // And the clip is gone afterwards.
  GW_FillRect(0, 0, 2, 2, kBlack);
  // This pixel lies outside the box at (10, 20), so a clip still in force would have kept it
  // white.
  EXPECT_EQ(at(1, 1), kBlack);
}

TEST_F(ShapeList, SmallHelpers) {
  const int16_t values[] = {7, -3, 12, 5};
  // Halfway between the smallest and largest value: (-3 + 12) / 2 = 4.5, cut to 4. The order of
  // the values and those in between do not matter.
  EXPECT_EQ(Draw_midRange(values, 4), 4);
  EXPECT_EQ(Draw_midRange(values, 0), 0);
  EXPECT_STREQ(Draw_valueText(nullptr), "");
  // The number is read as far as it goes, exponent included, and the rest is dropped: 12.5e1 is
  // 125.
  std::string angle = "12.5e1xyz", cx = "", cy = "10px", dir = "0";
  ValueSource params[4] = {{0, VK_STRING, {angle.data()}}, {0, VK_STRING, {cx.data()}}, {0, VK_STRING, {cy.data()}},
                           {0, VK_STRING, {dir.data()}}};
  DrawRotation r{0.0f, 1, 2, 1};
  // What r holds on entry serves as the default. The box origin is added to a given centre, so
  // "10px" becomes 200 + 10 = 210.
  Draw_rotationParams(params, &r, 4, 100, 200, 50, 50);
  EXPECT_FLOAT_EQ(r.angle, 125.0f);
  EXPECT_EQ(r.centreX, 1);  // empty: kept
  EXPECT_EQ(r.centreY, 210);
  EXPECT_EQ(r.direction, 0);
  DrawRotation few{0.0f, 1, 2, 1};
  // With a count of 1 only the angle may be read; centre y keeps its 2 although the array holds
  // "10px" there.
  Draw_rotationParams(params, &few, 1, 100, 200, 50, 50);
  EXPECT_EQ(few.centreY, 2);
}

}  // namespace
