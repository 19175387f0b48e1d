#pragma once
// Page scale: the factors that fit a page into the view. Every loader and painter
// scales page coordinates through TEQ_scaleShort and TEQ_scaleInt.
//
// The scale mode is the settings record's `scaleMode` (0 or below: fit the page to
// the view, 0 keeping its proportions and -1 each axis apart; 1 natural size; any
// other positive value a fixed factor); the frame and the view manager set it.
#include <cstdint>

struct PageScale {
  float xFactor;  // 1 = unscaled
  float yFactor;
  int16_t pageWidth;  // the page size as the file gives it, unscaled
  int16_t pageHeight;
};

PageScale& TEQ_pageScale();
// Factors 1, no page size (tests and program start).
void TEQ_resetScale();

// Size of the view that pages are fitted to: the window's client size when it is
// known and the window is not full screen, else the screen size.
int TEQ_viewWidth();
int TEQ_viewHeight();

// Set the factors that fit a page (view) or a dialog (current page size) of that
// size, and scale the size.
void TEQ_fitPageToView(int16_t* width, int16_t* height);
void TEQ_fitDialogToPage(int16_t* width, int16_t* height);

// Mode 0 either axis, 1 x, 2 y: 1 when that factor is not 1.
int TEQ_isScaled(int mode);
// Multiplies and rounds half away from zero; mode 0 x, 1 y, 2 the smaller, 3 the
// larger factor. Results stay inside int16.
void TEQ_scaleShort(int16_t* value, int mode);
// Multiplies and truncates (modes 0-3 as above); mode 4 divides by x, 5 by y (a
// factor of 0 or 1 leaves the value). Results stay inside int32.
void TEQ_scaleInt(int32_t* value, int mode);
