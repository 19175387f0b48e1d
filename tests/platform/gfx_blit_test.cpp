// Block transfers: raster operations on known pixels, mask transparency,
// stretching, constant and per-pixel alpha.
#include <gtest/gtest.h>

#include <QImage>
#include <atomic>
#include <thread>

#include "gfx_test_util.h"
#include "platform/gfx_qt.h"

using namespace pgfx;
using gfxtest::kWhite;
using gfxtest::kRed;
using gfxtest::kGreen;
using gfxtest::kBlue;
using gfxtest::Canvas;
using gfxtest::colorAt;
using gfxtest::pixelsNot;
using gfxtest::rectPixels;

namespace {


// Each operation works on the stored bits, so the results can be checked by hand: SrcInvert gives
// 0xFF00FF xor 0x00FFFF = 0xFFFF00, and SrcErase keeps the source bits where the destination is
// clear, 0xFF00FF and 0xFF0000 = 0xFF0000. DstInvert gives that same value without using the
// source.
TEST(BitBlt, RasterOperationsCombineNativeBits) {
  // Source native 0xFF00FF, destination native 0x00FFFF (both Bgrx32).
  struct Case {
    RasterOp op;
    uint32_t result;
  } cases[] = {
      {RasterOp::SrcCopy, 0xFF00FF},    {RasterOp::SrcAnd, 0x0000FF},   {RasterOp::SrcPaint, 0xFFFFFF},
      {RasterOp::SrcInvert, 0xFFFF00},  {RasterOp::SrcErase, 0xFF0000}, {RasterOp::NotSrcCopy, 0x00FF00},
      {RasterOp::DstInvert, 0xFF0000},  {RasterOp::Blackness, 0x000000}, {RasterOp::Whiteness, 0xFFFFFF},
  };
  for (const Case& c : cases) {
    // Both canvases are made anew for each case, because most operations read the destination and
    // an earlier result would change the next one.
    Canvas src(4, 4, PixelFormat::Bgrx32, fromNative(PixelFormat::Bgrx32, 0xFF00FF));
    Canvas dst(6, 6, PixelFormat::Bgrx32, fromNative(PixelFormat::Bgrx32, 0x00FFFF));
    // The 2 x 2 block at (1, 1) ends with pixel (2, 2), so the checks below take its first and
    // last pixel and the diagonal neighbour on either side.
    ASSERT_TRUE(dst.dc.bitBlt(1, 1, 2, 2, src.dc, 0, 0, c.op));
    EXPECT_EQ(dst.surface.nativePixel(1, 1), c.result) << int(c.op);
    EXPECT_EQ(dst.surface.nativePixel(2, 2), c.result) << int(c.op);
    EXPECT_EQ(dst.surface.nativePixel(3, 3), 0x00FFFFu) << int(c.op);  // outside the block
    EXPECT_EQ(dst.surface.nativePixel(0, 0), 0x00FFFFu) << int(c.op);
  }
}

TEST(BitBlt, CopiesThePartTheSourceHasAndKeepsTheRest) {
  Canvas src(4, 4, PixelFormat::Bgrx32, kRed);
  Canvas dst(10, 10);
  // 6 x 6 asked from (2, 2) of a 4 x 4 source: only 2 x 2 exist.
  ASSERT_TRUE(dst.dc.bitBlt(3, 3, 6, 6, src.dc, 2, 2));
  // The rectangle is left, top, right, bottom with the far edges excluded: 4 - 2 = 2 source pixels
  // exist each way, so the copy stops at 3 + 2 = 5. A short source still counts as success.
  EXPECT_EQ(pixelsNot(dst.surface, kWhite), rectPixels({3, 3, 5, 5}));
}

// Going to 5-6-5 drops the low bits of each channel: 255 >> 3 = 31, 128 >> 2 = 32 and 0, packed as
// red, green, blue.
TEST(BitBlt, ConvertsBetweenColourFormats) {
  Canvas src(2, 1, PixelFormat::Bgrx32, kWhite);
  src.dc.setPixel(0, 0, rgb(255, 128, 0));
  Canvas dst(2, 1, PixelFormat::Rgb565, 0);
  dst.dc.bitBlt(0, 0, 2, 1, src.dc, 0, 0);
  EXPECT_EQ(dst.surface.nativePixel(0, 0), 0xFC00u);  // 11111 100000 00000
  EXPECT_EQ(dst.surface.nativePixel(1, 0), 0xFFFFu);
}

TEST(BitBlt, ColourToMonoMarksTheSourceBackgroundColour) {
  Canvas picture(3, 1, PixelFormat::Bgr24, kRed);
  picture.dc.setPixel(1, 0, kWhite);
  // The background colour that decides the mask is the one of the source context. Pixels equal to
  // it become 1 and the others 0, so it must be set before the copy.
  picture.dc.setBkColor(kWhite);
  Surface maskSurface = Surface::create(3, 1, PixelFormat::Mono1);
  Dc mask(maskSurface);
  mask.bitBlt(0, 0, 3, 1, picture.dc, 0, 0);
  EXPECT_EQ(maskSurface.nativePixel(0, 0), 0u);
  EXPECT_EQ(maskSurface.nativePixel(1, 0), 1u);
  EXPECT_EQ(maskSurface.nativePixel(2, 0), 0u);
}

TEST(BitBlt, MonoToColourUsesTextAndBackgroundColours) {
  Surface maskSurface = Surface::create(2, 1, PixelFormat::Mono1);
  Dc mask(maskSurface);
  // White sets the mono bit to 1. In the copy below, 0 bits take the text colour and 1 bits the
  // background colour of the destination context, the reverse roles of the colour-to-mono copy.
  mask.setPixel(1, 0, kWhite);
  Canvas dst(2, 1);
  dst.dc.setTextColor(kBlue);
  dst.dc.setBkColor(kGreen);
  dst.dc.bitBlt(0, 0, 2, 1, mask, 0, 0);
  EXPECT_EQ(colorAt(dst.surface, 0, 0), kBlue);
  EXPECT_EQ(colorAt(dst.surface, 1, 0), kGreen);
}

// The transparent copy of pictures: destination XOR picture, AND mask, XOR
// picture leaves the destination where the picture has the transparent colour.
TEST(BitBlt, MaskTransparencyKeepsTheBackgroundUnderTheTransparentColour) {
  for (PixelFormat f : {PixelFormat::Rgb565, PixelFormat::Bgr24, PixelFormat::Bgrx32}) {
    Canvas picture(3, 2, f, kRed);
    picture.dc.setPixel(1, 0, kWhite);
    picture.dc.setPixel(2, 1, kWhite);
    picture.dc.setPixel(2, 0, kBlue);
    picture.dc.setBkColor(kWhite);
    Surface maskSurface = Surface::create(3, 2, PixelFormat::Mono1);
    Dc mask(maskSurface);
    mask.bitBlt(0, 0, 3, 2, picture.dc, 0, 0);

    Canvas dst(5, 4, f, kGreen);
    // White background and black text turn the mask into all ones under the transparent colour and
    // all zeros elsewhere, so the AND keeps or clears a pixel whole in each format.
    dst.dc.setBkColor(kWhite);
    dst.dc.setTextColor(0);
    // With D the destination and P the picture: where the mask is 1 the steps give (D xor P) xor P
    // = D, and where it is 0 they give 0 xor P = P. The order matters, since the AND has to fall
    // between the two XORs.
    dst.dc.bitBlt(1, 1, 3, 2, picture.dc, 0, 0, RasterOp::SrcInvert);
    dst.dc.bitBlt(1, 1, 3, 2, mask, 0, 0, RasterOp::SrcAnd);
    dst.dc.bitBlt(1, 1, 3, 2, picture.dc, 0, 0, RasterOp::SrcInvert);

    EXPECT_EQ(colorAt(dst.surface, 1, 1), kRed) << int(f);
    EXPECT_EQ(colorAt(dst.surface, 2, 1), kGreen) << int(f);
    EXPECT_EQ(colorAt(dst.surface, 3, 1), kBlue) << int(f);
    EXPECT_EQ(colorAt(dst.surface, 1, 2), kRed) << int(f);
    EXPECT_EQ(colorAt(dst.surface, 3, 2), kGreen) << int(f);
    EXPECT_EQ(colorAt(dst.surface, 0, 0), kGreen) << int(f);
  }
}

TEST(BitBlt, OverlappingCopyWithinOneSurface) {
  Canvas c(12, 1);
  // Columns 0 to 7 get the reds 0, 30 up to 210, all different, so a pixel read after it was
  // overwritten shows up as a wrong value.
  for (int32_t x = 0; x < 8; ++x) c.dc.setPixel(x, 0, rgb(uint8_t(x * 30), 0, 0));
  // shift right by 2, then left by 3: both overlap their source
  c.dc.bitBlt(2, 0, 8, 1, c.dc, 0, 0);
  for (int32_t x = 0; x < 8; ++x) EXPECT_EQ(colorAt(c.surface, x + 2, 0), rgb(uint8_t(x * 30), 0, 0)) << x;
  // Column x now holds (x - 2) * 30, so after moving left by 3 it holds (x + 1) * 30. Column 6
  // reads column 9, the last of the eight values, which is why the check stops at 7.
  c.dc.bitBlt(0, 0, 9, 1, c.dc, 3, 0);
  for (int32_t x = 0; x < 7; ++x) EXPECT_EQ(colorAt(c.surface, x, 0), rgb(uint8_t((x + 1) * 30), 0, 0)) << x;
}

TEST(BitBlt, HonoursTheClipRegionAndALostSource) {
  Canvas src(8, 8, PixelFormat::Bgrx32, kRed);
  Canvas dst(8, 8);
  // The two squares do not touch, so clipping to their bounding box instead of the region would
  // paint too much and fail.
  Region region = Region({0, 0, 2, 2}).united(Region({5, 5, 8, 8}));
  dst.dc.selectClipRegion(&region);
  dst.dc.bitBlt(0, 0, 8, 8, src.dc, 0, 0);
  std::set<gfxtest::Pixel> expected = rectPixels({0, 0, 2, 2});
  for (const auto& p : rectPixels({5, 5, 8, 8})) expected.insert(p);
  EXPECT_EQ(pixelsNot(dst.surface, kWhite), expected);

  Surface window = Surface::create(4, 4, PixelFormat::Bgrx32);
  window.markLost();
  Dc windowDc(window);
  // Clearing the last error first makes sure that the code read below comes from this refused
  // copy. A lost surface is refused as source and, further down, as destination.
  setLastError(kErrorNone);
  EXPECT_FALSE(dst.dc.bitBlt(0, 0, 4, 4, windowDc, 0, 0));
  EXPECT_EQ(lastError(), kErrorInvalidHandle);
  EXPECT_FALSE(windowDc.bitBlt(0, 0, 4, 4, src.dc, 0, 0));
}

TEST(StretchBlt, NearestNeighbourBothWays) {
  Canvas src(2, 2);
  src.dc.setPixel(0, 0, kRed);
  src.dc.setPixel(1, 0, kGreen);
  src.dc.setPixel(0, 1, kBlue);
  src.dc.setPixel(1, 1, 0);
  Canvas big(6, 6);
  // Two source pixels over four target pixels double each one, so every source pixel becomes a 2 x
  // 2 block with hard edges and no blended colours.
  ASSERT_TRUE(big.dc.stretchBlt(1, 1, 4, 4, src.dc, 0, 0, 2, 2));
  EXPECT_EQ(gfxtest::pixelsOf(big.surface, kRed), rectPixels({1, 1, 3, 3}));
  EXPECT_EQ(gfxtest::pixelsOf(big.surface, kGreen), rectPixels({3, 1, 5, 3}));
  EXPECT_EQ(gfxtest::pixelsOf(big.surface, kBlue), rectPixels({1, 3, 3, 5}));
  EXPECT_EQ(gfxtest::pixelsOf(big.surface, 0), rectPixels({3, 3, 5, 5}));

  Canvas row(4, 1);
  for (int32_t x = 0; x < 4; ++x) row.dc.setPixel(x, 0, rgb(uint8_t(10 * x), 0, 0));
  Canvas small(2, 1);
  // Each target pixel spans two source pixels. Its centre maps to 0.5 * 2 = 1 and 1.5 * 2 = 3,
  // which picks the reds 10 and 30 rather than an average.
  small.dc.stretchBlt(0, 0, 2, 1, row.dc, 0, 0, 4, 1);
  EXPECT_EQ(colorAt(small.surface, 0, 0), rgb(10, 0, 0));  // samples the centres: pixels 1 and 3
  EXPECT_EQ(colorAt(small.surface, 1, 0), rgb(30, 0, 0));
}

// A negative size is not taken as a request to mirror: the call fails and sets the
// invalid-parameter error.
TEST(StretchBlt, NegativeSizesAreRefused) {
  Canvas src(2, 2), dst(4, 4);
  setLastError(kErrorNone);
  EXPECT_FALSE(dst.dc.stretchBlt(0, 0, -4, 4, src.dc, 0, 0, 2, 2));
  EXPECT_EQ(lastError(), kErrorInvalidParameter);
}

// Alpha 0 and 255 have to bypass the formula: at 255 it would turn 200 into (200 * 255) >> 8 =
// 199, and at 0 it would turn 16 into (16 * 255) >> 8 = 15.
TEST(AlphaBlend, ConstantAlphaFollowsTheBlendFormula) {
  // old (16, 32, 200), new (200, 100, 0): channel = (old * (255 - a) + new * a) >> 8
  struct Case {
    uint8_t alpha;
    ColorRef expected;
  } cases[] = {
      {128, rgb(107, 65, 99)},  // (16*127+200*128)>>8, (32*127+100*128)>>8, (200*127)>>8
      {1, rgb(16, 32, 198)},    // (16*254+200)>>8, (32*254+100)>>8, (200*254)>>8
      {254, rgb(198, 99, 0)},   // (16+200*254)>>8, (32+100*254)>>8, 200>>8
      {255, rgb(200, 100, 0)},  // a plain copy
      {0, rgb(16, 32, 200)},    // nothing
  };
  for (const Case& c : cases) {
    Canvas src(3, 3, PixelFormat::Bgrx32, rgb(200, 100, 0));
    Canvas dst(5, 5, PixelFormat::Bgrx32, rgb(16, 32, 200));
    ASSERT_TRUE(dst.dc.alphaBlend(1, 1, 3, 3, src.dc, 0, 0, 3, 3, c.alpha));
    EXPECT_EQ(colorAt(dst.surface, 2, 2), c.expected) << int(c.alpha);
    EXPECT_EQ(colorAt(dst.surface, 0, 0), rgb(16, 32, 200));
  }
}

TEST(AlphaBlend, StretchesAndClips) {
  Canvas src(1, 1, PixelFormat::Bgrx32, kWhite);
  Canvas dst(8, 8, PixelFormat::Bgrx32, 0);
  dst.dc.selectClipRect({0, 0, 4, 8});
  // The single source pixel is stretched to columns 2 to 5 and the clip leaves columns 2 and 3.
  // White over black at 128 gives (255 * 128) >> 8 = 127.
  ASSERT_TRUE(dst.dc.alphaBlend(2, 2, 4, 4, src.dc, 0, 0, 1, 1, 128));
  EXPECT_EQ(gfxtest::pixelsOf(dst.surface, rgb(127, 127, 127)), rectPixels({2, 2, 4, 6}));
}

TEST(AlphaBlend, SourceOutsideItsSurfaceIsRefused) {
  Canvas src(4, 4), dst(8, 8);
  setLastError(kErrorNone);
  // Columns 1 to 4 are asked of a source that ends at column 3. Unlike bitBlt, which copies the
  // part that exists, alphaBlend refuses the whole call and leaves the target untouched.
  EXPECT_FALSE(dst.dc.alphaBlend(0, 0, 4, 4, src.dc, 1, 0, 4, 4, 100));
  EXPECT_EQ(lastError(), kErrorInvalidParameter);
  EXPECT_FALSE(dst.dc.alphaBlend(0, 0, 4, 4, src.dc, -1, 0, 4, 4, 100));
  EXPECT_TRUE(pixelsNot(dst.surface, kWhite).empty());
}

TEST(AlphaBlend, PremultipliedPerPixelAlpha) {
  Surface src = Surface::create(2, 1, PixelFormat::Bgra32);
  src.setNativePixel(0, 0, 0x80800000);  // red at half alpha, premultiplied
  src.setNativePixel(1, 0, 0x00000000);  // fully transparent
  Dc srcDc(src);
  Canvas dst(2, 1, PixelFormat::Bgrx32, kWhite);
  // The last argument turns on per-pixel alpha. The source colour is already multiplied, so it is
  // added as it stands: red 128 + 127 = 255, green and blue 0 + 127.
  ASSERT_TRUE(dst.dc.alphaBlend(0, 0, 2, 1, srcDc, 0, 0, 2, 1, 255, true));
  EXPECT_EQ(colorAt(dst.surface, 0, 0), rgb(255, 127, 127));
  EXPECT_EQ(colorAt(dst.surface, 1, 0), kWhite);

  Canvas half(1, 1, PixelFormat::Bgrx32, kWhite);
  // The constant alpha scales both the pixel's alpha and its colour: 128 * 128 / 255 is about 64.
  // White then contributes 255 - 64 = 191, and red gets 64 + 191 = 255.
  half.dc.alphaBlend(0, 0, 1, 1, srcDc, 0, 0, 1, 1, 128, true);  // alpha 64, red 64
  EXPECT_EQ(colorAt(half.surface, 0, 0), rgb(255, 191, 191));
}

TEST(DrawImage, ScalesSmoothlyAndBlendsPremultipliedPictures) {
  Surface pic = Surface::create(2, 1, PixelFormat::Bgra32);
  pic.setNativePixel(0, 0, 0xFFFF0000);  // opaque red
  pic.setNativePixel(1, 0, 0xFF0000FF);  // opaque blue
  Canvas dst(12, 3);
  ASSERT_TRUE(dst.dc.drawImage({2, 1, 10, 2}, pic, {0, 0, 2, 1}));
  EXPECT_EQ(pixelsNot(dst.surface, kWhite), rectPixels({2, 1, 10, 2}));
  EXPECT_EQ(colorAt(dst.surface, 2, 1), kRed);
  EXPECT_EQ(colorAt(dst.surface, 9, 1), kBlue);
  // Four target pixels cover each source pixel. The outermost ones stay pure because their centres
  // lie outside the two source centres, while column 6 lies between them and mixes red and blue.
  ColorRef mid = colorAt(dst.surface, 6, 1);
  EXPECT_GT(redOf(mid), 0);
  EXPECT_GT(blueOf(mid), 0);

  Surface ghost = Surface::create(1, 1, PixelFormat::Bgra32);
  ghost.setNativePixel(0, 0, 0x00000000);
  Canvas untouched(4, 4);
  untouched.dc.drawImage({0, 0, 4, 4}, ghost, {0, 0, 1, 1});
  EXPECT_TRUE(pixelsNot(untouched.surface, kWhite).empty());
}

TEST(Window, TopDownCopyForTheScreen) {
  Surface s = Surface::create(3, 2, PixelFormat::Bgrx32);
  Dc dc(s);
  dc.fillRect({0, 0, 3, 2}, kWhite);
  dc.setPixel(0, 0, kRed);
  dc.setPixel(2, 1, kBlue);
  QImage image = toQImage(s);
  ASSERT_EQ(image.size(), QSize(3, 2));
  EXPECT_EQ(image.pixel(0, 0), qRgb(255, 0, 0));
  EXPECT_EQ(image.pixel(2, 1), qRgb(0, 0, 255));
  EXPECT_EQ(image.pixel(1, 0), qRgb(255, 255, 255));
  // The rectangle picks the single pixel (2, 1), and the copy starts counting at its own corner,
  // so that pixel is (0, 0) of the image.
  QImage part = toQImage(s, {2, 1, 3, 2});
  EXPECT_EQ(part.size(), QSize(1, 1));
  EXPECT_EQ(part.pixel(0, 0), qRgb(0, 0, 255));
}

// The worker paints the window's surface while the window thread copies it to
// the screen: every copy shows a whole frame, never half of one.
TEST(Window, CopiesTakenDuringDrawingShowWholeFrames) {
  Surface window = Surface::create(64, 64, PixelFormat::Bgrx32);
  // The count is atomic because drawing on the window, and so the notification, comes from this
  // thread first and from the worker later.
  std::atomic<int> notified{0};
  window.setShared([&notified](const Rect&) { ++notified; });
  Surface frameA = Surface::create(64, 64, PixelFormat::Bgrx32);
  Surface frameB = Surface::create(64, 64, PixelFormat::Bgrx32);
  Dc(frameA).fillRect({0, 0, 64, 64}, kRed);
  Dc(frameB).fillRect({0, 0, 64, 64}, kBlue);
  // The window holds a whole frame before the worker starts, so even the earliest copy has one
  // colour. This blit is also the extra notification in the final count, 1 + 300 = 301.
  Dc(window).bitBlt(0, 0, 64, 64, Dc(frameA), 0, 0);

  std::atomic<bool> stop{false};
  std::thread worker([&] {
    Dc dc(window);
    Dc a(frameA), b(frameB);
    for (int i = 0; i < 300; ++i) dc.bitBlt(0, 0, 64, 64, i % 2 ? b : a, 0, 0);
    stop = true;
  });
  int torn = 0, copies = 0;
  while (!stop) {
    QImage image = toQImage(window);
    QRgb first = image.pixel(0, 0);
    // A frame has one colour, so a sample that differs from the first pixel means that two frames
    // were mixed. Steps of 7 give 10 x 10 samples per copy.
    for (int y = 0; y < 64; y += 7)
      for (int x = 0; x < 64; x += 7) torn += image.pixel(x, y) != first;
    ++copies;
  }
  worker.join();
  EXPECT_EQ(torn, 0) << copies << " copies";
  EXPECT_EQ(notified.load(), 301);
}

}  // namespace
