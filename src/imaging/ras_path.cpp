// Paths: 12.4 points through a 16.16 matrix, contours, cubic flattening,
// ellipses from the quarter-wave table and the bounding box.
#include "imaging/ras_path.h"

#include <algorithm>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "core/heap.h"

namespace {

// Entry i = round(65536 * sin(i * pi / 2048)); the last two held below 1.0.
constexpr uint16_t kQuarterWave[1024] = {
    0, 101, 201, 302, 402, 503, 603, 704, 804, 905, 1005, 1106,
    1206, 1307, 1407, 1508, 1608, 1709, 1809, 1910, 2010, 2111, 2211, 2312,
    2412, 2513, 2613, 2714, 2814, 2914, 3015, 3115, 3216, 3316, 3417, 3517,
    3617, 3718, 3818, 3918, 4019, 4119, 4219, 4320, 4420, 4520, 4621, 4721,
    4821, 4921, 5022, 5122, 5222, 5322, 5422, 5523, 5623, 5723, 5823, 5923,
    6023, 6123, 6224, 6324, 6424, 6524, 6624, 6724, 6824, 6924, 7024, 7124,
    7224, 7323, 7423, 7523, 7623, 7723, 7823, 7923, 8022, 8122, 8222, 8322,
    8421, 8521, 8621, 8720, 8820, 8919, 9019, 9119, 9218, 9318, 9417, 9517,
    9616, 9716, 9815, 9914, 10014, 10113, 10212, 10312, 10411, 10510, 10609, 10709,
    10808, 10907, 11006, 11105, 11204, 11303, 11402, 11501, 11600, 11699, 11798, 11897,
    11996, 12095, 12193, 12292, 12391, 12490, 12588, 12687, 12785, 12884, 12983, 13081,
    13180, 13278, 13376, 13475, 13573, 13672, 13770, 13868, 13966, 14065, 14163, 14261,
    14359, 14457, 14555, 14653, 14751, 14849, 14947, 15045, 15143, 15240, 15338, 15436,
    15534, 15631, 15729, 15826, 15924, 16021, 16119, 16216, 16314, 16411, 16508, 16606,
    16703, 16800, 16897, 16994, 17091, 17188, 17285, 17382, 17479, 17576, 17673, 17770,
    17867, 17963, 18060, 18156, 18253, 18350, 18446, 18543, 18639, 18735, 18832, 18928,
    19024, 19120, 19216, 19313, 19409, 19505, 19600, 19696, 19792, 19888, 19984, 20080,
    20175, 20271, 20366, 20462, 20557, 20653, 20748, 20844, 20939, 21034, 21129, 21224,
    21320, 21415, 21510, 21604, 21699, 21794, 21889, 21984, 22078, 22173, 22268, 22362,
    22457, 22551, 22645, 22740, 22834, 22928, 23022, 23116, 23210, 23304, 23398, 23492,
    23586, 23680, 23774, 23867, 23961, 24054, 24148, 24241, 24335, 24428, 24521, 24614,
    24708, 24801, 24894, 24987, 25080, 25172, 25265, 25358, 25451, 25543, 25636, 25728,
    25821, 25913, 26005, 26098, 26190, 26282, 26374, 26466, 26558, 26650, 26742, 26833,
    26925, 27017, 27108, 27200, 27291, 27382, 27474, 27565, 27656, 27747, 27838, 27929,
    28020, 28111, 28202, 28293, 28383, 28474, 28564, 28655, 28745, 28835, 28926, 29016,
    29106, 29196, 29286, 29376, 29466, 29555, 29645, 29735, 29824, 29914, 30003, 30093,
    30182, 30271, 30360, 30449, 30538, 30627, 30716, 30805, 30893, 30982, 31071, 31159,
    31248, 31336, 31424, 31512, 31600, 31688, 31776, 31864, 31952, 32040, 32127, 32215,
    32303, 32390, 32477, 32565, 32652, 32739, 32826, 32913, 33000, 33087, 33173, 33260,
    33347, 33433, 33520, 33606, 33692, 33778, 33865, 33951, 34037, 34122, 34208, 34294,
    34380, 34465, 34551, 34636, 34721, 34806, 34892, 34977, 35062, 35146, 35231, 35316,
    35401, 35485, 35570, 35654, 35738, 35823, 35907, 35991, 36075, 36159, 36243, 36326,
    36410, 36493, 36577, 36660, 36744, 36827, 36910, 36993, 37076, 37159, 37241, 37324,
    37407, 37489, 37572, 37654, 37736, 37818, 37900, 37982, 38064, 38146, 38228, 38309,
    38391, 38472, 38554, 38635, 38716, 38797, 38878, 38959, 39040, 39120, 39201, 39282,
    39362, 39442, 39523, 39603, 39683, 39763, 39843, 39922, 40002, 40082, 40161, 40241,
    40320, 40399, 40478, 40557, 40636, 40715, 40794, 40872, 40951, 41029, 41108, 41186,
    41264, 41342, 41420, 41498, 41576, 41653, 41731, 41808, 41886, 41963, 42040, 42117,
    42194, 42271, 42348, 42424, 42501, 42578, 42654, 42730, 42806, 42882, 42958, 43034,
    43110, 43186, 43261, 43337, 43412, 43487, 43562, 43638, 43713, 43787, 43862, 43937,
    44011, 44086, 44160, 44234, 44308, 44382, 44456, 44530, 44604, 44677, 44751, 44824,
    44898, 44971, 45044, 45117, 45190, 45262, 45335, 45408, 45480, 45552, 45625, 45697,
    45769, 45841, 45912, 45984, 46056, 46127, 46199, 46270, 46341, 46412, 46483, 46554,
    46624, 46695, 46765, 46836, 46906, 46976, 47046, 47116, 47186, 47256, 47325, 47395,
    47464, 47534, 47603, 47672, 47741, 47809, 47878, 47947, 48015, 48084, 48152, 48220,
    48288, 48356, 48424, 48491, 48559, 48626, 48694, 48761, 48828, 48895, 48962, 49029,
    49095, 49162, 49228, 49295, 49361, 49427, 49493, 49559, 49624, 49690, 49756, 49821,
    49886, 49951, 50016, 50081, 50146, 50211, 50275, 50340, 50404, 50468, 50532, 50596,
    50660, 50724, 50787, 50851, 50914, 50977, 51041, 51104, 51166, 51229, 51292, 51354,
    51417, 51479, 51541, 51603, 51665, 51727, 51789, 51850, 51911, 51973, 52034, 52095,
    52156, 52217, 52277, 52338, 52398, 52459, 52519, 52579, 52639, 52699, 52759, 52818,
    52878, 52937, 52996, 53055, 53114, 53173, 53232, 53290, 53349, 53407, 53465, 53523,
    53581, 53639, 53697, 53754, 53812, 53869, 53926, 53983, 54040, 54097, 54154, 54210,
    54267, 54323, 54379, 54435, 54491, 54547, 54603, 54658, 54714, 54769, 54824, 54879,
    54934, 54989, 55043, 55098, 55152, 55206, 55260, 55314, 55368, 55422, 55476, 55529,
    55582, 55636, 55689, 55742, 55794, 55847, 55900, 55952, 56004, 56056, 56108, 56160,
    56212, 56264, 56315, 56367, 56418, 56469, 56520, 56571, 56621, 56672, 56722, 56773,
    56823, 56873, 56923, 56972, 57022, 57072, 57121, 57170, 57219, 57268, 57317, 57366,
    57414, 57463, 57511, 57559, 57607, 57655, 57703, 57750, 57798, 57845, 57892, 57939,
    57986, 58033, 58079, 58126, 58172, 58219, 58265, 58311, 58356, 58402, 58448, 58493,
    58538, 58583, 58628, 58673, 58718, 58763, 58807, 58851, 58896, 58940, 58983, 59027,
    59071, 59114, 59158, 59201, 59244, 59287, 59330, 59372, 59415, 59457, 59499, 59541,
    59583, 59625, 59667, 59708, 59750, 59791, 59832, 59873, 59914, 59954, 59995, 60035,
    60075, 60116, 60156, 60195, 60235, 60275, 60314, 60353, 60392, 60431, 60470, 60509,
    60547, 60586, 60624, 60662, 60700, 60738, 60776, 60813, 60851, 60888, 60925, 60962,
    60999, 61035, 61072, 61108, 61145, 61181, 61217, 61253, 61288, 61324, 61359, 61394,
    61429, 61464, 61499, 61534, 61568, 61603, 61637, 61671, 61705, 61739, 61772, 61806,
    61839, 61873, 61906, 61939, 61971, 62004, 62036, 62069, 62101, 62133, 62165, 62197,
    62228, 62260, 62291, 62322, 62353, 62384, 62415, 62445, 62476, 62506, 62536, 62566,
    62596, 62626, 62655, 62685, 62714, 62743, 62772, 62801, 62830, 62858, 62886, 62915,
    62943, 62971, 62998, 63026, 63054, 63081, 63108, 63135, 63162, 63189, 63215, 63242,
    63268, 63294, 63320, 63346, 63372, 63397, 63423, 63448, 63473, 63498, 63523, 63547,
    63572, 63596, 63621, 63645, 63668, 63692, 63716, 63739, 63763, 63786, 63809, 63832,
    63854, 63877, 63899, 63922, 63944, 63966, 63987, 64009, 64031, 64052, 64073, 64094,
    64115, 64136, 64156, 64177, 64197, 64217, 64237, 64257, 64277, 64296, 64316, 64335,
    64354, 64373, 64392, 64410, 64429, 64447, 64465, 64483, 64501, 64519, 64536, 64554,
    64571, 64588, 64605, 64622, 64639, 64655, 64672, 64688, 64704, 64720, 64735, 64751,
    64766, 64782, 64797, 64812, 64827, 64841, 64856, 64870, 64884, 64899, 64912, 64926,
    64940, 64953, 64967, 64980, 64993, 65006, 65018, 65031, 65043, 65055, 65067, 65079,
    65091, 65103, 65114, 65126, 65137, 65148, 65159, 65169, 65180, 65190, 65200, 65210,
    65220, 65230, 65240, 65249, 65259, 65268, 65277, 65286, 65294, 65303, 65311, 65320,
    65328, 65336, 65343, 65351, 65358, 65366, 65373, 65380, 65387, 65393, 65400, 65406,
    65413, 65419, 65425, 65430, 65436, 65442, 65447, 65452, 65457, 65462, 65467, 65471,
    65476, 65480, 65484, 65488, 65492, 65495, 65499, 65502, 65505, 65508, 65511, 65514,
    65516, 65519, 65521, 65523, 65525, 65527, 65528, 65530, 65531, 65532, 65533, 65534,
    65535, 65535, 65535, 65535,
};

// Splitting halves a piece: pieces below one 12.4 unit, and any piece this deep
// (within the far clamp it spans only a few units), are taken as flat. The
// 16-bit range used to bound the recursion; 32-bit points need the bound.
constexpr int kMaxSplitDepth = 32;

// Sums of matrix products can leave the 32-bit range, so they are formed in 64 bits and pinned at
// the nearest limit here; a plain cast would wrap and could flip the sign of a large coefficient.
int32_t saturate(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Multiplies two 16.16 values. The product carries 32 fraction bits and the shift drops 16 of
// them, rounding toward minus infinity: 98304 * 131072 (1.5 * 2.0) gives 196608, which is 3.0,
// while -1 * 1 gives -1, not 0. Factors of 32-bit size keep the product within 64 bits.
int64_t mul16(int64_t a, int64_t b) { return (a * b) >> 16; }

// Contour ends are stored one past their last point, so the latest end is also the index where the
// open contour begins. The open contour is empty when this equals top.
int32_t contourStart(const RasPath* p) { return p->contourCount > 0 ? p->contourEnds[p->contourCount - 1] : 0; }

// Appends without the duplicate test, which is left to the callers. Capacity goes 16, 32, 64 and
// so on.
void pushPoint(RasPath* p, int32_t x, int32_t y) {
  if (p->top >= p->pointCapacity) {
    int32_t capacity = p->pointCapacity > 0 ? p->pointCapacity * 2 : 16;
    auto* grown = static_cast<RasPoint*>(MU_reallocUtil(p->points, sizeof(RasPoint) * static_cast<size_t>(capacity)));
    // Points and capacity are replaced only after the allocation succeeds. On failure the point is
    // dropped, top stays as it was and incomplete records the loss, so callers must not assume
    // that top has grown.
    if (grown == nullptr) {
      p->incomplete = 1;
      return;
    }
    p->points = grown;
    p->pointCapacity = capacity;
  }
  p->points[p->top++] = RasPoint{x, y};
}

// The flatness test of one control point c against the chord d = p3 - p0 (of
// squared length h): its squared distance from the chord, g * g / h in integer
// division, is at most 16. That quotient is at most 16 exactly when
// g * g < 17 * h, which needs no division (h < 2^51 here).
[[gnu::always_inline]] inline bool nearChord(int64_t dx, int64_t dy, int64_t h, const RasPoint& p0, const RasPoint& c) {
  int64_t cx = c.x - p0.x, cy = c.y - p0.y;
  // The cross product g is the chord length times the distance of c from the chord's line. For a
  // chord (160, 0), h is 25600 and 17 * h is 435200: c at (80, 4) gives g = 640 and g * g =
  // 409600, which passes, while (80, 5) gives 800 and 640000, which fails.
  int64_t g = dx * cy - dy * cx;
  if (g < 0) g = -g;
  // The bound on g keeps g * g below 2^30. A zero h means that the chord has no direction to
  // measure from. Both cases go on to the next test, which asks instead whether c lies within 4
  // units of p0; a long chord with a large g is therefore usually split again.
  if (h != 0 && g < 32768) return g * g < 17 * h;
  return cx * cx + cy * cy <= 16;
}

// A piece below one 12.4 unit is not split further.
bool withinOneUnit(const RasPoint& p0, const RasPoint& p1, const RasPoint& p2, const RasPoint& p3) {
  auto near = [&](const RasPoint& p) { return std::abs(p.x - p0.x) <= 1 && std::abs(p.y - p0.y) <= 1; };
  return near(p1) && near(p2) && near(p3);
}

// The piece is flat when both inner control points lie near the chord. A loop that returns to its
// start has h = 0, so its control points are measured from p0 and a wide loop is still split
// rather than collapsed to one point.
[[gnu::always_inline]] inline bool flat(const RasPoint& p0, const RasPoint& p1, const RasPoint& p2, const RasPoint& p3) {
  if (withinOneUnit(p0, p1, p2, p3)) return true;
  int64_t dx = p3.x - p0.x, dy = p3.y - p0.y;
  int64_t h = dx * dx + dy * dy;
  return nearChord(dx, dy, h, p0, p1) && nearChord(dx, dy, h, p0, p2);
}

// Halves the difference, rounding toward minus infinity, so the order of the ends does not matter:
// 3 and 6 give 3 + 1 = 4, and 6 and 3 give 6 - 2 = 4. Neighbouring pieces share the very same
// split point.
RasPoint mid(const RasPoint& a, const RasPoint& b) {
  return RasPoint{a.x + ((b.x - a.x) >> 1), a.y + ((b.y - a.y) >> 1)};
}

// Adds the start of every flat piece, halving the curve depth first (left half
// before right), as far as kMaxSplitDepth. The right halves wait on a stack;
// each piece starts where the one before it ended.
void flatten(RasPath* path, RasPoint p0, RasPoint p1, RasPoint p2, RasPoint p3) {
  struct Piece {
    RasPoint p1, p2, p3;
    int depth;
  };
  // Depth rises before each push, and a popped piece brings its own depth back, so the waiting
  // pieces have strictly increasing depths from 1 to kMaxSplitDepth. That is why this many slots
  // are enough; raising the depth limit without the array would overrun it.
  Piece waiting[kMaxSplitDepth];
  int count = 0;
  int depth = 0;
  // RAS_addPoint with the open contour's start held: no contour ends here.
  const int32_t start = contourStart(path);
  auto add = [path, start](const RasPoint& p) {
    // Only points of the open contour are compared. If the previous contour has just ended, p0 is
    // its last point and must be stored again as the start of the new one.
    if (path->top > start) {
      const RasPoint& last = path->points[path->top - 1];
      if (last.x == p.x && last.y == p.y) return;
    }
    pushPoint(path, p.x, p.y);
  };
  for (;;) {
    if (depth >= kMaxSplitDepth || flat(p0, p1, p2, p3)) {
      // Only the start is stored, since the end is the start of the next piece. The end of the
      // whole curve is left to the caller, so RAS_curveTo has to add it after this returns.
      add(p0);
      if (count == 0) return;
      // Must come before p3 is overwritten by the popped piece; the stack does not hold the
      // starting point.
      p0 = p3;
      const Piece& next = waiting[--count];
      p1 = next.p1, p2 = next.p2, p3 = next.p3, depth = next.depth;
      continue;
    }
    // Splits at the midpoint by repeated averaging. For (0, 0), (0, 16), (16, 16), (16, 0) the
    // first averages are (0, 8), (8, 16), (16, 8), the second (4, 12), (12, 12), and the split
    // point is (8, 12).
    RasPoint p01 = mid(p0, p1), p12 = mid(p1, p2), p23 = mid(p2, p3);
    RasPoint p012 = mid(p01, p12), p123 = mid(p12, p23);
    RasPoint p0123 = mid(p012, p123);
    ++depth;
    waiting[count++] = Piece{p123, p23, p3, depth};
    p1 = p01, p2 = p012, p3 = p0123;
  }
}

}  // namespace

// Sets only the matrix and size, and returns null if the allocation fails. The remaining fields
// must start at zero: contourStart and the growth code read a zero count or capacity as an empty
// path with no arrays.
RasPath* RAS_newPath() {
  auto* p = static_cast<RasPath*>(MU_callocUtil(sizeof(RasPath)));
  if (p == nullptr) return nullptr;
  p->matrix = RAS_IDENTITY;
  p->size = 0xF0000;
  return p;
}

// Computes x' = a * x + c * y + tx and y' = b * x + d * y + ty in 64 bits. With a = 65536, c = 0
// and tx = 0, an x of 98304 (1.5) becomes 98304 >> 12 = 24, which is 1.5 in 12.4. The clamp comes
// before the narrowing cast, so a far point cannot wrap round to the other side.
RasPoint RAS_transformPoint(const RasMatrix& m, int32_t x, int32_t y) {
  int64_t dx = mul16(m.a, x) + mul16(m.c, y) + m.tx;
  int64_t dy = mul16(m.b, x) + mul16(m.d, y) + m.ty;
  // 16.16 to 12.4 rounds toward minus infinity; far points stop at the clamp.
  return RasPoint{static_cast<int32_t>(std::clamp<int64_t>(dx >> 12, -RAS_FAR, RAS_FAR)),
                  static_cast<int32_t>(std::clamp<int64_t>(dy >> 12, -RAS_FAR, RAS_FAR))};
}

// Takes 12.4 coordinates and leaves the matrix out.
void RAS_moveToDevice(RasPath* path, int32_t x, int32_t y) {
  if (path == nullptr) return;
  int32_t count = path->top - contourStart(path);
  // A lone point has drawn nothing yet, so a second move in a row replaces it instead of leaving a
  // one-point contour behind.
  if (count == 1) {
    path->points[path->top - 1] = RasPoint{x, y};
    return;
  }
  // The old contour has to end first; otherwise the new point would be joined to it by a line.
  if (count > 1) RAS_endContour(path);
  RAS_addPoint(path, x, y);
}

void RAS_moveTo(RasPath* path, int32_t x, int32_t y) {
  if (path == nullptr) return;
  RasPoint p = RAS_transformPoint(path->matrix, x, y);
  RAS_moveToDevice(path, p.x, p.y);
}

void RAS_lineTo(RasPath* path, int32_t x, int32_t y) {
  if (path == nullptr) return;
  RasPoint p = RAS_transformPoint(path->matrix, x, y);
  RAS_addPoint(path, p.x, p.y);
}

// The curve starts at the last stored point, which is already transformed, so a matrix change
// between calls affects only the new points.
void RAS_curveTo(RasPath* path, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x, int32_t y) {
  if (path == nullptr) return;
  RasPoint p1 = RAS_transformPoint(path->matrix, x1, y1);
  RasPoint p2 = RAS_transformPoint(path->matrix, x2, y2);
  RasPoint p3 = RAS_transformPoint(path->matrix, x, y);
  // An empty path gets the device origin as its start, whatever the matrix translation is. If that
  // point could not be stored, top is still 0 and there is no p0 to read, hence the second test.
  if (path->top == 0) RAS_moveToDevice(path, 0, 0);
  if (path->top == 0) return;
  RasPoint p0 = path->points[path->top - 1];
  flatten(path, p0, p1, p2, p3);
  // Supplies the end point that flatten leaves out; it is dropped if it equals the last point
  // stored.
  RAS_addPoint(path, p3.x, p3.y);
}

// Adds a line back to the first point but does not end the contour, so later lines continue from
// there until a move or RAS_endContour. Nothing is added when the contour has fewer than two
// points or already ends on its start.
void RAS_closePath(RasPath* path) {
  if (path == nullptr) return;
  int32_t start = contourStart(path);
  if (path->top - start >= 2) RAS_addPoint(path, path->points[start].x, path->points[start].y);
}

// Records top as the end of the open contour without adding a closing line. Empty contours are
// ignored and a lone point is removed, so each contour recorded here has at least two points.
void RAS_endContour(RasPath* path) {
  if (path == nullptr) return;
  int32_t count = path->top - contourStart(path);
  if (count == 0) return;
  if (count == 1) {
    --path->top;
    return;
  }
  if (path->contourCount >= path->contourCapacity) {
    int32_t capacity = path->contourCapacity > 0 ? path->contourCapacity * 2 : 1;
    auto* grown =
        static_cast<int32_t*>(MU_reallocUtil(path->contourEnds, sizeof(int32_t) * static_cast<size_t>(capacity)));
    // Without room for the end, the contour stays open and its points are kept; incomplete tells
    // that the path is not whole.
    if (grown == nullptr) {
      path->incomplete = 1;
      return;
    }
    path->contourEnds = grown;
    path->contourCapacity = capacity;
  }
  path->contourEnds[path->contourCount++] = path->top;
}

void RAS_addPoint(RasPath* path, int32_t x, int32_t y) {
  if (path == nullptr) return;
  // A repeat is dropped only inside the open contour. The first point of a new contour is stored
  // even if it equals the last point of the one before.
  if (path->top > contourStart(path)) {
    const RasPoint& last = path->points[path->top - 1];
    if (last.x == x && last.y == y) return;
  }
  pushPoint(path, x, y);
}

// Copies points as they are, already in device units, without applying the destination's matrix.
// The source's first contour continues any contour still open in the destination, and a source
// contour left open stays open there.
void RAS_appendPath(RasPath* destination, const RasPath* source) {
  if (destination == nullptr || source == nullptr) return;
  int32_t contour = 0;
  for (int32_t i = 0; i < source->top; ++i) {
    RAS_addPoint(destination, source->points[i].x, source->points[i].y);
    // Ends are replayed rather than copied with an offset, because RAS_addPoint may drop repeats
    // and so shift the indices. An end of i + 1 means that point i was the contour's last.
    while (contour < source->contourCount && source->contourEnds[contour] == i + 1) {
      RAS_endContour(destination);
      ++contour;
    }
  }
}

// Covers all stored points, including those of the open contour, and gives whole units instead of
// 12.4.
RasBox RAS_pathBounds(const RasPath* path) {
  if (path == nullptr || path->top == 0) return RasBox{0, 0, 0, 0};
  const RasPoint* points = path->points;
  int32_t minX = points[0].x, maxX = minX, minY = points[0].y, maxY = minY;
  int32_t i = 1;
#ifdef __SSE2__
  // Two points a register, (x, y, x, y): the lanes' extremes are folded at the end.
  if (path->top >= 5) {
    auto load = [&](int32_t at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(points + at)); };
    // SSE2 has no 32-bit signed minimum or maximum, so the choice is made from a compare mask: a
    // where the mask is set, b elsewhere.
    auto pick = [](__m128i mask, __m128i a, __m128i b) { return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b)); };
    __m128i lo = load(1), hi = lo;
    // Point 0 is already in the scalar extremes, so the registers begin with points 1 and 2. With
    // 6 points this loop loads 3 and 4, stops at i = 5, and the scalar loop below takes the last
    // one.
    for (i = 3; i + 2 <= path->top; i += 2) {
      __m128i v = load(i);
      lo = pick(_mm_cmplt_epi32(v, lo), v, lo);
      hi = pick(_mm_cmpgt_epi32(v, hi), v, hi);
    }
    alignas(16) int32_t l[4], h[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(l), lo);
    _mm_store_si128(reinterpret_cast<__m128i*>(h), hi);
    minX = std::min({minX, l[0], l[2]}), minY = std::min({minY, l[1], l[3]});
    maxX = std::max({maxX, h[0], h[2]}), maxY = std::max({maxY, h[1], h[3]});
  }
#endif
  for (; i < path->top; ++i) {
    minX = std::min(minX, points[i].x);
    maxX = std::max(maxX, points[i].x);
    minY = std::min(minY, points[i].y);
    maxY = std::max(maxY, points[i].y);
  }
  // A path with no width or no height, such as a horizontal line, yields the empty box.
  if (minX >= maxX || minY >= maxY) return RasBox{0, 0, 0, 0};
  // The low edges round down and the high edges round up, so partly covered units are included: a
  // minimum of -1 gives -1, and a maximum of 17 gives 32 >> 4 = 2, while 16 gives exactly 1.
  return RasBox{minX >> 4, minY >> 4, (maxX + 15) >> 4, (maxY + 15) >> 4};
}

// The result applies first and then second. A move by 1.0 followed by a scale of 2.0 has tx = 2.0,
// while the reverse order has 1.0.
void RAS_multiplyMatrix(RasMatrix* result, const RasMatrix* first, const RasMatrix* second) {
  if (result == nullptr || first == nullptr || second == nullptr) return;
  // Both inputs are copied before anything is written, so result may point to either of them.
  const RasMatrix f = *first, s = *second;
  result->a = saturate(mul16(s.a, f.a) + mul16(s.c, f.b));
  result->b = saturate(mul16(s.b, f.a) + mul16(s.d, f.b));
  result->c = saturate(mul16(s.a, f.c) + mul16(s.c, f.d));
  result->d = saturate(mul16(s.b, f.c) + mul16(s.d, f.d));
  result->tx = saturate(mul16(s.a, f.tx) + mul16(s.c, f.ty) + s.tx);
  result->ty = saturate(mul16(s.b, f.tx) + mul16(s.d, f.ty) + s.ty);
}

// A full turn is 4096 steps and the result is 16.16. The mask wraps any angle, negative ones
// included: -1 becomes 4095.
int32_t RAS_sin(int32_t angle) {
  angle &= 0xFFF;
  int32_t value;
  // The peaks at 1024 and 3072 are exactly 65536, which a 16-bit table entry cannot hold.
  if ((angle & 0x7FF) == 0x400) {
    value = 65536;
  } else {
    // The second and fourth quarters read the table backwards. Angle 1280 gives 2048 - 1280 = 768;
    // angle 3328 gives -1280, which the mask also turns into 768, and the sign is set afterwards
    // from bit 0x800.
    int32_t index = (angle & 0x400) != 0 ? (0x800 - angle) & 0x3FF : angle & 0x3FF;
    value = kQuarterWave[index];
  }
  return (angle & 0x800) != 0 ? -value : value;
}

int32_t RAS_cos(int32_t angle) { return RAS_sin(angle + 1024); }

// Draws a unit circle through a matrix scaled by the radii, so the centre is the origin of the
// current matrix. The first point is reached by a line if a contour is open, and the contour is
// left open at the end.
void RAS_addEllipse(RasPath* path, int32_t rx, int32_t ry) {
  if (path == nullptr) return;
  RasMatrix saved = path->matrix;
  RasMatrix scale{rx, 0, 0, ry, 0, 0};
  RAS_multiplyMatrix(&path->matrix, &scale, &saved);
  const RasMatrix& m = path->matrix;
  // The segment count follows the size after transformation. Radii of 10.0 under an identity
  // matrix give (655360 + 655360) / 16384 = 80, so n becomes 128 and step 32. Widening before
  // std::abs matters because a saturated coefficient can be INT32_MIN.
  int64_t s = (std::abs(int64_t{m.a}) + std::abs(int64_t{m.b}) + std::abs(int64_t{m.c}) + std::abs(int64_t{m.d})) /
              16384;
  // With this cap n is a power of two from 4 to 1024, which divides 4096 exactly, so the steps add
  // up to one full turn.
  s = std::min<int64_t>(s, 1024);
  int32_t n = 4;
  while (n < s) n *= 2;
  int32_t step = 4096 / n;
  for (int32_t k = 0; k < n; ++k) RAS_lineTo(path, RAS_cos(k * step), RAS_sin(k * step));
  // Repeats the point for k = 0 to close the outline. It must precede the restore below, since
  // RAS_lineTo reads the path's matrix.
  RAS_lineTo(path, 65536, 0);
  path->matrix = saved;
}
