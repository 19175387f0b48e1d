/*
 * Serves calendar items that are read and written by name, and does the date arithmetic behind
 * them. A plain item works on the one global calendar in cal; an item with the INDCO marker works
 * on a date kept in COs whose names end in the same suffix. Writing a field does not recompute the
 * timestamp: an action converts between the two, so date and time go in first and SET_TS comes
 * last. Weekdays, week numbers and week starts are all derived from a count of days since 1970. A
 * return of 0 leaves the item to the CO store.
 */
#include "data/sv_calendar.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "core/datetime.h"
#include "core/os_files.h"
#include "core/str.h"
#include "data/co_store.h"
#include "data/data_hooks.h"
#include "data/sysvar.h"

namespace {

constexpr std::string_view INDCO = "_INDCO.";
// Longest suffix accepted, counted with the marker itself: the 7 characters of "_INDCO." leave 10
// for the key.
constexpr size_t SUFFIX_MAX = 17;

// The fields, the time text and the timestamp are stored side by side and may disagree until an
// action converts one into the other. The year is kept in full, unlike std::tm, which counts from
// 1900.
struct GlobalCalendar {
  int32_t day = 0, wday = 0, yday = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
  char time[16] = "00:00:00";
  uint32_t timestamp = 0;
  char timezoneName[64] = "";
};
GlobalCalendar cal;

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool inRange(int32_t year) { return year >= 1970 && year <= 2100; }

// Days since 1 January 1970 of a civil date (any year).
int64_t daysSince1970(int64_t year, int32_t month, int32_t day) {
  // January and February count as the last months of the previous year. A leap day then falls at
  // the very end of the shifted year, and the day-of-year formula needs no leap case.
  year -= month < 2 ? 1 : 0;
  // Subtracting 399 first makes the division round down for negative years, so year -1 belongs to
  // era -1 and not to era 0.
  int64_t era = (year >= 0 ? year : year - 399) / 400;
  int64_t yearOfEra = year - era * 400;
  int32_t shifted = (month + 10) % 12;  // March = 0
  // The integer formula gives the days before each month counted from March: 0, 31, 61, 92 and so
  // on. April has shifted = 1, and (153 + 2) / 5 = 31.
  int64_t dayOfYear = (153 * shifted + 2) / 5 + day - 1;
  int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // 400 years have 146097 days. For 1 January 1970 the era is 4 and dayOfEra is 135080, and 584388
  // + 135080 - 719468 = 0.
  return era * 146097 + dayOfEra - 719468;
}

// Weekday, Sunday = 0.
int32_t weekday(int32_t year, int32_t month, int32_t day) {
  // 1 January 1970 was a Thursday, hence the 4. The remainder is negative for earlier dates and is
  // lifted by 7: day -5 gives -1, then 6, a Saturday.
  int64_t w = (daysSince1970(year, month, day) + 4) % 7;
  return static_cast<int32_t>(w < 0 ? w + 7 : w);
}
// Monday becomes 0 and Sunday 6, so the result is also the number of days back to Monday.
int32_t mondayBased(int32_t sundayBased) { return (sundayBased + 6) % 7; }
// When 1 January falls on one of these days, at most three days of its week lie in the new year,
// and the week is counted with the old year.
bool fridayToSunday(int32_t w) { return w == 5 || w == 6 || w == 0; }

// January is handled apart because SV_daysInMonth answers 0 for month -1; December has 31 days in
// every year.
int32_t previousMonthLength(int32_t year, int32_t month) {
  return month == 0 ? 31 : SV_daysInMonth(year, month - 1);
}

// Where the week start lies: -1 previous month, 0 this month, 1 next month; the day in *day.
int32_t weekStart(int32_t year, int32_t month, int32_t* day, int32_t offset) {
  int32_t d = *day;
  // Days to step back to the wanted Monday; a negative value steps forward. 1 January 2026 is a
  // Thursday: offset 0 gives 3 and so 29 December, offset 7 gives -4 and so 5 January.
  int32_t f = mondayBased(weekday(year, month, d)) - offset;
  if (f > 0 && f >= d) {
    *day = previousMonthLength(year, month) + d - f;
    return -1;
  }
  int32_t length = SV_daysInMonth(year, month);
  if (f < 0 && d - f > length) {
    *day = d - f - length;
    return 1;
  }
  *day = d - f;
  return 0;
}
// The limit of 7 keeps the step within 13 days back and 7 forward, so from a day inside the month
// weekStart crosses at most one month border.
bool validWeekArguments(int32_t day, int32_t offset) { return day > 0 && offset >= -7 && offset <= 7; }

// A missing or empty CO gives the fallback, while text that does not start with a number gives 0.
int32_t coInt(const std::string& name, int32_t fallback) {
  const CoEntry* entry = CO_findEntry(name.c_str());
  if (entry == nullptr || entry->value[0] == '\0') return fallback;
  return static_cast<int32_t>(std::strtol(entry->value, nullptr, 10));
}

// The format must take exactly one int. 16 bytes are enough for the longest one, "-2147483648".
void setCo(const std::string& name, const char* format, int32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, format, value);
  CO_setValue(name.c_str(), text);
}

// The date of a per-object calendar.
struct ObjectDate {
  int32_t day = 1, month = 0, year = 1970;
};
ObjectDate objectDate(std::string_view suffix) {
  ObjectDate d;
  // A suffix that is too long gets the default date, 1 January 1970, without a lookup in the
  // store.
  if (suffix.size() > SUFFIX_MAX) return d;
  std::string s(suffix);
  d.day = coInt("LV_Calendar.day" + s, 1);
  d.month = coInt("LV_Calendar.month" + s, 0);
  d.year = coInt("LV_Calendar.year" + s, 1970);
  return d;
}

int readObject(std::string_view key, std::string_view suffix, char* out) {
  // Other object items, such as the plain day or year, are left to the CO store, where their
  // values are kept.
  if (!startsWith(key, "daysInMonth") && !startsWith(key, "Wday1InMonth") && !startsWith(key, "Cweek")) return 0;
  ObjectDate d = objectDate(suffix);
  // A month outside 0..11 counts as January, so the calls below always get a valid month.
  int32_t month = d.month >= 0 && d.month <= 11 ? d.month : 0;
  if (key == "daysInMonthBefore") {
    std::snprintf(out, 256, "%d", previousMonthLength(d.year, month));
    return 1;
  }
  if (key == "daysInMonth") {
    std::snprintf(out, 256, "%d", SV_daysInMonth(d.year, month));
    return 1;
  }
  // From here on a year outside 1970..2100 is answered with an empty text. The month lengths above
  // are answered for any year.
  out[0] = '\0';
  if (!inRange(d.year)) return 1;
  int32_t value = 0;
  if (key == "Wday1InMonth") {
    value = SV_firstWeekdayOfMonth(d.year, month);
  } else if (key == "Cweek") {
    value = SV_calendarWeek(d.year, month, d.day);
  } else {
    // Each name pairs a week offset with the function that extracts the day, month or year of that
    // week's Monday.
    static constexpr struct {
      std::string_view name;
      int32_t offset;
      int32_t (*fn)(int32_t, int32_t, int32_t, int32_t);
    } kStarts[] = {
        {"Cweek.prevStartDay", -7, SV_weekStartDay},   {"Cweek.prevStartMonth", -7, SV_weekStartMonth},
        {"Cweek.prevStartYear", -7, SV_weekStartYear}, {"Cweek.currStartDay", 0, SV_weekStartDay},
        {"Cweek.currStartMonth", 0, SV_weekStartMonth}, {"Cweek.currStartYear", 0, SV_weekStartYear},
        {"Cweek.nextStartDay", 7, SV_weekStartDay},   {"Cweek.nextStartMonth", 7, SV_weekStartMonth},
        {"Cweek.nextStartYear", 7, SV_weekStartYear},
    };
    bool found = false;
    for (const auto& s : kStarts) {
      if (key != s.name) continue;
      value = s.fn(d.year, month, d.day, s.offset);
      found = true;
    }
    if (!found) return 0;
  }
  std::snprintf(out, 256, "%d", value);
  return 1;
}

// The calendar COs of a broken-down time.
void writeObjectFields(const std::string& suffix, const std::tm& tm) {
  // Day, hour, minute and second are padded to two digits, so 7 is stored as "07"; the other
  // numbers are stored bare.
  setCo("LV_Calendar.wday" + suffix, "%d", tm.tm_wday);
  setCo("LV_Calendar.yday" + suffix, "%d", tm.tm_yday);
  setCo("LV_Calendar.day" + suffix, "%.2d", tm.tm_mday);
  setCo("LV_Calendar.month" + suffix, "%d", tm.tm_mon);
  setCo("LV_Calendar.year" + suffix, "%d", tm.tm_year + 1900);
  char time[DT_TEXT_SIZE];
  DT_formatTime(time, sizeof time, tm, SV_dateTimeLayout());
  CO_setValue(("LV_Calendar.time" + suffix).c_str(), time);
  setCo("LV_Calendar.hour" + suffix, "%.2d", tm.tm_hour);
  setCo("LV_Calendar.minute" + suffix, "%.2d", tm.tm_min);
  setCo("LV_Calendar.second" + suffix, "%.2d", tm.tm_sec);
}

// Converts between the date COs and the timestamp CO of one object. The result is 1 for an unknown
// action too, so the action text is not stored as a CO.
int writeObjectAction(const std::string& suffix, const char* text) {
  if (std::strcmp(text, "SET_TS") == 0) {
    std::tm tm{};
    int32_t year = coInt("LV_Calendar.year" + suffix, 1970);
    tm.tm_year = (year > 1899 ? year : 1970) - 1900;
    tm.tm_mon = coInt("LV_Calendar.month" + suffix, 0) % 12;
    tm.tm_mday = coInt("LV_Calendar.day" + suffix, 1);
    const CoEntry* time = CO_findEntry(("LV_Calendar.time" + suffix).c_str());
    // The time text wins over the separate hour, minute and second, which are read only when the
    // text is missing, empty or does not parse.
    if (time == nullptr || time->value[0] == '\0' || DT_parseTime(tm, time->value, SV_dateTimeLayout()) == 0) {
      tm.tm_hour = coInt("LV_Calendar.hour" + suffix, 0);
      tm.tm_min = coInt("LV_Calendar.minute" + suffix, 0);
      tm.tm_sec = coInt("LV_Calendar.second" + suffix, 0);
    }
    // In std::tm, -1 means that it is not known whether daylight saving time applies.
    tm.tm_isdst = -1;
    char stamp[24];
    std::snprintf(stamp, sizeof stamp, "%" PRId64, DT_makeTime(tm));
    CO_setValue(("LV_Calendar.timestamp" + suffix).c_str(), stamp);
  } else if (std::strcmp(text, "GET_TS") == 0) {
    const CoEntry* stamp = CO_findEntry(("LV_Calendar.timestamp" + suffix).c_str());
    // Without a timestamp CO the conversion starts from 0. If it fails, the date COs keep their
    // values.
    const std::tm* tm = DT_breakDownTime(stamp != nullptr ? std::strtoll(stamp->value, nullptr, 10) : 0);
    if (tm != nullptr) writeObjectFields(suffix, *tm);
  } else if (std::strcmp(text, "GET_DATETIME") == 0) {
    writeObjectFields(suffix, *OS_localTimeNow());
  }
  return 1;
}

void fieldsFrom(const std::tm& tm) {
  cal.day = tm.tm_mday;
  cal.wday = tm.tm_wday;
  cal.yday = tm.tm_yday;
  cal.month = tm.tm_mon;
  cal.year = tm.tm_year + 1900;
  cal.hour = tm.tm_hour;
  cal.minute = tm.tm_min;
  cal.second = tm.tm_sec;
}

void globalAction(const char* text) {
  if (std::strcmp(text, "GET_DATETIME") == 0) {
    fieldsFrom(*OS_localTimeNow());
  } else if (std::strcmp(text, "SET_TS") == 0) {
    // A time text that scans replaces hour, minute and second before they are used below; one that
    // does not scan leaves them as they are.
    if (cal.time[0] != '\0') SV_parseTimeAmPm(cal.time);
    std::tm tm{};
    tm.tm_year = cal.year - 1900;
    tm.tm_mon = cal.month;
    tm.tm_mday = cal.day;
    tm.tm_hour = cal.hour;
    tm.tm_min = cal.minute;
    tm.tm_sec = cal.second;
    tm.tm_isdst = -1;
    cal.timestamp = static_cast<uint32_t>(DT_makeTime(tm));
  } else if (std::strcmp(text, "GET_TS") == 0) {
    const std::tm* tm = DT_breakDownTime(cal.timestamp);
    // Leaving before the first assignment keeps the old date and time whole.
    if (tm == nullptr) return;
    fieldsFrom(*tm);
    char time[DT_TEXT_SIZE];
    DT_formatTime(time, sizeof time, *tm, SV_dateTimeLayout());
    STR_copy(cal.time, time, sizeof cal.time);
  } else if (std::strcmp(text, "SET_DATETIME") == 0) {
    // Setting the system clock is left to the operating system.
    if (cal.time[0] != '\0') SV_parseTimeAmPm(cal.time);
  }
}

}  // namespace

int32_t SV_daysInMonth(int32_t year, int32_t month) {
  static constexpr int32_t kLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // A month outside 0..11 yields 0, which also keeps the table index in range.
  if (month < 0 || month > 11) return 0;
  return month == 1 && DT_isLeapYear(year) ? 29 : kLengths[month];
}

int32_t SV_firstWeekdayOfMonth(int32_t year, int32_t month) { return weekday(year, month, 1); }

// Counts the Mondays passed since 1 January, after moving the first days of January to 31 December
// where their week belongs to the old year.
int32_t SV_calendarWeek(int32_t year, int32_t month, int32_t day) {
  int32_t first = weekday(year, 0, 1);
  if (month == 0 && ((day == 1 && fridayToSunday(first)) || (day == 2 && (first == 5 || first == 6)) ||
                     (day == 3 && first == 5))) {
    year -= 1;
    month = 11;
    day = 31;
    first = weekday(year, 0, 1);
  }
  auto n = static_cast<int32_t>(daysSince1970(year, month, day) - daysSince1970(year, 0, 1));
  // 5 January 2026 has n = 4 and first is a Thursday, so (4 + 3) / 7 = 1 and the week is 2. 1
  // January 2027, a Friday, becomes 31 December 2026: (364 + 3) / 7 = 52, week 53.
  int32_t week = (n + mondayBased(first)) / 7;
  return fridayToSunday(first) ? week : week + 1;
}

int32_t SV_weekStartDay(int32_t year, int32_t month, int32_t day, int32_t offset) {
  if (!validWeekArguments(day, offset)) return -1;
  // The parameter is a copy, so overwriting it does not reach the caller. Day, month and year of
  // one Monday come from three calls with the same arguments.
  weekStart(year, month, &day, offset);
  return day;
}

int32_t SV_weekStartMonth(int32_t year, int32_t month, int32_t day, int32_t offset) {
  if (!validWeekArguments(day, offset)) return -1;
  int32_t where = weekStart(year, month, &day, offset);
  if (where < 0) return month == 0 ? 11 : month - 1;
  if (where > 0) return month == 11 ? 0 : month + 1;
  return month;
}

int32_t SV_weekStartYear(int32_t year, int32_t month, int32_t day, int32_t offset) {
  if (!validWeekArguments(day, offset)) return -1;
  int32_t where = weekStart(year, month, &day, offset);
  if (where < 0 && month == 0) return year - 1;
  if (where > 0 && month == 11) return year + 1;
  return year;
}

// Scans into local variables first, so a text that is refused leaves the global time untouched.
// "07:45:10 PM" yields 19:45:10.
int SV_parseTimeAmPm(const char* text) {
  int hour = 0, minute = 0, second = 0;
  char c1 = 0, c2 = 0;
  int items = std::sscanf(text, "%d%c%d%c%d", &hour, &c1, &minute, &c2, &second);
  if (items != 3 && items != 5) return 0;
  if (items == 3) second = 0;
  bool am = std::strstr(text, "AM") || std::strstr(text, "A.M.") || std::strstr(text, "am") || std::strstr(text, "a.m.");
  bool pm = std::strstr(text, "PM") || std::strstr(text, "P.M.") || std::strstr(text, "pm") || std::strstr(text, "p.m.");
  // 12 AM is hour 0, while 12 PM stays 12 because the next line shifts only 1 to 11.
  if (am && hour == 12) hour = 0;
  if (pm && hour >= 1 && hour <= 11) hour += 12;
  cal.hour = hour;
  cal.minute = minute;
  cal.second = second;
  return 1;
}

int SV_readCalendar(const char* itemText, char* out) {
  std::string_view item = itemText;
  if (size_t at = item.find(INDCO); at != std::string_view::npos)
    return readObject(item.substr(0, at), item.substr(at), out);
  auto print = [out](const char* format, auto value) {
    std::snprintf(out, 256, format, value);
    return 1;
  };
  if (item == "day") return print("%.2d", cal.day);
  if (item == "hour") return print("%.2d", cal.hour);
  if (item == "minute") return print("%.2d", cal.minute);
  if (item == "second") return print("%.2d", cal.second);
  if (item == "wday") return print("%d", cal.wday);
  if (item == "yday") return print("%d", cal.yday);
  if (item == "month") return print("%d", cal.month);
  if (item == "year") return print("%d", cal.year);
  // The month items are answered with an empty text while the global year or month is out of
  // range.
  bool monthValid = inRange(cal.year) && cal.month >= 0 && cal.month <= 11;
  if (item == "daysInMonth") return monthValid ? print("%d", SV_daysInMonth(cal.year, cal.month)) : print("%s", "");
  if (item == "Wday1InMonth")
    return monthValid ? print("%d", SV_firstWeekdayOfMonth(cal.year, cal.month)) : print("%s", "");
  if (item == "time") return print("%s", cal.time);
  if (item == "timestamp") return print("%u", cal.timestamp);
  if (item == "timezone_name") return print("%s", cal.timezoneName);
  return 0;
}

int SV_writeCalendar(const char* itemText, const char* text) {
  std::string_view item = itemText;
  if (text == nullptr) text = "";
  if (size_t at = item.find(INDCO); at != std::string_view::npos) {
    std::string_view suffix = item.substr(at);
    // Refused here as in objectDate, so an action cannot run on a suffix for which reads would use
    // the default date.
    if (suffix.size() > SUFFIX_MAX) return 0;
    if (startsWith(item, "action")) return writeObjectAction(std::string(suffix), text);
    // Writes that change the visible date or time ask for a redraw and still return 0, because the
    // value itself belongs in the CO store.
    for (std::string_view p : {"day_", "month_", "year_", "time_", "timestamp_"}) {
      if (!startsWith(item, p)) continue;
      DATA_hooks().VM_requestRedraw();
      return 0;
    }
    return 0;
  }
  auto toInt = [text] { return static_cast<int32_t>(std::strtol(text, nullptr, 10)); };
  if (item == "day") {
    cal.day = toInt();
  } else if (item == "month") {
    cal.month = toInt();
  } else if (item == "year") {
    cal.year = toInt();
  } else if (item == "hour") {
    cal.hour = toInt();
  } else if (item == "minute") {
    cal.minute = toInt();
  } else if (item == "second") {
    cal.second = toInt();
  } else if (item == "time") {
    STR_copy(cal.time, text, sizeof cal.time);
    // Hour, minute and second follow the new text at once if it scans.
    SV_parseTimeAmPm(cal.time);
  } else if (item == "timestamp") {
    unsigned value = 0;
    if (std::sscanf(text, "%u", &value) == 1) cal.timestamp = value;
  } else if (item == "timezone_name") {
    STR_copy(cal.timezoneName, text, sizeof cal.timezoneName);
  } else if (item == "action") {
    globalAction(text);
  } else if (item != "wday" && item != "yday" && item != "daysInMonth") {
    return 0;
  }
  DATA_hooks().VM_requestRedraw();
  return 1;
}

// Calendars of page objects live in the CO store and are not reset here.
void SV_resetCalendar() { cal = GlobalCalendar{}; }
