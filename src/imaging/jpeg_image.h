#pragma once
// The JPEG decoder as the image front end calls it: loads a ".jpg" or ".jpeg"
// file through the file layer and draws its rows into the request's entry.
#include <cstdint>

#include "core/file_handle.h"
#include "draw/draw_image.h"
#include "imaging/jpeg_decoder.h"

// 0 when the picture (or, for a size-only request, its size) was delivered;
// -1 when the file would not open or no row was drawn, -2 out of memory or no
// entry for the picture (refused by the cache: GW_ImageRoomRefused), or the
// decoder's error code. The request's w and h are the picture's size on 0.
int32_t JPEG_loadImage(ImageRequest* request);

// The same for a handle the caller opened (a file, memory or HTTP stream); the
// handle is closed when the load ends, however it ends.
int32_t JPEG_loadFromHandle(ImageRequest* request, FileHandle handle);

// Fetches every row and draws it (JPEG_drawRow) into the entry being drawn into;
// answers the number of rows fetched.
int32_t JPEG_decodeRows(JpegDecoder* decoder);

// Draws one row of 0x00BBGGRR pixels at (0, row) of the entry being drawn into.
void JPEG_drawRow(const ColorRef* pixels, int32_t width, int32_t row);

// The input callback over the file layer (the context is not used: one picture
// is decoded at a time).
int32_t JPEG_readCallback(void* context, uint8_t* buffer, int32_t length, int32_t* endOfInput);

// Closes the input handle of the picture being loaded, if any.
void JPEG_closeInput();
