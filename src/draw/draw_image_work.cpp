// What a picture file may cost the system's decoders, read from its structure
// before they are given it: the compressed rows, texts and profiles of a PNG (also
// inside an icon), and the scans of a JPEG.
// Both decoders read on as long as the file lets them; a few hundred kilobytes
// could otherwise hold the page run for seconds.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/log.h"
#include "draw/draw_image_cache.h"

namespace {

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint32_t be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }

// The bytes of the filtered rows a PNG header declares (with each row's filter byte).
uint64_t pngRowBytes(uint32_t width, uint32_t height, uint32_t bitsPerPixel, bool interlaced) {
  auto pass = [&](uint32_t x0, uint32_t dx, uint32_t y0, uint32_t dy) -> uint64_t {
    const uint64_t columns = width > x0 ? (uint64_t(width) - x0 + dx - 1) / dx : 0;
    const uint64_t rows = height > y0 ? (uint64_t(height) - y0 + dy - 1) / dy : 0;
    if (columns == 0 || rows == 0) return 0;
    return rows * (1 + (columns * bitsPerPixel + 7) / 8);
  };
  if (!interlaced) return pass(0, 1, 0, 1);
  return pass(0, 8, 0, 8) + pass(4, 8, 0, 8) + pass(0, 4, 4, 8) + pass(2, 4, 0, 4) + pass(0, 2, 2, 4) +
         pass(1, 2, 0, 2) + pass(0, 1, 1, 2);
}

uint32_t pngBitsPerPixel(uint8_t depth, uint8_t colourType) {
  switch (colourType) {
    case 0: return depth;
    case 2: return 3u * depth;
    case 3: return depth;
    case 4: return 2u * depth;
    case 6: return 4u * depth;
    default: return 0;
  }
}

struct ZStream {
  z_stream z{};
  bool open = false;
  ZStream() { open = inflateInit(&z) == Z_OK; }
  ~ZStream() {
    if (open) inflateEnd(&z);
  }
  ZStream(const ZStream&) = delete;
  ZStream& operator=(const ZStream&) = delete;
};

// The frame's components: sampling and the blocks of the frame and of scans.
struct JpegFrame {
  uint32_t width = 0, height = 0;
  int32_t count = 0;
  uint8_t id[4] = {}, h[4] = {}, v[4] = {};
  uint32_t hMax = 1, vMax = 1;

  uint64_t mcusPerRow() const { return (uint64_t(width) + 8 * hMax - 1) / (8 * hMax); }
  uint64_t mcuRows() const { return (uint64_t(height) + 8 * vMax - 1) / (8 * vMax); }
  bool single() const { return count == 1; }
  uint64_t blocks() const {
    if (single()) return mcusPerRow() * mcuRows();
    uint64_t n = 0;
    for (int32_t i = 0; i < count; ++i) n += mcusPerRow() * h[i] * mcuRows() * v[i];
    return n;
  }
  // Blocks of one component scanned on its own.
  uint64_t componentBlocks(int32_t i) const {
    if (single()) return mcusPerRow() * mcuRows();
    const uint64_t w = (uint64_t(width) * h[i] + hMax - 1) / hMax, hh = (uint64_t(height) * v[i] + vMax - 1) / vMax;
    return ((w + 7) / 8) * ((hh + 7) / 8);
  }
};

// Where the compressed data of a compressed text (zTXt, iTXt) or colour profile
// (iCCP) chunk begin, behind its keyword and method bytes; 0 for other chunks and
// texts stored plain.
size_t compressedStart(const uint8_t* type, const uint8_t* data, size_t available) {
  const bool zText = std::memcmp(type, "zTXt", 4) == 0, profile = std::memcmp(type, "iCCP", 4) == 0;
  const bool iText = std::memcmp(type, "iTXt", 4) == 0;
  if (!zText && !profile && !iText) return 0;
  const auto* keywordEnd = static_cast<const uint8_t*>(std::memchr(data, 0, available));
  if (keywordEnd == nullptr) return 0;
  size_t at = size_t(keywordEnd - data) + 1;
  if (!iText) return at + 1 < available ? at + 1 : 0;  // the method byte
  // iTXt: the compression flag and method, a language tag and a translated keyword.
  if (at + 2 > available || data[at] == 0) return 0;
  at += 2;
  for (int field = 0; field < 2; ++field) {
    const auto* end = static_cast<const uint8_t*>(std::memchr(data + at, 0, available - at));
    if (end == nullptr) return 0;
    at = size_t(end - data) + 1;
  }
  return at < available ? at : 0;
}

// The bytes a zlib stream inflates to, counted up to a little past `limit`.
uint64_t inflatedBytes(const uint8_t* data, size_t length, uint64_t limit, std::vector<uint8_t>& scratch) {
  ZStream z;
  if (!z.open) return 0;
  z.z.next_in = const_cast<Bytef*>(data);
  z.z.avail_in = uInt(length);
  while (z.z.avail_in > 0 && z.z.total_out <= limit) {
    z.z.next_out = scratch.data();
    z.z.avail_out = uInt(scratch.size());
    if (inflate(&z.z, Z_NO_FLUSH) != Z_OK) break;
  }
  return z.z.total_out;
}

bool isFrameMarker(uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

}  // namespace

bool GW_PngWorkAllowed(const uint8_t* bytes, size_t length) {
  static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (bytes == nullptr || length < 8 + 25 || std::memcmp(bytes, kSignature, 8) != 0) return true;
  size_t at = 8;
  uint64_t expected = 0;
  bool header = false, rowsEnded = false;
  uint64_t ancillary = 0;
  ZStream stream;
  if (!stream.open) return true;
  std::vector<uint8_t> scratch(65536);
  while (at + 8 <= length) {
    const uint32_t size = be32(bytes + at);
    const uint8_t* type = bytes + at + 4;
    const uint8_t* data = bytes + at + 8;
    // The end: some encoders leave out the CRC of this empty last chunk.
    if (size == 0 && std::memcmp(type, "IEND", 4) == 0) break;
    // A reader takes memory by a chunk's declared length: one that runs past the
    // file's end (2 GB declared in a file of 300 bytes) is refused before any
    // reader sees it.
    if (uint64_t(size) + 12 > length - at) {
      LOG_print(1, "PNG: a chunk declares %lu bytes past the end of the file, picture refused\n",
                static_cast<unsigned long>(size));
      return false;
    }
    const size_t available = size;
    if (std::memcmp(type, "IHDR", 4) == 0 && available >= 13) {
      const uint32_t bpp = pngBitsPerPixel(data[8], data[9]);
      if (bpp == 0) return true;  // the decoder refuses it itself
      expected = pngRowBytes(be32(data), be32(data + 4), bpp, data[12] != 0);
      header = true;
    } else if (std::memcmp(type, "IDAT", 4) == 0 && header && !rowsEnded) {
      stream.z.next_in = const_cast<Bytef*>(data);
      stream.z.avail_in = uInt(available);
      while (stream.z.avail_in > 0) {
        stream.z.next_out = scratch.data();
        stream.z.avail_out = uInt(scratch.size());
        const int result = inflate(&stream.z, Z_NO_FLUSH);
        if (stream.z.total_out > expected) {
          LOG_print(1, "PNG: more compressed data than its rows (%llu bytes), picture refused\n",
                    static_cast<unsigned long long>(expected));
          return false;
        }
        // The end of the rows, or a broken stream the decoder reports: the chunks
        // behind are still read.
        if (result != Z_OK) {
          rowsEnded = true;
          break;
        }
      }
    } else if (const size_t start = compressedStart(type, data, available); start != 0) {
      ancillary += inflatedBytes(data + start, available - start, IMAGE_MAX_PNG_ANCILLARY_BYTES - ancillary, scratch);
      if (ancillary > IMAGE_MAX_PNG_ANCILLARY_BYTES) {
        LOG_print(1, "PNG: compressed texts and profiles of more than %llu bytes, picture refused\n",
                  static_cast<unsigned long long>(IMAGE_MAX_PNG_ANCILLARY_BYTES));
        return false;
      }
    } else if (std::memcmp(type, "IEND", 4) == 0) {
      break;
    }
    at += 12 + size_t(size);
  }
  return true;
}

bool GW_IconWorkAllowed(const uint8_t* bytes, size_t length) {
  // An icon directory: reserved 0, type 1 (icon) or 2 (cursor), the count, then
  // 16 bytes per picture with its length and place. The system reader reads the
  // first picture; a PNG there is read as a PNG file is.
  if (bytes == nullptr || length < 6 + 16 || bytes[0] != 0 || bytes[1] != 0 || (bytes[2] != 1 && bytes[2] != 2) ||
      bytes[3] != 0 || (bytes[4] == 0 && bytes[5] == 0))
    return true;
  const uint32_t offset = uint32_t(bytes[6 + 12]) | uint32_t(bytes[6 + 13]) << 8 | uint32_t(bytes[6 + 14]) << 16 |
                          uint32_t(bytes[6 + 15]) << 24;
  if (offset >= length) return true;
  return GW_PngWorkAllowed(bytes + offset, length - offset);
}

bool GW_JpegWorkAllowed(const uint8_t* bytes, size_t length) {
  if (bytes == nullptr || length < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return true;
  JpegFrame frame;
  bool haveFrame = false;
  int32_t scans = 0;
  uint64_t visited = 0;
  size_t at = 2;
  while (at + 1 < length) {
    if (bytes[at] != 0xFF) {
      ++at;
      continue;
    }
    const uint8_t marker = bytes[at + 1];
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    at += 2;
    if (marker == 0xD9) break;
    if (marker == 0x01 || marker == 0x00 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    if (at + 2 > length) break;
    const size_t size = be16(bytes + at);
    if (size < 2 || at + size > length) break;
    const uint8_t* p = bytes + at;
    if (isFrameMarker(marker) && size >= 8) {
      frame = JpegFrame{};
      frame.height = be16(p + 3);
      frame.width = be16(p + 5);
      frame.count = std::min<int32_t>(p[7], 4);
      if (size < 8 + 3 * size_t(frame.count)) break;
      for (int32_t i = 0; i < frame.count; ++i) {
        frame.id[i] = p[8 + 3 * i];
        // A lone component is never subsampled.
        frame.h[i] = frame.count == 1 ? 1 : std::max<uint8_t>(p[9 + 3 * i] >> 4, 1);
        frame.v[i] = frame.count == 1 ? 1 : std::max<uint8_t>(p[9 + 3 * i] & 15, 1);
        frame.hMax = std::max<uint32_t>(frame.hMax, frame.h[i]);
        frame.vMax = std::max<uint32_t>(frame.vMax, frame.v[i]);
      }
      haveFrame = true;
    } else if (marker == 0xDA && haveFrame && size >= 3) {
      const int32_t components = std::min<int32_t>(p[2], 4);
      uint64_t blocks = 0, perMcu = 0;
      for (int32_t k = 0; k < components && 4 + 2 * size_t(k) < size; ++k) {
        for (int32_t i = 0; i < frame.count; ++i) {
          if (frame.id[i] != p[3 + 2 * k]) continue;
          blocks = frame.componentBlocks(i);
          perMcu += frame.single() ? 1 : uint64_t(frame.h[i]) * frame.v[i];
        }
      }
      if (components > 1) blocks = perMcu * frame.mcusPerRow() * frame.mcuRows();
      ++scans;
      visited += blocks;
      if (visited > uint64_t(IMAGE_MAX_JPEG_VISITS_PER_BLOCK) * frame.blocks()) {
        LOG_print(1, "JPEG: %u x %u picture refused after %d scans: more work than a picture may take\n",
                  frame.width, frame.height, scans - 1);
        return false;
      }
      // The scan's data: up to the next marker that is no stuffed byte or restart.
      at += size;
      while (at + 1 < length && !(bytes[at] == 0xFF && bytes[at + 1] != 0x00 && (bytes[at + 1] < 0xD0 || bytes[at + 1] > 0xD7)))
        ++at;
      continue;
    }
    at += size;
  }
  return true;
}
