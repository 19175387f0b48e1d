#pragma once
// Number formats, page format strings and word wrap shared by the painters that
// show a value as text. Output buffers hold 256 bytes unless a size is given.
#include <cstdint>

constexpr int VALUE_TEXT_SIZE = 256;

// `value` with n significant digits (n from 2 to 8, else nothing is written);
// suffix 'b' drops trailing fraction zeros. Numbers that do not fit keep an
// exponent ("1.23E+6").
void FMT_formatNdigit(char* out, int n, double value, char suffix);
// `value` with n digits, an SI prefix and the unit (may be null): "1.23 kV".
// `out` is emptied first; n outside 2..8 writes nothing more.
void FMT_formatMetric(char* out, int n, const char* unit, char suffix, double value);
// Formats a value text with a page's format string: a one-conversion printf
// format, or a time after "%t" (options 'u', "od", "ms", then strftime text).
// 1 on success; 0 when the text before "%t" does not fit `out`. `out` and
// `text` may be the same buffer.
int FMT_applyFormat(char* out, const char* format, const char* text);
// The text wrapped to `width` pixels of the current font as a new buffer (free
// it with std::free); null when the box is not wider than "@%" or memory is short.
char* TXT_wrapText(const char* text, int32_t width);
// Writes the wrapped text into `out` of `size` bytes and answers the number of lines.
int32_t TXT_wrapLines(char* out, int32_t size, const char* text, int32_t width);
