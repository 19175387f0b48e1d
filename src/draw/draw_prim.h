#pragma once
// Drawing primitives on the back buffer: pixels, lines with widths, dashes and
// arrow heads, rectangles, frames, rounded rectangles, ellipses, arcs,
// polylines, polygons, alpha blending and text in a box.
//
// Every primitive does nothing while no back buffer exists and is drawn once
// per rectangle of the active clip list (DrawContext::clipList). Coordinates
// are pixels of the page; a negative width or height extends to the left or
// upwards.
#include <cstdint>

#include "draw/draw_context.h"

// Line types.
constexpr int32_t DRAW_LINE_SOLID = 0;
constexpr int32_t DRAW_LINE_DASH = 1;
constexpr int32_t DRAW_LINE_DOT = 2;
constexpr int32_t DRAW_LINE_DASH_DOT = 3;
constexpr int32_t DRAW_LINE_DASH_DOT_DOT = 4;
constexpr int32_t DRAW_LINE_NONE = 8;

// Arrow flags.
constexpr int32_t DRAW_ARROW_START = 1;
constexpr int32_t DRAW_ARROW_END = 2;

// Clip iteration: `while (GW_NextClipRect()) { draw }`. True while the caller
// must draw once more; a loop must run until false.
bool GW_NextClipRect();
// True when no clip list is active or (x, y) lies in one of its rectangles
// (far edges included).
bool GW_PointInClipList(int32_t x, int32_t y);
// Clips the back buffer to (x, y)-(x + w, y + h), far edges excluded; 1, or 0.
int32_t GW_ClipToRect(const DrawRect* r);

// The pixels a primitive may touch now: the back buffer within its clip
// region and the active clip list (right and bottom excluded); empty without a
// back buffer. Painters whose box may pass the page compute only this part.
pgfx::Rect GW_VisibleBounds();

// While it lives, the back buffer draws only inside the box (far edges excluded)
// and inside any clip already set; the clip before comes back at its end.
class DrawBoxClip {
 public:
  explicit DrawBoxClip(const DrawRect& box);
  ~DrawBoxClip();
  DrawBoxClip(const DrawBoxClip&) = delete;
  DrawBoxClip& operator=(const DrawBoxClip&) = delete;

 private:
  pgfx::Dc* dc_ = nullptr;
  bool hadClip_ = false;
  pgfx::Region before_;
};

void GW_SetPixel(int32_t x, int32_t y, ColorRef colour);
// new = (old * (255 - alpha) + colour * alpha) >> 8 per channel.
void GW_BlendPixel(int32_t x, int32_t y, ColorRef colour, uint8_t alpha);

// One-pixel line with the selected pen; the end point is not drawn.
void GW_DrawLineThin(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
// Line of a width; horizontal and vertical lines include both end points, a
// single point is a dot of the width.
void GW_DrawLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2, ColorRef colour, int32_t width);
void GW_DrawStyledLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2, ColorRef colour, int32_t lineType,
                       int32_t width, int32_t arrows, int32_t leftToRight);
void GW_DrawLineBlend(int32_t x1, int32_t y1, int32_t x2, int32_t y2, ColorRef colour, uint8_t alpha,
                      int32_t width, int32_t excludeEnd);
// Arc around (x, y), angles in degrees counter-clockwise from the x axis.
void GW_DrawArc(int32_t x, int32_t y, int32_t radius, float startAngle, float sweep, ColorRef colour,
                int32_t lineType, int32_t width);

int32_t GW_FillRect(int32_t x, int32_t y, int32_t w, int32_t h, ColorRef colour);
void GW_FillRectAlpha(int32_t x, int32_t y, int32_t w, int32_t h, ColorRef colour, uint8_t alpha);
void GW_BlendFillRect(ColorRef colour, uint8_t alpha, DrawRect r);
int32_t GW_DrawRectFrame(int32_t x, int32_t y, int32_t w, int32_t h, ColorRef colour, int32_t width);
// Filled in the text colour, with a one-pixel border of the same colour.
void GW_FillRoundRect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t corner);
void GW_DrawRoundRectFrame(int32_t x, int32_t y, int32_t w, int32_t h, int32_t corner, ColorRef colour,
                           int32_t width);
void GW_FillEllipseSolid(int32_t x, int32_t y, int32_t w, int32_t h, ColorRef colour);
// The filled ellipse with its one-pixel outline in one pass: the same pixels
// as GW_FillEllipseSolid followed by a solid GW_DrawEllipseFrame.
void GW_FillEllipseFramed(int32_t x, int32_t y, int32_t w, int32_t h, ColorRef fillColour, ColorRef lineColour);
// penStyle: 0 solid, 1 dash, 2 dot, 3 dash-dot, 4 dash-dot-dot, 5 none.
void GW_DrawEllipseFrame(int32_t x, int32_t y, int32_t w, int32_t h, ColorRef colour, int32_t penStyle,
                         int32_t width);

// Point lists: point i is (xs[i] + dx, ys[i] + dy).
void GW_DrawPolylineWide(const int16_t* xs, const int16_t* ys, int32_t count, int32_t dx, int32_t dy,
                         ColorRef colour, int32_t width, int32_t closed);
void GW_DrawPolylineStyled(const int16_t* xs, const int16_t* ys, int32_t count, int32_t dx, int32_t dy,
                           ColorRef colour, int32_t lineType, int32_t width, int32_t arrows);
void GW_DrawPolygonFrame(const int16_t* xs, const int16_t* ys, int32_t count, int32_t dx, int32_t dy,
                         ColorRef colour, int32_t lineType, int32_t width);
void GW_FillPolygon(const int16_t* xs, const int16_t* ys, int32_t count, int32_t dx, int32_t dy,
                    ColorRef colour);

// Text (UTF-8) in the box (x, y)-(x + w + 1, y + h + 1), single line, with the
// format flags of pgfx::drawText.
void GW_DrawTextRect(const char* text, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t format);
// Returns the previous text colour (0 without a back buffer).
ColorRef GW_SetTextColor(ColorRef colour);
// Width of the longest prefix that fits maxWidth; `count` gets its characters.
int32_t GW_TextWidth(const char* text, int32_t maxWidth, int32_t* count);
// Builds and selects the platform font of DrawContext::font.
void GW_SelectFont();

// Inverts a one-pixel outline on dc (the back buffer's or the window's).
void GW_InvertRectFrame(pgfx::Dc* dc, int32_t x, int32_t y, int32_t w, int32_t h);
// In the back buffer (onWindow 0) or straight on the window.
void GW_InvertRectFrameOnScreen(int32_t onWindow, int32_t x, int32_t y, int32_t w, int32_t h);
