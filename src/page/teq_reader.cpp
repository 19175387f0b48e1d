/*
 * Walks a page stream one element at a time: teqFileReader reads the version, then takes a code
 * byte and lets readElement consume that element's payload, until the bytes run out or teq_errno
 * is set. Attribute elements change one TeqAttrs block, which goes along with every painter
 * record. Dimension, group and version state lives in the shared TeqReader, and the scale factors
 * in the shared PageScale, so the order of elements matters. TEQ_readValueSource picks its stream
 * form by the version that teqFileReader stored, so that must be set first.
 */
#include "page/teq_reader.h"

#include <algorithm>
#include <cstring>

#include "core/config_record.h"
#include "core/heap.h"
#include "core/log.h"
#include "core/str.h"
#include "core/trace.h"
#include "page/object_table.h"
#include "page/painter_factory.h"
#include "page/teq_hooks.h"
#include "page/teq_scale.h"

namespace {

// NaN is the one value unequal to itself and becomes 0. The clamp comes before the cast because
// casting an out-of-range double is undefined; 40000.0 gives 32767.
int16_t clamp16(double v) { return v != v ? 0 : static_cast<int16_t>(std::clamp<double>(v, INT16_MIN, INT16_MAX)); }

bool tracing() { return TRACE_on(trace::PageFileRead); }

// True when text holds "@PPO_", "@PPOFF_", "#PPO_" or "#PPOFF_": one pass over
// the text, since most texts hold none.
bool hasEmbeddedRef(const char* text) {
  for (const char* p = text; *p != '\0'; ++p) {
    // The tests stop at the first mismatch, so a text ending in "@P" fails on its terminator and
    // nothing behind it is read.
    if ((*p != '@' && *p != '#') || p[1] != 'P' || p[2] != 'P' || p[3] != 'O') continue;
    if (p[4] == '_' || (p[4] == 'F' && p[5] == 'F' && p[6] == '_')) return true;
  }
  return false;
}

// Kept apart so that the other kinds' path stays short.
[[gnu::noinline]] void registerEmbeddedRefs(const char* text) {
  if (!hasEmbeddedRef(text)) return;
  for (const char* prefix : {"#PPO_", "#PPOFF_", "@PPO_", "@PPOFF_"}) {
    TEQ_hooks().forEachEmbeddedRef(text, prefix, TEQ_registerPpoRef);
  }
}

// Every load mode but a page reads dimensions and backgrounds without effect.
bool isPageCase(const TeqReader& r) { return r.loadMode == 0 && !r.containerInit; }

// Reads points only to move the stream past them. It stops at the first failed read, and with n of
// 0 it succeeds without reading.
bool skipPoints(TeqSource& s, int n) {
  int16_t x, y;
  for (int i = 0; i < n; ++i) {
    if (TeqIF_readRawPoint(s, &x, &y) == 0) return false;
  }
  return true;
}

void readDimension(TeqSource& s) {
  TeqReader& r = TEQ_reader();
  PageScale& scale = TEQ_pageScale();
  const bool pageCase = isPageCase(r);
  // Set to 1 before the scaling below, so that a page's size is recorded in file units and not in
  // the factors of the page before.
  if (pageCase) scale.xFactor = scale.yFactor = 1.0f;
  int16_t w, h;
  if (TeqIF_readRawPoint(s, &w, &h) == 0) return;
  // Scaling works in place, so the file's own numbers are kept for the trace and for the dialog
  // fit, which starts again from them.
  const int16_t rawW = w, rawH = h;
  TEQ_scaleShort(&w, 0);
  TEQ_scaleShort(&h, 1);
  if (tracing()) {
    LOG_printInt(0, "TEQ Dimension (%d,", rawW);
    LOG_printInt(0, " %d)\n", rawH);
  }
  if (pageCase) {
    // Stored before the view scaling: with mode 0.5 an 800 x 600 page keeps 800 x 600 here, while
    // setPageSize gets 400 x 300. Mode 1 leaves both the same.
    scale.pageWidth = w;
    scale.pageHeight = h;
    const float mode = cfg.scaleMode;
    if (mode <= 0.0f) {
      TEQ_fitPageToView(&w, &h);
    } else if (mode != 1.0f) {
      scale.xFactor = scale.yFactor = mode;
      w = clamp16(static_cast<double>(w) * mode);
      h = clamp16(static_cast<double>(h) * mode);
    }
    TEQ_hooks().setPageSize(w, h);
    return;
  }
  // Other load modes only needed the payload taken from the stream.
  if (r.loadMode != 255) return;

  int16_t ox = 0, oy = 0, rawKx = 0, rawKy = 0;
  const bool keypad = r.dialogKind == 102;
  if (keypad) {
    r.keypadWidth = w;
    r.keypadHeight = h;
    TEQ_hooks().keypadPosition(&rawKx, &rawKy);
    // The raw position is kept beside the scaled one: the fit test uses scaled numbers, the refit
    // unscaled ones. Other dialog kinds keep an offset of 0.
    ox = rawKx;
    oy = rawKy;
    TEQ_scaleShort(&ox, 0);
    TEQ_scaleShort(&oy, 1);
    r.dialogX = ox;
    r.dialogY = oy;
  }
  r.dialogWidth = w;
  r.dialogHeight = h;
  const int32_t pageW = TEQ_hooks().pageWidth(), pageH = TEQ_hooks().pageHeight();
  // The sums are computed as int, so two large int16 values cannot wrap.
  if (w + ox <= pageW && h + oy <= pageH) return;
  if (cfg.scaleMode <= 0.0f) {
    r.dialogWidth = rawW;
    r.dialogHeight = rawH;
    // The fit below overwrites the page's factors. They are saved here and put back by
    // teqFileReader after the last element, so the dialog's remaining elements use the dialog's
    // factors.
    r.savedXFactor = scale.xFactor;
    r.savedYFactor = scale.yFactor;
    // The target covers the unscaled page and the dialog at its offset. A 500 wide dialog at x 300
    // over a 640 wide page needs 800; if the current page width is 640 and x is the tighter axis,
    // mode 0 gives the factor 0.8 and a dialog width of 400.
    int16_t targetW = std::max(scale.pageWidth, clamp16(rawW + (keypad ? rawKx : 0)));
    int16_t targetH = std::max(scale.pageHeight, clamp16(rawH + (keypad ? rawKy : 0)));
    TEQ_fitDialogToPage(&targetW, &targetH);
    TEQ_scaleShort(&r.dialogWidth, 0);
    TEQ_scaleShort(&r.dialogHeight, 1);
  } else {
    // With a natural or fixed scale the factors stay and the page grows instead: 500 at offset 300
    // makes a 640 wide page 800 wide.
    TEQ_hooks().setPageSize(clamp16(std::max<int32_t>(pageW, w + ox)), clamp16(std::max<int32_t>(pageH, h + oy)));
  }
}

void readBackground(TeqSource& s) {
  ColorRef color;
  if (!TeqIF_readColor(s, &color)) return;
  if (tracing()) LOG_print(0, "TEQ Background Color #%06X\n", color);
  TeqReader& r = TEQ_reader();
  if (isPageCase(r)) {
    TEQ_hooks().setBackgroundColor(color);
  } else if (r.loadMode == 255 && !r.containerInit) {
    // A dialog has to have its dimension element before this one, since teqFileReader starts its
    // size at 0 x 0. The maximum keeps the page from shrinking, and a rectangle of the dialog's
    // size carries the colour.
    TEQ_hooks().setPageSize(std::max(TEQ_hooks().pageWidth(), r.dialogWidth),
                            std::max(TEQ_hooks().pageHeight(), r.dialogHeight));
    TEQ_hooks().createRectangle(0, 0, r.dialogWidth, r.dialogHeight, color, color);
  }
}

void readLineWidth(TeqSource& s, TeqAttrs* attrs) {
  int w = TeqIF_readByte(s);
  if (w < 0) return;
  // Width 0 stays 0. Any other width is scaled by the smaller factor and kept in 1 to 255, so a
  // width of 1 at factor 0.4 truncates to 0 but is stored as 1, and a large one still fits the
  // byte.
  if (w > 0) {
    int32_t scaled = w;
    TEQ_scaleInt(&scaled, 2);
    w = std::clamp<int32_t>(scaled, 1, 255);
  }
  attrs->lineWidth = static_cast<uint8_t>(w);
  if (tracing()) LOG_printInt(0, "TEQ Line width: %d\n", w);
}

void readFontElement(TeqSource& s, TeqAttrs* attrs, int form) {
  FontEntry* font = TeqIF_readFont(s, form);
  // A failed read leaves the previous font in force.
  if (font == nullptr) return;
  attrs->font = font;
  if (!tracing()) return;
  if (form == 11) {
    LOG_print(0, "TEQ Font (%s, %d, %d)\n", font->name, font->style, font->size);
  } else {
    LOG_print(0, "TEQ UTF Font (%s, #%x:%d, %d)\n", font->name, static_cast<unsigned>(TEQ_reader().fontFlags),
              font->style, font->size);
  }
}

void groupBegin() {
  TeqReader& r = TEQ_reader();
  if (r.groupDepth < INT16_MAX) ++r.groupDepth;
  // Element 18 marks the next group. A marked group inside an open marked one is not counted,
  // because markedDepth is already taken.
  if (r.markPending && r.markedDepth == 0) {
    ++r.markedGroups;
    // 0 means that no marked group is open, so the depth is stored as at least 1 even when surplus
    // group ends have pushed groupDepth below that.
    r.markedDepth = static_cast<uint16_t>(std::max<int16_t>(r.groupDepth, 1));
  }
  r.markPending = 0;
  if (tracing()) LOG_print(0, "TEQ Group {\n");
}

void groupEnd() {
  TeqReader& r = TEQ_reader();
  // Compared before the decrement, because markedDepth holds the depth inside the group. With a
  // mark at 3, the end of an inner group at 4 changes nothing and the next end, at 3, clears it.
  if (r.markedDepth != 0 && r.groupDepth == static_cast<int16_t>(r.markedDepth)) r.markedDepth = 0;
  if (r.groupDepth > INT16_MIN) --r.groupDepth;
  if (tracing()) LOG_print(0, "TEQ Group }\n");
}

// One element; the code byte is already read.
void readElement(TeqSource& s, int code, TeqAttrs* attrs) {
  // Each case has to take exactly its own payload; a byte too few or too many would make the loop
  // read payload as the next element code.
  switch (code) {
    // In flags, bit value 2 is the outline and 1 the interior; the other bits are left as they
    // are.
    case 1: attrs->flags &= static_cast<uint8_t>(~2); if (tracing()) LOG_print(0, "TEQ Outline OFF\n"); break;
    case 2: attrs->flags |= 2; if (tracing()) LOG_print(0, "TEQ Outline ON\n"); break;
    case 4: attrs->flags &= static_cast<uint8_t>(~1); if (tracing()) LOG_print(0, "TEQ Interior OFF\n"); break;
    case 5: attrs->flags |= 1; if (tracing()) LOG_print(0, "TEQ Interior ON\n"); break;
    case 3:
      if (TeqIF_readColor(s, &attrs->lineColor) && tracing()) LOG_print(0, "TEQ Outline Color #%06X\n", attrs->lineColor);
      break;
    case 6:
      if (TeqIF_readColor(s, &attrs->fillColor) && tracing()) LOG_print(0, "TEQ Interior Color #%06X\n", attrs->fillColor);
      break;
    case 7: case 8: case 10: skipPoints(s, 2); break;
    case 9: {
      // Only the low 16 bits count, so 0x00010003 means 3 points. The error is checked apart,
      // since the returned number does not show a failed read.
      uint32_t count = TeqIF_readU32(s) & 0xFFFF;
      if (teq_errno == 0) skipPoints(s, static_cast<int>(count));
      break;
    }
    case 11: readFontElement(s, attrs, 11); break;
    case 12: case 13: if (skipPoints(s, 1)) TeqIF_skipString(s); break;
    case 14: case 15: case 17: case 19: if (skipPoints(s, 2)) TeqIF_skipString(s); break;
    case 16: readDimension(s); break;
    case 18:
      if (skipPoints(s, 2)) TeqIF_skipString(s);
      // Stays set over other elements until the next groupBegin uses or drops it.
      TEQ_reader().markPending = 1;
      break;
    case 20:
      if (skipPoints(s, 2) && TeqIF_skipBytes(s, 8)) skipPoints(s, 2);
      groupBegin();
      break;
    case 21: groupEnd(); break;
    case 22: readBackground(s); break;
    case 23:
      if (tracing()) LOG_printInt(0, "TEQ Load Painter[%d], ", OB_table().count);
      // The painter gets the attributes as the elements so far have left them.
      TEQ_loadPainter(s, attrs);
      break;
    case 24: if (skipPoints(s, 3)) TeqIF_skipString(s); break;
    case 25: if (skipPoints(s, 2) && TeqIF_skipBytes(s, 2)) TeqIF_skipString(s); break;
    case 27: TEQ_readLayerRef(s); break;
    case 30: {
      int style = TeqIF_readByte(s);
      if (style >= 0) {
        attrs->lineStyle = static_cast<uint8_t>(style);
        if (tracing()) LOG_printInt(0, "TEQ Line style: %d\n", style);
      }
      break;
    }
    case 31: readLineWidth(s, attrs); break;
    case 32: readFontElement(s, attrs, 32); break;
    case 33: TeqIF_skipBytes(s, 2); break;
    case 34: if (skipPoints(s, 1)) TeqIF_skipUtf(s); break;
    // The end mark is this code followed by 0xFF. Its 255 stops the loop like an error, and
    // teqFileReader then turns it into success for versions from 105.
    case 35: teq_errno = s.getc() == 0xFF ? 255 : -35; break;
    case 36:
      if (TeqIF_skipExtension(s) != 0) teq_errno = 1;
      break;
    case 37:
      LOG_error(0, "Failed to parse TEQ file,\n due to unknown Manufacturer ID\n");
      teq_errno = -3;
      break;
    default:
      // The payload length of an unknown code is not known, so reading cannot go on behind it.
      LOG_errorInt(0, "Parsing TEQ file failed,\n unknown element: H'%.2X\n", code);
      teq_errno = 1;
      break;
  }
}

}  // namespace

int teqFileReader(TeqSource& s) {
  TeqReader& r = TEQ_reader();
  teq_errno = 0;
  r.dialogWidth = r.dialogHeight = 0;
  r.dialogX = r.dialogY = 0;
  // 0 means that no dialog fit has saved the page's factors.
  r.savedXFactor = r.savedYFactor = 0.0f;
  r.painterType = 0;

  // An empty file reads as the version -1.
  int32_t version = -1;
  if (s.peek() < 0) {
    teq_errno = 2;
  } else {
    version = TeqIF_readVarint(s);
  }
  // Stored before any element is read, because value sources are decoded by it.
  r.version = version;
  if (version < 99 || version > 255) {
    if (version == -1) {
      LOG_error(0, "TEQ file is empty, \"%s\"\n", r.pageName);
    } else if (teq_errno != 0) {
      LOG_error(0, "Parsing TEQ file failed,\n invalid editor version: %d\n teq_errno: %d\n", version, teq_errno);
    } else {
      LOG_errorInt(0, "Parsing TEQ file failed,\n invalid editor version: %d\n", version);
    }
    return -1;
  }
  if (tracing()) LOG_print(0, "\nTEQ === [%s] ===\n", r.pageName);

  auto* attrs = static_cast<TeqAttrs*>(MU_allocHeap1(sizeof(TeqAttrs)));
  if (attrs == nullptr) return -1;
  attrs->id = -1;
  attrs->fillColor = 0xFFFFFF;
  // 7 includes the bits 1 and 2, so interior and outline both start on.
  attrs->flags = 7;
  attrs->lineWidth = 1;
  // Every way out of the loop passes the matching call with 0; the early returns all lie before
  // this line.
  OB_setCritical(1);

  for (;;) {
    int code = s.getc();
    if (code < 0) break;
    readElement(s, code, attrs);
    if (teq_errno != 0) break;
  }

  PageScale& scale = TEQ_pageScale();
  if (r.savedXFactor != 0.0f) {
    scale.xFactor = r.savedXFactor;
    scale.yFactor = r.savedYFactor;
  }
  OB_setCritical(0);
  // From version 105 a file has to close with the end mark: 255 becomes 0, and bytes that run out
  // without it become -1. In older versions running out of bytes is the normal end and leaves 0.
  if (version >= 105) {
    if (teq_errno == 255) {
      teq_errno = 0;
    } else if (teq_errno == 0) {
      teq_errno = -1;
    }
  }
  if (tracing()) {
    LOG_printInt(0, "TEQ Nr. of painters: %d\n", OB_table().count);
    LOG_printInt(0, "TEQ End of file, err: %d\n======\n", teq_errno);
    LOG_flush();
  }
  if (teq_errno != 0) {
    LOG_error(teq_errno, "Failed to load TEQ file:\n %s\n", r.pageName);
    return -1;
  }
  return 0;
}

int TEQ_readValueSource(TeqSource& s, ValueSource* value) {
  const TeqReader& r = TEQ_reader();
  int32_t flags;
  if (!TeqIF_varint(s, &flags)) return 0;
  value->flags = static_cast<uint8_t>(flags);
  // Cleared before the first return that follows, so a failed read does not leave a stale pointer.
  value->value.text = nullptr;
  if ((flags & 0x40) && TeqIF_skipExtension(s) != 0) return 0;
  // Version 99 stores the text first and the kind after it, with no trailing number.
  if (r.version < 100) {
    if (TeqIF_readUtfAlloc(s, &value->value.text, 0) == nullptr) return 0;
    int kind = TeqIF_readByte(s);
    if (kind < 0) return 0;
    value->kind = static_cast<uint8_t>(kind);
    return 1;
  }
  int kindByte = TeqIF_readByte(s);
  if (kindByte < 0) return 0;
  // The top bit announces a trailing number and the low seven are the kind: 0x83 is VK_STRING with
  // a number to skip after its text.
  value->kind = static_cast<uint8_t>(kindByte & 0x7F);
  switch (value->kind) {
    case VK_COLOR:
      if (!TeqIF_readColor(s, &value->value.color)) return 0;
      break;
    case VK_FONT:
      value->value.font = TeqIF_readFont(s, r.version >= 105 ? 32 : 11);
      if (value->value.font == nullptr) return 0;
      break;
    case VK_UNDEFINED:
      // In version 100 an undefined value has no text while painterType is 0; otherwise it is read
      // like the text kinds.
      if (r.version == 100 && r.painterType == 0) break;
      [[fallthrough]];
    default:
      if (TeqIF_readUtfAlloc(s, &value->value.text, value->kind) == nullptr) return 0;
      break;
  }
  if (kindByte & 0x80) {
    if (r.version == 104) {
      TeqIF_readU32(s);
    } else {
      TeqIF_readVarint(s);
    }
  }
  // The trailing number is read without a check of its own, so its failure shows only here. The
  // end mark's 255 does not count as one.
  return teq_errno == 0 || teq_errno == 255 ? 1 : 0;
}

void TEQ_registerValuePpos(int flag, int kind, char* text) {
  if (text == nullptr) return;
  TeqHooks& hooks = TEQ_hooks();
  switch (kind) {
    case VK_PPO:
      hooks.registerPageName(text, TeqIF_ppoNameRoom(text), flag == 0 ? 1 : 0);
      break;
    case VK_PWPPO:
      // Unlike VK_PPO, a nonzero flag still passes 1 here when the target is the own controller.
      hooks.registerPageName(text, TeqIF_ppoNameRoom(text), (flag == 0 || hooks.targetIsOwnController()) ? 1 : 0);
      break;
    case VK_LANG:
    case VK_FILE:
      if (flag) registerEmbeddedRefs(text);
      break;
    default:
      break;
  }
}

void TEQ_registerPpoRef(const char* name, int length) {
  if (name == nullptr || length <= 0) return;
  char buffer[256];
  // The name may run on past length or end before it. With length 300 at most 255 characters are
  // copied, which leaves room for the terminator.
  int n = static_cast<int>(strnlen(name, static_cast<size_t>(std::min(length, 255))));
  std::memcpy(buffer, name, static_cast<size_t>(n));
  buffer[n] = '\0';
  TEQ_hooks().registerName(buffer);
}
