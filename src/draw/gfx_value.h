#pragma once
// Colours, fonts and numbers from the value sources of page data.
#include <cstdint>

#include "draw/draw_context.h"

// A colour source gives its colour (alpha untouched); any other source is read
// as text, trimmed and parsed with GFX_parseColor. 1 when a colour was found.
int32_t GFX_valueColor(const ValueSource* source, ColorRef* colour, uint8_t* alpha);
// A font source gives its entry; any other source is read as text and parsed
// with GFX_parseFont. Null when there is no text or it is no font.
FontEntry* GFX_valueFont(const ValueSource* source);
// Scans the source's text with "%lf"; the number of values scanned (0 without text).
int32_t VAL_scanDouble(const ValueSource* source, double* out);
