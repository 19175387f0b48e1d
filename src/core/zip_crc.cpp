// CRC-32 of gzip (zlib's crc32()), folded with carry-less multiplies where the
// processor has them (on 512-bit registers where it has those too): several times
// faster than zlib's table code, which made up about a sixth of the time of
// decoding a body.
#include <zlib.h>

#include <cstddef>
#include <cstdint>

#include "core/zip.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ZIP_CRC_FOLDING 1
#endif

namespace {

#ifdef ZIP_CRC_FOLDING

// Powers of x modulo the bit-reflected gzip polynomial P: for folding lanes
// 2048 bits on (four lanes of 512), 512 bits on (four lanes of 128), 128 bits on,
// for 128 bits to 64, then P and its Barrett quotient for the last reduction.
alignas(16) constexpr uint64_t kFold2048[2] = {0x011542778a, 0x01322d1430};
alignas(16) constexpr uint64_t kFold512[2] = {0x0154442bd4, 0x01c6e41596};
alignas(16) constexpr uint64_t kFold128[2] = {0x01751997d0, 0x00ccaa009e};
alignas(16) constexpr uint64_t kFold64[2] = {0x0163cd6124, 0};
alignas(16) constexpr uint64_t kBarrett[2] = {0x01db710641, 0x01f7011641};

#define ZIP_CRC_TARGET __attribute__((target("pclmul,sse4.1")))
#define ZIP_CRC_WIDE_TARGET __attribute__((target("avx512f,vpclmulqdq,pclmul,sse4.1")))

ZIP_CRC_TARGET inline __m128i load(const uint8_t* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

ZIP_CRC_TARGET inline __m128i constant(const uint64_t (&k)[2]) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(k));
}

// One lane folded forward by the distance of `k`, plus the bytes it lands on.
ZIP_CRC_TARGET inline __m128i fold(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

// Folds the four lanes that hold the bytes so far on over the rest (a multiple
// of 16) and reduces them to the raw CRC.
ZIP_CRC_TARGET uint32_t finishCrc(__m128i x1, __m128i x2, __m128i x3, __m128i x4, const uint8_t* p, size_t size) {
  __m128i k = constant(kFold512);
  for (; size >= 64; p += 64, size -= 64) {
    x1 = fold(x1, k, load(p));
    x2 = fold(x2, k, load(p + 16));
    x3 = fold(x3, k, load(p + 32));
    x4 = fold(x4, k, load(p + 48));
  }
  k = constant(kFold128);
  x1 = fold(x1, k, x2);
  x1 = fold(x1, k, x3);
  x1 = fold(x1, k, x4);
  for (; size >= 16; p += 16, size -= 16) x1 = fold(x1, k, load(p));

  // 128 bits to 64.
  const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
  __m128i t = _mm_clmulepi64_si128(x1, k, 0x10);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), t);
  k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kFold64));
  t = _mm_srli_si128(x1, 4);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x00), t);

  // Barrett reduction to 32 bits.
  k = constant(kBarrett);
  t = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), k, 0x00);
  x1 = _mm_xor_si128(x1, t);
  return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

// The raw (uncomplemented) CRC of `size` bytes, a multiple of 16 and at least 64.
ZIP_CRC_TARGET uint32_t foldCrc(const uint8_t* p, size_t size, uint32_t crc) {
  const __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  return finishCrc(x1, load(p + 16), load(p + 32), load(p + 48), p + 64, size - 64);
}

ZIP_CRC_WIDE_TARGET inline __m512i wideConstant(const uint64_t (&k)[2]) {
  return _mm512_set4_epi64(static_cast<int64_t>(k[1]), static_cast<int64_t>(k[0]), static_cast<int64_t>(k[1]),
                           static_cast<int64_t>(k[0]));
}

ZIP_CRC_WIDE_TARGET inline __m512i fold(__m512i x, __m512i k, __m512i next) {
  return _mm512_xor_si512(
      _mm512_xor_si512(_mm512_clmulepi64_epi128(x, k, 0x00), _mm512_clmulepi64_epi128(x, k, 0x11)), next);
}

// The same with four lanes of 512 bits; `size` is at least 256.
ZIP_CRC_WIDE_TARGET uint32_t foldCrcWide(const uint8_t* p, size_t size, uint32_t crc) {
  __m512i z0 = _mm512_xor_si512(_mm512_loadu_si512(p), _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(crc))));
  __m512i z1 = _mm512_loadu_si512(p + 64);
  __m512i z2 = _mm512_loadu_si512(p + 128);
  __m512i z3 = _mm512_loadu_si512(p + 192);
  p += 256;
  size -= 256;
  __m512i k = wideConstant(kFold2048);
  for (; size >= 256; p += 256, size -= 256) {
    z0 = fold(z0, k, _mm512_loadu_si512(p));
    z1 = fold(z1, k, _mm512_loadu_si512(p + 64));
    z2 = fold(z2, k, _mm512_loadu_si512(p + 128));
    z3 = fold(z3, k, _mm512_loadu_si512(p + 192));
  }
  k = wideConstant(kFold512);
  z0 = fold(z0, k, z1);
  z0 = fold(z0, k, z2);
  z0 = fold(z0, k, z3);
  alignas(64) uint8_t lanes[64];
  _mm512_store_si512(lanes, z0);
  return finishCrc(load(lanes), load(lanes + 16), load(lanes + 32), load(lanes + 48), p, size);
}

bool canFold() {
  static const bool can = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  }();
  return can;
}

bool canFoldWide() {
  static const bool can = [] {
    __builtin_cpu_init();
    return canFold() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("vpclmulqdq");
  }();
  return can;
}

#endif

}  // namespace

uint32_t ZIP_crc32(uint32_t crc, const uint8_t* data, size_t size) {
  if (data == nullptr || size == 0) return crc;
#ifdef ZIP_CRC_FOLDING
  if (size >= 64 && canFold()) {
    const size_t folded = size & ~size_t{15};
    crc = ~(folded >= 256 && canFoldWide() ? foldCrcWide(data, folded, ~crc) : foldCrc(data, folded, ~crc));
    data += folded;
    size -= folded;
  }
#endif
  return size == 0 ? crc : static_cast<uint32_t>(crc32_z(crc, data, size));
}
