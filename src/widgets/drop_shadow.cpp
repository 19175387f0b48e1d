/*
 * Draws the shadow under a box from a preset name, a CSS-like text or plain numbers.
 * DS_drawForValue resolves the property's value and passes it to DS_drawPreset or DS_drawCss,
 * which turn it into offsets, blur, colour and alpha for DS_drawShadow. That function unpacks the
 * box and picks one of three forms: a hard rectangle, the simplified stepped edge or the soft
 * blur. Nothing is kept between calls, and input that can't be read draws nothing.
 */
#include "widgets/drop_shadow.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "draw/draw_prim.h"
#include "draw/draw_shapes.h"
#include "draw/draw_trace.h"
#include "draw/gfx_color.h"
#include "page/mpainter.h"

namespace {

constexpr const char* kPreset = "css_cvdropshadow";
constexpr size_t kPresetLength = 16;

// The casts to int16_t restore the sign, so a box that starts left of or above the page keeps its
// negative coordinate: 0xFFFB reads as -5.
int32_t lowOf(uint32_t v) { return static_cast<int16_t>(v & 0xFFFF); }
int32_t highOf(uint32_t v) { return static_cast<int16_t>(v >> 16); }

// A rectangle in the colour: opaque at 255, blended below, nothing at 0.
void fill(int32_t x, int32_t y, int32_t w, int32_t h, ColorRef colour, uint8_t alpha) {
  if (alpha == 0 || w <= 0 || h <= 0) return;
  if (alpha == 255)
    GW_FillRect(x, y, w, h, colour);
  else
    GW_BlendFillRect(colour, alpha, DrawRect{static_cast<int16_t>(x), static_cast<int16_t>(y),
                                             static_cast<int16_t>(w), static_cast<int16_t>(h)});
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// "Npx" read as an integer.
bool pixels(const char* token, int32_t* out) {
  // The unit is required even for zero: "0px" passes, a bare "0" fails. A minus sign is accepted,
  // so offsets may be negative.
  return std::strstr(token, "px") != nullptr && std::sscanf(token, "%d", out) == 1;
}

void simplifiedShadow(int32_t x, int32_t y, int32_t w, int32_t h, int32_t dx, ColorRef colour, uint8_t alpha) {
  // One step per pixel of dx, plus one. The count is kept in 8 bits, so a dx of 255 wraps to 0,
  // and the next line prevents a division by zero.
  uint8_t n = static_cast<uint8_t>(std::abs(dx) + 1);
  if (n == 0) n = 1;
  int32_t a = alpha > 200 ? 200 : alpha;
  // Strength lost per step. With dx 5 and alpha 255, n is 6, a starts at 200 and d is 33, so the
  // lines are drawn at 200, 167, 134, 101, 68 and 35.
  int32_t d = n < a ? a / n : 1;
  if (d < 1) d = 1;
  for (int32_t i = 0; i < n; ++i) {
    fill(x + i, y + h + i, w + 1, 1, colour, static_cast<uint8_t>(a));
    fill(x + w + i, y + i, 1, h, colour, static_cast<uint8_t>(a));
    // More steps than alpha: the last lines stay at 0 rather than wrapping round.
    a = a > d ? a - d : 0;
  }
  // A weak line along the top and left edges, at a fifth of the alpha (51 for 255).
  uint8_t faint = static_cast<uint8_t>(alpha / 5);
  fill(x - 1, y - 1, w + 2, 1, colour, faint);
  fill(x - 1, y, 1, h + 1, colour, faint);
}

// One row of the soft shadow: the middle span and its two ramps of `ramp` pixels.
void softRow(int32_t x0, int32_t w, int32_t r, int32_t row, ColorRef colour, int32_t alpha, int32_t ramp) {
  // A shadow may be far taller than the page: rows that do not show cost nothing.
  const pgfx::Rect shown = GW_VisibleBounds();
  if (row < shown.top || row >= shown.bottom) return;
  fill(x0 + r, row, w - 2 * r, 1, colour, static_cast<uint8_t>(alpha));
  for (int32_t k = 1; k < ramp; ++k) {
    // Falls off linearly outwards from the middle span. With a ramp of 2 * r, the pixel at k = r
    // lies on the box's own edge and gets half the alpha, so the blur spreads equally inside and
    // outside the box.
    auto a = static_cast<uint8_t>(alpha * (ramp - k) / ramp);
    GW_BlendPixel(x0 + r - k, row, colour, a);
    GW_BlendPixel(x0 + w - r - 1 + k, row, colour, a);
  }
}

// Works from the centre row outwards, drawing rows in pairs above and below it. For h 40 and blur
// 5, r is 6, half 20, n 26 and full 14: rows up to 14 from the centre have full strength, and rows
// 15 to 25 fade from 11/12 to 1/12 of it.
void softShadow(int32_t x0, int32_t y0, int32_t w, int32_t h, uint8_t blur, ColorRef colour, uint8_t alpha) {
  int32_t r = blur + 1;
  if (r > 50) r = 50;
  // Keeps the middle span, w - 2 * r, from going negative.
  if (r > w / 2) r = w / 2;
  // A box narrower than 2 pixels has no room for a ramp.
  if (r < 1) return;
  const int32_t half = h / 2;
  const int32_t cy = y0 + half;
  const int32_t n = r + half;
  int32_t full = 0;
  int32_t a = alpha;
  if (r <= half) {
    full = half - r;
  } else {
    // The box is too low for the blur to reach full strength, so even the centre row is weakened.
    // With r 6 and half 3, n is 9 and alpha 255 first drops to 191.
    auto reduced = static_cast<uint8_t>(alpha * n / (2 * r));
    DRAW_scaleAlpha(&reduced, reduced);
    a = reduced;
  }
  softRow(x0, w, r, cy, colour, a, 2 * r);
  int32_t m = 0;
  for (int32_t j = 1; j < n; ++j) {
    if (j <= full) {
      softRow(x0, w, r, cy - j, colour, a, 2 * r);
      softRow(x0, w, r, cy + j, colour, a, 2 * r);
      continue;
    }
    int32_t rowAlpha = a * (n - j) / (n - full);
    // The ramp shortens along a circle of radius 2 * r, which rounds the corners; m counts the
    // rows since the fade began.
    double under = static_cast<double>(4 * r * r - m * m);
    int32_t ramp = under > 0 ? static_cast<int32_t>(std::lround(std::sqrt(under))) : 0;
    ++m;
    if (ramp == 0) return;
    softRow(x0, w, r, cy - j, colour, rowAlpha, ramp);
    softRow(x0, w, r, cy + j, colour, rowAlpha, ramp);
  }
}

}  // namespace

void DS_drawShadow(int32_t dx, int32_t dy, uint8_t blur, ColorRef colour, uint8_t alpha, uint32_t xy, uint32_t wh) {
  const int32_t x = lowOf(xy), y = highOf(xy), w = lowOf(wh), h = highOf(wh);
  DRAW_TRACE(dx, dy, blur, colour, alpha, x, y, w, h);
  if (x + w <= 0 || y + h <= 0) return;
  // Without blur, or when almost transparent, a single shifted rectangle is enough.
  if (blur == 0 || alpha <= 10) {
    fill(x + dx, y + dy, w, h, colour, alpha);
    return;
  }
  ValueSource simplified{0, VK_CO, {nullptr}};
  char name[] = "LV_SimplifiedDropShadow";
  simplified.value.text = name;
  const char* setting = MP_hooks().valueText(&simplified);
  if (setting != nullptr && std::atof(setting) != 0.0) {
    // Gets the unshifted box, because it steps away from the edges by itself; the soft form below
    // gets the box already moved by dx and dy.
    simplifiedShadow(x, y, w, h, dx, colour, alpha);
    return;
  }
  softShadow(x + dx, y + dy, w, h, blur, colour, alpha);
}

void DS_drawPreset(const char* name, uint32_t xy, uint32_t wh) {
  if (name == nullptr || std::strncmp(name, kPreset, kPresetLength) != 0) return;
  const char* suffix = name + kPresetLength;
  // Stays in use for the bare preset name and for any suffix not listed below.
  ColorRef colour = 0x3C3C3C;
  if (std::strcmp(suffix, "_ok") == 0)
    colour = 0x00CC00;
  else if (std::strcmp(suffix, "_warning") == 0)
    colour = 0x00C3F6;
  else if (std::strcmp(suffix, "_error") == 0)
    colour = 0x0000CC;
  DS_drawShadow(5, 5, 5, colour, 255, xy, wh);
}

void DS_drawCss(uint8_t flags, const char* text, uint32_t xy, uint32_t wh) {
  const char* start = text == nullptr ? nullptr : std::strstr(text, "drop-shadow(");
  if (start == nullptr) return;
  char body[128];
  std::snprintf(body, sizeof body, "%s", start + std::strlen("drop-shadow("));
  if (char* semicolon = std::strchr(body, ';')) *semicolon = '\0';
  // The last bracket is taken, so the one that closes an inner "rgb(...)" stays part of the
  // colour.
  char* close = std::strrchr(body, ')');
  if (close == nullptr) return;
  *close = '\0';
  const char* p = body;
  while (isBlank(*p)) ++p;
  if (std::strncmp(p, "rgb", 3) == 0 || *p == '#') return;
  // Up to four tokens of at most 39 characters, and where each one starts.
  char tokens[4][40] = {};
  // Pointers into body let a colour containing blanks be read whole: in "2px 3px 4px rgb(0, 0, 0)"
  // the fourth token is only "rgb(0,", but at[3] runs to the end.
  const char* at[4] = {};
  int count = 0;
  while (count < 4) {
    while (isBlank(*p)) ++p;
    if (*p == '\0') break;
    at[count] = p;
    size_t n = 0;
    while (p[n] != '\0' && !isBlank(p[n])) ++n;
    std::snprintf(tokens[count], sizeof tokens[count], "%.*s", static_cast<int>(n < 39 ? n : 39), p);
    p += n;
    ++count;
  }
  if (count < 2) return;
  int32_t dx, dy;
  if (!pixels(tokens[0], &dx) || !pixels(tokens[1], &dy)) return;
  int32_t blur = 0;
  const char* colourText = nullptr;
  // A third token starting with a digit is the blur, otherwise the colour. This also rules out a
  // negative blur, and the limit of 255 lets it fit the 8-bit parameter.
  if (count >= 3 && tokens[2][0] >= '0' && tokens[2][0] <= '9') {
    if (!pixels(tokens[2], &blur) || blur > 255) return;
    if (count >= 4) colourText = at[3];
  } else if (count >= 3) {
    colourText = at[2];
  }
  // A shadow without blur is drawn only when the painter's fill is on.
  if (blur == 0 && (flags & 1) == 0) return;
  ColorRef colour = 0;
  uint8_t alpha = 255;
  if (colourText != nullptr) {
    char c[40];
    std::snprintf(c, sizeof c, "%s", colourText);
    size_t n = std::strlen(c);
    while (n > 0 && isBlank(c[n - 1])) c[--n] = '\0';
    if (!GFX_parseColor(c, &colour, &alpha)) return;
  }
  DS_drawShadow(dx, dy, static_cast<uint8_t>(blur), colour, alpha, xy, wh);
}

void DS_drawForValue(uint8_t flags, const char* text, uint8_t kind, uint32_t xy, uint32_t wh) {
  if ((flags & 1) == 0) return;
  ValueSource source{0, kind, {nullptr}};
  source.value.text = const_cast<char*>(text);
  const char* value = text == nullptr ? nullptr : MP_hooks().valueText(&source);
  if (value != nullptr && value[0] != '\0') {
    if (std::strncmp(value, "css_", 4) == 0)
      DS_drawPreset(value, xy, wh);
    else
      DS_drawCss(flags, value, xy, wh);
    return;
  }
  // Reached when the value resolves to nothing: an undefined kind gets the default preset, while
  // for the text kinds the stored text itself is tried as a preset name.
  if (kind == VK_UNDEFINED)
    DS_drawPreset(kPreset, xy, wh);
  else if ((kind == VK_CO || kind == VK_STRING || kind == VK_LANG) && text != nullptr)
    DS_drawPreset(text, xy, wh);
}
