// Compositing: the span functions (one template over the formats, picked from two
// tables once per composite), the untransformed composite and the bilinear
// resampling of transformed surfaces.
#include <algorithm>
#include <array>
#include <cstring>
#include <cwchar>
#ifdef __SSE2__
#include <immintrin.h>
#endif

#include "core/heap.h"
#include "imaging/ras_path.h"
#include "imaging/ras_surface.h"

namespace {

// ceil(2^32 / n): for numerators up to 255 * n, (x * r) >> 32 equals x / n exactly,
// since x * (r * n - 2^32) stays below 255 * 255 * 255 < 2^32.
constexpr std::array<uint64_t, 256> kReciprocal = [] {
  std::array<uint64_t, 256> r{};
  for (uint64_t n = 1; n < 256; ++n) r[n] = ((uint64_t{1} << 32) + n - 1) / n;
  return r;
}();

// Source-over of non-premultiplied colours with effective alpha a (1..254).
inline uint32_t blend(uint32_t dst, uint32_t src, uint32_t a) {
  uint32_t d = ((dst >> 24) * (255 - a) + 128) >> 8;
  uint32_t total = a + d;
  uint64_t reciprocal = kReciprocal[total];
  auto channel = [&](int shift) {
    uint64_t x = ((src >> shift) & 0xFF) * a + ((dst >> shift) & 0xFF) * d;
    return static_cast<uint32_t>((x * reciprocal) >> 32);
  };
  return total << 24 | channel(16) << 16 | channel(8) << 8 | channel(0);
}

[[gnu::always_inline]] inline uint32_t maskedOver(uint32_t dst, uint32_t src, uint32_t m) {
  if (m == 0 || src == 0) return dst;
  uint32_t sa = src >> 24;
  uint32_t a = m == 255 ? sa : (sa * m + 128) >> 8;
  if (a == 0) return dst;
  if (a == 255) return src;
  return blend(dst, src, a);
}

// A colour over the destination under full coverage: opaque ones replace it.
inline uint32_t fullOver(uint32_t dst, uint32_t src) { return src >> 24 == 255 ? src : maskedOver(dst, src, 255); }

// Blends of a colour over a destination word, one for each coverage, kept from
// row to row and fill to fill: a shape's edges mostly cross one background
// under one colour, with the same coverages again and again. All zero holds
// too, since nothing over 0 leaves 0.
struct BlendMemo {
  struct Entry {
    uint32_t before, colour, after;
  };
  Entry byCoverage[256];

  // The blend of colour over `before` under coverage m (1..255), looked up
  // where the memo holds it.
  uint32_t over(uint32_t before, uint32_t colour, uint32_t m) {
    Entry& e = byCoverage[m & 0xFF];
    if (before == e.before && colour == e.colour) return e.after;
    return miss(e, before, colour, m);
  }
  // Out of line, so the loops that mostly hit stay small.
  [[gnu::noinline]] static uint32_t miss(Entry& e, uint32_t before, uint32_t colour, uint32_t m) {
    e = {before, colour, maskedOver(before, colour, m)};
    return e.after;
  }
};
thread_local BlendMemo blendMemo;

inline uint32_t unmaskedOver(uint32_t dst, uint32_t src) {
  if (src == 0) return dst;
  uint32_t sa = src >> 24;
  if (sa == 255) return src;
  if (sa == 0) {
    // A colour without alpha lightens: each byte adds, saturating.
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
      uint32_t sum = ((dst >> shift) & 0xFF) + ((src >> shift) & 0xFF);
      out |= std::min<uint32_t>(sum, 255) << shift;
    }
    return out;
  }
  return blend(dst, src, sa);
}

// How a format reads as a source, as a mask and as a destination.
template <int F>
struct Pixel;

template <>
struct Pixel<RAS_A8> {
  using Unit = uint8_t;
  static uint32_t colour(const Unit* p, int32_t i) { return uint32_t{p[i]} << 24; }
  static uint32_t coverage(const Unit* p, int32_t i) { return p[i]; }
  static uint32_t load(const Unit* p, int32_t i) { return uint32_t{p[i]} << 24; }
  static void store(Unit* p, int32_t i, uint32_t v) { p[i] = static_cast<uint8_t>(v >> 24); }
};

template <>
struct Pixel<RAS_RGB565> {
  using Unit = uint16_t;
  static uint32_t colour(const Unit* p, int32_t i) { return RAS_rgb565ToArgb(p[i]); }
  static uint32_t coverage(const Unit*, int32_t) { return 255; }
  static uint32_t load(const Unit* p, int32_t i) { return RAS_rgb565ToArgb(p[i]); }
  static void store(Unit* p, int32_t i, uint32_t v) { p[i] = RAS_argbToRgb565(v); }
};

template <>
struct Pixel<RAS_ARGB8888> {
  using Unit = uint32_t;
  static uint32_t colour(const Unit* p, int32_t i) { return p[i]; }
  static uint32_t coverage(const Unit* p, int32_t i) { return p[i] >> 24; }
  static uint32_t load(const Unit* p, int32_t i) { return p[i]; }
  static void store(Unit* p, int32_t i, uint32_t v) { p[i] = v; }
};

// A solid paint or mask: one colour word for every pixel.
template <>
struct Pixel<RAS_SOLID> {
  using Unit = uint32_t;
  static uint32_t colour(const Unit* p, int32_t) { return *p; }
  static uint32_t coverage(const Unit* p, int32_t) { return *p >> 24; }
};

// Eight mask bytes from i on are all 0.
inline bool zeroBlock(const uint8_t* mask, int32_t i, int32_t count) {
  if (i + 8 > count) return false;
  uint64_t word;
  std::memcpy(&word, mask + i, 8);
  return word == 0;
}

// Bit j set: mask byte j of the sixteen from p is 0 (zero) or 255 (full).
struct Block {
  uint32_t zero, full;
};
inline Block classify(const uint8_t* p) {
#ifdef __SSE2__
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return {static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128()))),
          static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(-1))))};
#else
  Block b{0, 0};
  for (int j = 0; j < 16; ++j) {
    b.zero |= uint32_t{p[j] == 0} << j;
    b.full |= uint32_t{p[j] == 255} << j;
  }
  return b;
#endif
}

#ifdef __SSE2__
// Four pixels to a lane set: all ones where the mask byte of the pixel is 255.
inline void fullLanes(const uint8_t* msk, __m128i lanes[4]) {
  __m128i bytes = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(msk)), _mm_set1_epi8(-1));
  __m128i low = _mm_unpacklo_epi8(bytes, bytes), high = _mm_unpackhi_epi8(bytes, bytes);
  lanes[0] = _mm_unpacklo_epi16(low, low);
  lanes[1] = _mm_unpackhi_epi16(low, low);
  lanes[2] = _mm_unpacklo_epi16(high, high);
  lanes[3] = _mm_unpackhi_epi16(high, high);
}
#endif

// dst[0 .. count - 1] = colour, sixteen bytes a store.
inline void fillWords(uint32_t* dst, int32_t count, uint32_t colour) {
  if (count >= 64) {
    std::wmemset(reinterpret_cast<wchar_t*>(dst), static_cast<wchar_t>(colour), static_cast<size_t>(count));
    return;
  }
  int32_t i = 0;
#ifdef __SSE2__
  const __m128i c = _mm_set1_epi32(static_cast<int32_t>(colour));
  for (; i + 16 <= count; i += 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), c);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 4), c);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 8), c);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 12), c);
  }
  for (; i + 4 <= count; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), c);
#endif
  for (; i < count; ++i) dst[i] = colour;
}

// A row of a destination that keeps its alphas apart: colour words 0x00RRGGBB
// and their alpha bytes. A pixel composites as the ARGB word they make up. A
// row cleared lazily has `span`, the columns that hold pixels.
struct SplitRow {
  uint32_t* colours;
  uint8_t* alphas;
  int32_t* span;  // null: every column holds its pixel

  SplitRow(const RasSurface* d, uint32_t* row, int32_t py) : colours(row), span(nullptr) {
    const RasSplitTarget* t = d->split;
    alphas = t->alphas + static_cast<ptrdiff_t>(py) * t->alphaStride;
    if (py >= t->firstRow && py - t->firstRow < t->rowCount) span = t->spans[py - t->firstRow];
  }
  uint32_t word(int32_t i) const { return colours[i] | static_cast<uint32_t>(alphas[i]) << 24; }
  void set(int32_t i, uint32_t argb) const {
    colours[i] = argb & 0x00FFFFFFu;
    alphas[i] = static_cast<uint8_t>(argb >> 24);
  }
  void clear(int32_t a, int32_t b) const {
    if (a >= b) return;
    std::memset(colours + a, 0, static_cast<size_t>(b - a) * 4);
    std::memset(alphas + a, 0, static_cast<size_t>(b - a));
  }
  // Columns [a, b) are about to be read: what of them was not yet cleared is.
  void define(int32_t a, int32_t b) const {
    if (span == nullptr || a >= b) return;
    if (span[0] >= span[1]) {
      clear(a, b);
      span[0] = a;
      span[1] = b;
      return;
    }
    if (a < span[0]) clear(a, span[0]), span[0] = a;
    if (b > span[1]) clear(span[1], b), span[1] = b;
  }
  // Sets each pixel i of [a, b) to over(i, its ARGB word); a pixel not yet
  // cleared counts as 0 and is neither cleared nor read first.
  template <typename Over>
  void blend(int32_t a, int32_t b, Over&& over) const {
    if (a >= b) return;
    int32_t from = b, to = b;  // the columns of [a, b) that hold pixels
    if (span == nullptr) {
      from = a;
    } else if (span[0] >= span[1]) {
      span[0] = a;
      span[1] = b;
    } else {
      if (b < span[0]) clear(b, span[0]);
      if (a > span[1]) clear(span[1], a);
      from = std::clamp(span[0], a, b);
      to = std::clamp(span[1], a, b);
      span[0] = std::min(span[0], a);
      span[1] = std::max(span[1], b);
    }
    int32_t i = a;
    for (; i < from; ++i) set(i, over(i, 0u));
    for (; i < to; ++i) set(i, over(i, word(i)));
    for (; i < b; ++i) set(i, over(i, 0u));
  }
  // Columns [a, b) are about to be replaced whole: only a gap between them and
  // the columns that hold pixels is cleared.
  void replace(int32_t a, int32_t b) const {
    if (span == nullptr || a >= b) return;
    if (span[0] >= span[1]) {
      span[0] = a;
      span[1] = b;
      return;
    }
    if (b < span[0]) clear(b, span[0]);
    if (a > span[1]) clear(span[1], a);
    span[0] = std::min(span[0], a);
    span[1] = std::max(span[1], b);
  }
  // Pixels [a, b) under the colours src[0 ..] at full coverage: opaque colours
  // (gradient rows mostly are) are copies, four at a time.
  void fullColours(int32_t a, int32_t b, const uint32_t* src) const {
    const int32_t n = b - a;
    int32_t i = 0;
#ifdef __SSE2__
    const __m128i alpha = _mm_set1_epi32(static_cast<int32_t>(0xFF000000u)), rgb = _mm_set1_epi32(0x00FFFFFF);
    auto load = [&](int32_t k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k)); };
    auto opaque = [&](__m128i c) { return _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(c, alpha), alpha)) == 0xFFFF; };
    __m128i all = _mm_set1_epi32(-1);
    for (; i + 4 <= n; i += 4) all = _mm_and_si128(all, load(i));
    uint32_t rest = 0xFFFFFFFFu;
    for (int32_t k = i; k < n; ++k) rest &= src[k];
    // All opaque: the run replaces what was there, which then needs no clearing.
    if (opaque(all) && rest >> 24 == 255) replace(a, b); else define(a, b);
    for (i = 0; i + 4 <= n; i += 4) {
      __m128i c = load(i);
      if (opaque(c)) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(colours + a + i), _mm_and_si128(c, rgb));
        std::memset(alphas + a + i, 255, 4);
        continue;
      }
      for (int32_t k = i; k < i + 4; ++k) set(a + k, fullOver(word(a + k), src[k]));
    }
#else
    define(a, b);
#endif
    for (; i < n; ++i) set(a + i, fullOver(word(a + i), src[i]));
  }
  // Pixels [a, b) to one opaque colour.
  void fill(int32_t a, int32_t b, uint32_t argb) const {
    replace(a, b);
    fillWords(colours + a, b - a, argb & 0x00FFFFFFu);
    std::memset(alphas + a, static_cast<int>(argb >> 24), static_cast<size_t>(b - a));
  }
};

// A solid colour (src[0]) or a row of colours (src[0] for column a) through
// coverage bytes (coverage[0] for column a) into columns [a, b) of a split row,
// pixel for pixel as overThroughA8 draws into ARGB.
void splitThroughCoverage(const SplitRow& dst, const uint32_t* src, bool solid, const uint8_t* coverage, int32_t a,
                          int32_t b) {
  if (solid && src[0] == 0) return;
  BlendMemo& memo = blendMemo;
  dst.blend(a, b, [&](int32_t i, uint32_t before) {
    uint32_t m = coverage[i - a];
    uint32_t colour = solid ? src[0] : src[i - a];
    if (m == 0 || (m == 255 && colour >> 24 == 255)) return m == 0 ? before : colour;
    return memo.over(before, colour, m);
  });
}

// Stores the colour into the pixels of dst[0 .. 15] whose mask byte is 255.
inline void storeFull(uint32_t* dst, const uint8_t* msk, uint32_t full, uint32_t colour) {
#ifdef __SSE2__
  const __m128i c = _mm_set1_epi32(static_cast<int32_t>(colour));
  if (full == 0xFFFF) {
    for (int k = 0; k < 16; k += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k), c);
    return;
  }
  __m128i lanes[4];
  fullLanes(msk, lanes);
  for (int k = 0; k < 4; ++k) {
    if (((full >> (4 * k)) & 0xF) == 0) continue;
    auto* at = reinterpret_cast<__m128i*>(dst + 4 * k);
    _mm_storeu_si128(at, _mm_or_si128(_mm_and_si128(lanes[k], c), _mm_andnot_si128(lanes[k], _mm_loadu_si128(at))));
  }
#else
  for (; full != 0; full &= full - 1) dst[__builtin_ctz(full)] = colour;
  (void)msk;
#endif
}

// Stores the opaque colours of src[0 .. 15] into the pixels whose mask byte is
// 255; returns the lanes it stored.
inline uint32_t storeFullOpaque(uint32_t* dst, const uint32_t* src, const uint8_t* msk, uint32_t full) {
  uint32_t stored = 0;
#ifdef __SSE2__
  const __m128i alpha = _mm_set1_epi32(static_cast<int32_t>(0xFF000000u));
  __m128i lanes[4];
  fullLanes(msk, lanes);
  for (int k = 0; k < 4; ++k) {
    if (((full >> (4 * k)) & 0xF) == 0) continue;
    __m128i colours = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * k));
    __m128i take = _mm_and_si128(lanes[k], _mm_cmpeq_epi32(_mm_and_si128(colours, alpha), alpha));
    auto* at = reinterpret_cast<__m128i*>(dst + 4 * k);
    _mm_storeu_si128(at, _mm_or_si128(_mm_and_si128(take, colours), _mm_andnot_si128(take, _mm_loadu_si128(at))));
    stored |= static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(take))) << (4 * k);
  }
#else
  for (; full != 0; full &= full - 1) {
    int j = __builtin_ctz(full);
    if (src[j] >> 24 == 255) {
      dst[j] = src[j];
      stored |= 1u << j;
    }
  }
  (void)msk;
#endif
  return stored;
}

// A solid colour or an ARGB row through an A8 mask into an ARGB row: the member
// that draws every fill and stroke. Mask blocks of sixteen that are all empty
// are skipped, full lanes under opaque colours are stored side by side, and
// blends are reused while destination, colour and coverage repeat (edges of
// one shape over one background).
template <int S>
void overThroughA8(uint32_t* dst, const uint32_t* src, const uint8_t* msk, int32_t count) {
  uint32_t colour = 0;
  if constexpr (S == RAS_SOLID) {
    colour = *src;
    if (colour == 0) return;
  }
  const bool opaque = S == RAS_SOLID && colour >> 24 == 255;
  BlendMemo& memo = blendMemo;
  auto pixel = [&](int32_t i, uint32_t m) {
    if constexpr (S != RAS_SOLID) colour = src[i];
    if (m == 255 && colour >> 24 == 255) {
      dst[i] = colour;
      return;
    }
    dst[i] = memo.over(dst[i], colour, m);
  };
  int32_t i = 0;
  for (; i + 16 <= count; i += 16) {
    Block b = classify(msk + i);
    uint32_t live = ~b.zero & 0xFFFF;
    if (live == 0) continue;
    if (opaque && b.full != 0) {
      storeFull(dst + i, msk + i, b.full, colour);
      live &= ~b.full;
    } else if (S != RAS_SOLID && b.full != 0) {
      live &= ~storeFullOpaque(dst + i, src + i, msk + i, b.full);
    }
    for (; live != 0; live &= live - 1) {
      int32_t j = i + __builtin_ctz(live);
      pixel(j, msk[j]);
    }
  }
  if (i < count) {
    // The last few: their mask bytes padded with zeros, the pixels one by one.
    uint8_t tail[16] = {};
    std::memcpy(tail, msk + i, static_cast<size_t>(count - i));
    Block b = classify(tail);
    for (uint32_t live = ~b.zero & 0xFFFF; live != 0; live &= live - 1) {
      int32_t j = __builtin_ctz(live);
      if (opaque && tail[j] == 255) {
        dst[i + j] = colour;
      } else {
        pixel(i + j, tail[j]);
      }
    }
  }
}

template <int D, int M, int S>
void maskedSpan(uint8_t* destination, const void* source, const void* mask, int32_t count) {
  using Dst = Pixel<D>;
  auto* dst = reinterpret_cast<typename Dst::Unit*>(destination);
  const auto* src = static_cast<const typename Pixel<S>::Unit*>(source);
  const auto* msk = static_cast<const typename Pixel<M>::Unit*>(mask);
  if constexpr (D == RAS_ARGB8888 && M == RAS_A8 && (S == RAS_SOLID || S == RAS_ARGB8888)) {
    overThroughA8<S>(dst, src, msk, count);
    return;
  }
  if constexpr (M == RAS_SOLID) {
    if (Pixel<M>::coverage(msk, 0) == 0) return;
  }
  if constexpr (S == RAS_SOLID && M == RAS_A8) {
    // Fills and strokes: runs of full cover with an opaque colour are plain stores.
    uint32_t colour = Pixel<S>::colour(src, 0);
    if (colour == 0) return;
    if (colour >> 24 == 255) {
      for (int32_t i = 0; i < count;) {
        if (zeroBlock(msk, i, count)) {
          i += 8;
          continue;
        }
        if (msk[i] != 255) {
          if (msk[i] != 0) Dst::store(dst, i, maskedOver(Dst::load(dst, i), colour, msk[i]));
          ++i;
          continue;
        }
        int32_t end = i;
        while (end < count && msk[end] == 255) ++end;
        if constexpr (D == RAS_ARGB8888) {
          std::fill(dst + i, dst + end, colour);
        } else {
          for (; i < end; ++i) Dst::store(dst, i, colour);
        }
        i = end;
      }
      return;
    }
  }
  for (int32_t i = 0; i < count; ++i) {
    if constexpr (M == RAS_A8) {
      // Masks of thin shapes are mostly empty.
      while (zeroBlock(msk, i, count)) i += 8;
      if (i >= count) break;
    }
    uint32_t m = Pixel<M>::coverage(msk, i);
    if (m == 0) continue;
    uint32_t s = Pixel<S>::colour(src, i);
    uint32_t before = Dst::load(dst, i);
    uint32_t after = maskedOver(before, s, m);
    if (after != before) Dst::store(dst, i, after);
  }
}

template <int D, int S>
void unmaskedSpan(uint8_t* destination, const void* source, const void*, int32_t count) {
  using Dst = Pixel<D>;
  auto* dst = reinterpret_cast<typename Dst::Unit*>(destination);
  const auto* src = static_cast<const typename Pixel<S>::Unit*>(source);
  for (int32_t i = 0; i < count; ++i) {
    uint32_t s = Pixel<S>::colour(src, i);
    if (s == 0) continue;
    Dst::store(dst, i, unmaskedOver(Dst::load(dst, i), s));
  }
}

template <size_t... I>
constexpr std::array<RasSpanFunction, 48> makeMasked(std::index_sequence<I...>) {
  return {&maskedSpan<I % 3, (I / 3) % 4, I / 12>...};
}
template <size_t... I>
constexpr std::array<RasSpanFunction, 12> makeUnmasked(std::index_sequence<I...>) {
  return {&unmaskedSpan<I % 3, I / 3>...};
}
constexpr auto kMasked = makeMasked(std::make_index_sequence<48>{});
constexpr auto kUnmasked = makeUnmasked(std::make_index_sequence<12>{});

bool isIdentity(const RasMatrix& m) {
  return m.a == 65536 && m.b == 0 && m.c == 0 && m.d == 65536 && m.tx == 0 && m.ty == 0;
}

bool usable(const RasSurface* s) {
  return s != nullptr && s->pixels != nullptr && s->format >= RAS_A8 && s->format <= RAS_ARGB8888 && s->width > 0 &&
         s->height > 0 && s->stride >= (s->width << s->format) &&
         static_cast<uint64_t>(s->stride) * static_cast<uint64_t>(s->height) <= s->size;
}

// As usable() for the row composites, which also draw into bitmaps stored
// bottom-up: their rows run towards lower addresses (a negative stride).
bool usableRows(const RasSurface* s) {
  if (s == nullptr || s->stride >= 0) return usable(s);
  const int64_t step = -int64_t{s->stride};
  return s->pixels != nullptr && s->format == RAS_ARGB8888 && s->width > 0 && s->height > 0 &&
         step >= (int64_t{s->width} << s->format) && static_cast<uint64_t>(step) * static_cast<uint64_t>(s->height) <= s->size;
}

bool transformed(const RasPaint* p) {
  return p != nullptr && p->kind == RAS_PAINT_SURFACE && p->surface != nullptr && !isIdentity(p->surface->matrix);
}

// Destination span [left, right) x [top, bottom) in the destination's pixels.
struct Box {
  int64_t left, top, right, bottom;
  bool empty() const { return left >= right || top >= bottom; }
};

// Limits the box so that a surface read at (p - x0 + sx, p - y0 + sy) stays inside it.
void limitToSource(Box& box, int64_t x0, int64_t y0, int64_t sx, int64_t sy, const RasSurface* s) {
  box.left = std::max(box.left, x0 - sx);
  box.right = std::min(box.right, x0 - sx + s->width);
  box.top = std::max(box.top, y0 - sy);
  box.bottom = std::min(box.bottom, y0 - sy + s->height);
}

// Row sampler of a transformed surface: bilinear samples into a row buffer of
// the sampled format (A8 stays A8, the rest becomes ARGB).
struct Sampler;
using SampleRow = void (*)(const Sampler& sm, int64_t i, int64_t k0, int32_t count);
struct Sampler {
  const RasSurface* surface;
  int64_t offsetX, offsetY;
  int32_t format;
  uint8_t* row;
  SampleRow sample;
};

inline uint32_t lerp2(uint32_t s00, uint32_t s10, uint32_t s01, uint32_t s11, uint32_t fx, uint32_t fy) {
  uint64_t top = (uint64_t{s00} * (65536 - fx) + uint64_t{s10} * fx) >> 16;
  uint64_t bottom = (uint64_t{s01} * (65536 - fx) + uint64_t{s11} * fx) >> 16;
  return static_cast<uint32_t>((top * (65536 - fy) + fy * bottom) >> 16);
}

// The source pixel (A8 as its byte, the others as ARGB); 0 outside the clip.
template <int F>
struct Fetch {
  const RasSurface* s;
  int64_t x0, y0, x1, y1;
  uint32_t operator()(int64_t x, int64_t y) const {
    if (x < x0 || x >= x1 || y < y0 || y >= y1) return 0;
    const auto* line = reinterpret_cast<const typename Pixel<F>::Unit*>(s->pixels + static_cast<size_t>(y) * s->stride);
    if constexpr (F == RAS_A8) {
      return line[x];
    } else {
      return Pixel<F>::load(line, static_cast<int32_t>(x));
    }
  }
};

template <int F>
void sampleRow(const Sampler& sm, int64_t i, int64_t k0, int32_t count) {
  const RasSurface* s = sm.surface;
  const RasMatrix& m = s->matrix;
  Fetch<F> at{s, std::max<int64_t>(s->clipX0, 0), std::max<int64_t>(s->clipY0, 0),
              std::min<int64_t>(s->clipX1, s->width), std::min<int64_t>(s->clipY1, s->height)};
  for (int32_t n = 0; n < count; ++n) {
    int64_t k = k0 + n;
    int64_t X = int64_t{m.a} * k + int64_t{m.c} * i + m.tx + sm.offsetX * 65536;
    int64_t Y = int64_t{m.b} * k + int64_t{m.d} * i + m.ty + sm.offsetY * 65536;
    int64_t px = X >> 16, py = Y >> 16;
    auto fx = static_cast<uint32_t>(X & 0xFFFF), fy = static_cast<uint32_t>(Y & 0xFFFF);
    uint32_t s00 = at(px, py), s10 = at(px + 1, py), s01 = at(px, py + 1), s11 = at(px + 1, py + 1);
    if constexpr (F == RAS_A8) {
      sm.row[n] = static_cast<uint8_t>(lerp2(s00, s10, s01, s11, fx, fy));
    } else {
      uint32_t out = 0;
      for (int shift = 0; shift < 32; shift += 8) {
        out |= lerp2((s00 >> shift) & 0xFF, (s10 >> shift) & 0xFF, (s01 >> shift) & 0xFF, (s11 >> shift) & 0xFF,
                     fx, fy)
               << shift;
      }
      // RGB565 has no alpha: its samples are opaque, also where they blend with the outside.
      if constexpr (F == RAS_RGB565) out |= 0xFF000000u;
      reinterpret_cast<uint32_t*>(sm.row)[n] = out;
    }
  }
}

constexpr SampleRow kSamplers[3] = {&sampleRow<RAS_A8>, &sampleRow<RAS_RGB565>, &sampleRow<RAS_ARGB8888>};

int32_t paintFormat(const RasPaint* p, bool resampled) {
  switch (p->kind) {
    case RAS_PAINT_SOLID: return RAS_SOLID;
    case RAS_PAINT_SURFACE:
      if (resampled && p->surface->format == RAS_RGB565) return RAS_ARGB8888;
      return p->surface->format;
    default: return RAS_ARGB8888;
  }
}

bool validPaint(const RasPaint* p) {
  switch (p->kind) {
    case RAS_PAINT_SOLID: return true;
    case RAS_PAINT_SURFACE: return usable(p->surface);
    case RAS_PAINT_LINEAR:
    case RAS_PAINT_RADIAL:
      return p->span != nullptr && usable(p->surface) && p->surface->format == RAS_ARGB8888;
    default: return false;
  }
}

}  // namespace

RasSpanFunction RAS_maskedSpan(int32_t destinationFormat, int32_t maskFormat, int32_t paintFormat) {
  if (destinationFormat < 0 || destinationFormat > 2 || maskFormat < 0 || maskFormat > 3 || paintFormat < 0 ||
      paintFormat > 3) {
    return nullptr;
  }
  return kMasked[destinationFormat + 3 * maskFormat + 12 * paintFormat];
}

RasSpanFunction RAS_unmaskedSpan(int32_t destinationFormat, int32_t paintFormat) {
  if (destinationFormat < 0 || destinationFormat > 2 || paintFormat < 0 || paintFormat > 3) return nullptr;
  return kUnmasked[3 * paintFormat + destinationFormat];
}

void RAS_composite(RasSurface* dst, int32_t x, int32_t y, const RasPaint* paint, int32_t sourceX, int32_t sourceY,
                   const RasPaint* mask, int32_t width, int32_t height) {
  if (!usable(dst) || dst->format > RAS_ARGB8888 || paint == nullptr || !validPaint(paint)) return;
  if (mask != nullptr && (mask->kind > RAS_PAINT_SURFACE || !validPaint(mask))) return;
  bool paintResampled = transformed(paint), maskResampled = transformed(mask);

  int64_t x0 = int64_t{x} + dst->originX, y0 = int64_t{y} + dst->originY;
  Box box{std::max<int64_t>(x0, dst->clipX0), std::max<int64_t>(y0, dst->clipY0),
          std::min<int64_t>(x0 + width, dst->clipX1), std::min<int64_t>(y0 + height, dst->clipY1)};
  // Never read or write outside a buffer: the destination, and the paint's and
  // mask's own surfaces, limit the box too.
  box.left = std::max<int64_t>(box.left, 0);
  box.top = std::max<int64_t>(box.top, 0);
  box.right = std::min<int64_t>(box.right, dst->width);
  box.bottom = std::min<int64_t>(box.bottom, dst->height);
  int64_t paintX = int64_t{sourceX}, paintY = int64_t{sourceY};
  if (paint->kind == RAS_PAINT_SURFACE) {
    paintX += paint->surface->originX;
    paintY += paint->surface->originY;
    if (!paintResampled) limitToSource(box, x0, y0, paintX, paintY, paint->surface);
  } else if (paint->kind != RAS_PAINT_SOLID) {
    box.right = std::min<int64_t>(box.right, box.left + paint->surface->width);
  }
  int64_t maskX = 0, maskY = 0;
  if (mask != nullptr && mask->kind == RAS_PAINT_SURFACE) {
    maskX = mask->surface->originX;
    maskY = mask->surface->originY;
    if (!maskResampled) limitToSource(box, x0, y0, maskX, maskY, mask->surface);
  }
  if (box.empty()) return;
  auto count = static_cast<int32_t>(box.right - box.left);

  Sampler paintSampler{}, maskSampler{};
  auto makeSampler = [count](Sampler& sm, const RasSurface* s, int64_t ox, int64_t oy) {
    sm = Sampler{s, ox, oy, s->format == RAS_A8 ? RAS_A8 : RAS_ARGB8888, nullptr, kSamplers[s->format]};
    sm.row = static_cast<uint8_t*>(MU_allocUtil(static_cast<size_t>(count) << sm.format));
    return sm.row != nullptr;
  };
  if (paintResampled && !makeSampler(paintSampler, paint->surface, paintX, paintY)) return;
  if (maskResampled && !makeSampler(maskSampler, mask->surface, maskX, maskY)) return;

  int32_t pf = paintFormat(paint, paintResampled);
  RasSpanFunction span = mask != nullptr
                             ? RAS_maskedSpan(dst->format, mask->kind == RAS_PAINT_SOLID ? RAS_SOLID
                                                           : maskResampled ? maskSampler.format
                                                                           : mask->surface->format,
                                              pf)
                             : RAS_unmaskedSpan(dst->format, pf);

  for (int64_t py = box.top; py < box.bottom; ++py) {
    uint8_t* dstRow = dst->pixels + static_cast<size_t>(py) * dst->stride + (static_cast<size_t>(box.left) << dst->format);
    const void* src = &paint->colour;
    if (paint->kind == RAS_PAINT_SURFACE) {
      const RasSurface* s = paint->surface;
      if (paintResampled) {
        paintSampler.sample(paintSampler, py - y0, box.left - x0, count);
        src = paintSampler.row;
      } else {
        src = s->pixels + static_cast<size_t>(py - y0 + paintY) * s->stride +
              (static_cast<size_t>(box.left - x0 + paintX) << s->format);
      }
    } else if (paint->kind != RAS_PAINT_SOLID) {
      auto* row = reinterpret_cast<uint32_t*>(paint->surface->pixels);
      if (paint->span(paint->spanContext, row, static_cast<int32_t>(box.left - dst->originX),
                      static_cast<int32_t>(box.right - 1 - dst->originX), static_cast<int32_t>(py - dst->originY)))
        fillWords(row + 1, static_cast<int32_t>(box.right - box.left) - 1, row[0]);
      src = row;
    }
    const void* msk = nullptr;
    if (mask != nullptr) {
      msk = &mask->colour;
      if (mask->kind == RAS_PAINT_SURFACE) {
        const RasSurface* s = mask->surface;
        if (maskResampled) {
          maskSampler.sample(maskSampler, py - y0, box.left - x0, count);
          msk = maskSampler.row;
        } else {
          msk = s->pixels + static_cast<size_t>(py - y0 + maskY) * s->stride +
                (static_cast<size_t>(box.left - x0 + maskX) << s->format);
        }
      }
    }
    span(dstRow, src, msk, count);
  }
  if (dst->screen != nullptr) {
    RAS_invalidate(dst->screen, static_cast<int32_t>(box.left + dst->x), static_cast<int32_t>(box.top + dst->y),
                   static_cast<int32_t>(box.right + dst->x), static_cast<int32_t>(box.bottom + dst->y));
  }
}

int32_t RAS_beginRowComposite(RasRowComposite* rc, RasSurface* dst, int32_t x, int32_t y, const RasPaint* paint,
                              int32_t width, int32_t height) {
  if (!usableRows(dst) || dst->format > RAS_ARGB8888 || paint == nullptr || !validPaint(paint)) return 0;
  // Surface paints and other formats go through the span functions, which know
  // neither separate alphas nor bottom-up rows.
  if ((dst->split != nullptr || dst->stride < 0) && (dst->format != RAS_ARGB8888 || paint->kind == RAS_PAINT_SURFACE))
    return 0;
  if (transformed(paint)) return -1;
  // The box as RAS_composite draws it with a mask of width x height placed at (x, y).
  int64_t x0 = int64_t{x} + dst->originX, y0 = int64_t{y} + dst->originY;
  Box box{std::max<int64_t>({x0, dst->clipX0, 0}), std::max<int64_t>({y0, dst->clipY0, 0}),
          std::min<int64_t>({x0 + width, dst->clipX1, dst->width}),
          std::min<int64_t>({y0 + height, dst->clipY1, dst->height})};
  int64_t paintX = x, paintY = y;
  if (paint->kind == RAS_PAINT_SURFACE) {
    paintX += paint->surface->originX;
    paintY += paint->surface->originY;
    limitToSource(box, x0, y0, paintX, paintY, paint->surface);
  } else if (paint->kind != RAS_PAINT_SOLID) {
    box.right = std::min<int64_t>(box.right, box.left + paint->surface->width);
  }
  if (box.empty()) return 0;
  *rc = RasRowComposite{};
  rc->destination = dst;
  rc->paint = paint;
  rc->span = RAS_maskedSpan(dst->format, RAS_A8, paintFormat(paint, false));
  rc->x0 = static_cast<int32_t>(x0);
  rc->y0 = static_cast<int32_t>(y0);
  rc->left = static_cast<int32_t>(box.left);
  rc->top = static_cast<int32_t>(box.top);
  rc->right = static_cast<int32_t>(box.right);
  rc->bottom = static_cast<int32_t>(box.bottom);
  rc->paintX = static_cast<int32_t>(paintX);
  rc->paintY = static_cast<int32_t>(paintY);
  rc->runs = dst->format == RAS_ARGB8888 && paint->kind != RAS_PAINT_SURFACE;
  return 1;
}

void RAS_compositeRow(const RasRowComposite* rc, int32_t row, const uint8_t* coverage, int32_t from, int32_t to) {
  int32_t py = row + rc->y0;
  if (py < rc->top || py >= rc->bottom) return;
  const RasPaint* paint = rc->paint;
  RasSurface* dst = rc->destination;
  const void* src = &paint->colour;
  int32_t a = std::max(from + rc->x0, rc->left), b = std::min(to + rc->x0, rc->right);
  if (paint->kind == RAS_PAINT_LINEAR || paint->kind == RAS_PAINT_RADIAL) {
    // The gradient colours the whole row of the box, covered or not: its stop
    // search goes on from the pixels before.
    auto* colours = reinterpret_cast<uint32_t*>(paint->surface->pixels);
    if (paint->span(paint->spanContext, colours, rc->left - dst->originX, rc->right - 1 - dst->originX,
                    py - dst->originY))
      fillWords(colours + 1, rc->right - rc->left - 1, colours[0]);
    src = colours + (a - rc->left);
  } else if (paint->kind == RAS_PAINT_SURFACE) {
    const RasSurface* s = paint->surface;
    src = s->pixels + static_cast<size_t>(py - rc->y0 + rc->paintY) * s->stride +
          (static_cast<size_t>(a - rc->x0 + rc->paintX) << s->format);
  }
  if (a >= b) return;
  uint8_t* dstRow = dst->pixels + static_cast<ptrdiff_t>(py) * dst->stride + (static_cast<size_t>(a) << dst->format);
  if (dst->split != nullptr) {
    SplitRow row(dst, reinterpret_cast<uint32_t*>(dstRow) - a, py);
    splitThroughCoverage(row, static_cast<const uint32_t*>(src), paint->kind == RAS_PAINT_SOLID,
                         coverage + (a - rc->x0), a, b);
    return;
  }
  rc->span(dstRow, src, coverage + (a - rc->x0), b - a);
}

namespace {


// A row of colours under full coverage: blocks of opaque colours (gradient
// rows mostly are) are plain copies, four at a time.
void fullRunSse2(uint32_t* dst, const uint32_t* src, int32_t count) {
  int32_t i = 0;
#ifdef __SSE2__
  const __m128i alpha = _mm_set1_epi32(static_cast<int32_t>(0xFF000000u));
  for (; i + 4 <= count; i += 4) {
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(c, alpha), alpha)) == 0xFFFF) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), c);
      continue;
    }
    for (int32_t k = i; k < i + 4; ++k) dst[k] = fullOver(dst[k], src[k]);
  }
#endif
  for (; i < count; ++i) dst[i] = fullOver(dst[i], src[i]);
}

#ifdef __SSE2__
// The same eight at a time, where the processor has AVX2.
__attribute__((target("avx2"))) void fullRunAvx2(uint32_t* dst, const uint32_t* src, int32_t count) {
  const __m256i alpha = _mm256_set1_epi32(static_cast<int32_t>(0xFF000000u));
  int32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_and_si256(c, alpha), alpha)) == -1) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), c);
      continue;
    }
    for (int32_t k = i; k < i + 8; ++k) dst[k] = fullOver(dst[k], src[k]);
  }
  fullRunSse2(dst + i, src + i, count - i);
}

using FullRun = void (*)(uint32_t*, const uint32_t*, int32_t);
FullRun chooseFullRun() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? fullRunAvx2 : fullRunSse2;
}
const FullRun fullRun = chooseFullRun();
#else
constexpr auto fullRun = fullRunSse2;
#endif

// A row of colours through one coverage into ARGB, as overThroughA8 draws it.
void runOfColours(uint32_t* dst, const uint32_t* src, int32_t count, uint32_t coverage) {
  if (coverage == 255) {
    fullRun(dst, src, count);
    return;
  }
  for (int32_t i = 0; i < count; ++i) dst[i] = maskedOver(dst[i], src[i], coverage);
}

// RAS_compositeRuns into a split row: the runs of a solid colour (or of a row
// of colours) with their coverage.
void splitRuns(const SplitRow& dst, const RasRowComposite* rc, const RasRun* runs, int32_t count,
               const uint32_t* colours, uint32_t colour) {
  const int32_t x0 = rc->x0, left = rc->left, right = rc->right;
  const bool opaque = colour >> 24 == 255;
  BlendMemo& memo = blendMemo;
  for (int32_t k = 0; k < count; ++k) {
    int32_t a = std::max(runs[k].from + x0, left), b = std::min(runs[k].to + x0, right);
    if (a >= b) continue;
    uint32_t coverage = runs[k].coverage;
    if (colours != nullptr) {
      const uint32_t* src = colours + (a - left);
      if (coverage == 255) {
        dst.fullColours(a, b, src);
        continue;
      }
      dst.blend(a, b, [&](int32_t i, uint32_t before) { return maskedOver(before, src[i - a], coverage); });
      continue;
    }
    if (coverage == 255 && opaque) {
      dst.fill(a, b, colour);
      continue;
    }
    dst.blend(a, b, [&](int32_t, uint32_t before) { return memo.over(before, colour, coverage); });
  }
}

// The runs of one colour (x0 + from .. x0 + to, all inside the row) into a
// split row that either holds nothing yet or holds every column they reach:
// the common rows, drawn without the lazy clears' bookkeeping per run. False
// (nothing drawn) for other rows.
bool solidRow(const SplitRow& dst, const RasRun* runs, int32_t count, int32_t x0, uint32_t colour) {
  const int32_t lo = runs[0].from + x0, hi = runs[count - 1].to + x0;
  bool fresh = false;
  if (dst.span != nullptr) {
    fresh = dst.span[0] >= dst.span[1];
    if (!fresh && (lo < dst.span[0] || hi > dst.span[1])) return false;
  }
  const bool opaque = colour >> 24 == 255;
  BlendMemo& memo = blendMemo;
  auto put = [&](int32_t a, int32_t b, uint32_t argb) {
    if (b - a == 1) {
      dst.set(a, argb);
      return;
    }
    fillWords(dst.colours + a, b - a, argb & 0x00FFFFFFu);
    std::memset(dst.alphas + a, static_cast<int>(argb >> 24), static_cast<size_t>(b - a));
  };
  if (fresh) {
    // What lies under each run counts as 0; the gaps between runs are cleared.
    int32_t end = lo;
    for (int32_t k = 0; k < count; ++k) {
      const int32_t a = runs[k].from + x0, b = runs[k].to + x0;
      const uint32_t coverage = runs[k].coverage;
      dst.clear(end, a);
      put(a, b, coverage == 255 && opaque ? colour : memo.over(0, colour, coverage));
      end = b;
    }
    dst.span[0] = lo;
    dst.span[1] = hi;
    return true;
  }
  for (int32_t k = 0; k < count; ++k) {
    const int32_t a = runs[k].from + x0, b = runs[k].to + x0;
    const uint32_t coverage = runs[k].coverage;
    if (coverage == 255 && opaque) {
      put(a, b, colour);
      continue;
    }
    for (int32_t i = a; i < b; ++i) dst.set(i, memo.over(dst.word(i), colour, coverage));
  }
  return true;
}

// Runs already limited to the row, of one colour, into a split row.
void splitSolidRuns(const SplitRow& dst, const RasRun* runs, int32_t count, uint32_t colour) {
  const bool opaque = colour >> 24 == 255;
  BlendMemo& memo = blendMemo;
  for (int32_t k = 0; k < count; ++k) {
    const int32_t a = runs[k].from, b = runs[k].to;
    const uint32_t coverage = runs[k].coverage;
    if (coverage == 255 && opaque) {
      dst.fill(a, b, colour);
      continue;
    }
    dst.blend(a, b, [&](int32_t, uint32_t before) { return memo.over(before, colour, coverage); });
  }
}

}  // namespace

void RAS_compositeRuns(const RasRowComposite* rc, int32_t row, const RasRun* runs, int32_t count) {
  int32_t py = row + rc->y0;
  if (py < rc->top || py >= rc->bottom) return;
  const RasPaint* paint = rc->paint;
  RasSurface* d = rc->destination;
  const uint32_t* colours = nullptr;
  uint32_t colour = paint->colour;
  if (paint->kind != RAS_PAINT_SOLID) {
    // The gradient colours the whole row of the box, covered or not: its stop
    // search goes on from the pixels before. A row of one colour is drawn as
    // a solid paint.
    auto* row = reinterpret_cast<uint32_t*>(paint->surface->pixels);
    if (paint->span(paint->spanContext, row, rc->left - d->originX, rc->right - 1 - d->originX, py - d->originY))
      colour = row[0];
    else
      colours = row;
  }
  if (count <= 0 || (colours == nullptr && colour == 0)) return;
  auto* dst = reinterpret_cast<uint32_t*>(d->pixels + static_cast<ptrdiff_t>(py) * d->stride);
  int32_t x0 = rc->x0, left = rc->left, right = rc->right;
  // Shapes go on in the next row about where they are now: ask for its lines
  // early, since a drawing's many small shapes mostly find their rows uncached.
  if (py + 1 < rc->bottom) {
    const uint32_t* below = reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(dst) + d->stride);
    const int32_t first = std::clamp(runs[0].from + x0, left, right - 1);
    const int32_t last = std::clamp(runs[count - 1].to - 1 + x0, left, right - 1);
    __builtin_prefetch(below + first, 1);
    __builtin_prefetch(below + last, 1);
    if (d->split != nullptr) {
      const uint8_t* alphasBelow = d->split->alphas + static_cast<ptrdiff_t>(py + 1) * d->split->alphaStride;
      __builtin_prefetch(alphasBelow + first, 1);
      __builtin_prefetch(alphasBelow + last, 1);
    }
  }
  if (d->split != nullptr) {
    const SplitRow split(d, dst, py);
    if (colours == nullptr && runs[0].from + x0 >= left && runs[count - 1].to + x0 <= right &&
        solidRow(split, runs, count, x0, colour))
      return;
    splitRuns(split, rc, runs, count, colours, colour);
    return;
  }
  bool opaque = colour >> 24 == 255;
  BlendMemo& memo = blendMemo;
  for (int32_t k = 0; k < count; ++k) {
    int32_t a = std::max(runs[k].from + x0, left), b = std::min(runs[k].to + x0, right);
    if (a >= b) continue;
    uint32_t coverage = runs[k].coverage;
    if (colours != nullptr) {
      runOfColours(dst + a, colours + (a - left), b - a, coverage);
      continue;
    }
    if (coverage == 255 && opaque) {
      fillWords(dst + a, b - a, colour);
      continue;
    }
    for (int32_t i = a; i < b; ++i) dst[i] = memo.over(dst[i], colour, coverage);
  }
}

namespace {

// Rows first .. last - 1 of a split target under the same runs (limited to the
// row), when none of them holds anything yet and they lie next to each other
// in memory, colours and alphas: the first row is drawn and blanked outside its
// runs, then copied over the others in blocks that double (up to a size that
// stays in cache). False (nothing done) otherwise.
bool freshBlock(RasSurface* d, int32_t first, int32_t last, const RasRun* runs, int32_t count, uint32_t colour) {
  const RasSplitTarget* t = d->split;
  const int32_t w = d->width;
  if (d->stride != -w * 4 || t->alphaStride != w || d->clipX0 > 0 || d->clipX1 < w) return false;
  if (first < t->firstRow || last > t->firstRow + t->rowCount) return false;
  int32_t (*spans)[2] = t->spans + (first - t->firstRow);
  const int32_t rows = last - first;
  for (int32_t k = 0; k < rows; ++k)
    if (spans[k][0] < spans[k][1]) return false;
  auto* top = reinterpret_cast<uint32_t*>(d->pixels + static_cast<ptrdiff_t>(first) * d->stride);
  const SplitRow model(d, top, first);
  splitSolidRuns(model, runs, count, colour);
  model.clear(0, runs[0].from);
  model.clear(runs[count - 1].to, w);
  // Rows go down in memory (colours) and up (alphas): a block of m rows from
  // row r starts at row r + m - 1's colours and at row r's alphas.
  auto coloursOf = [&](int32_t k) { return reinterpret_cast<uint8_t*>(top) + static_cast<ptrdiff_t>(k) * d->stride; };
  // Blocks stop doubling at about 64 KB, where their source would leave the cache.
  const int32_t most = std::max(1, (64 << 10) / (w * 5));
  for (int32_t done = 1; done < rows;) {
    const int32_t m = std::min({done, rows - done, most});
    std::memcpy(coloursOf(done + m - 1), coloursOf(m - 1), static_cast<size_t>(m) * w * 4);
    std::memcpy(model.alphas + static_cast<ptrdiff_t>(done) * w, model.alphas, static_cast<size_t>(m) * w);
    done += m;
  }
  for (int32_t k = 0; k < rows; ++k) spans[k][0] = 0, spans[k][1] = w;
  return true;
}

}  // namespace

void RAS_compositeRunRows(const RasRowComposite* rc, int32_t row, int32_t end, const RasRun* runs, int32_t count) {
  const RasPaint* paint = rc->paint;
  RasSurface* d = rc->destination;
  constexpr int32_t kMostRuns = 32;
  if (paint->kind != RAS_PAINT_SOLID || d->split == nullptr || count > kMostRuns) {
    for (; row < end; ++row) RAS_compositeRuns(rc, row, runs, count);
    return;
  }
  const uint32_t colour = paint->colour;
  const int32_t first = std::max(row + rc->y0, rc->top), last = std::min(end + rc->y0, rc->bottom);
  if (count <= 0 || colour == 0 || first >= last) return;
  // The runs limited to the box once for all the rows.
  RasRun limited[kMostRuns];
  int32_t n = 0;
  for (int32_t k = 0; k < count; ++k) {
    int32_t a = std::max(runs[k].from + rc->x0, rc->left), b = std::min(runs[k].to + rc->x0, rc->right);
    if (a < b) limited[n++] = RasRun{a, b, runs[k].coverage};
  }
  if (n == 0) return;
  if (last - first > 2 && freshBlock(d, first, last, limited, n, colour)) return;
  const int32_t lo = limited[0].from, hi = limited[n - 1].to;
  // A row nothing was drawn into yet comes out as the first such row did
  // (the runs and the gaps between them defined, nothing else): a copy.
  const SplitRow* model = nullptr;
  SplitRow first_{d, nullptr, first};
  auto* dst = reinterpret_cast<uint32_t*>(d->pixels + static_cast<ptrdiff_t>(first) * d->stride);
  for (int32_t py = first; py < last; ++py) {
    SplitRow row(d, dst, py);
    const bool fresh = row.span != nullptr && row.span[0] >= row.span[1];
    if (fresh && model != nullptr) {
      std::memcpy(row.colours + lo, model->colours + lo, static_cast<size_t>(hi - lo) * 4);
      std::memcpy(row.alphas + lo, model->alphas + lo, static_cast<size_t>(hi - lo));
      row.span[0] = lo;
      row.span[1] = hi;
    } else {
      splitSolidRuns(row, limited, n, colour);
      if (fresh) {
        first_ = row;
        model = &first_;
      }
    }
    dst = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(dst) + d->stride);
  }
}

void RAS_endRowComposite(const RasRowComposite* rc) {
  RasSurface* dst = rc->destination;
  if (dst->screen != nullptr) RAS_invalidate(dst->screen, rc->left + dst->x, rc->top + dst->y, rc->right + dst->x,
                                             rc->bottom + dst->y);
}
