// The preparse side of the alarm and array tables: one column list per table with
// each column's width and horizontal alignment, which the conversion pass needs
// before the table's columns themselves are read.
#include "codesys/cdsconv_columns.h"

#include <cstdlib>
#include <cstring>

#include "codesys/cdsconv.h"
#include "codesys/cdsconv_frames.h"
#include "core/config_record.h"
#include "core/heap.h"
#include "core/log.h"
#include "core/trace.h"

namespace {

// Builds a linked list of column widths and alignments for each table while the preparse walks the
// page, then hands the lists out one at a time. The install function puts the start, text and end
// hooks into the parse state. The hooks share this one record: a start tag appends a list or
// column, and later text fills the column opened last. Lists accumulate across tables until the
// reset, and the end of a table rewinds the cursor so that reading starts at the first list.
struct ColumnState {
  TableColumnList* head;
  TableColumnList* tail;
  TableColumnList* cursor;  // the last list handed out
  uint8_t cursorStarted;
  int32_t count;
  uint8_t inColumnList;
  int32_t nested;  // depth of elements open inside the table
  TableColumnInfo* column;
} columns;

bool startsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }
bool is(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

void dumpLists() {
  LOG_printInt(0, "\nTable list size: %d\n", columns.count);
  for (const TableColumnList* l = columns.head; l != nullptr; l = l->next) {
    LOG_print(0, " Table ID: %hd", l->tableId);
    LOG_print(0, ", m_nrOfColumns: %hd\n", l->columnCount);
    for (const TableColumnInfo* c = l->head; c != nullptr; c = c->next) {
      // The padding shows the alignment: width 40 prints as "| 40 " when centred, "|  40" when
      // right and "|40  " otherwise.
      const char* format = c->alignment == TABLE_ALIGN_CENTRE  ? "| %hd "
                           : c->alignment == TABLE_ALIGN_RIGHT ? "|  %hd"
                                                               : "|%hd  ";
      LOG_print(0, format, c->width);
    }
    LOG_print(0, "%s", "|\n");
  }
}

}  // namespace

TableColumnList* CDSCONV_columnLists() { return columns.head; }
int32_t CDSCONV_columnListCount() { return columns.count; }

TableColumnList* CDSCONV_nextColumnList() {
  // The flag tells a cursor that has not begun from one that ran off the end, as both are null.
  // Once exhausted, calls keep returning null until a rewind.
  if (!columns.cursorStarted) {
    columns.cursorStarted = 1;
    columns.cursor = columns.head;
  } else if (columns.cursor != nullptr) {
    columns.cursor = columns.cursor->next;
  }
  return columns.cursor;
}

void CDSCONV_rewindColumnLists() {
  columns.cursor = nullptr;
  columns.cursorStarted = 0;
}

TableColumnInfo* CDSCONV_columnAt(const TableColumnList* list, int32_t index) {
  if (list == nullptr || index < 0) return nullptr;
  TableColumnInfo* c = list->head;
  // Running past the end yields null: index 2 in a two-column list steps to the second column,
  // then to null.
  for (; c != nullptr && index > 0; --index) c = c->next;
  return c;
}

void CDSCONV_resetColumnLists() { columns = ColumnState{}; }

int32_t CDSCONV_columnsStartElement(const char* tag) {
  if (tag == nullptr) return 0;
  // Inside a child element only the depth changes, so a child's columns never join the table's
  // list. This must precede the table test, or a nested table would clear the open column.
  if (columns.nested > 0) {
    if (startsWith(tag, "element")) ++columns.nested;
    return 0;
  }
  if (startsWith(tag, "element type=\"array-table\"") || startsWith(tag, "element type=\"alarm-table\"")) {
    columns.inColumnList = 0;
    columns.column = nullptr;
    return 0;
  }
  if (startsWith(tag, "element")) {
    columns.nested = 1;
    return 0;
  }
  if (is(tag, "column-list")) {
    auto* list = static_cast<TableColumnList*>(MU_allocHeap3(sizeof(TableColumnList)));
    if (list == nullptr) return 0;
    // Taken before the count is raised, so the first list gets 0 and the second 1.
    list->tableId = static_cast<int16_t>(columns.count);
    if (columns.tail != nullptr) columns.tail->next = list;
    else columns.head = list;
    columns.tail = list;
    ++columns.count;
    columns.inColumnList = 1;
    columns.column = nullptr;
    return 0;
  }
  if ((is(tag, "column") || is(tag, "alarm-column")) && columns.inColumnList && columns.tail != nullptr) {
    auto* column = static_cast<TableColumnInfo*>(MU_allocHeap3(sizeof(TableColumnInfo)));
    if (column == nullptr) return 0;
    TableColumnList* list = columns.tail;
    if (list->tail != nullptr) list->tail->next = column;
    else list->head = column;
    list->tail = column;
    ++list->columnCount;
    columns.column = column;
  }
  return 1;
}

int32_t CDSCONV_columnsText(const char* element, const char* text) {
  if (columns.nested > 0) return 0;
  if (element == nullptr || text == nullptr) return 1;
  if (is(element, "column-size")) {
    // Text that does not start with a number gives width 0.
    if (columns.column != nullptr) columns.column->width = static_cast<int16_t>(std::atoi(text));
    return 0;
  }
  if (is(element, "text-align-horz")) {
    if (columns.column != nullptr) {
      // Any other text leaves the alignment as it was.
      if (is(text, "left")) columns.column->alignment = TABLE_ALIGN_LEFT;
      else if (is(text, "center")) columns.column->alignment = TABLE_ALIGN_CENTRE;
      else if (is(text, "right")) columns.column->alignment = TABLE_ALIGN_RIGHT;
    }
    return 0;
  }
  return 1;
}

int32_t CDSCONV_columnsEndElement(const char* tag) {
  if (tag == nullptr) return 1;
  if (columns.nested > 0) {
    // A child's closing tag takes the depth from 1 to 0; the next "element" end is then the
    // table's own and reaches the code below.
    if (is(tag, "element")) --columns.nested;
    return 0;
  }
  if (is(tag, "column-list")) {
    columns.inColumnList = 0;
    columns.column = nullptr;
    return 0;
  }
  if (!is(tag, "element")) return 1;
  if (cfg.debug_level > 0 || TRACE_on(trace::ConverterStage)) dumpLists();
  CDSCONV_rewindColumnLists();
  columns.inColumnList = 0;
  columns.column = nullptr;
  return 2;
}

void CDSCONV_installColumnHooks(const char*) {
  CdsParseState& s = CDSCONV_parseState();
  s.startHook = CDSCONV_columnsStartElement;
  s.textHook = CDSCONV_columnsText;
  s.endHook = CDSCONV_columnsEndElement;
  // A depth left over from an unfinished table would make the hooks skip the new table's tags. The
  // lists gathered so far stay.
  columns.nested = 0;
}
