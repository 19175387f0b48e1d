#pragma once
// Vector helpers shared by the SSE2 and AVX2 inner loops of the JPEG decoder.
// SSE2 instructions only, so both can inline them; each file keeps its own copy.
#include <emmintrin.h>

#include "imaging/jpeg_internal.h"

namespace {

inline __m128i pair(int16_t a, int16_t b) {
  return _mm_set_epi16(b, a, b, a, b, a, b, a);
}

__attribute__((always_inline)) inline void transpose(__m128i r[8]) {
  const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]);
  const __m128i a1 = _mm_unpackhi_epi16(r[0], r[1]);
  const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]);
  const __m128i a3 = _mm_unpackhi_epi16(r[2], r[3]);
  const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]);
  const __m128i a5 = _mm_unpackhi_epi16(r[4], r[5]);
  const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]);
  const __m128i a7 = _mm_unpackhi_epi16(r[6], r[7]);
  const __m128i b0 = _mm_unpacklo_epi32(a0, a2);
  const __m128i b1 = _mm_unpackhi_epi32(a0, a2);
  const __m128i b2 = _mm_unpacklo_epi32(a1, a3);
  const __m128i b3 = _mm_unpackhi_epi32(a1, a3);
  const __m128i b4 = _mm_unpacklo_epi32(a4, a6);
  const __m128i b5 = _mm_unpackhi_epi32(a4, a6);
  const __m128i b6 = _mm_unpacklo_epi32(a5, a7);
  const __m128i b7 = _mm_unpackhi_epi32(a5, a7);
  r[0] = _mm_unpacklo_epi64(b0, b4);
  r[1] = _mm_unpackhi_epi64(b0, b4);
  r[2] = _mm_unpacklo_epi64(b1, b5);
  r[3] = _mm_unpackhi_epi64(b1, b5);
  r[4] = _mm_unpacklo_epi64(b2, b6);
  r[5] = _mm_unpackhi_epi64(b2, b6);
  r[6] = _mm_unpacklo_epi64(b3, b7);
  r[7] = _mm_unpackhi_epi64(b3, b7);
}

__attribute__((always_inline)) inline void storeSamples(__m128i row, uint8_t* out) {
  const __m128i bytes = _mm_xor_si128(_mm_packs_epi16(row, row), _mm_set1_epi8(char(0x80)));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
}

// A block with only its DC term is one flat value: stores it and answers true.
__attribute__((always_inline)) inline bool storeFlatBlock(const __m128i r[8], uint8_t* out, int32_t stride) {
  __m128i ac = _mm_and_si128(r[0], _mm_set_epi16(-1, -1, -1, -1, -1, -1, -1, 0));
  #pragma GCC unroll 8
  for (int i = 1; i < 8; ++i) ac = _mm_or_si128(ac, r[i]);
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(ac, _mm_setzero_si128())) != 0xFFFF) return false;
  int32_t dc = int16_t(_mm_cvtsi128_si32(r[0])) * 4;
  dc = dc < -32768 ? -32768 : dc > 32767 ? 32767 : dc;
  int32_t v = (dc + 16) >> 5;
  v = (v < -128 ? -128 : v > 127 ? 127 : v) + 128;
  const __m128i fill = _mm_set1_epi8(char(v));
  #pragma GCC unroll 8
  for (int y = 0; y < 8; ++y) _mm_storel_epi64(reinterpret_cast<__m128i*>(out + y * stride), fill);
  return true;
}

// The coefficient pairs each transform output needs, with the 13-bit constants
// combined so that every product comes from a 16-bit input.
constexpr int16_t kEvenPairs[4][2] = {{10703, 4433}, {4433, -10704}, {8192, 8192}, {8192, -8192}};
constexpr int16_t kOddPairs[4][4] = {
    {-11363, 9633, -6436, 2260}, {9633, 2261, -11362, 6437}, {-6436, -11362, -2259, 9633}, {2260, 6437, 9633, 11363}};

}  // namespace
