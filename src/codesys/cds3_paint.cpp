/*
 * Interprets the controller's paint records: a run starts from emptied rectangle lists, gathers
 * the InvalidateRect areas, then hands each record to the handler its id selects. Handlers fetch
 * their payload through the bounded readers, where the ByteBuffer's length serves as read position
 * and a separate count measures from the record's start. One static drawing state links the
 * handlers: the render location selects the current pen-and-fill state, the clip list and whether
 * output goes to the V3 back buffer. The two rectangle lists live on heap 3, which the next run
 * clears, so their entries must not be kept beyond that.
 */
#include "codesys/cds3_paint.h"

#include <bit>
#include <cstring>
#include <memory>

#include "codesys/cds3_internal.h"
#include "codesys/cds3_paint_internal.h"
#include "codesys/cds3_session.h"
#include "core/codepage.h"
#include "core/heap.h"
#include "core/log.h"
#include "core/trace.h"
#include "draw/draw_frame.h"
#include "draw/draw_image.h"
#include "draw/draw_image_cache.h"
#include "draw/draw_prim.h"
#include "draw/gfx_font_cache.h"

namespace {

constexpr int32_t kUnknownLogLimit = 100;
// The record's own size word and its id, four bytes each; the size a record states includes them.
constexpr uint32_t kHeaderSize = 8;

// currentState points into this same object, so a copy of the struct would still refer to the
// states held here.
Cds3Drawing drawing{};
// Owns the picture; drawing.backBuffer is a plain pointer to it and has to be renewed or cleared
// together with it.
std::unique_ptr<ImageEntry> backBuffer;
int32_t unknownLogged = 0;

// Plain defaults: opaque white fill, black one-unit line, black text, no gradient. Both states
// start from the same values and so share one font entry.
Cds3DrawState resetState() {
  Cds3DrawState s{};
  s.fillEnabled = 1;
  s.lineStyle = 0;
  s.lineWidth = 1;
  s.fillAlpha = s.lineAlpha = s.textAlpha = 255;
  s.fillColor = 0xFFFFFF;
  s.lineColor = s.textColor = 0;
  s.font = GFX_getFont("Arial", 0, 12);
  s.gradient = GradientSpec{};
  s.gradient.kind = GRADIENT_NONE;
  return s;
}

// Redirects drawing into the V3 back buffer; a redirection that failed is ended
// at once, since every begin counts a level.
bool redirect() {
  if (!backBuffer) return false;
  // Must be looked at before the begin call, which may create the bitmap; afterwards a new one
  // could not be told from one that already holds a picture.
  const bool fresh = !backBuffer->bitmap;
  if (GW_BeginImageDraw(backBuffer.get())) {
    // Made only now (there was no screen buffer at the first view): the view's background.
    if (fresh) GW_FillRect(0, 0, backBuffer->width, backBuffer->height, DRAW_ctx().backgroundColor);
    return true;
  }
  GW_EndImageDraw(backBuffer.get(), 0);
  return false;
}

void trace1(const char* format, uint32_t id) {
  if (CDS3_tracing()) LOG_print(0, format, id);
}

bool alphaEnabled() {
  const Cds3Session* s = CDS3_session();
  return s != nullptr && s->alphaEnabled != 0;
}

// Skips to the value's alignment, counted from the record's start.
void align(ByteBuffer* r, uint32_t* consumed, uint32_t size) {
  // The outer remainder turns a full step into none: at count 10 a 4-byte value needs (4 - 2) % 4
  // = 2 bytes, at count 8 it needs (4 - 0) % 4 = 0.
  const uint32_t pad = (size - (*consumed % size)) % size;
  *consumed += pad;
  // The position stops at the buffer's end while the consumed count goes on, so a cut-off record
  // yields zeros from the readers instead of reading past the data.
  r->length = r->length + static_cast<int32_t>(pad) > r->capacity ? r->capacity : r->length + static_cast<int32_t>(pad);
}

// ---- the small handlers that change only the interpreter's state

void skipCommand(ByteBuffer*, uint32_t id, uint32_t, uint32_t*) { trace1("  %#.2x: SkipCommand\n", id); }

// Logs an id only when it differs from the last unknown one, so a run of equal ids gives one line
// while 45, 46, 45 gives three. The limit holds until CDS3_resetDrawing sets the count back.
void unknownCommand(ByteBuffer*, uint32_t id, uint32_t, uint32_t*) {
  trace1("  %#.2x: UNKNOWN COMMAND\n", id);
  if (id != drawing.lastUnknown) {
    drawing.lastUnknown = id;
    if (unknownLogged < kUnknownLogLimit) {
      ++unknownLogged;
      LOG_print(1, "CDS3: unknown command: %d\n", static_cast<int32_t>(id));
    }
  }
}

// The record holds left, top, right and bottom with the far edges included: 10 to 19 becomes a
// width of 19 - 10 + 1 = 10. Edges are first clamped to the page. Both passes use this, so the
// rectangle that clips is also the one that is blitted.
DrawRect readInvalidRect(ByteBuffer* r, uint32_t size, uint32_t* consumed) {
  int32_t v[4];
  for (int32_t& value : v) value = static_cast<int16_t>(CDS3_readU16(r, consumed));
  // Header and four 16-bit edges make 16 bytes; a record of 20 or more has another word, which is
  // read and dropped.
  if (size >= 20) CDS3_readU32(r, consumed);
  const DrawContext& c = DRAW_ctx();
  const int32_t limits[4] = {c.pageWidth, c.pageHeight, c.pageWidth, c.pageHeight};
  for (int i = 0; i < 4; ++i) v[i] = v[i] < 0 ? 0 : (v[i] > limits[i] ? limits[i] : v[i]);
  return DrawRect{static_cast<int16_t>(v[0]), static_cast<int16_t>(v[1]), static_cast<int16_t>(v[2] - v[0] + 1),
                  static_cast<int16_t>(v[3] - v[1] + 1)};
}

void invalidateRect(ByteBuffer* r, uint32_t, uint32_t size, uint32_t* consumed) {
  const DrawRect rect = readInvalidRect(r, size, consumed);
  if (CDS3_tracing())
    LOG_print(0, "  0x07: InvalidateRect %d %d %d %d\n", rect.x, rect.y, rect.w, rect.h);
  // Lays the stored background over the area before the foreground commands that follow draw on
  // it. While the background itself is being drawn there is nothing to copy yet.
  if (drawing.renderLocation != 1) CDS3_blitBackBuffer(rect.x, rect.y, rect.w, rect.h);
}

// Replaces the clip list with the parts of the invalidated rectangles inside the given one, so
// drawing stays within both. Entries of an earlier ClipRect are simply left behind; heap 3 gets
// them back at the next run.
void clipRect(ByteBuffer* r, uint32_t, uint32_t, uint32_t* consumed) {
  Cds3Drawing& d = drawing;
  LL_init(&d.clipRects);
  d.clipRects.allocator = MU_allocHeap3;
  d.clipRects.releaser = nullptr;
  int32_t v[4];
  for (int32_t& value : v) value = static_cast<int16_t>(CDS3_readU16(r, consumed));
  const int32_t left = v[0], top = v[1], right = v[2], bottom = v[3];
  d.clipOriginX = static_cast<int16_t>(left);
  d.clipOriginY = static_cast<int16_t>(top);
  for (ListNode* n = d.invalidRects.count > 0 ? d.invalidRects.head : nullptr; n != nullptr; n = n->next) {
    const auto* e = static_cast<const DrawRect*>(n->data);
    // Without overlap the entry adds nothing; if none overlaps, the list stays empty.
    if (e->x > right || e->x + e->w < left || e->y > bottom || e->y + e->h < top) continue;
    const int32_t x = e->x > left ? e->x : left;
    const int32_t y = e->y > top ? e->y : top;
    // The nearer right edge counts: an entry at x 10 with width 11, cut at right 15, gives 15 - 10
    // + 1 = 6.
    const int32_t w = (e->x + e->w < right ? e->x + e->w : right) - x + 1;
    const int32_t h = (e->y + e->h < bottom ? e->y + e->h : bottom) - y + 1;
    CDS3_addRect(&d.clipRects,
                 DrawRect{static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(w), static_cast<int16_t>(h)});
  }
  if (CDS3_tracing()) LOG_print(0, "  0x08: ClipRect %d %d %d %d\n", left, top, right, bottom);
  // Background drawing goes unclipped, since its picture must be whole for later blits of other
  // areas.
  if (d.renderLocation == 1) {
    d.currentState = &d.backgroundState;
    DRAW_ctx().clipList = nullptr;
  } else {
    d.currentState = &d.foregroundState;
    DRAW_ctx().clipList = &d.clipRects;
  }
}

// The edges are read for the trace alone; clipping falls back to the full list of invalidated
// rectangles, or to none in the background.
void unclipRect(ByteBuffer* r, uint32_t, uint32_t, uint32_t* consumed) {
  int32_t v[4];
  for (int32_t& value : v) value = static_cast<int16_t>(CDS3_readU16(r, consumed));
  if (CDS3_tracing()) LOG_print(0, "  0x09: UnClipRect %d %d %d %d\n", v[0], v[1], v[2], v[3]);
  CDS3_applyLocation();
}

void setRenderLocation(ByteBuffer* r, uint32_t, uint32_t, uint32_t* consumed) {
  Cds3Drawing& d = drawing;
  const uint16_t location = CDS3_readU16(r, consumed);
  trace1(location == 1 ? "  %#.2x: BACKGROUND\n" : "  %#.2x: FOREGROUND\n", 18);
  if (location == d.renderLocation) return;
  d.renderLocation = location == 1 ? 1 : 0;
  if (d.renderLocation == 1) {
    // The flag is set only when the redirection began, so that each later end call matches a
    // begin.
    if (!d.redirected && redirect()) d.redirected = 1;
  } else if (d.redirected) {
    GW_EndImageDraw(backBuffer.get(), 0);
    d.redirected = 0;
  }
  CDS3_applyLocation();
}

void setClientOptions(ByteBuffer* r, uint32_t, uint32_t, uint32_t* consumed) {
  const uint32_t options = CDS3_readU32(r, consumed);
  // Bit 1 switches alpha: options 6 turns it on, 5 turns it off. From then on CDS3_readColor
  // either passes the alpha byte on or reports 255.
  if (Cds3Session* s = CDS3_session()) s->alphaEnabled = (options & 2u) != 0 ? 1 : 0;
  if (CDS3_tracing()) LOG_print(0, "  0x2a: SetClientOptions %u\n", options);
}

void autoFontScaling(ByteBuffer* r, uint32_t, uint32_t, uint32_t* consumed) {
  const uint16_t option = CDS3_readU16(r, consumed);
  const uint32_t value = CDS3_readU32(r, consumed);
  // Neither flag is cleared here; the UTF-8 one changes how CDS3_readString8 treats every later
  // text.
  if (option == 4) drawing.autoFontScaling = 1;
  if (option == 8 && value != 0) drawing.textsUtf8 = 1;
}

void twoWords(ByteBuffer* r, uint32_t, uint32_t, uint32_t* consumed) {
  CDS3_readU32(r, consumed);
  CDS3_readU32(r, consumed);
}

// Ids that share a handler are told apart by the id passed to it. The skipped ids are listed so
// that they stay out of the unknown-command log; a handler need not read its payload, as the walk
// advances by the record's size.
Cds3Handler handlerOf(uint32_t id) {
  switch (id) {
    case 0: case 13: case 16: case 21: case 22: case 28: case 38: case 39: case 40: case 41: case 43:
      return skipCommand;
    case 1: case 60: return CDS3_cmdDrawRect;
    case 2: case 59: return CDS3_cmdDrawPolygon;
    case 3: case 11: return CDS3_cmdDrawText;
    case 4: return CDS3_cmdSetFill;
    case 5: return CDS3_cmdSetLine;
    case 6: case 117: return CDS3_cmdSetFont;
    case 7: return invalidateRect;
    case 8: return clipRect;
    case 9: return unclipRect;
    case 10: case 25: return CDS3_cmdOpenEditControl;
    case 12: return CDS3_cmdEditBoxResponse;
    case 14: case 15: return CDS3_cmdTooltip;
    case 17: return CDS3_cmdExecute;
    case 18: return setRenderLocation;
    case 19: return CDS3_cmdDrawImage;
    case 20: return CDS3_cmdExecuteClientProgram;
    case 23: return CDS3_cmdDrawButton;
    case 24: return CDS3_cmdSetCursor;
    case 26: return CDS3_cmdCreateNativeControl;
    case 27: return CDS3_cmdCallNativeControl;
    case 29: return CDS3_cmdShowNativeControl;
    case 30: return CDS3_cmdSetGradient;
    case 31: return CDS3_cmdDrawRectRelative;
    case 32: return CDS3_cmdStartMeasure;
    case 33: case 34: return CDS3_cmdMeasureString;
    case 35: return CDS3_cmdEndMeasure;
    case 36: return CDS3_cmdDrawPie;
    case 37: return CDS3_cmdSetVisualizationName;
    case 42: return setClientOptions;
    case 44: return CDS3_cmdDrawPoints;
    case 49: return CDS3_cmdImageNameTable;
    case 50: return twoWords;
    case 51: case 52: return CDS3_cmdMeasureChars;
    case 66: return autoFontScaling;
    default: return unknownCommand;
  }
}

// One walk over the records (pass 1 collects the invalidated rectangles); false
// when a record too short to advance ended it.
bool walk(ByteBuffer* r, uint32_t size, bool collect) {
  // 64 bits keep the sum from wrapping: offset 24 plus a record size of 0xFFFFFFF0 would become 8
  // in 32 bits and send the walk back.
  uint64_t start = 0;
  while (start < size) {
    // Each record is positioned from its stated size, so a handler that reads too little or too
    // much cannot shift the ones after it.
    r->length = static_cast<int32_t>(start);
    uint32_t consumed = 0;
    const uint32_t recordSize = CDS3_readU32(r, &consumed);
    const uint32_t id = CDS3_readU32(r, &consumed);
    if (recordSize < kHeaderSize) {
      // Such a record would never advance the walk: the run ends there, once told.
      if (!collect)
        LOG_error(0, "CDS3: paint record of size %u at offset %u ends the paint data\n", recordSize,
                  static_cast<uint32_t>(start));
      return false;
    }
    if (CDS3_tracing()) LOG_print(0, "CDS3: cmd: %d\n", static_cast<int32_t>(id));
    if (collect) {
      if (id == 7) CDS3_collectInvalidRect(r, recordSize, &consumed);
    } else {
      handlerOf(id)(r, id, recordSize, &consumed);
    }
    start += recordSize;
  }
  return true;
}

}  // namespace

Cds3Drawing& CDS3_drawing() { return drawing; }

bool CDS3_tracing() { return TRACE_on(trace::Cds3Paint); }

void CDS3_installPaintInterpreter() { CDS3_hooks().runPaintCommands = CDS3_runPaintBuffer; }

// ---------------------------------------------------------------- readers

uint8_t CDS3_readU8(ByteBuffer* r, uint32_t* consumed) {
  *consumed += 1;
  if (r->length >= r->capacity) return 0;
  return r->data[r->length++];
}

// With too few bytes left the position jumps to the end, so the following reads of this record
// give 0 as well.
uint16_t CDS3_readU16(ByteBuffer* r, uint32_t* consumed) {
  align(r, consumed, 2);
  *consumed += 2;
  if (r->capacity - r->length < 2) {
    r->length = r->capacity;
    return 0;
  }
  return BB_getU16(r);
}

uint32_t CDS3_readU32(ByteBuffer* r, uint32_t* consumed) {
  align(r, consumed, 4);
  *consumed += 4;
  if (r->capacity - r->length < 4) {
    r->length = r->capacity;
    return 0;
  }
  return BB_getU32(r);
}

float CDS3_readFloat(ByteBuffer* r, uint32_t* consumed) { return std::bit_cast<float>(CDS3_readU32(r, consumed)); }

// Turns 0xAARRGGBB into the drawing layer's 0x00BBGGRR: 0x80FF2010 gives colour 0x1020FF and alpha
// 128, or 255 while the session has alpha off.
ColorRef CDS3_readColor(ByteBuffer* r, uint32_t* consumed, uint8_t* outAlpha) {
  const uint32_t argb = CDS3_readU32(r, consumed);
  if (outAlpha != nullptr) *outAlpha = alphaEnabled() ? static_cast<uint8_t>(argb >> 24) : 255;
  return ((argb >> 16) & 0xFF) | (argb & 0xFF00) | ((argb & 0xFF) << 16);
}

// The reader passes over the whole text even where less is kept: at most 8191 bytes reach the
// static buffer, and dest cuts further. That buffer is shared by all calls, which relies on the
// single worker thread.
void CDS3_readString8(ByteBuffer* r, uint32_t* consumed, char* dest, uint32_t n, uint32_t destSize) {
  static char raw[8192];
  const uint32_t available = r->capacity > r->length ? static_cast<uint32_t>(r->capacity - r->length) : 0;
  const uint32_t readable = n < available ? n : available;
  const uint32_t kept = readable < sizeof raw - 1 ? readable : sizeof raw - 1;
  std::memcpy(raw, r->data + r->length, kept);
  raw[kept] = '\0';
  r->length += static_cast<int32_t>(readable);
  *consumed += n;
  if (destSize == 0) return;
  if (drawing.textsUtf8) {
    const uint32_t copied = kept < destSize - 1 ? kept : destSize - 1;
    std::memcpy(dest, raw, copied);
    dest[copied] = '\0';
  } else {
    CP_to8BitUtf8(dest, raw, static_cast<int>(destSize));
  }
}

void CDS3_readString16(ByteBuffer* r, uint32_t* consumed, char* dest, uint32_t n, uint32_t destSize) {
  uint32_t used = 0;
  if (destSize > 0) dest[0] = '\0';
  for (uint32_t i = 0; i < n; ++i) {
    if (r->length >= r->capacity) {
      // Nothing more to read: count the rest as read.
      *consumed += 2 * (n - i);
      break;
    }
    const uint16_t unit = CDS3_readU16(r, consumed);
    char bytes[4];
    const int length = STR_utf8EncodeBmp(bytes, unit);
    // Strictly less, to leave room for the terminator. Once a character does not fit, a shorter
    // one after it must not slip in, hence the size set to 0 below.
    if (destSize > 0 && used + static_cast<uint32_t>(length) < destSize) {
      std::memcpy(dest + used, bytes, static_cast<size_t>(length));
      used += static_cast<uint32_t>(length);
      dest[used] = '\0';
    } else {
      destSize = 0;  // full: the rest is read and dropped
    }
  }
}

// The 16-bit length counts characters, not bytes, when the text is UTF-16.
void CDS3_readText(ByteBuffer* r, uint32_t* consumed, bool utf16, char* dest, uint32_t destSize) {
  const uint16_t length = CDS3_readU16(r, consumed);
  if (utf16)
    CDS3_readString16(r, consumed, dest, length, destSize);
  else
    CDS3_readString8(r, consumed, dest, length, destSize);
}

// ---------------------------------------------------------------- rectangles

int32_t CDS3_addRect(LinkedList* list, const DrawRect& rect) {
  // A rectangle inside an existing one is dropped, and one that encloses an entry takes its place.
  // Only the first match is handled, so the grown entry may cover others that remain; partial
  // overlaps are kept as separate entries.
  for (ListNode* n = list->count > 0 ? list->head : nullptr; n != nullptr; n = n->next) {
    auto* e = static_cast<DrawRect*>(n->data);
    if (e->x <= rect.x && e->y <= rect.y && e->x + e->w >= rect.x + rect.w && e->y + e->h >= rect.y + rect.h)
      return 1;
    if (rect.x <= e->x && rect.y <= e->y && rect.x + rect.w >= e->x + e->w && rect.y + rect.h >= e->y + e->h) {
      *e = rect;
      return 1;
    }
  }
  auto* copy = static_cast<DrawRect*>(list->allocator != nullptr ? list->allocator(sizeof(DrawRect)) : nullptr);
  if (copy == nullptr) return 0;
  *copy = rect;
  return LL_append(list, copy) != nullptr ? 1 : 0;
}

void CDS3_collectInvalidRect(ByteBuffer* r, uint32_t size, uint32_t* consumed) {
  CDS3_addRect(&drawing.invalidRects, readInvalidRect(r, size, consumed));
}

// Must run after each change of renderLocation, and again to drop the list a ClipRect has put in
// place.
void CDS3_applyLocation() {
  Cds3Drawing& d = drawing;
  if (d.renderLocation == 1) {
    d.currentState = &d.backgroundState;
    DRAW_ctx().clipList = nullptr;
  } else {
    d.currentState = &d.foregroundState;
    DRAW_ctx().clipList = &d.invalidRects;
  }
}

// ---------------------------------------------------------------- runs

void CDS3_runPaintCommands(ByteBuffer* r, uint32_t size) {
  Cds3Drawing& d = drawing;
  // Covers a run that comes before CDS3_resetDrawingState, or after CDS3_resetDrawing has cleared
  // the pointer.
  if (d.currentState == nullptr) {
    d.foregroundState = d.backgroundState = resetState();
    d.currentState = &d.foregroundState;
  }
  // The lists are emptied along with the heap that holds their entries; otherwise they would point
  // at memory the new run hands out again.
  for (LinkedList* list : {&d.invalidRects, &d.clipRects}) {
    LL_init(list);
    list->allocator = MU_allocHeap3;
    list->releaser = nullptr;
  }
  Cds3Measures& m = CDS3_measures();
  m.textCount = m.charCount = 0;
  MU_clearHeap3();
  // The background's redirection outlives a run; between runs the program draws
  // into its own buffer.
  if (d.renderLocation == 1 && d.redirected && !redirect()) d.redirected = 0;
  // Keeps the walk's offsets within the data, and so within the reader's signed position.
  if (size > static_cast<uint32_t>(r->capacity)) size = static_cast<uint32_t>(r->capacity);
  CDS3_applyLocation();
  // Collecting first lets a drawing command be clipped by rectangles whose records come after it.
  walk(r, size, true);
  CDS3_applyLocation();
  walk(r, size, false);
  CDS3_drawNativeControls();
  if (CDS3_tracing()) LOG_print(0, "CDS3 Commands done.\n");
  // The level is closed but the flag stays set: it tells the next run to begin the redirection
  // again.
  if (d.redirected) GW_EndImageDraw(backBuffer.get(), 0);
  // The list belongs to this run; left in place it would clip the program's other drawing and
  // dangle once heap 3 is cleared.
  DRAW_ctx().clipList = nullptr;
  DRAW_ctx().clipPos = nullptr;
  DRAW_ctx().clipStarted = 0;
}

// Wraps the data without copying it, so it must stay valid until the run returns.
void CDS3_runPaintBuffer(const uint8_t* data, uint32_t size, uint8_t bigEndian) {
  ByteBuffer reader{const_cast<uint8_t*>(data), static_cast<int32_t>(size), 0, bigEndian};
  CDS3_runPaintCommands(&reader, size);
}

// Needs the page size to be set already. The UTF-8 and font scaling flags are left as the server
// set them, and the states are reset even when -2 is returned.
int32_t CDS3_resetDrawingState() {
  Cds3Drawing& d = drawing;
  d.redirected = 0;
  d.foregroundState = d.backgroundState = resetState();
  d.renderLocation = 0;
  d.currentState = &d.foregroundState;
  const DrawContext& c = DRAW_ctx();
  const int32_t width = c.pageWidth, height = c.pageHeight;
  backBuffer = GW_NewImage("cds3_backbuffer", 0, 0, width, height);
  d.backBuffer = backBuffer.get();
  if (!backBuffer) return -2;
  // If this fails the result is still 0: a bitmap made by a later redirection gets its background
  // fill there.
  if (redirect()) {
    GW_FillRect(0, 0, width, height, c.backgroundColor);
    GW_EndImageDraw(backBuffer.get(), 0);
  }
  GW_FillRect(0, 0, width, height, c.backgroundColor);
  return 0;
}

void CDS3_blitBackBuffer(int32_t x, int32_t y, int32_t w, int32_t h) {
  // Without a session, picture or bitmap the screen is left as it is.
  if (CDS3_session() == nullptr || !backBuffer || !backBuffer->bitmap) return;
  GW_BlitBitmap(backBuffer->bitmap, x, y, w, h);
}

void CDS3_resetDrawing() {
  backBuffer.reset();
  CDS3_resetImageTables();
  // Also clears the plain pointer to the picture freed above, and currentState, which makes the
  // next run set up default states.
  drawing = Cds3Drawing{};
  unknownLogged = 0;
}
