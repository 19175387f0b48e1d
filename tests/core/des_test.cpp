#include "core/des.h"
#include "support/required_peer.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <array>
#include <cstring>
#include <random>
#include <string>

namespace {

using Block = std::array<uint8_t, 8>;

// Encrypts 8 bytes the way a caller does: packed into two words, most significant byte first.
Block encrypt(const Block& in) {
  uint32_t words[2];
  for (int w = 0; w < 2; ++w)
    words[w] = static_cast<uint32_t>(in[4 * w]) << 24 | static_cast<uint32_t>(in[4 * w + 1]) << 16 |
               static_cast<uint32_t>(in[4 * w + 2]) << 8 | in[4 * w + 3];
  DES_processBlock(words);
  Block out;
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(words[i / 4] >> (24 - 8 * (i % 4)));
  return out;
}

// Key bytes are read lowest bit first, so a standard DES key appears here with each
// byte bit-reversed (0x13 -> 0xC8 and so on).
TEST(Des, ReproducesStandardKnownAnswers) {
  struct Case {
    const char* standardKey;
    Block key;
    Block plain;
    Block cipher;
  } cases[] = {
      {"133457799BBCDFF1",
       {0xC8, 0x2C, 0xEA, 0x9E, 0xD9, 0x3D, 0xFB, 0x8F},
       {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF},
       {0x85, 0xE8, 0x13, 0x54, 0x0F, 0x0A, 0xB4, 0x05}},
      {"0101010101010101",
       {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80},
       {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
       {0x95, 0xF8, 0xA5, 0xE5, 0xDD, 0x31, 0xD9, 0x00}},
      {"8001010101010101",
       {0x01, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80},
       {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
       {0x95, 0xA8, 0xD7, 0x28, 0x13, 0xDA, 0xA9, 0x4D}},
  };
  for (const Case& c : cases) {
    DES_setKey(c.key.data());
    EXPECT_EQ(encrypt(c.plain), c.cipher) << c.standardKey;
  }
}

// VNC authentication: the 16-byte challenge as two blocks, the password cut or
// padded with zero bytes to 8 and passed unchanged. Expected responses were made
// with OpenSSL's DES-ECB under the bit-reversed password.
TEST(Des, AnswersVncChallengesWithThePasswordBytesAsTheyAre) {
  const uint8_t challenge[16] = {0xD4, 0xA5, 0xE1, 0xC0, 0xF3, 0x7B, 0x2A, 0x98,
                                 0x06, 0x11, 0x5E, 0x2C, 0x7D, 0x40, 0xB8, 0xF3};
  struct Case {
    const char* password;
    uint8_t response[16];
  } cases[] = {
      {"secret",
       {0x40, 0x15, 0x2A, 0x0A, 0xE7, 0xF6, 0x51, 0xF3, 0xC3, 0xF8, 0x78, 0x99, 0x85, 0x7B, 0x87, 0x37}},
      {"Lumaview2024!",
       {0x90, 0x83, 0x0B, 0x1E, 0x34, 0xF3, 0x17, 0x16, 0x4F, 0x61, 0xB0, 0xEF, 0xF7, 0xE0, 0x0C, 0x1A}},
  };
  for (const Case& c : cases) {
    uint8_t key[8] = {};
    std::memcpy(key, c.password, std::min<size_t>(8, std::strlen(c.password)));
    DES_setKey(key);
    for (int half = 0; half < 2; ++half) {
      Block in;
      std::memcpy(in.data(), challenge + 8 * half, 8);
      Block expected;
      std::memcpy(expected.data(), c.response + 8 * half, 8);
      EXPECT_EQ(encrypt(in), expected) << c.password << " block " << half;
    }
  }
}

// With the key bits read lowest first, bit 7 of each key byte is the one DES ignores.
TEST(Des, IgnoresTheHighBitOfEachKeyByte) {
  const Block plain = {1, 2, 3, 4, 5, 6, 7, 8};
  const uint8_t key[8] = {'p', 'a', 's', 's', 'w', 'o', 'r', 'd'};
  DES_setKey(key);
  Block reference = encrypt(plain);
  for (int i = 0; i < 8; ++i) {
    uint8_t changed[8];
    std::memcpy(changed, key, 8);
    changed[i] ^= 0x80;
    DES_setKey(changed);
    EXPECT_EQ(encrypt(plain), reference) << "byte " << i;
    changed[i] ^= 0x81;  // now bit 0 differs
    DES_setKey(changed);
    EXPECT_NE(encrypt(plain), reference) << "byte " << i;
  }
}

// Random keys and blocks against OpenSSL's DES from its legacy provider.
TEST(Des, MatchesOpenSslOnRandomKeysAndBlocks) {
  OSSL_LIB_CTX* library = OSSL_LIB_CTX_new();
  ASSERT_NE(library, nullptr);
  OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(library, "legacy");
  OSSL_PROVIDER* standard = OSSL_PROVIDER_load(library, "default");
  EVP_CIPHER* cipher = legacy != nullptr ? EVP_CIPHER_fetch(library, "DES-ECB", nullptr) : nullptr;
  if (cipher == nullptr) {
    if (legacy) OSSL_PROVIDER_unload(legacy);
    if (standard) OSSL_PROVIDER_unload(standard);
    OSSL_LIB_CTX_free(library);
  }
  LV_REQUIRE_PEER(cipher != nullptr, "OpenSSL's legacy provider is not available", "libssl3");
  std::mt19937 random(463);
  for (int trial = 0; trial < 500; ++trial) {
    uint8_t key[8], reversedKey[8];
    Block plain;
    for (int i = 0; i < 8; ++i) {
      key[i] = static_cast<uint8_t>(random());
      plain[static_cast<size_t>(i)] = static_cast<uint8_t>(random());
      uint8_t r = 0;
      for (int bit = 0; bit < 8; ++bit) r = static_cast<uint8_t>(r | ((key[i] >> bit) & 1) << (7 - bit));
      reversedKey[i] = r;
    }
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    ASSERT_EQ(EVP_EncryptInit_ex(context, cipher, nullptr, reversedKey, nullptr), 1);
    EVP_CIPHER_CTX_set_padding(context, 0);
    Block expected;
    int n = 0;
    ASSERT_EQ(EVP_EncryptUpdate(context, expected.data(), &n, plain.data(), 8), 1);
    ASSERT_EQ(n, 8);
    EVP_CIPHER_CTX_free(context);

    DES_setKey(key);
    ASSERT_EQ(encrypt(plain), expected) << "trial " << trial;
  }
  EVP_CIPHER_free(cipher);
  OSSL_PROVIDER_unload(legacy);
  OSSL_PROVIDER_unload(standard);
  OSSL_LIB_CTX_free(library);
}

}  // namespace
