#pragma once
// Tooltips: the text of the object under the pointer, shown near the pointer
// for the configured time.
#include <cstdint>

// Remembers the object text under the pointer (compared by content; a change
// restarts the display time) and the position.
void GW_TrackTooltipHover(const char* text, int32_t x, int32_t y);
// Draws a tooltip box for the text near (x, y), inside the page.
void GW_DrawTooltip(const char* text, int32_t x, int32_t y);
// Per presentation: every label when all are shown, else the current tooltip while due.
void GW_UpdateTooltip();
