#pragma once
// Shared set-up of the rasterizer tests: a fresh util heap per test, paths built
// in pixels, and surfaces turned into pictures for the reference comparison.
#include <gtest/gtest.h>

#include <QImage>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "core/heap.h"
#include "imaging/ras_path.h"
#include "imaging/ras_surface.h"
#include "support/reference_picture.h"
#include "support/test_support.h"

namespace rastest {

constexpr int32_t kOne = 65536;  // 1.0 in 16.16

inline int32_t px(double v) { return static_cast<int32_t>(v * kOne); }

// A reusable mask slot. A buffer the mask grew into came from the C heap and is
// released with the slot, as the image converter hands it on.
struct MaskSlot {
  RasSurface* surface = nullptr;
  MaskSlot() = default;
  MaskSlot(const MaskSlot&) = delete;
  MaskSlot& operator=(const MaskSlot&) = delete;
  ~MaskSlot() {
    if (surface != nullptr && surface->cHeapBuffer) std::free(surface->pixels);
  }
};

class RasFixture : public ::testing::Test {
 public:
  static RasPaint solid(uint32_t colour, int32_t rule = 0) {
    RasPaint p{};
    p.kind = RAS_PAINT_SOLID;
    p.colour = colour;
    p.fillRule = rule;
    return p;
  }

 protected:
  void SetUp() override {
    lvtest::resetCoreState();
    MU_clearUtilHeap();
    RAS_clearTasks();
  }
  void TearDown() override { RAS_clearTasks(); }

  // A closed polygon through the given pixel coordinates (16.16 through the path's matrix).
  static void polygon(RasPath* path, std::initializer_list<std::pair<double, double>> points) {
    bool first = true;
    for (auto [x, y] : points) {
      if (first) {
        RAS_moveTo(path, px(x), px(y));
      } else {
        RAS_lineTo(path, px(x), px(y));
      }
      first = false;
    }
    RAS_closePath(path);
  }
  static void rect(RasPath* path, double x0, double y0, double x1, double y1) {
    polygon(path, {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
  }

  // The coverage mask of a path, drawn into a w x h A8 mask at the path's own coordinates.
  static std::vector<uint8_t> coverage(const RasPath* path, int32_t w, int32_t h, int32_t rule) {
    RasSurface* mask = RAS_createSurface(RAS_A8, w, h, nullptr);
    EXPECT_NE(mask, nullptr);
    if (mask == nullptr) return {};
    EXPECT_EQ(RAS_rasterize(mask, path, 0, 0, rule), 0);
    return std::vector<uint8_t>(mask->pixels, mask->pixels + static_cast<size_t>(w) * h);
  }

  static uint32_t pixel(const RasSurface* s, int32_t x, int32_t y) {
    const uint8_t* row = s->pixels + static_cast<size_t>(y) * s->stride;
    switch (s->format) {
      case RAS_A8: return row[x];
      case RAS_RGB565: return reinterpret_cast<const uint16_t*>(row)[x];
      default: return reinterpret_cast<const uint32_t*>(row)[x];
    }
  }
  static void fill(RasSurface* s, uint32_t value) {
    for (int32_t y = 0; y < s->height; ++y) {
      for (int32_t x = 0; x < s->width; ++x) {
        uint8_t* row = s->pixels + static_cast<size_t>(y) * s->stride;
        switch (s->format) {
          case RAS_A8: row[x] = static_cast<uint8_t>(value); break;
          case RAS_RGB565: reinterpret_cast<uint16_t*>(row)[x] = static_cast<uint16_t>(value); break;
          default: reinterpret_cast<uint32_t*>(row)[x] = value; break;
        }
      }
    }
  }

  static RasPaint surfacePaint(RasSurface* s) {
    RasPaint p{};
    p.kind = RAS_PAINT_SURFACE;
    p.surface = s;
    return p;
  }

  // An ARGB or A8 surface as a picture (A8 as grey levels).
  static QImage picture(const RasSurface* s) {
    QImage image(s->width, s->height, s->format == RAS_A8 ? QImage::Format_Grayscale8 : QImage::Format_ARGB32);
    for (int32_t y = 0; y < s->height; ++y) {
      for (int32_t x = 0; x < s->width; ++x) {
        uint32_t v = pixel(s, x, y);
        if (s->format == RAS_A8) {
          image.scanLine(y)[x] = static_cast<uint8_t>(v);
        } else {
          reinterpret_cast<QRgb*>(image.scanLine(y))[x] = s->format == RAS_RGB565 ? RAS_rgb565ToArgb(static_cast<uint16_t>(v)) : v;
        }
      }
    }
    return image;
  }
};

}  // namespace rastest
