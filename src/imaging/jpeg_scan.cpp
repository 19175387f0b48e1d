// The JPEG decoder's entropy decoding: Huffman decode tables, sequential blocks,
// the four progressive procedures and restart markers.
#include <cstring>

#include "imaging/jpeg_internal.h"

namespace {

constexpr int32_t LB = JPEG_LOOKUP_BITS;

constexpr uint8_t kNaturalOrder[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Quantization of the coefficient buffers: they keep the values as decoded.
constexpr uint16_t kUnitQuant[64] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                     1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                     1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

inline uint32_t peekBits(const JpegDecoder* d, int32_t n) { return uint32_t(d->bits >> (64 - n)); }

inline void dropBits(JpegDecoder* d, int32_t n) {
  d->bits <<= n;
  d->bitCount -= n;
}

inline uint32_t getBits(JpegDecoder* d, int32_t n) {
  if (d->bitCount < n) JPEG_fillBits(d);
  const uint32_t v = peekBits(d, n);
  dropBits(d, n);
  return v;
}

// The value of `s` extra bits (T.81 F.2.2.1).
inline int32_t receiveExtend(JpegDecoder* d, int32_t s) {
  int32_t v = int32_t(getBits(d, s));
  if (v < (1 << (s - 1))) v -= (1 << s) - 1;
  return v;
}

int32_t decodeSlow(JpegDecoder* d, const JpegDecodeTable* t) {
  for (int32_t length = LB + 1; length <= 16; ++length) {
    const int32_t code = int32_t(peekBits(d, length));
    if (code <= t->maxCode[length]) {
      const int32_t index = t->valueOffset[length] + code;
      if (index < 0 || index >= t->symbolCount) break;
      dropBits(d, length);
      return t->symbols[index];
    }
  }
  JPEG_fail(d, JPEG_ERR_CORRUPT_DATA);
}

inline int32_t decodeSymbol(JpegDecoder* d, const JpegDecodeTable* t) {
  if (d->bitCount < 16) JPEG_fillBits(d);
  const uint32_t entry = t->lookup[peekBits(d, LB)];
  if (entry != 0) {
    dropBits(d, int32_t(entry >> 8));
    return int32_t(entry & 0xFF);
  }
  return decodeSlow(d, t);
}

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
      for (int32_t j = 0; j < (1 << shift); ++j) t->lookup[(code << shift) + j] = entry;
    }
    t->maxCode[length] = h.counts[length] != 0 ? code - 1 : -1;
    code <<= 1;
  }
  t->symbolCount = h.symbolCount;
  std::memcpy(t->symbols, h.symbols, sizeof t->symbols);
  if (!ac) return;
  for (int32_t index = 0; index < (1 << LB); ++index) {
    const uint32_t entry = t->lookup[index];
    if (entry == 0) continue;
    const int32_t length = int32_t(entry >> 8);
    const int32_t run = int32_t(entry >> 4) & 15;
    const int32_t s = int32_t(entry & 15);
    if (s == 0 || length + s > LB) continue;
    int32_t v = (index >> (LB - length - s)) & ((1 << s) - 1);
    if (v < (1 << (s - 1))) v -= (1 << s) - 1;
    t->fastAc[index] = int32_t(uint32_t(v) << 16) | (run << 8) | (length + s);
  }
}

// Processes the restart marker that must come next.
void processRestart(JpegDecoder* d) {
  d->bits = 0;
  d->bitCount = 0;
  int32_t searched = 0;
  while (JPEG_getByte(d) != 0xFF) {
    if (++searched >= JPEG_RESTART_SEARCH) JPEG_fail(d, JPEG_ERR_RESTART);
  }
  uint8_t marker = JPEG_getByte(d);
  while (marker == 0xFF) marker = JPEG_getByte(d);
  if (marker != 0xD0 + d->nextRestart) JPEG_fail(d, JPEG_ERR_RESTART);
  d->nextRestart = (d->nextRestart + 1) & 7;
  for (auto& c : d->components) c.dcPrediction = 0;
  d->restartsLeft = d->restartInterval;
  d->endOfBandRun = 0;
  JPEG_resetBits(d);
}

inline void beforeMcu(JpegDecoder* d) {
  if (d->restartInterval == 0) return;
  if (d->restartsLeft == 0) processRestart(d);
  --d->restartsLeft;
}

// One sequential block, de-quantized as it is decoded; `block` is zero on entry.
void decodeBlock(JpegDecoder* d, JpegComponent& c, const JpegScanComponent& sc, const uint16_t* q,
                 int16_t* block) {
  const JpegDecodeTable* ac = d->decodeTables[sc.acSlot];
  const int32_t s = decodeSymbol(d, d->decodeTables[sc.dcSlot]);
  if (s > 15) JPEG_fail(d, JPEG_ERR_CORRUPT_DATA);
  const int32_t diff = s != 0 ? receiveExtend(d, s) : 0;
  c.dcPrediction = uint16_t(c.dcPrediction + uint32_t(diff));
  // De-quantized values are kept in 16 bits.
  block[0] = int16_t(int32_t(int16_t(c.dcPrediction)) * q[0]);
  for (int32_t k = 1; k < 64;) {
    if (d->bitCount < 32) JPEG_fillBits(d);
    const int32_t fast = ac->fastAc[peekBits(d, LB)];
    if (fast != 0) {
      k += (fast >> 8) & 0xFF;
      dropBits(d, fast & 0xFF);
      if (k > 63) JPEG_fail(d, JPEG_ERR_CORRUPT_DATA);
      block[JPEG_zigzagToStore[k]] = int16_t((fast >> 16) * q[k]);
      ++k;
      continue;
    }
    const int32_t symbol = decodeSymbol(d, ac);
    const int32_t run = symbol >> 4;
    const int32_t size = symbol & 15;
    if (size != 0) {
      k += run;
      if (k > 63) JPEG_fail(d, JPEG_ERR_CORRUPT_DATA);
      block[JPEG_zigzagToStore[k]] = int16_t(receiveExtend(d, size) * q[k]);
      ++k;
    } else if (run == 15) {
      k += 16;
      if (k > 64) JPEG_fail(d, JPEG_ERR_CORRUPT_DATA);
    } else {
      break;
    }
  }
}

// ---------------------------------------------------------------- progressive (T.81 G.1.2)

void decodeDcFirst(JpegDecoder* d, JpegComponent& c, const JpegScanComponent& sc, int16_t* block) {
  const int32_t s = decodeSymbol(d, d->decodeTables[sc.dcSlot]);
  if (s > 15) JPEG_fail(d, JPEG_ERR_CORRUPT_DATA);
  const int32_t diff = s != 0 ? receiveExtend(d, s) : 0;
  c.dcPrediction = uint16_t(c.dcPrediction + uint32_t(diff));
  block[0] = int16_t(uint16_t(uint32_t(c.dcPrediction) << d->approxLow));
}

void decodeDcRefine(JpegDecoder* d, int16_t* block) {
  if (getBits(d, 1) != 0) block[0] = int16_t(uint16_t(block[0]) | (1u << d->approxLow));
}

void decodeAcFirst(JpegDecoder* d, const JpegScanComponent& sc, int16_t* block) {
  if (d->endOfBandRun > 0) {
    --d->endOfBandRun;
    return;
  }
  const JpegDecodeTable* ac = d->decodeTables[sc.acSlot];
  for (int32_t k = d->spectralStart; k <= d->spectralEnd; ++k) {
    const int32_t symbol = decodeSymbol(d, ac);
    const int32_t run = symbol >> 4;
    const int32_t size = symbol & 15;
    if (size != 0) {
      k += run;
      if (k > 63) JPEG_fail(d, JPEG_ERR_LIMIT);
      block[JPEG_zigzagToStore[k]] = int16_t(uint16_t(uint32_t(receiveExtend(d, size)) << d->approxLow));
    } else if (run == 15) {
      k += 15;
    } else {
      d->endOfBandRun = (1u << run) + (run != 0 ? getBits(d, run) : 0) - 1;
      break;
    }
  }
}

// One correction bit for a coefficient that is already non-zero.
inline void refineNonZero(JpegDecoder* d, int16_t* coefficient, int32_t bit) {
  if (getBits(d, 1) == 0 || (*coefficient & bit) != 0) return;
  *coefficient = int16_t(*coefficient >= 0 ? *coefficient + bit : *coefficient - bit);
}

void decodeAcRefine(JpegDecoder* d, const JpegScanComponent& sc, int16_t* block) {
  const int32_t bit = 1 << d->approxLow;
  const int32_t end = d->spectralEnd;
  int32_t k = d->spectralStart;
  if (d->endOfBandRun == 0) {
    const JpegDecodeTable* ac = d->decodeTables[sc.acSlot];
    for (; k <= end; ++k) {
      const int32_t symbol = decodeSymbol(d, ac);
      int32_t run = symbol >> 4;
      const int32_t size = symbol & 15;
      int32_t value = 0;
      if (size != 0) {
        if (size != 1) JPEG_fail(d, JPEG_ERR_CORRUPT_DATA);
        value = getBits(d, 1) != 0 ? bit : -bit;
      } else if (run != 15) {
        d->endOfBandRun = (1u << run) + (run != 0 ? getBits(d, run) : 0);
        break;
      }
      do {
        int16_t* coefficient = block + JPEG_zigzagToStore[k];
        if (*coefficient != 0) {
          refineNonZero(d, coefficient, bit);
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
    for (; k <= end; ++k) {
      int16_t* coefficient = block + JPEG_zigzagToStore[k];
      if (*coefficient != 0) refineNonZero(d, coefficient, bit);
    }
    --d->endOfBandRun;
  }
}

int16_t* bufferBlock(JpegDecoder* d, const JpegComponent& c, int32_t row, int32_t column) {
  if (row >= c.bufferBlocksHigh || column >= c.bufferBlocksWide || c.coefficients == nullptr)
    JPEG_fail(d, JPEG_ERR_LIMIT);
  return c.coefficients + (size_t(row) * size_t(c.bufferBlocksWide) + size_t(column)) * 64;
}

void decodeUnit(JpegDecoder* d, const JpegScanComponent& sc, int32_t row, int32_t column) {
  JpegComponent& c = d->components[sc.component];
  int16_t* block = bufferBlock(d, c, row, column);
  if (!d->progressive) {
    decodeBlock(d, c, sc, kUnitQuant, block);
  } else if (d->spectralStart == 0) {
    if (d->approxHigh == 0) {
      decodeDcFirst(d, c, sc, block);
    } else {
      decodeDcRefine(d, block);
    }
  } else if (d->approxHigh == 0) {
    decodeAcFirst(d, sc, block);
  } else {
    decodeAcRefine(d, sc, block);
  }
}

void checkProgressiveScan(JpegDecoder* d) {
  if (d->spectralEnd < d->spectralStart || d->spectralEnd > 63) JPEG_fail(d, JPEG_ERR_SPECTRAL);
  if (d->spectralStart > 0 && d->scanComponentCount != 1) JPEG_fail(d, JPEG_ERR_SPECTRAL);
  if (d->spectralStart == 0 && d->spectralEnd != 0) JPEG_fail(d, JPEG_ERR_SPECTRAL);
  if (d->approxHigh != 0 && d->approxHigh != d->approxLow + 1) JPEG_fail(d, JPEG_ERR_APPROXIMATION);
  if (d->approxLow > 13) JPEG_fail(d, JPEG_ERR_APPROXIMATION);
}

}  // namespace

constexpr uint8_t makeStoreOrder(int32_t k) {
  return uint8_t((kNaturalOrder[k] & 7) * 8 + (kNaturalOrder[k] >> 3));
}

const uint8_t JPEG_zigzagToStore[64] = {
#define LV_STORE8(k)                                                                                        \
  makeStoreOrder(k), makeStoreOrder(k + 1), makeStoreOrder(k + 2), makeStoreOrder(k + 3), makeStoreOrder(k + 4), \
      makeStoreOrder(k + 5), makeStoreOrder(k + 6), makeStoreOrder(k + 7)
    LV_STORE8(0), LV_STORE8(8), LV_STORE8(16), LV_STORE8(24), LV_STORE8(32), LV_STORE8(40), LV_STORE8(48),
    LV_STORE8(56)
#undef LV_STORE8
};

void JPEG_startScan(JpegDecoder* d) {
  if (d->progressive) checkProgressiveScan(d);
  for (int32_t i = 0; i < d->scanComponentCount; ++i) {
    const JpegScanComponent& sc = d->scan[i];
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
        h.changed = true;
      }
      if (h.changed) buildDecodeTable(d->decodeTables[slot], h, slot >= 4);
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
  const bool interleaved = d->scanComponentCount > 1;
  for (int32_t mcu = 0; mcu < d->mcusPerRow; ++mcu) {
    beforeMcu(d);
    for (int32_t i = 0; i < d->scanComponentCount; ++i) {
      const JpegScanComponent& sc = d->scan[i];
      JpegComponent& c = d->components[sc.component];
      const uint16_t* q = d->quant[c.quantTable];
      const int32_t across = interleaved ? c.h : 1;
      const int32_t down = interleaved ? c.v : 1;
      const int32_t stride = d->planeStride[sc.component];
      for (int32_t v = 0; v < down; ++v) {
        for (int32_t h = 0; h < across; ++h) {
          decodeBlock(d, c, sc, q, d->block);
          uint8_t* out = d->planes[sc.component] + v * 8 * stride + (mcu * across + h) * 8;
          JPEG_idct(d->block, out, stride);
          std::memset(d->block, 0, 64 * sizeof(int16_t));
        }
      }
    }
  }
}

// Decodes a whole scan into the coefficient buffers.
void JPEG_decodeBufferedScan(JpegDecoder* d) {
  if (d->scanComponentCount == 1) {
    const JpegScanComponent& sc = d->scan[0];
    const JpegComponent& c = d->components[sc.component];
    for (int32_t row = 0; row < c.blocksHigh; ++row) {
      for (int32_t column = 0; column < c.blocksWide; ++column) {
        beforeMcu(d);
        decodeUnit(d, sc, row, column);
      }
    }
    return;
  }
  for (int32_t mcuRow = 0; mcuRow < d->mcuRows; ++mcuRow) {
    for (int32_t mcu = 0; mcu < d->mcusPerRow; ++mcu) {
      beforeMcu(d);
      for (int32_t i = 0; i < d->scanComponentCount; ++i) {
        const JpegScanComponent& sc = d->scan[i];
        const JpegComponent& c = d->components[sc.component];
        for (int32_t v = 0; v < c.v; ++v) {
          for (int32_t h = 0; h < c.h; ++h) decodeUnit(d, sc, mcuRow * c.v + v, mcu * c.h + h);
        }
      }
    }
  }
}
