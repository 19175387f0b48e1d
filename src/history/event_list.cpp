#include "history/event_list.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/clock.h"
#include "core/config_record.h"
#include "core/datetime.h"
#include "core/heap.h"
#include "core/log.h"
#include "core/str.h"
#include "core/trace.h"
#include "data/ppo_store.h"
#include "history/asv_texts.h"
#include "history/trend_records.h"
#include "net/cl_request.h"
#include "net/http_types.h"
#include "net/net_hooks.h"
#include "net/srvr_detect.h"
#include "net/srvr_files.h"
#include "net/srvr_host.h"

namespace {

EventListHooks defaultHooks() {
  return EventListHooks{
      .pumpInput = [] {},
  };
}
EventListHooks hooks = defaultHooks();

// The figures of a read (a file's size, the lines read, the heap left) tell the
// operator what a list read when it opened a file or the RAM events. A read of new
// events in what was read before is routine, one per event for as long as the page
// is open, and its figures differ each time, so no fold of the log counts them: they
// are for the verbose levels. A figure that says something new (the RAM's events
// changed in number) is written all the same; failures always are.
bool figuresDue(bool routine) { return cfg.debug_level >= (routine ? 2 : 1); }
// A read of the new lines of a file read before: forward from the part held, or the
// whole file again from a server that reads no ranges.
bool readsNewLines(const EventFile* f) {
  return (f->flags & EVF_READ) != 0 && (f->backward == 0 || f->rangeLetter == 0);
}

// The read under way and a clear of heap 3 asked for meanwhile.
struct ReadState {
  int32_t depth = 0;
  EventListCtx* clearCtx = nullptr;
  void (*clear)(EventListCtx*) = nullptr;
} reading;

struct ReadMark {
  ReadMark() { ++reading.depth; }
  ~ReadMark() {
    if (--reading.depth == 0 && reading.clear != nullptr) {
      auto* clear = reading.clear;
      EventListCtx* ctx = reading.clearCtx;
      reading.clear = nullptr;
      reading.clearCtx = nullptr;
      clear(ctx);
    }
  }
  ReadMark(const ReadMark&) = delete;
  ReadMark& operator=(const ReadMark&) = delete;
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Lines of a stream, byte for byte (event files are ASCII; the text mode of the
// thread plays no part), with the bytes each line took and whether it ended.
// Lines past the line buffer are cut; their bytes still count.
class LineReader {
 public:
  explicit LineReader(FileHandle stream) : stream_(stream) {}
  // False at the end. `line` excludes the line end; `bytes` counts what was consumed.
  bool next(std::string& line, int32_t* bytes, bool* ended) {
    line.clear();
    *bytes = 0;
    *ended = false;
    for (;;) {
      if (pos_ >= len_) {
        len_ = FS_read(buffer_, static_cast<int32_t>(sizeof buffer_), stream_);
        pos_ = 0;
        if (len_ <= 0) {
          len_ = 0;
          return *bytes > 0;
        }
      }
      const char* start = buffer_ + pos_;
      // A NUL ends a line as a line feed does: a power loss leaves runs of them in a
      // file, and the controller writes on behind them.
      const char* nl = nullptr;
      for (const char* c = start; c < buffer_ + len_; ++c)
        if (*c == '\n' || *c == '\0') {
          nl = c;
          break;
        }
      const int32_t take = nl != nullptr ? static_cast<int32_t>(nl - start) : len_ - pos_;
      if (line.size() < static_cast<size_t>(AEL_LINE_SIZE - 1))
        line.append(start, std::min<size_t>(static_cast<size_t>(take), AEL_LINE_SIZE - 1 - line.size()));
      *bytes += take;
      pos_ += take;
      if (nl != nullptr) {
        ++pos_;
        ++*bytes;
        *ended = true;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return true;
      }
    }
  }

 private:
  FileHandle stream_;
  char buffer_[4096];
  int32_t pos_ = 0, len_ = 0;
};

// Days since 1970 of a civil date.
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2 ? 1 : 0;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

uint32_t secondsOf(int year, int month, int day) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  return static_cast<uint32_t>(DT_tmToSeconds(tm));
}

int32_t heap3Free() { return static_cast<int32_t>(MU_getHeapSize(3)) - static_cast<int32_t>(MU_getHeapUsed(3)); }

void resetFileEvents(EventFile* f) {
  LL_init(&f->events);
  f->events.allocator = MU_allocHeap3;
  f->events.releaser = nullptr;
}

// Forgets the file's events and what was read of it: it is read anew from its size.
void forgetFileReads(EventFile* f) {
  resetFileEvents(f);
  f->size = 0;
  f->lowestRead = f->highestRead = 0;
  f->oldest = f->newest = 0;
  f->range = EventRange{};
  f->retryAt = 0;
  f->tailLength = f->tailHash = 0;
  f->fetchRound = f->headDue = 0;
}

void widen(EventFile* f, uint32_t time) {
  if (f->oldest == 0 || time < f->oldest) f->oldest = time;
  if (time > f->newest) f->newest = time;
}

// Heap-3 bytes one held event takes: the event and its list node.
constexpr int32_t kEventHeapBytes =
    static_cast<int32_t>(((sizeof(AlarmEvent) + 7) & ~size_t{7}) + ((sizeof(ListNode) + 7) & ~size_t{7}));

// Stores `events` (oldest first, as the controller wrote them) into the file's list,
// which runs newest first: behind `after` (null: in front). 0, or -2 when heap 3 is full.
int32_t storeChunk(EventFile* f, const std::vector<AlarmEvent>& events, ListNode* after) {
  for (const AlarmEvent& event : events) {
    auto* copy = static_cast<AlarmEvent*>(MU_allocHeap3(sizeof(AlarmEvent)));
    if (copy == nullptr) return -2;
    *copy = event;
    ListNode* cursor = after;
    if (LL_insertAfter(&f->events, &cursor, copy) == nullptr) return -2;
    widen(f, event.time);
  }
  return 0;
}

// Stores the RAM events (oldest first) into the RAM file, newest first: in the
// records an earlier reload let go of, then in new ones. 0, or -2 when heap 3 is full.
int32_t storeRamEvents(EventListCtx* ctx, const std::vector<AlarmEvent>& events) {
  EventFile* ram = ctx->ram;
  for (auto e = events.rbegin(); e != events.rend(); ++e) {
    if (ctx->ramSpare.count > 0) {
      auto* record = static_cast<AlarmEvent*>(ctx->ramSpare.head->data);
      *record = *e;
      LL_moveToList(&ctx->ramSpare, &ram->events, record);
    } else {
      auto* copy = static_cast<AlarmEvent*>(MU_allocHeap3(sizeof(AlarmEvent)));
      if (copy == nullptr) return -2;
      *copy = *e;
      if (LL_append(&ram->events, copy) == nullptr) return -2;
    }
    widen(ram, e->time);
  }
  return 0;
}

// Every file's events and read state go; the page's references to events with them.
void dropHeldEvents(EventListCtx* ctx) {
  for (ListNode* n = ctx->files.count > 0 ? ctx->files.head : nullptr; n != nullptr; n = n->next) {
    auto* f = static_cast<EventFile*>(n->data);
    forgetFileReads(f);
    f->flags &= EVF_RAM;
    f->backward = 0;
    if ((f->flags & EVF_RAM) != 0) f->spanStart = f->spanEnd = 0;
  }
  LL_init(&ctx->ramSpare);
  ctx->ramSpare.allocator = MU_allocHeap3;
  ctx->ramSpare.releaser = nullptr;
  ctx->firstEvent = ctx->lastEvent = ctx->lastLooked = nullptr;
  ctx->firstNumber = ctx->lastNumber = 0;
  ctx->findEvent = ctx->foundEvent = nullptr;
  ctx->oldest = ctx->newest = 0;
}

// The alarm2 CGI path of a list request.
std::string alarm2Path(const EventListCtx* ctx, const char* what) {
  char path[96];
  std::snprintf(path, sizeof path, "cgi-bin/alarm2.%s?%d&%s&log", SRVR_detect().cgiSuffixCgi != 0 ? "cgi" : "exe",
                ctx->listNumber, what);
  return path;
}

}  // namespace

EventListHooks& AEL_hooks() { return hooks; }
void AEL_resetHooks() {
  hooks = defaultHooks();
  reading = ReadState{};
}

bool AEL_readBusy() { return reading.depth > 0; }

void AEL_whenNotReading(EventListCtx* ctx, void (*clear)(EventListCtx*)) {
  if (reading.depth == 0) {
    clear(ctx);
    return;
  }
  reading.clearCtx = ctx;
  reading.clear = clear;
}

// ---------------------------------------------------------------- events

int32_t AEL_parseEventLine(AlarmEvent* event, const char* line) {
  if (event == nullptr || line == nullptr) return 0;
  std::string_view text = line;
  std::string_view fields[7];
  int count = 0;
  size_t pos = 0;
  while (pos < text.size() && count < 7) {
    size_t end = text.find(';', pos);
    if (end == std::string_view::npos) end = text.size();
    if (end > pos) fields[count++] = text.substr(pos, end - pos);
    pos = end + 1;
  }
  if (count < 7) return 0;
  for (int i : {0, 1, 2, 5, 6})
    if (!isDigit(fields[i][0])) return 0;
  auto number = [](std::string_view f, int base) { return std::strtoul(std::string(f).c_str(), nullptr, base); };
  if (!std::isxdigit(static_cast<unsigned char>(fields[3][0]))) return 0;
  *event = AlarmEvent{};
  event->number = static_cast<uint32_t>(number(fields[0], 10));
  event->state = static_cast<int32_t>(number(fields[1], 10));
  event->alarm = static_cast<int32_t>(number(fields[2], 10));
  event->time = static_cast<uint32_t>(number(fields[3], 16));
  event->group = static_cast<uint16_t>(number(fields[5], 10));
  event->prio = static_cast<uint16_t>(number(fields[6], 10));
  return 1;
}

int32_t AEL_storeEvent(EventFile* file, const AlarmEvent* event, int32_t index) {
  auto* copy = static_cast<AlarmEvent*>(MU_allocHeap3(sizeof(AlarmEvent)));
  if (copy == nullptr) return -2;
  *copy = *event;
  ListNode* node = index < 0 ? LL_append(&file->events, copy) : LL_insertAt(&file->events, copy, index);
  return node != nullptr ? 0 : -2;
}

bool AEL_isEventFileName(const char* text) {
  const std::string_view name = text != nullptr ? text : "";
  bool good = name.size() >= 6 && name.size() <= 9 && (name[0] == 'D' || name[0] == 'M' || name[0] == 'W');
  for (size_t i = 1; good && i < name.size(); ++i) good = isDigit(name[i]);
  return good;
}

void AEL_fileSpan(const char* name, uint32_t* start, uint32_t* end) {
  *start = *end = 0;
  if (name == nullptr) return;
  const std::string_view n(name, strnlen(name, 9));
  if (n.size() < 6) return;
  const char letter = n[0];
  if (letter != 'D' && letter != 'M' && letter != 'W') return;
  for (size_t i = 1; i < n.size(); ++i)
    if (!isDigit(n[i])) return;
  const int year = std::atoi(std::string(n.substr(1, 4)).c_str());
  const int number = std::atoi(std::string(n.substr(5)).c_str());
  if (year < 1970 || year > 2037) return;
  const int64_t jan1 = daysFromCivil(year, 1, 1);
  const uint32_t yearStart = secondsOf(year, 1, 1);
  int64_t from = 0, days = 0;
  if (letter == 'D') {
    const int length = DT_isLeapYear(year) ? 366 : 365;
    if (number < 1 || number > length) return;
    from = number - 1;
    days = 1;
  } else if (letter == 'M') {
    if (number < 1 || number > 12) return;
    from = daysFromCivil(year, number, 1) - jan1;
    days = daysFromCivil(number == 12 ? year + 1 : year, number == 12 ? 1 : number + 1, 1) - daysFromCivil(year, number, 1);
  } else {
    if (number < 0 || number > 53) return;
    // Monday 0 .. Sunday 6 of January 1 (1970-01-01 was a Thursday).
    const int64_t weekday = ((jan1 % 7) + 7 + 3) % 7;
    const int64_t n0 = weekday <= 3 ? -weekday : 7 - weekday;
    if (number == 0) {
      if (n0 <= 0) return;
      from = 0;
      days = n0;
    } else if (number == 1 && n0 <= 0) {
      from = 0;
      days = n0 + 7;
    } else {
      from = (number - 1) * 7 + n0;
      days = 7;
    }
  }
  const int64_t s = static_cast<int64_t>(yearStart) + from * 86400;
  const int64_t e = s + days * 86400 - 1;
  if (e > UINT32_MAX) return;
  *start = static_cast<uint32_t>(s);
  *end = static_cast<uint32_t>(e);
}

uint32_t AEL_clockFromTexts(const char* date, const char* time) {
  if (date == nullptr || time == nullptr || date[0] == '\0' || time[0] == '\0') return 0;
  // Three numbers with any single separators.
  auto three = [](const char* text, long out[3], const char** rest) {
    const char* p = text;
    for (int i = 0; i < 3; ++i) {
      if (!isDigit(*p)) return false;
      char* end = nullptr;
      out[i] = std::strtol(p, &end, 10);
      if (out[i] > 99999) return false;
      p = end;
      if (i < 2) {
        if (*p == '\0') return false;
        ++p;
      }
    }
    *rest = p;
    return true;
  };
  long d[3], t[3];
  const char* rest = nullptr;
  if (!isDigit(date[0]) || !isDigit(time[0])) return 0;
  if (!three(date, d, &rest)) return 0;
  if (d[2] <= 1900 && d[0] > 1900) std::swap(d[0], d[2]);
  if (d[0] < 1 || d[0] > 31 || d[1] < 1 || d[1] > 12 || d[2] < 1970 || d[2] > 2106) return 0;
  if (!three(time, t, &rest)) {
    // "hh:mm" without seconds reads too.
    return 0;
  }
  if (t[0] > 23 || t[1] > 59 || t[2] > 59) return 0;
  std::string_view suffix = rest;
  while (!suffix.empty() && suffix.front() == ' ') suffix.remove_prefix(1);
  const auto is = [&](std::initializer_list<const char*> words) {
    for (const char* w : words)
      if (suffix.substr(0, std::strlen(w)) == w) return true;
    return false;
  };
  if (is({"AM", "A.M.", "am", "a.m."})) {
    if (t[0] == 12) t[0] = 0;
  } else if (is({"PM", "P.M.", "pm", "p.m."})) {
    if (t[0] >= 1 && t[0] <= 11) t[0] += 12;
  }
  std::tm tm{};
  tm.tm_year = static_cast<int>(d[2]) - 1900;
  tm.tm_mon = static_cast<int>(d[1]) - 1;
  tm.tm_mday = static_cast<int>(d[0]);
  tm.tm_hour = static_cast<int>(t[0]);
  tm.tm_min = static_cast<int>(t[1]);
  tm.tm_sec = static_cast<int>(t[2]);
  const int64_t seconds = DT_tmToSeconds(tm);
  return seconds > 0 && seconds <= UINT32_MAX ? static_cast<uint32_t>(seconds) : 0;
}

uint32_t AEL_readPcdClock() {
  const char* date = PPO_getValue("SYS-Rtc,Date");
  const char* time = PPO_getValue("SYS-Rtc,Time");
  return AEL_clockFromTexts(date, time);
}

// ---------------------------------------------------------------- files

namespace {

// The spare class of a name: the room it needs, 16 << class bytes.
int32_t spareClass(size_t length) {
  int32_t k = 0;
  while (k + 1 < AEL_SPARE_CLASSES && (size_t{16} << k) < length + 1) ++k;
  return k;
}

// A file's fields for `name`, its name room kept.
void nameFile(EventFile* f, const char* name, size_t length, uint32_t flags) {
  char* room = f->name;
  const uint32_t capacity = f->nameCapacity;
  std::memset(static_cast<void*>(f), 0, sizeof *f);
  f->name = room;
  f->nameCapacity = capacity;
  std::memcpy(f->name, name, length + 1);
  f->flags = flags;
  resetFileEvents(f);
  if ((flags & EVF_RAM) == 0) AEL_fileSpan(name, &f->spanStart, &f->spanEnd);
}

// A file that left the list waits, with its node, for a new name of its class.
void retireFile(EventListCtx* ctx, EventFile* f) {
  LL_moveToList(&ctx->files, &ctx->spareFiles[spareClass(f->nameCapacity - 1)], f);
}

// A spare file whose room fits `length`, moved back into the list; null when none
// fits. While a read is under way none is taken: the read may hold one.
EventFile* reuseFile(EventListCtx* ctx, const char* name, size_t length) {
  if (AEL_readBusy()) return nullptr;
  for (int32_t k = spareClass(length); k < AEL_SPARE_CLASSES; ++k) {
    LinkedList& spares = ctx->spareFiles[k];
    if (spares.count == 0) continue;
    auto* f = static_cast<EventFile*>(spares.head->data);
    LL_moveToList(&spares, &ctx->files, f);
    nameFile(f, name, length, 0);
    return f;
  }
  return nullptr;
}

// A listed name into the list; false when heap 1 has no room for it.
bool addFile(EventListCtx* ctx, const std::string& name) {
  if (reuseFile(ctx, name.c_str(), name.size()) != nullptr) return true;
  EventFile* f = AEL_newFile(name.c_str(), 0);
  return f != nullptr && LL_append(&ctx->files, f) != nullptr;
}

void logNotAdded(int32_t count, const char* first) {
  LOG_print(0, " Event file list: heap 1 full, %d new names not added (the first: %s)\n", count, first);
}

}  // namespace

EventFile* AEL_newFile(const char* name, uint32_t flags) {
  const size_t length = std::strlen(name);
  if (length >= static_cast<size_t>(AEL_NAME_SIZE)) return nullptr;
  auto* f = static_cast<EventFile*>(MU_allocHeap1(sizeof(EventFile)));
  if (f == nullptr) return nullptr;
  f->nameCapacity = static_cast<uint32_t>(16 << spareClass(length));
  f->name = static_cast<char*>(MU_allocHeap1(f->nameCapacity));
  if (f->name == nullptr) return nullptr;
  nameFile(f, name, length, flags);
  return f;
}

namespace {
int byName(void*, void* a, void* b) {
  const char* x = static_cast<EventFile*>(a)->name;
  const char* y = static_cast<EventFile*>(b)->name;
  if (x == nullptr) return y != nullptr ? 1 : 0;
  if (y == nullptr) return 0;
  return std::strcmp(x, y) > 0 ? 1 : 0;
}
}  // namespace

void AEL_sortFiles(EventListCtx* ctx) { LL_mergeSort(&ctx->files, byName, nullptr); }

int32_t AEL_eventCount(const EventListCtx* ctx) {
  int32_t n = 0;
  for (ListNode* node = ctx->files.count > 0 ? ctx->files.head : nullptr; node != nullptr; node = node->next)
    n += static_cast<EventFile*>(node->data)->events.count;
  return n;
}

int32_t AEL_readStateCounter(EventListCtx* ctx) {
  int32_t changed = 0;
  char name[64];
  std::snprintf(name, sizeof name, "NT-Alarm2,%d,sta", ctx->listNumber);
  if (const char* value = PPO_getValue(name); value != nullptr) {
    if (cfg.debug_level >= 2) LOG_print(0, "NT-Alarm2,0,sta: %s\n", value);
    const int32_t n = static_cast<int32_t>(std::strtol(value, nullptr, 10));
    if (n != ctx->ramCounter) changed |= 1;
    ctx->ramCounter = n;
  }
  std::snprintf(name, sizeof name, "NT-Alarm2,%d,sta,log", ctx->listNumber);
  if (const char* value = PPO_getValue(name); value != nullptr) {
    const int32_t n = static_cast<int32_t>(std::strtol(value, nullptr, 10));
    if (n != ctx->logCounter) changed |= 2;
    ctx->logCounter = n;
  }
  return changed;
}

int32_t AEL_parseRamEvents(EventListCtx* ctx, FileHandle stream, int32_t* linesOut) {
  *linesOut = 0;
  const int32_t heldBefore = ctx->ram != nullptr ? ctx->ram->events.count : -1;
  if (ctx->ram == nullptr) {
    ctx->ram = AEL_newFile("zRam", EVF_RAM);
    if (ctx->ram == nullptr) {
      logNotAdded(1, "zRam");
      return -1;
    }
    LL_append(&ctx->files, ctx->ram);
    AEL_sortFiles(ctx);
  }
  EventFile* ram = ctx->ram;
  LineReader reader(stream);
  std::string line;
  int32_t bytes = 0, result = 0, badLines = 0;
  bool ended = false, first = true;
  // In the order of the reply, which is the controller's order of the events.
  std::vector<AlarmEvent> events;
  while (reader.next(line, &bytes, &ended)) {
    if (first && line.size() >= 2 && line[0] == '-' && isDigit(line[1])) {
      LOG_error(std::atoi(line.c_str()), "%s", "Failed to parse alarm data!\n");
      return std::atoi(line.c_str());
    }
    first = false;
    if (line.empty()) continue;
    line.resize(std::min<size_t>(line.size(), 255));
    AlarmEvent event{};
    if (AEL_parseEventLine(&event, line.c_str()) == 0) {
      result = -102;
      ++badLines;
      continue;
    }
    // The records of the events held are taken again by this reload.
    if (heap3Free() + (ctx->ramSpare.count + ram->events.count - static_cast<int32_t>(events.size() + 1)) *
                          kEventHeapBytes <
        static_cast<int32_t>(AEL_HEAP3_RESERVE)) {
      ctx->loadingState = AEL_LOAD_FULL;
      result = -2;
      break;
    }
    events.push_back(event);
  }
  // Lines, and not one of them an event (a login or error page in place of the
  // events): a failed read, and the events held stay.
  if (events.empty() && badLines > 0) {
    LOG_error(result, "%s", "Failed to parse alarm data!\n");
    *linesOut = ram->events.count;
    return result;
  }
  // The records of the events held wait for this reload to take them again.
  while (ram->events.count > 0) LL_moveToList(&ram->events, &ctx->ramSpare, ram->events.head->data);
  ram->flags &= EVF_RAM;
  ram->oldest = ram->newest = 0;
  // The reply runs newest first or oldest first: most neighbours tell which, also
  // when the controller's numbers restarted somewhere in it. The list keeps that
  // order (newest first), whatever the events' numbers or times.
  int32_t falling = 0, rising = 0;
  for (size_t i = 1; i < events.size(); ++i) {
    if (events[i].number < events[i - 1].number) ++falling;
    if (events[i].number > events[i - 1].number) ++rising;
  }
  if (falling > rising) std::reverse(events.begin(), events.end());
  if (storeRamEvents(ctx, events) != 0) {
    ctx->loadingState = AEL_LOAD_FULL;
    result = -2;
  }
  ram->spanStart = ram->oldest;
  ram->spanEnd = ram->newest;
  if (result != 0)
    LOG_error(result, "%s", "Failed to parse alarm data!\n");
  else if (figuresDue(ram->events.count == heldBefore))
    LOG_printInt(0, " Nr. of lines: %d\n", ram->events.count);
  *linesOut = ram->events.count;
  return result;
}

int32_t AEL_loadRamEvents(EventListCtx* ctx) {
  AEL_forgetIfHeapCleared(ctx);
  ReadMark mark;
  const std::string path = alarm2Path(ctx, "ram");
  const FileHandle stream = FS_open(path.c_str(), "ru");
  if (stream < 0 || stream == 0) {
    LOG_error(-1, "%s", "Failed to load alarm data!\n");
    return -1;
  }
  // Read whole before it is taken: a reply that broke off (its close tells) holds
  // only part of the events, and the RAM events held stay until a whole one comes.
  std::string text;
  char block[4096];
  for (int32_t n; (n = FS_read(block, sizeof block, stream)) > 0;) text.append(block, static_cast<size_t>(n));
  if (FS_close(stream) != 0) {
    LOG_error(-1, "%s", "Failed to load alarm data!\n");
    return -1;
  }
  const FileHandle reply = FS_openMemoryStream(nullptr);
  if (reply == 0) return -1;
  if (!text.empty() && FS_chainAppend(reply, text.data(), static_cast<int32_t>(text.size())) == nullptr) {
    FS_close(reply);
    return -1;
  }
  BIS_rewindMemoryStream(reply);
  int32_t lines = 0;
  const int32_t result = AEL_parseRamEvents(ctx, reply, &lines);
  FS_close(reply);
  // The records of the RAM events were taken again: no reference of the page may
  // still name one. With events, the newest page starts from the newest one held,
  // whatever its time.
  if (lines > 0) ctx->position = 0;
  ctx->findEvent = ctx->foundEvent = nullptr;
  ctx->firstEvent = ctx->lastEvent = ctx->lastLooked = nullptr;
  ctx->linesShown = 0;
  return result != 0 ? result : lines;
}

int32_t AEL_parseEventFileDir(EventListCtx* ctx, FileHandle stream) {
  // The files held, by name: a long listing looks each name up at once. Each is
  // missing until the listing names it; what it was before comes back when the reply
  // is no listing.
  std::unordered_map<std::string_view, EventFile*> held;
  std::vector<std::pair<EventFile*, uint32_t>> missingBefore;
  for (ListNode* n = ctx->files.count > 0 ? ctx->files.head : nullptr; n != nullptr; n = n->next) {
    auto* f = static_cast<EventFile*>(n->data);
    if ((f->flags & EVF_RAM) != 0) continue;
    missingBefore.emplace_back(f, f->flags & EVF_MISSING);
    f->flags |= EVF_MISSING;
    held.emplace(f->name, f);
  }
  // The listing's newest (greatest) names, as many as the list holds, whether held or new.
  std::set<std::string> newest;
  // The names left out, by hash: a name the listing repeats is left out once.
  std::vector<size_t> leftOut;
  size_t leftOutUnique = 0;
  const auto leave = [&](std::string_view name) {
    leftOut.push_back(std::hash<std::string_view>{}(name));
    if (leftOut.size() < 2 * leftOutUnique + 65536) return;
    std::sort(leftOut.begin(), leftOut.end());
    leftOut.erase(std::unique(leftOut.begin(), leftOut.end()), leftOut.end());
    leftOutUnique = leftOut.size();
  };
  LineReader reader(stream);
  std::string line;
  int32_t bytes = 0, lines = 0, names = 0;
  bool ended = false, first = true;
  const auto notAListing = [&](int32_t code) {
    for (const auto& [f, missing] : missingBefore) f->flags = (f->flags & ~EVF_MISSING) | missing;
    LOG_error(code, "%s", "Failed to load event file dir from PCD!\n");
    return 0;
  };
  while (reader.next(line, &bytes, &ended)) {
    if (first && line.size() >= 2 && line[0] == '-' && isDigit(line[1])) return notAListing(std::atoi(line.c_str()));
    first = false;
    ++lines;
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
    // Only the names of event files are files: a login or error page answered in
    // place of the listing names none.
    if (!AEL_isEventFileName(line.c_str())) continue;
    ++names;
    if (line[0] != ctx->periodLetter) continue;
    if (auto known = held.find(line); known != held.end()) known->second->flags &= ~EVF_MISSING;
    if (newest.size() < AEL_MAX_FILES) {
      newest.insert(line);
    } else if (line > *newest.begin()) {
      if (newest.insert(line).second) {
        leave(*newest.begin());
        newest.erase(newest.begin());
      }
    } else if (line != *newest.begin()) {
      leave(line);
    }
  }
  // Lines, and not one of them a file: no listing, and the list stays as it was.
  if (lines > 0 && names == 0) return notAListing(0);
  std::sort(leftOut.begin(), leftOut.end());
  const auto leftOutCount = static_cast<int32_t>(std::unique(leftOut.begin(), leftOut.end()) - leftOut.begin());
  // Held names the controller no longer lists stay, flagged missing, only in the room
  // the listing leaves; the newest of them first. Held names older than the newest of
  // the listing leave the list.
  std::vector<EventFile*> gone;
  std::vector<EventFile*> drop;
  for (const auto& [name, f] : held) {
    if (auto kept = newest.find(std::string(name)); kept != newest.end()) {
      newest.erase(kept);  // what stays in `newest` is new to the list
    } else if ((f->flags & EVF_MISSING) != 0) {
      gone.push_back(f);
    } else {
      drop.push_back(f);
    }
  }
  const size_t listed = held.size() - gone.size() - drop.size() + newest.size();
  const size_t room = AEL_MAX_FILES - listed;
  int32_t goneDropped = 0;
  if (gone.size() > room) {
    std::sort(gone.begin(), gone.end(),
              [](const EventFile* a, const EventFile* b) { return std::strcmp(a->name, b->name) > 0; });
    for (size_t k = room; k < gone.size(); ++k) drop.push_back(gone[k]);
    goneDropped = static_cast<int32_t>(gone.size() - room);
  }
  // Their events stay on heap 3 until it is cleared; the entry waits as a spare for a new name.
  // The oldest first: they lie at the head of the sorted list, where the search starts.
  std::sort(drop.begin(), drop.end(),
            [](const EventFile* a, const EventFile* b) { return std::strcmp(a->name, b->name) < 0; });
  for (EventFile* f : drop) {
    f->flags = (f->flags | EVF_MISSING) & ~EVF_PENDING;
    retireFile(ctx, f);
  }
  int32_t notAdded = 0;
  const std::string* firstNotAdded = nullptr;
  for (const std::string& name : newest)
    if (!addFile(ctx, name) && notAdded++ == 0) firstNotAdded = &name;
  if (notAdded > 0) logNotAdded(notAdded, firstNotAdded->c_str());
  if (leftOutCount > 0)
    LOG_print(0, " Event file list full: %d older names of the listing left out (at most %d files)\n", leftOutCount,
              static_cast<int32_t>(AEL_MAX_FILES));
  if (goneDropped > 0)
    LOG_print(0, " Event file list full: %d names no longer listed dropped (at most %d files)\n", goneDropped,
              static_cast<int32_t>(AEL_MAX_FILES));
  if (lines > 0) AEL_sortFiles(ctx);
  // Files came or went (a day's file made at midnight): the page is built again, so
  // its walk reaches them.
  if (!newest.empty() || !drop.empty()) ctx->linesShown = 0;
  return lines;
}

int32_t AEL_loadEventFileDir(EventListCtx* ctx) {
  const std::string path = alarm2Path(ctx, "dir");
  const FileHandle stream = FS_open(path.c_str(), "ru");
  if (stream < 0 || stream == 0) {
    LOG_error(-1, "%s", "Failed to load event file dir from PCD!\n");
    return 0;
  }
  // Read whole before it is taken: a listing that broke off (its close tells)
  // names only part of the files, and the rest would leave the list.
  std::string text;
  char block[4096];
  for (int32_t n; (n = FS_read(block, sizeof block, stream)) > 0;) text.append(block, static_cast<size_t>(n));
  if (FS_close(stream) != 0) {
    LOG_error(-1, "%s", "Failed to load event file dir from PCD!\n");
    return 0;
  }
  const FileHandle listing = FS_openMemoryStream(nullptr);
  if (listing == 0) return 0;
  if (!text.empty() && FS_chainAppend(listing, text.data(), static_cast<int32_t>(text.size())) == nullptr) {
    FS_close(listing);
    return 0;
  }
  BIS_rewindMemoryStream(listing);
  const int32_t lines = AEL_parseEventFileDir(ctx, listing);
  FS_close(listing);
  return lines;
}

int32_t AEL_parseConfig(EventListCtx* ctx, const char* reply) {
  if (reply == nullptr) return 0;
  std::string_view text = reply;
  text = text.substr(0, text.find_first_of("\r\n"));
  std::string_view fields[2];
  int count = 0;
  size_t pos = 0;
  while (pos < text.size() && count < 2) {
    size_t end = text.find(';', pos);
    if (end == std::string_view::npos) end = text.size();
    if (end > pos) fields[count++] = text.substr(pos, end - pos);
    pos = end + 1;
  }
  if (count < 2) return 0;
  const char letter = fields[1][0];
  if (letter != 'D' && letter != 'M' && letter != 'W') return 0;
  if (ctx->folder == nullptr) {
    std::string folder(fields[0].substr(0, 250));
    if (folder.back() != '/') folder += '/';
    ctx->folder = static_cast<char*>(MU_allocHeap1(folder.size() + 1));
    if (ctx->folder == nullptr) return 0;
    std::memcpy(ctx->folder, folder.c_str(), folder.size() + 1);
  }
  ctx->periodLetter = letter;
  return 1;
}

// ---------------------------------------------------------------- reading files

namespace {

const char kNoCache[] = "Cache-Control: no-cache\r\nPragma: no-cache\r\n";

struct Request {
  StreamRequest stream{};
  HttpReplyInfo info{};
  HttpByteRange range{-1, -1, 0, 0};
  std::string server, path, base;
};

// One request of the file; the stream (0 none) and the reply info in `r`.
FileHandle sendRequest(EventListCtx* ctx, EventFile* f, Request& r, const char* method, bool ranged) {
  r.server = SRVR_currentHostText() != nullptr ? SRVR_currentHostText() : "";
  r.path = std::string(ctx->folder != nullptr ? ctx->folder : "/") + f->name;
  r.base = NET_hooks().pageFolder();
  r.info = HttpReplyInfo{};
  r.info.range = ranged ? &r.range : nullptr;
  r.stream = StreamRequest{};
  r.stream.server = r.server.c_str();
  r.stream.path = r.path.c_str();
  r.stream.base = r.base.c_str();
  r.stream.replyInfo = &r.info;
  r.stream.method = method;
  r.stream.extraHeaders = kNoCache;
  const int result = BIS_openStream(&r.stream);
  if (r.info.status == 0 && result > 0) r.info.status = result;
  f->httpStatus = r.info.status;
  // A busy server's wait, kept by the transfers: the file is asked again after it.
  if (r.info.status == HTTP_STATUS_PENDING && r.info.retryAfter > 0) {
    f->retryAfter = r.info.retryAfter;
    f->retryAt = CLK_tickMs() + int64_t{r.info.retryAfter} * 1000;
  }
  return result == 0 ? r.stream.handle : 0;
}

}  // namespace

namespace {

// After a failed request an event file waits this long before it is asked again,
// unless the server named its own wait.
constexpr int32_t kRetryWaitS = 5;
// A last line held longer than this (a line a power loss left) is not read again to
// tell a grown file: a forward range still reads on just before its end.
constexpr uint32_t kLongestTail = 1024;
constexpr int32_t kLongestWaitS = 600;

void waitBeforeRetry(EventFile* f, int32_t seconds) {
  f->retryAt = CLK_tickMs() + static_cast<int64_t>(std::clamp(seconds, 1, kLongestWaitS)) * 1000;
}

// The last line held at the top of the file, when the line that ended last ends there.
void keepTail(EventFile* f, int64_t lastEndAt, uint32_t length, uint32_t hash) {
  const bool atTop = lastEndAt >= 0 && lastEndAt == f->highestRead;
  f->tailLength = atTop ? length : 0;
  f->tailHash = atTop ? hash : 0;
}

// New lines of a file that grew are still to read: the display may never reach
// them (the newest page is full before the end of what the file holds), so a read
// of them that failed is asked again, after its wait, by the file staying pending.
void pendingWhileNewLines(EventFile* f) {
  if (f->rangeLetter == 'b' && f->size != 0 && f->backward == 0 && f->highestRead < f->size &&
      (f->flags & EVF_COMPLETE) == 0)
    f->flags |= EVF_PENDING;
}

void logBadLine(EventFile* f, const std::string& url, int32_t lineNo) {
  if ((f->flags & EVF_BAD_LINE_LOGGED) != 0) return;
  f->flags |= EVF_BAD_LINE_LOGGED;
  LOG_print(0, " Event file %s: line %d of a read does not read, passed over\n", LOG_excerpt(url).c_str(), lineNo);
}

// A busy server names its wait with 503, or with 429 when it is asked too often.
bool busy(int32_t status) { return status == 503 || status == 429; }

uint32_t lineHash(const std::string& line) {
  uint32_t h = 2166136261u;
  for (const char c : line) h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
  return h;
}

// The file under this name is another one now (the controller's log was cleared and
// begun anew): what was held of the one before goes, and the new one is read from
// its end, as a file never read.
void takeAsAnotherFile(EventListCtx* ctx, EventFile* f, const char* why) {
  const std::string url = std::string(ctx->folder != nullptr ? ctx->folder : "/") + f->name;
  LOG_print(0, " Event file %s: %s, another file now; the %d events held of the one before dropped\n",
            LOG_excerpt(url).c_str(), why, f->events.count);
  forgetFileReads(f);
  f->flags = (f->flags & (EVF_RAM | EVF_MISSING)) | EVF_PENDING;
  f->backward = 1;
}

// The size check of a grown file; a busy server's file is checked again after its wait.
void checkGrowth(EventListCtx* ctx, EventFile* f) {
  const uint32_t knownSize = f->size;
  f->flags &= ~EVF_SIZE_CHECK;
  if (AEL_headEventFile(ctx, f) == 0) {
    // A reply still on its way is asked on at the next update. A busy server after
    // its wait, a failed request after five seconds: the new lines are not left
    // unread until the log counter moves again. A file gone (404) or a size the
    // server does not tell (200) is not asked again.
    if (f->httpStatus == HTTP_STATUS_PENDING) {
      f->flags |= EVF_SIZE_CHECK;
    } else if (f->httpStatus != 200 && f->httpStatus != 404) {
      f->flags |= EVF_SIZE_CHECK;
      if (!busy(f->httpStatus)) waitBeforeRetry(f, kRetryWaitS);
    }
    return;
  }
  if (f->size < knownSize) {
    takeAsAnotherFile(ctx, f, "shorter than the part held");
  } else if (f->size > knownSize) {
    // The new lines are read forward first; then the file is read on backwards from
    // where that stopped, when its older part is still to come.
    f->flags = (f->flags | EVF_PENDING) & ~EVF_COMPLETE;
    f->backward = 0;
  }
}

}  // namespace

int32_t AEL_headEventFile(EventListCtx* ctx, EventFile* f) {
  // A busy server is asked again at a later update, never waited for inside this one;
  // so is a reply still on its way.
  StreamStepScope stepping;
  Request r;
  const FileHandle stream = sendRequest(ctx, f, r, "HEAD", false);
  if (stream != 0) FS_close(stream);
  if (r.info.status == HTTP_STATUS_PENDING) return 0;
  if (busy(r.info.status)) {
    f->retryAfter = r.info.retryAfter;
    LOG_printInt(0, " HTTP Retry-After: %d\n", r.info.retryAfter);
    waitBeforeRetry(f, r.info.retryAfter >= 1 ? r.info.retryAfter : kRetryWaitS);
    return 0;
  }
  if (r.info.status != 200 || r.info.contentLength <= 0) return 0;
  f->rangeLetter = static_cast<uint8_t>(r.info.acceptRanges);
  f->size = static_cast<uint32_t>(r.info.contentLength);
  if (figuresDue((f->flags & EVF_READ) != 0)) LOG_printInt(0, " file size: %d\n", r.info.contentLength);
  return 1;
}

namespace {

// The rounds of a fetch; `onItsWay` set when it stopped at a reply on its way.
FileHandle fetchRounds(EventListCtx* ctx, EventFile* f, bool& onItsWay) {
  // A HEAD answering neither 200 nor 404 sends the GET again; three rounds at most.
  for (int round = f->fetchRound; round < 3; ++round) {
    f->fetchRound = static_cast<uint8_t>(round);
    // A HEAD on its way answers the GET's 416 of this round.
    int32_t status = 416, retryAfter = 0;
    if (f->headDue == 0) {
      Request r;
      bool ranged = true;
      if (f->size == 0) {
        f->backward = 1;
        r.range.start = -1;
        r.range.end = AEL_RANGE_SIZE;
      } else if (f->rangeLetter == 0) {
        ranged = false;
      } else {
        // The new lines of a file that grew come first; the older part still to read
        // after them.
        if (f->backward == 0 && f->highestRead >= f->size && f->range.remaining > 0) f->backward = 1;
        if (f->backward != 0) {
          r.range.start = std::max(0, f->range.remaining - AEL_RANGE_SIZE);
          r.range.end = f->range.remaining - 1;
          if (r.range.end < 0) return 0;
        } else {
          if (f->highestRead >= f->size) return 0;
          // From the start of the last line held, which tells a file that grew from
          // another one; without one, from just before the end of the part held.
          const bool fromTail = f->tailLength > 0 && f->tailLength <= kLongestTail && f->tailLength <= f->highestRead;
          r.range.start = fromTail ? static_cast<int32_t>(f->highestRead - f->tailLength)
                                   : std::max<int32_t>(0, static_cast<int32_t>(f->highestRead) - 2);
          r.range.end = std::min<int32_t>(r.range.start + AEL_RANGE_SIZE - 3, static_cast<int32_t>(f->size) - 1);
        }
      }
      const HttpByteRange asked = r.range;
      f->range.first = r.range.start;
      f->range.last = r.range.end;
      const FileHandle stream = sendRequest(ctx, f, r, nullptr, ranged);
      status = r.info.status;
      retryAfter = r.info.retryAfter;
      // A reply on its way goes on at a later update.
      if (status == HTTP_STATUS_PENDING) {
        onItsWay = true;
        return 0;
      }
      if (stream != 0 && status == 200) {
        // The size is what the body holds, learnt when it is read: a Content-Length
        // beside chunks names no size.
        f->rangeLetter = 0;
        f->range.first = 0;
        return stream;
      }
      if (stream != 0 && status == 206) {
        // A part is put where its Content-Range says; without one, or another part than
        // the one asked for, its lines would land in the wrong place or leave a gap.
        const int32_t first = r.range.start, last = r.range.end, total = r.range.total;
        if (total > 0 && f->size != 0 && static_cast<uint32_t>(total) < f->size) {
          // Shorter than the part known: another file, read from its end.
          FS_close(stream);
          takeAsAnotherFile(ctx, f, "shorter than the part held");
          continue;
        }
        if (total > 0 && f->size != 0 && f->backward != 0 && static_cast<uint32_t>(total) > f->size) {
          // It grew (or is another file): its new lines first, which tell which. Of a
          // file nothing is held of yet, the size known is no line's end: it is read
          // from its new end.
          FS_close(stream);
          if ((f->flags & EVF_READ) == 0) {
            f->size = 0;
            continue;
          }
          f->size = static_cast<uint32_t>(total);
          f->backward = 0;
          continue;
        }
        const char* wrong = nullptr;
        if (total <= 0 || first < 0 || last < first || last >= total)
          wrong = "a part without its range";
        else if (asked.start < 0 ? last != total - 1
                                 : (f->backward != 0 ? last != asked.end || first > asked.start : first != asked.start))
          wrong = "another part than the one asked for";
        if (wrong != nullptr) {
          LOG_print(0, " Event file %s: %s, not read\n", LOG_excerpt(r.path).c_str(), wrong);
          FS_close(stream);
          return 0;
        }
        f->rangeLetter = 'b';
        if (f->size == 0) {
          f->size = static_cast<uint32_t>(total);
          f->lowestRead = f->highestRead = f->size;
          if (f->backward != 0) f->range.remaining = static_cast<int32_t>(f->size);
        }
        f->range.first = first;
        f->range.last = last;
        f->range.total = total;
        if (figuresDue(readsNewLines(f))) LOG_printInt(0, " file size: %d\n", total);
        return stream;
      }
      if (stream != 0) FS_close(stream);
    }
    if (status == 416) {
      f->headDue = 0;
      Request head;
      const FileHandle h = sendRequest(ctx, f, head, "HEAD", false);
      if (h != 0) FS_close(h);
      if (head.info.status == HTTP_STATUS_PENDING) {
        f->headDue = 1;
        onItsWay = true;
        return 0;
      }
      if (f->size != 0) {
        // A range of the part known that the file no longer holds: a shorter file is
        // another one. Any other answer leaves the file for a later update.
        if (head.info.status == 200 && head.info.contentLength >= 0 &&
            static_cast<uint64_t>(head.info.contentLength) < f->size) {
          takeAsAnotherFile(ctx, f, "shorter than the part held");
          continue;
        }
        f->httpStatus = status;
        return 0;
      }
      if (head.info.status == 200 && head.info.contentLength > 0) {
        f->size = static_cast<uint32_t>(head.info.contentLength);
        f->rangeLetter = static_cast<uint8_t>(head.info.acceptRanges);
        f->lowestRead = f->highestRead = f->size;
        if (f->backward != 0) f->range.remaining = static_cast<int32_t>(f->size);
        continue;
      }
      if (head.info.status == 200) {
        // The size unknown, the GET asked for the last bytes. Only a file of no bytes
        // refuses them: an empty file (a day's file made before its first event) is
        // read as a whole file of no lines, and its first lines come with the size
        // check of its growth.
        f->rangeLetter = 0;
        f->range.first = 0;
        return FS_openMemoryStream(nullptr);
      }
      if (head.info.status == 404) return 0;
      continue;
    }
    if (status == 500) {
      f->retryAfter = 5;
      return 0;
    }
    if (busy(status)) f->retryAfter = retryAfter;
    return 0;
  }
  return 0;
}

}  // namespace

FileHandle AEL_fetchEventFile(EventListCtx* ctx, EventFile* f) {
  f->retryAfter = 0;
  bool onItsWay = false;
  const FileHandle stream = fetchRounds(ctx, f, onItsWay);
  if (!onItsWay) f->fetchRound = f->headDue = 0;
  return stream;
}

int32_t AEL_readEventFile(EventListCtx* ctx, EventFile* f, std::FILE* exportFile) {
  AEL_forgetIfHeapCleared(ctx);
  ReadMark mark;
  // A heap 3 cleared during the read (input run between its lines) takes the events
  // held with it: the read's events are not stored then.
  const uint32_t heap3Clears = MU_heapClears(3);
  if (exportFile == nullptr && f->rangeLetter == 'b' && f->size != 0 && (f->flags & EVF_READ) != 0 &&
      f->range.remaining <= 0 && (f->backward != 0 || f->highestRead >= f->size)) {
    // Nothing of the file is left to read.
    f->flags = (f->flags | EVF_COMPLETE) & ~EVF_PENDING;
    return 0;
  }
  const std::string url = std::string(ctx->folder != nullptr ? ctx->folder : "/") + f->name;
  // A read whose reply was on its way at the last update was opened then.
  const bool goesOn = f->httpStatus == HTTP_STATUS_PENDING && exportFile == nullptr;
  const bool routine = exportFile == nullptr && readsNewLines(f);
  if (!goesOn && cfg.debug_level == 1 && !routine && !TRACE_on(trace::EventFileQuiet))
    LOG_print(0, "Open File: %s\n", url.c_str());
  if (!goesOn && figuresDue(routine)) LOG_printInt(0, "Heap free size : %u KB\n", heap3Free() / 1024);
  const FileHandle stream = exportFile != nullptr ? [&] {
    // An export reads the whole file with a plain GET.
    Request r;
    const FileHandle s = sendRequest(ctx, f, r, nullptr, false);
    return r.info.status == 200 ? s : (s != 0 ? (FS_close(s), 0) : 0);
  }()
                                                  : [&] {
                                                      // A range that comes slowly is read on across updates.
                                                      StreamStepScope stepping;
                                                      return AEL_fetchEventFile(ctx, f);
                                                    }();
  if (stream == 0 && f->httpStatus == HTTP_STATUS_PENDING) {
    // Asked again at the next update, where the transfer goes on; the page's values
    // and the operator's input are served meanwhile.
    f->flags |= EVF_PENDING;
    return -4;
  }
  if (stream == 0) {
    LOG_printInt(0, " HTTP code: %d\n", f->httpStatus);
    if (busy(f->httpStatus)) LOG_printInt(0, " HTTP Retry-After: %d\n", f->retryAfter);
    if (ctx->loadingState == AEL_LOAD_FULL || ctx->loadingState == AEL_LOAD_STOPPED) return ctx->loadingState;
    // The file is asked again at a later update: a busy server after its wait.
    if (busy(f->httpStatus) && f->retryAfter >= 1 && f->retryAfter <= 4) {
      f->flags |= EVF_PENDING;
      waitBeforeRetry(f, f->retryAfter);
      return -4;
    }
    if (f->httpStatus == 500) {
      waitBeforeRetry(f, f->retryAfter);
      if (exportFile == nullptr) pendingWhileNewLines(f);
      return -4;
    }
    if (ctx->loadingState != AEL_LOAD_NORMAL) return -3;
    waitBeforeRetry(f, busy(f->httpStatus) && f->retryAfter >= 1 ? f->retryAfter : kRetryWaitS);
    if (exportFile == nullptr) pendingWhileNewLines(f);
    return -1;
  }
  ctx->loadingState = AEL_LOAD_NORMAL;
  const bool ranged = f->rangeLetter == 'b' && exportFile == nullptr;
  const bool backward = ranged && f->backward != 0;
  const int32_t first = ranged ? f->range.first : 0;
  // The body ends where the file ends (a whole file, the top range): its last line may
  // be one the controller is still writing.
  const bool atFileEnd = !ranged || f->range.last >= f->range.total - 1;
  // A forward range as long as a range may be: no range from where it starts holds more.
  const bool fullRange = ranged && !backward && f->range.last - first + 1 >= AEL_RANGE_SIZE - 2;
  // A forward range that starts with the last line held: the file grew from the one
  // held only when it is that line.
  const bool checkTail = ranged && !backward && f->tailLength > 0 &&
                         static_cast<uint32_t>(first) + f->tailLength == f->highestRead;
  // That line is not read again, nor the part of a line any other range not at the
  // file's start begins in.
  bool skipFirst = ranged && (first > 0 || checkTail);
  bool anotherFile = false;
  // A whole file read again (a server without byte ranges) adds only the lines
  // around the part already held.
  const bool readBefore = !ranged && exportFile == nullptr && (f->flags & EVF_READ) != 0;
  const int64_t heldFrom = readBefore ? f->lowestRead : 0, heldTo = readBefore ? f->highestRead : 0;
  bool heldTailFound = false;
  // The last line that ended: where it ends (-1 none), its bytes and hash.
  int64_t lastEndAt = -1;
  uint32_t lastLength = 0, lastHash = 0;
  LineReader reader(stream);
  std::string line;
  // `consumed`: the bytes up to the end of the last line taken, where the next read
  // of the file goes on; `bodyBytes`: all the body brought.
  int32_t bytes = 0, lines = 0, lineNo = 0, result = 0, consumed = 0, bodyBytes = 0, skipped = 0, linesTaken = 0;
  bool ended = false;
  // The events of this read, oldest first, with where their lines begin; held until
  // the read ends whole, so a read that fails leaves the file as it was.
  std::vector<AlarmEvent> events;
  std::vector<int32_t> starts;
  int32_t newEvents = 0;
  while (true) {
    hooks.pumpInput();
    if (ctx->loadingState != AEL_LOAD_NORMAL) {
      result = -3;
      break;
    }
    if (exportFile == nullptr &&
        heap3Free() - (newEvents + 1) * kEventHeapBytes < static_cast<int32_t>(AEL_HEAP3_RESERVE)) {
      ctx->loadingState = AEL_LOAD_FULL;
      result = -2;
      break;
    }
    if (!reader.next(line, &bytes, &ended)) break;
    ++lineNo;
    const int32_t lineStart = consumed;
    consumed += bytes;
    bodyBytes = consumed;
    if (!ended) {
      // The body's last bytes, a line without its end: a line is taken only with its
      // end, so reading goes on at its start next time, when the controller has
      // written the rest. Only a line that no range from its start can hold whole
      // (one that began before this range, or filled a whole range) is passed over,
      // so every read makes progress.
      const bool startKnown = !skipFirst;
      const bool waitForItsEnd = startKnown && (atFileEnd || (!backward && (linesTaken > 0 || !fullRange)));
      if (waitForItsEnd) {
        consumed = lineStart;
      } else if (skipFirst) {
        skipFirst = false;
        skipped = bytes;
        anotherFile = checkTail;
      } else {
        logBadLine(f, url, lineNo);
      }
      break;
    }
    lastEndAt = first + consumed;
    lastLength = static_cast<uint32_t>(bytes);
    lastHash = lineHash(line);
    if (readBefore && f->tailLength > 0 && lastEndAt == heldTo)
      heldTailFound = lastLength == f->tailLength && lastHash == f->tailHash;
    if (skipFirst) {
      skipFirst = false;
      skipped = bytes;
      if (checkTail && (static_cast<uint32_t>(bytes) != f->tailLength || lastHash != f->tailHash)) {
        anotherFile = true;
        break;
      }
      continue;
    }
    ++linesTaken;
    if (line.empty()) continue;
    AlarmEvent event{};
    if (AEL_parseEventLine(&event, line.c_str()) == 0) {
      logBadLine(f, url, lineNo);
      continue;
    }
    if (exportFile != nullptr) {
      AEL_writeExportRow(ctx, &event, exportFile);
      ++lines;
      continue;
    }
    events.push_back(event);
    starts.push_back(first + lineStart);
    if (first + lineStart < heldFrom || first + lineStart >= heldTo) ++newEvents;
  }
  // A body that broke off after a whole line reads like a whole one; its close
  // tells them apart. A read that broke off is no read: the part it brought is not
  // taken, and the file is read again from where it was.
  const bool whole = FS_close(stream) == 0;
  if (MU_heapClears(3) != heap3Clears) {
    AEL_forgetIfHeapCleared(ctx);
    if (result == 0) result = -3;
  }
  if (result == 0 && anotherFile) {
    // The last line held is not where it was: the file was begun anew.
    takeAsAnotherFile(ctx, f, "its lines before the new ones are not the ones held");
    LOG_printInt(0, " Nr of lines: %d\n", 0);
    return 0;
  }
  if (result == 0 && !whole) {
    LOG_print(0, " Event file broke off: %s\n", LOG_excerpt(url).c_str());
    result = -1;
  }
  // A backward range that was one line and no more: a line longer than the range
  // (a run of bytes a power loss left) is passed over, so the next range reads on.
  const bool withinOneLine = backward && first > 0 && lineNo == 1 && skipped == bodyBytes;
  if (result == 0 && withinOneLine) logBadLine(f, url, 1);
  if (result == 0 && exportFile == nullptr) {
    if (ranged) {
      // Backward chunks hold older events: they go behind what the file holds;
      // forward ones newer events, in front.
      const int32_t stored =
          storeChunk(f, events, backward && f->events.count > 0 ? f->events.tail : nullptr);
      if (stored != 0) {
        ctx->loadingState = AEL_LOAD_FULL;
        result = -2;
      }
      lines = static_cast<int32_t>(events.size());
      f->flags |= EVF_READ;
      if (backward) {
        f->range.remaining = first > 0 && !withinOneLine ? first + skipped : first;
        if (static_cast<uint32_t>(f->range.remaining) < f->lowestRead)
          f->lowestRead = static_cast<uint32_t>(f->range.remaining);
        if (f->range.remaining <= 0) f->flags |= EVF_COMPLETE;
        if (atFileEnd) {
          // The top of the file: read on from the end of its last whole line when it grows.
          f->highestRead = static_cast<uint32_t>(first + consumed);
          keepTail(f, lastEndAt, lastLength, lastHash);
        }
      } else {
        f->highestRead = static_cast<uint32_t>(first + consumed);
        keepTail(f, lastEndAt, lastLength, lastHash);
        if (f->range.total > 0 && static_cast<uint32_t>(f->range.total) > f->size)
          f->size = static_cast<uint32_t>(f->range.total);
        // A range that reached the end leaves the file's last line, still without its
        // line end, for when the file grows: it is not asked for again before.
        if (f->highestRead < f->size && f->range.last < static_cast<int32_t>(f->size) - 1)
          f->flags |= EVF_PENDING;
        else if (f->lowestRead == 0)
          f->flags |= EVF_COMPLETE;
        else
          f->backward = 1;  // the new lines are in: the older part still to come, backwards
      }
    } else {
      // Lines before the part held are older, lines after it newer; a file shorter
      // than the part held is another file now, taken whole.
      std::vector<AlarmEvent> older, newer;
      const bool replaced = bodyBytes < heldTo || (readBefore && f->tailLength > 0 && !heldTailFound);
      if (replaced) {
        LOG_print(0, " Event file %s: %s, another file now; the %d events held of the one before dropped\n",
                  LOG_excerpt(url).c_str(),
                  bodyBytes < heldTo ? "shorter than the part held" : "its lines before the new ones are not the ones held",
                  f->events.count);
        resetFileEvents(f);
        f->oldest = f->newest = 0;
      }
      for (size_t i = 0; i < events.size(); ++i) {
        if (replaced || starts[i] >= heldTo)
          newer.push_back(events[i]);
        else if (starts[i] < heldFrom)
          older.push_back(events[i]);
      }
      if (storeChunk(f, older, f->events.count > 0 ? f->events.tail : nullptr) != 0 ||
          storeChunk(f, newer, nullptr) != 0) {
        ctx->loadingState = AEL_LOAD_FULL;
        result = -2;
      }
      lines = static_cast<int32_t>(older.size() + newer.size());
      f->flags |= EVF_READ | EVF_COMPLETE;
      f->size = static_cast<uint32_t>(bodyBytes);
      f->lowestRead = 0;
      // Up to the end of the last whole line: a last line still being written is
      // read with the file's next growth.
      f->highestRead = static_cast<uint32_t>(consumed);
      keepTail(f, lastEndAt, lastLength, lastHash);
      if (figuresDue(readBefore && !replaced)) LOG_printInt(0, " file size: %d\n", bodyBytes);
    }
  }
  if (result == -1) {
    waitBeforeRetry(f, kRetryWaitS);
    if (exportFile == nullptr) pendingWhileNewLines(f);
  }
  if (result == 0) f->retryAt = 0;
  if (result != 0) LOG_printInt(0, " Stop with error: %d\n", result);
  if (result != 0 || figuresDue(routine)) {
    LOG_printInt(0, " Nr of lines: %d\n", lines);
    LOG_printInt(0, "Heap free size : %u KB\n", heap3Free() / 1024);
  }
  return result;
}

void AEL_checkCurrentFile(EventListCtx* ctx) {
  // The newest file and the one before it: a controller whose clock was set back over
  // the change of its period writes on into the one before.
  struct Written {
    EventFile* file;
    std::string name;
    uint32_t size;
    bool sizeKnown;  // a file read as empty has a size too
  };
  std::vector<Written> written;
  for (ListNode* n = ctx->files.count > 0 ? ctx->files.tail : nullptr; n != nullptr && written.size() < 2; n = n->prev) {
    auto* f = static_cast<EventFile*>(n->data);
    if ((f->flags & (EVF_RAM | EVF_MISSING)) != 0 || f->name[0] != ctx->periodLetter) continue;
    written.push_back({f, f->name, f->size, f->size != 0 || (f->flags & EVF_READ) != 0});
  }
  if (AEL_loadEventFileDir(ctx) <= 0) return;
  for (const Written& w : written) {
    // Still the file of that name in the list (a file that left it may have taken a new one).
    if (!w.sizeKnown || (w.file->flags & EVF_MISSING) != 0 || w.name != w.file->name) return;
    checkGrowth(ctx, w.file);
    // The older file is asked only when the newest is as it was.
    if (w.file->size != w.size || (w.file->flags & (EVF_PENDING | EVF_SIZE_CHECK)) != 0) return;
  }
}

void AEL_runSizeChecks(EventListCtx* ctx) {
  const int64_t now = CLK_tickMs();
  for (ListNode* n = ctx->files.count > 0 ? ctx->files.head : nullptr; n != nullptr; n = n->next) {
    auto* f = static_cast<EventFile*>(n->data);
    if ((f->flags & EVF_SIZE_CHECK) != 0 && (f->flags & EVF_MISSING) == 0 && f->retryAt <= now) checkGrowth(ctx, f);
  }
}

void AEL_clearEvents(EventListCtx* ctx) {
  LOG_print(0, "\n Clear Heap 3 in AEL.\n\n");
  dropHeldEvents(ctx);
  EM_freeHeapBuffers(MU_allocHeap3);
  MU_clearHeap3();
  ctx->heap3Clears = MU_heapClears(3);
  // The controller's RAM events went with the rest: read again at the next update
  // of the newest page, whether or not its counter moves meanwhile.
  ctx->ramCounter = -1;
}

bool AEL_forgetIfHeapCleared(EventListCtx* ctx) {
  const uint32_t clears = MU_heapClears(3);
  if (ctx->heap3Clears == clears) return false;
  ctx->heap3Clears = clears;
  const bool held = AEL_eventCount(ctx) > 0;
  dropHeldEvents(ctx);
  // The RAM events and the directory again at the next update of the newest page;
  // the page is built again from its time.
  ctx->ramCounter = ctx->logCounter = -1;
  ctx->linesShown = 0;
  if (held) LOG_print(0, " Event list: heap 3 was cleared under its events, they are read again\n");
  return true;
}
