// Text in the built-in stroke font: glyph centre lines scaled, hinted to whole
// pixels where the matrix allows, and thickened with an elliptical pen.
#include <algorithm>

#include "core/heap.h"
#include "imaging/ras_font_data.h"
#include "imaging/ras_path.h"

namespace {

// Turns code points into filled outlines appended to a caller's path. findGlyph looks up a glyph's
// bytes, and RAS_drawGlyph derives scale, hints and pen from the path's matrix, size and style,
// replays the glyph's commands into a temporary path and has RAS_tracePath thicken that into the
// caller's. It ends by moving the current point to where the next glyph starts, so a line of text
// is a series of calls on one path. RAS_utf8Decode supplies the code points and shares no state
// with the rest.
RasFontBlock makeBlock() {
  RasFontBlock b{};
  b.key = 0;
  std::copy(kRasFontOffsets, kRasFontOffsets + 128, b.offsets);
  return b;
}

const RasFontBlock kBlocks[1] = {makeBlock()};
const RasFont kFont{1, "Default", "Roman", kBlocks, 1, kRasFontGlyphs};

// The block that answered last; process-wide like the font itself.
const RasFontBlock* cachedBlock = nullptr;

// The low 7 bits index a block and the rest is its key: 65 is entry 65 of block 0, while 233 asks
// for block 1. With no such block, the glyph of code 0 is answered, and the cached block stays as
// it was.
const uint8_t* findGlyph(int32_t codePoint) {
  int32_t key = codePoint >> 7;
  const RasFontBlock* block = nullptr;
  if (cachedBlock != nullptr && cachedBlock->key == key) {
    block = cachedBlock;
  } else {
    for (int32_t i = 0; i < kFont.blockCount; ++i) {
      if (kFont.blocks[i].key == key) block = &kFont.blocks[i];
    }
    if (block != nullptr) cachedBlock = block;
  }
  if (block == nullptr) return kFont.glyphData + kFont.blocks[0].offsets[0];
  return kFont.glyphData + block->offsets[codePoint & 0x7F];
}

int64_t mul16(int64_t a, int64_t b) { return (a * b) >> 16; }
int32_t clamp32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }
// Halves go up: 98304 (1.5) becomes 131072 (2.0), and -32768 becomes 0.
int64_t roundPixel(int64_t v) { return (v + 32768) & ~int64_t{65535}; }
// To the nearest half pixel, at least half a pixel.
int64_t roundHalf(int64_t v) { return std::max<int64_t>((v + 16384) & ~int64_t{32767}, 32768); }

// Hint values of one axis, scaled to 16.16, with their offsets to whole pixels.
struct Hints {
  int32_t count = 0;
  int64_t value[8]{};
  int64_t offset[8]{};

  // Raw values count 64ths of the scale. At 10 pixels (655360) a raw 20 gives 204800, or 3.125
  // pixels, and an offset of -8192 to reach 3. The arrays hold 8, so n must not exceed that.
  void load(const int8_t* raw, int32_t n, int64_t scale) {
    count = n;
    for (int32_t i = 0; i < n; ++i) {
      value[i] = (raw[i] * scale) >> 6;
      offset[i] = roundPixel(value[i]) - value[i];
    }
  }
  // Moves a coordinate by the interpolated offsets of the two hints around it.
  int64_t adjust(int64_t c) const {
    // Between hints 0 and 204800 with offsets 0 and -8192, a coordinate of 102400 moves by -4096.
    // Coordinates outside all the hint pairs stay put.
    for (int32_t i = 0; i + 1 < count; ++i) {
      if (c < value[i] || c > value[i + 1]) continue;
      int64_t span = value[i + 1] - value[i];
      // Two hints at the same place would divide by zero below.
      if (span == 0) return c + offset[i];
      return c + offset[i] + (offset[i + 1] - offset[i]) * (c - value[i]) / span;
    }
    if (count == 1 && c == value[0]) return c + offset[0];
    return c;
  }
};

}  // namespace

const RasFont& RAS_font() { return kFont; }

uint32_t RAS_fontDataSize() { return kRasFontGlyphsSize; }

void RAS_drawGlyph(RasPath* path, int32_t codePoint) {
  if (path == nullptr) return;
  const uint8_t* glyph = findGlyph(codePoint);
  if (path->top == 0) RAS_moveTo(path, 0, 0);
  // Still empty means the move could not add its point, so there is no position to draw from.
  if (path->top == 0) return;
  RasPoint penPos = path->points[path->top - 1];
  const RasMatrix& m = path->matrix;
  int64_t size = path->size;
  bool bold = (path->style & RAS_STYLE_BOLD) != 0;
  // Hints snap to the pixel grid, which helps only if glyph axes run along it: quarter turns and
  // mirrorings.
  bool axisAligned = (m.b == 0 && m.c == 0) || (m.a == 0 && m.d == 0);
  bool hinted = kFont.hinting == 1 && (path->style & RAS_STYLE_NO_HINTING) == 0 && axisAligned;

  RasMatrix orient{};
  int64_t xScale, yScale, halfW, halfH, unboldW;
  if (hinted) {
    bool turned = m.a == 0 && m.d == 0 && !(m.b == 0 && m.c == 0);
    auto sign = [](int32_t v) { return v < 0 ? -65536 : 65536; };
    // A hinted glyph keeps only the signs and the quarter turn here; the matrix's scale goes into
    // xScale and yScale, so that the rounding happens in real pixels. Unhinted, the matrix keeps
    // its scale and the coordinates carry just the font size.
    orient = turned ? RasMatrix{0, sign(m.b), sign(m.c), 0, 0, 0} : RasMatrix{sign(m.a), 0, 0, sign(m.d), 0, 0};
    xScale = mul16(std::abs(int64_t{turned ? m.b : m.a}), size);
    yScale = mul16(std::abs(int64_t{turned ? m.c : m.d}), size);
    // The half width is a 24th of the scale: at 20 pixels 54613 rounds to 65536, one pixel, and at
    // 16 pixels 43690 rounds to half a pixel.
    halfW = roundHalf(xScale / 24);
    halfH = roundHalf(yScale / 24);
    // Taken before bold widens the pen, so the side margins are the same for both weights.
    unboldW = roundPixel(halfW);
    if (bold) {
      halfW += roundHalf(halfW / 2);
      halfH += roundHalf(halfH / 2);
    }
    // Path points count 16ths of a pixel: 23 snaps to 16 and 24 to 32. The shift by 12 below
    // brings them to 16.16.
    penPos = RasPoint{(penPos.x + 8) & ~15, (penPos.y + 8) & ~15};
  } else {
    orient = RasMatrix{m.a, m.b, m.c, m.d, 0, 0};
    xScale = yScale = size;
    halfW = halfH = bold ? size / 16 : size / 24;
    unboldW = size / 24;
  }
  xScale = std::clamp<int64_t>(xScale, 0, INT32_MAX);
  yScale = std::clamp<int64_t>(yScale, 0, INT32_MAX);

  // Glyph origin: right of the pen by the pen's widths, up by its half-height.
  int64_t ox = unboldW + halfW, oy = -halfH;
  int64_t penX = int64_t{penPos.x} << 12, penY = int64_t{penPos.y} << 12;
  RasMatrix place = orient;
  place.tx = clamp32(penX + mul16(orient.a, ox) + mul16(orient.c, oy));
  place.ty = clamp32(penY + mul16(orient.b, ox) + mul16(orient.d, oy));
  if ((path->style & RAS_STYLE_ITALIC) != 0) {
    // Takes a quarter of y off x, so a point 8 pixels above the baseline moves 2 to the right.
    // Only the placement is slanted; the pen is made from orient.
    RasMatrix skew{65536, 0, -16384, 65536, 0, 0};
    RasMatrix slanted;
    RAS_multiplyMatrix(&slanted, &skew, &place);
    place = slanted;
  }

  // Bytes 4 and 5 count the x and y hints, which start at byte 6 with the commands right behind
  // them.
  int32_t nx = std::min<int32_t>(glyph[4], 4), ny = std::min<int32_t>(glyph[5], 7);
  const auto* hintBytes = reinterpret_cast<const int8_t*>(glyph + 6);
  Hints xh, yh;
  if (hinted) {
    xh.load(hintBytes, nx, xScale);
    yh.load(hintBytes + nx, ny, yScale);
  }
  auto sx = [&](int8_t v, bool adjust) {
    int64_t c = (v * xScale) >> 6;
    return clamp32(hinted && adjust ? xh.adjust(c) : c);
  };
  auto sy = [&](int8_t v, bool adjust) {
    int64_t c = (v * yScale) >> 6;
    return clamp32(hinted && adjust ? yh.adjust(c) : c);
  };

  RasPath* strokes = RAS_newPath();
  if (strokes == nullptr) return;
  strokes->matrix = place;
  const auto* cmd = reinterpret_cast<const int8_t*>(glyph + 6 + nx + ny);
  int32_t curX = 0, curY = 0;  // last point in glyph space, for quadratics
  for (bool more = true; more;) {
    // A command is a letter followed by its signed coordinates, two for 'm' and 'l', six for 'c'
    // and four for '2'. Any other byte ends the glyph.
    switch (*cmd) {
      case 'm':
      case 'l':
        curX = sx(cmd[1], true);
        curY = sy(cmd[2], true);
        if (*cmd == 'm') {
          RAS_moveTo(strokes, curX, curY);
        } else {
          RAS_lineTo(strokes, curX, curY);
        }
        cmd += 3;
        break;
      case 'c':
        curX = sx(cmd[5], true);
        curY = sy(cmd[6], true);
        RAS_curveTo(strokes, sx(cmd[1], true), sy(cmd[2], true), sx(cmd[3], true), sy(cmd[4], true), curX, curY);
        cmd += 7;
        break;
      case '2': {
        int64_t qx = sx(cmd[1], false), qy = sy(cmd[2], false), ex = sx(cmd[3], false), ey = sy(cmd[4], false);
        // A quadratic as a cubic has its controls two thirds of the way from each end to the
        // quadratic's: 0, 30, 60 gives 20 and 40.
        RAS_curveTo(strokes, clamp32(curX + (qx - curX) * 2 / 3), clamp32(curY + (qy - curY) * 2 / 3),
                    clamp32(ex + (qx - ex) * 2 / 3), clamp32(ey + (qy - ey) * 2 / 3), clamp32(ex), clamp32(ey));
        curX = clamp32(ex);
        curY = clamp32(ey);
        cmd += 5;
        break;
      }
      default: more = false; break;
    }
  }

  // Centre lines get their thickness from the pen, hinted or not: copied bare,
  // strokes would fill to nothing.
  RasPoint* pen = nullptr;
  // With no pen, k is 0 and RAS_tracePath adds nothing, but the position still advances.
  int32_t k = RAS_makePen(orient, clamp32(halfW), clamp32(halfH), &pen);
  RAS_tracePath(path, strokes, pen, k);

  int64_t advance = (glyph[1] * xScale) >> 6;
  if (hinted) advance = xh.adjust(advance);
  // The stroke's full width plus a margin of unboldW on either side: at 12 pixels a raw 32 is 6
  // pixels, plus 1 and 2 makes 9 if no hint shifts it.
  advance += 2 * halfW;
  if (hinted) advance = roundPixel(advance);
  advance += 2 * unboldW;
  int64_t nextX = ((penX + mul16(orient.a, advance)) >> 12), nextY = ((penY + mul16(orient.b, advance)) >> 12);
  RAS_moveToDevice(path, static_cast<int32_t>(std::clamp<int64_t>(nextX, -RAS_FAR, RAS_FAR)),
                   static_cast<int32_t>(std::clamp<int64_t>(nextY, -RAS_FAR, RAS_FAR)));
}

// Answers the bytes used, 0 for null or the end of the text, and -1 for a malformed sequence.
// codePoint is written only when the answer is positive.
int32_t RAS_utf8Decode(const char* text, int32_t* codePoint) {
  if (text == nullptr) return 0;
  auto lead = static_cast<uint8_t>(text[0]);
  if (lead == 0) return 0;
  if (lead < 0x80) {
    if (codePoint != nullptr) *codePoint = lead;
    return 1;
  }
  int32_t extra;
  uint32_t value;
  // The lead byte's high bits tell how many bytes follow: 0xC3 0xA9 starts with 3 and becomes 3 <<
  // 6 | 0x29 = 233.
  if ((lead & 0xE0) == 0xC0) {
    extra = 1, value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, value = lead & 0x07;
  } else if ((lead & 0xFC) == 0xF8) {
    extra = 4, value = lead & 0x03;
  } else if ((lead & 0xFE) == 0xFC) {
    extra = 5, value = lead & 0x01;
  } else {
    return -1;  // a continuation byte as lead, or 0xFE, 0xFF
  }
  for (int32_t i = 1; i <= extra; ++i) {
    auto c = static_cast<uint8_t>(text[i]);
    if ((c & 0xC0) != 0x80) return -1;  // also stops at the terminating zero
    value = value << 6 | (c & 0x3F);
  }
  // Even the longest form carries 1 + 5 * 6 = 31 bits, so the value never turns negative.
  if (codePoint != nullptr) *codePoint = static_cast<int32_t>(value);
  return extra + 1;
}
