// Feeds bytes to the GIF loader as a file in memory.
#include "fuzz_image_support.h"
#include "imaging/gif_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzimg::ensureBackBuffer();
  ImageRequest request;
  request.name = "fuzz.gif";
  GIF_loadStream(&request, fuzzimg::streamOf(data, size));
  fuzzimg::checkBalanced();
  return 0;
}
