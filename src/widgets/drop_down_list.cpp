// The drop-down list: loading, the list file, drawing the field and the Notify switch.
#include "widgets/drop_down_list.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/config_record.h"
#include "core/file_handle.h"
#include "core/log.h"
#include "core/ramdisk.h"
#include "data/co_store.h"
#include "data/val_access.h"
#include "data/val_resolve.h"
#include "draw/draw_prim.h"
#include "draw/draw_shapes.h"
#include "draw/draw_shape_list.h"
#include "draw/draw_text.h"
#include "draw/gfx_font_cache.h"
#include "draw/gfx_value.h"
#include "page/act_engine.h"
#include "page/cond_eval.h"
#include "page/keyboard.h"
#include "page/painter_factory.h"
#include "page/pointer_input.h"
#include "page/teq_reader.h"
#include "page/teq_scale.h"
#include "page/view_state.h"
#include "widgets/draw3d.h"
#include "widgets/drop_down_internal.h"
#include "widgets/painter_common.h"
#include "widgets/painter_input.h"
#include "widgets/painter_services.h"
#include "widgets/xrectangle.h"

namespace {

// Loads the drop-down object, keeps its entries in a list file, draws the field and answers its
// events. DropDownListP_buildListFile writes the parameters of a code 8 action to the file and
// counts it; lookups by line or entry read that file again through ddl::forEachLine.
// DropDownListP_draw gathers the repaint records with walk, rebuilds the file when due and reads
// the selection before it paints, because the painted text is what the selection left in the
// shared buffer. DropDownListP_notify passes presses, keys and moves on to the open list's
// functions. This one shared record serves all the objects, so one list at a time is open.
DropDownShared shared;

// Takes the place of the field's own fill colour while the object shows the focus.
constexpr ColorRef kFocusFill = 0x444444;
constexpr ColorRef kButtonGrey = 0xC0C0C0;
// Bounds the logging of resolved names; the count starts again with DDL_reset.
constexpr int kLoggedNames = 20;

// A missing text becomes an empty one, so callers can parse it without a test; intOf then yields
// 0.
const char* textOf(const ValueSource& value) {
  const char* text = MP_hooks().valueText(&value);
  return text != nullptr ? text : "";
}

int32_t intOf(const ValueSource& value) { return static_cast<int32_t>(std::strtol(textOf(value), nullptr, 10)); }


}  // namespace

namespace ddl {

// Gives the same counts as reading character by character, but takes plain lines whole from the
// block. A line counts at its line feed and is an entry when it holds anything besides carriage
// returns: "a", an empty line and an unfinished "b" make 2 lines and 1 entry.
bool ListReader::count(int32_t limit, int32_t* lines, int32_t* entries) {
  int32_t l = 0, e = 0;
  bool empty = true;
  // One character as next() gives it; true when the line limit is reached.
  auto character = [&](int32_t c) {
    if (c == '\n') {
      if (!empty) ++e;
      empty = true;
      return ++l >= limit;
    }
    if (c != '\r') empty = false;
    return false;
  };
  for (;;) {
    // Lines without escapes are taken a line at a time straight from the block.
    bool escaped = false;
    // A pending character comes before the block's next byte, so whole lines can be taken just
    // when there is none.
    while (pending == 0 && position < length) {
      const uint8_t* start = buffer + position;
      const auto size = static_cast<size_t>(length - position);
      const auto* feed = static_cast<const uint8_t*>(std::memchr(start, '\n', size));
      // The search for escapes ends at this line's feed, so an escape further on does not slow
      // this line down.
      const auto part = feed != nullptr ? static_cast<size_t>(feed - start) : size;
      if (std::memchr(start, '\\', part) != nullptr || std::memchr(start, 0xC2, part) != nullptr) {
        escaped = true;
        break;
      }
      for (size_t i = 0; i < part && empty; ++i)
        if (start[i] != '\r') empty = false;
      // The line goes on in the next block; empty keeps what is known of it so far.
      if (feed == nullptr) {
        position = length;
        break;
      }
      position = static_cast<int32_t>(feed + 1 - buffer);
      if (character('\n')) {
        *lines = l, *entries = e;
        return true;
      }
    }
    // The rest of a line with escapes, or the first character of the next block.
    for (;;) {
      const int32_t c = next();
      if (c < 0) {
        *lines = l, *entries = e;
        return false;
      }
      if (character(c)) {
        *lines = l, *entries = e;
        return true;
      }
      // After an escape the line is read through next() up to its feed, which may itself be an
      // escaped one. Otherwise one character is enough: it has loaded the next block, and the fast
      // path goes on.
      if (!escaped || c == '\n') break;
    }
  }
}

// A negative handle, a failed read and the end of the file all look the same: length becomes 0 and
// the answer is -1. Otherwise the block's first byte is consumed at once.
int32_t ListReader::refill() {
  length = handle >= 0 ? FS_fileRead(buffer, static_cast<int32_t>(sizeof buffer), handle) : 0;
  position = 0;
  if (length <= 0) {
    length = 0;
    return -1;
  }
  return buffer[position++];
}

}  // namespace ddl

namespace {

// Opens the list file for reading, -1 while none has been named. It is unrelated to the openList
// of the input code; each is local to its own source file.
int32_t openList(const DropDownListObject* o) {
  if (o->fileName[0] == '\0') return -1;
  return RD_open(o->fileName, "r", 1);
}

// Lines and entries of an open list file, stopping at the line limit (logged once).
void scanCounts(int32_t handle, int32_t* lines, int32_t* entries) {
  // Counts from where the handle stands and leaves closing it to the caller. Either result pointer
  // may be null.
  int32_t l = 0, e = 0;
  ddl::ListReader reader(handle);
  if (reader.count(DDL_MAX_LINES, &l, &e)) {
    if (!shared.limitLogged) LOG_print(1, "DDL: list cut at %d lines\n", static_cast<int>(DDL_MAX_LINES));
    shared.limitLogged = true;
  }
  if (lines != nullptr) *lines = l;
  if (entries != nullptr) *entries = e;
}

// Decides just whether the name is logged; the refusal in writeFile does not depend on it.
bool usesProcessValues(const char* name) {
  for (const char* mark : {"@PPO_", "@PPOFF_", "#PPO_", "#PPOFF_"})
    if (std::strstr(name, mark) != nullptr) return true;
  return false;
}

// A FILE parameter copied whole; a name that controller values turned into one
// outside the page's files is refused.
void writeFile(const ValueSource& value, int32_t handle) {
  const char* name = TEQ_sourceText(value);
  if (name == nullptr || name[0] == '\0') return;
  const char* resolved = VAL_resolveFileName(name, true);
  if (resolved == nullptr || resolved[0] == '\0') return;
  char copy[VAL_PATH_SIZE];
  std::snprintf(copy, sizeof copy, "%s", resolved);
  const bool fromValues = usesProcessValues(name);
  if (fromValues && shared.namesLogged < kLoggedNames) {
    ++shared.namesLogged;
    LOG_print(0, "DDL: info name [%s]\n", name);
    LOG_print(0, "       becomes [%s]\n", copy);
  }
  // A name that resolving has changed must pass the check. When refused, the parameter adds no
  // text, and DropDownListP_writeEntries still ends its line.
  if (std::strcmp(copy, name) != 0 && !VAL_isConfinedFileName(copy)) {
    LOG_print(1, "DDL: file name outside the page's files refused [%s]\n", copy);
    return;
  }
  VAL_copyFileToRamUtf8(handle, copy);
}

// What one draw works with. The members without a default must be filled by DropDownListP_draw
// before they are used: most before walk, which then overrides them from the repaint records, and
// the text colour after it.
struct Look {
  ColorRef fill, line, text;
  uint8_t fillAlpha = 255, lineAlpha = 255, textAlpha = 255;
  int32_t objectAlpha = 255;
  FontEntry* font;
  int32_t width, style;
  bool fillOn, outlineOn, sunken;
  bool inset89 = false, frameAfterArrow = false, scaledArrow = false, changed = false;
  // Indices into mp.repaints, -1 for none. The last record that holds wins, and its value is
  // evaluated later, when it is needed.
  int arrow = -1, content = -1, corner = -1, textColour = -1, tooltip = -1, shadow = -1;
  int blocked[4] = {-1, -1, -1, -1};  // 106 .. 109
  MpBox box{};
};

// Applies the repaint records in order and answers false when one hides the object. The snapshot
// holds one bit for each of the first 16 records, set when its condition held; with three records
// of which the first and third hold it is binary 1010. DropDownListP_draw compares it with the
// last one to see whether anything changed.
bool walk(DropDownListObject* o, Look& k, uint16_t* snapshot) {
  MPainter& mp = o->mpainter;
  const bool headerLow = o->header.headerValue < 8;
  uint16_t snap = 0;
  o->alignment = 0;
  for (int i = 0; i < mp.nRepaints; ++i) {
    const MpRepaint& r = mp.repaints[i];
    // A failed condition is not neutral for 40, 41 and 44: it switches off the outline, the fill
    // or the sunken look that the header had set.
    if (!ddl::holds(r.condition)) {
      if (r.property == 40) k.outlineOn = false;
      if (r.property == 41) k.fillOn = false;
      if (r.property == 44 && headerLow) k.sunken = false;
      if (i < 15) snap = static_cast<uint16_t>(snap << 1);
      continue;
    }
    if (i < 16) snap |= 1;
    switch (r.property) {
      case 1: k.arrow = i; break;
      case 2:
      case 51:
      case 116:
        // The hidden state is set and the snapshot stored here, since the caller returns at once
        // and paints nothing.
        o->header.state |= PAINTER_STATE_HIDDEN;
        if (r.property == 116) o->header.state |= PAINTER_STATE_BLOCKED;
        mp.reserved = snap;
        return false;
      case 5: k.content = i; break;
      case 6: o->alignment |= DRAW_TEXT_VCENTER; break;
      case 7: o->alignment |= DRAW_TEXT_CENTER; break;
      case 8: o->alignment |= DRAW_TEXT_RIGHT; break;
      case 30: o->alignment |= DRAW_TEXT_BOTTOM; break;
      case 28: o->reloadPeriod = intOf(r.value); break;
      case 38: GFX_valueColor(&r.value, &k.line, &k.lineAlpha); break;
      case 39: GFX_valueColor(&r.value, &k.fill, &k.fillAlpha); break;
      case 40: k.outlineOn = true; break;
      case 41: k.fillOn = true; break;
      case 42:
        if (FontEntry* f = GFX_valueFont(&r.value); f != nullptr) k.font = f;
        break;
      case 43:
        if (headerLow) k.sunken = true;
        break;
      case 44: k.sunken = true; break;
      case 45: k.corner = i; break;
      case 52:
      case 53:
      case 54:
      case 55:
        MP_applyBoxOffset(&r, &k.box);
        k.changed = true;
        // 54 and 55 also make arrowButton pass 1 to the image drawing.
        if (r.property >= 54) k.scaledArrow = true;
        break;
      case 62: k.textColour = i; break;
      case 84:
        k.width = PAINTER_pixelsOfText(textOf(r.value));
        if (k.width < 1 && VM_state().targetKind != 0) k.width = 1;
        break;
      case 89: k.inset89 = true; break;
      case 90: k.frameAfterArrow = true; break;
      case 92: k.style = intOf(r.value); break;
      case 104: k.tooltip = i; break;
      case 105: k.objectAlpha = PAINTER_alphaOfText(textOf(r.value)); break;
      case 106:
      case 107:
      case 108:
      case 109: k.blocked[r.property - 106] = i; break;
      case 112: k.shadow = i; break;
      default: break;
    }
    if (i < 15) snap = static_cast<uint16_t>(snap << 1);
  }
  *snapshot = snap;
  return true;
}

// The context's font and the selected one are changed together; null stands for the default font.
void selectFont(FontEntry* font) {
  DRAW_ctx().font = font != nullptr ? font : GFX_defaultFont();
  GW_SelectFont();
}

bool focused(const DropDownListObject* o) {
  return (o->header.state & OB_STATE_FOCUS) != 0 && cfg.show_selection != 0 && cfg.full_redraw == 0;
}

// The sunken frame: over the box for a header byte below 8, else inset by the line width less one.
void sunkenFrame(const DropDownListObject* o, const Look& k, int32_t x, int32_t y, int32_t w, int32_t h) {
  // With a line width of 3 the frame moves in by 2 on each side, so w and h shrink by 4.
  if (o->header.headerValue >= 8 && k.width > 0) {
    const int32_t in = k.width - 1;
    x += in, y += in, w -= 2 * in, h -= 2 * in;
  }
  DRAW_3dSunkenFrame(x, y, w, h, static_cast<uint8_t>(k.objectAlpha));
}

// The arrow button at the right end: an image of property 1, or a raised 3-D button.
void arrowButton(DropDownListObject* o, const Look& k, int32_t x, int32_t y, int32_t w, int32_t h) {
  PainterServiceHooks& services = PAINTER_services();
  if (k.arrow >= 0) {
    const char* name = TEQ_sourceText(o->mpainter.repaints[k.arrow].value);
    int32_t iw = 0, ih = 0;
    // An image without a name or a usable size falls through to the drawn arrow below.
    if (name != nullptr && name[0] != '\0' && services.imageSize(name, &iw, &ih) && iw > 0 && ih > 0) {
      // TEQ_scaleShort works on 16-bit values, so larger sizes are capped first; after scaling the
      // image is held to the field's size.
      int16_t sw = static_cast<int16_t>(std::min(iw, 32767)), sh = static_cast<int16_t>(std::min(ih, 32767));
      TEQ_scaleShort(&sw, 0);
      TEQ_scaleShort(&sh, 1);
      iw = std::min<int32_t>(sw, w);
      ih = std::min<int32_t>(sh, h);
      services.drawImage(name, x + w - iw, y, iw, ih, k.scaledArrow ? 1 : 0, 0, 0, 0);
      // Kept in the object because the field text is shortened by it; the text is painted before
      // the button and so uses the width of an earlier draw.
      o->arrowWidth = static_cast<int16_t>(iw);
      return;
    }
  }
  int16_t aw = 13;
  TEQ_scaleShort(&aw, 0);
  o->arrowWidth = aw;
  int32_t ax, ay, ah;
  // The two header ranges place the button differently. With x 10, w 100, a line width of 2, the
  // outline on and an arrow 13 wide, ax is 95 for a low header value and 94 for the other.
  if (o->header.headerValue < 8) {
    const int32_t m = k.outlineOn ? k.width : 1;
    ax = x + w - m - aw;
    ay = y + m;
    ah = h - 2 * m;
  } else {
    ax = x + w - aw - k.width - 1;
    ay = y + k.width;
    ah = h - 2 * k.width - 1;
  }
  const auto alpha = static_cast<uint8_t>(k.objectAlpha);
  if (k.sunken) {
    DRAW_fillRectAlpha(ax, ay, aw, ah, kButtonGrey, alpha);
    DRAW_3dRaisedFrame(ax, ay, aw, ah, 1, 0, alpha);
  }
  DRAW_3dArrow(108, ax, y, aw, h, k.line, alpha, 3);
}

}  // namespace

DropDownShared& DDL_shared() { return shared; }

void DDL_reset() { shared = DropDownShared{}; }

namespace ddl {

bool holds(const ConditionNode& node) { return COND_evaluate(&node, nullptr, 0) == 1; }

// The notify handler identifies the kind: an object with another handler gives null. The cast
// relies on the header lying at the very start of DropDownListObject.
DropDownListObject* objectOf(int16_t id) {
  TeqObject* t = OB_get(id);
  return t != nullptr && t->notify == DropDownListP_notify ? reinterpret_cast<DropDownListObject*>(t) : nullptr;
}

bool isBlocked(DropDownListObject* o) { return ACT_isObjectBlocked(&o->header, &o->mpainter) != 0; }

void requestRedraw(int16_t id) {
  ViewState& vs = VM_state();
  vs.changed = 1;
  // Keeps the smallest changed id. A negative id leaves it alone but still asks for an update.
  if (id >= 0 && (vs.lowestChangedId < 0 || id < vs.lowestChangedId)) vs.lowestChangedId = id;
  // A request already waiting is not replaced, so the stronger one of requestFullRedraw survives.
  if (vs.redrawRequest.load() == 0) vs.redrawRequest = 3;
}

void setWriteDone(int done) { CO_setValue("_KEYPAD_LEAVE_WRITEDONE", done != 0 ? "1" : "0"); }

void requestFullRedraw() {
  ViewState& vs = VM_state();
  vs.fullRedraw = 1;
  vs.redrawRequest = 1;
}

bool forEachLine(const DropDownListObject* o, bool (*line)(void*, int32_t, const char*, int32_t), void* context) {
  const int32_t handle = openList(o);
  if (handle < 0) return false;
  char text[256];
  int32_t length = 0, index = 0;
  ListReader reader(handle);
  // Stops at the same limit as scanCounts, so a line index handed out here agrees with the counts.
  for (int32_t c; index < DDL_MAX_LINES && (c = reader.next()) >= 0;) {
    if (c != '\n') {
      // Further bytes of a long line are read but dropped, leaving room for the closing NUL.
      if (length < 255) text[length++] = static_cast<char>(c);
      continue;
    }
    if (length > 0 && text[length - 1] == '\r') --length;
    text[length] = '\0';
    // A callback that answers false ends the reading, yet the file is still closed and the answer
    // is true.
    if (!line(context, index++, text, length)) break;
    length = 0;
  }
  FS_fileClose(handle);
  return true;
}

int32_t entryOfLine(DropDownListObject* o, int32_t wanted) {
  struct Search {
    int32_t wanted, entries = 0, found = -1;
  } s{wanted};
  forEachLine(
      o,
      [](void* c, int32_t index, const char*, int32_t length) {
        auto& s = *static_cast<Search*>(c);
        if (index == s.wanted) {
          if (length > 0) s.found = s.entries;
          return false;
        }
        if (length > 0) ++s.entries;
        return true;
      },
      &s);
  return s.found;
}

}  // namespace ddl

// ---------------------------------------------------------------- the list file

int32_t DropDownListP_countLines(int32_t handle) {
  int32_t lines = 0;
  scanCounts(handle, &lines, nullptr);
  return lines;
}

int32_t DropDownListP_countEntries(int32_t handle) {
  int32_t entries = 0;
  scanCounts(handle, nullptr, &entries);
  return entries;
}

void DropDownListP_writeEntries(DropDownListObject*, const ActionRecord& action, int32_t handle) {
  // Other handles get the line feeds alone, without the texts.
  const bool ram = handle >= 16 && handle <= 31;
  for (int i = 0; i < action.nParams; ++i) {
    const ValueSource& p = action.params[i];
    if (ram) {
      if (p.kind == VK_FILE) {
        writeFile(p, handle);
      } else if (p.kind == VK_PWPPO || p.kind == VK_PWCO) {
        FS_fileWriteString("****", handle);
      } else if (const char* name = TEQ_sourceText(p); name != nullptr) {
        const char* text = VAL_getText(name, p.kind);
        char copy[256];
        if (text == nullptr && VAL_getTextCopy(name, p.kind, copy)) text = copy;
        if (text != nullptr) FS_fileWriteString(text, handle);
      }
    }
    // Each parameter ends its line even when it has no text, so the line numbers of those after it
    // do not shift.
    FS_filePutc('\n', handle);
  }
}

// Takes the last code 8 action whose condition holds. A sole candidate is used whatever its
// condition says; with several and none holding, the file and counts stay as they were.
void DropDownListP_buildListFile(DropDownListObject* o) {
  MPainter& mp = o->mpainter;
  const ActionRecord* chosen = nullptr;
  const ActionRecord* only = nullptr;
  int candidates = 0;
  for (int i = 0; i < mp.nActions; ++i) {
    const ActionRecord& a = mp.actions[i];
    if (a.code != 8 || a.nParams < 1) continue;
    ++candidates;
    only = &a;
    // A single string parameter that is empty or "0" is no real list: it counts as a candidate but
    // cannot be chosen by its condition.
    if (a.nParams == 1 && a.params[0].kind == VK_STRING) {
      const char* t = TEQ_sourceText(a.params[0]);
      if (t == nullptr || t[0] == '\0' || std::strcmp(t, "0") == 0) continue;
    }
    if (ddl::holds(a.condition)) chosen = &a;
  }
  if (chosen == nullptr && candidates == 1) chosen = only;
  if (chosen == nullptr) return;
  // The id makes the name distinct for each object: id 26 gives "_DL1a". It is set once, so a
  // rebuild writes over the same file.
  if (o->fileName[0] == '\0')
    std::snprintf(o->fileName, sizeof o->fileName, "_DL%hx", static_cast<unsigned short>(o->header.id));
  int32_t handle = RD_open(o->fileName, "w", 1);
  if (handle < 0) return;
  DropDownListP_writeEntries(o, *chosen, handle);
  FS_fileClose(handle);
  // Counted from the written file and not from the parameters, because a copied file or a text
  // with line feeds adds several lines.
  handle = openList(o);
  if (handle < 0) return;
  int32_t lines = 0, entries = 0;
  scanCounts(handle, &lines, &entries);
  FS_fileClose(handle);
  o->lineCount = static_cast<int16_t>(lines);
  o->entryCount = static_cast<int16_t>(entries);
}

int32_t DropDownListP_lineOfEntry(DropDownListObject* o, int32_t entry) {
  struct Search {
    int32_t entry, seen = 0, line = -1;
  } s{entry};
  ddl::forEachLine(
      o,
      [](void* c, int32_t index, const char*, int32_t length) {
        auto& s = *static_cast<Search*>(c);
        if (length == 0) return true;
        if (s.seen++ == s.entry) {
          s.line = index;
          return false;
        }
        return true;
      },
      &s);
  return s.line;
}

// The first non-empty line after the given one; -1 as start finds the first entry of all, and -1
// comes back when none follows.
int32_t DropDownListP_nextEntryLine(DropDownListObject* o, int32_t line) {
  struct Search {
    int32_t after, found = -1;
  } s{line};
  ddl::forEachLine(
      o,
      [](void* c, int32_t index, const char*, int32_t length) {
        auto& s = *static_cast<Search*>(c);
        if (index > s.after && length > 0) {
          s.found = index;
          return false;
        }
        return true;
      },
      &s);
  return s.found;
}

// The file is read forwards, so the last non-empty line seen is remembered until the given line is
// reached.
int32_t DropDownListP_prevEntryLine(DropDownListObject* o, int32_t line) {
  struct Search {
    int32_t before, found = -1;
  } s{line};
  ddl::forEachLine(
      o,
      [](void* c, int32_t index, const char*, int32_t length) {
        auto& s = *static_cast<Search*>(c);
        if (index >= s.before) return false;
        if (length > 0) s.found = index;
        return true;
      },
      &s);
  return s.found;
}

const char* DropDownListP_copyLine(DropDownListObject* o, int32_t line) {
  // Emptied first, so a negative or missing line yields an empty text. The result lasts until the
  // next call, whichever object makes it.
  shared.text[0] = '\0';
  struct Search {
    int32_t line;
  } s{line};
  if (line < 0) return shared.text;
  ddl::forEachLine(
      o,
      [](void* c, int32_t index, const char* text, int32_t length) {
        if (index != static_cast<Search*>(c)->line) return true;
        std::memcpy(shared.text, text, static_cast<size_t>(length) + 1);
        return false;
      },
      &s);
  return shared.text;
}

// Writes the selected line's text to the code 7 destinations. While the object is blocked it
// returns with refreshAfterFocus still set, so a later DropDownListP_readSelection tries again.
void DropDownListP_refreshTexts(DropDownListObject* o) {
  if (ddl::isBlocked(o)) return;
  const std::string text = DropDownListP_copyLine(o, o->selectedLine);
  MPainter& mp = o->mpainter;
  for (int i = 0; i < mp.nActions; ++i) {
    const ActionRecord& a = mp.actions[i];
    if (a.code != 7 || !ddl::holds(a.condition)) continue;
    if (const char* dest = TEQ_sourceText(a.destination); dest != nullptr) VAL_assign(text.c_str(), dest, a.destination.kind);
  }
  o->refreshAfterFocus = 0;
}

void DropDownListP_readSelection(DropDownListObject* o, const ValueSource& content) {
  char text[256];
  PAINTER_valueTextCopy(content, text);
  o->selectedLine = -1;
  if (text[0] == '\0') return;
  int index = -1;
  // The %i format also takes hexadecimal and octal: "0x10" is 16 and "010" is 8. Text that is no
  // number selects nothing.
  if (std::sscanf(text, "%i", &index) != 1) index = -1;
  if (index < 0 || index > o->lineCount) return;
  o->selectedLine = static_cast<int16_t>(index);
  // Called for its effect on the shared text, which DropDownListP_draw paints in the field.
  DropDownListP_copyLine(o, index);
  if (o->refreshAfterFocus) DropDownListP_refreshTexts(o);
}

// A font of size 16 gives entries 22 high. The font is the one the last draw stored, so the height
// follows a font change after that draw.
int32_t DropDownListP_entryHeightOf(const DropDownListObject* o) {
  return o->font != nullptr ? o->font->size + 6 : 16;
}

// ---------------------------------------------------------------- drawing the field

void DropDownListP_draw(DropDownListObject* o, int full) {
  TeqObject& h = o->header;
  MPainter& mp = o->mpainter;
  // Started afresh from the painter's box on each draw; offsets from the repaint records are
  // written to the header further down and would add up otherwise.
  h.x = mp.x, h.y = mp.y, h.w = mp.w, h.h = mp.h;
  h.state &= static_cast<uint8_t>(~(PAINTER_STATE_HIDDEN | PAINTER_STATE_BLOCKED));
  Look k;
  k.fill = h.fillColor;
  k.line = h.lineColor;
  k.font = h.font;
  k.width = h.lineWidth;
  k.style = h.lineStyle;
  k.fillOn = (h.flags & FLAG_FILL) != 0;
  k.outlineOn = (h.flags & FLAG_OUTLINE) != 0;
  k.sunken = h.headerValue < 8;
  k.box = MpBox{h.x, h.y, h.w, h.h};
  uint16_t snapshot = 0;
  if (!walk(o, k, &snapshot)) return;
  if (k.changed) full = 1;
  // Whether the object is blocked is asked just when a record gives it a blocked look.
  if ((k.blocked[0] >= 0 || k.blocked[1] >= 0 || k.blocked[2] >= 0 || k.blocked[3] >= 0) && ddl::isBlocked(o)) {
    h.state |= PAINTER_STATE_BLOCKED;
    if (k.blocked[0] >= 0) GFX_valueColor(&mp.repaints[k.blocked[0]].value, &k.fill, &k.fillAlpha);
    if (k.blocked[1] >= 0) GFX_valueColor(&mp.repaints[k.blocked[1]].value, &k.line, &k.lineAlpha);
    if (k.blocked[2] >= 0)
      if (FontEntry* f = GFX_valueFont(&mp.repaints[k.blocked[2]].value); f != nullptr) k.font = f;
  }
  k.text = k.line;
  k.textAlpha = k.lineAlpha;
  // While blocked, the blocked text colour comes before the one of property 62; without either the
  // text keeps the line colour.
  const int textRecord = (h.state & PAINTER_STATE_BLOCKED) != 0 && k.blocked[3] >= 0 ? k.blocked[3] : k.textColour;
  if (textRecord >= 0) {
    k.textAlpha = 255;
    GFX_valueColor(&mp.repaints[textRecord].value, &k.text, &k.textAlpha);
  }
  if (k.objectAlpha == 0) return;
  if (k.objectAlpha < 255) {
    const auto overall = static_cast<uint8_t>(k.objectAlpha);
    DRAW_scaleAlpha(&k.fillAlpha, overall);
    DRAW_scaleAlpha(&k.lineAlpha, overall);
    DRAW_scaleAlpha(&k.textAlpha, overall);
  }
  if (k.lineAlpha == 0 || k.width < 1) k.outlineOn = false;
  int32_t x = k.box.x, y = k.box.y, w = k.box.w, hh = k.box.h;
  if (w == 0 || hh == 0) return;
  // A negative size is turned round: x 100 with w -40 becomes x 60 with w 40. The header then gets
  // this box, so hit tests match what is drawn.
  if (w < 0) x += w, w = -w;
  if (hh < 0) y += hh, hh = -hh;
  h.x = static_cast<int16_t>(x), h.y = static_cast<int16_t>(y), h.w = static_cast<int16_t>(w);
  h.h = static_cast<int16_t>(hh);
  h.tooltip = k.tooltip >= 0 ? &mp.repaints[k.tooltip].value : nullptr;
  if (k.shadow >= 0)
    PAINTER_services().drawShadow((k.fillOn ? 1 : 0) | (k.outlineOn ? 2 : 0), &mp.repaints[k.shadow].value, x, y, w, hh);
  // The top bit marks the focus, so gaining or losing it can show up as a change of the snapshot.
  if (focused(o)) snapshot |= 0x8000;
  const bool isOpen = shared.openId == h.id && o->open;
  const bool draw = full || snapshot != mp.reserved || isOpen;
  mp.reserved = snapshot;
  // A chosen entry from a value no reply carried is no entry: the field shows
  // the not-available look, and the page is drawn again when that changes.
  const bool notAvailable = k.content >= 0 && PAINTER_valueNotAvailable(mp.repaints[k.content].value);
  if (notAvailable != ((h.reserved & PAINTER_DRAWN_NOT_AVAILABLE) != 0)) {
    h.reserved ^= PAINTER_DRAWN_NOT_AVAILABLE;
    PAINTER_requestPageRedraw();
  }
  // Stored before the open list is drawn, which takes its font and colours from the object.
  o->font = k.font;
  o->fill = k.fill;
  o->line = k.line;
  o->text = k.text;
  const int32_t corner = k.corner >= 0 ? Draw_cornerDiameter(&mp.repaints[k.corner].value, std::min(w, hh)) : 0;
  if (draw) {
    if (k.content >= 0) {
      selectFont(k.font);
      const int32_t period = o->reloadPeriod;
      // Period 0 rebuilds on each draw that gets here, a period of 5 at counts 0, 5, 10 and so on,
      // and a negative one just while there is no file.
      const bool rebuild = o->fileName[0] == '\0' || period == 0 || (period > 0 && o->drawCounter % period == 0);
      if (rebuild) DropDownListP_buildListFile(o);
      // Adding as unsigned and masking the top bit brings the counter back to 0 after its largest
      // value, so it never turns negative.
      o->drawCounter = static_cast<int32_t>(static_cast<uint32_t>(o->drawCounter) + 1u) & 0x7FFFFFFF;
      // Must follow the rebuild, since the index is checked against the new lineCount.
      DropDownListP_readSelection(o, mp.repaints[k.content].value);
      if (isOpen) {
        o->highlightedLine = o->highlightedLine >= 0 ? o->highlightedLine : o->selectedLine;
        DropDownListP_drawOpenList(o);
      }
    }
    if (k.fillOn) {
      int32_t inset = 0;
      // The fill stays inside a solid outline. With rounded corners it goes one pixel under it,
      // and a sunken edge of the low header kind needs at least 2 pixels.
      if (k.inset89)
        inset = k.width;
      else if (k.outlineOn && k.width > 0 && k.style == 0)
        inset = corner > 0 ? k.width - 1 : k.width;
      if (k.sunken && h.headerValue < 8 && inset < 2) inset = 2;
      DRAW_fillRoundRectAlpha(x + inset, y + inset, w - 2 * inset, hh - 2 * inset, corner,
                              focused(o) ? kFocusFill : k.fill, k.fillAlpha);
    }
    if (notAvailable) {
      const int32_t i = k.width;
      const int32_t arrow = o->arrowWidth > 0 ? o->arrowWidth - k.width : 0;
      PAINTER_drawNotAvailable(x + i, y + i, w - 2 * i - arrow, hh - 2 * i);
    } else if (k.content >= 0 && o->selectedLine >= 0) {
      int32_t i = k.width;
      if (k.sunken || (k.outlineOn && o->oldFormat)) ++i;
      const int32_t arrow = o->arrowWidth > 0 ? o->arrowWidth - k.width : 0;
      selectFont(k.font);
      DRAW_textAlpha(shared.text, x + 1 + i, y + i, w - 2 * i - 2 - arrow, hh - 2 * i, o->alignment, k.text,
                     k.textAlpha);
    }
    // The edge goes under the arrow button by default and over it when property 90 is set.
    if (k.sunken && !k.frameAfterArrow) sunkenFrame(o, k, x, y, w, hh);
    arrowButton(o, k, x, y, w, hh);
    if (k.sunken && k.frameAfterArrow) sunkenFrame(o, k, x, y, w, hh);
    if (k.outlineOn) DRAW_objectFrame(k.line, k.lineAlpha, k.width, k.style, corner, x, y, w, hh);
  }
  if ((h.state & PAINTER_STATE_DRAW_PROCEDURE) != 0)
    PAINTER_services().callDrawProcedures(&h, &mp, static_cast<uint8_t>(k.objectAlpha), x, y, w, hh);
  // The two size tests leave out a rectangle that would have no width or no height.
  if (focused(o) && w != 20 && hh != 8) DRAW_rectFrameStyled(x + 3, y + 4, w - 20, hh - 8, k.line, 2, 1);
  selectFont(h.font);
}

// ---------------------------------------------------------------- loading and events

int DropDownListP_load(TeqSource& s, TeqAttrs* attrs, int) {
  auto* o = PAINTER_openObject<DropDownListObject>(s, attrs, true);
  if (o == nullptr) return 0;
  // ddl::objectOf recognises the object by this handler; without it no event would reach the code
  // here.
  o->header.notify = DropDownListP_notify;
  o->selectedLine = o->highlightedLine = -1;
  o->alignment = 0;
  o->firstVisible = 0;
  o->open = 0;
  o->scrollToSelection = 1;
  // For these formats an outlined field moves its text in by one more pixel.
  o->oldFormat = TEQ_reader().version <= 99 ? 1 : 0;
  o->fileName[0] = '\0';
  shared.scrollbar = ScrollBar{};
  shared.scrollbar.alpha = 255;
  return 0;
}

namespace {

int16_t press(DropDownListObject* o, void* pointer) {
  auto* record = static_cast<PressRecord*>(pointer);
  TeqObject& h = o->header;
  int longPress = 0;
  if (record == nullptr || ddl::isBlocked(o) || !MP_isPressable(&o->mpainter, 0, &longPress)) return -1;
  const ObPoint point{record->x, record->y};
  const int hit = DropDownListP_hitTest(o, point);
  // While a list is open anywhere, a miss is still answered with this object's id and not with -1.
  if (hit == 0) return shared.openId >= 0 ? h.id : -1;
  if (PAINTER_services().auditMouseEnabled()) PAINTER_services().auditMouse(h.id, &point);
  DropDownListP_handlePointer(o, false, point, hit == 3, record);
  ++record->answer;
  // An open list follows the pointer while it is held.
  if (o->open && record->move != nullptr) record->move->wantMoves = 1;
  return static_cast<int16_t>(hit);
}

int16_t release(DropDownListObject* o, void* pointer) {
  auto* record = static_cast<PressRecord*>(pointer);
  TeqObject& h = o->header;
  // Comes before every return, so an arrow does not stay pressed when the release happens
  // elsewhere.
  shared.scrollbar.flags &= static_cast<uint8_t>(~(SB_UP_PRESSED | SB_DOWN_PRESSED));
  // The release that ends a drag chooses nothing and leaves the list open.
  if (o->dragging) {
    o->dragging = 0;
    return h.id;
  }
  if (record == nullptr) return -1;
  const ObPoint point{record->x, record->y};
  const int hit = DropDownListP_hitTest(o, point);
  if (hit != 0) {
    DropDownListP_handlePointer(o, true, point, hit == 3, record);
    return static_cast<int16_t>(hit);
  }
  // Released off the field and off the list's column: the list closes and nothing is written.
  if (shared.openId == h.id) {
    ddl::setWriteDone(0);
    DropDownListP_closeList(o);
    return h.id;
  }
  return -1;
}

}  // namespace

int16_t DropDownListP_notify(int16_t id, int16_t event, int32_t argument, void* pointer) {
  DropDownListObject* o = ddl::objectOf(id);
  if (o == nullptr) return -1;
  TeqObject& h = o->header;
  MPainter& mp = o->mpainter;
  (void)argument;
  int longPress = 0;
  switch (event) {
    case NE_PAINT:
      if ((h.state & PAINTER_STATE_DRAW_PROCEDURE) == 0)
        PAINTER_runTrigger(&h, &mp, PAINTER_STATE_REPAINT_ACTIONS, TRIG_REPAINT);
      DropDownListP_draw(o, 1);
      return id;
    case NE_REPAINT_CHANGED: DropDownListP_draw(o, 0); return id;
    case NE_RESERVED201: return id;
    case NE_FOCUS_LOST:
      // Losing the focus also closes an open list, in the same way as the end of input.
      h.state &= static_cast<uint8_t>(~OB_STATE_FOCUS);
      [[fallthrough]];
    case NE_END_INPUT:
      if (shared.openId == id) {
        ddl::setWriteDone(0);
        DropDownListP_closeList(o);
      }
      return id;
    case NE_DELETE:
      // The shared references are dropped by hand here; DropDownListP_closeList would also run the
      // input-end actions of an object that is going away.
      if (shared.openId == id) {
        shared.openId = -1;
        if (OB_table().capturingId == id) OB_table().capturingId = -1;
      }
      if (o->fileName[0] != '\0') RD_deleteFile(o->fileName);
      return OB_defaultNotify(id, event, pointer);
    case NE_FOCUS_GAINED: h.state |= OB_STATE_FOCUS; return id;
    case NE_TAB_INDEX: return ddl::isBlocked(o) || !MP_isPressable(&mp, 0, &longPress) ? -1 : id;
    case NE_ACTIVATE:
      // The key events act while a key is being pressed, so the same event at another time changes
      // nothing.
      if (KB_keyPressing()) DropDownListP_enter(o);
      return id;
    case NE_KEY_EVENT_210:
      if (KB_keyPressing()) DropDownListP_down(o);
      return id;
    case NE_KEY_EVENT_211:
      if (KB_keyPressing()) DropDownListP_up(o);
      return id;
    case NE_PRESS: return press(o, pointer);
    case NE_RELEASE: return release(o, pointer);
    case NE_WINDOW_GAIN_FOCUS:
      // Taken up by DropDownListP_readSelection at a later draw, which then writes the selected
      // text again.
      o->refreshAfterFocus = 1;
      PAINTER_runTrigger(&h, &mp, PAINTER_STATE_GAINED_FOCUS_ACTIONS, TRIG_GAINED_FOCUS);
      return id;
    case NE_WINDOW_LOST_FOCUS:
      PAINTER_runTrigger(&h, &mp, PAINTER_STATE_LOST_FOCUS_ACTIONS, TRIG_LOST_FOCUS);
      return id;
    case NE_FOCUSABLE: return ddl::isBlocked(o) ? 0 : static_cast<int16_t>(MP_isPressable(&mp, 1, &longPress));
    case NE_OWNS_KEY: {
      // Just the first function key is compared; a blocked object owns none.
      if (ddl::isBlocked(o) || mp.nFKeys == 0 || mp.fkeys[0] == nullptr || pointer == nullptr) return 0;
      return std::strcmp(static_cast<const char*>(pointer), mp.fkeys[0]) == 0 ? 1 : 0;
    }
    case NE_CLASS: return DDL_CLASS;
    case NE_MOVE: DropDownListP_pointerMove(o, pointer); return id;
    case NE_SELECT: return 2;
    case 233: {
      auto* p = static_cast<const ObPoint*>(pointer);
      if (p == nullptr || ddl::isBlocked(o)) return 0;
      // Answers 1 for a point inside the open list, not for one on the field.
      return DropDownListP_hitTest(o, *p) == 3 && MP_isPressable(&mp, 0, &longPress) ? 1 : 0;
    }
    case NE_RESCALED: PAINTER_copyBox(&mp, &h); return id;
    case NE_PRELOAD: PAINTER_inputHooks().collectActionFiles(&mp, 0, 1); return id;
    case NE_CAPTURE_HIT: {
      auto* p = static_cast<const ObPoint*>(pointer);
      return p != nullptr ? static_cast<int16_t>(DropDownListP_hitTest(o, *p)) : 0;
    }
    case NE_SHOW_TOOLTIP: return PAINTER_tooltip(&h, &mp, pointer);
    default: return OB_defaultNotify(id, event, pointer);
  }
}

void DROPDOWN_register() { TEQ_setPainterLoader(PL_DropDownListP, DropDownListP_load); }
