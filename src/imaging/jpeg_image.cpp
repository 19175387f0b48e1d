// The JPEG decoder's glue to the file layer and the drawing layer.
#include "imaging/jpeg_image.h"

#include <cstdio>
#include <cstdlib>

#include "core/file_handle.h"
#include "core/log.h"
#include "imaging/jpeg_internal.h"

namespace {

// One picture is loaded at a time, so the input lives here.
struct JpegInputState {
  FileHandle handle = FS_INVALID_HANDLE;
  bool endOfFile = false;
  bool verbose = false;
};
JpegInputState input;

// Closes the input however the load ends.
struct InputCloser {
  ~InputCloser() { JPEG_closeInput(); }
};

void printStatus(const char* format, int32_t status) {
  if (input.verbose) std::printf(format, status);
}

}  // namespace

int32_t JPEG_readCallback(void* /*context*/, uint8_t* buffer, int32_t length, int32_t* endOfInput) {
  if (input.handle < 0) return -1;
  if (input.endOfFile) {
    *endOfInput = 1;
    return 0;
  }
  // Streams hand out one piece per read; only a read that brings nothing is the end.
  int32_t total = 0;
  while (total < length) {
    const int32_t n = FS_read(buffer + total, length - total, input.handle);
    if (n < 0) return -1;
    if (n == 0) {
      input.endOfFile = true;
      *endOfInput = 1;
      break;
    }
    total += n;
  }
  return total;
}

void JPEG_closeInput() {
  if (input.handle >= 0) FS_close(input.handle);
  input.handle = FS_INVALID_HANDLE;
  input.endOfFile = false;
}

void JPEG_drawRow(const ColorRef* pixels, int32_t width, int32_t row) { GW_SetPixelRow(0, row, pixels, width); }

int32_t JPEG_decodeRows(JpegDecoder* decoder) {
  const int32_t width = JPEG_width(decoder);
  const bool grey = JPEG_componentCount(decoder) == 1;
  ColorRef* greyRow = nullptr;
  if (grey) {
    greyRow = static_cast<ColorRef*>(std::malloc(size_t(width) * sizeof(ColorRef)));
    if (greyRow == nullptr) {
      decoder->status = JPEG_ERR_NO_MEMORY;
      if (input.verbose) std::printf("Error: Out of memory!\n");
      return 0;
    }
  }
  int32_t rows = 0;
  for (;;) {
    // A row the target takes as it is is converted straight into it.
    uint32_t* direct = GW_DirectPixelRow(0, rows, width);
    if (direct != nullptr) {
      if (JPEG_decodeScanLineInto(decoder, direct) != 0) break;
      ++rows;
      continue;
    }
    const uint8_t* row = nullptr;
    int32_t length = 0;
    if (JPEG_decodeScanLine(decoder, &row, &length) != 0) break;
    const ColorRef* pixels = reinterpret_cast<const ColorRef*>(row);
    if (grey) {
      for (int32_t i = 0; i < width; ++i) greyRow[i] = ColorRef(row[i]) * 0x010101u;
      pixels = greyRow;
    }
    JPEG_drawRow(pixels, width, rows);
    ++rows;
  }
  std::free(greyRow);
  return rows;
}

int32_t JPEG_loadImage(ImageRequest* request) {
  if (request == nullptr || request->name == nullptr) return -1;
  input.verbose = logState.consoleCopy != 0;
  const FileHandle handle = GW_OpenPictureFile(request);
  if (handle < 0) {
    if (input.verbose) std::fputs(LOG_formatLine("Error: Unable to open file \"%s\" for reading!\n", request->name).c_str(), stdout);
    return -1;
  }
  return JPEG_loadFromHandle(request, handle);
}

int32_t JPEG_loadFromHandle(ImageRequest* request, FileHandle handle) {
  JPEG_closeInput();
  input.verbose = logState.consoleCopy != 0;
  input.handle = handle;
  input.endOfFile = false;
  InputCloser closer;

  JpegDecoderPtr decoder = JPEG_create(JpegCallbacks{&JPEG_readCallback, nullptr});
  if (!decoder || JPEG_status(decoder.get()) != 0) {
    const int32_t status = decoder ? JPEG_status(decoder.get()) : JPEG_ERR_NO_MEMORY;
    printStatus("Error: Decoder failed! Error status: %i (new)\n", status);
    return status;
  }
  const int32_t width = JPEG_width(decoder.get());
  const int32_t height = JPEG_height(decoder.get());
  // The frame header tells the size: nothing of the scans is read for it.
  if ((request->flags & IMAGE_SIZE_ONLY) != 0) {
    if (!GW_ImageSizeAllowed(width, height)) return JPEG_ERR_LIMIT;
    request->w = int16_t(width);
    request->h = int16_t(height);
    return 0;
  }
  if (JPEG_decodeBegin(decoder.get()) != 0) {
    const int32_t status = JPEG_status(decoder.get());
    printStatus("Error: Decoder failed! Error status: %i (begin)\n", status);
    return status;
  }

  // The picture goes into its entry only: without one (refused, no memory) it is not drawn.
  ImageEntry* entry = GW_PrepareImage(request, width, height);
  if (entry == nullptr) return JPEG_ERR_NO_MEMORY;
  // Every row is written, so a new bitmap need not be cleared first; the end
  // clears what a failure left unwritten. A begin that failed still pairs.
  if (!GW_BeginImageRows(entry)) {
    GW_EndImageRows(entry, 0);
    return JPEG_ERR_NO_MEMORY;
  }
  const int32_t rows = JPEG_decodeRows(decoder.get());
  GW_EndImageRows(entry, rows);
  const int32_t status = JPEG_status(decoder.get());
  if (status != 0) {
    printStatus("Error: Decoder failed! Error status: %i\n", status);
    return status;
  }
  if (rows == 0) return -1;
  request->w = int16_t(width);
  request->h = int16_t(height);
  return 0;
}
