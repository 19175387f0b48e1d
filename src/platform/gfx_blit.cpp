// Block transfers between surfaces: raster operations, stretching, constant
// and per-pixel alpha, and smooth scaled drawing of pictures.
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cstring>

#include "platform/gfx_dc.h"
#include "platform/gfx_internal.h"

namespace pgfx {

using detail::DcState;
using detail::DrawScope;

namespace {

// For these three operations the result depends on the target alone, so the callers never look at
// the source surface and it may be absent.
bool usesSource(RasterOp op) {
  return op != RasterOp::DstInvert && op != RasterOp::Blackness && op != RasterOp::Whiteness;
}

// Turns source pixels into target pixels the way the old platform did between
// formats: colour to mono by the source context's background colour, mono to
// colour by the target context's text (0) and background (1) colours.
struct Converter {
  PixelFormat from;
  PixelFormat to;
  uint32_t srcBackground;  // in the source's format
  uint32_t dstText;        // in the target's format
  uint32_t dstBackground;

  // The three colours are brought into native format once here, so that the per-pixel operator
  // only compares and selects.
  Converter(const DcState& src, const DcState& dst, PixelFormat sf, PixelFormat df)
      : from(sf),
        to(df),
        srcBackground(toNative(sf, src.bkColor)),
        dstText(toNative(df, dst.textColor)),
        dstBackground(toNative(df, dst.bkColor)) {}

  uint32_t operator()(uint32_t s) const {
    if (from == to) return s;
    // Only an exact match with the background gives 1. With a white background, white pixels
    // become 1 and every other colour, however light, becomes 0.
    if (to == PixelFormat::Mono1) return s == srcBackground ? 1u : 0u;
    if (from == PixelFormat::Mono1) return s ? dstBackground : dstText;
    return toNative(to, fromNative(from, s));
  }
};

// Combines one pixel pair bit by bit; `s` must already be converted to the target format `f`.
// Inverted results are masked with colorBits, since ~ also sets the bits outside it. SrcErase with
// s = 0xF0 and d = 0x30 gives 0xC0.
uint32_t applyRop(RasterOp op, PixelFormat f, uint32_t s, uint32_t d) {
  uint32_t bits = detail::colorBits(f);
  switch (op) {
    case RasterOp::SrcCopy: return s;
    case RasterOp::SrcAnd: return s & d;
    case RasterOp::SrcPaint: return s | d;
    case RasterOp::SrcInvert: return s ^ d;
    case RasterOp::SrcErase: return s & ~d & bits;
    case RasterOp::NotSrcCopy: return ~s & bits;
    case RasterOp::DstInvert: return ~d & bits;
    case RasterOp::Blackness: return toNative(f, 0);
    case RasterOp::Whiteness: return toNative(f, 0xFFFFFF);
  }
  return s;
}

// Source pixels read up front, so that a copy within one surface may overlap.
struct SourceRows {
  // Borrowed, not owned: without a snapshot, at() reads this surface live, so it has to outlive
  // the transfer.
  const Surface::Impl* src = nullptr;
  Rect area;
  std::vector<uint32_t> copy;  // only when source and target are one surface

  // The area must lie within the surface, because pixels are loaded without a bounds check here.
  // With `snapshot` false the copy stays empty, which is how at() knows to read the surface
  // itself.
  void take(const Surface::Impl* s, const Rect& a, bool snapshot) {
    src = s;
    area = a;
    if (!snapshot || a.isEmpty()) return;
    copy.resize(size_t(a.width()) * size_t(a.height()));
    size_t i = 0;
    for (int32_t y = a.top; y < a.bottom; ++y)
      for (int32_t x = a.left; x < a.right; ++x) copy[i++] = detail::loadPixel(s->format, s->row(y), x);
  }
  uint32_t at(int32_t x, int32_t y) const {
    if (copy.empty()) return detail::loadPixel(src->format, src->row(y), x);
    // The copy is stored row by row from the area's top left corner. For an area at (10, 5) that
    // is 4 wide, pixel (12, 6) is entry 1 * 4 + 2 = 6.
    return copy[size_t(y - area.top) * size_t(area.width()) + size_t(x - area.left)];
  }
};

// Maps a target index to the source pixel under its centre, (i + 1/2) * srcLen / dstLen rounded
// down, in whole numbers. Shrinking 4 to 2 picks sources 1 and 3; growing 2 to 4 picks 0, 0, 1, 1.
// For i from 0 to dstLen - 1 the result stays below srcLen. dstLen must not be 0, so the callers
// return early on empty sizes.
int32_t scaledIndex(int32_t i, int32_t srcLen, int32_t dstLen) {
  return int32_t((int64_t(2 * i + 1) * srcLen) / (int64_t(2) * dstLen));
}

}  // namespace

// Copies without scaling: the target area is first cut to what the source can supply, then each
// clip rectangle is filled either by whole-row memcpy or pixel by pixel through Converter and
// applyRop. An empty or negative size counts as success with nothing drawn.
bool Dc::bitBlt(int32_t x, int32_t y, int32_t w, int32_t h, const Dc& src, int32_t sx, int32_t sy, RasterOp op) {
  DcState& dst = *st_;
  const DcState& sst = *src.st_;
  bool needSource = usesSource(op);
  Surface::Impl* t = dst.target();
  Surface::Impl* s = needSource ? sst.target() : nullptr;
  DrawScope scope(t, s);
  if (!scope.ok() || (needSource && s == nullptr)) return false;
  if (w <= 0 || h <= 0) return true;

  Rect area = Rect::xywh(x, y, w, h);
  // The source's bounds are shifted into target coordinates, so target pixels without a source
  // pixel stay untouched. With x = 10, sx = 15, w = 10 and a source 20 wide, the shifted bounds
  // end at 15 and only columns 10 to 14 are drawn.
  if (needSource) area = area.intersected(Rect::xywh(x - sx, y - sy, s->width, s->height));
  if (area.isEmpty()) return true;
  int32_t dx = sx - x, dy = sy - y;
  PixelFormat df = t->format;

  SourceRows rows;
  if (needSource) {
    Rect srcArea{area.left + dx, area.top + dy, area.right + dx, area.bottom + dy};
    // Within one surface the rows written first could be the source of later ones, so the pixels
    // are read beforehand.
    rows.take(s, srcArea, s == t);
  }
  // Whole rows can be copied only if no pixel needs converting or combining. One surface is
  // excluded because memcpy must not overlap, and Mono1 because its pixels are not whole bytes.
  bool fastCopy = needSource && op == RasterOp::SrcCopy && s != t && s->format == df && df != PixelFormat::Mono1;
  std::optional<Converter> convert;
  if (needSource) convert.emplace(sst, dst, s->format, df);

  // The area is not cut to the target's own size here, so the clip rectangles have to lie within
  // it. They must not overlap either: DstInvert would flip a shared pixel back.
  for (const Rect& clip : dst.clipRects) {
    Rect part = clip.intersected(area);
    if (part.isEmpty()) continue;
    for (int32_t row = part.top; row < part.bottom; ++row) {
      uint8_t* out = t->row(row);
      if (fastCopy) {
        size_t bpp = size_t(t->bpp / 8);
        std::memcpy(out + size_t(part.left) * bpp, s->row(row + dy) + size_t(part.left + dx) * bpp,
                    size_t(part.width()) * bpp);
        continue;
      }
      for (int32_t col = part.left; col < part.right; ++col) {
        uint32_t sv = needSource ? (*convert)(rows.at(col + dx, row + dy)) : 0;
        detail::storePixel(df, out, col, applyRop(op, df, sv, detail::loadPixel(df, out, col)));
      }
    }
    scope.touched(part);
  }
  return true;
}

bool Dc::stretchBlt(int32_t x, int32_t y, int32_t w, int32_t h, const Dc& src, int32_t sx, int32_t sy, int32_t sw,
                    int32_t sh, RasterOp op) {
  // At equal sizes scaledIndex would return each index unchanged, so the plain copy gives the same
  // picture and can use its row copy.
  if (w == sw && h == sh) return bitBlt(x, y, w, h, src, sx, sy, op);
  if (w < 0 || h < 0 || sw < 0 || sh < 0) {
    setLastError(kErrorInvalidParameter);
    return false;
  }
  DcState& dst = *st_;
  const DcState& sst = *src.st_;
  bool needSource = usesSource(op);
  Surface::Impl* t = dst.target();
  Surface::Impl* s = needSource ? sst.target() : nullptr;
  DrawScope scope(t, s);
  if (!scope.ok() || (needSource && s == nullptr)) return false;
  if (w == 0 || h == 0 || (needSource && (sw == 0 || sh == 0))) return true;

  Rect target = Rect::xywh(x, y, w, h);
  PixelFormat df = t->format;
  SourceRows rows;
  std::optional<Converter> convert;
  if (needSource) {
    // Only the part of the source rectangle that exists is read, but the scale still comes from
    // the full sw and sh, so a rectangle reaching over the edge does not distort the picture.
    Rect srcArea = Rect::xywh(sx, sy, sw, sh).intersected(s->bounds());
    if (srcArea.isEmpty()) return true;
    rows.take(s, srcArea, s == t);
    convert.emplace(sst, dst, s->format, df);
  }
  for (const Rect& clip : dst.clipRects) {
    Rect part = clip.intersected(target);
    if (part.isEmpty()) continue;
    for (int32_t row = part.top; row < part.bottom; ++row) {
      // The index counts from the unclipped target edge, so each clip rectangle shows its piece of
      // the same scaled picture.
      int32_t srow = sy + scaledIndex(row - y, sh, h);
      uint8_t* out = t->row(row);
      for (int32_t col = part.left; col < part.right; ++col) {
        uint32_t sv = 0;
        if (needSource) {
          int32_t scol = sx + scaledIndex(col - x, sw, w);
          // Target pixels whose source lies outside the surface keep their old value.
          if (!rows.area.contains(scol, srow)) continue;
          sv = (*convert)(rows.at(scol, srow));
        }
        detail::storePixel(df, out, col, applyRop(op, df, sv, detail::loadPixel(df, out, col)));
      }
    }
    scope.touched(part);
  }
  return true;
}

bool Dc::alphaBlend(int32_t x, int32_t y, int32_t w, int32_t h, const Dc& src, int32_t sx, int32_t sy, int32_t sw,
                    int32_t sh, uint8_t constantAlpha, bool perPixelAlpha) {
  DcState& dst = *st_;
  Surface::Impl* t = dst.target();
  Surface::Impl* s = src.st_->target();
  DrawScope scope(t, s);
  if (!scope.ok() || s == nullptr) return false;
  // Unlike the other two transfers, the source rectangle must lie wholly inside its surface,
  // otherwise nothing is drawn and the call fails. The sums are widened to 64 bits so that a large
  // sx + sw cannot wrap round and pass the test.
  if (w < 0 || h < 0 || sw < 0 || sh < 0 || sx < 0 || sy < 0 || int64_t(sx) + sw > s->width ||
      int64_t(sy) + sh > s->height) {
    setLastError(kErrorInvalidParameter);
    return false;
  }
  if (w == 0 || h == 0 || sw == 0 || sh == 0) return true;
  if (constantAlpha == 0) return true;

  Rect target = Rect::xywh(x, y, w, h);
  PixelFormat df = t->format;
  PixelFormat sf = s->format;
  // Without an alpha channel in the source, the request for per-pixel alpha is dropped and only
  // the constant alpha applies.
  bool sourceAlpha = perPixelAlpha && sf == PixelFormat::Bgra32;
  uint32_t ca = constantAlpha;
  SourceRows rows;
  rows.take(s, Rect::xywh(sx, sy, sw, sh), s == t);

  for (const Rect& clip : dst.clipRects) {
    Rect part = clip.intersected(target);
    if (part.isEmpty()) continue;
    for (int32_t row = part.top; row < part.bottom; ++row) {
      int32_t srow = sy + (sh == h ? row - y : scaledIndex(row - y, sh, h));
      uint8_t* out = t->row(row);
      for (int32_t col = part.left; col < part.right; ++col) {
        int32_t scol = sx + (sw == w ? col - x : scaledIndex(col - x, sw, w));
        uint32_t sp = rows.at(scol, srow);
        uint32_t dp = detail::loadPixel(df, out, col);
        ColorRef d = fromNative(df, dp);
        uint32_t outPixel;
        if (sourceAlpha) {
          // Premultiplied source over the target, scaled by the constant alpha first.
          auto scale = [ca](uint32_t v) { return (v * ca + 127) / 255; };
          uint32_t sa = scale(sp >> 24);
          uint32_t sr = scale((sp >> 16) & 0xFF), sg = scale((sp >> 8) & 0xFF), sb = scale(sp & 0xFF);
          // The source colour is added as it is, since it already contains its alpha; only the
          // target is weighted. With sc = 64, sa = 128 and dc = 200 the target adds 100 and the
          // result is 164. The limit of 255 catches source colours larger than their alpha.
          auto over = [sa](uint32_t sc, uint32_t dc) { return uint8_t(std::min<uint32_t>(255, sc + (dc * (255 - sa) + 127) / 255)); };
          outPixel = toNative(df, rgb(over(sr, redOf(d)), over(sg, greenOf(d)), over(sb, blueOf(d))));
          // The target's own alpha is blended by the same rule, so the result can be used as a
          // premultiplied source again.
          if (df == PixelFormat::Bgra32) outPixel = (outPixel & 0x00FFFFFFu) | (uint32_t(over(sa, dp >> 24)) << 24);
        } else {
          ColorRef c = fromNative(sf, sp);
          if (ca == 255) {
            outPixel = toNative(df, c);
          } else {
            outPixel = toNative(df, rgb(detail::blendChannel(redOf(d), redOf(c), ca),
                                        detail::blendChannel(greenOf(d), greenOf(c), ca),
                                        detail::blendChannel(blueOf(d), blueOf(c), ca)));
          }
          // Blending by constant alpha alone changes the colours and leaves the target's alpha
          // byte as it was.
          if (df == PixelFormat::Bgra32) outPixel = (outPixel & 0x00FFFFFFu) | (dp & 0xFF000000u);
        }
        detail::storePixel(df, out, col, outPixel);
      }
    }
    scope.touched(part);
  }
  return true;
}

namespace {

// The `limit` part of the picture's `from` part scaled smoothly into `box`:
// premultiplied, transparent where nothing of the picture lands.
QImage scaledPart(const Surface::Impl& s, const Rect& from, const Rect& box, const Rect& limit) {
  QImage source = detail::copyToQImage(s, from);
  // Bgra32 data is taken as already premultiplied, so only the format label changes and no pixel
  // value is recomputed.
  if (s.format == PixelFormat::Bgra32)
    source.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
  else
    source = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  // Only the visible `limit` is allocated, not the whole box, so a strongly enlarged picture costs
  // no more memory than the part that is shown.
  QImage scaled(limit.width(), limit.height(), QImage::Format_ARGB32_Premultiplied);
  if (source.isNull() || scaled.isNull()) return QImage();
  scaled.fill(Qt::transparent);
  QPainter p(&scaled);
  p.setRenderHint(QPainter::SmoothPixmapTransform, true);
  // Places the box's origin relative to the visible part: a box at 100 with its limit starting at
  // 130 is drawn from -30, and the painter cuts off the rest.
  p.translate(box.left - limit.left, box.top - limit.top);
  p.drawImage(QRectF(0, 0, box.width(), box.height()), source);
  return scaled;
}

}  // namespace

// Returns a new premultiplied Bgra32 surface, which alphaBlend can draw with per-pixel alpha. A
// missing picture, a size below 1 or a failed allocation gives an empty surface, so the caller has
// to test the result.
Surface scaledPicture(const Surface& picture, int32_t w, int32_t h) {
  const Surface::Impl* s = picture.impl();
  if (s == nullptr || w < 1 || h < 1) return {};
  const Rect box = Rect::xywh(0, 0, w, h);
  const QImage scaled = scaledPart(*s, s->bounds(), box, box);
  if (scaled.isNull()) return {};
  Surface out = Surface::create(w, h, PixelFormat::Bgra32);
  if (!out) return {};
  const DibView dib = out.dib();
  // Copied row by row, because the two images may pad their rows differently.
  for (int32_t y = 0; y < h; ++y) std::memcpy(dib.row(y), scaled.constScanLine(y), size_t(w) * 4);
  return out;
}

bool Dc::drawImage(const Rect& box, const Surface& picture, const Rect& part) {
  DcState& dst = *st_;
  Surface::Impl* t = dst.target();
  Surface::Impl* s = picture.impl();
  DrawScope scope(t, s);
  if (!scope.ok() || s == nullptr) return false;
  // The part is cut to the picture but the box is not reduced with it: if 60 of 100 requested
  // columns exist, those 60 fill the whole box.
  Rect from = part.intersected(s->bounds());
  if (box.isEmpty() || from.isEmpty()) return true;
  Rect limit = dst.clipBounds().intersected(box);
  if (limit.isEmpty()) return true;

  // The scaled image is finished before the first target pixel is written, so the picture may be
  // the target surface itself.
  const QImage scaled = scaledPart(*s, from, box, limit);
  if (scaled.isNull()) return false;
  PixelFormat df = t->format;
  for (const Rect& clip : dst.clipRects) {
    Rect area = clip.intersected(limit);
    if (area.isEmpty()) continue;
    for (int32_t row = area.top; row < area.bottom; ++row) {
      const QRgb* in = reinterpret_cast<const QRgb*>(scaled.constScanLine(row - limit.top));
      uint8_t* out = t->row(row);
      for (int32_t col = area.left; col < area.right; ++col) {
        QRgb sp = in[col - limit.left];
        uint32_t sa = uint32_t(qAlpha(sp));
        // Blending a fully transparent pixel would give back the target's colour, so the load and
        // store are saved.
        if (sa == 0) continue;
        ColorRef d = fromNative(df, detail::loadPixel(df, out, col));
        auto over = [sa](uint32_t sc, uint32_t dc) { return uint8_t(std::min<uint32_t>(255, sc + (dc * (255 - sa) + 127) / 255)); };
        detail::storePixel(df, out, col,
                           toNative(df, rgb(over(uint32_t(qRed(sp)), redOf(d)), over(uint32_t(qGreen(sp)), greenOf(d)),
                                            over(uint32_t(qBlue(sp)), blueOf(d)))));
      }
    }
    scope.touched(area);
  }
  return true;
}

}  // namespace pgfx
