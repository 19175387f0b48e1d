// Scan conversion and filling: exact coverage bytes of small shapes, both fill
// rules, the mask's area against an area measured on fine scan lines for random
// polygons, and shapes far outside the surface.
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <numeric>
#include <random>
#include <string>

#include "core/config_record.h"
#include "ras_fixture.h"

using namespace rastest;

namespace {

class Scan : public RasFixture {};

struct ByteCase {
  const char* name;
  std::vector<std::pair<double, double>> outline;
  int32_t rule;
  std::vector<uint8_t> expected;  // a 2 x 2 mask
};

TEST_F(Scan, SmallShapesGiveExactBytes) {
  const ByteCase cases[] = {
      {"unit square, nonzero", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 0, {255, 0, 0, 0}},
      {"unit square, even-odd", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 1, {255, 0, 0, 0}},
      // 8 samples, one of them the 15-weight one.
      {"left half pixel", {{0, 0}, {0.5, 0}, {0.5, 1}, {0, 1}}, 0, {127, 0, 0, 0}},
      {"right half pixel", {{0.5, 0}, {1, 0}, {1, 1}, {0.5, 1}}, 0, {127, 0, 0, 0}},
      {"top half pixel", {{0, 0}, {1, 0}, {1, 0.5}, {0, 0.5}}, 0, {128, 0, 0, 0}},
      {"counter-clockwise square", {{0, 0}, {0, 1}, {1, 1}, {1, 0}}, 0, {255, 0, 0, 0}},
      {"two by one across a pixel edge", {{0.5, 0}, {1.5, 0}, {1.5, 1}, {0.5, 1}}, 0, {127, 127, 0, 0}},
      {"2 x 2 square", {{0, 0}, {2, 0}, {2, 2}, {0, 2}}, 0, {255, 255, 255, 255}},
  };
  for (const ByteCase& c : cases) {
    RasPath* path = RAS_newPath();
    bool first = true;
    for (auto [x, y] : c.outline) {
      if (first) RAS_moveTo(path, px(x), px(y));
      else RAS_lineTo(path, px(x), px(y));
      first = false;
    }
    RAS_closePath(path);
    EXPECT_EQ(coverage(path, 2, 2, c.rule), c.expected) << c.name;
  }
}

TEST_F(Scan, NestedSquaresFillSolidUnderNonzeroAndKeepTheHoleUnderEvenOdd) {
  RasPath* path = RAS_newPath();
  rect(path, 0, 0, 6, 6);
  rect(path, 2, 2, 4, 4);  // same direction
  std::vector<uint8_t> solid(36, 255), holed(36, 255);
  for (int y = 2; y < 4; ++y) {
    for (int x = 2; x < 4; ++x) holed[y * 6 + x] = 0;
  }
  EXPECT_EQ(coverage(path, 6, 6, 0), solid);
  EXPECT_EQ(coverage(path, 6, 6, 1), holed);
}

TEST_F(Scan, FillPathPlacesTheMaskAtThePathsBoxAndReusesTheSlot) {
  RasSurface* dst = RAS_createSurface(RAS_ARGB8888, 8, 8, nullptr);
  RasPath* path = RAS_newPath();
  rect(path, 2, 3, 5, 4);
  MaskSlot slot;
  RasPaint red = solid(0xFFFF0000);
  ASSERT_EQ(RAS_fillPath(dst, &red, path, &slot.surface), 0);
  ASSERT_NE(slot.surface, nullptr);
  EXPECT_EQ(slot.surface->width, 3);
  EXPECT_EQ(slot.surface->height, 1);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      EXPECT_EQ(pixel(dst, x, y), (y == 3 && x >= 2 && x < 5) ? 0xFFFF0000u : 0u) << x << "," << y;
    }
  }
  RasSurface* first = slot.surface;
  path->top = path->contourCount = 0;
  rect(path, 0, 0, 1, 1);
  ASSERT_EQ(RAS_fillPath(dst, &red, path, &slot.surface), 0);
  EXPECT_EQ(slot.surface, first);
  EXPECT_EQ(pixel(dst, 0, 0), 0xFFFF0000u);
}

struct GradientCalls {
  int32_t calls = 0;
};

int32_t countingSpan(void* context, uint32_t* row, int32_t firstX, int32_t lastX, int32_t) {
  ++static_cast<GradientCalls*>(context)->calls;
  for (int32_t x = firstX; x <= lastX; ++x) row[x - firstX] = 0xFF000000u | static_cast<uint32_t>(x);
  return 0;
}

TEST_F(Scan, ShapePaintsAreGradientsWithARowSurfaceAndSolidWithout) {
  RasSurface* dst = RAS_createSurface(RAS_ARGB8888, 8, 8, nullptr);
  RasSurface* row = RAS_createSurface(RAS_ARGB8888, 8, 1, nullptr);
  RasPath* path = RAS_newPath();
  rect(path, 1, 1, 5, 3);
  GradientCalls calls;
  for (int32_t kind : {2, 3}) {
    calls.calls = 0;
    ASSERT_EQ(RAS_fillPathWithShapePaint(dst, 0xFFFFFFFF, row, 0, path, nullptr, kind, countingSpan, &calls), 0);
    EXPECT_EQ(calls.calls, 2) << kind;  // one span per row of the mask
    EXPECT_EQ(pixel(dst, 3, 2), 0xFF000003u) << kind;
  }
  calls.calls = 0;
  ASSERT_EQ(RAS_fillPathWithShapePaint(dst, 0xFF00FF00, nullptr, 0, path, nullptr, 2, countingSpan, &calls), 0);
  EXPECT_EQ(calls.calls, 0);
  EXPECT_EQ(pixel(dst, 3, 2), 0xFF00FF00u);
}

// A span that answers a row of one colour writes only its first pixel; the
// rest of the row surface holds what an earlier row left there.
int32_t flatSpan(void* context, uint32_t* row, int32_t, int32_t, int32_t y) {
  ++static_cast<GradientCalls*>(context)->calls;
  row[0] = 0xFF000000u | static_cast<uint32_t>(y * 0x010101);
  return 1;
}

TEST_F(Scan, RowsOfOneColourPaintEveryCoveredPixel) {
  // Wide fills composite runs, narrow ones a coverage row, and a translucent
  // destination goes through the blend: each must spread the one colour.
  struct Case {
    int32_t width;
    uint32_t background;
  } cases[] = {{60, 0}, {60, 0x80204060}, {7, 0}, {7, 0x80204060}};
  for (const Case& c : cases) {
    RasSurface* dst = RAS_createSurface(RAS_ARGB8888, 64, 6, nullptr);
    RasSurface* row = RAS_createSurface(RAS_ARGB8888, 64, 1, nullptr);
    ASSERT_NE(row, nullptr);
    std::fill_n(reinterpret_cast<uint32_t*>(row->pixels), 64, 0xFFDEAD00u);  // never a colour of the span
    std::fill_n(reinterpret_cast<uint32_t*>(dst->pixels), 64 * 6, c.background);
    RasPath* path = RAS_newPath();
    rect(path, 1, 1, 1 + c.width, 5);
    GradientCalls calls;
    ASSERT_EQ(RAS_fillPathWithShapePaint(dst, 0, row, 0, path, nullptr, 2, flatSpan, &calls), 0);
    EXPECT_EQ(calls.calls, 4) << c.width;
    for (int32_t y = 1; y < 5; ++y) {
      for (int32_t x = 1; x < 1 + c.width; ++x)
        ASSERT_EQ(pixel(dst, x, y), 0xFF000000u | static_cast<uint32_t>(y * 0x010101)) << c.width << " " << x << "," << y;
    }
    EXPECT_EQ(pixel(dst, 0, 2), c.background);
    EXPECT_EQ(pixel(dst, 1 + c.width, 2), c.background);
  }
  // The whole-mask composite spreads it too.
  RasSurface* dst = RAS_createSurface(RAS_ARGB8888, 10, 4, nullptr);
  RasSurface* row = RAS_createSurface(RAS_ARGB8888, 10, 1, nullptr);
  std::fill_n(reinterpret_cast<uint32_t*>(row->pixels), 10, 0xFFDEAD00u);
  GradientCalls calls;
  RasPaint paint{};
  paint.kind = RAS_PAINT_LINEAR;
  paint.surface = row;
  paint.span = flatSpan;
  paint.spanContext = &calls;
  RAS_composite(dst, 0, 0, &paint, 0, 0, nullptr, 10, 4);
  EXPECT_EQ(calls.calls, 4);
  for (int32_t x = 0; x < 10; ++x) EXPECT_EQ(pixel(dst, x, 3), 0xFF030303u) << x;
}

TEST_F(Scan, DegenerateAndEmptyPathsFillNothing) {
  RasSurface* dst = RAS_createSurface(RAS_A8, 8, 8, nullptr);
  RasPaint black = solid(0xFF000000);
  RasPath* line = RAS_newPath();
  RAS_moveTo(line, px(1), px(1));
  RAS_lineTo(line, px(6), px(1));
  RasPath* empty = RAS_newPath();
  MaskSlot slot;
  EXPECT_EQ(RAS_fillPath(dst, &black, line, &slot.surface), 0);
  EXPECT_EQ(RAS_fillPath(dst, &black, empty, &slot.surface), 0);
  EXPECT_EQ(slot.surface, nullptr);
  EXPECT_EQ(std::accumulate(dst->pixels, dst->pixels + 64, 0), 0);
}

// ---- Area of random polygons against fine scan lines ----

using Contour = std::vector<RasPoint>;  // 12.4

// Area covered on fine scan lines: under the nonzero rule, where the total winding
// is not 0; under even-odd, where an odd number of contours (each nonzero) cover.
double measuredArea(const std::vector<Contour>& contours, int32_t rule, int32_t height) {
  constexpr int kLines = 64;
  double area = 0;
  for (int line = 0; line < height * kLines; ++line) {
    double y = (line + 0.5) / kLines;
    std::vector<std::pair<double, int>> events;  // x, winding change (per contour index for even-odd)
    std::vector<std::vector<std::pair<double, int>>> perContour(contours.size());
    for (size_t c = 0; c < contours.size(); ++c) {
      const Contour& k = contours[c];
      for (size_t i = 0; i < k.size(); ++i) {
        RasPoint a = k[i], b = k[(i + 1) % k.size()];
        double ay = a.y / 16.0, by = b.y / 16.0;
        if (ay == by) continue;
        int dir = ay < by ? 1 : -1;
        double top = std::min(ay, by), bottom = std::max(ay, by);
        if (y < top || y >= bottom) continue;
        double x = a.x / 16.0 + (y - ay) * (b.x - a.x) / 16.0 / (by - ay);
        perContour[c].push_back({x, dir});
      }
    }
    auto nonzeroIntervals = [](std::vector<std::pair<double, int>> ev) {
      std::sort(ev.begin(), ev.end());
      std::vector<std::pair<double, double>> out;
      int w = 0;
      double start = 0;
      for (auto [x, d] : ev) {
        int before = w;
        w += d;
        if (before == 0 && w != 0) start = x;
        if (before != 0 && w == 0) out.push_back({start, x});
      }
      return out;
    };
    if (rule == 0) {
      std::vector<std::pair<double, int>> all;
      for (auto& v : perContour) all.insert(all.end(), v.begin(), v.end());
      for (auto [a, b] : nonzeroIntervals(all)) area += (b - a) / kLines;
    } else {
      std::vector<std::pair<double, int>> toggles;
      for (auto& v : perContour) {
        for (auto [a, b] : nonzeroIntervals(v)) {
          toggles.push_back({a, 1});
          toggles.push_back({b, -1});
        }
      }
      std::sort(toggles.begin(), toggles.end());
      int depth = 0;
      double start = 0;
      for (auto [x, d] : toggles) {
        if (depth % 2 == 1) area += (x - start) / kLines;
        depth += d;
        start = x;
      }
    }
  }
  return area;
}

// Pixels an outline passes through (sampled densely along each edge).
int64_t outlinePixels(const std::vector<Contour>& contours) {
  int64_t count = 0;
  for (const Contour& k : contours) {
    std::vector<std::pair<int, int>> seen;
    for (size_t i = 0; i < k.size(); ++i) {
      RasPoint a = k[i], b = k[(i + 1) % k.size()];
      int steps = std::max(std::abs(b.x - a.x), std::abs(b.y - a.y)) + 1;
      for (int s = 0; s <= steps; ++s) {
        double x = (a.x + (b.x - a.x) * double(s) / steps) / 16.0, y = (a.y + (b.y - a.y) * double(s) / steps) / 16.0;
        seen.push_back({int(std::floor(x)), int(std::floor(y))});
      }
    }
    std::sort(seen.begin(), seen.end());
    count += std::unique(seen.begin(), seen.end()) - seen.begin();
  }
  return count;
}

TEST_F(Scan, RandomPolygonsCoverTheirAreaUnderBothRules) {
  constexpr int32_t kSize = 48;
  std::mt19937 random(20261214);
  std::uniform_int_distribution<int32_t> coordinate(0, kSize * 16);
  std::uniform_int_distribution<int> contourCount(1, 3), pointCount(3, 9);
  for (int trial = 0; trial < 300; ++trial) {
    MU_clearUtilHeap();
    std::vector<Contour> contours(contourCount(random));
    RasPath* path = RAS_newPath();
    for (Contour& k : contours) {
      int n = pointCount(random);
      for (int i = 0; i < n; ++i) {
        RasPoint p{coordinate(random), coordinate(random)};
        // Duplicates would be merged by the path; keep the test's copy the same.
        if (!k.empty() && k.back().x == p.x && k.back().y == p.y) continue;
        k.push_back(p);
      }
      RAS_moveToDevice(path, k[0].x, k[0].y);
      for (size_t i = 1; i < k.size(); ++i) RAS_addPoint(path, k[i].x, k[i].y);
      RAS_closePath(path);
    }
    for (int32_t rule : {0, 1}) {
      std::vector<uint8_t> mask = coverage(path, kSize, kSize, rule);
      double sum = std::accumulate(mask.begin(), mask.end(), 0.0) / 255.0;
      double area = measuredArea(contours, rule, kSize);
      double allowed = 0.25 * static_cast<double>(outlinePixels(contours));
      ASSERT_NEAR(sum, area, allowed) << "trial " << trial << " rule " << rule;
    }
  }
}

// Filling a path row by row must give the picture of its whole coverage mask
// composited in one go, for narrow and wide shapes, both rules, opaque and
// translucent colours over a striped background.
TEST_F(Scan, RowByRowFillsMatchCompositingTheWholeMask) {
  constexpr int32_t kSize = 96;
  std::mt19937 random(1214);
  std::uniform_int_distribution<int> pointCount(3, 8), contourCount(1, 2);
  RasSurface* byRows = RAS_createSurface(RAS_ARGB8888, kSize, kSize, nullptr);
  RasSurface* byMask = RAS_createSurface(RAS_ARGB8888, kSize, kSize, nullptr);
  RasSurface* mask = RAS_createSurface(RAS_A8, kSize, kSize, nullptr);
  ASSERT_TRUE(byRows != nullptr && byMask != nullptr && mask != nullptr);
  for (int trial = 0; trial < 200; ++trial) {
    // Spans from a few pixels to the whole surface.
    int32_t extent = trial % 2 == 0 ? 12 : trial % 4 == 1 ? 46 : kSize;
    std::uniform_int_distribution<int32_t> coordinate(0, extent * 16);
    RasPath* path = RAS_newPath();
    for (int c = contourCount(random); c > 0; --c) {
      int n = pointCount(random);
      RAS_moveToDevice(path, coordinate(random) + 40, coordinate(random) + 24);
      for (int i = 1; i < n; ++i) RAS_addPoint(path, coordinate(random) + 40, coordinate(random) + 24);
      RAS_closePath(path);
    }
    int32_t rule = trial / 2 % 2;
    RasPaint paint = solid(trial % 3 == 0 ? 0x80C04020u : 0xFF2060A0u, rule);
    for (RasSurface* s : {byRows, byMask}) {
      for (int32_t y = 0; y < kSize; ++y)
        for (int32_t x = 0; x < kSize; ++x)
          reinterpret_cast<uint32_t*>(s->pixels + y * s->stride)[x] = (x / 3 + y) % 2 != 0 ? 0xFFFFFFFFu : 0x40000000u;
    }
    std::memset(mask->pixels, 0, static_cast<size_t>(kSize) * kSize);
    ASSERT_EQ(RAS_fillPath(byRows, &paint, path, nullptr), 0);
    ASSERT_EQ(RAS_rasterize(mask, path, 0, 0, rule), 0);
    RasPaint maskPaint = surfacePaint(mask);
    RAS_composite(byMask, 0, 0, &paint, 0, 0, &maskPaint, kSize, kSize);
    for (int32_t y = 0; y < kSize; ++y)
      for (int32_t x = 0; x < kSize; ++x)
        ASSERT_EQ(pixel(byRows, x, y), pixel(byMask, x, y)) << "trial " << trial << " at " << x << "," << y;
  }
}

// ---- Pixel rows covered at once against sample row by sample row ----

// The scan conversion written out as plainly as it goes: every edge's x worked
// out afresh on each sample row from its quotient and remainder, the active
// list kept in order by insertion (ties keep their order), and each span's
// pixels given the first n weights of the sub-row for n covered columns. Under
// even-odd every contour is scanned alone and merged in. The mask's clip is
// the whole mask.
std::vector<uint8_t> plainScan(const RasPath* path, int32_t w, int32_t h, int32_t rule) {
  struct Edge {
    int32_t firstRow, endRow, top, x0, winding;
    int64_t q, r, dy, sign;
    int32_t xAt(int32_t row) const {
      int64_t t = row - top;
      return static_cast<int32_t>(x0 + t * q * sign + sign * ((t * r) / dy));
    }
  };
  std::vector<std::pair<int32_t, int32_t>> contours;
  int32_t start = 0;
  for (int32_t c = 0; c < path->contourCount; ++c) {
    contours.emplace_back(start, path->contourEnds[c]);
    start = path->contourEnds[c];
  }
  contours.emplace_back(start, path->top);
  std::vector<std::vector<std::pair<int32_t, int32_t>>> groups;
  if (rule == 0) {
    groups.push_back(contours);
  } else {
    for (const auto& c : contours) groups.push_back({c});
  }
  std::vector<uint8_t> mask(static_cast<size_t>(w) * h, 0);
  bool first = true;
  for (const auto& group : groups) {
    std::vector<Edge> edges;
    for (auto [from, to] : group) {
      if (to - from < 2) continue;
      for (int32_t i = from; i < to; ++i) {
        RasPoint a = path->points[i], b = path->points[i + 1 < to ? i + 1 : from];
        if (a.y == b.y) continue;
        int32_t winding = 1;
        if (a.y > b.y) {
          std::swap(a, b);
          winding = -1;
        }
        int32_t row = std::max(((a.y + 1) & ~3) | 2, 2);
        if (b.y <= row) continue;
        int64_t dy = b.y - a.y, dx = int64_t{b.x} - a.x;
        edges.push_back(Edge{row, b.y, a.y, a.x, winding, std::abs(dx) / dy, std::abs(dx) % dy, dy, dx < 0 ? -1 : 1});
      }
    }
    if (edges.empty()) continue;
    std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.firstRow < b.firstRow; });
    std::vector<uint8_t> scratch(mask.size(), 0);
    std::vector<const Edge*> active;
    size_t next = 0;
    for (int32_t row = 2; row < h * 16; row += 4) {
      std::erase_if(active, [&](const Edge* e) { return e->endRow <= row; });
      std::stable_sort(active.begin(), active.end(),
                       [&](const Edge* a, const Edge* b) { return a->xAt(row) < b->xAt(row); });
      for (; next < edges.size() && edges[next].firstRow <= row; ++next) {
        auto at = std::find_if(active.begin(), active.end(),
                               [&](const Edge* e) { return e->xAt(row) > edges[next].xAt(row); });
        active.insert(at, &edges[next]);
      }
      int32_t winding = 0, spanStart = 0, sub = (row >> 2) & 3;
      uint8_t* pixels = scratch.data() + static_cast<size_t>(row >> 4) * w;
      for (const Edge* e : active) {
        int32_t before = winding;
        winding += e->winding;
        if (before == 0 && winding != 0) spanStart = e->xAt(row);
        if (before == 0 || winding != 0) continue;
        int32_t x0 = std::max(spanStart, 0), x1 = std::min(e->xAt(row), w * 16);
        if (x0 >= x1) continue;
        int32_t q0 = (x0 + 1) >> 2, q1 = (x1 + 1) >> 2;
        for (int32_t p = q0 >> 2; p < w && 4 * p < q1; ++p) {
          int32_t n = std::min(q1, 4 * p + 4) - std::max(q0, 4 * p);
          if (n > 0) pixels[p] = static_cast<uint8_t>(std::min(255, pixels[p] + 16 * n - (sub == 2 ? 1 : 0)));
        }
      }
    }
    for (size_t i = 0; i < mask.size(); ++i) {
      if (first) {
        mask[i] = scratch[i];
      } else if (scratch[i] != 0) {
        mask[i] = mask[i] != 0 ? 0 : scratch[i];
      }
    }
    first = false;
  }
  return mask;
}

// A zero-area contour right of everything drawn, slanted and taller than the
// drawing: every pixel row gets more than two edges, not all vertical.
void addSliver(RasPath* path, double x, double height) {
  RAS_moveTo(path, px(x), px(-1));
  RAS_lineTo(path, px(x + 3), px(height + 1));
  RAS_closePath(path);
}

// A contour wholly above the surface and reaching across it: it widens a
// fill's box past the narrow fills without adding an edge to any row drawn.
// Device points (12.4), whatever the path's matrix.
void addWidener(RasPath* path) {
  RAS_moveToDevice(path, 0, -3 * 16);
  RAS_addPoint(path, 64 * 16, -2 * 16);
  RAS_addPoint(path, 0, -2 * 16);
  RAS_closePath(path);
}

// The coverage of a path, alone and with the sliver, must be the plain scan's
// byte for byte in the mask, and so must the picture of the path filled
// narrow, wide alone (rows shared by several pixel rows) and wide with the
// sliver.
class WholeRows : public RasFixture {
 protected:
  static constexpr int32_t kWidth = 24, kHeight = 20, kFillWidth = 64;

  // A bar from x0 to x1 between rows y0 and y1, leaning right by `lean` pixels
  // a row (a slant that keeps every sub-row's ends in the same pixel).
  static void slantedBar(RasPath* p, double x0, double x1, double y0, double y1, double lean = 0.02) {
    double d = lean * (y1 - y0);
    polygon(p, {{x0, y0}, {x1, y0}, {x1 + d, y1}, {x0 + d, y1}});
  }

  void expectSameCoverage(const std::function<void(RasPath*)>& build, const std::string& name, int32_t rule = 0) {
    RasPath* alone = RAS_newPath();
    RasPath* withSliver = RAS_newPath();
    RasPath* widened = RAS_newPath();
    build(alone);
    build(withSliver);
    build(widened);
    addSliver(withSliver, 70, kHeight);
    addWidener(widened);
    std::vector<uint8_t> expected = plainScan(alone, kWidth, kHeight, rule);
    ASSERT_GT(std::accumulate(expected.begin(), expected.end(), 0), 0) << name;
    EXPECT_EQ(coverage(alone, kWidth, kHeight, rule), expected) << name;
    EXPECT_EQ(coverage(withSliver, kWidth, kHeight, rule), expected) << name << ", with the sliver";
    // A translucent colour over stripes shows every coverage value; the
    // reference goes through the plain scan's mask in one composite.
    RasPaint paint = solid(0x80C04020u, rule);
    RasSurface* mask = RAS_createSurface(RAS_A8, kFillWidth, kHeight, nullptr);
    RasSurface* reference = RAS_createSurface(RAS_ARGB8888, kFillWidth, kHeight, nullptr);
    RasSurface* narrow = RAS_createSurface(RAS_ARGB8888, kFillWidth, kHeight, nullptr);
    RasSurface* wide = RAS_createSurface(RAS_ARGB8888, kFillWidth, kHeight, nullptr);
    RasSurface* wideAlone = RAS_createSurface(RAS_ARGB8888, kFillWidth, kHeight, nullptr);
    ASSERT_TRUE(mask != nullptr && reference != nullptr && narrow != nullptr && wide != nullptr &&
                wideAlone != nullptr);
    for (RasSurface* s : {reference, narrow, wide, wideAlone}) {
      for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kFillWidth; ++x)
          reinterpret_cast<uint32_t*>(s->pixels + y * s->stride)[x] = (x + y) % 2 != 0 ? 0xFFFFFFFFu : 0x40000000u;
    }
    std::vector<uint8_t> fillMask = plainScan(alone, kFillWidth, kHeight, rule);
    for (int32_t y = 0; y < kHeight; ++y)
      std::memcpy(mask->pixels + y * mask->stride, fillMask.data() + y * kFillWidth, kFillWidth);
    RasPaint maskPaint = surfacePaint(mask);
    RAS_composite(reference, 0, 0, &paint, 0, 0, &maskPaint, kFillWidth, kHeight);
    ASSERT_EQ(RAS_fillPath(narrow, &paint, alone, nullptr), 0);
    ASSERT_EQ(RAS_fillPath(wide, &paint, withSliver, nullptr), 0);
    ASSERT_EQ(RAS_fillPath(wideAlone, &paint, widened, nullptr), 0);
    for (int32_t y = 0; y < kHeight; ++y) {
      for (int32_t x = 0; x < kFillWidth; ++x) {
        uint32_t want = pixel(reference, x, y);
        ASSERT_EQ(pixel(narrow, x, y), want) << name << " at " << x << "," << y;
        ASSERT_EQ(pixel(wide, x, y), want) << name << ", with the sliver, at " << x << "," << y;
        ASSERT_EQ(pixel(wideAlone, x, y), want) << name << ", widened, at " << x << "," << y;
      }
    }
  }
};

TEST_F(WholeRows, ShapesOnTheEdgeOfTheShortcutsCoverAsSampleRowsDo) {
  auto reversedRect = [](RasPath* p, double x0, double y0, double x1, double y1) {
    polygon(p, {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}});
  };
  const std::pair<const char*, std::function<void(RasPath*)>> cases[] = {
      {"fractional rectangle", [](RasPath* p) { rect(p, 1.3, 0.6, 9.8, 7.2); }},
      {"rectangle on whole pixels", [](RasPath* p) { rect(p, 2, 3, 11, 9); }},
      {"ring, inner square the same way round", [](RasPath* p) {
         rect(p, 1, 1.1, 15, 12.3);
         rect(p, 3.4, 3.3, 11.6, 9.7);
       }},
      {"ring, inner square the other way round", [&](RasPath* p) {
         rect(p, 1, 1.1, 15, 12.3);
         reversedRect(p, 3.4, 3.3, 11.6, 9.7);
       }},
      // Two spans meet inside one pixel: one span or two decides the 15's share.
      {"rectangles touching inside a pixel", [](RasPath* p) {
         rect(p, 0.5, 1, 3.25, 6);
         rect(p, 3.25, 1, 6.5, 6);
       }},
      {"rectangles touching, one the other way round", [&](RasPath* p) {
         rect(p, 0.5, 1, 3.25, 6);
         reversedRect(p, 3.25, 1, 6.5, 6);
       }},
      {"rectangles touching, starting in different rows", [](RasPath* p) {
         rect(p, 0.5, 1.3, 3.25, 6);
         rect(p, 3.25, 2.6, 6.5, 8.1);
       }},
      {"triangle starting and ending inside pixel rows",
       [](RasPath* p) { polygon(p, {{6.3, 1.4}, {13.7, 9.6}, {1.2, 7.9}}); }},
      {"vertical edge beside a slanted one",
       [](RasPath* p) { polygon(p, {{2, 1.5}, {10, 1.5}, {14.3, 12.2}, {2, 12.2}}); }},
      {"vertical edges beside slanted ones", [](RasPath* p) {
         polygon(p, {{2, 1.5}, {10, 1.5}, {14.3, 12.2}, {2, 12.2}});
         polygon(p, {{16, 0.5}, {18, 0.5}, {18, 13.5}, {21, 13.5}});
       }},
      {"two edges crossing inside a pixel row",
       [](RasPath* p) { polygon(p, {{2, 1}, {12, 1}, {2, 10.4}, {12, 10.4}}); }},
      {"two edges crossing on a pixel edge", [](RasPath* p) { polygon(p, {{2, 1}, {12, 1}, {2, 9}, {12, 9}}); }},
      {"shallow sliver", [](RasPath* p) { polygon(p, {{0.5, 2.1}, {23, 4.6}, {23, 5.3}, {0.5, 2.9}}); }},
      {"steep sliver", [](RasPath* p) { polygon(p, {{3.1, 0.2}, {3.4, 0.2}, {9.9, 19.7}, {9.6, 19.7}}); }},
      {"reaching past both sides", [](RasPath* p) { rect(p, -3.3, 1.2, 30.6, 4.7); }},
      {"slanted past both sides", [](RasPath* p) { polygon(p, {{-6, 1.3}, {28, 2.2}, {31, 9.1}, {-2, 7.7}}); }},
      {"diamond", [](RasPath* p) { polygon(p, {{8, 0.7}, {14, 6.3}, {8, 12.9}, {2, 6.3}}); }},
      {"overlapping triangles", [](RasPath* p) {
         polygon(p, {{1, 1}, {15, 3}, {4, 14}});
         polygon(p, {{6, 2.5}, {20, 9}, {3, 12}});
       }},
      {"circle", [](RasPath* p) {
         p->matrix.tx = px(9.1);
         p->matrix.ty = px(8.7);
         RAS_moveTo(p, px(7.3), 0);
         RAS_addEllipse(p, px(7.3), px(7.3));
       }},
      // Rows of two, three and five spans on every sample row (slanted, so
      // that no vertical-edge shortcut takes them): handed over whole only
      // while no pixel holds parts of two spans.
      {"two bars apart", [](RasPath* p) {
         slantedBar(p, 1.3, 6.8, 0.6, 9.2);
         slantedBar(p, 9.4, 15.1, 1.7, 7.4);
       }},
      {"three slanted bars apart", [](RasPath* p) {
         polygon(p, {{1, 1.2}, {5.3, 1.2}, {7.1, 12.6}, {2.8, 12.6}});
         polygon(p, {{9.2, 0.7}, {12.9, 0.7}, {10.4, 11.3}, {6.9, 11.3}});
         polygon(p, {{15.6, 2.1}, {22.3, 2.1}, {20.2, 13.9}, {16.1, 13.9}});
       }},
      {"bars with a gap inside one pixel", [](RasPath* p) {
         slantedBar(p, 1, 4.25, 1, 6.6);
         slantedBar(p, 4.75, 9.5, 1, 6.6);
       }},
      {"bars touching inside a pixel", [](RasPath* p) {
         slantedBar(p, 1, 4.5, 1, 6.6);
         slantedBar(p, 4.5, 9.5, 1, 6.6);
       }},
      {"bars with a gap on a pixel edge", [](RasPath* p) {
         slantedBar(p, 1.5, 5, 1.3, 6.6, 0);
         slantedBar(p, 6, 9.5, 1.3, 6.6, 0);
         slantedBar(p, 11, 14.25, 1.3, 6.6);
       }},
      {"bars, one too narrow for a full pixel", [](RasPath* p) {
         slantedBar(p, 1.3, 6.8, 1, 6);
         slantedBar(p, 8.3, 9.1, 1, 6);
       }},
      {"bars ending and starting inside pixel rows", [](RasPath* p) {
         slantedBar(p, 1.3, 6.8, 0.6, 5.4);
         slantedBar(p, 9.4, 15.1, 2.3, 7.8);
         slantedBar(p, 17.2, 22.5, 1.1, 3.7);
       }},
      {"five bars", [](RasPath* p) {
         for (int32_t k = 0; k < 5; ++k) slantedBar(p, 0.5 + 4.5 * k, 3.3 + 4.5 * k, 1.2, 8.9);
       }},
      {"stroked frame", [](RasPath* p) {
         rect(p, 1.2, 1.4, 19.7, 15.3);
         polygon(p, {{4.1, 4.3}, {4.1, 12.6}, {16.8, 12.6}, {16.8, 4.3}});
       }},
      {"stroked zigzag", [](RasPath* p) {
         RasPath* line = RAS_newPath();
         RAS_moveTo(line, px(2), px(2));
         RAS_lineTo(line, px(12), px(9.3));
         RAS_lineTo(line, px(20), px(3.4));
         RAS_lineTo(line, px(21), px(16.2));
         RasPoint* pen = nullptr;
         int32_t n = RAS_makePen(RAS_IDENTITY, px(1.5), px(1.5), &pen);
         RAS_tracePath(p, line, pen, n);
       }},
  };
  for (const auto& [name, build] : cases) expectSameCoverage(build, name);
  // Each contour scanned by itself, later ones merged: rows of one contour
  // alone, of both, and where one ends inside a pixel row.
  const std::pair<const char*, std::function<void(RasPath*)>> evenOdd[] = {
      {"ring under even-odd", [](RasPath* p) {
         rect(p, 1, 1.1, 15, 12.3);
         rect(p, 3.4, 3.3, 11.6, 9.7);
       }},
      {"overlapping triangles under even-odd", [](RasPath* p) {
         polygon(p, {{1, 1}, {15, 3}, {4, 14}});
         polygon(p, {{6, 2.5}, {20, 9}, {3, 12}});
       }},
      {"circle over a square under even-odd", [](RasPath* p) {
         rect(p, 1.5, 0.5, 17.5, 16.5);
         p->matrix.tx = px(9.1);
         p->matrix.ty = px(8.7);
         RAS_moveTo(p, px(5.3), 0);
         RAS_addEllipse(p, px(5.3), px(5.3));
       }},
  };
  for (const auto& [name, build] : evenOdd) expectSameCoverage(build, name, 1);
}

// Rectangles, triangles and quadrilaterals with corners on pixel edges, on
// sample row edges and anywhere between.
TEST_F(WholeRows, RandomConvexShapesCoverAsSampleRowsDo) {
  std::mt19937 random(2812);
  std::uniform_int_distribution<int32_t> coordinate(-16, (kWidth + 1) * 16), snap(0, 2), corners(2, 4);
  auto point = [&] {
    int32_t v = coordinate(random);
    int32_t how = snap(random);
    return how == 0 ? v & ~15 : how == 1 ? v & ~3 : v;  // 12.4
  };
  for (int trial = 0; trial < 300; ++trial) {
    MU_clearUtilHeap();
    int32_t n = corners(random);
    std::vector<RasPoint> points;
    for (int32_t i = 0; i < n; ++i) points.push_back({point(), std::clamp(point(), 0, kHeight * 16)});
    auto build = [&](RasPath* p) {
      if (n == 2) {  // a rectangle from two corners
        RAS_moveToDevice(p, points[0].x, points[0].y);
        RAS_addPoint(p, points[1].x, points[0].y);
        RAS_addPoint(p, points[1].x, points[1].y);
        RAS_addPoint(p, points[0].x, points[1].y);
      } else {
        RAS_moveToDevice(p, points[0].x, points[0].y);
        for (int32_t i = 1; i < n; ++i) RAS_addPoint(p, points[i].x, points[i].y);
      }
      RAS_closePath(p);
    };
    RasPath* probe = RAS_newPath();
    build(probe);
    if (std::vector<uint8_t> m = coverage(probe, kWidth, kHeight, 0); std::accumulate(m.begin(), m.end(), 0) == 0)
      continue;  // nothing inside the mask
    expectSameCoverage(build, "trial " + std::to_string(trial));
    if (HasFatalFailure()) return;
  }
}

// Gradient colours, mostly opaque: every seventh translucent and every
// eleventh without alpha, so blocks of eight and four mix copies and blends.
int32_t mixedSpan(void*, uint32_t* row, int32_t firstX, int32_t lastX, int32_t y) {
  for (int32_t x = firstX; x <= lastX; ++x) {
    uint32_t c = 0x00102030u + static_cast<uint32_t>(x * 0x050301 + y * 0x010203) % 0x00E0E0E0u;
    row[x - firstX] = c | (x % 11 == 0 ? 0u : x % 7 == 0 ? 0x80000000u : 0xFF000000u);
  }
  return 0;
}

// A gradient filled row by row (its covered runs copied or blended) must give
// the picture of its whole coverage mask composited in one go, for runs of
// every length from 1 to 40 at every start within eight pixels.
TEST_F(Scan, GradientRunsMatchCompositingTheWholeMask) {
  constexpr int32_t kSize = 64;
  RasSurface* byRows = RAS_createSurface(RAS_ARGB8888, kSize, kSize, nullptr);
  RasSurface* byMask = RAS_createSurface(RAS_ARGB8888, kSize, kSize, nullptr);
  RasSurface* mask = RAS_createSurface(RAS_A8, kSize, kSize, nullptr);
  RasSurface* row = RAS_createSurface(RAS_ARGB8888, kSize, 1, nullptr);
  ASSERT_TRUE(byRows != nullptr && byMask != nullptr && mask != nullptr && row != nullptr);
  RasPaint paint{};
  paint.kind = RAS_PAINT_LINEAR;
  paint.surface = row;
  paint.span = mixedSpan;
  for (int32_t start = 0; start < 8; ++start) {
    for (int32_t length = 1; length <= 40; ++length) {
      for (RasSurface* s : {byRows, byMask}) fill(s, 0x80406080u);
      std::memset(mask->pixels, 0, static_cast<size_t>(kSize) * kSize);
      // Whole pixels inside, a partly covered column at either end; a second
      // rectangle far right makes the fill wide enough to go by runs.
      RasPath* path = RAS_newPath();
      rect(path, start + 0.3, 1, start + 1 + length + 0.6, 5.5);
      rect(path, 58.2, 2, 63.5, 4);
      ASSERT_EQ(RAS_fillPath(byRows, &paint, path, nullptr), 0);
      ASSERT_EQ(RAS_rasterize(mask, path, 0, 0, 0), 0);
      RasPaint maskPaint = surfacePaint(mask);
      RAS_composite(byMask, 0, 0, &paint, 0, 0, &maskPaint, kSize, kSize);
      for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < kSize; ++x)
          ASSERT_EQ(pixel(byRows, x, y), pixel(byMask, x, y)) << start << "+" << length << " at " << x << "," << y;
    }
  }
}

// A drawing fills many large paths between two clears of the util heap; the
// edge records of one fill must not stay there, or later fills find no room
// and their shapes go missing.
TEST_F(Scan, ManyLargeFillsBetweenClearsAllDraw) {
  cfg.mem_utils_kb = 1024;
  MU_resetAll();
  RasSurface* dst = RAS_createSurface(RAS_ARGB8888, 64, 64, nullptr);
  ASSERT_NE(dst, nullptr);
  RasPath* path = RAS_newPath();
  // A zigzag ring of 8000 points: about 400 KB of edges per fill.
  for (int k = 0; k < 8000; ++k) {
    double a = k * 2 * M_PI / 8000, r = k % 2 != 0 ? 28 : 30;
    if (k == 0) RAS_moveTo(path, px(32 + r), px(32));
    else RAS_lineTo(path, px(32 + r * std::cos(a)), px(32 + r * std::sin(a)));
  }
  RAS_closePath(path);
  ASSERT_GT(path->top, 7000);
  MaskSlot slot;
  for (uint32_t i = 0; i < 12; ++i) {
    RasPaint paint = solid(0xFF000000u | (i * 0x151515u));
    ASSERT_EQ(RAS_fillPath(dst, &paint, path, &slot.surface), 0) << i;
    ASSERT_EQ(pixel(dst, 32, 32), paint.colour) << "fill " << i;
  }
}

// ---- Far outside, huge and degenerate ----

TEST_F(Scan, FarPointsDoNotWrapIntoView) {
  RasSurface* dst = RAS_createSurface(RAS_A8, 16, 16, nullptr);
  RasPaint black = solid(0xFF000000);
  // 4096 pixels to the right wraps to 0 in 16-bit 12.4.
  RasPath* path = RAS_newPath();
  rect(path, 4096, 0, 4100, 4);
  EXPECT_EQ(RAS_fillPath(dst, &black, path, nullptr), 0);
  EXPECT_EQ(std::accumulate(dst->pixels, dst->pixels + 256, 0), 0);
}

TEST_F(Scan, ShapesReachingFarOutsideFillOnlyTheirVisiblePart) {
  RasSurface* dst = RAS_createSurface(RAS_A8, 16, 16, nullptr);
  RasPaint black = solid(0xFF000000);
  RasPath* path = RAS_newPath();
  rect(path, -30000, -30000, 8, 30000);  // clamped far away, visible in columns 0..7
  MaskSlot slot;
  ASSERT_EQ(RAS_fillPath(dst, &black, path, &slot.surface), 0);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) ASSERT_EQ(pixel(dst, x, y), x < 8 ? 255u : 0u) << x << "," << y;
  }
  // A triangle whose edges cross the view from very far away.
  path->top = path->contourCount = 0;
  RAS_moveTo(path, px(-20000), px(8));
  RAS_lineTo(path, px(20000), px(-20000));
  RAS_lineTo(path, px(20000), px(20000));
  RAS_closePath(path);
  EXPECT_EQ(RAS_fillPath(dst, &black, path, &slot.surface), 0);
}

TEST_F(Scan, HugeAndDegenerateMatricesStayInsideTheBuffers) {
  RasSurface* dst = RAS_createSurface(RAS_ARGB8888, 32, 32, nullptr);
  RasPaint paint = solid(0xFF00FF00);
  const RasMatrix matrices[] = {
      {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},
      {INT32_MIN, 0, 0, INT32_MIN, INT32_MIN, INT32_MAX},
      {0, 0, 0, 0, 0, 0},
      {65536, 0, 0, 0, px(5), px(5)},
      {1, -1, 1, 1, 0, 0},
      {65536 * 30000, 0, 0, 65536 * 30000, 0, 0},
  };
  for (const RasMatrix& m : matrices) {
    MU_clearUtilHeap();
    dst = RAS_createSurface(RAS_ARGB8888, 32, 32, nullptr);
    RasPath* path = RAS_newPath();
    path->matrix = m;
    rect(path, 0, 0, 20, 20);
    RAS_curveTo(path, px(-5), px(40), px(40), px(-5), px(3), px(3));
    RAS_addEllipse(path, px(7), px(3));
    MaskSlot slot;
    RAS_fillPath(dst, &paint, path, &slot.surface);
    path->capMode = RAS_CAP_SQUARE;
    RAS_strokePath(dst, &paint, path, px(3), &slot.surface);
    path->size = INT32_MAX;
    RAS_drawGlyph(path, 'A');
    RAS_fillPath(dst, &paint, path, &slot.surface);
  }
}

#if !defined(__SANITIZE_ADDRESS__)
// Address space just above what the process uses now.
rlim_t currentAddressSpace() {
  unsigned long pages = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f != nullptr) {
    if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  return static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

// The mask buffer cannot grow: the reset fails and leaves the mask as it was, and
// the fill reports it without drawing. The target (untouched pages) is large
// enough that no block the test process freed earlier could hold its mask.
TEST_F(Scan, AMaskThatCannotGrowFailsTheFill) {
  auto body = [] {
        constexpr int32_t kSide = 16000;
        constexpr size_t kBytes = size_t{kSide} * kSide;
        void* pages = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (pages == MAP_FAILED) std::exit(2);
        RasSurface* dst = RAS_createSurface(RAS_A8, kSide, kSide, static_cast<uint8_t*>(pages));
        auto* small = static_cast<uint8_t*>(std::malloc(16));
        RasSurface* mask = RAS_createSurface(RAS_A8, 4, 4, small);
        mask->cHeapBuffer = 1;
        RasPath* path = RAS_newPath();
        rect(path, 0, 0, kSide, kSide);
        RasPaint black = solid(0xFF000000);
        rlimit limit{currentAddressSpace() + (1u << 20), RLIM_INFINITY};
        setrlimit(RLIMIT_AS, &limit);
        int32_t result = RAS_fillPath(dst, &black, path, &mask);
        bool kept = mask->pixels == small && mask->size == 16 && mask->width == 4 && mask->height == 4;
        bool untouched = dst->pixels[0] == 0 && dst->pixels[kBytes - 1] == 0;
        std::exit(result == 1 && kept && untouched ? 0 : 1);
  };
  EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace

namespace {

// A gradient whose colours depend on how many spans it gave before: any span
// asked for out of turn, left out or asked twice changes what follows.
struct SequencedSpan {
  uint32_t calls = 0;
};

int32_t sequencedSpan(void* context, uint32_t* row, int32_t firstX, int32_t lastX, int32_t y) {
  uint32_t n = ++static_cast<SequencedSpan*>(context)->calls;
  for (int32_t x = firstX; x <= lastX; ++x) {
    uint32_t v = n * 2654435761u + static_cast<uint32_t>(x) * 40503u + static_cast<uint32_t>(y);
    row[x - firstX] = (0x60u + (n & 0x9Fu)) << 24 | (v & 0xFFFFFFu);
  }
  return 0;
}

class Bands : public RasFixture {
 protected:
  // Many fills crossing each other and the band ends: gradients, translucent
  // and even-odd fills, strokes, text, a narrow fill and shapes reaching outside.
  static void drawMany(RasSurface* dst, RasSurface* gradientRow, SequencedSpan spans[3]);
};

void Bands::drawMany(RasSurface* dst, RasSurface* gradientRow, SequencedSpan spans[3]) {
  RasPath* path = RAS_newPath();
  auto reset = [&] {
    path->top = 0;
    path->contourCount = 0;
  };
  polygon(path, {{-5, 3}, {40, 3}, {40, 52}, {-5, 52}});
  RAS_fillPathWithShapePaint(dst, 0, gradientRow, 0, path, nullptr, 2, sequencedSpan, &spans[0]);
  reset();
  polygon(path, {{30, -4}, {40, 40}, {5, 12}, {58, 14}, {20, 44}});
  RasPaint glass = solid(0x8020C040u, 1);
  RAS_fillPath(dst, &glass, path, nullptr);
  reset();
  RAS_moveTo(path, px(31), px(24));
  RAS_addEllipse(path, px(26), px(19));
  RAS_fillPathWithShapePaint(dst, 0, gradientRow, 1, path, nullptr, 3, sequencedSpan, &spans[1]);
  reset();
  polygon(path, {{50, -2}, {57, -2}, {57, 60}, {50, 60}});
  RAS_fillPathWithShapePaint(dst, 0, gradientRow, 0, path, nullptr, 2, sequencedSpan, &spans[2]);
  reset();
  RAS_moveTo(path, px(2), px(45));
  RAS_lineTo(path, px(20), px(4));
  RAS_lineTo(path, px(44), px(41));
  RAS_lineTo(path, px(66), px(9));
  RasPaint ink = solid(0xC0101080u);
  RAS_strokePath(dst, &ink, path, px(3), nullptr);
  reset();
  path->size = px(13);
  RAS_moveTo(path, px(4), px(30));
  for (const char* s = "Ag8#"; *s != 0; ++s) RAS_drawGlyph(path, *s);
  RasPaint text = solid(0xFFFFFF00u);
  RAS_fillPath(dst, &text, path, nullptr);
}

}  // namespace

// Recorded and then drawn a band of rows at a time, the fills give the pixels
// they give when drawn at once, whatever the band height.
TEST_F(Bands, RecordedFillsDrawnInBandsMatchFillsDrawnAtOnce) {
  constexpr int32_t kW = 61, kH = 47;
  RasSurface* gradientRow = RAS_createSurface(RAS_ARGB8888, kW + 4, 1, nullptr);
  RasSurface* atOnce = RAS_createSurface(RAS_ARGB8888, kW, kH, nullptr);
  SequencedSpan spans[3];
  drawMany(atOnce, gradientRow, spans);
  const std::vector<uint8_t> expected(atOnce->pixels, atOnce->pixels + atOnce->size);
  int32_t translucent = 0;
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) translucent += (pixel(atOnce, x, y) >> 24) % 255 != 0;
  EXPECT_GT(translucent, 200);

  for (int32_t rows : {1, 2, 5, 13, kH}) {
    RasSurface* recorded = RAS_createSurface(RAS_ARGB8888, kW, kH, nullptr);
    SequencedSpan again[3];
    RAS_beginRecording(recorded);
    drawMany(recorded, gradientRow, again);
    EXPECT_EQ(RAS_recordingFailed(), 0);
    for (const SequencedSpan& s : again) EXPECT_EQ(s.calls, 0u) << "recording drew";
    std::vector<uint8_t> band(static_cast<size_t>(rows) * recorded->stride);
    std::vector<uint8_t> drawn(recorded->size, 0);
    for (int32_t y0 = 0; y0 < kH; y0 += rows) {
      int32_t y1 = std::min(y0 + rows, kH);
      RasBox box = RAS_drawRecordedRows(band.data(), y0, y1);
      // Whatever the band drew lies within the box it reports.
      for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = 0; x < kW; ++x) {
          uint32_t v;
          std::memcpy(&v, band.data() + static_cast<size_t>(y - y0) * recorded->stride + x * 4, 4);
          ASSERT_TRUE(v == 0 || (x >= box.x0 && x < box.x1 && y >= box.y0 && y < box.y1)) << x << "," << y;
        }
      std::memcpy(drawn.data() + static_cast<size_t>(y0) * recorded->stride, band.data(),
                  static_cast<size_t>(y1 - y0) * recorded->stride);
      std::fill(band.begin(), band.end(), 0);
    }
    RAS_endRecording();
    for (int32_t k = 0; k < 3; ++k) EXPECT_EQ(again[k].calls, spans[k].calls) << rows << " rows, span " << k;
    EXPECT_TRUE(drawn == expected) << rows << " rows";
    // Nothing was drawn into the recording surface itself.
    EXPECT_TRUE(std::all_of(recorded->pixels, recorded->pixels + recorded->size, [](uint8_t b) { return b == 0; }));
  }
  // Ended, the surface draws at once again.
  RasSurface* after = RAS_createSurface(RAS_ARGB8888, kW, kH, nullptr);
  SequencedSpan third[3];
  drawMany(after, gradientRow, third);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), after->pixels));
}

// Drawn into a surface that keeps its alphas apart, rows stored bottom-up and
// cleared lazily, a band's fills give the colours and alphas an ARGB surface
// gives, whatever the rows held before: fills apart on one row (the columns
// between them), blends and translucent gradient rows over the first touch of
// a row, narrow fills.
TEST_F(Bands, FillsIntoASplitTargetMatchFillsIntoARGB) {
  constexpr int32_t kW = 61, kH = 47;
  RasSurface* gradientRow = RAS_createSurface(RAS_ARGB8888, kW + 4, 1, nullptr);
  auto drawAll = [&](RasSurface* dst, SequencedSpan spans[4]) {
    RasPath* path = RAS_newPath();
    RasPaint opaque = solid(0xFF3060A0u), other = solid(0xFFA06030u);
    polygon(path, {{1.5, 2.5}, {8.5, 2.5}, {8.5, 8}, {1.5, 8}});  // one wide fill, a gap in each of its rows
    polygon(path, {{20.25, 2.5}, {55.5, 2.5}, {55.5, 8}, {20.25, 8}});
    RAS_fillPath(dst, &opaque, path, nullptr);
    path->top = 0, path->contourCount = 0;
    polygon(path, {{56, 20}, {60, 20}, {60, 30}, {56, 30}});  // right first: the next one leaves a gap
    RAS_fillPath(dst, &opaque, path, nullptr);
    path->top = 0, path->contourCount = 0;
    polygon(path, {{2, 22}, {54, 22}, {54, 26}, {2, 26}});
    RAS_fillPath(dst, &other, path, nullptr);
    path->top = 0, path->contourCount = 0;
    polygon(path, {{0, 33.5}, {30, 33.5}, {30, 35}, {0, 35}});
    RAS_fillPath(dst, &opaque, path, nullptr);
    path->top = 0, path->contourCount = 0;
    polygon(path, {{2.5, 33.5}, {60.5, 33.5}, {60.5, 35}, {2.5, 35}});  // a blend beyond the first
    RAS_fillPath(dst, &other, path, nullptr);
    path->top = 0, path->contourCount = 0;
    polygon(path, {{2, 36}, {10, 36}, {10, 39}, {2, 39}});
    RAS_fillPath(dst, &other, path, nullptr);
    path->top = 0, path->contourCount = 0;
    polygon(path, {{12, 36}, {61, 36}, {61, 39}, {12, 39}});  // wide, right of the first: a gap
    RAS_fillPath(dst, &opaque, path, nullptr);
    path->top = 0, path->contourCount = 0;
    polygon(path, {{0.5, 40.5}, {59.5, 40.5}, {59.5, 47}, {0.5, 47}});  // a translucent gradient first in its rows
    RAS_fillPathWithShapePaint(dst, 0, gradientRow, 0, path, nullptr, 2, sequencedSpan, &spans[3]);
    drawMany(dst, gradientRow, spans);
  };
  RasSurface* argb = RAS_createSurface(RAS_ARGB8888, kW, kH, nullptr);
  SequencedSpan spans[4];
  drawAll(argb, spans);

  for (int32_t rows : {1, 5, kH}) {
    std::vector<uint32_t> colours(static_cast<size_t>(kW) * kH);
    std::vector<uint8_t> alphas(static_cast<size_t>(kW) * kH);
    for (size_t i = 0; i < colours.size(); ++i) {
      colours[i] = static_cast<uint32_t>(i * 2654435761u) & 0x00FFFFFFu;  // left by an earlier picture
      alphas[i] = static_cast<uint8_t>(37 + i * 11);
    }
    // Row y at colours[(kH - 1 - y) * kW]: the first row last in memory.
    auto row = [&](int32_t y) { return colours.data() + static_cast<size_t>(kH - 1 - y) * kW; };
    RasSurface* split = RAS_createSurface(RAS_ARGB8888, kW, kH, nullptr);
    split->pixels = reinterpret_cast<uint8_t*>(row(0));
    split->stride = -kW * 4;
    std::unique_ptr<int32_t[][2]> spansOf(new int32_t[static_cast<size_t>(rows)][2]);
    RasSplitTarget target{alphas.data(), kW, 0, 0, spansOf.get()};
    split->split = &target;
    SequencedSpan again[4];
    RAS_beginRecording(split);
    drawAll(split, again);
    ASSERT_EQ(RAS_recordingFailed(), 0);
    for (int32_t y0 = 0; y0 < kH; y0 += rows) {
      int32_t y1 = std::min(y0 + rows, kH);
      target.firstRow = y0;
      target.rowCount = y1 - y0;
      for (int32_t k = 0; k < rows; ++k) spansOf[k][0] = spansOf[k][1] = 0;
      RAS_drawRecordedRows(reinterpret_cast<uint8_t*>(row(y0)), y0, y1);
      // What the fills left uncleared is cleared now.
      for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = 0; x < kW; ++x) {
          const int32_t* span = spansOf[y - y0];
          if (x >= span[0] && x < span[1]) continue;
          row(y)[x] = 0;
          alphas[static_cast<size_t>(y) * kW + x] = 0;
        }
    }
    RAS_endRecording();
    for (int32_t k = 0; k < 4; ++k) EXPECT_EQ(again[k].calls, spans[k].calls) << rows << " rows, span " << k;
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x)
        ASSERT_EQ(row(y)[x] | static_cast<uint32_t>(alphas[static_cast<size_t>(y) * kW + x]) << 24, pixel(argb, x, y))
            << rows << " rows, at " << x << "," << y;
  }
}

#if !defined(__SANITIZE_ADDRESS__)
// Memory for recorded fills that cannot be had: the recording says it is
// incomplete, and the fills kept until then still draw.
TEST_F(Bands, ARecordingThatCannotGrowSaysSo) {
  auto body = [] {
    RasSurface* dst = RAS_createSurface(RAS_ARGB8888, 64, 64, nullptr);
    RasPath* path = RAS_newPath();
    rect(path, 1, 1, 30, 30);
    RasPaint blue = solid(0xFF0000FF);
    std::vector<uint8_t> band(static_cast<size_t>(dst->stride) * 64);
    RAS_beginRecording(dst);
    rlimit limit{currentAddressSpace() + (1u << 20), RLIM_INFINITY};
    setrlimit(RLIMIT_AS, &limit);
    int32_t fills = 0;
    while (fills < 1000000 && RAS_recordingFailed() == 0) {
      RAS_fillPath(dst, &blue, path, nullptr);
      ++fills;
    }
    RasBox box = RAS_drawRecordedRows(band.data(), 0, 64);
    uint32_t inside, outside;
    std::memcpy(&inside, band.data() + 10 * dst->stride + 10 * 4, 4);
    std::memcpy(&outside, band.data() + 40 * dst->stride + 40 * 4, 4);
    bool failed = RAS_recordingFailed() == 1;
    RAS_endRecording();
    bool drawn = box.x0 == 1 && box.y0 == 1 && box.x1 == 30 && box.y1 == 30 && inside == 0xFF0000FFu && outside == 0;
    std::exit(failed && fills > 1 && drawn ? 0 : 1);
  };
  EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
}
#endif
