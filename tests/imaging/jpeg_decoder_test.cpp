// The decoder core against djpeg's accurate integer decode, byte for byte, over
// files made by cjpeg with every layout the decoder takes.
#include <gtest/gtest.h>

#include "jpeg_test_support.h"

using jpegtest::Picture;

namespace {

// The width and height both size the generated picture and are what the decoder must report;
// options go to cjpeg unchanged.
struct Case {
  const char* name;
  Picture picture;
  int32_t width;
  int32_t height;
  const char* options;
};

// Most sizes lie just past a block edge, so the last blocks are only partly used. With 2x2
// sampling an MCU covers 16x16 pixels, so 33x17 takes 3x2 MCUs and the last column and row of them
// supply one pixel line each.
const Case kCases[] = {
    {"Photo1x1Baseline", Picture::Photo, 1, 1, "-quality 85"},
    {"Photo7x5Grey", Picture::Photo, 7, 5, "-grayscale -quality 85"},
    {"Photo7x5Sample2x2", Picture::Photo, 7, 5, "-sample 2x2 -quality 85"},
    {"Photo17x9Sample1x1", Picture::Photo, 17, 9, "-sample 1x1 -quality 100"},
    {"Photo17x9Sample2x1", Picture::Photo, 17, 9, "-sample 2x1 -quality 5"},
    {"Photo17x9Sample1x2", Picture::Photo, 17, 9, "-sample 1x2 -quality 85"},
    {"Photo33x17Sample2x2", Picture::Photo, 33, 17, "-sample 2x2 -quality 100"},
    {"Photo33x17Progressive", Picture::Photo, 33, 17, "-progressive -quality 85"},
    {"Photo33x17ProgressiveGrey", Picture::Photo, 33, 17, "-progressive -grayscale -quality 100"},
    {"Photo33x17Restart", Picture::Photo, 33, 17, "-restart 1 -quality 85"},
    {"Photo33x17RestartProgressive", Picture::Photo, 33, 17, "-restart 1 -progressive -sample 1x2"},
    {"Flat33x17Optimize", Picture::Flat, 33, 17, "-optimize -quality 5"},
    {"Flat17x9Grey", Picture::Flat, 17, 9, "-grayscale -quality 100"},
    {"Photo33x17SeparateScans", Picture::Photo, 33, 17, "-scans separate -sample 2x2 -quality 85"},
    {"Photo33x17SeparateScansRestart", Picture::Photo, 33, 17, "-scans separate -sample 1x2 -restart 1B"},
    {"Photo1921x1081Baseline", Picture::Photo, 1921, 1081, "-quality 85"},
    {"Photo1921x1081Sample1x1", Picture::Photo, 1921, 1081, "-sample 1x1 -quality 100"},
    {"Photo1921x1081Progressive", Picture::Photo, 1921, 1081, "-progressive -quality 85"},
    {"Photo1921x1081Grey", Picture::Photo, 1921, 1081, "-grayscale -optimize -quality 5"},
    {"Flat1921x1081Restart", Picture::Flat, 1921, 1081, "-restart 1 -sample 2x1 -quality 85"},
    {"Flat1921x1081Sample1x2Progressive", Picture::Flat, 1921, 1081, "-progressive -sample 1x2 -quality 100"},
};

// GoogleTest finds this by argument lookup and prints the case name instead of the struct's raw
// bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class JpegMatchesReference : public ::testing::TestWithParam<Case> {};

// The reference is decoded once per case, and each way of decoding must reproduce that same
// string.
TEST_P(JpegMatchesReference, EveryByteEqualsDjpeg) {
  const Case& c = GetParam();
  lvtest::TempDir dir;
  const std::string jpeg = jpegtest::makeJpeg(dir, c.picture, c.width, c.height, c.options);
  ASSERT_FALSE(jpeg.empty());
  const std::string expected = jpegtest::referenceDecode(dir, jpeg);
  // An empty reference would otherwise equal a decode that delivered nothing.
  ASSERT_FALSE(expected.empty());

  // Whole buffer at once, in small uneven pieces across the input buffer's
  // refills, and with the rows converted straight into bitmap rows.
  struct Way {
    size_t step;
    // Both settings are held to the same expected bytes, so decodeAll must return one pixel layout
    // for either.
    bool bitmapRows;
  };
  for (const Way way : {Way{size_t(1) << 20, false}, Way{333, false}, Way{size_t(1) << 20, true}}) {
    SCOPED_TRACE(way.bitmapRows ? "bitmap rows" : "rows of " + std::to_string(way.step));
    const jpegtest::Decoded got = jpegtest::decodeAll(jpeg, way.step, way.bitmapRows);
    ASSERT_EQ(got.createStatus, 0);
    ASSERT_EQ(got.beginResult, 0);
    EXPECT_EQ(got.status, 0);
    // A row call answers 1 at the end of the picture, so this shows the rows ran out normally
    // rather than on an error.
    EXPECT_EQ(got.lastResult, 1);
    EXPECT_EQ(got.width, c.width);
    EXPECT_EQ(got.height, c.height);
    // Must stop the test on a mismatch: the loop below is bounded by the expected size only and
    // indexes both strings.
    ASSERT_EQ(got.pixels.size(), expected.size());
    // Reporting an offset avoids printing two strings of about 6 MB for the largest colour
    // pictures. At width 33 a colour row is 99 bytes, so offset 100 is the green byte of the
    // second row's first pixel.
    size_t firstDiff = 0;
    while (firstDiff < expected.size() && got.pixels[firstDiff] == expected[firstDiff]) ++firstDiff;
    EXPECT_EQ(firstDiff, expected.size()) << "first difference at byte " << firstDiff;
  }
}

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Corpus, JpegMatchesReference, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
