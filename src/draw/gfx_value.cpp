/*
 * Reads colours, fonts and numbers from value sources, taking a matching typed value directly and
 * otherwise parsing the text supplied by the valueText hook.
 */
#include "draw/gfx_value.h"

#include <cstdio>
#include <string>

#include "core/str.h"
#include "draw/gfx_color.h"
#include "draw/gfx_font_cache.h"

int32_t GFX_valueColor(const ValueSource* source, ColorRef* colour, uint8_t* alpha) {
  if (source == nullptr || colour == nullptr) return 0;
  if (source->kind == VK_COLOR) {
    *colour = source->value.color;
    return 1;
  }
  const char* text = DRAW_hooks().valueText(source);
  if (text == nullptr) return 0;
  // Trimming works on a writable buffer, so a private copy keeps the source's text unchanged.
  std::string copy = text;
  return GFX_parseColor(STR_trim(copy.data()), colour, alpha);
}

FontEntry* GFX_valueFont(const ValueSource* source) {
  if (source == nullptr) return nullptr;
  if (source->kind == VK_FONT) return source->value.font;
  const char* text = DRAW_hooks().valueText(source);
  return text != nullptr ? GFX_parseFont(text) : nullptr;
}

int32_t VAL_scanDouble(const ValueSource* source, double* out) {
  if (source == nullptr || out == nullptr) return 0;
  const char* text = DRAW_hooks().valueText(source);
  if (text == nullptr) return 0;
  int n = std::sscanf(text, "%lf", out);
  // sscanf returns a negative value for empty text; it is reported as 0.
  return n > 0 ? n : 0;
}
