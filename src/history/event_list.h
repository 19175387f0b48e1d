#pragma once
// Alarm event lists of VODU controllers: the events (every coming, going and
// acknowledging of an alarm), the controller's RAM events and its event files (one
// per day, week or month), read over HTTP from the end backwards in ranges, only
// when the display reaches them. Events live on heap 3; the context, the files and
// their names on heap 1 with the page.
//
// Worker thread only. Long reads run pending operator input between lines, so a
// page command may change the loading state under a read (it is checked after
// every line) and a clear of heap 3 asked for meanwhile waits for the read's end.
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/file_handle.h"
#include "core/linked_list.h"
#include "widgets/file_viewer.h"

struct AlarmEvent {
  uint32_t number;  // running number of the event
  int32_t state;
  int32_t alarm;
  uint32_t time;  // seconds since 1970
  uint16_t group;
  uint16_t prio;
};
static_assert(sizeof(AlarmEvent) == 20);

// Flags of an event file.
constexpr uint32_t EVF_RAM = 0x1;
constexpr uint32_t EVF_PENDING = 0x4;
constexpr uint32_t EVF_READ = 0x8;
constexpr uint32_t EVF_COMPLETE = 0x10;
// The size check of a grown file waits for a busy server (see `retryAt`).
constexpr uint32_t EVF_SIZE_CHECK = 0x20;
// A line that does not read was logged for this file.
constexpr uint32_t EVF_BAD_LINE_LOGGED = 0x40;
constexpr uint32_t EVF_MISSING = 0x80;

// Event files are read in ranges of at most this many bytes.
constexpr int32_t AEL_RANGE_SIZE = 10240;
// Reading into memory stops while heap 3 has less free.
constexpr uint32_t AEL_HEAP3_RESERVE = 10240;
// Event files a list keeps (more than eleven years of day files); a longer listing
// keeps its newest names.
constexpr size_t AEL_MAX_FILES = 4096;

struct EventRange {
  int32_t first, last;  // bytes asked for
  int32_t remaining;    // bytes still to read backwards
  int32_t total;        // reported by the server
};

struct EventFile {
  char* name;
  uint32_t nameCapacity;  // bytes at `name`: a file that left the list takes a new name that fits
  uint32_t flags;
  uint32_t size;  // 0: not yet learnt
  uint32_t lowestRead, highestRead;
  uint32_t oldest, newest;        // event times held
  uint32_t spanStart, spanEnd;    // from the name; the end is its last second
  LinkedList events;              // AlarmEvent*, nodes and events on heap 3
  EventRange range;
  uint32_t backward;  // read from the end towards the start
  uint8_t rangeLetter;  // 'b' when the server reads byte ranges
  // A fetch whose reply is on its way goes on where it stopped at the next update:
  // the round it is in, and whether that round's GET was answered 416 and its HEAD
  // is the request on its way (the GET is not asked again).
  uint8_t fetchRound;
  uint8_t headDue;
  int32_t retryAfter;   // of the last 503 or 500
  int32_t httpStatus;   // of the last request
  // After a failed request the file is asked again only from this tick on (0: at
  // once), so a busy or failing server is waited for across updates.
  int64_t retryAt;
  // The last line held at the top of the file: the bytes it took (0: none known) and
  // their hash. A file that grew still holds it where it ended; a forward read starts
  // with it, and a file that no longer does is another file under the same name.
  uint32_t tailLength;
  uint32_t tailHash;
};

// Loading states.
constexpr int32_t AEL_LOAD_NORMAL = 0;
constexpr int32_t AEL_LOAD_STOP = 1;
constexpr int32_t AEL_LOAD_CONTINUE = 2;
constexpr int32_t AEL_LOAD_FULL = -2;
constexpr int32_t AEL_LOAD_STOPPED = -3;

constexpr int32_t AEL_NAME_SIZE = 256;
// Files that left the list wait for new names by the room their names have: 16, 32,
// 64, 128 or 256 bytes.
constexpr int32_t AEL_SPARE_CLASSES = 5;

// One event-list object; made zeroed on heap 1 at the first bind, kept in the
// viewer's context slot. Its first two fields are the viewer's ListContextHead.
struct EventListCtx {
  int32_t kind;        // 10
  int32_t cgiVersion;  // 2
  int32_t listNumber;  // -1: closed
  char listNameVar[AEL_NAME_SIZE];  // the value of "EvtsListNr"
  char* controllerListName;
  uint32_t controllerListNameCapacity;
  const char* macroName;
  const char* suffix;  // after "_INDCO."
  int32_t prefixLength;
  char nameScratch[AEL_NAME_SIZE];
  char* reply;  // the viewer's text buffer
  int32_t linesPerPage;
  int32_t linesShown;
  int32_t ramCounter, logCounter;  // -1: not read yet
  int32_t pageIndex;               // 0 newest; 9999 after a jump to a date
  uint32_t firstNumber, lastNumber;
  const AlarmEvent* firstEvent;
  const AlarmEvent* lastEvent;
  const AlarmEvent* lastLooked;
  int32_t alarmFilter, alarmCmp, stateMode, stateCmp, groupMode, groupCmp, prioMode, prioCmp;
  uint8_t colourMarkup, listVersion, longText, colourMode;
  char asvPrefix[AEL_NAME_SIZE];
  char* folder;  // ends in '/'
  char periodLetter;
  uint8_t stage;  // 0 not open, 1 opened, 2 configuration failed, 3 configured, 4 RAM events came
  int32_t pagingCommand;  // 1 up, 2 down, 0 none
  // The event a page starts from and the one found: paging goes by the events' order
  // in the list, never by their times or numbers (a clock set back or numbers that
  // restart hide nothing). Null: the page starts at `position`.
  const AlarmEvent* findEvent;
  const AlarmEvent* foundEvent;
  uint32_t position;  // seconds since 1970; 0 the newest page
  int32_t direction;  // 1 newer to older, 0 older to newer
  uint32_t oldest, newest, exportEnd;
  int32_t loadPending;
  EventFile* ram;
  LinkedList files;  // EventFile*, nodes on heap 1
  // Files that left the list, with their nodes, by name room: heap 1 is never handed
  // back, so a page open for months reuses them and its list stays within its bound.
  LinkedList spareFiles[AEL_SPARE_CLASSES];
  int32_t loadingState;
  FileViewerObject* viewer;
  int32_t generation;  // the view generation of its page
  // Records of RAM events a reload let go of, with their nodes (heap 3): the next
  // reload takes them again, so reloads never use up the heap.
  LinkedList ramSpare;
  // The count of heap-3 clears the events held were stored under; any other count
  // means the heap was cleared under the list (a trend's clear, another list's).
  uint32_t heap3Clears;
};

// ---- events

// One line "number;state;alarm;hextime;x;group;prio" (empty fields skipped); 1 when
// every field is good.
int32_t AEL_parseEventLine(AlarmEvent* event, const char* line);
// A copy of the event on heap 3 into the file's events at `index` (-1 appends); 0,
// or -2 when heap 3 is full.
int32_t AEL_storeEvent(EventFile* file, const AlarmEvent* event, int32_t index);
// The period letter ('D', 'M' or 'W') and digits, 6 to 9 characters: the names a
// listing lists and an export takes.
bool AEL_isEventFileName(const char* name);
// The span of an event-file name ("D2024060", "M2024002", "W2021000"); 0 and 0 for
// any other name.
void AEL_fileSpan(const char* name, uint32_t* start, uint32_t* end);
// Seconds since 1970 (no time-zone conversion) of the controller's date and time
// texts, 0 when they do not read.
uint32_t AEL_clockFromTexts(const char* date, const char* time);
// The controller's clock from "SYS-Rtc,Date" and "SYS-Rtc,Time", or 0.
uint32_t AEL_readPcdClock();

// ---- the list's data

// A new event file on heap 1 (nothing on heap 3 yet), its span from the name; null
// when heap 1 is full. Its name gets the room of its spare class.
EventFile* AEL_newFile(const char* name, uint32_t flags);
// Sorts the file list by name ("zRam" after every upper-case name).
void AEL_sortFiles(EventListCtx* ctx);
// Bit 0: the RAM counter changed; bit 1: the log counter changed.
int32_t AEL_readStateCounter(EventListCtx* ctx);
// The RAM events from "cgi-bin/alarm2.exe?%d&ram&log": the number of events, or
// -1 (no reply), -102 (a bad line) or the service's negative code.
int32_t AEL_loadRamEvents(EventListCtx* ctx);
// 0 or a code; `lines` gets the events kept.
int32_t AEL_parseRamEvents(EventListCtx* ctx, FileHandle stream, int32_t* lines);
// The directory from "cgi-bin/alarm2.exe?%d&dir&log"; the number of lines.
int32_t AEL_loadEventFileDir(EventListCtx* ctx);
int32_t AEL_parseEventFileDir(EventListCtx* ctx, FileHandle stream);
// "%d&cfg&log": the folder and the period letter; 1 when good.
int32_t AEL_parseConfig(EventListCtx* ctx, const char* reply);
// The log counter changed: the directory again, and the newest file read on when it grew.
void AEL_checkCurrentFile(EventListCtx* ctx);
// The size by HEAD; 1 when learnt. A busy server (503) is not waited for: the file's
// `retryAt` tells when to ask again.
int32_t AEL_headEventFile(EventListCtx* ctx, EventFile* file);
// The size checks of grown files that waited for a busy server, once their wait is over.
void AEL_runSizeChecks(EventListCtx* ctx);
// One range of the file; the open stream, or 0 (the file's httpStatus and
// retryAfter tell why).
FileHandle AEL_fetchEventFile(EventListCtx* ctx, EventFile* file);
// Reads one range into memory, or the whole file into `exportFile`: 0, -1 (also a
// reply that broke off), -2 memory full, -3 stopped by the operator, -4 try later.
// A read that does not end whole takes nothing of its range; lines that do not read
// are passed over (logged once per file). After a failure the file's `retryAt` tells
// when to ask again.
int32_t AEL_readEventFile(EventListCtx* ctx, EventFile* file, std::FILE* exportFile);
// One export row of an event (the display's export).
void AEL_writeExportRow(EventListCtx* ctx, const AlarmEvent* event, std::FILE* file);
// Drops every event held (heap 3 is emptied, after a read under way ends).
void AEL_clearEvents(EventListCtx* ctx);
// After heap 3 was cleared under the list (by anyone), the list forgets what it held
// there and reads it again: the RAM events and the directory at the next update of
// the newest page, the files as the pages reach them. True when it had to forget.
bool AEL_forgetIfHeapCleared(EventListCtx* ctx);
// Events held over all files.
int32_t AEL_eventCount(const EventListCtx* ctx);

// ---- the read in progress and heap 3

// True while an event file or the RAM events are read.
bool AEL_readBusy();
// Runs `clear` now, or at the end of the read under way.
void AEL_whenNotReading(EventListCtx* ctx, void (*clear)(EventListCtx*));

// Services of later modules.
struct EventListHooks {
  // Runs waiting operator input (page actions, and so write hooks) between the lines
  // of a read (default: nothing).
  void (*pumpInput)();
};
EventListHooks& AEL_hooks();
void AEL_resetHooks();
