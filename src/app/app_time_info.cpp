// The time information block of the start-up log.
#include <cinttypes>
#include <cstring>
#include <ctime>

#include "app/app_main.h"
#include "core/clock.h"
#include "core/config_record.h"
#include "core/log.h"

namespace {

const char* const WEEKDAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

const char* weekday(int day) { return day >= 0 && day < 7 ? WEEKDAYS[day] : "???"; }

// The local time at which this year's switch into (or out of) daylight time
// happens; false when the zone has no such switch this year.
bool findTransition(int year, bool intoDaylight, std::tm* out) {
  std::tm start{};
  start.tm_year = year - 1900;
  start.tm_mon = 0;
  start.tm_mday = 1;
  // With -1, mktime itself decides whether daylight time holds on 1 January, so t is local
  // midnight in either hemisphere.
  start.tm_isdst = -1;
  std::time_t t = std::mktime(&start);
  std::tm previous{};
  ::localtime_r(&t, &previous);
  // The scan steps through elapsed hours, not local ones, so an hour skipped or repeated by the
  // switch does not upset it. 366 * 24 = 8784 hours cover a leap year; in a common year the year
  // test below ends the loop earlier.
  for (int hour = 1; hour <= 366 * 24; ++hour) {
    std::time_t next = t + static_cast<std::time_t>(hour) * 3600;
    std::tm now{};
    ::localtime_r(&next, &now);
    if (now.tm_year + 1900 != year) break;
    // The hit is the first sampled hour in the new state, given in the new local time: clocks
    // going from 02:00 to 03:00 yield 03:00, and clocks going back from 03:00 to 02:00 yield
    // 02:00.
    if (now.tm_isdst != previous.tm_isdst && (now.tm_isdst > 0) == intoDaylight) {
      *out = now;
      return true;
    }
    // The comparison is with the hour before, not with January: a zone on standard time in January
    // would otherwise show no change when daylight time ends.
    previous = now;
  }
  return false;
}

// The format must take one string and six ints in this order, because both branches pass it on
// unchanged.
void logZoneDate(const char* format, bool found, const std::tm& when) {
  if (found) {
    LOG_print(0, format, weekday(when.tm_wday), when.tm_year + 1900, when.tm_mon + 1, when.tm_mday, when.tm_hour,
              when.tm_min, when.tm_sec);
  } else {
    // A zone without the switch prints as "Sun 0.00.00 00:00:00"; the contents of when are not
    // used.
    LOG_print(0, format, weekday(0), 0, 0, 0, 0, 0, 0);
  }
}

}  // namespace

void APP_logTimeInfo() {
  if (cfg.debug_level < 1) return;
  // One clock reading feeds the lines below, so they agree with each other: 1700000000123 splits
  // into 1700000000 s and 123 ms.
  int64_t wallMs = CLK_wallMs();
  std::time_t now = static_cast<std::time_t>(wallMs / 1000);
  int32_t ms = static_cast<int32_t>(wallMs % 1000);
  std::tm local{}, utc{};
  ::localtime_r(&now, &local);
  ::gmtime_r(&now, &utc);

  LOG_print(0, "-- Time Info --\n");
  LOG_print(0, "Local time:\t\t\t\t%s %d.%.2d.%.2d %.2d:%.2d:%.2d %d ms\n", weekday(local.tm_wday),
            local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, ms);
  LOG_print(0, "System time in UTC:\t\t\t%s %d.%.2d.%.2d %.2d:%.2d:%.2d %d ms\n", weekday(utc.tm_wday),
            utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, ms);

  ::tzset();
  std::tm intoDaylight{}, intoStandard{};
  bool hasDaylight = findTransition(local.tm_year + 1900, true, &intoDaylight);
  bool hasStandard = findTransition(local.tm_year + 1900, false, &intoStandard);
  // Standard offset: the offset outside daylight time.
  long standardOffset = local.tm_isdst > 0 ? local.tm_gmtoff - 3600 : local.tm_gmtoff;
  // This depends on whether the year has a switch into daylight time, not on whether it applies
  // now, so such a zone logs -60 and YES in winter too.
  int32_t daylightBias = hasDaylight ? -60 : 0;
  // Positive means east of UTC: in summer an offset of 7200 s less the 3600 s of daylight time
  // logs 60.
  LOG_print(0, "Zone difference in min. from UTC:\t%d\n", static_cast<int32_t>(standardOffset / 60));
  LOG_print(0, "Daylight bias:\t\t\t\t%d\n", daylightBias);
  LOG_print(0, "Daylight savings:\t\t\t%s\n", daylightBias != 0 ? "YES" : "NO");
  LOG_print(0, "Standard name:\t\t\t\t%s\n", tzname[0]);
  LOG_print(0, "Dayligh name:\t\t\t\t%s\n", tzname[1]);
  logZoneDate("Standard date:\t\t\t\t%s %d.%.2d.%.2d %.2d:%.2d:%.2d\n", hasStandard, intoStandard);
  logZoneDate("Daylight date:\t\t\t\t%s %d.%.2d.%.2d %.2d:%.2d:%.2d\n", hasDaylight, intoDaylight);
  LOG_print(0, "Time in seconds since UTC 1/1/70:\t%" PRId64 " (0x%" PRIx64 ")\n", static_cast<int64_t>(now),
            static_cast<int64_t>(now));
  LOG_print(0, "---\n");

  char text[128];
  std::strftime(text, sizeof text, "%m/%d/%y", &local);
  LOG_print(0, "OS date:\t\t\t\t%s\n", text);
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  LOG_print(0, "OS time:\t\t\t\t%s\n", text);
  char buffer[64];
  // The texts of ctime_r and asctime_r end with a newline of their own, so these two formats have
  // none.
  LOG_print(0, "UNIX time and date:\t\t\t%s", ::ctime_r(&now, buffer));
  LOG_print(0, "Coordinated universal time:\t\t%s", ::asctime_r(&utc, buffer));
  // Noon and the hours after it are PM.
  std::tm twelve = local;
  // This must be taken before the hour is reduced: 15 becomes 3 PM, 12 stays 12 PM, and 0 becomes
  // 12 AM.
  const char* amPm = twelve.tm_hour >= 12 ? "PM" : "AM";
  if (twelve.tm_hour > 12) twelve.tm_hour -= 12;
  if (twelve.tm_hour == 0) twelve.tm_hour = 12;
  // The time starts at offset 11 of "Tue Nov 14 10:13:20 2023", and the precision of 8 cuts off
  // the year.
  LOG_print(0, "12-hour time:\t\t\t\t%.8s %s\n", ::asctime_r(&twelve, buffer) + 11, amPm);
  LOG_print(0, "Plus milliseconds:\t\t\t%u\n", static_cast<unsigned>(ms));
  LOG_print(0, "Time zone name:\t\t\t\t%s\n", tzname[0]);
  char week[160];
  std::strftime(text, sizeof text, "Today is %A, day %d of %B in the year %Y,", &local);
  std::strftime(week, sizeof week, " week nr. %U, %H:%M:%S (%I:%M %p)", &local);
  LOG_print(0, "%s\n%s\n", text, week);
  std::strftime(text, sizeof text, "%c", &local);
  LOG_print(0, "Long date and time representation, appropriate for current locale:\n %s\n", text);
  LOG_print(0, "---------------\n\n");
}
