/*
 * Remembers which text the pointer is over and paints it in a box for a limited time.
 * GW_TrackTooltipHover records text, position and start tick; GW_UpdateTooltip checks the elapsed
 * time and picks the position; GW_DrawTooltip measures, places and paints. Drawing selects the
 * tooltip font in the shared draw context and leaves it selected.
 */
#include "draw/draw_tooltip.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/config_record.h"
#include "draw/draw_context.h"
#include "draw/draw_frame.h"
#include "draw/draw_internal.h"
#include "draw/draw_prim.h"
#include "draw/draw_text.h"
#include "draw/gfx_font_cache.h"

namespace {

// Lines this long or longer are not measured.
constexpr size_t kMeasuredLine = 1024;

struct TooltipState {
  bool hasText = false;
  std::string text;
  int64_t hoverTick = 0;
  int32_t x = 0;
  int32_t y = 0;
};

TooltipState& tip() {
  static TooltipState s;
  return s;
}

std::vector<std::string> tooltipLines(const char* text) {
  std::vector<std::string> lines(1);
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '\r' && p[1] == '\n') continue;
    if (*p == '\n') {
      lines.emplace_back();
    } else if (*p == '\\' && p[1] == 'n') {
      ++p;
      lines.emplace_back();
    } else {
      lines.back().push_back(*p);
    }
  }
  return lines;
}

}  // namespace

void GW_resetTooltipState() { tip() = TooltipState{}; }

void GW_TrackTooltipHover(const char* text, int32_t x, int32_t y) {
  TooltipState& s = tip();
  s.x = x;
  s.y = y;
  // Null matches only null; an empty string counts as a different text. The position above is
  // updated even when the text is the same, but the clock is not restarted.
  bool same = text == nullptr ? !s.hasText : (s.hasText && s.text == text);
  if (same) return;
  s.hasText = text != nullptr;
  s.text = text != nullptr ? text : "";
  s.hoverTick = CLK_tickMs();
}

void GW_DrawTooltip(const char* text, int32_t x, int32_t y) {
  if (text == nullptr || text[0] == '\0' || x < 0 || y < 0) return;
  DrawContext& c = DRAW_ctx();
  if (!c.memDc) return;
  FontEntry* font = DRAW_hooks().tooltipFont();
  DRAW_setFont(font);
  // Read after DRAW_setFont, so the height belongs to the tooltip font: size 12 gives 15.
  int32_t lh = c.font != nullptr ? c.font->size + 3 : 13;
  int32_t pageW = c.pageWidth, pageH = c.pageHeight;

  std::vector<std::string> lines = tooltipLines(text);
  int32_t textWidth = 0;
  if (lines.size() == 1) {
    textWidth = GW_TextWidth(text, pageW, nullptr);
  } else {
    for (const std::string& l : lines)
      if (l.size() < kMeasuredLine) textWidth = std::max(textWidth, GW_TextWidth(l.c_str(), pageW, nullptr));
  }
  int32_t boxW = textWidth + 5;
  int32_t boxH = lh * int32_t(lines.size()) + 4;
  int32_t bx = x;
  // Shifts the box left to end at the page edge; a box wider than the page starts at 0.
  if (bx + boxW > pageW) bx = std::max(0, pageW - boxW);
  int32_t by = y + 20;
  // No room below: with pageH 272, boxH 34 and y 250, the bottom would be 304, so the box moves up
  // to 216 and ends at y.
  if (by + boxH > pageH) {
    by = y - boxH;
    if (y > pageH) by = std::max(0, pageH - boxH);
  }
  GW_FillRect(bx, by, boxW, boxH, cfg.tooltipBackColor);
  DRAW_text(text, bx + 2, by + 2, boxW, boxH, DRAW_TEXT_LINES, cfg.tooltipTextColor);
  GW_DrawRectFrame(bx, by, boxW, boxH, 0x000000, 1);
}

void GW_UpdateTooltip() {
  DrawHooks& hooks = DRAW_hooks();
  if (hooks.showTooltips()) {
    hooks.drawAllLabels();
    return;
  }
  TooltipState& s = tip();
  if (!s.hasText || s.text.empty()) return;
  // Once expired, the tip stays hidden until the tracked text changes.
  if (CLK_tickMs() - s.hoverTick > cfg.tooltipTimeMs) return;
  if (hooks.tooltipOnTouch()) {
    GW_DrawTooltip(s.text.c_str(), s.x, s.y);
    return;
  }
  int32_t px = 0, py = 0;
  if (hooks.pointerPosition(&px, &py) && px >= 1 && py >= 1) GW_DrawTooltip(s.text.c_str(), px, py);
}
