// The JPEG decoder's marker reader: start of image, tables, restart interval,
// frame and scan headers, and the decoder's creation.
#include <new>

#include "imaging/jpeg_internal.h"

namespace {

// Skips `count` bytes of a segment; input that ends on the way leaves the
// end-of-image padding to be read next.
void skipBytes(JpegDecoder* d, int32_t count) {
  // A segment can be longer than the input buffer, so the skip goes piece by piece: with 4096
  // bytes buffered and 5000 to skip, the first pass takes 4096 and the pass after the refill takes
  // 904.
  while (count > 0) {
    if (d->position >= d->end) {
      JPEG_fillInput(d, 1);
      if (d->position >= d->end) return;
    }
    const int32_t take = count < d->end - d->position ? count : d->end - d->position;
    d->position += take;
    count -= take;
  }
}

// One DHT segment may carry several tables, so the loop runs until the declared length is used up.
// That length counts its own two bytes, hence the start at length - 2.
void readHuffmanTables(JpegDecoder* d) {
  const int32_t length = JPEG_get16(d);
  if (length < 2) JPEG_fail(d, JPEG_ERR_DHT_LENGTH);
  int32_t left = length - 2;
  while (left > 0) {
    if (left < 17) JPEG_fail(d, JPEG_ERR_DHT_LENGTH);
    const uint8_t classAndIndex = JPEG_getByte(d);
    uint8_t counts[17] = {};
    int32_t total = 0;
    for (int32_t i = 1; i <= 16; ++i) {
      counts[i] = JPEG_getByte(d);
      total += counts[i];
    }
    left -= 17;
    // The symbol array has 256 entries, so the total is bounded before any symbol is stored.
    if (total > 255) JPEG_fail(d, JPEG_ERR_DHT_COUNTS);
    // Class 0 (DC) tables 0 to 3 take slots 0 to 3 and class 1 (AC) tables take 4 to 7, the
    // numbering JPEG_readScanHeader uses too: 0x11 gives slot 5.
    const int32_t slot = (classAndIndex & 15) + 4 * (classAndIndex >> 4);
    if (slot > 7) JPEG_fail(d, JPEG_ERR_DHT_SLOT);
    if (total > left) JPEG_fail(d, JPEG_ERR_DHT_LENGTH);
    // Canonical codes of each length must fit in that many bits; counts that
    // over-subscribe a length would index past the decode tables.
    int32_t code = 0;
    // After the addition, code is the first unused code of this length. Two one-bit codes make it
    // 2, which doubles to 4; a single two-bit code then makes it 5, more than the 4 that exist,
    // and the table is refused.
    for (int32_t bits = 1; bits <= 16; ++bits) {
      code += counts[bits];
      if (code > (1 << bits)) JPEG_fail(d, JPEG_ERR_DHT_COUNTS);
      code <<= 1;
    }
    JpegHuffmanTable& table = d->huffman[slot];
    for (int32_t i = 0; i < 17; ++i) table.counts[i] = counts[i];
    for (int32_t i = 0; i < total; ++i) table.symbols[i] = JPEG_getByte(d);
    table.symbolCount = total;
    table.defined = true;
    table.changed = true;
    left -= total;
  }
}

void readQuantTables(JpegDecoder* d) {
  const int32_t length = JPEG_get16(d);
  if (length < 2) JPEG_fail(d, JPEG_ERR_DQT_LENGTH);
  int32_t left = length - 2;
  while (left > 0) {
    const uint8_t precisionAndIndex = JPEG_getByte(d);
    --left;
    const int32_t index = precisionAndIndex & 15;
    if (index >= 4) JPEG_fail(d, JPEG_ERR_DQT_TABLE);
    const bool wide = (precisionAndIndex >> 4) != 0;
    if (left < (wide ? 128 : 64)) JPEG_fail(d, JPEG_ERR_DQT_SHORT);
    // Entries keep the zig-zag order of the stream; outputBufferedRow reorders them when it
    // multiplies.
    for (int32_t k = 0; k < 64; ++k) d->quant[index][k] = wide ? JPEG_get16(d) : JPEG_getByte(d);
    left -= wide ? 128 : 64;
    d->quantDefined[index] = true;
  }
}

void readFrame(JpegDecoder* d, int32_t marker) {
  const int32_t length = JPEG_get16(d);
  if (JPEG_getByte(d) != 8) JPEG_fail(d, JPEG_ERR_PRECISION);
  // The height comes before the width. Zero, which JPEG allows when the height is announced after
  // the first scan, is refused because the MCU geometry is worked out from it before any scan is
  // decoded.
  const int32_t height = JPEG_get16(d);
  if (height == 0 || height > JPEG_MAX_SIDE) JPEG_fail(d, JPEG_ERR_HEIGHT);
  const int32_t width = JPEG_get16(d);
  if (width == 0 || width > JPEG_MAX_SIDE) JPEG_fail(d, JPEG_ERR_WIDTH);
  const int32_t count = JPEG_getByte(d);
  if (count > 4) JPEG_fail(d, JPEG_ERR_COMPONENTS);
  // The fixed part is 8 bytes: two of length, one of precision, two each of height and width, one
  // of count. Three components make 17.
  if (length != 8 + 3 * count) JPEG_fail(d, JPEG_ERR_SOF_LENGTH);
  for (int32_t i = 0; i < count; ++i) {
    JpegComponent& c = d->components[i];
    c.id = JPEG_getByte(d);
    const uint8_t sampling = JPEG_getByte(d);
    c.h = sampling >> 4;
    c.v = sampling & 15;
    c.quantTable = JPEG_getByte(d);
  }
  d->width = width;
  d->height = height;
  d->componentCount = count;
  d->progressive = marker == 0xC2;
  // From here on JPEG_readMarkers lets scan and end markers through, and JPEG_decodeBegin accepts
  // the decoder.
  d->frameRead = true;
}

// Reads only as far as the frame header, which is enough for the size; the input stays positioned
// behind it for JPEG_decodeBegin to go on from.
void createBody(JpegDecoder* d) {
  if (d->input.read == nullptr) JPEG_fail(d, JPEG_ERR_READ);
  JPEG_fillInput(d, 2);
  JPEG_readStart(d);
  const int32_t marker = JPEG_readMarkers(d);
  if (marker != 0xC0 && marker != 0xC1 && marker != 0xC2) JPEG_fail(d, JPEG_ERR_UNSUPPORTED_FRAME);
  readFrame(d, marker);
}

}  // namespace

void JPEG_readStart(JpegDecoder* d) {
  uint8_t previous = JPEG_getByte(d);
  uint8_t current = JPEG_getByte(d);
  if (previous == 0xFF && current == 0xD8) return;
  // Some writers put a few bytes in front; the marker is looked for in the
  // first 513 bytes and must be followed by the next marker.
  for (int32_t i = 0; i < 511; ++i) {
    previous = current;
    current = JPEG_getByte(d);
    if (previous == 0xFF && current == 0xD8) {
      // The next byte is looked at without being consumed, so it has to be in the buffer first.
      // Only the first FF D8 found gets this chance; if no FF follows, the search gives up.
      JPEG_fillInput(d, 1);
      if (d->buffer[d->position] == 0xFF) return;
      break;
    }
  }
  JPEG_fail(d, JPEG_ERR_NO_SOI);
}

// Tables and the restart interval are stored in the decoder as they pass, so they apply to
// whatever scan follows. It returns with the input just behind the marker code, where the header
// readers expect the segment length.
int32_t JPEG_readMarkers(JpegDecoder* d) {
  for (;;) {
    // Bytes that are not a marker are passed over; the end of the input reads as EOI.
    if (JPEG_getByte(d) != 0xFF) continue;
    uint8_t marker = JPEG_getByte(d);
    while (marker == 0xFF) marker = JPEG_getByte(d);
    switch (marker) {
      case 0x00:
        continue;  // a stuffed data byte, not a marker
      case 0xC4:
        readHuffmanTables(d);
        break;
      case 0xDB:
        readQuantTables(d);
        break;
      case 0xDD:
        if (JPEG_get16(d) != 4) JPEG_fail(d, JPEG_ERR_DRI_LENGTH);
        d->restartInterval = JPEG_get16(d);
        break;
      case 0xC0:
      case 0xC1:
      case 0xC2:
      case 0xD8:
      case 0xD9:
      case 0xDA:
        // Before the frame header only a supported frame may end the search. Afterwards the marker
        // is handed back as it is, and the caller refuses one that does not fit, such as a second
        // frame header.
        if (!d->frameRead && marker != 0xC0 && marker != 0xC1 && marker != 0xC2)
          JPEG_fail(d, JPEG_ERR_UNSUPPORTED_FRAME);
        return marker;
      case 0xC9:
      case 0xCC:
        JPEG_fail(d, JPEG_ERR_ARITHMETIC);
      case 0x01:
      case 0xC8:
      case 0xD0:
      case 0xD1:
      case 0xD2:
      case 0xD3:
      case 0xD4:
      case 0xD5:
      case 0xD6:
      case 0xD7:
        JPEG_fail(d, JPEG_ERR_UNEXPECTED_MARKER);
      case 0xC3:
      case 0xC5:
      case 0xC6:
      case 0xC7:
      case 0xCA:
      case 0xCB:
      case 0xCD:
      case 0xCE:
      case 0xCF:
        JPEG_fail(d, JPEG_ERR_UNSUPPORTED_FRAME);
      default: {
        const int32_t length = JPEG_get16(d);
        if (length < 2) JPEG_fail(d, JPEG_ERR_MARKER_LENGTH);
        skipBytes(d, length - 2);
        break;
      }
    }
  }
}

void JPEG_readScanHeader(JpegDecoder* d) {
  const int32_t length = JPEG_get16(d);
  const int32_t count = JPEG_getByte(d);
  // Two bytes of length, one of count and three of band and approximation surround two per
  // component, so three components need 12.
  if (count < 1 || count > 4 || length != 6 + 2 * count) JPEG_fail(d, JPEG_ERR_SOS_LENGTH);
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t id = JPEG_getByte(d);
    const uint8_t tables = JPEG_getByte(d);
    int32_t found = -1;
    for (int32_t c = 0; c < d->componentCount; ++c) {
      if (d->components[c].id == id) {
        found = c;
        break;
      }
    }
    // A component named twice would be decoded twice into the same blocks.
    for (int32_t j = 0; j < i && found >= 0; ++j) {
      // Clearing found ends this loop and sends the repeated component into the failure below.
      if (d->scan[j].component == found) found = -1;
    }
    if (found < 0) JPEG_fail(d, JPEG_ERR_SOS_COMPONENT);
    d->scan[i] = {found, tables >> 4, (tables & 15) + 4};
  }
  d->scanComponentCount = count;
  d->spectralStart = JPEG_getByte(d);
  d->spectralEnd = JPEG_getByte(d);
  const uint8_t approx = JPEG_getByte(d);
  d->approxHigh = approx >> 4;
  d->approxLow = approx & 15;
  // Only progressive scans choose a band or bit position. The three bytes were still read, to move
  // past them, but a sequential scan takes all 64 coefficients at full precision.
  if (!d->progressive) {
    d->spectralStart = 0;
    d->spectralEnd = 63;
    d->approxHigh = 0;
    d->approxLow = 0;
  }
}

void JpegDecoderDeleter::operator()(JpegDecoder* decoder) const {
  JPEG_freeAll(decoder);
  delete decoder;
}

// Null means only that the decoder itself could not be allocated. Any other failure is left in the
// returned decoder's status, so the caller must test both.
JpegDecoderPtr JPEG_create(const JpegCallbacks& input) {
  JpegDecoderPtr d(new (std::nothrow) JpegDecoder{});
  if (!d) return nullptr;
  d->input = input;
  JPEG_catchFailure(d.get(), createBody);
  return d;
}

int32_t JPEG_status(const JpegDecoder* d) { return d->status; }
int32_t JPEG_width(const JpegDecoder* d) { return d->width; }
int32_t JPEG_height(const JpegDecoder* d) { return d->height; }
int32_t JPEG_componentCount(const JpegDecoder* d) { return d->componentCount; }
bool JPEG_isProgressive(const JpegDecoder* d) { return d->progressive; }
int32_t JPEG_memoryBlocks(const JpegDecoder* d) { return d->memoryCount; }
