#include "imaging/gif_loader.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "core/log.h"
#include "draw/draw_prim.h"

namespace {

constexpr int32_t kBoxOutsideScreen = 114;

struct GifSource {
  FileHandle handle;
  uint8_t head[7] = {};  // the first six bytes, for the wrong-format message
  size_t headLength = 0;
};

int readFromFile(GifFileType* gif, GifByteType* buffer, int length) {
  auto* src = static_cast<GifSource*>(gif->UserData);
  int done = 0;
  while (done < length) {
    // A memory stream answers one piece per call.
    int32_t n = FS_read(buffer + done, length - done, src->handle);
    if (n <= 0) break;
    done += n;
  }
  for (int i = 0; i < done && src->headLength < 6; ++i) src->head[src->headLength++] = buffer[i];
  return done;
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};

const char* errorText(int32_t code) {
  switch (code) {
    case 101: return "Failed to open given file";
    case 102: return "Failed to Read from given file";
    case 103: return "Given file is NOT GIF file";
    case 104: return "No Screen Descriptor detected";
    case 105: return "No Image Descriptor detected";
    case 106: return "Neither Global Nor Local color map";
    case 107: return "Wrong record type detected";
    case 108: return "#Pixels bigger than Width * Height";
    case 109: return "Fail to allocate required memory";
    case 110: return "Failed to close given file";
    case 111: return "Given file was not opened for read";
    case 112: return "Image is defective, decoding aborted";
    case 113: return "Image EOF detected, before image complete";
    case 114: return "Image is not confined to screen dimension, aborted";
    default: return nullptr;
  }
}

ColorRef mapColour(const ColorMapObject* map, int32_t index) {
  if (index >= map->ColorCount) return 0;
  const GifColorType& c = map->Colors[index];
  return pgfx::rgb(c.Red, c.Green, c.Blue);
}

struct FirstImage {
  int32_t left = 0, top = 0, width = 0, height = 0;
  ColorMapObject* map = nullptr;
};

// Reads records up to the second image or the end; 0 or a giflib error code.
int32_t GIF_decodeFirstImage(GifFileType* gif, ImageRequest* request, std::vector<uint8_t>& canvas, FirstImage& image) {
  const int32_t screenW = gif->SWidth, screenH = gif->SHeight;
  if (int64_t(screenW) * screenH > 0) {
    if (!GW_ImageSizeAllowed(screenW, screenH)) return D_GIF_ERR_NOT_ENOUGH_MEM;
    try {
      canvas.assign(size_t(screenW) * size_t(screenH), uint8_t(gif->SBackGroundColor));
    } catch (const std::bad_alloc&) {
      return D_GIF_ERR_NOT_ENOUGH_MEM;
    }
  }
  bool haveImage = false;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return gif->Error;
    if (type == TERMINATE_RECORD_TYPE) break;
    if (type == EXTENSION_RECORD_TYPE) {
      int code;
      GifByteType* ext;
      if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) return gif->Error;
      if (!haveImage && code == GRAPHICS_EXT_FUNC_CODE && ext != nullptr && ext[0] == 4) {
        request->hasTransparent = ext[1] & 1;
        if (request->hasTransparent) request->transparentIndex = ext[4];
      }
      while (ext != nullptr)
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return gif->Error;
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (haveImage) break;  // only the first image is shown
    if (DGifGetImageDesc(gif) == GIF_ERROR) return gif->Error;
    const GifImageDesc& d = gif->Image;
    if (d.Left < 0 || d.Top < 0 || int64_t(d.Left) + d.Width > screenW || int64_t(d.Top) + d.Height > screenH)
      return kBoxOutsideScreen;
    image = FirstImage{d.Left, d.Top, d.Width, d.Height, d.ColorMap != nullptr ? d.ColorMap : gif->SColorMap};
    auto line = [&](int32_t row) {
      return DGifGetLine(gif, canvas.data() + size_t(d.Top + row) * size_t(screenW) + size_t(d.Left), d.Width);
    };
    if (d.Interlace) {
      static constexpr int32_t kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
      for (int32_t pass = 0; pass < 4; ++pass)
        for (int32_t row = kStart[pass]; row < d.Height; row += kStep[pass])
          if (line(row) == GIF_ERROR) return gif->Error;
    } else {
      for (int32_t row = 0; row < d.Height; ++row)
        if (line(row) == GIF_ERROR) return gif->Error;
    }
    haveImage = true;
  }
  if (!haveImage) return D_GIF_ERR_NO_IMAG_DSCR;
  if (image.map == nullptr) return D_GIF_ERR_NO_COLOR_MAP;
  return 0;
}

void GIF_drawCanvas(ImageRequest* request, const std::vector<uint8_t>& canvas, int32_t screenW, const FirstImage& image) {
  ImageEntry* entry = GW_PrepareImage(request, image.width, image.height);
  std::vector<ColorRef> row(size_t(std::max(image.width, 0)));
  const bool skipTransparent = entry == nullptr && request->hasTransparent;
  if (entry != nullptr) GW_BeginImageDraw(entry);
  // The drawn area is the image's own box, taken from its place on the screen.
  for (int32_t y = 0; y < image.height; ++y) {
    const uint8_t* src = canvas.data() + size_t(image.top + y) * size_t(screenW) + size_t(image.left);
    for (int32_t x = 0; x < image.width; ++x)
      row[size_t(x)] = skipTransparent && src[x] == request->transparentIndex ? GW_PIXEL_SKIP : mapColour(image.map, src[x]);
    if (entry != nullptr)
      GW_SetPixelRow(0, y, row.data(), image.width);
    else
      GW_SetPixelRow(request->x, request->y + y, row.data(), image.width);
  }
  if (entry != nullptr) GW_EndImageDraw(entry, 0);
}

int32_t fail(const ImageRequest* request, const GifSource& src, int32_t code) {
  if (code == D_GIF_ERR_NOT_GIF_FILE) {
    char head[7] = {};
    std::memcpy(head, src.head, src.headLength);
    LOG_error(0, "Wrong file format, expected is GIF and found is: \"%s\"\n", head);
  } else {
    LOG_error(0, "Failed to parse GIF file\n %s\n", request->name != nullptr ? request->name : "");
    GIF_logError(code);
  }
  return code == D_GIF_ERR_NOT_ENOUGH_MEM ? -2 : code;
}

}  // namespace

ColorRef GIF_uniqueTransparentColor(ColorMapObject* map, int32_t index) {
  if (map == nullptr || index < 0 || index >= map->ColorCount) return 0;
  GifColorType& t = map->Colors[index];
  for (int32_t i = 0; i < map->ColorCount; ++i) {
    const GifColorType& c = map->Colors[i];
    if (i != index && c.Red == t.Red && c.Green == t.Green && c.Blue == t.Blue) {
      t = GifColorType{2, 129, 124};
      break;
    }
  }
  return pgfx::rgb(t.Red, t.Green, t.Blue);
}

void GIF_logError(int32_t code) {
  const char* text = errorText(code);
  if (text != nullptr)
    LOG_error(0, " GIF-LIB error:\n %s\n", text);
  else
    LOG_error(0, " GIF-LIB undefined error\n");
}

int32_t GIF_loadImage(ImageRequest* request) {
  if (request == nullptr) return -1;
  FileHandle h = FS_open(request->name, "rb");
  if (h <= 0) return -1;
  return GIF_loadStream(request, h);
}

int32_t GIF_loadStream(ImageRequest* request, FileHandle handle) {
  if (request == nullptr || handle <= 0) {
    if (handle > 0) FS_close(handle);
    return -1;
  }
  request->frame = 0;
  GifSource src{handle};
  int32_t code = 0;
  {
    int error = 0;
    std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&src, readFromFile, &error));
    if (!gif) {
      code = error;
    } else {
      std::vector<uint8_t> canvas;
      FirstImage image;
      code = GIF_decodeFirstImage(gif.get(), request, canvas, image);
      if (code == 0) {
        if (request->hasTransparent && request->transparentIndex < image.map->ColorCount)
          request->transparentColor = GIF_uniqueTransparentColor(image.map, request->transparentIndex);
        GIF_drawCanvas(request, canvas, gif->SWidth, image);
        int closeError = 0;
        if (DGifCloseFile(gif.release(), &closeError) == GIF_ERROR) code = closeError;
      }
    }
  }
  FS_close(handle);
  return code == 0 ? 0 : fail(request, src, code);
}
