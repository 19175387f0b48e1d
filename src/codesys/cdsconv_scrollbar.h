#pragma once
// The emulated scrollbar and slider of converted CoDeSys V2 pages: a track, two
// arrow buttons, two page areas, a range rectangle, a knob and an event painter
// that keeps the variable inside its bounds and places the page areas around the
// knob. Scrollbar elements and the emulated tables use it. Main worker thread only.
#include <cstdint>

#include "codesys/cdsconv_frames.h"

constexpr int32_t SCROLLBAR_HORIZONTAL = 0x1;
constexpr int32_t SCROLLBAR_WHOLE_STEPS = 0x2;
constexpr int32_t SCROLLBAR_TRANSLUCENT = 0x4;

// Value kinds of the variable and the bounds: 1 process variable, 3 constant, 5 CO.
struct ScrollbarParams {
  char variable[96];
  int32_t variableKind;
  char lowerBound[96];
  int32_t lowerKind;
  char upperBound[96];
  int32_t upperKind;
  int16_t x, y, w, h;  // the box after frame scaling, filled by the emitter
  int32_t flags;       // SCROLLBAR_*
};

// One scrollbar from the current element record's box (mapped through `frame`
// when given) and the params. Raises the session's scrollbar counter and moves
// its dynamic-element counter on by two.
void CDSCONV_emitScrollbar(ScrollbarParams* params, const CdsFrame* frame);

// The element handlers of a "scrollbar" element (conventions of CdsElementHook).
int32_t CDSCONV_scrollbarStartElement(const char* tag);
int32_t CDSCONV_scrollbarTextCallback(const char* text);
int32_t CDSCONV_scrollbarEndElement(const char* tag);
