/*
 * Keeps the program's one page scale, works out the factors that fit a page or dialog into a
 * target, and applies them to coordinates. A fit divides the target size by the given size, stores
 * the result as factors and rewrites the size in place. TEQ_scaleShort and TEQ_scaleInt then read
 * those factors, so a fit has to come before the coordinates that depend on it.
 */
#include "page/teq_scale.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/config_record.h"
#include "core/log.h"
#include "page/teq_hooks.h"

namespace {

PageScale scale{1.0f, 1.0f, 0, 0};

// Hostile page sizes can make a factor huge or undefined; such a factor is never taken.
bool usable(float f) { return std::isfinite(f) && f >= 0.0f; }

// Casting NaN or an out-of-range double to an integer is undefined, so these cases are settled
// first: NaN gives 0, the rest the nearest limit.
template <typename T>
T saturate(double v) {
  if (std::isnan(v)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  if (v <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  return static_cast<T>(v);
}

// An unknown mode gives 1, which the callers treat as nothing to do.
float factorOf(int mode) {
  switch (mode) {
    case 0: return scale.xFactor;
    case 1: return scale.yFactor;
    case 2: return std::min(scale.xFactor, scale.yFactor);
    case 3: return std::max(scale.xFactor, scale.yFactor);
    default: return 1.0f;
  }
}

// Shared by the page and the dialog fit: target is the view or the page.
void fit(int16_t* w, int16_t* h, int targetWidth, int targetHeight, bool isPage) {
  float mode = cfg.scaleMode;
  // A side of 0 gets infinity, so the minimum picks the other axis. If both are 0 the result is
  // not usable and factors and size stay.
  constexpr float none = std::numeric_limits<float>::infinity();
  float fx = *w != 0 ? static_cast<float>(targetWidth) / static_cast<float>(*w) : none;
  float fy = *h != 0 ? static_cast<float>(targetHeight) / static_cast<float>(*h) : none;
  if (mode <= 0.0f && cfg.kiosk == 6) cfg.kiosk = 5;
  if (mode == 0.0f) {
    // 1000 x 500 into 800 x 600 gives 0.8 and 1.2; the smaller is used for both axes and the size
    // becomes 800 x 400.
    float f = std::min(fx, fy);
    LOG_print(0, "Set scale factor: %g\n", static_cast<double>(f));
    if (usable(f)) {
      scale.xFactor = f;
      scale.yFactor = f;
      *w = saturate<int16_t>(std::trunc(static_cast<double>(*w) * f));
      *h = saturate<int16_t>(std::trunc(static_cast<double>(*h) * f));
    }
  } else if (mode == -1.0f) {
    LOG_print(0, "Set scale factors: (%g, %g)\n", static_cast<double>(fx), static_cast<double>(fy));
    if (usable(fx)) scale.xFactor = fx;
    if (usable(fy)) scale.yFactor = fy;
    // A page takes the target size itself, so truncation cannot cost a pixel. A dialog axis
    // without a usable factor keeps its size.
    if (isPage) {
      *w = saturate<int16_t>(targetWidth);
      *h = saturate<int16_t>(targetHeight);
    } else {
      if (usable(fx)) *w = saturate<int16_t>(std::trunc(static_cast<double>(*w) * fx));
      if (usable(fy)) *h = saturate<int16_t>(std::trunc(static_cast<double>(*h) * fy));
    }
  }
}

}  // namespace

PageScale& TEQ_pageScale() { return scale; }

void TEQ_resetScale() { scale = PageScale{1.0f, 1.0f, 0, 0}; }

int TEQ_viewWidth() {
  int w = 0, h = 0;
  if (TEQ_hooks().clientSize(&w, &h) && !TEQ_hooks().isFullScreen()) return w;
  TEQ_hooks().screenSize(&w, &h);
  return w;
}

int TEQ_viewHeight() {
  int w = 0, h = 0;
  if (TEQ_hooks().clientSize(&w, &h) && !TEQ_hooks().isFullScreen()) return h;
  TEQ_hooks().screenSize(&w, &h);
  return h;
}

void TEQ_fitPageToView(int16_t* width, int16_t* height) {
  fit(width, height, TEQ_viewWidth(), TEQ_viewHeight(), true);
}

// The target is the page size the hooks report, not the unscaled one in PageScale.
void TEQ_fitDialogToPage(int16_t* width, int16_t* height) {
  fit(width, height, TEQ_hooks().pageWidth(), TEQ_hooks().pageHeight(), false);
}

// These modes are numbered differently from the scaling calls, where 0 is x and 1 is y.
int TEQ_isScaled(int mode) {
  switch (mode) {
    case 0: return scale.xFactor != 1.0f || scale.yFactor != 1.0f;
    case 1: return scale.xFactor != 1.0f;
    case 2: return scale.yFactor != 1.0f;
    default: return 0;
  }
}

// At factor 0.5 this turns 5 into 3 and -5 into -3, where TEQ_scaleInt truncates to 2 and -2.
void TEQ_scaleShort(int16_t* value, int mode) {
  float f = factorOf(mode);
  if (f == 1.0f) return;
  *value = saturate<int16_t>(std::round(static_cast<double>(*value) * f));
}

void TEQ_scaleInt(int32_t* value, int mode) {
  if (mode == 4 || mode == 5) {
    float f = mode == 4 ? scale.xFactor : scale.yFactor;
    // A factor of 0 would divide by zero. At 0.5 a value of 100 becomes 200.
    if (f == 0.0f || f == 1.0f) return;
    *value = saturate<int32_t>(std::trunc(static_cast<double>(*value) / f));
    return;
  }
  float f = factorOf(mode);
  if (f == 1.0f) return;
  *value = saturate<int32_t>(std::trunc(static_cast<double>(*value) * f));
}
