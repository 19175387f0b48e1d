/*
 * Rewrites value texts in place, for display or for entry, as told by the prefix of a format name.
 * FMT_formatValue picks the display conversion; FMT_applyTcrScaling first applies a symbol entry's
 * gain and offset and then hands the text on to it. FMT_numberFormatText is a separate path with
 * its own format names, which brings a number into the form of its integer type. Since results
 * overwrite their input, the text buffers must hold FMT_TEXT_SIZE bytes. A text that does not
 * parse as the expected number is mostly left as it is, and the answer 1 does not prove that it
 * changed.
 */
#include "data/fmt_display.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <ctime>

#include "core/datetime.h"
#include "core/str.h"
#include "core/wnum_text.h"
#include "data/fmt_internal.h"
#include "data/tcr_table.h"

namespace {

// Padding of "dec." stays inside the text: sign, digits and the point.
constexpr int kMaxDecimals = FMT_TEXT_SIZE - 6;

// The prefix comes first and the text second; swapped arguments would still compile.
bool startsNoCase(const char* prefix, const char* text) { return STR_startsWithNoCase(prefix, text) != 0; }
bool starts(const char* prefix, const char* text) { return STR_startsWith(prefix, text) != 0; }

// "dec." followed by N: digits left-padded to N + 1 and a point before the last N.
int formatDecimal(const char* format, char* text) {
  if (FMT_isMarker(text)) return 0;
  int32_t decimals;
  // An unreadable count of decimals answers 1, an unreadable value 0; FMT_applyTcrScaling counts
  // only the former as formatted.
  if (!WNUM_scanInt32(format + 4, &decimals)) return 1;
  int32_t value;
  if (!WNUM_scanInt32(text, &value)) return 0;
  WNUM_printInt32(text, FMT_TEXT_SIZE, value);
  if (decimals <= 0) return 1;
  decimals = std::min(decimals, kMaxDecimals);
  // The sign stays in front of the padding. With "dec.2", "-5" has the digit "5", is padded to
  // "-005" and becomes "-0.05".
  char* digits = text[0] == '-' ? text + 1 : text;
  int length = static_cast<int>(std::strlen(digits));
  if (length < decimals + 1) {
    int pad = decimals + 1 - length;
    // The extra byte in this move and the next one carries the terminator along.
    std::memmove(digits + pad, digits, static_cast<size_t>(length) + 1);
    std::memset(digits, '0', static_cast<size_t>(pad));
    length += pad;
  }
  char* point = digits + length - decimals;
  std::memmove(point + 1, point, static_cast<size_t>(decimals) + 1);
  *point = '.';
  return 1;
}

// "%lE" or "%lG", exponent trimmed; "%lG" with every digit the value has, so that a
// value taken from the text (a keypad's start, a copy, an increment) is the one read.
void printTrimmed(char* text, double value, bool exponent) {
  if (exponent)
    FMT_printETrimmed(text, value);
  else
    WNUM_printGShortestTrimmed(text, FMT_TEXT_SIZE, value);
}

// A read value scaled: every digit it stands for, none of the computation's rounding.
void printScaled(char* text, double raw, double gain, double offset) {
  const double shown = raw * gain + offset;
  // The tolerance grows with both parts and not only with the sum, because a product and an offset
  // that nearly cancel leave a small result with the error of the large parts. For 3 * 0.1 the sum
  // is 0.30000000000000004 and the tolerance about 5e-16, so 0.3 lies within it.
  const double rounding = 4 * std::numeric_limits<double>::epsilon() *
                          (std::fabs(raw * gain) + std::fabs(offset) + std::fabs(shown));
  WNUM_printGShortestTrimmed(text, FMT_TEXT_SIZE, WNUM_shortestWithin(shown, rounding));
}

int formatDouble(char* text, bool metric) {
  double value;
  if (WNUM_scanDouble(text, &value)) printTrimmed(text, value, metric);
  return 1;
}

// The text is the bit pattern written as an unsigned number, not the value itself: "1069547520" is
// 0x3FC00000 and reads as 1.5.
bool readSingle(const char* text, double* value) {
  uint32_t bits;
  if (!WNUM_scanUInt32(text, &bits)) return false;
  *value = static_cast<double>(std::bit_cast<float>(bits));
  return true;
}

// The 64-bit counterpart: "4607182418800017408" is 0x3FF0000000000000 and reads as 1.0.
bool readDouble(const char* text, double* value) {
  uint64_t bits;
  if (!WNUM_scanUInt64(text, &bits)) return false;
  *value = std::bit_cast<double>(bits);
  return true;
}

// M_REAL and its relatives: the bits of an IEEE number.
int formatBits(char* text, bool wide, bool exponent) {
  if (FMT_isMarker(text)) return 0;
  double value;
  if (wide ? readDouble(text, &value) : readSingle(text, &value)) printTrimmed(text, value, exponent);
  return 1;
}

int formatBitsDecimals(const char* digitsAfterPrefix, char* text, bool wide) {
  if (FMT_isMarker(text)) return 0;
  uint32_t decimals;
  if (!WNUM_scanUInt32(digitsAfterPrefix, &decimals)) return 1;
  double value;
  if (!(wide ? readDouble(text, &value) : readSingle(text, &value))) return 1;
  WNUM_printG(text, FMT_TEXT_SIZE, value);
  // FMT_fixDecimals refuses 7, so a count above 6 keeps the general form printed above and answers
  // 0. Capping before the cast also keeps a huge count from turning negative.
  return FMT_fixDecimals(text, decimals > 6 ? 7 : static_cast<int>(decimals));
}

// HH:MM:SS and the like: `count` digits shown by `layout` positions.
int formatDigits(char* text, int count, const char* placeholder, const int* order, char separator) {
  // Unlike the number formats, a marker is replaced here by the placeholder and counts as
  // formatted.
  if (FMT_isMarker(text)) {
    STR_copy(text, placeholder, FMT_TEXT_SIZE);
    return 1;
  }
  if (!STR_isDigits(text)) return 1;
  // The result may point into the middle of text, so the output is built in a separate buffer and
  // copied back afterwards.
  const char* digits = FMT_padDigits(text, count);
  char out[12];
  int n = 0;
  // order names the digit pair shown at each position. For DD.MM.YY, "50324" is padded to "050324"
  // and the order 2, 1, 0 gives "24.03.05". The buffer has room for at most four pairs with their
  // separators.
  for (int pair = 0; pair < count / 2; ++pair) {
    if (pair > 0) out[n++] = separator;
    out[n++] = digits[order[pair] * 2];
    out[n++] = digits[order[pair] * 2 + 1];
  }
  out[n] = '\0';
  STR_copy(text, out, FMT_TEXT_SIZE);
  return 1;
}

int formatMilliseconds(const char* format, char* text) {
  int32_t layout = WNUM_atol(format + 5);
  uint64_t ms = 0;
  // A text that does not begin with a digit, a negative number included, counts as 0 ms.
  if (text[0] >= '0' && text[0] <= '9') WNUM_scanUInt64(text, &ms);
  const time_t seconds = static_cast<time_t>(ms / 1000);
  const uint64_t rest = ms % 1000;
  std::tm tm{};
  // UTC breakdown, so that a duration is not shifted by the local time zone.
  if (gmtime_r(&seconds, &tm) == nullptr) return 1;
  int n = DT_formatTime(text, FMT_TEXT_SIZE, tm, layout);
  char tail[32] = "";
  if (layout == 22 || layout == 23) {
    // Three digits keep 5 ms as ".005". Whole seconds get no tail unless the layout printed
    // nothing.
    if (rest != 0 || n == 0) std::snprintf(tail, sizeof tail, ".%03u", static_cast<unsigned>(rest));
  } else if (layout == 24) {
    // Below one second the printed time is replaced altogether: 250 gives "T#250ms". From one
    // second on, the rest is appended.
    if (seconds == 0) {
      std::snprintf(text, FMT_TEXT_SIZE, "T#%ums", static_cast<unsigned>(rest));
    } else if (rest != 0) {
      std::snprintf(tail, sizeof tail, "%ums", static_cast<unsigned>(rest));
    }
  }
  STR_append(text, tail, FMT_TEXT_SIZE);
  return 1;
}

int formatDate(const char* format, char* text) {
  int32_t layout = WNUM_atol(format + 5);
  std::tm* tm = DT_breakDownTime(WNUM_atol(text));
  // A time that cannot be broken down leaves the text unchanged.
  if (tm == nullptr) return 1;
  DT_formatDateTime(text, FMT_TEXT_SIZE, *tm, layout);
  return 1;
}

// Literal text, then a number: the sscanf "ADD%lf" step. False when the literal or
// the number does not match.
bool scanTagged(const char** p, const char* literal, double* value) {
  size_t length = std::strlen(literal);
  if (std::strncmp(*p, literal, length) != 0) return false;
  const char* end;
  // The position moves on only after literal and number both matched, so after a failure the
  // caller can try another literal at the same place.
  if (!WNUM_scanDouble(*p + length, value, &end)) return false;
  *p = end;
  return true;
}

int formatAddGain(const char* format, char* text) {
  // Neutral values for a part the format does not name. The gain is applied before the offset
  // although ADD is written first: "ADD10:GAIN2" turns 5 into 20.
  double add = 0, gain = 1;
  FMT_readAddGain(format, &add, &gain);
  double value;
  if (!WNUM_scanDouble(text, &value)) return 1;
  printScaled(text, value, gain, add);
  return 1;
}

// One conversion and up to three format names that select it; unused name places are null.
struct IntRule {
  const char* names[3];
  void (*apply)(char* text);
};

// A number the type does not hold stays as it is, for the write's entry check to
// refuse: wrapped into the type it would be another number.
bool heldAs(const char* text, double low, double high) {
  double value;
  // A text that is no number counts as held, leaving the decision to the scan that follows. The
  // fraction is cut before the test, so 255.9 still fits an unsigned byte.
  return !WNUM_scanDouble(text, &value) || (std::trunc(value) >= low && std::trunc(value) <= high);
}

void normaliseUnsigned(char* text) {
  uint32_t v;
  if (heldAs(text, 0, UINT32_MAX) && WNUM_scanUInt32(text, &v)) WNUM_printUInt32(text, FMT_TEXT_SIZE, v);
}
void normaliseShort(char* text) {
  int16_t v;
  if (heldAs(text, INT16_MIN, INT16_MAX) && WNUM_scanInt16(text, &v)) WNUM_printInt32(text, FMT_TEXT_SIZE, v);
}
void normaliseUnsignedShort(char* text) {
  uint16_t v;
  if (heldAs(text, 0, UINT16_MAX) && WNUM_scanUInt16(text, &v)) WNUM_printUInt32(text, FMT_TEXT_SIZE, v);
}
void normaliseByte(char* text) {
  // The wider scan is enough, as heldAs has already limited the number to -128..127.
  int32_t v;
  if (heldAs(text, INT8_MIN, INT8_MAX) && WNUM_scanInt32(text, &v)) WNUM_printInt32(text, FMT_TEXT_SIZE, v);
}
void normaliseUnsignedByte(char* text) {
  uint32_t v;
  if (heldAs(text, 0, UINT8_MAX) && WNUM_scanUInt32(text, &v)) WNUM_printUInt32(text, FMT_TEXT_SIZE, v);
}
void normaliseLong(char* text) {
  int64_t v;
  // The upper bound is the largest double below 2^63. INT64_MAX itself has no exact double and
  // would round up to 2^63, letting a number through that the type does not hold.
  if (heldAs(text, -9223372036854775808.0, 9223372036854774784.0) && WNUM_scanInt64(text, &v))
    WNUM_printInt64(text, FMT_TEXT_SIZE, v);
}
void normaliseUnsignedLong(char* text) {
  uint64_t v;
  // The same reasoning with the largest double below 2^64.
  if (heldAs(text, 0, 18446744073709549568.0) && WNUM_scanUInt64(text, &v)) WNUM_printUInt64(text, FMT_TEXT_SIZE, v);
}
void normaliseBool(char* text) { STR_copy(text, WNUM_atol(text) != 0 ? "1" : "0", FMT_TEXT_SIZE); }

// Matched by prefix without regard to case, first hit wins. No name here begins with another one,
// so the row order is free; a new name that does must stand before the shorter one.
constexpr IntRule kIntRules[] = {
    {{"unsignedint", "UDINT", "DWORD"}, normaliseUnsigned},
    {{"short", "M_INT", nullptr}, normaliseShort},
    {{"unsignedshort", "UINT", "WORD"}, normaliseUnsignedShort},
    {{"byte", nullptr, nullptr}, normaliseByte},
    {{"unsignedbyte", nullptr, nullptr}, normaliseUnsignedByte},
    {{"long", nullptr, nullptr}, normaliseLong},
    {{"unsignedlong", nullptr, nullptr}, normaliseUnsignedLong},
    {{"bool", nullptr, nullptr}, normaliseBool},
};

// One buffer for the whole process: each text written to it replaces the one before, and users on
// several threads would need their own locking.
char defaultResultBuffer[FMT_TEXT_SIZE];

}  // namespace

bool FMT_isMarker(const char* text) {
  return text != nullptr && (std::strcmp(text, FMT_SYNTAX_ERROR_TEXT) == 0 || std::strcmp(text, FMT_NOT_AVAILABLE_TEXT) == 0);
}

void FMT_readAddGain(const char* format, double* add, double* gain) {
  const char* p = format;
  // The search starts at the second character, so format must not be empty. With a colon, ADD has
  // to come first: "GAIN2:ADD3" matches nothing and leaves both values as the caller set them.
  const char* colon = std::strchr(format + 1, ':');
  if (colon != nullptr) {
    if (scanTagged(&p, "ADD", add) && *p == ':') {
      ++p;
      scanTagged(&p, "GAIN", gain);
    }
  } else if (!scanTagged(&p, "ADD", add)) {
    scanTagged(&p, "GAIN", gain);
  }
}

char* FMT_defaultResultBuffer() { return defaultResultBuffer; }

double FMT_truncDecimal(double product, double relativeError) {
  // Undoes binary rounding before the cut: 0.29 * 100 comes out just below 29 and would be cut to
  // 28, but lies within the tolerance of 29. A product such as 28.7 is too far from 29 and is cut
  // to 28. Below 1 the tolerance stops shrinking.
  const double nearest = std::nearbyint(product);
  if (std::fabs(product - nearest) <= relativeError * std::max(1.0, std::fabs(product))) return nearest;
  return std::trunc(product);
}

void FMT_trimExponentZeros(char* exponent) { WNUM_trimExponentZeros(exponent); }

void FMT_printG(char* text, double value) { WNUM_printGTrimmed(text, FMT_TEXT_SIZE, value); }

void FMT_printETrimmed(char* text, double value) {
  WNUM_printE(text, FMT_TEXT_SIZE, value);
  if (char* e = std::strchr(text, 'E')) FMT_trimExponentZeros(e);
}

int32_t FMT_truncInt32(double value) {
  // Written as a negated range so that NaN is caught too; converting a double that the integer
  // cannot hold is undefined. The bounds admit -2147483648.9, which truncates to INT32_MIN.
  if (!(value > -2147483649.0 && value < 2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(value);
}

int FMT_boolText(char* text) {
  if (text == nullptr) return 1;
  // Just the exact text "0" is false; "0.0", "00" and an empty text all give "true".
  STR_copy(text, std::strcmp(text, "0") == 0 ? "false" : "true", FMT_TEXT_SIZE);
  return 1;
}

char* FMT_padDigits(char* text, int n) {
  int length = static_cast<int>(std::strlen(text));
  // A longer text is not changed: the answer points at its last n characters, so callers must go
  // on with the returned pointer. "1234567" with n = 6 gives "234567".
  if (length > n) return text + length - n;
  if (length < n) {
    std::memmove(text + (n - length), text, static_cast<size_t>(length) + 1);
    std::memset(text, '0', static_cast<size_t>(n - length));
  }
  return text;
}

int FMT_fixDecimals(char* text, int n) {
  // Callers pass 7 on purpose to have a count above 6 refused.
  if (text == nullptr || n < 0 || n > 6) return 0;
  double value;
  if (!WNUM_scanDouble(text, &value)) return 0;
  WNUM_printFixed(text, FMT_TEXT_SIZE, value, n);
  return 1;
}

int FMT_formatValue(const char* format, char* text) {
  if (format == nullptr || text == nullptr) return 1;
  if (startsNoCase("dec.", format)) return formatDecimal(format, text);
  if (startsNoCase("float", format)) return formatDouble(text, false);
  if (starts("METRIC", format)) return formatDouble(text, true);
  if (startsNoCase("flt2dec", format)) {
    if (FMT_isMarker(text)) return 0;
    uint32_t decimals;
    // Accepts the count with or without a point, as in "flt2dec2" and "flt2dec.2".
    const char* number = format + 7 + (format[7] == '.' ? 1 : 0);
    if (!WNUM_scanUInt32(number, &decimals)) return 1;
    return FMT_fixDecimals(text, decimals > 6 ? 7 : static_cast<int>(decimals));
  }
  // Must be tested before M_REAL, which is a prefix of it; the same holds for the M_LREAL pair.
  // This test minds the case, so "m_real_m" falls through to the plain form.
  if (starts("M_REAL_M", format)) return formatBits(text, false, true);
  if (startsNoCase("M_REAL", format)) return formatBits(text, false, false);
  if (starts("M_LREAL_M", format)) return formatBits(text, true, true);
  if (startsNoCase("M_LREAL", format)) return formatBits(text, true, false);
  if (startsNoCase("MRL2DEC", format)) return formatBitsDecimals(format + 7, text, false);
  if (startsNoCase("MLRL2DEC", format)) return formatBitsDecimals(format + 8, text, true);
  if (startsNoCase("M_INT", format)) {
    if (FMT_isMarker(text)) return 0;
    int16_t value;
    if (WNUM_scanInt16(text, &value)) WNUM_printInt32(text, FMT_TEXT_SIZE, value);
    return 1;
  }
  if (startsNoCase("M_DINT", format)) {
    if (FMT_isMarker(text)) return 0;
    uint32_t value;
    // Only the upper half of the unsigned range needs rewriting: 4294967295 becomes -1, while
    // smaller numbers keep their text.
    if (WNUM_scanUInt32(text, &value) && value >= 2147483648u)
      WNUM_printInt32(text, FMT_TEXT_SIZE, static_cast<int32_t>(value));
    return 1;
  }
  if (startsNoCase("int2hex", format)) {
    if (FMT_isMarker(text)) return 0;
    int32_t value;
    if (WNUM_scanInt32(text, &value)) {
      text[0] = 'H';
      text[1] = ' ';
      // Negative numbers show their two's complement: -1 gives "H FFFFFFFF".
      WNUM_printHexUpper(text + 2, FMT_TEXT_SIZE - 2, static_cast<uint32_t>(value));
    }
    return 1;
  }
  if (startsNoCase("hex2int", format)) {
    if (FMT_isMarker(text)) return 0;
    uint32_t value;
    if (WNUM_scanHex(text, &value)) WNUM_printInt32(text, FMT_TEXT_SIZE, static_cast<int32_t>(value));
    return 1;
  }
  static constexpr int kTime[] = {0, 1, 2};
  static constexpr int kDayMonthYear[] = {2, 1, 0};
  static constexpr int kDayMonth[] = {1, 0};
  // The longer layouts are tested first, because HH:MM and DD.MM are prefixes of them.
  if (startsNoCase("HH:MM:SS", format)) return formatDigits(text, 6, "xx:xx:xx", kTime, ':');
  if (startsNoCase("HH:MM", format)) return formatDigits(text, 4, "xx:xx", kTime, ':');
  if (startsNoCase("DD.MM.YY", format)) return formatDigits(text, 6, "xx.xx.xx", kDayMonthYear, '.');
  if (startsNoCase("DD.MM", format)) return formatDigits(text, 4, "xx.xx", kDayMonth, '.');
  if (starts("time_", format)) return formatMilliseconds(format, text);
  if (starts("date_", format)) return formatDate(format, text);
  if (starts("ADD", format) || starts("GAIN", format)) return formatAddGain(format, text);
  // An unknown format leaves the text alone and still counts as done.
  return 1;
}

int FMT_applyTcrScaling(const TcrEntry* entry, char* text) {
  if (entry == nullptr || text == nullptr) return 0;
  const char* format = TCR_fieldPtr(entry, 2);
  // Declared out here because format may point at it until the final FMT_formatValue call.
  char derived[32];
  int result = 0;
  double gain, offset;
  if (TCR_scaling(entry, &gain, &offset)) {
    result = 1;
    if (format != nullptr && (startsNoCase("int", format) || startsNoCase("dec.", format))) {
      int32_t value;
      // These formats need an integer, so the scaled value is truncated first: 123 with gain 0.5
      // gives 61, which "dec.1" shows as "6.1". The prefix "int" also lets "int2hex" in.
      if (WNUM_scanInt32(text, &value)) WNUM_printInt32(text, FMT_TEXT_SIZE, FMT_truncInt32(value * gain + offset));
      return FMT_formatValue(format, text) ? 2 : 1;
    }
    if (format != nullptr) {
      const bool single = startsNoCase("M_REAL", format) || startsNoCase("MRL2DEC", format);
      const bool wide = startsNoCase("M_LREAL", format) || startsNoCase("MLRL2DEC", format);
      if (single || wide) {
        double value;
        // The bits must become a number before gain and offset can apply. The format then may not
        // decode them again, so MRL2DEC3 goes on as "flt2dec3" and M_REAL without further format.
        if (single ? readSingle(text, &value) : readDouble(text, &value)) WNUM_printE(text, FMT_TEXT_SIZE, value, false);
        const bool decimals = startsNoCase(single ? "MRL2DEC" : "MLRL2DEC", format);
        uint32_t n = 0;
        if (decimals && WNUM_scanUInt32(format + (single ? 7 : 8), &n)) {
          std::snprintf(derived, sizeof derived, "flt2dec%u", n);
          format = derived;
        } else {
          format = nullptr;
        }
      }
    }
    double value;
    if (WNUM_scanDouble(text, &value)) printScaled(text, value, gain, offset);
  }
  // The answer is thus 0 for nothing done, 1 for scaling or formatting alone and 2 for both.
  if (format != nullptr && FMT_formatValue(format, text)) ++result;
  return result;
}

char* FMT_numberFormatText(const char* format, char* text) {
  if (format == nullptr || text == nullptr) return text;
  if (startsNoCase("int", format) || startsNoCase("hex", format) || startsNoCase("M_DINT", format)) {
    // A number outside 32 bits keeps its text, while a text that is no number passes heldAs and is
    // replaced by what WNUM_atol makes of it.
    if (heldAs(text, INT32_MIN, INT32_MAX)) WNUM_printInt32(text, FMT_TEXT_SIZE, WNUM_atol(text));
    return text;
  }
  if (startsNoCase("dec.", format)) {
    int32_t n;
    float value;
    if (WNUM_scanInt32(format + 4, &n) && n >= 1 && n <= 9 && WNUM_scanFloat(text, &value)) {
      const double scale = std::pow(10.0, n);
      // A single-precision value is good to a few parts in 10^7.
      WNUM_printFixed(text, FMT_TEXT_SIZE, FMT_truncDecimal(static_cast<double>(value) * scale, 2.5e-7) / scale, n);
    }
    return text;
  }
  for (const IntRule& rule : kIntRules) {
    for (const char* name : rule.names) {
      if (name != nullptr && startsNoCase(name, format)) {
        rule.apply(text);
        return text;
      }
    }
  }
  return text;
}

char* FMT_numberFormatForType(const char* format) {
  // Works directly on the buffer the hook supplies and returns that buffer, so the result lasts
  // until its next use.
  return FMT_numberFormatText(format, FMT_hooks().actionResultBuffer());
}
