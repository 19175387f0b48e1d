#pragma once
// Pixel half of the integer vector rasterizer: surfaces in three formats, paints,
// the span functions that combine a paint through a coverage mask, bilinear
// resampling of transformed surfaces, a small compositor that hands finished rows
// to a callback, and the idle-task list that defers screen updates.
//
// Memory comes from the util heap and lives until it is cleared; only the pixel
// buffer of a reusable mask may come from the C heap (RAS_resetMaskSurface).
#include <cstddef>
#include <cstdint>

// A surface's format number is also log2 of its bytes per pixel.
enum RasFormat : int32_t {
  RAS_A8 = 0,
  RAS_RGB565 = 1,
  RAS_ARGB8888 = 2,
  RAS_SOLID = 3,  // not a surface format: a solid paint when span functions are chosen
};

// 16.16 fixed point affine matrix: (x, y) -> (a*x + c*y + tx, b*x + d*y + ty).
struct RasMatrix {
  int32_t a, b, c, d, tx, ty;
};
constexpr RasMatrix RAS_IDENTITY{65536, 0, 0, 65536, 0, 0};

struct RasScreen;
struct RasWindow;

struct RasSurface {
  RasScreen* screen;
  RasSurface* previous;
  RasSurface* next;
  int16_t x, y;  // position on the screen
  int32_t format;
  int16_t width, height;
  int32_t stride;  // bytes per row; 32-bit so that wide ARGB rows fit
  RasMatrix matrix;  // used when the surface is the source of a paint
  int16_t clipX0, clipX1, clipY0, clipY1;  // x1, y1 exclusive
  int16_t originX, originY;  // added to every destination coordinate of a composite
  uint8_t* pixels;
  uint32_t size;  // bytes of the buffer
  RasWindow* window;
  // The buffer came from the C heap and RAS_resetMaskSurface may replace and free
  // it; set by whoever hands over such a buffer.
  uint8_t cHeapBuffer;
  // Set on an ARGB surface that keeps its alphas apart (see RasSplitTarget).
  // Only the row composites (RAS_compositeRuns, RAS_compositeRow) draw into
  // such a surface; its stride may be negative (rows stored bottom-up).
  struct RasSplitTarget* split;
};

// The alphas of an ARGB surface kept apart: pixel (x, y) is the colour word
// 0x00RRGGBB in the surface's pixels and the alpha alphas[y * alphaStride + x].
// Rows firstRow .. firstRow + rowCount - 1 are cleared lazily: of row
// firstRow + k only the columns spans[k][0] .. spans[k][1] - 1 hold pixels
// (drawn, or cleared before a blend read them); the rest of the row is not yet
// cleared, and whoever set the rows up clears it when they are done. A run
// that replaces pixels whatever they were is stored without clearing first.
struct RasSplitTarget {
  uint8_t* alphas;
  int32_t alphaStride;
  int32_t firstRow, rowCount;
  int32_t (*spans)[2];
};

// Fills row[0 .. lastX - firstX] with the ARGB colours of pixels firstX .. lastX of row y.
// Answers 1 when every pixel of the row has one colour: then only row[0] is written.
using RasSpanGenerator = int32_t (*)(void* context, uint32_t* row, int32_t firstX, int32_t lastX, int32_t y);

enum RasPaintKind : int32_t {
  RAS_PAINT_SOLID = 0,
  RAS_PAINT_SURFACE = 1,
  RAS_PAINT_LINEAR = 2,
  RAS_PAINT_RADIAL = 3,
};

struct RasPaint {
  int32_t kind;
  int32_t fillRule;  // 0 nonzero, anything else even-odd
  uint32_t colour;  // kind 0
  RasSurface* surface;  // kind 1: the source; kinds 2, 3: the one-row ARGB surface the spans go to
  RasSpanGenerator span;  // kinds 2, 3
  void* spanContext;
};

// Called once per composed row: pixels x0 .. x1 - 1 of row y.
using RasRowCallback = int32_t (*)(int32_t x0, int32_t y, int32_t x1, const uint32_t* row, void* userData);

struct RasScreen {
  RasSurface* tail;  // composed last: on top
  RasSurface* head;  // composed first
  int16_t width, height;
  int16_t dirtyX0, dirtyX1, dirtyY0, dirtyY1;  // empty when x0 == x1
  RasRowCallback rowCallback;
  void* userData;
};

struct RasWindow {
  RasScreen* screen;
  RasSurface* surface;
  int32_t visible;
  int16_t x, y;
  int16_t width, height;
};

using RasTaskCallback = int32_t (*)(void* userData);

struct RasTask {
  RasTask* next;
  RasTask* nextRun;
  int32_t running;
  int32_t done;
  int32_t priority;
  RasTaskCallback callback;  // non-zero keeps the task listed
  void* userData;
};

// Colour conversions shared by the span functions and the flush.
inline uint32_t RAS_rgb565ToArgb(uint16_t p) {
  uint32_t r = (p >> 11) & 0x1F, g = (p >> 5) & 0x3F, b = p & 0x1F;
  return 0xFF000000u | ((r << 3 | r >> 2) << 16) | ((g << 2 | g >> 4) << 8) | (b << 3 | b >> 2);
}
inline uint16_t RAS_argbToRgb565(uint32_t p) {
  return static_cast<uint16_t>(((p >> 8) & 0xF800) | ((p >> 5) & 0x07E0) | ((p >> 3) & 0x001F));
}

RasSurface* RAS_createSurface(int32_t format, int32_t width, int32_t height, uint8_t* pixels);
// 0 done; -1 when a larger buffer was needed and could not be had (the surface is
// left as it was, so nothing writes past its buffer).
int32_t RAS_resetMaskSurface(RasSurface* surface, int32_t width, int32_t height);
// Format, size, stride, identity matrix, the whole surface as clip, origin and
// position 0, on no screen and in no stack.
void RAS_resetSurfaceGeometry(RasSurface* surface, int32_t format, int32_t width, int32_t height);
void RAS_setSurfaceClip(RasSurface* surface, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
void RAS_composite(RasSurface* destination, int32_t x, int32_t y, const RasPaint* paint, int32_t sourceX,
                   int32_t sourceY, const RasPaint* mask, int32_t width, int32_t height);

RasScreen* RAS_newScreen(int32_t width, int32_t height, RasRowCallback rowCallback, void* userData);
RasWindow* RAS_newWindow(RasScreen* screen, int32_t width, int32_t height);
void RAS_attachSurface(RasScreen* screen, RasSurface* surface, RasSurface* after);
void RAS_detachSurface(RasSurface* surface);
void RAS_moveSurfaceHome(RasSurface* surface);
void RAS_invalidate(RasScreen* screen, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
int32_t RAS_flushScreen(RasScreen* screen);
void RAS_destroyScreen(RasScreen* screen);

RasTask* RAS_newTask(RasTaskCallback callback, void* userData);
void RAS_addTask(RasTask* task);
void RAS_runTasks();
// Forgets the task list; its records vanish with the util heap.
void RAS_clearTasks();
RasTask* RAS_firstTask();

// The span function tables: masked entry destination + 3 * mask + 12 * paint
// format, unmasked entry 3 * paint + destination format. A solid paint or mask
// is passed as a pointer to its colour word.
using RasSpanFunction = void (*)(uint8_t* destination, const void* source, const void* mask, int32_t count);
RasSpanFunction RAS_maskedSpan(int32_t destinationFormat, int32_t maskFormat, int32_t paintFormat);
RasSpanFunction RAS_unmaskedSpan(int32_t destinationFormat, int32_t paintFormat);
