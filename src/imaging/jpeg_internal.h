#pragma once
// State of the JPEG decoder shared by its source files (jpeg_*.cpp); the tests of
// the IDCT and the colour conversion include it too.
#include <cstddef>
#include <cstdint>

#include "imaging/jpeg_decoder.h"

constexpr int32_t JPEG_INPUT_SIZE = 4096;
constexpr int32_t JPEG_INPUT_PADDING = 128;
constexpr int32_t JPEG_MAX_MEMORY_BLOCKS = 100;
constexpr int32_t JPEG_MAX_SIDE = 8192;
constexpr int32_t JPEG_MAX_BLOCKS_PER_MCU_ROW = 6144;
constexpr int32_t JPEG_RESTART_SEARCH = 1536;
// Bits looked up at once when decoding a Huffman code; longer codes take the slow path.
constexpr int32_t JPEG_LOOKUP_BITS = 10;
constexpr int32_t JPEG_HUFFMAN_SLOTS = 8;

// Coefficient blocks are stored transposed: position column * 8 + row. The first
// IDCT pass then walks contiguous memory and still runs down the columns.
extern const uint8_t JPEG_zigzagToStore[64];

// One DHT table as it came in the stream.
struct JpegHuffmanTable {
  uint8_t counts[17];  // [1..16]
  uint8_t symbols[256];
  int32_t symbolCount;
  bool defined;
  bool changed;  // the decode table must be built again
};

// A Huffman table prepared for decoding.
struct JpegDecodeTable {
  // The next JPEG_LOOKUP_BITS bits: (code length << 8) | symbol, 0 for longer codes.
  uint16_t lookup[1 << JPEG_LOOKUP_BITS];
  // AC tables: when a code and its extra bits fit the lookup, the coefficient at
  // once: (value << 16) | (run << 8) | bits used; 0 otherwise.
  int32_t fastAc[1 << JPEG_LOOKUP_BITS];
  int32_t maxCode[18];  // largest code of each length, -1 when none
  int32_t valueOffset[18];
  int32_t symbolCount;
  uint8_t symbols[256];
};

struct JpegComponent {
  uint8_t id;
  uint8_t h;
  uint8_t v;
  uint8_t quantTable;
  int32_t blocksWide;  // blocks of a scan with this component alone
  int32_t blocksHigh;
  int32_t bufferBlocksWide;  // blocks the MCUs cover
  int32_t bufferBlocksHigh;
  int16_t* coefficients;  // whole image, 64 per block (buffered images only)
  uint16_t dcPrediction;  // wraps as the 16-bit coefficients do
};

struct JpegScanComponent {
  int32_t component;  // index into the frame's components
  int32_t dcSlot;
  int32_t acSlot;
};

// The conversion tables of YCbCr to RGB.
struct JpegColourTables {
  int32_t crRed[256];
  int32_t cbBlue[256];
  int32_t crGreen[256];
  int32_t cbGreen[256];
};

struct JpegDecoder {
  JpegCallbacks input;

  // Frame.
  int32_t width;
  int32_t height;
  int32_t componentCount;
  JpegComponent components[4];
  int32_t status;
  bool progressive;
  bool frameRead;
  bool ready;
  bool buffered;  // all coefficients are kept (progressive or separate scans)

  // Input: data, then the FF D9 padding.
  uint8_t buffer[JPEG_INPUT_SIZE + JPEG_INPUT_PADDING];
  int32_t position;
  int32_t end;
  int64_t totalRead;
  bool endOfInput;
  uint8_t toggle;  // the FF D9 alternation once the input has ended

  // Bit reader: the next bits left-aligned.
  uint64_t bits;
  int32_t bitCount;
  bool markerHit;  // a marker stopped the data; one-bits are supplied in its place

  uint16_t quant[4][64];  // zig-zag order
  bool quantDefined[4];
  JpegHuffmanTable huffman[JPEG_HUFFMAN_SLOTS];
  JpegDecodeTable* decodeTables[JPEG_HUFFMAN_SLOTS];

  // Current scan.
  int32_t scanComponentCount;
  JpegScanComponent scan[4];
  int32_t spectralStart;
  int32_t spectralEnd;
  int32_t approxHigh;
  int32_t approxLow;
  uint32_t endOfBandRun;
  int32_t scansSeen;
  int64_t blocksVisited;  // by the scans so far

  int32_t restartInterval;
  int32_t restartsLeft;
  int32_t nextRestart;

  // MCU geometry.
  int32_t scanType;  // 0 grey; 1..4 YCbCr with luma 1x1, 2x1, 1x2, 2x2
  int32_t blocksPerMcu;
  int32_t mcuWidth;
  int32_t mcuHeight;
  int32_t mcusPerRow;
  int32_t mcuRows;
  int32_t blocksPerMcuRow;

  // Output: one MCU row of samples per component, and the row handed out.
  uint8_t* planes[3];
  int32_t planeStride[3];
  int16_t* block;  // the coefficients of one MCU, kept zeroed between MCUs
  uint32_t* rowBuffer;  // colour rows as 0x00BBGGRR
  uint32_t* nativeRow;  // where the row being fetched goes as 0x00RRGGBB; null: rowBuffer
  JpegColourTables* colour;
  int32_t nextMcuRow;
  int32_t rowInMcu;
  int32_t rowsLeft;
  const uint8_t* currentRow;
  int32_t currentLength;

  // Memory-block table.
  void* memory[JPEG_MAX_MEMORY_BLOCKS];
  int32_t memoryCount;
};

// The module's error exit: reports the code, records it and unwinds to the entry
// that was called. Never returns.
[[noreturn]] void JPEG_fail(JpegDecoder* d, int32_t code);
// Runs one entry's work; a failure inside frees the blocks and gives its code.
int32_t JPEG_catchFailure(JpegDecoder* d, void (*body)(JpegDecoder*));
// A zeroed block of the memory table, aligned to 8.
void* JPEG_alloc(JpegDecoder* d, size_t size);
void JPEG_freeAll(JpegDecoder* d);

// Input.
void JPEG_fillInput(JpegDecoder* d, int32_t wanted);
uint8_t JPEG_getByte(JpegDecoder* d);
uint16_t JPEG_get16(JpegDecoder* d);
void JPEG_fillBits(JpegDecoder* d);
void JPEG_resetBits(JpegDecoder* d);

// Markers.
void JPEG_readStart(JpegDecoder* d);
// Handles table markers and skips the rest; answers the first SOF, SOS or EOI.
int32_t JPEG_readMarkers(JpegDecoder* d);
void JPEG_readScanHeader(JpegDecoder* d);

// Entropy decoding.
void JPEG_startScan(JpegDecoder* d);
void JPEG_decodeMcuRow(JpegDecoder* d, int32_t mcuRow);
void JPEG_decodeBufferedScan(JpegDecoder* d);

// Sample output. The IDCT and colour conversion come as scalar, SSE2 and AVX2
// versions with the same results; the AVX2 ones are used when the processor has it.
void JPEG_idctScalar(const int16_t* block, uint8_t* out, int32_t stride);
void JPEG_idctSse2(const int16_t* block, uint8_t* out, int32_t stride);
void JPEG_idctAvx2(const int16_t* block, uint8_t* out, int32_t stride);
// The transform, leaving the block zeroed for the next one.
void JPEG_idctAndClear(int16_t* block, uint8_t* out, int32_t stride);
void JPEG_idctAndClearSse2(int16_t* block, uint8_t* out, int32_t stride);
void JPEG_idctAndClearAvx2(int16_t* block, uint8_t* out, int32_t stride);
bool JPEG_haveAvx2();

// Colour conversion of one row into 32-bit pixels: 0x00BBGGRR (red in the first
// byte), or with `blueFirst` 0x00RRGGBB, what a 32-bit bitmap holds. Writes
// exactly `width` pixels.
void JPEG_buildColourTables(JpegColourTables* t);
void JPEG_convertRow(const JpegColourTables* t, const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                     int32_t chromaShift, uint32_t* out, int32_t width, bool blueFirst);
// Pixels from..width-1 one at a time.
void JPEG_convertRowScalar(const JpegColourTables* t, const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                           int32_t chromaShift, uint32_t* out, int32_t from, int32_t width, bool blueFirst);
// Whole groups of 16 pixels (SSE2 from `from` on, AVX2 from 0); each answers
// where it stopped. They read up to 16 bytes past the row's end in each plane.
int32_t JPEG_convertRowSse2(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int32_t chromaShift,
                            uint32_t* out, int32_t from, int32_t width, bool blueFirst);
int32_t JPEG_convertRowAvx2(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int32_t chromaShift,
                            uint32_t* out, int32_t width, bool blueFirst);
// The best vector version for this processor.
int32_t JPEG_convertRowVector(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int32_t chromaShift,
                              uint32_t* out, int32_t width, bool blueFirst);
