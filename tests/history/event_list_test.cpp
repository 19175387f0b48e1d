// Alarm event lists: event lines, event-file spans, the controller clock, and the
// RAM events, listings and event files of the simulator read through both HTTP
// engines (ranges backwards, 416 then HEAD, 503, 429 and 500, servers without
// ranges), files that grow or are begun anew between two reads, RAM reloads, heap 3
// running full or cleared under the list, and a clear asked for in the middle of a read.
#include "history/event_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "alarm_fixture.h"
#include "net/net_peers.h"
#include "core/clock.h"
#include "core/heap.h"
#include "core/str.h"
#include "data/sys_co.h"
#include "history/asv_texts.h"
#include "history/event_display.h"
#include "history/igraphic.h"
#include "history/trend_records.h"
#include "support/full_disk.h"

namespace {

using alarmtest::AlarmTest;

// ---------------------------------------------------------------- lines, spans, clock

TEST(EventLine, FieldsAndRejectedLines) {
  struct Case {
    const char* line;
    int32_t good;
    AlarmEvent want;
  } cases[] = {
      {"1001;1;17;5F3A1B00;x;2;3", 1, {1001, 1, 17, 0x5F3A1B00, 2, 3}},
      {"1001;;1;;17;5F3A1B00;x;2;3", 1, {1001, 1, 17, 0x5F3A1B00, 2, 3}},  // empty fields skipped
      {"7;0;4;0;;;x;0;0", 1, {7, 0, 4, 0, 0, 0}},
      {"1001;1;A17;5F3A1B00;x;2;3", 0, {}},  // alarm must begin with a digit
      {"1001;s;17;5F3A1B00;x;2;3", 0, {}},
      {"1001;1;17;5F3A1B00;x;2", 0, {}},
      {"1001;1;17;5F3A1B00;x;g;3", 0, {}},
      {"", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    AlarmEvent e{};
    ASSERT_EQ(AEL_parseEventLine(&e, c.line), c.good);
    if (c.good == 0) continue;
    EXPECT_EQ(e.number, c.want.number);
    EXPECT_EQ(e.state, c.want.state);
    EXPECT_EQ(e.alarm, c.want.alarm);
    EXPECT_EQ(e.time, c.want.time);
    EXPECT_EQ(e.group, c.want.group);
    EXPECT_EQ(e.prio, c.want.prio);
  }
}

TEST(EventFileSpan, DaysMonthsAndWeeks) {
  struct Case {
    const char* name;
    const char* from;  // "YYYY-MM-DD" UTC
    int days;
  } cases[] = {
      {"D2024060", "2024-02-29", 1}, {"D2023060", "2023-03-01", 1},  {"M2024002", "2024-02-01", 29},
      {"M2023002", "2023-02-01", 28}, {"M2023012", "2023-12-01", 31}, {"W2021000", "2021-01-01", 3},
      {"W2021001", "2021-01-04", 7}, {"W2020001", "2020-01-01", 5},  {"W2020053", "2020-12-28", 7},
      {"D1970001", "1970-01-01", 1}, {"D2037365", "2037-12-31", 1},
      {"D2024367", nullptr, 0},       {"X2024001", nullptr, 0},        {"D1969001", nullptr, 0},
      {"W2020000", nullptr, 0},       {"M2024013", nullptr, 0},        {"D20", nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t start = 1, end = 1;
    AEL_fileSpan(c.name, &start, &end);
    if (c.from == nullptr) {
      EXPECT_EQ(start, 0u);
      EXPECT_EQ(end, 0u);
      continue;
    }
    std::tm tm{};
    ASSERT_NE(strptime(c.from, "%Y-%m-%d", &tm), nullptr);
    const auto want = static_cast<uint32_t>(timegm(&tm));
    EXPECT_EQ(start, want);
    EXPECT_EQ(end, want + c.days * 86400u - 1);
  }
}

// Weeks 0, 1 and 53 of every year against Python's ISO calendar.
TEST(EventFileSpan, WeeksAgreeWithPythonOverEveryYear) {
  const char* script =
      "import datetime as d\n"
      "for y in range(1970, 2038):\n"
      "  j = d.date(y, 1, 1)\n"
      "  w1 = d.date.fromisocalendar(y, 1, 1)\n"
      "  n = (w1 - j).days\n"
      "  e = lambda a, b: (int((a - d.date(1970,1,1)).days) * 86400, int((b - d.date(1970,1,1)).days) * 86400 - 1)\n"
      "  w0 = e(j, w1) if n > 0 else (0, 0)\n"
      "  s1 = e(j, w1 + d.timedelta(7)) if n <= 0 else e(w1, w1 + d.timedelta(7))\n"
      "  s53 = e(w1 + d.timedelta(52 * 7), w1 + d.timedelta(53 * 7))\n"
      "  print(y, *w0, *s1, *s53)\n";
  FILE* pipe = popen(("python3 -c '" + std::string(script) + "'").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  int years = 0;
  long long y, a0, b0, a1, b1, a53, b53;
  while (std::fscanf(pipe, "%lld %lld %lld %lld %lld %lld %lld", &y, &a0, &b0, &a1, &b1, &a53, &b53) == 7) {
    ++years;
    char name[16];
    uint32_t s = 0, e = 0;
    std::snprintf(name, sizeof name, "W%lld000", y);
    AEL_fileSpan(name, &s, &e);
    EXPECT_EQ(s, static_cast<uint32_t>(a0)) << name;
    EXPECT_EQ(e, static_cast<uint32_t>(b0)) << name;
    std::snprintf(name, sizeof name, "W%lld001", y);
    AEL_fileSpan(name, &s, &e);
    EXPECT_EQ(s, static_cast<uint32_t>(a1)) << name;
    EXPECT_EQ(e, static_cast<uint32_t>(b1)) << name;
    std::snprintf(name, sizeof name, "W%lld053", y);
    AEL_fileSpan(name, &s, &e);
    EXPECT_EQ(s, static_cast<uint32_t>(a53)) << name;
    EXPECT_EQ(e, static_cast<uint32_t>(b53)) << name;
  }
  pclose(pipe);
  EXPECT_EQ(years, 68);
}

TEST(PcdClock, DateAndTimeTexts) {
  struct Case {
    const char* date;
    const char* time;
    const char* want;  // "YYYY-MM-DD HH:MM:SS", or null for 0
  } cases[] = {
      {"15.06.2024", "13:45:10", "2024-06-15 13:45:10"},
      {"2024/06/15", "01:02:03", "2024-06-15 01:02:03"},
      {"15-06-2024", "12:00:00 AM", "2024-06-15 00:00:00"},
      {"15-06-2024", "12:30:00 PM", "2024-06-15 12:30:00"},
      {"15-06-2024", "01:30:00 p.m.", "2024-06-15 13:30:00"},
      {"15-06-2024", "11:30:00 a.m.", "2024-06-15 11:30:00"},
      {"15.06.2024", "24:00:00", nullptr},
      {"32.06.2024", "10:00:00", nullptr},
      {"15.06.2024", "", nullptr},
      {"", "10:00:00", nullptr},
      {"x", "10:00:00", nullptr},
      {"15.06", "10:00:00", nullptr},
      {"15.06.2024", "10:61:00", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.date) + " " + c.time);
    uint32_t want = 0;
    if (c.want != nullptr) {
      std::tm tm{};
      ASSERT_NE(strptime(c.want, "%Y-%m-%d %H:%M:%S", &tm), nullptr);
      want = static_cast<uint32_t>(timegm(&tm));
    }
    EXPECT_EQ(AEL_clockFromTexts(c.date, c.time), want);
  }
}

// ---------------------------------------------------------------- against the simulator

// The day file of the simulator's first event time (2020-08-17).
const char kDay[] = "D2020230";

// One read of the file with the asks it takes while its reply is on its way (a
// loaded machine's simulator may answer later than an update's share).
int32_t readOn(EventListCtx* ctx, EventFile* f) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    const int32_t result = AEL_readEventFile(ctx, f, nullptr);
    if (f->httpStatus != HTTP_STATUS_PENDING || std::chrono::steady_clock::now() > until) return result;
  }
}

// Reads the file until it is complete or a read fails; the results.
std::vector<int32_t> readAll(EventListCtx* ctx, EventFile* f) {
  std::vector<int32_t> results;
  for (int i = 0; i < 200 && (f->flags & EVF_COMPLETE) == 0; ++i) {
    results.push_back(readOn(ctx, f));
    if (results.back() != 0) break;
  }
  return results;
}

std::vector<uint32_t> heldNumbers(const EventFile* f) {
  std::vector<uint32_t> out;
  for (ListNode* n = f->events.count > 0 ? f->events.head : nullptr; n != nullptr; n = n->next)
    out.push_back(static_cast<AlarmEvent*>(n->data)->number);
  return out;
}

// The numbers from `newest` down to `oldest`, as a file holds them.
std::vector<uint32_t> newestFirst(uint32_t newest, uint32_t oldest = 1) {
  std::vector<uint32_t> out;
  for (uint32_t n = newest; n >= oldest && n > 0; --n) out.push_back(n);
  return out;
}

EventFile* fileNamed(EventListCtx* ctx, const char* name) {
  for (ListNode* n = ctx->files.count > 0 ? ctx->files.head : nullptr; n != nullptr; n = n->next)
    if (std::strcmp(static_cast<EventFile*>(n->data)->name, name) == 0) return static_cast<EventFile*>(n->data);
  return nullptr;
}

const std::string kMacro = "AEL_EvtsList_INDCO.E1";

class EventListTest : public AlarmTest, public ::testing::WithParamInterface<int32_t> {
 protected:
  void SetUp() override {
    AlarmTest::SetUp();
    cfg.mfc_http_en = GetParam();
    VM_state().serverLetter = 'e';
    SRVR_registerFileHooks();
    FS_setRemoteMode(1);
    AEL_resetHooks();
    ALR_listHooks().clearMessages = AEL_clearMessages;
    DATA_hooks().AEL_coBufferSize = AEL_coBufferSize;
    ASSERT_EQ(sim->control("vodu?reset=1&list=EVLOG&number=3"), "OK");
    sim->control("set?EvtListName=EVLOG");
    CLK_useManual(1700000000000, 0);
  }
  void TearDown() override {
    CLK_useSystem();
    FS_setRemoteMode(0);
    AEL_resetHooks();
    AlarmTest::TearDown();
  }
  static std::string var(const std::string& word) { return "AEL_" + word + "_INDCO.E1"; }
  static void set(const std::string& word, const std::string& text) { CO_setValue(var(word).c_str(), text.c_str()); }
  static std::string get(const std::string& word) { return co(var(word).c_str()); }
  FileViewerObject* list(int lines = 10) {
    set("EvtsListNr", "EvtListName");
    for (const char* w : {"SelEvtsAct", "SaveAction", "ColorMode", "PrioMode", "PrioCmp", "DisplayMsg", "LoadingBusy",
                          "PageDownEn", "PageUpEn", "BufSize", "GoToEventTS", "SaveStartEventTS", "SaveEndEventTS"})
      set(w, "");
    set("AlrIDFilter", "-1");
    return viewer(kMacro, lines);
  }
  // A status tag as the page's refresh leaves it.
  static void tag(const char* name, const std::string& value) {
    PpoEntry* e = PPO_find(name);
    ASSERT_NE(e, nullptr) << name;
    std::snprintf(e->value, 256, "%s", value.c_str());
  }
  static EventListCtx* ectx(FileViewerObject* v) { return static_cast<EventListCtx*>(v->listContext); }
  // One update, and those it takes while a file's reply is on its way (a loaded
  // machine's simulator may answer later than an update's share).
  int32_t update(FileViewerObject* v) {
    int32_t result = AlarmTest::update(v);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (readUnderWay(ectx(v)) && std::chrono::steady_clock::now() < until) result = AlarmTest::update(v);
    return result;
  }
  static bool readUnderWay(EventListCtx* ctx) {
    if (ctx == nullptr || ctx->files.count == 0) return false;
    for (ListNode* n = ctx->files.head; n != nullptr; n = n->next)
      // A busy server's wait (retryAt ahead) is no reply on its way.
      if (const auto* f = static_cast<EventFile*>(n->data); f->httpStatus == HTTP_STATUS_PENDING && f->retryAt <= CLK_tickMs())
        return true;
    return false;
  }
  // The list opened on the simulator's day file made from `config` ("events=30&..."),
  // its listing read; the viewer and the list into `v` and `ctx`.
  EventFile* dayFile(const std::string& config, FileViewerObject** v, EventListCtx** ctx) {
    EXPECT_EQ(sim->control(std::string("vodu?file=") + kDay + "&" + config), "OK");
    *v = list();
    openList(*v);
    *ctx = ectx(*v);
    EXPECT_EQ(AEL_loadEventFileDir(*ctx), 1);
    return fileNamed(*ctx, kDay);
  }
  // The same on a page of its own, the simulator's event log made afresh.
  EventFile* freshDayFile(const std::string& config, FileViewerObject** v, EventListCtx** ctx) {
    freshPage();
    EXPECT_EQ(sim->control("vodu?reset=1&list=EVLOG&number=3"), "OK");
    return dayFile(config, v, ctx);
  }
  // Binds and opens the list and gives it the RAM counter.
  void openList(FileViewerObject* v, const std::string& counter = "1") {
    update(v);  // opens: configuration and hooks
    ASSERT_EQ(ectx(v)->listNumber, 3);
    tag("NT-Alarm2,3,sta", counter);
    tag("NT-Alarm2,3,sta,log", "1");
  }
  // The event numbers of the rows on the page (column 1).
  static std::vector<int> numbers() {
    std::vector<int> out;
    const std::string text = co(kMacro.c_str());
    size_t pos = 0;
    while (pos < text.size()) {
      const size_t end = std::min(text.find('\n', pos), text.size());
      const std::string row = text.substr(pos, end - pos);
      const size_t tab = row.find('\t');
      if (row.rfind("#sbc;", 0) == 0 && tab != std::string::npos) out.push_back(std::atoi(row.c_str() + tab + 1));
      pos = end + 1;
    }
    return out;
  }
  static std::vector<int> range(int from, int to) {
    std::vector<int> out;
    for (int i = from; from >= to ? i >= to : i <= to; from >= to ? --i : ++i) out.push_back(i);
    return out;
  }
  // How many requests of the event files began with `method` ("GET ", "HEAD ").
  static int requests(const char* method) {
    int n = 0;
    for (const std::string& r : served()) n += r.rfind(method, 0) == 0 ? 1 : 0;
    return n;
  }
  // Updates of a page, each on the program's clock; none may move it, and while the
  // file waits for its server none may ask for the next draw at once (a loop of draws).
  void waitingUpdates(FileViewerObject* v, int n) {
    for (int i = 0; i < n; ++i) {
      const int64_t before = CLK_tickMs();
      VM_state().redrawRequest = 0;
      update(v);
      ASSERT_EQ(CLK_tickMs(), before) << "an update waited";
      const EventFile* f = fileNamed(ectx(v), kDay);
      if (f != nullptr && f->retryAt > CLK_tickMs()) {
        ASSERT_EQ(VM_state().redrawRequest, 0) << "a draw asked for at once while the file waits";
      }
    }
  }
  static std::vector<std::string> served() {
    std::vector<std::string> out;
    const std::string text = sim->control("vodu_served");
    for (size_t pos = 0; pos < text.size();) {
      const size_t end = std::min(text.find('\n', pos), text.size());
      out.push_back(text.substr(pos, end - pos));
      pos = end + 1;
    }
    return out;
  }
};

TEST_P(EventListTest, RamEventsPageDownAndBack) {
  ASSERT_EQ(sim->control("vodu?ram=25"), "OK");
  FileViewerObject* v = list();
  openList(v);
  update(v);
  EXPECT_EQ(numbers(), range(25, 16));
  EXPECT_EQ(get("BufSize"), "25");
  EXPECT_EQ(get("PageUpEn"), "0");
  EXPECT_EQ(get("PageDownEn"), "1");
  set("SelEvtsAct", "PGDN");
  update(v);
  EXPECT_EQ(numbers(), range(15, 6));
  EXPECT_EQ(get("PageUpEn"), "1");
  set("SelEvtsAct", "PGDN");
  update(v);
  EXPECT_EQ(numbers(), range(5, 1));
  set("SelEvtsAct", "PGUP");
  update(v);
  EXPECT_EQ(numbers(), range(15, 6));
  set("SelEvtsAct", "PGUP");
  update(v);
  EXPECT_EQ(numbers(), range(25, 16));
  EXPECT_EQ(ectx(v)->pageIndex, 0);
  // An unchanged counter fetches nothing; a new one reloads the RAM events.
  sim->control("clear");
  update(v);
  EXPECT_EQ(sim->requests().size(), 0u);
  ASSERT_EQ(sim->control("vodu?ram=27"), "OK");
  tag("NT-Alarm2,3,sta", "2");
  update(v);
  EXPECT_EQ(numbers(), range(27, 18));
}

// A RAM reply that broke off holds only part of the events: the events held stay
// on screen, the operator is told, and the next whole reply is taken.
TEST_P(EventListTest, ARamReplyThatBrokeOffKeepsTheEventsHeld) {
  ASSERT_EQ(sim->control("vodu?ram=25"), "OK");
  FileViewerObject* v = list();
  openList(v);
  update(v);
  EXPECT_EQ(numbers(), range(25, 16));
  ASSERT_EQ(sim->control("vodu?ram=27&ramcut=1"), "OK");
  LOG_clearErrors();
  tag("NT-Alarm2,3,sta", "2");
  update(v);
  EXPECT_EQ(numbers(), range(25, 16));
  EXPECT_EQ(get("BufSize"), "25");
  EXPECT_NE(std::string(LOG_lastErrorText()).find("Failed to load alarm data!"), std::string::npos);
  ASSERT_EQ(sim->control("vodu?ramcut=0"), "OK");
  tag("NT-Alarm2,3,sta", "3");
  update(v);
  EXPECT_EQ(numbers(), range(27, 18));
}

TEST_P(EventListTest, FiltersOnPrio) {
  ASSERT_EQ(sim->control("vodu?ram=40"), "OK");  // prio = number % 8
  FileViewerObject* v = list(20);
  openList(v);
  update(v);
  set("PrioMode", "3");
  set("PrioCmp", "0");
  update(v);
  EXPECT_EQ(numbers(), (std::vector<int>{34, 26, 18, 10, 2}));
  set("PrioCmp", "1");
  update(v);
  for (int n : numbers()) EXPECT_GE(n % 8, 3) << n;
  EXPECT_EQ(numbers().size(), 20u);
}

// Paging goes by the list's order (the order the controller wrote its events in),
// never by time or number: a clock set back or corrected, events of a file newer
// than the RAM events, and numbers that restart after a reset hide nothing, and
// no row comes twice. Paging back up shows the same pages.
TEST_P(EventListTest, EveryEventIsReachedByPagingOnceWhateverItsTimeOrNumber) {
  struct Case {
    const char* name;
    std::vector<std::string> config;
    std::vector<int> want;  // every row, from the newest page down
    // What the controller writes while the newest page is shown, its log counter moved.
    std::string grow = "";
  } cases[] = {
      {"the clock set back two hours at RAM event 16", {"ram=25&setback=15&backby=7200"}, range(25, 1)},
      {"the clock a year ahead from RAM event 11 on",
       {"ram=25&setback=10&backby=-31536000"}, range(25, 1)},
      {"RAM numbers restarted after event 10", {"ram=25&restart=10"}, [] {
         std::vector<int> w = range(15, 1), older = range(10, 1);
         w.insert(w.end(), older.begin(), older.end());
         return w;
       }()},
      {"a file newer than the RAM events",
       {std::string("ram=5&base=5F300000"), std::string("file=") + kDay + "&events=30&start=101"}, [] {
         std::vector<int> w = range(5, 1), file = range(130, 101);
         w.insert(w.end(), file.begin(), file.end());
         return w;
       }()},
      {"a file whose clock was set back at its event 16",
       {std::string("ram=2&base=5F3B8000"), std::string("file=") + kDay + "&events=30&start=101&setback=15&backby=7200"},
       [] {
         std::vector<int> w = range(2, 1), file = range(130, 101);
         w.insert(w.end(), file.begin(), file.end());
         return w;
       }()},
      {"a file whose numbers restarted",
       {std::string("ram=2&base=5F3B8000"), std::string("file=") + kDay + "&events=25&start=1&restart=10"}, [] {
         std::vector<int> w = range(2, 1), a = range(15, 1), b = range(10, 1);
         w.insert(w.end(), a.begin(), a.end());
         w.insert(w.end(), b.begin(), b.end());
         return w;
       }()},
      // Today's file is two ranges long; one event comes after the first was read.
      {"today's file grew between two backward ranges",
       {std::string("ram=2&base=5F3B8000"), "file=D2020229&events=20&start=1&base=5F38C980",
        std::string("file=") + kDay + "&events=450&start=21"},
       [] {
         std::vector<int> w = range(2, 1), today = range(471, 21), yesterday = range(20, 1);
         w.insert(w.end(), today.begin(), today.end());
         w.insert(w.end(), yesterday.begin(), yesterday.end());
         return w;
       }(),
       std::string("file=") + kDay + "&events=451&start=21"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    freshPage();
    SRVR_setLinkMode(1);  // the status tags as the page's refresh leaves them
    ASSERT_EQ(sim->control("vodu?reset=1&list=EVLOG&number=3"), "OK");
    for (const std::string& config : c.config) ASSERT_EQ(sim->control("vodu?" + config), "OK");
    FileViewerObject* v = list(10);
    openList(v);
    tag("NT-Alarm2,3,sta,log", "2");
    const auto settle = [&] {
      for (int i = 0; i < 8; ++i) update(v);
    };
    settle();
    if (!c.grow.empty()) {
      ASSERT_EQ(sim->control("vodu?" + c.grow), "OK");
      tag("NT-Alarm2,3,sta,log", "3");
      settle();
    }
    std::vector<std::vector<int>> pages{numbers()};
    while (get("PageDownEn") == "1" && pages.size() < 100) {
      set("SelEvtsAct", "PGDN");
      settle();
      if (numbers().empty()) break;
      pages.push_back(numbers());
    }
    std::vector<int> all;
    for (const std::vector<int>& page : pages) all.insert(all.end(), page.begin(), page.end());
    EXPECT_EQ(all, c.want);
    // Back up, page by page, to the newest.
    for (size_t k = pages.size() - 1; k-- > 0;) {
      set("SelEvtsAct", "PGUP");
      settle();
      EXPECT_EQ(numbers(), pages[k]) << "page " << k;
    }
    EXPECT_EQ(ectx(v)->pageIndex, 0);
  }
}

TEST_P(EventListTest, ChunkedReadsHoldExactlyTheLinesOfAWholeRead) {
  FileViewerObject* v = nullptr;
  EventListCtx* ctx = nullptr;
  EventFile* f = dayFile("events=2000&start=5001", &v, &ctx);
  ASSERT_NE(f, nullptr);
  const std::vector<int32_t> results = readAll(ctx, f);
  EXPECT_EQ(results.back(), 0);
  EXPECT_NE(f->flags & EVF_COMPLETE, 0u);
  std::vector<uint32_t> want;
  for (uint32_t n = 7000; n >= 5001; --n) want.push_back(n);
  EXPECT_EQ(heldNumbers(f), want);
  // Backwards in ranges of 10 KB, each ending where the last one began, on both engines.
  const std::vector<std::string> got = served();
  ASSERT_GE(got.size(), 5u);
  EXPECT_EQ(got[0], std::string("GET ") + kDay + " bytes=-10240");
  EXPECT_EQ(results.size(), got.size());
  EXPECT_GT(f->range.total, 0);
  EXPECT_EQ(f->size, static_cast<uint32_t>(f->range.total));
  EXPECT_EQ(f->lowestRead, 0u);
  // The same file without ranges: one read, the same events.
  AEL_clearEvents(ctx);
  ASSERT_EQ(sim->control("vodu?fault=noranges"), "OK");
  EXPECT_EQ(readAll(ctx, f), std::vector<int32_t>{0});
  EXPECT_EQ(heldNumbers(f), want);
}

// The bytes of the simulator's file of `count` events from number 1.
uint32_t fileBytes(int count) {
  uint32_t n = 0;
  char line[80];
  for (int i = 0; i < count; ++i) {
    const int k = i + 1;
    n += static_cast<uint32_t>(std::snprintf(line, sizeof line, "%d;%d;%d;%X;x;%d;%d\n", k, k % 3, 10 + k % 5,
                                             0x5F3A1B00 + 60 * i, k % 4, k % 8));
  }
  return n;
}

// What a controller's file holds after a power loss or a faulty transfer: every
// event of the file is held once, lines that do not read are passed over with one
// log line, every read makes progress, and a reply that broke off or lacks its range
// is a failed read that takes nothing (the file is read again).
TEST_P(EventListTest, FilesAsAPowerLossOrATransferLeavesThemHoldEveryEventOnce) {
  struct Case {
    const char* name;
    const char* config;  // the file and its fault
    int events;
    std::vector<int32_t> results;  // of the reads until the file is complete
    const char* logged;            // once, or null for no such line
    bool ownEngineLog = false;     // the library engine refuses the stream itself
  } cases[] = {
      {"a line cut short before the last five", "events=30&insert=25&text=26;1;11;5F3A%5Cn", 30, {0},
       "line 26 of a read does not read, passed over"},
      {"a 5-byte line at line 1000 of 2000", "events=2000&insert=1000&text=12;1;%5Cn", 2000, {0, 0, 0, 0, 0},
       "does not read, passed over"},
      {"a 12,000-byte line before the last five", "events=30&insert=25&fill=12000&end=%5Cn", 30, {0, 0, 0},
       "does not read, passed over"},
      {"a 25,000-byte line", "events=600&insert=300&fill=25000&end=%5Cn", 600, {0, 0, 0, 0, 0},
       "does not read, passed over"},
      {"a run of NUL bytes after a cut line", "events=30&insert=25&text=26;1;11;5F3A&fill=12000&fillbyte=00", 30,
       {0, 0}, "does not read, passed over"},
      {"a 200 cut before its length", "events=2000&fault=noranges&cut=1", 2000, {-1, 0},
       "Connection closed before the end of the reply body", true},
      {"a 206 cut short", "events=2000&cut=1", 2000, {-1, 0, 0, 0, 0, 0},
       "Connection closed before the end of the reply body", true},
      {"chunks with a Content-Length beside them", "events=300&fault=chunkedlength", 300, {0}, nullptr},
      {"parts whose range unit is in capitals", "events=2000&fault=rangeunitcase", 2000, {0, 0, 0, 0, 0}, nullptr},
      // A last line without its end is one the controller is still writing: no bad line.
      {"the last line cut short", "events=30&insert=30&text=31;1;11;5F3A", 30, {0}, nullptr},
      {"the first line cut short", "events=30&insert=0&text=0;1;1%5Cn", 30, {0}, "does not read, passed over"},
      {"the last line of a long file cut short", "events=2000&insert=2000&text=2001;1;11;5F3A", 2000,
       {0, 0, 0, 0, 0}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileViewerObject* v = nullptr;
    EventListCtx* ctx = nullptr;
    EventFile* f = freshDayFile(c.config, &v, &ctx);
    ASSERT_NE(f, nullptr);
    const size_t logAt = env.log().size();
    const size_t loggedBefore = c.logged != nullptr ? timesLogged(c.logged) : 0;
    std::vector<int32_t> results;
    for (int i = 0; i < 40 && (f->flags & EVF_COMPLETE) == 0; ++i) results.push_back(readOn(ctx, f));
    EXPECT_EQ(results, c.results);
    EXPECT_NE(f->flags & EVF_COMPLETE, 0u);
    std::vector<uint32_t> want;
    for (uint32_t n = static_cast<uint32_t>(c.events); n >= 1; --n) want.push_back(n);
    EXPECT_EQ(heldNumbers(f), want);
    const std::string logged = env.log().substr(logAt);
    if (c.logged != nullptr && (!c.ownEngineLog || GetParam() == 0)) {
      // Once: a line repeated from an earlier row is counted, not written.
      EXPECT_EQ(timesLogged(c.logged), loggedBefore + 1) << logged;
    }
    // The size is the file's, whatever a head beside chunks named.
    if (c.logged == nullptr && std::strstr(c.config, "insert") == nullptr) {
      EXPECT_EQ(f->size, fileBytes(c.events));
    }
    AEL_clearEvents(ctx);
  }
}

// A file that grew is read on from where reading stopped; from a server without byte
// ranges the whole file comes again, and only its new lines are added.
TEST_P(EventListTest, AGrownFileAddsItsNewEventsOnce) {
  for (const char* ranges : {"", "&fault=noranges"}) {
    SCOPED_TRACE(ranges);
    FileViewerObject* v = nullptr;
    EventListCtx* ctx = nullptr;
    EventFile* f = freshDayFile(std::string("events=500") + ranges, &v, &ctx);
    EXPECT_EQ(readAll(ctx, f).back(), 0);
    ASSERT_EQ(sim->control(std::string("vodu?file=") + kDay + "&events=530"), "OK");
    AEL_checkCurrentFile(ctx);
    EXPECT_NE(f->flags & EVF_PENDING, 0u);
    EXPECT_EQ(f->flags & EVF_COMPLETE, 0u);
    EXPECT_EQ(readAll(ctx, f).back(), 0);
    std::vector<uint32_t> want;
    for (uint32_t n = 530; n >= 1; --n) want.push_back(n);
    EXPECT_EQ(heldNumbers(f), want);
    AEL_clearEvents(ctx);
  }
}

// The controller writes an event while the panel reads the file's new lines: the read
// catches the first bytes of its line, the rest comes with the next growth (with the
// next event too). The event is held once its line has ended, never lost, never twice,
// with byte ranges and without.
TEST_P(EventListTest, AnEventCaughtHalfWrittenIsHeldOnceItsLineEnds) {
  struct Case {
    const char* name;
    const char* first;    // the file when it is first read
    const char* growth;   // then, or null
    const char* last;     // at the end
    uint32_t heldFirst;   // the newest event held after the first read
    uint32_t newest;      // at the end
  } cases[] = {
      {"one event appended in two parts", "events=2000", "events=2001&part=12", "events=2001", 2000, 2001},
      {"the rest comes with the next event", "events=2000", "events=2001&part=12", "events=2002", 2000, 2002},
      {"the first read catches it", "events=2001&part=12", nullptr, "events=2001", 2000, 2001},
      {"its line end comes last", "events=2000", "events=2001&part=24", "events=2001", 2000, 2001},
      {"the rest written between the size check and the read", "events=2000", "events=2001&part=12&then=2001",
       nullptr, 2000, 2001},
      {"a partial third line after two whole ones", "events=3&part=12", nullptr, "events=3", 2, 3},
      // A day's file after its first event: the line held begins the file.
      {"a file of one event grows by one", "events=1", nullptr, "events=2", 1, 2},
      {"a file of one event grows by one in two parts", "events=1", "events=2&part=12", "events=2", 1, 2},
      {"without ranges: a partial third line after two whole ones", "events=3&part=12&fault=noranges", nullptr,
       "events=3", 2, 3},
      {"without ranges: one event appended in two parts", "events=2&fault=noranges", "events=3&part=12", "events=3",
       2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileViewerObject* v = nullptr;
    EventListCtx* ctx = nullptr;
    EventFile* f = freshDayFile(c.first, &v, &ctx);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(readAll(ctx, f).back(), 0);
    EXPECT_EQ(heldNumbers(f), newestFirst(c.heldFirst));
    for (const char* now : {c.growth, c.last}) {
      if (now == nullptr) continue;
      ASSERT_EQ(sim->control(std::string("vodu?file=") + kDay + "&" + now), "OK");
      AEL_checkCurrentFile(ctx);
      readAll(ctx, f);
    }
    EXPECT_EQ(heldNumbers(f), newestFirst(c.newest));
    AEL_clearEvents(ctx);
  }
}

// A file read while it grows, caught at every byte of three appended lines and then
// with a growth of more than a range whose last line is half written: every event is
// held once, with byte ranges and without.
TEST_P(EventListTest, AFileCaughtAtEveryByteOfItsGrowthHoldsEachEventOnce) {
  for (const char* ranges : {"", "&fault=noranges"}) {
    SCOPED_TRACE(ranges);
    FileViewerObject* v = nullptr;
    EventListCtx* ctx = nullptr;
    EventFile* f = freshDayFile(std::string("events=2000") + ranges, &v, &ctx);
    ASSERT_EQ(AEL_readEventFile(ctx, f, nullptr), 0);  // its newest range only
    const auto grow = [&](const std::string& file) {
      ASSERT_EQ(sim->control(std::string("vodu?file=") + kDay + "&" + file), "OK");
      AEL_checkCurrentFile(ctx);
      readOn(ctx, f);
    };
    for (int k = 2001; k <= 2003; ++k)
      for (int part = 1; part <= 25; ++part) grow("events=" + std::to_string(k) + "&part=" + std::to_string(part));
    grow("events=2500&part=5");
    grow("events=2500");
    f->flags |= EVF_PENDING;  // the display reaching the older part
    readAll(ctx, f);
    EXPECT_EQ(heldNumbers(f), newestFirst(2500));
    AEL_clearEvents(ctx);
  }
}

// A login or error page, or an error code, answered in place of the RAM events or of
// the file listing is a failed read, logged: the list keeps what it showed, no name
// of the page becomes a file, and the next good replies are taken.
TEST_P(EventListTest, APageInPlaceOfTheEventsOrTheListingChangesNothing) {
  struct Case {
    const char* name;
    const char* ram;  // the RAM reply, or null for the events
    const char* dir;  // the listing, or null for the files
  } cases[] = {
      {"a login page for both", "<html>%5Cn<title>Login</title>%5CnDocument%20moved%5Cn</html>",
       "<html>%5CnDocument%20moved%5CnDevice%20login%5Cn</html>"},
      {"error codes", "-3", "-5"},
      {"a page for the RAM events only", "<html><body>Please%20log%20in</body></html>", nullptr},
  };
  int counter = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    freshPage();
    ++VM_state().viewGeneration;
    SRVR_setLinkMode(1);  // the status tags as the page's refresh leaves them
    ASSERT_EQ(sim->control("vodu?reset=1&list=EVLOG&number=3&ram=5&base=5F3B8000"), "OK");
    ASSERT_EQ(sim->control(std::string("vodu?file=") + kDay + "&events=30&start=101"), "OK");
    FileViewerObject* v = list(10);
    openList(v);
    tag("NT-Alarm2,3,sta,log", std::to_string(counter++));
    waitingUpdates(v, 6);
    const std::vector<int> shown = numbers();
    ASSERT_EQ(shown, (std::vector<int>{5, 4, 3, 2, 1, 130, 129, 128, 127, 126}));
    if (c.ram != nullptr) {
      ASSERT_EQ(sim->control(std::string("vodu?ramtext=") + c.ram), "OK");
    }
    if (c.dir != nullptr) {
      ASSERT_EQ(sim->control(std::string("vodu?dir=") + c.dir), "OK");
    }
    LOG_clearErrors();
    tag("NT-Alarm2,3,sta", std::to_string(counter++));
    tag("NT-Alarm2,3,sta,log", std::to_string(counter++));
    waitingUpdates(v, 6);
    EXPECT_EQ(numbers(), shown);
    EXPECT_EQ(get("LoadingBusy"), "0");
    EXPECT_EQ(ectx(v)->files.count, 2);
    EXPECT_EQ(fileNamed(ectx(v), kDay)->flags & EVF_MISSING, 0u);
    EXPECT_NE(std::string(LOG_lastErrorText()).find("Failed to"), std::string::npos);
    // The controller answers again.
    ASSERT_EQ(sim->control("vodu?ram=6&base=5F3B8000&ramtext=&dir="), "OK");
    tag("NT-Alarm2,3,sta", std::to_string(counter++));
    waitingUpdates(v, 6);
    EXPECT_EQ(numbers(), (std::vector<int>{6, 5, 4, 3, 2, 1, 130, 129, 128, 127}));
  }
}

// Today's file made at midnight and still empty (its last bytes refused with 416, a
// HEAD of 0 bytes, or a 200 without a body from a server without ranges): the newest
// page goes on with yesterday's events below the RAM events, no file stays busy, the
// pages below come, and today's first event is shown when it is written.
TEST_P(EventListTest, AnEmptyDayFileLeavesYesterdaysEventsShown) {
  for (const char* ranges : {"", "&fault=noranges"}) {
    SCOPED_TRACE(ranges);
    freshPage();
    ++VM_state().viewGeneration;  // a page of its own, with its own command hooks
    SRVR_setLinkMode(1);  // the status tags as the page's refresh leaves them
    ASSERT_EQ(sim->control(std::string("vodu?reset=1&list=EVLOG&number=3&ram=2&base=5F3B8000") + ranges), "OK");
    ASSERT_EQ(sim->control(std::string("vodu?file=") + kDay + "&events=100&start=101"), "OK");
    ASSERT_EQ(sim->control("vodu?file=D2020231&events=0"), "OK");
    FileViewerObject* v = list(10);
    openList(v);
    tag("NT-Alarm2,3,sta,log", "2");
    waitingUpdates(v, 8);
    EXPECT_EQ(numbers(), (std::vector<int>{2, 1, 200, 199, 198, 197, 196, 195, 194, 193}));
    EXPECT_EQ(get("LoadingBusy"), "0");
    EXPECT_EQ(get("BufSize"), "102");
    set("SelEvtsAct", "PGDN");
    waitingUpdates(v, 4);
    EXPECT_EQ(numbers(), range(192, 183));
    set("SelEvtsAct", "PGUP");
    waitingUpdates(v, 4);
    // The day's first event.
    ASSERT_EQ(sim->control("vodu?file=D2020231&events=1&start=201&base=5F3B6C80"), "OK");
    tag("NT-Alarm2,3,sta,log", "3");
    waitingUpdates(v, 8);
    EXPECT_EQ(numbers(), (std::vector<int>{2, 1, 201, 200, 199, 198, 197, 196, 195, 194}));
    EXPECT_EQ(get("LoadingBusy"), "0");
  }
}

// A file begun anew under its name (the controller's log cleared) is another file,
// whatever it is found by: a range's total, a 416, the size check of a moved log
// counter or a whole read. What was held of the one before goes, with a line, and
// the new file is read whole, never mixed with the old events; a file that only grew
// keeps them.
TEST_P(EventListTest, AFileBegunAnewUnderItsNameIsReadWholeAndAlone) {
  struct Case {
    const char* name;
    const char* before;  // the first file and the server
    bool readWhole;      // else one range of it
    const char* after;   // the file under the same name then
    bool sizeCheck;      // the log counter moved: the size is checked
    uint32_t newest, oldest;
    bool another;  // "another file" logged
  } cases[] = {
      {"one range read, a larger file", "events=2000", false, "events=3000&start=5001", false, 8000, 5001, true},
      {"one range read, a smaller file", "events=2000", false, "events=30&start=5001", false, 5030, 5001, true},
      {"one range read, a larger file, size checked", "events=2000", false, "events=3000&start=5001", true, 8000,
       5001, true},
      {"one range read, a smaller file, size checked", "events=2000", false, "events=30&start=5001", true, 5030, 5001,
       true},
      {"read whole, a smaller file", "events=2000", true, "events=30&start=5001", true, 5030, 5001, true},
      {"read whole, a larger file", "events=2000", true, "events=3000&start=5001", true, 8000, 5001, true},
      {"no ranges, a smaller file", "events=2000&fault=noranges", true, "events=30&start=5001", true, 5030, 5001,
       true},
      {"no ranges, a larger file", "events=2000&fault=noranges", true, "events=3000&start=5001", true, 8000, 5001,
       true},
      {"one range read, the file grew", "events=2000", false, "events=2010", true, 2010, 1, false},
      {"read whole, the file grew", "events=2000", true, "events=2010", true, 2010, 1, false},
      {"one range read, the file grew unchecked", "events=2000", false, "events=2010", false, 2010, 1, false},
      {"one range read, the file grew by three ranges", "events=2000", false, "events=3200", true, 3200, 1, false},
      // The controller was writing its last line when the file was read.
      {"read whole, its last line then ended", "events=30&insert=30&text=31;1;11;5F3A", true, "events=32", true, 32, 1,
       false},
      {"one range read, its last line then ended", "events=2000&insert=2000&text=2001;1;11;5F3A", false,
       "events=2010", true, 2010, 1, false},
  };
  const std::string another = "another file now; the ";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileViewerObject* v = nullptr;
    EventListCtx* ctx = nullptr;
    EventFile* f = freshDayFile(c.before, &v, &ctx);
    ASSERT_NE(f, nullptr);
    if (c.readWhole) {
      EXPECT_EQ(readAll(ctx, f).back(), 0);
      ASSERT_NE(f->flags & EVF_COMPLETE, 0u);
    } else {
      ASSERT_EQ(AEL_readEventFile(ctx, f, nullptr), 0);
      ASSERT_EQ(heldNumbers(f).front(), 2000u);
    }
    const size_t anotherBefore = timesLogged(another);
    ASSERT_EQ(sim->control(std::string("vodu?file=") + kDay + "&" + c.after), "OK");
    if (c.sizeCheck) AEL_checkCurrentFile(ctx);
    f->flags |= EVF_PENDING;
    const std::vector<int32_t> results = readAll(ctx, f);
    EXPECT_EQ(results, std::vector<int32_t>(results.size(), 0));
    EXPECT_NE(f->flags & EVF_COMPLETE, 0u);
    std::vector<uint32_t> want;
    for (uint32_t n = c.newest; n >= c.oldest; --n) want.push_back(n);
    EXPECT_EQ(heldNumbers(f), want);
    EXPECT_EQ(timesLogged(another), anotherBefore + (c.another ? 1 : 0));
    AEL_clearEvents(ctx);
  }
}

// The new lines of today's file are read while its newest page is shown, also when
// the first read of them fails: the file is asked again after the wait, without the
// operator paging to it.
TEST_P(EventListTest, NewLinesOfAGrownFileComeAfterAFailedRead) {
  struct Case {
    const char* name;
    const char* fault;
  } cases[] = {{"a reply that broke off", "cut=1"}, {"a failing server", "fault=500"}, {"a busy server", "fault=503:-"}};
  int counter = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    freshPage();
    SRVR_setLinkMode(1);  // the status tags as the page's refresh leaves them
    ASSERT_EQ(sim->control("vodu?reset=1&list=EVLOG&number=3&ram=2&base=5F3B8000"), "OK");
    ASSERT_EQ(sim->control(std::string("vodu?file=") + kDay + "&events=100&start=101"), "OK");
    FileViewerObject* v = list(10);
    openList(v);
    tag("NT-Alarm2,3,sta,log", std::to_string(counter++));
    waitingUpdates(v, 4);
    ASSERT_EQ(numbers(), (std::vector<int>{2, 1, 200, 199, 198, 197, 196, 195, 194, 193}));
    ASSERT_EQ(sim->control(std::string("vodu?file=") + kDay + "&events=101&start=101&" + c.fault), "OK");
    tag("NT-Alarm2,3,sta,log", std::to_string(counter++));
    waitingUpdates(v, 4);
    EXPECT_EQ(numbers().at(2), 200);
    ASSERT_EQ(sim->control("vodu?fault="), "OK");
    CLK_advanceMs(5000);
    waitingUpdates(v, 4);
    EXPECT_EQ(numbers(), (std::vector<int>{2, 1, 201, 200, 199, 198, 197, 196, 195, 194}));
  }
}

// The controller's RAM events are reloaded whenever its counter moves: each reload
// takes again the records the one before let go of, so heap 3 stays as it was over
// any number of reloads, and the newest page shows the newest events.
TEST_P(EventListTest, RamReloadsLeaveHeap3AsItWas) {
  ASSERT_EQ(sim->control("vodu?ram=50"), "OK");
  FileViewerObject* v = list(10);
  openList(v);
  update(v);
  ASSERT_EQ(numbers(), range(50, 41));
  const uint32_t used = MU_getHeapUsed(3);
  const int counts[] = {50, 40, 50, 45, 1, 0, 50};
  for (int reload = 0; reload < 70; ++reload) {
    const int n = counts[reload % std::size(counts)];
    SCOPED_TRACE(reload);
    ASSERT_EQ(sim->control("vodu?ram=" + std::to_string(n)), "OK");
    tag("NT-Alarm2,3,sta", std::to_string(reload + 2));
    update(v);
    ASSERT_EQ(MU_getHeapUsed(3), used);
    ASSERT_EQ(get("BufSize"), std::to_string(n));
    if (n > 0) {
      ASSERT_EQ(numbers(), range(n, std::max(1, n - 9)));
    }
  }
}

// Heap 3 cleared under the list (a trend's "clear logs" on the same page clears the
// heap its points share with the events): the list reads its events again and shows
// each once in order, never what later records put where its events were.
TEST_P(EventListTest, ATrendsClearBesideTheListReadsItsEventsAgain) {
  ASSERT_EQ(sim->control("vodu?ram=5&base=5F3B8000"), "OK");
  ASSERT_EQ(sim->control(std::string("vodu?file=") + kDay + "&events=100&start=101"), "OK");
  FileViewerObject* v = list(10);
  openList(v);
  tag("NT-Alarm2,3,sta,log", "2");
  const auto settle = [&] {
    for (int i = 0; i < 8; ++i) update(v);
  };
  const auto pageToTheEnd = [&] {
    std::vector<int> all = numbers();
    for (int i = 0; i < 40 && get("PageDownEn") == "1"; ++i) {
      set("SelEvtsAct", "PGDN");
      settle();
      const std::vector<int> page = numbers();
      if (page.empty()) break;
      all.insert(all.end(), page.begin(), page.end());
    }
    return all;
  };
  settle();
  std::vector<int> want = range(5, 1), file = range(200, 101);
  want.insert(want.end(), file.begin(), file.end());
  ASSERT_EQ(pageToTheEnd(), want);
  set("SelEvtsAct", "GOTORAMSTART");
  settle();

  // A trend whose points are on heap 3, cleared.
  auto g = std::make_unique<IGraphicP>();
  IGraphicP_init(g.get());
  ASSERT_EQ(EM_initTrendRecord(g.get(), "@MACROOFTActiveTrends.2"), 1);
  ASSERT_EQ(g->trend->pointAlloc, MU_allocHeap3);
  EM_releaseTrendBuffers(g.get());
  // Commands right after it work on no event of the cleared heap.
  set("SelEvtsAct", "PGDN");
  set("SelEvtsAct", "GOTORAMSTART");
  // A new RAM event, whose records come where the events were.
  ASSERT_EQ(sim->control("vodu?ram=6&base=5F3B8000"), "OK");
  tag("NT-Alarm2,3,sta", "2");
  settle();
  want.insert(want.begin(), 6);
  EXPECT_EQ(pageToTheEnd(), want);
  EM_resetTrends();
}

// A part without its Content-Range cannot be put in its place: a failed read with a
// line, nothing taken, and the file not marked complete.
TEST_P(EventListTest, APartWithoutItsRangeIsAFailedRead) {
  FileViewerObject* v = nullptr;
  EventListCtx* ctx = nullptr;
  EventFile* f = dayFile("events=300&fault=norange206", &v, &ctx);
  const size_t logAt = env.log().size();
  EXPECT_EQ(AEL_readEventFile(ctx, f, nullptr), -1);
  EXPECT_EQ(f->events.count, 0);
  EXPECT_EQ(f->flags & (EVF_COMPLETE | EVF_READ), 0u);
  EXPECT_NE(env.log().find(std::string(" Event file /EVT/") + kDay + ": a part without its range, not read", logAt),
            std::string::npos)
      << env.log().substr(logAt);
  // Once the server sends its ranges, the file reads whole.
  ASSERT_EQ(sim->control("vodu?fault="), "OK");
  EXPECT_EQ(readAll(ctx, f).back(), 0);
  EXPECT_EQ(heldNumbers(f).size(), 300u);
}

// A listing of 80,000 names (720 KB): the list keeps its newest names, as many as it
// holds, and the page's heap keeps its room; the same listing again adds nothing.
TEST_P(EventListTest, AHugeListingKeepsItsNewestNamesOnly) {
  ASSERT_EQ(sim->control("vodu?dirnames=80000"), "OK");
  FileViewerObject* v = list();
  openList(v);
  EventListCtx* ctx = ectx(v);
  const uint32_t heapBefore = MU_getHeapUsed(1);
  ASSERT_EQ(AEL_loadEventFileDir(ctx), 80000);
  ASSERT_EQ(ctx->files.count, static_cast<int32_t>(AEL_MAX_FILES));
  EXPECT_STREQ(static_cast<EventFile*>(ctx->files.head->data)->name, "D0075904");
  EXPECT_STREQ(static_cast<EventFile*>(ctx->files.tail->data)->name, "D0079999");
  EXPECT_LT(MU_getHeapUsed(1) - heapBefore, MU_getHeapSize(1) / 8);
  EXPECT_NE(env.log().find(" Event file list full: 75904 older names of the listing left out (at most 4096 files)\n"),
            std::string::npos)
      << env.log().substr(0, 2000);
  ASSERT_EQ(AEL_loadEventFileDir(ctx), 80000);
  EXPECT_EQ(ctx->files.count, static_cast<int32_t>(AEL_MAX_FILES));
  for (ListNode* n = ctx->files.head; n != nullptr; n = n->next)
    ASSERT_EQ(static_cast<EventFile*>(n->data)->flags & EVF_MISSING, 0u);
  // A full list follows the controller: names gone from its listing leave, and the
  // newest names of every listing come in, whatever was held before.
  struct Listing {
    int first, count;
    const char *head, *tail, *logged;
    int repeat = 1;  // the listing so many times over
  };
  const Listing listings[] = {
      {0, 4096, "D0000000", "D0004095", " Event file list full: 4096 names no longer listed dropped (at most 4096 files)\n"},
      // Rotated: ten old files gone, ten new ones.
      {10, 4096, "D0000010", "D0004105", " Event file list full: 10 names no longer listed dropped (at most 4096 files)\n"},
      // The old ones back: they are the older names now.
      {0, 4106, "D0000010", "D0004105", " Event file list full: 10 older names of the listing left out (at most 4096 files)\n"},
      // Every name listed twice: each name left out is counted once.
      {0, 4106, "D0000010", "D0004105", " Event file list full: 10 older names of the listing left out (at most 4096 files)\n",
       2},
      // Ten more, none gone: the ten oldest held make room.
      {0, 4116, "D0000020", "D0004115", " Event file list full: 20 older names of the listing left out (at most 4096 files)\n"},
  };
  for (const Listing& l : listings) {
    SCOPED_TRACE(l.first);
    SCOPED_TRACE(l.count);
    SCOPED_TRACE(l.repeat);
    ASSERT_EQ(sim->control("vodu?dirnames=" + std::to_string(l.count) + "&dirfrom=" + std::to_string(l.first) +
                           "&dirrepeat=" + std::to_string(l.repeat)),
              "OK");
    const std::string full = " Event file list full";
    const size_t fullBefore = timesLogged(full), lineBefore = timesLogged(l.logged);
    const size_t logAt = env.log().size();
    ASSERT_EQ(AEL_loadEventFileDir(ctx), l.count * l.repeat);
    ASSERT_EQ(ctx->files.count, static_cast<int32_t>(AEL_MAX_FILES));
    EXPECT_STREQ(static_cast<EventFile*>(ctx->files.head->data)->name, l.head);
    EXPECT_STREQ(static_cast<EventFile*>(ctx->files.tail->data)->name, l.tail);
    for (ListNode* n = ctx->files.head; n != nullptr; n = n->next)
      ASSERT_EQ(static_cast<EventFile*>(n->data)->flags & EVF_MISSING, 0u);
    const std::string logged = env.log().substr(logAt);
    // That line alone, once (a line repeated from an earlier listing is counted, not written).
    EXPECT_EQ(timesLogged(l.logged), lineBefore + 1) << logged;
    EXPECT_EQ(timesLogged(full), fullBefore + 1) << logged;
  }
  // A listing that broke off after its first name names only part of the files (an
  // export of a range would leave the rest out and call itself saved): it changes
  // nothing and reads as a failed listing.
  ASSERT_EQ(sim->control("vodu?dirnames=4096&dirfrom=200&dircut=1"), "OK");
  EXPECT_EQ(AEL_loadEventFileDir(ctx), 0);
  EXPECT_EQ(ctx->files.count, static_cast<int32_t>(AEL_MAX_FILES));
  EXPECT_STREQ(static_cast<EventFile*>(ctx->files.tail->data)->name, "D0004115");
  for (ListNode* n = ctx->files.head; n != nullptr; n = n->next)
    ASSERT_EQ(static_cast<EventFile*>(n->data)->flags & EVF_MISSING, 0u);
  ASSERT_EQ(sim->control("vodu?dircut=0"), "OK");
}

// On one engine: listings read from memory.
class EventListOwnEngine : public EventListTest {};

// A listing of the names D%07d from `first` on, as the controller sends it.
std::string listing(int first, int count) {
  std::string text;
  char name[16];
  for (int k = first; k < first + count; ++k) text.append(name, static_cast<size_t>(std::snprintf(name, sizeof name, "D%07d\n", k)));
  return text;
}

int32_t parseListing(EventListCtx* ctx, const std::string& text) {
  const FileHandle stream = FS_openMemoryStream(text.c_str());
  EXPECT_GT(stream, 0);
  const int32_t lines = AEL_parseEventFileDir(ctx, stream);
  FS_close(stream);
  return lines;
}

// A page left open for months while the controller's listing rotates, each time ten
// new files in and the ten oldest out: the files that leave make room for the new
// names, so the list's heap-1 bytes stay what the first full listing took and the
// newest names keep coming in. A name heap 1 has no room for is logged.
TEST_P(EventListOwnEngine, AListingRotatingForMonthsKeepsTheListsMemory) {
  FileViewerObject* v = list();
  openList(v);
  EventListCtx* ctx = ectx(v);
  // Heap 1 full: the names of a listing are not added, and it says so.
  const uint32_t mark = MU_getHeapPosition();
  while (MU_allocHeap1(4096) != nullptr) {
  }
  while (MU_allocHeap1(8) != nullptr) {
  }
  const size_t logAt = env.log().size();
  ASSERT_EQ(parseListing(ctx, listing(0, 3)), 3);
  EXPECT_EQ(ctx->files.count, 0);
  EXPECT_NE(env.log().find(" Event file list: heap 1 full, 3 new names not added (the first: D0000000)\n", logAt),
            std::string::npos)
      << env.log().substr(logAt);
  MU_setHeapPosition(mark);
  const size_t rotationsLogAt = env.log().size();

  ASSERT_EQ(parseListing(ctx, listing(0, 4096)), 4096);
  ASSERT_EQ(parseListing(ctx, listing(10, 4096)), 4096);
  const uint32_t heapAfterOne = MU_getHeapUsed(1);
  for (int first = 20; first <= 10010; first += 10) {
    ASSERT_EQ(parseListing(ctx, listing(first, 4096)), 4096);
    ASSERT_EQ(ctx->files.count, static_cast<int32_t>(AEL_MAX_FILES)) << first;
    char newest[16];
    std::snprintf(newest, sizeof newest, "D%07d", first + 4095);
    ASSERT_STREQ(static_cast<EventFile*>(ctx->files.tail->data)->name, newest);
    ASSERT_EQ(MU_getHeapUsed(1), heapAfterOne) << "rotation from " << first;
  }
  EXPECT_STREQ(static_cast<EventFile*>(ctx->files.head->data)->name, "D0010010");
  EXPECT_EQ(env.log().find("heap 1 full", rotationsLogAt), std::string::npos);
}

// A HEAD that comes late (its reply still on its way at the read's end) is asked on
// at the next read: the GET it answers is not asked again, and the rounds are not
// begun afresh.
TEST_P(EventListTest, A416IsAnsweredByAHeadAndTheWholeRange) {
  for (const int headWaitMs : {0, 300}) {
    SCOPED_TRACE(headWaitMs);
    FileViewerObject* v = nullptr;
    EventListCtx* ctx = nullptr;
    EventFile* f = freshDayFile("events=150&fault=416&headwait=" + std::to_string(headWaitMs), &v, &ctx);
    const size_t first = served().size();
    const auto servedSince = [](size_t from) {
      std::vector<std::string> out = served();
      out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(std::min(from, out.size())));
      return out;
    };
    EXPECT_EQ(readAll(ctx, f), std::vector<int32_t>{0});
    EXPECT_NE(f->flags & EVF_COMPLETE, 0u);
    EXPECT_EQ(heldNumbers(f).size(), 150u);
    const std::string last = "bytes=0-" + std::to_string(f->size - 1);
    EXPECT_EQ(servedSince(first), (std::vector<std::string>{std::string("GET ") + kDay + " bytes=-10240",
                                                            std::string("HEAD ") + kDay + " ",
                                                            std::string("GET ") + kDay + " " + last}))
        << env.log();
    // A HEAD that answers neither 200 nor 404 no longer repeats without end.
    AEL_clearEvents(ctx);
    ASSERT_EQ(sim->control("vodu?fault=head=302"), "OK");
    const size_t before = served().size();
    EXPECT_EQ(readAll(ctx, f), std::vector<int32_t>{-1});
    EXPECT_EQ(servedSince(before),
              (std::vector<std::string>{std::string("GET ") + kDay + " bytes=-10240", std::string("HEAD ") + kDay + " ",
                                        std::string("GET ") + kDay + " bytes=-10240", std::string("HEAD ") + kDay + " ",
                                        std::string("GET ") + kDay + " bytes=-10240", std::string("HEAD ") + kDay + " "}));
  }
}

// A busy server (503 with Retry-After), one that fails (500) and the size check of a
// grown file are waited for across updates on both engines: no update waits (the
// program's clock does not move inside one), and the server is not asked again
// before its wait is over.
TEST_P(EventListTest, BusyServersAreWaitedForAcrossUpdates) {
  ASSERT_EQ(sim->control(std::string("vodu?file=") + kDay + "&events=100&fault=503:4&count=2"), "OK");
  FileViewerObject* v = list(10);
  openList(v);
  tag("NT-Alarm2,3,sta,log", "2");
  const auto gets = [] { return requests("GET "); };
  const auto heads = [] { return requests("HEAD "); };
  const auto updates = [&](int n) { waitingUpdates(v, n); };
  // Steps of the clock and of updates, and the requests of the file by then.
  struct Step {
    int64_t advanceMs;
    int updates, gets, heads;
  };
  const auto run = [&](std::initializer_list<Step> steps) {
    for (const Step& step : steps) {
      SCOPED_TRACE(CLK_tickMs());
      CLK_advanceMs(step.advanceMs);
      updates(step.updates);
      EXPECT_EQ(gets(), step.gets);
      EXPECT_EQ(heads(), step.heads);
    }
  };
  run({{0, 2, 1, 0}, {0, 20, 1, 0}, {3999, 5, 1, 0}, {1, 1, 2, 0}, {4000, 3, 3, 0}});
  EXPECT_NE(env.log().find("(Retry-After 4): "), std::string::npos) << "the wait the server named";
  EXPECT_EQ(numbers(), range(100, 91));

  // The file grew while its server was busy: the size check waits as well.
  ASSERT_EQ(sim->control(std::string("vodu?file=") + kDay + "&events=110&fault=503:3&count=1"), "OK");
  tag("NT-Alarm2,3,sta,log", "3");
  run({{0, 1, 3, 1}, {0, 20, 3, 1}, {3000, 3, 4, 2}});
  EXPECT_EQ(numbers(), range(110, 101));

  // 500: asked again after five seconds.
  ASSERT_EQ(sim->control(std::string("vodu?fault=500")), "OK");
  EventListCtx* ctx = ectx(v);
  EventFile* f = fileNamed(ctx, kDay);
  AEL_clearEvents(ctx);
  ctx->linesShown = 0;  // the page built again reaches the file
  const int before = gets();
  updates(20);
  EXPECT_EQ(gets(), before + 1);
  EXPECT_EQ(f->retryAfter, 5);
  ASSERT_EQ(sim->control(std::string("vodu?fault=")), "OK");
  CLK_advanceMs(5000);
  updates(5);
  EXPECT_GT(gets(), before + 1);
  EXPECT_EQ(numbers(), range(110, 101));
}

// A busy server's file (503, or 429 when it is asked too often) is asked again when
// the wait it names is over, never before and never inside an update, whatever form
// its Retry-After takes; one that names no wait the list can read is asked again
// after five seconds, a huge one after ten minutes.
TEST_P(EventListTest, ABusyServerIsWaitedForWhateverItsRetryAfterSays) {
  struct Case {
    const char* retryAfter;  // "-": none
    int64_t waitS;
    const char* status = "503";  // 429: asked too often
  } cases[] = {
      {"1", 1},    {"4", 4},  {"5", 5},  {"6", 6},  {"30", 30},    {"0", 5},   {"-", 5},
      {"Wed,%2021%20Oct%202015%2007:28:00%20GMT", 5}, {"-3", 5}, {"99999999", 600},
      {"120", 120, "429"}, {"2", 2, "429"}, {"-", 5, "429"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.status) + " " + c.retryAfter);
    ASSERT_EQ(sim->control("vodu?reset=1&list=EVLOG&number=3"), "OK");
    ASSERT_EQ(sim->control(std::string("vodu?file=") + kDay + "&events=100&fault=" + c.status + ":" + c.retryAfter +
                           "&count=1"),
              "OK");
    freshPage();
    FileViewerObject* v = list(10);
    openList(v);
    tag("NT-Alarm2,3,sta,log", "2");
    const auto gets = [] { return requests("GET "); };
    const auto updates = [&](int n) { waitingUpdates(v, n); };
    updates(3);
    EXPECT_EQ(gets(), 1);
    CLK_advanceMs(c.waitS * 1000 - 1);
    updates(3);
    EXPECT_EQ(gets(), 1) << "asked again before the wait was over";
    CLK_advanceMs(1);
    updates(3);
    EXPECT_GE(gets(), 2) << "not asked again after the wait";
    EXPECT_EQ(numbers(), range(100, 91));
  }
}

TEST_P(EventListTest, Heap3FullStopsTheReadAndTheNextScrollGoesOn) {
  FileViewerObject* v = nullptr;
  EventListCtx* ctx = nullptr;
  EventFile* f = dayFile("events=3000&ram=5", &v, &ctx);
  // Leave about 40 KB of heap 3.
  while (MU_getHeapSize(3) - MU_getHeapUsed(3) > 40000 + 65536) ASSERT_NE(MU_allocHeap3(65536), nullptr);
  while (MU_getHeapSize(3) - MU_getHeapUsed(3) > 40000) ASSERT_NE(MU_allocHeap3(1024), nullptr);
  const std::vector<int32_t> results = readAll(ctx, f);
  EXPECT_EQ(results.back(), -2);
  EXPECT_EQ(ctx->loadingState, AEL_LOAD_FULL);
  // The range that would cross the mark is not taken in part: what is held runs from
  // the file's newest event back without a gap, and the next range would not fit.
  EXPECT_GT(f->events.count, 0);
  std::vector<uint32_t> run;
  for (uint32_t n = 3000; run.size() < static_cast<size_t>(f->events.count); --n) run.push_back(n);
  EXPECT_EQ(heldNumbers(f), run);
  EXPECT_LT(MU_getHeapSize(3) - MU_getHeapUsed(3), AEL_HEAP3_RESERVE + 48u * (AEL_RANGE_SIZE / 20));
  EXPECT_EQ(f->flags & EVF_COMPLETE, 0u);
  // The display says so; the next scroll clears memory and goes on.
  update(v);
  EXPECT_EQ(get("PageDownEn"), "1");
  set("SelEvtsAct", "PGDN");
  EXPECT_EQ(ctx->loadingState, AEL_LOAD_CONTINUE);
  // The next load clears heap 3 first and reads on.
  f->flags |= EVF_PENDING;
  update(v);
  EXPECT_EQ(ctx->loadingState, AEL_LOAD_NORMAL);
  EXPECT_GT(MU_getHeapSize(3) - MU_getHeapUsed(3), 1000000u);
  EXPECT_GT(f->events.count, 0);
  EXPECT_EQ(get("DisplayMsg").find("Memory is Full!"), std::string::npos);
  // Back on the newest page, the controller's RAM events are there again.
  set("SelEvtsAct", "GOTORAMSTART");
  for (int i = 0; i < 4; ++i) update(v);
  const std::vector<int> shown = numbers();
  ASSERT_GE(shown.size(), 5u);
  EXPECT_EQ(std::vector<int>(shown.begin(), shown.begin() + 5), range(5, 1));
}

TEST_P(EventListTest, AClearPressedDuringAReadWaitsForItsEnd) {
  FileViewerObject* v = nullptr;
  EventListCtx* ctx = nullptr;
  EventFile* f = dayFile("events=2000", &v, &ctx);
  static int lines;
  lines = 0;
  AEL_hooks().pumpInput = [] {
    if (++lines == 50) CO_setValue(var("SelEvtsAct").c_str(), "DELEVTSLIST");
  };
  EXPECT_EQ(AEL_readEventFile(ctx, f, nullptr), -3);
  AEL_hooks().pumpInput = [] {};
  EXPECT_FALSE(AEL_readBusy());
  // Cleared after the read let go of its events.
  EXPECT_EQ(f->events.count, 0);
  EXPECT_EQ(MU_getHeapUsed(3), 0u);
  EXPECT_EQ(ctx->loadingState, AEL_LOAD_NORMAL);
  bool deleted = false;
  for (const std::string& r : sim->requests()) deleted = deleted || r.find("3&del&log") != std::string::npos;
  EXPECT_TRUE(deleted);
  // The controller deleted its files with the list.
  EXPECT_EQ(readAll(ctx, f).back(), -1);
}

TEST_P(EventListTest, FilesAreReadLazilyAsThePagesReachThem) {
  // Yesterday's file and today's RAM events.
  ASSERT_EQ(sim->control(std::string("vodu?file=") + kDay + "&events=30&start=1&ram=0"), "OK");
  ASSERT_EQ(sim->control("vodu?ramtext=" + std::string("31;1;11;5F3B8000;x;1;1\\n32;2;12;5F3B803C;x;1;1")), "OK");
  FileViewerObject* v = list(10);
  openList(v);
  tag("NT-Alarm2,3,sta,log", "2");
  for (int i = 0; i < 10; ++i) update(v);
  // RAM events on top, then the newest events of the file.
  EXPECT_EQ(numbers(), (std::vector<int>{32, 31, 30, 29, 28, 27, 26, 25, 24, 23}));
  set("SelEvtsAct", "PGDN");
  for (int i = 0; i < 5; ++i) update(v);
  EXPECT_EQ(numbers(), range(22, 13));
  // A jump to the file's day shows its newest events.
  set("GoToEventTS", AEL_dateText(0x5F3A1B00).c_str());
  set("SelEvtsAct", "GOTOEVTDATE");
  for (int i = 0; i < 5; ++i) update(v);
  EXPECT_EQ(numbers(), range(30, 21));
  set("SelEvtsAct", "GOTORAMSTART");
  for (int i = 0; i < 5; ++i) update(v);
  EXPECT_EQ(numbers(), (std::vector<int>{32, 31, 30, 29, 28, 27, 26, 25, 24, 23}));
}

// The alarm texts of a controller that is busy when the list first wants them come
// once it answers: a busy server is asked again after its wait, not given up for the
// language; a file the server does not have is asked for once.
TEST_P(EventListTest, AlarmTextsOfABusyServerComeWhenItAnswers) {
  ASSERT_EQ(sim->control("vodu?ram=3"), "OK");
  lvtest::writeFile(pages->file("EVB_en.asv"), "#!BB2\n11;Pump left;Pump left long;help\n#!EB\n");
  ASSERT_EQ(sim->control("hdlog?reset=1&file=EVB_en.asv&fail=503:3"), "OK");
  LANG_addText("LANG_SYMB", "en");
  set("AsvStartName", "EVB");
  FileViewerObject* v = list();
  openList(v);
  const auto asked = [] {
    int n = 0;
    for (const std::string& r : sim->requests()) n += r.find("EVB_en.asv") != std::string::npos ? 1 : 0;
    return n;
  };
  for (int i = 0; i < 10; ++i) update(v);
  EXPECT_EQ(asked(), 1);
  EXPECT_EQ(AEL_alarmText("EVB", 11, "SHORT"), "EVB_11_SHORT");
  CLK_advanceMs(3000);
  for (int i = 0; i < 3; ++i) update(v);
  EXPECT_EQ(asked(), 2);
  EXPECT_EQ(AEL_alarmText("EVB", 11, "SHORT"), "Pump left");
  // A file the server does not have: asked once.
  STR_copy(ectx(v)->asvPrefix, "EVC", sizeof ectx(v)->asvPrefix);
  for (int i = 0; i < 5; ++i) {
    CLK_advanceMs(10000);
    update(v);
  }
  int missing = 0;
  for (const std::string& r : sim->requests()) missing += r.find("EVC_en.asv") != std::string::npos ? 1 : 0;
  EXPECT_EQ(missing, 1);
  ASSERT_EQ(sim->control("hdlog?reset=1"), "OK");
}

TEST_P(EventListTest, ExportWritesTheEventsOfTheRangeAndReportsFailedFiles) {
  ASSERT_EQ(sim->control(std::string("vodu?file=") + kDay + "&events=3&start=41"), "OK");
  ASSERT_EQ(sim->control("vodu?dir=D2020229%5CnD2020230%5CnD2020231%5CnD%2F..%2Fevil"), "OK");
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("lv_evexport_" + std::to_string(::getpid()) + "_" + std::to_string(GetParam()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  cfg.built_in_dialog = 1;
  STR_copy(cfg.storage_path, (dir.string() + "/").c_str(), sizeof cfg.storage_path);
  FileViewerObject* v = list();
  openList(v);
  tag("NT-Alarm2,3,sta,log", "2");
  update(v);
  // Texts with the separator or a quote are quoted fields; plain ones stay plain.
  STR_copy(ectx(v)->asvPrefix, "EV", sizeof ectx(v)->asvPrefix);
  LANG_addText("EV_11_SHORT", "Pump; left");
  LANG_addText("EV_12_SHORT", "say \"hi\"");
  LANG_addText("EV_13_SHORT", "Tank C");
  LANG_addText("EV_DEFSTA_0", "Came;went");
  set("SaveStartEventTS", AEL_dateText(0x5F3A1B00).c_str());
  set("SaveEndEventTS", AEL_dateText(0x5F3A1B00 + 86400).c_str());
  SV_showMessageBoxText("");
  set("SaveAction", "1");
  // In file order, from the first event of the range to its last.
  const std::string want =
      "\xEF\xBB\xBF"
      "EventID;Prio;Group;AlarmID;Alarm Event Text;Time On;State\n"
      "41;1;1;11;\"Pump; left\";17.08.2020 05:52:00;2\n"
      "42;2;2;12;\"say \"\"hi\"\"\";17.08.2020 05:53:00;\"Came;went\"\n"
      "43;3;3;13;Tank C;17.08.2020 05:54:00;1\n";
  std::ifstream in(dir / "D2020230.csv", std::ios::binary);
  const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, want);
  // The day before lies outside the range; the file the controller lacks is
  // reported, and nothing is written for it. A listed name that is no event-file
  // name is no file of the list.
  EXPECT_FALSE(std::filesystem::exists(dir / "D2020229.csv"));
  EXPECT_FALSE(std::filesystem::exists(dir / "D2020231.csv"));
  const std::string error = LOG_lastErrorText();
  EXPECT_NE(error.find("D2020231"), std::string::npos) << error;
  EXPECT_EQ(fileNamed(ectx(v), "D/../evil"), nullptr);
  EXPECT_FALSE(std::filesystem::exists(dir.parent_path() / "evil.csv"));
  // An export with failed files is no saved file.
  EXPECT_NE(error.find("Failed to save file:\n" + dir.string() + "/Alr_"), std::string::npos) << error;
  EXPECT_EQ(std::string(SV_messageBoxText()).find("successfully"), std::string::npos) << SV_messageBoxText();

  // The same export on a full disk (writes fail past 100 bytes) keeps the file
  // exported before and says so.
  const lvtest::ChildRun run = lvtest::runInChild([&] {
    lvtest::FileSizeLimit limit(100);
    set("SaveAction", "");
    set("SaveAction", "1");
    std::printf("%s|%s", LOG_lastErrorText(), SV_messageBoxText());
    return 0;
  });
  std::ifstream again(dir / "D2020230.csv", std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()), want);
  EXPECT_NE(run.output.find("Failed to save file:"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("D2020230"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("successfully"), std::string::npos) << run.output;

  // An event file whose body broke off after whole lines is no export either.
  ASSERT_EQ(sim->control("vodu?fault=cutlines"), "OK");
  SV_showMessageBoxText("");
  set("SaveAction", "");
  set("SaveAction", "1");
  ASSERT_EQ(sim->control("vodu?fault="), "OK");
  std::ifstream third(dir / "D2020230.csv", std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(third)), std::istreambuf_iterator<char>()), want);
  EXPECT_NE(std::string(LOG_lastErrorText()).find("D2020230"), std::string::npos) << LOG_lastErrorText();
  EXPECT_EQ(std::string(SV_messageBoxText()).find("successfully"), std::string::npos) << SV_messageBoxText();
  // Each failed export removed the empty file that took its number; nothing else is left.
  EXPECT_EQ(lvtest::entriesOf(dir.string()), (std::vector<std::string>{"D2020230.csv"}));
  std::filesystem::remove_all(dir);
}

TEST_P(EventListTest, NginxServesTheSameEventsInRanges) {
  nettest::NginxServer nginx;
  ASSERT_TRUE(nginx.started());
  std::string lines;
  for (int i = 0; i < 1500; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "%d;%d;%d;%X;x;%d;%d\n", 900 + i, i % 3, 10 + i % 5, 0x5F3A1B00 + 30 * i, i % 4,
                  i % 8);
    lines += line;
  }
  ::mkdir((nginx.htmlDir() + "/EVT").c_str(), 0755);
  lvtest::writeFile(nginx.htmlDir() + "/EVT/" + kDay, lines);
  FileViewerObject* v = nullptr;
  EventListCtx* ctx = nullptr;
  EventFile* f = dayFile("events=1", &v, &ctx);
  // The files come from the web server of the pages.
  const std::string url = nginx.url("/");
  ASSERT_EQ(SRVR_setServer(url.substr(7, url.size() - 8).c_str()), 1);
  const std::vector<int32_t> results = readAll(ctx, f);
  EXPECT_EQ(results.back(), 0);
  // Both engines read 10 KB ranges backwards.
  EXPECT_GE(results.size(), (lines.size() + 10239) / 10240);
  for (int32_t r : results) EXPECT_EQ(r, 0);
  std::vector<uint32_t> want;
  for (uint32_t n = 900 + 1499; n >= 900; --n) want.push_back(n);
  EXPECT_EQ(heldNumbers(f), want);
  EXPECT_EQ(f->size, lines.size());
}


// A controller that takes the request and says nothing: the own engine's tries for
// the reply's head each wait the receive time-out, and none sleeps on top of it.
TEST_P(EventListOwnEngine, ASilentServerIsNotSleptOn) {
  FileViewerObject* v = nullptr;
  EventListCtx* ctx = nullptr;
  EventFile* f = dayFile("events=100", &v, &ctx);
  cfg.rcvTimeoutMs = 100;
  sim->fault("silence");
  const int64_t before = CLK_tickMs();
  EXPECT_EQ(AEL_readEventFile(ctx, f, nullptr), -1);
  EXPECT_EQ(CLK_tickMs(), before) << "the read slept";
  sim->fault("none");
  EXPECT_EQ(f->events.count, 0);
}

// A server that trickles an event file in, a byte at a time, each within the receive
// time-out: the read ends at the download's deadline as one that broke off (nothing
// taken, asked again later), never holding the worker for as long as the trickle goes.
// Once its head has come, a reply is bounded by its pace, not by a total time: a
// peer that trickles far below the slowest honest link (5 bytes a second, a body that
// never ends) fails with a line once a window of the pace has passed.
TEST_P(EventListTest, ATrickleBelowAnHonestPaceFailsWithALine) {
  FileViewerObject* v = nullptr;
  EventListCtx* ctx = nullptr;
  EventFile* f = dayFile("events=100", &v, &ctx);
  CLK_useSystem();  // the pace is the real clock's
  cfg.rcvTimeoutMs = 1000;
  sim->option("trickle_s", "600");  // longer than the test's own time-out
  sim->option("trickle_ms", "200");
  sim->fault("trickle_body");
  const size_t logAt = env.log().size();
  EXPECT_EQ(AEL_readEventFile(ctx, f, nullptr), -4);
  EXPECT_EQ(readOn(ctx, f), -1);
  sim->fault("none");
  EXPECT_NE(f->httpStatus, HTTP_STATUS_PENDING) << "still on its way";
  EXPECT_EQ(f->events.count, 0);
  EXPECT_EQ(f->flags & EVF_COMPLETE, 0u);
  EXPECT_NE(env.log().find("Reply slower than 256 bytes in 30 s", logAt), std::string::npos) << env.log().substr(logAt);
  EXPECT_GT(f->retryAt, CLK_tickMs()) << "asked again after a wait";
}

// An honest link of 100 bytes a second (the slowest the field has) brings a file that
// takes longer than a request's deadline (a minute for a file) whole, asked for once.
TEST_P(EventListTest, AnHonest100BytesASecondLinkBringsAFileLongerThanAMinute) {
  FileViewerObject* v = nullptr;
  EventListCtx* ctx = nullptr;
  // About 6.9 KB: 69 s at 100 bytes a second.
  EventFile* f = dayFile("events=300", &v, &ctx);
  ASSERT_NE(f, nullptr);
  CLK_useSystem();
  cfg.rcvTimeoutMs = 1000;
  sim->option("file_rate", "100");
  const size_t logAt = env.log().size();
  int32_t result = -4;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(240);
  while (result == -4 && std::chrono::steady_clock::now() < until) result = AEL_readEventFile(ctx, f, nullptr);
  sim->option("file_rate", "0");
  EXPECT_EQ(result, 0) << env.log().substr(logAt);
  std::vector<uint32_t> want;
  for (uint32_t n = 300; n >= 1; --n) want.push_back(n);
  EXPECT_EQ(heldNumbers(f), want);
  EXPECT_NE(f->flags & EVF_COMPLETE, 0u);
  const std::string served = sim->control("vodu_served");
  EXPECT_EQ(served.find("GET", served.find("GET") + 1), std::string::npos) << served;
}

// A file that comes slowly is read on across updates, each ask taking no more than a
// share of its update: over an honest slow link every event comes, the file asked for
// once; a peer that stops sending fails with a line after the receive time-out (and
// is asked again after the wait).
TEST_P(EventListTest, AFileThatComesSlowlyIsReadOnAcrossUpdates) {
  struct Case {
    const char* name;
    const char* option;  // of the simulator, for the file's replies
    const char* value;
    const char* off;
    int32_t result;  // of the read once it has ended
  } cases[] = {
      {"an honest link of 4 KB/s", "file_rate", "4000", "0", 0},
      {"a peer that stops after the head", "file_stall", "120", "-1", -1},
  };
  CLK_useSystem();
  cfg.rcvTimeoutMs = 1000;
  sim->option("trickle_s", "40");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileViewerObject* v = nullptr;
    EventListCtx* ctx = nullptr;
    EventFile* f = freshDayFile("events=400", &v, &ctx);
    ASSERT_NE(f, nullptr);
    const size_t logAt = env.log().size();
    sim->option(c.option, c.value);
    std::vector<int32_t> results;
    for (int i = 0; i < 5000 && (results.empty() || results.back() == -4); ++i)
      results.push_back(AEL_readEventFile(ctx, f, nullptr));
    sim->option(c.option, c.off);
    ASSERT_GE(results.size(), 2u);
    EXPECT_EQ(results.front(), -4) << "the first ask waits for no whole reply";
    EXPECT_EQ(results.back(), c.result);
    const std::string logged = env.log().substr(logAt);
    if (c.result == 0) {
      std::vector<uint32_t> want;
      for (uint32_t n = 400; n >= 1; --n) want.push_back(n);
      EXPECT_EQ(heldNumbers(f), want);
      EXPECT_NE(f->flags & EVF_COMPLETE, 0u);
      const std::string served = sim->control("vodu_served");
      EXPECT_EQ(served.find("GET", served.find("GET") + 1), std::string::npos) << served;
    } else {
      EXPECT_EQ(f->events.count, 0);
      EXPECT_NE(logged.find("No reply byte within"), std::string::npos) << logged;
      EXPECT_GT(f->retryAt, CLK_tickMs()) << "asked again after a wait";
    }
    AEL_clearEvents(ctx);
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, EventListOwnEngine, ::testing::Values(0), [](const auto&) { return std::string("Own"); });
INSTANTIATE_TEST_SUITE_P(Engines, EventListTest, ::testing::Values(0, 3), [](const auto& info) {
  return std::string(info.param == 0 ? "Own" : "Inet");
});

}  // namespace
