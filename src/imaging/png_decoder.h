#pragma once
// The program's own PNG decoder: greyscale (1 and 8 bits), RGB (8 and 16),
// palette (4 and 8), grey with alpha and RGBA (8 bits), plain or Adam7, into
// an image entry's bitmap and alpha mask. Its inflater is its own (no zlib).
#include <cstdint>

#include "core/file_handle.h"
#include "draw/draw_image.h"
#include "imaging/img_stream.h"

struct PngDecoder {
  ImgStream file;
  // IHDR in file order.
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t bitDepth = 0;
  int32_t colorType = 0;
  int32_t compression = 0;
  int32_t filterMethod = 0;
  int32_t interlace = 0;
  bool headerSeen = false;

  uint8_t palette[256][3] = {};
  int32_t paletteCount = 0;
  uint8_t paletteAlpha[256] = {};
  int32_t keys[3] = {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF};  // grey or red, green, blue
  uint32_t gamma = 100000;  // stored, not applied
  bool transparencySeen = false;

  // The zlib stream: what is left of the current IDAT chunk.
  uint64_t idatLeft = 0;
  uint64_t idatTotal = 0;

  // Scan lines: the row being collected (filter byte first) and the one before.
  int32_t filterUnit = 0;
  int32_t rowBytes = 0;
  uint8_t* current = nullptr;
  uint8_t* previous = nullptr;
  ColorRef* colours = nullptr;  // one drawn row
  ColorRef* line = nullptr;     // an interlaced row spread over the width
  uint8_t* alphas = nullptr;
  ColorRef paletteColours[256] = {};  // GW_PIXEL_SKIP past the palette
  uint8_t paletteAlphas[256] = {};
  int32_t pass = 0;
  int32_t passRow = 0;
  int32_t passWidth = 0;
  int32_t passHeight = 0;
  int32_t passRowBytes = 0;
  size_t filled = 0;
  bool finished = false;

  ImageEntry* entry = nullptr;
  const char* name = "";
};

// 0 success, -1 file not opened, -2 no memory for the entry or its alpha
// mask, 250 decoding failed (after the message). A size-only request fills in
// the size from the header. Rows decoded before a failure stay in the entry.
int32_t PNG_loadImage(ImageRequest* request);
// The same from a handle that is already open (memory streams); the handle is
// closed.
int32_t PNG_loadStream(ImageRequest* request, FileHandle handle);

// Reads the signature and the chunks up to the first IDAT: 1 with its length.
int32_t ParseChunks(PngDecoder* decoder, uint32_t* length);
// Checks the colour type and depth and allocates the row buffers: 1 or 0.
int32_t PrepareOutput(PngDecoder* decoder);
// Inflates the image data into the entry: 1 or 0.
int32_t PNG_inflate(uint32_t length, ImageEntry* entry, PngDecoder* decoder);
// Takes inflated bytes, completes scan lines and draws them; false refuses
// bytes past the last row or a row of an unknown filter type.
bool PNG_emitPixel(PngDecoder* decoder, const uint8_t* data, size_t length);
