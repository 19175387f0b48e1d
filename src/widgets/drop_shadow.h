#pragma once
// Drop shadows under a painter's box: presets ("css_cvdropshadow" with an
// optional "_ok", "_warning" or "_error"), CSS-like "drop-shadow(x y [blur]
// [colour])" texts, and the hard, simplified and soft forms they draw.
// Boxes come as packed pairs: xy = x in the low 16 bits, y in the high 16 bits
// (wh likewise).
#include <cstdint>

#include "page/teq_values.h"

constexpr uint32_t DS_pack(int32_t low, int32_t high) {
  return (static_cast<uint32_t>(high) << 16) | (static_cast<uint32_t>(low) & 0xFFFFu);
}

// flags: bit 0 the painter's fill is on, bit 1 its outline. text and kind are
// the shadow property's value source (its stored text and kind).
void DS_drawForValue(uint8_t flags, const char* text, uint8_t kind, uint32_t xy, uint32_t wh);
void DS_drawPreset(const char* name, uint32_t xy, uint32_t wh);
void DS_drawCss(uint8_t flags, const char* text, uint32_t xy, uint32_t wh);
void DS_drawShadow(int32_t dx, int32_t dy, uint8_t blur, ColorRef colour, uint8_t alpha, uint32_t xy, uint32_t wh);
