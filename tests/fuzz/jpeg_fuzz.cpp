// Feeds bytes to the JPEG decoder, in pieces whose size the first byte picks, and
// reads every row. Whatever the input: no read or write outside the decoder's
// memory, no undefined arithmetic, every row has the picture's width, no more
// rows than its height, and a stopped decoder holds no memory blocks.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "imaging/jpeg_decoder.h"

namespace {

struct Source {
  const uint8_t* data;
  size_t size;
  size_t pos;
  size_t step;
};

int32_t readSource(void* context, uint8_t* buffer, int32_t length, int32_t* endOfInput) {
  auto* s = static_cast<Source*>(context);
  const size_t n = std::min({size_t(length), s->size - s->pos, s->step});
  std::memcpy(buffer, s->data + s->pos, n);
  s->pos += n;
  if (s->pos == s->size) *endOfInput = 1;
  return int32_t(n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Source source{data + 1, size - 1, 0, size_t(data[0]) * 61 + 1};
  JpegDecoderPtr d = JPEG_create(JpegCallbacks{&readSource, &source});
  if (!d) return 0;
  if (JPEG_status(d.get()) == 0 && JPEG_decodeBegin(d.get()) == 0) {
    const int32_t width = JPEG_width(d.get());
    const int32_t bytes = JPEG_componentCount(d.get()) == 1 ? 1 : 4;
    const uint8_t* row = nullptr;
    int32_t length = 0;
    int32_t rows = 0;
    uint32_t sum = 0;
    while (JPEG_decodeScanLine(d.get(), &row, &length) == 0) {
      if (length != width * bytes || ++rows > JPEG_height(d.get())) std::abort();
      for (int32_t i = 0; i < length; ++i) sum += row[i];  // every byte of the row is readable
    }
    if (sum == 0xFFFFFFFFu) std::abort();  // keeps the reads
  }
  if (JPEG_status(d.get()) != 0 && JPEG_memoryBlocks(d.get()) != 0) std::abort();
  return 0;
}
