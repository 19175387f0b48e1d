#pragma once
// Pictures for the JPEG tests: generated as PPM, compressed with cjpeg, and the
// reference decode of djpeg with the accurate integer IDCT and replicated chroma.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "imaging/jpeg_decoder.h"
#include "support/test_support.h"

namespace jpegtest {

enum class Picture { Photo, Flat };

// A binary PPM: smooth gradients with noise (photo), or flat panels with hard
// edges and a few lines (a UI screen).
inline std::string makePpm(Picture kind, int32_t width, int32_t height) {
  std::string out = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  uint32_t seed = 12345u + uint32_t(width * 31 + height);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int32_t noise = int32_t(seed >> 27) - 16;
      int32_t rgb[3];
      if (kind == Picture::Photo) {
        rgb[0] = (x * 255) / (width > 1 ? width - 1 : 1) + noise;
        rgb[1] = (y * 255) / (height > 1 ? height - 1 : 1) - noise;
        rgb[2] = ((x + y) * 7) % 256 + noise / 2;
      } else {
        const bool panel = (x / 24 + y / 16) % 2 == 0;
        const bool line = x % 37 == 0 || y % 29 == 0;
        rgb[0] = line ? 0 : panel ? 240 : 32;
        rgb[1] = line ? 0 : panel ? 240 : 96;
        rgb[2] = line ? 0 : panel ? 240 : 200;
      }
      for (int32_t v : rgb) out.push_back(char(v < 0 ? 0 : v > 255 ? 255 : v));
    }
  }
  return out;
}

inline int run(const std::string& command) { return std::system((command + " 2>/dev/null").c_str()); }

// Compresses a generated picture with cjpeg and the given options; the file's bytes.
inline std::string makeJpeg(const lvtest::TempDir& dir, Picture kind, int32_t width, int32_t height,
                            const std::string& options) {
  const std::string ppm = dir.file("in.ppm");
  const std::string jpg = dir.file("out.jpg");
  lvtest::writeFile(ppm, makePpm(kind, width, height));
  // "-scans separate": a sequential file with one scan per component.
  std::string args = options;
  const size_t at = args.find("-scans separate");
  if (at != std::string::npos) {
    lvtest::writeFile(dir.file("scans.txt"), "0;\n1;\n2;\n");
    args.replace(at, 15, "-scans " + dir.file("scans.txt"));
  }
  if (run("cjpeg " + args + " -outfile " + jpg + " " + ppm) != 0) return {};
  return lvtest::readFile(jpg);
}

// The pixels of djpeg's PPM or PGM output (header removed).
inline std::string referenceDecode(const lvtest::TempDir& dir, const std::string& jpeg) {
  const std::string jpg = dir.file("ref.jpg");
  const std::string out = dir.file("ref.pnm");
  lvtest::writeFile(jpg, jpeg);
  if (run("djpeg -dct int -nosmooth -pnm -outfile " + out + " " + jpg) != 0) return {};
  std::string pnm = lvtest::readFile(out);
  // Header: magic, width, height, maxval, each followed by one white-space byte.
  size_t pos = 0;
  for (int fields = 0; fields < 4; ++fields) {
    while (pos < pnm.size() && std::isspace(static_cast<unsigned char>(pnm[pos]))) ++pos;
    while (pos < pnm.size() && !std::isspace(static_cast<unsigned char>(pnm[pos]))) ++pos;
  }
  return pnm.substr(pos + 1);
}

// Feeds a byte string to the decoder in pieces of `step` bytes.
struct MemoryInput {
  std::string data;
  size_t pos = 0;
  size_t step = 1u << 20;
  bool failAtEnd = false;  // answer -1 instead of the end of input

  static int32_t read(void* context, uint8_t* buffer, int32_t length, int32_t* endOfInput) {
    auto* in = static_cast<MemoryInput*>(context);
    size_t n = std::min({size_t(length), in->data.size() - in->pos, in->step});
    if (n == 0 && in->failAtEnd) return -1;
    std::copy_n(in->data.data() + in->pos, n, buffer);
    in->pos += n;
    if (in->pos == in->data.size() && !in->failAtEnd) *endOfInput = 1;
    return int32_t(n);
  }
  JpegCallbacks callbacks() { return JpegCallbacks{&MemoryInput::read, this}; }
};

struct Decoded {
  int32_t createStatus = 0;
  int32_t beginResult = 0;
  int32_t status = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t lastResult = 0;
  std::string pixels;  // RGB or grey, as djpeg writes them
};

// Runs the decoder to the end: every row, colour rows repacked to 3 bytes a pixel.
// With `bitmapRows` the rows come from JPEG_decodeScanLineInto (0x00RRGGBB into
// a buffer of exactly the picture's width), repacked the same way.
inline Decoded decodeAll(MemoryInput& input, bool bitmapRows = false) {
  Decoded out;
  JpegDecoderPtr d = JPEG_create(input.callbacks());
  if (!d) return out;
  out.createStatus = JPEG_status(d.get());
  out.width = JPEG_width(d.get());
  out.height = JPEG_height(d.get());
  if (out.createStatus != 0) return out;
  out.beginResult = JPEG_decodeBegin(d.get());
  const uint8_t* row = nullptr;
  int32_t length = 0;
  if (bitmapRows) {
    std::vector<uint32_t> pixels(size_t(std::max(out.width, 0)));
    const bool grey = JPEG_componentCount(d.get()) == 1;
    while ((out.lastResult = JPEG_decodeScanLineInto(d.get(), pixels.data())) == 0) {
      for (const uint32_t v : pixels) {
        const char rgb[3] = {char(v >> 16), char(v >> 8), char(v)};
        // Grey pictures give one byte a pixel; all three must agree with it.
        if (grey && (rgb[0] != rgb[1] || rgb[1] != rgb[2] || v > 0xFFFFFFu)) return out;
        out.pixels.append(rgb, grey ? 1 : 3);
      }
    }
    out.status = JPEG_status(d.get());
    return out;
  }
  while ((out.lastResult = JPEG_decodeScanLine(d.get(), &row, &length)) == 0) {
    if (JPEG_componentCount(d.get()) == 1) {
      out.pixels.append(reinterpret_cast<const char*>(row), size_t(length));
    } else {
      for (int32_t i = 0; i < length; i += 4) out.pixels.append(reinterpret_cast<const char*>(row + i), 3);
    }
  }
  out.status = JPEG_status(d.get());
  return out;
}

inline Decoded decodeAll(const std::string& jpeg, size_t step = 1u << 20, bool bitmapRows = false) {
  MemoryInput input;
  input.data = jpeg;
  input.step = step;
  return decodeAll(input, bitmapRows);
}

// Offset of the first marker `code` (the 0xFF byte), or npos.
inline size_t findMarker(const std::string& jpeg, uint8_t code) {
  for (size_t i = 0; i + 1 < jpeg.size(); ++i) {
    if (uint8_t(jpeg[i]) == 0xFF && uint8_t(jpeg[i + 1]) == code) return i;
  }
  return std::string::npos;
}

}  // namespace jpegtest
