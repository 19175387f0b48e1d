/*
 * Serves the settings and state of an HD-Log trend as text variables and drives its passes.
 * EM_readRofstCO and EM_writeRofstCO split a variable name into a property and a record number,
 * then hand over to EM_readRofstValue and EM_writeRofstValue, which work on the TrendRecord and
 * the HdlogState attached to it. EM_checkRofstVersion has to run before EM_runRofstAction, which
 * does nothing while passCount is 0. Each action is a text left in the state by a write and picked
 * up by a later pass. Scroll and zoom act at once on the window, and the scroll texts are
 * rewritten to follow it.
 */
#include "history/hdlog_vars.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/clock.h"
#include "core/config_record.h"
#include "core/datetime.h"
#include "core/heap.h"
#include "core/linked_list.h"
#include "core/log.h"
#include "core/str.h"
#include "core/wnum_text.h"
#include "data/co_store.h"
#include "data/data_hooks.h"
#include "data/ppo_store.h"
#include "draw/gfx_color.h"
#include "history/hdlog_files.h"
#include "history/igraphic.h"
#include "history/trend_actions.h"
#include "history/trend_files.h"
#include "history/trend_online.h"
#include "history/trend_props.h"
#include "history/trend_records.h"
#include "history/trend_server.h"
#include "net/cl_request.h"
#include "page/view_state.h"

namespace {

constexpr const char* kNotInit = "<NOT-INIT>";
constexpr int64_t kDay = 86400;

// Raised after changes to the window, the buffers or the cursor; it is one flag for the whole
// view, not one per graph.
void markChanged() { VM_state().changed = 1; }

// mktime of the UTC breakdown minus the time: the zone's distance from UTC.
int64_t timeZoneOffset() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  if (gmtime_r(&now, &utc) == nullptr) return 0;
  // -1 lets mktime decide about daylight saving itself. In a zone one hour ahead of UTC the
  // breakdown reads an hour early, so the result is -3600; callers subtract it to get the local
  // wall clock.
  utc.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&utc) - now);
}

bool startsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// Both print helpers write up to 256 bytes without being told the size, so each caller has to pass
// a buffer at least that big.
void printInt(char* out, int64_t v) { std::snprintf(out, 256, "%lld", static_cast<long long>(v)); }

// Red sits in the lowest byte: 0x0000FF gives "255,0,0", the order that slotsToCurves uses as
// well.
void printColour(char* out, ColorRef c) {
  std::snprintf(out, 256, "%u,%u,%u", static_cast<unsigned>(c & 0xFF), static_cast<unsigned>((c >> 8) & 0xFF),
                static_cast<unsigned>((c >> 16) & 0xFF));
}

// The same words that column 2 of a slot accepts on writing; a kind that is none of the three
// reads as empty text.
const char* periodName(int32_t kind) {
  switch (kind) {
    case HDLOG_DAY: return "Day";
    case HDLOG_MONTH: return "Month";
    case HDLOG_WEEK: return "Week";
    default: return "";
  }
}

// "T[w][k]": slot index 0..9 and column 0..17; false outside.
bool slotColumn(const char* property, int32_t* slot, int32_t* column, bool* malformed) {
  *malformed = false;
  // Skips the "T[". "T[3][6]" gives slot 2 and column 6: slots count from 1 in the name and from 0
  // in the array, columns from 0 in both.
  const char* p = property + 2;
  int32_t w = 0, k = 0;
  const char* end = nullptr;
  // Without "][" the text is no slot property at all and callers answer 0. The other failures
  // leave malformed false, and callers then answer 1 without touching a slot.
  if (std::strstr(property, "][") == nullptr) {
    *malformed = true;
    return false;
  }
  if (WNUM_scanInt32(p, &w, &end) == 0 || std::strncmp(end, "][", 2) != 0) return false;
  if (WNUM_scanInt32(end + 2, &k, &end) == 0 || *end != ']') return false;
  if (w < 1 || w > HDLOG_SLOTS || k < 0 || k > 17) return false;
  *slot = w - 1;
  *column = k;
  return true;
}

// Takes the window from the record rather than from the caller, so it has to run after the window
// was set; the texts then show what was really stored there.
void rewriteScrollTexts(IGraphicP* graph, HdlogState* s) {
  const TrendRecord* r = graph->trend;
  EM_formatDate(graph, r->windowStart, s->scrollToMinDate, sizeof s->scrollToMinDate);
  EM_formatTime(graph, r->windowStart, s->scrollToMinTime, sizeof s->scrollToMinTime);
  EM_formatDate(graph, r->windowEnd, s->scrollToMaxDate, sizeof s->scrollToMaxDate);
  EM_formatTime(graph, r->windowEnd, s->scrollToMaxTime, sizeof s->scrollToMaxTime);
}

void setGridBits(IGraphicP* graph, int32_t grid) {
  // Values other than 0 and 1 leave the flag as it was, although the GridVis write has already
  // stored them in the record.
  if (graph == nullptr || (grid != 0 && grid != 1)) return;
  if (grid != 0)
    graph->flags |= IG_FLAG_GRID_BITS;
  else
    graph->flags &= ~IG_FLAG_GRID_BITS;
}

// Page-wide switch: "1" is written on each supported pass of EM_checkRofstVersion, "0" when the
// graph loses the focus.
void setUpdateAfterCoWrite(const char* value) { CO_setValue("LV_UpdateAfterCoWrite", value); }

// The slots' folder variables become page variables read at the next refresh.
void registerFolderVariables(TrendRecord* r, HdlogState* s) {
  int16_t visible = 0;
  for (HdlogSlot& slot : s->curveSlots) {
    // Counted before the folder test, so a visible slot without a folder variable still counts.
    if (slot.visible != 0) ++visible;
    if (slot.folderVar[0] == '\0') continue;
    const char* name = PPO_registerName(EM_aliasName(slot.folderVar));
    // Overwrites whatever value the variable held with the placeholder on each call, and the call
    // is repeated on each later pass.
    if (name != nullptr) PPO_storeByName(name, kNotInit);
  }
  r->visibleCurves = visible;
}

// The slots' settings into their curves.
void slotsToCurves(TrendRecord* r, HdlogState* s) {
  for (HdlogSlot& slot : s->curveSlots) {
    TrendCurve* c = slot.curve;
    // A slot has no curve before the first pass, or when the curves ran out of memory there.
    if (c == nullptr) continue;
    // The curve stores the opposite sense of the slot's flag.
    c->hidden = slot.visible != 0 ? 0 : 1;
    c->yMin = slot.yMin;
    c->yMax = slot.yMax;
    c->red = static_cast<uint8_t>(slot.color & 0xFF);
    c->green = static_cast<uint8_t>((slot.color >> 8) & 0xFF);
    c->blue = static_cast<uint8_t>((slot.color >> 16) & 0xFF);
    c->stepped = static_cast<uint8_t>(slot.stepped != 0 ? 1 : 0);
  }
  EM_countVisibleCurves(r);
}

void releaseBuffers(IGraphicP* graph) {
  EM_releaseTrendBuffers(graph);
  markChanged();
}

// ---- navigation

int32_t scroll(IGraphicP* graph, TrendRecord* r, HdlogState* s, const char* text) {
  r->hdLastMove = 0;
  if (graph == nullptr) return 0;
  int32_t v = 0;
  const bool number = WNUM_scanInt32(text, &v) != 0;
  // After a zoom out ran out of memory, scrolling is refused until a zoom in or the loss of focus
  // clears the flag.
  if (r->zoomOutDisabled != 0) {
    LOG_print(0, "Skip scroll, due to out of memory on zoom out!\n");
    return 1;
  }
  if (r->hdStopReason != 0) {
    // Bit 4 clears everything and then goes on with the requested move. Bits 1 and 2 matter only
    // when the move goes back or forward, respectively; the data is then dropped and the window
    // jumps by one whole displayedTime, whatever the percentage.
    if ((r->hdStopReason & 4) != 0) {
      EM_hdlogRestart(graph);
    } else if (((r->hdStopReason & 1) != 0 && number && v < 0) || ((r->hdStopReason & 2) != 0 && number && v >= 1)) {
      const bool back = v < 0;
      // Copied before the buffers are released, so the new window is worked out from the values
      // the user was looking at.
      const int64_t d = r->displayedTime;
      const int64_t start = r->windowStart, end = r->windowEnd;
      EM_releaseTrendBuffers(graph);
      s->progress = 0;
      r->stopped = 0;
      r->hdStopReason = 0;
      // With a window from 10000 to 13600 and a displayedTime of 3600, going back gives 6400 to
      // 10000 and going forward 13600 to 17200.
      if (back)
        EM_hdlogSetWindow(graph, start - d, start);
      else
        EM_hdlogSetWindow(graph, end, end + d);
      markChanged();
      return 1;
    }
  }
  if (std::strcmp(text, "MANUAL") == 0) return 0;
  if (std::strcmp(text, "SCROLLTO") == 0) {
    r->hdLastMove = HDLOG_MOVE_SCROLL_TO;
    // The date is parsed first because its result is the base on which the time text is then
    // applied. A negative date result means failure and falls back to the present window edge.
    int64_t end = EM_parseDateText(graph, s->scrollToMaxDate, r->windowEnd);
    if (end < 0) end = r->windowEnd;
    end = EM_parseTimeText(graph, s->scrollToMaxTime, end);
    int64_t start = EM_parseDateText(graph, s->scrollToMinDate, r->windowStart);
    if (start < 0) start = r->windowStart;
    start = EM_parseTimeText(graph, s->scrollToMinTime, start);
    const int32_t m = EM_hdlogMaxDays(r);
    // With a limit of 7 days, a range of 10 days is cut to start plus 7 days; a reversed range
    // gets the same length. The start is kept, and only the end texts are rewritten to match.
    if (m > 0 && (end - start > m * kDay || end < start)) {
      end = start + m * kDay;
      EM_formatDate(graph, end, s->scrollToMaxDate, sizeof s->scrollToMaxDate);
      EM_formatTime(graph, end, s->scrollToMaxTime, sizeof s->scrollToMaxTime);
    }
    EM_setWindow(graph, start, end);
    markChanged();
    return 0;
  }
  if (!number || v < -100 || v > 100 || v == 0) return 0;
  // The first slot's period decides for the whole graph whether a move counts as one to a
  // boundary.
  const int32_t kind = s->curveSlots[0].periodKind;
  const bool boundary = kind == HDLOG_DAY || kind == HDLOG_WEEK;
  if (v < 1)
    r->hdLastMove = boundary ? HDLOG_MOVE_BACK_BOUNDARY : HDLOG_MOVE_BACK;
  else
    r->hdLastMove = boundary ? HDLOG_MOVE_FORWARD_BOUNDARY : HDLOG_MOVE_FORWARD;
  const int64_t d = r->displayedTime;
  if (d < 1) return 0;
  // A displayedTime of 3600 and a value of 50 move by 1800 seconds; 86400 and -100 move by -86400.
  // From 10000 on the division comes first, which drops up to 99 seconds before multiplying.
  int64_t step = d >= 10000 ? v * (d / 100) : d * v / 100;
  // A small window could round to no movement: 10 seconds at 5 percent gives 0, so it moves by one
  // second in the wanted direction.
  if (step == 0) step = v > 0 ? 1 : -1;
  // The step is shortened, not the window, so both edges move equally and the width survives at
  // either end of the time range.
  if (r->windowStart + step < 0)
    step = -r->windowStart;
  else if (r->windowEnd + step > TREND_TIME_LIMIT)
    step = TREND_TIME_LIMIT - r->windowEnd;
  if (step != 0) {
    EM_setWindow(graph, r->windowStart + step, r->windowEnd + step);
    markChanged();
    rewriteScrollTexts(graph, s);
  }
  return 0;
}

// Positive values narrow the window and negative ones widen it, by that percentage of the width
// split over both sides. The answer is 1 even when nothing moves.
int32_t zoom(IGraphicP* graph, TrendRecord* r, HdlogState* s, const char* text) {
  int32_t z = 0;
  if (WNUM_scanInt32(text, &z) == 0) return 1;
  r->hdLastMove = 0;
  if (graph == nullptr) return 1;
  // Only widening needs more memory, so a zoom in is let through and lifts the block, for
  // scrolling too.
  if (r->zoomOutDisabled != 0) {
    if (z < 0) {
      LOG_print(0, "Skip zoom out, due to out of memory\n");
      return 1;
    }
    LOG_print(0, "Reset zoom out disable flag.\n");
    r->zoomOutDisabled = 0;
  }
  // Widening a halted load starts it afresh with the window unchanged; the user has to zoom out
  // again to get the wider view.
  if (r->hdStopReason != 0 && z < 0) {
    EM_hdlogRestart(graph);
    return 1;
  }
  const int64_t d = r->displayedTime;
  if (z < -100 || z > 100 || z == 0 || d < 1) return 1;
  // e is the amount taken off each side: 3600 seconds at 10 gives 180, so the window shrinks to
  // 3240; at -10 it grows to 3960.
  int64_t e = d >= 10000 ? (d / 200) * z : d * z / 200;
  if (e >= 1) {
    // Zooming in stops at a width of 10 seconds: from 100 seconds at 100, e would be 50 and leave
    // nothing, so it becomes 45. A window already narrower than that is left alone.
    if (d - 2 * e < 10) {
      e = (d - 10) / 2;
      if (e < 0) return 1;
    }
    r->hdLastMove = HDLOG_MOVE_ZOOM_IN;
  } else if (e < 0) {
    // Since e is negative here, the test asks whether the new width d - 2e reaches the span limit;
    // e is then chosen so that the width lands on the limit.
    if (d >= 2 * e + TREND_SPAN_LIMIT) e = -(TREND_SPAN_LIMIT - d) / 2;
    r->hdLastMove = HDLOG_MOVE_ZOOM_OUT;
    const int32_t m = EM_hdlogMaxDays(r);
    // Two days zoomed by -100 would become four; with a limit of 3 days e becomes (172800 -
    // 259200) / 2 = -43200, which gives exactly three.
    if (m > 0 && d - 2 * e > m * kDay) e = (d - m * kDay) / 2;
  }
  if (e == 0) return 1;
  int64_t start = r->windowStart + e;
  int64_t end = r->windowEnd - e;
  // Each edge is clamped by itself, so near an end of the time range the window grows on one side
  // only.
  if (start < 0) start = 0;
  if (end > TREND_TIME_LIMIT) end = TREND_TIME_LIMIT;
  EM_setWindow(graph, start, end);
  markChanged();
  rewriteScrollTexts(graph, s);
  (void)s;
  return 1;
}

// The record of an HD-Log name and its property; null when the name is none of them.
TrendRecord* analyse(const char* name, char* property, size_t size, const char** number) {
  if (!startsWith(name, "ROFST_") || startsWith(name, "ROFST_Edit_INDCO.")) return nullptr;
  const char* marker = std::strstr(name + 6, "_INDCO.");
  if (marker == nullptr) return nullptr;
  *number = marker + 7;
  size_t n = static_cast<size_t>(marker - (name + 6));
  // A property too long for the buffer is cut.
  if (n >= size) n = size - 1;
  std::memcpy(property, name + 6, n);
  property[n] = '\0';
  TrendRecord* r = EM_findTrendRecord(*number);
  return r != nullptr && r->kind == TREND_HDLOG ? r : nullptr;
}

}  // namespace

// Made on first use and zero-filled, so passCount starts at 0 and marks the first pass. Null means
// no record or no memory. The record holds the pointer, and later calls return the same block.
HdlogState* EM_hdlogState(TrendRecord* record) {
  if (record == nullptr) return nullptr;
  if (record->hdlog == nullptr) {
    auto* s = static_cast<HdlogState*>(MU_allocHeap2(sizeof(HdlogState)));
    if (s == nullptr) return nullptr;
    std::memset(s, 0, sizeof *s);
    record->hdlog = s;
  }
  return static_cast<HdlogState*>(record->hdlog);
}

// A read never creates a record, unlike a write; 0 tells the caller that the name was not answered
// here.
int EM_readRofstCO(const char* name, char* out) {
  char property[64];
  const char* number = nullptr;
  TrendRecord* r = analyse(name, property, sizeof property, &number);
  if (r == nullptr) return 0;
  return EM_readRofstValue(r, property, out);
}

int EM_writeRofstCO(const char* name, const char* text) {
  char property[64];
  const char* number = nullptr;
  TrendRecord* r = analyse(name, property, sizeof property, &number);
  if (r == nullptr) {
    // A null number means the name did not have the HD-Log form, so it belongs to someone else.
    if (number == nullptr) return 0;
    // A page that writes a setting before its graph is drawn: the record is made now.
    char source[TREND_NAME_SIZE];
    std::snprintf(source, sizeof source, "ROFST_Edit_INDCO.%s", number);
    CO_setValue(source, text);
    if (EM_initTrendRecord(nullptr, source) == 0) return 0;
    r = EM_findTrendRecord(number);
    // Looked up again because the new record may turn out to be of another kind.
    if (r == nullptr || r->kind != TREND_HDLOG) return 0;
  }
  return EM_writeRofstValue(r, property, text);
}

// Puts the property's text in out, which needs room for 256 bytes, and returns 1. A 0 means the
// property is unknown or cannot be read now; a known property without a value gives 1 and empty
// text.
int32_t EM_readRofstValue(TrendRecord* r, const char* p, char* out) {
  HdlogState* s = EM_hdlogState(r);
  if (s == nullptr) return 0;
  IGraphicP* graph = r->graph;
  out[0] = '\0';
  const int64_t start = r->windowStart, end = r->windowEnd;
  if (std::strcmp(p, "XMin") == 0 || std::strcmp(p, "XMax") == 0) {
    if (graph == nullptr) return 0;
    // The third letter separates XMin from XMax; for the Min and Max names below it is the second.
    printInt(out, p[2] == 'i' ? start : end);
  } else if (std::strcmp(p, "MinDate") == 0 || std::strcmp(p, "MaxDate") == 0) {
    EM_formatDate(graph, p[1] == 'i' ? start : end, out, 256);
  } else if (std::strcmp(p, "MinTime") == 0 || std::strcmp(p, "MaxTime") == 0) {
    EM_formatTime(graph, p[1] == 'i' ? start : end, out, 256);
  } else if (startsWith(p, "XDate[") || startsWith(p, "XTime[")) {
    int32_t i = WNUM_atol(p + 6);
    if (i < 0 || i > 10) return 1;
    // Eleven axis marks, a tenth of the window apart: index 0 is the start, 10 the end, and 5 in a
    // window of 3600 seconds is the start plus 1800.
    const int64_t t = start + (end - start) * i / 10;
    if (p[1] == 'D')
      EM_formatDate(graph, t, out, 256);
    else
      EM_formatTime(graph, t, out, 256);
  } else if (std::strcmp(p, "Scroll") == 0) {
    return 0;
  } else if (std::strcmp(p, "Zoom") == 0 || std::strcmp(p, "TempActionConsumer") == 0) {
  } else if (std::strcmp(p, "OutOfMemory") == 0) {
    printInt(out, r->outOfMemory);
  } else if (std::strcmp(p, "ZoomOutDisabled") == 0) {
    printInt(out, r->zoomOutDisabled);
  } else if (std::strcmp(p, "AutoYDesc") == 0) {
    printInt(out, r->autoYAxeDescr);
  } else if (std::strcmp(p, "GridVis") == 0) {
    printInt(out, r->gridVisible);
  } else if (std::strcmp(p, "DispTS") == 0) {
    printInt(out, r->displayedTime);
  } else if (std::strcmp(p, "Version") == 0) {
    printInt(out, s->version);
  } else if (std::strcmp(p, "CfgLine") == 0) {
    printInt(out, s->cfgLine);
  } else if (std::strcmp(p, "ColDlg") == 0) {
    printInt(out, s->colDlg);
  } else if (std::strcmp(p, "NbrCrv") == 0) {
    printInt(out, s->nbrCrv);
  } else if (std::strcmp(p, "OffsetCrv") == 0) {
    printInt(out, s->offsetCrv);
  } else if (std::strcmp(p, "LoadDatasBargraphValue") == 0) {
    printInt(out, s->progress);
  } else if (std::strcmp(p, "StorTS") == 0) {
    printInt(out, s->storTS);
  } else if (std::strcmp(p, "SelColor") == 0) {
    printColour(out, s->selColor);
  } else if (std::strcmp(p, "AvCrvAction") == 0) {
    STR_copy(out, s->action, 256);
  } else if (std::strcmp(p, "ScrollToMinDate") == 0) {
    STR_copy(out, s->scrollToMinDate, 256);
  } else if (std::strcmp(p, "ScrollToMinTime") == 0) {
    STR_copy(out, s->scrollToMinTime, 256);
  } else if (std::strcmp(p, "ScrollToMaxDate") == 0) {
    STR_copy(out, s->scrollToMaxDate, 256);
  } else if (std::strcmp(p, "ScrollToMaxTime") == 0) {
    STR_copy(out, s->scrollToMaxTime, 256);
  } else if (std::strcmp(p, "ActiveTrendsMouseDownAction") == 0) {
    STR_copy(out, s->cursorDisabled != 0 ? "DISABLE" : "ENABLE", 256);
  } else if (startsWith(p, "T[")) {
    int32_t w = 0, k = 0;
    bool malformed = false;
    // A slot or column out of range reads as empty text with answer 1, so it is not reported as an
    // unknown name.
    if (!slotColumn(p, &w, &k, &malformed)) return malformed ? 0 : 1;
    const HdlogSlot& slot = s->curveSlots[w];
    switch (k) {
      case 0: STR_copy(out, slot.folderVar, 256); break;
      case 1: STR_copy(out, slot.storage, 256); break;
      case 2: STR_copy(out, periodName(slot.periodKind), 256); break;
      case 3: STR_copy(out, slot.flushVar, 256); break;
      case 4: printInt(out, slot.csvColumn); break;
      case 5: STR_copy(out, slot.label, 256); break;
      case 6: WNUM_printG(out, 256, slot.yMin); break;
      case 7: WNUM_printG(out, 256, slot.yMax); break;
      case 8: printColour(out, slot.color); break;
      case 9: STR_copy(out, slot.text9, 256); break;
      case 10: STR_copy(out, slot.text10, 256); break;
      case 11: printInt(out, slot.visible); break;
      case 12: STR_copy(out, slot.baseName, 256); break;
      case 15:
        // A hidden slot shows "*" because EM_hdlogCursor leaves its value at 0, which would look
        // like a measurement.
        if (slot.visible != 0)
          WNUM_printG(out, 256, slot.cursorValue);
        else
          STR_copy(out, "*", 256);
        break;
      case 16:
        if (slot.visible != 0 && slot.cursorTime != 0)
          EM_formatDateTime(graph, slot.cursorTime, out, 256);
        else
          STR_copy(out, "*", 256);
        break;
      case 17: printInt(out, slot.stepped); break;
      default: break;
    }
  } else {
    return 0;
  }
  return 1;
}

// The counterpart of EM_readRofstValue. Scroll and Zoom come first because they are commands with
// their own answers; the properties after them that are only computed are accepted and ignored.
int32_t EM_writeRofstValue(TrendRecord* r, const char* p, const char* text) {
  HdlogState* s = EM_hdlogState(r);
  if (s == nullptr) return 0;
  IGraphicP* graph = r->graph;
  if (std::strcmp(p, "Scroll") == 0) return scroll(graph, r, s, text);
  if (std::strcmp(p, "Zoom") == 0) return zoom(graph, r, s, text);
  if (std::strcmp(p, "ZoomOutDisabled") == 0 || startsWith(p, "XDate[") || startsWith(p, "XTime[") ||
      std::strcmp(p, "TempActionConsumer") == 0)
    return 1;
  if (std::strcmp(p, "XMin") == 0) {
    EM_setWindowStart(graph, WNUM_atol(text));
  } else if (std::strcmp(p, "XMax") == 0) {
    EM_setWindowEnd(graph, WNUM_atol(text));
  } else if (std::strcmp(p, "MinDate") == 0 || std::strcmp(p, "MaxDate") == 0 || std::strcmp(p, "MinTime") == 0 ||
             std::strcmp(p, "MaxTime") == 0) {
    const bool min = p[1] == 'i';
    const int64_t current = min ? r->windowStart : r->windowEnd;
    const bool date = p[3] == 'D';
    // The text replaces only the date or only the time of the current edge, so the edge itself is
    // passed as the base.
    const int64_t t = date ? EM_parseDateText(graph, text, current) : EM_parseTimeText(graph, text, current);
    // A negative result is a failed parse and changes nothing. A time equal to the current one is
    // skipped, while a date is set even if it is the same.
    if (t >= 0 && (date || t != current)) {
      if (min)
        EM_setWindowStart(graph, t);
      else
        EM_setWindowEnd(graph, t);
      markChanged();
    }
  } else if (std::strcmp(p, "AutoYDesc") == 0) {
    r->autoYAxeDescr = static_cast<uint8_t>(WNUM_atol(text));
  } else if (std::strcmp(p, "GridVis") == 0) {
    const int32_t grid = WNUM_atol(text);
    r->gridVisible = static_cast<uint8_t>(grid);
    setGridBits(graph, grid);
  } else if (std::strcmp(p, "DispTS") == 0) {
    r->displayedTime = WNUM_atol(text);
  } else if (std::strcmp(p, "Version") == 0) {
    s->version = WNUM_atol(text);
  } else if (std::strcmp(p, "CfgLine") == 0) {
    s->cfgLine = WNUM_atol(text);
  } else if (std::strcmp(p, "ColDlg") == 0) {
    s->colDlg = WNUM_atol(text);
  } else if (std::strcmp(p, "NbrCrv") == 0) {
    s->nbrCrv = WNUM_atol(text);
  } else if (std::strcmp(p, "OffsetCrv") == 0) {
    s->offsetCrv = WNUM_atol(text);
  } else if (std::strcmp(p, "LoadDatasBargraphValue") == 0) {
    s->progress = WNUM_atol(text);
  } else if (std::strcmp(p, "StorTS") == 0) {
    s->storTS = WNUM_atol(text);
  } else if (std::strcmp(p, "SelColor") == 0) {
    GFX_parseColor(text, &s->selColor, nullptr);
  } else if (std::strcmp(p, "AvCrvAction") == 0) {
    // Only stored here; EM_runRofstAction carries it out on a later pass and then puts "0" back.
    STR_copy(s->action, text, sizeof s->action);
    r->hdLastMove = 0;
  } else if (std::strcmp(p, "ScrollToMinDate") == 0) {
    STR_copy(s->scrollToMinDate, text, sizeof s->scrollToMinDate);
  } else if (std::strcmp(p, "ScrollToMinTime") == 0) {
    STR_copy(s->scrollToMinTime, text, sizeof s->scrollToMinTime);
  } else if (std::strcmp(p, "ScrollToMaxDate") == 0) {
    STR_copy(s->scrollToMaxDate, text, sizeof s->scrollToMaxDate);
  } else if (std::strcmp(p, "ScrollToMaxTime") == 0) {
    STR_copy(s->scrollToMaxTime, text, sizeof s->scrollToMaxTime);
  } else if (std::strcmp(p, "ActiveTrendsMouseDownAction") == 0) {
    s->cursorDisabled = std::strcmp(text, "DISABLE") == 0 ? 1 : 0;
    // Clears the shown cursor at once instead of waiting for the next click.
    if (s->cursorDisabled != 0) r->cursorTime = 0;
  } else if (startsWith(p, "T[")) {
    int32_t w = 0, k = 0;
    bool malformed = false;
    if (!slotColumn(p, &w, &k, &malformed)) return malformed ? 0 : 1;
    HdlogSlot& slot = s->curveSlots[w];
    switch (k) {
      case 0: STR_copy(slot.folderVar, text, sizeof slot.folderVar); break;
      case 1: STR_copy(slot.storage, text, sizeof slot.storage); break;
      case 2:
        // Any other word keeps the period the slot had.
        if (std::strcmp(text, "Day") == 0) slot.periodKind = HDLOG_DAY;
        else if (std::strcmp(text, "Month") == 0) slot.periodKind = HDLOG_MONTH;
        else if (std::strcmp(text, "Week") == 0) slot.periodKind = HDLOG_WEEK;
        break;
      case 3: STR_copy(slot.flushVar, text, sizeof slot.flushVar); break;
      case 4: slot.csvColumn = WNUM_atol(text); break;
      case 5: STR_copy(slot.label, text, sizeof slot.label); break;
      case 6: WNUM_scanDouble(text, &slot.yMin); break;
      case 7: WNUM_scanDouble(text, &slot.yMax); break;
      case 8: GFX_parseColor(text, &slot.color, nullptr); break;
      case 9: STR_copy(slot.text9, text, sizeof slot.text9); break;
      case 10: STR_copy(slot.text10, text, sizeof slot.text10); break;
      case 11:
        slot.visible = WNUM_atol(text);
        // A slot switched on may need data not loaded yet, so progress goes back to 0; after a
        // stop by the operator it stays as it is.
        if (slot.visible != 0 && r->stopped == 0) s->progress = 0;
        // Applied to the curve directly so that it does not wait for slotsToCurves.
        if (slot.curve != nullptr) slot.curve->hidden = slot.visible != 0 ? 0 : 1;
        break;
      case 12:
        // Cut, the base would name another slot's files: a longer one names none.
        if (!STR_copyWhole(slot.baseName, text, sizeof slot.baseName))
          LOG_print(1, "HD-Log: file base name too long: %s\n", LOG_excerpt(text).c_str());
        break;
      case 15: WNUM_scanDouble(text, &slot.cursorValue); break;
      case 17: slot.stepped = WNUM_atol(text); break;
      default: break;
    }
  } else {
    LOG_print(0, "Unknown ROFST CO variable \"%s\"\n", p);
    return 0;
  }
  return 1;
}

// The longest window allowed, in days, read from a variable that belongs to the record. Callers
// test for a value above 0, so a missing variable, 0 or a negative number all mean no limit.
int32_t EM_hdlogMaxDays(TrendRecord* r) {
  if (r == nullptr || r->objectNumber == nullptr) return 0;
  char name[TREND_NAME_SIZE];
  std::snprintf(name, sizeof name, "ROFST_WindowMaxInDays_INDCO.%s", r->objectNumber);
  const char* v = CO_getValueIfExists(name);
  return v != nullptr ? WNUM_atol(v) : 0;
}

// Use this rather than EM_setWindow alone when the scroll texts have to agree with the window.
void EM_hdlogSetWindow(IGraphicP* graph, int64_t start, int64_t end) {
  if (graph == nullptr || graph->trend == nullptr) return;
  EM_setWindow(graph, start, end);
  HdlogState* s = EM_hdlogState(graph->trend);
  if (s != nullptr) rewriteScrollTexts(graph, s);
}

// Throws away the loaded data and every sign of a halted load, but keeps the window, so that
// loading begins again from progress 0.
void EM_hdlogRestart(IGraphicP* graph) {
  if (graph == nullptr || graph->trend == nullptr) return;
  TrendRecord* r = graph->trend;
  EM_releaseTrendBuffers(graph);
  if (HdlogState* s = EM_hdlogState(r); s != nullptr) s->progress = 0;
  r->stopped = 0;
  r->hdStopReason = 0;
  LOG_print(0, "Clear and restart\n");
}

// The result points into the record's reply buffer and the next call overwrites it, so copy it
// before asking for another value. Null means no link, a failed read or an empty reply.
const char* EM_readTargetValue(TrendRecord* r, const char* name) {
  if (PPO_link().linkMode == 0) return nullptr;
  if (CL_readValText(nullptr, name, r->replyBuffer, 256) == 0 || r->replyBuffer[0] == '\0') return nullptr;
  return r->replyBuffer;
}

// Turns the controller's date and time texts into a time, or 0 when they do not fit. Each text
// must hold three numbers; what separates them does not matter.
int64_t EM_parseControllerClock(IGraphicP* graph, const char* dateText, const char* timeText) {
  if (dateText == nullptr || timeText == nullptr) return 0;
  int32_t d[3] = {}, t[3] = {};
  const char* p = dateText;
  for (int i = 0; i < 3; ++i) {
    while (*p != '\0' && !std::isdigit(static_cast<unsigned char>(*p))) ++p;
    const char* end = nullptr;
    if (WNUM_scanInt32(p, &d[i], &end) == 0) return 0;
    p = end;
  }
  // The first number decides the order: 1 to 31 is a day, above 1900 a year, and anything between
  // is refused. "15.03.2024" and "2024-03-15" give the same day.
  if (d[0] < 1 || d[0] > 31 || d[0] > 1900) {
    // The year first.
    if (d[0] <= 1900) return 0;
  }
  int32_t year, month, day;
  if (d[0] > 1900) {
    year = d[0], month = d[1], day = d[2];
  } else {
    day = d[0], month = d[1], year = d[2];
  }
  p = timeText;
  for (int i = 0; i < 3; ++i) {
    while (*p != '\0' && !std::isdigit(static_cast<unsigned char>(*p))) ++p;
    const char* end = nullptr;
    if (WNUM_scanInt32(p, &t[i], &end) == 0) return 0;
    p = end;
  }
  if (t[0] > 23 || t[1] > 59 || t[2] > 59 || t[0] < 0 || t[1] < 0 || t[2] < 0) return 0;
  const bool am = std::strstr(p, "AM") || std::strstr(p, "A.M.") || std::strstr(p, "am") || std::strstr(p, "a.m.");
  const bool pm = std::strstr(p, "PM") || std::strstr(p, "P.M.") || std::strstr(p, "pm") || std::strstr(p, "p.m.");
  // 12 AM becomes hour 0, 12 PM stays 12, and 3 PM becomes 15. Hours above 12 are not shifted
  // again, so a 24-hour text with a PM mark keeps its value.
  if (am && t[0] == 12) t[0] = 0;
  if (pm && t[0] >= 1 && t[0] <= 11) t[0] += 12;
  if (month < 1 || month > 12 || day < 1 || day > 31 || year < 1970) return 0;
  char date[32], time[32];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", year, month, day);
  std::snprintf(time, sizeof time, "%02d:%02d:%02d", t[0], t[1], t[2]);
  std::tm tm{};
  tm.tm_year = year - 1900, tm.tm_mon = month - 1, tm.tm_mday = day;
  tm.tm_hour = t[0], tm.tm_min = t[1], tm.tm_sec = t[2];
  tm.tm_isdst = -1;
  // DT_makeTime follows a global setting, so the graph's choice is put in place for this one call
  // and the former value restored for everyone else.
  const int32_t saved = DT_getLocalTime();
  DT_setLocalTime(EM_useLocalTime(graph));
  const int64_t result = DT_makeTime(tm);
  DT_setLocalTime(saved);
  return result > 0 ? result : 0;
}

// Prefers the controller's clock, because the log files carry its times, and falls back to this
// machine's clock.
int64_t EM_hdlogNow(IGraphicP* graph) {
  TrendRecord* r = graph != nullptr ? graph->trend : nullptr;
  if (r != nullptr) {
    // Copied at once, since both reads share the record's reply buffer and the time would
    // otherwise replace the date.
    char date[64] = {}, time[64] = {};
    if (const char* d = EM_readTargetValue(r, "SYS-Rtc,Date"); d != nullptr) STR_copy(date, d, sizeof date);
    if (const char* t = EM_readTargetValue(r, "SYS-Rtc,Time"); t != nullptr) STR_copy(time, t, sizeof time);
    LOG_print(0, " SYS-Rtc,Date: %s\n", date);
    LOG_print(0, " SYS-Rtc,Time: %s\n", time);
    int32_t first = 0;
    int32_t hours = 0;
    const char* dp = date;
    while (*dp != '\0' && !std::isdigit(static_cast<unsigned char>(*dp))) ++dp;
    const char* tp = time;
    while (*tp != '\0' && !std::isdigit(static_cast<unsigned char>(*tp))) ++tp;
    // Checks before the full parse that the date begins with a number from 1 to 31 and the hour is
    // at most 23; otherwise the machine's clock is used.
    if (WNUM_scanInt32(dp, &first) != 0 && first >= 1 && first <= 31 && WNUM_scanInt32(tp, &hours) != 0 &&
        hours <= 23) {
      const int64_t t = EM_parseControllerClock(graph, date, time);
      if (t > 0) return t;
    }
  }
  const int64_t now = CLK_now();
  // Without local time the zone's distance is taken off: one hour ahead of UTC it is -3600, so the
  // result is an hour later than now and shows the local wall clock when formatted as UTC.
  return EM_useLocalTime(graph) != 0 ? now : now - timeZoneOffset();
}

// Prepares the graph for a pass. The first call sets the window and makes the curves; later ones
// only bring the axis and displayedTime in line with the window.
int32_t EM_checkRofstVersion(IGraphicP* graph) {
  if (graph == nullptr || graph->trend == nullptr) return 1;
  TrendRecord* r = graph->trend;
  HdlogState* s = EM_hdlogState(r);
  if (s == nullptr) return 0;
  setGridBits(graph, r->gridVisible);
  if (s->passCount == 0) {
    // Set before the version test, so an unsupported version is reported once and not on each
    // pass.
    s->passCount = 1;
    if (s->version >= 100) {
      LOG_errorInt(0, "ROFST Version %d is not supported!\n", s->version);
      return 1;
    }
    if (r->displayedTime == 0) r->displayedTime = 3600;
    const int64_t now = EM_hdlogNow(graph);
    EM_hdlogSetWindow(graph, now - r->displayedTime, now);
    for (int32_t w = 0; w < HDLOG_SLOTS; ++w) {
      HdlogSlot& slot = s->curveSlots[w];
      // One curve per slot in slot order. If memory runs out, the remaining slots keep a null
      // curve, which the other functions skip.
      TrendCurve* c = EM_addCurve(r);
      if (c == nullptr) break;
      c->number = 0;
      STR_copy(c->name, slot.label, sizeof c->name);
      slot.curve = c;
    }
    // Has to follow the loop above, since it copies the settings through the slots' curve
    // pointers.
    slotsToCurves(r, s);
    registerFolderVariables(r, s);
    IG_updateXScale(graph);
    setUpdateAfterCoWrite("1");
    s->progress = 100;
    s->firstLoad = 1;
    return 1;
  }
  if (r->windowEnd > r->windowStart) {
    // An empty or reversed window is not applied to the axis and leaves displayedTime as it was.
    IG_setXRangeTime(graph, r->windowStart, r->windowEnd);
    r->displayedTime = static_cast<int32_t>(r->windowEnd - r->windowStart);
  }
  registerFolderVariables(r, s);
  IG_updateXScale(graph);
  setUpdateAfterCoWrite("1");
  // Back to 1 each time, so the next EM_runRofstAction only counts up and the action waits for the
  // call after it.
  s->passCount = 1;
  return 1;
}

// Carries out the pending action. The standing action "0" answers 1 while a load is under way and
// 0 when there is nothing to go on with; the others run once and answer 1.
int32_t EM_runRofstAction(IGraphicP* graph) {
  TrendRecord* r = graph != nullptr ? graph->trend : nullptr;
  HdlogState* s = EM_hdlogState(r);
  if (s == nullptr || s->passCount == 0) return 0;
  if (s->version >= 100) return 1;
  if (s->passCount == 1) {
    s->passCount = 2;
    return 1;
  }
  const char* action = s->action;
  int32_t answer = 1;
  if (action[0] == '\0' || std::strcmp(action, "0") == 0) {
    // Done on each pass so that slot settings written since the last one reach the curves before
    // drawing.
    slotsToCurves(r, s);
    IG_updateXScale(graph);
    if (r->stopped != 0)
      s->progress = 100;
    else
      EM_hdlogLoadPass(graph);
    // A load takes one file per pass, so a redraw is requested to bring the next pass until
    // progress reaches 100.
    if (s->progress > 0 && s->progress < 100) {
      DATA_hooks().VM_requestFullRedraw();
      return 1;
    }
    return 0;
  }
  if (std::strcmp(action, "SAVELOGSTOFILE") == 0) {
    EM_exportTrendsFrom(graph, 0);
  } else if (std::strcmp(action, "CLEARLOGS") == 0) {
    releaseBuffers(graph);
    s->progress = 0;
  } else if (std::strcmp(action, "STOPLOADINGDATAS") == 0) {
    // The stop holds across passes: the standing action then skips loading until one of the start,
    // reload or reinit actions clears it.
    r->stopped = 1;
    s->progress = 100;
    EM_hdlogDropQueued(s);
    markChanged();
  } else if (std::strcmp(action, "STARTLOADINGDATAS") == 0) {
    r->stopped = 0;
    markChanged();
    s->progress = 0;
  } else if (std::strcmp(action, "RELOADLASTDATAS") == 0 || std::strcmp(action, "REINIT") == 0 ||
             std::strcmp(action, "REINIT2") == 0) {
    // The third letter separates RELOADLASTDATAS from the REINIT pair. A reload queues the
    // window's files again and keeps the buffers; a reinit empties them.
    if (action[2] == 'L') {
      EM_hdlogQueueWindow(graph, EM_hdlogRequeueFile);
    } else {
      // REINIT2 has a seventh character, where REINIT has its terminating zero; only REINIT2 also
      // moves the window so that it ends now.
      if (action[6] == '2') {
        const int64_t now = EM_hdlogNow(graph);
        EM_hdlogSetWindow(graph, now - r->displayedTime, now);
      }
      EM_releaseTrendBuffers(graph);
    }
    markChanged();
    r->stopped = 0;
    s->progress = 0;
    s->passCount = 1;
  } else {
    LOG_error(0, "ROFST unknown action:\n %s\n", action);
  }
  // Must come last, because action points into this very buffer. Unknown actions are reset too, so
  // they are logged once.
  STR_copy(s->action, "0", sizeof s->action);
  return answer;
}

// Leaves the graph ready for the next visit: a halted load is restarted and zooming out is allowed
// again.
void EM_hdlogOnFocusLost(IGraphicP* graph) {
  if (graph == nullptr || graph->trend == nullptr) return;
  setUpdateAfterCoWrite("0");
  if (graph->trend->hdStopReason != 0) EM_hdlogRestart(graph);
  graph->trend->zoomOutDisabled = 0;
}

// Puts the cursor at the clicked point and gives each visible slot the sample that was valid at
// that time.
void EM_hdlogCursor(IGraphicP* graph, int16_t x, int16_t y) {
  TrendRecord* r = graph != nullptr ? graph->trend : nullptr;
  HdlogState* s = EM_hdlogState(r);
  if (s == nullptr) return;
  if (s->cursorDisabled != 0) {
    r->cursorTime = 0;
    return;
  }
  if (s->version >= 100) return;
  const ObPoint point{x, y};
  int64_t t = 0;
  double value = 0;
  // A point that gives no time leaves the former cursor and slot values in place.
  if (!EM_graphToTime(graph, &point, &t, &value)) return;
  r->cursorTime = t;
  markChanged();
  for (HdlogSlot& slot : s->curveSlots) {
    // Cleared first, so that hidden slots and those without a curve read as "*" in the time
    // column.
    slot.cursorTime = 0;
    slot.cursorValue = 0;
    if (slot.visible == 0 || slot.curve == nullptr) continue;
    // The last sample not later than the cursor: with samples at 100 and 160, a cursor at 150
    // shows the value from 100.
    const TrendPoint* p = EM_findPointAtOrBefore(slot.curve, t);
    if (p != nullptr && EM_pointTime(p) <= t) {
      slot.cursorTime = EM_pointTime(p);
      slot.cursorValue = p->value;
    } else {
      // Before the first sample the slot shows the cursor's own time with the value 0.
      slot.cursorTime = t;
    }
  }
}
