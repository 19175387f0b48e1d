// The file viewer painter: loading, the repaint properties, drawing lines,
// cells, grid lines and the scrollbar, presses, keys and focus, and editing the
// content through the window's text-entry field.
#include "widgets/file_viewer.h"
#include "widgets/file_viewer_lines.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/codepage.h"
#include "core/config_record.h"
#include "core/file_handle.h"
#include "core/log.h"
#include "core/ramdisk.h"
#include "core/str.h"
#include "data/ppo_store.h"
#include "data/val_access.h"
#include "data/val_resolve.h"
#include "draw/draw_pixel.h"
#include "draw/draw_prim.h"
#include "draw/draw_shapes.h"
#include "draw/draw_text.h"
#include "draw/gfx_font_cache.h"
#include "draw/gfx_value.h"
#include "page/act_engine.h"
#include "page/keyboard.h"
#include "page/painter_factory.h"
#include "page/pointer_input.h"
#include "page/teq_if.h"
#include "page/teq_scale.h"
#include "page/view_state.h"
#include "platform/edit_request.h"
#include "platform/window_requests.h"
#include "widgets/draw3d.h"
#include "widgets/keypad.h"
#include "widgets/painter_common.h"
#include "widgets/painter_input.h"
#include "widgets/painter_services.h"
#include "widgets/text_field.h"
#include "widgets/xrectangle.h"

namespace {

constexpr ColorRef kFocusFill = 0x444444;
constexpr ColorRef kScrollbarBack = 0xC0C0C0;
constexpr uint8_t kSunkenFlag = 0x20;
// These two flags live in the scrollbar from the press to the release. The draw keeps them and
// works out the disabled flags afresh.
constexpr uint8_t kArrowMarks = SB_UP_PRESSED | SB_DOWN_PRESSED;

// Each hook starts as a function that does nothing, so the callers here need no null test before a
// call.
AlarmListHooks defaultListHooks() {
  return AlarmListHooks{
      .bindListObject = [](FileViewerObject*, const char*) -> int32_t { return 0; },
      .loadListFromFile = [](void*, const char*) {},
      .clearMessages = [](FileViewerObject*, void*) {},
      .detachFilterCOs = [](FileViewerObject*, void*) {},
  };
}
AlarmListHooks listHooks = defaultListHooks();

// The line being drawn from a reader, and the copy of a value's text that is translated.
struct Module {
  // One buffer for all viewers: each line read overwrites the last, so a line has to be drawn
  // before the next one is fetched.
  char line[FV_LINE_SIZE];
  std::string content;
} module;

// Only the answer 1 counts as holding; any other answer is treated as a failing condition.
bool holds(const ConditionNode& node) { return MP_hooks().evaluateCondition(&node, nullptr, 0) == 1; }


// The notify pointer doubles as the type tag: the cast is valid only for objects whose notify is
// this class's own. An id of another class gives null, like an unknown id.
FileViewerObject* viewerOf(int16_t id) {
  TeqObject* o = OB_get(id);
  return o != nullptr && o->notify == FileViewerP_notify ? reinterpret_cast<FileViewerObject*>(o) : nullptr;
}

bool keyPress() { return (KB_currentKeyKind() & KB_PRESS) != 0; }

bool blocked(const FileViewerObject* obj) { return (obj->header.state & PAINTER_STATE_BLOCKED) != 0; }

bool pressable(FileViewerObject* obj, int mode) {
  int longPress = 0;
  return MP_isPressable(&obj->mpainter, mode, &longPress) != 0;
}

bool hasScrollbar(const FileViewerObject* obj) { return obj->scrollbarWidth != 0; }

// What the repaint records made of one draw.
struct Look {
  ColorRef fill, line, text = 0;
  uint8_t fillAlpha = 255, lineAlpha = 255, textAlpha = 255;
  int32_t overallAlpha = 255;
  FontEntry* font;
  int32_t width, style;
  bool fillOn, outlineOn;
  bool columnLines = false;
  bool sunken = false;
  bool insetIsWidth = false;
  int16_t scrollbar = 0;
  const MpRepaint* content = nullptr;
  const ValueSource* selectLine = nullptr;
  const ValueSource* textColour = nullptr;
  const ValueSource* blockedValue[4] = {};  // 106 .. 109
  const ValueSource* corner = nullptr;
  const ValueSource* tooltip = nullptr;
  const ValueSource* shadow = nullptr;
};

// One holding record; true for a hiding one.
bool applyHolding(FileViewerObject* obj, const MpRepaint& r, Look& k, MpBox& box) {
  const ValueSource* v = &r.value;
  switch (r.property) {
    // A hiding record ends the draw at once. The caller sets the hidden state for all three and
    // adds the blocked state for 116 alone.
    case 2:
    case 51:
    case 116: return true;
    case 5: k.content = &r; break;
    case 10: obj->mode |= FV_MODE_ROW_LINES; break;
    case 11: k.columnLines = true; break;
    // Two fixed scrollbar widths, scaled later in the draw. If both records hold, the later one
    // wins.
    case 12: k.scrollbar = 20; break;
    case 29: k.scrollbar = 50; break;
    case 28: obj->reloadPeriod = PAINTER_valueInt(v); break;
    case 38: GFX_valueColor(v, &k.line, &k.lineAlpha); break;
    case 39: GFX_valueColor(v, &k.fill, &k.fillAlpha); break;
    case 40: k.outlineOn = true; break;
    case 41: k.fillOn = true; break;
    case 42:
      // A value that gives no font leaves the one chosen so far in place.
      if (FontEntry* f = GFX_valueFont(v); f != nullptr) k.font = f;
      break;
    case 44: k.sunken = true; break;
    case 45: k.corner = v; break;
    case 48: obj->mode |= FV_MODE_MULTI; break;
    case 49: k.selectLine = v; break;
    case 50: obj->mode |= FV_MODE_WRAP; break;
    case 52:
    case 53:
    case 54:
    case 55: MP_applyBoxOffset(&r, &box); break;
    case 57:
      // Just the low byte is kept, so 258 becomes 2. Factors 0 and 1 both draw cells on a single
      // line.
      obj->lineHeightFactor = static_cast<uint8_t>(VAL_getInt(TEQ_sourceText(*v), v->kind) & 0xFF);
      break;
    case 62: k.textColour = v; break;
    case 69: obj->mode |= FV_MODE_RAW; break;
    case 84:
      k.width = PAINTER_valueInt(v);
      if (k.width < 1 && VM_state().targetKind != 0) k.width = 1;
      break;
    case 89: k.insetIsWidth = true; break;
    case 92: k.style = PAINTER_valueInt(v); break;
    case 104: k.tooltip = v; break;
    case 105: k.overallAlpha = PAINTER_valueAlpha(v) & 0xFF; break;
    case 106:
    case 107:
    case 108:
    // Properties 106 to 109 map to slots 0 to 3; slot 3 is the text colour the draw uses while the
    // object is blocked.
    case 109: k.blockedValue[r.property - 106] = v; break;
    case 112: k.shadow = v; break;
    default: break;
  }
  return false;
}

void applyFailing(const MpRepaint& r, Look& k) {
  // A failing record matters for outline and fill alone: it switches them off even if the object's
  // flags had them on. As records are applied in order, a later holding one can switch them on
  // again.
  if (r.property == 40) k.outlineOn = false;
  if (r.property == 41) k.fillOn = false;
}

// Select-line input: a one-shot command; true when it is to be emptied after the draw.
bool takeSelectLine(FileViewerObject* obj, const ValueSource* input) {
  const char* name = TEQ_sourceText(*input);
  const char* text = VAL_getText(name, input->kind);
  // Without a text there is no command. A PPO's name is registered, and the input is left as it is
  // for a later draw.
  if (text == nullptr) {
    if ((input->kind == VK_PPO || input->kind == VK_PWPPO) && name != nullptr) PPO_registerName(name);
    return false;
  }
  if (text[0] == '\0') return false;
  FileViewerP_selectLine(obj, static_cast<int32_t>(std::strtol(text, nullptr, 10)));
  return true;
}

// The draw packs the text alpha into the top byte and the colour into the low 24 bits: alpha 0x80
// with colour 0x0000FF is 0x800000FF.
uint8_t textAlphaOf(const FileViewerObject* obj) { return static_cast<uint8_t>(obj->textColor >> 24); }
ColorRef textColourOf(const FileViewerObject* obj) { return obj->textColor & 0xFFFFFF; }

int32_t fontLineHeight(const FileViewerObject* obj) {
  const FontEntry* font = obj->drawFont != nullptr ? obj->drawFont : obj->header.font;
  // Three pixels of leading on top of the font size; without a font the height is that of a size
  // 10 font.
  return font != nullptr ? font->size + 3 : 13;
}

// Rows fit while their bottom less 2 pixels lies within the box less the borders.
bool rowFits(const FileViewerObject* obj, int32_t row) {
  // With a line height of 15, a box 62 high and a border of 2, the limit is 58. Row 3 ends at 4 *
  // 15 - 2 = 58 and fits; row 4 would need 73.
  return (row + 1) * FileViewerP_lineHeight(obj) - 2 <= obj->header.h - 2 * obj->border;
}

// One line of a reader into the module's line buffer; false at the end with nothing read.
// *ended: the line ended with LF.
bool readerLine(FileViewerObject* obj, bool* ended) {
  int32_t n = 0;
  bool any = false;
  for (;;) {
    const int32_t c = obj->reader(obj->handle);
    if (c == -1) {
      *ended = false;
      break;
    }
    any = true;
    if (c == '\n') {
      *ended = true;
      break;
    }
    // Bytes beyond the buffer are read but dropped, so the next call still starts at the next line
    // and not in the middle of this one.
    if (n < FV_LINE_SIZE - 1) module.line[n++] = static_cast<char>(c);
  }
  module.line[n] = '\0';
  // An empty line that ended with LF answers true with an empty buffer, which keeps it apart from
  // the end of the data.
  return any;
}

// Such lines take no row and are not counted. The tests stop at the first character that differs,
// so a line ended by LF or NUL is not read past its end.
bool skippedLine(const char* line) { return (line[0] == '#' && line[1] == '!') || std::strncmp(line, "#sp;", 4) == 0; }

void afterFill(FileViewerObject* obj, int32_t read, int32_t* answer) {
  // A short source lowers the page size: room for 40 rows with 7 lines read gives 7. fillRows
  // works it out again at the start of each fill, so the lower value does not stick.
  if (obj->linesPerPage > read) obj->linesPerPage = static_cast<int16_t>(read);
  *answer = obj->lineCount;
  if (obj->firstVisible >= obj->lineCount) {
    obj->firstVisible = obj->lineCount > 0 ? obj->lineCount - 1 : 0;
    *answer = obj->firstVisible;
    // Nothing was drawn from the old position: show the moved one soon.
    FileViewerP_requestRedraw(obj);
  }
}

// Breaks the next piece of a wrapped paragraph off `p`: its byte length, and where the next piece starts.
size_t wrapPiece(const char* p, int32_t limit, const char** next) {
  int32_t fit = 0;
  // The measuring gives the number of characters that fit; the next call turns it into a byte
  // position, so a UTF-8 character is not split.
  GW_TextWidth(p, limit - 1, &fit);
  const char* fitEnd = CP_utf8CharAt(p, fit);
  const size_t rest = std::strlen(p);
  if (static_cast<size_t>(fitEnd - p) >= rest) {
    *next = p + rest;
    return rest;
  }
  // The last break within what fits: after '+', '-' or '/', or at a space.
  for (const char* e = fitEnd; e > p; --e) {
    // The space is not part of the piece and the next piece starts at it, so callers skip spaces
    // before they go on. With 6 characters fitting, "A-10 pump" breaks into "A-10" and " pump".
    if (*e == ' ') {
      *next = e;
      return static_cast<size_t>(e - p);
    }
    // The sign stays at the end of the piece. With 3 characters fitting, "A-10 pump" gives "A-"
    // and goes on at "10 pump".
    if (e[-1] == '+' || e[-1] == '-' || e[-1] == '/') {
      *next = e;
      return static_cast<size_t>(e - p);
    }
  }
  // A word wider than the line is drawn whole.
  const char* e = p;
  // When the text starts with a space and the word after it is too wide, this loop does not run
  // and the piece is empty. The callers' skipping of spaces is what moves them forward then;
  // without it they would stay at the same place.
  while (*e != '\0' && *e != ' ') {
    ++e;
    if (e[-1] == '+' || e[-1] == '-' || e[-1] == '/') break;
  }
  *next = e;
  return static_cast<size_t>(e - p);
}

void selectDrawFont(const FileViewerObject* obj) {
  DrawContext& c = DRAW_ctx();
  // The font in the draw context is shared by all drawing. The draw puts the object's own font
  // back into it when it is done.
  c.font = const_cast<FontEntry*>(obj->drawFont != nullptr ? obj->drawFont : GFX_defaultFont());
  GW_SelectFont();
}

// Rebinds the navigation keys to their defaults; true when they were held.
void giveKeysBack(FileViewerObject* obj) {
  // -1 marks the keys as not held; 0 and above mean they are held, so this has to change together
  // with the bindings.
  obj->keyGrab = -1;
  KB_bindKeyEvent("UP", NE_FOCUS_NEXT);
  KB_bindKeyEvent("DOWN", NE_FOCUS_NEXT);
  KB_bindKeyEvent("ENTER", NE_ACTIVATE);
  KB_bindKeyEvent("ESC", NE_END_INPUT);
  // An edit action bound the side keys too: they would stay with the viewer.
  for (const char* side : {"LEFT", "RIGHT"}) {
    const KeyBinding* b = KB_binding(side);
    // The side keys are given back only if this viewer still holds them, since another object may
    // have bound them in the meantime.
    if (b != nullptr && b->object == obj->header.id) KB_bindKeyEvent(side, NE_FOCUS_NEXT);
  }
}

// The mode bit says that this viewer opened a field; the record shared by all input objects says
// whose field it is now. Both must agree, or the viewer would close a field opened by another
// object.
bool ownsEditField(const FileViewerObject* obj) {
  return (obj->mode & FV_MODE_EDIT_OPEN) != 0 && KP_state().editRecord.objectId == obj->header.id;
}

void hideEditField(FileViewerObject* obj) {
  OS_hideEditField(nullptr);
  // The bit goes before the input-end actions run, because notify skips the draw while it is set
  // and a repaint caused by those actions would be lost.
  obj->mode &= ~FV_MODE_EDIT_OPEN;
  MP_runInputEndActions(&obj->header, &obj->mpainter);
}

// Nothing is drawn here: the two marks in the view state ask for it.
void fullRedraw() {
  ViewState& vs = VM_state();
  vs.changed = 1;
  vs.redrawRequest = 1;
}

}  // namespace

AlarmListHooks& ALR_listHooks() { return listHooks; }
void ALR_resetListHooks() { listHooks = defaultListHooks(); }

// ---------------------------------------------------------------- loading

int FileViewerP_load(TeqSource& s, TeqAttrs* attrs, int) {
  auto* obj = PAINTER_openObject<FileViewerObject>(s, attrs, true);
  if (obj == nullptr) return teq_errno;
  obj->header.notify = FileViewerP_notify;
  obj->handle = -1;
  obj->reader = FileViewerP_readFileChar;
  obj->listContext = nullptr;
  obj->privateName[0] = '\0';
  // The source name points into the object itself, so the object must not be copied or moved
  // without setting this pointer again. The name stays empty until the first file source is set.
  obj->sourceName = obj->privateName;
  obj->mode = 0;
  obj->drawFont = obj->header.font;
  FileViewerP_reset(obj, 1);
  obj->scrollbar = ScrollBar{};
  obj->scrollbar.alpha = 255;
  return 0;
}

// ---------------------------------------------------------------- drawing

namespace {

// How long a source that did not fit the RAM disk waits for its next copy.
constexpr int64_t kTooLargeRetryMs = 60000;

// FNV-1a of the source's path, never 0.
uint32_t sourceKey(const char* path) {
  uint32_t h = 2166136261u;
  // Starts from the FNV offset basis and, for each byte, does the xor before the multiplication.
  for (const char* p = path; *p != '\0'; ++p) h = (h ^ uint8_t(*p)) * 16777619u;
  // Setting the lowest bit keeps the result from being 0, which tooLargeKey uses for no source.
  // The price is that two hashes differing in that bit alone count as the same path.
  return h | 1u;
}

}  // namespace

void FileViewerP_setSource(FileViewerObject* obj, const MpRepaint* content) {
  // Copies a file source into the RAM disk under the viewer's private name, from which the scan
  // and the drawing read. Other kinds of value are read directly when the content is drawn.
  if (content == nullptr || content->value.kind != VK_FILE) return;
  // The name is made once from the object id, so object 17 uses "_FV17" and viewers do not share a
  // copy. NE_DELETE looks for the same prefix.
  if (obj->privateName[0] == '\0') std::snprintf(obj->privateName, sizeof obj->privateName, "_FV%d", obj->header.id);
  obj->sourceName = obj->privateName;
  // Controller values not read yet: the copy stays as it is.
  const char* source = TEQ_sourceText(content->value);
  const char* resolved = VAL_resolveFileName(source, true);
  if (resolved == nullptr) return;
  char path[VAL_PATH_SIZE];
  // A name too long for the buffer is refused as well: cut, it would show another file
  // (so is one the resolver would have had to cut: it answers "").
  const bool cut = resolved[0] == '\0' && source != nullptr && source[0] != '\0';
  // The confinement check is made on the copied path, the very text that is opened below, and
  // after the copy is known to be whole.
  if (cut || !STR_copyWhole(path, resolved, sizeof path) || !VAL_isConfinedFileName(path)) {
    // Setting the source can happen on each draw, so a refusal is logged once and again only after
    // a name was accepted in between.
    if (!obj->refusedLogged)
      LOG_print(1, "File viewer %d: refused file name \"%s\"\n", obj->header.id, LOG_excerpt(resolved).c_str());
    obj->refusedLogged = 1;
    // The copy of an earlier file goes as well, otherwise its lines would be shown under the
    // refused name.
    RD_deleteFile(obj->privateName);
    return;
  }
  obj->refusedLogged = 0;
  const uint32_t key = sourceKey(path);
  // After a failure at tick 100000 the same path is not copied again before tick 160000. A path
  // with another key is tried at once.
  if (obj->tooLargeKey == key && CLK_tickMs() < obj->tooLargeRetryMs) return;
  const int32_t out = RD_open(obj->privateName, "w", 1);
  if (out < 0) return;
  int found = 0;
  bool whole = true;
  VAL_copyFileToRamUtf8(out, path, &found, &whole);
  // The file is closed before either of the deletes below.
  FS_close(out);
  if (found && !whole) {
    // A part would show as the file, and would keep the disk full for every other use.
    RD_deleteFile(obj->privateName);
    // The key is kept over the retries, so a file that stays too large is logged once and not
    // again each minute.
    if (obj->tooLargeKey != key)
      LOG_print(1, "File viewer %d: \"%s\" does not fit the RAM disk, tried again in a minute\n", obj->header.id,
                LOG_excerpt(path).c_str());
    obj->tooLargeKey = key;
    obj->tooLargeRetryMs = CLK_tickMs() + kTooLargeRetryMs;
    return;
  }
  obj->tooLargeKey = 0;
  // Opening for writing has created an empty file. It is removed so that the scan finds no source
  // and the viewer can say so, instead of showing an empty list.
  if (!found) RD_deleteFile(obj->privateName);
}

namespace {

// The visible rows of a source's lines; `next` hands out one line (terminated by
// LF or NUL) at a time.
template <class Next>
int32_t fillRows(FileViewerObject* obj, Next next) {
  if (obj->firstVisible < 0) obj->firstVisible = 0;
  // Worked out anew, as the end of the previous fill may have lowered it.
  obj->linesPerPage = static_cast<int16_t>(FileViewerP_linesPerPage(obj));
  int32_t index = 0, row = 0;
  std::string_view line;
  bool ended = false;
  while (next(&line, &ended)) {
    const char* text = line.data();
    if (skippedLine(text)) {
      // A line without LF is the last one, so there is nothing left to ask for.
      if (!ended) break;
      continue;
    }
    // A last line without LF that starts with '#' is neither drawn nor counted.
    if (!ended && text[0] == '#') break;
    if (index >= obj->firstVisible) {
      // Reading stops at the first row without room, so the index is not the length of the source.
      // That is why the line count has to be set before the fill.
      if (!rowFits(obj, row)) break;
      FileViewerP_drawLine(obj, text, row++);
    }
    ++index;
    if (!ended) break;
  }
  int32_t answer;
  afterFill(obj, index, &answer);
  return answer;
}

}  // namespace

// The rows point into the module's line buffer and are valid until the next read. The buffer ends
// with NUL, which fillRows relies on because it passes on the start of the line without its
// length.
int32_t FileViewerP_fillFromReader(FileViewerObject* obj) {
  return fillRows(obj, [obj](std::string_view* line, bool* ended) {
    const bool any = readerLine(obj, ended);
    *line = module.line;
    return any;
  });
}

// The lines point straight into the given text, so it must stay unchanged during the fill.
// "a\nb\n" gives two lines: the LF at the end does not start a third.
void FileViewerP_fillFromText(FileViewerObject* obj, const char* text) {
  const char* p = text;
  fillRows(obj, [&p](std::string_view* line, bool* ended) {
    if (*p == '\0') return false;
    const char* end = std::strchr(p, '\n');
    *ended = end != nullptr;
    *line = std::string_view(p, end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p));
    p = end != nullptr ? end + 1 : p + line->size();
    return true;
  });
}

void FileViewerP_drawLine(FileViewerObject* obj, const char* text, int32_t row) {
  const TeqObject& h = obj->header;
  const int32_t lh = FileViewerP_lineHeight(obj);
  const int32_t left = h.x + obj->border;
  const int32_t y = h.y + obj->border + row * lh;
  const FvRowMarkup markup = FileViewerP_rowMarkup(text);
  if (markup.hasBackground) GW_FillRect(left, y, obj->textWidth, lh, markup.background);
  ColorRef colour = markup.hasForeground ? markup.foreground : textColourOf(obj);
  // Selection wins over the row's own markup: the line colour is painted over any markup
  // background, and the text takes the fill colour.
  if (FileViewerP_isRowSelected(obj, row)) {
    GW_FillRect(left, y, obj->textWidth, lh, h.lineColor);
    colour = h.fillColor;
  }
  const uint8_t alpha = textAlphaOf(obj);
  // Cells are gathered in the object's text buffer, so the line passed in must not lie in that
  // buffer. Content texts are copied first for this reason among others.
  char* cell = obj->text;
  int32_t n = 0, column = 0;
  for (const char* p = markup.text;; ++p) {
    if (*p == '\t' || *p == '\n' || *p == '\0') {
      cell[n] = '\0';
      // A start of -1 ends the column list; further cells of the line are not drawn. The column
      // limit below is tested before the next start is read, so the index stays inside the array.
      if (obj->columnStarts[column] == -1) return;
      FileViewerP_drawCell(obj, cell, column, left, y, lh, colour, alpha);
      if (*p != '\t' || ++column >= FV_MAX_COLUMNS) return;
      n = 0;
      continue;
    }
    if (*p == '\r') continue;
    if (n < FV_TEXT_SIZE - 1) cell[n++] = *p;
  }
}

void FileViewerP_drawCell(FileViewerObject* obj, const char* text, int32_t column, int32_t x, int32_t y,
                          int32_t lineHeight, ColorRef colour, uint8_t alpha) {
  // Starts are percentages of the text width, and values outside 0 to 100 draw nothing.
  const int32_t start = obj->columnStarts[column];
  if (start < 0 || start > 100) return;
  int32_t right = 100;
  // The cell reaches to the nearest larger start, whatever the order of the columns. With starts
  // 0, 30 and 60 and a text width of 200, column 1 begins at 60 pixels and is (60 - 30) * 200 /
  // 100 = 60 wide. The last column reaches to 100.
  for (int i = 0; i < FV_MAX_COLUMNS; ++i) {
    const int32_t other = obj->columnStarts[i];
    if (i != column && other > start && other <= 100 && other < right) right = other;
  }
  const int32_t width = (right - start) * obj->textWidth / 100;
  if (width == 0) return;
  const int32_t cx = x + obj->textWidth * start / 100;
  if (obj->lineHeightFactor <= 1)
    DRAW_textAlpha(text, cx + 1, y, width - 2, lineHeight, 0, colour, alpha);
  else
    FileViewerP_drawCellLines(obj, text, cx, y, width, colour, alpha);
}

void FileViewerP_drawCellLines(FileViewerObject* obj, const char* text, int32_t x, int32_t y, int32_t width,
                               ColorRef colour, uint8_t alpha) {
  if (alpha < 255) {
    // Blended by hand with the background next to the cell's corner.
    if (const uint8_t* pixel = GW_PixelAddress(x + 3, y + 2); pixel != nullptr) {
      uint32_t value = 0;
      // At most 4 bytes are copied, the size of the value; with a smaller pixel the other bytes
      // stay 0.
      std::memcpy(&value, pixel, static_cast<size_t>(DRAW_ctx().bytesPerPixel > 4 ? 4 : DRAW_ctx().bytesPerPixel));
      uint8_t r, g, b;
      GW_PixelToRgb(value, &r, &g, &b);
      // At alpha 128, a text part of 200 over a background part of 100 gives (200 * 128 + 100 *
      // 127) / 256 = 149.
      auto mix = [alpha](uint32_t c, uint32_t p) { return static_cast<uint8_t>((c * alpha + p * (255u - alpha)) / 256); };
      colour = TEQ_rgb(mix(colour & 0xFF, r), mix((colour >> 8) & 0xFF, g), mix((colour >> 16) & 0xFF, b));
    }
  }
  const int32_t single = fontLineHeight(obj);
  const int32_t bottom = obj->header.y + obj->header.h - obj->border;
  // One "\l" anywhere in the cell switches wrapping off: the text is then broken at these marks
  // alone, and a piece that is too wide is not broken further.
  const char* explicitBreak = std::strstr(text, "\\l");
  char piece[FV_TEXT_SIZE];
  const char* p = text;
  for (int line = 0; line < obj->lineHeightFactor && *p != '\0'; ++line) {
    const int32_t ly = y + line * single;
    // A line that would cross the lower border is left out together with all after it, even if the
    // factor allows more.
    if (ly + single > bottom) break;
    size_t n;
    const char* next;
    if (explicitBreak != nullptr) {
      const char* mark = std::strstr(p, "\\l");
      n = mark != nullptr ? static_cast<size_t>(mark - p) : std::strlen(p);
      next = mark != nullptr ? mark + 2 : p + n;
    } else {
      n = wrapPiece(p, width - 1, &next);
    }
    // The piece is cut to the buffer, but the next one still starts where the break was found.
    if (n >= sizeof piece) n = sizeof piece - 1;
    std::memcpy(piece, p, n);
    piece[n] = '\0';
    DRAW_text(piece, x + 1, ly, width - 2, single, 0, colour);
    p = next;
    while (*p == ' ') ++p;
  }
}

int32_t FileViewerP_drawWrappedLine(FileViewerObject* obj, const char* line, int32_t count) {
  // A paragraph above the view is not measured and counts as one line, however many it would fill.
  // The positions of later ones follow from this count.
  if (count < obj->firstVisible) return count + 1;
  const TeqObject& h = obj->header;
  const int32_t lh = FileViewerP_lineHeight(obj);
  const int32_t bottom = h.y + h.h - obj->border - 1;
  int32_t y = h.y + obj->border + (count - obj->firstVisible) * lh;
  // An empty paragraph takes one blank line.
  if (*line == '\0') return count + 1;
  char piece[FV_LINE_SIZE];
  for (const char* p = line; *p != '\0';) {
    // Once the box is full, the rest of the paragraph counts as one more line. This keeps the
    // total above what is visible, without measuring text that is not drawn.
    if (y + lh > bottom) return count + 1;
    const char* next;
    const size_t n = wrapPiece(p, obj->textWidth - 1, &next);
    std::memcpy(piece, p, n);
    piece[n] = '\0';
    DRAW_textAlpha(piece, h.x + obj->border + 1, y, h.w - 2 * obj->border - 2, lh, 0, textColourOf(obj),
                   textAlphaOf(obj));
    ++count;
    y += lh;
    p = next;
    while (*p == ' ') ++p;
  }
  return count;
}

// Answers the length, 0 for an empty line and -1 when the data ended before any byte. Bytes that
// do not fit are read and dropped, and one CR before the line end is removed.
int32_t FileViewerP_readLine(FileViewerObject* obj, char* out, int32_t size) {
  int32_t n = 0;
  bool any = false;
  for (;;) {
    const int32_t c = obj->reader(obj->handle);
    if (c == -1) break;
    any = true;
    if (c == '\n') break;
    if (n < size - 1) out[n++] = static_cast<char>(c);
  }
  if (n > 0 && out[n - 1] == '\r') --n;
  out[n] = '\0';
  return any ? n : -1;
}

int32_t FileViewerP_drawWrappedFile(FileViewerObject* obj) {
  const int32_t handle = RD_open(obj->sourceName, "r", 1);
  if (handle < 0) return obj->lineCount = 0;
  int32_t count = 0;
  {
    // The reader works on the open handle, so its block ends before the handle is closed.
    FvLineReader lines(handle, (obj->mode & FV_MODE_RAW) != 0);
    std::string_view line;
    bool ended;
    // The limit leaves one byte of the line buffer for the closing NUL.
    while (lines.next(&line, &ended, FV_LINE_SIZE - 1)) {
      size_t n = line.size();
      if (n > 0 && line[n - 1] == '\r') --n;
      // Empty lines of a file are skipped and take no room, while drawWrappedText gives an empty
      // line of a value its own blank line.
      if (n == 0) continue;
      std::memcpy(module.line, line.data(), n);
      module.line[n] = '\0';
      count = FileViewerP_drawWrappedLine(obj, module.line, count);
    }
  }
  FS_close(handle);
  return obj->lineCount = count;
}

int32_t FileViewerP_drawWrappedText(FileViewerObject* obj, const char* text) {
  int32_t count = 0;
  std::string line;
  // Each LF starts another line, so a text ending with LF has one empty line at its end that is
  // counted.
  for (const char* p = text;;) {
    const char* end = std::strchr(p, '\n');
    line.assign(p, end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    count = FileViewerP_drawWrappedLine(obj, line.c_str(), count);
    if (end == nullptr) break;
    p = end + 1;
  }
  return obj->lineCount = count;
}

void FileViewerP_drawFile(FileViewerObject* obj) {
  const int32_t handle = RD_open(obj->sourceName, "r", 1);
  if (handle < 0) return;
  {
    FvLineReader lines(handle, (obj->mode & FV_MODE_RAW) != 0);
    fillRows(obj, [&lines](std::string_view* line, bool* ended) { return lines.next(line, ended, FV_LINE_SIZE - 1); });
  }
  FS_close(handle);
}

void FileViewerP_drawContent(FileViewerObject* obj, const MpRepaint* content) {
  const TeqObject& h = obj->header;
  if (content->value.kind == VK_FILE) {
    if (obj->mode & FV_MODE_WRAP) {
      FileViewerP_drawWrappedFile(obj);
    } else if (obj->sourceMissing) {
      DRAW_textAlpha("Not found!", h.x + obj->border + 1, h.y + obj->border, h.w - 2 * obj->border - 2, h.h,
                     DRAW_TEXT_CENTER | DRAW_TEXT_VCENTER, textColourOf(obj), textAlphaOf(obj));
    } else {
      FileViewerP_drawFile(obj);
    }
    return;
  }
  const char* name = TEQ_sourceText(content->value);
  const char* text = VAL_getText(name, content->value.kind);
  if (text == nullptr) {
    // A value with no text of its own to point to is written into the object's buffer. As drawLine
    // uses that buffer for its cells, the text is copied once more below.
    VAL_getTextCopy(name, content->value.kind, obj->text);
    text = obj->text;
  }
  // The scan translates in place: a copy keeps the variable's own text as it is.
  module.content.assign(text);
  char* copy = module.content.data();
  if (obj->mode & FV_MODE_WRAP) {
    FileViewerP_parseText(obj, copy);
    FileViewerP_drawWrappedText(obj, copy);
  } else if (obj->listContext != nullptr) {
    listHooks.loadListFromFile(obj->listContext, copy);
  } else {
    FileViewerP_parseText(obj, copy);
    // The selection is settled before the rows are drawn, because drawLine asks for each row
    // whether it is selected.
    FileViewerP_syncSelection(obj);
    FileViewerP_fillFromText(obj, copy);
  }
}

void FileViewerP_drawGrid(FileViewerObject* obj, bool rows, bool columns, ColorRef colour, uint8_t alpha) {
  if (alpha == 0) return;
  const TeqObject& h = obj->header;
  auto line = [&](int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    if (alpha == 255)
      GW_DrawLine(x1, y1, x2, y2, colour, 1);
    else
      GW_DrawLineBlend(x1, y1, x2, y2, colour, alpha, 1, 0);
  };
  const int32_t left = h.x + obj->border, top = h.y + obj->border, bottom = h.y + h.h - obj->border;
  if (rows) {
    const int32_t lh = FileViewerP_lineHeight(obj);
    // The lines run along the bottom of the rows: with the top at 12 and a line height of 15 they
    // lie at 27, 42 and so on, also below rows without text.
    for (int32_t y = top + lh; y <= bottom; y += lh) line(left, y, left + obj->textWidth, y);
  }
  if (columns) {
    for (int i = 0; i < obj->columnCount; ++i) {
      const int32_t start = obj->columnStarts[i];
      // A column starting at 0 needs no line, as it begins at the left edge, and negative starts
      // are unused.
      if (start <= 0) continue;
      const int32_t x = left + obj->textWidth * start / 100;
      if (h.x < x && x < left + obj->textWidth) line(x, top, x, bottom);
    }
  }
}

void FileViewerP_draw(FileViewerObject* obj) {
  TeqObject& h = obj->header;
  MPainter& mp = obj->mpainter;
  // The box starts from the painter's own values and not from the header, which still holds the
  // result of the last draw. Otherwise the offsets of the records would add up from draw to draw.
  MpBox box{mp.x, mp.y, mp.w, mp.h};
  // Whatever the records decide is cleared first, so that a record that no longer holds has no
  // effect left over.
  obj->mode &= ~FV_MODE_PER_DRAW;
  h.state &= static_cast<uint8_t>(~(PAINTER_STATE_HIDDEN | PAINTER_STATE_BLOCKED));
  obj->reloadPeriod = 0;
  obj->lineHeightFactor = 0;
  Look k;
  k.fill = h.fillColor;
  k.line = h.lineColor;
  k.font = h.font;
  k.width = h.lineWidth;
  k.style = h.lineStyle;
  k.fillOn = (h.flags & FLAG_FILL) != 0;
  k.outlineOn = (h.flags & FLAG_OUTLINE) != 0;
  for (int i = 0; i < mp.nRepaints; ++i) {
    const MpRepaint& r = mp.repaints[i];
    if (!holds(r.condition)) {
      applyFailing(r, k);
      continue;
    }
    if (applyHolding(obj, r, k, box)) {
      h.state |= PAINTER_STATE_HIDDEN;
      if (r.property == 116) h.state |= PAINTER_STATE_BLOCKED;
      return;
    }
  }
  h.x = box.x, h.y = box.y, h.w = box.w, h.h = box.h;

  // This comes after the return for hiding records, so a viewer that is hidden at first still has
  // its first draw ahead of it.
  const bool firstDraw = obj->firstDrawDone == 0;
  obj->firstDrawDone = 1;

  FontEntry* font = k.font;
  const bool isBlocked =
      PAINTER_applyBlockedLook(&h, &mp, k.blockedValue, {&k.fill, &k.fillAlpha, &k.line, &k.lineAlpha, &font});
  obj->drawFont = k.font = font;

  bool emptySelectLine = false;
  // On the first draw, or with a list, the command is not taken and not emptied, so after a first
  // draw it is still there for the next one.
  if (k.selectLine != nullptr && obj->listContext == nullptr && !firstDraw)
    emptySelectLine = takeSelectLine(obj, k.selectLine);

  k.text = k.line;
  k.textAlpha = k.lineAlpha;
  // While blocked, the text colour for that state goes before the normal one. Without either, the
  // text keeps the colour and alpha of the lines.
  if (const ValueSource* c = isBlocked && k.blockedValue[3] ? k.blockedValue[3] : k.textColour; c != nullptr) {
    // Set to opaque first, so that a colour without an alpha does not inherit that of the lines.
    k.textAlpha = 255;
    GFX_valueColor(c, &k.text, &k.textAlpha);
  }

  // Empties the select-line command. Each return from here on has to go through it, or the same
  // command would select its line again on the next draw.
  auto finish = [&] {
    if (emptySelectLine) VAL_assign("", TEQ_sourceText(*k.selectLine), k.selectLine->kind);
  };
  if (k.overallAlpha == 0) return finish();
  if (k.overallAlpha < 255) {
    // A fill alpha of 200 under an overall alpha of 128 becomes 200 * 128 / 255, cut to 100.
    auto scale = [&](uint8_t& a) { a = static_cast<uint8_t>(static_cast<double>(a) * k.overallAlpha / 255.0); };
    scale(k.fillAlpha);
    scale(k.lineAlpha);
    scale(k.textAlpha);
  }
  if (k.lineAlpha == 0 || k.width < 1) k.outlineOn = false;
  obj->textColor = (k.text & 0xFFFFFF) | static_cast<uint32_t>(k.textAlpha) << 24;

  // An outlined viewer that has actions is drawn sunken even without a record asking for it.
  if (k.outlineOn && mp.nActions > 0) k.sunken = true;
  if (k.sunken)
    h.flags |= kSunkenFlag;
  else
    h.flags &= static_cast<uint8_t>(~kSunkenFlag);
  // A negative width gives no border, a sunken frame needs at least 2 pixels, and 255 is the most
  // the byte can hold.
  int32_t border = k.width < 0 ? 0 : k.width;
  if (k.sunken && border < 2) border = 2;
  obj->border = static_cast<uint8_t>(border > 255 ? 255 : border);

  int32_t x = h.x, y = h.y, w = h.w, hh = h.h;
  if (w == 0 || hh == 0) return finish();
  // A negative size means the box extends to the other side: x 100 with width -40 becomes x 60
  // with width 40. The header gets the turned values, so the row and cell positions can rely on a
  // positive size.
  if (w < 0) x += w, w = -w;
  if (hh < 0) y += hh, hh = -hh;
  h.x = static_cast<int16_t>(x), h.y = static_cast<int16_t>(y), h.w = static_cast<int16_t>(w),
  h.h = static_cast<int16_t>(hh);

  const int32_t corner = k.corner != nullptr ? PAINTER_services().cornerDiameter(k.corner, w < hh ? w : hh) : 0;
  h.tooltip = const_cast<ValueSource*>(k.tooltip);
  if (k.shadow != nullptr)
    PAINTER_services().drawShadow((k.fillOn ? 1 : 0) | (k.outlineOn ? 2 : 0), k.shadow, x, y, w, hh);
  int16_t scrollbar = k.scrollbar;
  if (scrollbar != 0) TEQ_scaleShort(&scrollbar, 0);
  obj->scrollbarWidth = scrollbar;
  // A sunken box 200 wide with a border of 2 and a scaled scrollbar of 20 leaves 200 - 4 - 20 + 1
  // = 177 pixels for the text.
  obj->textWidth = static_cast<int16_t>(w - 2 * obj->border - scrollbar + (k.sunken ? 1 : 0));

  if (k.content != nullptr) {
    const int32_t period = obj->reloadPeriod;
    // Period 0 copies the source on each draw, 3 on the draws where the counter is a multiple of
    // 3, and a negative one on the first draw alone. The counter rises on draws that have content.
    if (period == 0 || (period > 0 && obj->drawCounter % period == 0) || (period < 0 && firstDraw))
      FileViewerP_setSource(obj, k.content);
    ++obj->drawCounter;
    if (k.content->value.kind == VK_FILE) {
      // The scan runs even when the copy was not renewed, and a negative answer stands for a
      // missing copy. It has to come before the selection and the rows that depend on it.
      obj->sourceMissing = FileViewerP_scanFile(obj, obj->sourceName) < 0 ? 1 : 0;
      if (!obj->sourceMissing) FileViewerP_syncSelection(obj);
    } else if (k.content->value.kind == VK_CO) {
      listHooks.bindListObject(obj, TEQ_sourceText(k.content->value));
    }
  }

  const bool focusLook = (h.state & OB_STATE_FOCUS) && cfg.show_selection != 0 && cfg.full_redraw == 0;
  if (k.fillOn) {
    // The fill stays inside the frame so that the two do not overlap. With a rounded corner it
    // goes one pixel under the outline, and a sunken frame with a small header value takes at
    // least 2 pixels.
    int32_t inset = 0;
    if (k.insetIsWidth)
      inset = k.width;
    else if (k.outlineOn && k.width > 0 && k.style == 0)
      inset = corner != 0 ? k.width - 1 : k.width;
    if (k.sunken && h.headerValue < 8 && inset < 2) inset = 2;
    DRAW_fillRoundRectAlpha(x + inset, y + inset, w - 2 * inset, hh - 2 * inset, corner,
                            focusLook ? kFocusFill : k.fill, k.fillAlpha);
  }

  if (k.content != nullptr) {
    // The font must be selected before the content is drawn, as wrapping measures with the
    // selected font.
    selectDrawFont(obj);
    FileViewerP_drawContent(obj, k.content);
  }
  FileViewerP_drawGrid(obj, (obj->mode & FV_MODE_ROW_LINES) != 0, k.columnLines, k.line, k.lineAlpha);

  ScrollBar& sb = obj->scrollbar;
  if (scrollbar != 0) {
    // The scrollbar follows the content because filling the rows may correct the first visible
    // line and the page size, from which the arrows are derived.
    sb.x = static_cast<int16_t>(x + obj->border + obj->textWidth);
    sb.y = static_cast<int16_t>(y + obj->border - (k.sunken ? 1 : 0));
    sb.w = scrollbar;
    sb.h = static_cast<int16_t>(hh - 2 * obj->border + (k.sunken ? 2 : 0));
    sb.fillColor = kScrollbarBack;
    sb.lineColor = k.line;
    sb.alpha = static_cast<uint8_t>(k.overallAlpha);
    sb.flags = static_cast<uint8_t>((sb.flags & kArrowMarks) | (obj->firstVisible == 0 ? SB_UP_DISABLED : 0) |
                                    (obj->firstVisible + obj->linesPerPage + 1 > obj->lineCount ? SB_DOWN_DISABLED : 0));
    SB_draw(&sb);
  } else {
    sb.x = sb.y = sb.w = sb.h = 0;
  }

  if (k.sunken) {
    if (h.headerValue < 8) {
      DRAW_3dSunkenFrame(x, y, w, hh, static_cast<uint8_t>(k.overallAlpha));
    } else {
      const int32_t in = k.width > 0 ? k.width - 1 : 0;
      DRAW_3dSunkenFrame(x + in, y + in, w - 2 * in, hh - 2 * in, static_cast<uint8_t>(k.overallAlpha));
    }
  }
  if (k.outlineOn) DRAW_objectFrame(k.line, k.lineAlpha, k.width, k.style, corner, x, y, w, hh);
  if (h.state & PAINTER_STATE_DRAW_PROCEDURE)
    PAINTER_services().callDrawProcedures(&h, &mp, static_cast<uint8_t>(k.overallAlpha), x, y, w, hh);
  // The focus frame lies 3 pixels inside each edge; a box of exactly 6 would leave it no size.
  if (focusLook && w != 6 && hh != 6) DRAW_rectFrameStyled(x + 3, y + 3, w - 6, hh - 6, k.line, DRAW_LINE_DOT, 1);
  DRAW_ctx().font = h.font;
  finish();
}

// ---------------------------------------------------------------- keys, presses and editing

void FileViewerP_grabKeys(FileViewerObject* obj) {
  // A second call changes nothing, so the position saved for a cancel stays the one from the first
  // grab.
  if (obj->keyGrab >= 0) return;
  const int16_t id = obj->header.id;
  // The mode bit must be up to date by now, as it decides which events the arrow keys send. Events
  // 210 and 211 move the selection in notify; those bound here go on to the default handler.
  if (obj->mode & FV_MODE_EDIT_ACTION) {
    KB_rebindKey("UP", NE_KEY_EVENT_226, id, nullptr, nullptr);
    KB_rebindKey("DOWN", 227, id, nullptr, nullptr);
    KB_rebindKey("LEFT", 228, id, nullptr, nullptr);
    KB_rebindKey("RIGHT", NE_KEY_EVENT_229, id, nullptr, nullptr);
  } else {
    KB_rebindKey("UP", NE_KEY_EVENT_211, id, nullptr, nullptr);
    KB_rebindKey("DOWN", NE_KEY_EVENT_210, id, nullptr, nullptr);
  }
  KB_rebindKey("ENTER", NE_ACTIVATE, id, nullptr, nullptr);
  KB_rebindKey("ESC", NE_END_INPUT, id, nullptr, nullptr);
  obj->header.state |= OB_STATE_FOCUS;
  if (obj->selectedRow < 0 && FileViewerP_selectionActionCount(obj) > 0) obj->selectedRow = 0;
  obj->savedFirst = obj->firstVisible;
  obj->keyGrab = FileViewerP_selectedIndex(obj) + 1;
}

void FileViewerP_releaseKeys(FileViewerObject* obj) {
  if (obj->keyGrab < 0) return;
  giveKeysBack(obj);
}

void FileViewerP_enter(FileViewerObject* obj) {
  // ENTER works in two steps: the first takes the keys, the second publishes the selection and
  // gives them back.
  if (obj->keyGrab < 0) {
    FileViewerP_grabKeys(obj);
    return;
  }
  if (FileViewerP_publishSelection(obj) > 0) obj->lastPublished = FileViewerP_selectedIndex(obj);
  FileViewerP_releaseKeys(obj);
}

void FileViewerP_cancel(FileViewerObject* obj) {
  if (ownsEditField(obj)) hideEditField(obj);
  if (obj->keyGrab < 0) return;
  obj->firstVisible = obj->savedFirst;
  obj->selectedRow = obj->keyGrab > 0 ? obj->keyGrab - 1 - obj->firstVisible : -1;
  if (FileViewerP_publishSelection(obj) > 0) FileViewerP_requestRedraw(obj);
  FileViewerP_releaseKeys(obj);
}

void FileViewerP_pressScrollbar(FileViewerObject* obj, int32_t, int32_t y) {
  ScrollBar& sb = obj->scrollbar;
  // The arrows are squares as high as the bar is wide. For a bar at y 100, 200 high and 20 wide,
  // presses above 120 go up, those from 280 go down, and those between move nothing.
  if (y < sb.y + sb.w) {
    sb.flags |= SB_UP_PRESSED;
    FileViewerP_moveSelection(obj, -1);
  } else if (y >= sb.y + sb.h - sb.w) {
    sb.flags |= SB_DOWN_PRESSED;
    FileViewerP_moveSelection(obj, 1);
  }
}

void FileViewerP_pressLine(FileViewerObject* obj, void* pressRecord) {
  auto* press = static_cast<PressRecord*>(pressRecord);
  if (hasScrollbar(obj) && SB_contains(&obj->scrollbar, press->x, press->y)) {
    FileViewerP_pressScrollbar(obj, press->x, press->y);
    FileViewerP_requestRedraw(obj);
    return;
  }
  obj->selectedRow = (press->y - obj->header.y) / FileViewerP_lineHeight(obj);
  if (obj->mode & FV_MODE_MULTI) FileViewerP_toggleMark(obj);
  // If nothing was published, the row is deselected again and the press is not reported as
  // answered.
  if (FileViewerP_publishSelection(obj) == 0) {
    obj->selectedRow = -1;
    return;
  }
  FileViewerP_requestRedraw(obj);
  ++press->answer;
  PainterServiceHooks& services = PAINTER_services();
  if (services.auditMouseEnabled()) {
    ObPoint point{press->x, press->y};
    services.auditMouse(obj->header.id, &point);
  }
  obj->lastPublished = FileViewerP_selectedIndex(obj);
  // With the keys not yet held, this call just grabs them; the test keeps a further press from
  // acting as the second ENTER, which would release them.
  if (obj->keyGrab < 0) FileViewerP_enter(obj);
}

bool FileViewerP_hasEditAction(FileViewerObject* obj) {
  // The bit is set anew on each call, so it follows the conditions of the moment. On a release
  // this runs before the edit field is opened and grabKeys reads it.
  obj->mode &= ~FV_MODE_EDIT_ACTION;
  if (blocked(obj)) return false;
  for (int i = 0; i < obj->mpainter.nActions; ++i) {
    const ActionRecord& a = obj->mpainter.actions[i];
    if (a.code == 3 && holds(a.condition)) {
      obj->mode |= FV_MODE_EDIT_ACTION;
      return true;
    }
  }
  return false;
}

void FileViewerP_editContent(FileViewerObject* obj) {
  const MpRepaint* content = FileViewerP_contentRecord(obj);
  if (content == nullptr) return;
  const char* name = TEQ_sourceText(content->value);
  FileViewerP_openEditField(obj, name != nullptr ? name : "", content->value.kind);
}

void FileViewerP_openEditField(FileViewerObject* obj, const char* name, uint8_t kind) {
  if (cfg.sip == 0) return;
  TeqObject& h = obj->header;
  h.state |= OB_STATE_FOCUS;
  KeypadState& kp = KP_state();
  // The edit record points to this copy of the name and not to the caller's text, so the name
  // stays valid while the field is open.
  STR_copy(kp.targetName, name, sizeof kp.targetName);
  kp.targetKind = kind;
  // Checks of an earlier text-field entry do not apply to the viewer's text.
  kp.format[0] = kp.minimum[0] = kp.maximum[0] = kp.limitWithoutValue[0] = '\0';
  kp.scaleActive = false;
  kp.maxLength = 0;
  const bool password = kind == VK_PWPPO || kind == VK_PWCO;
  kp.password = password;
  obj->text[0] = '\0';
  // A password's present value is not put into the buffer, so its field starts empty.
  if (!password) VAL_getTextCopy(kp.targetName, kind, obj->text);
  EditFieldRecord& r = kp.editRecord;
  r = EditFieldRecord{};
  r.objectId = h.id;
  r.x = h.x, r.y = h.y, r.w = h.w, r.h = h.h;
  r.passwordChar = password ? '*' : 0;
  r.valueKind = kind;
  r.maxLength = FV_TEXT_SIZE - 1;
  r.targetName = kp.targetName;
  // The field works on the object's own text buffer. Drawing rows would write cells into it, which
  // is one reason why notify does not draw while the field is open.
  r.text = obj->text;
  KP_setEditFont(&r, h.font);
  OS_showEditField(&r);
  obj->mode |= FV_MODE_EDIT_OPEN;
  FileViewerP_grabKeys(obj);
}

void FileViewerP_acceptEdit(FileViewerObject* obj) {
  char typed[EDIT_TEXT_SIZE];
  // If no typed text is waiting for this object, the buffer is written back as it stands.
  if (EDIT_takeText(obj->header.id, typed)) STR_copy(obj->text, typed, sizeof obj->text);
  // The value is written before the edit is ended and the field hidden.
  TF_writeValue(obj->text);
  TF_endEdit();
  giveKeysBack(obj);
  if (ownsEditField(obj)) hideEditField(obj);
  if (hasScrollbar(obj)) obj->firstVisible = 0;
  fullRedraw();
}

void FileViewerP_closeEditField(FileViewerObject* obj) {
  if (cfg.sip != 0 && ownsEditField(obj)) hideEditField(obj);
  // Cleared even if the field belongs to another object by now, because a bit left set would keep
  // the viewer from being drawn.
  obj->mode &= ~FV_MODE_EDIT_OPEN;
}

// ---------------------------------------------------------------- Notify

namespace {

int16_t press(FileViewerObject* obj, void* pointer) {
  auto* record = static_cast<PressRecord*>(pointer);
  TeqObject& h = obj->header;
  if (record == nullptr || blocked(obj)) return -1;
  ObPoint point{record->x, record->y};
  if (!OB_pointInObject(&h, &point)) return -1;
  const int conditions = MP_evalRepaintConditions(&h, obj->mpainter.repaints, obj->mpainter.nRepaints);
  if (conditions == 0) return -1;
  int16_t answer = -1;
  // More than one holding condition takes the press anywhere in the box, and so does a scrollbar
  // arrow. Otherwise the painter must be pressable.
  if (conditions > 1 || (hasScrollbar(obj) && SB_pressArrow(&obj->scrollbar, record->x, record->y)))
    answer = h.id;
  else if (pressable(obj, 0))
    answer = h.id;
  if (answer >= 0) FileViewerP_pressLine(obj, record);
  return answer;
}

int16_t release(FileViewerObject* obj, void* pointer) {
  auto* record = static_cast<PressRecord*>(pointer);
  TeqObject& h = obj->header;
  if (record == nullptr) return -1;
  ObPoint point{record->x, record->y};
  if (!OB_pointInObject(&h, &point)) return -1;
  const int conditions = MP_evalRepaintConditions(&h, obj->mpainter.repaints, obj->mpainter.nRepaints);
  if (conditions == 0) return -1;
  const bool onScrollbar = hasScrollbar(obj) && SB_contains(&obj->scrollbar, record->x, record->y);
  // Editing starts on the release, and a release on the scrollbar does not open the field.
  if (!onScrollbar && FileViewerP_hasEditAction(obj)) FileViewerP_editContent(obj);
  if (obj->scrollbar.flags & kArrowMarks) {
    obj->scrollbar.flags &= static_cast<uint8_t>(~kArrowMarks);
    FileViewerP_requestRedraw(obj);
  }
  return conditions > 1 || onScrollbar ? h.id : -1;
}

int16_t moveByKey(FileViewerObject* obj, int32_t delta) {
  // An event without the press bit is answered as handled but moves nothing.
  if (!keyPress()) return obj->header.id;
  FileViewerP_moveSelection(obj, delta);
  if (FileViewerP_publishSelection(obj) > 0) FileViewerP_requestRedraw(obj);
  return obj->header.id;
}

int16_t focusable(FileViewerObject* obj) {
  if (blocked(obj)) return 0;
  int longPress = 0;
  if (int p = MP_isPressable(&obj->mpainter, 1, &longPress); p != 0) return static_cast<int16_t>(p);
  // A viewer without actions can still take the focus when there is something to scroll: more
  // lines than fit, or a view that is not at the top.
  if (hasScrollbar(obj) && (obj->lineCount > obj->linesPerPage || obj->firstVisible != 0)) return 1;
  return MP_evalRepaintConditions(&obj->header, obj->mpainter.repaints, obj->mpainter.nRepaints) != 0 ? 1 : 0;
}

void focusLost(FileViewerObject* obj) {
  if (auto* context = static_cast<ListContextHead*>(obj->listContext); context != nullptr) {
    const char letter = VM_state().serverLetter;
    // The list is told before the keys and the field are given up. The two hooks exclude each
    // other, and the clearing of messages goes first.
    if (context->listType == 10 && (letter == 'e' || letter == 'u'))
      listHooks.clearMessages(obj, context);
    else if (context->cgiVersion >= 2)
      listHooks.detachFilterCOs(obj, context);
  }
  FileViewerP_releaseKeys(obj);
  FileViewerP_closeEditField(obj);
}

}  // namespace

int16_t FileViewerP_notify(int16_t id, int16_t event, int32_t argument, void* pointer) {
  FileViewerObject* obj = viewerOf(id);
  if (obj == nullptr) return -1;
  TeqObject& h = obj->header;
  MPainter& mp = obj->mpainter;
  switch (event) {
    case NE_PAINT:
      // The actions run before the draw, so the draw can show what they changed. With a draw
      // procedure set they are skipped here, and the draw calls the procedures itself.
      if ((h.state & PAINTER_STATE_REPAINT_ACTIONS) && !(h.state & PAINTER_STATE_DRAW_PROCEDURE))
        ACT_runPainterActions(&h, &mp, TRIG_REPAINT);
      [[fallthrough]];
    case NE_REPAINT_CHANGED:
      // While the edit field is open the paint is answered but not carried out.
      if (!(obj->mode & FV_MODE_EDIT_OPEN)) FileViewerP_draw(obj);
      return id;
    case NE_RESERVED201: return id;
    case NE_FOCUS_LOST:
      h.state &= static_cast<uint8_t>(~OB_STATE_FOCUS);
      FileViewerP_releaseKeys(obj);
      FileViewerP_closeEditField(obj);
      return id;
    case NE_DELETE:
      // A viewer that never had a file source has an empty private name, and then there is no copy
      // to delete.
      if (std::strncmp(obj->privateName, "_FV", 3) == 0) RD_deleteFile(obj->privateName);
      return OB_defaultNotify(id, event, pointer);
    case NE_FOCUS_GAINED: h.state |= OB_STATE_FOCUS; return id;
    case NE_TAB_INDEX: return blocked(obj) || !pressable(obj, 0) ? -1 : id;
    case NE_ACTIVATE:
      if (!keyPress()) return id;
      // The same key accepts the text while the field is open and otherwise takes or gives back
      // the navigation keys.
      if (obj->mode & FV_MODE_EDIT_OPEN)
        FileViewerP_acceptEdit(obj);
      else
        FileViewerP_enter(obj);
      return id;
    case NE_KEY_EVENT_210: return moveByKey(obj, 1);
    case NE_KEY_EVENT_211: return moveByKey(obj, -1);
    case NE_EDIT_COMMIT: FileViewerP_acceptEdit(obj); return id;
    case NE_PRESS: return press(obj, pointer);
    case NE_RELEASE: return release(obj, pointer);
    case NE_WINDOW_GAIN_FOCUS:
      PAINTER_runTrigger(&h, &mp, PAINTER_STATE_GAINED_FOCUS_ACTIONS, TRIG_GAINED_FOCUS);
      return id;
    case NE_WINDOW_LOST_FOCUS:
      PAINTER_runTrigger(&h, &mp, PAINTER_STATE_LOST_FOCUS_ACTIONS, TRIG_LOST_FOCUS);
      focusLost(obj);
      return id;
    case NE_FOCUSABLE: return focusable(obj);
    case NE_OWNS_KEY: {
      const auto* name = static_cast<const char*>(pointer);
      if (blocked(obj) || name == nullptr) return 0;
      // Only the first function key is compared, and the pointers are tested before it is read.
      return mp.nFKeys > 0 && mp.fkeys != nullptr && mp.fkeys[0] != nullptr && STR_equal(mp.fkeys[0], name) ? 1 : 0;
    }
    case NE_CLASS: return FV_CLASS;
    case NE_RESCALED: PAINTER_copyBox(&mp, &h); return id;
    case NE_PRELOAD: PAINTER_inputHooks().collectActionFiles(&mp, 1, 1); return id;
    case NE_SHOW_TOOLTIP: return PAINTER_tooltip(&h, &mp, pointer);
    case NE_END_INPUT: FileViewerP_cancel(obj); return id;
    default: (void)argument; return OB_defaultNotify(id, event, pointer);
  }
}

void FILEVIEWER_register() { TEQ_setPainterLoader(PL_FileViewerP, FileViewerP_load); }
