#pragma once
// The bar graph and analog gauge painter (classes 4 and 16): one numeric value
// shown as a bar with an optional scale and limit marks, as a dial with a value
// sector, a needle and ticks on the arc, or as a built-in synoptic shape filled
// up to the value in percent.
#include <cstdint>

#include "draw/draw_context.h"
#include "page/mpainter.h"
#include "page/object_table.h"
#include "page/teq_source.h"

struct SynopticState;

struct BarGraphObject {
  TeqObject header;
  MPainter mpainter;        // reserved: the repaint snapshot of the last drawing
  double lastValue;         // the clamped value the bar was last drawn with (negated when reversed)
  char* text;               // the static text, or the value signature of the last full drawing
  SynopticState* synoptic;  // null until a synoptic shape is first drawn
  int32_t borderWidth;      // the line width as the bar's inset, 0 when the box is too thin
  bool notAvailable;        // the last full drawing showed the value as not available
};

// Header flags of the bar graph besides fill and outline.
constexpr uint8_t BAR_FLAG_STATIC_TEXT = 0x08;
constexpr uint8_t BAR_FLAG_SUNKEN = 0x20;
constexpr int16_t BAR_CLASS = 105;

// Loader of classes 4 ("IBarGraphP") and 16 ("CircularGaugeP").
int IBarGraphP_load(TeqSource& s, TeqAttrs* attrs, int variant);
int16_t IBarGraphP_notify(int16_t id, int16_t event, int32_t argument, void* pointer);
void IBarGraphP_draw(int16_t id, int force);

// The signed sweep of an instrument in degrees: counter-clockwise end - start
// brought into 1..360 (0 becomes 360), clockwise into -360..-1 (0 becomes -360).
int32_t GAUGE_angleSpan(int32_t start, int32_t end, bool clockwise);

// The pieces of a bar graph, with the geometry one drawing works out.
struct GaugeBar {
  int32_t x, y, w, h;  // the box
  bool horizontal, reversed, scaleAtStart;
  int32_t border;      // inset of the bar area
  int32_t scaleSize;   // X: the scale area's size across the bar, 0 without a scale
  int32_t labelSize;   // the labels' part of it, 0 without labels
  int32_t labels;      // label count (0 none)
  double minimum, maximum;
  double tickStep;
  ColorRef line;
  uint8_t lineAlpha;
  int32_t corner;
};
// Fills the bar from the base 0 to the value; answers the clamped value
// (negated when reversed), or the value unchanged when the range is empty.
double GAUGE_drawBar(const GaugeBar& bar, double value, ColorRef colour, uint8_t alpha);
// The base line and the ticks between the bar and its scale area.
void GAUGE_drawBarTicks(const GaugeBar& bar);
// The value labels in the scale area.
void GAUGE_drawLabels(const GaugeBar& bar);
// The outline around the box, less the scale area.
void GAUGE_drawFrame(const GaugeBar& bar, int32_t width, int32_t style);

// The instrument: a dial over the box with its value sector and needle.
struct GaugeDial {
  int32_t x, y, w, h;
  int32_t start, end;  // degrees, 0..359
  bool clockwise;
  double minimum, maximum, tickStep;
  bool fillOn, outlineOn;
  ColorRef bar, line, headerLine;
  uint8_t barAlpha, lineAlpha;
  int32_t lineWidth;
};
void GAUGE_drawValue(const GaugeDial& dial, const char* valueText);
void GAUGE_drawArcTicks(const GaugeDial& dial);
// A radial line from (cx, cy) of length r at `angle` degrees counter-clockwise
// from three o'clock; wider lines are parallel one-pixel lines.
void GAUGE_drawRadial(ColorRef colour, int32_t width, int32_t angle, int32_t r, int32_t cx, int32_t cy);

// Puts the loader into the painter factory for both class numbers.
void IBARGRAPH_register();
