// Surfaces keep the memory layout of device-independent bitmaps: bottom-up
// rows padded to 4 bytes, channel bytes in bitmap order.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gfx_test_util.h"
#include "platform/gfx_surface.h"

using namespace pgfx;

namespace {

// Paints a few pixels on small surfaces through a Dc and compares raw bytes, row addresses and
// native pixel values with figures worked out by hand. Each LayoutCase is one run of the
// SurfaceLayout test; the plain tests after it cover row sizes, failed creation, shared pixels,
// colour conversion and picture decoding. Painting shows in the surface's memory at once, so bytes
// are read while the Dc still exists. Tests that check an error clear the last error first,
// because it outlives the call that set it.
struct LayoutCase {
  const char* name;
  PixelFormat format;
  int32_t stride;
  std::vector<uint8_t> red;   // bytes of one red pixel
  std::vector<uint8_t> blue;  // bytes of one blue pixel
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in LayoutCase's namespace;
// otherwise failures print the parameter as raw bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name << ", stride " << c.stride; }

class SurfaceLayout : public ::testing::TestWithParam<LayoutCase> {};

// A 3 x 2 surface with red at the top-left and blue at the bottom-right: the
// bottom row comes first in memory and every row is padded with zeros.
TEST_P(SurfaceLayout, RowsAreBottomUpAndPadded) {
  const LayoutCase& c = GetParam();
  Surface s = Surface::create(3, 2, c.format);
  ASSERT_TRUE(s);
  Dc dc(s);
  dc.setPixel(0, 0, rgb(255, 0, 0));
  dc.setPixel(2, 1, rgb(0, 0, 255));

  // Bytes per pixel here; the Case tables further down count bits.
  size_t bpp = c.red.size();
  // Starting from zeros also demands that unpainted pixels and row padding are zero.
  std::vector<uint8_t> expected(size_t(c.stride) * 2, 0);
  // Pixel 2 of the row: in bgr24 it starts at byte 6 and ends at 9, leaving 3 bytes of padding
  // before the next row at 12.
  std::copy(c.blue.begin(), c.blue.end(), expected.begin() + 2 * bpp);      // memory row 0 = picture row 1
  std::copy(c.red.begin(), c.red.end(), expected.begin() + c.stride);      // memory row 1 = picture row 0
  EXPECT_EQ(s.stride(), c.stride);
  EXPECT_EQ(s.dibBytes(), expected);

  DibView v = s.dib();
  EXPECT_EQ(v.row(1), v.bits);  // the bottom picture row starts the memory
  EXPECT_EQ(s.pixelAddress(2, 1), v.bits + 2 * bpp);
  EXPECT_EQ(s.pixelAddress(0, 0), v.bits + c.stride);
}

// 16-bit pixels are stored low byte first: red 0x7C00 becomes 00 7C. The lambda's result becomes
// part of the test name, so names may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Formats, SurfaceLayout,
    ::testing::Values(LayoutCase{"rgb555", PixelFormat::Rgb555, 8, {0x00, 0x7C}, {0x1F, 0x00}},
                      LayoutCase{"rgb565", PixelFormat::Rgb565, 8, {0x00, 0xF8}, {0x1F, 0x00}},
                      LayoutCase{"bgr24", PixelFormat::Bgr24, 12, {0x00, 0x00, 0xFF}, {0xFF, 0x00, 0x00}},
                      LayoutCase{"bgrx32", PixelFormat::Bgrx32, 12, {0x00, 0x00, 0xFF, 0x00}, {0xFF, 0x00, 0x00, 0x00}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Surface, RowSizesRoundUpToFourBytes) {
  struct Case {
    int32_t bpp;
    int32_t width;
    // Bits are rounded up to whole 32-bit units: 101 pixels of 24 bits take 303 bytes, so 304; 33
    // mono pixels take 5 bytes, so 8.
    int32_t stride;
  } cases[] = {{24, 101, 304}, {16, 101, 204}, {32, 101, 404}, {1, 33, 8}, {1, 1, 4}, {24, 1, 4}};
  for (const Case& c : cases) {
    Surface s = Surface::createDib(c.width, 3, c.bpp);
    ASSERT_TRUE(s) << c.bpp;
    EXPECT_EQ(s.stride(), c.stride) << c.bpp << " bpp, " << c.width << " wide";
    EXPECT_EQ(s.dib().sizeBytes(), size_t(c.stride) * 3);
  }
}

// A writer that sets every pixel of an uncleared bitmap leaves the same bytes
// as on a cleared one: the padding past each row's last pixel is zeroed.
TEST(Surface, UnclearedDibWrittenWholeEqualsACleared) {
  struct Case {
    int32_t bpp;
    int32_t width;
  } cases[] = {{24, 1}, {24, 5}, {16, 3}, {1, 9}, {1, 33}, {32, 3}};
  for (const Case& c : cases) {
    // Freed dirty memory is likely, though not certain, to be handed out again for the small
    // bitmaps below, so bytes left unwritten show up as 0xFF.
    auto* dirt = static_cast<uint8_t*>(std::malloc(100 << 10));
    ASSERT_NE(dirt, nullptr);
    std::memset(dirt, 0xFF, 100 << 10);
    // Makes the compiler assume the block is read; otherwise it may drop the memset as a dead
    // store before free.
    asm volatile("" : : "r"(dirt) : "memory");
    std::free(dirt);
    Surface uncleared = Surface::createDibUncleared(c.width, 4, c.bpp);
    Surface cleared = Surface::createDib(c.width, 4, c.bpp);
    ASSERT_TRUE(uncleared) << c.bpp;
    EXPECT_EQ(uncleared.format(), cleared.format());
    EXPECT_EQ(uncleared.stride(), cleared.stride());
    for (Surface* s : {&uncleared, &cleared}) {
      Dc dc(*s);
      for (int32_t y = 0; y < 4; ++y) {
        for (int32_t x = 0; x < c.width; ++x) dc.setPixel(x, y, (x + y) % 2 != 0 ? 0xFFFFFF : 0x000000);
      }
    }
    EXPECT_EQ(uncleared.dibBytes(), cleared.dibBytes()) << c.bpp << " bpp, " << c.width << " wide";
  }
  EXPECT_FALSE(Surface::createDibUncleared(4, 4, 8));
}

TEST(Surface, DibDepthsPickBitmapFormats) {
  EXPECT_EQ(Surface::createDib(2, 2, 16).format(), PixelFormat::Rgb555);
  EXPECT_EQ(Surface::createDib(2, 2, 24).format(), PixelFormat::Bgr24);
  EXPECT_EQ(Surface::createDib(2, 2, 32).format(), PixelFormat::Bgrx32);
  EXPECT_EQ(Surface::createDib(2, 2, 1).format(), PixelFormat::Mono1);
  // Depth alone does not fix the format: 16 bits mean 555 for a DIB but 565 for a compatible
  // surface.
  EXPECT_EQ(Surface::compatibleFormat(16), PixelFormat::Rgb565);
}

TEST(Surface, MonoBitsAreMostSignificantFirst) {
  Surface s = Surface::create(10, 1, PixelFormat::Mono1);
  Dc dc(s);
  dc.setPixel(0, 0, 0xFFFFFF);
  dc.setPixel(9, 0, 0xFFFFFF);
  std::vector<uint8_t> bytes = s.dibBytes();
  ASSERT_EQ(bytes.size(), 4u);
  EXPECT_EQ(bytes[0], 0x80);
  // Pixel 9 is the second pixel of byte 1: 0x80 >> 1 = 0x40.
  EXPECT_EQ(bytes[1], 0x40);
  EXPECT_EQ(dc.getPixel(9, 0), 0xFFFFFFu);
  EXPECT_EQ(dc.getPixel(8, 0), 0u);
}

TEST(Surface, BadSizesFailWithTheirError) {
  setLastError(kErrorNone);
  EXPECT_FALSE(Surface::create(0, 5, PixelFormat::Bgrx32));
  EXPECT_EQ(lastError(), kErrorInvalidParameter);
  EXPECT_FALSE(Surface::create(5, -1, PixelFormat::Bgrx32));
  EXPECT_FALSE(Surface::createDib(5, 5, 8));
  EXPECT_EQ(lastError(), kErrorInvalidParameter);
  // Both sizes are positive, so this is no bad parameter, but 100000 x 100000 x 4 is 40 billion
  // bytes, more than 32-bit arithmetic can hold.
  EXPECT_FALSE(Surface::create(100000, 100000, PixelFormat::Bgrx32));
  EXPECT_EQ(lastError(), kErrorNotEnoughMemory);
}

TEST(Surface, PixelAddressIsNullOutside) {
  Surface s = Surface::create(4, 3, PixelFormat::Bgr24);
  EXPECT_NE(s.pixelAddress(3, 2), nullptr);
  EXPECT_EQ(s.pixelAddress(4, 0), nullptr);
  EXPECT_EQ(s.pixelAddress(0, 3), nullptr);
  EXPECT_EQ(s.pixelAddress(-1, 0), nullptr);
  EXPECT_EQ(Surface().pixelAddress(0, 0), nullptr);
}

TEST(Surface, CopiesShareThePixels) {
  Surface a = Surface::create(2, 2, PixelFormat::Bgrx32);
  // Copying a Surface copies the handle, not the pixels; drawing through one is seen through the
  // other.
  Surface b = a;
  Dc(a).setPixel(1, 1, 0x00FF00);
  EXPECT_TRUE(a.sameAs(b));
  EXPECT_EQ(gfxtest::colorAt(b, 1, 1), 0x00FF00u);
}

TEST(PixelFormat, NativeValuesAndMasks) {
  struct Case {
    PixelFormat f;
    ColorRef color;
    // rgb(8, 4, 8) is the smallest step of each 565 channel: 1 << 11, 1 << 5 and 1 add up to
    // 0x0821.
    uint32_t native;
    // Widening must reach the full range: five set bits read as 255, not 31 << 3 = 248. Mono keeps
    // only black or white, so 200 grey returns as white.
    ColorRef back;  // what the native value reads as
  } cases[] = {
      {PixelFormat::Rgb565, 0xFFFFFF, 0xFFFF, 0xFFFFFF},
      {PixelFormat::Rgb565, rgb(255, 0, 0), 0xF800, rgb(255, 0, 0)},
      {PixelFormat::Rgb565, rgb(8, 4, 8), 0x0821, rgb(8, 4, 8)},
      {PixelFormat::Rgb555, 0xFFFFFF, 0x7FFF, 0xFFFFFF},
      {PixelFormat::Rgb555, rgb(0, 255, 0), 0x03E0, rgb(0, 255, 0)},
      {PixelFormat::Bgr24, rgb(1, 2, 3), 0x010203, rgb(1, 2, 3)},
      {PixelFormat::Bgrx32, rgb(1, 2, 3), 0x010203, rgb(1, 2, 3)},
      {PixelFormat::Bgra32, rgb(1, 2, 3), 0xFF010203, rgb(1, 2, 3)},
      {PixelFormat::Mono1, rgb(200, 200, 200), 1, 0xFFFFFF},
      {PixelFormat::Mono1, rgb(100, 100, 100), 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(toNative(c.f, c.color), c.native) << int(c.f) << " " << std::hex << c.color;
    EXPECT_EQ(fromNative(c.f, c.native), c.back) << int(c.f);
  }
  ChannelMasks m565 = channelMasks(PixelFormat::Rgb565);
  EXPECT_EQ(m565.red, 0xF800u);
  EXPECT_EQ(m565.green, 0x07E0u);
  EXPECT_EQ(m565.blue, 0x001Fu);
  ChannelMasks m32 = channelMasks(PixelFormat::Bgrx32);
  EXPECT_EQ(m32.red, 0x00FF0000u);
  EXPECT_EQ(m32.blue, 0x000000FFu);
}

// The fourth byte of a 32-bit pixel stays 0, so native values read from memory
// are the channel masks themselves.
TEST(Surface, ThirtyTwoBitPixelsKeepTheFourthByteZero) {
  Surface s = Surface::create(3, 1, PixelFormat::Bgrx32);
  Dc dc(s);
  dc.setPixel(0, 0, rgb(255, 0, 0));
  // One pixel goes through fillRect, so both ways of writing must leave the fourth byte zero.
  dc.fillRect({1, 0, 2, 1}, rgb(0, 255, 0));
  dc.setPixel(2, 0, rgb(0, 0, 255));
  uint32_t values[3];
  std::memcpy(values, s.dib().row(0), 12);
  EXPECT_EQ(values[0], 0x00FF0000u);
  EXPECT_EQ(values[1], 0x0000FF00u);
  EXPECT_EQ(values[2], 0x000000FFu);
}

// The format must be named because a buffer, unlike a file name, has no suffix for Qt to guess it
// from.
QByteArray encode(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return bytes;
}

TEST(Surface, DecodeKeepsStraightAlphaAndOrientation) {
  QImage image(2, 2, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  image.setPixel(0, 0, qRgba(200, 100, 50, 128));  // top-left
  image.setPixel(1, 1, qRgba(0, 0, 255, 255));     // bottom-right
  QByteArray png = encode(image, "PNG");

  Surface s = Surface::decode(reinterpret_cast<const uint8_t*>(png.constData()), size_t(png.size()), PixelFormat::Bgra32);
  ASSERT_TRUE(s);
  // 128, 200, 100, 50 in hex. Premultiplied by 128 / 255 the colours would be about 100, 50, 25,
  // giving 0x80643219.
  EXPECT_EQ(s.nativePixel(0, 0), 0x80C86432u);  // a r g b, not premultiplied
  EXPECT_EQ(s.nativePixel(1, 1), 0xFF0000FFu);
  EXPECT_EQ(s.nativePixel(1, 0), 0u);

  Surface opaque = Surface::decode(reinterpret_cast<const uint8_t*>(png.constData()), size_t(png.size()), PixelFormat::Bgr24);
  ASSERT_TRUE(opaque);
  // This pixel is fully opaque, so its colour does not depend on how the alpha is dropped.
  EXPECT_EQ(gfxtest::colorAt(opaque, 1, 1), rgb(0, 0, 255));
}

TEST(Surface, DecodeRefusesWhatIsNoPicture) {
  const uint8_t junk[] = {1, 2, 3, 4, 5, 6, 7, 8};
  setLastError(kErrorNone);
  EXPECT_FALSE(Surface::decode(junk, sizeof junk, PixelFormat::Bgra32));
  EXPECT_EQ(lastError(), kErrorInvalidParameter);
  // Empty input has to fail like junk does, with no byte to read.
  EXPECT_FALSE(Surface::decode(nullptr, 0, PixelFormat::Bgra32));
}

}  // namespace
