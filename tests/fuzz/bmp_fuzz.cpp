// Feeds bytes to the BMP reader, the RLE picture reader or the XBM reader,
// chosen by the first byte (the rest is the file).
#include "fuzz_image_support.h"
#include "imaging/bmp_reader.h"
#include "imaging/rle_picture.h"
#include "imaging/xbm_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzzimg::ensureBackBuffer();
  FileHandle h = fuzzimg::streamOf(data + 1, size - 1);
  ImageRequest request;
  request.name = "fuzz";
  switch (data[0] % 3) {
    case 0:
      BMP_loadStream(&request, h);
      break;
    case 1:
      request.w = 48;
      request.h = 40;
      RLE_loadStream(&request, h);
      break;
    default:
      XBM_drawStream(h, 3, 5);
      break;
  }
  fuzzimg::checkBalanced();
  return 0;
}
