#include "core/log.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <map>
#include <vector>

#include <sys/stat.h>

#include "core/clock.h"
#include "core/config_record.h"
#include "core/heap.h"
#include "core/log_fold.h"
#include "core/log_generations.h"
#include "core/log_routine.h"
#include "core/os_files.h"
#include "core/os_console.h"
#include "core/secret.h"
#include "core/trace.h"

LogState logState{};
ErrorReporterState errorReporter{};

namespace {

const char* defaultOsName() { return "Linux"; }
const char* defaultOsVersion() { return ""; }
void defaultScreenInfo(int* w, int* h, int* bpp) { *w = 0, *h = 0, *bpp = 32; }
uint32_t noRamDisk() { return 0; }
char* noMessageBox() { return nullptr; }
void nothing() {}
bool noDialogPending() { return false; }

LogHooks hooks{defaultOsName, defaultOsVersion, defaultScreenInfo, noRamDisk, noMessageBox,
               nothing,       nothing,          noDialogPending,   nothing};

// Every thread logs: one lock keeps lines whole and the stream alive while a
// line is written, and serialises the shared error text and the box counters.
// Hooks into later modules that may take locks of their own (focus, repaint,
// CO writes) are called after it is released.
std::recursive_mutex& logMutex() {
  static std::recursive_mutex m;
  return m;
}

char errorText[LOG_ERROR_TEXT_SIZE];

// Last reported high-water marks (RAM disk, heaps 1-4, language heap).
uint32_t reportedMax[6];

// Errors reported before logging was switched on, for the log once it opens.
std::vector<std::string> keptErrors;
constexpr size_t kMaxKeptErrors = 64;
// The log path last refused (a link or no regular file), reported once.
std::string refusedLogPath;
// Bytes of the open log file: its size as last measured and what was written since.
int64_t fileBytes = 0;

// Lines go into the file from a buffer of our own: a write the file refuses (a full
// disk, a size limit) leaves exactly what it did not take, so no line is cut and
// nothing is glued; the lines wait, up to kKeptWhileRefused bytes, for the file to
// take them again. Past that, lines are lost and counted, and the gap is told from
// the first of them.
std::string outBuffer;
constexpr size_t kWriteAtBytes = 4096;
constexpr size_t kKeptWhileRefused = 65536;
bool refused = false;     // the file refused the last write
int64_t lastRetryMs = -1;
// What the file holds of the line it took last in part (empty at a line's end).
std::string fileLineTail;
int64_t lostSince = -1;   // wall time of the first line lost
int64_t lostLines = 0;    // lines lost since
int lostError = 0;
// The last byte that went into the buffer or the file ('\n' at a line's end).
char lastByte = '\n';

// The console copy waits in a buffer of its own for a console that takes it without
// waiting; what does not fit is dropped and counted.
std::string consoleBuffer;
constexpr size_t kConsoleKept = 65536;
int64_t consoleDropped = 0;

bool writeOutLocked();

// The log file never follows a link: a link in its place would have the file it
// points to cut and written. A file that cannot be opened (a link, a read-only
// folder) is told on the standard error stream, once. The stream is unbuffered: the
// buffer above is the only one.
FILE* openLogFile(const char* mode) {
  char path[OS_MAX_PATH];
  OS_makeAppPath(path, cfg.log_file);
  if (path[0] == '\0') return nullptr;
  FILE* file = OS_fopenWith(path, mode, OsOpenOptions{.followLinks = false});
  if (file != nullptr) {
    std::setvbuf(file, nullptr, _IONBF, 0);
    // The lines still buffered at a normal exit that did not close the log go in.
    static const bool flushAtExit = std::atexit([] {
      if (!logMutex().try_lock()) return;
      if (logState.file != nullptr) writeOutLocked();
      logMutex().unlock();
    }) == 0;
    (void)flushAtExit;
    return file;
  }
  const int error = errno;
  if (refusedLogPath != path) {
    refusedLogPath = path;
    const std::string why =
        error == ELOOP || error == ENODEV ? "is a link or not a regular file" : "could not be opened: " + std::string(std::strerror(error));
    std::fputs(LOG_formatLine("Error: log file \"%s\" %s: nothing is logged\n", path, why.c_str()).c_str(), stderr);
  }
  return nullptr;
}

void measureLocked() {
  if (logState.file != nullptr)
    fileBytes = std::max<long>(FS_stdioFileSize(logState.file), 0) + static_cast<int64_t>(outBuffer.size());
}

void noteOpened() { measureLocked(); }

std::string logPathText() {
  char path[OS_MAX_PATH];
  OS_makeAppPath(path, cfg.log_file);
  return path;
}

// The size of the file at `path`; -1 when there is none, -2 when something else is
// in its place (a folder), which is never removed.
int64_t sizeOf(const std::string& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (!std::filesystem::exists(status)) return std::filesystem::is_symlink(std::filesystem::symlink_status(path, error)) ? 0 : -1;
  if (!std::filesystem::is_regular_file(status)) return -2;
  const auto size = std::filesystem::file_size(path, error);
  return error ? -1 : static_cast<int64_t>(size);
}

// Moves the log file `path` to the newest older generation: each older one moves one
// down, and the oldest go while all together would hold more than LOG_KEPT_BYTES or
// count more than LOG_GENERATIONS_MAX. Answers "" or why the file could not be kept.
std::string keepAsOlderGeneration(const std::string& path) {
  std::error_code error;
  int64_t total = sizeOf(path);
  if (total < 0) return "";
  int kept = 0;  // older generations that stay, each one down
  for (int g = 1; g < LOG_GENERATIONS_MAX; ++g) {
    const int64_t size = sizeOf(LOG_generationName(path, g));
    if (size < 0 || total + size > LOG_KEPT_BYTES) break;
    total += size;
    kept = g;
  }
  // The older ones go; a folder in a generation's place stays, and the move onto it fails.
  for (int g = kept + 1; g <= LOG_GENERATIONS_MAX; ++g) {
    const std::string name = LOG_generationName(path, g);
    const int64_t size = sizeOf(name);
    if (size == -2 || (size == -1 && g > kept + 1)) break;
    std::filesystem::remove(name, error);
  }
  error.clear();
  for (int g = kept; g >= 1; --g)
    std::filesystem::rename(LOG_generationName(path, g), LOG_generationName(path, g + 1), error);
  std::filesystem::rename(path, LOG_generationName(path, 1), error);
  return error ? error.message() : "";
}

bool loggingAllowed() {
  return logState.loggingEnabled != 0 && cfg.debug_level != 0 && cfg.log_file[0] != '\0';
}

// Opens the file lazily; answers whether a file is open afterwards.
bool ensureOpen() {
  if (!loggingAllowed()) return false;
  if (logState.file == nullptr && !logState.suspended) {
    logState.file = openLogFile("ab");
    noteOpened();
    if (logState.file != nullptr) logState.lastFlushTime = CLK_tickMs();
  }
  return logState.file != nullptr;
}

std::string timestampText() {
  char text[64];
  LOG_formatTime(CLK_now(), text, sizeof text);
  char prefix[80];
  std::snprintf(prefix, sizeof prefix, "[%s] ", text);
  return prefix;
}

// Text for the file: into the buffer, or lost (and counted) while the file refuses
// writes and the buffer is full. Once a line is lost, every line is until the gap is told.
void putLocked(const std::string& text) {
  if (logState.file == nullptr || text.empty()) return;
  // While the file refuses writes it is tried again once a second, at a line.
  if (refused && (lastRetryMs < 0 || CLK_tickMs() - lastRetryMs >= 1000 || CLK_tickMs() < lastRetryMs)) {
    lastRetryMs = CLK_tickMs();
    writeOutLocked();
  }
  if (lostSince >= 0 || (refused && outBuffer.size() + text.size() > kKeptWhileRefused)) {
    if (lostSince < 0) lostSince = CLK_now();
    lostLines += std::count(text.begin(), text.end(), '\n');
    return;
  }
  outBuffer += text;
  fileBytes += static_cast<int64_t>(text.size());
  lastByte = text.back();
  if (!refused && outBuffer.size() >= kWriteAtBytes) writeOutLocked();
}
void putLocked(const char* text) { putLocked(std::string(text)); }

void continueInNewFileLocked(const std::string& firstLine);

// The lines buffered go into the file. A file at a size limit (EFBIG) is kept as the
// older generation and the lines go on in a new one; any other refusal keeps them
// buffered for the next flush, told once on the error stream. When the file takes
// lines again after lines were lost, a line tells the gap. Answers whether all went in.
bool writeOutLocked() {
  bool newFileTried = false;
  while (logState.file != nullptr && !outBuffer.empty()) {
    errno = 0;
    const size_t n = std::fwrite(outBuffer.data(), 1, outBuffer.size(), logState.file);
    const size_t lineEnd = outBuffer.rfind('\n', n == 0 ? std::string::npos : n - 1);
    if (n > 0 && lineEnd != std::string::npos && lineEnd < n)
      fileLineTail.assign(outBuffer, lineEnd + 1, n - lineEnd - 1);
    else
      fileLineTail.append(outBuffer, 0, n);
    outBuffer.erase(0, n);
    if (outBuffer.empty()) break;
    const int error = errno != 0 ? errno : EIO;
    std::clearerr(logState.file);
    if (error == EFBIG && !newFileTried && std::max<long>(FS_stdioFileSize(logState.file), 0) > 0) {
      newFileTried = true;
      const long size = FS_stdioFileSize(logState.file);
      continueInNewFileLocked(
          LOG_formatLine("the file could not grow past %ld bytes (%s), so it goes on in a new one", size, std::strerror(error)));
      continue;
    }
    if (!refused) {
      lostError = error;
      std::fputs(LOG_formatLine("Error: log file \"%s\" could not be written: %s; lines wait for it, then are lost\n",
                                logPathText().c_str(), std::strerror(error))
                     .c_str(),
                 stderr);
    }
    refused = true;
    return false;
  }
  if (logState.file == nullptr) return false;
  refused = false;
  if (lostSince >= 0) {
    char since[64];
    LOG_formatTime(lostSince, since, sizeof since);
    const std::string line =
        LOG_formatLine("%s%sLog: %lld lines since %s are lost: the file could not be written: %s\n",
                       lastByte == '\n' ? "" : "\n", timestampText().c_str(), static_cast<long long>(std::max<int64_t>(lostLines, 1)), since,
                       std::strerror(lostError));
    const size_t n = std::fwrite(line.data(), 1, line.size(), logState.file);
    if (n != line.size()) {
      std::clearerr(logState.file);
      refused = true;
      return false;
    }
    fileBytes += static_cast<int64_t>(line.size());
    lastByte = '\n';
    lostLines = 0;
    lostSince = -1;
  }
  return true;
}

// Every flush goes through here.
void flushLocked() { writeOutLocked(); }

void writeTimestampLocked() {
  if (logState.file == nullptr) return;
  putLocked(timestampText());
}

// Callers have checked that the format is not empty; its formatted text may be.
// Passwords in URLs and password parameters never reach the log or the console.
std::string maskSecrets(const std::string& line) { return SEC_maskSecretsInText(line); }

// ---- Recurring lines and sources of outside text

// The source of the lines this thread writes now ("" = the program's own), and
// whether all of them are its or only those with outside text.
thread_local std::string threadSource;
thread_local bool threadSourceAll = false;
// Excerpts of outside text this thread made, and their number at its last line.
thread_local uint64_t threadExcerpts = 0;
thread_local uint64_t threadExcerptsAtLine = 0;
// This thread's error reports are for the log alone (a client's faults).
thread_local bool threadErrorsLogOnly = false;
// The refusal the thread's line now being logged tells.
thread_local LogRefusal threadRefusal = LogRefusal::None;
// The thread's line now being logged is an error report.
thread_local bool threadError = false;
// Whether the thread's last whole line was written.
thread_local bool threadLineWritten = false;

// A line logged in pieces (a time prefix, then texts that end with its line end) is
// held until its end comes and is then counted as one line.
struct PendingLine {
  std::string source;   // of the first piece
  bool important = false;  // an error or a refusal
  int withTimestamp = 0;
  std::string out;      // as it goes into the file, with the prefixes
  std::string text;     // the pieces' texts alone
  std::string console;  // as it goes to the console copy
  bool any = false;
};
PendingLine pending;
void releasePendingLocked();
LogFold fold;
LogSources sources;
int64_t lastScanMs = -1;
// When the open file was last compared with the file at the log's path.
int64_t lastFileCheckMs = -1;
// The file holds the start of a line that another write continues.
bool midLine = false;

int64_t tickMs() { return CLK_tickMs(); }

// Hands the console what it takes now; once it took all, a count tells what it dropped.
void writeConsoleLocked() {
  for (int turn = 0; turn < 2 && !consoleBuffer.empty(); ++turn) {
    const int64_t n = OS_consoleWrite(consoleBuffer.data(), consoleBuffer.size());
    if (n < 0) {
      consoleBuffer.clear();
      consoleDropped = 0;
      return;
    }
    consoleBuffer.erase(0, static_cast<size_t>(n));
    if (!consoleBuffer.empty() || consoleDropped == 0) return;
    consoleBuffer = LOG_formatLine("Log: %lld lines not shown on the console: it did not take them\n",
                                   static_cast<long long>(consoleDropped));
    consoleDropped = 0;
  }
}

void putConsoleLocked(const std::string& text) {
  if (!logState.consoleCopy || text.empty()) return;
  if (consoleDropped > 0 || consoleBuffer.size() + text.size() > kConsoleKept) {
    consoleDropped += std::max<int64_t>(std::count(text.begin(), text.end(), '\n'), 1);
    return;
  }
  consoleBuffer += text;
  writeConsoleLocked();
}

// The counts of lines callers left out, each registered for its lifetime.
std::vector<LogLeftOut*>& leftOutCounts() {
  static std::vector<LogLeftOut*> counts;
  return counts;
}

// The routine conditions, each registered for its lifetime.
std::vector<LogRoutine*>& routines() {
  static std::vector<LogRoutine*> all;
  return all;
}

// Lines logged at debug levels above this, or with trace switches on, trace each
// element: none is counted, however like the one before it is.
bool folding() { return cfg.debug_level <= 2 && traceFlags.load(std::memory_order_relaxed) == 0; }

// Writes one whole line of the program's own (a count) to the file and the console.
void putOwnLineLocked(const std::string& line) {
  if (loggingAllowed() && ensureOpen()) {
    // A count is a line of its own, also after a report written without a line end.
    if (midLine) putLocked("\n");
    writeTimestampLocked();
    putLocked(line.c_str());
    logState.linesSinceFlush++;
  }
  midLine = false;
  putConsoleLocked(line);
}

void putOwnLinesLocked(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) putOwnLineLocked(line);
}

// Tells the counts that are due (all of them with `all`).
void tellDueLocked(int64_t nowMs, bool all) {
  std::vector<std::string> told;
  fold.due(nowMs, all, &told);
  sources.due(nowMs, all, &told);
  for (LogLeftOut* count : leftOutCounts()) {
    std::string line = count->dueCount(nowMs, all);
    if (!line.empty()) told.push_back(std::move(line));
  }
  for (LogRoutine* routine : routines()) routine->tellDue(nowMs, all, &told);
  if (all && consoleDropped > 0) {
    told.push_back(LOG_formatLine("Log: %lld lines not shown on the console: it did not take them\n",
                                  static_cast<long long>(consoleDropped)));
    consoleDropped = 0;
  }
  if (told.empty()) return;
  releasePendingLocked();
  putOwnLinesLocked(told);
}

// Writes what a line in pieces has so far as it is, uncounted (its end did not come
// before a new line, a flush or a close).
void releasePendingLocked() {
  if (!pending.any) return;
  PendingLine line = std::move(pending);
  pending = PendingLine{};
  if (loggingAllowed() && ensureOpen()) {
    putLocked(line.out.c_str());
    logState.linesSinceFlush++;
  }
  midLine = line.text.empty() || line.text.back() != '\n';
  putConsoleLocked(line.console);
}

// A whole line: counted when it repeats the line before, or when its source has
// written its share (no closed file is opened for it), else written. An error or a
// refusal is no source's. `out` is the line as it goes into the file, `text` without
// prefixes. Answers whether it was written.
bool emitLineLocked(const PendingLine& line) {
  const int64_t nowMs = tickMs();
  std::vector<std::string> told;
  bool write = false;
  if (!folding()) {
    fold.due(nowMs, true, &told);
    write = line.important || sources.admits(line.source, nowMs, &told);
  } else if (fold.counts(line.withTimestamp, line.text, nowMs, &told)) {
    // A repeated line keeps the log busy: it is flushed, not closed for idleness.
    logState.linesSinceFlush++;
  } else if (line.important || sources.admits(line.source, nowMs, &told)) {
    fold.written(line.withTimestamp, line.text, nowMs);
    write = true;
  }
  putOwnLinesLocked(told);
  if (!write) return false;
  bool written = false;
  if (loggingAllowed() && ensureOpen()) {
    putLocked(line.out);
    logState.linesSinceFlush++;
    written = true;
  }
  midLine = line.text.empty() || line.text.back() != '\n';
  putConsoleLocked(line.console);
  return written;
}

// Logs one piece. A whole line (an error report, or a text that ends its line and
// continues no other) may be a recurrence, which is only counted; so may a line written
// in pieces, held until its end comes. `console` is the piece's console copy.
// Answers whether anything was written to the file.
bool writeLine(int withTimestamp, const char* text, const std::string& console, bool whole = false) {
  if (!loggingAllowed() && !logState.consoleCopy) return false;
  const std::string_view piece(text);
  const bool endsLine = !piece.empty() && piece.back() == '\n';
  const bool continues = !whole && !withTimestamp && (pending.any || midLine);
  if (continues && !pending.any) {
    // The rest of a line already written: it goes on as it is.
    bool written = false;
    if (loggingAllowed() && ensureOpen()) {
      putLocked(text);
      logState.linesSinceFlush++;
      written = true;
    }
    if (!piece.empty()) midLine = !endsLine;
    putConsoleLocked(console);
    return written;
  }
  if (!continues) {
    releasePendingLocked();
    pending.source.clear();
    pending.important = false;
    pending.withTimestamp = withTimestamp;
    if (withTimestamp) pending.out = timestampText();
  }
  // The line is its source's when any piece carries outside text; a refusal always is.
  if (!threadSource.empty() &&
      (threadSourceAll || threadExcerpts != threadExcerptsAtLine || threadRefusal != LogRefusal::None))
    pending.source = threadSource;
  if (threadRefusal != LogRefusal::None || threadError) pending.important = true;
  threadExcerptsAtLine = threadExcerpts;
  pending.any = true;
  pending.out += piece;
  pending.text += piece;
  pending.console += console;
  if (!whole && !endsLine) return false;
  PendingLine line = std::move(pending);
  pending = PendingLine{};
  threadLineWritten = emitLineLocked(line);
  return threadLineWritten;
}

std::string vformat(const char* format, va_list args) { return LOG_vformatLine(format, args); }

void closeFileLocked() {
  flushLocked();
  std::fclose(logState.file);
  logState.file = nullptr;
  logState.lastFlushTime = CLK_tickMs();
  logState.linesSinceFlush = 0;
}

// The close that ends the log (shutdown, a failed start): every count goes in before
// it, and the lines after it are new.
void closeLocked() {
  releasePendingLocked();
  if (logState.file == nullptr) return;
  if (lastByte != '\n') putLocked("\n");
  writeTimestampLocked();
  putLocked("-- closed --\n");
  closeFileLocked();
  if (!outBuffer.empty())
    std::fputs(LOG_formatLine("Error: log file \"%s\" could not be written: %zu bytes of its last lines are lost\n",
                              logPathText().c_str(), outBuffer.size())
                   .c_str(),
               stderr);
  outBuffer.clear();
  fold.clear();
}

// The close of an idle log: its line is a line as any other.
void closeIdleLocked() {
  releasePendingLocked();
  PendingLine line;
  line.withTimestamp = 1;
  line.out = timestampText() + "-- closed --\n";
  line.text = "-- closed --\n";
  line.console = line.text;
  line.any = true;
  emitLineLocked(line);
  if (logState.file != nullptr) closeFileLocked();
}

bool sameFile(const char* path, FILE* stream) {
  uint64_t device = 0, inode = 0, openDevice = 0, openInode = 0;
  return OS_fileIdentity(path, &device, &inode) && OS_streamIdentity(stream, &openDevice, &openInode) &&
         device == openDevice && inode == openInode;
}

// Keeps the open file as the newest older generation and goes on in a new one, begun
// with its byte-order mark and a line that tells `cause` and where the lines before
// are; the lines still buffered follow it. The settings are left as they are.
void continueInNewFileLocked(const std::string& cause) {
  const std::string path = logPathText();
  const std::string newest = LOG_generationName(cfg.log_file, 1);
  const std::string why = keepAsOlderGeneration(path);
  std::fclose(logState.file);
  logState.file = openLogFile("wb");
  static const char bom[] = "\xEF\xBB\xBF";
  const std::string first = why.empty()
                                ? LOG_formatLine("Log: %s; the lines before are in %s\n", cause.c_str(), newest.c_str())
                                : LOG_formatLine("Log: %s; the lines before are lost, %s could not be written: %s\n",
                                                 cause.c_str(), newest.c_str(), why.c_str());
  // A line the old file took only in part goes into the new one whole.
  outBuffer = bom + timestampText() + first + fileLineTail + outBuffer;
  fileLineTail.clear();
  lastByte = outBuffer.back();
  midLine = false;
  measureLocked();
  logState.lastFlushTime = CLK_tickMs();
}

// Past its size the log goes on in a new file. A file that another instance began
// anew already (or a user moved) is followed.
void rotateLocked() {
  releasePendingLocked();
  if (logState.file == nullptr) return;
  if (!sameFile(logPathText().c_str(), logState.file)) {
    closeFileLocked();
    ensureOpen();
    return;
  }
  if (lastByte != '\n') putLocked("\n");
  midLine = false;
  writeTimestampLocked();
  putLocked("Log: size limit reached, continued in a new file\n");
  writeOutLocked();
  continueInNewFileLocked(LOG_formatLine("begun anew past %d bytes", LOG_MAX_FILE_SIZE));
  if (!refused) writeOutLocked();
}

// Every line is counted: however fast lines come, the file is begun anew at the line
// that takes it past the limit, not only at the next ten-second tick. The file's own
// size decides (a copy-and-truncate beside the program empties it).
void checkSizeLocked() {
  if (logState.file == nullptr) return;
  if (fileBytes + static_cast<int64_t>(pending.out.size()) <= LOG_MAX_FILE_SIZE) return;
  measureLocked();
  if (fileBytes + static_cast<int64_t>(pending.out.size()) > LOG_MAX_FILE_SIZE) rotateLocked();
}
uint32_t configuredKb(uint32_t value, uint32_t fallback) { return value != 0 ? value : fallback; }

// What is left to do once the lock is released.
struct BoxFollowUp {
  bool focus = false;   // the box has just appeared: move the focus to its button
  bool repair = false;  // a timed-out box must have what it covered repainted
};

void runFollowUp(const BoxFollowUp& followUp) {
  if (followUp.repair) hooks.repairAfterMessageBox();
  if (followUp.focus) hooks.focusMessageBox();
}

int32_t errorMessageCountLocked(BoxFollowUp& followUp) {
  if (!cfg.warn_btn.flag || !errorReporter.msgBoxPageAvailable) return 0;
  if (errorReporter.warnDisplayTime > 0 && errorReporter.secondsSinceError > errorReporter.warnDisplayTime) {
    if (errorReporter.msgBoxShown) {
      followUp.repair = true;
      errorReporter.msgBoxShown = 0;
    }
    return 0;
  }
  if (hooks.dialogPagePending()) return 0;
  if (errorReporter.pendingErrors != 0) errorReporter.msgBoxShown = 1;
  return errorReporter.pendingErrors;
}

BoxFollowUp appendErrorTextLocked(const char* text) {
  BoxFollowUp followUp;
  if (errorReporter.boxSuppressCount != 0 || !errorReporter.msgBoxPageAvailable) return followUp;
  char* box = hooks.messageBoxText();
  if (box != nullptr && text != nullptr) {
    // The box text belongs to another module: never read past its 2048 bytes.
    const void* end = std::memchr(box, '\0', LOG_ERROR_TEXT_SIZE);
    size_t boxLength = end != nullptr ? static_cast<size_t>(static_cast<const char*>(end) - box) : LOG_ERROR_TEXT_SIZE;
    int room = 2044 - static_cast<int>(boxLength);
    if (room > 0) {
      size_t length = std::strlen(text);
      size_t take = length < static_cast<size_t>(room) ? length : static_cast<size_t>(room);
      std::memcpy(box + boxLength, text, take);
      box[boxLength + take] = '\0';
      if (length >= static_cast<size_t>(room)) std::strcat(box, "...");
      errorReporter.pendingErrors++;
    }
  }
  errorReporter.secondsSinceError = 0;
  if (cfg.show_selection && errorMessageCountLocked(followUp) == 1) followUp.focus = true;
  return followUp;
}

// Finishes a report whose text is in errorText.
BoxFollowUp finishErrorLocked() {
  if (errorText[0] == '\0') std::snprintf(errorText, sizeof errorText, "%s", "General error or message too long!");
  if (!logState.loggingEnabled) {
    // Start-up has not opened the log yet: the operator sees the error now on the
    // standard error stream, and the log gets it once it opens (once each).
    std::string masked = maskSecrets(errorText);
    std::fputs(masked.c_str(), stderr);
    if (keptErrors.size() < kMaxKeptErrors && std::find(keptErrors.begin(), keptErrors.end(), masked) == keptErrors.end())
      keptErrors.push_back(std::move(masked));
  }
  if (loggingAllowed() || logState.consoleCopy) {
    std::string masked = maskSecrets(errorText);
    // A report that was only counted has nothing to flush.
    threadError = true;
    const bool written = writeLine(1, masked.c_str(), masked + "\n", true);
    threadError = false;
    if (written && logState.file != nullptr) LOG_flush();
    checkSizeLocked();
  }
  // A fault of a network client is the log's, not the operator's.
  if (threadErrorsLogOnly) return BoxFollowUp{};
  return appendErrorTextLocked(errorText);
}

int errorPrefix(int code) {
  errorText[0] = '\0';
  if (code == LOG_ERROR_CODE_NONE) code = 0;
  if (code == 0) return 0;
  return std::snprintf(errorText, sizeof errorText, "Error %d: ", code);
}

void appendVerbatim(int prefixLength, const char* format) {
  if (format != nullptr && prefixLength + std::strlen(format) < LOG_ERROR_TEXT_SIZE)
    std::snprintf(errorText + prefixLength, sizeof errorText - prefixLength, "%s", format);
}

}  // namespace

LogHooks& LOG_hooks() { return hooks; }

void LOG_formatTime(int64_t seconds, char* out, size_t size) {
  time_t t = static_cast<time_t>(seconds);
  struct tm local{};
  localtime_r(&t, &local);
  std::snprintf(out, size, "%.2d.%.2d.%d %.2d:%.2d:%.2d", local.tm_mday, local.tm_mon + 1, local.tm_year + 1900,
                local.tm_hour, local.tm_min, local.tm_sec);
}

void LOG_printText(int withTimestamp, const char* rawText) {
  if (rawText == nullptr || rawText[0] == '\0') return;
  std::lock_guard lock(logMutex());
  if (!loggingAllowed() && !logState.consoleCopy) return;
  std::string masked = maskSecrets(rawText);
  const char* text = masked.c_str();
  writeLine(withTimestamp, text, masked + "\n");
  checkSizeLocked();
}

namespace {

void printFormattedV(int withTimestamp, const char* format, va_list args) {
  if (format == nullptr || format[0] == '\0') return;
  std::lock_guard lock(logMutex());
  if (!loggingAllowed() && !logState.consoleCopy) return;
  std::string line = maskSecrets(vformat(format, args));
  writeLine(withTimestamp, line.c_str(), line);
  checkSizeLocked();
}

}  // namespace

void LOG_printFormatted(int withTimestamp, const char* format, ...) {
  va_list args;
  va_start(args, format);
  printFormattedV(withTimestamp, format, args);
  va_end(args);
}

void LOG_refusal(LogRefusal kind, const char* format, ...) {
  va_list args;
  va_start(args, format);
  threadRefusal = kind;
  printFormattedV(1, format, args);
  threadRefusal = LogRefusal::None;
  va_end(args);
}

bool LOG_lastLineWritten() { return threadLineWritten; }

std::string LOG_generationName(std::string_view path, int generation) {
  return std::string(path) + "." + std::to_string(generation);
}

void LOG_addGenerationNames(std::string_view path, std::vector<std::string>& names) {
  // Only those there: each name is checked at every file open, and most are not made.
  for (int g = 1; g <= LOG_GENERATIONS_MAX; ++g) {
    std::string name = LOG_generationName(path, g);
    char where[OS_MAX_PATH];
    OS_makeAppPath(where, name.c_str());
    struct stat info {};
    if (::lstat(where, &info) == 0) names.push_back(std::move(name));
  }
}

void LOG_console(const char* format, ...) {
  if (format == nullptr || format[0] == '\0') return;
  std::lock_guard lock(logMutex());
  if (!logState.consoleCopy) return;
  va_list args;
  va_start(args, format);
  std::string line = maskSecrets(vformat(format, args));
  va_end(args);
  putConsoleLocked(line);
}

std::string LOG_excerpt(const char* text, size_t length) {
  ++threadExcerpts;
  if (text == nullptr) return "null";
  std::string out;
  size_t n = std::min(length, LOG_EXCERPT_BYTES);
  for (size_t i = 0; i < n; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    }
  }
  if (length > n) out += "...";
  return out;
}

std::string LOG_excerpt(const char* text) {
  return LOG_excerpt(text, text != nullptr ? std::strlen(text) : 0);
}

void LOG_open(bool writeBanner) {
  std::lock_guard lock(logMutex());
  if (writeBanner) {
    logState.suspended = 0;
    // A new start: its banner and first lines are no repeats of the last run's.
    fold.clear();
    sources.clear();
    midLine = false;
  } else if (logState.suspended) {
    return;
  }
  releasePendingLocked();
  if (logState.file != nullptr) {
    std::fclose(logState.file);
    logState.file = nullptr;
  }
  if (cfg.debug_level != 0 && cfg.log_file[0] != '\0') {
    logState.file = openLogFile("ab");
    noteOpened();
    if (writeBanner) LOG_writeStartBanner();
    logState.lastFlushTime = CLK_tickMs();
  }
}

void LOG_writeTimestamp() {
  std::lock_guard lock(logMutex());
  // The start of a line whose texts follow.
  if (!loggingAllowed()) return;
  releasePendingLocked();
  pending = PendingLine{};
  pending.withTimestamp = 1;
  pending.out = timestampText();
  pending.any = true;
}

void LOG_flush() {
  std::lock_guard lock(logMutex());
  releasePendingLocked();
  // The console copy follows the file, as far as the console takes it.
  if (logState.consoleCopy) writeConsoleLocked();
  if (logState.file == nullptr) return;
  flushLocked();
  logState.lastFlushTime = CLK_tickMs();
  logState.linesSinceFlush = 0;
}

void LOG_close() {
  std::lock_guard lock(logMutex());
  // Counts not yet told go in first, into a log closed for idleness too.
  if ((loggingAllowed() && !logState.suspended) || logState.consoleCopy) tellDueLocked(CLK_tickMs(), true);
  closeLocked();
}

void LOG_suspend() {
  std::lock_guard lock(logMutex());
  if (logState.file == nullptr) return;
  tellDueLocked(CLK_tickMs(), true);
  closeLocked();
  logState.suspended = 1;
}

void LOG_tick() {
  std::lock_guard lock(logMutex());
  // The log's own service runs on the monotonic clock: a wall clock set back or on
  // neither holds the flush nor hastens the close.
  int64_t now = CLK_tickMs();
  // On a timer of its own, which flushes do not hold off (a page change flushes): the
  // file may have been begun anew by another instance or removed, leaving this one
  // writing into a file no longer at the log's path. It follows that file.
  if (logState.file != nullptr && (lastFileCheckMs < 0 || now - lastFileCheckMs > 10000)) {
    lastFileCheckMs = now;
    char path[OS_MAX_PATH];
    OS_makeAppPath(path, cfg.log_file);
    if (!sameFile(path, logState.file)) rotateLocked();
  }
  if (now - logState.lastFlushTime <= 10000) return;
  releasePendingLocked();
  if (logState.consoleCopy) writeConsoleLocked();
  if (logState.file != nullptr) {
    flushLocked();
    // The file may have grown, or been emptied, by other hands too.
    measureLocked();
    if (fileBytes > LOG_MAX_FILE_SIZE) rotateLocked();
  }
  if (logState.file != nullptr) {
    if (logState.linesSinceFlush != 0) {
      LOG_flush();
    } else if (logState.lastFlushTime != 0) {
      closeIdleLocked();
    }
  }
  logState.lastFlushTime = now;
}

void LOG_writeStartBanner() {
  std::lock_guard lock(logMutex());
  if (logState.file == nullptr || cfg.debug_level == 0) return;
  // The banner goes to the open file even before logging is switched on.
  int32_t enabled = logState.loggingEnabled;
  logState.loggingEnabled = 1;
  int width = 0, height = 0, bpp = 0;
  hooks.screenInfo(&width, &height, &bpp);
  LOG_printFormatted(1, "\nStart %s (LvXP)...\n\n", "LumaviewTor");
  LOG_printFormatted(0, "Version        %s\n", LOG_VERSION_TEXT);
  LOG_printFormatted(0, "OS Name        %s\n", hooks.osName());
  LOG_printFormatted(0, "OS Version     %s\n", hooks.osVersion());
  LOG_printFormatted(0, "Screen         %d x", width);
  LOG_printFormatted(0, " %d,", height);
  LOG_printFormatted(0, " %d bpp\n", bpp);
  LOG_printFormatted(0, "Config File V. %s\n", LOG_CONFIG_FILE_VERSION);
  LOG_printFormatted(0, "Build Date: %s\n", __DATE__ " " __TIME__);
  LOG_printFormatted(0, "%s", "Supports DIB\n");
  logState.loggingEnabled = enabled;
}

void LOG_printHeapSizes() {
  if (cfg.debug_level <= 0) return;
  LOG_printFormatted(0,
                     "Default Heap Sizes:\n RAM-Disk: %u KB\n Heap1   : %u KB\n Heap2   : %u KB\n Heap3   : %u KB\n "
                     "Heap4   : %u KB\n LRHeap  : %u KB\n\n",
                     8196u, 10240u, 10240u, 40960u, 10240u, 2048u);
  LOG_printFormatted(0,
                     "Current Heap Sizes:\n RAM-Disk: %u KB\n Heap1   : %u KB\n Heap2   : %u KB\n Heap3   : %u KB\n "
                     "Heap4   : %u KB\n LRHeap  : %u KB\n\n",
                     configuredKb(cfg.mem_ramdisk_kb, 8196), configuredKb(cfg.mem_heap1_kb, 10240),
                     configuredKb(cfg.mem_heap2_kb, 10240), configuredKb(cfg.mem_heap3_kb, 40960),
                     configuredKb(cfg.mem_heap4_kb, 10240), configuredKb(cfg.mem_lrheap_kb, 2048));
}

void LOG_reportMemoryUsage() {
  if (cfg.debug_level > 1) {
    // Read before taking the log lock: heap 2 has a lock of its own.
    uint32_t now[6] = {hooks.ramDiskMaxUsed(),   MU_getHeapMaxUsed(1), MU_getHeapMaxUsed(2),
                       MU_getHeapMaxUsed(3), MU_getHeapMaxUsed(4), MU_getHeapMaxUsed(7)};
    if (std::memcmp(now, reportedMax, sizeof now) != 0) {
      std::memcpy(reportedMax, now, sizeof now);
      LOG_print(0, "\nMax memory used for:\n");
      LOG_printFormatted(0, " RAM-Disk: %.3lf KB \t/ %u KB\n", now[0] / 1024.0, configuredKb(cfg.mem_ramdisk_kb, 8196));
      LOG_printFormatted(0,
                         " Heap1   : %.3lf KB \t/ %u KB\n Heap2   : %.3lf KB \t/ %u KB\n Heap3   : %.3lf KB \t/ %u KB\n "
                         "Heap4   : %.3lf KB \t/ %u KB\n LRHeap  : %.3lf KB \t/ %u KB\n\n",
                         now[1] / 1024.0, configuredKb(cfg.mem_heap1_kb, 10240), now[2] / 1024.0,
                         configuredKb(cfg.mem_heap2_kb, 10240), now[3] / 1024.0, configuredKb(cfg.mem_heap3_kb, 40960),
                         now[4] / 1024.0, configuredKb(cfg.mem_heap4_kb, 10240), now[5] / 1024.0,
                         configuredKb(cfg.mem_lrheap_kb, 2048));
    }
  }
  std::lock_guard lock(logMutex());
  const int64_t now = CLK_tickMs();
  if (lastScanMs < 0 || now - lastScanMs >= 1000 || now < lastScanMs) {
    lastScanMs = now;
    tellDueLocked(now, false);
    checkSizeLocked();
  }
  if (logState.file != nullptr) LOG_tick();
}

void LOG_fileNotFound(const char* path) {
  std::lock_guard lock(logMutex());
  const int64_t linesBefore = logState.linesSinceFlush;
  LOG_print(1, "File not found: \"%s\"\n", path != nullptr ? path : "");
  if (logState.linesSinceFlush != linesBefore) LOG_flush();
}

void LOG_enable(bool on) {
  std::lock_guard lock(logMutex());
  logState.loggingEnabled = on ? 1 : 0;
}

bool LOG_isOpen() {
  std::lock_guard lock(logMutex());
  return logState.file != nullptr;
}

void LOG_startNewFile() {
  std::lock_guard lock(logMutex());
  if (cfg.log_file[0] == '\0') return;
  const std::string path = logPathText();
  // A file with no line (its byte-order mark at most) is no run to keep; a link is
  // no log of ours (its open is refused below), so it stays where it is.
  std::error_code linkError;
  const bool link = std::filesystem::is_symlink(std::filesystem::symlink_status(path, linkError));
  if (!link && sizeOf(path) > 3) {
    const std::string why = keepAsOlderGeneration(path);
    if (!why.empty())
      std::fputs(LOG_formatLine("Error: log file \"%s\" could not be kept as %s: %s; it is begun anew\n", path.c_str(),
                                LOG_generationName(path, 1).c_str(), why.c_str())
                     .c_str(),
                 stderr);
  }
  FILE* f = openLogFile("wb");
  if (f == nullptr) return;
  static const unsigned char bom[3] = {0xEF, 0xBB, 0xBF};
  std::fwrite(bom, 1, sizeof bom, f);
  std::fclose(f);
}

void LOG_reset() {
  std::lock_guard lock(logMutex());
  if (logState.file != nullptr) std::fclose(logState.file);
  logState = LogState{};
  errorReporter = ErrorReporterState{};
  errorText[0] = '\0';
  std::memset(reportedMax, 0, sizeof reportedMax);
  keptErrors.clear();
  refusedLogPath.clear();
  fileBytes = 0;
  fold.clear();
  sources.clear();
  lastScanMs = -1;
  lastFileCheckMs = -1;
  lostSince = -1;
  lostLines = 0;
  refused = false;
  outBuffer.clear();
  fileLineTail.clear();
  lastByte = '\n';
  consoleBuffer.clear();
  consoleDropped = 0;
  OS_resetConsole();
  midLine = false;
  pending = PendingLine{};
}

void LOG_writeKeptErrors() {
  std::lock_guard lock(logMutex());
  std::vector<std::string> kept;
  kept.swap(keptErrors);
  for (const std::string& text : kept) LOG_printText(1, text.c_str());
  if (!kept.empty() && logState.file != nullptr) LOG_flush();
}

void LOG_errorText(int code, const char* text) {
  BoxFollowUp followUp;
  {
    std::lock_guard lock(logMutex());
    appendVerbatim(errorPrefix(code), text);
    followUp = finishErrorLocked();
  }
  runFollowUp(followUp);
}

namespace {

void errorFormattedV(int code, const char* format, va_list args) {
  BoxFollowUp followUp;
  {
    std::lock_guard lock(logMutex());
    int prefix = errorPrefix(code);
    if (format != nullptr) {
      std::string text = vformat(format, args);
      // The whole message must fit behind the prefix; else the format alone is kept.
      if (prefix + text.size() < LOG_ERROR_TEXT_SIZE)
        std::snprintf(errorText + prefix, sizeof errorText - prefix, "%s", text.c_str());
      else
        appendVerbatim(prefix, format);
    }
    followUp = finishErrorLocked();
  }
  runFollowUp(followUp);
}

void errorIntFormattedV(int code, const char* format, va_list args) {
  BoxFollowUp followUp;
  {
    std::lock_guard lock(logMutex());
    int prefix = errorPrefix(code);
    if (format != nullptr && prefix + std::strlen(format) + 16 < LOG_ERROR_TEXT_SIZE) {
      std::string text = vformat(format, args);
      std::snprintf(errorText + prefix, sizeof errorText - prefix, "%s", text.c_str());
    }
    followUp = finishErrorLocked();
  }
  runFollowUp(followUp);
}

}  // namespace

void LOG_errorFormatted(int code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  errorFormattedV(code, format, args);
  va_end(args);
}

void LOG_errorIntFormatted(int code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  errorIntFormattedV(code, format, args);
  va_end(args);
}

void LOG_appendErrorText(const char* text) {
  BoxFollowUp followUp;
  {
    std::lock_guard lock(logMutex());
    followUp = appendErrorTextLocked(text);
  }
  runFollowUp(followUp);
}

int32_t LOG_getErrorMessageCount() {
  BoxFollowUp followUp;
  int32_t count;
  {
    std::lock_guard lock(logMutex());
    count = errorMessageCountLocked(followUp);
  }
  runFollowUp(followUp);
  return count;
}

void LOG_clearErrors() {
  {
    std::lock_guard lock(logMutex());
    errorReporter.pendingErrors = 0;
  }
  hooks.clearErrorType();
}

const char* LOG_lastErrorText() { return errorText; }

void LOG_suppressBox() {
  std::lock_guard lock(logMutex());
  errorReporter.boxSuppressCount++;
}

void LOG_allowBox() {
  std::lock_guard lock(logMutex());
  if (errorReporter.boxSuppressCount > 0) errorReporter.boxSuppressCount--;
}

long FS_stdioFileSize(FILE* stream) {
  if (stream == nullptr) return -1;
  long here = std::ftell(stream);
  if (std::fseek(stream, 0, SEEK_END) != 0) return -1;
  long size = std::ftell(stream);
  std::fseek(stream, here, SEEK_SET);
  return size;
}

int FS_stdioReadLine(char* buffer, int size, FILE* stream, int* endOfFileFlag) {
  int stored = 0;
  if (stream == nullptr) {
    if (endOfFileFlag != nullptr) *endOfFileFlag = 1;
    if (size > 0) buffer[0] = '\0';
    return 0;
  }
  for (;;) {
    int c = std::fgetc(stream);
    if (c == EOF) {
      if (endOfFileFlag != nullptr) *endOfFileFlag = 1;
      break;
    }
    if (c == '\n') break;
    if (stored < size - 1) buffer[stored++] = static_cast<char>(c);
  }
  if (stored > 0 && buffer[stored - 1] == '\r') stored--;
  if (size > 0) buffer[stored] = '\0';
  return stored;
}

LogLeftOut::LogLeftOut(const char* what, int64_t intervalMs) : what_(what), intervalMs_(intervalMs) {
  std::lock_guard lock(logMutex());
  leftOutCounts().push_back(this);
}

LogLeftOut::~LogLeftOut() {
  std::lock_guard lock(logMutex());
  std::erase(leftOutCounts(), this);
}

std::string LogLeftOut::dueCount(int64_t nowMs, bool all) {
  if (left_ == 0 || (!all && nowMs - sinceMs_ < intervalMs_ && nowMs >= sinceMs_)) return "";
  std::string line = LOG_formatLine("%s: %lld more not logged\n", what_, static_cast<long long>(left_));
  left_ = 0;
  return line;
}

bool LogLinesPerMinute::due(int64_t* left) {
  std::lock_guard lock(logMutex());
  const int64_t now = CLK_tickMs();
  if (sinceMs_ < 0 || now - sinceMs_ >= kWindowMs || now < sinceMs_) {
    sinceMs_ = now;
    said_ = 0;
  }
  if (said_ >= limit_) {
    ++left_;
    return false;
  }
  ++said_;
  if (left != nullptr) *left = left_;
  left_ = 0;
  return true;
}

void LogLinesPerMinute::reset() {
  std::lock_guard lock(logMutex());
  sinceMs_ = -1;
  said_ = 0;
  left_ = 0;
}

bool LogRateLimit::due(std::string* note) {
  std::lock_guard lock(logMutex());
  const int64_t now = CLK_tickMs();
  if (sinceMs_ >= 0 && now - sinceMs_ < kIntervalMs && now >= sinceMs_) {
    ++left_;
    return false;
  }
  if (note != nullptr) *note = left_ > 0 ? LOG_formatLine(" (%lld more since the last line)", static_cast<long long>(left_)) : "";
  sinceMs_ = now;
  left_ = 0;
  return true;
}

void LogRateLimit::reset() {
  // A success ends the run: what it left out is told now, not with a later run.
  std::string line;
  {
    std::lock_guard lock(logMutex());
    line = dueCount(CLK_tickMs(), true);
    sinceMs_ = -1;
    left_ = 0;
  }
  if (!line.empty()) LOG_print(1, "%s", line.c_str());
}

std::string LOG_keepOlderGeneration(const std::string& path) { return keepAsOlderGeneration(path); }

LogRoutine::LogRoutine(const char* what) : what_(what) {
  std::lock_guard lock(logMutex());
  routines().push_back(this);
}

LogRoutine::~LogRoutine() {
  std::lock_guard lock(logMutex());
  std::erase(routines(), this);
}

bool LogRoutine::comes(const std::string& subject) {
  std::vector<std::string> told;
  bool starts = false;
  {
    std::lock_guard lock(logMutex());
    const int64_t now = CLK_tickMs();
    auto found = subjects_.find(subject);
    if (found != subjects_.end() && (now - found->second.lastMs > LOG_ROUTINE_QUIET * 1000 || now < found->second.lastMs)) {
      // Quiet for long: what was counted is told, and this coming is a start again.
      tellDue(now, false, &told);
      found = subjects_.find(subject);
    }
    if (found == subjects_.end()) {
      subjects_[subject] = Subject{CLK_now(), now, now, LOG_ROUTINE_FIRST_SUMMARY * 1000, 0, false};
      starts = true;
    } else {
      ++found->second.counted;
      found->second.lastMs = now;
    }
  }
  for (const std::string& line : told) LOG_print(1, "%s", line.c_str());
  return starts;
}

bool LogRoutine::firstEnd(const std::string& subject) {
  std::lock_guard lock(logMutex());
  auto found = subjects_.find(subject);
  if (found == subjects_.end()) return true;
  if (found->second.endTold) return false;
  found->second.endTold = true;
  return true;
}

void LogRoutine::tellDue(int64_t nowMs, bool all, std::vector<std::string>* told) {
  for (auto it = subjects_.begin(); it != subjects_.end();) {
    Subject& s = it->second;
    const bool quiet = nowMs - s.lastMs > LOG_ROUTINE_QUIET * 1000 || nowMs < s.lastMs;
    if (s.counted > 0 && (all || quiet || nowMs - s.toldMs >= s.intervalMs)) {
      char since[64];
      LOG_formatTime(s.startWall, since, sizeof since);
      told->push_back(LOG_formatLine("%s: %lld more times since %s: %s\n", what_, static_cast<long long>(s.counted),
                                     since, it->first.c_str()));
      s.counted = 0;
      s.toldMs = nowMs;
      s.intervalMs = std::min(s.intervalMs * 2, LOG_ROUTINE_MAX_SUMMARY * 1000);
    }
    it = quiet || all ? subjects_.erase(it) : std::next(it);
  }
}

void LogRoutine::clear() {
  std::lock_guard lock(logMutex());
  subjects_.clear();
}

LogSource::LogSource(const char* kind, std::string_view name, bool allLines)
    : previous_(threadSource), previousAll_(threadSourceAll) {
  threadSource = std::string(kind) + " " + LOG_excerpt(name.data(), name.size());
  threadSourceAll = allLines;
  // The name's own excerpt marks no line.
  threadExcerptsAtLine = threadExcerpts;
}

void LogSource::beginAnew() {
  std::lock_guard lock(logMutex());
  std::vector<std::string> told;
  sources.beginAnew(threadSource, tickMs(), &told);
  putOwnLinesLocked(told);
}

LogSource::~LogSource() {
  threadSource = std::move(previous_);
  threadSourceAll = previousAll_;
}

void LOG_keepThreadErrorsInLog(bool on) { threadErrorsLogOnly = on; }

void LOG_leaveThreadSource() {
  threadSource.clear();
  threadSourceAll = false;
}
