#pragma once
// The font cache: one shared entry per distinct font (size, style, face name),
// so that the back buffer's platform font is rebuilt only when another entry
// becomes current. Entries are handed out as plain pointers into a fixed table
// of 256 and never freed one by one; a full table is emptied and reused.
#include <cstdint>

#include "page/teq_values.h"  // FontEntry

constexpr int32_t GFX_FONT_TABLE_SIZE = 256;
constexpr int32_t GFX_FONT_NAME_SIZE = 32;
// Font texts of this length or longer are refused.
constexpr int32_t GFX_FONT_TEXT_SIZE = 46;

// Style bits.
constexpr int16_t GFX_FONT_BOLD = 1;
constexpr int16_t GFX_FONT_ITALIC = 2;
constexpr int16_t GFX_FONT_UNDERLINE = 4;
constexpr int16_t GFX_FONT_STRIKEOUT = 8;

static_assert(sizeof(FontEntry::name) == GFX_FONT_NAME_SIZE);

// The fixed default entry (size 12, plain, "Arial"), outside the table.
FontEntry* GFX_defaultFont();

// The entry for that font, added when missing; an empty or null name means
// "Arial". Never null.
FontEntry* GFX_getFont(const char* name, int32_t style, int32_t size);
// The entry of a font text "name, style, size" (style 0..3, size above 0,
// scaled by the page); null when the text does not describe one.
FontEntry* GFX_parseFont(const char* text);
// Empties the table; pointers into it stay valid but describe no font until reused.
void GFX_emptyFontCache();
// Entries in use (tests and statistics).
int32_t GFX_fontCount();
// Empties the table (tests).
void GFX_resetFontCache();
