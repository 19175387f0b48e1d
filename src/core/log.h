#pragma once
// The program's one log file and the operator-facing error reporter.
//
// Every log and error function is printf-checked. A call without arguments writes
// its text verbatim, so outside text can be passed as the text but never as a
// format with arguments.
#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>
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
  int64_t lastFlushTime;  // monotonic milliseconds (CLK_tickMs) of the last open, flush or close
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
// The log is the panel's record for months: it never stops. Past LOG_MAX_FILE_SIZE
// bytes the file is kept under its backup name (LOG_backupName, one generation) and
// begun anew with a line saying so. Lines that recur are counted, not written: a line
// that comes again back to back, or a third time within a cycle of the last
// LOG_FOLD_LINES lines (compared by their whole text), goes into its count, told as
// "<line> ... repeated N times" at doubling intervals from its first line (ten
// seconds, up to an hour), when it has not come for LOG_FOLD_FORGET seconds and at
// close. A line logged in pieces is held until its end and compared whole. The console
// copy (-v) gets what the file gets.
#define LV_FIRST_(a, ...) a
#define LV_FIRST(...) LV_FIRST_(__VA_ARGS__, )
#define LOG_print(ts, fmt, ...) \
  LV_FIRST(__VA_OPT__(LOG_printFormatted(ts, fmt, __VA_ARGS__), ) LOG_printText(ts, "" fmt))
#define LOG_error(code, fmt, ...) \
  LV_FIRST(__VA_OPT__(LOG_errorFormatted(code, fmt, __VA_ARGS__), ) LOG_errorText(code, "" fmt))

void LOG_printText(int withTimestamp, const char* text);
void LOG_printFormatted(int withTimestamp, const char* format, ...) LV_PRINTF(2, 3);
// Whether the calling thread's last whole line went into the file (not counted, not
// left out as its source's): what a later line may leave unsaid rests on it.
bool LOG_lastLineWritten();
#define LOG_printInt(ts, fmt, value) LOG_printFormatted(ts, fmt, static_cast<int32_t>(value))
// First count of a recurring line after this many seconds; the interval doubles up
// to the second figure.
constexpr int64_t LOG_REPEAT_FIRST_REPORT = 10;
constexpr int64_t LOG_REPEAT_MAX_INTERVAL = 3600;
// Lines remembered for the fold, and the seconds after which a line is forgotten.
constexpr int32_t LOG_FOLD_LINES = 64;
constexpr int64_t LOG_FOLD_FORGET = 600;
// The backup name of the log file `path` ("<path>.1"); one of the program's own files.
std::string LOG_backupName(std::string_view path);
// Lines with outside text name their source (a client address, a controller, a page,
// a VNC server): while an object of this class lives, the lines its thread writes with
// outside text in them (an excerpt made since the thread's line before), or all of its
// lines with `allLines` (a network client's turn), are that source's. A source's first
// LOG_SOURCE_LINES lines of a window (a minute at first) are written; the rest are
// counted and told with the source when the window ends and at close. A window with
// lines left out is followed by one twice as long, up to LOG_SOURCE_WINDOW_MAX seconds,
// with LOG_SOURCE_LINES_FLOODED lines (as is every source once all sources together
// wrote LOG_ALL_SOURCES_LINES in the minute); a quiet window gives the full share back.
constexpr int32_t LOG_SOURCE_LINES = 60;
constexpr int32_t LOG_SOURCE_LINES_FLOODED = 6;
constexpr int32_t LOG_ALL_SOURCES_LINES = 300;
constexpr int64_t LOG_SOURCE_WINDOW_MAX = 3600;
// A line that tells a refusal of a client's request. Refusals have a share of their
// own per source, LOG_SOURCE_REFUSALS a window, that no other line and no other source
// uses up; those left out are counted by kind and told with their source ("Log: 3
// failed logins from client 127.0.0.2 not logged"), never in an anonymous count.
enum class LogRefusal : uint8_t { None, FailedLogin, RefusedWrite, SecurityRefusal };
constexpr int32_t LOG_SOURCE_REFUSALS = 10;
// Logs the refusal as a line with the time prefix, of the calling thread's source.
void LOG_refusal(LogRefusal kind, const char* format, ...) LV_PRINTF(2, 3);
class LogSource {
 public:
  // `kind` is the program's word ("client", "controller", "VNC server"); `name` is
  // the source's own text, written as an excerpt.
  LogSource(const char* kind, std::string_view name, bool allLines = false);
  ~LogSource();
  LogSource(const LogSource&) = delete;
  LogSource& operator=(const LogSource&) = delete;

 private:
  std::string previous_;
  bool previousAll_;
};
// The calling thread's lines are the program's own again before its source's scope
// ends (a start page that kept failing runs at last).
void LOG_leaveThreadSource();
// Error reports of the calling thread go to the log only, never to the operator's
// message box (a thread that serves network clients).
void LOG_keepThreadErrorsInLog(bool on);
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
void LOG_errorText(int code, const char* text);
void LOG_errorFormatted(int code, const char* format, ...) LV_PRINTF(2, 3);
// The format takes exactly one int32.
void LOG_errorIntFormatted(int code, const char* format, ...) LV_PRINTF(2, 3);
#define LOG_errorInt(code, fmt, value) LOG_errorIntFormatted(code, fmt, static_cast<int32_t>(value))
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
