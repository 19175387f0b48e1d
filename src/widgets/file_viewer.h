#pragma once
// The file viewer: a list of text lines from a file or a value, split into
// TAB-separated columns with per-line colours, a scroll position and a selection
// that the painter's actions publish into variables. The alarm and event lists
// of the history code fill the same object with generated text.
#include <cstdint>

#include "draw/scrollbar.h"
#include "page/mpainter.h"
#include "page/object_table.h"
#include "page/teq_source.h"

constexpr int16_t FV_CLASS = 103;
constexpr int FV_MAX_COLUMNS = 40;
constexpr int FV_MAX_MARKED = 31;
constexpr int FV_TEXT_SIZE = 256;
constexpr int FV_LINE_SIZE = 8192;
constexpr int FV_PRIVATE_NAME_SIZE = 12;  // "_FV" and any id

// Viewer mode bits.
constexpr uint32_t FV_MODE_EDIT_OPEN = 0x01;    // the text-entry field is open over the viewer
constexpr uint32_t FV_MODE_EDIT_ACTION = 0x02;  // an edit action (code 3) is active
constexpr uint32_t FV_MODE_ROW_LINES = 0x10;
constexpr uint32_t FV_MODE_WRAP = 0x20;
constexpr uint32_t FV_MODE_MULTI = 0x40;
constexpr uint32_t FV_MODE_RAW = 0x80;
// Bits taken again from the properties at every draw.
constexpr uint32_t FV_MODE_PER_DRAW = 0xFC;

// Last published index: publish again / nothing published.
constexpr int32_t FV_PUBLISH_AGAIN = -99;

// Next character of a stream, -1 at its end.
using FvCharReader = int32_t (*)(int32_t handle);

struct FileViewerObject {
  TeqObject header;
  MPainter mpainter;
  uint32_t mode;
  int32_t lineCount;
  int16_t columnCount;  // 1 .. 40
  int16_t linesPerPage;
  // Relative to the first visible line; negative: none. 32 bits so that a
  // selection far below the first visible line is kept whole.
  int32_t selectedRow;
  int16_t textWidth;
  uint8_t markedCount;
  int32_t marked[FV_MAX_MARKED];  // absolute lines of multiple selection
  uint8_t lineHeightFactor;
  uint8_t border;
  uint8_t firstDrawDone;
  uint8_t sourceMissing;  // the last scan found no file
  uint8_t refusedLogged;  // a refused source name was logged
  // A source that did not fit the RAM disk (a hash of its name, 0 none) is copied
  // again only from this tick on: each try takes the whole disk.
  uint32_t tooLargeKey;
  int64_t tooLargeRetryMs;
  const FontEntry* drawFont;  // the font of the last draw (property 42), null: the header's
  int16_t columnStarts[FV_MAX_COLUMNS];  // percent of the text width, -1 unset
  int32_t lastPublished;
  int32_t firstVisible;
  int32_t savedFirst;
  ScrollBar scrollbar;
  int16_t scrollbarWidth;
  int32_t keyGrab;  // -1 not grabbed, else the absolute selection + 1 at the grab
  char text[FV_TEXT_SIZE];
  int32_t reloadPeriod;
  int32_t drawCounter;
  uint32_t textColor;  // alpha in the top byte
  void* listContext;   // the history code's alarm or event list, null for plain viewers
  const char* sourceName;
  char privateName[FV_PRIVATE_NAME_SIZE];
  int32_t handle;  // -1 none
  FvCharReader reader;
};

// What the viewer reads of a bound list's context; the history code's own
// context records begin with these fields.
struct ListContextHead {
  int32_t listType;  // 10: event list
  int32_t cgiVersion;
};

// The alarm and event lists that bind to viewers. Until they exist every slot
// does nothing and no viewer is bound.
struct AlarmListHooks {
  // Binds a viewer whose content is a CO named with an alarm macro to its list
  // (creating the context in the viewer); the list kind, 0 for other names.
  int32_t (*bindListObject)(FileViewerObject* viewer, const char* name);
  // Draws a bound viewer's lines from its list or the macro text.
  void (*loadListFromFile)(void* context, const char* text);
  // The lost-focus clean-up of an event list on VODU targets.
  void (*clearMessages)(FileViewerObject* viewer, void* context);
  // The lost-focus clean-up of a named list (CGI version 2 and up).
  void (*detachFilterCOs)(FileViewerObject* viewer, void* context);
};
AlarmListHooks& ALR_listHooks();
void ALR_resetListHooks();

// ---- text model (shared with the drop-down list and the history code)

int32_t FileViewerP_readEscChar(int32_t handle, FvCharReader getc, int32_t* pending);
int32_t FileViewerP_readFileChar(int32_t handle);
char* FileViewerP_unescapeText(char* text);
int32_t FileViewerP_selectedIndex(const FileViewerObject* obj);
void FileViewerP_lineText(FileViewerObject* obj, char* out, int32_t line, int32_t column);
int32_t FileViewerP_publishSelection(FileViewerObject* obj);
int32_t FileViewerP_fillFromReader(FileViewerObject* obj);
void FileViewerP_parseText(FileViewerObject* obj, char* text);
void FileViewerP_fillFromText(FileViewerObject* obj, const char* text);
void FileViewerP_grabKeys(FileViewerObject* obj);
void FileViewerP_releaseKeys(FileViewerObject* obj);
int32_t FileViewerP_linesPerPage(FileViewerObject* obj);

int32_t FileViewerP_scanFile(FileViewerObject* obj, const char* name);
void FileViewerP_selectLine(FileViewerObject* obj, int32_t index);
void FileViewerP_moveSelection(FileViewerObject* obj, int32_t delta);
int32_t FileViewerP_syncSelection(FileViewerObject* obj);
int32_t FileViewerP_readSelectionVar(FileViewerObject* obj);
int32_t FileViewerP_selectionActionCount(const FileViewerObject* obj);
void FileViewerP_toggleMark(FileViewerObject* obj);
bool FileViewerP_isRowSelected(const FileViewerObject* obj, int32_t row);
void FileViewerP_reset(FileViewerObject* obj, int full);
void FileViewerP_parseHeaderLine(FileViewerObject* obj, const char* line);
// Line `line` (0-based among data lines) of a text, or one column of it, into out (256 bytes).
void FileViewerP_lineFromText(const char* text, char* out, int32_t line);
void FileViewerP_columnFromText(const char* text, char* out, int32_t line, int32_t column);
// The same from the viewer's open file handle (254 characters at most).
void FileViewerP_lineFromFile(int32_t handle, char* out, int32_t line, int32_t column);

// Line height: the font size + 3 (13 without a font), times the factor when it is not 0.
int32_t FileViewerP_lineHeight(const FileViewerObject* obj);
// The content record: the last property-5 record whose condition holds, null none.
const MpRepaint* FileViewerP_contentRecord(const FileViewerObject* obj);
// Row markup of a data line: where its text starts and the colours it sets.
struct FvRowMarkup {
  const char* text;
  bool hasBackground, hasForeground;
  ColorRef background, foreground;
};
FvRowMarkup FileViewerP_rowMarkup(const char* line);
// The look-ahead slot of FileViewerP_readFileChar emptied (a new file is read).
void FileViewerP_clearLookAhead();
// An update redraw of the viewer soon.
void FileViewerP_requestRedraw(const FileViewerObject* obj);

// ---- painter

int FileViewerP_load(TeqSource& s, TeqAttrs* attrs, int variant);
int16_t FileViewerP_notify(int16_t id, int16_t event, int32_t argument, void* pointer);
void FileViewerP_draw(FileViewerObject* obj);
void FileViewerP_drawContent(FileViewerObject* obj, const MpRepaint* content);
void FileViewerP_drawFile(FileViewerObject* obj);
int32_t FileViewerP_drawWrappedFile(FileViewerObject* obj);
int32_t FileViewerP_drawWrappedText(FileViewerObject* obj, const char* text);
int32_t FileViewerP_drawWrappedLine(FileViewerObject* obj, const char* line, int32_t count);
int32_t FileViewerP_readLine(FileViewerObject* obj, char* out, int32_t size);
void FileViewerP_drawLine(FileViewerObject* obj, const char* text, int32_t row);
void FileViewerP_drawCell(FileViewerObject* obj, const char* text, int32_t column, int32_t x, int32_t y,
                          int32_t lineHeight, ColorRef colour, uint8_t alpha);
void FileViewerP_drawCellLines(FileViewerObject* obj, const char* text, int32_t x, int32_t y, int32_t width,
                               ColorRef colour, uint8_t alpha);
void FileViewerP_drawGrid(FileViewerObject* obj, bool rows, bool columns, ColorRef colour, uint8_t alpha);
void FileViewerP_pressLine(FileViewerObject* obj, void* pressRecord);
void FileViewerP_pressScrollbar(FileViewerObject* obj, int32_t x, int32_t y);
void FileViewerP_enter(FileViewerObject* obj);
void FileViewerP_cancel(FileViewerObject* obj);
bool FileViewerP_hasEditAction(FileViewerObject* obj);
void FileViewerP_editContent(FileViewerObject* obj);
void FileViewerP_openEditField(FileViewerObject* obj, const char* name, uint8_t kind);
void FileViewerP_acceptEdit(FileViewerObject* obj);
void FileViewerP_closeEditField(FileViewerObject* obj);
// Copies the resolved FILE of the content record into the viewer's private
// RAM-disk file, which is scanned and drawn; an unreadable or refused name
// leaves no copy.
void FileViewerP_setSource(FileViewerObject* obj, const MpRepaint* content);

// Puts the loader into the painter factory.
void FILEVIEWER_register();
