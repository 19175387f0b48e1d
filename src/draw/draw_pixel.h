#pragma once
// The screen's pixel format: depth, size and the bit masks of the colour
// channels, the conversions between colours and native pixel values, and the
// address of a pixel in the back buffer.
#include <cstdint>

#include "draw/draw_context.h"

// Start-up: depth and size of the screen.
void GW_ProbeScreen();
// The one-time display probe of the first back-buffer creation.
void GW_LogDisplayCaps();
// Learns the channel masks of the screen's depth.
void GW_DetectPixelFormat();
// Shift (trailing zero bits) and range (2 to the number of one bits) of a mask;
// a zero mask gives shift 32 and range 1.
void GW_MaskShiftScale(uint32_t mask, uint16_t* shift, uint32_t* range);

// Address of pixel (x, y) in the back buffer; negative coordinates count as 0;
// null outside it.
uint8_t* GW_PixelAddress(int32_t x, int32_t y);
// Native pixel value of a colour, and back.
uint32_t GW_ColorToPixel(ColorRef colour);
void GW_PixelToRgb(uint32_t pixel, uint8_t* red, uint8_t* green, uint8_t* blue);
