#pragma once
// HD-Log trends: graphs that show up to ten curves the controller logs into CSV
// files on its flash (one file per day, month or ISO week). The page configures
// them through "ROFST_<property>_INDCO.<n>" variables, which this module answers
// and stores; it also runs their action word, scrolling and zooming, the cursor
// and the set-up at binding. The files themselves: hdlog_files.h. Worker thread only.
#include <cstdint>

#include "page/teq_values.h"

struct IGraphicP;
struct LinkedList;
struct TrendCurve;
struct TrendRecord;

constexpr int32_t HDLOG_SLOTS = 10;
constexpr int32_t HDLOG_DAY = 1;
constexpr int32_t HDLOG_MONTH = 2;
constexpr int32_t HDLOG_WEEK = 3;

// Steps of the last move, for the out-of-memory recovery of the loader.
constexpr int32_t HDLOG_MOVE_BACK = 1;
constexpr int32_t HDLOG_MOVE_FORWARD = 2;
constexpr int32_t HDLOG_MOVE_BACK_BOUNDARY = 33;
constexpr int32_t HDLOG_MOVE_FORWARD_BOUNDARY = 66;
constexpr int32_t HDLOG_MOVE_ZOOM_OUT = 4;
constexpr int32_t HDLOG_MOVE_ZOOM_IN = 8;
constexpr int32_t HDLOG_MOVE_SCROLL_TO = 16;

struct HdlogSlot {
  int32_t visible;     // column 11
  int32_t periodKind;  // column 2: HDLOG_DAY, HDLOG_MONTH, HDLOG_WEEK
  int32_t csvColumn;   // column 4: value column 1..10 of the files
  int32_t stepped;     // column 17
  char label[40];      // column 5
  char storage[40];    // column 1: drive of the files
  char folderVar[40];  // column 0: controller variable holding the folder
  char flushVar[40];   // column 3: controller variable that flushes the current file
  double yMin, yMax;   // columns 6, 7
  char text9[16], text10[16];
  ColorRef color;     // column 8
  char baseName[15];  // column 12
  double cursorValue;  // column 15
  int64_t cursorTime;  // column 16
  TrendCurve* curve;
};

struct HdlogState {
  int32_t version, nbrCrv, cfgLine, colDlg;
  ColorRef selColor;
  int32_t storTS, offsetCrv;
  int32_t progress;
  int32_t firstLoad;
  int32_t cursorDisabled;
  char scrollToMinDate[16], scrollToMinTime[16], scrollToMaxDate[16], scrollToMaxTime[16];
  char reserved[128];
  HdlogSlot curveSlots[HDLOG_SLOTS];
  char action[20];
  uint8_t passCount;  // 0 not set up, 1 set up, 2 actions run
  char fileName[75];
  LinkedList* fileQueue;  // HdlogQueueEntry, heap 3
  uint8_t memoryStop;     // an out-of-memory stop happened in this load
  uint8_t earlyRowsLogged;  // rows before 1970 of the file being read were reported
};

// The record's HD-Log state, made (heap 2, zeroed) on first use; null when heap 2 is full.
HdlogState* EM_hdlogState(TrendRecord* record);

// "ROFST_..." names for the CO store: 1 answered (into out, 256 bytes) or handled.
int EM_readRofstCO(const char* name, char* out);
int EM_writeRofstCO(const char* name, const char* text);
int32_t EM_readRofstValue(TrendRecord* record, const char* property, char* out);
int32_t EM_writeRofstValue(TrendRecord* record, const char* property, const char* text);

// Set-up at binding; the binding's result.
int32_t EM_checkRofstVersion(IGraphicP* graph);
// The HD-Log part of the action run: 1 when the graph should not draw its curves.
int32_t EM_runRofstAction(IGraphicP* graph);
void EM_hdlogCursor(IGraphicP* graph, int16_t x, int16_t y);
void EM_hdlogOnFocusLost(IGraphicP* graph);
// The controller's clock ("SYS-Rtc,Date" and "SYS-Rtc,Time"), else the program's.
int64_t EM_hdlogNow(IGraphicP* graph);
// The value text of a controller variable (readVal), or null.
const char* EM_readTargetValue(TrendRecord* record, const char* name);
// Parses the controller's date and time texts; 0 when they are no clock.
int64_t EM_parseControllerClock(IGraphicP* graph, const char* date, const char* time);
void EM_hdlogSetWindow(IGraphicP* graph, int64_t start, int64_t end);
int32_t EM_hdlogMaxDays(TrendRecord* record);
void EM_hdlogRestart(IGraphicP* graph);
