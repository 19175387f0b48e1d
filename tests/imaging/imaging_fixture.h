#pragma once
// Decoder tests: a fresh drawing layer with a 32-bit back buffer (so decoded
// entries keep every colour bit), files in a temporary folder, ImageMagick and
// pngcrush run as the makers of test pictures, and the decoded entry read back.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/file_handle.h"
#include "core/heap.h"
#include "draw/draw_fixture.h"
#include "draw/draw_image.h"

namespace imgtest {

// Pixel as 0xAARRGGBB for comparisons (alpha 255 where an entry has no mask).
using Rgba = uint32_t;

inline Rgba rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  return (uint32_t(a) << 24) | (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
}

struct Picture {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<Rgba> pixels;
  Rgba at(int32_t x, int32_t y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
  friend bool operator==(const Picture&, const Picture&) = default;
};

// First differing pixel, for failure messages.
inline std::string firstDifference(const Picture& a, const Picture& b) {
  if (a.width != b.width || a.height != b.height)
    return "size " + std::to_string(a.width) + "x" + std::to_string(a.height) + " vs " + std::to_string(b.width) +
           "x" + std::to_string(b.height);
  for (int32_t y = 0; y < a.height; ++y)
    for (int32_t x = 0; x < a.width; ++x)
      if (a.at(x, y) != b.at(x, y)) {
        char text[96];
        std::snprintf(text, sizeof text, "(%d, %d): %08X vs %08X", x, y, a.at(x, y), b.at(x, y));
        return text;
      }
  return "equal";
}

class DecoderFixture : public drawtest::DrawFixture {
 protected:
  void SetUp() override {
    DrawFixture::SetUp();
    MU_resetAll();
    makeBuffer(8, 8, 32);
  }
  void TearDown() override {
    MU_resetAll();
    DrawFixture::TearDown();
  }

  std::string path(const std::string& name) { return dir.file(name); }

  // Runs a command line; the test fails when it does.
  void run(const std::string& command) {
    int rc = std::system((command + " 2>&1").c_str());
    ASSERT_EQ(rc, 0) << command;
  }
  // ImageMagick's convert with arguments, in the test folder.
  void convert(const std::string& args) { run("cd '" + dir.path() + "' && convert-im6.q16 " + args); }

  void writeBytes(const std::string& name, const std::vector<uint8_t>& bytes) {
    lvtest::writeFile(path(name), std::string(bytes.begin(), bytes.end()));
  }

  // The entry's pixels with the alpha of its mask.
  static Picture entryPicture(const ImageEntry& e) {
    Picture p{e.width, e.height, {}};
    for (int32_t y = 0; y < e.height; ++y)
      for (int32_t x = 0; x < e.width; ++x) {
        ColorRef c = e.bitmap ? gfxtest::colorAt(e.bitmap, x, y) : 0;
        uint8_t a = e.pixels ? e.pixels[size_t(y) * size_t(e.width) + size_t(x)] : 255;
        p.pixels.push_back(rgba(pgfx::redOf(c), pgfx::greenOf(c), pgfx::blueOf(c), a));
      }
    return p;
  }
};

}  // namespace imgtest
