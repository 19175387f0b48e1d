#include "draw/draw_page_hooks.h"

#include "draw/draw_frame.h"
#include "draw/gfx_font_cache.h"
#include "page/teq_hooks.h"

namespace {

void setPageSize(int16_t width, int16_t height) { DRAW_setPageSize(width, height); }
int16_t pageWidth() { return int16_t(DRAW_ctx().pageWidth.load()); }
int16_t pageHeight() { return int16_t(DRAW_ctx().pageHeight.load()); }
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
