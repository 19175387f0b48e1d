// Copying cached pictures into the back buffer: plain and stretched block
// copies, transparent colours, per-pixel alpha with rotation, and the system
// images (premultiplied 32-bit pictures with alpha).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/log.h"
#include "draw/draw_image_cache.h"
#include "draw/draw_pixel.h"
#include "draw/draw_prim.h"

namespace {

int32_t transparentOf(const ImageEntry* e) {
  int32_t forced = DRAW_ctx().imageTransparentColor;
  return forced != -1 ? forced : e->transparentColor;
}

// A temporary picture of the box's size may not pass the decoders' limit.
bool boxAllowed(int32_t w, int32_t h) {
  if (GW_ImageSizeAllowed(w, h)) return true;
  LOG_print(1, "Image box %d x %d too large, not drawn\n", w, h);
  return false;
}

// Column (row) i of a box of n taken from a picture of m drawn at `drawn` from the
// box's corner: nearest neighbour as the stretching block copy picks it; -1 outside it.
std::vector<int32_t> sourceIndices(int32_t n, int32_t m, int32_t drawn) {
  std::vector<int32_t> out(size_t(std::max(n, 0)));
  for (int32_t i = 0; i < n; ++i)
    out[size_t(i)] = i < drawn ? int32_t((int64_t(2 * i + 1) * m) / (int64_t(2) * drawn)) : -1;
  return out;
}

// The picture as a rotated or alpha blit reads it: the box-sized intermediate
// (stretched or unscaled) mapped onto the entry's bitmap, mask or system image.
class BlitSource {
 public:
  BlitSource(const ImageEntry* e, int32_t w, int32_t h, int32_t drawnW, int32_t drawnH, pgfx::PixelFormat target)
      : target_(target) {
    system_ = e->alphaKind == IMAGE_ALPHA_SYSTEM && e->sysImage;
    picture_ = system_ || !e->bitmap ? &e->sysImage : &e->bitmap;
    pw_ = picture_->width();
    ph_ = picture_->height();
    mask_ = e->alphaKind == IMAGE_ALPHA_MASK && e->pixels && pw_ == e->width && ph_ == e->height ? e->pixels.get()
                                                                                                 : nullptr;
    cols_ = sourceIndices(w, pw_, drawnW > 0 ? drawnW : pw_);
    rows_ = sourceIndices(h, ph_, drawnH > 0 ? drawnH : ph_);
    int32_t tc = transparentOf(e);
    hasTransparent_ = tc != -1 && !system_ && mask_ == nullptr;
    if (hasTransparent_) transparent_ = pgfx::toNative(picture_->format(), ColorRef(tc));
  }
  bool ok() const { return pw_ > 0 && ph_ > 0; }

  // Writes intermediate pixel (col, row) to the target pixel at `out`.
  inline void put(int32_t col, int32_t row, const pgfx::Surface& dst, int32_t dx, int32_t dy) const {
    const int32_t px = cols_[size_t(col)], py = rows_[size_t(row)];
    if (px < 0 || py < 0) return;
    ColorRef colour;
    int32_t alpha;
    if (system_) {
      const uint8_t* p = picture_->pixelAddress(px, py);
      alpha = p[3];
      if (alpha == 0) return;  // before any division by it
      auto straight = [alpha](uint8_t c) { return uint8_t(std::min(255, int32_t(c) * 255 / alpha)); };
      colour = pgfx::rgb(straight(p[2]), straight(p[1]), straight(p[0]));
    } else {
      const uint32_t native = picture_->nativePixel(px, py);
      if (mask_ != nullptr) {
        alpha = mask_[size_t(py) * size_t(pw_) + size_t(px)];
        if (alpha == 0) return;
      } else {
        if (hasTransparent_ && native == transparent_) return;
        alpha = 255;
      }
      colour = pgfx::fromNative(picture_->format(), native);
    }
    write(dst, dx, dy, colour, alpha);
  }

 private:
  void write(const pgfx::Surface& dst, int32_t x, int32_t y, ColorRef colour, int32_t alpha) const {
    uint8_t* p = dst.pixelAddress(x, y);
    if (p == nullptr) return;
    auto mix = [alpha](int32_t d, int32_t s) { return d + ((alpha * (s - d)) >> 8); };
    switch (target_) {
      case pgfx::PixelFormat::Bgrx32:
      case pgfx::PixelFormat::Bgra32:
      case pgfx::PixelFormat::Bgr24:
        if (alpha == 255) {
          p[0] = pgfx::blueOf(colour);
          p[1] = pgfx::greenOf(colour);
          p[2] = pgfx::redOf(colour);
        } else {
          p[0] = uint8_t(mix(p[0], pgfx::blueOf(colour)));
          p[1] = uint8_t(mix(p[1], pgfx::greenOf(colour)));
          p[2] = uint8_t(mix(p[2], pgfx::redOf(colour)));
        }
        return;
      case pgfx::PixelFormat::Rgb555:
      case pgfx::PixelFormat::Rgb565: {
        const uint32_t s = pgfx::toNative(target_, colour);
        uint32_t v = s;
        if (alpha != 255) {
          const uint32_t d = uint32_t(p[0]) | uint32_t(p[1]) << 8;
          const pgfx::ChannelMasks m = pgfx::channelMasks(target_);
          v = 0;
          for (uint32_t mask : {m.red, m.green, m.blue}) {
            const int32_t shift = __builtin_ctz(mask);
            const int32_t dc = int32_t((d & mask) >> shift), sc = int32_t((s & mask) >> shift);
            v |= (uint32_t(mix(dc, sc)) << shift) & mask;
          }
        }
        p[0] = uint8_t(v);
        p[1] = uint8_t(v >> 8);
        return;
      }
      case pgfx::PixelFormat::Mono1:
        // Too few bits to blend: the source bit is copied.
        const_cast<pgfx::Surface&>(dst).setNativePixel(x, y, pgfx::toNative(target_, colour));
        return;
    }
  }

  pgfx::PixelFormat target_;
  const pgfx::Surface* picture_ = nullptr;
  bool system_ = false;
  int32_t pw_ = 0, ph_ = 0;
  const uint8_t* mask_ = nullptr;
  std::vector<int32_t> cols_, rows_;
  bool hasTransparent_ = false;
  uint32_t transparent_ = 0;
};

// The back buffer's memory when a picture of `format` may be copied into it
// directly: no clip list or region, an ordinary surface of the same format.
const pgfx::Surface* directTarget(pgfx::PixelFormat format) {
  DrawContext& c = DRAW_ctx();
  if (c.clipList != nullptr || c.memDc->hasClip()) return nullptr;
  const pgfx::Surface& target = c.memDc->surface();
  if (!target || target.isShared() || target.isLost() || target.format() != format ||
      format == pgfx::PixelFormat::Mono1)
    return nullptr;
  return &target;
}

// Picture rows are short (a few hundred bytes): copied inline in 32-byte steps
// rather than through a library call per row.
inline void copyRow(uint8_t* dst, const uint8_t* src, size_t n) {
  size_t i = 0;
  for (; i + 32 <= n; i += 32) __builtin_memcpy(dst + i, src + i, 32);
  if (i < n) std::memcpy(dst + i, src + i, n - i);
}

// Copies the top-left w x h of the picture to (x, y) row by row, leaving the
// pixels of the native value `skip` (-1 none) alone: what the block copy and
// the masked copy give, without their passes over temporary bitmaps.
bool directCopy(const pgfx::Surface& picture, int32_t x, int32_t y, int32_t w, int32_t h, int64_t skip) {
  const pgfx::Surface* target = directTarget(picture.format());
  if (target == nullptr) return false;
  const int32_t x0 = std::max(x, 0), y0 = std::max(y, 0);
  const int32_t x1 = std::min({x + std::min(w, picture.width()), target->width()});
  const int32_t y1 = std::min({y + std::min(h, picture.height()), target->height()});
  if (x0 >= x1 || y0 >= y1) return true;
  const int32_t bytes = picture.bitsPerPixel() / 8;
  const pgfx::DibView from = picture.dib(), to = target->dib();
  uint8_t key[4];
  const uint32_t skipValue = uint32_t(skip);
  std::memcpy(key, &skipValue, 4);
  // Rows are stored bottom-up: walked from the last, memory is read upwards.
  for (int32_t py = y1 - 1; py >= y0; --py) {
    const uint8_t* src = from.row(py - y) + size_t(x0 - x) * size_t(bytes);
    uint8_t* dst = to.row(py) + size_t(x0) * size_t(bytes);
    const size_t n = size_t(x1 - x0);
    if (skip < 0) {
      copyRow(dst, src, n * size_t(bytes));
    } else if (bytes == 4) {
      for (size_t i = 0; i < n; ++i) {
        uint32_t v;
        std::memcpy(&v, src + 4 * i, 4);
        if (v != skipValue) std::memcpy(dst + 4 * i, &v, 4);
      }
    } else {
      for (size_t i = 0; i < n; ++i, src += bytes, dst += bytes)
        if (std::memcmp(src, key, size_t(bytes)) != 0) std::memcpy(dst, src, size_t(bytes));
    }
  }
  return true;
}

// An alpha-masked 32-bit picture unscaled into a 32-bit back buffer: the
// pixel-by-pixel rule of the rotated blit at angle 0, one row at a time.
bool directAlpha(const ImageEntry* e, int32_t x, int32_t y, int32_t w, int32_t h) {
  if (e->alphaKind != IMAGE_ALPHA_MASK || !e->pixels || !e->bitmap || DRAW_ctx().clipList != nullptr) return false;
  const pgfx::Surface& picture = e->bitmap;
  if (picture.format() != pgfx::PixelFormat::Bgrx32 || picture.width() != e->width || picture.height() != e->height)
    return false;
  const pgfx::Surface& target = DRAW_ctx().memDc->surface();
  if (!target || target.isShared() || target.isLost() || target.format() != pgfx::PixelFormat::Bgrx32) return false;
  const int32_t x0 = std::max(x, 0), y0 = std::max(y, 0);
  const int32_t x1 = std::min({x + std::min(w, e->width), target.width()});
  const int32_t y1 = std::min({y + std::min(h, e->height), target.height()});
  const pgfx::DibView from = picture.dib(), to = target.dib();
  for (int32_t py = y0; py < y1; ++py) {
    const uint8_t* src = from.row(py - y) + size_t(x0 - x) * 4;
    const uint8_t* mask = e->pixels.get() + size_t(py - y) * size_t(e->width) + size_t(x0 - x);
    uint8_t* dst = to.row(py) + size_t(x0) * 4;
    for (int32_t px = x0; px < x1; ++px, src += 4, dst += 4, ++mask) {
      const int32_t a = *mask;
      if (a == 0) continue;
      if (a == 255) {
        dst[0] = src[0], dst[1] = src[1], dst[2] = src[2];
        continue;
      }
      for (int i = 0; i < 3; ++i) dst[i] = uint8_t(dst[i] + ((a * (int32_t(src[i]) - int32_t(dst[i]))) >> 8));
    }
  }
  return true;
}

}  // namespace

int32_t GW_BlitImage(const ImageEntry* entry, int32_t x, int32_t y, int32_t w, int32_t h, uint8_t stretch) {
  DrawContext& c = DRAW_ctx();
  if (entry == nullptr || !entry->bitmap || !c.memDc) return 0;
  if (w == 0 || h == 0) return 1;
  const int32_t pw = entry->bitmap.width(), ph = entry->bitmap.height();
  if (stretch != 0 && w == pw && h == ph) stretch = 0;
  const int32_t tc = transparentOf(entry);
  if (stretch == 0 && w > 0 && h > 0 &&
      directCopy(entry->bitmap, x, y, w, h, tc == -1 ? -1 : int64_t(pgfx::toNative(entry->bitmap.format(), ColorRef(tc)))))
    return 1;
  const pgfx::Dc source(entry->bitmap);
  if (tc != -1) {
    GW_BlitTransparent(source, x, y, w, h, entry, stretch, tc);
    return 1;
  }
  while (GW_NextClipRect()) {
    if (stretch != 0)
      c.memDc->stretchBlt(x, y, w, h, source, 0, 0, pw, ph);
    else
      c.memDc->bitBlt(x, y, std::min(w, pw), std::min(h, ph), source, 0, 0);
  }
  return 1;
}

void GW_BlitTransparent(const pgfx::Dc& source, int32_t x, int32_t y, int32_t w, int32_t h, const ImageEntry* entry,
                        uint8_t stretch, int32_t transparentColour) {
  DrawContext& c = DRAW_ctx();
  const pgfx::Surface& picture = source.surface();
  if (!c.memDc || !picture || entry == nullptr || w <= 0 || h <= 0) return;
  // Stretched, the colour copy has the box's size; unstretched the part both share.
  const int32_t aw = stretch != 0 ? w : std::min(w, picture.width());
  const int32_t ah = stretch != 0 ? h : std::min(h, picture.height());
  if (!boxAllowed(aw, ah)) return;
  pgfx::Surface colourCopy = pgfx::Surface::createDib(aw, ah, picture.bitsPerPixel());
  pgfx::Surface mask = pgfx::Surface::create(aw, ah, pgfx::PixelFormat::Mono1);
  if (!colourCopy || !mask) {
    LOG_print(1, "No memory for a transparent picture of %d x %d\n", aw, ah);
    return;
  }
  pgfx::Dc copyDc(colourCopy);
  if (stretch != 0)
    copyDc.stretchBlt(0, 0, aw, ah, source, 0, 0, picture.width(), picture.height());
  else
    copyDc.bitBlt(0, 0, aw, ah, source, 0, 0);
  // The transparent colour becomes 1 in the mask, every other colour 0.
  copyDc.setBkColor(ColorRef(transparentColour));
  pgfx::Dc maskDc(mask);
  maskDc.bitBlt(0, 0, aw, ah, copyDc, 0, 0);
  const ColorRef oldBk = c.memDc->setBkColor(0xFFFFFF);
  const ColorRef oldText = c.memDc->setTextColor(0x000000);
  // (dst ^ colour) & mask ^ colour: masked pixels keep the destination.
  while (GW_NextClipRect()) {
    c.memDc->bitBlt(x, y, aw, ah, copyDc, 0, 0, pgfx::RasterOp::SrcInvert);
    c.memDc->bitBlt(x, y, aw, ah, maskDc, 0, 0, pgfx::RasterOp::SrcAnd);
    c.memDc->bitBlt(x, y, aw, ah, copyDc, 0, 0, pgfx::RasterOp::SrcInvert);
  }
  c.memDc->setBkColor(oldBk);
  c.memDc->setTextColor(oldText);
}

int32_t GW_BlitImageRotated(const ImageEntry* entry, int32_t x, int32_t y, int32_t w, int32_t h, uint8_t stretch,
                            int32_t cx, int32_t cy, double angle, int32_t drawnW, int32_t drawnH) {
  DrawContext& c = DRAW_ctx();
  if (entry == nullptr || !c.memDc) return 0;
  if (w == 0 || h == 0) return 1;
  if (w < 0 || h < 0) return 0;
  if (!entry->bitmap && !entry->sysImage) return 0;
  if (!boxAllowed(w, h)) return 0;
  const pgfx::Surface& picture = entry->bitmap ? entry->bitmap : entry->sysImage;
  if (stretch != 0 && w == picture.width() && h == picture.height()) stretch = 0;
  const pgfx::Surface& target = c.memDc->surface();
  if (!target) return 0;
  if (drawnW <= 0 || drawnH <= 0) {
    drawnW = stretch != 0 ? w : 0;
    drawnH = stretch != 0 ? h : 0;
  }
  const BlitSource source(entry, w, h, drawnW, drawnH, target.format());
  if (!source.ok()) return 0;
  const int32_t tw = target.width(), th = target.height();
  const bool clipped = c.clipList != nullptr;
  auto visible = [&](int32_t px, int32_t py) {
    return px >= 0 && py >= 0 && px < tw && py < th && (!clipped || GW_PointInClipList(px, py));
  };

  if (angle == 0.0) {
    if (stretch == 0 && drawnW == 0 && directAlpha(entry, x, y, w, h)) return 1;
    const int32_t row0 = std::max(0, -y), row1 = std::min(h, th - y);
    const int32_t col0 = std::max(0, -x), col1 = std::min(w, tw - x);
    for (int32_t row = row0; row < row1; ++row)
      for (int32_t col = col0; col < col1; ++col)
        if (!clipped || GW_PointInClipList(x + col, y + row)) source.put(col, row, target, x + col, y + row);
    return 1;
  }

  const double radians = angle * 3.14159265358979323846 / 180.0;
  const int64_t cosF = int64_t(std::cos(radians) * 65536.0);
  const int64_t sinF = int64_t(std::sin(radians) * 65536.0);
  // The centre inside the box; output offsets (u, v) from (cx, cy) read the
  // box at (ox + u cos - v sin, oy + u sin + v cos).
  const int64_t ox = int64_t(cx) - x, oy = int64_t(cy) - y;
  int64_t uMin = INT64_MAX, uMax = INT64_MIN, vMin = INT64_MAX, vMax = INT64_MIN;
  for (auto [bx, by] : {std::pair<int64_t, int64_t>{0, 0}, {w, 0}, {w, h}, {0, h}}) {
    const int64_t sx = bx - ox, sy = by - oy;
    const int64_t u = (sx * cosF + sy * sinF) >> 16, v = (sy * cosF - sx * sinF) >> 16;
    uMin = std::min(uMin, u);
    uMax = std::max(uMax, u);
    vMin = std::min(vMin, v);
    vMax = std::max(vMax, v);
  }
  uMin -= 2;
  vMin -= 2;
  uMax += 2;
  vMax += 2;
  // Only the rows and columns that land in the target are walked.
  uMin = std::max<int64_t>(uMin, -int64_t(cx));
  uMax = std::min<int64_t>(uMax, int64_t(tw) - 1 - cx);
  vMin = std::max<int64_t>(vMin, -int64_t(cy));
  vMax = std::min<int64_t>(vMax, int64_t(th) - 1 - cy);
  for (int64_t v = vMin; v <= vMax; ++v) {
    int64_t sx = (ox << 16) + uMin * cosF - v * sinF;
    int64_t sy = (oy << 16) + uMin * sinF + v * cosF;
    bool entered = false;
    for (int64_t u = uMin; u <= uMax; ++u, sx += cosF, sy += sinF) {
      const int64_t col = sx >> 16, row = sy >> 16;
      if (col < 0 || row < 0 || col >= w || row >= h) {
        if (entered) break;  // a straight row leaves the picture once
        continue;
      }
      entered = true;
      const int32_t px = int32_t(cx + u), py = int32_t(cy + v);
      if (visible(px, py)) source.put(int32_t(col), int32_t(row), target, px, py);
    }
  }
  return 1;
}

void GW_BlitBitmap(const pgfx::Surface& bitmap, int32_t x, int32_t y, int32_t w, int32_t h) {
  DrawContext& c = DRAW_ctx();
  if (!bitmap || !c.memDc) return;
  const pgfx::Dc source(bitmap);
  c.memDc->bitBlt(x, y, w, h, source, x, y);
}

// ---------------------------------------------------------------- system images

int32_t GW_SysImageDraw(const pgfx::Surface& image, pgfx::Dc& dc, int32_t x, int32_t y) {
  if (!image) return -1;
  const pgfx::Dc source(image);
  return dc.alphaBlend(x, y, image.width(), image.height(), source, 0, 0, image.width(), image.height(), 255, true)
             ? 0
             : -2;
}

int32_t GW_SysImageStretch(const pgfx::Surface& image, int32_t x, int32_t y, int32_t w, int32_t h) {
  if (!image) return -1;
  if (w <= 0 || h <= 0) return 0;
  DrawContext& c = DRAW_ctx();
  if (!c.memDc) return -2;
  return c.memDc->drawImage(pgfx::Rect::xywh(x, y, w, h), image, pgfx::Rect::xywh(0, 0, image.width(), image.height()))
             ? 0
             : -2;
}

int32_t GW_SysImageDrawPart(const pgfx::Surface& image, int32_t x, int32_t y, int32_t w, int32_t h) {
  if (!image) return -1;
  DrawContext& c = DRAW_ctx();
  if (!c.memDc) return -2;
  const int32_t aw = std::min(w, image.width()), ah = std::min(h, image.height());
  if (aw <= 0 || ah <= 0) return 0;
  const pgfx::Dc source(image);
  return c.memDc->alphaBlend(x, y, aw, ah, source, 0, 0, aw, ah, 255, true) ? 0 : -2;
}

int32_t GW_SysImageFree(pgfx::Surface* image) {
  if (image == nullptr || !*image) return -1;
  *image = pgfx::Surface();
  return 0;
}

bool GW_DrawSystemImage(const ImageEntry* entry, int32_t x, int32_t y, int32_t w, int32_t h, uint8_t stretch) {
  if (w <= 0 || h <= 0) return true;
  DrawContext& c = DRAW_ctx();
  if (!c.memDc || entry == nullptr || !entry->sysImage) return false;
  const pgfx::Surface& image = entry->sysImage;
  const bool fits = w >= image.width() && h >= image.height();
  bool drawn = false;
  while (GW_NextClipRect()) {
    bool ok = false;
    if (stretch != 0)
      ok = GW_SysImageStretch(image, x, y, w, h) == 0;
    else if (entry->alphaKind == IMAGE_ALPHA_NONE || !fits)
      // Only the part under the box: nothing outside it changes.
      ok = GW_SysImageDrawPart(image, x, y, w, h) == 0;
    // Unscaled at (x, y) only when the whole picture lies in the box.
    if (!ok && fits) ok = GW_SysImageDraw(image, *c.memDc, x, y) == 0;
    drawn = drawn || ok;
  }
  return drawn;
}
