/*
 * Turns text into numbers and numbers into text by the runtime conventions of the header, without
 * any shared state. The decimal integer readers use one scanner that accumulates modulo 2^64, and
 * its callers narrow the signed result to their own width; hexadecimal and automatic-base reading
 * work in 32 bits throughout. Floating-point reading goes through one double reader, which several
 * printers also call to test whether their text reads back as the value. Printers may rework the
 * exponent in place after writing, so the length they answer has to be taken after that step.
 */
#include "core/wnum_text.h"

#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
// Blank and the five controls from tab to carriage return, compared by value so that the process
// locale has no say.
bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// -1 marks a character that is no hexadecimal digit. The terminating NUL gives it too, which is
// what ends the reading loops.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads an optionally signed decimal integer of at most `width` characters (sign
// included; white space before it not counted), wrapping modulo 2^64. The caller
// narrows the result, which gives the runtime's wrap-around for every width.
bool scanDecimal(const char* text, int width, uint64_t* magnitude, bool* negative, const char** end) {
  // Set before the checks so that a failure below reports the start of the text, skipped white
  // space included.
  if (end) *end = text;
  if (text == nullptr) return false;
  const char* p = text;
  while (isSpace(*p)) ++p;
  // A negative width stands for no limit. The sign uses up one character, so "-5" read with width
  // 1 has nothing left for a digit and fails.
  int left = width < 0 ? std::numeric_limits<int>::max() : width;
  bool minus = false;
  if ((*p == '+' || *p == '-') && left != 0) {
    minus = *p == '-';
    ++p;
    --left;
  }
  if (!isDigit(*p) || left == 0) return false;
  uint64_t value = 0;
  while (isDigit(*p) && left != 0) {
    // Unsigned overflow wraps by definition, and narrowing keeps the low bits of the true value
    // however long the text is: "4294967297" read as 32 bits gives 1.
    value = value * 10u + static_cast<uint64_t>(*p - '0');
    ++p;
    --left;
  }
  *magnitude = value;
  *negative = minus;
  if (end) *end = p;
  return true;
}

// Unsigned subtraction from zero gives the two's complement: magnitude 1 becomes 2^64 - 1, whose
// low 32 bits are -1 as int32.
uint64_t applySign(uint64_t magnitude, bool negative) { return negative ? 0u - magnitude : magnitude; }

// Decimal order of magnitude of a number text that overflowed or underflowed a double:
// above 0 means too large.
bool tooLarge(const char* digits, const char* end) {
  // Digits before the point raise the order by one each; without them, zeros straight after the
  // point lower it. "12e400" gives 2 + 400, so it is too large; "0.001e-400" gives -2 - 400, so it
  // underflowed.
  long order = 0;
  const char* p = digits;
  while (p < end && *p == '0') ++p;
  if (p < end && isDigit(*p)) {
    while (p < end && isDigit(*p)) {
      ++order;
      ++p;
    }
  } else {
    if (p < end && *p == '.') ++p;
    while (p < end && *p == '0') {
      --order;
      ++p;
    }
  }
  const char* e = digits;
  while (e < end && *e != 'e' && *e != 'E') ++e;
  if (e < end) {
    long exponent = 0;
    bool minus = false;
    ++e;
    if (*e == '+' || *e == '-') minus = *e++ == '-';
    while (e < end && isDigit(*e)) {
      // Stops taking digits in once the exponent has reached 100000, so that a very long one
      // cannot overflow a 32-bit long.
      if (exponent < 100000) exponent = exponent * 10 + (*e - '0');
      ++e;
    }
    order += minus ? -exponent : exponent;
  }
  return order > 0;
}

// Widens the exponent that glibc prints with two digits to the runtime's three.
int widenExponent(char* out, int size, int length) {
  // Knows the exponent by its letter and the sign behind it, so plain numbers and "INF" pass
  // unchanged. In "1.5E+05" the two digits move right by one, together with the NUL, and a zero
  // fills the gap.
  char* e = std::strpbrk(out, "eE");
  if (e == nullptr || (e[1] != '+' && e[1] != '-')) return length;
  char* digits = e + 2;
  int count = static_cast<int>(std::strlen(digits));
  if (count >= 3) return length;
  int add = 3 - count;
  // No room for the wider exponent and its NUL: the narrower text stays.
  if (length + add >= size) return length;
  std::memmove(digits + add, digits, static_cast<size_t>(count) + 1);
  std::memset(digits, '0', static_cast<size_t>(add));
  return length + add;
}

// snprintf answers the length the whole text would have had, so a cut text is reported as the size
// - 1 characters that fit. Needs size above 0, which the printers check before they call.
int finish(char* out, int size, int written) {
  if (written < 0) {
    out[0] = '\0';
    return 0;
  }
  return written < size ? written : size - 1;
}

}  // namespace

// Succeeds without a value pointer as well, so a caller may use it merely to find where a number
// ends.
int WNUM_scanInt32(const char* text, int32_t* value, const char** end) {
  uint64_t magnitude;
  bool negative;
  if (!scanDecimal(text, -1, &magnitude, &negative, end)) return 0;
  if (value) *value = static_cast<int32_t>(static_cast<uint32_t>(applySign(magnitude, negative)));
  return 1;
}

int WNUM_scanUInt32(const char* text, uint32_t* value, const char** end) {
  uint64_t magnitude;
  bool negative;
  if (!scanDecimal(text, -1, &magnitude, &negative, end)) return 0;
  if (value) *value = static_cast<uint32_t>(applySign(magnitude, negative));
  return 1;
}

// Narrows in two steps: the text wraps to 32 bits, then the low 16 bits count, so 70000 becomes
// 4464.
int WNUM_scanInt16(const char* text, int16_t* value, const char** end) {
  int32_t wide;
  if (!WNUM_scanInt32(text, &wide, end)) return 0;
  if (value) *value = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(wide)));
  return 1;
}

int WNUM_scanUInt16(const char* text, uint16_t* value, const char** end) {
  uint32_t wide;
  if (!WNUM_scanUInt32(text, &wide, end)) return 0;
  if (value) *value = static_cast<uint16_t>(wide);
  return 1;
}

int WNUM_scanInt64(const char* text, int64_t* value, const char** end) {
  uint64_t magnitude;
  bool negative;
  if (!scanDecimal(text, -1, &magnitude, &negative, end)) return 0;
  if (value) *value = static_cast<int64_t>(applySign(magnitude, negative));
  return 1;
}

// A minus sign is accepted and wraps: "-1" gives 2^64 - 1.
int WNUM_scanUInt64(const char* text, uint64_t* value, const char** end) {
  uint64_t magnitude;
  bool negative;
  if (!scanDecimal(text, -1, &magnitude, &negative, end)) return 0;
  if (value) *value = applySign(magnitude, negative);
  return 1;
}

// Refuses a width of 0 or less itself, because scanDecimal takes a negative one as no limit.
// "1234" read with width 2 gives 12 and leaves "34".
int WNUM_scanUIntWidth(const char* text, int width, uint32_t* value, const char** end) {
  uint64_t magnitude;
  bool negative;
  if (width <= 0 || !scanDecimal(text, width, &magnitude, &negative, end)) return 0;
  if (value) *value = static_cast<uint32_t>(applySign(magnitude, negative));
  return 1;
}

// The sign counts towards the width: "-123" read with width 3 gives -12.
int WNUM_scanIntWidth(const char* text, int width, int32_t* value, const char** end) {
  uint64_t magnitude;
  bool negative;
  if (width <= 0 || !scanDecimal(text, width, &magnitude, &negative, end)) return 0;
  if (value) *value = static_cast<int32_t>(static_cast<uint32_t>(applySign(magnitude, negative)));
  return 1;
}

// Relies on the scan leaving the 0 alone when there is no number, null text included.
int32_t WNUM_atol(const char* text) {
  int32_t value = 0;
  WNUM_scanInt32(text, &value);
  return value;
}

// Accumulates in 32 bits, so of more than eight digits the last eight remain. A minus sign takes
// the two's complement: "-1" gives 0xFFFFFFFF.
int WNUM_scanHex(const char* text, uint32_t* value, const char** end) {
  if (end) *end = text;
  if (text == nullptr) return 0;
  const char* p = text;
  while (isSpace(*p)) ++p;
  bool minus = false;
  if (*p == '+' || *p == '-') minus = *p++ == '-';
  // The prefix counts only with a hexadecimal digit behind it; in "0xg" the "0" is the number and
  // reading stops at the 'x'.
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hexDigit(p[2]) >= 0) p += 2;
  if (hexDigit(*p) < 0) return 0;
  uint32_t result = 0;
  for (int digit; (digit = hexDigit(*p)) >= 0; ++p) result = result * 16u + static_cast<uint32_t>(digit);
  if (value) *value = minus ? 0u - result : result;
  if (end) *end = p;
  return 1;
}

int WNUM_scanIntAuto(const char* text, int32_t* value, const char** end) {
  if (end) *end = text;
  if (text == nullptr) return 0;
  const char* p = text;
  while (isSpace(*p)) ++p;
  bool minus = false;
  if (*p == '+' || *p == '-') minus = *p++ == '-';
  // The prefix chooses the base, and one loop then serves all three: "0x1F" is 31, "017" is 15,
  // "17" is 17.
  uint32_t base = 10;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hexDigit(p[2]) >= 0) {
    base = 16;
    p += 2;
  } else if (p[0] == '0') {
    // The leading zero is not skipped, being a valid octal digit itself. So "0" alone reads as 0,
    // and "08" reads as 0 and stops at the '8'.
    base = 8;
  }
  auto digitOf = [base](char c) {
    const int d = hexDigit(c);
    return d >= 0 && static_cast<uint32_t>(d) < base ? d : -1;
  };
  if (digitOf(*p) < 0) return 0;
  uint32_t result = 0;
  for (int digit; (digit = digitOf(*p)) >= 0; ++p) result = result * base + static_cast<uint32_t>(digit);
  if (value) *value = static_cast<int32_t>(minus ? 0u - result : result);
  if (end) *end = p;
  return 1;
}

int WNUM_scanDouble(const char* text, double* value, const char** end) {
  if (end) *end = text;
  if (text == nullptr) return 0;
  const char* p = text;
  while (isSpace(*p)) ++p;
  bool minus = false;
  // from_chars takes no '+', and tooLarge expects to start at a digit or point, so the sign is
  // read here and applied to the result at the end.
  if (*p == '+' || *p == '-') minus = *p++ == '-';
  // Digits or a point and a digit; no "inf", "nan" or hexadecimal forms.
  if (!isDigit(*p) && !(*p == '.' && isDigit(p[1]))) return 0;
  const char* last = p + std::strlen(p);
  double result = 0;
  auto [stop, error] = std::from_chars(p, last, result, std::chars_format::general);
  // from_chars leaves result unchanged when out of range but still reports where the number ends.
  // The text up to there decides: "1e999" gives infinity, "1e-999" gives 0.
  if (error == std::errc::result_out_of_range) {
    result = tooLarge(p, stop) ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (error != std::errc()) {
    return 0;
  }
  if (value) *value = minus ? -result : result;
  if (end) *end = stop;
  return 1;
}

int WNUM_scanFloat(const char* text, float* value, const char** end) {
  double wide;
  // Read as a double first, then narrowed. A finite value beyond the float range must not reach
  // the cast below, whose result would be undefined.
  if (!WNUM_scanDouble(text, &wide, end)) return 0;
  // Beyond the float range the conversion gives infinity, as the processor's does.
  if (value) *value = std::fabs(wide) > std::numeric_limits<float>::max() && std::isfinite(wide)
                          ? std::copysign(std::numeric_limits<float>::infinity(), wide)
                          : static_cast<float>(wide);
  return 1;
}

// Without a buffer, or with size 0, not even a NUL is written and the answer is 0; the printers
// below do the same.
int WNUM_printInt32(char* out, int size, int32_t value) {
  if (out == nullptr || size <= 0) return 0;
  return finish(out, size, std::snprintf(out, static_cast<size_t>(size), "%" PRId32, value));
}

int WNUM_printUInt32(char* out, int size, uint32_t value) {
  if (out == nullptr || size <= 0) return 0;
  return finish(out, size, std::snprintf(out, static_cast<size_t>(size), "%" PRIu32, value));
}

int WNUM_printInt64(char* out, int size, int64_t value) {
  if (out == nullptr || size <= 0) return 0;
  return finish(out, size, std::snprintf(out, static_cast<size_t>(size), "%" PRId64, value));
}

int WNUM_printUInt64(char* out, int size, uint64_t value) {
  if (out == nullptr || size <= 0) return 0;
  return finish(out, size, std::snprintf(out, static_cast<size_t>(size), "%" PRIu64, value));
}

int WNUM_printHexUpper(char* out, int size, uint32_t value) {
  if (out == nullptr || size <= 0) return 0;
  return finish(out, size, std::snprintf(out, static_cast<size_t>(size), "%" PRIX32, value));
}

int WNUM_printG(char* out, int size, double value) {
  if (out == nullptr || size <= 0) return 0;
  int length = finish(out, size, std::snprintf(out, static_cast<size_t>(size), "%G", value));
  return widenExponent(out, size, length);
}

int WNUM_printGExact(char* out, int size, double value) {
  if (out == nullptr || size <= 0) return 0;
  // The trials run in a local buffer, because a short buffer of the caller's would cut the digits
  // and spoil the reading back.
  char text[48];
  // 0.1 reads back at 15 digits, 0.1 + 0.2 only at 17, as "0.30000000000000004". Seventeen are
  // enough for any finite double; infinity and NaN never read back, so they keep the text of the
  // last trial.
  for (int digits = 15; digits <= 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*G", digits, value);
    double back = 0;
    if (WNUM_scanDouble(text, &back) != 0 && back == value) break;
  }
  int length = finish(out, size, std::snprintf(out, static_cast<size_t>(size), "%s", text));
  return widenExponent(out, size, length);
}

int WNUM_printE(char* out, int size, double value, bool upper) {
  if (out == nullptr || size <= 0) return 0;
  int length = finish(out, size, std::snprintf(out, static_cast<size_t>(size), upper ? "%E" : "%e", value));
  return widenExponent(out, size, length);
}

int WNUM_printFixed(char* out, int size, double value, int decimals) {
  if (out == nullptr || size <= 0) return 0;
  // printf would take a negative precision as none given and print six decimals.
  if (decimals < 0) decimals = 0;
  return finish(out, size, std::snprintf(out, static_cast<size_t>(size), "%.*f", decimals, value));
}

void WNUM_trimExponentZeros(char* exponent) {
  if (exponent == nullptr || *exponent == '\0') return;
  char* p = exponent + 1;
  char* digits = p;
  if (*p == '+') {
    // Moves the digits over the '+' together with their NUL, so they begin where `digits` already
    // points.
    std::memmove(p, p + 1, std::strlen(p + 1) + 1);
  } else if (*p == '-') {
    digits = ++p;
  }
  // Passes a zero only while another digit follows, which leaves one zero of "E+000".
  char* first = digits;
  while (*first == '0' && isDigit(first[1])) ++first;
  if (first != digits) std::memmove(digits, first, std::strlen(first) + 1);
}

namespace {

// Whole numbers below this are written as their digits (at most 21 of them).
constexpr double kWholeDigitsBelow = 1e21;

bool writtenWhole(double value) {
  return std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < kWholeDigitsBelow;
}

// The shortest text that reads back as `value` (of type T): a whole number as its
// digits, any other in the "%G" manner ('E', a sign and three exponent digits).
template <typename T>
int printShortest(char* out, int size, T value, bool scientific) {
  if (out == nullptr || size <= 0) return 0;
  if (!std::isfinite(value)) return WNUM_printG(out, size, static_cast<double>(value));
  if (value == 0) value = 0;  // no "-0"
  // to_chars writes no NUL, so it is offered one byte less than the buffer and the NUL is stored
  // at r.ptr.
  char text[64];
  std::to_chars_result r;
  const bool whole = !scientific && writtenWhole(static_cast<double>(value));
  // T selects the to_chars overload, so a float gets only the digits a float needs: 0.1f gives
  // "1e-01", not the longer digits of its double value. The scientific form comes first because
  // its exponent decides the layout.
  r = std::to_chars(text, text + sizeof text - 1, value, std::chars_format::scientific);
  *r.ptr = '\0';
  const char* e = std::strchr(text, 'e');
  const int exponent = e != nullptr ? std::atoi(e + 1) : 0;
  // Three layouts: 0.00012 has exponent -4 and is rewritten without one, 1200 is built from its
  // digits, while 0.000012 and 1E21 keep the scientific text.
  if (!whole && !scientific && exponent >= -4 && std::fabs(static_cast<double>(value)) < kWholeDigitsBelow) {
    // Without an exponent as "%G" would print it: its digits are enough to hold the
    // fraction, so only a small number takes an exponent (below 1E-4).
    r = std::to_chars(text, text + sizeof text - 1, value, std::chars_format::fixed);
    *r.ptr = '\0';
  } else if (whole) {
    // The shortest digits, then zeros up to the point: 1E15 as a float is
    // "1000000000000000", not the "999999986991104" it is in binary.
    char digits[64];
    int n = 0;
    const char* p = text;
    if (*p == '-') digits[n++] = *p++;
    int significant = 0;
    for (; *p != '\0' && *p != 'e'; ++p)
      if (isDigit(*p)) digits[n++] = *p, ++significant;
    // exponent + 1 digits stand before the point: 1200 is "1.2e+03", two digits, so two zeros
    // follow.
    for (int i = significant; i <= exponent; ++i) digits[n++] = '0';
    digits[n] = '\0';
    std::memcpy(text, digits, static_cast<size_t>(n) + 1);
  }
  for (char* p = text; *p != '\0'; ++p)
    if (*p == 'e') *p = 'E';
  int length = finish(out, size, std::snprintf(out, static_cast<size_t>(size), "%s", text));
  return widenExponent(out, size, length);
}

}  // namespace

int WNUM_printShortest(char* out, int size, double value) { return printShortest(out, size, value, false); }

int WNUM_printShortestFloat(char* out, int size, float value) { return printShortest(out, size, value, false); }

int WNUM_printShortestE(char* out, int size, double value, bool single) {
  // The cast changes the digits too: 16777217 becomes 16777216 as a float and prints as
  // "1.6777216E7".
  int length = single ? printShortest(out, size, static_cast<float>(value), true) : printShortest(out, size, value, true);
  if (char* exponent = length > 0 ? std::strchr(out, 'E') : nullptr) {
    WNUM_trimExponentZeros(exponent);
    length = static_cast<int>(std::strlen(out));
  }
  return length;
}

int WNUM_printGShortestTrimmed(char* out, int size, double value) {
  if (out == nullptr || size <= 0) return 0;
  if (!std::isfinite(value)) return WNUM_printGTrimmed(out, size, value);
  // The digits that read back as the value, laid out as "%G" lays out that many.
  char text[64];
  auto r = std::to_chars(text, text + sizeof text - 1, value, std::chars_format::scientific);
  *r.ptr = '\0';
  // The scientific text serves only to count digits: 123456.7 gives "1.234567e+05", seven of them,
  // so the format becomes "%.7G".
  int digits = 0;
  for (const char* p = text; *p != '\0' && *p != 'e'; ++p) digits += isDigit(*p) ? 1 : 0;
  char format[16];
  // With the bare count, 1200 would go through "%.2G" and come out as "1.2E+03"; a precision of
  // six keeps it "1200".
  std::snprintf(format, sizeof format, "%%.%dG", digits < 6 ? 6 : digits);
  int length = finish(out, size, std::snprintf(out, static_cast<size_t>(size), format, value == 0 ? 0.0 : value));
  if (char* exponent = length > 0 ? std::strchr(out, 'E') : nullptr) {
    WNUM_trimExponentZeros(exponent);
    length = static_cast<int>(std::strlen(out));
  }
  return length;
}

double WNUM_shortestWithin(double value, double tolerance) {
  // Written as a negation so that a NaN tolerance also returns the value unchanged.
  if (!std::isfinite(value) || !(tolerance > 0)) return value;
  const double whole = std::nearbyint(value);
  // Must come before the search by digits: 1234 within 50 stays 1234 here, while the search would
  // settle for 1200.
  if (std::fabs(value - whole) <= tolerance) return whole;
  char text[48];
  for (int digits = 1; digits <= 17; ++digits) {
    // "%.*e" counts the digits after the first, hence digits - 1. 0.30000000000000004 within 1E-15
    // is found at one digit as 0.3. At 17 digits any finite double reads back exactly, so the
    // search ends there at the latest.
    std::snprintf(text, sizeof text, "%.*e", digits - 1, value);
    double back = 0;
    if (WNUM_scanDouble(text, &back) != 0 && std::fabs(back - value) <= tolerance) return back;
  }
  return value;
}

int WNUM_printGWritten(char* out, int size, double value) {
  if (out == nullptr || size <= 0) return 0;
  // A whole number as its digits: an integer variable may take no exponent.
  if (writtenWhole(value)) return WNUM_printShortest(out, size, value);
  int length = WNUM_printG(out, size, value);
  double back = 0;
  // 123.456789 prints as "123.457", which reads back differently, so 15 digits replace it; 0.5
  // reads back and stays. Infinity and NaN keep their "%G" text.
  if (std::isfinite(value) && (WNUM_scanDouble(out, &back) == 0 || back != value)) {
    char text[48];
    std::snprintf(text, sizeof text, "%.15G", value);
    length = widenExponent(out, size, finish(out, size, std::snprintf(out, static_cast<size_t>(size), "%s", text)));
  }
  return length;
}

int WNUM_printGTrimmed(char* out, int size, double value) {
  int length = WNUM_printG(out, size, value);
  // The length is tested first because WNUM_printG answers 0 for a null out, which strchr must not
  // get. Trimming shortens the text in place, hence the new strlen.
  if (char* exponent = length > 0 ? std::strchr(out, 'E') : nullptr) {
    WNUM_trimExponentZeros(exponent);
    length = static_cast<int>(std::strlen(out));
  }
  return length;
}
