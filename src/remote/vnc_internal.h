#pragma once
// State the viewer's files share: the session, the server's facts, the client
// pixel format with its colour tables, and the message assembly.
#include <cstdint>
#include <memory>

#include "remote/vnc_viewer.h"

namespace vnc {

struct Module {
  std::unique_ptr<VncSession> session;
  VncServerInfo server{};
  // 16/16 until a page asks for another format; kept from page to page.
  VncPixelFormat client{16, 16, 0, 1, 31, 63, 31, 0, 5, 11};
  // Colour of each raw value of an 8- or 16-bit format (0x00BBGGRR).
  std::vector<uint32_t> lut;
  uint32_t lastColour = 0;
  // Modifier keys the server has been told are down (bit 0 Shift, 1 Control, 2 Alt, 3 AltGr).
  int32_t modifiers = 0;
  // Buttons the server has been told are down (the last pointer event's mask).
  int32_t buttons = 0;
};
Module& state();

constexpr int32_t kVncController = 14;

// Message assembly in the session's send buffer; a failed send sets state 12.
void beginMessage();
void putU8(uint8_t value);
void putU16(uint16_t value);
void putU32(uint32_t value);
int32_t flushMessage();

// Bytes per pixel of the client format.
int32_t bytesPerPixel();
// Rebuilds the lookup table of an 8- or 16-bit client format.
void rebuildColourTable();
// Colour of a raw pixel value of the client format.
uint32_t colourOf(uint32_t raw);
// A read error inside a message: drain and state 11 (once).
void readError();
// The pointer event without scrolling or dialog checks (framebuffer position).
void queuePointer(int32_t mask, int32_t x, int32_t y);

}  // namespace vnc
