// Drawing contexts: state, clipping, pixels, lines, shapes and fills.
#include "platform/gfx_dc.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>

#include "platform/gfx_internal.h"

namespace pgfx {
namespace detail {

// Carries out a drawing context's state changes and its pixel, line, shape and fill operations on
// a target surface. The selected region is reduced to clipRects, rectangles already cut to the
// surface, which must be rebuilt whenever the surface or the region changes. An operation that
// reaches pixels first opens a DrawScope, which refuses lost surfaces and locks shared ones, then
// draws within clipRects and reports the changed area through touched(). When the scope ends, it
// unlocks and passes the merged area to the surface's listener. One-pixel lines are stepped here,
// while wide pens, polygons, rounded boxes and arcs go to the scan and geometry helpers.
void DcState::refreshClip() {
  clipRects.clear();
  Surface::Impl* t = target();
  // Without a surface the list stays empty, so inClip refuses all coordinates and the fill loops
  // have nothing to visit.
  if (t == nullptr) return;
  Rect bounds = t->bounds();
  // No region means the whole surface, while a selected but empty region leaves no rectangles and
  // so hides everything.
  if (!clip) {
    clipRects.push_back(bounds);
    return;
  }
  for (const Rect& r : clip->rects()) {
    // Cutting to the surface here is what lets callers use row(y) and x without further range
    // checks once a pixel lies in clipRects.
    Rect i = r.intersected(bounds);
    if (!i.isEmpty()) clipRects.push_back(i);
  }
}

bool DcState::inClip(int32_t x, int32_t y) const {
  for (const Rect& r : clipRects)
    if (r.contains(x, y)) return true;
  return false;
}

// The bounding box can cover pixels outside the clip: {0,0,10,10} and {20,5,30,15} give
// {0,0,30,15}, which contains the hidden pixel (15,7). Use it to narrow work, and still test
// inClip or the single rectangles before writing.
Rect DcState::clipBounds() const {
  if (clipRects.empty()) return {};
  Rect b = clipRects.front();
  for (const Rect& r : clipRects) {
    b.left = std::min(b.left, r.left);
    b.top = std::min(b.top, r.top);
    b.right = std::max(b.right, r.right);
    b.bottom = std::max(b.bottom, r.bottom);
  }
  return b;
}

// A null target returns without setting an error code, a lost surface sets one. Both leave before
// ok_ is set, and callers must check ok() before they touch pixels.
DrawScope::DrawScope(Surface::Impl* target, Surface::Impl* source) : target_(target) {
  if (target == nullptr) return;
  if (target->lost || (source != nullptr && source->lost)) {
    setLastError(kErrorInvalidHandle);
    return;
  }
  bool lockTarget = target->shared;
  // When source and target are the same surface it is locked once, because a std::mutex must not
  // be locked twice by one thread.
  bool lockSource = source != nullptr && source != target && source->shared;
  if (lockTarget && lockSource) {
    // Both locks are created open and taken together by std::lock, so one thread copying A to B
    // and another copying B to A cannot deadlock.
    lockA_ = std::unique_lock<std::mutex>(target->mutex, std::defer_lock);
    lockB_ = std::unique_lock<std::mutex>(source->mutex, std::defer_lock);
    std::lock(lockA_, lockB_);
  } else if (lockTarget) {
    lockA_ = std::unique_lock<std::mutex>(target->mutex);
  } else if (lockSource) {
    lockB_ = std::unique_lock<std::mutex>(source->mutex);
  }
  ok_ = true;
}

DrawScope::~DrawScope() {
  std::function<void(const Rect&)> listener;
  // The listener is copied while the lock is still held and called only after unlocking. Called
  // under the lock, a listener that draws on or reads this surface would block on the mutex its
  // own thread holds.
  if (ok_ && target_->shared && !changed_.isEmpty()) listener = target_->listener;
  if (lockA_.owns_lock()) lockA_.unlock();
  if (lockB_.owns_lock()) lockB_.unlock();
  if (listener) listener(changed_);
}

// Grows one box around all reported areas, so {0,0,2,2} and {10,10,12,12} become {0,0,12,12} and
// the listener gets a single call per scope.
void DrawScope::touched(const Rect& r) {
  if (r.isEmpty()) return;
  // The first area replaces the empty box instead of being merged, or the empty box's own
  // coordinates would stretch the result.
  if (changed_.isEmpty()) {
    changed_ = r;
    return;
  }
  changed_.left = std::min(changed_.left, r.left);
  changed_.top = std::min(changed_.top, r.top);
  changed_.right = std::max(changed_.right, r.right);
  changed_.bottom = std::max(changed_.bottom, r.bottom);
}

namespace {
// Entries alternate between on and off, starting with on, and dashOn relies on that order.
constexpr std::array<int32_t, 2> kDash{18, 6};
constexpr std::array<int32_t, 2> kDot{3, 3};
constexpr std::array<int32_t, 4> kDashDot{9, 6, 3, 6};
constexpr std::array<int32_t, 6> kDashDotDot{9, 3, 3, 3, 3, 3};
}  // namespace

// The spans point at constants with static lifetime, so callers may keep them. Solid and Null
// yield an empty pattern, which dashOn treats as on everywhere.
std::span<const int32_t> dashPattern(PenStyle style) {
  switch (style) {
    case PenStyle::Dash: return kDash;
    case PenStyle::Dot: return kDot;
    case PenStyle::DashDot: return kDashDot;
    case PenStyle::DashDotDot: return kDashDotDot;
    default: return {};
  }
}

// Reduces the phase to one period, then subtracts entries until one contains it; even entries are
// on. For DashDot (period 24) phase 40 becomes 16, minus 9 is 7, minus 6 is 1, which falls in the
// third entry of 3, so the pixel is drawn. Phases are expected to be zero or more.
bool dashOn(std::span<const int32_t> pattern, int32_t phase) {
  if (pattern.empty()) return true;
  int32_t period = 0;
  for (int32_t n : pattern) period += n;
  int32_t p = phase % period;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (p < pattern[i]) return i % 2 == 0;
    p -= pattern[i];
  }
  return true;
}

}  // namespace detail

using detail::DcState;
using detail::DrawScope;

namespace {

Rect normalized(const Rect& r) {
  return {std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right), std::max(r.top, r.bottom)};
}

// The added 1 turns the last pixel into an exclusive edge: (3,5) and (7,5) give {3,5,8,6}.
Rect pointsBounds(Point a, Point b) {
  return {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x) + 1, std::max(a.y, b.y) + 1};
}

// One-pixel line with the pen's colour, dashes and the pen mix; every pixel
// is mixed on its own, so overlapping lines combine as often as they cross.
void thinLine(DcState& st, DrawScope& scope, Point a, Point b) {
  Surface::Impl* t = st.target();
  PixelFormat f = t->format;
  uint32_t native = toNative(f, st.pen.color);
  std::span<const int32_t> pattern = detail::dashPattern(st.pen.style);
  // Only the steps that may reach the clip are walked; the dash pattern goes on
  // as if every step had been.
  const int32_t phase = st.dashPhase;
  // The step count is the longer axis distance, taken in 64 bits because the difference of two
  // int32_t coordinates can overflow 32.
  const int64_t steps = std::max(std::abs(int64_t(b.x) - a.x), std::abs(int64_t(b.y) - a.y));
  detail::stepLineWithin(a.x, a.y, b.x, b.y, st.clipBounds(), [&](int64_t k, int32_t x, int32_t y) {
    // The walk is limited only by the bounding box of the clip, so each pixel still needs inClip,
    // which also keeps row(y) inside the surface.
    if (!detail::dashOn(pattern, int32_t(phase + k)) || !st.inClip(x, y)) return;
    uint8_t* row = t->row(y);
    detail::storePixel(f, row, x, detail::mixValue(f, st.mix, detail::loadPixel(f, row, x), native));
  });
  // Carries the pattern into the next connected line. After 20 steps with Dash the phase is 20, so
  // the next line starts with the 4 pixels left of the gap.
  st.dashPhase = int32_t(phase + steps);
  // Reports the whole span, including dash gaps and clipped parts, so the area may be larger than
  // what was drawn.
  scope.touched(pointsBounds(a, b));
}

// A box rounded by corners of doubled semi-axes A, B (the ellipse when they
// are the box's) with the brush and the pen.
bool drawRoundBox(DcState& st, const Rect& r, int64_t A, int64_t B) {
  // The scope comes before the pen and brush test, so a missing surface fails even when there
  // would be nothing to draw.
  DrawScope scope(st.target());
  if (!scope.ok()) return false;
  bool withBrush = st.brush.style != BrushStyle::Null;
  bool withPen = st.pen.style != PenStyle::Null;
  if (!withBrush && !withPen) return true;
  std::optional<ColorRef> brush = withBrush ? std::optional<ColorRef>(st.brush.color) : std::nullopt;
  const Pen& pen = st.pen;
  // Width is tested before dash style, which is why a wide dashed pen takes the wide path without
  // its style. A null pen falls through to the last branch and gets no outline, whatever its
  // width.
  if (withPen && pen.width > 1)
    detail::wideRoundBox(st, scope, r, A, B, brush, pen.color);
  else if (withPen && pen.style != PenStyle::Solid)
    detail::dashedRoundBox(st, scope, r, A, B, brush, pen.color, pen.style);
  else
    detail::scanRoundBoxShape(st, scope, r, A, B, brush, withPen ? std::optional<ColorRef>(pen.color) : std::nullopt);
  return true;
}

}  // namespace

// ---- construction and state

Dc::Dc() : st_(std::make_unique<DcState>()) {}
// Goes through selectSurface so that clipRects is built for the new surface; setting the surface
// alone would leave it empty.
Dc::Dc(Surface target) : st_(std::make_unique<DcState>()) { selectSurface(std::move(target)); }
Dc::~Dc() = default;
// A moved-from context stays usable (no surface).
Dc::Dc(Dc&& o) noexcept : st_(std::make_unique<DcState>()) { std::swap(st_, o.st_); }
// Swapping hands this context's former state, surface included, to the other one, which holds it
// until it is destroyed or reassigned.
Dc& Dc::operator=(Dc&& o) noexcept {
  std::swap(st_, o.st_);
  return *this;
}

Surface Dc::selectSurface(Surface target) {
  Surface old = std::move(st_->surface);
  st_->surface = std::move(target);
  st_->clip.reset();
  // Must run after both the surface and the clip have changed, since it reads them to rebuild
  // clipRects.
  st_->refreshClip();
  return old;
}
const Surface& Dc::surface() const { return st_->surface; }

// Like the other select and set methods below, it returns the previous value, so a caller can put
// it back after drawing.
Pen Dc::selectPen(const Pen& pen) { return std::exchange(st_->pen, pen); }
const Pen& Dc::pen() const { return st_->pen; }
Brush Dc::selectBrush(const Brush& brush) { return std::exchange(st_->brush, brush); }
const Brush& Dc::brush() const { return st_->brush; }
Font Dc::selectFont(const Font& font) { return std::exchange(st_->font, font); }
const Font& Dc::font() const { return st_->font; }

// Only the low 24 bits are kept: 0xFF123456 is stored, and later returned, as 0x123456.
ColorRef Dc::setTextColor(ColorRef c) { return std::exchange(st_->textColor, c & 0xFFFFFF); }
ColorRef Dc::textColor() const { return st_->textColor; }
ColorRef Dc::setBkColor(ColorRef c) { return std::exchange(st_->bkColor, c & 0xFFFFFF); }
ColorRef Dc::bkColor() const { return st_->bkColor; }
BkMode Dc::setBkMode(BkMode m) { return std::exchange(st_->bkMode, m); }
BkMode Dc::bkMode() const { return st_->bkMode; }
PenMix Dc::setPenMix(PenMix m) { return std::exchange(st_->mix, m); }
PenMix Dc::penMix() const { return st_->mix; }
FillMode Dc::setFillMode(FillMode m) { return std::exchange(st_->fillMode, m); }
FillMode Dc::fillMode() const { return st_->fillMode; }

void Dc::selectClipRegion(const Region* region) {
  if (region == nullptr)
    st_->clip.reset();
  else
    st_->clip = *region;
  // Drawing reads clipRects and not the region itself, so without this the old clip would stay in
  // force.
  st_->refreshClip();
}
void Dc::selectClipRect(const Rect& rect) {
  // A local region is enough because selectClipRegion stores a copy.
  Region r(rect);
  selectClipRegion(&r);
}
bool Dc::hasClip() const { return st_->clip.has_value(); }
// An empty result can mean no region or an empty one, which draw in opposite ways; hasClip tells
// them apart.
Region Dc::clipRegion() const { return st_->clip ? *st_->clip : Region(); }
bool Dc::inClip(int32_t x, int32_t y) const { return st_->inClip(x, y); }

// ---- pixels

ColorRef Dc::setPixel(int32_t x, int32_t y, ColorRef color) {
  DrawScope scope(st_->target());
  if (!scope.ok() || !st_->inClip(x, y)) return kInvalidColor;
  Surface::Impl* t = st_->target();
  uint32_t native = toNative(t->format, color);
  detail::storePixel(t->format, t->row(y), x, native);
  // A one-pixel box, as right and bottom are exclusive.
  scope.touched({x, y, x + 1, y + 1});
  return fromNative(t->format, native);
}

ColorRef Dc::getPixel(int32_t x, int32_t y) const {
  // Reading takes the scope for its lock on a shared surface; as nothing is reported as touched,
  // no listener is called.
  DrawScope scope(st_->target());
  if (!scope.ok() || !st_->inClip(x, y)) return kInvalidColor;
  Surface::Impl* t = st_->target();
  return fromNative(t->format, detail::loadPixel(t->format, t->row(y), x));
}

// ---- lines and shapes

void Dc::moveTo(int32_t x, int32_t y) {
  st_->current = {x, y};
  // Restarts the dash pattern. lineTo leaves the phase running, so a chain of one-pixel lines
  // after one moveTo shares a continuous pattern.
  st_->dashPhase = 0;
}
Point Dc::currentPosition() const { return st_->current; }

bool Dc::lineTo(int32_t x, int32_t y) {
  Point from = st_->current;
  // The position moves before any check, so it changes even with a null pen or when the call
  // fails.
  st_->current = {x, y};
  if (st_->pen.style == PenStyle::Null) return st_->target() != nullptr;
  DrawScope scope(st_->target());
  if (!scope.ok()) return false;
  if (st_->pen.width > 1) {
    const Point pts[] = {from, {x, y}};
    detail::wideLines(*st_, scope, pts, false, std::nullopt, st_->fillMode, st_->pen.color);
    return true;
  }
  thinLine(*st_, scope, from, {x, y});
  return true;
}

bool Dc::polyline(std::span<const Point> points) {
  if (points.size() < 2) return false;
  if (st_->pen.style == PenStyle::Null) return st_->target() != nullptr;
  DrawScope scope(st_->target());
  if (!scope.ok()) return false;
  if (st_->pen.width > 1) {
    detail::wideLines(*st_, scope, points, false, std::nullopt, st_->fillMode, st_->pen.color);
    return true;
  }
  st_->dashPhase = 0;
  // Each segment leaves out its end point and the next one draws it as its start. Joints are thus
  // mixed once, which matters for XorPen and NotDest, where a second pass would undo the first.
  for (size_t i = 1; i < points.size(); ++i) thinLine(*st_, scope, points[i - 1], points[i]);
  return true;
}

bool Dc::polygon(std::span<const Point> points) {
  if (points.size() < 2) return false;
  DrawScope scope(st_->target());
  if (!scope.ok()) return false;
  bool withBrush = st_->brush.style != BrushStyle::Null;
  bool withPen = st_->pen.style != PenStyle::Null;
  if (!withBrush && !withPen) return true;
  std::optional<ColorRef> brush = withBrush ? std::optional<ColorRef>(st_->brush.color) : std::nullopt;
  // Coordinates beyond the scan's reach draw nothing.
  if (withPen && st_->pen.width > 1)
    detail::wideLines(*st_, scope, points, true, brush, st_->fillMode, st_->pen.color);
  else
    detail::scanPolygon(*st_, scope, points, st_->fillMode, brush,
                        withPen ? std::optional<ColorRef>(st_->pen.color) : std::nullopt, st_->pen.style);
  return true;
}

bool Dc::ellipse(const Rect& box) {
  Rect r = normalized(box);
  // Doubled semi-axes keep half-pixel centres in whole numbers: a width of 11 gives 10, a
  // semi-axis of 5 around the middle pixel, and a width of 10 gives 9, a semi-axis of 4.5.
  return drawRoundBox(*st_, r, int64_t(r.width()) - 1, int64_t(r.height()) - 1);
}

bool Dc::roundRect(const Rect& box, int32_t cornerWidth, int32_t cornerHeight) {
  Rect r = normalized(box);
  // Negative corner sizes count as positive, and widening first keeps the absolute value of the
  // smallest int32_t representable. The cap makes oversized corners meet as an ellipse: a corner
  // of 200 on a box 100 wide becomes 99, the value ellipse() passes.
  return drawRoundBox(*st_, r, std::min<int64_t>(std::abs(int64_t(cornerWidth)), int64_t(r.width()) - 1),
                  std::min<int64_t>(std::abs(int64_t(cornerHeight)), int64_t(r.height()) - 1));
}

bool Dc::angleArc(int32_t cx, int32_t cy, int32_t radius, float startDegrees, float sweepDegrees) {
  // Rejected before the current position changes; later failures leave it already moved to the
  // arc's end.
  if (radius < 0) {
    setLastError(kErrorInvalidParameter);
    return false;
  }
  // Saved because the connecting line starts at the old position, which the next statement
  // overwrites.
  Point from = st_->current;
  st_->current = detail::arcEndPoint(cx, cy, radius, startDegrees, sweepDegrees);
  DrawScope scope(st_->target());
  if (!scope.ok()) return false;
  if (st_->pen.style == PenStyle::Null) return true;
  detail::scanArc(*st_, scope, from, cx, cy, radius, startDegrees, sweepDegrees);
  return true;
}

// ---- fills

bool Dc::fillRect(const Rect& rect, const Brush& brush) {
  DrawScope scope(st_->target());
  if (!scope.ok()) return false;
  if (brush.style == BrushStyle::Null || rect.isEmpty()) return true;
  Surface::Impl* t = st_->target();
  uint32_t native = toNative(t->format, brush.color);
  for (const Rect& clip : st_->clipRects) {
    // The area lies inside both the surface and the rectangle, so the row and span below need no
    // checks.
    Rect area = clip.intersected(rect);
    if (area.isEmpty()) continue;
    for (int32_t y = area.top; y < area.bottom; ++y) detail::fillSpan(t->format, t->row(y), area.left, area.right, native);
    scope.touched(area);
  }
  return true;
}

bool Dc::fillRect(const Rect& rect, ColorRef color) { return fillRect(rect, Brush::solid(color)); }

bool Dc::blendFillRect(const Rect& rect, ColorRef color, uint8_t alpha) {
  DrawScope scope(st_->target());
  if (!scope.ok()) return false;
  if (alpha == 0 || rect.isEmpty()) return true;
  Surface::Impl* t = st_->target();
  const PixelFormat f = t->format;
  const uint32_t a = alpha;
  // Blending reads what it writes, so a pixel covered by two clip rectangles would be blended
  // twice; the list must not overlap.
  for (const Rect& clip : st_->clipRects) {
    Rect area = clip.intersected(rect);
    if (area.isEmpty()) continue;
    for (int32_t y = area.top; y < area.bottom; ++y) {
      uint8_t* row = t->row(y);
      for (int32_t x = area.left; x < area.right; ++x) {
        uint32_t dp = detail::loadPixel(f, row, x);
        ColorRef d = fromNative(f, dp);
        // Full alpha bypasses the blend because its shift by 8 falls short: 255 * 255 >> 8 is 254,
        // not 255.
        uint32_t out = a == 255 ? toNative(f, color)
                                : toNative(f, rgb(detail::blendChannel(redOf(d), redOf(color), a),
                                                  detail::blendChannel(greenOf(d), greenOf(color), a),
                                                  detail::blendChannel(blueOf(d), blueOf(color), a)));
        // Restores the target's own alpha byte, so that only the colour channels change.
        if (f == PixelFormat::Bgra32) out = (out & 0x00FFFFFFu) | (dp & 0xFF000000u);
        detail::storePixel(f, row, x, out);
      }
    }
    scope.touched(area);
  }
  return true;
}

bool Dc::gradientFill(const Rect& rect, ColorRef from, ColorRef to, GradientDirection direction) {
  DrawScope scope(st_->target());
  if (!scope.ok()) return false;
  Rect r = normalized(rect);
  if (r.isEmpty()) return true;
  Surface::Impl* t = st_->target();
  bool horizontal = direction == GradientDirection::Horizontal;
  // Counted over the full rectangle and not the clipped part, so repainting a small clip gives the
  // same colours as painting it all.
  int32_t n = horizontal ? r.width() : r.height();
  std::vector<uint32_t> natives(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    auto channel = [&](uint8_t a, uint8_t b) {
      // A single column or row takes the start colour, avoiding a division by zero. From 0 to 255
      // over n = 4 the values are 0, 85, 170 and 255; from 200 to 100, i = 1 gives 200 - 33 = 167.
      return n == 1 ? a : uint8_t(int32_t(a) + (int32_t(b) - int32_t(a)) * i / (n - 1));
    };
    natives[size_t(i)] = toNative(t->format, rgb(channel(redOf(from), redOf(to)), channel(greenOf(from), greenOf(to)),
                                                 channel(blueOf(from), blueOf(to))));
  }
  for (const Rect& clip : st_->clipRects) {
    Rect area = clip.intersected(r);
    if (area.isEmpty()) continue;
    for (int32_t y = area.top; y < area.bottom; ++y) {
      uint8_t* row = t->row(y);
      if (horizontal) {
        // The index counts from the rectangle's left edge, not the clipped area's, which keeps the
        // gradient in place under any clip.
        for (int32_t x = area.left; x < area.right; ++x) detail::storePixel(t->format, row, x, natives[size_t(x - r.left)]);
      } else {
        detail::fillSpan(t->format, row, area.left, area.right, natives[size_t(y - r.top)]);
      }
    }
    scope.touched(area);
  }
  return true;
}

}  // namespace pgfx
