#pragma once
// Colours written as text in pages, settings and system variables: "#RRGGBB"
// and "#RRGGBBAA", a decimal ColorRef, "r,g,b[,a]", "rgba(...)" with a fraction
// or percentage, "rgb(...)" and 41 names.
#include <cstdint>

#include "draw/draw_context.h"

// 1 and the colour when the text is a colour, else 0 (outputs untouched). The
// alpha (nullable) is written only by notations that carry or imply one.
int32_t GFX_parseColor(const char* text, ColorRef* colour, uint8_t* alpha);
// The text behind '#': 1 for six or eight leading hexadecimal digits, else 0.
int32_t GFX_parseHexColor(const char* text, ColorRef* colour, uint8_t* alpha);
// Writes "#RRGGBB" into buffer (at least 8 bytes) and returns it; null buffer: null.
char* GFX_formatColor(ColorRef colour, char* buffer);
