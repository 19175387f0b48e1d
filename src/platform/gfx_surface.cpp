/*
 * Stores pixel surfaces as padded rows in one of six formats, converts single colours between
 * those formats and ColorRef, and copies whole pictures from and to QImage. Each way of making a
 * surface ends in makeSurface, which checks the size and allocates the block. A Surface is a
 * handle on shared storage, so copies of it see the same pixels. Creation that fails gives an
 * empty Surface and leaves a code in the per-thread last error. Single-pixel access takes no lock,
 * while dibBytes and setShared take the surface's mutex, and toQImage does so once the surface is
 * shared.
 */
#include "platform/gfx_surface.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <algorithm>
#include <cstdlib>
#include <limits>
#include <new>

#include "platform/gfx_internal.h"
#include "platform/gfx_qt.h"

namespace pgfx {

namespace {
// Creation that succeeds does not reset this, so read it only after a failure on the same thread.
thread_local uint32_t threadLastError = kErrorNone;

// Largest pixel block we hand out; a bigger request is a bad size, not a picture.
constexpr int64_t kMaxSurfaceBytes = int64_t(1) << 30;

// Repeats the top bits in the low ones so that the range ends stay exact: 31 gives 248 | 7 = 255,
// 16 gives 128 | 4 = 132, and 0 stays 0.
uint8_t widen5(uint32_t v) { return uint8_t((v << 3) | (v >> 2)); }
uint8_t widen6(uint32_t v) { return uint8_t((v << 2) | (v >> 4)); }

// These layouts match ours byte for byte except in the spare byte of Bgrx32, which Qt wants as
// 0xFF and we keep as 0; decode and copyToQImage each patch it.
QImage::Format qtFormat(PixelFormat f) {
  switch (f) {
    case PixelFormat::Mono1: return QImage::Format_Mono;
    case PixelFormat::Rgb555: return QImage::Format_RGB555;
    case PixelFormat::Rgb565: return QImage::Format_RGB16;
    case PixelFormat::Bgr24: return QImage::Format_BGR888;
    case PixelFormat::Bgrx32: return QImage::Format_RGB32;
    case PixelFormat::Bgra32: return QImage::Format_ARGB32;
  }
  return QImage::Format_RGB32;
}
}  // namespace

uint32_t lastError() { return threadLastError; }
void setLastError(uint32_t code) { threadLastError = code; }

int32_t bitsPerPixel(PixelFormat f) {
  switch (f) {
    case PixelFormat::Mono1: return 1;
    case PixelFormat::Rgb555:
    case PixelFormat::Rgb565: return 16;
    case PixelFormat::Bgr24: return 24;
    case PixelFormat::Bgrx32:
    case PixelFormat::Bgra32: return 32;
  }
  return 32;
}

ChannelMasks channelMasks(PixelFormat f) {
  switch (f) {
    case PixelFormat::Mono1: return {};
    case PixelFormat::Rgb555: return {0x7C00, 0x03E0, 0x001F};
    case PixelFormat::Rgb565: return {0xF800, 0x07E0, 0x001F};
    default: return {0x00FF0000, 0x0000FF00, 0x000000FF};
  }
}

// Narrow formats lose the low bits of each channel. For Rgb555, red 255, green 128, blue 0 become
// 31, 16, 0, packed as 0x7E00; fromNative then returns 255, 132, 0. Mono1 thresholds the plain
// average, so 200, 100, 90 (average 130) is white.
uint32_t toNative(PixelFormat f, ColorRef c) {
  uint32_t r = redOf(c), g = greenOf(c), b = blueOf(c);
  switch (f) {
    case PixelFormat::Mono1: return (r + g + b) / 3 >= 128 ? 1u : 0u;
    case PixelFormat::Rgb555: return ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
    case PixelFormat::Rgb565: return ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
    case PixelFormat::Bgr24:
    case PixelFormat::Bgrx32: return (r << 16) | (g << 8) | b;
    case PixelFormat::Bgra32: return 0xFF000000u | (r << 16) | (g << 8) | b;
  }
  return 0;
}

// Alpha is dropped, so a Bgra32 pixel does not survive a trip through ColorRef unless it was
// opaque.
ColorRef fromNative(PixelFormat f, uint32_t p) {
  switch (f) {
    case PixelFormat::Mono1: return (p & 1u) ? 0xFFFFFFu : 0u;
    case PixelFormat::Rgb555: return rgb(widen5((p >> 10) & 31), widen5((p >> 5) & 31), widen5(p & 31));
    case PixelFormat::Rgb565: return rgb(widen5((p >> 11) & 31), widen6((p >> 5) & 63), widen5(p & 31));
    default: return rgb(uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p));
  }
}

namespace detail {

// The bits of a native value that belong to the pixel: bit 15 of Rgb555 and the top byte of Bgrx32
// are left out, while Bgra32 counts its alpha.
uint32_t colorBits(PixelFormat f) {
  switch (f) {
    case PixelFormat::Mono1: return 1u;
    case PixelFormat::Rgb555: return 0x7FFFu;
    case PixelFormat::Rgb565: return 0xFFFFu;
    case PixelFormat::Bgr24:
    case PixelFormat::Bgrx32: return 0x00FFFFFFu;
    case PixelFormat::Bgra32: return 0xFFFFFFFFu;
  }
  return 0xFFFFFFFFu;
}

// Fills x0 up to but not including x1. Nothing is clipped here, so the caller must keep the span
// inside the row.
void fillSpanNarrow(PixelFormat f, uint8_t* row, int32_t x0, int32_t x1, uint32_t v) {
  if (x1 <= x0) return;
  if (f == PixelFormat::Rgb555 || f == PixelFormat::Rgb565) {
    uint8_t lo = uint8_t(v), hi = uint8_t(v >> 8);
    // A value with two equal bytes, such as 0 or 0xFFFF, can go through memset. White in Rgb555 is
    // 0x7FFF and takes the loop.
    if (lo == hi) {
      std::memset(row + 2 * x0, lo, size_t(x1 - x0) * 2);
      return;
    }
    for (int32_t x = x0; x < x1; ++x) {
      row[2 * x] = lo;
      row[2 * x + 1] = hi;
    }
    return;
  }
  for (int32_t x = x0; x < x1; ++x) storePixel(f, row, x, v);
}

}  // namespace detail

// ---- Surface

Surface::Surface() = default;
Surface::~Surface() = default;
Surface::Surface(const Surface&) = default;
Surface& Surface::operator=(const Surface&) = default;
Surface::Surface(Surface&&) noexcept = default;
Surface& Surface::operator=(Surface&&) noexcept = default;
Surface::Surface(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The old block is freed first, so its pixels are gone even when the new allocation fails. Size 0
// succeeds with a null pointer, and size_ is set only once there is memory behind it.
bool PixelMemory::allocate(size_t size, bool zeroed) {
  release();
  if (size == 0) return true;
  data_ = static_cast<uint8_t*>(zeroed ? std::calloc(size, 1) : std::malloc(size));
  if (data_ == nullptr) return false;
  size_ = size;
  return true;
}

void PixelMemory::release() {
  std::free(data_);
  data_ = nullptr;
  size_ = 0;
}

namespace {

// The storage of a new surface; null (with the error set) for a bad size or no memory.
std::shared_ptr<Surface::Impl> makeSurface(int32_t width, int32_t height, PixelFormat format, bool zeroed) {
  if (width < 1 || height < 1) {
    setLastError(kErrorInvalidParameter);
    return nullptr;
  }
  int32_t bpp = pgfx::bitsPerPixel(format);
  // Rows are padded to whole 32-bit words: 10 pixels at 24 bits are 240 bits, which round up to 8
  // words, a stride of 32 bytes.
  int64_t stride = ((int64_t(width) * bpp + 31) / 32) * 4;
  int64_t total = stride * height;
  if (total > kMaxSurfaceBytes) {
    setLastError(kErrorNotEnoughMemory);
    return nullptr;
  }
  auto impl = std::make_shared<Surface::Impl>();
  if (!impl->pixels.allocate(size_t(total), zeroed)) {
    setLastError(kErrorNotEnoughMemory);
    return nullptr;
  }
  impl->width = width;
  impl->height = height;
  impl->stride = int32_t(stride);
  impl->bpp = bpp;
  impl->format = format;
  return impl;
}

// A 16-bit DIB is 555, unlike the 565 of compatibleFormat. Other depths fall to Bgrx32, so callers
// test dibDepth first.
PixelFormat dibFormat(int32_t bpp) {
  switch (bpp) {
    case 1: return PixelFormat::Mono1;
    case 16: return PixelFormat::Rgb555;
    case 24: return PixelFormat::Bgr24;
    default: return PixelFormat::Bgrx32;
  }
}

bool dibDepth(int32_t bpp) { return bpp == 1 || bpp == 16 || bpp == 24 || bpp == 32; }

}  // namespace

// The block starts zeroed: black in each format, and fully transparent in Bgra32.
Surface Surface::create(int32_t width, int32_t height, PixelFormat format) {
  std::shared_ptr<Impl> impl = makeSurface(width, height, format, true);
  return impl ? Surface(std::move(impl)) : Surface();
}

// Skips the clearing that createDib does. Pixel contents are undefined until written, so the
// caller must cover the whole surface before reading it.
Surface Surface::createDibUncleared(int32_t width, int32_t height, int32_t bpp) {
  if (!dibDepth(bpp)) {
    setLastError(kErrorInvalidParameter);
    return {};
  }
  std::shared_ptr<Impl> impl = makeSurface(width, height, dibFormat(bpp), false);
  if (!impl) return {};
  // Bits past a row's last pixel are never written: they lie in its last word.
  if (int64_t(impl->stride) * 8 != int64_t(width) * bpp) {
    // Padding is under 32 bits, so clearing the last word covers it. With 10 pixels at 24 bits, 30
    // of 32 bytes are used and bytes 28 to 31 are cleared; the pixel bytes among them were
    // undefined anyway. Without this, dibBytes would copy out stale memory.
    for (int32_t y = 0; y < height; ++y) std::memset(impl->row(y) + impl->stride - 4, 0, 4);
  }
  return Surface(std::move(impl));
}

Surface Surface::createDib(int32_t width, int32_t height, int32_t bpp) {
  if (!dibDepth(bpp)) {
    setLastError(kErrorInvalidParameter);
    return {};
  }
  return create(width, height, dibFormat(bpp));
}

// An unsupported depth such as 8 gives Bgrx32 here, where createDib would fail.
PixelFormat Surface::compatibleFormat(int32_t bpp) {
  switch (bpp) {
    case 1: return PixelFormat::Mono1;
    case 16: return PixelFormat::Rgb565;
    case 24: return PixelFormat::Bgr24;
    default: return PixelFormat::Bgrx32;
  }
}

// The length limit exists because Qt is handed an int. Bytes that Qt cannot decode count as a bad
// parameter; a picture too large for a surface gets its error from create.
Surface Surface::decode(const uint8_t* bytes, size_t length, PixelFormat format) {
  if (bytes == nullptr || length == 0 || length > size_t(std::numeric_limits<int>::max())) {
    setLastError(kErrorInvalidParameter);
    return {};
  }
  QImage image = QImage::fromData(bytes, int(length));
  if (image.isNull()) {
    setLastError(kErrorInvalidParameter);
    return {};
  }
  Surface s = create(image.width(), image.height(), format);
  if (!s) return {};
  Impl& d = *s.impl_;
  // Mono goes pixel by pixel through toNative, so the same threshold applies as for drawn colours;
  // Qt's own conversion to one bit may dither.
  if (format == PixelFormat::Mono1) {
    QImage rgbImage = image.convertToFormat(QImage::Format_RGB32);
    for (int32_t y = 0; y < d.height; ++y) {
      const QRgb* src = reinterpret_cast<const QRgb*>(rgbImage.constScanLine(y));
      for (int32_t x = 0; x < d.width; ++x)
        detail::storePixel(format, d.row(y), x, toNative(format, rgb(uint8_t(qRed(src[x])), uint8_t(qGreen(src[x])), uint8_t(qBlue(src[x])))));
    }
    return s;
  }
  QImage converted = image.convertToFormat(qtFormat(format));
  size_t rowBytes = std::min<size_t>(size_t(d.stride), size_t(converted.bytesPerLine()));
  for (int32_t y = 0; y < d.height; ++y) std::memcpy(d.row(y), converted.constScanLine(y), rowBytes);
  // Qt fills the spare byte with 0xFF. Zeroing it makes decoded pixels equal to the values
  // toNative yields.
  if (format == PixelFormat::Bgrx32) {
    for (int32_t y = 0; y < d.height; ++y)
      for (int32_t x = 0; x < d.width; ++x) d.row(y)[4 * x + 3] = 0;
  }
  return s;
}

// Asks the image reader for the size without decoding the pixels. The outputs are written only on
// success, and the last error is not touched.
bool Surface::declaredSize(const uint8_t* bytes, size_t length, int32_t* width, int32_t* height) {
  if (bytes == nullptr || length == 0 || length > size_t(std::numeric_limits<int>::max())) return false;
  // Wraps the caller's bytes without copying them; they need to last only for this call.
  QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes), qsizetype(length));
  QBuffer buffer(&data);
  if (!buffer.open(QIODevice::ReadOnly)) return false;
  QImageReader reader(&buffer);
  const QSize size = reader.size();
  if (!size.isValid()) return false;
  *width = size.width();
  *height = size.height();
  return true;
}

int32_t Surface::width() const { return impl_ ? impl_->width : 0; }
int32_t Surface::height() const { return impl_ ? impl_->height : 0; }
// An empty handle still names a format although its depth and size are 0, so test the handle
// itself, not the format.
PixelFormat Surface::format() const { return impl_ ? impl_->format : PixelFormat::Bgrx32; }
int32_t Surface::bitsPerPixel() const { return impl_ ? impl_->bpp : 0; }
int32_t Surface::stride() const { return impl_ ? impl_->stride : 0; }

// The view holds a bare pointer and no share in the storage, so a Surface handle must outlive it.
DibView Surface::dib() const {
  if (!impl_) return {};
  return DibView{impl_->pixels.data(), impl_->width, impl_->height, impl_->bpp, impl_->stride};
}

// For Mono1 this is the byte that holds the pixel: x = 10 gives byte 1 of the row, shared with
// pixels 8 to 15.
uint8_t* Surface::pixelAddress(int32_t x, int32_t y) const {
  if (!impl_ || x < 0 || y < 0 || x >= impl_->width || y >= impl_->height) return nullptr;
  return impl_->row(y) + (int64_t(x) * impl_->bpp) / 8;
}

// Outside the surface this returns 0, which looks the same as a black pixel.
uint32_t Surface::nativePixel(int32_t x, int32_t y) const {
  if (!impl_ || !impl_->bounds().contains(x, y)) return 0;
  return detail::loadPixel(impl_->format, impl_->row(y), x);
}

// The value must already be in this surface's format, as toNative makes it. Writes outside are
// ignored.
void Surface::setNativePixel(int32_t x, int32_t y, uint32_t value) {
  if (!impl_ || !impl_->bounds().contains(x, y)) return;
  detail::storePixel(impl_->format, impl_->row(y), x, value);
}

// Copies stride times height bytes, row padding included.
std::vector<uint8_t> Surface::dibBytes() const {
  if (!impl_) return {};
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return std::vector<uint8_t>(impl_->pixels.data(), impl_->pixels.data() + impl_->pixels.size());
}

// Marks the storage as shared for all handles on it, even when the listener is empty. From then on
// toQImage locks.
void Surface::setShared(std::function<void(const Rect&)> listener) {
  if (!impl_) return;
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->listener = std::move(listener);
  impl_->shared = true;
}
bool Surface::isShared() const { return impl_ && impl_->shared; }
// Only sets a flag; the pixels stay allocated and readable.
void Surface::markLost() {
  if (impl_) impl_->lost = true;
}
bool Surface::isLost() const { return impl_ && impl_->lost; }

// ---- the window shell's view

QImage toQImage(const Surface& surface) {
  return toQImage(surface, Rect{0, 0, surface.width(), surface.height()});
}

QImage toQImage(const Surface& surface, const Rect& part) {
  Surface::Impl* d = surface.impl();
  if (d == nullptr) return {};
  std::unique_lock<std::mutex> lock(d->mutex, std::defer_lock);
  if (d->shared) lock.lock();
  return detail::copyToQImage(*d, part);
}

// Takes no lock itself, so code already holding the mutex can call it. The image covers only the
// part inside the surface: asking for x from -5 to 10 gives one 10 pixels wide, starting at x = 0.
QImage detail::copyToQImage(const Surface::Impl& surface, const Rect& part) {
  const Surface::Impl* d = &surface;
  Rect r = part.intersected(d->bounds());
  if (r.isEmpty()) return {};
  QImage image(r.width(), r.height(), qtFormat(d->format));
  if (image.isNull()) return {};
  // The left edge may fall inside a byte, so pixels are moved singly. The table maps 0 to black
  // and 1 to white, as fromNative does.
  if (d->format == PixelFormat::Mono1) {
    image.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    for (int32_t y = r.top; y < r.bottom; ++y)
      for (int32_t x = r.left; x < r.right; ++x)
        image.setPixel(x - r.left, y - r.top, detail::loadPixel(d->format, d->row(y), x));
    return image;
  }
  size_t bytesPerPixel = size_t(d->bpp / 8);
  for (int32_t y = r.top; y < r.bottom; ++y) {
    uchar* dst = image.scanLine(y - r.top);
    std::memcpy(dst, d->row(y) + size_t(r.left) * bytesPerPixel, size_t(r.width()) * bytesPerPixel);
    if (d->format == PixelFormat::Bgrx32) {
      for (int32_t x = 0; x < r.width(); ++x) dst[4 * x + 3] = 0xFF;
    }
  }
  return image;
}

}  // namespace pgfx
