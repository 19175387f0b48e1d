#pragma once
// Base64 (RFC 4648), MD5 (RFC 1321) and SHA-256 (FIPS 180-2) behind the
// program's own calling interface.
#include <cstddef>
#include <cstdint>

// Base64 with '=' padding into `out` of `size` bytes, terminated. Answers the
// characters written; with a null `out` the full encoded length. When the text
// and its terminator do not fit, `out` becomes empty and the answer is -1: a cut
// credential must not look like a good one.
int B64_encode(char* out, int size, const void* data, int length);

// An MD5 computation. The caller starts it with count 0 and the RFC 1321 state;
// a value-initialised context (Md5Context ctx{};) already holds both.
struct Md5Context {
  uint32_t count[2] = {0, 0};  // message length in bits, low word first
  uint32_t state[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
  uint8_t buffer[64] = {};
};

void MD5_append(Md5Context* context, const void* data, size_t length);
// Pads, writes the 16-byte digest and leaves the context spent.
void MD5_finish(Md5Context* context, uint8_t digest[16]);
// The 64-byte block transform on the context's state.
void MD5_process(Md5Context* context, const uint8_t block[64]);

// The 32-byte SHA-256 digest of a byte string: 0, or -1 when the digest could not
// be computed (the digest is then all zero).
int SHA256_digest(const void* data, size_t length, uint8_t digest[32]);
