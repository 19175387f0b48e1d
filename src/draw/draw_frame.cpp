/*
 * Carries each page frame through a back buffer to the window. GW_BeginFrame settles the size and
 * makes the buffer if there is none, the page is then drawn into it, and GW_PresentFrame copies it
 * out, with a transition first if one was requested. The state is shared through the context from
 * DRAW_ctx(), where a null memDc means there is no buffer to draw in or copy from. Invalidating
 * the view drops that buffer, so the next GW_BeginFrame has to run before anything can be
 * presented again.
 */
#include "draw/draw_frame.h"

#include <algorithm>
#include <cstring>

#include "core/clock.h"
#include "core/config_record.h"
#include "core/log.h"
#include "core/str.h"
#include "draw/draw_image_cache.h"
#include "draw/draw_internal.h"
#include "draw/draw_prim.h"
#include "draw/draw_stats.h"
#include "draw/draw_text.h"
#include "draw/draw_tooltip.h"
#include "draw/gfx_font_cache.h"

namespace {

// Transitions take about this long; their first step is measured to keep to it.
constexpr int64_t kTransitionMs = 200;
// Gives 200 / 40 = 5 ms a step. The loop draws steps 1 to 39; the full copy in GW_PresentFrame
// serves as the last one.
constexpr int32_t kTransitionSteps = 40;

bool statisticsOn() { return cfg.debugLevel2 != 0; }
uint32_t tick() { return uint32_t(CLK_tickMs()); }

// Copies `w` columns of the new page from srcX to window x (page x - ox).
bool copyColumns(pgfx::Dc& window, const pgfx::Dc& page, int32_t toX, int32_t fromX, int32_t w, int32_t h,
                 int32_t oy) {
  // The caller has already taken ox from toX, so just the vertical origin is applied here: page
  // row 0 lands at window y -oy.
  return window.bitBlt(toX, -oy, w, h, page, fromX, 0);
}

// Animates the new page into the window: it enters from the right ('L') or the
// left ('R'), pushing the old one ('P'), revealing it ('T') or covering it.
void animateTransition(pgfx::Dc& window, const char* text, int32_t ox, int32_t oy) {
  char direction = text[0];
  char kind = text[0] != '\0' ? text[1] : '\0';
  // Any other first letter, or an empty text, returns before a copy is made, and the page then
  // appears at once through the caller's full copy.
  if (direction != 'L' && direction != 'R') return;
  DrawContext& c = DRAW_ctx();
  const pgfx::Dc& page = *c.memDc;
  int32_t width = c.width;
  int32_t height = c.height;
  // The division drops the remainder: a width of 1015 gives steps of 25, so 39 steps show 975
  // columns and the caller's full copy brings in the last 40.
  int32_t step = width / kTransitionSteps;
  int32_t count = kTransitionSteps;
  int64_t sleepMs = 0;
  for (int32_t i = 1; i < count; ++i) {
    int64_t started = CLK_tickMs();
    int32_t shown = i * step;
    bool ok;
    if (kind == 'P') {
      // A push moves what the step before left in the window, so the steps depend on their order.
      // With width 1000 and i = 2, 950 columns move 25 to the left, then page columns 0 to 49 fill
      // the gap from 950 on. The move must come first, or it would shift the new strip as well.
      if (direction == 'L') {
        ok = window.bitBlt(-ox, -oy, width - shown, height, window, step - ox, -oy) &&
             copyColumns(window, page, width - shown - ox, 0, shown, height, oy);
      } else {
        ok = window.bitBlt(i * step - ox, -oy, width - shown, height, window, (i - 1) * step - ox, -oy) &&
             copyColumns(window, page, -ox, width - shown, shown, height, oy);
      }
    } else if (kind == 'T') {
      // The page is uncovered in place from its left edge, whichever direction was given.
      ok = copyColumns(window, page, -ox, 0, shown, height, oy);
    } else if (direction == 'L') {
      ok = copyColumns(window, page, width - shown - ox, 0, shown, height, oy);
    } else {
      ok = copyColumns(window, page, -ox, width - shown, shown, height, oy);
    }
    if (!ok) return;
    if (i == 1) {
      int64_t took = CLK_tickMs() - started;
      // A first step of 2 ms leaves 3 ms of sleep for each later one. At 5 ms or more the other
      // branch runs, so its division by took cannot be by zero: 20 ms gives 10 steps.
      if (kTransitionSteps * took < kTransitionMs) {
        sleepMs = kTransitionMs / kTransitionSteps - took;
      } else {
        // Slow copies: fewer, wider steps and no sleeping.
        count = int32_t(kTransitionMs / took);
        // Reached when one copy took longer than the whole 200 ms; the rest is left to the
        // caller's full copy.
        if (count == 0) return;
        step = width / count;
      }
    } else if (sleepMs > 0) {
      CLK_sleepMs(sleepMs);
    }
  }
}

}  // namespace

// ---------------------------------------------------------------- frames

void GW_BeginFrame() {
  DrawContext& c = DRAW_ctx();
  DrawHooks& hooks = DRAW_hooks();
  // The request is taken before memDc is tested, so it is asked for in every frame, with or
  // without a buffer.
  if (GW_takeResetRequest() && c.memDc) GDW_ClearAll();
  int32_t w = 0, h = 0;
  DRAW_viewSize(&w, &h);
  if (w != c.width || h != c.height) {
    bool dialog = hooks.dialogOpen();
    // With a dialog open, 800 x 600 changing to 700 x 650 becomes 800 x 650. If neither side grew,
    // the stored size stays as it is, so the difference is found again in later frames and a
    // shrink goes through once the dialog has closed.
    if (!dialog || w > c.width || h > c.height) {
      // Under a dialog the back buffer only grows.
      if (dialog) {
        w = std::max(w, c.width);
        h = std::max(h, c.height);
      }
      if (DRAW_verboseOrDebug()) {
        LOG_print(1, "The dimension of the view has changed\n");
        LOG_print(1, " (%u x", unsigned(c.width));
        LOG_print(0, " %u) ->", unsigned(c.height));
        LOG_print(0, " (%u x", unsigned(w));
        LOG_print(0, " %u)\n", unsigned(h));
      }
      // The new size is stored before the view is invalidated, because the buffer dropped there is
      // made again further down in this same call.
      c.width = w;
      c.height = h;
      GW_InvalidateView();
    }
  }
  if (hooks.pageLoadInProgress()) {
    int32_t sx = 0, sy = 0;
    GW_viewOffset(&sx, &sy);
    // While a page is loading, a scrolled view gets a full redraw in every frame.
    if (sx != 0 || sy != 0) GW_InvalidateView();
  }
  if (!c.memDc) {
    GW_CreateVirtualHDC();
    if (c.memDc) {
      // A new buffer gets its background and a selected font before anything else is drawn. If
      // creation failed, memDc stays null and GW_PresentFrame logs the error.
      if (c.width != 0 && c.height != 0) GW_FillRect(0, 0, c.width, c.height, c.backgroundColor);
      DRAW_setFont(nullptr);
      if (hooks.pageChangeInProgress()) GW_ShowLoadingScreen();
    }
  }
  if (statisticsOn()) c.frameStart = tick();
}

void GW_PresentFrame() {
  DrawContext& c = DRAW_ctx();
  if (!c.memDc) {
    LOG_print(1, "Error: memHDC is null!\n");
    return;
  }
  // The default entry is chosen; its font is made when text is drawn, so a
  // page that selects its own font again next frame pays nothing.
  c.font = GFX_defaultFont();
  // These run ahead of the copy below, so whatever they add to the back buffer appears in this
  // frame.
  if (cfg.show_selection) DRAW_hooks().drawSelectionFrame();
  GW_UpdateTooltip();
  if (c.statsBox) GW_DrawStatsBox();
  if (statisticsOn()) c.blitStart = tick();

  pgfx::Dc* window = GW_GetWindowDC();
  // If the current window context is not the one held by the draw context, nothing is copied, but
  // the frame is still counted and the cache request below still served.
  if (window != nullptr && window == c.windowDc.get()) {
    pgfx::Point origin;
    GW_GetViewOrigin(&origin);
    char transition[sizeof c.transition];
    std::memcpy(transition, c.transition, sizeof transition);
    bool pending = c.transitionPending != 0;
    // The request is cleared before the animation runs, so it plays once even if the copy fails
    // and the function returns early.
    c.transitionPending = 0;
    c.transition[0] = '\0';
    if (pending) animateTransition(*window, transition, origin.x, origin.y);
    if (!window->bitBlt(-origin.x, -origin.y, c.width, c.height, *c.memDc, 0, 0)) {
      // The error code is read first, before logging or sleeping can replace it. An invalid handle
      // leads to a one-second pause and a full rebuild; other errors are just logged. Either way
      // the frame is not counted and a pending cache trim waits for the next good frame.
      uint32_t err = pgfx::lastError();
      if (err == pgfx::kErrorInvalidHandle) {
        LOG_error(6, "BitBlt() failed, Desktop becomes suspend!\n");
        CLK_sleepMs(1000);
        GW_InvalidateView();
      } else {
        LOG_print(1, "BitBlt() failed, error: %d\n", int(err));
      }
      return;
    }
    GW_RedrawChildWindows();
  }
  if (statisticsOn()) c.blitEnd = tick();
  ++c.frameCount;
  if (c.clearCacheAfterFrame) {
    GW_TrimImageCacheAfterFrame();
    c.clearCacheAfterFrame = 0;
  }
  GW_PrintLoadStats();
}

void GW_BlitRectToWindow(const DrawRect* r) {
  DrawContext& c = DRAW_ctx();
  if (!c.memDc || r == nullptr) return;
  pgfx::Dc* window = GW_GetWindowDC();
  if (window == nullptr || window != c.windowDc.get()) return;
  pgfx::Point origin;
  GW_GetViewOrigin(&origin);
  // Page to window is a subtraction of the origin: page x 120 with the origin at 100 lands at
  // window x 20.
  window->bitBlt(r->x - origin.x, r->y - origin.y, r->w, r->h, *c.memDc, r->x, r->y);
}

void GW_InvalidateWindow() {
  DrawHooks& hooks = DRAW_hooks();
  if (hooks.framePageConfigured()) return;
  hooks.invalidateWindow();
}

void GW_InvalidateView() {
  if (DRAW_verboseOrDebug()) LOG_print(1, "GW_InvalidateView()\n");
  DRAW_hooks().requestLayoutRefresh();
  GW_InvalidateWindow();
  if (DRAW_ctx().memDc) GDW_ClearAll();
}

void GW_RedrawChildWindows() { DRAW_hooks().redrawChildWindows(); }

// ---------------------------------------------------------------- view origin

void GW_GetViewOrigin(pgfx::Point* origin) {
  // The result goes negative when a small page is centred or pushed to the far side in full
  // screen; subtracting it then moves the page right or down.
  int32_t x = 0, y = 0;
  GW_viewOffset(&x, &y);
  GW_AlignToScreen(&x, &y);
  if (origin != nullptr) *origin = {x, y};
}

void GW_AlignToScreen(int32_t* x, int32_t* y) {
  if (!DRAW_hooks().fullScreen()) return;
  const DrawContext& c = DRAW_ctx();
  int32_t pw = c.pageWidth, ph = c.pageHeight, sw = c.screenWidth, sh = c.screenHeight;
  // Codes 1, 4 and 7 centre the page across and 2, 5 and 8 put it at the right; 3, 4 and 5 centre
  // it down and 6, 7 and 8 put it at the bottom. A page 800 wide on a 1000 wide screen gets x -
  // 100 for code 1 and x - 200 for code 2. A side that fills the screen is left alone.
  int32_t code = cfg.view_alignment;
  if (pw < sw) {
    if (code == 1 || code == 4 || code == 7) *x -= (sw - pw) >> 1;
    if (code == 2 || code == 5 || code == 8) *x += pw - sw;
  }
  if (ph < sh) {
    if (code == 3 || code == 4 || code == 5) *y -= (sh - ph) >> 1;
    if (code == 6 || code == 7 || code == 8) *y += ph - sh;
  }
}

// ---------------------------------------------------------------- screens

void GW_ShowLoadingScreen() {
  DrawContext& c = DRAW_ctx();
  const BoxRecord& box = cfg.loading_msg;
  if (!box.flag || !c.memDc) return;
  pgfx::Dc* window = GW_GetWindowDC();
  if (window == nullptr || window != c.windowDc.get()) return;
  if (DRAW_verbose()) LOG_print(1, "Loading...\n");
  char text[sizeof box.text + 1];
  STR_copy(text, box.text, int(sizeof text));
  // Option 0 uses the whole view less two pixels on each side, option 1 the configured box, and
  // option 2 treats the text as the image to draw in that box. The background mode is set back to
  // transparent so that later text does not paint over what lies behind it.
  if (box.option == 0 || box.option == 1) {
    DrawRect r = box.option == 0 ? DrawRect{2, 2, int16_t(c.width - 4), int16_t(c.height - 4)}
                                 : DrawRect{int16_t(box.box[0]), int16_t(box.box[1]), int16_t(box.box[2]),
                                            int16_t(box.box[3])};
    c.memDc->setBkMode(pgfx::BkMode::Opaque);
    DRAW_text(text, r.x, r.y, r.w, r.h, 5, box.color2);
    c.memDc->setBkMode(pgfx::BkMode::Transparent);
    GW_BlitRectToWindow(&r);
  } else if (box.option == 2) {
    DrawRect r{int16_t(box.box[0]), int16_t(box.box[1]), int16_t(box.box[2]), int16_t(box.box[3])};
    if (DRAW_hooks().drawImage(text, r.x, r.y, r.w, r.h)) GW_BlitRectToWindow(&r);
  }
}

void GW_ShowConnectingScreen() {
  DrawContext& c = DRAW_ctx();
  pgfx::Dc* window = GW_GetWindowDC();
  if (window == nullptr || window != c.windowDc.get()) return;
  static const char kText[] = "Trying to connect...";
  if (DRAW_verboseOrDebug()) LOG_print(1, "%s\n", kText);
  // This screen may be shown before any frame has begun, so it makes the back buffer itself.
  if (!c.memDc) GW_CreateVirtualHDC();
  if (!c.memDc) return;
  DRAW_setFont(nullptr);
  GW_FillRect(0, 0, c.width, c.height, c.backgroundColor);
  DrawRect r{2, 2, int16_t(c.width - 4), int16_t(c.height - 4)};
  DRAW_text(kText, r.x, r.y, r.w, r.h, 5, 0x000000);
  GW_BlitRectToWindow(&r);
}

// ---------------------------------------------------------------- page

int32_t DRAW_initScreen() {
  DrawContext& c = DRAW_ctx();
  // The old colour has to be compared before it is overwritten. A configured bg_color suppresses
  // the repaint.
  if (c.backgroundColor != 0xFFFFFF && cfg.bg_color[0] == '\0') GW_InvalidateWindow();
  c.backgroundColor = 0xFFFFFF;
  pgfx::Dc* window = GW_GetWindowDC();
  if (window != nullptr && window == c.windowDc.get() && !c.memDc) GW_CreateVirtualHDC();
  if (c.memDc && c.width != 0 && c.height != 0) GW_FillRect(0, 0, c.width, c.height, 0xFFFFFF);
  DRAW_setFont(nullptr);
  return 0;
}

void DRAW_clearPage() {
  int32_t w = 0, h = 0;
  DRAW_viewSize(&w, &h);
  if (w == 0 || h == 0) return;
  GW_FillRect(0, 0, w, h, DRAW_ctx().backgroundColor);
}

void DRAW_setBackgroundColor(ColorRef colour) {
  DrawContext& c = DRAW_ctx();
  bool changed = c.backgroundColor != colour;
  c.backgroundColor = colour;
  if (changed && cfg.bg_color[0] == '\0') GW_InvalidateWindow();
}

void DRAW_setFont(FontEntry* font) {
  // GW_SelectFont takes no argument, so the entry is stored in the context first.
  DRAW_ctx().font = font != nullptr ? font : GFX_defaultFont();
  GW_SelectFont();
}

void DRAW_setPageSize(int32_t width, int32_t height) {
  DrawContext& c = DRAW_ctx();
  if (DRAW_hooks().framePageLoaded()) return;
  // A page is at least one pixel each way: scale factors and fits divide by its size.
  width = std::max(width, 1);
  height = std::max(height, 1);
  // The context still holds the old page size while the repaint and the window resize are
  // requested; the new one is stored afterwards.
  if (width != c.pageWidth || height != c.pageHeight) {
    GW_InvalidateWindow();
    LOG_print(1, "TEQ size: %d x ", width);
    LOG_print(0, "%d\n", height);
    if (cfg.kiosk == 6) DRAW_hooks().resizeMainWindow(width, height);
  }
  c.pageWidth = width;
  c.pageHeight = height;
}

void DRAW_requestRedraw() { GW_InvalidateWindow(); }

void DRAW_setTransition(const char* text) {
  if (text == nullptr) return;
  DrawContext& c = DRAW_ctx();
  // A second request before the next presentation replaces the first, while a null text leaves a
  // pending one untouched.
  STR_copy(c.transition, text, int(sizeof c.transition));
  c.transitionPending = 1;
}
