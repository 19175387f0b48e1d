// The image cache and front end over a counting stand-in decoder (PNG files
// go to the system's decoder, written here with Qt), and the blits to the pixel.
#include "draw/draw_image_cache.h"

#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <atomic>
#include <string>
#include <thread>

#include "core/clock.h"
#include "core/config_record.h"
#include "core/linked_list.h"
#include "core/log.h"
#include "core/os_files.h"
#include "draw/draw_frame.h"
#include "draw/draw_prim.h"
#include "draw_fixture.h"
#include "../imaging/png_builder.h"

namespace {

using drawtest::DrawFixture;
using drawtest::kBlack;
using drawtest::kBlue;
using drawtest::kRed;
using drawtest::kWhite;
using drawtest::Pixel;

constexpr ColorRef kGreen = 0x00FF00;

int occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// What the stand-in decoder knows: solid pictures by name, and names whose
// server answered 404.
struct FakePicture {
  int32_t w, h;
  ColorRef colour;
  bool stripes = false;  // every third column white
  bool rows = false;     // every fourth row red
};
std::map<std::string, FakePicture> pictures;
std::set<std::string> answered404;
std::map<std::string, int> decodes;
int32_t lastStatus = 0;

int32_t fakeDecode(ImageRequest* r) {
  ++decodes[r->name];
  if (answered404.count(r->name) != 0) lastStatus = 404;
  auto it = pictures.find(r->name);
  if (it == pictures.end()) return -1;
  ImageEntry* e = GW_PrepareImage(r, it->second.w, it->second.h);
  if (e == nullptr) return -2;
  r->w = int16_t(e->width);
  r->h = int16_t(e->height);
  // Row by row, as the program's decoders write: a copy kept smaller samples them.
  std::vector<ColorRef> row(size_t(e->width), it->second.colour);
  if (it->second.stripes)
    for (size_t x = 0; x < row.size(); x += 3) row[x] = kWhite;
  const std::vector<ColorRef> red(size_t(e->width), kRed);
  GW_BeginImageDraw(e);
  for (int32_t y = 0; y < e->height; ++y)
    GW_SetPixelRow(0, y, (it->second.rows && y % 4 == 0 ? red : row).data(), e->width);
  GW_EndImageDraw(e, 0);
  return 0;
}

int32_t fakeSvgSize(const char* name, int16_t* w, int16_t* h) {
  auto it = pictures.find(name);
  if (it == pictures.end()) return 0;
  *w = int16_t(it->second.w);
  *h = int16_t(it->second.h);
  return 1;
}

class ImageCache : public DrawFixture {
 protected:
  void SetUp() override {
    DrawFixture::SetUp();
    pictures.clear();
    answered404.clear();
    decodes.clear();
    lastStatus = 0;
    ImageDecoderTable& d = IMG_decoders();
    d.bmp = d.gif = d.jpeg = d.svg = fakeDecode;
    d.svgSize = fakeSvgSize;
    IMG_hooks().lastHttpStatus = [] { return lastStatus; };
    IMG_hooks().resetHttpStatus = [] { lastStatus = 0; };
    GW_registerImageHooks();
    OS_setHmiPath(dir.path().c_str());  // where page-side names are found
    makeBuffer(64, 48, 32);
  }

  // A PNG written by Qt into the application folder: one colour, alpha `a`.
  void writePng(const std::string& name, int w, int h, QRgb argb) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(argb);
    ASSERT_TRUE(image.save(QString::fromStdString(dir.file(name)), "PNG"));
  }
  static int32_t draw(const char* name, int32_t x = 0, int32_t y = 0, int32_t w = 8, int32_t h = 8) {
    return DRAW_image(name, x, y, w, h, 0, 0, 0, 0.0);
  }
};

TEST_F(ImageCache, DecodesCachesAndRetriesByTheRules) {
  pictures["plain.bmp"] = {4, 3, kRed};
  pictures["nocache_live.bmp"] = {4, 3, kBlue};
  pictures["NoCacheToo.gif"] = {2, 2, kBlue};
  answered404.insert("gone.bmp");
  struct Case {
    const char* name;
    int draws;
    int decodes;     // calls of the decoder over all draws
    int32_t result;  // of the last draw
    bool cached;
  } cases[] = {
      {"plain.bmp", 4, 1, 1, true},
      {"nocache_live.bmp", 3, 3, 1, false},   // decoded and drawn at every use
      {"NoCacheToo.gif", 2, 2, 1, false},     // the prefix in any case
      {"missing.bmp", 5, 3, 0, true},         // three tries, then a placeholder of size 0
      {"gone.bmp", 4, 1, 0, true},            // once after a 404
  };
  for (const Case& c : cases) {
    int32_t result = -1;
    for (int i = 0; i < c.draws; ++i) result = draw(c.name);
    EXPECT_EQ(decodes[c.name], c.decodes) << c.name;
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_EQ(GW_FindImage(c.name, 0, 0) != nullptr, c.cached) << c.name;
  }
  EXPECT_EQ(at(3, 2), kBlue);  // a nocache picture was drawn
  // The placeholders weigh nothing; the loaded picture its estimate.
  EXPECT_EQ(GW_ImageCacheTotal(), 4u * 3u * 4u + 9u + 169u);
  EXPECT_NE(logText().find(" Image file not found [missing.bmp]"), std::string::npos);

  // Uncached, a picture becomes a placeholder at the oldest end and loads again.
  ASSERT_EQ(GW_UncacheImage("PLAIN.BMP"), 1);
  EXPECT_EQ(GW_ImageCacheTotal(), 0u);
  EXPECT_EQ(static_cast<ImageEntry*>(GW_ImageCacheList()->head->data)->name, "plain.bmp");
  EXPECT_EQ(draw("plain.bmp"), 1);
  EXPECT_EQ(decodes["plain.bmp"], 2);
  EXPECT_EQ(GW_ImageCacheTotal(), 4u * 3u * 4u + 9u + 169u);
}

// The cache gives way while a frame draws, before a picture's memory is taken: the
// pictures of one frame never hold more than the limit (thirty of 4 MB each once
// peaked at 120 MB before the frame ended). Those the frame shows stay: the pictures
// past the limit are refused with a line each, and nothing is decoded twice (the
// cache once dropped every picture for the 27th, and so each of them every frame).
TEST_F(ImageCache, PicturesOfOneFrameStayWithinTheLimit) {
  for (int i = 0; i < 30; ++i) pictures["big" + std::to_string(i) + ".bmp"] = {1000, 1000, kRed};
  struct Case {
    uint32_t limit;
    int drawn;  // of the thirty, each frame
  } const cases[] = {
      {0, 26},            // 104,857,600 bytes hold 26
      {0xFFFFFFFFu, 30},  // no limit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    cfg.img_mem_max = c.limit;
    GW_ClearImageCache();
    decodes.clear();
    uint32_t peak = 0;
    for (int frame = 0; frame < 3; ++frame) {
      int drawn = 0;
      for (auto& [name, p] : pictures) {
        drawn += draw(name.c_str(), 0, 0, 1000, 1000);  // each at its size: no smaller copy would do
        peak = std::max(peak, GW_ImageCacheTotal());
      }
      EXPECT_EQ(drawn, c.drawn) << "frame " << frame;
      GW_PresentFrame();
    }
    if (c.limit == 0) {
      EXPECT_LE(peak, GW_ImageCacheLimit());
    }
    for (auto& [name, p] : pictures) EXPECT_EQ(decodes[name], 1) << name;
  }
  const std::string text = logText();
  EXPECT_EQ(occurrences(text, "refused: the pictures shown with it fill the image cache (102400 KB)"), 4)
      << text;
}

// Pictures of 40 % of the cache each, each drawn at its size: the two that fit stay
// while the frame shows them and the third is refused, fetched and decoded no more
// while the others are shown, its box marked; shown without them (another page), it
// is loaded, the oldest giving way.
TEST_F(ImageCache, PicturesThatTogetherPassTheCacheAreEachDecodedOnce) {
  makeBuffer(200, 100, 32);
  for (const char* name : {"a.bmp", "b.jpg", "c.gif"}) pictures[name] = {1000, 1000, kBlue};
  cfg.img_mem_max = GW_ImageSizeEstimate(1000, 1000, 5) * 5 / 2;
  auto whole = [](const char* name, int32_t x) { return draw(name, x, 0, 1000, 1000); };
  for (int frame = 0; frame < 5; ++frame) {
    clear();
    EXPECT_EQ(whole("a.bmp", -1000), 1);
    EXPECT_EQ(whole("b.jpg", -1000), 1);
    EXPECT_EQ(whole("c.gif", 0), 0);
    GW_PresentFrame();
    EXPECT_LE(GW_ImageCacheTotal(), GW_ImageCacheLimit());
    // The box of the picture refused shows a grey frame with its diagonals.
    EXPECT_EQ(at(0, 0), 0x808080u);
    EXPECT_EQ(at(50, 50), 0x808080u);
    EXPECT_EQ(at(50, 40), kWhite);
  }
  EXPECT_EQ(decodes["a.bmp"], 1);
  EXPECT_EQ(decodes["b.jpg"], 1);
  EXPECT_EQ(decodes["c.gif"], 1) << "asked once, refused before its memory was taken";
  EXPECT_EQ(occurrences(logText(), "Picture c.gif refused: the pictures shown with it fill the image cache"), 1)
      << logText();
  // The next page shows c.gif and b.jpg: a.bmp, shown last a frame ago, gives way.
  for (int frame = 0; frame < 3; ++frame) {
    EXPECT_EQ(whole("c.gif", 0), 1);
    EXPECT_EQ(whole("b.jpg", 0), 1);
    GW_PresentFrame();
  }
  EXPECT_EQ(decodes["c.gif"], 2);
  EXPECT_EQ(decodes["b.jpg"], 1);
  EXPECT_EQ(GW_FindImage("a.bmp", 0, 0), nullptr);
  EXPECT_EQ(at(3, 3), kBlue);
}

// A picture larger than the whole cache is kept at the box it is drawn in by the
// program's decoders, which make the copy as they decode; refused with a line where
// even that copy is larger than the cache, and for the system's decoders, which make
// the whole picture first: cached, it made the cache drop every other picture after
// every frame, so each was loaded again.
TEST_F(ImageCache, APictureLargerThanTheCacheIsKeptAtItsBoxOrRefusedAndTheOthersStay) {
  pictures["huge.bmp"] = {1000, 1000, kRed};  // 4,000,177 bytes
  pictures["small.bmp"] = {10, 10, kBlue};
  writePng("huge.png", 1000, 1000, qRgb(0, 0, 255));  // through the system decoder
  cfg.img_mem_max = 3000000;
  for (int frame = 0; frame < 3; ++frame) {
    EXPECT_EQ(draw("small.bmp"), 1);
    EXPECT_EQ(draw("huge.bmp", 10, 10, 20, 20), 1);
    EXPECT_EQ(draw("huge.png", 30, 10, 20, 20), 0);
    GW_PresentFrame();
  }
  EXPECT_EQ(at(15, 15), kRed);
  EXPECT_EQ(at(35, 15), kWhite);
  EXPECT_EQ(decodes["small.bmp"], 1);
  EXPECT_EQ(decodes["huge.bmp"], 1);
  EXPECT_EQ(GW_ImageCacheTotal(), GW_ImageSizeEstimate(10, 10, 9) + GW_ImageSizeEstimate(20, 20, 8));
  // Where a copy of the box is larger than the cache: refused, tried as a missing picture.
  pictures["big.bmp"] = {1000, 1000, kRed};
  writePng("big.png", 1000, 1000, qRgb(0, 0, 255));
  for (const char* name : {"big.bmp", "big.png"}) {
    for (int frame = 0; frame < 3; ++frame) {
      EXPECT_EQ(draw(name, 0, 0, 1000, 1000), 0) << name;
      GW_PresentFrame();
    }
  }
  EXPECT_EQ(decodes["big.bmp"], 3) << "tried three times, as a missing picture";
  EXPECT_EQ(decodes["small.bmp"], 1);
  const std::string text = logText();
  EXPECT_NE(text.find("Picture of 1000 x 1000 refused: larger than the image cache (2929 KB)\n"), std::string::npos)
      << text;
  cfg.img_mem_max = 0xFFFFFFFFu;  // -1: no limit, nothing refused
  GW_ClearImageCache();
  EXPECT_EQ(draw("big.bmp", 0, 0, 1000, 1000), 1);
  EXPECT_EQ(draw("big.png", 0, 0, 1000, 1000), 1);
}

// A photo whose whole picture does not fit beside those shown is kept at the box it
// is drawn in, so a page of photos that together pass the cache fits: each is decoded
// once, the copy made while it decodes, and drawn every frame with the pixels the
// whole picture gives. Its size is still the file's. A box the copy does not show as
// the whole picture would (smaller, unstretched, larger) gets a copy of its own: each
// box shows what the whole picture shows there. Every other box used to be drawn from
// the first box's copy, magnified or cut.
TEST_F(ImageCache, APictureThatDoesNotFitWholeIsKeptAtItsBox) {
  makeBuffer(200, 100, 32);
  const char* const names[] = {"a.bmp", "b.jpg", "c.jpeg"};
  for (const char* name : names) pictures[name] = {1000, 1000, kBlue, true};
  auto frame = [&] {
    GW_FillRect(0, 0, 200, 100, kBlack);
    int drawn = 0;
    for (int i = 0; i < 3; ++i) drawn += DRAW_image(names[i], 70 * i, 0, 60, 50, 1, 0, 0, 0.0);
    GW_PresentFrame();
    return drawn;
  };
  auto row = [&] {
    std::vector<ColorRef> pixels;
    for (int32_t x = 0; x < 200; ++x) pixels.push_back(at(x, 10));
    return pixels;
  };
  // What the whole pictures show, with room for all of them.
  ASSERT_EQ(frame(), 3);
  const std::vector<ColorRef> whole = row();
  EXPECT_NE(std::count(whole.begin(), whole.end(), kWhite), 0);
  // Room for two whole pictures and a half: the third is kept at its box as it is
  // decoded. Room for two and a little: the first, shown held whole, gives way to its
  // box's copy, made from what it holds.
  struct Case {
    uint32_t limit;
    uint32_t total;
  } const cases[] = {
      {GW_ImageSizeEstimate(1000, 1000, 6) * 5 / 2,
       2 * GW_ImageSizeEstimate(1000, 1000, 5) + GW_ImageSizeEstimate(60, 50, 6)},
      {2 * GW_ImageSizeEstimate(1000, 1000, 5) + 100,
       GW_ImageSizeEstimate(60, 50, 5) + GW_ImageSizeEstimate(1000, 1000, 5) + GW_ImageSizeEstimate(60, 50, 6)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    GW_ClearImageCache();
    decodes.clear();
    cfg.img_mem_max = c.limit;
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(frame(), 3);
      EXPECT_EQ(row(), whole) << "frame " << i;
    }
    for (const char* name : names) EXPECT_EQ(decodes[name], 1) << name;
    EXPECT_EQ(GW_ImageCacheTotal(), c.total);
  }
  const ImageEntry* kept = GW_FindImage("c.jpeg", 0, 0);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->bitmap.width(), 60);
  EXPECT_EQ(kept->bitmap.height(), 50);
  int16_t size[2] = {0, 0};
  ASSERT_EQ(GW_GetImageSize("c.jpeg", size), 1);
  EXPECT_EQ(size[0], 1000);
  EXPECT_EQ(size[1], 1000);
  // Other boxes of the same picture, each twice: a copy decoded for each, then drawn from it.
  struct Box {
    int32_t x, y, w, h;
    uint8_t stretch;
  } const boxes[] = {{0, 60, 30, 25, 1}, {40, 60, 3, 3, 0}, {60, 60, 120, 30, 1}, {0, 90, 200, 9, 0}};
  auto drawBoxes = [&] {
    GW_FillRect(0, 60, 200, 40, kBlack);
    for (const Box& b : boxes) EXPECT_EQ(DRAW_image("c.jpeg", b.x, b.y, b.w, b.h, b.stretch, 0, 0, 0.0), 1);
    std::vector<ColorRef> pixels;
    for (int32_t y = 60; y < 100; ++y)
      for (int32_t x = 0; x < 200; ++x) pixels.push_back(at(x, y));
    return pixels;
  };
  const std::vector<ColorRef> fromCopies = drawBoxes();
  EXPECT_EQ(decodes["c.jpeg"], 5);
  GW_PresentFrame();
  EXPECT_EQ(drawBoxes(), fromCopies);
  EXPECT_EQ(decodes["c.jpeg"], 5);
  EXPECT_LE(GW_ImageCacheTotal(), GW_ImageCacheLimit());
  // What the whole picture shows in those boxes.
  cfg.img_mem_max = 0xFFFFFFFFu;
  GW_ClearImageCache();
  EXPECT_EQ(drawBoxes(), fromCopies);
  for (const auto& [x, y] : {Pixel{35, 70}, Pixel{41, 64}, Pixel{185, 70}}) EXPECT_EQ(at(x, y), kBlack);
}

// An unstretched picture on a scaled page: drawn at its size scaled from the box's
// corner, magnified or reduced, turned or not, only its part in the box shows. Where
// the cache cannot hold the whole picture, each box keeps the picture scaled as drawn
// and cut to the box, and shows exactly what the whole picture shows there; nothing
// of it is drawn outside its box.
TEST_F(ImageCache, APartOfAPictureDrawnScaledShowsAsTheWholePictureAndOnlyInItsBox) {
  makeBuffer(200, 160, 32);
  pictures["p.jpg"] = {300, 200, kBlue, true, true};
  struct Part {
    int32_t x, y, w, h, drawnW, drawnH;
    double angle;
  } const parts[] = {{10, 10, 50, 40, 375, 250, 0.0},   // scale 1.25
                     {70, 10, 50, 40, 225, 150, 0.0},   // 0.75
                     {130, 10, 60, 50, 40, 27, 0.0},    // smaller than its box: all of it
                     {60, 100, 60, 40, 225, 150, 30.0}};
  auto frame = [&] {
    GW_FillRect(0, 0, 200, 160, kBlack);
    for (const Part& p : parts)
      EXPECT_EQ(DRAW_imagePart("p.jpg", p.x, p.y, p.w, p.h, p.drawnW, p.drawnH, p.x + p.w / 2, p.y + p.h / 2, p.angle),
                1);
    GW_PresentFrame();
    std::vector<ColorRef> pixels;
    for (int32_t y = 0; y < 160; ++y)
      for (int32_t x = 0; x < 200; ++x) pixels.push_back(at(x, y));
    return pixels;
  };
  const std::vector<ColorRef> whole = frame();
  // Nothing right of or below the unturned boxes, nor outside the turned box's circle.
  for (const auto& [x, y] : {Pixel{60, 20}, Pixel{20, 50}, Pixel{120, 30}, Pixel{80, 50}, Pixel{171, 20}, Pixel{150, 38}})
    EXPECT_EQ(at(x, y), kBlack) << x << "," << y;
  for (int32_t y = 70; y < 160; ++y) {
    for (int32_t x = 0; x < 200; ++x) {
      if ((x - 90) * (x - 90) + (y - 120) * (y - 120) > 38 * 38) {
        ASSERT_EQ(at(x, y), kBlack) << x << "," << y;
      }
    }
  }
  EXPECT_EQ(std::count(whole.begin(), whole.end(), kRed) > 0, true);
  cfg.img_mem_max = GW_ImageSizeEstimate(300, 200, 5) - 1;
  GW_ClearImageCache();
  decodes.clear();
  EXPECT_EQ(frame(), whole);
  EXPECT_EQ(frame(), whole);
  EXPECT_EQ(decodes["p.jpg"], 4) << "a copy for each box, kept";
  EXPECT_LE(GW_ImageCacheTotal(), GW_ImageCacheLimit());
}

// A picture weighs what it takes as it is kept: on a 16-bit screen the system's
// pictures with alpha stay 32-bit, and counting them at the screen's depth let the
// cache hold about twice its limit.
TEST_F(ImageCache, PicturesWeighWhatTheyTakeAtEveryDepth) {
  writePng("alpha.png", 100, 50, qRgba(0, 0, 255, 128));
  pictures["own.bmp"] = {100, 50, kRed};
  struct Case {
    int depth;
    const char* name;
    uint32_t pixelBytes;  // each pixel as kept
  } const cases[] = {
      {16, "alpha.png", 4}, {32, "alpha.png", 4}, {16, "own.bmp", 2}, {32, "own.bmp", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.depth));
    makeBuffer(64, 48, c.depth);
    GW_ClearImageCache();
    ASSERT_EQ(draw(c.name), 1);
    EXPECT_EQ(GW_ImageCacheTotal(), 100u * 50u * c.pixelBytes + std::strlen(c.name) + 169u);
  }
}

// At the cache's bound a picture is weighed as it is kept, its name with it: one
// that fitted without its name was cached past the limit, and from then on it and
// the page's other pictures pushed each other out, each decoded again every frame.
TEST_F(ImageCache, APictureThatFitsOnlyWithoutItsNameIsRefusedAtTheBound) {
  pictures["small.bmp"] = {10, 10, kBlue};
  const uint32_t picture = GW_ImageSizeEstimate(1000, 1000, 0);
  struct Case {
    const char* name;
    uint32_t limit;
    bool refused;
  } const cases[] = {
      {"edge.bmp", picture, true},             // own decoder: fits only without "edge.bmp"
      {"edge.png", picture, true},             // the system decoder
      // Fits with its name beside the small picture the frame shows.
      {"edge.bmp", picture + 8 + GW_ImageSizeEstimate(10, 10, 9), false},
      {"edge.png", picture + 8 + GW_ImageSizeEstimate(10, 10, 9), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.limit));
    pictures["edge.bmp"] = {1000, 1000, kRed};
    writePng("edge.png", 1000, 1000, qRgb(255, 0, 0));
    cfg.img_mem_max = c.limit;
    GW_ClearImageCache();
    decodes.clear();
    for (int frame = 0; frame < 3; ++frame) {
      EXPECT_EQ(draw("small.bmp"), 1);
      EXPECT_EQ(draw(c.name, 0, 0, 1000, 1000), c.refused ? 0 : 1);
      GW_PresentFrame();
      EXPECT_LE(GW_ImageCacheTotal(), GW_ImageCacheLimit());
    }
    if (c.refused) {
      EXPECT_EQ(decodes["small.bmp"], 1) << "the small picture stays cached";
      EXPECT_NE(logText().find("Picture of 1000 x 1000 refused: larger than the image cache"), std::string::npos);
    }
  }
}

// A picture name that changes every cycle (a counter in it) made a failure
// placeholder each, weighing nothing against the byte limit: the cache grew for ever.
TEST_F(ImageCache, HoldsAtMostItsEntryBoundAndDropsTheOldest) {
  pictures["kept.bmp"] = {4, 4, kRed};
  draw("kept.bmp");
  for (int i = 0; i < IMAGE_CACHE_MAX_ENTRIES + 500; ++i) draw(("missing" + std::to_string(i) + ".bmp").c_str());
  EXPECT_EQ(GW_ImageCacheCount(), IMAGE_CACHE_MAX_ENTRIES);
  EXPECT_EQ(GW_FindImage("kept.bmp", 0, 0), nullptr) << "the oldest left";
  const std::string newest = "missing" + std::to_string(IMAGE_CACHE_MAX_ENTRIES + 499) + ".bmp";
  EXPECT_NE(GW_FindImage(newest.c_str(), 0, 0), nullptr);
  EXPECT_EQ(lvtest::timesLogged(logText(), "Image cache: more than 4096 pictures, the oldest are dropped\n"), 1u);
  // What stayed is still found by its name.
  EXPECT_EQ(draw("kept.bmp"), 1);
  EXPECT_NE(GW_FindImage("kept.bmp", 0, 0), nullptr);
}

// A picture name that changes every cycle finds no file each time: a line for each
// filled the 1 MB log within 17,000 names and stopped it for the rest of the run.
// At most 20 names are said a minute; the next line counts those left out.
TEST_F(ImageCache, NamesNotFoundAreSaidAtMostTwentyAMinute) {
  CLK_useManual(1000000, 1000000);
  for (int i = 0; i < 20000; ++i) draw(("missing" + std::to_string(i) + ".bmp").c_str());
  LOG_print(1, "the log goes on\n");
  std::string text = logText();
  EXPECT_EQ(lvtest::timesLogged(text, " Image file not found ["), 20u);
  EXPECT_NE(text.find(" Image file not found [missing19.bmp]"), std::string::npos);
  EXPECT_NE(text.find("the log goes on"), std::string::npos);
  CLK_advanceMs(60000);
  draw("later.bmp");
  text = logText();
  EXPECT_NE(text.find("Pictures not found: 19980 more names not logged before this one\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" Image file not found [later.bmp]"), std::string::npos);
  CLK_useSystem();
}

TEST_F(ImageCache, ListsPreferTheSvgOnlyWhenSvgIsEnabledTwice) {
  pictures["logo.svg"] = {8, 8, kBlue};
  writePng("logo.png", 8, 8, qRgb(0, 255, 0));
  struct Case {
    int32_t svgEnabled;
    bool pngThere;
    ColorRef drawn;
    int svgDecodes;
  } cases[] = {
      {2, true, kBlue, 1},
      {1, true, kGreen, 0},
      {1, false, kBlue, 1},  // the SVG as the fallback
      {0, false, kWhite, 0},
  };
  for (const Case& c : cases) {
    cfg.svg_enabled = c.svgEnabled;
    if (!c.pngThere) std::remove(dir.file("logo.png").c_str());
    GW_ClearImageCache();
    decodes.clear();
    clear();
    draw("logo.svg|logo.png", 0, 0, 8, 8);
    EXPECT_EQ(at(4, 4), c.drawn) << c.svgEnabled << (c.pngThere ? " with" : " without") << " the PNG";
    EXPECT_EQ(decodes["logo.svg"], c.svgDecodes) << c.svgEnabled;
  }
}

TEST_F(ImageCache, SizesOfNamesAndLists) {
  writePng("a.png", 3, 4, qRgb(1, 2, 3));
  writePng("b.png", 5, 6, qRgb(1, 2, 3));
  writePng("c.png", 7, 8, qRgb(1, 2, 3));
  pictures["icon.svg"] = {20, 10, kBlue};
  cfg.svg_enabled = 1;
  struct Case {
    const char* name;
    int32_t ok;
    int16_t w, h;
  } cases[] = {
      {"a.png|b.png|c.png", 1, 5, 6},  // the middle one
      {"a.png|c.png", 1, 7, 8},        // the second
      {"icon.svg|a.png", 1, 3, 4},     // the bitmap while SVG is enabled once
      {"icon.svg", 1, 20, 10},         // the document size, without the cache
      {"none.png", 0, 0, 0},
      {"", 0, 0, 0},
  };
  for (const Case& c : cases) {
    int16_t size[2] = {0, 0};
    EXPECT_EQ(GW_GetImageSize(c.name, size), c.ok) << c.name;
    EXPECT_EQ(size[0], c.w) << c.name;
    EXPECT_EQ(size[1], c.h) << c.name;
  }
  // Measuring loaded the bitmaps into the cache without drawing them.
  EXPECT_NE(GW_FindImage("b.png", 0, 0), nullptr);
  EXPECT_EQ(decodes["icon.svg"], 0);
  EXPECT_TRUE(ink().empty());
  cfg.svg_enabled = 2;
  int16_t size[2] = {0, 0};
  EXPECT_EQ(GW_GetImageSize("icon.svg|a.png", size), 1);
  EXPECT_EQ(size[0], 20);
}

// The system decoder inflates every compressed text and colour profile of a PNG
// (up to 1,000 of them, 8 MB each): a few megabytes of them held the page run for
// a minute. Past 4 MB inflated in all, the picture is refused with a line, wherever
// the chunks stand and also inside an icon; plain texts and small compressed ones pass.
TEST_F(ImageCache, PngTextsAndProfilesInflatingPastTheirBoundAreRefused) {
  using imgtest::Bytes;
  const Bytes rows = imgtest::zlibCompress(Bytes(4 * (1 + 4 * 3), 0));  // 4 x 4 RGB, black
  const Bytes megabyte = imgtest::zlibCompress(Bytes(1 << 20, 'a'), 9);
  auto keyword = [](const char* k, std::initializer_list<uint8_t> after, const Bytes& data) {
    Bytes out(k, k + std::strlen(k) + 1);
    out.insert(out.end(), after);
    out.insert(out.end(), data.begin(), data.end());
    return out;
  };
  const Bytes zText = keyword("Comment", {0}, megabyte);
  const Bytes iText = keyword("XML:com.adobe.xmp", {1, 0, 0, 0}, megabyte);  // compressed, no language
  const Bytes plainIText = keyword("Comment", {0, 0, 0, 0}, Bytes(5 << 20, 'a'));
  const Bytes profile = keyword("ICC", {0}, imgtest::zlibCompress(Bytes(5 << 20, 0), 9));
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, Bytes>> before, after;  // chunks around the rows
    bool drawn;
  };
  const std::vector<std::pair<const char*, Bytes>> fiveTexts(5, {"zTXt", zText});
  const Case cases[] = {
      {"one_text.png", {{"zTXt", zText}}, {}, true},
      {"four_texts.png", {{"zTXt", zText}, {"iTXt", iText}}, {{"zTXt", zText}, {"iTXt", iText}}, true},
      {"texts_before.png", fiveTexts, {}, false},
      {"texts_after.png", {}, fiveTexts, false},
      {"itxt_after.png",
       {{"iTXt", iText}, {"iTXt", iText}},
       {{"iTXt", iText}, {"iTXt", iText}, {"iTXt", iText}},
       false},
      {"profile.png", {{"iCCP", profile}}, {}, false},
      {"plain_itxt.png", {{"iTXt", plainIText}}, {}, true},
  };
  auto save = [&](const std::string& name, const Bytes& bytes) {
    std::ofstream(dir.file(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  };
  // The same PNG as the only picture of an icon, which the system reader takes
  // by its content whatever the name says.
  auto icon = [](const Bytes& png) {
    Bytes out = {0, 0, 1, 0, 1, 0, 4, 4, 0, 0, 1, 0, 32, 0};
    for (uint32_t v : {uint32_t(png.size()), uint32_t(6 + 16)})
      for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
    out.insert(out.end(), png.begin(), png.end());
    return out;
  };
  // The structure is read before the system's reader, which inflates the texts
  // in front of the rows to tell the size.
  imgtest::PngBuilder wide;
  wide.ihdr(100000, 4, 8, 2);
  for (int i = 0; i < 5; ++i) wide.chunk("zTXt", zText);
  wide.idat(rows).iend();
  save("wide.png", wide.bytes());
  EXPECT_EQ(draw("wide.png"), 0);
  EXPECT_EQ(logText().find("Picture of 100000 x 4 refused"), std::string::npos);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    imgtest::PngBuilder png;
    png.ihdr(4, 4, 8, 2);
    for (const auto& [type, data] : c.before) png.chunk(type, data);
    png.idat(rows);
    for (const auto& [type, data] : c.after) png.chunk(type, data);
    png.iend();
    const std::string name = c.name;
    save(name, png.bytes());
    save(name + ".ico", icon(png.bytes()));
    save(name.substr(0, name.size() - 4) + "_icon.bmp", icon(png.bytes()));
    for (const std::string& file : {name, name + ".ico", name.substr(0, name.size() - 4) + "_icon.bmp"}) {
      SCOPED_TRACE(file);
      GW_ClearImageCache();
      EXPECT_EQ(draw(file.c_str()), c.drawn ? 1 : 0);
    }
  }
  const std::string text = logText();
  const std::string line = "PNG: compressed texts and profiles of more than 4194304 bytes, picture refused";
  EXPECT_NE(text.find(line), std::string::npos) << text;
}

// Picture names come from pages, controllers and converted projects (bitmaps,
// image pools): a file outside the project folder is neither drawn, measured nor
// cached, by whatever spelling.
// The worker keeps the message box shut around the picture work it does for a size
// (a missing picture's error is no operator's), while another thread reports errors
// (the web server's, say): the box's suppression count is shared under the log's
// lock, which the ThreadSanitizer tree checks, and ends where it began.
TEST_F(ImageCache, SizeQueriesAndAnotherThreadsErrorsShareTheBoxSafely) {
  std::atomic<bool> running{true};
  std::thread reporter([&] {
    for (int i = 0; running; ++i) LOG_error(0, "Failed to parse request %d\n", i);
  });
  for (int i = 0; i < 300; ++i) {
    int16_t size[2] = {0, 0};
    EXPECT_EQ(GW_GetImageSize(("missing" + std::to_string(i) + ".png").c_str(), size), 0);
  }
  running = false;
  reporter.join();
  EXPECT_EQ(errorReporter.boxSuppressCount, 0);
}

TEST_F(ImageCache, PicturesOutsideTheProjectFolderAreRefused) {
  std::filesystem::create_directories(dir.file("hmi"));
  OS_setHmiPath(dir.file("hmi").c_str());
  writePng("hmi/in.png", 8, 8, qRgb(0, 255, 0));
  writePng("secret.png", 8, 8, qRgb(0, 0, 255));
  const std::string cases[] = {"../secret.png", "..\\secret.png", "sub/../../secret.png",
                               "file://" + dir.file("secret.png"), "file://file://" + dir.file("secret.png")};
  for (const std::string& name : cases) {
    SCOPED_TRACE(name);
    GW_ClearImageCache();
    clear();
    int16_t size[2] = {0, 0};
    EXPECT_EQ(GW_GetImageSize(name.c_str(), size), 0);
    draw(name.c_str(), 0, 0, 8, 8);
    EXPECT_EQ(at(4, 4), kWhite);
    const ImageEntry* cached = GW_FindImage(name.c_str(), 0, 0);
    EXPECT_TRUE(cached == nullptr || cached->width == 0) << "at most a placeholder";
  }
  EXPECT_NE(logText().find("File name refused, not one of the project's files: ../secret.png"), std::string::npos);
  draw("in.png", 0, 0, 8, 8);
  EXPECT_EQ(at(4, 4), kGreen);
}

TEST_F(ImageCache, DuringAPageLoadHitsMoveToTheNewestEnd) {
  pictures["one.bmp"] = {2, 2, kRed};
  pictures["two.bmp"] = {2, 2, kRed};
  draw("one.bmp");
  draw("two.bmp");
  auto newest = [] { return static_cast<ImageEntry*>(GW_ImageCacheList()->tail->data)->name; };
  draw("one.bmp");
  EXPECT_EQ(newest(), "two.bmp");
  DRAW_hooks().pageLoadInProgress = [] { return true; };
  draw("one.bmp");
  EXPECT_EQ(newest(), "one.bmp");
}

// ---------------------------------------------------------------- blits

class ImageBlit : public DrawFixture {
 protected:
  // An entry whose bitmap holds `rows` (one character per pixel: R red, W white,
  // B blue, K black).
  static std::unique_ptr<ImageEntry> entryOf(const std::vector<std::string>& rows) {
    const int32_t w = int32_t(rows[0].size()), h = int32_t(rows.size());
    std::unique_ptr<ImageEntry> e = GW_NewImage("pic.bmp", 0, 0, w, h);
    EXPECT_TRUE(GW_BeginImageDraw(e.get()));
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        char ch = rows[size_t(y)][size_t(x)];
        GW_SetPixel(x, y, ch == 'R' ? kRed : ch == 'W' ? kWhite : ch == 'B' ? kBlue : kBlack);
      }
    GW_EndImageDraw(e.get(), 0);
    return e;
  }
  void fillRed() { DRAW_ctx().memDc->fillRect({0, 0, buffer().width(), buffer().height()}, kRed); }
};

TEST_F(ImageBlit, WhiteShownTransparentLeavesTheRedBackground) {
  for (int32_t bpp : {16, 24, 32}) {
    makeBuffer(12, 8, bpp);
    std::unique_ptr<ImageEntry> e = entryOf({"WBW", "BWB"});
    struct Case {
      const char* how;
      uint8_t stretch;
      int32_t w, h;
      bool forced;  // through the painters' override, not the entry's colour
      bool rotated;
    } cases[] = {
        {"plain", 0, 3, 2, false, false},
        {"plain, box larger than the picture", 0, 9, 7, false, false},
        {"stretched twice", 1, 6, 4, false, false},
        {"forced", 0, 3, 2, true, false},
        {"rotated path", 0, 3, 2, false, true},
    };
    for (const Case& c : cases) {
      fillRed();
      e->transparentColor = c.forced ? -1 : int32_t(kWhite);
      DRAW_ctx().imageTransparentColor = c.forced ? int32_t(kWhite) : -1;
      if (c.rotated)
        GW_BlitImageRotated(e.get(), 1, 1, c.w, c.h, c.stretch, 0, 0, 0.0);
      else
        GW_BlitImage(e.get(), 1, 1, c.w, c.h, c.stretch);
      const int32_t scale = c.stretch ? 2 : 1;
      std::set<Pixel> blue;
      for (int32_t y = 0; y < 2 * scale; ++y)
        for (int32_t x = 0; x < 3 * scale; ++x)
          if (((x / scale) + (y / scale)) % 2 == 1) blue.insert({1 + x, 1 + y});
      EXPECT_EQ(pixelsOf(kBlue), blue) << bpp << " bits, " << c.how;
      EXPECT_EQ(pixelsOf(kRed).size(), size_t(12 * 8) - blue.size()) << bpp << " bits, " << c.how;
    }
    DRAW_ctx().imageTransparentColor = -1;
  }
}

TEST_F(ImageBlit, NinetyDegreesAboutTheCentreStandsTheBoxOnEnd) {
  makeBuffer(160, 160, 32);
  std::vector<std::string> rows(50, std::string(100, 'B'));
  rows[0][0] = 'R';  // the top-left corner, to see the sense of the turn
  std::unique_ptr<ImageEntry> e = entryOf(rows);
  // Box (30, 55) 100 x 50 turned about its centre (80, 80).
  ASSERT_EQ(GW_BlitImageRotated(e.get(), 30, 55, 100, 50, 0, 80, 80, 90.0), 1);
  // Output (u, v) from the centre reads box pixel (50 - v, 25 + u), sampled at
  // the pixels' corners: 50 columns by 100 rows, one row below the box's centre line.
  EXPECT_EQ(bounds(), pgfx::Rect::xywh(55, 31, 50, 100));
  EXPECT_EQ(ink().size(), size_t(50 * 100));
  EXPECT_EQ(pixelsOf(kRed), (std::set<Pixel>{{55, 130}}));  // a positive angle turns anticlockwise
}

TEST_F(ImageBlit, AlphaMasksBlendEachPixelAndZeroIsSkipped) {
  makeBuffer(8, 2, 32);
  std::unique_ptr<ImageEntry> e = entryOf({"BBBB"});
  ASSERT_TRUE(GW_AllocAlphaMask(e.get()));
  const uint8_t alphas[] = {0, 1, 128, 255};
  std::memcpy(e->pixels.get(), alphas, 4);
  GW_BlitImageRotated(e.get(), 0, 0, 4, 1, 0, 0, 0, 0.0);
  for (int32_t i = 0; i < 4; ++i) {
    const int32_t a = alphas[i];
    // White under blue: red and green fall as 255 - (a * 255 >> 8), blue stays.
    const uint8_t v = uint8_t(255 + ((a * (0 - 255)) >> 8));
    EXPECT_EQ(at(i, 0), a == 255 ? kBlue : pgfx::rgb(v, v, 255)) << "alpha " << a;
  }
}

TEST_F(ImageBlit, BoxesBeyondThePictureLimitDrawNothingAndStayBounded) {
  makeBuffer(40, 30, 32);
  std::unique_ptr<ImageEntry> e = entryOf({"BW", "WB"});
  e->transparentColor = int32_t(kWhite);
  GW_BlitImage(e.get(), 0, 0, 32767, 32767, 1);                   // stretched transparent
  GW_BlitImageRotated(e.get(), 0, 0, 32767, 32767, 1, 5, 5, 30.0);  // rotated
  EXPECT_TRUE(ink().empty());
  EXPECT_NE(logText().find("Image box 32767 x 32767 too large"), std::string::npos);
  // Within the limit a stretched picture covers the buffer.
  GW_BlitImageRotated(e.get(), 0, 0, 8000, 4000, 1, 0, 0, 0.0);
  EXPECT_EQ(pixelsOf(kBlue).size(), size_t(40 * 30));
}

TEST_F(ImageBlit, TwoImageDrawLevelsGiveTheClipListBack) {
  makeBuffer(10, 10, 32);
  DrawRect only{2, 2, 1, 1};
  LinkedList clip{};
  LL_init(&clip);
  LL_append(&clip, &only);
  DRAW_ctx().clipList = &clip;
  std::unique_ptr<ImageEntry> outer = GW_NewImage("outer", 0, 0, 6, 6);
  std::unique_ptr<ImageEntry> inner = GW_NewImage("inner", 0, 0, 3, 3);
  ASSERT_TRUE(GW_BeginImageDraw(outer.get()));
  ASSERT_TRUE(GW_BeginImageDraw(inner.get()));
  GW_FillRect(0, 0, 3, 3, kBlue);  // drawn whole: no clip inside an image
  GW_EndImageDraw(inner.get(), 0);
  GW_FillRect(0, 0, 6, 6, kRed);
  GW_EndImageDraw(outer.get(), 0);
  EXPECT_EQ(DRAW_ctx().clipList, &clip);
  GW_FillRect(0, 0, 10, 10, kBlack);
  EXPECT_EQ(ink(), (std::set<Pixel>{{2, 2}, {3, 2}, {2, 3}, {3, 3}}));
  EXPECT_EQ(gfxtest::pixelsOf(inner->bitmap, kBlue).size(), 9u);
  EXPECT_EQ(gfxtest::pixelsOf(outer->bitmap, kRed).size(), 36u);
  DRAW_ctx().clipList = nullptr;
  LL_clear(&clip, nullptr);
}

}  // namespace
