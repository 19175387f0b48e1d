// The image cache: a list of entries, newest at the tail, and the sum of
// their size estimates against `img_mem_max`.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "core/config_record.h"
#include "core/linked_list.h"
#include "core/log.h"
#include "core/trace.h"
#include "draw/draw_image_cache.h"
#include "draw/draw_internal.h"

namespace {

int32_t noDecoder(ImageRequest*) { return -1; }
int32_t noSvgSize(const char*, int16_t*, int16_t*) { return 0; }
constexpr ImageDecoderTable kNoDecoders{
    .svg = noDecoder,
    .bmp = noDecoder,
    .gif = noDecoder,
    .jpeg = noDecoder,
    .rle = noDecoder,
    .png = noDecoder,
    .xbm = noDecoder,
    .svgSize = noSvgSize,
};

constexpr ImageHooks kDefaultImageHooks{
    .lastHttpStatus = [] { return int32_t(0); },
    .resetHttpStatus = [] {},
    .compressedProjectFiles = [] { return false; },
    .fetchCompressedFile = [](const char*) { return int32_t(0); },
    .pictureComing = [](const char*) { return false; },
};

constexpr uint32_t kDefaultLimit = 104857600;

// Entries per name key: a key held by one entry answers a look-up without
// walking the list; keys of several entries (the sizes of one SVG, colliding
// names) are walked newest first.
struct KeyUse {
  ImageEntry* entry = nullptr;
  int32_t count = 0;
};

struct CacheState {
  ImageDecoderTable decoders = kNoDecoders;
  ImageHooks hooks = kDefaultImageHooks;
  LinkedList list{};
  bool listMade = false;
  uint32_t total = 0;
  bool entryBoundLogged = false;
  std::unordered_map<uint32_t, KeyUse> keys;
  // The bytes of the last room asked for that could not be made beside the pictures
  // the frame shows; 0 none.
  uint32_t roomRefused = 0;
  // The entry whose file bytes a decoder is reading; it stays until the read ends.
  const ImageEntry* bytesRead = nullptr;
};

CacheState& cache() {
  static CacheState s;
  return s;
}

bool sameNameNoCase(const std::string& a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x != y && std::tolower(x) != std::tolower(y)) return false;
  }
  return true;
}

// FNV-1a of the lower-cased name: look-ups compare it before the names.
uint32_t keyOf(const char* name) {
  uint32_t h = 2166136261u;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != 0; ++p)
    h = (h ^ uint32_t(std::tolower(*p))) * 16777619u;
  return h;
}

bool startsWithNoCase(const std::string& text, const char* prefix) {
  size_t n = std::strlen(prefix);
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

// Adds to the total (saturating, so that it never wraps below the limit) and
// asks for a clear after the frame once it passes the limit; -1 is none.
void addToTotal(uint32_t bytes) {
  CacheState& s = cache();
  s.total = bytes > UINT32_MAX - s.total ? UINT32_MAX : s.total + bytes;
  if (cfg.img_mem_max != UINT32_MAX && s.total > GW_ImageCacheLimit()) DRAW_ctx().clearCacheAfterFrame = 1;
}

void keepEntryBound(const ImageEntry* added);

// Being drawn into, or its bytes being decoded: it may not leave now.
bool inUse(const ImageEntry* e) { return GW_ImageDrawUses(e) || e == cache().bytesRead; }

void deleteEntry(void* data) {
  auto* entry = static_cast<ImageEntry*>(data);
  GW_FreeImage(entry, true);
}

}  // namespace

ImageDecoderTable& IMG_decoders() { return cache().decoders; }
ImageHooks& IMG_hooks() { return cache().hooks; }

uint32_t GW_ImageCacheLimit() { return cfg.img_mem_max == 0 ? kDefaultLimit : cfg.img_mem_max; }

int32_t GW_CacheImage(ImageEntry* entry) {
  if (entry == nullptr) return 0;
  if (startsWithNoCase(entry->name, "nocache")) {
    GW_FreeImage(entry, true);
    return 0;
  }
  CacheState& s = cache();
  entry->nameKey = keyOf(entry->name.c_str());
  addToTotal(entry->sizeEstimate);
  if (!s.listMade) {
    LL_init(&s.list);
    s.listMade = true;
  }
  if (LL_append(&s.list, entry) == nullptr) {
    s.total -= std::min(s.total, entry->sizeEstimate);
    GW_FreeImage(entry, true);
    return 0;
  }
  KeyUse& use = s.keys[entry->nameKey];
  use.entry = entry;
  ++use.count;
  ++DRAW_ctx().imagesThisFrame;
  if (s.list.count > IMAGE_CACHE_MAX_ENTRIES) keepEntryBound(entry);
  return 1;
}

namespace {

// Newest first of the entries of that name that `usable` takes; a hit moves to the
// tail while a page loads when asked.
template <typename Usable>
ImageEntry* findNewestWhere(const char* name, bool followLoad, Usable usable) {
  CacheState& s = cache();
  if (name == nullptr || !s.listMade || s.list.count == 0) return nullptr;
  const uint32_t key = keyOf(name);
  const auto use = s.keys.find(key);
  if (use == s.keys.end()) return nullptr;
  if (use->second.count == 1) {
    ImageEntry* e = use->second.entry;
    if (!sameNameNoCase(e->name, name) || !usable(e)) return nullptr;
    if (followLoad && s.list.tail->data != e && DRAW_hooks().pageLoadInProgress()) LL_moveToEnd(&s.list, e);
    return e;
  }
  ListNode* node = s.list.tail;
  for (int32_t i = 0; i < s.list.count && node != nullptr; ++i, node = node->prev) {
    auto* e = static_cast<ImageEntry*>(node->data);
    if (e == nullptr || e->nameKey != key || !sameNameNoCase(e->name, name) || !usable(e)) continue;
    if (followLoad && node != s.list.tail && DRAW_hooks().pageLoadInProgress()) LL_moveToEnd(&s.list, e);
    return e;
  }
  return nullptr;
}

ImageEntry* findNewest(const char* name, int32_t width, int32_t height, bool followLoad) {
  return findNewestWhere(name, followLoad, [&](const ImageEntry* e) {
    return !((width != 0 && e->width != 0 && e->width != width) ||
             (height != 0 && e->height != 0 && e->height != height));
  });
}

}  // namespace

ImageEntry* GW_FindImage(const char* name, int32_t width, int32_t height) {
  return findNewest(name, width, height, false);
}

// The front end's look-up by name alone.
ImageEntry* GW_findImageByName(const char* name) { return findNewest(name, 0, 0, true); }

namespace {

bool holdsPicture(const ImageEntry* e) { return e->bitmap || e->sysImage; }

}  // namespace

ImageEntry* GW_findImageForBox(const char* name, int32_t w, int32_t h, bool stretch, int32_t shownW, int32_t shownH) {
  return findNewestWhere(name, true, [&](const ImageEntry* e) {
    return e->failures == 0 && holdsPicture(e) && GW_ImageServesBox(e, w, h, stretch, shownW, shownH);
  });
}

ImageEntry* GW_findImageBytes(const char* name) {
  return findNewestWhere(name, false, [](const ImageEntry* e) { return !holdsPicture(e) && !e->encoded.empty(); });
}

ImageEntry* GW_findImagePlaceholder(const char* name) {
  return findNewestWhere(name, true, [](const ImageEntry* e) { return !holdsPicture(e) && e->encoded.empty(); });
}

namespace {
uint32_t dropEntries(const std::vector<ImageEntry*>& dropped);
int32_t currentFrame();
}  // namespace

void GW_setImageBytesRead(const ImageEntry* entry) { cache().bytesRead = entry; }

void GW_dropOtherImages(const ImageEntry* entry, bool staleCopiesOnly) {
  CacheState& s = cache();
  if (entry == nullptr || !s.listMade) return;
  // The entry may not be cached yet: its key is that of its name.
  const uint32_t key = keyOf(entry->name.c_str());
  if (const auto use = s.keys.find(key); use == s.keys.end() || (use->second.count == 1 && use->second.entry == entry))
    return;
  std::vector<ImageEntry*> dropped;
  for (ListNode* node = s.list.head; node != nullptr; node = node->next) {
    auto* e = static_cast<ImageEntry*>(node->data);
    if (e != nullptr && e != entry && e->nameKey == key && sameNameNoCase(e->name, entry->name.c_str()) &&
        !inUse(e) && (!staleCopiesOnly || ((e->bitmap || e->sysImage) && e->shownInFrame < currentFrame() - 1)))
      dropped.push_back(e);
  }
  dropEntries(dropped);
}

int32_t GW_UncacheImage(const char* name) {
  ImageEntry* e = findNewest(name, 0, 0, false);
  if (e == nullptr) return 0;
  // Its copies and bytes go with it: the next use loads the file anew.
  GW_dropOtherImages(e);
  GW_FreeImage(e, false);
  LL_moveImageToFront(e);
  return 1;
}

void GW_FreeImage(ImageEntry* entry, bool remove) {
  if (entry == nullptr) return;
  if (remove) {
    std::unique_ptr<ImageEntry> owned(entry);
    return;
  }
  CacheState& s = cache();
  s.total -= std::min(s.total, entry->sizeEstimate);
  std::string name = std::move(entry->name);
  const uint32_t key = entry->nameKey;
  *entry = ImageEntry{};
  entry->name = std::move(name);
  entry->nameKey = key;
  entry->failures = 1;
}

namespace {

void logClear(int32_t count, uint32_t bytes) {
  if (count > 0 && (cfg.debug_level > 0 || TRACE_on(trace::ImageLoadDetail)))
    LOG_print(1, "Clear %d images from cache (%u KB)\n", count, bytes / 1024);
}

}  // namespace

void GW_ClearImageCache() {
  CacheState& s = cache();
  int32_t count = s.listMade ? s.list.count : 0;
  if (s.listMade) LL_clear(&s.list, deleteEntry);
  s.keys.clear();
  logClear(count, s.total);
  s.total = 0;
}

namespace {

// Takes the entries out of the cache and frees them; answers their size estimates.
uint32_t dropEntries(const std::vector<ImageEntry*>& dropped) {
  CacheState& s = cache();
  uint32_t freed = 0;
  bool keyLeftAlone = false;
  for (ImageEntry* e : dropped) {
    LL_remove(&s.list, e);
    if (auto use = s.keys.find(e->nameKey); use != s.keys.end()) {
      if (--use->second.count == 0) {
        s.keys.erase(use);
      } else if (use->second.count == 1) {
        keyLeftAlone = true;
      }
    }
    freed += e->sizeEstimate;
    s.total -= std::min(s.total, e->sizeEstimate);
    GW_FreeImage(e, true);
  }
  // A key left with one entry answers look-ups through it: the one that stayed.
  for (ListNode* node = keyLeftAlone ? s.list.head : nullptr; node != nullptr; node = node->next) {
    auto* e = static_cast<ImageEntry*>(node->data);
    if (auto use = s.keys.find(e->nameKey); use != s.keys.end() && use->second.count == 1) use->second.entry = e;
  }
  return freed;
}

// Past IMAGE_CACHE_MAX_ENTRIES the oldest entries leave (failure placeholders weigh
// nothing against the byte limit: a name that changes every cycle made one each).
void keepEntryBound(const ImageEntry* added) {
  CacheState& s = cache();
  std::vector<ImageEntry*> dropped;
  for (ListNode* node = s.list.head; node != nullptr && s.list.count - int32_t(dropped.size()) > IMAGE_CACHE_MAX_ENTRIES;
       node = node->next) {
    auto* e = static_cast<ImageEntry*>(node->data);
    if (e != nullptr && e != added && !inUse(e)) dropped.push_back(e);
  }
  if (dropped.empty()) return;
  if (!s.entryBoundLogged)
    LOG_print(1, "Image cache: more than %d pictures, the oldest are dropped\n", IMAGE_CACHE_MAX_ENTRIES);
  s.entryBoundLogged = true;
  dropEntries(dropped);
}

}  // namespace

namespace {

// The cache's total without what `keep` (an entry of the cache being loaded again) weighs.
uint32_t totalBeside(const ImageEntry* keep) {
  const uint32_t total = cache().total;
  return keep == nullptr ? total : total - std::min(total, keep->sizeEstimate);
}

// Shown in the frame being drawn (or, right after a frame, in the one just shown):
// such a picture stays while the frame needs it, or two pictures of one page would
// push each other out and both be fetched and decoded again every frame.
bool shownInFrame(const ImageEntry* e, int32_t frame) { return e->shownInFrame != 0 && e->shownInFrame >= frame; }

// A file's bytes held for its copies (GW_findImageBytes).
bool holdsBytes(const ImageEntry* e) { return !e->bitmap && !e->sysImage && !e->encoded.empty(); }

// The oldest entries that may leave, in order, until `bytes` more fit under the
// limit; false (and none) when even all of them would not make the room. The bytes
// of a file shown stay with `bytesStay` only: the pictures a frame shows come first.
bool entriesToDrop(uint32_t bytes, const ImageEntry* keep, int32_t frame, std::vector<ImageEntry*>* dropped,
                   bool bytesStay = true) {
  CacheState& s = cache();
  const uint32_t limit = GW_ImageCacheLimit();
  if (bytes > limit) return false;
  uint32_t left = totalBeside(keep);
  for (ListNode* node = s.listMade ? s.list.head : nullptr; node != nullptr && left > limit - bytes;
       node = node->next) {
    auto* e = static_cast<ImageEntry*>(node->data);
    if (e == nullptr || e == keep || e->sizeEstimate == 0 || inUse(e) ||
        (shownInFrame(e, frame) && (bytesStay || !holdsBytes(e))))
      continue;
    if (dropped != nullptr) dropped->push_back(e);
    left -= std::min(left, e->sizeEstimate);
  }
  return left <= limit - bytes;
}

int32_t currentFrame() { return DRAW_ctx().frameCount + 1; }

// Room made for `bytes` beside the cache, but for what `keep` weighs now: the
// picture being loaded into it takes its place.
bool fitsBeside(uint32_t bytes, const ImageEntry* keep) {
  return bytes <= GW_ImageCacheLimit() && totalBeside(keep) <= GW_ImageCacheLimit() - bytes;
}

}  // namespace

bool GW_MakeRoomForImage(uint32_t bytes, const ImageEntry* keep, bool spareLastFrame) {
  CacheState& s = cache();
  s.roomRefused = 0;
  if (cfg.img_mem_max == UINT32_MAX || fitsBeside(bytes, keep)) return true;
  std::vector<ImageEntry*> dropped;
  if (!entriesToDrop(bytes, keep, currentFrame() - (spareLastFrame ? 1 : 0), &dropped, spareLastFrame)) {
    s.roomRefused = std::max<uint32_t>(bytes, 1);
    return false;
  }
  logClear(int32_t(dropped.size()), dropEntries(dropped));
  return true;
}

bool GW_ImageRoomPossible(uint32_t bytes, const ImageEntry* keep) {
  if (cfg.img_mem_max == UINT32_MAX || fitsBeside(bytes, keep)) return true;
  return entriesToDrop(bytes, keep, currentFrame(), nullptr, false);
}

namespace {

// The copy of the box the entry is drawn in during this frame, when that is smaller
// than the whole picture it holds; false otherwise (reduced already, an alpha mask,
// not drawn in this frame, drawn in several boxes in it).
bool boxCopyOf(const ImageEntry* e, ImageCopy* copy) {
  if (e == nullptr || GW_ImageReduced(e) || e->alphaKind == IMAGE_ALPHA_MASK || e->boxFrame != currentFrame() ||
      e->boxStretched < 0 || e->boxStretched > 1 || (!e->bitmap && !e->sysImage))
    return false;
  *copy = GW_ImageCopyForBox(e->width, e->height, e->boxWidth, e->boxHeight, e->boxStretched == 1, e->boxShownWidth,
                             e->boxShownHeight);
  return copy->width > 0 && copy->height > 0 && int64_t(copy->width) * copy->height < int64_t(e->width) * e->height;
}

}  // namespace

void GW_noteImageBox(ImageEntry* entry, int32_t w, int32_t h, uint8_t stretch, int32_t shownW, int32_t shownH) {
  if (entry == nullptr || w <= 0 || h <= 0) return;
  const int8_t how = stretch != 0 ? 1 : 0;
  if (entry->boxFrame != currentFrame()) {
    entry->boxFrame = currentFrame();
    entry->boxWidth = w;
    entry->boxHeight = h;
    entry->boxStretched = how;
    entry->boxShownWidth = shownW;
    entry->boxShownHeight = shownH;
  } else if (entry->boxStretched != how || entry->boxWidth != w || entry->boxHeight != h ||
             entry->boxShownWidth != shownW || entry->boxShownHeight != shownH) {
    entry->boxStretched = 2;
  }
}

bool GW_ShrinkImagesForRoom(uint32_t bytes, const ImageEntry* keep, bool bytesStay) {
  CacheState& s = cache();
  const uint32_t limit = GW_ImageCacheLimit();
  if (cfg.img_mem_max == UINT32_MAX || bytes > limit || !s.listMade) return false;
  const int32_t frame = currentFrame();
  auto copyBytes = [](const ImageEntry* e, const ImageCopy& copy) {
    return GW_ImageSizeEstimate(copy.width, copy.height, e->name.size(), e->sysImage ? 4 : 0);
  };
  // What dropping the pictures the frame does not show and shrinking those it shows
  // would leave, before anything is changed.
  uint32_t left = totalBeside(keep);
  for (ListNode* node = s.list.head; node != nullptr; node = node->next) {
    auto* e = static_cast<ImageEntry*>(node->data);
    ImageCopy copy;
    if (e == nullptr || e == keep || e->sizeEstimate == 0 || inUse(e)) continue;
    if (!shownInFrame(e, frame))
      left -= std::min(left, e->sizeEstimate);
    else if (boxCopyOf(e, &copy))
      left -= std::min(left, e->sizeEstimate - std::min(e->sizeEstimate, copyBytes(e, copy)));
  }
  if (left > limit - bytes) return false;
  // The pictures shown, oldest first, until the room can be made.
  auto possible = [&] {
    return fitsBeside(bytes, keep) || entriesToDrop(bytes, keep, frame, nullptr, bytesStay);
  };
  for (ListNode* node = s.list.head; node != nullptr && !possible(); node = node->next) {
    auto* e = static_cast<ImageEntry*>(node->data);
    ImageCopy copy;
    if (e == nullptr || e == keep || inUse(e) || !shownInFrame(e, frame) || !boxCopyOf(e, &copy)) continue;
    pgfx::Surface& picture = e->sysImage ? e->sysImage : e->bitmap;
    pgfx::Surface kept = GW_ImageCopyOf(picture, copy);
    if (!kept) continue;
    picture = kept;
    if (e->bitmap.sameAs(kept)) e->bits = kept.dib().bits;
    e->copyWidth = kept.width();
    e->copyHeight = kept.height();
    e->copyCropped = copy.cropped;
    e->copyScaledWidth = copy.scaledWidth;
    e->copyScaledHeight = copy.scaledHeight;
    GW_reweighImage(e, GW_ImageEntryBytes(e));
  }
  if (!possible()) return GW_MakeRoomForImage(bytes, keep);
  std::vector<ImageEntry*> dropped;
  entriesToDrop(bytes, keep, frame, &dropped, bytesStay);
  logClear(int32_t(dropped.size()), dropEntries(dropped));
  s.roomRefused = 0;
  return true;
}

uint32_t GW_ImageRoomRefused() { return cache().roomRefused; }
void GW_resetImageRoomRefusal() { cache().roomRefused = 0; }

void GW_TrimImageCacheAfterFrame() {
  CacheState& s = cache();
  if (cfg.img_mem_max == UINT32_MAX || s.total <= GW_ImageCacheLimit()) return;
  // The frame just shown counts as shown: its pictures stay for the next one.
  std::vector<ImageEntry*> dropped;
  entriesToDrop(0, nullptr, DRAW_ctx().frameCount, &dropped);
  logClear(int32_t(dropped.size()), dropEntries(dropped));
}

void GW_noteImageShown(ImageEntry* entry) {
  if (entry != nullptr) entry->shownInFrame = currentFrame();
}

ImageEntry* LL_moveImageToFront(ImageEntry* entry) {
  CacheState& s = cache();
  if (entry == nullptr || !s.listMade || LL_remove(&s.list, entry) == nullptr) return nullptr;
  if (LL_insertAt(&s.list, entry, 0) == nullptr) {
    // No node for it: the entry leaves the cache.
    if (auto use = s.keys.find(entry->nameKey); use != s.keys.end() && --use->second.count == 0) s.keys.erase(use);
    s.total -= std::min(s.total, entry->sizeEstimate);
    GW_FreeImage(entry, true);
    return nullptr;
  }
  return entry;
}

int32_t GW_ImageCacheCount() { return cache().listMade ? cache().list.count : 0; }
uint32_t GW_ImageCacheTotal() { return cache().total; }
const LinkedList* GW_ImageCacheList() { return cache().listMade ? &cache().list : nullptr; }

void GW_reweighImage(ImageEntry* entry, uint32_t bytes) {
  CacheState& s = cache();
  s.total -= std::min(s.total, entry->sizeEstimate);
  entry->sizeEstimate = bytes;
  addToTotal(bytes);
}

void GW_resetImageCache() {
  CacheState& s = cache();
  if (s.listMade) LL_clear(&s.list, deleteEntry);
  s.keys.clear();
  s.total = 0;
  s.entryBoundLogged = false;
  s.bytesRead = nullptr;
  s.decoders = kNoDecoders;
  s.hooks = kDefaultImageHooks;
}

void GW_registerImageHooks() {
  DrawHooks& hooks = DRAW_hooks();
  hooks.drawImage = [](const char* name, int32_t x, int32_t y, int32_t w, int32_t h) {
    return GW_DrawImage(name, x, y, w, h, 0, 0, 0, 0.0) != 0;
  };
  hooks.imageCacheHoldsSeveral = [] { return GW_ImageCacheCount() > 1; };
  hooks.clearImageCache = GW_ClearImageCache;
}
