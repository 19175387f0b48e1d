// Windows bitmaps against ImageMagick's reading: 1, 4, 8, 24 bits and RLE8 as
// ImageMagick writes them; 16 and 32 bits, RLE4, core and top-down headers as
// this test writes them.
#include "imaging/bmp_reader.h"

#include "imaging_fixture.h"

namespace {

using imgtest::Picture;
using imgtest::rgba;
using Bytes = std::vector<uint8_t>;

void putLe(Bytes& b, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// File header, a 40-byte info header (or a 12-byte core header), the colour
// table and the pixel data.
Bytes bmpFile(int32_t width, int32_t height, int bits, uint32_t compression, const Bytes& palette, const Bytes& data,
              bool core = false) {
  Bytes b{'B', 'M'};
  uint32_t headerSize = core ? 12 : 40;
  uint32_t offset = 14 + headerSize + uint32_t(palette.size());
  putLe(b, offset + uint32_t(data.size()), 4);
  putLe(b, 0, 4);
  putLe(b, offset, 4);
  putLe(b, headerSize, 4);
  if (core) {
    putLe(b, uint32_t(width), 2);
    putLe(b, uint32_t(height), 2);
    putLe(b, 1, 2);
    putLe(b, uint32_t(bits), 2);
  } else {
    putLe(b, uint32_t(width), 4);
    putLe(b, uint32_t(height), 4);
    putLe(b, 1, 2);
    putLe(b, uint32_t(bits), 2);
    putLe(b, compression, 4);
    putLe(b, uint32_t(data.size()), 4);
    putLe(b, 2835, 4);
    putLe(b, 2835, 4);
    putLe(b, 0, 4);
    putLe(b, 0, 4);
  }
  b.insert(b.end(), palette.begin(), palette.end());
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

class BmpReaderTest : public imgtest::DecoderFixture {
 protected:
  int32_t load(const std::string& name, ImageRequest& request) {
    file_ = path(name);
    request.name = file_.c_str();
    return BMP_loadImage(&request);
  }
  // ImageMagick's reading of a file as opaque RGB.
  Picture magick(const std::string& name, int32_t w, int32_t h) {
    convert(name + " -depth 8 rgb:" + name + ".rgb");
    std::string raw = lvtest::readFile(path(name + ".rgb"));
    Picture p{w, h, {}};
    for (size_t i = 0; i + 2 < raw.size(); i += 3) p.pixels.push_back(rgba(uint8_t(raw[i]), uint8_t(raw[i + 1]), uint8_t(raw[i + 2]), 255));
    return p;
  }
  void expectSameAsMagick(const std::string& name, int32_t w, int32_t h) {
    SCOPED_TRACE(name);
    ImageRequest request;
    ASSERT_EQ(load(name, request), 0);
    ASSERT_NE(request.entry, nullptr);
    EXPECT_EQ(request.w, w);
    EXPECT_EQ(request.h, h);
    Picture ours = entryPicture(*request.entry), theirs = magick(name, w, h);
    EXPECT_TRUE(ours == theirs) << imgtest::firstDifference(ours, theirs);
  }
  int bitsOf(const std::string& name) {
    std::string b = lvtest::readFile(path(name));
    return b.size() > 30 ? uint8_t(b[28]) : -1;
  }
  std::string file_;
};

TEST_F(BmpReaderTest, WhatImageMagickWritesReadsAsImageMagickReadsIt) {
  convert("-size 37x23 plasma:fractal -seed 7 src.ppm");
  struct Case {
    const char* name;
    const char* args;
    int bits;
  } cases[] = {
      {"b1.bmp", "-monochrome BMP3:b1.bmp", 1},
      {"b4.bmp", "-colors 12 -type palette -compress none BMP3:b4.bmp", 4},
      {"b8.bmp", "-colors 200 -type palette -compress none BMP3:b8.bmp", 8},
      {"b24.bmp", "-type truecolor BMP3:b24.bmp", 24},
      {"rle8.bmp", "-colors 60 -type palette -compress rle BMP3:rle8.bmp", 8},
  };
  for (const Case& c : cases) {
    convert(std::string("src.ppm ") + c.args);
    EXPECT_EQ(bitsOf(c.name), c.bits) << c.name;
    expectSameAsMagick(c.name, 37, 23);
  }
}

TEST_F(BmpReaderTest, HandWrittenLayoutsReadAsImageMagickReadsThem) {
  const int w = 5, h = 3;
  // 16 bits, 5-5-5, rows padded to 4 bytes.
  Bytes d16;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) putLe(d16, uint32_t((x * 6) << 10 | (y * 9) << 5 | (x + y * 7)), 2);
    putLe(d16, 0, 2);
  }
  writeBytes("b16.bmp", bmpFile(w, h, 16, 0, {}, d16));
  // 32 bits, the fourth byte ignored.
  Bytes d32;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) d32.insert(d32.end(), {uint8_t(x * 50), uint8_t(y * 80), uint8_t(x * y * 20), 0x55});
  writeBytes("b32.bmp", bmpFile(w, h, 32, 0, {}, d32));
  // 24 bits top-down: the first row in the file is the top one.
  Bytes d24;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) d24.insert(d24.end(), {uint8_t(x * 40), uint8_t(y * 100), 200});
    d24.insert(d24.end(), {0});
  }
  writeBytes("topdown.bmp", bmpFile(w, -h, 24, 0, {}, d24));
  // Core header: three-byte colour table entries.
  Bytes corePalette;
  for (int i = 0; i < 256; ++i) corePalette.insert(corePalette.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i / 2)});
  Bytes d8;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) d8.push_back(uint8_t(x * 40 + y * 3));
    d8.resize(d8.size() + 3, 0);
  }
  writeBytes("core.bmp", bmpFile(w, h, 8, 0, corePalette, d8, true));
  // RLE4: a run alternating two colours, an absolute run of 3 pixels (two
  // bytes, no padding) and of 5 (three bytes and a pad), end of line, end.
  Bytes palette16;
  for (int i = 0; i < 16; ++i) palette16.insert(palette16.end(), {uint8_t(i * 16), uint8_t(i * 8), uint8_t(255 - i * 16), 0});
  Bytes rle4 = {4, 0x12, 0, 3, 0x34, 0x50, 0, 0,   // row 0: 1 2 1 2 | 3 4 5
                0, 5, 0x67, 0x89, 0xA0, 0, 2, 0xBB, 0, 0,  // row 1: 6 7 8 9 A | B B
                7, 0xCD, 0, 1};                     // row 2: C D C D C D C
  writeBytes("rle4.bmp", bmpFile(7, h, 4, 2, palette16, rle4));
  for (const char* name : {"b16.bmp", "b32.bmp", "topdown.bmp", "core.bmp"}) expectSameAsMagick(name, w, h);
  expectSameAsMagick("rle4.bmp", 7, h);
}

TEST_F(BmpReaderTest, BottomUpRowsAndTheirPadding) {
  // 3 x 2 at 24 bits: 9 bytes of pixels and 3 of padding per row.
  Bytes data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0xEE, 0xEE, 0xEE, 10, 11, 12, 13, 14, 15, 16, 17, 18, 0xEE, 0xEE, 0xEE};
  writeBytes("small.bmp", bmpFile(3, 2, 24, 0, {}, data));
  ImageRequest request;
  ASSERT_EQ(load("small.bmp", request), 0);
  Picture p = entryPicture(*request.entry);
  EXPECT_EQ(p.at(0, 1), rgba(3, 2, 1, 255));  // the first row read is the bottom one
  EXPECT_EQ(p.at(2, 1), rgba(9, 8, 7, 255));
  EXPECT_EQ(p.at(0, 0), rgba(12, 11, 10, 255));
}

TEST_F(BmpReaderTest, RefusedHeadersAndSizeOnlyRequests) {
  Bytes ok = bmpFile(2, 2, 24, 0, {}, Bytes(16, 0));
  auto with = [&](size_t at, std::initializer_list<uint8_t> bytes) {
    Bytes b = ok;
    std::copy(bytes.begin(), bytes.end(), b.begin() + long(at));
    return b;
  };
  struct Case {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"magic", with(0, {'B', 'X'})},
      {"compression 3", with(30, {3})},
      {"width 0", with(18, {0, 0, 0, 0})},
      {"height 0", with(22, {0, 0, 0, 0})},
      {"planes 2", with(26, {2})},
      {"2 bits", with(28, {2})},
      {"height -2^31", with(22, {0, 0, 0, 0x80})},
      {"width 8193", with(18, {0x01, 0x20, 0, 0})},
      {"4096 x 8193", with(18, {0, 0x10, 0, 0, 0x01, 0x20, 0, 0})},
      {"header cut short", Bytes(ok.begin(), ok.begin() + 20)},
  };
  for (const Case& c : cases) {
    writeBytes("bad.bmp", c.bytes);
    ImageRequest request;
    EXPECT_EQ(load("bad.bmp", request), -1) << c.what;
    EXPECT_EQ(request.created, nullptr) << c.what;
  }
  writeBytes("size.bmp", bmpFile(300, -200, 8, 0, Bytes(1024, 0), {}));
  ImageRequest size;
  size.flags = IMAGE_SIZE_ONLY;
  EXPECT_EQ(load("size.bmp", size), 0);
  EXPECT_EQ(size.w, 300);
  EXPECT_EQ(size.h, 200);
  EXPECT_EQ(size.entry, nullptr);
  ImageRequest missing;
  missing.name = "/nonexistent.bmp";
  EXPECT_EQ(BMP_loadImage(&missing), -1);
}

TEST_F(BmpReaderTest, ShortFileKeepsTheRowsItHeldAndClosesTheFile) {
  Bytes data;
  for (int y = 0; y < 4; ++y) data.insert(data.end(), {uint8_t(10 + y), 20, 30, 0});
  Bytes file = bmpFile(1, 4, 24, 0, {}, data);
  file.resize(file.size() - 6);  // the last row and a half are missing
  writeBytes("short.bmp", file);
  FileHandle before = FS_open(path("short.bmp").c_str(), "rb");
  FS_close(before);
  ImageRequest request;
  ASSERT_EQ(load("short.bmp", request), 0);
  Picture p = entryPicture(*request.entry);
  EXPECT_EQ(p.at(0, 3), rgba(30, 20, 10, 255));
  EXPECT_EQ(p.at(0, 2), rgba(30, 20, 11, 255));
  EXPECT_EQ(p.at(0, 1), rgba(0, 0, 0, 255));  // never drawn
  EXPECT_EQ(GW_ImageDrawDepth(), 0);
  FileHandle after = FS_open(path("short.bmp").c_str(), "rb");
  EXPECT_EQ(after, before);
  FS_close(after);
}

TEST_F(BmpReaderTest, Rle8RunsRowEndsAndIndicesOutsideTheTable) {
  // One-bit colour table (index 1 red) with RLE8 data: indices past the table
  // draw black. Row 0 (the bottom): a run of 5, an absolute run of 3 with
  // index 200 (padded), then pixels past the width that are dropped.
  Bytes palette = {0, 0, 0, 0, 0, 0, 255, 0};
  Bytes rle = {5, 1, 0, 3, 1, 200, 1, 0, 4, 1, 0, 0,  // bottom row, end of line
               2, 1, 0, 1};                             // top row: a run of 2, end of bitmap
  writeBytes("run.bmp", bmpFile(8, 2, 1, 1, palette, rle));
  ImageRequest request;
  ASSERT_EQ(load("run.bmp", request), 0);
  Picture p = entryPicture(*request.entry);
  const imgtest::Rgba red = rgba(255, 0, 0, 255), black = rgba(0, 0, 0, 255);
  for (int x = 0; x < 8; ++x) EXPECT_EQ(p.at(x, 1), x == 6 ? black : red) << x;
  EXPECT_EQ(p.at(0, 0), red);
  EXPECT_EQ(p.at(1, 0), red);
  EXPECT_EQ(p.at(2, 0), black);  // not drawn: a new bitmap is black
}

}  // namespace
