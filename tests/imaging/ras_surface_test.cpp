// Surfaces, the span rule across formats, composites with their clipping, the
// bilinear resampling, gradient spans, the screen flush and the idle tasks.
#include <cstring>

#include "ras_fixture.h"

using namespace rastest;

namespace {

// Checks the library's pixel storage and output path: surfaces are created, painted through span
// functions and composites, then stacked on a screen and flushed row by row. The tests set up raw
// pixel words in util heap or malloc memory, wrap a colour or a surface as a paint or mask, and
// compare exact words afterwards. Screen tests read their result from a row callback that records
// into a struct passed as the user pointer. Loops that build many surfaces clear the util heap at
// the top of a pass, so no surface pointer may be carried from one pass to the next.
class Surface : public RasFixture {};

TEST_F(Surface, CreationComputesSizesWideAndRefusesWhatDoesNotFit) {
  RasSurface* s = RAS_createSurface(RAS_ARGB8888, 8192, 2, nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->stride, 32768);  // beyond 16 bits
  // 8192 pixels of 4 bytes make a stride of 32768, one more than a signed 16-bit field can hold,
  // and two rows make 65536, one more than an unsigned one can.
  EXPECT_EQ(s->size, 65536u);
  RasSurface* odd = RAS_createSurface(RAS_A8, 3, 3, nullptr);
  ASSERT_NE(odd, nullptr);
  EXPECT_EQ(odd->size, 12u);  // rounded up to 4
  EXPECT_EQ(odd->clipX1, 3);
  // Matrices are 16.16 fixed point, so 65536 is 1.0: a new surface starts unscaled.
  EXPECT_EQ(odd->matrix.a, 65536);
  EXPECT_EQ(RAS_createSurface(RAS_A8, -1, 3, nullptr), nullptr);
  EXPECT_EQ(RAS_createSurface(RAS_A8, 40000, 3, nullptr), nullptr);
  // RAS_SOLID describes a paint or mask of one colour and has no pixel layout, so no surface can
  // be created with it.
  EXPECT_EQ(RAS_createSurface(RAS_SOLID, 4, 4, nullptr), nullptr);
  // Both sides fit 16 bits, but 4 * 32767 * 32767 is 4294705156 bytes: past the signed 32-bit
  // range, where it would turn negative and slip under a limit check.
  EXPECT_EQ(RAS_createSurface(RAS_ARGB8888, 32767, 32767, nullptr), nullptr);  // more than the util heap
}

// The reset turns any surface into a zeroed A8 mask of the asked size, keeping the buffer while it
// is large enough. The buffers come from malloc and the flag cHeapBuffer says so, because the
// reset may have to replace them.
TEST_F(Surface, MaskResetGrowsFromTheCHeapAndClearsTheMask) {
  auto* buffer = static_cast<uint8_t*>(std::malloc(16));
  std::memset(buffer, 0xAB, 16);
  RasSurface* mask = RAS_createSurface(RAS_ARGB8888, 2, 2, buffer);
  mask->cHeapBuffer = 1;
  // The origin and the clip are given odd values first, so the checks below can tell that the
  // reset restores both.
  mask->originX = 3;
  RAS_setSurfaceClip(mask, 0, 0, 1, 1);
  ASSERT_EQ(RAS_resetMaskSurface(mask, 4, 3), 0);
  EXPECT_EQ(mask->pixels, buffer);  // 12 bytes fit the 16 it has
  EXPECT_EQ(mask->format, RAS_A8);
  EXPECT_EQ(mask->stride, 4);
  EXPECT_EQ(std::vector<int16_t>({mask->clipX0, mask->clipY0, mask->clipX1, mask->clipY1, mask->originX}),
            std::vector<int16_t>({0, 0, 4, 3, 0}));
  EXPECT_EQ(std::count(buffer, buffer + 12, 0), 12);
  ASSERT_EQ(RAS_resetMaskSurface(mask, 10, 10), 0);
  EXPECT_NE(mask->pixels, buffer);
  EXPECT_EQ(mask->size, 100u);
  // A refused size must leave the mask's pixels fit to be passed to free, which the next line
  // does.
  EXPECT_EQ(RAS_resetMaskSurface(mask, -1, 10), -1);
  std::free(mask->pixels);
  // A supplied buffer of 10 bytes holds no 3 x 4 mask: the reset takes a new one.
  auto* ten = static_cast<uint8_t*>(std::malloc(10));
  RasSurface* odd = RAS_createSurface(RAS_A8, 5, 2, ten);
  odd->cHeapBuffer = 1;
  // A supplied buffer keeps its exact 5 * 2 = 10 bytes as size, unlike the rounded size of an
  // allocated surface. Were it recorded as 12, the 3 x 4 mask would seem to fit and be written two
  // bytes past the end.
  EXPECT_EQ(odd->size, 10u);
  ASSERT_EQ(RAS_resetMaskSurface(odd, 3, 4), 0);
  EXPECT_NE(odd->pixels, ten);
  std::free(odd->pixels);
}

TEST_F(Surface, ClipOnlyShrinksAndIsShiftedByTheOrigin) {
  RasSurface* s = RAS_createSurface(RAS_A8, 10, 10, nullptr);
  s->originX = 2;
  RAS_setSurfaceClip(s, -5, 1, 4, 20);
  EXPECT_EQ(std::vector<int16_t>({s->clipX0, s->clipY0, s->clipX1, s->clipY1}), std::vector<int16_t>({0, 1, 6, 10}));
  // 8..9 shifts to 10..11 and misses the current 0..6. The x range collapses to 0..0 instead of
  // turning inside out, while y keeps its earlier 1..10.
  RAS_setSurfaceClip(s, 8, 0, 9, 10);  // disjoint in x
  EXPECT_EQ(std::vector<int16_t>({s->clipX0, s->clipX1, s->clipY0, s->clipY1}), std::vector<int16_t>({0, 0, 1, 10}));
}

// One pixel of each format combination through the span rule.
struct SpanCase {
  const char* name;
  int32_t dstFormat;
  // Destination, paint and mask values are raw words in their own format, such as 0x001F for blue
  // in RGB565, and the result is compared in the destination's format.
  uint32_t dst;
  int32_t paintFormat;  // RAS_SOLID for a solid colour
  uint32_t paint;
  int32_t maskFormat;  // -1 without a mask
  uint32_t mask;
  uint32_t expected;
};

// Each row runs one 1 x 1 composite. For half red over opaque blue, the source alpha is 128 and
// the blue keeps (255 * 127 + 128) >> 8 = 127, so the alpha is 255, red 255 * 128 / 255 = 0x80 and
// blue 0x7F. Without a mask, a paint of alpha 0 adds its colour channels instead: 0xF0 + 0x20
// stops at 0xFF.
TEST_F(Surface, SpanRuleAcrossFormats) {
  const SpanCase cases[] = {
      {"half-covered white over transparent stays white", RAS_ARGB8888, 0, RAS_SOLID, 0xFFFFFFFF, RAS_A8, 128,
       0x80FFFFFF},
      {"full cover replaces the word", RAS_ARGB8888, 0x12345678, RAS_SOLID, 0xFF102030, RAS_A8, 255, 0xFF102030},
      {"alpha 0 draws nothing", RAS_ARGB8888, 0x12345678, RAS_SOLID, 0x00FFFFFF, RAS_A8, 255, 0x12345678},
      {"mask 0 draws nothing", RAS_ARGB8888, 0x12345678, RAS_SOLID, 0xFFFFFFFF, RAS_A8, 0, 0x12345678},
      {"half red over opaque blue", RAS_ARGB8888, 0xFF0000FF, RAS_SOLID, 0x80FF0000, RAS_A8, 255, 0xFF80007F},
      {"white over RGB565 stores 0xFFFF", RAS_RGB565, 0x0000, RAS_SOLID, 0xFFFFFFFF, RAS_A8, 255, 0xFFFF},
      {"RGB565 drops the low bits", RAS_RGB565, 0x0000, RAS_SOLID, 0xFF0F0F0F, RAS_A8, 255, 0x0861},
      {"A8 destination keeps the alpha", RAS_A8, 0, RAS_SOLID, 0xFF000000, RAS_A8, 128, 128},
      {"A8 destination, half over half", RAS_A8, 128, RAS_SOLID, 0x80000000, RAS_A8, 255, 192},
      {"ARGB mask uses its alpha", RAS_ARGB8888, 0, RAS_SOLID, 0xFFFFFFFF, RAS_ARGB8888, 0x80123456, 0x80FFFFFF},
      {"RGB565 mask covers fully", RAS_ARGB8888, 0, RAS_SOLID, 0xFF00FF00, RAS_RGB565, 0x0000, 0xFF00FF00},
      {"solid mask of alpha 0 leaves the span", RAS_ARGB8888, 7, RAS_SOLID, 0xFFFFFFFF, RAS_SOLID, 0x00FFFFFF, 7},
      {"A8 paint is black with alpha", RAS_ARGB8888, 0xFFFFFFFF, RAS_A8, 0x80, RAS_A8, 255, 0xFF7F7F7F},
      {"RGB565 paint is opaque", RAS_ARGB8888, 0, RAS_RGB565, 0xF800, RAS_A8, 255, 0xFFFF0000},
      {"unmasked half white over black", RAS_ARGB8888, 0xFF000000, RAS_SOLID, 0x80FFFFFF, -1, 0, 0xFF808080},
      {"unmasked alpha 0 adds, saturating", RAS_ARGB8888, 0x80F01020, RAS_SOLID, 0x00201020, -1, 0, 0x80FF2040},
      {"unmasked transparent black draws nothing", RAS_ARGB8888, 0x11223344, RAS_SOLID, 0, -1, 0, 0x11223344},
      {"unmasked ARGB paint into RGB565", RAS_RGB565, 0x001F, RAS_ARGB8888, 0xFFFFFFFF, -1, 0, 0xFFFF},
  };
  for (const SpanCase& c : cases) {
    MU_clearUtilHeap();
    RasSurface* dst = RAS_createSurface(c.dstFormat, 1, 1, nullptr);
    fill(dst, c.dst);
    // Starts as a solid colour and is replaced by a surface paint when the case names a pixel
    // format.
    RasPaint paint = solid(c.paint);
    if (c.paintFormat != RAS_SOLID) {
      RasSurface* src = RAS_createSurface(c.paintFormat, 1, 1, nullptr);
      fill(src, c.paint);
      paint = surfacePaint(src);
    }
    RasPaint mask = solid(c.mask);
    if (c.maskFormat >= 0 && c.maskFormat != RAS_SOLID) {
      RasSurface* m = RAS_createSurface(c.maskFormat, 1, 1, nullptr);
      fill(m, c.mask);
      mask = surfacePaint(m);
    }
    // A mask format of -1 passes a null mask, which selects the unmasked rule; the solid mask
    // built above is then ignored.
    RAS_composite(dst, 0, 0, &paint, 0, 0, c.maskFormat >= 0 ? &mask : nullptr, 1, 1);
    EXPECT_EQ(pixel(dst, 0, 0), c.expected) << c.name;
  }
  // Widening must reach 255 in every channel; shifting the 5 and 6 bits up alone would stop at
  // 0xF8 and 0xFC.
  EXPECT_EQ(RAS_rgb565ToArgb(0xFFFF), 0xFFFFFFFFu);
}

// Compares the span function with a plain integer division for all partial source alphas. Alphas 0
// and 255 are left out because they keep or replace the whole word, as the case table above shows.
TEST_F(Surface, BlendsDivideExactlyForEveryAlphaPair) {
  RasSpanFunction over = RAS_maskedSpan(RAS_ARGB8888, RAS_SOLID, RAS_SOLID);
  const std::pair<uint32_t, uint32_t> channels[] = {{255, 0}, {0, 255}, {255, 255}, {128, 77}, {1, 254}};
  for (uint32_t a = 1; a < 255; ++a) {
    for (uint32_t da = 0; da < 256; ++da) {
      for (auto [cs, cd] : channels) {
        // The part of the destination alpha that stays visible. With a = 128 and da = 255 it is
        // 32513 >> 8 = 127, so the total is 255. It is at most 255 - a, so the total fits a byte,
        // and a >= 1 keeps the division below from dividing by zero.
        uint32_t d = (da * (255 - a) + 128) >> 8;
        uint32_t total = a + d;
        uint32_t want = total << 24 | ((cs * a + cd * d) / total) << 16;
        // Only red carries a value, so comparing the whole word also proves that green and blue
        // stay 0. The cover is a solid mask of full alpha.
        uint32_t src = a << 24 | cs << 16, dst = da << 24 | cd << 16, cover = 0xFF000000u;
        over(reinterpret_cast<uint8_t*>(&dst), &src, &cover, 1);
        ASSERT_EQ(dst, want) << a << " " << da << " " << cs << " " << cd;
      }
    }
  }
}

// Walks the whole table: three destination formats, and four kinds of mask and paint because those
// may also be a solid colour.
TEST_F(Surface, EveryTableEntryAppliesTheSameRule) {
  // Opaque white (black for an A8 paint) at half cover over transparent black gives
  // it at half alpha in every format; an RGB565 destination is opaque black, so
  // half white there is grey. An RGB565 mask has no alpha: full cover.
  for (int32_t d = 0; d < 3; ++d) {
    for (int32_t m = 0; m < 4; ++m) {
      for (int32_t s = 0; s < 4; ++s) {
        RasSpanFunction f = RAS_maskedSpan(d, m, s);
        ASSERT_NE(f, nullptr);
        uint32_t colour = s == RAS_A8 ? 0xFF : s == RAS_RGB565 ? 0xFFFF : 0xFFFFFFFF;
        uint32_t cover = m == RAS_A8 ? 128 : m == RAS_ARGB8888 ? 0x80000000 : 0x80FFFFFF;
        // The alignment applies to all three buffers, since a span function may read or write them
        // as 16- or 32-bit words.
        alignas(4) uint8_t dst[4] = {}, src[4], msk[4];
        // On a little-endian machine the low bytes come first, so one 4-byte copy puts an A8 or
        // RGB565 value where a reader of one or two bytes finds it.
        std::memcpy(src, &colour, 4);
        std::memcpy(msk, &cover, 4);
        f(dst, src, msk, 1);
        uint32_t word = 0;
        uint16_t half = 0;
        std::memcpy(&word, dst, 4);
        std::memcpy(&half, dst, 2);
        uint32_t got = d == RAS_A8 ? dst[0] : d == RAS_RGB565 ? half : word;
        uint32_t white = s == RAS_A8 ? 0x80000000 : 0x80FFFFFF;  // an A8 paint is black
        if (m == RAS_RGB565) white |= 0xFF000000;  // no alpha in the mask: full cover
        bool full = m == RAS_RGB565;
        // Half white over opaque black is 0x80 per channel; cut to 5, 6 and 5 bits that is 16, 32
        // and 16, which packs to 0x8410.
        uint32_t grey = s == RAS_A8 ? 0 : full ? 0xFFFF : 0x8410;
        uint32_t want = d == RAS_A8 ? white >> 24 : d == RAS_RGB565 ? grey : white;
        EXPECT_EQ(got, want) << "destination " << d << " mask " << m << " paint " << s;
      }
    }
  }
  // An index outside the table must give null, not an entry of a neighbouring row.
  EXPECT_EQ(RAS_maskedSpan(3, 0, 0), nullptr);
  EXPECT_EQ(RAS_unmaskedSpan(0, 4), nullptr);
}

// The rectangle that gets painted is the overlap of the request, the destination's clip, and what
// paint and mask still hold from their source positions on.
TEST_F(Surface, CompositeClipsToTheDestinationAndToThePaintAndMask) {
  RasSurface* dst = RAS_createSurface(RAS_ARGB8888, 8, 8, nullptr);
  RasSurface* paintSurface = RAS_createSurface(RAS_ARGB8888, 3, 3, nullptr);
  fill(paintSurface, 0xFF00FF00);
  RasPaint paint = surfacePaint(paintSurface);
  // Asks for 6 x 6 from a 3 x 3 paint at source (1, 1): only 2 x 2 exist.
  RAS_composite(dst, 2, 2, &paint, 1, 1, nullptr, 6, 6);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      EXPECT_EQ(pixel(dst, x, y), (x >= 2 && x < 4 && y >= 2 && y < 4) ? 0xFF00FF00u : 0u) << x << "," << y;
    }
  }
  // A mask smaller than the rectangle limits it the same way.
  RasSurface* maskSurface = RAS_createSurface(RAS_A8, 1, 2, nullptr);
  fill(maskSurface, 255);
  RasPaint mask = surfacePaint(maskSurface);
  RasPaint red = solid(0xFFFF0000);
  // The mask is 1 wide and 2 high, so of the 3 x 3 request only (5, 5) and (5, 6) are painted.
  RAS_composite(dst, 5, 5, &red, 0, 0, &mask, 3, 3);
  EXPECT_EQ(pixel(dst, 5, 5), 0xFFFF0000u);
  EXPECT_EQ(pixel(dst, 5, 6), 0xFFFF0000u);
  EXPECT_EQ(pixel(dst, 6, 5), 0u);
  EXPECT_EQ(pixel(dst, 5, 7), 0u);
  // The destination's origin moves the rectangle; its clip cuts it.
  dst->originX = 1;
  // The clip is moved by the origin too: 0..1 becomes 1..2, while the blue request 0..8 becomes
  // 1..9. Only column 1 lies in both.
  RAS_setSurfaceClip(dst, 0, 0, 1, 8);
  RasPaint blue = solid(0xFF0000FF);
  RAS_composite(dst, 0, 0, &blue, 0, 0, nullptr, 8, 1);
  EXPECT_EQ(pixel(dst, 0, 0), 0u);
  EXPECT_EQ(pixel(dst, 1, 0), 0xFF0000FFu);
  EXPECT_EQ(pixel(dst, 2, 0), 0u);
}

TEST_F(Surface, CompositeOutsideTheClipLeavesTheDirtyRectangleAlone) {
  RasScreen* screen = RAS_newScreen(20, 20, nullptr, nullptr);
  RasSurface* dst = RAS_createSurface(RAS_ARGB8888, 10, 10, nullptr);
  RAS_attachSurface(screen, dst, nullptr);
  // Attaching has marked the surface's area dirty; the flush empties that, also without a row
  // callback. Equal left and right edges mean that nothing is dirty.
  RAS_flushScreen(screen);
  ASSERT_EQ(screen->dirtyX1, 0);
  // Writing the position directly marks nothing, so the rectangle checked below comes from the
  // composites alone.
  dst->x = 5;
  RasPaint red = solid(0xFFFF0000);
  RAS_composite(dst, 12, 0, &red, 0, 0, nullptr, 5, 5);
  EXPECT_EQ(screen->dirtyX0, screen->dirtyX1);
  // The dirty rectangle is in screen coordinates: columns 2..4 of a surface at x = 5 are 7..9, and
  // rows 3..7 stay as they are.
  RAS_composite(dst, 2, 3, &red, 0, 0, nullptr, 2, 4);
  EXPECT_EQ(std::vector<int16_t>({screen->dirtyX0, screen->dirtyY0, screen->dirtyX1, screen->dirtyY1}),
            std::vector<int16_t>({7, 3, 9, 7}));
}

TEST_F(Surface, HalfPixelBilinearSamplingAveragesInA8AndArgb) {
  for (int32_t format : {RAS_A8, RAS_ARGB8888}) {
    MU_clearUtilHeap();
    RasSurface* src = RAS_createSurface(format, 2, 2, nullptr);
    const uint32_t values[4] = {0x40, 0x80, 0xC0, 0xFF};
    // The last colour has alpha 0 yet its red still counts: 0xFF halves to 0x7F and then 0x3F. The
    // channels are averaged separately, not weighted by alpha.
    const uint32_t colours[4] = {0xFF000000, 0xFF0000FF, 0xFF00FF00, 0x00FF0000};
    for (int i = 0; i < 4; ++i) {
      uint8_t* row = src->pixels + (i / 2) * src->stride;
      if (format == RAS_A8) row[i % 2] = static_cast<uint8_t>(values[i]);
      else reinterpret_cast<uint32_t*>(row)[i % 2] = colours[i];
    }
    // 32768 is half a pixel in 16.16, so the first sample falls midway between all four source
    // pixels.
    src->matrix.tx = 32768;
    src->matrix.ty = 32768;
    RasSurface* dst = RAS_createSurface(RAS_ARGB8888, 2, 2, nullptr);
    RasPaint paint = surfacePaint(src);
    RAS_composite(dst, 0, 0, &paint, 0, 0, nullptr, 1, 1);
    // Means with each halving cut: (0x40, 0x80 | 0xC0, 0xFF) gives 0x9F; the colours'
    // alphas (FF, FF | FF, 00) give 0xBF and each colour channel 0x3F.
    uint32_t expected = format == RAS_A8 ? 0x9F000000 : 0xBF3F3F3F;
    EXPECT_EQ(pixel(dst, 0, 0), expected) << format;
    // The neighbour samples half outside: outside pixels read as 0.
    RasSurface* edge = RAS_createSurface(RAS_ARGB8888, 2, 2, nullptr);
    RAS_composite(edge, 1, 1, &paint, 0, 0, nullptr, 1, 1);
    EXPECT_NE(pixel(edge, 1, 1), 0u) << format;
  }
}

TEST_F(Surface, TransformedCompositeScalesAndStaysInsideTheSource) {
  RasSurface* src = RAS_createSurface(RAS_RGB565, 2, 1, nullptr);
  reinterpret_cast<uint16_t*>(src->pixels)[0] = 0xF800;
  reinterpret_cast<uint16_t*>(src->pixels)[1] = 0x001F;
  src->matrix.a = 16384;  // a quarter pixel of source per destination pixel
  RasSurface* dst = RAS_createSurface(RAS_ARGB8888, 12, 1, nullptr);
  RasPaint paint = surfacePaint(src);
  RAS_composite(dst, 0, 0, &paint, 0, 0, nullptr, 12, 1);
  EXPECT_EQ(pixel(dst, 0, 0), 0xFFFF0000u);
  // Column 2 samples at 2 * 0.25 = 0.5, an equal mix of both pixels. Column 4 samples at 1.0 and
  // hits blue exactly.
  EXPECT_EQ(pixel(dst, 2, 0), 0xFF7F007Fu);  // halfway between red and blue
  EXPECT_EQ(pixel(dst, 4, 0), 0xFF0000FFu);
  EXPECT_EQ(pixel(dst, 6, 0), 0xFF00007Fu);  // blue fading into the black outside, still opaque
  // Cut on the left by the destination, the picture stays where it was asked for.
  RasSurface* cut = RAS_createSurface(RAS_ARGB8888, 4, 1, nullptr);
  // Starting at -2 drops two columns, so the first visible pixel must sample as column 2 did
  // above. Restarting the source at 0 would give pure red here.
  RAS_composite(cut, -2, 0, &paint, 0, 0, nullptr, 12, 1);
  EXPECT_EQ(pixel(cut, 0, 0), 0xFF7F007Fu);
  // No pixels are checked here. Stepping 12 columns with these factors passes the 32-bit range,
  // and the composite must get through without reading outside the 2 x 1 source.
  for (RasMatrix m : {RasMatrix{INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN},
                      RasMatrix{0, 0, 0, 0, INT32_MIN, INT32_MIN}}) {
    src->matrix = m;
    RAS_composite(dst, 0, 0, &paint, 0, 0, nullptr, 12, 1);
  }
}

struct SpanCall {
  // lastX is inclusive, unlike the right edges used by clips and screen rows.
  int32_t firstX, lastX, y;
};

// Writes a colour that encodes its own coordinates, x * 16 + y, so that a pixel later tells which
// call and column made it. The row starts at firstX, not at column 0, and needs lastX - firstX + 1
// words.
int32_t recordingSpan(void* context, uint32_t* row, int32_t firstX, int32_t lastX, int32_t y) {
  static_cast<std::vector<SpanCall>*>(context)->push_back({firstX, lastX, y});
  for (int32_t x = firstX; x <= lastX; ++x) row[x - firstX] = 0xFF000000u | static_cast<uint32_t>(x * 16 + y);
  return 0;
}

// The span function gets coordinates before the origin is added, while the pixels land after it:
// the request at (1, 2) is written at (3, 3).
TEST_F(Surface, GradientSpansColourEachRowInTheDestinationsOwnCoordinates) {
  RasSurface* dst = RAS_createSurface(RAS_ARGB8888, 10, 10, nullptr);
  dst->originX = 2;
  dst->originY = 1;
  // The span function fills this surface one row at a time, so its 3 pixels limit the 5 asked for:
  // columns 1 to 3 are coloured, and column 4, at surface x = 6, stays empty.
  RasSurface* row = RAS_createSurface(RAS_ARGB8888, 3, 1, nullptr);  // narrower than the request
  std::vector<SpanCall> calls;
  RasPaint paint{};
  paint.kind = RAS_PAINT_LINEAR;
  paint.surface = row;
  paint.span = recordingSpan;
  paint.spanContext = &calls;
  RAS_composite(dst, 1, 2, &paint, 0, 0, nullptr, 5, 2);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(std::vector<int32_t>({calls[0].firstX, calls[0].lastX, calls[0].y, calls[1].y}),
            std::vector<int32_t>({1, 3, 2, 3}));
  EXPECT_EQ(pixel(dst, 3, 3), 0xFF000000u | (1 * 16 + 2));
  EXPECT_EQ(pixel(dst, 5, 4), 0xFF000000u | (3 * 16 + 3));
  EXPECT_EQ(pixel(dst, 6, 3), 0u);
}

// ---- Screen ----

struct Rows {
  std::vector<std::vector<uint32_t>> rows;
  std::vector<std::vector<int32_t>> spans;  // x0, y, x1
};

// Copies the row so that it can be compared after the flush has ended. x1 is exclusive. The answer
// 7 is an arbitrary non-zero value that lets a test see the flush hand it back.
int32_t captureRow(int32_t x0, int32_t y, int32_t x1, const uint32_t* row, void* user) {
  auto* r = static_cast<Rows*>(user);
  r->rows.emplace_back(row, row + (x1 - x0));
  r->spans.push_back({x0, y, x1});
  return 7;
}

TEST_F(Surface, FlushOfOneWindowReturnsItsPixels) {
  Rows out;
  RasScreen* screen = RAS_newScreen(3, 2, captureRow, &out);
  RasWindow* window = RAS_newWindow(screen, 3, 2);
  ASSERT_NE(window, nullptr);
  // The window's surface is wider than the window and its clip is cut to the window's 3 columns.
  // Pixels must therefore be addressed through the stride, as the loop below does.
  EXPECT_EQ(window->surface->width, 7);
  EXPECT_EQ(window->surface->clipX1, 3);
  const uint32_t pixels[6] = {0xFF102030, 0x80FFFFFF, 0, 0x00000001, 0xFFFFFFFF, 0x7F000000};
  for (int i = 0; i < 6; ++i) {
    reinterpret_cast<uint32_t*>(window->surface->pixels + (i / 3) * window->surface->stride)[i % 3] = pixels[i];
  }
  EXPECT_EQ(RAS_flushScreen(screen), 0);  // not stacked yet: nothing dirty
  EXPECT_TRUE(out.rows.empty());
  RAS_attachSurface(screen, window->surface, nullptr);
  EXPECT_EQ(RAS_flushScreen(screen), 7);
  ASSERT_EQ(out.rows.size(), 2u);
  // A lone surface comes out word for word, including its partial alphas and a transparent pixel
  // with colour bits; it is not blended onto a background.
  EXPECT_EQ(out.rows[0], std::vector<uint32_t>(pixels, pixels + 3));
  EXPECT_EQ(out.rows[1], std::vector<uint32_t>(pixels + 3, pixels + 6));
  EXPECT_EQ(std::vector<int16_t>({screen->dirtyX0, screen->dirtyX1, screen->dirtyY0, screen->dirtyY1}),
            std::vector<int16_t>({0, 0, 0, 0}));
  out.rows.clear();
  // The first flush emptied the dirty rectangle, so this one makes no callback and answers 0.
  EXPECT_EQ(RAS_flushScreen(screen), 0);
  EXPECT_TRUE(out.rows.empty());
}

TEST_F(Surface, FlushStacksSurfacesHeadFirstOverTheDirtyRowsOnly) {
  Rows out;
  RasScreen* screen = RAS_newScreen(6, 4, captureRow, &out);
  RasSurface* bottom = RAS_createSurface(RAS_RGB565, 6, 4, nullptr);
  fill(bottom, 0x001F);  // blue
  RasSurface* top = RAS_createSurface(RAS_ARGB8888, 2, 2, nullptr);
  fill(top, 0x80FF0000);
  top->x = 3;
  top->y = -1;  // partly above the screen
  RAS_attachSurface(screen, top, nullptr);
  RAS_attachSurface(screen, bottom, nullptr);  // at the bottom, below top
  // The list runs from the bottom surface at the head to the top one at the tail, and flushing in
  // that order paints each surface over those below. Attaching with a null third argument inserts
  // at the bottom.
  ASSERT_EQ(screen->head, bottom);
  ASSERT_EQ(screen->tail, top);
  RAS_flushScreen(screen);
  // Drops the rows delivered by the flush for the two attachments, leaving only the invalidated
  // area to be recorded.
  out = Rows{};
  RAS_invalidate(screen, 2, -3, 5, 2);
  RAS_flushScreen(screen);
  ASSERT_EQ(out.spans, (std::vector<std::vector<int32_t>>{{2, 0, 5}, {2, 1, 5}}));
  // The top surface starts at y = -1, so only its second row shows, on screen row 0 in columns 3
  // and 4. The request from row -3 is cut to rows 0 and 1.
  EXPECT_EQ(out.rows[0], (std::vector<uint32_t>{0xFF0000FF, 0xFF80007F, 0xFF80007F}));
  EXPECT_EQ(out.rows[1], (std::vector<uint32_t>{0xFF0000FF, 0xFF0000FF, 0xFF0000FF}));
  // Re-stacking the surface on top of itself keeps it in place; detaching invalidates.
  RAS_attachSurface(screen, top, top);
  EXPECT_EQ(screen->tail, top);
  // Empties the dirty rectangle so that the one left by detaching stands alone: 3..5 across, and
  // -1..1 down cut to 0..1.
  RAS_flushScreen(screen);
  RAS_detachSurface(top);
  EXPECT_EQ(std::vector<int16_t>({screen->dirtyX0, screen->dirtyY0, screen->dirtyX1, screen->dirtyY1}),
            std::vector<int16_t>({3, 0, 5, 1}));
  RAS_destroyScreen(screen);
  EXPECT_EQ(screen->head, nullptr);
  EXPECT_EQ(bottom->screen, nullptr);
}

TEST_F(Surface, MovingASurfaceHomeInvalidatesBothPlaces) {
  RasScreen* screen = RAS_newScreen(50, 50, nullptr, nullptr);
  RasSurface* s = RAS_createSurface(RAS_ARGB8888, 4, 4, nullptr);
  s->x = 30;
  s->y = 40;
  RAS_attachSurface(screen, s, nullptr);
  RAS_flushScreen(screen);
  RAS_moveSurfaceHome(s);
  // The screen keeps a single rectangle, so the old place 30..34 by 40..44 and the new one 0..4 by
  // 0..4 merge into the box around both.
  EXPECT_EQ(std::vector<int16_t>({screen->dirtyX0, screen->dirtyY0, screen->dirtyX1, screen->dirtyY1}),
            std::vector<int16_t>({0, 0, 34, 44}));
}

// Idle task that flushes only when the dirty rectangle is not empty. It answers 1 to stay in the
// task list for later changes.
int32_t flushWhenDirty(void* user) {
  auto* screen = static_cast<RasScreen*>(user);
  if (screen->dirtyX0 != screen->dirtyX1) RAS_flushScreen(screen);
  return 1;
}

// The way the image converter drives it: a window on a screen, shapes filled
// through one reusable mask, the window stacked, and the idle task flushing.
TEST_F(Surface, ARenderedWindowReachesTheRowCallbackThroughTheIdleTask) {
  Rows out;
  RasScreen* screen = RAS_newScreen(20, 10, captureRow, &out);
  ASSERT_NE(RAS_newTask(flushWhenDirty, screen), nullptr);
  RasWindow* window = RAS_newWindow(screen, 20, 10);
  auto* alpha = static_cast<uint8_t*>(std::malloc(20 * 10));
  RasSurface* mask = RAS_createSurface(RAS_A8, 20, 10, alpha);
  // The fill takes the address of the mask pointer and reuses the mask for each shape, so the
  // buffer has to be marked as malloc memory in case it must be replaced.
  mask->cHeapBuffer = 1;
  RasPath* path = RAS_newPath();
  rect(path, 2, 2, 8, 8);
  RasPaint red = solid(0xFFFF0000);
  ASSERT_EQ(RAS_fillPath(window->surface, &red, path, &mask), 0);
  // Empties the path for the second shape; without this the red square would be filled again
  // together with the veil.
  path->top = path->contourCount = 0;
  rect(path, -5, -5, 40, 40);  // reaches past the window: clipped to it
  RasPaint veil = solid(0x40000000);
  ASSERT_EQ(RAS_fillPath(window->surface, &veil, path, &mask), 0);
  EXPECT_EQ(mask->pixels, alpha);  // never larger than the window's clip
  RAS_runTasks();
  // The task has run, but a window that is not stacked marks nothing dirty on the screen, so no
  // row arrives.
  EXPECT_TRUE(out.rows.empty());
  RAS_attachSurface(screen, window->surface, nullptr);
  RAS_runTasks();
  ASSERT_EQ(out.rows.size(), 10u);
  EXPECT_EQ(out.spans.front(), (std::vector<int32_t>{0, 0, 20}));
  // The red keeps (255 * 191 + 128) >> 8 = 190 of its alpha under the veil's 64. The total is 254
  // = 0xFE, and red becomes 255 * 190 / 254, cut to 190 = 0xBE.
  EXPECT_EQ(out.rows[5][4], 0xFEBE0000u);  // a quarter black over red: alpha 64 + 190
  EXPECT_EQ(out.rows[5][15], 0x40000000u);
  std::free(mask->pixels);
}

// ---- Idle tasks ----

struct TaskLog {
  std::vector<int> order;
  int stayRuns = 0;
};
// The tasks' user pointers carry their numbers, so the callbacks reach the log through this
// pointer. It must be set before tasks run and is cleared at the end because it points at a local
// of the test.
TaskLog* taskLog = nullptr;

int32_t runOnce(void* user) {
  taskLog->order.push_back(static_cast<int>(reinterpret_cast<intptr_t>(user)));
  return 0;
}
int32_t stay(void* user) {
  taskLog->order.push_back(static_cast<int>(reinterpret_cast<intptr_t>(user)));
  ++taskLog->stayRuns;
  return 1;
}

TEST_F(Surface, TasksRunByPriorityAndLeaveWhenTheyAnswerZero) {
  TaskLog log;
  taskLog = &log;
  RasTask* a = RAS_newTask(stay, reinterpret_cast<void*>(1));
  RasTask* b = RAS_newTask(runOnce, reinterpret_cast<void*>(2));
  // Built by hand to give it a priority before it is linked, since RAS_newTask takes only a
  // callback and user data. The zeroed allocation leaves the other fields empty.
  auto* c = static_cast<RasTask*>(MU_callocUtil(sizeof(RasTask)));
  c->callback = runOnce;
  c->userData = reinterpret_cast<void*>(3);
  c->priority = 5;
  RAS_addTask(c);
  ASSERT_NE(a, nullptr);
  RAS_runTasks();
  // The task of priority 5 runs first although it was added last; the other two keep the order in
  // which they were added.
  EXPECT_EQ(log.order, (std::vector<int>{3, 1, 2}));
  EXPECT_EQ(RAS_firstTask(), a);
  EXPECT_EQ(a->next, nullptr);
  EXPECT_EQ(b->done, 1);
  // The fields that track a pass are reset once it ends, so the task that stayed can run again in
  // the next one.
  EXPECT_EQ(a->running, 0);
  EXPECT_EQ(a->nextRun, nullptr);
  RAS_runTasks();
  EXPECT_EQ(log.stayRuns, 2);
  RAS_clearTasks();
  EXPECT_EQ(RAS_firstTask(), nullptr);
  taskLog = nullptr;
}

}  // namespace
