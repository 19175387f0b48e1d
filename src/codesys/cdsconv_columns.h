#pragma once
// Column lists of the tables of a CoDeSys V2 visualization. The preparse (ParseXML
// mode 3) gathers one list per alarm or array table in document order; the
// conversion pass then hands them out again in that order, each table taking the
// next list when its `column-list` starts. The lists live in heap 3 and go with
// the preparse state at the next conversion. Main worker thread only.
#include <cstdint>

struct TableColumnInfo {
  int16_t width;
  int16_t alignment;  // 0 left, 1 centre, 2 right
  TableColumnInfo* next;
};

struct TableColumnList {
  int16_t tableId;  // 0-based position in the page's list
  int16_t columnCount;
  TableColumnInfo* head;
  TableColumnInfo* tail;
  TableColumnList* next;
};

constexpr int16_t TABLE_ALIGN_LEFT = 0;
constexpr int16_t TABLE_ALIGN_CENTRE = 1;
constexpr int16_t TABLE_ALIGN_RIGHT = 2;

// The page's lists, first in document order (null when none).
TableColumnList* CDSCONV_columnLists();
int32_t CDSCONV_columnListCount();
// The conversion cursor: the next list, or null when every list was taken.
TableColumnList* CDSCONV_nextColumnList();
void CDSCONV_rewindColumnLists();
// Column `index` of a list, or null.
TableColumnInfo* CDSCONV_columnAt(const TableColumnList* list, int32_t index);
// Forgets the lists (their memory is heap 3's); the preparse state reset calls it.
void CDSCONV_resetColumnLists();

// The preparse's element hooks of an alarm or array table (CdsElementHook
// conventions of cdsconv_frames.h).
int32_t CDSCONV_columnsStartElement(const char* tag);
int32_t CDSCONV_columnsText(const char* element, const char* text);
int32_t CDSCONV_columnsEndElement(const char* tag);
// Installs the three hooks into the preparse state (CdsFrameHooks::installTableHooks).
void CDSCONV_installColumnHooks(const char* kind);
