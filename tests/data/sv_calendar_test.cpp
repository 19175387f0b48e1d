/*
 * Checks the calendar at two levels: the date arithmetic called directly, and the same kind of
 * answers read and written as COs whose names begin with LV_Calendar. A name with a suffix such as
 * _INDCO.k belongs to one object's own calendar, a name without one to the global fields. Date and
 * time parts are written first, then an action turns them into a timestamp, or a timestamp into
 * them. Months count from 0 throughout, so 5 is June.
 */
#include "data/sv_calendar.h"

#include <gtest/gtest.h>

#include <string>

#include "core/datetime.h"
#include "sysco_fixture.h"

namespace {

using datatest::calls;

class CalendarTest : public datatest::SysCoTest {
 protected:
  static void setDate(const char* suffix, int day, int month, int year) {
    std::string s = suffix;
    CO_setValue(("LV_Calendar.day" + s).c_str(), std::to_string(day).c_str());
    CO_setValue(("LV_Calendar.month" + s).c_str(), std::to_string(month).c_str());
    CO_setValue(("LV_Calendar.year" + s).c_str(), std::to_string(year).c_str());
  }
};

// Weeks begin on Monday, and in these cases the January days before week 1 keep the old year's 53.
// For 30 June 2021, week 1 begins on 4 January, 177 days earlier; 177 / 7 gives 25 whole weeks, so
// the result is 26.
TEST_F(CalendarTest, WeekNumbersKeepJanuaryDaysInTheOldYearAndDecemberDaysInTheirs) {
  struct Case {
    int year, month, day, week;
  } const cases[] = {
      {2021, 0, 1, 53},   // Friday: last week of 2020
      {2021, 0, 3, 53},   // Sunday
      {2021, 0, 4, 1},    // Monday
      {2020, 11, 31, 53},
      {2024, 0, 1, 1},    // a Monday
      {2016, 0, 3, 53},   // January 1 a Friday: days 1 to 3 belong to 2015
      {2015, 0, 1, 1},    // Thursday
      {2019, 11, 30, 53}, // not moved into the next year's first week
      {2021, 5, 30, 26},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SV_calendarWeek(c.year, c.month, c.day), c.week) << c.year << "-" << c.month + 1 << "-" << c.day;
}

// The offset counts days and is added to the Monday of the date's own week: 31 December 2021 is a
// Friday, its Monday is the 27th, and 7 days on is 3 January 2022. Day 0 and offset 8 are refused
// with -1 from all three functions.
TEST_F(CalendarTest, WeekStartsCrossMonthsAndYears) {
  struct Case {
    int year, month, day, offset;
    int startDay, startMonth, startYear;
  } const cases[] = {
      {2021, 5, 30, 7, 5, 6, 2021},     // Wednesday 30 June: next week starts Monday 5 July
      {2021, 5, 30, 0, 28, 5, 2021},
      {2021, 5, 30, -7, 21, 5, 2021},
      {2021, 11, 31, 7, 3, 0, 2022},    // into the next year
      {2021, 0, 1, 0, 28, 11, 2020},    // Friday 1 January: its week began in December
      {2024, 2, 1, -7, 19, 1, 2024},    // leap February
      {2021, 5, 0, 0, -1, -1, -1},
      {2021, 5, 10, 8, -1, -1, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SV_weekStartDay(c.year, c.month, c.day, c.offset), c.startDay) << c.day << " " << c.offset;
    EXPECT_EQ(SV_weekStartMonth(c.year, c.month, c.day, c.offset), c.startMonth) << c.day << " " << c.offset;
    EXPECT_EQ(SV_weekStartYear(c.year, c.month, c.day, c.offset), c.startYear) << c.day << " " << c.offset;
  }
}

TEST_F(CalendarTest, ObjectCalendarsReadTheirDateFromCos) {
  setDate("_INDCO.k", 1, 0, 2021);
  EXPECT_EQ(value("LV_Calendar.Cweek_INDCO.k"), "53");
  setDate("_INDCO.k", 4, 0, 2021);
  EXPECT_EQ(value("LV_Calendar.Cweek_INDCO.k"), "1");
  // 1 January 2021 is a Friday, weekday 5; the day written above, the 4th, plays no part.
  EXPECT_EQ(value("LV_Calendar.Wday1InMonth_INDCO.k"), "5");
  EXPECT_EQ(value("LV_Calendar.daysInMonthBefore_INDCO.k"), "31");

  setDate("_INDCO.k", 1, 1, 2024);
  EXPECT_EQ(value("LV_Calendar.daysInMonth_INDCO.k"), "29");
  setDate("_INDCO.k", 30, 5, 2021);
  EXPECT_EQ(value("LV_Calendar.Cweek.nextStartDay_INDCO.k"), "5");
  EXPECT_EQ(value("LV_Calendar.Cweek.nextStartMonth_INDCO.k"), "6");

  // Outside 1970..2100 only the month lengths answer.
  setDate("_INDCO.k", 1, 1, 1969);
  EXPECT_EQ(value("LV_Calendar.Cweek_INDCO.k"), "");
  EXPECT_EQ(value("LV_Calendar.daysInMonth_INDCO.k"), "28");
  // Without COs: 1 January 1970, a Thursday.
  EXPECT_EQ(value("LV_Calendar.Wday1InMonth_INDCO.none"), "4");
  // Items that are not answered are stored COs.
  CO_setValue("LV_Calendar.note_INDCO.k", "kept");
  EXPECT_EQ(value("LV_Calendar.note_INDCO.k"), "kept");
}

TEST_F(CalendarTest, ObjectTimestampsRoundTrip) {
  setDate("_INDCO.t", 4, 0, 2021);
  CO_setValue("LV_Calendar.time_INDCO.t", "10:20:30");
  CO_setValue("LV_Calendar.action_INDCO.t", "SET_TS");
  // Midnight of 4 January 2021 UTC is 1609718400; 10:20:30 adds 37230 seconds.
  EXPECT_EQ(value("LV_Calendar.timestamp_INDCO.t"), "1609755630");

  // Nothing else is written under this suffix, so the date parts read below come from GET_TS.
  CO_setValue("LV_Calendar.timestamp_INDCO.u", "1625054400");  // 30 June 2021 12:00 UTC
  CO_setValue("LV_Calendar.action_INDCO.u", "GET_TS");
  EXPECT_EQ(value("LV_Calendar.day_INDCO.u"), "30");
  EXPECT_EQ(value("LV_Calendar.month_INDCO.u"), "5");
  EXPECT_EQ(value("LV_Calendar.year_INDCO.u"), "2021");
  EXPECT_EQ(value("LV_Calendar.wday_INDCO.u"), "3");
  EXPECT_EQ(value("LV_Calendar.hour_INDCO.u"), "12");
  EXPECT_EQ(value("LV_Calendar.minute_INDCO.u"), "00");
}

TEST_F(CalendarTest, GlobalFieldsParseAmPmAndConvertTimestamps) {
  struct Case {
    const char* time;
    const char* hour;
    const char* minute;
    const char* second;
  } const cases[] = {
      {"12:30:15 AM", "00", "30", "15"},
      {"1:05:07 pm", "13", "05", "07"},
      {"12:00:00 P.M.", "12", "00", "00"},
      {"7:45", "07", "45", "00"},
      {"23:59:58", "23", "59", "58"},
  };
  // Hour 12 is the special case: AM turns it into 00 and PM leaves it, while 1 PM becomes 13.
  // Missing seconds, as in 7:45, read as 00.
  for (const Case& c : cases) {
    CO_setValue("LV_Calendar.time", c.time);
    EXPECT_EQ(value("LV_Calendar.hour"), c.hour) << c.time;
    EXPECT_EQ(value("LV_Calendar.minute"), c.minute) << c.time;
    EXPECT_EQ(value("LV_Calendar.second"), c.second) << c.time;
  }
  CO_setValue("LV_Calendar.time", "11:30 PM");  // four items do not scan: the fields stay
  EXPECT_EQ(value("LV_Calendar.hour"), "23");

  CO_setValue("LV_Calendar.day", "4");
  CO_setValue("LV_Calendar.month", "0");
  CO_setValue("LV_Calendar.year", "2021");
  CO_setValue("LV_Calendar.time", "10:20:30");
  CO_setValue("LV_Calendar.action", "SET_TS");
  EXPECT_EQ(value("LV_Calendar.timestamp"), "1609755630");
  EXPECT_EQ(value("LV_Calendar.daysInMonth"), "31");

  CO_setValue("LV_Calendar.timestamp", "1625054400");
  CO_setValue("LV_Calendar.action", "GET_TS");
  EXPECT_EQ(value("LV_Calendar.day"), "30");
  EXPECT_EQ(value("LV_Calendar.wday"), "3");
  // Day of the year counted from 0: January to May 2021 have 151 days, and 29 June days come
  // before the 30th.
  EXPECT_EQ(value("LV_Calendar.yday"), "180");
  EXPECT_EQ(value("LV_Calendar.time"), "12:00:00");
  CO_setValue("LV_Calendar.wday", "0");  // read-only
  EXPECT_EQ(value("LV_Calendar.wday"), "3");
}

TEST_F(CalendarTest, WritesDuringTheInitialValueLoadAreIgnored) {
  CO_setInitialValueLoad(1);
  CO_setValue("LV_Calendar.day", "9");
  CO_setInitialValueLoad(0);
  // 00 is the state the calendar reset in SetUp leaves, so a write that got through would show
  // here.
  EXPECT_EQ(value("LV_Calendar.day"), "00");
}

}  // namespace
