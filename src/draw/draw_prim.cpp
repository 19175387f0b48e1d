/*
 * Draws pixels, lines, arcs, rectangles, ellipses, polygons, text and inverted outlines through
 * the context's memory device context. A typical call traces its arguments, gives up when there is
 * no device context, chooses pen or brush, and then runs its drawing step once per clip rectangle
 * through perClip. The position in the clip list lives in the shared context, so one pass has to
 * finish before another begins. Blended rectangles go another way: blendRect walks the clip list
 * itself. Larger shapes break down into smaller ones, such as styled polylines into styled lines
 * and those into thin lines, rectangles or dots.
 */
#include "draw/draw_prim.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/config_record.h"
#include "core/linked_list.h"
#include "core/log.h"
#include "draw/draw_ellipse.h"
#include "draw/draw_frame.h"
#include "draw/draw_internal.h"
#include "draw/gfx_font_cache.h"
#include "draw/draw_trace.h"

using pgfx::Point;
using pgfx::Rect;

namespace {

constexpr double kPi = 3.14159265358979323846;

DrawContext& ctx() { return DRAW_ctx(); }
pgfx::Dc* mem() { return DRAW_ctx().memDc.get(); }

// Runs `draw` once per clip rectangle on the back buffer (which must exist).
template <typename F>
void perClip(F&& draw) {
  // `draw` must not start a clip pass of its own: GW_NextClipRect keeps a single position in the
  // context, so an inner pass would use up the rectangles of the outer one.
  pgfx::Dc& dc = *mem();
  while (GW_NextClipRect()) draw(dc);
}

// Turns a negative size into a positive one over the same pixels: x = 10, w = -4 becomes x = 6, w
// = 4.
void normalise(int32_t& x, int32_t& y, int32_t& w, int32_t& h) {
  if (w < 0) {
    x += w;
    w = -w;
  }
  if (h < 0) {
    y += h;
    h = -h;
  }
}

// Rows of the dots of widths 2 to 6: row offset and first and last column offset.
struct DotRow {
  int32_t dy;
  int32_t x0;
  int32_t x1;
};
// Both column offsets are inclusive. An even width has no middle pixel: 2 and 6 reach one further
// right and down, 4 one further left and up.
constexpr DotRow kDot2[] = {{0, 0, 1}, {1, 0, 1}};
constexpr DotRow kDot3[] = {{-1, -1, 1}, {0, -1, 1}, {1, -1, 1}};
constexpr DotRow kDot4[] = {{-2, -1, 0}, {-1, -2, 1}, {0, -2, 1}, {1, -1, 0}};
constexpr DotRow kDot5[] = {{-2, -1, 1}, {-1, -2, 2}, {0, -2, 2}, {1, -2, 2}, {2, -1, 1}};
constexpr DotRow kDot6[] = {{-2, 0, 1}, {-1, -1, 2}, {0, -2, 3}, {1, -2, 3}, {2, -1, 2}, {3, 0, 1}};

// Widths outside 2 to 6 give no rows, so a width below 1 draws nothing; callers handle 1 and the
// widths above 6 themselves.
std::span<const DotRow> dotRows(int32_t width) {
  switch (width) {
    case 2: return kDot2;
    case 3: return kDot3;
    case 4: return kDot4;
    case 5: return kDot5;
    case 6: return kDot6;
    default: return {};
  }
}

// Blends a solid rectangle (sizes positive) through the clip list. Only the
// pixels the back buffer and the clip show are touched, so a box far larger
// than the page costs no more than the page.
void blendRect(ColorRef colour, uint8_t alpha, int32_t x, int32_t y, int32_t w, int32_t h) {
  if (mem() == nullptr || w <= 0 || h <= 0 || alpha == 0) return;
  pgfx::Dc& dc = *mem();
  LinkedList* list = ctx().clipList;
  // Without a list the one fill is limited only by whatever clip the device context already
  // carries.
  if (list == nullptr) {
    dc.blendFillRect(Rect::xywh(x, y, w, h), colour, alpha);
    return;
  }
  // Columns whose top pixel lies in a clip rectangle are blended at full
  // height, clipped to that rectangle.
  int32_t end = x + w;
  int32_t col = x;
  while (col < end) {
    const DrawRect* hit = nullptr;
    ListNode* node = list->count > 0 ? list->head : nullptr;
    for (; node != nullptr; node = node->next) {
      auto* r = static_cast<const DrawRect*>(node->data);
      // The first match in list order wins, and far edges are exclusive here, unlike in
      // GW_NextClipRect.
      if (r != nullptr && col >= r->x && col <= r->x + r->w - 1 && y >= r->y && y <= r->y + r->h - 1) {
        hit = r;
        break;
      }
    }
    if (hit == nullptr) {
      ++col;
      continue;
    }
    // One run reaches to the right edge of the rectangle found, and the search starts again behind
    // it, so overlapping rectangles do not blend a column twice. With rectangles 0..9 and 5..14
    // and a box of columns 0..19, the runs are 0..9 and 10..14.
    int32_t runEnd = std::min(int32_t(hit->x + hit->w), end);
    // Cuts off the part of the full-height run that lies outside the rectangle.
    GW_ClipToRect(hit);
    dc.blendFillRect(Rect::xywh(col, y, runEnd - col, h), colour, alpha);
    col = runEnd;
  }
  // Otherwise the last run's rectangle would go on clipping later drawing.
  dc.selectClipRegion(nullptr);
}

void dot(int32_t x, int32_t y, ColorRef colour, int32_t width) {
  if (width == 1) {
    GW_SetPixel(x, y, colour);
  } else if (width <= 6) {
    for (const DotRow& r : dotRows(width)) GW_FillRect(x + r.x0, y + r.dy, r.x1 - r.x0 + 1, 1, colour);
  } else {
    // The box starts (width - 1) / 2 before the centre: 3 pixels for width 7, which leaves 3 on
    // the other side too.
    DRAW_fillEllipse(x - (width - 1) / 2, y - (width - 1) / 2, width, width, colour);
  }
}

void blendDot(int32_t x, int32_t y, ColorRef colour, uint8_t alpha, int32_t width) {
  if (width == 1) {
    GW_BlendPixel(x, y, colour, alpha);
  } else if (width <= 6) {
    // Each row of the table has its own dy, so no pixel of the dot is blended twice.
    for (const DotRow& r : dotRows(width)) blendRect(colour, alpha, x + r.x0, y + r.dy, r.x1 - r.x0 + 1, 1);
  } else {
    DRAW_fillEllipseAlpha(x - (width - 1) / 2, y - (width - 1) / 2, width, width, colour, alpha);
  }
}

std::vector<Point> pointList(const int16_t* xs, const int16_t* ys, int32_t count, int32_t dx, int32_t dy) {
  std::vector<Point> pts;
  // Null arrays or a count of 0 or less give an empty list.
  if (xs == nullptr || ys == nullptr || count <= 0) return pts;
  // The spare place is for the point polylineWide appends to a closed outline.
  pts.reserve(size_t(count) + 1);
  for (int32_t i = 0; i < count; ++i) pts.push_back({xs[i] + dx, ys[i] + dy});
  return pts;
}

void polylineWide(std::vector<Point> pts, ColorRef colour, int32_t width, bool closed) {
  if (mem() == nullptr || pts.size() < 2) return;
  // `pts` is passed by value, so closing it does not touch the caller's list.
  if (closed) pts.push_back(pts.front());
  // Open lines stop at their end points; closed outlines keep the default caps
  // so that the joint at the first point has no gap.
  pgfx::Pen pen = closed ? pgfx::Pen::solid(colour, width) : pgfx::Pen::flat(colour, width);
  pgfx::Pen old = mem()->selectPen(pen);
  perClip([&](pgfx::Dc& dc) { dc.polyline(pts); });
  mem()->selectPen(old);
}

void fillPolygonPts(const std::vector<Point>& pts, ColorRef colour) {
  if (mem() == nullptr || pts.empty()) return;
  // The outline gets the fill colour too, so the polygon's border does not show another pen's
  // colour.
  GW_SelectPen(colour, 1);
  GW_SelectBrush(colour);
  perClip([&](pgfx::Dc& dc) {
    // A single point encloses no area and is drawn as a pixel instead.
    if (pts.size() == 1)
      dc.setPixel(pts[0].x, pts[0].y, colour);
    else
      dc.polygon(pts);
  });
}

// Doubling both sides avoids fractions: 7 / 2 gives (14 + 2) / 4 = 4. Negative values are rounded
// as positive ones and negated, so -7 / 2 gives -4 and lines slope the same way in both
// directions.
int32_t roundDiv(int64_t num, int64_t den) {
  // to nearest, halves away from zero; den > 0
  return int32_t(num >= 0 ? (2 * num + den) / (2 * den) : -((-2 * num + den) / (2 * den)));
}

// Dashed one-pixel lines of a styled line (line types other than 0).
void dashedLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2, ColorRef colour, int32_t lineType, int32_t width) {
  // The pen stays one pixel wide; the line's width comes from drawing parallel thin lines, one for
  // each offset k.
  GW_SelectPen(colour, 1);
  bool majorX = std::abs(x2 - x1) >= std::abs(y2 - y1);
  // Walk from the end with the smaller coordinate along the major axis.
  if ((majorX && x2 < x1) || (!majorX && y2 < y1)) {
    std::swap(x1, x2);
    std::swap(y1, y2);
  }
  int32_t extent = majorX ? x2 - x1 : y2 - y1;
  int32_t minorDelta = majorX ? y2 - y1 : x2 - x1;
  // Length of segment s: long ones are 6 widths, short ones 2. The dash-dot kinds choose by
  // position, with a long one every second or every third segment.
  auto segment = [&](int32_t s) -> int64_t {
    switch (lineType) {
      case DRAW_LINE_DASH: return 6 * int64_t{width};
      case DRAW_LINE_DOT: return 2 * int64_t{width};
      case DRAW_LINE_DASH_DOT: return s % 2 == 0 ? 6 * int64_t{width} : 2 * int64_t{width};
      case DRAW_LINE_DASH_DOT_DOT: return s % 3 == 0 ? 6 * int64_t{width} : 2 * int64_t{width};
      default: return INT_MAX;  // solid: one segment
    }
  };
  // Point at distance p along the major axis, moved by k across it. From (0, 0) to (10, 4), p = 5
  // gives a minor step of 5 * 4 / 10 = 2, so (5, 2 + k).
  auto pointAt = [&](int32_t p, int32_t k) -> Point {
    int32_t minor = extent == 0 ? 0 : roundDiv(int64_t(p) * minorDelta, extent);
    if (majorX) return {x1 + p, y1 + minor + k};
    return {x1 + minor + k, y1 + p};
  };
  // Only the pen offsets whose line can reach the surface: a very wide pen would
  // otherwise walk millions of lines that all fall outside it.
  const pgfx::Surface& surface = mem()->surface();
  const int64_t across = majorX ? surface.height() : surface.width();
  const int64_t low = majorX ? std::min(y1, y2) : std::min(x1, x2);
  const int64_t high = majorX ? std::max(y1, y2) : std::max(x1, x2);
  // Width 3 gives offsets -1..1 and width 4 gives -1..2. The second bound of each limit drops
  // offsets that put the whole line before the first or behind the last row or column of the
  // surface.
  const auto kFirst = static_cast<int32_t>(std::max<int64_t>((width % 2 == 0 ? 1 : 0) - width / 2, -high));
  const auto kLast = static_cast<int32_t>(std::min<int64_t>(width / 2, across - 1 - low));
  for (int32_t k = kFirst; k <= kLast; ++k) {
    int64_t pos = 0;
    for (int32_t s = 0; pos < extent; ++s) {
      int64_t len = segment(s);
      // The last segment is cut off at the line's end.
      int64_t segEnd = (len >= extent || pos + len > extent) ? extent : pos + len;
      Point a = pointAt(int32_t(pos), k);
      Point b = pointAt(int32_t(segEnd), k);
      GW_DrawLineThin(a.x, a.y, b.x, b.y);
      // The dash-dot kinds leave a gap of one width after each segment, as their lengths differ;
      // the others leave a gap as long as the segment. At width 1 a dash-dot line starts segments
      // at 0, 8 and 12; at width 2 a dashed one starts them at 0 and 25. The sums are 64-bit, so
      // doubling INT_MAX does not overflow.
      if (lineType == DRAW_LINE_DASH_DOT || lineType == DRAW_LINE_DASH_DOT_DOT)
        pos = segEnd + width + 1;
      else
        pos = pos + 2 * len + 1;
    }
  }
}

}  // namespace

// ---------------------------------------------------------------- clip lists

bool GW_NextClipRect() {
  // Call it until it returns false: that last call resets clipStarted and lifts the clip. A caller
  // that stops sooner makes the next pass go on in the middle of the list.
  DrawContext& c = ctx();
  if (c.clipList == nullptr) {
    // Without a list there is one pass, with the device context's clip left alone, and then the
    // end.
    if (!c.clipStarted) {
      c.clipStarted = 1;
      return true;
    }
    c.clipStarted = 0;
    return false;
  }
  if (!c.clipStarted) {
    c.clipStarted = 1;
    // A list without rectangles gives no pass at all, so nothing is drawn, while a null list draws
    // everything.
    c.clipPos = c.clipList->count > 0 ? c.clipList->head : nullptr;
  }
  while (c.clipPos != nullptr) {
    ListNode* node = c.clipPos;
    // Moved on before returning, so that the next call takes up the following node.
    c.clipPos = node->next;
    auto* r = static_cast<const DrawRect*>(node->data);
    if (r == nullptr) continue;
    // The rectangle's own far edges are drawn.
    if (c.memDc) c.memDc->selectClipRect(Rect::xywh(r->x, r->y, r->w + 1, r->h + 1));
    return true;
  }
  if (c.memDc) c.memDc->selectClipRegion(nullptr);
  c.clipStarted = 0;
  return false;
}

bool GW_PointInClipList(int32_t x, int32_t y) {
  LinkedList* list = ctx().clipList;
  // No list means no restriction.
  if (list == nullptr) return true;
  ListNode* node = list->count > 0 ? list->head : nullptr;
  for (; node != nullptr; node = node->next) {
    auto* r = static_cast<const DrawRect*>(node->data);
    // Far edges count as inside, to agree with GW_NextClipRect: x = 10 and w = 5 takes columns 10
    // to 15.
    if (r != nullptr && x >= r->x && x <= r->x + r->w && y >= r->y && y <= r->y + r->h) return true;
  }
  return false;
}

// Bounding box of what drawing can reach. It may hold hidden pixels, such as those between two
// separate clip rectangles, so it serves to skip work and not to decide about a single pixel.
pgfx::Rect GW_VisibleBounds() {
  if (mem() == nullptr) return {};
  Rect visible = Rect::xywh(0, 0, ctx().width, ctx().height);
  // A clip set on the device context, for instance by DrawBoxClip, narrows the result as well.
  if (mem()->hasClip()) visible = visible.intersected(mem()->clipRegion().boundingRect());
  if (LinkedList* list = ctx().clipList; list != nullptr) {
    Rect listed{};
    bool any = false;
    for (ListNode* node = list->count > 0 ? list->head : nullptr; node != nullptr; node = node->next) {
      auto* r = static_cast<const DrawRect*>(node->data);
      if (r == nullptr) continue;
      const Rect one = Rect::xywh(r->x, r->y, r->w + 1, r->h + 1);
      // An empty rectangle must not stretch the union towards its position.
      if (one.isEmpty()) continue;
      listed = any ? Rect{std::min(listed.left, one.left), std::min(listed.top, one.top),
                          std::max(listed.right, one.right), std::max(listed.bottom, one.bottom)}
                   : one;
      any = true;
    }
    // A list with no usable rectangle shows nothing, hence the empty result.
    visible = any ? visible.intersected(listed) : Rect{};
  }
  return visible;
}

// Uses the exact size, without the extra row and column GW_NextClipRect adds. The clip stays on
// until someone replaces or removes it; the result is 1 when it was set and 0 when not.
int32_t GW_ClipToRect(const DrawRect* r) {
  if (mem() == nullptr || r == nullptr) return 0;
  mem()->selectClipRect(Rect::xywh(r->x, r->y, r->w, r->h));
  return 1;
}

DrawBoxClip::DrawBoxClip(const DrawRect& box) : dc_(mem()) {
  if (dc_ == nullptr) return;
  hadClip_ = dc_->hasClip();
  // A negative size counts as 0 and so clips everything away.
  pgfx::Region inside(Rect::xywh(box.x, box.y, std::max<int32_t>(box.w, 0), std::max<int32_t>(box.h, 0)));
  if (hadClip_) {
    before_ = dc_->clipRegion();
    // Intersecting with the clip already there means nested boxes can only narrow: columns 0..99
    // and then 50..149 leave 50..99.
    inside = before_.intersected(inside);
  }
  dc_->selectClipRegion(&inside);
}

DrawBoxClip::~DrawBoxClip() {
  // A back buffer made anew meanwhile has no clip of ours.
  if (dc_ == nullptr || dc_ != mem()) return;
  // With no clip before, null lifts ours instead of setting an empty region, which would hide
  // everything.
  dc_->selectClipRegion(hadClip_ ? &before_ : nullptr);
}

// ---------------------------------------------------------------- pixels

void GW_SetPixel(int32_t x, int32_t y, ColorRef colour) {
  DRAW_TRACE(x, y, colour);
  if (mem() == nullptr) return;
  perClip([&](pgfx::Dc& dc) { dc.setPixel(x, y, colour); });
}

void GW_BlendPixel(int32_t x, int32_t y, ColorRef colour, uint8_t alpha) {
  DRAW_TRACE(x, y, colour, alpha);
  if (mem() == nullptr || alpha == 0) return;
  uint32_t a = alpha;
  perClip([&](pgfx::Dc& dc) {
    ColorRef old = dc.getPixel(x, y);
    // A pixel that cannot be read back has no old colour to mix with, so it is left out.
    if (old == pgfx::kInvalidColor) return;
    // Weighted mean of old and new: with alpha 128, old 100 and new 200 give (100 * 127 + 200 *
    // 128) >> 8 = 149.
    auto mix = [a](uint32_t o, uint32_t n) { return (o * (255 - a) + n * a) >> 8; };
    dc.setPixel(x, y, pgfx::rgb(uint8_t(mix(pgfx::redOf(old), pgfx::redOf(colour))),
                                uint8_t(mix(pgfx::greenOf(old), pgfx::greenOf(colour))),
                                uint8_t(mix(pgfx::blueOf(old), pgfx::blueOf(colour)))));
  });
}

// ---------------------------------------------------------------- lines

void GW_DrawLineThin(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  DRAW_TRACE(x1, y1, x2, y2);
  if (mem() == nullptr) return;
  // Draws with the pen the caller selected. The start is set again in every pass because lineTo
  // moves the current position.
  perClip([&](pgfx::Dc& dc) {
    dc.moveTo(x1, y1);
    dc.lineTo(x2, y2);
  });
}

void GW_DrawLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2, ColorRef colour, int32_t width) {
  DRAW_TRACE(x1, y1, x2, y2, colour, width);
  if (mem() == nullptr || width < 1) return;
  if (x1 == x2 && y1 == y2) {
    dot(x1, y1, colour, width);
  } else if (y1 == y2) {
    // Straight lines become rectangles that include both end pixels. The width is spread about the
    // line: at y = 10, width 3 covers rows 9..11 and width 4 rows 8..11.
    GW_FillRect(std::min(x1, x2), y1 - (width >> 1), std::abs(x2 - x1) + 1, width, colour);
  } else if (x1 == x2) {
    GW_FillRect(x1 - (width >> 1), std::min(y1, y2), width, std::abs(y2 - y1) + 1, colour);
  } else {
    // The flat pen keeps a slanted line from reaching beyond its end points.
    pgfx::Pen old = mem()->selectPen(pgfx::Pen::flat(colour, width));
    perClip([&](pgfx::Dc& dc) {
      dc.moveTo(x1, y1);
      dc.lineTo(x2, y2);
    });
    mem()->selectPen(old);
  }
}

void GW_DrawLineBlend(int32_t x1, int32_t y1, int32_t x2, int32_t y2, ColorRef colour, uint8_t alpha,
                      int32_t width, int32_t excludeEnd) {
  DRAW_TRACE(x1, y1, x2, y2, colour, alpha, width, excludeEnd);
  if (mem() == nullptr || width <= 0 || alpha == 0) return;
  int32_t half = width >= 2 ? width / 2 : 0;
  if (x1 == x2 && y1 == y2) {
    blendDot(x1, y1, colour, alpha, width);
    return;
  }
  if (y1 == y2 || x1 == x2) {
    bool horizontal = y1 == y2;
    int32_t a = horizontal ? x1 : y1;
    int32_t b = horizontal ? x2 : y2;
    int32_t len = std::abs(b - a) + (excludeEnd ? 0 : 1);
    int32_t from = std::min(a, b);
    // From 10 to 4 the length is 6 and the start becomes 5, so columns 5..10 are blended and 4 is
    // not. When the line runs upwards the shorter length alone leaves out the end.
    if (excludeEnd && b < a) from = b + 1;  // the end point is the one left out
    if (horizontal)
      blendRect(colour, alpha, from, y1 - half, len, width);
    else
      blendRect(colour, alpha, x1 - half, from, width, len);
    return;
  }
  bool majorX = std::abs(x2 - x1) >= std::abs(y2 - y1);
  // Step from the smaller to the larger major coordinate.
  int32_t sx = x1, sy = y1, ex = x2, ey = y2;
  // Remembers that the caller's end point is now the start, since excludeEnd refers to the
  // caller's order.
  bool endIsStart = majorX ? x2 < x1 : y2 < y1;
  if (endIsStart) {
    std::swap(sx, ex);
    std::swap(sy, ey);
  }
  int32_t major = majorX ? ex - sx : ey - sy;
  int32_t minorDelta = majorX ? ey - sy : ex - sx;
  // Each major step blends one strip of `width` pixels across the line. The strips do not overlap,
  // so no pixel takes the colour twice.
  int32_t base = (majorX ? sy : sx) - half;
  int64_t den = int64_t(major) + 1;
  int64_t round = (int64_t(major) + 2) / 2;
  for (int32_t k = 0; k <= major; ++k) {
    // After a swap the caller's end point is step 0, otherwise it is the last step.
    if (excludeEnd && k == (endIsStart ? 0 : major)) continue;
    int64_t num = int64_t(k) * minorDelta;
    // Rounded to nearest over major + 1 steps: from (0, 0) to (4, 2), with den 5 and round 3, the
    // minor offsets are 0, 1, 1, 1, 2.
    int64_t q = num > 0 ? (num + round) / den : (num - round) / den;
    int32_t m = base + int32_t(q);
    int32_t px = majorX ? sx + k : m;
    int32_t py = majorX ? m : sy + k;
    if (width == 1)
      GW_BlendPixel(px, py, colour, alpha);
    else if (majorX)
      blendRect(colour, alpha, px, py, 1, width);
    else
      blendRect(colour, alpha, px, py, width, 1);
  }
}

void GW_DrawStyledLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2, ColorRef colour, int32_t lineType,
                       int32_t width, int32_t arrows, int32_t leftToRight) {
  DRAW_TRACE(x1, y1, x2, y2, colour, lineType, width, arrows, leftToRight);
  if (mem() == nullptr || lineType == DRAW_LINE_NONE) return;
  // A line without length has no direction for arrows or dashes and is drawn as a dot.
  if (x1 == x2 && y1 == y2) {
    if (width > 1)
      DRAW_fillEllipse(x1 - width / 2, y1 - width / 2, width, width, colour);
    else if (width == 1)
      GW_SetPixel(x1, y1, colour);
    return;
  }
  if (width < 1) width = 1;
  // The swap comes before the arrow bits are read, so those then refer to the swapped ends.
  if (leftToRight && x2 < x1) {
    std::swap(x1, x2);
    std::swap(y1, y2);
  }
  if (arrows & (DRAW_ARROW_START | DRAW_ARROW_END)) {
    int32_t dx = x2 - x1, dy = y2 - y1;
    double o;
    if (dx == 0)
      o = dy > 0 ? kPi / 2 : 3 * kPi / 2;
    else if (dy == 0)
      o = dx > 0 ? 0 : kPi;
    else
      o = std::atan2(double(dy), double(dx));
    // Widths up to 4 share a head length of 16 pixels; width 6 gives 24. The wings open 20 degrees
    // to either side of the line.
    double len = 4.0 * std::max(width, 4);
    double wing = 20.0 * kPi / 180.0;
    // `sign` is 1 at the start and -1 at the end, so that the wings lie back along the line from
    // the tip.
    auto head = [&](int32_t tx, int32_t ty, double sign) {
      std::vector<Point> pts = {
          {tx, ty},
          {tx + int32_t(std::lround(sign * len * std::cos(o - wing))),
           ty + int32_t(std::lround(sign * len * std::sin(o - wing)))},
          {tx + int32_t(std::lround(sign * len * std::cos(o + wing))),
           ty + int32_t(std::lround(sign * len * std::sin(o + wing)))}};
      fillPolygonPts(pts, colour);
      polylineWide(pts, colour, 1, true);
    };
    // The line is shortened by 3 widths, less than the head's depth of at least 4 widths * cos
    // 20°, about 3.76. So it ends inside the head and does not blunt the tip.
    double shortenX = 3.0 * width * std::cos(o), shortenY = 3.0 * width * std::sin(o);
    if (arrows & DRAW_ARROW_START) {
      head(x1, y1, 1.0);
      x1 += int32_t(std::lround(shortenX));
      y1 += int32_t(std::lround(shortenY));
    }
    if (arrows & DRAW_ARROW_END) {
      // The head is drawn first, with its tip at the original end; only then is the line's end
      // pulled back.
      head(x2, y2, -1.0);
      x2 -= int32_t(std::lround(shortenX));
      y2 -= int32_t(std::lround(shortenY));
    }
  }
  if (lineType == DRAW_LINE_SOLID)
    GW_DrawLine(x1, y1, x2, y2, colour, width);
  else
    dashedLine(x1, y1, x2, y2, colour, lineType, width);
}

void GW_DrawArc(int32_t x, int32_t y, int32_t radius, float startAngle, float sweep, ColorRef colour,
                int32_t lineType, int32_t width) {
  DRAW_TRACE(x, y, radius, startAngle, sweep, colour, lineType, width);
  if (mem() == nullptr || radius == 0 || sweep == 0.0f) return;
  // A full circle is left to the ellipse code, in a box of twice the radius.
  if (sweep == 360.0f) {
    DRAW_ellipseFrameStyled(x - radius, y - radius, 2 * radius, 2 * radius, colour, lineType, width);
    return;
  }
  if (lineType != DRAW_LINE_SOLID && lineType != DRAW_LINE_DASH && lineType != DRAW_LINE_DOT) return;
  GW_SelectPen(colour, width);
  constexpr double kToRad = 6.283 / 360.0;
  // Puts the current position on the arc's first point, because angleArc joins the current
  // position to the arc with a line. The sine is subtracted since y grows downwards while angles
  // run anticlockwise.
  auto moveToAngle = [&](pgfx::Dc& dc, double deg) {
    dc.moveTo(x + int32_t(radius * std::cos(deg * kToRad)), y - int32_t(radius * std::sin(deg * kToRad)));
  };
  if (lineType == DRAW_LINE_SOLID) {
    perClip([&](pgfx::Dc& dc) {
      moveToAngle(dc, startAngle);
      dc.angleArc(x, y, radius, startAngle, sweep);
    });
    return;
  }
  double r = radius;
  // Arc length divided by radius gives the angle in radians, turned into degrees below. A dash at
  // width 2 and radius 40 is 8 / 40 = 0.2, or about 11.5 degrees.
  double l = lineType == DRAW_LINE_DASH ? 4.0 * width / r : width / (4.5 * r);
  l = l * 360.0 / 6.283;
  // With a length of 0 the loop below would not move on.
  if (l == 0) l = 0.1;
  if (l > std::fabs(sweep)) l = std::fabs(sweep);
  double dir = sweep > 0 ? 1.0 : -1.0;
  double end = double(startAngle) + sweep;
  // Measured from start to start: a dash is followed by a gap of its own length, a dot by a gap of
  // 8 lengths.
  double step = lineType == DRAW_LINE_DASH ? 2 * l : 9 * l;
  for (double a = startAngle; dir > 0 ? a < end : a > end; a += dir * step) {
    double dash = l;
    // The last dash is cut to end with the arc; the next line does the same for a negative sweep.
    if (dir > 0 && a + dash > end) dash = end - a;
    if (dir < 0 && a - dash < end) dash = a - end;
    perClip([&](pgfx::Dc& dc) {
      moveToAngle(dc, a);
      dc.angleArc(x, y, radius, float(a), float(dir * dash));
    });
  }
}

// ---------------------------------------------------------------- rectangles

int32_t GW_FillRect(int32_t x, int32_t y, int32_t w, int32_t h, ColorRef colour) {
  DRAW_TRACE(x, y, w, h, colour);
  if (mem() == nullptr) return 0;
  // Negative sizes are accepted. The result is 0 whether or not anything was drawn.
  normalise(x, y, w, h);
  if (w == 0 || h == 0) return 0;
  GW_SelectBrush(colour);
  Rect r = Rect::xywh(x, y, w, h);
  perClip([&](pgfx::Dc& dc) { dc.fillRect(r, dc.brush()); });
  return 0;
}

void GW_FillRectAlpha(int32_t x, int32_t y, int32_t w, int32_t h, ColorRef colour, uint8_t alpha) {
  DRAW_TRACE(x, y, w, h, colour, alpha);
  if (h == 0 || alpha == 0) return;
  // Full opacity needs no mixing and goes through the plain fill.
  if (alpha == 255) {
    if (w != 0) GW_FillRect(x, y, w, h, colour);
    return;
  }
  normalise(x, y, w, h);
  blendRect(colour, alpha, x, y, w, h);
}

void GW_BlendFillRect(ColorRef colour, uint8_t alpha, DrawRect r) {
  DRAW_TRACE(colour, alpha, r);
  // Sizes are not normalised here, so a negative width or height draws nothing.
  blendRect(colour, alpha, r.x, r.y, r.w, r.h);
}

int32_t GW_DrawRectFrame(int32_t x, int32_t y, int32_t w, int32_t h, ColorRef colour, int32_t width) {
  DRAW_TRACE(x, y, w, h, colour, width);
  if (mem() == nullptr || width < 1) return 0;
  normalise(x, y, w, h);
  if (width > 1) {
    // Centred on the rectangle's edge.
    x -= width / 2;
    // With x = 10, w = 20 and width 3 the frame covers 9..30: the left band 9..11 is centred on
    // column 10, the right one 28..30 on column 29. Width 4 covers 8..31.
    y -= width / 2;
    w += width & ~1;
    h += width & ~1;
  }
  GW_FillRect(x, y, w, width, colour);
  if (h > width) GW_FillRect(x, y + h - width, w, width, colour);
  // The side bands fill only the rows between the top and bottom bands, so they are left out when
  // those already meet.
  if (h > 2 * width) {
    GW_FillRect(x, y + width, width, h - 2 * width, colour);
    if (w > width) GW_FillRect(x + w - width, y + width, width, h - 2 * width, colour);
  }
  return 0;
}

void GW_FillRoundRect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t corner) {
  DRAW_TRACE(x, y, w, h, corner);
  if (mem() == nullptr) return;
  // The fill takes the current text colour, without the bits above the three channels.
  ColorRef c = ctx().textColor & 0xFFFFFF;
  GW_SelectPen(c, 1);
  GW_SelectBrush(c);
  Rect r = Rect::xywh(x, y, w, h);
  perClip([&](pgfx::Dc& dc) { dc.roundRect(r, corner, corner); });
}

void GW_DrawRoundRectFrame(int32_t x, int32_t y, int32_t w, int32_t h, int32_t corner, ColorRef colour,
                           int32_t width) {
  DRAW_TRACE(x, y, w, h, corner, colour, width);
  if (mem() == nullptr) return;
  GW_SelectPen(colour, width);
  // The null brush leaves the inside untouched, so only the outline is drawn.
  pgfx::Brush old = mem()->selectBrush(pgfx::Brush::null());
  Rect r = Rect::xywh(x, y, w, h);
  perClip([&](pgfx::Dc& dc) { dc.roundRect(r, corner, corner); });
  mem()->selectBrush(old);
}

// ---------------------------------------------------------------- ellipses

void GW_FillEllipseSolid(int32_t x, int32_t y, int32_t w, int32_t h, ColorRef colour) {
  DRAW_TRACE(x, y, w, h, colour);
  if (mem() == nullptr) return;
  GW_SelectPen(colour, 1);
  GW_SelectBrush(colour);
  Rect r = Rect::xywh(x, y, w, h);
  perClip([&](pgfx::Dc& dc) { dc.ellipse(r); });
}

void GW_FillEllipseFramed(int32_t x, int32_t y, int32_t w, int32_t h, ColorRef fillColour, ColorRef lineColour) {
  DRAW_TRACE(x, y, w, h, fillColour, lineColour);
  if (mem() == nullptr) return;
  GW_SelectPen(lineColour, 1);
  GW_SelectBrush(fillColour);
  Rect r = Rect::xywh(x, y, w, h);
  perClip([&](pgfx::Dc& dc) { dc.ellipse(r); });
}

void GW_DrawEllipseFrame(int32_t x, int32_t y, int32_t w, int32_t h, ColorRef colour, int32_t penStyle,
                         int32_t width) {
  DRAW_TRACE(x, y, w, h, colour, penStyle, width);
  if (mem() == nullptr) return;
  // A number outside 0..5 names no pen style and is drawn solid.
  pgfx::PenStyle style = penStyle >= 0 && penStyle <= 5 ? pgfx::PenStyle(penStyle) : pgfx::PenStyle::Solid;
  pgfx::Pen oldPen = mem()->selectPen(pgfx::Pen{style, width, colour});
  pgfx::Brush oldBrush = mem()->selectBrush(pgfx::Brush::null());
  Rect r = Rect::xywh(x, y, w, h);
  perClip([&](pgfx::Dc& dc) { dc.ellipse(r); });
  mem()->selectPen(oldPen);
  mem()->selectBrush(oldBrush);
}

// ---------------------------------------------------------------- polylines and polygons

void GW_DrawPolylineWide(const int16_t* xs, const int16_t* ys, int32_t count, int32_t dx, int32_t dy,
                         ColorRef colour, int32_t width, int32_t closed) {
  DRAW_TRACE(DrawTracePoints{xs, ys, count}, dx, dy, colour, width, closed);
  if (count < 2) return;
  polylineWide(pointList(xs, ys, count, dx, dy), colour, width, closed != 0);
}

void GW_DrawPolylineStyled(const int16_t* xs, const int16_t* ys, int32_t count, int32_t dx, int32_t dy,
                           ColorRef colour, int32_t lineType, int32_t width, int32_t arrows) {
  DRAW_TRACE(DrawTracePoints{xs, ys, count}, dx, dy, colour, lineType, width, arrows);
  if (mem() == nullptr || lineType == DRAW_LINE_NONE || count < 2) return;
  std::vector<Point> pts = pointList(xs, ys, count, dx, dy);
  if (pts.size() < 2) return;
  // Two points are one styled line and need no joints.
  if (pts.size() == 2) {
    GW_SelectPen(colour, width);
    GW_DrawStyledLine(pts[0].x, pts[0].y, pts[1].x, pts[1].y, colour, lineType, width, arrows, 0);
    return;
  }
  // Drawn in one piece, so that the pen makes the joints.
  if (lineType == DRAW_LINE_SOLID && (arrows & (DRAW_ARROW_START | DRAW_ARROW_END)) == 0) {
    polylineWide(pts, colour, width, false);
    return;
  }
  struct Segment {
    Point a, b;
  };
  std::vector<Segment> segs;
  // Repeated points are dropped. Otherwise a segment without length could come first or last and
  // take the arrow, though it has no direction.
  for (size_t i = 1; i < pts.size(); ++i)
    if (!(pts[i] == pts[i - 1])) segs.push_back({pts[i - 1], pts[i]});
  for (size_t i = 0; i < segs.size(); ++i) {
    // The start arrow goes to the first segment and the end arrow to the last; a single segment
    // can carry both.
    int32_t a = 0;
    if (i == 0) a |= arrows & DRAW_ARROW_START;
    if (i + 1 == segs.size()) a |= arrows & DRAW_ARROW_END;
    GW_DrawStyledLine(segs[i].a.x, segs[i].a.y, segs[i].b.x, segs[i].b.y, colour, lineType, width, a, 0);
  }
  if (width > 2) {
    // Square the joints where a horizontal segment meets a vertical one.
    for (size_t i = 1; i < segs.size(); ++i) {
      const Segment& p = segs[i - 1];
      const Segment& n = segs[i];
      bool pH = p.a.y == p.b.y, pV = p.a.x == p.b.x, nH = n.a.y == n.b.y, nV = n.a.x == n.b.x;
      // No segment here has equal ends, so none is both horizontal and vertical. Joints with a
      // slanted segment stay as drawn.
      if ((pH && nV) || (pV && nH)) {
        int32_t side = 2 * (width / 2);
        GW_FillRect(n.a.x - width / 2 + 1, n.a.y - width / 2 + 1, side, side, colour);
      }
    }
  }
}

void GW_DrawPolygonFrame(const int16_t* xs, const int16_t* ys, int32_t count, int32_t dx, int32_t dy,
                         ColorRef colour, int32_t lineType, int32_t width) {
  DRAW_TRACE(DrawTracePoints{xs, ys, count}, dx, dy, colour, lineType, width);
  if (mem() == nullptr || lineType == DRAW_LINE_NONE || width <= 0 || count < 2) return;
  std::vector<Point> pts = pointList(xs, ys, count, dx, dy);
  if (lineType == DRAW_LINE_SOLID) {
    polylineWide(pts, colour, width, true);
    return;
  }
  GW_SelectPen(colour, width);
  // Each side is a line of its own, so the dash pattern starts anew at every corner.
  for (size_t i = 1; i < pts.size(); ++i)
    if (!(pts[i] == pts[i - 1]))
      GW_DrawStyledLine(pts[i - 1].x, pts[i - 1].y, pts[i].x, pts[i].y, colour, lineType, width, 0, 1);
  // The closing side is needed only when the list does not already end on its first point.
  if (!(pts.back() == pts.front()))
    GW_DrawStyledLine(pts.back().x, pts.back().y, pts.front().x, pts.front().y, colour, lineType, width, 0, 1);
}

void GW_FillPolygon(const int16_t* xs, const int16_t* ys, int32_t count, int32_t dx, int32_t dy,
                    ColorRef colour) {
  DRAW_TRACE(DrawTracePoints{xs, ys, count}, dx, dy, colour);
  if (count <= 0) return;
  fillPolygonPts(pointList(xs, ys, count, dx, dy), colour);
}

// ---------------------------------------------------------------- text

void GW_DrawTextRect(const char* text, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t format) {
  DRAW_TRACE(text, x, y, w, h, format);
  if (mem() == nullptr || text == nullptr) return;
  // The extra 1 takes in the box's far edges, as the clip rectangles of GW_NextClipRect do.
  Rect box{x, y, x + w + 1, y + h + 1};
  uint32_t f = format | pgfx::kTextNoPrefix | pgfx::kTextSingleLine;
  GW_SelectFont();  // the entry may have been chosen without making its font yet
  perClip([&](pgfx::Dc& dc) { dc.drawText(text, box, f); });
}

ColorRef GW_SetTextColor(ColorRef colour) {
  DrawContext& c = ctx();
  if (!c.memDc) return 0;
  ColorRef previous = c.memDc->setTextColor(colour);
  // Kept in the context as well because GW_FillRoundRect fills with it. Without a device context
  // neither copy changes and the result is 0.
  c.textColor = colour;
  return previous;
}

int32_t GW_TextWidth(const char* text, int32_t maxWidth, int32_t* count) {
  DrawContext& c = ctx();
  // Measuring needs a device context, so one is made if there is none yet.
  if (!c.memDc) GW_CreateVirtualHDC();
  GW_SelectFont();
  int32_t sum = 0;
  int32_t n = 0;
  if (text != nullptr) {
    for (char32_t ch : pgfx::utf8ToCodePoints(text)) {
      int32_t cw = c.memDc ? c.memDc->charWidth(ch) : 0;
      // A character without a usable width counts as 6 pixels, so the sum still grows.
      if (cw <= 0) cw = 6;
      // Stops before the first character that does not fit: widths 7, 7, 7 with maxWidth 20 give
      // 14 and a count of 2. The count is in code points, not bytes.
      if (sum + cw > maxWidth) break;
      sum += cw;
      ++n;
    }
  }
  if (count != nullptr) *count = n;
  return sum;
}

void GW_SelectFont() {
  DrawContext& c = ctx();
  FontEntry* f = c.font;
  if (f == nullptr || f->name[0] == '\0') return;
  // The font is remembered by the entry's address alone. An entry whose name, size or style
  // changes in place keeps its old font until fontKey is cleared.
  if (c.fontHandle && c.fontKey == f) return;
  if (!c.memDc) GW_CreateVirtualHDC();
  if (!c.memDc) return;
  pgfx::FontSpec spec;
  spec.face = f->name;
  spec.height = f->size + 3;
  spec.weight = (f->style & GFX_FONT_BOLD) ? 700 : 400;
  spec.italic = (f->style & GFX_FONT_ITALIC) != 0;
  spec.underline = (f->style & GFX_FONT_UNDERLINE) != 0;
  spec.strikeOut = (f->style & GFX_FONT_STRIKEOUT) != 0;
  pgfx::Font font = pgfx::Font::create(spec);
  c.memDc->selectFont(font);
  if (!font) {
    if (cfg.debug_level >= 1) {
      LOG_print(1, "Failed to create font, error: %lu\n", (unsigned long)pgfx::lastError());
      LOG_print(1, " Name : \"%s\"\n", f->name);
      LOG_print(1, " Style: \"%d\"\n", int(f->style));
      LOG_print(1, " Size : \"%d\"\n", int(f->size));
    }
    // Forgetting the key makes the next call try again instead of taking the failed font as
    // selected.
    c.fontHandle = pgfx::Font();
    c.fontKey = nullptr;
    return;
  }
  c.fontHandle = font;
  c.fontKey = f;
}

// ---------------------------------------------------------------- inverted outlines

void GW_InvertRectFrame(pgfx::Dc* dc, int32_t x, int32_t y, int32_t w, int32_t h) {
  if (dc == nullptr) return;
  normalise(x, y, w, h);
  pgfx::Pen oldPen = dc->selectPen(pgfx::Pen::solid(0, 1));
  // Inverts what is there, whatever the pen's colour, so drawing the same frame a second time
  // removes it.
  pgfx::PenMix oldMix = dc->setPenMix(pgfx::PenMix::NotDest);
  // The first corner is repeated to close the outline, and w - 1 and h - 1 keep the far edges
  // inside the rectangle.
  const Point pts[] = {{x, y}, {x + w - 1, y}, {x + w - 1, y + h - 1}, {x, y + h - 1}, {x, y}};
  // The clip list belongs to the back buffer; any other device context is drawn on directly.
  if (dc == mem())
    perClip([&](pgfx::Dc& d) { d.polyline(pts); });
  else
    dc->polyline(pts);
  dc->setPenMix(oldMix);
  dc->selectPen(oldPen);
}

void GW_InvertRectFrameOnScreen(int32_t onWindow, int32_t x, int32_t y, int32_t w, int32_t h) {
  DRAW_TRACE(onWindow, x, y, w, h);
  DrawContext& c = ctx();
  if (!c.valid || !c.memDc) return;
  if (!onWindow) {
    GW_InvertRectFrame(c.memDc.get(), x, y, w, h);
    return;
  }
  pgfx::Dc* window = GW_GetWindowDC();
  if (window == nullptr || window != c.windowDc.get()) return;
  pgfx::Point origin;
  GW_GetViewOrigin(&origin);
  // From page to window coordinates: the view's origin is taken off.
  x -= origin.x;
  y -= origin.y;
  int32_t vw = 0, vh = 0;
  DRAW_viewSize(&vw, &vh);
  // A frame that does not lie wholly within the view is left out altogether, not cut at the edge.
  if (x >= 0 && y >= 0 && x + w < vw && y + h < vh) GW_InvertRectFrame(window, x, y, w, h);
}
