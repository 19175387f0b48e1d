#pragma once
// The drawing layer's state: the back buffer every page is drawn into, the
// window picture it is presented to, the cached pen, brush and font, the clip
// list, the page size and the frame statistics. Also the services of later
// modules that the drawing layer calls (hooks with safe defaults) and the
// interface the window shell uses to show frames.
//
// Everything here runs on the main worker thread unless a function says
// otherwise; the window thread only attaches its picture, records the scroll
// position, asks for a reset and reads the view origin.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "page/teq_values.h"  // ColorRef (0x00BBGGRR), FontEntry and ValueSource of page data
#include "platform/gfx_dc.h"

struct LinkedList;  // core/linked_list.h
struct DrawRotation;  // draw/draw_shape_list.h
struct ListNode;

// Rectangle of the window-copy and alpha operations and of clip lists.
struct DrawRect {
  int16_t x;
  int16_t y;
  int16_t w;
  int16_t h;
};

// Largest back buffer we make: a page point can reach 32767 x 32767, which
// would ask for gigabytes.
constexpr int32_t DRAW_MAX_BUFFER_SIDE = 8192;

// Load statistics: reads of one page that are timed.
constexpr int32_t DRAW_MAX_TIMED_READS = 5;

struct DrawContext {
  // Device contexts: the window picture (null until the window shell attaches
  // one), a stand-in for the screen used while there is no window, and the
  // back buffer's context (null while no back buffer exists).
  std::unique_ptr<pgfx::Dc> windowDc;
  std::unique_ptr<pgfx::Dc> screenDc;
  std::unique_ptr<pgfx::Dc> memDc;
  pgfx::Surface bitmap;         // the back buffer's pixels
  uint8_t* bits = nullptr;      // first byte of the bottom row
  int32_t width = 0;            // back-buffer size (the view size)
  int32_t height = 0;
  uint8_t valid = 0;

  // The screen's pixel format, learnt by the display probe.
  int32_t bitsPerPixel = 16;
  int32_t bytesPerPixel = 2;
  // Screen and page sizes are also read by the window thread (view origin).
  std::atomic<int32_t> screenWidth{640};
  std::atomic<int32_t> screenHeight{480};
  uint32_t redMask = 0x7C00;
  uint32_t greenMask = 0x03E0;
  uint32_t blueMask = 0x001F;
  uint16_t redShift = 10;
  uint16_t greenShift = 5;
  uint16_t blueShift = 0;
  uint32_t redRange = 32;
  uint32_t greenRange = 32;
  uint32_t blueRange = 32;
  int32_t screenSizeFixed = 0;
  int32_t displaySetupPending = 1;

  // Cached pen and brush of memDc and the colour/width they were made for.
  int32_t penColor = -1;
  int32_t penWidth = 0;
  int32_t brushColor = -1;

  FontEntry* font = nullptr;     // current font entry (the default entry at start)
  pgfx::Font fontHandle;         // platform font selected into memDc
  FontEntry* fontKey = nullptr;  // the entry fontHandle was made for
  int32_t fontErrors = 0;

  ColorRef textColor = 0xFFFFFFFFu;
  ColorRef backgroundColor = 0xFFFFFF;

  // Active clip list (entries point at DrawRect) and the iteration state.
  LinkedList* clipList = nullptr;
  ListNode* clipPos = nullptr;
  uint8_t clipStarted = 0;

  std::atomic<int32_t> pageWidth{0};
  std::atomic<int32_t> pageHeight{0};
  int32_t frameCount = 0;
  int32_t imagesThisFrame = 0;
  int32_t clearCacheAfterFrame = 0;
  // A ColorRef painters force as every picture's transparent colour around a
  // draw; -1 each entry's own.
  int32_t imageTransparentColor = -1;

  char transition[10] = {};
  uint8_t transitionPending = 0;
  int32_t statsBox = 0;

  // Load statistics (ticks in ms).
  uint32_t loadStart = 0;
  uint32_t readStart[DRAW_MAX_TIMED_READS] = {};
  uint32_t readEnd[DRAW_MAX_TIMED_READS] = {};
  int32_t readCount = 0;
  uint32_t frameStart = 0;
  uint32_t blitStart = 0;
  uint32_t blitEnd = 0;
};

// The one drawing context.
DrawContext& DRAW_ctx();

// Services of later modules. Every slot has a default that does nothing or
// answers "no"; the modules that own them register at start-up.
struct DrawHooks {
  // ---- view manager
  // Raises the full-repaint and redraw requests (the next redraw paints every object).
  void (*requestFullRepaint)();
  // True while a dialog page lies over the page.
  bool (*dialogOpen)();
  // True while a page load is in progress.
  bool (*pageLoadInProgress)();
  // True while a page change is in progress (the loading box is due).
  bool (*pageChangeInProgress)();
  // True once a frame page was loaded: the page size is frozen for the run.
  bool (*framePageLoaded)();
  // True while a frame page is configured (window repaints are left to it).
  bool (*framePageConfigured)();
  // Name of the current page ("main" for main.teq); "" when none.
  const char* (*currentPageName)();
  // Raises the view manager's `changed` flag.
  void (*markChanged)();
  // Draws the selection frame of the focused object when it can take the focus.
  void (*drawSelectionFrame)();
  // Tells every object of the current layer to draw its label.
  void (*drawAllLabels)();

  // ---- window shell
  // Asks the window to repaint the whole view.
  void (*invalidateWindow)();
  // Raises the view's layout-refresh request.
  void (*requestLayoutRefresh)();
  // Redraws the in-place edit controls when visible.
  void (*redrawChildWindows)();
  // Resizes the main window to the page size (window mode `kiosk` 6).
  void (*resizeMainWindow)(int32_t width, int32_t height);
  // True while the program runs full screen.
  bool (*fullScreen)();
  // The save-file dialog of a capture: proposes `proposed`, writes the chosen
  // path into `chosen`; false when cancelled.
  bool (*saveFileDialog)(const char* proposed, std::string& chosen);

  // ---- input and tooltips
  // Last pointer position in page coordinates; false when unknown.
  bool (*pointerPosition)(int32_t* x, int32_t* y);
  // `LV_ShowTooltips`, `LV_TooltipOnTouch` and `LV_TooltipFont` (null: default font).
  int32_t (*showTooltips)();
  int32_t (*tooltipOnTouch)();
  FontEntry* (*tooltipFont)();

  // ---- images
  // Draws the image named `name` into the box; true when it was drawn.
  bool (*drawImage)(const char* name, int32_t x, int32_t y, int32_t w, int32_t h);
  // True when the image cache holds more than one entry.
  bool (*imageCacheHoldsSeveral)();
  void (*clearImageCache)();

  // ---- process data and page loading
  // The text of a value source (null when it has none). The default answers the
  // literal text of string sources only.
  const char* (*valueText)(const ValueSource* source);
  // True while the start page's initial values are being loaded.
  bool (*initialValueLoad)();

  // ---- statistics
  // Inactivity poll period in ms (0 none) and the page's Period.
  uint32_t (*pollPeriodMs)();
  uint32_t (*pagePeriodMs)();
  // Measured cycle, draw and communication times of the main cycle in ms.
  void (*cycleTimes)(uint32_t* cycleMs, uint32_t* drawMs, uint32_t* commMs);
  // The cycle counter AUTOINCRCO.
  uint32_t (*cycleCounter)();
  // Painters created for the current page and its process variables.
  int32_t (*painterCount)();
  int32_t (*ppoCount)();
};

DrawHooks& DRAW_hooks();

// The 3-D frame and arrow of the painters, which the scrollbar draws with.
struct DrawPainterHooks {
  // kind 107 up, 108 down; margin in pixels.
  void (*arrow3d)(int32_t kind, int32_t x, int32_t y, int32_t w, int32_t h, ColorRef colour, uint8_t alpha,
                  int32_t margin);
  void (*raisedFrame3d)(int32_t x, int32_t y, int32_t w, int32_t h, int32_t frameWidth, ColorRef colour,
                        uint8_t alpha);
  // An ellipse, arc or pie segment of the box as the oval painter draws it
  // (angles in whole degrees; fill flag 4 fills and closes the figure).
  void (*ellipse)(int32_t startAngle, int32_t endAngle, ColorRef fillColour, uint8_t fillAlpha, ColorRef lineColour,
                  uint8_t lineAlpha, const DrawRotation* rotation, int32_t lineWidth, int32_t style, int32_t fillFlag,
                  int32_t x, int32_t y, int32_t w, int32_t h);
  // Rotates points in place as the polygon painter does.
  void (*rotatePoints)(int16_t* xs, int16_t* ys, int32_t count, const DrawRotation* rotation);
};

DrawPainterHooks& DRAW_painterHooks();

// ---------------------------------------------------------------- window side
// The window shows a picture of its client area that presenting copies the back
// buffer into. The picture is a shared surface: each copy calls its listener on
// the worker thread with the changed part in window coordinates, and the window
// thread then copies that part (pgfx::toQImage) and shows it.

// Makes `picture` the window device context (a null surface: no window). Any
// thread; the worker takes the new picture at its next use of the window.
void SetDeviceContext(const pgfx::Surface& picture);
// Creates a white picture of the client size, makes it shared with
// `frameReady` as its listener and hands it to SetDeviceContext. Any thread;
// call again when the client size changes. Returns the picture.
pgfx::Surface GW_AttachWindow(int32_t clientWidth, int32_t clientHeight,
                              std::function<void(const pgfx::Rect& changed)> frameReady);
void GW_DetachWindow();
// The view's scroll position (recorded by its paint handler). Any thread.
void GW_SetViewOffset(int32_t x, int32_t y);
// The scroll position the view recorded last. Any thread.
void GW_viewOffset(int32_t* x, int32_t* y);
// Asks the worker to release the back buffer before its next frame (the view
// replaced its device context). Any thread.
void GW_RequestReset();

// ---------------------------------------------------------------- back buffer
// The window device context, else the screen stand-in (made on first use).
pgfx::Dc* GW_GetWindowDC();
// Creates the back buffer of width x height; callers test memDc afterwards.
int32_t GW_CreateVirtualHDC();
// Releases the back buffer and the cached pen, brush and font.
void GDW_ClearAll();
void GDW_ReleaseCachedObjects();
void GW_SelectPen(ColorRef colour, int32_t width);
void GW_SelectBrush(ColorRef colour);

// View size: set_width / set_height, else the display parameters, else the page.
void DRAW_viewSize(int32_t* width, int32_t* height);

// Back to the state at program start, with default hooks (tests).
void DRAW_reset();
