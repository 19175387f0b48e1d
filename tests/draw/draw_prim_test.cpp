// Primitives on the back buffer: dots and lines of every width, dashes, arrow
// heads, frames, blending, clip lists, arcs, text measurement, fonts and
// inverted outlines.
#include "draw/draw_prim.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/linked_list.h"
#include "draw/draw_ellipse.h"
#include "draw/draw_frame.h"
#include "draw/draw_shapes.h"
#include "draw/draw_text.h"
#include "draw/draw_tooltip.h"
#include "draw/gfx_font_cache.h"
#include "draw_fixture.h"

using namespace drawtest;

namespace {

class Prim : public DrawFixture {};

TEST_F(Prim, NothingIsDrawnWithoutBackBuffer) {
  GW_FillRect(0, 0, 10, 10, kRed);
  GW_DrawLine(0, 0, 10, 10, kRed, 3);
  GW_SetPixel(1, 1, kRed);
  GW_BlendPixel(1, 1, kRed, 128);
  DRAW_text("x", 0, 0, 20, 20, 0, kRed);
  EXPECT_FALSE(DRAW_ctx().memDc);
  // With no device context there is no previous colour to hand back, and the result is 0.
  EXPECT_EQ(GW_SetTextColor(kRed), 0u);
  // The iteration state is back at rest: a later buffer draws normally.
  makeBuffer(20, 20);
  GW_FillRect(1, 1, 2, 2, kRed);
  // rectPixels takes left, top, right and bottom with the far edges left out, while GW_FillRect
  // takes a size. The 2 x 2 square at (1, 1) is therefore {1, 1, 3, 3}.
  EXPECT_EQ(ink(), gfxtest::rectPixels({1, 1, 3, 3}));
}

// A zero-length line is a dot of the width; the blended dot has the same shape
// and blends each pixel once.
TEST_F(Prim, DotsOfWidthsOneToSevenOpaqueAndBlended) {
  // Up to width 3 the dot is a full square. Widths 4 and 5 lose one pixel per corner (16 - 4 = 12,
  // 25 - 4 = 21) and width 6 loses three (36 - 12 = 24). Even dots are not placed at 10 - width /
  // 2 throughout: width 2 starts at 10, and both 4 and 6 start at 8.
  struct Case {
    int32_t width;
    size_t pixels;
    pgfx::Rect bounds;
  } cases[] = {{1, 1, {10, 10, 11, 11}}, {2, 4, {10, 10, 12, 12}},  {3, 9, {9, 9, 12, 12}},
               {4, 12, {8, 8, 12, 12}},  {5, 21, {8, 8, 13, 13}},   {6, 24, {8, 8, 14, 14}}};
  makeBuffer(24, 24);
  for (const Case& c : cases) {
    clear();
    GW_DrawLine(10, 10, 10, 10, kRed, c.width);
    std::set<Pixel> opaque = ink();
    EXPECT_EQ(opaque.size(), c.pixels) << "width " << c.width << picture();
    EXPECT_EQ(bounds(), c.bounds) << "width " << c.width;
    if (c.width >= 4) {
      EXPECT_EQ(at(c.bounds.left, c.bounds.top), kWhite) << "round corner, width " << c.width;
    }

    clear();
    GW_DrawLineBlend(10, 10, 10, 10, kRed, 128, c.width, 0);
    EXPECT_EQ(ink(), opaque) << "blended width " << c.width;
    // A pixel blended twice would be a stronger red and drop out of this set, so equality with the
    // opaque shape proves one blend per pixel.
    EXPECT_EQ(pixelsOf(blend(kWhite, kRed, 128)), opaque) << "blended once, width " << c.width;
  }
  clear();
  // For width 7 the exact pixel count is left open. The bounds, the filled centre and the cut
  // corner are what is fixed.
  GW_DrawLine(10, 10, 10, 10, kRed, 7);
  EXPECT_EQ(bounds(), (pgfx::Rect{7, 7, 14, 14})) << picture();
  EXPECT_EQ(at(10, 10), kRed);
  EXPECT_EQ(at(7, 7), kWhite);
  clear();
  GW_DrawLineBlend(10, 10, 10, 10, kRed, 128, 7, 0);
  EXPECT_EQ(ink(), pixelsOf(blend(kWhite, kRed, 128)));
  for (const Pixel& p : ink()) EXPECT_TRUE(p.first >= 7 && p.first < 14 && p.second >= 7 && p.second < 14);
}

TEST_F(Prim, AxisLinesIncludeBothEndsAndCentreOnTheirWidth) {
  makeBuffer(30, 12);
  // Width 0 means no line at all, not a hairline.
  GW_DrawLine(10, 5, 20, 5, kRed, 0);
  EXPECT_TRUE(ink().empty());
  // Drawn from right to left, the line still covers both of its ends, 11 pixels in all.
  GW_DrawLine(20, 5, 10, 5, kRed, 1);
  EXPECT_EQ(ink(), rowRun(5, 10, 20));
  for (int32_t width = 2; width <= 7; ++width) {
    clear();
    GW_DrawLine(10, 5, 20, 5, kRed, width);
    // The band starts width / 2 above the line, rounded down. Width 4 covers rows 3 to 6, two
    // above row 5 and one below, while odd widths are symmetrical.
    EXPECT_EQ(bounds(), (pgfx::Rect{10, 5 - width / 2, 21, 5 - width / 2 + width})) << width;
    clear();
    GW_DrawLine(4, 1, 4, 9, kRed, width);
    EXPECT_EQ(bounds(), (pgfx::Rect{4 - width / 2, 1, 4 - width / 2 + width, 10})) << width;
  }
}

TEST_F(Prim, SlopedLinesOfEveryWidthStopAtTheirEnds) {
  makeBuffer(60, 60);
  for (int32_t width = 1; width <= 7; ++width) {
    clear();
    GW_DrawLine(10, 10, 50, 30, kRed, width);
    pgfx::Rect b = bounds();
    // Flat ends: nothing beyond the end points along the line.
    EXPECT_GE(b.left, 10 - width) << width;
    EXPECT_LE(b.right, 51 + width) << width;
    EXPECT_FALSE(ink().empty());
    // The middle of the line is about `width` pixels thick across it.
    int32_t thickness = 0;
    // The count runs down a column and not square across the line. With a slope of 1/2 that cut is
    // about 1.12 times the width, so width 7 gives about 7.8, which the tolerance of two pixels
    // allows for.
    for (int32_t y = 0; y < 60; ++y) thickness += at(30, y) == kRed ? 1 : 0;
    EXPECT_GE(thickness, width) << width;
    EXPECT_LE(thickness, width + 2) << width;
  }
}

TEST_F(Prim, FillRectNormalisesNegativeSizes) {
  makeBuffer(20, 20);
  // Five columns leftwards from x = 10 means columns 5 to 9. The starting column itself is not
  // filled.
  GW_FillRect(10, 10, -5, 3, kRed);
  EXPECT_EQ(ink(), gfxtest::rectPixels({5, 10, 10, 13}));
}

TEST_F(Prim, RectFramesCentreWideLinesOnTheEdge) {
  makeBuffer(20, 20);
  GW_DrawRectFrame(5, 5, 10, 10, kRed, 1);
  EXPECT_EQ(bounds(), (pgfx::Rect{5, 5, 15, 15}));
  // Each corner belongs to two sides but counts once: 4 x 10 - 4 = 36.
  EXPECT_EQ(ink().size(), 36u);
  clear();
  GW_DrawRectFrame(5, 5, 10, 10, kRed, 3);
  EXPECT_EQ(bounds(), (pgfx::Rect{4, 4, 16, 16})) << picture();
  // The edge pixels at 5 and 14 widen by one to each side, giving 4 to 6 and 13 to 15. What
  // remains is a ring of 144 - 36 = 108 pixels.
  EXPECT_EQ(ink(), without(gfxtest::rectPixels({4, 4, 16, 16}), gfxtest::rectPixels({7, 7, 13, 13})));
  clear();
  GW_DrawRectFrame(5, 5, 10, 10, kRed, 0);
  EXPECT_TRUE(ink().empty());
}

TEST_F(Prim, DashPatternsOfStyledLines) {
  // Both ends of a run are drawn. A dash is 6 pixels and a dot 2, and the patterns repeat every
  // 13, 5, 12 and 16 pixels. Line type 5 is solid. The line is asked to reach x = 30 but stops at
  // 29, so the last run is cut there, as in {26, 29}.
  struct Case {
    int32_t lineType;
    std::vector<std::pair<int32_t, int32_t>> runs;
  } cases[] = {
      {DRAW_LINE_DASH, {{0, 5}, {13, 18}, {26, 29}}},
      {DRAW_LINE_DOT, {{0, 1}, {5, 6}, {10, 11}, {15, 16}, {20, 21}, {25, 26}}},
      {DRAW_LINE_DASH_DOT, {{0, 5}, {8, 9}, {12, 17}, {20, 21}, {24, 29}}},
      {DRAW_LINE_DASH_DOT_DOT, {{0, 5}, {8, 9}, {12, 13}, {16, 21}, {24, 25}, {28, 29}}},
      {5, {{0, 29}}},
  };
  makeBuffer(40, 6);
  for (const Case& c : cases) {
    clear();
    GW_DrawStyledLine(0, 2, 30, 2, kRed, c.lineType, 1, 0, 0);
    std::set<Pixel> expected;
    for (auto [a, b] : c.runs) expected.merge(rowRun(2, a, b));
    EXPECT_EQ(ink(), expected) << "line type " << c.lineType << picture();
  }
  clear();
  GW_DrawStyledLine(0, 2, 30, 2, kRed, DRAW_LINE_NONE, 1, 0, 0);
  EXPECT_TRUE(ink().empty());
  // Width 2: two parallel dashed lines, dashes 12 long.
  clear();
  // The dash doubles from 6 to 12, but the pattern repeats after 25 pixels and not 26, so the gap
  // is 13. The second dash starts at 25 and is cut off at 29.
  GW_DrawStyledLine(0, 2, 30, 2, kRed, DRAW_LINE_DASH, 2, 0, 0);
  std::set<Pixel> two = rowRun(2, 0, 11);
  two.merge(rowRun(3, 0, 11));
  two.merge(rowRun(2, 25, 29));
  two.merge(rowRun(3, 25, 29));
  EXPECT_EQ(ink(), two) << picture();
  // A pen far wider than the buffer: one dash longer than the line, over every row.
  for (int32_t lineType : {DRAW_LINE_DASH, DRAW_LINE_DASH_DOT_DOT}) {
    clear();
    // Dashes were six pen widths long above. For this pen that is 12,000,000,000, beyond 32 bits,
    // so the lengths must not wrap to something small or negative.
    GW_DrawStyledLine(0, 2, 30, 2, kRed, lineType, 2000000000, 0, 0);
    std::set<Pixel> band;
    for (int32_t y = 0; y < 6; ++y) band.merge(rowRun(y, 0, 29));
    EXPECT_EQ(ink(), band) << "line type " << lineType << picture();
  }
}

TEST_F(Prim, ArrowHeadsPointAlongTheLineAndShortenIt) {
  makeBuffer(80, 40);
  // The heads take up about 16 pixels at each end. Column 35 lies between them, where only the
  // one-pixel shaft on row 20 may show.
  GW_DrawStyledLine(10, 20, 60, 20, kRed, 0, 1, DRAW_ARROW_START | DRAW_ARROW_END, 0);
  EXPECT_EQ(at(10, 20), kRed);
  EXPECT_EQ(at(60, 20), kRed);
  // Heads are 16 long with wings at 20 degrees: about 5 pixels off the line at their base.
  EXPECT_EQ(at(24, 16), kRed) << picture();
  EXPECT_EQ(at(24, 24), kRed);
  EXPECT_EQ(at(46, 16), kRed);
  EXPECT_EQ(at(46, 24), kRed);
  EXPECT_EQ(at(35, 19), kWhite);
  EXPECT_EQ(at(35, 20), kRed);
  EXPECT_EQ(bounds(), (pgfx::Rect{10, 15, 61, 26}));  // wings 16 * sin 20 = 5.5 off the line

  // A line drawn leftwards carries its end head at the left.
  clear();
  GW_DrawStyledLine(60, 20, 10, 25, kRed, 0, 1, DRAW_ARROW_END, 0);
  int32_t leftWide = 0, rightWide = 0;
  // Column 22 is 12 pixels from the tip at x = 10, where the head is about 2 x 12 x tan 20 = 8.7
  // pixels high. Column 50 crosses the bare shaft. With the head at the wrong end the two counts
  // would swap.
  for (int32_t y = 0; y < 40; ++y) {
    leftWide += at(22, y) == kRed ? 1 : 0;
    rightWide += at(50, y) == kRed ? 1 : 0;
  }
  EXPECT_GE(leftWide, 6) << picture();
  EXPECT_LE(rightWide, 2);
}

TEST_F(Prim, BlendedLinesLeaveOutOnlyTheirEndPoint) {
  makeBuffer(24, 12);
  ColorRef once = blend(kWhite, kRed, 128);
  // The last argument 1 leaves out the end point, so 2 to 12 stops at 11. Joined lines can then
  // share a corner without blending it twice.
  GW_DrawLineBlend(2, 3, 12, 3, kRed, 128, 1, 1);
  EXPECT_EQ(pixelsOf(once), rowRun(3, 2, 11));
  clear();
  // It is the end in drawing order that is left out, not the rightmost pixel: drawn backwards,
  // column 2 stays free.
  GW_DrawLineBlend(12, 3, 2, 3, kRed, 128, 1, 1);
  EXPECT_EQ(pixelsOf(once), rowRun(3, 3, 12));
  clear();
  GW_DrawLineBlend(2, 2, 12, 7, kRed, 128, 1, 1);
  EXPECT_EQ(ink().size(), 10u);
  EXPECT_EQ(at(2, 2), once);
  EXPECT_EQ(at(12, 7), kWhite);
  clear();
  GW_DrawLineBlend(12, 7, 2, 2, kRed, 128, 1, 1);
  EXPECT_EQ(at(12, 7), once);
  EXPECT_EQ(at(2, 2), kWhite);
  // Bars across the major axis for wider lines, still one blend per pixel.
  clear();
  // With 0 as the last argument the end point is drawn too: columns 2 to 20 are 19 bars of 3
  // pixels.
  GW_DrawLineBlend(2, 2, 20, 8, kRed, 100, 3, 0);
  EXPECT_EQ(ink(), pixelsOf(blend(kWhite, kRed, 100))) << picture();
  EXPECT_EQ(ink().size(), 19u * 3u);
}

class Clip : public DrawFixture {
 protected:
  void SetUp() override {
    DrawFixture::SetUp();
    // Makes the list valid and empty from the start, so a test may install it without calling
    // use().
    LL_init(&list);
  }
  void TearDown() override {
    // The global context must not keep pointing at a list that dies with this fixture.
    DRAW_ctx().clipList = nullptr;
    LL_clear(&list, nullptr);
    DrawFixture::TearDown();
  }
  void use(std::vector<DrawRect> rects) {
    // The nodes hold addresses inside `stored`, so they are dropped before its contents are
    // replaced. After that the vector must stay unchanged for as long as the list is in use.
    LL_clear(&list, nullptr);
    stored = std::move(rects);
    for (DrawRect& r : stored) LL_append(&list, &r);
    DRAW_ctx().clipList = &list;
  }
  LinkedList list{};
  std::vector<DrawRect> stored;
};

TEST_F(Clip, EveryPrimitiveDrawsOncePerRectangleFarEdgesIncluded) {
  makeBuffer(30, 30);
  // A width of 4 from x = 2 reaches column 6, because the far edge is drawn, and a height of 3
  // reaches row 5. That gives {2, 2, 7, 6} in the far-exclusive form expected below.
  use({{2, 2, 4, 3}, {20, 10, 2, 2}});
  GW_FillRect(0, 0, 30, 30, kRed);
  std::set<Pixel> expected = gfxtest::rectPixels({2, 2, 7, 6});
  expected.merge(gfxtest::rectPixels({20, 10, 23, 13}));
  EXPECT_EQ(ink(), expected) << picture();

  clear();
  GW_DrawLine(0, 11, 29, 11, kBlue, 1);
  EXPECT_EQ(ink(), rowRun(11, 20, 22));

  // Overlapping rectangles: a blended pixel in both is blended twice.
  clear();
  // (7, 7) lies in both rectangles and (2, 2) in the first alone. An opaque pixel would hide the
  // second pass, which is why blending is used to show it.
  use({{0, 0, 10, 10}, {5, 5, 10, 10}});
  GW_BlendPixel(7, 7, kRed, 128);
  GW_BlendPixel(2, 2, kRed, 128);
  EXPECT_EQ(at(7, 7), blend(blend(kWhite, kRed, 128), kRed, 128));
  EXPECT_EQ(at(2, 2), blend(kWhite, kRed, 128));
  // After the list the back buffer is unclipped again.
  DRAW_ctx().clipList = nullptr;
  GW_FillRect(25, 25, 2, 2, kBlue);
  EXPECT_EQ(pixelsOf(kBlue), gfxtest::rectPixels({25, 25, 27, 27}));
}

TEST_F(Clip, AnEmptyListDrawsNothing) {
  makeBuffer(20, 20);
  // The list has no nodes but is not null. Null would mean unclipped, so the two must not be
  // treated alike.
  DRAW_ctx().clipList = &list;
  GW_FillRect(0, 0, 20, 20, kRed);
  GW_SetPixel(3, 3, kRed);
  GW_DrawLine(0, 0, 19, 19, kRed, 3);
  GW_FillRectAlpha(0, 0, 20, 20, kRed, 100);
  DRAW_text("Text", 0, 0, 20, 20, 0, kRed);
  DRAW_fillEllipse(0, 0, 20, 20, kRed);
  EXPECT_TRUE(ink().empty()) << picture();
}

TEST_F(Clip, PointTestsIncludeTheFarEdges) {
  EXPECT_TRUE(GW_PointInClipList(500, 500));  // no list: everywhere
  // No back buffer is made, since the test depends on the list alone. The square reaches from 10
  // to 10 + 5 = 15 inclusive, so 15 is in and 16 is out.
  use({{10, 10, 5, 5}});
  struct {
    int32_t x, y;
    bool in;
  } cases[] = {{10, 10, true}, {15, 15, true}, {9, 10, false}, {16, 12, false}, {12, 16, false}};
  for (auto c : cases) EXPECT_EQ(GW_PointInClipList(c.x, c.y), c.in) << c.x << "," << c.y;
}

// Blended fills take the columns whose top pixel lies in a clip rectangle.
TEST_F(Clip, BlendedFillsFollowTheTopRow) {
  makeBuffer(30, 20);
  // The second rectangle starts at row 5, so columns 12 to 15 have their top pixel outside it and
  // get nothing, although the fill passes through it. Here the far edges are left out: the first
  // rectangle gives columns 5 to 8 and rows 0 to 2.
  use({{5, 0, 4, 3}, {12, 5, 4, 4}});
  GW_FillRectAlpha(0, 0, 20, 10, kRed, 128);
  EXPECT_EQ(ink(), gfxtest::rectPixels({5, 0, 9, 3})) << picture();
  EXPECT_EQ(pixelsOf(blend(kWhite, kRed, 128)), ink());
}

TEST_F(Prim, ArcsRunCounterClockwiseAndSweep360IsAnEllipse) {
  makeBuffer(60, 60);
  // Rows grow downwards, so a sweep of -90 from angle 0 runs through the lower right quarter and
  // +90 through the upper right. The limits 29 and 31 leave one pixel of slack around the centre.
  GW_DrawArc(30, 30, 20, 0, -90, kRed, 0, 1);
  for (const Pixel& p : ink()) {
    EXPECT_GE(p.first, 29);
    EXPECT_GE(p.second, 29);
  }
  EXPECT_EQ(at(50, 30) == kRed || at(49, 30) == kRed, true) << picture();
  clear();
  GW_DrawArc(30, 30, 20, 0, 90, kRed, 0, 1);
  for (const Pixel& p : ink()) EXPECT_LE(p.second, 31);
  size_t solid = ink().size();
  clear();
  GW_DrawArc(30, 30, 20, 0, 90, kRed, DRAW_LINE_DASH, 1);
  EXPECT_GT(ink().size(), 0u);
  EXPECT_LT(ink().size(), solid);
  clear();
  // Line type 6, radius 0 and sweep 0 each draw nothing. They share one check, so a failure does
  // not say which of them drew.
  GW_DrawArc(30, 30, 20, 0, 90, kRed, 6, 1);
  GW_DrawArc(30, 30, 0, 0, 90, kRed, 0, 1);
  GW_DrawArc(30, 30, 20, 0, 0, kRed, 0, 1);
  EXPECT_TRUE(ink().empty());

  // Sweep 360 goes through the shape layer with its line type.
  GW_DrawArc(30, 30, 20, 45, 360, kRed, DRAW_LINE_DASH_DOT, 1);
  std::set<Pixel> arc = ink();
  clear();
  // The box is the centre 30 plus and minus the radius 20. The start angle of 45 has no effect on
  // the full ellipse, not even on where its dashes begin.
  DRAW_ellipseFrameStyled(10, 10, 40, 40, kRed, DRAW_LINE_DASH_DOT, 1);
  EXPECT_EQ(ink(), arc);
  EXPECT_FALSE(arc.empty());
}

TEST_F(Prim, TextWidthCountsTheCharactersThatFit) {
  makeBuffer(100, 40);
  DRAW_setFont(GFX_getFont("Arial", 0, 12));  // a 15-pixel cell
  int32_t count = -1;
  EXPECT_EQ(GW_TextWidth("Hello, World", 1000, &count), 72);
  EXPECT_EQ(count, 12);
  // The result is the width of the whole characters that fit, here the 7 of "Hello, " at 38
  // pixels, and not the limit of 40.
  EXPECT_EQ(GW_TextWidth("Hello, World", 40, &count), 38);
  EXPECT_EQ(count, 7);
  // Not even the first letter fits into 2 pixels, so both the width and the count are 0.
  EXPECT_EQ(GW_TextWidth("Hello", 2, &count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(GW_TextWidth("", 100, &count), 0);
}

TEST_F(Prim, FontsAreRebuiltOnlyForAnotherEntry) {
  makeBuffer(40, 40);
  FontEntry* big = GFX_getFont("Times New Roman", GFX_FONT_BOLD, 20);
  DRAW_setFont(big);
  pgfx::Font selected = DRAW_ctx().memDc->font();
  EXPECT_EQ(selected.spec().height, 23);
  EXPECT_EQ(selected.spec().weight, 700);
  DRAW_setFont(big);
  // sameAs compares the font object itself, so building an equal one again would not do. Setting
  // the current entry once more must leave the selection alone.
  EXPECT_TRUE(DRAW_ctx().memDc->font().sameAs(selected));
  // Null selects the default font, Arial with a 15-pixel cell, and does not leave the bold one in
  // place.
  DRAW_setFont(nullptr);
  EXPECT_EQ(DRAW_ctx().memDc->font().spec().height, 15);
  EXPECT_EQ(DRAW_ctx().memDc->font().spec().face, "Arial");
}

// When the full table is emptied, the first new entry reuses the first slot:
// a font selected for that slot must not be drawn for the new entry.
TEST_F(Prim, EmptiedFontTableDoesNotKeepTheOldFont) {
  makeBuffer(40, 40);
  FontEntry* first = GFX_getFont("Arial", 0, 10);
  // Each size needs a slot of its own, so together with `first` the table is now full and the next
  // new font empties it.
  for (int32_t i = 1; i < GFX_FONT_TABLE_SIZE; ++i) GFX_getFont("Arial", 0, 10 + i);
  DRAW_setFont(first);
  EXPECT_EQ(DRAW_ctx().memDc->font().spec().height, 13);
  FontEntry* next = GFX_getFont("Courier New", 0, 30);
  ASSERT_EQ(next, first);  // the same slot, now another font
  // The pointer equals the one set before, so comparing entry addresses would find no change and
  // keep the 13-pixel Arial. The slot's contents have to count as well.
  DRAW_setFont(next);
  EXPECT_EQ(DRAW_ctx().memDc->font().spec().height, 33);
  EXPECT_EQ(DRAW_ctx().memDc->font().spec().face, "Courier New");
}

TEST_F(Prim, TooltipsStayInsideThePage) {
  makeBuffer(800, 600);
  cfg.tooltipBackColor = 0xE0FFFF;
  cfg.tooltipTextColor = kBlack;
  // The usual place is 20 pixels below the point, but 590 + 20 is already past the page, so the
  // box moves above the point. It is also pushed left until it ends at the page edge.
  GW_DrawTooltip("Pump 3 running", 790, 590);
  pgfx::Rect b = bounds();
  EXPECT_EQ(b.right, 800);
  EXPECT_LE(b.bottom, 590);
  EXPECT_EQ(b.height(), 15 + 4);
  EXPECT_EQ(at(799, b.top), kBlack);  // the frame
  EXPECT_EQ(at(b.left + 1, b.top + 1), 0xE0FFFFu);

  clear();
  // The text holds a backslash followed by the letter n, not a newline character. The pair still
  // breaks the line, giving two lines of 15 pixels and 4 more for the border.
  GW_DrawTooltip("Line one\\nLine two", 100, 100);
  b = bounds();
  EXPECT_EQ(b.top, 120);
  EXPECT_EQ(b.left, 100);
  EXPECT_EQ(b.height(), 2 * 15 + 4);
  clear();
  GW_DrawTooltip("", 10, 10);
  // A negative coordinate suppresses the tooltip and is not moved onto the page.
  GW_DrawTooltip("x", -1, 10);
  EXPECT_TRUE(ink().empty());
}

bool pointerAt(int32_t* x, int32_t* y) {
  *x = 50;
  *y = 40;
  return true;
}

TEST_F(Prim, HoverTooltipShowsForItsDuration) {
  lvtest::ManualClock clock;
  makeBuffer(300, 200);
  cfg.tooltipTimeMs = 4000;
  cfg.tooltipBackColor = 0xE0FFFF;
  // The box is placed at the pointer that this hook reports, (50, 40) plus 20 rows, and not at the
  // hover position (10, 10).
  DRAW_hooks().pointerPosition = pointerAt;
  GW_TrackTooltipHover("Valve", 10, 10);
  GW_UpdateTooltip();
  EXPECT_EQ(bounds().left, 50);
  EXPECT_EQ(bounds().top, 60);
  clock.advanceMs(3000);
  GW_TrackTooltipHover("Valve", 12, 12);  // same text: the time runs on
  // 3000 + 1001 = 4001 ms since the text first appeared, just over the 4000 allowed. Had the
  // second call restarted the time, only 1001 ms would have passed and the box would still show.
  clock.advanceMs(1001);
  clear();
  GW_UpdateTooltip();
  EXPECT_TRUE(ink().empty());
  GW_TrackTooltipHover("Motor", 12, 12);
  GW_UpdateTooltip();
  EXPECT_FALSE(ink().empty());
  clear();
  // A null text ends the hover at once, although the new text's time has not run out.
  GW_TrackTooltipHover(nullptr, 0, 0);
  GW_UpdateTooltip();
  EXPECT_TRUE(ink().empty());
}

TEST_F(Prim, InvertedOutlinesRestoreWhenDrawnTwice) {
  makeBuffer(20, 20);
  GW_FillRect(0, 0, 10, 20, kRed);
  std::vector<uint8_t> before = buffer().dibBytes();
  GW_InvertRectFrame(DRAW_ctx().memDc.get(), 3, 4, 12, 8);
  // Red is 0x0000FF as a ColorRef, and flipping all 24 bits gives 0xFFFF00. The frame spans
  // columns 3 to 14 and rows 4 to 11, so it crosses from the red half into the white one.
  EXPECT_EQ(at(3, 4), 0xFFFF00u);  // red inverted
  EXPECT_EQ(at(14, 11), kBlack);   // white inverted
  EXPECT_EQ(at(8, 8), kRed);       // inside untouched
  size_t outline = 0;
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 20; ++x) outline += (at(x, y) == 0xFFFF00u || at(x, y) == kBlack) ? 1 : 0;
  // 2 x 12 + 2 x 6 = 36 counts each corner once. A corner inverted by both of its sides would be
  // back at its old colour and missing from the total.
  EXPECT_EQ(outline, 2u * 12u + 2u * 6u);
  GW_InvertRectFrame(DRAW_ctx().memDc.get(), 3, 4, 12, 8);
  EXPECT_EQ(buffer().dibBytes(), before);
}

}  // namespace
