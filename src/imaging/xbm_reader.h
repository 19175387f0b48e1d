#pragma once
// X bitmaps (".xbm"), read as text: decoded into an image entry for the front end,
// or drawn straight into the current target.
#include <cstdint>

#include "core/file_handle.h"
#include "draw/draw_image.h"

// Decodes the request's file into its entry (GW_PrepareImage): set bits black, the
// others transparent, as many rows as its bits fill. 0 decoded (with
// IMAGE_SIZE_ONLY only the size); -1 not read, no width or too large; -2 no room.
int32_t XBM_loadImage(ImageRequest* request);

// 1 when the name ends in ".xbm" (any case) and the file was opened and read:
// its set bits are drawn black at (x, y). 0 otherwise, without drawing.
int32_t XBM_drawFile(const char* name, int32_t x, int32_t y);
// The same from a handle that is already open; the handle is closed.
int32_t XBM_drawStream(FileHandle handle, int32_t x, int32_t y);
