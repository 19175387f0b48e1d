// Scan conversion: exact integer edge stepping on four sample rows per pixel,
// coverage gathered per pixel row, and the fill that composites the paint through
// each row as soon as it is done, at once or, recorded, a band of rows at a time.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "imaging/ras_path.h"

namespace {

struct Contour {
  int32_t start, end;  // point indices, end exclusive
};

// An edge's first row and where it was built, for sorting.
struct EdgeKey {
  int32_t row, index;
};

// Builds the edges of the contours into `edges` and their keys into `keys`;
// returns their count.
int32_t buildEdges(const RasPath* path, const Contour* contours, int32_t contourCount, int32_t clipY0,
                   int32_t offsetX, int32_t offsetY, RasEdge* edges, EdgeKey* keys) {
  int32_t n = 0;
  int32_t clipTop = clipY0 * 16 + 2;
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
      // |dx| and dy of 32-bit points fit 32 bits unsigned: 32-bit division is
      // the quicker.
      auto udy = static_cast<uint32_t>(dy), adx = static_cast<uint32_t>(dx < 0 ? -dx : dx);
      int64_t q = adx / udy, r = adx % udy;
      int64_t t = row - top;
      int64_t tr = t * r, trq = tr / dy, trr = tr % dy;
      keys[n] = EdgeKey{row, n};
      RasEdge& e = edges[n++];
      e.firstRow = row;
      e.endRow = bottom;
      e.x = static_cast<int32_t>(a.x + offsetX + t * q * sign + sign * trq);
      e.error = static_cast<int32_t>(trr);
      e.remainder = static_cast<int32_t>(r);
      e.dy = static_cast<int32_t>(dy);
      e.sign = sign;
      e.step = static_cast<int32_t>(q * sign);
      e.winding = winding;
      // 4 * r < 4 * dy: at most three carries, found without dividing or branching.
      int64_t r4 = 4 * r;
      int64_t carries = int64_t{r4 >= dy} + int64_t{r4 >= 2 * dy} + int64_t{r4 >= 3 * dy};
      e.step4 = static_cast<int32_t>((4 * q + carries) * sign);
      e.remainder4 = static_cast<int32_t>(r4 - carries * dy);
    }
  }
  return n;
}

// The edges of one nonzero scan (all contours, or one contour of an even-odd
// fill) and where that scan stands.
struct Group {
  RasEdge* edges;
  RasEdge** active;  // room for every edge, sorted by x; ties keep their order
  int32_t count;
  int32_t activeCount;
  int32_t next;  // first edge not yet joined
  int32_t row;  // next sample row, 12.4
  bool done;
  int32_t pairUntil = 0;  // pixel rows below it go on under the same two edges (scanned one at a time)
};

// Most runs of a row handed over whole: at most eight on either side of the
// middle (a run a pixel under a slanted edge; under a shallow one the four
// pixels holding a sub-row's end and the stretches after them).
constexpr int32_t kWholeRowRuns = 17;

// Most spans each sample row may cover for its pixel row to be handed over whole.
constexpr int32_t kRowSpans = 4;

// Coverage of one pixel row as differences: pixel p's coverage is the sum of
// delta[0 .. p]. Every covered sample adds its weight once, since the spans of
// one scan on one sample row never overlap, so a pixel's sum stays within 255
// (three sub-rows of 64 and one of 63) and equals the byte-wise saturating adds.
// The places written are listed, so reading the row back touches only them and
// leaves every delta zero again. A pixel row worked out whole arrives as runs.
class RowCells {
 public:
  // Room for a row of `width` pixels and for the places of `edges` edges: each
  // span adds at most four places, and a sample row has at most edges / 2 spans.
  // A row handed over whole has at most three runs a span, or kWholeRowRuns
  // for each of up to kRowSpans spans; each run adds two places when it joins
  // the differences.
  void reserve(int32_t width, int32_t edges) {
    if (delta_.size() < static_cast<size_t>(width) + 2) delta_.assign(static_cast<size_t>(width) + 2, 0);
    size_t runRoom = 2 * static_cast<size_t>(edges) + kRowSpans * kWholeRowRuns;
    size_t room = 8 * static_cast<size_t>(edges) + 16 + 2 * runRoom;
    if (places_.size() < room) places_.resize(room);
    if (runs_.size() < runRoom) {
      ptrdiff_t held = next_ - runs_.data();
      runs_.resize(runRoom);
      next_ = runs_.data() + held;
    }
  }
  bool empty() const { return count_ == 0 && next_ == runs_.data(); }

  // Covers sample columns q0 .. q1 - 1 with `weight` a column, less `odd` for
  // each pixel touched: 16 and the 15's 1 on sub-row 2 (the first n weights of
  // a sub-row), or 64 and 1 for four sub-rows covering the same columns.
  void coverColumns(int32_t q0, int32_t q1, int32_t weight, int32_t odd) {
    if (q0 >= q1) return;
    int32_t p0 = q0 >> 2, p1 = q1 >> 2;
    if (p0 == p1) {
      int32_t v = weight * (q1 - q0) - odd;
      add(p0, v);
      add(p0 + 1, -v);
      return;
    }
    int32_t full = 4 * weight - odd, first = weight * (4 - (q0 & 3)) - odd;
    int32_t last = (q1 & 3) != 0 ? weight * (q1 & 3) - odd : 0;
    add(p0, first);
    add(p0 + 1, full - first);
    add(p1, last - full);
    if (last != 0) add(p1 + 1, -last);
  }

  // One run of a pixel row worked out whole, in increasing order without overlap.
  void put(int32_t from, int32_t to, int32_t v) { *next_++ = RasRun{from, to, static_cast<uint32_t>(v)}; }
  // Pixels from, from + 1, ... of coverage[0 .. n - 1] (each above 0), a run each.
  void putPixels(int32_t from, const int16_t* coverage, int32_t n) {
    for (int32_t k = 0; k < n; ++k) next_[k] = RasRun{from + k, from + k + 1, static_cast<uint32_t>(coverage[k])};
    next_ += n;
  }

  // The row's runs as they stand, when it arrived whole and nothing else was
  // covered (they lie within the scan's clip); the row is then cleared. Null
  // otherwise, with the row left for drain().
  const RasRun* takeRuns(int32_t& n) {
    RasRun* runs = runs_.data();
    if (count_ != 0 || next_ == runs) return nullptr;
    n = static_cast<int32_t>(next_ - runs);
    next_ = runs;
    return runs;
  }

  // Hands the row to `out` as runs (from, to, coverage) in increasing order,
  // runs of coverage 0 left out, and clears the differences.
  template <typename Out>
  void drain(Out&& out) {
    if (next_ != runs_.data()) {
      auto m = static_cast<int32_t>(next_ - runs_.data());
      next_ = runs_.data();
      if (count_ == 0) {
        for (int32_t k = 0; k < m; ++k) out(runs_[k].from, runs_[k].to, static_cast<int32_t>(runs_[k].coverage));
        return;
      }
      // Runs and covered spans in one row: the runs join the differences.
      for (int32_t k = 0; k < m; ++k) {
        auto v = static_cast<int32_t>(runs_[k].coverage);
        add(runs_[k].from, v);
        add(runs_[k].to, -v);
      }
    }
    int32_t* places = places_.data();
    int32_t n = count_;
    count_ = 0;
    if (n <= 32) {
      for (int32_t i = 1; i < n; ++i) {
        int32_t v = places[i], j = i;
        for (; j > 0 && places[j - 1] > v; --j) places[j] = places[j - 1];
        places[j] = v;
      }
    } else {
      std::sort(places, places + n);
    }
    int32_t* delta = delta_.data();
    int32_t run = 0, from = 0;
    for (int32_t i = 0; i < n; ++i) {
      int32_t p = places[i];
      if (p > from && run != 0) out(from, p, run);
      run += delta[p];
      delta[p] = 0;
      from = p;
    }
  }

 private:
  void add(int32_t p, int32_t v) {
    int32_t& d = delta_[static_cast<size_t>(p)];
    if (d == 0) places_[static_cast<size_t>(count_++)] = p;  // listed again after returning to 0: harmless
    d += v;
  }

  std::vector<int32_t> delta_;
  std::vector<int32_t> places_;
  std::vector<RasRun> runs_;
  RasRun* next_ = nullptr;  // where the next run goes
  int32_t count_ = 0;
};

// Coverage of one pixel row as bytes, for narrow fills: adding the weights in
// place costs less than listing, sorting and reading back places when a row
// is only a few pixels wide. The sums are those of RowCells.
struct ByteRow {
  uint8_t* bytes = nullptr;
  int32_t lo = INT32_MAX, hi = 0;  // the pixels written, [lo, hi)

  void coverColumns(int32_t q0, int32_t q1, int32_t weight, int32_t odd) {
    if (q0 >= q1) return;
    int32_t p0 = q0 >> 2, p1 = q1 >> 2;
    lo = std::min(lo, p0);
    if (p0 == p1) {
      bytes[p0] = static_cast<uint8_t>(bytes[p0] + weight * (q1 - q0) - odd);
      hi = std::max(hi, p0 + 1);
      return;
    }
    int32_t full = 4 * weight - odd, last = weight * (q1 & 3) - odd;
    bytes[p0] = static_cast<uint8_t>(bytes[p0] + weight * (4 - (q0 & 3)) - odd);
    for (int32_t p = p0 + 1; p < p1; ++p) bytes[p] = static_cast<uint8_t>(bytes[p] + full);
    if ((q1 & 3) != 0) {
      bytes[p1] = static_cast<uint8_t>(bytes[p1] + last);
      hi = std::max(hi, p1 + 1);
    } else {
      hi = std::max(hi, p1);
    }
  }
  void put(int32_t from, int32_t to, int32_t v) {
    for (int32_t p = from; p < to; ++p) bytes[p] = static_cast<uint8_t>(bytes[p] + v);
    lo = std::min(lo, from);
    hi = std::max(hi, to);
  }
  void putPixels(int32_t from, const int16_t* coverage, int32_t n) {
    for (int32_t k = 0; k < n; ++k) bytes[from + k] = static_cast<uint8_t>(bytes[from + k] + coverage[k]);
    lo = std::min(lo, from);
    hi = std::max(hi, from + n);
  }
};

// One sample row's step of an edge: the same as adding 4 * remainder to the
// error and carrying, since error and remainder4 both stay below dy. Whether
// it carries follows the slope's fraction, which a branch would guess badly.
inline void stepEdge(RasEdge* e) {
  int32_t over = e->error + e->remainder4 - e->dy;  // within (-dy, dy)
  int32_t stay = over >> 31;  // all ones: no carry
  e->error = over + (e->dy & stay);
  e->x += e->step4 + (e->sign & ~stay);
}

// The pixels under an edge in a row handed over whole that are worked out
// side by side; beyond, from the (at most four) pixels where the coverage changes.
constexpr int32_t kEdgePixels = 8;

// Coverage of kEdgePixels pixels beside a row's full middle, pixel k's four
// sub-rows covering d = 0 .. 4 of its columns: on the left side d = base + 4k
// - q[s] (base the first pixel's right side, each sub-row covering from its
// q on), on the right d = q[s] - base - 4k (base the first pixel's left side,
// each covering up to its q). 16 a column, less 1 where sub-row 2 covers any.
template <bool left>
void edgePixels(const int32_t* q, int32_t base, int16_t* coverage) {
#ifdef __SSE2__
  const __m128i zero = _mm_setzero_si128(), four = _mm_set1_epi16(4);
  __m128i b0 = _mm_add_epi32(_mm_set1_epi32(base), _mm_setr_epi32(0, 4, 8, 12));
  __m128i b1 = _mm_add_epi32(_mm_set1_epi32(base), _mm_setr_epi32(16, 20, 24, 28));
  auto columns = [&](int32_t at) {
    __m128i qs = _mm_set1_epi32(at);
    __m128i d0 = left ? _mm_sub_epi32(b0, qs) : _mm_sub_epi32(qs, b0);
    __m128i d1 = left ? _mm_sub_epi32(b1, qs) : _mm_sub_epi32(qs, b1);
    // Packed with saturation: far pixels stay far.
    return _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(d0, d1), zero), four);
  };
  __m128i third = columns(q[2]);
  __m128i sum = _mm_add_epi16(_mm_add_epi16(columns(q[0]), columns(q[1])), _mm_add_epi16(third, columns(q[3])));
  __m128i odd = _mm_cmpgt_epi16(third, zero);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(coverage), _mm_add_epi16(_mm_slli_epi16(sum, 4), odd));
#else
  for (int32_t k = 0; k < kEdgePixels; ++k) {
    int32_t v = 0;
    for (int32_t s = 0; s < 4; ++s) {
      int32_t d = std::clamp(left ? base + 4 * k - q[s] : q[s] - base - 4 * k, 0, 4);
      v += 16 * d - (s == 2 && d > 0 ? 1 : 0);
    }
    coverage[k] = static_cast<int16_t>(v);
  }
#endif
}

// Runs handed over one by one, neighbours of equal coverage joined.
template <typename Sink>
struct RunJoiner {
  Sink& sink;
  int32_t from = 0, to = 0, value = 0;
  void add(int32_t a, int32_t b, int32_t v) {
    if (v == value && a == to) {
      to = b;
      return;
    }
    flush();
    from = a;
    to = b;
    value = v;
  }
  void flush() {
    if (value > 0) sink.put(from, to, value);
    value = 0;
  }
};

// The four sub-rows' columns in increasing order, each as q * 4 + sub-row:
// pixel q >> 2 is then key >> 4, the column key >> 2, the sub-row key & 3.
inline void sortedKeys(const int32_t* q, int32_t* k) {
  int32_t a = q[0] * 4, b = q[1] * 4 + 1, c = q[2] * 4 + 2, d = q[3] * 4 + 3;
  auto order = [](int32_t& x, int32_t& y) {
    int32_t lo = std::min(x, y);
    y = std::max(x, y);
    x = lo;
  };
  order(a, b);
  order(c, d);
  order(a, c);
  order(b, d);
  order(b, c);
  k[0] = a;
  k[1] = b;
  k[2] = c;
  k[3] = d;
}

// 16 a column of a sub-row, less the 15's 1 on sub-row 2 in every pixel it touches.
inline int32_t columnsWeight(int32_t columns, int32_t key) { return 16 * columns - ((key & 3) == 2 ? 1 : 0); }

// The pixels [first, midFrom) left of a row's full middle, each sub-row
// covering from its column q0 on: a sub-row adds its part in the pixel holding
// q0 and all 4 columns in every pixel after it, so the coverage changes only in
// the (at most four) pixels holding a q0 and stays the same between them.
template <typename Sink>
void leftRuns(const int32_t* q0, int32_t midFrom, RunJoiner<Sink>& out) {
  int32_t k[4];
  sortedKeys(q0, k);
  int32_t cursor = k[0] >> 4, full = 0;  // the sum of the sub-rows covering every pixel from cursor on
  for (int32_t i = 0; i < 4;) {
    int32_t p = k[i] >> 4;
    if (p >= midFrom) break;  // q0 on the middle's left side: nothing to add
    if (cursor < p) out.add(cursor, p, full);
    int32_t v = full;
    for (; i < 4 && (k[i] >> 4) == p; ++i) {
      v += columnsWeight(4 * p + 4 - (k[i] >> 2), k[i]);
      full += columnsWeight(4, k[i]);
    }
    out.add(p, p + 1, v);
    cursor = p + 1;
  }
  if (cursor < midFrom) out.add(cursor, midFrom, full);
}

// The pixels from midTo on right of a row's full middle, each sub-row covering
// up to its column q1: the mirror of leftRuns, every sub-row covering the
// pixels before the one holding q1 in full.
template <typename Sink>
void rightRuns(const int32_t* q1, int32_t midTo, RunJoiner<Sink>& out) {
  int32_t k[4];
  sortedKeys(q1, k);
  int32_t cursor = midTo, full = 255;
  for (int32_t i = 0; i < 4;) {
    int32_t p = k[i] >> 4;
    if (cursor < p) out.add(cursor, p, full);
    int32_t v = full;
    bool part = false;  // a sub-row ends inside pixel p
    for (; i < 4 && (k[i] >> 4) == p; ++i) {
      int32_t columns = (k[i] >> 2) & 3;
      full -= columnsWeight(4, k[i]);
      v -= columnsWeight(4, k[i]);
      if (columns != 0) {
        v += columnsWeight(columns, k[i]);
        part = true;
      }
    }
    if (part) out.add(p, p + 1, v);
    cursor = part ? p + 1 : p;
  }
}

// The pixels a pixel row's four sub-rows reach, covering sample columns
// [q0[s], q1[s]): [first, end) in all, [midFrom, midTo) covered fully by all
// four (an empty sub-row has q0 >= q1, so it leaves no middle).
struct RowReach {
  int32_t first, midFrom, midTo, end;
  bool hasMiddle() const { return midFrom < midTo; }
};
inline RowReach reachOf(const int32_t* q0, const int32_t* q1) {
  int32_t lo = std::min(std::min(q0[0], q0[1]), std::min(q0[2], q0[3]));
  int32_t hi = std::max(std::max(q1[0], q1[1]), std::max(q1[2], q1[3]));
  int32_t inner0 = std::max(std::max(q0[0], q0[1]), std::max(q0[2], q0[3]));
  int32_t inner1 = std::min(std::min(q1[0], q1[1]), std::min(q1[2], q1[3]));
  return RowReach{lo >> 2, (inner0 + 3) >> 2, inner1 >> 2, (hi + 3) >> 2};
}

// Hands the coverage of a pixel row whose sub-rows reach `r` (with a middle)
// to `sink` as runs.
template <typename Sink>
[[gnu::always_inline]] inline void reachRuns(const int32_t* q0, const int32_t* q1, RowReach r, Sink& sink) {
  const int32_t first = r.first, midFrom = r.midFrom, midTo = r.midTo, end = r.end;
  // Under a steep edge one pixel, whose sub-rows cover 0 to 4 columns each
  // without limiting: 4 * midFrom - q0[s] on the left, q1[s] - 4 * midTo on
  // the right. Every pixel under an edge is covered in part, never whole or
  // not at all. A few pixels (a slanted edge) are worked out side by side;
  // more (a shallow one) from the pixels holding the sub-rows' ends.
  int32_t left = midFrom - first, right = end - midTo;
  if (left == 1) {
    int32_t edge = 4 * midFrom;
    sink.put(first, midFrom, 16 * (4 * edge - (q0[0] + q0[1] + q0[2] + q0[3])) - (q0[2] < edge ? 1 : 0));
  } else if (left > kEdgePixels) {
    RunJoiner<Sink> out{sink};
    leftRuns(q0, midFrom, out);
    out.flush();
  } else if (left > 1) {
    int16_t coverage[kEdgePixels];
    edgePixels<true>(q0, 4 * first + 4, coverage);
    sink.putPixels(first, coverage, left);
  }
  sink.put(midFrom, midTo, 255);
  if (right == 1) {
    int32_t edge = 4 * midTo;
    sink.put(midTo, end, 16 * ((q1[0] + q1[1] + q1[2] + q1[3]) - 4 * edge) - (q1[2] > edge ? 1 : 0));
  } else if (right > kEdgePixels) {
    RunJoiner<Sink> out{sink};
    rightRuns(q1, midTo, out);
    out.flush();
  } else if (right > 1) {
    int16_t coverage[kEdgePixels];
    edgePixels<false>(q1, 4 * midTo, coverage);
    sink.putPixels(midTo, coverage, right);
  }
}

// Hands the coverage of a pixel row whose four sub-rows cover sample columns
// [q0[s], q1[s]) to `sink` as runs, when every sub-row reaches a middle that
// all four cover fully. False (nothing handed over) otherwise.
template <typename Sink>
bool wholeRowRuns(const int32_t* q0, const int32_t* q1, Sink& sink) {
  const RowReach r = reachOf(q0, q1);
  if (!r.hasMiddle()) return false;
  reachRuns(q0, q1, r, sink);
  return true;
}

// Hands over a pixel row whose four sub-rows each cover `spans` spans, the
// k-th span of every sub-row together as wholeRowRuns takes them, when each
// such group has a full middle and no pixel holds parts of two groups: every
// pixel then takes the 15's share once per sub-row-2 span touching it, as the
// sample rows do. False (nothing handed over) otherwise.
template <typename Sink>
bool spanRuns(const int32_t (*q0)[4], const int32_t (*q1)[4], int32_t spans, Sink& sink) {
  if (spans == 1) return wholeRowRuns(q0[0], q1[0], sink);
  RowReach reach[kRowSpans];
  int32_t past = INT32_MIN;  // the pixel after the group before
  for (int32_t k = 0; k < spans; ++k) {
    reach[k] = reachOf(q0[k], q1[k]);
    if (!reach[k].hasMiddle() || reach[k].first < past) return false;
    past = reach[k].end;
  }
  for (int32_t k = 0; k < spans; ++k) reachRuns(q0[k], q1[k], reach[k], sink);
  return true;
}

// Scan state shared by the fill and RAS_rasterize: the groups, the clip in 12.4
// and the pixel row below which scanning stops.
struct Scan {
  Group* groups;
  int32_t groupCount;
  int32_t clipLeft, clipRight;  // 12.4
  int32_t bottom;  // pixel rows at or below it are not scanned
  RowCells* cells;
  ByteRow* bytes = nullptr;  // set: coverage goes straight into bytes, not cells

  // Scans the sample rows of pixel row py of group g into the cells.
  void scanRow(Group& g, int32_t py) {
    if (bytes != nullptr) {
      scanRowInto(g, py, *bytes);
    } else {
      scanRowInto(g, py, *cells);
    }
  }

  // Scans pixel row py of group g into the cells, as scanRow does, for a
  // caller that takes its groups' rows in turn: rows under the same two edges
  // are found once and then go straight through pairRow.
  void scanRowInTurn(Group& g, int32_t py, int32_t until) {
    if (g.pairUntil <= py && (g.row & 15) == 2) {
      join(g, g.row);
      const int32_t end = std::min({until, bottom, sameEdgesUntil(g)});
      if (end > py && g.activeCount == 2 && g.active[0]->winding + g.active[1]->winding == 0) g.pairUntil = end;
    }
    if (g.pairUntil <= py) {
      scanRow(g, py);
      return;
    }
    pairRow(g, *cells);
    if (py + 1 == g.pairUntil) {
      leave(g, (py + 1) * 16 + 2);
    } else {
      g.row = (py + 1) * 16 + 2;
    }
  }

  // First pixel row any unfinished group still has to scan; INT32_MAX when all are done.
  int32_t nextRow() const {
    int32_t first = INT32_MAX;
    for (int32_t k = 0; k < groupCount; ++k)
      if (!groups[k].done) first = std::min(first, groups[k].row >> 4);
    return first;
  }

  // Scans the pixel rows of group g up to `until` into the cells, handing each
  // row's runs to `row(py, runs, count)` (rows without runs left out); `spare`
  // has room for the runs of a row the cells hold as differences. The clip is
  // [0, width) pixels, so runs handed over whole need no limiting. Rows under
  // the same vertical edges have the same runs: they are worked out once; rows
  // under the same two edges go one after the other without looking again.
  template <typename RowFn>
  void scanRows(Group& g, int32_t until, int32_t width, RasRun* spare, RowFn&& row) {
    until = std::min(until, bottom);
    while (!g.done) {
      int32_t py = g.row >> 4;
      if (py >= until) return;
      if ((g.row & 15) == 2) {
        join(g, g.row);
        int32_t end = std::min(until, sameEdgesUntil(g));
        if (end > py + 1 && (verticalRows(g, end, row) || pairRows(g, end, width, spare, row))) continue;
      }
      scanRowInto(g, py, *cells);
      handOver(py, width, spare, row);
    }
  }

 private:
  // Joining edges go after every active edge with a smaller or equal x.
  static void join(Group& g, int32_t row) {
    RasEdge** active = g.active;
    while (g.next < g.count && g.edges[g.next].firstRow <= row) {
      RasEdge* e = &g.edges[g.next++];
      int32_t j = g.activeCount++;
      for (; j > 0 && active[j - 1]->x > e->x; --j) active[j] = active[j - 1];
      active[j] = e;
    }
  }

  // The pixel row (exclusive) up to which, from g's row (a pixel row's first
  // sample row, joins done), no edge joins and none of the active ones ends.
  static int32_t sameEdgesUntil(const Group& g) {
    // Row py keeps an edge while its last sample row py * 16 + 14 lies above
    // endRow, and sees no join while it lies above firstRow.
    int32_t end = g.next < g.count ? (g.edges[g.next].firstRow + 1) >> 4 : INT32_MAX;
    for (int32_t i = 0; i < g.activeCount; ++i) end = std::min(end, (g.active[i]->endRow + 1) >> 4);
    return end;
  }

  // Rows from g's row up to `end` under the same vertical edges: the first
  // row's runs serve them all. False when some edge is not vertical.
  template <typename RowFn>
  bool verticalRows(Group& g, int32_t end, RowFn& row) {
    int32_t py = g.row >> 4, count = 0;
    // Every edge goes on past the first row.
    if (!verticalRow(g, g.row, *cells)) return false;
    if (const RasRun* runs = cells->takeRuns(count)) {
      if constexpr (std::is_invocable_v<RowFn&, int32_t, const RasRun*, int32_t, int32_t>) {
        row(py, runs, count, end);
      } else {
        for (int32_t y = py; y < end; ++y) row(y, runs, count);
      }
    }
    leave(g, end * 16 + 2);
    return true;
  }

  // Rows from g's row up to `end` under the same two edges, whose windings
  // cancel: one after the other, as twoEdgeRow does each. False otherwise.
  template <typename RowFn>
  bool pairRows(Group& g, int32_t end, int32_t width, RasRun* spare, RowFn& row) {
    if (g.activeCount != 2 || g.active[0]->winding + g.active[1]->winding != 0) return false;
    for (int32_t y = g.row >> 4; y < end; ++y) {
      pairRow(g, *cells);
      handOver(y, width, spare, row);
    }
    leave(g, end * 16 + 2);
    return true;
  }

  // Hands pixel row py from the cells to `row` as scanRows says.
  template <typename RowFn>
  void handOver(int32_t py, int32_t width, RasRun* spare, RowFn& row) {
    int32_t count = 0;
    if (const RasRun* runs = cells->takeRuns(count)) {
      row(py, runs, count);
      return;
    }
    cells->drain([&](int32_t a, int32_t b, int32_t v) {
      a = std::max(a, 0);
      b = std::min(b, width);
      if (a < b) spare[count++] = RasRun{a, b, static_cast<uint32_t>(v)};
    });
    if (count > 0) row(py, spare, count);
  }

  // After the sample rows before `row`, reached without any edge joining or
  // ending before it: edges ending at or above it leave, in order.
  void leave(Group& g, int32_t row) {
    int32_t kept = 0;
    for (int32_t i = 0; i < g.activeCount; ++i)
      if (g.active[i]->endRow > row) g.active[kept++] = g.active[i];
    settle(g, row, kept);
  }

  // A pixel row whose sample rows each cover the same few spans, all four
  // scanned from the first (a convex shape's row, a stroke's or a ring's, also
  // where edges end and join inside the row), hands over its runs at once;
  // other rows cover span by span.
  template <typename Sink>
  void scanRowInto(Group& g, int32_t py, Sink& sink) {
    RasEdge** active = g.active;
    // The spans of each sub-row so far, [span][sub-row]; every sub-row held has `perRow`.
    int32_t q0[kRowSpans][4], q1[kRowSpans][4], held = 0, perRow = 0, spans = 0;
    bool whole = (g.row & 15) == 2;
    // Covers the spans held: those of the sub-rows done and the current one's so far.
    auto letGo = [&] {
      for (int32_t s = 0; s < held; ++s)
        for (int32_t k = 0; k < perRow; ++k) sink.coverColumns(q0[k][s], q1[k][s], 16, s == 2 ? 1 : 0);
      for (int32_t k = 0; k < spans && held < 4; ++k) sink.coverColumns(q0[k][held], q1[k][held], 16, held == 2 ? 1 : 0);
      whole = false;
    };
    while (!g.done && (g.row >> 4) == py) {
      int32_t row = g.row;
      join(g, row);
      if ((row & 15) == 2 && (verticalRow(g, row, sink) || twoEdgeRow(g, row, sink))) return;
      int32_t sub = (row >> 2) & 3, odd = sub == 2 ? 1 : 0;
      spans = 0;
      if (whole && sub != held) letGo();  // a sample row without edges was skipped
      // A span ends at x: kept back while every sub-row so far has as many.
      int32_t start = 0, most = held == 0 ? kRowSpans : perRow;
      auto span = [&](int32_t x) {
        int32_t x0 = std::max(start, clipLeft), x1 = std::min(x, clipRight);
        if (x0 >= x1) return;
        int32_t a = (x0 + 1) >> 2, b = (x1 + 1) >> 2;
        if (a >= b) return;
        if (whole && spans < most) {
          q0[spans][held] = a;
          q1[spans][held] = b;
          ++spans;
          return;
        }
        if (whole) letGo();
        sink.coverColumns(a, b, 16, odd);
      };
      // One pass: the spans on this sample row, then each edge dropped when
      // finished or stepped exactly and put back in order of x for the next
      // (the order barely changes from one sample row to the next, so
      // insertion is cheap; it only writes places already passed).
      int32_t winding = 0, kept = 0;
      row += 4;
      for (int32_t i = 0, n = g.activeCount; i < n; ++i) {
        RasEdge* e = active[i];
        int32_t before = winding;
        winding += e->winding;
        if (before == 0 && winding != 0) {
          start = e->x;
        } else if (before != 0 && winding == 0) {
          span(e->x);
        }
        if (e->endRow <= row) continue;
        stepEdge(e);
        int32_t j = kept++;
        for (; j > 0 && active[j - 1]->x > e->x; --j) active[j] = active[j - 1];
        active[j] = e;
      }
      if (whole) {
        if (spans > 0 && (held == 0 || spans == perRow)) {
          perRow = spans;
          ++held;
        } else {
          letGo();
        }
      }
      spans = 0;
      settle(g, row, kept);
    }
    if (whole && (held < 4 || !spanRuns(q0, q1, perRow, sink))) letGo();
  }

  // A pixel row (from its first sample row `row`) under two edges, neither
  // ending nor another joining within it. False: nothing done.
  template <typename Sink>
  bool twoEdgeRow(Group& g, int32_t row, Sink& sink) {
    int32_t last = row + 12;
    if (g.activeCount != 2 || (g.next < g.count && g.edges[g.next].firstRow <= last)) return false;
    if (g.active[0]->endRow <= last || g.active[1]->endRow <= last) return false;
    pairRow(g, sink);
    leave(g, row + 16);
    return true;
  }

  // The four sample rows of a pixel row under the two active edges, which go
  // on past it: the span between them on each sub-row, when their windings
  // cancel (else the winding never returns to 0 and nothing is covered).
  template <typename Sink>
  void pairRow(Group& g, Sink& sink) {
    RasEdge* a = g.active[0];
    RasEdge* b = g.active[1];
    int32_t q0[4], q1[4];
    for (int32_t s = 0; s < 4; ++s) {
      int32_t x0 = std::max(a->x, clipLeft), x1 = std::min(b->x, clipRight);
      q0[s] = (x0 + 1) >> 2;
      q1[s] = (x1 + 1) >> 2;
      stepEdge(a);
      stepEdge(b);
      // Re-sorted as every sample row does: which of two equal ones comes
      // first decides later whether touching spans are one or two.
      if (a->x > b->x) std::swap(a, b);
    }
    g.active[0] = a;
    g.active[1] = b;
    if (a->winding + b->winding == 0 && !wholeRowRuns(q0, q1, sink)) {
      for (int32_t s = 0; s < 4; ++s) sink.coverColumns(q0[s], q1[s], 16, s == 2 ? 1 : 0);
    }
  }

  // A pixel row (from its first sample row `row`) under vertical edges only,
  // none joining or ending within it, covers the same columns on all four
  // sub-rows: each span's pixels are handed over as runs of the four sub-rows'
  // weights together, 64 a column less the 15's 1 for every pixel the span
  // touches. A pixel that two spans share (they meet inside it) gets both
  // parts. False: nothing done.
  template <typename Sink>
  bool verticalRow(Group& g, int32_t row, Sink& sink) {
    int32_t n = g.activeCount, last = row + 12, next = row + 16;
    if (n < 2 || (g.next < g.count && g.edges[g.next].firstRow <= last)) return false;
    RasEdge** active = g.active;
    for (int32_t i = 0; i < n; ++i) {
      const RasEdge* e = active[i];
      if (e->endRow <= last || (e->step4 | e->remainder4) != 0) return false;
    }
    // The last partly covered pixel, held back in case the next span shares it.
    int32_t heldPixel = INT32_MIN, heldValue = 0;
    auto partial = [&](int32_t p, int32_t v) {
      if (p == heldPixel) {
        heldValue += v;
        return;
      }
      if (heldPixel != INT32_MIN) sink.put(heldPixel, heldPixel + 1, heldValue);
      heldPixel = p;
      heldValue = v;
    };
    int32_t winding = 0, start = 0, kept = 0;
    for (int32_t i = 0; i < n; ++i) {
      RasEdge* e = active[i];
      int32_t before = winding;
      winding += e->winding;
      if (before == 0 && winding != 0) {
        start = e->x;
      } else if (before != 0 && winding == 0) {
        int32_t x0 = std::max(start, clipLeft), x1 = std::min(e->x, clipRight);
        int32_t a = (x0 + 1) >> 2, b = (x1 + 1) >> 2;
        if (x0 < x1 && a < b) {
          int32_t p0 = a >> 2, p1 = b >> 2;
          if (p0 == p1) {
            partial(p0, 64 * (b - a) - 1);
          } else {
            if ((a & 3) != 0) partial(p0, 64 * (4 - (a & 3)) - 1);
            if (int32_t whole = (a + 3) >> 2; whole < p1) {
              if (heldPixel != INT32_MIN) sink.put(heldPixel, heldPixel + 1, heldValue);
              heldPixel = INT32_MIN;
              sink.put(whole, p1, 255);
            }
            if ((b & 3) != 0) partial(p1, 64 * (b & 3) - 1);
          }
        }
      }
      if (e->endRow > next) active[kept++] = e;
    }
    if (heldPixel != INT32_MIN) sink.put(heldPixel, heldPixel + 1, heldValue);
    settle(g, next, kept);
    return true;
  }
  // After the sample rows before `row`, with `kept` edges still active.
  void settle(Group& g, int32_t row, int32_t kept) {
    g.activeCount = kept;
    if (kept == 0) {
      if (g.next == g.count) {
        g.done = true;
        return;
      }
      // Nothing active: jump to the next edge's first row.
      row = std::max(row, g.edges[g.next].firstRow);
    }
    g.row = row;
    if ((row >> 4) >= bottom) g.done = true;
  }
};

// The edge records of a path and their groups: one group under the nonzero rule,
// one per contour with edges under even-odd (each contour filled by itself,
// later ones merged so that overlaps cancel).
struct Prepared {
  Group* groups = nullptr;
  int32_t groupCount = 0;
  int32_t edgeCount = 0;
};

size_t round8(size_t n) { return (n + 7) & ~size_t{7}; }

// The edge records and lists of one scan, kept from fill to fill: a drawing's
// fills together need megabytes of them, which the util heap would hold (and
// clear) until the next image. Null when the memory cannot be had.
void* scratch(size_t bytes) {
  struct Block {
    void* data = nullptr;
    size_t size = 0;
    ~Block() { std::free(data); }
  };
  thread_local Block block;
  if (bytes > block.size) {
    void* bigger = std::malloc(bytes);
    if (bigger == nullptr) return nullptr;
    std::free(block.data);
    block.data = bigger;
    block.size = bytes;
  }
  return block.data;
}

// Memory for the fills of a recording, in chunks that never move (the groups
// point into their edges), kept and reused from recording to recording.
class FillPool {
 public:
  ~FillPool() {
    while (head_ != nullptr) {
      Chunk* next = head_->next;
      std::free(head_);
      head_ = next;
    }
  }
  void reset() {
    for (Chunk* c = head_; c != nullptr; c = c->next) c->used = 0;
    current_ = head_;
  }
  // At least `bytes` at the end of what is taken; commit() says how much of it is kept.
  uint8_t* reserve(size_t bytes) {
    bytes = round16(bytes);
    while (current_ != nullptr && current_->size - current_->used < bytes) current_ = current_->next;
    if (current_ == nullptr && !grow(bytes)) return nullptr;
    return current_->data() + current_->used;
  }
  void commit(size_t bytes) { current_->used += round16(bytes); }
  void* take(size_t bytes) {
    uint8_t* p = reserve(bytes);
    if (p != nullptr) commit(bytes);
    return p;
  }

 private:
  struct Chunk {
    Chunk* next;
    size_t size, used;
    uint8_t* data() { return reinterpret_cast<uint8_t*>(this) + round16(sizeof(Chunk)); }
  };
  static size_t round16(size_t n) { return (n + 15) & ~size_t{15}; }
  // A new chunk at the end, at least as large as all before it together.
  bool grow(size_t bytes) {
    size_t total = 0;
    Chunk** at = &head_;
    for (; *at != nullptr; at = &(*at)->next) total += (*at)->size;
    size_t size = std::max({bytes, total, size_t{256} << 10});
    auto* c = static_cast<Chunk*>(std::malloc(round16(sizeof(Chunk)) + size));
    if (c == nullptr) return false;
    *c = Chunk{nullptr, size, 0};
    *at = c;
    current_ = c;
    return true;
  }

  Chunk* head_ = nullptr;
  Chunk* current_ = nullptr;
};

// Builds the edge groups of the path. The edges, their active lists and the
// groups go to `keep` when given (they outlive the fill), else to the scratch
// block; the contours always to the scratch block.
bool prepare(const RasPath* path, int32_t clipY0, int32_t bottom, int32_t offsetX, int32_t offsetY,
             int32_t fillRule, Prepared& out, FillPool* keep = nullptr) {
  // Contours: the finished ones and the open one after them.
  int32_t contourCount = path->contourCount + 1;
  size_t edgeRoom = static_cast<size_t>(path->top) + path->contourCount + 1;
  size_t groupRoom = fillRule == 0 ? 1 : static_cast<size_t>(contourCount);
  size_t contourBytes = round8(sizeof(Contour) * static_cast<size_t>(contourCount));
  size_t groupBytes = round8(sizeof(Group) * groupRoom);
  size_t keptRoom = round8(sizeof(RasEdge) * edgeRoom) + round8(sizeof(RasEdge*) * edgeRoom) + groupBytes;
  // The edges are built apart and moved into place in order.
  size_t builtBytes = round8(sizeof(RasEdge) * edgeRoom), keyBytes = round8(sizeof(EdgeKey) * edgeRoom);
  size_t scratchBytes = contourBytes + groupBytes + builtBytes + keyBytes;
  // The groups are gathered after the contours and placed after the edges once their count is known.
  auto* block = static_cast<uint8_t*>(scratch(scratchBytes + (keep != nullptr ? 0 : keptRoom)));
  if (block == nullptr) return false;
  uint8_t* kept = keep != nullptr ? keep->reserve(keptRoom) : block + scratchBytes;
  if (kept == nullptr) return false;
  auto* contours = reinterpret_cast<Contour*>(block);
  auto* gathered = reinterpret_cast<Group*>(block + contourBytes);
  auto* built = reinterpret_cast<RasEdge*>(block + contourBytes + groupBytes);
  auto* keys = reinterpret_cast<EdgeKey*>(block + contourBytes + groupBytes + builtBytes);
  auto* edges = reinterpret_cast<RasEdge*>(kept);
  int32_t start = 0;
  for (int32_t c = 0; c < path->contourCount; ++c) {
    int32_t end = std::clamp(path->contourEnds[c], start, path->top);
    contours[c] = Contour{start, end};
    start = end;
  }
  contours[path->contourCount] = Contour{start, path->top};
  int32_t used = 0, groupCount = 0;
  auto addGroup = [&](const Contour* first, int32_t count) {
    int32_t n = buildEdges(path, first, count, clipY0, offsetX, offsetY, built, keys);
    if (n == 0) return;
    // Sorting the keys by the same comparisons puts the edges in the order
    // sorting the edges themselves would, ties included, and moves less.
    std::sort(keys, keys + n, [](const EdgeKey& a, const EdgeKey& b) { return a.row < b.row; });
    RasEdge* e = edges + used;
    for (int32_t i = 0; i < n; ++i) e[i] = built[keys[i].index];
    // The active list's place is its offset for now.
    gathered[groupCount++] = Group{e, nullptr, n, 0, 0, e[0].firstRow, (e[0].firstRow >> 4) >= bottom};
    used += n;
  };
  if (fillRule == 0) {
    addGroup(contours, contourCount);
  } else {
    for (int32_t c = 0; c < contourCount; ++c) addGroup(&contours[c], 1);
  }
  size_t edgeBytes = round8(sizeof(RasEdge) * static_cast<size_t>(used));
  auto* active = reinterpret_cast<RasEdge**>(kept + edgeBytes);
  size_t activeBytes = round8(sizeof(RasEdge*) * static_cast<size_t>(used));
  auto* groups = reinterpret_cast<Group*>(kept + edgeBytes + activeBytes);
  for (int32_t k = 0; k < groupCount; ++k) {
    groups[k] = gathered[k];
    groups[k].active = active + (groups[k].edges - edges);
  }
  if (keep != nullptr) keep->commit(edgeBytes + activeBytes + sizeof(Group) * static_cast<size_t>(groupCount));
  out.groups = groups;
  out.groupCount = groupCount;
  out.edgeCount = used;
  return true;
}

RowCells& rowCells() {
  thread_local RowCells cells;
  return cells;
}

// Merges the runs of a later even-odd contour into a row's runs: where only one
// covers a pixel its coverage stays, where both do the pixel becomes empty.
// Both lists are sorted and without overlap; so is the result (at most
// 2 * (nr + ns) runs).
int32_t mergeRuns(const RasRun* r, int32_t nr, const RasRun* s, int32_t ns, RasRun* out) {
  int32_t n = 0, i = 0, j = 0;
  int32_t x = INT32_MIN;  // everything left of x is done
  auto emit = [&](int32_t from, int32_t to, uint32_t v) {
    if (from < to) out[n++] = RasRun{from, to, v};
  };
  while (i < nr && j < ns) {
    int32_t ra = std::max(r[i].from, x), rb = r[i].to, sa = std::max(s[j].from, x), sb = s[j].to;
    if (ra >= rb) {
      ++i;
    } else if (sa >= sb) {
      ++j;
    } else if (rb <= sa) {
      emit(ra, rb, r[i].coverage);
      x = rb;
      ++i;
    } else if (sb <= ra) {
      emit(sa, sb, s[j].coverage);
      x = sb;
      ++j;
    } else if (ra < sa) {
      emit(ra, sa, r[i].coverage);
      x = sa;
    } else if (sa < ra) {
      emit(sa, ra, s[j].coverage);
      x = ra;
    } else {
      x = std::min(rb, sb);  // both cover: cancelled
    }
  }
  for (; i < nr; ++i) emit(std::max(r[i].from, x), r[i].to, r[i].coverage);
  for (; j < ns; ++j) emit(std::max(s[j].from, x), s[j].to, s[j].coverage);
  return n;
}

// Run lists of the even-odd merge, kept from fill to fill.
struct RunLists {
  std::vector<RasRun> row, contour, merged;
};
RunLists& runLists(int32_t edges) {
  thread_local RunLists lists;
  // A contour's row has fewer runs than places; merging adds at most as many again
  // per contour, bounded by twice all the places of the row.
  size_t room = 16 * static_cast<size_t>(edges) + 32;
  for (std::vector<RasRun>* v : {&lists.row, &lists.contour, &lists.merged})
    if (v->size() < room) v->resize(room);
  return lists;
}

// Scans every group row by row up to `endRow` and hands each row's runs to
// `row(py, runs, count)`: the first group's coverage with every later group
// merged into it. Rows without runs are left out.
template <typename Row>
void scanMerged(Scan& scan, int32_t width, int32_t endRow, RunLists& lists, Row&& row) {
  RowCells& cells = *scan.cells;
  for (int32_t py = 0; py < endRow;) {
    int32_t next = scan.nextRow();
    if (next >= endRow) return;
    if (next > py) {
      py = next;
      continue;
    }
    int32_t count = 0;
    for (int32_t k = 0; k < scan.groupCount; ++k) {
      Group& g = scan.groups[k];
      if (g.done || (g.row >> 4) != py) continue;
      scan.scanRowInTurn(g, py, endRow);
      if (cells.empty()) continue;
      int32_t m = 0;
      const RasRun* mine = cells.takeRuns(m);  // a whole row lies within the clip
      if (mine == nullptr) {
        RasRun* drained = lists.contour.data();
        cells.drain([&](int32_t a, int32_t b, int32_t v) {
          a = std::max(a, 0);
          b = std::min(b, width);
          if (a < b) drained[m++] = RasRun{a, b, static_cast<uint32_t>(v)};
        });
        mine = drained;
      }
      if (m == 0) continue;
      if (count == 0) {
        std::copy(mine, mine + m, lists.row.data());
        count = m;
        continue;
      }
      count = mergeRuns(lists.row.data(), count, mine, m, lists.merged.data());
      std::swap(lists.row, lists.merged);
    }
    if (count > 0) row(py, lists.row.data(), count);
    ++py;
  }
}

// Scans one group's pixel rows from `firstRow` up to `endRow` and hands every
// covered run to `run(py, from, to, coverage)`, limited to [0, width).
template <typename Run>
void scanRuns(Scan& scan, Group& g, int32_t width, int32_t firstRow, int32_t endRow, Run&& run) {
  RowCells& cells = *scan.cells;
  while (!g.done) {
    int32_t py = g.row >> 4;
    if (py >= endRow) return;
    scan.scanRow(g, py);
    if (py < firstRow || cells.empty()) {
      cells.drain([](int32_t, int32_t, int32_t) {});
      continue;
    }
    cells.drain([&](int32_t a, int32_t b, int32_t v) {
      a = std::max(a, 0);
      b = std::min(b, width);
      if (a < b) run(py, a, b, v);
    });
  }
}

// Room for the runs of one row: fewer than the places of its span ends.
RasRun* runRow(int32_t edges) {
  thread_local std::vector<RasRun> runs;
  size_t room = 8 * static_cast<size_t>(edges) + 16;
  if (runs.size() < room) runs.resize(room);
  return runs.data();
}

// A zeroed byte row of at least `width` bytes, reused from fill to fill.
uint8_t* coverageRow(int32_t width) {
  thread_local std::vector<uint8_t> row;
  if (row.size() < static_cast<size_t>(width)) row.assign(static_cast<size_t>(width), 0);
  return row.data();
}

}  // namespace

int32_t RAS_rasterize(RasSurface* mask, const RasPath* path, int32_t offsetX, int32_t offsetY, int32_t fillRule) {
  if (mask == nullptr || path == nullptr || mask->format != RAS_A8 || mask->pixels == nullptr) return 0;
  if (path->top < 2) return 0;
  Prepared p;
  if (!prepare(path, mask->clipY0, mask->clipY1, offsetX, offsetY, fillRule, p)) return -1;
  if (p.groupCount == 0) return 0;
  int32_t width = mask->width;
  RowCells& cells = rowCells();
  cells.reserve(width, p.edgeCount);
  Scan scan{p.groups, p.groupCount, mask->clipX0 * 16, mask->clipX1 * 16, mask->clipY1, &cells};
  int32_t top = std::max<int32_t>(mask->clipY0, 0), bottom = std::min<int32_t>(mask->clipY1, mask->height);
  // The first group adds into what the mask holds, saturating; under even-odd
  // each later contour merges into it, as when scanned one after the other.
  for (int32_t k = 0; k < p.groupCount; ++k) {
    scanRuns(scan, p.groups[k], width, top, bottom, [&](int32_t py, int32_t from, int32_t to, int32_t v) {
      uint8_t* m = mask->pixels + static_cast<size_t>(py) * mask->stride;
      if (k == 0) {
        for (int32_t x = from; x < to; ++x) m[x] = static_cast<uint8_t>(std::min(255, m[x] + v));
      } else {
        for (int32_t x = from; x < to; ++x) m[x] = m[x] != 0 ? 0 : static_cast<uint8_t>(v);
      }
    });
  }
  return 0;
}

namespace {

// The slot's mask takes the fill's size, as a reset would, but keeps its bytes:
// the fill composites each row from its coverage row and never reads the mask.
// A mask that must grow is reset (and cleared) the usual way.
RasSurface* takeMask(RasSurface** slot, int32_t width, int32_t height) {
  RasSurface* s = *slot;
  if (s == nullptr) {
    *slot = RAS_createSurface(RAS_A8, width, height, nullptr);
    return *slot;
  }
  if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > s->size || s->pixels == nullptr) {
    return RAS_resetMaskSurface(s, width, height) == 0 ? s : nullptr;
  }
  RAS_resetSurfaceGeometry(s, RAS_A8, width, height);
  return s;
}

// A paint that cannot be drawn row by row (a transformed surface): the whole
// coverage mask first, then one composite through it.
int32_t fillThroughMask(RasSurface* surface, const RasPaint* paint, const RasPath* path, RasSurface** maskSlot,
                        const RasBox& b) {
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

}  // namespace

namespace {

// Fills at most this wide add their coverage as bytes rather than as runs.
constexpr int32_t kNarrowFill = 48;

// A fill ready to scan, and how far it got: its rows are drawn in order, in
// one go or a band at a time.
struct FillScan {
  RasRowComposite rc;
  Group* groups;
  int32_t groupCount, edgeCount;
  int32_t width, height;  // of the mask box
  int32_t endRow;  // mask rows at or below it are not drawn
  int32_t nextRow;  // a gradient's next row to colour
  bool gradient;
};

// Draws the fill's mask rows from where it stands up to `until` (exclusive).
void drawRows(FillScan& f, int32_t until) {
  until = std::min(until, f.endRow);
  RasRowComposite& rc = f.rc;
  RowCells& cells = rowCells();
  cells.reserve(f.width, f.edgeCount);
  Scan scan{f.groups, f.groupCount, 0, f.width * 16, f.height, &cells};
  uint8_t* coverage = rc.runs ? nullptr : coverageRow(f.width);
  // A gradient colours every row of the box in turn, covered or not.
  auto emptyRows = [&](int32_t to) {
    for (; f.nextRow < to; ++f.nextRow) {
      if (rc.runs) {
        RAS_compositeRuns(&rc, f.nextRow, nullptr, 0);
      } else {
        RAS_compositeRow(&rc, f.nextRow, coverage, 0, 0);
      }
    }
  };
  auto drawRow = [&](int32_t row, const RasRun* runs, int32_t count) {
    if (f.gradient) emptyRows(row);
    f.nextRow = row + 1;
    if (rc.runs) {
      RAS_compositeRuns(&rc, row, runs, count);
      return;
    }
    // Other destinations and paints go through a coverage row.
    for (int32_t k = 0; k < count; ++k)
      std::memset(coverage + runs[k].from, static_cast<int>(runs[k].coverage),
                  static_cast<size_t>(runs[k].to - runs[k].from));
    int32_t from = runs[0].from, to = runs[count - 1].to;
    RAS_compositeRow(&rc, row, coverage, from, to);
    std::memset(coverage + from, 0, static_cast<size_t>(to - from));
  };
  // Rows row .. end - 1 with the same runs (end 0: row alone).
  auto draw = [&](int32_t row, const RasRun* runs, int32_t count, int32_t end = 0) {
    if (end > row + 1 && rc.runs && !f.gradient) {
      RAS_compositeRunRows(&rc, row, end, runs, count);
      f.nextRow = end;
      return;
    }
    for (int32_t y = row; y < std::max(end, row + 1); ++y) drawRow(y, runs, count);
  };
  if (f.groupCount == 1 && rc.runs && f.width <= kNarrowFill) {
    // A narrow fill: coverage bytes added in place, composited row by row.
    uint8_t* bytes = coverageRow(f.width);
    ByteRow byteRow{bytes};
    scan.bytes = &byteRow;
    Group& g = f.groups[0];
    while (!g.done) {
      int32_t row = g.row >> 4;
      if (row >= until) break;
      scan.scanRow(g, row);
      if (byteRow.lo >= byteRow.hi) continue;
      if (f.gradient) emptyRows(row);
      f.nextRow = row + 1;
      RAS_compositeRow(&rc, row, bytes, byteRow.lo, byteRow.hi);
      std::memset(bytes + byteRow.lo, 0, static_cast<size_t>(byteRow.hi - byteRow.lo));
      byteRow.lo = INT32_MAX;
      byteRow.hi = 0;
    }
  } else if (f.groupCount == 1) {
    // One scan: each row's runs are handed over together.
    scan.scanRows(f.groups[0], until, f.width, runRow(f.edgeCount), draw);
  } else if (f.groupCount > 1) {
    scanMerged(scan, f.width, until, runLists(f.edgeCount), draw);
  }
  if (f.gradient) emptyRows(until);
}

// A recorded fill: its scan and its own copy of the paint.
struct RecordedFill {
  RecordedFill* next;
  FillScan scan;
  RasPaint paint;
  bool done;
};

struct Recorder {
  RasSurface* surface = nullptr;  // the surface that records
  RecordedFill* first = nullptr;  // in drawing order
  RecordedFill** tail = &first;
  int32_t rowsDrawn = 0;  // the bands drawn so far end here
  bool failed = false;
  uint64_t work = 0;  // what the recorded fills will cost (RAS_recordedWork)
  FillPool pool;
};

// Pixel rows crossed by the edges of a prepared fill.
uint64_t edgeRows(const Prepared& p) {
  uint64_t rows = 0;
  for (int32_t g = 0; g < p.groupCount; ++g)
    for (int32_t i = 0; i < p.groups[g].count; ++i) {
      const RasEdge& e = p.groups[g].edges[i];
      if (e.endRow > e.firstRow) rows += uint64_t(e.endRow - e.firstRow) / 16 + 1;
    }
  return rows;
}

Recorder& recorder() {
  thread_local Recorder r;
  return r;
}

}  // namespace

int32_t RAS_fillPath(RasSurface* surface, const RasPaint* paint, const RasPath* path, RasSurface** maskSlot) {
  if (surface == nullptr || paint == nullptr) return 0;
  // A path that lost points for want of memory would be kept as another shape.
  if (path != nullptr && path->incomplete && recorder().surface == surface) {
    recorder().failed = true;
    return 0;
  }
  RasBox b = RAS_pathBounds(path);
  if (b.x0 >= b.x1 || b.y0 >= b.y1) return 0;
  // Only the part inside the destination's clip can show: the mask covers that
  // much of the box, which keeps it small for shapes reaching far outside.
  b.x0 = std::max(b.x0, surface->clipX0 - surface->originX);
  b.y0 = std::max(b.y0, surface->clipY0 - surface->originY);
  b.x1 = std::min(b.x1, surface->clipX1 - surface->originX);
  b.y1 = std::min(b.y1, surface->clipY1 - surface->originY);
  if (b.x0 >= b.x1 || b.y0 >= b.y1) return 0;
  Recorder& recording = recorder();
  const bool record = recording.surface == surface;
  int32_t width = b.x1 - b.x0, height = b.y1 - b.y0;
  RasRowComposite rc;
  int32_t ready = RAS_beginRowComposite(&rc, surface, b.x0, b.y0, paint, width, height);
  if (ready < 0) {
    // Not kept for later: a recording surface holds no picture to draw through a mask.
    if (!record) return fillThroughMask(surface, paint, path, maskSlot, b);
    recording.failed = true;
    return 0;
  }
  // Each pixel row is composited as soon as its four sample rows are scanned,
  // from one coverage row; the slot still gets its mask record of the fill's size.
  RasSurface* mask = nullptr;
  if (maskSlot != nullptr) {
    mask = takeMask(maskSlot, width, height);
    if (mask == nullptr) return 1;
  }
  if (ready == 0 || path->top < 2) return 0;
  Prepared p;
  RecordedFill* kept = nullptr;
  if (record) {
    kept = static_cast<RecordedFill*>(recording.pool.take(sizeof(RecordedFill)));
    if (kept == nullptr || !prepare(path, 0, height, -b.x0 * 16, -b.y0 * 16, paint->fillRule, p, &recording.pool)) {
      recording.failed = true;
      return 0;
    }
  } else if (!prepare(path, 0, height, -b.x0 * 16, -b.y0 * 16, paint->fillRule, p)) {
    return 0;
  }
  bool gradient = paint->kind == RAS_PAINT_LINEAR || paint->kind == RAS_PAINT_RADIAL;
  FillScan f{rc, p.groups, p.groupCount, p.edgeCount, width, height, rc.bottom - rc.y0, 0, gradient};
  if (kept != nullptr) {
    recording.work += uint64_t(width) * uint64_t(height) + RAS_EDGE_ROW_COST * edgeRows(p);
    *kept = RecordedFill{nullptr, f, *paint, false};
    kept->scan.rc.paint = &kept->paint;
    *recording.tail = kept;
    recording.tail = &kept->next;
  } else {
    drawRows(f, f.endRow);
  }
  RAS_endRowComposite(&rc);
  if (mask != nullptr && mask->screen != nullptr) RAS_detachSurface(mask);
  return 0;
}

void RAS_beginRecording(RasSurface* surface) {
  Recorder& r = recorder();
  r.surface = surface;
  r.first = nullptr;
  r.tail = &r.first;
  r.rowsDrawn = 0;
  r.failed = false;
  r.work = 0;
  r.pool.reset();
}

int32_t RAS_recordingFailed() { return recorder().failed ? 1 : 0; }
uint64_t RAS_recordedWork() { return recorder().work; }

RasBox RAS_drawRecordedRows(uint8_t* band, int32_t y0, int32_t y1) {
  Recorder& r = recorder();
  RasBox box{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  RasSurface* s = r.surface;
  // Each band starts where the one before ended: the fills go on from there.
  if (s == nullptr || band == nullptr || y0 >= y1 || y0 != r.rowsDrawn) return RasBox{0, 0, 0, 0};
  r.rowsDrawn = y1;
  // The composites address rows of the whole surface: the band stands in for them.
  uint8_t* pixels = s->pixels;
  s->pixels = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(band) -
                                         static_cast<uintptr_t>(static_cast<intptr_t>(y0) * s->stride));
  // Fills finished in earlier bands leave the front of the list.
  while (r.first != nullptr && r.first->done) r.first = r.first->next;
  if (r.first == nullptr) r.tail = &r.first;
  for (RecordedFill* k = r.first; k != nullptr; k = k->next) {
    RasRowComposite& rc = k->scan.rc;
    if (k->done || rc.top >= y1) continue;
    drawRows(k->scan, y1 - rc.y0);
    if (rc.bottom <= y1) k->done = true;
    box.x0 = std::min(box.x0, rc.left);
    box.x1 = std::max(box.x1, rc.right);
    box.y0 = std::min(box.y0, std::max(rc.top, y0));
    box.y1 = std::max(box.y1, std::min(rc.bottom, y1));
  }
  s->pixels = pixels;
  return box.x0 < box.x1 && box.y0 < box.y1 ? box : RasBox{0, 0, 0, 0};
}

void RAS_endRecording() {
  Recorder& r = recorder();
  r.surface = nullptr;
  r.first = nullptr;
  r.tail = &r.first;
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
