#pragma once
// The drop-down list (class 15): a closed field showing the chosen line of a
// list, which opens below or above itself when pressed. The lines come from
// the parameters of an entry action (texts, values, whole files) copied into a
// private RAM-disk file; a choice is written as a line index and as a text.
#include <cstdint>

#include "draw/draw_context.h"
#include "draw/scrollbar.h"
#include "page/mpainter.h"
#include "page/object_table.h"
#include "page/teq_source.h"

constexpr int16_t DDL_CLASS = 104;
// Lines and entries are counted in 16 bits: a list stops at this many lines.
constexpr int32_t DDL_MAX_LINES = 32767;

struct DropDownListObject {
  TeqObject header;
  MPainter mpainter;        // reserved: the repaint snapshot of the last drawing
  int16_t openHeight;       // entry height x entry count, set when the list opens
  int16_t entryCount;       // non-empty lines of the list file
  int16_t lineCount;        // line feeds of the list file
  int16_t selectedLine;     // from the content variable, -1 none
  int16_t highlightedLine;  // marked in the open list, -1 none
  uint16_t alignment;       // text flags, rebuilt at every draw
  int16_t listTop, listBottom;
  int16_t firstVisible, visibleCount;
  uint8_t refreshAfterFocus, open, scrollToSelection, dragging;
  uint8_t oldFormat;  // read from a page of format version 99 or lower
  int16_t arrowWidth;
  int32_t reloadPeriod, drawCounter;
  FontEntry* font;   // the font of the last drawing
  ColorRef fill, line, text;  // colours of the last drawing
  char fileName[8];  // "_DL" and the id in hexadecimal, empty until the first build
};

// What all drop-down lists share; only one list is open at a time.
struct DropDownShared {
  ScrollBar scrollbar;
  int16_t openId = -1;
  int16_t restoreHighlight = -1;  // the highlight to give back while dragging
  bool oneShotIndex = false;      // the release after the opening press chooses nothing
  bool oneShotText = false;
  char text[256] = {};            // the line last copied
  int32_t namesLogged = 0;        // "DDL: info name" lines written in this run
  bool limitLogged = false;       // the line limit was reported
};
DropDownShared& DDL_shared();
// Shared state back to program start (tests).
void DDL_reset();

int DropDownListP_load(TeqSource& s, TeqAttrs* attrs, int variant);
int16_t DropDownListP_notify(int16_t id, int16_t event, int32_t argument, void* pointer);
void DropDownListP_draw(DropDownListObject* o, int full);

// The list file.
void DropDownListP_buildListFile(DropDownListObject* o);
void DropDownListP_writeEntries(DropDownListObject* o, const ActionRecord& action, int32_t handle);
int32_t DropDownListP_countLines(int32_t handle);
int32_t DropDownListP_countEntries(int32_t handle);
// Line index of entry n (the n-th non-empty line), -1 none.
int32_t DropDownListP_lineOfEntry(DropDownListObject* o, int32_t entry);
// The next non-empty line after `line`, the last one before it; -1 none.
int32_t DropDownListP_nextEntryLine(DropDownListObject* o, int32_t line);
int32_t DropDownListP_prevEntryLine(DropDownListObject* o, int32_t line);
// Line `line` into the shared text (cut at 255 bytes); the text, "" when there is none.
const char* DropDownListP_copyLine(DropDownListObject* o, int32_t line);
void DropDownListP_readSelection(DropDownListObject* o, const ValueSource& content);
void DropDownListP_refreshTexts(DropDownListObject* o);

// The open list.
void DropDownListP_drawOpenList(DropDownListObject* o);
void DropDownListP_drawEntries(DropDownListObject* o);
int32_t DropDownListP_entryHeightOf(const DropDownListObject* o);
int16_t DropDownListP_thumbFromFirst(const DropDownListObject* o, int32_t first);
// -1 for a point off the track.
int32_t DropDownListP_firstFromThumb(const DropDownListObject* o, int32_t y);
int32_t DropDownListP_firstFromDrag(const DropDownListObject* o, int32_t y);
void DropDownListP_setFirstVisible(DropDownListObject* o, int32_t first);
void DropDownListP_scrollBy(DropDownListObject* o, int32_t entries);

// Input. A point of (-1, -1) stands for the keyboard. Results: 0 nothing, 1
// handled, 2 a choice was written.
int DropDownListP_handlePointer(DropDownListObject* o, bool release, ObPoint point, bool inList, void* record);
int DropDownListP_pressScrollbar(DropDownListObject* o, ObPoint point);
// The entry under a point of the open list (first visible + rows down), -1 none.
int32_t DropDownListP_entryAt(const DropDownListObject* o, int32_t y);
// 1 inside the field, 3 inside the open list, 2 elsewhere in the field's column while open, 0 else.
int DropDownListP_hitTest(const DropDownListObject* o, ObPoint point);
void DropDownListP_closeList(DropDownListObject* o);
void DropDownListP_pointerMove(DropDownListObject* o, const void* move);
void DropDownListP_enter(DropDownListObject* o);
void DropDownListP_down(DropDownListObject* o);
void DropDownListP_up(DropDownListObject* o);
void DropDownListP_grabKeys(DropDownListObject* o);

// Puts the loader into the painter factory.
void DROPDOWN_register();
