/*
 * Turns the command words held in a trend's properties into calls and writes back a follow-up
 * word, so the properties themselves carry the state from one paint to the next. EM_runAction
 * handles the export and logging word first, then the description word, then the load word, since
 * the description step may itself start a load. An offline load goes from STARTLOADDATAS over
 * LOADINGDATAS, repeated until a step reports its end, to STOPLOADINGDATAS and "0".
 * EM_resetLoadProgress puts the loaded points in time order, which also serves a stop word that
 * arrives in mid-load.
 */
#include "history/trend_actions.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "core/linked_list.h"
#include "core/wnum_text.h"
#include "history/hdlog_vars.h"
#include "history/igraphic.h"
#include "history/trend_props.h"
#include "history/trend_files.h"
#include "history/trend_records.h"
#include "history/trend_server.h"
#include "history/trend_vodu.h"
#include "page/view_state.h"

namespace {

void markChanged() { VM_state().changed = 1; }

bool startsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

bool isIdle(const char* value) { return value == nullptr || std::strcmp(value, "0") == 0; }

// "-s" after a blank: a silent load; without a blank the setting stays.
void readSilentOption(TrendRecord* r, const char* rest) {
  // "STARTLOADDATAS -s" sets silentLoad to 1 and "STARTLOADDATAS x" to 0, while a bare
  // "STARTLOADDATAS" leaves it alone.
  if (*rest != ' ') return;
  while (*rest == ' ') ++rest;
  r->silentLoad = std::strncmp(rest, "-s", 2) == 0 ? 1 : 0;
}

void releaseBuffers(IGraphicP* graph) { EM_releaseTrendBuffers(graph); }

// Runs one word and resets the property to "0", so that a command runs once; an unknown word is
// dropped the same way.
void availableTrendsAction(IGraphicP* graph, TrendRecord* r) {
  const char* value = EM_getProperty(r, "AvailableTrendsAction.");
  if (isIdle(value)) return;
  const char* next = "0";
  if (startsWith(value, "SAVELOGSTOFILE_FROM_")) {
    int64_t from = 0;
    WNUM_scanInt64(value + 20, &from);
    EM_exportTrendsFrom(graph, from);
  } else if (startsWith(value, "SAVELOGSTOFILE-")) {
    int32_t n = 0;
    WNUM_scanInt32(value + 15, &n);
    // Exports the last n time units of the window: with windowEnd 10000, "SAVELOGSTOFILE-3600"
    // starts at 6400. An n below 1 starts at 0.
    EM_exportTrendsFrom(graph, n < 1 ? 0 : r->windowEnd - n);
  } else if (std::strcmp(value, "SAVELOGSTOFILE") == 0) {
    EM_exportTrends(graph);
    markChanged();
  } else if (std::strcmp(value, "CLEARNSTOPLOGS") == 0) {
    r->stopped = 1;
    releaseBuffers(graph);
    markChanged();
    // The waiting word stays in the property as a visible state until another word replaces it.
    next = "LOGSWAITING";
  } else if (std::strcmp(value, "CLEARLOGS") == 0) {
    // The trend counts as stopped while its buffers are released, and runs again right after.
    r->stopped = 1;
    releaseBuffers(graph);
    markChanged();
    r->stopped = 0;
  } else if (std::strcmp(value, "LOGSWAITING") == 0) {
    // Leaves before the reset below, which would wipe the waiting state.
    return;
  } else if (std::strcmp(value, "STARTLOGGING") == 0) {
    r->stopped = 0;
    markChanged();
  } else if (std::strcmp(value, "STOPLOGGING") == 0) {
    // Sets the flag alone; the recorded points stay, unlike with CLEARNSTOPLOGS.
    r->stopped = 1;
  } else if (std::strcmp(value, "CLEARTRGLOGFILES") == 0) {
    EM_clearTrgLogFiles(r);
  } else if (std::strcmp(value, "RESTARTTRGTRENDING") == 0) {
    EM_reinitTrending(r);
  }
  EM_copyProperty(r, "AvailableTrendsAction.", next);
}

// false when the run ends here ("LOADINFOS").
bool loadInfosAction(TrendRecord* r) {
  const char* value = EM_getProperty(r, "ActiveTrendsLoadInfos.");
  if (isIdle(value)) return true;
  bool goOn = true;
  if (std::strcmp(value, "LOADINFOS") == 0) {
    EM_reloadTrendInfos(r);
    markChanged();
    goOn = false;
  } else if (std::strcmp(value, "LOADINGINFOS") == 0) {
    EM_reloadTrendInfos(r);
  } else if (startsWith(value, "LOADINFONSTARTDATA")) {
    // Cleared first, so that a word without an option does not inherit the silence of an earlier
    // load.
    r->silentLoad = 0;
    readSilentOption(r, value + 18);
    EM_reloadTrendInfos(r);
    // Written without a blank, so readSilentOption keeps the setting just read. EM_runAction reads
    // this property after the present call.
    EM_setProperty(r, "ActiveTrendsLoadDatas.", "STARTLOADDATAS");
  }
  EM_copyProperty(r, "ActiveTrendsLoadInfos.", "0");
  return goOn;
}

// Ends a load for whichever source the trend has. The reference curve is dropped here so that the
// next load does not start with the old one.
void stopLoad(IGraphicP* graph, TrendRecord* r) {
  if (r->voduBase != nullptr) {
    EM_resetLoadProgress(graph);
    EM_fitWindowToData(r);
    r->voduBase->referenceCurve = nullptr;
    if (r->lastListText != nullptr) r->lastListText[0] = '\0';
  } else if (r->serverConfig != nullptr) {
    EM_resetLoadProgress(graph);
    EM_fitWindowToData(r);
    r->serverConfig->referenceCurve = nullptr;
  }
  r->silentLoad = 0;
}

// One step of a saved file's load: the controller's file that still comes is read on
// at the next cycles.
const char* savedFileStep(IGraphicP* graph, TrendRecord* r) {
  if (EM_loadRemoteSavedFile(graph) > 0) {
    EM_fitWindowToData(r);
    return "UPDATE_ACTV_TRENDS";
  }
  // The status comes from the last file read, and the dialog path starts none, so it counts only
  // with remoteMode 1. A built-in dialog ends here with "0"; its callback writes
  // UPDATE_ACTV_TRENDS once a file has been read.
  return r->remoteMode == 1 && EM_savedFileStatus() == EM_SAVED_UNDER_WAY ? "LOADINGDATAS" : "0";
}

void loadDatasAction(IGraphicP* graph, TrendRecord* r, const char* value) {
  const char* next = "0";
  if (startsWith(value, "STARTLOADDATAS")) {
    readSilentOption(r, value + 14);
    if (r->kind == TREND_OFFLINE) {
      int32_t prepared = 0;
      if (r->voduBase != nullptr) prepared = EM_prepareVoduLoad(r);
      else if (r->serverConfig != nullptr) prepared = EM_prepareServerLoad(r);
      // A load that could not be prepared, or has no source, falls back to "0".
      if (prepared != 0) next = "LOADINGDATAS";
    } else if (r->kind == TREND_SAVED_FILE) {
      next = savedFileStep(graph, r);
    }
  } else if (std::strcmp(value, "UPDATE_ACTV_TRENDS") == 0) {
    EM_loadAvailableTrends(graph);
    EM_writeActiveTrends(r);
  } else if (std::strcmp(value, "LOADINGDATAS") == 0 && r->kind == TREND_SAVED_FILE) {
    next = savedFileStep(graph, r);
  } else if (std::strcmp(value, "LOADINGDATAS") == 0) {
    // Stays 1 for a trend without a source, so that its load word moves on to the stop instead of
    // repeating forever.
    int32_t finished = 1;
    if (r->voduBase != nullptr) finished = EM_voduLoadStep(r);
    else if (r->serverConfig != nullptr) finished = EM_loadServerStep(r);
    // A step may have ended the load itself.
    const char* now = EM_getProperty(r, "ActiveTrendsLoadDatas.");
    if (finished == 0) {
      // Keeps the word the step wrote; writing LOADINGDATAS over it would revive the load.
      if (now != nullptr && std::strcmp(now, "LOADINGDATAS") != 0) return;
      next = "LOADINGDATAS";
    } else {
      EM_resetLoadProgress(graph);
      next = "STOPLOADINGDATAS";
    }
  } else if (std::strcmp(value, "STOPLOADINGDATAS") == 0) {
    stopLoad(graph, r);
  }
  EM_copyProperty(r, "ActiveTrendsLoadDatas.", next);
}

int pointBehind(void*, void* a, void* b) {
  return EM_pointLater(static_cast<const TrendPoint*>(a), static_cast<const TrendPoint*>(b));
}

// Loads deliver the newest points first: a list in strictly falling time order is
// reversed in place (no two points are equal, so that is the stable order), one
// already in order is left; only a mixed list is sorted.
void sortByTime(LinkedList* list) {
  // Needs a list with at least one node, which the caller's minimum of two points ensures.
  bool rising = true, falling = true;
  for (ListNode* n = list->head; n->next != nullptr && (rising || falling); n = n->next) {
    const int64_t a = EM_pointTime(static_cast<TrendPoint*>(n->data));
    const int64_t b = EM_pointTime(static_cast<TrendPoint*>(n->next->data));
    if (a > b) rising = false;
    // Equal times rule out the reversal, which would swap their order: 9, 7, 7 clears both flags
    // and is sorted stably, while 7, 7, 9 still counts as rising.
    if (a <= b) falling = false;
  }
  if (rising) return;
  if (falling) {
    ListNode* front = list->head;
    ListNode* back = list->tail;
    // Swaps the points and leaves the nodes linked as they are; with 5 points two swaps do, and
    // the middle one stays.
    for (int32_t i = 0; i < list->count / 2; ++i, front = front->next, back = back->prev) std::swap(front->data, back->data);
    return;
  }
  // By the times taken out once: a stable sort by time alone gives the merge sort's
  // order, without a call and two point reads per comparison.
  struct Keyed {
    int64_t time;
    void* point;
  };
  const size_t n = static_cast<size_t>(list->count);
  std::unique_ptr<Keyed[]> keyed(new (std::nothrow) Keyed[n]);
  // Without memory for the keys the list is still sorted, through the slower comparison by point.
  if (keyed == nullptr) {
    LL_mergeSort(list, pointBehind, nullptr);
    return;
  }
  size_t i = 0;
  for (ListNode* node = list->head; i < n; node = node->next, ++i)
    keyed[i] = {EM_pointTime(static_cast<TrendPoint*>(node->data)), node->data};
  std::stable_sort(keyed.get(), keyed.get() + n, [](const Keyed& a, const Keyed& b) { return a.time < b.time; });
  i = 0;
  for (ListNode* node = list->head; i < n; node = node->next, ++i) node->data = keyed[i].point;
}

}  // namespace


int32_t EM_runAction(IGraphicP* graph) {
  if (graph == nullptr || graph->trend == nullptr) return 0;
  TrendRecord* r = graph->trend;
  if (r->kind == TREND_HDLOG) return EM_runRofstAction(graph);
  if (r->kind == TREND_ONLINE) {
    const char* value = EM_getProperty(r, "XAutoUpdate.");
    if (value != nullptr && std::strcmp(value, "SETAUTO") == 0) EM_copyProperty(r, "XAutoUpdate.", "1");
  } else if (r->kind == TREND_OFFLINE) {
    const char* value = EM_getProperty(r, "PeriodReload.");
    r->periodReload = value != nullptr && WNUM_atol(value) != 0 ? 1 : 0;
  }
  availableTrendsAction(graph, r);
  // The load word is left for a later paint. With periodReload set the result is 0, so the curves
  // stay on screen during a reload.
  if (!loadInfosAction(r)) return r->periodReload == 0 ? 1 : 0;
  const char* load = EM_getProperty(r, "ActiveTrendsLoadDatas.");
  // With no load under way, a pending update word is handled and the curves are drawn.
  if (isIdle(load)) {
    const char* update = EM_getProperty(r, "ActiveTrends[][]Update.");
    if (!isIdle(update)) {
      if (std::strcmp(update, "UPDATE") == 0) EM_writeActiveTrends(r);
      EM_copyProperty(r, "ActiveTrends[][]Update.", "0");
    }
    return 0;
  }
  loadDatasAction(graph, r, load);
  markChanged();
  return r->periodReload == 0 ? 1 : 0;
}

void EM_resetLoadProgress(IGraphicP* graph) {
  if (graph == nullptr || graph->trend == nullptr) return;
  TrendRecord* r = graph->trend;
  EM_setProperty(r, "LoadDatasBargraphValue.", "97");
  if (r->curves == nullptr || r->curves->count == 0) return;
  for (ListNode* n = r->curves->head; n != nullptr; n = n->next) {
    auto* c = static_cast<TrendCurve*>(n->data);
    // Hidden curves keep their order, and fewer than two points need no sorting.
    if (c->hidden != 0 || c->points == nullptr || c->points->count < 2) continue;
    sortByTime(c->points);
    // Sorting moves points between nodes, so a remembered insert position may no longer fit its
    // time.
    c->insertCursor = nullptr;
  }
}
