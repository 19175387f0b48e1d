/*
 * Text passes through up to three stages: DRAW_textAngle filters out longer rotated texts,
 * DRAW_textAlpha turns transparency into one opaque colour, and DRAW_text splits lines and gives
 * each its own box for GW_DrawTextRect. Line spacing comes from the font current in the draw
 * context, so the font has to be selected before the call. The only state kept here is the count
 * of rotation messages.
 */
#include "draw/draw_text.h"

#include <string>
#include <vector>

#include "core/log.h"
#include "draw/draw_internal.h"
#include "draw/draw_prim.h"
#include "draw/gfx_font_cache.h"
#include "draw/draw_trace.h"

namespace {

// Rotated texts are reported this often per run.
constexpr int32_t kAngleMessages = 20;

struct TextState {
  int32_t angleMessages = 0;
};

TextState& textState() {
  static TextState s;
  return s;
}

// Lines end at LF, CR (CR LF counts once) and the two characters '\' 'n'.
std::vector<std::string> splitLines(const char* text) {
  // Starting with one line means empty text yields one empty line, and a trailing break yields an
  // empty last line.
  std::vector<std::string> lines(1);
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '\r') {
      if (p[1] == '\n') ++p;
      lines.emplace_back();
    } else if (*p == '\n') {
      lines.emplace_back();
    } else if (*p == '\\' && p[1] == 'n') {
      ++p;
      lines.emplace_back();
    } else {
      lines.back().push_back(*p);
    }
  }
  return lines;
}

int32_t lineHeight() {
  const FontEntry* f = DRAW_ctx().font;
  return f != nullptr ? f->size + 3 : 13;
}

}  // namespace

void DRAW_resetTextState() { textState() = TextState{}; }

void DRAW_text(const char* text, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t flags, ColorRef colour) {
  DRAW_TRACE(text, x, y, w, h, flags, colour);
  // Set before the checks, so a null text or a tiny box still changes the current text colour.
  GW_SetTextColor(colour);
  if (text == nullptr || w < 3 || h < 3) return;
  if ((flags & DRAW_TEXT_LINES) == 0) {
    GW_DrawTextRect(text, x, y, w, h, flags & 0x3F);
    return;
  }
  std::vector<std::string> lines = splitLines(text);
  if (lines.size() == 1) {
    GW_DrawTextRect(text, x, y, w, h, flags & 0x3F);
    return;
  }
  int32_t n = int32_t(lines.size());
  int32_t lh = lineHeight();
  // Drops only the 0x20 bit. The vertical bits stay, which the bottom branch relies on to align
  // each line in its box.
  uint32_t horizontal = flags & 0x1F;
  for (int32_t j = 0; j < n; ++j) {
    const char* line = lines[size_t(j)].c_str();
    if (flags & DRAW_TEXT_BOTTOM) {
      // All boxes start at y and grow by one line height: with h 100, three lines and lh 15 they
      // are 70, 85 and 100 high. Early lines that do not fit are skipped while later ones still
      // draw.
      int32_t boxH = h - (n - 1 - j) * lh;
      if (boxH > 0) GW_DrawTextRect(line, x, y, w, boxH, horizontal);
    } else if (flags & DRAW_TEXT_VCENTER) {
      // With h 100, three lines and lh 15 the block starts at y + 27, and the lines follow at 42
      // and 57.
      int32_t top = y + (h - n * lh) / 2 + j * lh;
      int32_t slot = lh;
      uint32_t f = horizontal & ~DRAW_TEXT_VCENTER;
      if (j < n / 2) {
        // Upper half: bottom-aligned, so the block stays together at the middle.
        f |= DRAW_TEXT_BOTTOM;
        // Cuts the part above the box off the slot; bottom alignment keeps the line's lower edge
        // in place.
        if (top < y) {
          slot -= y - top;
          top = y;
        }
      } else if (top + slot > y + h) {
        slot = y + h - top;
      }
      if (slot > 0) GW_DrawTextRect(line, x, top, w, slot, f);
    } else {
      int32_t boxH = h - j * lh;
      // Boxes only shrink from here on, so no later line can fit either.
      if (boxH < 1) break;
      GW_DrawTextRect(line, x, y + j * lh, w, boxH, horizontal);
    }
  }
}

void DRAW_textAlpha(const char* text, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t flags, ColorRef colour,
                    uint8_t alpha) {
  DRAW_TRACE(text, x, y, w, h, flags, colour, alpha);
  if (alpha == 0 || text == nullptr || text[0] == '\0') return;
  if (alpha < 255) {
    // The blend samples a single pixel, 2 in from the aligned edge or at the middle, and uses it
    // as background for the whole text.
    int32_t ax = x + ((flags & DRAW_TEXT_RIGHT) ? w - 2 : (flags & DRAW_TEXT_CENTER) ? w / 2 : 2);
    int32_t ay = y + ((flags & DRAW_TEXT_BOTTOM) ? h - 2 : (flags & DRAW_TEXT_VCENTER) ? h / 2 : 2);
    ColorRef old = 0;
    DrawContext& c = DRAW_ctx();
    // Without a back buffer or a readable pixel the blend is against black.
    if (c.memDc) {
      old = c.memDc->getPixel(ax, ay);
      if (old == pgfx::kInvalidColor) old = 0;
    }
    uint32_t a = alpha;
    // The shift divides by 256, so 255 over 0 at alpha 128 gives 127.
    auto mix = [a](uint32_t o, uint32_t n) { return uint8_t((o * (255 - a) + n * a) >> 8); };
    colour = pgfx::rgb(mix(pgfx::redOf(old), pgfx::redOf(colour)), mix(pgfx::greenOf(old), pgfx::greenOf(colour)),
                       mix(pgfx::blueOf(old), pgfx::blueOf(colour)));
  }
  DRAW_text(text, x, y, w, h, flags, colour);
}

void DRAW_textAngle(const char* text, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t flags, ColorRef colour,
                    uint8_t alpha, float angle) {
  DRAW_TRACE(text, x, y, w, h, flags, colour, alpha, angle);
  if (w < 3 || h < 3 || alpha == 0 || text == nullptr || text[0] == '\0') return;
  if (angle != 0.0f) {
    TextState& s = textState();
    if (s.angleMessages < kAngleMessages) {
      ++s.angleMessages;
      LOG_print(1, "Error: Draw text with angle is not supported [%s]\n", text);
    }
    // Counts code points, not bytes, so two multi-byte characters still pass.
    if (pgfx::utf8ToCodePoints(text).size() > 2) return;
  }
  DRAW_textAlpha(text, x, y, w, h, flags, colour, alpha);
}
