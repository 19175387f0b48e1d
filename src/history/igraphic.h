#pragma once
// The graph painter (class 10): the page object that shows trend graphs. It owns
// the scales, the mapping of data to pixels, the plot area, ticks, grid, axis
// labels and the frame; what fills the plot comes from its data source
// (graph_source.h). Worker thread only.
#include <cstdint>
#include <vector>

#include "page/mpainter.h"
#include "page/object_table.h"
#include "page/teq_source.h"

struct PressRecord;
struct TrendRecord;

struct IgAxis {
  char title[40];
  double min, max, step;
};

struct IgPixel {
  int16_t x, y;
};

struct IGraphicP {
  TeqObject header;
  MPainter mpainter;
  int64_t xStartInt, xEndInt;  // the x range as stored (swapped while reversed)
  double xMin, xMax;
  double yMin, yMax;
  double xScale, yScale;  // pixels per unit
  double xSpan, ySpan;
  ColorRef labelColor;
  uint8_t labelAlpha;
  uint32_t flags;  // IG_FLAG_*
  char labelFormat[16];  // "METRIC<d>x" or "NDIGIT<d>x", empty for none
  IgAxis xAxis;
  IgAxis valueAxes[4];
  double xGridStep, yGridStep;
  double trendLabelStep;
  int32_t statusMarkOffset;
  int32_t reloadDivider;
  uint32_t drawCounter;
  double lastLiveX, lastLiveY;
  double xOffset;
  TrendRecord* trend;
  void* igStream;
  void* syncImage;
  int32_t lastSyncNumber;
  std::vector<IgPixel>* pointCollector;
  uint8_t reloadRequested;
};

constexpr uint32_t IG_FLAG_REVERSED = 0x001;
constexpr uint32_t IG_FLAG_NO_LIVE_POINT = 0x002;
constexpr uint32_t IG_FLAG_X_GRID = 0x004;
constexpr uint32_t IG_FLAG_Y_GRID = 0x008;
constexpr uint32_t IG_FLAG_X_TICKS = 0x010;
constexpr uint32_t IG_FLAG_Y_TICKS = 0x020;
constexpr uint32_t IG_FLAG_X_AXIS_LINE = 0x040;
constexpr uint32_t IG_FLAG_Y_AXIS_LINE = 0x080;
constexpr uint32_t IG_FLAG_X_LABELS = 0x100;
constexpr uint32_t IG_FLAG_GRID_BITS = IG_FLAG_X_GRID | IG_FLAG_Y_GRID | IG_FLAG_X_TICKS | IG_FLAG_Y_TICKS;
// The number of own value axes (0..3) in bits 9-10.
constexpr int IG_AXES_SHIFT = 9;
inline int IG_ownAxes(const IGraphicP* g) { return static_cast<int>((g->flags >> IG_AXES_SHIFT) & 3u); }

constexpr int16_t IG_CLASS = 106;

// The drawing state shared with the curve commands: colour, style and width of
// the lines and the text buffer that IG_drawTextAt shows.
struct IgDrawState {
  ColorRef curveColor;
  int32_t lineStyle;
  int32_t lineWidth;
  char text[256];
};
IgDrawState& IG_drawState();

// ---- the object
int IGraphicP_load(TeqSource& s, TeqAttrs* attrs, int variant);
void IGraphicP_init(IGraphicP* g);
int16_t IGraphicP_notify(int16_t id, int16_t event, int32_t argument, void* pointer);
// Runs the press actions (into the pointer's press record when given) and hands the
// point to the trend's cursor read-out; non-zero when either ran.
int32_t IGraphicP_press(IGraphicP* g, const ObPoint* point, PressRecord* press = nullptr);
void IGraphicP_draw(IGraphicP* g, int full);
// Puts the loader into the painter factory.
void IGRAPHIC_register();

// ---- layout and mapping
// Page pixels scaled by the page's x or y factor.
int32_t IG_scaleX(int32_t v);
int32_t IG_scaleY(int32_t v);
int32_t IG_yAxisColumnWidth();
int32_t IG_lineHeight(const IGraphicP* g);
int32_t IG_plotWidth(const IGraphicP* g);
int32_t IG_plotHeight(const IGraphicP* g);
void IG_setXRange(IGraphicP* g, double a, double b);
void IG_setXRangeTime(IGraphicP* g, int64_t a, int64_t b);
void IG_setYRange(IGraphicP* g, double min, double max);
// Recomputes the x scale for the current plot width.
void IG_updateXScale(IGraphicP* g);
// Pixels far outside the page are held at this distance, so that sums stay in range.
constexpr int32_t IG_PIXEL_LIMIT = 1 << 20;
void IG_toPixel(const IGraphicP* g, double x, double y, int32_t* px, int32_t* py);
void IG_toPixelTime(const IGraphicP* g, int64_t x, double y, int32_t* px, int32_t* py);

// ---- drawing in data coordinates
void IG_drawSegment(IGraphicP* g, double x1, double y1, double x2, double y2);
void IG_drawSegmentTime(IGraphicP* g, int64_t x1, double y1, int64_t x2, double y2);
void IG_drawMarker(IGraphicP* g, double x, double y);
void IG_drawTextAt(IGraphicP* g, double x, double y);
// A one-pixel row from x1 to x2 at y, cut to the box.
void IG_hSpan(IGraphicP* g, int32_t x1, int32_t x2, int32_t y);
// xAxis 1: the x ticks, 0: the y ticks.
void IG_drawTicks(IGraphicP* g, int xAxis, double step, ColorRef colour, uint8_t alpha);
void IG_drawGrid(IGraphicP* g, int xTicks, int yTicks, ColorRef colour, uint8_t alpha);
void IG_drawYAxisLabels(IGraphicP* g, int axis);
void IG_drawXAxisLabels(IGraphicP* g);
// The number of digits a label format asks for (2..8), 0 for none.
int32_t IG_formatDigits(const char* format);
// A label in the graph's format: METRIC or NDIGIT with digits, else "%lG" with its
// exponent trimmed, or the integer when `integer` is set.
void IG_formatLabel(char* out, const char* format, double value, bool integer);
