/*
 * Fetches trend history from a trend server by text requests and stores it as points of the
 * record's curves. The list configuration must come first, since the later steps do nothing while
 * it lacks trends or a block size; then the trend infos fill each curve's serverTrend,
 * EM_prepareServerLoad turns the load type into a range and a toLoad amount, and EM_loadServerStep
 * is repeated until it answers 1. A curve is asked for another page as long as its toLoad is above
 * 0. Requests share the record's replyBuffer, so a reply is used up before the next request goes
 * out. Records with a voduBase read their descriptions through the EM_readVodu functions instead.
 */
#include "history/trend_server.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/config_record.h"
#include "core/linked_list.h"
#include "core/log.h"
#include "core/str.h"
#include "core/wnum_text.h"
#include "data/co_store.h"
#include "data/data_hooks.h"
#include "data/tcr_table.h"
#include "history/igraphic.h"
#include "history/trend_props.h"
#include "history/trend_records.h"
#include "history/trend_vodu.h"
#include "net/cl_request.h"

namespace {

// Written to "ActiveTrendsLoadDatas." when a load breaks off: a failed request, a time without a
// value, an unreadable number, a point that could not be stored, or a reply with nothing usable in
// it.
constexpr const char* kStop = "STOPLOADINGDATAS";

bool debug2() { return cfg.debug_level >= 2; }

bool startsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// Splits at ';', skipping empty fields, like the controllers' own readers.
struct Fields {
  // An own copy of the reply, so the fields stay readable after the reply buffer is used again.
  std::string text;
  size_t pos = 0;
  explicit Fields(const char* t) : text(t != nullptr ? t : "") {}
  // Answers false at the end and leaves *out as it was. Since empty fields are skipped, "a;;b"
  // gives a and then b: callers count filled fields, not separators.
  bool next(std::string* out) {
    while (pos < text.size() && text[pos] == ';') ++pos;
    if (pos >= text.size()) return false;
    size_t end = text.find(';', pos);
    if (end == std::string::npos) end = text.size();
    *out = text.substr(pos, end - pos);
    // Stays on the ';' itself; the skip at the start of the next call passes it.
    pos = end;
    return true;
  }
};

// "%d.%d" as major * 100 + minor; 0 unless both numbers are there. A controller's
// number beyond 32 bits keeps its sign at the limit.
int32_t parseVersion(const char* text) {
  int32_t major = 0, minor = 0;
  const char* end = nullptr;
  // "2.15" gives 215 and "2.5" gives 205; "2" alone gives 0, which the callers take as an
  // unreadable description.
  if (WNUM_scanInt32(text, &major, &end) == 0 || *end != '.') return 0;
  if (WNUM_scanInt32(end + 1, &minor) == 0) return 0;
  return static_cast<int32_t>(std::clamp<int64_t>(int64_t{major} * 100 + minor, INT32_MIN, INT32_MAX));
}

// "%lx": 32 bits, sign-extended.
int64_t parseHex32(const char* text) {
  uint32_t v = 0;
  if (WNUM_scanHex(text, &v) == 0) return 0;
  // "7FFFFFFF" stays 2147483647 but "FFFFFFFF" becomes -1, so a time after 2038 is held as a
  // negative number. The queries send the low 32 bits, which are unchanged by this.
  return static_cast<int32_t>(v);
}

void setBusyIdle() {
  if (CoEntry* e = CO_findEntry("_TREND_BUSY"); e != nullptr) STR_copy(e->value, "0", e->bufferSize);
}

// Curves numbered 0 or -1 have no row in ActiveTrends, so nothing is written for them.
void setColumn(TrendRecord* r, const TrendCurve* c, int32_t k, const char* text) {
  if (c->number <= 0) return;
  char property[48];
  std::snprintf(property, sizeof property, "ActiveTrends[%d][%d].", c->number, k);
  EM_copyProperty(r, property, text);
}

// Both buffers must hold 12 bytes. Without a graph there is nothing to format with, and both texts
// become empty.
void formatRange(const TrendRecord* r, int64_t t, char* date, char* time) {
  if (r->graph == nullptr) {
    date[0] = time[0] = '\0';
    return;
  }
  EM_formatDate(r->graph, t, date, 12);
  EM_formatTime(r->graph, t, time, 12);
}

void logTrend(const TrendServerTrend* t) {
  LOG_print(0, " version   : %d\n", t->version);
  LOG_print(0, " ppo name  : '%s'\n", t->ppoName);
  LOG_print(0, " nrLogFiles: %d\n", t->nrLogFiles);
  LOG_print(0, " buffType  : %d (0: Ring Buffer, 1: Full & Stop)\n", t->buffType);
  LOG_print(0, " trigType  : %d (0: Isochrone, 1: Histeresis)\n", t->trigType);
  LOG_print(0, " trigValue : %lG (Delay in sec for Isochrone, Delta for Histeresis)\n", t->trigValue);
  LOG_print(0, " oldest ts : %" PRId64 " (0x%" PRIx64 ")\n", t->oldest, static_cast<uint64_t>(t->oldest));
  LOG_print(0, "    - date : %s\n", t->oldestDate);
  LOG_print(0, "    - time : %s\n", t->oldestTime);
  LOG_print(0, " latest ts : %" PRId64 " (0x%" PRIx64 ")\n", t->latest, static_cast<uint64_t>(t->latest));
  LOG_print(0, "    - date : %s\n", t->latestDate);
  LOG_print(0, "    - time : %s\n", t->latestTime);
}

bool hasConfig(const TrendRecord* r) {
  const TrendServerConfig* c = r->serverConfig;
  return c != nullptr && c->nrTrends != 0 && c->blkMaxSize != 0;
}

// Visits the curves that have a serverTrend, hidden ones only with `all`. A visitor cannot end the
// walk by returning, so one that wants to quit keeps its own flag, and it must not unlink the
// current node, whose next is read afterwards.
template <class Visit>
void forCurves(TrendRecord* r, bool all, Visit visit) {
  if (r->curves == nullptr || r->curves->count == 0) return;
  for (ListNode* n = r->curves->head; n != nullptr; n = n->next) {
    auto* c = static_cast<TrendCurve*>(n->data);
    if (c->serverTrend == nullptr || (!all && c->hidden != 0)) continue;
    visit(c, c->serverTrend);
  }
}

// A decimal time, "START+" n or "END-" n; false when the text is none of them.
bool parseRangeText(const char* text, int64_t oldest, int64_t latest, bool isEnd, int64_t* out) {
  // With oldest 1000 and latest 5000, "START+60" gives 1060, "END-60" gives 4940 and "1234" gives
  // 1234. When the answer is false, *out is untouched, so the caller's preset bound stands.
  int64_t n = 0;
  if (startsWith(text, "START+")) {
    if (WNUM_scanInt64(text + 6, &n) == 0) return false;
    *out = oldest + n;
    return true;
  }
  if (startsWith(text, "END-")) {
    if (WNUM_scanInt64(text + 4, &n) == 0) return false;
    *out = latest - n;
    return true;
  }
  // An end of 0 counts as no end given, while a start of 0 is accepted.
  if (WNUM_scanInt64(text, &n) == 0 || (isEnd && n == 0)) return false;
  *out = n;
  return true;
}

// A range that runs backwards gives 0, and a curve with 0 to load is not asked.
int32_t clampCount(int64_t n) {
  if (n < 0) return 0;
  return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
}

}  // namespace

// Reads a signed hexadecimal number over the full 64 bits. Without any digit it answers false,
// leaves *value alone and sets *end back to the start of the text.
bool EM_scanHex64(const char* text, int64_t* value, const char** end) {
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // The prefix is skipped only when a hex digit follows; otherwise the "0" is itself the number
  // and the scan ends at the x.
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && std::isxdigit(static_cast<unsigned char>(p[2]))) p += 2;
  // Gathered unsigned, so that surplus digits and the negation wrap around instead of overflowing
  // a signed number.
  uint64_t v = 0;
  const char* digits = p;
  while (std::isxdigit(static_cast<unsigned char>(*p))) {
    const char ch = *p++;
    // Setting bit 0x20 folds upper case to lower case: 'B' becomes 'b' and gives 11.
    const int d = ch <= '9' ? ch - '0' : (ch | 0x20) - 'a' + 10;
    v = (v << 4) | static_cast<uint64_t>(d);
  }
  if (p == digits) {
    if (end != nullptr) *end = text;
    return false;
  }
  *value = static_cast<int64_t>(negative ? 0 - v : v);
  if (end != nullptr) *end = p;
  return true;
}

// The text a query sends as trendNr. A plain number goes out as it is; any other name is first
// replaced by its address, if the symbol table has one. The pointer is borrowed, not a copy.
const char* EM_curveVariable(const TrendCurve* curve) {
  const char* name = curve->variable != nullptr ? curve->variable : curve->name;
  int32_t n = 0;
  if (STR_parseInt(name, &n) != 0) return name;
  return EM_aliasName(name);
}

// Falls back to the name itself when the table is inactive, the name is not in it or its address
// is empty, so callers need not test for null.
const char* EM_aliasName(const char* name) {
  DataHooks& h = DATA_hooks();
  if (h.TCR_isActive()) {
    if (TcrEntry* e = h.TCR_findByName(name); e != nullptr) {
      const char* address = h.TCR_address(e);
      if (address != nullptr && address[0] != '\0') return address;
    }
  }
  return name;
}

// Answers the number of trends, 0 on failure. A reply "1.5;Main;512;3" gives version 105, name
// Main, block size 512 and 3 trends.
int32_t EM_loadTrendConfigs(TrendRecord* r) {
  TrendServerConfig* c = r->serverConfig;
  if (c == nullptr) return 0;
  // Cleared before asking, so a failed request leaves zero counts, which hasConfig takes as no
  // configuration, and no reference curve from an earlier load.
  std::memset(c, 0, sizeof *c);
  char* reply = r->replyBuffer;
  if (CL_trendRequest("trendsList=0&action=config", reply) == 0) {
    Fields fields(reply);
    std::string f;
    if (fields.next(&f)) c->version = parseVersion(f.c_str());
    if (c->version != 0 && fields.next(&f)) {
      STR_copy(c->name, f.c_str(), sizeof c->name);
      if (fields.next(&f) && WNUM_scanInt32(f.c_str(), &c->blkMaxSize) != 0 && fields.next(&f))
        c->nrTrends = WNUM_atol(f.c_str());
    }
  }
  // A list without trends also answers 0 here, but without the error line.
  if (c->version > 0 && c->blkMaxSize > 0) return c->nrTrends;
  LOG_error(0, "Failed to load trend configurations!\n");
  return 0;
}

// Answers how many curves were asked, failed ones included. The sample counts are added to *total,
// which the caller must have set to its starting value.
int32_t EM_loadTrendInfo(TrendRecord* r, int32_t all, int64_t* total) {
  if (!hasConfig(r)) return 0;
  int32_t asked = 0;
  forCurves(r, all != 0, [&](TrendCurve* c, TrendServerTrend* t) {
    ++asked;
    // This also clears toLoad, loadType and the load positions, so infos are read before
    // EM_prepareServerLoad and not while a load is under way.
    std::memset(t, 0, sizeof *t);
    char query[300];
    std::snprintf(query, sizeof query, "trendNr=%s&action=configNSta", EM_curveVariable(c));
    char* reply = r->replyBuffer;
    if (CL_trendRequest(query, reply) != 0) {
      LOG_error(0, "Failed to read trend info!\n Trend Nr. %s\n", c->name);
      // Leaves only this curve: its description stays zeroed, its table columns keep their former
      // texts, and the next curve is still asked.
      return;
    }
    Fields fields(reply);
    std::string f;
    for (int field = 1; field <= 9 && fields.next(&f); ++field) {
      const char* s = f.c_str();
      switch (field) {
        case 1: t->version = parseVersion(s); break;
        case 2: STR_copy(t->ppoName, s, sizeof t->ppoName); break;
        case 3: t->nrLogFiles = WNUM_atol(s); break;
        case 4: t->buffType = WNUM_atol(s); break;
        case 5: t->trigType = WNUM_atol(s); break;
        case 6: WNUM_scanDouble(s, &t->trigValue); break;
        case 7: t->nbrOfSamples = WNUM_atol(s); break;
        case 8:
          // Must be read before field 9, which is compared with it.
          t->oldest = parseHex32(s);
          formatRange(r, t->oldest, t->oldestDate, t->oldestTime);
          break;
        case 9:
          t->latest = parseHex32(s);
          // Keeps the range at least 10 seconds wide when the end is not after the start: oldest
          // 1000 and latest 1000 give 1010.
          if (t->latest <= t->oldest) t->latest = t->oldest + 10;
          formatRange(r, t->latest, t->latestDate, t->latestTime);
          break;
      }
      // With an unreadable version the remaining fields are not interpreted; they keep the zeros
      // set above.
      if (field == 1 && t->version == 0) break;
    }
    // A reply that broke off before its ninth field still has the 0 from the clearing above.
    if (t->latest == 0) LOG_error(0, "Failed to read trend info!\n Trend Nr. %s\n", c->name);
    setColumn(r, c, 7, t->oldestDate);
    setColumn(r, c, 8, t->oldestTime);
    setColumn(r, c, 9, t->latestDate);
    setColumn(r, c, 10, t->latestTime);
    char count[16];
    std::snprintf(count, sizeof count, "%d", t->nbrOfSamples);
    setColumn(r, c, 11, count);
    if (t->nbrOfSamples > 0 && total != nullptr) *total += t->nbrOfSamples;
    if (debug2()) logTrend(t);
  });
  return asked;
}

// Sets the range and amount for each visible curve and picks the reference curve for the progress
// bar. Answers 1 when the load may start, 0 without a configuration or with an unsupported load
// type.
int32_t EM_prepareServerLoad(TrendRecord* r) {
  TrendServerConfig* config = r->serverConfig;
  if (!hasConfig(r)) return 0;
  EM_setProperty(r, "LoadDatasBargraphValue.", "0");
  // The texts are copied before further properties are read; afterwards s and e only tell whether
  // an override was given.
  char startText[64] = {}, endText[64] = {};
  const char* s = EM_getProperty(r, "LoadStartTimestampSet.");
  if (s != nullptr) STR_copy(startText, s, sizeof startText);
  const char* e = EM_getProperty(r, "LoadEndTimestampSet.");
  if (e != nullptr) STR_copy(endText, e, sizeof endText);
  const bool overridden = s != nullptr || e != nullptr;
  if (overridden && debug2()) {
    LOG_print(0, "\nLoad trend data\n");
    LOG_print(0, " Start: \"%s\"\n", startText);
    LOG_print(0, " End:   \"%s\"\n", endText);
  }
  config->referenceCurve = nullptr;
  // Starting at -1 makes the first curve the reference even when it has nothing to load. Among
  // equal amounts the earliest curve stays.
  int32_t largest = -1;
  bool refused = false;
  forCurves(r, false, [&](TrendCurve* c, TrendServerTrend* t) {
    if (refused) return;
    // A count of 0 marks the next reply as the first page, which makes EM_parseTrendReply start
    // newestLoaded anew.
    c->loadedCount = 0;
    c->insertCursor = nullptr;
    t->toLoad = 0;
    t->lastLoaded = 0;
    const char* type = EM_getProperty(r, "LoadType.");
    t->loadType = type != nullptr ? WNUM_atol(type) : 0;
    const IGraphicP* g = r->graph;
    // Takes the time from the date and time texts; if they cannot be read, the time from the
    // server's description stays.
    auto parsed = [&](const char* date, const char* time, int64_t* into) {
      if (g == nullptr) return;
      const int64_t v = EM_parseDateTimeText(g, date, time);
      if (v >= 0) *into = v;
    };
    switch (t->loadType) {
      // For types 0, 1 and 4 toLoad is the span in seconds, 3600 for 1000 to 4600. It is not sent
      // to the server: it keeps the curve loading while above 0 and ranks it for the reference.
      case 0:
      case 1:
        parsed(t->oldestDate, t->oldestTime, &t->oldest);
        parsed(t->latestDate, t->latestTime, &t->latest);
        t->toLoad = clampCount(t->latest - t->oldest);
        break;
      // Type 2 counts samples forward from a start and has no end; type 3 has an end and no start.
      case 2:
        t->toLoad = t->nbrOfSamples;
        parsed(t->oldestDate, t->oldestTime, &t->oldest);
        break;
      case 3:
        t->toLoad = t->nbrOfSamples;
        parsed(t->latestDate, t->latestTime, &t->latest);
        break;
      case 4: t->toLoad = clampCount(t->latest - t->oldest); break;
      default:
        LOG_error(0, "load type (%d) not supported!\n", t->loadType);
        t->loadType = 0;
        // Refuses the whole load, not just this curve; the flag makes the remaining visits return
        // at once.
        refused = true;
        return;
    }
    // A bound whose text is missing or unreadable keeps the value found above. The amount is then
    // counted anew as the span between the two bounds.
    if (overridden) {
      int64_t start = t->oldest, end = t->latest;
      if (s != nullptr) parseRangeText(startText, t->oldest, t->latest, false, &start);
      if (e != nullptr) parseRangeText(endText, t->oldest, t->latest, true, &end);
      t->oldest = start;
      t->latest = end;
      t->toLoad = clampCount(end - start);
    }
    if (t->toLoad > largest) {
      largest = t->toLoad;
      config->referenceCurve = c;
    }
  });
  if (refused) {
    config->referenceCurve = nullptr;
    return 0;
  }
  return 1;
}

// Reads one page of lines "hextime;value" and stores their points. Answers 0 when the page was
// taken, with toLoad telling whether another is wanted, and 1 when the load must stop. The text is
// changed in place: each line is cut off with a zero byte.
int32_t EM_parseTrendReply(TrendRecord* r, TrendCurve* c, char* text) {
  TrendServerTrend* t = c->serverTrend;
  size_t length = std::strlen(text);
  if (length > 0 && text[length - 1] == '\n') text[--length] = '\0';
  if (length > 0 && text[length - 1] == '\r') text[--length] = '\0';
  TcrEntry* symbol = nullptr;
  DataHooks& h = DATA_hooks();
  if (t->ppoName[0] != '\0' && h.TCR_isActive()) symbol = h.TCR_findByName(t->ppoName);
  int32_t points = 0;
  // A page must bring a point after every point of the load so far and inside the
  // asked range; a server that ignores the asked start (answering its newest points)
  // would otherwise be asked again for ever.
  const bool firstPage = c->loadedCount == 0;
  // Fixed for the whole page, so points may arrive in any order within it and still count as new.
  const int64_t newestBefore = t->newestLoaded;
  // Type 3 was asked without a start and type 2 without an end, so the missing bound is not
  // checked.
  const bool hasStart = t->loadType != 3, hasEnd = t->loadType != 2;
  int32_t fresh = 0;
  bool afterLast = false, pastEnd = false;
  // Outside a bound both as held (64 bits, sign-extended from the description) and as
  // the query sent it (its low 32 bits): a time after 2038 is inside a range of its year.
  auto outside = [](int64_t time, int64_t bound, bool after) {
    const bool wide = after ? time > bound : time < bound;
    if (!wide || time < 0 || time > int64_t{UINT32_MAX}) return wide;
    // Example: an end of 90000000 hex is held as -1879048192, so the time 8FFFFFFF hex looks
    // later. Read unsigned the end is 2415919104, the time is 2415919103, and the point is inside.
    const uint32_t asked = static_cast<uint32_t>(bound);
    return after ? time > asked : time < asked;
  };
  // Only gathers what decides on a further page; the point is stored whatever the verdict. It runs
  // after points was raised, so points == 1 means the first one.
  auto judge = [&](int64_t time) {
    // Overwrites the value left from an earlier load, which could be later than everything in this
    // one.
    if (firstPage && points == 1) t->newestLoaded = time;
    const bool isNew = firstPage || time > newestBefore;
    afterLast = afterLast || isNew;
    if (hasEnd && outside(time, t->latest, true)) {
      pastEnd = true;
    } else if (isNew && !(hasStart && outside(time, t->oldest, false))) {
      ++fresh;
    }
    t->newestLoaded = std::max(t->newestLoaded, time);
  };
  auto pageEnds = [&] {
    // Only type 2 counts down: with 500 asked and 200 received, the next query asks for 300.
    if (t->loadType == 2) t->toLoad = t->toLoad > points ? t->toLoad - points : 0;
    if (points == 0) {
      // An end word without any point before it means that the curve is complete.
      t->toLoad = 0;
    } else if (t->toLoad > 0 && (pastEnd || fresh == 0)) {
      const char* why = pastEnd    ? "sent points past the end of the asked range"
                        : afterLast ? "sent no new point inside the asked range"
                                    : "sent no point after the last one";
      LOG_print(0, " Trend %s: the server %s, loading stopped\n", LOG_excerpt(c->name).c_str(), why);
      t->toLoad = 0;
    }
    return 0;
  };
  char* p = text;
  while (*p != '\0') {
    char* fieldEnd = p + std::strcspn(p, ";\n");
    // The end words must be tested before the time is scanned, because D and E are hex digits:
    // "Done" would read as time 13. "Done" closes a page and may leave more to load, whereas "End"
    // finishes the curve.
    if (startsWith(p, "Done")) return pageEnds();
    if (startsWith(p, "End")) {
      t->toLoad = 0;
      return 0;
    }
    int64_t time = 0;
    // An unreadable time leaves 0, so such a line is skipped below like a null timestamp.
    EM_scanHex64(p, &time, nullptr);
    const bool hasValue = *fieldEnd == ';';
    char* value = hasValue ? fieldEnd + 1 : fieldEnd;
    char* lineEnd = value + std::strcspn(value, "\n");
    // Remembered now, because the newline is overwritten next.
    const bool more = *lineEnd != '\0';
    *lineEnd = '\0';
    if (char* cr = std::strchr(value, '\r'); cr != nullptr) *cr = '\0';
    if (time == 0) {
      if (debug2()) LOG_print(0, "Skip point with null timestamp!\n value: '%s'\n", hasValue ? value : "null");
    } else {
      if (!hasValue) {
        EM_setProperty(r, "ActiveTrendsLoadDatas.", kStop);
        return 1;
      }
      ++points;
      ++c->loadedCount;
      // Goes into the next query as the place to continue from, and into the progress value.
      t->lastLoaded = time;
      judge(time);
      // The scaling rewrites its text, so it works on a copy, cut to 255 characters.
      char scaled[256];
      STR_copy(scaled, value, sizeof scaled);
      if (symbol != nullptr) h.FMT_applyTcrScaling(symbol, scaled);
      double v = 0;
      const char* numberEnd = nullptr;
      // The first bad number or refused point ends the load; points stored before it stay in the
      // curve.
      if (WNUM_scanDouble(scaled, &v, &numberEnd) == 0 || EM_storePointCounted(r, c, v, time) == 0) {
        EM_setProperty(r, "ActiveTrendsLoadDatas.", kStop);
        return 1;
      }
    }
    if (!more) break;
    p = lineEnd + 1;
  }
  // A reply with neither a point nor an end word (an empty 200, a login or error
  // page) is no answer to the load: it stops, with a line, rather than end the
  // curve as if the server had no more points.
  if (points == 0) {
    LOG_print(0, " Trend %s: the server's reply holds no point and no end word, loading stopped: %s\n",
              LOG_excerpt(c->name).c_str(), LOG_excerpt(text).c_str());
    EM_setProperty(r, "ActiveTrendsLoadDatas.", kStop);
    return 1;
  }
  // A reply without its end word: ask again from the last point.
  return pageEnds();
}

// Asks one page for each visible curve with something left. Answers 1 when there was none, and 0
// when at least one was asked, even if its request failed.
int32_t EM_loadTrendData(TrendRecord* r) {
  int32_t result = 1;
  if (!hasConfig(r)) return result;
  forCurves(r, false, [&](TrendCurve* c, TrendServerTrend* t) {
    if (t->toLoad <= 0) return;
    result = 0;
    c->insertCursor = nullptr;
    const char* nr = EM_curveVariable(c);
    // Sent as the low 32 bits in hex, so a held -1 goes out as ffffffff.
    const auto oldest = static_cast<uint32_t>(t->oldest), latest = static_cast<uint32_t>(t->latest);
    const auto last = static_cast<uint32_t>(t->lastLoaded);
    char query[400];
    switch (t->loadType) {
      case 4: {
        // Sends the property's text rather than the parsed number, so anything after the leading
        // digits reaches the server too, up to 31 characters in all.
        const char* type = EM_getProperty(r, "LoadType.");
        char typeText[32];
        STR_copy(typeText, type != nullptr ? type : "4", sizeof typeText);
        std::snprintf(query, sizeof query,
                      "trendNr=%s&action=loadTrend&loadType=%s&startTimestamp=%x&endTimestamp=%x&lastLoadedTimestamp=%x",
                      nr, typeText, oldest, latest, last);
        break;
      }
      case 3:
        std::snprintf(query, sizeof query,
                      "trendNr=%s&action=loadTrend&loadType=%d&nbrOfPoints=%d&endTimestamp=%x&lastLoadedTimestamp=%x",
                      nr, t->loadType, t->toLoad, latest, last);
        break;
      case 2:
        std::snprintf(
            query, sizeof query,
            "trendNr=%s&action=loadTrend&loadType=%d&nbrOfPoints=%d&startTimestamp=%x&lastLoadedTimestamp=%x", nr,
            t->loadType, t->toLoad, oldest, last);
        break;
      default:
        std::snprintf(
            query, sizeof query,
            "trendNr=%s&action=loadTrend&loadType=%d&startTimestamp=%x&endTimestamp=%x&lastLoadedTimestamp=%x", nr,
            t->loadType, oldest, latest, last);
        break;
    }
    if (CL_trendRequest(query, r->replyBuffer) != 0) {
      EM_setProperty(r, "ActiveTrendsLoadDatas.", kStop);
      // Without this the next step would ask the failed curve again.
      t->toLoad = 0;
      return;
    }
    // A private copy, since the parser writes zero bytes into it. The CGI reply is taken when
    // there is one, otherwise the record's buffer.
    std::string whole(lastCgiReply != nullptr ? CL_cgiReply() : r->replyBuffer);
    if (EM_parseTrendReply(r, c, whole.data()) != 0) t->toLoad = 0;
  });
  return result;
}

// One round of the load: 1 when finished, 0 when the caller should call again. The progress
// follows the reference curve alone.
int32_t EM_loadServerStep(TrendRecord* r) {
  const TrendServerConfig* config = r->serverConfig;
  if (config == nullptr || config->blkMaxSize == 0) return 1;
  if (EM_loadTrendData(r) == 1) return 1;
  const TrendCurve* ref = config->referenceCurve;
  if (ref != nullptr && ref->serverTrend != nullptr) {
    const TrendServerTrend* t = ref->serverTrend;
    // A controller's times may lie anywhere in 64 bits: wider arithmetic.
    const __int128 span = __int128{t->latest} - t->oldest;
    // With oldest 1000, latest 5000 and the last point at 3000 this is 2000 * 99 / 4000 = 49; a
    // point at the very end gives 99. Equal bounds would divide by zero, hence the 0.
    const __int128 progress = span == 0 ? 0 : (__int128{t->lastLoaded} - t->oldest) * 99 / span;
    char text[24];
    std::snprintf(text, sizeof text, "%d", static_cast<int32_t>(progress));
    EM_setProperty(r, "LoadDatasBargraphValue.", text);
  }
  return 0;
}

namespace {

// A command of the trend list that the server answers "Done".
int32_t listCommand(TrendRecord* r, const char* query, const char* failure) {
  // A request can succeed and still carry a refusal, so the command counts as done only when the
  // reply begins with "Done".
  if (CL_trendRequest(query, r->replyBuffer) != 0) {
    LOG_error(0, "%s\n", failure);
    return 0;
  }
  if (startsWith(r->replyBuffer, "Done")) return 1;
  LOG_error(0, "%s\n %s\n", failure, LOG_excerpt(r->replyBuffer).c_str());
  return 0;
}

}  // namespace

int32_t EM_clearTrgLogFiles(TrendRecord* r) {
  // Needs a list with trends, whereas the re-init below only needs the configuration block and so
  // also works on an empty list.
  if (r->serverConfig == nullptr || r->serverConfig->nrTrends <= 0) return 0;
  return listCommand(r, "trendsList=0&action=clearTrdLogFiles", "Failed to clear log files on the target!");
}

int32_t EM_reinitTrending(TrendRecord* r) {
  if (r->serverConfig == nullptr) return 0;
  return listCommand(r, "trendsList=0&action=reinitTrending", "Failed to re-init trending on the target!");
}

int32_t EM_loadTrendListConfig(TrendRecord* r) {
  const char letter = r->serverLetter;
  const bool vodu = letter == 'e' || letter == 'u';
  if (vodu)
    LOG_print(0, " Read base PPO...\n");
  else
    LOG_print(0, " Load trend list configurations...\n");
  int32_t result = 0;
  // The letters alone are not enough: without a voduBase the record is asked through the trend
  // server. Letter 'u' selects the S7 form of the reader.
  if (vodu && r->voduBase != nullptr) {
    result = letter == 'u' ? EM_readVoduBaseS7(r) : EM_readVoduBase(r);
  } else {
    result = EM_loadTrendConfigs(r);
    if (debug2() && r->serverConfig != nullptr) {
      const TrendServerConfig* c = r->serverConfig;
      LOG_print(0, "\n *** Trend List \"%s\"\n", c->name);
      LOG_print(0, " version     : %d\n", c->version);
      LOG_print(0, " nr.trends   : %d\n", c->nrTrends);
      LOG_print(0, " blk max.size: %d\n\n", c->blkMaxSize);
    }
  }
  return result;
}

int32_t EM_loadTrendInfos(TrendRecord* r, int32_t all, int64_t* total) {
  LOG_print(0, " Read trends info...\n");
  // Reset before any of the three readers starts, whichever is chosen.
  setBusyIdle();
  if (r->voduBase != nullptr && r->serverLetter == 'u') return EM_readVoduTrendParamsS7(r, all, total);
  if (r->voduBase != nullptr) return EM_readVoduTrendParams(r, all, total);
  return EM_loadTrendInfo(r, all, total);
}

namespace {

// The sum over the trends, each up to 2^31 - 1 samples: 64 bits.
void writeTotalSamples(TrendRecord* r, int64_t total) {
  char text[24];
  std::snprintf(text, sizeof text, "%" PRId64, total);
  EM_setProperty(r, "ActiveTrendsTotalSamples.", text);
}

}  // namespace

// Reads the infos of hidden curves too, and only if the list holds trends. The total is written in
// either case, so a failure shows 0 rather than an old sum.
void EM_loadListConfigAndInfos(TrendRecord* r) {
  int64_t total = 0;
  if (EM_loadTrendListConfig(r) > 0) {
    EM_loadTrendInfos(r, 1, &total);
  } else {
    setBusyIdle();
  }
  writeTotalSamples(r, total);
}

void EM_reloadTrendInfos(TrendRecord* r) {
  int64_t total = 0;
  // Visible curves only; the ActiveTrends table is written again only if at least one was asked.
  if (EM_loadTrendInfos(r, 0, &total) > 0) EM_writeActiveTrends(r);
  writeTotalSamples(r, total);
}
