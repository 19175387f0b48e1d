#pragma once
// Pictures of the drawing layer as the image decoders see them: the image
// entry a picture is decoded into, the request a decoder is given, drawing
// into an entry's own bitmap, a row writer for decoded pixels and the one size
// limit every decoder checks before it allocates anything for a picture.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/file_handle.h"
#include "draw/draw_context.h"

// Largest picture a decoder accepts: each side at most 8192 pixels and at most
// 32 Mi pixels in all. Header sizes are checked as 64-bit products, so no
// width x height x bytes can overflow on the way to an allocation.
constexpr int64_t IMAGE_MAX_SIDE = 8192;
constexpr int64_t IMAGE_MAX_PIXELS = int64_t(32) << 20;

// True when a picture of width x height may be decoded (both sides at least 1).
// The fuzz build lowers the pixel limit so that its inputs stay small.
bool GW_ImageSizeAllowed(int64_t width, int64_t height);
// The same with a line when refused ("Picture of W x H refused"), for a decoder
// that read the size from a file. Whether the cache keeps it, and at what size,
// is decided when its memory is taken (GW_PrepareImage).
bool GW_PictureSizeAllowed(int64_t width, int64_t height);

// The work one JPEG may buy: the blocks its scans visit together, as a multiple of
// the blocks of its frame. The usual progressive scripts visit each block five or
// six times; a file of many cheap scans over a large frame would otherwise cost
// seconds for a few kilobytes. As every scan visits at least a component's blocks,
// this bounds the number of scans too.
constexpr int64_t IMAGE_MAX_JPEG_VISITS_PER_BLOCK = 16;

// Alpha kinds of an entry.
constexpr int32_t IMAGE_ALPHA_NONE = 0;
constexpr int32_t IMAGE_ALPHA_SYSTEM = 2;  // sysImage is 32-bit with premultiplied alpha
constexpr int32_t IMAGE_ALPHA_MASK = 3;    // `pixels` holds one alpha byte per pixel

struct ImageMaskFree {
  void operator()(uint8_t* p) const { std::free(p); }
};
// An alpha mask from the C runtime heap: width x height bytes, rows top-down,
// 0 transparent ... 255 opaque.
using ImageMask = std::unique_ptr<uint8_t[], ImageMaskFree>;

// A decoded picture.
struct ImageEntry {
  std::string name;            // as requested; the cache key (case-insensitive)
  uint32_t sizeEstimate = 0;   // width x height x bytesPerPixel + name length + 169
  pgfx::Surface bitmap;        // the picture at the screen's depth; null while none
  int32_t x = 0;               // position of the request that made the entry
  int32_t y = 0;
  int32_t width = 0;           // 0 until known
  int32_t height = 0;
  int32_t failures = 0;        // 0 loaded; 1 or 2 a placeholder retried at its next use
  uint32_t created = 0;        // tick at creation
  int32_t transparentColor = -1;  // ColorRef shown as transparent; -1 none
  int32_t alphaKind = IMAGE_ALPHA_NONE;
  ImageMask pixels;            // alpha mask of IMAGE_ALPHA_MASK
  pgfx::Surface sysImage;      // a picture the system decoded with alpha
  uint8_t* bits = nullptr;     // pixel memory of `bitmap` (first byte of the bottom row)
  uint32_t nameKey = 0;        // hash of the lower-cased name, set by the cache for its look-ups
  int32_t shownInFrame = 0;    // the frame count + 1 of the frame that last showed it; 0 never
  // A placeholder of a picture refused for the room it needs (its bytes): tried again
  // only once the cache can make that room, so it is not fetched every frame meanwhile.
  uint32_t refusedBytes = 0;
  // The copy kept of the picture (width x height): the whole picture, or, when that
  // does not fit the cache, the copy of one box: the whole picture scaled to
  // copyWidth x copyHeight as a stretched draw samples it, or (copyCropped) its
  // top-left copyWidth x copyHeight part of the picture scaled to copyScaledWidth x
  // copyScaledHeight (0: its own size), the part of a box that shows it so on a scaled
  // page. A copy draws only the boxes it shows as the whole picture would
  // (GW_ImageServesBox); a file may have several.
  int32_t copyWidth = 0;
  int32_t copyHeight = 0;
  bool copyCropped = false;
  int32_t copyScaledWidth = 0;
  int32_t copyScaledHeight = 0;
  // The box it was drawn in during frame boxFrame and how: 1 stretched, 0 not, 2
  // several boxes in that frame, -1 not yet drawn. A whole picture may be made that
  // box's copy when another picture of that frame needs the room.
  int32_t boxFrame = 0;
  int32_t boxWidth = 0;
  int32_t boxHeight = 0;
  int8_t boxStretched = -1;
  int32_t boxShownWidth = 0;  // the part of that box that showed it
  int32_t boxShownHeight = 0;
  // The file's bytes, on an entry of its own without picture: held from a size
  // query, and while the file's pictures are kept as copies, so that a box needing
  // more detail is decoded again without fetching the file again.
  std::vector<uint8_t> encoded;
};

constexpr uint8_t IMAGE_SIZE_ONLY = 0x01;      // ImageRequest::flags: report the size, decode nothing
constexpr uint32_t IMAGE_NO_TRANSPARENT = 0xFFFFFFFFu;

// What a decoder is asked to load; built on the caller's stack.
struct ImageRequest {
  const char* name = nullptr;
  int16_t x = 0;  // box position (where a decoder without an entry draws)
  int16_t y = 0;
  int16_t w = 0;  // box size in, the picture's size out
  int16_t h = 0;
  uint8_t stretch = 0;  // the box shows the picture stretched (else its top-left part)
  // Stretched, only the box's top-left shownW x shownH part shows (0: all of it).
  int16_t shownW = 0;
  int16_t shownH = 0;
  int32_t frame = 0;  // image number inside the file (GIF)
  uint8_t flags = 0;
  uint8_t hasTransparent = 0;
  uint8_t transparentIndex = 0;
  uint32_t transparentColor = IMAGE_NO_TRANSPARENT;  // ColorRef; IMAGE_NO_TRANSPARENT none
  ImageEntry* entry = nullptr;  // the entry to fill; null: the decoder makes one
  // The entry made for this request (GW_PrepareImage, or a decoder's
  // GW_NewImage); `entry` points at it. The caller takes it over.
  std::unique_ptr<ImageEntry> created;
  // The file's bytes when the front end holds them already (null: the decoder opens
  // the file by its name; empty: the file could not be read and is not opened again).
  const std::vector<uint8_t>* bytes = nullptr;
};

// The picture file of a request, for reading: a stream over the bytes the front end
// holds, else (no bytes) the file opened by name ("rb"); none when the front end's
// read failed. Decoders open their input with it.
FileHandle GW_OpenPictureFile(const ImageRequest* request);

// The copy of a picture of width x height that shows a box as the whole picture
// would: the box w x h, stretched or not, of which the top-left shownW x shownH part
// shows (0: all). A box showing all of the picture stretched takes it scaled to the box
// (per side no larger than the picture); one showing a part, its top-left part of the
// picture scaled to the size it is drawn at (unstretched: its own).
struct ImageCopy {
  int32_t width = 0;
  int32_t height = 0;
  bool cropped = false;
  int32_t scaledWidth = 0;  // cropped: the picture's size it is cut from (0: its own)
  int32_t scaledHeight = 0;
};
ImageCopy GW_ImageCopyForBox(int32_t width, int32_t height, int32_t w, int32_t h, bool stretch, int32_t shownW = 0,
                             int32_t shownH = 0);

// The size the picture is scaled to before the entry's copy is taken of it.
inline int32_t GW_ImageScaledWidth(const ImageEntry* e) {
  return !e->copyCropped ? e->copyWidth : e->copyScaledWidth > 0 ? e->copyScaledWidth : e->width;
}
inline int32_t GW_ImageScaledHeight(const ImageEntry* e) {
  return !e->copyCropped ? e->copyHeight : e->copyScaledHeight > 0 ? e->copyScaledHeight : e->height;
}

// True when the entry keeps a copy other than its picture.
inline bool GW_ImageReduced(const ImageEntry* e) {
  return e->copyWidth != e->width || e->copyHeight != e->height || GW_ImageScaledWidth(e) != e->width ||
         GW_ImageScaledHeight(e) != e->height;
}

// True when drawing the entry into a box of w x h (stretched or not, its top-left
// shownW x shownH showing) shows what the whole picture would: it is whole, or a copy
// of the box's kind cut from the same scaled picture and at least as large as it needs.
inline bool GW_ImageServesBox(const ImageEntry* e, int32_t w, int32_t h, bool stretch, int32_t shownW = 0,
                              int32_t shownH = 0) {
  if (!GW_ImageReduced(e)) return true;
  const ImageCopy need = GW_ImageCopyForBox(e->width, e->height, w, h, stretch, shownW, shownH);
  if (need.cropped != e->copyCropped) return false;
  if (!need.cropped) return e->copyWidth == need.width && e->copyHeight == need.height;
  return (need.scaledWidth > 0 ? need.scaledWidth : e->width) == GW_ImageScaledWidth(e) &&
         (need.scaledHeight > 0 ? need.scaledHeight : e->height) == GW_ImageScaledHeight(e) &&
         e->copyWidth >= need.width && e->copyHeight >= need.height;
}

// width x height x bytesPerPixel + name length + 169 (saturating); by default the
// screen's depth, which the front end's bitmaps have.
uint32_t GW_ImageSizeEstimate(int64_t width, int64_t height, size_t nameLength, int32_t bytesPerPixel = 0);
// What a loaded entry takes: its bitmap, system picture and alpha mask as they are
// held, its name and the entry.
uint32_t GW_ImageEntryBytes(const ImageEntry* entry);

// A zeroed entry with a copy of the name, the position, the creation tick,
// no transparent colour and its size estimate; null when memory is short.
std::unique_ptr<ImageEntry> GW_NewImage(const char* name, int32_t x, int32_t y, int32_t width, int32_t height);

// The request's entry, made with GW_NewImage (the request's name and position)
// when it has none, for a picture of width x height, with the request's
// transparent colour when it has one. The copy kept is chosen here, where every
// decoder's picture takes its memory: the whole picture when the cache can make
// room for it, else a copy no larger than the request's box. A changed size drops
// the old bitmap and mask. Null when the size is over the limit, when not even the
// box's copy finds room (GW_ImageRoomRefused tells it) or memory is short.
ImageEntry* GW_PrepareImage(ImageRequest* request, int32_t width, int32_t height);

// The copy of a picture of width x height that the cache can keep for a request's
// box (`boxW` x `boxH`, stretched or not, the top-left shownW x shownH showing; no
// box: only the whole picture), making room for it; `bytesPerPixel` as kept (0 the
// screen's). False (nothing dropped) when none fits: a copy larger than the whole
// cache is refused with a line, one that finds no room beside the pictures shown
// leaves GW_ImageRoomRefused set.
bool GW_ChooseImageCopy(int32_t width, int32_t height, int32_t boxW, int32_t boxH, bool stretch, size_t nameLength,
                        int32_t bytesPerPixel, const ImageEntry* keep, ImageCopy* copy, int32_t shownW = 0,
                        int32_t shownH = 0);

// Gives the entry a zeroed alpha mask of its size and alpha kind 3; false (and
// no mask) when the size is over the limit or memory is short.
bool GW_AllocAlphaMask(ImageEntry* entry);

// Redirects all drawing into the entry's bitmap, made at the screen's depth
// (and at the size of its copy) when the entry has none. An entry kept reduced
// takes its pixels through the row writers below, which sample the rows and
// columns given in the picture's own coordinates into the copy. The outermost level saves and clears the clip list.
// At most two levels redirect; every call must be paired with
// GW_EndImageDraw. False when nothing was redirected (no back buffer, no
// entry, a size over the limit, no memory, too deep): drawing then still goes
// to the previous target.
bool GW_BeginImageDraw(ImageEntry* entry);
// Ends the innermost redirection; with `copy` the picture is copied to its
// position in the restored target. Decoders pass 0.
void GW_EndImageDraw(ImageEntry* entry, int32_t copy);
// GW_BeginImageDraw for a decoder that writes the picture's rows from the top,
// each whole: a bitmap made here is not cleared first. End it with
// GW_EndImageRows, which clears the rows from `rows` (the count written) on in
// such a bitmap, so a picture cut short shows what a cleared one would.
bool GW_BeginImageRows(ImageEntry* entry);
void GW_EndImageRows(ImageEntry* entry, int32_t rows);
// Levels begun and not yet ended (0 outside any image draw).
int32_t GW_ImageDrawDepth();

// Pixel value that GW_SetPixelRow leaves untouched.
constexpr ColorRef GW_PIXEL_SKIP = 0xFFFFFFFFu;

// Sets pixels (x + i, y) to colours[i] for i < count: the same result as one
// GW_SetPixel per pixel (clip list, target bounds, native format), without
// the per-pixel cost. Entries of GW_PIXEL_SKIP are not drawn.
void GW_SetPixelRow(int32_t x, int32_t y, const ColorRef* colours, int32_t count);
// The memory of pixels x .. x + count - 1 of row y in the current target when a
// row may be stored there directly as native 32-bit 0x00RRGGBB values (the
// fourth byte 0): a 32-bit target of its own with no clip, the span inside it.
// Null otherwise; GW_SetPixelRow then does the job.
uint32_t* GW_DirectPixelRow(int32_t x, int32_t y, int32_t count);
// GW_DirectPixelRow for a whole picture at once: the rows of the current target
// as GW_DirectPixelRow would hand them out, row y starting at
// top + y * rowStep words. False (nothing set) when rows cannot be stored directly.
struct DirectPixelArea {
  uint32_t* top = nullptr;
  ptrdiff_t rowStep = 0;
  int32_t width = 0;
  int32_t height = 0;
};
bool GW_DirectPixelArea(DirectPixelArea* area);
// As GW_SetPixelRow for the colours table[indices[i]] (a 256-entry table):
// decoders of palette pictures hand their indices over as they are.
void GW_SetPixelRowIndexed(int32_t x, int32_t y, const uint8_t* indices, const ColorRef* table, int32_t count);
// As GW_SetPixelRow for colours given as 0xAARRGGBB words (the alpha byte is
// not drawn): renderers that compose in that order hand their rows over as they are.
void GW_SetPixelRowArgb(int32_t x, int32_t y, const uint32_t* argb, int32_t count);
