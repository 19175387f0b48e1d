#include "imaging/xbm_reader.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <utility>
#include <vector>

#include "draw/draw_image.h"
#include "draw/draw_prim.h"

namespace {

// Character classes of ASCII only: the text mode may deliver wider characters.
bool isAlpha(int32_t c) { return c >= 0 && c < 128 && std::isalpha(c); }
bool isAlnum(int32_t c) { return c >= 0 && c < 128 && std::isalnum(c); }
bool isXdigit(int32_t c) { return c >= 0 && c < 128 && std::isxdigit(c); }
bool isSpace(int32_t c) { return c >= 0 && c < 128 && std::isspace(c); }

// Longest token kept; longer ones are cut.
constexpr int32_t kTokenMax = 9;

bool endsWithNoCase(const char* text, const char* suffix) {
  size_t n = std::strlen(text), m = std::strlen(suffix);
  return n >= m && strcasecmp(text + n - m, suffix) == 0;
}

// The letters starting with `first`; `next` gets the character after them.
void XBM_readWord(FileHandle h, int32_t first, char* word, size_t size, int32_t* next) {
  size_t n = 0;
  int32_t c = first;
  while (c >= 0 && isAlpha(c)) {
    if (n + 1 < size) word[n++] = char(c);
    c = FS_getc(h);
  }
  word[n] = 0;
  *next = c;
}

// A definition's name: letters, digits and underscores; only its end is kept.
int32_t readName(FileHandle h, char* tail, size_t size) {
  int32_t c = FS_getc(h);
  while (c == ' ' || c == '\t') c = FS_getc(h);
  size_t n = 0;
  tail[0] = 0;
  while (c >= 0 && (isAlnum(c) || c == '_')) {
    if (n + 1 == size) {  // keep the last characters
      std::memmove(tail, tail + 1, size - 2);
      --n;
    }
    tail[n++] = char(c);
    tail[n] = 0;
    c = FS_getc(h);
  }
  return c;
}

// Up to 9 characters from the first hexadecimal digit on, read as a decimal number.
int32_t XBM_readNumber(FileHandle h, int32_t c) {
  while (c >= 0 && c != '\n' && !isXdigit(c)) c = FS_getc(h);
  char token[kTokenMax + 1];
  int32_t n = 0;
  while (c >= 0 && isAlnum(c)) {
    if (n < kTokenMax) token[n++] = char(c);
    c = FS_getc(h);
  }
  token[n] = 0;
  return int32_t(std::strtol(token, nullptr, 10));
}

// "#define name_width n" sets the width; other definitions are passed over.
void XBM_skipToSizeWord(FileHandle h, int32_t* width) {
  char word[16];
  int32_t c = FS_getc(h);
  XBM_readWord(h, c, word, sizeof word, &c);
  if (strcasecmp(word, "define") != 0) return;
  char name[16];
  c = readName(h, name, sizeof name);
  if (endsWithNoCase(name, "_width"))
    *width = XBM_readNumber(h, c);
  else if (endsWithNoCase(name, "_height"))
    XBM_readNumber(h, c);
}

// Values between commas up to '}': each value's low 8 bits, least significant
// first, are pixels left to right; a row ends at the width. `visit(column, row,
// set)` sees every pixel a value gives. The rows begun.
template <typename Visit>
int32_t XBM_drawBits(FileHandle h, int32_t width, Visit&& visit) {
  int32_t row = 0, column = 0;
  char token[kTokenMax + 1];
  int32_t n = 0;
  for (;;) {
    int32_t c = FS_getc(h);
    bool end = c < 0 || c == '}';
    if (end || c == ',') {
      token[n] = 0;
      if (n > 0 && width > 0) {
        uint32_t value = uint32_t(std::strtol(token, nullptr, 0));
        for (int32_t bit = 0; bit < 8; ++bit) {
          visit(column, row, ((value >> bit) & 1u) != 0);
          if (++column == width) {
            column = 0;
            ++row;
            break;
          }
        }
      }
      n = 0;
      if (end) return column > 0 ? row + 1 : row;
      continue;
    }
    if (isSpace(c)) continue;
    if (n < kTokenMax) token[n++] = char(c);
  }
}

// Reads the bitmap of the handle (closed here) up to its bits, which `visit` sees.
// Its width (0 when it declares none) and the rows its bits fill.
template <typename Visit>
std::pair<int32_t, int32_t> XBM_read(FileHandle h, Visit&& visit) {
  int32_t width = 0, rows = 0;
  int32_t c = FS_getc(h);
  while (c >= 0) {
    if (c == '#') {
      XBM_skipToSizeWord(h, &width);
      c = FS_getc(h);
      continue;
    }
    if (isAlpha(c)) {
      char word[8];
      XBM_readWord(h, c, word, sizeof word, &c);
      if (std::strcmp(word, "char") == 0) {
        while (c >= 0 && c != '{') c = FS_getc(h);
        if (c == '{') rows = XBM_drawBits(h, width, [&](int32_t column, int32_t row, bool set) {
          visit(width, column, row, set);
        });
        break;
      }
      continue;
    }
    c = FS_getc(h);
  }
  FS_close(h);
  return {width, rows};
}

// The colour of the unset bits in an entry: shown as transparent.
constexpr ColorRef kPaper = 0xFFFFFF;

}  // namespace

int32_t XBM_drawStream(FileHandle h, int32_t x, int32_t y) {
  if (h <= 0) return 0;
  XBM_read(h, [&](int32_t, int32_t column, int32_t row, bool set) {
    if (set) GW_SetPixel(x + column, y + row, 0);
  });
  return 1;
}

int32_t XBM_loadImage(ImageRequest* request) {
  if (request == nullptr) return -1;
  FileHandle h = GW_OpenPictureFile(request);
  if (h <= 0) return -1;
  // One byte a pixel, 1 for a set bit, while the rows stay within the picture limit.
  std::vector<uint8_t> ink;
  bool within = true;
  const auto [width, rows] = XBM_read(h, [&](int32_t w, int32_t column, int32_t row, bool set) {
    if (!within) return;
    if (column == 0 && (within = GW_ImageSizeAllowed(w, int64_t(row) + 1))) ink.resize(ink.size() + size_t(w));
    if (within && set) ink[size_t(row) * size_t(w) + size_t(column)] = 1;
  });
  if (width <= 0 || rows <= 0 || !GW_PictureSizeAllowed(width, rows)) return -1;
  if ((request->flags & IMAGE_SIZE_ONLY) != 0) {
    request->w = int16_t(width);
    request->h = int16_t(rows);
    return 0;
  }
  request->transparentColor = kPaper;
  ImageEntry* entry = GW_PrepareImage(request, width, rows);
  if (entry == nullptr) return -2;
  // Kept whole, the unset bits are transparent by a mask; in a copy of its box by their colour.
  const bool masked = GW_AllocAlphaMask(entry);
  std::vector<ColorRef> colours(static_cast<size_t>(width));
  if (GW_BeginImageDraw(entry)) {
    for (int32_t row = 0; row < rows; ++row) {
      const uint8_t* bits = ink.data() + size_t(row) * size_t(width);
      for (int32_t column = 0; column < width; ++column) colours[size_t(column)] = bits[column] != 0 ? 0 : kPaper;
      GW_SetPixelRow(0, row, colours.data(), width);
      if (masked)
        for (int32_t column = 0; column < width; ++column)
          entry->pixels[size_t(row) * size_t(width) + size_t(column)] = bits[column] != 0 ? 255 : 0;
    }
  }
  GW_EndImageDraw(entry, 0);
  request->w = int16_t(width);
  request->h = int16_t(rows);
  return 0;
}

int32_t XBM_drawFile(const char* name, int32_t x, int32_t y) {
  if (name == nullptr || !endsWithNoCase(name, ".xbm")) return 0;
  FileHandle h = FS_open(name, "r");
  if (h <= 0) return 0;
  return XBM_drawStream(h, x, y);
}
