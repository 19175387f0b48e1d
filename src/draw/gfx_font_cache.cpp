/*
 * Keeps font descriptions in a fixed table filled from the front, so equal requests share one
 * pointer. GFX_parseFont validates and scales a font text, then looks it up through GFX_getFont,
 * which adds missing entries. Filling the table invalidates what earlier pointers describe.
 */
#include "draw/gfx_font_cache.h"

#include <cstdlib>
#include <cstring>

#include "core/str.h"
#include "draw/draw_context.h"
#include "page/teq_scale.h"

namespace {

struct FontCache {
  FontEntry table[GFX_FONT_TABLE_SIZE];
  int32_t count;
};

FontCache cache{};
FontEntry defaultEntry{12, 0, "Arial"};

bool unused(const FontEntry& e) { return e.size == 0 && e.name[0] == '\0'; }

}  // namespace

FontEntry* GFX_defaultFont() { return &defaultEntry; }

FontEntry* GFX_getFont(const char* name, int32_t style, int32_t size) {
  if (name == nullptr || name[0] == '\0') name = "Arial";
  // During the initial value load callers get the first slot as it is; nothing is searched or
  // added.
  if (DRAW_hooks().initialValueLoad()) return &cache.table[0];

  for (FontEntry& e : cache.table) {
    // Entries are contiguous, so the first unused slot ends the search.
    if (unused(e)) break;
    if (e.size == size && e.style == style && STR_equalNoCase(e.name, name)) return &e;
  }
  // After this, count is 0 and the new font takes slot 0; older pointers may then describe other
  // fonts.
  if (cache.count >= GFX_FONT_TABLE_SIZE) GFX_emptyFontCache();
  FontEntry& e = cache.table[cache.count++];
  e.size = int16_t(size);
  e.style = int16_t(style);
  STR_copy(e.name, name, GFX_FONT_NAME_SIZE);
  return &e;
}

FontEntry* GFX_parseFont(const char* text) {
  if (text == nullptr || text[0] == '\0') return nullptr;
  if (std::strlen(text) >= size_t(GFX_FONT_TEXT_SIZE) || std::strstr(text, "font-family") != nullptr) return nullptr;
  char buffer[GFX_FONT_TEXT_SIZE];
  STR_copy(buffer, text, GFX_FONT_TEXT_SIZE);

  char* rest = std::strchr(buffer, ',');
  if (rest != nullptr) *rest++ = '\0';
  // "Arial, 1, 16" gives style 1 and size 16. Absent numbers stay 0, so a text without a size is
  // refused below.
  int32_t numbers[2] = {0, 0};
  for (int32_t& n : numbers) {
    if (rest == nullptr) break;
    while (*rest == ' ' || *rest == ',') ++rest;
    if (*rest == '\0') break;
    char* end = rest;
    while (*end != '\0' && *end != ' ' && *end != ',') ++end;
    // The separator is replaced only while atoi reads the number, then restored so that scanning
    // can continue from it.
    char saved = *end;
    *end = '\0';
    n = std::atoi(rest);
    *end = saved;
    rest = end;
  }
  int32_t style = numbers[0];
  int32_t size = numbers[1];
  if (style < 0 || style > 3 || size <= 0) return nullptr;
  TEQ_scaleInt(&size, 1);  // the page's vertical factor
  return GFX_getFont(buffer, style, size);
}

void GFX_emptyFontCache() {
  std::memset(cache.table, 0, sizeof cache.table);
  cache.count = 0;
  // The selected platform font was made for an entry that may come to describe
  // another font: make the next selection build it again.
  DrawContext& dc = DRAW_ctx();
  dc.fontKey = nullptr;
  dc.fontHandle = pgfx::Font();
}

int32_t GFX_fontCount() { return cache.count; }

void GFX_resetFontCache() { cache = FontCache{}; }
