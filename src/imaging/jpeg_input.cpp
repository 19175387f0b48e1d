// The JPEG decoder's memory table, error exit, input buffer and bit reader.
#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "imaging/jpeg_internal.h"

namespace {

// Unwinds from deep inside decoding to the entry that was called; never leaves
// the module.
struct JpegFailure {
  int32_t code;
};

}  // namespace

[[noreturn]] void JPEG_fail(JpegDecoder* d, int32_t code) {
  d->status = code;
  d->ready = false;
  LOG_error(code, "JPEG decoder failed!\n");
  throw JpegFailure{code};
}

// The catch side of JPEG_fail for every entry: frees the blocks and answers the code.
int32_t JPEG_catchFailure(JpegDecoder* d, void (*body)(JpegDecoder*)) {
  try {
    body(d);
    return 0;
  } catch (const JpegFailure& failure) {
    JPEG_freeAll(d);
    return failure.code;
  }
}

void* JPEG_alloc(JpegDecoder* d, size_t size) {
  if (d->memoryCount >= JPEG_MAX_MEMORY_BLOCKS) JPEG_fail(d, JPEG_ERR_TOO_MANY_BLOCKS);
  void* raw = std::calloc(1, size + 8);
  if (raw == nullptr) JPEG_fail(d, JPEG_ERR_NO_MEMORY);
  d->memory[d->memoryCount++] = raw;
  auto address = reinterpret_cast<uintptr_t>(raw);
  return reinterpret_cast<void*>((address + 7) & ~uintptr_t(7));
}

void JPEG_freeAll(JpegDecoder* d) {
  for (int32_t i = 0; i < d->memoryCount; ++i) std::free(d->memory[i]);
  d->memoryCount = 0;
  for (auto& table : d->decodeTables) table = nullptr;
  for (auto& c : d->components) c.coefficients = nullptr;
  for (auto& p : d->planes) p = nullptr;
  d->block = nullptr;
  d->rowBuffer = nullptr;
  d->colour = nullptr;
}

// Makes at least `wanted` unread bytes available unless the input has ended; the
// data is always followed by the FF D9 padding, so a reader that looks one or two
// bytes ahead finds an end-of-image marker, never memory outside the buffer.
void JPEG_fillInput(JpegDecoder* d, int32_t wanted) {
  if (d->end - d->position >= wanted || d->endOfInput) return;
  const int32_t left = d->end - d->position;
  std::memmove(d->buffer, d->buffer + d->position, size_t(left));
  d->position = 0;
  d->end = left;
  while (d->end < JPEG_INPUT_SIZE && !d->endOfInput) {
    int32_t ended = 0;
    const int32_t n = d->input.read(d->input.context, d->buffer + d->end, JPEG_INPUT_SIZE - d->end, &ended);
    if (n < 0) JPEG_fail(d, JPEG_ERR_READ);
    if (n > JPEG_INPUT_SIZE - d->end) JPEG_fail(d, JPEG_ERR_READ);
    d->end += n;
    d->totalRead += n;
    if (ended != 0 || n == 0) d->endOfInput = true;
  }
  int32_t padFrom = d->end;
  if (d->endOfInput && (padFrom & 1) != 0) {
    // An odd count is rounded up; the extra byte is a fill byte.
    d->buffer[padFrom] = 0xFF;
    d->end = ++padFrom;
  }
  for (int32_t i = 0; i < JPEG_INPUT_PADDING; i += 2) {
    d->buffer[padFrom + i] = 0xFF;
    d->buffer[padFrom + i + 1] = 0xD9;
  }
}

uint8_t JPEG_getByte(JpegDecoder* d) {
  if (d->position >= d->end) {
    JPEG_fillInput(d, 1);
    if (d->position >= d->end) {
      d->toggle ^= 1;
      return d->toggle != 0 ? 0xFF : 0xD9;
    }
  }
  return d->buffer[d->position++];
}

uint16_t JPEG_get16(JpegDecoder* d) {
  const uint16_t high = JPEG_getByte(d);
  return uint16_t((high << 8) | JPEG_getByte(d));
}

void JPEG_resetBits(JpegDecoder* d) {
  d->bits = 0;
  d->bitCount = 0;
  d->markerHit = false;
}

// Tops the bit buffer up to at least 57 bits. A marker is left in the input and
// one-bits stand in for the data that is missing.
void JPEG_fillBits(JpegDecoder* d) {
  uint64_t bits = d->bits;
  int32_t count = d->bitCount;
  if (!d->markerHit) {
    while (count <= 56) {
      if (d->end - d->position < 2) {
        JPEG_fillInput(d, 2);
      }
      const uint8_t* p = d->buffer + d->position;
      if (p[0] != 0xFF) {
        d->position += 1;
      } else if (p[1] == 0) {
        d->position += 2;
      } else {
        d->markerHit = true;
        break;
      }
      bits |= uint64_t(p[0]) << (56 - count);
      count += 8;
    }
  }
  while (count <= 56) {
    bits |= uint64_t(0xFF) << (56 - count);
    count += 8;
  }
  d->bits = bits;
  d->bitCount = count;
}
