/*
 * Keeps the list of trend records behind the trend graphs, with their curves and sample points,
 * and reads their settings from named variables in the CO store. EM_initTrendRecord finds a record
 * by object number or builds one, ties it to a graph and works out its time window; samples then
 * pass through EM_storePoint into point lists kept in time order. Points live on heap 3 or heap 4,
 * which records share and which are cleared whole, so the lists must be emptied before their heap
 * is. During a load pass, up to 16 releases wait until the outermost pass ends. All of this state
 * is shared and has no locks.
 */
#include "history/trend_records.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/clock.h"
#include "core/config_record.h"
#include "core/log.h"
#include "core/str.h"
#include "core/wnum_text.h"
#include "data/co_store.h"
#include "data/data_hooks.h"
#include "data/val_access.h"
#include "data/val_resolve.h"
#include "draw/gfx_color.h"
#include "history/igraphic.h"
#include "history/hdlog_files.h"
#include "history/hdlog_vars.h"
#include "history/trend_props.h"
#include "page/view_state.h"

namespace {

struct TrendState {
  LinkedList list{};
  // While false, the list counts as absent: EM_trendList gives null and the next trendList() call
  // sets the list up afresh.
  bool created = false;
  // Shared by every record: list texts and replies.
  char replyBuffer[TREND_LIST_TEXT_SIZE] = {};
};

TrendState& state() {
  static TrendState s;
  return s;
}

// Sets the list up on first use. Callers that must not create it go through EM_trendList instead,
// which gives null until then.
LinkedList& trendList() {
  TrendState& s = state();
  if (!s.created) {
    LL_init(&s.list);
    s.list.allocator = EM_pointAllocHeap2;
    s.list.releaser = EM_pointFreeNothing;
    s.created = true;
  }
  return s.list;
}

bool startsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// The object number: the text after the last '.' when it begins with a number.
const char* objectNumberOf(const char* name) {
  // The result points into the given name and lives only as long as it does. "x.12" gives "12",
  // "x.-3" gives "-3", while "x.ab" and a name without a dot give null.
  const char* dot = std::strrchr(name, '.');
  if (dot == nullptr) return nullptr;
  const char* digits = dot + 1;
  const char* p = digits;
  if (*p == '+' || *p == '-') ++p;
  return *p >= '0' && *p <= '9' ? digits : nullptr;
}

// A missing property counts as 0, which is why the settings below need no null checks of their
// own.
int32_t leadingInt(const char* text) { return text != nullptr ? WNUM_atol(text) : 0; }

// The list takes the record's point allocator, so its nodes come from the same heap as the points
// and go away together with them when that heap is cleared.
LinkedList* newPointList(TrendRecord* record) {
  auto* list = static_cast<LinkedList*>(MU_allocHeap2(sizeof(LinkedList)));
  if (list == nullptr) return nullptr;
  LL_init(list);
  list->allocator = record->pointAlloc;
  list->releaser = record->pointFree;
  return list;
}

// A window of two property pairs: date and time texts, else seconds.
int64_t windowEndFromProperties(TrendRecord* record, const char* date, const char* time, const char* seconds) {
  const char* d = EM_getProperty(record, date);
  // The date is copied out before the second lookup, so it does not depend on the first returned
  // pointer staying good.
  char dateText[256] = "";
  if (d != nullptr) STR_copy(dateText, d, sizeof dateText);
  const char* t = EM_getProperty(record, time);
  // Both texts must be non-empty to count. With only one of them the seconds property decides, and
  // that gives 0 when it is missing; texts that do not parse give -1.
  if (dateText[0] != '\0' && t != nullptr && t[0] != '\0') return EM_parseDateTimeText(record->graph, dateText, t);
  return leadingInt(EM_getProperty(record, seconds));
}

// The insert cursor points at a node of the cleared list, so it has to be reset in the same step
// or the next late sample would start its search from a dead node.
void forgetPoints(TrendRecord* record) {
  if (record->curves == nullptr || record->curves->count == 0) return;
  for (ListNode* n = record->curves->head; n != nullptr; n = n->next) {
    auto* curve = static_cast<TrendCurve*>(n->data);
    if (curve->points != nullptr) LL_clear(curve->points, record->pointFree);
    curve->insertCursor = nullptr;
    curve->timesSetBack = 0;
  }
}

}  // namespace

// ---------------------------------------------------------------- the list

LinkedList* EM_trendList() { return state().created ? &state().list : nullptr; }

// The next node is read after the visit returns, so a visitor must not remove the record it is
// given from the list.
void EM_forEachTrend(void (*visit)(TrendRecord*, void*), void* context) {
  LinkedList* list = EM_trendList();
  if (list == nullptr || list->count == 0) return;
  for (ListNode* n = list->head; n != nullptr; n = n->next) visit(static_cast<TrendRecord*>(n->data), context);
}

// Drops only the flag: nothing is released or unlinked, and the next trendList() call starts with
// an empty list.
void EM_forgetTrendList() { state().created = false; }

void EM_resetTrends() {
  state().created = false;
  EM_resetListColours();
}

// Numbers are compared as text, so "7" and "07" are different trends.
TrendRecord* EM_findTrendRecord(const char* objectNumber) {
  LinkedList& list = trendList();
  if (objectNumber == nullptr || list.count == 0) return nullptr;
  for (ListNode* n = list.head; n != nullptr; n = n->next) {
    auto* r = static_cast<TrendRecord*>(n->data);
    if (r->objectNumber != nullptr && std::strcmp(r->objectNumber, objectNumber) == 0) return r;
  }
  return nullptr;
}

void EM_appendTrendRecord(TrendRecord* record) { LL_append(&trendList(), record); }

// The period is rounded up to whole seconds, and one point is added for the far end of the span:
// 3600 s at 1500 ms gives 3600 / 2 + 1 = 1801. A period of 0 gives 1 and avoids the division.
int32_t EM_maxPointsFor(int32_t maxStoreTime, int32_t periodMs) {
  const int32_t seconds = (periodMs + 999) / 1000;
  return seconds == 0 ? 1 : maxStoreTime / seconds + 1;
}

// Gives 1 when the record is ready and 0 when the name or graph is refused or memory runs out;
// HD-Log records return the result of their version check instead. Calling it again for a known
// object number rebinds the old record, with its curves and window, to the new graph.
int32_t EM_initTrendRecord(IGraphicP* graph, const char* macroName) {
  if (macroName == nullptr) return 0;
  // An HD-Log record may be made by a write of one of its settings, before its graph.
  if (graph == nullptr && !startsWith(macroName, "ROFST_")) return 0;
  // A name without an object number matches no record, so it gets a new one on each call.
  const char* number = objectNumberOf(macroName);
  TrendRecord* record = number != nullptr ? EM_findTrendRecord(number) : nullptr;
  const bool existing = record != nullptr;
  const int64_t now = CLK_now();
  if (existing) {
    if (graph == nullptr) return 1;
    graph->trend = record;
    // The lists count as not loaded for the new graph, although the curves themselves stay.
    record->listReady = 0;
    record->graph = graph;
  } else {
    record = static_cast<TrendRecord*>(MU_allocHeap2(sizeof(TrendRecord)));
    if (record == nullptr) return 0;
    STR_copy(record->name, macroName, sizeof record->name);
    // Taken from the record's own copy of the name, not from macroName, so the pointer stays good
    // after the caller's text is gone.
    record->objectNumber = objectNumberOf(record->name);
    record->replyBuffer = state().replyBuffer;
    record->userClickColor = 0x00CC00;
    // The longer prefixes are tested first, because "@MACROOFST" and "@MACROOFT" names also begin
    // with "@MACRO" and would otherwise be taken for online trends.
    if (std::strncmp(record->name, "@MACROOFST", 10) == 0) {
      record->kind = TREND_SAVED_FILE, record->prefixLength = 10;
    } else if (startsWith(record->name, "@MACROOFT")) {
      record->kind = TREND_OFFLINE, record->prefixLength = 9;
    } else if (startsWith(record->name, "@MACRO")) {
      record->kind = TREND_ONLINE, record->prefixLength = 6;
    } else if (startsWith(record->name, "ROFST_")) {
      record->kind = TREND_HDLOG, record->prefixLength = 6;
    }
    // Online trends keep their points on heap 4, the other kinds on heap 3. The release code later
    // compares this pointer to tell which heap has to be cleared.
    record->pointAlloc = record->kind == TREND_ONLINE ? MU_allocHeap4 : MU_allocHeap3;
    record->pointFree = EM_pointFreeNothing;
    record->curves = static_cast<LinkedList*>(MU_allocHeap2(sizeof(LinkedList)));
    if (record->curves == nullptr) return 0;
    LL_init(record->curves);
    record->curves->allocator = EM_pointAllocHeap2;
    record->curves->releaser = EM_pointFreeNothing;
    if (record->kind >= TREND_ONLINE && record->kind <= TREND_HDLOG) {
      record->lastListText = static_cast<char*>(MU_allocHeap2(TREND_LIST_TEXT_SIZE));
      if (record->lastListText == nullptr) return 0;
    }
    if (record->kind == TREND_OFFLINE) {
      // The server letter picks which of the two server structures an offline trend gets; the
      // other pointer is not set here.
      const char letter = VM_state().serverLetter;
      if (letter != 'e' && letter != 'u') {
        record->serverConfig = static_cast<TrendServerConfig*>(MU_allocHeap2(sizeof(TrendServerConfig)));
        if (record->serverConfig == nullptr) return 0;
      } else {
        record->voduBase = static_cast<VoduBase*>(MU_allocHeap2(sizeof(VoduBase)));
        if (record->voduBase == nullptr) return 0;
      }
    }
    // Joined to the list only after the allocations above have succeeded, so a search by number
    // does not meet a half-built record.
    EM_appendTrendRecord(record);
    if (graph != nullptr) graph->trend = record;
    record->graph = graph;
  }
  record->serverLetter = VM_state().serverLetter;
  // Below here the graph is used without a null check. That holds because a null graph gets in
  // only with a "ROFST_" name, and such a call has returned by now, either as an existing record
  // or here as HD-Log.
  if (record->kind == TREND_HDLOG) return EM_checkRofstVersion(graph);

  record->version = static_cast<int16_t>(leadingInt(EM_getProperty(record, "Version.")));
  record->displayedTime = leadingInt(EM_getProperty(record, "DisplayedTime."));
  record->maxStoreTime = leadingInt(EM_getProperty(record, "MaxStoreTime."));
  record->maxPoints = EM_maxPointsFor(record->maxStoreTime, VM_state().period);
  record->autoUpdate = static_cast<uint8_t>(leadingInt(EM_getProperty(record, "XAutoUpdate.")));
  record->autoXAxeDescr = static_cast<uint8_t>(leadingInt(EM_getProperty(record, "AutoXAxeDescr.")));
  record->autoYAxeDescr = static_cast<uint8_t>(leadingInt(EM_getProperty(record, "AutoYAxeDescr.")));
  // Trimming works on a copy and leaves the stored text alone. Without the property the colour
  // stays as it was, which is 0x00CC00 for a new record.
  if (const char* colour = EM_getProperty(record, "UserClickColor."); colour != nullptr) {
    char copy[256];
    STR_copy(copy, colour, sizeof copy);
    GFX_parseColor(STR_trim(copy), &record->userClickColor, nullptr);
  }

  // No fixed span is given, so the window comes from its two ends. An existing record skips the
  // properties and keeps the window it had.
  if (record->displayedTime == 0) {
    if (!existing) {
      const int64_t start = windowEndFromProperties(record, "XMinDate.", "XMinTime.", "XMin.");
      const int64_t end = windowEndFromProperties(record, "XMaxDate.", "XMaxTime.", "XMax.");
      // This also turns down the -1 of a date text that could not be read.
      if (start >= 0 && end > 0) EM_setWindow(graph, start, end);
    }
    // An empty window gets 60 seconds: ahead of now for online trends, which fill up as time
    // passes, and behind now for the others, which show stored data.
    if (record->windowStart == record->windowEnd) {
      if (record->kind == TREND_ONLINE)
        EM_setWindow(graph, now, now + 60);
      else
        EM_setWindow(graph, now - 60, now);
    }
    // Makes sure a new record takes the last branch below, which keeps this window, whatever the
    // steps above left in the field.
    record->displayedTime = 0;
  }

  if (leadingInt(EM_getProperty(record, "ShowGrid.")) != 0) graph->flags |= IG_FLAG_GRID_BITS;
  record->updateTime = leadingInt(EM_getProperty(record, "UpdateTime."));
  // Only the lowest bit counts: 1 and 3 reverse the graph, 2 does not.
  if ((leadingInt(EM_getProperty(record, "ReverseDirection.")) & 1) != 0)
    graph->flags |= IG_FLAG_REVERSED;
  else
    graph->flags &= ~IG_FLAG_REVERSED;

  // A rebound record puts its old window on the new graph, and the span follows from it, replacing
  // the DisplayedTime. just read: a window from 1000 to 1600 gives 600.
  if (existing) {
    IG_setXRangeTime(graph, record->windowStart, record->windowEnd);
    record->displayedTime = static_cast<int32_t>(record->windowEnd - record->windowStart);
  } else if (record->displayedTime > 0) {
    if (record->kind == TREND_ONLINE)
      EM_setWindow(graph, now, now + record->displayedTime);
    else
      EM_setWindow(graph, now - record->displayedTime, now);
  } else {
    // The window was set before the direction was known: store it in the graph's order.
    IG_setXRangeTime(graph, record->windowStart, record->windowEnd);
  }
  if (record->kind == TREND_SAVED_FILE)
    record->remoteMode = static_cast<uint8_t>(leadingInt(EM_getProperty(record, "ActiveTrendsLoadRemoteMode.")));
  return 1;
}

// ---------------------------------------------------------------- curves

TrendCurve* EM_addCurve(TrendRecord* record) {
  // The curve joins the record only once it has its point list, so curves made here have non-null
  // points. Any failed allocation gives null.
  if (record == nullptr || record->curves == nullptr) return nullptr;
  auto* curve = static_cast<TrendCurve*>(MU_allocHeap2(sizeof(TrendCurve)));
  if (curve == nullptr) return nullptr;
  curve->points = newPointList(record);
  if (curve->points == nullptr) return nullptr;
  if (LL_append(record->curves, curve) == nullptr) return nullptr;
  return curve;
}

// Finds hidden curves too; the name must match exactly, and the first match wins.
TrendCurve* EM_findCurve(IGraphicP* graph, const char* name) {
  if (graph == nullptr || graph->trend == nullptr || name == nullptr) return nullptr;
  LinkedList* curves = graph->trend->curves;
  if (curves == nullptr || curves->count == 0) return nullptr;
  for (ListNode* n = curves->head; n != nullptr; n = n->next) {
    auto* c = static_cast<TrendCurve*>(n->data);
    if (std::strcmp(c->name, name) == 0) return c;
  }
  return nullptr;
}

void EM_countVisibleCurves(TrendRecord* record) {
  int16_t visible = 0;
  if (record->curves != nullptr && record->curves->count > 0)
    for (ListNode* n = record->curves->head; n != nullptr; n = n->next)
      if (static_cast<TrendCurve*>(n->data)->hidden == 0) ++visible;
  record->visibleCurves = visible;
  record->yLabelExtra = 0;
  record->reserved = 0;
}

// Unlike hiding, this loses the samples: the points are cleared before the curve leaves the list.
void EM_dropHiddenCurves(TrendRecord* record) {
  LinkedList* curves = record->curves;
  if (curves == nullptr) return;
  ListNode* n = curves->count > 0 ? curves->head : nullptr;
  while (n != nullptr) {
    // Read before the removal, since the node may no longer be usable afterwards.
    ListNode* next = n->next;
    auto* curve = static_cast<TrendCurve*>(n->data);
    if (curve->hidden != 0) {
      if (curve->points != nullptr) LL_clear(curve->points, record->pointFree);
      curve->insertCursor = nullptr;
      LL_remove(curves, curve);
    }
    n = next;
  }
}

void EM_setCurveVariable(TrendCurve* curve, const char* name) {
  if (name == nullptr) return;
  // The same name again costs no new heap memory. If the copy cannot be allocated, the old name
  // stays in place.
  if (curve->variable != nullptr && std::strcmp(curve->variable, name) == 0) return;
  const size_t length = std::strlen(name);
  auto* copy = static_cast<char*>(MU_allocHeap2(length + 1));
  if (copy == nullptr) return;
  std::memcpy(copy, name, length + 1);
  curve->variable = copy;
}

// ---------------------------------------------------------------- points

int32_t EM_pointLater(const TrendPoint* a, const TrendPoint* b) { return EM_pointTime(a) > EM_pointTime(b) ? 1 : 0; }

// Adds at the tail without looking at the order, so the caller must pass a time that belongs at
// the end.
int32_t EM_appendPoint(TrendRecord* record, TrendCurve* curve, double value, int64_t time) {
  LinkedList* list = curve->points;
  if (list == nullptr) return 0;
  auto* p = static_cast<TrendPoint*>(record->pointAlloc(sizeof(TrendPoint)));
  if (p != nullptr) {
    p->time = time;
    p->value = value;
    // This can fail even with a point in hand, because the list needs memory for its node as well.
    if (LL_append(list, p) != nullptr) return 1;
  }
  // Set even when the sample is then kept by reuse and 1 is returned, so the flag means that the
  // heap was full, not that this sample was lost.
  record->outOfMemory = 1;
  if (list->count == 0) return 0;
  // A full heap keeps the newest samples: the oldest becomes the newest.
  auto* oldest = static_cast<TrendPoint*>(list->head->data);
  // With times 10, 20, 30 and a new sample at 40, the list becomes 20, 30, 40 without any
  // allocation.
  LL_moveToEnd(list, oldest);
  oldest->time = time;
  oldest->value = value;
  return 1;
}

// The first call turns the range inside out, so the first finite value becomes both ends: 5 gives
// 5..5, then 3 gives 3..5. NaN and infinite values are skipped, and the range stays inverted until
// a finite one arrives.
void EM_widenDataRange(TrendCurve* curve, double value, bool first) {
  if (first) {
    curve->dataMin = HUGE_VAL;
    curve->dataMax = -HUGE_VAL;
  }
  if (!std::isfinite(value)) return;
  curve->dataMin = std::min(curve->dataMin, value);
  curve->dataMax = std::max(curve->dataMax, value);
}

void EM_formatStatus(char* out, size_t size, double value) {
  // NaN is handled first because converting it to an integer is undefined. The clamp does the same
  // duty for large values: 3e9 prints as S=2147483647.
  if (std::isnan(value))
    std::snprintf(out, size, "S=NAN");
  else
    std::snprintf(out, size, "S=%d", static_cast<int32_t>(std::clamp(value, -2147483648.0, 2147483647.0)));
}

// Gives 1 when the sample was stored, replaced an equal time or had no time at all, and 0 when it
// could not be kept.
int32_t EM_storePoint(TrendRecord* record, TrendCurve* curve, double value, int64_t time) {
  const int64_t t = time & TREND_TIME_MASK;
  if (t == 0) return 1;
  // HD-Log loading stops shortly before heap 3 is full, so it does not reach the reuse of old
  // points in EM_appendPoint by way of this heap.
  if (record->kind == TREND_HDLOG && record->pointAlloc == MU_allocHeap3 &&
      MU_getHeapSize(3) - MU_getHeapUsed(3) < 100)
    return 0;
  LinkedList* list = curve->points;
  if (list == nullptr) return 0;
  // Done before the point is stored, and replaced values are not taken back out, so the range can
  // be wider than the values in the list.
  EM_widenDataRange(curve, value, list->count == 0);
  if (list->count > 0) {
    auto* last = static_cast<TrendPoint*>(list->tail->data);
    // The whole time value is compared, including bits outside TREND_TIME_MASK; only a full match
    // replaces the value.
    if (last->time == time) {
      last->value = value;
      return 1;
    }
    // A late sample. The search starts at the cursor and goes back or forward until n is the last
    // node before t; n ends up null when the sample is older than all the points.
    if (t < EM_pointTime(last)) {
      // Ordered insertion from where the last one went.
      ListNode* n = curve->insertCursor != nullptr ? curve->insertCursor : list->head;
      int32_t count = 0;
      if (EM_pointTime(static_cast<TrendPoint*>(n->data)) > t) {
        while (n != nullptr && EM_pointTime(static_cast<TrendPoint*>(n->data)) > t) {
          n = n->prev;
          ++count;
        }
      } else {
        while (n->next != nullptr && EM_pointTime(static_cast<TrendPoint*>(n->next->data)) < t) {
          n = n->next;
          ++count;
        }
        // An equal time further on is the one to replace.
        if (n->next != nullptr && static_cast<TrendPoint*>(n->next->data)->time == time) n = n->next;
      }
      if (count > 5 && cfg.debug_level >= 2) LOG_printInt(0, "cnt: %d\n", count);
      // A repeated time overwrites the value, so loading the same stretch twice does not double
      // its points.
      if (n != nullptr && static_cast<TrendPoint*>(n->data)->time == time) {
        static_cast<TrendPoint*>(n->data)->value = value;
        return 1;
      }
      auto* p = static_cast<TrendPoint*>(record->pointAlloc(sizeof(TrendPoint)));
      ListNode* inserted = nullptr;
      if (p != nullptr) {
        p->time = time;
        p->value = value;
        ListNode* after = n;
        inserted = LL_insertAfter(list, &after, p);
      }
      // Here a full heap refuses the sample; the oldest point is reused only when appending at the
      // end.
      if (inserted == nullptr) {
        record->outOfMemory = 1;
        return 0;
      }
      // Late samples tend to come in runs, and this keeps their search short. With 10, 20, 30, 50
      // a sample at 40 goes in after 30 and leaves the cursor on 50; one at 45 then steps back
      // once to 40 and goes in after it.
      curve->insertCursor = inserted->next;
      return 1;
    }
  }
  return EM_appendPoint(record, curve, value, time);
}

int32_t EM_storePointCounted(TrendRecord* record, TrendCurve* curve, double value, int64_t time) {
  // Read once, so that suppressing and allowing the box stay paired even if the flag changes in
  // between.
  const bool silent = record->silentLoad != 0;
  if (silent) LOG_suppressBox();
  const int32_t stored = EM_storePoint(record, curve, value, time);
  if (silent) LOG_allowBox();
  return stored;
}

// Searches from the newest end. With 10, 20, 30 a time of 25 gives 20, while 5, earlier than all
// of them, gives the first point, 10. Null means only that there are no points.
TrendPoint* EM_findPointAtOrBefore(TrendCurve* curve, int64_t time) {
  LinkedList* list = curve->points;
  if (list == nullptr || list->count == 0) return nullptr;
  for (ListNode* n = list->tail; n != nullptr; n = n->prev) {
    auto* p = static_cast<TrendPoint*>(n->data);
    if (EM_pointTime(p) <= time) return p;
  }
  return static_cast<TrendPoint*>(list->head->data);
}

// ---------------------------------------------------------------- property variables

const char* EM_propertyName(TrendRecord* record, const char* property) {
  // Builds prefix, property and object number: a "@MACROOFT" record with number 12 and "XMin."
  // gives "@MACROOFTXMin.12". The text sits in the record's scratch buffer, so the next call for
  // that record overwrites it.
  char* out = record->scratch;
  size_t prefix = static_cast<size_t>(record->prefixLength);
  if (prefix >= sizeof record->scratch) prefix = sizeof record->scratch - 1;
  prefix = std::min(prefix, std::strlen(record->name));
  std::memcpy(out, record->name, prefix);
  out[prefix] = '\0';
  STR_append(out, property, sizeof record->scratch);
  if (record->objectNumber != nullptr) STR_append(out, record->objectNumber, sizeof record->scratch);
  return out;
}

namespace {

// The resolved variable name, copied out of the resolver's rotating buffers.
void resolvedName(TrendRecord* record, const char* property, char* out, size_t size) {
  const char* name = EM_propertyName(record, property);
  const char* resolved = VAL_resolveName(name);
  STR_copy(out, resolved != nullptr ? resolved : name, size);
}

}  // namespace

// Null when the variable does not exist, which callers use to tell a missing setting from an empty
// one.
char* EM_getProperty(TrendRecord* record, const char* property) {
  char name[TREND_SCRATCH_SIZE];
  resolvedName(record, property, name, sizeof name);
  return CO_getValueIfExists(name);
}

int32_t EM_setProperty(TrendRecord* record, const char* property, const char* text) {
  char name[TREND_SCRATCH_SIZE];
  resolvedName(record, property, name, sizeof name);
  const int32_t result = CO_setValue(name, text);
  // A redraw is asked for only when the write gave a non-zero result, an action is running and
  // LV_UpdateAfterCoWrite holds a non-zero number.
  if (result != 0 && VAL_hooks().actionRunning()) {
    const char* update = CO_getValueIfExists("LV_UpdateAfterCoWrite");
    if (update != nullptr && WNUM_atol(update) != 0) DATA_hooks().VM_requestFullRedraw();
  }
  return result;
}

// Writes straight into an existing entry, cut to its buffer, and so passes by CO_setValue and the
// redraw request of EM_setProperty. A variable that does not exist is not created.
void EM_copyProperty(TrendRecord* record, const char* property, const char* text) {
  char name[TREND_SCRATCH_SIZE];
  resolvedName(record, property, name, sizeof name);
  CoEntry* entry = CO_findEntry(name);
  if (entry == nullptr) return;
  STR_copy(entry->value, text, static_cast<size_t>(entry->bufferSize));
}

void EM_setPropertyInt(TrendRecord* record, const char* property, int32_t n) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", n);
  EM_copyProperty(record, property, text);
}

// ---------------------------------------------------------------- heaps and release

void* EM_pointAllocHeap2(size_t size) { return MU_allocHeap2(size); }
// Heap points are not given back one by one; their memory returns when the whole heap is cleared.
void EM_pointFreeNothing(void*) {}

// Only cuts the ties to the graphs. Records keep their curves and points, so EM_initTrendRecord
// can pick them up again by object number.
void EM_clearView() {
  if (cfg.debug_level >= 2) LOG_print(0, "EM_clearView()\n");
  EM_forEachTrend([](TrendRecord* r, void*) { r->graph = nullptr; }, nullptr);
}

void EM_clearAll() {
  if (cfg.debug_level >= 2) LOG_print(0, "EM_clearAll()\n");
  LinkedList* list = EM_trendList();
  if (list == nullptr) return;
  EM_forEachTrend(
      [](TrendRecord* r, void*) {
        // Marking the curves hidden lets EM_dropHiddenCurves remove the whole set, points
        // included.
        if (r->curves != nullptr && r->curves->count > 0)
          for (ListNode* n = r->curves->head; n != nullptr; n = n->next) static_cast<TrendCurve*>(n->data)->hidden = 1;
        EM_dropHiddenCurves(r);
        EM_hdlogClearQueue(r);
        r->graph = nullptr;
      },
      nullptr);
  LL_clear(list, nullptr);
}

// Empties the lists but leaves the heap memory itself to the caller. The HD-Log queue is dropped
// only for records on heap 3.
void EM_freeTrendBuffers(MuAllocator allocator, TrendRecord* record) {
  (void)allocator;
  forgetPoints(record);
  if (record->pointAlloc == MU_allocHeap3) EM_hdlogClearQueue(record);
}

// Must run before the heap is cleared, while the nodes of the lists can still be walked. The
// allocator doubles as the key that tells which records live on that heap.
void EM_freeHeapBuffers(MuAllocator allocator) {
  EM_forEachTrend(
      [](TrendRecord* r, void* context) {
        if (r->pointAlloc == reinterpret_cast<MuAllocator>(context)) EM_freeTrendBuffers(r->pointAlloc, r);
      },
      reinterpret_cast<void*>(allocator));
}

namespace {

// Passes may nest, so this is a depth and not a flag.
int32_t loadPassDepth = 0;
IGraphicP* deferredRelease[16] = {};
int32_t deferredCount = 0;

}  // namespace

void EM_beginLoadPass() { ++loadPassDepth; }

bool EM_loadPassRunning() { return loadPassDepth > 0; }

// An inner end only lowers the depth. The outermost one has brought it to 0 before the loop, so
// the releases below act at once instead of queueing again. The waiting graphs must still exist at
// that point.
void EM_endLoadPass() {
  if (loadPassDepth > 0 && --loadPassDepth > 0) return;
  const int32_t n = deferredCount;
  deferredCount = 0;
  for (int32_t i = 0; i < n; ++i) EM_releaseTrendBuffers(deferredRelease[i]);
}

// Frees more than the graph's own points: heaps 3 and 4 are cleared whole, so other trends on the
// same heap lose their points too.
void EM_releaseTrendBuffers(IGraphicP* graph) {
  if (graph == nullptr || graph->trend == nullptr) return;
  if (loadPassDepth > 0) {
    for (int32_t i = 0; i < deferredCount; ++i)
      if (deferredRelease[i] == graph) return;
    // A graph already waiting is not queued twice. When 16 are waiting, a further one falls
    // through and is released at once, even inside the pass.
    if (deferredCount < 16) {
      deferredRelease[deferredCount++] = graph;
      return;
    }
  }
  TrendRecord* record = graph->trend;
  record->outOfMemory = 0;
  record->hdStopReason = 0;
  if (record->pointAlloc == MU_allocHeap3) {
    // The order matters: the lists of all records on this heap are emptied first, since clearing
    // it would leave them pointing at memory that is no longer theirs.
    EM_freeHeapBuffers(MU_allocHeap3);
    MU_clearHeap3();
  } else if (record->pointAlloc == MU_allocHeap4) {
    EM_freeHeapBuffers(MU_allocHeap4);
    MU_clearHeap4();
  } else {
    EM_freeTrendBuffers(record->pointAlloc, record);
  }
}

// For code that clears heap 3 itself: call this first, so that no record keeps points or a cursor
// there.
void EM_beforeHeap3Cleared() { EM_freeHeapBuffers(MU_allocHeap3); }
void EM_beforeHeap4Cleared() { EM_freeHeapBuffers(MU_allocHeap4); }
