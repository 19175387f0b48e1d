// The program's RLE pictures: header checks, runs, literals and control codes,
// cut to the request's size.
#include "imaging/rle_picture.h"

#include "imaging_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Header of an RLE picture: "RLE", mode, bits per pixel, width, height, 'X'.
Bytes header(uint8_t mode, uint8_t bits, uint16_t w, uint16_t h) {
  // Both sizes are stored high byte first: a width of 300 becomes 1, 44.
  return {'R', 'L', 'E', mode, bits, uint8_t(w >> 8), uint8_t(w), uint8_t(h >> 8), uint8_t(h), 'X'};
}

// draw() writes the bytes to a file, decodes it through request_ and returns the bitmap as text.
// The request stays in the fixture so that a test can go on to inspect the entry's real colours.
class RlePictureTest : public imgtest::DecoderFixture {
 protected:
  // Draws the file at a request of w x h; rows of the entry as text: '.' for
  // pixels never drawn (a new bitmap is black), else the red channel as a
  // character (8-bit pixel values are drawn as colours, red in the low byte).
  std::vector<std::string> draw(const Bytes& bytes, int16_t w, int16_t h, int32_t* result = nullptr) {
    writeBytes("p.rle", bytes);
    // request_.name points into this string, so it has to be a member and must not change while
    // the request is in use.
    file_ = path("p.rle");
    // A fresh request has no entry, so nothing is carried over from an earlier draw.
    request_ = ImageRequest{};
    request_.name = file_.c_str();
    request_.w = w;
    request_.h = h;
    int32_t r = RLE_loadImage(&request_);
    if (result != nullptr) *result = r;
    std::vector<std::string> rows;
    // No entry gives no rows at all, which differs from a blank picture of dots.
    if (request_.entry == nullptr) return rows;
    for (int32_t y = 0; y < h; ++y) {
      std::string row;
      for (int32_t x = 0; x < w; ++x) {
        ColorRef c = request_.entry->bitmap ? gfxtest::colorAt(request_.entry->bitmap, x, y) : 0;
        row += c == 0 ? '.' : char(pgfx::redOf(c));
      }
      rows.push_back(row);
    }
    return rows;
  }
  std::string file_;
  ImageRequest request_;
};

Bytes join(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// In mode 1 a count and a value form a run, and a count of 0 introduces a control code. In mode 2
// bytes are literal pixels until 0xFF, which introduces a run or, with a count of 0, a control
// code. A row jump names the row itself and returns to column 0: jumping to 2 and then to 1 draws
// "cc." on the last row and "b.." on the middle one.
TEST_F(RlePictureTest, ControlCodes) {
  using Rows = std::vector<std::string>;
  struct Case {
    const char* what;
    Bytes bytes;
    // The size asked for, which may differ from the one in the header: a file 9 wide is drawn here
    // at 4.
    int16_t w, h;
    Rows expected;
  } cases[] = {
      {"runs on two rows", join(header(1, 8, 4, 2), {3, 'a', 0, 10, 2, 'b', 0, 255}), 4, 2, {"aaa.", "bb.."}},
      {"skip leaves pixels", join(header(1, 8, 6, 1), {1, 'a', 0, 0xC0, 1, 2, 'b', 0, 255}), 6, 1, {"a..bb."}},
      {"skip of 256 and more", join(header(1, 8, 4, 1), {0, 0xC1, 0, 1, 'a'}), 4, 1, {"...."}},
      {"row jump", join(header(1, 8, 3, 3), {1, 'a', 0, 0x80, 2, 2, 'c', 0, 0x80, 1, 1, 'b'}), 3, 3, {"a..", "b..", "cc."}},
      {"row jump past the height ends", join(header(1, 8, 2, 2), {1, 'a', 0, 0x80, 2, 1, 'b'}), 2, 2, {"a.", ".."}},
      {"LF on the last row ends", join(header(1, 8, 2, 1), {1, 'a', 0, 10, 1, 'b'}), 2, 1, {"a."}},
      {"other control ends", join(header(1, 8, 3, 1), {1, 'a', 0, 5, 1, 'b'}), 3, 1, {"a.."}},
      {"run cut at the drawn width", join(header(1, 8, 3, 2), {10, 'a', 2, 'b', 0, 10, 1, 'c'}), 3, 2, {"aaa", "c.."}},
      {"wider file cut to the request", join(header(1, 8, 9, 1), {2, 'a', 5, 'b', 2, 'c'}), 4, 1, {"aabb"}},
      {"end of the file ends", join(header(1, 8, 3, 1), {2, 'a', 1}), 3, 1, {"aa."}},
      {"escaped literals and runs", join(header(2, 8, 5, 2), {'a', 'b', 0xFF, 3, 'c', 0xFF, 0, 10, 'd', 0xFF, 0, 255}), 5, 2, {"abccc", "d...."}},
      {"literal past the width read whole", join(header(2, 16, 2, 1), {0, 'a', 0, 'b', 0, 'c', 0xFF, 0, 255}), 2, 1, {"ab"}},
      {"mode 3 draws nothing", join(header(3, 8, 2, 1), {2, 'a'}), 2, 1, {".."}},
      {"one bit per pixel refused", join(header(1, 1, 2, 1), {2, 'a'}), 2, 1, {".."}},
      {"no X", Bytes{'R', 'L', 'E', 1, 8, 0, 2, 0, 1, 'Y', 2, 'a'}, 2, 1, {".."}},
  };
  for (const Case& c : cases) {
    int32_t result = -9;
    EXPECT_EQ(draw(c.bytes, c.w, c.h, &result), c.expected) << c.what;
    // A refused header also returns 0; only the blank rows tell it from a drawn picture.
    EXPECT_EQ(result, 0) << c.what;
  }
}

TEST_F(RlePictureTest, WidePixelValuesAreColours) {
  // 24 bits: blue, green, red; 32 bits: the top byte is not a colour.
  draw(join(header(1, 24, 2, 1), {1, 0x30, 0x20, 0x10, 0, 255}), 2, 1);
  // The three bytes form 0x302010, and red is the low byte, 0x10.
  EXPECT_EQ(gfxtest::colorAt(request_.entry->bitmap, 0, 0), pgfx::rgb(0x10, 0x20, 0x30));
  draw(join(header(1, 32, 2, 1), {2, 0xFF, 0xFF, 0xFF, 0xFF}), 2, 1);
  EXPECT_EQ(gfxtest::colorAt(request_.entry->bitmap, 1, 0), 0xFFFFFFu);
}

TEST_F(RlePictureTest, BinaryWhateverTheTextMode) {
  // C3 A9 is one character in UTF-8, so a reader that converted text would change the count or the
  // values.
  Bytes bytes = join(header(1, 8, 3, 1), {2, 0xC3, 1, 0xA9});
  std::vector<std::string> plain = draw(bytes, 3, 1);
  FS_setTextMode(FS_TEXT_UTF8);
  EXPECT_EQ(draw(bytes, 3, 1), plain);
  // The mode is not tied to this fixture, so it is set to 8-bit again before the test ends.
  FS_setTextMode(FS_TEXT_8BIT);
  EXPECT_EQ(plain[0], std::string("\xC3\xC3\xA9"));
}

TEST_F(RlePictureTest, EntryTakesTheRequestsSizeAndTransparentColour) {
  // The file is 2 x 2 while the request below asks for 3 x 2, so the entry's width shows which of
  // the two sizes was used.
  writeBytes("t.rle", join(header(1, 8, 2, 2), {2, 'a'}));
  std::string name = path("t.rle");
  ImageRequest request;
  request.name = name.c_str();
  request.x = 7;
  request.w = 3;
  request.h = 2;
  request.transparentColor = 0x00FF00;
  ASSERT_EQ(RLE_loadImage(&request), 0);
  ASSERT_NE(request.created, nullptr);
  EXPECT_EQ(request.entry->width, 3);
  EXPECT_EQ(request.entry->height, 2);
  EXPECT_EQ(request.entry->x, 7);
  EXPECT_EQ(request.entry->transparentColor, 0x00FF00);
  EXPECT_EQ(GW_ImageDrawDepth(), 0);
  ImageRequest missing;
  missing.name = "/nonexistent.rle";
  // A file that cannot be opened gives -1, unlike a file with a bad header.
  EXPECT_EQ(RLE_loadImage(&missing), -1);
}

}  // namespace
