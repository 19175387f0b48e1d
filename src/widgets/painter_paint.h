#pragma once
// The repaint walk the box and shape painters share: start values from the
// object header, then every repaint record of the painter record in file
// order, each taking effect while its condition holds, with the 16-bit
// snapshot of held conditions that decides whether an update redraws.
#include <cstdint>

#include "draw/draw_gradient_fill.h"
#include "page/mpainter.h"
#include "page/object_table.h"

// Records a draw looks at after the walk, by property.
enum PaintRecord : uint8_t {
  PR_CORNER,        // 45
  PR_LINE_WIDTH,    // 84
  PR_LEVEL,         // 85
  PR_LEVEL_SECOND,  // 86
  PR_LEVEL_MAX,     // 87
  PR_LEVEL_FACTOR,  // 88
  PR_LABEL,         // 104
  PR_BLOCKED_FILL,  // 106
  PR_BLOCKED_LINE,  // 107
  PR_CENTRE_DX,     // 63
  PR_CENTRE_DY,     // 64
  PR_CENTRE_X,      // 65
  PR_CENTRE_Y,      // 66
  PR_COUNT
};

struct PaintState {
  ColorRef fill;
  ColorRef line;
  uint8_t fillAlpha;
  uint8_t lineAlpha;
  uint8_t objectAlpha;
  bool fillOn;
  bool outlineOn;
  bool insetByLine;  // 89
  bool changed;      // fullPaint, a box offset, or a changed snapshot
  bool notAvailable; // a box offset or the level comes from a variable no reply carried
  int32_t lineWidth;
  int32_t lineStyle;
  int32_t lineEnds;    // 47
  int32_t startAngle;  // 34
  int32_t endAngle;    // 35
  float rotation;      // 56
  bool clockwise;      // 31
  GradientSpec gradient;
  int16_t dx, dy, dw, dh;    // box minus the painter record's box copy
  int record[PR_COUNT];      // index of the held record, -1 none
};

// Start values (header colours and flags, alphas 255, no gradient, no records)
// and state bits 1 and 2 cleared.
void PAINT_begin(TeqObject* object, PaintState* s, int fullPaint);
// With a painter record: the box from its copy, then the walk. False when a
// hide property held: the state bits say so and nothing is to be drawn.
bool PAINT_walk(TeqObject* object, MPainter* painter, PaintState* s);
// The level fill of records 85..88 when 85, 87 and 88 held; the deltas are taken again.
void PAINT_levelFill(TeqObject* object, MPainter* painter, PaintState* s);
// A shape whose box follows a value no reply carried (box offsets, the level
// fill) shows no shape: its reference box gets the not-available look, grown
// to at least `least` pixels a side (a line's box may be empty). True when so;
// the page is drawn again whenever that changes, so neither look stays behind.
bool PAINT_drawnNotAvailable(TeqObject* object, MPainter* painter, const PaintState* s, int32_t least = 1);
// Sets the blocked bit when blocked colours exist and the object is blocked;
// then takes the blocked colours (with their alphas) where records give them.
void PAINT_blockedColours(TeqObject* object, MPainter* painter, PaintState* s);
// The leading integer of a value's stored text, without resolving it (0 none).
int32_t PAINT_rawInteger(const ValueSource* value);
// An alpha under the object alpha: the object alpha where it was opaque, else
// the product (single precision, truncated).
uint8_t PAINT_underObject(uint8_t alpha, uint8_t objectAlpha);
