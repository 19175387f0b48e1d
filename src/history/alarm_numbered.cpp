/*
 * Talks to the alarm services "alarm.exe" and "alarm2.exe" through numbered lists: a list is
 * opened by name, and the number the reply gives leads every later query on it. At each draw the
 * update opens the list if needed, runs a pending page action, compares page variables and a
 * change counter with the values kept in the context, and requests rows only when something
 * differs. A reply is parsed line by line into rows, rendered into the macro text and, for a full
 * history, also appended to a row list that the export walks. The context carries the paging state
 * between draws, and a change counter of -1 in it forces a new load.
 */
#include "history/alarm_numbered.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/config_record.h"
#include "core/heap.h"
#include "core/log.h"
#include "core/str.h"
#include "core/trace.h"
#include "data/co_store.h"
#include "data/ppo_store.h"
#include "history/alarm_cgi.h"
#include "history/alarm_named.h"
#include "history/alarm_rows.h"
#include "history/asv_texts.h"
#include "net/cl_request.h"
#include "page/html_page.h"

namespace {

// Registers a process variable of the page; a new one makes the refresh send its
// list again.
void watchTag(const char* name) {
  // The list is marked as changed only for a name not registered yet; marking it at every call
  // would make the refresh send the list each time.
  if (PPO_find(name) != nullptr) return;
  PPO_registerName(name);
  PPO_markListChanged();
}

}  // namespace

// Returns the number in the reply. INT32_MIN means that the request failed or brought no number,
// while another negative value is the service's own code, logged and passed on, so callers must
// test both. `reply` needs room for 256 bytes.
int32_t ALR_sendNumbered(int32_t cgiVersion, const char* query, char* reply) {
  reply[0] = '\0';
  const int kind = cgiVersion == 2 ? cl_kind::Alarm2 : cl_kind::Alarm;
  const char* path = cgiVersion == 2 ? "alarm2.exe" : "alarm.exe";
  if (CL_requestLocked(nullptr, kind, query, reply, 256) == 0) {
    LOG_error(0, ".../%s?%s failed!\n", path, query);
    return INT32_MIN;
  }
  // The service answers every command with a number (a list, a counter, the rows it
  // hit): a reply that is none (empty, a login page, an error text) is a failure,
  // never a 0 that would read as done.
  int32_t number = 0;
  if (!ALR_lastReplyNumber(&number)) {
    LOG_error(0, ".../%s?%s failed!\n", path, query);
    LOG_print(1, " the reply: %s\n", LOG_excerpt(CL_cgiReply(), static_cast<size_t>(CL_cgiReplyLength())).c_str());
    return INT32_MIN;
  }
  if (number < 0) LOG_error(number, ".../%s?%s failed!\n", path, query);
  return number;
}

// Reads the list name through the variable named in `listNameValue`, keeps a copy for the caller
// and opens the list under it. Returns the list number, zero or more, or -1 for any failure.
int32_t ALR_openNumbered(const NumberedOpen& o) {
  if (o.listNameValue == nullptr) {
    LOG_error(0, "Failed to get alarm list name; undefined container!\n %s\n", o.variableName);
    return -1;
  }
  char name[256] = {};
  if (CL_readValText(nullptr, o.listNameValue, name, sizeof name) == 0) {
    LOG_error(0, "Failed to read alarm list name!\n %s\n", o.listNameValue);
    return -1;
  }
  // The name ends at the first CR or LF; a value that starts with a line break therefore counts as
  // empty and is refused below.
  name[std::strcspn(name, "\r\n")] = '\0';
  if (name[0] == '\0') {
    LOG_error(0, "%s", "Alarm list name is empty!\n");
    return -1;
  }
  const size_t length = std::strlen(name);
  // The caller's buffer is used again while the name fits. The capacity counts the terminator, so
  // a name of 7 characters needs 8.
  if (*o.controllerName == nullptr || *o.capacity < length + 1) {
    auto* copy = static_cast<char*>(MU_allocHeap1(length + 1));
    if (copy == nullptr) {
      LOG_error(0, "%s", "Out of memory to store alarm list name!\n");
      return -1;
    }
    *o.controllerName = copy;
    *o.capacity = static_cast<uint32_t>(length + 1);
  }
  std::memcpy(*o.controllerName, name, length + 1);
  // The name goes into the query encoded: it can add no parameter of its own.
  const std::string query = "open&" + ALR_encodeValue(name);
  const int32_t number = ALR_sendNumbered(o.cgiVersion, query.c_str(), o.reply);
  if (number == INT32_MIN || number < 0) return -1;
  // Only version 2 has a status tag. Once it is watched, ALR_updateNumberedList can read the
  // change counter from the page's process values instead of sending a "sta" request at each draw.
  if (o.cgiVersion == 2) {
    char tag[64];
    std::snprintf(tag, sizeof tag, "NT-Alarm2,%d,sta", number);
    watchTag(tag);
    if (o.events) {
      std::snprintf(tag, sizeof tag, "NT-Alarm2,%d,sta,log", number);
      watchTag(tag);
      watchTag("SYS-Rtc,Date");
      watchTag("SYS-Rtc,Time");
    }
  }
  return number;
}

// ---------------------------------------------------------------- the update

namespace {

// The way from the page last shown to the one asked for; None means the same page is loaded again.
enum class Direction { None, Back, Forward };

// The last block reply of the active and history lists, to tell when it changed.
std::string lastBlock;
// Only this many leading characters of a reply are kept and compared, so a difference further on
// does not clear the selection.
constexpr size_t kLastBlockLimit = 16384;

const char* cgiName(const AlarmListCtx* ctx) { return ctx->cgiVersion == 2 ? "alarm2.exe" : "alarm.exe"; }

bool startsWith(std::string_view text, std::string_view lead) { return text.substr(0, lead.size()) == lead; }
// The size test has to come first: with a text shorter than the tail the unsigned subtraction
// would wrap and substr would throw.
bool endsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Shows progress as rows loaded over list size, for example "200 / 1500".
void writeFullSize(AlarmListCtx* ctx) {
  char text[48];
  std::snprintf(text, sizeof text, "%d / %d", ctx->rowsLoaded, ctx->listSize);
  ALR_writeVar(ctx, "AlarmsListSize.", text);
}

// Ends a full history load; with `nextLine` at 0 a later load starts from the beginning of the
// list.
void stopLoading(AlarmListCtx* ctx) {
  ctx->nextLine = 0;
  ALR_writeVar(ctx, "LoadAlrsAction.", "STOPLOADINGDATAS");
}

// Reads the list's settings from the page variables and opens it. On failure `listNumber` is -1,
// which makes the next update try again.
bool openList(AlarmListCtx* ctx) {
  if (ctx->kind == ALR_KIND_FULL) {
    ALR_writeVarInt(ctx, "SortAlrsColAction.", 0);
    ALR_writeVarInt(ctx, "SortAlrsColNr.", 0);
  }
  // The page goes back to 0 only when there was no valid list number. An open caused just by a
  // missing controller name keeps the page.
  if (ctx->listNumber == -1) {
    ctx->pageNr = 0;
    ALR_writeVarInt(ctx, "PageNr.", 0);
  }
  // Versions 0 and 1 use "alarm.exe", 2 and above "alarm2.exe". From version 3 on the ASV prefix
  // is read as well, so version 3 still speaks the version 2 protocol.
  ctx->listVersion = ALR_readVarInt(ctx, "Version.");
  ctx->cgiVersion = ctx->listVersion >= 2 ? 2 : 1;
  const char* value = ALR_readVar(ctx, "AlarmsListNr.");
  if (value != nullptr) STR_copy(ctx->listNameVar, value, sizeof ctx->listNameVar);
  char name[ALR_NAME_SIZE];
  STR_copy(name, ALR_varName(ctx, "AlarmsListNr."), sizeof name);
  NumberedOpen o{};
  // A missing variable is passed on as null, so that ALR_openNumbered logs it with the variable's
  // name.
  o.listNameValue = value != nullptr ? ctx->listNameVar : nullptr;
  o.variableName = name;
  o.cgiVersion = ctx->cgiVersion;
  o.controllerName = &ctx->controllerListName;
  o.capacity = &ctx->controllerListNameCapacity;
  o.reply = ctx->reply;
  ctx->listNumber = ALR_openNumbered(o);
  if (ctx->listNumber < 0) {
    ctx->listNumber = -1;
    return false;
  }
  if (ctx->listVersion >= 3) ctx->asvPrefix = ALR_readVar(ctx, "_AsvStartName.");
  if (ctx->controllerListName != nullptr) STR_copy(ctx->listName, ctx->controllerListName, sizeof ctx->listName);
  return true;
}

// The text of a row: ASV texts, the language table, or the controller's text store.
std::string rowText(AlarmListCtx* ctx, const AlarmRow* row) {
  // The sources are tried in a fixed order: a non-empty ASV prefix wins over the language table,
  // and the controller is asked only when neither is in use. A source that has no text does not
  // fall through to the next one.
  if (ctx->asvPrefix != nullptr && ctx->asvPrefix[0] != '\0')
    return AEL_alarmText(ctx->asvPrefix, row->typeId, ctx->longText != 0 ? "LONG" : "SHORT");
  char key[ALR_NAME_SIZE + 16];
  if (ctx->csvTextFlag > 0) {
    std::snprintf(key, sizeof key, "%s_%d", ctx->listNameVar, row->typeId);
    const char* text = HTML_getText(key);
    return text != nullptr ? text : "";
  }
  // The block being rendered is a copy of its own: this read may reuse the reply buffer.
  std::snprintf(key, sizeof key, "PDP,,TEXT%u,s",
                static_cast<uint32_t>(row->typeId) + static_cast<uint32_t>(ctx->textBase) - 1u);
  // The text number is the type plus the base minus 1: type 3 with base 100 reads TEXT102. A
  // failed read gives an empty text and the row is still shown.
  char text[4096] = {};
  if (CL_readValText(nullptr, key, text, sizeof text) == 0) return {};
  text[std::strcspn(text, "\r\n")] = '\0';
  return text;
}

// Fields of a line: ';' became TAB, empty fields skipped.
std::vector<std::string> fieldsOf(const std::string& line) {
  // Since empty fields are dropped, a field's index counts the non-empty ones only: "5;;7" gives
  // two fields, with 7 at index 1.
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos <= line.size()) {
    size_t end = line.find('\t', pos);
    if (end == std::string::npos) end = line.size();
    if (end > pos) out.push_back(line.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

// Takes the leading number and ignores what follows, so "12 " reads as 12. Without a digit at the
// start it returns false and leaves `*value` as it was.
bool numberField(const std::string& f, int32_t* value, int base = 10) {
  char* end = nullptr;
  const long v = std::strtol(f.c_str(), &end, base);
  if (end == f.c_str()) return false;
  *value = static_cast<int32_t>(v);
  return true;
}

// One reply line into a zeroed row; the line's number; false when a field is missing.
bool parseLine(const AlarmListCtx* ctx, const std::string& line, AlarmRow* row, int32_t* number) {
  const std::vector<std::string> f = fieldsOf(line);
  int32_t v[9] = {};
  auto read = [&](size_t count, const int* hex) {
    // Surplus fields are ignored, but too few fields or one that is no number rejects the whole
    // line before the row is touched.
    if (f.size() < count) return false;
    for (size_t i = 0; i < count; ++i)
      if (!numberField(f[i], &v[i], hex[i] != 0 ? 16 : 10)) return false;
    return true;
  };
  // Version 1, active: type, count, time on, time off, acknowledged, with both times in hex. There
  // is no item number of its own, so the type stands in for it and also serves as the line's
  // number.
  if (ctx->cgiVersion != 2 && ctx->kind == ALR_KIND_ACTIVE) {
    static constexpr int hex[] = {0, 0, 1, 1, 0};
    if (!read(5, hex)) return false;
    row->typeId = row->item = v[0];
    row->count = static_cast<uint32_t>(v[1]);
    row->timeOn = static_cast<uint32_t>(v[2]);
    row->timeOff = static_cast<uint32_t>(v[3]);
    row->acked = v[4] != 0 ? 1 : 0;
    *number = v[0];
    return true;
  }
  // Version 1, history: block sequence, item, type, time on, time off, acknowledged. The line's
  // number is the item, not the sequence in front of it.
  if (ctx->cgiVersion != 2) {
    static constexpr int hex[] = {0, 0, 0, 1, 1, 0};
    if (!read(6, hex)) return false;
    row->blockSeq = v[0];
    row->item = v[1];
    row->typeId = v[2];
    row->timeOn = static_cast<uint32_t>(v[3]);
    row->timeOff = static_cast<uint32_t>(v[4]);
    row->acked = v[5] != 0 ? 1 : 0;
    *number = v[1];
    return true;
  }
  // Version 2 lines agree in fields 2 to 4 (times and acknowledged). The first two are type and
  // count in an active list but item and type in a history.
  const bool active = ctx->kind == ALR_KIND_ACTIVE;
  static constexpr int hexActive[] = {0, 0, 1, 1, 0, 0, 0, 0};
  static constexpr int hexHistory[] = {0, 0, 1, 1, 0, 0, 0};
  if (!read(active ? 8 : 7, active ? hexActive : hexHistory)) return false;
  row->item = v[0];
  if (active) {
    row->typeId = v[0];
    row->count = static_cast<uint32_t>(v[1]);
  } else {
    row->typeId = v[1];
  }
  row->timeOn = static_cast<uint32_t>(v[2]);
  row->timeOff = static_cast<uint32_t>(v[3]);
  row->acked = v[4] != 0 ? 1 : 0;
  // An active line has one more field ahead of the group, so the index moves along: group and
  // priority are fields 6 and 7 there, but 5 and 6 in a history line.
  size_t next = 5;
  if (active) row->smallNumber = static_cast<uint8_t>(v[next++]);
  row->group = static_cast<uint8_t>(v[next++]);
  row->groupValue[0] = row->group;
  // Only the low byte is kept: 259 becomes 3.
  row->prio = v[next] & 0xFF;
  *number = v[0];
  return true;
}

// The text cut so that the row stays within its line.
void cutFor(std::string& text, size_t rowLength, size_t reserve, size_t keep) {
  // `reserve` is the room for the columns after the text, and at each call `keep` plus `reserve`
  // makes 255. With 12 characters in front, a text of 200 and the values 63 and 192, the sum 275
  // is too long and the text is cut to 180. When the front alone reaches `keep`, the text becomes
  // empty.
  if (rowLength + text.size() + reserve > 255) text.resize(keep > rowLength ? std::min(text.size(), keep - rowLength) : 0);
}

void renderRow(AlarmListCtx* ctx, const AlarmRow* row, bool markup, std::string& out) {
  // Version 1 rows are drawn by the shared renderer; the layout below is for version 2 only.
  if (ctx->cgiVersion != 2) {
    ALR_renderRow(ctx, row, ctx->kind, markup, out);
    return;
  }
  std::string line;
  const bool active = ctx->kind == ALR_KIND_ACTIVE;
  // A history row always gets the colour column, an active row only when the header asked for
  // markup.
  if (markup || !active) ALR_appendColourColumn(line, ALR_rowColour(ctx, row));
  char numbers[64];
  if (active)
    std::snprintf(numbers, sizeof numbers, "%d\t%d\t%d\t", row->typeId, row->prio, row->group);
  else
    std::snprintf(numbers, sizeof numbers, "%d\t%d\t%d\t%d\t", row->item, row->typeId, row->prio, row->group);
  line += numbers;
  std::string text = row->text != nullptr ? row->text : "";
  if (active)
    cutFor(text, line.size(), 63, 192);
  else
    cutFor(text, line.size(), 51, 204);
  line += text + "\t" + ALR_timeText(row->timeOn, true) + "\t" + ALR_timeText(row->timeOff, true) + "\t" +
          ALR_stateText(row);
  if (active) {
    std::snprintf(numbers, sizeof numbers, "\t%d\t%lu", row->smallNumber, static_cast<unsigned long>(row->count));
    line += numbers;
  }
  out += line + "\n";
}

}  // namespace

// Turns one reply into macro text and updates the paging state from it. For a full history it also
// stores the rows and decides whether a further block is fetched, by asking for a redraw or by
// stopping the load.
void ALR_writeNumberedBlock(AlarmListCtx* ctx, const std::string& reply) {
  const bool full = ctx->kind == ALR_KIND_FULL;
  const bool v2 = ctx->cgiVersion == 2;
  std::string text;
  // An active or history block replaces the page and always starts with the header; a full history
  // gets it only while no row has been loaded.
  if (!full || ctx->rowsLoaded == 0) {
    text = ALR_headerText(ctx);
    if (!full) ctx->colourMarkup = startsWith(text, "#sp;") ? 1 : 0;
  }
  ALR_readColours(ctx);
  // The flag is at least 1 here even when the CSV size is missing or 0, because rowText uses the
  // language table only for a value above 0.
  if (ALR_readVarInt(ctx, "AlarmsTxtFromCSV.") == 1) {
    const int32_t size = ALR_readVarInt(ctx, "AlarmListSizeCSV.");
    ctx->csvTextFlag = size > 0 ? size : 1;
  }
  ctx->endMarker = 0;
  ctx->linesInBlock = 0;
  // A full history adds up its lines over all blocks, the other kinds count one block at a time.
  if (!full) ctx->totalLines = 0;
  // -1 stands for "no row parsed yet"; the loop relies on it to recognise the first row.
  ctx->windowFirst = -1;
  std::string body = reply;
  std::replace(body.begin(), body.end(), ';', '\t');
  // Without a macro entry the limit stays 1 and no rendered text fits. Otherwise it is the entry's
  // buffer size, but at most 16383.
  size_t limit = 1;
  if (CoEntry* entry = CO_getValue(ctx->macroName) != nullptr ? CO_findEntry(ctx->macroName) : nullptr; entry != nullptr)
    limit = static_cast<size_t>(std::min(0x3FFF, entry->bufferSize));
  bool macroFull = false, posEnded = false;
  int32_t after = 1;
  size_t pos = 0;
  std::string rendered;
  while (pos < body.size()) {
    size_t end = body.find('\n', pos);
    if (end == std::string::npos) end = body.size();
    std::string line = body.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // `endMarker` 1 says that more blocks follow, 2 that the list is finished, and 0 that the
    // reply ran out without either.
    if (startsWith(line, "Done")) {
      ctx->endMarker = 1;
      break;
    }
    if (startsWith(line, "end") || startsWith(line, "END")) {
      ctx->endMarker = 2;
      break;
    }
    // "Pos=" gives the lines before and after this block. "Pos=40/60" behind 20 lines makes a list
    // of 120. The sum is built in 64 bits and clamped, so large values cannot overflow.
    if (v2 && startsWith(line, "Pos=")) {
      int32_t before = 0;
      after = 0;
      std::sscanf(line.c_str() + 4, "%d/%d", &before, &after);
      const int64_t size = static_cast<int64_t>(before) + ctx->linesInBlock + after;
      ctx->listSize = static_cast<int32_t>(std::clamp<int64_t>(size, 0, INT32_MAX));
      if (full)
        writeFullSize(ctx);
      else
        ALR_writeVarInt(ctx, "AlarmsListSize.", ctx->listSize);
      // Pages count from 0: 120 lines at 25 a page give (120 - 1) / 25 = 4 as the last page. For
      // an empty list the division of -1 truncates to 0, except at one line a page.
      ctx->lastPage = ctx->linesPerPage > 0 ? (ctx->listSize - 1) / ctx->linesPerPage : 0;
      ALR_writeVarInt(ctx, "MaxPageNr.", ctx->lastPage);
      // The list may have shrunk below the page being shown; the page number is then taken from
      // where the block really lies, so 50 lines before it at 25 a page make page 2.
      if (ctx->lastPage < ctx->pageNr && ctx->linesPerPage > 0) {
        ctx->pageNr = std::max(0, before) / ctx->linesPerPage;
        ALR_writeVarInt(ctx, "PageNr.", ctx->pageNr);
      }
      if (cfg.debug_level >= 2 || TRACE_on(trace::AlarmPos)) LOG_print(0, " %s\n", line.c_str());
      posEnded = true;
      ctx->endMarker = after > 0 ? 1 : 2;
      break;
    }
    if (line.empty()) continue;
    AlarmRow row{};
    int32_t number = 0;
    rendered.clear();
    std::string rowTextCopy;
    const bool parsed = parseLine(ctx, line, &row, &number);
    if (parsed) {
      // The first row sets `windowFirst`, from which paging back starts; each later one moves
      // `nextLine`, from which paging forward starts. Rows 10, 11 and 12 leave 10 and 12.
      if (ctx->windowFirst == -1)
        ctx->windowFirst = number;
      else
        ctx->nextLine = number;
      // `row.text` points into `rowTextCopy`, which must therefore live until the row has been
      // rendered and handed to ALR_copyRow.
      rowTextCopy = rowText(ctx, &row);
      row.text = rowTextCopy.data();
      renderRow(ctx, &row, ctx->colourMarkup != 0, rendered);
    } else if (!v2 || !full) {
      // An unreadable line shows up as a row of its own and is counted; only a full history of
      // version 2 skips it without counting.
      rendered = "failed!\n";
    } else {
      continue;
    }
    // A page ends at the first row that no longer fits. A full history keeps going, because its
    // rows are still collected in the list after the macro has taken its last one.
    if (text.size() + rendered.size() >= limit) {
      if (!full) {
        LOG_printInt(1, "Buffer max size reached in Alarming macro! Exit with %d lines\n", ctx->linesInBlock);
        ctx->endMarker = 1;
        break;
      }
      // Stays set for the rest of the block, so a shorter row further on cannot slip in behind a
      // gap.
      macroFull = true;
    }
    if (!macroFull) text += rendered;
    ++ctx->linesInBlock;
    if (full && parsed) {
      // A row counts as loaded only when both the copy and the append worked, which keeps
      // `rowsLoaded` in step with the list.
      if (AlarmRow* copy = ALR_copyRow(ctx, &row); copy != nullptr && LL_append(&ctx->rows, copy) != nullptr)
        ++ctx->rowsLoaded;
    }
  }
  ALR_storeMacroText(ctx, text);
  if (full) {
    writeFullSize(ctx);
    // The bar value is a percentage: 250 of 1000 rows give 25. An unknown or empty size gives 0
    // and avoids a division by zero.
    ALR_writeVarInt(ctx, "LoadAlrsBargVal.", ctx->listSize > 0 ? ctx->rowsLoaded * 100 / ctx->listSize : 0);
    if (posEnded) {
      // A further block is asked for only if this one brought lines, since `nextLine` would
      // otherwise not have moved.
      if (after > 0 && ctx->linesInBlock > 0) {
        ALR_requestRedraw();
      } else {
        // More said to come but no line brought: the same block would come for ever.
        if (after > 0) ALR_noteStalledLoad(ctx);
        ALR_writeVar(ctx, "LoadAlrsAction.", "STOPLOADINGDATAS");
      }
    } else if (ctx->endMarker == 1 && ctx->linesInBlock == 0) {
      ALR_noteStalledLoad(ctx);
      ALR_writeVar(ctx, "LoadAlrsAction.", "STOPLOADINGDATAS");
    } else if (ctx->endMarker == 1 || (v2 && ctx->endMarker == 0 && ctx->linesInBlock > 0)) {
      // Version 2 goes on until a "Pos=" line with nothing after or the end code.
      ALR_requestRedraw();
    } else {
      ALR_writeVar(ctx, "LoadAlrsAction.", "STOPLOADINGDATAS");
    }
  }
  ctx->totalLines += ctx->linesInBlock;
}

namespace {

// A whole-list or row action; the reply number (INT32_MIN failed).
int32_t listAction(AlarmListCtx* ctx, const char* action) {
  // Builds for example "3&ack&def&list"; version 2 appends the group and priority modes, as in
  // ",0,0".
  char query[128];
  std::snprintf(query, sizeof query, "%d&%s&%s&list", ctx->listNumber, action,
                ctx->kind == ALR_KIND_ACTIVE ? "def" : "his");
  if (ctx->cgiVersion == 2) {
    const size_t n = std::strlen(query);
    std::snprintf(query + n, sizeof query - n, ",%d,%d", ctx->groupMode, ctx->prioMode);
  }
  return ALR_sendNumbered(ctx->cgiVersion, query, ctx->reply);
}

// The action on the selected rows, by the value in a column; how many succeeded.
int32_t rowAction(AlarmListCtx* ctx, const char* action, const char* by, int32_t column) {
  // Without a viewer or a selection nothing is sent and the count is 0.
  FileViewerObject* v = ctx->viewer;
  if (v == nullptr || FileViewerP_selectedIndex(v) < 0) return 0;
  std::vector<int32_t> lines;
  if (v->mode & FV_MODE_MULTI)
    lines.assign(v->marked, v->marked + v->markedCount);
  else
    lines.push_back(FileViewerP_selectedIndex(v));
  int32_t done = 0;
  char text[FV_TEXT_SIZE];
  for (int32_t line : lines) {
    FileViewerP_lineText(v, text, line, column);
    // A line with no value in the column is passed over and does not count as done.
    if (text[0] == '\0') continue;
    // A value of the page goes into the query encoded.
    char head[96];
    std::snprintf(head, sizeof head, "%d&%s&%s&%s&", ctx->listNumber, action,
                  ctx->kind == ALR_KIND_ACTIVE ? "def" : "his", by);
    const std::string query = head + ALR_encodeValue(text);
    const int32_t result = ALR_sendNumbered(ctx->cgiVersion, query.c_str(), ctx->reply);
    if (result != INT32_MIN && result >= 0) ++done;
  }
  // The selection goes even when some of the requests failed; the return value is the only trace
  // of how many worked.
  ALR_clearSelection(ctx);
  return done;
}

// Returns to the first page. The counter -1 differs from any valid one, so the status check that
// follows sees a change and the rows are fetched again.
void resetPaging(AlarmListCtx* ctx) {
  ctx->pageNr = 0;
  ALR_writeVarInt(ctx, "PageNr.", 0);
  ctx->changeCounter = -1;
  ctx->windowFirst = -1;
  ctx->nextLine = 0;
  ctx->blockStart = 0;
}

// These commands name the list instead of using its number and answer "Done", not a number.
// ALR_sendNumbered would take that answer for a failure, so the request is sent directly.
void maintenance(AlarmListCtx* ctx, const char* action, const char* failure) {
  const std::string query = "list=" + ALR_encodeValue(ctx->controllerListName) + "&action=" + action;
  char reply[256] = {};
  const int kind = ctx->cgiVersion == 2 ? cl_kind::Alarm2 : cl_kind::Alarm;
  if (CL_requestLocked(nullptr, kind, query.c_str(), reply, sizeof reply) == 0) {
    LOG_error(0, "%s\n", failure);
    return;
  }
  if (std::strncmp(reply, "Done", 4) != 0) LOG_error(0, "%s\n %s\n", failure, LOG_excerpt(reply).c_str());
}

}  // namespace

// Runs the command held in "SelAlrsTypesAct."; an empty value or "0" means none is waiting.
void ALR_runNumberedListAction(AlarmListCtx* ctx) {
  const char* value = ALR_readVar(ctx, "SelAlrsTypesAct.");
  if (value == nullptr || value[0] == '\0' || std::strcmp(value, "0") == 0) return;
  const std::string command = value;
  // A history row shows the item ahead of the type, so there the type is read from column 2; the
  // other kinds use column 1.
  const int32_t selectedColumn = ctx->kind == ALR_KIND_HISTORY ? 2 : 1;
  const std::string_view c = command;
  if (startsWith(c, "ACKALRS") && endsWith(c, "LIST")) {
    listAction(ctx, "ack");
  } else if (startsWith(c, "ACKALRS") && endsWith(c, "TYPES")) {
    rowAction(ctx, "ack", "type", selectedColumn);
  } else if (startsWith(c, "ACKALRS") && endsWith(c, "ITEMS")) {
    rowAction(ctx, "ack", "item", 1);
  } else if (startsWith(c, "DELALRS") && endsWith(c, "LIST")) {
    const int32_t result = listAction(ctx, "del");
    // Deleting the list makes the old page position meaningless, but only if the service accepted
    // it; after a failure the page stays.
    if (result != INT32_MIN && result >= 0) resetPaging(ctx);
  } else if (startsWith(c, "DELALRS") && (endsWith(c, "TYPES") || endsWith(c, "ITEMS"))) {
    const bool types = endsWith(c, "TYPES");
    const int32_t done = rowAction(ctx, "del", types ? "type" : "item", types ? selectedColumn : 1);
    // When at least as many deletions succeeded as the block has lines, the page shown may be
    // empty, so paging starts over.
    if (done >= ctx->linesInBlock) resetPaging(ctx);
  } else if (c == "FOCUSALRLST") {
    ALR_focusCommand(ctx);
  } else if (c == "CLEARTRGTLOGFILES") {
    maintenance(ctx, "clearLogFiles", "Failed to clear log files on the target!");
  } else if (c == "RESTARTTRGTALARMING") {
    maintenance(ctx, "reinitAlarming", "Failed to restart alarming on the target!");
  } else if (c == "ENABLEALRSDEFTYPES") {
    rowAction(ctx, "ena", "type", 1);
  } else if (c == "DISABLEALRSDEFTYPES") {
    rowAction(ctx, "dis", "type", 1);
  } else if (c == "ENABLEALRSDEFLIST") {
    listAction(ctx, "ena");
  } else if (c == "DISABLEALRSDEFLIST") {
    listAction(ctx, "dis");
  } else {
    LOG_error(0, "Unknown Alarm Action!\n %s\n", LOG_excerpt(command.c_str()).c_str());
  }
  // Written after every command, failed and unknown ones included; otherwise it would run again at
  // the next draw.
  ALR_writeVar(ctx, "SelAlrsTypesAct.", "0");
}

// Reads the reply to "cfg" into the context, returning 1 on success and 0 otherwise. The values
// are cleared first, so after a failure `blockSize` is 0 and the update asks for the configuration
// again.
int32_t ALR_parseNumberedConfig(AlarmListCtx* ctx, const char* reply) {
  ctx->activeCount = ctx->textBase = ctx->secondCount = ctx->historyCount = ctx->blockSize = 0;
  ctx->numberedValues[0] = ctx->numberedValues[1] = ctx->numberedValues[2] = 0;
  std::string_view text = reply != nullptr ? reply : "";
  text = text.substr(0, text.find_first_of("\r\n"));
  std::vector<std::string> f;
  size_t pos = 0;
  // Unlike fieldsOf this keeps empty fields, because each value is found by its fixed position.
  while (pos <= text.size() && f.size() < 16) {
    size_t end = text.find(';', pos);
    if (end == std::string_view::npos) end = text.size();
    f.emplace_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  int32_t v[12] = {};
  for (size_t i = 0; i < 12 && i < f.size(); ++i) numberField(f[i], &v[i]);
  if (f.empty() || !numberField(f[0], &v[0])) return 0;
  // The first field must be 0; any other number is logged as an invalid version.
  if (v[0] != 0) {
    LOG_error(v[0], ".../%s?%d&cfg, Invalid Version Nr!\n", cgiName(ctx), ctx->listNumber);
    return 0;
  }
  const size_t needed = ctx->cgiVersion == 2 ? 12 : 10;
  if (f.size() < needed) return 0;
  for (size_t i = 2; i < needed; ++i) {
    // Fields 9 and 10 of version 2 are not used, so they may be empty or hold text without failing
    // the reply.
    if (ctx->cgiVersion == 2 && (i == 9 || i == 10)) continue;
    if (!numberField(f[i], &v[i])) return 0;
  }
  // Counts (active, second, history, block size): pages are counted from them.
  for (const size_t i : {size_t{5}, size_t{7}, size_t{8}, needed - 1})
    if (!ALR_parseCount(f[i].c_str(), &v[i])) return 0;
  ctx->numberedValues[0] = v[2];
  ctx->numberedValues[1] = v[3];
  ctx->numberedValues[2] = v[4];
  ctx->activeCount = v[5];
  ctx->textBase = v[6];
  ctx->secondCount = v[7];
  ctx->historyCount = v[8];
  // The block size is the last required field: index 11 of 12 in version 2, index 9 of 10 in
  // version 1.
  ctx->blockSize = ctx->cgiVersion == 2 ? v[11] : v[9];
  return 1;
}

// Fetches `count` lines from `firstLine` and renders them; the update passes a negative count to
// page back. Returns 1 when the reply was usable, even if it held no lines, so callers must also
// look at `linesInBlock`.
int32_t ALR_loadNumberedBlock(AlarmListCtx* ctx, int32_t firstLine, int32_t count, int32_t filterMode,
                              int32_t sortMode) {
  char query[160];
  if (ctx->kind == ALR_KIND_ACTIVE)
    std::snprintf(query, sizeof query, "%d&lbk&def&%d,%d,%d,%d", ctx->listNumber, firstLine, count, filterMode,
                  sortMode);
  else if (ctx->cgiVersion != 2)
    std::snprintf(query, sizeof query, "%d&lbk&his&%d,%d", ctx->listNumber, firstLine, count);
  else
    std::snprintf(query, sizeof query, "%d&lbk&his&%d,%d,0,%d,%d", ctx->listNumber, firstLine, count, filterMode,
                  sortMode);
  if (ctx->cgiVersion == 2) {
    // Appends one filter: mode 5 becomes ",>5" for compare 1, ",<5" for compare 2 and ",5"
    // otherwise. A mode of 0 or less is sent without a sign.
    auto filter = [&](int32_t cmp, int32_t mode) {
      const size_t n = std::strlen(query);
      if ((cmp == 1 || cmp == 2) && mode > 0)
        std::snprintf(query + n, sizeof query - n, ",%c%d", cmp == 1 ? '>' : '<', mode);
      else
        std::snprintf(query + n, sizeof query - n, ",%d", mode);
    };
    filter(ctx->groupCmp, ctx->groupMode);
    filter(ctx->prioCmp, ctx->prioMode);
  }
  const int kind = ctx->cgiVersion == 2 ? cl_kind::Alarm2 : cl_kind::Alarm;
  ctx->reply[0] = '\0';
  if (CL_requestLocked(nullptr, kind, query, ctx->reply, 256) == 0) {
    LOG_error(0, "Failed to load alarm block!\n %s?%s\n", cgiName(ctx), query);
    ++ctx->errorCount;
    return 0;
  }
  // The block is rendered from a copy: text-store reads reuse the shared reply.
  const char* shared = CL_cgiReply();
  // `ctx->reply` is filled with a limit of 256 bytes, so the shared reply is preferred and the
  // short one serves only when that is empty.
  const std::string reply = shared != nullptr && shared[0] != '\0' ? std::string(shared) : std::string(ctx->reply);
  if (reply.empty()) {
    LOG_error(0, "failed to get data on %s?%s!\n", cgiName(ctx), query);
    ++ctx->errorCount;
    return 0;
  }
  // Only a reply that begins with '-' is read as a code; the number that starts an ordinary row
  // must not be mistaken for one.
  const int32_t number = reply[0] == '-' ? static_cast<int32_t>(std::strtol(reply.c_str(), nullptr, 10)) : 0;
  // -5 is handled below as a block without lines, not as an error. Any other negative code goes
  // back to page 0 and forces a new load.
  if (number < 0 && number != -5) {
    LOG_error(number, ".../%s?%s failed!\n", cgiName(ctx), query);
    ctx->pageNr = 0;
    ALR_writeVarInt(ctx, "PageNr.", 0);
    ctx->changeCounter = -1;
    ++ctx->errorCount;
    return 0;
  }
  ctx->errorCount = 0;
  if (ctx->kind != ALR_KIND_FULL) {
    const std::string head = reply.substr(0, kLastBlockLimit);
    // Different content means that the selected line may now show another alarm, so an action must
    // not hit it by its old position.
    if (head != lastBlock) {
      lastBlock = head;
      ALR_clearSelection(ctx);
    }
  }
  // The macro keeps its present text here, and `linesInBlock` 0 tells the update that the page is
  // empty.
  if (number == -5) {
    if (ctx->kind == ALR_KIND_FULL) stopLoading(ctx);
    ctx->linesInBlock = 0;
    return 1;
  }
  ALR_writeNumberedBlock(ctx, reply);
  return 1;
}

// One pass per draw: open, act, compare, then load. It may return early at several points, and
// wherever a load has to be repeated it leaves `changeCounter` or `listNumber` at -1 for the next
// pass.
void ALR_updateNumberedList(AlarmListCtx* ctx) {
  ctx->nameScratch[0] = '\0';
  if (ctx->listNumber == -1 || ctx->controllerListName == nullptr) openList(ctx);
  ALR_firstSight(ctx);
  if (ctx->cgiVersion == 2 && ctx->asvPrefix != nullptr && ctx->asvPrefix[0] != '\0') {
    const int32_t longText = ALR_readVarInt(ctx, "_TxtLong.");
    // The rows already shown have texts of the other length, so they must be rendered again
    // although the list itself did not change.
    if (longText != ctx->longText) ctx->changeCounter = -1;
    ctx->longText = longText;
    int32_t tried = 0;
    AEL_openAsvFile(ctx->asvPrefix, &tried);
    if (tried != 0) ctx->changeCounter = -1;
    if (ALR_readVarInt(ctx, "_HelpTxtVis.") != 0) {
      std::string help;
      FileViewerObject* v = ctx->viewer;
      if (v != nullptr && FileViewerP_selectedIndex(v) >= 0) {
        char text[FV_TEXT_SIZE];
        FileViewerP_lineText(v, text, FileViewerP_selectedIndex(v), ctx->kind == ALR_KIND_ACTIVE ? 1 : 2);
        help = AEL_alarmText(ctx->asvPrefix, std::atoi(text), "HELP");
      }
      ALR_writeVar(ctx, "_HelpTxt.", help.c_str());
    }
  }
  if (ctx->listNumber == -1) return;
  // Actions run before the page variables and the status are read, so a paging reset or a changed
  // counter takes effect in this same pass.
  ALR_runNumberedListAction(ctx);

  bool changed = false;
  if (ctx->colourMarkup == 0 && startsWith(ALR_headerText(ctx), "#sp;")) {
    ctx->colourMarkup = 1;
    changed = true;
  }
  int32_t steps = 1;
  Direction direction = Direction::None;
  int32_t filterMode = ctx->lastFilterMode, sortMode = ctx->lastSortMode;
  if (ctx->kind != ALR_KIND_FULL) {
    const int32_t page = ALR_readVarInt(ctx, "PageNr.");
    filterMode = ALR_readVarInt(ctx, "FilterMode.");
    sortMode = ALR_readVarInt(ctx, "SortMode.");
    if (ctx->cgiVersion == 2) {
      const int32_t values[5] = {ALR_readVarInt(ctx, "GroupMode."), ALR_readVarInt(ctx, "PrioMode."),
                                 ALR_readVarInt(ctx, "ColorMode."), ALR_readVarInt(ctx, "PrioCmp."),
                                 ALR_readVarInt(ctx, "GroupCmp.")};
      int32_t* fields[5] = {&ctx->groupMode, &ctx->prioMode, &ctx->colourMode, &ctx->prioCmp, &ctx->groupCmp};
      // All five values are compared and stored without stopping at the first difference; one left
      // behind would count as a change again at the next draw.
      for (int i = 0; i < 5; ++i) {
        if (*fields[i] != values[i]) changed = true;
        *fields[i] = values[i];
      }
    }
    if (page != ctx->pageNr || filterMode != ctx->lastFilterMode || sortMode != ctx->lastSortMode) changed = true;
    ctx->lastFilterMode = filterMode;
    ctx->lastSortMode = sortMode;
    if (page != ctx->pageNr) {
      // Blocks are chained by the first and last row of the one before, so a jump is walked page
      // by page: from page 2 to 5 takes three steps forward, and the last block loaded is the one
      // that stays.
      steps = page > ctx->pageNr ? page - ctx->pageNr : ctx->pageNr - page;
      direction = page < ctx->pageNr ? Direction::Back : Direction::Forward;
      ctx->pageNr = page;
      ALR_clearSelection(ctx);
    }
  } else {
    // A full history loads at most one block per pass; the redraw requested by the block writer
    // brings the next.
    steps = ALR_fullHistoryCommands(ctx) ? 1 : 0;
    changed = changed || steps > 0;
  }

  // Status: the tag of version 2, else the request.
  bool statusChanged = false;
  const char* tagValue = nullptr;
  char tag[64];
  if (ctx->cgiVersion == 2) {
    std::snprintf(tag, sizeof tag, "NT-Alarm2,%d,sta", ctx->listNumber);
    tagValue = PPO_getValue(tag);
  }
  if (tagValue != nullptr && tagValue[0] != '\0') {
    const int32_t counter = static_cast<int32_t>(std::strtol(tagValue, nullptr, 10));
    statusChanged = counter != ctx->changeCounter;
    ctx->changeCounter = counter;
  } else {
    char query[32];
    std::snprintf(query, sizeof query, "%d&sta", ctx->listNumber);
    const int32_t counter = ALR_sendNumbered(ctx->cgiVersion, query, ctx->reply);
    // A negative counter means the service does not accept the list number; with -1 the next
    // update opens the list again. INT32_MIN, a failed request, leaves the list and the old
    // counter alone.
    if (counter != INT32_MIN && counter < 0) {
      ctx->changeCounter = 0;
      ctx->listNumber = -1;
      return;
    }
    if (counter != INT32_MIN) {
      statusChanged = counter != ctx->changeCounter;
      ctx->changeCounter = counter;
    }
  }
  // The counts in the configuration may have changed along with the status, so clearing the size
  // makes the next step fetch them anew.
  if (statusChanged) ctx->blockSize = 0;
  if (!statusChanged && !changed) return;

  if (ctx->blockSize == 0) {
    char query[32];
    std::snprintf(query, sizeof query, "%d&cfg", ctx->listNumber);
    ctx->reply[0] = '\0';
    const int kind = ctx->cgiVersion == 2 ? cl_kind::Alarm2 : cl_kind::Alarm;
    if (CL_requestLocked(nullptr, kind, query, ctx->reply, 256) == 0) {
      LOG_error(0, "%s", "Failed to load alarm config!\n");
      ctx->changeCounter = -1;
      return;
    }
    if (ALR_parseNumberedConfig(ctx, ctx->reply) == 0) {
      ctx->changeCounter = -1;
      return;
    }
    ALR_updateSizeVars(ctx);
  }
  const int32_t linesToLoad = std::min(ctx->blockSize, ctx->kind == ALR_KIND_FULL ? ALR_FULL_BLOCK_LINES : ctx->linesPerPage);
  if (ctx->kind == ALR_KIND_FULL) writeFullSize(ctx);
  // With nothing to load the header alone is shown, which removes rows left from before.
  if (linesToLoad <= 0) {
    ALR_storeMacroText(ctx, ALR_headerText(ctx));
    ALR_clearSelection(ctx);
    return;
  }
  while (steps-- > 0) {
    int32_t start = 0, count = linesToLoad;
    if (ctx->kind != ALR_KIND_FULL) {
      if (direction == Direction::Back && ctx->pageNr >= 0 && ctx->windowFirst >= 0) {
        start = ctx->windowFirst;
        count = -linesToLoad;
      } else if (direction == Direction::Forward) {
        start = ctx->nextLine;
      } else if (direction == Direction::None && ctx->pageNr > 0) {
        start = ctx->blockStart;
        count = ctx->blockLines;
      }
      ctx->blockStart = start;
      ctx->blockLines = count;
    } else {
      start = ctx->blockStart = ctx->nextLine;
    }
    const int32_t ok = ALR_loadNumberedBlock(ctx, start, count, filterMode, sortMode);
    if (ok != 0 && ctx->linesInBlock > 0) {
      // The range is kept as a start and a positive count; repeating the negative one at a reload
      // would step back another page.
      if (ctx->kind != ALR_KIND_FULL && count < 0) {
        // What a backward block covered, for reloading the page.
        ctx->blockStart = ctx->windowFirst;
        ctx->blockLines = ctx->linesInBlock;
      }
      continue;
    }
    // A usable reply without lines beyond page 0 means the page no longer exists. The page number
    // drops by one, and the cleared counter with the redraw makes the next pass load again.
    if (ok != 0 && ctx->pageNr > 0 && ctx->kind != ALR_KIND_FULL) {
      --ctx->pageNr;
      ALR_writeVarInt(ctx, "PageNr.", ctx->pageNr);
      ctx->changeCounter = -1;
      if (ctx->windowFirst == -1) ctx->windowFirst = 0;
      ALR_requestRedraw();
      return;
    }
    // A full load is given up at the third failure in a row; each usable reply sets the count back
    // to 0.
    if (ok == 0 && ctx->kind == ALR_KIND_FULL && ctx->errorCount > 2) {
      ctx->errorCount = 0;
      stopLoading(ctx);
    }
    // The remaining steps would start from rows this block did not deliver.
    break;
  }
}

// Writes a header line and one line per collected row in list order; with no rows only the header
// is written. The file stays open for the caller.
void ALR_exportNumbered(AlarmListCtx* ctx, std::FILE* file) {
  const bool v2 = ctx->cgiVersion == 2;
  std::string out = v2 ? "Item ID;Type ID;Description;Time ON;Time OFF;State;Group;Prio;\n"
                       : "Block Seq Nr;Item ID;Type ID;Description;Time ON;Time OFF;State;\n";
  for (ListNode* node = ctx->rows.count > 0 ? ctx->rows.head : nullptr; node != nullptr; node = node->next) {
    const auto* row = static_cast<const AlarmRow*>(node->data);
    char numbers[64];
    if (v2)
      std::snprintf(numbers, sizeof numbers, "%d;%d;", row->item, row->typeId);
    else
      std::snprintf(numbers, sizeof numbers, "%d;%d;%d;", row->blockSeq, row->item, row->typeId);
    std::string text = row->text != nullptr ? row->text : "";
    // Only version 2 shortens the description, with limits of its own (57 and 198) that again make
    // 255.
    if (v2) cutFor(text, std::strlen(numbers), 57, 198);
    // The separator is passed to ALR_exportField because the description is free text and may
    // contain a ';' itself.
    std::string line = numbers + ALR_exportField(text, ';') + ";" + ALR_timeText(row->timeOn, true) + ";" +
                       ALR_timeText(row->timeOff, true) + ";" + ALR_stateText(row);
    if (v2) {
      std::snprintf(numbers, sizeof numbers, ";%d;%d;", row->group, row->prio);
      line += numbers;
    }
    out += line + "\n";
  }
  std::fwrite(out.data(), 1, out.size(), file);
}
