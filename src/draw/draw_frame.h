#pragma once
// Frames: starting a frame (view size, back buffer), presenting it to the
// window with an optional page transition, the view origin and alignment, the
// page size and background, and the "Loading..." and "Trying to connect..."
// screens.
#include <cstdint>

#include "draw/draw_context.h"

void GW_BeginFrame();
void GW_PresentFrame();

// Copies one rectangle of the back buffer to the same page position in the window.
void GW_BlitRectToWindow(const DrawRect* r);
// Asks for a repaint of the whole window (not while a frame page is configured).
void GW_InvalidateWindow();
// Full redraw: the back buffer is released and rebuilt by the next frame.
void GW_InvalidateView();
void GW_RedrawChildWindows();

// Page coordinates of the window's top-left corner. Any thread.
void GW_GetViewOrigin(pgfx::Point* origin);
// Shifts a view origin for the `view_alignment` setting in full screen. Any thread.
void GW_AlignToScreen(int32_t* x, int32_t* y);

void GW_ShowLoadingScreen();
void GW_ShowConnectingScreen();

// Start of a page run: white background, back buffer, default font; 0.
int32_t DRAW_initScreen();
void DRAW_clearPage();
void DRAW_setBackgroundColor(ColorRef colour);
// Makes the entry (null: the default font) current and selects it.
void DRAW_setFont(FontEntry* font);
void DRAW_setPageSize(int32_t width, int32_t height);
void DRAW_requestRedraw();
// Requests a page transition ("LP", "RT", ...) for the next presentation.
void DRAW_setTransition(const char* text);
