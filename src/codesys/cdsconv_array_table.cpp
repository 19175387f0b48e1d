// The emulated array table: rows are array elements, columns members of them.
// Every visible row names its element through a reference to the table's scroll
// index ("r+@COFF_$BS12_tblRowInd.T@"), so scrolling only changes that index;
// a click writes the row's element index and the column into the selection
// variables, and the cells light up by comparing them.
#include "codesys/cdsconv_array_table.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codesys/cdsconv.h"
#include "codesys/cdsconv_columns.h"
#include "codesys/cdsconv_frames.h"
#include "codesys/cdsconv_pass.h"
#include "codesys/cdsconv_scrollbar.h"
#include "codesys/cdsconv_scrollbar_records.h"
#include "codesys/codesys_teq_emitters.h"
#include "core/heap.h"
#include "core/log.h"
#include "core/str.h"
#include "data/tcr_table.h"
#include "page/codesys_teq_writer.h"
#include "page/teq_values.h"

using namespace cdsrec;

namespace {

// Face grey of the background, the header and number buttons, the scrollbars and the corner
// between them. Only the data cells are white.
constexpr CdsRgb FACE{212, 208, 200};
constexpr CdsRgb WHITE{255, 255, 255};

// State of the one table being read. The element handlers fill it, layout() must have run before
// columns or scrollbars are written, and endTable() clears everything except the number.
struct ArrayState {
  ArrayTableRecord* table;
  ArrayColumnRecord* column;
  int32_t nested;  // depth of the template element being read, 0 none
  bool laidOut;
  bool noRows;  // no usable row height
  uint16_t number;  // T
  int16_t currentRow;  // the row a cell is written for, -1 none
  // Borrowed from the element record in layout(), because that record is reset between columns
  // while later widths and fonts still need the same scaling.
  const CdsFrame* frame;
  // Rebuilt by layout(). The step count and the scroll offsets are both derived from it, so they
  // agree on the same rounded widths.
  std::vector<int16_t> widths;  // of the column list, scaled
};
ArrayState state{nullptr, nullptr, 0, false, false, 0, -1, nullptr, {}};

// Saturates instead of wrapping: 40000 becomes 32767, so an oversized coordinate cannot turn
// negative.
int16_t to16(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX)); }
bool is(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

// Row 2 of table 1 gives "2+@COFF_$BS12_tblRowInd.1@", the offset inside the view plus the scroll
// index. '#' selects the other delimiter, and any other form falls back to '@'.
std::string rowReference(int32_t row, char form) {
  char text[96];
  if (form == '#')
    std::snprintf(text, sizeof text, "%d+#COFF_$BS12_tblRowInd.%hu#", row, state.number);
  else
    std::snprintf(text, sizeof text, "%d+@COFF_$BS12_tblRowInd.%hu@", row, state.number);
  return text;
}

std::string numbered(const char* pattern, int32_t a) { return format(pattern, a); }
std::string numbered2(const char* pattern, int32_t a, int32_t b) {
  char text[128];
  std::snprintf(text, sizeof text, pattern, a, b);
  return text;
}
std::string numbered3(const char* pattern, int32_t a, int32_t b, int32_t c) {
  char text[128];
  std::snprintf(text, sizeof text, pattern, a, b, c);
  return text;
}

// The first "index" (any case) of a text, npos when none.
size_t findIndexWord(const std::string& text) {
  // The word is also found inside a longer name. In "plc.arr[index].a" the result is 8; a text
  // shorter than five characters never enters the loop.
  for (size_t i = 0; i + 5 <= text.size(); ++i)
    if (strncasecmp(text.c_str() + i, "index", 5) == 0) return i;
  return std::string::npos;
}

void lowered(char* out, size_t size, const char* text) {
  STR_copy(out, text, size);
  CDSCONV_lowerVariableName(out);
  CDSCONV_stripLeadingDot(out);
}

// Symbol entries for the elements L + 2 .. L + count - 1 from those of L and L + 1.
void addElementSymbols(const std::string& prefix, const std::string& suffix, int32_t lower, int32_t count) {
  // The first two elements are the samples everything else is extrapolated from, so with two or
  // fewer there is nothing to add.
  if (count <= 2) return;
  const std::string first = prefix + std::to_string(lower) + suffix;
  const std::string second = prefix + std::to_string(lower + 1) + suffix;
  const TcrEntry* a = TCR_isActive() ? TCR_findByName(first.c_str()) : nullptr;
  const TcrEntry* b = TCR_isActive() ? TCR_findByName(second.c_str()) : nullptr;
  int n0 = 0, n1 = 0, size = 0, type = 0, m0 = 0, m1 = 0;
  // Both samples need a readable address. An inactive symbol table gives two null entries and ends
  // here as well, with only a log line and no symbols added.
  if (a == nullptr || b == nullptr || a->address == nullptr || b->address == nullptr ||
      std::sscanf(a->address, "%d,%d,%d,%d", &n0, &n1, &size, &type) != 4 ||
      std::sscanf(b->address, "%d,%d", &m0, &m1) != 2) {
    LOG_print(0, "CoDeSys: no symbols for '%s' and '%s', the array table's further rows stay unknown\n", first.c_str(),
              second.c_str());
    return;
  }
  // The distance between two neighbouring elements. With offsets 100 and 108 the stride is 8, and
  // element L + 3 gets 100 + 3 * 8 = 124. The first number, the size and the type are taken over
  // from element L.
  const int64_t stride = int64_t{m1} - n1;
  char range[128];
  CDSCONV_typeToRangeText(range, type, size);
  // j counts from the lower bound, not from zero: with lower 5 and count 4 the added names are
  // those of elements 7 and 8.
  for (int32_t j = 2; j < count; ++j) {
    char name[256];
    STR_copy(name, (prefix + std::to_string(lower + j) + suffix).c_str(), sizeof name);
    char address[96];
    std::snprintf(address, sizeof address, "%d,%lld,%d,%d", n0, static_cast<long long>(n1 + j * stride), size, type);
    TCR_addEntry(name, address, range);
  }
}

// ---------------------------------------------------------------- layout

std::vector<Step> initialisation(const ArrayTableRecord* t) {
  std::vector<Step> steps;
  // Every start value is a write on gained focus, so the indexes and offset tables are filled by
  // the page itself before scrolling uses them.
  auto write = [&](const std::string& name, const std::string& value) {
    steps.push_back({Record{TRIG_GAINED_FOCUS_CODE, ACTION_WRITE, co(name), str(value), {}, {}}, nullptr});
  };
  const int32_t N = t->horizontalSteps, T = state.number;
  const int32_t columns = static_cast<int32_t>(state.widths.size());
  // The offset tables exist only for a table that scrolls sideways. addOffsets() tests the same
  // step count, so cells refer to them only when they are written here.
  if (N > 0) {
    int32_t before = 0;
    // Entry p moves the cells left by the widths of the p columns scrolled out. With widths 50 and
    // 60, entry 2 is -110. p can equal the number of columns, hence the bounds test before a width
    // is read.
    for (int32_t p = 0; p <= N; ++p) {
      write(numbered2("$BS12_tblHSxOff[%d].%d", p, T), std::to_string(-before));
      if (p < columns) before += state.widths[p];
    }
    // The room to the right of the first column, against which each column is clipped below.
    const int32_t V = t->w - t->firstColumnWidth;
    for (int32_t p = 0; p <= N; ++p)
      for (int32_t c = 0; c < columns; ++c) {
        // Start of column c once p columns are scrolled out, measured from the end of the first
        // column.
        int32_t start = 0;
        for (int32_t k = p; k < c; ++k) start += state.widths[k];
        const int32_t width = state.widths[c];
        int32_t change = 0;
        // A column scrolled out on the left or starting beyond the view loses its whole drawn
        // width, which is width + 1. One that crosses the right edge is cut there: with V 100,
        // start 60 and width 60 the change is 100 - 60 - 60 - 1 = -21, so the 61 wide cell shrinks
        // to 40.
        if (c < p || start > V) change = -(width + 1);
        else if (start + width + 1 > V) change = V - start - width - 1;
        write(numbered3("$BS12_tblHSwOff[%d][%d].%d", p, c, T), std::to_string(change));
      }
    write(numbered("$BS12_tblColInd.%hu", T), std::to_string(t->lowerColumnBound));
  }
  // Starting at the lower bound makes the first visible row show the first array element, since a
  // row reference adds this index to the row's position.
  write(numbered("$BS12_tblRowInd.%hu", T), std::to_string(t->lowerBound));
  return steps;
}

// Restores the font that layout() saved from the table's own element, because the shared element
// record is overwritten for each part. A stored height of 3 is written as 12.
void useTableFont(CdsElement* e, const ArrayTableRecord* t) {
  STR_copy(e->fontName, t->fontName, sizeof e->fontName);
  e->fontStyle = t->fontStyle;
  e->fontHeight = t->fontHeight == 3 ? 12 : t->fontHeight;
  e->textAlignment = t->textAlignment;
}

// Prepares the record for the next column's own element, so a template starts with the table's
// font and colours. The reset has to come first, or it would discard what is set after it.
void resetForCells(CdsElement* e, const ArrayTableRecord* t) {
  CDSCONV_resetElement(0);
  useTableFont(e, t);
  e->fillColor = WHITE;
  e->fillColorAlarm = t->selectionColor;
}

// Runs at the start of "column-list", when the table's settings must already be read. It fixes the
// geometry and the table number, writes the background, start values and first column, and leaves
// the element record ready for the first column.
void layout() {
  ArrayTableRecord* t = state.table;
  CdsElement* e = CDSCONV_element();
  CdsSession* session = CDSCONV_session();
  if (t == nullptr || e == nullptr || session == nullptr || state.laidOut) return;
  state.laidOut = true;
  // Set in page units before the scaling below, so that the 40 is scaled like the widths that were
  // read.
  if ((t->flags & ARRAY_TABLE_FIRST_COLUMN) != 0) t->firstColumnWidth = 40;
  const TableColumnList* list = CDSCONV_nextColumnList();
  // Only logged: the table goes on with no listed widths, which leaves it without horizontal
  // steps.
  if (list == nullptr) LOG_error(0, "CoDeSys: Critical Error in TableInfo\n");
  const CdsFrame* f = e->frame;
  state.frame = f;
  // Copies are taken because the element record is reused for the background and cells. A negative
  // position is raised to 0 before it is mapped into the frame.
  int16_t x = std::max<int16_t>(e->x, 0), y = std::max<int16_t>(e->y, 0), w = e->width, h = e->height;
  CDSCONV_mapPoint(&x, &y, f);
  CDSCONV_scaleX(&w, f);
  CDSCONV_scaleX(&t->firstColumnWidth, f);
  CDSCONV_scaleX(&t->verticalWidth, f);
  CDSCONV_scaleY(&h, f);
  CDSCONV_scaleY(&t->rowHeight, f);
  CDSCONV_scaleY(&t->horizontalHeight, f);
  state.widths.clear();
  for (const TableColumnInfo* c = list != nullptr ? list->head : nullptr; c != nullptr; c = c->next) {
    int16_t width = c->width;
    CDSCONV_scaleX(&width, f);
    state.widths.push_back(width);
  }
  t->x = x, t->y = y, t->w = w, t->h = h;
  // Part of the name of every generated variable, so two tables with different numbers scroll and
  // select independently.
  state.number = ++session->arrayTableCounter;

  const bool firstRow = (t->flags & ARRAY_TABLE_FIRST_ROW) != 0;
  // Without a row height the table has no rows (and so nothing to scroll).
  state.noRows = t->rowHeight <= 0;
  // The header uses up one of the rows that fit. Height 200 and row height 30 give 6, with a
  // header 5, and an array of 4 rows limits it to 4. The test for no rows also keeps the division
  // away from zero.
  int32_t visible = state.noRows ? 0 : h / t->rowHeight;
  if (firstRow && visible > 0) --visible;
  visible = std::clamp<int32_t>(visible, 0, std::max<int16_t>(t->rowCount, 0));
  t->visibleRows = to16(visible);
  // A bar that is not needed gets width 0, so the horizontal bar can later take the full table
  // width without a special case.
  if (state.noRows || t->rowCount <= t->visibleRows) t->verticalWidth = 0;
  int32_t total = t->firstColumnWidth + 1;
  for (int16_t width : state.widths) total += width;
  t->horizontalSteps = 0;
  // Counts how many leading columns must go until the rest is narrower than the table. With width
  // 200, first column 40 and three columns of 80 the total is 281; one column leaves 201, still
  // too wide, the second leaves 121, so there are 2 steps.
  if (total > w) {
    int32_t k = 0, rest = total;
    while (k < static_cast<int32_t>(state.widths.size()) && rest >= w) rest -= state.widths[k++];
    t->horizontalSteps = to16(k);
  }
  if (t->horizontalSteps == 0) t->horizontalHeight = 0;
  // The font must be saved before the first part is written, as the parts below reuse this record.
  STR_copy(t->fontName, e->fontName, sizeof t->fontName);
  t->fontStyle = e->fontStyle;
  t->fontHeight = e->fontHeight;
  t->textAlignment = e->textAlignment;

  // Background.
  plainPart(e, x, y, w, h, true, true, FACE);
  CODESYSTEQWRITER_emitRectangle(e);
  // Must follow the computation of the widths and steps, from which the start values are derived.
  emitEventP(x, y, initialisation(t));

  // First column: the array index of each row.
  if ((t->flags & ARRAY_TABLE_FIRST_COLUMN) != 0) {
    // With a header row the first column has one more button, the empty corner at the top. It gets
    // r = -1 and therefore no row reference.
    const int32_t rows = t->visibleRows + (firstRow ? 1 : 0);
    for (int32_t i = 0; i < rows; ++i) {
      // One pixel more than the row height, so neighbouring buttons share their border line. The
      // cells and headers do the same.
      plainPart(e, x, to16(y + i * t->rowHeight), t->firstColumnWidth, to16(t->rowHeight + 1), true, true, FACE);
      useTableFont(e, t);
      e->textAlignment = 2 | 1;
      const int32_t r = i - (firstRow ? 1 : 0);
      if (r >= 0) {
        e->textKind = CDS_TEXT_LANGUAGE_ID;  // a text with references
        STR_copy(e->text, rowReference(r, '@').c_str(), sizeof e->text);
      }
      CODESYSTEQWRITER_emitButton(e);
    }
  }
  resetForCells(e, t);
  // Later columns continue from this position, which is why the "column" start keeps x when it
  // clears the rest of the record.
  if (state.column != nullptr) state.column->x = to16(x + t->firstColumnWidth - 1);
}

// ---------------------------------------------------------------- columns

Operand selection(const char* variable, const char* generated) {
  // A selection variable configured in the project wins; otherwise a CO with the table's number
  // holds the selection. The click and the highlight comparison use the same operand, so they
  // cannot drift apart.
  if (variable[0] != '\0') return {VK_PPO, variable};
  return co(numbered(generated, state.number));
}

void addOffsets(Extras& extras, int32_t c) {
  // Without steps no offset tables are written, so a reference to them would have no entry behind
  // it.
  if (state.table->horizontalSteps <= 0) return;
  const int32_t T = state.number;
  // The name contains a reference to the current column index, so scrolling picks another entry by
  // itself. The shift is common to all columns, while the width change has a separate entry for
  // each column c.
  extras.repaints.push_back(
      {PROP_X_OFFSET, co(numbered2("$BS12_tblHSxOff[@COFF_$BS12_tblColInd.%d@].%d", T, T)), {}});
  extras.repaints.push_back(
      {PROP_W_OFFSET, co(numbered3("$BS12_tblHSwOff[@COFF_$BS12_tblColInd.%d@][%d].%d", T, c, T)), {}});
}

// Runs at the end of "column", when its text, width and variable are known. It writes one cell per
// visible row and then the header, and moves on the position and column number for the next
// column.
void emitColumn() {
  ArrayTableRecord* t = state.table;
  ArrayColumnRecord* col = state.column;
  CdsElement* e = CDSCONV_element();
  if (t == nullptr || col == nullptr || e == nullptr || !state.laidOut) return;
  const int32_t c = t->nextColumn;
  int16_t width = col->width;
  CDSCONV_scaleX(&width, state.frame);
  const bool firstRow = (t->flags & ARRAY_TABLE_FIRST_ROW) != 0;
  const int16_t top = to16(t->y + (firstRow ? t->rowHeight : 0));

  std::string variable = col->variable;
  for (char& ch : variable) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  const size_t at = findIndexWord(variable);
  // The text around "index" becomes the prefix and suffix: "plc.arr[index].a" is split into
  // "plc.arr[" and "].a", and the elements' symbols are added from those two.
  if (at != std::string::npos)
    addElementSymbols(variable.substr(0, at), variable.substr(at + 5), t->lowerBound, t->rowCount);

  const Operand ySel = selection(t->ySelection, "$BS12_tblSelY.%hu");
  const Operand xSel = selection(t->xSelection, "$BS12_tblSelX.%hu");
  const bool forceRow = (t->flags & ARRAY_TABLE_FORCE_ROW) != 0, forceColumn = (t->flags & ARRAY_TABLE_FORCE_COLUMN) != 0;
  // Saved: the element record is the template's and changes as cells are written.
  const CdsElement templ = *e;
  static Extras cell;
  for (int32_t r = 0; r < t->visibleRows; ++r) {
    // While this is 0 or more, the writer's hook replaces "$rowconst$" with the reference of this
    // row, which is how a template cell finds its element.
    state.currentRow = to16(r);
    const int16_t cy = to16(top + r * t->rowHeight);
    const std::string row = rowReference(r, '@');
    // Emptied for each row, otherwise the click actions of earlier rows would pile up on this one.
    cell = Extras{};
    // A click stores the array index of the element now shown in the row, not the row's position,
    // so the selection stays with the element when the table scrolls.
    cell.actions.push_back({TRIG_MOUSE_DOWN_CODE, ACTION_WRITE, ySel, {VK_LANG, row}, {}, {}});
    cell.actions.push_back({TRIG_MOUSE_DOWN_CODE, ACTION_WRITE, xSel, str(std::to_string(c)), {}, {}});
    addOffsets(cell, c);
    if (col->isTemplate) {
      *e = templ;
      // Only the place and size come from the table; the rest of the look is the template's,
      // restored from the copy for each row.
      e->x = col->x, e->y = cy, e->width = to16(width + 1), e->height = to16(t->rowHeight + 1);
      // A height that differs from the table's is taken as the template's own and scaled, with 1
      // as the smallest result. An equal height is left as it is.
      if (e->fontHeight != t->fontHeight) {
        int16_t fh = static_cast<int16_t>(e->fontHeight);
        CDSCONV_scaleY(&fh, state.frame);
        e->fontHeight = static_cast<uint16_t>(std::max<int16_t>(fh, 1));
      }
      CDSCONV_emitDynamicShape(1);
      arm(cell, true);
      if (e->textKind != 0 || e->text[0] != '\0') CODESYSTEQWRITER_emitTextfield(e);
      else CODESYSTEQWRITER_emitRectangle(e);
      continue;
    }
    plainPart(e, col->x, cy, to16(width + 1), to16(t->rowHeight + 1), true, true, WHITE);
    useTableFont(e, t);
    std::string shown = variable;
    // In row 2 of table 1, "plc.arr[index].a" becomes "plc.arr[2+@COFF_$BS12_tblRowInd.1@].a".
    // Without the word "index" every row shows the same variable.
    if (at != std::string::npos) shown = variable.substr(0, at) + row + variable.substr(at + 5);
    e->textKind = CDS_TEXT_VARIABLE;
    STR_copy(e->text, shown.c_str(), sizeof e->text);
    const Compare rowSelected{OP_EQ, ySel, {VK_LANG, row}};
    const Compare columnSelected{OP_EQ, xSel, str(std::to_string(c))};
    Condition lit;
    // Forcing only rows lights the whole selected row, forcing only columns the whole column.
    // Otherwise both comparisons go in, and the flag tells "both forced" from "none forced".
    if (forceRow && !forceColumn) lit.compares = {rowSelected};
    else if (forceColumn && !forceRow) lit.compares = {columnSelected};
    else lit = {{rowSelected, columnSelected}, forceRow && forceColumn};
    const CdsRgb& s = t->selectionColor;
    Repaint fill;
    fill.property = PROP_FILL_COLOR;
    fill.value.kind = VK_COLOR;
    // The colour travels as three raw bytes. The list form keeps zero bytes, which a C string
    // would end at: 0, 0, 255 stays three characters long.
    fill.value.text = {static_cast<char>(s.red), static_cast<char>(s.green), static_cast<char>(s.blue)};
    fill.condition = std::move(lit);
    cell.repaints.push_back(std::move(fill));
    arm(cell, true);
    CODESYSTEQWRITER_emitTextfield(e);
  }
  // Ends the row context, so a "$rowconst$" expanded after the cells yields no reference.
  state.currentRow = -1;

  if (firstRow) {
    plainPart(e, col->x, t->y, to16(width + 1), to16(t->rowHeight + 1), true, true, FACE);
    useTableFont(e, t);
    if (col->useColumnAlignment) {
      const TableColumnInfo* info = nullptr;
      const TableColumnList* lists = CDSCONV_columnLists();
      // Column lists are numbered from 0 and tables from 1, so table 1 looks for list 0.
      for (const TableColumnList* l = lists; l != nullptr; l = l->next)
        if (l->tableId == static_cast<int16_t>(state.number - 1)) info = CDSCONV_columnAt(l, c);
      const int16_t a = info != nullptr ? info->alignment : 0;
      // Vertical centring is always added: centre gives 3, right gives 5, and anything else,
      // including a column that was not found, gives 1.
      e->textAlignment = static_cast<uint8_t>((a == TABLE_ALIGN_CENTRE ? 2 : a == TABLE_ALIGN_RIGHT ? 4 : 0) | 1);
    }
    CDSCONV_setCellText(col->text, c, t->textId);
    static Extras header;
    header = Extras{};
    // The header takes the same offsets as the cells and so scrolls sideways with them, but it
    // gets no click actions.
    addOffsets(header, c);
    arm(header, false);
    CODESYSTEQWRITER_emitButton(e);
  }
  // Advances by the width without the extra pixel, so the next column overlaps the border of this
  // one.
  col->x = to16(col->x + width);
  ++t->nextColumn;
  resetForCells(e, t);
  // A cell outside the view takes no records: none may reach the next object.
  CODESYSTEQWRITER_commonExtras() = CdsCommonExtras{};
}

// Runs at the end of "column-list", after all columns are written. Both bars change only the index
// variables; the references in the cells do the actual scrolling.
void emitScrollbars() {
  ArrayTableRecord* t = state.table;
  CdsElement* e = CDSCONV_element();
  if (t == nullptr || e == nullptr || !state.laidOut) return;
  const int32_t T = state.number;
  const bool vertical = !state.noRows && t->visibleRows < t->rowCount;
  const bool horizontal = t->horizontalSteps > 0;
  if (!vertical) t->verticalWidth = 0;
  if (vertical) {
    ScrollbarParams p{};
    STR_copy(p.variable, numbered("$BS12_tblRowInd.%hu", T).c_str(), sizeof p.variable);
    p.variableKind = VK_CO;
    // The top shows the lower bound, the bottom the last full page.
    std::snprintf(p.lowerBound, sizeof p.lowerBound, "%d", t->lowerBound + t->rowCount - t->visibleRows);
    // With lower bound 1, 20 rows and 5 visible the index runs from 1 to 16, and at 16 the view
    // shows elements 16 to 20.
    std::snprintf(p.upperBound, sizeof p.upperBound, "%d", t->lowerBound);
    p.lowerKind = p.upperKind = VK_STRING;
    p.flags = SCROLLBAR_WHOLE_STEPS | SCROLLBAR_TRANSLUCENT;
    // Stops above the horizontal bar, whose height is 0 when there is none.
    plainPart(e, to16(t->x + t->w - t->verticalWidth), t->y, t->verticalWidth, to16(t->h - t->horizontalHeight), true,
              true, FACE);
    CDSCONV_emitScrollbar(&p, nullptr);
  }
  if (horizontal) {
    ScrollbarParams p{};
    STR_copy(p.variable, numbered("$BS12_tblColInd.%hu", T).c_str(), sizeof p.variable);
    p.variableKind = VK_CO;
    std::strcpy(p.lowerBound, "0");
    // The same range 0 to N for which the offset tables were written, so each bar position has its
    // entries.
    std::snprintf(p.upperBound, sizeof p.upperBound, "%d", t->horizontalSteps);
    p.lowerKind = p.upperKind = VK_STRING;
    p.flags = SCROLLBAR_WHOLE_STEPS | SCROLLBAR_TRANSLUCENT | SCROLLBAR_HORIZONTAL;
    plainPart(e, t->x, to16(t->y + t->h - t->horizontalHeight), to16(t->w - t->verticalWidth), t->horizontalHeight,
              true, true, FACE);
    CDSCONV_emitScrollbar(&p, nullptr);
  }
  // Neither bar covers the corner where they meet, so it is filled separately.
  if (vertical && horizontal) {
    plainPart(e, to16(t->x + t->w - t->verticalWidth), to16(t->y + t->h - t->horizontalHeight),
              to16(t->verticalWidth - 1), to16(t->horizontalHeight - 2), true, false, FACE);
    CODESYSTEQWRITER_emitRectangle(e);
  }
  resetForCells(e, t);
}

// The records are dropped without being freed, since they come from heap 3. The number stays,
// because only the next layout() or the page reset replaces it.
void endTable() {
  state.table = nullptr;
  state.frame = nullptr;
  state.column = nullptr;
  state.nested = 0;
  state.laidOut = false;
  state.noRows = false;
  state.currentRow = -1;
  state.widths.clear();
  if (CDSCONV_element() != nullptr) CDSCONV_resetElement(0);
}

bool startsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }
// As the pass takes an element start.
bool elementTag(const char* tag) { return startsWith(tag, "element"); }

// Text without a leading number gives 0, and values beyond 16 bits are clamped.
int16_t number16(const char* text) { return to16(std::strtol(text, nullptr, 10)); }

}  // namespace

// The first element start opens the table, a later one marks the current column as a template.
// Inside a template, tags other than elements return 1, and nested elements are only counted.
int32_t CDSCONV_arrayTableStartElement(const char* tag) {
  if (tag == nullptr) return 0;
  if (state.nested > 0) {
    // A deeper element of the template is read into the same record.
    if (elementTag(tag)) {
      ++state.nested;
      return 0;
    }
    return 1;
  }
  if (elementTag(tag)) {
    if (state.table == nullptr) {
      state.table = static_cast<ArrayTableRecord*>(MU_allocHeap3(sizeof(ArrayTableRecord)));
      state.column = static_cast<ArrayColumnRecord*>(MU_allocHeap3(sizeof(ArrayColumnRecord)));
      if (state.table != nullptr) std::memset(state.table, 0, sizeof *state.table);
      if (state.column != nullptr) std::memset(state.column, 0, sizeof *state.column);
      // The zero fill would look like a real id of 0, so -1 stands until a "text-id" is read.
      if (state.table != nullptr) state.table->textId = -1;
      state.laidOut = false;
      state.nested = 0;
      state.currentRow = -1;
      return 0;
    }
    // A column of its own element: a template column.
    if (state.column != nullptr) {
      // Done only at the column's first template element: it drops the table's alignment left by
      // resetForCells(), so the template starts without it.
      if (!state.column->isTemplate) {
        if (CdsElement* e = CDSCONV_element(); e != nullptr) e->textAlignment = 0;
      }
      state.column->isTemplate = 1;
    }
    state.nested = 1;
    return 0;
  }
  if (state.table == nullptr) return 0;
  if (is(tag, "column-list")) {
    layout();
  } else if (is(tag, "column") && state.column != nullptr) {
    // The position is the one value carried from column to column; everything else must not leak
    // from the previous one.
    const int16_t x = state.column->x;
    std::memset(state.column, 0, sizeof *state.column);
    state.column->x = x;
  }
  return 0;
}

// Returns 0 for a text taken into the table or column record and 1 for one not handled here.
// Inside a template it returns 1 throughout, after replacing the column placeholder in the buffer.
int32_t CDSCONV_arrayTableTextCallback(const char* text) {
  ArrayTableRecord* t = state.table;
  if (t == nullptr || text == nullptr) return 1;
  const char* tag = CDSCONV_elementNameAt(0);
  if (state.nested > 0) {
    if (is(tag, "placeholder")) {
      // The pass hands its own buffer; the column number is never longer than the placeholder.
      char* edit = const_cast<char*>(text);
      const std::string number = std::to_string(t->nextColumn);
      // Replaces each "$colconst$" in place: in column 3, "a[$colconst$]" becomes "a[3]". The tail
      // is moved up together with its terminator, and the search goes on behind the inserted
      // number.
      for (char* at = strcasestr(edit, "$colconst$"); at != nullptr; at = strcasestr(at + number.size(), "$colconst$")) {
        std::memcpy(at, number.c_str(), number.size());
        std::memmove(at + number.size(), at + 10, std::strlen(at + 10) + 1);
      }
    }
    return 1;
  }
  const char* key = CDSCONV_elementNameAt(2);
  ArrayColumnRecord* col = state.column;
  CdsElement* e = CDSCONV_element();
  if (is(tag, "text-id")) {
    t->textId = std::atoi(text);
  } else if (is(tag, "has-first-column") || is(tag, "has-first-row")) {
    // Flags are only ever set here; a false value leaves the zero from the allocation.
    if (CDSCONV_isTrue(text)) t->flags |= is(tag, "has-first-column") ? ARRAY_TABLE_FIRST_COLUMN : ARRAY_TABLE_FIRST_ROW;
  } else if (is(tag, "row-count")) {
    t->rowCount = std::max<int16_t>(number16(text), 0);
  } else if (is(tag, "lower-bound")) {
    t->lowerBound = number16(text);
  } else if (is(tag, "lower-column-bound")) {
    t->lowerColumnBound = number16(text);
  } else if (is(tag, "row-size")) {
    t->rowHeight = number16(text);
  } else if (is(tag, "slider-size")) {
    // One size serves both bars until layout() scales them separately, across for the vertical bar
    // and down for the horizontal one.
    t->horizontalHeight = t->verticalWidth = number16(text);
  } else if ((is(tag, "var") || is(tag, "placeholder")) &&
             (is(key, "expr-x-selection") || is(key, "expr-y-selection"))) {
    char* target = is(key, "expr-x-selection") ? t->xSelection : t->ySelection;
    lowered(target, 96, text);
  } else if (is(tag, "selection-color")) {
    int r = 0, g = 0, b = 0;
    // The colour is replaced only when all three parts are read, so a malformed text keeps the
    // previous one.
    if (std::sscanf(text, "%d,%d,%d", &r, &g, &b) == 3)
      t->selectionColor = {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)};
  } else if (is(tag, "has-force-select-column") || is(tag, "has-force-select-row")) {
    if (CDSCONV_isTrue(text)) t->flags |= is(tag, "has-force-select-column") ? ARRAY_TABLE_FORCE_COLUMN : ARRAY_TABLE_FORCE_ROW;
  } else if (is(tag, "expr-table-var") ||
             ((is(tag, "var") || is(tag, "placeholder")) && is(key, "expr-table-var"))) {
    lowered(t->tableVariable, sizeof t->tableVariable, text);
  } else if (is(tag, "column-text")) {
    if (col != nullptr) STR_copy(col->text, text, sizeof col->text);
  } else if (is(tag, "column-size")) {
    if (col != nullptr) col->width = number16(text);
  } else if ((is(tag, "placeholder") || is(tag, "var")) && is(key, "expr-column-var")) {
    if (col == nullptr) return 0;
    STR_copy(col->variable, text, sizeof col->variable);
    // A template that displays text but has none of its own shows the column's variable.
    // "arr[INDEX]" is stored as "arr[$rowconst$]", and the placeholder is resolved later for each
    // row.
    if (e != nullptr && e->text[0] == '\0' && (e->style & CDS_STYLE_TEXT_DISPLAY) != 0) {
      std::string shown = col->variable;
      if (const size_t at = findIndexWord(shown); at != std::string::npos) shown.replace(at, 5, "$rowconst$");
      STR_copy(e->text, shown.c_str(), sizeof e->text);
      if (e->textKind == 0) e->textKind = CDS_TEXT_VARIABLE;
    }
  } else if (is(tag, "use-column-alignment")) {
    if (col != nullptr) col->useColumnAlignment = CDSCONV_isTrue(text) ? 1 : 0;
  } else {
    return 1;
  }
  return 0;
}

// Inside a template each closing "element" takes one level back; at level 0 the same tag closes
// the table and returns 2. The ends of "column" and "column-list" trigger the writing.
int32_t CDSCONV_arrayTableEndElement(const char* tag) {
  if (tag == nullptr) return 0;
  if (state.nested > 0) {
    if (!is(tag, "element")) return 1;
    --state.nested;
    return 0;
  }
  if (is(tag, "element")) {
    endTable();
    return 2;
  }
  if (is(tag, "column")) emitColumn();
  else if (is(tag, "column-list")) emitScrollbars();
  return 0;
}

// Replaces the first ten characters, the length of "$rowconst$", without checking them, so the
// caller must pass a text that begins with the placeholder. Shorter texts stay unchanged.
void CDSCONV_rowReference(char* text, size_t size, char form) {
  if (text == nullptr || size == 0 || std::strlen(text) < 10) return;
  // Copied out first, because the result is written back into the same buffer.
  const std::string rest = text + 10;
  // Outside a row the reference is empty, so the placeholder simply disappears.
  const std::string reference = state.table != nullptr && state.currentRow >= 0 ? rowReference(state.currentRow, form) : "";
  STR_copy(text, (reference + rest).c_str(), size);
}

// Does nothing outside a table, as the lower bound and row count come from the table being read.
void CDSCONV_addArrayElementSymbols(const char* prefix, const char* suffix) {
  if (state.table == nullptr || prefix == nullptr || suffix == nullptr) return;
  addElementSymbols(prefix, suffix, state.table->lowerBound, state.table->rowCount);
}

void CDSCONV_resetArrayTable() {
  endTable();
  state.number = 0;
}

void CDSCONV_wireArrayTable() {
  CDSCONV_registerEmulatedElement(
      "array-table", CDSCONV_arrayTableStartElement,
      [](const char*, const char* text) { return CDSCONV_arrayTableTextCallback(text); }, CDSCONV_arrayTableEndElement);
  CODESYSTEQWRITER_hooks().rowReference = [](char form) -> const char* {
    // One static buffer serves all calls, so the returned text is valid only until the next call
    // of the hook.
    static char text[96];
    std::strcpy(text, "$rowconst$");
    CDSCONV_rowReference(text, sizeof text, form);
    return text;
  };
}
