/*
 * Turns alarm reply lines into rows and rows into display or export lines. A parser fills an
 * AlarmRow, ALR_rowTexts adds the language or BACnet texts, and the renderers write the finished
 * line. Until a row is rendered or copied, its text pointers borrow from the AlarmRowTexts passed
 * along with it, so that object has to outlive them. Row colours come from tables shared through
 * ALR_colours, which ALR_readColours has to fill before ALR_rowColour picks from them. For a full
 * history, ALR_copyRow detaches a row onto heap 1, and the sort orders the list by column tables
 * chosen by version.
 */
#include "history/alarm_rows.h"

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string_view>

#include "core/datetime.h"
#include "core/heap.h"
#include "core/str.h"
#include "data/co_store.h"
#include "data/sysvar.h"
#include "data/val_resolve.h"
#include "page/html_page.h"

namespace {

// Indexed by the value of parameter 1. ALR_bacnetName checks against the literal 30, so a change
// of length has to be made there too.
constexpr const char* kObjectTypes[30] = {
    "Analog Input",       "Analog Output",      "Analog Value",       "Binary Input",       "Binary Output",
    "Binary Value",       "Calendar",           "Command",            "Device",             "Event Enrollment",
    "File",               "Group",              "Loop",               "Multi State Input",  "Multi State Output",
    "Notification Class", "Program",            "Schedule",           "Averaging",          "Multi State Value",
    "Trend Log",          "Life Safety Point",  "Life Safety Zone",   "Accumulator",        "Pulse Converter",
    "Event Log",          "Global Group",       "Trendlog Multiple",  "Load Control",       "Structured View"};
constexpr const char* kEventTypes[12] = {"Change Of Bit String", "Change Of State", "Change Of Value",
                                         "Command Failure",      "Floating Limit",  "Out Of Range",
                                         "Complex Event Type",   "Deprecated",      "Change Of Life Safety",
                                         "Enumeration",          "Buffer Ready",    "Unsigned Range"};
// Serves parameters 4 and 5 alike, with the bound 6 repeated in ALR_bacnetName.
constexpr const char* kEventStates[6] = {"State Normal", "Fault",     "Off Normal",
                                         "High Limit",   "Low Limit", "Life Safety Alarm"};

// The order is fixed: ALR_readColours stores the colour of word i in state[set][i], and
// ALR_rowColour picks from there by the ALR_NO_STATE, ALR_ON_ACKED and related indices.
constexpr const char* kStateWords[5] = {"StateNoStateColor.", "StateOnAckedColor.", "StateOffAckedColor.",
                                        "StateOnNackedColor.", "StateOffNackedColor."};

// The fields of a line: separators in a row count as one, as strtok has it.
class Fields {
 public:
  // Works in place: the line is overwritten while it is split, and the returned fields point into
  // it, so they live only as long as the caller's buffer.
  Fields(char* line, char separator) : p_(line), sep_(separator) {}
  const char* next() {
    while (*p_ == sep_) ++p_;
    // Separators at the end of a line therefore give null, not an empty last field, and the
    // parsers take that as a missing field.
    if (*p_ == '\0') return nullptr;
    const char* start = p_;
    while (*p_ != '\0' && *p_ != sep_) ++p_;
    // At the end of the line the position stays on the terminator, so further calls keep returning
    // null.
    if (*p_ == sep_) *p_++ = '\0';
    return start;
  }

 private:
  char* p_;
  char sep_;
};

// A field that does not start with a number reads as 0; the parsers only reject missing fields,
// not malformed ones.
int32_t decimal(const char* field) { return static_cast<int32_t>(std::strtol(field, nullptr, 10)); }
uint32_t unsignedDecimal(const char* field) { return static_cast<uint32_t>(std::strtoul(field, nullptr, 10)); }
uint32_t hex(const char* field) { return static_cast<uint32_t>(std::strtoul(field, nullptr, 16)); }

// Cut to at most n bytes without splitting a UTF-8 character.
void cutText(std::string& text, size_t n) {
  // Past this test text[n] exists and is the first byte to be dropped. If it is a continuation
  // byte, the cut moves back to the start of its character: "aé" has 3 bytes, and a cut at 2 goes
  // back to 1 and leaves "a".
  if (text.size() <= n) return;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  text.resize(n);
}

// Needed wherever a row text becomes a std::string or string_view, since neither may be built from
// a null pointer.
const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

// First index of AlarmColours::state. The numbered lists are tested first, so they use set 2
// whatever their CGI version; reading and choosing colours both go through here and stay in step.
int colourSet(const AlarmListCtx* ctx) { return ctx->voduTarget ? 2 : ctx->cgiVersion == 2 ? 1 : 0; }

// Reads into a local first, so an undefined or incomplete value such as "10,20" leaves the earlier
// colour whole instead of half overwritten.
bool readRgb(const char* value, AlarmRgb* colour) {
  AlarmRgb read{};
  if (value == nullptr || std::sscanf(value, "%d,%d,%d", &read.r, &read.g, &read.b) != 3) return false;
  *colour = read;
  return true;
}

// ---- sort columns

enum class Field { Item, TypeId, Text, Extra, Group, GroupText, Prio, PrioText, On, Off, Acked, Count };
// What a sort column compares; the index matters only for Group and GroupText.
struct Column {
  Field field;
  int index;  // the group 0..9
};
// Column number N selects entry N-1, so moving an entry changes what an existing column number
// sorts by.
constexpr Column kColumnsV1[] = {{Field::Item, 0}, {Field::TypeId, 0}, {Field::Text, 0},
                                 {Field::On, 0},   {Field::Off, 0},    {Field::Acked, 0}};
constexpr Column kColumnsV2[] = {{Field::Item, 0},      {Field::TypeId, 0},   {Field::Text, 0},
                                 {Field::Group, 0},     {Field::GroupText, 0}, {Field::Group, 1},
                                 {Field::GroupText, 1}, {Field::Group, 2},     {Field::GroupText, 2},
                                 {Field::Prio, 0},      {Field::PrioText, 0},  {Field::On, 0},
                                 {Field::Off, 0},       {Field::Acked, 0},     {Field::Count, 0}};
// Version 2 of the numbered lists (the group in groupValue[0]).
constexpr Column kColumnsNumbered[] = {{Field::Item, 0}, {Field::TypeId, 0}, {Field::Prio, 0}, {Field::Group, 0},
                                       {Field::Text, 0}, {Field::On, 0},     {Field::Off, 0},  {Field::Acked, 0}};
// Follows the order in which renderV2 writes a wide row: groups 0 to 3 have a value and a text,
// groups 4 to 9 a text only. Keep the two in step.
constexpr Column kColumnsV22[] = {
    {Field::Item, 0},      {Field::TypeId, 0},    {Field::Text, 0},      {Field::Extra, 0},     {Field::Group, 0},
    {Field::GroupText, 0}, {Field::Group, 1},     {Field::GroupText, 1}, {Field::Group, 2},     {Field::GroupText, 2},
    {Field::Group, 3},     {Field::GroupText, 3}, {Field::GroupText, 4}, {Field::GroupText, 5}, {Field::GroupText, 6},
    {Field::GroupText, 7}, {Field::GroupText, 8}, {Field::GroupText, 9}, {Field::Prio, 0},      {Field::PrioText, 0},
    {Field::On, 0},        {Field::Off, 0},       {Field::Acked, 0},     {Field::Count, 0}};

// The CGI version is tested first, so a VODU target with another version than 2 still sorts by the
// version 1 table. The view refers to static tables, which is why columnAt may return a pointer
// into it.
std::basic_string_view<Column> columnsOf(const AlarmListCtx* ctx) {
  if (ctx->cgiVersion != 2) return {kColumnsV1, std::size(kColumnsV1)};
  if (ctx->voduTarget != 0) return {kColumnsNumbered, std::size(kColumnsNumbered)};
  if (ctx->listVersion < 22) return {kColumnsV2, std::size(kColumnsV2)};
  return {kColumnsV22, std::size(kColumnsV22)};
}

// Null stands both for a text the row lacks and for a column that holds no text; isText separates
// the two cases.
const char* textOf(const AlarmRow* row, const Column& c) {
  switch (c.field) {
    case Field::Text: return row->text;
    case Field::Extra: return row->extraText;
    case Field::GroupText: return row->groupText[c.index];
    case Field::PrioText: return row->prioText;
    default: return nullptr;
  }
}

// 64 bits hold signed 32-bit ids as well as full unsigned 32-bit times, so one comparison serves
// both without wrapping.
int64_t numberOf(const AlarmRow* row, const Column& c) {
  switch (c.field) {
    case Field::Item: return row->item;
    case Field::TypeId: return row->typeId;
    case Field::Group: return row->groupValue[c.index];
    case Field::Prio: return row->prio;
    case Field::On: return row->timeOn;
    case Field::Off: return row->timeOff;
    case Field::Acked: return row->acked;
    case Field::Count: return row->count;
    default: return 0;
  }
}

// Has to list the same fields as textOf. A text field left out here would be compared through
// numberOf, which gives 0 for both rows, and so would never sort.
bool isText(const Column& c) {
  return c.field == Field::Text || c.field == Field::Extra || c.field == Field::GroupText ||
         c.field == Field::PrioText;
}

// A sort's column, looked up once for all its comparisons.
struct SortJob {
  const Column* column;
  bool descending;
};

// Nonzero means that a belongs behind b. Sorting descending by on time, a=100 and b=200 gives 1,
// so the later alarm comes first.
int compareRows(const Column& c, bool descending, const AlarmRow* a, const AlarmRow* b) {
  // A positive column puts the larger value first.
  if (isText(c))
    return descending ? STR_lessThan(textOf(a, c), textOf(b, c)) : STR_greaterThan(textOf(a, c), textOf(b, c));
  const int64_t x = numberOf(a, c), y = numberOf(b, c);
  // Equal numbers give 0 in both directions, so neither row claims to belong behind the other.
  return descending ? (x < y ? 1 : 0) : (x > y ? 1 : 0);
}

int rowBehindJob(void* job, void* a, void* b) {
  auto* j = static_cast<SortJob*>(job);
  return compareRows(*j->column, j->descending, static_cast<const AlarmRow*>(a), static_cast<const AlarmRow*>(b));
}

// The sign carries only the direction: 3 and -3 both reach entry 2, which is the text in the
// version 1 table. Column 0 and numbers past the table give null, which callers have to test.
const Column* columnAt(const AlarmListCtx* ctx, int32_t column) {
  const auto columns = columnsOf(ctx);
  const int32_t n = column < 0 ? -column : column;
  if (n < 1 || n > static_cast<int32_t>(columns.size())) return nullptr;
  return &columns[static_cast<size_t>(n - 1)];
}

// The result is a terminated copy on heap 1, owned by the row copy. Null comes back for a null
// text and also when the heap is full, so a caller cannot tell a dropped text from an absent one.
char* heapCopy(const char* text, size_t limit) {
  if (text == nullptr) return nullptr;
  std::string copy = text;
  cutText(copy, limit);
  auto* out = static_cast<char*>(MU_allocHeap1(copy.size() + 1));
  if (out != nullptr) std::memcpy(out, copy.c_str(), copy.size() + 1);
  return out;
}

}  // namespace

// ---------------------------------------------------------------- parsing

bool ALR_parseLineV1(const AlarmListCtx* ctx, char* line, AlarmRow* row, AlarmRowTexts* texts) {
  // Both kinds start with five fields, but the first two differ: active lines carry type and
  // count, history lines item and type. The two times are hexadecimal, the other numbers decimal.
  Fields f(line, '\t');
  const char* v[11];
  for (int i = 0; i < 5; ++i)
    if ((v[i] = f.next()) == nullptr) return false;
  if (ctx->kind == ALR_KIND_ACTIVE) {
    row->typeId = decimal(v[0]);
    row->count = unsignedDecimal(v[1]);
  } else {
    row->item = decimal(v[0]);
    row->typeId = decimal(v[1]);
  }
  row->timeOn = hex(v[2]);
  row->timeOff = hex(v[3]);
  row->acked = decimal(v[4]) != 0 ? 1 : 0;
  // Active lines end here; only history lines can carry the BACnet parameters.
  if (ctx->kind == ALR_KIND_ACTIVE) return true;
  const char* marker = f.next();
  // The extra fields are optional: without the marker 20 the row is complete as it stands. Once
  // the marker is there, five numbers and a text must follow, or the whole line is refused.
  if (marker == nullptr || decimal(marker) != 20) return true;
  for (int i = 5; i < 11; ++i)
    if ((v[i] = f.next()) == nullptr) return false;
  AlarmExtraParams& p = texts->params;
  p.marker = 20;
  for (int i = 0; i < 5; ++i) p.param[i] = decimal(v[5 + i]);
  // The text is copied so that it no longer depends on the line buffer. The pointer is taken after
  // the assignment, because assigning may move the string's storage.
  texts->bacnet = v[10];
  p.text = texts->bacnet.data();
  row->extra = &p;
  return true;
}

bool ALR_parseLineV2(const AlarmListCtx* ctx, char* line, AlarmRow* row, AlarmRowTexts* texts) {
  Fields f(line, ';');
  const bool wide = ctx->version > 200;
  // Fields 0 to 10 are common to both widths; a wide line adds groups 3 to 9 in fields 11 to 17
  // and the extra text in field 18. Fields 7 and 9 have to be present but are not used.
  const int n = wide ? 19 : 11;
  const char* v[19];
  for (int i = 0; i < n; ++i)
    if ((v[i] = f.next()) == nullptr) return false;
  if (ctx->kind == ALR_KIND_ACTIVE)
    row->count = unsignedDecimal(v[0]);
  else
    row->item = decimal(v[0]);
  row->typeId = decimal(v[1]);
  for (int g = 0; g < 3; ++g) row->groupValue[g] = decimal(v[2 + g]);
  // Keeps the low 8 bits, so the result lies in 0 to 255 and a field of -1 becomes 255.
  row->prio = decimal(v[5]) & 0xFF;
  row->timeOn = hex(v[6]);
  row->timeOff = hex(v[8]);
  row->acked = decimal(v[10]) != 0 ? 1 : 0;
  // Group 3 comes from field 11 and group 9 from field 17. In narrow lines -1 marks the group as
  // absent, and ALR_rowTexts then looks up no text for it.
  for (int g = 3; g < 10; ++g) row->groupValue[g] = wide ? decimal(v[8 + g]) : -1;
  if (wide) {
    texts->extra = v[18];
    cutText(texts->extra, ALR_V2_TEXT_MAX);
    row->extraText = texts->extra.data();
  }
  return true;
}

// ---------------------------------------------------------------- texts

const char* ALR_bacnetName(int32_t parameter, int32_t value) {
  if (value < 0) return nullptr;
  // Parameter 2 has no table, so ALR_rowTexts prints it as a number, as it does with values beyond
  // the end of a table.
  switch (parameter) {
    case 1: return value < 30 ? kObjectTypes[value] : nullptr;
    case 3: return value < 12 ? kEventTypes[value] : nullptr;
    case 4:
    case 5: return value < 6 ? kEventStates[value] : nullptr;
    default: return nullptr;
  }
}

// Parameter p sets bit p and bit 0 stays free: with parameters 1 and 3 switched on the result is 2
// + 8 = 10.
uint32_t ALR_bacnetShown(AlarmListCtx* ctx) {
  uint32_t shown = 0;
  char word[32];
  for (int p = 1; p <= 5; ++p) {
    std::snprintf(word, sizeof word, "AlarmTextExtraParam%dOn.", p);
    if (ALR_readVarInt(ctx, word) == 1) shown |= 1u << p;
  }
  return shown;
}

// Runs after parsing and before rendering or copying. The BACnet text has precedence and is built
// even when the CSV text flag is off; otherwise that flag decides whether the language table is
// asked.
void ALR_rowTexts(AlarmListCtx* ctx, AlarmRow* row, AlarmRowTexts* texts) {
  const bool v2 = ctx->cgiVersion == 2;
  if (row->extra != nullptr && ALR_readVarInt(ctx, "AlarmMacroType.") == 20) {
    row->extra->shown = ALR_bacnetShown(ctx);
    std::string text = orEmpty(row->extra->text);
    // Only the leading text is cut, before the parameters are appended, so a long text cannot push
    // them out. With "Pump", parameter 1 = 8 and parameter 2 = 4, both shown, the result is "Pump
    // ; Device ; 4".
    cutText(text, ALR_BACNET_TEXT_MAX);
    char piece[64];
    for (int p = 1; p <= 5; ++p) {
      if ((row->extra->shown & (1u << p)) == 0) continue;
      const int32_t value = row->extra->param[p - 1];
      if (const char* name = ALR_bacnetName(p, value); name != nullptr)
        std::snprintf(piece, sizeof piece, " ; %s", name);
      else
        std::snprintf(piece, sizeof piece, " ; %d", value);
      text += piece;
    }
    texts->text = text;
    // Taken only after the last append, since each append may move the string's storage.
    row->text = texts->text.data();
    return;
  }
  // A null text is rendered as an empty column. Group and priority texts are not set on this path
  // and stay as the caller left them.
  if (ctx->csvTextFlag <= 0) {
    texts->text.clear();
    row->text = nullptr;
    return;
  }
  // Version 2 keys start with the list name, version 1 keys with listNameVar. For a prefix "L" and
  // type 12 the key is "L_12".
  const char* list = v2 ? ctx->listName : ctx->listNameVar;
  char key[ALR_NAME_SIZE + 48];
  std::snprintf(key, sizeof key, "%s_%d", list, row->typeId);
  texts->text = orEmpty(HTML_getText(key));
  if (!v2) {
    row->text = texts->text.data();
    return;
  }
  cutText(texts->text, ALR_V2_TEXT_MAX);
  row->text = texts->text.data();
  // Group indices count from 0 but the keys from 1: value 5 in group 0 looks up "L_GRP1_5".
  for (int g = 0; g < 10; ++g) {
    if (row->groupValue[g] < 0) continue;
    std::snprintf(key, sizeof key, "%s_GRP%d_%d", list, g + 1, row->groupValue[g]);
    texts->group[g] = orEmpty(HTML_getText(key));
    cutText(texts->group[g], ALR_V2_TEXT_MAX);
    row->groupText[g] = texts->group[g].data();
  }
  if (row->prio >= 0) {
    std::snprintf(key, sizeof key, "%s_PRIO_%d", list, row->prio);
    texts->prio = orEmpty(HTML_getText(key));
    cutText(texts->prio, ALR_V2_TEXT_MAX);
    row->prioText = texts->prio.data();
  }
}

// ---------------------------------------------------------------- colours

void ALR_readColours(AlarmListCtx* ctx) {
  // Writes into the shared tables and does not clear them first, so an entry whose variable is
  // undefined or unreadable keeps the colour it had.
  AlarmColours& c = ALR_colours();
  const int set = colourSet(ctx);
  for (int i = 0; i < 5; ++i) readRgb(ALR_readVar(ctx, kStateWords[i]), &c.state[set][i]);
  if (ctx->cgiVersion != 2) return;
  struct Table {
    const char* word;
    AlarmRgb* entries;
    int size;
  };
  const Table named[] = {{"PrioColor[", c.prio, ALR_COLOR_TABLE_SIZE},
                         {"Grp1Color[", c.grp[0], ALR_COLOR_TABLE_SIZE},
                         {"Grp2Color[", c.grp[1], ALR_COLOR_TABLE_SIZE},
                         {"Grp3Color[", c.grp[2], ALR_COLOR_TABLE_SIZE}};
  // Numbered lists: a group table of 32 and a prio table of 8.
  const Table numbered[] = {{"GroupColor[", c.numberedGroup, ALR_COLOR_TABLE_SIZE}, {"PrioColor[", c.numberedPrio, 8}};
  const bool vodu = ctx->voduTarget != 0;
  // Start and end have to be chosen by the same flag, since the two arrays differ in length.
  for (const Table* t = vodu ? numbered : named; t != (vodu ? std::end(numbered) : std::end(named)); ++t) {
    for (int i = 0; i < t->size; ++i) {
      const char* resolved = VAL_resolveName(ALR_varNameIndexed(ctx, t->word, i));
      const char* value = resolved != nullptr ? CO_getValueIfExists(resolved) : nullptr;
      // The first undefined index ends the table: if entry 3 is missing, entries 4 and up are not
      // read. A value that is defined but malformed is only skipped, and the loop goes on.
      if (value == nullptr) break;
      readRgb(value, &t->entries[i]);
    }
  }
}

// The result is never null and points into the shared tables, so the next ALR_readColours may
// change the colour behind it.
const AlarmRgb* ALR_rowColour(const AlarmListCtx* ctx, const AlarmRow* row) {
  AlarmColours& c = ALR_colours();
  const AlarmRgb* state = c.state[colourSet(ctx)];
  // Numbered lists have their own meaning of the mode: 1 colours by group, 2 by priority. Other
  // modes and values outside the table take the no-state colour.
  if (ctx->voduTarget != 0 && ctx->cgiVersion == 2 && ctx->colourMode != 0) {
    if (ctx->colourMode == 1 && row->group < ALR_COLOR_TABLE_SIZE) return &c.numberedGroup[row->group];
    if (ctx->colourMode == 2 && row->prio >= 0 && row->prio < 8) return &c.numberedPrio[row->prio];
    return &state[ALR_NO_STATE];
  }
  if (ctx->cgiVersion == 2 && ctx->colourMode != 0) {
    int32_t index = -1;
    const AlarmRgb* table = nullptr;
    // Modes 1 to 3 choose a group: mode 2 uses groupValue[1] with the table filled from
    // "Grp2Color[". Mode 4 uses the priority.
    if (ctx->colourMode >= 1 && ctx->colourMode <= 3) {
      index = row->groupValue[ctx->colourMode - 1];
      table = c.grp[ctx->colourMode - 1];
    } else if (ctx->colourMode == 4) {
      index = row->prio;
      table = c.prio;
    }
    return table != nullptr && index >= 0 && index < ALR_COLOR_TABLE_SIZE ? &table[index] : &state[ALR_NO_STATE];
  }
  // Reached with colour mode 0 or a CGI version other than 2. An off time outranks the on time, so
  // an alarm that has gone shows an off colour even though its on time is still set.
  if (row->timeOn == 0 && row->timeOff == 0) return &state[ALR_NO_STATE];
  if (row->timeOff != 0) return &state[row->acked ? ALR_OFF_ACKED : ALR_OFF_NACKED];
  return &state[row->acked ? ALR_ON_ACKED : ALR_ON_NACKED];
}

void ALR_appendColourColumn(std::string& out, const AlarmRgb* colour) {
  char text[48];
  // Three integers of up to 11 characters, the fixed characters and the terminator make 42 bytes,
  // so 48 hold even extreme values.
  std::snprintf(text, sizeof text, "#sbc;%d,%d,%d\t", colour->r, colour->g, colour->b);
  out += text;
}

// ---------------------------------------------------------------- formats

std::string ALR_timeText(uint32_t seconds, bool utc) {
  if (seconds == 0) return "--";
  std::tm tm{};
  const auto t = static_cast<time_t>(seconds);
  if (utc) {
    if (gmtime_r(&t, &tm) == nullptr) return "--";
  } else {
    const std::tm* local = DT_breakDownTime(seconds);
    if (local == nullptr) return "--";
    tm = *local;
  }
  const int32_t layout = SV_dateTimeLayout();
  char date[DT_TEXT_SIZE], time[DT_TEXT_SIZE];
  DT_formatDate(date, sizeof date, tm, layout);
  DT_formatTime(time, sizeof time, tm, layout);
  // With these four layouts date and time follow each other without a blank.
  const bool joined = layout == 15 || layout == 17 || layout == 25 || layout == 26;
  return std::string(date) + (joined ? "" : " ") + time;
}

std::string ALR_exportField(std::string_view text, char separator) {
  // The closing '\0' ends the set for find_first_of and is not itself searched for. As an example
  // of the quoting, 5" pipe becomes "5"" pipe".
  const char special[] = {separator, '"', '\n', '\r', '\0'};
  if (text.find_first_of(special) == std::string_view::npos) return std::string(text);
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

const char* ALR_stateText(const AlarmRow* row) {
  // The on time alone decides here: without it the row reads "--", whatever its off time or
  // acknowledgement.
  if (row->timeOn == 0) return "--";
  return row->acked ? "ACK" : "NAK";
}

namespace {

// Numbered lists are always shown in UTC; the other lists follow DT_getLocalTime, where 0 selects
// UTC as well.
std::string timeOf(const AlarmListCtx* ctx, uint32_t seconds) {
  return ALR_timeText(seconds, ctx->voduTarget != 0 || DT_getLocalTime() == 0);
}

// The format must hold exactly one %lld, because the value is passed as long long whatever the
// field's own type.
void appendInt(std::string& out, const char* format, int64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, format, static_cast<long long>(value));
  out += text;
}

void renderV1(const AlarmListCtx* ctx, const AlarmRow* row, bool history, bool markup, std::string& out) {
  const size_t start = out.size();
  if (markup) ALR_appendColourColumn(out, ALR_rowColour(ctx, row));
  if (history) appendInt(out, "%lld\t", row->item);
  appendInt(out, "%lld\t", row->typeId);
  std::string_view text = orEmpty(row->text);
  // Rows were lines of 255 bytes: a long text gives way to the fields after it.
  const size_t rowLength = out.size() - start;
  // Each pair adds up to 255: 51 + 204 and 61 + 194. Active rows reserve more, as they also carry
  // the count. With 5 bytes already in an active row, a text of 200 gives 5 + 200 + 61 = 266, so
  // it is cut to 194 - 5 = 189 and the sum is 255 again. The colour column counts towards those
  // first bytes.
  const size_t reserve = history ? 51 : 61, keep = history ? 204 : 194;
  if (rowLength + text.size() + reserve > 255) text = text.substr(0, keep > rowLength ? keep - rowLength : 0);
  out += text;
  out += '\t';
  out += timeOf(ctx, row->timeOn);
  out += '\t';
  out += timeOf(ctx, row->timeOff);
  out += '\t';
  out += ALR_stateText(row);
  if (!history) appendInt(out, "\t%lld", row->count);
  out += '\n';
}

// Version 2: the texts in the order they give way when the row is too long.
enum TextSlot { kGroup1 = 9, kPrioText = 10, kExtra = 11, kAlarmText = 12, kSlots = 13 };

// `separator` quotes the texts for an export with that separator; 0 for the screen.
void renderV2(const AlarmListCtx* ctx, const AlarmRow* row, bool history, bool colourColumn, char separator,
              std::string& out) {
  // The same limit as in columnsOf, so the columns written and the columns offered for sorting
  // change together.
  const bool wide = ctx->listVersion >= 22;
  std::string_view texts[kSlots];
  // Stored in reverse, so that group 9 lands in slot 0 and is the first to be shortened.
  for (int g = 0; g < 10; ++g) texts[kGroup1 - g] = orEmpty(row->groupText[g]);
  texts[kPrioText] = orEmpty(row->prioText);
  texts[kExtra] = wide ? orEmpty(row->extraText) : "";
  texts[kAlarmText] = orEmpty(row->text);
  auto group = [&](int g) -> std::string_view& { return texts[kGroup1 - g]; };

  auto text = [&](std::string& line, std::string_view t) {
    if (separator != 0)
      line += ALR_exportField(t, separator);
    else
      line += t;
  };
  // Writes the whole line from the current texts, so it can simply run again after they were cut.
  // It adds to the string it is given, which is why the line is cleared before each new run.
  auto build = [&](std::string& line) {
    if (colourColumn) ALR_appendColourColumn(line, ALR_rowColour(ctx, row));
    if (history) appendInt(line, "%lld\t", row->item);
    appendInt(line, "%lld\t", row->typeId);
    text(line, texts[kAlarmText]);
    line += '\t';
    if (!wide) {
      for (int g = 0; g < 3; ++g) {
        appendInt(line, "%lld\t", row->groupValue[g]);
        text(line, group(g));
        line += '\t';
      }
    } else {
      text(line, texts[kExtra]);
      line += '\t';
      // Only the first four groups show their value beside the text; the remaining six show the
      // text alone.
      for (int g = 0; g < 4; ++g) {
        appendInt(line, "%lld\t", row->groupValue[g]);
        text(line, group(g));
        line += '\t';
      }
      for (int g = 4; g < 10; ++g) {
        text(line, group(g));
        line += '\t';
      }
    }
    appendInt(line, "%lld\t", row->prio);
    text(line, texts[kPrioText]);
    line += '\t';
    line += timeOf(ctx, row->timeOn);
    line += '\t';
    line += timeOf(ctx, row->timeOff);
    line += '\t';
    line += ALR_stateText(row);
    if (!history) appendInt(line, "\t%lld", row->count);
    line += '\n';
  };

  std::string line;
  build(line);
  // Quoting may leave a cut line still long: cut again (each round cuts more).
  for (int round = 0; round < 4 && line.size() > ALR_V2_ROW_MAX; ++round) {
    // Group texts from the tenth down give way first, the alarm text last.
    size_t over = line.size() - ALR_V2_ROW_MAX;
    // Each text gives up what it can until nothing is left over. With 50 bytes too many, a 30-byte
    // text in slot 0 is emptied and leaves 20, then a 100-byte text in slot 1 is cut to 80 and the
    // rest stays whole.
    for (int slot = 0; slot < kSlots && over > 0; ++slot) {
      std::string_view& t = texts[slot];
      size_t keep = t.size() > over ? t.size() - over : 0;
      while (keep > 0 && (static_cast<unsigned char>(t[keep]) & 0xC0) == 0x80) --keep;
      // Stepping back to a character boundary can remove more bytes than were asked for; without
      // the minimum the unsigned count would wrap around to a huge number.
      over -= std::min(over, t.size() - keep);
      t = t.substr(0, keep);
    }
    line.clear();
    build(line);
  }
  out += line;
}

}  // namespace

void ALR_renderRow(AlarmListCtx* ctx, const AlarmRow* row, int32_t kind, bool markup, std::string& out) {
  const bool history = kind != ALR_KIND_ACTIVE;
  if (ctx->cgiVersion == 2)
    renderV2(ctx, row, history, markup || history, 0, out);
  else
    renderV1(ctx, row, history, markup, out);
}

void ALR_renderExportRowV2(AlarmListCtx* ctx, const AlarmRow* row, std::string& out) {
  // Passing the TAB as separator is what turns the quoting on; the screen rows pass 0 and keep
  // their texts as they are.
  renderV2(ctx, row, true, false, '\t', out);
}

// ---------------------------------------------------------------- full histories

AlarmRow* ALR_copyRow(const AlarmListCtx* ctx, const AlarmRow* row) {
  auto* copy = static_cast<AlarmRow*>(MU_allocHeap1(sizeof(AlarmRow)));
  if (copy == nullptr) return nullptr;
  *copy = *row;
  const bool v2 = ctx->cgiVersion == 2;
  // After the plain assignment the copy still shares the source row's pointers. Each one has to be
  // replaced here, or it would dangle once the block's texts are reused; a pointer field added to
  // AlarmRow needs the same treatment.
  copy->text = heapCopy(row->text, v2 ? ALR_V2_TEXT_MAX : 4096);
  copy->extraText = heapCopy(row->extraText, ALR_V2_TEXT_MAX);
  copy->prioText = heapCopy(row->prioText, ALR_V2_TEXT_MAX);
  for (int g = 0; g < 10; ++g) copy->groupText[g] = heapCopy(row->groupText[g], ALR_V2_TEXT_MAX);
  // Cleared first, so that a version 2 row or a failed allocation leaves null and not the borrowed
  // pointer.
  copy->extra = nullptr;
  if (!v2 && row->extra != nullptr) {
    auto* extra = static_cast<AlarmExtraParams*>(MU_allocHeap1(sizeof(AlarmExtraParams)));
    if (extra != nullptr) {
      *extra = *row->extra;
      extra->text = heapCopy(row->extra->text, 4096);
      copy->extra = extra;
    }
  }
  return copy;
}

int32_t ALR_sortColumnCount(const AlarmListCtx* ctx) { return static_cast<int32_t>(columnsOf(ctx).size()); }

// Uses the same comparison as ALR_sortRows, so a row placed by it agrees with a list sorted by the
// same column. An unknown column gives 0, which means no row belongs behind another.
int ALR_rowBehind(const AlarmListCtx* ctx, int32_t column, const AlarmRow* a, const AlarmRow* b) {
  const Column* c = columnAt(ctx, column);
  return c != nullptr ? compareRows(*c, column > 0, a, b) : 0;
}

int32_t ALR_sortRows(AlarmListCtx* ctx, int32_t column) {
  const Column* c = columnAt(ctx, column);
  if (c == nullptr) return 0;
  // Column 1 sorts by item with the largest first, -1 with the smallest first.
  SortJob job{c, column > 0};
  return LL_mergeSort(&ctx->rows, rowBehindJob, &job);
}
