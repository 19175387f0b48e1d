// The system's picture decoders: PNG into a premultiplied 32-bit image with
// alpha, other formats into a bitmap at the screen's depth. Files are read
// whole, at most 64 MiB, and a picture whose header declares a size over the
// decoders' limit is refused before anything is decoded.
#include <cstring>
#include <vector>

#include "core/file_handle.h"
#include "core/log.h"
#include "draw/draw_image_cache.h"

namespace {

constexpr uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A};

// The file's bytes (empty when it cannot be read or is larger than we read).
std::vector<uint8_t> readWhole(const char* name) {
  std::vector<uint8_t> bytes;
  FileHandle h = FS_open(name, "rb");
  if (h < 0) return bytes;
  const int32_t size = FS_getSize(h);
  if (size < 0 || size_t(size) > IMAGE_MAX_SYSTEM_FILE) {
    FS_close(h);
    LOG_print(1, "Image file %s too large\n", name);
    return bytes;
  }
  // Streams report no size: read on in blocks up to the limit.
  bytes.resize(size > 0 ? size_t(size) : size_t(65536));
  size_t used = 0;
  for (;;) {
    if (used == bytes.size()) {
      if (size > 0) break;
      if (bytes.size() > IMAGE_MAX_SYSTEM_FILE) {
        FS_close(h);
        LOG_print(1, "Image file %s too large\n", name);
        return {};
      }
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

// The file's structure must pass the work limits (read first: the system reader
// inflates a PNG's texts before it tells the size) and the declared size the
// picture limits; the cache then makes room for the picture (for the entry it
// will land in).
bool decodeAllowed(const uint8_t* bytes, size_t length, const ImageEntry* entry, pgfx::PixelFormat format) {
  if (!GW_PngWorkAllowed(bytes, length) || !GW_IconWorkAllowed(bytes, length) || !GW_JpegWorkAllowed(bytes, length))
    return false;
  int32_t w = 0, h = 0;
  if (!pgfx::Surface::declaredSize(bytes, length, &w, &h)) return false;
  if (!GW_PictureSizeAllowed(w, h, entry != nullptr ? entry->name.size() : 0)) return false;
  // Pictures with alpha stay 32-bit whatever the screen's depth.
  const int32_t bytesPerPixel = format == pgfx::PixelFormat::Bgra32 ? 4 : 0;
  return entry == nullptr || GW_MakeRoomForImage(GW_ImageSizeEstimate(w, h, entry->name.size(), bytesPerPixel), entry);
}

pgfx::Surface decodeChecked(const uint8_t* bytes, size_t length, const ImageEntry* entry, pgfx::PixelFormat format) {
  if (bytes == nullptr || length == 0 || length > IMAGE_MAX_SYSTEM_FILE) return {};
  if (!decodeAllowed(bytes, length, entry, format)) return {};
  return pgfx::Surface::decode(bytes, length, format);
}

}  // namespace

bool GW_LoadSystemImageFromMemory(const uint8_t* bytes, size_t length, pgfx::Surface* image) {
  if (image == nullptr) return false;
  *image = decodeChecked(bytes, length, nullptr, pgfx::PixelFormat::Bgra32);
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
  if (entry == nullptr) return 0;
  pgfx::Surface image = decodeChecked(bytes, length, entry, pgfx::PixelFormat::Bgra32);
  if (!image) return 0;
  GW_PremultiplyAlpha(&image);
  entry->sysImage = image;
  if (image.bitsPerPixel() == 32) entry->alphaKind = IMAGE_ALPHA_SYSTEM;
  entry->width = image.width();
  entry->height = image.height();
  return 1;
}

pgfx::Surface GW_DecodeSystemImage(ImageEntry* entry) {
  if (entry == nullptr) return {};
  entry->transparentColor = -1;
  std::vector<uint8_t> bytes = readWhole(entry->name.c_str());
  if (bytes.empty()) return {};
  if (bytes.size() >= sizeof kPngSignature && std::memcmp(bytes.data(), kPngSignature, sizeof kPngSignature) == 0) {
    GW_DecodePngBySystem(entry, bytes.data(), bytes.size());
    return {};
  }
  // GIF files are the GIF decoder's.
  if (bytes.size() >= 3 && std::memcmp(bytes.data(), "GIF", 3) == 0) return {};
  return decodeChecked(bytes.data(), bytes.size(), entry, screenBitmapFormat());
}
