// The JPEG decoder's output side: frame set-up, the first scans, and one row at a
// time through the inverse DCT, upsampling and colour conversion.
#include <cstring>

#include "core/log.h"
#include "core/config_record.h"
#include "draw/draw_image.h"
#include "draw/draw_image_cache.h"
#include "imaging/jpeg_internal.h"

namespace {

// Rounds up, for a positive divisor: 100 pixels in MCUs of 16 give (100 + 15) / 16 = 7.
inline int32_t ceilDiv(int32_t a, int32_t b) { return (a + b - 1) / b; }

// Settles the sampling layout and derives every size from it. It must run before anything is
// allocated or a scan is read, since buffers, budgets and row counts all use these fields.
void setUpFrame(JpegDecoder* d) {
  if (d->componentCount == 1) {
    d->scanType = 0;
    d->components[0].h = 1;  // a lone component is never subsampled
    d->components[0].v = 1;
  } else if (d->componentCount == 3) {
    const JpegComponent* c = d->components;
    // Both chroma components must have one block per MCU, so luma alone decides the layout and
    // chroma is stretched by two at most in each direction.
    if (c[1].h != 1 || c[1].v != 1 || c[2].h != 1 || c[2].v != 1) JPEG_fail(d, JPEG_ERR_SAMPLING);
    if (c[0].h == 1 && c[0].v == 1) {
      d->scanType = 1;
    } else if (c[0].h == 2 && c[0].v == 1) {
      d->scanType = 2;
    } else if (c[0].h == 1 && c[0].v == 2) {
      d->scanType = 3;
    } else if (c[0].h == 2 && c[0].v == 2) {
      d->scanType = 4;
    } else {
      JPEG_fail(d, JPEG_ERR_SAMPLING);
    }
  } else {
    JPEG_fail(d, JPEG_ERR_COLOUR_SPACE);
  }
  const JpegComponent& luma = d->components[0];
  d->mcuWidth = 8 * luma.h;
  d->mcuHeight = 8 * luma.v;
  // Luma blocks plus one block for each chroma component: 2x2 luma gives 4 + 2 = 6.
  d->blocksPerMcu = d->componentCount == 1 ? 1 : luma.h * luma.v + 2;
  d->mcusPerRow = ceilDiv(d->width, d->mcuWidth);
  d->mcuRows = ceilDiv(d->height, d->mcuHeight);
  d->blocksPerMcuRow = d->mcusPerRow * d->blocksPerMcu;
  if (d->blocksPerMcuRow > JPEG_MAX_BLOCKS_PER_MCU_ROW) JPEG_fail(d, JPEG_ERR_LIMIT);
  for (int32_t i = 0; i < d->componentCount; ++i) {
    JpegComponent& c = d->components[i];
    // A scan of one component codes only the blocks the picture touches, while the buffers cover
    // whole MCUs. At width 100 with 2x2 sampling, luma is 13 blocks wide but its buffer is 7 * 2 =
    // 14; chroma is 50 samples, so 7 in both.
    c.blocksWide = ceilDiv(ceilDiv(d->width * c.h, luma.h), 8);
    c.blocksHigh = ceilDiv(ceilDiv(d->height * c.v, luma.v), 8);
    c.bufferBlocksWide = d->mcusPerRow * c.h;
    c.bufferBlocksHigh = d->mcuRows * c.v;
  }
}

void allocateOutput(JpegDecoder* d) {
  for (int32_t i = 0; i < d->componentCount; ++i) {
    const JpegComponent& c = d->components[i];
    d->planeStride[i] = c.bufferBlocksWide * 8;
    // The vector colour conversion reads up to 16 bytes past a row's end.
    d->planes[i] = static_cast<uint8_t*>(JPEG_alloc(d, size_t(d->planeStride[i]) * 8 * c.v + 16));
  }
  // The zeroed memory from JPEG_alloc is the starting state this block needs; the transform then
  // clears it again after each use.
  d->block = static_cast<int16_t*>(JPEG_alloc(d, size_t(d->blocksPerMcu) * 64 * sizeof(int16_t)));
  // Grey rows are handed out straight from the plane, so they need neither a row buffer nor the
  // tables.
  if (d->componentCount == 3) {
    d->rowBuffer = static_cast<uint32_t*>(JPEG_alloc(d, size_t((d->width + 15) & ~15) * 4));
    d->colour = static_cast<JpegColourTables*>(JPEG_alloc(d, sizeof(JpegColourTables)));
    JPEG_buildColourTables(d->colour);
  }
}

// The blocks of the frame, and those a scan visits.
int64_t frameBlocks(const JpegDecoder* d) {
  int64_t blocks = 0;
  for (int32_t i = 0; i < d->componentCount; ++i)
    blocks += int64_t(d->components[i].bufferBlocksWide) * d->components[i].bufferBlocksHigh;
  return blocks;
}

int64_t scanBlocks(const JpegDecoder* d) {
  // A scan with a single component has no MCU padding, so its own block counts apply; an
  // interleaved one visits every block of every MCU.
  if (d->scanComponentCount == 1) {
    const JpegComponent& c = d->components[d->scan[0].component];
    return int64_t(c.blocksWide) * c.blocksHigh;
  }
  int64_t perMcu = 0;
  for (int32_t i = 0; i < d->scanComponentCount; ++i) {
    const JpegComponent& c = d->components[d->scan[i].component];
    perMcu += c.h * c.v;
  }
  return perMcu * d->mcusPerRow * d->mcuRows;
}

// Counts the scan about to be decoded against the picture's share of work, and
// refuses the picture before a scan that would take it past.
void countScan(JpegDecoder* d) {
  // The scan is counted before it is decoded, which is why the message below subtracts one.
  // Buffered pictures need this limit because a file may repeat scans over the same blocks as
  // often as it likes.
  ++d->scansSeen;
  d->blocksVisited += scanBlocks(d);
  const int64_t budget = IMAGE_MAX_JPEG_VISITS_PER_BLOCK * frameBlocks(d);
  if (d->blocksVisited <= budget) return;
  LOG_print(1, "JPEG: %d x %d picture refused after %d scans: more work than a picture may take\n", d->width,
            d->height, d->scansSeen - 1);
  JPEG_fail(d, JPEG_ERR_LIMIT);
}

// The next marker must start a scan.
void nextScan(JpegDecoder* d) {
  if (JPEG_readMarkers(d) != 0xDA) JPEG_fail(d, JPEG_ERR_UNEXPECTED_MARKER);
  JPEG_readScanHeader(d);
}

void beginBody(JpegDecoder* d) {
  setUpFrame(d);
  // Checked before anything is allocated for the picture: a large progressive
  // header alone would ask for hundreds of megabytes of coefficients.
  if (!GW_PictureSizeAllowed(d->width, d->height)) JPEG_fail(d, JPEG_ERR_LIMIT);
  nextScan(d);
  // Rows can be decoded on demand only when one sequential scan carries all components. Otherwise
  // a row is complete only after the last scan, so everything is kept. The scan header must be
  // read before this can be decided.
  d->buffered = d->progressive || d->scanComponentCount < d->componentCount;
  // Such a picture holds every coefficient while it decodes (about what the whole
  // picture takes), whatever copy of it the cache keeps: one larger than the cache
  // is refused before that memory is taken, or a header alone would buy it.
  if (d->buffered && cfg.img_mem_max != UINT32_MAX &&
      GW_ImageSizeEstimate(d->width, d->height, 0) > GW_ImageCacheLimit()) {
    LOG_print(1, "Picture of %d x %d refused: larger than the image cache (%u KB)\n", d->width, d->height,
              GW_ImageCacheLimit() / 1024);
    JPEG_fail(d, JPEG_ERR_LIMIT);
  }
  allocateOutput(d);
  if (d->buffered) {
    for (int32_t i = 0; i < d->componentCount; ++i) {
      JpegComponent& c = d->components[i];
      const size_t blocks = size_t(c.bufferBlocksWide) * size_t(c.bufferBlocksHigh);
      // Blocks start at zero, so those that no scan codes, such as the MCU padding in
      // single-component scans, come out with zero coefficients.
      c.coefficients = static_cast<int16_t*>(JPEG_alloc(d, blocks * 64 * sizeof(int16_t)));
    }
    // The first scan header was read by nextScan, so each pass decodes first and reads the
    // following header last. Input that ends early reads as an end marker, which finishes the loop
    // with the coefficients gathered so far.
    for (;;) {
      countScan(d);
      JPEG_startScan(d);
      JPEG_decodeBufferedScan(d);
      const int32_t marker = JPEG_readMarkers(d);
      if (marker == 0xD9) break;
      if (marker != 0xDA) JPEG_fail(d, JPEG_ERR_UNEXPECTED_MARKER);
      JPEG_readScanHeader(d);
    }
  } else {
    JPEG_startScan(d);
  }
  d->nextMcuRow = 0;
  // A full count marks the planes as used up, so the first row fetched decodes MCU row 0.
  d->rowInMcu = d->mcuHeight;
  d->rowsLeft = d->height;
  d->ready = true;
}

// One MCU row of a buffered image: de-quantize the kept coefficients and transform.
void outputBufferedRow(JpegDecoder* d, int32_t mcuRow) {
  for (int32_t i = 0; i < d->componentCount; ++i) {
    const JpegComponent& c = d->components[i];
    // Checked here, after all scans, because a quantization table may arrive in front of any of
    // them.
    if (c.quantTable >= 4 || !d->quantDefined[c.quantTable]) JPEG_fail(d, JPEG_ERR_NO_QUANT_TABLE);
    uint16_t q[64];
    // The factors are put into the transposed order of the stored coefficients once, so the loop
    // below can multiply position by position.
    for (int32_t k = 0; k < 64; ++k) q[JPEG_zigzagToStore[k]] = d->quant[c.quantTable][k];
    const int32_t stride = d->planeStride[i];
    for (int32_t v = 0; v < c.v; ++v) {
      // Each MCU row holds c.v block rows: with v of 2, MCU row 3 covers block rows 6 and 7.
      const int16_t* source =
          c.coefficients + size_t(mcuRow * c.v + v) * size_t(c.bufferBlocksWide) * 64;
      for (int32_t column = 0; column < c.bufferBlocksWide; ++column, source += 64) {
        for (int32_t p = 0; p < 64; ++p) d->block[p] = int16_t(source[p] * q[p]);
        JPEG_idctAndClear(d->block, d->planes[i] + v * 8 * stride + column * 8, stride);
      }
    }
  }
}

// Produces one row: when the planes are used up it refills them with the next MCU row, then
// converts the row rowInMcu points at. The counters move only at the end, so a failure on the way
// leaves the row uncounted.
void scanLineBody(JpegDecoder* d) {
  if (d->rowInMcu == d->mcuHeight) {
    if (d->buffered) {
      outputBufferedRow(d, d->nextMcuRow);
    } else {
      JPEG_decodeMcuRow(d, d->nextMcuRow);
    }
    ++d->nextMcuRow;
    d->rowInMcu = 0;
  }
  const uint8_t* luma = d->planes[0] + size_t(d->rowInMcu) * size_t(d->planeStride[0]);
  uint32_t* native = d->nativeRow;
  if (d->componentCount == 1) {
    if (native != nullptr) {
      for (int32_t x = 0; x < d->width; ++x) native[x] = uint32_t(luma[x]) * 0x010101u;
    }
    // This points into the plane itself, so the row holds only until a later call decodes the next
    // MCU row over it.
    d->currentRow = luma;
    d->currentLength = d->width;
  } else {
    // With luma two blocks high, two picture rows share a chroma row: rows 14 and 15 both use row
    // 7.
    const int32_t chromaRow = d->scanType >= 3 ? d->rowInMcu >> 1 : d->rowInMcu;
    const int32_t chromaShift = d->scanType == 2 || d->scanType == 4 ? 1 : 0;
    uint32_t* out = native != nullptr ? native : d->rowBuffer;
    JPEG_convertRow(d->colour, luma, d->planes[1] + chromaRow * d->planeStride[1],
                    d->planes[2] + chromaRow * d->planeStride[2], chromaShift, out, d->width, native != nullptr);
    d->currentRow = reinterpret_cast<const uint8_t*>(out);
    d->currentLength = d->width * 4;
  }
  ++d->rowInMcu;
  --d->rowsLeft;
}

// Colour sums leave the byte range: luma 255 with Cr 255 gives 255 + 178 = 433 for red, which
// becomes 255.
inline uint8_t clampByte(int32_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace

// Refusing a decoder that is already ready keeps a second call from allocating everything again.
// Every failure answers -1; the precise code of a failed decode is in JPEG_status.
int32_t JPEG_decodeBegin(JpegDecoder* d) {
  if (d == nullptr || d->status != 0 || !d->frameRead || d->ready) return -1;
  return JPEG_catchFailure(d, beginBody) == 0 ? 0 : -1;
}

// Answers 0 with a row, 1 when all rows are out, and a negative code otherwise. A failure clears
// ready and frees the planes, so later calls answer -1 and rows handed out earlier are no longer
// valid.
int32_t JPEG_decodeScanLine(JpegDecoder* d, const uint8_t** row, int32_t* length) {
  if (d == nullptr || !d->ready || d->status != 0) return -1;
  if (d->rowsLeft <= 0) return 1;
  d->nativeRow = nullptr;
  if (JPEG_catchFailure(d, scanLineBody) != 0) return JPEG_ERR_CORRUPT_DATA;
  *row = d->currentRow;
  *length = d->currentLength;
  return 0;
}

int32_t JPEG_decodeScanLineInto(JpegDecoder* d, uint32_t* out) {
  if (d == nullptr || out == nullptr || !d->ready || d->status != 0) return -1;
  if (d->rowsLeft <= 0) return 1;
  d->nativeRow = out;
  const int32_t failed = JPEG_catchFailure(d, scanLineBody);
  // Cleared on failure as well, so the caller's row is not kept beyond this call.
  d->nativeRow = nullptr;
  return failed != 0 ? JPEG_ERR_CORRUPT_DATA : 0;
}

// Factors are scaled by 65536, and 32768 adds the half for rounding: Cr 228 gives x = 100 and
// (9188200 + 32768) >> 16 = 140. The green parts stay unshifted, with the half in one of them
// only, so their sum is rounded once.
void JPEG_buildColourTables(JpegColourTables* t) {
  for (int32_t i = 0; i < 256; ++i) {
    const int32_t x = i - 128;
    t->crRed[i] = (91882 * x + 32768) >> 16;
    t->cbBlue[i] = (116130 * x + 32768) >> 16;
    t->cbGreen[i] = -22554 * x + 32768;
    t->crGreen[i] = -46802 * x;
  }
}

void JPEG_convertRow(const JpegColourTables* t, const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                     int32_t chromaShift, uint32_t* out, int32_t width, bool blueFirst) {
  // The vector code does whole groups of 16 and the scalar code finishes from where it stopped:
  // after 96 of 100 pixels, the last four.
  const int32_t done = JPEG_convertRowVector(y, cb, cr, chromaShift, out, width, blueFirst);
  JPEG_convertRowScalar(t, y, cb, cr, chromaShift, out, done, width, blueFirst);
}

void JPEG_convertRowScalar(const JpegColourTables* t, const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                           int32_t chromaShift, uint32_t* out, int32_t from, int32_t width, bool blueFirst) {
  // Red and blue swap places between the two layouts: shifts 0 and 16 give 0x00BBGGRR, 16 and 0
  // give 0x00RRGGBB. Green stays at 8.
  const int32_t redShift = blueFirst ? 16 : 0;
  const int32_t blueShift = 16 - redShift;
  for (int32_t x = from; x < width; ++x) {
    const int32_t luma = y[x];
    const int32_t blue = cb[x >> chromaShift];
    const int32_t red = cr[x >> chromaShift];
    out[x] = uint32_t(clampByte(luma + t->crRed[red])) << redShift |
             uint32_t(clampByte(luma + ((t->cbGreen[blue] + t->crGreen[red]) >> 16))) << 8 |
             uint32_t(clampByte(luma + t->cbBlue[blue])) << blueShift;
  }
}
