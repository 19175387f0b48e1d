#pragma once
// Writes PNG files chunk by chunk (with real CRCs, so libpng reads them too)
// and raw deflate streams bit by bit, for the cases the usual writers never
// produce.
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace imgtest {

using Bytes = std::vector<uint8_t>;

inline void putU32be(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}

class PngBuilder {
 public:
  PngBuilder() { bytes_ = {137, 'P', 'N', 'G', 13, 10, 26, 10}; }
  PngBuilder& chunk(const char* type, const Bytes& data) {
    putU32be(bytes_, uint32_t(data.size()));
    size_t start = bytes_.size();
    bytes_.insert(bytes_.end(), type, type + 4);
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    putU32be(bytes_, uint32_t(crc32(0, bytes_.data() + start, uInt(bytes_.size() - start))));
    return *this;
  }
  PngBuilder& ihdr(uint32_t w, uint32_t h, uint8_t depth, uint8_t colorType, uint8_t interlace = 0) {
    Bytes d;
    putU32be(d, w);
    putU32be(d, h);
    d.insert(d.end(), {depth, colorType, 0, 0, interlace});
    return chunk("IHDR", d);
  }
  // The zlib stream in `parts` IDAT chunks of about equal length.
  PngBuilder& idat(const Bytes& zlibStream, int parts = 1) {
    size_t step = (zlibStream.size() + size_t(parts) - 1) / size_t(parts);
    for (size_t at = 0; at < zlibStream.size(); at += step)
      chunk("IDAT", Bytes(zlibStream.begin() + long(at), zlibStream.begin() + long(std::min(at + step, zlibStream.size()))));
    return *this;
  }
  PngBuilder& iend() { return chunk("IEND", {}); }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

inline Bytes zlibCompress(const Bytes& raw, int level = 6) {
  uLongf size = compressBound(uLong(raw.size()));
  Bytes out(size);
  compress2(out.data(), &size, raw.data(), uLong(raw.size()), level);
  out.resize(size);
  return out;
}

// Bits least significant first, Huffman codes most significant bit first.
class BitWriter {
 public:
  BitWriter& bits(uint32_t value, int count) {
    for (int i = 0; i < count; ++i) put((value >> i) & 1u);
    return *this;
  }
  BitWriter& code(uint32_t value, int length) {
    for (int i = length - 1; i >= 0; --i) put((value >> i) & 1u);
    return *this;
  }
  // A zlib stream: header 0x78 0x01 (32 KiB window), these bits, no trailer.
  Bytes zlib() const {
    Bytes out{0x78, 0x01};
    out.insert(out.end(), bytes_.begin(), bytes_.end());
    if (bit_ != 0) out.push_back(cur_);
    return out;
  }

 private:
  void put(uint32_t b) {
    cur_ = uint8_t(cur_ | (b << bit_));
    if (++bit_ == 8) {
      bytes_.push_back(cur_);
      cur_ = 0;
      bit_ = 0;
    }
  }
  Bytes bytes_;
  uint8_t cur_ = 0;
  int bit_ = 0;
};

}  // namespace imgtest
