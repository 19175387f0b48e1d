/*
 * Owns the single drawing context and the hook tables, and makes and releases the back buffer that
 * pages are drawn into. What the window side hands over (picture, scroll position, reset request)
 * goes into a separate slot that any thread may write, and the worker takes a new picture from it
 * when it next calls GW_GetWindowDC. GW_CreateVirtualHDC needs width and height set beforehand,
 * and GDW_ClearAll undoes its work. The pen, brush and font selected into memDc are remembered in
 * the context, so that memory has to be cleared whenever memDc is given up.
 */
#include "draw/draw_context.h"

#include <mutex>

#include "core/config_record.h"
#include "core/log.h"
#include "core/trace.h"
#include "draw/draw_internal.h"
#include "draw/draw_pixel.h"
#include "draw/gfx_font_cache.h"

namespace {

// ---- default hooks: nothing to do, nothing open, nothing known
void noop() {}
bool no() { return false; }
const char* noName() { return ""; }
void noResize(int32_t, int32_t) {}
bool noDialog(const char*, std::string&) { return false; }
// Leaves both outputs unwritten: a caller may read them after a true answer only.
bool noPointer(int32_t*, int32_t*) { return false; }
int32_t zero() { return 0; }
FontEntry* noFont() { return nullptr; }
bool noImage(const char*, int32_t, int32_t, int32_t, int32_t) { return false; }
const char* literalText(const ValueSource* source) {
  return source != nullptr && source->kind == VK_STRING ? source->value.text : nullptr;
}
uint32_t zeroU() { return 0; }
// Writes all three outputs, so the caller has to pass three valid pointers.
void noTimes(uint32_t* a, uint32_t* b, uint32_t* c) { *a = *b = *c = 0; }

// A slot left out here would be a null pointer, and callers such as GW_CreateVirtualHDC call their
// hook without testing it. A new slot therefore needs a default, placed in the order in which the
// struct declares it.
constexpr DrawHooks kDefaultHooks{
    .requestFullRepaint = noop,
    .dialogOpen = no,
    .pageLoadInProgress = no,
    .pageChangeInProgress = no,
    .framePageLoaded = no,
    .framePageConfigured = no,
    .currentPageName = noName,
    .markChanged = noop,
    .drawSelectionFrame = noop,
    .drawAllLabels = noop,
    .invalidateWindow = noop,
    .requestLayoutRefresh = noop,
    .redrawChildWindows = noop,
    .resizeMainWindow = noResize,
    .fullScreen = no,
    .saveFileDialog = noDialog,
    .pointerPosition = noPointer,
    .showTooltips = zero,
    .tooltipOnTouch = zero,
    .tooltipFont = noFont,
    .drawImage = noImage,
    .imageCacheHoldsSeveral = no,
    .clearImageCache = noop,
    .valueText = literalText,
    .initialValueLoad = no,
    .pollPeriodMs = zeroU,
    .pagePeriodMs = zeroU,
    .cycleTimes = noTimes,
    .cycleCounter = zeroU,
    .painterCount = zero,
    .ppoCount = zero,
};

void noArrow(int32_t, int32_t, int32_t, int32_t, int32_t, ColorRef, uint8_t, int32_t) {}
void noFrame(int32_t, int32_t, int32_t, int32_t, int32_t, ColorRef, uint8_t) {}
void noEllipse(int32_t, int32_t, ColorRef, uint8_t, ColorRef, uint8_t, const DrawRotation*, int32_t, int32_t, int32_t,
               int32_t, int32_t, int32_t, int32_t) {}
void noRotation(int16_t*, int16_t*, int32_t, const DrawRotation*) {}
constexpr DrawPainterHooks kDefaultPainterHooks{
    .arrow3d = noArrow, .raisedFrame3d = noFrame, .ellipse = noEllipse, .rotatePoints = noRotation};

struct ContextState {
  std::unique_ptr<DrawContext> ctx;
  DrawHooks hooks = kDefaultHooks;
  DrawPainterHooks painterHooks = kDefaultPainterHooks;
  // Last back-buffer size refused, so that a refusal is reported once.
  int32_t refusedWidth = 0;
  int32_t refusedHeight = 0;

  // Runs while the static in state() is still being built, so nothing called from resetContext may
  // come back through DRAW_ctx or DRAW_hooks.
  ContextState() { resetContext(); }
  void resetContext() {
    // Destroys the previous context together with its device contexts; references obtained from
    // DRAW_ctx before this dangle afterwards.
    ctx = std::make_unique<DrawContext>();
    ctx->font = GFX_defaultFont();
  }
};

// Built on first use, so code that runs during static initialisation in other modules finds it
// ready.
ContextState& state() {
  static ContextState s;
  return s;
}

// The window's side: written by any thread, taken over by the worker.
struct WindowSlot {
  std::mutex mutex;
  pgfx::Surface picture;
  std::atomic<bool> changed{false};
  std::atomic<int32_t> scrollX{0};
  std::atomic<int32_t> scrollY{0};
  std::atomic<bool> resetRequested{false};
};

WindowSlot& window() {
  static WindowSlot w;
  return w;
}

// Moves a newly handed-over picture into the context. Without a change it costs one atomic
// exchange and takes no lock.
void adoptWindowPicture() {
  WindowSlot& w = window();
  // The flag is cleared before the picture is read. A picture stored in between raises it again
  // and is picked up next time; clearing it afterwards could lose that one.
  if (!w.changed.exchange(false)) return;
  pgfx::Surface picture;
  {
    std::lock_guard<std::mutex> lock(w.mutex);
    picture = w.picture;
  }
  DrawContext& c = DRAW_ctx();
  if (!picture) {
    c.windowDc.reset();
    return;
  }
  c.windowDc = std::make_unique<pgfx::Dc>(picture);
  c.windowDc->setBkMode(pgfx::BkMode::Transparent);
}

}  // namespace

DrawContext& DRAW_ctx() { return *state().ctx; }
DrawHooks& DRAW_hooks() { return state().hooks; }
DrawPainterHooks& DRAW_painterHooks() { return state().painterHooks; }

bool DRAW_verbose() { return TRACE_on(trace::DrawContext); }
bool DRAW_verboseOrDebug() { return DRAW_verbose() || cfg.debug_level > 1; }

// ---------------------------------------------------------------- window side

void SetDeviceContext(const pgfx::Surface& picture) {
  WindowSlot& w = window();
  {
    std::lock_guard<std::mutex> lock(w.mutex);
    w.picture = picture;
  }
  // Raised after the picture is in place, so a worker that sees the flag finds this picture or a
  // later one.
  w.changed = true;
  if (DRAW_verbose()) LOG_print(1, "SetDeviceContext(0x%X)\n", unsigned(uintptr_t(picture.impl())));
}

pgfx::Surface GW_AttachWindow(int32_t clientWidth, int32_t clientHeight,
                              std::function<void(const pgfx::Rect& changed)> frameReady) {
  pgfx::Surface picture = pgfx::Surface::create(clientWidth, clientHeight, pgfx::PixelFormat::Bgrx32);
  // On failure the slot is left alone, and the worker keeps the picture it had.
  if (!picture) return picture;
  pgfx::Dc(picture).fillRect({0, 0, clientWidth, clientHeight}, 0xFFFFFF);
  // The listener has to be in place before SetDeviceContext publishes the picture, or the worker
  // could present a frame that nobody is told about.
  picture.setShared(std::move(frameReady));
  SetDeviceContext(picture);
  return picture;
}

void GW_DetachWindow() { SetDeviceContext(pgfx::Surface()); }

void GW_SetViewOffset(int32_t x, int32_t y) {
  window().scrollX = x;
  window().scrollY = y;
}

void GW_viewOffset(int32_t* x, int32_t* y) {
  *x = window().scrollX;
  *y = window().scrollY;
}

void GW_RequestReset() { window().resetRequested = true; }
// Reads and clears in one step: several requests made before this call count as one, and a request
// made after it is kept for the next call.
bool GW_takeResetRequest() { return window().resetRequested.exchange(false); }

// ---------------------------------------------------------------- back buffer

pgfx::Dc* GW_GetWindowDC() {
  // May replace windowDc, so a pointer returned by an earlier call must not be kept across this
  // one.
  adoptWindowPicture();
  DrawContext& c = DRAW_ctx();
  if (c.windowDc) return c.windowDc.get();
  if (!c.screenDc) {
    // Stands for the screen: something compatible to make the back buffer from
    // while no window exists (start-up, tests).
    pgfx::Surface screen = pgfx::Surface::create(1, 1, pgfx::Surface::compatibleFormat(c.bitsPerPixel));
    if (!screen) return nullptr;
    c.screenDc = std::make_unique<pgfx::Dc>(screen);
  }
  return c.screenDc.get();
}

// Returns 1 when the buffer is ready and 0 otherwise. An existing buffer has to go through
// GDW_ClearAll first: the remembered pen, brush and font are not reset here, and GW_SelectPen
// would skip a pen that the new memDc never received.
int32_t GW_CreateVirtualHDC() {
  DrawContext& c = DRAW_ctx();
  ContextState& s = state();
  if (DRAW_verboseOrDebug()) LOG_print(1, "GW_CreateVirtualHDC()\n");
  if (GW_GetWindowDC() == nullptr) return 0;
  // A size of 0 means that no view size is known yet; it is passed over without a message.
  if (c.width == 0 || c.height == 0) return 0;
  if (c.width < 0 || c.height < 0 || c.width > DRAW_MAX_BUFFER_SIDE || c.height > DRAW_MAX_BUFFER_SIDE) {
    // A refused 9000 x 600 is logged at the first attempt and not repeated while the size stays
    // the same. A different refused size, or a buffer made in between, lets it be logged again.
    if (c.width != s.refusedWidth || c.height != s.refusedHeight) {
      s.refusedWidth = c.width;
      s.refusedHeight = c.height;
      LOG_error(8, "Back buffer of %d x %d pixels refused (at most %d x %d)\n", c.width, c.height,
                DRAW_MAX_BUFFER_SIDE, DRAW_MAX_BUFFER_SIDE);
    }
    return 0;
  }
  c.memDc = std::make_unique<pgfx::Dc>();
  if (DRAW_verbose()) {
    LOG_print(1, " (%u x", unsigned(c.width));
    LOG_print(0, " %u)\n", unsigned(c.height));
  }
  c.frameCount = 0;
  // The display probe comes first so that the first back buffer already has
  // the screen's depth.
  GW_LogDisplayCaps();
  pgfx::Surface bitmap = pgfx::Surface::createDib(c.width, c.height, c.bitsPerPixel);
  if (!bitmap) {
    // Fetched before anything else is called, since a later call could overwrite the error.
    unsigned long err = pgfx::lastError();
    LOG_error(int(err), "Failed to CreateCompatibleBitmap(), Err: %lu.\n", err);
    LOG_print(1, "  width  : %u\n", unsigned(c.width));
    LOG_print(1, "  height : %u\n", unsigned(c.height));
    LOG_print(1, "  bits per pixels: %d\n", c.bitsPerPixel);
    LOG_flush();
    return 0;
  }
  s.refusedWidth = s.refusedHeight = 0;
  c.bitmap = bitmap;
  c.memDc->selectSurface(bitmap);
  // Points into the bitmap's own memory, so it is valid only as long as the bitmap; GDW_ClearAll
  // drops both together.
  c.bits = bitmap.dib().bits;
  c.memDc->setBkMode(pgfx::BkMode::Transparent);
  c.valid = 1;
  // The new buffer holds nothing of the page yet, so every object has to be painted again.
  s.hooks.requestFullRepaint();
  if (DRAW_verbose()) LOG_print(1, "g_bitsPerPixel: %d\n", c.bitsPerPixel);
  return 1;
}

// Puts empty objects into memDc and forgets what was selected. A 0x00BBGGRR colour is not negative
// as an int32_t, so -1 matches none of them and the next GW_SelectPen or GW_SelectBrush selects
// anew.
void GDW_ReleaseCachedObjects() {
  DrawContext& c = DRAW_ctx();
  if (c.memDc) {
    c.memDc->selectPen(pgfx::Pen());
    c.memDc->selectBrush(pgfx::Brush());
    c.memDc->selectFont(pgfx::Font());
  }
  c.fontHandle = pgfx::Font();
  c.penColor = -1;
  c.penWidth = 0;
  c.brushColor = -1;
  c.fontKey = nullptr;
}

void GDW_ClearAll() {
  DrawContext& c = DRAW_ctx();
  if (DRAW_verbose() || c.fontErrors > 0) LOG_print(1, "GDW_ClearAll()\n");
  if (c.fontErrors > 0) LOG_print(1, " hFont_err_cnt: %d\n", c.fontErrors);
  c.valid = 0;
  // The objects are deselected while memDc still exists, and memDc goes before the bitmap selected
  // into it. windowDc stays, as it belongs to the window and not to the buffer.
  if (c.memDc) {
    GDW_ReleaseCachedObjects();
    c.memDc.reset();
  }
  c.bitmap = pgfx::Surface();
  c.bits = nullptr;
  c.screenDc.reset();
}

void GW_SelectPen(ColorRef colour, int32_t width) {
  DrawContext& c = DRAW_ctx();
  // Returns without remembering the colour, so the first call after a buffer exists really selects
  // the pen.
  if (!c.memDc) return;
  if (c.penColor == int32_t(colour) && c.penWidth == width) return;
  c.memDc->selectPen(pgfx::Pen::solid(colour, width));
  c.penColor = int32_t(colour);
  c.penWidth = width;
}

void GW_SelectBrush(ColorRef colour) {
  DrawContext& c = DRAW_ctx();
  if (!c.memDc) return;
  if (c.brushColor == int32_t(colour)) return;
  c.memDc->selectBrush(pgfx::Brush::solid(colour));
  c.brushColor = int32_t(colour);
}

void DRAW_viewSize(int32_t* width, int32_t* height) {
  // Width and height are settled separately: set_width 800 with set_height 0 and displayHeight 600
  // gives 800 x 600. With no setting and no page the answer is 0.
  DrawContext& c = DRAW_ctx();
  *width = cfg.set_width > 0 ? cfg.set_width : cfg.displayWidth > 0 ? cfg.displayWidth : c.pageWidth.load();
  *height = cfg.set_height > 0 ? cfg.set_height : cfg.displayHeight > 0 ? cfg.displayHeight : c.pageHeight.load();
}

void DRAW_reset() {
  ContextState& s = state();
  s.resetContext();
  s.hooks = kDefaultHooks;
  s.painterHooks = kDefaultPainterHooks;
  s.refusedWidth = s.refusedHeight = 0;
  WindowSlot& w = window();
  {
    std::lock_guard<std::mutex> lock(w.mutex);
    w.picture = pgfx::Surface();
  }
  // The fresh context has no windowDc and the slot no picture, so there is nothing left to take
  // over.
  w.changed = false;
  w.scrollX = 0;
  w.scrollY = 0;
  w.resetRequested = false;
  GFX_resetFontCache();
  GW_resetTooltipState();
  DRAW_resetTextState();
  GW_resetStatsState();
  GW_resetImageDrawState();
  GW_resetImageCache();
  GW_resetImageFrontState();
}
