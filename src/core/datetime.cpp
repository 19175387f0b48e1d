/*
 * Converts between seconds since 1970, broken-down std::tm values and text. A layout number picks
 * a row of kLayouts, which describes the date and time parts for formatting and parsing alike; the
 * combined functions join the date half and the time half. One atomic flag chooses local time or
 * UTC for DT_breakDownTime and DT_makeTime, while DT_parseLocalDateTime works in local time and
 * DT_formatTimestamp takes the choice as an argument. The parsers that fill a tm answer 1 or 0 and
 * change the caller's value only after the text has passed.
 */
#include "core/datetime.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "core/clock.h"

static_assert(sizeof(time_t) == 8, "times are 64-bit seconds");

namespace {

struct DateTimeState {
  // 0 selects UTC, any other value local time.
  std::atomic<int32_t> localTime{0};
};
DateTimeState state;

constexpr int64_t kSecondsPerDay = 86400;

// Quotient rounded down with its matching remainder, which is never negative for a positive
// divisor: floorDiv(-1, 12) is -1 and floorMod(-1, 12) is 11, so month -1 becomes December of the
// year before.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
int64_t floorMod(int64_t a, int64_t b) { return a - floorDiv(a, b) * b; }

bool isLeap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// `month0` indexes the array directly and must be 0 to 11; callers reduce or check it first.
int32_t monthDays(int64_t year, int32_t month0) {
  static constexpr int32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return kDays[month0] + (month0 == 1 && isLeap(year) ? 1 : 0);
}

// Days from 1970-01-01 to a proleptic Gregorian date (month 1..12).
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
  // January and February count to the year before, so the leap day falls at the end of a year that
  // starts in March and shifts no later month. 1970-01-01 gives y = 1969, era = 4, yoe = 369, doy
  // = 306 and doe = 135080, and 4 * 146097 + 135080 - 719468 is 0.
  y -= m <= 2;
  const int64_t era = floorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  // With months counted from March as 0, (153 * month + 2) / 5 is the number of days before that
  // month: 0, 31, 61, 92 and so on.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// ---- layouts ---------------------------------------------------------------

enum class DateOrder : uint8_t { None, DayMonthYear, YearMonthDay, MonthDayYear };
enum class TimeKind : uint8_t {
  None,
  Hms,         // HH:MM:SS
  HmsAmPm,     // h:MM:SS AM
  Hm,          // HH:MM
  HmAmPm,      // h:MM AM
  DaysHms,     // d-HH:MM:SS
  TimeOfDay,   // TOD#HH:MM:SS
  Duration,    // T#..m..s
  DaysHm,      // d-HH:MM
};

// The separator matters for writing only, since parsing accepts any single character between the
// numbers.
struct Layout {
  DateOrder order;
  char separator;
  bool shortYear;
  const char* prefix;
  TimeKind time;
};

constexpr DateOrder DMY = DateOrder::DayMonthYear;
constexpr DateOrder YMD = DateOrder::YearMonthDay;
constexpr DateOrder MDY = DateOrder::MonthDayYear;
constexpr DateOrder NOD = DateOrder::None;

// The index is the layout number that callers pass, so rows have to keep their places; writesBlank
// also names some of them by number.
constexpr Layout kLayouts[36] = {
    {DMY, '.', false, "", TimeKind::Hms},         // 0
    {YMD, '.', false, "", TimeKind::HmsAmPm},     // 1
    {DMY, '.', true, "", TimeKind::Hms},          // 2
    {YMD, '.', true, "", TimeKind::HmsAmPm},      // 3
    {DMY, '-', false, "", TimeKind::Hms},         // 4
    {YMD, '-', false, "", TimeKind::Hms},         // 5
    {DMY, '-', true, "", TimeKind::Hms},          // 6
    {YMD, '-', true, "", TimeKind::Hms},          // 7
    {DMY, '/', false, "", TimeKind::Hms},         // 8
    {YMD, '/', false, "", TimeKind::Hms},         // 9
    {DMY, '/', true, "", TimeKind::Hms},          // 10
    {YMD, '/', true, "", TimeKind::Hms},          // 11
    {MDY, '/', false, "", TimeKind::HmsAmPm},     // 12
    {MDY, '/', true, "", TimeKind::HmsAmPm},      // 13
    {DMY, '.', false, "", TimeKind::Hm},          // 14
    {DMY, '.', false, "", TimeKind::None},        // 15
    {DMY, '.', true, "", TimeKind::Hm},           // 16
    {DMY, '.', true, "", TimeKind::None},         // 17
    {NOD, 0, false, "", TimeKind::Hms},           // 18
    {NOD, 0, false, "", TimeKind::HmsAmPm},       // 19
    {NOD, 0, false, "", TimeKind::Hm},            // 20
    {NOD, 0, false, "", TimeKind::HmAmPm},        // 21
    {NOD, 0, false, "", TimeKind::DaysHms},       // 22
    {NOD, 0, false, "", TimeKind::TimeOfDay},     // 23
    {NOD, 0, false, "", TimeKind::Duration},      // 24
    {DMY, '-', false, "", TimeKind::None},        // 25
    {YMD, '-', false, "D#", TimeKind::None},      // 26
    {YMD, '-', false, "DT#", TimeKind::Hms},      // 27
    {YMD, '-', false, "", TimeKind::None},        // 28
    {NOD, 0, false, "", TimeKind::DaysHm},        // 29
    {DMY, '-', false, "", TimeKind::Hm},          // 30
    {YMD, '-', false, "", TimeKind::Hm},          // 31
    {DMY, '/', false, "", TimeKind::Hm},          // 32
    {YMD, '/', false, "", TimeKind::Hm},          // 33
    {YMD, '.', false, "", TimeKind::Hm},          // 34
    {YMD, '.', false, "", TimeKind::None},        // 35
};

// An unknown number falls back to layout 0.
int32_t normalLayout(int32_t layout) { return layout >= 0 && layout < 36 ? layout : 0; }
const Layout& layoutOf(int32_t layout) { return kLayouts[normalLayout(layout)]; }

bool isDateOnly(int32_t layout) {
  const Layout& l = layoutOf(layout);
  return l.order != NOD && l.time == TimeKind::None;
}
bool isTimeOnly(int32_t layout) { return layoutOf(layout).order == NOD; }

// Layouts without a date part write no blank between the parts, and neither do
// the date-only layouts 15, 17, 25 and 26 (28 and 35 keep theirs).
bool writesBlank(int32_t layout) {
  const int32_t l = normalLayout(layout);
  return l != 15 && l != 17 && l != 25 && l != 26;
}

// snprintf that answers the number of characters actually stored.
__attribute__((format(printf, 3, 4))) int32_t put(char* out, size_t size, const char* format, ...) {
  if (out == nullptr || size == 0) return 0;
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(out, size, format, args);
  va_end(args);
  if (n < 0) {
    out[0] = '\0';
    return 0;
  }
  // vsnprintf answers the length it wanted, not the length stored. Cutting it to size - 1 lets
  // callers add the answer to their position: 10 characters into a buffer of 8 answer 7.
  return static_cast<int32_t>(static_cast<size_t>(n) < size ? n : size - 1);
}

int64_t hour12(int64_t hour) {
  // Hours 0 and 12 both show as 12, and 13 shows as 1.
  const int64_t h = floorMod(hour, 12);
  return h == 0 ? 12 : h;
}
const char* amPm(int64_t hour) { return floorMod(hour, 24) < 12 ? "AM" : "PM"; }

// ---- scanning --------------------------------------------------------------

// One int32 as "%d" reads it (leading white space, sign, digits). False when there is
// no number or it does not fit.
bool readInt(const char*& p, int32_t& value) {
  const char* q = p;
  while (std::isspace(static_cast<unsigned char>(*q))) ++q;
  bool negative = false;
  if (*q == '+' || *q == '-') negative = *q++ == '-';
  if (!std::isdigit(static_cast<unsigned char>(*q))) return false;
  int64_t v = 0;
  while (std::isdigit(static_cast<unsigned char>(*q))) {
    v = v * 10 + (*q++ - '0');
    // One more than INT32_MAX is let through because it is the magnitude of INT32_MIN; the sign is
    // applied below. Leaving here also keeps a long run of digits from overflowing `v`.
    if (v > static_cast<int64_t>(INT32_MAX) + 1) return false;
  }
  if (negative) v = -v;
  if (v > INT32_MAX || v < INT32_MIN) return false;
  value = static_cast<int32_t>(v);
  // The caller's position moves only on success.
  p = q;
  return true;
}

// Three numbers separated by one character each, as "%d%c%d%c%d". Answers how many
// numbers were read; `end` points behind the last one.
int scanTriple(const char* text, int32_t values[3], const char** end = nullptr) {
  const char* p = text;
  int count = 0;
  while (count < 3) {
    if (count > 0) {
      if (*p == '\0') break;
      // A sign behind the separator belongs to the number: "10:-5" reads as 10 and -5, which the
      // range tests of the callers refuse.
      ++p;  // the separator, whatever it is
    }
    // Values from `count` on stay as the caller left them, which is why the time parsers preset
    // theirs to 0.
    if (!readInt(p, values[count])) break;
    ++count;
  }
  if (end != nullptr) *end = p;
  return count;
}

bool contains(const char* text, const char* what) { return std::strstr(text, what) != nullptr; }

// A signed 64-bit decimal as "%I64d" reads it; unreadable gives 0, too large saturates.
int64_t readInt64(const char* text) {
  const char* p = text;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  uint64_t v = 0;
  bool overflow = false;
  while (std::isdigit(static_cast<unsigned char>(*p))) {
    const uint64_t digit = static_cast<uint64_t>(*p++ - '0');
    // Tested before multiplying, as v * 10 + digit would wrap around. Further digits are consumed
    // but no longer counted.
    if (v > (UINT64_MAX - digit) / 10) overflow = true;
    if (!overflow) v = v * 10 + digit;
  }
  if (negative) {
    if (overflow || v > static_cast<uint64_t>(INT64_MAX) + 1) return INT64_MIN;
    // The magnitude of INT64_MIN does not fit an int64_t, so it is answered directly instead of
    // being negated.
    return v == static_cast<uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(v);
  }
  if (overflow || v > static_cast<uint64_t>(INT64_MAX)) return INT64_MAX;
  return static_cast<int64_t>(v);
}

bool validDay(int32_t day, int32_t month1, int64_t year, bool yearKnown) {
  if (month1 < 1 || month1 > 12 || day < 1) return false;
  // Without a year February may have 29 days.
  const int32_t days = yearKnown ? monthDays(year, month1 - 1) : (month1 == 2 ? 29 : monthDays(1, month1 - 1));
  return day <= days;
}

// Layout 24: "T#" (either case of T) and runs of digits each followed by its unit.
int32_t parseDuration(std::tm& tm, const char* text) {
  const char* p = text;
  if ((p[0] == 'T' || p[0] == 't') && p[1] == '#') p += 2;
  // Works on a copy, so that a bad unit late in the text leaves the caller's value alone. Units
  // the text does not name keep what `tm` held.
  std::tm result = tm;
  while (*p != '\0') {
    if (*p == '_' || *p == ' ') {
      ++p;
      continue;
    }
    if (!std::isdigit(static_cast<unsigned char>(*p))) return 0;
    int64_t v = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
      v = v * 10 + (*p++ - '0');
      // This bound also keeps v + 1, as stored for days, within an int.
      if (v >= INT32_MAX) return 0;
    }
    switch (*p++) {
      // Values are stored without carrying over: "T#90m" sets tm_min to 90, which DT_tmToSeconds
      // counts as 5400 seconds. Units are single letters, so "5ms" fails at the 's', where a digit
      // is expected.
      case 's': result.tm_sec = static_cast<int>(v); break;
      case 'm': result.tm_min = static_cast<int>(v); break;
      case 'h': result.tm_hour = static_cast<int>(v); break;
      // tm_mday counts from 1, so "2d" is stored as 3 and DT_tmToSeconds takes the 1 off again.
      case 'd': result.tm_mday = static_cast<int>(v + 1); break;
      default: return 0;
    }
  }
  // A negative value leaves it to mktime to find out whether daylight saving time applies.
  result.tm_isdst = -1;
  tm = result;
  return 1;
}

bool hasAm(const char* text) {
  return contains(text, "AM") || contains(text, "A.M.") || contains(text, "am") || contains(text, "a.m.");
}
bool hasPm(const char* text) {
  return contains(text, "PM") || contains(text, "P.M.") || contains(text, "pm") || contains(text, "p.m.");
}

}  // namespace

// ---- flag ------------------------------------------------------------------

void DT_setLocalTime(int32_t localTime) { state.localTime.store(localTime, std::memory_order_relaxed); }
int32_t DT_getLocalTime() { return state.localTime.load(std::memory_order_relaxed); }
void DT_reset() { DT_setLocalTime(0); }

// ---- calendar --------------------------------------------------------------

int32_t DT_isLeapYear(int32_t year) { return isLeap(year) ? 1 : 0; }

int32_t DT_addLeapDay(int32_t year, int32_t days) { return isLeap(year) ? days + 1 : days; }

int32_t DT_monthSeconds(int32_t year, int32_t month) {
  // A year below 1900 is taken as an offset from 1900, as in tm_year. The month is 0-based and may
  // run over: year 124 with month 13 is February 2025, 28 days.
  int64_t y = year < 1900 ? static_cast<int64_t>(year) + 1900 : year;
  y += floorDiv(month, 12);
  return monthDays(y, static_cast<int32_t>(floorMod(month, 12))) * static_cast<int32_t>(kSecondsPerDay);
}

int32_t DT_isoWeekNumber(int32_t year, int32_t month, int32_t day) {
  // The month is 0-based here too and may lie outside 0 to 11, while the day counts from 1.
  const int64_t y = static_cast<int64_t>(year) + floorDiv(month, 12);
  const int64_t m = floorMod(month, 12) + 1;
  // Julian day number; 1970-01-01 is day 2440588.
  const int64_t j = daysFromCivil(y, m, 1) + (static_cast<int64_t>(day) - 1) + 2440588;
  // j mod 7 is 0 on a Monday, so the subtraction goes back to the start of the week. For
  // 1970-01-01, a Thursday, j is 2440588 and the three outer remainders are 134774, 25202 and 365;
  // the last line then gives 0 / 7 + 1, week 1.
  const int64_t d4 = floorMod(floorMod(floorMod(j - floorMod(j, 7) + 31741, 146097), 36524), 1461);
  // 1 only at d4 = 1460, the last value of the four-year cycle: (1459 % 365 + 1) / 7 + 1 is week
  // 53, where the formula without this correction would give week 1.
  const int64_t l = d4 / 1460;
  return static_cast<int32_t>((((d4 - l) % 365) + l) / 7 + 1);
}

int64_t DT_tmToSeconds(const std::tm& tm) {
  int64_t year = static_cast<int64_t>(tm.tm_year) + 1900 + floorDiv(tm.tm_mon, 12);
  const int32_t month = static_cast<int32_t>(floorMod(tm.tm_mon, 12));
  int64_t days = 0;
  if (year >= 1970) {
    days = daysFromCivil(year, month + 1, 1);
  } else {
    // A year before 1970 counts from its own 1 January, so that a tm holding just a span works: a
    // zeroed tm with tm_mday 3 and tm_hour 3 gives 2 days and 3 hours, 183600 seconds.
    for (int32_t m = 0; m < month; ++m) days += monthDays(year, m);
  }
  days += static_cast<int64_t>(tm.tm_mday) - 1;
  // Fields beyond their usual range are simply added up, in 64 bits.
  return days * kSecondsPerDay + static_cast<int64_t>(tm.tm_hour) * 3600 + static_cast<int64_t>(tm.tm_min) * 60 +
         tm.tm_sec;
}

// ---- conversions -----------------------------------------------------------

std::tm* DT_breakDownTime(int64_t seconds) {
  // One buffer per thread: the next call on the same thread overwrites the result, so a caller
  // that needs two times at once has to copy the first.
  thread_local std::tm result;
  const time_t t = static_cast<time_t>(seconds);
  const std::tm* ok = DT_getLocalTime() != 0 ? localtime_r(&t, &result) : gmtime_r(&t, &result);
  return ok != nullptr ? &result : nullptr;
}

int64_t DT_makeTime(std::tm& tm) {
  // mktime also normalises the fields of `tm` and heeds tm_isdst; the UTC branch leaves `tm` as it
  // is and ignores that field.
  if (DT_getLocalTime() != 0) return static_cast<int64_t>(mktime(&tm));
  const int64_t seconds = DT_tmToSeconds(tm);
  // A UTC result of -1 becomes 0: 1 January 1970 with tm_sec = -1 answers 0.
  return seconds == -1 ? 0 : seconds;
}

// ---- formatting ------------------------------------------------------------

int32_t DT_formatDate(char* out, size_t outSize, const std::tm& tm, int32_t layout) {
  if (out == nullptr || outSize == 0) return 0;
  out[0] = '\0';
  const Layout& l = layoutOf(layout);
  // Widened before adding, because tm_year + 1900 could overflow an int.
  const int64_t year = static_cast<int64_t>(tm.tm_year) + 1900;
  const int64_t month = static_cast<int64_t>(tm.tm_mon) + 1;
  const int64_t day = tm.tm_mday;
  char yearText[24];
  if (l.shortYear)
    std::snprintf(yearText, sizeof yearText, "%.2" PRId64, floorMod(year, 100));
  else
    std::snprintf(yearText, sizeof yearText, "%" PRId64, year);
  const char sep = l.separator;
  switch (l.order) {
    case DateOrder::None:
      return 0;
    case DateOrder::DayMonthYear:
      return put(out, outSize, "%.2" PRId64 "%c%.2" PRId64 "%c%s", day, sep, month, sep, yearText);
    case DateOrder::YearMonthDay:
      return put(out, outSize, "%s%s%c%.2" PRId64 "%c%.2" PRId64, l.prefix, yearText, sep, month, sep, day);
    case DateOrder::MonthDayYear:
      // This order writes day and month without leading zeros: 5 March 2024 is 3/5/2024, where
      // layout 0 gives 05.03.2024.
      return put(out, outSize, "%" PRId64 "/%" PRId64 "/%s", month, day, yearText);
  }
  return 0;
}

int32_t DT_formatTime(char* out, size_t outSize, const std::tm& tm, int32_t layout) {
  if (out == nullptr || outSize == 0) return 0;
  out[0] = '\0';
  // The day count is tm_yday, 0 on 1 January, so a span broken down as UTC shows its elapsed days:
  // 90000 seconds is 2 January 1970, 01:00, written as 1-01:00:00. The parsers store days in
  // tm_mday instead.
  const int64_t h = tm.tm_hour, m = tm.tm_min, s = tm.tm_sec, d = tm.tm_yday;
  switch (layoutOf(layout).time) {
    case TimeKind::None:
      return 0;
    case TimeKind::Hms:
      return put(out, outSize, "%.2" PRId64 ":%.2" PRId64 ":%.2" PRId64, h, m, s);
    case TimeKind::HmsAmPm:
      return put(out, outSize, "%" PRId64 ":%.2" PRId64 ":%.2" PRId64 " %s", hour12(h), m, s, amPm(h));
    case TimeKind::Hm:
      return put(out, outSize, "%.2" PRId64 ":%.2" PRId64, h, m);
    case TimeKind::HmAmPm:
      return put(out, outSize, "%" PRId64 ":%.2" PRId64 " %s", hour12(h), m, amPm(h));
    case TimeKind::DaysHms:
      if (d > 0) return put(out, outSize, "%" PRId64 "-%.2" PRId64 ":%.2" PRId64 ":%.2" PRId64, d, h, m, s);
      return put(out, outSize, "%.2" PRId64 ":%.2" PRId64 ":%.2" PRId64, h, m, s);
    case TimeKind::DaysHm:
      if (d > 0) return put(out, outSize, "%" PRId64 "-%.2" PRId64 ":%.2" PRId64, d, h, m);
      return put(out, outSize, "%.2" PRId64 ":%.2" PRId64, h, m);
    case TimeKind::TimeOfDay:
      return put(out, outSize, "TOD#%.2" PRId64 ":%.2" PRId64 ":%.2" PRId64, h, m, s);
    case TimeKind::Duration: {
      // Days and hours are folded into minutes: 1 day, 2 hours, 5 minutes and 7 seconds make 5 +
      // 60 * 26 = 1565 and the text T#1565m7s.
      const int64_t minutes = m + 60 * (h + 24 * d);
      int32_t n = put(out, outSize, "T#");
      if (minutes != 0) n += put(out + n, outSize - n, "%" PRId64 "m", minutes);
      // Zero seconds are left out unless there are no minutes either, so an empty span reads T#0s.
      if (s != 0 || minutes == 0) n += put(out + n, outSize - n, "%" PRId64 "s", s);
      return n;
    }
  }
  return 0;
}

int32_t DT_formatDateTime(char* out, size_t outSize, const std::tm& tm, int32_t layout) {
  if (out == nullptr || outSize == 0) return 0;
  int32_t n = DT_formatDate(out, outSize, tm, layout);
  // In layouts 28 and 35 the text ends with this blank, as no time follows it.
  if (n > 0 && writesBlank(layout)) n += put(out + n, outSize - n, " ");
  // put never answers more than size - 1, so at least the byte for the terminator is left here.
  return n + DT_formatTime(out + n, outSize - n, tm, layout);
}

// ---- parsing ---------------------------------------------------------------

int32_t DT_parseDate(std::tm& tm, const char* text, int32_t layout) {
  if (text == nullptr) return 0;
  const Layout& l = layoutOf(layout);
  // A layout without a date accepts whatever the text holds and resets only tm_isdst.
  if (l.order == NOD) {
    tm.tm_isdst = -1;
    return 1;
  }
  // The prefix is optional: in layout 26 "D#2024-05-01" and "2024-05-01" read alike.
  if (*l.prefix != '\0' && std::strncmp(text, l.prefix, std::strlen(l.prefix)) == 0) text += std::strlen(l.prefix);

  int32_t v[3];
  if (scanTriple(text, v) < 3) return 0;
  int32_t day = 0;
  int32_t month = 0;
  int64_t year = static_cast<int64_t>(tm.tm_year) + 1900;
  bool yearInText = true;
  const bool monthFirst = l.order == MDY;
  if (monthFirst) {
    month = v[0];
    day = v[1];
  } else {
    month = v[1];
  }
  // A number above 1900 in the last or first place is the year, whatever the layout says:
  // "01.05.2024" in the year-first layout 5 still gives 1 May 2024.
  if (v[2] > 1900) {
    year = v[2];
    if (!monthFirst) day = v[0];
  } else if (v[0] > 1900) {
    year = v[0];
    // A leading year means year, month, day even in a month-first layout, so the values set above
    // are replaced.
    month = v[1];
    day = v[2];
  } else if (l.shortYear && l.order != YMD) {
    // Two-digit years land in 2000 to 2099, so 99 is 2099.
    year = static_cast<int64_t>(v[2]) + 2000;
    if (!monthFirst) day = v[0];
  } else if (l.shortYear) {
    year = static_cast<int64_t>(v[0]) + 2000;
    day = v[2];
  } else {
    // Year-first layouts read the first number as year digits without a century,
    // which names no year: the year already held stays.
    yearInText = false;
    if (l.order == YMD) {
      day = v[2];
    } else if (!monthFirst) {
      day = v[0];
    }
  }
  if (!validDay(day, month, year, yearInText)) return 0;
  tm.tm_mday = day;
  tm.tm_mon = month - 1;
  if (yearInText) tm.tm_year = static_cast<int>(year - 1900);
  tm.tm_isdst = -1;
  return 1;
}

int32_t DT_parseTime(std::tm& tm, const char* text, int32_t layout) {
  if (text == nullptr) return 0;
  const TimeKind kind = layoutOf(layout).time;
  if (isDateOnly(layout)) {
    tm.tm_isdst = -1;
    return 1;
  }
  if (kind == TimeKind::Duration) return parseDuration(tm, text);

  const char* p = text;
  int32_t days = -1;
  if ((kind == TimeKind::DaysHms || kind == TimeKind::DaysHm) && *p != '\0') {
    // The search starts behind the first character, so a leading '-' does not count as the end of
    // a day part.
    const char* dash = std::strchr(p + 1, '-');
    if (dash != nullptr) {
      int64_t d = 0;
      for (const char* q = p; q < dash; ++q) {
        if (!std::isdigit(static_cast<unsigned char>(*q))) return 0;
        d = d * 10 + (*q - '0');
        // More than 24 days refuse the text; testing at each digit also keeps `d` from
        // overflowing.
        if (d > 24) return 0;
      }
      days = static_cast<int32_t>(d);
      p = dash + 1;
    }
  }
  if (kind == TimeKind::TimeOfDay && std::strncmp(p, "TOD#", 4) == 0) p += 4;

  int32_t v[3] = {0, 0, 0};
  const int count = scanTriple(p, v);
  // These kinds accept a text without seconds, even DaysHms and TimeOfDay, which write them; the
  // seconds are then 0. The other two kinds that get here need all three numbers.
  const bool minutesEnough = kind == TimeKind::Hm || kind == TimeKind::HmAmPm || kind == TimeKind::DaysHm ||
                             kind == TimeKind::DaysHms || kind == TimeKind::TimeOfDay;
  if (count < (minutesEnough ? 2 : 3)) return 0;
  int32_t hour = v[0];
  const int32_t minute = v[1];
  const int32_t second = count == 3 ? v[2] : 0;
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return 0;
  // The markers are looked for whatever the layout. 12 AM becomes 0 and 5 PM becomes 17, while 12
  // PM and hours from 13 on stay as they are.
  if (hasAm(text)) {
    if (hour == 12) hour = 0;
  } else if (hasPm(text)) {
    if (hour >= 1 && hour <= 11) hour += 12;
  }
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // Stored from 1 as in parseDuration: "2-03:00" sets tm_mday to 3. Without a day part tm_mday is
  // kept.
  if (days >= 0) tm.tm_mday = days + 1;
  tm.tm_isdst = -1;
  return 1;
}

int32_t DT_parseDateTime(std::tm& tm, const char* text, int32_t layout) {
  if (text == nullptr) return 0;
  // A layout whose time part is empty needs no blank, even when it writes one.
  if (isDateOnly(layout)) return DT_parseDate(tm, text, layout);
  if (isTimeOnly(layout)) return DT_parseTime(tm, text, layout);
  const char* p = text;
  while (*p == ' ') ++p;
  const char* blank = std::strchr(p, ' ');
  if (blank == nullptr) return 0;
  const std::string datePart(p, blank);
  // Both halves fill a copy, so a good date followed by a bad time changes nothing for the caller.
  std::tm result = tm;
  if (DT_parseDate(result, datePart.c_str(), layout) == 0) return 0;
  if (DT_parseTime(result, blank + 1, layout) == 0) return 0;
  tm = result;
  return 1;
}

int64_t DT_parseLocalDateTime(const char* text) {
  if (text == nullptr) return 0;
  int32_t v[3];
  const char* rest = nullptr;
  if (scanTriple(text, v, &rest) < 3) return 0;
  std::tm tm{};
  // No layout is given, so the first number decides: above 1900 the order is year, month, day,
  // otherwise day, month, year. "01/05/24" is 1 May 2024.
  int64_t year = v[0] > 1900 ? v[0] : v[2];
  const int32_t day = v[0] > 1900 ? v[2] : v[0];
  const int32_t month = v[1];
  if (year < 100 && year >= 0) year += 2000;  // two-digit years of the short layouts
  if (!validDay(day, month, year, true)) return 0;
  tm.tm_year = static_cast<int>(year - 1900);
  tm.tm_mon = month - 1;
  tm.tm_mday = day;

  // Without a blank behind the date, or without a number behind that blank, the time stays at
  // midnight.
  const char* blank = std::strchr(rest, ' ');
  if (blank != nullptr) {
    int32_t t[3] = {0, 0, 0};
    const int count = scanTriple(blank, t);
    if (count > 0) {
      int32_t hour = t[0];
      if (hour < 0 || hour > 23 || t[1] < 0 || t[1] > 59 || t[2] < 0 || t[2] > 59) return 0;
      if (contains(blank, "AM") || contains(blank, "am") || contains(blank, "a.m.")) {
        if (hour == 12) hour = 0;
      } else if (contains(blank, "PM") || contains(blank, "pm") || contains(blank, "p.m.")) {
        // Hour 0 with a PM marker becomes 12 here, whereas DT_parseTime leaves it at 0.
        if (hour == 0) hour = 12;
        else if (hour <= 11) hour += 12;
      }
      tm.tm_hour = hour;
      tm.tm_min = t[1];
      tm.tm_sec = t[2];
    }
  }
  tm.tm_isdst = -1;
  // -1 is also the valid time one second before 1970; only errno tells it from a failure, so it
  // has to be cleared before the call.
  errno = 0;
  const time_t t = mktime(&tm);
  if (t == static_cast<time_t>(-1) && errno != 0) return 0;
  return static_cast<int64_t>(t);
}

// ---- strftime --------------------------------------------------------------

int32_t DT_isValidStrftimeFormat(const char* format) {
  if (format == nullptr) return 0;
  // Anything outside this list is refused before strftime sees it, as an unknown conversion there
  // is undefined behaviour.
  static constexpr std::string_view kAllowed = "aAbBcdHIjmMpSUwWxXyYzZ%";
  bool anyPercent = false;
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') continue;
    anyPercent = true;
    const char next = p[1];
    if (next == '\0') break;
    if (kAllowed.find(next) == std::string_view::npos) return 0;
    // Steps over the conversion character, so that the second '%' of "%%" does not start a new
    // conversion.
    ++p;
  }
  // A format without a conversion counts as invalid, which makes DT_formatTimestamp answer an
  // empty text.
  return anyPercent ? 1 : 0;
}

char* DT_formatTimestamp(char* out, const char* format, const char* valueText, size_t outSize, int32_t utc,
                         int32_t milliseconds) {
  if (out == nullptr || outSize == 0) return out;
  out[0] = '\0';
  if (DT_isValidStrftimeFormat(format) == 0) return out;

  // A null or empty text stands for the present time, taken from the program's clock and thus also
  // from a manual one.
  const bool haveValue = valueText != nullptr && valueText[0] != '\0';
  int64_t seconds = 0;
  int64_t ms = 0;
  if (milliseconds != 0) {
    int64_t value = haveValue ? readInt64(valueText) : CLK_wallMs();
    // Only given millisecond values are raised to 0; a negative value in seconds is kept.
    if (haveValue && value < 0) value = 0;
    seconds = floorDiv(value, 1000);
    ms = floorMod(value, 1000);
  } else {
    seconds = haveValue ? readInt64(valueText) : CLK_now();
  }

  // The fraction is written into the format itself in place of its zeros, so that it
  // stands right whatever the conversions around it expand to.
  std::string fmt(format);
  if (milliseconds != 0) {
    size_t zerosAt = std::string::npos;
    for (size_t i = 0; i + 1 < fmt.size(); ++i) {
      if (fmt[i] != '%') continue;
      // The fraction needs ".0" directly behind "%S", and only the first such place is filled.
      if (fmt.compare(i, 4, "%S.0") == 0) {
        zerosAt = i + 3;
        break;
      }
      ++i;  // skip the conversion character (and the second '%' of "%%")
    }
    if (zerosAt != std::string::npos) {
      size_t zeros = 0;
      while (zerosAt + zeros < fmt.size() && fmt[zerosAt + zeros] == '0' && zeros < 3) ++zeros;
      int64_t fraction = ms;
      if (zeros == 2) fraction = (ms + 5) / 10;
      // Rounds to the nearest tenth, as the line above does for hundredths; with three zeros the
      // milliseconds are used as they are.
      if (zeros == 1) fraction = (ms + 50) / 100;
      const int64_t whole = zeros == 3 ? 1000 : zeros == 2 ? 100 : 10;
      if (fraction >= whole) {
        // Rounding may reach the next second: 1996 ms with two zeros gives (996 + 5) / 10 = 100,
        // so the second goes from 1 to 2 and the digits become 00.
        ++seconds;
        fraction = 0;
      }
      char digits[24];
      std::snprintf(digits, sizeof digits, "%0*d", static_cast<int>(zeros), static_cast<int>(fraction));
      // `fraction` is below `whole`, so it has exactly as many digits as the zeros it replaces.
      fmt.replace(zerosAt, zeros, digits, zeros);
    }
  }

  std::tm tm{};
  const time_t t = static_cast<time_t>(seconds);
  const std::tm* ok = utc != 0 ? gmtime_r(&t, &tm) : localtime_r(&t, &tm);
  if (ok == nullptr) {
    // A time that cannot be broken down shows the given text unchanged.
    if (haveValue) std::snprintf(out, outSize, "%s", valueText);
    return out;
  }
  // strftime answers 0 when the result does not fit, and the buffer's content is then unspecified,
  // so it is emptied.
  if (std::strftime(out, outSize, fmt.c_str(), &tm) == 0) out[0] = '\0';
  return out;
}
