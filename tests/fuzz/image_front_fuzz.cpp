// Feeds bytes to the image front end as a picture file in the RAM disk: the
// first byte picks the extension (.png, .bmp, .gif, .jpg, .rle, .xbm, .svg,
// .ico; PNG and ICO files go to the system's decoder) and how the picture is
// drawn (plain, stretched, rotated); the second the box and, with its top bit,
// an image cache too small for most pictures whole. Every file is loaded
// afresh: the cache is cleared after each input. An unrotated picture (an .xbm
// file's always: it is drawn unrotated) must leave every pixel outside its box as
// it was, also when the cache keeps a copy of the box or refuses it; and a second
// draw at another size must not load the file again.
#include <cstdio>

#include "core/file_handle.h"
#include "core/ramdisk.h"
#include "draw/draw_image_cache.h"
#include "draw/draw_prim.h"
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
  const int32_t file = RD_open(name, "w", 1);
  if (file < 0) return 0;
  FS_fileWrite(data + 2, int32_t(size - 2), file);
  FS_fileClose(file);
  const int32_t box = 1 + (data[1] & 63);
  const uint8_t stretch = (data[0] >> 3) & 1;
  const double angle = (data[0] & 0x30) != 0 ? double(data[0] >> 4) * 23.0 : 0.0;
  DRAW_ctx().imageTransparentColor = (data[0] & 0x40) != 0 ? 0xFFFFFF : -1;
  cfg.img_mem_max = (data[1] & 0x80) != 0 ? 6000 : 0;
  constexpr ColorRef kUntouched = 0x123456;
  GW_FillRect(0, 0, 64, 64, kUntouched);
  const int32_t x = 3, y = 5, w = box, h = box * 3 / 4 + 1;
  DRAW_image(name, x, y, w, h, stretch, 20, 20, angle);
  if (angle == 0.0 || (data[0] & 7) == 5)
    for (int32_t py = 0; py < 64; ++py)
      for (int32_t px = 0; px < 64; ++px)
        if ((px < x || py < y || px >= x + w || py >= y + h) && DRAW_ctx().memDc->getPixel(px, py) != kUntouched)
          __builtin_trap();
  // Drawn again at other sizes and measured: from the entry the first draw left.
  const ImageEntry* first = GW_FindImage(name, 0, 0);
  const bool loaded = first != nullptr && first->failures == 0 && (first->bitmap || first->sysImage);
  const uint32_t total = GW_ImageCacheTotal();
  if (loaded && (data[0] & 7) != 6) {
    DRAW_image(name, 0, 0, h, w, stretch, 20, 20, angle);
    DRAW_image(name, 1, 1, 2 * w, h / 2 + 1, uint8_t(stretch ^ 1), 20, 20, 0.0);
    if (GW_FindImage(name, 0, 0) != first || GW_ImageCacheTotal() != total) __builtin_trap();
  }
  int16_t picture[2];
  GW_GetImageSize(name, picture);
  fuzzimg::checkBalanced();
  GW_ClearImageCache();
  cfg.img_mem_max = 0;
  RD_deleteFile(name);
  return 0;
}
