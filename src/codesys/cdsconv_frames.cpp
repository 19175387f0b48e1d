// The frame stack and the preparse of a CoDeSys V2 visualization: the frame
// records of groups and references, their composition into page coordinates, the
// point mapping the conversion pass uses, and the mode-3 callbacks that build the
// frames and register the visualization's variables.
#include "codesys/cdsconv_frames.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codesys/cdsconv_columns.h"
#include "codesys/cdsconv_language.h"
#include "core/heap.h"
#include "core/log.h"
#include "core/ramdisk.h"
#include "core/str.h"
#include "core/xml_reader.h"
#include "data/tcr_table.h"

// The tag prefix of the file a reader reads (cdsconv_read.cpp).
const char* CDSCONV_readerTagPrefix(const XmlReader* reader);

namespace {

// Static initialisation leaves pendingKind at 0, which is CDS_PENDING_GROUP, so
// CDSCONV_resetParseState has to run before a preparse to set CDS_PENDING_NONE.
CdsParseState state;
// Unwired, a table is preparsed like any other element.
CdsFrameHooks frameHooks = {[](const char*) {}};

// Callers do their sums in 64 bits and narrow here, so an out-of-range coordinate sticks at the
// limit instead of changing sign: 40000 becomes 32767.
int16_t clamp16(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX)); }
// Scales are unsigned per mille; a tiny extent must not wrap.
uint16_t clampScale(int64_t v) { return static_cast<uint16_t>(std::clamp<int64_t>(v, 0, 65535)); }

// The first characters settle most of the many comparisons of names without a call.
bool startsWith(const char* text, const char* prefix) {
  // An empty prefix matches any text; an empty text fails on the first character unless the prefix
  // is empty too.
  return prefix[0] == '\0' || (text[0] == prefix[0] && std::strncmp(text, prefix, std::strlen(prefix)) == 0);
}
bool is(const char* a, const char* b) { return a[0] == b[0] && std::strcmp(a, b) == 0; }

// The upper-case name before the first '.', as the reader's tag prefix is made.
void prefixOf(const char* name, char* out, size_t size) {
  // Stops one short of size to leave room for the terminator, so size must be at least 1.
  // "main.sub.xml" gives "MAIN".
  size_t i = 0;
  for (; name[i] != '\0' && name[i] != '.' && i + 1 < size; ++i)
    out[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
  out[i] = '\0';
}

// Opens a frame for a group or reference and makes it current, so that whatever follows up to its
// end tag is measured against it. From depth 64 on the opening position is not recorded, and such
// a frame closes through elementEnded alone.
void startFrame(const XmlReader* reader, int8_t pending) {
  ++state.depth;
  if (state.depth < 64) {
    state.openReader[state.depth] = reader;
    state.openLevel[state.depth] = reader != nullptr ? reader->depth : 0;
  }
  // CDSCONV_newFrame takes state.current as the parent, so the new frame may replace it only after
  // the call.
  CdsFrame* frame = CDSCONV_newFrame();
  if (frame != nullptr) state.current = frame;
  state.pendingKind = pending;
  // Until the next element starts, rect and center describe the frame itself and not something
  // drawn in it.
  state.inFrameElement = 1;
  // A name left by an earlier element must not be taken for this reference's file.
  if (CdsWorkBuffers* b = CDSCONV_buffers(); b != nullptr && b->referenceName != nullptr) b->referenceName[0] = '\0';
}

void addSymbol(char* name, const char* address, int32_t length, int32_t type) {
  char range[128];
  CDSCONV_typeToRangeText(range, type, length);
  TCR_addEntry(name, address, range);
}

// The start tag has already put the name into the shared name buffer; the element's text supplies
// address, length and type. The name is normalised in place before either branch uses it.
void variableText(const char* text, bool complex) {
  char* name = CDSCONV_currentVariableName();
  CDSCONV_lowerVariableName(name);
  CDSCONV_stripLeadingDot(name);
  if (complex) {
    if (CDSCONV_isBeckhoff()) return;
    char address[CDS_TEXT_BUFFER_SIZE / 4];
    std::snprintf(address, sizeof address, "complex,%s", text);
    int32_t lengthAndType[2] = {};
    // The text of a complex variable starts with its length and type; a plain one carries them as
    // its third and fourth numbers.
    CDSCONV_readIntegers(text, lengthAndType, 2);
    addSymbol(name, address, lengthAndType[0], lengthAndType[1]);
    return;
  }
  char address[CDS_TEXT_BUFFER_SIZE / 4];
  STR_copy(address, text, sizeof address);
  // Runs before the Beckhoff return, so the enum texts are handled for those projects too,
  // although no symbol is added for them. A positive result is the position at which the address
  // part ends.
  int32_t cut = CDSCONV_collectEnumTexts(address);
  if (cut > 0) address[cut] = '\0';
  if (CDSCONV_isBeckhoff()) return;
  int32_t n[4] = {};
  CDSCONV_readIntegers(address, n, 4);
  addSymbol(name, address, n[2], n[3]);
}

// A name that does not fit is refused rather than cut, as a cut name could stand for another file.
void dynamicTextFile(const char* text) {
  char name[RD_NAME_SIZE];
  if (!STR_copyWhole(name, text, sizeof name)) {
    LOG_print(0, "CoDeSys: dynamic text file name too long, not read: '%s'\n", LOG_excerpt(text).c_str());
    return;
  }
  STR_toLower(name);
  CdsSession* session = CDSCONV_session();
  if (session == nullptr) return;
  if ((session->flags & CDS_FLAG_COMPRESSED) != 0) CDSCONV_fetchCompressedFile(name);
  // The language files are converted once per session, so a file listed after that would not be
  // read.
  if (!session->languageCsvWritten) CDSCONV_addLanguageFile(name);
}

}  // namespace

CdsParseState& CDSCONV_parseState() { return state; }
CdsFrameHooks& CDSCONV_frameHooks() { return frameHooks; }

// Drops the frame list, the hooks and the reference chain by overwriting them. The frames live in
// heap 3 and are not freed here.
void CDSCONV_resetParseState() {
  state = CdsParseState{};
  state.pendingKind = CDS_PENDING_NONE;
  CDSCONV_resetColumnLists();
}

// Appends to the list in order of creation, so a parent stands before its children;
// CDSCONV_composeFrames and CDSCONV_nextFrame depend on that order. When either allocation fails,
// the list and the count stay as they were.
CdsFrame* CDSCONV_newFrame() {
  auto* frame = static_cast<CdsFrame*>(MU_allocHeap3(sizeof(CdsFrame)));
  auto* node = frame != nullptr ? static_cast<CdsFrameNode*>(MU_allocHeap3(sizeof(CdsFrameNode))) : nullptr;
  if (node == nullptr) return nullptr;
  // Per mille, so 1000 means unscaled; it stands unless CDSCONV_computeFrameScale finds an extent.
  frame->scaleX = frame->scaleY = 1000;
  frame->parent = state.current;
  frame->index = static_cast<int16_t>(state.frameCount);
  node->frame = frame;
  node->next = nullptr;
  if (state.tail != nullptr) state.tail->next = node;
  else state.head = node;
  state.tail = node;
  ++state.frameCount;
  return frame;
}

// The extent is the largest right and bottom coordinate seen. It starts at zero, so negative
// coordinates never change it.
void CDSCONV_growFrameExtent(CdsFrame* frame, int16_t x, int16_t y) {
  if (frame == nullptr) return;
  frame->extentX = std::max(frame->extentX, x);
  frame->extentY = std::max(frame->extentY, y);
}

// The scale is the frame's size over its content's extent: a width of 200 for an extent of 400
// gives 500. With kind 2 both scales stay at 1000, and so they do when both extents are zero.
void CDSCONV_computeFrameScale() {
  CdsFrame* f = state.current;
  if (f == nullptr || f->scalingKind == 2) return;
  if (f->extentX != 0 && f->extentY != 0) {
    f->scaleX = clampScale(int64_t{f->width} * 1000 / f->extentX);
    f->scaleY = clampScale(int64_t{f->height} * 1000 / f->extentY);
  } else if (f->extentX != 0) {
    // With an extent on one axis only, the other axis takes the same ratio, which also avoids a
    // division by zero.
    f->scaleX = f->scaleY = clampScale(int64_t{f->width} * 1000 / f->extentX);
  } else if (f->extentY != 0) {
    f->scaleX = f->scaleY = clampScale(int64_t{f->height} * 1000 / f->extentY);
  }
  // The smaller ratio lets the content fit on both axes: 500 and 800 both become 500.
  if (f->scalingKind == 1) f->scaleX = f->scaleY = std::min(f->scaleX, f->scaleY);
}

// Turns positions relative to the parent into page coordinates in one pass, because each parent is
// already composed when its children are reached. The values are changed in place, so a second run
// would apply the parents' scales twice.
void CDSCONV_composeFrames() {
  for (CdsFrameNode* n = state.head; n != nullptr; n = n->next) {
    CdsFrame* f = n->frame;
    const CdsFrame* p = f->parent;
    if (p == nullptr) continue;
    f->scaleX = clampScale(int64_t{p->scaleX} * f->scaleX / 1000);
    f->scaleY = clampScale(int64_t{p->scaleY} * f->scaleY / 1000);
    // With a parent at x 100 and scale 500, a child at x 40 lands on 500 * 40 / 1000 + 100 = 120.
    f->x = clamp16(int64_t{p->scaleX} * f->x / 1000 + p->x);
    f->y = clamp16(int64_t{p->scaleY} * f->y / 1000 + p->y);
    // The centre is an offset from the frame's own middle by now, so it is scaled but not moved.
    f->centerX = clamp16(int64_t{p->scaleX} * f->centerX / 1000);
    f->centerY = clamp16(int64_t{p->scaleY} * f->centerY / 1000);
    f->width = clamp16(int64_t{f->width} * p->scaleX / 1000);
    f->height = clamp16(int64_t{f->height} * p->scaleY / 1000);
  }
}

// Makes the next frame of the preparse order current, so the conversion pass must ask once per
// frame element and in the same order. After the last frame it returns null on every call and
// leaves the last frame current.
CdsFrame* CDSCONV_nextFrame() {
  if (!state.iteratorStarted) {
    state.iteratorStarted = 1;
    state.iterator = state.head;
  } else if (state.iterator != nullptr) {
    state.iterator = state.iterator->next;
  }
  if (state.iterator == nullptr) return nullptr;
  state.current = state.iterator->frame;
  return state.current;
}

// Expects a composed frame, whose scale and origin already include its parents. The 500 rounds a
// positive product to the nearest unit: x 25 at scale 500 in a frame at 100 gives 13 + 100 = 113.
void CDSCONV_mapPoint(int16_t* x, int16_t* y, const CdsFrame* frame) {
  if (frame == nullptr) return;
  if (x != nullptr) *x = clamp16((int64_t{*x} * frame->scaleX + 500) / 1000 + frame->x);
  if (y != nullptr) *y = clamp16((int64_t{*y} * frame->scaleY + 500) / 1000 + frame->y);
}

// For lengths and distances: scaled like a point, but without the frame's origin.
void CDSCONV_scaleX(int16_t* value, const CdsFrame* frame) {
  if (value != nullptr && frame != nullptr) *value = clamp16((int64_t{*value} * frame->scaleX + 500) / 1000);
}

void CDSCONV_scaleY(int16_t* value, const CdsFrame* frame) {
  if (value != nullptr && frame != nullptr) *value = clamp16((int64_t{*value} * frame->scaleY + 500) / 1000);
}

// Names are compared by their upper-case part before the first dot, so "Main.xml" and "main.xml"
// count as the same file.
int32_t CDSCONV_mayEnterReference(const char* name) {
  char prefix[RD_NAME_SIZE];
  prefixOf(name, prefix, sizeof prefix);
  bool onChain = false;
  for (int32_t i = 0; i < state.chainLength; ++i)
    if (state.chain[i] != nullptr && std::strcmp(state.chain[i], prefix) == 0) onChain = true;
  // The chain has one slot more than the depth limit, so a length equal to the limit still leaves
  // room for the caller's entry.
  if (!onChain && state.chainLength <= CDS_MAX_REFERENCE_DEPTH) return 1;
  LOG_print(0, onChain ? "CoDeSys: '%s' is already being read (a reference cycle), not read again\n"
                       : "CoDeSys: '%s' is nested too deep, not read\n", name);
  return 0;
}

// The name goes onto the ring before the hook is asked, so the text callback finds it even when
// the hook takes the element over.
void CDSCONV_preparseStartElement(XmlReader* reader, const char* tag) {
  CDSCONV_pushElementName(tag);
  state.textOpen = 1;
  if (state.startHook != nullptr && state.startHook(tag) != 1) return;
  CdsWorkBuffers* b = CDSCONV_buffers();
  if (startsWith(tag, "element")) {
    char kind[20];
    CDSCONV_quotedValue(1, tag, kind, sizeof kind);
    if (b != nullptr && b->elementKind != nullptr) STR_copy(b->elementKind, kind, 20);
    // A start tag shows that the next end tag belongs to this element and not to an enclosing
    // frame.
    state.elementEnded = 0;
    state.inFrameElement = 0;
    if (startsWith(kind, "group")) {
      startFrame(reader, CDS_PENDING_GROUP);
    } else if (startsWith(kind, "reference")) {
      startFrame(reader, CDS_PENDING_REFERENCE);
    } else if (is(kind, "array-table") || is(kind, "alarm-table")) {
      frameHooks.installTableHooks(kind);
      // The hook was installed while its own element's start tag was being handled, so it is given
      // that tag by hand.
      if (state.startHook != nullptr) state.startHook(tag);
    }
  } else if (startsWith(tag, "variable ") || startsWith(tag, "complexvariable")) {
    CDSCONV_quotedValue(1, tag, CDSCONV_currentVariableName(), 250);
  }
}

void CDSCONV_preparseText(XmlReader*, const char* text) {
  if (!state.textOpen || text == nullptr) return;  // text after an end tag belongs to no ring slot
  char element[CDS_NAME_RING_SIZE];
  STR_copy(element, CDSCONV_elementNameAt(0), sizeof element);
  if (state.textHook != nullptr && state.textHook(element, text) != 1) return;
  CdsFrame* f = state.current;
  int32_t v[4] = {};
  const int32_t &a = v[0], &b = v[1], &c = v[2], &d = v[3];
  // The numbers are left, top, right and bottom. For a frame, 10,20,110,70 gives x 11, y 21, width
  // 100 and height 50; for other elements only the right and bottom edges matter, as they widen
  // the current frame's extent.
  if (is(element, "rect")) {
    if (CDSCONV_readIntegers(text, v, 4) != 4) return;
    if (state.inFrameElement && f != nullptr) {
      f->x = clamp16(int64_t{f->x} + a + 1);
      f->y = clamp16(int64_t{f->y} + b + 1);
      f->width = clamp16(int64_t{c} - a);
      f->height = clamp16(int64_t{d} - b);
      // A nested master layer does not widen its parent, provided its master-layer element came
      // before the rect.
      if (state.pendingKind != CDS_PENDING_MASTER_DEEP) CDSCONV_growFrameExtent(f->parent, clamp16(c), clamp16(d));
    } else {
      CDSCONV_growFrameExtent(f, clamp16(c), clamp16(d));
    }
  } else if (is(element, "center")) {
    if (state.inFrameElement && f != nullptr && CDSCONV_readIntegers(text, v, 2) == 2) {
      f->centerX = clamp16(a);
      f->centerY = clamp16(b);
    }
  } else if (is(element, "point")) {
    if (CDSCONV_readIntegers(text, v, 2) == 2) CDSCONV_growFrameExtent(f, clamp16(a), clamp16(b));
  } else if (is(element, "iso-frame") || is(element, "original-frame")) {
    // Each of the two flags adds one, so one of them gives isotropic scaling and both give kind 2,
    // which is unscaled.
    if (CDSCONV_isTrue(text) && f != nullptr && f->scalingKind < 2) ++f->scalingKind;
  } else if (is(element, "clip-frame")) {
    if (CDSCONV_isTrue(text) && f != nullptr) f->clip = 1;
  } else if (is(element, "master-layer")) {
    // Replaces a pending reference as well, and the end tag then reads no file for it.
    if (CDSCONV_isTrue(text))
      state.pendingKind = state.depth == 1 ? CDS_PENDING_MASTER_TOP : CDS_PENDING_MASTER_DEEP;
  } else if (is(element, "name")) {
    CdsWorkBuffers* buf = CDSCONV_buffers();
    // The buffer needs room for CDS_REFERENCE_NAME_MAX characters, ".xml" and the terminator.
    if (buf != nullptr && buf->referenceName != nullptr) {
      // Cut, the name would read another visualisation: a longer one reads none.
      if (STR_copyWhole(buf->referenceName, text, CDS_REFERENCE_NAME_MAX + 1))
        std::strcat(buf->referenceName, ".xml");
      else
        LOG_print(0, "CoDeSys: reference name too long, not read: '%s'\n", LOG_excerpt(text).c_str());
    }
  } else if (startsWith(element, "complexvariable")) {
    variableText(text, true);
  } else if (startsWith(element, "variable")) {
    variableText(text, false);
  } else if (is(element, "use-language-file")) {
    if (CDSCONV_isTrue(text)) CDSCONV_setFlags(CDS_FLAG_LANGUAGE_FILE);
  } else if (is(element, "use-dynamic-text")) {
    if (CDSCONV_isTrue(text)) CDSCONV_setFlags(CDS_FLAG_DYNAMIC_TEXT);
  } else if (is(element, "dynamic-text-file")) {
    dynamicTextFile(text);
  }
}

// Closes frames. An end tag that follows another end tag with no start between them belongs to an
// enclosing frame, which elementEnded records; a frame with nothing inside is recognised by the
// position saved when it opened. A reference's file is read here, while its frame is still
// current, so the frames in that file become its children.
void CDSCONV_preparseEndElement(XmlReader* reader, const char* tag) {
  state.textOpen = 0;
  if (state.endHook != nullptr) {
    int32_t r = state.endHook(tag);
    if (r == 2) state.startHook = nullptr, state.textHook = nullptr, state.endHook = nullptr;
    else if (r == 0) return;
  }
  if (tag == nullptr || std::strcmp(tag, "element") != 0) return;
  if (state.pendingKind != CDS_PENDING_NONE && state.pendingKind != CDS_PENDING_GROUP) {
    // A reference or master layer closes at this very tag, even if no file is read or the file
    // holds no elements.
    state.elementEnded = 1;
    CdsWorkBuffers* b = CDSCONV_buffers();
    if (state.pendingKind == CDS_PENDING_REFERENCE && b != nullptr && b->referenceName != nullptr &&
        b->referenceName[0] != '\0') {
      // Cleared before the nested parse, whose own end tags come through this function and would
      // otherwise read the reference again.
      state.pendingKind = CDS_PENDING_NONE;
      char name[250];
      // The nested parse reuses the shared name buffer, so the name is copied first.
      STR_copy(name, b->referenceName, sizeof name);
      STR_toLower(name);
      const bool outermost = state.chainLength == 0;
      // The starting file goes on the chain too, so that a reference back to it is found as a
      // cycle.
      if (outermost) state.chain[state.chainLength++] = reader != nullptr ? CDSCONV_readerTagPrefix(reader) : "";
      if (CDSCONV_mayEnterReference(name)) {
        CdsSession* session = CDSCONV_session();
        if (session != nullptr && (session->flags & CDS_FLAG_COMPRESSED) != 0) CDSCONV_fetchCompressedFile(name);
        char prefix[RD_NAME_SIZE];
        prefixOf(name, prefix, sizeof prefix);
        // The chain keeps a pointer to this local buffer, so the entry has to be taken off before
        // the block ends.
        state.chain[state.chainLength++] = prefix;
        ParseXML(name, 3);
        --state.chainLength;
        // The nested file may leave this set, while the reference's own element has already ended.
        state.textOpen = 0;
      }
      if (outermost) state.chainLength = 0;
    }
    state.pendingKind = CDS_PENDING_NONE;
  }
  if (state.depth == 0) return;
  const bool own = state.depth < 64 && reader != nullptr && state.openReader[state.depth] == reader &&
                   state.openLevel[state.depth] == reader->depth;
  if (state.elementEnded || own) {
    if (CdsFrame* f = state.current; f != nullptr) {
      // Makes the centre relative to the frame's middle: centre 71 in a frame at x 11 with width
      // 100 gives 71 - (11 + 50) = 10.
      f->centerX = clamp16(int64_t{f->centerX} - (f->x + (f->width + 1) / 2));
      f->centerY = clamp16(int64_t{f->centerY} - (f->y + (f->height + 1) / 2));
      // Only now has all the content added to the extent. The frame must still be the current one,
      // as the scale is computed for that.
      CDSCONV_computeFrameScale();
      state.current = f->parent;
    }
    --state.depth;
  }
  // If the next tag is again an end tag, it closes the enclosing frame.
  if (state.depth > 0) state.elementEnded = 1;
}

// Replaces the table hook that does nothing, so it must run before the first preparse if tables
// are to supply their columns.
void CDSCONV_wireFrames() {
  CDSCONV_parseModes()[3] = {CDSCONV_preparseStartElement, CDSCONV_preparseEndElement, CDSCONV_preparseText};
  CdsConvHooks& hooks = CDSCONV_hooks();
  hooks.resetParseState = CDSCONV_resetParseState;
  hooks.composeFrames = CDSCONV_composeFrames;
  // Alarm and array tables give the preparse their column lists.
  frameHooks.installTableHooks = CDSCONV_installColumnHooks;
}
