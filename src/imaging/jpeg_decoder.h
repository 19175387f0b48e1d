#pragma once
// The JPEG decoder core: baseline, extended sequential and progressive Huffman-coded
// files with 8-bit samples, grey or YCbCr. It reads through one input callback and
// hands out decoded rows one at a time; drawing them is the caller's business
// (jpeg_image.h does it for the image front end).
//
// Every failure stops the decoder: its status holds the code, the error reporter
// has been told, and every block the decoder allocated is freed.
#include <cstdint>
#include <memory>

struct JpegDecoder;

// Reads up to `length` bytes into `buffer`: the count, or -1 when reading failed.
// Sets *endOfInput to 1 once the input has ended.
using JpegReadFn = int32_t (*)(void* context, uint8_t* buffer, int32_t length, int32_t* endOfInput);

struct JpegCallbacks {
  JpegReadFn read = nullptr;
  void* context = nullptr;
};

struct JpegDecoderDeleter {
  void operator()(JpegDecoder* decoder) const;
};
using JpegDecoderPtr = std::unique_ptr<JpegDecoder, JpegDecoderDeleter>;

// Error codes (the status of a stopped decoder).
constexpr int32_t JPEG_ERR_NO_MEMORY = -2;
constexpr int32_t JPEG_ERR_DHT_COUNTS = -200;
constexpr int32_t JPEG_ERR_DHT_SLOT = -201;
constexpr int32_t JPEG_ERR_DHT_LENGTH = -202;
constexpr int32_t JPEG_ERR_DQT_LENGTH = -203;
constexpr int32_t JPEG_ERR_DQT_TABLE = -204;
constexpr int32_t JPEG_ERR_PRECISION = -205;
constexpr int32_t JPEG_ERR_HEIGHT = -206;
constexpr int32_t JPEG_ERR_WIDTH = -207;
constexpr int32_t JPEG_ERR_COMPONENTS = -208;
constexpr int32_t JPEG_ERR_SOF_LENGTH = -209;
constexpr int32_t JPEG_ERR_MARKER_LENGTH = -210;
constexpr int32_t JPEG_ERR_DRI_LENGTH = -211;
constexpr int32_t JPEG_ERR_SOS_LENGTH = -212;
constexpr int32_t JPEG_ERR_SOS_COMPONENT = -213;
constexpr int32_t JPEG_ERR_ARITHMETIC = -215;
constexpr int32_t JPEG_ERR_UNEXPECTED_MARKER = -216;
constexpr int32_t JPEG_ERR_NO_SOI = -217;
constexpr int32_t JPEG_ERR_UNSUPPORTED_FRAME = -218;
constexpr int32_t JPEG_ERR_DQT_SHORT = -219;
constexpr int32_t JPEG_ERR_TOO_MANY_BLOCKS = -221;
constexpr int32_t JPEG_ERR_NO_QUANT_TABLE = -222;
constexpr int32_t JPEG_ERR_NO_HUFFMAN_TABLE = -223;
constexpr int32_t JPEG_ERR_COLOUR_SPACE = -225;
constexpr int32_t JPEG_ERR_SAMPLING = -226;
constexpr int32_t JPEG_ERR_CORRUPT_DATA = -227;
constexpr int32_t JPEG_ERR_RESTART = -228;
constexpr int32_t JPEG_ERR_LIMIT = -229;
constexpr int32_t JPEG_ERR_SPECTRAL = -230;
constexpr int32_t JPEG_ERR_APPROXIMATION = -231;
constexpr int32_t JPEG_ERR_READ = -232;

// Allocates a decoder, primes the input and reads the markers up to and including
// the frame header. Null only when the decoder itself cannot be allocated; a
// header that was refused shows in JPEG_status.
JpegDecoderPtr JPEG_create(const JpegCallbacks& input);

// Sets up the output and reads up to the first scan; a progressive image (or a
// sequential one whose components come in separate scans) decodes all its scans
// here. A picture over the drawing layer's size limit stops with -229 before
// anything is allocated for it. 0, or -1 with the status set.
int32_t JPEG_decodeBegin(JpegDecoder* decoder);

// The next output row: for colour one 32-bit 0x00BBGGRR value a pixel (bytes red,
// green, blue, 0 in memory), for grey 1 byte a pixel; *length is its size in bytes. 0 with a row, 1 when every row has
// been delivered, -1 when the decoder is not ready or has stopped, -227 when
// decoding failed during this call (the status holds the code).
int32_t JPEG_decodeScanLine(JpegDecoder* decoder, const uint8_t** row, int32_t* length);
// The same, with the row converted straight into `out` (the picture's width in
// pixels, nothing past it written) as 0x00RRGGBB values, grey or colour: the
// layout of a 32-bit bitmap's row. Spares a copy when decoding into one.
int32_t JPEG_decodeScanLineInto(JpegDecoder* decoder, uint32_t* out);

int32_t JPEG_status(const JpegDecoder* decoder);
int32_t JPEG_width(const JpegDecoder* decoder);
int32_t JPEG_height(const JpegDecoder* decoder);
// 1 for grey, 3 for colour (as the frame header says).
int32_t JPEG_componentCount(const JpegDecoder* decoder);
bool JPEG_isProgressive(const JpegDecoder* decoder);
// Blocks currently held in the decoder's memory table.
int32_t JPEG_memoryBlocks(const JpegDecoder* decoder);
