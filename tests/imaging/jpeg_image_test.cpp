// Loading JPEG files through the file layer into image entries and the back buffer.
#include "imaging/jpeg_image.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "draw/draw_fixture.h"
#include "jpeg_test_support.h"

namespace {

using jpegtest::Picture;

class JpegLoad : public drawtest::DrawFixture {
 protected:
  // A cjpeg file in the test folder; its name.
  std::string make(const std::string& name, int32_t w, int32_t h, const std::string& options) {
    const std::string bytes = jpegtest::makeJpeg(dir, Picture::Photo, w, h, options);
    EXPECT_FALSE(bytes.empty());
    lvtest::writeFile(dir.file(name), bytes);
    return dir.file(name);
  }
  // The reference picture as ColorRef values, row by row.
  std::vector<ColorRef> reference(const std::string& path, bool grey) {
    const std::string pixels = jpegtest::referenceDecode(dir, lvtest::readFile(path));
    std::vector<ColorRef> out;
    const size_t step = grey ? 1 : 3;
    for (size_t i = 0; i + step <= pixels.size(); i += step) {
      const uint8_t r = uint8_t(pixels[i]);
      out.push_back(grey ? pgfx::rgb(r, r, r) : pgfx::rgb(r, uint8_t(pixels[i + 1]), uint8_t(pixels[i + 2])));
    }
    return out;
  }
};

// At 32 bits the rows are converted straight into the bitmap; at other depths
// they go through the row writer.
TEST_F(JpegLoad, RowsLandInTheEntryAsTheReferenceDecodesThem) {
  for (int32_t bpp : {32, 16}) {
    for (bool grey : {false, true}) {
      makeBuffer(40, 30, bpp);
      SCOPED_TRACE(std::to_string(bpp) + " bits");
      const std::string path = make(grey ? "g.jpg" : "c.jpg", 37, 21, grey ? "-grayscale" : "-sample 2x2");
      ImageRequest request;
      request.name = path.c_str();
      request.x = 5;
      request.y = 6;
      ASSERT_EQ(JPEG_loadImage(&request), 0);
      EXPECT_EQ(request.w, 37);
      EXPECT_EQ(request.h, 21);
      ASSERT_NE(request.entry, nullptr);
      ASSERT_TRUE(request.entry->bitmap);
      const std::vector<ColorRef> expected = reference(path, grey);
      ASSERT_EQ(expected.size(), size_t(37 * 21));
      const pgfx::PixelFormat format = request.entry->bitmap.format();
      int32_t wrong = 0;
      for (int32_t y = 0; y < 21; ++y) {
        for (int32_t x = 0; x < 37; ++x) {
          const ColorRef want = pgfx::fromNative(format, pgfx::toNative(format, expected[y * 37 + x]));
          wrong += gfxtest::colorAt(request.entry->bitmap, x, y) != want;
        }
      }
      EXPECT_EQ(wrong, 0) << (grey ? "grey" : "colour");
      // Nothing went to the back buffer.
      EXPECT_TRUE(ink().empty());
      EXPECT_EQ(GW_ImageDrawDepth(), 0);
    }
  }
}

TEST_F(JpegLoad, SizeOnlyRequestNeedsNoScanData) {
  makeBuffer(8, 8);
  const std::string path = make("s.jpg", 300, 200, "-quality 85");
  std::string bytes = lvtest::readFile(path);
  const size_t sos = jpegtest::findMarker(bytes, 0xDA);
  lvtest::writeFile(path, bytes.substr(0, sos + 14));  // the 3-component scan header, no data
  ImageRequest request;
  request.name = path.c_str();
  request.flags = IMAGE_SIZE_ONLY;
  EXPECT_EQ(JPEG_loadImage(&request), 0);
  EXPECT_EQ(request.w, 300);
  EXPECT_EQ(request.h, 200);
  EXPECT_EQ(request.entry, nullptr);
}

TEST_F(JpegLoad, FailuresGiveTheirCodeCloseTheFileAndTellTheConsole) {
  makeBuffer(8, 8);
  struct Case {
    const char* options;
    int32_t expected;
    const char* console;
  } cases[] = {
      {"-arithmetic", JPEG_ERR_ARITHMETIC, "Error: Decoder failed! Error status: -215 (new)\n"},
      {"-sample 4x1", JPEG_ERR_SAMPLING, "Error: Decoder failed! Error status: -226 (begin)\n"},
  };
  logState.consoleCopy = 1;
  for (const Case& c : cases) {
    const std::string path = make("bad.jpg", 16, 16, c.options);
    // More loads than there are local file slots: each failure must close its file.
    for (int i = 0; i < 20; ++i) {
      ImageRequest request;
      request.name = path.c_str();
      testing::internal::CaptureStdout();
      EXPECT_EQ(JPEG_loadImage(&request), c.expected);
      std::fflush(stdout);
      const std::string console = testing::internal::GetCapturedStdout();
      if (i == 0) {
        EXPECT_THAT(console, testing::HasSubstr(c.console));
      }
    }
    EXPECT_THAT(logText(), testing::HasSubstr("Error " + std::to_string(c.expected) + ": JPEG decoder failed!"));
  }
  const std::string missing = dir.file("missing.jpg");
  ImageRequest request;
  request.name = missing.c_str();
  testing::internal::CaptureStdout();
  EXPECT_EQ(JPEG_loadImage(&request), -1);
  EXPECT_THAT(testing::internal::GetCapturedStdout(),
              testing::HasSubstr("Error: Unable to open file \"" + missing + "\" for reading!\n"));
  logState.consoleCopy = 0;

  const std::string good = make("good.jpg", 16, 16, "-quality 85");
  ImageRequest after;
  after.name = good.c_str();
  EXPECT_EQ(JPEG_loadImage(&after), 0);
}

// A new bitmap is not cleared before the rows come: those a failure leaves
// unwritten must still be black, not whatever the memory held.
TEST_F(JpegLoad, RowsAfterAFailureAreBlack) {
  makeBuffer(8, 8);
  const std::string path = make("r.jpg", 64, 64, "-sample 2x2 -restart 1");
  const std::vector<ColorRef> intact = reference(path, false);
  std::string bytes = lvtest::readFile(path);
  // The marker before the third MCU row is out of order: two rows of 16 are drawn.
  const size_t marker = jpegtest::findMarker(bytes, 0xD1);
  ASSERT_NE(marker, std::string::npos);
  bytes[marker + 1] = char(0xD5);
  lvtest::writeFile(path, bytes);
  for (int32_t i = 0; i < 3; ++i) {
    auto* dirt = static_cast<uint8_t*>(std::malloc(100 << 10));
    ASSERT_NE(dirt, nullptr);
    std::memset(dirt, 0x7F, 100 << 10);
    asm volatile("" : : "r"(dirt) : "memory");
    std::free(dirt);
    ImageRequest request;
    request.name = path.c_str();
    EXPECT_EQ(JPEG_loadImage(&request), JPEG_ERR_RESTART);
    ASSERT_NE(request.entry, nullptr);
    int32_t wrong = 0;
    for (int32_t y = 0; y < 64; ++y) {
      for (int32_t x = 0; x < 64; ++x)
        wrong += gfxtest::colorAt(request.entry->bitmap, x, y) != (y < 32 ? intact[y * 64 + x] : pgfx::rgb(0, 0, 0));
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(GW_ImageDrawDepth(), 0);
  }
}

TEST_F(JpegLoad, TruncatedFileDrawsItsFirstRows) {
  makeBuffer(8, 8);
  const std::string path = make("t.jpg", 64, 64, "-quality 85");
  const std::vector<ColorRef> intact = reference(path, false);
  const std::string bytes = lvtest::readFile(path);
  const size_t sos = jpegtest::findMarker(bytes, 0xDA);
  lvtest::writeFile(path, bytes.substr(0, sos + (bytes.size() - sos) * 6 / 10));
  ImageRequest request;
  request.name = path.c_str();
  const int32_t result = JPEG_loadImage(&request);
  EXPECT_TRUE(result == 0 || result == JPEG_ERR_CORRUPT_DATA) << result;
  ASSERT_NE(request.entry, nullptr);
  // The first MCU row (16 rows) came from intact data.
  for (int32_t y = 0; y < 16; ++y) {
    for (int32_t x = 0; x < 64; ++x) ASSERT_EQ(gfxtest::colorAt(request.entry->bitmap, x, y), intact[y * 64 + x]);
  }
}

}  // namespace

namespace {

// A memory stream hands out one appended piece per read; a short read is not the end.
TEST_F(JpegLoad, MemoryStreamOfSeveralPiecesDecodesWhole) {
  makeBuffer(8, 8);
  const std::string path = make("m.jpg", 48, 40, "-quality 85");
  const std::string bytes = lvtest::readFile(path);
  const FileHandle stream = FS_openMemoryStream(nullptr);
  ASSERT_GT(stream, 0);
  for (size_t at = 0; at < bytes.size(); at += 700) {
    ASSERT_NE(FS_chainAppend(stream, bytes.data() + at, int32_t(std::min<size_t>(700, bytes.size() - at))), nullptr);
  }
  ImageRequest request;
  request.name = "m.jpg";
  ASSERT_EQ(JPEG_loadFromHandle(&request, stream), 0);
  const std::vector<ColorRef> expected = reference(path, false);
  ASSERT_NE(request.entry, nullptr);
  for (int32_t y = 0; y < 40; ++y) {
    for (int32_t x = 0; x < 48; ++x) ASSERT_EQ(gfxtest::colorAt(request.entry->bitmap, x, y), expected[y * 48 + x]);
  }
  // The stream was closed: both streams can be opened again.
  const FileHandle a = FS_openMemoryStream(nullptr);
  const FileHandle b = FS_openMemoryStream(nullptr);
  EXPECT_GT(a, 0);
  EXPECT_GT(b, 0);
  FS_closeMemoryStream(a);
  FS_closeMemoryStream(b);
}

}  // namespace
