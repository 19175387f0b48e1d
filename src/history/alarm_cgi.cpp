/*
 * Builds the text queries of the alarm service in the context's query buffer, sends them and turns
 * the replies into list state, rows or a result number. Opening a list comes first, because it
 * sets the CGI version and the list name from which the later queries are made. A status request
 * compares the reply with the stored fields and reports a change once; a block request passes the
 * rows on to ALR_writeBlock. Commands from the page variable end in the same action requests,
 * which succeed only on a numeric reply. PLC targets take a separate path for status and
 * configuration, but share the block loading.
 */
#include "history/alarm_cgi.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/log.h"
#include "core/str.h"
#include "data/data_hooks.h"
#include "data/ppo_store.h"
#include "history/alarm_named.h"
#include "net/cl_request.h"

namespace {

// A block request answered with this code counts as done: the rows and the error count stay, and
// only the change counter goes back to -1. A failed status request with it is not logged.
constexpr int32_t kQuietCode = -1335;

// '-' and a nonzero number: an error code of the service.
bool isErrorReply(const char* text) { return text != nullptr && text[0] == '-' && ALR_atoi(text) != 0; }

// Serves the log texts only; the request itself hands the CGI version to CL_alarmRequest.
const char* cgiPath(const AlarmListCtx* ctx) {
  return ctx->cgiVersion == 2 ? "cgi-bin/alarm2.exe?" : "cgi-bin/alarm.exe?";
}

// A reply as it may appear in a message: its first line, cut.
std::string replyText(const char* reply) {
  std::string_view text = reply != nullptr ? reply : "";
  // Without a line end the search gives npos, so the minimum also limits a one-line reply to 255
  // characters.
  text = text.substr(0, std::min<size_t>(text.find_first_of("\r\n"), 255));
  return std::string(text);
}

// "AL-Error: <reply>" and the query.
void reportErrorReply(AlarmListCtx* ctx, const char* reply) {
  LOG_error(0, "AL-Error: %s\n in %s%s\n", replyText(reply).c_str(), cgiPath(ctx), ctx->query);
}

// Appends fixed words and numbers (nothing of a page) to the query, within its limit.
__attribute__((format(printf, 2, 3))) void appendNumbers(AlarmListCtx* ctx, const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // A piece that does not fit is left out whole, so the query never ends in half a parameter.
  const size_t length = std::strlen(ctx->query);
  if (length + std::strlen(text) < static_cast<size_t>(ALR_QUERY_LIMIT))
    std::memcpy(ctx->query + length, text, std::strlen(text) + 1);
}

// Callers read ctx->reply after a failure too, since an error code may stand there.
bool send(AlarmListCtx* ctx) { return CL_alarmRequest(ctx->cgiVersion, ctx->query, ctx->reply) != 0; }

const char* actionWord(const AlarmListCtx* ctx, bool remove) {
  if (ctx->cgiVersion == 2) return remove ? "del" : "ack";
  return remove ? "delete" : "acknowledge";
}

// Reads "%d.%d" as major * 100 + minor; false when it is not two numbers. A number
// out of range gives a version that no service has (never an overflow).
bool readVersion(const char* field, int32_t* version) {
  *version = 0;
  char* end = nullptr;
  const long long major = std::strtoll(field, &end, 10);
  if (end == field || *end != '.') return false;
  const char* rest = end + 1;
  const long long minor = std::strtoll(rest, &end, 10);
  if (end == rest) return false;
  constexpr long long kLimit = 1000000000;
  // "1.01" gives 1 * 100 + 1 = 101, and "2.5" gives 205, not 250. With both parts held to a
  // thousand million the sum stays far inside a long long, and the last clamp brings it into
  // int32_t.
  const long long value = std::clamp(major, -kLimit, kLimit) * 100 + std::clamp(minor, -kLimit, kLimit);
  *version = static_cast<int32_t>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
  return true;
}

// The ';' fields of one line (up to its end), empty fields skipped.
struct LineFields {
  // Since empty fields take no place, "1.01;5;;7" yields three fields and the 7 has index 2.
  // Parsing stops at the eighth field.
  explicit LineFields(const char* text) {
    std::string_view line = text != nullptr ? text : "";
    line = line.substr(0, line.find_first_of("\r\n"));
    size_t pos = 0;
    while (pos < line.size() && count < 8) {
      // The last field has no ';' behind it: npos becomes the line's length, and the step past it
      // ends the loop.
      const size_t end = std::min(line.find(';', pos), line.size());
      if (end > pos) fields[count++] = std::string(line.substr(pos, end - pos));
      pos = end + 1;
    }
  }
  // The field as an integer; false when it is absent or holds no number.
  bool number(int i, int32_t* value) const {
    if (i >= count) return false;
    char* end = nullptr;
    // Only the start must be a number: "12 rows" reads as 12.
    const long v = std::strtol(fields[i].c_str(), &end, 10);
    if (end == fields[i].c_str()) return false;
    *value = static_cast<int32_t>(v);
    return true;
  }
  // A count of the controller (pages are counted from it).
  bool nonNegative(int i, int32_t* value) const { return i < count && ALR_parseCount(fields[i].c_str(), value); }
  std::string fields[8];
  int count = 0;
};

// The flag is only raised here, never lowered, so one changed field among several is enough, and
// it stays up until ALR_queryStatus or ALR_loadConfigPlc clears it.
void storeChanged(AlarmListCtx* ctx, int32_t* field, int32_t value) {
  if (*field != value) ctx->configChanged = 1;
  *field = value;
}

bool startsWith(std::string_view text, std::string_view lead) { return text.substr(0, lead.size()) == lead; }
bool endsWith(std::string_view text, std::string_view tail) {
  // The length test must come first: for a shorter text the subtraction would wrap and substr
  // would throw.
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

void maintenance(AlarmListCtx* ctx, const char* action, const char* failure) {
  ALR_queryPrefix(ctx);
  ALR_appendParam(ctx, "&action=", action);
  if (!send(ctx)) {
    LOG_error(0, "%s\n", failure);
    return;
  }
  // Only CGI version 1 is held to a reply that starts with "Done"; for version 2 a request that
  // went through is enough.
  if (ctx->cgiVersion != 2 && std::strncmp(ctx->reply, "Done", 4) != 0)
    LOG_error(0, "%s\n %s\n", failure, replyText(ctx->reply).c_str());
}

// History commands of CGI version 2: value, parameter, column below 22 and from 22.
struct HistoryCommand {
  const char* command;
  const char* parameter;
  int32_t column, column22;
};
// For example, ACKALRSHISPRIOS takes its value from column 10 with list version 21 and from column
// 19 with list version 22.
constexpr HistoryCommand kHistoryCommands[] = {
    {"ACKALRSHISTYPES", "TID", 2, 2},   {"ACKALRSHISITEMS", "item", 1, 1}, {"ACKALRSHISGRP1S", "grp1", 4, 5},
    {"ACKALRSHISGRP2S", "grp2", 6, 7},  {"ACKALRSHISGRP3S", "grp3", 8, 9}, {"ACKALRSHISGRP4S", "grp4", 11, 11},
    {"ACKALRSHISPRIOS", "prio", 10, 19},
};

// True means that the command was recognised, whatever its requests achieved; false lets the
// caller try the general commands.
bool runHistoryCommand(AlarmListCtx* ctx, std::string_view value) {
  if (startsWith(value, "ACKALRSHISADV")) {
    ALR_ackAdvanced(ctx);
    return true;
  }
  for (const HistoryCommand& c : kHistoryCommands) {
    if (!startsWith(value, c.command)) continue;
    ALR_actOnSelected(ctx, false, c.parameter, ctx->listVersion < 22 ? c.column : c.column22);
    return true;
  }
  return false;
}

}  // namespace

std::string ALR_encodeValue(const char* value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char* p = value != nullptr ? value : ""; *p != '\0'; ++p) {
    // The unsigned type keeps the table index in range for bytes above 127: 0xE4 gives 14 and 4,
    // written "%E4". As a negative char the shift would give a negative index.
    const auto c = static_cast<unsigned char>(*p);
    if (c <= ' ' || c >= 127 || c == '&' || c == '#' || c == '%' || c == '+' || c == '=') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The text must not be null. On failure *value keeps its old content; characters after the digits
// are ignored.
bool ALR_parseCount(const char* text, int32_t* value) {
  char* end = nullptr;
  // strtoll sets errno on a range error but never resets it, so an old ERANGE would otherwise
  // refuse a good number.
  errno = 0;
  // Wider than the count, so that no out-of-range number wraps into one.
  const long long v = std::strtoll(text, &end, 10);
  if (end == text || errno == ERANGE || v < 0 || v > INT32_MAX) return false;
  *value = static_cast<int32_t>(v);
  return true;
}

bool ALR_replyNumber(const char* reply, int32_t length, int32_t* number) {
  if (reply == nullptr || length <= 0) return false;
  // The length bounds the text, so the reply needs no terminator here.
  std::string_view text(reply, static_cast<size_t>(length));
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  // Index of the first digit, after an optional sign. If it equals the length, the text was empty
  // or a lone sign.
  size_t digits = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (digits == text.size()) return false;
  // Every character is checked before the conversion, because strtoll would take "12 rows" as 12.
  for (size_t i = digits; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  errno = 0;
  // The string copy supplies the terminator that strtoll needs and the view lacks.
  const long long v = std::strtoll(std::string(text).c_str(), nullptr, 10);
  if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
  *number = static_cast<int32_t>(v);
  return true;
}

bool ALR_lastReplyNumber(int32_t* number) { return ALR_replyNumber(CL_cgiReply(), CL_cgiReplyLength(), number); }

bool ALR_isPlcTarget() { return PPO_link().controllerType == 12; }

bool ALR_appendParam(AlarmListCtx* ctx, const char* lead, const char* value) {
  const std::string encoded = ALR_encodeValue(value);
  const size_t length = std::strlen(ctx->query);
  // The encoded length counts, so ten blanks need thirty characters. On false the query is
  // unchanged, and a caller that depends on the parameter must test the result.
  if (length + std::strlen(lead) + encoded.size() >= static_cast<size_t>(ALR_QUERY_LIMIT)) return false;
  std::snprintf(ctx->query + length, static_cast<size_t>(ALR_QUERY_LIMIT) + 1 - length, "%s%s", lead,
                encoded.c_str());
  return true;
}

void ALR_queryPrefix(AlarmListCtx* ctx) {
  // The append functions write behind the existing text, so without this the new query would
  // follow the previous one.
  ctx->query[0] = '\0';
  if (ctx->cgiVersion == 2) std::strcpy(ctx->query, "cgiVer=2&");
  ALR_appendParam(ctx, "list=", ctx->listName);
}

// ---------------------------------------------------------------- open and status

bool ALR_openList(AlarmListCtx* ctx) {
  ctx->listVersion = ALR_readVarInt(ctx, "Version.");
  // List version 19 still uses CGI version 1, 20 and above use version 2. All later query words
  // and reply formats depend on this choice.
  ctx->cgiVersion = ctx->listVersion >= 20 ? 2 : 1;
  if (ctx->kind == ALR_KIND_FULL) {
    ALR_writeVarInt(ctx, "SortAlrsColAction.", 0);
    ALR_writeVarInt(ctx, "SortAlrsColNr.", 0);
  }
  // Only a list number of -1 sends the page back to 0. A successful opening sets the number to 0,
  // so opening again keeps the page, while a failed one leaves the -1 for the next try.
  if (ctx->listNumber == -1) {
    ctx->pageNr = 0;
    ALR_writeVarInt(ctx, "PageNr.", 0);
  }
  const char* name = ALR_readVar(ctx, "AlarmsListNr.");
  if (name == nullptr) {
    LOG_error(0, "Failed to get alarm list name; undefined container!\n %s\n", ALR_varName(ctx, "AlarmsListNr."));
    return false;
  }
  STR_copy(ctx->listNameVar, name, sizeof ctx->listNameVar);
  // PLC targets are queried by the name in "LoadAlrsRemoteFile.", while listNameVar keeps the one
  // from "AlarmsListNr."; elsewhere both are the same text.
  const char* listName = ALR_isPlcTarget() ? ALR_readVar(ctx, "LoadAlrsRemoteFile.") : name;
  STR_copy(ctx->listName, listName != nullptr ? listName : "", sizeof ctx->listName);
  ctx->listNumber = 0;
  // -1 differs from a counter of 0 or more, so the first status that carries one marks the
  // configuration as changed.
  ctx->changeCounter = -1;
  return true;
}

int32_t ALR_parseStatus(AlarmListCtx* ctx, const char* reply) {
  // An error code is reported as such, before the field parser could take it for a malformed
  // status.
  if (reply != nullptr && reply[0] == '-' && reply[1] >= '0' && reply[1] <= '9') {
    reportErrorReply(ctx, reply);
    return 0;
  }
  const char* line = reply != nullptr ? reply : "";
  // In version 2 the status stands on the second line. A reply without a line feed leaves an empty
  // line, which fails below.
  if (ctx->cgiVersion == 2) {
    const char* lf = std::strchr(line, '\n');
    line = lf != nullptr ? lf + 1 : "";
  }
  const LineFields f(line);
  // All fields go into locals first, so a reply that breaks off halfway leaves the context as it
  // was.
  int32_t version = 0, active = 0, second = 0, history = 0, block = 0, counter = 0;
  // "1.01;3;0;120;50;7" gives version 101, 3 active, 0 second, 120 history, a block size of 50 and
  // the counter 7.
  bool ok = f.count > 0 && readVersion(f.fields[0].c_str(), &version) && version > 0 && f.nonNegative(1, &active) &&
            f.nonNegative(2, &second) && f.nonNegative(3, &history) && f.nonNegative(4, &block);
  // Versions 101 to 299 must bring a sixth field with the change counter; version 100 does without
  // it.
  if (ok && version >= 101 && version <= 299) {
    ok = f.number(5, &counter);
  } else if (ok && version != 100) {
    LOG_errorInt(version, "Alarming: Unsupported Version %d !\n", version);
    ok = false;
  }
  if (!ok) {
    LOG_error(0, "Failed to parse the response!\n in %s%s\n%s\n", cgiPath(ctx), ctx->query, replyText(line).c_str());
    return 0;
  }
  storeChanged(ctx, &ctx->version, version);
  storeChanged(ctx, &ctx->activeCount, active);
  storeChanged(ctx, &ctx->secondCount, second);
  storeChanged(ctx, &ctx->historyCount, history);
  storeChanged(ctx, &ctx->blockSize, block);
  // For version 100 the local counter is just its initial 0; storing it would report a change that
  // the service never sent.
  if (version != 100) storeChanged(ctx, &ctx->changeCounter, counter);
  return 1;
}

int32_t ALR_queryStatus(AlarmListCtx* ctx) {
  if (ALR_isPlcTarget()) return ALR_loadConfigPlc(ctx);
  ALR_queryPrefix(ctx);
  ALR_appendParam(ctx, "&action=", ctx->cgiVersion == 2 ? "sta" : "configNSta");
  if (send(ctx)) {
    // The whole reply: a long first line must not hide the status line.
    ALR_parseStatus(ctx, CL_cgiReply());
  } else if (ALR_atoi(ctx->reply) != kQuietCode) {
    LOG_error(0, "Failed to load alarm config!\n");
  }
  // The flag is handed over and cleared even when the request failed, so each change is reported
  // to one caller only.
  const int32_t changed = ctx->configChanged;
  ctx->configChanged = 0;
  return changed;
}

// ---------------------------------------------------------------- blocks

int32_t ALR_loadBlock(AlarmListCtx* ctx, int32_t firstLine, int32_t lineCount, int32_t filterMode, int32_t sortMode) {
  // With no lines to ask for, no request goes out, and the error count is set to 3 outright
  // instead of rising by one. An unknown list kind ends the same way.
  if (lineCount == 0) {
    ctx->errorCount = 3;
    return 0;
  }
  ctx->endMarker = 0;
  ctx->nameScratch[0] = '\0';
  ctx->query[0] = '\0';
  char number[64];
  // Only this kind uses the sortMode and filterMode arguments; the other kinds read their settings
  // from the page variables below.
  if (ctx->kind == ALR_KIND_ACTIVE) {
    ALR_queryPrefix(ctx);
    appendNumbers(ctx, "&action=%s&startLine=%d&endLine=%d&sortTON=%d&filterON=%d",
                  ctx->cgiVersion == 2 ? "ldef" : "loadDefOverview", firstLine, firstLine + lineCount - 1, sortMode,
                  filterMode);
  } else if (ctx->kind == ALR_KIND_HISTORY || ctx->kind == ALR_KIND_FULL) {
    // The PLC query is the encoded name with "Alr" behind it and carries no line range, but the
    // sort and filter parameters are still appended.
    if (ALR_isPlcTarget()) {
      const std::string name = ALR_encodeValue(ctx->listName);
      std::snprintf(ctx->query, ALR_QUERY_LIMIT + 1, "%s%sAlr", "plc?", name.c_str());
    } else {
      ALR_queryPrefix(ctx);
      appendNumbers(ctx, "&action=%s&startLine=%d&endLine=%d", ctx->cgiVersion == 2 ? "lhis" : "loadHistory",
                    firstLine, firstLine + lineCount - 1);
    }
    struct Mode {
      const char* word;
      const char* lead;
    };
    for (const Mode& m : {Mode{"SortMode.", "&sortTON="}, Mode{"FilterMode.", "&filterON="},
                          Mode{"FilterAckMode.", "&filterACK="}}) {
      const int32_t value = ALR_readVarInt(ctx, m.word);
      // Zero and negative modes are left out of the query.
      if (value <= 0) continue;
      std::snprintf(number, sizeof number, "%d", value);
      ALR_appendParam(ctx, m.lead, number);
    }
    struct Filter {
      const char* word;
      const char* lead;
    };
    if (ctx->cgiVersion == 2) {
      for (const Filter& f : {Filter{"FilterTIDs.", "&TID="}, Filter{"FilterPrios.", "&prio="},
                              Filter{"FilterGrp1s.", "&grp1="}, Filter{"FilterGrp2s.", "&grp2="},
                              Filter{"FilterGrp3s.", "&grp3="}, Filter{"FilterGrp4s.", "&grp4="}}) {
        const char* value = ALR_readVar(ctx, f.word);
        // An empty value and "0" both stand for no filter. A list such as "3,7" passes unchanged,
        // because the encoding keeps commas.
        if (value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0) ALR_appendParam(ctx, f.lead, value);
      }
    } else {
      // This CGI version gets the type filter alone. Blanks around the value are removed, so " 0 "
      // is no filter either and none go out as %20.
      const char* value = ALR_readVar(ctx, "FilterTIDs.");
      std::string_view tids = value != nullptr ? value : "";
      while (!tids.empty() && tids.front() == ' ') tids.remove_prefix(1);
      while (!tids.empty() && tids.back() == ' ') tids.remove_suffix(1);
      if (!tids.empty() && tids != "0") ALR_appendParam(ctx, "&filterTID=", std::string(tids).c_str());
    }
  } else {
    LOG_errorInt(ctx->kind, "Loading alarm block failed!\n Unknown alarm type %d.", ctx->kind);
    ctx->errorCount = 3;
    return 0;
  }

  // An error from the service also sends the list back to page 0, and the counter of -1 makes the
  // next status that carries a counter report a change.
  auto errorPath = [&] {
    reportErrorReply(ctx, ctx->reply);
    ctx->pageNr = 0;
    ctx->changeCounter = -1;
    ALR_writeVarInt(ctx, "PageNr.", 0);
    ++ctx->errorCount;
    LOG_error(0, "Failed to load alarm block!\n");
    return 0;
  };
  if (send(ctx)) {
    if (ctx->reply[0] == '\0') {
      ++ctx->errorCount;
      LOG_error(0, "Failed to load alarm block!\n");
      return 0;
    }
    // This test has to precede isErrorReply, which would take the quiet code for an error because
    // it is a negative number too.
    if (ALR_atoi(ctx->reply) == kQuietCode) {
      ctx->changeCounter = -1;
      return 1;
    }
    if (isErrorReply(ctx->reply)) return errorPath();
    ctx->errorCount = 0;
    // The selection belongs to the old rows, so it goes before the new ones are written.
    ALR_clearSelection(ctx);
    // The rows come from the complete reply; ctx->reply only served to sort out the cases above.
    ALR_writeBlock(ctx, CL_cgiReply(), CL_cgiReplyLength());
    return 1;
  }
  // A failure without an error code leaves page and change counter alone and only raises the error
  // count.
  if (!isErrorReply(ctx->reply)) {
    ++ctx->errorCount;
    LOG_error(0, "Failed to load alarm block!\n");
    return 0;
  }
  if (ALR_atoi(ctx->reply) == kQuietCode) {
    ctx->changeCounter = -1;
    return 1;
  }
  return errorPath();
}

// ---------------------------------------------------------------- acknowledge and delete

int32_t ALR_sendAction(AlarmListCtx* ctx) {
  if (!send(ctx)) {
    LOG_error(0, ".../alarm.exe?%s failed!\n", ctx->query);
    return -1;
  }
  // Done only on the service's answer, a count of the rows it hit: an empty reply, a
  // login page or an error text is no acknowledgement.
  int32_t result = 0;
  if (!ALR_lastReplyNumber(&result)) {
    LOG_error(0, ".../alarm.exe?%s failed!\n", ctx->query);
    LOG_print(1, " the reply: %s\n", LOG_excerpt(CL_cgiReply(), static_cast<size_t>(CL_cgiReplyLength())).c_str());
    return -1;
  }
  // A negative number is logged but still returned, so callers test for >= 0. Zero, meaning no row
  // was hit, is a success.
  if (result < 0) LOG_error(result, ".../alarm.exe?%s failed!\n", ctx->query);
  return result;
}

int32_t ALR_actOnAll(AlarmListCtx* ctx, bool remove) {
  ALR_queryPrefix(ctx);
  ALR_appendParam(ctx, "&action=", actionWord(ctx, remove));
  appendNumbers(ctx, "%s", ctx->cgiVersion == 2 ? "&all=1" : "&completList=1");
  return ALR_sendAction(ctx);
}

int32_t ALR_actOnValue(AlarmListCtx* ctx, bool remove, const char* parameter, const char* value) {
  ALR_queryPrefix(ctx);
  ALR_appendParam(ctx, "&action=", actionWord(ctx, remove));
  const std::string lead = std::string("&") + parameter + "=";
  // Without its value the query would name a list and an action but no rows to limit it to, so it
  // is not sent at all.
  if (!ALR_appendParam(ctx, lead.c_str(), value)) return -1;
  return ALR_sendAction(ctx);
}

int32_t ALR_actOnSelected(AlarmListCtx* ctx, bool remove, const char* parameter, int32_t column) {
  FileViewerObject* v = ctx->viewer;
  // With nothing selected there is no request, and the selection is not touched.
  if (v == nullptr || FileViewerP_selectedIndex(v) < 0) return 0;
  char text[FV_TEXT_SIZE];
  int32_t done = 0;
  if (v->mode & FV_MODE_MULTI) {
    // The marks are copied: each request may redraw nothing, but the list is cleared after.
    int32_t marked[FV_MAX_MARKED];
    const int32_t count = v->markedCount;
    std::memcpy(marked, v->marked, sizeof marked[0] * static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
      FileViewerP_lineText(v, text, marked[i], column);
      // Rows with an empty cell are skipped. The result counts successful requests, not alarms
      // hit: two marked rows with the same text send two requests.
      if (text[0] != '\0' && ALR_actOnValue(ctx, remove, parameter, text) >= 0) ++done;
    }
  } else {
    FileViewerP_lineText(v, text, FileViewerP_selectedIndex(v), column);
    if (text[0] != '\0' && ALR_actOnValue(ctx, remove, parameter, text) >= 0) done = 1;
  }
  // The selection is dropped even when some or all of the requests failed.
  ALR_clearSelection(ctx);
  return done;
}

int32_t ALR_ackAdvanced(AlarmListCtx* ctx) {
  ALR_queryPrefix(ctx);
  ALR_appendParam(ctx, "&action=", "ack");
  struct Selection {
    const char* word;
    const char* lead;
  };
  constexpr Selection kSelections[] = {{"ACKItems.", "&item="}, {"ACKTIDs.", "&TID="},   {"ACKGrp1s.", "&grp1="},
                                       {"ACKGrp2s.", "&grp2="}, {"ACKGrp3s.", "&grp3="}, {"ACKGrp4s.", "&grp4="},
                                       {"ACKPrios.", "&prio="}};
  int32_t added = 0;
  for (const Selection& s : kSelections) {
    const char* value = ALR_readVar(ctx, s.word);
    // Unset, empty and "0" variables add no criterion.
    if (value == nullptr || value[0] == '\0' || std::strcmp(value, "0") == 0) continue;
    char* end = nullptr;
    // Exactly "-1" means no choice as well. "-1,5" is kept, because the conversion stops at the
    // comma and not at the end.
    if (std::strtol(value, &end, 10) == -1 && *end == '\0') continue;
    if (ALR_appendParam(ctx, s.lead, value)) ++added;
  }
  // With no criterion the query would be an acknowledge with just the list name, so nothing is
  // sent.
  if (added == 0) return 0;
  ALR_sendAction(ctx);
  return 1;
}

void ALR_resetPaging(AlarmListCtx* ctx) {
  // The context and the page variables are reset together, so that the page shows the same
  // position as the list.
  ctx->blockStart = ctx->nextLine = ctx->listSize = ctx->linesInBlock = ctx->lastPage = ctx->pageNr = 0;
  ALR_writeVarInt(ctx, "PageNr.", 0);
  ALR_writeVarInt(ctx, "MaxPageNr.", 0);
}

void ALR_runListAction(AlarmListCtx* ctx) {
  const char* live = ALR_readVar(ctx, "SelAlrsTypesAct.");
  if (live == nullptr || live[0] == '\0' || std::strcmp(live, "0") == 0) return;
  // A copy is needed, because the actions write page variables while the command is still being
  // compared and logged.
  const std::string command = live;
  const std::string_view value = command;
  // The history commands must be tried first: "ACKALRSHISTYPES" also begins with ACKALRS and ends
  // in TYPES, so the general branch would treat it as a plain type command. With CGI version 1 it
  // does go there.
  if (ctx->cgiVersion == 2 && runHistoryCommand(ctx, value)) {
    // done
  } else if (startsWith(value, "ACKALRS") || startsWith(value, "DELALRS")) {
    const bool remove = startsWith(value, "DELALRS");
    if (endsWith(value, "LIST")) {
      // Acknowledging leaves the rows in place, so only a successful delete returns to the first
      // page.
      if (ALR_actOnAll(ctx, remove) >= 0 && remove) ALR_resetPaging(ctx);
    } else if (endsWith(value, "TYPES") || endsWith(value, "ITEMS")) {
      const bool types = endsWith(value, "TYPES");
      // Types stand in column 2 of a history list and in column 1 of the other kinds; items are
      // read from column 1 in each.
      const int32_t column = types ? (ctx->kind == ALR_KIND_HISTORY ? 2 : 1) : 1;
      const int32_t lines = ctx->linesInBlock;
      const int32_t done = ALR_actOnSelected(ctx, remove, types ? "type" : "item", column);
      // Once as many deletes succeeded as the block had lines, for example 20 of 20, the page
      // counts as emptied and paging starts over.
      if (remove && done > 0 && done >= lines) ALR_resetPaging(ctx);
    } else {
      LOG_print(1, "Unknown Alarm Action [%s]\n", command.c_str());
    }
  } else if (value == "FOCUSALRLST") {
    ALR_focusCommand(ctx);
  } else if (value == "CLEARTRGTLOGFILES") {
    maintenance(ctx, "clearLogFiles", "Failed to clear log files on the target!");
  } else if (value == "RESTARTTRGTALARMING") {
    maintenance(ctx, "reinitAlarming", "Failed to restart alarming on the target!");
  } else {
    LOG_print(1, "Unknown Alarm Action [%s]\n", command.c_str());
  }
  // Unknown commands are reset too; otherwise the same word would be handled again on the next
  // call.
  ALR_writeVar(ctx, "SelAlrsTypesAct.", "0");
}

// ---------------------------------------------------------------- "plc?" targets

int32_t ALR_setConfigStatus(AlarmListCtx* ctx) {
  char name[ALR_NAME_SIZE];
  // 247 characters of the name and the seven of ".Status" make 254, plus the terminator.
  std::snprintf(name, sizeof name, "%.247s.Status", ctx->listName);
  DataHooks& h = DATA_hooks();
  const char* address = nullptr;
  if (TcrEntry* entry = h.TCR_findByName(name); entry != nullptr) address = h.TCR_address(entry);
  // A name without an entry, or an entry without an address, is looked up by the name itself.
  const char* value = PPO_getValue(address != nullptr ? address : name);
  if (value == nullptr) return 0;
  char* end = nullptr;
  const long number = std::strtol(value, &end, 10);
  // No number, or the number already seen, means no change. After opening, the stored -1 lets the
  // first other number through.
  if (end == value || static_cast<int32_t>(number) == ctx->changeCounter) return 0;
  ALR_writeVar(ctx, "LoadAlrsAction.", "STARTLOADDATAS");
  ctx->changeCounter = static_cast<int32_t>(number);
  return 1;
}

int32_t ALR_parseConfigPlc(AlarmListCtx* ctx, const char* reply) {
  const LineFields f(reply);
  int32_t version = 0, block = 0, active = 0, history = 0, second = 0, more = 0;
  // The order differs from ALR_parseStatus: "1.05;50;3;120;0;1" is version 105, block size 50, 3
  // active, 120 history and 0 second. The sixth field must be a number but is not stored.
  bool ok = f.count > 0 && readVersion(f.fields[0].c_str(), &version) && f.nonNegative(1, &block) &&
            f.nonNegative(2, &active) && f.nonNegative(3, &history) && f.nonNegative(4, &second) && f.number(5, &more);
  if (ok && (version < 101 || version > 199)) {
    LOG_errorInt(version, "Alarming: Unsupported Version %d !\n", version);
    ok = false;
  }
  if (!ok) {
    LOG_error(0, "Failed to parse the response of /%.247s.Status\n%s\n", ctx->listName, replyText(reply).c_str());
    return 0;
  }
  storeChanged(ctx, &ctx->version, version);
  storeChanged(ctx, &ctx->blockSize, block);
  storeChanged(ctx, &ctx->activeCount, active);
  storeChanged(ctx, &ctx->historyCount, history);
  storeChanged(ctx, &ctx->secondCount, second);
  return 1;
}

int32_t ALR_loadConfigPlc(AlarmListCtx* ctx) {
  // A flag that is already set is kept, so the configuration is also loaded when the status number
  // has not moved.
  if (ALR_setConfigStatus(ctx) != 0) ctx->configChanged = 1;
  if (ctx->configChanged == 0) return 0;
  const std::string name = ALR_encodeValue(ctx->listName);
  std::snprintf(ctx->query, ALR_QUERY_LIMIT + 1, "%s%sCfg", "plc?", name.c_str());
  if (send(ctx))
    ALR_parseConfigPlc(ctx, CL_cgiReply());
  else
    LOG_error(0, "Failed to load alarm config!\n");
  // This also clears what ALR_parseConfigPlc has just raised; otherwise the next call would load
  // the same configuration again.
  ctx->configChanged = 0;
  return 1;
}
