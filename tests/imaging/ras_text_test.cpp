// The stroke font's table, UTF-8 decoding and glyph placement.
#include <cstring>

#include "ras_fixture.h"

using namespace rastest;

namespace {

// The tests drive the stroke font and compare whole outlines as numbers. text() decodes a string
// one code point at a time and draws each glyph onto a single path, so the pen position left by
// one glyph is where the next begins. flat() turns that path into a list of integers, which lets
// two drawings be compared with one equality. glyph() bypasses drawing and reads the font table's
// raw bytes.
class Text : public RasFixture {
 protected:
  // Writes x and y of each point, then -1, then the contour ends. The pen point that follows the
  // last glyph is included, so equal lists also mean equal advances.
  static std::vector<int32_t> flat(const RasPath* p) {
    std::vector<int32_t> out;
    for (int32_t i = 0; i < p->top; ++i) out.insert(out.end(), {p->points[i].x, p->points[i].y});
    out.push_back(-1);
    out.insert(out.end(), p->contourEnds, p->contourEnds + p->contourCount);
    return out;
  }
  static RasPath* text(const char* s, int16_t style = 0) {
    RasPath* path = RAS_newPath();
    path->style = style;
    RAS_moveTo(path, px(3), px(20));
    for (;;) {
      int32_t cp = 0;
      int32_t n = RAS_utf8Decode(s, &cp);
      // Stops at 0, the end of the string, and at -1, an undecodable byte; whatever follows such a
      // byte is not drawn.
      if (n <= 0) break;
      RAS_drawGlyph(path, cp);
      s += n;
    }
    return path;
  }
  // The code point indexes the offsets directly, so it must lie in block 0; the callers stay below
  // 127.
  static const uint8_t* glyph(int32_t cp) { return RAS_font().glyphData + RAS_font().blocks[0].offsets[cp]; }
};

TEST_F(Text, Utf8DecodingFollowsTheLeadByte) {
  struct Case {
    const char* bytes;
    int32_t length;
    int32_t codePoint;
  };
  // C3 A9, for example, gives (0x03 << 6) | 0x29 = 0xE9.
  const Case cases[] = {
      {"", 0, -7},
      {"A", 1, 'A'},
      {"\xC3\xA9", 2, 0xE9},
      {"\xE2\x82\xAC", 3, 0x20AC},
      {"\xF0\x9F\x98\x80", 4, 0x1F600},
      {"\xF8\x88\x80\x80\x80", 5, 0x200000},
      {"\xFC\x84\x80\x80\x80\x80", 6, 0x4000000},
      {"\xC0\x80", 2, 0},  // overlong forms decode as they stand
      {"\xED\xA0\x80", 3, 0xD800},  // so do surrogates
      {"\x80", -1, -7},
      {"\xFE", -1, -7},
      {"\xFF", -1, -7},
      {"\xC3", -1, -7},  // cut short by the terminating zero
      {"\xE2\x82" "A", -1, -7},  // cut short by a non-continuation
  };
  for (const Case& c : cases) {
    // The preset -7 shows that an empty or invalid input leaves the output untouched.
    int32_t cp = -7;
    EXPECT_EQ(RAS_utf8Decode(c.bytes, &cp), c.length) << c.bytes;
    EXPECT_EQ(cp, c.codePoint) << c.bytes;
  }
}

TEST_F(Text, TheFontTableHoldsTheBoxTheExclamationMarkAndEveryPrintableGlyph) {
  const RasFont& f = RAS_font();
  EXPECT_EQ(f.hinting, 1);
  EXPECT_STREQ(f.family, "Default");
  EXPECT_STREQ(f.style, "Roman");
  EXPECT_EQ(f.blockCount, 1);
  // Bytes 0 to 5 are a header: byte 1 is the largest x (24), bytes 4 and 5 count the x hints (2)
  // and y hints (4). The hints follow, then the strokes up to 'e'.
  const int8_t box[] = {0, 24, 0, 0, 2, 4, 0, 24, -42, -21, -15, 0,
                        'm', 0, 0, 'l', 0, -42, 'l', 24, -42, 'l', 24, 0, 'l', 0, 0, 'e'};
  EXPECT_EQ(std::memcmp(glyph(0), box, sizeof box), 0);
  const int8_t bang[] = {0,   4,  0,  0,   3,  3,   0, 2,  4,   -21, -15, 0,  'm', 2,  -42, 'l',
                         2,   -14, 'm', 2,   -4, 'c', 3, -4, 4,   -3,  4,   -2, 'c', 4,  -1,  3,
                         0,   2,  0,  'c', 1,  0,   0, -1, 0,   -2,  'c', 0,  -3,  1,  -4,  2,
                         -4,  'e'};
  EXPECT_EQ(std::memcmp(glyph('!'), bang, sizeof bang), 0);
  for (int32_t cp = 0; cp < 128; ++cp) {
    if (cp < 32 || cp == 127) {
      // Offset 0 is where the box starts, so control codes and 127 share its data.
      EXPECT_EQ(f.blocks[0].offsets[cp], 0) << cp;
    }
  }
  for (int32_t cp = 32; cp < 127; ++cp) {
    const uint8_t* g = glyph(cp);
    ASSERT_LE(g[4], 4) << cp;
    ASSERT_LE(g[5], 7) << cp;
    const auto* hints = reinterpret_cast<const int8_t*>(g + 6);
    for (int i = 1; i < g[4]; ++i) EXPECT_LT(hints[i - 1], hints[i]) << cp;
    // Starts one past the first y hint, because the last x hint and the first y hint are not
    // ordered: 24 is followed by -42 in the box.
    for (int i = g[4] + 1; i < g[4] + g[5]; ++i) EXPECT_LT(hints[i - 1], hints[i]) << cp;
    // Strokes of known commands, inside the glyph's box, ending in 'e' within the table.
    const auto* c = hints + g[4] + g[5];
    int32_t minY = 0;
    while (*c != 'e') {
      // Operand bytes per command, two for each point. An unknown command gives -1, and the
      // assertion then leaves the test before the walk can go astray.
      int n = *c == 'm' || *c == 'l' ? 2 : *c == 'c' ? 6 : *c == '2' ? 4 : -1;
      ASSERT_GT(n, 0) << cp;
      for (int i = 1; i <= n; i += 2) {
        EXPECT_GE(c[i], 0) << cp;
        EXPECT_LE(c[i], g[1]) << cp;
        minY = std::min<int32_t>(minY, c[i + 1]);
      }
      c += n + 1;
      ASSERT_LT(reinterpret_cast<const uint8_t*>(c), f.glyphData + RAS_fontDataSize()) << cp;
    }
    if (cp >= 'A' && cp <= 'Z') {
      EXPECT_EQ(minY, -42) << static_cast<char>(cp);
    }
  }
  EXPECT_EQ(glyph('I')[1], 0);
  EXPECT_EQ(glyph('l')[1], 0);
}

TEST_F(Text, CodePointsOutsideTheBlockDrawTheBox) {
  std::vector<int32_t> box = flat(text("\x01"));
  EXPECT_EQ(flat(text("\xC2\x80")), box);  // 128
  EXPECT_EQ(flat(text("\xE2\x82\xAC")), box);
  EXPECT_NE(flat(text("A")), box);
}

TEST_F(Text, AnInvalidByteEndsTheText) {
  // The literal is split because B would otherwise be read as another hex digit of the escape.
  EXPECT_EQ(flat(text("A\x80" "B")), flat(text("A")));
  EXPECT_EQ(flat(text("A\xE2\x82" "B")), flat(text("A")));
}

TEST_F(Text, HintedGlyphsAdvanceByWholePixelsAndLeaveThePenAsTheLonePoint) {
  RasPath* path = RAS_newPath();
  path->size = px(15.3);
  RAS_moveTo(path, px(2.3), px(20.6));
  RAS_drawGlyph(path, 'A');
  ASSERT_GT(path->contourCount, 0);
  EXPECT_EQ(path->top, path->contourEnds[path->contourCount - 1] + 1);  // the pen point after the outline
  RasPoint after = path->points[path->top - 1];
  EXPECT_EQ(after.x % 16, 0);
  EXPECT_EQ(after.y, 21 * 16);  // rounded pen position
  RAS_drawGlyph(path, ' ');
  RasPoint afterSpace = path->points[path->top - 1];
  EXPECT_EQ(afterSpace.x % 16, 0);
  EXPECT_GT(afterSpace.x, after.x);
  // Bold glyphs are wider and advance farther.
  RasPath* bold = RAS_newPath();
  bold->style = RAS_STYLE_BOLD;
  bold->size = path->size;
  RAS_moveTo(bold, px(2.3), px(20.6));
  RAS_drawGlyph(bold, 'A');
  EXPECT_GT(bold->points[bold->top - 1].x, after.x);
}

TEST_F(Text, TextOnAnEmptyPathStartsAtTheOrigin) {
  RasPath* path = RAS_newPath();
  path->matrix.tx = px(10);
  path->matrix.ty = px(30);
  RAS_drawGlyph(path, 'l');
  // With no moveTo the pen starts at 0, 0, so the matrix alone places the glyph at 10, 30, its
  // strokes rising from that baseline.
  RasBox b = RAS_pathBounds(path);
  EXPECT_GE(b.x0, 10);
  EXPECT_LE(b.y1, 31);
  EXPECT_GE(b.y0, 30 - 12);
}

}  // namespace
