// Feeds bytes to the SVG decoder as a file: parse, walk and render at 64 x 64,
// then asks for the document size.
#include <cstdio>
#include <string>

#include "fuzz_image_support.h"
#include "fuzz_support.h"
#include "imaging/svg_render.h"

namespace {

const std::string& inputFile() {
  static const std::string name = fuzzsupport::tempFolder("lv-svg-fuzz") + "/in.svg";
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzimg::ensureBackBuffer();
  const std::string& name = inputFile();
  FILE* f = std::fopen(name.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  ImageRequest request;
  request.name = name.c_str();
  request.w = 64;
  request.h = 64;
  SVG_convertImage(&request);
  fuzzimg::checkBalanced();
  int16_t w, h;
  SVG_getImageSize(name.c_str(), &w, &h);
  return 0;
}
