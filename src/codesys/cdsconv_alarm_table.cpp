// The emulated alarm table. Everything the operator sees moving — the active
// alarms in the rows, scrolling, selection, acknowledging, class colours — runs
// in the actions written here; the converter only knows the alarm definitions
// of "alm_ini.xml" and lays the table out once.
#include "codesys/cdsconv_alarm_table.h"

#include <strings.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codesys/cdsconv.h"
#include "codesys/cdsconv_columns.h"
#include "codesys/cdsconv_dialogs.h"
#include "codesys/cdsconv_element.h"
#include "codesys/cdsconv_frames.h"
#include "codesys/cdsconv_pass.h"
#include "codesys/cdsconv_scrollbar.h"
#include "codesys/cdsconv_scrollbar_records.h"
#include "codesys/cdsconv_sidefiles.h"
#include "codesys/codesys_teq_actions.h"
#include "codesys/codesys_teq_emitters.h"
#include "core/heap.h"
#include "core/log.h"
#include "core/ramdisk.h"
#include "core/str.h"
#include "page/codesys_teq_writer.h"
#include "page/html_page.h"
#include "page/teq_values.h"

using namespace cdsrec;

namespace {

constexpr CdsRgb FACE{212, 208, 200};
constexpr CdsRgb WHITE{255, 255, 255};
constexpr int ACTION_BLOCK = 15;
constexpr int ACTION_APPEND = 16;
constexpr int PROP_HIDDEN = 2;
constexpr int PROP_TEXT_COLOR = 62;
constexpr int STATUS_HEIGHT = 30;
constexpr int STATUS_GAP = 30;
// Width in the table's own units; layoutTable scales it through the frame before use, as it does
// the row height and slider sizes.
constexpr int FIRST_COLUMN_WIDTH = 40;

// Working state of the one table being read. The start handler sets table and column, layoutTable
// takes frame and font from the element record, and the end handler clears table, column and frame
// again. Handlers treat a null table as "not inside an alarm table".
struct State {
  AlarmTableRecord* table;
  AlarmColumnRecord* column;
  // Set at the table's end tag and kept after table goes back to null, because the message dialog
  // is written from this record's alarm list.
  AlarmTableRecord* last;  // the page's last table, for the message dialog
  // The class between its start and end tags. It stays null when the record could not be made, and
  // the text callback then drops that class's texts.
  AlarmClassRecord* alarmClass;
  AlarmDefinition* alarm;
  uint8_t inExpression;
  char variable[250];     // the pending variable of a "variable" tag
  // Read by scaledX and scaledY, so sizes can be scaled from layoutTable until the table's end
  // tag, not before.
  const CdsFrame* frame;  // the table's frame
  // The table element's font, taken when the table is laid out.
  char fontName[32];
  // Kept here because part() resets the shared element record for every object and would otherwise
  // lose the table's font.
  uint16_t fontStyle, fontHeight;
  CdsRgb fontColor;
  bool fontColorGiven;
} st;

bool is(const char* a, const char* b) { return std::strcmp(a, b) == 0; }
bool startsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }
// A tag with or without attributes.
bool tagIs(const char* tag, const char* name) {
  // The character behind the name decides: "alarm" matches "alarm" and "alarm id=..." but neither
  // "alarmclass" nor "alarm-expression". Reading tag[n] stays inside the string because the first
  // n characters have already matched.
  const size_t n = std::strlen(name);
  return std::strncmp(tag, name, n) == 0 && (tag[n] == '\0' || tag[n] == ' ' || tag[n] == '/');
}

std::string fmt(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* pattern, ...) {
  // Results longer than 511 characters are cut off.
  char text[512];
  va_list args;
  va_start(args, pattern);
  std::vsnprintf(text, sizeof text, pattern, args);
  va_end(args);
  return text;
}

// Saturates instead of wrapping: 40000 becomes 32767, where a plain cast would give a negative
// coordinate.
int16_t to16(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX)); }
int16_t scaledX(int32_t v) {
  int16_t s = to16(v);
  CDSCONV_scaleX(&s, st.frame);
  return s;
}
int16_t scaledY(int32_t v) {
  int16_t s = to16(v);
  CDSCONV_scaleY(&s, st.frame);
  return s;
}

void copyText(char* out, const char* text, size_t size) { STR_copy(out, text != nullptr ? text : "", size); }

Operand ppo(const std::string& name) { return {VK_PPO, name}; }
Compare compare(int op, Operand left, Operand right) { return {op, std::move(left), std::move(right)}; }
Condition when(Compare c) { return Condition{{std::move(c)}, false}; }
Condition both(Compare a, Compare b) { return Condition{{std::move(a), std::move(b)}, false}; }
Record write(int trigger, Operand destination, Operand source, Condition c = {}) {
  return Record{trigger, ACTION_WRITE, std::move(destination), std::move(source), {}, std::move(c)};
}
Step step(Record r) { return Step{std::move(r), nullptr}; }

// ---------------------------------------------------------------- names

std::string alarmObject(const AlarmDefinition* d, const char* member) {
  // With text id 12 and acknowledge number 5, member "btstate" gives "alarmobject_12_5.btstate".
  // Both numbers come from alm_ini.xml, so alarmText must have read them first.
  return fmt("alarmobject_%u_%u.%s", static_cast<unsigned>(d->textId), static_cast<unsigned>(d->ackNumber), member);
}
// The number a is the alarm's position in the table's final list, counted from 1; 0 stands for "no
// alarm". Alarm 3 of table 2 turns "$BS8_alr_sel[%u].%u" into "$BS8_alr_sel[3].2". The pattern
// must hold exactly two %u.
std::string perAlarm(const char* pattern, int32_t a, uint16_t t) { return fmt(pattern, static_cast<unsigned>(a), t); }
// This CO holds the number of the alarm shown in the row, or 0 for an empty row. emitRowEventP
// refills it at each repaint, and the row's other names go through it.
std::string rowName(int32_t r, uint16_t t) { return fmt("$BS12_atblrow[%u].%u", static_cast<unsigned>(r), t); }
std::string selection(int32_t r, uint16_t t) {
  // The selection belongs to the alarm and not to the row: when row 1 of table 2 shows alarm 3,
  // the name resolves to "$BS8_alr_sel[3].2". After scrolling, the mark therefore moves along with
  // its alarm.
  return fmt("$BS8_alr_sel[@CO_$BS12_atblrow[%u].%u@].%u", static_cast<unsigned>(r), t, t);
}
std::string rowState(int32_t r, uint16_t t) {
  // For an empty row this resolves to "$BS8_alr_state[0].T", which emitRowEventP sets to "0";
  // emptyRow depends on that entry.
  return fmt("$BS8_alr_state[@CO_$BS12_atblrow[%u].%u@].%u", static_cast<unsigned>(r), t, t);
}
// A per-alarm CO of the alarm shown in row r: "$BS..[@CO_$BS12_atblrow[r].T@].T".
std::string rowField(const char* stem, int32_t r, uint16_t t) {
  return fmt("%s[@CO_$BS12_atblrow[%u].%u@].%u", stem, static_cast<unsigned>(r), t, t);
}
// A class CO of the alarm shown in row r, for its state when `member` takes one.
std::string classField(const char* stem, const char* member, int32_t r, uint16_t t, bool byState) {
  // Goes from row to alarm to class, with '#' around the inner reference and '@' around the outer
  // one. If row 1 of table 2 shows alarm 3 of class 7 in state 1, stem "$BS12_aclass" with member
  // "fcolor" and byState resolves to "$BS12_aclass[7]fcolor[1]". emitClassEventP writes that CO;
  // it has no table number, so tables share the class data.
  std::string name = fmt("%s[@CO_$BS32_alr_cla[#CO_$BS12_atblrow[%u].%u#].%u@]%s", stem, static_cast<unsigned>(r), t, t,
                         member);
  if (byState)
    name += fmt("[@CO_$BS8_alr_state[#CO_$BS12_atblrow[%u].%u#].%u@]", static_cast<unsigned>(r), t, t);
  return name;
}

const char* typeText(uint8_t type) {
  // The position is the alarm-alarmtype number of alm_ini.xml; numbers from 9 up give an empty
  // text.
  static const char* const TYPES[] = {"DIG=0", "DIG=1", "LOLO", "LO", "HI", "HIHI", "DEV-", "DEV+", "ROC"};
  return type < 9 ? TYPES[type] : "";
}

// The static-text key of an alarm: its group path and its alarm id (dynamic
// texts) or text id (language file), upper-cased.
std::string messageKey(const AlarmDefinition* d, uint32_t flags) {
  // Group "Line.Pump" with text id 12 gives "LINE.PUMP.12". When both text flags are set, the
  // dynamic texts win and the alarm id is used. The same key goes into the message COs and the
  // message dialog, so a change here affects both.
  std::string key = fmt("%s.%u", d->groupPath,
                        static_cast<unsigned>((flags & CDS_FLAG_DYNAMIC_TEXT) != 0 ? d->alarmId : d->textId));
  for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return key;
}

uint32_t sessionFlags() {
  // Without a session the flags read as 0, so callers fall back to the plain message texts.
  const CdsSession* s = CDSCONV_session();
  return s != nullptr ? s->flags : 0;
}
bool staticTexts() { return (sessionFlags() & (CDS_FLAG_DYNAMIC_TEXT | CDS_FLAG_LANGUAGE_FILE)) != 0; }

// ---------------------------------------------------------------- objects

// The element record made ready for one object of the table, in page coordinates.
CdsElement* part(int32_t x, int32_t y, int32_t w, int32_t h, bool interior, bool outline, const CdsRgb& fill) {
  // There is one element record, and each call resets it. Finish and write an object before
  // calling part() for the next; a pointer from an earlier call refers to the same record and
  // shows the new object's values.
  CdsElement* e = CDSCONV_element();
  CDSCONV_resetElement(1);
  // The coordinates passed in were already mapped to the page by layoutTable, so the frame is
  // removed to keep them from being mapped a second time.
  e->frame = nullptr;
  STR_copy(e->fontName, st.fontName[0] != '\0' ? st.fontName : "Arial", sizeof e->fontName);
  // A table without a font height keeps the height that the reset put into the record.
  if (st.fontHeight != 0) e->fontHeight = st.fontHeight;
  e->fontStyle = st.fontStyle;
  if (st.fontColorGiven) {
    e->fontColor = st.fontColor;
    e->style |= CDS_STYLE_FONT_COLOR;
  }
  e->style = (e->style & ~(CDS_STYLE_INTERIOR | CDS_STYLE_OUTLINE)) | (interior ? 1u : 2u) | (outline ? 4u : 0u);
  e->fillColor = fill;
  e->frameColor = {0, 0, 0};
  e->lineWidth = 1;
  e->x = to16(x), e->y = to16(y), e->width = to16(w), e->height = to16(h);
  return e;
}

void constantText(CdsElement* e, const char* text) {
  e->textKind = CDS_TEXT_CONSTANT;
  copyText(e->text, text, sizeof e->text);
}

void coText(CdsElement* e, const std::string& name) {
  e->textKind = CDS_TEXT_INTERNAL;
  copyText(e->text, name.c_str(), sizeof e->text);
}

// Rows hidden and blocked while they show no alarm.
Condition emptyRow(int32_t r, uint16_t t) { return when(compare(OP_LT, co(rowState(r, t)), str("1"))); }

// Hiding and blocking share one condition. The block keeps a press on an empty row from reaching
// its selection action, which would then address the entry of alarm 0.
void addEmptyRowRecords(Extras& x, int32_t r, uint16_t t) {
  x.actions.push_back({TRIG_REPAINT_CODE, ACTION_BLOCK, str(""), str(""), {}, emptyRow(r, t)});
  x.repaints.push_back({PROP_HIDDEN, str(""), emptyRow(r, t)});
}

// Extras live until the next object is written; one slot per object in turn.
Extras& freshExtras() {
  // Every caller gets the same static object. Calling this again before the current object is
  // written wipes the records that object still needs.
  static Extras extras;
  extras = Extras{};
  return extras;
}

// ---------------------------------------------------------------- alm_ini.xml

void loadAlarmDefinitions() {
  // Fills the session's class and alarm lists. The tags of alm_ini.xml arrive at the start, text
  // and end handlers below while the table is still open, which is why those handlers also know
  // "alarmclass" and "alarm".
  CdsSession* s = CDSCONV_session();
  if (s == nullptr) return;
  // The nested read names its own tags; the page's prefix must survive it.
  char prefix[sizeof s->tagPrefix];
  STR_copy(prefix, s->tagPrefix, sizeof prefix);
  ParseXML("alm_ini.xml", 0);
  STR_copy(s->tagPrefix, prefix, sizeof s->tagPrefix);
  // The definitions now live in the session's lists, and later tables of the session don't read
  // the file again, so its RAM disk copy can go.
  RD_deleteFile("alm_ini.xml");
  // The alarm texts join the static tags, so static.csv is loaded again when at least one tag was
  // written.
  if (CDSCONV_writeStaticTags() > 0) HTML_loadStaticCsv("static.csv");
}

void newClass() {
  CdsSession* s = CDSCONV_session();
  // Class records go into the session's list and come from heap 2, unlike the table records from
  // heap 3, because later tables of the session use them too. The list keeps the pointer: the text
  // callback goes on filling the record after it was appended.
  auto* c = static_cast<AlarmClassRecord*>(MU_allocHeap2(sizeof(AlarmClassRecord)));
  st.alarmClass = nullptr;
  if (s == nullptr || c == nullptr) return;
  std::memset(c, 0, sizeof *c);
  if (LL_append(&s->alarmClasses, c) != nullptr) st.alarmClass = c;
}

void newAlarm() {
  CdsSession* s = CDSCONV_session();
  // Built like a class record: appended while still empty and zeroed, then filled by alarmText
  // until the "alarm" end tag.
  auto* d = static_cast<AlarmDefinition*>(MU_allocHeap2(sizeof(AlarmDefinition)));
  st.alarm = nullptr;
  if (s == nullptr || d == nullptr) return;
  std::memset(d, 0, sizeof *d);
  if (LL_append(&s->alarmDefinitions, d) != nullptr) st.alarm = d;
}

AlarmClassRecord* findClass(int32_t id) {
  const CdsSession* s = CDSCONV_session();
  if (s == nullptr) return nullptr;
  int32_t i = 0;
  // Stops at the end of the chain or at the list's count, whichever comes first. With duplicate
  // ids the first class read wins.
  for (const ListNode* n = s->alarmClasses.head; n != nullptr && i < s->alarmClasses.count; n = n->next, ++i) {
    auto* c = static_cast<AlarmClassRecord*>(n->data);
    if (c != nullptr && c->id == id) return c;
  }
  return nullptr;
}

// The class's colours, names and bitmaps into its COs when the page opens.
void emitClassEventP(const AlarmClassRecord* c) {
  // Runs during loadAlarmDefinitions, before layoutTable has set the table's position and frame.
  // It therefore takes the position from the element record and maps it itself, with negative
  // coordinates raised to 0.
  const CdsElement* e = CDSCONV_element();
  int16_t x = std::max<int16_t>(e->x, 0), y = std::max<int16_t>(e->y, 0);
  CDSCONV_mapPoint(&x, &y, e->frame);
  const unsigned k = c->id;
  // These states index the colour and bitmap COs, and classField later looks them up with the
  // alarm's live state. colors[0..2] hold the text colours and colors[3..5] the backgrounds, both
  // in this order.
  static const int STATES[3] = {ALARM_STATE_INTO, ALARM_STATE_ACK, ALARM_STATE_OUTOF};
  std::vector<Step> steps;
  steps.push_back(step(write(TRIG_GAINED_FOCUS_CODE, co(fmt("$BS128_aclass[%u]name", k)), str(c->name))));
  for (int i = 0; i < 3; ++i)
    steps.push_back(step(write(TRIG_GAINED_FOCUS_CODE, co(fmt("$BS12_aclass[%u]fcolor[%d]", k, STATES[i])), str(c->colors[i]))));
  for (int i = 0; i < 3; ++i)
    steps.push_back(
        step(write(TRIG_GAINED_FOCUS_CODE, co(fmt("$BS12_aclass[%u]bcolor[%d]", k, STATES[i])), str(c->colors[3 + i]))));
  for (int i = 0; i < 3; ++i)
    steps.push_back(step(write(TRIG_GAINED_FOCUS_CODE, co(fmt("$BS128_aclass[%u]bitmap[%d]", k, STATES[i])), str(c->bitmaps[i]))));
  emitEventP(x, y, steps);
}

// ---------------------------------------------------------------- layout

void layoutTable(AlarmTableRecord* t) {
  // Runs at the "column-list" tag, before the columns' own tags are read. The column widths come
  // from a list gathered beforehand, because whether the table scrolls sideways must be known
  // before the first cell is written. Without that list the error is logged and the table is laid
  // out with no columns.
  t->columns = CDSCONV_nextColumnList();
  if (t->columns == nullptr) LOG_error(0, "CoDeSys: Critical Error in TableInfo\n");
  CdsElement* e = CDSCONV_element();
  st.frame = e->frame;
  // Font and colour must be saved before the first part() call below, which resets the record they
  // come from.
  STR_copy(st.fontName, e->fontName, sizeof st.fontName);
  st.fontStyle = e->fontStyle, st.fontHeight = e->fontHeight;
  st.fontColor = e->fontColor, st.fontColorGiven = (e->style & CDS_STYLE_FONT_COLOR) != 0;

  int16_t x = std::max<int16_t>(e->x, 0), y = std::max<int16_t>(e->y, 0);
  CDSCONV_mapPoint(&x, &y, st.frame);
  t->x = x, t->y = y;
  t->w = scaledX(e->width), t->h = scaledY(e->height);
  t->firstColumnWidth = scaledX(t->hasFirstColumn ? FIRST_COLUMN_WIDTH : 0);
  t->vScrollWidth = scaledX(t->vScrollWidth);
  t->hScrollHeight = scaledY(t->hScrollHeight);
  t->rowHeight = scaledY(t->rowHeight);
  // Without a row height the table has no rows; frame, header and status line stay.
  int32_t rows = t->rowHeight > 0 ? t->h / t->rowHeight : 0;
  // The header takes one row: height 200 with row height 20 gives 10 rows, 9 of them for alarms.
  // The status line is not taken off here; the row and scroll code subtracts two rows for it,
  // leaving 7.
  if (t->hasFirstRow && rows > 0) --rows;
  t->visibleRows = to16(rows);

  t->columnCount = t->columns != nullptr ? t->columns->columnCount : 0;
  const TableColumnInfo* head = t->columns != nullptr ? t->columns->head : nullptr;
  // Compares the summed column widths with the box and counts how many columns must leave on the
  // left until the rest fits. With a first column of 40, three columns of 100 and a box of 250,
  // the total is 341; dropping one column gives 241, so hSteps is 1.
  int32_t total = t->firstColumnWidth + 1;
  for (const TableColumnInfo* c = head; c != nullptr; c = c->next) total += scaledX(c->width);
  t->hSteps = 0;
  if (total > t->w) {
    // A box narrower than the first column alone scrolls past every column.
    int32_t k = 0;
    for (const TableColumnInfo* c = head; c != nullptr && total >= t->w; c = c->next, ++k) total -= scaledX(c->width);
    t->hSteps = to16(k);
  } else {
    // No horizontal scrollbar is needed, and with its height at 0 the later position sums need no
    // special case.
    t->hScrollHeight = 0;
  }

  CODESYSTEQWRITER_emitRectangle(part(t->x, t->y, t->w, t->h, true, false, FACE));

  const uint16_t T = t->number;
  if (t->hasFirstColumn) {
    int32_t top = t->y;
    if (t->hasFirstRow) {
      // Objects are one pixel larger than their step, here and in the columns, so that
      // neighbouring outlines fall on the same line instead of doubling.
      CdsElement* b = part(t->x, top, t->firstColumnWidth, t->rowHeight + 1, false, true, FACE);
      b->textAlignment = ALARM_ALIGN_CENTRE | ALARM_ALIGN_VCENTRE;
      CODESYSTEQWRITER_emitButton(b);
      top += t->rowHeight;
    }
    for (int32_t i = 0; i < t->visibleRows; ++i, top += t->rowHeight) {
      CdsElement* b = part(t->x, top, t->firstColumnWidth, t->rowHeight + 1, false, true, FACE);
      b->textAlignment = ALARM_ALIGN_CENTRE | ALARM_ALIGN_VCENTRE;
      // The row's number: i plus the scroll index, a text the resolver expands.
      b->textKind = CDS_TEXT_LANGUAGE_ID;
      copyText(b->text, fmt("%d+@COFF_$BS12_alm_rowind.%u@", static_cast<int>(i), T).c_str(), sizeof b->text);
      // Pressing the row's number addresses the same selection CO as pressing a cell in that row.
      // Rows count from 1 in the CO names, hence i + 1.
      CDSCONV_addAction(&b->actions, 2, CDS_TOKEN_CO, selection(i + 1, T).c_str(), CDS_TOKEN_CONST, "");
      Extras& x = freshExtras();
      addEmptyRowRecords(x, i + 1, T);
      arm(x, false);
      CODESYSTEQWRITER_emitButton(b);
    }
  }
  // The first column starts on the last pixel of the row-number column, so their outlines overlap:
  // x 10 and width 40 give 49. emitColumn moves this position on after each column.
  st.column->x = to16(t->x + t->firstColumnWidth - 1);
  // Until this is set, the end handler writes neither columns nor the closing events, because
  // positions and row count would be missing.
  t->laidOut = 1;
}

// ---------------------------------------------------------------- columns

void cellContent(CdsElement* cell, uint8_t type, int32_t r, uint16_t T) {
  // Chooses the per-alarm CO that a column type shows; the stems must match those emitDataEventP
  // writes. Type 0, the bitmap column, is handled by emitColumn before it gets here, and unknown
  // types show the alarm's number.
  switch (type) {
    case 1:
      coText(cell, rowField("$BS12_alr_date", r, T));
      copyText(cell->format, "%tu%d-%m-%Y", sizeof cell->format);
      break;
    case 2:
      coText(cell, rowField("$BS12_alr_time", r, T));
      copyText(cell->format, "%tu%X", sizeof cell->format);
      break;
    case 3: coText(cell, rowField("$BS32_alr_expr", r, T)); break;
    case 4: coText(cell, rowField("$BS32_alr_val", r, T)); break;
    case 5:
      if (staticTexts()) {
        // The cell shows the static text whose key the message CO holds.
        cell->textKind = CDS_TEXT_LANGUAGE_ID;
        copyText(cell->text,
                 fmt("@CO_$BS128_alr_msg[#CO_$BS12_atblrow[%u].%u#].%u@", static_cast<unsigned>(r), T, T).c_str(),
                 sizeof cell->text);
      } else {
        coText(cell, rowField("$BS128_alr_msg", r, T));
      }
      break;
    case 6: coText(cell, rowField("$BS8_alr_prio", r, T)); break;
    case 7: coText(cell, rowField("$BS12_alr_type", r, T)); break;
    case 8: coText(cell, classField("$BS128_aclass", "name", r, T, false)); break;
    case 9:
      // The live state indexes the names that emitRowEventP writes: state 1 shows INTO, 2 shows
      // ACK and 4 shows OUTOF.
      coText(cell, fmt("$BS8_alrstate[@CO_$BS8_alr_state[#CO_$BS12_atblrow[%u].%u#].%u@]", static_cast<unsigned>(r), T, T));
      break;
    case 10: coText(cell, rowField("$BS32_alr_tar", r, T)); break;
    case 11: coText(cell, rowField("$BS32_alr_tol", r, T)); break;
    default: coText(cell, rowName(r, T)); break;
  }
}

void emitColumn(AlarmTableRecord* t, AlarmColumnRecord* c) {
  // Columns are written in the order of their end tags. This index selects the column's width
  // offsets in emitScrollbars, so that order must match the column list layoutTable used.
  const int16_t index = t->nextColumn++;
  const int16_t w = scaledX(c->width);
  const int16_t x = c->x;
  const uint16_t T = t->number;
  auto offsets = [&](Extras& extras) {
    // Without horizontal scrolling the cells carry no offset records. Otherwise the x offset
    // depends on the scroll step alone and is shared by all columns, while the width offset also
    // depends on the column.
    if (t->hSteps <= 0) return;
    extras.repaints.push_back({PROP_X_OFFSET, co(fmt("$BS12_atblHSxOff[@COFF_$BS12_atblColInd.%u@].%u", T, T)), {}});
    extras.repaints.push_back(
        {PROP_W_OFFSET, co(fmt("$BS12_atblHSwOff[@COFF_$BS12_atblColInd.%u@][%d].%u", T, index, T)), {}});
  };

  int32_t top = t->y;
  if (t->hasFirstRow) {
    CdsElement* h = part(x, top, w + 1, t->rowHeight + 1, true, true, FACE);
    // The header follows the table's default alignment unless the column asks for its own; the
    // cells below use the column's alignment in either case.
    h->textAlignment = c->useAlignment ? c->alignment : t->alignment;
    CDSCONV_setCellText(c->text, index, t->textId);
    Extras& extras = freshExtras();
    offsets(extras);
    arm(extras, false);
    CODESYSTEQWRITER_emitButton(h);
    top += t->rowHeight;
  }
  for (int32_t r = 1; r <= t->visibleRows; ++r, top += t->rowHeight) {
    Extras& extras = freshExtras();
    const bool bitmap = c->type == 0;
    if (bitmap) {
      // The name of the class-bitmap CO for the row's state, then a button showing that CO's image.
      emitEventP(x, top,
                 {step(write(TRIG_REPAINT_CODE, co("alrm_tmp"),
                             {VK_LANG, classField("$BS128_aclass", "bitmap", r, T, true)}))});
    }
    CdsElement* cell = part(x, top, w + 1, t->rowHeight + 1, true, true, WHITE);
    cell->textAlignment = c->alignment;
    if (bitmap) {
      cell->style |= CDS_STYLE_BITMAP;
      cell->textKind = CDS_TEXT_WITH_INPUT;
      // Two lookups: alrm_tmp holds a CO name such as "$BS128_aclass[7]bitmap[1]", and the outer
      // reference reads the file name from that CO.
      copyText(cell->fileName, "@CO_#CO_alrm_tmp#@", sizeof cell->fileName);
    } else {
      cellContent(cell, c->type, r, T);
    }
    CDSCONV_addAction(&cell->actions, 2, CDS_TOKEN_CO, selection(r, T).c_str(), CDS_TOKEN_CONST, "");
    addEmptyRowRecords(extras, r, T);
    extras.repaints.push_back({PROP_TEXT_COLOR, co(classField("$BS12_aclass", "fcolor", r, T, true)), {}});
    extras.repaints.push_back({PROP_FILL_COLOR, co(classField("$BS12_aclass", "bcolor", r, T, true)), {}});
    // Must stay behind the unconditional class background for the same property, so that the
    // selection colour can replace it while the alarm is selected.
    extras.repaints.push_back({PROP_FILL_COLOR, str(t->selectionColor), when(compare(OP_EQ, co(selection(r, T)), str("1")))});
    offsets(extras);
    arm(extras, false);
    if (bitmap) CODESYSTEQWRITER_emitButton(cell);
    else CODESYSTEQWRITER_emitTextfield(cell);
  }
  // The next column starts on this column's last pixel, since the cells are w + 1 wide.
  c->x = to16(x + w);
}

// ---------------------------------------------------------------- finish

std::vector<AlarmDefinition*> tableAlarms(const AlarmTableRecord* t) {
  // An alarm's place in this vector plus one is its number in the COs. Functions that write or
  // read per-alarm COs must see the same order, so finishTable passes one vector to them all.
  std::vector<AlarmDefinition*> out;
  for (const ListNode* n = t->alarms.head; n != nullptr && static_cast<int32_t>(out.size()) < t->alarms.count; n = n->next)
    out.push_back(static_cast<AlarmDefinition*>(n->data));
  return out;
}

bool groupPasses(const AlarmTableRecord* t, const AlarmDefinition* d) {
  // The group must match in full and in case: a table for "Line" does not take alarms of
  // "Line.Pump".
  return is(t->group, "__ANY__") || is(t->group, d->groupPath);
}
bool priorityPasses(const AlarmTableRecord* t, const AlarmDefinition* d) {
  // Both limits count: 1 to 3 accepts priorities 1, 2 and 3.
  return d->priority >= t->lowestPriority && d->priority <= t->highestPriority;
}

int byKey(void* argument, void* a, void* b) {
  const auto* t = static_cast<const AlarmTableRecord*>(argument);
  // Alarms without a class get the key -1 and so sort before class 0 when ascending. The
  // comparison below is strict, so equal keys don't ask for a swap and the alarms keep their
  // order.
  auto key = [&](const void* p) -> int32_t {
    const auto* d = static_cast<const AlarmDefinition*>(p);
    if (t->sortColumn == 0) return d->priority;
    return d->alarmClass != nullptr ? d->alarmClass->id : -1;
  };
  return t->ascending ? key(a) > key(b) : key(a) < key(b);
}

// Picks the table's alarms from the session's definitions. The table's list refers to the
// session's records and doesn't own them, so a change to a definition shows in each table that
// lists it.
void collectAlarms(AlarmTableRecord* t) {
  CdsSession* s = CDSCONV_session();
  if (s == nullptr) return;
  auto each = [&](auto take) {
    int32_t i = 0;
    for (const ListNode* n = s->alarmDefinitions.head; n != nullptr && i < s->alarmDefinitions.count; n = n->next, ++i) {
      auto* d = static_cast<AlarmDefinition*>(n->data);
      if (d != nullptr && groupPasses(t, d) && priorityPasses(t, d) && take(d)) LL_append(&t->alarms, d);
    }
  };
  if (t->classFilter.count == 0) {
    each([](const AlarmDefinition*) { return true; });
  } else {
    int32_t i = 0;
    // With a class filter the definitions are walked once for each filter entry, so the result is
    // grouped in filter order. A class listed twice adds its alarms twice, and alarms without a
    // class are left out.
    for (const ListNode* f = t->classFilter.head; f != nullptr && i < t->classFilter.count; f = f->next, ++i) {
      const uint8_t id = *static_cast<const uint8_t*>(f->data);
      each([id](const AlarmDefinition* d) { return d->alarmClass != nullptr && d->alarmClass->id == id; });
    }
  }
  // Sorting must be done before the alarms get their numbers from tableAlarms. Other sort columns
  // leave the order as collected.
  if (t->alarms.count > 1 && (t->sortColumn == 0 || t->sortColumn == 1)) LL_bubbleSort(&t->alarms, byKey, t);
}

// Fills the per-alarm COs that the cells read through their row. Values fixed by the definition
// are written once when the page opens; date, time, expression value and state come from the
// controller and are copied at each repaint.
void emitDataEventP(const AlarmTableRecord* t, const std::vector<AlarmDefinition*>& alarms) {
  const uint16_t T = t->number;
  const uint32_t flags = sessionFlags();
  std::vector<Step> steps;
  int32_t a = 0;
  for (const AlarmDefinition* d : alarms) {
    ++a;
    auto open = [&](const char* pattern, const std::string& value) {
      steps.push_back(step(write(TRIG_GAINED_FOCUS_CODE, co(perAlarm(pattern, a, T)), str(value))));
    };
    open("$BS40_alr_img[%u].%u", "");
    steps.push_back(step(write(TRIG_REPAINT_CODE, co(perAlarm("$BS12_alr_date[%u].%u", a, T)),
                               ppo(alarmObject(d, "atdate.dwdate")))));
    // The controller's time value is divided by 1000 for the cell's time format: 3600000 becomes
    // 3600.
    steps.push_back(step(Record{TRIG_REPAINT_CODE, ACTION_OPERATION, co(perAlarm("$BS12_alr_time[%u].%u", a, T)),
                                str("DIV"), {ppo(alarmObject(d, "atdate.dwtime")), str("1000")}, {}}));
    open("$BS32_alr_expr[%u].%u", d->expression);
    steps.push_back(step(write(TRIG_REPAINT_CODE, co(perAlarm("$BS32_alr_val[%u].%u", a, T)),
                               d->expressionVariable[0] != '\0' ? ppo(d->expressionVariable) : str(""))));
    std::string message = d->message;
    // With static texts the CO holds a key and not the message, and cellContent then has the cell
    // look that key up.
    if ((flags & (CDS_FLAG_DYNAMIC_TEXT | CDS_FLAG_LANGUAGE_FILE)) != 0) message = messageKey(d, flags);
    open("$BS128_alr_msg[%u].%u", message);
    open("$BS8_alr_prio[%u].%u", std::to_string(d->priority));
    open("$BS12_alr_type[%u].%u", typeText(d->type));
    open("$BS32_alr_cla[%u].%u", d->alarmClass != nullptr ? std::to_string(d->alarmClass->id) : "");
    steps.push_back(
        step(write(TRIG_REPAINT_CODE, co(perAlarm("$BS8_alr_state[%u].%u", a, T)), ppo(alarmObject(d, "btstate")))));
    open("$BS32_alr_tar[%u].%u", d->target);
    open("$BS32_alr_tol[%u].%u", d->deadband);
  }
  emitEventP(t->x + 10, t->y + 10, steps);
}

void emitRowEventP(const AlarmTableRecord* t, const std::vector<AlarmDefinition*>& alarms, bool scrolling) {
  const uint16_t T = t->number;
  const int32_t count = static_cast<int32_t>(alarms.size());
  // Sorting needs at least two alarms and a row to show them in; otherwise neither the sort
  // settings nor the sort step is written.
  const bool sorted = count >= 2 && t->visibleRows >= 1;
  const std::string rowind = fmt("$BS12_alm_rowind.%u", T), maxrow = fmt("$BS12_alm_maxrow.%u", T);
  const std::string active = fmt("$BS12_alm_alarms.%u", T);
  std::vector<Step> steps;
  auto open = [&](const std::string& name, const std::string& value) {
    steps.push_back(step(write(TRIG_GAINED_FOCUS_CODE, co(name), str(value))));
  };
  open("$BS8_alrstate[1]", "INTO");
  open("$BS8_alrstate[2]", "ACK");
  open("$BS8_alrstate[4]", "OUTOF");
  // Gives the non-existent alarm 0 an inactive state, which is what makes empty rows hide
  // themselves.
  open(fmt("$BS8_alr_state[0].%u", T), "0");
  open(rowind, "0");
  // How many alarms fit: 9 visible rows with a status line give 7. It is never below 1.
  open(maxrow, std::to_string(std::max(1, t->visibleRows - 2 * t->hasStatusLine)));
  if (sorted) {
    open(fmt("$BS12_alm_size.%u", T), std::to_string(count));
    open(fmt("$BS12_alm_ascend.%u", T), std::to_string(t->ascending));
    open(fmt("$BS12_alm_sortBy.%u", T), std::to_string(t->sortColumn));
  }
  // The visible rows are emptied at each repaint before they are filled, so an alarm that went
  // inactive does not stay in its row.
  for (int32_t r = 1; r <= t->visibleRows; ++r)
    steps.push_back(step(write(TRIG_REPAINT_CODE, co(rowName(r, T)), str("0"))));
  steps.push_back(step(write(TRIG_REPAINT_CODE, co("$BS24_tmp0"), str("1"))));
  // The active alarms fill the rows in list order.
  int32_t m = 0;
  for (const AlarmDefinition* d : alarms) {
    ++m;
    // The temporary CO points at the next free row. With alarms 1 and 3 of three active, row 1
    // gets 1 and the pointer goes to 2, then row 2 gets 3 and it goes to 3. The write must come
    // before the increment, and both need the same condition, or inactive alarms would leave gaps.
    const Condition on = when(compare(OP_GT, ppo(alarmObject(d, "btstate")), str("0")));
    steps.push_back(step(write(TRIG_REPAINT_CODE, co(fmt("$BS12_atblrow[@CO_$BS24_tmp0@].%u", T)), str(std::to_string(m)), on)));
    steps.push_back(step(Record{TRIG_REPAINT_CODE, ACTION_INCREMENT, co("$BS24_tmp0"), str("1"), {}, on}));
  }
  if (scrolling) {
    // The pointer stands one past the last filled row, so taking 1 off gives the number of active
    // alarms.
    steps.push_back(step(Record{TRIG_REPAINT_CODE, ACTION_INCREMENT, co("$BS24_tmp0"), str("-1"), {}, {}}));
    steps.push_back(step(write(TRIG_REPAINT_CODE, co(active), co("$BS24_tmp0"))));
    // Scrolling returns to the top when the active alarms fit again, and in the next step also
    // when the first row to be shown has become empty, for example after many alarms have ended.
    steps.push_back(step(write(TRIG_REPAINT_CODE, co(rowind), str("0"), when(compare(OP_LE, co(active), co(maxrow))))));
    steps.push_back(step(write(TRIG_REPAINT_CODE, co(rowind), str("0"),
                               when(compare(OP_LE, co(fmt("$BS12_atblrow[1+@COFF_%s@].%u", rowind.c_str(), T)), str("0"))))));
  }
  // Has to sit between filling and scrolling: the steps below move the row numbers, and a sort
  // after them would work on a shifted list.
  if (sorted) steps.push_back(step(write(TRIG_REPAINT_CODE, co("LV_sort_atblrow"), str(std::to_string(T)))));
  if (scrolling) {
    // Moves the scrolled section up to row 1. With scroll index 2, row 1 takes entry 3 and entry 3
    // is cleared, then row 2 takes entry 4, and so on. Going upwards matters, because a cleared
    // entry is refilled by a later row. At index 0 source and target are the same row, so clearing
    // has to be skipped or the table would go blank.
    for (int32_t r = 1; r <= t->visibleRows; ++r) {
      const std::string source = fmt("$BS12_atblrow[%d+@COFF_%s@].%u", static_cast<int>(r), rowind.c_str(), T);
      steps.push_back(step(write(TRIG_REPAINT_CODE, co(rowName(r, T)), co(source))));
      steps.push_back(step(write(TRIG_REPAINT_CODE, co(source), str("0"), when(compare(OP_GT, co(rowind), str("0"))))));
    }
  }
  emitEventP(t->x, t->y, steps);
}

void emitCommitEventP(const AlarmTableRecord* t, const std::vector<AlarmDefinition*>& alarms) {
  // A table with neither commit variable gets no event at all.
  if (t->commitSelection[0] == '\0' && t->commitAll[0] == '\0') return;
  const uint16_t T = t->number;
  std::vector<Step> steps;
  if (t->commitSelection[0] != '\0') {
    const Operand commit = ppo(t->commitSelection);
    int32_t a = 0;
    for (const AlarmDefinition* d : alarms) {
      const std::string sel = perAlarm("$BS8_alr_sel[%u].%u", ++a, T);
      // Acknowledges the selected alarms while the commit variable is 1. The selection is cleared
      // in the step after, since clearing it first would make this condition fail.
      steps.push_back(step(write(TRIG_REPAINT_CODE, ppo(alarmObject(d, "btoacknowledge")), str("1"),
                                 both(compare(OP_EQ, co(sel), str("1")), compare(OP_EQ, commit, str("1"))))));
      steps.push_back(step(write(TRIG_REPAINT_CODE, co(sel), str("0"), when(compare(OP_EQ, commit, str("1"))))));
    }
  }
  if (t->commitAll[0] != '\0') {
    const Operand commit = ppo(t->commitAll);
    for (const AlarmDefinition* d : alarms)
      steps.push_back(step(write(TRIG_REPAINT_CODE, ppo(alarmObject(d, "btoacknowledge")), str("1"),
                                 when(compare(OP_EQ, commit, str("1"))))));
  }
  emitEventP(t->x, t->y, steps);
}

void emitStatusLine(const AlarmTableRecord* t, const std::vector<AlarmDefinition*>& alarms) {
  if (!t->hasStatusLine) return;
  const int16_t S = scaledY(STATUS_HEIGHT), G = scaledX(STATUS_GAP);
  const int32_t bottom = t->y + t->h;
  const uint16_t T = t->number;
  CODESYSTEQWRITER_emitRectangle(part(t->x, bottom - S, t->w, S, true, false, FACE));
  // The line holds three wide buttons, two as wide as the first column, and six gaps. With width
  // 600, gap 30 and first column 40, B is (600 - 260) / 3 = 113.
  const int32_t B = (t->w - 2 * (3 * G + t->firstColumnWidth)) / 3;
  const struct {
    const char* text;
    int32_t width;
  } buttons[] = {{"Acknowledge", B}, {"Acknowledge All", B}, {"History", B}, {"Stop", t->firstColumnWidth},
                 {"Start", t->firstColumnWidth}};
  int32_t x = t->x + G;
  for (int i = 0; i < 5; ++i) {
    CdsElement* b = part(x, bottom - S + 2, buttons[i].width, S - 4, true, true, FACE);
    b->textAlignment = ALARM_ALIGN_CENTRE | ALARM_ALIGN_VCENTRE;
    constantText(b, buttons[i].text);
    Extras& extras = freshExtras();
    int32_t a = 0;
    for (const AlarmDefinition* d : alarms) {
      const Operand ack = ppo(alarmObject(d, "btoacknowledge"));
      const std::string sel = perAlarm("$BS8_alr_sel[%u].%u", ++a, T);
      // The acknowledge write must come before the one that clears the selection, because it is
      // conditional on it. The second button writes the acknowledge flag of each alarm without
      // looking at the selection.
      if (i == 0) {
        extras.actions.push_back(write(TRIG_MOUSE_UP_CODE, ack, str("1"), when(compare(OP_EQ, co(sel), str("1")))));
        extras.actions.push_back(write(TRIG_MOUSE_UP_CODE, co(sel), str("0")));
      } else if (i == 1) {
        extras.actions.push_back(write(TRIG_MOUSE_UP_CODE, ack, str("1")));
      }
    }
    arm(extras, !extras.actions.empty());
    CODESYSTEQWRITER_emitButton(b);
    x += buttons[i].width + G;
  }
}

// The vertical bar comes first because it settles vScrollWidth: set to 0 when there is no vertical
// scrolling, it lets the horizontal bar use the full width.
void emitScrollbars(AlarmTableRecord* t, int32_t alarmCount, bool scrolling) {
  const uint16_t T = t->number;
  const int16_t S = t->hasStatusLine ? scaledY(STATUS_HEIGHT) : 0;
  if (scrolling) {
    ScrollbarParams p{};
    copyText(p.variable, fmt("$BS12_alm_rowind.%u", T).c_str(), sizeof p.variable);
    p.variableKind = VK_CO;
    copyText(p.upperBound, "0", sizeof p.upperBound);
    // The highest scroll index: 20 alarms, 9 visible rows and a status line give 20 - 9 + 2 = 13,
    // so the last page shows alarms 14 to 20 in its 7 usable rows.
    copyText(p.lowerBound, std::to_string(alarmCount - t->visibleRows + 2 * t->hasStatusLine).c_str(),
             sizeof p.lowerBound);
    p.upperKind = p.lowerKind = VK_STRING;
    p.flags = SCROLLBAR_WHOLE_STEPS | SCROLLBAR_TRANSLUCENT;
    // The scrollbar writer gets no element and works on the shared record, so part() must be the
    // last call that sets it up before CDSCONV_emitScrollbar.
    CdsElement* e = part(t->x + t->w - t->vScrollWidth, t->y, t->vScrollWidth, t->h - S - t->hScrollHeight, true,
                         true, FACE);
    // Its input is blocked while every active alarm fits.
    CDSCONV_appendToken(&e->dynamics[CDS_PROP_DISABLE], fmt("$BS12_alm_alarms.%u", T).c_str(), CDS_TOKEN_CO);
    // The tokens are in postfix order: active count, row limit, then the operator.
    CDSCONV_appendToken(&e->dynamics[CDS_PROP_DISABLE], fmt("$BS12_alm_maxrow.%u", T).c_str(), CDS_TOKEN_CO);
    CDSCONV_appendToken(&e->dynamics[CDS_PROP_DISABLE], "<=", CDS_TOKEN_OP);
    CDSCONV_emitScrollbar(&p, nullptr);
  } else {
    t->vScrollWidth = 0;
  }
  if (t->hSteps <= 0) return;

  const std::string colind = fmt("$BS12_atblColInd.%u", T);
  std::vector<int32_t> widths;
  for (const TableColumnInfo* c = t->columns != nullptr ? t->columns->head : nullptr; c != nullptr; c = c->next)
    widths.push_back(scaledX(c->width));
  const int32_t N = std::min<int32_t>(t->hSteps, static_cast<int32_t>(widths.size()));
  const int32_t V = t->w - t->firstColumnWidth;
  std::vector<Step> steps;
  steps.push_back(step(write(TRIG_GAINED_FOCUS_CODE, co(colind), str("0"))));
  // One x offset for each scroll step, the negative width of the columns already scrolled away:
  // with widths of 100, step 0 gives 0 and step 1 gives -100.
  for (int32_t p = 0, sum = 0; p <= N; ++p) {
    steps.push_back(step(write(TRIG_GAINED_FOCUS_CODE, co(fmt("$BS12_atblHSxOff[%d].%u", static_cast<int>(p), T)),
                               str(std::to_string(-sum)))));
    if (p < static_cast<int32_t>(widths.size())) sum += widths[p];
  }
  for (int32_t p = 0; p <= N; ++p) {
    int32_t start = 0;
    // Shrinks cells that leave the view. With V 210 and three columns of 100, at step 0 the third
    // starts at 200 and gets 210 - 200 - 100 - 1 = -91, leaving 10 of its 101 pixels. At step 1
    // the first column gets -101 and vanishes, and the other two fit unchanged.
    for (int32_t c = 0; c < static_cast<int32_t>(widths.size()); ++c) {
      const int32_t width = widths[c];
      int32_t change = 0;
      if (c < p || start > V) change = -(width + 1);
      else if (start + width + 1 > V) change = V - start - width - 1;
      steps.push_back(step(write(TRIG_GAINED_FOCUS_CODE,
                                 co(fmt("$BS12_atblHSwOff[%d][%d].%u", static_cast<int>(p), static_cast<int>(c), T)),
                                 str(std::to_string(change)))));
      // Columns scrolled off to the left take no room, so the remaining ones are measured from the
      // left edge again.
      if (c >= p) start += width;
    }
  }
  emitEventP(t->x, t->y + t->h - STATUS_HEIGHT * t->hasStatusLine - t->hScrollHeight - 20, steps);

  ScrollbarParams p{};
  copyText(p.variable, colind.c_str(), sizeof p.variable);
  p.variableKind = VK_CO;
  // Here 0 is the lower bound and the last step the upper one, the reverse of the vertical bar,
  // whose index grows downwards.
  copyText(p.lowerBound, "0", sizeof p.lowerBound);
  copyText(p.upperBound, std::to_string(N).c_str(), sizeof p.upperBound);
  p.upperKind = p.lowerKind = VK_STRING;
  p.flags = SCROLLBAR_HORIZONTAL | SCROLLBAR_WHOLE_STEPS | SCROLLBAR_TRANSLUCENT;
  part(t->x, t->y + t->h - S - t->hScrollHeight, t->w - t->vScrollWidth, t->hScrollHeight, true, true, FACE);
  CDSCONV_emitScrollbar(&p, nullptr);
  // Fills the corner where the two bars meet, which neither of them covers.
  if (t->vScrollWidth > 0)
    CODESYSTEQWRITER_emitRectangle(part(t->x + t->w - t->vScrollWidth, t->y + t->h - t->hScrollHeight,
                                        t->vScrollWidth - 1, t->hScrollHeight - 2, true, false, FACE));
}

void finishTable(AlarmTableRecord* t) {
  // Runs at the table's end tag, when group, priority, class filter and sort settings have been
  // read. Collecting comes first, since the emitters below number the alarms by the resulting
  // order.
  collectAlarms(t);
  const std::vector<AlarmDefinition*> alarms = tableAlarms(t);
  const int32_t count = static_cast<int32_t>(alarms.size());
  // The same capacity that emitRowEventP and emitScrollbars work with; the three must agree, or
  // the scrollbar's range would not match the rows shown.
  const bool scrolling = count > t->visibleRows - 2 * t->hasStatusLine;
  emitDataEventP(t, alarms);
  emitRowEventP(t, alarms, scrolling);
  emitCommitEventP(t, alarms);
  emitStatusLine(t, alarms);
  emitScrollbars(t, count, scrolling);
}

// Horizontal or vertical alignment from a text, into the column once it has a
// text, else into the table's default.
void alignText(bool horizontal, const char* text) {
  // The column counts as having a text once "column-text" was read, and the "alarm-column" start
  // tag clears it. An alignment tag ahead of the column's text therefore changes the table's
  // default. The caller must have made sure that a table is open.
  uint8_t* target = st.column != nullptr && st.column->text[0] != '\0' ? &st.column->alignment : &st.table->alignment;
  if (horizontal) {
    *target = static_cast<uint8_t>(*target & ~(ALARM_ALIGN_CENTRE | ALARM_ALIGN_RIGHT));
    if (is(text, "center")) *target |= ALARM_ALIGN_CENTRE;
    else if (is(text, "right")) *target |= ALARM_ALIGN_RIGHT;
  } else if (is(text, "center")) {
    *target = static_cast<uint8_t>(*target + ALARM_ALIGN_VCENTRE);
  } else if (is(text, "bottom")) {
    *target = static_cast<uint8_t>(*target + ALARM_ALIGN_BOTTOM);
  }
}

void classText(AlarmClassRecord* c, const char* tag, const char* text) {
  static const char* const COLORS[6] = {"alarmclass-textcolor-into", "alarmclass-textcolor-ack",
                                        "alarmclass-textcolor-outof", "alarmclass-bgcolor-into",
                                        "alarmclass-bgcolor-ack",     "alarmclass-bgcolor-outof"};
  static const char* const BITMAPS[3] = {"alarmclass-bitmap-into", "alarmclass-bitmap-ack", "alarmclass-bitmap-outof"};
  if (is(tag, "alarmclass-name")) copyText(c->name, text, sizeof c->name);
  else if (is(tag, "alarmclass-id")) c->id = static_cast<uint8_t>(std::atoi(text));
  else if (is(tag, "alarmaction-alarm-event-flag") && is(CDSCONV_elementNameAt(1), "alarmaction type=\"message\""))
    c->messageFlag = CDSCONV_isTrue(text) ? 1 : 0;
  for (int i = 0; i < 6; ++i)
    if (is(tag, COLORS[i])) copyText(c->colors[i], text, sizeof c->colors[i]);
  for (int i = 0; i < 3; ++i)
    if (is(tag, BITMAPS[i])) {
      // Keeps the file name alone: "img\red.bmp" becomes "red.bmp", and a name without a backslash
      // is taken whole.
      const char* slash = std::strrchr(text, '\\');
      copyText(c->bitmaps[i], slash != nullptr ? slash + 1 : text, sizeof c->bitmaps[i]);
    }
}

void alarmText(AlarmDefinition* d, const char* tag, const char* text) {
  // The tag two levels up tells apart "var" and "const" entries, which have the same name under
  // the expression, the acknowledge variable, the target value and the deadband.
  const char* back2 = CDSCONV_elementNameAt(2);
  if (is(tag, "alarm-id")) {
    d->alarmId = std::atoi(text);
  } else if (is(tag, "alarm-text-id")) {
    d->textId = std::atoi(text);
  } else if (is(tag, "alarm-alarmtype")) {
    d->type = static_cast<uint8_t>(std::atoi(text));
  } else if (is(tag, "alarm-priority")) {
    d->priority = static_cast<int8_t>(std::atoi(text));
  } else if (is(tag, "alarm-alarmclass-id")) {
    // Resolved at once, so the class must come before the alarm in alm_ini.xml. An unknown id
    // leaves null, which the code using the class checks for.
    d->alarmClass = findClass(std::atoi(text));
  } else if (is(tag, "alarm-message")) {
    copyText(d->message, text, sizeof d->message);
  } else if (is(tag, "var") && tagIs(back2, "alarm-expression")) {
    char name[250];
    copyText(name, text, sizeof name);
    CDSCONV_lowerVariableName(name);
    CDSCONV_stripLeadingDot(name);
    copyText(d->expressionVariable, name, sizeof d->expressionVariable);
  } else if (is(tag, "var") && tagIs(back2, "alarm-ack-var")) {
    // ".alarmobject_12_5.member": the number after the first '_' from the 14th character on.
    const char* underscore = std::strlen(text) > 13 ? std::strchr(text + 13, '_') : nullptr;
    // For ".alarmobject_12_5.member" the search starts at "12_5.member" and finds the '_' before
    // 5, so the result is 5. Texts of 13 characters or less, or without a further '_', give 0.
    d->ackNumber = static_cast<uint8_t>(underscore != nullptr ? std::atoi(underscore + 1) : 0);
  } else if (is(tag, "expr-string") && st.inExpression) {
    copyText(d->expression, text, sizeof d->expression);
  } else if (is(tag, "const") && (tagIs(back2, "alarm-targetvalue") || tagIs(back2, "alarm-deadband"))) {
    copyText(tagIs(back2, "alarm-targetvalue") ? d->target : d->deadband, text, 8);
  } else if (is(tag, "alarm-alarmgroup-path")) {
    copyText(d->groupPath, text, sizeof d->groupPath);
  }
}

// Looks at the first four letters in any case; other texts, an empty one included, count as false.
bool flagText(const char* text) { return strncasecmp(text, "true", 4) == 0; }

// Works on a local copy because the two name helpers change their text in place. The target must
// hold at least 96 bytes.
void commonVariable(char* out, const char* text) {
  char name[250];
  copyText(name, text, sizeof name);
  CDSCONV_lowerVariableName(name);
  CDSCONV_stripLeadingDot(name);
  copyText(out, name, 96);
}

}  // namespace

// ---------------------------------------------------------------- handlers

int32_t CDSCONV_alarmTableStartElement(const char* tagIn) {
  if (tagIn == nullptr) return 0;
  char tag[256];
  copyText(tag, tagIn, sizeof tag);
  if (startsWith(tag, "element")) {
    // The table's own start tag always starts fresh records; an element inside it is ignored.
    if (!startsWith(tag, "element type=\"alarm-table")) return 0;
    st.table = static_cast<AlarmTableRecord*>(MU_allocHeap3(sizeof(AlarmTableRecord)));
    st.column = static_cast<AlarmColumnRecord*>(MU_allocHeap3(sizeof(AlarmColumnRecord)));
    // If either record is missing, the table stays null and the handlers pass over the rest of
    // this table.
    if (st.table == nullptr || st.column == nullptr) {
      st.table = nullptr;
      return 0;
    }
    LL_init(&st.table->alarms);
    st.table->alarms.allocator = MU_allocHeap3;
    // The alarms in this list belong to the session, so the list must not release them.
    st.table->alarms.releaser = nullptr;
    LL_init(&st.table->classFilter);
    st.table->classFilter.allocator = MU_allocHeap3;
    st.table->classFilter.releaser = nullptr;
    st.inExpression = 0;
    st.alarmClass = nullptr, st.alarm = nullptr;
    return 0;
  }
  AlarmTableRecord* t = st.table;
  if (t == nullptr) return 0;
  if (is(tag, "column-list")) {
    CdsSession* s = CDSCONV_session();
    // Only the session's first table loads the definitions, so the counter has to be tested before
    // the next line raises it. Loading must also come before layoutTable, because the class events
    // still need the element record that the layout resets.
    if (s != nullptr && s->alarmTableCounter == 0) loadAlarmDefinitions();
    if (s != nullptr) t->number = ++s->alarmTableCounter;
    layoutTable(t);
  } else if (tagIs(tag, "alarm-column")) {
    // The one column record is reused for every column. Its x is left alone on purpose, as it
    // carries the running position from one column to the next.
    st.column->text[0] = '\0';
    st.column->type = 0;
    st.column->width = 0;
    st.column->alignment = 0;
    st.column->useAlignment = 0;
  } else if (tagIs(tag, "alarmclass")) {
    newClass();
  } else if (tagIs(tag, "alarm")) {
    newAlarm();
  } else if (startsWith(tag, "variable") && !startsWith(tag, "variablelist")) {
    CDSCONV_quotedValue(1, tag, st.variable, sizeof st.variable);
  } else if (tagIs(tag, "alarm-expression")) {
    st.inExpression = 1;
  }
  return 0;
}

int32_t CDSCONV_alarmTableTextCallback(const char* text) {
  static const char* const COMMON[] = {"rect",          "font-height",      "font-weight",     "font-italic",
                                       "font-underline", "font-strike-out", "font-char-set",   "font-name",
                                       "font-color",    "fill-color-alarm", "fill-color",      "frame-color-alarm",
                                       "frame-color",   "has-inside-color", "has-frame-color", "line-width",
                                       "center",        "elem-id"};
  if (text == nullptr) return 0;
  char tag[CDS_NAME_RING_SIZE];
  copyText(tag, CDSCONV_elementNameAt(0), sizeof tag);
  // These tags are answered with 1 whether or not a table is open, and the table's own records
  // stay untouched.
  for (const char* c : COMMON)
    if (is(tag, c)) return 1;
  AlarmTableRecord* t = st.table;
  if (t == nullptr) return 0;
  AlarmColumnRecord* c = st.column;
  // Sizes are stored unscaled here and scaled once by layoutTable, so the tags for row size,
  // slider size, first column and first row have to come before "column-list" to take effect.
  if (is(tag, "text-id")) t->textId = std::atoi(text);
  else if (is(tag, "has-first-column")) t->hasFirstColumn = flagText(text);
  else if (is(tag, "has-first-row")) t->hasFirstRow = flagText(text);
  else if (is(tag, "has-status-line")) t->hasStatusLine = flagText(text);
  else if (is(tag, "row-size")) t->rowHeight = to16(std::atoi(text));
  else if (is(tag, "slider-size")) t->hScrollHeight = t->vScrollWidth = to16(std::atoi(text));
  else if (is(tag, "sort-ascending")) t->ascending = flagText(text);
  else if (is(tag, "sort-table-column")) t->sortColumn = static_cast<uint8_t>(std::atoi(text));
  else if (is(tag, "priority-from")) t->lowestPriority = to16(std::atoi(text));
  else if (is(tag, "priority-to")) t->highestPriority = to16(std::atoi(text));
  else if (is(tag, "selection-color")) copyText(t->selectionColor, text, sizeof t->selectionColor);
  else if (is(tag, "var") && tagIs(CDSCONV_elementNameAt(2), "expr-commit-selection"))
    commonVariable(t->commitSelection, text);
  else if (is(tag, "var") && tagIs(CDSCONV_elementNameAt(2), "expr-commit-all"))
    commonVariable(t->commitAll, text);
  else if (is(tag, "alarm-class-id")) {
    // An entry of the table's class filter, kept as a one-byte heap record that collectAlarms
    // reads back. It is a different tag from "alarm-alarmclass-id", which gives an alarm its
    // class.
    auto* id = static_cast<uint8_t*>(MU_allocHeap3(1));
    if (id != nullptr) {
      *id = static_cast<uint8_t>(std::atoi(text));
      LL_append(&t->classFilter, id);
    }
  } else if (is(tag, "alarm-group")) copyText(t->group, text, sizeof t->group);
  else if (is(tag, "column-text")) copyText(c->text, text, sizeof c->text);
  else if (is(tag, "column-size")) c->width = to16(std::atoi(text));
  else if (is(tag, "column-alarm-type")) c->type = static_cast<uint8_t>(std::atoi(text));
  else if (is(tag, "text-align-horz")) alignText(true, text);
  else if (is(tag, "text-align-vert")) alignText(false, text);
  else if (is(tag, "use-column-alignment")) c->useAlignment = flagText(text);
  else if (startsWith(tag, "alarmclass") || startsWith(tag, "alarmaction")) {
    if (st.alarmClass != nullptr) classText(st.alarmClass, tag, text);
  } else if (st.alarm != nullptr) {
    // Reached by tags that are neither the table's nor a class's, and used while an "alarm" tag of
    // alm_ini.xml is open.
    alarmText(st.alarm, tag, text);
  }
  return 0;
}

int32_t CDSCONV_alarmTableEndElement(const char* tag) {
  if (tag == nullptr) return 0;
  AlarmTableRecord* t = st.table;
  if (is(tag, "alarm-column")) {
    if (t != nullptr && t->laidOut) emitColumn(t, st.column);
  } else if (is(tag, "alarmclass")) {
    if (st.alarmClass != nullptr) emitClassEventP(st.alarmClass);
    st.alarmClass = nullptr;
  } else if (is(tag, "alarm")) {
    st.alarm = nullptr;
  } else if (is(tag, "alarm-expression")) {
    st.inExpression = 0;
  } else if (is(tag, "element")) {
    if (t != nullptr && t->laidOut) finishTable(t);
    // Also remembers a table that was never laid out; its alarm list is then empty and the dialog
    // gets no lines from it.
    if (t != nullptr) st.last = t;
    st.table = nullptr;
    st.column = nullptr;
    st.frame = nullptr;
    CDSCONV_resetElement(0);
    return 2;
  }
  return 0;
}

bool CDSCONV_alarmStaticText(const void* definition, CdsStaticTagSource* out) {
  const auto* d = static_cast<const AlarmDefinition*>(definition);
  // Supplies the same fields messageKey builds its key from, so the written static texts and the
  // keys in the message COs belong together. A null argument gives false and leaves the target
  // alone.
  if (d == nullptr || out == nullptr) return false;
  *out = {d->groupPath, d->alarmId, d->textId, d->message};
  return true;
}

void CDSCONV_resetAlarmTables() { st = State{}; }

// ---------------------------------------------------------------- message dialog

void CDSCONV_emitAlarmMessageDialog(CdsElement* e) {
  if (e == nullptr) return;
  // Null when no table has ended yet; the dialog is then written without any alarm lines.
  const AlarmTableRecord* t = st.last;
  const char* const HIDE = "$BS12_HideAlarmDlg";
  const char* const MESSAGES = "$BS512_alarmmsg";
  CdsDialogBox box{0, 0, 260, 200};
  CDSCONV_emitDialogFrame(e, &box, HIDE, 11);
  CDSCONV_emitDialogTitle(e, "Alarm");

  // Each alarm of a message class adds its line once when it becomes active.
  const uint32_t flags = sessionFlags();
  std::vector<Step> steps;
  steps.push_back(step(write(TRIG_GAINED_FOCUS_CODE, co(MESSAGES), str(""))));
  if (t != nullptr) {
    for (const AlarmDefinition* d : tableAlarms(t)) {
      if (d->alarmClass == nullptr || !d->alarmClass->messageFlag) continue;
      // The name is used twice: as the controller variable and as a CO remembering the state of
      // the last repaint.
      const std::string state = alarmObject(d, "btstate");
      Operand line = (flags & (CDS_FLAG_DYNAMIC_TEXT | CDS_FLAG_LANGUAGE_FILE)) != 0
                         ? Operand{VK_LANG, fmt("@HTML_%s@\n", messageKey(d, flags).c_str())}
                         : str(fmt("%s\n", d->message));
      // Adds the line when the state leaves 0: from 0 to 1 both conditions hold, from 1 to 2 the
      // remembered state is no longer 0. The step after stores the new state and must stay behind
      // this one, or the change would never be seen.
      steps.push_back(step(Record{TRIG_REPAINT_CODE, ACTION_APPEND, co(MESSAGES), std::move(line), {},
                                  both(compare(OP_NE, ppo(state), co(state)), compare(OP_EQ, co(state), str("0")))}));
      steps.push_back(step(write(TRIG_REPAINT_CODE, co(state), ppo(state))));
    }
  }
  // A non-empty message text is what opens the dialog, and this is tested at each repaint.
  steps.push_back(step(write(TRIG_REPAINT_CODE, co(HIDE), str("0"), when(compare(OP_NE, co(MESSAGES), str(""))))));
  emitEventP(box.x + 5, box.y + 5, steps);

  CDSCONV_resetDialogElement(e);
  e->x = to16(box.x + 5), e->y = to16(box.y + 25), e->width = to16(box.width - 10), e->height = to16(box.height - 60);
  e->style = (e->style & ~(CDS_STYLE_INTERIOR | CDS_STYLE_OUTLINE)) | 1u | 4u;
  e->fillColor = WHITE;
  coText(e, MESSAGES);
  CODESYSTEQWRITER_emitFileviewer(e);

  CDSCONV_resetDialogElement(e);
  // Centred below the text: x is (260 - 70) / 2 = 95 and y is 170, while the text area runs from
  // 25 to 165.
  e->x = to16(box.x + (box.width - 70) / 2), e->y = to16(box.y + box.height - 30), e->width = 70, e->height = 24;
  e->style = (e->style & ~(CDS_STYLE_INTERIOR | CDS_STYLE_OUTLINE)) | 1u | 4u;
  e->fillColor = FACE;
  e->textAlignment = ALARM_ALIGN_CENTRE | ALARM_ALIGN_VCENTRE;
  constantText(e, "OK");
  Extras& extras = freshExtras();
  // OK must empty the messages as well as hide the dialog; with text left over, the repaint step
  // above would open it again at once.
  extras.actions.push_back(write(TRIG_MOUSE_UP_CODE, co(MESSAGES), str("")));
  extras.actions.push_back(write(TRIG_MOUSE_UP_CODE, co(HIDE), str("1")));
  arm(extras, true);
  CODESYSTEQWRITER_emitButton(e);
  CODESYSTEQWRITER_writeVarint(21);  // the dialog's group ends
}
