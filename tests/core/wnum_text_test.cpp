/*
 * Checks conversions between text and numbers in both directions: integer, hex and floating-point
 * scanning, then printing in exponent, fixed, shortest and integer forms. Most tests walk a table
 * of inputs with the exact result expected, and share no state with one another. Scans are judged
 * by three things: the success flag, the value stored, and where the end pointer stops. The
 * shortest-form test joins the two halves by scanning its printed text again and comparing it with
 * the value that went in.
 */
#include "core/wnum_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>

namespace {

TEST(WnumScan, IntegersWrapLikeThe32BitRuntime) {
  struct Case {
    const char* text;
    int ok;
    int32_t asInt32;
    uint32_t asUInt32;
    int16_t asInt16;
    uint16_t asUInt16;
    // The text the end pointer must be left at. When nothing can be read this is the whole input,
    // so "+-1" gives back its signs too.
    const char* rest;
  };
  // Out-of-range numbers still succeed and keep their low bits. 40000 as 16 signed bits is 40000 -
  // 65536 = -25536, and 4294967296, which is 2^32, becomes 0 at every width here.
  const Case cases[] = {
      {"1234", 1, 1234, 1234u, 1234, 1234, ""},
      {"  -42xyz", 1, -42, 4294967254u, -42, 65494, "xyz"},
      {"+7 8", 1, 7, 7u, 7, 7, " 8"},
      {"40000", 1, 40000, 40000u, -25536, 40000, ""},
      {"2147483648", 1, INT32_MIN, 2147483648u, 0, 0, ""},
      {"4294967295", 1, -1, 4294967295u, -1, 65535, ""},
      {"4294967296", 1, 0, 0u, 0, 0, ""},
      {"-1", 1, -1, 4294967295u, -1, 65535, ""},
      {"0012.5", 1, 12, 12u, 12, 12, ".5"},
      {"", 0, 0, 0, 0, 0, ""},
      {"-", 0, 0, 0, 0, 0, "-"},
      {"abc", 0, 0, 0, 0, 0, "abc"},
      {"+-1", 0, 0, 0, 0, 0, "+-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // 99 is no expected value in the table, so a stored result can be told from an untouched
    // variable.
    int32_t i32 = 99;
    uint32_t u32 = 99;
    int16_t i16 = 99;
    uint16_t u16 = 99;
    const char* end = nullptr;
    EXPECT_EQ(WNUM_scanInt32(c.text, &i32, &end), c.ok);
    EXPECT_STREQ(end, c.rest);
    EXPECT_EQ(WNUM_scanUInt32(c.text, &u32), c.ok);
    EXPECT_EQ(WNUM_scanInt16(c.text, &i16), c.ok);
    EXPECT_EQ(WNUM_scanUInt16(c.text, &u16), c.ok);
    if (c.ok) {
      EXPECT_EQ(i32, c.asInt32);
      EXPECT_EQ(u32, c.asUInt32);
      EXPECT_EQ(i16, c.asInt16);
      EXPECT_EQ(u16, c.asUInt16);
      EXPECT_EQ(WNUM_atol(c.text), c.asInt32);
    } else {
      EXPECT_EQ(i32, 99) << "a failed read leaves the value";
      // WNUM_atol has no success flag, so unreadable text gives the same 0 as a real "0".
      EXPECT_EQ(WNUM_atol(c.text), 0);
    }
  }
  EXPECT_EQ(WNUM_scanInt32(nullptr, nullptr), 0);
  EXPECT_EQ(WNUM_atol(nullptr), 0);
}

TEST(WnumScan, SixtyFourBitForms) {
  int64_t s = 0;
  uint64_t u = 0;
  EXPECT_EQ(WNUM_scanInt64("9223372036854775807", &s), 1);
  EXPECT_EQ(s, INT64_MAX);
  EXPECT_EQ(WNUM_scanInt64("-9223372036854775808", &s), 1);
  EXPECT_EQ(s, INT64_MIN);
  EXPECT_EQ(WNUM_scanInt64("4294967296", &s), 1);
  EXPECT_EQ(s, 4294967296LL) << "64-bit reading must not wrap at 32 bits";
  EXPECT_EQ(WNUM_scanUInt64("18446744073709551615", &u), 1);
  EXPECT_EQ(u, UINT64_MAX);
  // A minus sign is accepted by the unsigned form and wraps: -1 becomes 2^64 - 1.
  EXPECT_EQ(WNUM_scanUInt64("-1", &u), 1);
  EXPECT_EQ(u, UINT64_MAX);
}

TEST(WnumScan, HexAndWidths) {
  uint32_t v = 0;
  const char* end = nullptr;
  EXPECT_EQ(WNUM_scanHex("1F", &v), 1);
  EXPECT_EQ(v, 31u);
  EXPECT_EQ(WNUM_scanHex(" 0x1fz", &v, &end), 1);
  EXPECT_EQ(v, 31u);
  EXPECT_STREQ(end, "z");
  // The prefix counts only when a hex digit follows it. Otherwise the leading 0 is the whole
  // number and reading stops at the x.
  EXPECT_EQ(WNUM_scanHex("0xg", &v, &end), 1) << "a bare 0x reads the zero";
  EXPECT_EQ(v, 0u);
  EXPECT_STREQ(end, "xg");
  // Nine F digits make 36 bits, of which the low 32 are kept.
  EXPECT_EQ(WNUM_scanHex("FFFFFFFFF", &v), 1);
  EXPECT_EQ(v, 0xFFFFFFFFu);
  EXPECT_EQ(WNUM_scanHex("h 1F", &v), 0);

  // "%2u%2u" over an HHMM text.
  uint32_t hours = 0, minutes = 0;
  // These are ASSERTs because the second read starts where the first one stopped. With a width of
  // 2, "0730" splits into 07 and 30; without the limit the first read would take all four digits.
  ASSERT_EQ(WNUM_scanUIntWidth("0730", 2, &hours, &end), 1);
  ASSERT_EQ(WNUM_scanUIntWidth(end, 2, &minutes, &end), 1);
  EXPECT_EQ(hours, 7u);
  EXPECT_EQ(minutes, 30u);
  EXPECT_STREQ(end, "");
  int32_t d = 0;
  EXPECT_EQ(WNUM_scanIntWidth(" -5", 2, &d, &end), 1) << "white space does not count, the sign does";
  EXPECT_EQ(d, -5);
  // The sign uses up the single character allowed, leaving no room for a digit, so the read fails.
  EXPECT_EQ(WNUM_scanIntWidth("-5", 1, &d), 0);
  EXPECT_EQ(WNUM_scanUIntWidth("12", 0, &hours), 0);
}

TEST(WnumScan, IntegersWithBasePrefixes) {
  struct Case {
    const char* text;
    int32_t value;
    const char* rest;
  };
  // A leading 0 selects octal, so "010" is 8. In "09" the 9 is no octal digit, so the read ends
  // after the zero and still succeeds.
  const Case cases[] = {
      {"010", 8, ""}, {" -010;", -8, ";"}, {"0x1F", 31, ""}, {"0", 0, ""}, {"09", 0, "9"},
      {"12", 12, ""}, {"0xg", 0, "xg"}, {"4294967295", -1, ""}, {"+7?", 7, "?"},
  };
  for (const Case& c : cases) {
    int32_t v = -99;
    const char* end = nullptr;
    ASSERT_EQ(WNUM_scanIntAuto(c.text, &v, &end), 1) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
    EXPECT_STREQ(end, c.rest) << c.text;
  }
  int32_t v = 5;
  EXPECT_EQ(WNUM_scanIntAuto("-", &v), 0);
  EXPECT_EQ(WNUM_scanIntAuto("x1", &v), 0);
  EXPECT_EQ(v, 5);
}

TEST(WnumScan, Doubles) {
  struct Case {
    const char* text;
    int ok;
    double value;
    const char* rest;
  };
  // An exponent without digits is handed back, as in "1e". Overflow gives infinity and underflow
  // gives zero, both reported as success. The range is judged on the whole number: 0.0000001e400
  // is 1e393, beyond the largest double. The words "inf" and "nan" are not numbers here, and a
  // comma ends the number.
  const Case cases[] = {
      {"1.5", 1, 1.5, ""},
      {" -12.25kg", 1, -12.25, "kg"},
      {".5", 1, 0.5, ""},
      {"5.", 1, 5.0, ""},
      {"1e3", 1, 1000.0, ""},
      {"1e", 1, 1.0, "e"},
      {"2E-2x", 1, 0.02, "x"},
      {"1,5", 1, 1.0, ",5"},
      {"1e999", 1, INFINITY, ""},
      {"-1e999", 1, -INFINITY, ""},
      {"1e-999", 1, 0.0, ""},
      {"0.0000001e400", 1, INFINITY, ""},
      {"inf", 0, 0, "inf"},
      {"nan", 0, 0, "nan"},
      {".", 0, 0, "."},
      {"", 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    double v = 99;
    const char* end = nullptr;
    EXPECT_EQ(WNUM_scanDouble(c.text, &v, &end), c.ok);
    EXPECT_STREQ(end, c.rest);
    if (c.ok) {
      EXPECT_EQ(v, c.value);
    }
  }
  float f = 0;
  EXPECT_EQ(WNUM_scanFloat("0.1", &f), 1);
  EXPECT_EQ(f, 0.1f);
}

// Runs one printer on a local buffer and returns a copy, which outlives that buffer. Only
// functions with exactly these three parameters fit the pointer type; a default argument would not
// make a longer one fit.
std::string printed(int (*print)(char*, int, double), double value) {
  char out[64];
  print(out, sizeof out, value);
  return out;
}

TEST(WnumPrint, ExponentsHaveThreeDigits) {
  struct Case {
    double value;
    const char* g;
    const char* gTrimmed;
    const char* e;
  };
  // With six significant digits, 150000 still prints plainly, while 1.5e6 needs seven places and
  // goes to exponent form. At the small end, 1e-5 is already in exponent form.
  const Case cases[] = {
      {150000, "150000", "150000", "1.500000E+005"},
      {1.5e6, "1.5E+006", "1.5E6", "1.500000E+006"},
      {1e-5, "1E-005", "1E-5", "1.000000E-005"},
      {-2.5e-7, "-2.5E-007", "-2.5E-7", "-2.500000E-007"},
      {1e100, "1E+100", "1E100", "1.000000E+100"},
      {1.5, "1.5", "1.5", "1.500000E+000"},
      {0, "0", "0", "0.000000E+000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(printed(WNUM_printG, c.value), c.g);
    EXPECT_EQ(printed(WNUM_printGTrimmed, c.value), c.gTrimmed);
    char out[64];
    WNUM_printE(out, sizeof out, c.value);
    EXPECT_STREQ(out, c.e);
  }
  char out[64];
  WNUM_printE(out, sizeof out, 1234.5, false);
  EXPECT_STREQ(out, "1.234500e+003");
}

TEST(WnumPrint, TrimExponent) {
  // The plus sign goes and the minus stays. Leading zeros are dropped, but one digit must remain,
  // so "E+000" becomes "E0" rather than a bare "E".
  const char* cases[][2] = {
      {"1.5E+005", "1.5E5"}, {"1E-005", "1E-5"}, {"1E+000", "1E0"}, {"1E-000", "1E-0"}, {"2E10", "2E10"},
  };
  for (const auto& c : cases) {
    char text[32];
    // The trimming edits the text in place, so the literal is first copied into a writable array.
    std::strcpy(text, c[0]);
    WNUM_trimExponentZeros(std::strchr(text, 'E'));
    EXPECT_STREQ(text, c[1]) << c[0];
  }
  // Null must be accepted, as it is what strchr returns for a text without an E.
  WNUM_trimExponentZeros(nullptr);
}

// A written number keeps every digit: six where they hold the value, else fifteen.
TEST(WnumPrint, WrittenNumbersLoseNoDigit) {
  // 1234567 does not survive six digits, so it is printed with more. 0.1 + 0.2 is
  // 0.30000000000000004 as a double, and fifteen digits round it to 0.3. Whole numbers stay plain
  // up to 1e20, even with sixteen digits, and 1e21 switches to an exponent. Negative zero loses
  // its sign.
  const struct {
    double value;
    const char* text;
  } cases[] = {{7, "7"},
               {0.5, "0.5"},
               {1234567, "1234567"},
               {123.45678899999999, "123.456789"},
               {-2147483648.0, "-2147483648"},
               {1000040, "1000040"},
               {-0.0, "0"},
               {1e15, "1000000000000000"},
               {1234567890123456.0, "1234567890123456"},
               {1e20, "100000000000000000000"},
               {1e21, "1E+021"},
               {0.1 + 0.2, "0.3"},
               {1.2345678e-5, "1.2345678E-005"}};
  for (const auto& c : cases) {
    char text[40];
    WNUM_printGWritten(text, sizeof text, c.value);
    EXPECT_STREQ(text, c.text) << c.value;
  }
}

// The shortest text that reads back as the same double, or float for a REAL: the
// written text is the value, tiny, huge or with more digits than "%G" keeps.
TEST(WnumPrint, ShortestTextsReadBackAsTheValue) {
  // Some inputs are rounded before printing starts: 16777217 is 2^24 + 1, which a float cannot
  // hold, so 16777216 is expected. Likewise 2^53 + 1 becomes 9007199254740992 as a double.
  const struct {
    double value;
    bool single;
    const char* text;
  } cases[] = {
      {123456.7, false, "123456.7"},
      {1234567.0, true, "1234567"},
      {123.456789, true, "123.45679"},  // all a float holds of it
      {123.456789, false, "123.456789"},
      {16777217.0, true, "16777216"},
      {5e-10, false, "5E-010"},
      {-5e-10, true, "-5E-010"},
      {1e-300, false, "1E-300"},
      {1e15, false, "1000000000000000"},
      {1e15, true, "1000000000000000"},
      {9007199254740993.0, false, "9007199254740992"},
      {1.5e300, false, "1.5E+300"},
      {0.1, true, "0.1"},
      {-0.0, false, "0"},
  };
  for (const auto& c : cases) {
    char text[48];
    if (c.single)
      WNUM_printShortestFloat(text, sizeof text, static_cast<float>(c.value));
    else
      WNUM_printShortest(text, sizeof text, c.value);
    EXPECT_STREQ(text, c.text) << c.value << (c.single ? " as a float" : "");
    double back = 0;
    ASSERT_EQ(WNUM_scanDouble(text, &back), 1) << text;
    // A float's text is scanned as a double and then narrowed, since the short text only has to
    // identify the float. Negative zero passes although "0" has no sign, because the two zeros
    // compare equal.
    if (c.single)
      EXPECT_EQ(static_cast<float>(back), static_cast<float>(c.value)) << text;
    else
      EXPECT_EQ(back, c.value) << text;
  }
  char text[48];
  // This form uses an exponent even where plain digits would do, and writes it without plus sign
  // or padding. The last argument chooses float precision, which is why 123.456789 ends in 79
  // below.
  WNUM_printShortestE(text, sizeof text, 1234567.0, false);
  EXPECT_STREQ(text, "1.234567E6");
  WNUM_printShortestE(text, sizeof text, 123.456789, true);
  EXPECT_STREQ(text, "1.2345679E2");
  WNUM_printShortestE(text, sizeof text, 5e-10, false);
  EXPECT_STREQ(text, "5E-10");
}

// What a computation that rounds meant: the fewest digits within its rounding, never
// a whole number a true fraction or a tiny value is not.
TEST(WnumPrint, ShortestWithinATolerance) {
  // 6.999999999999999 lies about 1e-15 from 7, inside its tolerance of 1e-14, so 7 is meant.
  // 1234567.0001 is 1e-4 from a whole number, far outside 1e-9, and keeps its fraction. A
  // tolerance of 0 returns the value unchanged.
  const struct {
    double value;
    double tolerance;
    double meant;
  } cases[] = {
      {6.999999999999999, 1e-14, 7},
      {7.000000000000028, 2e-12, 7},
      {123.45678899999999, 1e-13, 123.456789},
      {5e-10, 1e-24, 5e-10},
      {1234567.0001, 1e-9, 1234567.0001},
      {0.30000000000000004, 1e-16, 0.3},
      {0.30000000000000004, 0, 0.30000000000000004},
  };
  // The comparison is exact: the result must be the very double that the short decimal denotes,
  // not merely one close to it.
  for (const auto& c : cases) EXPECT_EQ(WNUM_shortestWithin(c.value, c.tolerance), c.meant) << c.value;
}

TEST(WnumPrint, IntegersAndBounds) {
  char out[32];
  // The returned length leaves out the terminator: a sign and ten digits make 11.
  EXPECT_EQ(WNUM_printInt32(out, sizeof out, INT32_MIN), 11);
  EXPECT_STREQ(out, "-2147483648");
  WNUM_printUInt32(out, sizeof out, 4294967295u);
  EXPECT_STREQ(out, "4294967295");
  WNUM_printInt64(out, sizeof out, INT64_MIN);
  EXPECT_STREQ(out, "-9223372036854775808");
  WNUM_printUInt64(out, sizeof out, UINT64_MAX);
  EXPECT_STREQ(out, "18446744073709551615");
  WNUM_printHexUpper(out, sizeof out, 1234);
  EXPECT_STREQ(out, "4D2");
  WNUM_printFixed(out, sizeof out, 12.3456, 2);
  EXPECT_STREQ(out, "12.35");

  // A short buffer gets a cut, terminated text and the length that fits.
  char small[5] = "####";
  // The size of 4 includes the terminator, so three digits fit. The array was filled with # so
  // that a missing terminator would show as "123#".
  EXPECT_EQ(WNUM_printInt32(small, 4, 123456), 3);
  EXPECT_STREQ(small, "123");
  char tiny[8];
  // "1.5E+006" has eight characters and would need nine bytes, so the last digit is cut.
  EXPECT_EQ(WNUM_printG(tiny, sizeof tiny, 1.5e6), 7);
  EXPECT_EQ(std::strlen(tiny), 7u);
  EXPECT_EQ(WNUM_printG(nullptr, 10, 1.0), 0);
}

}  // namespace
