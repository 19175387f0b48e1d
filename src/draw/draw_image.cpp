#include "draw/draw_image.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "core/clock.h"
#include "core/config_record.h"
#include "core/linked_list.h"
#include "core/log.h"
#include "draw/draw_image_cache.h"
#include "draw/draw_internal.h"
#include "draw/draw_prim.h"

namespace {

#ifdef LV_IMAGE_LIMIT_PIXELS
constexpr int64_t kPixelLimit = LV_IMAGE_LIMIT_PIXELS;
#else
constexpr int64_t kPixelLimit = IMAGE_MAX_PIXELS;
#endif

constexpr int32_t kMaxLevels = 2;

// An entry kept reduced: where the rows and columns of the picture go in its copy.
struct Sampling {
  std::vector<int32_t> rowOf;   // per picture row: the copy's first row, or -1
  std::vector<int32_t> rowsOf;  // per picture row: the copy's rows taken from it
  std::vector<int32_t> column;  // per copy column: the picture's column
  std::vector<ColorRef> row;    // the copy row being written
};

struct DrawLevel {
  bool redirected = false;
  ImageEntry* entry = nullptr;
  std::unique_ptr<pgfx::Dc> savedDc;
  uint8_t* savedBits = nullptr;
  bool uncleared = false;  // the bitmap was made here for a row writer and not cleared
  std::unique_ptr<Sampling> sampling;
};

struct ImageDrawState {
  DrawLevel levels[kMaxLevels];
  int32_t depth = 0;
  int32_t tooDeep = 0;  // begins past the last level, each waiting for its end
  bool clipSaved = false;
  LinkedList* savedClipList = nullptr;
  // The target set aside while a decoder runs (GW_SetDecoderTargetAside).
  std::unique_ptr<pgfx::Dc> asideDc;
  uint8_t* asideBits = nullptr;
  bool aside = false;
  int32_t asideDepth = 0;
};

ImageDrawState& drawState() {
  static ImageDrawState s;
  return s;
}

uint32_t estimateSize(int64_t width, int64_t height, size_t nameLength, int32_t bytesPerPixel = 0) {
  int64_t bytes = int64_t(bytesPerPixel > 0 ? bytesPerPixel : DRAW_ctx().bytesPerPixel);
  int64_t area = std::max<int64_t>(width, 0) * std::max<int64_t>(height, 0);
  // Sizes that pass the limit stay far below 2^32; anything else saturates.
  if (area > IMAGE_MAX_SIDE * IMAGE_MAX_SIDE) return UINT32_MAX;
  int64_t total = area * bytes + int64_t(nameLength) + 169;
  return total > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(total);
}

void storeNative(pgfx::PixelFormat f, uint8_t* row, int32_t x, uint32_t v) {
  switch (f) {
    case pgfx::PixelFormat::Mono1: {
      uint8_t bit = uint8_t(0x80u >> (x & 7));
      if (v & 1u)
        row[x >> 3] |= bit;
      else
        row[x >> 3] &= uint8_t(~bit);
      return;
    }
    case pgfx::PixelFormat::Rgb555:
    case pgfx::PixelFormat::Rgb565:
      row[2 * x] = uint8_t(v);
      row[2 * x + 1] = uint8_t(v >> 8);
      return;
    case pgfx::PixelFormat::Bgr24:
      row[3 * x] = uint8_t(v);
      row[3 * x + 1] = uint8_t(v >> 8);
      row[3 * x + 2] = uint8_t(v >> 16);
      return;
    case pgfx::PixelFormat::Bgrx32:
      v &= 0x00FFFFFFu;
      std::memcpy(row + 4 * x, &v, 4);
      return;
    case pgfx::PixelFormat::Bgra32:
      std::memcpy(row + 4 * x, &v, 4);
      return;
  }
}

// ColorRef (0x00BBGGRR) to the 32-bit screen's native 0x00RRGGBB.
inline uint32_t nativeBgrx(ColorRef c) { return ((c & 0xFFu) << 16) | (c & 0xFF00u) | ((c >> 16) & 0xFFu); }

// The 32-bit row: n colours to out, GW_PIXEL_SKIP leaving its pixel as it is.
// Decoders hand whole rows here, so four pixels go at a time where SSE2 is there.
void writeBgrx32(uint8_t* out, const ColorRef* src, int32_t n) {
  int32_t i = 0;
#ifdef __SSE2__
  const __m128i skip = _mm_set1_epi32(-1);
  const __m128i green = _mm_set1_epi32(0x0000FF00);
  const __m128i low = _mm_set1_epi32(0x000000FF);
  for (; i + 4 <= n; i += 4) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i v = _mm_or_si128(_mm_or_si128(_mm_and_si128(c, green), _mm_slli_epi32(_mm_and_si128(c, low), 16)),
                                   _mm_and_si128(_mm_srli_epi32(c, 16), low));
    __m128i* dst = reinterpret_cast<__m128i*>(out + 4 * int64_t(i));
    const __m128i skipped = _mm_cmpeq_epi32(c, skip);
    if (_mm_movemask_epi8(skipped) == 0) {
      _mm_storeu_si128(dst, v);
    } else {
      const __m128i old = _mm_loadu_si128(dst);
      _mm_storeu_si128(dst, _mm_or_si128(_mm_and_si128(skipped, old), _mm_andnot_si128(skipped, v)));
    }
  }
#endif
  for (; i < n; ++i) {
    if (src[i] == GW_PIXEL_SKIP) continue;
    const uint32_t v = nativeBgrx(src[i]);
    std::memcpy(out + 4 * int64_t(i), &v, 4);
  }
}

// Writes colours[from - x .. to - x] to pixels from .. to - 1 of the row.
void writeSpan(const pgfx::DibView& dib, pgfx::PixelFormat format, int32_t y, int32_t x, const ColorRef* colours,
               int32_t from, int32_t to) {
  uint8_t* row = dib.row(y);
  const ColorRef* src = colours + (int64_t(from) - x);
  if (format == pgfx::PixelFormat::Bgrx32) {
    writeBgrx32(row + 4 * int64_t(from), src, to - from);
    return;
  }
  for (int32_t i = from; i < to; ++i, ++src) {
    if (*src == GW_PIXEL_SKIP) continue;
    storeNative(format, row, i, pgfx::toNative(format, *src));
  }
}

}  // namespace

uint32_t GW_ImageSizeEstimate(int64_t width, int64_t height, size_t nameLength, int32_t bytesPerPixel) {
  return estimateSize(width, height, nameLength, bytesPerPixel);
}

uint32_t GW_ImageEntryBytes(const ImageEntry* entry) {
  if (entry == nullptr) return 0;
  uint64_t total = uint64_t(entry->name.size()) + 169 + entry->encoded.size();
  if (entry->bitmap) total += uint64_t(entry->bitmap.stride()) * uint64_t(entry->bitmap.height());
  if (entry->sysImage) total += uint64_t(entry->sysImage.stride()) * uint64_t(entry->sysImage.height());
  if (entry->pixels && entry->alphaKind == IMAGE_ALPHA_MASK)
    total += uint64_t(std::max(entry->width, 0)) * uint64_t(std::max(entry->height, 0));
  // A picture whose memory is not made yet (a decoder that draws later) weighs its copy.
  if (!entry->bitmap && !entry->sysImage && entry->encoded.empty())
    return estimateSize(entry->copyWidth, entry->copyHeight, entry->name.size());
  return total > UINT32_MAX ? UINT32_MAX : uint32_t(total);
}

bool GW_ImageSizeAllowed(int64_t width, int64_t height) {
  if (width < 1 || height < 1 || width > IMAGE_MAX_SIDE || height > IMAGE_MAX_SIDE) return false;
  return width * height <= kPixelLimit;
}

bool GW_PictureSizeAllowed(int64_t width, int64_t height) {
  if (GW_ImageSizeAllowed(width, height)) return true;
  LOG_print(1, "Picture of %lld x %lld refused\n", static_cast<long long>(width), static_cast<long long>(height));
  return false;
}

ImageCopy GW_ImageCopyForBox(int32_t width, int32_t height, int32_t w, int32_t h, bool stretch, int32_t shownW,
                             int32_t shownH) {
  if (w <= 0 || h <= 0) return ImageCopy{width, height, false};
  // Drawn at dw x dh from the box's corner, of which bw x bh shows.
  const int32_t dw = stretch ? w : width, dh = stretch ? h : height;
  const int32_t bw = stretch && shownW > 0 ? std::min(shownW, w) : w;
  const int32_t bh = stretch && shownH > 0 ? std::min(shownH, h) : h;
  // All of it shows: per side the smaller of box and picture, so that a stretch of
  // the copy into the box samples the same pixels a stretch of the whole picture does.
  if (bw >= dw && bh >= dh) return ImageCopy{std::min(dw, width), std::min(dh, height), false};
  // A part shows: that part of the picture as drawn, which then goes unscaled.
  return ImageCopy{std::min(bw, dw), std::min(bh, dh), true, stretch ? dw : 0, stretch ? dh : 0};
}

bool GW_ChooseImageCopy(int32_t width, int32_t height, int32_t boxW, int32_t boxH, bool stretch, size_t nameLength,
                        int32_t bytesPerPixel, const ImageEntry* keep, ImageCopy* copy, int32_t shownW,
                        int32_t shownH) {
  GW_resetImageRoomRefusal();
  const ImageCopy whole{width, height, false};
  const ImageCopy small = GW_ImageCopyForBox(width, height, boxW, boxH, stretch, shownW, shownH);
  const uint32_t wholeBytes = estimateSize(width, height, nameLength, bytesPerPixel);
  const uint32_t smallBytes = estimateSize(small.width, small.height, nameLength, bytesPerPixel);
  // A part of a magnified picture may take more than the whole picture: that is kept.
  const bool reducible = smallBytes < wholeBytes;
  const bool limited = cfg.img_mem_max != UINT32_MAX;
  const uint32_t limit = GW_ImageCacheLimit();
  // The cache gives way before the picture's memory is taken, not after the frame;
  // what finds no room beside the pictures the frame shows is refused. The whole
  // picture, then the box's copy, first beside what the frame before showed too: a
  // box drawn early in a frame would otherwise push out the pictures drawn after it,
  // each then fetched and decoded again.
  if (!limited || (wholeBytes <= limit && GW_MakeRoomForImage(wholeBytes, keep, true))) {
    *copy = whole;
    return true;
  }
  if (reducible && smallBytes <= limit && GW_MakeRoomForImage(smallBytes, keep, true)) {
    *copy = small;
    return true;
  }
  if (!reducible && wholeBytes <= limit && GW_MakeRoomForImage(wholeBytes, keep)) {
    *copy = whole;
    return true;
  }
  if (reducible && smallBytes <= limit && GW_MakeRoomForImage(smallBytes, keep)) {
    *copy = small;
    return true;
  }
  // Pictures shown held whole though drawn smaller give way to their box's copy.
  const ImageCopy least = reducible ? small : whole;
  const uint32_t leastBytes = reducible ? smallBytes : wholeBytes;
  if (leastBytes <= limit && GW_ShrinkImagesForRoom(leastBytes, keep)) {
    *copy = least;
    return true;
  }
  if ((reducible ? smallBytes : wholeBytes) > limit) {
    GW_resetImageRoomRefusal();
    LOG_print(1, "Picture of %lld x %lld refused: larger than the image cache (%u KB)\n",
              static_cast<long long>(width), static_cast<long long>(height), limit / 1024);
  }
  return false;
}

std::unique_ptr<ImageEntry> GW_NewImage(const char* name, int32_t x, int32_t y, int32_t width, int32_t height) {
  std::unique_ptr<ImageEntry> entry;
  try {
    entry = std::make_unique<ImageEntry>();
    if (name != nullptr) entry->name = name;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  entry->x = x;
  entry->y = y;
  entry->width = width;
  entry->height = height;
  entry->copyWidth = width;
  entry->copyHeight = height;
  entry->created = uint32_t(CLK_tickMs());
  entry->sizeEstimate = estimateSize(width, height, entry->name.size());
  return entry;
}

ImageEntry* GW_PrepareImage(ImageRequest* request, int32_t width, int32_t height) {
  if (request == nullptr || !GW_PictureSizeAllowed(width, height)) return nullptr;
  const size_t nameLength = std::strlen(request->name != nullptr ? request->name : "");
  ImageCopy copy;
  if (!GW_ChooseImageCopy(width, height, request->w, request->h, request->stretch != 0, nameLength, 0, request->entry,
                          &copy, request->shownW, request->shownH))
    return nullptr;
  ImageEntry* entry = request->entry;
  if (entry == nullptr) {
    request->created = GW_NewImage(request->name, request->x, request->y, width, height);
    entry = request->entry = request->created.get();
    if (entry == nullptr) return nullptr;
  }
  if (entry->width != width || entry->height != height || entry->copyWidth != copy.width ||
      entry->copyHeight != copy.height || entry->copyCropped != copy.cropped ||
      entry->copyScaledWidth != copy.scaledWidth || entry->copyScaledHeight != copy.scaledHeight) {
    // A bitmap or mask of another size would no longer match the picture.
    entry->bitmap = pgfx::Surface();
    entry->bits = nullptr;
    entry->pixels.reset();
    if (entry->alphaKind == IMAGE_ALPHA_MASK) entry->alphaKind = IMAGE_ALPHA_NONE;
  }
  entry->width = width;
  entry->height = height;
  entry->copyWidth = copy.width;
  entry->copyHeight = copy.height;
  entry->copyCropped = copy.cropped;
  entry->copyScaledWidth = copy.scaledWidth;
  entry->copyScaledHeight = copy.scaledHeight;
  if (request->transparentColor != IMAGE_NO_TRANSPARENT) entry->transparentColor = int32_t(request->transparentColor);
  return entry;
}

FileHandle GW_OpenPictureFile(const ImageRequest* request) {
  if (request == nullptr || request->name == nullptr) return FS_INVALID_HANDLE;
  if (request->bytes != nullptr) {
    // Empty: the front end could not read the file, which is not fetched again.
    if (request->bytes->empty() || request->bytes->size() > size_t(INT32_MAX)) return FS_INVALID_HANDLE;
    // A stream over a text reads that text only: here the bytes, not copied.
    const FileHandle h = FS_openMemoryStream("");
    if (MemoryStream* stream = FS_getMemoryStream(h); stream != nullptr) {
      stream->data = request->bytes->data();
      stream->len = int32_t(request->bytes->size());
      return h;
    }
  }
  return FS_open(request->name, "rb");
}

bool GW_ImageDrawUses(const ImageEntry* entry) {
  const ImageDrawState& s = drawState();
  for (int32_t i = 0; i < s.depth && i < kMaxLevels; ++i)
    if (s.levels[i].entry == entry) return true;
  return false;
}

bool GW_AllocAlphaMask(ImageEntry* entry) {
  // A mask follows the whole picture: a decoder with one is kept whole.
  if (entry == nullptr || !GW_ImageSizeAllowed(entry->width, entry->height) || GW_ImageReduced(entry)) return false;
  auto* mask = static_cast<uint8_t*>(std::calloc(size_t(entry->width) * size_t(entry->height), 1));
  if (mask == nullptr) return false;
  entry->pixels.reset(mask);
  entry->alphaKind = IMAGE_ALPHA_MASK;
  return true;
}

namespace {

bool beginImageDraw(ImageEntry* entry, bool rowWriter) {
  ImageDrawState& s = drawState();
  DrawContext& c = DRAW_ctx();
  if (s.depth >= kMaxLevels) {
    ++s.tooDeep;
    return false;
  }
  DrawLevel& level = s.levels[s.depth++];
  level = DrawLevel{};
  if ((!c.memDc && !s.aside) || entry == nullptr) return false;
  if (s.depth == 1) {
    s.savedClipList = c.clipList;
    s.clipSaved = true;
    c.clipList = nullptr;
    c.clipPos = nullptr;
    c.clipStarted = 0;
  }
  bool uncleared = false;
  if (!entry->bitmap) {
    const int32_t w = entry->copyWidth, h = entry->copyHeight;
    if (!GW_ImageSizeAllowed(w, h)) return false;
    pgfx::Surface bitmap = rowWriter ? pgfx::Surface::createDibUncleared(w, h, c.bitsPerPixel)
                                     : pgfx::Surface::createDib(w, h, c.bitsPerPixel);
    if (!bitmap) return false;
    entry->bitmap = bitmap;
    entry->bits = bitmap.dib().bits;
    uncleared = rowWriter;
  }
  std::unique_ptr<pgfx::Dc> imageDc;
  try {
    imageDc = std::make_unique<pgfx::Dc>(entry->bitmap);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (GW_ImageReduced(entry) && entry->bitmap.width() == entry->copyWidth &&
      entry->bitmap.height() == entry->copyHeight) {
    try {
      auto sampling = std::make_unique<Sampling>();
      sampling->rowOf.assign(size_t(std::max(entry->height, 0)), -1);
      sampling->rowsOf.assign(size_t(std::max(entry->height, 0)), 0);
      sampling->column.resize(size_t(entry->copyWidth));
      sampling->row.resize(size_t(entry->copyWidth));
      // As the stretching block copy picks them from the picture scaled (or not) to
      // the size the copy is cut from; a magnified picture row goes to several rows.
      auto pick = [](int32_t i, int32_t from, int32_t to) {
        return int32_t((int64_t(2 * i + 1) * from) / (int64_t(2) * to));
      };
      const int32_t sw = GW_ImageScaledWidth(entry), sh = GW_ImageScaledHeight(entry);
      for (int32_t r = entry->copyHeight - 1; r >= 0; --r) {
        const size_t y = size_t(pick(r, entry->height, sh));
        sampling->rowOf[y] = r;
        ++sampling->rowsOf[y];
      }
      for (int32_t col = 0; col < entry->copyWidth; ++col)
        sampling->column[size_t(col)] = pick(col, entry->width, sw);
      level.sampling = std::move(sampling);
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  GDW_ReleaseCachedObjects();
  imageDc->setBkMode(pgfx::BkMode::Transparent);
  level.redirected = true;
  level.entry = entry;
  level.savedDc = std::move(c.memDc);
  level.savedBits = c.bits;
  level.uncleared = uncleared;
  c.memDc = std::move(imageDc);
  c.bits = entry->bits;
  return true;
}

}  // namespace

bool GW_BeginImageDraw(ImageEntry* entry) { return beginImageDraw(entry, false); }

bool GW_BeginImageRows(ImageEntry* entry) { return beginImageDraw(entry, true); }

void GW_EndImageRows(ImageEntry* entry, int32_t rows) {
  ImageDrawState& s = drawState();
  if (s.tooDeep == 0 && s.depth > 0) {
    const DrawLevel& level = s.levels[s.depth - 1];
    if (level.redirected && level.uncleared && level.entry != nullptr) {
      // What a cleared bitmap would have shown below the last row written.
      const pgfx::DibView dib = level.entry->bitmap.dib();
      int32_t first = std::max(rows, 0);
      if (level.sampling != nullptr) {
        // The first row of the copy taken from a picture row not written.
        const std::vector<int32_t>& rowOf = level.sampling->rowOf;
        first = dib.height;
        for (size_t y = size_t(std::max(rows, 0)); y < rowOf.size() && first == dib.height; ++y)
          if (rowOf[y] >= 0) first = rowOf[y];
      }
      for (int32_t y = first; y < dib.height; ++y) std::memset(dib.row(y), 0, size_t(dib.stride));
    }
  }
  GW_EndImageDraw(entry, 0);
}

void GW_EndImageDraw(ImageEntry* /*entry*/, int32_t copy) {
  ImageDrawState& s = drawState();
  DrawContext& c = DRAW_ctx();
  if (s.tooDeep > 0) {
    --s.tooDeep;
    return;
  }
  if (s.depth == 0) return;
  DrawLevel& level = s.levels[s.depth - 1];
  if (level.redirected) {
    GDW_ReleaseCachedObjects();
    std::unique_ptr<pgfx::Dc> imageDc = std::move(c.memDc);
    c.memDc = std::move(level.savedDc);
    ImageEntry* e = level.entry;
    if (copy && c.memDc && e != nullptr) {
      while (GW_NextClipRect()) c.memDc->bitBlt(e->x, e->y, e->width, e->height, *imageDc, 0, 0);
    }
    c.bits = level.savedBits;
  }
  level = DrawLevel{};
  --s.depth;
  if (s.depth == 0 && s.clipSaved) {
    c.clipList = s.savedClipList;
    c.clipPos = nullptr;
    c.clipStarted = 0;
    s.clipSaved = false;
    s.savedClipList = nullptr;
  }
}

int32_t GW_ImageDrawDepth() {
  const ImageDrawState& s = drawState();
  return s.depth + s.tooDeep;
}

void GW_SetDecoderTargetAside(bool aside) {
  ImageDrawState& s = drawState();
  DrawContext& c = DRAW_ctx();
  // Nested loads keep the outermost one's target aside until it ends.
  if (aside ? s.asideDepth++ > 0 : (s.asideDepth == 0 || --s.asideDepth > 0)) return;
  if (aside) {
    s.asideDc = std::move(c.memDc);
    s.asideBits = c.bits;
    c.bits = nullptr;
  } else {
    c.memDc = std::move(s.asideDc);
    c.bits = s.asideBits;
    s.asideBits = nullptr;
  }
  s.aside = aside;
}

void GW_resetImageDrawState() { drawState() = ImageDrawState{}; }

namespace {

// True when a row may be written straight into the target's memory.
bool directTarget(const DrawContext& c) {
  const pgfx::Surface& target = c.memDc->surface();
  return target && !target.isShared() && !target.isLost() && !c.memDc->hasClip();
}

// Calls write(from, to) for each part of row y from x to x + count - 1 that
// one GW_SetPixel per pixel would reach (target bounds and clip list).
template <typename Write>
void forEachSpan(const DrawContext& c, const pgfx::DibView& dib, int32_t x, int32_t y, int32_t count, Write&& write) {
  if (y < 0 || y >= dib.height) return;
  const int64_t first = x;
  const int64_t last = int64_t(x) + count - 1;  // inclusive
  auto span = [&](int64_t lo, int64_t hi) {  // inclusive bounds
    lo = std::max<int64_t>({lo, first, 0});
    hi = std::min<int64_t>({hi, last, int64_t(dib.width) - 1});
    if (lo <= hi) write(int32_t(lo), int32_t(hi + 1));
  };
  LinkedList* list = c.clipList;
  if (list == nullptr) {
    span(first, last);
    return;
  }
  // A pixel on a clip rectangle's far edge belongs to it, as for GW_SetPixel.
  for (ListNode* node = list->count > 0 ? list->head : nullptr; node != nullptr; node = node->next) {
    auto* r = static_cast<const DrawRect*>(node->data);
    if (r == nullptr || y < r->y || y > int32_t(r->y) + r->h) continue;
    span(r->x, int64_t(r->x) + r->w);
  }
}

// The sampling of the entry being drawn into, when it is kept reduced.
Sampling* currentSampling() {
  ImageDrawState& s = drawState();
  if (s.tooDeep > 0 || s.depth == 0) return nullptr;
  DrawLevel& level = s.levels[s.depth - 1];
  return level.redirected ? level.sampling.get() : nullptr;
}

void setPixelRowUnsampled(int32_t x, int32_t y, const ColorRef* colours, int32_t count);

// Picture row y, of which pixels x .. x + count - 1 are given by colourAt(i), into
// the copy: the row it samples, if any, with the columns it takes.
template <typename ColourAt>
void writeSampled(Sampling& sampling, int32_t x, int32_t y, int32_t count, ColourAt colourAt) {
  if (y < 0 || size_t(y) >= sampling.rowOf.size() || count <= 0) return;
  const int32_t target = sampling.rowOf[size_t(y)];
  if (target < 0) return;
  const int64_t last = int64_t(x) + count;
  bool any = false;
  for (size_t col = 0; col < sampling.column.size(); ++col) {
    const int32_t from = sampling.column[col];
    if (from >= x && from < last) {
      sampling.row[col] = colourAt(int32_t(from - x));
      any = true;
    } else {
      sampling.row[col] = GW_PIXEL_SKIP;
    }
  }
  if (!any) return;
  for (int32_t r = 0; r < sampling.rowsOf[size_t(y)]; ++r)
    setPixelRowUnsampled(0, target + r, sampling.row.data(), int32_t(sampling.row.size()));
}

}  // namespace

void GW_SetPixelRow(int32_t x, int32_t y, const ColorRef* colours, int32_t count) {
  if (colours == nullptr) return;
  if (Sampling* sampling = currentSampling(); sampling != nullptr) {
    writeSampled(*sampling, x, y, count, [&](int32_t i) { return colours[i]; });
    return;
  }
  setPixelRowUnsampled(x, y, colours, count);
}

namespace {

void setPixelRowUnsampled(int32_t x, int32_t y, const ColorRef* colours, int32_t count) {
  DrawContext& c = DRAW_ctx();
  if (!c.memDc || colours == nullptr || count <= 0) return;
  if (!directTarget(c)) {
    // Targets that lock, report changes or clip on their own go pixel by pixel.
    for (int32_t i = 0; i < count; ++i)
      if (colours[i] != GW_PIXEL_SKIP) GW_SetPixel(x + i, y, colours[i]);
    return;
  }
  const pgfx::Surface& target = c.memDc->surface();
  const pgfx::DibView dib = target.dib();
  const pgfx::PixelFormat format = target.format();
  forEachSpan(c, dib, x, y, count, [&](int32_t from, int32_t to) { writeSpan(dib, format, y, x, colours, from, to); });
}

}  // namespace

uint32_t* GW_DirectPixelRow(int32_t x, int32_t y, int32_t count) {
  DrawContext& c = DRAW_ctx();
  if (!c.memDc || c.clipList != nullptr || count <= 0 || currentSampling() != nullptr || !directTarget(c))
    return nullptr;
  const pgfx::Surface& target = c.memDc->surface();
  if (target.format() != pgfx::PixelFormat::Bgrx32) return nullptr;
  const pgfx::DibView dib = target.dib();
  if (x < 0 || y < 0 || y >= dib.height || int64_t(x) + count > dib.width) return nullptr;
  return reinterpret_cast<uint32_t*>(dib.row(y)) + x;
}

bool GW_DirectPixelArea(DirectPixelArea* area) {
  DrawContext& c = DRAW_ctx();
  if (area == nullptr || !c.memDc || c.clipList != nullptr || currentSampling() != nullptr || !directTarget(c))
    return false;
  const pgfx::Surface& target = c.memDc->surface();
  if (target.format() != pgfx::PixelFormat::Bgrx32) return false;
  const pgfx::DibView dib = target.dib();
  if (dib.width <= 0 || dib.height <= 0) return false;
  area->top = reinterpret_cast<uint32_t*>(dib.row(0));
  area->rowStep = -ptrdiff_t(dib.stride / 4);
  area->width = dib.width;
  area->height = dib.height;
  return true;
}

void GW_SetPixelRowIndexed(int32_t x, int32_t y, const uint8_t* indices, const ColorRef* table, int32_t count) {
  DrawContext& c = DRAW_ctx();
  if (!c.memDc || indices == nullptr || table == nullptr || count <= 0) return;
  if (Sampling* sampling = currentSampling(); sampling != nullptr) {
    writeSampled(*sampling, x, y, count, [&](int32_t i) { return table[indices[i]]; });
    return;
  }
  const pgfx::Surface& target = c.memDc->surface();
  if (!directTarget(c) || target.format() != pgfx::PixelFormat::Bgrx32) {
    ColorRef colours[512];
    for (int32_t done = 0; done < count && int64_t(x) + done <= INT32_MAX; done += 512) {
      int32_t n = std::min(count - done, 512);
      for (int32_t i = 0; i < n; ++i) colours[i] = table[indices[done + i]];
      GW_SetPixelRow(x + done, y, colours, n);
    }
    return;
  }
  // The 32-bit screen: one lookup of the native value per pixel.
  uint32_t native[256];
  bool skips = false;
  for (int32_t i = 0; i < 256; ++i) {
    ColorRef t = table[i];
    skips |= t == GW_PIXEL_SKIP;
    native[i] = nativeBgrx(t);
  }
  const pgfx::DibView dib = target.dib();
  uint8_t* row = dib.row(y < 0 || y >= dib.height ? 0 : y);
  forEachSpan(c, dib, x, y, count, [&](int32_t from, int32_t to) {
    const uint8_t* idx = indices + (int64_t(from) - x);
    uint8_t* out = row + 4 * int64_t(from);
    const int32_t n = to - from;
    if (!skips) {
      for (int32_t i = 0; i < n; ++i) std::memcpy(out + 4 * i, &native[idx[i]], 4);
      return;
    }
    for (int32_t i = 0; i < n; ++i)
      if (table[idx[i]] != GW_PIXEL_SKIP) std::memcpy(out + 4 * i, &native[idx[i]], 4);
  });
}

void GW_SetPixelRowArgb(int32_t x, int32_t y, const uint32_t* argb, int32_t count) {
  DrawContext& c = DRAW_ctx();
  if (!c.memDc || argb == nullptr || count <= 0) return;
  if (Sampling* sampling = currentSampling(); sampling != nullptr) {
    writeSampled(*sampling, x, y, count, [&](int32_t i) {
      const uint32_t p = argb[i];
      return pgfx::rgb(uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p));
    });
    return;
  }
  const pgfx::Surface& target = c.memDc->surface();
  if (!directTarget(c) || target.format() != pgfx::PixelFormat::Bgrx32) {
    ColorRef colours[256];
    for (int32_t done = 0; done < count && int64_t(x) + done <= INT32_MAX; done += 256) {
      int32_t n = std::min(count - done, 256);
      for (int32_t i = 0; i < n; ++i) {
        uint32_t p = argb[done + i];
        colours[i] = pgfx::rgb(uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p));
      }
      GW_SetPixelRow(x + done, y, colours, n);
    }
    return;
  }
  // The 32-bit screen holds 0x00RRGGBB: the word without its alpha byte.
  const pgfx::DibView dib = target.dib();
  forEachSpan(c, dib, x, y, count, [&](int32_t from, int32_t to) {
    uint8_t* out = dib.row(y) + 4 * int64_t(from);
    const uint32_t* src = argb + (int64_t(from) - x);
    const int32_t n = to - from;
    int32_t i = 0;
#ifdef __SSE2__
    const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
    for (; i + 4 <= n; i += 4) {
      const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * int64_t(i)), _mm_and_si128(p, colour));
    }
#endif
    for (; i < n; ++i) {
      const uint32_t v = src[i] & 0x00FFFFFFu;
      std::memcpy(out + 4 * int64_t(i), &v, 4);
    }
  });
}
