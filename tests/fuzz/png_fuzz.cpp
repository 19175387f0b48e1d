// Feeds bytes to the PNG decoder as a file in memory.
#include "fuzz_image_support.h"
#include "imaging/png_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzimg::ensureBackBuffer();
  ImageRequest request;
  request.name = "fuzz.png";
  PNG_loadStream(&request, fuzzimg::streamOf(data, size));
  fuzzimg::checkBalanced();
  return 0;
}
