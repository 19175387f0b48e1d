/*
 * Turns values into display text and breaks text into lines that fit a pixel width. The number
 * formatters pick decimals, exponent or prefix from the size of the value, while FMT_applyFormat
 * follows a page's format string and hands times to DT_formatTimestamp. Wrapping stands apart:
 * TXT_wrapText allocates a buffer, and TXT_wrapLines runs a Wrapper that copies text into it and
 * returns to the last word end when a line grows too wide. Nothing here keeps state between calls.
 */
#include "widgets/value_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/datetime.h"
#include "core/str.h"
#include "draw/draw_prim.h"

namespace {

// "E+06" -> "E+6", "E-012" -> "E-12": the sign stays, the zeros go.
void trimExponent(char* e) {
  char* digits = e + 1;
  if (*digits == '+' || *digits == '-') ++digits;
  // A zero goes only while another digit follows it, so "E+00" becomes "E+0" and never loses its
  // last digit.
  char* first = digits;
  while (first[0] == '0' && first[1] >= '0' && first[1] <= '9') ++first;
  if (first != digits) std::memmove(digits, first, std::strlen(first) + 1);
}

void trimFractionZeros(char* text) {
  // Without a point the zeros belong to the number: "100" stays, while "1.500" becomes "1.5" and
  // "2.000" becomes "2".
  if (std::strchr(text, '.') == nullptr) return;
  size_t length = std::strlen(text);
  while (length > 0 && text[length - 1] == '0') text[--length] = '\0';
  if (length > 0 && text[length - 1] == '.') text[length - 1] = '\0';
}

// Mantissa characters kept in exponent form, by n and the exponent's size.
int mantissaChars(int n, int magnitude) {
  // Rows stand for n from 2 to 8, columns for exponents of one, two and three digits. The count
  // includes the decimal point: n = 5 with E+6 keeps 4 characters, as in "1.23".
  static const int kKeep[7][3] = {{0, 0, 0}, {1, 0, 0}, {3, 1, 0}, {4, 3, 1}, {5, 4, 3}, {6, 5, 4}, {7, 6, 5}};
  int column = magnitude < 10 ? 0 : magnitude < 100 ? 1 : 2;
  return kKeep[n - 2][column];
}

struct Prefix {
  double power;
  const char* name;
};
// Largest first; the last entry takes everything smaller.
constexpr Prefix kPrefixes[] = {{1e24, "Y"},  {1e21, "Z"},  {1e18, "E"},  {1e15, "P"},  {1e12, "T"},        {1e9, "G"},
                                {1e6, "M"},   {1e3, "k"},   {1, ""},      {1e-3, "m"},  {1e-6, "\xC2\xB5"}, {1e-9, "n"},
                                {1e-12, "p"}, {1e-15, "f"}, {1e-18, "a"}, {1e-21, "z"}, {1e-24, "y"}};
constexpr int kPrefixCount = sizeof(kPrefixes) / sizeof(kPrefixes[0]);
// Index of the entry with power 1 in kPrefixes; it has to follow when entries are added before
// that one.
constexpr int kNoPrefix = 8;

void appendf(char* out, const char* format, double value) {
  // Appends behind what is there, so `out` must already be a closed string; the rest of the 256
  // bytes bounds the write.
  size_t used = std::strlen(out);
  std::snprintf(out + used, VALUE_TEXT_SIZE - used, format, value);
}

void appendDecimals(char* out, int decimals, float q) {
  char format[16];
  std::snprintf(format, sizeof format, "%%.%df", decimals < 1 ? 0 : decimals);
  appendf(out, format, static_cast<double>(q));
}

}  // namespace

void FMT_formatNdigit(char* out, int n, double value, char suffix) {
  if (n < 2 || n > 8) return;
  char text[VALUE_TEXT_SIZE];
  std::snprintf(text, sizeof text, "%lE", value);
  char* e = std::strchr(text, 'E');
  if (e == nullptr) {  // inf or nan
    STR_copy(out, text, VALUE_TEXT_SIZE);
    return;
  }
  trimExponent(e);
  int exponent = std::atoi(e + 1);
  int magnitude = std::abs(exponent);
  if (magnitude < n) {
    // Digits before the point use up places: with n = 4, 12.346 has exponent 1, so 2 decimals give
    // "12.35". Below 1 the decimals stay at n - 1, and 0.0126 becomes "0.013".
    int decimals = exponent >= 0 ? n - 1 - exponent : n - 1;
    std::snprintf(out, VALUE_TEXT_SIZE, "%.*f", decimals, value);
    if (suffix == 'b') trimFractionZeros(out);
    return;
  }
  const char* mantissa = text[0] == '-' ? text + 1 : text;
  int keep = mantissaChars(n, magnitude);
  // The mantissa is cut, not rounded: with n = 5, 1239999 is "1.239999E+6" and becomes "1.23E+6".
  // The sign is written apart so that it does not use up a kept character.
  std::snprintf(out, VALUE_TEXT_SIZE, "%s%.*s%s", text[0] == '-' ? "-" : "", keep, mantissa, e);
}

void FMT_formatMetric(char* out, int n, const char* unit, char suffix, double value) {
  out[0] = '\0';
  if (n < 2 || n > 8) return;
  // The sign is written first, so the prefix search and the size tests below deal with positive
  // values only.
  if (value < 0) {
    STR_copy(out, "-", VALUE_TEXT_SIZE);
    value = -value;
  }
  if (value > 1e32) {
    appendf(out, "%e", value);
    if (unit != nullptr) {
      size_t used = std::strlen(out);
      std::snprintf(out + used, VALUE_TEXT_SIZE - used, " %s", unit);
    }
    return;
  }
  int prefix = kNoPrefix;
  // Zero reaches no power in the table and would end up with the smallest prefix, so it keeps the
  // entry without one.
  if (value != 0) {
    prefix = kPrefixCount - 1;
    for (int i = 0; i < kPrefixCount; ++i)
      if (value >= kPrefixes[i].power) {
        prefix = i;
        break;
      }
  }
  float q = static_cast<float>(value / kPrefixes[prefix].power);
  if (n == 2) {
    if (q >= 100) {
      if (prefix == 0) {
        appendf(out, "%.0f", static_cast<double>(q));
      } else {
        // Two digits cannot show three places, so 340 becomes 0.34 of the next prefix and reads
        // "0.3 k".
        --prefix;  // the next larger prefix
        appendf(out, "%.1f", static_cast<double>(q / 1000));
      }
    } else {
      appendf(out, q >= 10 ? "%.0f" : "%.1f", static_cast<double>(q));
    }
  } else if (q < 1000) {
    // For 12346 with n = 4 and unit "V", q is 12.346, which leaves 2 decimals and gives "12.35
    // kV".
    appendDecimals(out, q >= 100 ? n - 3 : q >= 10 ? n - 2 : n - 1, q);
  } else {
    // Values far above the largest prefix come here: 2e28 gives q = 20000 and drop = 5, so n = 7
    // leaves 2 decimals. appendDecimals turns a negative count into 0.
    int drop = q < 1e4f ? 4 : q < 1e5f ? 5 : q < 1e6f ? 6 : q < 1e7f ? 7 : 8;
    appendDecimals(out, n - drop, q);
  }
  const char* number = out[0] == '-' ? out + 1 : out;
  // Compares "0." and n - 1 zeros. A value too small to show a digit even with the last prefix is
  // written as a plain zero without that prefix.
  bool tinyZero = prefix == kPrefixCount - 1 && std::strncmp(number, "0.00000000", static_cast<size_t>(n) + 1) == 0;
  size_t used = std::strlen(out);
  if (prefix == kNoPrefix || tinyZero) {
    if (unit != nullptr) std::snprintf(out + used, VALUE_TEXT_SIZE - used, " %s", unit);
  } else {
    std::snprintf(out + used, VALUE_TEXT_SIZE - used, " %s%s", kPrefixes[prefix].name, unit ? unit : "");
  }
  if (suffix == 'b') {
    size_t length = std::strlen(out);
    while (length > 0 && out[length - 1] == '0') out[--length] = '\0';
    if (length > 0 && out[length - 1] == '.') out[length - 1] = '\0';
  }
}

int FMT_applyFormat(char* out, const char* format, const char* text) {
  // The value is read after `out` is written to, so it is copied first.
  char copy[VALUE_TEXT_SIZE];
  STR_copy(copy, text != nullptr ? text : "", VALUE_TEXT_SIZE);
  // This test comes before the one for "%t", so an in-place call whose format holds "%s" is never
  // treated as a time.
  if (out == text && std::strstr(format, "%s") != nullptr) {
    STR_formatValue(out, format, copy);
    return 1;
  }
  if (const char* t = std::strstr(format, "%t")) {
    size_t prefixLength = static_cast<size_t>(t - format);
    if (prefixLength >= VALUE_TEXT_SIZE) return 0;
    std::memcpy(out, format, prefixLength);
    out[prefixLength] = '\0';
    // Options are taken off in a fixed order: "%tu%H" sets utc and leaves "%H", while "%tod%H"
    // sets utc and milliseconds.
    const char* rest = t + 2;
    int32_t utc = 0;
    int32_t milliseconds = 0;
    if (*rest == 'u') {
      utc = 1;
      ++rest;
    } else if (std::strncmp(rest, "od", 2) == 0) {
      utc = 1;
      milliseconds = 1;
      rest += 2;
    }
    if (std::strncmp(rest, "ms", 2) == 0) {
      milliseconds = 1;
      rest += 2;
    }
    char* tail = out + prefixLength;
    size_t room = VALUE_TEXT_SIZE - prefixLength;
    DT_formatTimestamp(tail, rest, copy, room, utc, milliseconds);
    // When no time text comes out, the rest of the format is shown as it stands.
    if (tail[0] == '\0') STR_copy(tail, rest, static_cast<int>(room));
    return 1;
  }
  return STR_formatValue(out, format, copy) != nullptr ? 1 : 0;
}

namespace {

constexpr int32_t kMeasureLimit = 10000;

bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
bool endsWord(char c) { return c == '-' || c == '+' || c == '*' || c == '/' || c == '\\'; }

// Copies text_ to out_, with in_ and o_ as read and write positions. breakOut_ and breakIn_ mark
// the last word end of the current line, so a line that grows too wide can be rewound on both
// sides and read again.
class Wrapper {
 public:
  // o_ never passes size - 2, so the terminator that fits() and run() write at o_ stays inside the
  // buffer.
  Wrapper(char* out, int32_t size, const char* text, int32_t width)
      : out_(out), limit_(size - 2), text_(text), width_(width) {}

  int32_t run() {
    for (;;) {
      if (o_ >= limit_) break;
      char c = text_[in_];
      if (c == '\0') {
        if (o_ == lineStart_) break;
        if (fits()) {
          ++lines_;
          break;
        }
        if (!breakLine()) break;
        continue;
      }
      int32_t length = separatorLength();
      if (length == 0) {
        out_[o_++] = c;
        ++in_;
        if (endsWord(c) && !wordEnd(false, 0)) break;
        continue;
      }
      if (o_ == lineStart_) {  // empty lines and leading blanks vanish
        in_ += length;
        continue;
      }
      if (!wordEnd(c != ' ', length)) break;
    }
    out_[o_ < 0 ? 0 : o_] = '\0';
    return lines_;
  }

 private:
  // 0 when not at a separator, else the bytes it takes.
  int32_t separatorLength() const {
    char c = text_[in_];
    if (c == ' ' || c == '\n') return 1;
    if (c == '\\' && text_[in_ + 1] == 'n') return 2;
    if (c == '\r') return text_[in_ + 1] == '\n' ? 2 : 1;
    return 0;
  }

  // A single character counts as fitting: it cannot be split any further.
  bool fits() {
    int32_t second = lineStart_ + 1;
    while (second < o_ && isContinuation(out_[second])) ++second;
    if (second >= o_) return true;
    out_[o_] = '\0';
    // Measures from the start of the line to o_, which needs the terminator just set. The width
    // must stay below the limit; an equal one does not fit.
    return GW_TextWidth(out_ + lineStart_, kMeasureLimit, nullptr) < width_;
  }

  // At a separator of `length` bytes (0: after a word-ending character).
  bool wordEnd(bool newline, int32_t length) {
    if (!fits()) return breakLine();
    in_ += length;
    if (length == 0 || !newline) {
      if (length != 0) out_[o_++] = ' ';
      // The blank is already copied, so a later break leaves it at the end of the line before the
      // newline.
      breakOut_ = o_;
      breakIn_ = in_;
    } else {
      out_[o_++] = '\n';
      ++lines_;
      newLine();
    }
    return o_ < limit_;
  }

  bool breakLine() {
    // With 10 pixels a character and width 50, "one two" is too wide at 70. Both positions return
    // to 4, behind "one ", and "two" is read again for the next line.
    if (breakOut_ >= 0) {
      o_ = breakOut_;
      in_ = breakIn_;
    } else {
      // One word wider than the line: give back bytes until the rest fits,
      // cutting only between characters.
      do {
        --o_;
        // Without a word end, each byte on this line came from one input byte, so both positions
        // step back together. The loop ends at the latest with one character left, which keeps the
        // wrapping moving forward.
        --in_;
      } while (isContinuation(out_[o_]) || !fits());
    }
    if (o_ >= limit_) return false;
    out_[o_++] = '\n';
    ++lines_;
    newLine();
    return true;
  }

  void newLine() {
    lineStart_ = o_;
    breakOut_ = -1;
  }

  char* out_;
  int32_t limit_;
  const char* text_;
  int32_t width_;
  int32_t in_ = 0;
  int32_t o_ = 0;
  int32_t lineStart_ = 0;
  int32_t breakOut_ = -1;
  int32_t breakIn_ = 0;
  int32_t lines_ = 0;
};

}  // namespace

int32_t TXT_wrapLines(char* out, int32_t size, const char* text, int32_t width) {
  if (out == nullptr || size <= 0) return 0;
  // One byte holds just the terminator, so the result is an empty string with no lines.
  if (size < 2 || text == nullptr) {
    out[0] = '\0';
    return 0;
  }
  return Wrapper(out, size, text, width).run();
}

char* TXT_wrapText(const char* text, int32_t width) {
  if (text == nullptr || width <= GW_TextWidth("@%", kMeasureLimit, nullptr)) return nullptr;
  // Each forced break adds one byte; at worst every character gets its own line.
  size_t size = 2 * std::strlen(text) + 4;
  auto* out = static_cast<char*>(std::calloc(size, 1));
  if (out == nullptr) return nullptr;
  TXT_wrapLines(out, static_cast<int32_t>(size), text, width);
  return out;
}
