// Shapes with line types and alpha, ellipses, polygons and text boxes.
#include "draw/draw_shapes.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "draw/draw_ellipse.h"
#include "draw/draw_frame.h"
#include "draw/draw_prim.h"
#include "draw/draw_text.h"
#include "draw/gfx_font_cache.h"
#include "draw_fixture.h"

using namespace drawtest;

namespace {

// Draws into a real buffer and compares sets of touched pixels, so a test can state a shape's
// coverage without naming every pixel.
class Shapes : public DrawFixture {
 protected:
  // Ink of one drawing on a cleared buffer.
  std::set<Pixel> drawn(const std::function<void()>& draw) {
    // Clearing first keeps earlier drawings out of the set. The buffer is left as drawn, so a test
    // can go on to call at(), bounds() or pixelsOf() for the same drawing.
    clear();
    draw();
    return ink();
  }
  // Mirror-symmetric about x = sumX / 2 (and y = sumY / 2 unless sumY is negative).
  static bool mirrored(const std::set<Pixel>& s, int32_t sumX, int32_t sumY) {
    // It is enough that each pixel finds its partner in the set. For columns 5 to 45 sumX is 50,
    // which pairs 5 with 45 and leaves 25 on the axis. An empty set counts as symmetric.
    for (const Pixel& p : s) {
      if (!s.count({sumX - p.first, p.second})) return false;
      if (sumY >= 0 && !s.count({p.first, sumY - p.second})) return false;
    }
    return true;
  }
};

TEST_F(Shapes, DashedFrameRestartsOnEachEdgeAndSetsTheLastCorner) {
  makeBuffer(120, 70);
  DRAW_rectFrameStyled(5, 5, 100, 50, kRed, DRAW_LINE_DASH, 1);
  for (int32_t x = 5; x < 105; ++x) {
    // The dash pattern repeats every 13 pixels, 6 on and 7 off, counted from the start of the
    // edge. At x = 104 it is at 99 % 13 = 8, a gap, so that corner is red only because of the
    // right edge.
    bool on = (x - 5) % 13 < 6;
    EXPECT_EQ(at(x, 5) == kRed, on || x == 104) << "top x " << x;  // the right edge starts there
    EXPECT_EQ(at(x, 54) == kRed, on || x == 104) << "bottom x " << x;
  }
  for (int32_t y = 5; y < 55; ++y) {
    // The pattern starts afresh at the top of each side. At y = 54 it stands at 49 % 13 = 10,
    // again a gap, and the corner pixel is set all the same.
    bool on = (y - 5) % 13 < 6;
    EXPECT_EQ(at(5, y) == kRed, on || y == 54) << "left y " << y;
    EXPECT_EQ(at(104, y) == kRed, on || y == 54) << "right y " << y;
  }
  // The right and bottom of a Rect are exclusive: 5 + 100 = 105 and 5 + 50 = 55. The 296 pixels of
  // the solid frame below are 2 * 100 + 2 * 50 less the 4 corners that would be counted twice.
  EXPECT_EQ(bounds(), (pgfx::Rect{5, 5, 105, 55}));
  // Solid and none.
  EXPECT_EQ(drawn([] { DRAW_rectFrameStyled(5, 5, 100, 50, kRed, DRAW_LINE_SOLID, 1); }).size(), 296u);
  EXPECT_TRUE(drawn([] { DRAW_rectFrameStyled(5, 5, 100, 50, kRed, DRAW_LINE_NONE, 1); }).empty());
  EXPECT_TRUE(drawn([] { DRAW_rectFrame(5, 5, 0, 50, kRed, DRAW_LINE_SOLID, 1); }).empty());
}

TEST_F(Shapes, AlphaFillsBlendAsTheConventionsSay) {
  makeBuffer(20, 20);
  struct Case {
    uint8_t alpha;
    ColorRef expected;
  } cases[] = {{255, kBlue}, {0, kWhite}, {128, blend(kWhite, kBlue, 128)}, {1, blend(kWhite, kBlue, 1)}};
  // Alpha 255 must give the exact colour and alpha 0 must leave the ground as it was; both are
  // compared with the plain colours and not with blend().
  for (const Case& c : cases) {
    clear();
    DRAW_fillRectAlpha(2, 2, 10, 10, kBlue, c.alpha);
    EXPECT_EQ(at(5, 5), c.expected) << int(c.alpha);
    // The rectangle covers 2 to 11 in both directions, so this is the first pixel past its corner.
    EXPECT_EQ(at(12, 12), kWhite);
  }
  // Over a coloured pixel, per channel.
  clear();
  GW_FillRect(0, 0, 20, 20, pgfx::rgb(200, 100, 50));
  DRAW_fillRectAlpha(0, 0, 5, 5, pgfx::rgb(10, 250, 90), 77);
  // The ground weighs 255 - 77 = 178. For red that is (200 * 178 + 10 * 77) >> 8 = 36370 >> 8 =
  // 142. The weights add up to 255 while the shift divides by 256, so results come out slightly
  // low.
  EXPECT_EQ(at(1, 1), pgfx::rgb(uint8_t((200 * 178 + 10 * 77) >> 8), uint8_t((100 * 178 + 250 * 77) >> 8),
                                uint8_t((50 * 178 + 90 * 77) >> 8)));
}

TEST_F(Shapes, BlendedFramesCoverTheOpaqueFramesPixels) {
  makeBuffer(40, 40);
  for (int32_t width = 1; width <= 4; ++width) {
    std::set<Pixel> opaque = drawn([&] { DRAW_rectFrameAlpha(8, 8, 20, 15, kRed, 255, width); });
    std::set<Pixel> blended = drawn([&] { DRAW_rectFrameAlpha(8, 8, 20, 15, kRed, 90, width); });
    // Alpha may change the colour of a frame but not its shape, whatever its width.
    EXPECT_EQ(blended, opaque) << width;
    // A pixel blended twice, for instance where two sides meet at a corner, would have another
    // colour and be missing from the left set.
    EXPECT_EQ(pixelsOf(blend(kWhite, kRed, 90)), blended) << "each pixel blended once, width " << width;
  }
}

// Blended shapes are built from rows and strips that never overlap.
TEST_F(Shapes, BlendedShapesBlendEveryPixelOnce) {
  // Five-pointed star, given as x and y arrays of ten points. Static, so that the lambda in the
  // table can use the arrays without capturing them.
  static const int16_t star[] = {30, 36, 52, 38, 44, 30, 16, 22, 8, 24};
  static const int16_t starY[] = {4, 22, 22, 34, 52, 40, 52, 34, 22, 22};
  struct Case {
    const char* name;
    std::function<void()> draw;
  } cases[] = {
      {"round rect fill", [] { DRAW_fillRoundRectAlpha(5, 5, 40, 30, 12, kRed, 120); }},
      {"round rect fill odd", [] { DRAW_fillRoundRectAlpha(5, 5, 13, 9, 20, kRed, 120); }},
      {"round frame 1", [] { DRAW_roundRectFrameAlpha(5, 5, 40, 30, 12, kRed, 120, 1); }},
      {"round frame 3", [] { DRAW_roundRectFrameAlpha(8, 8, 40, 30, 16, kRed, 120, 3); }},
      {"round frame tight", [] { DRAW_roundRectFrameAlpha(8, 8, 12, 10, 30, kRed, 120, 2); }},
      {"ellipse odd", [] { DRAW_fillEllipseAlpha(5, 5, 41, 31, kRed, 120); }},
      {"ellipse even", [] { DRAW_fillEllipseAlpha(5, 5, 40, 30, kRed, 120); }},
      {"ellipse small", [] { DRAW_fillEllipseAlpha(5, 5, 5, 4, kRed, 120); }},
      {"ellipse bar", [] { DRAW_fillEllipseAlpha(5, 5, 30, 2, kRed, 120); }},
      {"ring", [] { DRAW_ellipseFillFrameAlpha(5, 5, 41, 31, 0, 0, kRed, 120, 4); }},
      {"scan fill", [] { DRAW_fillPolygon(star, starY, 10, 0, 0, kRed, 120); }},
      {"blended line", [] { DRAW_lineAlpha(3, 50, 55, 10, kRed, 120, 2); }},
  };
  makeBuffer(60, 60);
  // The colour of one pass over white. A second pass over the same pixel moves it further towards
  // red, which is how an overlap shows up.
  ColorRef once = blend(kWhite, kRed, 120);
  for (const Case& c : cases) {
    std::set<Pixel> all = drawn(c.draw);
    // Without this check a shape that draws nothing would pass, as two empty sets are equal.
    EXPECT_FALSE(all.empty()) << c.name;
    EXPECT_EQ(pixelsOf(once), all) << c.name << picture();
  }
  // A round frame 3 wide is not blended where it is not drawn: the inside stays white.
  drawn(cases[3].draw);
  // The centre of the 40 by 30 frame at (8, 8). The redraw above picks its case by index, so a new
  // row placed before "round frame 3" would change what is tested here.
  EXPECT_EQ(at(28, 23), kWhite);
}

TEST_F(Shapes, EllipsesStayInTheirBoxAndAreSymmetric) {
  makeBuffer(60, 50);
  // Odd and even sizes are both needed: an odd width has a middle column, an even one has its axis
  // between two columns.
  struct Case {
    int32_t w, h;
  } sizes[] = {{41, 31}, {40, 30}, {9, 7}, {12, 12}};
  for (const Case& s : sizes) {
    std::set<Pixel> fill = drawn([&] { DRAW_fillEllipseAlpha(5, 5, s.w, s.h, kRed, 128); });
    pgfx::Rect b = bounds();
    EXPECT_GE(b.left, 5);
    EXPECT_GE(b.top, 5);
    EXPECT_LE(b.right, 5 + s.w);
    EXPECT_LE(b.bottom, 5 + s.h);
    // The top row must be reached exactly, while the other three sides may end short of the box.
    EXPECT_EQ(b.top, 5) << s.w << "x" << s.h;
    EXPECT_EQ(at(5 + s.w / 2, 5 + s.h / 2), blend(kWhite, kRed, 128));
    EXPECT_EQ(at(5, 5), kWhite);
    // The axis comes from the measured bounds, so a shape that stops short of its box is still
    // tested about its own centre. The 1 comes off because right and bottom are exclusive: bounds
    // 5 to 46 give 50.
    EXPECT_TRUE(mirrored(fill, b.left + b.right - 1, b.top + b.bottom - 1)) << s.w << "x" << s.h << picture();
  }
  std::set<Pixel> outline = drawn([] { DRAW_ellipseOutlineScan(5, 5, 41, 31, kRed); });
  EXPECT_EQ(bounds(), (pgfx::Rect{5, 5, 46, 36})) << picture();
  // Left and right mirror each other; the joins between rows are drawn from the
  // row above, so top and bottom differ by a pixel here and there.
  EXPECT_TRUE(mirrored(outline, 50, -1)) << picture();
  // The centre, 5 + 41 / 2 and 5 + 31 / 2, has to stay white: an outline must not fill.
  EXPECT_EQ(at(25, 20), kWhite);
  // Closed: every column between the extremes has ink above and below the centre.
  for (int32_t x = 5; x < 46; ++x) {
    bool above = false, below = false;
    // Row 20 is searched in both halves, so that the outermost columns pass with ink on the centre
    // row alone.
    for (int32_t y = 5; y <= 20; ++y) above = above || at(x, y) == kRed;
    for (int32_t y = 20; y < 36; ++y) below = below || at(x, y) == kRed;
    EXPECT_TRUE(above && below) << x;
  }
}

TEST_F(Shapes, EllipseLineTypes) {
  makeBuffer(80, 60);
  // Below 12 pixels dashes become solid.
  EXPECT_EQ(drawn([] { DRAW_ellipseFrameStyled(5, 5, 10, 10, kRed, DRAW_LINE_DASH, 1); }),
            drawn([] { DRAW_ellipseFrameStyled(5, 5, 10, 10, kRed, DRAW_LINE_SOLID, 1); }));
  // Dash-dot draws as dot, dash-dot-dot as dash.
  std::set<Pixel> dots = drawn([] { DRAW_ellipseFrameTyped(5, 5, 60, 40, kRed, DRAW_LINE_DOT, 1); });
  EXPECT_EQ(drawn([] { DRAW_ellipseFrameTyped(5, 5, 60, 40, kRed, DRAW_LINE_DASH_DOT, 1); }), dots);
  std::set<Pixel> dashes = drawn([] { DRAW_ellipseFrameTyped(5, 5, 60, 40, kRed, DRAW_LINE_DASH, 1); });
  EXPECT_EQ(drawn([] { DRAW_ellipseFrameTyped(5, 5, 60, 40, kRed, DRAW_LINE_DASH_DOT_DOT, 1); }), dashes);
  std::set<Pixel> solid = drawn([] { DRAW_ellipseFrameTyped(5, 5, 60, 40, kRed, DRAW_LINE_SOLID, 1); });
  // Pixel counts stand in for the patterns here: dots leave more gaps than dashes, and dashes more
  // than a solid line. The lower bound catches an outline that loses most of its dots.
  EXPECT_LT(dots.size(), dashes.size());
  EXPECT_LT(dashes.size(), solid.size());
  EXPECT_GT(dots.size(), solid.size() / 4);
  EXPECT_TRUE(drawn([] { DRAW_ellipseFrameStyled(5, 5, 60, 40, kRed, DRAW_LINE_NONE, 1); }).empty());
  // A wider dashed outline traces concentric outlines inwards.
  drawn([] { DRAW_ellipseFrameTyped(5, 5, 60, 40, kRed, DRAW_LINE_DASH, 3); });
  EXPECT_GE(bounds().left, 5);
  // One column of slack, as the box itself ends at 5 + 60 = 65.
  EXPECT_LE(bounds().right, 66);
  // A wide solid ring: border in the line colour, the middle left alone.
  clear();
  // On a blue ground each result can be told apart: white inside was painted by the call, and blue
  // at the corner (5, 5) was not touched.
  GW_FillRect(0, 0, 80, 60, kBlue);
  DRAW_ellipseWithBorder(5, 5, 60, 40, kWhite, kRed, 4);
  EXPECT_EQ(at(35, 25), kWhite);
  EXPECT_EQ(at(35, 6), kRed);
  EXPECT_EQ(at(6, 25), kRed);
  EXPECT_EQ(at(5, 5), kBlue);
  clear();
  DRAW_ellipseFrameTyped(5, 5, 60, 40, kRed, DRAW_LINE_SOLID, 4);
  // The buffer was cleared to white, so white here means that this call draws only the ring, with
  // no inside colour.
  EXPECT_EQ(at(35, 25), kWhite);
  EXPECT_EQ(at(35, 7), kRed);
}

TEST_F(Shapes, FilledFramedEllipseKeepsLineAndFillApart) {
  makeBuffer(60, 50);
  DRAW_ellipseFilledFramed(5, 5, 41, 31, kBlue, 100, kRed, 200);
  // Fill and line are each blended with the white ground. A pixel that received both would show a
  // third colour and fail the loop below.
  ColorRef line = blend(kWhite, kRed, 200), fill = blend(kWhite, kBlue, 100);
  for (const Pixel& p : ink()) {
    ColorRef c = at(p.first, p.second);
    EXPECT_TRUE(c == line || c == fill) << p.first << "," << p.second;
  }
  EXPECT_EQ(at(25, 20), fill);
  // The ends of the middle row, columns 5 and 5 + 41 - 1 = 45, belong to the line and not to the
  // fill.
  EXPECT_EQ(at(5, 20), line);
  EXPECT_EQ(at(45, 20), line) << picture();
  // No line alpha: just the fill.
  std::set<Pixel> plain = drawn([] { DRAW_fillEllipseAlpha(5, 5, 41, 31, kBlue, 100); });
  // Compares the covered pixels only: with a line alpha of 0 the fill must reach as far as an
  // ellipse drawn without any line.
  EXPECT_EQ(drawn([] { DRAW_ellipseFilledFramed(5, 5, 41, 31, kBlue, 100, kRed, 0); }), plain);
}

TEST_F(Shapes, PolygonOutlinesBlendOrDashByAlpha) {
  const int16_t xs[] = {5, 55, 55, 5};
  const int16_t ys[] = {5, 5, 35, 35};
  makeBuffer(60, 40);
  // Alpha below 11: a solid blended outline whatever the line type.
  DRAW_polygonFrame(xs, ys, 4, 0, 0, kRed, 5, 1, 0x80 | DRAW_LINE_DASH);
  // Each side counts one of its two corners: 50 + 50 + 30 + 30 = 160 pixels, none missing for a
  // dash and none blended twice.
  EXPECT_EQ(pixelsOf(blend(kWhite, kRed, 5)).size(), 2u * 50u + 2u * 30u);
  EXPECT_EQ(ink(), pixelsOf(blend(kWhite, kRed, 5)));
  // 11 to 254 with a line type: opaque dashes.
  clear();
  DRAW_polygonFrame(xs, ys, 4, 0, 0, kRed, 100, 1, 0x80 | DRAW_LINE_DASH);
  // All the ink is pure red: with a line type in this alpha range the 100 decides that the outline
  // is drawn, not how strongly.
  EXPECT_EQ(ink(), pixelsOf(kRed));
  EXPECT_EQ(at(5, 5), kRed);
  // Offset 7 falls in the gap of the 13 pixel pattern, and offset 13, at x = 18, starts the next
  // dash.
  EXPECT_EQ(at(12, 5), kWhite);
  EXPECT_EQ(at(18, 5), kRed);
  // Open: no closing side.
  clear();
  DRAW_polygonFrame(xs, ys, 4, 0, 0, kRed, 255, 1, DRAW_LINE_SOLID);
  // The side from the last point (5, 35) back to the first (5, 5) is drawn only when 0x80 is set,
  // as the next call shows.
  EXPECT_EQ(at(5, 20), kWhite);
  EXPECT_EQ(at(55, 20), kRed);
  clear();
  DRAW_polygonFrame(xs, ys, 4, 0, 0, kRed, 255, 1, 0x80);
  EXPECT_EQ(at(5, 20), kRed);
  // Line type 8 draws nothing, and neither does alpha 0, even with the closing bit set.
  EXPECT_TRUE(drawn([&] { DRAW_polygonFrame(xs, ys, 4, 0, 0, kRed, 255, 1, 8); }).empty());
  EXPECT_TRUE(drawn([&] { DRAW_polygonFrame(xs, ys, 4, 0, 0, kRed, 0, 1, 0x80); }).empty());
}

TEST_F(Shapes, ScanLineFillSpansFromCrossingToCrossingPlusOne) {
  const int16_t xs[] = {10, 20, 20, 10};
  const int16_t ys[] = {0, 0, 10, 10};
  makeBuffer(40, 20);
  // The last two numbers before the colour shift the points, so the square with rows 0 to 10 is
  // drawn from row 2 to 12.
  DRAW_fillPolygonBlended(xs, ys, 4, 0, 2, kRed, 128);
  EXPECT_EQ(ink().count({9, 7}), 0u);
  std::set<Pixel> row;
  for (const Pixel& p : ink())
    if (p.second == 7) row.insert(p);
  // The crossings lie at 10 and 20 and the pixel at the second one is included, so the run covers
  // columns 10 to 20. The end given to rowRun is exclusive.
  EXPECT_EQ(row, rowRun(7, 10, 21));
  EXPECT_EQ(bounds().top, 3);  // the top vertex row has no crossing
  // A single point encloses nothing, so there is nothing to fill.
  EXPECT_TRUE(drawn([&] { DRAW_fillPolygonBlended(xs, ys, 1, 0, 0, kRed, 128); }).empty());
}

TEST_F(Shapes, ScanLineFillIgnoresCrossingsPastTheLimit) {
  // A comb of 200 teeth: 400 crossings on a scan line through the teeth.
  constexpr int32_t kTeeth = 200;
  std::vector<int16_t> xs, ys;
  for (int32_t i = 0; i < kTeeth; ++i) {
    // Each tooth is 3 pixels wide at its foot on row 10, 1 at its tip on row 0, and starts 4
    // pixels after the one before. A row between the two crosses both flanks, which makes two
    // crossings a tooth.
    const int16_t tx[] = {int16_t(4 * i), int16_t(4 * i + 1), int16_t(4 * i + 2), int16_t(4 * i + 3)};
    const int16_t ty[] = {10, 0, 0, 10};
    xs.insert(xs.end(), tx, tx + 4);
    ys.insert(ys.end(), ty, ty + 4);
  }
  // Closes the comb with a solid body from row 10 down to 20, whose rows have just two crossings.
  const int16_t tail[][2] = {{4 * kTeeth, 10}, {4 * kTeeth, 20}, {0, 20}};
  for (auto p : tail) {
    xs.push_back(p[0]);
    ys.push_back(p[1]);
  }
  makeBuffer(4 * kTeeth + 10, 24);
  DRAW_fillPolygonBlended(xs.data(), ys.data(), int32_t(xs.size()), 0, 0, kRed, 128);
  auto inkInColumns = [&](int32_t y, int32_t x0, int32_t x1) {
    int32_t n = 0;
    for (int32_t x = x0; x < x1; ++x) n += at(x, y) != kWhite ? 1 : 0;
    return n;
  };
  // 256 crossings are 128 teeth, which end at column 512. The test looks at the first 100 teeth
  // and then from tooth 130 on, leaving the teeth around the limit unchecked.
  EXPECT_GT(inkInColumns(5, 0, 4 * 100), 100);        // teeth of the first 256 crossings
  EXPECT_EQ(inkInColumns(5, 4 * 130, 4 * kTeeth), 0);  // past the limit
  // The limit holds for each row by itself: row 15 has two crossings and is filled over all 800
  // columns.
  EXPECT_EQ(inkInColumns(15, 0, 4 * kTeeth), 4 * kTeeth);
}

// A dot of width 4 has 12 pixels, fewer than the 16 of a full square.
TEST_F(Shapes, LinesWithLineTypesAndDots) {
  makeBuffer(40, 20);
  // A zero-length styled line is a dot of the width whatever the line type.
  EXPECT_EQ(drawn([] { DRAW_lineStyled(10, 10, 10, 10, kRed, DRAW_LINE_DASH, 4, 0); }).size(), 12u);
  EXPECT_TRUE(drawn([] { DRAW_lineStyled(0, 5, 30, 5, kRed, DRAW_LINE_SOLID, 0, 0); }).empty());
  // The end point is left out: from 0 to 30 only columns 0 to 29 are drawn.
  EXPECT_EQ(drawn([] { DRAW_lineStyled(0, 5, 30, 5, kRed, DRAW_LINE_SOLID, 1, 0); }), rowRun(5, 0, 30));
  // Drawn from right to left, to show that the pattern also works when x falls.
  EXPECT_EQ(drawn([] { DRAW_lineStyled(30, 5, 0, 5, kRed, DRAW_LINE_DOT, 1, 0); }).size(), 12u);
  EXPECT_TRUE(drawn([] { DRAW_lineAlpha(0, 5, 30, 5, kRed, 0, 1); }).empty());
}

TEST_F(Shapes, RoundedRectangles) {
  makeBuffer(60, 50);
  std::set<Pixel> opaque = drawn([] { DRAW_fillRoundRectAlpha(5, 5, 40, 30, 16, kRed, 255); });
  EXPECT_EQ(bounds(), (pgfx::Rect{5, 5, 45, 35}));
  EXPECT_EQ(at(5, 5), kWhite);
  EXPECT_EQ(at(25, 20), kRed);
  std::set<Pixel> blended = drawn([] { DRAW_fillRoundRectAlpha(5, 5, 40, 30, 16, kRed, 128); });
  EXPECT_EQ(bounds(), (pgfx::Rect{5, 5, 45, 35}));
  EXPECT_EQ(at(5, 5), kWhite);
  // The left edge at half height lies well below the corner curve, so it must be reached there,
  // while the corner pixel (5, 5) stays white.
  EXPECT_EQ(at(5, 20), blend(kWhite, kRed, 128));
  // No corner: a plain rectangle.
  EXPECT_EQ(drawn([] { DRAW_fillRoundRectAlpha(5, 5, 40, 30, 0, kRed, 128); }),
            gfxtest::rectPixels({5, 5, 45, 35}));
  // Dashed rounded frame: gaps along the edges, nothing inside.
  drawn([] { DRAW_roundRectFrameStyled(5, 5, 40, 30, 10, kRed, DRAW_LINE_DASH, 1); });
  EXPECT_EQ(at(25, 20), kWhite);
  EXPECT_EQ(at(5, 12), kRed) << picture();  // dashes restart after the corner
  // A gap in the dashed frame. The solid frame below has ink at this same pixel, so the white
  // comes from the pattern and not from the shape.
  EXPECT_EQ(at(5, 18), kWhite);
  drawn([] { DRAW_roundRectFrameStyled(5, 5, 40, 30, 10, kRed, DRAW_LINE_SOLID, 1); });
  EXPECT_EQ(at(5, 18), kRed);
  EXPECT_TRUE(drawn([] { DRAW_roundRectFrameStyled(5, 5, 40, 30, 10, kRed, DRAW_LINE_NONE, 1); }).empty());
}

TEST_F(Shapes, ScaleAlpha) {
  // The product is divided by 255, not 256: 128 * 100 / 255 gives 50, and a factor of 255 leaves
  // 254 unchanged.
  struct {
    uint8_t alpha, factor, expected;
  } cases[] = {{255, 100, 100}, {128, 100, 50}, {0, 200, 0}, {255, 0, 0}, {254, 255, 254}};
  for (auto c : cases) {
    uint8_t a = c.alpha;
    // The result is returned and also written back through the pointer, so both are checked.
    EXPECT_EQ(DRAW_scaleAlpha(&a, c.factor), c.expected);
    EXPECT_EQ(a, c.expected);
  }
}

// Finds lines of text by the blank rows between them, so that a test can check positions without
// knowing the glyphs.
class TextBox : public Shapes {
 protected:
  // Rows with ink between x0 and x1.
  std::set<int32_t> inkRows() {
    std::set<int32_t> rows;
    // Rows are collected over the whole buffer, so the text must be the only ink on it. The set
    // keeps them in rising order, which lineBlocks relies on.
    for (const Pixel& p : ink()) rows.insert(p.second);
    return rows;
  }
  // Rows of consecutive ink, as [first, last] blocks.
  std::vector<std::pair<int32_t, int32_t>> lineBlocks() {
    std::vector<std::pair<int32_t, int32_t>> blocks;
    for (int32_t r : inkRows()) {
      // A row right after the last block extends it, and any other row opens a new one: 3, 4, 5, 9
      // gives [3, 5] and [9, 9]. The tests below use "X" because a letter with a blank row inside,
      // such as "i", would count as two lines.
      if (!blocks.empty() && blocks.back().second + 1 == r)
        blocks.back().second = r;
      else
        blocks.push_back({r, r});
    }
    return blocks;
  }
};

TEST_F(TextBox, SplitLinesCentredVertically) {
  makeBuffer(100, 100);
  DRAW_setFont(GFX_getFont("Arial", 0, 12));  // line height 15
  // Both a real line feed and the two characters backslash and n break the line. Three lines take
  // 45 of the 60 rows, and half the rest, 15 / 2 = 7, goes above them.
  DRAW_text("X\nX\\nX", 10, 20, 60, 60, 0x24, kBlack);
  auto blocks = lineBlocks();
  // The loop indexes three blocks, so a wrong count has to end the test here.
  ASSERT_EQ(blocks.size(), 3u) << picture();
  // Slots of 15 rows at y + 7, y + 22 and y + 37.
  for (size_t j = 0; j < 3; ++j) {
    EXPECT_GE(blocks[j].first, 27 + 15 * int32_t(j)) << j;
    // Allows one row past the slot, since antialiased edges need not stop exactly at it.
    EXPECT_LE(blocks[j].second, 27 + 15 * int32_t(j) + 15) << j;
  }
}

TEST_F(TextBox, SplitLinesTopAndBottom) {
  makeBuffer(100, 100);
  DRAW_setFont(GFX_getFont("Arial", 0, 12));
  DRAW_text("X\r\nX", 10, 20, 60, 60, 0x20, kBlack);
  auto top = lineBlocks();
  // Carriage return and line feed together make one break. Two separate breaks would push the
  // second line out of the slot that is checked below.
  ASSERT_EQ(top.size(), 2u);
  EXPECT_LT(top[0].first, 20 + 15);
  EXPECT_GE(top[0].first, 20);
  EXPECT_LT(top[1].second, 20 + 30 + 1);
  clear();
  DRAW_text("X\nX", 10, 20, 60, 60, 0x28, kBlack);
  auto bottom = lineBlocks();
  ASSERT_EQ(bottom.size(), 2u);
  EXPECT_LE(bottom[1].second, 20 + 60);
  // The box ends at row 80, and the last line has to come within 6 rows of it; the line above sits
  // 15 rows higher.
  EXPECT_GT(bottom[1].second, 20 + 60 - 6);
  EXPECT_GT(bottom[0].second, 20 + 60 - 15 - 6);
  // Boxes below 3 pixels draw nothing; the caller's text is untouched.
  clear();
  char text[] = "A\nB";
  // The width of 2 is what stops this call; the height of 60 would do.
  DRAW_text(text, 10, 20, 2, 60, 0x20, kBlack);
  EXPECT_TRUE(ink().empty());
  EXPECT_STREQ(text, "A\nB");
}

TEST_F(TextBox, AlphaTextTakesItsColourFromTheAnchor) {
  makeBuffer(100, 60);
  GW_FillRect(0, 0, 100, 60, kRed);
  DRAW_setFont(GFX_getFont("Arial", GFX_FONT_BOLD, 40));
  // Large and bold, so that the stem is wide enough to have pixels the glyph covers completely.
  // Thin strokes would give partial coverage only, and no pixel with the exact blend.
  DRAW_textAlpha("I", 10, 5, 80, 50, 0x5, kBlue, 128);
  EXPECT_FALSE(pixelsOf(blend(kRed, kBlue, 128)).empty()) << "full-coverage pixels carry the blended colour";
  // Pure blue would mean that the alpha of 128 had been ignored.
  EXPECT_TRUE(pixelsOf(kBlue).empty());
  clear();
  DRAW_textAlpha("I", 10, 5, 80, 50, 0x5, kBlue, 0);
  DRAW_textAlpha("", 10, 5, 80, 50, 0x5, kBlue, 255);
  EXPECT_TRUE(ink().empty());
}

TEST_F(TextBox, RotatedTextIsReportedAndShortTextsDrawnUpright) {
  makeBuffer(100, 40);
  DRAW_textAngle("OK", 5, 5, 90, 30, 0, kBlack, 255, 45.0f);
  std::set<Pixel> rotated = ink();
  EXPECT_FALSE(rotated.empty());
  // The same pixels as with angle 0: a text of two characters is drawn upright whatever the angle,
  // while the four characters of "Long" are not drawn at all.
  EXPECT_EQ(drawn([] { DRAW_textAngle("OK", 5, 5, 90, 30, 0, kBlack, 255, 0.0f); }), rotated);
  EXPECT_TRUE(drawn([] { DRAW_textAngle("Long", 5, 5, 90, 30, 0, kBlack, 255, 45.0f); }).empty());
  for (int32_t i = 0; i < 25; ++i) DRAW_textAngle("OK", 5, 5, 90, 30, 0, kBlack, 255, 30.0f);
  // The log has to be closed before it is read, or the count for the repeated line would still be
  // missing from it.
  LOG_close();  // the count of the repeated line is written at the close
  const std::string log = lvtest::readFile(dir.file("draw_log.txt"));
  const size_t longs = lvtest::timesLogged(log, "Error: Draw text with angle is not supported [Long]\n");
  EXPECT_EQ(longs, 1u) << log;
  // There are 27 calls with an angle, 26 for "OK" and one for "Long", but only 20 reports are
  // logged in all. "Long" is the second of them and so falls within the limit.
  EXPECT_EQ(lvtest::timesLogged(log, "Error: Draw text with angle is not supported [OK]\n") + longs, 20u) << log;
}

}  // namespace
