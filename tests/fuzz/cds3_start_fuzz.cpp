// What a V3 controller says before the session: the server-information text, and
// the start-visualization parameters of an applet page or of a webvisu.js page's
// configuration file (the first byte picks which).
#include <cstring>
#include <vector>

#include "core/file_handle.h"
#include "core/ramdisk.h"
#include "fuzz_cds3_support.h"
#include "page/html_page.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 100000) return 0;
  fuzzcds3::startSession();
  switch (data[0] % 3) {
    case 0: {
      std::vector<char> text(data + 1, data + size);
      text.push_back('\0');
      CDS3_parseServerInfo(text.data(), int32_t(size - 1));
      break;
    }
    case 1: {
      HTML_reset();
      const FileHandle h = FS_openMemoryStream(nullptr);
      if (h <= 0) return 0;
      FS_chainAppend(h, data + 1, int32_t(size - 1));
      CDS3_readStartVisuFromParams(h);
      FS_close(h);
      break;
    }
    default: {
      HTML_reset();
      const int32_t h = RD_open("visu.cfg.json", "w", 1);
      if (h < 0) return 0;
      FS_fileWrite(data + 1, int32_t(size - 1), h);
      FS_fileClose(h);
      CDS3_readStartVisuFromJson("visu.htm");
      RD_deleteFile("visu.cfg.json");
      break;
    }
  }
  return 0;
}
