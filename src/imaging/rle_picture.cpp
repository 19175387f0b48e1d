#include "imaging/rle_picture.h"

#include <algorithm>
#include <new>
#include <vector>

#include "draw/draw_prim.h"

namespace {

struct RleReader {
  int32_t mode = 0;
  int32_t bitsPerPixel = 0;
  FileHandle file = FS_INVALID_HANDLE;
  int32_t width = 0;   // drawn size
  int32_t height = 0;
  // Pixels of the row being drawn, flushed when the row changes: only the columns
  // [drawnFrom, drawnTo) were drawn, so a flush costs what was drawn, not the width
  // (a file that jumps between two rows every few bytes would cost the width each time).
  std::vector<ColorRef> row;
  int32_t rowIndex = -1;
  int32_t drawnFrom = 0;
  int32_t drawnTo = 0;
};

void markDrawn(RleReader& r, int32_t from, int32_t to) {
  if (r.drawnFrom >= r.drawnTo) {
    r.drawnFrom = from;
    r.drawnTo = to;
    return;
  }
  r.drawnFrom = std::min(r.drawnFrom, from);
  r.drawnTo = std::max(r.drawnTo, to);
}

// Pictures are binary whatever the thread's text mode.
int32_t readByte(RleReader& r) { return FS_readByte(r.file); }

int32_t bytesPerPixel(int32_t bits) {
  switch (bits) {
    case 2:
    case 4:
    case 8: return 1;
    case 16: return 2;
    case 24: return 3;
    case 32: return 4;
    default: return 0;
  }
}

bool RLE_readHeader(RleReader& r, int32_t requestWidth, int32_t requestHeight) {
  int32_t b[10];
  for (int32_t& v : b)
    if ((v = readByte(r)) < 0) return false;
  if (b[0] != 'R' || b[1] != 'L' || b[2] != 'E' || b[9] != 'X') return false;
  if (b[4] < 2 || b[4] > 32) return false;
  r.mode = b[3];
  r.bitsPerPixel = b[4];
  r.width = std::min((b[5] << 8) | b[6], requestWidth);
  r.height = std::min((b[7] << 8) | b[8], requestHeight);
  return true;
}

// The rest of a pixel value after its first byte; false at the end of the file.
bool RLE_readPixelAfter(RleReader& r, uint32_t first, uint32_t* value) {
  uint32_t v = first;
  for (int32_t i = 1; i < bytesPerPixel(r.bitsPerPixel); ++i) {
    int32_t b = readByte(r);
    if (b < 0) return false;
    v = (v << 8) | uint32_t(b);
  }
  *value = v;
  return true;
}

bool RLE_readPixel(RleReader& r, uint32_t* value) {
  if (bytesPerPixel(r.bitsPerPixel) == 0) {
    *value = 0;
    return true;
  }
  int32_t b = readByte(r);
  return b >= 0 && RLE_readPixelAfter(r, uint32_t(b), value);
}

void flushRow(RleReader& r) {
  if (r.drawnFrom >= r.drawnTo) return;
  if (r.rowIndex >= 0 && r.rowIndex < r.height)
    GW_SetPixelRow(r.drawnFrom, r.rowIndex, r.row.data() + r.drawnFrom, r.drawnTo - r.drawnFrom);
  std::fill(r.row.begin() + r.drawnFrom, r.row.begin() + r.drawnTo, GW_PIXEL_SKIP);
  r.drawnFrom = r.drawnTo = 0;
}

void goToRow(RleReader& r, int32_t row) {
  if (row == r.rowIndex) return;
  flushRow(r);
  r.rowIndex = row;
}

// Only the colour bits count, as for GW_SetPixel.
ColorRef colourOf(uint32_t value) { return value & 0x00FFFFFFu; }

void drawRun(RleReader& r, int32_t column, int32_t n, uint32_t value) {
  if (column >= r.width) return;
  n = std::min(n, r.width - column);
  std::fill(r.row.begin() + column, r.row.begin() + column + n, colourOf(value));
  markDrawn(r, column, column + n);
}

// Columns past any drawn width stop counting.
int32_t advance(int32_t column, int32_t n) { return std::min(column + n, 0x10000 + 256); }

// The controls after a 0 (mode 1) or 0xFF 0 (mode 2): false ends the picture.
bool control(RleReader& r, int32_t& row, int32_t& column) {
  int32_t c = readByte(r);
  if (c < 0 || c == 255) return false;
  if (c == 10) {
    ++row;
    column = 0;
    return row < r.height;
  }
  if (c >= 0x80 && c <= 0xFE) {
    int32_t low = readByte(r);
    if (low < 0) return false;
    int32_t value = ((c & 0x0F) << 8) | low;
    if (c >= 0xC0) {
      column = advance(column, value + 1);  // pixels left as they are
      return true;
    }
    row = value;
    column = 0;
    return row < r.height;
  }
  return false;
}

// A count: 0 starts a control, any other a run of the pixel that follows. False ends the picture.
bool runOrControl(RleReader& r, int32_t n, int32_t& row, int32_t& column) {
  if (n == 0) return control(r, row, column);
  uint32_t value;
  if (!RLE_readPixel(r, &value)) return false;
  drawRun(r, column, n, value);
  column = advance(column, n);
  return true;
}

void RLE_decodeRuns(RleReader& r) {
  int32_t row = 0, column = 0;
  for (;;) {
    goToRow(r, row);
    int32_t n = readByte(r);
    if (n < 0 || !runOrControl(r, n, row, column)) return;
  }
}

void RLE_decodeEscaped(RleReader& r) {
  int32_t row = 0, column = 0;
  for (;;) {
    goToRow(r, row);
    int32_t b = readByte(r);
    if (b < 0) return;
    if (b != 0xFF) {
      uint32_t value = 0;
      if (bytesPerPixel(r.bitsPerPixel) > 0 && !RLE_readPixelAfter(r, uint32_t(b), &value)) return;
      if (column < r.width) {
        r.row[size_t(column)] = colourOf(value);
        markDrawn(r, column, column + 1);
      }
      column = advance(column, 1);
      continue;
    }
    int32_t n = readByte(r);
    if (n < 0 || !runOrControl(r, n, row, column)) return;
  }
}

}  // namespace

int32_t RLE_loadImage(ImageRequest* request) {
  if (request == nullptr) return -1;
  FileHandle h = GW_OpenPictureFile(request);
  if (h <= 0) return -1;
  return RLE_loadStream(request, h);
}

int32_t RLE_loadStream(ImageRequest* request, FileHandle handle) {
  if (request == nullptr || handle <= 0) {
    if (handle > 0) FS_close(handle);
    return -1;
  }
  RleReader r;
  r.file = handle;
  // The request's entry or a new one, at the request's size and with its
  // transparent colour; without one (refused, no memory) nothing is drawn.
  ImageEntry* entry = GW_ImageSizeAllowed(request->w, request->h) ? GW_PrepareImage(request, request->w, request->h) : nullptr;
  if (entry == nullptr) {
    FS_close(handle);
    return -1;
  }
  GW_BeginImageDraw(entry);
  if (RLE_readHeader(r, request->w, request->h) && r.width > 0 && r.height > 0 && (r.mode == 1 || r.mode == 2)) {
    r.row.assign(size_t(r.width), GW_PIXEL_SKIP);
    if (r.mode == 1)
      RLE_decodeRuns(r);
    else
      RLE_decodeEscaped(r);
    flushRow(r);
  }
  GW_EndImageDraw(entry, 0);
  FS_close(handle);
  return 0;
}
