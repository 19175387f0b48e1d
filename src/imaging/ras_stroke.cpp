// Stroking: the outline is the Minkowski sum of each polyline with a convex
// elliptical pen, which gives round joins and the path's own caps.
#include <algorithm>
#include <cstring>
#include <memory>

#include "core/heap.h"
#include "imaging/ras_path.h"

namespace {

int64_t cross(const RasPoint& p, const RasPoint& q) { return int64_t{p.x} * q.y - int64_t{p.y} * q.x; }

RasPoint operator+(RasPoint a, RasPoint b) { return RasPoint{a.x + b.x, a.y + b.y}; }
RasPoint operator-(RasPoint a, RasPoint b) { return RasPoint{a.x - b.x, a.y - b.y}; }

// D.y * e.x - e.y * D.x: positive when the pen edge e turns toward the travel D.
int64_t turn(const RasPoint& d, const RasPoint& e) { return int64_t{d.y} * e.x - int64_t{e.y} * d.x; }

int32_t extremeVertex(const RasPoint* pen, int32_t k, const RasPoint& a, const RasPoint& b) {
  int32_t best = 0;
  int64_t bestValue = 0;
  for (int32_t i = 0; i < k; ++i) {
    int64_t value = int64_t{pen[i].x} * (b.y - a.y) + int64_t{pen[i].y} * (a.x - b.x);
    if (i == 0 || value > bestValue) {
      best = i;
      bestValue = value;
    }
  }
  return best;
}

// The corners of a square cap. The cap ends where the pen reaches farthest along
// the outward direction, square to it, and each corner lies straight ahead of its
// side's pen vertex, so the sides stay parallel to the end segment. (Taking a pen
// vertex as the extension, such as the one halfway between the two sides, puts
// the corners up to half a vertex gap off that line, and since a corner replaces
// the outline's end point, that tilts the sides along the whole end segment.)
class SquareCap {
 public:
  SquareCap(const RasPoint* pen, int32_t k, int32_t from, int32_t to, RasPoint outward) : pen_(pen), u_(outward) {
    if (u_.x == 0 && u_.y == 0) {
      halfway_ = pen[(from + ((to - from + k) % k) / 2) % k];
      return;
    }
    // A shorter direction keeps the products below within 64 bits.
    while (std::abs(u_.x) >= (1 << 15) || std::abs(u_.y) >= (1 << 15)) u_ = RasPoint{u_.x / 2, u_.y / 2};
    norm_ = int64_t{u_.x} * u_.x + int64_t{u_.y} * u_.y;
    for (int32_t i = 0; i < k; ++i) reach_ = std::max(reach_, along(pen[i]));
  }

  RasPoint corner(int32_t vertex) const {
    const RasPoint& w = pen_[vertex];
    if (norm_ == 0) return w + halfway_;
    int64_t ahead = reach_ - along(w);
    return RasPoint{w.x + scaled(ahead, u_.x), w.y + scaled(ahead, u_.y)};
  }

 private:
  int64_t along(const RasPoint& w) const { return int64_t{w.x} * u_.x + int64_t{w.y} * u_.y; }
  // ahead * c / norm, rounded to the nearest unit.
  int32_t scaled(int64_t ahead, int32_t c) const {
    int64_t n = ahead * c;
    return static_cast<int32_t>(n >= 0 ? (n + norm_ / 2) / norm_ : -((-n + norm_ / 2) / norm_));
  }

  const RasPoint* pen_;
  RasPoint u_;
  int64_t norm_ = 0;
  int64_t reach_ = 0;
  RasPoint halfway_{0, 0};
};

struct Tracer {
  RasPath* out;
  const RasPoint* points;
  const RasPoint* pen;
  int32_t k;
  int32_t v;
  int32_t start;  // where the contour being traced starts in `out`

  // RAS_addPoint, its common case (a point after the first, with room) inline.
  void add(const RasPoint& p) {
    int32_t top = out->top;
    if (top > start && top < out->pointCapacity) {
      const RasPoint& last = out->points[top - 1];
      if (last.x == p.x && last.y == p.y) return;
      out->points[top] = p;
      out->top = top + 1;
      return;
    }
    RAS_addPoint(out, p.x, p.y);
  }
  int32_t forward(int32_t i) const { return i + 1 < k ? i + 1 : 0; }
  int32_t back(int32_t i) const { return i > 0 ? i - 1 : k - 1; }

  // Walks from point `from` to point `to`, turning the pen at the corners.
  // Before each segment the pen turns toward its direction, at most k + 1
  // times, adding a point at each turn.
  void walk(int32_t from, int32_t to) {
    int32_t step = to > from ? 1 : -1;
    for (int32_t cur = from; cur != to; cur += step) {
      const RasPoint at = points[cur], d = points[cur + step] - at;
      for (int32_t turns = 0;; ++turns) {
        if (turns <= k && turn(d, pen[forward(v)] - pen[v]) > 0) {
          v = forward(v);
        } else if (turns > k || turn(d, pen[v] - pen[back(v)]) >= 0) {
          break;
        } else {
          v = back(v);
        }
        add(at + pen[v]);
      }
      add(points[cur + step] + pen[v]);
    }
  }

  // Cap at point p toward pen vertex t; `start` is the second cap, at the contour's start.
  // `outward` points from the contour's end away from it (along its end segment).
  void cap(const RasPoint& p, int32_t t, bool start, int32_t firstIndex, const RasPoint& outward) {
    switch (out->capMode) {
      case RAS_CAP_ROUND:
        while (v != t) {
          v = forward(v);
          add(p + pen[v]);
        }
        break;
      case RAS_CAP_BUTT: add(p + pen[t]); break;
      case RAS_CAP_SQUARE: {
        SquareCap square(pen, k, v, t, outward);
        if (out->top > 0) out->points[out->top - 1] = p + square.corner(v);
        if (start) {
          out->points[firstIndex] = p + square.corner(t);
        } else {
          add(p + square.corner(t));
        }
        break;
      }
      default: break;
    }
    v = t;
  }
};

void traceContour(RasPath* out, const RasPoint* p, int32_t count, const RasPoint* pen, int32_t k) {
  int32_t m = count - 1;
  int32_t i0 = extremeVertex(pen, k, p[0], p[1]);
  int32_t i1 = extremeVertex(pen, k, p[m], p[m - 1]);
  RasPoint first = p[0] + pen[i0];
  RAS_moveToDevice(out, first.x, first.y);
  if (out->top == 0) return;
  int32_t firstIndex = out->top - 1;
  Tracer tracer{out, p, pen, k, i0, out->contourCount > 0 ? out->contourEnds[out->contourCount - 1] : 0};
  // A closed contour has no ends: round caps where it closes make the same round
  // join as at its other corners.
  int32_t capMode = out->capMode;
  if (p[0].x == p[m].x && p[0].y == p[m].y) out->capMode = RAS_CAP_ROUND;
  tracer.walk(0, m);
  tracer.cap(p[m], i1, false, firstIndex, p[m] - p[m - 1]);
  tracer.walk(m, 0);
  tracer.cap(p[0], i0, true, firstIndex, p[0] - p[1]);
  out->capMode = capMode;
  RAS_closePath(out);
  RAS_endContour(out);
}

// A pen depends only on its half widths and the matrix without its translation,
// and strokes in a row mostly share one: the last few pens made on this thread
// are kept. A kept pen is handed out from the same util-heap blocks making it
// takes, so the heap ends as it would have, and only when all of them fit; a
// heap that would fail part way makes the pen afresh and fails as before.
constexpr int32_t kKeptPens = 4;
constexpr int32_t kKeptPenPoints = 1040;  // at most 1024 ellipse points, the move and the closing points

struct KeptPen {
  RasMatrix matrix;  // translation zero
  int32_t hx = 0, hy = 0;
  int32_t points = 0;  // points of the pen path before the hull, 0 for an unused slot
  int32_t k = 0;
  RasPoint hull[kKeptPenPoints];
};

struct KeptPens {
  KeptPen pens[kKeptPens];
  int32_t next = 0;
};

thread_local std::unique_ptr<KeptPens> keptPens;

bool sameMatrix(const RasMatrix& m, const RasMatrix& n) { return m.a == n.a && m.b == n.b && m.c == n.c && m.d == n.d; }

// The util-heap blocks making a pen of `points` points takes, in order: the path
// record, its point array at each doubling, the sorted offsets.
int32_t penBlocks(int32_t points, size_t* sizes) {
  int32_t count = 0;
  sizes[count++] = sizeof(RasPath);
  for (int32_t capacity = 16;; capacity *= 2) {
    sizes[count++] = sizeof(RasPoint) * static_cast<size_t>(capacity);
    if (capacity >= points) break;
  }
  sizes[count++] = sizeof(RasPoint) * static_cast<size_t>(points);
  return count;
}

constexpr int32_t kMaxPenBlocks = 16;

bool penBlocksFit(int32_t points) {
  size_t sizes[kMaxPenBlocks];
  int32_t count = penBlocks(points, sizes);
  uint64_t bytes = 0;
  for (int32_t i = 0; i < count; ++i) bytes += (sizes[i] + MU_ALIGN - 1) & ~size_t{MU_ALIGN - 1};
  uint32_t used = MU_getHeapUsed(6);
  return used > 0 && used + bytes <= MU_getHeapSize(6) && MU_utilBlockCount() + count < MU_UTIL_MAX_BLOCKS;
}

// Takes the blocks of a kept pen and copies its hull where making it leaves it.
RasPoint* takePenBlocks(const KeptPen& pen) {
  size_t sizes[kMaxPenBlocks];
  int32_t count = penBlocks(pen.points, sizes);
  RasPoint* hull = nullptr;
  for (int32_t i = 0; i < count; ++i) {
    void* block = MU_allocUtil(sizes[i]);
    if (block == nullptr) return nullptr;
    if (i == count - 2) hull = static_cast<RasPoint*>(block);
  }
  std::memcpy(hull, pen.hull, sizeof(RasPoint) * static_cast<size_t>(pen.k));
  return hull;
}

int32_t makePen(const RasMatrix& matrix, int32_t hx, int32_t hy, RasPoint** vertices, int32_t* points) {
  *vertices = nullptr;
  *points = 0;
  RasPath* path = RAS_newPath();
  if (path == nullptr) return 0;
  path->matrix = matrix;
  path->matrix.tx = 0;
  path->matrix.ty = 0;
  RAS_moveTo(path, hx, 0);
  RAS_addEllipse(path, hx, hy);
  RAS_closePath(path);
  int32_t n = path->top;
  *points = n;
  if (n == 0) return 0;
  RasPoint* pts = path->points;
  // Pivot: smallest y, then smallest x.
  int32_t pivotIndex = 0;
  for (int32_t i = 1; i < n; ++i) {
    if (pts[i].y < pts[pivotIndex].y || (pts[i].y == pts[pivotIndex].y && pts[i].x < pts[pivotIndex].x)) {
      pivotIndex = i;
    }
  }
  RasPoint pivot = pts[pivotIndex];
  auto* offsets = static_cast<RasPoint*>(MU_allocUtil(sizeof(RasPoint) * static_cast<size_t>(n)));
  if (offsets == nullptr) return 0;
  int32_t count = 0;
  for (int32_t i = 0; i < n; ++i) {
    RasPoint o = pts[i] - pivot;
    if (o.x != 0 || o.y != 0) offsets[count++] = o;
  }
  // By direction, clockwise on screen; of one direction the farthest comes last.
  auto norm = [](const RasPoint& o) { return int64_t{o.x} * o.x + int64_t{o.y} * o.y; };
  std::sort(offsets, offsets + count, [&](const RasPoint& p, const RasPoint& q) {
    int64_t c = cross(p, q);
    if (c != 0) return c > 0;
    return norm(p) < norm(q);
  });
  int32_t kept = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (i + 1 < count && cross(offsets[i], offsets[i + 1]) == 0) continue;  // a nearer point of one direction
    offsets[kept++] = offsets[i];
  }
  // Graham scan over pivot + offsets; the result overwrites the path's points.
  RasPoint* hull = pts;
  int32_t size = 0;
  hull[size++] = RasPoint{0, 0};
  for (int32_t i = 0; i < kept; ++i) {
    while (size >= 2 && cross(hull[size - 1] - hull[size - 2], offsets[i] - hull[size - 1]) <= 0) --size;
    hull[size++] = offsets[i];
  }
  for (int32_t i = 0; i < size; ++i) hull[i] = hull[i] + pivot;
  *vertices = hull;
  return size;
}

}  // namespace

int32_t RAS_makePen(const RasMatrix& matrix, int32_t hx, int32_t hy, RasPoint** vertices) {
  if (!keptPens) keptPens = std::make_unique<KeptPens>();
  KeptPens& kept = *keptPens;
  for (const KeptPen& pen : kept.pens) {
    if (pen.points == 0 || pen.hx != hx || pen.hy != hy || !sameMatrix(pen.matrix, matrix)) continue;
    if (!penBlocksFit(pen.points)) break;
    *vertices = takePenBlocks(pen);
    return *vertices != nullptr ? pen.k : 0;
  }
  // Whether the blocks fit is known only once the point count is: a pen of the
  // most points whose blocks fit cannot have lost any to a failed allocation.
  const bool fitsAny = penBlocksFit(kKeptPenPoints);
  int32_t points = 0;
  int32_t k = makePen(matrix, hx, hy, vertices, &points);
  if (!fitsAny || k == 0 || points > kKeptPenPoints) return k;
  KeptPen& pen = kept.pens[kept.next];
  kept.next = (kept.next + 1) % kKeptPens;
  pen.matrix = matrix;
  pen.matrix.tx = pen.matrix.ty = 0;
  pen.hx = hx;
  pen.hy = hy;
  pen.points = points;
  pen.k = k;
  std::memcpy(pen.hull, *vertices, sizeof(RasPoint) * static_cast<size_t>(k));
  return k;
}

void RAS_tracePath(RasPath* out, const RasPath* source, const RasPoint* pen, int32_t penCount) {
  if (out == nullptr || source == nullptr || pen == nullptr || penCount <= 0) return;
  int32_t start = 0;
  for (int32_t c = 0; c <= source->contourCount; ++c) {
    int32_t end = c < source->contourCount ? std::clamp(source->contourEnds[c], start, source->top) : source->top;
    if (end - start >= 2) traceContour(out, source->points + start, end - start, pen, penCount);
    start = end;
  }
}

void RAS_strokePath(RasSurface* surface, const RasPaint* paint, const RasPath* path, int32_t width,
                    RasSurface** maskSlot) {
  if (path == nullptr || paint == nullptr) return;
  RasPoint* pen = nullptr;
  int32_t k = RAS_makePen(path->matrix, width / 2, width / 2, &pen);
  RasPath* out = RAS_newPath();
  if (out == nullptr) {
    // Handed on as a path without its points, so that a recording surface
    // learns that the stroke is missing.
    RasPath lost{};
    lost.incomplete = 1;
    RAS_fillPath(surface, paint, &lost, maskSlot);
    return;
  }
  if (k == 0) return;
  out->capMode = path->capMode;
  RAS_tracePath(out, path, pen, k);
  RAS_fillPath(surface, paint, out, maskSlot);
}
