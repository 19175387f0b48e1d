/*
 * Turns painter records of a page stream into objects and then pulls in the background and
 * foreground pages that the page named. A record's header fills the attributes, a constant table
 * maps its class to a loader slot, and the loader installed there reads the body from the same
 * stream. Loaders must therefore be installed before the first record is read. Layer names met
 * during reading wait in the shared reader until the page is complete; the layer step then loads
 * those files through a hook and counts the objects each one adds to the object table.
 */
#include "page/painter_factory.h"

#include <cstring>

#include "core/log.h"
#include "core/str.h"
#include "core/trace.h"
#include "page/teq_hooks.h"
#include "page/teq_if.h"
#include "page/teq_scale.h"

namespace {

// Ties a class in the file to a loader slot. The slot is an index and not a function pointer, so
// the table can be constant while loaders are installed at run time.
struct ClassEntry {
  int number;  // 0: known by name only
  const char* name;
  int loader;  // PainterLoaderId, -1 none
  int variant;
};

// Several classes may share a slot. XPolygoneP and XPolylineP differ only by the variant passed
// on, while CircularGaugeP reaches the IBarGraphP loader with the same variant 0.
constexpr ClassEntry classes[] = {
    {1, "XRectangleP", PL_XRectangleP, 0},
    {2, "XLineP", PL_XLineP, 0},
    {3, "IButtonP", PL_IButtonP, 0},
    {4, "IBarGraphP", PL_IBarGraphP, 0},
    {5, "TextFieldP", PL_TextFieldP, 0},
    {6, "EventP", PL_EventP, 0},
    {7, "XOvalP", PL_XOvalP, 1},
    {8, "XPolygoneP", PL_XPolygoneP, 8},
    {9, "FileViewerP", PL_FileViewerP, 0},
    {10, "IGraphicP", PL_IGraphicP, 0},
    {11, "XDegradeVP", PL_XDegradeVP, 0},
    {12, "XMoireP", -1, 0},
    {13, "XPolylineP", PL_XPolygoneP, 13},
    {14, "XSphere2P", -1, 0},
    {15, "DropDownListP", PL_DropDownListP, 0},
    {16, "CircularGaugeP", PL_IBarGraphP, 0},
    {0, "DefaultTextP", PL_DefaultTextP, 0},
    {0, "DefaultOvalP", PL_DefaultOvalP, 0},
    {0, "DefaultPolygoneP", PL_DefaultPolygoneP, 0},
    {0, "DefaultPolylineP", PL_DefaultPolylineP, 0},
    {0, "DefaultLineP", PL_XLineP, 0},
    {0, "DefaultRectangleP", PL_XRectangleP, 0},
    {0, "IDegradeHP", PL_IDegradeHP, 0},
    {0, "IDegradeVP", PL_IDegradeVP, 0},
};

PainterLoader loaders[PL_COUNT] = {};
TeqLayers layers{};

bool tracing() { return TRACE_on(trace::PageFileRead); }

// The entries of the numbered classes by number.
constexpr int MAX_CLASS_NUMBER = 16;
// Built at compile time from the table. The first entry with a given number wins, and slot 0 stays
// null because 0 marks classes known by name only.
struct NumberIndex {
  const ClassEntry* entries[MAX_CLASS_NUMBER + 1] = {};
  constexpr NumberIndex() {
    for (const ClassEntry& c : classes) {
      if (c.number > 0 && c.number <= MAX_CLASS_NUMBER && entries[c.number] == nullptr) entries[c.number] = &c;
    }
  }
};
constexpr NumberIndex byNumber;

const ClassEntry* classOfNumber(int number) {
  return number > 0 && number <= MAX_CLASS_NUMBER ? byNumber.entries[number] : nullptr;
}

// Runs the class's loader; false when it has none.
bool runLoader(TeqSource& s, TeqAttrs* attrs, const ClassEntry& c) {
  // A class can be in the table and still have no loader, either by design (-1) or because none
  // was installed; both count as not loaded.
  if (c.loader < 0 || loaders[c.loader] == nullptr) return false;
  loaders[c.loader](s, attrs, c.variant);
  return true;
}

// Runs the loader of the first class whose name matches exactly; false when none.
bool dispatch(TeqSource& s, TeqAttrs* attrs, const char* name) {
  if (name[0] == '\0') return false;
  for (const ClassEntry& c : classes) {
    // The search ends at the first matching name, even when that class has no loader.
    if (std::strcmp(c.name, name) == 0) return runLoader(s, attrs, c);
  }
  return false;
}

bool endsWithTeq(const char* name) { return STR_findSuffix(name, ".teq", STR_charEqualNoCase) != nullptr; }

}  // namespace

void TEQ_setPainterLoader(PainterLoaderId id, PainterLoader loader) {
  if (id >= 0 && id < PL_COUNT) loaders[id] = loader;
}

void TEQ_resetPainterLoaders() {
  for (PainterLoader& l : loaders) l = nullptr;
}

const char* TEQ_className(int number) {
  const ClassEntry* c = classOfNumber(number);
  return c != nullptr ? c->name : nullptr;
}

void TEQ_applyAttributes(TeqObject* object, const TeqAttrs* attrs) {
  object->headerValue = attrs->headerValue;
  object->x = attrs->x;
  object->y = attrs->y;
  object->w = attrs->w;
  object->h = attrs->h;
  object->fillColor = attrs->fillColor;
  object->lineColor = attrs->lineColor;
  object->font = attrs->font;
  object->painterType = attrs->painterType;
  object->lineStyle = attrs->lineStyle;
  object->lineWidth = attrs->lineWidth;
  // Flags already set on the object survive, since a zero bit in the attributes clears nothing.
  object->flags |= attrs->flags;
}

TeqLayers& TEQ_layers() { return layers; }

void TEQ_resetLayers() { layers = TeqLayers{}; }

// Fields are read strictly in stream order, including those whose values are dropped, because the
// loader continues at the exact position where the header ends.
int TEQ_loadPainter(TeqSource& s, TeqAttrs* attrs) {
  TeqReader& r = TEQ_reader();
  const int version = r.version;
  // The reader is shared between records; without this reset a record lacking a type would inherit
  // the previous one's.
  r.painterType = 0;
  char className[32] = "";
  char fallback[32] = "";
  // A class given by number is found without comparing names.
  const ClassEntry* numbered = nullptr;
  const char* name = className;

  int32_t flags;
  if (version >= 105) {
    if (!TeqIF_varint(s, &flags) || flags == -1) return -1;
  } else {
    // Older records carry no flags, so the fields they contain are implied by version. For example
    // 0x17 (version 104) means box, length bit, type and header value, with bit 0x08 clear, so the
    // class comes as a number.
    flags = version == 104 ? 0x17 : version >= 100 ? 7 : 3;
  }

  int16_t x = 0, y = 0, w = 10, h = 10;
  if (flags & 0x01) {
    if (TeqIF_readPoint(s, &x, &y) == 0 || TeqIF_readPoint(s, &w, &h) == 0) return -1;
  }
  OB_applyDialogOffset(&x, &y);
  attrs->x = x, attrs->y = y, attrs->w = w, attrs->h = h;
  attrs->headerValue = 0;

  if (version <= 103) {
    TeqIF_readString(s, className, sizeof className);
    TeqIF_readString(s, fallback, sizeof fallback);
  } else {
    if (flags & 0x10) {
      int32_t value;
      if (version == 104) {
        value = TeqIF_readByte(s);
      } else if (!TeqIF_varint(s, &value)) {
        value = -1;
      }
      if (value == -1) return -1;
      attrs->headerValue = static_cast<uint8_t>(value);
    }
    if (flags & 0x08) {
      TeqIF_readUtf(s, className, sizeof className);
    } else {
      int32_t number;
      if (!TeqIF_varint(s, &number) || number == -1) return -1;
      if (number == 0) {
        TeqIF_readUtf(s, className, sizeof className);
      } else if ((numbered = classOfNumber(number)) != nullptr) {
        name = numbered->name;
      } else {
        // Reading goes on with an empty name, so that the length is still reached and the body can
        // be skipped.
        LOG_errorInt(0, "Unknown PLC-ID: %d\n", number);
      }
    }
  }
  // The string reads above are not checked one by one; their failures are caught here through
  // teq_errno.
  if (teq_errno != 0) return -1;
  if (tracing()) LOG_print(0, " %s\n", name);

  if (flags & 0x04) {
    int32_t type = TeqIF_readVarint(s);
    if (type == -1) {
      LOG_error(0, "Error: Invalid PLC-ID: %d, for \"%s\"!\n", type, name);
      type = 0;
    }
    r.painterType = static_cast<uint8_t>(type);
  }
  for (int32_t bit : {0x80, 0x100}) {
    // These values are read only to move past them.
    if ((flags & bit) && TeqIF_readVarint(s) == -1) return -1;
  }
  if (flags & 0x200) TeqIF_skipUtf(s);
  if ((flags & 0x40) && TeqIF_skipExtension(s) != 0) return -1;
  if (teq_errno != 0) return -1;
  attrs->painterType = r.painterType;

  int64_t length = 0;
  // Up to version 104 the length is present regardless of flags; later it needs bit 0x02, and a
  // missing or negative length becomes 0.
  if (version <= 104) {
    length = TeqIF_readU32(s);
  } else if (flags & 0x02) {
    int32_t v = TeqIF_readVarint(s);
    length = v > 0 ? v : 0;
  }
  if (teq_errno != 0) return -1;

  if (numbered != nullptr ? runLoader(s, attrs, *numbered) : dispatch(s, attrs, name)) return 0;
  LOG_error(0, "Unknown painter at (%d, %d, %d, %d) !\n %s\n", x, y, w, h, name);
  // The second name is read only from records up to version 103, and serves when the first class
  // could not be loaded.
  if (dispatch(s, attrs, fallback)) return 0;
  TeqIF_skipBytes(s, length);
  return -1;
}

void TEQ_readLayerRef(TeqSource& s) {
  const TeqReader& r0 = TEQ_reader();
  int kind = TeqIF_readByte(s);
  if (kind < 0) return;
  char name[TEQ_NAME_SIZE];
  if (r0.version >= 105) {
    TeqIF_readUtf(s, name, sizeof name);
  } else {
    TeqIF_readString(s, name, sizeof name);
  }
  TeqReader& r = TEQ_reader();
  // Only the main page, read in mode 0, may name a foreground. The name has already been consumed,
  // so the stream stays in step when it is ignored.
  if (kind == 0 && r.loadMode != 0) {
    LOG_print(0, "Warning: Ignore Foreground TEQ in Background TEQ (%s)\n",
              layers.backgroundName[0] != '\0' ? layers.backgroundName : r.pageName);
    return;
  }
  if (kind == 0) {
    STR_copy(r.pendingForeground, name, sizeof r.pendingForeground);
    if (tracing()) LOG_print(0, "TEQ Foreground [%s]\n", name);
  } else if (kind == 1) {
    STR_copy(r.pendingBackground, name, sizeof r.pendingBackground);
    if (tracing()) LOG_print(0, "TEQ Background [%s]\n", name);
  } else if (tracing()) {
    LOG_printInt(0, "TEQ Invalid layer teq: %d\n", kind);
  }
}

int TEQ_loadBackgroundChain() {
  TeqReader& r = TEQ_reader();
  ObjectTable& t = OB_table();
  // Each background file may name a further background while it loads, which sets the pending name
  // again and keeps the loop going. The nesting count also ends a chain of pages that name each
  // other: ten are loaded, the eleventh gives -8.
  while (r.pendingBackground[0] != '\0') {
    if (layers.nesting >= TEQ_MAX_BACKGROUND_LEVEL) return -8;
    ++layers.nesting;
    if (!endsWithTeq(r.pendingBackground)) return -1;
    const int16_t before = t.count;
    STR_copy(layers.backgroundName, r.pendingBackground, sizeof layers.backgroundName);
    // Cleared before the load, so a name found afterwards can only come from the file just read.
    r.pendingBackground[0] = '\0';
    int result = TEQ_hooks().loadTeqFile(layers.backgroundName);
    if (result != 0) return result;
    // With 40 objects before and 52 after, 12 were added. If the next background adds 5,
    // backgroundCount ends at 17.
    const int16_t added = static_cast<int16_t>(t.count - before);
    // Everything loaded so far lies above the new background.
    OB_moveObjects(OB_firstOfLayer(), before, added);
    t.backgroundCount = static_cast<int16_t>(t.backgroundCount + added);
  }
  return 0;
}

void TEQ_loadLayers() {
  TeqReader& r = TEQ_reader();
  ObjectTable& t = OB_table();
  t.backgroundCount = 0;
  t.foregroundCount = 0;
  layers.nesting = 0;
  // The mode is 1 during backgrounds and 2 during the foreground, which makes TEQ_readLayerRef
  // ignore foreground names in those pages.
  if (r.loadMode == 0) {
    r.loadMode = 1;
    if (r.pendingBackground[0] != '\0') {
      if (TEQ_loadBackgroundChain() == -8) LOG_errorInt(0, "Max background level reached, %d\n", TEQ_MAX_BACKGROUND_LEVEL);
      // A chain that stopped early can leave a name pending, so it is dropped here.
      r.pendingBackground[0] = '\0';
      layers.backgroundName[0] = '\0';
    }
    r.loadMode = 2;
    layers.layersLoaded = 1;
    if (r.pendingForeground[0] != '\0' && endsWithTeq(r.pendingForeground)) {
      char name[TEQ_NAME_SIZE];
      // The load gets a local copy because the pending field is cleared first.
      STR_copy(name, r.pendingForeground, sizeof name);
      r.pendingForeground[0] = '\0';
      const int16_t before = t.count;
      TEQ_hooks().loadTeqFile(name);
      t.foregroundCount = static_cast<int16_t>(t.count - before);
    }
    r.pendingForeground[0] = '\0';
    r.loadMode = 0;
  }
  OB_raiseMarkedObjects();
}
