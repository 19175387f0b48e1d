// Number formats, page format strings and word wrap of the value-text painters.
#include "widgets/value_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "draw/draw_fixture.h"
#include "draw/draw_prim.h"

using namespace drawtest;

namespace {

// One number format case. The table passes either 0 or 'b' as the suffix: 0 keeps trailing zeros
// (12.5 gives "12.500"), and 'b' drops them, along with a decimal point left bare (12.0 gives
// "12").
struct NdigitCase {
  int n;
  double value;
  char suffix;
  const char* expected;
};

TEST(ValueFormat, NdigitKeepsItsDigitsOrFallsBackToTheExponent) {
  // In the expected texts n counts the digits and, in exponent form, the E as well, while the sign
  // and the decimal point are free. So n = 5 turns 1234567 into "1.23E+6" (1, 2, 3, E, 6), and n =
  // 2 leaves room for no mantissa at all in "E+4". A three-digit exponent takes its place from the
  // mantissa in the same way: "1E-123" is again five.
  const NdigitCase cases[] = {
      {5, 123.456, 0, "123.46"},      {5, 0.00123, 0, "0.0012"}, {5, 1234567, 0, "1.23E+6"},
      {5, 12.5, 'b', "12.5"},         {5, 12.5, 0, "12.500"},    {5, 12.0, 'b', "12"},
      {2, 12345, 0, "E+4"},           {3, -12345, 0, "-1E+4"},   {4, 1.5e-12, 0, "1E-12"},
      {8, 1.5e-120, 0, "1.500E-120"}, {6, -0.5, 'b', "-0.5"},    {8, 0, 0, "0.0000000"},
      {5, 1.23456e-123, 0, "1E-123"},
  };
  for (const NdigitCase& c : cases) {
    char out[VALUE_TEXT_SIZE] = "";
    FMT_formatNdigit(out, c.n, c.value, c.suffix);
    EXPECT_STREQ(out, c.expected) << c.n << " " << c.value;
  }
  // The table runs from n = 2 to 8; the values just outside must not touch the buffer. The filler
  // text tells "not written" apart from "emptied", which is what FMT_formatMetric does in the same
  // situation.
  for (int n : {1, 9}) {
    char out[VALUE_TEXT_SIZE] = "kept";
    FMT_formatNdigit(out, n, 1.0, 0);
    EXPECT_STREQ(out, "kept") << n;
  }
}

struct MetricCase {
  int n;
  const char* unit;
  char suffix;
  double value;
  const char* expected;
};

TEST(ValueFormat, MetricChoosesThePrefixAndDigits) {
  // Here n counts significant digits before the prefix, so 1234 with n = 3 is "1.23 kV". At the
  // ends of the prefix range the digits give way: 5e26 with n = 2 still prints "500 Yg", and 1e33
  // falls back to a plain exponent with six decimals. The micro text is split into two literals
  // because a hex escape would otherwise swallow the F as another hex digit.
  const MetricCase cases[] = {
      {3, "V", 0, 1234, "1.23 kV"},
      {3, "F", 0, 0.000047,
       "47.0 \xC2\xB5"
       "F"},
      {3, "V", 0, 0, "0.00 V"},
      {3, nullptr, 0, 0, "0.00"},
      {2, "W", 0, 160000, "0.2 MW"},  // the quotient 160 moves to the next prefix
      {2, "W", 0, 16000, "16 kW"},
      {2, "W", 0, 1.6, "1.6 W"},
      {2, "g", 0, 5e26, "500 Yg"},  // no prefix above Y
      {4, "A", 0, -0.25, "-250.0 mA"},
      {5, nullptr, 0, 2.5e6, "2.5000 M"},
      {8, "m", 0, 1.5e28, "15000.000 Ym"},
      {3, "V", 0, 1e33, "1.000000e+33 V"},
      {3, nullptr, 0, -1e33, "-1.000000e+33"},
      {4, nullptr, 'b', 12.5, "12.5"},
      {4, "V", 'b', 12.5, "12.50 V"},  // 'b' trims only texts ending in their number
  };
  for (const MetricCase& c : cases) {
    char out[VALUE_TEXT_SIZE] = "old";
    FMT_formatMetric(out, c.n, c.unit, c.suffix, c.value);
    EXPECT_STREQ(out, c.expected) << c.n << " " << c.value;
  }
  char out[VALUE_TEXT_SIZE] = "old";
  FMT_formatMetric(out, 9, "V", 0, 1.0);
  EXPECT_STREQ(out, "") << "emptied even when n is out of range";
}

TEST(ValueFormat, ApplyFormatHandlesTimesAndValues) {
  struct Case {
    const char* format;
    const char* text;
    int answer;
    // The value arrives as text. %tu reads it as seconds since 1970 and %tod as milliseconds:
    // 86461 is one day (86400) plus 61 seconds, hence 02.01. at 00:01:01, and 1500 is 1.5 seconds.
    // The expected times carry no zone offset.
    const char* expected;
  } cases[] = {
      {"%tu%H:%M", "0", 1, "00:00"},
      {"at %tu%d.%m.%Y %H:%M:%S", "86461", 1, "at 02.01.1970 00:01:01"},
      {"%tod%H:%M:%S.0", "1500", 1, "00:00:01.5"},
      {"%tu%Q", "0", 1, "%Q"},  // not a time format: copied as it is
      {"%5.1f V", "3.14159", 1, "  3.1 V"},
      {"[%s]", "abc", 1, "[abc]"},
  };
  for (const Case& c : cases) {
    char out[VALUE_TEXT_SIZE] = "";
    EXPECT_EQ(FMT_applyFormat(out, c.format, c.text), c.answer) << c.format;
    EXPECT_STREQ(out, c.expected) << c.format;
  }
  char same[VALUE_TEXT_SIZE] = "abc";
  EXPECT_EQ(FMT_applyFormat(same, "<%s>", same), 1);
  EXPECT_STREQ(same, "<abc>") << "formatted from a copy of its own buffer";
  char timeInPlace[VALUE_TEXT_SIZE] = "60";
  EXPECT_EQ(FMT_applyFormat(timeInPlace, "t=%tu%M", timeInPlace), 1);
  EXPECT_STREQ(timeInPlace, "t=01");

  // A prefix of 256 characters before the time format is refused with 0, one of 255 is accepted.
  // The accepted result is still only 255 long, so the hour digits were cut off: an answer of 1
  // does not promise that the whole text fitted.
  std::string longPrefix(256, 'x');
  char out[VALUE_TEXT_SIZE] = "";
  EXPECT_EQ(FMT_applyFormat(out, (longPrefix + "%tu%H").c_str(), "0"), 0);
  EXPECT_EQ(FMT_applyFormat(out, (longPrefix.substr(1) + "%tu%H").c_str(), "0"), 1);
  EXPECT_EQ(std::strlen(out), 255u);
}

class Wrap : public DrawFixture {
 protected:
  void SetUp() override {
    DrawFixture::SetUp();
    makeBuffer(64, 64);
  }
  // Box widths are derived from measured sample texts, so the cases do not depend on the pixel
  // sizes of a particular font.
  static int32_t px(const char* text) { return GW_TextWidth(text, 10000, nullptr); }
  // The buffer starts uninitialised, so this relies on TXT_wrapLines terminating its output even
  // for an empty text, which one of the cases passes.
  std::string wrap(const char* text, int32_t width, int32_t* lines = nullptr) {
    char out[VALUE_TEXT_SIZE];
    int32_t n = TXT_wrapLines(out, sizeof out, text, width);
    if (lines != nullptr) *lines = n;
    return out;
  }
  // The result has one part more than the text has breaks; a trailing break therefore gives an
  // empty last part, and an empty text gives one empty part.
  static std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> out(1);
    for (char c : text) {
      if (c == '\n')
        out.emplace_back();
      else
        out.back() += c;
    }
    return out;
  }
};

TEST_F(Wrap, BreaksAtSeparatorsAndWordEnds) {
  struct Case {
    const char* text;
    const char* widthOf;  // the box is one pixel wider than this text
    const char* expected;
    // A break at the end of the text stays in the output but opens no further line, so "aa bb\n"
    // counts 1 and the empty text 0. Runs shrink: two line feeds become one break, and three
    // blanks at a break leave one. A carriage return, alone or before a line feed, and a written
    // backslash-n each count as one break.
    int32_t lines;
  } cases[] = {
      {"aa bb cc", "aa bb", "aa bb \ncc", 2},  // the blank stays before the break
      {"aa\n\nbb", "aa bb cc dd", "aa\nbb", 2},
      {"  aa", "aa bb cc dd", "aa", 1},
      {"aa\\nbb", "aa bb cc dd", "aa\nbb", 2},
      {"aa\r\nbb\rcc", "aa bb cc dd", "aa\nbb\ncc", 3},
      {"ab-cd", "ab-", "ab-\ncd", 2},
      {"x/y+z", "x/y+", "x/y+\nz", 2},
      {"aa bb\n", "aa bb cc dd", "aa bb\n", 1},
      {"aa bb   cc", "aa bb", "aa bb \ncc", 2},
      {"", "aa", "", 0},
  };
  for (const Case& c : cases) {
    int32_t lines = -1;
    EXPECT_EQ(wrap(c.text, px(c.widthOf) + 1, &lines), c.expected) << c.text;
    EXPECT_EQ(lines, c.lines) << c.text;
  }
}

TEST_F(Wrap, AWordWiderThanTheBoxSplitsBetweenCharacters) {
  const char* words[] = {"abcdefghijklmnop",
                         "\xC3\xA4\xC3\xB6\xC3\xBC\xE2\x82\xAC\xC3\xA4\xC3\xB6"
                         "\xC3\xBC\xE2\x82\xAC"};
  for (const char* word : words) {
    int32_t width = px("@%") + 1;
    int32_t lines = 0;
    std::string out = wrap(word, width, &lines);
    std::vector<std::string> parts = split(out);
    ASSERT_GT(parts.size(), 1u) << out;
    EXPECT_EQ(lines, int32_t(parts.size()));
    std::string joined;
    for (const std::string& part : parts) {
      ASSERT_FALSE(part.empty()) << out;
      // In UTF-8 the bytes of the form 10xxxxxx continue a character, so a part that begins with
      // one was split in the middle of it.
      EXPECT_NE(static_cast<unsigned char>(part[0]) & 0xC0, 0x80) << "cut inside a character: " << out;
      EXPECT_LT(px(part.c_str()), width) << part;
      joined += part;
    }
    EXPECT_EQ(joined, word);
  }
  int32_t lines = 0;
  EXPECT_EQ(wrap("abc", 1, &lines), "a\nb\nc") << "a character wider than the box keeps its own line";
  EXPECT_EQ(lines, 3);
}

TEST_F(Wrap, WrapTextHasRoomForABreakAfterEveryCharacter) {
  int32_t width = px("@%") + 1;
  std::string word(200, '@');  // far more than 40 forced breaks
  // The wrapped text belongs to the caller and is released with free, not delete.
  std::unique_ptr<char, decltype(&std::free)> out(TXT_wrapText(word.c_str(), width), &std::free);
  ASSERT_TRUE(out);
  std::string text = out.get();
  std::string joined;
  for (const std::string& part : split(text)) joined += part;
  EXPECT_EQ(joined, word) << "nothing cut off";
  // Since the parts join up to the original word, the difference in length is exactly the number
  // of breaks that were inserted.
  EXPECT_GT(text.size() - word.size(), 40u);
}

TEST_F(Wrap, NarrowBoxesAndSmallBuffers) {
  EXPECT_EQ(TXT_wrapText("a b", px("@%")), nullptr) << "a box not wider than @% is not wrapped";
  std::unique_ptr<char, decltype(&std::free)> out(TXT_wrapText("a b", px("@%") + 1), &std::free);
  ASSERT_TRUE(out);
  char small[8];
  std::memset(small, '#', sizeof small);
  // The function is told 6 bytes although the array has 8, so that a write past its limit shows up
  // in the filler. With 6 - 2 = 4 characters the terminator lands at index 4.
  TXT_wrapLines(small, 6, "abcdefgh", 10000);
  EXPECT_STREQ(small, "abcd") << "writing stops two bytes before the end";
  EXPECT_EQ(small[6], '#');
}

}  // namespace
