// Image entries, drawing into them, the row writer and the picture size limit.
#include "draw/draw_image.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/linked_list.h"
#include "draw/draw_prim.h"
#include "draw_fixture.h"

namespace {

using drawtest::DrawFixture;
using drawtest::kBlack;
using drawtest::kBlue;
using drawtest::kRed;
using drawtest::kWhite;

// Every size is held and multiplied as a 64-bit value. In signed 32 bits 65535 x 65535 would come
// out as -131071 and slip under an upper bound, and the width 4294967295 would turn into -1.
TEST(ImageSizeLimit, SidesAndPixelCountAreCheckedIn64Bits) {
  struct Case {
    int64_t w, h;
    bool ok;
  } cases[] = {
      {1, 1, true},
      {8192, 4096, true},          // exactly 32 Mi pixels
      {8192, 4097, false},         // one row more
      {8193, 1, false},
      {1, 8193, false},
      {0, 10, false},
      {10, -1, false},
      {1, -2147483648LL, false},   // a BMP height of -2^31
      {65535, 65535, false},       // a GIF canvas whose area wraps 32 bits
      {4294967295LL, 1, false},    // a PNG u32 width
  };
  for (const Case& c : cases) EXPECT_EQ(GW_ImageSizeAllowed(c.w, c.h), c.ok) << c.w << " x " << c.h;
}

class ImageSeam : public DrawFixture {
 protected:
  // The clip list of the back buffer: rectangles whose far edges are drawn.
  void setClip(std::vector<DrawRect> rects) {
    // The nodes point into rects_, so they go before the vector gives up its old storage. On the
    // first call the list is just the value-initialised clip_.
    LL_clear(&clip_, nullptr);
    rects_ = std::move(rects);
    LL_init(&clip_);
    // The list keeps the address of each element, so rects_ must not grow or be reassigned while
    // it is in use. No rectangles still gives a list, an empty one, which is not the same as a
    // null clipList.
    for (DrawRect& r : rects_) LL_append(&clip_, &r);
    DRAW_ctx().clipList = &clip_;
  }
  void TearDown() override {
    // The context is global and outlives the fixture, so it lets go of clip_ before the list is
    // emptied and the base class takes the rest down.
    DRAW_ctx().clipList = nullptr;
    LL_clear(&clip_, nullptr);
    DrawFixture::TearDown();
  }
  LinkedList clip_{};
  std::vector<DrawRect> rects_;
};

// The row writers must leave exactly what one GW_SetPixel per pixel leaves, at
// every depth the screen can have and whatever the clip list holds.
TEST_F(ImageSeam, RowWriterMatchesPixelByPixel) {
  struct Clip {
    const char* what;
    // Tells a null clip list, which lets everything through, from a list with no rectangles, which
    // lets nothing through. `rects` is empty in both cases.
    bool list;
    std::vector<DrawRect> rects;
  };
  // Far edges count, so {2, 1, 3, 2} covers columns 2 to 5 and rows 1 to 3 and shares columns 4
  // and 5 with its neighbour. By the same rule {1, 3, 0, 0} still covers the single pixel (1, 3).
  const Clip clips[] = {
      {"no list", false, {}},
      {"empty list", true, {}},
      {"far edges and overlap", true, {{2, 1, 3, 2}, {4, 0, 6, 6}}},
      {"degenerate", true, {{5, 2, -1, 3}, {1, 3, 0, 0}}},
  };
  // Rows with parts left of, inside and right of the 12 x 5 buffer.
  struct Row {
    // {-3, 0, 8} loses entries 0 to 2 on the left and puts entries 3 to 7 at columns 0 to 4. {-20,
    // 3, 40} is cut on both sides and shows entries 20 to 31. The last two rows lie just below and
    // just above the buffer.
    int32_t x, y, n;
  } rows[] = {{-3, 0, 8}, {0, 1, 12}, {9, 2, 7}, {-20, 3, 40}, {4, 4, 1}, {0, 5, 12}, {0, -1, 12}};
  std::vector<ColorRef> colours;
  // The casts wrap, so i = 7 gives red 259 - 256 = 3. Neighbouring entries differ in every
  // channel, which makes a row shifted by one pixel show up.
  for (int32_t i = 0; i < 40; ++i) colours.push_back(pgfx::rgb(uint8_t(i * 37), uint8_t(255 - i * 11), uint8_t(i * 5)));
  // Entry 6 falls inside the buffer, at column 3 of the first row and column 6 of the second.
  // Entry 13 is reached by the 40-pixel row alone, at column -7, so it tests a skip within the
  // part that is cut off.
  colours[6] = GW_PIXEL_SKIP;
  colours[13] = GW_PIXEL_SKIP;
  // The same row as indices into a table (reversed, so index and place differ).
  std::vector<uint8_t> indices;
  // Entries 0 to 215 keep this filler, so a wrong index gives a colour that stands out.
  std::vector<ColorRef> table(256, 0x123456);
  for (int32_t i = 0; i < 40; ++i) {
    indices.push_back(uint8_t(255 - i));
    // The skip value goes through the table as well: index 249 looks up colours[6], so the indexed
    // writer has to test the looked-up colour and not the index.
    table[size_t(255 - i)] = colours[size_t(i)];
  }

  // The row as 0xAARRGGBB words (with some alpha, which is not drawn); they have no skip.
  std::vector<ColorRef> drawn = colours;
  // A 32-bit word has no skip value, so the two skipped places get real colours. That is why the
  // ARGB writer needs a reference picture of its own.
  drawn[6] = pgfx::rgb(1, 2, 3);
  drawn[13] = pgfx::rgb(250, 0, 9);
  std::vector<uint32_t> argb;
  // The alpha wraps too, since the shift drops the bits above 31: i = 9 gives 261, which leaves 5.
  // Varying it shows that the writer ignores it.
  for (size_t i = 0; i < drawn.size(); ++i)
    argb.push_back(uint32_t(i * 29) << 24 | uint32_t(pgfx::redOf(drawn[i])) << 16 |
                   uint32_t(pgfx::greenOf(drawn[i])) << 8 | pgfx::blueOf(drawn[i]));

  for (int32_t bpp : {16, 24, 32}) {
    for (const Clip& clip : clips) {
      makeBuffer(12, 5, bpp);
      // Writers 1 to 3 are the row functions. 0 and 4 are the pixel-by-pixel references, from
      // `colours` and from `drawn`. Each pass starts on a cleared buffer, builds its clip list
      // afresh and takes it down again, so no pass affects the next.
      auto draw = [&](int writer) {
        clear();
        if (clip.list) setClip(clip.rects);
        for (const Row& r : rows) {
          if (writer == 1) {
            GW_SetPixelRow(r.x, r.y, colours.data(), r.n);
          } else if (writer == 2) {
            GW_SetPixelRowIndexed(r.x, r.y, indices.data(), table.data(), r.n);
          } else if (writer == 3) {
            GW_SetPixelRowArgb(r.x, r.y, argb.data(), r.n);
          } else {
            const std::vector<ColorRef>& row = writer == 4 ? drawn : colours;
            for (int32_t i = 0; i < r.n; ++i)
              if (row[i] != GW_PIXEL_SKIP) GW_SetPixel(r.x + i, r.y, row[i]);
          }
        }
        DRAW_ctx().clipList = nullptr;
        return buffer().dibBytes();
      };
      std::vector<uint8_t> expected = draw(0);
      EXPECT_EQ(draw(1), expected) << bpp << " bits, " << clip.what;
      EXPECT_EQ(draw(2), expected) << bpp << " bits, " << clip.what << ", indexed";
      EXPECT_EQ(draw(3), draw(4)) << bpp << " bits, " << clip.what << ", ARGB words";
      // Equal pictures could also both be blank, so the reference is compared with a freshly
      // cleared buffer. Only the empty list may leave it blank.
      clear();
      bool drawsSomething = !clip.list || !clip.rects.empty();
      EXPECT_EQ(expected != buffer().dibBytes(), drawsSomething) << bpp << " bits, " << clip.what;
    }
  }
}

TEST_F(ImageSeam, DrawingGoesIntoTheEntryAtTheScreenDepthAndTheClipListReturns) {
  // 16 bits is used so that a bitmap made at a fixed 32 bits would fail the depth check below.
  makeBuffer(20, 10, 16);
  setClip({{0, 0, 1, 1}});
  LinkedList* clip = DRAW_ctx().clipList;
  ImageRequest request;
  request.name = "logo.png";
  request.x = 3;
  request.y = 4;
  // The new entry belongs to request.created, so the raw pointer is good only as long as the
  // request keeps it.
  ImageEntry* entry = GW_PrepareImage(&request, 6, 2);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry, request.created.get());
  EXPECT_EQ(entry->name, "logo.png");
  EXPECT_EQ(entry->x, 3);
  EXPECT_EQ(entry->y, 4);
  EXPECT_EQ(entry->transparentColor, -1);

  // From here to the matching end, the drawing calls go to the entry's bitmap, which this call
  // creates.
  ASSERT_TRUE(GW_BeginImageDraw(entry));
  EXPECT_EQ(DRAW_ctx().clipList, nullptr);  // an image is drawn whole
  ASSERT_TRUE(entry->bitmap);
  EXPECT_EQ(entry->bitmap.bitsPerPixel(), 16);
  EXPECT_EQ(entry->bitmap.width(), 6);
  EXPECT_EQ(entry->bitmap.height(), 2);
  ColorRef row[6] = {kRed, kRed, kRed, kRed, kRed, kBlue};
  GW_SetPixelRow(0, 1, row, 6);
  GW_SetPixel(0, 0, kWhite);
  EXPECT_EQ(GW_PixelAddress(5, 1), entry->bitmap.pixelAddress(5, 1));
  EXPECT_EQ(GW_PixelAddress(6, 1), nullptr);  // the image is narrower than the back buffer
  // With 0 as the second argument the picture stays in its entry and is not copied to the back
  // buffer, hence the empty ink() below.
  GW_EndImageDraw(entry, 0);

  EXPECT_EQ(DRAW_ctx().clipList, clip);
  EXPECT_EQ(GW_ImageDrawDepth(), 0);
  EXPECT_EQ(gfxtest::colorAt(entry->bitmap, 5, 1), kBlue);
  EXPECT_EQ(gfxtest::colorAt(entry->bitmap, 0, 0), kWhite);
  EXPECT_EQ(gfxtest::colorAt(entry->bitmap, 1, 0), kBlack);  // new bitmaps start black
  EXPECT_TRUE(ink().empty()) << picture();
  EXPECT_EQ(GW_PixelAddress(0, 0), DRAW_ctx().bitmap.pixelAddress(0, 0));
}

TEST_F(ImageSeam, EndWithCopyPutsThePictureAtItsPosition) {
  makeBuffer(10, 10, 32);
  std::unique_ptr<ImageEntry> entry = GW_NewImage("a", 2, 3, 2, 2);
  ASSERT_TRUE(GW_BeginImageDraw(entry.get()));
  // Coordinates are the entry's own while it is the target. The end call then adds its position
  // (2, 3), so the 2 x 2 square lands on columns 2 to 3 and rows 3 to 4.
  GW_FillRect(0, 0, 2, 2, kRed);
  GW_EndImageDraw(entry.get(), 1);
  EXPECT_EQ(pixelsOf(kRed), (std::set<drawtest::Pixel>{{2, 3}, {3, 3}, {2, 4}, {3, 4}}));
}

TEST_F(ImageSeam, TwoLevelsNestAndDeeperCallsStayPaired) {
  makeBuffer(10, 10, 32);
  std::unique_ptr<ImageEntry> outer = GW_NewImage("outer", 0, 0, 4, 4);
  std::unique_ptr<ImageEntry> inner = GW_NewImage("inner", 0, 0, 2, 2);
  std::unique_ptr<ImageEntry> third = GW_NewImage("third", 0, 0, 2, 2);
  ASSERT_TRUE(GW_BeginImageDraw(outer.get()));
  ASSERT_TRUE(GW_BeginImageDraw(inner.get()));
  EXPECT_FALSE(GW_BeginImageDraw(third.get()));  // too deep: drawing stays in `inner`
  GW_SetPixel(1, 1, kRed);
  // The refused begin still has its end, which must undo that begin alone. If it closed `inner`
  // instead, the blue pixel would land in `outer`, where (0, 0) is checked to be black.
  GW_EndImageDraw(third.get(), 0);
  GW_SetPixel(0, 0, kBlue);
  GW_EndImageDraw(inner.get(), 0);
  // (3, 3) lies outside the 2 x 2 inner picture, so finding it red in `outer` shows that the
  // target went back up one level.
  GW_SetPixel(3, 3, kRed);
  GW_EndImageDraw(outer.get(), 0);
  GW_SetPixel(9, 9, kBlue);

  EXPECT_FALSE(third->bitmap);
  EXPECT_EQ(gfxtest::colorAt(inner->bitmap, 1, 1), kRed);
  EXPECT_EQ(gfxtest::colorAt(inner->bitmap, 0, 0), kBlue);
  EXPECT_EQ(gfxtest::colorAt(outer->bitmap, 3, 3), kRed);
  EXPECT_EQ(gfxtest::colorAt(outer->bitmap, 0, 0), kBlack);
  EXPECT_EQ(ink(), (std::set<drawtest::Pixel>{{9, 9}}));
  EXPECT_EQ(GW_ImageDrawDepth(), 0);
}

TEST_F(ImageSeam, WithoutBackBufferNothingIsRedirectedAndEndRestoresNothing) {
  std::unique_ptr<ImageEntry> entry = GW_NewImage("a", 0, 0, 2, 2);
  EXPECT_FALSE(GW_BeginImageDraw(entry.get()));
  // Even a request to copy must do nothing here, and the depth has to return to 0 or later begins
  // would count from the wrong level.
  GW_EndImageDraw(entry.get(), 1);
  EXPECT_EQ(GW_ImageDrawDepth(), 0);
  makeBuffer(4, 4, 32);
  EXPECT_FALSE(GW_BeginImageDraw(nullptr));
  GW_SetPixel(1, 1, kRed);  // still the back buffer
  GW_EndImageDraw(nullptr, 0);
  EXPECT_EQ(at(1, 1), kRed);
}

TEST_F(ImageSeam, PrepareReusesTheGivenEntryAndRefusesOversizedPictures) {
  makeBuffer(4, 4, 32);
  std::unique_ptr<ImageEntry> given = GW_NewImage("given", 0, 0, 0, 0);
  ImageRequest request;
  // An entry supplied by the caller is filled in and stays the caller's, so `created` remains
  // empty.
  request.entry = given.get();
  request.transparentColor = 0x00FF00;
  EXPECT_EQ(GW_PrepareImage(&request, 3, 2), given.get());
  EXPECT_FALSE(request.created);
  EXPECT_EQ(given->transparentColor, 0x00FF00);

  // A new size drops a bitmap and mask made for the old one.
  ASSERT_TRUE(GW_AllocAlphaMask(given.get()));
  // This pair is there just to give the entry a 3 x 2 bitmap, which the 5 x 5 request below must
  // discard.
  ASSERT_TRUE(GW_BeginImageDraw(given.get()));
  GW_EndImageDraw(given.get(), 0);
  EXPECT_EQ(GW_PrepareImage(&request, 5, 5), given.get());
  EXPECT_FALSE(given->bitmap);
  EXPECT_EQ(given->pixels, nullptr);
  EXPECT_EQ(given->alphaKind, IMAGE_ALPHA_NONE);

  // One column over the side limit. The refusal must leave the request without an entry of either
  // kind.
  ImageRequest big;
  big.name = "big";
  EXPECT_EQ(GW_PrepareImage(&big, 8193, 1), nullptr);
  EXPECT_EQ(big.entry, nullptr);
  EXPECT_FALSE(big.created);
}

TEST_F(ImageSeam, AlphaMaskIsZeroedAndMarksTheEntry) {
  std::unique_ptr<ImageEntry> entry = GW_NewImage("m", 0, 0, 3, 5);
  ASSERT_TRUE(GW_AllocAlphaMask(entry.get()));
  EXPECT_EQ(entry->alphaKind, IMAGE_ALPHA_MASK);
  // The mask has one byte per pixel with no padding between rows: 3 x 5 = 15.
  EXPECT_EQ(std::vector<uint8_t>(entry->pixels.get(), entry->pixels.get() + 15), std::vector<uint8_t>(15, 0));
  // 9000 x 5 is only 45000 bytes, so the refusal comes from the side limit and not from a lack of
  // memory.
  entry->width = 9000;
  EXPECT_FALSE(GW_AllocAlphaMask(entry.get()));
}

TEST_F(ImageSeam, NewEntryEstimatesItsSizeAtTheScreenDepth) {
  makeBuffer(4, 4, 16);
  std::unique_ptr<ImageEntry> entry = GW_NewImage("pic.bmp", 5, 6, 10, 20);
  ASSERT_TRUE(entry);
  // 400 bytes of pixels at 2 bytes each, 7 for the length of "pic.bmp" and a fixed 169 make 576.
  EXPECT_EQ(entry->sizeEstimate, 10u * 20u * 2u + 7u + 169u);
  EXPECT_EQ(entry->failures, 0);
  EXPECT_EQ(entry->alphaKind, IMAGE_ALPHA_NONE);
}

// Freed heap memory full of ones, so the allocations after it are not zero by luck.
void dirtyTheHeap(size_t bytes) {
  auto* p = static_cast<uint8_t*>(std::malloc(bytes));
  // ASSERT_NE returns from this helper alone, which must therefore be void. The calling test would
  // carry on.
  ASSERT_NE(p, nullptr);
  std::memset(p, 0xFF, bytes);
  asm volatile("" : : "r"(p) : "memory");  // the stores must happen
  std::free(p);
}

TEST_F(ImageSeam, RowWriterBitmapShowsItsRowsAndBlackBelowThem) {
  for (int32_t bpp : {16, 24, 32}) {
    makeBuffer(8, 8, bpp);
    std::unique_ptr<ImageEntry> entry = GW_NewImage("rows", 0, 0, 64, 64);
    // Must come right before the begin call, which allocates the bitmap. The block of 102400 bytes
    // is over six times the largest bitmap here, 64 x 64 x 4 = 16384.
    dirtyTheHeap(100 << 10);
    ASSERT_TRUE(GW_BeginImageRows(entry.get()));
    std::vector<ColorRef> white(64, kWhite);
    for (int32_t y = 0; y < 10; ++y) GW_SetPixelRow(0, y, white.data(), 64);
    // The second argument is the number of rows written. Rows 10 to 63 must come out black and not
    // show leftover memory.
    GW_EndImageRows(entry.get(), 10);  // a decoder that stopped after 10 rows
    EXPECT_EQ(GW_ImageDrawDepth(), 0);
    int32_t wrong = 0;
    for (int32_t y = 0; y < 64; ++y) {
      // Counting the mismatches gives one failure per depth instead of up to 4096.
      for (int32_t x = 0; x < 64; ++x) wrong += gfxtest::colorAt(entry->bitmap, x, y) != (y < 10 ? kWhite : kBlack);
    }
    EXPECT_EQ(wrong, 0) << bpp << " bits";
    EXPECT_TRUE(ink().empty());
  }
}

TEST_F(ImageSeam, RowWriterLeavesABitmapItDidNotMakeAlone) {
  makeBuffer(8, 8, 32);
  std::unique_ptr<ImageEntry> entry = GW_NewImage("kept", 0, 0, 4, 4);
  ASSERT_TRUE(GW_BeginImageDraw(entry.get()));
  GW_FillRect(0, 0, 4, 4, kRed);
  GW_EndImageDraw(entry.get(), 0);
  ASSERT_TRUE(GW_BeginImageRows(entry.get()));
  // No row was written and the count is 1, yet row 3 must stay red: the rows below the count are
  // blackened only in a bitmap that the matching begin created.
  GW_EndImageRows(entry.get(), 1);
  EXPECT_EQ(gfxtest::colorAt(entry->bitmap, 3, 3), kRed);

  // A begin that redirects nothing still pairs with its end.
  DRAW_reset();
  EXPECT_FALSE(GW_BeginImageRows(entry.get()));
  GW_EndImageRows(entry.get(), 0);
  EXPECT_EQ(GW_ImageDrawDepth(), 0);
}

TEST_F(ImageSeam, DirectRowOnlyWhereTheRowWriterWouldStoreStraight) {
  makeBuffer(12, 5, 32);
  uint32_t* row = GW_DirectPixelRow(2, 1, 4);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(row), buffer().pixelAddress(2, 1));
  // The direct row holds native words with red in bits 16 to 23, whereas a ColorRef has red in its
  // lowest byte. A ColorRef stored here unconverted would swap red and blue.
  row[3] = 0x00FF0000u;  // native red
  EXPECT_EQ(at(5, 1), kRed);
  EXPECT_NE(GW_DirectPixelRow(0, 4, 12), nullptr);
  // A row that is partly outside gets null and is not shortened: {9, 1, 4} would need column 12 of
  // 0 to 11. An empty row gets null too, so callers need the ordinary row writer to fall back on.
  struct Case {
    int32_t x, y, n;
  } outside[] = {{9, 1, 4}, {-1, 1, 4}, {0, 5, 1}, {0, -1, 1}, {0, 0, 0}};
  for (const Case& c : outside) EXPECT_EQ(GW_DirectPixelRow(c.x, c.y, c.n), nullptr) << c.x << "," << c.y << "," << c.n;
  // The rectangle covers the whole buffer and would cut nothing off, but having a list at all is
  // enough to refuse.
  setClip({{0, 0, 20, 20}});
  EXPECT_EQ(GW_DirectPixelRow(0, 0, 4), nullptr);  // the clip list has its say
  for (int32_t bpp : {16, 24}) {
    makeBuffer(12, 5, bpp);
    // Without this the list set above would explain the null by itself and the depth would go
    // untested.
    DRAW_ctx().clipList = nullptr;
    EXPECT_EQ(GW_DirectPixelRow(0, 0, 4), nullptr) << bpp;
  }
}

// The whole-picture form hands out the rows GW_DirectPixelRow hands out, and
// none where it gives none.
TEST_F(ImageSeam, DirectAreaIsTheDirectRowsOfTheWholeTarget) {
  makeBuffer(12, 5, 32);
  DirectPixelArea area;
  ASSERT_TRUE(GW_DirectPixelArea(&area));
  EXPECT_EQ(area.width, 12);
  EXPECT_EQ(area.height, 5);
  // rowStep is added to a pixel pointer, so it counts 32-bit pixels and not bytes.
  for (int32_t y = 0; y < 5; ++y) EXPECT_EQ(area.top + y * area.rowStep, GW_DirectPixelRow(0, y, 12)) << y;
  setClip({{0, 0, 20, 20}});
  EXPECT_FALSE(GW_DirectPixelArea(&area));
  for (int32_t bpp : {16, 24}) {
    makeBuffer(12, 5, bpp);
    DRAW_ctx().clipList = nullptr;
    EXPECT_FALSE(GW_DirectPixelArea(&area)) << bpp;
  }
}

}  // namespace
