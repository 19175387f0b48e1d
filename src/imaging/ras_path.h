#pragma once
// Geometry half of the integer vector rasterizer: paths of 12.4 points built
// through a 16.16 matrix, cubic flattening, ellipses from a quarter-wave sine
// table, stroking with a convex elliptical pen, 4 x 4 antialiased scan conversion
// under the nonzero or even-odd rule, and text in the built-in stroke font.
//
// Points are 12.4 held in 32 bits: anything within 2^20 pixels keeps its place
// (farther points are clamped there), so shapes beyond 2048 pixels no longer wrap
// into view.
#include <cstdint>

#include "imaging/ras_surface.h"

struct RasPoint {
  int32_t x, y;  // 12.4
};

// Farthest a 12.4 coordinate may lie from the origin: 2^20 pixels.
constexpr int32_t RAS_FAR = 1 << 24;

struct RasPath {
  RasPoint* points;
  int32_t pointCapacity;
  int32_t top;  // point count
  int32_t* contourEnds;  // point count at the end of each finished contour
  int32_t contourCapacity;
  int32_t contourCount;
  RasMatrix matrix;
  int32_t size;  // 16.16 font size
  int16_t style;  // bit 0 bold, bit 1 italic, bit 2 no hinting
  int32_t capMode;  // 0 round, 1 butt, 2 square
  uint8_t incomplete;  // a point or contour end could not be stored (no memory)
};

enum : int16_t { RAS_STYLE_BOLD = 1, RAS_STYLE_ITALIC = 2, RAS_STYLE_NO_HINTING = 4 };
enum : int32_t { RAS_CAP_ROUND = 0, RAS_CAP_BUTT = 1, RAS_CAP_SQUARE = 2 };

// One record of the scan converter. Steps |dx| = q * dy + r exactly.
struct RasEdge {
  int32_t firstRow;  // first sample row, 12.4
  int32_t endRow;  // exclusive
  int32_t x;  // current x, 12.4
  int32_t error;
  int32_t remainder;
  int32_t dy;
  int32_t sign;
  int32_t step;  // q * sign
  int32_t winding;  // +1 downward in the path, -1 upward
  // One sample row (four rows of 12.4) at once: 4 * remainder = carries4 * dy +
  // remainder4, so x moves by step4 = 4 * step + sign * carries4 plus one more
  // sign when the error passes dy.
  int32_t step4;
  int32_t remainder4;
};

// A block of the built-in font: the glyphs of code points key * 128 .. + 127.
struct RasFontBlock {
  int32_t key;
  uint16_t offsets[128];  // into the font's glyph data
};

struct RasFont {
  int32_t hinting;
  const char* family;
  const char* style;
  const RasFontBlock* blocks;
  int32_t blockCount;
  const uint8_t* glyphData;
};

// The built-in stroke font (code points 32-126, glyph 0 the box for the rest).
const RasFont& RAS_font();
// Size of the built-in font's glyph data in bytes.
uint32_t RAS_fontDataSize();

RasPath* RAS_newPath();
void RAS_moveTo(RasPath* path, int32_t x, int32_t y);
void RAS_moveToDevice(RasPath* path, int32_t x, int32_t y);
void RAS_lineTo(RasPath* path, int32_t x, int32_t y);
void RAS_curveTo(RasPath* path, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x, int32_t y);
void RAS_closePath(RasPath* path);
void RAS_endContour(RasPath* path);
void RAS_addPoint(RasPath* path, int32_t x, int32_t y);
void RAS_appendPath(RasPath* destination, const RasPath* source);

struct RasBox {
  int32_t x0, y0, x1, y1;
};
RasBox RAS_pathBounds(const RasPath* path);

// Composes so that `first` is applied before `second`; entries saturate.
void RAS_multiplyMatrix(RasMatrix* result, const RasMatrix* first, const RasMatrix* second);
// 16.16 user point to 12.4 device point.
RasPoint RAS_transformPoint(const RasMatrix& m, int32_t x, int32_t y);
// 16.16 sine and cosine of an angle in 4096ths of a turn.
int32_t RAS_sin(int32_t angle);
int32_t RAS_cos(int32_t angle);

void RAS_addEllipse(RasPath* path, int32_t rx, int32_t ry);

// The pen of a stroke: the convex polygon of an ellipse of half-sizes hx, hy under
// the matrix's linear part. Returns the vertex count (vertices from the util heap).
int32_t RAS_makePen(const RasMatrix& matrix, int32_t hx, int32_t hy, RasPoint** vertices);
// Traces each contour of `source` with the pen into `out` (closed contours) using out's cap mode.
void RAS_tracePath(RasPath* out, const RasPath* source, const RasPoint* pen, int32_t penCount);

void RAS_strokePath(RasSurface* surface, const RasPaint* paint, const RasPath* path, int32_t width,
                    RasSurface** maskSlot);
// 0 filled (or nothing to fill), 1 when no coverage mask could be had. With a
// mask slot the mask is kept there for the next fill; the mask covers only the
// part of the path inside the surface's clip. A mask that must grow takes a
// C-heap buffer (releasing the old one only when it too came from the C heap);
// the slot's owner frees or hands on the last one.
int32_t RAS_fillPath(RasSurface* surface, const RasPaint* paint, const RasPath* path, RasSurface** maskSlot);
// With a row surface: a gradient paint (radial when fillKind is 3, else linear)
// whose spans come from `span`; without one: a solid paint of the colour.
int32_t RAS_fillPathWithShapePaint(RasSurface* surface, uint32_t colour, RasSurface* rowSurface, int32_t fillRule,
                                   const RasPath* path, RasSurface** maskSlot, int32_t fillKind,
                                   RasSpanGenerator span, void* spanContext);
// Recording: while a surface records, RAS_fillPath draws nothing into it but
// keeps each fill ready to scan (its box, edges, paint and composite set-up);
// RAS_drawRecordedRows then draws the fills a band of rows at a time. Each
// fill's rows come in order and the fills in the order they were made, so
// every pixel gets the composites it would have got at once, and a gradient
// its spans in the same sequence. The fills' memory is kept from one
// recording to the next. One recording at a time per thread.
void RAS_beginRecording(RasSurface* surface);
// Nonzero when a fill could not be kept (no memory): the recording lacks it.
int32_t RAS_recordingFailed();
// What the recorded fills will cost to draw, in pixels: the pixels of their boxes,
// and RAS_EDGE_ROW_COST for each pixel row each of their edges crosses (the scan
// keeps every edge of a row in order).
constexpr uint64_t RAS_EDGE_ROW_COST = 16;
uint64_t RAS_recordedWork();
// Draws rows y0 .. y1 - 1 of every recorded fill that reaches them into
// `band`, which holds those rows of the surface at its stride. The first band
// starts at row 0 and each next one where the last ended (any other band
// draws nothing). Returns the box the fills drawn there may have touched, in
// surface pixels ({0, 0, 0, 0} when none reaches the band).
RasBox RAS_drawRecordedRows(uint8_t* band, int32_t y0, int32_t y1);
// The surface draws at once again; the fills are forgotten.
void RAS_endRecording();
// Scan-converts the path into an A8 mask with the offset (offsetX, offsetY) in 12.4.
// Returns 0, or -1 when the edge records cannot be had.
int32_t RAS_rasterize(RasSurface* mask, const RasPath* path, int32_t offsetX, int32_t offsetY, int32_t fillRule);

// A composite of a paint through coverage rows, one row at a time, drawing what
// RAS_composite draws through an A8 mask of width x height placed at (x, y).
struct RasRowComposite {
  RasSurface* destination;
  const RasPaint* paint;
  RasSpanFunction span;
  int32_t x0, y0;  // destination pixel of the mask's (0, 0)
  int32_t left, top, right, bottom;  // the clipped box in destination pixels
  int32_t paintX, paintY;  // a surface paint's source position
  bool runs;  // RAS_compositeRuns can draw it: a solid colour or a gradient into ARGB
};
// 1 ready, 0 nothing to draw, -1 a transformed paint that needs a whole mask.
int32_t RAS_beginRowComposite(RasRowComposite* rc, RasSurface* destination, int32_t x, int32_t y,
                              const RasPaint* paint, int32_t width, int32_t height);
// Draws mask row `row` whose coverage bytes are coverage[from .. to - 1] (mask
// columns; 0 elsewhere). Called for every row of the box from top to bottom,
// covered or not, since gradient paints colour each row in turn.
void RAS_compositeRow(const RasRowComposite* rc, int32_t row, const uint8_t* coverage, int32_t from, int32_t to);
// Runs of equal coverage (1..255) on one mask row, mask columns from .. to - 1,
// in increasing order without overlap.
struct RasRun {
  int32_t from, to;
  uint32_t coverage;
};
// Draws the runs of mask row `row` when the composite has runs. A gradient
// colours every row of the box in turn, so it is called for each of them, with
// no runs where a row has none.
void RAS_compositeRuns(const RasRowComposite* rc, int32_t row, const RasRun* runs, int32_t count);
// Draws the same runs on mask rows row .. end - 1, as RAS_compositeRuns does each.
void RAS_compositeRunRows(const RasRowComposite* rc, int32_t row, int32_t end, const RasRun* runs, int32_t count);
// Invalidates the drawn box on the destination's screen.
void RAS_endRowComposite(const RasRowComposite* rc);

void RAS_drawGlyph(RasPath* path, int32_t codePoint);
// Byte length of the next character: 0 at the terminating zero, -1 when invalid.
int32_t RAS_utf8Decode(const char* text, int32_t* codePoint);
