#include "imaging/gif_loader.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "core/log.h"
#include "draw/draw_prim.h"
#include "imaging/img_stream.h"

namespace {

constexpr int32_t kBoxOutsideScreen = 114;
// A screen over the picture limits or a picture the cache cannot keep: refused with
// the drawing layer's own line.
constexpr int32_t kSizeRefused = -1;

struct GifSource {
  ImgStream file;
  uint8_t head[7] = {};  // the first six bytes, for the wrong-format message
  size_t headLength = 0;
};

int readFromFile(GifFileType* gif, GifByteType* buffer, int length) {
  auto* src = static_cast<GifSource*>(gif->UserData);
  int done = int(src->file.read(buffer, size_t(std::max(length, 0))));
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

// giflib leaves its error code unset on some failed reads (a file cut after
// an image descriptor): they count as read failures.
int32_t errorOf(const GifFileType* gif) { return gif->Error != 0 ? gif->Error : D_GIF_ERR_READ_FAILED; }

// The first image's colour indices, rows top-down.
struct Indices {
  std::unique_ptr<uint8_t[]> data;
  size_t size = 0;
};

struct FirstImage {
  int32_t left = 0, top = 0, width = 0, height = 0;
  ColorMapObject* map = nullptr;
};

// Reads records up to the second image or the end; 0 or a giflib error code.
// Only the first image's own box is ever drawn, so its indices are all that is
// kept of the screen (the background around it is never shown).
int32_t GIF_decodeFirstImage(GifFileType* gif, ImageRequest* request, Indices& pixels, FirstImage& image) {
  const int32_t screenW = gif->SWidth, screenH = gif->SHeight;
  if (int64_t(screenW) * screenH > 0 && !GW_PictureSizeAllowed(screenW, screenH)) return kSizeRefused;
  bool haveImage = false;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return errorOf(gif);
    if (type == TERMINATE_RECORD_TYPE) break;
    if (type == EXTENSION_RECORD_TYPE) {
      int code;
      GifByteType* ext;
      if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) return errorOf(gif);
      if (!haveImage && code == GRAPHICS_EXT_FUNC_CODE && ext != nullptr && ext[0] == 4) {
        request->hasTransparent = ext[1] & 1;
        if (request->hasTransparent) request->transparentIndex = ext[4];
      }
      while (ext != nullptr)
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return errorOf(gif);
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (haveImage) break;  // only the first image is shown
    if (DGifGetImageDesc(gif) == GIF_ERROR) return errorOf(gif);
    const GifImageDesc& d = gif->Image;
    if (d.Left < 0 || d.Top < 0 || int64_t(d.Left) + d.Width > screenW || int64_t(d.Top) + d.Height > screenH)
      return kBoxOutsideScreen;
    image = FirstImage{d.Left, d.Top, d.Width, d.Height, d.ColorMap != nullptr ? d.ColorMap : gif->SColorMap};
    // The first image's descriptor tells the size: its pixels are not read for it.
    if ((request->flags & IMAGE_SIZE_ONLY) != 0) return image.map == nullptr ? D_GIF_ERR_NO_COLOR_MAP : 0;
    const size_t w = size_t(d.Width);
    try {
      // Every index is written by the decoder before it is read.
      pixels.size = w * size_t(d.Height);
      pixels.data = std::make_unique_for_overwrite<uint8_t[]>(pixels.size);
    } catch (const std::bad_alloc&) {
      return D_GIF_ERR_NOT_ENOUGH_MEM;
    }
    if (d.Interlace) {
      static constexpr int32_t kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
      for (int32_t pass = 0; pass < 4; ++pass)
        for (int32_t row = kStart[pass]; row < d.Height; row += kStep[pass])
          if (DGifGetLine(gif, pixels.data.get() + size_t(row) * w, d.Width) == GIF_ERROR) return errorOf(gif);
    } else if (pixels.size > 0 && DGifGetLine(gif, pixels.data.get(), int(pixels.size)) == GIF_ERROR) {
      return errorOf(gif);
    }
    haveImage = true;
  }
  if (!haveImage) return D_GIF_ERR_NO_IMAG_DSCR;
  if (image.map == nullptr) return D_GIF_ERR_NO_COLOR_MAP;
  return 0;
}

// The first image into the request's entry: 0, or kSizeRefused when there is none
// (refused by the cache with its own line, no memory), and then nothing is drawn.
int32_t GIF_drawCanvas(ImageRequest* request, const Indices& pixels, const FirstImage& image) {
  ImageEntry* entry = GW_PrepareImage(request, image.width, image.height);
  if (entry == nullptr) return kSizeRefused;
  ColorRef colours[256];
  for (int32_t i = 0; i < 256; ++i) colours[i] = mapColour(image.map, i);
  GW_BeginImageDraw(entry);
  // The drawn area is the image's own box, taken from its place on the screen.
  for (int32_t y = 0; y < image.height; ++y)
    GW_SetPixelRowIndexed(0, y, pixels.data.get() + size_t(y) * size_t(image.width), colours, image.width);
  GW_EndImageDraw(entry, 0);
  return 0;
}

int32_t fail(const ImageRequest* request, const GifSource& src, int32_t code) {
  if (code == kSizeRefused) return code;
  if (code == D_GIF_ERR_NOT_GIF_FILE) {
    // The file's first bytes are outside text.
    LOG_error(0, "Wrong file format, expected is GIF and found is: \"%s\"\n",
              LOG_excerpt(reinterpret_cast<const char*>(src.head), src.headLength).c_str());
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
  FileHandle h = GW_OpenPictureFile(request);
  if (h <= 0) return -1;
  return GIF_loadStream(request, h);
}

int32_t GIF_loadStream(ImageRequest* request, FileHandle handle) {
  if (request == nullptr || handle <= 0) {
    if (handle > 0) FS_close(handle);
    return -1;
  }
  request->frame = 0;
  GifSource src;
  src.file.adopt(handle);
  int32_t code = 0;
  {
    int error = 0;
    std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&src, readFromFile, &error));
    if (!gif) {
      code = error;
    } else {
      Indices pixels;
      FirstImage image;
      code = GIF_decodeFirstImage(gif.get(), request, pixels, image);
      if (code == 0 && (request->flags & IMAGE_SIZE_ONLY) != 0) {
        if (!GW_ImageSizeAllowed(image.width, image.height)) code = kSizeRefused;
        request->w = int16_t(image.width);
        request->h = int16_t(image.height);
      } else if (code == 0) {
        if (request->hasTransparent && request->transparentIndex < image.map->ColorCount)
          request->transparentColor = GIF_uniqueTransparentColor(image.map, request->transparentIndex);
        code = GIF_drawCanvas(request, pixels, image);
        int closeError = 0;
        if (DGifCloseFile(gif.release(), &closeError) == GIF_ERROR && code == 0) code = closeError;
      }
    }
  }
  src.file.close();
  return code == 0 ? 0 : fail(request, src, code);
}
