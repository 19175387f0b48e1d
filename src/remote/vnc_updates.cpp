// VNC viewer: server messages, pixels of the client format with the colour map,
// and the Raw, RRE and Hextile decoders, drawn straight into the back buffer.
#include <algorithm>
#include <cstring>

#include "core/log.h"
#include "draw/draw_image.h"
#include "draw/draw_prim.h"
#include "remote/vnc_internal.h"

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

void fillClipped(const VncSession& s, int32_t x, int32_t y, int32_t w, int32_t h, ColorRef colour) {
  int32_t x0 = std::max(x, 0), y0 = std::max(y, 0);
  int32_t x1 = std::min(x + w, int32_t{s.viewWidth}), y1 = std::min(y + h, int32_t{s.viewHeight});
  if (x1 > x0 && y1 > y0) GW_FillRect(x0, y0, x1 - x0, y1 - y0, colour);
}

int32_t nextMessageType(VncSession& s) {
  if (s.stream == 0) return -1;
  return FS_httpGetc(s.stream);
}

void readColourMap(VncSession& s) {
  VNC_readU8();
  uint32_t first = VNC_readU16();
  uint32_t count = VNC_readU16();
  for (uint32_t i = 0; i < count && !failed(); ++i) {
    uint8_t rgb[6];
    if (!VNC_readBytes(rgb, 6)) return;
    if (first + i < static_cast<uint32_t>(VNC_COLOUR_MAP_SIZE))
      s.colourMap[first + i] = uint32_t(rgb[0]) | uint32_t(rgb[2]) << 8 | uint32_t(rgb[4]) << 16;
  }
  s.colourMapInUse = 1;
  vnc::rebuildColourTable();
}

int32_t readUpdate(VncSession& s) {
  s.fullRefresh = 0;
  VNC_readU8();
  uint16_t count = VNC_readU16();
  if (failed() || count == 0) return 0;
  const VncServerInfo& info = state().server;
  for (uint16_t i = 0; i < count; ++i) {
    uint8_t head[12];
    if (!VNC_readBytes(head, 12)) return 0;
    int32_t x = head[0] << 8 | head[1], y = head[2] << 8 | head[3];
    int32_t w = head[4] << 8 | head[5], h = head[6] << 8 | head[7];
    uint32_t encoding = uint32_t(head[8]) << 24 | uint32_t(head[9]) << 16 | uint32_t(head[10]) << 8 | head[11];
    int32_t sx = x - s.scrollX, sy = y - s.scrollY;
    // Rectangles are drawn without a copy of the screen: one outside the
    // framebuffer or the view cannot be placed and ends the update.
    if (x + w > info.width || y + h > info.height || sx < 0 || sy < 0 || sx >= s.viewWidth || sy >= s.viewHeight) {
      vnc::readError();
      return 0;
    }
    switch (encoding) {
      case 0:
        VNC_decodeRaw(sx, sy, w, h);
        s.updateComplete = 1;
        break;
      case 2:
        VNC_decodeRre(sx, sy, w, h);
        s.updateComplete = 1;
        break;
      case 5: VNC_decodeHextile(sx, sy, w, h); break;
      case 1:
        // Not offered: its source position is read past and the rectangle asked for again.
        VNC_readBytes(nullptr, 4);
        if (!s.copyRectReported) {
          LOG_error(0, "vnc_update_copyrect() not supported\n");
          s.copyRectReported = 1;
        }
        s.retryPending = 1;
        s.retryRect[0] = static_cast<int16_t>(x);
        s.retryRect[1] = static_cast<int16_t>(y);
        s.retryRect[2] = static_cast<int16_t>(w);
        s.retryRect[3] = static_cast<int16_t>(h);
        s.updateComplete = 1;
        break;
      default: vnc::readError(); return 0;
    }
    if (failed()) return 0;
  }
  return 1;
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
  int32_t type = nextMessageType(*s);
  switch (type) {
    case -1: return 0;
    case 0: return readUpdate(*s);
    case 1: readColourMap(*s); return 0;
    case 2: VNC_hooks().bell(); return 0;
    case 3: {
      VNC_readBytes(nullptr, 3);
      uint32_t length = VNC_readU32();
      if (failed()) return 0;
      if (length > static_cast<uint32_t>(VNC_SKIP_LIMIT)) {
        // Not worth reading through: a new connection is quicker.
        LOG_print(1, "VNC: cut text of %u bytes, reconnecting\n", length);
        s->state = VNC_RECONNECT;
        s->reconnectDue = 0;
        return 0;
      }
      VNC_readBytes(nullptr, static_cast<int32_t>(length));
      return failed() ? 0 : 1;
    }
    default: VNC_drainAfterError(); return 0;
  }
}

void VNC_decodeRaw(int32_t x, int32_t y, int32_t w, int32_t h) {
  VncSession* s = current();
  if (s == nullptr || w <= 0 || h <= 0) return;
  const int32_t size = vnc::bytesPerPixel();
  const int32_t bytes = w * size;
  if (x < 0 || y < 0 || x >= s->viewWidth || y >= s->viewHeight) {
    for (int32_t row = 0; row < h; ++row)
      if (!VNC_readBytes(nullptr, bytes)) return;
    return;
  }
  rowBytes.resize(static_cast<size_t>(bytes));
  rowColours.resize(static_cast<size_t>(w));
  for (int32_t row = 0; row < h; ++row) {
    if (y + row >= s->viewHeight) {
      if (!VNC_readBytes(nullptr, bytes * (h - row))) return;
      break;
    }
    if (!VNC_readBytes(rowBytes.data(), bytes)) return;
    int32_t first = 0, count = 0;
    if (!clipRow(*s, x, y + row, w, &first, &count)) continue;
    convertPixels(rowBytes.data() + first * size, count, rowColours.data());
    emitRow(x + first, y + row, rowColours.data(), count);
  }
}

void VNC_decodeRre(int32_t x, int32_t y, int32_t w, int32_t h) {
  VncSession* s = current();
  if (s == nullptr) return;
  uint32_t count = VNC_readU32();
  ColorRef background = VNC_readPixel();
  if (failed()) return;
  if (uint64_t{count} > uint64_t(std::max(w, 0)) * uint64_t(std::max(h, 0))) {
    vnc::readError();
    return;
  }
  if (w > 0 && h > 0) fillClipped(*s, x, y, w, h, background);
  for (uint32_t i = 0; i < count; ++i) {
    ColorRef colour = VNC_readPixel();
    uint8_t r[8];
    if (!VNC_readBytes(r, 8)) return;
    int32_t rx = r[0] << 8 | r[1], ry = r[2] << 8 | r[3], rw = r[4] << 8 | r[5], rh = r[6] << 8 | r[7];
    if (rx + rw > w || ry + rh > h) {
      vnc::readError();
      return;
    }
    if (rw > 0 && rh > 0) fillClipped(*s, x + rx, y + ry, rw, rh, colour);
  }
}

void VNC_decodeHextile(int32_t x, int32_t y, int32_t w, int32_t h) {
  VncSession* s = current();
  if (s == nullptr) return;
  ColorRef background = 0, foreground = 0;
  ColorRef tile[kTile * kTile];
  const int32_t size = vnc::bytesPerPixel();
  uint8_t raw[kTile * kTile * 4];
  for (int32_t ty = 0; ty < h; ty += kTile) {
    const int32_t th = std::min(kTile, h - ty);
    for (int32_t tx = 0; tx < w; tx += kTile) {
      const int32_t tw = std::min(kTile, w - tx);
      uint8_t sub = VNC_readU8();
      if (failed()) return;
      if (sub & 0xE0) {
        vnc::readError();
        return;
      }
      if (sub & 1) {
        if (!VNC_readBytes(raw, tw * th * size)) return;
        for (int32_t r = 0; r < th; ++r) convertPixels(raw + r * tw * size, tw, tile + r * kTile);
      } else {
        if (sub & 2) background = VNC_readPixel();
        for (int32_t r = 0; r < th; ++r) std::fill_n(tile + r * kTile, tw, background);
        if (sub & 4) foreground = VNC_readPixel();
        if (sub & 8) {
          uint8_t n = VNC_readU8();
          const bool coloured = (sub & 16) && !(sub & 4);
          for (int32_t i = 0; i < n && !failed(); ++i) {
            ColorRef colour = coloured ? VNC_readPixel() : foreground;
            uint8_t place[2];
            if (!VNC_readBytes(place, 2)) return;
            int32_t sx = place[0] >> 4, sy = place[0] & 15;
            int32_t sw = (place[1] >> 4) + 1, sh = (place[1] & 15) + 1;
            if (sx + sw > tw || sy + sh > th) {
              vnc::readError();
              return;
            }
            for (int32_t r = sy; r < sy + sh; ++r) std::fill_n(tile + r * kTile + sx, sw, colour);
          }
        }
        if (failed()) return;
      }
      for (int32_t r = 0; r < th; ++r) {
        int32_t first = 0, count = 0;
        if (clipRow(*s, x + tx, y + ty + r, tw, &first, &count))
          emitRow(x + tx + first, y + ty + r, tile + r * kTile + first, count);
      }
    }
  }
  s->updateComplete = 1;
}
