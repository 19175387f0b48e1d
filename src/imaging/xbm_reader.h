#pragma once
// X bitmaps (".xbm"), read as text and drawn straight into the current target.
#include <cstdint>

#include "core/file_handle.h"

// 1 when the name ends in ".xbm" (any case) and the file was opened and read:
// its set bits are drawn black at (x, y). 0 otherwise, without drawing.
int32_t XBM_drawFile(const char* name, int32_t x, int32_t y);
// The same from a handle that is already open; the handle is closed.
int32_t XBM_drawStream(FileHandle handle, int32_t x, int32_t y);
