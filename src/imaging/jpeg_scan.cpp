// The JPEG decoder's entropy decoding: Huffman decode tables, sequential blocks,
// the four progressive procedures and restart markers.
#include <array>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "imaging/jpeg_internal.h"

namespace {

// Turns the entropy-coded bytes of a scan into coefficient blocks. JPEG_startScan has to run
// first: it checks the scan's parameters and tables, rebuilds the decode tables that changed and
// resets the predictions and restart state. JPEG_decodeMcuRow then decodes and transforms one MCU
// row straight into the planes, while JPEG_decodeBufferedScan puts a whole scan into the
// coefficient buffers. Both work on a Bits copy of the decoder's bit buffer, which must be stored
// back before anything uses the decoder's own fields, as restart handling does, and rebuilt
// afterwards.
constexpr int32_t LB = JPEG_LOOKUP_BITS;
// The run of a fast AC entry that stands for the end of the block.
constexpr int32_t kFastEndOfBlock = 0xFF;

constexpr uint8_t kNaturalOrder[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Swaps row and column, so blocks are stored transposed. Zig-zag position 3 is natural index 16
// (row 2, column 0) and is stored at 0 * 8 + 2 = 2.
constexpr int32_t storeOrder(int32_t k) { return (kNaturalOrder[k] & 7) * 8 + (kNaturalOrder[k] >> 3); }

// kFrom[k]: the stored positions of zig-zag positions k .. 63 as bits.
constexpr std::array<uint64_t, 65> kStoreBitsFrom = [] {
  // Entry 64 stays zero, so a band that ends at 63 can look up end + 1 and mask nothing off.
  std::array<uint64_t, 65> bits{};
  for (int32_t k = 63; k >= 0; --k) bits[size_t(k)] = bits[size_t(k) + 1] | uint64_t(1) << storeOrder(k);
  return bits;
}();

// The stored positions of the block's non-zero coefficients as bits.
inline uint64_t nonZeroBits(const int16_t* block) {
  uint64_t bits = 0;
#ifdef __SSE2__
  const __m128i zero = _mm_setzero_si128();
  for (int32_t i = 0; i < 4; ++i) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i * 16));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i * 16 + 8));
    // The comparisons give 0 or -1 per coefficient, and both survive the signed narrowing to
    // bytes, so the mask gets one bit per coefficient, set where it is zero.
    const __m128i zeros = _mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero));
    // The inversion also sets the upper half of the int; the cut to 16 bits keeps those ones from
    // marking later positions as non-zero.
    bits |= uint64_t(uint16_t(~_mm_movemask_epi8(zeros))) << (16 * i);
  }
#else
  for (int32_t i = 0; i < 64; ++i) bits |= uint64_t(block[i] != 0) << i;
#endif
  return bits;
}

// Quantization of the coefficient buffers: they keep the values as decoded.
constexpr uint16_t kUnitQuant[64] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                     1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                     1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

// The bit reader's state held in registers while a block is decoded; written
// back to the decoder when the block is done.
class Bits {
 public:
  // Only the bits and their count are copied. The read position and marker flag stay in the
  // decoder, so after a fill the decoder's own bits no longer match its position until store()
  // runs.
  explicit Bits(JpegDecoder* d) : d_(d), bits_(d->bits), count_(d->bitCount) {}
  void store() {
    d_->bits = bits_;
    d_->bitCount = count_;
  }
  int32_t count() const { return count_; }
  // Valid bits sit at the top of the buffer. n must be 1 to 32: zero would shift by 64, which is
  // undefined, so callers test for a zero length first.
  uint32_t peek(int32_t n) const { return uint32_t(bits_ >> (64 - n)); }
  void drop(int32_t n) {
    bits_ <<= n;
    count_ -= n;
  }
  // Tops the buffer up; eight bytes at once while none of them is 0xFF.
  void fill() {
    // The load below reads eight bytes whatever is needed, so that many must be left.
    if (!d_->markerHit && d_->end - d_->position >= 8) {
      uint64_t word;
      std::memcpy(&word, d_->buffer + d_->position, 8);
      // The first byte of the stream has to become the most significant one.
      word = __builtin_bswap64(word);
      const uint64_t inverted = ~word;
      // A 0xFF byte is zero in the inverse, and this is the usual test for a zero byte in a word.
      // 0xFF may start a stuffed pair or a marker, which only the bytewise path handles.
      if (((inverted - 0x0101010101010101ull) & ~inverted & 0x8080808080808080ull) == 0) {
        // Takes the whole bytes that fit. With 13 bits held, take is 51 >> 3 = 6; the top 48 bits
        // of the word go in shifted left by 3, right below the held ones, and the count becomes
        // 61. Callers come here with fewer than 32 bits, so take is not zero and the shift by 64 -
        // 8 * take stays below 64.
        const int32_t take = (64 - count_) >> 3;
        bits_ |= (word >> (64 - 8 * take)) << (64 - count_ - 8 * take);
        count_ += 8 * take;
        d_->position += take;
        return;
      }
    }
    // JPEG_fillBits works on the decoder's fields, so the copies go out before the call and come
    // back after it.
    store();
    JPEG_fillBits(d_);
    bits_ = d_->bits;
    count_ = d_->bitCount;
  }
  uint32_t get(int32_t n) {
    if (count_ < n) fill();
    const uint32_t v = peek(n);
    drop(n);
    return v;
  }
  // The value of `s` extra bits (T.81 F.2.2.1).
  int32_t extend(int32_t s) {
    int32_t v = int32_t(get(s));
    // A clear top bit means a negative value. With s = 3, bits 101 stay 5, while 010 is 2, below
    // 4, and becomes 2 - 7 = -5. s must be at least 1.
    if (v < (1 << (s - 1))) v -= (1 << s) - 1;
    return v;
  }
  int32_t decode(const JpegDecodeTable* t) {
    // Sixteen bits is the longest code, so neither the lookup nor decodeSlow has to refill.
    if (count_ < 16) fill();
    const uint32_t entry = t->lookup[peek(LB)];
    // An entry holds the code length above the symbol byte. The length is at least 1, so even
    // symbol 0 gives a non-zero entry, and zero means that no code of up to LB bits matches.
    if (entry != 0) {
      drop(int32_t(entry >> 8));
      return int32_t(entry & 0xFF);
    }
    return decodeSlow(t);
  }

 private:
  int32_t decodeSlow(const JpegDecodeTable* t) {
    // Tries the lengths the lookup does not cover, shortest first. A length without codes has
    // maxCode -1 and cannot match.
    for (int32_t length = LB + 1; length <= 16; ++length) {
      const int32_t code = int32_t(peek(length));
      if (code <= t->maxCode[length]) {
        const int32_t index = t->valueOffset[length] + code;
        // Keeps a code that maps outside the table's symbols from reading beyond them; it ends as
        // corrupt data.
        if (index < 0 || index >= t->symbolCount) break;
        drop(length);
        return t->symbols[index];
      }
    }
    JPEG_fail(d_, JPEG_ERR_CORRUPT_DATA);
  }

  JpegDecoder* d_;
  uint64_t bits_;
  int32_t count_;
};

// Assigns canonical codes: they count up within a length and double on moving to the next. With
// one code of length 2 and five of length 3, length 2 uses code 0 and length 3 uses 2 to 6;
// valueOffset[3] is 1 - 2 = -1, so code 5 finds symbol index 4.
void buildDecodeTable(JpegDecodeTable* t, const JpegHuffmanTable& h, bool ac) {
  std::memset(t->lookup, 0, sizeof t->lookup);
  std::memset(t->fastAc, 0, sizeof t->fastAc);
  int32_t code = 0;
  int32_t k = 0;
  for (int32_t length = 1; length <= 16; ++length) {
    t->valueOffset[length] = k - code;
    for (int32_t i = 0; i < h.counts[length]; ++i, ++code, ++k) {
      if (length > LB) continue;
      const int32_t shift = LB - length;
      const uint16_t entry = uint16_t((length << 8) | h.symbols[k]);
      // Every index that starts with the code gets its entry, whatever bits follow: a code of LB -
      // 2 bits fills four neighbouring slots.
      for (int32_t j = 0; j < (1 << shift); ++j) t->lookup[(code << shift) + j] = entry;
    }
    t->maxCode[length] = h.counts[length] != 0 ? code - 1 : -1;
    code <<= 1;
  }
  t->symbolCount = h.symbolCount;
  std::memcpy(t->symbols, h.symbols, sizeof t->symbols);
  // fastAc stays zero for DC tables; only decodeBlock reads it, and only from the AC table.
  if (!ac) return;
  for (int32_t index = 0; index < (1 << LB); ++index) {
    const uint32_t entry = t->lookup[index];
    if (entry == 0) continue;
    const int32_t length = int32_t(entry >> 8);
    const int32_t run = int32_t(entry >> 4) & 15;
    const int32_t s = int32_t(entry & 15);
    const int32_t symbol = int32_t(entry & 0xFF);
    if (symbol == 0) {
      // End of block: a run past every position.
      t->fastAc[index] = (kFastEndOfBlock << 8) | length;
      continue;
    }
    // Entries left at zero send decodeBlock to the general path: value bits that do not fit in the
    // index, and symbols without a value other than end of block.
    if (s == 0 || length + s > LB) continue;
    // The index holds the code followed by its s value bits, so the finished value can be stored:
    // bits 01 with s = 2 give 1 - 3 = -2. The entry packs the value above bit 16, the run in bits
    // 8 to 15 and the total bits to drop below.
    int32_t v = (index >> (LB - length - s)) & ((1 << s) - 1);
    if (v < (1 << (s - 1))) v -= (1 << s) - 1;
    t->fastAc[index] = int32_t(uint32_t(v) << 16) | (run << 8) | (length + s);
  }
}

// Processes the restart marker that must come next.
void processRestart(JpegDecoder* d) {
  // Bits left over before a marker are only padding, so they are thrown away.
  d->bits = 0;
  d->bitCount = 0;
  int32_t searched = 0;
  while (JPEG_getByte(d) != 0xFF) {
    if (++searched >= JPEG_RESTART_SEARCH) JPEG_fail(d, JPEG_ERR_RESTART);
  }
  uint8_t marker = JPEG_getByte(d);
  while (marker == 0xFF) marker = JPEG_getByte(d);
  // The markers run from 0xD0 to 0xD7 and start over, so one that is out of turn shows that data
  // was lost or repeated.
  if (marker != 0xD0 + d->nextRestart) JPEG_fail(d, JPEG_ERR_RESTART);
  d->nextRestart = (d->nextRestart + 1) & 7;
  // Nothing may carry over from the interval before: predictions and the end-of-band run start
  // afresh.
  for (auto& c : d->components) c.dcPrediction = 0;
  d->restartsLeft = d->restartInterval;
  d->endOfBandRun = 0;
  JPEG_resetBits(d);
}

// Reads a marker only when another MCU follows: with an interval of 4, MCUs 0 to 3 count down to
// zero and MCU 4 reads it. It changes the decoder's bit buffer, so callers store their Bits before
// and rebuild it after.
inline void beforeMcu(JpegDecoder* d) {
  if (d->restartInterval == 0) return;
  if (d->restartsLeft == 0) processRestart(d);
  --d->restartsLeft;
}

// One sequential block, de-quantized as it is decoded; `block` is zero on entry.
void decodeBlock(JpegDecoder* d, Bits& outer, JpegComponent& c, const JpegScanComponent& sc, const uint16_t* q,
                 int16_t* block) {
  Bits b = outer;  // in registers for the block
  const JpegDecodeTable* ac = d->decodeTables[sc.acSlot];
  const int32_t s = b.decode(d->decodeTables[sc.dcSlot]);
  if (s > 15) JPEG_fail(d, JPEG_ERR_CORRUPT_DATA);
  const int32_t diff = s != 0 ? b.extend(s) : 0;
  // The sum wraps at 16 bits and is read back as signed: prediction 10 and difference -12 give
  // 65534, which is -2.
  c.dcPrediction = uint16_t(c.dcPrediction + uint32_t(diff));
  // De-quantized values are kept in 16 bits.
  block[0] = int16_t(int32_t(int16_t(c.dcPrediction)) * q[0]);
  for (int32_t k = 1; k < 64;) {
    // Thirty-two bits cover the longest step, a 16-bit code and 15 value bits, so decode and
    // extend seldom need to refill.
    if (b.count() < 32) b.fill();
    const int32_t fast = ac->fastAc[b.peek(LB)];
    if (fast != 0) {
      const int32_t run = (fast >> 8) & 0xFF;
      b.drop(fast & 0xFF);
      if (run == kFastEndOfBlock) break;
      // Skipped positions need no write because the block starts as zeros. At k = 1 a run of 2
      // leads to zig-zag position 3, stored at 2. The limit is tested before k indexes a table.
      k += run;
      if (k > 63) JPEG_fail(d, JPEG_ERR_CORRUPT_DATA);
      block[JPEG_zigzagToStore[k]] = int16_t((fast >> 16) * q[k]);
      ++k;
      continue;
    }
    const int32_t symbol = b.decode(ac);
    const int32_t run = symbol >> 4;
    const int32_t size = symbol & 15;
    if (size != 0) {
      k += run;
      if (k > 63) JPEG_fail(d, JPEG_ERR_CORRUPT_DATA);
      block[JPEG_zigzagToStore[k]] = int16_t(b.extend(size) * q[k]);
      ++k;
    } else if (run == 15) {
      // Sixteen zeros with no value. Ending exactly at 64 is valid: k = 48 finishes the block,
      // while 49 would reach 65 and fail.
      k += 16;
      if (k > 64) JPEG_fail(d, JPEG_ERR_CORRUPT_DATA);
    } else {
      break;
    }
  }
  outer = b;
}

// ---------------------------------------------------------------- progressive (T.81 G.1.2)

void decodeDcFirst(JpegDecoder* d, Bits& b, JpegComponent& c, const JpegScanComponent& sc, int16_t* block) {
  const int32_t s = b.decode(d->decodeTables[sc.dcSlot]);
  if (s > 15) JPEG_fail(d, JPEG_ERR_CORRUPT_DATA);
  const int32_t diff = s != 0 ? b.extend(s) : 0;
  c.dcPrediction = uint16_t(c.dcPrediction + uint32_t(diff));
  // The prediction stays unshifted for the next difference; only the stored value is scaled. With
  // approxLow 1, a prediction of 5 stores 10.
  block[0] = int16_t(uint16_t(uint32_t(c.dcPrediction) << d->approxLow));
}

void decodeDcRefine(JpegDecoder* d, Bits& b, int16_t* block) {
  // Setting the bit suits negative values too, as DC is refined in two's complement: -4 with bit 0
  // set is -3.
  if (b.get(1) != 0) block[0] = int16_t(uint16_t(block[0]) | (1u << d->approxLow));
}

void decodeAcFirst(JpegDecoder* d, Bits& outer, const JpegScanComponent& sc, int16_t* block) {
  // An earlier block's end-of-band run covers this one, so it uses no bits and stays as it is.
  if (d->endOfBandRun > 0) {
    --d->endOfBandRun;
    return;
  }
  Bits b = outer;  // in registers for the block
  const JpegDecodeTable* ac = d->decodeTables[sc.acSlot];
  for (int32_t k = d->spectralStart; k <= d->spectralEnd; ++k) {
    const int32_t symbol = b.decode(ac);
    const int32_t run = symbol >> 4;
    const int32_t size = symbol & 15;
    if (size != 0) {
      k += run;
      if (k > 63) JPEG_fail(d, JPEG_ERR_LIMIT);
      block[JPEG_zigzagToStore[k]] = int16_t(uint16_t(uint32_t(b.extend(size)) << d->approxLow));
    } else if (run == 15) {
      // The loop's own step adds the sixteenth.
      k += 15;
    } else {
      // The run counts this block, hence the -1. With run = 3 and extra bits 010 it is 8 + 2 = 10
      // blocks, leaving 9 to skip.
      d->endOfBandRun = (1u << run) + (run != 0 ? b.get(run) : 0) - 1;
      break;
    }
  }
  outer = b;
}

// One correction bit for a coefficient that is already non-zero.
inline void refineNonZero(Bits& b, int16_t* coefficient, int32_t bit) {
  // The correction bit is taken from the stream before the other test, so the reader stays in step
  // even if the coefficient already has this bit. The change goes away from zero: with bit 1, 6
  // becomes 7 and -6 becomes -7.
  if (b.get(1) == 0 || (*coefficient & bit) != 0) return;
  *coefficient = int16_t(*coefficient >= 0 ? *coefficient + bit : *coefficient - bit);
}

// Works in two stages: symbols place new coefficients while no end-of-band run is open; once one
// is, the rest of the band takes correction bits only.
void decodeAcRefine(JpegDecoder* d, Bits& outer, const JpegScanComponent& sc, int16_t* block) {
  Bits b = outer;  // in registers for the block
  const int32_t bit = 1 << d->approxLow;
  const int32_t end = d->spectralEnd;
  int32_t k = d->spectralStart;
  if (d->endOfBandRun == 0) {
    const JpegDecodeTable* ac = d->decodeTables[sc.acSlot];
    for (; k <= end; ++k) {
      const int32_t symbol = b.decode(ac);
      int32_t run = symbol >> 4;
      const int32_t size = symbol & 15;
      int32_t value = 0;
      if (size != 0) {
        // A refinement scan adds one bit, so a new coefficient can only be plus or minus that bit.
        // Its sign comes in the stream before the correction bits read below.
        if (size != 1) JPEG_fail(d, JPEG_ERR_CORRUPT_DATA);
        value = b.get(1) != 0 ? bit : -bit;
      } else if (run != 15) {
        // No -1 here, unlike decodeAcFirst: the stage below still corrects this block from k on,
        // then counts it off.
        d->endOfBandRun = (1u << run) + (run != 0 ? b.get(run) : 0);
        break;
      }
      do {
        int16_t* coefficient = block + JPEG_zigzagToStore[k];
        // Only zero coefficients use up the run; non-zero ones passed on the way take a correction
        // bit. With run 2 over 0, 5, 0, 0 the 5 is corrected and the loop stops at the third zero,
        // where the new value goes. For run 15 without a value it stops at the sixteenth zero,
        // which the outer loop steps over.
        if (*coefficient != 0) {
          refineNonZero(b, coefficient, bit);
        } else if (--run < 0) {
          break;
        }
        ++k;
      } while (k <= end);
      if (value != 0) {
        // A new coefficient past the band's end would land outside the block.
        if (k > 63) JPEG_fail(d, JPEG_ERR_LIMIT);
        block[JPEG_zigzagToStore[k]] = int16_t(value);
      }
    }
  }
  if (d->endOfBandRun > 0) {
    // Only the coefficients already non-zero take a correction bit: visit
    // those of the rest of the band, in order, and stop after the last.
    const uint64_t pending = nonZeroBits(block) & kStoreBitsFrom[size_t(k)] & ~kStoreBitsFrom[size_t(end) + 1];
    for (uint64_t left = pending; left != 0; ++k) {
      // Correction bits come in zig-zag order but the mask is in stored order, so k is walked and
      // translated.
      const int32_t position = JPEG_zigzagToStore[k];
      if ((left >> position & 1) == 0) continue;
      refineNonZero(b, block + position, bit);
      left &= ~(uint64_t(1) << position);
    }
    --d->endOfBandRun;
  }
  outer = b;
}

int16_t* bufferBlock(JpegDecoder* d, const JpegComponent& c, int32_t row, int32_t column) {
  if (row >= c.bufferBlocksHigh || column >= c.bufferBlocksWide || c.coefficients == nullptr)
    JPEG_fail(d, JPEG_ERR_LIMIT);
  // Blocks lie row by row, 64 values each: row 2, column 3 in a buffer 10 blocks wide is block 23,
  // starting at value 1472.
  return c.coefficients + (size_t(row) * size_t(c.bufferBlocksWide) + size_t(column)) * 64;
}

// Picks the procedure by scan type: a band starting at 0 is a DC scan, and approxHigh 0 means a
// first pass. Refinement builds on what earlier scans left in the same block.
inline void decodeUnit(JpegDecoder* d, Bits& b, const JpegScanComponent& sc, int32_t row, int32_t column) {
  JpegComponent& c = d->components[sc.component];
  int16_t* block = bufferBlock(d, c, row, column);
  if (!d->progressive) {
    decodeBlock(d, b, c, sc, kUnitQuant, block);
  } else if (d->spectralStart == 0) {
    if (d->approxHigh == 0) {
      decodeDcFirst(d, b, c, sc, block);
    } else {
      decodeDcRefine(d, b, block);
    }
  } else if (d->approxHigh == 0) {
    decodeAcFirst(d, b, sc, block);
  } else {
    decodeAcRefine(d, b, sc, block);
  }
}

// The procedures rely on these limits: an end of at most 63 keeps the table lookups in range, DC
// and AC never share a scan, and a refinement adds exactly one bit below the last.
void checkProgressiveScan(JpegDecoder* d) {
  if (d->spectralEnd < d->spectralStart || d->spectralEnd > 63) JPEG_fail(d, JPEG_ERR_SPECTRAL);
  if (d->spectralStart > 0 && d->scanComponentCount != 1) JPEG_fail(d, JPEG_ERR_SPECTRAL);
  if (d->spectralStart == 0 && d->spectralEnd != 0) JPEG_fail(d, JPEG_ERR_SPECTRAL);
  if (d->approxHigh != 0 && d->approxHigh != d->approxLow + 1) JPEG_fail(d, JPEG_ERR_APPROXIMATION);
  if (d->approxLow > 13) JPEG_fail(d, JPEG_ERR_APPROXIMATION);
}

}  // namespace

// Built from storeOrder like kStoreBitsFrom, so mask and positions agree; it begins 0, 8, 1, 2, 9,
// 16.
const uint8_t JPEG_zigzagToStore[64] = {
#define LV_STORE8(k)                                                                                  \
  uint8_t(storeOrder(k)), uint8_t(storeOrder(k + 1)), uint8_t(storeOrder(k + 2)), uint8_t(storeOrder(k + 3)), \
      uint8_t(storeOrder(k + 4)), uint8_t(storeOrder(k + 5)), uint8_t(storeOrder(k + 6)), uint8_t(storeOrder(k + 7))
    LV_STORE8(0), LV_STORE8(8), LV_STORE8(16), LV_STORE8(24), LV_STORE8(32), LV_STORE8(40), LV_STORE8(48),
    LV_STORE8(56)
#undef LV_STORE8
};

void JPEG_startScan(JpegDecoder* d) {
  if (d->progressive) checkProgressiveScan(d);
  for (int32_t i = 0; i < d->scanComponentCount; ++i) {
    const JpegScanComponent& sc = d->scan[i];
    // Slots 0 to 3 hold DC tables and 4 to 7 AC tables. Only those the band uses have to be
    // defined.
    if (d->spectralStart == 0 && (sc.dcSlot > 3 || !d->huffman[sc.dcSlot].defined))
      JPEG_fail(d, JPEG_ERR_NO_HUFFMAN_TABLE);
    if (d->spectralEnd > 0 && (sc.acSlot > 7 || !d->huffman[sc.acSlot].defined))
      JPEG_fail(d, JPEG_ERR_NO_HUFFMAN_TABLE);
  }
  for (int32_t i = 0; i < d->scanComponentCount; ++i) {
    const uint8_t table = d->components[d->scan[i].component].quantTable;
    if (table >= 4 || !d->quantDefined[table]) JPEG_fail(d, JPEG_ERR_NO_QUANT_TABLE);
  }
  for (int32_t i = 0; i < d->scanComponentCount; ++i) {
    const JpegScanComponent& sc = d->scan[i];
    int32_t slots[2] = {d->spectralStart == 0 ? sc.dcSlot : -1, d->spectralEnd > 0 ? sc.acSlot : -1};
    for (int32_t slot : slots) {
      if (slot < 0) continue;
      JpegHuffmanTable& h = d->huffman[slot];
      if (d->decodeTables[slot] == nullptr) {
        d->decodeTables[slot] = static_cast<JpegDecodeTable*>(JPEG_alloc(d, sizeof(JpegDecodeTable)));
        // A new table has no contents yet, so it must be built even if its Huffman table was used
        // before.
        h.changed = true;
      }
      if (h.changed) buildDecodeTable(d->decodeTables[slot], h, slot >= 4);
      // Later scans, and other components sharing the slot, reuse the built table until its
      // definition changes.
      h.changed = false;
    }
  }
  for (auto& c : d->components) c.dcPrediction = 0;
  d->restartsLeft = d->restartInterval;
  d->nextRestart = 0;
  d->endOfBandRun = 0;
  JPEG_resetBits(d);
}

// Decodes one MCU row of an image whose single scan carries every component,
// straight into the sample planes.
void JPEG_decodeMcuRow(JpegDecoder* d, int32_t mcuRow) {
  (void)mcuRow;
  // In a scan of one component an MCU is a single block, whatever the sampling factors.
  const bool interleaved = d->scanComponentCount > 1;
  Bits b(d);
  for (int32_t mcu = 0; mcu < d->mcusPerRow; ++mcu) {
    if (d->restartInterval != 0) {
      b.store();
      beforeMcu(d);
      b = Bits(d);
    }
    // The whole MCU is decoded before it is transformed: the transform's wide
    // loads then never wait for the decoder's narrow stores.
    int16_t* block = d->block;
    for (int32_t i = 0; i < d->scanComponentCount; ++i) {
      const JpegScanComponent& sc = d->scan[i];
      JpegComponent& c = d->components[sc.component];
      const uint16_t* q = d->quant[c.quantTable];
      const int32_t blocks = interleaved ? c.h * c.v : 1;
      // Blocks are laid down one after another; the transform loop below has to walk them in the
      // same order.
      for (int32_t n = 0; n < blocks; ++n, block += 64) decodeBlock(d, b, c, sc, q, block);
    }
    block = d->block;
    for (int32_t i = 0; i < d->scanComponentCount; ++i) {
      const JpegScanComponent& sc = d->scan[i];
      const JpegComponent& c = d->components[sc.component];
      const int32_t across = interleaved ? c.h : 1;
      const int32_t down = interleaved ? c.v : 1;
      const int32_t stride = d->planeStride[sc.component];
      for (int32_t v = 0; v < down; ++v) {
        for (int32_t h = 0; h < across; ++h, block += 64) {
          // Clearing leaves d->block zeroed for the next MCU, as decodeBlock requires. In MCU 3
          // with two blocks across, the second starts at sample (3 * 2 + 1) * 8 = 56. mcuRow plays
          // no part in the offset, so d->planes decides where the row lands.
          JPEG_idctAndClear(block, d->planes[sc.component] + v * 8 * stride + (mcu * across + h) * 8, stride);
        }
      }
    }
  }
  // The next call starts from the decoder's fields, so the unread bits have to be back there.
  b.store();
}

// Decodes a whole scan into the coefficient buffers.
void JPEG_decodeBufferedScan(JpegDecoder* d) {
  Bits b(d);
  // Called before each MCU; the copy is stored and rebuilt around the restart handling.
  auto nextUnit = [&] {
    if (d->restartInterval == 0) return;
    b.store();
    beforeMcu(d);
    b = Bits(d);
  };
  if (d->scanComponentCount == 1) {
    const JpegScanComponent& sc = d->scan[0];
    const JpegComponent& c = d->components[sc.component];
    // Walks the component's own block counts, and each block counts as one MCU towards the restart
    // interval.
    for (int32_t row = 0; row < c.blocksHigh; ++row) {
      for (int32_t column = 0; column < c.blocksWide; ++column) {
        nextUnit();
        decodeUnit(d, b, sc, row, column);
      }
    }
    b.store();
    return;
  }
  for (int32_t mcuRow = 0; mcuRow < d->mcuRows; ++mcuRow) {
    for (int32_t mcu = 0; mcu < d->mcusPerRow; ++mcu) {
      nextUnit();
      for (int32_t i = 0; i < d->scanComponentCount; ++i) {
        const JpegScanComponent& sc = d->scan[i];
        const JpegComponent& c = d->components[sc.component];
        for (int32_t v = 0; v < c.v; ++v) {
          // MCU 5 of a component two blocks wide covers columns 10 and 11.
          for (int32_t h = 0; h < c.h; ++h) decodeUnit(d, b, sc, mcuRow * c.v + v, mcu * c.h + h);
        }
      }
    }
  }
  b.store();
}
