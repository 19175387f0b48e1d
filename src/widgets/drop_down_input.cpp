// The drop-down list opened: its entries and scrollbar, presses, moves and keys.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "data/val_access.h"
#include "draw/draw_prim.h"
#include "draw/draw_text.h"
#include "page/keyboard.h"
#include "page/pointer_input.h"
#include "page/teq_scale.h"
#include "widgets/drop_down_internal.h"
#include "widgets/painter_common.h"

namespace {

// Runs the opened list: places and paints it, scrolls it, and turns pointer and key events into a
// written choice. Presses and releases go through DropDownListP_handlePointer, which opens with
// openList, writes with writeChoice and ends with DropDownListP_closeList; DropDownListP_enter
// sends the Enter key down the same path. The open list's id, scrollbar and one-shot flags are
// shared state in DDL_shared(). Hit tests and scrolling rely on listTop, listBottom and
// visibleCount, which DropDownListP_drawOpenList sets, so they fit a newly opened list once it has
// been drawn. Line numbers count every line of the list file, entry numbers just the non-empty
// ones.
int16_t scrollbarWidth() {
  int16_t w = 20;
  TEQ_scaleShort(&w, 0);
  return w;
}

// The highest first entry that still fills the list: 20 entries with 15 visible give 5. Zero or
// less means there is nothing to scroll.
int32_t rangeOf(const DropDownListObject* o) { return o->entryCount - o->visibleCount; }

bool isOpenList(const DropDownListObject* o) { return o->open != 0 && DDL_shared().openId == o->header.id; }

// Codes passed over before their condition is evaluated. None of them is a code
// DropDownListP_handlePointer acts on (6, 7 and 8), so this spares evaluations.
bool passive(uint16_t code) {
  return code == 0 || code == 15 || code == 20 || code == 36 || code == 47 || code == 48;
}

// A choice written through one selection action: code 6 the line index, code 7 its text.
void writeChoice(DropDownListObject* o, const ActionRecord& a, int32_t line) {
  const char* dest = TEQ_sourceText(a.destination);
  if (dest == nullptr) return;
  if (a.code == 6) {
    char text[16];
    std::snprintf(text, sizeof text, "%i", static_cast<int>(line));
    VAL_assign(text, dest, a.destination.kind);
  } else {
    // DropDownListP_copyLine answers with the shared text buffer, which its next call overwrites,
    // so the assignment works from a copy.
    const std::string text = DropDownListP_copyLine(o, line);
    VAL_assign(text.c_str(), dest, a.destination.kind);
  }
}

// Leaves open at 0 when the list has no entries; the caller tests open afterwards to learn whether
// it worked.
void openList(DropDownListObject* o) {
  DropDownShared& sh = DDL_shared();
  if (o->fileName[0] == '\0') DropDownListP_buildListFile(o);
  if (o->entryCount < 1) return;
  // The other list must close before this one claims the shared state: closing resets the
  // scrollbar and rebinds the keys, which would undo the steps below.
  if (sh.openId >= 0 && sh.openId != o->header.id)
    if (DropDownListObject* other = ddl::objectOf(sh.openId); other != nullptr) DropDownListP_closeList(other);
  o->highlightedLine = o->selectedLine;
  // Kept apart from highlightedLine so that DropDownListP_pointerMove can bring the highlight back
  // after the pointer has left the column.
  sh.restoreHighlight = o->selectedLine;
  const int32_t entry = ddl::entryOfLine(o, o->selectedLine);
  DropDownListP_setFirstVisible(o, entry >= 0 ? entry : 0);
  o->scrollToSelection = 1;
  o->openHeight = static_cast<int16_t>(std::min(DropDownListP_entryHeightOf(o) * o->entryCount, 32767));
  // Armed for the release that ends the opening press; one flag for each selection code, so an
  // action of code 6 does not use up the flag of code 7.
  sh.oneShotIndex = sh.oneShotText = true;
  sh.openId = o->header.id;
  o->open = 1;
  // The open list takes every press and is drawn over the objects after it.
  OB_table().capturingId = o->header.id;
  DropDownListP_grabKeys(o);
  ddl::requestRedraw(o->header.id);
}

}  // namespace

// ---------------------------------------------------------------- the open list

void DropDownListP_drawOpenList(DropDownListObject* o) {
  if (o->entryCount < 1) return;
  DropDownShared& sh = DDL_shared();
  const TeqObject& h = o->header;
  const int32_t E = DropDownListP_entryHeightOf(o);
  const int32_t total = E * o->entryCount;
  int32_t viewWidth = 0, viewHeight = 0;
  DRAW_viewSize(&viewWidth, &viewHeight);
  const int32_t pageHeight = DRAW_ctx().pageHeight.load();
  const int32_t limit = pageHeight > 0 ? std::min(pageHeight, viewHeight) : viewHeight;
  const int32_t below = limit - h.y - h.h - 2;
  const int32_t above = h.y - 2;
  int32_t top, height;
  bool scroll = false;
  // Below the field is preferred, then above, then the larger side with a scrollbar. With a limit
  // of 480, a field at y 100 of height 30 and entries 22 high, below is 348 and above 98: 10
  // entries (220) fit below, while 20 (440) fit neither, so 348 / 22 = 15 are shown, 330 pixels
  // high.
  if (total <= below) {
    top = h.y + h.h;
    height = total;
    o->visibleCount = o->entryCount;
  } else if (total <= above) {
    top = h.y - total;
    height = total;
    o->visibleCount = o->entryCount;
  } else {
    const bool useBelow = below >= above;
    const int32_t space = useBelow ? below : above;
    // At least one entry is shown even when the space is lower than an entry.
    o->visibleCount = static_cast<int16_t>(std::clamp<int32_t>(space / E, 1, o->entryCount));
    height = o->visibleCount * E;
    top = useBelow ? h.y + h.h : h.y - height;
    scroll = true;
  }
  o->listTop = static_cast<int16_t>(top);
  o->listBottom = static_cast<int16_t>(top + height);
  if (scroll) {
    const int16_t sbw = scrollbarWidth();
    sh.scrollbar.x = static_cast<int16_t>(h.x + h.w - sbw);
    sh.scrollbar.y = o->listTop;
    sh.scrollbar.w = sbw;
    sh.scrollbar.h = static_cast<int16_t>(height);
    sh.scrollbar.fillColor = 0xC0C0C0;
    sh.scrollbar.lineColor = o->line;
    sh.scrollbar.alpha = 255;
    sh.scrollbar.flags |= SB_THUMB;
    // visibleCount may just have changed, so the old first entry is clamped to the new range.
    DropDownListP_setFirstVisible(o, o->firstVisible);
  } else {
    // With every entry in view the bar is reset and the list starts at entry 0; the arrow-pressed
    // bits alone carry over.
    const uint8_t pressed = sh.scrollbar.flags & (SB_UP_PRESSED | SB_DOWN_PRESSED);
    sh.scrollbar = ScrollBar{};
    sh.scrollbar.alpha = 255;
    sh.scrollbar.flags = pressed;
    o->firstVisible = 0;
  }
  // Done once per request. An entry above the view becomes the first one; one below it moves the
  // view by a single entry, which matches a step of DropDownListP_down. An entry of -1 moves
  // nothing.
  if (o->scrollToSelection) {
    const int32_t line = o->highlightedLine >= 0 ? o->highlightedLine : o->selectedLine;
    const int32_t entry = ddl::entryOfLine(o, line);
    if (entry >= 0 && entry < o->firstVisible)
      DropDownListP_setFirstVisible(o, entry);
    else if (entry >= o->firstVisible + o->visibleCount)
      DropDownListP_scrollBy(o, 1);
    o->scrollToSelection = 0;
  }
  if (scroll) sh.scrollbar.thumbPos = DropDownListP_thumbFromFirst(o, o->firstVisible);
  DropDownListP_drawEntries(o);
  // Drawn last, because the entry texts and the frame reach across the full width, under the bar.
  if (scroll) SB_draw(&sh.scrollbar);
}

// Reads the list file from its start on each draw, passing over entries before firstVisible and
// stopping at the first one that would cross listBottom.
void DropDownListP_drawEntries(DropDownListObject* o) {
  const TeqObject& h = o->header;
  const int32_t height = o->listBottom - o->listTop;
  GW_FillRect(h.x, o->listTop, h.w, height, o->fill);
  struct Walk {
    DropDownListObject* o;
    int32_t entry = 0;
    int32_t E;
    int32_t barWidth;
  } walk{o, 0, DropDownListP_entryHeightOf(o), h.w - (SB_isValid(&DDL_shared().scrollbar) ? DDL_shared().scrollbar.w : 0)};
  ddl::forEachLine(
      o,
      [](void* c, int32_t index, const char* text, int32_t length) {
        auto& w = *static_cast<Walk*>(c);
        if (length == 0) return true;
        const int32_t entry = w.entry++;
        if (entry < w.o->firstVisible) return true;
        const TeqObject& h = w.o->header;
        // With listTop 130, firstVisible 3 and entries 22 high, entry 5 lands at 130 + 2 * 22 =
        // 174.
        const int32_t y = w.o->listTop + (entry - w.o->firstVisible) * w.E;
        if (y + w.E > w.o->listBottom) return false;
        ColorRef colour = w.o->text;
        // The highlight is a line number, so it is compared with index and not with entry. The bar
        // takes the header's line colour and its text the header's fill colour.
        if (index == w.o->highlightedLine) {
          GW_FillRect(h.x, y, w.barWidth, w.E, h.lineColor);
          colour = h.fillColor;
        }
        DRAW_text(text, h.x + 2, y, h.w - 4, w.E, w.o->alignment, colour);
        return true;
      },
      &walk);
  GW_DrawRectFrame(h.x, o->listTop, h.w, height, o->line, 1);
}

// ---------------------------------------------------------------- scrolling

int16_t DropDownListP_thumbFromFirst(const DropDownListObject* o, int32_t first) {
  // The thumb position runs from one and a half bar widths below listTop, and adding range / 2
  // rounds to the nearest pixel. With listTop 130, listBottom 460, a bar 20 wide and range 5,
  // track is 270: first 0 gives 160, first 2 gives 268 and first 5 gives 431.
  const int32_t range = rangeOf(o);
  if (range <= 0) return 0;
  const int32_t sbw = DDL_shared().scrollbar.w;
  const int32_t track = o->listBottom - 3 * sbw - o->listTop;
  return static_cast<int16_t>(((track + 1) * first + range / 2) / range + 3 * sbw / 2 + o->listTop);
}

// For a press on the track: its distance from the upper arrow is shared out over the range. With
// the same 130 to 460 list, y 290 gives (5 * 140 + 135) / 271 = 3. An answer of -1 means an arrow
// or no track; the caller then leaves the view alone.
int32_t DropDownListP_firstFromThumb(const DropDownListObject* o, int32_t y) {
  const int32_t sbw = DDL_shared().scrollbar.w;
  if (y < o->listTop + sbw || y > o->listBottom - sbw) return -1;
  // A list three scrollbar widths high has no track to share out.
  const int32_t t = o->listBottom - 3 * sbw - o->listTop + 1;
  if (t <= 0) return -1;
  const int32_t first = (rangeOf(o) * (y - o->listTop - sbw) + t / 2) / t;
  return std::clamp<int32_t>(first, 0, o->entryCount);
}

// For a moving pointer, measured from the offset DropDownListP_thumbFromFirst adds, so both use
// one scale: y 290 in that list gives y1 130 and (5 * 130 + 135) / 270 = 2. Past the end of the
// track the answer is the full range.
int32_t DropDownListP_firstFromDrag(const DropDownListObject* o, int32_t y) {
  const int32_t sbw = DDL_shared().scrollbar.w;
  const int32_t range = rangeOf(o);
  if (y <= o->listTop + sbw || y >= o->listBottom - sbw || range <= 0) return -1;
  const int32_t t = o->listBottom - o->listTop - 3 * sbw;
  if (t <= 0) return -1;
  const int32_t y1 = y - o->listTop - 3 * sbw / 2;
  return y1 < t ? (range * y1 + t / 2) / t : range;
}

// Keeps firstVisible between 0 and the range; a list that fits has a range of 0, so it stays at
// its first entry.
void DropDownListP_setFirstVisible(DropDownListObject* o, int32_t first) {
  const int32_t range = std::max(0, rangeOf(o));
  o->firstVisible = static_cast<int16_t>(std::clamp(first, 0, range));
}

void DropDownListP_scrollBy(DropDownListObject* o, int32_t entries) {
  DropDownListP_setFirstVisible(o, o->firstVisible + entries);
}

// ---------------------------------------------------------------- pointer

int32_t DropDownListP_entryAt(const DropDownListObject* o, int32_t y) {
  const int32_t E = DropDownListP_entryHeightOf(o);
  // The top edge belongs to the list and the bottom edge does not. The height test also guards the
  // division below.
  if (y < o->listTop || y >= o->listBottom || E <= 0) return -1;
  const int32_t entry = o->firstVisible + (y - o->listTop) / E;
  return entry < o->entryCount ? entry : -1;
}

// Answers 1 on the field, 3 inside the open list, 2 elsewhere in the open list's column at any
// height, and 0 for a miss. A closed list can answer just 0 or 1.
int DropDownListP_hitTest(const DropDownListObject* o, ObPoint p) {
  const TeqObject& h = o->header;
  if (p.x > h.x && p.x < h.x + h.w && p.y > h.y && p.y < h.y + h.h) return 1;
  if (!isOpenList(o)) return 0;
  if (p.x < h.x || p.x >= h.x + h.w) return 0;
  return p.y > o->listTop && p.y < o->listBottom ? 3 : 2;
}

// The arrows are the top and bottom sb.w pixels of the bar. Between them it answers 0 and the
// caller treats the press as one on the track; the caller has already checked that the point is on
// the bar.
int DropDownListP_pressScrollbar(DropDownListObject* o, ObPoint p) {
  ScrollBar& sb = DDL_shared().scrollbar;
  if (p.y < sb.y + sb.w) {
    DropDownListP_scrollBy(o, -1);
  } else if (p.y >= sb.y + sb.h - sb.w) {
    DropDownListP_scrollBy(o, 1);
  } else {
    return 0;
  }
  SB_pressArrow(&sb, p.x, p.y);
  sb.thumbPos = DropDownListP_thumbFromFirst(o, o->firstVisible);
  return 1;
}

// Serves presses and releases alike, walking the actions in table order. Answers 1 for a list
// opened or a scrollbar hit, 2 for an entry written by pointer, otherwise 0.
int DropDownListP_handlePointer(DropDownListObject* o, bool release, ObPoint p, bool inList, void*) {
  DropDownShared& sh = DDL_shared();
  const int16_t id = o->header.id;
  // The scrollbar comes before the actions, so pressing or releasing on it neither chooses an
  // entry nor closes the list.
  if (isOpenList(o) && SB_isValid(&sh.scrollbar) && SB_contains(&sh.scrollbar, p.x, p.y)) {
    if (!release) {
      if (!DropDownListP_pressScrollbar(o, p)) {
        const int32_t first = DropDownListP_firstFromThumb(o, p.y);
        if (first >= 0) DropDownListP_setFirstVisible(o, first);
        sh.scrollbar.thumbPos = p.y;
        o->dragging = 1;
      }
      ddl::requestRedraw(id);
    }
    return 1;
  }
  if (ddl::isBlocked(o)) return 0;
  // DropDownListP_enter passes (-1, -1), a point that also fails the test for highlighting below.
  const bool keyboard = p.x == -1 && p.y == -1;
  int result = 0;
  bool highlight = false, closeWithout = false;
  MPainter& mp = o->mpainter;
  for (int i = 0; i < mp.nActions; ++i) {
    const ActionRecord& a = mp.actions[i];
    if (passive(a.code) || !ddl::holds(a.condition)) continue;
    if (!release && a.code == 8 && !o->open) {
      openList(o);
      if (o->open) result = 1;
      continue;
    }
    if (a.code != 6 && a.code != 7) continue;
    if (!release) {
      if (o->open && p.x > 0 && p.y > 0) highlight = true;
      continue;
    }
    if (!o->open) continue;
    bool& oneShot = a.code == 6 ? sh.oneShotIndex : sh.oneShotText;
    if (oneShot) {
      // The release that follows the opening press chooses nothing.
      oneShot = false;
      continue;
    }
    if (keyboard) {
      int32_t line = o->highlightedLine;
      if (line < 0) {
        if (o->selectedLine >= 0) continue;
        line = 0;
      }
      writeChoice(o, a, line);
      continue;
    }
    const int32_t entry = inList ? DropDownListP_entryAt(o, p.y) : -1;
    const int32_t line = entry >= 0 ? DropDownListP_lineOfEntry(o, entry) : -1;
    if (line >= 0) {
      writeChoice(o, a, line);
      result = 2;
    } else {
      closeWithout = true;
    }
  }
  if (highlight) {
    if (inList) {
      const int32_t entry = DropDownListP_entryAt(o, p.y);
      if (entry >= 0) o->highlightedLine = static_cast<int16_t>(DropDownListP_lineOfEntry(o, entry));
    }
    ddl::requestRedraw(id);
  }
  // Closing waits until the loop is over, so each matching selection action gets its write, and
  // one written entry outweighs closeWithout. The flag is set before DropDownListP_closeList,
  // which runs the input-end actions.
  if (result == 2) {
    ddl::setWriteDone(1);
    DropDownListP_closeList(o);
  } else if (closeWithout && isOpenList(o)) {
    ddl::setWriteDone(0);
    DropDownListP_closeList(o);
  }
  return result;
}

// The open flag, the shared id and the pointer capture are given up before the input-end actions
// run. Id and capture are released just when they belong to this object.
void DropDownListP_closeList(DropDownListObject* o) {
  DropDownShared& sh = DDL_shared();
  const int16_t id = o->header.id;
  if (sh.openId == id) sh.openId = -1;
  o->open = 0;
  o->dragging = 0;
  if (OB_table().capturingId == id) OB_table().capturingId = -1;
  MP_runInputEndActions(&o->header, &o->mpainter);
  // The keys go back to these fixed events; what DropDownListP_grabKeys replaced is not kept.
  KB_bindKeyEvent("UP", NE_FOCUS_NEXT);
  KB_bindKeyEvent("DOWN", NE_FOCUS_NEXT);
  KB_bindKeyEvent("ENTER", NE_ACTIVATE);
  KB_bindKeyEvent("ESC", NE_END_INPUT);
  sh.scrollbar = ScrollBar{};
  sh.scrollbar.alpha = 255;
  o->highlightedLine = -1;
  ddl::requestFullRedraw();
}

void DropDownListP_pointerMove(DropDownListObject* o, const void* pointer) {
  const auto* move = static_cast<const MoveRecord*>(pointer);
  if (move == nullptr || !isOpenList(o)) return;
  DropDownShared& sh = DDL_shared();
  const TeqObject& h = o->header;
  const bool inColumn = move->x >= h.x && move->x < h.x + h.w;
  const bool onField = DropDownListP_hitTest(o, ObPoint{move->x, move->y}) == 1;
  // Dragging comes first, so the view keeps scrolling when the pointer leaves the column. A first
  // entry of -1 leaves the view where it is.
  if (o->dragging) {
    const int32_t first = DropDownListP_firstFromDrag(o, move->y);
    if (first >= 0) DropDownListP_setFirstVisible(o, first);
    if (SB_isValid(&sh.scrollbar)) sh.scrollbar.thumbPos = DropDownListP_thumbFromFirst(o, o->firstVisible);
    if (o->highlightedLine < 0 && inColumn) o->highlightedLine = sh.restoreHighlight;
  } else if (onField) {
    return;
  } else if (!inColumn) {
    o->highlightedLine = -1;
  } else if (std::abs(move->dy) > 20) {
    o->dragging = 1;
    o->highlightedLine = -1;
  } else if (o->highlightedLine < 0) {
    o->highlightedLine = sh.restoreHighlight;
  }
  ddl::requestRedraw(h.id);
}

// ---------------------------------------------------------------- keys

void DropDownListP_grabKeys(DropDownListObject* o) {
  int16_t oldEvent = 0, oldObject = 0;
  const int16_t id = o->header.id;
  // Events 211 and 210 come back through DropDownListP_notify as DropDownListP_up and
  // DropDownListP_down.
  KB_rebindKey("UP", NE_KEY_EVENT_211, id, &oldEvent, &oldObject);
  KB_rebindKey("DOWN", NE_KEY_EVENT_210, id, &oldEvent, &oldObject);
  KB_rebindKey("ENTER", NE_ACTIVATE, id, &oldEvent, &oldObject);
  KB_rebindKey("ESC", NE_END_INPUT, id, &oldEvent, &oldObject);
}

void DropDownListP_enter(DropDownListObject* o) {
  // Both are taken before the calls below, which can open the list and change what these tests
  // see.
  const bool wasOpen = isOpenList(o);
  const bool writes = o->highlightedLine >= 0 || o->selectedLine < 0;
  const ObPoint keyboard{-1, -1};
  // A press and a release in a row: on a closed list the press opens it and the one-shot flags
  // absorb the release; on an open one the release writes.
  DropDownListP_handlePointer(o, false, keyboard, false, nullptr);
  DropDownListP_handlePointer(o, true, keyboard, false, nullptr);
  if (!isOpenList(o)) return;
  if (!wasOpen) {
    // Just opened: the choice starts at the selection.
    if (o->highlightedLine < 0) o->highlightedLine = o->selectedLine >= 0 ? o->selectedLine : 0;
    ddl::requestRedraw(o->header.id);
    return;
  }
  // The release wrote the highlighted line.
  o->highlightedLine = -1;
  ddl::setWriteDone(writes ? 1 : 0);
  DropDownListP_closeList(o);
}

namespace {

// selectedLine moves along without a write; the next draw reads it again from the content value,
// while the highlight stays until it is written or dropped.
void moveHighlight(DropDownListObject* o, int32_t line) {
  o->highlightedLine = static_cast<int16_t>(line);
  o->selectedLine = static_cast<int16_t>(line);
  o->scrollToSelection = 1;
  ddl::requestRedraw(o->header.id);
}

}  // namespace

void DropDownListP_down(DropDownListObject* o) {
  const int32_t from = o->highlightedLine;
  if (from >= 0 && from >= o->lineCount - 1) return;
  const int32_t next = DropDownListP_nextEntryLine(o, from);
  // From -1 the search finds the first non-empty line. When just empty lines follow, the highlight
  // stays where it is.
  moveHighlight(o, next >= 0 ? next : from);
}

void DropDownListP_up(DropDownListObject* o) {
  const int32_t from = o->highlightedLine;
  if (from <= 0) return;
  moveHighlight(o, DropDownListP_prevEntryLine(o, from));
}
