// Our PNG decoder and GIF loader against libpng (classic API to RGBA8) and
// giflib (DGifSlurp and expansion to RGBA), on 1920 x 1080 pictures made here:
// a photo-like RGBA picture with an alpha ramp, a user-interface RGBA picture,
// and a palette photo and palette user interface (PNG and GIF). Ours read a
// memory stream into an entry of a 32-bit back buffer. Rates in pixels/s.
// Beside them, what a small hostile picture costs: the structure check the system
// decoders get a PNG behind (the honest photo, and 1 MB of PNG whose zlib stream
// holds 1,000 MB behind its rows, and 7.5 MB of PNG whose 1,000 compressed texts
// inflate to 7.9 MB each), libpng reading those files as the system reader does
// (rows, then the end), and an RLE picture 8192 pixels wide whose 1 MB of
// data jumps between two rows every few bytes, beside one that draws its rows in
// order.
#include <benchmark/benchmark.h>
#include <gif_lib.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <zlib.h>

#include "core/config_record.h"
#include "core/file_handle.h"
#include "core/heap.h"
#include "draw/draw_context.h"
#include "draw/draw_image.h"
#include "draw/draw_image_cache.h"
#include "draw/draw_pixel.h"
#include "imaging/gif_loader.h"
#include "imaging/png_decoder.h"
#include "imaging/rle_picture.h"

namespace {

// Encodes synthetic pictures in memory, then times decoders on the resulting bytes. The pixel
// generators feed the libpng and giflib writers, and function-local statics keep their output, so
// encoding happens once, on first use and ahead of the timed loop. Each decoder benchmark picks a
// file by its argument and reads it through a small cursor or a memory stream made anew for every
// pass. The later part assembles PNG and RLE bytes by hand to measure inputs that cost far more
// work than their size suggests. Benchmarks using our loaders first need the shared drawing
// context set up by ensureBackBuffer.
constexpr int kW = 1920;
constexpr int kH = 1080;
using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------- pictures

uint32_t hash(uint32_t x) {
  // A fixed mixing of bits with unsigned wraparound and no random state, so every run gets
  // identical pictures. Zero maps to zero.
  x ^= x >> 16;
  x *= 0x7feb352d;
  x ^= x >> 15;
  x *= 0x846ca68b;
  return x ^ (x >> 16);
}

// Smooth value noise with a little grain: compresses like a photograph.
Bytes photoRgba() {
  Bytes p(size_t(kW) * kH * 4);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      // Dividing by unrelated numbers keeps the waves from repeating in step with the picture's
      // width or height.
      double fx = x / 173.0, fy = y / 151.0;
      double v = std::sin(fx) * std::cos(fy * 1.3) + 0.5 * std::sin(fx * 2.7 + fy * 1.9) + 0.25 * std::cos(fx * 5.3 - fy * 4.1);
      // The remainder is 0 to 6, so grain is -3 to 3. All three colours of a pixel get the same
      // value, which makes it noise in brightness rather than in hue.
      int grain = int(hash(uint32_t(y * kW + x)) % 7) - 3;
      uint8_t* o = &p[(size_t(y) * kW + x) * 4];
      // v stays within -1.75 to 1.75, so red runs from about 5 to 250 before grain. The clamp
      // matters if these factors grow: without it the cast to a byte would wrap bright pixels to
      // dark ones.
      o[0] = uint8_t(std::clamp(int(128 + 70 * v) + grain, 0, 255));
      o[1] = uint8_t(std::clamp(int(110 + 60 * std::sin(v + fy)) + grain, 0, 255));
      o[2] = uint8_t(std::clamp(int(90 + 80 * std::cos(v * 1.7 - fx * 0.3)) + grain, 0, 255));
      // Dividing by kW - 1 makes the ramp reach both ends: x = 0 gives 0, x = 960 gives 127 and x
      // = 1919 gives 255.
      o[3] = uint8_t(x * 255 / (kW - 1));  // alpha ramp
    }
  return p;
}

// Flat panels, frames, gradient bars and text-like strokes.
Bytes uiRgba() {
  Bytes p(size_t(kW) * kH * 4);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      uint8_t* o = &p[(size_t(y) * kW + x) * 4];
      // Panels are 240 x 135, which makes 8 columns and 8 rows numbered 0 to 63. The last one
      // still has r = 200 - 189 = 11 and g = 210 - 126 = 84, so neither colour goes below zero.
      int panel = (x / 240) + (y / 135) * 8;
      uint8_t r = uint8_t(200 - panel * 3), g = uint8_t(210 - panel * 2), b = 225;
      if (x % 240 < 2 || y % 135 < 2) r = g = b = 60;                          // frames
      // Drawn after the frames, so a bar also covers the frame's two left columns, though their
      // alpha stays 255.
      if (y % 135 > 100 && y % 135 < 118) { r = uint8_t(x % 240); g = 120; b = 200; }  // gradient bars
      // x / 3 makes strokes three pixels wide, and y enters only through the panel row, so a
      // stroke runs unbroken through rows 21 to 31. The factor 997 exceeds the largest x / 3, 639,
      // so each panel row hashes different inputs and gets its own pattern.
      if (y % 135 > 20 && y % 135 < 32 && (hash(uint32_t(x / 3 + (y / 135) * 997)) % 3 == 0) && x % 240 > 10 && x % 240 < 200)
        r = g = b = 20;  // text
      o[0] = r;
      o[1] = g;
      o[2] = b;
      o[3] = (x % 240 < 2 || y % 135 < 2) ? 255 : 235;
    }
  return p;
}

// Indices and a 256-entry palette from an RGBA picture: 3-3-2 bits per colour.
struct Indexed {
  Bytes indices;
  std::vector<GifColorType> palette;
};

// Alpha is dropped. The palette is fixed rather than fitted to the picture, so an index can be
// computed from one pixel alone.
Indexed quantise(const Bytes& rgba) {
  Indexed q;
  q.indices.resize(size_t(kW) * kH);
  // Red keeps bits 7 to 5, green moves to bits 4 to 2 and blue to bits 1 and 0. For example (200,
  // 210, 225) gives 192 + 24 + 3 = 219.
  for (size_t i = 0; i < q.indices.size(); ++i)
    q.indices[i] = uint8_t((rgba[4 * i] & 0xE0) | ((rgba[4 * i + 1] & 0xE0) >> 3) | (rgba[4 * i + 2] >> 6));
  // Undoes the packing and adds half a step, so each entry sits in the middle of the range it
  // stands for: index 219 becomes (208, 208, 224).
  for (int i = 0; i < 256; ++i)
    q.palette.push_back(GifColorType{uint8_t((i & 0xE0) | 0x10), uint8_t(((i << 3) & 0xE0) | 0x10), uint8_t(((i << 6) & 0xC0) | 0x20)});
  return q;
}

// Called by libpng for each piece of output; the pointer is the vector that encodePng registered.
void writeToVector(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// libpng's writer at its default level and filters.
Bytes encodePng(const Bytes& pixels, int colorType, const Indexed* indexed) {
  // With a palette given, pixels holds one index byte per pixel and colorType must be the palette
  // type; without one it holds four bytes per pixel.
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, writeToVector, nullptr);
  png_set_IHDR(png, info, kW, kH, 8, colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette;
  // The palette has to be set before png_write_info, which writes the chunks that precede the
  // image data.
  if (indexed != nullptr) {
    for (const GifColorType& c : indexed->palette) palette.push_back(png_color{c.Red, c.Green, c.Blue});
    png_set_PLTE(png, info, palette.data(), int(palette.size()));
  }
  png_write_info(png, info);
  const int bpp = indexed != nullptr ? 1 : 4;
  for (int y = 0; y < kH; ++y)
    png_write_row(png, const_cast<png_bytep>(pixels.data() + size_t(y) * kW * bpp));
  // Finishes the compressed data and writes the end chunk, so out is a complete file only after
  // this.
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// giflib takes a count below length as a write error, so the full length is reported.
int writeGifToVector(GifFileType* gif, const GifByteType* data, int length) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), data, data + length);
  return length;
}

Bytes encodeGif(const Indexed& q) {
  Bytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, writeGifToVector, &error);
  // giflib accepts only colour counts that are powers of two. The screen descriptor gets its own
  // copy of the map, so this one is freed separately below.
  ColorMapObject* map = GifMakeMapObject(256, q.palette.data());
  EGifPutScreenDesc(gif, kW, kH, 8, 0, map);
  // The null map means the image has no colours of its own and uses the screen's.
  EGifPutImageDesc(gif, 0, 0, kW, kH, false, nullptr);
  for (int y = 0; y < kH; ++y) EGifPutLine(gif, const_cast<GifPixelType*>(q.indices.data() + size_t(y) * kW), kW);
  // Closing writes the GIF trailer, so out must not be used as a file before this.
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out;
}

struct Inputs {
  Bytes photoPng, uiPng, palettePhotoPng, paletteUiPng, palettePhotoGif, paletteUiGif;
};

const Inputs& inputs() {
  // The statics live until the program ends, so the references and cursors that benchmarks hold
  // into these files stay valid.
  static const Inputs in = [] {
    Inputs i;
    Bytes photo = photoRgba(), ui = uiRgba();
    // The palette files come from the same two pictures as the RGBA files, so their results can be
    // compared by content.
    Indexed qPhoto = quantise(photo), qUi = quantise(ui);
    i.photoPng = encodePng(photo, PNG_COLOR_TYPE_RGBA, nullptr);
    i.uiPng = encodePng(ui, PNG_COLOR_TYPE_RGBA, nullptr);
    i.palettePhotoPng = encodePng(qPhoto.indices, PNG_COLOR_TYPE_PALETTE, &qPhoto);
    i.paletteUiPng = encodePng(qUi.indices, PNG_COLOR_TYPE_PALETTE, &qUi);
    i.palettePhotoGif = encodeGif(qPhoto);
    i.paletteUiGif = encodeGif(qUi);
    return i;
  }();
  return in;
}

// These values are the benchmark arguments, so reordering them changes what a number in the
// results means.
enum Picture { kPhoto, kUi, kPalettePhoto, kPaletteUi };

const Bytes& pngOf(int picture) {
  const Inputs& i = inputs();
  switch (picture) {
    case kPhoto: return i.photoPng;
    case kUi: return i.uiPng;
    case kPalettePhoto: return i.palettePhotoPng;
    default: return i.paletteUiPng;
  }
}
// Only the palette pictures exist as GIF; any argument other than kPalettePhoto yields the user
// interface.
const Bytes& gifOf(int picture) { return picture == kPalettePhoto ? inputs().palettePhotoGif : inputs().paletteUiGif; }

// ---------------------------------------------------------------- decoders

void ensureBackBuffer() {
  // The drawing context is shared by the whole process, so later calls leave it alone. Depth is
  // filled in before GW_DetectPixelFormat and size before GW_CreateVirtualHDC; keep that order.
  static bool ready = false;
  if (ready) return;
  ready = true;
  DrawContext& c = DRAW_ctx();
  c.bitsPerPixel = 32;
  c.bytesPerPixel = 4;
  c.displaySetupPending = 0;
  GW_DetectPixelFormat();
  c.width = 64;
  c.height = 64;
  GW_CreateVirtualHDC();
}

// The loaders' loops call this on every pass, so building the stream counts towards our time. The
// length is passed as 32 bits signed, which limits a file to just under 2 GB.
FileHandle memoryStream(const Bytes& bytes) {
  FileHandle h = FS_openMemoryStream(nullptr);
  FS_chainAppend(h, bytes.data(), int32_t(bytes.size()));
  return h;
}

// A read position in a file owned elsewhere; at never passes the end, and bytes must outlive the
// cursor.
struct PngSource {
  const Bytes* bytes;
  size_t at;
};

void readFromMemory(png_structp png, png_bytep out, png_size_t length) {
  auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
  // libpng expects exactly length bytes or an error. png_error does not return: it jumps to the
  // caller's setjmp, so nothing is copied and the position stays put.
  if (src->at + length > src->bytes->size()) png_error(png, "short");
  std::memcpy(out, src->bytes->data() + src->at, length);
  src->at += length;
}

void BM_PngOurs(benchmark::State& state) {
  ensureBackBuffer();
  const Bytes& file = pngOf(int(state.range(0)));
  for (auto _ : state) {
    ImageRequest request;
    if (PNG_loadStream(&request, memoryStream(file)) != 0) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(request.entry->bits);
  }
  // An item is a pixel, 2,073,600 per pass, which turns the reported item rate into pixels per
  // second.
  state.SetItemsProcessed(int64_t(state.iterations()) * kW * kH);
}

void BM_PngLibpng(benchmark::State& state) {
  const Bytes& file = pngOf(int(state.range(0)));
  for (auto _ : state) {
    PngSource src{&file, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // Allocated and zeroed on every pass, so this is part of libpng's measured time.
    Bytes pixels(size_t(kW) * kH * 4);
    std::vector<png_bytep> rows(kH);
    // Errors inside libpng land here. The vectors are built before this point, so the jump skips
    // none of their destructors.
    if (setjmp(png_jmpbuf(png))) {
      state.SkipWithError("libpng failed");
      png_destroy_read_struct(&png, &info, nullptr);
      break;
    }
    png_set_read_fn(png, &src, readFromMemory);
    png_read_info(png, info);
    // These settings bring every input to four bytes per pixel, which the row stride below relies
    // on. Palette pictures expand to RGB and then gain an alpha of 255; RGBA ones already have
    // alpha and keep it. They must precede png_read_update_info, which puts them into effect.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_read_update_info(png, info);
    for (int y = 0; y < kH; ++y) rows[size_t(y)] = pixels.data() + size_t(y) * kW * 4;
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kW * kH);
}

void BM_GifOurs(benchmark::State& state) {
  ensureBackBuffer();
  const Bytes& file = gifOf(int(state.range(0)));
  for (auto _ : state) {
    ImageRequest request;
    if (GIF_loadStream(&request, memoryStream(file)) != 0) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(request.entry->bits);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kW * kH);
}

struct GifSource {
  const Bytes* bytes;
  size_t at;
};

int readGifFromMemory(GifFileType* gif, GifByteType* out, int length) {
  auto* src = static_cast<GifSource*>(gif->UserData);
  // Clipped to what is left, so the end of the file shows up as a short count. The subtraction
  // cannot wrap because at never exceeds the size.
  size_t n = std::min(size_t(length), src->bytes->size() - src->at);
  std::memcpy(out, src->bytes->data() + src->at, n);
  src->at += n;
  return int(n);
}

void BM_GifGiflib(benchmark::State& state) {
  const Bytes& file = gifOf(int(state.range(0)));
  for (auto _ : state) {
    GifSource src{&file, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&src, readGifFromMemory, &error);
    if (gif == nullptr || DGifSlurp(gif) != GIF_OK) {
      state.SkipWithError("giflib failed");
      break;
    }
    const SavedImage& img = gif->SavedImages[0];
    // An image's own colours take precedence over the screen's. Files from encodeGif carry only
    // the latter.
    const ColorMapObject* map = img.ImageDesc.ColorMap != nullptr ? img.ImageDesc.ColorMap : gif->SColorMap;
    Bytes rgba(size_t(kW) * kH * 4);
    // An index is one byte and the map has 256 entries, so the lookup stays in range.
    for (size_t i = 0; i < size_t(kW) * kH; ++i) {
      const GifColorType& c = map->Colors[img.RasterBits[i]];
      rgba[4 * i] = c.Red;
      rgba[4 * i + 1] = c.Green;
      rgba[4 * i + 2] = c.Blue;
      rgba[4 * i + 3] = 255;
    }
    // Closing frees the raster and the colour map, so the expansion has to be finished first.
    DGifCloseFile(gif, &error);
    benchmark::DoNotOptimize(rgba.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kW * kH);
}

// ---------------------------------------------------------------- hostile pictures

void putU32(Bytes& out, uint32_t v) {
  // Most significant byte first, as PNG stores numbers: 64 becomes 0, 0, 0, 64. The shift count is
  // signed so that the loop can end at -8.
  for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
}

void pngChunk(Bytes& out, const char* type, const Bytes& data) {
  putU32(out, uint32_t(data.size()));
  // The checksum covers the type and the data but not the length, so it starts after the length
  // field.
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  putU32(out, uint32_t(crc32(0, out.data() + start, uInt(out.size() - start))));
}

// A 64 x 64 RGBA PNG whose zlib stream carries 1,000 MB of zeros behind its rows.
const Bytes& paddedPng() {
  static const Bytes file = [] {
    Bytes raw;
    for (uint32_t y = 0; y < 64; ++y) {
      // Each row starts with its filter byte, 0 for none, giving 64 x 257 = 16,448 bytes of real
      // image data.
      raw.push_back(0);
      for (uint32_t x = 0; x < 64; ++x) raw.insert(raw.end(), {uint8_t(x), uint8_t(y), uint8_t(x ^ y), 255});
    }
    z_stream z{};
    deflateInit(&z, 9);
    Bytes packed, out(1 << 20);
    auto feed = [&](const uint8_t* data, size_t n, int flush) {
      z.next_in = const_cast<Bytef*>(data);
      z.avail_in = uInt(n);
      // A full output buffer may mean that deflate holds more, so it is called again until some
      // room is left over. The same test drains the stream at Z_FINISH.
      do {
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        deflate(&z, flush);
        packed.insert(packed.end(), out.data(), out.data() + (out.size() - z.avail_out));
      } while (z.avail_out == 0);
    };
    feed(raw.data(), raw.size(), Z_NO_FLUSH);
    const Bytes zeros(size_t(1) << 20, 0);
    // One 1 MB block is fed again and again, so the zeros never occupy their full size in memory
    // here.
    for (int i = 0; i < 1000; ++i) feed(zeros.data(), zeros.size(), Z_NO_FLUSH);
    feed(nullptr, 0, Z_FINISH);
    deflateEnd(&z);
    Bytes file = {137, 'P', 'N', 'G', 13, 10, 26, 10}, header;
    putU32(header, 64);
    putU32(header, 64);
    // 8 bits per channel, colour type 6 (RGBA), then the standard compression and filter methods
    // and no interlacing.
    header.insert(header.end(), {8, 6, 0, 0, 0});
    pngChunk(file, "IHDR", header);
    pngChunk(file, "IDAT", packed);
    pngChunk(file, "IEND", {});
    return file;
  }();
  return file;
}

// 0 the honest photo, 1 the padded PNG.
// A 1 x 1 picture behind 1,000 compressed texts of 7.9 MB of zeros each (libpng
// inflates at most 1,000 such chunks, each up to 8 MB).
const Bytes& textsPng() {
  static const Bytes file = [] {
    auto chunk = [](Bytes& out, const char* type, const Bytes& data) {
      for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(data.size() >> s));
      const size_t start = out.size();
      out.insert(out.end(), type, type + 4);
      out.insert(out.end(), data.begin(), data.end());
      const uint32_t crc = uint32_t(crc32(0, out.data() + start, uInt(out.size() - start)));
      for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(crc >> s));
    };
    auto packed = [](const Bytes& raw) {
      // compressBound gives the worst case for the buffer; compress2 then sets n to the real
      // length, and the resize cuts off the rest.
      uLongf n = compressBound(uLong(raw.size()));
      Bytes out(n);
      compress2(out.data(), &n, raw.data(), uLong(raw.size()), 9);
      out.resize(n);
      return out;
    };
    // A zTXt chunk starts with a keyword and its terminating zero; the second zero is the
    // compression method, deflate.
    Bytes text = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0};
    const Bytes bomb = packed(Bytes(7900000, 0));
    text.insert(text.end(), bomb.begin(), bomb.end());
    Bytes png = {137, 'P', 'N', 'G', 13, 10, 26, 10};
    chunk(png, "IHDR", {0, 0, 0, 1, 0, 0, 0, 1, 8, 6, 0, 0, 0});
    // The text is compressed once and its bytes repeated. These chunks precede the image data, so
    // libpng meets them already in png_read_info.
    for (int i = 0; i < 1000; ++i) chunk(png, "zTXt", text);
    // The whole picture: one filter byte and a single RGBA pixel.
    chunk(png, "IDAT", packed({0, 1, 2, 3, 255}));
    chunk(png, "IEND", {});
    return png;
  }();
  return file;
}

void BM_PngStructureCheck(benchmark::State& state) {
  cfg.debug_level = 0;
  // Argument 0 is the photo, 1 the padded file and 2 the texts.
  const Bytes& file = state.range(0) == 0 ? pngOf(kPhoto) : state.range(0) == 1 ? paddedPng() : textsPng();
  bool allowed = true;
  for (auto _ : state) allowed = GW_PngWorkAllowed(file.data(), file.size());
  state.counters["refused"] = allowed ? 0 : 1;
  state.counters["file_kb"] = double(file.size()) / 1024;
}

// libpng on a hostile file as a picture reader takes it: its rows, then its end
// (0 the padded file, 1 the texts).
void BM_PngLibpngPadded(benchmark::State& state) {
  const Bytes& file = state.range(0) == 0 ? paddedPng() : textsPng();
  // The number of rows must match the picture's height, since libpng fills that many row pointers.
  const int side = state.range(0) == 0 ? 64 : 1;
  for (auto _ : state) {
    PngSource src{&file, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Bytes pixels(size_t(64) * 64 * 4);
    std::vector<png_bytep> rows(64);
    // An error from libpng is a valid outcome here: the pass is cleaned up and still counts,
    // instead of ending the benchmark.
    if (setjmp(png_jmpbuf(png))) {
      png_destroy_read_struct(&png, &info, nullptr);
      continue;
    }
    png_set_read_fn(png, &src, readFromMemory);
    // Lets libpng treat errors it regards as harmless as warnings and read on. It must be set
    // before reading starts.
    png_set_benign_errors(png, 1);
    png_read_info(png, info);
    for (int y = 0; y < side; ++y) rows[size_t(y)] = pixels.data() + size_t(y) * 64 * 4;
    png_read_image(png, rows.data());
    // Goes on past the last row to the end of the file, where the padded stream has its extra
    // data.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    benchmark::DoNotOptimize(pixels.data());
  }
}

// An 8-bit RLE picture in mode 1, 8192 x 64 and 1 MB: runs of 4 pixels, and between
// them a jump to the other of rows 0 and 1 (0, 0x80, row) or, in order, a line feed
// every 6,000 bytes.
Bytes rlePicture(bool jumping) {
  // The size is stored high byte first: 0x20, 0 is 8192 and 0, 64 is 64.
  Bytes out = {'R', 'L', 'E', 1, 8, 0x20, 0, 0, 64, 'X'};
  while (out.size() < (size_t(1) << 20)) {
    out.insert(out.end(), {4, uint8_t(out.size() & 0x7F)});
    // Each round adds 5 bytes to the 10 of the header, so size / 5 grows by one and its low bit
    // alternates: 12 / 5 = 2 gives row 0, 17 / 5 = 3 gives row 1. In order, the size stays even,
    // so the test for a line feed hits exactly at multiples of 6,000.
    if (jumping)
      out.insert(out.end(), {0, 0x80, uint8_t((out.size() / 5) & 1)});
    else if (out.size() % 6000 < 2)
      out.insert(out.end(), {0, 10});
  }
  return out;
}

// 0 rows in order, 1 jumping between two rows.
void BM_RleRows(benchmark::State& state) {
  ensureBackBuffer();
  cfg.debug_level = 0;
  const Bytes file = rlePicture(state.range(0) != 0);
  for (auto _ : state) {
    ImageRequest request;
    request.name = "bench.rle";
    // The same size as in the header that rlePicture writes; change them together.
    request.w = 8192;
    request.h = 64;
    RLE_loadStream(&request, memoryStream(file));
    benchmark::DoNotOptimize(request.entry);
  }
  // Counts bytes of RLE data, not pixels, so this rate does not compare with those of the PNG and
  // GIF runs.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
}

void pictures(benchmark::internal::Benchmark* b) {
  b->ArgNames({"picture"});
  for (int p : {kPhoto, kUi, kPalettePhoto, kPaletteUi}) b->Arg(p);
  b->Unit(benchmark::kMillisecond);
}
// GIF files exist only for these two pictures, so the GIF benchmarks take this list.
void palettePictures(benchmark::internal::Benchmark* b) {
  b->ArgNames({"picture"});
  for (int p : {kPalettePhoto, kPaletteUi}) b->Arg(p);
  b->Unit(benchmark::kMillisecond);
}

}  // namespace

// picture: 0 photo RGBA, 1 UI RGBA, 2 palette photo, 3 palette UI.
BENCHMARK(BM_PngOurs)->Apply(pictures);
BENCHMARK(BM_PngLibpng)->Apply(pictures);
BENCHMARK(BM_GifOurs)->Apply(palettePictures);
BENCHMARK(BM_GifGiflib)->Apply(palettePictures);
BENCHMARK(BM_PngStructureCheck)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
// A fixed count keeps the library from repeating these costly passes until its minimum time is
// reached.
BENCHMARK(BM_PngLibpngPadded)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_PngLibpngPadded)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RleRows)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
