#pragma once
// Regions: sets of pixels made of rectangles, used as clip regions of a drawing
// context. Value semantics (copies are independent).
#include <memory>
#include <vector>

#include "platform/gfx_types.h"

namespace pgfx {

class Region {
 public:
  Region();  // empty
  explicit Region(const Rect& rect);
  ~Region();
  Region(const Region&);
  Region& operator=(const Region&);
  Region(Region&&) noexcept;
  Region& operator=(Region&&) noexcept;

  Region united(const Region& other) const;
  Region intersected(const Region& other) const;
  Region subtracted(const Region& other) const;
  Region xored(const Region& other) const;
  void translate(int32_t dx, int32_t dy);

  bool isEmpty() const;
  bool contains(int32_t x, int32_t y) const;
  Rect boundingRect() const;
  // Non-overlapping rectangles covering the region, top to bottom.
  std::vector<Rect> rects() const;

  friend bool operator==(const Region& a, const Region& b);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pgfx
