// Wide pens, arcs and dashed curves: caps, joins, dash phase along curves,
// clipping and pen mixes that must touch each pixel once.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <functional>
#include <set>
#include <string>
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

namespace {


// Strokes shapes with wide and dashed pens on small canvases that start white, then checks single
// pixels, bounding boxes or the whole picture. Each test first selects pen, brush, mix or clip
// into the canvas's dc, since a draw call uses what is selected at that moment, and then reads the
// surface back. Here lit counts any colour but white as drawn, so it cannot tell pen from brush;
// tests that need this compare with kBlue and kRed. The mix and dash tests derive their expected
// pixels from a second, plainer drawing of the same shape.
bool lit(const Canvas& c, int32_t x, int32_t y) { return gfxtest::colorAt(c.surface, x, y) != kWhite; }

TEST(WidePen, CapsEndTheLineAsThePenSays) {
  struct Case {
    PenCap cap;
    Rect bounds;
    bool cornerLit;  // the pixel diagonally past the end
  } cases[] = {
      {PenCap::Flat, {10, 8, 30, 13}, false},
      {PenCap::Square, {8, 8, 33, 13}, true},
      {PenCap::Round, {8, 8, 32, 13}, false},
  };
  for (const Case& k : cases) {
    Canvas c(40, 20);
    c.dc.selectPen(Pen{PenStyle::Solid, 5, kRed, k.cap});
    c.dc.moveTo(10, 10);
    c.dc.lineTo(30, 10);
    // Right and bottom are exclusive. A pen 5 wide around y = 10 covers rows 8 to 12, hence bottom
    // 13. The square cap's last column is 32, the round cap's 31, the flat one's 29.
    EXPECT_EQ(gfxtest::boundsOf(pixelsNot(c.surface, kWhite)), k.bounds) << int(k.cap) << picture(c.surface, kWhite);
    // The stroke's bottom row tells square from round: there the round cap has already curved
    // away, though on the axis both reach column 31.
    EXPECT_EQ(lit(c, 31, 12), k.cornerLit) << int(k.cap);
    EXPECT_EQ(lit(c, 31, 10), k.cap != PenCap::Flat) << int(k.cap);
  }
}

TEST(WidePen, JoinsFillTheOuterCornerAsThePenSays) {
  // Right, then up: the outer corner lies below and right of (30, 30).
  struct Case {
    PenJoin join;
    bool corner;     // (32, 32): only a miter reaches it
    bool nearEdge;   // (32, 31): a miter and a round join, not a bevel
  } cases[] = {
      {PenJoin::Miter, true, true},
      {PenJoin::Round, false, true},
      {PenJoin::Bevel, false, false},
  };
  for (const Case& k : cases) {
    Canvas c(40, 40);
    c.dc.selectPen(Pen{PenStyle::Solid, 6, kRed, PenCap::Flat, k.join});
    const Point pts[] = {{10, 30}, {30, 30}, {30, 10}};
    c.dc.polyline(pts);
    // The pen reaches 3 pixels out from the corner at (30, 30). Measured to pixel centres, (32,
    // 32) is about 3.5 away and outside the round join's circle, while (32, 31) is about 2.9 away
    // and inside it.
    EXPECT_EQ(lit(c, 32, 32), k.corner) << int(k.join) << picture(c.surface, kWhite);
    EXPECT_EQ(lit(c, 32, 31), k.nearEdge) << int(k.join);
    EXPECT_TRUE(lit(c, 30, 30));
  }
}

TEST(WidePen, SharpMitersBeyondTheLimitAreBevelled) {
  Canvas c(100, 30);
  c.dc.selectPen(Pen{PenStyle::Solid, 4, kRed, PenCap::Flat, PenJoin::Miter});
  // The two legs close at about 7 degrees, so a full miter would run some 33 pixels past x = 60,
  // to about 93. The canvas is 100 wide, so such a spike would show in the bounds.
  const Point sharp[] = {{10, 10}, {60, 13}, {10, 16}};
  c.dc.polyline(sharp);
  EXPECT_LE(gfxtest::boundsOf(pixelsNot(c.surface, kWhite)).right, 63) << picture(c.surface, kWhite);
}

TEST(WidePen, PolygonsAndCurvesFillInsideTheirPen) {
  Canvas square(40, 40);
  square.dc.selectPen(Pen::solid(kBlue, 5));
  square.dc.selectBrush(Brush::solid(kRed));
  const Point pts[] = {{10, 10}, {30, 10}, {30, 30}, {10, 30}};
  square.dc.polygon(pts);
  EXPECT_EQ(gfxtest::colorAt(square.surface, 20, 20), kRed);
  // The pen is centred on the edge x = 10 and covers columns 8 to 12, so column 14 must already
  // show the brush.
  EXPECT_EQ(gfxtest::colorAt(square.surface, 10, 20), kBlue);
  EXPECT_EQ(gfxtest::colorAt(square.surface, 14, 20), kRed);

  // The pen is as wide as it says on either side of the ellipse.
  Canvas ring(60, 60);
  ring.dc.selectPen(Pen::solid(kBlue, 6));
  ring.dc.selectBrush(Brush::solid(kRed));
  ring.dc.ellipse({10, 10, 51, 51});
  int32_t left = 0, right = 0;
  // Row 30 passes through the ellipse's centre, where the outline runs upright, so the count of
  // blue pixels is the pen's true width.
  for (int32_t x = 0; x < 30; ++x) left += gfxtest::colorAt(ring.surface, x, 30) == kBlue;
  for (int32_t x = 30; x < 60; ++x) right += gfxtest::colorAt(ring.surface, x, 30) == kBlue;
  EXPECT_EQ(left, 6) << picture(ring.surface, kWhite);
  EXPECT_EQ(right, 6);
  EXPECT_EQ(gfxtest::colorAt(ring.surface, 30, 30), kRed);
}

TEST(WidePen, FillModeStillDecidesThePolygonsInside) {
  const Point star[] = {{20, 2}, {32, 36}, {2, 14}, {38, 14}, {8, 36}};
  for (FillMode mode : {FillMode::Alternate, FillMode::Winding}) {
    Canvas c(40, 40);
    c.dc.selectPen(Pen::solid(kBlue, 3));
    c.dc.selectBrush(Brush::solid(kRed));
    c.dc.setFillMode(mode);
    c.dc.polygon(star);
    // The star's outline winds twice around its centre. Winding fills any non-zero count;
    // Alternate fills only odd counts, so the centre stays white. The 3-wide pen does not reach
    // it.
    EXPECT_EQ(gfxtest::colorAt(c.surface, 20, 20), mode == FillMode::Winding ? kRed : kWhite)
        << picture(c.surface, kWhite);
  }
}

// Every shape that the scan draws in pieces: drawn with the exclusive-or mix
// on white it changes exactly the pixels the copy mix lights, each once;
// through a clip it shows the unclipped picture cut by the clip.
TEST(WidePen, EachPixelIsWrittenOnceAndOnlyWithinTheClip) {
  struct Case {
    const char* what;
    Pen pen;
    bool brush;
    std::function<void(Dc&)> draw;
  };
  // The first and third segments cross near (20, 18), so stroking segment by segment would write
  // those pixels twice.
  const Point crossing[] = {{4, 4}, {34, 30}, {34, 6}, {4, 30}, {20, 2}};
  const Point zigzag[] = {{3, 36}, {10, 4}, {17, 36}, {24, 4}, {31, 36}};
  const Case cases[] = {
      {"self-crossing polyline, round caps and joins", Pen::solid(kBlue, 5), false,
       [&](Dc& dc) { dc.polyline(crossing); }},
      {"zigzag with miters", Pen{PenStyle::Solid, 4, kBlue, PenCap::Square, PenJoin::Miter}, false,
       [&](Dc& dc) { dc.polyline(zigzag); }},
      {"filled polygon with a wide pen", Pen{PenStyle::Solid, 3, kBlue, PenCap::Flat, PenJoin::Bevel}, true,
       [&](Dc& dc) { dc.polygon(crossing); }},
      {"filled ellipse with a wide pen", Pen::solid(kBlue, 4), true, [](Dc& dc) { dc.ellipse({3, 5, 36, 30}); }},
      {"ellipse with a pen wider than its bend", Pen::solid(kBlue, 9), false,
       [](Dc& dc) { dc.ellipse({5, 10, 35, 22}); }},
      {"round rectangle with a wide pen", Pen::solid(kBlue, 3), true,
       [](Dc& dc) { dc.roundRect({4, 4, 36, 34}, 14, 10); }},
      {"dashed ellipse", Pen{PenStyle::DashDot, 1, kBlue}, true, [](Dc& dc) { dc.ellipse({2, 3, 37, 36}); }},
      {"dotted round rectangle", Pen{PenStyle::Dot, 1, kBlue}, true,
       [](Dc& dc) { dc.roundRect({4, 4, 36, 34}, 12, 12); }},
      {"thin arc with its lead-in", Pen::solid(kBlue, 1), false,
       [](Dc& dc) {
         dc.moveTo(2, 20);
         dc.angleArc(20, 20, 14, 0, 300);
       }},
      {"wide arc past a whole turn", Pen::solid(kBlue, 5), false,
       [](Dc& dc) {
         dc.moveTo(30, 20);
         // A sweep of 400 degrees retraces its first 40, and the lead-in from (30, 20) overlaps
         // the arc's start as well.
         dc.angleArc(20, 20, 12, 10, 400);
       }},
  };
  // An L shape: all columns above row 15, only columns 0 to 16 below, so spans are cut differently
  // from row to row.
  const Region clip = Region(Rect{0, 0, 40, 15}).united(Region(Rect{0, 15, 17, 40}));
  for (const Case& k : cases) {
    auto paint = [&](Canvas& c) {
      c.dc.selectPen(k.pen);
      c.dc.selectBrush(k.brush ? Brush::solid(kRed) : Brush::null());
      k.draw(c.dc);
    };
    Canvas copy(40, 40);
    paint(copy);
    // A blank picture would satisfy both comparisons below without testing anything.
    ASSERT_FALSE(pixelsNot(copy.surface, kWhite).empty()) << k.what;

    Canvas mixed(40, 40);
    mixed.dc.setPenMix(PenMix::XorPen);
    paint(mixed);
    Canvas clipped(40, 40);
    clipped.dc.selectClipRegion(&clip);
    paint(clipped);
    for (int32_t y = 0; y < 40; ++y)
      for (int32_t x = 0; x < 40; ++x) {
        uint32_t drawn = copy.surface.nativePixel(x, y);
        // The mix applies to brush pixels too. A copied 0x0000FF must come out as 0xFFFF00; a
        // second write would turn it back to 0xFFFFFF and fail here.
        ASSERT_EQ(mixed.surface.nativePixel(x, y), drawn == 0xFFFFFFu ? drawn : drawn ^ 0xFFFFFFu)
            << k.what << " at " << x << "," << y;
        ASSERT_EQ(clipped.surface.nativePixel(x, y), clip.contains(x, y) ? drawn : 0xFFFFFFu)
            << k.what << " at " << x << "," << y;
      }
  }
}

// The dash pattern runs clockwise along the outline from the ellipse's right
// end: in that order the dots come three on, three off, whatever the quadrant.
TEST(DashedCurve, PatternRunsOnAroundTheOutline) {
  Canvas solid(50, 40);
  solid.dc.selectBrush(Brush::null());
  solid.dc.selectPen(Pen::solid(kBlue, 1));
  solid.dc.ellipse({3, 4, 46, 35});
  Canvas dotted(50, 40);
  dotted.dc.selectBrush(Brush::null());
  dotted.dc.selectPen(Pen{PenStyle::Dot, 1, kBlue});
  dotted.dc.ellipse({3, 4, 46, 35});
  std::set<Pixel> outline = pixelsOf(solid.surface, kBlue);
  std::vector<std::pair<double, Pixel>> order;
  for (const Pixel& p : outline) {
    // The bounds 3..46 and 4..35 exclude their far edges, so the centre pixel is (24, 19). With y
    // growing downwards, atan2 rises clockwise.
    double a = std::atan2(p.second - 19.0, p.first - 24.0);  // clockwise on the screen
    // Angles above the centre come out negative and are moved up by a whole turn: straight up
    // becomes 3/2 pi. The tolerance keeps a rounding error at the right end from sorting the first
    // pixel last.
    order.push_back({a < -1e-9 ? a + 2 * M_PI : a, p});
  }
  std::sort(order.begin(), order.end());
  std::string seen, want;
  for (size_t i = 0; i < order.size(); ++i) {
    seen += gfxtest::colorAt(dotted.surface, order[i].second.first, order[i].second.second) == kBlue ? '#' : '.';
    want += i % 6 < 3 ? '#' : '.';
  }
  EXPECT_EQ(seen, want);
  std::set<Pixel> drawn = pixelsNot(dotted.surface, kWhite);
  EXPECT_TRUE(std::includes(outline.begin(), outline.end(), drawn.begin(), drawn.end()));
}

TEST(DashedCurve, ArcCarriesThePhaseOnFromItsLeadIn) {
  // Lead-in 26 .. 29 takes dots on, on, on, off; the arc's first pixel
  // (30, 20) is the pattern's fifth: off.
  Canvas c(40, 40);
  c.dc.selectPen(Pen{PenStyle::Dot, 1, kRed});
  c.dc.moveTo(26, 20);
  c.dc.angleArc(20, 20, 10, 0, 90);
  std::string row;
  for (int32_t x = 26; x <= 30; ++x) row += lit(c, x, 20) ? '#' : '.';
  EXPECT_EQ(row, "###..") << picture(c.surface, kWhite);
  // Arc angles grow anticlockwise on the screen, so 90 degrees is the top of the circle, and the
  // current position moves there.
  EXPECT_EQ(c.dc.currentPosition(), (Point{20, 10}));
}

TEST(RoundRect, CornersHalfAPixelWideKeepTheirInside) {
  Canvas c(30, 20);
  c.dc.selectPen(Pen::solid(kBlue, 1));
  c.dc.selectBrush(Brush::solid(kRed));
  c.dc.roundRect({5, 5, 25, 15}, 1, 9);
  EXPECT_EQ(gfxtest::colorAt(c.surface, 15, 10), kRed) << picture(c.surface, kWhite);
  // Row 7 lies within the height of the upper corners (9 / 2 = 4.5 rows from the top), where the
  // fill has to span from one corner curve to the other.
  EXPECT_EQ(gfxtest::colorAt(c.surface, 15, 7), kRed);
  EXPECT_EQ(gfxtest::colorAt(c.surface, 15, 5), kBlue);
  EXPECT_EQ(gfxtest::colorAt(c.surface, 5, 10), kBlue);
  EXPECT_EQ(gfxtest::colorAt(c.surface, 24, 10), kBlue);
}

}  // namespace
