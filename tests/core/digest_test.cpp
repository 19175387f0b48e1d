/*
 * Checks Base64 encoding, MD5 and SHA-256 against published vectors, and MD5 also against OpenSSL.
 * MD5 is the one that keeps state: a context is fed by appends and then finished, so its tests
 * also vary how the input is split and how the context starts. Base64 and SHA-256 are single calls
 * whose return values and output after a failure are checked as well. Digests are compared as
 * lowercase hex, so a mismatch prints readable text.
 */
#include "core/digest.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// The high four bits come first, so 0x0F gives "0f" and a 16-byte digest gives 32 characters.
std::string toHex(const uint8_t* bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

// ---- Base64 -----------------------------------------------------------------------

TEST(Base64, EncodesTheStandardVectors) {
  // The cases cover all three input lengths modulo 3: "f" needs two '=', "fo" one, "foo" none. FB
  // EF FF splits into the 6-bit values 62, 62, 63, 63 and so reaches '+' and '/'. The zero bytes
  // need an explicit length, since a plain literal would end at the first one.
  struct Case {
    std::string data;
    const char* encoded;
  } cases[] = {
      {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {"\xFB\xEF\xFF", "++//"}, {std::string("\0\0\0\0", 4), "AAAAAA=="},
  };
  for (const Case& c : cases) {
    char out[16];
    std::memset(out, 'Z', sizeof out);
    int n = B64_encode(out, sizeof out, c.data.data(), static_cast<int>(c.data.size()));
    EXPECT_STREQ(out, c.encoded);
    EXPECT_EQ(n, static_cast<int>(std::strlen(c.encoded)));
    // A null output of size 0 asks for the length alone, without the terminator: 8 for "foobar".
    EXPECT_EQ(B64_encode(nullptr, 0, c.data.data(), static_cast<int>(c.data.size())), n);
  }
}

TEST(Base64, OutputThatDoesNotFitWithItsTerminatorFails) {
  // "foobar" encodes to 8 characters, so 9 bytes are the least that hold it with its terminator. A
  // size of 8 would fit the text alone and must fail, leaving an empty string and not a cut one.
  struct Case {
    int size;
    int result;
    const char* text;
  } cases[] = {{9, 8, "Zm9vYmFy"}, {8, -1, ""}, {5, -1, ""}, {1, -1, ""}};
  for (const Case& c : cases) {
    char out[16];
    std::memset(out, 'Z', sizeof out);
    EXPECT_EQ(B64_encode(out, c.size, "foobar", 6), c.result) << c.size;
    EXPECT_STREQ(out, c.text);
    EXPECT_EQ(out[c.size], 'Z');  // nothing beyond the given size
  }
  char out[4] = {'Z', 'Z', 'Z', 'Z'};
  // With size 0 there is no room even for the terminator, so the first byte must stay as it was.
  EXPECT_EQ(B64_encode(out, 0, "foobar", 6), -1);
  EXPECT_EQ(out[0], 'Z');
  EXPECT_EQ(B64_encode(out, sizeof out, nullptr, 3), -1);
  EXPECT_EQ(B64_encode(out, sizeof out, "a", -1), -1);
  EXPECT_EQ(B64_encode(nullptr, 0, "a", -1), -1);
}

// ---- MD5 --------------------------------------------------------------------------

std::string md5Hex(const std::string& text) {
  // A value-initialised context is ready for the first append; there is no separate init call.
  Md5Context context{};
  MD5_append(&context, text.data(), text.size());
  uint8_t digest[16];
  MD5_finish(&context, digest);
  return toHex(digest, 16);
}

TEST(Md5, ReproducesTheRfc1321Suite) {
  struct Case {
    const char* text;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) EXPECT_EQ(md5Hex(c.text), c.digest) << '"' << c.text << '"';
}

TEST(Md5, CallerInitialisedContextWorksLikeTheDefault) {
  Md5Context context;
  std::memset(context.buffer, 0xA5, sizeof context.buffer);  // leftovers must not matter
  context.count[0] = context.count[1] = 0;
  context.state[0] = 0x67452301;
  context.state[1] = 0xefcdab89;
  context.state[2] = 0x98badcfe;
  context.state[3] = 0x10325476;
  MD5_append(&context, "abc", 3);
  uint8_t digest[16];
  MD5_finish(&context, digest);
  EXPECT_EQ(toHex(digest, 16), "900150983cd24fb0d6963f7d28e17f72");
}

// Every length around the padding boundaries, fed in uneven pieces, against OpenSSL.
TEST(Md5, PiecewiseInputMatchesOpenSsl) {
  std::mt19937 random(1321);
  // MD5 adds a 0x80 byte and an 8-byte length to fill 64-byte blocks: 55 bytes still fit in one
  // block, 56 need a second. Lengths up to 300 cross that edge several times.
  for (size_t length = 0; length <= 300; ++length) {
    std::vector<uint8_t> data(length);
    for (auto& b : data) b = static_cast<uint8_t>(random());
    uint8_t expected[16];
    unsigned int n = 0;
    ASSERT_EQ(EVP_Digest(data.data(), length, expected, &n, EVP_md5(), nullptr), 1);

    Md5Context context{};
    size_t done = 0;
    while (done < length) {
      // Pieces run from 0 to 69 bytes, so empty appends occur and a piece can be longer than a
      // whole 64-byte block.
      size_t piece = std::min<size_t>(length - done, random() % 70);
      MD5_append(&context, data.data() + done, piece);
      done += piece;
    }
    uint8_t digest[16];
    MD5_finish(&context, digest);
    ASSERT_EQ(toHex(digest, 16), toHex(expected, 16)) << "length " << length;
  }
}

// ---- SHA-256 ----------------------------------------------------------------------

TEST(Sha256, ReproducesTheFips180Vectors) {
  struct Case {
    std::string text;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    uint8_t digest[32];
    EXPECT_EQ(SHA256_digest(c.text.data(), c.text.size(), digest), 0);
    EXPECT_EQ(toHex(digest, 32), c.digest) << c.text.size() << " bytes";
  }
  // A null pointer with length 0 is the empty message and gives the same digest as "" above.
  uint8_t digest[32];
  EXPECT_EQ(SHA256_digest(nullptr, 0, digest), 0);
  EXPECT_EQ(toHex(digest, 32), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Sha256, MissingDataIsReportedNotHashed) {
  uint8_t digest[32];
  // The fill makes the clearing visible: after the failure all 32 bytes must be zero, so that no
  // stale bytes pass for a digest.
  std::memset(digest, 0x5A, sizeof digest);
  EXPECT_EQ(SHA256_digest(nullptr, 4, digest), -1);
  EXPECT_EQ(toHex(digest, 32), std::string(64, '0'));
}

}  // namespace
