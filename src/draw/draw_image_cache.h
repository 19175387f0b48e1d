#pragma once
// The image front end: pictures named by pages are looked up in the image
// cache, loaded by their extension with a decoder (or the system's decoders)
// when missing, and drawn into a box of the back buffer. Image lists
// ("a.svg|a.png") give alternatives. The cache keeps what it holds within
// `img_mem_max`, the pictures of the frame being shown first.
//
// The decoders live in the imaging library, which builds on this one: they
// reach the front end through a table filled at start-up (IMG_decoders).
#include <cstddef>
#include <cstdint>

#include "draw/draw_image.h"

struct LinkedList;

// ---------------------------------------------------------------- decoders
// One slot per file kind; the defaults decode nothing (-1).
struct ImageDecoderTable {
  // 0 decoded into the request's entry; 1 failed; -1 failed and nothing else may try.
  int32_t (*svg)(ImageRequest* request);
  // 0 decoded; any other value failed.
  int32_t (*bmp)(ImageRequest* request);
  int32_t (*gif)(ImageRequest* request);
  int32_t (*jpeg)(ImageRequest* request);
  int32_t (*rle)(ImageRequest* request);
  int32_t (*png)(ImageRequest* request);
  // An X bitmap: its set bits black, the others transparent.
  int32_t (*xbm)(ImageRequest* request);
  // 1 with the document size of an SVG file, without rendering it.
  int32_t (*svgSize)(const char* name, int16_t* width, int16_t* height);
};
ImageDecoderTable& IMG_decoders();

// Services of later modules the front end calls; safe defaults.
struct ImageHooks {
  // Last HTTP status of the request engine (0 before any request), and its reset.
  int32_t (*lastHttpStatus)();
  void (*resetHttpStatus)();
  // True while a CoDeSys V2 target whose project files come zipped is active.
  bool (*compressedProjectFiles)();
  // Makes a file of such a project available locally; 1 when it is.
  int32_t (*fetchCompressedFile)(const char* name);
  // True while the picture's file is still coming from its server (its transfer goes
  // on across cycles, a redraw is asked once it has come): nothing of it is drawn yet.
  bool (*pictureComing)(const char* name);
};
ImageHooks& IMG_hooks();

// ---------------------------------------------------------------- cache
// Adds the entry (ownership passes to the cache): 1 when added; 0 for null and
// for "nocache..." names, which are freed at once.
int32_t GW_CacheImage(ImageEntry* entry);
// The newest entry of that name (any case) whose size matches; a 0 argument
// or a 0 size in the entry matches any. Null when none.
ImageEntry* GW_FindImage(const char* name, int32_t width, int32_t height);
// The newest entry of that name becomes a placeholder at the oldest end,
// loaded again at its next use; 1 when found.
int32_t GW_UncacheImage(const char* name);
// Releases the pictures of the entry; with `remove` also the entry itself (it
// must no longer be in the cache), else it stays as a placeholder (failures 1)
// and the cache total loses its size estimate.
void GW_FreeImage(ImageEntry* entry, bool remove);
// Frees every entry.
void GW_ClearImageCache();
// Moves the entry to the oldest end of the cache; the entry, or null when it is not cached.
ImageEntry* LL_moveImageToFront(ImageEntry* entry);
// Entries the cache holds at most, failure placeholders included.
constexpr int32_t IMAGE_CACHE_MAX_ENTRIES = 4096;
// Entries cached and the sum of their size estimates.
int32_t GW_ImageCacheCount();
uint32_t GW_ImageCacheTotal();
// The limit in bytes img_mem_max stands for: 0 is 100 MiB, 0xFFFFFFFF (-1) none.
uint32_t GW_ImageCacheLimit();
// Makes room for a picture of `bytes` about to be decoded: when the cache would
// pass its limit with it, the oldest pictures leave until it fits, except `keep`
// (the placeholder being reloaded), those being drawn into and those the frame
// being drawn shows. False, and nothing dropped, when that cannot make the room:
// the picture is then refused (GW_ImageRoomRefused tells it). Failure placeholders
// stay. So the pictures of one frame never take more than the limit, and never
// push each other out. With `spareLastFrame` the pictures the frame before showed
// stay too (a box drawn before them in this frame would otherwise push out what it
// shows next), and so do the bytes held for the copies shown; without it those
// bytes give way to the pictures of the frame.
bool GW_MakeRoomForImage(uint32_t bytes, const ImageEntry* keep, bool spareLastFrame = false);
// Makes room for `bytes` by keeping pictures held whole, and drawn in one box in
// this frame, at that box's copy (the box then shows what it showed), as far as that
// and dropping what GW_MakeRoomForImage may drop make the room. Nothing is decoded
// or fetched for it. False, and nothing changed, when it cannot. With `bytesStay`
// (room for a file's bytes) the bytes held for copies shown stay.
bool GW_ShrinkImagesForRoom(uint32_t bytes, const ImageEntry* keep, bool bytesStay = false);
// The picture as the cache keeps it for that copy: itself when whole, its top-left
// part, or scaled as a stretched draw samples it (smoothly for pictures with alpha,
// as they are drawn). Null when memory is short.
pgfx::Surface GW_ImageCopyOf(const pgfx::Surface& picture, const ImageCopy& copy);
// The entry is drawn in that box (of which the top-left shownW x shownH shows, 0 all)
// in this frame.
void GW_noteImageBox(ImageEntry* entry, int32_t w, int32_t h, uint8_t stretch, int32_t shownW = 0,
                     int32_t shownH = 0);
// Whether GW_MakeRoomForImage could make that room now; drops nothing.
bool GW_ImageRoomPossible(uint32_t bytes, const ImageEntry* keep);
// The bytes the last GW_MakeRoomForImage refused to make room for (0 none, or
// after GW_resetImageRoomRefusal).
uint32_t GW_ImageRoomRefused();
void GW_resetImageRoomRefusal();
// After a frame: past the limit (a picture weighs what it takes once loaded), the
// oldest pictures the frame did not show leave until the cache is within it.
void GW_TrimImageCacheAfterFrame();
// The entry is shown in the frame being drawn.
void GW_noteImageShown(ImageEntry* entry);
// True while the entry is a target of GW_BeginImageDraw.
bool GW_ImageDrawUses(const ImageEntry* entry);
// The cache list itself (tests walk it).
const LinkedList* GW_ImageCacheList();

// ---------------------------------------------------------------- front end
// Draws the picture into the box (stretched when `stretch`), rotated by
// `angle` degrees about (cx, cy) when the angle is not 0. 1 when drawn or
// nothing needed drawing, 0 when the picture failed to load. Stretched with a
// shownW x shownH (0: all), only that top-left part of the box shows, turned with it.
int32_t GW_DrawImage(const char* name, int32_t x, int32_t y, int32_t w, int32_t h, uint8_t stretch, int32_t cx,
                     int32_t cy, double angle, int32_t shownW = 0, int32_t shownH = 0);
// As GW_DrawImage for a name or an image list; 0 for no name or an empty box.
int32_t DRAW_image(const char* name, int32_t x, int32_t y, int32_t w, int32_t h, uint8_t stretch, int32_t cx,
                   int32_t cy, double angle);
int32_t DRAW_imageAt(const char* name, int32_t x, int32_t y, int32_t w, int32_t h, uint8_t stretch);
// One name: GW_DrawImage with the error box held back; an .xbm file at its own
// scale from the box's corner, unrotated.
int32_t DRAW_imageOne(const char* name, int32_t x, int32_t y, int32_t w, int32_t h, uint8_t stretch, int32_t cx,
                      int32_t cy, double angle, int32_t shownW = 0, int32_t shownH = 0);
// A name or an image list drawn at drawnW x drawnH from the corner of the box w x h,
// of which only the part inside the box shows (turned with it): an unstretched
// picture on a scaled page.
int32_t DRAW_imagePart(const char* name, int32_t x, int32_t y, int32_t w, int32_t h, int32_t drawnW, int32_t drawnH,
                       int32_t cx, int32_t cy, double angle);
// 1 and the picture's size (loading it into the cache when needed), else 0.
int32_t GW_GetImageSize(const char* name, int16_t size[2]);
// An SVG's document size without the cache; other names as GW_GetImageSize.
int32_t GW_QueryImageSize(const char* name, int16_t size[2]);
// Loads the request's file by its extension into request->entry, kept as the
// copy the cache chooses for the request's box; 1 when the entry holds the
// picture, 0 on failure. Decoders draw into nothing but the entry. The caller
// draws the entry.
int32_t GW_LoadImageFile(ImageRequest* request, uint8_t stretch, int32_t cx, int32_t cy, double angle);

// ---------------------------------------------------------------- blits
// Copies the entry's bitmap into the box: 0 without entry or bitmap, else 1.
int32_t GW_BlitImage(const ImageEntry* entry, int32_t x, int32_t y, int32_t w, int32_t h, uint8_t stretch);
// Copies the picture of `source` (the entry's bitmap) into the box through
// masks: pixels of the transparent colour keep the destination.
void GW_BlitTransparent(const pgfx::Dc& source, int32_t x, int32_t y, int32_t w, int32_t h, const ImageEntry* entry,
                        uint8_t stretch, int32_t transparentColour);
// Pixel by pixel with the entry's alpha or transparent colour, rotated by
// `angle` degrees about (cx, cy); 1 drawn, 0 failed. With drawnW x drawnH the held
// picture is drawn at that size from the box's corner, only its part in the box.
int32_t GW_BlitImageRotated(const ImageEntry* entry, int32_t x, int32_t y, int32_t w, int32_t h, uint8_t stretch,
                            int32_t cx, int32_t cy, double angle, int32_t drawnW = 0, int32_t drawnH = 0);
// Copies (x, y, w, h) of the bitmap to the same place of the back buffer.
void GW_BlitBitmap(const pgfx::Surface& bitmap, int32_t x, int32_t y, int32_t w, int32_t h);
// Draws the entry's system image into the box; true when drawn.
bool GW_DrawSystemImage(const ImageEntry* entry, int32_t x, int32_t y, int32_t w, int32_t h, uint8_t stretch);

// ---------------------------------------------------------------- system decoders
// Largest file the system decoders read.
constexpr size_t IMAGE_MAX_SYSTEM_FILE = size_t(64) << 20;
// What a file may cost the system's decoders, from its structure: a PNG whose
// compressed data holds more than its rows, or whose compressed texts and colour
// profiles inflate to more than IMAGE_MAX_PNG_ANCILLARY_BYTES in all (the decoder
// inflates each, up to 1,000 of 8 MB), or a JPEG whose scans visit more blocks
// than a picture may take (IMAGE_MAX_JPEG_VISITS_PER_BLOCK), is refused with a
// line; so is an icon or cursor whose first picture is such a PNG. Other files pass.
constexpr uint64_t IMAGE_MAX_PNG_ANCILLARY_BYTES = uint64_t(4) << 20;
bool GW_PngWorkAllowed(const uint8_t* bytes, size_t length);
bool GW_IconWorkAllowed(const uint8_t* bytes, size_t length);
bool GW_JpegWorkAllowed(const uint8_t* bytes, size_t length);
// Decodes the entry's file with the system's decoders: the bitmap at the
// screen's depth, or a null surface (a PNG then lands in `sysImage`).
pgfx::Surface GW_DecodeSystemImage(ImageEntry* entry);
// The same for a request: from the bytes it holds (else the file), kept as the
// copy the cache chooses for the request's box (the entry's copy fields tell it).
pgfx::Surface GW_DecodeSystemImageFor(ImageEntry* entry, const ImageRequest* request);
// A picture file's bytes, read whole through the file layer (at most
// IMAGE_MAX_SYSTEM_FILE); empty when it cannot be read or is larger (said with a
// line, unless `quiet`; `tooLarge` tells it when asked).
std::vector<uint8_t> GW_ReadPictureFile(const char* name, bool* tooLarge = nullptr, bool quiet = false);
// PNG bytes into the entry's system image, premultiplied (alpha kind 2); 1 on success.
int32_t GW_DecodePngBySystem(ImageEntry* entry, const uint8_t* bytes, size_t length);
// Encoded bytes into a 32-bit image with straight alpha; false when they do not
// decode or declare a size over the picture limit.
bool GW_LoadSystemImageFromMemory(const uint8_t* bytes, size_t length, pgfx::Surface* image);
// c = (c * a + 127) / 255 for every pixel whose alpha is not 255: 0; -1
// without an image; 0 and unchanged for images other than 32-bit with alpha.
int32_t GW_PremultiplyAlpha(pgfx::Surface* image);
// System images (premultiplied 32-bit): 0 drawn, -1 no image, -2 refused.
int32_t GW_SysImageDraw(const pgfx::Surface& image, pgfx::Dc& dc, int32_t x, int32_t y);
int32_t GW_SysImageStretch(const pgfx::Surface& image, int32_t x, int32_t y, int32_t w, int32_t h);
int32_t GW_SysImageDrawPart(const pgfx::Surface& image, int32_t x, int32_t y, int32_t w, int32_t h);
int32_t GW_SysImageFree(pgfx::Surface* image);

// Puts the front end into the drawing layer's hooks (loading-box picture,
// the cache clear after a frame).
void GW_registerImageHooks();
