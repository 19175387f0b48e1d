#pragma once
// Values that page data carries: colours, fonts and value sources.
#include <cstdint>

// 0x00BBGGRR.
using ColorRef = uint32_t;

constexpr ColorRef TEQ_rgb(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<ColorRef>(r) | static_cast<ColorRef>(g) << 8 | static_cast<ColorRef>(b) << 16;
}

// One entry of the font cache. The platform font is made size + 3 pixels high.
struct FontEntry {
  int16_t size;
  int16_t style;  // 1 bold, 2 italic, 4 underline, 8 strike-out
  char name[32];
};

// How a value source's text is to be understood; the numbers are stored in page files.
enum ValueKind : uint8_t {
  VK_UNDEFINED = 0,
  VK_PPO = 1,
  VK_LANG = 2,
  VK_STRING = 3,
  VK_FILE = 4,
  VK_CO = 5,
  VK_TEQINDEX = 6,
  VK_URL = 7,
  VK_SYMBOL = 8,
  VK_PWPPO = 9,
  VK_PWCO = 10,
  VK_COLOR = 11,
  VK_FONT = 12,
  VK_RESERVED13 = 13,
  VK_CGI = 14,
};
constexpr int VK_COUNT = 15;

// The printed name of a kind ("?" outside the table).
const char* TEQ_valueKindName(int kind);

// One value reference of a painter, action, repaint record or condition.
struct ValueSource {
  uint8_t flags;  // low byte of the stream's flags (bit 6: an extension block was skipped)
  uint8_t kind;   // ValueKind
  union {
    char* text;  // heap 1, terminated
    ColorRef color;
    FontEntry* font;
  } value;
};

// The text a value source carries (a name or a literal); null for a colour or a font.
inline const char* TEQ_sourceText(const ValueSource& v) {
  return v.kind == VK_COLOR || v.kind == VK_FONT ? nullptr : v.value.text;
}
