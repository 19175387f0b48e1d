// Arbitrary bytes as the server's rdir transfer list of a folder download: every
// line the commander accepts is written below the local pane's folder and never
// climbs out of it; the rest are skipped.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/ramdisk.h"
#include "fuzz_support.h"
#include "history/file_commander.h"

namespace {

const std::string kLocal = "C:\\data\\";
const std::string kRemote = "/webpages/";
const std::string kFolder = "/webpages/set";

bool climbs(std::string_view path) {
  for (size_t pos = 0; pos <= path.size();) {
    size_t end = path.find_first_of("/\\", pos);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(pos, end - pos) == "..") return true;
    pos = end + 1;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = fuzzsupport::startProgram();
  (void)started;
  std::string text(reinterpret_cast<const char*>(data), size);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string target = LFT_downloadTarget(text.substr(pos, end - pos), kFolder, kRemote, kLocal);
    if (!target.empty()) {
      if (target.compare(0, kLocal.size() + 4, kLocal + "set\\") != 0) std::abort();
      if (climbs(std::string_view(target).substr(kLocal.size()))) std::abort();
    }
    pos = end + 1;
  }
  // The whole download over the list: without a server nothing is fetched.
  LftCommander& c = LFT_httpCommander();
  c.panes[0].path = kLocal;
  c.panes[1].path = kRemote;
  int32_t handle = RD_open("RA://HTTP_FT_ListingTemp.txt", "w", 1);
  if (handle >= RD_FILE_HANDLE_BASE) {
    RD_write(handle - RD_FILE_HANDLE_BASE, data, static_cast<int32_t>(size));
    RD_closeHandle(handle - RD_FILE_HANDLE_BASE);
  }
  c.numCopy = c.numCopied = 0;
  LFT_download(kFolder.c_str());
  if (c.numCopied != 0) std::abort();
  RD_deleteFile("RA://HTTP_FT_ListingTemp.txt");
  return 0;
}
