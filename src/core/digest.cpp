/*
 * Turns bytes into Base64 text, computes MD5 piece by piece and hands SHA-256 to OpenSSL's
 * one-call digest. The whole MD5 state sits in the caller's context: appending counts the bits,
 * fills a 64-byte buffer and runs the block transform on full blocks. Finishing sends the padding
 * and the length through that same append, after which the four state words are the digest. Pieces
 * must be appended in message order and the finish comes last; a context needs its start values
 * again before another message.
 */
#include "core/digest.h"

#include <openssl/evp.h>

#include <climits>
#include <cstring>

namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// RFC 1321: T[i] = floor(2^32 * |sin(i + 1)|) and the per-round rotations.
constexpr uint32_t kMd5Sine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};
constexpr int kMd5Shift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// n must lie in 1..31, since a shift by 32 is undefined; the table's rotations run from 4 to 23.
uint32_t rotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

uint32_t loadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

void storeLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The low word is enough, because 2^32 bits is a whole number of blocks. After 100 bytes it holds
// 800, and 800 >> 3 = 100, & 63 = 36 bytes waiting.
size_t md5BufferedBytes(const Md5Context* context) { return (context->count[0] >> 3) & 63; }

void md5AddBits(Md5Context* context, size_t bytes) {
  uint64_t bits = (static_cast<uint64_t>(context->count[1]) << 32 | context->count[0]) +
                  (static_cast<uint64_t>(bytes) << 3);
  context->count[0] = static_cast<uint32_t>(bits);
  context->count[1] = static_cast<uint32_t>(bits >> 32);
}

}  // namespace

int B64_encode(char* out, int size, const void* data, int length) {
  bool bad = length < 0 || (data == nullptr && length > 0) || length > INT_MAX / 4 * 3;
  int encoded = bad ? -1 : (length + 2) / 3 * 4;
  if (out == nullptr) return encoded;
  // The terminator needs one byte more than the text: 5 input bytes give 8 characters, so size
  // must be at least 9.
  if (bad || size <= encoded) {
    if (size > 0) out[0] = '\0';
    return -1;
  }
  const auto* in = static_cast<const uint8_t*>(data);
  char* o = out;
  for (int i = 0; i < length; i += 3) {
    int left = length - i;
    uint32_t group = static_cast<uint32_t>(in[i]) << 16;
    // Absent bytes stay zero bits and their characters become '='. The single byte 0x4D gives the
    // group 0x4D0000 and the text "TQ==".
    if (left > 1) group |= static_cast<uint32_t>(in[i + 1]) << 8;
    if (left > 2) group |= in[i + 2];
    *o++ = kBase64Alphabet[(group >> 18) & 63];
    *o++ = kBase64Alphabet[(group >> 12) & 63];
    *o++ = left > 1 ? kBase64Alphabet[(group >> 6) & 63] : '=';
    *o++ = left > 2 ? kBase64Alphabet[group & 63] : '=';
  }
  *o = '\0';
  return encoded;
}

void MD5_process(Md5Context* context, const uint8_t block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = loadLe32(block + 4 * i);
  uint32_t a = context->state[0], b = context->state[1], c = context->state[2], d = context->state[3];
  for (int i = 0; i < 64; ++i) {
    int round = i / 16;
    uint32_t f;
    int g;
    switch (round) {
      case 0:
        f = (b & c) | (~b & d);
        g = i;
        break;
      case 1:
        f = (d & b) | (~d & c);
        g = (5 * i + 1) % 16;
        break;
      case 2:
        f = b ^ c ^ d;
        g = (3 * i + 5) % 16;
        break;
      default:
        f = c ^ (b | ~d);
        g = (7 * i) % 16;
        break;
    }
    uint32_t next = b + rotateLeft(a + f + kMd5Sine[i] + x[g], kMd5Shift[round][i % 4]);
    a = d;
    d = c;
    c = b;
    b = next;
  }
  context->state[0] += a;
  context->state[1] += b;
  context->state[2] += c;
  context->state[3] += d;
}

void MD5_append(Md5Context* context, const void* data, size_t length) {
  if (context == nullptr || data == nullptr || length == 0) return;
  const auto* in = static_cast<const uint8_t*>(data);
  // Must be read before the new bits are counted, or the fill level would already include this
  // piece.
  size_t used = md5BufferedBytes(context);
  md5AddBits(context, length);
  if (used > 0) {
    // With 60 bytes waiting and 10 arriving, 4 complete the block and the other 6 end up at the
    // start of the buffer.
    size_t take = 64 - used < length ? 64 - used : length;
    std::memcpy(context->buffer + used, in, take);
    in += take;
    length -= take;
    if (used + take < 64) return;
    MD5_process(context, context->buffer);
  }
  for (; length >= 64; in += 64, length -= 64) MD5_process(context, in);
  std::memcpy(context->buffer, in, length);
}

void MD5_finish(Md5Context* context, uint8_t digest[16]) {
  if (context == nullptr || digest == nullptr) return;
  uint8_t lengthBytes[8];
  // The length is saved before padding, because the appends below count their own bytes too.
  storeLe32(lengthBytes, context->count[0]);
  storeLe32(lengthBytes + 4, context->count[1]);
  static constexpr uint8_t kPadding[64] = {0x80};
  size_t used = md5BufferedBytes(context);
  // Fills up to byte 56 of a block, leaving 8 for the length. With 3 bytes used it adds 53; with
  // 60 used it adds 60 and runs into a second block. The largest case, 56 used, takes all 64
  // padding bytes.
  MD5_append(context, kPadding, used < 56 ? 56 - used : 120 - used);
  MD5_append(context, lengthBytes, 8);
  for (int i = 0; i < 4; ++i) storeLe32(digest + 4 * i, context->state[i]);
}

int SHA256_digest(const void* data, size_t length, uint8_t digest[32]) {
  if (digest == nullptr) return -1;
  static constexpr uint8_t kEmpty[1] = {0};
  if (data == nullptr) {
    if (length != 0) {
      std::memset(digest, 0, 32);
      return -1;
    }
    data = kEmpty;
  }
  unsigned int written = 0;
  if (EVP_Digest(data, length, digest, &written, EVP_sha256(), nullptr) != 1 || written != 32) {
    std::memset(digest, 0, 32);
    return -1;
  }
  return 0;
}
