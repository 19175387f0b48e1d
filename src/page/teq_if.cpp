/*
 * Decodes the basic items of a page stream: numbers, colours, texts, points, extension blocks and
 * fonts. Several readers have two paths, one straight from the source's window when enough bytes
 * are at hand and one byte by byte, and both must yield the same value. A cut read leaves a code
 * in teq_errno that later reads do not clear, so a caller may read several items and test once.
 * The version in the shared reader state picks the form of points and of skipped fonts, while
 * hooks supply address lengths, mapped image names and font entries.
 */
#include "page/teq_if.h"

#include <algorithm>
#include <cstring>

#include "core/heap.h"
#include "core/log.h"
#include "core/str.h"
#include "page/teq_hooks.h"
#include "page/teq_scale.h"

int32_t teq_errno = 0;

namespace teq_detail {
TeqReader reader{};
}

namespace {

using teq_detail::reader;

void cut() { TeqIF_cut(); }

// Reads n bytes into buffer (kept up to keep bytes, null discards); answers the count read.
int readInto(TeqSource& s, char* buffer, int keep, int n) {
  // An empty item still terminates the buffer, so a caller never sees old text in it.
  if (n <= 0) {
    if (buffer != nullptr && keep >= 0) buffer[0] = '\0';
    return 0;
  }
  // The buffer needs keep + 1 bytes. With keep 31 and n 40, 31 bytes are stored, 9 are skipped and
  // the terminator goes to index 31, so the stream always moves by the full item.
  int kept = buffer != nullptr ? std::clamp(keep, 0, n) : 0;
  int i = static_cast<int>(s.read(reinterpret_cast<uint8_t*>(buffer), kept));
  // The surplus is skipped only after the kept part came in whole; a short read means the stream
  // has already ended.
  if (i == kept && kept < n) i += static_cast<int>(s.skip(n - kept));
  if (buffer != nullptr && keep >= 0) buffer[std::min(i, keep)] = '\0';
  return i;
}

// The u16 length of a utf string; a length cut by the end counts as 0.
inline int readUtfLength(TeqSource& s) {
  if (s.windowSize() >= 2) {
    const uint8_t* p = s.window();
    s.consume(2);
    return p[0] << 8 | p[1];
  }
  int hi = s.getc();
  int lo = hi < 0 ? -1 : s.getc();
  if (lo < 0) {
    cut();
    return 0;
  }
  return hi << 8 | lo;
}

void utfCut(const char* text) {
  LOG_error(0, "Reading UTF string failed;\n \"%s\"\n", text != nullptr ? text : "");
  cut();
}

// Widens an 11-bit coordinate with an extension byte: its low seven bits become bits 11 to 17 and
// 0x80 is the sign. For c = 5 and e = 0x81 the value is 2048 + 5, answered as -2053. With e = 0x10
// it would be at least 32768 and is held at 32767 to fit int16_t.
int16_t extend(int c, int e) {
  int v = (c & 0x7FF) | (e & 0x7F) << 11;
  v = std::min(v, 0x7FFF);
  return static_cast<int16_t>((e & 0x80) ? -v : v);
}

// Font of the form, before scaling and the cache.
bool readFontFields(TeqSource& s, int form, char* name, int* style, int* size) {
  if (form == 11) {
    TeqIF_readString(s, name, 32);
    int st = s.getc();
    int sz = st < 0 ? -1 : s.getc();
    if (sz < 0) {
      teq_errno = 1;
      return false;
    }
    *style = st > 3 ? 0 : st;
    *size = sz;
    return true;
  }
  int32_t flags = TeqIF_readVarint(s);
  int32_t sz = TeqIF_readVarint(s);
  // Both varints answer 0 at the end of the stream, so only teq_errno tells a cut from a real 0. A
  // code left by an earlier item rejects the font as well.
  if (teq_errno != 0) return false;
  reader.fontFlags = flags;
  if (flags & 0x10) {
    TeqIF_readUtf(s, name, 32);
  } else {
    TeqIF_readString(s, name, 32);
  }
  // The failed block sets the code to 1 even where the cut inside it had set 2; the font fields
  // are already read and are still answered.
  if ((flags & 0x40) && TeqIF_skipExtension(s) != 0) teq_errno = 1;
  *style = flags & 0x0F;
  *size = sz;
  return true;
}

}  // namespace

void TEQ_resetReader() {
  reader = TeqReader{};
  teq_errno = 0;
}

void TeqIF_cut() {
  if (teq_errno == 0) teq_errno = 2;
}

namespace {

// The bytes that follow a varint's lead byte and the value bits the lead holds;
// 5 follow for 11111xxx, a form no writer uses, whose value is 0. 0xFF is not asked.
int varintFollow(uint32_t lead, uint32_t* bits) {
  // The count of leading one bits in the lead byte is the count of bytes that follow. For 0x81
  // 0x2C the lead leaves the value bit 1 and one byte follows, which gives 1 << 8 | 0x2C = 300.
  if (lead < 0x80) return *bits = lead, 0;
  if ((lead & 0xC0) == 0x80) return *bits = lead & 0x3F, 1;
  if ((lead & 0xE0) == 0xC0) return *bits = lead & 0x1F, 2;
  if ((lead & 0xF0) == 0xE0) return *bits = lead & 0x0F, 3;
  *bits = 0;
  return (lead & 0xF8) == 0xF0 ? 4 : 5;
}

// Only GIF pictures are mapped to their SVG replacements.
bool gifName(const char* name) { return STR_findSuffix(name, ".gif", STR_charEqualNoCase) != nullptr; }

}  // namespace

bool TeqIF_varintLong(TeqSource& s, int32_t* value) {
  *value = 0;
  if (s.windowSize() >= 6) {
    // Decoded in place; every form takes at most six bytes.
    const uint8_t* p = s.window();
    // This test has to come before varintFollow, which would take 0xFF for the 11111xxx form and
    // swallow five more bytes.
    if (p[0] == 0xFF) {
      s.consume(1);
      *value = -1;
      return true;
    }
    uint32_t v;
    const int follow = varintFollow(p[0], &v);
    if (follow < 5) {
      for (int i = 1; i <= follow; ++i) v = v << 8 | p[i];
    }
    s.consume(static_cast<size_t>(follow) + 1);
    *value = static_cast<int32_t>(v);
    return true;
  }
  int lead = s.getc();
  if (lead < 0) {
    teq_errno = 2;
    return false;
  }
  if (lead == 0xFF) {
    *value = -1;
    return true;
  }
  uint32_t v;
  const int follow = varintFollow(static_cast<uint32_t>(lead), &v);
  for (int i = 0; i < follow; ++i) {
    int b = s.getc();
    if (b < 0) {
      teq_errno = 2;
      return false;
    }
    if (follow < 5) v = v << 8 | static_cast<uint32_t>(b);
  }
  *value = static_cast<int32_t>(v);
  return true;
}

uint32_t TeqIF_readU32(TeqSource& s) {
  if (s.windowSize() >= 4) {
    const uint8_t* p = s.window();
    s.consume(4);
    // Without the casts a first byte of 0x80 or more would be shifted into the sign bit of an int.
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
  }
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    int b = s.getc();
    if (b < 0) {
      cut();
      return 0;
    }
    v = v << 8 | static_cast<uint32_t>(b);
  }
  return v;
}

void TeqIF_skip4(TeqSource& s) { TeqIF_skipBytes(s, 4); }

bool TeqIF_readColor(TeqSource& s, ColorRef* color) {
  if (s.windowSize() >= 3) {
    const uint8_t* p = s.window();
    *color = TEQ_rgb(p[0], p[1], p[2]);
    s.consume(3);
    return true;
  }
  int r = s.getc();
  int g = r < 0 ? -1 : s.getc();
  int b = g < 0 ? -1 : s.getc();
  if (b < 0) {
    // The caller's colour stays as it was when the three bytes are not all there.
    cut();
    return false;
  }
  *color = TEQ_rgb(static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b));
  return true;
}

bool TeqIF_skipBytes(TeqSource& s, int64_t n) {
  if (n <= 0) return true;
  if (s.skip(n) == n) return true;
  cut();
  return false;
}

char* TeqIF_readString(TeqSource& s, char* buffer, int size) {
  if (buffer != nullptr && size > 0) buffer[0] = '\0';
  int n = s.getc();
  if (n < 0) {
    cut();
    return buffer;
  }
  // -1 stands for no usable buffer and makes readInto discard the text; a size of 1 gives 0, which
  // stores the terminator alone.
  int keep = buffer != nullptr && size > 0 ? size - 1 : -1;
  int got = readInto(s, keep >= 0 ? buffer : nullptr, keep, n);
  if (got < n) {
    LOG_errorInt(0, "EOF in TeqIF.readString() !\n unreached size %d bytes\n", n - got);
    cut();
  }
  return buffer;
}

int TeqIF_skipString(TeqSource& s) {
  int n = s.getc();
  if (n < 0) {
    cut();
    return n;
  }
  int64_t got = s.skip(n);
  if (got < n) {
    LOG_errorInt(0, "EOF in TeqIF.readString() !\n unreached size %d bytes\n", static_cast<int32_t>(n - got));
    cut();
  }
  // The length byte is answered even when the text behind it was cut; only teq_errno shows that.
  return n;
}

int TeqIF_readChars(TeqSource& s, char* buffer, int count) {
  if (count < 0) count = 0;
  int got = readInto(s, buffer, count, count);
  if (got < count) utfCut(buffer);
  return got;
}

char* TeqIF_readUtf(TeqSource& s, char* buffer, int size) {
  if (buffer != nullptr && size > 0) buffer[0] = '\0';
  int n = readUtfLength(s);
  int keep = buffer != nullptr && size > 0 ? size - 1 : -1;
  int got = readInto(s, keep >= 0 ? buffer : nullptr, keep, n);
  if (got < n) utfCut(buffer);
  return buffer;
}

void TeqIF_skipUtf(TeqSource& s) {
  int n = readUtfLength(s);
  if (!TeqIF_skipBytes(s, n)) utfCut(nullptr);
}

size_t TeqIF_ppoNameRoom(const char* name) {
  const size_t length = std::strlen(name);
  const int address = TEQ_hooks().symbolAddressLength(name);
  // A hook answer of -1, or an address shorter than the name, leaves the name's own length. A name
  // of 10 characters mapped to an address of 24 needs 24, without the terminator.
  return address > 0 && static_cast<size_t>(address) > length ? static_cast<size_t>(address) : length;
}

char* TeqIF_readUtfAlloc(TeqSource& s, char** out, int kind) {
  *out = nullptr;
  int n = readUtfLength(s);
  auto* text = static_cast<char*>(MU_allocHeap1(static_cast<size_t>(n) + 1));
  if (text == nullptr) {
    // Keep the stream in step even though the text is lost.
    TeqIF_skipBytes(s, n);
    return nullptr;
  }
  int got = n;
  if (s.windowSize() >= static_cast<size_t>(n)) {
    // The terminator is there already: heap 1 hands out zeroed memory.
    std::memcpy(text, s.window(), static_cast<size_t>(n));
    s.consume(static_cast<size_t>(n));
  } else {
    got = readInto(s, text, n, n);
    // A cut text is not dropped: the part that was read is terminated and still handed out, with
    // teq_errno set.
    if (got < n) utfCut(text);
  }
  if (kind == VK_PPO || kind == VK_PWPPO) {
    const size_t needed = TeqIF_ppoNameRoom(text);
    // The block has room for n characters, so it is replaced only when the address needs more.
    // This has to happen before registration, which overwrites the name in place.
    if (needed > static_cast<size_t>(n)) {
      auto* longer = static_cast<char*>(MU_allocHeap1(needed + 1));
      // Without the room the address could not take the name's place: the text is lost.
      if (longer == nullptr) return nullptr;
      std::memcpy(longer, text, static_cast<size_t>(got) + 1);
      text = longer;
    }
  } else if (kind == VK_FILE && gifName(text)) {
    // When a mapping exists, the result points at the hook's text and no longer at the block
    // allocated above, so a caller must not treat a file name as its own writable buffer.
    const char* mapped = TEQ_hooks().imageMapping(text);
    if (mapped != nullptr) text = const_cast<char*>(mapped);
  }
  *out = text;
  return text;
}

int TeqIF_readPoint3(TeqSource& s, int16_t* x, int16_t* y) {
  int b0 = s.getc();
  int b1 = b0 < 0 ? -1 : s.getc();
  int b2 = b1 < 0 ? -1 : s.getc();
  if (b2 < 0) {
    cut();
    return 0;
  }
  // The top two of the 24 bits are ignored, the next eleven are x and the last eleven y. The bytes
  // 0x03 0x20 0xC8 give x = 100 and y = 200.
  uint32_t v = static_cast<uint32_t>(b0) << 16 | static_cast<uint32_t>(b1) << 8 | static_cast<uint32_t>(b2);
  *x = static_cast<int16_t>((v >> 11) & 0x7FF);
  *y = static_cast<int16_t>(v & 0x7FF);
  return 3;
}

namespace {

// The packed point from bytes in the window (six of them at hand).
int packedPointInPlace(TeqSource& s, int16_t* x, int16_t* y) {
  const uint8_t* b = s.window();
  const bool ext = (b[0] & 0x80) != 0;
  // Bit 0x40 marks the long form, with 15 bits for each coordinate and no sign. The bytes 0x41
  // 0x00 0x80 0x0A give x = 1 << 9 | 1 = 513 and y = 10.
  if (b[0] & 0x40) {
    *x = static_cast<int16_t>((b[0] & 0x3F) << 9 | b[1] << 1 | b[2] >> 7);
    *y = static_cast<int16_t>((b[2] & 0x7F) << 8 | b[3]);
    // The extension's two bytes carry nothing for the long form.
    const int n = ext ? 6 : 4;
    s.consume(static_cast<size_t>(n));
    return n;
  }
  const uint32_t v = static_cast<uint32_t>(b[0] & 0x3F) << 16 | static_cast<uint32_t>(b[1]) << 8 | b[2];
  const int cx = static_cast<int>((v >> 11) & 0x7FF);
  const int cy = static_cast<int>(v & 0x7FF);
  // Bit 0x80 on the short form adds one byte for each coordinate, x first, which extend turns into
  // high bits and a sign.
  if (ext) {
    *x = extend(cx, b[3]);
    *y = extend(cy, b[4]);
    s.consume(5);
    return 5;
  }
  *x = static_cast<int16_t>(cx);
  *y = static_cast<int16_t>(cy);
  s.consume(3);
  return 3;
}

// The packed point byte by byte, near the end of a window or of the stream.
[[gnu::noinline]] int packedPointByBytes(TeqSource& s, int16_t* x, int16_t* y) {
  int b[6];
  b[0] = s.getc();
  // Once a byte is missing, the later ones become -1 without another read, so testing the last one
  // covers all three.
  b[1] = b[0] < 0 ? -1 : s.getc();
  b[2] = b[1] < 0 ? -1 : s.getc();
  if (b[2] < 0) {
    cut();
    return 0;
  }
  bool ext = (b[0] & 0x80) != 0;
  bool longForm = (b[0] & 0x40) != 0;
  int n = 3;
  if (longForm) {
    b[3] = s.getc();
    if (b[3] < 0) {
      cut();
      return 0;
    }
    n = 4;
    *x = static_cast<int16_t>((b[0] & 0x3F) << 9 | b[1] << 1 | b[2] >> 7);
    *y = static_cast<int16_t>((b[2] & 0x7F) << 8 | b[3]);
    // Both coordinates are stored by now, so a cut here answers 0 although x and y have changed.
    if (ext) {
      // Two more bytes that carry nothing for the long form.
      if (!TeqIF_skipBytes(s, 2)) return 0;
      n = 6;
    }
    return n;
  }
  uint32_t v = static_cast<uint32_t>(b[0] & 0x3F) << 16 | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]);
  int cx = static_cast<int>((v >> 11) & 0x7FF);
  int cy = static_cast<int>(v & 0x7FF);
  if (ext) {
    int e1 = s.getc();
    int e2 = e1 < 0 ? -1 : s.getc();
    if (e2 < 0) {
      cut();
      return 0;
    }
    *x = extend(cx, e1);
    *y = extend(cy, e2);
    return 5;
  }
  *x = static_cast<int16_t>(cx);
  *y = static_cast<int16_t>(cy);
  return n;
}

}  // namespace

int TeqIF_readPackedPoint(TeqSource& s, int16_t* x, int16_t* y) {
  // Six bytes is the longest form, so the in-place reader cannot run past the window. A 3-byte
  // point near the end goes through the byte reader.
  return s.windowSize() >= 6 ? packedPointInPlace(s, x, y) : packedPointByBytes(s, x, y);
}

int TeqIF_readRawPoint(TeqSource& s, int16_t* x, int16_t* y) {
  return reader.version >= 105 ? TeqIF_readPackedPoint(s, x, y) : TeqIF_readPoint3(s, x, y);
}

int TeqIF_readPoint(TeqSource& s, int16_t* x, int16_t* y) {
  int n = TeqIF_readRawPoint(s, x, y);
  // A cut point may have left x and y unset, so they must not be scaled.
  if (n == 0) return 0;
  const PageScale& scale = TEQ_pageScale();
  if (scale.xFactor != 1.0f) TEQ_scaleShort(x, 0);
  if (scale.yFactor != 1.0f) TEQ_scaleShort(y, 1);
  return n;
}

int TeqIF_skipExtension(TeqSource& s) {
  int32_t count;
  if (!TeqIF_varint(s, &count)) return -1;
  // A block is a count, then a tag, a length and that many bytes for each entry: 01 07 02 AA BB is
  // one entry with tag 7 and two data bytes. A count of 0xFF reads as -1, runs no pass and answers
  // 0.
  for (int32_t i = 0; i < count; ++i) {
    int32_t tag, length;
    if (!TeqIF_varint(s, &tag) || tag < 0) return -1;
    if (!TeqIF_varint(s, &length) || length < 0) return -1;
    if (!TeqIF_skipBytes(s, length)) return -1;
  }
  return 0;
}

FontEntry* TeqIF_readFont(TeqSource& s, int form) {
  char name[32] = "";
  int style = 0, size = 0;
  if (!readFontFields(s, form, name, &style, &size)) return nullptr;
  int32_t scaled = size;
  // The size is scaled as a vertical measure, like y in TeqIF_readPoint, and before the lookup, so
  // the entry asked for is the one for the final pixel size.
  TEQ_scaleInt(&scaled, 1);
  FontEntry* entry = TEQ_hooks().getFont(name, style, scaled);
  if (entry != nullptr && (style & 0x0C) != 0 && entry->style != style) {
    // The cache keys on fewer style bits; keep underline and strike-out on a copy.
    auto* copy = static_cast<FontEntry*>(MU_allocHeap1(sizeof(FontEntry)));
    // The entry from the cache is shared, so writing the style into it would change other texts.
    // If no copy can be had, the shared entry is answered with its own style.
    if (copy != nullptr) {
      *copy = *entry;
      copy->style = static_cast<int16_t>(style);
      entry = copy;
    }
  }
  return entry;
}

void TeqIF_skipFont(TeqSource& s) {
  // Both branches must consume exactly what readFontFields reads for the same form, or the next
  // element would start at the wrong byte. The two bytes of the old form are style and size.
  if (reader.version < 105) {
    TeqIF_skipString(s);
    TeqIF_skipBytes(s, 2);
    return;
  }
  int32_t flags = TeqIF_readVarint(s);
  TeqIF_readVarint(s);
  if (flags & 0x10) {
    TeqIF_skipUtf(s);
  } else {
    TeqIF_skipString(s);
  }
  if ((flags & 0x40) && TeqIF_skipExtension(s) != 0) teq_errno = 1;
}
