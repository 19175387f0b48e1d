// The system's picture decoders: PNG into a premultiplied 32-bit image with
// alpha, other formats into a bitmap at the screen's depth. Files are read
// whole, at most 64 MiB, and a picture whose header declares a size over the
// decoders' limit is refused before anything is decoded.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/config_record.h"
#include "core/file_handle.h"
#include "core/log.h"
#include "draw/draw_image_cache.h"
#include "platform/gfx_dc.h"

namespace {

constexpr uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A};

// The file's bytes (empty when it cannot be read or is larger than we read; a
// larger one is said with a line unless `quiet`).
std::vector<uint8_t> readWhole(const char* name, bool* tooLarge = nullptr, bool quiet = false) {
  std::vector<uint8_t> bytes;
  auto refuse = [&](FileHandle h) {
    FS_close(h);
    if (tooLarge != nullptr) *tooLarge = true;
    if (!quiet) LOG_print(1, "Image file %s too large\n", name);
    return std::vector<uint8_t>();
  };
  FileHandle h = FS_open(name, "rb");
  if (h < 0) return bytes;
  const int32_t size = FS_getSize(h);
  if (size < 0 || size_t(size) > IMAGE_MAX_SYSTEM_FILE) return refuse(h);
  // Streams report no size: read on in blocks up to the limit.
  bytes.resize(size > 0 ? size_t(size) : size_t(65536));
  size_t used = 0;
  for (;;) {
    if (used == bytes.size()) {
      if (size > 0) break;
      if (bytes.size() > IMAGE_MAX_SYSTEM_FILE) return refuse(h);
      bytes.resize(std::min(bytes.size() * 2, IMAGE_MAX_SYSTEM_FILE + 1));
    }
    const int32_t n = FS_read(bytes.data() + used, int32_t(bytes.size() - used), h);
    if (n <= 0) break;
    used += size_t(n);
  }
  FS_close(h);
  bytes.resize(used);
  return bytes;
}

// The depth of the bitmaps the front end keeps (as the image draw makes them).
pgfx::PixelFormat screenBitmapFormat() {
  switch (DRAW_ctx().bitsPerPixel) {
    case 1: return pgfx::PixelFormat::Mono1;
    case 16: return pgfx::PixelFormat::Rgb555;
    case 24: return pgfx::PixelFormat::Bgr24;
    default: return pgfx::PixelFormat::Bgrx32;
  }
}

// What the entry is decoded for: the box it is drawn in (none: the whole picture).
struct WantedBox {
  int32_t w = 0;
  int32_t h = 0;
  bool stretch = false;
  int32_t shownW = 0;
  int32_t shownH = 0;
};

// The file's structure must pass the work limits (read first: the system reader
// inflates a PNG's texts before it tells the size) and the declared size the
// picture limits; the cache then chooses the copy it keeps of the picture and
// makes room for it (for the entry it will land in).
bool decodeAllowed(const uint8_t* bytes, size_t length, const ImageEntry* entry, pgfx::PixelFormat format,
                   const WantedBox& box, ImageCopy* copy) {
  if (!GW_PngWorkAllowed(bytes, length) || !GW_IconWorkAllowed(bytes, length) || !GW_JpegWorkAllowed(bytes, length))
    return false;
  int32_t w = 0, h = 0;
  if (!pgfx::Surface::declaredSize(bytes, length, &w, &h)) return false;
  if (!GW_PictureSizeAllowed(w, h)) return false;
  *copy = ImageCopy{w, h, false};
  if (entry == nullptr) return true;
  // Pictures with alpha stay 32-bit whatever the screen's depth.
  const int32_t bytesPerPixel = format == pgfx::PixelFormat::Bgra32 ? 4 : 0;
  // These decoders make the whole picture before its copy is taken: one larger than
  // the cache is refused before that memory is taken, or a header alone would buy it.
  if (cfg.img_mem_max != UINT32_MAX && GW_ImageSizeEstimate(w, h, 0, bytesPerPixel) > GW_ImageCacheLimit()) {
    LOG_print(1, "Picture of %d x %d refused: larger than the image cache (%u KB)\n", w, h,
              GW_ImageCacheLimit() / 1024);
    return false;
  }
  return GW_ChooseImageCopy(w, h, box.w, box.h, box.stretch, entry->name.size(), bytesPerPixel, entry, copy,
                            box.shownW, box.shownH);
}

pgfx::Surface decodeChecked(const uint8_t* bytes, size_t length, const ImageEntry* entry, pgfx::PixelFormat format,
                            const WantedBox& box, ImageCopy* copy) {
  if (bytes == nullptr || length == 0 || length > IMAGE_MAX_SYSTEM_FILE) return {};
  if (!decodeAllowed(bytes, length, entry, format, box, copy)) return {};
  return pgfx::Surface::decode(bytes, length, format);
}

// A PNG into the entry's system image, premultiplied and kept as the copy chosen.
int32_t decodePng(ImageEntry* entry, const uint8_t* bytes, size_t length, const WantedBox& box) {
  if (entry == nullptr) return 0;
  ImageCopy copy;
  pgfx::Surface image = decodeChecked(bytes, length, entry, pgfx::PixelFormat::Bgra32, box, &copy);
  if (!image) return 0;
  GW_PremultiplyAlpha(&image);
  const int32_t width = image.width(), height = image.height();
  image = GW_ImageCopyOf(image, copy);
  if (!image) return 0;
  entry->sysImage = image;
  if (image.bitsPerPixel() == 32) entry->alphaKind = IMAGE_ALPHA_SYSTEM;
  entry->width = width;
  entry->height = height;
  entry->copyWidth = image.width();
  entry->copyHeight = image.height();
  entry->copyCropped = copy.cropped;
  entry->copyScaledWidth = copy.scaledWidth;
  entry->copyScaledHeight = copy.scaledHeight;
  return 1;
}

}  // namespace

bool GW_LoadSystemImageFromMemory(const uint8_t* bytes, size_t length, pgfx::Surface* image) {
  if (image == nullptr) return false;
  ImageCopy copy;
  *image = decodeChecked(bytes, length, nullptr, pgfx::PixelFormat::Bgra32, WantedBox{}, &copy);
  return bool(*image);
}

int32_t GW_PremultiplyAlpha(pgfx::Surface* image) {
  if (image == nullptr || !*image) return -1;
  if (image->format() != pgfx::PixelFormat::Bgra32) return 0;
  const pgfx::DibView dib = image->dib();
  for (int32_t y = 0; y < dib.height; ++y) {
    uint8_t* p = dib.row(y);
    for (int32_t x = 0; x < dib.width; ++x, p += 4) {
      const uint32_t a = p[3];
      if (a == 255) continue;
      for (int i = 0; i < 3; ++i) p[i] = uint8_t((p[i] * a + 127) / 255);
    }
  }
  return 0;
}

int32_t GW_DecodePngBySystem(ImageEntry* entry, const uint8_t* bytes, size_t length) {
  return decodePng(entry, bytes, length, WantedBox{});
}

pgfx::Surface GW_DecodeSystemImage(ImageEntry* entry) { return GW_DecodeSystemImageFor(entry, nullptr); }

pgfx::Surface GW_DecodeSystemImageFor(ImageEntry* entry, const ImageRequest* request) {
  if (entry == nullptr) return {};
  entry->transparentColor = -1;
  const WantedBox box = request != nullptr ? WantedBox{request->w, request->h, request->stretch != 0, request->shownW, request->shownH} : WantedBox{};
  // The bytes the front end holds already (none when it could not read them), else the file.
  std::vector<uint8_t> read;
  const std::vector<uint8_t>& bytes =
      request != nullptr && request->bytes != nullptr ? *request->bytes : (read = readWhole(entry->name.c_str()));
  if (bytes.empty()) return {};
  if (bytes.size() >= sizeof kPngSignature && std::memcmp(bytes.data(), kPngSignature, sizeof kPngSignature) == 0) {
    decodePng(entry, bytes.data(), bytes.size(), box);
    return {};
  }
  // GIF files are the GIF decoder's.
  if (bytes.size() >= 3 && std::memcmp(bytes.data(), "GIF", 3) == 0) return {};
  ImageCopy copy;
  const pgfx::Surface picture = decodeChecked(bytes.data(), bytes.size(), entry, screenBitmapFormat(), box, &copy);
  if (!picture) return {};
  const pgfx::Surface kept = GW_ImageCopyOf(picture, copy);
  if (!kept) return {};
  entry->width = picture.width();
  entry->height = picture.height();
  entry->copyWidth = kept.width();
  entry->copyHeight = kept.height();
  entry->copyCropped = copy.cropped;
  entry->copyScaledWidth = copy.scaledWidth;
  entry->copyScaledHeight = copy.scaledHeight;
  return kept;
}

pgfx::Surface GW_ImageCopyOf(const pgfx::Surface& picture, const ImageCopy& copy) {
  const int32_t pw = picture.width(), ph = picture.height();
  // A part is cut from the picture scaled as drawn (its own size unless given).
  const int32_t sw = copy.cropped && copy.scaledWidth > 0 ? copy.scaledWidth : pw;
  const int32_t sh = copy.cropped && copy.scaledHeight > 0 ? copy.scaledHeight : ph;
  const int32_t cw = copy.cropped ? std::min(copy.width, sw) : std::min(copy.width, pw);
  const int32_t ch = copy.cropped ? std::min(copy.height, sh) : std::min(copy.height, ph);
  if (!picture || (cw == pw && ch == ph && sw == pw && sh == ph)) return picture;
  if (!copy.cropped && picture.format() == pgfx::PixelFormat::Bgra32) return pgfx::scaledPicture(picture, cw, ch);
  pgfx::Surface out = pgfx::Surface::create(cw, ch, picture.format());
  if (!out) return {};
  pgfx::Dc target(out);
  const pgfx::Dc source(picture);
  if (copy.cropped && sw == pw && sh == ph)
    target.bitBlt(0, 0, cw, ch, source, 0, 0);
  else if (copy.cropped)
    target.stretchBlt(0, 0, sw, sh, source, 0, 0, pw, ph);
  else
    target.stretchBlt(0, 0, cw, ch, source, 0, 0, pw, ph);
  return out;
}

std::vector<uint8_t> GW_ReadPictureFile(const char* name, bool* tooLarge, bool quiet) {
  return readWhole(name, tooLarge, quiet);
}
