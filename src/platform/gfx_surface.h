#pragma once
// Pixel surfaces: the memory of a device-independent bitmap. Rows are stored
// bottom-up and padded to 4 bytes, so `dib().bits` is laid out exactly like the
// bits of a DIB section: pixel (x, y) of the picture (y from the top) lives at
//   bits + (height - 1 - y) * stride + x * bitsPerPixel / 8
// A Surface is a shared handle: copies refer to the same pixels, the memory
// goes when the last handle does.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/gfx_types.h"

namespace pgfx {

struct DibView {
  uint8_t* bits = nullptr;   // first byte of the bottom row
  int32_t width = 0;
  int32_t height = 0;
  int32_t bitsPerPixel = 0;
  int32_t stride = 0;        // bytes per row, a multiple of 4

  // Row of picture line y (0 = top).
  uint8_t* row(int32_t y) const { return bits + ptrdiff_t(height - 1 - y) * stride; }
  size_t sizeBytes() const { return size_t(stride) * size_t(height); }
};

class Surface {
 public:
  Surface();  // null handle
  ~Surface();
  Surface(const Surface&);
  Surface& operator=(const Surface&);
  Surface(Surface&&) noexcept;
  Surface& operator=(Surface&&) noexcept;

  // A zero-filled surface (black; alpha 0 for Bgra32). Null with lastError()
  // 87 for sizes below 1 and 8 when the memory cannot be had.
  static Surface create(int32_t width, int32_t height, PixelFormat format);
  // As a DIB section of that depth made "by RGB": 1 -> Mono1, 16 -> Rgb555,
  // 24 -> Bgr24, 32 -> Bgrx32; other depths fail with 87.
  static Surface createDib(int32_t width, int32_t height, int32_t bitsPerPixel);
  // As createDib for a writer that sets every pixel itself: the pixels are left
  // as the allocator hands them out (only the padding at each row's end is
  // zeroed), which spares a clearing pass over memory about to be overwritten.
  static Surface createDibUncleared(int32_t width, int32_t height, int32_t bitsPerPixel);
  // Format of a bitmap compatible with a screen of that depth (16 -> Rgb565).
  static PixelFormat compatibleFormat(int32_t bitsPerPixel);

  // Decodes an encoded picture (PNG, JPEG, BMP, GIF, ... as the image readers
  // know them). Bgra32 keeps straight (not premultiplied) alpha; other formats
  // drop the alpha. Null when the bytes do not decode.
  static Surface decode(const uint8_t* bytes, size_t length, PixelFormat format);
  // The size an encoded picture declares, read from its header without
  // decoding it; false when the format is unknown or declares none.
  static bool declaredSize(const uint8_t* bytes, size_t length, int32_t* width, int32_t* height);

  explicit operator bool() const { return impl_ != nullptr; }
  bool sameAs(const Surface& other) const { return impl_ == other.impl_; }

  int32_t width() const;
  int32_t height() const;
  PixelFormat format() const;
  int32_t bitsPerPixel() const;
  int32_t stride() const;
  DibView dib() const;

  // Address of pixel (x, y) (y from the top); null outside the surface.
  uint8_t* pixelAddress(int32_t x, int32_t y) const;
  // Native value at (x, y); 0 outside. Bgrx32 reads without the fourth byte.
  uint32_t nativePixel(int32_t x, int32_t y) const;
  void setNativePixel(int32_t x, int32_t y, uint32_t value);

  // The pixel rows in file order: bottom-up, each padded to 4 bytes.
  std::vector<uint8_t> dibBytes() const;

  // A surface that another thread reads (the window's picture): every drawing
  // operation on it takes its lock, and the listener hears of each change
  // (called on the drawing thread, after the lock is released).
  void setShared(std::function<void(const Rect& changed)> listener);
  bool isShared() const;
  // Drawing into a lost surface fails with kErrorInvalidHandle.
  void markLost();
  bool isLost() const;

  struct Impl;
  Impl* impl() const { return impl_.get(); }

 private:
  explicit Surface(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace pgfx
