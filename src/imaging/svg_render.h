#pragma once
// SVG pictures into image entries: the document is parsed into shapes, each
// shape's fills and strokes are recorded by the integer rasterizer and then
// drawn a band of rows at a time into a small off-screen ARGB window, and each
// finished band goes to the entry's bitmap (colours) and alpha mask. Also the linear and radial gradient paints the rasterizer calls per row.
#include <cstdint>

#include "draw/draw_image.h"
#include "imaging/ras_path.h"
#include "imaging/ras_surface.h"
#include "imaging/svg_doc.h"

struct SvgCanvas {
  RasScreen* screen;
  int16_t width, height;
};

// 0 the entry was drawn; 1 failed (logged); -1 no file, an empty file or no
// memory for the first record (not logged).
int32_t SVG_convertImage(ImageRequest* request);
// As SVG_convertImage, drawn `bandRows` rows at a time (at least 1).
int32_t SVG_convertImageInBands(ImageRequest* request, int32_t bandRows);
// 1 with the document's size; 0 when the file cannot be read or parsed.
int32_t SVG_getImageSize(const char* name, int16_t* width, int16_t* height);

int32_t SVG_writeRow(int32_t x0, int32_t y, int32_t x1, const uint32_t* row, void* userData);
int32_t SVG_flushTask(void* canvas);
SvgCanvas* SVG_createCanvas(int32_t width, int32_t height);
int32_t SVG_renderShape(RasSurface* surface, RasPath* path, SvgShape* shape, RasSurface* gradientRow,
                        RasSurface** maskSlot);
void SVG_renderText(RasSurface* surface, RasPath* path, const SvgShape* shape);
int32_t SVG_shapeBounds(const SvgShape* shape, int32_t* width, int32_t* height);

struct SvgBounds {
  float minX, minY, maxX, maxY;
};
SvgBounds SVG_gradientBounds(const float* path, uint32_t count);
// Span generators; the context is the SvgShape. A row of one colour is
// answered with 1 and only its first pixel written.
int32_t SVG_linearGradientSpan(void* shape, uint32_t* row, int32_t firstX, int32_t lastX, int32_t y);
int32_t SVG_radialGradientSpan(void* shape, uint32_t* row, int32_t firstX, int32_t lastX, int32_t y);
// The span of the shape's gradient (linear or radial) computed `lanes` pixels
// at a time (1, 4 or 8; capped at what the processor has). Every width gives
// the same colours; the two spans above use the widest.
void SVG_gradientSpanLanes(void* shape, uint32_t* row, int32_t firstX, int32_t lastX, int32_t y, int32_t lanes);
