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
#include <vector>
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
// The log is the panel's record for months: every event is written at its time and
// the file never stops. Past LOG_MAX_FILE_SIZE bytes (measured on the file itself, so
// other hands count too) and at each start the file is kept as the newest older
// generation (LOG_generationName) and begun anew. A line that comes again back to back
// is counted, not written (see LogFold): "<line> ... repeated N times". A line logged
// in pieces is held until its end and compared whole. The console copy (-v) gets what
// the file gets, as far as the console takes it.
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
// A repeat within this many seconds of the line before it is counted; a later one is
// written at its time.
constexpr int64_t LOG_REPEAT_GAP = 10;
// First count of a run of repeats after this many seconds; the interval doubles up
// to the second figure.
constexpr int64_t LOG_REPEAT_FIRST_REPORT = 60;
constexpr int64_t LOG_REPEAT_MAX_INTERVAL = 300;
// Older generations of the log, "<path>.1" the newest: they are kept while all of them
// together hold at most LOG_KEPT_BYTES, and never more than LOG_GENERATIONS_MAX of them.
constexpr int32_t LOG_GENERATIONS_MAX = 64;
constexpr int64_t LOG_KEPT_BYTES = 4 * 1048576;
// The name of the log file `path`'s older generation `generation` (1 = the newest);
// each is one of the program's own files.
std::string LOG_generationName(std::string_view path, int generation);
// Every older generation's name, for the lists of the program's own files.
void LOG_addGenerationNames(std::string_view path, std::vector<std::string>& names);
// Lines with outside text name their source (a client address, a controller, a page,
// a VNC server): while an object of this class lives, the lines its thread writes with
// outside text in them (an excerpt made since the thread's line before), or all of its
// lines with `allLines` (a network client's turn), are that source's. A source's first
// LOG_SOURCE_LINES lines of a window (a minute at first) are written; the rest are
// counted and told with the source when the window ends and at close. A window with
// lines left out is followed by one twice as long, up to LOG_SOURCE_WINDOW_MAX seconds,
// with LOG_SOURCE_LINES_FLOODED lines (as is every source once all sources together
// wrote LOG_ALL_SOURCES_LINES in the minute); a quiet window gives the full share back.
// Errors and refusals are never a source's: each is written (a repeat back to back aside).
constexpr int32_t LOG_SOURCE_LINES = 60;
constexpr int32_t LOG_SOURCE_LINES_FLOODED = 6;
constexpr int32_t LOG_ALL_SOURCES_LINES = 300;
constexpr int64_t LOG_SOURCE_WINDOW_MAX = 3600;
// A line that tells a refusal of a client's request.
enum class LogRefusal : uint8_t { None, FailedLogin, RefusedWrite, SecurityRefusal };
// Logs the refusal as a line with the time prefix, written whatever its source did before.
void LOG_refusal(LogRefusal kind, const char* format, ...) LV_PRINTF(2, 3);
class LogSource {
 public:
  // `kind` is the program's word ("client", "controller", "VNC server"); `name` is
  // the source's own text, written as an excerpt.
  LogSource(const char* kind, std::string_view name, bool allLines = false);
  ~LogSource();
  // Its lines' share begins anew: what comes now is an event of its own.
  void beginAnew();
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
// A start: the file of the run before is kept as the newest older generation (never
// emptied: a crash's record stays), and the log is created anew with a UTF-8
// byte-order mark and closed.
void LOG_startNewFile();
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
// Lines a caller left out of the log, counted. The count is told by the caller's next
// line, or by the logger ("<what>: N more not logged") once the caller's interval is
// over without such a line, and at close: no count waits for a line that never comes.
// An object registers itself with the logger for its lifetime.
class LogLeftOut {
 public:
  LogLeftOut(const char* what, int64_t intervalMs);
  ~LogLeftOut();
  LogLeftOut(const LogLeftOut&) = delete;
  LogLeftOut& operator=(const LogLeftOut&) = delete;
  // The logger's side: the count line due at `nowMs` (any count with `all`), or "".
  std::string dueCount(int64_t nowMs, bool all);

 protected:
  const char* what_;
  int64_t intervalMs_;
  int64_t sinceMs_ = -1;  // the start of the interval the count belongs to
  int64_t left_ = 0;
};
// The line of a failure that may repeat every cycle: the first of a run is due, then
// at most one a minute; a success ends the run (and tells what it left out).
class LogRateLimit : public LogLeftOut {
 public:
  static constexpr int64_t kIntervalMs = 60000;
  // `what` names the lines in a count the logger tells ("CDS: Failed to read values").
  explicit LogRateLimit(const char* what) : LogLeftOut(what, kIntervalMs) {}
  // True when a line is due now; `note` (may be null) gets "" or, when lines were left
  // out before it, " (N more since the last line)" to close the line with.
  bool due(std::string* note = nullptr);
  void reset();
};
// Lines of one kind whose texts differ each time (a name or path from outside in
// each): at most `limit` of them a minute are due; the ones left out are counted
// for the next due line, or the logger at the minute's end, to tell.
class LogLinesPerMinute : public LogLeftOut {
 public:
  static constexpr int64_t kWindowMs = 60000;
  LogLinesPerMinute(int32_t limit, const char* what) : LogLeftOut(what, kWindowMs), limit_(limit) {}
  // True when a line is due now; `left` gets the lines left out before it.
  bool due(int64_t* left);
  void reset();

 private:
  int32_t limit_;
  int32_t said_ = 0;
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
