/*
 * Checks the calendar arithmetic, the 36 numbered date and time layouts, their parsers and the
 * strftime-like time stamps. Expected values come from the C library (timegm, gmtime_r, strftime)
 * or from fixed texts, and round trips carry an instant through break-down, formatting, parsing
 * and back to seconds. Two pieces of process-wide state matter: the local-time flag, which the
 * fixture resets around each test, and the TZ variable, which a TimeZone object changes for its
 * own life. As in the C library, tm_year counts from 1900 and tm_mon from 0.
 */
#include "core/datetime.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

// Sets TZ for the object's life and puts the old value back afterwards.
class TimeZone {
 public:
  // TZ belongs to the whole process, so no other thread may use local time while this runs. The
  // old value is copied into a string, because the pointer from getenv may become invalid once
  // setenv changes the variable. tzset makes the C library take up the new zone.
  explicit TimeZone(const char* tz) {
    const char* old = std::getenv("TZ");
    hadOld_ = old != nullptr;
    if (hadOld_) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  // A variable that was not set before is removed again; setting it to an empty string would be a
  // different state.
  ~TimeZone() {
    if (hadOld_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  // A copy would restore the variable a second time, possibly in the middle of another object's
  // life.
  TimeZone(const TimeZone&) = delete;
  TimeZone& operator=(const TimeZone&) = delete;

 private:
  bool hadOld_ = false;
  std::string old_;
};

// Takes the month as 1 to 12, unlike tm_mon. timegm ignores TZ, so the expected values hold inside
// a TimeZone scope too.
int64_t utcSeconds(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return static_cast<int64_t>(timegm(&tm));
}

std::tm utcTm(int64_t seconds) {
  std::tm tm{};
  const time_t t = static_cast<time_t>(seconds);
  gmtime_r(&t, &tm);
  return tm;
}

// Also checks on each call that the returned length matches the text, so tests that use it need
// not repeat that.
std::string formatDateTime(const std::tm& tm, int layout) {
  char out[DT_TEXT_SIZE];
  const int32_t n = DT_formatDateTime(out, sizeof out, tm, layout);
  EXPECT_EQ(n, static_cast<int32_t>(std::strlen(out))) << "layout " << layout;
  return out;
}

// The last flag says whether the value is in milliseconds or in seconds. The returned pointer
// becomes a string here, so a call that yields null must bypass this helper.
std::string formatTimestamp(const char* format, const char* value, bool utc, bool ms) {
  char out[128];
  return DT_formatTimestamp(out, format, value, sizeof out, utc ? 1 : 0, ms ? 1 : 0);
}

// Tests may leave the local-time flag set, since the reset here keeps it from reaching the next
// one.
class DateTimeTest : public ::testing::Test {
 protected:
  void SetUp() override { DT_reset(); }
  void TearDown() override { DT_reset(); }
};

// ---- calendar ----------------------------------------------------------------

TEST_F(DateTimeTest, LeapYearsAndMonthLengths) {
  struct YearCase {
    int32_t year;
    int32_t leap;
  };
  for (const YearCase& c : std::vector<YearCase>{
           {1600, 1}, {1900, 0}, {1970, 0}, {2000, 1}, {2023, 0}, {2024, 1}, {2100, 0}, {2400, 1}}) {
    EXPECT_EQ(DT_isLeapYear(c.year), c.leap) << c.year;
    // 59 is the number of days before March in a common year; the function adds one in a leap
    // year, giving 60 for 2024 and 59 for 2100.
    EXPECT_EQ(DT_addLeapDay(c.year, 59), 59 + c.leap) << c.year;
  }

  struct MonthCase {
    int32_t year, month, days;
  };
  // Months count from 0, and values outside 0 to 11 carry into the neighbouring years: month 13 of
  // 2023 is February 2024 with 29 days, and month -11 of 2025 is the same month.
  for (const MonthCase& c : std::vector<MonthCase>{
           {2024, 0, 31},
           {2024, 1, 29},
           {2023, 1, 28},
           {2100, 1, 28},
           {2000, 1, 29},
           {124, 1, 29},   // years since 1900
           {123, 1, 28},
           {2024, 3, 30},
           {2024, 11, 31},
           {2024, 12, 31},  // January 2025
           {2023, 13, 29},  // February 2024
           {2024, -1, 31},  // December 2023
           {2025, -11, 29}, // February 2024
       }) {
    EXPECT_EQ(DT_monthSeconds(c.year, c.month), c.days * 86400) << c.year << "/" << c.month;
  }
}

TEST_F(DateTimeTest, IsoWeekNumberMatchesStrftimeForEveryDayFrom1900To2100) {
  // 3 January 2021 is a Sunday and still belongs to the last week of 2020; week 1 starts on the
  // Monday after it.
  EXPECT_EQ(DT_isoWeekNumber(2021, 0, 3), 53);
  EXPECT_EQ(DT_isoWeekNumber(2021, 0, 4), 1);
  EXPECT_EQ(DT_isoWeekNumber(2024, 11, 30), 1);  // Monday of week 1 of 2025
  EXPECT_EQ(DT_isoWeekNumber(2026, 11, 31), 53);

  const int64_t first = utcSeconds(1900, 1, 1);
  const int64_t last = utcSeconds(2100, 12, 31);
  int mismatches = 0;
  for (int64_t t = first; t <= last; t += 86400) {
    const std::tm tm = utcTm(t);
    char expected[8];
    std::strftime(expected, sizeof expected, "%V", &tm);
    const int32_t week = DT_isoWeekNumber(tm.tm_year + 1900, tm.tm_mon, tm.tm_mday);
    // The counter goes up just for a mismatch, thanks to the short circuit, and after five of them
    // no more details are printed. Otherwise a broken rule could report over 73,000 days.
    if (week != std::atoi(expected) && ++mismatches <= 5) {
      ADD_FAILURE() << tm.tm_year + 1900 << "-" << tm.tm_mon + 1 << "-" << tm.tm_mday << ": " << week
                    << " instead of " << expected;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST_F(DateTimeTest, TmToSecondsEqualsTimegm) {
  struct Fields {
    int year, mon, mday, hour, min, sec;
  };
  // The out-of-range fields must carry as timegm does it: day 0 of March 2024 is 29 February, and
  // day 400 of January 2024 is 3 February 2025.
  const std::vector<Fields> spread = {
      {70, 0, 1, 0, 0, 0},       {70, 0, 1, 0, 0, 1},        {100, 1, 29, 12, 0, 0},  {124, 1, 29, 23, 59, 59},
      {124, 2, 1, 0, 0, 0},      {138, 0, 19, 3, 14, 7},     {138, 0, 19, 3, 14, 8},  {200, 1, 28, 23, 59, 59},
      {200, 2, 1, 0, 0, 0},      {500, 1, 29, 0, 0, 0},      {8099, 11, 31, 23, 59, 59},
      // fields out of range carry over
      {124, 12, 1, 0, 0, 0},     {124, 14, 31, 0, 0, 0},     {124, -1, 1, 0, 0, 0},   {124, 2, 0, 0, 0, 0},
      {124, 0, 1, 24, 60, 60},   {124, 0, 1, -1, 0, 0},      {124, 0, 400, 0, 0, 0},  {124, 0, 1, 0, 0, 100000},
  };
  for (const Fields& f : spread) {
    std::tm tm{};
    tm.tm_year = f.year;
    tm.tm_mon = f.mon;
    tm.tm_mday = f.mday;
    tm.tm_hour = f.hour;
    tm.tm_min = f.min;
    tm.tm_sec = f.sec;
    // timegm normalises the structure it is given, so it works on a copy and the original fields
    // stay available for the message.
    std::tm copy = tm;
    EXPECT_EQ(DT_tmToSeconds(tm), static_cast<int64_t>(timegm(&copy)))
        << f.year + 1900 << "-" << f.mon + 1 << "-" << f.mday << " " << f.hour << ":" << f.min << ":" << f.sec;
  }
  // Every broken-down second from 1970 to 9999 in coarse, uneven steps.
  for (int64_t t = 0; t < utcSeconds(9999, 12, 31); t += 7919993) {
    // The step is 91 days, 15 hours, 59 minutes and 53 seconds, so the time of day shifts from
    // sample to sample along with the date.
    ASSERT_EQ(DT_tmToSeconds(utcTm(t)), t);
  }
}

// A tm_year of 0 is not taken as 1900, which would give a large negative number. The result is the
// plain length, here 172800 + 14706 = 187506 seconds.
TEST_F(DateTimeTest, TmToSecondsOfAYearlessTimeIsItsDuration) {
  // Durations are parsed into a zeroed time whose day of month is days + 1.
  std::tm tm{};
  tm.tm_mday = 3;
  tm.tm_hour = 4;
  tm.tm_min = 5;
  tm.tm_sec = 6;
  EXPECT_EQ(DT_tmToSeconds(tm), 2 * 86400 + 4 * 3600 + 5 * 60 + 6);
}

// ---- conversions by the local-time flag ------------------------------------------

TEST_F(DateTimeTest, BreakDownAndMakeTimeFollowTheLocalTimeFlag) {
  TimeZone tz("Europe/Berlin");
  struct Case {
    int64_t t;
    int localHour;  // Berlin
    int localIsDst;
  };
  // The first four instants surround the Berlin clock changes. In March 01:59:59 is followed by
  // 03:00:00, and in October the hour 2 occurs twice, told apart by tm_isdst. The others lie
  // before 1970 or after 2038, where a 32-bit time would fail.
  const std::vector<Case> cases = {
      {utcSeconds(2024, 3, 31, 0, 59, 59), 1, 0},  {utcSeconds(2024, 3, 31, 1, 0, 0), 3, 1},
      {utcSeconds(2024, 10, 27, 0, 30, 0), 2, 1},  {utcSeconds(2024, 10, 27, 1, 30, 0), 2, 0},
      {utcSeconds(1960, 6, 15, 12, 0, 0), 13, 0},  {utcSeconds(2050, 7, 1, 12, 0, 0), 14, 1},
      {utcSeconds(2100, 12, 31, 23, 0, 0), 0, 0},
  };
  for (const Case& c : cases) {
    DT_setLocalTime(0);
    std::tm* utc = DT_breakDownTime(c.t);
    ASSERT_NE(utc, nullptr);
    EXPECT_EQ(utc->tm_hour, utcTm(c.t).tm_hour) << c.t;
    // The way back in UTC is checked from 1970 on; the 1960 instant is converted back in local
    // time only.
    if (c.t >= 0) {
      std::tm copy = *utc;
      EXPECT_EQ(DT_makeTime(copy), c.t) << c.t;
    }

    DT_setLocalTime(1);
    std::tm* local = DT_breakDownTime(c.t);
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(local->tm_hour, c.localHour) << c.t;
    EXPECT_EQ(local->tm_isdst, c.localIsDst) << c.t;
    // The copy keeps the tm_isdst of the break-down, and this is what sends the two October
    // instants with local time 02:30 back to different seconds.
    std::tm copy = *local;
    EXPECT_EQ(DT_makeTime(copy), c.t) << c.t;
  }
}

TEST_F(DateTimeTest, MakeTimeInUtcTurnsMinusOneIntoZeroAndBreakDownRejectsHugeYears) {
  std::tm tm{};
  tm.tm_year = 70;
  tm.tm_mday = 1;
  // One second before 1970 is -1, the value mktime also uses for failure, so DT_makeTime reports 0
  // while DT_tmToSeconds keeps the exact number.
  tm.tm_sec = -1;
  EXPECT_EQ(DT_tmToSeconds(tm), -1);
  EXPECT_EQ(DT_makeTime(tm), 0);
  // The year of this instant does not fit into the int field tm_year, so the answer is null in
  // either mode and callers must check for it.
  EXPECT_EQ(DT_breakDownTime(INT64_MAX), nullptr);
  DT_setLocalTime(1);
  EXPECT_EQ(DT_breakDownTime(INT64_MAX), nullptr);
}

// ---- layouts ----------------------------------------------------------------------

struct LayoutCase {
  int layout;
  const char* morning;  // 2024-03-05 07:08:09, day of year 64
  const char* evening;  // 2009-12-31 23:59:58, day of year 364
};

// Each entry stands at the index equal to its layout number, which lets the fallback test use
// entry 0. Layouts 22, 24 and 29 take days from the zero-based day of the year. For the morning,
// layout 24 counts 64 * 1440 + 7 * 60 + 8 = 92588 minutes. Layouts 28 and 35 end in a blank with
// no time behind it.
const LayoutCase kLayoutTexts[] = {
    {0, "05.03.2024 07:08:09", "31.12.2009 23:59:58"},
    {1, "2024.03.05 7:08:09 AM", "2009.12.31 11:59:58 PM"},
    {2, "05.03.24 07:08:09", "31.12.09 23:59:58"},
    {3, "24.03.05 7:08:09 AM", "09.12.31 11:59:58 PM"},
    {4, "05-03-2024 07:08:09", "31-12-2009 23:59:58"},
    {5, "2024-03-05 07:08:09", "2009-12-31 23:59:58"},
    {6, "05-03-24 07:08:09", "31-12-09 23:59:58"},
    {7, "24-03-05 07:08:09", "09-12-31 23:59:58"},
    {8, "05/03/2024 07:08:09", "31/12/2009 23:59:58"},
    {9, "2024/03/05 07:08:09", "2009/12/31 23:59:58"},
    {10, "05/03/24 07:08:09", "31/12/09 23:59:58"},
    {11, "24/03/05 07:08:09", "09/12/31 23:59:58"},
    {12, "3/5/2024 7:08:09 AM", "12/31/2009 11:59:58 PM"},
    {13, "3/5/24 7:08:09 AM", "12/31/09 11:59:58 PM"},
    {14, "05.03.2024 07:08", "31.12.2009 23:59"},
    {15, "05.03.2024", "31.12.2009"},
    {16, "05.03.24 07:08", "31.12.09 23:59"},
    {17, "05.03.24", "31.12.09"},
    {18, "07:08:09", "23:59:58"},
    {19, "7:08:09 AM", "11:59:58 PM"},
    {20, "07:08", "23:59"},
    {21, "7:08 AM", "11:59 PM"},
    {22, "64-07:08:09", "364-23:59:58"},
    {23, "TOD#07:08:09", "TOD#23:59:58"},
    {24, "T#92588m9s", "T#525599m58s"},
    {25, "05-03-2024", "31-12-2009"},
    {26, "D#2024-03-05", "D#2009-12-31"},
    {27, "DT#2024-03-05 07:08:09", "DT#2009-12-31 23:59:58"},
    {28, "2024-03-05 ", "2009-12-31 "},
    {29, "64-07:08", "364-23:59"},
    {30, "05-03-2024 07:08", "31-12-2009 23:59"},
    {31, "2024-03-05 07:08", "2009-12-31 23:59"},
    {32, "05/03/2024 07:08", "31/12/2009 23:59"},
    {33, "2024/03/05 07:08", "2009/12/31 23:59"},
    {34, "2024.03.05 07:08", "2009.12.31 23:59"},
    {35, "2024.03.05 ", "2009.12.31 "},
};

TEST_F(DateTimeTest, EveryLayoutFormatsDateBlankAndTime) {
  const std::tm morning = utcTm(utcSeconds(2024, 3, 5, 7, 8, 9));
  const std::tm evening = utcTm(utcSeconds(2009, 12, 31, 23, 59, 58));
  for (const LayoutCase& c : kLayoutTexts) {
    EXPECT_EQ(formatDateTime(morning, c.layout), c.morning) << "layout " << c.layout;
    EXPECT_EQ(formatDateTime(evening, c.layout), c.evening) << "layout " << c.layout;

    // The date and time formatters give the two halves on their own.
    char date[DT_TEXT_SIZE];
    char time[DT_TEXT_SIZE];
    const int32_t dateLength = DT_formatDate(date, sizeof date, morning, c.layout);
    const int32_t timeLength = DT_formatTime(time, sizeof time, morning, c.layout);
    EXPECT_EQ(dateLength, static_cast<int32_t>(std::strlen(date)));
    EXPECT_EQ(timeLength, static_cast<int32_t>(std::strlen(time)));
    const std::string full = c.morning;
    // The date must be the start of the full text and the time its end. A layout without one of
    // them yields an empty half, which matches trivially.
    EXPECT_EQ(full.substr(0, std::strlen(date)), date) << "layout " << c.layout;
    EXPECT_EQ(full.substr(full.size() - std::strlen(time)), time) << "layout " << c.layout;
  }
  // Unknown numbers are layout 0.
  EXPECT_EQ(formatDateTime(morning, 36), kLayoutTexts[0].morning);
  EXPECT_EQ(formatDateTime(morning, -1), kLayoutTexts[0].morning);
}

TEST_F(DateTimeTest, TwelveHourClockAndDurations) {
  struct Case {
    int64_t seconds;
    int layout;
    const char* text;
  };
  // Hours 0 and 12 both show as 12 on the twelve-hour clock. Layout 24 has no unit above minutes
  // and leaves out zero parts, so 3725 seconds are 62m5s and 120 seconds are 2m, but zero is still
  // written as 0s. Layouts 22 and 29 drop the day prefix when there are no whole days.
  const std::vector<Case> cases = {
      {0, 19, "12:00:00 AM"},         {12 * 3600, 19, "12:00:00 PM"},       {13 * 3600 + 60, 21, "1:01 PM"},
      {0, 24, "T#0s"},                {90, 24, "T#1m30s"},                  {120, 24, "T#2m"},
      {3600, 24, "T#60m"},            {3725, 24, "T#62m5s"},                {86400 + 1, 24, "T#1440m1s"},
      {0, 22, "00:00:00"},            {86400 + 3723, 22, "1-01:02:03"},     {3723, 29, "01:02"},
      {24 * 86400 + 60, 29, "24-00:01"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatDateTime(utcTm(c.seconds), c.layout), c.text) << c.seconds << " in layout " << c.layout;
  }
}

TEST_F(DateTimeTest, FormattersStayInsideTheBufferWhateverTheFields) {
  // The extreme values give very wide numbers, INT_MIN taking 11 characters with its sign, and
  // they also try the arithmetic on hours, months and days.
  std::tm wild{};
  wild.tm_year = INT_MAX;
  wild.tm_mon = INT_MIN;
  wild.tm_mday = INT_MIN;
  wild.tm_hour = INT_MAX;
  wild.tm_min = INT_MIN;
  wild.tm_sec = INT_MIN;
  wild.tm_yday = INT_MAX;
  for (int layout = 0; layout < 36; ++layout) {
    char big[DT_TEXT_SIZE];
    const int32_t n = DT_formatDateTime(big, sizeof big, wild, layout);
    EXPECT_EQ(n, static_cast<int32_t>(std::strlen(big))) << layout;
    // A cut text would fill the buffer up to its last byte before the terminator, so a shorter
    // length proves that DT_TEXT_SIZE was enough.
    EXPECT_LT(static_cast<size_t>(n), sizeof big - 1) << layout;  // nothing was cut

    char small[8];
    std::memset(small, 'x', sizeof small);
    // The formatter is told 6 although the array has 8 bytes: five characters and the terminator
    // may be written, and the byte at index 6 must keep its 'x'.
    const int32_t m = DT_formatDateTime(small, 6, wild, layout);
    EXPECT_LE(m, 5) << layout;
    EXPECT_EQ(m, static_cast<int32_t>(std::strlen(small))) << layout;
    EXPECT_EQ(small[6], 'x') << layout;
  }
}

// Formats instants around both daylight-saving changes, parses the texts back and
// converts them again, in UTC and in Berlin, with the flag off and on.
TEST_F(DateTimeTest, EveryLayoutRoundTripsAcrossDaylightSavingChanges) {
  const int64_t instants[] = {
      utcSeconds(2024, 3, 31, 0, 59, 59),  // Berlin 01:59:59 CET
      utcSeconds(2024, 3, 31, 1, 0, 0),    // 03:00:00 CEST
      utcSeconds(2024, 3, 31, 1, 30, 5),
      utcSeconds(2024, 10, 27, 0, 30, 0),  // 02:30:00 CEST
      utcSeconds(2024, 10, 27, 1, 30, 0),  // 02:30:00 CET again
      utcSeconds(2024, 10, 27, 2, 0, 0),   // 03:00:00 CET
      utcSeconds(2050, 3, 27, 1, 0, 0),    // 03:00:00 CEST
      utcSeconds(2050, 10, 30, 1, 30, 0),  // 02:30:00 CET
      utcSeconds(1960, 6, 15, 12, 34, 56),
      utcSeconds(2100, 2, 28, 23, 59, 59),
  };
  for (const char* zone : {"UTC", "Europe/Berlin"}) {
    TimeZone tz(zone);
    for (int32_t flag : {0, 1}) {
      DT_setLocalTime(flag);
      for (int64_t t : instants) {
        const std::tm* broken = DT_breakDownTime(t);
        ASSERT_NE(broken, nullptr);
        // Kept by value, because DT_breakDownTime is called again further down and the pointer is
        // not owned here.
        const std::tm when = *broken;
        for (int layout = 0; layout < 36; ++layout) {
          if (layout == 22 || layout == 24 || layout == 29) continue;  // durations, below
          const std::string text = formatDateTime(when, layout);
          SCOPED_TRACE(std::string(zone) + " flag " + std::to_string(flag) + " layout " + std::to_string(layout) +
                       ": '" + text + "'");
          // Starts from a valid date, 1 January 1999, so that layouts with a time alone leave
          // usable date fields behind.
          std::tm parsed{};
          parsed.tm_year = 99;
          parsed.tm_mday = 1;
          ASSERT_EQ(DT_parseDateTime(parsed, text.c_str(), layout), 1);
          // -1 leaves the choice between summer and winter time to the later conversion, since the
          // text does not say which one applies.
          EXPECT_EQ(parsed.tm_isdst, -1);

          const bool hasDate = layout < 18 || (layout > 23 && layout != 29);
          // A text without the four-digit year is taken as one with a two-digit year. It is also
          // true for layouts with no date at all, where the value is not used.
          const bool shortYear = std::strstr(text.c_str(), std::to_string(when.tm_year + 1900).c_str()) == nullptr;
          const bool hasTime = layout != 15 && layout != 17 && layout != 25 && layout != 26 && layout != 28 &&
                               layout != 35;
          // Two different colon positions mean hours, minutes and seconds; in "07:08" the first
          // colon is also the last.
          const bool hasSeconds = hasTime && text.size() >= 3 && text.find(':') != text.rfind(':');
          if (hasDate) {
            // Two-digit years are read as 20yy, so 1960 comes back as 2060, a tm_year of 160, and
            // 2100 comes back as 2000. Such texts are therefore left out of the conversion back to
            // the instant.
            const int expectedYear = shortYear ? 100 + (when.tm_year + 1900) % 100 : when.tm_year;
            EXPECT_EQ(parsed.tm_year, expectedYear);
            EXPECT_EQ(parsed.tm_mon, when.tm_mon);
            EXPECT_EQ(parsed.tm_mday, when.tm_mday);
          }
          if (hasTime) {
            EXPECT_EQ(parsed.tm_hour, when.tm_hour);
            EXPECT_EQ(parsed.tm_min, when.tm_min);
            EXPECT_EQ(parsed.tm_sec, hasSeconds ? when.tm_sec : 0);
          }
          // Full date and time with seconds convert back to the very instant, except
          // that the repeated hour of October may come back as either of its passes.
          if (hasDate && hasTime && hasSeconds && !shortYear && (flag == 1 || t >= 0)) {
            const int64_t back = DT_makeTime(parsed);
            if (back != t) {
              // Outside the repeated hour two instants 3600 seconds apart have different texts, so
              // formatting the result again catches a plain one-hour error.
              EXPECT_EQ(std::llabs(back - t), 3600) << "only the repeated hour may differ";
              const std::tm* again = DT_breakDownTime(back);
              ASSERT_NE(again, nullptr);
              EXPECT_EQ(formatDateTime(*again, layout), text);
            }
          }
        }
      }
    }
  }
}

TEST_F(DateTimeTest, DurationLayoutsRoundTrip) {
  // The last value, 24 days and 23:59:59, lies at the upper end: a day count of 25 is rejected by
  // the parser for layout 22.
  const int64_t durations[] = {0, 1, 59, 90, 3599, 3725, 86399, 86400, 86400 + 3723, 24 * 86400 + 86399};
  for (int64_t seconds : durations) {
    const std::tm* broken = DT_breakDownTime(seconds);  // UTC, as the display formats do
    ASSERT_NE(broken, nullptr);
    const std::tm when = *broken;
    for (int layout : {22, 24, 29}) {
      const std::string text = formatDateTime(when, layout);
      std::tm parsed{};
      // With year 0 and day 1 the structure stands for a duration of zero, the form in which
      // DT_tmToSeconds counts elapsed time. The parser then sets the day to days + 1.
      parsed.tm_mday = 1;
      ASSERT_EQ(DT_parseDateTime(parsed, text.c_str(), layout), 1) << text;
      // Layout 29 has no seconds, so 3725 comes back as 3720.
      const int64_t expected = layout == 29 ? seconds - seconds % 60 : seconds;
      EXPECT_EQ(DT_tmToSeconds(parsed), expected) << text;
    }
  }
}

// ---- parsing ----------------------------------------------------------------------

enum class Parser { Date, Time, DateTime };

int32_t runParser(Parser parser, std::tm& tm, const char* text, int layout) {
  switch (parser) {
    case Parser::Date: return DT_parseDate(tm, text, layout);
    case Parser::Time: return DT_parseTime(tm, text, layout);
    case Parser::DateTime: return DT_parseDateTime(tm, text, layout);
  }
  // Neither 0 nor 1, so a value outside the enumeration would fail in both kinds of test.
  return -1;
}

// Fields that a parser leaves alone keep these values.
std::tm presetTm() {
  std::tm tm{};
  tm.tm_year = 99;  // 1999
  tm.tm_mon = 6;    // July
  tm.tm_mday = 17;
  tm.tm_hour = 17;
  tm.tm_min = 17;
  tm.tm_sec = 17;
  // Set to 0 so that the -1 written by a successful parse, or its absence after a failed one, is
  // visible.
  tm.tm_isdst = 0;
  return tm;
}

TEST_F(DateTimeTest, ParsersReadTheirLayouts) {
  struct Case {
    Parser parser;
    int layout;
    const char* text;
    int year, month, day, hour, minute, second;
  };
  // Layouts with a four-digit year accept two digits but then keep the preset year, 1999. Parsing
  // a day count stores days + 1, so "3-04:05:06" gives day 4, while a text without the prefix
  // leaves the day alone. In layout 24 just the units present are stored and nothing carries over:
  // "90s" sets tm_sec to 90. An hour of 0 with PM stays 0 here. A parser whose half is missing
  // from the layout succeeds whatever the text says.
  const std::vector<Case> cases = {
      {Parser::DateTime, 2, "05.03.24 07:08:09", 2024, 3, 5, 7, 8, 9},
      {Parser::DateTime, 0, "2024.03.05 07:08:09", 2024, 3, 5, 7, 8, 9},  // year first
      {Parser::DateTime, 0, "05.03.24 07:08:09", 1999, 3, 5, 7, 8, 9},    // no century: year kept
      {Parser::DateTime, 5, "24-03-05 07:08:09", 1999, 3, 5, 7, 8, 9},
      {Parser::DateTime, 3, "24.03.05 7:08:09 PM", 2024, 3, 5, 19, 8, 9},
      {Parser::DateTime, 12, "3/5/2024 12:08:09 AM", 2024, 3, 5, 0, 8, 9},
      {Parser::DateTime, 13, "12/31/09 12:00:00 PM", 2009, 12, 31, 12, 0, 0},
      {Parser::DateTime, 16, "29.02.24 07:08", 2024, 2, 29, 7, 8, 0},
      {Parser::DateTime, 17, "05.03.24", 2024, 3, 5, 17, 17, 17},
      {Parser::DateTime, 26, "D#2024-03-05", 2024, 3, 5, 17, 17, 17},
      {Parser::DateTime, 26, "2024-03-05", 2024, 3, 5, 17, 17, 17},
      {Parser::DateTime, 27, "DT#2024-03-05 07:08:09", 2024, 3, 5, 7, 8, 9},
      {Parser::DateTime, 28, "2024-03-05 ", 2024, 3, 5, 17, 17, 17},
      {Parser::DateTime, 35, "2024.03.05", 2024, 3, 5, 17, 17, 17},
      {Parser::DateTime, 18, "07:08:09", 1999, 7, 17, 7, 8, 9},
      {Parser::Date, 0, "29.2.2000", 2000, 2, 29, 17, 17, 17},
      {Parser::Date, 18, "not a date", 1999, 7, 17, 17, 17, 17},
      {Parser::Date, 22, "", 1999, 7, 17, 17, 17, 17},
      {Parser::Time, 15, "not a time", 1999, 7, 17, 17, 17, 17},
      {Parser::Time, 19, "12:30:00 am", 1999, 7, 17, 0, 30, 0},
      {Parser::Time, 19, "12:30:00 PM", 1999, 7, 17, 12, 30, 0},
      {Parser::Time, 19, "1:30:00 p.m.", 1999, 7, 17, 13, 30, 0},
      {Parser::Time, 19, "1:30:00 A.M.", 1999, 7, 17, 1, 30, 0},
      {Parser::Time, 19, "0:30:00 PM", 1999, 7, 17, 0, 30, 0},
      {Parser::Time, 21, "7:05 PM", 1999, 7, 17, 19, 5, 0},
      {Parser::Time, 23, "TOD#07:08:09", 1999, 7, 17, 7, 8, 9},
      {Parser::Time, 23, "07:08", 1999, 7, 17, 7, 8, 0},
      {Parser::Time, 22, "3-04:05:06", 1999, 7, 4, 4, 5, 6},
      {Parser::Time, 22, "04:05", 1999, 7, 17, 4, 5, 0},
      {Parser::Time, 29, "24-23:59", 1999, 7, 25, 23, 59, 0},
      {Parser::Time, 24, "T#1h2m3s", 1999, 7, 17, 1, 2, 3},
      {Parser::Time, 24, "t#2d", 1999, 7, 3, 17, 17, 17},
      {Parser::Time, 24, "90s", 1999, 7, 17, 17, 17, 90},
      {Parser::Time, 24, "T#1h_30m", 1999, 7, 17, 1, 30, 17},
      {Parser::Time, 24, "T#", 1999, 7, 17, 17, 17, 17},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("layout ") + std::to_string(c.layout) + " '" + c.text + "'");
    std::tm tm = presetTm();
    ASSERT_EQ(runParser(c.parser, tm, c.text, c.layout), 1);
    EXPECT_EQ(tm.tm_year + 1900, c.year);
    EXPECT_EQ(tm.tm_mon + 1, c.month);
    EXPECT_EQ(tm.tm_mday, c.day);
    EXPECT_EQ(tm.tm_hour, c.hour);
    EXPECT_EQ(tm.tm_min, c.minute);
    EXPECT_EQ(tm.tm_sec, c.second);
    EXPECT_EQ(tm.tm_isdst, -1);
  }
}

TEST_F(DateTimeTest, MalformedTextsAreRejectedAndChangeNothing) {
  struct Case {
    Parser parser;
    int layout;
    const char* text;
  };
  // Several texts fail late, such as a valid date followed by garbage, which shows that fields
  // read before the error must not be stored. Calendar checks depend on the year, so 29 February
  // is refused for 2023. Durations need a known unit behind each whole number, and numbers too
  // large for an int are refused instead of wrapping.
  const std::vector<Case> cases = {
      {Parser::DateTime, 5, "24-03-05 07:08"},  // seconds required
      {Parser::DateTime, 0, "05.03.2024"},      // no blank
      {Parser::DateTime, 0, ""},
      {Parser::DateTime, 0, "garbage text"},
      {Parser::DateTime, 0, "05.03.2024 garbage"},
      {Parser::DateTime, 27, "DT#2024-03-05"},
      {Parser::Date, 0, "05.03"},
      {Parser::Date, 0, "32.01.2024"},
      {Parser::Date, 0, "30.02.2024"},
      {Parser::Date, 0, "29.02.2023"},
      {Parser::Date, 2, "29.02.23"},
      {Parser::Date, 0, "05.13.2024"},
      {Parser::Date, 0, "05.00.2024"},
      {Parser::Date, 0, "00.03.2024"},
      {Parser::Date, 0, "05.-3.2024"},
      {Parser::Date, 12, "13/5/2024"},
      {Parser::Date, 0, "05.03.99999999999"},
      {Parser::Time, 18, "24:00:00"},
      {Parser::Time, 18, "12:60:00"},
      {Parser::Time, 18, "12:00:60"},
      {Parser::Time, 18, "-1:00:00"},
      {Parser::Time, 18, "12:30"},
      {Parser::Time, 18, ""},
      {Parser::Time, 18, "ab:cd:ef"},
      {Parser::Time, 18, "99999999999:00:00"},
      {Parser::Time, 20, "12"},
      {Parser::Time, 22, "25-00:00:00"},
      {Parser::Time, 22, "x1-00:00:00"},
      {Parser::Time, 29, "1a-00:00"},
      {Parser::Time, 24, "T#5"},
      {Parser::Time, 24, "T#1x"},
      {Parser::Time, 24, "T#1.5s"},
      {Parser::Time, 24, "T#99999999999s"},
      {Parser::Time, 24, "T#500ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("layout ") + std::to_string(c.layout) + " '" + c.text + "'");
    std::tm tm = presetTm();
    EXPECT_EQ(runParser(c.parser, tm, c.text, c.layout), 0);
    const std::tm preset = presetTm();
    // Compares the whole structure, so tm_isdst must stay 0 as well.
    EXPECT_EQ(std::memcmp(&tm, &preset, sizeof tm), 0);
  }
  std::tm tm = presetTm();
  EXPECT_EQ(DT_parseDateTime(tm, nullptr, 0), 0);
}

// Reads local time without the local-time flag being set. In Berlin noon on 1 July is 10:00 UTC,
// and a date without a time means local midnight, 23:00 UTC of the day before in winter. Here
// "0:15:00 pm" counts as 12:15, unlike DT_parseTime, which leaves hour 0 as it is. Failure gives
// 0, so callers cannot tell it from the start of 1970.
TEST_F(DateTimeTest, ParseLocalDateTimeReadsEitherOrderAsLocalTime) {
  TimeZone tz("Europe/Berlin");
  struct Case {
    const char* text;
    int64_t expected;
  };
  const std::vector<Case> cases = {
      {"05.03.2024 07:08:09", utcSeconds(2024, 3, 5, 6, 8, 9)},
      {"2024-07-01 12:00:00", utcSeconds(2024, 7, 1, 10, 0, 0)},
      {"31/03/2024 03:00:00", utcSeconds(2024, 3, 31, 1, 0, 0)},
      {"05.03.2024", utcSeconds(2024, 3, 4, 23, 0, 0)},
      {"05.03.2024 12:15:00 am", utcSeconds(2024, 3, 4, 23, 15, 0)},
      {"05.03.2024 0:15:00 pm", utcSeconds(2024, 3, 5, 11, 15, 0)},
      {"05.03.2024 1:15:00 PM", utcSeconds(2024, 3, 5, 12, 15, 0)},
      {"05.03.24 07:08:09", utcSeconds(2024, 3, 5, 6, 8, 9)},
      {"01.07.2050 12:00:00", utcSeconds(2050, 7, 1, 10, 0, 0)},
      {"15.06.1960 12:00:00", utcSeconds(1960, 6, 15, 11, 0, 0)},
      {"", 0},
      {"12:00", 0},
      {"garbage", 0},
      {"32.01.2024 00:00:00", 0},
      {"05.03.2024 25:00:00", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(DT_parseLocalDateTime(c.text), c.expected) << c.text;
  EXPECT_EQ(DT_parseLocalDateTime(nullptr), 0);
}

// ---- strftime formats and time stamps ------------------------------------------

TEST_F(DateTimeTest, StrftimeFormatCheck) {
  struct Case {
    const char* format;
    int32_t valid;
  };
  // A format needs at least one conversion, for which "%%" is enough, and a single unsupported one
  // rejects the whole text. "%V" is refused although strftime knows it. A lone percent sign at the
  // end is tolerated behind a valid conversion.
  const std::vector<Case> cases = {
      {"%Y-%m-%d", 1}, {"%H:%M:%S.000", 1}, {"%%", 1},     {"100%%", 1},   {"%Y%", 1},
      {"%Q", 0},       {"%Y %V", 0},        {"plain text", 0}, {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(DT_isValidStrftimeFormat(c.format), c.valid) << c.format;
  EXPECT_EQ(DT_isValidStrftimeFormat(nullptr), 0);
}

TEST_F(DateTimeTest, TimestampsWithFractionsAndCarry) {
  struct Case {
    const char* format;
    const char* value;
    bool ms;
    const char* expected;
  };
  // The zeros behind "%S." set the number of fraction digits, and the last digit is rounded half
  // up. 1960 ms are 19.6 tenths, rounded to 20 and shown as 02.0. At 946684799960 ms the carry
  // runs on through minute, day and year into 2000. A "%%S.000" is literal text and gets no
  // fraction. Negative values count as 0 in milliseconds but are real instants in seconds. If the
  // year does not fit, the value itself is returned as text.
  const std::vector<Case> cases = {
      {"%H:%M:%S.000", "1500", true, "00:00:01.500"},
      {"%S.000", "999", true, "00.999"},
      {"%S.00", "994", true, "00.99"},
      {"%S.00", "995", true, "01.00"},  // 99.5 hundredths round up into the next second
      {"%S.00", "5", true, "00.01"},
      {"%S.00", "4", true, "00.00"},
      {"%S.0", "949", true, "00.9"},
      {"%S.0", "950", true, "01.0"},
      {"%S.0", "1960", true, "02.0"},
      {"%Y-%m-%d %H:%M:%S.0", "946684799960", true, "2000-01-01 00:00:00.0"},
      {"%S.000 %A", "86400123", true, "00.123 Friday"},
      {"%A %S.00", "86400123", true, "Friday 00.12"},
      {"%S.0000", "1234", true, "01.2340"},
      {"%%S.000 %S.00", "1234", true, "%S.000 01.23"},
      {"%Y-%m-%d %H:%M:%S.000", "-5", true, "1970-01-01 00:00:00.000"},
      {"%Y-%m-%d %H:%M:%S.000", "0", true, "1970-01-01 00:00:00.000"},
      {"%Y-%m-%d %H:%M:%S.000", "abc", true, "1970-01-01 00:00:00.000"},
      {"%Y-%m-%d %H:%M:%S.000", "4102444800999", true, "2100-01-01 00:00:00.999"},
      {"%Y-%m-%d %H:%M:%S", "1700000000", false, "2023-11-14 22:13:20"},
      {"%Y-%m-%d %H:%M:%S", "4102444800", false, "2100-01-01 00:00:00"},
      {"%Y-%m-%d %H:%M:%S", "253402300799", false, "9999-12-31 23:59:59"},
      {"%Y-%m-%d %H:%M:%S", "-86400", false, "1969-12-31 00:00:00"},
      {"%Y-%m-%d", "junk", false, "1970-01-01"},
      {"%S.000", "5", false, "05.000"},  // fractions only in milliseconds mode
      {"%y%%", "0", false, "70%"},
      {"%Q", "0", false, ""},
      {"plain", "0", true, ""},
      {"%Y", "99999999999999999", false, "99999999999999999"},  // year beyond the record
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatTimestamp(c.format, c.value, true, c.ms), c.expected) << c.format << " of " << c.value;
  }
}

// An empty or null value means the present time, read from the clock that ManualClock controls, so
// the texts are predictable. With one digit, 250 ms are 2.5 tenths and round up to 3.
TEST_F(DateTimeTest, TimestampsOfNowUseTheProgramClock) {
  lvtest::ManualClock clock(1700000000);
  clock.advanceMs(250);
  EXPECT_EQ(formatTimestamp("%H:%M:%S.000", "", true, true), "22:13:20.250");
  EXPECT_EQ(formatTimestamp("%H:%M:%S.0", nullptr, true, true), "22:13:20.3");
  EXPECT_EQ(formatTimestamp("%H:%M:%S", "", true, false), "22:13:20");
}

TEST_F(DateTimeTest, TimestampsInLocalTimeIgnoreTheProgramFlag) {
  TimeZone tz("Europe/Berlin");
  struct Case {
    const char* value;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"1711846799", "2024-03-31 01:59:59 CET"},  {"1711846800", "2024-03-31 03:00:00 CEST"},
      {"1729989000", "2024-10-27 02:30:00 CEST"}, {"1729992600", "2024-10-27 02:30:00 CET"},
      {"2531955600", "2050-03-27 03:00:00 CEST"},
  };
  // The parameter of the call alone selects the zone: local results must be the same with the
  // program flag off and on, and the UTC result stays 01:00:00 although TZ is Berlin.
  for (int32_t flag : {0, 1}) {
    DT_setLocalTime(flag);
    for (const Case& c : cases) {
      EXPECT_EQ(formatTimestamp("%Y-%m-%d %H:%M:%S %Z", c.value, false, false), c.expected) << c.value;
    }
    EXPECT_EQ(formatTimestamp("%H:%M:%S", "1711846800", true, false), "01:00:00");
  }
}

TEST_F(DateTimeTest, TimestampsNeverOverrunTheOutput) {
  char out[8];
  std::memset(out, 'x', sizeof out);
  // The date needs ten characters and does not fit into 5 bytes, so the result is empty rather
  // than a misleading part of a date.
  EXPECT_STREQ(DT_formatTimestamp(out, "%Y-%m-%d", "0", 5, 1, 0), "");
  EXPECT_EQ(out[5], 'x');
  // The fallback to the raw value behaves differently: its text is cut to four characters and the
  // terminator.
  EXPECT_STREQ(DT_formatTimestamp(out, "%Y", "99999999999999999", 5, 1, 0), "9999");
  EXPECT_EQ(out[5], 'x');
  EXPECT_EQ(DT_formatTimestamp(nullptr, "%Y", "0", 5, 1, 0), nullptr);
  // Returns the buffer itself without touching it, so the '9' of the previous call is still there.
  EXPECT_EQ(DT_formatTimestamp(out, "%Y", "0", 0, 1, 0), out);
  EXPECT_EQ(out[0], '9');  // a size of 0 writes nothing
}

}  // namespace
