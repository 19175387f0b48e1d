/*
 * Sorts the filled rows of an alarm table and prints a table's COs to the log, finding each CO by
 * a name built from a pattern, an index and a table number. The sort collects the alarm number of
 * each row together with its keys, orders these records and writes the alarm numbers back into the
 * same row COs. The date, time and state COs are indexed by alarm number, not by row, so they stay
 * untouched. The dump walks the same names and prints those that exist.
 */
#include "history/converted_alarm_table.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/wnum_text.h"
#include "data/co_store.h"

namespace {

constexpr uint16_t kMaxTables = 100;

struct SortEntry {
  int32_t alarm;
  int32_t state;
  uint32_t timestamp;
};

std::string coName(const char* format, uint16_t table) {
  char name[96];
  std::snprintf(name, sizeof name, format, table);
  return name;
}

// The index is printed with %hd, hence the cast to short: names are exact for indexes up to 32767.
std::string coName(const char* format, int32_t index, uint16_t table) {
  char name[96];
  std::snprintf(name, sizeof name, format, static_cast<short>(index), table);
  return name;
}

const CoEntry* entry(const std::string& name) { return CO_findEntry(name.c_str()); }

// A missing CO counts 0.
int32_t number(const std::string& name) {
  const CoEntry* e = entry(name);
  return e != nullptr ? WNUM_atol(e->value) : 0;
}

// Bubble passes until nothing moves: equal keys keep their order.
template <class Before>
void passes(std::vector<SortEntry>& entries, Before before) {
  // The test must be strict. With "less or equal", two equal neighbours would swap on every pass
  // and the loop would not end.
  for (bool swapped = true; swapped;) {
    swapped = false;
    for (size_t i = 0; i + 1 < entries.size(); ++i) {
      if (before(entries[i + 1], entries[i])) {
        std::swap(entries[i], entries[i + 1]);
        swapped = true;
      }
    }
  }
}

void dumpLine(const CoEntry* e) {
  LOG_print(0, "%s: ", e->name);
  LOG_print(0, "'%s'\n", e->value);
}

void dumpIfValue(const std::string& name) {
  const CoEntry* e = entry(name);
  if (e != nullptr && e->value[0] != '\0') dumpLine(e);
}

void dumpField(const std::string& name, const char* separator) {
  const CoEntry* e = entry(name);
  if (e != nullptr)
    LOG_print(0, "'%s'%s", e->value, separator);
  else
    LOG_print(0, "null%s", separator);
}

}  // namespace

void ALR_sortAlarmTable(uint16_t table) {
  const CoEntry* key = entry(coName("$BS12_alm_sortBy.%hu", table));
  if (key == nullptr) return;
  int32_t sortBy = WNUM_atol(key->value);
  if (sortBy != 2 && sortBy != 3) return;
  int32_t size = number(coName("$BS12_alm_size.%hu", table));
  if (size <= 1) return;
  const CoEntry* ascendEntry = entry(coName("$BS12_alm_ascend.%hu", table));
  if (ascendEntry == nullptr) return;
  bool ascending = WNUM_atol(ascendEntry->value) != 0;

  std::vector<SortEntry> entries;
  std::vector<CoEntry*> rows;
  for (int32_t r = 1; r <= size; ++r) {
    CoEntry* row = CO_findEntry(coName("$BS12_atblrow[%hd].%hu", r, table).c_str());
    int32_t alarm = row != nullptr ? WNUM_atol(row->value) : 0;
    // The first row that is missing or reads 0 ends the filled part. A missing row counts as alarm
    // 0, so the pointers put into rows below are not null.
    if (alarm == 0) break;
    SortEntry e{alarm, 0, 0};
    // Date and time are added into one sort key, unsigned so that a large sum wraps instead of
    // overflowing.
    e.timestamp = static_cast<uint32_t>(number(coName("$BS12_alr_date[%hd].%hu", alarm, table))) +
                  static_cast<uint32_t>(number(coName("$BS12_alr_time[%hd].%hu", alarm, table)));
    if (sortBy == 3) e.state = number(coName("$BS8_alr_state[%hd].%hu", alarm, table));
    entries.push_back(e);
    rows.push_back(row);
  }
  if (entries.size() < 2) return;
  auto newerFirst = [](const SortEntry& a, const SortEntry& b) { return a.timestamp > b.timestamp; };
  if (sortBy == 2) {
    if (ascending)
      passes(entries, [](const SortEntry& a, const SortEntry& b) { return a.timestamp < b.timestamp; });
    else
      passes(entries, newerFirst);
  } else {
    // Newest first is laid down before the state pass, which keeps it among equal states. Rows
    // (state 2, time 10), (1, 20), (2, 30) become times 30, 20, 10 and then, ascending, (1, 20),
    // (2, 30), (2, 10). The ascend flag turns the state order only.
    passes(entries, newerFirst);
    if (ascending)
      passes(entries, [](const SortEntry& a, const SortEntry& b) { return a.state < b.state; });
    else
      passes(entries, [](const SortEntry& a, const SortEntry& b) { return a.state > b.state; });
  }
  // rows still has the page's order and entries the sorted one, both of the same length.
  for (size_t i = 0; i < rows.size(); ++i)
    std::snprintf(rows[i]->value, static_cast<size_t>(rows[i]->bufferSize), "%d", entries[i].alarm);
}

void ALR_dumpAlarmTable(uint16_t table) {
  const CoEntry* size = entry(coName("$BS12_alm_size.%hu", table));
  if (size == nullptr) return;
  int32_t count = WNUM_atol(size->value);
  if (count < 1) return;
  const std::string dashes(42, '-');
  LOG_print(0, "%s\n", dashes.c_str());
  dumpLine(size);
  dumpIfValue(coName("$BS12_alm_alarms.%hu", table));
  dumpIfValue(coName("$BS12_alm_maxrow.%hu", table));
  dumpIfValue(coName("$BS12_alm_rowind.%hu", table));
  LOG_print(0, "%s\n", dashes.c_str());
  // The sort starts at row 1; here index 0 is printed too if its CO exists.
  for (int32_t r = 0; r <= count; ++r)
    if (const CoEntry* row = entry(coName("$BS12_atblrow[%hd].%hu", r, table)); row != nullptr) dumpLine(row);
  LOG_print(0, "\n");
  // The index is now an alarm number, and one without a state CO is skipped together with its
  // date, time and message.
  for (int32_t a = 0; a <= count; ++a) {
    const CoEntry* state = entry(coName("$BS8_alr_state[%hd].%hu", a, table));
    if (state == nullptr) continue;
    LOG_print(0, "%s: ", state->name);
    LOG_print(0, "'%s', ", state->value);
    dumpField(coName("$BS12_alr_date[%hd].%hu", a, table), ", ");
    dumpField(coName("$BS12_alr_time[%hd].%hu", a, table), ", ");
    dumpField(coName("$BS128_alr_msg[%hd].%hu", a, table), "\n");
  }
}

void ALR_dumpAlarmTables() {
  for (uint16_t t = 1; t <= kMaxTables; ++t) {
    const CoEntry* size = entry(coName("$BS12_alm_size.%hu", t));
    if (size == nullptr) return;
    if (WNUM_atol(size->value) > 0) ALR_dumpAlarmTable(t);
  }
}
