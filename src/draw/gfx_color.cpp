/*
 * Converts between colour text and ColorRef, which keeps red in the lowest byte and blue in the
 * third. GFX_parseColor picks a notation from the first characters, in a fixed order, and a
 * failure inside the chosen notation is final; names are tried last. Results are stored only once
 * the text has been accepted, so callers can preset defaults.
 */
#include "draw/gfx_color.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/str.h"

namespace {

struct NamedColor {
  const char* name;
  ColorRef colour;
};

// 0x00BBGGRR.
constexpr NamedColor kNames[] = {
    {"black", 0x000000},      {"white", 0xFFFFFF},     {"blue", 0xFF0000},       {"lightblue", 0xE6D8AD},
    {"darkblue", 0x8B0000},   {"red", 0x0000FF},       {"darkred", 0x00008B},    {"green", 0x008000},
    {"lightgreen", 0x90EE90}, {"yellow", 0x00FFFF},    {"cyan", 0xFFFF00},       {"aqua", 0xFFFF00},
    {"magenta", 0xFF00FF},    {"fuchsia", 0xFF00FF},   {"navy", 0x800000},       {"maroon", 0x000080},
    {"lime", 0x00FF00},       {"orange", 0x00A5FF},    {"darkorange", 0x008CFF}, {"olive", 0x008080},
    {"purple", 0x800080},     {"silver", 0xC0C0C0},    {"gray", 0x808080},       {"grey", 0x808080},
    {"darkgray", 0xA9A9A9},   {"darkgrey", 0xA9A9A9},  {"lightgray", 0xD3D3D3},  {"lightgrey", 0xD3D3D3},
    {"teal", 0x808000},       {"violet", 0xEE82EE},    {"gold", 0x00D7FF},       {"pink", 0xCBC0FF},
    {"salmon", 0x7280FA},     {"snow", 0xFAFAFF},      {"ivory", 0xF0FFFF},      {"azure", 0xFFFFF0},
    {"beige", 0xDCF5F5},      {"brawn", 0x2A2AA5},     {"chartreuse", 0x00FF7F}, {"lavender", 0xFAE6E6},
    {"turquoise", 0xD0E040},
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Red 255, green 128 and blue 0 give 0x0080FF.
ColorRef combine(uint32_t r, uint32_t g, uint32_t b) { return r | (g << 8) | (b << 16); }

const char* skipSpaces(const char* p) {
  while (*p == ' ') ++p;
  return p;
}

// "rgba(" with a fraction or percentage as the fourth value.
int32_t parseRgba(const char* text, ColorRef* colour, uint8_t* alpha) {
  // The fourth character after the prefix is at worst the terminator, so this index stays inside
  // the text.
  if (text[4] != '(' || std::strchr(text, ')') == nullptr) return 0;
  const char* p = skipSpaces(text + 5);
  if (std::strchr(p, ',') == nullptr) return 0;
  bool percent = false;
  for (const char* q = p; *q != '\0'; ++q) {
    // The sign must directly follow a digit: "50%" switches to percentages, "50 %" does not.
    if (*q == '%' && q > p && isDigit(q[-1])) {
      percent = true;
      break;
    }
  }
  unsigned short r = 0, g = 0, b = 0;
  float fraction = 0;
  int n;
  if (percent) {
    int pct = 0;
    n = std::sscanf(p, "%hu,%hu,%hu,%d", &r, &g, &b, &pct);
    fraction = float(pct) / 100.0f;
  } else {
    n = std::sscanf(p, "%hu,%hu,%hu,%f", &r, &g, &b, &fraction);
  }
  // The fourth value is optional; with three the colour is stored and alpha keeps the caller's
  // value.
  if (n != 3 && n != 4) return 0;
  *colour = combine(r, g, b);
  // Both "0.5" and "50%" give 127.5, which rounds to 128.
  if (n == 4 && alpha != nullptr) *alpha = uint8_t(long(std::lround(fraction * 255.0f)) & 0xFF);
  return 1;
}

// "rgb(": alpha 255, no closing parenthesis needed.
int32_t parseRgb(const char* text, ColorRef* colour, uint8_t* alpha) {
  const char* p = skipSpaces(text + 4);
  if (std::strchr(p, ',') == nullptr) return 0;
  unsigned short r = 0, g = 0, b = 0;
  if (std::sscanf(p, "%hu,%hu,%hu", &r, &g, &b) != 3) return 0;
  *colour = combine(r, g, b);
  if (alpha != nullptr) *alpha = 255;
  return 1;
}

}  // namespace

int32_t GFX_parseHexColor(const char* text, ColorRef* colour, uint8_t* alpha) {
  // Only the text is checked for null here; a direct caller must pass a valid colour pointer.
  if (text == nullptr || std::strlen(text) <= 5) return 0;
  int digits = 0;
  while (std::isxdigit(static_cast<unsigned char>(text[digits]))) ++digits;
  // Counts the leading run only, so "FF8000;" is accepted, while seven or nine hexadecimal digits
  // in a row are refused.
  if (digits != 6 && digits != 8) return 0;
  uint32_t value = 0;
  for (int i = 0; i < digits; ++i) {
    char c = text[i];
    // Setting bit 0x20 folds capitals to lower case, so 'F' and 'f' both give 15.
    uint32_t d = isDigit(c) ? uint32_t(c - '0') : uint32_t((c | 0x20) - 'a' + 10);
    value = (value << 4) | d;
  }
  // The last two digits are alpha: FF800080 gives alpha 0x80 and leaves FF8000, with red on top,
  // which combine then reorders. Six digits leave alpha untouched.
  if (digits == 8) {
    if (alpha != nullptr) *alpha = uint8_t(value & 0xFF);
    value >>= 8;
  }
  *colour = combine((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
  return 1;
}

int32_t GFX_parseColor(const char* text, ColorRef* colour, uint8_t* alpha) {
  if (text == nullptr || text[0] == '\0' || colour == nullptr) return 0;
  if (text[0] == '#') return GFX_parseHexColor(text + 1, colour, alpha);

  // A plain number is the ColorRef itself, so "255" is red. This test precedes the comma form,
  // which also begins with a digit.
  bool allDigits = true;
  for (const char* p = text; *p != '\0'; ++p) allDigits = allDigits && isDigit(*p);
  if (allDigits) {
    uint64_t value = 0;
    // Overflow on very long numbers wraps modulo 2^64, which does not disturb the low 24 bits kept
    // below.
    for (const char* p = text; *p != '\0'; ++p) value = value * 10 + uint64_t(*p - '0');
    *colour = ColorRef(value & 0xFFFFFF);
    return 1;
  }

  if (isDigit(text[0]) && std::strchr(text, ',') != nullptr) {
    unsigned short r = 0, g = 0, b = 0, a = 0;
    int n = std::sscanf(text, "%hu,%hu,%hu,%hu", &r, &g, &b, &a);
    if (n != 3 && n != 4) return 0;
    *colour = combine(r, g, b);
    // Here the fourth value is a byte, not a fraction; three values imply opaque.
    if (alpha != nullptr) *alpha = n == 4 ? uint8_t(a & 0xFF) : 255;
    return 1;
  }

  if (STR_startsWithNoCase("rgba", text)) return parseRgba(text, colour, alpha);
  if (STR_startsWithNoCase("rgb(", text)) return parseRgb(text, colour, alpha);

  for (const NamedColor& n : kNames) {
    // The whole name must match, ignoring case; alpha is not written for names.
    if (STR_equalNoCase(text, n.name)) {
      *colour = n.colour;
      return 1;
    }
  }
  return 0;
}

char* GFX_formatColor(ColorRef colour, char* buffer) {
  if (buffer == nullptr) return nullptr;
  // Seven characters and the terminator fill the 8 bytes exactly. Red comes from the low byte, so
  // 0x0080FF becomes "#FF8000".
  std::snprintf(buffer, 8, "#%.2X%.2X%.2X", unsigned(colour & 0xFF), unsigned((colour >> 8) & 0xFF),
                unsigned((colour >> 16) & 0xFF));
  return buffer;
}
