// X bitmaps against ImageMagick's reading, and the reader's own rules.
#include "imaging/xbm_reader.h"

#include "imaging_fixture.h"

namespace {

class XbmReaderTest : public imgtest::DecoderFixture {
 protected:
  void SetUp() override {
    DecoderFixture::SetUp();
    makeBuffer(60, 40, 32);
  }
  // Black pixels of the back buffer, relative to (x0, y0).
  std::set<drawtest::Pixel> black(int32_t x0, int32_t y0) {
    std::set<drawtest::Pixel> out;
    for (auto [x, y] : pixelsOf(drawtest::kBlack)) out.insert({x - x0, y - y0});
    return out;
  }
  int32_t drawText(const std::string& name, const std::string& text, int32_t x, int32_t y) {
    lvtest::writeFile(path(name), text);
    return XBM_drawFile(path(name).c_str(), x, y);
  }
};

TEST_F(XbmReaderTest, WhatImageMagickWritesDrawsAsImageMagickReadsIt) {
  convert("-size 37x23 plasma:fractal -seed 11 -monochrome XBM:pic.xbm");
  convert("pic.xbm -depth 8 gray:pic.gray");
  std::string grey = lvtest::readFile(path("pic.gray"));
  ASSERT_EQ(grey.size(), 37u * 23u);
  std::set<drawtest::Pixel> expected;
  for (int y = 0; y < 23; ++y)
    for (int x = 0; x < 37; ++x)
      if (uint8_t(grey[size_t(y * 37 + x)]) == 0) expected.insert({x, y});
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(XBM_drawFile(path("pic.xbm").c_str(), 3, 5), 1);
  EXPECT_EQ(black(3, 5), expected);
}

TEST_F(XbmReaderTest, RowsEndAtTheWidthAndTheRestOfAByteIsPadding) {
  // Width 10: two values a row, the six high bits of the second are padding.
  std::string text =
      "#define tw_width 10\n#define tw_height 2\nstatic unsigned char tw_bits[] = {\n"
      "  0x01, 0xFF, 0x00, 0x02 };\n";
  EXPECT_EQ(drawText("tw.XBM", text, 0, 0), 1);
  EXPECT_EQ(black(0, 0), (std::set<drawtest::Pixel>{{0, 0}, {8, 0}, {9, 0}, {9, 1}}));
}

TEST_F(XbmReaderTest, NamesTokensAndEnds) {
  // A name with 'w' and 'h' before its suffix, decimal and octal values, a
  // token longer than 9 characters (cut: "0x0000000" is 0), no closing brace.
  std::string text =
      "#define hw_what_width 4\n#define hw_what_height 3\nstatic char hw_bits[] = {\n"
      "  5, 010, 0x00000000F1, 0x0F";
  EXPECT_EQ(drawText("hw.xbm", text, 10, 10), 1);
  EXPECT_EQ(black(10, 10), (std::set<drawtest::Pixel>{{0, 0}, {2, 0}, {3, 1}, {0, 3}, {1, 3}, {2, 3}, {3, 3}}));

  clear();
  EXPECT_EQ(drawText("pic.bmp", text, 0, 0), 0);  // not an X bitmap: the caller draws it
  EXPECT_EQ(XBM_drawFile("/nonexistent.xbm", 0, 0), 0);
  EXPECT_EQ(XBM_drawFile(nullptr, 0, 0), 0);
  // Without a width nothing is drawn.
  EXPECT_EQ(drawText("nowidth.xbm", "static char b[] = { 0xFF, 0xFF };", 0, 0), 1);
  EXPECT_TRUE(ink().empty());
}

}  // namespace
