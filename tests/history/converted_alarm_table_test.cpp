// The native parts of converted alarm tables: the row sort behind LV_sort_atblrow
// and the dump of every table into the log, on the tables' COs as the converted
// page leaves them.
#include "history/converted_alarm_table.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "data/co_store.h"
#include "data/data_fixture.h"

namespace {

// Builds alarm tables out of COs, runs ALR_sortAlarmTable or ALR_dumpAlarmTables on them, and
// reads back the row COs or the log. makeTable puts alarm r into row r, so what rows() returns
// after a sort is the new order of the alarm numbers, top row first. The number after the dot in a
// CO name is the table; tests and cases take numbers of their own, so settings written for one are
// not found by another.
struct Alarm {
  int date;
  int time;
  int state;
};

class AlarmTable : public datatest::DataTest {
 protected:
  // The row or alarm number comes first, the table second; the format must take two ints, in that
  // order.
  static std::string name(const char* format, int a, int t) {
    char out[96];
    std::snprintf(out, sizeof out, format, a, t);
    return out;
  }
  static void set(const std::string& n, const std::string& v) { CO_setValue(n.c_str(), v.c_str()); }
  static std::string get(const std::string& n) {
    const CoEntry* e = CO_findEntry(n.c_str());
    return e != nullptr ? e->value : "<none>";
  }
  // Table t with its alarms 1..n filled into the rows in order.
  // ascend -1: the table has no ascending flag.
  static void makeTable(int t, int sortBy, int ascend, const std::vector<Alarm>& alarms, int size = -1) {
    char n[64];
    std::snprintf(n, sizeof n, "$BS12_alm_sortBy.%d", t);
    set(n, std::to_string(sortBy));
    // A size given by the caller may be larger than the number of alarms filled in, to leave
    // unfilled rows at the end.
    std::snprintf(n, sizeof n, "$BS12_alm_size.%d", t);
    set(n, std::to_string(size < 0 ? static_cast<int>(alarms.size()) : size));
    std::snprintf(n, sizeof n, "$BS12_alm_ascend.%d", t);
    // Nothing is written for -1, but a flag left by an earlier call would stay: the table number
    // has to be a fresh one.
    if (ascend >= 0) set(n, std::to_string(ascend));
    for (size_t i = 0; i < alarms.size(); ++i) {
      // Alarms count from 1 and the vector from 0: alarms[1] becomes alarm 2 and stands in row 2
      // before the sort.
      int a = static_cast<int>(i) + 1;
      set(name("$BS12_atblrow[%d].%d", a, t), std::to_string(a));
      set(name("$BS12_alr_date[%d].%d", a, t), std::to_string(alarms[i].date));
      set(name("$BS12_alr_time[%d].%d", a, t), std::to_string(alarms[i].time));
      set(name("$BS8_alr_state[%d].%d", a, t), std::to_string(alarms[i].state));
    }
  }
  static std::vector<std::string> rows(int t, int count) {
    std::vector<std::string> out;
    for (int r = 1; r <= count; ++r) out.push_back(get(name("$BS12_atblrow[%d].%d", r, t)));
    return out;
  }
};

// The expected rows are alarm numbers, not dates: dates 100, 300, 200 with the newest first give
// 2, 3, 1.
struct SortCase {
  const char* what;
  int sortBy;
  int ascend;
  std::vector<Alarm> alarms;
  std::vector<std::string> rows;
};

TEST_F(AlarmTable, SortsTheFilledRowsByTheirKey) {
  // In the sum case the keys are 150, 120 and 149, so alarm 3 comes before alarm 2 although its
  // date is 0. In the unsigned case -1 is the largest key and alarm 2 leads. With the states
  // sorted upwards, the alarms of state 1 still run from newest to oldest: 3, then 1.
  const SortCase cases[] = {
      {"date, newest first", 2, 0, {{100, 0, 1}, {300, 0, 1}, {200, 0, 1}}, {"2", "3", "1"}},
      {"date, oldest first", 2, 1, {{100, 0, 1}, {300, 0, 1}, {200, 0, 1}}, {"1", "3", "2"}},
      {"date is date plus time", 2, 0, {{100, 50, 1}, {120, 0, 1}, {0, 149, 1}}, {"1", "3", "2"}},
      {"equal times keep their order", 2, 0, {{5, 0, 1}, {9, 0, 1}, {5, 0, 1}}, {"2", "1", "3"}},
      {"state, highest first, newest within", 3, 0, {{10, 0, 1}, {20, 0, 4}, {30, 0, 1}}, {"2", "3", "1"}},
      {"state, lowest first, newest within", 3, 1, {{10, 0, 1}, {20, 0, 4}, {30, 0, 1}}, {"3", "1", "2"}},
      {"times compare unsigned", 2, 0, {{1, 0, 1}, {-1, 0, 1}}, {"2", "1"}},
      {"static sort 0 is the converter's", 0, 0, {{100, 0, 1}, {300, 0, 1}}, {"1", "2"}},
      {"static sort 1 is the converter's", 1, 0, {{100, 0, 1}, {300, 0, 1}}, {"1", "2"}},
  };
  // Counted up before use: the nine cases take tables 11 to 19.
  int table = 10;
  for (const SortCase& c : cases) {
    makeTable(++table, c.sortBy, c.ascend, c.alarms);
    ALR_sortAlarmTable(static_cast<uint16_t>(table));
    EXPECT_EQ(rows(table, static_cast<int>(c.rows.size())), c.rows) << c.what;
  }
}

TEST_F(AlarmTable, RowsAfterTheFirstEmptyOneAreNeitherReadNorWritten) {
  // Size 5 over four alarms. Row 3 is emptied next, so only rows 1 and 2 are sorted, and alarm 4
  // keeps its row although its date is the newest.
  makeTable(4, 2, 0, {{100, 0, 1}, {300, 0, 1}, {200, 0, 1}, {400, 0, 1}}, 5);
  set("$BS12_atblrow[3].4", "0");
  ALR_sortAlarmTable(4);
  EXPECT_EQ(rows(4, 4), (std::vector<std::string>{"2", "1", "0", "4"}));
}

TEST_F(AlarmTable, MissingSettingsLeaveTheRowsAlone) {
  makeTable(2, 2, 0, {{100, 0, 1}, {300, 0, 1}});
  // Written over the size 2 from makeTable; a sort of both rows would have put alarm 2 first.
  CO_setValue("$BS12_alm_size.2", "1");
  ALR_sortAlarmTable(2);
  EXPECT_EQ(rows(2, 2), (std::vector<std::string>{"1", "2"})) << "one alarm: nothing to sort";
  makeTable(3, 2, -1, {{100, 0, 1}, {300, 0, 1}});
  ALR_sortAlarmTable(3);
  EXPECT_EQ(rows(3, 2), (std::vector<std::string>{"1", "2"})) << "no ascending flag";
}

TEST_F(AlarmTable, DumpShowsEveryTableUpToTheFirstMissingOne) {
  makeTable(1, 2, 0, {{100, 7, 1}, {300, 8, 4}});
  set("$BS128_alr_msg[1].1", "Pump <1> & valve");
  set("$BS12_alm_rowind.1", "0");
  makeTable(3, 2, 0, {{500, 9, 2}});
  ALR_dumpAlarmTables();
  const std::string log = logText();
  const std::string dashes(42, '-');
  // Searched for as one piece, so the order of the lines counts too. The message appears as it was
  // set, with its "<" and "&", and alarm 2, which has no message CO, ends in null without quotes.
  const std::string expected = dashes + "\n" +
                               "$BS12_alm_size.1: '2'\n"
                               "$BS12_alm_rowind.1: '0'\n" +
                               dashes + "\n" +
                               "$BS12_atblrow[1].1: '1'\n"
                               "$BS12_atblrow[2].1: '2'\n"
                               "\n"
                               "$BS8_alr_state[1].1: '1', '100', '7', 'Pump <1> & valve'\n"
                               "$BS8_alr_state[2].1: '4', '300', '8', null\n";
  EXPECT_NE(log.find(expected), std::string::npos) << log;
  EXPECT_EQ(log.find("alm_size.3"), std::string::npos) << "table 2 is missing: table 3 is not reached";

  // Once table 2 is there (empty), table 3 is dumped and table 2 is not.
  set("$BS12_alm_size.2", "0");
  ALR_dumpAlarmTables();
  const std::string again = logText();
  // The values stand in the order state, date, time, message: 2, 500, 9 and no message.
  EXPECT_NE(again.find("$BS8_alr_state[1].3: '2', '500', '9', null\n"), std::string::npos) << again;
  EXPECT_EQ(again.find("alm_size.2"), std::string::npos);
}

}  // namespace
