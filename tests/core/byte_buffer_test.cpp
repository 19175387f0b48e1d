#include "core/byte_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct Fixture {
  explicit Fixture(int capacity, bool bigEndian) : storage(static_cast<size_t>(capacity) + 4, 0xEE) {
    buffer = ByteBuffer{storage.data(), capacity, 0, static_cast<uint8_t>(bigEndian)};
  }
  Bytes written() const { return Bytes(storage.begin(), storage.begin() + buffer.length); }
  Bytes storage;  // 4 guard bytes behind the capacity
  ByteBuffer buffer;
};

TEST(ByteBuffer, WritesInTheBuffersByteOrder) {
  struct Case {
    bool bigEndian;
    Bytes expected;
  } cases[] = {
      {true, {0x11, 0x22, 0x33, 0x44, 0xAB, 0xCD, 'h', 'i', 0, 1, 2, 0x3F, 0x80, 0x00, 0x00}},
      {false, {0x44, 0x33, 0x22, 0x11, 0xCD, 0xAB, 'h', 'i', 0, 1, 2, 0x00, 0x00, 0x80, 0x3F}},
  };
  for (const Case& c : cases) {
    Fixture f(32, c.bigEndian);
    BB_putU32(&f.buffer, 0x11223344);
    BB_putU16(&f.buffer, 0xABCD);
    BB_putString(&f.buffer, "hi", 1);
    const uint8_t raw[] = {1, 2};
    BB_putBytes(&f.buffer, raw, 2);
    BB_setSendBuffer(&f.buffer);
    BB_putFloat(1.0f);
    BB_setSendBuffer(nullptr);
    EXPECT_EQ(f.written(), c.expected) << "bigEndian " << c.bigEndian;
  }
}

TEST(ByteBuffer, RoundTripsInBothOrders) {
  for (bool bigEndian : {true, false}) {
    Fixture f(16, bigEndian);
    BB_putU16(&f.buffer, 0xFEDC);
    BB_putU32(&f.buffer, 0x89ABCDEF);
    BB_putU16(&f.buffer, 0x0001);
    ByteBuffer reader{f.storage.data(), f.buffer.length, 0, static_cast<uint8_t>(bigEndian)};
    EXPECT_EQ(BB_getU16(&reader), 0xFEDC);
    EXPECT_EQ(BB_getU32(&reader), 0x89ABCDEFu);
    EXPECT_EQ(BB_getU16(&reader), 0x0001);
    EXPECT_EQ(reader.length, 8);
  }
}

TEST(ByteBuffer, WritersDoNothingWhenTheValueDoesNotFit) {
  Fixture f(5, true);
  BB_putU16(&f.buffer, 0x0102);
  BB_putU32(&f.buffer, 0x11223344);  // 3 bytes left
  EXPECT_EQ(f.buffer.length, 2);
  BB_putBytes(&f.buffer, "abcd", 4);
  EXPECT_EQ(f.buffer.length, 2);
  BB_putString(&f.buffer, "xyzw", 1);  // the text does not fit, the terminator does
  EXPECT_EQ(f.written(), (Bytes{0x01, 0x02, 0x00}));
  BB_putString(&f.buffer, "uv", 1);  // text fits, no byte left for the terminator
  EXPECT_EQ(f.written(), (Bytes{0x01, 0x02, 0x00, 'u', 'v'}));
  BB_putU16(&f.buffer, 0xFFFF);
  BB_setSendBuffer(&f.buffer);
  BB_putFloat(2.0f);
  BB_setSendBuffer(nullptr);
  BB_putFloat(2.0f);  // no send buffer: nothing happens
  EXPECT_EQ(f.buffer.length, 5);
  EXPECT_EQ(f.storage[5], 0xEE);  // guard bytes untouched
}

TEST(ByteBuffer, WritersRejectBrokenBuffersAndCounts) {
  Fixture f(8, false);
  f.buffer.length = 9;  // beyond the capacity
  BB_putU16(&f.buffer, 1);
  EXPECT_EQ(f.buffer.length, 9);
  f.buffer.length = 0;
  BB_putBytes(&f.buffer, "ab", -1);
  ByteBuffer empty{nullptr, 8, 0, 0};
  BB_putU32(&empty, 1);
  BB_putString(&empty, "a", 1);
  EXPECT_EQ(empty.length, 0);
  ByteBuffer nearLimit{f.storage.data(), INT32_MAX, INT32_MAX - 1, 0};
  BB_putU32(&nearLimit, 1);  // length + 4 would overflow int32
  EXPECT_EQ(nearLimit.length, INT32_MAX - 1);
  EXPECT_EQ(f.buffer.length, 0);
}

TEST(ByteBuffer, ReadersAnswerZeroAndStayPutWhenShort) {
  uint8_t data[] = {0x12, 0x34, 0x56};
  ByteBuffer reader{data, 3, 0, 1};
  EXPECT_EQ(BB_getU32(&reader), 0u);
  EXPECT_EQ(reader.length, 0);
  EXPECT_EQ(BB_getU16(&reader), 0x1234);
  EXPECT_EQ(BB_getU16(&reader), 0);  // one byte left
  EXPECT_EQ(reader.length, 2);
  ByteBuffer broken{data, 3, -2, 1};
  EXPECT_EQ(BB_getU16(&broken), 0);
  EXPECT_EQ(broken.length, -2);
}

}  // namespace
