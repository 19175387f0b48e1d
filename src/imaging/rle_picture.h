#pragma once
// The program's own run-length pictures (".rle"):
//   "RLE", mode (1 run bytes, 2 escaped literals), bits per pixel (2 to 32),
//   width and height (16-bit big-endian), 'X', then the picture data.
// Pixel values are 1 byte for 2, 4 and 8 bits, 2 for 16, 3 for 24 (blue,
// green, red) and 4 for 32, most significant byte first, drawn as colour
// values.
#include <cstdint>

#include "core/file_handle.h"
#include "draw/draw_image.h"

// Draws the picture at the request's size into the request's entry, made with
// GW_PrepareImage when it has none. 0 whatever the data held; -1 when the file
// cannot be opened or there is no entry for it (an empty box, refused by the
// cache, no memory): then nothing is drawn.
int32_t RLE_loadImage(ImageRequest* request);
// The same from a handle that is already open; the handle is closed.
int32_t RLE_loadStream(ImageRequest* request, FileHandle handle);
