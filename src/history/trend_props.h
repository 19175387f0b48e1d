#pragma once
// A page controls a trend graph through named variables: the X-window properties
// that the trend record answers and takes itself (scroll, zoom, window ends and
// their date texts), the list texts that describe the curves, and the binding of
// a graph to its trend. Worker thread only.
#include <cstddef>
#include <cstdint>

struct IGraphicP;
struct TrendCurve;
struct TrendRecord;

// "@MACRO..." names: 1 when the trend answered (into out, size bytes), 0 when the
// CO store answers from its own variable.
int EM_readMacroCO(const char* name, char* out, int32_t size);
// 1 when the trend took the write whole, 0 when the store keeps the value as well.
int EM_writeMacroCO(const char* name, const char* text);

// ---- the window
void EM_setWindow(IGraphicP* graph, int64_t start, int64_t end);
void EM_setWindowStart(IGraphicP* graph, int64_t t);
void EM_setWindowEnd(IGraphicP* graph, int64_t t);
void EM_updateAutoFlag(IGraphicP* graph, int64_t direction);
// Moves the window by v percent (1..100, negative backwards) of its span; 1 when moved.
int32_t EM_scrollWindow(IGraphicP* graph, int32_t v);
// Shrinks (z > 0) or widens (z < 0) the window by z percent of its span on both ends.
int32_t EM_zoomWindow(IGraphicP* graph, int32_t z);

// ---- date and time texts: local time for online trends, UTC for VODU and S7
// targets, else the program-wide flag; the program-wide date layout.
int32_t EM_useLocalTime(const IGraphicP* graph);
void EM_formatDate(const IGraphicP* graph, int64_t t, char* out, size_t size);
void EM_formatTime(const IGraphicP* graph, int64_t t, char* out, size_t size);
void EM_formatDateTime(const IGraphicP* graph, int64_t t, char* out, size_t size);
// The date of the text with the time of day of `base`; -1 when the text is no date.
int64_t EM_parseDateText(const IGraphicP* graph, const char* text, int64_t base);
// The time of day of the text on the date of `base`; `base` when the text is no time.
int64_t EM_parseTimeText(const IGraphicP* graph, const char* text, int64_t base);
// Both parts needed; -1 otherwise.
int64_t EM_parseDateTimeText(const IGraphicP* graph, const char* date, const char* time);

// ---- curve lists
// Loads the list text in the record's reply buffer: all = 1 the available list
// (curves it lacks are dropped), 0 the active list (they stay hidden).
int32_t EM_loadListText(IGraphicP* graph, int32_t all);
int32_t EM_loadAvailableTrends(IGraphicP* graph);
int32_t EM_loadActiveTrends(IGraphicP* graph);
// One column of a list row into the row's template curve; `named` once the row has a name.
void EM_parseListColumn(TrendRecord* record, TrendCurve* row, int32_t column, const char* text, bool named);
// A row into the record: the curve of that name takes it, else a new curve.
TrendCurve* EM_mergeCurve(TrendRecord* record, const TrendCurve* row);
// Rewrites ActiveTrends. from the visible curves and their column variables.
void EM_writeActiveTrends(TrendRecord* record);
// The default colours of rows without a colour column start again (tests).
void EM_resetListColours();

// Binds the graph to the trend of the macro name and loads its curve lists; 1 bound.
int32_t EM_bindTrend(IGraphicP* graph, const char* name);
void EM_fitWindowToData(TrendRecord* record);
