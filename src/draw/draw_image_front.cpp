// The image front end: look-up, loading by extension, failure placeholders,
// image lists and picture sizes.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/config_record.h"
#include "core/log.h"
#include "core/os_page_files.h"
#include "core/trace.h"
#include "draw/draw_image_cache.h"
#include "draw/draw_internal.h"
#include "draw/draw_prim.h"
#include "platform/gfx_dc.h"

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

bool holdsPicture(const ImageEntry* e) { return e != nullptr && (e->bitmap || e->sysImage); }

// Draws a loaded entry into the box: rotated or through its alpha mask where
// needed, else its system image, else its bitmap. False when nothing could draw it.
// Every picture reaches the back buffer here, drawn from a copy that serves the box
// (GW_ImageServesBox); each blit writes inside the box (a rotated picture: its box
// turned).
bool drawEntry(const ImageEntry* e, int32_t x, int32_t y, int32_t w, int32_t h, uint8_t stretch, int32_t cx,
               int32_t cy, double angle, int32_t shownW, int32_t shownH) {
  if (w <= 0 || h <= 0) return true;
  if (shownW <= 0) {
    if ((angle != 0.0 || e->alphaKind == IMAGE_ALPHA_MASK) &&
        GW_BlitImageRotated(e, x, y, w, h, stretch, cx, cy, angle))
      return true;
    if (e->sysImage && GW_DrawSystemImage(e, x, y, w, h, stretch)) return true;
    return GW_BlitImage(e, x, y, w, h, stretch) != 0;
  }
  // A part of the box shows: what is held is drawn at its share of the drawn size (a
  // copy cut from the picture as drawn goes unscaled), and only inside that part.
  const int32_t dw = int32_t(int64_t(e->copyWidth) * w / std::max(GW_ImageScaledWidth(e), 1));
  const int32_t dh = int32_t(int64_t(e->copyHeight) * h / std::max(GW_ImageScaledHeight(e), 1));
  if (angle != 0.0 || e->alphaKind == IMAGE_ALPHA_MASK)
    return GW_BlitImageRotated(e, x, y, shownW, shownH, 1, cx, cy, angle, dw, dh) != 0;
  auto side = [](int32_t v) { return int16_t(std::clamp<int32_t>(v, INT16_MIN, INT16_MAX)); };
  const DrawBoxClip inBox(DrawRect{side(x), side(y), side(shownW), side(shownH)});
  const uint8_t scaled = dw != e->copyWidth || dh != e->copyHeight ? 1 : 0;
  if (e->sysImage && GW_DrawSystemImage(e, x, y, dw, dh, scaled)) return true;
  return GW_BlitImage(e, x, y, dw, dh, scaled) != 0;
}

// A picture the cache has no room for is shown as such: a grey frame with its
// diagonals, inside its box.
void drawRefusedMark(int32_t x, int32_t y, int32_t w, int32_t h) {
  if (w <= 0 || h <= 0) return;
  constexpr ColorRef kGrey = 0x808080;
  GW_FillRect(x, y, w, 1, kGrey);
  GW_FillRect(x, y + h - 1, w, 1, kGrey);
  GW_FillRect(x, y, 1, h, kGrey);
  GW_FillRect(x + w - 1, y, 1, h, kGrey);
  const int32_t n = std::max(w, h);
  for (int32_t i = 0; i < n; ++i) {
    const int32_t px = int32_t(int64_t(i) * (w - 1) / std::max(n - 1, 1));
    const int32_t py = int32_t(int64_t(i) * (h - 1) / std::max(n - 1, 1));
    GW_SetPixel(x + px, y + py, kGrey);
    GW_SetPixel(x + w - 1 - px, y + py, kGrey);
  }
}

// The picture fields of an entry cleared; name, position, size and weight kept.
void clearPicture(ImageEntry* e) {
  e->bitmap = pgfx::Surface();
  e->bits = nullptr;
  e->pixels.reset();
  e->sysImage = pgfx::Surface();
  e->alphaKind = IMAGE_ALPHA_NONE;
  e->transparentColor = -1;
}

// Back to an empty placeholder: no pictures, no size, name and position kept.
void emptyPlaceholder(ImageEntry* e) {
  clearPicture(e);
  e->width = e->height = e->copyWidth = e->copyHeight = 0;
  e->copyCropped = false;
  e->encoded = {};
}

// Names of pictures not found: each is said, at most 20 of them a minute. A name
// that changes every cycle (a counter in it) would otherwise fill the log and
// silence it; the names left out are counted in the next line.
LogLinesPerMinute notFound(20, "Pictures not found");

void logNotFound(const char* name) {
  int64_t left = 0;
  if (!notFound.due(&left)) return;
  if (left > 0)
    LOG_print(1, "Pictures not found: %lld more names not logged before this one\n", static_cast<long long>(left));
  LOG_error(0, " Image file not found [%s]\n", LOG_excerpt(name).c_str());
}

// While it lives, decoders find no target but the entries they prepare.
struct DecoderTargetAside {
  DecoderTargetAside() { GW_SetDecoderTargetAside(true); }
  ~DecoderTargetAside() { GW_SetDecoderTargetAside(false); }
  DecoderTargetAside(const DecoderTargetAside&) = delete;
  DecoderTargetAside& operator=(const DecoderTargetAside&) = delete;
};

// The entry that stands for a picture that did not load: `entry` (of the cache) made
// an empty placeholder, or a new one cached; none for a "nocache" name, freed at
// once and tried again at each use.
ImageEntry* placeholderFor(ImageEntry* entry, ImageRequest& request, const char* name, int32_t x, int32_t y) {
  if (entry != nullptr) {
    emptyPlaceholder(entry);
    GW_reweighImage(entry, 0);
    return entry;
  }
  std::unique_ptr<ImageEntry> made = request.created ? std::move(request.created) : GW_NewImage(name, x, y, 0, 0);
  if (made == nullptr) return nullptr;
  ImageEntry* e = made.release();
  emptyPlaceholder(e);
  e->sizeEstimate = 0;
  return GW_CacheImage(e) != 0 ? e : nullptr;
}

// A load that failed: refused for room (tried again once the room is there) or a
// file not found or not decoded (tried three times, once after a 404).
int32_t loadFailed(ImageEntry* entry, ImageRequest& request, const char* name, int32_t x, int32_t y) {
  if (const uint32_t room = GW_ImageRoomRefused(); room != 0) {
    // The pictures this frame shows fill the cache: this one waits, as a placeholder
    // that is neither fetched nor decoded again until the room is there.
    if (entry == nullptr || entry->refusedBytes == 0)
      LOG_print(1, "Picture %s refused: the pictures shown with it fill the image cache (%u KB)\n",
                LOG_excerpt(name).c_str(), GW_ImageCacheLimit() / 1024);
    if ((entry = placeholderFor(entry, request, name, x, y)) == nullptr) return 0;
    entry->failures = 0;
    entry->refusedBytes = room;
    drawRefusedMark(x, y, request.shownW > 0 ? request.shownW : request.w, request.shownH > 0 ? request.shownH : request.h);
    return 0;
  }
  logNotFound(name);
  if ((entry = placeholderFor(entry, request, name, x, y)) == nullptr) return 0;
  entry->refusedBytes = 0;
  ++entry->failures;
  if (entry->failures > 2 || lastStatusIs404()) entry->failures = 0;
  return 0;
}

// The size of the picture in `bytes`, read from its header by the decoder its name
// picks (the system's reader for the others): nothing of it is decoded.
bool sizeOfPicture(const char* name, const std::vector<uint8_t>& bytes, int32_t* width, int32_t* height) {
  const ImageDecoderTable& decoders = IMG_decoders();
  int32_t (*decoder)(ImageRequest*) = nullptr;
  if (endsWithNoCase(name, ".bmp"))
    decoder = decoders.bmp;
  else if (endsWithNoCase(name, ".gif"))
    decoder = decoders.gif;
  else if (endsWithNoCase(name, ".jpg") || endsWithNoCase(name, ".jpeg"))
    decoder = decoders.jpeg;
  else if (endsWithNoCase(name, ".xbm"))
    decoder = decoders.xbm;
  if (decoder != nullptr) {
    ImageRequest request;
    request.name = name;
    request.flags = IMAGE_SIZE_ONLY;
    request.bytes = &bytes;
    DecoderTargetAside aside;
    if (decoder(&request) == 0 && request.w > 0 && request.h > 0) {
      *width = request.w;
      *height = request.h;
      return true;
    }
  }
  return pgfx::Surface::declaredSize(bytes.data(), bytes.size(), width, height) &&
         GW_ImageSizeAllowed(*width, *height);
}

// The size of a picture not cached: its file is fetched once and read to its size,
// and its bytes stay with its entry until the first draw decodes them for its box,
// so the size costs no decode and no second fetch. {0, 0} when it failed.
std::pair<int32_t, int32_t> fetchForSize(const char* name) {
  if (IMG_hooks().pictureComing(name)) return {0, 0};  // no size until it has come
  IMG_hooks().resetHttpStatus();
  bool tooLarge = false;
  std::vector<uint8_t> bytes = GW_ReadPictureFile(name, &tooLarge, true);
  int32_t w = 0, h = 0;
  if (tooLarge) return {0, 0};  // no size: its draw reads it as it goes
  if (bytes.empty() || !sizeOfPicture(name, bytes, &w, &h)) {
    ImageRequest request;
    request.name = name;
    GW_resetImageRoomRefusal();
    loadFailed(nullptr, request, name, 0, 0);
    return {0, 0};
  }
  std::unique_ptr<ImageEntry> entry = GW_NewImage(name, 0, 0, w, h);
  if (entry == nullptr) return {w, h};
  entry->encoded = std::move(bytes);
  const uint32_t weight = GW_ImageEntryBytes(entry.get());
  // Held where the cache has room for the bytes; else the draw fetches the file again.
  if (!GW_MakeRoomForImage(weight, nullptr)) {
    GW_resetImageRoomRefusal();
    return {w, h};
  }
  entry->sizeEstimate = weight;
  GW_CacheImage(entry.release());
  return {w, h};
}

// Keeps the file's bytes in an entry of their own where the cache can make room for
// them beside the pictures shown, those held whole giving way to their box's copy
// first; else a box needing more detail fetches the file again. Shown with its
// copies, they give way only to the pictures of the frame.
void holdFileBytes(const char* name, int32_t width, int32_t height, std::vector<uint8_t> bytes) {
  if (bytes.empty()) return;
  std::unique_ptr<ImageEntry> entry = GW_NewImage(name, 0, 0, width, height);
  if (entry == nullptr) return;
  entry->encoded = std::move(bytes);
  const uint32_t weight = GW_ImageEntryBytes(entry.get());
  if (!GW_MakeRoomForImage(weight, nullptr, true) && !GW_ShrinkImagesForRoom(weight, nullptr, true)) {
    GW_resetImageRoomRefusal();
    return;
  }
  entry->sizeEstimate = weight;
  GW_noteImageShown(entry.get());
  GW_CacheImage(entry.release());
}

}  // namespace

void GW_resetImageFrontState() { notFound.reset(); }

int32_t GW_LoadImageFile(ImageRequest* request, uint8_t stretch, int32_t /*cx*/, int32_t /*cy*/, double /*angle*/) {
  if (request == nullptr || request->name == nullptr) return 0;
  const char* name = request->name;
  if (TRACE_on(trace::ImageLoadDetail) || (cfg.debug_level > 1 && !TRACE_on(trace::ImageLoad)))
    LOG_print(1, "Open Img File: %s\n", name);
  // Decoders report the picture's size in the request; the copy kept follows the box.
  request->stretch = stretch != 0 ? 1 : 0;
  DecoderTargetAside aside;
  // A decoder's answer counts only with the picture in the entry.
  auto loaded = [&] { return holdsPicture(request->entry); };
  const ImageDecoderTable& decoders = IMG_decoders();
  int32_t (*decoder)(ImageRequest*) = nullptr;
  if (isSvgName(name)) {
    if (cfg.svg_enabled != 0) {
      int32_t result = decoders.svg(request);
      if (result == 0 && loaded()) return 1;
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
  } else if (endsWithNoCase(name, ".xbm")) {
    // The system's reader would paint the unset bits: an X bitmap is ours alone.
    return decoders.xbm(request) == 0 && loaded() ? 1 : 0;
  }
  if (decoder != nullptr) {
    if (decoder(request) == 0 && loaded()) return 1;
    // Refused for the room it needs: the system's decoder would be refused the same.
    if (lastStatusIs404() || GW_ImageRoomRefused() != 0) return 0;
  }

  ImageEntry* entry = request->entry;
  if (entry == nullptr) {
    request->created = GW_NewImage(name, request->x, request->y, request->w, request->h);
    entry = request->entry = request->created.get();
    if (entry == nullptr) return 0;
    entry->sizeEstimate = 0;  // weighed when it is cached
  }
  // Whatever a failed decoder left is not the system's picture.
  clearPicture(entry);
  pgfx::Surface bitmap = GW_DecodeSystemImageFor(entry, request);
  if (bitmap) {
    entry->bitmap = bitmap;
    entry->bits = bitmap.dib().bits;
    return 1;
  }
  if (lastStatusIs404() || GW_ImageRoomRefused() != 0) return 0;
  if (entry->sysImage) return 1;
  if (kGifOn && endsWithNoCase(name, ".gif") && decoders.gif(request) == 0 && loaded()) return 1;
  return 0;
}

int32_t GW_DrawImage(const char* name, int32_t x, int32_t y, int32_t w, int32_t h, uint8_t stretch, int32_t cx,
                     int32_t cy, double angle, int32_t shownW, int32_t shownH) {
  // Picture names come from pages, controllers and converted projects.
  OsPageNames pageNames;
  IMG_hooks().resetHttpStatus();
  if (!DRAW_ctx().memDc || name == nullptr) return 1;
  // SVG pictures are rendered at their box size, so each size is an entry of its own;
  // any other picture is drawn from its whole picture or a copy that shows the box as
  // the whole picture would, else a copy is decoded for the box.
  const bool svg = isSvgName(name);
  // Only a stretched box shows a part of itself; all of it is no part.
  if (stretch == 0 || shownW <= 0 || shownH <= 0 || (shownW >= w && shownH >= h)) {
    shownW = shownH = 0;
  } else {
    shownW = std::min(shownW, w);
    shownH = std::min(shownH, h);
  }
  ImageEntry* entry =
      svg ? GW_FindImage(name, w, h) : GW_findImageForBox(name, w, h, stretch != 0, shownW, shownH);
  if (entry != nullptr && entry->failures == 0 && holdsPicture(entry)) {
    drawEntry(entry, x, y, w, h, stretch, cx, cy, angle, shownW, shownH);
    GW_noteImageShown(entry);
    GW_noteImageBox(entry, w, h, stretch, shownW, shownH);
    // The file's bytes stay while its copies are shown: a box growing needs them.
    if (GW_ImageReduced(entry)) GW_noteImageShown(GW_findImageBytes(name));
    return 1;
  }
  // A placeholder of the name is loaded again; else the copy is a new entry.
  ImageEntry* const bytesEntry = svg ? nullptr : GW_findImageBytes(name);
  if (!svg) entry = GW_findImagePlaceholder(name);
  if (entry != nullptr && entry->failures == 0) {
    if (entry->refusedBytes != 0) {
      // Refused for room: tried again once the room is there.
      if (!GW_ImageRoomPossible(entry->refusedBytes, entry)) {
        drawRefusedMark(x, y, shownW > 0 ? shownW : w, shownH > 0 ? shownH : h);
        return 0;
      }
    } else {
      return 0;  // failed for good
    }
  }
  ImageRequest request;
  request.name = name;
  request.x = toShort(x);
  request.y = toShort(y);
  request.w = toShort(w);
  request.h = toShort(h);
  request.shownW = toShort(shownW);
  request.shownH = toShort(shownH);
  request.entry = entry;
  if (endsWithNoCase(name, ".bmp") && IMG_hooks().compressedProjectFiles()) IMG_hooks().fetchCompressedFile(name);
  // The file is fetched once for every decoder that tries it: the bytes a size query
  // fetched or its copies keep, else the file read whole. Only one larger than that
  // is opened by the decoders themselves; one that could not be read is not fetched
  // again for each of them (a stalled transfer would hold the page for each). SVG
  // documents are read by their renderer at each size.
  std::vector<uint8_t> held;
  if (bytesEntry == nullptr && !svg && IMG_hooks().pictureComing(name)) return 1;  // drawn once it has come
  bool tooLarge = false;
  if (bytesEntry == nullptr && !isSvgName(name)) {
    held = GW_ReadPictureFile(name, &tooLarge, true);
    if (held.empty() && lastStatusIs404()) {
      GW_resetImageRoomRefusal();
      return loadFailed(entry, request, name, x, y);
    }
  }
  request.bytes = tooLarge || isSvgName(name) ? nullptr : bytesEntry != nullptr ? &bytesEntry->encoded : &held;

  GW_resetImageRoomRefusal();
  // The entry holding the bytes stays while they are decoded.
  GW_setImageBytesRead(bytesEntry);
  const int32_t loaded = GW_LoadImageFile(&request, stretch, cx, cy, angle);
  GW_setImageBytesRead(nullptr);
  if (loaded == 0) return loadFailed(entry, request, name, x, y);
  std::unique_ptr<ImageEntry> made = std::move(request.created);
  if (entry != nullptr) {
    entry->failures = 0;  // a placeholder that loaded; it is in the cache already
    entry->refusedBytes = 0;
    GW_reweighImage(entry, GW_ImageEntryBytes(entry));
  } else if (made != nullptr) {
    entry = made.get();
    entry->sizeEstimate = GW_ImageEntryBytes(entry);
  } else {
    return 1;
  }
  drawEntry(entry, x, y, w, h, stretch, cx, cy, angle, shownW, shownH);
  GW_noteImageShown(entry);
  GW_noteImageBox(entry, w, h, stretch, shownW, shownH);
  // A whole picture serves every box: the file's copies and bytes go. A copy keeps
  // the bytes, for the boxes it does not serve; copies no box showed lately go.
  const bool reduced = GW_ImageReduced(entry);
  const int32_t width = entry->width, height = entry->height;
  if (!svg) GW_dropOtherImages(entry, reduced);
  // Cached once drawn: a "nocache" picture is freed there.
  if (made != nullptr) GW_CacheImage(made.release());
  if (!svg && reduced && request.bytes != nullptr && GW_findImageBytes(name) == nullptr)
    holdFileBytes(name, width, height, std::move(held));
  return 1;
}

int32_t DRAW_imageOne(const char* name, int32_t x, int32_t y, int32_t w, int32_t h, uint8_t stretch, int32_t cx,
                      int32_t cy, double angle, int32_t shownW, int32_t shownH) {
  if (name == nullptr) return 0;
  OsPageNames pageNames;
  // An X bitmap is drawn at its own scale from the box's corner.
  const bool xbm = endsWithNoCase(name, ".xbm");
  LOG_suppressBox();
  int32_t result = xbm ? GW_DrawImage(name, x, y, shownW > 0 ? shownW : w, shownH > 0 ? shownH : h, 0, cx, cy, 0.0)
                       : GW_DrawImage(name, x, y, w, h, stretch, cx, cy, angle, shownW, shownH);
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

namespace {

int32_t drawNamed(const char* name, int32_t x, int32_t y, int32_t w, int32_t h, uint8_t stretch, int32_t cx,
                  int32_t cy, double angle, int32_t shownW, int32_t shownH) {
  if (name == nullptr || name[0] == '\0' || w <= 0 || h <= 0) return 0;
  auto one = [&](const char* n) { return DRAW_imageOne(n, x, y, w, h, stretch, cx, cy, angle, shownW, shownH); };
  const char* bar = std::strchr(name, '|');
  if (bar == nullptr) return one(name);
  std::string first, second;
  if (!alternative(name, bar, 119, &first)) return 0;
  const char* rest = bar + 1;
  const char* bar2 = std::strchr(rest, '|');
  if (!alternative(rest, bar2 != nullptr ? bar2 : rest + std::strlen(rest), 119, &second)) return 0;
  if (!(isSvgName(first.c_str()) && cfg.svg_enabled < 2) && one(first.c_str()) != 0) return 1;
  if (one(second.c_str()) != 0) return 1;
  if (bar2 != nullptr) return 0;
  return one(first.c_str());
}

}  // namespace

int32_t DRAW_image(const char* name, int32_t x, int32_t y, int32_t w, int32_t h, uint8_t stretch, int32_t cx,
                   int32_t cy, double angle) {
  return drawNamed(name, x, y, w, h, stretch, cx, cy, angle, 0, 0);
}

int32_t DRAW_imagePart(const char* name, int32_t x, int32_t y, int32_t w, int32_t h, int32_t drawnW, int32_t drawnH,
                       int32_t cx, int32_t cy, double angle) {
  if (w <= 0 || h <= 0) return 0;
  return drawNamed(name, x, y, drawnW, drawnH, 1, cx, cy, angle, w, h);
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
  auto answer = [&](int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return 0;
    size[0] = toShort(width);
    size[1] = toShort(height);
    return 1;
  };
  if (const ImageEntry* e = GW_findImageByName(name); e != nullptr) return answer(e->width, e->height);
  if (isSvgName(name) && cfg.svg_enabled != 0) return IMG_decoders().svgSize(name, &size[0], &size[1]) != 0 ? 1 : 0;
  // An RLE picture takes the size of the box it is drawn in.
  if (endsWithNoCase(name, ".rle")) return 0;
  const auto [width, height] = fetchForSize(name);
  return answer(width, height);
}

int32_t GW_QueryImageSize(const char* name, int16_t size[2]) {
  OsPageNames pageNames;
  if (name != nullptr && size != nullptr && isSvgName(name) && cfg.svg_enabled != 0)
    return IMG_decoders().svgSize(name, &size[0], &size[1]) != 0 ? 1 : 0;
  return GW_GetImageSize(name, size);
}
