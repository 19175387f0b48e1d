#pragma once
// Internals shared by the gfx_*.cpp files of the platform drawing layer: the
// surface's storage, native pixel access, one-loop-per-format dispatch, the
// drawing context's state, the per-operation lock of shared surfaces and the
// scan conversion of shapes.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "platform/gfx_dc.h"

class QImage;

namespace pgfx {

// Zeroed pixel memory from calloc, which skips the clearing pass where the
// allocator knows the memory is fresh (a vector always cleared it once more).
// Anonymous mappings of their own were tried and lost: their page faults cost
// more than the clearing.
class PixelMemory {
 public:
  PixelMemory() = default;
  PixelMemory(const PixelMemory&) = delete;
  PixelMemory& operator=(const PixelMemory&) = delete;
  ~PixelMemory() { release(); }
  // False when the memory is not there; the old contents are gone either way.
  // With `zeroed` false the new memory is not cleared.
  bool allocate(size_t size, bool zeroed = true);
  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  void release();
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

struct Surface::Impl {
  int32_t width = 0;
  int32_t height = 0;
  int32_t stride = 0;
  int32_t bpp = 0;
  PixelFormat format = PixelFormat::Bgrx32;
  PixelMemory pixels;  // bottom-up rows
  std::mutex mutex;             // taken per operation while shared
  std::atomic<bool> shared{false};
  std::atomic<bool> lost{false};
  std::function<void(const Rect&)> listener;  // guarded by mutex

  uint8_t* row(int32_t y) { return pixels.data() + ptrdiff_t(height - 1 - y) * stride; }
  const uint8_t* row(int32_t y) const { return pixels.data() + ptrdiff_t(height - 1 - y) * stride; }
  Rect bounds() const { return {0, 0, width, height}; }
};

namespace detail {

// ---- native pixels (little-endian memory, as bitmaps have it)

inline uint32_t loadPixel(PixelFormat f, const uint8_t* row, int32_t x) {
  switch (f) {
    case PixelFormat::Mono1:
      return (row[x >> 3] >> (7 - (x & 7))) & 1u;
    case PixelFormat::Rgb555:
    case PixelFormat::Rgb565:
      return uint32_t(row[2 * x]) | (uint32_t(row[2 * x + 1]) << 8);
    case PixelFormat::Bgr24:
      return uint32_t(row[3 * x]) | (uint32_t(row[3 * x + 1]) << 8) | (uint32_t(row[3 * x + 2]) << 16);
    case PixelFormat::Bgrx32: {
      uint32_t v;
      std::memcpy(&v, row + 4 * x, 4);
      return v & 0x00FFFFFFu;
    }
    case PixelFormat::Bgra32: {
      uint32_t v;
      std::memcpy(&v, row + 4 * x, 4);
      return v;
    }
  }
  return 0;
}

inline void storePixel(PixelFormat f, uint8_t* row, int32_t x, uint32_t v) {
  switch (f) {
    case PixelFormat::Mono1: {
      uint8_t bit = uint8_t(0x80u >> (x & 7));
      if (v & 1u)
        row[x >> 3] |= bit;
      else
        row[x >> 3] &= uint8_t(~bit);
      return;
    }
    case PixelFormat::Rgb555:
    case PixelFormat::Rgb565:
      row[2 * x] = uint8_t(v);
      row[2 * x + 1] = uint8_t(v >> 8);
      return;
    case PixelFormat::Bgr24:
      row[3 * x] = uint8_t(v);
      row[3 * x + 1] = uint8_t(v >> 8);
      row[3 * x + 2] = uint8_t(v >> 16);
      return;
    case PixelFormat::Bgrx32:
      v &= 0x00FFFFFFu;
      std::memcpy(row + 4 * x, &v, 4);
      return;
    case PixelFormat::Bgra32:
      std::memcpy(row + 4 * x, &v, 4);
      return;
  }
}

// Calls fn(std::integral_constant<PixelFormat, F>) for the surface's format,
// so that a pixel loop is compiled once per format and the format switch of
// loadPixel / storePixel folds away inside it.
template <typename Fn>
decltype(auto) withFormat(PixelFormat f, Fn&& fn) {
  using F = PixelFormat;
  switch (f) {
    case F::Mono1: return fn(std::integral_constant<F, F::Mono1>{});
    case F::Rgb555: return fn(std::integral_constant<F, F::Rgb555>{});
    case F::Rgb565: return fn(std::integral_constant<F, F::Rgb565>{});
    case F::Bgr24: return fn(std::integral_constant<F, F::Bgr24>{});
    case F::Bgra32: return fn(std::integral_constant<F, F::Bgra32>{});
    case F::Bgrx32: break;
  }
  return fn(std::integral_constant<F, F::Bgrx32>{});
}

// Blends `color` (native `full`) into pixel x of a row by coverage a (1 .. 255):
// per channel (old * (255 - a) + new * a + 127) / 255; full coverage and
// one-bit surfaces take the colour at a >= 128.
template <PixelFormat F>
inline void blendCoverage(uint8_t* row, int32_t x, uint32_t full, ColorRef color, uint32_t a) {
  if (a == 255 || F == PixelFormat::Mono1) {
    if (a >= 128) storePixel(F, row, x, full);
    return;
  }
  auto mixC = [a](uint32_t o, uint32_t n) { return uint8_t((o * (255 - a) + n * a + 127) / 255); };
  if constexpr (F == PixelFormat::Bgrx32 || F == PixelFormat::Bgra32 || F == PixelFormat::Bgr24) {
    constexpr int32_t kBytes = F == PixelFormat::Bgr24 ? 3 : 4;
    uint8_t* p = row + kBytes * x;
    p[0] = mixC(p[0], blueOf(color));
    p[1] = mixC(p[1], greenOf(color));
    p[2] = mixC(p[2], redOf(color));
    if constexpr (F == PixelFormat::Bgrx32) p[3] = 0;
    if constexpr (F == PixelFormat::Bgra32) p[3] = 0xFF;
  } else {
    ColorRef old = fromNative(F, loadPixel(F, row, x));
    storePixel(F, row, x, toNative(F, rgb(mixC(redOf(old), redOf(color)), mixC(greenOf(old), greenOf(color)),
                                          mixC(blueOf(old), blueOf(color)))));
  }
}

// Top-down QImage copy of part of a surface, without taking its lock.
QImage copyToQImage(const Surface::Impl& surface, const Rect& part);

// Bits that carry colour in a native value (what bitwise operations invert).
uint32_t colorBits(PixelFormat f);

// fillSpan for the formats other than 32 bits.
void fillSpanNarrow(PixelFormat f, uint8_t* row, int32_t x0, int32_t x1, uint32_t v);

// Fills x0 .. x1 - 1 of one row with a native value. Inline: shapes and text
// fill many short runs, where a call and a scalar loop cost more than the pixels.
inline void fillSpan(PixelFormat f, uint8_t* row, int32_t x0, int32_t x1, uint32_t v) {
  if (x1 <= x0) return;
  if (f != PixelFormat::Bgrx32 && f != PixelFormat::Bgra32) {
    fillSpanNarrow(f, row, x0, x1, v);
    return;
  }
  if (f == PixelFormat::Bgrx32) v &= 0x00FFFFFFu;
  // Rows are 4-byte aligned: fill whole words. Short runs (the edges of
  // shapes, strokes of glyphs) take overlapping stores instead of a loop, so
  // that their length costs no mispredicted branches.
  uint8_t* out = row + 4 * ptrdiff_t(x0);
  const int32_t n = x1 - x0;
  if (n < 4) {
    if (n == 1) {
      std::memcpy(out, &v, 4);
      return;
    }
    const uint64_t two = uint64_t(v) | (uint64_t(v) << 32);
    std::memcpy(out, &two, 8);
    std::memcpy(out + 4 * ptrdiff_t(n - 2), &two, 8);
    return;
  }
#ifdef __SSE2__
  const __m128i four = _mm_set1_epi32(int32_t(v));
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * ptrdiff_t(i)), four);
  if (i < n) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * ptrdiff_t(n - 4)), four);
#else
  for (int32_t i = 0; i < n; ++i) std::memcpy(out + 4 * ptrdiff_t(i), &v, 4);
#endif
}

// Combines a pen or brush value with the pixel under it.
inline uint32_t mixValue(PixelFormat f, PenMix mix, uint32_t dst, uint32_t src) {
  switch (mix) {
    case PenMix::CopyPen: return src;
    case PenMix::NotDest: return ~dst & colorBits(f);
    case PenMix::XorPen: return (dst ^ src) & colorBits(f);
  }
  return src;
}

// (old * (255 - a) + new * a) >> 8 on one channel.
inline uint8_t blendChannel(uint32_t oldV, uint32_t newV, uint32_t a) {
  return uint8_t((oldV * (255u - a) + newV * a) >> 8);
}

// ---- drawing-context state

struct DcState {
  Surface surface;
  Pen pen;
  Brush brush;
  Font font;
  ColorRef textColor = 0;
  ColorRef bkColor = 0xFFFFFF;
  BkMode bkMode = BkMode::Opaque;
  PenMix mix = PenMix::CopyPen;
  FillMode fillMode = FillMode::Alternate;
  std::optional<Region> clip;
  std::vector<Rect> clipRects;  // clip region cut to the surface, or the surface bounds
  Point current;
  int32_t dashPhase = 0;        // position in the one-pixel pen's dash pattern

  Surface::Impl* target() const { return surface.impl(); }
  void refreshClip();
  bool inClip(int32_t x, int32_t y) const;
  Rect clipBounds() const;
};

// Holds the lock of shared surfaces for one operation and reports the changed
// area to the target's listener afterwards. `ok()` is false when the target is
// missing or lost (the latter sets kErrorInvalidHandle).
class DrawScope {
 public:
  explicit DrawScope(Surface::Impl* target, Surface::Impl* source = nullptr);
  ~DrawScope();
  DrawScope(const DrawScope&) = delete;
  DrawScope& operator=(const DrawScope&) = delete;
  bool ok() const { return ok_; }
  void touched(const Rect& r);

 private:
  Surface::Impl* target_;
  std::unique_lock<std::mutex> lockA_;
  std::unique_lock<std::mutex> lockB_;
  Rect changed_{};
  bool ok_ = false;
};

// Steps the one-pixel line from (x0, y0) towards (x1, y1), end point left out,
// calling plot(x, y) for each pixel.
template <typename Plot>
void stepLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, Plot&& plot) {
  int64_t dx = int64_t(x1) - x0;
  int64_t dy = int64_t(y1) - y0;
  int64_t adx = dx < 0 ? -dx : dx;
  int64_t ady = dy < 0 ? -dy : dy;
  // ceil(a / b) for b > 0
  auto ceilDiv = [](int64_t a, int64_t b) { return a >= 0 ? (a + b - 1) / b : -((-a) / b); };
  if (adx >= ady) {
    int64_t sx = dx < 0 ? -1 : 1;
    for (int64_t k = 0; k < adx; ++k) {
      // exact y is y0 + k*dy/adx; a tie at .5 goes to the smaller y
      int64_t y = y0 + ceilDiv(2 * k * dy - adx, 2 * adx);
      plot(int32_t(x0 + k * sx), int32_t(y));
    }
  } else {
    int64_t sy = dy < 0 ? -1 : 1;
    for (int64_t k = 0; k < ady; ++k) {
      int64_t x = x0 + ceilDiv(2 * k * dx - ady, 2 * ady);
      plot(int32_t(x), int32_t(y0 + k * sy));
    }
  }
}

// stepLine for the steps whose pixel may lie in `bounds` (right and bottom
// excluded): plot(k, x, y) gets the step's index k as well, so that a dash
// pattern keeps its phase; the steps skipped are those whose pixel lies surely
// outside. A line far longer than the surface costs what crosses it.
template <typename Plot>
void stepLineWithin(int32_t x0, int32_t y0, int32_t x1, int32_t y1, const Rect& bounds, Plot&& plot) {
  if (bounds.isEmpty()) return;
  int64_t dx = int64_t(x1) - x0;
  int64_t dy = int64_t(y1) - y0;
  int64_t adx = dx < 0 ? -dx : dx;
  int64_t ady = dy < 0 ? -dy : dy;
  auto ceilDiv = [](int64_t a, int64_t b) { return a >= 0 ? (a + b - 1) / b : -((-a) / b); };
  const bool alongX = adx >= ady;
  const int64_t steps = alongX ? adx : ady;
  if (steps == 0) return;
  // The steps whose major coordinate lies within [lo, hi] (the minor one is
  // within half a pixel of the exact line, so a margin of one keeps every
  // pixel that may show).
  double from = 0, to = double(steps - 1);
  auto narrow = [&](int64_t start, int64_t delta, double lo, double hi) {
    if (delta == 0) {
      if (start < lo || start > hi) to = -1;
      return;
    }
    double a = (lo - double(start)) * double(steps) / double(delta);
    double b = (hi - double(start)) * double(steps) / double(delta);
    if (a > b) std::swap(a, b);
    from = std::max(from, std::floor(a) - 1);
    to = std::min(to, std::ceil(b) + 1);
  };
  narrow(x0, dx, double(bounds.left) - 1, double(bounds.right));
  narrow(y0, dy, double(bounds.top) - 1, double(bounds.bottom));
  if (to < from) return;
  const int64_t first = int64_t(from), last = int64_t(to);
  if (alongX) {
    int64_t sx = dx < 0 ? -1 : 1;
    for (int64_t k = first; k <= last; ++k) {
      int64_t y = y0 + ceilDiv(2 * k * dy - adx, 2 * adx);
      plot(k, int32_t(x0 + k * sx), int32_t(y));
    }
  } else {
    int64_t sy = dy < 0 ? -1 : 1;
    for (int64_t k = first; k <= last; ++k) {
      int64_t x = x0 + ceilDiv(2 * k * dx - ady, 2 * ady);
      plot(k, int32_t(x), int32_t(y0 + k * sy));
    }
  }
}

// An angle measure that grows clockwise on the screen from the right, 0 .. 4
// (monotone in the angle), for ordering and selecting pixels around a centre.
inline double turnOf(double dx, double dy) {
  double sum = (dx < 0 ? -dx : dx) + (dy < 0 ? -dy : dy);
  if (sum == 0) return 0;
  double p = dy / sum;
  if (dx >= 0) return dy >= 0 ? p : 4 + p;
  return 2 - p;
}

// On/off lengths of the one-pixel dash patterns; empty for solid pens.
std::span<const int32_t> dashPattern(PenStyle style);
bool dashOn(std::span<const int32_t> pattern, int32_t phase);

// ---- scan conversion straight into the target (gfx_scan.cpp)

// A box rounded by quarter ellipses of doubled semi-axes A <= w - 1 and
// B <= h - 1 (the ellipse inscribed in the box when both are the box's), with
// the brush and a one-pixel pen (null colours leave theirs out). With the pen
// the outline runs through the pixel centres of the box less its far edges
// and the interior is what lies inside it; without one the interior is the
// shape of the box less its far edges sampled at pixel centres.
void scanRoundBoxShape(DcState& st, DrawScope& scope, const Rect& box, int64_t A, int64_t B,
                       std::optional<ColorRef> brushColor, std::optional<ColorRef> penColor);

// A polygon's interior (pixels whose centres lie inside, by the fill mode)
// with the brush and its one-pixel outline stepped over it with the pen in
// its dash style; null colours leave theirs out. False, drawing nothing,
// where coordinates are too large for its arithmetic.
bool scanPolygon(DcState& st, DrawScope& scope, std::span<const Point> points, FillMode mode,
                 std::optional<ColorRef> brushColor, std::optional<ColorRef> penColor, PenStyle penStyle);

// The one-pixel outline of a box rounded by corners of doubled semi-axes A, B
// (as scanRoundBoxShape draws it), rows top .. bottom - 1, appended to `out`.
void roundBoxOutline(const Rect& box, int64_t A, int64_t B, int32_t top, int32_t bottom, std::vector<Point>& out);
// The same shape with a one-pixel pen in a dash style: the pattern runs
// clockwise along the outline from its start.
void dashedRoundBox(DcState& st, DrawScope& scope, const Rect& box, int64_t A, int64_t B,
                    std::optional<ColorRef> brushColor, ColorRef penColor, PenStyle style);
// The same shape with the context's wide pen centred on the outline.
void wideRoundBox(DcState& st, DrawScope& scope, const Rect& box, int64_t A, int64_t B,
                  std::optional<ColorRef> brushColor, ColorRef penColor);

// ---- rows of spans, edges and wide pens (gfx_stroke.cpp)

// Sorted, disjoint runs of pixels, row by row.
struct SpanRows {
  struct Span {
    int32_t x0;  // x1 excluded
    int32_t x1;
  };
  int32_t top = 0;
  std::vector<uint32_t> rowEnd;  // per row from `top`: the end of its spans
  std::vector<Span> spans;

  void reset();
  bool empty() const { return spans.empty(); }
  int32_t bottom() const { return top + int32_t(rowEnd.size()); }
  // Adds x0 .. x1 - 1 to row y; rows come in order and, within a row, runs
  // from left to right (touching runs merge).
  void add(int32_t y, int32_t x0, int32_t x1);
  std::span<const Span> row(int32_t y) const;
  // The rows of a set of pixels (sorted and made unique in place).
  void fromPixels(std::vector<Point>& pixels);
};

struct Vec {
  double x, y;
};

// An edge as the rows whose centres it spans and its crossing of them.
struct ScanEdge {
  int32_t top, bottom;  // rows top .. bottom - 1 sample it
  int64_t x;            // crossing of row `top` at its centre, 16.16 fixed point
  int64_t step;         // per row, 16.16 fixed point
  int32_t dir;          // winding: +1 or -1
};

// Edges of polygons, scanned at pixel centres: a pixel is inside where its
// centre (x + 0.5, y + 0.5) is.
struct EdgeList {
  std::vector<ScanEdge> edges;

  void clear() { edges.clear(); }
  void line(double x0, double y0, double x1, double y1, int32_t dir);
  // A polygon edge between whole-pixel vertices, winding by its direction.
  void integerLine(Point a, Point b);
  // A closed polygon wound `wind` (+1 or -1) whichever way its points run.
  void polygon(std::span<const Vec> pts, int32_t wind = 1);
  // Rows firstRow .. lastRow inside by the nonzero or the alternate rule.
  void scan(bool nonzero, int32_t firstRow, int32_t lastRow, SpanRows& out);
};

struct StrokeVertex {
  double x, y;
  bool smooth;  // a vertex of a flattened curve: bevelled, whatever the pen's join
};

// The pieces of a wide pen's stroke along the path (the pen's width, caps and
// joins), all wound alike, for a nonzero scan. With `ribbons` an open path's
// runs through smooth vertices are stroked as one piece each, which holds
// where the curve bends less than half the pen's width.
void strokeLines(EdgeList& out, std::span<const StrokeVertex> path, bool closed, const Pen& pen,
                 bool ribbons = false);

// Writes the fill's rows with the brush where the pen's rows leave them, and
// the pen's rows with the pen, through the clip and the pen mix; a null
// colour leaves its rows out.
void paintRows(DcState& st, DrawScope& scope, const SpanRows* fill, const SpanRows& pen,
               std::optional<ColorRef> brushColor, std::optional<ColorRef> penColor);

// Lines through whole-pixel points with the context's wide pen, closed or
// not, and with the brush over the polygon's interior by the fill mode. False,
// drawing nothing, where coordinates are too large for the scan.
bool wideLines(DcState& st, DrawScope& scope, std::span<const Point> points, bool closed,
               std::optional<ColorRef> brushColor, FillMode mode, ColorRef penColor);

// End point of an arc, rounded to pixels.
Point arcEndPoint(int32_t cx, int32_t cy, int32_t radius, float startDegrees, float sweepDegrees);

// A line from `from` to the start of the arc, then the arc counter-clockwise
// by the sweep, with the context's pen (one pixel and dashed, or wide).
bool scanArc(DcState& st, DrawScope& scope, Point from, int32_t cx, int32_t cy, int32_t radius, float startDegrees,
             float sweepDegrees);

// ---- text (gfx_font.cpp)

// Draws the glyphs of `text` with the cell's top-left at (x, top) in `color`
// through the clip, with underline and strike-out: each glyph's coverage is
// rendered once per font and then blended straight into the target.
void drawGlyphs(DcState& st, DrawScope& scope, const Font& font, std::u32string_view text, int32_t x, int32_t top,
                ColorRef color);

}  // namespace detail
}  // namespace pgfx
