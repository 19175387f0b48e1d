// Wide pens scan-converted straight into the target. A wide stroke is the
// union of a quad per segment and its caps and joins; every piece is wound
// the same way and all are scanned together by the nonzero rule, so each
// pixel of the stroke is written once (pen mixes such as exclusive-or touch
// it once) and no mask is painted first.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/gfx_internal.h"

namespace pgfx::detail {

// ---- rows of spans

void SpanRows::reset() {
  top = 0;
  rowEnd.clear();
  spans.clear();
}

void SpanRows::add(int32_t y, int32_t x0, int32_t x1) {
  if (x0 >= x1) return;
  if (rowEnd.empty()) top = y;
  if (y < bottom() - 1) return;  // rows come in order; an earlier row is closed
  const bool rowOpen = y == bottom() - 1;
  while (bottom() <= y) rowEnd.push_back(uint32_t(spans.size()));
  uint32_t rowBegin = y == top ? 0 : rowEnd[size_t(y - top - 1)];
  if (rowOpen && spans.size() > rowBegin && spans.back().x1 >= x0) {
    spans.back().x1 = std::max(spans.back().x1, x1);
    return;
  }
  spans.push_back({x0, x1});
  rowEnd.back() = uint32_t(spans.size());
}

std::span<const SpanRows::Span> SpanRows::row(int32_t y) const {
  if (y < top || y >= bottom()) return {};
  size_t i = size_t(y - top);
  uint32_t begin = i == 0 ? 0 : rowEnd[i - 1];
  return {spans.data() + begin, rowEnd[i] - begin};
}

void SpanRows::fromPixels(std::vector<Point>& pixels) {
  reset();
  std::sort(pixels.begin(), pixels.end(), [](const Point& a, const Point& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
  pixels.erase(std::unique(pixels.begin(), pixels.end()), pixels.end());
  for (const Point& p : pixels) add(p.y, p.x, p.x + 1);
}

// ---- edges

void EdgeList::line(double x0, double y0, double x1, double y1, int32_t dir) {
  if (y0 == y1) return;
  if (y0 > y1) {
    std::swap(x0, x1);
    std::swap(y0, y1);
    dir = -dir;
  }
  // Row y samples at y + 0.5: the rows whose centres lie in (y0, y1], as
  // Qt's rasteriser takes them where a centre meets an end.
  double first = std::floor(y0 - 0.5) + 1, end = std::floor(y1 - 0.5) + 1;
  if (first >= end) return;
  double slope = std::clamp((x1 - x0) / (y1 - y0), -1e9, 1e9);
  double x = x0 + (first + 0.5 - y0) * slope;
  auto fixed = [](double v) { return int64_t(std::floor(v * 65536.0 + 0.5)); };
  edges.push_back({int32_t(first), int32_t(end), fixed(x), fixed(slope), dir});
}

void EdgeList::integerLine(Point a, Point b) {
  if (a.y == b.y) return;
  int32_t dir = 1;
  if (a.y > b.y) {
    std::swap(a, b);
    dir = -1;
  }
  // The slope cut towards zero, stepped from the first row's centre: where a
  // centre lies on the edge, the pixel falls on the side the cut moves the
  // edge away from (Qt's pixels for whole-pixel polygons).
  int64_t dx = int64_t(b.x) - a.x, dy = int64_t(b.y) - a.y;
  int64_t step = int64_t(double(dx) * 65536.0 / double(dy));
  edges.push_back({a.y, b.y, int64_t(a.x) * 65536 + (step >> 1), step, dir});
}

void EdgeList::polygon(std::span<const Vec> pts, int32_t wind) {
  const size_t n = pts.size();
  if (n < 3) return;
  double area = 0;
  for (size_t i = 0; i < n; ++i) {
    const Vec& a = pts[i];
    const Vec& b = pts[(i + 1) % n];
    area += a.x * b.y - b.x * a.y;
  }
  if (std::abs(area) < 1e-9) return;
  const int32_t dir = area > 0 ? wind : -wind;
  for (size_t i = 0; i < n; ++i) {
    const Vec& a = pts[i];
    const Vec& b = pts[(i + 1) % n];
    line(a.x, a.y, b.x, b.y, dir);
  }
}

void EdgeList::scan(bool nonzero, int32_t firstRow, int32_t lastRow, SpanRows& out) {
  out.reset();
  if (edges.empty()) return;
  std::sort(edges.begin(), edges.end(), [](const ScanEdge& a, const ScanEdge& b) { return a.top < b.top; });
  int32_t minTop = edges.front().top, maxBottom = edges.front().bottom;
  for (const ScanEdge& e : edges) maxBottom = std::max(maxBottom, e.bottom);
  firstRow = std::max(firstRow, minTop);
  lastRow = std::min(lastRow, maxBottom - 1);
  thread_local std::vector<const ScanEdge*> active;
  thread_local std::vector<std::pair<int64_t, int32_t>> crossings;
  active.clear();
  size_t next = 0;
  for (int32_t y = firstRow; y <= lastRow; ++y) {
    while (next < edges.size() && edges[next].top <= y) active.push_back(&edges[next++]);
    crossings.clear();
    for (size_t i = 0; i < active.size();) {
      const ScanEdge* e = active[i];
      if (e->bottom <= y) {
        active[i] = active.back();
        active.pop_back();
        continue;
      }
      // the first pixel whose centre lies beyond the crossing
      crossings.push_back({((e->x + int64_t(y - e->top) * e->step - 32768) >> 16) + 1, e->dir});
      ++i;
    }
    std::sort(crossings.begin(), crossings.end());
    int32_t winding = 0;
    for (size_t i = 0; i + 1 < crossings.size(); ++i) {
      winding += nonzero ? crossings[i].second : (winding == 0 ? 1 : -1);
      if (winding == 0) continue;
      // Keep within 32 bits; the clip cuts the span further.
      int64_t x0 = std::clamp<int64_t>(crossings[i].first, -(int64_t(1) << 30), int64_t(1) << 30);
      int64_t x1 = std::clamp<int64_t>(crossings[i + 1].first, -(int64_t(1) << 30), int64_t(1) << 30);
      out.add(y, int32_t(x0), int32_t(x1));
    }
  }
}

// ---- strokes

namespace {

constexpr double kPi = std::numbers::pi;
// The old platform's miter limit: a miter reaches at most this many half
// pen widths from its vertex, else the join is bevelled.
constexpr double kMiterLimit = 10.0;

// A polygon standing in for the part of the circle of radius r around c
// from direction u, turning towards w (unit vectors at right angles), by
// `angle`, with c itself as a vertex: the pie slice of a round cap or join.
// Its vertices lie between the inscribed and the circumscribed radius, so
// that its pixels by centres match the circle's within a fraction of a pixel.
void roundPiece(EdgeList& out, Vec c, Vec u, Vec w, double r, double angle) {
  thread_local std::vector<Vec> pts;
  int32_t k = int32_t(std::ceil(kPi * std::sqrt(5.0 * r)));  // vertices on a whole circle
  k = std::clamp((k + 3) / 4 * 4, 8, 512);
  int32_t n = std::max(1, int32_t(std::ceil(k * angle / (2 * kPi) - 1e-9)));
  double step = angle / n;
  double rr = r * (1.0 + 1.0 / std::cos(step / 2)) / 2.0;
  double cs = std::cos(step), sn = std::sin(step);
  pts.clear();
  pts.push_back(c);
  double x = 1, y = 0;  // cos and sin of the turn so far
  for (int32_t i = 0; i <= n; ++i) {
    pts.push_back({c.x + rr * (u.x * x + w.x * y), c.y + rr * (u.y * x + w.y * y)});
    double nx = x * cs - y * sn;
    y = x * sn + y * cs;
    x = nx;
  }
  out.polygon(pts);
}

// A whole round dot.
void roundDot(EdgeList& out, Vec c, double r) {
  roundPiece(out, c, {1, 0}, {0, 1}, r, kPi);
  roundPiece(out, c, {-1, 0}, {0, -1}, r, kPi);
}

}  // namespace

void strokeLines(EdgeList& out, std::span<const StrokeVertex> path, bool closed, const Pen& pen, bool ribbons) {
  const double hw = std::max(pen.width, 1) / 2.0;
  thread_local std::vector<StrokeVertex> pts;
  pts.clear();
  for (const StrokeVertex& v : path)
    if (pts.empty() || std::abs(v.x - pts.back().x) > 1e-9 || std::abs(v.y - pts.back().y) > 1e-9) pts.push_back(v);
  if (closed && pts.size() > 1 && std::abs(pts.front().x - pts.back().x) <= 1e-9 &&
      std::abs(pts.front().y - pts.back().y) <= 1e-9)
    pts.pop_back();
  const size_t n = pts.size();
  if (n == 0) return;
  if (n == 1) {
    // A line of no length: a dot as wide as the pen, unless the ends are flat.
    Vec c{pts[0].x, pts[0].y};
    if (pen.cap == PenCap::Round) {
      roundDot(out, c, hw);
    } else if (pen.cap == PenCap::Square) {
      const Vec sq[] = {{c.x - hw, c.y - hw}, {c.x + hw, c.y - hw}, {c.x + hw, c.y + hw}, {c.x - hw, c.y + hw}};
      out.polygon(sq);
    }
    return;
  }
  if (n == 2) closed = false;  // there and back: a line with its ends
  const size_t segments = closed ? n : n - 1;
  auto direction = [&](size_t i) {
    const StrokeVertex& a = pts[i];
    const StrokeVertex& b = pts[(i + 1) % n];
    double dx = b.x - a.x, dy = b.y - a.y, len = std::hypot(dx, dy);
    return Vec{dx / len, dy / len};
  };
  // Runs of segments through smooth vertices of an open path are one ribbon
  // (offset points out and back, mitred at its vertices), where the caller
  // knows the curve bends less than the pen is wide; else a quad each.
  const bool ribbon = ribbons && !closed;
  for (size_t i = 0; i < segments;) {
    size_t j = i + 1;
    if (ribbon)
      while (j < segments && pts[j].smooth) ++j;
    thread_local std::vector<Vec> outline;
    outline.assign(2 * (j - i + 1), Vec{});
    for (size_t v = i; v <= j; ++v) {
      Vec d = direction(v == j ? (v + n - 1) % n : v);
      Vec off{-d.y * hw, d.x * hw};
      if (v != i && v != j) {
        Vec d0 = direction(v - 1);
        double k = hw / (1.0 + d0.x * d.x + d0.y * d.y);
        off = {(-d0.y - d.y) * k, (d0.x + d.x) * k};
      }
      Vec p{pts[v % n].x, pts[v % n].y};
      if (!closed && pen.cap == PenCap::Square) {
        if (v == 0) p = {p.x - d.x * hw, p.y - d.y * hw};
        if (v == n - 1) p = {p.x + d.x * hw, p.y + d.y * hw};
      }
      outline[v - i] = {p.x + off.x, p.y + off.y};
      outline[outline.size() - 1 - (v - i)] = {p.x - off.x, p.y - off.y};
    }
    out.polygon(outline);
    i = j;
  }
  if (!closed && pen.cap == PenCap::Round) {
    // half discs beyond each end
    Vec d0 = direction(0), d1 = direction(n - 2);
    roundPiece(out, {pts[0].x, pts[0].y}, {-d0.y, d0.x}, {-d0.x, -d0.y}, hw, kPi);
    roundPiece(out, {pts[n - 1].x, pts[n - 1].y}, {-d1.y, d1.x}, d1, hw, kPi);
  }
  // Joins fill the wedge outside the corner between two segments' quads.
  for (size_t v = closed ? 0 : 1; v < (closed ? n : n - 1); ++v) {
    Vec d0 = direction((v + n - 1) % n), d1 = direction(v);
    double cross = d0.x * d1.y - d0.y * d1.x, dot = d0.x * d1.x + d0.y * d1.y;
    if (std::abs(cross) < 1e-12 && dot > 0) continue;
    if (ribbon && pts[v].smooth) continue;
    Vec c{pts[v].x, pts[v].y};
    PenJoin join = pts[v].smooth ? PenJoin::Bevel : pen.join;
    double s = cross > 0 ? -hw : hw;  // towards the outside of the turn
    if (join == PenJoin::Round) {
      // the slice between the two segments' outer edges
      double sg = s / hw;
      Vec a{-d0.y * sg, d0.x * sg}, b{-d1.y * sg, d1.x * sg};
      double along = a.x * b.x + a.y * b.y, angle = std::atan2(std::abs(a.x * b.y - a.y * b.x), along);
      if (angle > kPi - 1e-6) {
        roundPiece(out, c, a, d0, hw, kPi);  // turning back: a half disc ahead
      } else {
        double sn = std::sin(angle);
        roundPiece(out, c, a, {(b.x - a.x * along) / sn, (b.y - a.y * along) / sn}, hw, angle);
      }
      continue;
    }
    Vec a{c.x - d0.y * s, c.y + d0.x * s}, b{c.x - d1.y * s, c.y + d1.x * s};
    if (join == PenJoin::Miter && dot > -1 + 1e-12) {
      // The miter point lies (n0 + n1) / (1 + cos) out from the vertex.
      double k = 1.0 / (1.0 + dot);
      Vec m{c.x + (-d0.y - d1.y) * s * k, c.y + (d0.x + d1.x) * s * k};
      if (std::hypot(m.x - c.x, m.y - c.y) <= kMiterLimit * hw) {
        const Vec miter[] = {c, a, m, b};
        out.polygon(miter);
        continue;
      }
    }
    const Vec bevel[] = {c, a, b};
    out.polygon(bevel);
  }
}

void paintRows(DcState& st, DrawScope& scope, const SpanRows* fill, const SpanRows& pen,
               std::optional<ColorRef> brushColor, std::optional<ColorRef> penColor) {
  if (!brushColor) fill = nullptr;
  if (!penColor && fill == nullptr) return;
  int32_t first = pen.top, last = pen.bottom();
  if (pen.empty()) {
    if (fill == nullptr || fill->empty()) return;
    first = fill->top;
    last = fill->bottom();
  } else if (fill != nullptr && !fill->empty()) {
    first = std::min(first, fill->top);
    last = std::max(last, fill->bottom());
  }
  Surface::Impl* t = st.target();
  withFormat(t->format, [&](auto format) {
    constexpr PixelFormat F = decltype(format)::value;
    const uint32_t brush = brushColor ? toNative(F, *brushColor) : 0, penValue = penColor ? toNative(F, *penColor) : 0;
    const bool copy = st.mix == PenMix::CopyPen;
    const PenMix mix = st.mix;
    int32_t minX = INT32_MAX, maxX = INT32_MIN, minY = INT32_MAX, maxY = INT32_MIN;
    auto put = [&](int32_t y, uint8_t* row, int32_t x0, int32_t x1, uint32_t v) {
      for (const Rect& clip : st.clipRects) {
        if (y < clip.top || y >= clip.bottom) continue;
        int32_t a = std::max(x0, clip.left), b = std::min(x1, clip.right);
        if (a >= b) continue;
        if (copy) {
          fillSpan(F, row, a, b, v);
        } else {
          for (int32_t x = a; x < b; ++x) storePixel(F, row, x, mixValue(F, mix, loadPixel(F, row, x), v));
        }
        minX = std::min(minX, a);
        maxX = std::max(maxX, b);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
      }
    };
    for (int32_t y = first; y < last; ++y) {
      std::span<const SpanRows::Span> penSpans = pen.row(y);
      if (penSpans.empty() && (fill == nullptr || fill->row(y).empty())) continue;
      uint8_t* row = t->row(y);
      if (fill != nullptr) {
        // the brush where the pen does not draw
        size_t p = 0;
        for (SpanRows::Span f : fill->row(y)) {
          while (p < penSpans.size() && penSpans[p].x1 <= f.x0) ++p;
          int32_t x = f.x0;
          for (size_t q = p; q < penSpans.size() && penSpans[q].x0 < f.x1; ++q) {
            put(y, row, x, penSpans[q].x0, brush);
            x = std::max(x, penSpans[q].x1);
          }
          put(y, row, x, f.x1, brush);
        }
      }
      if (penColor)
        for (SpanRows::Span s : penSpans) put(y, row, s.x0, s.x1, penValue);
    }
    if (minX < maxX) scope.touched({minX, minY, maxX, maxY + 1});
  });
}

namespace {

// Whole-pixel coordinates beyond this are refused (the scan keeps 16.16).
constexpr int32_t kCoordinateLimit = 1 << 28;

bool withinLimit(Point p) {
  return p.x >= -kCoordinateLimit && p.x <= kCoordinateLimit && p.y >= -kCoordinateLimit && p.y <= kCoordinateLimit;
}

// Rows the clip can show.
std::pair<int32_t, int32_t> clipRows(const DcState& st) {
  Rect b = st.clipBounds();
  return {b.top, b.bottom - 1};
}

}  // namespace

bool wideLines(DcState& st, DrawScope& scope, std::span<const Point> points, bool closed,
               std::optional<ColorRef> brushColor, FillMode mode, ColorRef penColor) {
  for (const Point& p : points)
    if (!withinLimit(p)) return false;
  if (st.clipRects.empty()) return true;
  auto [firstRow, lastRow] = clipRows(st);
  thread_local std::vector<StrokeVertex> path;
  path.clear();
  for (const Point& p : points) path.push_back({double(p.x), double(p.y), false});
  thread_local EdgeList edges;
  thread_local SpanRows penRows, fillRows;
  edges.clear();
  strokeLines(edges, path, closed, st.pen);
  edges.scan(true, firstRow, lastRow, penRows);
  if (brushColor) {
    edges.clear();
    for (size_t i = 0; i < points.size(); ++i) edges.integerLine(points[i], points[(i + 1) % points.size()]);
    edges.scan(mode == FillMode::Winding, firstRow, lastRow, fillRows);
  }
  paintRows(st, scope, brushColor ? &fillRows : nullptr, penRows, brushColor, penColor);
  return true;
}

Point arcEndPoint(int32_t cx, int32_t cy, int32_t radius, float startDegrees, float sweepDegrees) {
  double a = (double(startDegrees) + double(sweepDegrees)) * kPi / 180.0;
  return {int32_t(std::lround(cx + radius * std::cos(a))), int32_t(std::lround(cy - radius * std::sin(a)))};
}

bool scanArc(DcState& st, DrawScope& scope, Point from, int32_t cx, int32_t cy, int32_t radius, float startDegrees,
             float sweepDegrees) {
  if (!withinLimit(from) || !withinLimit({cx, cy}) || radius > kCoordinateLimit) return false;
  if (st.clipRects.empty()) return true;
  const double start = double(startDegrees) * kPi / 180.0;
  const double sweep = std::clamp(double(sweepDegrees), -360.0, 360.0) * kPi / 180.0;
  thread_local SpanRows penRows;
  if (st.pen.width > 1) {
    // The lead-in and the arc through pixel centres, as one stroke; the arc's
    // own vertices are smooth.
    const double r = radius, hw = st.pen.width / 2.0;
    int32_t steps = int32_t(std::ceil(std::abs(sweep) / std::sqrt(0.8 / std::max(r + hw, 1.0))));
    steps = std::clamp(steps, 1, 4096);
    thread_local std::vector<StrokeVertex> path;
    path.clear();
    path.push_back({from.x + 0.5, from.y + 0.5, false});
    for (int32_t i = 0; i <= steps; ++i) {
      double a = start + sweep * i / steps;
      path.push_back({cx + 0.5 + r * std::cos(a), cy + 0.5 - r * std::sin(a), i > 0});
    }
    thread_local EdgeList edges;
    edges.clear();
    strokeLines(edges, path, false, st.pen, r > hw);
    auto [firstRow, lastRow] = clipRows(st);
    edges.scan(true, firstRow, lastRow, penRows);
    paintRows(st, scope, nullptr, penRows, std::nullopt, st.pen.color);
    return true;
  }

  // One pixel: the lead-in stepped to the arc's start, then the circle's
  // outline pixels within the sweep in the order the arc runs, with the dash
  // pattern carried along both.
  thread_local std::vector<Point> pixels;
  pixels.clear();
  std::span<const int32_t> pattern = dashPattern(st.pen.style);
  int32_t phase = 0;
  Point arcStart = arcEndPoint(cx, cy, radius, startDegrees, 0);
  stepLine(from.x, from.y, arcStart.x, arcStart.y, [&](int32_t x, int32_t y) {
    if (dashOn(pattern, phase++)) pixels.push_back({x, y});
  });
  thread_local std::vector<std::pair<double, Point>> arc;
  arc.clear();
  if (radius == 0) {
    arc.push_back({0.0, {cx, cy}});
  } else {
    const double slack = 0.5 / radius;  // half a pixel either end
    const bool whole = std::abs(sweep) + 2 * slack >= 2 * kPi;
    // Circles this large are outlined within the clip's rows only.
    const Rect circleBox{cx - radius, cy - radius, cx + radius + 1, cy + radius + 1};
    const Rect clip = st.clipBounds();
    const bool all = radius <= (1 << 14);
    thread_local std::vector<Point> outline;
    outline.clear();
    roundBoxOutline(circleBox, 2 * int64_t(radius), 2 * int64_t(radius), all ? circleBox.top : clip.top,
                    all ? circleBox.bottom : clip.bottom, outline);
    // Angles as the turn measure (0 .. 4, clockwise on the screen from the
    // right), whose slope against the angle is 1 / (|cos| + |sin|)^2.
    auto turnAt = [](double a, double& perRadian) {
      double c = std::cos(a), s = -std::sin(a), sum = std::abs(c) + std::abs(s);
      perRadian = 1.0 / (sum * sum);
      return turnOf(c, s);
    };
    double perStart, perEnd;
    const double ts = turnAt(start, perStart), te = turnAt(start + sweep, perEnd);
    const double slackStart = slack * perStart, slackEnd = slack * perEnd;
    auto wrap = [](double t) { return t - 4.0 * std::floor(t / 4.0); };
    const double length = sweep >= 0 ? wrap(ts - te) : wrap(te - ts);
    for (const Point& p : outline) {
      double t = turnOf(double(p.x - cx), double(p.y - cy));
      double along = wrap((sweep >= 0 ? ts - t : t - ts) + slackStart) - slackStart;
      if (whole || along <= length + slackEnd) arc.push_back({along, p});
    }
    // Solid pens need no order.
    if (!pattern.empty())
      std::sort(arc.begin(), arc.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  for (const auto& [along, p] : arc)
    if (dashOn(pattern, phase++)) pixels.push_back(p);
  penRows.fromPixels(pixels);
  paintRows(st, scope, nullptr, penRows, std::nullopt, st.pen.color);
  return true;
}

}  // namespace pgfx::detail
