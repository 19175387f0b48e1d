// Pixels, lines, shapes and fills of drawing contexts, checked pixel by pixel.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "gfx_test_util.h"

using namespace pgfx;
using gfxtest::kWhite;
using gfxtest::kRed;
using gfxtest::kBlue;
using gfxtest::Canvas;
using gfxtest::Pixel;
using gfxtest::picture;
using gfxtest::pixelsNot;
using gfxtest::pixelsOf;
using gfxtest::rectPixels;

namespace {


TEST(Fill, RightAndBottomEdgesAreExcluded) {
  Canvas c(12, 12);
  // Rectangles are given as left, top, right, bottom: this one covers columns 2 to 5 and rows 3
  // and 4, eight pixels.
  c.dc.fillRect({2, 3, 6, 5}, kRed);
  EXPECT_EQ(pixelsNot(c.surface, kWhite), rectPixels({2, 3, 6, 5})) << picture(c.surface, kWhite);
}

// Having nothing to fill counts as success, so the calls return true. An inverted rectangle is
// treated as empty and its edges are not swapped, which would have painted 4 x 4 pixels here.
TEST(Fill, EmptyInvertedAndNullBrushDrawNothing) {
  Canvas c(8, 8);
  EXPECT_TRUE(c.dc.fillRect({5, 5, 5, 8}, kRed));
  EXPECT_TRUE(c.dc.fillRect({6, 2, 2, 6}, kRed));
  EXPECT_TRUE(c.dc.fillRect({0, 0, 8, 8}, Brush::null()));
  EXPECT_TRUE(pixelsNot(c.surface, kWhite).empty());
}

TEST(Fill, WorksOnEveryFormat) {
  for (PixelFormat f : {PixelFormat::Rgb555, PixelFormat::Rgb565, PixelFormat::Bgr24, PixelFormat::Bgrx32,
                        PixelFormat::Bgra32}) {
    Canvas c(9, 4, f);
    // Pure blue is zero or full in each channel, so it survives the formats with 5 or 6 bits per
    // channel unchanged and can be compared exactly.
    c.dc.fillRect({1, 1, 8, 3}, kBlue);
    EXPECT_EQ(pixelsOf(c.surface, kBlue), rectPixels({1, 1, 8, 3})) << int(f);
  }
}

// A context without a surface reports failure, unlike an empty fill on a real surface, and pixel
// calls answer with the invalid colour.
TEST(Context, WithoutSurfaceNothingIsDrawnAndReadsAreInvalid) {
  Dc dc;
  EXPECT_FALSE(dc.fillRect({0, 0, 4, 4}, kRed));
  EXPECT_EQ(dc.setPixel(0, 0, kRed), kInvalidColor);
  EXPECT_EQ(dc.getPixel(0, 0), kInvalidColor);
  dc.moveTo(0, 0);
  EXPECT_FALSE(dc.lineTo(3, 3));
}

TEST(Pixel, SetAndGetRespectSurfaceAndClip) {
  Canvas c(6, 6, PixelFormat::Rgb565);
  // The return value is the colour as stored, not as asked: 10 >> 3 = 1 expands to 8, 20 >> 2 = 5
  // to 20, and 30 >> 3 = 3 to 24.
  EXPECT_EQ(c.dc.setPixel(2, 2, rgb(10, 20, 30)), rgb(8, 20, 24));  // what 5-6-5 can hold
  // The two calls may run in either order; the pixel already holds this colour, so the result is
  // the same.
  EXPECT_EQ(c.dc.getPixel(2, 2), c.dc.setPixel(2, 2, rgb(10, 20, 30)));
  EXPECT_EQ(c.dc.setPixel(6, 0, kRed), kInvalidColor);
  EXPECT_EQ(c.dc.setPixel(-1, 0, kRed), kInvalidColor);
  c.dc.selectClipRect({0, 0, 2, 2});
  EXPECT_EQ(c.dc.setPixel(3, 3, kRed), kInvalidColor);
  // Reading is clipped as well: the pixel exists and was set above, but it lies outside the 2 x 2
  // clip.
  EXPECT_EQ(c.dc.getPixel(2, 2), kInvalidColor);
  EXPECT_EQ(c.dc.setPixel(1, 1, kRed), kRed);
}

// ---- clipping

TEST(Clip, RegionOfTwoRectanglesLimitsEveryPrimitive) {
  // The gap between the two squares is what matters, because code that clips only to the bounding
  // box, 0 to 12 each way, would paint into it.
  Region region = Region({0, 0, 4, 4}).united(Region({8, 8, 12, 12}));
  std::set<Pixel> allowed = rectPixels({0, 0, 4, 4});
  for (const Pixel& p : rectPixels({8, 8, 12, 12})) allowed.insert(p);

  Canvas c(16, 16);
  c.dc.selectClipRegion(&region);
  c.dc.fillRect({0, 0, 16, 16}, kRed);
  EXPECT_EQ(pixelsNot(c.surface, kWhite), allowed);

  Canvas lines(16, 16);
  lines.dc.selectClipRegion(&region);
  lines.dc.selectPen(Pen::solid(kRed, 1));
  // Sixteen full-width lines touch each pixel of the surface, so what remains has to be exactly
  // the region, as with the fill.
  for (int32_t y = 0; y < 16; ++y) {
    lines.dc.moveTo(0, y);
    lines.dc.lineTo(16, y);
  }
  EXPECT_EQ(pixelsNot(lines.surface, kWhite), allowed);

  Canvas shapes(16, 16);
  shapes.dc.selectClipRegion(&region);
  shapes.dc.selectPen(Pen::solid(kRed, 3));
  shapes.dc.selectBrush(Brush::solid(kRed));
  shapes.dc.ellipse({-4, -4, 20, 20});
  std::set<Pixel> drawn = pixelsNot(shapes.surface, kWhite);
  EXPECT_FALSE(drawn.empty());
  // For the ellipse the test asks only that no pixel falls outside the region, since which pixels
  // a wide round outline covers is not the point here.
  for (const Pixel& p : drawn) EXPECT_TRUE(allowed.count(p)) << p.first << "," << p.second;
}

TEST(Clip, EmptyRegionDrawsNothingAndNullRemovesClipping) {
  Canvas c(8, 8);
  // An empty region and no region are opposites: the empty one is a clip that lets nothing
  // through, while a null pointer removes the clip and opens the whole surface.
  Region empty;
  c.dc.selectClipRegion(&empty);
  EXPECT_TRUE(c.dc.hasClip());
  c.dc.fillRect({0, 0, 8, 8}, kRed);
  c.dc.setPixel(1, 1, kRed);
  EXPECT_TRUE(pixelsNot(c.surface, kWhite).empty());
  c.dc.selectClipRegion(nullptr);
  EXPECT_FALSE(c.dc.hasClip());
  c.dc.fillRect({0, 0, 8, 8}, kRed);
  EXPECT_EQ(pixelsNot(c.surface, kWhite).size(), 64u);
}

TEST(Region, CombinesAndReportsRectangles) {
  Region a({0, 0, 10, 10});
  Region b({5, 5, 15, 15});
  EXPECT_EQ(a.intersected(b).boundingRect(), (Rect{5, 5, 10, 10}));
  EXPECT_EQ(a.united(b).boundingRect(), (Rect{0, 0, 15, 15}));
  // The point (12, 2) lies within the bounding box of the union but in neither square, so a union
  // kept as one box would fail here.
  EXPECT_FALSE(a.united(b).contains(12, 2));
  EXPECT_TRUE(a.subtracted(b).contains(9, 4));
  EXPECT_FALSE(a.subtracted(b).contains(9, 5));
  EXPECT_TRUE(a.contains(9, 9));
  EXPECT_FALSE(a.contains(10, 9));  // right edge excluded
  // The area is summed over the region's own rectangles, so overlapping pieces would count twice.
  // The squares share 5 x 5 pixels, which leaves 100 + 100 - 50 = 150.
  int64_t area = 0;
  for (const Rect& r : a.xored(b).rects()) area += int64_t(r.width()) * r.height();
  EXPECT_EQ(area, 100 + 100 - 2 * 25);
  // Moving the copy must leave the source region where it was, as the last check confirms.
  Region moved = a;
  moved.translate(3, 4);
  EXPECT_EQ(moved.boundingRect(), (Rect{3, 4, 13, 14}));
  EXPECT_EQ(a.boundingRect(), (Rect{0, 0, 10, 10}));
}

// ---- one-pixel lines

std::set<Pixel> thinLine(Point a, Point b) {
  // The largest coordinate used by the tests is 29, so 32 x 32 holds each line whole. Pixels
  // beyond the surface would vanish and falsify the sets.
  Canvas c(32, 32);
  c.dc.selectPen(Pen::solid(kRed, 1));
  c.dc.moveTo(a.x, a.y);
  c.dc.lineTo(b.x, b.y);
  return pixelsNot(c.surface, kWhite);
}

// The line steps along its longer axis and rounds the other coordinate. From (0, 0) to (4, 2), y
// is 0, 0.5, 1, 1.5 at x = 0 to 3, which gives 0, 0, 1, 1. Equal end points light nothing, because
// the end point is left out.
TEST(Line, OnePixelLinesLightTheStepsOfTheLineWithoutTheEndPoint) {
  struct Case {
    Point a, b;
    std::set<Pixel> pixels;
  } cases[] = {
      {{2, 3}, {7, 3}, {{2, 3}, {3, 3}, {4, 3}, {5, 3}, {6, 3}}},
      {{4, 9}, {4, 6}, {{4, 9}, {4, 8}, {4, 7}}},
      {{0, 0}, {4, 2}, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},  // ties go to the smaller y
      {{0, 0}, {1, 3}, {{0, 0}, {0, 1}, {1, 2}}},
      {{5, 5}, {8, 8}, {{5, 5}, {6, 6}, {7, 7}}},
      {{10, 2}, {4, 5}, {{10, 2}, {9, 2}, {8, 3}, {7, 3}, {6, 4}, {5, 4}}},
      {{3, 3}, {3, 3}, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(thinLine(c.a, c.b), c.pixels) << c.a.x << "," << c.a.y << " -> " << c.b.x << "," << c.b.y;
}

TEST(Line, ALineAndItsReverseLightTheSamePixels) {
  const Point ends[][2] = {{{0, 0}, {9, 4}}, {{1, 1}, {20, 7}}, {{3, 0}, {7, 13}}, {{0, 10}, {15, 3}}, {{2, 2}, {17, 29}}};
  for (const auto& e : ends) {
    std::set<Pixel> forward = thinLine(e[0], e[1]);
    std::set<Pixel> backward = thinLine(e[1], e[0]);
    // Each drawing leaves out its own end point, so both sets are completed before the comparison.
    // They can only agree if ties are decided by the coordinates and not by the drawing direction.
    forward.insert({e[1].x, e[1].y});
    backward.insert({e[0].x, e[0].y});
    EXPECT_EQ(forward, backward) << e[0].x << "," << e[0].y << " -> " << e[1].x << "," << e[1].y;
  }
}

TEST(Line, LineToMovesTheCurrentPosition) {
  Canvas c(10, 10);
  c.dc.selectPen(Pen::solid(kRed, 1));
  c.dc.moveTo(1, 1);
  c.dc.lineTo(5, 1);
  c.dc.lineTo(5, 5);
  EXPECT_EQ(c.dc.currentPosition(), (Point{5, 5}));
  // The corner (5, 1) is left out by the first line and lit by the second as its start, so joined
  // lines have neither a gap nor a pixel drawn twice. Only the last end point, (5, 5), stays dark.
  std::set<Pixel> expected{{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {5, 2}, {5, 3}, {5, 4}};
  EXPECT_EQ(pixelsNot(c.surface, kWhite), expected);
}

std::vector<int32_t> runLengths(const Surface& s, int32_t y, int32_t from, int32_t to) {
  std::vector<int32_t> runs;
  bool on = gfxtest::colorAt(s, from, y) != kWhite;
  // A leading 0 keeps the meaning of the positions: even entries are lit runs and odd ones gaps,
  // even if the row begins dark. Two dark pixels and a lit one give 0, 2, 1.
  if (!on) runs.push_back(0);
  int32_t n = 0;
  for (int32_t x = from; x < to; ++x) {
    bool px = gfxtest::colorAt(s, x, y) != kWhite;
    if (px != on) {
      runs.push_back(n);
      n = 0;
      on = px;
    }
    ++n;
  }
  runs.push_back(n);
  return runs;
}

// The runs are multiples of 3 pixels, and a line begins with a lit run. Dash repeats after 18 + 6
// = 24 pixels, so 60 pixels hold two periods and 12 pixels of a third, cut short by the end of the
// line.
TEST(Line, DashPatternsOfOnePixelPens) {
  struct Case {
    PenStyle style;
    std::vector<int32_t> runs;  // on, off, on, ... along 60 pixels
  } cases[] = {
      {PenStyle::Solid, {60}},
      {PenStyle::Dash, {18, 6, 18, 6, 12}},
      {PenStyle::Dot, {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3}},
      {PenStyle::DashDot, {9, 6, 3, 6, 9, 6, 3, 6, 9, 3}},
      {PenStyle::DashDotDot, {9, 3, 3, 3, 3, 3, 9, 3, 3, 3, 3, 3, 9, 3}},
  };
  for (const Case& c : cases) {
    Canvas canvas(64, 4);
    canvas.dc.selectPen(Pen{c.style, 1, kRed});
    canvas.dc.moveTo(0, 1);
    canvas.dc.lineTo(60, 1);
    EXPECT_EQ(runLengths(canvas.surface, 1, 0, 60), c.runs) << int(c.style);
    EXPECT_EQ(gfxtest::colorAt(canvas.surface, 60, 1), kWhite);
  }
}

TEST(Line, DashesRunOnAcrossThePointsOfAPolyline) {
  Canvas c(40, 40);
  c.dc.selectPen(Pen{PenStyle::Dash, 1, kRed});
  const Point pts[] = {{0, 0}, {10, 0}, {30, 0}};
  c.dc.polyline(pts);
  // The pattern runs on through the point at x = 10: 18 lit, 6 dark, 6 lit. A restart there would
  // light 10 + 18 = 28 pixels in one run.
  EXPECT_EQ(runLengths(c.surface, 0, 0, 30), (std::vector<int32_t>{18, 6, 6}));
}

TEST(Line, ALineFarLongerThanTheSurfaceShowsWhatTheWholeLineShowsThere) {
  // Each line drawn whole on a surface that holds it, and the same line moved
  // so that only a window of it falls on a small surface (a clip cutting it
  // further): the window's pixels, dashes included, are the same.
  struct Case {
    PenStyle style;
    Point a, b;
  } cases[] = {
      {PenStyle::Solid, {2, 3}, {297, 118}},    {PenStyle::Dash, {2, 3}, {297, 118}},
      {PenStyle::DashDot, {297, 5}, {4, 116}},  {PenStyle::Dot, {150, 2}, {131, 117}},
      {PenStyle::Solid, {290, 110}, {10, 100}}, {PenStyle::DashDotDot, {5, 119}, {260, 1}},
  };
  // Columns 120 to 159 and rows 40 to 69 lie in the middle of the big surface, so the lines enter
  // the small one from outside and the dash phase at the entry has to be worked out from the part
  // that was skipped.
  const Rect window = Rect::xywh(120, 40, 40, 30);
  for (const Case& k : cases) {
    Canvas whole(300, 120);
    whole.dc.selectPen(Pen{k.style, 1, kRed});
    whole.dc.moveTo(k.a.x, k.a.y);
    whole.dc.lineTo(k.b.x, k.b.y);
    Canvas part(window.width(), window.height());
    part.dc.selectPen(Pen{k.style, 1, kRed});
    // The clip is columns 3 to 35 and rows 2 to 26 of the small surface, so it cuts a different
    // amount on each side and a mix-up of edges is noticed.
    const Rect clip = Rect::xywh(3, 2, window.width() - 7, window.height() - 5);
    part.dc.selectClipRect(clip);
    // Subtracting the window's corner moves the line, not the surface: a start at (2, 3) becomes
    // (-118, -37), far outside.
    part.dc.moveTo(k.a.x - window.left, k.a.y - window.top);
    part.dc.lineTo(k.b.x - window.left, k.b.y - window.top);
    for (int32_t y = 0; y < window.height(); ++y)
      for (int32_t x = 0; x < window.width(); ++x) {
        const ColorRef expected =
            clip.contains(x, y) ? gfxtest::colorAt(whole.surface, x + window.left, y + window.top) : kWhite;
        ASSERT_EQ(gfxtest::colorAt(part.surface, x, y), expected)
            << int(k.style) << " " << k.a.x << "," << k.a.y << " at " << x << "," << y;
      }
  }
  // A dashed polyline whose first segment lies wholly off the surface keeps
  // its dash phase on the second.
  Canvas whole(60, 8), part(30, 8);
  // The corner (10, 7) is step 10 + 7 = 17 of the pattern. The small surface begins at x = 30,
  // step 37, which is 13 steps into the second period of 24 and so still within the lit run of 18.
  const Point pts[] = {{0, 0}, {10, 0}, {10, 7}, {58, 7}};
  const Point moved[] = {{-30, 0}, {-20, 0}, {-20, 7}, {28, 7}};
  whole.dc.selectPen(Pen{PenStyle::Dash, 1, kRed});
  part.dc.selectPen(Pen{PenStyle::Dash, 1, kRed});
  whole.dc.polyline(pts);
  part.dc.polyline(moved);
  for (int32_t x = 0; x < 28; ++x)
    EXPECT_EQ(gfxtest::colorAt(part.surface, x, 7), gfxtest::colorAt(whole.surface, x + 30, 7)) << x;
}

// A null pen suppresses only the pixels. The current position still moves, so a following lineTo
// starts at the right place.
TEST(Line, NullPenDrawsNothingButMoves) {
  Canvas c(8, 8);
  c.dc.selectPen(Pen::null());
  c.dc.moveTo(0, 0);
  c.dc.lineTo(7, 7);
  EXPECT_TRUE(pixelsNot(c.surface, kWhite).empty());
  EXPECT_EQ(c.dc.currentPosition(), (Point{7, 7}));
}

// ---- wide pens

// A flat-ended line of width w along y = c covers rows c - w/2 .. c - w/2 + w - 1
// and runs from the start up to (not including) the end; vertical likewise.
TEST(Line, PenWidthsOneToSevenCoverCentredBands) {
  // Integer division places even widths: width 4 covers rows 18 to 21, with the extra row before
  // the line, and width 5 covers rows 18 to 22, evenly around row 20.
  for (int32_t w = 1; w <= 7; ++w) {
    Canvas h(40, 40);
    h.dc.selectPen(Pen::flat(kRed, w));
    h.dc.moveTo(5, 20);
    h.dc.lineTo(25, 20);
    EXPECT_EQ(pixelsNot(h.surface, kWhite), rectPixels({5, 20 - w / 2, 25, 20 - w / 2 + w}))
        << "horizontal width " << w << picture(h.surface, kWhite);

    Canvas v(40, 40);
    v.dc.selectPen(Pen::flat(kRed, w));
    v.dc.moveTo(20, 5);
    v.dc.lineTo(20, 25);
    EXPECT_EQ(pixelsNot(v.surface, kWhite), rectPixels({20 - w / 2, 5, 20 - w / 2 + w, 25}))
        << "vertical width " << w << picture(v.surface, kWhite);
  }
}

TEST(Line, RoundAndSquareCapsReachPastTheEnds) {
  Canvas round(40, 20);
  round.dc.selectPen(Pen::solid(kRed, 5));
  round.dc.moveTo(10, 10);
  round.dc.lineTo(30, 10);
  // The exact form of the round cap is left open; the bounds only have to reach past both ends of
  // the line.
  Rect r = gfxtest::boundsOf(pixelsNot(round.surface, kWhite));
  EXPECT_LE(r.left, 9);
  EXPECT_GE(r.right, 32);

  Canvas square(40, 20);
  square.dc.selectPen(Pen{PenStyle::Solid, 5, kRed, PenCap::Square});
  square.dc.moveTo(10, 10);
  square.dc.lineTo(30, 10);
  // The square cap adds 5 / 2 = 2 pixels before the start, 10 - 2 = 8, and reaches column 32 at
  // the far end, so the excluded right edge is 33. The rows are 8 to 12.
  EXPECT_EQ(gfxtest::boundsOf(pixelsNot(square.surface, kWhite)), (Rect{8, 8, 33, 13}));
}

TEST(Line, WideDiagonalStaysWithinItsBand) {
  Canvas c(40, 40);
  c.dc.selectPen(Pen::flat(kRed, 4));
  c.dc.moveTo(5, 5);
  c.dc.lineTo(30, 30);
  std::set<Pixel> drawn = pixelsNot(c.surface, kWhite);
  ASSERT_FALSE(drawn.empty());
  for (const Pixel& p : drawn) {
    // distance of the pixel centre from the line x = y
    double d = std::abs((p.first + 0.5) - (p.second + 0.5)) / std::sqrt(2.0);
    // Half the pen width is 2. The further 0.75 allows for a pixel whose centre lies just outside
    // the band while its area still touches it, since half a pixel's diagonal is about 0.71.
    EXPECT_LE(d, 2.0 + 0.75) << p.first << "," << p.second;
  }
  EXPECT_TRUE(drawn.count({17, 17}));
  EXPECT_TRUE(drawn.count({18, 16}));
}

// Dash patterns apply to one-pixel pens. At width 3 the same style gives an unbroken band on rows
// 4 to 6.
TEST(Line, WideDashedPensDrawSolid) {
  Canvas c(40, 10);
  c.dc.selectPen(Pen{PenStyle::Dash, 3, kRed, PenCap::Flat});
  c.dc.moveTo(0, 5);
  c.dc.lineTo(40, 5);
  EXPECT_EQ(pixelsNot(c.surface, kWhite), rectPixels({0, 4, 40, 7}));
}

// ---- shapes

TEST(Polygon, InteriorByPixelCentresOutlineThroughTheVertices) {
  const Point square[] = {{2, 2}, {10, 2}, {10, 10}, {2, 10}};
  // Without a pen only the interior is painted. Centres of pixels 2 to 9 lie between the edges at
  // 2 and 10, so the far edges are left out as with fillRect.
  Canvas fillOnly(14, 14);
  fillOnly.dc.selectPen(Pen::null());
  fillOnly.dc.selectBrush(Brush::solid(kRed));
  fillOnly.dc.polygon(square);
  EXPECT_EQ(pixelsNot(fillOnly.surface, kWhite), rectPixels({2, 2, 10, 10}));

  Canvas framed(14, 14);
  framed.dc.selectPen(Pen::solid(kBlue, 1));
  framed.dc.selectBrush(Brush::solid(kRed));
  framed.dc.polygon(square);
  // The outline passes through the vertices themselves, so it includes column and row 10 and is
  // one pixel larger than the fill. A 9 x 9 block less its 7 x 7 inside leaves a ring of 32
  // pixels, painted over the edge of the fill.
  std::set<Pixel> outline = rectPixels({2, 2, 11, 11});
  for (const Pixel& p : rectPixels({3, 3, 10, 10})) outline.erase(p);
  EXPECT_EQ(pixelsOf(framed.surface, kBlue), outline) << picture(framed.surface, kWhite);
  EXPECT_EQ(pixelsOf(framed.surface, kRed), rectPixels({3, 3, 10, 10}));
}

TEST(Polygon, FillModeDecidesOverlappingParts) {
  // The five points are joined in star order, so the edges cross and the middle is enclosed twice.
  // Alternate counts crossings and leaves it empty, Winding fills it, and the tips are filled in
  // both modes.
  const Point star[] = {{50, 0}, {79, 90}, {2, 35}, {98, 35}, {21, 90}};
  for (FillMode mode : {FillMode::Alternate, FillMode::Winding}) {
    Canvas c(100, 100);
    c.dc.selectPen(Pen::null());
    c.dc.selectBrush(Brush::solid(kRed));
    c.dc.setFillMode(mode);
    c.dc.polygon(star);
    EXPECT_EQ(gfxtest::colorAt(c.surface, 50, 50), mode == FillMode::Winding ? kRed : kWhite);
    EXPECT_EQ(gfxtest::colorAt(c.surface, 50, 10), kRed);  // a point of the star
  }
}

TEST(Ellipse, FitsTheBoxLessItsFarEdges) {
  Canvas framed(30, 30);
  framed.dc.selectPen(Pen::solid(kBlue, 1));
  framed.dc.selectBrush(Brush::null());
  framed.dc.ellipse({5, 6, 21, 18});
  // With a pen the outline touches all four sides of the box, columns 5 to 20 and rows 6 to 17.
  EXPECT_EQ(gfxtest::boundsOf(pixelsNot(framed.surface, kWhite)), (Rect{5, 6, 21, 18}));
  EXPECT_EQ(gfxtest::colorAt(framed.surface, 13, 12), kWhite);  // interior untouched

  Canvas filled(30, 30);
  filled.dc.selectPen(Pen::null());
  filled.dc.selectBrush(Brush::solid(kRed));
  filled.dc.ellipse({5, 6, 21, 18});
  // Without a pen the fill ends one pixel earlier on the right and at the bottom, because the box
  // is reduced whether or not an outline is there to cover that edge.
  EXPECT_EQ(gfxtest::boundsOf(pixelsNot(filled.surface, kWhite)), (Rect{5, 6, 20, 17}));

  Canvas both(30, 30);
  both.dc.selectPen(Pen::solid(kBlue, 1));
  both.dc.selectBrush(Brush::solid(kRed));
  both.dc.ellipse({5, 6, 21, 18});
  EXPECT_EQ(gfxtest::colorAt(both.surface, 13, 12), kRed);
  EXPECT_EQ(gfxtest::colorAt(both.surface, 5, 12), kBlue);
  EXPECT_EQ(gfxtest::colorAt(both.surface, 5, 6), kWhite);  // corner outside
}

// A framed ellipse against the curve itself, for round, flat, tall, odd and
// even boxes: the outline is closed (8-connected, one ring), mirror-symmetric,
// touches all four sides, and every outline pixel lies within about half a
// pixel of the curve through the centres of the box's outer pixels; the
// interior is exactly the pixels whose centres lie inside that curve and off
// the outline. Boxes wider than the surface check the large-shape arithmetic.
TEST(Ellipse, OutlineFollowsTheCurveAndInteriorItsInside) {
  struct Case {
    int32_t w, h;
  } cases[] = {{2, 2}, {3, 3}, {11, 2}, {11, 3}, {5, 17}, {24, 20}, {31, 25}, {40, 40}, {55, 43}, {64, 9}};
  for (const Case& k : cases) {
    // Two spare pixels on each side make an outline that overshoots its box visible in the bounds
    // check.
    Canvas c(k.w + 4, k.h + 4);
    c.dc.selectPen(Pen::solid(kBlue, 1));
    c.dc.selectBrush(Brush::solid(kRed));
    c.dc.ellipse(Rect::xywh(2, 2, k.w, k.h));
    std::set<Pixel> ring = pixelsOf(c.surface, kBlue), inside = pixelsOf(c.surface, kRed);
    EXPECT_EQ(gfxtest::boundsOf(pixelsNot(c.surface, kWhite)), Rect::xywh(2, 2, k.w, k.h)) << k.w << "x" << k.h;
    // curve: centre (cx, cy), semi-axes a, b in pixel units
    double a = (k.w - 1) / 2.0, b = (k.h - 1) / 2.0, cx = 2 + a, cy = 2 + b;
    for (const Pixel& p : ring) {
      // The sum 2 * cx is a whole number, 4 + w - 1, so the cast loses nothing. For w = 24 it is
      // 27, and the mirror image of column 2 is column 25.
      EXPECT_TRUE(ring.count({int32_t(2 * cx) - p.first, p.second}) && ring.count({p.first, int32_t(2 * cy) - p.second}))
          << k.w << "x" << k.h << " not symmetric at " << p.first << "," << p.second;
      // nearest curve point along the row or the column, whichever is closer
      double dx = p.first - cx, dy = p.second - cy;
      // Rounding may put a pixel slightly beyond the end of an axis, where the root's argument
      // turns negative; the maximum with 0 keeps the distance defined. The smallest boxes are 2
      // pixels, so a and b are at least 0.5 and the division is valid.
      double alongRow = std::abs(std::abs(dx) - a * std::sqrt(std::max(0.0, 1 - dy * dy / (b * b))));
      double alongColumn = std::abs(std::abs(dy) - b * std::sqrt(std::max(0.0, 1 - dx * dx / (a * a))));
      EXPECT_LE(std::min(alongRow, alongColumn), 1.0) << k.w << "x" << k.h << " at " << p.first << "," << p.second;
    }
    for (int32_t y = 0; y < c.surface.height(); ++y)
      for (int32_t x = 0; x < c.surface.width(); ++x) {
        double dx = (x - cx) / a, dy = (y - cy) / b;
        // The interior is decided by pixel centres strictly inside the curve, less those the
        // outline has taken, so a gap between outline and fill or a fill pixel outside the ring
        // both fail.
        bool in = dx * dx + dy * dy < 1 && !ring.count({x, y});
        EXPECT_EQ(inside.count({x, y}) == 1, in) << k.w << "x" << k.h << " at " << x << "," << y;
      }
    // One ring: walking 8-neighbours from one outline pixel reaches all of them.
    std::set<Pixel> seen{*ring.begin()}, todo{*ring.begin()};
    while (!todo.empty()) {
      Pixel p = *todo.begin();
      todo.erase(todo.begin());
      for (int32_t ddy = -1; ddy <= 1; ++ddy)
        for (int32_t ddx = -1; ddx <= 1; ++ddx) {
          Pixel q{p.first + ddx, p.second + ddy};
          // The insertion into seen succeeds once per pixel, so each outline pixel is queued a
          // single time and the walk ends. An outline in two pieces leaves seen smaller than the
          // ring.
          if (ring.count(q) && seen.insert(q).second) todo.insert(q);
        }
    }
    EXPECT_EQ(seen.size(), ring.size()) << k.w << "x" << k.h << picture(c.surface, kWhite);
  }
}

TEST(Ellipse, ShapesFarLargerThanTheSurfaceAreCutToIt) {
  // A circle of 60000 pixels across: its left edge runs through x = 0 as a
  // column of outline pixels, the rest is interior.
  Canvas c(8, 8);
  c.dc.selectPen(Pen::solid(kBlue, 1));
  c.dc.selectBrush(Brush::solid(kRed));
  // The centre row is 4 - 30000 + 30000 = 4 and the radius 30000. Four rows from the centre the
  // edge has moved by about 16 / 60000 of a pixel, so it stays in column 0 over the whole surface.
  c.dc.ellipse(Rect::xywh(0, 4 - 30000, 60001, 60001));
  for (int32_t y = 0; y < 8; ++y) {
    EXPECT_EQ(gfxtest::colorAt(c.surface, 0, y), kBlue) << y;
    EXPECT_EQ(gfxtest::colorAt(c.surface, 4, y), kRed) << y;
  }
}

TEST(Ellipse, WidePenIsCentredOnTheOutline) {
  Canvas c(40, 40);
  c.dc.selectPen(Pen::solid(kRed, 5));
  c.dc.selectBrush(Brush::null());
  c.dc.ellipse({10, 10, 31, 31});
  Rect b = gfxtest::boundsOf(pixelsNot(c.surface, kWhite));
  // The outline's centre runs over columns and rows 10 to 30. A pen of 5 adds 2 pixels on each
  // side, giving 8 to 32 and an excluded edge of 33.
  EXPECT_EQ(b, (Rect{8, 8, 33, 33})) << picture(c.surface, kWhite);
  EXPECT_EQ(gfxtest::colorAt(c.surface, 20, 20), kWhite);
}

// A shape of one form and pen is drawn the same wherever it lies, however the
// clip cuts it and whatever the pen mix: the picture of the first drawing,
// moved, cut by the clip, mixed as the mix says.
TEST(Ellipse, RepeatedShapesDrawAlikeWhereverTheyLie) {
  enum class Form { Ellipse, RoundRect, Star, Zigzag };
  struct ShapeCase {
    const char* what;
    Form form;
    Pen pen;
    bool filled;
  };
  const ShapeCase cases[] = {
      {"framed ellipse", Form::Ellipse, Pen::solid(kBlue, 1), true},
      {"wide-pen ellipse", Form::Ellipse, Pen::solid(kBlue, 4), false},
      {"dashed ellipse", Form::Ellipse, Pen{PenStyle::Dash, 1, kBlue}, true},
      {"filled round rectangle", Form::RoundRect, Pen::null(), true},
      {"framed round rectangle", Form::RoundRect, Pen::solid(kBlue, 3), true},
      {"star filled by winding", Form::Star, Pen::solid(kBlue, 1), true},
      {"star with a wide mitred pen", Form::Star, Pen{PenStyle::Solid, 3, kBlue, PenCap::Flat, PenJoin::Miter}, false},
      {"wide zigzag line", Form::Zigzag, Pen::flat(kBlue, 5), false},
  };
  constexpr Rect kShape{0, 0, 27, 19};
  for (const ShapeCase& cc : cases) {
    // Pen, brush and fill mode are set on each call, so a fresh canvas and one drawn on before
    // start from the same settings. Only clip and pen mix are left to the caller.
    auto draw = [&](Canvas& c, int32_t dx, int32_t dy) {
      c.dc.selectPen(cc.pen);
      c.dc.selectBrush(cc.filled ? Brush::solid(kRed) : Brush::null());
      c.dc.setFillMode(FillMode::Winding);
      Rect box{kShape.left + dx, kShape.top + dy, kShape.right + dx, kShape.bottom + dy};
      const Point star[] = {{13 + dx, 0 + dy}, {21 + dx, 18 + dy}, {0 + dx, 6 + dy}, {26 + dx, 6 + dy}, {5 + dx, 18 + dy}};
      const Point zigzag[] = {{2 + dx, 2 + dy}, {9 + dx, 16 + dy}, {17 + dx, 3 + dy}, {25 + dx, 15 + dy}};
      switch (cc.form) {
        case Form::Ellipse: c.dc.ellipse(box); break;
        case Form::RoundRect: c.dc.roundRect(box, 12, 8); break;
        case Form::Star: c.dc.polygon(star); break;
        case Form::Zigzag: c.dc.polyline(zigzag); break;
      }
    };
    Canvas first(40, 40);
    draw(first, 5, 5);
    // An empty first picture would make the comparisons below meaningless, so the case stops here
    // if nothing was drawn.
    ASSERT_FALSE(pixelsNot(first.surface, kWhite).empty()) << cc.what;
    struct Placement {
      int32_t dx, dy;
      bool clipped;
    };
    // The first placement lies free on the surface, the second loses its left 9 columns at the
    // edge, and the third is cut by the region.
    for (Placement pl : {Placement{11, 14, false}, Placement{-9, 7, false}, Placement{9, 12, true}}) {
      Canvas again(40, 40);
      // The region is an L: the upper 20 rows in full width and, below them, the left 18 columns.
      // The shape at (9, 12) lies across its inner corner, so the cut is not a plain rectangle.
      Region clip = Region(Rect{0, 0, 40, 20}).united(Region(Rect{0, 20, 18, 40}));
      if (pl.clipped) again.dc.selectClipRegion(&clip);
      draw(again, pl.dx, pl.dy);
      for (int32_t y = 0; y < 40; ++y)
        for (int32_t x = 0; x < 40; ++x) {
          // This maps a pixel back to the first drawing, which was made at (5, 5). For the
          // placement at -9, column 0 comes from column 0 + 9 + 5 = 14.
          int32_t fx = x - pl.dx + 5, fy = y - pl.dy + 5;
          ColorRef want = fx >= 0 && fx < 40 && fy >= 0 && fy < 40 ? gfxtest::colorAt(first.surface, fx, fy) : kWhite;
          if (pl.clipped && !clip.contains(x, y)) want = kWhite;
          ASSERT_EQ(gfxtest::colorAt(again.surface, x, y), want)
              << cc.what << " moved by " << pl.dx << "," << pl.dy << " at " << x << "," << y;
        }
    }
    // Exclusive-or twice gives the picture back.
    Canvas plain(40, 40);
    plain.dc.fillRect({0, 0, 40, 20}, kRed);
    Canvas mixed(40, 40);
    // Red above row 20 and white below give the shape two backgrounds, so restoring has to work
    // pixel by pixel and not by painting one colour.
    mixed.dc.fillRect({0, 0, 40, 20}, kRed);
    mixed.dc.setPenMix(PenMix::XorPen);
    draw(mixed, 5, 5);
    // The first pass has to change something; otherwise the comparison after the second pass would
    // succeed without any drawing.
    EXPECT_NE(pixelsNot(mixed.surface, kWhite), pixelsNot(plain.surface, kWhite)) << cc.what;
    draw(mixed, 5, 5);
    for (int32_t y = 0; y < 40; ++y)
      for (int32_t x = 0; x < 40; ++x)
        ASSERT_EQ(gfxtest::colorAt(mixed.surface, x, y), gfxtest::colorAt(plain.surface, x, y)) << cc.what;
  }
}

TEST(RoundRect, CornersAreCutAndEdgesStraight) {
  Canvas c(40, 30);
  c.dc.selectPen(Pen::solid(kBlue, 1));
  c.dc.selectBrush(Brush::solid(kRed));
  c.dc.roundRect({5, 5, 35, 25}, 10, 10);
  EXPECT_EQ(gfxtest::boundsOf(pixelsNot(c.surface, kWhite)), (Rect{5, 5, 35, 25}));
  EXPECT_EQ(gfxtest::colorAt(c.surface, 5, 5), kWhite);
  EXPECT_EQ(gfxtest::colorAt(c.surface, 20, 5), kBlue);
  // Column 34 is the last inside the box, as the right edge 35 is excluded. The straight sides
  // keep the outline colour there, while the corner pixel (5, 5) lies outside the rounding.
  EXPECT_EQ(gfxtest::colorAt(c.surface, 34, 15), kBlue);
  EXPECT_EQ(gfxtest::colorAt(c.surface, 20, 15), kRed);
}

// Angle 0 points right, to (30, 20), and positive angles turn counter-clockwise on the screen. As
// y grows downwards, a sweep of 90 ends at the top, (20, 10), and -90 at the bottom, (20, 30).
TEST(Arc, RunsCounterClockwiseAndEndsAtItsEndPoint) {
  struct Case {
    float start, sweep;
    Point end;
    bool upperRight;  // all pixels right of and above the centre, else right and below
  } cases[] = {{0, 90, {20, 10}, true}, {0, -90, {20, 30}, false}};
  for (const Case& k : cases) {
    Canvas c(40, 40);
    c.dc.selectPen(Pen::solid(kRed, 1));
    c.dc.moveTo(30, 20);  // the arc's start: no lead-in line
    c.dc.angleArc(20, 20, 10, k.start, k.sweep);
    EXPECT_EQ(c.dc.currentPosition(), k.end);
    std::set<Pixel> drawn = pixelsNot(c.surface, kWhite);
    ASSERT_GT(drawn.size(), 10u);
    for (const Pixel& p : drawn) {
      double r = std::hypot(p.first - 20, p.second - 20);
      EXPECT_NEAR(r, 10, 1.5) << p.first << "," << p.second;
      // The limits 19 and 21 leave one pixel of rounding around the centre at 20; a sweep in the
      // wrong direction goes far beyond them.
      EXPECT_GE(p.first, 19);
      if (k.upperRight)
        EXPECT_LE(p.second, 21);
      else
        EXPECT_GE(p.second, 19);
    }
  }
}

TEST(Arc, LeadInLineJoinsTheCurrentPosition) {
  Canvas c(40, 40);
  c.dc.selectPen(Pen::solid(kRed, 1));
  c.dc.moveTo(0, 20);
  c.dc.angleArc(20, 20, 10, 0, 45);
  EXPECT_EQ(gfxtest::colorAt(c.surface, 5, 20), kRed);
  // This point is only 5 from the centre of a circle of radius 10, so the arc itself cannot light
  // it: the lead-in runs on through the circle to the arc's start at (30, 20).
  EXPECT_EQ(gfxtest::colorAt(c.surface, 25, 20), kRed);
}

// ---- pen mix

TEST(PenMix, InvertingOutlineTwiceRestoresThePicture) {
  for (PixelFormat f : {PixelFormat::Rgb565, PixelFormat::Bgr24, PixelFormat::Bgrx32}) {
    Canvas c(20, 20, f, rgb(0x12, 0x34, 0x56));
    // The frame spans columns 3 to 14 and so crosses from the white half into the dark one, which
    // checks the inversion on two backgrounds.
    c.dc.fillRect({0, 0, 10, 20}, kWhite);
    std::vector<uint8_t> before = c.surface.dibBytes();
    const int32_t x = 3, y = 4, w = 12, h = 9;
    // The fifth point closes the frame. Each segment leaves out its end point, so a corner is
    // inverted once; twice would restore it and leave a hole in the frame.
    const Point outline[] = {{x, y}, {x + w - 1, y}, {x + w - 1, y + h - 1}, {x, y + h - 1}, {x, y}};
    c.dc.selectPen(Pen::solid(0, 1));
    c.dc.setPenMix(PenMix::NotDest);

    c.dc.polyline(outline);
    int32_t changed = 0;
    for (int32_t yy = 0; yy < 20; ++yy)
      for (int32_t xx = 0; xx < 20; ++xx) {
        bool onFrame = (xx == x || xx == x + w - 1 || yy == y || yy == y + h - 1) && xx >= x && xx < x + w &&
                       yy >= y && yy < y + h;
        ColorRef now = gfxtest::colorAt(c.surface, xx, yy);
        // The expected background passes through the surface's own format, so the bits lost in
        // 5-6-5 are missing on both sides of the comparison.
        ColorRef was = fromNative(f, toNative(f, xx < 10 ? kWhite : rgb(0x12, 0x34, 0x56)));
        if (onFrame) {
          // The inversion acts on the stored bits and the pen colour plays no part. The mask cuts
          // the complement to the 16 bits of 5-6-5 or to the 24 colour bits of the other formats.
          EXPECT_EQ(toNative(f, now), ~toNative(f, was) & (f == PixelFormat::Rgb565 ? 0xFFFFu : 0xFFFFFFu));
          ++changed;
        } else {
          EXPECT_EQ(now, was);
        }
      }
    // For 12 x 9 this is 2 * 21 - 4 = 38: the four corners belong to two sides each and are
    // counted once.
    EXPECT_EQ(changed, 2 * (w + h) - 4);
    c.dc.polyline(outline);
    EXPECT_EQ(c.surface.dibBytes(), before) << int(f);
  }
}

TEST(PenMix, XorPenAndShapesToo) {
  Canvas c(10, 10, PixelFormat::Bgrx32, rgb(0xF0, 0x0F, 0xFF));
  c.dc.setPenMix(PenMix::XorPen);
  // The null pen leaves the fill alone to be mixed. Per channel that gives 0xF0 xor 0xFF = 0x0F,
  // 0x0F xor 0xFF = 0xF0 and 0xFF xor 0 = 0xFF.
  c.dc.selectPen(Pen::null());
  c.dc.selectBrush(Brush::solid(rgb(0xFF, 0xFF, 0x00)));
  const Point square[] = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
  c.dc.polygon(square);
  EXPECT_EQ(gfxtest::colorAt(c.surface, 1, 1), rgb(0x0F, 0xF0, 0xFF));
  EXPECT_EQ(gfxtest::colorAt(c.surface, 5, 5), rgb(0xF0, 0x0F, 0xFF));
}

// ---- gradients

TEST(Gradient, EndsInItsTwoColoursAndMovesOneWay) {
  // Red rises, green falls and blue is equal in both colours, so the checks below cover a channel
  // moving each way and one that must not drift.
  const ColorRef from = rgb(0, 200, 10), to = rgb(255, 100, 10);
  for (GradientDirection dir : {GradientDirection::Horizontal, GradientDirection::Vertical}) {
    Canvas c(20, 20);
    bool horizontal = dir == GradientDirection::Horizontal;
    c.dc.gradientFill({2, 3, 12, 11}, from, to, dir);
    EXPECT_EQ(pixelsNot(c.surface, kWhite), rectPixels({2, 3, 12, 11}));
    EXPECT_EQ(gfxtest::colorAt(c.surface, 2, 3), from);
    // The pixel (11, 10) is the last inside the rectangle and holds the end colour exactly, so the
    // blend runs from the first pixel to the last and not to the excluded edge.
    EXPECT_EQ(gfxtest::colorAt(c.surface, 11, 10), to);
    // This is the corner at the far side across the direction of the blend. It still has the start
    // colour, so the colour changes along one axis only.
    EXPECT_EQ(gfxtest::colorAt(c.surface, horizontal ? 2 : 11, horizontal ? 10 : 3), from);
    // The rectangle is 10 columns wide and 8 rows high, so this is the number of steps along the
    // blend.
    int32_t n = horizontal ? 10 : 8;
    for (int32_t i = 1; i < n; ++i) {
      ColorRef prev = gfxtest::colorAt(c.surface, horizontal ? 2 + i - 1 : 5, horizontal ? 5 : 3 + i - 1);
      ColorRef cur = gfxtest::colorAt(c.surface, horizontal ? 2 + i : 5, horizontal ? 5 : 3 + i);
      EXPECT_GE(redOf(cur), redOf(prev));
      EXPECT_LE(greenOf(cur), greenOf(prev));
      EXPECT_EQ(blueOf(cur), 10);
    }
  }
}

TEST(Gradient, OnePixelWideTakesTheStartColour) {
  Canvas c(4, 4);
  // With a single column the first and the last position fall together, and the start colour wins.
  c.dc.gradientFill({1, 0, 2, 4}, kRed, kBlue, GradientDirection::Horizontal);
  EXPECT_EQ(pixelsOf(c.surface, kRed), rectPixels({1, 0, 2, 4}));
}

// ---- shared surfaces

TEST(SharedSurface, ListenerHearsOfChangesAndLostSurfacesRefuse) {
  Surface window = Surface::create(16, 16, PixelFormat::Bgrx32);
  std::vector<Rect> changes;
  // The listener gets the changed area with right and bottom excluded, so a single pixel is
  // reported as a 1 x 1 rectangle. The list is read directly after the calls, without any waiting.
  window.setShared([&changes](const Rect& r) { changes.push_back(r); });
  Dc dc(window);
  dc.fillRect({2, 3, 6, 8}, kRed);
  dc.setPixel(10, 10, kRed);
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0], (Rect{2, 3, 6, 8}));
  EXPECT_EQ(changes[1], (Rect{10, 10, 11, 11}));

  // Losing the surface also affects the context made on it before. The fill then fails with the
  // invalid-handle error and the listener hears nothing, so the list stays at two.
  window.markLost();
  setLastError(kErrorNone);
  EXPECT_FALSE(dc.fillRect({0, 0, 4, 4}, kBlue));
  EXPECT_EQ(lastError(), kErrorInvalidHandle);
  EXPECT_EQ(changes.size(), 2u);
}

}  // namespace
