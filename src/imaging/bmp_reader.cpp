/*
 * Decodes a BMP stream row by row into an image entry. BMP_loadStream fills one BmpReader: headers
 * and palette are read and checked first, and only then are the row buffers allocated, the entry
 * prepared and the pixels drawn, uncompressed or run-length coded. The stream is only read
 * forward, so the read order must follow the file. A refused file gives -1, missing memory or a
 * missing entry -2; pixel data that breaks off keeps the rows drawn so far and still gives 0.
 */
#include "imaging/bmp_reader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/heap.h"
#include "draw/draw_prim.h"
#include "imaging/img_stream.h"

namespace {

constexpr uint32_t kRgb = 0;
constexpr uint32_t kRle4 = 2;  // 1 is RLE8

struct BmpReader {
  ImgStream file;
  // File header.
  uint32_t magic = 0;
  uint32_t fileSize = 0;
  uint32_t reserved1 = 0;
  uint32_t reserved2 = 0;
  uint32_t dataOffset = 0;
  // Info header.
  uint32_t headerSize = 0;
  int32_t width = 0;
  int32_t height = 0;
  uint32_t planes = 0;
  uint32_t bitsPerPixel = 0;
  uint32_t compression = 0;
  uint32_t imageSize = 0;
  uint32_t xResolution = 0;
  uint32_t yResolution = 0;
  uint32_t coloursUsed = 0;
  uint32_t coloursImportant = 0;

  ColorRef* colourTable = nullptr;  // 256 entries; those the file does not set stay black
  int64_t stride = 0;
  uint8_t* rowBytes = nullptr;
  ColorRef* row = nullptr;  // the row being drawn
  int32_t drawWidth = 0;
  int32_t drawHeight = 0;
};

bool BMP_readU16(BmpReader& r, uint32_t* v) { return r.file.readU16le(v); }
bool BMP_readU32(BmpReader& r, uint32_t* v) { return r.file.readU32le(v); }

bool BMP_readFileHeader(BmpReader& r) {
  // 0x4D42 is the file's first two bytes, "BM", read little-endian.
  return BMP_readU16(r, &r.magic) && r.magic == 0x4D42 && BMP_readU32(r, &r.fileSize) &&
         BMP_readU16(r, &r.reserved1) && BMP_readU16(r, &r.reserved2) && BMP_readU32(r, &r.dataOffset);
}

bool BMP_readInfoHeader(BmpReader& r) {
  if (!BMP_readU32(r, &r.headerSize)) return false;
  uint32_t at = 4;
  // Fields are read only while they lie inside the declared header.
  auto field = [&](uint32_t bytes, uint32_t* v) {
    // A field outside the header succeeds and keeps its 0. A 12-byte header ends after
    // bitsPerPixel (4 + 4 * 2 = 12), so compression stays 0, uncompressed.
    if (at + bytes > r.headerSize) return true;
    at += bytes;
    return bytes == 2 ? BMP_readU16(r, v) : BMP_readU32(r, v);
  };
  uint32_t w = 0, h = 0;
  if (r.headerSize <= 12) {
    if (!field(2, &w) || !field(2, &h)) return false;
    r.width = int32_t(int16_t(w));
    r.height = int32_t(int16_t(h));
  } else {
    if (!field(4, &w) || !field(4, &h)) return false;
    r.width = int32_t(w);
    r.height = int32_t(h);
  }
  if (!field(2, &r.planes) || !field(2, &r.bitsPerPixel) || !field(4, &r.compression) || !field(4, &r.imageSize) ||
      !field(4, &r.xResolution) || !field(4, &r.yResolution) || !field(4, &r.coloursUsed) ||
      !field(4, &r.coloursImportant))
    return false;
  // Longer headers are skipped to their end, because the palette is read from there.
  return r.headerSize <= at || r.file.skip(r.headerSize - at);
}

bool BMP_readPalette(BmpReader& r) {
  // 256 zeroed entries keep 8-bit indices in range whatever the depth. BMP_readHeaders tells the
  // two kinds of failure apart by a null table.
  r.colourTable = static_cast<ColorRef*>(MU_callocUtil(256 * sizeof(ColorRef)));
  if (r.colourTable == nullptr) return false;
  if (r.bitsPerPixel > 8) return true;
  int32_t entries = 1 << r.bitsPerPixel;
  // The 12-byte header goes with 3-byte entries; larger ones have a fourth byte, which is not
  // used. Blue comes first.
  int32_t entrySize = r.headerSize <= 12 ? 3 : 4;
  for (int32_t i = 0; i < entries; ++i) {
    uint8_t e[4];
    if (r.file.read(e, size_t(entrySize)) != size_t(entrySize)) return false;
    r.colourTable[i] = pgfx::rgb(e[2], e[1], e[0]);
  }
  return true;
}

// -1 for a file the checks refuse, -2 without memory, 0 with the headers read.
int32_t BMP_readHeaders(BmpReader& r) {
  if (!BMP_readFileHeader(r) || !BMP_readInfoHeader(r)) return -1;
  const uint32_t bpp = r.bitsPerPixel;
  bool depthOk = bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32;
  // A negative height is let through: it marks rows stored from the top.
  if (uint64_t(r.planes) * bpp > 32 || r.compression > kRle4 || r.width < 1 || r.height == 0 || r.planes > 1 ||
      !depthOk)
    return -1;
  // abs works in 64 bits because -2147483648 has no positive int32_t. The check comes before any
  // buffer is sized by the picture.
  if (!GW_PictureSizeAllowed(r.width, std::abs(int64_t(r.height)))) return -1;
  if (!BMP_readPalette(r)) return r.colourTable == nullptr ? -2 : -1;
  // Rows are padded to 4 bytes: 5 pixels at 24 bits are 15 bytes, stride 16.
  r.stride = ((int64_t(r.width) * bpp + 7) / 8 + 3) & ~int64_t(3);
  return 0;
}

ColorRef rgb555(uint32_t v) {
  // Repeats the top bits at the bottom, so 31 becomes 255 and not 248.
  auto widen = [](uint32_t c) { return uint8_t((c << 3) | (c >> 2)); };
  return pgfx::rgb(widen((v >> 10) & 31), widen((v >> 5) & 31), widen(v & 31));
}

// Pixels of one uncompressed row; `bytes` of it were read.
void BMP_readPixel(const BmpReader& r, const uint8_t* s, size_t bytes, ColorRef* out) {
  const int32_t w = r.drawWidth;
  for (int32_t x = 0; x < w; ++x) {
    // A pixel whose bytes were not read stays GW_PIXEL_SKIP; without the tests against bytes a
    // short row would show leftovers of the one before.
    ColorRef c = GW_PIXEL_SKIP;
    switch (r.bitsPerPixel) {
      case 1:
        if (size_t(x >> 3) < bytes) c = r.colourTable[(s[x >> 3] >> (7 - (x & 7))) & 1];
        break;
      case 4:
        if (size_t(x >> 1) < bytes) c = r.colourTable[(x & 1) ? (s[x >> 1] & 0x0F) : (s[x >> 1] >> 4)];
        break;
      case 8:
        if (size_t(x) < bytes) c = r.colourTable[s[x]];
        break;
      case 16:
        if (size_t(2 * x + 1) < bytes) c = rgb555(uint32_t(s[2 * x]) | (uint32_t(s[2 * x + 1]) << 8));
        break;
      case 24:
        if (size_t(3 * x + 2) < bytes) c = pgfx::rgb(s[3 * x + 2], s[3 * x + 1], s[3 * x]);
        break;
      case 32:
        if (size_t(4 * x + 2) < bytes) c = pgfx::rgb(s[4 * x + 2], s[4 * x + 1], s[4 * x]);
        break;
      default: break;
    }
    out[x] = c;
  }
}

void BMP_drawRow(const BmpReader& r, int32_t fileRow) {
  // With height 100 the file's first row is drawn at y 99, with -100 at y 0.
  int32_t y = r.height > 0 ? r.drawHeight - 1 - fileRow : fileRow;
  GW_SetPixelRow(0, y, r.row, r.drawWidth);
}

void drawUncompressed(BmpReader& r) {
  for (int32_t fileRow = 0; fileRow < r.drawHeight; ++fileRow) {
    size_t got = r.file.read(r.rowBytes, size_t(r.stride));
    BMP_readPixel(r, r.rowBytes, got, r.row);
    BMP_drawRow(r, fileRow);
    if (got < size_t(r.stride)) return;  // a short file keeps what it held
  }
}

// RLE8 and RLE4: runs of one index (RLE4 runs alternate the two nibbles) and
// absolute runs of n pixels padded to 16 bits. A row ends at its end-of-line
// pair; pixels past the width (an encoder's row padding) are dropped.
void drawRle(BmpReader& r) {
  const bool four = r.compression == kRle4;
  int32_t x = 0, fileRow = 0;
  std::fill(r.row, r.row + r.drawWidth, GW_PIXEL_SKIP);
  auto put = [&](uint32_t index) {
    if (x < r.drawWidth) r.row[x++] = r.colourTable[index & 0xFF];
  };
  while (fileRow < r.drawHeight) {
    int32_t n = r.file.byte();
    int32_t v = r.file.byte();
    if (n < 0 || v < 0) break;
    if (n > 0) {
      // In RLE4, n = 5 and v = 0x12 put 1, 2, 1, 2, 1.
      for (int32_t i = 0; i < n; ++i) put(four ? ((i & 1) ? (v & 0x0F) : (v >> 4)) : uint32_t(v));
      continue;
    }
    if (v == 0) {  // end of line
      BMP_drawRow(r, fileRow++);
      std::fill(r.row, r.row + r.drawWidth, GW_PIXEL_SKIP);
      x = 0;
      continue;
    }
    if (v == 1 || v == 2) break;  // end of bitmap, delta
    // An RLE4 run of 5 pixels takes 3 bytes, an odd number, so one padding byte is read below. b
    // outlives the iteration because an RLE4 byte serves two pixels.
    int32_t bytes = four ? (v + 1) / 2 : v;
    bool stop = false;
    for (int32_t i = 0, b = 0; i < v; ++i) {
      if (!four || (i & 1) == 0) {
        b = r.file.byte();
        if (b < 0) {
          stop = true;
          break;
        }
      }
      put(four ? ((i & 1) ? (b & 0x0F) : (b >> 4)) : uint32_t(b));
    }
    if (stop || ((bytes & 1) && r.file.byte() < 0)) break;
  }
  // A last row without its end-of-line pair is still drawn; x is 0 right after such a pair.
  if (x > 0 && fileRow < r.drawHeight) BMP_drawRow(r, fileRow);
}

void BMP_drawRows(BmpReader& r) {
  uint64_t at = r.file.position();
  // Only a forward gap is skipped. With an offset at or before the position, the pixels are read
  // from where the palette ended.
  if (r.dataOffset > at && !r.file.skip(r.dataOffset - at)) return;
  if (r.compression == kRgb)
    drawUncompressed(r);
  else
    drawRle(r);
}

// Ties GW_EndImageDraw to the scope, so the drawing is ended however the block is left. Copying is
// barred because a copy would end it twice.
struct DrawInto {
  ImageEntry* entry;
  explicit DrawInto(ImageEntry* e) : entry(e) { GW_BeginImageDraw(e); }
  ~DrawInto() { GW_EndImageDraw(entry, 0); }
  DrawInto(const DrawInto&) = delete;
  DrawInto& operator=(const DrawInto&) = delete;
};

}  // namespace

int32_t BMP_loadImage(ImageRequest* request) {
  if (request == nullptr) return -1;
  FileHandle h = GW_OpenPictureFile(request);
  if (h <= 0) return -1;
  return BMP_loadStream(request, h);
}

int32_t BMP_loadStream(ImageRequest* request, FileHandle handle) {
  if (request == nullptr || handle <= 0) {
    // The handle belongs to this function from the call on, so it is closed here even when the
    // request is null.
    if (handle > 0) FS_close(handle);
    return -1;
  }
  // Must come before BMP_readHeaders: the palette and both row buffers are taken from the util
  // heap afterwards.
  MU_clearUtilHeap();
  BmpReader r;
  r.file.adopt(handle);
  int32_t result = BMP_readHeaders(r);
  if (result != 0) return result;
  const int32_t height = int32_t(std::abs(int64_t(r.height)));
  // With the flag set the headers are still checked and the size reported, but nothing is decoded.
  if ((request->flags & IMAGE_SIZE_ONLY) == 0) {
    r.drawWidth = r.width;
    r.drawHeight = height;
    r.rowBytes = static_cast<uint8_t*>(MU_allocUtil(size_t(r.stride)));
    r.row = static_cast<ColorRef*>(MU_allocUtil(size_t(r.width) * sizeof(ColorRef)));
    if (r.rowBytes == nullptr || r.row == nullptr) return -2;
    // The picture goes into its entry only: without one (refused, no memory) it is not drawn.
    ImageEntry* entry = GW_PrepareImage(request, r.width, height);
    if (entry == nullptr) return -2;
    DrawInto drawing(entry);
    BMP_drawRows(r);
  }
  request->w = int16_t(r.width);
  request->h = int16_t(height);
  return 0;
}
