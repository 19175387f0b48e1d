#include "history/hdlog_files.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/config_record.h"
#include "core/datetime.h"
#include "core/file_handle.h"
#include "core/heap.h"
#include "core/linked_list.h"
#include "core/log.h"
#include "core/str.h"
#include "core/wnum_text.h"
#include "data/ppo_store.h"
#include "history/hdlog_vars.h"
#include "history/igraphic.h"
#include "history/trend_props.h"
#include "history/trend_records.h"
#include "history/trend_server.h"
#include "net/http_types.h"
#include "net/srvr_files.h"
#include "net/transfers.h"
#include "page/pointer_input.h"

namespace {

constexpr const char* kNotInit = "<NOT-INIT>";
constexpr int32_t kLineSize = 2048;
// The wait before a file is asked again when its server named none.
constexpr int32_t kRetryWaitS = 5;

// The listing of this pass. It lives in memory of its own: input run during a
// download may allocate from the page heap.
struct Listing {
  bool made = false;
  std::vector<std::pair<std::string, int64_t>> files;
  std::string lastPath;
  int32_t paths = 0;
};
Listing listing;

// The state whose pass runs, for the download loops' stop question.
HdlogState* passState = nullptr;
bool stopAsked = false;
// The file whose reply was on its way at the last pass.
std::string fileUnderWay;

bool equalNoCase(const char* a, const char* b) {
  while (*a != '\0' && *b != '\0') {
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
    ++a, ++b;
  }
  return *a == *b;
}

bool startsNoCase(const char* text, const char* prefix) {
  for (; *prefix != '\0'; ++text, ++prefix)
    if (std::tolower(static_cast<unsigned char>(*text)) != std::tolower(static_cast<unsigned char>(*prefix)))
      return false;
  return true;
}

bool breakDownIn(const IGraphicP* graph, int64_t t, std::tm* out) {
  const int32_t saved = DT_getLocalTime();
  DT_setLocalTime(EM_useLocalTime(graph));
  std::tm* tm = DT_breakDownTime(t);
  if (tm != nullptr) *out = *tm;
  DT_setLocalTime(saved);
  return tm != nullptr;
}

// A folder variable no reply carried ("Not available") names no folder: as not set yet.
const char* folderValue(const HdlogSlot& slot) {
  if (slot.folderVar[0] == '\0') return "";
  const char* name = EM_aliasName(slot.folderVar);
  const char* v = PPO_getValue(name);
  return v != nullptr && !PPO_nameHasFailedMark(name) ? v : kNotInit;
}

HdlogState* stateOf(IGraphicP* graph) { return graph != nullptr ? EM_hdlogState(graph->trend) : nullptr; }

template <class Visit>
void forEntries(HdlogState* s, Visit visit) {
  if (s->fileQueue == nullptr || s->fileQueue->count == 0) return;
  for (ListNode* n = s->fileQueue->head; n != nullptr; n = n->next)
    if (!visit(static_cast<HdlogQueueEntry*>(n->data))) return;
}

bool waiting(const HdlogQueueEntry* e) { return e->retryAt > CLK_tickMs(); }

bool anyPending(HdlogState* s, bool readyOnly = false) {
  bool pending = false;
  forEntries(s, [&](HdlogQueueEntry* e) {
    pending = e->state == HDLOG_PENDING && !(readyOnly && waiting(e));
    return !pending;
  });
  return pending;
}

bool listed(const char* name) {
  for (const auto& f : listing.files)
    if (equalNoCase(f.first.c_str(), name)) return true;
  return false;
}

char* copyToHeap3(const char* text) {
  const size_t n = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(MU_allocHeap3(n));
  if (copy != nullptr) std::memcpy(copy, text, n);
  return copy;
}

// The drive of a storage name.
std::string drive(const char* storage) {
  std::string s = storage;
  if (!s.empty() && s.back() == ':') s.pop_back();
  if (equalNoCase(s.c_str(), "internal")) return "/INTFLASH:";
  if (startsNoCase(s.c_str(), "m1 ")) return "/M1_FLASH:";
  if (startsNoCase(s.c_str(), "m2 ")) return "/M2_FLASH:";
  for (char n = '0'; n <= '3'; ++n) {
    const char name[] = {'s', 'l', 'o', 't', ' ', n, '\0'};
    if (equalNoCase(s.c_str(), name)) return std::string("/SL") + n + "FLASH:";
  }
  return "/" + s + ":";
}

// True when the file is the current one and the controller was just asked to write
// it out: it is read a second later, at a later pass (the worker does not wait).
bool flushIfCurrent(IGraphicP* graph, HdlogState* s, HdlogQueueEntry* e) {
  const HdlogSlot& slot = s->curveSlots[e->slot];
  if (slot.flushVar[0] == '\0' || e->flushed != 0) return false;
  char current[128];
  if (!EM_hdlogFileName(graph, EM_hdlogNow(graph), e->slot, current, sizeof current)) return false;
  if (std::strcmp(current, e->name) != 0) return false;
  char name[64];
  STR_copy(name, EM_aliasName(slot.flushVar), sizeof name);
  PPO_setValue(name, "1", 2);
  e->flushed = 1;
  e->retryAt = CLK_tickMs() + 1000;
  return true;
}

// Out of memory while a file was read: move the window to what fits, or stop.
void outOfMemory(IGraphicP* graph, HdlogState* s, const HdlogQueueEntry* e) {
  TrendRecord* r = graph->trend;
  const bool dayFiles = s->curveSlots[0].periodKind == HDLOG_DAY;
  if (s->memoryStop != 0 || !dayFiles) {
    LOG_error(0, " Loading HDLog file failed!\n %s\n", e->name);
    LOG_error(0, " because the HDLog file is too big for the heap\n");
    LOG_print(0, " HDLog stopped!!!\n");
    r->stopped = 1;
    r->hdStopReason = 4;
    return;
  }
  s->memoryStop = 1;
  LOG_print(0, " Stop loading file \"%s\", due to out of memory\n", e->name);
  r->outOfMemory = 1;
  char dateText[40];
  const char* base = std::strrchr(e->name, '/');
  base = base != nullptr ? base + 1 : e->name;
  int64_t day = -1;
  if (EM_hdlogFileDate(base, HDLOG_DAY, dateText, sizeof dateText) == 1) {
    std::tm tm{};
    if (DT_parseDateTime(tm, dateText, 0) != 0) {
      const int32_t saved = DT_getLocalTime();
      DT_setLocalTime(EM_useLocalTime(graph));
      tm.tm_isdst = -1;
      day = DT_makeTime(tm);
      DT_setLocalTime(saved);
    }
  }
  if (day <= 0) {
    LOG_error(0, " Loading HDLog file failed!\n %s\n", e->name);
    LOG_error(0, " HDLog stopped!\n");
    r->stopped = 1;
    r->hdStopReason = 4;
    return;
  }
  const int64_t d = r->displayedTime, next = day + 86400;
  switch (r->hdLastMove) {
    case HDLOG_MOVE_BACK_BOUNDARY:
      EM_releaseTrendBuffers(graph);
      s->progress = 0;
      EM_hdlogSetWindow(graph, next - d, next);
      r->stopped = 0;
      break;
    case HDLOG_MOVE_BACK:
      EM_hdlogSetWindow(graph, next, next + d);
      r->hdStopReason = 1;
      r->stopped = 1;
      break;
    case HDLOG_MOVE_FORWARD_BOUNDARY:
      EM_releaseTrendBuffers(graph);
      s->progress = 0;
      EM_hdlogSetWindow(graph, day, day + d);
      r->stopped = 0;
      break;
    case HDLOG_MOVE_FORWARD:
      EM_hdlogSetWindow(graph, day - d, day);
      r->hdStopReason = 2;
      r->stopped = 1;
      break;
    case HDLOG_MOVE_ZOOM_OUT:
      r->hdStopReason = 4;
      r->stopped = 1;
      r->zoomOutDisabled = 1;
      LOG_print(0, " HDLog stopped on Zoom out!!\n");
      break;
    default:
      r->hdStopReason = 4;
      r->stopped = 1;
      LOG_print(0, " HDLog stopped!!\n");
      break;
  }
  IG_updateXScale(graph);
  r->hdLastMove = 0;
}

void endOfFirstLoad(IGraphicP* graph, HdlogState* s) {
  if (s->firstLoad == 0 || anyPending(s)) return;
  bool loaded = false;
  forEntries(s, [&](HdlogQueueEntry* e) {
    loaded = e->state == 0;
    return !loaded;
  });
  if (!loaded) return;
  s->firstLoad = 0;
  TrendRecord* r = graph->trend;
  const int64_t t = EM_hdlogNewestTime(graph);
  if (t > 0) {
    EM_hdlogSetWindow(graph, t - r->displayedTime, t);
    EM_writeRofstValue(r, "Scroll", "10");
    r->hdLastMove = 0;
    IG_updateXScale(graph);
  }
}

}  // namespace

// ---------------------------------------------------------------- names

bool EM_hdlogFileName(IGraphicP* graph, int64_t time, int32_t slotIndex, char* out, size_t size) {
  HdlogState* s = stateOf(graph);
  out[0] = '\0';
  if (s == nullptr || slotIndex < 0 || slotIndex >= HDLOG_SLOTS) return false;
  const HdlogSlot& slot = s->curveSlots[slotIndex];
  // A slot without a base (or one refused as too long) names no file.
  if (slot.baseName[0] == '\0') return false;
  const char* value = folderValue(slot);
  if (std::strcmp(value, kNotInit) == 0) return false;
  while (*value == '/') ++value;
  if (startsNoCase(value, "webpages")) {
    value += 8;
    if (*value == '/') ++value;
  }
  char folder[50] = {};
  if (*value != '\0' && !STR_copyWhole(folder, value, 48)) {
    // Cut, it would be another folder of the controller: no name at all.
    static std::string refused;
    if (refused != value) LOG_print(1, "HD-Log: folder name too long: %s\n", LOG_excerpt(value).c_str());
    refused = value;
    return false;
  }
  if (*value != '\0') STR_append(folder, "/", sizeof folder);
  std::tm tm{};
  if (!breakDownIn(graph, time, &tm)) return false;
  const int32_t yy = (tm.tm_year + 1900) % 100;
  switch (slot.periodKind) {
    case HDLOG_DAY:
      std::snprintf(out, size, "%s%s_D%.2d%.2d%.2d.csv", folder, slot.baseName, yy, tm.tm_mon + 1, tm.tm_mday);
      return true;
    case HDLOG_MONTH:
      std::snprintf(out, size, "%s%s_M%.2d%.2d.csv", folder, slot.baseName, yy, tm.tm_mon + 1);
      return true;
    case HDLOG_WEEK:
      std::snprintf(out, size, "%s%s_W%.2d%.2d.csv", folder, slot.baseName, yy,
                    DT_isoWeekNumber(tm.tm_year + 1900, tm.tm_mon, tm.tm_mday));
      return true;
    default: return false;
  }
}

int32_t EM_hdlogFileDate(const char* name, int32_t periodKind, char* out, size_t size) {
  out[0] = '\0';
  auto digits2 = [](const char* p) {
    if (!std::isdigit(static_cast<unsigned char>(p[0])) || !std::isdigit(static_cast<unsigned char>(p[1]))) return -1;
    return (p[0] - '0') * 10 + (p[1] - '0');
  };
  if (periodKind == HDLOG_DAY) {
    const char* p = std::strstr(name, "_D");
    if (p == nullptr || std::strlen(p + 2) != 10) return 0;
    const int yy = digits2(p + 2), mm = digits2(p + 4), dd = digits2(p + 6);
    if (yy < 0 || mm < 1 || mm > 12 || dd < 1 || dd > 31) return 0;
    std::snprintf(out, size, "%d/%.2d/%.2d 00:00:00", 2000 + yy, mm, dd);
    return 1;
  }
  if (periodKind == HDLOG_MONTH) {
    const char* p = std::strstr(name, "_M");
    if (p == nullptr || std::strlen(p + 2) != 8) return 0;
    const int yy = digits2(p + 2), mm = digits2(p + 4);
    if (yy < 0 || mm < 1 || mm > 12) return 0;
    std::snprintf(out, size, "%d/%.2d/01 00:00:00", 2000 + yy, mm);
    return 2;
  }
  return 0;
}

int64_t EM_hdlogAddPeriods(int32_t n, int32_t periodKind, int64_t time) {
  switch (periodKind) {
    case HDLOG_DAY: return time + int64_t{n} * 86400;
    case HDLOG_MONTH: return time + int64_t{n} * 2678400;
    case HDLOG_WEEK: return time + int64_t{n} * 604800;
    default: return time;
  }
}

// ---------------------------------------------------------------- listings

int32_t EM_parseHdlogListing(const char* text, const char* prefix) {
  // A reply that is no list (a login page, an error text, an empty body) lists
  // nothing: the files are asked for as they are, none given up for being left out.
  const char* p = text;
  if (std::strncmp(p, "\xEF\xBB\xBF", 3) == 0) p += 3;
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
  if (*p != '[') {
    LOG_print(0, " HD-Log listing: the reply is no list, not used: %s\n", LOG_excerpt(text).c_str());
    return 0;
  }
  listing.made = true;
  ++p;
  int32_t count = 0;
  while (*p != '\0' && *p != ']') {
    const char* open = std::strpbrk(p, "{]");
    if (open == nullptr || *open == ']') break;
    const char* close = std::strchr(open, '}');
    const size_t length = close != nullptr ? static_cast<size_t>(close - open) : std::strlen(open);
    std::string object(open, std::min<size_t>(length, 127));
    p = close != nullptr ? close + 1 : open + length;
    const size_t nameAt = object.find("\"name\":");
    if (nameAt == std::string::npos) continue;
    const size_t q1 = object.find('"', nameAt + 7);
    const size_t q2 = q1 == std::string::npos ? q1 : object.find('"', q1 + 1);
    if (q2 == std::string::npos) continue;
    std::string name = object.substr(q1 + 1, std::min<size_t>(q2 - q1 - 1, 126));
    int64_t size = 0;
    if (const size_t sizeAt = object.find("\"size\":"); sizeAt != std::string::npos) {
      std::string digits;
      for (size_t i = sizeAt + 7; i < object.size() && digits.size() < 31; ++i) {
        if (std::isdigit(static_cast<unsigned char>(object[i])))
          digits += object[i];
        else if (!digits.empty() || object[i] != ' ')
          break;
      }
      WNUM_scanInt64(digits.c_str(), &size);
    }
    listing.files.emplace_back(std::string(prefix) + name, size);
    LOG_print(0, " - %s", listing.files.back().first.c_str());
    LOG_print(0, " (%d)\n", static_cast<int32_t>(size));
    ++count;
  }
  return count;
}

int32_t EM_listHdlogDir(HdlogState*, const char* path) {
  LOG_suppressBox();
  const FileHandle h = FS_open(path, "r");
  LOG_allowBox();
  if (h < 0) return 0;
  std::string text;
  char buffer[4096];
  for (int32_t n; (n = FS_read(buffer, sizeof buffer, h)) > 0;) text.append(buffer, static_cast<size_t>(n));
  FS_closeDiscard(h);
  const char* after = std::strstr(path, ":/");
  std::string prefix = after != nullptr ? after + 2 : "";
  if (startsNoCase(prefix.c_str(), "webpages/")) prefix.erase(0, 9);
  if (const size_t star = prefix.find('*'); star != std::string::npos) prefix.resize(star);
  EM_parseHdlogListing(text.c_str(), prefix.c_str());
  return 1;
}

void EM_hdlogForgetListing() {
  listing.made = false;
  listing.files.clear();
  listing.lastPath.clear();
}

size_t EM_hdlogListingCount() { return listing.files.size(); }

int32_t EM_hdlogPath(IGraphicP* graph) {
  HdlogState* s = stateOf(graph);
  if (s == nullptr) return 0;
  bool ok = true;
  forEntries(s, [&](HdlogQueueEntry* e) {
    if (e->state != HDLOG_PENDING) return true;
    const HdlogSlot& slot = s->curveSlots[e->slot];
    const char* folder = folderValue(slot);
    if (slot.folderVar[0] == '\0' || std::strcmp(folder, kNotInit) == 0) {
      ok = false;
      return false;
    }
    std::string path = drive(slot.storage) + folder + "/*.CSV";
    if (path.size() >= 128) {
      ok = false;
      return false;
    }
    if (path != listing.lastPath) {
      listing.lastPath = path;
      LOG_print(0, " Full path: %s", path.c_str());
      LOG_print(0, " (%d)\n", ++listing.paths);
      EM_listHdlogDir(s, path.c_str());
    }
    return true;
  });
  return ok ? 1 : 0;
}

// ---------------------------------------------------------------- the queue

HdlogQueueEntry* EM_hdlogQueueFind(HdlogState* s, const char* name) {
  HdlogQueueEntry* found = nullptr;
  forEntries(s, [&](HdlogQueueEntry* e) {
    if (std::strcmp(e->name, name) == 0) found = e;
    return found == nullptr;
  });
  return found;
}

HdlogQueueEntry* EM_hdlogQueueAdd(HdlogState* s, const char* name, int32_t slot, int32_t nameLen) {
  if (s->fileQueue == nullptr) {
    auto* list = static_cast<LinkedList*>(MU_allocHeap3(sizeof(LinkedList)));
    if (list == nullptr) return nullptr;
    LL_init(list);
    list->allocator = MU_allocHeap3;
    list->releaser = EM_pointFreeNothing;
    s->fileQueue = list;
  }
  auto* e = static_cast<HdlogQueueEntry*>(MU_allocHeap3(sizeof(HdlogQueueEntry)));
  if (e == nullptr) return nullptr;
  e->name = copyToHeap3(name);
  if (e->name == nullptr) return nullptr;
  e->state = HDLOG_PENDING;
  e->tries = 0;
  e->slot = slot;
  e->nameLen = nameLen;
  e->retryAt = 0;
  e->flushed = 0;
  if (LL_append(s->fileQueue, e) == nullptr) return nullptr;
  return e;
}

void EM_hdlogQueueFile(IGraphicP*, HdlogState* s, int32_t slot) {
  if (EM_hdlogQueueFind(s, s->fileName) != nullptr) return;
  EM_hdlogQueueAdd(s, s->fileName, slot, static_cast<int32_t>(std::strlen(s->curveSlots[slot].baseName)));
  if (s->progress == 100) s->progress = 10;
}

void EM_hdlogRequeueFile(IGraphicP*, HdlogState* s, int32_t slot) {
  if (HdlogQueueEntry* e = EM_hdlogQueueFind(s, s->fileName); e != nullptr) {
    e->state = HDLOG_PENDING;
    e->tries = 0;
    e->retryAt = 0;
    e->flushed = 0;
    return;
  }
  EM_hdlogQueueAdd(s, s->fileName, slot, static_cast<int32_t>(std::strlen(s->curveSlots[slot].baseName)));
}

namespace {

// The file whose reply was still coming is no longer asked for: its transfer ends now,
// or it would hold the page's turn for the next file until the page is left.
void endFileUnderWay() {
  if (fileUnderWay.empty()) return;
  fileUnderWay.clear();
  XFER_endPageTransfers();
}

}  // namespace

void EM_hdlogDropQueued(HdlogState* s) {
  endFileUnderWay();
  if (s->fileQueue == nullptr || s->fileQueue->count == 0) return;
  for (int32_t i = s->fileQueue->count - 1; i >= 0; --i) {
    auto* e = static_cast<HdlogQueueEntry*>(LL_getAt(s->fileQueue, i));
    if (e != nullptr && e->state == HDLOG_PENDING) LL_removeAt(s->fileQueue, i);
  }
}

void EM_hdlogClearQueue(TrendRecord* record) {
  if (record == nullptr || record->hdlog == nullptr) return;
  endFileUnderWay();
  auto* s = static_cast<HdlogState*>(record->hdlog);
  s->fileQueue = nullptr;
  s->memoryStop = 0;
}

void EM_hdlogQueueWindow(IGraphicP* graph, HdlogQueueCallback callback) {
  HdlogState* s = stateOf(graph);
  if (s == nullptr) return;
  const TrendRecord* r = graph->trend;
  const int64_t t0 = r->windowStart + 1, end = r->windowEnd;
  for (int32_t round = 0;; ++round) {
    bool handled = false;
    for (int32_t w = 0; w < HDLOG_SLOTS; ++w) {
      const HdlogSlot& slot = s->curveSlots[w];
      if (slot.visible == 0) continue;
      const int32_t kind = slot.periodKind;
      // Other kinds name no files: one round is enough.
      if (kind != HDLOG_DAY && kind != HDLOG_MONTH && kind != HDLOG_WEEK && round > 0) continue;
      int64_t t = EM_hdlogAddPeriods(round, kind, t0);
      if (t > end) {
        if (round > 0 && EM_hdlogAddPeriods(round - 1, kind, t0) > end) continue;
        t = end - 1;
      }
      if (!EM_hdlogFileName(graph, t, w, s->fileName, sizeof s->fileName)) continue;
      callback(graph, s, w);
      handled = true;
    }
    if (!handled) break;
  }
}

int64_t EM_hdlogNewestTime(IGraphicP* graph) {
  HdlogState* s = stateOf(graph);
  int64_t newest = 0;
  if (s == nullptr) return 0;
  for (const HdlogSlot& slot : s->curveSlots) {
    if (slot.visible == 0 || slot.curve == nullptr || slot.curve->points == nullptr ||
        slot.curve->points->count == 0)
      continue;
    const int64_t t = EM_pointTime(static_cast<TrendPoint*>(slot.curve->points->tail->data));
    if (t > newest) newest = t;
  }
  return newest;
}

// ---------------------------------------------------------------- loading

int32_t EM_pollStopLoading(HdlogState* s) {
  if (!IN_eventPending()) return 0;
  IN_pump();
  const int32_t stop = s == nullptr || std::strcmp(s->action, "STOPLOADINGDATAS") == 0 ? 1 : 0;
  if (stop != 0) stopAsked = true;
  return stop;
}

bool EM_hdlogStopRequested() { return passState != nullptr && EM_pollStopLoading(passState) != 0; }

int32_t EM_hdlogParseLine(TrendRecord* r, HdlogState* s, char* line, const char* fileName) {
  if (line[0] == '#' && line[1] == '!') return 0;
  // Seconds of any width: rows from 2038 on are times, not status samples.
  int64_t time = 0;
  WNUM_scanInt64(line, &time);
  if (time == 0) return 0;
  // A time below 0 would carry the status bit of a point: such a row is no sample.
  if (time < 0) {
    // Once a file: a whole file of them says no more.
    if (s->earlyRowsLogged == 0)
      LOG_print(0, " HD-Log file %s: rows before 1970 skipped\n", LOG_excerpt(fileName).c_str());
    s->earlyRowsLogged = 1;
    return 0;
  }
  const char separator = std::strchr(line, ';') != nullptr ? ';' : '\t';
  const char* base = std::strrchr(fileName, '/');
  base = base != nullptr ? base + 1 : fileName;
  char* p = line;
  // Time, date and time of day.
  for (int i = 0; i < 3 && p != nullptr; ++i) {
    p = std::strchr(p, separator);
    if (p != nullptr) ++p;
  }
  if (p == nullptr) return 0;
  for (char* c = p; *c != '\0'; ++c)
    if (*c == ',') *c = '.';
  for (int32_t column = 1; column <= 10 && p != nullptr; ++column) {
    char* next = std::strchr(p, separator);
    if (next != nullptr) *next++ = '\0';
    double value = 0;
    if (WNUM_scanDouble(p, &value) != 0) {
      for (HdlogSlot& slot : s->curveSlots) {
        if (slot.csvColumn != column || slot.curve == nullptr || slot.baseName[0] == '\0') continue;
        const size_t n = std::strlen(slot.baseName);
        if (std::strncmp(base, slot.baseName, n) != 0 || base[n] != '_') continue;
        const int32_t stored = r->silentLoad != 0 ? EM_storePointCounted(r, slot.curve, value, time)
                                                  : EM_storePoint(r, slot.curve, value, time);
        if (stored == 0) return -2;
        ++slot.curve->loadedCount;
      }
    }
    p = next;
  }
  return 0;
}

namespace {

// What one whole read of a file leaves of the points of its period: the rows it
// holds. Points of that period no row of it holds any more (the controller cleared
// its log and began the file anew) go, so that two files are never shown as one.
struct RowsGone {
  IGraphicP* graph;
  const char* fileName;
  int32_t slot;
  TrendRecord* record;
  const std::unordered_set<int64_t>* rows;
  // The file a time falls in changes only at a quarter hour: the name of the last one.
  int64_t quarter = INT64_MIN;
  bool inFile = false;
};

bool rowGone(void* data, void* context) {
  auto& g = *static_cast<RowsGone*>(context);
  auto* point = static_cast<TrendPoint*>(data);
  const int64_t t = EM_pointTime(point);
  if (g.rows->count(t) != 0) return false;
  const int64_t quarter = t >= 0 ? t / 900 : (t - 899) / 900;
  if (quarter != g.quarter) {
    char name[300];
    g.quarter = quarter;
    g.inFile = EM_hdlogFileName(g.graph, t, g.slot, name, sizeof name) && std::strcmp(name, g.fileName) == 0;
  }
  if (!g.inFile) return false;
  if (g.record->pointFree != nullptr) g.record->pointFree(point);
  return true;
}

void dropRowsGone(IGraphicP* graph, HdlogState* s, const char* fileName, const std::unordered_set<int64_t>& rows) {
  const char* base = std::strrchr(fileName, '/');
  base = base != nullptr ? base + 1 : fileName;
  int32_t dropped = 0;
  for (int32_t i = 0; i < HDLOG_SLOTS; ++i) {
    HdlogSlot& slot = s->curveSlots[i];
    if (slot.curve == nullptr || slot.curve->points == nullptr || slot.baseName[0] == '\0') continue;
    const size_t n = std::strlen(slot.baseName);
    if (std::strncmp(base, slot.baseName, n) != 0 || base[n] != '_') continue;
    RowsGone gone{graph, fileName, i, graph->trend, &rows};
    dropped += LL_removeIf(slot.curve->points, rowGone, &gone);
    slot.curve->insertCursor = nullptr;
  }
  if (dropped > 0)
    LOG_print(0, " HD-Log file %s: %d point(s) of rows no longer in the file dropped\n", LOG_excerpt(fileName).c_str(),
              dropped);
}

}  // namespace

int32_t EM_loadHdlogFile(IGraphicP* graph, HdlogState* s, HdlogQueueEntry* e) {
  TrendRecord* r = graph->trend;
  lastReplyInfo.status = 0;
  lastReplyInfo.retryAfter = 0;
  const uint32_t freeBefore = MU_getHeapSize(3) - MU_getHeapUsed(3);
  // A file whose reply is on its way was opened at an earlier pass.
  if (fileUnderWay != e->name) LOG_print(0, "Open HDLog File: %s\n", e->name);
  fileUnderWay.clear();
  s->earlyRowsLogged = 0;
  for (HdlogSlot& slot : s->curveSlots)
    if (slot.curve != nullptr && cfg.debug_level >= 2) slot.curve->loadedCount = 0;
  stopAsked = false;
  const FileHandle h = [&] {
    // A file that comes slowly is read on across passes, a share of each.
    StreamStepScope stepping;
    return FS_open(e->name, "ru");
  }();
  if (h < 0 && lastReplyInfo.status == HTTP_STATUS_PENDING) {
    if (EM_pollStopLoading(s) != 0) return -3;
    // A busy server (the transfers' wait in retryAfter) is asked again after its wait:
    // the file is there, never given up as not found.
    if (lastReplyInfo.retryAfter > 0) return -4;
    fileUnderWay = e->name;
    return HDLOG_UNDER_WAY;
  }
  if (h < 0) {
    const int32_t status = lastReplyInfo.status;
    if (stopAsked || EM_pollStopLoading(s) != 0) return -3;
    // No answer whole (the library engine's transfer that broke off, a connection
    // lost): read again after a wait, as the own engine's cut transfer is.
    if (status < 0) {
      LOG_print(0, " HDLog file %s: not read whole, read again\n", e->name);
      lastReplyInfo.retryAfter = kRetryWaitS;
      return -4;
    }
    return -1;
  }
  for (HdlogSlot& slot : s->curveSlots)
    if (slot.curve != nullptr) slot.curve->insertCursor = nullptr;
  std::vector<char> line(kLineSize);
  std::unordered_set<int64_t> rows;
  int32_t result = 0;
  uint32_t bytes = 0, points = 0;
  for (;;) {
    if (EM_pollStopLoading(s) != 0) {
      result = -3;
      break;
    }
    int32_t endOfFile = 0;
    const int32_t n = readln(line.data(), kLineSize, h, &endOfFile);
    // A last row without its line end is still being written (or a power loss cut
    // it): what came of it is no sample. It is read once whole, at a later load.
    if (n > 0 && endOfFile != 0) {
      LOG_print(0, " HD-Log file %s: its last row has no line end, not read\n", LOG_excerpt(e->name).c_str());
      break;
    }
    if (n > 0) {
      bytes += static_cast<uint32_t>(n) + 2;
      ++points;
      int64_t time = 0;
      WNUM_scanInt64(line.data(), &time);
      if (time > 0) rows.insert(time);
      if (EM_hdlogParseLine(r, s, line.data(), e->name) == -2) {
        result = -2;
        break;
      }
    }
    if (endOfFile != 0) break;
  }
  // A transfer that broke off reads like a shorter file; its close tells them apart.
  // The file is read again after a wait, as often as it breaks off (it is there: no
  // "not found"); its points read so far are read over.
  if (FS_closeDiscard(h) != 0 && result == 0) {
    LOG_print(0, " HDLog file %s: the transfer broke off, read again\n", e->name);
    lastReplyInfo.retryAfter = kRetryWaitS;
    result = -4;
  }
  if (result == 0) dropRowsGone(graph, s, e->name, rows);
  LOG_print(0, " HTTP code:        %d\n", lastReplyInfo.status);

  if (cfg.debug_level >= 2 && bytes > 0) {
    LOG_print(0, "\n Trends list in HD-Log:\n");
    LOG_print(0, "    - file size : %u\n", bytes);
    LOG_print(0, "    - new points: %u\n", points);
    for (const HdlogSlot& slot : s->curveSlots) {
      if (slot.curve == nullptr) continue;
      LOG_print(0, "\n * Trend \"%s\"\n", slot.label);
      LOG_print(0, "     size  : %d points\n", slot.curve->points != nullptr ? slot.curve->points->count : 0);
      LOG_print(0, "     cnt   : %d\n", slot.curve->loadedCount);
    }
    LOG_print(0, "Heap free size before: %u KB\n", freeBefore / 1024);
    LOG_print(0, "Heap free size after : %u KB\n", (MU_getHeapSize(3) - MU_getHeapUsed(3)) / 1024);
  }
  return result;
}

int32_t EM_loadHdlog(IGraphicP* graph) {
  HdlogState* s = stateOf(graph);
  if (s == nullptr || s->fileQueue == nullptr) return 0;
  TrendRecord* r = graph->trend;
  int32_t handled = 0;
  bool passEnds = false;
  // Entries appended while the pass runs wait for the next one.
  const int32_t count = s->fileQueue->count;
  for (int32_t i = 0; i < count && !passEnds; ++i) {
    auto* e = static_cast<HdlogQueueEntry*>(LL_getAt(s->fileQueue, i));
    if (e == nullptr || e->state != HDLOG_PENDING || waiting(e)) continue;
    if (flushIfCurrent(graph, s, e)) {
      handled = 1;
      passEnds = true;
      continue;
    }
    if (listing.made && !listed(e->name)) {
      e->state = -1;
      continue;
    }
    STR_copy(s->fileName, e->name, sizeof s->fileName);
    handled = 1;
    int32_t result = EM_loadHdlogFile(graph, s, e);
    bool giveUp = false;
    if (result == -1 && lastReplyInfo.status == 404) {
      result = EM_loadHdlogFile(graph, s, e);
      if (result == -1 && lastReplyInfo.status == 404) giveUp = true;
    }
    // A server error is no busy server: the file is given up at once.
    if (result == -1 && lastReplyInfo.status == 500) giveUp = true;
    // A busy server's wait, whatever its length, is waited for.
    if (result == HDLOG_UNDER_WAY) {
      // The reply goes on at the next pass; the page runs meanwhile.
      passEnds = true;
      continue;
    } else if (result == -4) {
      // A busy server: the file stays pending and is asked again after its wait, at a
      // later pass.
      e->retryAt = CLK_tickMs() + static_cast<int64_t>(std::clamp(lastReplyInfo.retryAfter, 1, 600)) * 1000;
      passEnds = true;
      continue;
    }
    if (giveUp) {
      e->tries = HDLOG_GIVE_UP;
      result = -1;
    }
    switch (result) {
      case 0:
        e->state = 0;
        s->progress += 10;
        passEnds = true;
        break;
      case -3:
        LOG_print(0, " Loading of HDLog file \"%s\" canceled by the user!\n", e->name);
        r->stopped = 1;
        passEnds = true;
        break;
      case -2:
        outOfMemory(graph, s, e);
        passEnds = true;
        break;
      case -1:
        if (e->tries > 1) {
          e->state = -1;
          LOG_error(0, "File not found: %s\n", e->name);
        } else {
          ++e->tries;
        }
        break;
      default:
        e->state = result;
        passEnds = true;
        break;
    }
  }
  return handled;
}

void EM_hdlogLoadPass(IGraphicP* graph) {
  HdlogState* s = stateOf(graph);
  if (s == nullptr) return;
  EM_beginLoadPass();
  passState = s;
  if (anyPending(s, true)) {
    if (EM_hdlogPath(graph) != 0) EM_loadHdlog(graph);
  } else if (!anyPending(s)) {
    EM_hdlogQueueWindow(graph, EM_hdlogQueueFile);
  }
  if (graph->trend->stopped == 0) endOfFirstLoad(graph, s);
  if (!anyPending(s)) s->progress = 100;
  // A file whose reply is still coming was opened after this pass's listing: the
  // passes it spans read it on without listing the folder again.
  if (fileUnderWay.empty()) EM_hdlogForgetListing();
  passState = nullptr;
  EM_endLoadPass();
}
