// Runs mutated V3 paint buffers through the interpreter: the first byte picks the
// byte order and whether the server's alpha and UTF-8 texts are on; the rest is
// the paint buffer. An image pool with one picture is loaded once, so image
// commands find names.
#include <cstring>

#include "core/file_handle.h"
#include "core/ramdisk.h"
#include "fuzz_cds3_support.h"
#include "imaging/img_decoders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > CDS3_PAINT_BUFFER_SIZE) return 0;
  static bool pool = false;
  fuzzcds3::startSession();
  if (!pool) {
    pool = true;
    IMG_registerDecoders();
    const char kPool[] = "Pool;Ns;Logo;logo.xbm;\nPool; ;Pump;logo.xbm;\n;;Fan;logo.xbm;\n";
    const char kXbm[] = "#define l_width 8\n#define l_height 2\nstatic char l_bits[] = {0xff, 0x81};\n";
    for (auto [name, text] : {std::pair{"application.imagepoolcollection.csv", kPool}, std::pair{"logo.xbm", kXbm}}) {
      const int32_t h = RD_open(name, "w", 1);
      if (h >= 0) {
        FS_fileWrite(text, int32_t(std::strlen(text)), h);
        FS_fileClose(h);
      }
    }
    CDS3_loadImagePool(0);
  }
  Cds3Session* s = CDS3_session();
  s->alphaEnabled = (data[0] & 2) != 0;
  CDS3_drawing().textsUtf8 = (data[0] & 4) != 0;
  CDS3_runPaintBuffer(data + 1, uint32_t(size - 1), data[0] & 1);
  fuzzcds3::checkBalanced();
  return 0;
}
