#pragma once
// Alarm rows of the named-list alarm CGI: the line parsers of both CGI versions,
// BACnet names, row texts from the language table, the row formats and colours,
// the time text and the sort of a full history. Shared with the numbered lists.
#include <cstdint>
#include <string>
#include <string_view>

#include "history/alarm_list.h"

// A version-2 row is at most this many bytes; texts are cut to 250 characters.
constexpr size_t ALR_V2_ROW_MAX = 3250;
constexpr size_t ALR_V2_TEXT_MAX = 250;
constexpr size_t ALR_BACNET_TEXT_MAX = 160;

// Texts a row points to while a block is rendered.
struct AlarmRowTexts {
  std::string text, extra, prio;
  std::string group[10];
  std::string bacnet;
  AlarmExtraParams params{};
};

// One reply line (no line end) into a zeroed row; false when a field is missing.
// Version 1 lines are TAB-separated (the reply's ';' turned into TAB first).
bool ALR_parseLineV1(const AlarmListCtx* ctx, char* line, AlarmRow* row, AlarmRowTexts* texts);
bool ALR_parseLineV2(const AlarmListCtx* ctx, char* line, AlarmRow* row, AlarmRowTexts* texts);

// The name of a BACnet parameter value (parameters 1, 3, 4 and 5), null when none.
const char* ALR_bacnetName(int32_t parameter, int32_t value);
// Shown-parameter bits of "AlarmTextExtraParam1On." .. "5On.".
uint32_t ALR_bacnetShown(AlarmListCtx* ctx);
// The row's texts: BACnet text, or the language texts while the CSV text flag is on.
void ALR_rowTexts(AlarmListCtx* ctx, AlarmRow* row, AlarmRowTexts* texts);

// Colours: read from the page variables before each block; the colour of a row.
void ALR_readColours(AlarmListCtx* ctx);
const AlarmRgb* ALR_rowColour(const AlarmListCtx* ctx, const AlarmRow* row);
// "#sbc;r,g,b" and a TAB: the viewer's background markup of a row.
void ALR_appendColourColumn(std::string& out, const AlarmRgb* colour);

// "--" for 0, else date, blank and time in the program's date/time layout.
std::string ALR_timeText(uint32_t seconds, bool utc);
// "ACK", "NAK" or "--".
const char* ALR_stateText(const AlarmRow* row);
// A text field of an exported line: quoted, its quotes doubled, only when it holds
// the separator, a quote or a line break, so that it stays one column.
std::string ALR_exportField(std::string_view text, char separator);

// Appends one row with its line feed: kind 1 as an active row, kinds 2 and 3 as
// history rows; `markup` puts the colour column first (version-2 histories always
// carry it). Version-2 rows are shortened to ALR_V2_ROW_MAX.
void ALR_renderRow(AlarmListCtx* ctx, const AlarmRow* row, int32_t kind, bool markup, std::string& out);
// A version-2 history row without the colour column (the export's rows).
void ALR_renderExportRowV2(AlarmListCtx* ctx, const AlarmRow* row, std::string& out);

// A copy of the row and its texts on heap 1; null when the heap is full (the texts
// that do not fit are dropped).
AlarmRow* ALR_copyRow(const AlarmListCtx* ctx, const AlarmRow* row);

// Sorts the row list by a column (negative: ascending); 1 when any row moved. A
// column outside the version's table moves nothing.
int32_t ALR_sortRows(AlarmListCtx* ctx, int32_t column);
// The comparator of that sort for two rows: nonzero when `a` belongs behind `b`.
int ALR_rowBehind(const AlarmListCtx* ctx, int32_t column, const AlarmRow* a, const AlarmRow* b);
// Number of sortable columns of the list's version.
int32_t ALR_sortColumnCount(const AlarmListCtx* ctx);
