// AVX2 versions of the JPEG decoder's inner loops, chosen at run time: the IDCT
// does all eight transforms of a pass in one 256-bit multiply-add, the colour
// conversion 16 pixels a step. Same arithmetic as the SSE2 versions.
#include <immintrin.h>

#include "imaging/jpeg_simd.h"

// Enabling AVX2 per function lets the file compile for an older baseline. The helpers carry the
// same target because the compiler refuses to force-inline them into a function without it.
#define LV_AVX2 __attribute__((target("avx2")))
#define LV_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace {

// Puts a in the low and b in the high half of each 32-bit lane, so a madd yields even lanes * a +
// odd lanes * b. The uint16_t casts stop a negative a from sign-extending over b: (-1, 2) gives
// 0x0002FFFF.
LV_AVX2_INLINE __m256i pair256(int16_t a, int16_t b) { return _mm256_set1_epi32(int32_t(uint16_t(a)) | int32_t(uint32_t(uint16_t(b)) << 16)); }

// The interleaved pairs of two 8-lane inputs as 8 32-bit lanes: transforms 0..3, then 4..7.
LV_AVX2_INLINE __m256i pairs(__m128i a, __m128i b) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi16(a, b)), _mm_unpackhi_epi16(a, b), 1);
}

// The 128-bit pack of the two halves keeps transforms 0 to 7 in order; a 256-bit pack works within
// each half and would not.
LV_AVX2_INLINE __m128i pack(__m256i v) {
  return _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

// One pass over eight 8-point vectors (lane = which transform), saturated to 16 bits.
LV_AVX2_INLINE void pass(__m128i x[8], int32_t round, int shift) {
  const __m256i x26 = pairs(x[2], x[6]);
  const __m256i x04 = pairs(x[0], x[4]);
  const __m256i x75 = pairs(x[7], x[5]);
  const __m256i x31 = pairs(x[3], x[1]);
  const __m256i r = _mm256_set1_epi32(round);
  const __m256i e3 = _mm256_madd_epi16(x26, pair256(kEvenPairs[0][0], kEvenPairs[0][1]));
  const __m256i e2 = _mm256_madd_epi16(x26, pair256(kEvenPairs[1][0], kEvenPairs[1][1]));
  const __m256i e0 = _mm256_madd_epi16(x04, pair256(kEvenPairs[2][0], kEvenPairs[2][1]));
  const __m256i e1 = _mm256_madd_epi16(x04, pair256(kEvenPairs[3][0], kEvenPairs[3][1]));
  // The rounding term is added once here and serves both the sum and the difference taken below.
  const __m256i even[4] = {_mm256_add_epi32(_mm256_add_epi32(e0, e3), r),
                           _mm256_add_epi32(_mm256_add_epi32(e1, e2), r),
                           _mm256_add_epi32(_mm256_sub_epi32(e1, e2), r),
                           _mm256_add_epi32(_mm256_sub_epi32(e0, e3), r)};
  __m256i odd[4];
  #pragma GCC unroll 8
  for (int i = 0; i < 4; ++i) {
    // Each odd result is a single weighted sum of the four odd inputs. In the scalar version,
    // multiplied out, input 7 enters odd[0] with 2446 - 7373 - 16069 + 9633 = -11363.
    odd[i] = _mm256_add_epi32(_mm256_madd_epi16(x75, pair256(kOddPairs[i][0], kOddPairs[i][1])),
                              _mm256_madd_epi16(x31, pair256(kOddPairs[i][2], kOddPairs[i][3])));
  }
  const __m128i count = _mm_cvtsi32_si128(shift);
  #pragma GCC unroll 8
  for (int n = 0; n < 4; ++n) {
    // Outputs n and 7 - n share their terms. Overwriting x is possible because all eight inputs
    // were paired up beforehand.
    x[n] = pack(_mm256_sra_epi32(_mm256_add_epi32(even[n], odd[3 - n]), count));
    x[7 - n] = pack(_mm256_sra_epi32(_mm256_sub_epi32(even[n], odd[3 - n]), count));
  }
}

LV_AVX2_INLINE void idctRows(__m128i r[8], uint8_t* out, int32_t stride) {
  if (storeFlatBlock(r, out, stride)) return;
  // pass() wants input k of all eight transforms in x[k], so a transpose precedes each pass and a
  // last one restores picture rows.
  transpose(r);
  // With 13-bit constants, a shift of 11 leaves two extra bits; the later 18 removes 13 + 2 + 3,
  // the 3 being the 2-D transform's division by 8. A lone DC of 80 becomes 320, then 10, which is
  // sample 138 once centred on 128.
  pass(r, 1 << 10, 11);
  transpose(r);
  pass(r, 1 << 17, 18);
  transpose(r);
  #pragma GCC unroll 8
  for (int y = 0; y < 8; ++y) storeSamples(r[y], out + y * stride);
}

// The fraction of a 16.16 factor: ((c * frac + 32768) >> 16) for 16 lanes of c.
LV_AVX2_INLINE __m256i fraction(__m256i c, int16_t factor) {
  // 32768 does not fit a signed 16-bit operand, so the rounding enters the madd as 2 * 16384. For
  // c = 100 and factor 26346 the result is 2667368 >> 16 = 40.
  const __m256i two = _mm256_set1_epi16(2);
  const __m256i lo = _mm256_madd_epi16(_mm256_unpacklo_epi16(c, two), pair256(factor, 16384));
  const __m256i hi = _mm256_madd_epi16(_mm256_unpackhi_epi16(c, two), pair256(factor, 16384));
  return _mm256_packs_epi32(_mm256_srai_epi32(lo, 16), _mm256_srai_epi32(hi, 16));
}

template <bool blueFirst>
LV_AVX2 int32_t convertRow(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int32_t chromaShift, uint32_t* out,
                           int32_t width) {
  const __m256i centre = _mm256_set1_epi16(128);
  const __m256i half = _mm256_set1_epi32(32768);
  int32_t x = 0;
  // Only whole groups of 16 are converted and the count is returned: a width of 37 gives 32,
  // leaving 5 pixels to the caller.
  for (; x + 16 <= width; x += 16) {
    const __m256i luma = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x)));
    __m128i blue8;
    __m128i red8;
    // Any nonzero shift means one chroma sample for two pixels: 8 bytes are loaded and each is
    // doubled.
    if (chromaShift != 0) {
      blue8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb + x / 2));
      red8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr + x / 2));
      blue8 = _mm_unpacklo_epi8(blue8, blue8);
      red8 = _mm_unpacklo_epi8(red8, red8);
    } else {
      blue8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cb + x));
      red8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cr + x));
    }
    const __m256i blue = _mm256_sub_epi16(_mm256_cvtepu8_epi16(blue8), centre);
    const __m256i red = _mm256_sub_epi16(_mm256_cvtepu8_epi16(red8), centre);
    // Same splits as the SSE2 version: red cr + frac, blue 2 cb + frac, green -cr + frac.
    const __m256i greenLo = _mm256_add_epi32(
        _mm256_madd_epi16(_mm256_unpacklo_epi16(blue, red), pair256(-22554, 18734)), half);
    const __m256i greenHi = _mm256_add_epi32(
        _mm256_madd_epi16(_mm256_unpackhi_epi16(blue, red), pair256(-22554, 18734)), half);
    const __m256i greenFrac = _mm256_packs_epi32(_mm256_srai_epi32(greenLo, 16), _mm256_srai_epi32(greenHi, 16));
    // The full red factor, 65536 + 26346, is too large for a 16-bit operand, so the whole part is
    // added separately. A centred red of 100 adds 100 + 40 to luma.
    const __m256i r16 = _mm256_add_epi16(_mm256_add_epi16(luma, red), fraction(red, 26346));
    const __m256i g16 = _mm256_add_epi16(_mm256_sub_epi16(luma, red), greenFrac);
    const __m256i b16 = _mm256_add_epi16(_mm256_add_epi16(luma, _mm256_add_epi16(blue, blue)), fraction(blue, -14942));
    // Per 128-bit lane: r0..7 b0..7 and g0..7 0..0, then pixels as R G B 0
    // (the other way round for blue first).
    const __m256i rb = blueFirst ? _mm256_packus_epi16(b16, r16) : _mm256_packus_epi16(r16, b16);
    // The unsigned packs clamp to 0..255, and the zero half supplies each pixel's fourth byte.
    const __m256i g0 = _mm256_packus_epi16(g16, _mm256_setzero_si256());
    const __m256i rg = _mm256_unpacklo_epi8(rb, g0);
    const __m256i bz = _mm256_unpackhi_epi8(rb, g0);
    const __m256i first = _mm256_unpacklo_epi16(rg, bz);   // pixels 0-3 | 8-11
    const __m256i second = _mm256_unpackhi_epi16(rg, bz);  // pixels 4-7 | 12-15
    // The unpacks worked within 128-bit lanes, so the low lanes (0x20) and high lanes (0x31) are
    // joined to put the pixels back in order.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_permute2x128_si256(first, second, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x + 8), _mm256_permute2x128_si256(first, second, 0x31));
  }
  return x;
}

}  // namespace

LV_AVX2 void JPEG_idctAvx2(const int16_t* block, uint8_t* out, int32_t stride) {
  __m128i r[8];
  #pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i * 8));
  idctRows(r, out, stride);
}

LV_AVX2 void JPEG_idctAndClearAvx2(int16_t* block, uint8_t* out, int32_t stride) {
  __m128i r[8];
  #pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i * 8));
  const __m256i zero = _mm256_setzero_si256();
  #pragma GCC unroll 8
  // Four stores of 16 coefficients clear all 64. They follow the loads and precede idctRows, so a
  // flat block that returns early is cleared too.
  for (int i = 0; i < 4; ++i) _mm256_storeu_si256(reinterpret_cast<__m256i*>(block + i * 16), zero);
  idctRows(r, out, stride);
}

LV_AVX2 int32_t JPEG_convertRowAvx2(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int32_t chromaShift,
                                    uint32_t* out, int32_t width, bool blueFirst) {
  // Making the byte order a template argument keeps its test out of the pixel loop.
  return blueFirst ? convertRow<true>(y, cb, cr, chromaShift, out, width)
                   : convertRow<false>(y, cb, cr, chromaShift, out, width);
}
