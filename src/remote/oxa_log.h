#pragma once
// The tunnel agent's own log file and its console lines.
//
// The log is named by the agent setting `logFile` (relative to the application
// folder unless absolute), created for the user only (mode 0600) and opened in
// append mode at its first use. Every line, of the log and of the console, is
// masked: the program's secret mask, the agent's query secrets ("abo=", "bastr=",
// "pass=") and every value registered with OXA_setLogSecrets.
//
// Tunnel-agent thread only (tests: one thread at a time).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.h"

constexpr int64_t OXA_LOG_MAX_SIZE = 1048576;
constexpr const char* OXA_CONSOLE_NAME = "OxaAgent";

// Local time of the program clock as "dd.mm.yyyy hh:mm:ss".
std::string OXA_localTimeText();

// The log file name (empty: no agent log, level 0). Closes an open log first.
void OXA_setLogFile(const char* name);
// 1 while the log writes, 0 without a file.
int32_t OXA_logLevel();
// Begins the log file anew (the run before kept as its newest older generation) and
// leaves it open for the banner.
void OXA_truncateLog();
// From here on lines without their time are counted when they repeat, as lines
// with their time always are (the banner is out).
void OXA_countRepeatedLines();

// Values that never appear in a log or console line (passwords, keys, tokens; also
// their escaped forms). Replaces the list.
void OXA_setLogSecrets(const std::vector<std::string>& secrets);
// The text as it may appear in a line.
std::string OXA_maskLogText(std::string_view text);
// Outside text (a portal's LOG line) without control bytes, at most 512 bytes.
std::string OXA_cleanOutsideText(std::string_view text);

// One log line, with the time prefix when `withTime`.
void OXA_log(bool withTime, const char* format, ...) LV_PRINTF(2, 3);
// One log line with time and one integer.
#define OXA_logInt(fmt, value) OXA_log(true, fmt, static_cast<int32_t>(value))
// "Error %d: " (only for a non-zero code) and the formatted text (the bare format
// when the whole would reach 800 characters): on the console as "OxaAgent: <message>"
// and with time into the log, which is then flushed.
void OXA_reportError(int32_t code, const char* format, ...) LV_PRINTF(2, 3);
// The retry line of attempt `count`: on the console each time, in the log for the
// first ten attempts, each power of two and at least once an hour.
void OXA_retryMessage(uint32_t count);
// A line for the console alone.
void OXA_console(const char* format, ...) LV_PRINTF(1, 2);
// An empty line and "Bye." with time, then the file is closed.
void OXA_closeLog();
void OXA_flushLog();

// Back to the start: no file, no secrets (tests).
void OXA_resetLog();
