#pragma once
// Date and time: int64 seconds since 1970, broken-down calendar times and texts.
//
// A program-wide flag decides whether calendar times are local time (1) or UTC (0).
// The numbered layouts 0..35 are shared by the display formats "date_n"/"time_n", the
// calendar system variables and the alarm and trend texts; any other number is layout 0.
//
// Broken-down durations: the day of year carries whole days when formatting, the day of
// month carries days + 1 when parsing.
#include <cstddef>
#include <cstdint>
#include <ctime>

// Enough for any text of the layout formatters, whatever the fields hold.
constexpr size_t DT_TEXT_SIZE = 128;

// The local-time flag: 1 = calendar times are local time, 0 = UTC (the start value).
void DT_setLocalTime(int32_t localTime);
int32_t DT_getLocalTime();
// Back to the state at program start (tests).
void DT_reset();

// Calendar.
int32_t DT_isLeapYear(int32_t year);
int32_t DT_addLeapDay(int32_t year, int32_t days);
// Length of month 0..11 in seconds; a year below 1900 counts as years since 1900.
// A month outside 0..11 carries into the neighbouring years.
int32_t DT_monthSeconds(int32_t year, int32_t month);
// ISO 8601 week number 1..53 of a date (full year, month 0..11, day 1..31).
int32_t DT_isoWeekNumber(int32_t year, int32_t month, int32_t day);
// Seconds since 1970 of a broken-down time read as UTC. Fields out of range carry over
// as with timegm. Years before 1970 add nothing (months, days and the time still count),
// so a time whose year field is 0 and day of month 1 gives its plain duration.
int64_t DT_tmToSeconds(const std::tm& tm);

// Conversions that obey the local-time flag.
// The broken-down time of `seconds` in a per-thread record, or nullptr when the year
// does not fit the record.
std::tm* DT_breakDownTime(int64_t seconds);
// Local time: the platform's conversion (normalises `tm`, -1 on failure); UTC:
// DT_tmToSeconds, where a result of -1 becomes 0.
int64_t DT_makeTime(std::tm& tm);

// Layout texts. Each writes at most outSize bytes including the terminator and
// answers the number of characters stored.
int32_t DT_formatDate(char* out, size_t outSize, const std::tm& tm, int32_t layout);
int32_t DT_formatTime(char* out, size_t outSize, const std::tm& tm, int32_t layout);
// Date, one blank (not for layouts without a time part except 28 and 35), time.
int32_t DT_formatDateTime(char* out, size_t outSize, const std::tm& tm, int32_t layout);

// 1 parsed, 0 rejected. Only the fields read are filled; the daylight-saving flag
// becomes -1 on success.
int32_t DT_parseDate(std::tm& tm, const char* text, int32_t layout);
int32_t DT_parseTime(std::tm& tm, const char* text, int32_t layout);
int32_t DT_parseDateTime(std::tm& tm, const char* text, int32_t layout);
// Day, month and year (or year first) with optional time, read as local time;
// 0 when the text holds no valid date.
int64_t DT_parseLocalDateTime(const char* text);

// 1 when the format has a '%' and every '%' is followed by one of
// "aAbBcdHIjmMpSUwWxXyYzZ%" (or ends the format).
int32_t DT_isValidStrftimeFormat(const char* format);
// strftime of the time in `valueText` (seconds, or milliseconds when `milliseconds` is
// set; an empty or null text means now), in UTC or local time. In milliseconds mode
// "%S.000", "%S.00" and "%S.0" receive the fraction of the second. Answers `out`, empty
// for an invalid format; holds `valueText` when the time cannot be broken down.
char* DT_formatTimestamp(char* out, const char* format, const char* valueText, size_t outSize,
                         int32_t utc, int32_t milliseconds);
