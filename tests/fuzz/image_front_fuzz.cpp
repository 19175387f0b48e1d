// Feeds bytes to the image front end as a picture file in the RAM disk: the
// first byte picks the extension (.png, .bmp, .gif, .jpg, .rle, .xbm, .svg,
// .ico; PNG and ICO files go to the system's decoder) and how the picture is
// drawn (plain, stretched, rotated); the second the box. Every file is loaded
// afresh: the cache is cleared after each input.
#include <cstdio>

#include "core/file_handle.h"
#include "core/ramdisk.h"
#include "draw/draw_image_cache.h"
#include "fuzz_image_support.h"
#include "imaging/img_decoders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  fuzzimg::ensureBackBuffer();
  static bool registered = false;
  if (!registered) {
    registered = true;
    IMG_registerDecoders();
    cfg.svg_enabled = 1;
  }
  static const char* const kNames[] = {"fuzz.png", "fuzz.bmp", "fuzz.gif", "fuzz.jpg",
                                       "fuzz.rle", "fuzz.xbm", "fuzz.svg", "fuzz.ico"};
  const char* name = kNames[data[0] & 7];
  const int32_t h = RD_open(name, "w", 1);
  if (h < 0) return 0;
  FS_fileWrite(data + 2, int32_t(size - 2), h);
  FS_fileClose(h);
  const int32_t box = 1 + (data[1] & 63);
  const uint8_t stretch = (data[0] >> 3) & 1;
  const double angle = (data[0] & 0x30) != 0 ? double(data[0] >> 4) * 23.0 : 0.0;
  DRAW_ctx().imageTransparentColor = (data[0] & 0x40) != 0 ? 0xFFFFFF : -1;
  DRAW_image(name, 3, 5, box, box * 3 / 4 + 1, stretch, 20, 20, angle);
  int16_t picture[2];
  GW_GetImageSize(name, picture);
  fuzzimg::checkBalanced();
  GW_ClearImageCache();
  RD_deleteFile(name);
  return 0;
}
