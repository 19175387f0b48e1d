// Fonts, text measurement and text output, including from a worker thread.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "gfx_test_util.h"

using namespace pgfx;
using gfxtest::kWhite;
using gfxtest::Canvas;
using gfxtest::boundsOf;
using gfxtest::picture;
using gfxtest::pixelsNot;

namespace {

constexpr ColorRef kBlack = 0;

// Shared set-up for the text tests. The helpers paint on a fresh white canvas each time, so no
// test depends on pixels or selections left by another.
class Text : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite, because creating a font needs the application
  // object. The call returns at once if an application already exists.
  static void SetUpTestSuite() { gfxtest::ensureGuiApplication(); }

  // The check is not fatal: a font that could not be made is reported here and the calling test
  // carries on with it.
  static Font arial(int32_t height) {
    Font f = Font::create(FontSpec{"Arial", height});
    EXPECT_TRUE(f);
    return f;
  }
  // Everything that is not the background, after drawing in a fresh canvas.
  template <typename Draw>
  static std::set<gfxtest::Pixel> ink(int32_t w, int32_t h, Draw&& draw) {
    Canvas c(w, h);
    c.dc.selectFont(arial(15));
    c.dc.setTextColor(kBlack);
    // With an opaque background, the cell's fill could count as ink whenever its colour is not
    // white.
    c.dc.setBkMode(BkMode::Transparent);
    // The callback runs after the defaults are set, so it can still add a clip or change a setting
    // for its own drawing.
    draw(c.dc);
    // Blended edge pixels count as ink too, since anything that is not exactly white is collected.
    return pixelsNot(c.surface, kWhite);
  }
};

// The lookup ignores case, an empty name gets the sans face, and a name without an entry passes
// through unchanged.
TEST_F(Text, WindowsFaceNamesMapToMetricCompatibleFaces) {
  struct Case {
    const char* asked;
    const char* mapped;
  } cases[] = {{"Arial", "Liberation Sans"},         {"ARIAL", "Liberation Sans"},
               {"Times New Roman", "Liberation Serif"}, {"courier new", "Liberation Mono"},
               {"Tahoma", "DejaVu Sans"},            {"", "Liberation Sans"},
               {"Some Face", "Some Face"}};
  for (const Case& c : cases) EXPECT_EQ(Font::mapFaceName(c.asked), c.mapped) << c.asked;

  // mapFaceName only translates names; resolvedFamily tells which family was really found, so
  // these checks need the Liberation fonts to be installed.
  EXPECT_EQ(arial(15).resolvedFamily(), "Liberation Sans");
  EXPECT_EQ(Font::create(FontSpec{"Times New Roman", 15}).resolvedFamily(), "Liberation Serif");
  EXPECT_EQ(Font::create(FontSpec{"Courier New", 15}).resolvedFamily(), "Liberation Mono");
  Font unknown = Font::create(FontSpec{"No Such Face At All", 15});
  ASSERT_TRUE(unknown);
  // Which family stands in for an unknown face is left open; it only has to be a real, named one.
  EXPECT_FALSE(unknown.resolvedFamily().empty());
}

// A positive height is split completely into ascent and descent. A negative one gives the em: -20
// means 20 * 2288 / 2048 = 22.34, reported as a cell of 22.
TEST_F(Text, PositiveHeightIsTheCellNegativeTheEm) {
  for (int32_t h : {10, 15, 23, 40}) {
    TextMetrics m = arial(h).metrics();
    EXPECT_EQ(m.height, h);
    EXPECT_EQ(m.ascent + m.descent, h);
    EXPECT_GT(m.ascent, m.descent);
    EXPECT_GT(m.internalLeading, 0);
    EXPECT_GT(m.aveCharWidth, 0);
  }
  // Arial's cell is 2288/2048 of its em.
  EXPECT_EQ(Font::create(FontSpec{"Arial", -20}).metrics().height, 22);
  // Height 0 selects the default cell of 16, the same height a context without a selected font
  // reports.
  EXPECT_EQ(Font::create(FontSpec{"Arial", 0}).metrics().height, 16);
}

TEST_F(Text, ArialExtentsAreThoseOfLiberationSans) {
  Font a = arial(15);
  Font l = Font::create(FontSpec{"Liberation Sans", 15});
  const char* samples[] = {"Hello, World", "0123456789", "Temperatur 23,5 °C", "WWWiii"};
  // Whole sizes are compared, so both the width and the line height must agree.
  for (const char* s : samples) EXPECT_EQ(a.textExtent(s), l.textExtent(s)) << s;
  // Design advances rounded per character: H10 e7 l3 l3 o7 ,4 space4 W13 o7 r4 l3 d7.
  EXPECT_EQ(a.textExtent("Hello, World"), (Size{72, 15}));
  EXPECT_EQ(a.charWidth(U'W'), 13);
  EXPECT_EQ(a.charWidth(U'i'), 3);
}

TEST_F(Text, ExtentIsTheSumOfCharacterWidths) {
  Font f = arial(21);
  // The text has 10 characters but 14 bytes in UTF-8, so measuring by byte instead of by character
  // would give a different sum.
  std::u32string text = U"Mäßig 42 €";
  int32_t sum = 0;
  for (char32_t ch : text) sum += f.charWidth(ch);
  // Equality with the plain sum means that no kerning or other pair adjustment may enter the
  // extent. The UTF-32, UTF-8 and UTF-16 forms must all agree on it.
  EXPECT_EQ(f.textExtent(text).cx, sum);
  EXPECT_EQ(f.textExtent("Mäßig 42 €").cx, sum);
  // Empty text has no width but keeps the full line height.
  EXPECT_EQ(f.textExtent(""), (Size{0, 21}));

  Canvas c(4, 4);
  c.dc.selectFont(f);
  EXPECT_EQ(c.dc.textExtent(u"Mäßig 42 €").cx, sum);
  EXPECT_EQ(c.dc.charWidth(U'M'), f.charWidth(U'M'));
}

TEST_F(Text, BoldIsWiderAndStylesChangeThePicture) {
  Font plain = arial(15);
  Font bold = Font::create(FontSpec{"Arial", 15, 700});
  EXPECT_GT(bold.textExtent("Hello, World").cx, plain.textExtent("Hello, World").cx);

  // Returns the bytes of the whole surface, so two styles compare as different as soon as one
  // pixel differs.
  auto drawnWith = [](const FontSpec& spec) {
    Canvas c(80, 24);
    c.dc.selectFont(Font::create(spec));
    c.dc.setBkMode(BkMode::Transparent);
    c.dc.textOut(2, 2, "Hello");
    return c.surface.dibBytes();
  };
  std::vector<uint8_t> base = drawnWith(FontSpec{"Arial", 15});
  EXPECT_NE(drawnWith(FontSpec{"Arial", 15, 400, true}), base);
  std::vector<uint8_t> underlined = drawnWith(FontSpec{"Arial", 15, 400, false, true});
  EXPECT_NE(underlined, base);
  EXPECT_NE(drawnWith(FontSpec{"Arial", 15, 400, false, false, true}), base);

  // The underline is a solid run below the baseline across the whole text.
  Canvas c(80, 24);
  Font u = Font::create(FontSpec{"Arial", 15, 400, false, true});
  c.dc.selectFont(u);
  c.dc.setBkMode(BkMode::Transparent);
  c.dc.textOut(2, 2, "Hello");
  int32_t width = u.textExtent("Hello").cx;
  bool found = false;
  // Searches the rows from the baseline to the end of the cell. With the text at y = 2 and a cell
  // of 15, the last row tried is 16.
  for (int32_t y = 2 + u.metrics().ascent; y < 2 + u.metrics().height && !found; ++y) {
    bool full = true;
    // One pixel that is not pure black rejects the row, so a half-blended line does not count. No
    // text colour is set, so this also relies on black being the default.
    for (int32_t x = 2; x < 2 + width; ++x) full = full && gfxtest::colorAt(c.surface, x, y) == kBlack;
    found = full;
  }
  EXPECT_TRUE(found) << picture(c.surface, kWhite);
}

TEST_F(Text, TextOutStaysInItsCellAndOpaqueModeFillsIt) {
  Font f = arial(15);
  Size ext = f.textExtent("Hello");
  std::set<gfxtest::Pixel> drawn = ink(100, 40, [](Dc& dc) { dc.textOut(10, 5, "Hello"); });
  // boundsOf gives a default rectangle for an empty set, so the bounds below mean something only
  // if there is ink.
  ASSERT_FALSE(drawn.empty());
  Rect b = boundsOf(drawn);
  EXPECT_GE(b.left, 10);
  // The extra 1 lets the last glyph overhang its advance by one pixel. The right bound is
  // exclusive, so the last inked column may be 10 + ext.cx.
  EXPECT_LE(b.right, 10 + ext.cx + 1);
  EXPECT_GE(b.top, 5);
  EXPECT_LE(b.bottom, 5 + ext.cy);

  Canvas c(100, 40);
  c.dc.selectFont(f);
  c.dc.setBkColor(rgb(0, 255, 0));
  c.dc.setBkMode(BkMode::Opaque);
  c.dc.textOut(10, 5, "Hello");
  // Two opposite corners of the cell must show the fill, which works because no glyph of this text
  // covers them. The two checks after them look just outside the cell, where the canvas must stay
  // white.
  EXPECT_EQ(gfxtest::colorAt(c.surface, 10, 5), rgb(0, 255, 0));
  EXPECT_EQ(gfxtest::colorAt(c.surface, 10 + ext.cx - 1, 5 + ext.cy - 1), rgb(0, 255, 0));
  EXPECT_EQ(gfxtest::colorAt(c.surface, 10 + ext.cx, 5), kWhite);
  EXPECT_EQ(gfxtest::colorAt(c.surface, 9, 5), kWhite);
}

// The box spans 10 to 110 and 10 to 50, so its centre is (10 + 110) / 2 = 60 across and (10 + 50)
// / 2 = 30 down.
TEST_F(Text, DrawTextAlignsInTheBox) {
  const Rect box{10, 10, 110, 50};
  struct Case {
    uint32_t flags;
    // expected ink centre, or -1 when not checked
    int32_t centreX;
    int32_t centreY;
  } cases[] = {
      {kTextSingleLine | kTextCenter | kTextVCenter, 60, 30},
      {kTextSingleLine | kTextCenter, 60, -1},
      {kTextSingleLine | kTextVCenter, -1, 30},
  };
  for (const Case& c : cases) {
    Rect b = boundsOf(ink(130, 70, [&](Dc& dc) { dc.drawText("HHHH", box, c.flags | kTextNoPrefix); }));
    if (c.centreX >= 0) {
      // The tolerance covers side bearings and rounding. The vertical one is wider, because
      // capitals do not sit exactly in the middle of their cell.
      EXPECT_NEAR((b.left + b.right) / 2.0, c.centreX, 1.5) << c.flags;
    }
    if (c.centreY >= 0) {
      EXPECT_NEAR((b.top + b.bottom) / 2.0, c.centreY, 2.5) << c.flags;
    }
  }
  Rect left = boundsOf(ink(130, 70, [&](Dc& dc) { dc.drawText("HHHH", box, kTextSingleLine); }));
  EXPECT_LE(left.left, 12);
  // Capitals start below the top of the cell, so up to 4 pixels are allowed between the box's top
  // and the ink.
  EXPECT_LE(left.top, 14);
  Rect right = boundsOf(ink(130, 70, [&](Dc& dc) { dc.drawText("HHHH", box, kTextSingleLine | kTextRight); }));
  EXPECT_LE(right.right, 110);
  EXPECT_GE(right.right, 107);
  Rect bottom = boundsOf(ink(130, 70, [&](Dc& dc) { dc.drawText("HHHH", box, kTextSingleLine | kTextBottom); }));
  EXPECT_LE(bottom.bottom, 50);
  // H has no descender, so the ink may end up to 5 pixels above the box's bottom although the cell
  // itself touches it.
  EXPECT_GE(bottom.bottom, 45);
}

TEST_F(Text, DrawTextReturnsTheHeightAndSplitsLines) {
  Canvas c(100, 100);
  c.dc.selectFont(arial(15));
  c.dc.setBkMode(BkMode::Transparent);
  EXPECT_EQ(c.dc.drawText("one", {0, 0, 100, 100}, kTextSingleLine), 15);
  // Three lines of 15 make 45, so "\r\n" counts as one break. With kTextSingleLine the break adds
  // no line and the result stays 15.
  EXPECT_EQ(c.dc.drawText("one\ntwo\r\nthree", {0, 0, 100, 100}, 0), 45);
  EXPECT_EQ(c.dc.drawText("one\ntwo", {0, 0, 100, 100}, kTextSingleLine), 15);
  // The result is the distance from the box's top to the text's bottom, not just the text height:
  // (41 - 15) / 2 = 13 above the line, plus 15. Bottom alignment in a box of 40 gives 25 + 15 =
  // 40.
  EXPECT_EQ(c.dc.drawText("x", {0, 0, 100, 41}, kTextSingleLine | kTextVCenter), 13 + 15);
  EXPECT_EQ(c.dc.drawText("x", {0, 0, 100, 40}, kTextSingleLine | kTextBottom), 40);

  // word break: "aaa bbb" in a box narrower than both words takes two lines
  Font f = arial(15);
  // Wide enough for "aaa" but one letter short of "aaa bbb", so the break has to fall at the
  // space.
  int32_t oneWord = f.textExtent("aaa bb").cx;
  EXPECT_EQ(c.dc.drawText("aaa bbb", {0, 0, oneWord, 100}, kTextWordBreak), 30);

  std::set<gfxtest::Pixel> two = ink(100, 60, [](Dc& dc) { dc.drawText("H\nH", {0, 0, 100, 60}, 0); });
  Rect b = boundsOf(two);
  // Ink below row 15 proves that the second line was drawn; the limit of 30 is two cells.
  EXPECT_GT(b.bottom, 15);
  EXPECT_LE(b.bottom, 30);
}

TEST_F(Text, PrefixCharactersUnlessTurnedOff) {
  Font f = arial(15);
  Canvas a(100, 30), b(100, 30);
  for (Canvas* c : {&a, &b}) {
    c->dc.selectFont(f);
    c->dc.setBkMode(BkMode::Transparent);
  }
  a.dc.drawText("&Save", {0, 0, 100, 30}, kTextSingleLine);
  b.dc.drawText("Save", {0, 0, 100, 30}, kTextSingleLine | kTextNoPrefix);
  // Equal bytes mean that the ampersand is dropped and also that no underline is drawn under the
  // S.
  EXPECT_EQ(a.surface.dibBytes(), b.surface.dibBytes());
  std::set<gfxtest::Pixel> literal =
      ink(100, 30, [](Dc& dc) { dc.drawText("&Save", {0, 0, 100, 30}, kTextSingleLine | kTextNoPrefix); });
  // Here the ampersand is drawn as a character, which pushes the right edge of the ink outwards.
  EXPECT_NE(boundsOf(literal).right, boundsOf(pixelsNot(b.surface, kWhite)).right);
}

TEST_F(Text, TheBoxAndTheClipRegionClipText) {
  const Rect box{20, 10, 40, 30};
  std::set<gfxtest::Pixel> clipped =
      ink(120, 40, [&](Dc& dc) { dc.drawText("A long line of text", box, kTextSingleLine); });
  ASSERT_FALSE(clipped.empty());
  for (const auto& p : clipped) EXPECT_TRUE(box.contains(p.first, p.second)) << p.first << "," << p.second;

  std::set<gfxtest::Pixel> free = ink(120, 40, [&](Dc& dc) {
    dc.drawText("A long line of text", box, kTextSingleLine | kTextNoClip);
  });
  // Shows that the text really is longer than the box, so the clipped result above is due to the
  // clipping.
  EXPECT_GT(boundsOf(free).right, 40);

  std::set<gfxtest::Pixel> region = ink(120, 40, [](Dc& dc) {
    dc.selectClipRect({0, 0, 30, 40});
    dc.textOut(2, 2, "A long line of text");
  });
  EXPECT_LE(boundsOf(region).right, 30);
  EXPECT_FALSE(region.empty());
}

// No font is selected here; measuring and drawing must both fall back to Arial with a cell of 16.
TEST_F(Text, WithoutAFontTheDefaultArialIsUsed) {
  Canvas c(100, 30);
  c.dc.setBkMode(BkMode::Transparent);
  EXPECT_TRUE(c.dc.textOut(2, 2, "Hi"));
  EXPECT_FALSE(pixelsNot(c.surface, kWhite).empty());
  EXPECT_EQ(c.dc.textMetrics().height, 16);
  EXPECT_EQ(c.dc.textExtent("Hi"), Font::create(FontSpec{"Arial", 16}).textExtent("Hi"));
}

TEST_F(Text, DrawsOnSixteenBitSurfacesAndWithoutAntialiasing) {
  Canvas c(60, 20, PixelFormat::Rgb565);
  // The last flag turns antialiasing off, so a pixel is either background or the full text colour.
  c.dc.selectFont(Font::create(FontSpec{"Arial", 15, 400, false, false, false, false}));
  c.dc.setBkMode(BkMode::Transparent);
  c.dc.setTextColor(rgb(255, 0, 0));
  c.dc.textOut(1, 1, "Hello");
  std::set<gfxtest::Pixel> drawn = pixelsNot(c.surface, kWhite);
  ASSERT_FALSE(drawn.empty());
  // Red and white use only the lowest and highest channel values, which five and six bits hold
  // exactly, so no tolerance is needed.
  for (const auto& p : drawn) EXPECT_EQ(gfxtest::colorAt(c.surface, p.first, p.second), rgb(255, 0, 0));
}

TEST_F(Text, AFontIsMadeOncePerDescription) {
  Font a = arial(15);
  // sameAs compares the underlying font, so an equal description must lead back to the one already
  // made, while a changed underline flag must not.
  EXPECT_TRUE(arial(15).sameAs(a));
  FontSpec underlined{"Arial", 15};
  underlined.underline = true;
  Font u = Font::create(underlined);
  EXPECT_FALSE(u.sameAs(a));
  EXPECT_TRUE(Font::create(underlined).sameAs(u));
  // The same face spelt differently is kept apart: spec() hands back the name given.
  EXPECT_EQ(Font::create(FontSpec{"arial", 15}).spec().face, "arial");
}

// Glyphs come from the font's cache after their first use: the same text drawn
// again elsewhere, and cut by clip rectangles, gives the same pixels as the
// first drawing, on every pixel format.
TEST_F(Text, CachedGlyphsDrawAlikeOnEveryFormatAndThroughClips) {
  FontSpec italic{"Arial", 18};
  italic.italic = true;
  italic.underline = true;
  Font font = Font::create(italic);
  // Draws the same text each time, varying only the format, the horizontal shift and the clip. A
  // null clip leaves the canvas unclipped.
  auto draw = [&](PixelFormat format, int32_t dx, const Region* clip) {
    Canvas c(70, 24, format);
    c.dc.selectFont(font);
    c.dc.setBkMode(BkMode::Transparent);
    c.dc.setTextColor(rgb(200, 0, 40));
    c.dc.selectClipRegion(clip);
    c.dc.textOut(2 + dx, 2, "Wavy fj");
    return c.surface;
  };
  Surface first = draw(PixelFormat::Bgrx32, 0, nullptr);
  ASSERT_FALSE(pixelsNot(first, kWhite).empty());
  Surface moved = draw(PixelFormat::Bgrx32, 3, nullptr);
  // An L shape: full width in rows 0 to 11, but only columns 0 to 32 below. Glyphs are thus cut
  // along both directions and by more than one rectangle.
  Region halves = Region(Rect{0, 0, 70, 12}).united(Region(Rect{0, 12, 33, 24}));
  Surface clipped = draw(PixelFormat::Bgrx32, 0, &halves);
  for (int32_t y = 0; y < 24; ++y)
    for (int32_t x = 0; x < 70; ++x) {
      // Column x of the first drawing lies at x + 3 in the moved one, so columns 67 to 69 have no
      // partner.
      if (x + 3 < 70) {
        ASSERT_EQ(gfxtest::colorAt(moved, x + 3, y), gfxtest::colorAt(first, x, y)) << x << "," << y;
      }
      ColorRef want = halves.contains(x, y) ? gfxtest::colorAt(first, x, y) : kWhite;
      ASSERT_EQ(gfxtest::colorAt(clipped, x, y), want) << x << "," << y;
    }

  struct FormatCase {
    PixelFormat format;
    int32_t channelTolerance;  // five-bit channels round the old and the blended colour
  };
  for (FormatCase fc : {FormatCase{PixelFormat::Bgra32, 0}, FormatCase{PixelFormat::Bgr24, 0},
                        FormatCase{PixelFormat::Rgb565, 12}, FormatCase{PixelFormat::Rgb555, 12}}) {
    Surface other = draw(fc.format, 0, nullptr);
    for (int32_t y = 0; y < 24; ++y)
      for (int32_t x = 0; x < 70; ++x) {
        ColorRef a = gfxtest::colorAt(first, x, y), b = gfxtest::colorAt(other, x, y);
        // Channels are compared one by one; as whole numbers, a difference of 8 in the top channel
        // would count as 0x080000.
        for (int shift : {0, 8, 16})
          ASSERT_LE(std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)), fc.channelTolerance)
              << int(fc.format) << " at " << x << "," << y;
      }
  }
  // A blended pixel of a surface with alpha stays opaque.
  Surface withAlpha = draw(PixelFormat::Bgra32, 0, nullptr);
  // Alpha is the top byte of the native pixel. The channel comparison above does not look at it,
  // so it is checked here.
  for (int32_t y = 0; y < 24; ++y)
    for (int32_t x = 0; x < 70; ++x) ASSERT_EQ(withAlpha.nativePixel(x, y) >> 24, 0xFFu) << x << "," << y;
}

// The worker thread draws and measures text; it must see the same fonts.
TEST_F(Text, WorksFromAWorkerThread) {
  Size mainExtent = arial(15).textExtent("Worker text");
  Surface surface = Surface::create(120, 30, PixelFormat::Bgrx32);
  Size threadExtent;
  bool drawn = false;
  // The worker writes to these locals by reference. They must outlive it and may be read only
  // after join, which also makes its writes visible without a lock.
  std::thread worker([&] {
    Dc dc(surface);
    dc.fillRect({0, 0, 120, 30}, kWhite);
    dc.selectFont(Font::create(FontSpec{"Arial", 15}));
    dc.setBkMode(BkMode::Transparent);
    threadExtent = dc.textExtent("Worker text");
    drawn = dc.textOut(2, 2, "Worker text");
  });
  worker.join();
  EXPECT_TRUE(drawn);
  EXPECT_EQ(threadExtent, mainExtent);
  EXPECT_FALSE(pixelsNot(surface, kWhite).empty());

  // two threads sharing one font
  Font shared = arial(15);
  // Sized before the threads start, so each one writes its own element and the vector never
  // reallocates under them.
  std::vector<std::vector<uint8_t>> results(2);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&, i] {
      // Repeated so that the two threads overlap in their use of the shared font. Each round has
      // its own canvas, and only the last result is kept.
      for (int round = 0; round < 20; ++round) {
        Canvas c(120, 30);
        c.dc.selectFont(shared);
        c.dc.textOut(2, 2, "Sharing fonts");
        results[size_t(i)] = c.surface.dibBytes();
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(results[0], results[1]);
}

}  // namespace
