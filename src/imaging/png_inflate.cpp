/*
 * Expands a zlib stream that arrives and leaves in pieces. PNG_inflateStream allocates the window
 * and the code tables and calls run, which reads the stream header and then block after block;
 * compressed blocks get their tables first and are then decoded by codes. Input comes through
 * io->more into a 64-bit bit buffer. Output goes to the window, which doubles as the history for
 * matches and is passed to io->emit when it fills up and once at the end. The methods share the
 * bit reader and window position, so codes must write its local copies back before calling one
 * that uses them.
 */
#include "imaging/png_inflate.h"

#include <bit>
#include <cstring>

#include "core/heap.h"

static_assert(std::endian::native == std::endian::little, "the bit reader loads little-endian words");

namespace {

constexpr int kFastBits = 12;
constexpr uint32_t kFastSize = 1u << kFastBits;
constexpr size_t kHistory = 32768;                 // the largest zlib window
constexpr size_t kFlushAt = 2 * kHistory;          // output kept flat up to here
constexpr size_t kWindowBytes = kFlushAt + 258 + 16;  // a whole match and a copy's overshoot past it

// Indexed by symbol - 257. Symbol 266 gives index 9: base 13 and one extra bit, so a length of 13
// or 14.
constexpr uint16_t kLenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                   31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Code values have their first bit on top, while the bit reader holds the earliest bit lowest, so
// codes are mirrored between the two: 110 becomes 011.
uint32_t reverseBits(uint32_t v, int n) {
  uint32_t r = 0;
  for (int i = 0; i < n; ++i, v >>= 1) r = (r << 1) | (v & 1u);
  return r;
}

// A canonical Huffman code: codes up to kFastBits long by one lookup, longer
// ones by comparing with the first code past each length.
struct Huffman {
  uint16_t fast[kFastSize];  // (length << 9) | symbol; 0: a longer code or none
  uint32_t maxCode[17];      // first code past length n, left-aligned to 16 bits
  uint16_t firstCode[16];
  uint16_t firstIndex[16];   // index in `sorted` of the first code of length n
  uint16_t symbols;
  uint16_t sorted[288];
};

enum class CodeKind { CodeLengths, Literals, Distances };

// False for over-subscribed codes and for incomplete ones, except a single
// code of length 1 for literals or distances (and no code at all for
// distances), as zlib allows them.
bool buildHuffman(Huffman& h, const uint8_t* lengths, int n, CodeKind kind) {
  int count[16] = {};
  for (int i = 0; i < n; ++i) ++count[lengths[i]];
  count[0] = 0;
  int max = 0;
  for (int len = 15; len >= 1; --len)
    if (count[len] != 0) {
      max = len;
      break;
    }
  int left = 1;
  for (int len = 1; len <= 15; ++len) {
    // `left` is the number of codes still free at this length. Lengths 1, 2, 2 give 2 - 1 = 1,
    // then 2 - 2 = 0, a complete code; three codes of length 1 give 2 - 3 = -1, more than fit.
    left = (left << 1) - count[len];
    if (left < 0) return false;
  }
  if (left > 0 && max > 0 && (kind == CodeKind::CodeLengths || max != 1)) return false;
  if (max == 0 && kind != CodeKind::Distances) return false;

  std::memset(h.fast, 0, sizeof h.fast);
  int nextCode[16] = {};
  int code = 0, index = 0;
  for (int len = 1; len <= 15; ++len) {
    h.firstCode[len] = uint16_t(code);
    h.firstIndex[len] = uint16_t(index);
    nextCode[len] = code;
    // With lengths 1, 2, 2 the first code past length 1 is 1, stored as 0x8000; codes of length 2
    // start at 2, and their limit 4 is stored as 0x10000. Aligned like this, the same 16-bit value
    // can be compared with each length's limit.
    h.maxCode[len] = uint32_t(code + count[len]) << (16 - len);
    code = (code + count[len]) << 1;
    index += count[len];
  }
  h.maxCode[16] = 0x10000;  // ends the search of any 16-bit value
  h.symbols = uint16_t(index);
  for (int sym = 0; sym < n; ++sym) {
    int len = lengths[sym];
    if (len == 0) continue;
    int c = nextCode[len]++;
    h.sorted[h.firstIndex[len] + (c - h.firstCode[len])] = uint16_t(sym);
    if (len <= kFastBits) {
      uint16_t entry = uint16_t((len << 9) | sym);
      // Each slot whose low bits equal the mirrored code gets the entry, whatever bits follow.
      // Code 10 of length 2 becomes 01 and fills slots 1, 5, 9 and so on, 1024 of the 4096.
      for (uint32_t j = reverseBits(uint32_t(c), len); j < kFastSize; j += 1u << len) h.fast[j] = entry;
    }
  }
  return true;
}

struct Inflater {
  const PngInflateIo* io = nullptr;
  const uint8_t* in = nullptr;
  const uint8_t* inEnd = nullptr;
  uint64_t bits = 0;
  int nbits = 0;
  int padded = 0;  // zero bits added past the end of the data
  bool inputDone = false;
  size_t pendingLength = 0;

  uint8_t* win = nullptr;
  size_t op = 0;
  size_t flushed = 0;
  uint64_t outBase = 0;  // bytes produced before win[0]
  uint32_t windowSize = 0;

  Huffman* lit = nullptr;
  Huffman* dist = nullptr;
  Huffman* codeLengths = nullptr;
  Huffman* fixedLit = nullptr;
  Huffman* fixedDist = nullptr;
  bool fixedBuilt = false;

  void refillSlow() {
    // Past the end of the data zero bytes are added instead of failing, because a stream may
    // rightly end with fewer bits than a refill asks for. `padded` counts them so that overrun can
    // tell whether any were used, and inputDone keeps `more` from being asked again.
    while (nbits <= 56) {
      if (in == inEnd) {
        if (!inputDone && io->more(io->context, &in, &pendingLength)) {
          inEnd = in + pendingLength;
          continue;
        }
        inputDone = true;
        padded += 8;
        nbits += 8;
        continue;
      }
      bits |= uint64_t(*in++) << nbits;
      nbits += 8;
    }
  }

  void refill() {
    if (nbits > 56) return;
    if (inEnd - in >= 8) {
      uint64_t v;
      std::memcpy(&v, in, 8);
      // Eight bytes are loaded, but only the whole ones that fit are counted. With nbits = 10,
      // `in` advances by (63 - 10) >> 3 = 6 bytes and nbits becomes 10 | 56 = 58.
      bits |= v << nbits;
      in += (63 - nbits) >> 3;
      nbits |= 56;
      return;
    }
    refillSlow();
  }
  uint32_t take(int n) {
    uint32_t v = uint32_t(bits & ((uint64_t(1) << n) - 1));
    bits >>= n;
    nbits -= n;
    return v;
  }
  // True when bits past the end of the data were used.
  bool overrun() const { return nbits < padded; }

  // Called when the fast slot is empty, so the search starts at 13 bits. The next 16 bits are
  // mirrored, and the first length whose limit lies above them is the code's length. Reaching 16
  // means that no code matches; -1 is returned with nothing consumed.
  int decodeSlow(const Huffman& h) {
    uint32_t k = reverseBits(uint32_t(bits & 0xFFFF), 16);
    int s = kFastBits + 1;
    while (k >= h.maxCode[s]) ++s;
    if (s >= 16) return -1;
    uint32_t index = (k >> (16 - s)) - h.firstCode[s] + h.firstIndex[s];
    if (index >= h.symbols) return -1;
    bits >>= s;
    nbits -= s;
    return h.sorted[index];
  }
  int decode(const Huffman& h) {
    uint32_t e = h.fast[bits & (kFastSize - 1)];
    if (e != 0) {
      int len = int(e >> 9);
      bits >>= len;
      nbits -= len;
      return int(e & 511);
    }
    return decodeSlow(h);
  }

  bool flush() {
    if (op > flushed && !io->emit(io->context, win + flushed, op - flushed)) return false;
    flushed = op;
    return true;
  }
  // Hands on what was produced and keeps the last 32 KiB as history.
  bool makeRoom() {
    if (!flush()) return false;
    std::memmove(win, win + op - kHistory, kHistory);
    outBase += op - kHistory;
    // The history now at the front was already emitted, so `flushed` starts behind it. outBase
    // grew by the bytes dropped, which keeps outBase + op equal to the total produced.
    op = flushed = kHistory;
    return true;
  }

  bool stored() {
    // A stored block goes on at a byte boundary. Refills add whole bytes, so nbits & 7 is the
    // unread rest of the current byte.
    take(nbits & 7);
    refill();
    uint32_t len = take(16);
    take(16);  // NLEN is not checked
    if (overrun()) return false;
    while (len > 0 && nbits >= 8) {
      if (op >= kFlushAt && !makeRoom()) return false;
      uint8_t b = uint8_t(take(8));
      if (overrun()) return false;
      win[op++] = b;
      --len;
    }
    while (len > 0) {
      if (in == inEnd) {
        if (inputDone || !io->more(io->context, &in, &pendingLength)) return false;
        inEnd = in + pendingLength;
        continue;
      }
      if (op >= kFlushAt && !makeRoom()) return false;
      size_t n = len;
      if (size_t(inEnd - in) < n) n = size_t(inEnd - in);
      if (kFlushAt - op < n) n = kFlushAt - op;
      std::memcpy(win + op, in, n);
      in += n;
      op += n;
      len -= uint32_t(n);
    }
    return true;
  }

  bool dynamicTables() {
    refill();
    int hlit = int(take(5)) + 257;
    int hdist = int(take(5)) + 1;
    int hclen = int(take(4)) + 4;
    if (hlit > 286 || hdist > 30) return false;
    uint8_t cl[19] = {};
    for (int i = 0; i < hclen; ++i) {
      refill();
      cl[kCodeLengthOrder[i]] = uint8_t(take(3));
    }
    if (overrun() || !buildHuffman(*codeLengths, cl, 19, CodeKind::CodeLengths)) return false;
    // Literal and distance lengths share one array because a repeat may run across the border
    // between them.
    uint8_t lengths[286 + 30];
    int n = 0, total = hlit + hdist;
    while (n < total) {
      refill();
      int sym = decode(*codeLengths);
      if (sym < 0) return false;
      if (sym < 16) {
        lengths[n++] = uint8_t(sym);
      } else {
        uint8_t value = 0;
        int repeat;
        if (sym == 16) {
          if (n == 0) return false;  // nothing to repeat
          value = lengths[n - 1];
          repeat = 3 + int(take(2));
        } else if (sym == 17) {
          repeat = 3 + int(take(3));
        } else {
          repeat = 11 + int(take(7));
        }
        if (repeat > total - n) return false;
        std::memset(lengths + n, value, size_t(repeat));
        n += repeat;
      }
      if (overrun()) return false;
    }
    if (lengths[256] == 0) return false;  // a block must be able to end
    return buildHuffman(*lit, lengths, hlit, CodeKind::Literals) &&
           buildHuffman(*dist, lengths + hlit, hdist, CodeKind::Distances);
  }

  bool fixedTables() {
    if (fixedBuilt) return true;
    // Both fixed codes include two symbols at the end that `codes` refuses, 286 and 287, and 30
    // and 31. Without them the codes would be incomplete and buildHuffman would reject them.
    uint8_t lengths[288];
    std::memset(lengths, 8, 144);
    std::memset(lengths + 144, 9, 112);
    std::memset(lengths + 256, 7, 24);
    std::memset(lengths + 280, 8, 8);
    uint8_t distLengths[32];
    std::memset(distLengths, 5, sizeof distLengths);
    fixedBuilt = buildHuffman(*fixedLit, lengths, 288, CodeKind::Literals) &&
                 buildHuffman(*fixedDist, distLengths, 32, CodeKind::Distances);
    return fixedBuilt;
  }

  // The hot loop keeps the bit reader and the output position in locals: the
  // window's byte stores could alias the members and force reloads.
  bool codes(const Huffman& litCode, const Huffman& distCode) {
    uint64_t b = bits;
    int n = nbits;
    const uint8_t* p = in;
    size_t o = op;
    uint8_t* const w = win;
    auto save = [&] {
      bits = b;
      nbits = n;
      in = p;
      op = o;
    };
    auto load = [&] {
      b = bits;
      n = nbits;
      p = in;
      o = op;
    };
    auto take = [&](int count) {
      uint32_t v = uint32_t(b & ((uint64_t(1) << count) - 1));
      b >>= count;
      n -= count;
      return v;
    };
    auto decodeSym = [&](const Huffman& h) {
      uint32_t e = h.fast[b & (kFastSize - 1)];
      if (e != 0) {
        int len = int(e >> 9);
        b >>= len;
        n -= len;
        return int(e & 511);
      }
      save();
      int sym = decodeSlow(h);
      load();
      return sym;
    };
    for (;;) {
      // Checking between symbols is enough: from below 65536 a match adds at most 258 bytes and 7
      // of overshoot, and the window has 274 spare.
      if (o >= kFlushAt) {
        save();
        if (!makeRoom()) return false;
        load();
      }
      // One refill serves a whole match: it leaves at least 56 bits, and a match takes at most 15
      // + 5 + 15 + 13 = 48.
      if (n <= 56) {
        if (inEnd - p >= 8) {
          uint64_t v;
          std::memcpy(&v, p, 8);
          b |= v << n;
          p += (63 - n) >> 3;
          n |= 56;
        } else {
          save();
          refillSlow();
          load();
        }
      }
      const int pad = padded;
      int sym = decodeSym(litCode);
      if (sym < 256) {
        if (sym < 0 || n < pad) break;
        w[o++] = uint8_t(sym);
        // A second literal while the bits last (codes are at most 15 bits).
        if (n >= 15) {
          uint32_t e = litCode.fast[b & (kFastSize - 1)];
          // Taken only when it is a literal with a fast entry and needs no padding bits. Otherwise
          // nothing is consumed and the next round decodes it.
          if (e != 0 && (e & 511) < 256 && n - int(e >> 9) >= pad) {
            b >>= (e >> 9);
            n -= int(e >> 9);
            w[o++] = uint8_t(e & 511);
          }
        }
        continue;
      }
      if (sym == 256) {
        save();
        return !overrun();
      }
      sym -= 257;
      if (sym >= 29) break;  // 286 and 287
      uint32_t len = kLenBase[sym] + take(kLenExtra[sym]);
      int ds = decodeSym(distCode);
      if (ds < 0 || ds >= 30) break;
      uint32_t d = kDistBase[ds] + take(kDistExtra[ds]);
      // The distance must fit the window size from the stream header and the bytes produced so
      // far, so a match cannot start before the first output byte. Once makeRoom has dropped
      // output, o is at least 32768, the largest window, so src stays inside the buffer.
      if (n < pad || d > windowSize || d > outBase + o) break;
      uint8_t* dst = w + o;
      const uint8_t* src = dst - d;
      if (d >= 8) {
        // At distance 8 or more each 8 byte load reads finished bytes. Length 10 writes 16 bytes,
        // but o moves by 10 only.
        for (uint32_t i = 0; i < len; i += 8) std::memcpy(dst + i, src + i, 8);
      } else if (d == 1) {
        std::memset(dst, *src, len);
      } else {
        // Here the match may read bytes it has just written, so it goes byte by byte: after abc,
        // distance 3 and length 7 append abcabca.
        for (uint32_t i = 0; i < len; ++i) dst[i] = src[i];
      }
      o += len;
    }
    save();
    return false;
  }

  bool run() {
    refill();
    uint32_t cmf = take(8);
    uint32_t flg = take(8);
    if (overrun() || (cmf & 0x0F) != 8 || (cmf >> 4) > 7 || (flg & 0x20) != 0) return false;
    // The high nibble is the exponent less 8: a first byte of 0x78 gives 1 << (7 + 8) = 32768.
    windowSize = 1u << ((cmf >> 4) + 8);
    for (;;) {
      refill();
      uint32_t final = take(1);
      uint32_t type = take(2);
      if (overrun()) return false;
      bool ok = false;
      switch (type) {
        case 0: ok = stored(); break;
        case 1: ok = fixedTables() && codes(*fixedLit, *fixedDist); break;
        case 2: ok = dynamicTables() && codes(*lit, *dist); break;
        default: ok = false; break;
      }
      if (!ok) return false;
      if (final) return true;
    }
  }
};

}  // namespace

bool PNG_inflateStream(const PngInflateIo& io) {
  Inflater z;
  z.io = &io;
  z.win = static_cast<uint8_t*>(MU_allocUtil(kWindowBytes));
  // One block holds all five tables. The fixed pair has its own places, so a dynamic block between
  // two fixed ones does not overwrite it.
  auto* tables = static_cast<Huffman*>(MU_allocUtil(5 * sizeof(Huffman)));
  if (z.win == nullptr || tables == nullptr) return false;
  z.lit = &tables[0];
  z.dist = &tables[1];
  z.codeLengths = &tables[2];
  z.fixedLit = &tables[3];
  z.fixedDist = &tables[4];
  bool ok = z.run();
  // What was produced before a failure is still handed on.
  bool flushed = z.flush();
  return ok && flushed;
}
