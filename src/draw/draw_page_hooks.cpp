#include "draw/draw_page_hooks.h"

#include <algorithm>
#include <cstdint>

#include "draw/draw_frame.h"
#include "draw/gfx_font_cache.h"
#include "page/teq_hooks.h"

namespace {

void setPageSize(int16_t width, int16_t height) { DRAW_setPageSize(width, height); }
// The page reader works in 16 bits: a wider page reads as the widest it can take.
int16_t pageWidth() { return static_cast<int16_t>(std::min<int32_t>(DRAW_ctx().pageWidth.load(), INT16_MAX)); }
int16_t pageHeight() { return static_cast<int16_t>(std::min<int32_t>(DRAW_ctx().pageHeight.load(), INT16_MAX)); }
FontEntry* getFont(const char* name, int style, int size) { return GFX_getFont(name, style, size); }

}  // namespace

void DRAW_registerPageHooks() {
  TeqHooks& hooks = TEQ_hooks();
  hooks.setBackgroundColor = DRAW_setBackgroundColor;
  hooks.setPageSize = setPageSize;
  hooks.pageWidth = pageWidth;
  hooks.pageHeight = pageHeight;
  hooks.getFont = getFont;
}
