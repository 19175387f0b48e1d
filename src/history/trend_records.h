#pragma once
// Trend records: one per trend object of the visualization, with its curves and
// their samples. A record outlives page changes, so a page that shows the same
// trend object again continues its curves. Records, curves and list nodes live in
// heap 2; samples in heap 4 (online trends) or heap 3 (everything else). Nothing
// is freed one by one: point lists are forgotten before their heap is cleared.
//
// Worker thread only.
#include <cstddef>
#include <cstdint>

#include "core/heap.h"
#include "core/linked_list.h"
#include "page/teq_values.h"

struct IGraphicP;
struct TrendCurve;

// Kinds of trend records, from the macro prefix of their data source.
constexpr uint8_t TREND_ONLINE = 1;       // "@MACRO"
constexpr uint8_t TREND_OFFLINE = 2;      // "@MACROOFT"
constexpr uint8_t TREND_SAVED_FILE = 3;   // "@MACROOFST"
constexpr uint8_t TREND_HDLOG = 4;        // "ROFST_"

constexpr size_t TREND_NAME_SIZE = 128;
constexpr size_t TREND_LIST_TEXT_SIZE = 2048;
constexpr size_t TREND_SCRATCH_SIZE = 228;

// Bit 63 of a point's time marks a status sample; its real time is the rest.
constexpr uint64_t TREND_STATUS_BIT = uint64_t{1} << 63;
constexpr int64_t TREND_TIME_MASK = INT64_MAX;
// The latest second a trend window reaches (9999-12-31 23:59:59 UTC, the last one
// the date texts show): windows do not stop at 2038. Their span stays within the
// 32 bits of displayedTime.
constexpr int64_t TREND_TIME_LIMIT = 253402300799;
constexpr int64_t TREND_SPAN_LIMIT = 0x7FFFFFFF;

struct TrendPoint {
  int64_t time;  // seconds since 1970; bit 63: status sample
  double value;  // the status code of a status sample
};

// The real time of a point, status bit removed.
inline int64_t EM_pointTime(const TrendPoint* p) { return p->time & TREND_TIME_MASK; }
inline bool EM_isStatusPoint(const TrendPoint* p) { return (static_cast<uint64_t>(p->time) & TREND_STATUS_BIT) != 0; }

// The trend server's description of a trend list and of one trend.
struct TrendServerConfig {
  int32_t version;  // major * 100 + minor
  char name[40];
  int32_t blkMaxSize;
  int32_t nrTrends;
  TrendCurve* referenceCurve;
};

struct TrendServerTrend {
  int32_t version;
  char ppoName[128];
  int32_t nrLogFiles;
  int32_t buffType;  // 0 ring buffer, 1 full and stop
  int32_t trigType;  // 0 isochrone, 1 hysteresis
  double trigValue;
  int32_t nbrOfSamples;
  int64_t oldest;
  int64_t latest;
  int64_t lastLoaded;
  int64_t newestLoaded;  // the latest point time of the load under way, whatever order pages came in
  int32_t loadType;
  int32_t toLoad;
  char oldestDate[12];
  char oldestTime[12];
  char latestDate[12];
  char latestTime[12];
};

// The history data area of a controller's data blocks and one trend's ring in it.
struct VoduBase {
  int32_t version, maxKB, firstHDA, lastHDA, lastSize, trends;
  int32_t nrOfDBs;    // lastHDA - firstHDA + 1
  int32_t oneDBsize;  // registers per data block
  TrendCurve* referenceCurve;
};

struct VoduTrend {
  double real;
  int32_t integer;
  int32_t memStart, memEnd;  // absolute registers of the ring
  int32_t memPos;            // write position relative to memStart
  int32_t buffType;          // non-zero ring buffer, 0 full and stop
  int32_t toRead;
  int32_t isFull;
  int32_t firstIndex, lastIndex;
  int32_t readPos;
  uint8_t header[16];  // S7 form: the trend header
  int32_t startOffset, startDb, endOffset, endDb, posOffset, posDb;
};

struct TrendCurve {
  int32_t number;  // 1, 2 ... in ActiveTrends order, -1 from AvailableTrends, 0 HD-Log and saved files
  char name[TREND_NAME_SIZE];
  char* variable;  // the name sampled or read
  double yMin, yMax;
  double dataMin, dataMax;  // of the finite values stored; min > max while there is none
  uint8_t red, green, blue;
  uint8_t hidden;
  uint8_t stepped;
  LinkedList* points;  // TrendPoint, ascending time (see timesSetBack)
  VoduTrend* voduTrend;
  TrendServerTrend* serverTrend;
  int32_t column12;
  char column13[80];
  int32_t loadedCount;
  ListNode* insertCursor;
  // A sample was taken while the clock stood before the newest point's time: the
  // points are in the order they were taken, not in time order.
  uint8_t timesSetBack;
};

using TrendFree = void (*)(void* block);

struct TrendRecord {
  uint8_t listReady;
  uint8_t autoUpdate;
  uint8_t autoXAxeDescr;  // bit 0 time labels, bit 1 date labels
  uint8_t autoYAxeDescr;
  uint8_t gridVisible;
  uint8_t stopped;
  uint8_t remoteMode;
  uint8_t kind;
  char serverLetter;
  char name[TREND_NAME_SIZE];
  const char* objectNumber;  // into name; null without a numeric suffix
  int32_t prefixLength;
  IGraphicP* graph;
  int32_t displayedTime;
  int32_t maxStoreTime;
  int32_t maxPoints;
  int32_t updateTime;
  int64_t windowStart, windowEnd;
  LinkedList* curves;
  int16_t visibleCurves;
  int16_t yLabelExtra;
  int16_t reserved;
  int64_t cursorTime;  // of the last press in the plot, 0 none
  ColorRef userClickColor;
  char scratch[TREND_SCRATCH_SIZE];
  char* replyBuffer;   // TREND_LIST_TEXT_SIZE bytes
  char* lastListText;  // TREND_LIST_TEXT_SIZE bytes, heap 2
  VoduBase* voduBase;
  TrendServerConfig* serverConfig;
  void* hdlog;
  MuAllocator pointAlloc;
  TrendFree pointFree;
  int32_t hdStopReason;
  int32_t hdLastMove;
  uint8_t outOfMemory;
  uint8_t zoomOutDisabled;
  uint8_t periodReload;
  uint8_t silentLoad;
  uint8_t autoMinMax;  // bit 0 the top follows the data, bit 1 the bottom
  int16_t version;
};

// ---- the trend list
// The first record whose object number text equals `objectNumber`; null when none.
TrendRecord* EM_findTrendRecord(const char* objectNumber);
// Binds the graph to the record of the macro name, creating it on first use: 1 bound, 0 failed.
int32_t EM_initTrendRecord(IGraphicP* graph, const char* macroName);
void EM_appendTrendRecord(TrendRecord* record);
// The list itself (null until first used).
LinkedList* EM_trendList();
// Calls visit for every record in list order.
void EM_forEachTrend(void (*visit)(TrendRecord* record, void* context), void* context);
// Forgets the list without touching its memory: heap 2 was cleared.
void EM_forgetTrendList();
// Program start (tests): the list and the default-colour counter.
void EM_resetTrends();

// ---- curves
TrendCurve* EM_addCurve(TrendRecord* record);
TrendCurve* EM_findCurve(IGraphicP* graph, const char* name);
void EM_countVisibleCurves(TrendRecord* record);
void EM_dropHiddenCurves(TrendRecord* record);
// The curve's variable becomes a heap-2 copy of the name, unless it is that name already.
void EM_setCurveVariable(TrendCurve* curve, const char* name);

// ---- points
int32_t EM_storePoint(TrendRecord* record, TrendCurve* curve, double value, int64_t time);
// Widens the curve's data range by `value`, starting it anew when `first`; a value
// that is not finite leaves it as it is.
void EM_widenDataRange(TrendCurve* curve, double value, bool first);
// "S=%d" of a status value held at the 32-bit range ("S=NAN" for no number), as the
// export and the cursor read-out write it.
void EM_formatStatus(char* out, size_t size, double value);
int32_t EM_storePointCounted(TrendRecord* record, TrendCurve* curve, double value, int64_t time);
int32_t EM_appendPoint(TrendRecord* record, TrendCurve* curve, double value, int64_t time);
TrendPoint* EM_findPointAtOrBefore(TrendCurve* curve, int64_t time);
// 1 when a is later than b (status bits ignored).
int32_t EM_pointLater(const TrendPoint* a, const TrendPoint* b);

// ---- property variables: prefix + property + object number
// Into the record's scratch text; answers it.
const char* EM_propertyName(TrendRecord* record, const char* property);
char* EM_getProperty(TrendRecord* record, const char* property);
int32_t EM_setProperty(TrendRecord* record, const char* property, const char* text);
void EM_copyProperty(TrendRecord* record, const char* property, const char* text);
void EM_setPropertyInt(TrendRecord* record, const char* property, int32_t n);

// ---- heaps and release
void* EM_pointAllocHeap2(size_t size);
void EM_pointFreeNothing(void* block);
void EM_clearView();
void EM_clearAll();
void EM_freeTrendBuffers(MuAllocator allocator, TrendRecord* record);
void EM_freeHeapBuffers(MuAllocator allocator);
void EM_releaseTrendBuffers(IGraphicP* graph);
// While a load pass holds points and queue entries of heap 3, a release asked by
// input run inside the pass (a scroll, a zoom, a list command) waits for its end.
void EM_beginLoadPass();
void EM_endLoadPass();
bool EM_loadPassRunning();
// Before heap 3 and heap 4 are cleared (the heaps' hooks).
void EM_beforeHeap3Cleared();
void EM_beforeHeap4Cleared();

// The maxPoints of an online record for its MaxStoreTime and the page's cycle period.
int32_t EM_maxPointsFor(int32_t maxStoreTime, int32_t periodMs);
