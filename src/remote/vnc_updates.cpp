// VNC viewer: server messages, pixels of the client format with the colour map,
// and the Raw, RRE and Hextile decoders, drawn straight into the back buffer.
#include <algorithm>
#include <cstring>

#include "core/clock.h"
#include "core/log.h"
#include "draw/draw_image.h"
#include "draw/draw_prim.h"
#include "remote/vnc_internal.h"

using vnc::available;
using vnc::finishMessage;
using vnc::lostConnection;
using vnc::receiveInput;
using vnc::state;

namespace {

constexpr int32_t kTile = 16;

// Bytes of one row of pixels, and the colours made of them.
std::vector<uint8_t> rowBytes;
std::vector<ColorRef> rowColours;

VncSession* current() { return state().session.get(); }

bool failed() {
  VncSession* s = current();
  return s == nullptr || s->state == VNC_READ_ERROR;
}

int32_t bitsOf(uint32_t max) {
  int32_t bits = 0;
  while (max != 0) {
    ++bits;
    max >>= 1;
  }
  return bits;
}

// A channel of an 8-bit format, scaled to 0..255 to the nearest integer.
uint32_t scaledChannel(uint32_t raw, uint32_t shift, uint32_t max) {
  if (max == 0) return 0;
  return (((raw >> shift) & max) * 255 + max / 2) / max;
}

// A channel of a 16-bit format: its bits moved to the top of the byte.
uint32_t shiftedChannel(uint32_t raw, uint32_t shift, uint32_t max) {
  uint32_t value = (raw >> shift) & max;
  int32_t bits = bitsOf(max);
  return bits <= 8 ? value << (8 - bits) : value >> (bits - 8);
}

uint32_t rawAt(const uint8_t* p, int32_t bytes, bool bigEndian) {
  switch (bytes) {
    case 1: return p[0];
    case 2: return bigEndian ? uint32_t(p[0]) << 8 | p[1] : uint32_t(p[1]) << 8 | p[0];
    default:
      return bigEndian ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                       : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
  }
}

// ColorRef (0x00BBGGRR) to the back buffer's own 0x00RRGGBB.
inline uint32_t native(ColorRef c) { return (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF); }

// The part of a row inside the view: pixels from `first` on, `count` of them.
bool clipRow(const VncSession& s, int32_t x, int32_t y, int32_t w, int32_t* first, int32_t* count) {
  if (y < 0 || y >= s.viewHeight) return false;
  int32_t from = std::max(0, -x);
  int32_t to = std::min(w, s.viewWidth - x);
  if (to <= from) return false;
  *first = from;
  *count = to - from;
  return true;
}

// Pixels one update may paint: the view this many times over. A server paints each
// place of its screen about once in an update; far more is work that a few bytes buy
// (a full-view RRE subrectangle costs 12 bytes).
constexpr int64_t kPaintViews = 16;

// Counts what a piece is about to paint: false past the update's share (a read
// error, reported; the message under way is dropped).
bool mayPaint(VncSession& s, int64_t pixels) {
  VncIncoming& m = s.incoming;
  m.painted += pixels;
  if (m.painted <= kPaintViews * std::max<int64_t>(int64_t{s.viewWidth} * s.viewHeight, 1)) return true;
  LOG_error(0, "VNC: an update of %s paints the view more than %d times over: refused\n", s.hostPort,
            static_cast<int>(kPaintViews));
  vnc::readError();
  return false;
}

void emitRow(int32_t x, int32_t y, const ColorRef* colours, int32_t count) {
  if (uint32_t* direct = GW_DirectPixelRow(x, y, count); direct != nullptr) {
    for (int32_t i = 0; i < count; ++i) direct[i] = native(colours[i]);
    return;
  }
  GW_SetPixelRow(x, y, colours, count);
}

// Converts `count` raw pixels of the client format into colours.
void convertPixels(const uint8_t* bytes, int32_t count, ColorRef* out) {
  const VncPixelFormat& f = state().client;
  const int32_t size = vnc::bytesPerPixel();
  const bool plain32 = size == 4 && !f.bigEndian && f.redShift == 0 && f.greenShift == 8 && f.blueShift == 16 &&
                       !current()->colourMapInUse;
  if (plain32) {
    // The usual 32-bit layout already is a ColorRef.
    for (int32_t i = 0; i < count; ++i) {
      uint32_t v;
      std::memcpy(&v, bytes + i * 4, 4);
      out[i] = v & 0xFFFFFF;
    }
    return;
  }
  for (int32_t i = 0; i < count; ++i) out[i] = vnc::colourOf(rawAt(bytes + i * size, size, f.bigEndian != 0));
}

// False when the update may paint no more.
bool fillClipped(VncSession& s, int32_t x, int32_t y, int32_t w, int32_t h, ColorRef colour) {
  int32_t x0 = std::max(x, 0), y0 = std::max(y, 0);
  int32_t x1 = std::min(x + w, int32_t{s.viewWidth}), y1 = std::min(y + h, int32_t{s.viewHeight});
  if (x1 <= x0 || y1 <= y0) return true;
  if (!mayPaint(s, int64_t{x1 - x0} * (y1 - y0))) return false;
  GW_FillRect(x0, y0, x1 - x0, y1 - y0, colour);
  return true;
}

// What a piece of a message did.
enum class Piece { Taken, Short, Done };

// Bytes of a message's head behind its type byte (-1: an unknown type).
int32_t headLength(uint8_t type) {
  switch (type) {
    case 0: return 3;  // padding, rectangle count
    case 1: return 5;  // padding, first colour, count
    case 2: return 0;
    case 3: return 7;  // padding, length
    default: return -1;
  }
}

// The message's time counts from its first byte, with the bytes that had come for it.
void startClock(VncSession& s) {
  s.messageSince = CLK_tickMs();
  s.messageBytes = s.receivedBytes - available();
}

Piece beginMessage(VncSession& s) {
  VncIncoming& m = s.incoming;
  if (available() < 1) return Piece::Short;
  const uint8_t type = s.input[static_cast<size_t>(s.inputPos)];
  const int32_t length = headLength(type);
  if (length < 0) {
    // Nothing of it can be read: the input is dropped once the pause has passed.
    VNC_readU8();
    s.drainDue = std::max<int64_t>(CLK_tickMs() + VNC_DRAIN_PAUSE_MS, 1);
    m.result = 0;
    return Piece::Done;
  }
  if (available() < 1 + length) {
    if (m.type == -1) startClock(s);
    m.type = VNC_HEAD_UNDER_WAY;
    return Piece::Short;
  }
  if (m.type == -1) startClock(s);
  VNC_readU8();
  m.type = type;
  m.result = 0;
  switch (type) {
    case 0: {
      s.fullRefresh = 0;
      VNC_readU8();
      m.rectangles = VNC_readU16();
      m.rectangle = 0;
      return m.rectangles == 0 ? Piece::Done : Piece::Taken;
    }
    case 1:
      VNC_readU8();
      m.first = VNC_readU16();
      m.left = VNC_readU16();
      return Piece::Taken;
    case 2: VNC_hooks().bell(); return Piece::Done;
    default: {
      VNC_readBytes(nullptr, 3);
      const uint32_t textLength = VNC_readU32();
      if (textLength > static_cast<uint32_t>(VNC_SKIP_LIMIT)) {
        // Not worth reading through: a new connection is quicker.
        LOG_print(1, "VNC: cut text of %u bytes, reconnecting\n", textLength);
        lostConnection(s);
        return Piece::Done;
      }
      m.skip = textLength;
      m.result = 1;
      return textLength == 0 ? Piece::Done : Piece::Taken;
    }
  }
}

// Passes over up to m.skip bytes of what has come.
Piece skipPiece(VncSession& s) {
  VncIncoming& m = s.incoming;
  const auto n = static_cast<int32_t>(std::min<int64_t>(m.skip, available()));
  if (n == 0 && m.skip > 0) return Piece::Short;
  VNC_readBytes(nullptr, n);
  m.skip -= n;
  return m.skip == 0 ? Piece::Done : Piece::Taken;
}

Piece colourMapPiece(VncSession& s) {
  VncIncoming& m = s.incoming;
  if (m.left > 0) {
    uint8_t rgb[6];
    if (!VNC_readBytes(rgb, 6)) return Piece::Short;
    if (m.first < static_cast<uint32_t>(VNC_COLOUR_MAP_SIZE))
      s.colourMap[m.first] = uint32_t(rgb[0]) | uint32_t(rgb[2]) << 8 | uint32_t(rgb[4]) << 16;
    ++m.first;
    if (--m.left > 0) return Piece::Taken;
  }
  s.colourMapInUse = 1;
  vnc::rebuildColourTable();
  return Piece::Done;
}

// The head of the next rectangle of an update.
Piece rectangleHead(VncSession& s) {
  VncIncoming& m = s.incoming;
  uint8_t head[12];
  if (!VNC_readBytes(head, 12)) return Piece::Short;
  const VncServerInfo& info = state().server;
  int32_t x = head[0] << 8 | head[1], y = head[2] << 8 | head[3];
  int32_t w = head[4] << 8 | head[5], h = head[6] << 8 | head[7];
  uint32_t encoding = uint32_t(head[8]) << 24 | uint32_t(head[9]) << 16 | uint32_t(head[10]) << 8 | head[11];
  int32_t sx = x - s.scrollX, sy = y - s.scrollY;
  // Rectangles are drawn without a copy of the screen: one outside the
  // framebuffer or the view cannot be placed and ends the update.
  if (x + w > info.width || y + h > info.height || sx < 0 || sy < 0 || sx >= s.viewWidth || sy >= s.viewHeight ||
      (encoding != 0 && encoding != 1 && encoding != 2 && encoding != 5)) {
    vnc::readError();
    return Piece::Taken;
  }
  // The rectangle's own progress starts afresh; the update's stays.
  m.result = 1;
  m.rectOpen = true;
  m.row = m.tileX = m.tileY = 0;
  m.background = m.foreground = 0;
  m.headRead = false;
  m.left = 0;
  m.skip = 0;
  m.x = sx;
  m.y = sy;
  m.w = w;
  m.h = h;
  m.encoding = encoding;
  if (encoding == 1) {
    // Not offered: its source position is read past and the rectangle asked for again.
    if (!s.copyRectReported) {
      LOG_error(0, "vnc_update_copyrect() not supported\n");
      s.copyRectReported = 1;
    }
    vnc::askAgain(s, x, y, x + w, y + h);
    m.skip = 4;
  }
  return Piece::Taken;
}

Piece updatePiece(VncSession& s) {
  VncIncoming& m = s.incoming;
  if (!m.rectOpen) return rectangleHead(s);
  const int32_t before = s.inputPos;
  int32_t done = 0;
  switch (m.encoding) {
    case 0: done = VNC_decodeRaw(m.x, m.y, m.w, m.h); break;
    case 2: done = VNC_decodeRre(m.x, m.y, m.w, m.h); break;
    case 5: done = VNC_decodeHextile(m.x, m.y, m.w, m.h); break;
    default: done = skipPiece(s) == Piece::Done ? 1 : 0; break;
  }
  if (failed()) return Piece::Taken;
  if (!done) return s.inputPos != before ? Piece::Taken : Piece::Short;
  s.updateComplete = 1;
  m.rectOpen = false;
  return ++m.rectangle == m.rectangles ? Piece::Done : Piece::Taken;
}

Piece nextPiece(VncSession& s) {
  switch (s.incoming.type) {
    case -1:
    case VNC_HEAD_UNDER_WAY: return beginMessage(s);
    case 0: return updatePiece(s);
    case 1: return colourMapPiece(s);
    default: return skipPiece(s);
  }
}

}  // namespace

namespace vnc {

int32_t bytesPerPixel() { return std::max(1, state().client.bitsPerPixel / 8); }

void rebuildColourTable() {
  Module& m = state();
  const VncPixelFormat& f = m.client;
  VncSession* s = m.session.get();
  const bool mapped = s != nullptr && s->colourMapInUse;
  if (f.bitsPerPixel != 8 && f.bitsPerPixel != 16) {
    m.lut.clear();
    return;
  }
  const uint32_t size = f.bitsPerPixel == 8 ? 256u : 65536u;
  m.lut.resize(size);
  for (uint32_t v = 0; v < size; ++v) {
    if (mapped || !f.trueColour) {
      m.lut[v] = s != nullptr ? s->colourMap[v] : 0;
    } else if (f.bitsPerPixel == 8) {
      m.lut[v] = scaledChannel(v, f.redShift, f.redMax) | scaledChannel(v, f.greenShift, f.greenMax) << 8 |
                 scaledChannel(v, f.blueShift, f.blueMax) << 16;
    } else {
      m.lut[v] = shiftedChannel(v, f.redShift, f.redMax) | shiftedChannel(v, f.greenShift, f.greenMax) << 8 |
                 shiftedChannel(v, f.blueShift, f.blueMax) << 16;
    }
  }
}

uint32_t colourOf(uint32_t raw) {
  Module& m = state();
  const VncPixelFormat& f = m.client;
  if (!m.lut.empty()) return m.lut[raw & (m.lut.size() - 1)];
  VncSession* s = m.session.get();
  if (s != nullptr && s->colourMapInUse) {
    if (raw < static_cast<uint32_t>(VNC_COLOUR_MAP_SIZE)) m.lastColour = s->colourMap[raw];
    return m.lastColour;
  }
  return ((raw >> f.redShift) & f.redMax & 0xFF) | ((raw >> f.greenShift) & f.greenMax & 0xFF) << 8 |
         ((raw >> f.blueShift) & f.blueMax & 0xFF) << 16;
}

}  // namespace vnc

uint32_t VNC_readRawPixel() {
  uint8_t bytes[4] = {};
  int32_t size = vnc::bytesPerPixel();
  if (!VNC_readBytes(bytes, size)) return 0;
  return rawAt(bytes, size, state().client.bigEndian != 0);
}

uint32_t VNC_readPixel() {
  uint32_t raw = VNC_readRawPixel();
  return vnc::colourOf(raw);
}

int32_t VNC_processServerMessage() {
  VncSession* s = current();
  if (s == nullptr || s->state == VNC_READ_ERROR) return 0;
  const int64_t budgetEnd = CLK_tickMs() + VNC_RECEIVE_WAIT_MS;
  for (bool waited = false;;) {
    const Piece piece = nextPiece(*s);
    if (failed() || s->state != VNC_RUNNING) {
      if (s->state != VNC_READ_ERROR) s->incoming = VncIncoming{};
      return 0;
    }
    if (piece == Piece::Done) {
      const int32_t result = s->incoming.result;
      finishMessage(*s);
      return result;
    }
    if (piece == Piece::Taken) {
      if (CLK_tickMs() >= budgetEnd) return 0;
      continue;
    }
    // More is needed: the first time within the wait, then only what has come.
    if (waited && CLK_tickMs() >= budgetEnd) return 0;
    const int32_t n = receiveInput(*s, !waited);
    waited = true;
    if (n < 0) {
      LOG_print(1, "VNC: %s closed the connection\n", s->hostPort);
      lostConnection(*s);
      s->incoming = VncIncoming{};
      return 0;
    }
    if (n == 0) return 0;
  }
}

int32_t VNC_decodeRaw(int32_t x, int32_t y, int32_t w, int32_t h) {
  VncSession* s = current();
  if (s == nullptr || w <= 0 || h <= 0) return 1;
  VncIncoming& m = s->incoming;
  const int32_t size = vnc::bytesPerPixel();
  const int32_t bytes = w * size;
  const bool outside = x < 0 || y < 0 || x >= s->viewWidth || y >= s->viewHeight;
  rowBytes.resize(static_cast<size_t>(bytes));
  rowColours.resize(static_cast<size_t>(w));
  // Row by row as the rows come; rows the view does not show are read and dropped.
  for (; m.row < h; ++m.row) {
    if (vnc::available() < bytes) return 0;
    if (outside || y + m.row >= s->viewHeight) {
      VNC_readBytes(nullptr, bytes);
      continue;
    }
    VNC_readBytes(rowBytes.data(), bytes);
    int32_t first = 0, count = 0;
    if (!clipRow(*s, x, y + m.row, w, &first, &count)) continue;
    if (!mayPaint(*s, count)) return 0;
    convertPixels(rowBytes.data() + first * size, count, rowColours.data());
    emitRow(x + first, y + m.row, rowColours.data(), count);
  }
  return 1;
}

int32_t VNC_decodeRre(int32_t x, int32_t y, int32_t w, int32_t h) {
  VncSession* s = current();
  if (s == nullptr) return 1;
  VncIncoming& m = s->incoming;
  if (!m.headRead) {
    uint32_t count = 0, background = 0;
    if (!vnc::whole(*s, [&] {
          count = VNC_readU32();
          background = VNC_readRawPixel();
        }))
      return 0;
    if (uint64_t{count} > uint64_t(std::max(w, 0)) * uint64_t(std::max(h, 0))) {
      vnc::readError();
      return 0;
    }
    if (w > 0 && h > 0 && !fillClipped(*s, x, y, w, h, vnc::colourOf(background))) return 0;
    m.left = count;
    m.headRead = true;
  }
  // Subrectangle by subrectangle as they come.
  for (; m.left > 0; --m.left) {
    uint32_t colour = 0;
    uint8_t r[8];
    if (!vnc::whole(*s, [&] {
          colour = VNC_readRawPixel();
          VNC_readBytes(r, 8);
        }))
      return 0;
    int32_t rx = r[0] << 8 | r[1], ry = r[2] << 8 | r[3], rw = r[4] << 8 | r[5], rh = r[6] << 8 | r[7];
    if (rx + rw > w || ry + rh > h) {
      vnc::readError();
      return 0;
    }
    if (rw > 0 && rh > 0 && !fillClipped(*s, x + rx, y + ry, rw, rh, vnc::colourOf(colour))) return 0;
  }
  return 1;
}

int32_t VNC_decodeHextile(int32_t x, int32_t y, int32_t w, int32_t h) {
  VncSession* s = current();
  if (s == nullptr) return 1;
  VncIncoming& m = s->incoming;
  ColorRef tile[kTile * kTile];
  const int32_t size = vnc::bytesPerPixel();
  uint8_t raw[kTile * kTile * 4];
  // What a tile holds besides raw pixels: its colours and up to 255 subrectangles.
  uint32_t backgroundRaw = 0, foregroundRaw = 0;
  uint8_t count = 0;
  uint32_t colours[255];
  uint8_t places[255][2];
  for (; m.tileY < h; m.tileY += kTile, m.tileX = 0) {
    const int32_t th = std::min(kTile, h - m.tileY);
    for (; m.tileX < w; m.tileX += kTile) {
      const int32_t tw = std::min(kTile, w - m.tileX);
      // A tile is read whole before anything of it is drawn.
      uint8_t sub = 0;
      if (!vnc::whole(*s, [&] {
            sub = VNC_readU8();
            if (sub & 0xE0) return;
            if (sub & 1) {
              VNC_readBytes(raw, tw * th * size);
              return;
            }
            if (sub & 2) backgroundRaw = VNC_readRawPixel();
            if (sub & 4) foregroundRaw = VNC_readRawPixel();
            count = 0;
            if (sub & 8) {
              count = VNC_readU8();
              const bool coloured = (sub & 16) && !(sub & 4);
              for (int32_t i = 0; i < count; ++i) {
                if (coloured) colours[i] = VNC_readRawPixel();
                VNC_readBytes(places[i], 2);
              }
            }
          }))
        return 0;
      if (sub & 0xE0) {
        vnc::readError();
        return 0;
      }
      if (sub & 1) {
        for (int32_t r = 0; r < th; ++r) convertPixels(raw + r * tw * size, tw, tile + r * kTile);
      } else {
        if (sub & 2) m.background = vnc::colourOf(backgroundRaw);
        if (sub & 4) m.foreground = vnc::colourOf(foregroundRaw);
        for (int32_t r = 0; r < th; ++r) std::fill_n(tile + r * kTile, tw, m.background);
        const bool coloured = (sub & 16) && !(sub & 4);
        for (int32_t i = 0; i < count; ++i) {
          const ColorRef colour = coloured ? vnc::colourOf(colours[i]) : m.foreground;
          int32_t sx = places[i][0] >> 4, sy = places[i][0] & 15;
          int32_t sw = (places[i][1] >> 4) + 1, sh = (places[i][1] & 15) + 1;
          if (sx + sw > tw || sy + sh > th) {
            vnc::readError();
            return 0;
          }
          for (int32_t r = sy; r < sy + sh; ++r) std::fill_n(tile + r * kTile + sx, sw, colour);
        }
      }
      int32_t first[kTile], drawn[kTile];
      int64_t pixels = 0;
      for (int32_t r = 0; r < th; ++r) {
        drawn[r] = 0;
        if (clipRow(*s, x + m.tileX, y + m.tileY + r, tw, &first[r], &drawn[r])) pixels += drawn[r];
      }
      if (!mayPaint(*s, pixels)) return 0;
      for (int32_t r = 0; r < th; ++r)
        if (drawn[r] > 0) emitRow(x + m.tileX + first[r], y + m.tileY + r, tile + r * kTile + first[r], drawn[r]);
    }
  }
  return 1;
}
