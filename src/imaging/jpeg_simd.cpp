// Vector versions of the JPEG decoder's inner loops, with the same integer results
// as the scalar ones: the IDCT as 32-bit multiply-adds of the 16-bit inputs
// (wrapping lanes, the products regrouped with combined constants, which is
// exact modulo 2^32), and the colour conversion with its 16.16 factors split
// into a whole and a 16-bit fraction.
#include "imaging/jpeg_simd.h"

namespace {

// Four lanes of the 8-point transform; x26, x04, x75, x31 are interleaved input pairs.
__attribute__((always_inline)) inline void transformHalf(__m128i x26, __m128i x04, __m128i x75, __m128i x31, __m128i round, int shift,
                          __m128i out[8]) {
  // Each multiply-add yields a * c0 + b * c1 in 32 bits from one interleaved pair: e3 is 10703 *
  // x2 + 4433 * x6, and e0 is 8192 * (x0 + x4). The order inside the pairs must match the constant
  // tables.
  const __m128i e3 = _mm_madd_epi16(x26, pair(kEvenPairs[0][0], kEvenPairs[0][1]));
  const __m128i e2 = _mm_madd_epi16(x26, pair(kEvenPairs[1][0], kEvenPairs[1][1]));
  const __m128i e0 = _mm_madd_epi16(x04, pair(kEvenPairs[2][0], kEvenPairs[2][1]));
  const __m128i e1 = _mm_madd_epi16(x04, pair(kEvenPairs[3][0], kEvenPairs[3][1]));
  // Rounding goes into the even part because that enters both the sum and the difference below; in
  // the odd part it would be subtracted from half of the outputs.
  const __m128i even0 = _mm_add_epi32(_mm_add_epi32(e0, e3), round);
  const __m128i even3 = _mm_add_epi32(_mm_sub_epi32(e0, e3), round);
  const __m128i even1 = _mm_add_epi32(_mm_add_epi32(e1, e2), round);
  const __m128i even2 = _mm_add_epi32(_mm_sub_epi32(e1, e2), round);
  __m128i odd[4];
  #pragma GCC unroll 8
  for (int i = 0; i < 4; ++i) {
    // Each odd part mixes all four odd inputs: odd[3] is 2260 * x7 + 6437 * x5 + 9633 * x3 + 11363
    // * x1.
    odd[i] = _mm_add_epi32(_mm_madd_epi16(x75, pair(kOddPairs[i][0], kOddPairs[i][1])),
                           _mm_madd_epi16(x31, pair(kOddPairs[i][2], kOddPairs[i][3])));
  }
  const __m128i odd0 = odd[0];
  const __m128i odd1 = odd[1];
  const __m128i odd2 = odd[2];
  const __m128i odd3 = odd[3];
  const __m128i count = _mm_cvtsi32_si128(shift);
  // Outputs i and 7 - i share one even and one odd part and differ only in the sign of the odd
  // one.
  out[0] = _mm_sra_epi32(_mm_add_epi32(even0, odd3), count);
  out[7] = _mm_sra_epi32(_mm_sub_epi32(even0, odd3), count);
  out[1] = _mm_sra_epi32(_mm_add_epi32(even1, odd2), count);
  out[6] = _mm_sra_epi32(_mm_sub_epi32(even1, odd2), count);
  out[2] = _mm_sra_epi32(_mm_add_epi32(even2, odd1), count);
  out[5] = _mm_sra_epi32(_mm_sub_epi32(even2, odd1), count);
  out[3] = _mm_sra_epi32(_mm_add_epi32(even3, odd0), count);
  out[4] = _mm_sra_epi32(_mm_sub_epi32(even3, odd0), count);
}

// One pass over eight 8-point vectors (lane = which transform), saturated to 16 bits.
__attribute__((always_inline)) inline void pass(__m128i x[8], __m128i round, int shift) {
  __m128i lo[8];
  __m128i hi[8];
  // Interleaving widens the work to 32 bits, so eight transforms run as two halves: lanes 0 to 3
  // here, 4 to 7 below.
  transformHalf(_mm_unpacklo_epi16(x[2], x[6]), _mm_unpacklo_epi16(x[0], x[4]), _mm_unpacklo_epi16(x[7], x[5]),
                _mm_unpacklo_epi16(x[3], x[1]), round, shift, lo);
  transformHalf(_mm_unpackhi_epi16(x[2], x[6]), _mm_unpackhi_epi16(x[0], x[4]), _mm_unpackhi_epi16(x[7], x[5]),
                _mm_unpackhi_epi16(x[3], x[1]), round, shift, hi);
  #pragma GCC unroll 8
  // Puts the halves back in lane order; values outside 16 bits are clamped, not wrapped.
  for (int i = 0; i < 8; ++i) x[i] = _mm_packs_epi32(lo[i], hi[i]);
}

// The transform of the stored rows r (each a column of the picture's block).
__attribute__((always_inline)) inline void idctRows(__m128i r[8], uint8_t* out, int32_t stride) {
  // Has to come first: it looks for the DC term in lane 0 of r[0] and works without any transform.
  if (storeFlatBlock(r, out, stride)) return;
  transpose(r);  // r[i]: input i of every column
  // The constants carry 13 extra bits. Shifting by 11 keeps two of them for precision, and 1 << 10
  // is half a unit for rounding. A lone DC of 100 gives (819200 + 1024) >> 11 = 400.
  pass(r, _mm_set1_epi32(1 << 10), 11);
  transpose(r);  // r[j]: input j of every row
  // Removes the 13 bits, the two kept above and the transform's factor of 8, together 18. The 400
  // becomes (3276800 + 131072) >> 18 = 13, which storeSamples moves up by 128 to 141.
  pass(r, _mm_set1_epi32(1 << 17), 18);
  transpose(r);  // r[y]: the samples of row y
  #pragma GCC unroll 8
  for (int y = 0; y < 8; ++y) storeSamples(r[y], out + y * stride);
}

}  // namespace

void JPEG_idctAndClearSse2(int16_t* block, uint8_t* out, int32_t stride) {
  __m128i r[8];
  #pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i * 8));
  #pragma GCC unroll 8
  // The coefficients are already in registers, so the block can be zeroed before the transform;
  // the decoder relies on finding it zeroed for the next MCU.
  for (int i = 0; i < 8; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(block + i * 8), _mm_setzero_si128());
  idctRows(r, out, stride);
}

void JPEG_idctSse2(const int16_t* block, uint8_t* out, int32_t stride) {
  __m128i r[8];
  #pragma GCC unroll 8
  // Same transform, but the coefficients stay as they are in the caller's block.
  for (int i = 0; i < 8; ++i) r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i * 8));
  idctRows(r, out, stride);
}


namespace {

// 8 pixels: luma bytes in the low half of y, chroma as 16-bit values minus 128.
template <bool blueFirst>
inline void convert8(__m128i y, __m128i cb, __m128i cr, uint32_t* out) {
  const __m128i zero = _mm_setzero_si128();
  // Interleaved with the chroma so that 2 * 16384 adds the rounding 32768 within the same
  // multiply-add; 32768 itself does not fit a signed 16-bit factor.
  const __m128i two = _mm_set1_epi16(2);
  const __m128i half = _mm_set1_epi32(32768);
  const __m128i crLo = _mm_unpacklo_epi16(cr, two);
  const __m128i crHi = _mm_unpackhi_epi16(cr, two);
  const __m128i cbLo = _mm_unpacklo_epi16(cb, two);
  const __m128i cbHi = _mm_unpackhi_epi16(cb, two);
  // red: cr + ((26346 cr + 32768) >> 16)
  const __m128i redFrac = _mm_packs_epi32(_mm_srai_epi32(_mm_madd_epi16(crLo, pair(26346, 16384)), 16),
                                          _mm_srai_epi32(_mm_madd_epi16(crHi, pair(26346, 16384)), 16));
  // blue: 2 cb + ((-14942 cb + 32768) >> 16)
  const __m128i blueFrac = _mm_packs_epi32(_mm_srai_epi32(_mm_madd_epi16(cbLo, pair(-14942, 16384)), 16),
                                           _mm_srai_epi32(_mm_madd_epi16(cbHi, pair(-14942, 16384)), 16));
  // green: -cr + ((-22554 cb + 18734 cr + 32768) >> 16)
  const __m128i greenLo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(cb, cr), pair(-22554, 18734)), half);
  // Both places of the pair are taken by cb and cr here, so the rounding is a separate addition.
  const __m128i greenHi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(cb, cr), pair(-22554, 18734)), half);
  const __m128i greenFrac = _mm_packs_epi32(_mm_srai_epi32(greenLo, 16), _mm_srai_epi32(greenHi, 16));
  const __m128i luma = _mm_unpacklo_epi8(y, zero);
  // Whole part and fraction come together: cr = 100 gives a fraction of (2634600 + 32768) >> 16 =
  // 40, so red is luma + 140.
  const __m128i red = _mm_add_epi16(_mm_add_epi16(luma, cr), redFrac);
  const __m128i green = _mm_add_epi16(_mm_sub_epi16(luma, cr), greenFrac);
  const __m128i blue = _mm_add_epi16(_mm_add_epi16(luma, _mm_add_epi16(cb, cb)), blueFrac);
  const __m128i first = blueFirst ? blue : red;
  const __m128i third = blueFirst ? red : blue;
  // The unsigned narrowing clamps to 0 to 255, so 300 becomes 255 and -20 becomes 0. Two
  // interleaving steps then give each pixel the bytes first, green, third, 0 in memory.
  const __m128i low = _mm_unpacklo_epi8(_mm_packus_epi16(first, first), _mm_packus_epi16(green, green));
  const __m128i high = _mm_unpacklo_epi8(_mm_packus_epi16(third, third), zero);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(low, high));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), _mm_unpackhi_epi16(low, high));
}

template <bool blueFirst>
int32_t convertRowSse2(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int32_t chromaShift, uint32_t* out,
                       int32_t from, int32_t width) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i centre = _mm_set1_epi16(128);
  int32_t x = from;
  // Handles only full groups of 16, so nothing is read or written past width; the rest is left to
  // the caller.
  for (; x + 16 <= width; x += 16) {
    const __m128i luma = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x));
    __m128i blue;
    __m128i red;
    if (chromaShift != 0) {
      // Eight chroma bytes serve 16 pixels, each doubled below. x / 2 lines up with the luma only
      // for an even x, so `from` must be even here.
      blue = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb + x / 2));
      red = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr + x / 2));
      blue = _mm_unpacklo_epi8(blue, blue);
      red = _mm_unpacklo_epi8(red, red);
    } else {
      blue = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cb + x));
      red = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cr + x));
    }
    convert8<blueFirst>(luma, _mm_sub_epi16(_mm_unpacklo_epi8(blue, zero), centre),
                        _mm_sub_epi16(_mm_unpacklo_epi8(red, zero), centre), out + x);
    // convert8 reads luma from the low half, so the upper eight bytes are moved down.
    convert8<blueFirst>(_mm_srli_si128(luma, 8), _mm_sub_epi16(_mm_unpackhi_epi8(blue, zero), centre),
                        _mm_sub_epi16(_mm_unpackhi_epi8(red, zero), centre), out + x + 8);
  }
  // The first pixel not converted, or `from` itself if fewer than 16 were left.
  return x;
}

}  // namespace

int32_t JPEG_convertRowSse2(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int32_t chromaShift,
                            uint32_t* out, int32_t from, int32_t width, bool blueFirst) {
  // The byte order becomes a template argument, so the pixel loop has no test for it.
  return blueFirst ? convertRowSse2<true>(y, cb, cr, chromaShift, out, from, width)
                   : convertRowSse2<false>(y, cb, cr, chromaShift, out, from, width);
}

namespace {

// Asked once at start-up; the features are read before other constructors may have run.
const bool haveAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();

}  // namespace

// Called from another file's static initializer, this may still answer false.
bool JPEG_haveAvx2() { return haveAvx2; }

void JPEG_idctAndClear(int16_t* block, uint8_t* out, int32_t stride) {
  if (haveAvx2) {
    JPEG_idctAndClearAvx2(block, out, stride);
  } else {
    JPEG_idctAndClearSse2(block, out, stride);
  }
}

int32_t JPEG_convertRowVector(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int32_t chromaShift,
                              uint32_t* out, int32_t width, bool blueFirst) {
  // The AVX2 routine reports how far it got and the SSE2 one goes on from there, or from 0 without
  // AVX2. Up to 15 pixels can remain: at width 45 without AVX2 the result is 32, and the caller
  // has 13 left to convert.
  const int32_t done = haveAvx2 ? JPEG_convertRowAvx2(y, cb, cr, chromaShift, out, width, blueFirst) : 0;
  return JPEG_convertRowSse2(y, cb, cr, chromaShift, out, done, width, blueFirst);
}
