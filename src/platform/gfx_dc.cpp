// Drawing contexts: state, clipping, pixels, lines, shapes and fills.
#include "platform/gfx_dc.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <unordered_map>
#include <utility>

#include "platform/gfx_internal.h"

namespace pgfx {
namespace detail {

void DcState::refreshClip() {
  clipRects.clear();
  Surface::Impl* t = target();
  if (t == nullptr) return;
  Rect bounds = t->bounds();
  if (!clip) {
    clipRects.push_back(bounds);
    return;
  }
  for (const Rect& r : clip->rects()) {
    Rect i = r.intersected(bounds);
    if (!i.isEmpty()) clipRects.push_back(i);
  }
}

bool DcState::inClip(int32_t x, int32_t y) const {
  for (const Rect& r : clipRects)
    if (r.contains(x, y)) return true;
  return false;
}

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

DrawScope::DrawScope(Surface::Impl* target, Surface::Impl* source) : target_(target) {
  if (target == nullptr) return;
  if (target->lost || (source != nullptr && source->lost)) {
    setLastError(kErrorInvalidHandle);
    return;
  }
  bool lockTarget = target->shared;
  bool lockSource = source != nullptr && source != target && source->shared;
  if (lockTarget && lockSource) {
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
  if (ok_ && target_->shared && !changed_.isEmpty()) listener = target_->listener;
  if (lockA_.owns_lock()) lockA_.unlock();
  if (lockB_.owns_lock()) lockB_.unlock();
  if (listener) listener(changed_);
}

void DrawScope::touched(const Rect& r) {
  if (r.isEmpty()) return;
  if (changed_.isEmpty()) {
    changed_ = r;
    return;
  }
  changed_.left = std::min(changed_.left, r.left);
  changed_.top = std::min(changed_.top, r.top);
  changed_.right = std::max(changed_.right, r.right);
  changed_.bottom = std::max(changed_.bottom, r.bottom);
}

void applyShapeMask(DcState& st, DrawScope& scope, const Mask& mask, Point shift, std::optional<ColorRef> brushColor,
                    std::optional<ColorRef> penColor) {
  Surface::Impl* t = st.target();
  Rect placed{mask.box.left + shift.x, mask.box.top + shift.y, mask.box.right + shift.x, mask.box.bottom + shift.y};
  withFormat(t->format, [&](auto format) {
    constexpr PixelFormat F = decltype(format)::value;
    // Index 0 is never drawn; 1 is the brush, 2 the pen.
    const bool draw[3] = {false, brushColor.has_value(), penColor.has_value()};
    const uint32_t value[3] = {0, brushColor ? toNative(F, *brushColor) : 0, penColor ? toNative(F, *penColor) : 0};
    const PenMix mix = st.mix;
    for (const Rect& clip : st.clipRects) {
      Rect area = clip.intersected(placed);
      if (area.isEmpty()) continue;
      for (int32_t y = area.top; y < area.bottom; ++y) {
        const uint8_t* m = mask.row(y - shift.y) - placed.left;
        uint8_t* row = t->row(y);
        int32_t x = area.left;
        while (x < area.right) {
          uint8_t v = m[x];
          if (v > 2 || !draw[v]) {
            ++x;
            continue;
          }
          int32_t end = x + 1;
          while (end < area.right && m[end] == v) ++end;
          if (mix == PenMix::CopyPen) {
            fillSpan(F, row, x, end, value[v]);
          } else {
            for (int32_t px = x; px < end; ++px)
              storePixel(F, row, px, mixValue(F, mix, loadPixel(F, row, px), value[v]));
          }
          x = end;
        }
      }
      scope.touched(area);
    }
  });
}

MaskRuns MaskRuns::of(const Mask& mask) {
  MaskRuns out;
  out.box = mask.box;
  out.rowStart.reserve(size_t(mask.box.height()) + 1);
  for (int32_t y = mask.box.top; y < mask.box.bottom; ++y) {
    out.rowStart.push_back(uint32_t(out.runs.size()));
    const uint8_t* m = mask.row(y);
    int32_t w = mask.box.width();
    for (int32_t x = 0; x < w;) {
      uint8_t v = m[x];
      int32_t end = x + 1;
      while (end < w && m[end] == v) ++end;
      if (v != 0) out.runs.push_back({mask.box.left + x, mask.box.left + end, v});
      x = end;
    }
  }
  out.rowStart.push_back(uint32_t(out.runs.size()));
  return out;
}

void applyShapeRuns(DcState& st, DrawScope& scope, const MaskRuns& runs, Point shift,
                    std::optional<ColorRef> brushColor, std::optional<ColorRef> penColor) {
  Surface::Impl* t = st.target();
  Rect placed{runs.box.left + shift.x, runs.box.top + shift.y, runs.box.right + shift.x, runs.box.bottom + shift.y};
  withFormat(t->format, [&](auto format) {
    constexpr PixelFormat F = decltype(format)::value;
    const bool draw[3] = {false, brushColor.has_value(), penColor.has_value()};
    const uint32_t value[3] = {0, brushColor ? toNative(F, *brushColor) : 0, penColor ? toNative(F, *penColor) : 0};
    const PenMix mix = st.mix;
    for (const Rect& clip : st.clipRects) {
      Rect area = clip.intersected(placed);
      if (area.isEmpty()) continue;
      for (int32_t y = area.top; y < area.bottom; ++y) {
        size_t r = size_t(y - placed.top);
        uint8_t* row = t->row(y);
        for (uint32_t i = runs.rowStart[r]; i < runs.rowStart[r + 1]; ++i) {
          const MaskRuns::Run& run = runs.runs[i];
          if (run.value > 2 || !draw[run.value]) continue;
          int32_t x0 = std::max(run.x0 + shift.x, area.left), x1 = std::min(run.x1 + shift.x, area.right);
          if (x0 >= x1) continue;
          if (mix == PenMix::CopyPen) {
            fillSpan(F, row, x0, x1, value[run.value]);
          } else {
            for (int32_t px = x0; px < x1; ++px)
              storePixel(F, row, px, mixValue(F, mix, loadPixel(F, row, px), value[run.value]));
          }
        }
      }
      scope.touched(area);
    }
  });
}

namespace {
constexpr std::array<int32_t, 2> kDash{18, 6};
constexpr std::array<int32_t, 2> kDot{3, 3};
constexpr std::array<int32_t, 4> kDashDot{9, 6, 3, 6};
constexpr std::array<int32_t, 6> kDashDotDot{9, 3, 3, 3, 3, 3};
}  // namespace

std::span<const int32_t> dashPattern(PenStyle style) {
  switch (style) {
    case PenStyle::Dash: return kDash;
    case PenStyle::Dot: return kDot;
    case PenStyle::DashDot: return kDashDot;
    case PenStyle::DashDotDot: return kDashDotDot;
    default: return {};
  }
}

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
  detail::stepLine(a.x, a.y, b.x, b.y, [&](int32_t x, int32_t y) {
    bool on = detail::dashOn(pattern, st.dashPhase);
    ++st.dashPhase;
    if (!on || !st.inClip(x, y)) return;
    uint8_t* row = t->row(y);
    detail::storePixel(f, row, x, detail::mixValue(f, st.mix, detail::loadPixel(f, row, x), native));
  });
  scope.touched(pointsBounds(a, b));
}

// A shape of one form and pen looks the same wherever it is drawn (all its
// coordinates are whole pixels): the shapes still rasterised through a mask
// (curves with wide or dashed pens, polygons and lines with wide pens) are
// rasterised once, moved to the origin, and kept, so a page that draws them
// frame after frame only fills runs of pixels.
struct ShapeKey {
  detail::PathDesc::Kind kind;
  std::vector<Point> points;  // relative to the anchor
  int32_t width, height, cornerW, cornerH, radius;
  float start, sweep;
  bool fill;
  FillMode fillMode;
  PenStyle penStyle;
  int32_t penWidth;
  PenCap cap;
  PenJoin join;
  friend bool operator==(const ShapeKey&, const ShapeKey&) = default;
};

struct ShapeKeyHash {
  size_t operator()(const ShapeKey& k) const {
    size_t h = size_t(k.kind);
    auto mixIn = [&h](int64_t v) { h = (h ^ size_t(v)) * 1099511628211u; };
    for (const Point& p : k.points) {
      mixIn(p.x);
      mixIn(p.y);
    }
    for (int64_t v : {int64_t(k.width), int64_t(k.height), int64_t(k.cornerW), int64_t(k.cornerH),
                      int64_t(k.radius), int64_t(k.fill), int64_t(k.fillMode), int64_t(k.penStyle),
                      int64_t(k.penWidth), int64_t(k.cap), int64_t(k.join)})
      mixIn(v);
    mixIn(int64_t(k.start * 64.0f));
    mixIn(int64_t(k.sweep * 64.0f));
    return h;
  }
};

// Kept per thread (contexts are per thread), within these bounds.
constexpr size_t kMaxKeptShapes = 1024;
constexpr int64_t kMaxKeptShapePixels = 512 * 512;

// The shape moved so that its anchor is the origin, and the anchor.
std::pair<detail::PathDesc, Point> atOrigin(const detail::PathDesc& path) {
  detail::PathDesc moved = path;
  Point anchor;
  switch (path.kind) {
    case detail::PathDesc::Kind::Ellipse:
    case detail::PathDesc::Kind::RoundRect:
      anchor = {path.box.left, path.box.top};
      break;
    case detail::PathDesc::Kind::Arc:
      anchor = {path.cx - path.radius, path.cy - path.radius};
      break;
    case detail::PathDesc::Kind::Polyline:
    case detail::PathDesc::Kind::Polygon:
      if (path.points.empty()) break;
      anchor = path.points.front();
      for (const Point& p : path.points) anchor = {std::min(anchor.x, p.x), std::min(anchor.y, p.y)};
      break;
  }
  moved.box = {path.box.left - anchor.x, path.box.top - anchor.y, path.box.right - anchor.x, path.box.bottom - anchor.y};
  moved.cx -= anchor.x;
  moved.cy -= anchor.y;
  for (Point& p : moved.points) p = {p.x - anchor.x, p.y - anchor.y};
  return {std::move(moved), anchor};
}

int64_t extentPixels(const detail::PathDesc& p) {
  if (p.kind == detail::PathDesc::Kind::Ellipse || p.kind == detail::PathDesc::Kind::RoundRect)
    return int64_t(p.box.width()) * p.box.height();
  int64_t w = 0, h = 0;
  for (const Point& q : p.points) {
    w = std::max<int64_t>(w, q.x);
    h = std::max<int64_t>(h, q.y);
  }
  if (p.kind == detail::PathDesc::Kind::Arc) w = h = std::max<int64_t>({w, h, 2 * int64_t(p.radius)});
  return (w + 1) * (h + 1);
}

const detail::MaskRuns* keptShape(const detail::PathDesc& moved, bool fill, FillMode fillMode, const Pen& pen) {
  thread_local std::unordered_map<ShapeKey, detail::MaskRuns, ShapeKeyHash> kept;
  // Arc ends come from sines and cosines around the centre; moved, they can
  // round to the neighbouring pixel, so arcs are drawn where they are.
  if (moved.kind == detail::PathDesc::Kind::Arc) return nullptr;
  if (extentPixels(moved) > kMaxKeptShapePixels) return nullptr;
  for (const Point& p : moved.points)
    if (p.x < 0 || p.y < 0) return nullptr;  // a lead-in from outside the arc's square
  ShapeKey key{moved.kind,     moved.points,   moved.box.width(), moved.box.height(), moved.cornerW, moved.cornerH,
               moved.radius,   moved.start,    moved.sweep,       fill,               fillMode,      pen.style,
               pen.width,      pen.cap,        pen.join};
  auto it = kept.find(key);
  if (it != kept.end()) return &it->second;
  if (kept.size() >= kMaxKeptShapes) kept.clear();
  detail::Mask mask;
  constexpr Rect kUnlimited{-(1 << 20), -(1 << 20), 1 << 20, 1 << 20};
  if (!detail::rasterizePath(moved, fill, fillMode, pen, kUnlimited, mask)) return nullptr;
  return &kept.emplace(std::move(key), detail::MaskRuns::of(mask)).first->second;
}

bool drawPath(DcState& st, const detail::PathDesc& path, bool fill) {
  DrawScope scope(st.target());
  if (!scope.ok()) return false;
  bool withBrush = fill && st.brush.style != BrushStyle::Null;
  bool withPen = st.pen.style != PenStyle::Null;
  if (!withBrush && !withPen) return true;
  Pen pen = withPen ? st.pen : Pen::null();
  if (pen.style == PenStyle::Null) pen = Pen::null();
  std::optional<ColorRef> brushColor = withBrush ? std::optional<ColorRef>(st.brush.color) : std::nullopt;
  std::optional<ColorRef> penColor = withPen ? std::optional<ColorRef>(st.pen.color) : std::nullopt;
  {
    auto [moved, anchor] = atOrigin(path);
    if (const detail::MaskRuns* kept = keptShape(moved, withBrush, st.fillMode, pen)) {
      detail::applyShapeRuns(st, scope, *kept, anchor, brushColor, penColor);
      return true;
    }
  }
  detail::Mask mask;
  if (!detail::rasterizePath(path, withBrush, st.fillMode, pen, st.clipBounds(), mask)) return true;
  detail::applyShapeMask(st, scope, mask, {0, 0}, brushColor, penColor);
  return true;
}

// The pens the scan converter draws itself: none, or solid and one pixel wide.
bool scannable(const Pen& pen) {
  return pen.style == PenStyle::Null || (pen.style == PenStyle::Solid && pen.width <= 1);
}

// Draws a scan-converted shape with the brush (when `fill`) and the pen.
template <typename Scan>
bool drawScanned(DcState& st, bool fill, Scan&& scan) {
  DrawScope scope(st.target());
  if (!scope.ok()) return false;
  bool withBrush = fill && st.brush.style != BrushStyle::Null;
  bool withPen = st.pen.style != PenStyle::Null;
  if (!withBrush && !withPen) return true;
  scan(scope, withBrush ? std::optional<ColorRef>(st.brush.color) : std::nullopt,
       withPen ? std::optional<ColorRef>(st.pen.color) : std::nullopt);
  return true;
}

}  // namespace

// ---- construction and state

Dc::Dc() : st_(std::make_unique<DcState>()) {}
Dc::Dc(Surface target) : st_(std::make_unique<DcState>()) { selectSurface(std::move(target)); }
Dc::~Dc() = default;
// A moved-from context stays usable (no surface).
Dc::Dc(Dc&& o) noexcept : st_(std::make_unique<DcState>()) { std::swap(st_, o.st_); }
Dc& Dc::operator=(Dc&& o) noexcept {
  std::swap(st_, o.st_);
  return *this;
}

Surface Dc::selectSurface(Surface target) {
  Surface old = std::move(st_->surface);
  st_->surface = std::move(target);
  st_->clip.reset();
  st_->refreshClip();
  return old;
}
const Surface& Dc::surface() const { return st_->surface; }

Pen Dc::selectPen(const Pen& pen) { return std::exchange(st_->pen, pen); }
const Pen& Dc::pen() const { return st_->pen; }
Brush Dc::selectBrush(const Brush& brush) { return std::exchange(st_->brush, brush); }
const Brush& Dc::brush() const { return st_->brush; }
Font Dc::selectFont(const Font& font) { return std::exchange(st_->font, font); }
const Font& Dc::font() const { return st_->font; }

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
  st_->refreshClip();
}
void Dc::selectClipRect(const Rect& rect) {
  Region r(rect);
  selectClipRegion(&r);
}
bool Dc::hasClip() const { return st_->clip.has_value(); }
Region Dc::clipRegion() const { return st_->clip ? *st_->clip : Region(); }
bool Dc::inClip(int32_t x, int32_t y) const { return st_->inClip(x, y); }

// ---- pixels

ColorRef Dc::setPixel(int32_t x, int32_t y, ColorRef color) {
  DrawScope scope(st_->target());
  if (!scope.ok() || !st_->inClip(x, y)) return kInvalidColor;
  Surface::Impl* t = st_->target();
  uint32_t native = toNative(t->format, color);
  detail::storePixel(t->format, t->row(y), x, native);
  scope.touched({x, y, x + 1, y + 1});
  return fromNative(t->format, native);
}

ColorRef Dc::getPixel(int32_t x, int32_t y) const {
  DrawScope scope(st_->target());
  if (!scope.ok() || !st_->inClip(x, y)) return kInvalidColor;
  Surface::Impl* t = st_->target();
  return fromNative(t->format, detail::loadPixel(t->format, t->row(y), x));
}

// ---- lines and shapes

void Dc::moveTo(int32_t x, int32_t y) {
  st_->current = {x, y};
  st_->dashPhase = 0;
}
Point Dc::currentPosition() const { return st_->current; }

bool Dc::lineTo(int32_t x, int32_t y) {
  Point from = st_->current;
  st_->current = {x, y};
  if (st_->pen.style == PenStyle::Null) return st_->target() != nullptr;
  if (st_->pen.width > 1) {
    detail::PathDesc path;
    path.kind = detail::PathDesc::Kind::Polyline;
    path.points = {from, {x, y}};
    return drawPath(*st_, path, false);
  }
  DrawScope scope(st_->target());
  if (!scope.ok()) return false;
  thinLine(*st_, scope, from, {x, y});
  return true;
}

bool Dc::polyline(std::span<const Point> points) {
  if (points.size() < 2) return false;
  if (st_->pen.style == PenStyle::Null) return st_->target() != nullptr;
  if (st_->pen.width > 1) {
    detail::PathDesc path;
    path.kind = detail::PathDesc::Kind::Polyline;
    path.points.assign(points.begin(), points.end());
    return drawPath(*st_, path, false);
  }
  DrawScope scope(st_->target());
  if (!scope.ok()) return false;
  st_->dashPhase = 0;
  for (size_t i = 1; i < points.size(); ++i) thinLine(*st_, scope, points[i - 1], points[i]);
  return true;
}

bool Dc::polygon(std::span<const Point> points) {
  if (points.size() < 2) return false;
  if (st_->pen.style == PenStyle::Null || st_->pen.width <= 1) {
    DrawScope scope(st_->target());
    if (!scope.ok()) return false;
    bool withBrush = st_->brush.style != BrushStyle::Null;
    bool withPen = st_->pen.style != PenStyle::Null;
    if (!withBrush && !withPen) return true;
    if (detail::scanPolygon(*st_, scope, points, st_->fillMode,
                            withBrush ? std::optional<ColorRef>(st_->brush.color) : std::nullopt,
                            withPen ? std::optional<ColorRef>(st_->pen.color) : std::nullopt, st_->pen.style))
      return true;
  }
  detail::PathDesc path;
  path.kind = detail::PathDesc::Kind::Polygon;
  path.points.assign(points.begin(), points.end());
  return drawPath(*st_, path, true);
}

bool Dc::ellipse(const Rect& box) {
  Rect r = normalized(box);
  if (scannable(st_->pen))
    return drawScanned(*st_, true, [&](DrawScope& scope, std::optional<ColorRef> brush, std::optional<ColorRef> pen) {
      detail::scanEllipse(*st_, scope, r, brush, pen);
    });
  detail::PathDesc path;
  path.kind = detail::PathDesc::Kind::Ellipse;
  path.box = r;
  return drawPath(*st_, path, true);
}

bool Dc::roundRect(const Rect& box, int32_t cornerWidth, int32_t cornerHeight) {
  Rect r = normalized(box);
  int32_t cw = std::abs(cornerWidth), ch = std::abs(cornerHeight);
  if (scannable(st_->pen))
    return drawScanned(*st_, true, [&](DrawScope& scope, std::optional<ColorRef> brush, std::optional<ColorRef> pen) {
      detail::scanRoundRect(*st_, scope, r, cw, ch, brush, pen);
    });
  detail::PathDesc path;
  path.kind = detail::PathDesc::Kind::RoundRect;
  path.box = r;
  path.cornerW = cw;
  path.cornerH = ch;
  return drawPath(*st_, path, true);
}

bool Dc::angleArc(int32_t cx, int32_t cy, int32_t radius, float startDegrees, float sweepDegrees) {
  if (radius < 0) {
    setLastError(kErrorInvalidParameter);
    return false;
  }
  detail::PathDesc path;
  path.kind = detail::PathDesc::Kind::Arc;
  path.points = {st_->current};
  path.cx = cx;
  path.cy = cy;
  path.radius = radius;
  path.start = startDegrees;
  path.sweep = sweepDegrees;
  st_->current = detail::arcEndPoint(cx, cy, radius, startDegrees, sweepDegrees);
  return drawPath(*st_, path, false);
}

// ---- fills

bool Dc::fillRect(const Rect& rect, const Brush& brush) {
  DrawScope scope(st_->target());
  if (!scope.ok()) return false;
  if (brush.style == BrushStyle::Null || rect.isEmpty()) return true;
  Surface::Impl* t = st_->target();
  uint32_t native = toNative(t->format, brush.color);
  for (const Rect& clip : st_->clipRects) {
    Rect area = clip.intersected(rect);
    if (area.isEmpty()) continue;
    for (int32_t y = area.top; y < area.bottom; ++y) detail::fillSpan(t->format, t->row(y), area.left, area.right, native);
    scope.touched(area);
  }
  return true;
}

bool Dc::fillRect(const Rect& rect, ColorRef color) { return fillRect(rect, Brush::solid(color)); }

bool Dc::gradientFill(const Rect& rect, ColorRef from, ColorRef to, GradientDirection direction) {
  DrawScope scope(st_->target());
  if (!scope.ok()) return false;
  Rect r = normalized(rect);
  if (r.isEmpty()) return true;
  Surface::Impl* t = st_->target();
  bool horizontal = direction == GradientDirection::Horizontal;
  int32_t n = horizontal ? r.width() : r.height();
  std::vector<uint32_t> natives(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    auto channel = [&](uint8_t a, uint8_t b) {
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
