// Alarm lists on the numbered alarm CGI of VODU targets against the simulator: the
// block queries with their filters, paging back with negative counts, the status
// tag, "Pos=" lines and the end of a full history, a refused status reopening the
// list, the three text sources, commands and the export.
#include "history/alarm_numbered.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "alarm_fixture.h"
#include "core/config_record.h"
#include "net/corva_fixture.h"
#include "core/str.h"
#include "history/event_display.h"

namespace {

using alarmtest::AlarmTest;

// Lists on the numbered service are opened by name and then addressed by the number that comes
// back: open&PLANT gives 4, and later queries start with it, as in 4&sta, 4&cfg and 4&lbk. An
// update opens a list that has no number, checks its status and fetches blocks when the status or
// the page asks for it. The page version shapes rows and paging. The simulator lives for the whole
// suite, so SetUp() resets its settings before each test.
const std::string kHis = "@MACROALRHISONAlarmsList.N";
const std::string kDef = "@MACROALRDEFONAlarmsList.N";
const std::string kFull = "@MACROALRHISOFFAlarmsList.N";

class AlarmNumbered : public AlarmTest {
 protected:
  void SetUp() override {
    AlarmTest::SetUp();
    VM_state().serverLetter = 'u';
    ASSERT_EQ(sim->control("vodu?reset=1&list=PLANT&number=4&numbered=4"), "OK");
    // The page names this controller variable, not the list itself; its value PLANT is what the
    // open query sends.
    sim->control("set?AlarmListName=PLANT");
  }
  FileViewerObject* list(const std::string& macro, int version, int lines = 10) {
    set(macro, "AlarmsListNr.", "AlarmListName");
    set(macro, "Version.", std::to_string(version));
    // Starts the mode and command variables at 0, so the first block query carries zeros behind
    // its line range. A test sets its own values after this call.
    for (const char* w : {"PageNr.", "FilterMode.", "SortMode.", "GroupMode.", "PrioMode.", "GroupCmp.", "PrioCmp.",
                          "ColorMode.", "SelAlrsTypesAct.", "AlarmsListSize.", "MaxPageNr.", "LoadAlrsAction.",
                          "SaveAlrsAction.", "SortAlrsColAction.", "SortAlrsColNr.", "LoadAlrsBargVal."})
      set(macro, w, "0");
    return viewer(macro, lines);
  }
  static std::vector<std::string> blocks(const std::vector<std::string>& qs) {
    std::vector<std::string> out;
    for (const std::string& q : qs)
      if (q.find("&lbk&") != std::string::npos) out.push_back(q);
    return out;
  }
  static std::vector<std::string> rows(const std::string& macro) {
    std::vector<std::string> out;
    const std::string text = co(macro.c_str());
    for (size_t pos = 0; pos < text.size();) {
      const size_t end = std::min(text.find('\n', pos), text.size());
      if (end > pos) out.push_back(text.substr(pos, end - pos));
      pos = end + 1;
    }
    return out;
  }
  // The n-th TAB column of a row.
  static std::string column(const std::string& row, int n) {
    size_t pos = 0;
    // The row must have at least n TABs. The last column has none behind it and runs to the row's
    // end.
    for (int i = 0; i < n; ++i) pos = row.find('\t', pos) + 1;
    return row.substr(pos, row.find('\t', pos) - pos);
  }
  static void tag(int list, const std::string& value) {
    PpoEntry* e = PPO_find(("NT-Alarm2," + std::to_string(list) + ",sta").c_str());
    ASSERT_NE(e, nullptr);
    std::snprintf(e->value, 256, "%s", value.c_str());
  }
};

TEST_F(AlarmNumbered, HistoryBlocksCarryTheirFiltersAndPageBackwards) {
  FileViewerObject* v = list(kHis, 2);
  update(v);
  std::vector<std::string> qs = queries();
  EXPECT_TRUE(hasQuery(qs, "open&PLANT"));
  EXPECT_EQ(blocks(qs), std::vector<std::string>{"4&lbk&his&0,10,0,0,0,0,0"});
  EXPECT_EQ(get(kHis, "AlarmsListSize."), "150");
  EXPECT_EQ(get(kHis, "MaxPageNr."), "14");
  ASSERT_EQ(rows(kHis).size(), 10u);
  EXPECT_EQ(column(rows(kHis)[0], 1), "1");  // item, behind the colour column
  set(kHis, "GroupCmp.", "1");
  set(kHis, "GroupMode.", "3");
  set(kHis, "PrioCmp.", "0");
  set(kHis, "PrioMode.", "2");
  set(kHis, "SortMode.", "1");
  set(kHis, "PageNr.", "2");
  update(v);
  EXPECT_EQ(blocks(queries()),
            (std::vector<std::string>{"4&lbk&his&10,10,0,0,1,>3,2", "4&lbk&his&20,10,0,0,1,>3,2"}));
  EXPECT_EQ(column(rows(kHis)[0], 1), "21");
  // Back a page: the ten lines before the window, counted backwards.
  set(kHis, "PageNr.", "1");
  // Page 2 has item 21 on top; 21,-10 brings the ten items before it, 11 to 20, so item 11 becomes
  // the first row.
  update(v);
  EXPECT_EQ(blocks(queries()), std::vector<std::string>{"4&lbk&his&21,-10,0,0,1,>3,2"});
  EXPECT_EQ(column(rows(kHis)[0], 1), "11");
  // The status tag holds the counter: unchanged, nothing is asked.
  tag(4, "7");
  update(v);
  EXPECT_TRUE(queries().empty());
  tag(4, "8");
  // A counter that differs from the last one makes the update read the configuration again.
  update(v);
  EXPECT_TRUE(hasQuery(queries(), "4&cfg"));
}

TEST_F(AlarmNumbered, AFullHistoryEndsWithItsPosLineOrTheEndCode) {
  ASSERT_EQ(sim->control("vodu?numbered=4&rows=50&block=10"), "OK");
  FileViewerObject* v = list(kFull, 2);
  update(v);
  set(kFull, "LoadAlrsAction.", "STARTLOADDATAS");
  for (int i = 0; i < 20 && get(kFull, "LoadAlrsAction.") != "0"; ++i) update(v);
  EXPECT_EQ(get(kFull, "LoadAlrsAction."), "0");
  EXPECT_EQ(ctx(v)->rowsLoaded, 50);
  EXPECT_EQ(ctx(v)->listSize, 50);  // "Pos=40/0" after the last ten lines
  EXPECT_EQ(get(kFull, "AlarmsListSize."), "50 / 50");
  // Without "Pos=" lines the service answers -5 past the end.
  ASSERT_EQ(sim->control("vodu?numbered=4&pos=0"), "OK");
  queries();
  set(kFull, "LoadAlrsAction.", "STARTLOADDATAS");
  for (int i = 0; i < 20 && get(kFull, "LoadAlrsAction.") != "0"; ++i) update(v);
  EXPECT_EQ(get(kFull, "LoadAlrsAction."), "0");
  EXPECT_EQ(ctx(v)->rowsLoaded, 50);
  EXPECT_TRUE(hasQuery(queries(), "4&lbk&his&50,10"));
  // The export has no byte-order mark.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("lv_numexport_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  cfg.built_in_dialog = 1;
  STR_copy(cfg.storage_path, (dir.string() + "/").c_str(), sizeof cfg.storage_path);
  set(kFull, "SaveAlrsAction.", "SAVEDATASTOFILE");
  update(v);
  std::string text;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    // Binary mode keeps the bytes as written, so a byte-order mark would show among the first 55
    // characters.
    std::ifstream in(entry.path(), std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  EXPECT_EQ(text.substr(0, 55), "Item ID;Type ID;Description;Time ON;Time OFF;State;Grou");
  // One heading line and 50 rows.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 51);
  std::filesystem::remove_all(dir);
}

// A block that says more rows come (a "Pos=" line with lines after it, or "Done")
// but brings none would be asked again at every update for ever: the load stops.
TEST_F(AlarmNumbered, AFullHistoryWhoseBlockBringsNoRowsStops) {
  struct Case {
    // Version 2 is told of more rows by position, version 1 by a word: decoded, "Pos=0/40" means
    // position 0 with 40 lines still to come.
    int version;
    const char* block;  // %xx-encoded
  } const cases[] = {{2, "Pos%3D0%2F40%0A"}, {1, "Done%0A"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.block);
    freshPage();
    ALR_resetState();
    ASSERT_EQ(sim->control(std::string("vodu?numbered=4&rows=50&block=10&lbk=") + c.block), "OK");
    FileViewerObject* v = list(kFull, c.version);
    update(v);
    queries();
    const std::string line = "brought no rows past row 0 but said more come";
    const size_t before = timesLogged(line);
    set(kFull, "LoadAlrsAction.", "STARTLOADDATAS");
    for (int i = 0; i < 20 && get(kFull, "LoadAlrsAction.") != "0"; ++i) update(v);
    EXPECT_EQ(get(kFull, "LoadAlrsAction."), "0");
    EXPECT_EQ(blocks(queries()).size(), 1u);
    EXPECT_EQ(timesLogged(line), before + 1) << env.log();
  }
  ASSERT_EQ(sim->control("vodu?numbered=4&lbk="), "OK");
}

// A history count or block size the controller cannot mean is no count: no pages,
// no blocks, whatever 32 bits of it would say.
TEST_F(AlarmNumbered, ANegativeHistoryCountIsRefused) {
  // Cut to 32 bits, several of these would look like good values: -4294967295 and 4294967297
  // become 1, -4294967291 becomes 5, and the block size -4294967286 becomes 10. They have to be
  // judged at full width.
  for (const char* settings : {"rows=-2147483648", "rows=-4294967295", "rows=-4294967291", "rows=4294967297",
                               "rows=2147483648", "block=-4294967286"}) {
    SCOPED_TRACE(settings);
    freshPage();
    // The case's value follows the usual one of the same name and takes its place. In the last
    // case the 150 rows stay, and the block size alone is the reason for no pages.
    ASSERT_EQ(sim->control(std::string("vodu?numbered=4&rows=150&block=20&") + settings), "OK");
    FileViewerObject* v = list(kHis, 2);
    update(v);
    EXPECT_EQ(get(kHis, "MaxPageNr."), "0");
    EXPECT_EQ(get(kHis, "AlarmsListSize."), "0");
    EXPECT_TRUE(blocks(queries()).empty());
    EXPECT_EQ(ctx(v)->historyCount, 0);
  }
}

TEST_F(AlarmNumbered, ARefusedStatusClosesTheListAndTheNextUpdateReopensIt) {
  FileViewerObject* v = list(kDef, 1);
  update(v);
  std::vector<std::string> qs = queries();
  EXPECT_TRUE(hasQuery(qs, "open&PLANT"));
  EXPECT_TRUE(hasQuery(qs, "4&lbk&def&0,10,0,0"));
  EXPECT_EQ(rows(kDef).size(), 5u);
  EXPECT_EQ(column(rows(kDef)[0], 0), "100");  // version 1: the type ID first
  ASSERT_EQ(sim->control("vodu?numbered=4&sta=-3"), "OK");
  // The refusal means that number 4 no longer holds. The update drops it to -1, so the next one
  // has to open the list by name before it can ask for rows.
  update(v);
  EXPECT_EQ(ctx(v)->listNumber, -1);
  ASSERT_EQ(sim->control("vodu?numbered=4&sta=9"), "OK");
  update(v);
  qs = queries();
  EXPECT_TRUE(hasQuery(qs, "open&PLANT"));
  EXPECT_EQ(ctx(v)->listNumber, 4);
}

TEST_F(AlarmNumbered, TextsFromAsvFilesOrTheControllersTextStore) {
  // The text store: type ID + text base - 1.
  ASSERT_EQ(sim->control("vodu?numbered=4&textbase=11"), "OK");
  // With text base 11, type 100 is found at TEXT110 (100 + 11 - 1). The types run from 100 to 106
  // and repeat, so row i has type 100 + i % 7.
  for (int t = 100; t < 107; ++t)
    sim->control("set?PDP,,TEXT" + std::to_string(t + 10) + ",s=Store%20text%20" + std::to_string(t));
  FileViewerObject* v = list(kHis, 2);
  update(v);
  std::vector<std::string> r = rows(kHis);
  ASSERT_EQ(r.size(), 10u);
  for (size_t i = 0; i < r.size(); ++i) {
    EXPECT_EQ(column(r[i], 1), std::to_string(i + 1));  // the block is whole
    EXPECT_EQ(column(r[i], 5), "Store text " + std::to_string(100 + i % 7));
  }
  // ASV texts (a file of the RAM disk here): the store is never asked.
  FS_setRemoteMode(0);
  const std::string asv = "#!BB2\n100;short 100;long 100;help 100\n";
  // The file name joins the start name, '_' and the text of LANG_SYMB, which is set to "en" below.
  // "_TxtLong." then picks "long 100" from the line for type 100.
  const int32_t h = RD_open("NumPlant_en.asv", "w", 1);
  ASSERT_GE(h, 0);
  FS_fileWrite(asv.data(), static_cast<int32_t>(asv.size()), h);
  FS_close(h);
  LANG_addText("LANG_SYMB", "en");
  freshPage();
  ALR_resetState();
  const std::string macro = "@MACROALRHISONAlarmsList.A";
  set(macro, "_AsvStartName.", "NumPlant");
  set(macro, "_TxtLong.", "1");
  FileViewerObject* w = list(macro, 3);
  queries();
  update(w);
  r = rows(macro);
  ASSERT_EQ(r.size(), 10u);
  EXPECT_EQ(column(r[0], 5), "long 100");
  // Looks at the raw request log, since queries() keeps alarm and "plc?" requests and could hide
  // one to the text store.
  for (const std::string& q : sim->requests()) EXPECT_EQ(q.find("PDP"), std::string::npos) << q;
  FS_setRemoteMode(1);
  RD_deleteFile("NumPlant_en.asv");
}

TEST_F(AlarmNumbered, CommandsAndEncodedNames) {
  // The list is named A&B=1. Both signs would split a query, so the name has to go out as
  // A%26B%3D1, in the open query and in the log command.
  sim->control("set?AlarmListName=A%26B%3D1");
  ASSERT_EQ(sim->control("vodu?list=A%26B%3D1&number=4"), "OK");
  FileViewerObject* v = list(kDef, 2);
  update(v);
  EXPECT_TRUE(hasQuery(queries(), "open&A%26B%3D1"));
  // Four commands address the list by its number, with "list,0,0" behind the verb; clearing the
  // log files goes by the list's name instead.
  struct Case {
    const char* command;
    const char* query;
  } cases[] = {
      {"ACKALRSDEFLIST", "4&ack&def&list,0,0"},
      {"ENABLEALRSDEFLIST", "4&ena&def&list,0,0"},
      {"DISABLEALRSDEFLIST", "4&dis&def&list,0,0"},
      {"DELALRSDEFLIST", "4&del&def&list,0,0"},
      {"CLEARTRGTLOGFILES", "list=A%26B%3D1&action=clearLogFiles"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    set(kDef, "SelAlrsTypesAct.", c.command);
    update(v);
    EXPECT_TRUE(hasQuery(queries(), c.query));
    EXPECT_EQ(get(kDef, "SelAlrsTypesAct."), "0");
  }
  set(kDef, "SelAlrsTypesAct.", "NOSUCHTHING");
  update(v);
  EXPECT_NE(std::string(LOG_lastErrorText()).find("Unknown Alarm Action!"), std::string::npos);
}

// Every command of the numbered service is answered with a number: a reply that is
// none is the failure message, never a 0 that reads as done. Both HTTP engines.
class AlarmNumberedReplies : public AlarmNumbered, public ::testing::WithParamInterface<int32_t> {
 protected:
  void SetUp() override {
    AlarmNumbered::SetUp();
    cfg.mfc_http_en = GetParam();
  }
  // How often `line` was logged while `step` ran.
  size_t timesLoggedBy(const std::string& line, const std::function<void()>& step) {
    // The log grows through the test, so the difference of two counts leaves out lines of earlier
    // steps.
    const size_t before = timesLogged(line);
    step();
    return timesLogged(line) - before;
  }
};

TEST_P(AlarmNumberedReplies, AnActionIsDoneOnlyOnTheServicesNumber) {
  for (int version : {1, 2}) {
    for (const alarmtest::CommandReply& c : alarmtest::kCommandReplies) {
      SCOPED_TRACE(std::string(c.reply) + " version " + std::to_string(version));
      freshPage();
      ASSERT_EQ(sim->control("vodu?numbered=4&act=count"), "OK");
      FileViewerObject* v = list(kHis, version);
      update(v);
      set(kHis, "PageNr.", "1");
      // The list goes to page 1 first because a deletion that was done returns it to page 0, which
      // makes the outcome visible in pageNr.
      update(v);
      AlarmListCtx* x = ctx(v);
      ASSERT_EQ(x->pageNr, 1);
      ASSERT_EQ(sim->control(std::string("vodu?numbered=4&act=") + c.reply), "OK");
      for (const char* command : {"ACKALRSHISLIST", "DISABLEALRSDEFLIST", "DELALRSHISLIST"}) {
        set(kHis, "SelAlrsTypesAct.", command);
        // Runs the action directly, so the failures counted are those of the command and not of a
        // status or block request.
        const size_t failures = timesLoggedBy("failed!", [&] { ALR_runNumberedListAction(x); });
        // "3 rows", -3 and 99999999999 are failures, while 7 and " 007" with a line end are
        // numbers. A plain 0 is done too: the command hit no row.
        EXPECT_EQ(failures == 0, c.done) << command << ": " << env.log();
        EXPECT_EQ(get(kHis, "SelAlrsTypesAct."), "0");
      }
      EXPECT_EQ(x->pageNr, c.done ? 0 : 1) << "a deletion not done keeps the page";
    }
  }
}

TEST_P(AlarmNumberedReplies, AnOpenOrAStatusThatIsNoNumberChangesNothing) {
  const std::string page = "%3Chtml%3E%3Cbody%3ELogin%3C%2Fbody%3E%3C%2Fhtml%3E";
  ASSERT_EQ(sim->control("vodu?open=" + page), "OK");
  FileViewerObject* v = list(kDef, 1);
  // The login page holds no number, so the open fails once and the cycle goes no further: no list
  // number and no block query.
  EXPECT_EQ(timesLoggedBy(".../alarm.exe?open&PLANT failed!", [&] { update(v); }), 1u) << env.log();
  EXPECT_EQ(ctx(v)->listNumber, -1) << "a login page opens no list 0";
  EXPECT_FALSE(hasQuery(queries(), "&lbk&"));

  ASSERT_EQ(sim->control("vodu?reset=1&list=PLANT&number=4&numbered=4"), "OK");
  // With the canned open reply reset, the same viewer opens the list on its next update.
  update(v);
  ASSERT_EQ(ctx(v)->listNumber, 4);
  ASSERT_EQ(rows(kDef).size(), 5u);
  queries();
  for (const std::string& status : {std::string(""), page, std::string("Error")}) {
    SCOPED_TRACE(status);
    ASSERT_EQ(sim->control("vodu?numbered=4&sta=" + status), "OK");
    // An unreadable status differs from a refused one: number 4 and the five rows stay, where -3
    // would close the list.
    EXPECT_GE(timesLoggedBy(".../alarm.exe?4&sta failed!", [&] { update(v); }), 1u) << env.log();
    const std::vector<std::string> qs = queries();
    EXPECT_FALSE(hasQuery(qs, "4&cfg")) << "a status that could not be read reloads nothing";
    EXPECT_EQ(ctx(v)->listNumber, 4);
    EXPECT_EQ(rows(kDef).size(), 5u);
  }
}

// The values 0 and 3 go to cfg.mfc_http_en, so both tests run once on each HTTP engine.
INSTANTIATE_TEST_SUITE_P(Engines, AlarmNumberedReplies, ::testing::Values(0, 3), nettest::engineName);

}  // namespace
