// Starting a URL: the project preload over a stand-in of the controller's web
// server, the fallback to the redundant systems, and the redundancy switch on the
// manual clock.
#include "page/page_preload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/file_handle.h"
#include "core/ramdisk.h"
#include "page/pointer_input.h"
#include "page/start_page.h"
#include "page/view_test_support.h"

using viewtest::record;

namespace {

// ---------------------------------------------------------------- a served project

// The web server as the HTTP client shows it to the file layer: a file is fetched
// into the RAM disk unless it is there already; closing keeps the copy of page
// files only, as the client does with teq_cache 2.
struct Server {
  std::string folder;
  std::vector<std::string> fetched;
  std::vector<std::string> imageQueries;
  RemoteFileEntry entries[FS_REMOTE_LAST + 1] = {};
  std::string names[FS_REMOTE_LAST + 1];
  int32_t status = 0;
};
Server& server() {
  static Server s;
  return s;
}

bool served(const std::string& name) { return std::filesystem::is_regular_file(server().folder + "/" + name); }

FileHandle serverOpen(const char* name, const char*) {
  Server& s = server();
  if (RD_exists(name) == 0) {
    s.fetched.emplace_back(name);
    s.status = served(name) ? 200 : 404;
    if (s.status != 200 || RD_copyLocalFileToRamdisk(name, name) == 0) return -1;
  }
  for (int h = 1; h <= FS_REMOTE_LAST; ++h) {
    if (s.entries[h].inUse != 0) continue;
    FileHandle copy = RD_open(name, "rb", 1);
    if (copy < 0) return -1;
    s.entries[h] = RemoteFileEntry{1, FS_fileSize(copy), copy};
    s.names[h] = name;
    return h;
  }
  return -1;
}

void serverClose(FileHandle h, int32_t discard) {
  RemoteFileEntry& e = server().entries[h];
  const std::string& name = server().names[h];
  bool keep = discard == 0 && (name.ends_with(".teq") || name.ends_with(".html"));
  if (e.handle >= 0) keep ? FS_fileClose(e.handle) : FS_fileCloseDelete(e.handle);
  e = RemoteFileEntry{0, 0, -1};
}

// A rectangle that names its actions' pages and its repaint records' files when asked
// to preload, as the painter classes do.
int16_t preloadingNotify(int16_t id, int16_t event, int32_t argument, void* pointer) {
  if (event == NE_PRELOAD) {
    VM_collectActionFiles(reinterpret_cast<viewtest::RectObject*>(OB_get(id))->mpainter, 1, 1);
    return id;
  }
  return viewtest::recordingNotify(id, event, argument, pointer);
}

int preloadingRectLoader(TeqSource& s, TeqAttrs* attrs, int flags) {
  int result = viewtest::rectLoader(s, attrs, flags);
  if (OB_table().count > 0) OB_get(OB_table().count - 1)->notify = preloadingNotify;
  return result;
}

std::string familyStartPage(const std::string& params) {
  return "<html><body><applet code=\"pravonTest.class\" width=\"640\" height=\"480\">\n"
         "<param name=\"ProjectName\" value=\"Proj\">\n<param name=\"MainTEQName\" value=\"Proj0.teq\">\n" +
         params + "</applet></body></html>\n";
}

int count(const std::vector<std::string>& list, const std::string& item) {
  return static_cast<int>(std::count(list.begin(), list.end(), item));
}

int occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class Preload : public ::testing::Test {
 protected:
  void SetUp() override {
    server() = Server();
    server().folder = env_.dir().path();
    TEQ_setPainterLoader(PL_XRectangleP, preloadingRectLoader);
    VM_state().running = 1;
    cfg.teq_cache = 2;
    FsRemoteHooks& remote = FS_remoteHooks();
    remote.fileOpen = serverOpen;
    remote.fileClose = serverClose;
    remote.remoteFile = [](FileHandle h) -> RemoteFileEntry* {
      return h >= 1 && h <= FS_REMOTE_LAST ? &server().entries[h] : nullptr;
    };
    remote.lastHttpStatus = [] { return server().status; };
    FS_setRemoteMode(1);
    VM_hooks().imageSize = [](const char* name, int16_t size[2]) -> int32_t {
      server().imageQueries.emplace_back(name);
      if (!served(name)) return 0;
      size[0] = size[1] = 16;
      return 1;
    };
  }
  void TearDown() override { FS_setRemoteMode(0); }

  // A page of one rectangle with these statements inside its painter record.
  void page(const std::string& name, const std::string& body) {
    std::string text = "version 105\ndimension 640 480\npainter XRectangleP 10 10 30 30\n" + body + "end\n";
    std::string description = env_.dir().file(name + ".txt");
    lvtest::writeFile(description, text);
    std::string command = std::string(TEQWRITE_BIN) + " '" + description + "' '" + env_.dir().file(name) + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::filesystem::remove(description);
  }
  void file(const std::string& name) { lvtest::writeFile(env_.dir().file(name), "data of " + name); }

  // The page change of kind 1, as the main cycle carries it out.
  void startUrl(const char* url) {
    VM_startUrl(url);
    ASSERT_EQ(VM_state().changeKind, VM_CHANGE_URL);
    ASSERT_EQ(VM_switchPage(), 1);
  }

  viewtest::ViewEnv env_;
};

TEST_F(Preload, EveryPageAndFileIsFetchedOnceBeforeTheFirstPageOpens) {
  lvtest::writeFile(env_.dir().file("Start.html"),
                    familyStartPage("<param name=\"TEQ1NAME\" value=\"Extra.teq\">\n"
                                    "<param name=\"TEQ7NAMEX\" value=\"Gone.teq\">\n"
                                    "<param name=\"Period\" value=\"500\">\n"));
  page("Proj0.teq",
       "  action MOUSE_UP 2 TEQINDEX:page STRING:a\n"
       "  action MOUSE_UP 2 TEQINDEX:page STRING:A.teq\n"
       "  action MOUSE_UP 2 TEQINDEX:page CO:pageName\n"
       "  action MOUSE_UP 14 TEQINDEX:page STRING:NotAWrite\n"
       "  action MOUSE_UP 2 CO:@LANGUAGE STRING:de.csv\n"
       "  repaint 1 FILE:logo.png\n"
       "  repaint 5 FILE:\"missing.png|pic.bmp\"\n"
       "  repaint 77 FILE:drawing.svg\n"
       "  repaint 2 FILE:other.png\n"
       "  repaint 78 STRING:text.png\n");
  page("a.teq", "  action MOUSE_UP 2 TEQINDEX:page STRING:proj0.TEQ\n  repaint 79 FILE:deep.gif\n");
  page("Extra.teq", "  action MOUSE_UP 2 CO:@LANGUAGE STRING:DE.csv\n  repaint 1 FILE:LOGO.png\n");
  for (const char* name : {"de.csv", "logo.png", "pic.bmp", "deep.gif", "drawing.svg", "other.png", "text.png"})
    file(name);

  startUrl("Start.html");
  Server& s = server();
  // The start-page loader looks for its message-box page itself.
  std::erase(s.fetched, "MsgBox.teq");
  // The start page names Extra.teq and Gone.teq; the first page names a.teq once
  // ("a" and "A.teq" are one page), and a.teq names the first page again.
  EXPECT_EQ(s.fetched, (std::vector<std::string>{"Start.html", "Proj0.teq", "Extra.teq", "Gone.teq", "a.teq",
                                                  "de.csv"}));
  EXPECT_EQ(s.imageQueries, (std::vector<std::string>{"logo.png", "missing.png", "pic.bmp", "deep.gif"}));
  std::string log = env_.log();
  EXPECT_EQ(occurrences(log, "Failed to load file [missing.png]\n"), 1) << log;
  EXPECT_EQ(occurrences(log, "Failed to load file [drawing.svg]\n"), 1) << log;
  EXPECT_EQ(occurrences(log, "Failed to load file ["), 2) << log;
  // The language file stays in the RAM disk, and no remote handle is left behind.
  EXPECT_EQ(RD_exists("de.csv"), 1);
  for (const RemoteFileEntry& e : s.entries) EXPECT_EQ(e.inUse, 0);
  EXPECT_EQ(errorReporter.boxSuppressCount, 0);

  // The first page opens by the request the preload leaves, from the RAM disk.
  EXPECT_EQ(VM_state().preloadPhase, 0);
  EXPECT_EQ(VM_state().changeKind, VM_CHANGE_PAGE);
  EXPECT_STREQ(VM_state().pageName, "Proj0.teq");
  ASSERT_EQ(VM_switchPage(), 1);
  EXPECT_STREQ(CO_getValue("@CURRENT_PAGE"), "Proj0.teq");
  VM_pageCommand("a.teq");
  ASSERT_EQ(VM_switchPage(), 1);
  EXPECT_STREQ(CO_getValue("@CURRENT_PAGE"), "a.teq");
  EXPECT_EQ(count(s.fetched, "Proj0.teq") + count(s.fetched, "a.teq"), 2) << "nothing is fetched twice";
}

// An entry's alternatives are each tried; only failures before the first success are logged.
TEST_F(Preload, AlternativesAreLoggedOnlyUntilOneLoads) {
  lvtest::writeFile(env_.dir().file("Start.html"), familyStartPage(""));
  page("Proj0.teq",
       "  repaint 1 FILE:\"gone1.png|logo.png|gone2.png\"\n"
       "  repaint 5 FILE:\"gone3.png|\"\n"
       "  repaint 77 FILE:\"deep.gif|gone4.jpg\"\n");
  file("logo.png");
  file("deep.gif");
  startUrl("Start.html");
  EXPECT_EQ(server().imageQueries,
            (std::vector<std::string>{"gone1.png", "logo.png", "gone2.png", "gone3.png", "deep.gif", "gone4.jpg"}));
  std::string log = env_.log();
  EXPECT_EQ(occurrences(log, "Failed to load file ["), 2) << log;
  EXPECT_EQ(occurrences(log, "Failed to load file [gone1.png]\n"), 1) << log;
  EXPECT_EQ(occurrences(log, "Failed to load file [gone3.png]\n"), 1) << log;
}

// Pages of a local folder are not read ahead: the kind-2 request opens the first page.
TEST_F(Preload, ALocalStartPageOnlyOpensItsFirstPage) {
  FS_setRemoteMode(0);
  lvtest::writeFile(env_.dir().file("Start.html"), familyStartPage("<param name=\"TEQ1NAME\" value=\"Extra.teq\">\n"));
  page("Proj0.teq", "  action MOUSE_UP 2 TEQINDEX:page STRING:Extra\n");
  page("Extra.teq", "");
  startUrl("Start.html");
  EXPECT_EQ(occurrences(env_.log(), "Open Teq File: "), 0);
  EXPECT_EQ(VM_state().changeKind, VM_CHANGE_PAGE);
  ASSERT_EQ(VM_switchPage(), 1);
  EXPECT_EQ(occurrences(env_.log(), "Open Teq File: "), 1);
  EXPECT_STREQ(CO_getValue("@CURRENT_PAGE"), "Proj0.teq");
}

TEST(PreloadLists, NamesAreKeptOnceIgnoringCase) {
  LinkedList list;
  LL_init(&list);
  EXPECT_EQ(VM_listAddUnique(&list, "Page.teq"), 0);
  EXPECT_EQ(VM_listAddUnique(&list, "PAGE.TEQ"), -1);
  EXPECT_EQ(VM_listAddUnique(&list, ""), -1);
  EXPECT_EQ(VM_listAddUnique(&list, nullptr), -1);
  EXPECT_EQ(VM_listAddCopy(&list, "PAGE.TEQ"), 0) << "the plain copy does not look";
  EXPECT_EQ(LL_count(&list), 2);
  LL_clear(&list, std::free);
  // Outside a preload nothing is collected.
  MPainter painter{};
  EXPECT_EQ(VM_collectActionFiles(&painter, 1, 1), 0);
  EXPECT_EQ(VM_collectActionFiles(nullptr, 1, 1), 0);

  const struct {
    const char* name;
    int32_t picture;
  } cases[] = {{"a.GIF", 1}, {"a.jpg", 1}, {"b.JPEG", 1}, {"c.bmp", 1}, {"d.png", 1}, {"e.svg", 0},
               {"png", 0},   {"f.png.csv", 0}, {"dir.png/file", 0}, {"g.", 0}};
  for (const auto& c : cases) EXPECT_EQ(VM_isImageFile(c.name), c.picture) << c.name;
}

// ---------------------------------------------------------------- fallback servers

// A local project: the start page Good.html and its first page.
class LocalProject : public ::testing::Test {
 protected:
  void SetUp() override {
    TEQ_setPainterLoader(PL_XRectangleP, viewtest::rectLoader);
    ASSERT_TRUE(viewtest::writeRectanglePage(env_.dir(), "Proj0.teq", 1));
    lvtest::writeFile(env_.dir().file("Good.html"), familyStartPage(""));
    VM_state().running = 1;
  }
  viewtest::ViewEnv env_;
};

class Fallback : public LocalProject {
 protected:
  void systems(const char* a, const char* b) {
    std::snprintf(HTML_state().redundant[0].url, 1024, "%s", a);
    std::snprintf(HTML_state().redundant[1].url, 1024, "%s", b);
  }
  int32_t load(const char* url) {
    std::snprintf(VM_state().pageName, sizeof VM_state().pageName, "%s", url);
    return VM_loadWithFallback();
  }
  // Start pages the loader could not open, in order.
  std::vector<std::string> failed() {
    std::vector<std::string> names;
    std::string log = env_.log();
    const std::string mark = "File not found: ";
    for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
      std::string name = log.substr(at + mark.size(), log.find('\n', at) - at - mark.size());
      // One start page reports its missing file twice: the second time as the count of
      // the line just before.
      name = name.substr(0, name.find(" ... repeated "));
      if (names.empty() || names.back() != name) names.push_back(name);
    }
    return names;
  }
};

TEST_F(Fallback, AFailedStartTriesSystemAThenSystemB) {
  systems("GoneA.html", "Good.html");
  EXPECT_EQ(load("Gone.html"), 1);
  EXPECT_EQ(failed(), (std::vector<std::string>{"Gone.html", "GoneA.html"})) << env_.log();
  EXPECT_STREQ(CO_getValue("@CURRENT_URL"), "Good.html");
  EXPECT_STREQ(HTML_state().redundant[0].url, "GoneA.html") << "the record keeps its URL";
}

TEST_F(Fallback, SystemAIsNotTriedTwice) {
  systems("GoneA.html", "GoneB.html");
  EXPECT_NE(load("GoneA.html"), 1);
  EXPECT_EQ(failed(), (std::vector<std::string>{"GoneA.html", "GoneB.html"})) << env_.log();
}

TEST_F(Fallback, AStartThatLoadsTriesNoSystem) {
  systems("GoneA.html", "GoneB.html");
  EXPECT_EQ(load("Good.html"), 1);
  EXPECT_TRUE(failed().empty()) << env_.log();
}

// ---------------------------------------------------------------- the redundancy switch

constexpr const char* kUrlA = "http://plc-a/visu.htm";
constexpr const char* kUrlB = "http://plc-b/visu.htm";

class Redundancy : public ::testing::Test {
 protected:
  void SetUp() override {
    HtmlState& s = HTML_state();
    s.redundancyOn = 1;
    std::snprintf(s.redundant[0].url, sizeof s.redundant[0].url, "%s", kUrlA);
    std::snprintf(s.redundant[1].url, sizeof s.redundant[1].url, "%s", kUrlB);
    VM_state().period = 1000;
  }
  static void reached(int index, int32_t watchValue) {
    std::snprintf(HTML_state().redundant[index].watchAddress, HTML_REDUNDANT_NAME_SIZE, "%%MX1.%d", index);
    HTML_state().redundant[index].watchValue = watchValue;
  }
  // The URL the switch started this cycle ("" none); the request is taken.
  static std::string started() {
    ViewState& vs = VM_state();
    if (vs.changeKind != VM_CHANGE_URL) return "";
    vs.changeKind = vs.changePending = 0;
    return vs.pageName;
  }
  // Cycles until the switch starts a URL (0: none within `limit`).
  static int cyclesToDecision(int limit = 100) {
    for (int cycle = 1; cycle <= limit; ++cycle) {
      VM_redundancySwitch();
      if (!started().empty()) return cycle;
    }
    return 0;
  }
  viewtest::ViewEnv env_;
};

TEST_F(Redundancy, TheWatchValuesDecideWhichSystemIsShown) {
  struct Case {
    int32_t a, b;
    const char* current;
    const char* starts;
  };
  const Case cases[] = {
      {1, 1, kUrlA, kUrlA}, {1, 1, kUrlB, kUrlB},  // both active: the current one again
      {1, 0, kUrlA, ""},    {1, 0, kUrlB, kUrlA},  {0, 1, kUrlA, kUrlB}, {0, 1, kUrlB, ""},
      {0, 0, kUrlA, kUrlB}, {0, 0, kUrlB, kUrlA},  // neither: the other one
      {1, 1, "http://elsewhere/", ""},             // a URL of neither system changes nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + "," + std::to_string(c.b) + " on " + c.current);
    reached(0, c.a);
    reached(1, c.b);
    HTML_state().redundancyState = 3;
    HTML_state().redundancyCycles = 5;  // the 6th cycle of a 1000 ms page decides
    CO_setValue("@CURRENT_URL", c.current);
    VM_redundancySwitch();
    EXPECT_EQ(started(), c.starts);
    EXPECT_EQ(HTML_state().redundancyCycles, 0);
  }
}

TEST_F(Redundancy, ADecisionFallsOnceThePeriodTimesTheCyclesExceedsFiveSeconds) {
  reached(0, 0);
  reached(1, 0);
  HTML_state().redundancyState = 3;
  CO_setValue("@CURRENT_URL", kUrlA);
  struct Case {
    const char* period;  // the page's "Period" parameter, null when absent
    int cycles;
  } cases[] = {{"200", 26}, {"5000", 2}, {"5001", 1}, {nullptr, 6}, {"0", 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.period != nullptr ? c.period : "no Period");
    HTML_dropTable();
    if (c.period != nullptr) HTML_addTag("Period", c.period);
    HTML_state().redundancyCycles = 0;
    EXPECT_EQ(cyclesToDecision(), c.cycles);
    EXPECT_EQ(cyclesToDecision(), c.cycles) << "and again as many cycles later";
  }
}

TEST_F(Redundancy, UntilASystemIsReachedBothAreTriedInTurnEveryCycle) {
  CO_setValue("@CURRENT_URL", kUrlA);
  VM_redundancySwitch();
  EXPECT_EQ(started(), kUrlB);
  CO_setValue("@CURRENT_URL", kUrlB);
  VM_redundancySwitch();
  EXPECT_EQ(started(), kUrlA);
  EXPECT_EQ(HTML_state().redundancyState, 0);

  // B's page converted with the watch variable: B is reached and shown.
  reached(1, 0);
  VM_redundancySwitch();
  EXPECT_EQ(started(), kUrlB);
  EXPECT_EQ(HTML_state().redundancyState, 2);

  // Later A is reached too; a reached A comes first after a restart of the state.
  reached(0, 0);
  HTML_state().redundancyState = 0;
  VM_redundancySwitch();
  EXPECT_EQ(started(), kUrlA);
  EXPECT_EQ(HTML_state().redundancyState, 3);

  HTML_state().redundancyOn = 0;
  HTML_state().redundancyState = 0;
  VM_redundancySwitch();
  EXPECT_EQ(started(), "") << "nothing without complete redundancy parameters";
}

// On the main cycle: a CoDeSys V2 page with a 200 ms period decides in its 26th cycle.
TEST_F(Redundancy, TheMainCycleRunsTheSwitchForCodesysV2Pages) {
  static int decisionCycle;
  decisionCycle = 0;
  reached(0, 0);
  reached(1, 1);
  HTML_state().redundancyState = 3;
  HTML_addTag("Period", "200");
  CO_setValue("@CURRENT_URL", kUrlA);
  ViewState& vs = VM_state();
  vs.running = 1;
  vs.targetKind = 2;
  vs.period = 200;
  viewtest::addObject();
  VM_hooks().redundancySwitch = [] {
    VM_redundancySwitch();
    if (VM_state().changeKind == VM_CHANGE_URL && decisionCycle == 0) {
      decisionCycle = record().cycles;
      VM_state().running = 0;
    }
  };
  VM_mainCycle();
  EXPECT_EQ(decisionCycle, 26);
  EXPECT_STREQ(vs.pageName, kUrlB);
  EXPECT_EQ(record().cycleTicks.back() - record().cycleTicks.front(), 25 * 200);
}

// ---------------------------------------------------------------- selection actions

TEST(SelectionNotify, TheActionGoesIntoItsSlotAndTheObjectIsAsked) {
  viewtest::ViewEnv env;
  static void* seenRecord;
  static int16_t seenEvent;
  seenRecord = nullptr;
  seenEvent = 0;
  int16_t id = -1;
  TeqObject* object = OB_LoadObj(sizeof(TeqObject), &id);
  object->notify = [](int16_t, int16_t event, int32_t, void* pointer) -> int16_t {
    seenEvent = event;
    seenRecord = pointer;
    return 5;
  };
  ActionRecord action{};
  const struct {
    uint8_t select;
    bool inSelectSlot;
  } cases[] = {{1, true}, {0, false}};
  for (const auto& c : cases) {
    SelectionRecord record{7, 9, nullptr, nullptr};
    EXPECT_EQ(MP_notifySelect(id, &action, c.select, &record), 5);
    EXPECT_EQ(seenEvent, NE_SELECT);
    EXPECT_EQ(seenRecord, &record);
    EXPECT_EQ(record.untouched, 7u);
    EXPECT_EQ(record.cleared, 0u);
    EXPECT_EQ(record.select, c.inSelectSlot ? &action : nullptr);
    EXPECT_EQ(record.deselect, c.inSelectSlot ? nullptr : &action);
  }
  seenEvent = 0;
  EXPECT_EQ(MP_notifySelect(id, &action, 1, nullptr), 0);
  EXPECT_EQ(seenEvent, 0) << "no record, no notify";
}

// ---------------------------------------------------------------- Refresh

class Refresh : public LocalProject {
 protected:
  void SetUp() override {
    LocalProject::SetUp();
    char name[VM_PAGE_NAME_SIZE] = "Good.html";
    ASSERT_EQ(loadHtmlFile(name), 1);
    VM_hooks().clearImageCache = [] { ++Counts::imageCacheClears; };
    VM_hooks().refreshStationList = [] { ++Counts::stationLists; };
    Counts::imageCacheClears = Counts::stationLists = 0;
  }
  struct Counts {
    static inline int imageCacheClears = 0;
    static inline int stationLists = 0;
  };
};

TEST_F(Refresh, EmptiesTheCachesAndReadsTheCurrentPageAgain) {
  int fd = RD_createForWrite("side.csv");
  ASSERT_GE(fd, 0);
  RD_write(fd, "x", 1);
  RD_closeHandle(fd);
  cfg.show_selection = 1;
  VM_state().changeKind = 0;
  VM_refreshView();
  EXPECT_EQ(Counts::stationLists, 1);
  EXPECT_EQ(Counts::imageCacheClears, 1);
  EXPECT_EQ(RD_exists("side.csv"), 0);
  EXPECT_EQ(cfg.show_selection, 0);
  EXPECT_EQ(VM_state().changeKind, VM_CHANGE_RELOAD);
  EXPECT_STREQ(VM_state().pageName, "Proj0.teq");
  EXPECT_EQ(VM_state().fullRedraw, 1);
  ASSERT_EQ(VM_switchPage(), 1);
  EXPECT_STREQ(CO_getValue("@CURRENT_PAGE"), "Proj0.teq");
  EXPECT_EQ(OB_table().count, 1);
}

TEST_F(Refresh, NoReloadBeforeAPageIsLoadedOrOnCodesysV3) {
  const struct {
    int32_t state, targetKind;
  } cases[] = {{VS_REQUESTED, 0}, {VS_RUNNING, 3}};
  for (const auto& c : cases) {
    VM_state().state = c.state;
    VM_state().targetKind = c.targetKind;
    VM_state().changeKind = 0;
    VM_refreshView();
    EXPECT_EQ(VM_state().changeKind, 0) << c.state << " " << c.targetKind;
    EXPECT_EQ(Counts::imageCacheClears, 1) << "the caches are emptied all the same";
    Counts::imageCacheClears = 0;
  }
}

// The window thread only raises the request; the next cycle serves it.
TEST_F(Refresh, TheMainCycleServesTheRequest) {
  viewtest::addObject();
  record().stopAtMs = 3000;
  VM_hooks().inputPumps = [] {
    if (record().cycles == 1 && Counts::imageCacheClears == 0) VM_state().refreshRequested = 1;
  };
  int64_t start = CLK_tickMs();
  VM_mainCycle();
  EXPECT_EQ(Counts::imageCacheClears, 1);
  EXPECT_EQ(VM_state().refreshRequested, 0);
  ASSERT_GE(record().cycleTicks.size(), 2u);
  EXPECT_LT(record().cycleTicks[1] - start, VM_state().period) << "the wait ends for the request";
}

}  // namespace
