#pragma once
// Binary records of the CoDeSys V3 and VNC protocols in either byte order.
// Writers append only when the whole value fits (nothing is written otherwise);
// readers answer 0 and stay put when fewer bytes remain than the value needs.
#include <cstdint>

struct ByteBuffer {
  uint8_t* data;
  int32_t capacity;   // for a buffer being read: its size
  int32_t length;     // bytes written; for a buffer being read: the read position
  uint8_t bigEndian;  // 1: most significant byte first
};

void BB_putU16(ByteBuffer* buffer, uint16_t value);
void BB_putU32(ByteBuffer* buffer, uint32_t value);
void BB_putBytes(ByteBuffer* buffer, const void* data, int32_t count);
// The text's bytes when they fit; then, with `withTerminator` and one byte left, a zero byte.
void BB_putString(ByteBuffer* buffer, const char* text, int withTerminator);
uint16_t BB_getU16(ByteBuffer* buffer);
uint32_t BB_getU32(ByteBuffer* buffer);

// The program-wide current send buffer (the CoDeSys V3 session sets it; null: none).
void BB_setSendBuffer(ByteBuffer* buffer);
ByteBuffer* BB_sendBuffer();
// The 4 bytes of a float32 appended to the current send buffer in its byte order.
void BB_putFloat(float value);
