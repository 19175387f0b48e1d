// The accurate integer inverse DCT (Loeffler, Ligtenberg and Moschytz, 13-bit
// constants). Arithmetic wraps in 32 bits and the first pass saturates to 16 bits,
// so corrupt coefficients give some picture, never undefined behaviour, and the
// vector versions give the same bytes.
#include "imaging/jpeg_internal.h"

namespace {

constexpr uint32_t U(int32_t v) { return uint32_t(v); }

inline int16_t saturate16(int32_t v) { return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

inline uint8_t toSample(int32_t v) { return uint8_t((v < -128 ? -128 : v > 127 ? 127 : v) + 128); }

// One 8-point transform; results before descaling.
struct Transformed {
  uint32_t even[4];  // tmp10, tmp11, tmp12, tmp13
  uint32_t odd[4];   // tmp0 .. tmp3
};

inline Transformed transform(const int16_t* in) {
  Transformed t;
  uint32_t z2 = U(in[2]);
  uint32_t z3 = U(in[6]);
  uint32_t z1 = (z2 + z3) * U(4433);
  const uint32_t e2 = z1 + z3 * U(-15137);
  const uint32_t e3 = z1 + z2 * U(6270);
  z2 = U(in[0]);
  z3 = U(in[4]);
  const uint32_t e0 = (z2 + z3) << 13;
  const uint32_t e1 = (z2 - z3) << 13;
  t.even[0] = e0 + e3;
  t.even[3] = e0 - e3;
  t.even[1] = e1 + e2;
  t.even[2] = e1 - e2;

  uint32_t o0 = U(in[7]);
  uint32_t o1 = U(in[5]);
  uint32_t o2 = U(in[3]);
  uint32_t o3 = U(in[1]);
  z1 = o0 + o3;
  z2 = o1 + o2;
  z3 = o0 + o2;
  uint32_t z4 = o1 + o3;
  const uint32_t z5 = (z3 + z4) * U(9633);
  o0 *= U(2446);
  o1 *= U(16819);
  o2 *= U(25172);
  o3 *= U(12299);
  z1 *= U(-7373);
  z2 *= U(-20995);
  z3 *= U(-16069);
  z4 *= U(-3196);
  z3 += z5;
  z4 += z5;
  t.odd[0] = o0 + z1 + z3;
  t.odd[1] = o1 + z2 + z4;
  t.odd[2] = o2 + z2 + z3;
  t.odd[3] = o3 + z1 + z4;
  return t;
}

// Output n of the transform, descaled: (x + round) >> shift on the signed value.
inline int32_t output(const Transformed& t, int32_t n, uint32_t round, int32_t shift) {
  static constexpr int32_t kEven[8] = {0, 1, 2, 3, 3, 2, 1, 0};
  static constexpr int32_t kOdd[8] = {3, 2, 1, 0, 0, 1, 2, 3};
  const uint32_t sum = n < 4 ? t.even[kEven[n]] + t.odd[kOdd[n]] : t.even[kEven[n]] - t.odd[kOdd[n]];
  return int32_t(sum + round) >> shift;
}

inline bool acZero(const int16_t* in) {
  return (in[1] | in[2] | in[3] | in[4] | in[5] | in[6] | in[7]) == 0;
}

}  // namespace

void JPEG_idctScalar(const int16_t* block, uint8_t* out, int32_t stride) {
  int16_t work[64];
  // First pass: each stored row is a column of the picture's block.
  for (int32_t column = 0; column < 8; ++column) {
    const int16_t* in = block + column * 8;
    if (acZero(in)) {
      const int16_t dc = saturate16(in[0] * 4);
      for (int32_t row = 0; row < 8; ++row) work[row * 8 + column] = dc;
      continue;
    }
    const Transformed t = transform(in);
    for (int32_t row = 0; row < 8; ++row) work[row * 8 + column] = saturate16(output(t, row, 1u << 10, 11));
  }
  // Second pass: rows, descaled by 18 bits and centred on 128.
  for (int32_t row = 0; row < 8; ++row, out += stride) {
    const int16_t* in = work + row * 8;
    if (acZero(in)) {
      const uint8_t value = toSample((in[0] + 16) >> 5);
      for (int32_t x = 0; x < 8; ++x) out[x] = value;
      continue;
    }
    const Transformed t = transform(in);
    for (int32_t x = 0; x < 8; ++x) out[x] = toSample(output(t, x, 1u << 17, 18));
  }
}
