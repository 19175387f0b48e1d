#pragma once
// The vertical scrollbar of the list painters: a track with an up and a down
// button (squares of the bar's width) and an optional thumb.
#include <cstdint>

#include "draw/draw_context.h"

// Flag bits.
constexpr uint8_t SB_UP_DISABLED = 0x01;
constexpr uint8_t SB_DOWN_DISABLED = 0x02;
constexpr uint8_t SB_UP_PRESSED = 0x04;
constexpr uint8_t SB_DOWN_PRESSED = 0x08;
constexpr uint8_t SB_THUMB = 0x10;

struct ScrollBar {
  int16_t x;
  int16_t y;
  int16_t w;  // also the side of the arrow buttons
  int16_t h;
  ColorRef fillColor;
  ColorRef lineColor;
  uint8_t alpha;
  uint8_t flags;
  int16_t thumbPos;  // page y of the thumb centre; 0 at the top
};

bool SB_isValid(const ScrollBar* sb);
void SB_draw(const ScrollBar* sb);
// Inside, edges excluded.
bool SB_contains(const ScrollBar* sb, int32_t x, int32_t y);
// On the down button: true, *hit 1 and the pressed bit set; else false and *hit 0.
bool SB_hitDownArrow(ScrollBar* sb, int32_t x, int32_t y, int32_t* hit);
// Press on an arrow button: marks it pressed, shows the press on the window.
bool SB_pressArrow(ScrollBar* sb, int32_t x, int32_t y);
