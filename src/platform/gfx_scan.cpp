// Shapes scan-converted with integer arithmetic straight into the target, a
// row span at a time, aliased as the old platform drew them.
#include <algorithm>
#include <array>
#include <cmath>

#include "platform/gfx_internal.h"

namespace pgfx::detail {

// ---- ellipses

namespace {

// One row of an ellipse's quadrant, in doubled coordinates from the centre:
// the interior reaches |X| <= fill, the one-pixel outline lights
// penLo <= X <= penHi on the right (and the mirror on the left). -1: none.
struct QuadrantRow {
  int64_t fill;
  int64_t penLo;
  int64_t penHi;
};

// The largest v' <= v with v' = p (mod 2).
int64_t sameParityAtMost(int64_t v, int64_t p) { return v - ((v - p) & 1); }

// Rows of the quadrant X >= 0, Y >= 0 of the ellipse B²X² + A²Y² = A²B²,
// where X and Y run over the pixel centres (X = px, px + 2, ..., Y likewise;
// doubled coordinates, so that centres between pixels stay integers). The
// interior takes the centres strictly inside. The outline takes, where the
// curve is flatter than 45 degrees, the nearest centre of each column and
// elsewhere the nearest centre of each row, as a line through the curve's
// points would. W holds products of four coordinates.
template <typename W>
void quadrantRows(int64_t A, int64_t B, int64_t px, int64_t py, bool pen, std::vector<QuadrantRow>& rows) {
  const W a2 = W(A) * A, b2 = W(B) * B;
  const int64_t topY = sameParityAtMost(B + 1, py);
  rows.assign(size_t((topY - py) / 2 + 1), QuadrantRow{-1, -1, -1});

  int64_t x = sameParityAtMost(A + 1, px);
  for (size_t n = 0; n < rows.size(); ++n) {
    int64_t y = py + 2 * int64_t(n);
    W s = a2 * (b2 - W(y) * y);
    if (s <= 0) break;
    while (x >= px && b2 * (W(x) * x) >= s) x -= 2;
    if (x < px) break;
    rows[n].fill = x;
  }
  if (!pen) return;

  auto record = [&rows, py](int64_t x, int64_t y) {
    QuadrantRow& r = rows[size_t((y - py) / 2)];
    if (r.penLo < 0 || x < r.penLo) r.penLo = x;
    r.penHi = std::max(r.penHi, x);
  };
  // Columns while the curve is flatter than 45 degrees, X²(A² + B²) <= A⁴,
  // and on to the end where no row is left below (flat ellipses whose tip
  // lies between two rows).
  int64_t y = topY;
  int64_t lastX = -1, lastY = -1;
  for (x = px; x <= A && (W(x) * x * (a2 + b2) <= a2 * a2 || y - 2 < py); x += 2) {
    W t = b2 * (a2 - W(x) * x);
    // nearest centre: the lowest Y whose upper midpoint (Y + 1) lies beyond the curve
    while (y - 2 >= py && a2 * (W(y - 1) * (y - 1)) > t) y -= 2;
    record(x, y);
    lastX = x;
    lastY = y;
  }
  // Rows down to the centre row.
  x = lastX < 0 ? px : lastX;
  for (y = lastX < 0 ? sameParityAtMost(B, py) : lastY - 2; y >= py; y -= 2) {
    W s = a2 * (b2 - W(y) * y);
    int64_t nx = x;
    while (b2 * (W(nx + 1) * (nx + 1)) <= s) nx += 2;
    // Keep the outline connected where the two walks meet.
    if (lastX >= 0 && nx > x + 2) record(x + 2, y);
    record(nx, y);
    x = nx;
  }
}

}  // namespace

namespace {

// The quadrant rows of one corner form; kept, since a page draws the same
// forms frame after frame and the rows do not depend on where they lie.
const std::vector<QuadrantRow>& cornerRows(int64_t A, int64_t B, int64_t px, int64_t py, bool pen) {
  struct Kept {
    int64_t A = -1, B = -1;
    bool pen = false;
    std::vector<QuadrantRow> rows;
  };
  constexpr size_t kSlots = 256;
  constexpr int64_t kMaxKept = 4096;
  thread_local std::array<Kept, kSlots> kept;
  thread_local std::vector<QuadrantRow> scratch;
  // px and py follow from A, B and the pen.
  bool keep = A < kMaxKept && B < kMaxKept;
  Kept* slot = keep ? &kept[size_t(A * 31 + B * 7 + (pen ? 1 : 0)) % kSlots] : nullptr;
  if (slot != nullptr && slot->A == A && slot->B == B && slot->pen == pen) return slot->rows;
  std::vector<QuadrantRow>& rows = slot != nullptr ? slot->rows : scratch;
  // Products of four doubled coordinates stay within 62 bits below 2^14.
  if (A < (int64_t(1) << 14) && B < (int64_t(1) << 14))
    quadrantRows<int64_t>(A, B, px, py, pen, rows);
  else
    quadrantRows<__int128>(A, B, px, py, pen, rows);
  if (slot != nullptr) {
    slot->A = A;
    slot->B = B;
    slot->pen = pen;
  }
  return rows;
}

// A box with corners rounded by quarter ellipses of doubled semi-axes A, B
// (A <= w - 1, B <= h - 1; the ellipse itself when both are the box's), rows
// top .. bottom - 1 of it as emit(y, x0, x1, value) with x1 excluded. With a
// pen the curve runs through the centres of the box's outer pixels; without
// one it is the path of the box less its far edges, sampled at pixel centres
// half a pixel further in. With wholeFill the interior runs over every pixel
// centre inside the curve, outline pixels included.
template <typename Emit>
inline __attribute__((always_inline)) void scanRoundBox(const Rect& box, int64_t A, int64_t B, bool fill,
                                                        bool thinPen, int32_t top, int32_t bottom, Emit& emit,
                                                        bool wholeFill = false) {
  const int64_t w = box.width(), h = box.height();
  if (w < 2 || h < 2) return;
  const int32_t first = std::max(top, box.top), last = std::min(bottom, box.bottom);
  if (A <= 0 || B <= 0) {
    // Square corners: the rectangle.
    for (int32_t y = first; y < last; ++y) {
      if (!thinPen) {
        if (y < box.bottom - 1) emit(y, box.left, box.right - 1, 1);
      } else if (y == box.top || y == box.bottom - 1) {
        emit(y, box.left, box.right, 2);
      } else {
        emit(y, box.left, box.left + 1, 2);
        if (fill) emit(y, box.left + 1, box.right - 1, 1);
        emit(y, box.right - 1, box.right, 2);
      }
    }
    return;
  }
  const int64_t shift = thinPen ? 0 : 1;
  // Doubled centres of the left and right, top and bottom corner ellipses.
  const int64_t cxL = 2 * int64_t(box.left) + A - shift, cxR = 2 * int64_t(box.left) + 2 * (w - 1) - A - shift;
  const int64_t cyT = 2 * int64_t(box.top) + B - shift, cyB = 2 * int64_t(box.top) + 2 * (h - 1) - B - shift;
  const int64_t px = cxL & 1, py = cyT & 1;
  const std::vector<QuadrantRow>& rows = cornerRows(A, B, px, py, thinPen);
  // Rows between the corners: the straight sides.
  const int64_t side = sameParityAtMost(A, px);
  const QuadrantRow straight{sameParityAtMost(A - 1, px), thinPen ? side : -1, thinPen ? side : -1};

  for (int32_t j = first; j < last; ++j) {
    int64_t y2 = 2 * int64_t(j);
    const QuadrantRow* r;
    int64_t n = -1;  // the corner row, if any
    if (y2 < cyT || y2 > cyB) {
      n = ((y2 < cyT ? cyT - y2 : y2 - cyB) - py) / 2;
      if (n >= int64_t(rows.size())) continue;
      r = &rows[size_t(n)];
    } else {
      if (y2 == cyT || y2 == cyB) n = 0;
      r = n == 0 ? &rows[0] : &straight;
    }
    // Corners half a pixel wide (centres between pixels) hold no pixel
    // inside them; the rows they span are still inside between them.
    const bool between = px == 1 && r->fill < 0 && (n < 0 || py + 2 * n < B);
    if (thinPen && r->penLo >= 0) {
      // The top or bottom edge: one run across, where the corners' outline
      // reaches their centres and no outline lies above (corners half a
      // pixel wide reach them on every row), or where the corners meet.
      bool edge = r->penLo <= 1 && (cxL == cxR || (n >= 0 && (n + 1 == int64_t(rows.size()) ||
                                                             rows[size_t(n + 1)].penLo < 0)));
      if (edge) {
        emit(j, int32_t((cxL - r->penHi) / 2), int32_t((cxR + r->penHi) / 2 + 1), 2);
        continue;
      }
      emit(j, int32_t((cxL - r->penHi) / 2), int32_t((cxL - r->penLo) / 2 + 1), 2);
      int64_t inner = wholeFill ? r->fill : std::min(r->penLo - 2, r->fill);
      if (inner < 0 && between) inner = -1;
      if (fill && inner >= -1) emit(j, int32_t((cxL - inner) / 2), int32_t((cxR + inner) / 2 + 1), 1);
      emit(j, int32_t((cxR + r->penLo) / 2), int32_t((cxR + r->penHi) / 2 + 1), 2);
    } else if (fill && (r->fill >= 0 || between)) {
      int64_t inner = r->fill >= 0 ? r->fill : -1;
      emit(j, int32_t((cxL - inner) / 2), int32_t((cxR + inner) / 2 + 1), 1);
    }
  }
}

void paintRoundBox(DcState& st, DrawScope& scope, const Rect& box, int64_t A, int64_t B,
                   std::optional<ColorRef> brushColor, std::optional<ColorRef> penColor) {
  Surface::Impl* t = st.target();
  withFormat(t->format, [&](auto format) {
    constexpr PixelFormat F = decltype(format)::value;
    const bool draw[3] = {false, brushColor.has_value(), penColor.has_value()};
    const uint32_t value[3] = {0, brushColor ? toNative(F, *brushColor) : 0, penColor ? toNative(F, *penColor) : 0};
    const PenMix mix = st.mix;
    const bool copy = st.mix == PenMix::CopyPen;
    // Rows lie bottom-up: row y starts `stride` bytes below row y - 1.
    uint8_t* const row0 = t->row(0);
    const ptrdiff_t stride = t->stride;
    for (const Rect& clip : st.clipRects) {
      const int32_t left = clip.left, right = clip.right;
      int32_t minX = right, maxX = left;
      auto emit = [&, left, right, row0, stride, copy](int32_t y, int32_t x0, int32_t x1, uint8_t v)
                      __attribute__((always_inline)) {
        x0 = std::max(x0, left);
        x1 = std::min(x1, right);
        if (x0 >= x1 || !draw[v]) return;
        uint8_t* row = row0 - ptrdiff_t(y) * stride;
        if (copy) {
          fillSpan(F, row, x0, x1, value[v]);
        } else {
          for (int32_t x = x0; x < x1; ++x) storePixel(F, row, x, mixValue(F, mix, loadPixel(F, row, x), value[v]));
        }
        minX = std::min(minX, x0);
        maxX = std::max(maxX, x1);
      };
      scanRoundBox(box, A, B, draw[1], draw[2], clip.top, clip.bottom, emit);
      // The rows are those of the box (and a row either side) within the clip.
      if (minX < maxX)
        scope.touched({minX, std::max(clip.top, box.top - 1), maxX, std::min(clip.bottom, box.bottom + 1)});
    }
  });
}

}  // namespace

void scanRoundBoxShape(DcState& st, DrawScope& scope, const Rect& box, int64_t A, int64_t B,
                       std::optional<ColorRef> brushColor, std::optional<ColorRef> penColor) {
  paintRoundBox(st, scope, box, A, B, brushColor, penColor);
}

void roundBoxOutline(const Rect& box, int64_t A, int64_t B, int32_t top, int32_t bottom, std::vector<Point>& out) {
  auto emit = [&out](int32_t y, int32_t x0, int32_t x1, uint8_t) {
    for (int32_t x = x0; x < x1; ++x) out.push_back({x, y});
  };
  scanRoundBox(box, A, B, false, true, top, bottom, emit);
}

namespace {

// Shapes this large are outlined within the clip's rows only (their dashes
// then start where the clip cuts them).
constexpr int64_t kWholeOutlineLimit = 1 << 15;

}  // namespace

void dashedRoundBox(DcState& st, DrawScope& scope, const Rect& box, int64_t A, int64_t B,
                    std::optional<ColorRef> brushColor, ColorRef penColor, PenStyle style) {
  if (st.clipRects.empty() || box.width() < 2 || box.height() < 2) return;
  Rect clip = st.clipBounds();
  const bool whole = int64_t(box.width()) + box.height() <= kWholeOutlineLimit;
  const int32_t top = whole ? box.top : std::max(box.top, clip.top);
  const int32_t bottom = whole ? box.bottom : std::min(box.bottom, clip.bottom);
  thread_local std::vector<Point> outline;
  outline.clear();
  roundBoxOutline(box, A, B, top, bottom, outline);
  // Around the centre, clockwise from where the outline starts: the right
  // end of an ellipse, the top of the left side of a rounded rectangle.
  // Quadrupled coordinates keep the centre whole.
  const int64_t cx4 = 4 * int64_t(box.left) + 2 * int64_t(box.width() - 1);
  const int64_t cy4 = 4 * int64_t(box.top) + 2 * int64_t(box.height() - 1);
  const bool ellipse = A >= box.width() - 1 && B >= box.height() - 1;
  const double from = ellipse ? 0.0 : turnOf(double(4 * int64_t(box.left) - cx4), double(4 * int64_t(box.top) + 2 * B - cy4));
  // Sorted by the turn (30 bits) and then where the pixel lies in `outline`.
  thread_local std::vector<uint64_t> order;
  order.clear();
  for (size_t i = 0; i < outline.size(); ++i) {
    const Point& p = outline[i];
    double t = turnOf(double(4 * int64_t(p.x) - cx4), double(4 * int64_t(p.y) - cy4)) - from;
    if (t < 0) t += 4;
    order.push_back((uint64_t(t * double(1 << 28)) << 32) | i);
  }
  std::sort(order.begin(), order.end());
  std::span<const int32_t> pattern = dashPattern(style);
  thread_local std::vector<uint8_t> on;
  on.assign(outline.size(), 0);
  int32_t phase = 0;
  for (uint64_t k : order) on[size_t(k & 0xFFFFFFFFu)] = dashOn(pattern, phase++);
  // The outline comes row by row, left to right.
  thread_local SpanRows penRows, fillRows;
  penRows.reset();
  for (size_t i = 0; i < outline.size(); ++i)
    if (on[i]) penRows.add(outline[i].y, outline[i].x, outline[i].x + 1);
  fillRows.reset();
  if (brushColor) {
    auto emit = [](int32_t y, int32_t x0, int32_t x1, uint8_t v) {
      if (v == 1) fillRows.add(y, x0, x1);
    };
    scanRoundBox(box, A, B, true, true, clip.top, clip.bottom, emit, true);
  }
  paintRows(st, scope, &fillRows, penRows, brushColor, penColor);
}

void wideRoundBox(DcState& st, DrawScope& scope, const Rect& box, int64_t A, int64_t B,
                  std::optional<ColorRef> brushColor, ColorRef penColor) {
  if (st.clipRects.empty()) return;
  constexpr int64_t kLimit = 1 << 28;
  if (std::abs(int64_t(box.left)) > kLimit || std::abs(int64_t(box.right)) > kLimit ||
      std::abs(int64_t(box.top)) > kLimit || std::abs(int64_t(box.bottom)) > kLimit)
    return;
  Rect clip = st.clipBounds();
  const double hw = std::max(st.pen.width, 1) / 2.0;
  // The outline runs through the centres of the box's outer pixels.
  const double left = box.left + 0.5, top = box.top + 0.5;
  const double right = box.right - 0.5, bottom = box.bottom - 0.5;
  const double rx = A / 2.0, ry = B / 2.0;
  thread_local EdgeList edges;
  edges.clear();
  thread_local std::vector<StrokeVertex> path;
  path.clear();
  if (A <= 0 || B <= 0 || box.width() < 2 || box.height() < 2) {
    // Square corners: a closed path with the pen's joins.
    path = {{left, top, false}, {right, top, false}, {right, bottom, false}, {left, bottom, false}};
    strokeLines(edges, path, true, st.pen);
  } else {
    // Corner quarters from the bottom right on, clockwise; the straight sides
    // join them.
    const double pi = 3.14159265358979323846;
    int32_t steps = int32_t(std::ceil(pi / 2 / std::sqrt(0.8 / (std::max(rx, ry) + hw))));
    steps = std::clamp(steps, 1, 1024);
    const double ccx[4] = {right - rx, left + rx, left + rx, right - rx};
    const double ccy[4] = {bottom - ry, bottom - ry, top + ry, top + ry};
    thread_local std::vector<Vec> outer, inner;
    outer.clear();
    inner.clear();
    for (int32_t q = 0; q < 4; ++q)
      for (int32_t i = 0; i <= steps; ++i) {
        double a = pi / 2 * (q + double(i) / steps);
        double c = std::cos(a), s = std::sin(a);
        Vec p{ccx[q] + rx * c, ccy[q] + ry * s};
        double nx = ry * c, ny = rx * s, len = std::hypot(nx, ny);
        nx /= len;
        ny /= len;
        path.push_back({p.x, p.y, true});
        outer.push_back({p.x + nx * hw, p.y + ny * hw});
        inner.push_back({p.x - nx * hw, p.y - ny * hw});
      }
    // Within the tightest bend of the corners the inner edge of the pen is a
    // simple curve and the stroke the ring between the two; a wider pen
    // folds it, and the stroke is taken as the union of its pieces.
    if (hw < std::min(rx, ry) * std::min(rx, ry) / std::max(rx, ry)) {
      edges.polygon(outer, 1);
      edges.polygon(inner, -1);
    } else {
      strokeLines(edges, path, true, st.pen);
    }
  }
  thread_local SpanRows penRows, fillRows;
  edges.scan(true, clip.top, clip.bottom - 1, penRows);
  fillRows.reset();
  if (brushColor) {
    auto emit = [](int32_t y, int32_t x0, int32_t x1, uint8_t) { fillRows.add(y, x0, x1); };
    scanRoundBox(box, A, B, true, true, clip.top, clip.bottom, emit);
  }
  paintRows(st, scope, &fillRows, penRows, brushColor, penColor);
}


// ---- polygons

bool scanPolygon(DcState& st, DrawScope& scope, std::span<const Point> pts, FillMode mode,
                 std::optional<ColorRef> brushColor, std::optional<ColorRef> penColor, PenStyle penStyle) {
  // Crossings are kept in 16.16 fixed point.
  constexpr int32_t kLimit = 1 << 28;
  for (const Point& p : pts)
    if (p.x < -kLimit || p.x > kLimit || p.y < -kLimit || p.y > kLimit) return false;
  if (st.clipRects.empty()) return true;
  const size_t n = pts.size();
  Rect clipBox = st.clipBounds();

  // The one-pixel outline, stepped like every one-pixel line and drawn over
  // the interior.
  thread_local std::vector<Point> outline;
  thread_local SpanRows penRows, fillRows;
  outline.clear();
  if (penColor) {
    std::span<const int32_t> pattern = dashPattern(penStyle);
    int32_t phase = 0;
    auto plot = [&](int32_t x, int32_t y) {
      bool on = dashOn(pattern, phase++);
      if (on && clipBox.contains(x, y)) outline.push_back({x, y});
    };
    for (size_t i = 0; i < n; ++i) {
      const Point& a = pts[i];
      const Point& b = pts[(i + 1) % n];
      stepLine(a.x, a.y, b.x, b.y, plot);
    }
  }
  penRows.fromPixels(outline);

  // The interior: pixels whose centres lie inside by the fill mode.
  fillRows.reset();
  if (brushColor) {
    thread_local EdgeList edges;
    edges.clear();
    for (size_t i = 0; i < n; ++i) edges.integerLine(pts[i], pts[(i + 1) % n]);
    edges.scan(mode == FillMode::Winding, clipBox.top, clipBox.bottom - 1, fillRows);
  }
  paintRows(st, scope, &fillRows, penRows, brushColor, penColor);
  return true;
}

}  // namespace pgfx::detail
