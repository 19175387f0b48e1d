// The vector inner loops give the same bytes as the scalar ones, also for
// coefficients far outside what a valid file holds.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "imaging/jpeg_internal.h"

namespace {

struct Lcg {
  uint32_t state = 1;
  uint32_t next() { return state = state * 1664525u + 1013904223u; }
};

TEST(JpegIdct, VectorEqualsScalarForEveryKindOfBlock) {
  Lcg rng;
  const int16_t extremes[] = {0, 1, -1, 255, -256, 1023, -1024, 32767, -32768, 16384, -16385};
  for (int32_t n = 0; n < 40000; ++n) {
    alignas(16) int16_t block[64] = {};
    const int32_t kind = n % 5;
    for (int32_t i = 0; i < 64; ++i) {
      const uint32_t r = rng.next() >> 8;
      switch (kind) {
        case 0:  // sparse, small: what valid files hold
          block[i] = (r & 7) == 0 ? int16_t(int32_t(r >> 4 & 511) - 256) : 0;
          break;
        case 1:  // any 16-bit value: wraps and saturates
          block[i] = int16_t(r);
          break;
        case 2:  // extremes
          block[i] = extremes[r % (sizeof extremes / sizeof extremes[0])];
          break;
        case 3:  // DC only, or one column or row of AC
          block[i] = i == 0 || (n % 3 == 0 && i < 8) || (n % 3 == 1 && i % 8 == 0) ? int16_t(r) : 0;
          break;
        default:  // large DC with small AC
          block[i] = i == 0 ? int16_t(r) : int16_t(int32_t(r & 63) - 32);
          break;
      }
    }
    uint8_t scalar[8 * 12];
    uint8_t vector[8 * 12];
    std::memset(scalar, 0x5A, sizeof scalar);
    JPEG_idctScalar(block, scalar, 12);
    for (auto idct : {JPEG_idctSse2, JPEG_idctAvx2}) {
      if (idct == JPEG_idctAvx2 && !JPEG_haveAvx2()) continue;
      std::memset(vector, 0x5A, sizeof vector);
      idct(block, vector, 12);
      ASSERT_EQ(std::memcmp(scalar, vector, sizeof scalar), 0) << "block " << n << " kind " << kind;
    }
  }
}

TEST(JpegIdct, FlatBlockGivesItsValueAndIsCleared) {
  // DC 8 x 64 = 512 de-quantized: sample 128 + 512 / 8 = 192 everywhere.
  alignas(16) int16_t block[64] = {512, 0, 0, 0, 0, 0, 0, 0, 3};
  uint8_t out[64];
  JPEG_idctAndClear(block, out, 8);
  EXPECT_NEAR(out[0], 192, 1);
  for (int16_t c : block) EXPECT_EQ(c, 0);
}

TEST(JpegColour, VectorEqualsScalarForEveryChromaPairInBothOrders) {
  JpegColourTables tables;
  JPEG_buildColourTables(&tables);
  // 64 pixels a row: each row takes 64 (cb, cr) pairs, luma cycles through extremes.
  for (int32_t shift = 0; shift <= 1; ++shift) {
    for (int32_t start = 0; start < 65536; start += 64) {
      std::vector<uint8_t> y(64 + 16), cb(64 + 16), cr(64 + 16);
      for (int32_t i = 0; i < 64; ++i) {
        const int32_t pair = start + i;
        y[i] = uint8_t((pair * 37) % 256 == 0 ? 0 : i % 3 == 0 ? 255 : (pair * 37) % 256);
        cb[i >> shift] = uint8_t(pair >> 8);
        cr[i >> shift] = uint8_t(pair & 255);
      }
      std::vector<uint32_t> redFirst(64);
      JPEG_convertRowScalar(&tables, y.data(), cb.data(), cr.data(), shift, redFirst.data(), 0, 64, false);
      for (bool blueFirst : {false, true}) {
        // 65 pixels of room: nothing is written past the 64 asked for.
        std::vector<uint32_t> scalar(65, 0xA5A5A5A5u), sse2(65, 0xA5A5A5A5u), avx2(65, 0xA5A5A5A5u);
        JPEG_convertRowScalar(&tables, y.data(), cb.data(), cr.data(), shift, scalar.data(), 0, 64, blueFirst);
        ASSERT_EQ(JPEG_convertRowSse2(y.data(), cb.data(), cr.data(), shift, sse2.data(), 0, 64, blueFirst), 64);
        ASSERT_EQ(scalar, sse2) << "shift " << shift << " start " << start << " blue first " << blueFirst;
        if (blueFirst) {
          for (int32_t i = 0; i < 64; ++i) {
            const uint32_t v = redFirst[i];
            ASSERT_EQ(scalar[i], (v & 0xFF00u) | (v & 0xFFu) << 16 | (v >> 16 & 0xFFu)) << i;
          }
        }
        if (!JPEG_haveAvx2()) continue;
        ASSERT_EQ(JPEG_convertRowAvx2(y.data(), cb.data(), cr.data(), shift, avx2.data(), 64, blueFirst), 64);
        ASSERT_EQ(scalar, avx2) << "shift " << shift << " start " << start << " blue first " << blueFirst;
      }
    }
  }
}

}  // namespace
