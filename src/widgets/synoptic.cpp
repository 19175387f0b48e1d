/*
 * Draws one of two built-in shapes, partly filled up to a level in percent. A shape is a list of
 * horizontal pixel runs plus a table, worked out at compile time, with one dividing line for each
 * percent from 0 to 100. SYN_draw finds the shape by name, takes colours and limits from the
 * painter's repaints, looks up the line for the level and cuts each run where the line crosses its
 * row. The caller keeps the SynopticState pointer between draws; it is allocated on the first one.
 */
#include "widgets/synoptic.h"

#include <cstdlib>
#include <cstring>

#include "core/heap.h"
#include "core/log.h"
#include "draw/draw_prim.h"
#include "draw/draw_trace.h"
#include "draw/gfx_value.h"
#include "page/cond_eval.h"

// One run of pixels in a row, relative to the object's corner; both x1 and x2 belong to it. A row
// with gaps has several runs.
struct SynopticSpan {
  int16_t y, x1, x2;
};

struct SynopticShape {
  const char* name;
  const SynopticSpan* spans;
  int32_t spanCount;
  // Indexed directly by percent, which is why there are 101 entries.
  SynopticLevel levels[101];
};

namespace {

constexpr SynopticSpan kLeftSpans[] = {
    {2, 22, 39},    {2, 42, 54},    {2, 58, 68},    {2, 72, 75},    {3, 12, 39},    {3, 42, 54},   {3, 58, 68},
    {3, 72, 78},    {4, 4, 39},     {4, 42, 54},    {4, 58, 68},    {4, 72, 77},    {4, 81, 88},   {5, 6, 39},
    {5, 42, 54},    {5, 58, 68},    {5, 72, 76},    {5, 80, 95},    {6, 9, 24},     {6, 58, 68},   {6, 72, 75},
    {6, 79, 104},   {7, 11, 14},    {7, 78, 110},   {8, 82, 116},   {9, 88, 121},   {10, 94, 126}, {11, 99, 131},
    {12, 105, 135}, {13, 110, 137}, {14, 114, 132}, {15, 117, 128}, {16, 120, 124},
};

constexpr int16_t kRightRows[][2] = {
    {24, 27}, {20, 31}, {15, 34}, {12, 38}, {11, 41}, {14, 43}, {17, 46}, {19, 49}, {21, 51}, {23, 53}, {25, 55},
    {27, 57}, {28, 59}, {29, 61}, {30, 63}, {31, 64}, {32, 66}, {33, 67}, {34, 68}, {34, 69}, {34, 70}, {34, 71},
    {34, 71}, {33, 72}, {33, 72}, {32, 72}, {30, 72}, {28, 72}, {26, 72}, {24, 71}, {21, 70}, {16, 69}, {11, 68},
    {6, 67},  {8, 65},  {11, 63}, {13, 61}, {16, 58}, {19, 55}, {22, 50}, {25, 45}, {27, 40}, {29, 33},
};
constexpr int kRightCount = sizeof kRightRows / sizeof kRightRows[0];

struct RightSpans {
  SynopticSpan spans[kRightCount];
  constexpr RightSpans() : spans{} {
    // This shape has one run per row without gaps, so the table leaves y out: entry 0 is row 14,
    // from x 24 to 27.
    for (int i = 0; i < kRightCount; ++i) spans[i] = {static_cast<int16_t>(14 + i), kRightRows[i][0], kRightRows[i][1]};
  }
};
constexpr RightSpans kRightSpans;

constexpr int16_t lerp(int16_t a, int16_t b, int k, int n) {
  // Rounded half away from zero.
  int num = (b - a) * k;
  // Integer division cuts toward zero, so half of n is added to the size of the number and the
  // sign is put back afterwards: halfway from 0 to 1 gives 1, halfway from 0 to -1 gives -1.
  int q = num >= 0 ? (2 * num + n) / (2 * n) : -((-2 * num + n) / (2 * n));
  return static_cast<int16_t>(a + q);
}

// The rows between the known ones lie on straight lines between them.
struct Anchor {
  int row;
  SynopticLevel level;
};
// The anchors must rise strictly in row, as n is a divisor, and must reach from 0 to 100, or the
// rows outside them stay zero. Rows shared by two stretches are written twice with the same
// values. The side given in an anchor is not used; firstSideOne alone decides it.
template <int N>
constexpr void fillLevels(SynopticLevel (&levels)[101], const Anchor (&anchors)[N], int firstSideOne) {
  for (int i = 0; i + 1 < N; ++i) {
    const Anchor& a = anchors[i];
    const Anchor& b = anchors[i + 1];
    const int n = b.row - a.row;
    for (int k = 0; k <= n; ++k) {
      SynopticLevel& l = levels[a.row + k];
      l.x0 = lerp(a.level.x0, b.level.x0, k, n);
      l.y0 = lerp(a.level.y0, b.level.y0, k, n);
      l.x1 = lerp(a.level.x1, b.level.x1, k, n);
      l.y1 = lerp(a.level.y1, b.level.y1, k, n);
    }
  }
  for (int r = 0; r <= 100; ++r) levels[r].side = r >= firstSideOne ? 1 : 0;
}

constexpr SynopticShape makeLeft() {
  SynopticShape s{"SynoptL.csv", kLeftSpans, sizeof kLeftSpans / sizeof kLeftSpans[0], {}};
  constexpr Anchor anchors[] = {{0, {1, 3, 14, 8, 0}},
                                {1, {3, 3, 15, 8, 0}},
                                {2, {4, 2, 16, 7, 0}},
                                {99, {120, 17, 140, 11, 0}},
                                {100, {121, 18, 142, 12, 0}}};
  // 101 lies past the last row, so this shape keeps side 0 throughout.
  fillLevels(s.levels, anchors, 101);
  return s;
}

constexpr SynopticShape makeRight() {
  SynopticShape s{"SynoptR.csv", kRightSpans.spans, kRightCount, {}};
  constexpr Anchor anchors[] = {{0, {8, 18, 26, 13, 0}},
                                {1, {9, 18, 28, 13, 0}},
                                {99, {3, 45, 33, 58, 1}},
                                {100, {1, 46, 30, 57, 1}}};
  // From 32 percent on, the filled part lies on the other side of the dividing line.
  fillLevels(s.levels, anchors, 32);
  return s;
}

constexpr SynopticShape kLeft = makeLeft();
constexpr SynopticShape kRight = makeRight();

constexpr ColorRef kNoLevelGrey = 0xC8C8C8;
constexpr ColorRef kNoLevelHatch = 0x707070;

// Only a result of exactly 1 counts as held.
bool holds(const ConditionNode& node) { return COND_evaluate(&node, nullptr, 0) == 1; }

int32_t intOf(const ValueSource& value) {
  const char* text = MP_hooks().valueText(&value);
  return text != nullptr ? static_cast<int32_t>(std::strtol(text, nullptr, 10)) : 0;
}

// The level line's x at row y; its first point's x where the line has no slope to follow.
int32_t levelX(const SynopticLevel& l, int32_t y) {
  // This also keeps the division below from dividing by zero when the line is level.
  if (l.x0 == l.x1 || l.y0 == l.y1) return l.x0;
  return l.x0 + (y - l.y0) * (l.x1 - l.x0) / (l.y1 - l.y0);
}

void span(int32_t x, int32_t y, int32_t x1, int32_t x2, ColorRef colour) { GW_DrawLine(x + x1, y, x + x2, y, colour, 1); }

}  // namespace

const SynopticShape* SYN_findShape(const char* name) {
  if (name == nullptr) return nullptr;
  for (const SynopticShape* s : {&kLeft, &kRight})
    if (std::strcmp(s->name, name) == 0) return s;
  return nullptr;
}

SynopticLevel SYN_level(const SynopticShape* shape, int32_t percent) {
  // The limits from the repaints may lie outside 0 to 100, and so may a reversed level; clamping
  // here keeps the table index in range.
  if (percent < 0) percent = 0;
  if (percent > 100) percent = 100;
  return shape->levels[percent];
}

// The painter must not be null, since its repaints are read without a test. An unknown name draws
// nothing and allocates nothing.
void SYN_draw(TeqObject* object, MPainter* painter, SynopticState** state, const char* name, const char* levelText,
              bool reversed) {
  const SynopticShape* shape = SYN_findShape(name);
  if (shape == nullptr) return;
  DRAW_TRACE(name, levelText, reversed);
  if (*state == nullptr) {
    auto* made = static_cast<SynopticState*>(MU_allocHeap1(sizeof(SynopticState)));
    if (made == nullptr) {
      LOG_error(0, "MU_alloc(%d) failed !", static_cast<int>(sizeof(SynopticState)));
      return;
    }
    *made = SynopticState{0, 100, 0x004080FF, 0x0000CC00, 0x000000CC, shape};
    *state = made;
  }
  SynopticState& st = **state;
  // The limits start afresh on every draw, so a removed limit does not linger; the colours stay in
  // the state from one draw to the next.
  st.minimum = 0;
  st.maximum = 100;
  int32_t level = static_cast<int32_t>(std::strtol(levelText != nullptr ? levelText : "", nullptr, 10));
  ColorRef* colours[3] = {&st.c1, &st.c2, &st.c3};
  bool firstHolds = false;
  int seen = 0;
  for (int i = 0; i < painter->nRepaints; ++i) {
    const MpRepaint& r = painter->repaints[i];
    // The first three colour records fill c1, c2 and c3 whether or not their conditions hold. Only
    // the condition of the first is evaluated, and it picks the colour pair further down; a fourth
    // colour record is ignored.
    if (r.property == 39 && seen < 3) {
      uint8_t alpha = 255;
      GFX_valueColor(&r.value, colours[seen], &alpha);
      if (seen == 0) firstHolds = holds(r.condition);
      ++seen;
    } else if (r.property == 13) {
      st.minimum = intOf(r.value);
    } else if (r.property == 14) {
      st.maximum = intOf(r.value);
    }
  }
  if (levelText == nullptr) {
    // No value: the whole shape greyed and hatched, neither filled nor empty.
    const int32_t x = object->x, y = object->y;
    for (int i = 0; i < st.shape->spanCount; ++i) {
      const SynopticSpan& s = st.shape->spans[i];
      span(x, y + s.y, s.x1, s.x2, kNoLevelGrey);
      const int32_t row = y + s.y;
      // Testing the sum of the page coordinates gives diagonals four pixels apart that run on
      // unbroken from one row to the next.
      for (int32_t col = x + s.x1; col <= x + s.x2; ++col)
        if ((col + row) % 4 == 0) GW_SetPixel(col, row, kNoLevelHatch);
    }
    return;
  }
  // The minimum is applied last, so it wins if the two limits cross. The level is only limited to
  // this range, not scaled to it.
  if (level > st.maximum) level = st.maximum;
  if (level < st.minimum) level = st.minimum;
  ColorRef filled = firstHolds ? st.c1 : st.c2;
  ColorRef empty = firstHolds ? st.c3 : st.c1;
  // Mirrors the filling: level 30 uses the line for 70 with the colours exchanged, so the filled
  // part lies beyond the line.
  if (reversed) {
    std::swap(filled, empty);
    level = 100 - level;
  }
  const SynopticLevel l = SYN_level(st.shape, level);
  // A second exchange after a reversal restores the first order, so both cases can be combined.
  if (l.side == 1) std::swap(filled, empty);
  const int32_t x = object->x, y = object->y;
  for (int i = 0; i < st.shape->spanCount; ++i) {
    const SynopticSpan& s = st.shape->spans[i];
    const int32_t split = levelX(l, s.y);
    if (s.x1 >= split) {
      span(x, y + s.y, s.x1, s.x2, empty);
    } else if (s.x2 < split) {
      span(x, y + s.y, s.x1, s.x2, filled);
    } else {
      // The split column itself goes to the second part, so no pixel is drawn twice. At level 50
      // the left shape's line runs from (61, 9) to (77, 9); being flat it splits every row at 61,
      // and the run 58 to 68 becomes 58 to 60 and 61 to 68.
      span(x, y + s.y, s.x1, split - 1, filled);
      span(x, y + s.y, split, s.x2, empty);
    }
  }
}
