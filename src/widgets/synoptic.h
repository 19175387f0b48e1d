#pragma once
// The built-in synoptic shapes of the bar graph ("SynoptL.csv", "SynoptR.csv"):
// an outline of one-pixel spans filled up to a level in percent along the
// shape's own level lines.
#include <cstdint>

#include "draw/draw_context.h"
#include "page/mpainter.h"
#include "page/object_table.h"

struct SynopticShape;

// Made at a painter's first synoptic drawing (heap 1) and kept with it.
struct SynopticState {
  int32_t minimum, maximum;
  ColorRef c1, c2, c3;  // 0x00BBGGRR
  const SynopticShape* shape;
};

// The shape of that name, null for any other name.
const SynopticShape* SYN_findShape(const char* name);

// Draws the shape `name` at the object's position filled to the integer value
// of levelText (null: no value, the shape greyed and hatched); `state` is created on the first call (a heap-1 failure is
// reported and nothing drawn). Any other name draws nothing.
void SYN_draw(TeqObject* object, MPainter* painter, SynopticState** state, const char* name, const char* levelText,
              bool reversed);

// One level line of a shape (tests and references): points and side flag.
struct SynopticLevel {
  int16_t x0, y0, x1, y1;
  uint8_t side;
};
// Row `percent` (0..100) of the shape's level table.
SynopticLevel SYN_level(const SynopticShape* shape, int32_t percent);
