#pragma once
// Internals shared by the gfx_*.cpp files of the platform drawing layer: the
// surface's storage, native pixel access, one-loop-per-format dispatch, the
// drawing context's state, the per-operation lock of shared surfaces and the
// 8-bit masks that shapes are rasterised into.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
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

// ---- masks

// One byte per pixel over `box`. Shapes use 1 for the brush and 2 for the pen;
// text uses its coverage 0 .. 255.
struct Mask {
  Rect box;
  std::vector<uint8_t> data;

  void reset(const Rect& r) {
    box = r;
    data.assign(size_t(r.width()) * size_t(r.height()), 0);
  }
  uint8_t* row(int32_t y) { return data.data() + size_t(y - box.top) * size_t(box.width()); }
  const uint8_t* row(int32_t y) const { return data.data() + size_t(y - box.top) * size_t(box.width()); }
};

// A mask as runs of equal non-zero values, row by row: what a kept shape is
// drawn from.
struct MaskRuns {
  struct Run {
    int32_t x0;  // mask coordinates; x1 excluded
    int32_t x1;
    uint8_t value;
  };
  Rect box;
  std::vector<Run> runs;
  std::vector<uint32_t> rowStart;  // box.height() + 1 indexes into runs

  static MaskRuns of(const Mask& mask);
};

// The same as applyShapeMask for a mask kept as runs.
void applyShapeRuns(DcState& st, DrawScope& scope, const MaskRuns& runs, Point shift,
                    std::optional<ColorRef> brushColor, std::optional<ColorRef> penColor);

// Writes mask values 1 (brush) and 2 (pen), moved by `shift`, to the target
// through the clip, mixing them with the pen mix, a run of equal values at a
// time. A null colour leaves those pixels alone.
void applyShapeMask(DcState& st, DrawScope& scope, const Mask& mask, Point shift, std::optional<ColorRef> brushColor,
                    std::optional<ColorRef> penColor);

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

// On/off lengths of the one-pixel dash patterns; empty for solid pens.
std::span<const int32_t> dashPattern(PenStyle style);
bool dashOn(std::span<const int32_t> pattern, int32_t phase);

// ---- scan conversion straight into the target (gfx_scan.cpp)

// An ellipse inscribed in `box` (normalised) with the brush and a one-pixel
// pen (null colours leave theirs out). With the pen the outline runs through
// the pixel centres of the box less its far edges and the interior is what
// lies inside it; without one the interior is the ellipse of the box less its
// far edges sampled at pixel centres.
void scanEllipse(DcState& st, DrawScope& scope, const Rect& box, std::optional<ColorRef> brushColor,
                 std::optional<ColorRef> penColor);
// A rectangle with its corners rounded by an ellipse of cornerW x cornerH,
// drawn like the ellipse.
void scanRoundRect(DcState& st, DrawScope& scope, const Rect& box, int32_t cornerW, int32_t cornerH,
                   std::optional<ColorRef> brushColor, std::optional<ColorRef> penColor);

// A polygon's interior (pixels whose centres lie inside, by the fill mode)
// with the brush and its one-pixel outline stepped over it with the pen in
// its dash style; null colours leave theirs out. False, drawing nothing,
// where coordinates are too large for its arithmetic.
bool scanPolygon(DcState& st, DrawScope& scope, std::span<const Point> points, FillMode mode,
                 std::optional<ColorRef> brushColor, std::optional<ColorRef> penColor, PenStyle penStyle);

// ---- rasterising through QPainter (gfx_raster.cpp)

struct PathDesc {
  enum class Kind { Polyline, Polygon, Ellipse, RoundRect, Arc } kind = Kind::Polyline;
  std::vector<Point> points;  // polyline and polygon points; for Arc the lead-in start
  Rect box;                   // ellipse and round rectangle
  int32_t cornerW = 0;
  int32_t cornerH = 0;
  int32_t cx = 0;
  int32_t cy = 0;
  int32_t radius = 0;
  float start = 0;
  float sweep = 0;
};

// Rasterises the path into `out` (allocated over the path's bounds cut to
// `limit`): the interior (when fill) as 1, the pen's stroke (when the pen is
// not null) as 2. Returns false when nothing falls inside `limit`.
bool rasterizePath(const PathDesc& path, bool fill, FillMode fillMode, const Pen& pen, const Rect& limit,
                   Mask& out);
// End point of an arc, rounded to pixels.
Point arcEndPoint(int32_t cx, int32_t cy, int32_t radius, float startDegrees, float sweepDegrees);

// ---- text (gfx_font.cpp)

// Draws the glyphs of `text` with the cell's top-left at (x, top) in `color`
// through the clip, with underline and strike-out: each glyph's coverage is
// rendered once per font and then blended straight into the target.
void drawGlyphs(DcState& st, DrawScope& scope, const Font& font, std::u32string_view text, int32_t x, int32_t top,
                ColorRef color);

}  // namespace detail
}  // namespace pgfx
