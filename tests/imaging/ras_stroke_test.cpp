// Stroking: caps, joins and the outline traced with the pen.
#include <cmath>
#include <thread>
#include <utility>
#include <vector>

#include "ras_fixture.h"

using namespace rastest;

namespace {

class Stroke : public RasFixture {
 protected:
  // Coverage of a stroked path on a w x h A8 surface.
  static std::vector<uint8_t> stroked(RasPath* path, double width, int32_t w, int32_t h) {
    RasSurface* dst = RAS_createSurface(RAS_A8, w, h, nullptr);
    RasPaint black = solid(0xFF000000);
    RAS_strokePath(dst, &black, path, px(width), nullptr);
    return std::vector<uint8_t>(dst->pixels, dst->pixels + static_cast<size_t>(w) * h);
  }
  static std::vector<uint8_t> block(int32_t w, int32_t h, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    std::vector<uint8_t> out(static_cast<size_t>(w) * h, 0);
    for (int32_t y = y0; y < y1; ++y) {
      for (int32_t x = x0; x < x1; ++x) out[y * w + x] = 255;
    }
    return out;
  }
};

TEST_F(Stroke, ButtAndSquareCapsEndExactlyAtAndHalfAWidthBeyondTheEnds) {
  struct Case {
    int32_t cap;
    int32_t x0, x1;
  };
  for (Case c : {Case{RAS_CAP_BUTT, 2, 10}, Case{RAS_CAP_SQUARE, 1, 11}}) {
    MU_clearUtilHeap();
    RasPath* path = RAS_newPath();
    path->capMode = c.cap;
    RAS_moveTo(path, px(2), px(5));
    RAS_lineTo(path, px(10), px(5));
    EXPECT_EQ(stroked(path, 2, 12, 10), block(12, 10, c.x0, 4, c.x1, 6)) << "cap " << c.cap;
  }
}

TEST_F(Stroke, SquareCapsAtAnyAngleGiveTheExtendedRectangle) {
  // A segment with square caps covers the rectangle reaching half the width
  // beyond each end; filled as a polygon, that rectangle gives nearly the same
  // mask. Only the pen's polygon and the 12.4 grid may move an edge sample.
  for (double degrees : {0.0, 17.0, 31.0, 59.0, 120.0, 200.0, 290.0}) {
    MU_clearUtilHeap();
    const double a = degrees * M_PI / 180, dx = std::cos(a), dy = std::sin(a), r = 5;
    const double x0 = 32 - 12 * dx, y0 = 32 - 12 * dy, x1 = 32 + 12 * dx, y1 = 32 + 12 * dy;
    RasPath* path = RAS_newPath();
    path->capMode = RAS_CAP_SQUARE;
    RAS_moveTo(path, px(x0), px(y0));
    RAS_lineTo(path, px(x1), px(y1));
    std::vector<uint8_t> m = stroked(path, 2 * r, 64, 64);
    RasPath* box = RAS_newPath();
    const double ax = (dx + dy) * r, ay = (dy - dx) * r, bx = (dx - dy) * r, by = (dy + dx) * r;
    polygon(box, {{x0 - bx, y0 - by}, {x1 + ax, y1 + ay}, {x1 + bx, y1 + by}, {x0 - ax, y0 - ay}});
    std::vector<uint8_t> want = coverage(box, 64, 64, 0);
    int32_t worst = 0, total = 0;
    for (size_t i = 0; i < m.size(); ++i) {
      int32_t d = std::abs(int32_t{m[i]} - int32_t{want[i]});
      worst = std::max(worst, d);
      total += d;
    }
    EXPECT_LE(worst, 2 * 16 + 1) << degrees;  // two samples
    EXPECT_LE(total, 1000) << degrees;  // about 60 samples along 68 px of outline
  }
}

TEST_F(Stroke, ClosedOutlinesJoinRoundWhereTheyStartAsAtEveryOtherCorner) {
  // Square caps must not square off the corner where a closed outline starts:
  // each outer 3 x 3 corner block holds a quarter disc of radius 3 (7.07 px).
  RasPath* path = RAS_newPath();
  path->capMode = RAS_CAP_SQUARE;
  rect(path, 10, 10, 30, 30);
  std::vector<uint8_t> m = stroked(path, 6, 40, 40);
  for (auto [x0, y0] : {std::pair{7, 7}, std::pair{30, 7}, std::pair{30, 30}, std::pair{7, 30}}) {
    int32_t sum = 0;
    for (int32_t y = y0; y < y0 + 3; ++y) {
      for (int32_t x = x0; x < x0 + 3; ++x) sum += m[y * 40 + x];
    }
    EXPECT_NEAR(sum / 255.0, 9 * M_PI / 4, 0.3) << x0 << "," << y0;
  }
}

TEST_F(Stroke, RoundCapsBulgeHalfAWidthBeyondTheEnds) {
  RasPath* path = RAS_newPath();
  RAS_moveTo(path, px(3), px(5));
  RAS_lineTo(path, px(9), px(5));
  std::vector<uint8_t> m = stroked(path, 2, 12, 10);
  std::vector<uint8_t> butt = block(12, 10, 3, 4, 9, 6);
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 12; ++x) {
      uint8_t v = m[y * 12 + x];
      if (butt[y * 12 + x] == 255) {
        EXPECT_EQ(v, 255) << x << "," << y;
      } else if ((x == 2 || x == 9) && (y == 4 || y == 5)) {
        EXPECT_GT(v, 64) << x << "," << y;  // the cap's half disc
        EXPECT_LT(v, 255) << x << "," << y;
      } else {
        EXPECT_EQ(v, 0) << x << "," << y;
      }
    }
  }
}

TEST_F(Stroke, ClosedOutlinesKeepTheirInsideAndJoinRoundOutside) {
  RasPath* path = RAS_newPath();
  path->capMode = RAS_CAP_BUTT;
  rect(path, 3, 3, 11, 11);
  std::vector<uint8_t> m = stroked(path, 2, 14, 14);
  EXPECT_EQ(m[7 * 14 + 7], 0);  // inside
  EXPECT_EQ(m[7 * 14 + 2], 255);  // on the left side
  EXPECT_EQ(m[3 * 14 + 3], 255);  // inner corner
  EXPECT_GT(m[2 * 14 + 11], 0);  // outer corner: rounded, partly covered
  EXPECT_LT(m[2 * 14 + 11], 255);
  EXPECT_EQ(m[0], 0);
}

TEST_F(Stroke, DiagonalStrokesCoverTheirPensWidthAlongTheirLength) {
  // A pen of width 1 is a diamond: across a diagonal it is 1/sqrt(2) wide. Width 4
  // gives 16 vertices, two of them square to the diagonal.
  const std::pair<double, double> cases[] = {{1, std::sqrt(0.5)}, {4, 4}};
  for (auto [width, across] : cases) {
    MU_clearUtilHeap();
    RasPath* path = RAS_newPath();
    path->capMode = RAS_CAP_BUTT;
    RAS_moveTo(path, px(4), px(4));
    RAS_lineTo(path, px(28), px(28));
    std::vector<uint8_t> m = stroked(path, width, 32, 32);
    double sum = 0;
    for (uint8_t v : m) sum += v / 255.0;
    double area = 24 * std::sqrt(2.0) * across;
    EXPECT_NEAR(sum, area, 0.03 * area) << width;
  }
}

// What making a pen gives and takes of the util heap. `freeBytes` >= 0 first
// fills the heap so that only that much is left.
struct PenResult {
  int32_t k;
  std::vector<std::pair<int32_t, int32_t>> vertices;
  uint32_t heapTaken;
  bool operator==(const PenResult&) const = default;
};

PenResult makePen(const RasMatrix& m, int32_t hx, int32_t hy, int64_t freeBytes) {
  MU_clearUtilHeap();
  if (freeBytes >= 0) MU_allocUtil(MU_getHeapSize(6) - MU_getHeapUsed(6) - static_cast<uint32_t>(freeBytes));
  const uint32_t before = MU_getHeapUsed(6);
  RasPoint* pen = nullptr;
  PenResult r{RAS_makePen(m, hx, hy, &pen), {}, 0};
  for (int32_t i = 0; i < r.k; ++i) r.vertices.push_back({pen[i].x, pen[i].y});
  r.heapTaken = MU_getHeapUsed(6) - before;
  return r;
}

// Pens are kept between strokes: each pen made here, after the ones before it,
// must be the one a thread that never made a pen gets, and take as much of the
// util heap, also when that heap runs out part way.
TEST_F(Stroke, KeptPensAreTheFreshPenOfTheirWidthAndMatrix) {
  const RasMatrix id = RAS_IDENTITY;
  const RasMatrix turned{46341, 46341, -46341, 46341, 0, 0};
  auto with = [](RasMatrix m, int32_t RasMatrix::*field, int32_t delta) {
    m.*field += delta;
    return m;
  };
  struct Case {
    RasMatrix m;
    int32_t hx, hy;
    int64_t freeBytes;  // -1: the heap as it is
  } const cases[] = {
      {id, px(3), px(3), -1},
      {id, px(3), px(3), -1},
      {id, px(3) + 1, px(3), -1},
      {id, px(3), px(3) + 1, -1},
      {with(id, &RasMatrix::a, 1), px(3), px(3), -1},
      {with(id, &RasMatrix::b, 1), px(3), px(3), -1},
      {with(id, &RasMatrix::c, 1), px(3), px(3), -1},
      {with(id, &RasMatrix::d, -1), px(3), px(3), -1},
      {with(with(id, &RasMatrix::tx, px(7)), &RasMatrix::ty, px(5)), px(3), px(3), -1},
      {turned, px(3), px(3), -1},
      {turned, px(3), px(3), -1},
      {id, px(3), px(3), -1},
      {turned, px(40), px(40), -1},
      {turned, px(40), px(40), -1},
      {turned, px(40), px(40), 600},
      {turned, px(40), px(40), 800},
      {turned, px(40), px(40), 6500},
      {id, px(3), px(3), 400},
      {turned, px(3), px(3), 0},
  };
  int i = 0;
  for (const Case& c : cases) {
    PenResult kept = makePen(c.m, c.hx, c.hy, c.freeBytes);
    PenResult fresh;
    std::thread([&] { fresh = makePen(c.m, c.hx, c.hy, c.freeBytes); }).join();
    EXPECT_EQ(kept, fresh) << "case " << i;
    ++i;
  }
}

TEST_F(Stroke, ZeroWidthAndSinglePointsDrawNothingAndEndSafely) {
  RasPath* path = RAS_newPath();
  RAS_moveTo(path, px(2), px(2));
  RAS_lineTo(path, px(6), px(2));
  std::vector<uint8_t> none(100, 0);
  EXPECT_EQ(stroked(path, 0, 10, 10), none);
  RasPath* dot = RAS_newPath();
  RAS_moveTo(dot, px(5), px(5));
  EXPECT_EQ(stroked(dot, 3, 10, 10), none);
  // A back-and-forth path turns the pen all the way round at the reversal.
  RasPath* back = RAS_newPath();
  RAS_moveTo(back, px(2), px(5));
  RAS_lineTo(back, px(8), px(5));
  RAS_lineTo(back, px(2), px(5));
  EXPECT_EQ(stroked(back, 2, 10, 10)[5 * 10 + 5], 255);
}

}  // namespace
