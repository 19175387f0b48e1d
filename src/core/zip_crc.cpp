// CRC-32 of gzip (zlib's crc32()), folded with carry-less multiplies where the
// processor has them: several times faster than zlib's table code, which made up
// about a sixth of the time of decoding a body.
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

// Powers of x modulo the bit-reflected gzip polynomial P: for folding four lanes
// of 128 bits, for folding one lane, for 128 bits to 64, then P and its Barrett
// quotient for the last reduction.
alignas(16) constexpr uint64_t kFold4[2] = {0x0154442bd4, 0x01c6e41596};
alignas(16) constexpr uint64_t kFold1[2] = {0x01751997d0, 0x00ccaa009e};
alignas(16) constexpr uint64_t kFold64[2] = {0x0163cd6124, 0};
alignas(16) constexpr uint64_t kBarrett[2] = {0x01db710641, 0x01f7011641};

#define ZIP_CRC_TARGET __attribute__((target("pclmul,sse4.1")))

ZIP_CRC_TARGET inline __m128i load(const uint8_t* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// One lane folded forward by the distance of `k`, plus the bytes it lands on.
ZIP_CRC_TARGET inline __m128i fold(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

// The raw (uncomplemented) CRC of `size` bytes, a multiple of 16 and at least 64.
ZIP_CRC_TARGET uint32_t foldCrc(const uint8_t* p, size_t size, uint32_t crc) {
  __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x2 = load(p + 16);
  __m128i x3 = load(p + 32);
  __m128i x4 = load(p + 48);
  p += 64;
  size -= 64;
  __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold4));
  for (; size >= 64; p += 64, size -= 64) {
    x1 = fold(x1, k, load(p));
    x2 = fold(x2, k, load(p + 16));
    x3 = fold(x3, k, load(p + 32));
    x4 = fold(x4, k, load(p + 48));
  }
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold1));
  x1 = fold(x1, k, x2);
  x1 = fold(x1, k, x3);
  x1 = fold(x1, k, x4);
  for (; size >= 16; p += 16, size -= 16) x1 = fold(x1, k, load(p));

  // 128 bits to 64.
  const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
  __m128i x2b = _mm_clmulepi64_si128(x1, k, 0x10);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2b);
  k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kFold64));
  x2b = _mm_srli_si128(x1, 4);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x00), x2b);

  // Barrett reduction to 32 bits.
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(kBarrett));
  x2b = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x10);
  x2b = _mm_clmulepi64_si128(_mm_and_si128(x2b, low32), k, 0x00);
  x1 = _mm_xor_si128(x1, x2b);
  return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

bool canFold() {
  static const bool can = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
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
    crc = ~foldCrc(data, folded, ~crc);
    data += folded;
    size -= folded;
  }
#endif
  return size == 0 ? crc : static_cast<uint32_t>(crc32_z(crc, data, size));
}
