// Byte-exact tests of the page format's primitives, read from bytes written out
// by hand and written by the encoder.
#include "page/teq_if.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "page_test_support.h"

namespace {

using pagetest::Bytes;
using pagetest::operator+;

// GoogleTest builds a new fixture for each test. Some tests rely on a clean start:
// String8KeepsWhatFitsAndConsumesTheRest expects teq_errno 0 without clearing it, and the unscaled
// point tests never set the page factors.
class TeqIfTest : public ::testing::Test {
 protected:
  pagetest::PageEnv env;
};

// consumed is the source position after the read and error the expected teq_errno. For cut input,
// consumed counts the bytes taken before the end was met.
struct VarintCase {
  Bytes bytes;
  int32_t value;
  int64_t consumed;
  int32_t error;
};

TEST_F(TeqIfTest, VarintReadsEveryLeadForm) {
  // The high bits of the lead byte choose the length: 0 gives 7 bits in one byte, 10 gives 14 in
  // two, 110 gives 21 in three, 1110 gives 28 in four, and 11110 is followed by a full 32-bit
  // value. So 0xC0 0x40 0x00 has no value bits in its lead and reads as 0x4000 = 16384.
  const VarintCase cases[] = {
      {{0xFF}, -1, 1, 0},
      {{0x00}, 0, 1, 0},
      {{0x7F}, 127, 1, 0},
      {{0x80, 0x80}, 128, 2, 0},
      {{0xBF, 0xFF}, 0x3FFF, 2, 0},
      {{0xC0, 0x40, 0x00}, 16384, 3, 0},
      {{0xDF, 0xFF, 0xFF}, 0x1FFFFF, 3, 0},
      {{0xE0, 0x20, 0x00, 0x00}, 2097152, 4, 0},
      {{0xEF, 0xFF, 0xFF, 0xFF}, 0x0FFFFFFF, 4, 0},
      {{0xF0, 0x12, 0x34, 0x56, 0x78}, 0x12345678, 5, 0},
      // The low bits of the 32-bit lead are ignored; the value may be negative.
      {{0xF7, 0x80, 0x00, 0x00, 0x01}, INT32_MIN + 1, 5, 0},
      {{0xF0, 0xFF, 0xFF, 0xFF, 0xFE}, -2, 5, 0},
      // 11111xxx other than 0xFF: five bytes follow, the value is 0.
      {{0xF8, 1, 2, 3, 4, 5, 0x2A}, 0, 6, 0},
      {{0xFE, 1, 2, 3, 4, 5}, 0, 6, 0},
      // Cut by the end at any byte: 0 and teq_errno 2.
      {{}, 0, 0, 2},
      {{0x80}, 0, 1, 2},
      {{0xC0, 0x40}, 0, 2, 2},
      {{0xF0, 1, 2, 3}, 0, 4, 2},
      {{0xF9, 1, 2}, 0, 3, 2},
  };
  for (const VarintCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    // Cleared for each case so that an error left by an earlier one can't be taken for this one's.
    teq_errno = 0;
    TeqMemorySource s(c.bytes);
    EXPECT_EQ(TeqIF_readVarint(s), c.value);
    // A failed read doesn't rewind: the cut F0 01 02 03 leaves the position at 4.
    EXPECT_EQ(s.position(), c.consumed);
    EXPECT_EQ(teq_errno, c.error);
  }
}

TEST_F(TeqIfTest, WriterUsesTheShortestFormTheReaderTakes) {
  // The values sit in pairs on both sides of each change of length, such as 127 in one byte and
  // 128 in two.
  const std::pair<int32_t, Bytes> cases[] = {
      {0, {0x00}},
      {127, {0x7F}},
      {128, {0x80, 0x80}},
      {0x3FFF, {0xBF, 0xFF}},
      {0x4000, {0xC0, 0x40, 0x00}},
      {0x1FFFFF, {0xDF, 0xFF, 0xFF}},
      {0x200000, {0xE0, 0x20, 0x00, 0x00}},
      {0x0FFFFFFF, {0xEF, 0xFF, 0xFF, 0xFF}},
      // Beyond 28 bits and negative numbers other than -1 take the 32-bit form.
      {0x10000000, {0xF0, 0x10, 0x00, 0x00, 0x00}},
      {-1, {0xFF}},
      {-2, {0xF0, 0xFF, 0xFF, 0xFF, 0xFE}},
  };
  for (const auto& [value, bytes] : cases) {
    SCOPED_TRACE(value);
    TeqVectorSink sink;
    TeqWriter(sink, 105).varint(value);
    EXPECT_EQ(sink.bytes, bytes);
    teq_errno = 0;
    TeqMemorySource s(sink.bytes);
    EXPECT_EQ(TeqIF_readVarint(s), value);
    EXPECT_EQ(teq_errno, 0);
  }
}

TEST_F(TeqIfTest, U32IsBigEndianAndZeroWhenCut) {
  Bytes bytes{0x01, 0x02, 0x03, 0x04};
  TeqMemorySource s(bytes);
  EXPECT_EQ(TeqIF_readU32(s), 0x01020304u);
  TeqVectorSink sink;
  TeqWriter(sink, 104).u32(0x01020304);
  EXPECT_EQ(sink.bytes, bytes);

  const Bytes cut{0x01, 0x02, 0x03};
  TeqMemorySource c(cut);
  // Three of the four bytes give 0, not the partial value 0x010203.
  EXPECT_EQ(TeqIF_readU32(c), 0u);
  EXPECT_EQ(teq_errno, 2);
}

// size is both the number of bytes the point takes and the value TeqIF_readPoint returns.
struct PointCase {
  int version;
  Bytes bytes;
  int16_t x, y;
  int size;
};

TEST_F(TeqIfTest, PointsOfBothFormsWithTheirExtensions) {
  // In the short form with extensions, 80 28 07 80 00 holds the word 0x002807: x is 0x2807 >> 11 =
  // 5, y is the low 11 bits, 7, and the extension 0x80 makes x -5. An extension of 0x7F adds 127 *
  // 2048 = 260096, which is beyond the limit, so the result stops at 32767. In the long form x
  // lies in bits 15-29 and y in bits 0-14, so 44 00 00 00 gives x = 2048.
  const PointCase cases[] = {
      // 24-bit word, x in bits 11-21, y in bits 0-10; bits 22 and 23 unused.
      {104, {0x00, 0x08, 0x01}, 1, 1, 3},
      {104, {0xC0, 0x08, 0x01}, 1, 1, 3},
      {104, {0x3F, 0xFF, 0xFF}, 2047, 2047, 3},
      {105, {0x00, 0x08, 0x01}, 1, 1, 3},
      {105, {0x3F, 0xFF, 0xFF}, 2047, 2047, 3},
      // Short form with extension bytes: bits 11-17 of the magnitude, bit 7 the sign.
      {105, {0x80, 0x00, 0x00, 0x81, 0x01}, -2048, 2048, 5},
      {105, {0x80, 0x28, 0x07, 0x80, 0x00}, -5, 7, 5},
      {105, {0x80, 0x07, 0xFF, 0x7F, 0xFF}, 32767, -32767, 5},
      // Long form: 15 bits per axis; with E two more bytes that carry nothing.
      {105, {0x40, 0x00, 0x80, 0x01}, 1, 1, 4},
      {105, {0x44, 0x00, 0x00, 0x00}, 2048, 0, 4},
      {105, {0x7F, 0xFF, 0xFF, 0xFF}, 32767, 32767, 4},
      {105, {0xC0, 0x00, 0x80, 0x01, 0xAA, 0xBB}, 1, 1, 6},
  };
  for (const PointCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    // The version must be set before the read because it decides how the top two bits are taken:
    // with lead 0xC0, version 104 ignores them and reads 3 bytes, while 105 reads the 6-byte long
    // form.
    TEQ_reader().version = c.version;
    teq_errno = 0;
    // The extra byte shows that the read stops exactly behind the point; one byte too few or too
    // many would make the getc below return something else.
    Bytes withNext = c.bytes + Bytes{0x42};
    TeqMemorySource s(withNext);
    int16_t x = 0, y = 0;
    EXPECT_EQ(TeqIF_readPoint(s, &x, &y), c.size);
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
    EXPECT_EQ(s.getc(), 0x42);
    EXPECT_EQ(teq_errno, 0);
  }
}

TEST_F(TeqIfTest, CutPointsReadNothingAndSetTheError) {
  // Each form is one byte short. The last case lacks only a byte that carries no coordinate, and
  // it still has to fail.
  for (const Bytes& bytes : {Bytes{0x00, 0x08}, Bytes{0x80, 0x00, 0x00, 0x81}, Bytes{0x40, 0x00, 0x80},
                             Bytes{0xC0, 0x00, 0x80, 0x01, 0xAA}}) {
    SCOPED_TRACE(::testing::PrintToString(bytes));
    TEQ_reader().version = 105;
    teq_errno = 0;
    TeqMemorySource s(bytes);
    // Left unset on purpose of the check: after a failed read only the return value and teq_errno
    // are looked at.
    int16_t x, y;
    EXPECT_EQ(TeqIF_readPoint(s, &x, &y), 0);
    EXPECT_EQ(teq_errno, 2);
  }
}

TEST_F(TeqIfTest, WriterPointsPickTheFormByValue) {
  // Values from 0 to 2047 on both axes take three bytes, as 100 << 11 | 200 = 0x0320C8. A larger
  // value without a negative one takes the four-byte long form, which has no sign, so any negative
  // axis needs the short form with extensions.
  const std::tuple<int, int, Bytes> cases[] = {
      {100, 200, {0x03, 0x20, 0xC8}},
      {2047, 2047, {0x3F, 0xFF, 0xFF}},
      {2048, 0, {0x44, 0x00, 0x00, 0x00}},
      {0, 2048, {0x40, 0x00, 0x08, 0x00}},
      {-5, 7, {0x80, 0x28, 0x07, 0x80, 0x00}},
      {-2048, 2048, {0x80, 0x00, 0x00, 0x81, 0x01}},
      // Limited to what the reader gives back.
      {40000, -1, {0xBF, 0xF8, 0x01, 0x0F, 0x80}},
      {-40000, 0, {0xBF, 0xF8, 0x00, 0x8F, 0x00}},
  };
  for (const auto& [x, y, bytes] : cases) {
    SCOPED_TRACE(::testing::Message() << x << "," << y);
    TeqVectorSink sink;
    TeqWriter(sink, 105).point(x, y);
    EXPECT_EQ(sink.bytes, bytes);
    TEQ_reader().version = 105;
    TeqMemorySource s(sink.bytes);
    int16_t rx, ry;
    ASSERT_EQ(TeqIF_readPoint(s, &rx, &ry), static_cast<int>(bytes.size()));
    // The range is symmetric, so -40000 comes back as -32767 and not as the int16_t minimum
    // -32768.
    EXPECT_EQ(rx, std::clamp(x, -32767, 32767));
    EXPECT_EQ(ry, std::clamp(y, -32767, 32767));
  }
  TeqVectorSink old;
  TeqWriter(old, 104).point(1, 1);
  EXPECT_EQ(old.bytes, (Bytes{0x00, 0x08, 0x01}));
}

TEST_F(TeqIfTest, PointsAreScaledHalfAwayFromZero) {
  TEQ_pageScale().xFactor = 1.5f;
  TEQ_pageScale().yFactor = 0.5f;
  TEQ_reader().version = 105;
  Bytes bytes{0x80, 0x18, 0x05, 0x80, 0x00};  // (-3, 5)
  TeqMemorySource s(bytes);
  int16_t x, y;
  // The return value counts bytes in the stream, so the scaling doesn't change it.
  ASSERT_EQ(TeqIF_readPoint(s, &x, &y), 5);
  // Both products end in exactly one half, which tells the rounding modes apart: truncation or
  // half-to-even would give -4 and 2.
  EXPECT_EQ(x, -5);  // -4.5
  EXPECT_EQ(y, 3);   // 2.5
}

TEST_F(TeqIfTest, String8KeepsWhatFitsAndConsumesTheRest) {
  std::string forty(40, 'a');
  for (int i = 0; i < 40; ++i) forty[i] = static_cast<char>('A' + i % 26);
  Bytes bytes = Bytes{40} + pagetest::text(forty) + Bytes{0x42};
  TeqMemorySource s(bytes);
  char buffer[32];
  // Filled with a non-zero character so that the terminator found below must have been written by
  // the reader.
  std::memset(buffer, 'x', sizeof buffer);
  TeqIF_readString(s, buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer), forty.substr(0, 31));
  // The 40 - 31 = 9 characters that didn't fit were consumed too, otherwise the next field would
  // start inside the string.
  EXPECT_EQ(s.getc(), 0x42);
  EXPECT_EQ(teq_errno, 0);

  TeqMemorySource skip(bytes);
  EXPECT_EQ(TeqIF_skipString(skip), 40);
  EXPECT_EQ(skip.getc(), 0x42);
  const Bytes empty;
  TeqMemorySource none(empty);
  // Without a length byte the result is -1, which no length byte can produce.
  EXPECT_EQ(TeqIF_skipString(none), -1);
}

TEST_F(TeqIfTest, CutString8KeepsWhatWasReadAndReportsTheMissingBytes) {
  // The length promises five characters and two follow, hence the 5 - 2 = 3 missing bytes in the
  // log text.
  Bytes bytes = Bytes{5} + pagetest::text("ab");
  TeqMemorySource s(bytes);
  char buffer[16];
  TeqIF_readString(s, buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "ab");
  EXPECT_EQ(teq_errno, 2);
  EXPECT_STREQ(LOG_lastErrorText(), "EOF in TeqIF.readString() !\n unreached size 3 bytes\n");
}

TEST_F(TeqIfTest, UtfIsConsumedWholeAndCutOnesAreReported) {
  // The length of a UTF string is two bytes, high byte first: 0x000A = 10.
  Bytes bytes = Bytes{0x00, 0x0A} + pagetest::text("0123456789") + Bytes{0x42};
  TeqMemorySource s(bytes);
  // Room for four characters and the terminator; the other six must still be consumed.
  char buffer[5];
  TeqIF_readUtf(s, buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "0123");
  EXPECT_EQ(s.getc(), 0x42);

  TeqMemorySource skip(bytes);
  TeqIF_skipUtf(skip);
  EXPECT_EQ(skip.getc(), 0x42);

  Bytes cut = Bytes{0x00, 0x06} + pagetest::text("abc");
  TeqMemorySource c(cut);
  char big[16];
  TeqIF_readUtf(c, big, sizeof big);
  EXPECT_STREQ(big, "abc");
  EXPECT_EQ(teq_errno, 2);
  // The log quotes the part that was read, so it depends on the buffer being terminated after a
  // cut.
  EXPECT_STREQ(LOG_lastErrorText(), "Reading UTF string failed;\n \"abc\"\n");

  // A length cut by the end counts as 0.
  teq_errno = 0;
  const Bytes oneByte{0x00};
  TeqMemorySource half(oneByte);
  TeqIF_readUtf(half, big, sizeof big);
  EXPECT_STREQ(big, "");
  EXPECT_EQ(teq_errno, 2);

  TeqVectorSink sink;
  TeqWriter(sink, 105).utf("abc");
  EXPECT_EQ(sink.bytes, (Bytes{0x00, 0x03, 'a', 'b', 'c'}));
}

TEST_F(TeqIfTest, ReadCharsStopsAtTheEnd) {
  Bytes bytes = pagetest::text("abc");
  TeqMemorySource s(bytes);
  char buffer[8];
  // Five characters are asked for and three exist. The buffer starts unset, so the string
  // comparison below also shows that the reader terminates what it got.
  EXPECT_EQ(TeqIF_readChars(s, buffer, 5), 3);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(teq_errno, 2);
}

TEST_F(TeqIfTest, UtfOnHeapOneTakesSymbolRoomAndImageMapping) {
  // The hook gives 20 for the name "a" only, so the one-character VK_PPO string needs a block of
  // at least 21 bytes.
  TEQ_hooks().symbolAddressLength = [](const char* name) { return std::strcmp(name, "a") == 0 ? 20 : -1; };
  TEQ_hooks().imageMapping = [](const char* name) -> const char* {
    return std::strcmp(name, "x.gif") == 0 ? "mapped.png" : nullptr;
  };
  Bytes bytes = Bytes{0x00, 0x01, 'a'} + Bytes{0x00, 0x05} + pagetest::text("x.gif") + Bytes{0x00, 0x01, 'a'};
  TeqMemorySource s(bytes);
  char* ppo = nullptr;
  char* file = nullptr;
  char* plain = nullptr;
  ASSERT_NE(TeqIF_readUtfAlloc(s, &ppo, VK_PPO), nullptr);
  ASSERT_NE(TeqIF_readUtfAlloc(s, &file, VK_FILE), nullptr);
  // The same name "a" is read again as VK_STRING, where the copy must keep its text.
  ASSERT_NE(TeqIF_readUtfAlloc(s, &plain, VK_STRING), nullptr);
  EXPECT_STREQ(ppo, "a");
  // The registration can replace the name by its 20-character address in place.
  std::memset(ppo, 'z', 20);
  ppo[20] = '\0';
  // Checked after the 21 bytes were written through ppo, so the neighbouring strings must have
  // survived that.
  EXPECT_STREQ(file, "mapped.png");
  EXPECT_STREQ(plain, "a");
}

TEST_F(TeqIfTest, ColourIsRedGreenBlueKeptAsBgr) {
  Bytes bytes{0x11, 0x22, 0x33};
  TeqMemorySource s(bytes);
  ColorRef c = 0;
  ASSERT_TRUE(TeqIF_readColor(s, &c));
  // Red comes first in the stream but lies in the lowest byte: 0x33 << 16 | 0x22 << 8 | 0x11.
  EXPECT_EQ(c, 0x00332211u);
  TeqVectorSink sink;
  TeqWriter(sink, 105).color(c);
  EXPECT_EQ(sink.bytes, bytes);
  const Bytes two{0x11, 0x22};
  TeqMemorySource cut(two);
  EXPECT_FALSE(TeqIF_readColor(cut, &c));
  EXPECT_EQ(teq_errno, 2);
}

// Holds the arguments of the latest font lookup. The -1 defaults differ from every style and size
// the tests expect.
struct FontRequest {
  std::string name;
  int style = -1;
  int size = -1;
};
FontRequest lastFont;
FontEntry cacheEntry;

// Stands in for the font cache through the getFont hook. It returns the same cacheEntry on each
// call, so a later lookup overwrites what an earlier pointer shows; the tests read lastFont and
// cacheEntry right after a read.
FontEntry* recordingFont(const char* name, int style, int size) {
  lastFont = {name, style, size};
  // A cache that keeps only bold and italic.
  cacheEntry.size = static_cast<int16_t>(size);
  // Style 0x0D is stored as 0x0D & 3 = 1, which forces the reader to deal with the lost bits.
  cacheEntry.style = static_cast<int16_t>(style & 3);
  std::snprintf(cacheEntry.name, sizeof cacheEntry.name, "%s", name);
  return &cacheEntry;
}

// form is the code byte in front of the font, 11 for the old layout and 32 for the new one. It is
// passed as an argument and isn't part of bytes.
struct FontCase {
  int form;
  Bytes bytes;
  std::string name;
  int style, size;
  int32_t error;
};

TEST_F(TeqIfTest, FontsOfBothForms) {
  TEQ_hooks().getFont = recordingFont;
  TEQ_reader().version = 105;
  std::string longName(40, 'F');
  // Flags 0x52 combine style 2, a name with a two-byte length and an extension, here one entry
  // with tag 7 and two data bytes. Without 0x10 the name has a one-byte length, as in the "Sans"
  // case. The new form's size is a varint, so 0x80 0x90 gives 144.
  const FontCase cases[] = {
      {11, Bytes{5} + pagetest::text("Arial") + Bytes{2, 12}, "Arial", 2, 12, 0},
      // Old-form styles above 3 become 0; names keep 31 characters.
      {11, Bytes{40} + pagetest::text(longName) + Bytes{7, 9}, std::string(31, 'F'), 0, 9, 0},
      // New form: flags (style bits 0-3, 0x10 utf name, 0x40 extension), size, name.
      {32, Bytes{0x11, 14, 0x00, 0x05} + pagetest::text("Arial"), "Arial", 1, 14, 0},
      {32, Bytes{0x03, 14, 0x04} + pagetest::text("Sans"), "Sans", 3, 14, 0},
      {32, Bytes{0x52, 14, 0x00, 0x02} + pagetest::text("Ab") + Bytes{0x01, 0x07, 0x02, 0xAA, 0xBB}, "Ab", 2, 14, 0},
      {32, Bytes{0x10, 0x80, 0x90, 0x00, 0x01, 'X'}, "X", 0, 144, 0},
  };
  for (const FontCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    teq_errno = 0;
    Bytes withNext = c.bytes + Bytes{0x42};
    TeqMemorySource s(withNext);
    FontEntry* f = TeqIF_readFont(s, c.form);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(lastFont.name, c.name);
    EXPECT_EQ(lastFont.style, c.style);
    EXPECT_EQ(lastFont.size, c.size);
    EXPECT_EQ(s.getc(), 0x42);
    EXPECT_EQ(teq_errno, c.error);
  }
}

TEST_F(TeqIfTest, FontFailuresAndStyleCopies) {
  TEQ_hooks().getFont = recordingFont;
  TEQ_reader().version = 105;
  // Old form without its size byte.
  const Bytes noSize{1, 'A', 0};
  TeqMemorySource old(noSize);
  // An incomplete font yields no entry and error 1, unlike the 2 that a cut varint or point sets.
  EXPECT_EQ(TeqIF_readFont(old, 11), nullptr);
  EXPECT_EQ(teq_errno, 1);

  // New form cut after the flags.
  teq_errno = 0;
  const Bytes flagsOnly{0x10};
  TeqMemorySource cut(flagsOnly);
  EXPECT_EQ(TeqIF_readFont(cut, 32), nullptr);

  // A failing extension sets 1 but the font is still made.
  teq_errno = 0;
  // One extension entry is announced, and its tag 0xFF reads as -1, which is refused. Name and
  // size are complete by then.
  Bytes badExtension = Bytes{0x40, 12, 1, 'A'} + Bytes{0x01, 0xFF};
  TeqMemorySource bad(badExtension);
  EXPECT_NE(TeqIF_readFont(bad, 32), nullptr);
  EXPECT_EQ(teq_errno, 1);

  // Underline and strike-out survive on a heap copy when the cache drops them.
  teq_errno = 0;
  const Bytes underline{0x0D, 12, 1, 'A'};
  TeqMemorySource under(underline);
  FontEntry* f = TeqIF_readFont(under, 32);
  ASSERT_NE(f, nullptr);
  // The entry belongs to the cache and may be shared, so the full style must go on a separate
  // copy; cacheEntry keeps style 1.
  EXPECT_NE(f, &cacheEntry);
  EXPECT_EQ(f->style, 0x0D);
  EXPECT_EQ(cacheEntry.style, 1);

  // The size follows the y factor.
  TEQ_pageScale().yFactor = 2.0f;
  const Bytes plain{0x00, 12, 1, 'A'};
  TeqMemorySource scaled(plain);
  ASSERT_NE(TeqIF_readFont(scaled, 32), nullptr);
  // 12 * 2.0 = 24 is what the cache is asked for, so scaling comes before the lookup.
  EXPECT_EQ(lastFont.size, 24);
}

TEST_F(TeqIfTest, FontsWrittenByTheEncoderReadBack) {
  TEQ_hooks().getFont = recordingFont;
  for (int version : {104, 105}) {
    TeqVectorSink sink;
    TeqWriter w(sink, version);
    // The last two fields are on only for version 105, where the encoder is expected to write form
    // 32 instead of 11.
    TeqWFont font{"Liberation Sans", 3, 17, version >= 105, version >= 105};
    w.font(font);
    TEQ_reader().version = version;
    teq_errno = 0;
    TeqMemorySource s(sink.bytes);
    // The encoder writes the form code first. It has to be taken off here because TeqIF_readFont
    // expects the source to stand behind it.
    int code = s.getc();
    EXPECT_EQ(code, version >= 105 ? 32 : 11);
    ASSERT_NE(TeqIF_readFont(s, code), nullptr);
    EXPECT_EQ(lastFont.name, "Liberation Sans");
    EXPECT_EQ(lastFont.style, 3);
    EXPECT_EQ(lastFont.size, 17);
    EXPECT_EQ(s.remaining(), 0);
    TeqMemorySource skip(sink.bytes);
    skip.getc();
    TeqIF_skipFont(skip);
    // Skipping must cover exactly the bytes that reading does, or whatever follows the font would
    // be misread.
    EXPECT_EQ(skip.remaining(), 0);
  }
}

struct ExtensionCase {
  Bytes bytes;
  int result;
  int64_t consumed;
};

TEST_F(TeqIfTest, ExtensionBlocksAreSkippedWholeOrFail) {
  // A block is a varint count, then a varint tag, a varint length and the data for each entry. The
  // second case takes 1 + (1 + 1 + 2) + (1 + 1) = 7 bytes.
  const ExtensionCase cases[] = {
      {{0x00}, 0, 1},
      {{0x02, 0x01, 0x02, 0xAA, 0xBB, 0x05, 0x00}, 0, 7},
      {{0x01, 0x80, 0x90, 0x00}, 0, 4},  // a two-byte tag
      {{0xFF}, 0, 1},                    // a count of -1 holds nothing
      {{0x01, 0xFF, 0x00}, -1, 2},       // negative tag
      {{0x01, 0x01, 0xFF}, -1, 3},       // negative length
      {{0x01, 0x01, 0x03, 0xAA}, -1, 4},  // bytes missing
      {{0x02, 0x01, 0x00}, -1, 3},       // entry missing
      {{}, -1, 0},
  };
  for (const ExtensionCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    teq_errno = 0;
    TeqMemorySource s(c.bytes);
    EXPECT_EQ(TeqIF_skipExtension(s), c.result);
    // On failure the source stays where the fault was found: a negative tag stops at 2, before the
    // length is read.
    EXPECT_EQ(s.position(), c.consumed);
  }
  TeqVectorSink sink;
  // Tag 200 doesn't fit in seven bits and becomes 0x80 0xC8, and the empty entry still writes its
  // length 0.
  TeqWriter(sink, 105).extension({{1, {0xAA, 0xBB}}, {200, {}}});
  EXPECT_EQ(sink.bytes, (Bytes{0x02, 0x01, 0x02, 0xAA, 0xBB, 0x80, 0xC8, 0x00}));
}

}  // namespace
