/*
 * Writes and reads integers, floats and raw bytes at a buffer's current position, in the byte
 * order the buffer names. Each access first checks the space left and moves `length` only after a
 * full transfer. Floats go to one shared send buffer, which has to be set beforehand.
 */
#include "core/byte_buffer.h"

#include <bit>
#include <cstring>

namespace {

struct ByteBufferState {
  ByteBuffer* sendBuffer;
};
ByteBufferState state{};

// Bytes still free for writing or left for reading; 0 for an unusable buffer.
int64_t remaining(const ByteBuffer* buffer) {
  // A null buffer counts as having no room, so callers that need at least one byte stop before
  // touching it.
  if (buffer == nullptr || buffer->data == nullptr || buffer->length < 0) return 0;
  int64_t left = static_cast<int64_t>(buffer->capacity) - buffer->length;
  return left > 0 ? left : 0;
}

void putOrdered(ByteBuffer* buffer, uint32_t value, int size) {
  if (remaining(buffer) < size) return;
  uint8_t* out = buffer->data + buffer->length;
  for (int i = 0; i < size; ++i) {
    // For the 16-bit value 0x1234 the shifts are 8 then 0 with bigEndian, giving 12 34, and 0 then
    // 8 without, giving 34 12.
    int shift = buffer->bigEndian ? 8 * (size - 1 - i) : 8 * i;
    out[i] = static_cast<uint8_t>(value >> shift);
  }
  buffer->length += size;
}

uint32_t getOrdered(ByteBuffer* buffer, int size) {
  if (remaining(buffer) < size) return 0;
  const uint8_t* in = buffer->data + buffer->length;
  uint32_t value = 0;
  for (int i = 0; i < size; ++i) {
    int shift = buffer->bigEndian ? 8 * (size - 1 - i) : 8 * i;
    value |= static_cast<uint32_t>(in[i]) << shift;
  }
  buffer->length += size;
  return value;
}

}  // namespace

void BB_putU16(ByteBuffer* buffer, uint16_t value) { putOrdered(buffer, value, 2); }

void BB_putU32(ByteBuffer* buffer, uint32_t value) { putOrdered(buffer, value, 4); }

void BB_putBytes(ByteBuffer* buffer, const void* data, int32_t count) {
  if (count <= 0 || data == nullptr || remaining(buffer) < count) return;
  std::memcpy(buffer->data + buffer->length, data, static_cast<size_t>(count));
  buffer->length += count;
}

void BB_putString(ByteBuffer* buffer, const char* text, int withTerminator) {
  if (text != nullptr) {
    size_t n = std::strlen(text);
    if (n > 0 && static_cast<uint64_t>(remaining(buffer)) >= n) {
      std::memcpy(buffer->data + buffer->length, text, n);
      buffer->length += static_cast<int32_t>(n);
    }
  }
  // Tested apart from the text: a null or empty text still gives a lone zero byte.
  if (withTerminator && remaining(buffer) >= 1) buffer->data[buffer->length++] = 0;
}

uint16_t BB_getU16(ByteBuffer* buffer) { return static_cast<uint16_t>(getOrdered(buffer, 2)); }

uint32_t BB_getU32(ByteBuffer* buffer) { return getOrdered(buffer, 4); }

void BB_setSendBuffer(ByteBuffer* buffer) { state.sendBuffer = buffer; }

ByteBuffer* BB_sendBuffer() { return state.sendBuffer; }

// bit_cast keeps the float's bit pattern, where a plain conversion would round to an integer. With
// no send buffer set, nothing is written.
void BB_putFloat(float value) { putOrdered(state.sendBuffer, std::bit_cast<uint32_t>(value), 4); }
