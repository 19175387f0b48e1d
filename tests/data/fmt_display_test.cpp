/*
 * Checks how raw variable texts are turned into the texts shown to a user, mostly as tables of
 * format name, input and expected output. The routines rewrite the caller's buffer in place, so
 * each case copies its input into a buffer, calls the routine and then compares both the text and
 * the return code. Plain formats go through a guarded helper. The symbol tests first load a small
 * symbol table and then look entries up by name, so that gain and offset act together with the
 * format.
 */
#include "data/fmt_display.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "core/datetime.h"
#include "tcr_fmt_fixture.h"

namespace {

struct Formatted {
  std::string text;
  int result;
};

// Runs one conversion on a buffer 16 bytes longer than the routine may use. The '#' fill in that
// tail survives only if nothing is written past the limit.
Formatted format(const char* name, const char* value) {
  char text[FMT_TEXT_SIZE + 16];
  std::memset(text, '#', sizeof text);
  // The size given here leaves the tail out, so the input itself cannot disturb the '#' bytes.
  std::snprintf(text, FMT_TEXT_SIZE, "%s", value);
  int result = FMT_formatValue(name, text);
  // Nothing may be written behind the 256 bytes a caller provides.
  for (size_t i = FMT_TEXT_SIZE; i < sizeof text; ++i) EXPECT_EQ(text[i], '#') << name << " wrote past the text";
  return {text, result};
}

TEST(DisplayFormats, Rules) {
  DT_reset();
  struct Case {
    const char* format;
    const char* value;
    const char* shown;
    int result;
  };
  // A result of 0 goes with an unchanged text, but 1 does not prove a conversion: dec.x also
  // leaves 1234 as it was. Whole numbers wrap to 32 bits, so 4294967295 is read as -1 and dec.2
  // shows -0.01; M_INT wraps to 16 bits, 40000 - 65536 = -25536. Packed times are padded or cut to
  // their last digits without a range check: 93015 becomes 093015, and 1234567 becomes 234567,
  // shown as 23:45:67. In ADD10:GAIN2 the gain comes first: 5 * 2 + 10 = 20.
  const Case cases[] = {
      // dec.N: an integer with implied decimals
      {"dec.3", "7", "0.007", 1},
      {"dec.2", "-1234", "-12.34", 1},
      {"dec.2", "1234", "12.34", 1},
      {"dec.2", "-5", "-0.05", 1},
      {"DEC.2;bar;1", "1234", "12.34", 1},
      {"dec.2", "Not available", "Not available", 0},
      {"dec.2", "syntax error in tag", "syntax error in tag", 0},
      {"dec.2", "abc", "abc", 0},
      {"dec.x", "1234", "1234", 1},
      {"dec.0", "12", "12", 1},
      {"dec.2", "4294967295", "-0.01", 1},
      // floating texts
      {"float", "150000000", "1.5E8", 1},
      {"float", "0.000015", "1.5E-5", 1},
      // The value with every digit it has, so what is taken from the text is what was read.
      {"float", "123456.7", "123456.7", 1},
      {"float", "1234567", "1234567", 1},
      {"float", "12.3456789", "12.3456789", 1},
      {"float", "Not available", "Not available", 1},
      {"METRIC", "1500", "1.500000E3", 1},
      {"flt2dec.2", "3.14159", "3.14", 1},
      {"flt2dec1", "2.26", "2.3", 1},
      {"flt2dec.7", "3.1", "3.1", 0},
      {"flt2dec.2", "abc", "abc", 0},
      // IEEE bit patterns
      {"M_REAL", "1069547520", "1.5", 1},
      {"M_REAL_M", "1069547520", "1.500000E0", 1},
      {"M_REAL", "1315859240", "1E9", 1},
      {"MRL2DEC2", "1069547520", "1.50", 1},
      {"M_LREAL", "4609434218613702656", "1.5", 1},
      {"M_LREAL_M", "4609434218613702656", "1.500000E0", 1},
      {"MLRL2DEC3", "4609434218613702656", "1.500", 1},
      {"M_REAL", "Not available", "Not available", 0},
      // integer reinterpretations
      {"M_DINT", "4294967295", "-1", 1},
      {"M_DINT", "2147483648", "-2147483648", 1},
      {"M_DINT", "5", "5", 1},
      {"M_INT", "40000", "-25536", 1},
      {"int2hex", "1234", "H 4D2", 1},
      {"int2hex", "-1", "H FFFFFFFF", 1},
      {"hex2int", "ff", "255", 1},
      // packed times and dates
      {"HH:MM:SS", "93015", "09:30:15", 1},
      {"HH:MM:SS", "1234567", "23:45:67", 1},
      {"HH:MM:SS", "12a", "12a", 1},
      {"HH:MM:SS", "Not available", "xx:xx:xx", 1},
      {"HH:MM", "930", "09:30", 1},
      {"DD.MM.YY", "240315", "15.03.24", 1},
      {"DD.MM", "315", "15.03", 1},
      {"DD.MM", "syntax error in tag", "xx.xx", 1},
      // durations and calendar seconds
      {"time_24", "500", "T#500ms", 1},
      {"time_24", "1500", "T#1s500ms", 1},
      {"time_24", "61000", "T#1m1s", 1},
      {"time_22", "1500", "00:00:01.500", 1},
      {"time_22", "90061000", "1-01:01:01", 1},
      {"time_18", "Not available", "00:00:00", 1},
      {"date_0", "86400", "02.01.1970 00:00:00", 1},
      {"date_15", "x", "01.01.1970", 1},
      // linear scaling in the name
      {"ADD10:GAIN2", "5", "20", 1},
      {"GAIN0.5", "3", "1.5", 1},
      {"ADD-1", "1e9", "999999999", 1},  // the value, not six digits of it
      {"ADD1", "x", "x", 1},
      {"add1", "5", "5", 1},
      // no rule
      {"unknown", "5", "5", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " on " + c.value);
    Formatted f = format(c.format, c.value);
    EXPECT_EQ(f.text, c.shown);
    EXPECT_EQ(f.result, c.result);
  }
  char text[FMT_TEXT_SIZE] = "12";
  // A null format is accepted and leaves the text alone.
  EXPECT_EQ(FMT_formatValue(nullptr, text), 1);
  EXPECT_STREQ(text, "12");
}

// With 254 decimals the full text would need "-0." plus 254 digits, 257 characters, which 256
// bytes cannot hold. The number of zeros has to give way, while the sign and the value's own ten
// digits at the end must stay.
TEST(DisplayFormats, LargeDecimalCountStaysInsideTheText) {
  for (const char* name : {"dec.254", "dec.300", "dec.2147483647"}) {
    Formatted f = format(name, "-2147483648");
    EXPECT_EQ(f.result, 1) << name;
    EXPECT_LT(f.text.size(), static_cast<size_t>(FMT_TEXT_SIZE)) << name;
    EXPECT_EQ(f.text.substr(0, 3), "-0.") << name;
    EXPECT_EQ(f.text.substr(f.text.size() - 10), "2147483648") << name;
  }
}

TEST(DisplayFormats, SmallRoutines) {
  char text[FMT_TEXT_SIZE];
  std::strcpy(text, "0");
  EXPECT_EQ(FMT_boolText(text), 1);
  EXPECT_STREQ(text, "false");
  // Only the exact text "0" counts as false here; "00" is true although its numeric value is zero.
  std::strcpy(text, "00");
  FMT_boolText(text);
  EXPECT_STREQ(text, "true");

  std::strcpy(text, "1234567");
  // For a longer text the result points to its last six digits, so callers must use the returned
  // pointer and not the buffer.
  EXPECT_STREQ(FMT_padDigits(text, 6), "234567");
  EXPECT_STREQ(text, "1234567") << "a longer text is not changed";
  std::strcpy(text, "315");
  EXPECT_STREQ(FMT_padDigits(text, 6), "000315");

  std::strcpy(text, "12.3456");
  // This rounds, 12.3456 to 12.35, unlike the conversion by type further down, which cuts 1.239 to
  // 1.23.
  EXPECT_EQ(FMT_fixDecimals(text, 2), 1);
  EXPECT_STREQ(text, "12.35");
  // Decimal counts of 7 and -1 are refused with 0.
  EXPECT_EQ(FMT_fixDecimals(text, 7), 0);
  EXPECT_EQ(FMT_fixDecimals(text, -1), 0);

  std::strcpy(text, "1.5E+005");
  // The routine is handed the position of the 'E', not the start of the text, and drops the plus
  // sign and leading zeros behind it.
  FMT_trimExponentZeros(std::strchr(text, 'E'));
  EXPECT_STREQ(text, "1.5E5");
  EXPECT_EQ(FMT_truncInt32(-2.9), -2);
  // A plain cast of a number outside the int32 range, or of NaN, is undefined in C++, so a fixed
  // INT32_MIN is expected for both.
  EXPECT_EQ(FMT_truncInt32(3e10), INT32_MIN);
  EXPECT_EQ(FMT_truncInt32(std::nan("")), INT32_MIN);
}

TEST(DisplayFormats, NumberForType) {
  struct Case {
    const char* format;
    const char* value;
    const char* normalised;
  };
  // Decimals are cut toward zero, -2.55 to -2.5. Yet 0.29 must stay 0.29, although 0.29 * 100 is
  // slightly below 29 in a double and a bare cut would give 0.28. The fraction goes before the
  // range counts: -32768.5 fits a short as -32768.
  const Case cases[] = {
      {"int", "12.7", "12"},          {"HEX", "abc", "0"},
      {"dec.2", "1.239", "1.23"},     {"dec.2", "0.29", "0.29"},
      {"dec.1", "-2.55", "-2.5"},     {"dec.0", "1.5", "1.5"},
      // A number the type does not hold stays, for the write's check to refuse.
      {"UDINT", "-1", "-1"},          {"short", "40000", "40000"},
      {"UINT", "70000", "70000"},     {"byte", "200", "200"},
      {"unsignedbyte", "300", "300"}, {"long", "9999999999", "9999999999"},
      {"unsignedlong", "-1", "-1"},   {"int", "3000000000", "3000000000"},
      {"short", "-32768.5", "-32768"}, {"UDINT", "4294967295", "4294967295"},
      {"bool", "5", "1"},             {"bool", "x", "0"},
      {"string", "abc", "abc"},       {"UDINT", "x", "x"},
  };
  for (const auto& c : cases) {
    // The routine takes only the format and reads its text from this shared buffer, so the buffer
    // must be filled before each call. The last case leaves "x" there, which the null check after
    // the loop relies on; a new last case would change that expectation.
    std::snprintf(FMT_hooks().actionResultBuffer(), FMT_TEXT_SIZE, "%s", c.value);
    EXPECT_STREQ(FMT_numberFormatForType(c.format), c.normalised) << c.format << " on " << c.value;
  }
  // Without a format the text stays.
  EXPECT_STREQ(FMT_numberFormatForType(nullptr), "x");
}

using SymbolScaling = SymbolFixture;

TEST_F(SymbolScaling, GainAndOffsetThenFormat) {
  // The last two columns of a full line are gain and offset, so Int computes 10 * 1 - 5 = 5.
  ASSERT_EQ(load("#!-- VERSION = 4\n"
                 "Temp;MW1;0;100;dec.2;bar; ;2;0\n"
                 "Real;MD2;0;100;M_REAL; ; ;2;1\n"
                 "RealDec;MD3;0;100;MRL2DEC2; ; ;2;1\n"
                 "Int;MW4;0;100;int; ; ;1;-5\n"
                 "Plain;MW5;0;100;dec.1\n"
                 "NoFormat;MW6;0;100\n"
                 "Float;MW7;0;100;float; ; ;0.5;0\n"
                 "Tenth;MW8; ; ;float; ; ;0.1;0\n"),
            0);
  struct Case {
    const char* name;
    const char* raw;
    const char* shown;
    int result;
  };
  // Scaling works on the raw number before the decimals are placed: Temp gives 1234 * 2 = 2468,
  // then 24.68. For bit patterns the REAL is decoded first, and the scaled 4 must not be decoded
  // again as bits. Tenth guards against double noise, as 3 * 0.1 is 0.30000000000000004.
  const Case cases[] = {
      {"Temp", "1234", "24.68", 2},
      {"Temp", "Not available", "Not available", 1},
      {"Real", "1069547520", "4", 1},  // 1.5 * 2 + 1, shown as a plain number
      {"RealDec", "1069547520", "4.00", 2},
      {"Int", "10", "5", 2},
      {"Plain", "1234", "123.4", 1},
      {"NoFormat", "7", "7", 0},
      {"Float", "3", "1.5", 2},
      // Every digit of the scaled value, none of the multiplication's rounding.
      {"Tenth", "1234567", "123456.7", 2},
      {"Tenth", "3", "0.3", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    char text[FMT_TEXT_SIZE];
    std::snprintf(text, sizeof text, "%s", c.raw);
    EXPECT_EQ(FMT_applyTcrScaling(TCR_findByName(c.name), text), c.result);
    EXPECT_STREQ(text, c.shown);
  }
  char text[FMT_TEXT_SIZE] = "5";
  // A null symbol gives 0, the same result as a symbol without a format.
  EXPECT_EQ(FMT_applyTcrScaling(nullptr, text), 0);
}

// The same Temp line as above, but under version 3: its gain of 2 is ignored, so 1234 shows as
// 12.34 with result 1 instead of 24.68 with result 2.
TEST_F(SymbolScaling, OlderFilesDoNotScale) {
  ASSERT_EQ(load("#!-- VERSION = 3\nTemp;MW1;0;100;dec.2;bar; ;2;0\n"), 0);
  char text[FMT_TEXT_SIZE] = "1234";
  EXPECT_EQ(FMT_applyTcrScaling(TCR_findByName("Temp"), text), 1);
  EXPECT_STREQ(text, "12.34");
}

}  // namespace
