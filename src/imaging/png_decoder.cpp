/*
 * Turns a PNG stream into rows of colours drawn on an image entry, plus an alpha mask.
 * PNG_loadStream runs the stages in a fixed order: ParseChunks collects header, palette and
 * transparency up to the first IDAT, PrepareOutput sizes the row buffers from them, and
 * PNG_inflate starts the inflater. From there the inflater is in control: it pulls compressed
 * bytes through idatMore and pushes its output through emitBytes to PNG_emitPixel, which gathers
 * scan lines for finishRow to unfilter, convert and draw. The stages share one PngDecoder, whose
 * pass fields, set by startPass, give the next row's length and place.
 */
#include "imaging/png_decoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/config_record.h"
#include "core/heap.h"
#include "core/log.h"
#include "draw/draw_prim.h"
#include "imaging/png_inflate.h"

namespace {

// Packs the first letter into the top byte, the order readU32be yields, so a type read from the
// stream compares directly: "IHDR" becomes 0x49484452.
constexpr uint32_t chunkType(const char (&t)[5]) {
  return (uint32_t(uint8_t(t[0])) << 24) | (uint32_t(uint8_t(t[1])) << 16) | (uint32_t(uint8_t(t[2])) << 8) |
         uint32_t(uint8_t(t[3]));
}
constexpr uint32_t kIHDR = chunkType("IHDR");
constexpr uint32_t kPLTE = chunkType("PLTE");
constexpr uint32_t kIDAT = chunkType("IDAT");
constexpr uint32_t kIEND = chunkType("IEND");
constexpr uint32_t kTRNS = chunkType("tRNS");
constexpr uint32_t kGAMA = chunkType("gAMA");
constexpr uint32_t kICCP = chunkType("iCCP");
constexpr uint32_t kSRGB = chunkType("sRGB");
constexpr uint32_t kCHRM = chunkType("cHRM");

constexpr uint8_t kSignature[8] = {137, 'P', 'N', 'G', 13, 10, 26, 10};

// Adam7: first column and row, column and row steps of each pass.
constexpr int32_t kPassX[7] = {0, 4, 0, 2, 0, 1, 0};
constexpr int32_t kPassY[7] = {0, 0, 4, 0, 2, 0, 1};
constexpr int32_t kPassDx[7] = {8, 8, 4, 4, 2, 2, 1};
constexpr int32_t kPassDy[7] = {8, 8, 8, 4, 4, 2, 2};

constexpr ColorRef rgbOf(uint32_t r, uint32_t g, uint32_t b) { return r | (g << 8) | (b << 16); }

bool readChunkHeader(PngDecoder& d, uint32_t* length, uint32_t* type) {
  return d.file.readU32be(length) && d.file.readU32be(type);
}

int32_t channelsOf(int32_t colorType) {
  switch (colorType) {
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    default: return 1;
  }
}

// Rounds up to whole bytes: 5 pixels of 4 bits are 20 bits, so (20 + 7) / 8 = 3 bytes. The filter
// byte is not included. The product is taken in 64 bits, so it cannot overflow before the
// division.
int32_t rowBytesFor(const PngDecoder& d, int64_t pixels) {
  int64_t bits = pixels * channelsOf(d.colorType) * d.bitDepth;
  return int32_t((bits + 7) / 8);
}

// Reads the fields of a chunk and skips the rest of it and its CRC.
template <typename Read>
bool readChunk(PngDecoder& d, uint32_t length, Read&& read) {
  // Measuring by stream position lets `read` stop early or take nothing: of a 20 byte chunk with
  // 13 bytes read, 7 are skipped plus the 4 of the CRC. Clamping `used` to the length keeps the
  // unsigned subtraction from wrapping.
  uint64_t before = d.file.position();
  if (!read()) return false;
  uint64_t used = d.file.position() - before;
  return d.file.skip(uint64_t(length) - std::min<uint64_t>(used, length) + 4);
}

bool readIhdr(PngDecoder& d) {
  uint8_t b[13];
  if (d.file.read(b, 13) != 13) return false;
  d.width = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
  d.height = (uint32_t(b[4]) << 24) | (uint32_t(b[5]) << 16) | (uint32_t(b[6]) << 8) | b[7];
  d.bitDepth = b[8];
  d.colorType = b[9];
  d.compression = b[10];
  d.filterMethod = b[11];
  d.interlace = b[12];
  d.headerSeen = true;
  return true;
}

// ParseChunks has checked that the length is a multiple of 3 and at most 768, which keeps i inside
// the palette. All alphas are reset to opaque, so entries that a shorter tRNS leaves out stay
// visible.
bool readPlte(PngDecoder& d, uint32_t length) {
  int32_t count = int32_t(length / 3);
  for (int32_t i = 0; i < count; ++i)
    if (d.file.read(d.palette[i], 3) != 3) return false;
  d.paletteCount = count;
  std::memset(d.paletteAlpha, 255, sizeof d.paletteAlpha);
  return true;
}

bool readTrns(PngDecoder& d, uint32_t length) {
  uint32_t v;
  switch (d.colorType) {
    case 0:
      if (length < 2) return true;
      if (!d.file.readU16be(&v)) return false;
      // The other two keys keep 0x7FFFFFFF, which no 8 or 16 bit sample can equal, so convertRow
      // can compare grey with all three keys.
      d.keys[0] = int32_t(v);
      break;
    case 2:
      if (length < 6) return true;
      for (int32_t& key : d.keys) {
        if (!d.file.readU16be(&v)) return false;
        key = int32_t(v);
      }
      break;
    case 3: {
      // Clamped to the palette read so far: a tRNS that comes before PLTE takes zero entries here,
      // and readChunk skips its data.
      size_t n = std::min<size_t>(length, size_t(d.paletteCount));
      if (d.file.read(d.paletteAlpha, n) != n) return false;
      break;
    }
    default: return true;
  }
  d.transparencySeen = true;
  return true;
}

// One filter over a row whose filter unit is U bytes. The left pixel (and for
// Paeth the upper-left one) stay in registers: reading them back from the row
// just written would chain every byte to the store before it.
template <int U>
void unfilterUnits(int32_t type, uint8_t* cur, const uint8_t* prev, int32_t n) {
  uint8_t a[U] = {}, c[U] = {};
  switch (type) {
    case 1:
      for (int32_t i = 0; i + U <= n; i += U)
        for (int k = 0; k < U; ++k) a[k] = cur[i + k] = uint8_t(cur[i + k] + a[k]);
      break;
    case 2:
      for (int32_t i = 0; i < n; ++i) cur[i] = uint8_t(cur[i] + prev[i]);
      break;
    case 3:
      for (int32_t i = 0; i + U <= n; i += U)
        for (int k = 0; k < U; ++k) a[k] = cur[i + k] = uint8_t(cur[i + k] + ((a[k] + prev[i + k]) >> 1));
      break;
    case 4:
      for (int32_t i = 0; i + U <= n; i += U)
        for (int k = 0; k < U; ++k) {
          int32_t b = prev[i + k];
          // These are the distances from the estimate a + b - c to left, above and upper left. For
          // a = 10, b = 20, c = 12 they are 8, 2 and 6, so b is chosen. Ties go to a, then b;
          // another order would decode different pixels.
          int32_t pa = std::abs(b - c[k]), pb = std::abs(a[k] - c[k]), pc = std::abs(a[k] + b - 2 * c[k]);
          int32_t p = (pa <= pb && pa <= pc) ? a[k] : (pb <= pc ? b : c[k]);
          a[k] = cur[i + k] = uint8_t(cur[i + k] + p);
          c[k] = uint8_t(b);
        }
      break;
    default: break;
  }
}

// Rows are whole filter units, except sub-byte rows, whose unit is one byte.
void unfilterRow(int32_t type, uint8_t* cur, const uint8_t* prev, int32_t n, int32_t unit) {
  switch (unit) {
    case 2: unfilterUnits<2>(type, cur, prev, n); break;
    case 3: unfilterUnits<3>(type, cur, prev, n); break;
    case 4: unfilterUnits<4>(type, cur, prev, n); break;
    case 6: unfilterUnits<6>(type, cur, prev, n); break;
    default: unfilterUnits<1>(type, cur, prev, n); break;
  }
}

// Colours and alphas of n pixels of an unfiltered row.
void convertRow(const PngDecoder& d, const uint8_t* s, int32_t n, ColorRef* out, uint8_t* alpha) {
  // The key is colour type times 100 plus bit depth, so 304 is a palette with 4-bit indices.
  // PrepareOutput switches on the same key: a format added here needs its filter unit there, or it
  // is refused before any row arrives.
  switch (d.colorType * 100 + d.bitDepth) {
    case 1:  // grey, 1 bit: black or white, opaque
      for (int32_t i = 0; i < n; ++i) {
        out[i] = (s[i >> 3] >> (7 - (i & 7))) & 1 ? 0xFFFFFF : 0;
        alpha[i] = 255;
      }
      break;
    case 8:
      for (int32_t i = 0; i < n; ++i) {
        int32_t v = s[i];
        out[i] = rgbOf(v, v, v);
        alpha[i] = (v == d.keys[0] || v == d.keys[1] || v == d.keys[2]) ? 0 : 255;
      }
      break;
    case 208:
      for (int32_t i = 0; i < n; ++i, s += 3) {
        out[i] = rgbOf(s[0], s[1], s[2]);
        alpha[i] = (s[0] == d.keys[0] && s[1] == d.keys[1] && s[2] == d.keys[2]) ? 0 : 255;
      }
      break;
    case 216:
      for (int32_t i = 0; i < n; ++i, s += 6) {
        // Only the high bytes are drawn, but the transparent colour is compared on all 16 bits, so
        // two pixels that look alike can differ in alpha.
        out[i] = rgbOf(s[0], s[2], s[4]);
        int32_t r = (s[0] << 8) | s[1], g = (s[2] << 8) | s[3], b = (s[4] << 8) | s[5];
        alpha[i] = (r == d.keys[0] && g == d.keys[1] && b == d.keys[2]) ? 0 : 255;
      }
      break;
    case 304:
      for (int32_t i = 0; i < n; ++i) {
        // Even pixels sit in the high nibble: byte 0x3A holds index 3, then 10.
        int32_t index = (i & 1) ? (s[i >> 1] & 0x0F) : (s[i >> 1] >> 4);
        out[i] = d.paletteColours[index];
        alpha[i] = d.paletteAlphas[index];
      }
      break;
    case 308:
      for (int32_t i = 0; i < n; ++i) {
        out[i] = d.paletteColours[s[i]];
        alpha[i] = d.paletteAlphas[s[i]];
      }
      break;
    case 408:
      for (int32_t i = 0; i < n; ++i, s += 2) {
        out[i] = rgbOf(s[0], s[0], s[0]);
        alpha[i] = s[1];
      }
      break;
    case 608:
      for (int32_t i = 0; i < n; ++i, s += 4) {
        out[i] = rgbOf(s[0], s[1], s[2]);
        alpha[i] = s[3];
      }
      break;
    default: break;
  }
}

// Sets up the next pass that has pixels; false after the last one.
bool startPass(PngDecoder& d, int32_t pass) {
  for (; pass < 7; ++pass) {
    int32_t w = int32_t(d.width), h = int32_t(d.height);
    if (d.interlace == 1) {
      // Counts the columns from the pass's first one on, rounding up: width 10 gives (10 - 0 + 7)
      // / 8 = 2 in pass 0, columns 0 and 8, and (10 - 4 + 7) / 8 = 1 in pass 1, column 4.
      w = w > kPassX[pass] ? (w - kPassX[pass] + kPassDx[pass] - 1) / kPassDx[pass] : 0;
      h = h > kPassY[pass] ? (h - kPassY[pass] + kPassDy[pass] - 1) / kPassDy[pass] : 0;
    }
    if (w > 0 && h > 0) {
      d.pass = pass;
      d.passRow = 0;
      d.passWidth = w;
      d.passHeight = h;
      d.passRowBytes = rowBytesFor(d, w);
      d.filled = 0;
      // The first row of a pass has no row above it and is unfiltered against zeros. rowBytes is
      // the full-width size, so it covers a pass of any width.
      std::memset(d.previous, 0, size_t(d.rowBytes) + 1);
      return true;
    }
    if (d.interlace != 1) break;
  }
  d.finished = true;
  return false;
}

bool finishRow(PngDecoder& d) {
  int32_t type = d.current[0];
  if (type > 4) return false;
  uint8_t* row = d.current + 1;
  unfilterRow(type, row, d.previous + 1, d.passRowBytes, d.filterUnit);
  const int32_t width = int32_t(d.width);
  uint8_t* mask = d.entry != nullptr ? d.entry->pixels.get() : nullptr;
  if (d.interlace != 1) {
    int32_t y = d.passRow;
    uint8_t* alpha = mask != nullptr ? mask + size_t(y) * size_t(width) : d.alphas;
    if (d.colorType == 3 && d.bitDepth == 8) {  // indices go to the screen as they are
      for (int32_t i = 0; i < width; ++i) alpha[i] = d.paletteAlphas[row[i]];
      GW_SetPixelRowIndexed(0, y, row, d.paletteColours, width);
    } else {
      convertRow(d, row, width, d.colours, alpha);
      GW_SetPixelRow(0, y, d.colours, width);
    }
  } else if (d.bitDepth >= 8) {  // sub-byte interlaced pictures are not drawn
    int32_t y = kPassY[d.pass] + d.passRow * kPassDy[d.pass];
    convertRow(d, row, d.passWidth, d.colours, d.alphas);
    // Columns that belong to other passes are marked as skipped, so the pixels earlier passes drew
    // in this row survive.
    std::fill(d.line, d.line + width, GW_PIXEL_SKIP);
    for (int32_t i = 0, x = kPassX[d.pass]; i < d.passWidth; ++i, x += kPassDx[d.pass]) {
      d.line[x] = d.colours[i];
      if (mask != nullptr && d.colours[i] != GW_PIXEL_SKIP) mask[size_t(y) * size_t(width) + size_t(x)] = d.alphas[i];
    }
    GW_SetPixelRow(0, y, d.line, width);
  }
  // The unfiltered row becomes the row above for the next one without a copy. This has to come
  // before startPass, which clears `previous` for a new pass; swapped afterwards, the old row
  // would be back in its place.
  std::swap(d.current, d.previous);
  d.filled = 0;
  if (++d.passRow == d.passHeight) startPass(d, d.pass + 1);
  return true;
}

bool idatMore(void* context, const uint8_t** data, size_t* length) {
  auto& d = *static_cast<PngDecoder*>(context);
  // A loop, because an IDAT chunk may be empty. When idatLeft is 0 the stream stands at the
  // finished chunk's CRC, so 4 bytes are skipped before the next header is read.
  while (d.idatLeft == 0) {
    // The stream goes on in the next chunk only when that is an IDAT too.
    uint32_t len, type;
    if (!d.file.skip(4) || !readChunkHeader(d, &len, &type) || type != kIDAT) return false;
    d.idatLeft = len;
    d.idatTotal += len;
  }
  const uint8_t* p;
  size_t n = d.file.peek(&p);
  if (n == 0) return false;
  // The peeked bytes can run past the chunk into its CRC and the next header, so only the chunk's
  // own share is handed on.
  n = size_t(std::min<uint64_t>(n, d.idatLeft));
  d.file.consume(n);
  d.idatLeft -= n;
  *data = p;
  *length = n;
  return true;
}

bool emitBytes(void* context, const uint8_t* data, size_t length) {
  return PNG_emitPixel(static_cast<PngDecoder*>(context), data, length);
}

// Ends a begun image draw on every way out.
struct ImageDrawScope {
  ImageEntry* entry;
  explicit ImageDrawScope(ImageEntry* e) : entry(e) { GW_BeginImageDraw(e); }
  ~ImageDrawScope() { GW_EndImageDraw(entry, 0); }
  ImageDrawScope(const ImageDrawScope&) = delete;
  ImageDrawScope& operator=(const ImageDrawScope&) = delete;
};

}  // namespace

// On success the stream stands at the first data byte of the first IDAT, and idatLeft is set so
// that idatMore can go on from there. Palette or transparency chunks after that point are not
// read. Reaching IEND first counts as failure.
int32_t ParseChunks(PngDecoder* decoder, uint32_t* length) {
  PngDecoder& d = *decoder;
  uint8_t sig[8];
  if (d.file.read(sig, 8) != 8 || std::memcmp(sig, kSignature, 8) != 0) return 0;
  for (;;) {
    uint32_t len, type;
    if (!readChunkHeader(d, &len, &type)) return 0;
    bool ok = true;
    switch (type) {
      case kIDAT:
        *length = len;
        d.idatLeft = len;
        d.idatTotal = len;
        return 1;
      case kIEND: return 0;
      case kIHDR:
        ok = readChunk(d, len, [&] { return len <= 12 || readIhdr(d); });
        break;
      case kPLTE:
        if (len % 3 != 0 || len / 3 > 256) return 0;
        ok = readChunk(d, len, [&] { return readPlte(d, len); });
        break;
      case kTRNS:
        ok = readChunk(d, len, [&] { return readTrns(d, len); });
        break;
      case kGAMA:
        ok = readChunk(d, len, [&] { return len < 4 || d.file.readU32be(&d.gamma); });
        break;
      case kICCP:
      case kSRGB:
      case kCHRM:
        if (cfg.debug_level > 1)
          LOG_print(1, "%s", type == kICCP   ? "PNG: Unsupported iCCP chunk!\n"
                       : type == kSRGB ? "PNG: Unsupported sRGB chunk!\n"
                                       : "PNG: Unsupported cHRM chunk!\n");
        ok = d.file.skip(uint64_t(len) + 4);
        break;
      default: ok = d.file.skip(uint64_t(len) + 4); break;
    }
    if (!ok) return 0;
  }
}

int32_t PrepareOutput(PngDecoder* decoder) {
  PngDecoder& d = *decoder;
  int32_t unit;
  // The unit is the distance in bytes to the matching byte of the pixel on the left: 6 for 16-bit
  // RGB, and 1 where a pixel takes a byte or less.
  switch (d.colorType * 100 + d.bitDepth) {
    case 1:
    case 8:
    case 304:
    case 308: unit = 1; break;
    case 208: unit = 3; break;
    case 216: unit = 6; break;
    case 408: unit = 2; break;
    case 608: unit = 4; break;
    default: return 0;
  }
  if (!GW_ImageSizeAllowed(d.width, d.height)) return 0;
  d.filterUnit = unit;
  d.rowBytes = rowBytesFor(d, d.width);
  // Room for the filter byte and the row, rounded up to a multiple of 4: 30 row bytes give (30 + 1
  // + 3) & ~3 = 32. Both rows share one zeroed block. Being sized for the full width, they also
  // hold the rows of Adam7 passes.
  size_t rowAlloc = (size_t(d.rowBytes) + 1 + 3) & ~size_t(3);
  auto* rows = static_cast<uint8_t*>(MU_callocUtil(2 * rowAlloc));
  d.colours = static_cast<ColorRef*>(MU_allocUtil(size_t(d.width) * sizeof(ColorRef)));
  d.line = static_cast<ColorRef*>(MU_allocUtil(size_t(d.width) * sizeof(ColorRef)));
  d.alphas = static_cast<uint8_t*>(MU_allocUtil(d.width));
  if (rows == nullptr || d.colours == nullptr || d.line == nullptr || d.alphas == nullptr) return 0;
  d.current = rows;
  d.previous = rows + rowAlloc;
  return 1;
}

bool PNG_emitPixel(PngDecoder* decoder, const uint8_t* data, size_t length) {
  PngDecoder& d = *decoder;
  // The inflater's pieces ignore row ends, so a row may span calls. With 30 row bytes, 100 bytes
  // complete three rows of 31 and leave 7 in `current`, counted by `filled`.
  while (length > 0) {
    if (d.finished) return false;  // bytes past the last row
    // Worked out anew each round, since finishRow may have started a pass with another row length.
    size_t want = size_t(d.passRowBytes) + 1 - d.filled;
    size_t n = std::min(want, length);
    std::memcpy(d.current + d.filled, data, n);
    d.filled += n;
    data += n;
    length -= n;
    if (d.filled == size_t(d.passRowBytes) + 1 && !finishRow(d)) return false;
  }
  return true;
}

int32_t PNG_inflate(uint32_t /*length*/, ImageEntry* entry, PngDecoder* decoder) {
  PngDecoder& d = *decoder;
  if (d.interlace > 1) {
    LOG_print(1, "PNG: Unsupported interlace method.\n");
    return 0;
  }
  d.entry = entry;
  // Indices past the palette draw nothing and leave the mask transparent.
  for (int32_t i = 0; i < 256; ++i) {
    // Built here and not in readPlte because tRNS may follow PLTE; both have been read once
    // ParseChunks has returned.
    d.paletteColours[i] = i < d.paletteCount ? rgbOf(d.palette[i][0], d.palette[i][1], d.palette[i][2]) : GW_PIXEL_SKIP;
    d.paletteAlphas[i] = i < d.paletteCount ? d.paletteAlpha[i] : 0;
  }
  if (!startPass(d, 0)) return 1;
  PngInflateIo io{idatMore, emitBytes, &d};
  return PNG_inflateStream(io) ? 1 : 0;
}

int32_t PNG_loadImage(ImageRequest* request) {
  if (request == nullptr) return -1;
  FileHandle h = GW_OpenPictureFile(request);
  if (h <= 0) return -1;
  return PNG_loadStream(request, h);
}

int32_t PNG_loadStream(ImageRequest* request, FileHandle handle) {
  // The handle belongs to this call even when the request is null, so it is closed before anything
  // has adopted it.
  if (request == nullptr || handle <= 0) {
    if (handle > 0) FS_close(handle);
    return -1;
  }
  PngDecoder d;
  std::memset(d.paletteAlpha, 255, sizeof d.paletteAlpha);
  d.name = request->name != nullptr ? request->name : "";
  d.file.adopt(handle);
  MU_clearUtilHeap();

  uint32_t idatLength = 0;
  if (!ParseChunks(&d, &idatLength) || (d.headerSeen && !GW_PictureSizeAllowed(d.width, d.height))) {
    LOG_error(0, "Failed to decode PNG file %s, in ParseChunks()\n", d.name);
    return 250;
  }
  // Answered before PrepareOutput, so the size is available even for a colour format that cannot
  // be decoded.
  if (request->flags & IMAGE_SIZE_ONLY) {
    request->w = int16_t(d.width);
    request->h = int16_t(d.height);
    return 0;
  }
  if (!PrepareOutput(&d)) {
    LOG_error(0, "Failed to decode PNG file %s, in PrepareOutput()\n", d.name);
    return 250;
  }
  ImageEntry* entry = GW_PrepareImage(request, int32_t(d.width), int32_t(d.height));
  if (entry == nullptr || !GW_AllocAlphaMask(entry)) return -2;
  int32_t result = 0;
  {
    ImageDrawScope drawing(entry);
    if (!PNG_inflate(idatLength, entry, &d)) {
      LOG_error(0, "Failed to uncompress PNG file %s\n", d.name);
      result = 250;
    }
  }
  // Filled in after a failed inflation too, since the entry then keeps the rows drawn so far.
  request->w = int16_t(d.width);
  request->h = int16_t(d.height);
  return result;
}
