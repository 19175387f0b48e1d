#include "data/sysvar.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include "core/clock.h"
#include "core/config_record.h"
#include "core/datetime.h"
#include "core/heap.h"
#include "core/log.h"
#include "data/co_store.h"
#include "data/data_hooks.h"
#include "platform/os_ping.h"

namespace {

// Counters of the visualization. Ticks are 64-bit, so nothing jumps when a 32-bit
// millisecond count would wrap after 49.7 days.
struct SvCounters {
  bool inactivityStarted = false;
  int64_t inactivityStart = 0;
  uint32_t inactivitySeconds = 0;
  uint32_t inactivityMinutes = 0;
  uint32_t cycleCounter = 0;
  bool runningStarted = false;
  int64_t runningStart = 0;
  uint32_t runningSeconds = 0;
  bool markSet = false;
  int64_t lastSecondMark = 0;
  int32_t pollSubstitute = 0;
  int32_t lastPollSeen = 0;
  int32_t dateTimeLayout = 0;
};

SvCounters counters;
char sharedResult[256];

// ---------------------------------------------------------------- this module's rows

// "%u" of one counter in a buffer of its own.
template <uint32_t SvCounters::*Field>
const char* readCounter() {
  static char b[16];
  std::snprintf(b, sizeof b, "%u", counters.*Field);
  return b;
}
const char* readBlink() {
  static char b[4];
  std::snprintf(b, sizeof b, "%d", static_cast<int>(counters.cycleCounter & 1));
  return b;
}

uint32_t nonNegative(const char* text) {
  long v = std::strtol(text != nullptr ? text : "0", nullptr, 10);
  if (v < 0) return 0;
  if (v > static_cast<long>(INT32_MAX)) v = INT32_MAX;
  return static_cast<uint32_t>(v);
}

void writeInactivitySeconds(const char* text) {
  uint32_t v = nonNegative(text);
  counters.inactivityStart = CLK_tickMs() - static_cast<int64_t>(v) * 1000;
  counters.inactivityStarted = true;
  counters.inactivitySeconds = v;
  counters.inactivityMinutes = v / 60;
}

void writeInactivityMinutes(const char* text) {
  uint32_t v = nonNegative(text);
  if (v > UINT32_MAX / 60) v = UINT32_MAX / 60;
  counters.inactivityStart = CLK_tickMs() - static_cast<int64_t>(v) * 60000;
  counters.inactivityStarted = true;
  counters.inactivityMinutes = v;
  counters.inactivitySeconds = v * 60;
}

void writeCycleCounter(const char* text) {
  unsigned value = 0;
  if (std::sscanf(text, "%u", &value) == 1) counters.cycleCounter = value;
}

// The configured override when it is not 0, else the real screen size.
template <bool Width>
const char* readScreenSide() {
  static char b[16];
  int32_t w = 0, h = 0;
  DATA_hooks().screenSize(&w, &h);
  int32_t configured = Width ? cfg.set_width : cfg.set_height;
  std::snprintf(b, sizeof b, "%d", configured != 0 ? configured : Width ? w : h);
  return b;
}
const char* readScreenBpp() {
  static char b[8];
  std::snprintf(b, sizeof b, "%hu", DATA_hooks().screenBitsPerPixel());
  return b;
}

int32_t errorCount() { return LOG_getErrorMessageCount(); }
const char* errorCountText() {
  static char b[16];
  std::snprintf(b, sizeof b, "%d", LOG_getErrorMessageCount());
  return b;
}
char* errorCountCopy(char* out) {
  std::snprintf(out, 256, "%d", LOG_getErrorMessageCount());
  return out + std::strlen(out) + 1;
}

template <int Id>
const char* heapText() {
  static char b[48];
  std::snprintf(b, sizeof b, "%zu/%zu", static_cast<size_t>(MU_getHeapUsed(Id)), static_cast<size_t>(MU_getHeapSize(Id)));
  return b;
}

// Date and time of now in the layout of the current date/time layout number.
void localNow(std::tm& tm) {
  std::time_t now = static_cast<std::time_t>(CLK_now());
  localtime_r(&now, &tm);
}
const char* readLocalDateTime() {
  static char b[2 * DT_TEXT_SIZE + 2];
  std::tm tm{};
  localNow(tm);
  int32_t layout = counters.dateTimeLayout;
  char date[DT_TEXT_SIZE], time[DT_TEXT_SIZE];
  DT_formatDate(date, sizeof date, tm, layout);
  DT_formatTime(time, sizeof time, tm, layout);
  bool joined = layout == 15 || layout == 17 || layout == 25 || layout == 26;
  std::snprintf(b, sizeof b, "%s%s%s", date, joined ? "" : " ", time);
  return b;
}
const char* readLocalDate() {
  static char b[DT_TEXT_SIZE];
  std::tm tm{};
  localNow(tm);
  DT_formatDate(b, sizeof b, tm, counters.dateTimeLayout);
  return b;
}
const char* readLocalTime() {
  static char b[DT_TEXT_SIZE];
  std::tm tm{};
  localNow(tm);
  DT_formatTime(b, sizeof b, tm, counters.dateTimeLayout);
  return b;
}

SysVarEntry row(const char* name, int32_t flags = 0, const char* (*getText)() = nullptr) {
  return SysVarEntry{name, flags, nullptr, getText, nullptr, nullptr, nullptr};
}

// The table's rows as at program start: fixed texts and the heap figures.
struct Table {
  SysVarEntry rows[SV_ROW_COUNT + 1];
};
Table initialTable() {
  Table t{{
      row("LV_OS_VERSION"),
      row("LV_OS_NAME"),
      row("LV_APP_VERSION", 0, [] { return "1.7.0.167.0"; }),
      row("LV_APP_NAME", 0, [] { return "LumaviewTor"; }),
      row("LV_APP_LONGNAME", 0, [] { return "Corvane LumaviewTor"; }),
      row("LV_PLATFORM", 0, [] { return "LvXP"; }),
      row("LV_LocalHostName"),
      row("LV_IpAddress"),
      row("LV_Subnet"),
      row("LV_Gateway"),
      row("LV_Volume"),
      row("LV_Backlight"),
      row("LV_Brightness"),
      row("LV_StoreBrightness"),
      row("LV_Contrast"),
      row("LV_Buzzer"),
      row("LV_HornState"),
      row("LV_SerNumber"),
      row("LV_DeviceName"),
      row("LV_ColorDepth"),
      row("GUI_VERSION", 1),
      row("AUTOINCRCO"),
      row("LV_RunningTime"),
      row("BLINKCO"),
      row("LV_InactivityCounter"),
      row("LV_InactivityCounterMin"),
      row("LV_StartProcess"),
      row("LV_ExeToTop"),
      row("LV_BringWindowToTop"),
      row("LV_AlwaysOnTop"),
      row("LV_BringExeToTop"),
      row("LV_WakeUp"),
      row("LV_SCREEN_WIDTH"),
      row("LV_SCREEN_HEIGHT"),
      row("LV_SCREEN_BPP"),
      row("LV_HEAP1_SIZE", 0, heapText<1>),
      row("LV_HEAP2_SIZE", 0, heapText<2>),
      row("LV_HEAP3_SIZE", 0, heapText<3>),
      row("LV_HEAP4_SIZE", 0, heapText<4>),
      row("MSGBOX_NR"),
      SysVarEntry{"LV_PM_AM", 0, nullptr, nullptr, nullptr, [] { return counters.dateTimeLayout; },
                  [](int32_t v) { counters.dateTimeLayout = v; }},
      row("LV_LocalDateTime", 0, readLocalDateTime),
      row("LV_LocalDate", 0, readLocalDate),
      row("LV_LocalTime", 0, readLocalTime),
      row("LV_PercoConfigViewEn", 0, [] { return "1"; }),
      row("LV_CursorHide"),
      row(nullptr),
  }};
  return t;
}

Table table = initialTable();

void logPingFailure(const char* address, const PingResult& r) {
  switch (r.stage) {
    case PingStage::Socket:
      LOG_error(0, "Ping %s: creating SOCK_RAW socket failed, ", address);
      LOG_error(0, "Error: %d\n", r.error);
      break;
    case PingStage::Address: LOG_error(0, "Ping %s: Invalid IP Address\n", address); break;
    case PingStage::Send:
      LOG_error(0, "Ping %s: ", address);
      LOG_error(0, "Send error: %d\n", r.error);
      break;
    case PingStage::Receive:
      if (r.error == SV_PING_TIMEOUT) {
        LOG_error(0, "Ping %s: Destination host unreachable\n", address);
      } else {
        LOG_error(0, "Ping %s: ", address);
        LOG_error(0, "Error %d\n", r.error);
      }
      break;
    case PingStage::Done: break;
  }
}

}  // namespace

// ---------------------------------------------------------------- table access

namespace {

// Every CO read asks the table first, and most rows share the "LV_" prefix: a
// hash of the row names finds a row, or its absence, with one or two compares.
constexpr uint32_t kIndexSlots = 128;  // a power of two well above the row count
static_assert(kIndexSlots >= 2 * SV_ROW_COUNT);

uint32_t nameHash(const char* name) {
  uint32_t h = 2166136261u;
  for (; *name != '\0'; ++name) h = (h ^ static_cast<unsigned char>(*name)) * 16777619u;
  return h;
}

// Row numbers by name hash (-1 empty). The row names are fixed, so the index is built once;
// rows go in in table order, so a name found twice answers its first row as a scan would.
struct NameIndex {
  int8_t slots[kIndexSlots];
  NameIndex() {
    std::memset(slots, -1, sizeof slots);
    for (int8_t i = 0; table.rows[i].name != nullptr; ++i) {
      uint32_t s = nameHash(table.rows[i].name) & (kIndexSlots - 1);
      while (slots[s] >= 0) s = (s + 1) & (kIndexSlots - 1);
      slots[s] = i;
    }
  }
};

}  // namespace

SysVarEntry* SV_findEntry(const char* name) {
  if (name == nullptr) return nullptr;
  if (name[0] == '@' || name[0] == '#') ++name;
  static const NameIndex index;
  for (uint32_t s = nameHash(name) & (kIndexSlots - 1); index.slots[s] >= 0; s = (s + 1) & (kIndexSlots - 1)) {
    SysVarEntry* r = &table.rows[index.slots[s]];
    if (std::strcmp(r->name, name) == 0) return r;
  }
  return nullptr;
}

SysVarEntry* SV_row(int32_t index) { return index >= 0 && index < SV_ROW_COUNT ? &table.rows[index] : nullptr; }

const char* SV_getValue(const char* name, char* out) {
  SysVarEntry* r = SV_findEntry(name);
  if (r == nullptr) return nullptr;
  if (out != nullptr) {
    if (r->copyValue != nullptr) {
      out[0] = '\0';
      r->copyValue(out);
      return out;
    }
    if (r->getInt != nullptr) {
      std::snprintf(out, 256, "%d", r->getInt());
      return out;
    }
    if (r->getText != nullptr) {
      const char* text = r->getText();
      std::snprintf(out, 256, "%s", text != nullptr ? text : "");
      return out;
    }
    return nullptr;
  }
  if (r->getText != nullptr) return r->getText();
  if (r->getInt != nullptr) {
    std::snprintf(sharedResult, sizeof sharedResult, "%d", r->getInt());
    return sharedResult;
  }
  if (r->copyValue != nullptr) {
    sharedResult[0] = '\0';
    r->copyValue(sharedResult);
    return sharedResult;
  }
  return nullptr;
}

const char* SV_setValue(const char* name, const char* text) {
  SysVarEntry* r = SV_findEntry(name);
  if (r == nullptr) return nullptr;
  if (text == nullptr) text = "";
  if (CO_isInitialValueLoad() != 0 && r->flags == 0) return text;
  if (r->setText != nullptr) {
    r->setText(text);
    return text;
  }
  if (r->setInt != nullptr) {
    r->setInt(static_cast<int32_t>(std::strtol(text, nullptr, 10)));
    return text;
  }
  return nullptr;
}

void SV_installCallbacks() {
  auto set = [](const char* name, const char* (*getText)(), void (*setText)(const char*)) {
    SysVarEntry* r = SV_findEntry(name);
    r->getText = getText;
    r->setText = setText;
  };
  set("LV_InactivityCounter", readCounter<&SvCounters::inactivitySeconds>, writeInactivitySeconds);
  set("LV_InactivityCounterMin", readCounter<&SvCounters::inactivityMinutes>, writeInactivityMinutes);
  set("AUTOINCRCO", readCounter<&SvCounters::cycleCounter>, writeCycleCounter);
  set("LV_RunningTime", readCounter<&SvCounters::runningSeconds>, nullptr);
  set("BLINKCO", readBlink, nullptr);
  set("LV_SCREEN_WIDTH", readScreenSide<true>, nullptr);
  set("LV_SCREEN_HEIGHT", readScreenSide<false>, nullptr);
  set("LV_SCREEN_BPP", readScreenBpp, nullptr);
  SysVarEntry* box = SV_findEntry("MSGBOX_NR");
  box->getInt = errorCount;
  box->getText = errorCountText;
  box->copyValue = errorCountCopy;
  writeInactivitySeconds("0");
  writeInactivityMinutes("0");
  writeCycleCounter("0");
  // Counting starts again at the first tick.
  counters.inactivityStarted = false;
}

void SV_installCopy(const char* name, char* (*copy)(char* out)) {
  if (SysVarEntry* r = SV_findEntry(name); r != nullptr) r->copyValue = copy;
}

// ---------------------------------------------------------------- counters

void SV_resetCounters() {
  int32_t layout = counters.dateTimeLayout;
  counters = SvCounters{};
  counters.dateTimeLayout = layout;
}

void SV_reset() {
  counters = SvCounters{};
  table = initialTable();
}

void SV_noteUserActivity() {
  counters.inactivityStarted = false;
  counters.inactivityStart = 0;
  counters.inactivitySeconds = 0;
  counters.inactivityMinutes = 0;
  counters.pollSubstitute = 0;
}

void SV_tick() {
  int64_t now = CLK_tickMs();
  if (!counters.inactivityStarted) {
    counters.inactivityStarted = true;
    counters.inactivityStart = now;
  }
  counters.inactivitySeconds = static_cast<uint32_t>((now - counters.inactivityStart) / 1000);
  if (!counters.runningStarted) {
    counters.runningStarted = true;
    counters.runningStart = now;
  }
  if (!counters.markSet) {
    counters.markSet = true;
    counters.lastSecondMark = now;
  }
  counters.cycleCounter++;
  counters.runningSeconds = static_cast<uint32_t>((now - counters.runningStart) / 1000);
  if (now - counters.lastSecondMark < 1000) return;
  counters.lastSecondMark = now;

  uint32_t minutes = static_cast<uint32_t>((now - counters.inactivityStart) / 60000);
  bool minutesChanged = minutes != counters.inactivityMinutes;
  counters.inactivityMinutes = minutes;
  DataHooks& h = DATA_hooks();
  h.CFG_tickStartCounter();
  if (minutesChanged) {
    const char* timeout = h.CFG_getConfigValue("LV_Config.LCD.BLITimeout");
    long limit = timeout != nullptr ? std::strtol(timeout, nullptr, 10) : 0;
    if (limit > 0 && static_cast<uint32_t>(limit) == minutes) CO_setValue("LV_Backlight", "0");
  }
  if (errorReporter.warnDisplayTime > 0) errorReporter.secondsSinceError++;
  if (cfg.inactivity_to_sec > 0 && cfg.inactivity_pts_ms > 0 &&
      counters.inactivitySeconds > static_cast<uint32_t>(cfg.inactivity_to_sec))
    counters.pollSubstitute = cfg.inactivity_pts_ms;
}

uint32_t SV_cycleCounter() { return counters.cycleCounter; }
uint32_t SV_runningSeconds() { return counters.runningSeconds; }
uint32_t SV_inactivitySeconds() { return counters.inactivitySeconds; }
uint32_t SV_inactivityMinutes() { return counters.inactivityMinutes; }
int32_t SV_pollPeriodSubstitute() { return counters.pollSubstitute; }
void SV_setPollPeriodSubstitute(int32_t ms) { counters.pollSubstitute = ms; }
int32_t SV_dateTimeLayout() { return counters.dateTimeLayout; }
void SV_setDateTimeLayout(int32_t layout) { counters.dateTimeLayout = layout; }

// ---------------------------------------------------------------- value texts

const char* SV_getPollPeriod() {
  static char b[16];
  int32_t substitute = counters.pollSubstitute;
  uint32_t period = substitute != 0 && substitute > 0 && substitute < 3600000 ? static_cast<uint32_t>(substitute)
                                                                               : DATA_hooks().VM_pagePeriodMs();
  if (substitute != 0 && substitute != counters.lastPollSeen) {
    counters.lastPollSeen = substitute;
    DATA_hooks().VM_setRedrawNeeded();
  }
  std::snprintf(b, sizeof b, "%u", period);
  return b;
}

const char* SV_getTimestampMs() {
  static char b[24];
  std::snprintf(b, sizeof b, "%" PRIu64, static_cast<uint64_t>(CLK_wallMs()));
  return b;
}

const char* SV_getTimestampUs() {
  static char b[24];
  uint64_t us = CLK_isManual() ? static_cast<uint64_t>(CLK_wallMs()) * 1000
                               : static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                           std::chrono::system_clock::now().time_since_epoch())
                                                           .count());
  std::snprintf(b, sizeof b, "%" PRIu64, us);
  return b;
}

const char* SV_getHeapInfo(const char* name, char* out) {
  std::string_view n = name != nullptr ? name : "";
  constexpr std::string_view prefix = "LV_Heap[";
  if (n.substr(0, prefix.size()) != prefix) return nullptr;
  char* end = nullptr;
  long id = std::strtol(name + prefix.size(), &end, 10);
  std::string_view ending = end != nullptr ? std::string_view(end) : std::string_view();
  size_t value = 0;
  if (ending == "].max") {
    value = MU_getHeapSize(static_cast<int>(id));
  } else if (ending == "].max_kb") {
    value = MU_getHeapSize(static_cast<int>(id)) >> 10;
  } else if (ending == "].use") {
    value = MU_getHeapUsed(static_cast<int>(id));
  } else if (ending == "].use_kb") {
    value = MU_getHeapUsed(static_cast<int>(id)) >> 10;
  }
  std::snprintf(out, 256, "%zu", value);
  return out;
}

// ---------------------------------------------------------------- ping

int32_t SV_ping(const char* address) {
  if (address == nullptr) address = "";
  PingResult r = OS_pingIpv4(address, 1000, 100);
  if (r.stage != PingStage::Done) {
    logPingFailure(address, r);
    return r.error;
  }
  if (logState.consoleCopy != 0) {
    char header[96];
    std::snprintf(header, sizeof header, "type: %x, code: %x, checksum: %x, identifier: %x, sequence: %x", r.type,
                  r.code, r.checksum, r.identifier, r.sequence);
    LOG_print(0, "PING from %s, ", address);
    LOG_print(0, " %s\n", header);
  }
  return 0;
}
