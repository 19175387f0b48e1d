#pragma once
// HD-Log files: their names, the controller's folder listings, the queue of files
// of the visible window and the loading of one file per pass into the curves.
// Worker thread only; the input pump runs inside long downloads so that a stop
// button works.
#include <cstddef>
#include <cstdint>

struct HdlogState;
struct IGraphicP;
struct TrendRecord;

struct HdlogQueueEntry {
  int32_t state;  // 1 pending, 0 loaded, -1 not found or failed, else the last result
  int32_t tries;  // failed attempts; 99 gives up
  int32_t slot;
  int32_t nameLen;  // length of the slot's base name
  char* name;       // heap 3
  // A pending file is loaded only from this tick on: a busy server's Retry-After and
  // the controller's writing out of a flushed file are waited for across passes.
  int64_t retryAt;
  int32_t flushed;  // the flush was asked for this load
};

constexpr int32_t HDLOG_PENDING = 1;
constexpr int32_t HDLOG_GIVE_UP = 99;
// EM_loadHdlogFile: the file's reply is still on its way; it goes on at the next pass.
constexpr int32_t HDLOG_UNDER_WAY = -5;

// The name of the slot's file that holds `time` (folder included); false when none.
bool EM_hdlogFileName(IGraphicP* graph, int64_t time, int32_t slot, char* out, size_t size);
// 1 day file, 2 month file, 0 otherwise; the file's first time as text.
int32_t EM_hdlogFileDate(const char* name, int32_t periodKind, char* out, size_t size);
int64_t EM_hdlogAddPeriods(int32_t n, int32_t periodKind, int64_t time);
// 0 when a folder could not be named: the pass ends.
int32_t EM_hdlogPath(IGraphicP* graph);
int32_t EM_listHdlogDir(HdlogState* state, const char* path);
// Parses a listing's text into the pass's directory list; the names kept.
int32_t EM_parseHdlogListing(const char* text, const char* prefix);
void EM_hdlogForgetListing();
size_t EM_hdlogListingCount();

using HdlogQueueCallback = void (*)(IGraphicP* graph, HdlogState* state, int32_t slot);
void EM_hdlogQueueWindow(IGraphicP* graph, HdlogQueueCallback callback);
void EM_hdlogQueueFile(IGraphicP* graph, HdlogState* state, int32_t slot);
void EM_hdlogRequeueFile(IGraphicP* graph, HdlogState* state, int32_t slot);
HdlogQueueEntry* EM_hdlogQueueAdd(HdlogState* state, const char* name, int32_t slot, int32_t nameLen);
HdlogQueueEntry* EM_hdlogQueueFind(HdlogState* state, const char* name);
void EM_hdlogDropQueued(HdlogState* state);
void EM_hdlogClearQueue(TrendRecord* record);
int64_t EM_hdlogNewestTime(IGraphicP* graph);

// One pass of action "0": list and load one queued file, or queue the window.
void EM_hdlogLoadPass(IGraphicP* graph);
int32_t EM_loadHdlog(IGraphicP* graph);
int32_t EM_loadHdlogFile(IGraphicP* graph, HdlogState* state, HdlogQueueEntry* entry);
// One CSV line into the slots whose files these are; 0 stored or skipped, -2 out of memory.
int32_t EM_hdlogParseLine(TrendRecord* record, HdlogState* state, char* line, const char* fileName);
// 1 when the operator stopped the load; pumps pending input.
int32_t EM_pollStopLoading(HdlogState* state);
// For the HTTP engines' read loops while a pass runs.
bool EM_hdlogStopRequested();
