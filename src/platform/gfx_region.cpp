/*
 * Holds a set of pixels in a QRegion behind impl_, which keeps Qt out of the header. Rectangles
 * are converted on the way in and out, and the set operations in between are QRegion's own. Each
 * constructor allocates an Impl and moves swap pointers, so the methods use impl_ without a null
 * check.
 */
#include "platform/gfx_region.h"

#include <QRegion>

namespace pgfx {

struct Region::Impl {
  QRegion region;
};

namespace {
// Passes sizes, not edges, since QRect's right() is the last column inside: 10 .. 20 becomes x 10,
// width 10, with right() 19.
QRect toQRect(const Rect& r) { return QRect(r.left, r.top, r.width(), r.height()); }
Rect fromQRect(const QRect& r) { return Rect::xywh(r.x(), r.y(), r.width(), r.height()); }
}  // namespace

Region::Region() : impl_(std::make_unique<Impl>()) {}
Region::Region(const Rect& rect) : impl_(std::make_unique<Impl>()) {
  if (!rect.isEmpty()) impl_->region = QRegion(toQRect(rect));
}
Region::~Region() = default;
Region::Region(const Region& o) : impl_(std::make_unique<Impl>(*o.impl_)) {}
Region& Region::operator=(const Region& o) {
  if (this != &o) impl_ = std::make_unique<Impl>(*o.impl_);
  return *this;
}
// A moved-from region stays usable (empty).
Region::Region(Region&& o) noexcept : impl_(std::make_unique<Impl>()) { std::swap(impl_, o.impl_); }
// The source receives this region's former pixels, and both sides keep an Impl.
Region& Region::operator=(Region&& o) noexcept {
  std::swap(impl_, o.impl_);
  return *this;
}

// The result is built in a fresh region, so neither operand changes.
Region Region::united(const Region& o) const {
  Region r;
  r.impl_->region = impl_->region.united(o.impl_->region);
  return r;
}
Region Region::intersected(const Region& o) const {
  Region r;
  r.impl_->region = impl_->region.intersected(o.impl_->region);
  return r;
}
Region Region::subtracted(const Region& o) const {
  Region r;
  r.impl_->region = impl_->region.subtracted(o.impl_->region);
  return r;
}
Region Region::xored(const Region& o) const {
  Region r;
  r.impl_->region = impl_->region.xored(o.impl_->region);
  return r;
}
void Region::translate(int32_t dx, int32_t dy) { impl_->region.translate(dx, dy); }

bool Region::isEmpty() const { return impl_->region.isEmpty(); }
bool Region::contains(int32_t x, int32_t y) const { return impl_->region.contains(QPoint(x, y)); }
Rect Region::boundingRect() const {
  if (impl_->region.isEmpty()) return {};
  return fromQRect(impl_->region.boundingRect());
}
std::vector<Rect> Region::rects() const {
  std::vector<Rect> out;
  out.reserve(size_t(impl_->region.rectCount()));
  for (const QRect& r : impl_->region) out.push_back(fromQRect(r));
  return out;
}
// Compares the pixels held, not the pointers, so a copy equals its source.
bool operator==(const Region& a, const Region& b) { return a.impl_->region == b.impl_->region; }

}  // namespace pgfx
