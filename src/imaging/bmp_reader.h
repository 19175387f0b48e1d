#pragma once
// Windows bitmaps: 1, 4, 8, 16 (5-5-5), 24 and 32 bits, uncompressed, RLE8 and
// RLE4, Windows and core headers, bottom-up and top-down.
#include <cstdint>

#include "core/file_handle.h"
#include "draw/draw_image.h"

// 0 success, -1 open or header failure (no message), -2 no memory. A
// size-only request reads the headers alone. Sets the request's width and
// height (the absolute height). A short file stops at the failing row.
int32_t BMP_loadImage(ImageRequest* request);
// The same from a handle that is already open; the handle is closed.
int32_t BMP_loadStream(ImageRequest* request, FileHandle handle);
