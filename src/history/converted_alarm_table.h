#pragma once
// Alarm tables of converted CoDeSys V2 pages at run time. The table runs on the
// actions the converter wrote into the page; two things are native: sorting the
// filled rows by date or by state (the page writes the table number into
// LV_sort_atblrow at every repaint), and a dump of every table into the log. Both
// work on the table's COs only and keep no state. Main worker thread only.
#include <cstdint>

// Sorts the filled rows of table T by its sort key (2 date and time, 3 state).
void ALR_sortAlarmTable(uint16_t table);
// Dumps tables 1, 2, ... up to the first that does not exist.
void ALR_dumpAlarmTables();
void ALR_dumpAlarmTable(uint16_t table);
