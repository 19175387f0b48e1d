#pragma once
// Builds V3 paint buffers: records of a size, a command id and a payload whose
// values sit at offsets aligned to their own size, counted from the record's
// start, in either byte order. Used by the interpreter's tests and by the
// cds3paint tool that turns a text script into buffers the simulator replays.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace cds3paint {

class Record {
 public:
  Record(uint32_t id, bool bigEndian) : big_(bigEndian) {
    put(0, 4);
    put(id, 4);
  }
  Record& u8(uint32_t v) { return put(v, 1); }
  Record& u16(uint32_t v) { return align(2).put(v, 2); }
  Record& u32(uint32_t v) { return align(4).put(v, 4); }
  Record& f32(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return u32(bits);
  }
  // A colour as the server sends it: A, R, G, B.
  Record& color(uint32_t argb) { return u32(argb); }
  Record& bytes(const std::string& b) {
    bytes_.insert(bytes_.end(), b.begin(), b.end());
    return *this;
  }
  // u16 length and the 8-bit text.
  Record& str8(const std::string& text) { return u16(static_cast<uint32_t>(text.size())).bytes(text); }
  // u16 length in characters and the text as UTF-16 units (the text is taken as Latin-1 or ASCII).
  Record& str16(const std::u16string& text) {
    u16(static_cast<uint32_t>(text.size()));
    for (char16_t c : text) u16(c);
    return *this;
  }
  Record& points(const std::vector<int>& xy) {
    for (int v : xy) u16(static_cast<uint16_t>(v));
    return *this;
  }
  Record& align(uint32_t n) {
    while (bytes_.size() % n != 0) bytes_.push_back(0);
    return *this;
  }
  // The record with its size in the header: its own length padded to 4, or `size` when given.
  std::string finish(int64_t size = -1) {
    align(4);
    const uint32_t s = size >= 0 ? static_cast<uint32_t>(size) : static_cast<uint32_t>(bytes_.size());
    std::vector<uint8_t> b = bytes_;
    for (int i = 0; i < 4; ++i) b[static_cast<size_t>(i)] = static_cast<uint8_t>(big_ ? s >> (8 * (3 - i)) : s >> (8 * i));
    return std::string(b.begin(), b.end());
  }

 private:
  Record& put(uint32_t v, int width) {
    for (int i = 0; i < width; ++i)
      bytes_.push_back(static_cast<uint8_t>(big_ ? v >> (8 * (width - 1 - i)) : v >> (8 * i)));
    return *this;
  }
  bool big_;
  std::vector<uint8_t> bytes_;
};

// A whole buffer: records appended one after another.
class Buffer {
 public:
  explicit Buffer(bool bigEndian = false) : big_(bigEndian) {}
  Record record(uint32_t id) const { return Record(id, big_); }
  Buffer& add(Record& r, int64_t size = -1) {
    data_ += r.finish(size);
    return *this;
  }
  Buffer& add(Record&& r, int64_t size = -1) { return add(r, size); }
  bool bigEndian() const { return big_; }
  const std::string& data() const { return data_; }
  const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(data_.data()); }
  uint32_t size() const { return static_cast<uint32_t>(data_.size()); }

 private:
  bool big_;
  std::string data_;
};

// ---- the common records
inline Record invalidate(const Buffer& b, int l, int t, int r, int bottom) {
  return b.record(7).points({l, t, r, bottom});
}
inline Record fill(const Buffer& b, uint32_t flags, uint32_t argb) { return b.record(4).u32(flags).color(argb); }
inline Record line(const Buffer& b, uint32_t style, uint32_t argb, uint32_t width) {
  return b.record(5).u32(style).color(argb).u16(width);
}
inline Record font(const Buffer& b, uint32_t argb, uint32_t style, uint32_t size, const std::string& name) {
  return b.record(6).color(argb).u32(style).u16(size).str8(name);
}
// Shape 0 rectangle, 1 rounded, 2 ellipse, 3 and 4 lines; corners clockwise from the top left.
inline Record rect(const Buffer& b, uint32_t shape, int x0, int y0, int x2, int y2) {
  return b.record(1).u16(shape).points({x0, y0, x2, y0, x2, y2, x0, y2});
}
inline Record text(const Buffer& b, int x0, int y0, int x2, int y2, uint32_t flags, const std::string& t) {
  return b.record(3).points({x0, y0, x2, y0, x2, y2, x0, y2}).u32(flags).str8(t);
}
inline Record location(const Buffer& b, uint32_t where) { return b.record(18).u16(where); }

}  // namespace cds3paint
