#pragma once
// Alarm lists. A page shows an alarm list in a file viewer whose value names a CO
// with a reserved macro name; the viewer's draw binds it here, and every later draw
// runs the list's update, which fetches rows from the controller, renders them into
// that CO and reads and writes the list's page variables (COs named after the macro).
//
// Worker thread only, inside the viewer's draw and the CO writes of page actions.
// The query buffer and the colour tables are shared by all lists: lists are updated
// one after another.
#include <cstdint>

#include "core/linked_list.h"
#include "widgets/file_viewer.h"

// List kinds.
constexpr int32_t ALR_KIND_ACTIVE = 1;   // active alarms
constexpr int32_t ALR_KIND_HISTORY = 2;  // alarm history, paged
constexpr int32_t ALR_KIND_FULL = 3;     // full history, loaded whole and sortable
constexpr int32_t ALR_KIND_EVENTS = 10;  // alarm event list

// Requests built in the query buffer stay below this many bytes.
constexpr int32_t ALR_QUERY_LIMIT = 1499;
constexpr int32_t ALR_NAME_SIZE = 256;
constexpr int32_t ALR_COLOR_TABLE_SIZE = 32;
// A full history is fetched in blocks of at most this many lines.
constexpr int32_t ALR_FULL_BLOCK_LINES = 64;

// BACnet parameters of a row: five numbers and a text.
struct AlarmExtraParams {
  int32_t marker;  // 20
  int32_t param[5];
  char* text;
  uint32_t shown;  // bit n set: parameter n (1..5) is shown after the text
};

struct AlarmRgb {
  int32_t r, g, b;
};

// One alarm line. Rows of full histories are copied into the list's row list
// (heap 1); other rows live only while a block is rendered.
struct AlarmRow {
  int32_t blockSeq;  // numbered lists
  int32_t typeId;    // the alarm number
  int32_t item;      // the history sequence number
  char* text;
  char* extraText;  // CGI version 2
  uint32_t timeOn, timeOff;  // seconds since 1970, 0 none
  uint32_t count;            // how often the alarm came (active lists)
  const AlarmRgb* colour;
  uint8_t acked;
  uint8_t smallNumber;  // numbered active lists
  uint8_t group;        // numbered lists
  int32_t prio;
  char* prioText;
  int32_t groupValue[10];
  char* groupText[10];
  AlarmExtraParams* extra;
};

// One list object's state; allocated zeroed from heap 1 at the first bind and kept
// in the viewer's context slot. Its first two fields are the viewer's ListContextHead.
struct AlarmListCtx {
  int32_t kind;
  int32_t cgiVersion;  // 1 or 2
  int32_t listNumber;  // -1: not open
  char listName[ALR_NAME_SIZE];     // the controller's name of the list
  char listNameVar[ALR_NAME_SIZE];  // the value of "AlarmsListNr."
  char* controllerListName;         // numbered lists
  uint32_t controllerListNameCapacity;
  const char* macroName;
  const char* suffix;  // after the first '.' of the macro name
  int32_t prefixLength;
  char nameScratch[ALR_NAME_SIZE];
  char* reply;  // the viewer's text buffer
  int32_t linesPerPage;
  int32_t linesInBlock, totalLines;
  int32_t changeCounter;  // -1: not yet known
  int32_t textBase;
  int32_t csvTextFlag;
  int32_t pageNr, lastPage, listSize;
  int32_t rowsLoaded, rowsFileSize;
  LinkedList rows;  // AlarmRow*, full histories only
  int32_t lastFilterMode, lastAckFilterMode, lastSortMode;
  int32_t blockStart, blockLines;
  int32_t windowFirst, nextLine;
  int32_t errorCount;
  int32_t pendingSortColumn;  // 0 none; negative: ascending
  int32_t colourMarkup;       // rows carry colour markup
  uint8_t focusRequested, configChanged, filtersChanged;
  int16_t focusObject;  // -1 none
  int16_t spare;
  int32_t endMarker;  // 1 after "Done", 2 after "end"
  int32_t version;    // service version: major * 100 + minor
  int32_t activeCount, secondCount, historyCount, blockSize;
  int32_t numberedValues[3];
  int32_t filteredType, filteredCount;
  int32_t listVersion;  // "Version."
  const char* asvPrefix;
  int32_t longText;
  int32_t colourMode;
  int32_t prioCmp, groupMode, prioMode, groupCmp;
  char* query;
  int32_t al2LogCounter;
  uint32_t voduTarget;
  FileViewerObject* viewer;  // attached again at every bind
};

// The colour tables, r,g,b each.
struct AlarmColours {
  // no state, on and acknowledged, off and acknowledged, on and not acknowledged,
  // off and not acknowledged; one set per CGI version and one for numbered lists
  AlarmRgb state[3][5];
  AlarmRgb prio[ALR_COLOR_TABLE_SIZE];
  AlarmRgb grp[3][ALR_COLOR_TABLE_SIZE];
  AlarmRgb numberedGroup[ALR_COLOR_TABLE_SIZE];
  AlarmRgb numberedPrio[8];
};
enum AlarmStateColour { ALR_NO_STATE, ALR_ON_ACKED, ALR_OFF_ACKED, ALR_ON_NACKED, ALR_OFF_NACKED };
AlarmColours& ALR_colours();

// The kind of a macro name (0 none) and its variable prefix length.
int32_t ALR_listKind(const char* name, int32_t* prefixLength);

// Binds a viewer whose value names a CO; the list kind, or 0 for other names.
int32_t ALR_bindListObject(FileViewerObject* viewer, const char* macroName);
// The viewer's lines: from the rows file of a loaded full history, else the macro text.
void ALR_loadListFromFile(void* context, const char* text);
// Called by the CO store for names beginning "@MACROALR"; always 0 (the store goes on).
int ALR_filterMacroWrite(const char* name, const char* text);
// The list object lost the focus: a history's filter variables stop being watched.
void ALR_detachFilterCOs(FileViewerObject* viewer, void* context);

// Page variables: prefix + word + suffix; indexed words end in '[' and take the index.
const char* ALR_varName(AlarmListCtx* ctx, const char* word);
const char* ALR_varNameIndexed(AlarmListCtx* ctx, const char* word, int32_t index);
// The live value (a variable never set is created empty); null when the store has none.
char* ALR_readVar(AlarmListCtx* ctx, const char* word);
int32_t ALR_readVarInt(AlarmListCtx* ctx, const char* word);
// Straight into the live value, cut to its buffer; no write hook runs.
void ALR_writeVar(AlarmListCtx* ctx, const char* word, const char* text);
void ALR_writeVarInt(AlarmListCtx* ctx, const char* word, int32_t value);

// "FOCUSALRLST": a first command takes the keys, a second hands the selection over.
void ALR_focusCommand(AlarmListCtx* ctx);
// The first update under a language table reloads the list once.
void ALR_firstSight(AlarmListCtx* ctx);
// Every row of a full history, with colour markup, into the RAM-disk file named by
// the suffix; the viewer then reads its lines from there.
void ALR_writeRowsFile(AlarmListCtx* ctx);
// No selected line, no focus line, no marks, top line 0.
void ALR_clearSelection(AlarmListCtx* ctx);
// The view's redraw request.
void ALR_requestRedraw();
// A full history's block said more rows come but brought none: the load stops there
// (the caller ends it) with a line, rather than asking the same block again for ever.
void ALR_noteStalledLoad(AlarmListCtx* ctx);
// The leading decimal number of a text (optional sign), 0 for none.
int32_t ALR_atoi(const char* text);

// The filter variables of a history report writes that change them.
void ALR_watchFilters(AlarmListCtx* ctx);

// Event lists (history/event_display.h) and numbered lists (history/alarm_numbered.h).
int32_t AEL_bindList(FileViewerObject* viewer, const char* macroName);
void ALR_updateNumberedList(AlarmListCtx* ctx);

// Module state back to program start (tests).
void ALR_resetState();
