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
// While a decoder runs the front end sets the current target (the back buffer, or
// the picture being drawn into) aside: a decoder draws only into the entry it
// prepared, and whatever it would draw elsewhere reaches no pixel.
void GW_SetDecoderTargetAside(bool aside);
void GW_resetImageCache();
void GW_resetImageFrontState();

// The image front end's look-up by name alone (newest first; a hit moves to
// the newest end while a page loads).
struct ImageEntry;
ImageEntry* GW_findImageByName(const char* name);
// The same among the entries holding a picture that serves that box
// (GW_ImageServesBox), those holding the file's bytes, and the placeholders (no
// picture, no bytes); null when none.
ImageEntry* GW_findImageForBox(const char* name, int32_t w, int32_t h, bool stretch, int32_t shownW = 0,
                               int32_t shownH = 0);
ImageEntry* GW_findImageBytes(const char* name);
ImageEntry* GW_findImagePlaceholder(const char* name);
// The other entries of the entry's name leave the cache (a whole picture serves
// every box: its copies and the file's bytes are no longer needed); with
// `staleCopiesOnly` only its copies that neither this frame nor the last showed.
void GW_dropOtherImages(const ImageEntry* entry, bool staleCopiesOnly = false);
// The entry whose bytes a decoder reads (null: none); it stays in the cache meanwhile.
void GW_setImageBytesRead(const ImageEntry* entry);
// An entry of the cache now weighs `bytes` (a placeholder loaded again, a picture
// that became a placeholder, file bytes decoded): the cache's total follows.
void GW_reweighImage(ImageEntry* entry, uint32_t bytes);
