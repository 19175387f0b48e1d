#pragma once
// The program's one log file and the operator-facing error reporter.
//
// Every log and error function is printf-checked. A call without arguments writes
// its text verbatim, so outside text can be passed as the text but never as a
// format with arguments.
#include <cstdarg>
#include <cstdint>
#include <string>
#include <cstdio>

#define LV_PRINTF(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))

constexpr int LOG_MAX_FILE_SIZE = 1048576;
constexpr int LOG_ERROR_TEXT_SIZE = 2048;
constexpr int LOG_ERROR_CODE_NONE = -99990;
constexpr const char* LOG_VERSION_TEXT = "1.7.0.167.0";
constexpr const char* LOG_CONFIG_FILE_VERSION = "148";

struct LogState {
  FILE* file;
  int32_t loggingEnabled;
  uint8_t suspended;
  uint32_t linesSinceFlush;
  int64_t lastFlushTime;
  int32_t consoleCopy;
};

// Services of later modules that the logger calls; each has a safe default.
struct LogHooks {
  // Operating-system name and version for the start banner.
  const char* (*osName)();
  const char* (*osVersion)();
  // Screen width, height and colour depth for the start banner.
  void (*screenInfo)(int* width, int* height, int* bitsPerPixel);
  // Highest RAM-disk use in bytes (0 when there is no RAM disk yet).
  uint32_t (*ramDiskMaxUsed)();
  // The 2048-byte text of the error message box, or null while there is none.
  char* (*messageBoxText)();
  // Writes "0" into the system variable LV_ERRORTYPE.
  void (*clearErrorType)();
  // Moves the keyboard focus to the message box's button (the page's last focusable object).
  void (*focusMessageBox)();
  // True while a dialog page waits to be opened over the page.
  bool (*dialogPagePending)();
  // Repairs what a timed-out message box covered (full repaint or viewport reset).
  void (*repairAfterMessageBox)();
};

LogHooks& LOG_hooks();

// Error-reporter state shared with the message box and the one-second tick.
struct ErrorReporterState {
  int32_t pendingErrors;
  int32_t secondsSinceError;
  int32_t warnDisplayTime;
  int32_t boxSuppressCount;
  uint8_t msgBoxPageAvailable;
  uint8_t msgBoxShown;
};

extern LogState logState;
extern ErrorReporterState errorReporter;

// LOG_print(withTimestamp, text) writes `text` verbatim; LOG_print(withTimestamp,
// format, args...) formats (checked by the compiler). The same holds for LOG_error.
// A verbatim text must be a string literal (the program's own words): any other text
// goes in as an argument, where its control bytes are escaped.
//
// A line that repeats (the same text from the same call) is written once and then
// counted: the count goes into the log as "<line> ... repeated N times" when the same
// call logs something else, or at the periodic service (first after ten seconds, then
// at doubling intervals up to ten minutes while the repeats go on). Lines of other
// calls in between do not end a run, so calls that take turns are counted each. A
// line logged in pieces is held until its end and counted whole.
#define LV_FIRST_(a, ...) a
#define LV_FIRST(...) LV_FIRST_(__VA_ARGS__, )
#define LV_STRINGIFY_(x) #x
#define LV_STRINGIFY(x) LV_STRINGIFY_(x)
// The calling line: what tells the same text from two calls apart.
#define LOG_HERE __FILE__ ":" LV_STRINGIFY(__LINE__)
#define LOG_print(ts, fmt, ...) \
  LV_FIRST(__VA_OPT__(LOG_printFormattedAt(LOG_HERE, ts, fmt, __VA_ARGS__), ) LOG_printTextAt(LOG_HERE, ts, "" fmt))
#define LOG_error(code, fmt, ...)                                                   \
  LV_FIRST(__VA_OPT__(LOG_errorFormattedAt(LOG_HERE, code, fmt, __VA_ARGS__), ) \
               LOG_errorTextAt(LOG_HERE, code, "" fmt))

// Logging. `place` names the call (LOG_HERE); the short forms name their own line.
void LOG_printTextAt(const char* place, int withTimestamp, const char* text);
void LOG_printFormattedAt(const char* place, int withTimestamp, const char* format, ...) LV_PRINTF(3, 4);
#define LOG_printText(ts, text) LOG_printTextAt(LOG_HERE, ts, text)
#define LOG_printFormatted(ts, ...) LOG_printFormattedAt(LOG_HERE, ts, __VA_ARGS__)
#define LOG_printInt(ts, fmt, value) LOG_printFormattedAt(LOG_HERE, ts, fmt, static_cast<int32_t>(value))
// Repeats kept apart at most (a page's items, each logged every cycle); the least
// recently seen gives way to a new one.
constexpr size_t LOG_REPEAT_TABLE = 4096;
// First count after this many seconds; the interval doubles up to the second figure.
constexpr int64_t LOG_REPEAT_FIRST_REPORT = 10;
constexpr int64_t LOG_REPEAT_MAX_INTERVAL = 600;
void LOG_open(bool writeBanner);
void LOG_writeTimestamp();
void LOG_flush();
void LOG_close();
void LOG_suspend();
void LOG_tick();
void LOG_writeStartBanner();
void LOG_printHeapSizes();
void LOG_reportMemoryUsage();
void LOG_fileNotFound(const char* path);
// Turns logging on (the platform start does this right after the settings are read).
void LOG_enable(bool on);
bool LOG_isOpen();
// Creates the log file anew with a UTF-8 byte-order mark and closes it.
void LOG_truncateWithBom();
// Errors reported while logging was still off went to the standard error stream
// and were kept: this writes them into the log (once) and forgets them.
void LOG_writeKeptErrors();
// A line for the console copy only (the -v switch), masked as log lines are.
void LOG_console(const char* format, ...) LV_PRINTF(1, 2);
// Text that came from outside (a reply body, a request, a peer's words) as it may
// appear in a line: at most LOG_EXCERPT_BYTES bytes, control and non-ASCII bytes as
// \xNN, "..." when cut.
constexpr size_t LOG_EXCERPT_BYTES = 200;
std::string LOG_excerpt(const char* text, size_t length);
std::string LOG_excerpt(const char* text);
inline std::string LOG_excerpt(const std::string& text) { return LOG_excerpt(text.data(), text.size()); }
// The line of a failure that may repeat every cycle: the first of a run is due, then
// at most one a minute; a success ends the run.
class LogRateLimit {
 public:
  static constexpr int64_t kIntervalMs = 60000;
  // True when a line is due now; `note` (may be null) gets "" or, when lines were left
  // out before it, " (N more since the last line)" to close the line with.
  bool due(std::string* note = nullptr);
  void reset() {
    lastMs_ = -1;
    left_ = 0;
  }

 private:
  int64_t lastMs_ = -1;
  int32_t left_ = 0;
};
// Lines of one kind whose texts differ each time (a name or path from outside in
// each): at most `limit` of them a minute are due; the ones left out are counted
// for the next due line to tell. A success changes nothing: the texts differ, so the
// log's repeat count cannot fold them.
class LogLinesPerMinute {
 public:
  static constexpr int64_t kWindowMs = 60000;
  explicit LogLinesPerMinute(int32_t limit) : limit_(limit) {}
  // True when a line is due now; `left` gets the lines left out before it.
  bool due(int64_t* left);
  void reset() {
    windowStart_ = -1;
    said_ = 0;
    left_ = 0;
  }

 private:
  int32_t limit_;
  int64_t windowStart_ = -1;
  int32_t said_ = 0;
  int64_t left_ = 0;
};
// printf for log and console lines, as every LOG_ function formats: control bytes of
// %s and %c arguments (TAB aside) are written as \xNN, except the line end that closes a line
// whose format ends with that argument.
std::string LOG_vformatLine(const char* format, va_list args);
std::string LOG_formatLine(const char* format, ...) LV_PRINTF(1, 2);
// Formats the time prefix text (without brackets) for the given time into `out`.
void LOG_formatTime(int64_t seconds, char* out, size_t size);
// Back to the state at program start (tests).
void LOG_reset();

// Error reporting.
void LOG_errorTextAt(const char* place, int code, const char* text);
void LOG_errorFormattedAt(const char* place, int code, const char* format, ...) LV_PRINTF(3, 4);
// The format takes exactly one int32.
void LOG_errorIntFormattedAt(const char* place, int code, const char* format, ...) LV_PRINTF(3, 4);
#define LOG_errorText(code, text) LOG_errorTextAt(LOG_HERE, code, text)
#define LOG_errorFormatted(code, ...) LOG_errorFormattedAt(LOG_HERE, code, __VA_ARGS__)
#define LOG_errorIntFormatted(code, ...) LOG_errorIntFormattedAt(LOG_HERE, code, __VA_ARGS__)
#define LOG_errorInt(code, fmt, value) LOG_errorIntFormattedAt(LOG_HERE, code, fmt, static_cast<int32_t>(value))
void LOG_appendErrorText(const char* text);
int32_t LOG_getErrorMessageCount();
void LOG_clearErrors();
// The message most recently built by the error reporter.
const char* LOG_lastErrorText();
// Raise and lower the count of work whose errors must not pop up the message box.
void LOG_suppressBox();
void LOG_allowBox();

// The failure of a peer that may repeat every cycle, named once while its reason
// stays the same: changed() tells whether a line is due, reset() (after a success)
// makes the next failure due again.
class LogOnChange {
 public:
  bool changed(const std::string& reason) {
    if (reason == last_) return false;
    last_ = reason;
    return true;
  }
  void reset() { last_.clear(); }

 private:
  std::string last_;
};

// stdio helpers.
long FS_stdioFileSize(FILE* stream);
int FS_stdioReadLine(char* buffer, int size, FILE* stream, int* endOfFileFlag);
