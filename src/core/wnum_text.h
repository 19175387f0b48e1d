#pragma once
// Number texts as the controllers, symbol files and page data write them: the
// conventions of the Windows C runtime they come from.
//
// - "long" is 32 bits: "%d", "%ld", "%u", "%lu" and atol read and print int32/uint32;
//   "%I64d"/"%I64u" are the 64-bit forms.
// - Integer reading wraps instead of saturating: "4294967295" read as "%d" is -1, and
//   "%hd" keeps the low 16 bits of what it read (40000 becomes -25536).
// - "%E" and "%G" print at least three exponent digits ("1.5E+005").
// - Reading skips leading white space, takes an optional sign and as many characters
//   as form the number; the rest of the text is left (reported through `end`).
//   Decimal point and white space never depend on the process locale.
//
// Every scan answers 1 when it read a number and 0 (value untouched) when the text
// does not begin with one; `end`, when given, receives where reading stopped (the
// text itself on failure). Every print writes at most `size` bytes, always
// terminated, and answers the length written.
#include <cstdint>

// ---- reading ----

int WNUM_scanInt32(const char* text, int32_t* value, const char** end = nullptr);    // "%d", "%ld"
int WNUM_scanUInt32(const char* text, uint32_t* value, const char** end = nullptr);  // "%u", "%lu"
int WNUM_scanInt16(const char* text, int16_t* value, const char** end = nullptr);    // "%hd"
int WNUM_scanUInt16(const char* text, uint16_t* value, const char** end = nullptr);  // "%hu"
int WNUM_scanInt64(const char* text, int64_t* value, const char** end = nullptr);    // "%I64d"
int WNUM_scanUInt64(const char* text, uint64_t* value, const char** end = nullptr);  // "%I64u"
// "%i": optional sign, then "0x" hexadecimal, a leading "0" octal, else decimal
// ("010" is 8); wraps to 32 bits.
int WNUM_scanIntAuto(const char* text, int32_t* value, const char** end = nullptr);
// "%x": optional sign, optional "0x", hexadecimal digits; 32 bits.
int WNUM_scanHex(const char* text, uint32_t* value, const char** end = nullptr);
int WNUM_scanDouble(const char* text, double* value, const char** end = nullptr);  // "%lf"
int WNUM_scanFloat(const char* text, float* value, const char** end = nullptr);    // "%f"
// "%2u" and the like: at most `width` characters after the white space (sign included).
int WNUM_scanUIntWidth(const char* text, int width, uint32_t* value, const char** end = nullptr);
int WNUM_scanIntWidth(const char* text, int width, int32_t* value, const char** end = nullptr);
// atol: the leading decimal integer (wrapping to 32 bits), 0 when there is none.
int32_t WNUM_atol(const char* text);

// ---- printing ----

int WNUM_printInt32(char* out, int size, int32_t value);    // "%d", "%ld", "%li"
int WNUM_printUInt32(char* out, int size, uint32_t value);  // "%u", "%lu"
int WNUM_printInt64(char* out, int size, int64_t value);    // "%I64d"
int WNUM_printUInt64(char* out, int size, uint64_t value);  // "%I64u"
int WNUM_printHexUpper(char* out, int size, uint32_t value);  // "%X"
// "%G"/"%lG" (precision 6) and "%E"/"%lE" (precision 6), "%e" with `upper` false.
int WNUM_printG(char* out, int size, double value);
// "%G" with as many significant digits (15 to 17) as reading the text back needs
// to give the same value: 123456.789 stays "123456.789".
int WNUM_printGExact(char* out, int size, double value);
int WNUM_printE(char* out, int size, double value, bool upper = true);
// "%.Nf" with N decimals (0..9 and more; "%1.Nlf" prints the same).
int WNUM_printFixed(char* out, int size, double value, int decimals);

// Given the 'E' of a printed number: drops a '+' and the exponent's leading zeros
// (one zero stays), keeps a '-': "1.5E+005" -> "1.5E5", "1E-005" -> "1E-5",
// "1E+000" -> "1E0".
void WNUM_trimExponentZeros(char* exponent);
// "%lG" with the exponent trimmed: 150000000 -> "1.5E8".
int WNUM_printGTrimmed(char* out, int size, double value);
// A number an action computes for a controller or a variable: a whole number below
// 1E21 as its digits, any other "%G" where its six digits read back as the value,
// else its first 15 significant digits, so that no written value loses a digit or
// takes an exponent an integer variable refuses (1234567 stays "1234567",
// 123.456789 stays "123.456789", 1E20 is "100000000000000000000").
int WNUM_printGWritten(char* out, int size, double value);
// The shortest text that reads back as the same double (or float): a whole number
// below 1E21 as its digits, any other in the "%G" manner with as many digits as
// reading back needs (123456.7 stays "123456.7", 5E-10 is "5E-010").
int WNUM_printShortest(char* out, int size, double value);
int WNUM_printShortestFloat(char* out, int size, float value);
// The same always with an exponent, trimmed ("1.234567E6"); `single` reads the
// value as a float first.
int WNUM_printShortestE(char* out, int size, double value, bool single);
// "%lG" with as many significant digits as reading back needs (six at least), the
// exponent trimmed: 123456.7 stays "123456.7", 150000000 is "1.5E8" as "%lG" has it.
int WNUM_printGShortestTrimmed(char* out, int size, double value);
// The number with the fewest significant digits within `tolerance` of value (a
// whole number first): what a computation that rounds by at most that meant.
// 6.999999999999999 within 1E-14 is 7; 5E-10 within 1E-24 stays 5E-10.
double WNUM_shortestWithin(double value, double tolerance);
