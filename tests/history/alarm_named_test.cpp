// The update cycle of named alarm lists against the simulator: paging a history,
// loading a full history block by block, the rows of both CGI versions with their
// texts and colours, and the sort of a full history.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "alarm_fixture.h"

namespace {

using alarmtest::AlarmTest;

// Runs the update cycle of named lists and compares the line ranges asked of the simulator, and
// the rows left in the macro's CO, with expected ones. The list name and page version are written
// before the viewer is made, then one update() is one cycle. The suffix of these macros and the
// simulator's list name are independent: kHis ends in H while a test reads list P through it. A
// full history needs several cycles, which loadFull() runs until the command variable is back at
// 0.
const std::string kHis = "@MACROALRHISONAlarmsList.H";
const std::string kDef = "@MACROALRDEFONAlarmsList.D";
const std::string kFull = "@MACROALRHISOFFAlarmsList.F";

class AlarmNamed : public AlarmTest {
 protected:
  FileViewerObject* list(const std::string& macro, const std::string& name, int version = 1) {
    set(macro, "AlarmsListNr.", name);
    set(macro, "Version.", std::to_string(version));
    return viewer(macro);
  }
  // The line ranges of the block queries ("0..9").
  static std::vector<std::string> ranges(const std::vector<std::string>& qs) {
    std::vector<std::string> out;
    for (const std::string& q : qs) {
      const size_t s = q.find("startLine="), e = q.find("endLine=");
      if (s == std::string::npos) continue;
      // The 10 and 8 skip "startLine=" and "endLine="; atoi stops at the next '&', so
      // "startLine=10&endLine=19" becomes "10..19".
      out.push_back(std::to_string(std::atoi(q.c_str() + s + 10)) + ".." + std::to_string(std::atoi(q.c_str() + e + 8)));
    }
    return out;
  }
  static std::vector<std::string> rows(const std::string& text) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
      // The last row may lack its newline; min() then ends it at the end of the text. A closing
      // newline adds no empty row, while an empty line in the middle is kept.
      const size_t end = std::min(text.find('\n', pos), text.size());
      out.push_back(text.substr(pos, end - pos));
      pos = end + 1;
    }
    return out;
  }
  // A full history loaded from the simulator: start, then updates until it stops.
  void loadFull(FileViewerObject* v) {
    set(kFull, "LoadAlrsAction.", "STARTLOADDATAS");
    // The limit of twenty updates makes a load that does not stop fail the assertion below instead
    // of hanging the test.
    for (int i = 0; i < 20 && get(kFull, "LoadAlrsAction.") != "0"; ++i) update(v);
    ASSERT_EQ(get(kFull, "LoadAlrsAction."), "0");
  }
};

// ---------------------------------------------------------------- paging

TEST_F(AlarmNamed, PagingAHistoryFetchesTheBlockOfEachPage) {
  configure("P", "history=150&block=20");
  FileViewerObject* v = list(kHis, "P");
  update(v);
  EXPECT_EQ(ranges(queries()), std::vector<std::string>{"0..9"});
  set(kHis, "PageNr.", "1");
  update(v);
  EXPECT_EQ(ranges(queries()), std::vector<std::string>{"10..19"});
  set(kHis, "PageNr.", "3");  // version 1 walks page by page
  // From page 1 to page 3 the walk fetches page 2 on the way, so two blocks are asked; going back
  // one page needs one.
  update(v);
  EXPECT_EQ(ranges(queries()), (std::vector<std::string>{"20..29", "30..39"}));
  set(kHis, "PageNr.", "2");
  update(v);
  EXPECT_EQ(ranges(queries()), std::vector<std::string>{"20..29"});
  update(v);
  EXPECT_TRUE(ranges(queries()).empty());
  EXPECT_EQ(get(kHis, "MaxPageNr."), "14");
  EXPECT_EQ(get(kHis, "AlarmsListSize."), "150");
}

TEST_F(AlarmNamed, Version2JumpsToAnyPageInOneRequest) {
  configure("J", "history=150&block=20");
  FileViewerObject* v = list(kHis, "J", 20);
  update(v);
  set(kHis, "PageNr.", "5");
  update(v);
  // The log still holds the first load, since it was not read before the jump. The jump itself is
  // the one request 50..59, with pages 1 to 4 skipped.
  EXPECT_EQ(ranges(queries()), (std::vector<std::string>{"0..9", "50..59"}));
  set(kHis, "PageNr.", "1");
  update(v);
  EXPECT_EQ(ranges(queries()), std::vector<std::string>{"10..19"});
  EXPECT_EQ(get(kHis, "MaxFilteredPageNr."), "14");
}

TEST_F(AlarmNamed, APagePastTheEndStepsBackByItself) {
  // The status counts 150 rows, the blocks hold 100.
  configure("E", "history=150&rows=100&block=20");
  FileViewerObject* v = list(kHis, "E", 20);
  update(v);
  set(kHis, "PageNr.", "12");
  update(v);
  EXPECT_EQ(ranges(queries()), (std::vector<std::string>{"0..9", "120..129"}));
  EXPECT_EQ(get(kHis, "PageNr."), "11");
  EXPECT_EQ(VM_state().redrawRequest.load(), 1);
}

TEST_F(AlarmNamed, AnActiveListShowsItsActiveAlarms) {
  configure("A", "history=150&active=5&block=20");
  FileViewerObject* v = list(kDef, "A");
  update(v);
  EXPECT_EQ(ranges(queries()), std::vector<std::string>{"0..4"});
  EXPECT_EQ(rows(co(kDef.c_str())).size(), 5u);
  EXPECT_EQ(get(kDef, "AlarmsListSize."), "5");
}

// ---------------------------------------------------------------- full histories

TEST_F(AlarmNamed, AFullHistoryLoadsIn64LineBlocksUntilTheEnd) {
  configure("F", "history=150&block=100");
  FileViewerObject* v = list(kFull, "F");
  update(v);
  queries();
  loadFull(v);
  // A block asks for at most 64 lines, even with the simulator's block size at 100: 150 = 64 + 64
  // + 22, so the last range ends at 149.
  EXPECT_EQ(ranges(queries()), (std::vector<std::string>{"0..63", "64..127", "128..149"}));
  EXPECT_EQ(ctx(v)->rowsLoaded, 150);
  const std::string file = ram("F");
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 150);
  EXPECT_EQ(get(kFull, "AlarmsListSize."), "150 / 150");
}

TEST_F(AlarmNamed, AFullHistoryStopsAfterThreeFailuresInARow) {
  configure("F", "history=150&block=100&fail_from=64");
  FileViewerObject* v = list(kFull, "F");
  update(v);
  queries();
  loadFull(v);
  EXPECT_EQ(ranges(queries()), (std::vector<std::string>{"0..63", "64..127", "64..127", "64..127"}));
  EXPECT_EQ(ctx(v)->rowsLoaded, 64);
  EXPECT_EQ(ctx(v)->nextLine, 0);
}

// A block that says more rows come ("Done") but brings none would be asked again at
// every paint for ever: the load stops there, with a line.
TEST_F(AlarmNamed, AFullHistoryWhoseBlockBringsNoRowsStops) {
  for (int version : {1, 20}) {
    SCOPED_TRACE(version);
    freshPage();
    configure("F", "history=150&block=100&lines=Done");
    FileViewerObject* v = list(kFull, "F", version);
    update(v);
    queries();
    const std::string line = "brought no rows past row 0 but said more come";
    const size_t before = timesLogged(line);
    loadFull(v);
    EXPECT_EQ(ranges(queries()), std::vector<std::string>{"0..63"});
    EXPECT_EQ(ctx(v)->rowsLoaded, 0);
    EXPECT_EQ(timesLogged(line), before + 1) << env.log();
  }
}

// ---------------------------------------------------------------- rows

TEST_F(AlarmNamed, RowsOfBothVersionsRenderTheirFields) {
  // Text keys join the list name, the kind and the value: type 101 of list T is "T_101", value 2
  // of its group 1 is "T_GRP1_2". In the version 2 case with texts, a value without one shows its
  // key, as "T_GRP2_0" does.
  LANG_addText("T_101", "Pump failure");
  LANG_addText("T_GRP1_2", "Hall 2");
  LANG_addText("T_PRIO_3", "urgent");
  // Times in the lines are hexadecimal seconds since 1970: 5F3A1B00 is 17.08.2020 05:52:00,
  // 5F3A1B1E is thirty seconds later, and 0 prints as "--". A version 1 history line holds item,
  // type, time on, time off and acknowledgement. An active line starts with type and count
  // instead, and its row prints the count last.
  struct Case {
    const char* name;
    std::string macro;
    int version;
    std::string settings;  // of the simulator
    std::function<void()> page;
    std::vector<std::string> rows;
  } cases[] = {
      {"version 1 active", kDef, 1, "active=2&lines=12;3;5F3A1B00;0;0\\nend", [] {},
       {"12\t\t17.08.2020 05:52:00\t--\tNAK\t3"}},
      {"a missing field, then a good line", kHis, 1, "lines=1;101;5F3A1B00;5F3A1B1E\\n2;101;0;0;0\\nend", [] {},
       {"failed!", "2\t101\t\t--\t--\t--"}},
      {"language texts", kHis, 1, "lines=1;101;5F3A1B00;5F3A1B1E;1\\nend",
       [] { set(kHis, "AlarmsTxtFromCSV.", "1"); },
       {"1\t101\tPump failure\t17.08.2020 05:52:00\t17.08.2020 05:52:30\tACK"}},
      {"BACnet parameters and names", kHis, 1, "lines=4;101;5F3A1B00;0;0;20;2;7;31;3;9;Boiler\\nend",
       [] {
         set(kHis, "AlarmMacroType.", "20");
         // With the five parameters on, the line's 2;7;31;3;9 follow the name in the row, and 2
         // and 3 are printed as the BACnet words "Analog Value" and "High Limit".
         for (const char* p : {"1", "2", "3", "4", "5"})
           set(kHis, std::string("AlarmTextExtraParam") + p + "On.", "1");
       },
       {"4\t101\tBoiler ; Analog Value ; 7 ; 31 ; High Limit ; 9\t17.08.2020 05:52:00\t--\tNAK"}},
      {"state colours with the header's markup", kHis, 1, "lines=5;101;5F3A1B00;0;1\\nend",
       [] {
         set(kHis, "AlarmsListHeaderSP.", "#sp;,0,50");
         set(kHis, "StateOnAckedColor.", "1,2,3");
       },
       {"#sp;,0,50#sbc;1,2,3\t5\t101\t\t17.08.2020 05:52:00\t--\tACK"}},
      {"version 2 history with texts", kHis, 20, "version=2.00&lines=7;101;2;0;0;3;5F3A1B00;x;0;x;1\\nend",
       [] {
         set(kHis, "AlarmsTxtFromCSV.", "1");
         set(kHis, "StateOnAckedColor.", "9,9,9");
       },
       {"#sbc;9,9,9\t7\t101\tPump failure\t2\tHall 2\t0\tT_GRP2_0\t0\tT_GRP3_0\t3\turgent\t17.08.2020 05:52:00\t--\tACK"}},
      {"colour mode 4 past the table", kHis, 20, "version=2.00&lines=7;101;0;0;0;32;0;x;0;x;1\\nend",
       [] {
         set(kHis, "ColorMode.", "4");
         set(kHis, "StateNoStateColor.", "4,5,6");
         set(kHis, "PrioColor[0].", "200,0,0");
       },
       {"#sbc;4,5,6\t7\t101\t\t0\t\t0\t\t0\t\t32\t\t--\t--\t--"}},
      {"an unsupported filtered list", kHis, 20, "version=2.00&filter=1;57", [] {},
       {"ALARMLISTType 1 not supported!"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    freshPage();
    configure("T", "history=3&block=20&" + c.settings);
    // Has to run after freshPage(), which empties the CO store, and before the update that reads
    // these variables.
    c.page();
    FileViewerObject* v = list(c.macro, "T", c.version);
    update(v);
    // A colour leads its row as "#sbc;" and its numbers, before the first TAB. In the case with
    // colour mode 4, priority 32 lies past the table, so the row falls back to StateNoStateColor
    // 4,5,6 and PrioColor[0] stays unused.
    EXPECT_EQ(rows(co(c.macro.c_str())), c.rows);
  }
}

TEST_F(AlarmNamed, AVersion2RowOfLongTextsGivesWayFromTheTenthGroupDown) {
  // Thirteen texts of 250 characters (alarm text, extra text, priority and ten groups) make 3250
  // by themselves. With numbers and TABs added the row cannot fit its 3250 bytes, terminator
  // included, so something has to give way.
  const std::string t250(250, 't');
  for (const char* key : {"W_101", "W_PRIO_1"}) LANG_addText(key, t250.c_str());
  for (int g = 1; g <= 10; ++g) LANG_addText(("W_GRP" + std::to_string(g) + "_0").c_str(), t250.c_str());
  configure("W", "history=1&block=20&version=2.01&text=" + std::string(250, 'x') +
                     "&lines=1;101;0;0;0;1;5F3A1B00;0;0;0;0;0;0;0;0;0;0;0;" + std::string(250, 'x') + "\\nend");
  set(kHis, "AlarmsTxtFromCSV.", "1");
  FileViewerObject* v = list(kHis, "W", 22);
  update(v);
  const std::vector<std::string> r = rows(co(kHis.c_str()));
  ASSERT_GE(r.size(), 1u);
  EXPECT_EQ(r[0].size() + 1, 3250u);
  std::vector<std::string> columns;
  for (size_t pos = 0; pos <= r[0].size();) {
    const size_t end = std::min(r[0].find('\t', pos), r[0].size());
    columns.push_back(r[0].substr(pos, end - pos));
    pos = end + 1;
  }
  // One column stands in front of the item, then come four from item to extra text, four groups as
  // number and text, six groups as text alone, and priority, its text, both times and the state.
  // Group 10 is thus at index 18.
  ASSERT_EQ(columns.size(), 24u);
  EXPECT_EQ(columns[3], t250);                  // the alarm text stays
  EXPECT_EQ(columns[4], std::string(250, 'x'));  // and the extra text
  EXPECT_EQ(columns[6], t250);                  // group 1
  EXPECT_LT(columns[18].size(), 250u);          // group 10 gave way
}

// ---------------------------------------------------------------- sorting

// A column's value of a row, as the sort tables of the three list forms name them.
struct Key {
  bool text;
  int64_t number;
  const char* string;
};
using KeyOf = std::function<Key(const AlarmRow*)>;
KeyOf num(std::function<int64_t(const AlarmRow*)> f) {
  return [f](const AlarmRow* r) { return Key{false, f(r), nullptr}; };
}
KeyOf txt(std::function<const char*(const AlarmRow*)> f) {
  return [f](const AlarmRow* r) { return Key{true, 0, f(r)}; };
}
// Column n of the sort command is entry n - 1 here: 6 entries below version 20, 15 below 22, and
// 24 from 22 on. Count and order must match the sort under test, or the expected order uses
// another field.
std::vector<KeyOf> sortColumns(int pageVersion) {
  const KeyOf item = num([](const AlarmRow* r) { return r->item; });
  const KeyOf type = num([](const AlarmRow* r) { return r->typeId; });
  const KeyOf text = txt([](const AlarmRow* r) { return r->text; });
  const KeyOf on = num([](const AlarmRow* r) { return r->timeOn; });
  const KeyOf off = num([](const AlarmRow* r) { return r->timeOff; });
  const KeyOf acked = num([](const AlarmRow* r) { return r->acked; });
  const KeyOf count = num([](const AlarmRow* r) { return r->count; });
  const KeyOf prio = num([](const AlarmRow* r) { return r->prio; });
  const KeyOf prioText = txt([](const AlarmRow* r) { return r->prioText; });
  auto group = [](int g) { return num([g](const AlarmRow* r) { return r->groupValue[g]; }); };
  auto groupText = [](int g) { return txt([g](const AlarmRow* r) { return r->groupText[g]; }); };
  if (pageVersion < 20) return {item, type, text, on, off, acked};
  if (pageVersion < 22)
    return {item, type, text, group(0), groupText(0), group(1), groupText(1), group(2), groupText(2),
            prio, prioText, on, off, acked, count};
  std::vector<KeyOf> c = {item, type, text, txt([](const AlarmRow* r) { return r->extraText; })};
  for (int g = 0; g < 4; ++g) {
    c.push_back(group(g));
    c.push_back(groupText(g));
  }
  for (int g = 4; g < 10; ++g) c.push_back(groupText(g));
  for (const KeyOf& k : {prio, prioText, on, off, acked, count}) c.push_back(k);
  return c;
}
// -1, 0, 1; a missing text comes before any text.
int compare(const Key& a, const Key& b) {
  if (!a.text) return a.number < b.number ? -1 : a.number > b.number ? 1 : 0;
  // Two missing texts are equal (0 - 0); a missing one against a present one gives 0 - 1 = -1.
  if (a.string == nullptr || b.string == nullptr) return (a.string != nullptr) - (b.string != nullptr);
  const int c = std::strcmp(a.string, b.string);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

TEST_F(AlarmNamed, SortingAFullHistoryByAnyColumnGivesTheStableOrder) {
  struct Version {
    int pageVersion;
    std::string settings;
  } versions[] = {{1, "version=1.00"}, {20, "version=2.00"}, {22, "version=2.01"}};
  for (const Version& ver : versions) {
    SCOPED_TRACE(ver.pageVersion);
    freshPage();
    configure("S", "history=40&block=100&" + ver.settings);
    set(kFull, "AlarmsTxtFromCSV.", "1");  // texts: the keys themselves, which differ by value
    FileViewerObject* v = list(kFull, "S", ver.pageVersion);
    update(v);
    loadFull(v);
    AlarmListCtx* x = ctx(v);
    ASSERT_EQ(x->rowsLoaded, 40);
    const std::vector<KeyOf> keys = sortColumns(ver.pageVersion);
    ASSERT_EQ(ALR_sortColumnCount(x), static_cast<int32_t>(keys.size()));
    const int32_t columns = static_cast<int32_t>(keys.size());
    // Runs one step past both ends and through 0: from -7 to 7 with six columns. Numbers that name
    // no column must leave the order as it is.
    for (int32_t c = -columns - 1; c <= columns + 1; ++c) {
      std::vector<AlarmRow*> before;
      for (ListNode* n = x->rows.head; before.size() < static_cast<size_t>(x->rows.count); n = n->next)
        before.push_back(static_cast<AlarmRow*>(n->data));
      // The list still has the order of the previous sort, so the expected order starts from
      // there; a stable sort has to keep it among equal keys.
      std::vector<AlarmRow*> oracle = before;
      const int32_t n = c < 0 ? -c : c;
      if (n >= 1 && n <= columns) {
        const KeyOf& key = keys[static_cast<size_t>(n - 1)];
        // A positive column puts the larger value first.
        std::stable_sort(oracle.begin(), oracle.end(), [&](AlarmRow* a, AlarmRow* b) {
          const int r = compare(key(a), key(b));
          return c > 0 ? r > 0 : r < 0;
        });
      }
      set(kFull, "SortAlrsColNr.", std::to_string(c));
      set(kFull, "SortAlrsColAction.", "SORTHISSOFFALARMS");
      update(v);
      update(v);
      EXPECT_EQ(get(kFull, "SortAlrsColAction."), "0") << c;
      std::vector<AlarmRow*> after;
      for (ListNode* node = x->rows.head; after.size() < static_cast<size_t>(x->rows.count); node = node->next)
        after.push_back(static_cast<AlarmRow*>(node->data));
      // Compares row pointers, not contents, so two rows with equal keys in the wrong order fail
      // too.
      EXPECT_EQ(after, oracle) << "column " << c;
    }
  }
}

// The simulator's rows lie a minute apart: item 1 at 5F3A1B00, item 20 at 19 times 60 seconds
// later. In version 1, column 4 is the time on.
TEST_F(AlarmNamed, ColumnFourPutsTheLatestTimeOnFirstAndMinusFourTheEarliest) {
  configure("S", "history=20&block=100");
  FileViewerObject* v = list(kFull, "S");
  update(v);
  loadFull(v);
  AlarmListCtx* x = ctx(v);
  for (int32_t column : {4, -4}) {
    set(kFull, "SortAlrsColNr.", std::to_string(column));
    set(kFull, "SortAlrsColAction.", "SORTHISSOFFALARMS");
    update(v);
    update(v);
    const auto* first = static_cast<AlarmRow*>(x->rows.head->data);
    const auto* last = static_cast<AlarmRow*>(x->rows.tail->data);
    EXPECT_EQ(first->timeOn, column > 0 ? 0x5F3A1B00u + 60 * 19 : 0x5F3A1B00u) << column;
    EXPECT_EQ(last->timeOn, column > 0 ? 0x5F3A1B00u : 0x5F3A1B00u + 60 * 19) << column;
    // The rows file follows the sort.
    const std::string file = ram("F");
    // The file is named after the macro's suffix F, not after list S. Its first row must hold item
    // 20 or item 1 between TABs, behind the colour column.
    EXPECT_NE(file.substr(0, file.find('\n')).find(column > 0 ? "\t20\t" : "\t1\t"), std::string::npos)
        << file.substr(0, 80);
  }
}

}  // namespace
