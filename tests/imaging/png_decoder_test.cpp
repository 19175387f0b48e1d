// The PNG decoder against libpng (classic API, expand, strip-16, no gamma) on
// pictures ImageMagick and pngcrush write at test time, and on hand-made files
// and deflate streams for what those writers never produce.
#include "imaging/png_decoder.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstring>

#include "imaging_fixture.h"
#include "png_builder.h"

namespace {

using imgtest::Bytes;
using imgtest::BitWriter;
using imgtest::Picture;
using imgtest::PngBuilder;
using imgtest::rgba;

// libpng's reading as RGBA: palette and keys expanded to alpha, 16-bit
// samples cut to their high byte, grey spread to RGB, no gamma.
bool libpngRead(const std::string& file, Picture* out) {
  // The picture is read at 4 bytes a pixel whatever the file's type, so both decoders can be
  // compared as plain RGBA. `out` is written only after libpng has succeeded; on a false return it
  // keeps its old contents.
  FILE* f = std::fopen(file.c_str(), "rb");
  if (f == nullptr) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // Both vectors are declared before setjmp, so a longjmp out of libpng does not skip their
  // destructors, and the error return below still frees them.
  std::vector<uint8_t> data;
  std::vector<png_bytep> rows;
  // libpng reports an error by jumping back here, and setjmp then returns non-zero. The FILE is
  // not owned by libpng, so this path has to close it as well.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_read_info(png, info);
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  // Adds 0xFF only where no alpha channel came from the file or from the expanded tRNS. With it
  // every pixel has 4 bytes, which the buffer size below relies on.
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  // Transformations must be registered before this call, since it works out the row layout they
  // lead to.
  png_read_update_info(png, info);
  uint32_t w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  data.resize(size_t(w) * h * 4);
  // The row pointers point into `data`, so it must not be resized from here until the image is
  // read.
  for (uint32_t y = 0; y < h; ++y) rows.push_back(data.data() + size_t(y) * w * 4);
  png_read_image(png, rows.data());
  // png_read_end is not called, so chunks after the image data have no say in whether the reading
  // counts as a success.
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  out->width = int32_t(w);
  out->height = int32_t(h);
  out->pixels.clear();
  for (size_t i = 0; i < data.size(); i += 4) out->pixels.push_back(rgba(data[i], data[i + 1], data[i + 2], data[i + 3]));
  return true;
}

// Filter type 0 rows of `pixels` bytes each, filled by f(x, y).
template <typename F>
Bytes rawRows(int32_t rowBytes, int32_t rows, F f) {
  // The x passed to f counts bytes, not pixels: in RGB 8, byte 7 is the green of pixel 2. The
  // result has (rowBytes + 1) * rows bytes because of the filter byte, so 15 bytes by 4 rows give
  // 64.
  Bytes raw;
  for (int32_t y = 0; y < rows; ++y) {
    raw.push_back(0);
    for (int32_t x = 0; x < rowBytes; ++x) raw.push_back(uint8_t(f(x, y)));
  }
  return raw;
}

// Each check goes through a file in the test's directory: decodeBytes writes hand-made bytes and
// decodes them, while expectSameAsLibpng takes a file that is already there and requires the same
// size and pixels from both decoders.
class PngDecoderTest : public imgtest::DecoderFixture {
 protected:
  int32_t decode(const std::string& name, ImageRequest& request) {
    // The path is kept in the fixture so that the pointer handed to the request outlives this
    // call. The next decode() replaces it, so the name of an earlier request must not be used
    // after that.
    file_ = path(name);
    request.name = file_.c_str();
    return PNG_loadImage(&request);
  }
  int32_t decodeBytes(const Bytes& bytes, ImageRequest& request, const std::string& name = "t.png") {
    writeBytes(name, bytes);
    return decode(name, request);
  }
  // Ours and libpng's reading of a file.
  void expectSameAsLibpng(const std::string& name) {
    SCOPED_TRACE(name);
    Picture expected;
    // A failed ASSERT leaves only this helper, not the calling test, so the remaining files of a
    // corpus are still checked; the trace above names the file that failed.
    ASSERT_TRUE(libpngRead(path(name), &expected));
    ImageRequest request;
    ASSERT_EQ(decode(name, request), 0) << logText();
    ASSERT_NE(request.entry, nullptr);
    EXPECT_EQ(request.w, expected.width);
    EXPECT_EQ(request.h, expected.height);
    Picture ours = entryPicture(*request.entry);
    EXPECT_TRUE(ours == expected) << imgtest::firstDifference(ours, expected);
  }
  // Colour type and depth of a written file, to be sure the corpus holds what it claims.
  std::pair<int, int> typeAndDepth(const std::string& name) {
    // Signature 8, chunk length 4, type 4, width and height 8: depth is at offset 24 and colour
    // type at 25. The pair has them in the opposite order. A missing or too short file gives -1,
    // -1, which matches no expected case.
    std::string b = lvtest::readFile(path(name));
    return b.size() > 25 ? std::pair<int, int>{uint8_t(b[25]), uint8_t(b[24])} : std::pair<int, int>{-1, -1};
  }
  // An RGBA source picture with colour gradients, a few flat areas and an alpha ramp.
  void writeSource() {
    // Neither side is a multiple of 8, so packed rows end inside a byte and Adam7 blocks are cut
    // off at the edges: 37 one-bit pixels fill 4 bytes and 5 bits of a fifth.
    std::string pam = "P7\nWIDTH 37\nHEIGHT 23\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    for (int y = 0; y < 23; ++y)
      for (int x = 0; x < 37; ++x) {
        // Tiles of 6 by 5 pixels, every third one along a row flat. The gradients stay within a
        // byte: 36 * 7 = 252 and 22 * 11 = 242.
        bool flat = (x / 6 + y / 5) % 3 == 0;
        pam += char(flat ? 200 : x * 7);
        pam += char(flat ? 40 : y * 11);
        pam += char(flat ? 90 : (x * y) & 255);
        // Fully transparent for x below 4, opaque above 32, and in between a ramp from 27 (4 * 255
        // / 37) to 220 (32 * 255 / 37), so both ends and partial alphas occur.
        pam += char(x < 4 ? 0 : x > 32 ? 255 : (x * 255) / 37);
      }
    lvtest::writeFile(path("src.pam"), pam);
  }
  std::string file_;
};

// One conversion of the source picture: the file to write, the ImageMagick options for it, and the
// colour type and depth its header must then show.
struct CorpusCase {
  const char* name;
  const char* args;
  int colorType, depth;
};

// Runs the comparison with libpng over files written by outside tools. check() makes its files
// from the source picture; crush() rewrites a file that an earlier check() has left in the
// directory.
class PngCorpusTest : public PngDecoderTest {
 protected:
  void check(std::initializer_list<CorpusCase> cases) {
    writeSource();
    for (const CorpusCase& c : cases) {
      convert(std::string("src.pam ") + c.args + " " + c.name);
      // The writer may pick another type than the one asked for. Without this check such a case
      // would pass while testing a format that is already covered.
      EXPECT_EQ(typeAndDepth(c.name), (std::pair<int, int>{c.colorType, c.depth})) << c.name;
      expectSameAsLibpng(c.name);
    }
  }
  void crush(const std::string& options, const std::string& from, const std::string& to) {
    // The names are relative, hence the change of directory first. Colour type and depth are not
    // checked here, only that the rewritten file reads the same in both decoders.
    run("cd '" + dir.path() + "' && pngcrush -q " + options + " " + from + " " + to + " >/dev/null");
    expectSameAsLibpng(to);
  }
};

// Colour types are 0 grey, 2 RGB, 3 palette, 4 grey with alpha and 6 RGBA. These eight pairs are
// the counterpart of the list in RefusedDepthsFailInPrepareOutput: a pair newly accepted by the
// decoder has to move from there to here.
TEST_F(PngCorpusTest, EveryAcceptedTypeAndDepth) {
  check({
      {"grey1.png", "-alpha off -colorspace gray -threshold 50% -define png:color-type=0 -define png:bit-depth=1", 0, 1},
      {"grey8.png", "-alpha off -colorspace gray -define png:color-type=0 -define png:bit-depth=8", 0, 8},
      {"rgb8.png", "-alpha off -define png:color-type=2 -define png:bit-depth=8", 2, 8},
      {"rgb16.png", "-alpha off -depth 16 -define png:color-type=2 -define png:bit-depth=16", 2, 16},
      {"pal4.png", "-alpha off -colors 12 -define png:color-type=3 -define png:bit-depth=4", 3, 4},
      {"pal8.png", "-channel A -threshold 50% +channel -colors 200 -define png:color-type=3 -define png:bit-depth=8", 3, 8},
      {"ga8.png", "-colorspace gray -define png:color-type=4 -define png:bit-depth=8", 4, 8},
      {"rgba8.png", "-define png:color-type=6 -define png:bit-depth=8", 6, 8},
  });
}

// At 37 by 23 none of the seven passes is empty. The cases have 8 or 16 bits a sample; interlacing
// below 8 bits behaves differently and is tested further down.
TEST_F(PngCorpusTest, Adam7) {
  check({
      {"adam7-rgba8.png", "-interlace PNG -define png:color-type=6 -define png:bit-depth=8", 6, 8},
      {"adam7-rgb16.png", "-alpha off -depth 16 -interlace PNG -define png:color-type=2 -define png:bit-depth=16", 2, 16},
      {"adam7-pal8.png", "-alpha off -colors 50 -interlace PNG -define png:color-type=3 -define png:bit-depth=8", 3, 8},
      {"adam7-grey8.png", "-alpha off -colorspace gray -interlace PNG -define png:color-type=0 -define png:bit-depth=8", 0, 8},
      {"adam7-ga8.png", "-colorspace gray -interlace PNG -define png:color-type=4 -define png:bit-depth=8", 4, 8},
  });
}

// For PNG, ImageMagick takes the last digit of -quality as the filter (0 to 4 for none, sub, up,
// average, Paeth; 5 adaptive) and the digit before it as the compression level. The cases cover 3,
// 4 and 6 bytes a pixel, the distance to the left neighbour that filters use.
TEST_F(PngCorpusTest, EveryFilter) {
  check({
      {"filter-none.png", "-quality 90 -define png:color-type=6", 6, 8},
      {"filter-sub.png", "-quality 91 -define png:color-type=6", 6, 8},
      {"filter-up.png", "-quality 92 -define png:color-type=6", 6, 8},
      {"filter-avg.png", "-quality 93 -define png:color-type=6", 6, 8},
      {"filter-paeth.png", "-quality 94 -define png:color-type=6", 6, 8},
      {"filter-mixed.png", "-quality 95 -define png:color-type=2 -alpha off", 2, 8},
      {"filter-paeth-rgb16.png", "-quality 94 -alpha off -depth 16 -define png:color-type=2 -define png:bit-depth=16", 2, 16},
  });
}

// Level 0 gives stored blocks and strategy 4 is zlib's Z_FIXED. The crush() calls read the files
// check() writes, so they have to follow it.
TEST_F(PngCorpusTest, StoredFixedAndDynamicBlocks) {
  check({
      {"stored.png", "-define png:compression-level=0 -define png:color-type=6", 6, 8},
      {"fixed.png", "-define png:compression-strategy=4 -define png:color-type=6", 6, 8},
      {"fixed-rgb16.png", "-alpha off -depth 16 -define png:compression-strategy=4 -define png:color-type=2 -define png:bit-depth=16", 2, 16},
      {"dynamic.png", "-define png:compression-level=9 -define png:color-type=6", 6, 8},
  });
  // pngcrush: many small IDAT chunks, stored, Huffman-only and run-length streams.
  crush("-max 97", "dynamic.png", "crush-idat.png");
  crush("-m 1 -l 0", "dynamic.png", "crush-stored.png");
  crush("-huffman", "fixed-rgb16.png", "crush-huffman.png");
  crush("-rle", "stored.png", "crush-rle.png");
}

TEST_F(PngDecoderTest, HandMadeChunksDecodeAsLibpngReadsThem) {
  // RGB 8 with a colour key, in three IDAT chunks.
  auto rgbRow = [](int x, int y) { return (x % 3 == 0) ? (x / 3 + y) % 4 * 60 : (x * 13 + y) % 256; };
  // 15 bytes a row are 5 RGB pixels. The first pixel is (0, 13, 26), and in no other pixel is
  // green 13, so the key below hits exactly one pixel.
  Bytes rgb = imgtest::zlibCompress(rawRows(5 * 3, 4, rgbRow));
  PngBuilder keyed;
  // tRNS holds 16 bits for each sample, high byte first, even when the picture has 8 bits, hence
  // the zeros.
  const Bytes key = {0, uint8_t(rgbRow(0, 0)), 0, uint8_t(rgbRow(1, 0)), 0, uint8_t(rgbRow(2, 0))};
  keyed.ihdr(5, 4, 8, 2).chunk("tRNS", key).idat(rgb, 3).iend();
  writeBytes("rgb-key-3idat.png", keyed.bytes());
  expectSameAsLibpng("rgb-key-3idat.png");

  // The same pixels in one IDAT.
  PngBuilder one;
  one.ihdr(5, 4, 8, 2).chunk("tRNS", key).idat(rgb).iend();
  writeBytes("rgb-key-1idat.png", one.bytes());
  ImageRequest a, b;
  ASSERT_EQ(decode("rgb-key-3idat.png", a), 0);
  ASSERT_EQ(decode("rgb-key-1idat.png", b), 0);
  // The split falls at arbitrary places in the zlib stream, so equal pictures show that inflating
  // carries on across chunk borders.
  EXPECT_TRUE(entryPicture(*a.entry) == entryPicture(*b.entry));
  // A keyed pixel keeps its colour and loses only its alpha.
  EXPECT_EQ(entryPicture(*a.entry).at(0, 0), rgba(uint8_t(rgbRow(0, 0)), uint8_t(rgbRow(1, 0)), uint8_t(rgbRow(2, 0)), 0));

  // A palette of four with alphas for two of them: the other two stay opaque.
  PngBuilder shortTrns;
  // The rows hold the indexes 0, 1, 2, 3 and 1, 2, 3, 0, so each entry is used twice: alphas 0 and
  // 128 from tRNS, then 255 for entries 2 and 3.
  shortTrns.ihdr(4, 2, 8, 3)
      .chunk("PLTE", {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9})
      .chunk("tRNS", {0, 128})
      .idat(imgtest::zlibCompress(rawRows(4, 2, [](int x, int y) { return (x + y) % 4; })))
      .iend();
  writeBytes("short-trns.png", shortTrns.bytes());
  expectSameAsLibpng("short-trns.png");

  // Grey 8 without tRNS: every pixel opaque, whatever its value.
  PngBuilder grey;
  grey.ihdr(3, 1, 8, 0).idat(imgtest::zlibCompress(rawRows(3, 1, [](int x, int) { return x == 0 ? 0 : 255; }))).iend();
  writeBytes("grey-opaque.png", grey.bytes());
  expectSameAsLibpng("grey-opaque.png");
}

TEST_F(PngDecoderTest, ChunksLongerThanTheirFieldsAreSkippedToTheirEnd) {
  // Extra bytes in IHDR, gAMA and tRNS must not be read as the next chunk.
  Bytes ihdr;
  imgtest::putU32be(ihdr, 2);
  imgtest::putU32be(ihdr, 1);
  // 13 bytes of fields and 4 surplus ones that spell a chunk type. A parser that went on after the
  // fields, and not after the chunk's stated length, would come upon them.
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0, 'I', 'D', 'A', 'T'});
  PngBuilder png;
  png.chunk("IHDR", ihdr)
      .chunk("gAMA", {0, 0, 0xB1, 0x8F, 'I', 'E', 'N', 'D'})
      .chunk("tRNS", {0, 1, 0, 2, 0, 3, 0, 0})
      .idat(imgtest::zlibCompress({0, 1, 2, 3, 4, 5, 6}))
      .iend();
  ImageRequest request;
  ASSERT_EQ(decodeBytes(png.bytes(), request), 0) << logText();
  Picture p = entryPicture(*request.entry);
  // Written out by hand because libpng rejects an IHDR that is not 13 bytes long. The key is the
  // first three 16-bit values of tRNS, (1, 2, 3), so the first pixel is transparent and the second
  // is not.
  EXPECT_EQ(p.at(0, 0), rgba(1, 2, 3, 0));
  EXPECT_EQ(p.at(1, 0), rgba(4, 5, 6, 255));
}

// Where the decoder differs from libpng on purpose.
TEST_F(PngDecoderTest, GammaIsStoredNotAppliedAndOneBitGreyStaysOpaque) {
  PngBuilder gamma;
  // gAMA stores the gamma times 100000: 0x3A98 is 15000, thus 0.15.
  gamma.ihdr(2, 1, 8, 0).chunk("gAMA", {0, 0, 0x3A, 0x98}).idat(imgtest::zlibCompress({0, 100, 200})).iend();
  ImageRequest g;
  ASSERT_EQ(decodeBytes(gamma.bytes(), g), 0);
  EXPECT_EQ(entryPicture(*g.entry).at(0, 0), rgba(100, 100, 100, 255));  // as written, no 0.15 gamma

  // libpng makes the keyed value transparent; one-bit grey is always opaque here.
  PngBuilder bits;
  // The key is sample value 1. 0xA5 is 10100101 with the leftmost pixel in the highest bit, so the
  // first pixel is a keyed one.
  bits.ihdr(8, 1, 1, 0).chunk("tRNS", {0, 1}).idat(imgtest::zlibCompress({0, 0xA5})).iend();
  ImageRequest b;
  ASSERT_EQ(decodeBytes(bits.bytes(), b, "grey1-key.png"), 0);
  Picture p = entryPicture(*b.entry);
  for (int x = 0; x < 8; ++x) {
    uint8_t v = (0xA5 >> (7 - x)) & 1 ? 255 : 0;
    EXPECT_EQ(p.at(x, 0), rgba(v, v, v, 255)) << x;
  }
  Picture lib;
  ASSERT_TRUE(libpngRead(path("grey1-key.png"), &lib));
  // Shows that the file really carries a working key, so the opaque pixels above come from the
  // decoder and not from a badly built chunk.
  EXPECT_EQ(lib.at(0, 0) >> 24, 0u);

  // Interlaced pictures below 8 bits decode to nothing: every pixel stays transparent.
  PngBuilder sub;
  sub.ihdr(3, 3, 1, 0, 1)
      .idat(imgtest::zlibCompress({0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF}))
      .iend();
  ImageRequest s;
  ASSERT_EQ(decodeBytes(sub.bytes(), s, "sub.png"), 0) << logText();
  // The call has succeeded although nothing was drawn. All samples are ones, so a drawn pixel
  // would be opaque white and fail here.
  for (imgtest::Rgba px : entryPicture(*s.entry).pixels) EXPECT_EQ(px >> 24, 0u);
}

TEST_F(PngDecoderTest, RefusedDepthsFailInPrepareOutput) {
  struct Case {
    uint8_t depth, colorType;
  } cases[] = {{2, 0}, {4, 0}, {16, 0}, {1, 3}, {2, 3}, {16, 3}, {16, 4}, {16, 6}, {1, 2}, {8, 5}};
  for (const Case& c : cases) {
    PngBuilder png;
    // The PLTE is there so that palette types are not refused for lack of one. Rows of 16 bytes
    // suffice for two pixels of the widest case, RGBA with 16 bits a sample.
    png.ihdr(2, 2, c.depth, c.colorType).chunk("PLTE", {1, 2, 3}).idat(imgtest::zlibCompress(rawRows(16, 2, [](int, int) { return 0; }))).iend();
    ImageRequest request;
    EXPECT_EQ(decodeBytes(png.bytes(), request, "refused.png"), 250) << int(c.depth) << "/" << int(c.colorType);
    // The refusal has to come before a picture is created, so nothing is left for the caller to
    // release.
    EXPECT_EQ(request.created, nullptr);
  }
  EXPECT_NE(logText().find("Failed to decode PNG file " + path("refused.png") + ", in PrepareOutput()"), std::string::npos)
      << logText();
}

TEST_F(PngDecoderTest, BrokenChunkStructureFailsInParseChunks) {
  Bytes rows = imgtest::zlibCompress({0, 1, 2, 3});
  // Parentheses matter: this is 900 bytes of value 7, or 300 entries where a palette can have 256.
  // Braces would make a vector of two bytes.
  Bytes palette300(900, 7);
  PngBuilder plte;
  plte.ihdr(1, 1, 8, 3).chunk("PLTE", palette300).idat(imgtest::zlibCompress({0, 0})).iend();
  PngBuilder plteOdd;
  plteOdd.ihdr(1, 1, 8, 3).chunk("PLTE", {1, 2, 3, 4}).idat(imgtest::zlibCompress({0, 0})).iend();
  PngBuilder iendFirst;
  iendFirst.ihdr(1, 1, 8, 2).iend().idat(rows);
  PngBuilder wide;
  wide.ihdr(8193, 1, 8, 0).idat(rows).iend();
  PngBuilder huge;
  huge.ihdr(65535, 65535, 8, 0).idat(rows).iend();
  PngBuilder u32;
  // As int32_t these sides are negative, and their product modulo 2^32 is 1, so a size check done
  // in 32 bits would take the picture for a tiny one.
  u32.ihdr(0x80000001u, 0x80000001u, 8, 6).idat(rows).iend();
  Bytes badSignature = PngBuilder().ihdr(1, 1, 8, 2).idat(rows).iend().bytes();
  badSignature[1] = 'Q';
  Bytes truncated = PngBuilder().ihdr(1, 1, 8, 2).chunk("tEXt", Bytes(40, 'x')).bytes();
  // Takes off the 4 CRC bytes and 16 of the 40 data bytes, so the file ends inside a chunk whose
  // length promises more.
  truncated.resize(truncated.size() - 20);

  struct Case {
    const char* what;
    Bytes bytes;
  } cases[] = {{"300-entry PLTE", plte.bytes()}, {"PLTE of 4 bytes", plteOdd.bytes()}, {"IEND before IDAT", iendFirst.bytes()},
               {"8193 wide", wide.bytes()}, {"65535 x 65535", huge.bytes()}, {"u32 sizes", u32.bytes()},
               {"bad signature", badSignature}, {"truncated chunk", truncated}};
  for (const Case& c : cases) {
    ImageRequest request;
    EXPECT_EQ(decodeBytes(c.bytes, request, "broken.png"), 250) << c.what;
    EXPECT_EQ(request.created, nullptr) << c.what;
    // The chunks are parsed for a size-only request too, so a broken structure gives the same
    // result there.
    request.flags = IMAGE_SIZE_ONLY;
    EXPECT_EQ(decodeBytes(c.bytes, request, "broken.png"), 250) << c.what;
  }
  EXPECT_NE(logText().find("Failed to decode PNG file " + path("broken.png") + ", in ParseChunks()"), std::string::npos);
  Picture lib;
  // The file is overwritten in each round, so this asks libpng about the last case only, the
  // truncated chunk.
  EXPECT_FALSE(libpngRead(path("broken.png"), &lib));
}

TEST_F(PngDecoderTest, SizeOnlyRequestReadsTheHeaderAlone) {
  PngBuilder png;
  png.ihdr(300, 20, 16, 0).idat({1, 2, 3}).iend();  // refused depth, broken stream: neither is looked at
  ImageRequest request;
  request.flags = IMAGE_SIZE_ONLY;
  EXPECT_EQ(decodeBytes(png.bytes(), request), 0);
  EXPECT_EQ(request.w, 300);
  EXPECT_EQ(request.h, 20);
  EXPECT_EQ(request.entry, nullptr);
  ImageRequest missing;
  missing.name = "/nonexistent/x.png";
  // A file that cannot be opened gives -1, distinct from the 250 of a file that is there but
  // cannot be decoded.
  EXPECT_EQ(PNG_loadImage(&missing), -1);
}

// Malformed deflate data fails with the inflate message; nothing is read
// outside the tables, the window or the data (the ASan build checks that).
TEST_F(PngDecoderTest, MalformedDeflateStreamsFail) {
  // Writes a final dynamic block's header: 257 literal and 1 distance lengths (both counts stored
  // as 0), the number of code-length codes less 4, then their 3-bit lengths in deflate's order 16,
  // 17, 18, 0.
  auto dynamicHeader = [](BitWriter& w, int hclen, std::initializer_list<int> clLengths) {
    w.bits(1, 1).bits(2, 2).bits(0, 5).bits(0, 5).bits(uint32_t(hclen - 4), 4);
    for (int l : clLengths) w.bits(uint32_t(l), 3);
  };
  BitWriter noPrevious;  // 16 as the first length
  dynamicHeader(noPrevious, 4, {1, 0, 0, 1});
  // Symbols 0 and 16 have one bit each, 0 and 1. The first code is thus 16, "repeat the previous
  // length 3 times", with no length before it.
  noPrevious.code(1, 1).bits(0, 2);
  BitWriter pastEnd;  // 138 + 138 zeros where 258 lengths are due
  dynamicHeader(pastEnd, 4, {0, 0, 1, 1});
  // Code 1 is symbol 18, which gives 11 + 127 = 138 zeros. Two of them make 276.
  pastEnd.code(1, 1).bits(127, 7).code(1, 1).bits(127, 7);
  BitWriter overSubscribed;
  // Three codes of one bit, where only two can exist.
  dynamicHeader(overSubscribed, 4, {1, 1, 1, 0});
  BitWriter incompleteLengths;
  dynamicHeader(incompleteLengths, 4, {0, 0, 0, 2});
  BitWriter incompleteLiterals;  // literals 65 and 256 of length 2: half the code space unused
  // code-length code over 0, 1, 2 and 18, all of length 2: 0 -> 00, 1 -> 01, 2 -> 10, 18 -> 11
  incompleteLiterals.bits(1, 1).bits(2, 2).bits(0, 5).bits(0, 5).bits(16 - 4, 4);
  for (int sym : {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2})
    incompleteLiterals.bits(sym == 0 || sym == 1 || sym == 2 || sym == 18 ? 2 : 0, 3);
  incompleteLiterals.code(3, 2).bits(54, 7).code(2, 2);                        // 65 zeros, length 2
  incompleteLiterals.code(3, 2).bits(127, 7).code(3, 2).bits(41, 7).code(2, 2);  // 190 zeros, length 2 (256)
  incompleteLiterals.code(1, 2);                                                // one distance of length 1
  BitWriter symbol286;
  // In the fixed code, symbols 280 to 287 are the 8-bit codes from 0xC0, so 286 is 0xC6. It has a
  // code but no meaning.
  symbol286.bits(1, 1).bits(1, 2).code(0xC6, 8);
  BitWriter distance30;
  // Literal 'A', then symbol 257 (length 3) with distance symbol 30. The literal provides one byte
  // of output, so the copy does not already fail for want of any.
  distance30.bits(1, 1).bits(1, 2).code(0x30 + 'A', 8).code(1, 7).code(30, 5);
  BitWriter beforeFirst;
  // Length 3 at distance 1 before any byte has been written.
  beforeFirst.bits(1, 1).bits(1, 2).code(1, 7).code(0, 5);
  BitWriter btype3;
  btype3.bits(1, 1).bits(3, 2);
  BitWriter noFinal;  // a stored block that is not the last, then nothing
  // Length 2, its complement 0xFFFD, then filter byte 0 and sample 7. That is the whole 1 by 1
  // picture, so only the absence of a final block can make the decode fail.
  noFinal.bits(0, 1).bits(0, 2).bits(0, 5).bits(2, 16).bits(0xFFFD, 16).bits(0, 8).bits(7, 8);
  Bytes badMethod = {0x77, 0x01, 0x03, 0x00};
  // 0x20 sets the dictionary bit and 0x7820 is a multiple of 31, so the header's own check passes.
  // The four zeros are the dictionary's id.
  Bytes presetDictionary = {0x78, 0x20, 0, 0, 0, 0, 0x03, 0x00};

  struct Case {
    const char* what;
    Bytes stream;
  } cases[] = {{"repeat without a previous length", noPrevious.zlib()},
               {"repeat past the lengths", pastEnd.zlib()},
               {"over-subscribed code", overSubscribed.zlib()},
               {"incomplete code-length code", incompleteLengths.zlib()},
               {"incomplete literal code", incompleteLiterals.zlib()},
               {"symbol 286", symbol286.zlib()},
               {"distance symbol 30", distance30.zlib()},
               {"distance before the first byte", beforeFirst.zlib()},
               {"block type 3", btype3.zlib()},
               {"no final block", noFinal.zlib()},
               {"compression method 7", badMethod},
               {"preset dictionary", presetDictionary}};
  for (const Case& c : cases) {
    // zlib refuses the stream as well.
    z_stream z{};
    inflateInit(&z);
    Bytes out(64);
    z.next_in = const_cast<Bytes&>(c.stream).data();
    z.avail_in = uInt(c.stream.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    EXPECT_NE(inflate(&z, Z_FINISH), Z_STREAM_END) << c.what;
    inflateEnd(&z);

    PngBuilder png;
    png.ihdr(1, 1, 8, 0).idat(c.stream).iend();
    ImageRequest request;
    EXPECT_EQ(decodeBytes(png.bytes(), request, "bad-stream.png"), 250) << c.what;
    // Checked after every failure, because the decoder then leaves in the middle of the data and
    // must still bring this depth back to 0.
    EXPECT_EQ(GW_ImageDrawDepth(), 0) << c.what;
  }
  EXPECT_NE(logText().find("Failed to uncompress PNG file " + path("bad-stream.png")), std::string::npos);
}

TEST_F(PngDecoderTest, TruncatedDataKeepsTheRowsDecodedAndClosesTheFile) {
  // Values run from 1 to 251 and never reach 0, so a decoded sample cannot be mistaken for an
  // untouched one.
  auto px = [](int x, int y) { return (x * 5 + y * 17) % 251 + 1; };
  Bytes stream = imgtest::zlibCompress(rawRows(16 * 3, 10, px), 0);  // stored: rows at known offsets
  Bytes full = PngBuilder().ihdr(16, 10, 8, 2).idat(stream).iend().bytes();
  // Signature, IHDR chunk, IDAT length and type, zlib and stored-block headers, 5 rows and a bit.
  size_t cut = 8 + 25 + 8 + 2 + 5 + 5 * 49 + 10;
  // 303 bytes: 48 up to the first row, five rows of 49 (filter byte and 16 * 3 samples), and 10
  // bytes of the sixth. Those hold three whole pixels, but a row that is not complete must not be
  // drawn.
  Bytes truncated(full.begin(), full.begin() + long(cut));
  writeBytes("cut.png", truncated);
  // Finds out which handle the next open gets. It is closed again before the decode, so that the
  // same one is free for the comparison at the end.
  FileHandle before = FS_open(path("cut.png").c_str(), "rb");
  FS_close(before);

  ImageRequest request;
  EXPECT_EQ(decode("cut.png", request), 250);
  // Unlike a refused file, a truncated one returns 250 and still leaves an entry with the rows
  // that were complete.
  ASSERT_NE(request.entry, nullptr);
  Picture p = entryPicture(*request.entry);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 16; ++x) {
      imgtest::Rgba want = y < 5 ? rgba(uint8_t(px(3 * x, y)), uint8_t(px(3 * x + 1, y)), uint8_t(px(3 * x + 2, y)), 255) : 0u;
      ASSERT_EQ(p.at(x, y), want) << x << "," << y;
    }
  EXPECT_EQ(GW_ImageDrawDepth(), 0);
  FileHandle after = FS_open(path("cut.png").c_str(), "rb");
  EXPECT_EQ(after, before);  // the decoder's handle was given back
  FS_close(after);
}

TEST_F(PngDecoderTest, MemoryStreamInPiecesDecodesLikeTheFile) {
  writeSource();
  convert("src.pam -define png:color-type=6 stream.png");
  // The string lives until both pictures are compared, so the pieces appended below stay valid for
  // the whole decode.
  std::string bytes = lvtest::readFile(path("stream.png"));
  FileHandle h = FS_openMemoryStream(nullptr);
  ASSERT_GT(h, 0);
  // Pieces of odd sizes: reads must cross piece ends anywhere.
  for (size_t at = 0; at < bytes.size(); at += 333) FS_chainAppend(h, bytes.data() + at, int32_t(std::min<size_t>(333, bytes.size() - at)));
  ImageRequest fromStream;
  ASSERT_EQ(PNG_loadStream(&fromStream, h), 0);
  ImageRequest fromFile;
  ASSERT_EQ(decode("stream.png", fromFile), 0);
  EXPECT_TRUE(entryPicture(*fromStream.entry) == entryPicture(*fromFile.entry));
}

TEST_F(PngDecoderTest, PaletteIndexBeyondThePaletteIsNotDrawn) {
  PngBuilder png;
  // A filter byte and the indexes 0, 1 and 2 with a palette of two entries. The index that is out
  // of range does not fail the decode; only its pixel is left out.
  png.ihdr(3, 1, 8, 3).chunk("PLTE", {10, 20, 30, 40, 50, 60}).idat(imgtest::zlibCompress({0, 0, 1, 2})).iend();
  ImageRequest request;
  ASSERT_EQ(decodeBytes(png.bytes(), request), 0);
  Picture p = entryPicture(*request.entry);
  EXPECT_EQ(p.at(0, 0), rgba(10, 20, 30, 255));
  EXPECT_EQ(p.at(1, 0), rgba(40, 50, 60, 255));
  EXPECT_EQ(p.at(2, 0), 0u);  // a new bitmap is black; the mask says transparent
}

// On a 16-bit screen entries are 16-bit; palette rows longer than the row
// writer's chunk must come out whole.
TEST_F(PngDecoderTest, SixteenBitScreenGetsTheSameColoursAtItsDepth) {
  // Has to come before the decode, since the entry takes its depth from the screen.
  makeBuffer(8, 8, 16);
  Bytes palette;
  // Red rises, green falls and blue wraps (entry 40 is 40, 215, 24), so a wrong index or swapped
  // channels change the colour.
  for (int i = 0; i < 256; ++i) palette.insert(palette.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)});
  PngBuilder png;
  png.ihdr(700, 2, 8, 3).chunk("PLTE", palette).idat(imgtest::zlibCompress(rawRows(700, 2, [](int x, int y) { return (x * 3 + y) % 256; }))).iend();
  ImageRequest request;
  ASSERT_EQ(decodeBytes(png.bytes(), request, "wide.png"), 0);
  ASSERT_EQ(request.entry->bitmap.bitsPerPixel(), 16);
  Picture lib;
  ASSERT_TRUE(libpngRead(path("wide.png"), &lib));
  const pgfx::PixelFormat f = request.entry->bitmap.format();
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 700; ++x) {
      imgtest::Rgba want = lib.at(x, y);
      ColorRef c = pgfx::rgb(uint8_t(want >> 16), uint8_t(want >> 8), uint8_t(want));
      // libpng's 8-bit colour is taken to the bitmap's format and back, so it loses the same low
      // bits as the stored pixel and the comparison can be exact.
      ASSERT_EQ(gfxtest::colorAt(request.entry->bitmap, x, y), pgfx::fromNative(f, pgfx::toNative(f, c))) << x << "," << y;
    }
}

}  // namespace
