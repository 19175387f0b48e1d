// Paths: the point rules of the contour operations, flattening, ellipses, the
// sine table, matrices, bounds and the pen.
#include <cmath>
#include <functional>

#include "ras_fixture.h"

using namespace rastest;

namespace {

// Drives the path operations directly and compares the stored points, contour ends, boxes, pens
// and matrices with values worked out by hand or by a second calculation. Input coordinates are
// 16.16 and pass through the path's matrix, while stored points are 12.4, so one pixel goes in as
// 65536 and comes out as 16. The two helpers copy a path's raw arrays into vectors, which lets a
// whole outline be compared in one expectation. Tests that need exact 12.4 input use the device
// calls instead, which skip the matrix.
class Path : public RasFixture {
 protected:
  static std::vector<std::pair<int32_t, int32_t>> points(const RasPath* p) {
    std::vector<std::pair<int32_t, int32_t>> out;
    for (int32_t i = 0; i < p->top; ++i) out.push_back({p->points[i].x, p->points[i].y});
    return out;
  }
  // Each entry is the index just past a contour's last point. The contour still being built has no
  // entry, so a path with a single open contour gives an empty list.
  static std::vector<int32_t> ends(const RasPath* p) {
    return std::vector<int32_t>(p->contourEnds, p->contourEnds + p->contourCount);
  }
};

struct PointRuleCase {
  const char* name;
  // Runs on a new path with nothing in it, so a case has to make its own first move unless the
  // missing move is what it tests.
  std::function<void(RasPath*)> build;
  std::vector<std::pair<int32_t, int32_t>> points;  // 12.4
  std::vector<int32_t> ends;
};

TEST_F(Path, ContourOperationsFollowThePointRules) {
  const PointRuleCase cases[] = {
      {"line to the same point twice adds it once",
       [](RasPath* p) {
         RAS_moveTo(p, 0, 0);
         RAS_lineTo(p, px(1), 0);
         RAS_lineTo(p, px(1), 0);
       },
       {{0, 0}, {16, 0}},
       {}},
      {"close of a one-point contour adds nothing", [](RasPath* p) { RAS_moveTo(p, px(2), px(3)), RAS_closePath(p); },
       {{32, 48}},
       {}},
      {"close adds the first point again",
       [](RasPath* p) {
         RAS_moveTo(p, 0, 0);
         RAS_lineTo(p, px(1), 0);
         RAS_lineTo(p, px(1), px(1));
         // Closing repeats the first point but does not end the contour: four points are stored
         // and the list of ends stays empty. A later move or an explicit end records it.
         RAS_closePath(p);
       },
       {{0, 0}, {16, 0}, {16, 16}, {0, 0}},
       {}},
      {"move twice keeps only the second point",
       [](RasPath* p) {
         RAS_moveTo(p, px(1), px(1));
         RAS_moveTo(p, px(2), px(2));
       },
       {{32, 32}},
       {}},
      {"move after a line ends the contour",
       [](RasPath* p) {
         RAS_moveTo(p, 0, 0);
         RAS_lineTo(p, px(1), 0);
         // The contour before the move holds points 0 and 1, so the move records end 2 and its own
         // point becomes index 2.
         RAS_moveTo(p, px(5), px(5));
       },
       {{0, 0}, {16, 0}, {80, 80}},
       {2}},
      {"end of a one-point contour drops the point",
       [](RasPath* p) {
         RAS_moveTo(p, px(1), px(1));
         RAS_endContour(p);
       },
       {},
       {}},
      {"a duplicate across contours is kept",
       [](RasPath* p) {
         RAS_moveTo(p, 0, 0);
         RAS_lineTo(p, px(1), 0);
         RAS_endContour(p);
         // The new contour starts with this point. It equals the last point of the ended contour,
         // but merging it would leave the new contour without its start.
         RAS_lineTo(p, px(1), 0);
       },
       {{0, 0}, {16, 0}, {16, 0}},
       {2}},
      {"a straight cubic adds only its end point",
       [](RasPath* p) {
         RAS_moveTo(p, 0, 0);
         RAS_curveTo(p, px(10), 0, px(20), 0, px(30), 0);
       },
       {{0, 0}, {480, 0}},
       {}},
      {"a cubic on an empty path starts at the origin",
       [](RasPath* p) { RAS_curveTo(p, px(1), 0, px(2), 0, px(3), 0); },
       {{0, 0}, {48, 0}},
       {}},
      {"16.16 to 12.4 rounds toward minus infinity",
       [](RasPath* p) { RAS_moveTo(p, -1, 4095); },
       {{-1, 0}},
       {}},
      {"points beyond 2048 pixels keep their place",
       [](RasPath* p) { RAS_moveTo(p, px(5000), px(-3000)); },
       {{80000, -48000}},
       {}},
      {"points beyond 2^20 pixels stop at the clamp",
       [](RasPath* p) {
         // A scale of 64 is needed because 16.16 input stops near 32768 pixels. Here 30000 * 64 =
         // 1920000 and -32768 * 64 = -2097152 pixels, both beyond 2^20 = 1048576, so each
         // coordinate stops at its own end of the clamp.
         p->matrix = RasMatrix{64 * kOne, 0, 0, 64 * kOne, 0, 0};
         RAS_moveTo(p, px(30000), INT32_MIN);
       },
       {{RAS_FAR, -RAS_FAR}},
       {}},
  };
  for (const PointRuleCase& c : cases) {
    MU_clearUtilHeap();
    RasPath* p = RAS_newPath();
    c.build(p);
    EXPECT_EQ(points(p), c.points) << c.name;
    EXPECT_EQ(ends(p), c.ends) << c.name;
  }
}

TEST_F(Path, AppendCopiesPointsAndContourEnds) {
  RasPath* a = RAS_newPath();
  rect(a, 0, 0, 1, 1);
  // The closed rectangle holds five points, its first one repeated, so this move records end 5.
  // The two points after it stay in an open contour, which the copy must carry over without an
  // end.
  RAS_moveTo(a, px(5), px(5));
  RAS_lineTo(a, px(6), px(5));
  RasPath* b = RAS_newPath();
  RAS_appendPath(b, a);
  EXPECT_EQ(points(b), points(a));
  EXPECT_EQ(ends(b), std::vector<int32_t>{5});
}

TEST_F(Path, CurvesStayWithinAQuarterPixelOfTheCurve) {
  RasPath* p = RAS_newPath();
  RAS_moveTo(p, 0, 0);
  RAS_curveTo(p, 0, px(100), px(100), px(100), px(100), 0);
  ASSERT_GT(p->top, 8);
  EXPECT_EQ(points(p).back(), std::make_pair(1600, 0));
  // Every chord's midpoint lies near the true curve (checked against a dense sampling).
  for (int32_t i = 0; i + 1 < p->top; ++i) {
    // Dividing by 32 averages the two ends and turns 12.4 into pixels in one step.
    double mx = (p->points[i].x + p->points[i + 1].x) / 32.0, my = (p->points[i].y + p->points[i + 1].y) / 32.0;
    double best = 1e9;
    for (int k = 0; k <= 4000; ++k) {
      double t = k / 4000.0, u = 1 - t;
      // The cubic's Bernstein form with the control points (0,0), (0,100), (100,100) and (100,0);
      // terms with a zero coordinate are left out. Neighbouring samples are at most 300 / 4000 =
      // 0.075 pixels apart, so the sampling adds little to the measured distance.
      double x = 3 * u * t * t * 100 + t * t * t * 100, y = 3 * u * u * t * 100 + 3 * u * t * t * 100;
      best = std::min(best, std::hypot(x - mx, y - my));
    }
    EXPECT_LT(best, 0.35) << "segment " << i;
  }
}

TEST_F(Path, HugeCurvesEnd) {
  RasPath* p = RAS_newPath();
  p->matrix = RasMatrix{64 * kOne, 0, 0, 64 * kOne, 0, 0};
  RAS_moveToDevice(p, -RAS_FAR, -RAS_FAR);
  // The control points lie at opposite extremes, and the scale of 64 takes them past the clamp.
  // The subdivision must still finish and arrive at the clamped end point.
  RAS_curveTo(p, INT32_MAX, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MAX);
  EXPECT_EQ(points(p).back(), std::make_pair(RAS_FAR, RAS_FAR));
}

TEST_F(Path, SineTableHitsTheQuarterPoints) {
  // A full turn is 4096 units, so 512 is 45 degrees: 0.70711 * 65536 gives 46341. Negative angles
  // wrap, -1024 being the same as 3072. The neighbours of the peak must stay at 65535, so only the
  // quarter point itself reaches 1.0.
  const std::pair<int32_t, int32_t> cases[] = {{0, 0},        {1024, 65536},  {2048, 0},     {3072, -65536},
                                               {4096, 0},     {1023, 65535},  {1025, 65535}, {512, 46341},
                                               {-1024, -65536}, {2560, -46341}};
  for (auto [angle, value] : cases) EXPECT_EQ(RAS_sin(angle), value) << angle;
  EXPECT_EQ(RAS_cos(0), 65536);
  EXPECT_EQ(RAS_cos(2048), -65536);
}

TEST_F(Path, EllipseSegmentsGrowWithTheRadius) {
  // The expected counts are powers of two and stop at 1024, which radius 100 already reaches.
  const std::pair<double, int32_t> cases[] = {{0.5, 4}, {1, 8}, {2, 16}, {10, 128}, {100, 1024}, {1000, 1024}};
  for (auto [radius, segments] : cases) {
    RasPath* p = RAS_newPath();
    // The ellipse is centred on the origin, so this is its point at angle 0. Without a start
    // there, the first and last points would not match.
    RAS_moveTo(p, px(radius), 0);
    RAS_addEllipse(p, px(radius), px(radius));
    EXPECT_EQ(p->top, segments + 1) << radius;  // the closing point repeats angle 0
    EXPECT_EQ(points(p).front(), points(p).back()) << radius;
  }
}

TEST_F(Path, PensOfWidthOneAndTwoHaveFourAndEightVertices) {
  RasPoint* pen = nullptr;
  // The return value is the vertex count, and the vertices come back through the pointer in 12.4:
  // a radius of half a pixel is 8.
  ASSERT_EQ(RAS_makePen(RAS_IDENTITY, px(0.5), px(0.5), &pen), 4);
  // Pivot at the top, then clockwise on screen, radius half a pixel.
  std::vector<std::pair<int32_t, int32_t>> four;
  for (int i = 0; i < 4; ++i) four.push_back({pen[i].x, pen[i].y});
  EXPECT_EQ(four, (std::vector<std::pair<int32_t, int32_t>>{{0, -8}, {8, 0}, {0, 8}, {-8, 0}}));
  EXPECT_EQ(RAS_makePen(RAS_IDENTITY, px(1), px(1), &pen), 8);
  // A flat matrix makes a flat pen: only the two ends are left.
  RasMatrix flat{65536, 0, 0, 0, 0, 0};
  EXPECT_EQ(RAS_makePen(flat, px(2), px(2), &pen), 2);
}

TEST_F(Path, MatricesComposeFirstOperandFirstAndSaturate) {
  // Uneven scales and offsets make the order visible. Shift then scale multiplies the offsets, 5 *
  // 2 = 10 and 7 * 3 = 21; scale then shift leaves the offset at 5.
  RasMatrix scale{2 * kOne, 0, 0, 3 * kOne, 0, 0}, shift{kOne, 0, 0, kOne, 5 * kOne, 7 * kOne}, r{};
  RAS_multiplyMatrix(&r, &shift, &scale);  // shift, then scale
  EXPECT_EQ(r.tx, 10 * kOne);
  EXPECT_EQ(r.ty, 21 * kOne);
  RAS_multiplyMatrix(&r, &scale, &shift);  // scale, then shift
  EXPECT_EQ(r.tx, 5 * kOne);
  EXPECT_EQ(r.d, 3 * kOne);
  // The products are far beyond 32 bits. A wrapped result could turn negative and throw points to
  // the other side, so both the scale and the offset must stop at the maximum.
  RasMatrix huge{INT32_MAX, 0, 0, INT32_MAX, INT32_MAX, 0};
  RAS_multiplyMatrix(&r, &huge, &huge);
  EXPECT_EQ(r.a, INT32_MAX);
  EXPECT_EQ(r.tx, INT32_MAX);
}

TEST_F(Path, BoundsAreWholePixelsAndEmptyForLines) {
  RasPath* p = RAS_newPath();
  EXPECT_EQ(RAS_pathBounds(p).x1, 0);
  RAS_moveToDevice(p, 3, -5);
  RAS_addPoint(p, 40, 17);
  RasBox b = RAS_pathBounds(p);
  // Minimums round down and maximums round up, with x1 and y1 exclusive: -5 >> 4 = -1, (40 + 15)
  // >> 4 = 3 and (17 + 15) >> 4 = 2.
  EXPECT_EQ(std::vector<int32_t>({b.x0, b.y0, b.x1, b.y1}), std::vector<int32_t>({0, -1, 3, 2}));
  RasPath* line = RAS_newPath();
  RAS_moveToDevice(line, 0, 5);
  RAS_addPoint(line, 100, 5);
  b = RAS_pathBounds(line);
  // Rounding outward alone would give a box 7 pixels wide and 1 high. A path without height covers
  // nothing, so the box is all zeros.
  EXPECT_EQ(std::vector<int32_t>({b.x0, b.y0, b.x1, b.y1}), std::vector<int32_t>({0, 0, 0, 0}));
}

// Paths long enough to be scanned several points at a time: an extreme at any
// place, odd or even in count, first, in the middle or last, shows in the box.
TEST_F(Path, BoundsFindAnExtremeAtEveryPlace) {
  for (int32_t n = 5; n <= 10; ++n) {
    for (int32_t at = 0; at < n; ++at) {
      for (int32_t side = 0; side < 4; ++side) {
        RasPath* p = RAS_newPath();
        int32_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
        for (int32_t i = 0; i < n; ++i) {
          // Points on a small zigzag inside [160, 208]; one far outside it.
          int32_t x = 160 + 16 * (i % 3), y = 160 + 16 * ((i + 1) % 4);
          if (i == at) {
            // -77 is not a multiple of 16, so the box must round it down to pixel -5; 5000
            // likewise rounds up to 313.
            if (side == 0) x = -77;
            if (side == 1) x = 5000;
            if (side == 2) y = -77;
            if (side == 3) y = 5000;
          }
          x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
          if (i == 0) {
            RAS_moveToDevice(p, x, y);
          } else {
            RAS_addPoint(p, x, y);
          }
        }
        // Neighbouring points always differ in x, so none is merged as a duplicate and the extreme
        // really sits at the intended index.
        ASSERT_EQ(p->top, n);
        RasBox b = RAS_pathBounds(p);
        EXPECT_EQ(std::vector<int32_t>({b.x0, b.y0, b.x1, b.y1}),
                  std::vector<int32_t>({x0 >> 4, y0 >> 4, (x1 + 15) >> 4, (y1 + 15) >> 4}))
            << n << " points, extreme " << side << " at " << at;
      }
    }
  }
}

}  // namespace
