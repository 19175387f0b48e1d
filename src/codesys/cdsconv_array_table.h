#pragma once
// The emulated array table of converted CoDeSys V2 pages: the elements of a
// controller array as rows, some of their members as columns, a selectable cell
// and scrollbars when the array or the columns do not fit. Built from buttons,
// text fields, event painters and COs; the symbol entries of every shown array
// element are added from the first two. Main worker thread only.
#include <cstddef>
#include <cstdint>

#include "codesys/cdsconv_element.h"

constexpr uint8_t ARRAY_TABLE_FIRST_COLUMN = 0x1;
constexpr uint8_t ARRAY_TABLE_FIRST_ROW = 0x2;
constexpr uint8_t ARRAY_TABLE_FORCE_ROW = 0x4;
constexpr uint8_t ARRAY_TABLE_FORCE_COLUMN = 0x8;

struct ArrayTableRecord {
  int16_t x, y, w, h;
  char tableVariable[96];
  uint8_t flags;  // ARRAY_TABLE_*
  int16_t rowHeight, visibleRows, nextColumn, horizontalSteps;
  int16_t rowCount, lowerBound, lowerColumnBound;
  int16_t horizontalHeight, verticalWidth;
  int16_t firstColumnWidth;
  char xSelection[96], ySelection[96];
  CdsRgb selectionColor;
  char fontName[32];
  uint16_t fontStyle, fontHeight;
  uint8_t textAlignment;
  int32_t textId;
};

struct ArrayColumnRecord {
  char text[64];
  int16_t width;
  char variable[96];
  uint8_t useColumnAlignment;
  int16_t x;
  uint8_t isTemplate;
};

// The element handlers of an "array-table" element (conventions of CdsElementHook).
int32_t CDSCONV_arrayTableStartElement(const char* tag);
int32_t CDSCONV_arrayTableTextCallback(const char* text);
int32_t CDSCONV_arrayTableEndElement(const char* tag);

// Replaces the first ten characters of `text` (the "$rowconst$") by the row
// reference of the row being written, in the '@' form or the '#' form (inside
// another reference). Without a current array table the placeholder goes.
void CDSCONV_rowReference(char* text, size_t size, char form);
// Symbol entries of the array elements a name made of prefix, index and suffix
// shows, continued from the entries of the table's lower bound and the next.
void CDSCONV_addArrayElementSymbols(const char* prefix, const char* suffix);

// A new page: no array table is being read.
void CDSCONV_resetArrayTable();

// Registers the handlers with the page pass and the row reference with the page writer.
void CDSCONV_wireArrayTable();
