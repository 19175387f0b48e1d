#pragma once
// Small text operations on zero-terminated 8-bit (UTF-8) strings.
//
// Every function accepts null where that makes sense and answers 0 / null for it.
// Functions that write take the destination's size, never write past it and always
// terminate; over-long results are cut. Sizes are ints: a size of 0 or less means
// "no room". Case-insensitive means ASCII case folding. White space is the ASCII set
// " \t\n\v\f\r", independent of the locale.
#include <cstdint>
#include <string_view>

// Output of STR_formatValue: at most 255 characters plus the terminator.
constexpr int STR_FORMAT_OUT_SIZE = 256;
// Room for a normalised conversion ("%I64d" is the longest).
constexpr int STR_SPEC_SIZE = 16;
// Room for the text of STR_formatDouble.
constexpr int STR_DOUBLE_TEXT_SIZE = 32;

// ---- Comparison and search ----

int STR_equal(const char* a, const char* b);
int STR_equalNoCase(const char* a, const char* b);
// First n characters equal (shorter texts compare up to their terminator); n <= 0 is equal.
int STR_equalN(const char* a, const char* b, int n);
int STR_equalNNoCase(const char* a, const char* b, int n);
// Note the order: prefix first. A null text or null prefix answers 0.
int STR_startsWith(const char* prefix, const char* text);
int STR_startsWithNoCase(const char* prefix, const char* text);

using StrCharPredicate = int (*)(char c1, char c2);
int STR_charEqual(char c1, char c2);
int STR_charEqualNoCase(char c1, char c2);
// Where `suffix` begins in `text` when text ends with it (compared through `predicate`);
// null when it does not, when text is shorter, or when either is empty.
const char* STR_findSuffix(const char* text, const char* suffix, StrCharPredicate predicate);
// First occurrence of pattern, case ignored; null when absent or either is empty.
const char* STR_findNoCase(const char* text, const char* pattern);
// Index just behind the first occurrence of pattern (case-sensitive); -1 when absent,
// when text is empty or when pattern is empty.
int STR_findEnd(const char* text, const char* pattern);
// Sort predicates; bytes compare as signed 8-bit values (0x80..0xFF before ASCII).
// lessThan: null b -> 0, null a (b non-null) -> 1. greaterThan: null a -> 0, null b -> 1.
int STR_lessThan(const char* a, const char* b);
int STR_greaterThan(const char* a, const char* b);

// ---- Copy and edit ----

// Copies at most size - 1 bytes and terminates; with size <= 0 or a null source the
// destination stays untouched. Answers destination.
char* STR_copy(char* destination, const char* source, int size);
// The whole source or nothing: true when it fits in size - 1 bytes, else the
// destination is emptied (a name cut short would be another name). Null source: false.
bool STR_copyWhole(char* destination, const char* source, int size);
// Copies the whole text and terminates, or, when it does not fit in size bytes,
// leaves the destination untouched and answers null. Answers destination.
char* STR_assignWhole(char* destination, std::string_view text, int size);
// `size` is the whole buffer. Answers destination when all of text was appended; when
// it does not fit appends what fits (terminated) and answers null; null text -> null.
char* STR_append(char* destination, const char* text, int size);
// Replaces every `from` by `to`; answers the count.
int STR_replaceChar(char* text, char from, char to);
// Replaces the first occurrence of find; 1 done, 0 when absent, when find is empty or
// when the result and its terminator would not fit in capacity bytes (text unchanged).
int STR_replaceFirst(char* text, const char* find, const char* replacement, int capacity);
// Removes white space at both ends in place; answers text.
char* STR_trim(char* text);
// From the first white-space character on, removes every white-space character.
void STR_removeBlanks(char* text);
char* STR_toLower(char* text);
char* STR_toUpper(char* text);
// Insert at the front of text, which lives in a buffer of `capacity` bytes. When the
// result does not fit, its end is cut (always terminated) and 0 is answered; 1 when
// everything was kept; 0 and nothing done for null or capacity <= 0.
int STR_prependChar(char c, char* text, int capacity);
int STR_prepend(const char* prefix, char* text, int capacity);
// For a name longer than 4 characters: drops its last 3 characters and appends
// extension (one leading '.' skipped): "page.xml" + ".teq" -> "page.teq". Answers 1
// when done; 0 with the name unchanged when it is too short or the result would not
// fit in capacity bytes.
int STR_replaceExtension(char* name, const char* extension, int capacity);
// Removes the counted line n (from 0) in place; bytes 0xA2 become line feeds first.
// Lines beginning with "#sp;" are not counted: the first is kept, later ones removed.
void STR_removeLine(char* text, int n);

// ---- Numbers ----

int STR_isDigits(const char* text);
int STR_isInteger(const char* text);
// Optional sign; 1 to 20 digits with at most one '.'; optional exponent of 1 to 3 digits.
int STR_isNumber(const char* text);
// Optional sign and digits only; stores the value and answers 1. Answers 0 (result
// untouched) for anything else, including values outside int32.
int STR_parseInt(const char* text, int32_t* result);
// Strict decimal reading (leading white space allowed, nothing after the number).
// errno: EINVAL and 0 answered for bad syntax, ERANGE for an infinite result, else 0.
double STR_toDouble(const char* text);
// Integral int32 values with "%d", others with "%G" without exponent padding
// ("1.5E+005" -> "1.5E5"). out holds STR_DOUBLE_TEXT_SIZE bytes. Answers out.
char* STR_formatDouble(char* out, double value);
// Value of the hexadecimal digits up to the end; no validation (a non-digit adds its
// low four bits).
uint32_t STR_hexValue(const char* text);
// Pairs of hexadecimal digits to bytes; out needs strlen(hex) / 2 bytes, a null out
// only counts. Answers the byte count, -1 for an odd length or a bad pair.
int STR_hexDecode(uint8_t* out, const char* hex);
// Each byte as two upper-case digits; out needs 2 * length + 1 bytes. Answers out.
char* STR_hexEncode(char* out, const uint8_t* data, int length);
// Clears out[0..7], then stores up to 8 bytes from up to 16 digits (a non-digit counts
// as 0); stops at a missing second digit. Answers the bytes stored.
int STR_hexDecode64(uint8_t* out, const char* hex);

// ---- Encodings ----

// 1 to 4 bytes of UTF-8 (no terminator); 0 above U+10FFFF. A null out only counts.
int STR_utf8Encode(uint32_t codePoint, char* out);
// UTF-8 text of the named character reference that text begins with ("amp;" ...,
// the name with its ';'), or null.
const char* STR_lookupHtmlEntity(const char* text);
// Decodes named and numeric character references in place; answers the new length.
int STR_decodeHtmlEntities(char* text);
// Decodes %xx escapes in place; escapes that are not two hexadecimal digits or that
// spell byte 0 stay as written; '+' stays. Answers text.
char* STR_urlDecode(char* text);

// ---- Formatting a page author's value format ----

// First conversion character of a printf format, or 0.
char STR_findConversion(const char* format);
// Finds the first valid conversion: answers a pointer to its '%' (null when none),
// stores in *specLength the length as written and in spec (STR_SPEC_SIZE bytes) the
// normalised conversion for reading the value ("%6.2lf" -> "%lf", "%x" -> "%d").
// spec and specLength may be null.
const char* STR_extractConversion(const char* format, char* spec, int* specLength);
// Formats valueText with the format's one conversion into out (STR_FORMAT_OUT_SIZE
// bytes). Literal text is copied ("%%" -> '%', a lone '%' dropped). Answers the
// normalised conversion (a per-thread buffer), or null when the format has no value
// conversion this printer supports (%n, %p, widths or precisions above 255, ...); the
// literal text is written all the same. A value text that does not read as the
// conversion's type prints nothing for it (the conversion is still answered).
const char* STR_formatValue(char* out, const char* format, const char* valueText);
