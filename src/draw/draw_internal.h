#pragma once
// Internals shared by the drawing layer's files (not for other modules).
#include <cstdint>

// Verbose drawing-context trace lines (trace bit DrawContext).
bool DRAW_verbose();
// Verbose, or debug_level above 1.
bool DRAW_verboseOrDebug();

// True once after GW_RequestReset.
bool GW_takeResetRequest();

// Per-module resets used by DRAW_reset.
void GW_resetTooltipState();
void DRAW_resetTextState();
void GW_resetStatsState();
void GW_resetImageDrawState();
void GW_resetImageCache();
void GW_resetImageFrontState();

// The image front end's look-up by name alone (newest first; a hit moves to
// the newest end while a page loads).
struct ImageEntry;
ImageEntry* GW_findImageByName(const char* name);
// As GW_findImageByName, passing over entries kept at another box than a stretched,
// unrotated draw into w x h (`stretched` false: every entry kept at a box).
ImageEntry* GW_findImageForBox(const char* name, int32_t w, int32_t h, bool stretched);
// A placeholder loaded again: its size estimate counts again.
void GW_noteImageReloaded(ImageEntry* entry);
