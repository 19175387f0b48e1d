#pragma once
// The emulated alarm table of converted CoDeSys V2 pages. A page has no alarm
// table, so the converter builds one from rectangles, buttons, text fields,
// event painters and "$BS" COs: the rows, scrolling, selection, acknowledging,
// the class colours and bitmaps and the message dialog all run in the written
// actions; the alarms themselves are the controller's "alarmobject_%u_%u"
// variables. The alarm classes and definitions of "alm_ini.xml" are read once per
// session, at the first table. Main worker thread only.
#include <cstdint>

#include "core/linked_list.h"

struct CdsElement;

// Alarm states as the alarm objects report them ("btstate").
constexpr uint8_t ALARM_STATE_INTO = 1;
constexpr uint8_t ALARM_STATE_ACK = 2;
constexpr uint8_t ALARM_STATE_OUTOF = 4;

// One per "alarmclass" of alm_ini.xml (heap 2, in the session's class list).
struct AlarmClassRecord {
  uint8_t id;
  uint8_t messageFlag;  // its alarms raise the message dialog
  char name[96];
  // Text colours INTO, ACK, OUTOF, then background colours INTO, ACK, OUTOF.
  char colors[6][12];
  char bitmaps[3][96];  // INTO, ACK, OUTOF
};

// One per "alarm" of alm_ini.xml (heap 2, in the session's alarm list).
struct AlarmDefinition {
  int32_t alarmId;
  int32_t textId;
  int8_t priority;
  uint8_t type;  // 0 DIG=0 .. 8 ROC
  char message[96];
  uint8_t ackNumber;
  char expression[96];
  char expressionVariable[96];
  char target[8];
  char deadband[8];
  char groupPath[96];
  AlarmClassRecord* alarmClass;  // null when no class has its id
};

// Text alignment bits of tables and columns.
constexpr uint8_t ALARM_ALIGN_VCENTRE = 1;
constexpr uint8_t ALARM_ALIGN_CENTRE = 2;
constexpr uint8_t ALARM_ALIGN_RIGHT = 4;
constexpr uint8_t ALARM_ALIGN_BOTTOM = 8;

// One per alarm-table element (heap 3).
struct AlarmTableRecord {
  int16_t x, y, w, h;
  uint8_t hasFirstColumn, hasFirstRow, hasStatusLine;
  int16_t rowHeight, visibleRows;
  uint8_t sortColumn, ascending;
  LinkedList alarms;       // AlarmDefinition*, nodes from heap 3
  LinkedList classFilter;  // class ids in one-byte cells, in order
  char selectionColor[12];
  char commitSelection[96];
  char commitAll[96];
  int16_t lowestPriority, highestPriority;
  char group[96];  // "__ANY__" passes every group
  int16_t columnCount, nextColumn;
  int16_t hScrollHeight, vScrollWidth;
  int16_t firstColumnWidth;
  int16_t hSteps;  // horizontal scroll steps, 0 when every column fits
  int32_t textId;
  uint8_t alignment;
  uint16_t number;  // the table number T
  uint8_t laidOut;
  const struct TableColumnList* columns;
};

// The alarm column being read (heap 3, one per table).
struct AlarmColumnRecord {
  char text[64];
  uint8_t type;
  int16_t width;
  int16_t x;  // of the next column
  uint8_t alignment;
  uint8_t useAlignment;
};

// The element handlers of an "alarm-table" element (CdsElementHook conventions).
int32_t CDSCONV_alarmTableStartElement(const char* tag);
int32_t CDSCONV_alarmTableTextCallback(const char* text);
int32_t CDSCONV_alarmTableEndElement(const char* tag);

// The message dialog of the page's last alarm table (page finish).
void CDSCONV_emitAlarmMessageDialog(CdsElement* e);

// An alarm definition as "static.csv" writes it (CdsSideFileHooks::alarmText).
struct CdsStaticTagSource;
bool CDSCONV_alarmStaticText(const void* definition, CdsStaticTagSource* out);

// Forgets the page's tables (their records are heap 3's).
void CDSCONV_resetAlarmTables();
