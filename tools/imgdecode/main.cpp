// imgdecode: decodes a picture with the program's own readers (PNG, BMP, GIF,
// JPEG, SVG, RLE picture, XBM, chosen by extension) and writes the image entry as an
// RGBA PNG (colours, with the alpha mask where the entry has one), so that a
// person can look at what a decoder made of a file.
//
//   imgdecode INPUT OUTPUT.png [WIDTHxHEIGHT]
//
// The size is the request's box: RLE and SVG pictures are drawn at it, XBM files are
// drawn into a white picture of it (default 256x256).
#include <png.h>
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/config_record.h"
#include "core/heap.h"
#include "draw/draw_context.h"
#include "draw/draw_image.h"
#include "draw/draw_pixel.h"
#include "imaging/bmp_reader.h"
#include "imaging/gif_loader.h"
#include "imaging/jpeg_image.h"
#include "imaging/png_decoder.h"
#include "imaging/rle_picture.h"
#include "imaging/svg_render.h"
#include "imaging/xbm_reader.h"

namespace {

bool endsWith(const std::string& name, const char* suffix) {
  size_t n = std::strlen(suffix);
  return name.size() >= n && strcasecmp(name.c_str() + name.size() - n, suffix) == 0;
}

// A 32-bit screen and a back buffer of w x h.
bool makeBackBuffer(int32_t w, int32_t h) {
  DrawContext& c = DRAW_ctx();
  c.bitsPerPixel = 32;
  c.bytesPerPixel = 4;
  c.displaySetupPending = 0;
  GW_DetectPixelFormat();
  c.width = w;
  c.height = h;
  return GW_CreateVirtualHDC() == 1;
}

bool writePng(const char* file, int32_t w, int32_t h, const std::vector<uint8_t>& rgba) {
  FILE* f = std::fopen(file, "wb");
  if (f == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, uint32_t(w), uint32_t(h), 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int32_t y = 0; y < h; ++y) png_write_row(png, const_cast<png_bytep>(rgba.data() + size_t(y) * size_t(w) * 4));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0;
}

// The picture's colours with the mask's alpha (opaque without a mask).
std::vector<uint8_t> rgbaOf(const pgfx::Surface& bitmap, const uint8_t* mask, int32_t w, int32_t h) {
  std::vector<uint8_t> out(size_t(w) * size_t(h) * 4);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      ColorRef c = pgfx::fromNative(bitmap.format(), bitmap.nativePixel(x, y));
      uint8_t* o = &out[(size_t(y) * size_t(w) + size_t(x)) * 4];
      o[0] = pgfx::redOf(c);
      o[1] = pgfx::greenOf(c);
      o[2] = pgfx::blueOf(c);
      o[3] = mask != nullptr ? mask[size_t(y) * size_t(w) + size_t(x)] : 255;
    }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: imgdecode INPUT OUTPUT.png [WIDTHxHEIGHT]\n");
    return 2;
  }
  int32_t boxW = 256, boxH = 256;
  if (argc > 3 && std::sscanf(argv[3], "%dx%d", &boxW, &boxH) != 2) {
    std::fprintf(stderr, "imgdecode: size must be WIDTHxHEIGHT\n");
    return 2;
  }
  CFG_ensureInitialised();
  std::string input = argv[1];
  if (!makeBackBuffer(endsWith(input, ".xbm") ? boxW : 16, endsWith(input, ".xbm") ? boxH : 16)) {
    std::fprintf(stderr, "imgdecode: no back buffer\n");
    return 1;
  }
  if (endsWith(input, ".xbm")) {
    DRAW_ctx().memDc->fillRect({0, 0, boxW, boxH}, 0xFFFFFF);
    if (XBM_drawFile(input.c_str(), 0, 0) == 0) {
      std::fprintf(stderr, "imgdecode: %s not read\n", input.c_str());
      return 1;
    }
    return writePng(argv[2], boxW, boxH, rgbaOf(DRAW_ctx().bitmap, nullptr, boxW, boxH)) ? 0 : 1;
  }
  ImageRequest request;
  request.name = input.c_str();
  request.w = int16_t(boxW);
  request.h = int16_t(boxH);
  int32_t result;
  if (endsWith(input, ".png"))
    result = PNG_loadImage(&request);
  else if (endsWith(input, ".bmp"))
    result = BMP_loadImage(&request);
  else if (endsWith(input, ".gif"))
    result = GIF_loadImage(&request);
  else if (endsWith(input, ".rle"))
    result = RLE_loadImage(&request);
  else if (endsWith(input, ".jpg") || endsWith(input, ".jpeg"))
    result = JPEG_loadImage(&request);
  else if (endsWith(input, ".svg"))
    result = SVG_convertImage(&request);
  else {
    std::fprintf(stderr, "imgdecode: no reader for %s\n", input.c_str());
    return 2;
  }
  std::printf("result %d, size %d x %d\n", result, request.w, request.h);
  ImageEntry* e = request.entry;
  if (e == nullptr || !e->bitmap) {
    std::fprintf(stderr, "imgdecode: no picture\n");
    return 1;
  }
  const uint8_t* mask = e->alphaKind == IMAGE_ALPHA_MASK ? e->pixels.get() : nullptr;
  if (!writePng(argv[2], e->width, e->height, rgbaOf(e->bitmap, mask, e->width, e->height))) {
    std::fprintf(stderr, "imgdecode: %s not written\n", argv[2]);
    return 1;
  }
  return result == 0 ? 0 : 1;
}
