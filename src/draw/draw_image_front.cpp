// The image front end: look-up, loading by extension, failure placeholders,
// image lists and picture sizes.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "core/config_record.h"
#include "core/log.h"
#include "core/os_page_files.h"
#include "core/trace.h"
#include "draw/draw_image_cache.h"
#include "draw/draw_internal.h"

namespace {

// Decoder switches; no setting changes them. PNG files go to the system's
// decoder unless the own one is switched on.
constexpr bool kBmpOn = true;
constexpr bool kGifOn = true;
constexpr bool kJpegOn = true;
constexpr bool kOwnPngOn = false;

bool endsWithNoCase(const char* name, const char* suffix) {
  size_t n = std::strlen(name), m = std::strlen(suffix);
  if (n < m) return false;
  for (size_t i = 0; i < m; ++i)
    if (std::tolower(static_cast<unsigned char>(name[n - m + i])) != suffix[i]) return false;
  return true;
}

bool isSvgName(const char* name) { return endsWithNoCase(name, ".svg"); }

int16_t toShort(int32_t v) { return static_cast<int16_t>(std::clamp<int32_t>(v, INT16_MIN, INT16_MAX)); }

bool lastStatusIs404() { return IMG_hooks().lastHttpStatus() == 404; }

// Draws a loaded entry into the box: rotated or through its alpha mask where
// needed, else its system image, else its bitmap. False when nothing could draw it.
bool drawEntry(const ImageEntry* e, int32_t x, int32_t y, int32_t w, int32_t h, uint8_t stretch, int32_t cx,
               int32_t cy, double angle) {
  if (w <= 0 || h <= 0) return true;
  if ((angle != 0.0 || e->alphaKind == IMAGE_ALPHA_MASK) && GW_BlitImageRotated(e, x, y, w, h, stretch, cx, cy, angle))
    return true;
  if (e->sysImage && GW_DrawSystemImage(e, x, y, w, h, stretch)) return true;
  return GW_BlitImage(e, x, y, w, h, stretch) != 0;
}

// Back to an empty placeholder: no pictures, no size, name and position kept.
void emptyPlaceholder(ImageEntry* e) {
  e->bitmap = pgfx::Surface();
  e->bits = nullptr;
  e->pixels.reset();
  e->sysImage = pgfx::Surface();
  e->alphaKind = IMAGE_ALPHA_NONE;
  e->width = e->height = 0;
  e->transparentColor = -1;
  e->sizeEstimate = 0;
  e->keptAtBox = false;
  e->fileWidth = e->fileHeight = 0;
}

// Names of pictures not found: each is said, at most 20 of them a minute. A name
// that changes every cycle (a counter in it) would otherwise fill the log and
// silence it; the names left out are counted in the next line.
LogLinesPerMinute notFound(20);

void logNotFound(const char* name) {
  int64_t left = 0;
  if (!notFound.due(&left)) return;
  if (left > 0)
    LOG_print(1, "Pictures not found: %lld more names not logged before this one\n", static_cast<long long>(left));
  LOG_error(0, " Image file not found [%s]\n", LOG_excerpt(name).c_str());
}

// A bitmap drawn stretched into a smaller box is kept at that box's size, as the
// stretch draws it: a page of photos shown smaller than their files fits the cache.
// Only opaque bitmaps drawn unrotated (the same stretch then gives the same pixels);
// GIF pictures, which may be drawn again frame by frame, stay whole.
void keepAtBox(ImageEntry* e, int32_t w, int32_t h, uint8_t stretch, double angle) {
  if (e == nullptr || stretch == 0 || angle != 0.0 || e->keptAtBox || !e->bitmap || e->sysImage ||
      e->alphaKind != IMAGE_ALPHA_NONE || endsWithNoCase(e->name.c_str(), ".gif"))
    return;
  const int32_t pw = e->bitmap.width(), ph = e->bitmap.height();
  if (w <= 0 || h <= 0 || w > pw || h > ph || (w == pw && h == ph)) return;
  pgfx::Surface small = pgfx::Surface::createDib(w, h, e->bitmap.bitsPerPixel());
  if (!small) return;
  {
    pgfx::Dc target(small);
    const pgfx::Dc source(e->bitmap);
    target.stretchBlt(0, 0, w, h, source, 0, 0, pw, ph);
  }
  e->fileWidth = pw;
  e->fileHeight = ph;
  e->bitmap = small;
  e->bits = small.dib().bits;
  e->width = w;
  e->height = h;
  e->keptAtBox = true;
}

struct Box {
  int32_t x, y, w, h;
  uint8_t stretch;
  int32_t cx, cy;
  double angle;
};

}  // namespace

void GW_resetImageFrontState() { notFound.reset(); }

int32_t GW_LoadImageFile(ImageRequest* request, uint8_t stretch, int32_t cx, int32_t cy, double angle) {
  if (request == nullptr || request->name == nullptr) return 0;
  const char* name = request->name;
  if (TRACE_on(trace::ImageLoadDetail) || (cfg.debug_level > 1 && !TRACE_on(trace::ImageLoad)))
    LOG_print(1, "Open Img File: %s\n", name);
  // Decoders report the picture's size in the request; the box is drawn as asked.
  const Box box{request->x, request->y, request->w, request->h, stretch, cx, cy, angle};
  auto drawn = [&] {
    if (request->entry != nullptr)
      drawEntry(request->entry, box.x, box.y, box.w, box.h, box.stretch, box.cx, box.cy, box.angle);
    return 1;
  };
  const ImageDecoderTable& decoders = IMG_decoders();
  int32_t (*decoder)(ImageRequest*) = nullptr;
  if (isSvgName(name)) {
    if (cfg.svg_enabled != 0) {
      int32_t result = decoders.svg(request);
      if (result == 0) return drawn();
      if (result == -1 || lastStatusIs404()) return 0;
    }
  } else if (kBmpOn && endsWithNoCase(name, ".bmp")) {
    decoder = decoders.bmp;
  } else if (kGifOn && endsWithNoCase(name, ".gif")) {
    decoder = decoders.gif;
  } else if (kJpegOn && (endsWithNoCase(name, ".jpg") || endsWithNoCase(name, ".jpeg"))) {
    decoder = decoders.jpeg;
  } else if (endsWithNoCase(name, ".rle")) {
    decoder = decoders.rle;
  } else if (kOwnPngOn && endsWithNoCase(name, ".png")) {
    decoder = decoders.png;
  }
  if (decoder != nullptr) {
    if (decoder(request) == 0) return drawn();
    // Refused for the room it needs: the system's decoder would be refused the same.
    if (lastStatusIs404() || GW_ImageRoomRefused() != 0) return 0;
  }

  ImageEntry* entry = request->entry;
  if (entry == nullptr) {
    request->created = GW_NewImage(name, request->x, request->y, request->w, request->h);
    entry = request->entry = request->created.get();
    if (entry == nullptr) return 0;
  }
  // Whatever a failed decoder left is not the system's picture.
  emptyPlaceholder(entry);
  pgfx::Surface bitmap = GW_DecodeSystemImage(entry);
  if (bitmap) {
    entry->bitmap = bitmap;
    entry->bits = bitmap.dib().bits;
    entry->width = bitmap.width();
    entry->height = bitmap.height();
    return drawn();
  }
  if (lastStatusIs404()) return 0;
  if (entry->sysImage) {
    if (box.w <= 0 || box.h <= 0) return 1;
    return drawEntry(entry, box.x, box.y, box.w, box.h, box.stretch, box.cx, box.cy, box.angle) ? 1 : 0;
  }
  if (kGifOn && endsWithNoCase(name, ".gif") && decoders.gif(request) == 0) return drawn();
  return 0;
}

int32_t GW_DrawImage(const char* name, int32_t x, int32_t y, int32_t w, int32_t h, uint8_t stretch, int32_t cx,
                     int32_t cy, double angle) {
  // Picture names come from pages, controllers and converted projects.
  OsPageNames pageNames;
  IMG_hooks().resetHttpStatus();
  if (!DRAW_ctx().memDc || name == nullptr) return 1;
  // SVG pictures are rendered at their box size, so each size is an entry of its own.
  ImageEntry* entry = isSvgName(name) ? GW_FindImage(name, w, h) : GW_findImageForBox(name, w, h, stretch != 0 && angle == 0.0);
  if (entry != nullptr && entry->failures == 0) {
    if (entry->width == 0 || entry->height == 0) {
      // Failed for good; one refused for room is tried again once the room is there.
      if (entry->refusedBytes == 0 || !GW_ImageRoomPossible(entry->refusedBytes, entry)) return 0;
    } else {
      drawEntry(entry, x, y, w, h, stretch, cx, cy, angle);
      GW_noteImageShown(entry);
      return 1;
    }
  }
  ImageRequest request;
  request.name = name;
  request.x = toShort(x);
  request.y = toShort(y);
  request.w = toShort(w);
  request.h = toShort(h);
  request.entry = entry;
  if (endsWithNoCase(name, ".bmp") && IMG_hooks().compressedProjectFiles()) IMG_hooks().fetchCompressedFile(name);

  GW_resetImageRoomRefusal();
  if (GW_LoadImageFile(&request, stretch, cx, cy, angle) != 0) {
    if (entry != nullptr) {
      entry->failures = 0;  // a placeholder that loaded; it is in the cache already
      entry->refusedBytes = 0;
      keepAtBox(entry, w, h, stretch, angle);
      GW_noteImageReloaded(entry);
      GW_noteImageShown(entry);
    } else if (request.created) {
      ImageEntry* made = request.created.release();
      keepAtBox(made, w, h, stretch, angle);
      made->sizeEstimate = GW_ImageEntryBytes(made);
      GW_noteImageShown(made);
      GW_CacheImage(made);
    }
    return 1;
  }

  // The entry that stands for the picture that did not load: the one looked up, or a
  // placeholder cached for it; none for a "nocache" name, freed at once and tried
  // again at each use.
  auto placeholder = [&]() -> ImageEntry* {
    if (entry != nullptr) {
      emptyPlaceholder(entry);
      return entry;
    }
    std::unique_ptr<ImageEntry> made = request.created ? std::move(request.created) : GW_NewImage(name, x, y, 0, 0);
    if (made == nullptr) return nullptr;
    ImageEntry* e = made.release();
    emptyPlaceholder(e);
    return GW_CacheImage(e) != 0 ? e : nullptr;
  };
  if (const uint32_t room = GW_ImageRoomRefused(); room != 0) {
    // The pictures this frame shows fill the cache: this one waits, as a placeholder
    // that is neither fetched nor decoded again until the room is there.
    if (entry == nullptr || entry->refusedBytes == 0)
      LOG_print(1, "Picture %s refused: the pictures shown with it fill the image cache (%u KB)\n",
                LOG_excerpt(name).c_str(), GW_ImageCacheLimit() / 1024);
    if ((entry = placeholder()) == nullptr) return 0;
    entry->failures = 0;
    entry->refusedBytes = room;
    return 0;
  }

  logNotFound(name);
  if ((entry = placeholder()) == nullptr) return 0;
  ++entry->failures;
  if (entry->failures > 2 || lastStatusIs404()) entry->failures = 0;
  return 0;
}

int32_t DRAW_imageOne(const char* name, int32_t x, int32_t y, int32_t w, int32_t h, uint8_t stretch, int32_t cx,
                      int32_t cy, double angle) {
  if (name == nullptr) return 0;
  OsPageNames pageNames;
  if (endsWithNoCase(name, ".xbm")) return IMG_decoders().xbmDraw(name, x, y) != 0 ? 1 : 0;
  LOG_suppressBox();
  int32_t result = GW_DrawImage(name, x, y, w, h, stretch, cx, cy, angle);
  LOG_allowBox();
  return result;
}

namespace {

// Copies the text [from, to) into out when it has at most `limit` characters.
bool alternative(const char* from, const char* to, size_t limit, std::string* out) {
  size_t n = size_t(to - from);
  if (n > limit) return false;
  out->assign(from, n);
  return true;
}

}  // namespace

int32_t DRAW_image(const char* name, int32_t x, int32_t y, int32_t w, int32_t h, uint8_t stretch, int32_t cx,
                   int32_t cy, double angle) {
  if (name == nullptr || name[0] == '\0' || w <= 0 || h <= 0) return 0;
  const char* bar = std::strchr(name, '|');
  if (bar == nullptr) return DRAW_imageOne(name, x, y, w, h, stretch, cx, cy, angle);
  std::string first, second;
  if (!alternative(name, bar, 119, &first)) return 0;
  const char* rest = bar + 1;
  const char* bar2 = std::strchr(rest, '|');
  if (!alternative(rest, bar2 != nullptr ? bar2 : rest + std::strlen(rest), 119, &second)) return 0;
  if (!(isSvgName(first.c_str()) && cfg.svg_enabled < 2) &&
      DRAW_imageOne(first.c_str(), x, y, w, h, stretch, cx, cy, angle) != 0)
    return 1;
  if (DRAW_imageOne(second.c_str(), x, y, w, h, stretch, cx, cy, angle) != 0) return 1;
  if (bar2 != nullptr) return 0;
  return DRAW_imageOne(first.c_str(), x, y, w, h, stretch, cx, cy, angle);
}

int32_t DRAW_imageAt(const char* name, int32_t x, int32_t y, int32_t w, int32_t h, uint8_t stretch) {
  return DRAW_image(name, x, y, w, h, stretch, 0, 0, 0.0);
}

int32_t GW_GetImageSize(const char* name, int16_t size[2]) {
  if (name == nullptr || name[0] == '\0' || size == nullptr) return 0;
  OsPageNames pageNames;
  std::string chosen;
  if (const char* bar = std::strchr(name, '|'); bar != nullptr) {
    std::string first, second;
    const char* rest = bar + 1;
    const char* bar2 = std::strchr(rest, '|');
    if (!alternative(name, bar, 59, &first)) return 0;
    if (!alternative(rest, bar2 != nullptr ? bar2 : rest + std::strlen(rest), 59, &second)) return 0;
    chosen = bar2 == nullptr && isSvgName(first.c_str()) && cfg.svg_enabled >= 2 ? first : second;
    name = chosen.c_str();
  }
  // A placeholder knows no size.
  auto answer = [&](const ImageEntry* e) {
    if (e->width == 0 || e->height == 0) return 0;
    size[0] = toShort(e->keptAtBox ? e->fileWidth : e->width);
    size[1] = toShort(e->keptAtBox ? e->fileHeight : e->height);
    return 1;
  };
  if (const ImageEntry* e = GW_findImageByName(name); e != nullptr) return answer(e);
  if (isSvgName(name) && cfg.svg_enabled != 0) return IMG_decoders().svgSize(name, &size[0], &size[1]) != 0 ? 1 : 0;
  LOG_suppressBox();
  GW_DrawImage(name, 0, 0, 0, 0, 0, 0, 0, 0.0);
  LOG_allowBox();
  if (const ImageEntry* e = GW_findImageByName(name); e != nullptr) return answer(e);
  return 0;
}

int32_t GW_QueryImageSize(const char* name, int16_t size[2]) {
  OsPageNames pageNames;
  if (name != nullptr && size != nullptr && isSvgName(name) && cfg.svg_enabled != 0)
    return IMG_decoders().svgSize(name, &size[0], &size[1]) != 0 ? 1 : 0;
  return GW_GetImageSize(name, size);
}
