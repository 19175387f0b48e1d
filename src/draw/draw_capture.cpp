#include "draw/draw_capture.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/config_record.h"
#include "core/log.h"
#include "core/os_disk.h"
#include "core/os_files.h"
#include "core/os_page_files.h"
#include "draw/draw_context.h"
#include "draw/draw_pixel.h"

namespace {

constexpr char kViewSuffix[] = "<view>.bmp";
constexpr uint32_t kHeaderBytes = 54;
constexpr int32_t kPixelsPerMetre = 2835;  // 72 dpi

void put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// The file a capture goes to, or "" when none (cancelled or refused).
std::string capturePath(const char* name) {
  DrawHooks& hooks = DRAW_hooks();
  std::string view = hooks.currentPageName();
  if (name == nullptr || name[0] == '\0') {
    std::string chosen;
    std::string proposed = view + ".bmp";
    if (!hooks.saveFileDialog(proposed.c_str(), chosen)) return "";
    return chosen;
  }
  std::string n = name;
  size_t suffix = std::strlen(kViewSuffix);
  if (n.size() >= suffix && n.compare(n.size() - suffix, suffix, kViewSuffix) == 0)
    n = n.substr(0, n.size() - suffix) + view + ".bmp";
  // The name comes from page data: it names a file of the capture folder, no more.
  std::replace(n.begin(), n.end(), '\\', '/');
  std::string file = n.substr(n.rfind('/') == std::string::npos ? 0 : n.rfind('/') + 1);
  // Nor one of the program's own files there (the settings, the log, the persistent
  // values when the captures go into the application folder).
  const std::string path = GW_CaptureFolder() + file;
  if (file.empty() || file == "." || file == ".." || OS_isOwnFile(path)) {
    LOG_print(1, "Screen capture: file name \"%s\" refused\n", LOG_excerpt(name).c_str());
    return "";
  }
  return path;
}

}  // namespace

std::string GW_CaptureFolder() {
  std::string folder = cfg.storage_path[0] != '\0' ? cfg.storage_path : OS_getAppFolder();
  std::replace(folder.begin(), folder.end(), '\\', '/');
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

void GW_SaveScreenshot(const char* name) {
  DrawContext& c = DRAW_ctx();
  int32_t bpp = c.bitsPerPixel;
  if (bpp < 16) return;
  std::string path = capturePath(name);
  if (path.empty()) return;
  // Written beside the name and put in its place only when whole: a full disk
  // keeps the capture that was there.
  OsFileReplacement replacement(OS_toNativePath(path.c_str()));
  FILE* file = replacement.stream();
  if (file == nullptr) {
    LOG_print(1, "Screen capture: cannot create \"%s\"\n", path.c_str());
    return;
  }
  // The page area, but never more than the back buffer holds.
  int32_t w = c.pageWidth > 0 ? std::min(c.pageWidth.load(), c.width) : c.width;
  int32_t h = c.pageHeight > 0 ? std::min(c.pageHeight.load(), c.height) : c.height;
  if (!c.bitmap) w = h = 0;
  int32_t depth = bpp == 32 ? 24 : bpp;
  uint32_t rowSize = uint32_t(((int64_t(w) * depth + 31) / 32) * 4);
  uint32_t imageSize = uint32_t(h) * rowSize;

  std::vector<uint8_t> header;
  header.reserve(kHeaderBytes);
  put16(header, 19778);  // "BM"
  put32(header, imageSize + kHeaderBytes);
  put16(header, 0);
  put16(header, 0);
  put32(header, kHeaderBytes);
  put32(header, 40);
  put32(header, uint32_t(w));
  put32(header, uint32_t(h));  // positive: rows bottom-up
  put16(header, 1);
  put16(header, uint32_t(depth));
  put32(header, 0);
  put32(header, imageSize);
  put32(header, uint32_t(kPixelsPerMetre));
  put32(header, uint32_t(kPixelsPerMetre));
  put32(header, 0);
  put32(header, 0);
  std::fwrite(header.data(), 1, header.size(), file);

  pgfx::Surface copy = w > 0 && h > 0 ? pgfx::Surface::createDib(w, h, bpp) : pgfx::Surface();
  if (copy && pgfx::Dc(copy).bitBlt(0, 0, w, h, *c.memDc, 0, 0)) {
    pgfx::DibView dib = copy.dib();
    std::vector<uint8_t> row(rowSize, 0);
    // The DIB's rows are bottom-up like the file's.
    for (int32_t fileRow = 0; fileRow < h; ++fileRow) {
      const uint8_t* src = dib.bits + size_t(fileRow) * size_t(dib.stride);
      std::fill(row.begin(), row.end(), 0);
      if (depth == 16) {
        for (int32_t x = 0; x < w; ++x) {
          uint32_t pixel = uint32_t(src[2 * x]) | (uint32_t(src[2 * x + 1]) << 8);
          uint8_t r, g, b;
          GW_PixelToRgb(pixel, &r, &g, &b);
          uint32_t v = (uint32_t(r >> 3) << 10) | (uint32_t(g >> 3) << 5) | uint32_t(b >> 3);
          row[size_t(2 * x)] = uint8_t(v);
          row[size_t(2 * x + 1)] = uint8_t(v >> 8);
        }
      } else {
        int32_t step = bpp / 8;
        for (int32_t x = 0; x < w; ++x) std::memcpy(&row[size_t(3 * x)], src + size_t(x) * size_t(step), 3);
      }
      std::fwrite(row.data(), 1, row.size(), file);
    }
  }
  if (!replacement.commit()) LOG_print(1, "Screen capture: cannot write \"%s\"\n", path.c_str());
}
