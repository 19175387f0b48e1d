// The SVG front end: file to shapes to rasterized rows in an image entry, and
// the gradient paints.
#include "imaging/svg_render.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#ifdef __SSE2__
#include <immintrin.h>
#endif

#include "core/config_record.h"
#include "core/file_handle.h"
#include "core/heap.h"
#include "core/log.h"
#include "core/trace.h"

namespace {

struct RenderState {
  ImageRequest* request = nullptr;  // the conversion SVG_writeRow writes for
  int32_t rowsDone = 0;  // whole rows written from the top in this conversion
  bool wholeRows = false;  // SVG_writeRow blanks the rest of each row it is given
  // Where rows of the entry's bitmap go directly, asked once per conversion
  // (no area: they cannot); unknown outside a conversion.
  bool areaKnown = false;
  DirectPixelArea area;
  int32_t traced = 0;
};
RenderState render;

constexpr uint32_t kTraceSvg = 0x8000;

// A float as 16.16, clamped to what 32 bits hold; NaN becomes 0.
int32_t fixed(float v) {
  if (!std::isfinite(v)) return std::isnan(v) ? 0 : (v > 0 ? INT32_MAX : -INT32_MAX);
  double f = double(v) * 65536.0;
  return int32_t(std::clamp(f, -2147483647.0, 2147483647.0));
}

int32_t roundAway(float v) { return int32_t(v < 0 ? v - 0.5f : v + 0.5f); }

// Alpha of a stop under the shape's opacity.
int32_t stopAlpha(const SvgGradientStop& s, float opacity) {
  float a = s.opacity * opacity * 255;
  if (!std::isfinite(a)) return 0;
  return std::clamp(roundAway(a), 0, 255);
}

void channels(uint32_t colour, int32_t alpha, int32_t out[4]) {
  out[0] = alpha;
  out[1] = int32_t((colour >> 16) & 0xFF);
  out[2] = int32_t((colour >> 8) & 0xFF);
  out[3] = int32_t(colour & 0xFF);
}

uint32_t argb(const int32_t c[4]) { return uint32_t(c[0]) << 24 | uint32_t(c[1]) << 16 | uint32_t(c[2]) << 8 | uint32_t(c[3]); }

void restartStops(SvgGradient* g, float opacity) {
  g->stopIndex = g->previousIndex = 0;
  g->previousOffset = 0;
  g->nextOffset = g->stops[0].offset;
  channels(g->stops[0].colour, stopAlpha(g->stops[0], opacity), g->previousColour);
  std::memcpy(g->nextColour, g->previousColour, sizeof g->nextColour);
}

#ifdef __SSE2__
// A stop cursor's state spread over eight lanes.
struct StopLanes8 {
  __m256 previous, next, max, width, reciprocal;
  __m256 previousChannel[4], nextChannel[4];
  __m256i previousWord, nextWord;
  bool below, pad, none, scaled;  // scaled: multiply by the reciprocal in place of dividing by width
};
#endif

// The stop search of one span, held in locals (the row the colours go to could
// alias the gradient's integer channels) and written back when the span ends,
// so the next span goes on from the same state.
class StopCursor {
 public:
  StopCursor(SvgGradient* gradient, float opacity)
      : g_(gradient),
        opacity_(opacity),
        stopIndex_(gradient->stopIndex),
        previousIndex_(gradient->previousIndex),
        previousOffset_(gradient->previousOffset),
        nextOffset_(gradient->nextOffset) {
    // A NaN offset stops the walk early: no value then counts as past every stop.
    for (uint32_t i = 0; i < gradient->stopCount; ++i)
      maxOffset_ = std::isnan(gradient->stops[i].offset) ? INFINITY : std::max(maxOffset_, gradient->stops[i].offset);
    std::memcpy(previous_, gradient->previousColour, sizeof previous_);
    std::memcpy(next_, gradient->nextColour, sizeof next_);
  }
  ~StopCursor() {
    g_->stopIndex = stopIndex_;
    g_->previousIndex = previousIndex_;
    g_->previousOffset = previousOffset_;
    g_->nextOffset = nextOffset_;
    std::memcpy(g_->previousColour, previous_, sizeof previous_);
    std::memcpy(g_->nextColour, next_, sizeof next_);
  }
  StopCursor(const StopCursor&) = delete;
  StopCursor& operator=(const StopCursor&) = delete;

  uint32_t colour(float t) {
    if (g_->stopCount == 0) return 0;
    if (t > nextOffset_ || (t < previousOffset_ && stopIndex_ != 0)) {
      restart();
      while (t > nextOffset_ && stopIndex_ + 1 < g_->stopCount) {
        previousIndex_ = stopIndex_;
        std::memcpy(previous_, next_, sizeof previous_);
        previousOffset_ = nextOffset_;
        ++stopIndex_;
        const SvgGradientStop& s = g_->stops[stopIndex_];
        nextOffset_ = s.offset;
        channels(s.colour, stopAlpha(s, opacity_), next_);
      }
    }
    if (t <= previousOffset_) return argb(previous_);
    if (t >= nextOffset_) return argb(next_);
    float f = (t - previousOffset_) / (nextOffset_ - previousOffset_);
    int32_t c[4];
    for (int i = 0; i < 4; ++i) c[i] = int32_t(float(previous_[i]) * (1 - f) + float(next_[i]) * f);
    return argb(c);
  }

#ifdef __SSE2__
  // Colours of four values of t into out when colour() would not move the
  // search for any of them, or would only walk it back to where it is: past
  // every stop while on the last one. Each lane computes what colour() would
  // (NaN counts as between the stops). False otherwise, out untouched.
  bool between(__m128 t, uint32_t* out) const {
    if (g_->stopCount == 0) return false;
    const __m128 previous = _mm_set1_ps(previousOffset_), next = _mm_set1_ps(nextOffset_);
    __m128 moves = _mm_or_ps(_mm_cmpgt_ps(t, next), stopIndex_ != 0 ? _mm_cmplt_ps(t, previous) : _mm_setzero_ps());
    if (onLastStop()) moves = _mm_andnot_ps(_mm_cmpgt_ps(t, _mm_set1_ps(maxOffset_)), moves);
    if (_mm_movemask_ps(moves) != 0) return false;
    __m128 f = _mm_div_ps(_mm_sub_ps(t, previous), _mm_set1_ps(nextOffset_ - previousOffset_));
    __m128 rest = _mm_sub_ps(_mm_set1_ps(1.0f), f);
    auto channel = [&](int i) {
      return _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(float(previous_[i])), rest),
                                         _mm_mul_ps(_mm_set1_ps(float(next_[i])), f)));
    };
    __m128i word = _mm_or_si128(_mm_or_si128(_mm_slli_epi32(channel(0), 24), _mm_slli_epi32(channel(1), 16)),
                                _mm_or_si128(_mm_slli_epi32(channel(2), 8), channel(3)));
    auto choose = [](__m128 mask, __m128i a, __m128i b) {  // b where mask is set
      __m128i m = _mm_castps_si128(mask);
      return _mm_or_si128(_mm_andnot_si128(m, a), _mm_and_si128(m, b));
    };
    word = choose(_mm_cmpge_ps(t, next), word, _mm_set1_epi32(int32_t(argb(next_))));
    word = choose(_mm_cmple_ps(t, previous), word, _mm_set1_epi32(int32_t(argb(previous_))));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), word);
    return true;
  }

  // The current stops as eight-lane constants for colours8().
  __attribute__((target("avx2"))) void lanes8(StopLanes8& l) const {
    l.previous = _mm256_set1_ps(previousOffset_);
    l.next = _mm256_set1_ps(nextOffset_);
    l.max = _mm256_set1_ps(maxOffset_);
    float width = nextOffset_ - previousOffset_;
    l.width = _mm256_set1_ps(width);
    // Dividing by a power of two rounds as multiplying by its exact reciprocal.
    int exponent = 0;
    float reciprocal = 1 / width;
    l.scaled = std::isfinite(reciprocal) && std::frexp(width, &exponent) == 0.5f && reciprocal * width == 1;
    l.reciprocal = _mm256_set1_ps(reciprocal);
    for (int i = 0; i < 4; ++i) {
      l.previousChannel[i] = _mm256_set1_ps(float(previous_[i]));
      l.nextChannel[i] = _mm256_set1_ps(float(next_[i]));
    }
    l.previousWord = _mm256_set1_epi32(int32_t(argb(previous_)));
    l.nextWord = _mm256_set1_epi32(int32_t(argb(next_)));
    l.below = stopIndex_ != 0;
    l.pad = onLastStop();
    l.none = g_->stopCount == 0;
  }
#endif

 private:
  // On the last stop a value past every offset walks the search back to
  // where it is, so it does not count as moving it.
  bool onLastStop() const { return stopIndex_ + 1 == g_->stopCount; }

  void restart() {
    stopIndex_ = previousIndex_ = 0;
    previousOffset_ = 0;
    nextOffset_ = g_->stops[0].offset;
    channels(g_->stops[0].colour, stopAlpha(g_->stops[0], opacity_), previous_);
    std::memcpy(next_, previous_, sizeof next_);
  }

  SvgGradient* g_;
  float opacity_;
  uint32_t stopIndex_, previousIndex_;
  float previousOffset_, nextOffset_;
  float maxOffset_ = -INFINITY;
  int32_t previous_[4], next_[4];
};

uint32_t lastStopColour(const SvgGradient* g, float opacity) {
  if (g->stopCount == 0) return 0;
  const SvgGradientStop& s = g->stops[g->stopCount - 1];
  int32_t c[4];
  channels(s.colour, stopAlpha(s, opacity), c);
  return argb(c);
}

// Gradient space to device: the gradient transform first, then the current matrix.
// False when the mapping has no inverse.
bool invert(const float* matrix, const float* transform, float* inverse) {
  double a = double(matrix[0]) * transform[0] + double(matrix[2]) * transform[1];
  double b = double(matrix[1]) * transform[0] + double(matrix[3]) * transform[1];
  double c = double(matrix[0]) * transform[2] + double(matrix[2]) * transform[3];
  double d = double(matrix[1]) * transform[2] + double(matrix[3]) * transform[3];
  double e = double(matrix[0]) * transform[4] + double(matrix[2]) * transform[5] + matrix[4];
  double f = double(matrix[1]) * transform[4] + double(matrix[3]) * transform[5] + matrix[5];
  double det = a * d - b * c;
  if (!std::isfinite(det) || std::fabs(det) < 1e-12) return false;
  const double r[6] = {d / det, -b / det, -c / det, a / det, (c * f - d * e) / det, (b * e - a * f) / det};
  for (int i = 0; i < 6; ++i) {
    if (!std::isfinite(r[i]) || std::fabs(r[i]) > 1e30) return false;
    inverse[i] = float(r[i]);
  }
  return true;
}

float lengthOrZero(const DomString* s, float dimension) { return s == nullptr ? 0 : SVG_parseLength(s->data, dimension); }

bool finite(std::initializer_list<float> values) {
  for (float v : values)
    if (!std::isfinite(v)) return false;
  return true;
}

struct Point {
  float x, y;
};

// Gradient-space point of pixel (x, y) under the inverse mapping i.
Point gradientPoint(const float* i, int32_t x, int32_t y) {
  return {float(x) * i[0] + float(y) * i[2] + i[4], float(x) * i[1] + float(y) * i[3] + i[5]};
}

int32_t pathToRas(RasPath* out, const float* path, uint32_t length) {
  for (uint32_t i = 0; i < length;) {
    auto code = int32_t(path[i++]);
    if (code == 0 && i + 2 <= length) {
      RAS_moveTo(out, fixed(path[i]), fixed(path[i + 1]));
      i += 2;
    } else if (code == 2 && i + 2 <= length) {
      RAS_lineTo(out, fixed(path[i]), fixed(path[i + 1]));
      i += 2;
    } else if (code == 3 && i + 6 <= length) {
      RAS_curveTo(out, fixed(path[i]), fixed(path[i + 1]), fixed(path[i + 2]), fixed(path[i + 3]), fixed(path[i + 4]),
                  fixed(path[i + 5]));
      i += 6;
    } else if (code == 1) {
      RAS_closePath(out);
    } else {
      std::puts("error");
    }
  }
  return 0;
}

}  // namespace

SvgBounds SVG_gradientBounds(const float* path, uint32_t count) {
  SvgBounds b{0, 0, 0, 0};
  bool first = true;
  auto add = [&](float x, float y) {
    if (first) {
      b = {x, y, x, y};
      first = false;
      return;
    }
    b.minX = std::min(b.minX, x), b.maxX = std::max(b.maxX, x);
    b.minY = std::min(b.minY, y), b.maxY = std::max(b.maxY, y);
  };
  for (uint32_t i = 0; i < count;) {
    auto code = int32_t(path[i++]);
    int points = code == 0 || code == 2 ? 1 : code == 3 ? 3 : 0;
    for (int k = 0; k < points && i + 1 < count; ++k, i += 2) add(path[i], path[i + 1]);
  }
  return b;
}

int32_t SVG_linearGradientSetup(const float* path, uint32_t count, const SvgParseState* state,
                                SvgGradient* g) {
  SvgBounds b = SVG_gradientBounds(path, count);
  if (!g->userSpaceOnUse) {
    float w = b.maxX - b.minX, h = b.maxY - b.minY;
    g->resolvedX1 = lengthOrZero(g->x1, w) + b.minX;
    g->resolvedY1 = lengthOrZero(g->y1, h) + b.minY;
    g->resolvedX2 = lengthOrZero(g->x2, w) + b.minX;
    g->resolvedY2 = lengthOrZero(g->y2, h) + b.minY;
  } else {
    g->resolvedX1 = lengthOrZero(g->x1, state->viewportWidth);
    g->resolvedY1 = lengthOrZero(g->y1, state->viewportHeight);
    g->resolvedX2 = lengthOrZero(g->x2, state->viewportWidth);
    g->resolvedY2 = lengthOrZero(g->y2, state->viewportHeight);
  }
  g->dx = g->resolvedX2 - g->resolvedX1;
  g->dy = g->resolvedY2 - g->resolvedY1;
  g->lengthSquared = g->dx * g->dx + g->dy * g->dy;
  // Coinciding ends or a transform without inverse paint the last stop.
  g->degenerate = !invert(state->matrix, g->transform, g->inverse) || !(g->lengthSquared > 0) ||
                  !finite({g->lengthSquared, g->resolvedX1, g->resolvedY1});
  if (g->stopCount > 0) restartStops(g, state->opacity);
  return 0;
}

int32_t SVG_radialGradientSetup(const float* path, uint32_t count, const SvgParseState* state,
                                SvgGradient* g) {
  SvgBounds b = SVG_gradientBounds(path, count);
  if (!g->userSpaceOnUse) {
    float w = b.maxX - b.minX, h = b.maxY - b.minY;
    g->resolvedCx = lengthOrZero(g->cx, w) + b.minX;
    g->resolvedCy = lengthOrZero(g->cy, h) + b.minY;
    g->resolvedFx = lengthOrZero(g->fx, w) + b.minX;
    g->resolvedFy = lengthOrZero(g->fy, h) + b.minY;
  } else {
    g->resolvedCx = lengthOrZero(g->cx, state->viewportWidth);
    g->resolvedCy = lengthOrZero(g->cy, state->viewportHeight);
    g->resolvedFx = lengthOrZero(g->fx, state->viewportWidth);
    g->resolvedFy = lengthOrZero(g->fy, state->viewportHeight);
  }
  g->resolvedR = lengthOrZero(g->r, state->viewportWidth);
  float r = g->resolvedR;
  g->focusDx = g->resolvedFx - g->resolvedCx;
  g->focusDy = g->resolvedFy - g->resolvedCy;
  float distance = std::sqrt(g->focusDx * g->focusDx + g->focusDy * g->focusDy);
  if (r > 0 && distance >= r * 0.999f) {
    // A focus on or outside the circle moves onto it, just inside.
    float k = r * 0.999f / distance;
    g->focusDx *= k;
    g->focusDy *= k;
    g->resolvedFx = g->resolvedCx + g->focusDx;
    g->resolvedFy = g->resolvedCy + g->focusDy;
  }
  g->degenerate = !invert(state->matrix, g->transform, g->inverse) || !(r > 0) ||
                  !finite({r, g->resolvedFx, g->resolvedFy, g->focusDx, g->focusDy, r * r});
  if (g->stopCount > 0) restartStops(g, state->opacity);
  return 0;
}

namespace {

#ifdef __SSE2__
// Selects b where the lane mask is set, else a.
inline __m128 pick(__m128 mask, __m128 a, __m128 b) { return _mm_or_ps(_mm_andnot_ps(mask, a), _mm_and_ps(mask, b)); }

// Gradient-space points of pixels x .. x + 3 of row y, lane by lane as gradientPoint.
inline void points4(const float* i, int32_t x, int32_t y, __m128& px, __m128& py) {
  __m128 xs = _mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(x), _mm_setr_epi32(0, 1, 2, 3)));
  px = _mm_add_ps(_mm_add_ps(_mm_mul_ps(xs, _mm_set1_ps(i[0])), _mm_set1_ps(float(y) * i[2])), _mm_set1_ps(i[4]));
  py = _mm_add_ps(_mm_add_ps(_mm_mul_ps(xs, _mm_set1_ps(i[1])), _mm_set1_ps(float(y) * i[3])), _mm_set1_ps(i[5]));
}
#endif

// What the spans need of a gradient, copied out of it for the lane loops.
struct LinearSpan {
  const float* inverse;
  float x1, y1, dx, dy, lengthSquared;
};
struct RadialSpan {
  const float* inverse;
  float fx, fy, focusDx, focusDy, r, q;
  bool simple;
};

float tAt(const LinearSpan& s, int32_t x, int32_t y) {
  Point p = gradientPoint(s.inverse, x, y);
  return ((p.x - s.x1) * s.dx + (p.y - s.y1) * s.dy) / s.lengthSquared;
}

float tAt(const RadialSpan& s, int32_t x, int32_t y) {
  Point p = gradientPoint(s.inverse, x, y);
  float Dx = p.x - s.fx, Dy = p.y - s.fy;
  float t;
  if (s.simple) {
    t = std::sqrt(Dx * Dx + Dy * Dy) / s.r;
  } else {
    float dot = Dx * s.focusDx + Dy * s.focusDy;
    float cross = s.focusDx * Dy - s.focusDy * Dx;
    float root = std::sqrt(std::max(0.0f, s.r * s.r * (Dx * Dx + Dy * Dy) - cross * cross));
    t = (dot + root) / s.q;
    if (t < 0) t = (dot - root) / s.q;
    if (t < 0) t = 0;
  }
  if (!std::isfinite(t)) t = 1;
  return std::clamp(t, 0.0f, 1.0f);
}

#ifdef __SSE2__
// The vector forms below take every lane through the same float operations in
// the same order as tAt, so each lane gives the scalar value bit for bit (no
// fused multiply-add: only SSE2 and AVX2 are enabled for them).
inline __m128 tAt4(const LinearSpan& s, int32_t x, int32_t y) {
  __m128 px, py;
  points4(s.inverse, x, y, px, py);
  __m128 along = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(px, _mm_set1_ps(s.x1)), _mm_set1_ps(s.dx)),
                            _mm_mul_ps(_mm_sub_ps(py, _mm_set1_ps(s.y1)), _mm_set1_ps(s.dy)));
  return _mm_div_ps(along, _mm_set1_ps(s.lengthSquared));
}

inline __m128 tAt4(const RadialSpan& s, int32_t x, int32_t y) {
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
  __m128 px, py;
  points4(s.inverse, x, y, px, py);
  __m128 Dx = _mm_sub_ps(px, _mm_set1_ps(s.fx)), Dy = _mm_sub_ps(py, _mm_set1_ps(s.fy));
  __m128 squared = _mm_add_ps(_mm_mul_ps(Dx, Dx), _mm_mul_ps(Dy, Dy));
  __m128 t;
  if (s.simple) {
    t = _mm_div_ps(_mm_sqrt_ps(squared), _mm_set1_ps(s.r));
  } else {
    __m128 fdx = _mm_set1_ps(s.focusDx), fdy = _mm_set1_ps(s.focusDy), qs = _mm_set1_ps(s.q);
    __m128 dot = _mm_add_ps(_mm_mul_ps(Dx, fdx), _mm_mul_ps(Dy, fdy));
    __m128 cross = _mm_sub_ps(_mm_mul_ps(fdx, Dy), _mm_mul_ps(fdy, Dx));
    __m128 inside = _mm_sub_ps(_mm_mul_ps(_mm_set1_ps(s.r * s.r), squared), _mm_mul_ps(cross, cross));
    __m128 root = _mm_sqrt_ps(pick(_mm_cmplt_ps(zero, inside), zero, inside));
    t = _mm_div_ps(_mm_add_ps(dot, root), qs);
    t = pick(_mm_cmplt_ps(t, zero), t, _mm_div_ps(_mm_sub_ps(dot, root), qs));
    t = pick(_mm_cmplt_ps(t, zero), t, zero);
  }
  __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), t);
  t = pick(_mm_cmplt_ps(magnitude, _mm_set1_ps(INFINITY)), one, t);
  t = pick(_mm_cmplt_ps(t, zero), t, zero);
  return pick(_mm_cmplt_ps(one, t), t, one);
}

__attribute__((target("avx2"))) inline __m256 pick8(__m256 mask, __m256 a, __m256 b) { return _mm256_blendv_ps(a, b, mask); }

// StopCursor::between() for eight values of t, with the state in lanes.
__attribute__((target("avx2"))) inline bool colours8(const StopLanes8& l, __m256 t, uint32_t* out) {
  if (l.none) return false;
  __m256 moves = _mm256_cmp_ps(t, l.next, _CMP_GT_OS);
  if (l.below) moves = _mm256_or_ps(moves, _mm256_cmp_ps(t, l.previous, _CMP_LT_OS));
  if (l.pad) moves = _mm256_andnot_ps(_mm256_cmp_ps(t, l.max, _CMP_GT_OS), moves);
  if (_mm256_movemask_ps(moves) != 0) return false;
  __m256 from = _mm256_sub_ps(t, l.previous);
  __m256 f = l.scaled ? _mm256_mul_ps(from, l.reciprocal) : _mm256_div_ps(from, l.width);
  __m256 rest = _mm256_sub_ps(_mm256_set1_ps(1.0f), f);
  auto channel = [&](int i) __attribute__((target("avx2"))) {
    return _mm256_cvttps_epi32(
        _mm256_add_ps(_mm256_mul_ps(l.previousChannel[i], rest), _mm256_mul_ps(l.nextChannel[i], f)));
  };
  __m256i word = _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(channel(0), 24), _mm256_slli_epi32(channel(1), 16)),
                                 _mm256_or_si256(_mm256_slli_epi32(channel(2), 8), channel(3)));
  word = _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(word), _mm256_castsi256_ps(l.nextWord),
                                              _mm256_cmp_ps(t, l.next, _CMP_GE_OS)));
  word = _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(word), _mm256_castsi256_ps(l.previousWord),
                                              _mm256_cmp_ps(t, l.previous, _CMP_LE_OS)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), word);
  return true;
}

// A row's mapping to gradient space as eight-lane constants.
struct Row8 {
  __m256 i0, i1, yx, yy, i4, i5;
};

__attribute__((target("avx2"))) inline Row8 row8(const float* i, int32_t y) {
  return {_mm256_set1_ps(i[0]), _mm256_set1_ps(i[1]), _mm256_set1_ps(float(y) * i[2]),
          _mm256_set1_ps(float(y) * i[3]), _mm256_set1_ps(i[4]), _mm256_set1_ps(i[5])};
}

__attribute__((target("avx2"))) inline void points8(const Row8& m, int32_t x, __m256& px, __m256& py) {
  __m256 xs = _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(x), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
  px = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(xs, m.i0), m.yx), m.i4);
  py = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(xs, m.i1), m.yy), m.i5);
}

struct Linear8 {
  Row8 m;
  __m256 x1, y1, dx, dy, lengthSquared;
};

__attribute__((target("avx2"))) inline Linear8 lanes8(const LinearSpan& s, int32_t y) {
  return {row8(s.inverse, y), _mm256_set1_ps(s.x1), _mm256_set1_ps(s.y1), _mm256_set1_ps(s.dx), _mm256_set1_ps(s.dy),
          _mm256_set1_ps(s.lengthSquared)};
}

__attribute__((target("avx2"))) inline __m256 tAt8(const Linear8& s, int32_t x) {
  __m256 px, py;
  points8(s.m, x, px, py);
  __m256 along = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(px, s.x1), s.dx), _mm256_mul_ps(_mm256_sub_ps(py, s.y1), s.dy));
  return _mm256_div_ps(along, s.lengthSquared);
}

struct Radial8 {
  Row8 m;
  __m256 fx, fy, focusDx, focusDy, r, rr, q;
  bool simple;
};

__attribute__((target("avx2"))) inline Radial8 lanes8(const RadialSpan& s, int32_t y) {
  return {row8(s.inverse, y),        _mm256_set1_ps(s.fx), _mm256_set1_ps(s.fy),     _mm256_set1_ps(s.focusDx),
          _mm256_set1_ps(s.focusDy), _mm256_set1_ps(s.r),  _mm256_set1_ps(s.r * s.r), _mm256_set1_ps(s.q),
          s.simple};
}

__attribute__((target("avx2"))) inline __m256 tAt8(const Radial8& s, int32_t x) {
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
  __m256 px, py;
  points8(s.m, x, px, py);
  __m256 Dx = _mm256_sub_ps(px, s.fx), Dy = _mm256_sub_ps(py, s.fy);
  __m256 squared = _mm256_add_ps(_mm256_mul_ps(Dx, Dx), _mm256_mul_ps(Dy, Dy));
  __m256 t;
  if (s.simple) {
    t = _mm256_div_ps(_mm256_sqrt_ps(squared), s.r);
  } else {
    __m256 dot = _mm256_add_ps(_mm256_mul_ps(Dx, s.focusDx), _mm256_mul_ps(Dy, s.focusDy));
    __m256 cross = _mm256_sub_ps(_mm256_mul_ps(s.focusDx, Dy), _mm256_mul_ps(s.focusDy, Dx));
    __m256 inside = _mm256_sub_ps(_mm256_mul_ps(s.rr, squared), _mm256_mul_ps(cross, cross));
    __m256 root = _mm256_sqrt_ps(pick8(_mm256_cmp_ps(zero, inside, _CMP_LT_OS), zero, inside));
    t = _mm256_div_ps(_mm256_add_ps(dot, root), s.q);
    t = pick8(_mm256_cmp_ps(t, zero, _CMP_LT_OS), t, _mm256_div_ps(_mm256_sub_ps(dot, root), s.q));
    t = pick8(_mm256_cmp_ps(t, zero, _CMP_LT_OS), t, zero);
  }
  __m256 magnitude = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), t);
  t = pick8(_mm256_cmp_ps(magnitude, _mm256_set1_ps(INFINITY), _CMP_LT_OS), one, t);
  t = pick8(_mm256_cmp_ps(t, zero, _CMP_LT_OS), t, zero);
  return pick8(_mm256_cmp_ps(one, t, _CMP_LT_OS), t, one);
}

// Eight pixels at a time; answers how many it did (a multiple of eight). The
// lane constants are made once a span, the stops' again after the search moves.
template <typename Span>
__attribute__((target("avx2"))) int32_t spanColours8(StopCursor& cursor, uint32_t* row, int32_t firstX, int32_t count,
                                                     int32_t y, const Span& s) {
  const auto lanes = lanes8(s, y);
  StopLanes8 stops;
  cursor.lanes8(stops);
  int32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    __m256 t = tAt8(lanes, firstX + i);
    if (colours8(stops, t, row + i)) continue;
    alignas(32) float ts[8];
    _mm256_store_ps(ts, t);
    for (int k = 0; k < 8; ++k) row[i + k] = cursor.colour(ts[k]);
    cursor.lanes8(stops);
  }
  return i;
}

bool chooseAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}
const int32_t widestLanes = chooseAvx2() ? 8 : 4;
#else
constexpr int32_t widestLanes = 1;
#endif

// Colours of a span from its values of t: eight or four at a time where the
// stops stay, one by one (in order, so the stop search sees every value)
// elsewhere. Every width gives the same colours.
template <typename Span>
void spanColours(StopCursor& cursor, uint32_t* row, int32_t firstX, int32_t count, int32_t y, const Span& s,
                 int32_t lanes) {
  int32_t i = 0;
#ifdef __SSE2__
  if (lanes >= 8) i = spanColours8(cursor, row, firstX, count, y, s);
  for (; lanes >= 4 && i + 4 <= count; i += 4) {
    __m128 t = tAt4(s, firstX + i, y);
    if (cursor.between(t, row + i)) continue;
    float ts[4];
    _mm_storeu_ps(ts, t);
    for (int k = 0; k < 4; ++k) row[i + k] = cursor.colour(ts[k]);
  }
#else
  (void)lanes;
#endif
  for (; i < count; ++i) row[i] = cursor.colour(tAt(s, firstX + i, y));
}

void fillRow(uint32_t* row, int32_t count, uint32_t colour) {
  int32_t i = 0;
#ifdef __SSE2__
  const __m128i word = _mm_set1_epi32(int32_t(colour));
  for (; i + 8 <= count; i += 8) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), word);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i + 4), word);
  }
#endif
  for (; i < count; ++i) row[i] = colour;
}

// Answers 1 for a row of one colour, of which only row[0] is written.
int32_t linearSpan(SvgShape* shape, uint32_t* row, int32_t firstX, int32_t lastX, int32_t y, int32_t lanes) {
  SvgGradient* g = &shape->gradient;
  int32_t count = lastX - firstX + 1;
  if (count <= 0) return 0;
  if (g->degenerate) {
    row[0] = lastStopColour(g, shape->opacity);
    return 1;
  }
  StopCursor cursor(g, shape->opacity);
  const LinearSpan s{g->inverse, g->resolvedX1, g->resolvedY1, g->dx, g->dy, g->lengthSquared};
  if (g->dx == 0 && g->inverse[1] == 0) {
    row[0] = cursor.colour(tAt(s, firstX, y));
    return 1;
  }
  spanColours(cursor, row, firstX, count, y, s, lanes);
  return 0;
}

int32_t radialSpan(SvgShape* shape, uint32_t* row, int32_t firstX, int32_t lastX, int32_t y, int32_t lanes) {
  SvgGradient* g = &shape->gradient;
  int32_t count = lastX - firstX + 1;
  if (count <= 0) return 0;
  if (g->degenerate) {
    row[0] = lastStopColour(g, shape->opacity);
    return 1;
  }
  StopCursor cursor(g, shape->opacity);
  float r = g->resolvedR;
  const RadialSpan s{g->inverse,
                     g->resolvedFx,
                     g->resolvedFy,
                     g->focusDx,
                     g->focusDy,
                     r,
                     r * r - (g->focusDx * g->focusDx + g->focusDy * g->focusDy),
                     g->focusDx == 0 && g->focusDy == 0 && g->inverse[1] == 0 && g->inverse[2] == 0};
  spanColours(cursor, row, firstX, count, y, s, lanes);
  return 0;
}

}  // namespace

void SVG_gradientSpanLanes(void* context, uint32_t* row, int32_t firstX, int32_t lastX, int32_t y, int32_t lanes) {
  auto* shape = static_cast<SvgShape*>(context);
  lanes = std::min(lanes, widestLanes);
  int32_t flat = shape->fillKind == SVG_PAINT_RADIAL ? radialSpan(shape, row, firstX, lastX, y, lanes)
                                                      : linearSpan(shape, row, firstX, lastX, y, lanes);
  if (flat) fillRow(row + 1, lastX - firstX, row[0]);
}

int32_t SVG_linearGradientSpan(void* context, uint32_t* row, int32_t firstX, int32_t lastX, int32_t y) {
  return linearSpan(static_cast<SvgShape*>(context), row, firstX, lastX, y, widestLanes);
}

int32_t SVG_radialGradientSpan(void* context, uint32_t* row, int32_t firstX, int32_t lastX, int32_t y) {
  return radialSpan(static_cast<SvgShape*>(context), row, firstX, lastX, y, widestLanes);
}
namespace {

// The alpha bytes of a row, sixteen pixels at a time.
void alphasOf(const uint32_t* row, uint8_t* out, int32_t n) {
  int32_t i = 0;
#ifdef __SSE2__
  for (; i + 16 <= n; i += 16) {
    auto at = [&](int k) { return _mm_srli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i + k)), 24); };
    __m128i lo = _mm_packs_epi32(at(0), at(4)), hi = _mm_packs_epi32(at(8), at(12));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(lo, hi));
  }
#endif
  for (; i < n; ++i) out[i] = uint8_t(row[i] >> 24);
}

// One pass over a row for a 32-bit bitmap: the colour word without its alpha
// byte to `colours`, the alpha byte to `alphas`.
void splitRowScalar(const uint32_t* row, uint32_t* colours, uint8_t* alphas, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    colours[i] = row[i] & 0x00FFFFFFu;
    alphas[i] = uint8_t(row[i] >> 24);
  }
}

#ifdef __SSE2__
void splitRowSse2(const uint32_t* row, uint32_t* colours, uint8_t* alphas, int32_t n) {
  const __m128i rgb = _mm_set1_epi32(0x00FFFFFF);
  int32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    auto* in = reinterpret_cast<const __m128i*>(row + i);
    auto* out = reinterpret_cast<__m128i*>(colours + i);
    const __m128i p0 = _mm_loadu_si128(in), p1 = _mm_loadu_si128(in + 1);
    const __m128i p2 = _mm_loadu_si128(in + 2), p3 = _mm_loadu_si128(in + 3);
    _mm_storeu_si128(out, _mm_and_si128(p0, rgb));
    _mm_storeu_si128(out + 1, _mm_and_si128(p1, rgb));
    _mm_storeu_si128(out + 2, _mm_and_si128(p2, rgb));
    _mm_storeu_si128(out + 3, _mm_and_si128(p3, rgb));
    const __m128i lo = _mm_packs_epi32(_mm_srli_epi32(p0, 24), _mm_srli_epi32(p1, 24));
    const __m128i hi = _mm_packs_epi32(_mm_srli_epi32(p2, 24), _mm_srli_epi32(p3, 24));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(alphas + i), _mm_packus_epi16(lo, hi));
  }
  splitRowScalar(row + i, colours + i, alphas + i, n - i);
}

__attribute__((target("avx2"))) void splitRowAvx2(const uint32_t* row, uint32_t* colours, uint8_t* alphas,
                                                  int32_t n) {
  const __m256i rgb = _mm256_set1_epi32(0x00FFFFFF);
  // packs work within 128-bit lanes: this puts the four groups of four back in order.
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  int32_t i = 0;
  for (; i + 32 <= n; i += 32) {
    auto* in = reinterpret_cast<const __m256i*>(row + i);
    auto* out = reinterpret_cast<__m256i*>(colours + i);
    const __m256i p0 = _mm256_loadu_si256(in), p1 = _mm256_loadu_si256(in + 1);
    const __m256i p2 = _mm256_loadu_si256(in + 2), p3 = _mm256_loadu_si256(in + 3);
    _mm256_storeu_si256(out, _mm256_and_si256(p0, rgb));
    _mm256_storeu_si256(out + 1, _mm256_and_si256(p1, rgb));
    _mm256_storeu_si256(out + 2, _mm256_and_si256(p2, rgb));
    _mm256_storeu_si256(out + 3, _mm256_and_si256(p3, rgb));
    const __m256i lo = _mm256_packs_epi32(_mm256_srli_epi32(p0, 24), _mm256_srli_epi32(p1, 24));
    const __m256i hi = _mm256_packs_epi32(_mm256_srli_epi32(p2, 24), _mm256_srli_epi32(p3, 24));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(alphas + i),
                        _mm256_permutevar8x32_epi32(_mm256_packus_epi16(lo, hi), order));
  }
  splitRowSse2(row + i, colours + i, alphas + i, n - i);
}

using SplitRow = void (*)(const uint32_t*, uint32_t*, uint8_t*, int32_t);
SplitRow chooseSplitRow() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? splitRowAvx2 : splitRowSse2;
}
const SplitRow splitRow = chooseSplitRow();
#else
constexpr auto splitRow = splitRowScalar;
#endif

}  // namespace

namespace {

constexpr uint32_t kZeros[256] = {};

// Pixels x .. x + n - 1 of row y of the entry from `row`, or blank (black,
// alpha 0) without one.
void putRow(ImageEntry* entry, int32_t width, int32_t x, int32_t y, const uint32_t* row, int32_t n) {
  uint8_t* alphas = entry->pixels ? entry->pixels.get() + size_t(y) * size_t(width) + x : nullptr;
  uint32_t* direct = nullptr;
  if (alphas != nullptr && !render.areaKnown) {
    direct = GW_DirectPixelRow(x, y, n);
  } else if (alphas != nullptr && render.area.top != nullptr && y < render.area.height && x >= 0 &&
             int64_t(x) + n <= render.area.width) {
    direct = render.area.top + y * render.area.rowStep + x;
  }
  if (direct != nullptr) {
    if (row != nullptr) {
      splitRow(row, direct, alphas, n);
    } else {
      std::memset(direct, 0, size_t(n) * 4);
      std::memset(alphas, 0, size_t(n));
    }
    return;
  }
  if (row != nullptr) {
    GW_SetPixelRowArgb(x, y, row, n);
    if (alphas != nullptr) alphasOf(row, alphas, n);
    return;
  }
  for (int32_t done = 0; done < n; done += 256) GW_SetPixelRowArgb(x + done, y, kZeros, std::min(n - done, 256));
  if (alphas != nullptr) std::memset(alphas, 0, size_t(n));
}

void countRow(int32_t y) {
  if (y == render.rowsDone) ++render.rowsDone;
}

}  // namespace

int32_t SVG_writeRow(int32_t x0, int32_t y, int32_t x1, const uint32_t* row, void*) {
  ImageRequest* request = render.request;
  if (request == nullptr || request->entry == nullptr || x0 >= x1) return 0;
  ImageEntry* entry = request->entry;
  int32_t width = request->w;
  if (y < 0 || y >= request->h) return 0;
  const int32_t from = std::max(x0, 0);
  int32_t end = std::min(x1, width);
  if (from >= end) return 0;
  // The conversion hands over only what its shapes drew; the rest of each row
  // is blank.
  if (render.wholeRows && from > 0) putRow(entry, width, 0, y, nullptr, from);
  putRow(entry, width, from, y, row + (from - x0), end - from);
  if (render.wholeRows && end < width) putRow(entry, width, end, y, nullptr, width - end);
  // Rows arrive top-down; the count tells the end of the conversion how much
  // of an uncleared bitmap holds the picture.
  if (render.wholeRows || (from == 0 && end == width)) countRow(y);
  return 0;
}

int32_t SVG_flushTask(void* canvas) {
  auto* c = static_cast<SvgCanvas*>(canvas);
  RasScreen* s = c->screen;
  if (s->dirtyX0 != s->dirtyX1) RAS_flushScreen(s);
  return 1;
}

SvgCanvas* SVG_createCanvas(int32_t width, int32_t height) {
  auto* canvas = static_cast<SvgCanvas*>(MU_callocUtil(sizeof(SvgCanvas)));
  if (canvas == nullptr) return nullptr;
  canvas->screen = RAS_newScreen(width, height, SVG_writeRow, canvas);
  if (canvas->screen == nullptr) return nullptr;
  canvas->width = int16_t(width);
  canvas->height = int16_t(height);
  RAS_newTask(SVG_flushTask, canvas);  // listed by its maker
  return canvas;
}

int32_t SVG_renderShape(RasSurface* surface, RasPath* path, SvgShape* shape, RasSurface* gradientRow,
                        RasSurface** maskSlot) {
  pathToRas(path, shape->path, shape->pathLength);
  int32_t result = 0;
  if (shape->fillKind == SVG_PAINT_LINEAR || shape->fillKind == SVG_PAINT_RADIAL) {
    RasSpanGenerator span = shape->fillKind == SVG_PAINT_RADIAL ? SVG_radialGradientSpan : SVG_linearGradientSpan;
    result = RAS_fillPathWithShapePaint(surface, shape->fill, gradientRow, shape->fillRule, path, maskSlot,
                                        shape->fillKind, span, shape);
  } else if (shape->fillKind != SVG_PAINT_NONE) {
    RasPaint paint{};
    paint.kind = RAS_PAINT_SOLID;
    paint.colour = shape->fill;
    paint.fillRule = shape->fillRule;
    result = RAS_fillPath(surface, &paint, path, maskSlot);
  }
  if (result == 0 && shape->strokeKind != SVG_PAINT_NONE) {
    path->capMode = RAS_CAP_SQUARE;
    RasPaint paint{};
    paint.kind = RAS_PAINT_SOLID;
    paint.colour = shape->stroke;
    paint.fillRule = shape->fillRule;
    float w = std::isfinite(shape->strokeWidth) ? std::clamp(shape->strokeWidth, 0.0f, 16384.0f) : 0;
    // The pen and the outline are the stroke's scratch, given back once it is drawn;
    // a mask the stroke made for the shapes after it stays.
    RasSurface* const mask = maskSlot != nullptr ? *maskSlot : nullptr;
    const MuUtilMark mark = MU_utilMark();
    RAS_strokePath(surface, &paint, path, fixed(w), maskSlot);
    if (maskSlot == nullptr || *maskSlot == mask) MU_utilRelease(mark);
  }
  path->top = 0;
  path->contourCount = 0;
  path->incomplete = 0;
  return result;
}

void SVG_renderText(RasSurface* surface, RasPath* path, const SvgShape* shape) {
  RAS_moveTo(path, fixed(shape->textX), fixed(shape->textY));
  const char* at = shape->text;
  int32_t code;
  for (int32_t n; (n = RAS_utf8Decode(at, &code)) > 0; at += n) RAS_drawGlyph(path, code);
  RasPaint paint{};
  paint.kind = RAS_PAINT_SOLID;
  paint.colour = shape->stroke;
  RAS_fillPath(surface, &paint, path, nullptr);
  path->top = 0;
  path->contourCount = 0;
  path->incomplete = 0;
}

int32_t SVG_shapeBounds(const SvgShape* shape, int32_t* width, int32_t* height) {
  float minX = 0, maxX = 0, minY = 0, maxY = 0;
  bool any = false;
  const float* p = shape->path;
  for (uint32_t i = 0; i < shape->pathLength;) {
    auto code = int32_t(p[i++]);
    int points = code == 0 || code == 2 ? 1 : code == 3 ? 3 : 0;
    if (points == 0 && code != 1) std::puts("error");
    for (int k = 0; k < points && i + 1 < shape->pathLength; ++k, i += 2) {
      if (!any) {
        minX = maxX = p[i], minY = maxY = p[i + 1];
        any = true;
      }
      minX = std::min(minX, p[i]), maxX = std::max(maxX, p[i]);
      minY = std::min(minY, p[i + 1]), maxY = std::max(maxY, p[i + 1]);
    }
  }
  float w = maxX - minX, h = maxY - minY;
  if (shape->strokeKind != SVG_PAINT_NONE) w += shape->strokeWidth, h += shape->strokeWidth;
  auto toInt = [](float v) { return std::isfinite(v) ? int32_t(std::clamp(v + 3, 0.0f, 1e9f)) : 0; };
  *width = any ? toInt(w) : 0;
  *height = any ? toInt(h) : 0;
  return 0;
}

namespace {

// Reads the whole file into a zeroed util-heap buffer; null when it cannot.
char* readText(FileHandle h, int32_t size) {
  auto* text = static_cast<char*>(MU_callocUtil((size_t(size) + 4) & ~size_t(3)));
  if (text == nullptr) return nullptr;
  int32_t got = FS_read(text, size, h);
  (void)got;  // a short read parses what arrived
  return text;
}

struct Conversion {
  ImageRequest* request;
  ImageEntry* entry = nullptr;
  SvgCanvas* canvas = nullptr;
  RasWindow* window = nullptr;
  RasSurface* mask = nullptr;
  uint8_t* alpha = nullptr;  // the buffer the entry holds while the mask may outgrow it
  bool drawing = false;

  // Hands the mask's current buffer to the entry: a mask that outgrew the first
  // buffer replaces it; every path leaves the entry owning one live buffer.
  void settleMask() {
    if (mask == nullptr) return;
    if (mask->pixels != nullptr && mask->pixels != alpha && entry != nullptr) {
      entry->pixels.reset(mask->pixels);
    } else if (mask->pixels != nullptr && mask->pixels != alpha) {
      std::free(mask->pixels);
    }
    mask->pixels = nullptr;
    mask->cHeapBuffer = 0;
  }
  void cleanUp() {
    settleMask();
    RAS_runTasks();
    if (window != nullptr) RAS_detachSurface(window->surface);
    // Rows the flush did not reach: a bitmap made uncleared is cleared there,
    // and their alphas say transparent, so a failed conversion leaves a
    // defined picture.
    if (drawing) GW_EndImageRows(entry, render.rowsDone);
    if (alpha != nullptr && entry->pixels && entry->height > render.rowsDone)
      std::memset(entry->pixels.get() + size_t(render.rowsDone) * size_t(entry->width), 0,
                  size_t(entry->height - render.rowsDone) * size_t(entry->width));
    RAS_endRecording();
    render.request = nullptr;
    render.areaKnown = false;
    if (canvas != nullptr) RAS_destroyScreen(canvas->screen);
    RAS_clearTasks();
  }
};

// The surface grows to the shapes' extents, within the picture size limit.
void surfaceSize(const SvgDiagram* d, int32_t requestW, int32_t requestH, int32_t* w, int32_t* h) {
  int32_t W = requestW + 2, H = requestH + 2;
  for (uint32_t i = 0; i < d->shapeCount; ++i) {
    if (d->shapes[i].path == nullptr) continue;
    int32_t sw, sh;
    SVG_shapeBounds(&d->shapes[i], &sw, &sh);
    W = std::max(W, sw), H = std::max(H, sh);
  }
  W = int32_t(std::min<int64_t>(W, IMAGE_MAX_SIDE));
  H = int32_t(std::min<int64_t>(H, IMAGE_MAX_SIDE));
  if (!GW_ImageSizeAllowed(W, H)) W = requestW + 2, H = requestH + 2;
  *w = W;
  *h = H;
}

// Bytes of the band window the fills draw into: small enough to stay in the
// L2 cache while its rows are composited, read into the entry and cleared.
constexpr int32_t kBandBytes = 192 << 10;

// Draws the recorded fills a band of rows at a time and writes each band to
// the entry: the columns the band's fills reached from the window, the rest of
// each row blank, and rows no fill reaches blank directly. The window is
// cleared where drawn, so it ends zero.
void flushBands(SvgCanvas* canvas, RasSurface* window, int32_t bandRows, int32_t reqW, int32_t reqH) {
  ImageRequest* request = render.request;
  const size_t stride = size_t(window->stride);
  render.wholeRows = true;
  for (int32_t y0 = 0; y0 < reqH; y0 += bandRows) {
    const int32_t y1 = std::min(y0 + bandRows, reqH);
    const RasBox box = RAS_drawRecordedRows(window->pixels, y0, y1);
    const int32_t from = std::min(box.x0, reqW), to = std::min(box.x1, reqW);
    for (int32_t y = y0; y < y1; ++y) {
      uint8_t* row = window->pixels + size_t(y - y0) * stride;
      if (y < box.y0 || y >= box.y1) {
        putRow(request->entry, reqW, 0, y, nullptr, reqW);
        countRow(y);
        continue;
      }
      if (from < to) {
        SVG_writeRow(from, y, to, reinterpret_cast<const uint32_t*>(row) + from, canvas);
      } else {
        putRow(request->entry, reqW, 0, y, nullptr, reqW);
        countRow(y);
      }
      // Cleared while the row is still in the nearest cache.
      std::memset(row + size_t(box.x0) * 4, 0, size_t(box.x1 - box.x0) * 4);
    }
  }
  render.wholeRows = false;
}

// Draws the recorded fills straight into a 32-bit entry whose bitmap the rows
// reach directly, a band of rows at a time while they are in cache: the colours
// into the bitmap, the alphas into the mask. A band's rows are cleared lazily:
// what the fills replaced whole is never cleared, the rest when the band is done.
void flushInPlace(RasSplitTarget& target, int32_t bandRows, int32_t reqW, int32_t reqH) {
  static thread_local std::unique_ptr<int32_t[][2]> spans;
  static thread_local int32_t spanRows = 0;
  if (spanRows < bandRows) {
    spans.reset(new int32_t[size_t(bandRows)][2]);
    spanRows = bandRows;
  }
  target.spans = spans.get();
  const ptrdiff_t step = render.area.rowStep;
  for (int32_t y0 = 0; y0 < reqH; y0 += bandRows) {
    const int32_t y1 = std::min(y0 + bandRows, reqH);
    target.firstRow = y0;
    target.rowCount = y1 - y0;
    for (int32_t k = 0; k < y1 - y0; ++k) spans[k][0] = spans[k][1] = 0;
    RAS_drawRecordedRows(reinterpret_cast<uint8_t*>(render.area.top + y0 * step), y0, y1);
    for (int32_t y = y0; y < y1; ++y) {
      uint32_t* colours = render.area.top + y * step;
      uint8_t* alphas = target.alphas + ptrdiff_t(y) * target.alphaStride;
      auto clear = [&](int32_t a, int32_t b) {
        if (a >= b) return;
        std::memset(colours + a, 0, size_t(b - a) * 4);
        std::memset(alphas + a, 0, size_t(b - a));
      };
      const int32_t* span = spans[y - y0];
      if (span[0] >= span[1]) {
        clear(0, reqW);
      } else {
        clear(0, span[0]);
        clear(span[1], reqW);
      }
      countRow(y);
    }
  }
  target.rowCount = 0;
}

// The drawing work one picture may buy (RAS_recordedWork): 32 times its pixels (a
// drawing's shapes rarely cover it more than a few times over), at least what a
// small picture of many layers takes. A file of a thousand shapes each covering
// the picture, or of one path of tens of thousands of edges across it, would
// otherwise cost seconds.
constexpr uint64_t kWorkPerPixel = 32;
constexpr uint64_t kWorkFloor = uint64_t(32) << 20;

// `bandRows` 0 picks the band height for the picture's width. A failure that
// is not for want of memory (a drawing that does not parse, a size not
// allowed) sets `unreadable`.
int32_t convert(ImageRequest* request, FileHandle h, int32_t size, int32_t bandRows, bool* unreadable) {
  auto* diagram = static_cast<SvgDiagram*>(MU_callocUtil(sizeof(SvgDiagram)));
  if (diagram == nullptr) return -1;
  char* text = readText(h, size);
  if (text == nullptr) return 1;
  if (cfg.debug_level > 2 && TRACE_on(kTraceSvg) && render.traced < 10) {
    ++render.traced;
    // The drawing comes from a page or a controller: its text reaches the log as an excerpt.
    LOG_print(1, "SVG [%s]\n", LOG_excerpt(text, std::strlen(text)).c_str());
  }
  int32_t reqW = request->w, reqH = request->h;
  if (reqW <= 0 || reqH <= 0 || !GW_PictureSizeAllowed(reqW, reqH)) {
    *unreadable = true;
    return 1;
  }
  if (int32_t parsed = SVG_parseDocument(diagram, text, uint32_t(size), reqW, reqH); parsed != SVG_OK) {
    *unreadable = parsed != SVG_OUT_OF_MEMORY;
    return 1;
  }
  int32_t W, H;
  surfaceSize(diagram, reqW, reqH, &W, &H);
  if (cfg.debug_level > 1 || TRACE_on(kTraceSvg)) {
    LOG_print(1, "SVG: %d x %d, shapes: %u, %d bytes\n", diagram->width, diagram->height, diagram->shapeCount, size);
  }
  RAS_clearTasks();
  render.rowsDone = 0;
  Conversion c{request};
  c.canvas = SVG_createCanvas(reqW, reqH);
  // The window holds one band of rows; the shapes draw into a surface of the
  // whole drawing's size whose rows the band stands in for.
  if (bandRows <= 0) bandRows = std::max(1, kBandBytes / ((W + 4) * 4));
  bandRows = std::min(bandRows, reqH);
  c.window = c.canvas == nullptr ? nullptr : RAS_newWindow(c.canvas->screen, W, bandRows);
  RasPath* path = RAS_newPath();
  RasSurface* gradientRow = RAS_createSurface(RAS_ARGB8888, W + 4, 1, nullptr);
  c.entry = GW_PrepareImage(request, reqW, reqH);
  if (c.window == nullptr || path == nullptr || gradientRow == nullptr || c.entry == nullptr) {
    c.cleanUp();
    return 1;
  }
  // Not cleared here: each mask clears what it uses, and the flush writes
  // every alpha of the picture.
  c.alpha = static_cast<uint8_t*>(std::malloc(size_t(W) * size_t(H)));
  if (c.alpha == nullptr) {
    c.cleanUp();
    return 1;
  }
  c.entry->pixels.reset(c.alpha);
  c.entry->alphaKind = IMAGE_ALPHA_MASK;
  c.drawing = GW_BeginImageRows(c.entry);
  render.request = request;
  render.area = DirectPixelArea{};
  GW_DirectPixelArea(&render.area);
  render.areaKnown = true;
  c.mask = RAS_createSurface(RAS_A8, reqW, reqH, c.alpha);
  if (c.mask == nullptr) {
    c.cleanUp();
    return 1;
  }
  c.mask->size = uint32_t(W) * uint32_t(H);
  c.mask->cHeapBuffer = 0;  // the entry owns it; a grown mask gets a buffer of its own
  int32_t failed = 0;
  RasSurface surface = *c.window->surface;
  RAS_resetSurfaceGeometry(&surface, RAS_ARGB8888, W + 4, H + 4);
  RAS_setSurfaceClip(&surface, 0, 0, W, H);
  surface.size = uint32_t(surface.stride) * uint32_t(surface.height);
  // A bitmap whose rows are reachable directly is drawn into in place: the
  // surface is the entry's bitmap with its alphas apart in the mask, clipped
  // to the picture (what lies outside is never written to the entry anyway).
  RasSplitTarget split{};
  const bool inPlace = render.area.top != nullptr && render.area.width >= reqW && render.area.height >= reqH;
  if (inPlace) {
    RAS_resetSurfaceGeometry(&surface, RAS_ARGB8888, reqW, reqH);
    surface.stride = int32_t(render.area.rowStep * 4);
    surface.size = uint32_t(std::abs(surface.stride)) * uint32_t(reqH);
    surface.pixels = reinterpret_cast<uint8_t*>(render.area.top);
    split.alphas = c.alpha;
    split.alphaStride = reqW;
    surface.split = &split;
  }
  RAS_beginRecording(&surface);
  const uint64_t budget = std::max(kWorkPerPixel * uint64_t(reqW) * uint64_t(reqH), kWorkFloor);
  for (uint32_t i = 0; i < diagram->shapeCount && !failed; ++i) {
    SvgShape* s = &diagram->shapes[i];
    if (s->path != nullptr) {
      if (SVG_renderShape(&surface, path, s, gradientRow, &c.mask) != 0) failed = 1;
    } else if (s->text != nullptr) {
      SVG_renderText(&surface, path, s);
    }
    if (RAS_recordedWork() > budget) {
      LOG_print(1, "SVG: %d x %d picture refused after %u of %u shapes: more work than a picture may take\n", reqW,
                reqH, i + 1, diagram->shapeCount);
      *unreadable = true;
      failed = 1;
    }
  }
  if (RAS_recordingFailed()) failed = 1;
  if (!failed) {
    c.settleMask();
    if (inPlace) {
      split.alphas = c.entry->pixels.get();  // a mask that outgrew the first buffer replaced it
      flushInPlace(split, bandRows, reqW, reqH);
    } else {
      flushBands(c.canvas, c.window->surface, bandRows, reqW, reqH);
    }
    MU_utilLeftZero(c.window->surface->pixels, c.window->surface->size);
  }
  RAS_endRecording();
  c.cleanUp();
  return failed;
}

}  // namespace

namespace {

// Opens, converts and closes the request's file; `bandRows` 0 picks the band height.
int32_t convertFile(ImageRequest* request, int32_t bandRows) {
  FileHandle h = FS_open(request->name, "r");
  if (h <= 0) return -1;
  int32_t size = FS_getSize(h);
  int32_t result = -1;
  if (size > 0) {
    MU_clearUtilHeap();
    SVG_initIdTable();
    bool unreadable = false;
    const uint32_t tableFull = MU_utilTableFullCount();
    result = convert(request, h, size, bandRows, &unreadable);
    const bool tooManyBlocks = MU_utilTableFullCount() != tableFull;
    SVG_emptyIdTable();
    if (result == 1)
      LOG_error(0,
                unreadable              ? "SVG: Failed to convert image %s\n"
                : tooManyBlocks         ? "SVG: Too many shapes to convert image %s\n"
                                        : "SVG: Not enough memory to convert image %s\n",
                LOG_excerpt(request->name).c_str());
  }
  FS_closeFileHandle(h, 0);
  return result;
}

}  // namespace

int32_t SVG_convertImage(ImageRequest* request) {
  if (request == nullptr || request->name == nullptr) return -1;
  return convertFile(request, 0);
}

int32_t SVG_convertImageInBands(ImageRequest* request, int32_t bandRows) {
  if (request == nullptr || request->name == nullptr || bandRows <= 0) return -1;
  return convertFile(request, bandRows);
}

int32_t SVG_getImageSize(const char* name, int16_t* width, int16_t* height) {
  MU_clearUtilHeap();
  SVG_initIdTable();
  auto* diagram = static_cast<SvgDiagram*>(MU_callocUtil(sizeof(SvgDiagram)));
  if (diagram == nullptr || name == nullptr) return 0;
  FileHandle h = FS_open(name, "r");
  if (h <= 0) return 0;
  int32_t size = FS_getSize(h);
  char* text = size > 0 ? readText(h, size) : nullptr;
  FS_closeFileHandle(h, 0);
  if (text == nullptr) return 0;
  float w = 0, hgt = 0;
  if (SVG_parseForSize(diagram, text, uint32_t(size), &w, &hgt) != SVG_OK) return 0;
  auto side = [](float v) { return std::isfinite(v) ? int16_t(std::clamp(v, -32768.0f, 32767.0f)) : int16_t(0); };
  *width = side(w);
  *height = side(hgt);
  return 1;
}
