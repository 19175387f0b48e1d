#pragma once
// GIF files through giflib: the first image of the file, read through the
// file layer, drawn in its colour map's colours.
#include <cstdint>

#include "core/file_handle.h"
#include "draw/draw_image.h"

struct ColorMapObject;  // giflib

// 0 success, -1 file not opened, -2 no memory, else the giflib error code
// (101 to 113) or 114 for a first image that does not lie inside the screen.
int32_t GIF_loadImage(ImageRequest* request);
// The same from a handle that is already open; the handle is closed.
int32_t GIF_loadStream(ImageRequest* request, FileHandle handle);

// The colour of map entry `index` as a ColorRef; when another entry has the
// same colour, the entry first becomes red 2, green 129, blue 124.
ColorRef GIF_uniqueTransparentColor(ColorMapObject* map, int32_t index);
// Reports " GIF-LIB error:" with the text of the code.
void GIF_logError(int32_t code);
