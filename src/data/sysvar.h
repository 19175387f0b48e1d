#pragma once
// System variables: one static table of built-in names whose values come from the
// program or the platform, each row with optional read and write callbacks that the
// owning modules install. Also the ICMP ping and the main cycle's one-second tick
// (uptime, inactivity, backlight time-out, inactivity poll period).
#include <cstddef>
#include <cstdint>

struct SysVarEntry {
  const char* name;
  int32_t flags;  // 1: still written while the initial values of a page load
  char* (*copyValue)(char* out);
  const char* (*getText)();
  void (*setText)(const char* text);
  int32_t (*getInt)();
  void (*setInt)(int32_t value);
};

constexpr int32_t SV_ROW_COUNT = 46;
constexpr int32_t SV_PING_INVALID_ADDRESS = 22;
constexpr int32_t SV_PING_TIMEOUT = 10060;

SysVarEntry* SV_findEntry(const char* name);
// The row itself (0 .. SV_ROW_COUNT - 1), for owners installing callbacks.
SysVarEntry* SV_row(int32_t index);
const char* SV_getValue(const char* name, char* out);
const char* SV_setValue(const char* name, const char* text);
void SV_installCallbacks();
// Installs a copy reader (the network information's rows).
void SV_installCopy(const char* name, char* (*copy)(char* out));
void SV_tick();
int32_t SV_ping(const char* address);

const char* SV_getPollPeriod();
const char* SV_getTimestampMs();
const char* SV_getTimestampUs();
const char* SV_getHeapInfo(const char* name, char* out);

// Counters of the visualization back to 0 (the CO store's start).
void SV_resetCounters();
// Operator input: the inactivity count starts again and the poll-period substitute ends.
void SV_noteUserActivity();
// Counters and the table's own rows as at program start (tests).
void SV_reset();

uint32_t SV_cycleCounter();
uint32_t SV_runningSeconds();
uint32_t SV_inactivitySeconds();
uint32_t SV_inactivityMinutes();
// Poll-period substitute in ms (0: none).
int32_t SV_pollPeriodSubstitute();
void SV_setPollPeriodSubstitute(int32_t ms);
int32_t SV_dateTimeLayout();
void SV_setDateTimeLayout(int32_t layout);
