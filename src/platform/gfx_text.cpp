// Text output of drawing contexts: textOut, drawText and measuring.
#include <mutex>

#include "platform/gfx_dc.h"
#include "platform/gfx_internal.h"

namespace pgfx {

using detail::DcState;
using detail::DrawScope;

namespace {

// A context without a font of its own writes in this one (Arial, 16-pixel cell).
Font defaultFont() {
  // Created on first use and then handed out to later callers; the mutex lets several threads ask
  // at once. If creation fails the font stays null, so the next call tries again.
  static std::mutex mutex;
  static Font font;
  std::lock_guard<std::mutex> lock(mutex);
  if (!font) font = Font::create(FontSpec{"Arial", 16});
  return font;
}

// Falls back without changing st.font, so the context still counts as having no font of its own.
// The result can be null when the default font cannot be created, and callers check for that.
Font effectiveFont(const DcState& st) { return st.font ? st.font : defaultFont(); }

// Removes the '&' that marks a shortcut letter and keeps the character after it, whatever it is:
// "&File" gives "File" and "A && B" gives "A & B". A lone '&' at the end is dropped.
std::u32string stripPrefixes(std::u32string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == U'&') {
      if (i + 1 < text.size()) out.push_back(text[++i]);
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

// Accepts CR, LF and CR LF as one break each, so "a\r\nb" gives two lines. The result holds at
// least one line: empty text gives one empty line, and a break at the end adds an empty last line.
std::vector<std::u32string> splitLines(std::u32string_view text) {
  std::vector<std::u32string> lines(1);
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c == U'\r' || c == U'\n') {
      if (c == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') ++i;
      lines.emplace_back();
      continue;
    }
    lines.back().push_back(c);
  }
  return lines;
}

// Greedy wrapping at spaces; a word wider than the box keeps a line of its own.
std::vector<std::u32string> wrapLine(const Font& font, const std::u32string& line, int32_t width) {
  // The line is rebuilt from its words with a single space between them, so runs of spaces shrink
  // to one and spaces at either end vanish.
  std::vector<std::u32string> out;
  std::u32string current;
  size_t i = 0;
  while (i < line.size()) {
    size_t j = i;
    while (j < line.size() && line[j] != U' ') ++j;
    std::u32string word = line.substr(i, j - i);
    std::u32string candidate = current.empty() ? word : current + U' ' + word;
    // The candidate is measured as a whole, space included. Without the test for an empty current
    // line, a word too wide for the box would push an empty line out ahead of itself.
    if (!current.empty() && font.textExtent(candidate).cx > width) {
      out.push_back(current);
      current = word;
    } else {
      current = candidate;
    }
    i = j;
    while (i < line.size() && line[i] == U' ') ++i;
  }
  // Runs for an empty line too, so a blank line of the input still takes up one line of height.
  out.push_back(current);
  return out;
}

// Draws one line with its cell's top-left at (x, y) through the current clip.
void drawLine(DcState& st, DrawScope& scope, const Font& font, std::u32string_view text, int32_t x, int32_t y) {
  Size ext = font.textExtent(text);
  // The background goes down before the glyphs, otherwise it would paint over them. Text without
  // width has no cell to fill.
  if (st.bkMode == BkMode::Opaque && ext.cx > 0) {
    Surface::Impl* t = st.target();
    uint32_t bk = toNative(t->format, st.bkColor);
    Rect cell = Rect::xywh(x, y, ext.cx, ext.cy);
    // The cell is filled piece by piece where it meets the clip rectangles, and each filled piece
    // is reported to the scope as changed.
    for (const Rect& clip : st.clipRects) {
      Rect area = clip.intersected(cell);
      if (area.isEmpty()) continue;
      for (int32_t row = area.top; row < area.bottom; ++row) detail::fillSpan(t->format, t->row(row), area.left, area.right, bk);
      scope.touched(area);
    }
  }
  detail::drawGlyphs(st, scope, font, text, x, y, st.textColor);
}

// The scope is opened before the font is looked up, so a target that cannot be drawn on fails
// first. Both textOut overloads end here.
bool textOutCp(DcState& st, int32_t x, int32_t y, std::u32string_view text) {
  DrawScope scope(st.target());
  if (!scope.ok()) return false;
  Font font = effectiveFont(st);
  if (!font) return false;
  drawLine(st, scope, font, text, x, y);
  return true;
}

// Lays the text out in lines, then draws each through drawLine with the clip narrowed to the box.
// The result is a height in pixels, or 0 when the target or the font is not usable.
int32_t drawTextCp(DcState& st, std::u32string_view raw, const Rect& box, uint32_t format) {
  DrawScope scope(st.target());
  if (!scope.ok()) return 0;
  Font font = effectiveFont(st);
  if (!font) return 0;
  std::u32string text = (format & kTextNoPrefix) ? std::u32string(raw) : stripPrefixes(raw);
  bool single = (format & kTextSingleLine) != 0;

  std::vector<std::u32string> lines;
  // In single-line mode breaks are not split and wrapping is ignored; the text goes to drawLine as
  // it is.
  if (single) {
    lines.push_back(text);
  } else {
    for (const std::u32string& l : splitLines(text)) {
      if (format & kTextWordBreak) {
        for (std::u32string& w : wrapLine(font, l, box.width())) lines.push_back(std::move(w));
      } else {
        lines.push_back(l);
      }
    }
  }
  // Lines advance by the font's height. Vertical placement applies to single-line text only; for a
  // box 40 high and a line of 16, centring starts at top + 12. A line taller than the box starts
  // above it.
  int32_t lineHeight = font.metrics().height;
  int32_t total = lineHeight * int32_t(lines.size());
  int32_t y = box.top;
  if (single && (format & kTextVCenter))
    y = box.top + (box.height() - total) / 2;
  else if (single && (format & kTextBottom))
    y = box.bottom - total;

  // The box clips unless told otherwise; the context's clip is restored after.
  std::vector<Rect> savedClip;
  if (!(format & kTextNoClip)) {
    // Each clip rectangle is cut to the box and empty pieces are dropped. If none remain nothing
    // is painted, but the height is still computed in full.
    savedClip = st.clipRects;
    std::vector<Rect> cut;
    for (const Rect& r : savedClip) {
      Rect i = r.intersected(box);
      if (!i.isEmpty()) cut.push_back(i);
    }
    st.clipRects = std::move(cut);
  }
  int32_t lineY = y;
  for (const std::u32string& line : lines) {
    int32_t w = font.textExtent(line).cx;
    int32_t x = box.left;
    if (format & kTextCenter)
      x = box.left + (box.width() - w) / 2;
    else if (format & kTextRight)
      x = box.right - w;
    drawLine(st, scope, font, line, x, lineY);
    lineY += lineHeight;
  }
  // The same flag test as above is needed here: with kTextNoClip savedClip was never filled, and
  // moving it back would wipe the context's clip.
  if (!(format & kTextNoClip)) st.clipRects = std::move(savedClip);
  // For centred or bottom text the height counts from the top of the box to the lower edge of the
  // text: with the 40 and 16 above, 12 + 16 = 28.
  if (single && (format & (kTextVCenter | kTextBottom))) return y - box.top + total;
  return total;
}

}  // namespace

// Both encodings are turned into code points first, so they share the same drawing path.
bool Dc::textOut(int32_t x, int32_t y, std::string_view utf8) { return textOutCp(*st_, x, y, utf8ToCodePoints(utf8)); }
bool Dc::textOut(int32_t x, int32_t y, std::u16string_view utf16) {
  return textOutCp(*st_, x, y, utf16ToCodePoints(utf16));
}

int32_t Dc::drawText(std::string_view utf8, const Rect& box, uint32_t format) {
  return drawTextCp(*st_, utf8ToCodePoints(utf8), box, format);
}
int32_t Dc::drawText(std::u16string_view utf16, const Rect& box, uint32_t format) {
  return drawTextCp(*st_, utf16ToCodePoints(utf16), box, format);
}

// Measuring opens no DrawScope, so it does not depend on the state of the target surface. Without
// a usable font the answer is a zero size.
Size Dc::textExtent(std::string_view utf8) const {
  Font font = effectiveFont(*st_);
  return font ? font.textExtent(utf8) : Size{};
}
Size Dc::textExtent(std::u16string_view utf16) const {
  Font font = effectiveFont(*st_);
  return font ? font.textExtent(utf16ToCodePoints(utf16)) : Size{};
}
int32_t Dc::charWidth(char32_t ch) const {
  Font font = effectiveFont(*st_);
  return font ? font.charWidth(ch) : 0;
}
TextMetrics Dc::textMetrics() const {
  Font font = effectiveFont(*st_);
  return font ? font.metrics() : TextMetrics{};
}

}  // namespace pgfx
