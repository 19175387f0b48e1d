#pragma once
// Calendar system COs ("LV_Calendar." names): one global calendar of fields and, for
// names that carry an "_INDCO.<key>" suffix, a calendar per page object kept in COs.
// Months are 0-based, weekdays count from Sunday = 0 unless said otherwise.
#include <cstdint>

// 1 when answered (out: 256 bytes), 0 when the CO store answers with a stored CO.
int SV_readCalendar(const char* item, char* out);
// 1 when taken, 0 when the value is stored as a CO.
int SV_writeCalendar(const char* item, const char* text);

int32_t SV_daysInMonth(int32_t year, int32_t month);
int32_t SV_firstWeekdayOfMonth(int32_t year, int32_t month);
// Week number as the panels count it: early January days of a week that began in
// December count as the previous year's last week; late December days are not moved.
int32_t SV_calendarWeek(int32_t year, int32_t month, int32_t day);
// Start (Monday) of the week `offset` days away (-7 previous, 0 current, 7 next);
// -1 when day is not above 0 or the offset lies outside -7..7.
int32_t SV_weekStartDay(int32_t year, int32_t month, int32_t day, int32_t offset);
int32_t SV_weekStartMonth(int32_t year, int32_t month, int32_t day, int32_t offset);
int32_t SV_weekStartYear(int32_t year, int32_t month, int32_t day, int32_t offset);
// "h:m" or "h:m:s" with AM/PM into the global hour, minute and second; 0 when the
// text does not scan.
int SV_parseTimeAmPm(const char* text);

// Global calendar as at program start (tests).
void SV_resetCalendar();
