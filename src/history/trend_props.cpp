/*
 * Ties a trend graph to its text properties. Names of the form prefix, property, dot, object
 * number are resolved to a trend record, and reads and writes of them become window moves, flag
 * changes or formatted dates. List texts are parsed row by row into curves that are merged into
 * the record by name, and the active list can be composed back into its variable. Binding creates
 * the record, then loads the available list and after it the active one, which shows or hides the
 * curves. Window changes meet in EM_setWindow, which keeps record and graph in step.
 */
#include "history/trend_props.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/config_record.h"
#include "core/datetime.h"
#include "core/log.h"
#include "core/str.h"
#include "core/wnum_text.h"
#include "data/co_store.h"
#include "data/data_hooks.h"
#include "data/ppo_store.h"
#include "data/sysvar.h"
#include "data/tcr_table.h"
#include "data/val_resolve.h"
#include "draw/gfx_color.h"
#include "history/igraphic.h"
#include "history/trend_server.h"
#include "history/trend_records.h"
#include "page/view_state.h"

namespace {

// Index of the next default colour for rows without a colour column. It is shared by the lists of
// every record, so colours continue from one list to the next until EM_resetListColours.
int32_t defaultColourCounter = 0;

bool startsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

int32_t atoiText(const char* text) { return text != nullptr ? WNUM_atol(text) : 0; }

void markChanged() { VM_state().changed = 1; }

// The record of a property name and the property between prefix and object number.
TrendRecord* analyse(const char* name, char* property, size_t size) {
  // The last dot separates the object number, so the property itself may contain dots.
  const char* dot = std::strrchr(name, '.');
  if (dot == nullptr) return nullptr;
  int32_t number = 0;
  if (WNUM_scanInt32(dot + 1, &number) == 0) return nullptr;
  TrendRecord* record = EM_findTrendRecord(dot + 1);
  if (record == nullptr || record->graph == nullptr) return nullptr;
  // 9 is the length of "@MACROONT"; other names use the prefix length stored in their record.
  const size_t prefix = startsWith(name, "@MACROONT") ? 9 : static_cast<size_t>(record->prefixLength);
  const auto length = static_cast<size_t>(dot - name);
  // Without this test the unsigned subtraction below would wrap to a huge length.
  if (prefix > length) return nullptr;
  size_t n = length - prefix;
  // A property that is too long is cut to the buffer, leaving room for the terminator.
  if (n >= size) n = size - 1;
  std::memcpy(property, name + prefix, n);
  property[n] = '\0';
  return record;
}

// Broken-down time in the graph's time zone; false when the year does not fit.
struct ZoneScope {
  int32_t saved;
  // Switches the shared local time setting for the life of the object. The destructor puts the old
  // value back on every return path, so callers may leave early.
  explicit ZoneScope(const IGraphicP* graph) : saved(DT_getLocalTime()) { DT_setLocalTime(EM_useLocalTime(graph)); }
  ~ZoneScope() { DT_setLocalTime(saved); }
  // A copy would restore the setting a second time, possibly after someone else changed it.
  ZoneScope(const ZoneScope&) = delete;
  ZoneScope& operator=(const ZoneScope&) = delete;
};

bool breakDown(int64_t t, std::tm* out) {
  std::tm* tm = DT_breakDownTime(t);
  if (tm == nullptr) return false;
  *out = *tm;
  return true;
}

// For these layouts EM_formatDateTime puts no blank between date and time.
bool joinedLayout(int32_t layout) { return layout == 15 || layout == 17 || layout == 25 || layout == 26; }

int64_t windowStartOf(const TrendRecord* r) { return r->windowStart; }

// ---- list texts

// Where a row or a column of a list text ends.
enum class ListEnd { Column, Row, Text };

// Reads one column from *p into out (cut to size); the separator is consumed.
ListEnd readColumn(const char** p, char* out, size_t size) {
  // Read as unsigned bytes: with a signed char the comparisons with 0xA2 and 0xA7 would not match.
  const auto* s = reinterpret_cast<const unsigned char*>(*p);
  size_t n = 0;
  ListEnd end = ListEnd::Text;
  while (*s != 0) {
    if (*s == '\n' || *s == 0xA2) {
      ++s;
      end = ListEnd::Row;
      break;
    }
    if (*s == '\t' || *s == 0xA7) {
      ++s;
      end = ListEnd::Column;
      break;
    }
    // The UTF-8 forms of the two separator bytes.
    if (*s == 0xC2 && (s[1] == 0xA2 || s[1] == 0xA7)) {
      // Looking at s[1] stays inside the text, since the current byte is not the terminator.
      end = s[1] == 0xA2 ? ListEnd::Row : ListEnd::Column;
      s += 2;
      break;
    }
    // A backslash followed by n or t, written out as two characters, separates like the real
    // control character.
    if (*s == '\\' && (s[1] == 'n' || s[1] == 't')) {
      end = s[1] == 'n' ? ListEnd::Row : ListEnd::Column;
      s += 2;
      break;
    }
    // Characters beyond the buffer are dropped but still consumed, so the next call starts at the
    // next column and not in the rest of this one.
    if (n + 1 < size) out[n++] = static_cast<char>(*s);
    ++s;
  }
  while (n > 0 && out[n - 1] == '\r') --n;
  // Carriage returns at the end are gone by now, so rows ending in CR LF give the same value as
  // rows ending in LF.
  out[n] = '\0';
  *p = reinterpret_cast<const char*>(s);
  // Text means that the terminator was reached; *p then stays on it, which ends the row loop of
  // EM_loadListText.
  return end;
}

// Copies values into the parts the curve already owns. The pointers themselves are not taken over,
// because the row's parts are local variables of EM_loadListText.
void copyRowParts(TrendCurve* curve, const TrendCurve* row) {
  if (curve->voduTrend != nullptr && row->voduTrend != nullptr) {
    curve->voduTrend->firstIndex = row->voduTrend->firstIndex;
    curve->voduTrend->lastIndex = row->voduTrend->lastIndex;
  }
  if (curve->serverTrend != nullptr && row->serverTrend != nullptr) {
    TrendServerTrend* k = curve->serverTrend;
    const TrendServerTrend* t = row->serverTrend;
    std::memcpy(k->oldestDate, t->oldestDate, sizeof k->oldestDate);
    std::memcpy(k->oldestTime, t->oldestTime, sizeof k->oldestTime);
    std::memcpy(k->latestDate, t->latestDate, sizeof k->latestDate);
    std::memcpy(k->latestTime, t->latestTime, sizeof k->latestTime);
    k->nbrOfSamples = t->nbrOfSamples;
  }
}

// A column variable of curve n's column k, or null.
char* columnVariable(TrendRecord* record, int32_t n, int32_t k) {
  // Curves outside the active list carry number 0 or -1 and have no column variables.
  if (n <= 0) return nullptr;
  char property[48];
  // Curve 2, column 4 gives "ActiveTrends[2][4].".
  std::snprintf(property, sizeof property, "ActiveTrends[%d][%d].", n, k);
  return EM_getProperty(record, property);
}

// Appends to a bounded text; false once it is full.
struct Bounded {
  char* out;
  // The terminator is not counted, so the buffer must hold limit + 1 bytes.
  size_t limit;  // characters
  size_t length;
  bool add(const char* text) {
    const size_t n = std::strlen(text);
    // What still fits is kept: with limit 10 and length 8, a text of 5 characters adds its first 2
    // and the result is false.
    if (length + n > limit) {
      const size_t room = limit - length;
      std::memcpy(out + length, text, room);
      length = limit;
      out[length] = '\0';
      return false;
    }
    std::memcpy(out + length, text, n + 1);
    length += n;
    return true;
  }
};

}  // namespace

// ---------------------------------------------------------------- window

void EM_setWindow(IGraphicP* graph, int64_t start, int64_t end) {
  // An empty, reversed or negative window is refused without a message, and record and graph both
  // keep the old one. Callers rely on this instead of checking for themselves.
  if (graph == nullptr || start >= end || end <= 0 || start < 0) return;
  TrendRecord* record = graph->trend;
  if (record != nullptr) {
    record->windowStart = start;
    record->windowEnd = end;
    // The span follows the window, so a later move of an online trend keeps the length set here.
    record->displayedTime = static_cast<int32_t>(end - start);
  }
  IG_setXRangeTime(graph, start, end);
}

void EM_setWindowStart(IGraphicP* graph, int64_t t) {
  if (graph == nullptr || graph->trend == nullptr) return;
  TrendRecord* r = graph->trend;
  // An online trend slides with its span unchanged. Other kinds keep the opposite end fixed, so
  // their span changes, and a start at or after that end is refused by EM_setWindow.
  if (r->kind == TREND_ONLINE)
    EM_setWindow(graph, t, t + r->displayedTime);
  else
    EM_setWindow(graph, t, r->windowEnd);
}

void EM_setWindowEnd(IGraphicP* graph, int64_t t) {
  if (graph == nullptr || graph->trend == nullptr) return;
  TrendRecord* r = graph->trend;
  if (r->kind == TREND_ONLINE) {
    int64_t start = t - r->displayedTime;
    // Clamping shortens the window: with a span of 3600 and t = 1000 it becomes 0 to 1000, and
    // 1000 is then the new displayedTime.
    if (start < 0) start = 0;
    EM_setWindow(graph, start, t);
  } else {
    EM_setWindow(graph, r->windowStart, t);
  }
}

// Call this after the window has been set, since it compares the new end with the clock. A move
// back that leaves the end before now stops the automatic update; a move forward that reaches now
// starts it again.
void EM_updateAutoFlag(IGraphicP* graph, int64_t direction) {
  if (graph == nullptr || graph->trend == nullptr) return;
  TrendRecord* r = graph->trend;
  const int64_t now = CLK_now();
  if (direction < 0) {
    if (now > r->windowEnd) r->autoUpdate = 0;
  } else if (r->windowEnd >= now) {
    r->autoUpdate = 1;
  }
  if (r->autoUpdate == 1) {
    // The property has the last word: MANUAL keeps the update off even when the window has reached
    // the present.
    const char* mode = EM_getProperty(r, "XAutoUpdate.");
    if (mode != nullptr && std::strcmp(mode, "MANUAL") == 0) r->autoUpdate = 0;
  }
}

// Moves the window by v percent of its span, with v from -100 to 100. Returns 1 if it moved, 0 if
// v is 0 or out of range or the window already stands at the limit.
int32_t EM_scrollWindow(IGraphicP* graph, int32_t v) {
  TrendRecord* r = graph != nullptr ? graph->trend : nullptr;
  if (r == nullptr) return 0;
  // On a reversed axis the same direction on screen means the opposite direction in time.
  if ((graph->flags & IG_FLAG_REVERSED) != 0) v = -v;
  const int64_t d = r->displayedTime;
  if (v < -100 || v > 100 || v == 0 || d <= 0) return 0;
  // Span 3600 and v = 10 give 36000 / 100 = 360. Above 9999 the division comes first: 86400 gives
  // 10 * 864 = 8640.
  int64_t step = d > 9999 ? v * (d / 100) : v * d / 100;
  // In a short window the percentage can round to nothing (span 5, v = 10 gives 50 / 100 = 0), so
  // at least one unit is moved.
  if (step == 0) step = v > 0 ? 1 : -1;
  const int64_t start = windowStartOf(r), end = r->windowEnd;
  // The step is shortened, not the window, so the span survives at both limits.
  if (start + step < 0)
    step = -start;
  else if (end + step > TREND_TIME_LIMIT)
    step = TREND_TIME_LIMIT - end;
  if (step == 0) return 0;
  EM_setWindow(graph, start + step, end + step);
  EM_updateAutoFlag(graph, step);
  markChanged();
  return 1;
}

// Positive z zooms in, negative z zooms out. Both ends move by e, half of z percent of the span:
// 3600 with z = 50 gives e = 900 and a new span of 1800.
int32_t EM_zoomWindow(IGraphicP* graph, int32_t z) {
  TrendRecord* r = graph != nullptr ? graph->trend : nullptr;
  if (r == nullptr) return 0;
  const int64_t d = r->displayedTime;
  if (z < -100 || z > 100 || z == 0 || d <= 0) return 0;
  int64_t e = d > 9999 ? z * (d / 200) : d * z / 200;
  if (e >= 1) {
    // Zooming in stops at a span of about 10: for 3600 and z = 100, e becomes 1795 and 10 remain.
    // A span already below 10 makes e zero or negative, and nothing is changed.
    if (d - 2 * e < 10) e = (d - 10) / 2;
    if (e < 0) return 0;
  } else if (e < 0) {
    // Zooming out is capped so that the new span ends at TREND_SPAN_LIMIT; at the limit itself e
    // becomes 0.
    if (d >= TREND_SPAN_LIMIT - 2 * -e) e = -(TREND_SPAN_LIMIT - d) / 2;
  }
  if (e == 0) return 0;
  int64_t start = r->windowStart + e;
  // An end stopped by a limit is not made up for on the other side, so the window then grows by
  // less than asked and its centre shifts.
  if (start < 0) start = 0;
  int64_t end = r->windowEnd - e;
  if (end > TREND_TIME_LIMIT) end = TREND_TIME_LIMIT;
  EM_setWindow(graph, start, end);
  // Zooming in pulls the end back and therefore counts as a backward move, hence the changed sign.
  EM_updateAutoFlag(graph, -e);
  markChanged();
  return 1;
}

// ---------------------------------------------------------------- dates and times

int32_t EM_useLocalTime(const IGraphicP* graph) {
  const TrendRecord* r = graph != nullptr ? graph->trend : nullptr;
  if (r == nullptr) return DT_getLocalTime();
  // Online trends use local time whatever the global setting says; the server letters below rule
  // it out.
  if (r->kind == TREND_ONLINE) return 1;
  if (r->serverLetter == 'e' || r->serverLetter == 'u') return 0;
  return DT_getLocalTime();
}

void EM_formatDate(const IGraphicP* graph, int64_t t, char* out, size_t size) {
  ZoneScope zone(graph);
  std::tm tm{};
  // The caller gets an empty text when the time cannot be broken down, so size must be at least 1.
  out[0] = '\0';
  if (breakDown(t, &tm)) DT_formatDate(out, size, tm, SV_dateTimeLayout());
}

void EM_formatTime(const IGraphicP* graph, int64_t t, char* out, size_t size) {
  ZoneScope zone(graph);
  std::tm tm{};
  out[0] = '\0';
  if (breakDown(t, &tm)) DT_formatTime(out, size, tm, SV_dateTimeLayout());
}

void EM_formatDateTime(const IGraphicP* graph, int64_t t, char* out, size_t size) {
  char date[DT_TEXT_SIZE], time[DT_TEXT_SIZE];
  EM_formatDate(graph, t, date, sizeof date);
  EM_formatTime(graph, t, time, sizeof time);
  std::snprintf(out, size, "%s%s%s", date, joinedLayout(SV_dateTimeLayout()) ? "" : " ", time);
}

// Replaces the date of base and keeps its time of day. Returns -1 for a missing or unreadable
// text, which callers must test before using the result.
int64_t EM_parseDateText(const IGraphicP* graph, const char* text, int64_t base) {
  ZoneScope zone(graph);
  std::tm tm{};
  if (text == nullptr || !breakDown(base, &tm)) return -1;
  if (DT_parseDate(tm, text, SV_dateTimeLayout()) == 0) return -1;
  // A negative flag leaves daylight saving to be worked out for the new date; the flag taken from
  // base may belong to the other half of the year.
  tm.tm_isdst = -1;
  return DT_makeTime(tm);
}

// The counterpart for the time of day: it keeps the date of base. Unlike EM_parseDateText it
// returns base itself on failure, so the result can be set as a window end without a test.
int64_t EM_parseTimeText(const IGraphicP* graph, const char* text, int64_t base) {
  ZoneScope zone(graph);
  std::tm tm{};
  if (text == nullptr || !breakDown(base, &tm)) return base;
  if (DT_parseTime(tm, text, SV_dateTimeLayout()) == 0) return base;
  tm.tm_isdst = -1;
  return DT_makeTime(tm);
}

// Needs both texts, as there is no base time to supply a missing half.
int64_t EM_parseDateTimeText(const IGraphicP* graph, const char* date, const char* time) {
  if (date == nullptr || time == nullptr || date[0] == '\0' || time[0] == '\0') return -1;
  ZoneScope zone(graph);
  std::tm tm{};
  const int32_t layout = SV_dateTimeLayout();
  if (DT_parseDate(tm, date, layout) == 0 || DT_parseTime(tm, time, layout) == 0) return -1;
  tm.tm_isdst = -1;
  return DT_makeTime(tm);
}

// ---------------------------------------------------------------- the property variables

int EM_readMacroCO(const char* name, char* out, int32_t size) {
  if (name == nullptr || out == nullptr || size <= 0) return 0;
  char property[TREND_SCRATCH_SIZE];
  TrendRecord* r = analyse(name, property, sizeof property);
  if (r == nullptr) return 0;
  const IGraphicP* g = r->graph;
  const auto n = static_cast<size_t>(size);
  // Reads the ends the graph holds, not windowStart and windowEnd of the record.
  auto end = [&](bool first) { return first ? g->xStartInt : g->xEndInt; };
  for (bool first : {true, false}) {
    const char* suffix = first ? "Min" : "Max";
    char key[16];
    std::snprintf(key, sizeof key, "X%s", suffix);
    if (std::strcmp(property, key) == 0) {
      // Until EM_loadAvailableTrends has run, the window counts as not ready and the name is
      // reported as not served.
      if (r->listReady != 1) return 0;
      WNUM_printInt32(out, size, static_cast<int32_t>(end(first)));
      return 1;
    }
    std::snprintf(key, sizeof key, "X%sDate", suffix);
    if (std::strcmp(property, key) == 0) {
      if (r->listReady != 1) return 0;
      EM_formatDate(g, end(first), out, n);
      return 1;
    }
    std::snprintf(key, sizeof key, "X%sTime", suffix);
    if (std::strcmp(property, key) == 0) {
      if (r->listReady != 1) return 0;
      EM_formatTime(g, end(first), out, n);
      return 1;
    }
  }
  const bool date = startsWith(property, "XDate[");
  if (date || startsWith(property, "XTime[")) {
    int32_t i = -1;
    // The text after the bracket must start with an index from 0 to 10. Otherwise the name still
    // counts as served, but out is left as it was.
    if (WNUM_scanInt32(property + 6, &i) == 0 || i < 0 || i > 10) return 1;
    // Eleven evenly spaced label times: index 0 is the start, 10 the end, and index 3 of a 3600
    // span lies 1080 after the start.
    const int64_t t = g->xStartInt + (g->xEndInt - g->xStartInt) * i / 10;
    if (date)
      EM_formatDate(g, t, out, n);
    else
      EM_formatTime(g, t, out, n);
    return 1;
  }
  if (std::strcmp(property, "OutOfMemory") == 0) {
    std::snprintf(out, n, "%d", r->outOfMemory);
    return 1;
  }
  return 0;
}

// The result does not tell whether a value was taken: window moves, axis labels and OutOfMemory
// return 1, while other settings are stored in record or graph and return 0 just as unknown names
// do.
int EM_writeMacroCO(const char* name, const char* text) {
  if (name == nullptr) return 0;
  if (text == nullptr) text = "";
  char property[TREND_SCRATCH_SIZE];
  TrendRecord* r = analyse(name, property, sizeof property);
  if (r == nullptr) return 0;
  IGraphicP* g = r->graph;
  const std::string_view p = property;
  if (p == "Scroll") {
    int32_t v = 0;
    // v stays 0 if no number is stored, and EM_scrollWindow ignores 0; Zoom works the same way.
    WNUM_scanInt32(text, &v);
    EM_scrollWindow(g, v);
    return 1;
  }
  if (p == "Zoom") {
    int32_t z = 0;
    WNUM_scanInt32(text, &z);
    EM_zoomWindow(g, z);
    return 1;
  }
  if (p == "XMinDate" || p == "XMaxDate") {
    const bool first = p == "XMinDate";
    // The end being changed serves as base, so a new date keeps that end's time of day.
    const int64_t t = EM_parseDateText(g, text, first ? r->windowStart : r->windowEnd);
    if (t >= 0) {
      if (first)
        EM_setWindowStart(g, t);
      else
        EM_setWindowEnd(g, t);
      markChanged();
    }
    return 1;
  }
  if (p == "XMinTime" || p == "XMaxTime") {
    const bool first = p == "XMinTime";
    const int64_t t = EM_parseTimeText(g, text, first ? r->windowStart : r->windowEnd);
    if (first)
      EM_setWindowStart(g, t);
    else
      EM_setWindowEnd(g, t);
    markChanged();
    return 1;
  }
  // The axis labels are computed from the window; writing them is accepted without effect.
  if (startsWith(property, "XDate[") || startsWith(property, "XTime[")) return 1;
  if (p == "XAutoUpdate") {
    if (std::strcmp(text, "MANUAL") == 0)
      r->autoUpdate = 0;
    else if (std::strcmp(text, "SETAUTO") == 0)
      r->autoUpdate = 1;
    else
      r->autoUpdate = static_cast<uint8_t>(atoiText(text));
    return 0;
  }
  // Maps property names to byte fields of the record, so a further plain flag needs just another
  // row here.
  static constexpr struct {
    const char* property;
    uint8_t TrendRecord::*field;
  } kByteProperties[] = {{"AutoYAxeDescr", &TrendRecord::autoYAxeDescr},
                         {"AutoXAxeDescr", &TrendRecord::autoXAxeDescr},
                         {"AutoYAxeDescrAutoMinMax", &TrendRecord::autoMinMax}};
  for (const auto& b : kByteProperties) {
    if (p == b.property) {
      r->*b.field = static_cast<uint8_t>(atoiText(text));
      return 0;
    }
  }
  if (p == "ShowGrid") {
    const int32_t v = atoiText(text);
    // Values other than 0 and 1 leave the grid as it is.
    if (v == 1) g->flags |= IG_FLAG_GRID_BITS;
    if (v == 0) g->flags &= ~IG_FLAG_GRID_BITS;
    return 0;
  }
  if (p == "DisplayedTime") {
    const int32_t v = atoiText(text);
    // Stores the span without touching the current window; for an online trend it takes effect
    // with the next move of an end.
    if (v > 0) r->displayedTime = v;
    return 0;
  }
  if (p == "MaxStoreTime") {
    r->maxStoreTime = atoiText(text);
    // The point limit depends on the store time and the cycle period, so it has to be renewed
    // together with the store time.
    r->maxPoints = EM_maxPointsFor(r->maxStoreTime, VM_state().period);
    return 0;
  }
  if (p == "UpdateTime") {
    const int32_t v = atoiText(text);
    if (v > 1) r->updateTime = v;
    return 0;
  }
  if (p == "ReverseDirection") {
    const bool was = (g->flags & IG_FLAG_REVERSED) != 0;
    // The lowest bit decides: 1 and 3 reverse the axis, 0 and 2 do not.
    const bool now = (atoiText(text) & 1) != 0;
    // Only a change re-applies the window, so that the graph stores it in the new order.
    if (now != was) {
      // Both ends are read before the flag changes, because setting the range rewrites them.
      const int64_t first = g->xStartInt, second = g->xEndInt;
      if (now) {
        g->flags |= IG_FLAG_REVERSED;
        IG_setXRangeTime(g, first, second);
      } else {
        g->flags &= ~IG_FLAG_REVERSED;
        // A reversed graph holds its ends in swapped order, so they are swapped back when the flag
        // is cleared.
        IG_setXRangeTime(g, second, first);
      }
    }
    return 0;
  }
  if (p == "OutOfMemory") {
    r->outOfMemory = static_cast<uint8_t>(atoiText(text));
    return 1;
  }
  return 0;
}

// ---------------------------------------------------------------- list texts

void EM_resetListColours() { defaultColourCounter = 0; }

// Stores one column of a list row. Range and colour are taken once the row has a name, columns 5
// to 11 when the row has the matching part, and unknown columns are ignored.
void EM_parseListColumn(TrendRecord* record, TrendCurve* row, int32_t column, const char* text, bool named) {
  switch (column) {
    case 1: STR_copy(row->name, text, sizeof row->name); break;
    case 2:
      if (named) WNUM_scanDouble(text, &row->yMin);
      break;
    case 3:
      if (named) WNUM_scanDouble(text, &row->yMax);
      break;
    case 4:
      if (named) {
        char copy[TREND_LIST_TEXT_SIZE];
        // Trimming needs a writable text, so it works on a copy.
        STR_copy(copy, text, sizeof copy);
        ColorRef c = 0;
        if (GFX_parseColor(STR_trim(copy), &c, nullptr) != 0) {
          // A ColorRef holds red in its lowest byte, then green, then blue.
          row->red = static_cast<uint8_t>(c & 0xFF);
          row->green = static_cast<uint8_t>((c >> 8) & 0xFF);
          row->blue = static_cast<uint8_t>((c >> 16) & 0xFF);
        }
      }
      break;
    case 5:
      if (row->voduTrend != nullptr) row->voduTrend->firstIndex = atoiText(text);
      break;
    case 6:
      if (row->voduTrend != nullptr) row->voduTrend->lastIndex = atoiText(text);
      break;
    case 7:
    case 8:
    case 9:
    case 10:
      if (row->serverTrend != nullptr) {
        TrendServerTrend* t = row->serverTrend;
        // Columns 7 to 10 follow this order, so column 9 selects latestDate.
        char* field[] = {t->oldestDate, t->oldestTime, t->latestDate, t->latestTime};
        STR_copy(field[column - 7], text, sizeof t->oldestDate);
      }
      break;
    case 11:
      if (row->serverTrend != nullptr) row->serverTrend->nbrOfSamples = atoiText(text);
      break;
    case 12: row->column12 = atoiText(text); break;
    case 13: STR_copy(row->column13, text, sizeof row->column13); break;
    default: break;
  }
  (void)record;
}

// Brings a parsed row into the record, with the name as key. A known curve keeps its points and
// takes over the row's settings; an unknown name gets a new curve. Returns null if no curve could
// be added.
TrendCurve* EM_mergeCurve(TrendRecord* record, const TrendCurve* row) {
  TrendCurve* curve = nullptr;
  if (record->curves != nullptr && record->curves->count > 0)
    for (ListNode* n = record->curves->head; n != nullptr && curve == nullptr; n = n->next)
      if (std::strcmp(static_cast<TrendCurve*>(n->data)->name, row->name) == 0) curve = static_cast<TrendCurve*>(n->data);
  if (curve != nullptr) {
    curve->number = row->number;
    curve->yMin = row->yMin;
    curve->yMax = row->yMax;
    curve->red = row->red, curve->green = row->green, curve->blue = row->blue;
    // EM_loadListText hides the curves before it parses, so being named in the text is what makes
    // one visible again.
    curve->hidden = 0;
    curve->stepped = row->stepped;
    curve->column12 = row->column12;
    std::memcpy(curve->column13, row->column13, sizeof curve->column13);
    copyRowParts(curve, row);
    if (record->kind == TREND_ONLINE && record->listReady != 0) EM_setCurveVariable(curve, PPO_registerName(curve->name));
    // Moving each named curve to the end leaves the list in the order of the text.
    LL_moveToEnd(record->curves, curve);
    return curve;
  }
  curve = EM_addCurve(record);
  if (curve == nullptr) return nullptr;
  // The new curve's own point list is saved, because the copy of the row overwrites the pointer.
  LinkedList* points = curve->points;
  *curve = *row;
  // The row's pointers must not survive the copy: its parts are locals of the caller and gone when
  // that returns. The curve gets parts of its own below, which stay null if the allocation fails.
  curve->points = points;
  curve->variable = nullptr;
  curve->voduTrend = nullptr;
  curve->serverTrend = nullptr;
  curve->insertCursor = nullptr;
  if (record->voduBase != nullptr) {
    curve->voduTrend = static_cast<VoduTrend*>(MU_allocHeap2(sizeof(VoduTrend)));
    if (curve->voduTrend != nullptr && row->voduTrend != nullptr) *curve->voduTrend = *row->voduTrend;
  }
  if (record->serverConfig != nullptr) {
    curve->serverTrend = static_cast<TrendServerTrend*>(MU_allocHeap2(sizeof(TrendServerTrend)));
    if (curve->serverTrend != nullptr && row->serverTrend != nullptr) *curve->serverTrend = *row->serverTrend;
  }
  // The curve's variable is the address of a table entry with that name for a VODU record, the
  // registered name for an online trend, and otherwise the curve name itself.
  const char* variable = curve->name;
  if (record->voduBase != nullptr) {
    if (TcrEntry* entry = TCR_findByName(curve->name); entry != nullptr && entry->address != nullptr)
      variable = entry->address;
  } else if (record->kind == TREND_ONLINE) {
    variable = PPO_registerName(curve->name);
  }
  EM_setCurveVariable(curve, variable != nullptr ? variable : curve->name);
  return curve;
}

// Parses replyBuffer into curves. With all set it is the list of available trends, and curves
// missing from it are dropped; otherwise it is the active list, and missing curves are just
// hidden.
int32_t EM_loadListText(IGraphicP* graph, int32_t all) {
  TrendRecord* r = graph != nullptr ? graph->trend : nullptr;
  if (r == nullptr || r->replyBuffer == nullptr || r->lastListText == nullptr) return 0;
  // An unchanged text is not parsed again, which saves the work when the list is loaded
  // repeatedly.
  if (std::strcmp(r->replyBuffer, r->lastListText) == 0) return 1;
  // Forgetting the last text makes sure that an active list loaded next is compared with nothing
  // old and gets parsed.
  if (all != 0)
    r->lastListText[0] = '\0';
  else
    STR_copy(r->lastListText, r->replyBuffer, TREND_LIST_TEXT_SIZE);
  // Everything is hidden first; EM_mergeCurve shows the curves that the text names.
  if (r->curves != nullptr && r->curves->count > 0)
    for (ListNode* n = r->curves->head; n != nullptr; n = n->next) static_cast<TrendCurve*>(n->data)->hidden = 1;

  // The text is read from a copy: column variables written below may share the buffer.
  static char text[TREND_LIST_TEXT_SIZE];
  STR_copy(text, r->replyBuffer, sizeof text);
  const char* p = text;
  // A leading "#sp;" row is a header, not a curve; it is read up to its row end and discarded.
  if (startsWith(p, "#sp;")) {
    char skip[TREND_LIST_TEXT_SIZE];
    while (readColumn(&p, skip, sizeof skip) == ListEnd::Column) {
    }
  }
  int32_t number = 0;
  while (*p != '\0') {
    TrendCurve row{};
    VoduTrend vodu{};
    TrendServerTrend server{};
    row.yMin = 0;
    row.yMax = 100;
    // The parts live on the stack for one row; EM_mergeCurve copies their contents.
    if (r->voduBase != nullptr) row.voduTrend = &vodu;
    if (r->serverConfig != nullptr) row.serverTrend = &server;
    // -1 marks a row of the available list, which gets no number and writes no column variables.
    row.number = all != 0 ? -1 : 0;
    int32_t column = 0;
    int32_t lastColumn = -1;
    bool named = false;
    char value[TREND_LIST_TEXT_SIZE];
    ListEnd end;
    do {
      end = readColumn(&p, value, sizeof value);
      if (column == 0) {
        // A first column starting with # is a row prefix such as the "#sfc;" colour that
        // EM_writeActiveTrends puts in front, so the name follows in the next column. Without it
        // the first column is already the name.
        if (value[0] == '#') {
          column = 1;
          continue;
        }
        column = 1;
      }
      // Numbers go to named rows, so a blank row leaves no gap in the ActiveTrends indices.
      if (column == 1 && value[0] != '\0') {
        named = true;
        if (all == 0) row.number = ++number;
      }
      EM_parseListColumn(r, &row, column, value, named);
      lastColumn = column;
      // Mirrors the active list into its column variables, which EM_writeActiveTrends later
      // prefers to the curve's own values.
      if (row.number > 0) {
        char property[48];
        std::snprintf(property, sizeof property, "ActiveTrends[%d][%d].", row.number, column);
        EM_setProperty(r, property, value);
      }
      ++column;
    } while (end == ListEnd::Column);
    if (!named) continue;
    // A row such as name, minimum, maximum ends at column 3 and has no colour. It gets blue, green
    // or red in turn, blue being 0xFF0000 because red is the lowest byte.
    if (lastColumn < 4) {
      static constexpr ColorRef kDefaults[] = {0xFF0000, 0x00FF00, 0x0000FF};
      const ColorRef c = kDefaults[defaultColourCounter++ % 3];
      if (defaultColourCounter >= 3) defaultColourCounter = 0;
      row.red = static_cast<uint8_t>(c & 0xFF);
      row.green = static_cast<uint8_t>((c >> 8) & 0xFF);
      row.blue = static_cast<uint8_t>((c >> 16) & 0xFF);
    }
    EM_mergeCurve(r, &row);
  }
  if (all != 0) EM_dropHiddenCurves(r);
  EM_countVisibleCurves(r);
  // The value scales may have changed the plot's width.
  IG_updateXScale(graph);
  return 1;
}

int32_t EM_loadAvailableTrends(IGraphicP* graph) {
  TrendRecord* r = graph != nullptr ? graph->trend : nullptr;
  if (r == nullptr || r->replyBuffer == nullptr) return 0;
  int32_t result = 1;
  // Without the variable nothing is dropped: a record bound again keeps its curves.
  if (const char* list = EM_getProperty(r, "AvailableTrends."); list != nullptr) {
    STR_copy(r->replyBuffer, list, TREND_LIST_TEXT_SIZE);
    // Clearing the last text forces the parse even if the same list was loaded before.
    if (r->lastListText != nullptr) r->lastListText[0] = '\0';
    result = EM_loadListText(graph, 1);
  }
  // Set even without the variable; from here on EM_readMacroCO serves the window ends.
  r->listReady = 1;
  return result;
}

int32_t EM_loadActiveTrends(IGraphicP* graph) {
  TrendRecord* r = graph != nullptr ? graph->trend : nullptr;
  if (r == nullptr || r->replyBuffer == nullptr) return 0;
  const char* list = EM_getProperty(r, "ActiveTrends.");
  // A missing variable counts as an empty list, so the curves are hidden instead of staying as
  // they were.
  STR_copy(r->replyBuffer, list != nullptr ? list : "", TREND_LIST_TEXT_SIZE);
  return EM_loadListText(graph, 0);
}

// Composes the active list from the visible curves and stores it in the ActiveTrends variable.
// Nothing happens if the variable does not exist or has no buffer.
void EM_writeActiveTrends(TrendRecord* record) {
  char name[TREND_SCRATCH_SIZE];
  STR_copy(name, EM_propertyName(record, "ActiveTrends."), sizeof name);
  const char* resolved = VAL_resolveName(name);
  CoEntry* entry = CO_findEntry(resolved != nullptr ? resolved : name);
  if (entry == nullptr || entry->bufferSize < 1) return;
  // The text is composed apart: its header and the column variables are read meanwhile.
  char text[TREND_LIST_TEXT_SIZE];
  // The smaller of the two buffers sets the limit, less one byte for the terminator.
  const size_t limit = std::min<size_t>(TREND_LIST_TEXT_SIZE - 1, static_cast<size_t>(entry->bufferSize) - 1);
  Bounded out{text, limit, 0};
  text[0] = '\0';
  if (startsWith(entry->value, "#sp")) {
    char header[TREND_LIST_TEXT_SIZE];
    STR_copy(header, entry->value, sizeof header);
    // Turning 0xA2 into a newline lets one search find either form of the row end.
    for (char* c = header; *c != '\0'; ++c)
      if (static_cast<unsigned char>(*c) == 0xA2) *c = '\n';
    char* lf = std::strchr(header, '\n');
    char* bs = std::strstr(header, "\\n");
    char* cut = lf;
    size_t keep = 1;
    // The earlier separator wins. The written-out form takes two characters, so keep is 2 there
    // and the header retains its complete separator.
    if (bs != nullptr && (cut == nullptr || bs < cut)) cut = bs, keep = 2;
    if (cut != nullptr) cut[keep] = '\0';
    out.add(header);
  }
  bool room = true;
  if (record->curves != nullptr && record->curves->count > 0) {
    for (ListNode* n = record->curves->head; n != nullptr && room; n = n->next) {
      auto* c = static_cast<TrendCurve*>(n->data);
      if (c->hidden != 0) continue;
      const int32_t number = c->number;
      // A colour in the variable is taken into the curve first, so the row prefix and the later
      // drawing agree with column 4.
      if (const char* colour = columnVariable(record, number, 4); colour != nullptr) {
        char copy[256];
        STR_copy(copy, colour, sizeof copy);
        ColorRef rgb = 0;
        if (GFX_parseColor(STR_trim(copy), &rgb, nullptr) != 0) {
          c->red = static_cast<uint8_t>(rgb & 0xFF);
          c->green = static_cast<uint8_t>((rgb >> 8) & 0xFF);
          c->blue = static_cast<uint8_t>((rgb >> 16) & 0xFF);
        }
      }
      // Gives the column variable's text if there is one, else the curve's own value.
      auto column = [&](int32_t k, const char* own) {
        const char* v = columnVariable(record, number, k);
        return v != nullptr ? std::string(v) : std::string(own);
      };
      char buf[64];
      // A red curve gives "#sfc;255,0,0#" and a tab, the prefix column that EM_loadListText skips.
      std::snprintf(buf, sizeof buf, "#sfc;%u,%u,%u#\t", c->red, c->green, c->blue);
      std::string row = buf;
      row += column(1, c->name) + "\t";
      WNUM_printG(buf, sizeof buf, c->yMin);
      row += column(2, buf) + "\t";
      WNUM_printG(buf, sizeof buf, c->yMax);
      row += column(3, buf) + "\t";
      std::snprintf(buf, sizeof buf, "%u,%u,%u", c->red, c->green, c->blue);
      row += column(4, buf) + "\t";
      if (c->voduTrend != nullptr) {
        std::snprintf(buf, sizeof buf, "%d", c->voduTrend->firstIndex);
        row += column(5, buf) + "\t";
        std::snprintf(buf, sizeof buf, "%d", c->voduTrend->lastIndex);
        row += column(6, buf);
      } else if (c->serverTrend != nullptr) {
        const TrendServerTrend* t = c->serverTrend;
        // The index columns 5 and 6 mean nothing for a server curve; -1 holds their places so that
        // the dates land in columns 7 to 10.
        row += column(5, "-1") + "\t" + column(6, "-1") + "\t";
        row += column(7, t->oldestDate) + "\t" + column(8, t->oldestTime) + "\t";
        row += column(9, t->latestDate) + "\t" + column(10, t->latestTime) + "\t";
        std::snprintf(buf, sizeof buf, "%d", t->nbrOfSamples);
        row += column(11, buf);
        if (record->version > 5) {
          std::snprintf(buf, sizeof buf, "%d", c->column12);
          row += "\t" + column(12, buf) + "\t" + column(13, c->column13);
        }
      }
      row += "\n";
      // Once the text is full the loop ends, and the last row may be cut short.
      room = out.add(row.c_str());
    }
  }
  STR_copy(entry->value, text, static_cast<size_t>(entry->bufferSize));
}

// ---------------------------------------------------------------- binding and fitting

int32_t EM_bindTrend(IGraphicP* graph, const char* name) {
  if (graph == nullptr || name == nullptr) return 0;
  // The first binding creates the record and loads the available curves; later calls go straight
  // on to the active list.
  if (graph->trend == nullptr) {
    if (EM_initTrendRecord(graph, name) == 0) return 0;
    EM_loadAvailableTrends(graph);
    TrendRecord* r = graph->trend;
    if (r->kind == TREND_OFFLINE && (r->voduBase != nullptr || r->serverConfig != nullptr))
      EM_loadListConfigAndInfos(r);
  }
  TrendRecord* r = graph->trend;
  // Zero sizes mean that the configuration has not arrived yet, so each further binding asks for
  // it again.
  if ((r->voduBase != nullptr && (r->voduBase->nrOfDBs == 0 || r->voduBase->oneDBsize == 0)) ||
      (r->serverConfig != nullptr && (r->serverConfig->nrTrends == 0 || r->serverConfig->blkMaxSize == 0)))
    EM_loadListConfigAndInfos(r);
  if (r->kind >= TREND_ONLINE && r->kind <= TREND_SAVED_FILE) return EM_loadActiveTrends(graph);
  return 1;
}

// Chooses the window in this order: XAutoAdjustDelta, then DisplayedTime counted back from the
// newest point, then the whole extent of the visible data, and without data the range of the
// server's reference curve.
void EM_fitWindowToData(TrendRecord* record) {
  IGraphicP* graph = record->graph;
  int64_t first = 0, last = 0;
  bool any = false;
  if (record->curves != nullptr && record->curves->count > 0) {
    for (ListNode* n = record->curves->head; n != nullptr; n = n->next) {
      auto* c = static_cast<TrendCurve*>(n->data);
      if (c->hidden != 0 || c->points == nullptr || c->points->count == 0) continue;
      // The first and last points stand for the oldest and newest, so the point lists must be in
      // time order.
      const int64_t a = EM_pointTime(static_cast<TrendPoint*>(c->points->head->data));
      const int64_t b = EM_pointTime(static_cast<TrendPoint*>(c->points->tail->data));
      if (!any || a < first) first = a;
      if (!any || b > last) last = b;
      any = true;
    }
  }
  const int32_t delta = atoiText(EM_getProperty(record, "XAutoAdjustDelta."));
  if (delta > 0) {
    const int64_t end = any ? last : CLK_now();
    // The delta is divided by 1000 in whole numbers: 90000 shows the last 90, while 500 gives 0
    // and EM_setWindow refuses the empty window.
    EM_setWindow(graph, end - delta / 1000, end);
    return;
  }
  if (any) {
    const int32_t shown = atoiText(EM_getProperty(record, "DisplayedTime."));
    if (record->version > 4 && shown >= 1) {
      EM_setWindow(graph, last - shown, last);
      // Stored separately, because EM_setWindow leaves the record alone when it refuses the
      // window.
      record->displayedTime = shown;
    } else {
      // With a single point both ends are equal, and the old window stays.
      EM_setWindow(graph, first, last);
    }
    return;
  }
  if (record->serverConfig != nullptr && record->serverConfig->referenceCurve != nullptr) {
    const TrendServerTrend* t = record->serverConfig->referenceCurve->serverTrend;
    if (t != nullptr && t->oldest < t->latest) EM_setWindow(graph, t->oldest, t->latest);
  }
}
