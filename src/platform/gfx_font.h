#pragma once
// Fonts for text output and measurement. Windows face names are mapped to
// metric-compatible faces installed here ("Arial" -> Liberation Sans, "Times
// New Roman" -> Liberation Serif, "Courier New" -> Liberation Mono, ...);
// other names go through fontconfig. Sizes follow the old convention: a
// positive height is the cell height (ascent + descent) in pixels, a negative
// one the em height. Character widths are the design advances scaled to the
// em size and rounded per character, so a text's extent is the sum of its
// characters' widths.
//
// Fonts work on any thread once the application object (QGuiApplication)
// exists; before that Font::create fails with kErrorNoFontSystem. A Font is a
// shared handle and may be used from several threads.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/gfx_types.h"

namespace pgfx {

struct FontSpec {
  std::string face;         // UTF-8 face name; empty means "Arial"
  int32_t height = 0;       // > 0 cell height, < 0 em height, 0 a default 16-pixel cell
  int32_t weight = 400;     // 100 .. 900; 700 is bold
  bool italic = false;
  bool underline = false;
  bool strikeOut = false;
  bool antialiased = true;  // false draws glyphs with hard edges
};

struct TextMetrics {
  int32_t height = 0;            // ascent + descent
  int32_t ascent = 0;
  int32_t descent = 0;
  int32_t internalLeading = 0;   // height - em height
  int32_t externalLeading = 0;
  int32_t aveCharWidth = 0;
  int32_t maxCharWidth = 0;
};

class Font {
 public:
  Font();  // null handle
  ~Font();
  Font(const Font&);
  Font& operator=(const Font&);
  Font(Font&&) noexcept;
  Font& operator=(Font&&) noexcept;

  // Null with lastError() set when the font system is not ready. Fonts are
  // made once per description: creating one again hands out the same font.
  static Font create(const FontSpec& spec);
  // The installed face a Windows face name maps to ("Arial" -> "Liberation Sans");
  // names without a fixed mapping come back unchanged.
  static std::string mapFaceName(std::string_view face);
  // True once fonts can be made (the application object exists).
  static bool systemReady();

  explicit operator bool() const { return impl_ != nullptr; }
  bool sameAs(const Font& other) const { return impl_ == other.impl_; }

  FontSpec spec() const;
  // Family of the face actually used (e.g. "Liberation Sans").
  std::string resolvedFamily() const;
  TextMetrics metrics() const;
  // Advance width of one character in pixels.
  int32_t charWidth(char32_t ch) const;
  // Width of a text (sum of its characters' widths) and the cell height.
  Size textExtent(std::u32string_view text) const;
  Size textExtent(std::string_view utf8) const;

  struct Impl;
  Impl* impl() const { return impl_.get(); }

 private:
  explicit Font(std::shared_ptr<Impl> impl);
  static Font makeFont(const FontSpec& spec);
  std::shared_ptr<Impl> impl_;
};

// UTF-8 and UTF-16 to code points; invalid sequences become U+FFFD.
std::u32string utf8ToCodePoints(std::string_view utf8);
std::u32string utf16ToCodePoints(std::u16string_view utf16);

}  // namespace pgfx
