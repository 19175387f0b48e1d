// Scan conversion: exact integer edge stepping on four sample rows per pixel,
// coverage added straight into the 8-bit mask, and the fill that composites the
// paint through it.
#include <algorithm>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "core/heap.h"
#include "imaging/ras_path.h"

namespace {

struct Contour {
  int32_t start, end;  // point indices, end exclusive
};

// Weight sum of the first n sample columns of a sub-row. The sample at sub-row 2,
// column 0 weighs 15, so that a fully covered pixel reaches exactly 255.
inline uint32_t firstWeights(int32_t n, int32_t subRow) { return 16u * n - (subRow == 2 && n > 0 ? 1 : 0); }

inline void addCoverage(uint8_t* p, uint32_t w) {
  uint32_t v = *p + w;
  *p = static_cast<uint8_t>(v > 255 ? 255 : v);
}

// Lanes 16 - n .. 31 - n of this table, loaded at 16 - n, keep the first n bytes.
alignas(16) constexpr uint8_t kFirstLanes[32] = {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
                                                 255, 255, 255, 255, 255};

void coverSpan(RasSurface* mask, int32_t row, int32_t x0, int32_t x1) {
  x0 = std::max<int32_t>(x0, mask->clipX0 * 16);
  x1 = std::min<int32_t>(x1, mask->clipX1 * 16);
  int32_t q0 = (x0 + 1) >> 2, q1 = (x1 + 1) >> 2;
  if (q0 >= q1) return;
  int32_t subRow = (row >> 2) & 3;
  uint8_t* line = mask->pixels + static_cast<size_t>(row >> 4) * mask->stride;
  int32_t p0 = q0 >> 2, p1 = q1 >> 2;
  if (p0 == p1) {
    addCoverage(line + p0, firstWeights(q1 - q0, subRow));
    return;
  }
  addCoverage(line + p0, firstWeights(4 - (q0 & 3), subRow));
  auto full = static_cast<uint8_t>(firstWeights(4, subRow));
  int32_t p = p0 + 1;
#ifdef __SSE2__
  // Sixteen pixels at a time with saturating adds; the last few go as one
  // block whose lanes past the span add 0, where the buffer reaches that far.
  const __m128i add = _mm_set1_epi8(static_cast<char>(full));
  for (; p + 16 <= p1; p += 16) {
    auto* at = reinterpret_cast<__m128i*>(line + p);
    _mm_storeu_si128(at, _mm_adds_epu8(_mm_loadu_si128(at), add));
  }
  if (p < p1 && static_cast<size_t>(line + p + 16 - mask->pixels) <= mask->size) {
    auto* at = reinterpret_cast<__m128i*>(line + p);
    __m128i lanes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kFirstLanes + 16 - (p1 - p)));
    _mm_storeu_si128(at, _mm_adds_epu8(_mm_loadu_si128(at), _mm_and_si128(add, lanes)));
    p = p1;
  }
#endif
  for (; p < p1; ++p) addCoverage(line + p, full);
  if ((q1 & 3) != 0) addCoverage(line + p1, firstWeights(q1 & 3, subRow));
}

// Builds the edges of the contours into `edges`; returns their count.
int32_t buildEdges(const RasPath* path, const Contour* contours, int32_t contourCount, const RasSurface* mask,
                   int32_t offsetX, int32_t offsetY, RasEdge* edges) {
  int32_t n = 0;
  int32_t clipTop = mask->clipY0 * 16 + 2;
  for (int32_t c = 0; c < contourCount; ++c) {
    const Contour& k = contours[c];
    if (k.end - k.start < 2) continue;
    for (int32_t i = k.start; i < k.end; ++i) {
      RasPoint a = path->points[i], b = path->points[i + 1 < k.end ? i + 1 : k.start];
      if (a.y == b.y) continue;
      int32_t winding = 1;
      if (a.y > b.y) {
        std::swap(a, b);
        winding = -1;
      }
      int32_t top = a.y + offsetY, bottom = b.y + offsetY;
      int32_t row = ((top + 1) & ~3) | 2;
      if (row < clipTop) row = clipTop;
      if (bottom <= row) continue;
      int64_t dy = b.y - a.y, dx = int64_t{b.x} - a.x;
      int32_t sign = dx < 0 ? -1 : 1;
      int64_t q = (dx < 0 ? -dx : dx) / dy, r = (dx < 0 ? -dx : dx) % dy;
      int64_t t = row - top;
      RasEdge& e = edges[n++];
      e.firstRow = row;
      e.endRow = bottom;
      e.x = static_cast<int32_t>(a.x + offsetX + t * q * sign + sign * ((t * r) / dy));
      e.error = static_cast<int32_t>((t * r) % dy);
      e.remainder = static_cast<int32_t>(r);
      e.dy = static_cast<int32_t>(dy);
      e.sign = sign;
      e.step = static_cast<int32_t>(q * sign);
      e.winding = winding;
    }
  }
  return n;
}

// Nonzero scan of the given edges into the mask. The active edges are kept in
// `active` (room for every edge), sorted by x; ties keep their order.
void scanEdges(RasSurface* mask, RasEdge* edges, int32_t count, RasEdge** active) {
  if (count == 0) return;
  std::sort(edges, edges + count, [](const RasEdge& a, const RasEdge& b) { return a.firstRow < b.firstRow; });
  int32_t activeCount = 0;
  int32_t next = 0;
  int32_t row = edges[0].firstRow;
  int32_t bottom = mask->clipY1;
  while ((row >> 4) < bottom) {
    // Joining edges go after every active edge with a smaller or equal x.
    while (next < count && edges[next].firstRow <= row) {
      RasEdge* e = &edges[next++];
      int32_t j = activeCount++;
      for (; j > 0 && active[j - 1]->x > e->x; --j) active[j] = active[j - 1];
      active[j] = e;
    }
    int32_t winding = 0, start = 0;
    for (int32_t i = 0; i < activeCount; ++i) {
      int32_t before = winding;
      winding += active[i]->winding;
      if (before == 0 && winding != 0) {
        start = active[i]->x;
      } else if (before != 0 && winding == 0) {
        coverSpan(mask, row, start, active[i]->x);
      }
    }
    row += 4;
    // Drop finished edges, step the rest exactly, and re-sort by x: the order
    // barely changes from one sample row to the next, so insertion is cheap.
    int32_t kept = 0;
    for (int32_t i = 0; i < activeCount; ++i) {
      RasEdge* e = active[i];
      if (e->endRow <= row) continue;
      // error stays below dy, so four remainders carry at most four times:
      // subtracting replaces the division.
      int32_t error = e->error + 4 * e->remainder, x = e->x + 4 * e->step;
      while (error >= e->dy) {
        error -= e->dy;
        x += e->sign;
      }
      e->error = error;
      e->x = x;
      int32_t j = kept++;
      for (; j > 0 && active[j - 1]->x > e->x; --j) active[j] = active[j - 1];
      active[j] = e;
    }
    activeCount = kept;
    if (activeCount == 0) {
      if (next == count) break;
      // Nothing active: jump to the next edge's first row.
      row = std::max(row, edges[next].firstRow);
    }
  }
}

}  // namespace

int32_t RAS_rasterize(RasSurface* mask, const RasPath* path, int32_t offsetX, int32_t offsetY, int32_t fillRule) {
  if (mask == nullptr || path == nullptr || mask->format != RAS_A8 || mask->pixels == nullptr) return 0;
  if (path->top < 2) return 0;
  // Contours: the finished ones and the open one after them.
  int32_t contourCount = path->contourCount + 1;
  auto* contours = static_cast<Contour*>(MU_allocUtil(sizeof(Contour) * static_cast<size_t>(contourCount)));
  size_t edgeRoom = static_cast<size_t>(path->top) + path->contourCount + 1;
  auto* edges = static_cast<RasEdge*>(MU_allocUtil(sizeof(RasEdge) * edgeRoom));
  auto* active = static_cast<RasEdge**>(MU_allocUtil(sizeof(RasEdge*) * edgeRoom));
  if (contours == nullptr || edges == nullptr || active == nullptr) return -1;
  int32_t start = 0;
  for (int32_t c = 0; c < path->contourCount; ++c) {
    int32_t end = std::clamp(path->contourEnds[c], start, path->top);
    contours[c] = Contour{start, end};
    start = end;
  }
  contours[path->contourCount] = Contour{start, path->top};

  if (fillRule == 0) {
    scanEdges(mask, edges, buildEdges(path, contours, contourCount, mask, offsetX, offsetY, edges), active);
    return 0;
  }
  // Even-odd: each contour by itself, later ones merged so that overlaps cancel.
  RasSurface* scratch = nullptr;
  bool first = true;
  for (int32_t c = 0; c < contourCount; ++c) {
    int32_t n = buildEdges(path, &contours[c], 1, mask, offsetX, offsetY, edges);
    if (n == 0) continue;
    if (first) {
      scanEdges(mask, edges, n, active);
      first = false;
      continue;
    }
    if (scratch == nullptr) {
      scratch = RAS_createSurface(RAS_A8, mask->width, mask->height, nullptr);
      if (scratch == nullptr) return -1;
      scratch->clipX0 = mask->clipX0;
      scratch->clipX1 = mask->clipX1;
      scratch->clipY0 = mask->clipY0;
      scratch->clipY1 = mask->clipY1;
    }
    // Only the contour's own rows and columns are cleared and merged.
    int32_t top = INT32_MAX, bottom = INT32_MIN, left = INT32_MAX, right = INT32_MIN;
    for (int32_t i = contours[c].start; i < contours[c].end; ++i) {
      top = std::min(top, path->points[i].y + offsetY);
      bottom = std::max(bottom, path->points[i].y + offsetY);
      left = std::min(left, path->points[i].x + offsetX);
      right = std::max(right, path->points[i].x + offsetX);
    }
    int32_t y0 = std::clamp(top >> 4, 0, static_cast<int32_t>(mask->height));
    int32_t y1 = std::clamp((bottom >> 4) + 1, 0, static_cast<int32_t>(mask->height));
    int32_t x0 = std::clamp(left >> 4, 0, static_cast<int32_t>(mask->width));
    int32_t x1 = std::clamp((right >> 4) + 1, 0, static_cast<int32_t>(mask->width));
    for (int32_t y = y0; y < y1; ++y) std::memset(scratch->pixels + static_cast<size_t>(y) * scratch->stride + x0, 0, x1 - x0);
    scanEdges(scratch, edges, n, active);
    for (int32_t y = y0; y < y1; ++y) {
      uint8_t* m = mask->pixels + static_cast<size_t>(y) * mask->stride;
      const uint8_t* s = scratch->pixels + static_cast<size_t>(y) * scratch->stride;
      for (int32_t x = x0; x < x1; ++x) {
        if (s[x] != 0) m[x] = m[x] != 0 ? 0 : s[x];
      }
    }
  }
  return 0;
}

int32_t RAS_fillPath(RasSurface* surface, const RasPaint* paint, const RasPath* path, RasSurface** maskSlot) {
  if (surface == nullptr || paint == nullptr) return 0;
  RasBox b = RAS_pathBounds(path);
  if (b.x0 >= b.x1 || b.y0 >= b.y1) return 0;
  // Only the part inside the destination's clip can show: the mask covers that
  // much of the box, which keeps it small for shapes reaching far outside.
  b.x0 = std::max(b.x0, surface->clipX0 - surface->originX);
  b.y0 = std::max(b.y0, surface->clipY0 - surface->originY);
  b.x1 = std::min(b.x1, surface->clipX1 - surface->originX);
  b.y1 = std::min(b.y1, surface->clipY1 - surface->originY);
  if (b.x0 >= b.x1 || b.y0 >= b.y1) return 0;
  int32_t width = b.x1 - b.x0, height = b.y1 - b.y0;
  RasSurface* mask = nullptr;
  if (maskSlot != nullptr && *maskSlot != nullptr) {
    if (RAS_resetMaskSurface(*maskSlot, width, height) != 0) return 1;
    mask = *maskSlot;
  } else {
    mask = RAS_createSurface(RAS_A8, width, height, nullptr);
    if (mask == nullptr) return 1;
    if (maskSlot != nullptr) *maskSlot = mask;
  }
  if (RAS_rasterize(mask, path, -b.x0 * 16, -b.y0 * 16, paint->fillRule) != 0) return 0;
  RasPaint maskPaint{};
  maskPaint.kind = RAS_PAINT_SURFACE;
  maskPaint.surface = mask;
  RAS_composite(surface, b.x0, b.y0, paint, b.x0, b.y0, &maskPaint, width, height);
  if (mask->screen != nullptr) RAS_detachSurface(mask);
  return 0;
}

int32_t RAS_fillPathWithShapePaint(RasSurface* surface, uint32_t colour, RasSurface* rowSurface, int32_t fillRule,
                                   const RasPath* path, RasSurface** maskSlot, int32_t fillKind,
                                   RasSpanGenerator span, void* spanContext) {
  RasPaint paint{};
  paint.fillRule = fillRule;
  if (rowSurface != nullptr) {
    paint.kind = fillKind == 3 ? RAS_PAINT_RADIAL : RAS_PAINT_LINEAR;
    paint.surface = rowSurface;
    paint.span = span;
    paint.spanContext = spanContext;
  } else {
    paint.kind = RAS_PAINT_SOLID;
    paint.colour = colour;
  }
  return RAS_fillPath(surface, &paint, path, maskSlot);
}
