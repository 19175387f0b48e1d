// The GIF loader against giflib's own reading (DGifSlurp, indices through the
// colour map), on pictures ImageMagick writes and on files written here with
// giflib's encoder.
#include "imaging/gif_loader.h"

#include <gif_lib.h>

#include "imaging_fixture.h"

namespace {

using imgtest::Picture;
using imgtest::rgba;

struct Colour {
  uint8_t r, g, b;
};

// A GIF with an optional global map, one image (optionally with a local map
// and a transparent index) and, when asked, a second image after it.
struct GifLayout {
  int screenW = 6, screenH = 4;
  std::vector<Colour> global;
  int left = 0, top = 0, w = 6, h = 4;
  std::vector<Colour> local;
  bool interlace = false;
  int transparent = -1;
  bool secondImage = false;
};

ColorMapObject* makeMap(const std::vector<Colour>& colours) {
  if (colours.empty()) return nullptr;
  int n = 2;
  while (n < int(colours.size())) n *= 2;
  ColorMapObject* map = GifMakeMapObject(n, nullptr);
  for (int i = 0; i < n; ++i) {
    Colour c = i < int(colours.size()) ? colours[size_t(i)] : Colour{0, 0, 0};
    map->Colors[i] = GifColorType{c.r, c.g, c.b};
  }
  return map;
}

bool writeGif(const std::string& file, const GifLayout& s, int (*pixel)(int x, int y)) {
  int error = 0;
  GifFileType* gif = EGifOpenFileName(file.c_str(), false, &error);
  if (gif == nullptr) return false;
  EGifSetGifVersion(gif, true);
  ColorMapObject* global = makeMap(s.global);
  ColorMapObject* local = makeMap(s.local);
  bool ok = EGifPutScreenDesc(gif, s.screenW, s.screenH, 8, 0, global) == GIF_OK;
  if (ok && s.transparent >= 0) {
    GifByteType ext[4] = {1, 0, 0, GifByteType(s.transparent)};
    ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext) == GIF_OK;
  }
  ok = ok && EGifPutImageDesc(gif, s.left, s.top, s.w, s.h, s.interlace, local) == GIF_OK;
  std::vector<GifPixelType> line(size_t(s.w));
  // The encoder takes the rows in file order, which for interlaced images is the pass order.
  std::vector<int> order;
  if (s.interlace) {
    constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
      for (int y = kStart[pass]; y < s.h; y += kStep[pass]) order.push_back(y);
  } else {
    for (int y = 0; y < s.h; ++y) order.push_back(y);
  }
  for (int y : order) {
    for (int x = 0; x < s.w; ++x) line[size_t(x)] = GifPixelType(pixel(x, y));
    ok = ok && EGifPutLine(gif, line.data(), s.w) == GIF_OK;
  }
  if (ok && s.secondImage) {
    // With a map of its own: giflib's encoder loses the first image's local
    // map when the next image has none.
    ok = EGifPutImageDesc(gif, 0, 0, 1, 1, false, local) == GIF_OK;
    GifPixelType p = 0;
    ok = ok && EGifPutLine(gif, &p, 1) == GIF_OK;
  }
  EGifCloseFile(gif, &error);
  GifFreeMapObject(global);
  GifFreeMapObject(local);
  return ok;
}

// giflib's reading of the first image through its colour map.
bool giflibRead(const std::string& file, Picture* out, bool* interlaced = nullptr) {
  int error = 0;
  GifFileType* gif = DGifOpenFileName(file.c_str(), &error);
  if (gif == nullptr) return false;
  bool ok = DGifSlurp(gif) == GIF_OK && gif->ImageCount > 0;
  if (ok) {
    const SavedImage& img = gif->SavedImages[0];
    if (interlaced != nullptr) *interlaced = img.ImageDesc.Interlace;
    const ColorMapObject* map = img.ImageDesc.ColorMap != nullptr ? img.ImageDesc.ColorMap : gif->SColorMap;
    *out = Picture{img.ImageDesc.Width, img.ImageDesc.Height, {}};
    for (int i = 0; i < img.ImageDesc.Width * img.ImageDesc.Height; ++i) {
      const GifColorType& c = map->Colors[img.RasterBits[i]];
      out->pixels.push_back(rgba(c.Red, c.Green, c.Blue, 255));
    }
  }
  DGifCloseFile(gif, &error);
  return ok;
}

class GifLoaderTest : public imgtest::DecoderFixture {
 protected:
  int32_t load(const std::string& name, ImageRequest& request) {
    file_ = path(name);
    request.name = file_.c_str();
    return GIF_loadImage(&request);
  }
  void expectSameAsGiflib(const std::string& name) {
    SCOPED_TRACE(name);
    Picture expected;
    ASSERT_TRUE(giflibRead(path(name), &expected));
    ImageRequest request;
    ASSERT_EQ(load(name, request), 0) << logText();
    ASSERT_NE(request.entry, nullptr);
    Picture ours = entryPicture(*request.entry);
    EXPECT_TRUE(ours == expected) << imgtest::firstDifference(ours, expected);
  }
  std::string file_;
};

int stripes(int x, int y) { return (x + 2 * y) % 4; }

TEST_F(GifLoaderTest, FirstImagesDecodeAsGiflibReadsThem) {
  convert("-size 37x23 plasma:fractal -seed 5 -colors 64 plain.gif");
  convert("-size 37x23 plasma:fractal -seed 6 -colors 30 -interlace GIF interlaced.gif");
  Picture unused;
  bool interlaced = false;
  ASSERT_TRUE(giflibRead(path("interlaced.gif"), &unused, &interlaced));
  EXPECT_TRUE(interlaced);
  expectSameAsGiflib("plain.gif");
  expectSameAsGiflib("interlaced.gif");

  GifLayout local;
  local.global = {{1, 1, 1}, {2, 2, 2}};
  local.local = {{200, 0, 0}, {0, 200, 0}, {0, 0, 200}, {90, 90, 90}};
  ASSERT_TRUE(writeGif(path("local.gif"), local, stripes));
  expectSameAsGiflib("local.gif");

  GifLayout laced = local;
  laced.h = 11;
  laced.screenH = 11;
  laced.interlace = true;
  laced.secondImage = true;
  ASSERT_TRUE(writeGif(path("laced.gif"), laced, stripes));
  expectSameAsGiflib("laced.gif");
}

TEST_F(GifLoaderTest, TransparentColourIsMadeUnique) {
  GifLayout s;
  s.global = {{10, 20, 30}, {40, 50, 60}, {10, 20, 30}, {70, 80, 90}};  // index 2 repeats index 0
  s.transparent = 2;
  ASSERT_TRUE(writeGif(path("dup.gif"), s, stripes));
  ImageRequest request;
  ASSERT_EQ(load("dup.gif", request), 0);
  EXPECT_EQ(request.hasTransparent, 1);
  EXPECT_EQ(request.transparentIndex, 2);
  EXPECT_EQ(request.transparentColor, pgfx::rgb(2, 129, 124));
  EXPECT_EQ(request.entry->transparentColor, int32_t(pgfx::rgb(2, 129, 124)));
  Picture p = entryPicture(*request.entry);
  EXPECT_EQ(p.at(2, 0), rgba(2, 129, 124, 255));  // index 2 in the changed colour
  EXPECT_EQ(p.at(0, 0), rgba(10, 20, 30, 255));

  s.transparent = 3;  // a colour of its own stays as it is
  ASSERT_TRUE(writeGif(path("unique.gif"), s, stripes));
  ImageRequest unique;
  ASSERT_EQ(load("unique.gif", unique), 0);
  EXPECT_EQ(unique.transparentColor, pgfx::rgb(70, 80, 90));
}

TEST_F(GifLoaderTest, OffsetImageFillsTheEntryWithItsOwnBox) {
  GifLayout s;
  s.global = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  s.screenW = 10;
  s.screenH = 8;
  s.left = 3;
  s.top = 2;
  s.w = 4;
  s.h = 5;
  ASSERT_TRUE(writeGif(path("offset.gif"), s, stripes));
  expectSameAsGiflib("offset.gif");
}

TEST_F(GifLoaderTest, FailuresReportTheirCodeAndMessages) {
  GifLayout past;
  past.global = {{0, 0, 0}, {9, 9, 9}};
  past.left = 3;  // 3 + 6 columns on a screen of 6
  ASSERT_TRUE(writeGif(path("past.gif"), past, [](int, int) { return 1; }));
  ImageRequest request;
  EXPECT_EQ(load("past.gif", request), 114);
  EXPECT_EQ(request.created, nullptr);
  std::string log = logText();
  EXPECT_NE(log.find("Failed to parse GIF file\n " + path("past.gif") + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" GIF-LIB error:\n Image is not confined to screen dimension, aborted\n"), std::string::npos) << log;

  writeBytes("png.gif", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0});
  ImageRequest notGif;
  EXPECT_EQ(load("png.gif", notGif), 103);
  // The file's bytes as outside text: its high byte and line end escaped.
  EXPECT_NE(logText().find("Wrong file format, expected is GIF and found is: \"\\x89PNG\\x0D\\x0A\"\n"),
            std::string::npos)
      << logText();
  EXPECT_EQ(logText().find('\x89'), std::string::npos);

  // A 65535 x 65535 screen is refused for its size before its canvas is allocated,
  // and says so: it is no failed allocation.
  std::vector<uint8_t> huge = {'G', 'I', 'F', '8', '9', 'a', 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x4C, 0x01, 0, 0x3B};
  writeBytes("huge.gif", huge);
  ImageRequest big;
  EXPECT_EQ(load("huge.gif", big), -1);
  EXPECT_NE(logText().find("Picture of 65535 x 65535 refused\n"), std::string::npos) << logText();
  EXPECT_EQ(logText().find("Fail to allocate required memory"), std::string::npos);

  // A file cut inside the image data fails, gives its handle back and leaves no image draw open.
  GifLayout s;
  s.global = {{0, 0, 0}, {255, 255, 255}};
  s.w = s.screenW = 40;
  s.h = s.screenH = 30;
  ASSERT_TRUE(writeGif(path("whole.gif"), s, [](int x, int y) { return (x * y) % 2; }));
  std::string whole = lvtest::readFile(path("whole.gif"));
  lvtest::writeFile(path("cut.gif"), whole.substr(0, whole.size() / 2));
  FileHandle before = FS_open(path("cut.gif").c_str(), "rb");
  FS_close(before);
  ImageRequest cut;
  int32_t code = load("cut.gif", cut);
  EXPECT_GE(code, 101);
  EXPECT_LE(code, 113);
  EXPECT_EQ(GW_ImageDrawDepth(), 0);
  FileHandle after = FS_open(path("cut.gif").c_str(), "rb");
  EXPECT_EQ(after, before);
  FS_close(after);
  // Cut right after the image descriptor: giflib reports the failed read
  // without a code of its own; it still counts as one.
  lvtest::writeFile(path("desc.gif"), whole.substr(0, 13 + 6 + 10));
  ImageRequest desc;
  EXPECT_EQ(load("desc.gif", desc), D_GIF_ERR_READ_FAILED);
  EXPECT_EQ(desc.created, nullptr);

  ImageRequest missing;
  missing.name = "/nonexistent.gif";
  EXPECT_EQ(GIF_loadImage(&missing), -1);
}

TEST_F(GifLoaderTest, MemoryStreamInPiecesDecodesLikeTheFile) {
  convert("-size 37x23 plasma:fractal -seed 8 -colors 100 stream.gif");
  std::string bytes = lvtest::readFile(path("stream.gif"));
  FileHandle h = FS_openMemoryStream(nullptr);
  for (size_t at = 0; at < bytes.size(); at += 101) FS_chainAppend(h, bytes.data() + at, int32_t(std::min<size_t>(101, bytes.size() - at)));
  ImageRequest fromStream;
  ASSERT_EQ(GIF_loadStream(&fromStream, h), 0);
  ImageRequest fromFile;
  ASSERT_EQ(load("stream.gif", fromFile), 0);
  EXPECT_TRUE(entryPicture(*fromStream.entry) == entryPicture(*fromFile.entry));
}

}  // namespace
