#pragma once
// Drawing contexts: a target surface with a current pen, brush, font, text
// colour, background colour and mode, pen mix, fill mode and clip region, and
// the drawing operations the drawing layer is built on.
//
// Conventions (those of the old platform's device contexts):
// - Coordinates are pixels of the target surface, origin top-left, y down.
// - Rectangles exclude their right and bottom edges (fillRect of
//   {10,10,20,15} fills x 10..19, y 10..14).
// - Everything is drawn without antialiasing, except text (see FontSpec).
// - Pens of width 0 or 1 draw one-pixel lines stepped like Bresenham's
//   algorithm: lineTo leaves out the end point; where the exact line passes
//   half-way between two pixels the one with the smaller minor coordinate is
//   taken, so a line and its reverse light the same pixels.
// - Wider pens are geometric: a line of width w along y = c covers the rows
//   c - w/2 .. c - w/2 + w - 1; caps and joins as the pen says.
// - Every operation draws only inside the clip region (when one is selected)
//   and the surface; a context without a surface draws nothing.
// - Contexts are not thread-safe; use one per thread. Shared surfaces (see
//   Surface::setShared) are locked per operation.
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "platform/gfx_font.h"
#include "platform/gfx_region.h"
#include "platform/gfx_surface.h"
#include "platform/gfx_types.h"

namespace pgfx {

namespace detail {
struct DcState;
}

// Pen dash styles; the dashes apply to one-pixel pens only, wider dashed pens
// draw solid. Pattern lengths in pixels: Dash 18 on 6 off, Dot 3/3,
// DashDot 9/6/3/6, DashDotDot 9/3/3/3/3/3.
enum class PenStyle : uint8_t { Solid, Dash, Dot, DashDot, DashDotDot, Null };
enum class PenCap : uint8_t { Round, Square, Flat };
enum class PenJoin : uint8_t { Round, Bevel, Miter };

struct Pen {
  PenStyle style = PenStyle::Solid;
  int32_t width = 1;  // 0 draws like 1
  ColorRef color = 0;
  PenCap cap = PenCap::Round;
  PenJoin join = PenJoin::Round;

  static Pen solid(ColorRef color, int32_t width = 1) { return Pen{PenStyle::Solid, width, color}; }
  // A geometric pen with flat ends, for lines that must stop at their end points.
  static Pen flat(ColorRef color, int32_t width) { return Pen{PenStyle::Solid, width, color, PenCap::Flat, PenJoin::Round}; }
  static Pen null() { return Pen{PenStyle::Null, 0, 0}; }
};

enum class BrushStyle : uint8_t { Solid, Null };

struct Brush {
  BrushStyle style = BrushStyle::Solid;
  ColorRef color = 0xFFFFFF;

  static Brush solid(ColorRef color) { return Brush{BrushStyle::Solid, color}; }
  static Brush null() { return Brush{BrushStyle::Null, 0}; }
};

enum class BkMode : uint8_t { Transparent, Opaque };
// How pens and brushes combine with the pixels under them.
enum class PenMix : uint8_t { CopyPen, NotDest, XorPen };
enum class FillMode : uint8_t { Alternate, Winding };

// Block-transfer operations: S source, D destination (bitwise on native values).
enum class RasterOp : uint8_t {
  SrcCopy,     // S
  SrcAnd,      // S & D
  SrcPaint,    // S | D
  SrcInvert,   // S ^ D
  SrcErase,    // S & ~D
  NotSrcCopy,  // ~S
  DstInvert,   // ~D
  Blackness,   // 0
  Whiteness,   // all ones
};

enum class GradientDirection : uint8_t { Horizontal, Vertical };

// Text format flags of drawText. The values are the ones page data and the
// drawing code have always passed, so they can be handed on unchanged.
constexpr uint32_t kTextLeft = 0x0;
constexpr uint32_t kTextCenter = 0x1;
constexpr uint32_t kTextRight = 0x2;
constexpr uint32_t kTextVCenter = 0x4;     // single-line only
constexpr uint32_t kTextBottom = 0x8;      // single-line only
constexpr uint32_t kTextWordBreak = 0x10;
constexpr uint32_t kTextSingleLine = 0x20;
constexpr uint32_t kTextNoClip = 0x100;
constexpr uint32_t kTextNoPrefix = 0x800;  // without it "&x" shows x and "&&" shows &

class Dc {
 public:
  Dc();  // no surface: draws nothing
  explicit Dc(Surface target);
  ~Dc();
  Dc(Dc&&) noexcept;
  Dc& operator=(Dc&&) noexcept;
  Dc(const Dc&) = delete;
  Dc& operator=(const Dc&) = delete;

  // The target surface; selecting another keeps pen, brush, font and colours
  // and drops the clip region. Returns the previous surface.
  Surface selectSurface(Surface target);
  const Surface& surface() const;

  Pen selectPen(const Pen& pen);
  const Pen& pen() const;
  Brush selectBrush(const Brush& brush);
  const Brush& brush() const;
  Font selectFont(const Font& font);
  const Font& font() const;

  ColorRef setTextColor(ColorRef color);  // returns the previous one (initially black)
  ColorRef textColor() const;
  ColorRef setBkColor(ColorRef color);    // initially white
  ColorRef bkColor() const;
  BkMode setBkMode(BkMode mode);          // initially Opaque
  BkMode bkMode() const;
  PenMix setPenMix(PenMix mix);           // initially CopyPen
  PenMix penMix() const;
  FillMode setFillMode(FillMode mode);    // initially Alternate
  FillMode fillMode() const;

  // Clip region: a copy of `region` (null removes clipping). Always succeeds.
  void selectClipRegion(const Region* region);
  void selectClipRect(const Rect& rect);
  bool hasClip() const;
  Region clipRegion() const;  // empty when there is none
  bool inClip(int32_t x, int32_t y) const;  // surface and clip region

  // ---- pixels
  // Sets the pixel; returns the colour the surface can show (the native value
  // converted back) or kInvalidColor outside the surface or clip region.
  ColorRef setPixel(int32_t x, int32_t y, ColorRef color);
  ColorRef getPixel(int32_t x, int32_t y) const;

  // ---- lines and shapes with the current pen (outline) and brush (interior)
  void moveTo(int32_t x, int32_t y);
  Point currentPosition() const;
  // Line from the current position to (x, y), which becomes the current position.
  bool lineTo(int32_t x, int32_t y);
  // Connected lines; one-pixel pens leave out the last point only.
  bool polyline(std::span<const Point> points);
  // Filled with the brush (by the fill mode), outlined with the pen. The
  // interior covers the pixels whose centres lie inside the polygon.
  bool polygon(std::span<const Point> points);
  // Ellipse inscribed in the box: with a one-pixel pen the outline touches
  // left, top, right - 1 and bottom - 1.
  bool ellipse(const Rect& box);
  // Rectangle with corners rounded by an ellipse of cornerWidth x cornerHeight.
  bool roundRect(const Rect& box, int32_t cornerWidth, int32_t cornerHeight);
  // Line from the current position to the arc's start, then the arc around
  // (cx, cy); angles in degrees counter-clockwise from the positive x axis
  // (y up), a negative sweep runs clockwise. The arc's end becomes the current
  // position.
  bool angleArc(int32_t cx, int32_t cy, int32_t radius, float startDegrees, float sweepDegrees);

  // ---- fills (pen and pen mix are not used)
  bool fillRect(const Rect& rect, const Brush& brush);
  bool fillRect(const Rect& rect, ColorRef color);
  // Blends a constant colour over the pixels of the rectangle that the clip
  // region shows: new = (old * (255 - a) + colour * a) >> 8 per channel; 255
  // stores the colour, 0 leaves the target as it is. Needs no memory of the
  // rectangle's size, however large it is.
  bool blendFillRect(const Rect& rect, ColorRef color, uint8_t alpha);
  // Two-colour gradient across the rectangle: the first column (row) has
  // `from`, the last one `to`, the ones between c = from + (to - from) * i / (n - 1)
  // per channel, truncated.
  bool gradientFill(const Rect& rect, ColorRef from, ColorRef to, GradientDirection direction);

  // ---- text with the current font, text colour and background mode
  // Draws the text with its cell's top-left corner at (x, y). Opaque mode
  // fills the cell with the background colour first.
  bool textOut(int32_t x, int32_t y, std::string_view utf8);
  bool textOut(int32_t x, int32_t y, std::u16string_view utf16);
  // Draws the text in the box with the kText* flags; returns the height of the
  // text drawn (0 on failure). Lines break at CR, LF and CR LF unless
  // single-line; kTextWordBreak also wraps at spaces to the box width.
  int32_t drawText(std::string_view utf8, const Rect& box, uint32_t format);
  int32_t drawText(std::u16string_view utf16, const Rect& box, uint32_t format);
  // Measures with the current font. A context without a font of its own
  // writes and measures in Arial with a 16-pixel cell; before the font system
  // is ready text is neither drawn nor measured (zeros).
  Size textExtent(std::string_view utf8) const;
  Size textExtent(std::u16string_view utf16) const;
  int32_t charWidth(char32_t ch) const;
  TextMetrics textMetrics() const;

  // ---- block transfers; the source is the surface of `src`. Colour sources
  // drawn into a Mono1 target give 1 where the source pixel equals the source
  // context's background colour, else 0. Mono1 sources drawn into a colour
  // target give this context's text colour for 0 and background colour for 1.
  // A source and target on the same surface may overlap.
  bool bitBlt(int32_t x, int32_t y, int32_t w, int32_t h, const Dc& src, int32_t sx, int32_t sy,
              RasterOp op = RasterOp::SrcCopy);
  // Nearest-neighbour stretch of (sx, sy, sw, sh) onto (x, y, w, h): target
  // pixel i takes source pixel (2i + 1) * sw / (2w).
  bool stretchBlt(int32_t x, int32_t y, int32_t w, int32_t h, const Dc& src, int32_t sx, int32_t sy,
                  int32_t sw, int32_t sh, RasterOp op = RasterOp::SrcCopy);
  // Blends the source (stretched nearest-neighbour when the sizes differ) with
  // a constant alpha: new = (old * (255 - a) + src * a) >> 8 per channel; 255
  // copies, 0 leaves the target as it is. With perPixelAlpha the source must
  // be Bgra32 with premultiplied alpha: s = src * a / 255 (alpha likewise) and
  // new = s + old * (255 - sAlpha) / 255. Fails when the source rectangle is
  // not inside the source surface.
  bool alphaBlend(int32_t x, int32_t y, int32_t w, int32_t h, const Dc& src, int32_t sx, int32_t sy,
                  int32_t sw, int32_t sh, uint8_t constantAlpha, bool perPixelAlpha = false);
  // Draws (part of) a picture scaled into the box with smooth (bilinear)
  // sampling. A Bgra32 picture is taken as premultiplied and drawn over the
  // target; other formats are opaque.
  bool drawImage(const Rect& box, const Surface& picture, const Rect& part);

 private:
  std::unique_ptr<detail::DcState> st_;
};

// The picture scaled to w x h as Dc::drawImage samples it into a box of that size:
// a Bgra32 premultiplied surface, which drawImage draws into such a box with the
// same pixels as the picture itself. Null when memory is short.
Surface scaledPicture(const Surface& picture, int32_t w, int32_t h);

}  // namespace pgfx
