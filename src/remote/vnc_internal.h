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
// A read error inside a message: state 11, with the input drained once the pause
// of a fault has passed (once).
void readError();
// Bytes the server sent that no step has taken yet.
int32_t available();
// Runs `piece` (reads, then what they are for): when it ran short of input its reads
// are taken back and it answers false; it must change nothing before its last read.
template <typename Piece>
bool whole(VncSession& s, Piece piece) {
  const int32_t mark = s.inputPos;
  s.inputShort = 0;
  piece();
  if (!s.inputShort) return true;
  s.inputPos = mark;
  s.inputShort = 0;
  return false;
}
// Adds what the connection has to the input: waits the slot's wait only when `wait`.
// The bytes added, 0 when none came, less than 0 once the connection has ended.
int32_t receiveInput(VncSession& s, bool wait);
// The connection is gone: the lost-connection state (12).
void lostConnection(VncSession& s);
// The awaited message comes too slowly to be honest: fewer than VNC_PACE_MIN_BYTES
// within its pace window. A window passed at pace starts the next one.
bool tooSlow(VncSession& s, int64_t now);
// The message under way is done: a new one may begin.
void finishMessage(VncSession& s);
// Adds the framebuffer area [x0, x1) x [y0, y1) to what the next update request asks
// for in full (one rectangle around all that was asked for since the last request).
void askAgain(VncSession& s, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
// The pointer event without scrolling or dialog checks (framebuffer position).
void queuePointer(int32_t mask, int32_t x, int32_t y);

}  // namespace vnc
