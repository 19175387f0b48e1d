/*
 * Converts between seconds since 1970 and date or time texts in eight numbered layouts. Layouts 0
 * to 2 carry a two-digit year and 3 to 5 a full one, each group going from date alone to hours and
 * minutes and then seconds; 6 and 7 hold only a time. Both directions break a time stamp down in
 * UTC by switching the shared local-time setting off and restoring it at once. Reading starts from
 * the fields of a base time, overwrites those the text gives, and counts the days itself.
 */
#include "data/act_time.h"

#include <cstdio>
#include <ctime>

#include "core/datetime.h"
#include "core/log.h"
#include "core/wnum_text.h"

namespace {

constexpr int64_t DAY = 86400;

bool leap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1 to 12, as it indexes the table; convertTXT2UTS rejects others before it gets
// here.
int monthDays(int month, bool leapYear) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leapYear ? 29 : days[month - 1];
}

// Reads "%d" fields separated by the given characters; answers the fields read.
int scanFields(const char* text, const char* separators, int32_t* fields, int count) {
  // Stops at the first mismatch, so a count below the one asked for means a bad text. Whatever
  // follows the last field is ignored.
  const char* p = text;
  for (int i = 0; i < count; ++i) {
    if (i > 0) {
      // One separator, as the scan's literal character; a blank in the format
      // stands for any run of white space.
      const char sep = separators[i - 1];
      if (sep == ' ') {
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
      } else if (*p == sep) {
        ++p;
      } else {
        return i;
      }
    }
    const char* end = nullptr;
    if (!WNUM_scanInt32(p, &fields[i], &end)) return i;
    p = end;
  }
  return count;
}

}  // namespace

void convertUTS2TXT(char* out, int layout, int64_t time) {
  if (out == nullptr) return;
  const int32_t saved = DT_getLocalTime();
  DT_setLocalTime(0);
  std::tm* tm = DT_breakDownTime(time);
  DT_setLocalTime(saved);
  if (tm == nullptr) return;
  const int year4 = tm->tm_year + 1900;
  // 2005 gives 5, which the format pads to "05".
  const int year2 = year4 % 100;
  const int d = tm->tm_mday, m = tm->tm_mon + 1, H = tm->tm_hour, M = tm->tm_min, S = tm->tm_sec;
  const int n = ACT_TIME_TEXT_SIZE;
  switch (layout) {
    case 0: std::snprintf(out, n, "%.2d.%.2d.%.2d", d, m, year2); break;
    case 1: std::snprintf(out, n, "%.2d.%.2d.%.2d %.2d:%.2d", d, m, year2, H, M); break;
    case 2: std::snprintf(out, n, "%.2d.%.2d.%.2d %.2d:%.2d:%.2d", d, m, year2, H, M, S); break;
    case 3: std::snprintf(out, n, "%.2d.%.2d.%.2d", d, m, year4); break;
    case 4: std::snprintf(out, n, "%.2d.%.2d.%.2d %.2d:%.2d", d, m, year4, H, M); break;
    case 5: std::snprintf(out, n, "%.2d.%.2d.%.2d %.2d:%.2d:%.2d", d, m, year4, H, M, S); break;
    case 6: std::snprintf(out, n, "%.2d:%.2d", H, M); break;
    // Any other layout number prints as 7, whereas convertTXT2UTS refuses it.
    default: std::snprintf(out, n, "%.2d:%.2d:%.2d", H, M, S); break;
  }
}

int64_t convertTXT2UTS(const char* text, int layout, int64_t base, int32_t* error) {
  int32_t ignored = 0;
  // Lets the code below set the error without testing the pointer each time.
  if (error == nullptr) error = &ignored;
  *error = 0;
  const int32_t saved = DT_getLocalTime();
  DT_setLocalTime(0);
  std::tm* b = DT_breakDownTime(base);
  DT_setLocalTime(saved);
  if (b == nullptr || text == nullptr) {
    *error = 1;
    return base;
  }
  // A text with only a time keeps the date of the base, and one with only a date keeps its time of
  // day.
  int64_t year = b->tm_year + 1900;
  int32_t month = b->tm_mon + 1, day = b->tm_mday, hour = b->tm_hour, minute = b->tm_min, second = b->tm_sec;
  int32_t f[6] = {};
  bool ok;
  switch (layout) {
    case 0:
    case 3: ok = scanFields(text, "..", f, 3) == 3; break;
    case 1:
    case 4: ok = scanFields(text, ".. :", f, 5) == 5; break;
    case 2:
    case 5: ok = scanFields(text, ".. ::", f, 6) == 6; break;
    case 6: ok = scanFields(text, ":", f, 2) == 2; break;
    case 7: ok = scanFields(text, "::", f, 3) == 3; break;
    default:
      LOG_errorInt(0, "convertTXT2UTS invalid format (formatIdx: '%i')!\n", layout);
      *error = 1;
      return base;
  }
  if (!ok) {
    *error = 1;
    return base;
  }
  if (layout <= 5) {
    day = f[0];
    month = f[1];
    // A two-digit year takes the century of the base: with a base in 2024, "99" means 2099.
    year = layout <= 2 ? year / 100 * 100 + f[2] : f[2];
    if (layout == 1 || layout == 2 || layout == 4 || layout == 5) {
      hour = f[3];
      minute = f[4];
      if (layout == 2 || layout == 5) second = f[5];
    }
  } else {
    hour = f[0];
    minute = f[1];
    if (layout == 7) second = f[2];
  }
  if (month < 1 || month > 12) {
    LOG_errorInt(0, "convertTXT2UTS invalid month ('%i')!\n", month);
    *error = 1;
    return base;
  }
  // Field by field; every day number is accepted and years before 1970 add nothing.
  int64_t days = 0;
  // The bound keeps an absurd year from looping for long; 20000 years already exceed the largest
  // result accepted below.
  for (int64_t y = 1970; y < year && y < 1970 + 20000; ++y) days += leap(y) ? 366 : 365;
  for (int mo = 1; mo < month; ++mo) days += monthDays(mo, leap(year));
  // The first of the month adds nothing, and a day past the end runs on: 32 January becomes 1
  // February. For 2.1.1970 at midnight the sum is one day, 86400.
  days += static_cast<int64_t>(day) - 1;
  const int64_t result = days * DAY + static_cast<int64_t>(hour) * 3600 + static_cast<int64_t>(minute) * 60 + second;
  // A time outside 0 to 2147483647 answers the base without setting the error.
  if (result < 0 || result > 2147483647) return base;
  return result;
}
