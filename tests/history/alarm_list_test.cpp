// Binding a viewer to an alarm list: the kinds of macro names, the first cycle,
// separate lists on one page, the write filter of "@MACROALR" names, the watch on
// a history's filters, the focus command and the rows file of a full history.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "alarm_fixture.h"

namespace {

using alarmtest::AlarmTest;

// Binds viewers to alarm macros, either straight through update() or by a real draw with paint(),
// and reads the outcome from page variables, the list context and the simulator's request log. A
// page variable shares the macro's prefix and suffix, so set() and get() take the macro and one
// word. Reading queries() also clears the log, which is why bare calls stand between steps: they
// drop the requests of what came before.
TEST(AlarmMacroNames, TheNameDecidesTheKindAndThePrefixLength) {
  struct Case {
    const char* name;
    int32_t kind, prefix;
  } cases[] = {
      {"@MACROALRDEFONAlarmsList.X", 1, 14},
      {"@MACROALRHISONAlarmsList.X", 2, 14},
      {"@MACROALRHISOFFAlarmsList.X", 3, 15},
      {"@MACROALRHISOFFAlarmsList.", 3, 15},
      {"AEL_EvtsList_INDCO.Ev", 10, 4},
      {"@MACROALRHISONAlarmsList", 0, 0},  // no '.'
      {"@macroalrhisonAlarmsList.X", 0, 0},
      {" @MACROALRDEFONAlarmsList.X", 0, 0},
      {"@MACROALRHISONPageNr.X", 0, 0},
  };
  for (const Case& c : cases) {
    // The prefix is the length before the "AlarmsList" word: "@MACROALRDEFON" gives 14,
    // "@MACROALRHISOFF" 15. A refused name must leave the 0 set here.
    int32_t prefix = 0;
    EXPECT_EQ(ALR_listKind(c.name, &prefix), c.kind) << c.name;
    EXPECT_EQ(prefix, c.prefix) << c.name;
  }
}

class AlarmList : public AlarmTest {};

TEST_F(AlarmList, TheFirstCycleShowsPlaceholdersAndSendsNothing) {
  configure("L1", "history=30");
  struct Case {
    std::string macro;
    const char* shown;
  } cases[] = {{"@MACROALRDEFONAlarmsList.L1", "..."},
               {"@MACROALRHISONAlarmsList.L1", "..."},
               {"@MACROALRHISOFFAlarmsList.L1", ""}};
  // While the page start is pending, a binding writes the placeholder over the old rows, creates
  // no context and asks nothing; the real binding waits for a later update.
  VM_state().pageStartPending = 1;
  for (const Case& c : cases) {
    set(c.macro, "AlarmsListNr.", "L1");
    CO_setValue(c.macro.c_str(), "old rows");
    FileViewerObject* v = viewer(c.macro);
    EXPECT_EQ(update(v), ALR_listKind(c.macro.c_str(), nullptr));
    EXPECT_EQ(co(c.macro.c_str()), c.shown);
    EXPECT_EQ(v->listContext, nullptr);
  }
  EXPECT_TRUE(queries().empty());
  VM_state().pageStartPending = 0;
  FileViewerObject* v = viewer(cases[1].macro);
  update(v);
  EXPECT_NE(v->listContext, nullptr);
  EXPECT_FALSE(queries().empty());
}

TEST_F(AlarmList, ListsThatDifferOnlyInTheSuffixKeepTheirOwnContextsAndVariables) {
  configure("A", "history=45");
  configure("B", "history=95");
  const std::string m1 = "@MACROALRHISONAlarmsList.P1", m2 = "@MACROALRHISONAlarmsList.P2";
  set(m1, "AlarmsListNr.", "A");
  set(m2, "AlarmsListNr.", "B");
  FileViewerObject* v1 = viewer(m1);
  FileViewerObject* v2 = viewer(m2);
  update(v1);
  update(v2);
  ASSERT_NE(ctx(v1), ctx(v2));
  EXPECT_STREQ(ctx(v1)->listName, "A");
  EXPECT_STREQ(ctx(v2)->listName, "B");
  EXPECT_EQ(get(m1, "AlarmsListSize."), "45");
  EXPECT_EQ(get(m2, "AlarmsListSize."), "95");
  // The last page number counts from 0 with ten rows a page: 45 rows fill pages 0 to 4, 95 rows
  // pages 0 to 9.
  EXPECT_EQ(get(m1, "MaxPageNr."), "4");
  EXPECT_EQ(get(m2, "MaxPageNr."), "9");
  // Paging one leaves the other where it is.
  set(m2, "PageNr.", "1");
  update(v1);
  update(v2);
  EXPECT_EQ(ctx(v1)->pageNr, 0);
  EXPECT_EQ(ctx(v2)->pageNr, 1);
  EXPECT_TRUE(hasQuery(queries(), "list=B&action=loadHistory&startLine=10&endLine=19"));
}

TEST_F(AlarmList, WritesOfPageVariablesRequestARedrawAndListNamesDoNot) {
  struct Case {
    const char* name;
    bool redraw;
  } cases[] = {{"@MACROALRHISONPageNr.L1", true},
               {"@MACROALRHISONAlarmsListNr.L1", false},
               {"@MACROALRDEFONAlarmsList.L1", false},
               {"@MACROALRHISOFFSortAlrsColAction.L1", true}};
  for (const Case& c : cases) {
    // Cleared for each name, since a redraw requested by the case before would still show.
    VM_state().redrawRequest = 0;
    EXPECT_EQ(CO_setValue(c.name, "7"), 1) << c.name;
    EXPECT_EQ(VM_state().redrawRequest.load(), c.redraw ? 1 : 0) << c.name;
    // The value is stored either way: the filter decides about the redraw, not about the write.
    EXPECT_EQ(co(c.name), "7") << c.name;
  }
}

TEST_F(AlarmList, AChangedFilterOfAHistoryReloadsItUntilTheListLosesTheFocus) {
  configure("F", "history=60");
  const std::string m = "@MACROALRHISONAlarmsList.F";
  set(m, "AlarmsListNr.", "F");
  set(m, "Version.", "20");
  set(m, "FilterTIDs.", "5");
  FileViewerObject* v = viewer(m);
  update(v);
  // Drops the first load, so the next count shows what an idle update costs: one status request.
  queries();
  update(v);
  EXPECT_TRUE(queries().size() == 1) << "only the status";

  set(m, "FilterTIDs.", " 5 ");  // the same value once trimmed
  update(v);
  EXPECT_EQ(queries().size(), 1u);
  set(m, "FilterTIDs.", "6");
  update(v);
  EXPECT_TRUE(hasQuery(queries(), "&TID=6"));

  // Losing the focus ends the watch: the new filter 7 brings no reload, just the status request.
  OB_notify(v->header.id, NE_WINDOW_LOST_FOCUS, 0, nullptr);
  set(m, "FilterTIDs.", "7");
  update(v);
  EXPECT_EQ(queries().size(), 1u);
}

TEST_F(AlarmList, AWatchedFilterOutlivingItsPageTouchesNoList) {
  configure("F", "history=60");
  const std::string m = "@MACROALRHISONAlarmsList.F";
  set(m, "AlarmsListNr.", "F");
  set(m, "Version.", "20");
  FileViewerObject* v = viewer(m);
  update(v);
  AlarmListCtx* x = ctx(v);
  ++VM_state().viewGeneration;  // the page went; heap 1 may hold anything now
  // Overwrites the context, so a hook that still followed its pointer would work on garbage. The
  // write has to notice the new generation and take the hook off.
  std::memset(static_cast<void*>(x), 0xA5, sizeof *x);
  set(m, "FilterTIDs.", "9");
  CoEntry* entry = CO_findEntry(var(m, "FilterTIDs.").c_str());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->writeHook, nullptr);
  EXPECT_EQ(co(var(m, "FilterTIDs.").c_str()), "9");
  // Keeps later steps from following the overwritten context through the viewer.
  v->listContext = nullptr;
}

TEST_F(AlarmList, AFirstFocusCommandTakesTheKeysAndASecondHandsThemBack) {
  configure("K", "history=30");
  const std::string m = "@MACROALRHISOFFAlarmsList.K";
  set(m, "AlarmsListNr.", "K");
  FileViewerObject* v = viewer(m);
  update(v);
  // A negative keyGrab means that the viewer holds no key grab.
  ASSERT_LT(v->keyGrab, 0);
  set(m, "SaveAlrsAction.", "FOCUSALRLST");
  update(v);
  EXPECT_GE(v->keyGrab, 0);
  EXPECT_EQ(ctx(v)->focusRequested, 1);
  EXPECT_EQ(OB_table().focusId, v->header.id);
  EXPECT_EQ(get(m, "SaveAlrsAction."), "0");
  set(m, "SaveAlrsAction.", "FOCUSALRLST");
  update(v);
  EXPECT_LT(v->keyGrab, 0);
}

TEST_F(AlarmList, AFullHistoryIsShownFromItsRowsFileOnceLoaded) {
  configure("R", "history=30&block=100");
  const std::string m = "@MACROALRHISOFFAlarmsList.R";
  set(m, "AlarmsListNr.", "R");
  FileViewerObject* v = viewer(m, 10);
  paint(v);
  set(m, "LoadAlrsAction.", "STARTLOADDATAS");
  // The load moves one state a draw: this one turns the start command into LOADINGDATAS, the next
  // fetches the 30 rows and writes STOPLOADINGDATAS, and the one after resets the variable to 0.
  paint(v);
  EXPECT_EQ(get(m, "LoadAlrsAction."), "LOADINGDATAS");
  paint(v);
  EXPECT_EQ(ctx(v)->rowsLoaded, 30);
  EXPECT_EQ(get(m, "LoadAlrsAction."), "STOPLOADINGDATAS");
  EXPECT_EQ(get(m, "AlarmsListSize."), "30 / 30");
  EXPECT_EQ(get(m, "LoadAlrsBargVal."), "100");
  // The CO holds what its 256 bytes take; the viewer draws from the file.
  EXPECT_LT(co(m.c_str()).size(), 256u);
  paint(v);
  EXPECT_EQ(get(m, "LoadAlrsAction."), "0");
  const std::string file = ram("R");
  EXPECT_EQ(static_cast<int32_t>(file.size()), ctx(v)->rowsFileSize);
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 30);
  EXPECT_EQ(v->lineCount, 30);
  // Item 30 is at index 29, which a ten-row viewer starting at index 25 reaches.
  v->firstVisible = 25;
  const std::vector<std::string> drawn = paint(v);
  EXPECT_NE(std::find(drawn.begin(), drawn.end(), "30"), drawn.end());  // item 30, the last row
}

}  // namespace
