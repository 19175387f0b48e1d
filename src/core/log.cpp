#include "core/log.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/clock.h"
#include "core/config_record.h"
#include "core/heap.h"
#include "core/os_files.h"
#include "core/secret.h"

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
// Bytes in the open log file: its size at the open and what was written since.
int64_t fileBytes = 0;

// The log file never follows a link: a link in its place would have the file it
// points to cut and written. A refusal is told on the standard error stream.
FILE* openLogFile(const char* mode) {
  char path[OS_MAX_PATH];
  OS_makeAppPath(path, cfg.log_file);
  if (path[0] == '\0') return nullptr;
  FILE* file = OS_fopenWith(path, mode, OsOpenOptions{.followLinks = false});
  if (file != nullptr || (errno != ELOOP && errno != ENODEV)) return file;
  if (refusedLogPath != path) {
    refusedLogPath = path;
    std::fputs(LOG_formatLine("Error: log file \"%s\" is a link or not a regular file: nothing is logged\n", path).c_str(),
               stderr);
  }
  return nullptr;
}

void noteOpened() {
  if (logState.file != nullptr) fileBytes = std::max<long>(FS_stdioFileSize(logState.file), 0);
}

void putLocked(const char* text) {
  if (logState.file == nullptr) return;
  std::fputs(text, logState.file);
  fileBytes += static_cast<int64_t>(std::strlen(text));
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
    if (logState.file != nullptr) logState.lastFlushTime = CLK_now();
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

void writeTimestampLocked() {
  if (logState.file == nullptr) return;
  putLocked(timestampText().c_str());
}

// Callers have checked that the format is not empty; its formatted text may be.
// Passwords in URLs and password parameters never reach the log or the console.
std::string maskSecrets(const std::string& line) { return SEC_maskSecretsInText(line); }

// ---- Repeated lines
//
// A run is a line (its call and its text) that was written and has come again since.
// Each run counts the repeats not yet told; the count goes in as a line of its own.
struct RepeatRun {
  std::string_view place;  // the calling line (a literal), or "" when not known
  uint64_t textHash = 0;
  size_t length = 0;
  std::string shown;  // what the count line repeats: the text's first line, cut
  uint32_t pending = 0;
  int64_t lastSeen = 0;
  int64_t lastReport = 0;
  int64_t interval = LOG_REPEAT_FIRST_REPORT;
  uint64_t sequence = 0;  // runs are told in the order they began
};

struct RepeatState {
  std::unordered_map<uint64_t, RepeatRun> runs;
  // The run each call wrote last: a new text from the call ends it.
  std::unordered_map<std::string_view, uint64_t> lastOfPlace;
  int64_t lastScan = 0;
  uint64_t sequence = 0;
  // The file holds the start of a line that another write continues.
  bool midLine = false;
};

// A line logged in pieces (a time prefix, then texts that end with its line end) is
// held until its end comes and is then counted as one line.
struct PendingLine {
  std::string_view place;  // of the first piece
  std::string out;         // as it goes into the file, with the prefixes
  std::string text;        // the pieces' texts alone
  bool any = false;
};
PendingLine pending;
void releasePendingLocked();
RepeatState repeats;

constexpr size_t kShownBytes = 160;
// An entry with nothing to tell is forgotten after this long unseen (or its interval).
constexpr int64_t kForgetAfter = 60;

uint64_t runKey(std::string_view place, uint64_t textHash) {
  return textHash ^ (std::hash<std::string_view>{}(place) * 0x9E3779B97F4A7C15ull);
}

void putCountLocked(RepeatRun& run, int64_t now) {
  if (run.pending == 0) return;
  std::string line = LOG_formatLine("%s ... repeated %u times\n", run.shown.c_str(), run.pending);
  // A count is a line of its own, also after a report written without a line end.
  if (repeats.midLine) putLocked("\n");
  writeTimestampLocked();
  putLocked(line.c_str());
  repeats.midLine = false;
  logState.linesSinceFlush++;
  run.pending = 0;
  run.lastReport = now;
  run.interval = std::min(run.interval * 2, LOG_REPEAT_MAX_INTERVAL);
}

void forgetRun(std::unordered_map<uint64_t, RepeatRun>::iterator it) {
  auto last = repeats.lastOfPlace.find(it->second.place);
  if (last != repeats.lastOfPlace.end() && last->second == it->first) repeats.lastOfPlace.erase(last);
  repeats.runs.erase(it);
}

// Tells the counts that are due (all of them with `all`) and forgets runs that ended.
void reportRepeatsLocked(int64_t now, bool all) {
  if (repeats.runs.empty()) return;
  std::vector<RepeatRun*> due;
  for (auto& [key, run] : repeats.runs)
    if (run.pending > 0 && (all || now - run.lastReport >= run.interval)) due.push_back(&run);
  // Only a count that is due opens a closed log; a line in pieces goes before it.
  if (!due.empty()) releasePendingLocked();
  if (!due.empty() && !ensureOpen()) {
    repeats.runs.clear();
    repeats.lastOfPlace.clear();
    return;
  }
  std::sort(due.begin(), due.end(), [](const RepeatRun* a, const RepeatRun* b) { return a->sequence < b->sequence; });
  for (RepeatRun* run : due) putCountLocked(*run, now);
  for (auto it = repeats.runs.begin(); it != repeats.runs.end();) {
    const RepeatRun& run = it->second;
    if (run.pending == 0 && now - run.lastSeen >= std::max(run.interval, kForgetAfter)) {
      auto next = std::next(it);
      forgetRun(it);
      it = next;
    } else {
      ++it;
    }
  }
}

// Counts the line when it repeats a run; true then.
bool countedAsRepeat(std::string_view place, std::string_view line, uint64_t textHash) {
  auto found = repeats.runs.find(runKey(place, textHash));
  if (found == repeats.runs.end() || found->second.place != place || found->second.length != line.size() ||
      found->second.textHash != textHash)
    return false;
  ++found->second.pending;
  found->second.lastSeen = CLK_now();
  return true;
}

// The line is written: it starts a run of its own, and the call's previous run is told.
void startRun(std::string_view place, std::string_view line, uint64_t textHash) {
  const uint64_t key = runKey(place, textHash);
  const int64_t now = CLK_now();
  if (auto last = repeats.lastOfPlace.find(place); last != repeats.lastOfPlace.end()) {
    if (auto run = repeats.runs.find(last->second); run != repeats.runs.end()) putCountLocked(run->second, now);
  }
  if (repeats.runs.find(key) == repeats.runs.end() && repeats.runs.size() >= LOG_REPEAT_TABLE) {
    auto oldest = repeats.runs.begin();
    for (auto it = repeats.runs.begin(); it != repeats.runs.end(); ++it)
      if (it->second.lastSeen < oldest->second.lastSeen) oldest = it;
    putCountLocked(oldest->second, now);
    forgetRun(oldest);
  }
  RepeatRun run;
  run.place = place;
  run.textHash = textHash;
  run.length = line.size();
  run.sequence = ++repeats.sequence;
  const size_t end = std::min({line.find('\n'), line.size(), kShownBytes});
  run.shown.assign(line.substr(0, end));
  run.lastSeen = run.lastReport = now;
  repeats.runs[key] = std::move(run);
  repeats.lastOfPlace[place] = key;
}

// Writes what a line in pieces has so far as it is, uncounted (its end did not come
// before a new line, a flush or a close).
void releasePendingLocked() {
  if (!pending.any) return;
  PendingLine line = std::move(pending);
  pending = PendingLine{};
  if (!ensureOpen()) return;
  putLocked(line.out.c_str());
  repeats.midLine = line.text.empty() || line.text.back() != '\n';
  logState.linesSinceFlush++;
}

// A whole line: counted when it repeats a run (no closed file is opened for it),
// else written. `out` is the line as it goes into the file, `text` without prefixes.
bool emitLineLocked(std::string_view place, const std::string& out, std::string_view text) {
  const uint64_t textHash = std::hash<std::string_view>{}(text);
  if (countedAsRepeat(place, text, textHash)) return false;
  if (!ensureOpen()) return false;
  startRun(place, text, textHash);
  putLocked(out.c_str());
  repeats.midLine = text.empty() || text.back() != '\n';
  logState.linesSinceFlush++;
  return true;
}

// Logs one piece. A whole line (an error report, or a text that ends its line and
// continues no other) may be a repeat, which is only counted; so may a line written
// in pieces, held until its end comes. Answers whether anything was written.
bool writeLine(std::string_view place, int withTimestamp, const char* text, bool whole = false) {
  if (!loggingAllowed()) return false;
  const std::string_view piece(text);
  const bool endsLine = !piece.empty() && piece.back() == '\n';
  const bool continues = !whole && !withTimestamp && (pending.any || repeats.midLine);
  if (continues && !pending.any) {
    // The rest of a line already written: it goes on as it is.
    if (!ensureOpen()) return false;
    putLocked(text);
    if (!piece.empty()) repeats.midLine = !endsLine;
    logState.linesSinceFlush++;
    return true;
  }
  if (!continues) {
    releasePendingLocked();
    pending.place = place;
    if (withTimestamp) pending.out = timestampText();
  }
  pending.any = true;
  pending.out += piece;
  pending.text += piece;
  if (!whole && !endsLine) return false;
  PendingLine line = std::move(pending);
  pending = PendingLine{};
  return emitLineLocked(line.place, line.out, line.text);
}

std::string vformat(const char* format, va_list args) { return LOG_vformatLine(format, args); }

void closeLocked() {
  releasePendingLocked();
  if (logState.file == nullptr) return;
  writeTimestampLocked();
  putLocked("-- closed --\n");
  std::fflush(logState.file);
  std::fclose(logState.file);
  logState.file = nullptr;
  logState.lastFlushTime = CLK_now();
  logState.linesSinceFlush = 0;
}

// Past the size limit the logger stops for good (until the settings are read again).
void stopLoggerLocked() {
  std::string text = LOG_formatLine("MAX FILE SIZE REACHED FOR debug_level (%d)!\nSTOP LOGGER!\n<EOF>", cfg.debug_level.load());
  releasePendingLocked();
  writeTimestampLocked();
  putLocked(text.c_str());
  if (logState.consoleCopy) std::fputs(text.c_str(), stdout);
  closeLocked();
  cfg.debug_level = 0;
}

// Every line is counted: however fast lines come, the file stops at the line that
// takes it past the limit, not only at the next ten-second tick.
void checkSizeLocked() {
  if (logState.file == nullptr) return;
  if (fileBytes + static_cast<int64_t>(pending.out.size()) > LOG_MAX_FILE_SIZE) stopLoggerLocked();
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
BoxFollowUp finishErrorLocked(std::string_view place) {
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
    if (writeLine(place, 1, masked.c_str(), true) && logState.file != nullptr) LOG_flush();
    if (logState.consoleCopy) {
      std::fputs(masked.c_str(), stdout);
      std::fputs("\n", stdout);
    }
    checkSizeLocked();
  }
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

void LOG_printTextAt(const char* place, int withTimestamp, const char* rawText) {
  if (rawText == nullptr || rawText[0] == '\0') return;
  std::lock_guard lock(logMutex());
  if (!loggingAllowed() && !logState.consoleCopy) return;
  std::string masked = maskSecrets(rawText);
  const char* text = masked.c_str();
  writeLine(place != nullptr ? place : "", withTimestamp, text);
  if (logState.consoleCopy) {
    std::fputs(text, stdout);
    std::fputs("\n", stdout);
  }
  checkSizeLocked();
}

namespace {

void printFormattedV(const char* place, int withTimestamp, const char* format, va_list args) {
  if (format == nullptr || format[0] == '\0') return;
  std::lock_guard lock(logMutex());
  if (!loggingAllowed() && !logState.consoleCopy) return;
  std::string line = maskSecrets(vformat(format, args));
  writeLine(place != nullptr ? place : "", withTimestamp, line.c_str());
  if (logState.consoleCopy) std::fputs(line.c_str(), stdout);
  checkSizeLocked();
}

}  // namespace

void LOG_printFormattedAt(const char* place, int withTimestamp, const char* format, ...) {
  va_list args;
  va_start(args, format);
  printFormattedV(place, withTimestamp, format, args);
  va_end(args);
}

void LOG_console(const char* format, ...) {
  if (format == nullptr || format[0] == '\0') return;
  std::lock_guard lock(logMutex());
  if (!logState.consoleCopy) return;
  va_list args;
  va_start(args, format);
  std::string line = maskSecrets(vformat(format, args));
  va_end(args);
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}

std::string LOG_excerpt(const char* text, size_t length) {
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
    repeats = RepeatState{};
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
    logState.lastFlushTime = CLK_now();
  }
}

void LOG_writeTimestamp() {
  std::lock_guard lock(logMutex());
  // The start of a line whose texts follow.
  if (!loggingAllowed()) return;
  releasePendingLocked();
  pending.place = "";
  pending.out = timestampText();
  pending.any = true;
}

void LOG_flush() {
  std::lock_guard lock(logMutex());
  releasePendingLocked();
  if (logState.file == nullptr) return;
  std::fflush(logState.file);
  logState.lastFlushTime = CLK_now();
  logState.linesSinceFlush = 0;
}

void LOG_close() {
  std::lock_guard lock(logMutex());
  // Counts not yet told go in first, into a log closed for idleness too.
  if (loggingAllowed() && !logState.suspended) reportRepeatsLocked(CLK_now(), true);
  closeLocked();
}

void LOG_suspend() {
  std::lock_guard lock(logMutex());
  if (logState.file == nullptr) return;
  reportRepeatsLocked(CLK_now(), true);
  closeLocked();
  logState.suspended = 1;
}

void LOG_tick() {
  std::lock_guard lock(logMutex());
  int64_t now = CLK_now();
  if (now - logState.lastFlushTime <= 10) return;
  releasePendingLocked();
  if (logState.file != nullptr) {
    std::fflush(logState.file);
    // The file may have grown by other hands too.
    if (FS_stdioFileSize(logState.file) > LOG_MAX_FILE_SIZE) stopLoggerLocked();
  }
  if (logState.file != nullptr) {
    if (logState.linesSinceFlush != 0) {
      LOG_flush();
    } else if (logState.lastFlushTime != 0) {
      closeLocked();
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
  const int64_t now = CLK_now();
  if (now != repeats.lastScan) {
    repeats.lastScan = now;
    reportRepeatsLocked(now, false);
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

void LOG_truncateWithBom() {
  std::lock_guard lock(logMutex());
  if (cfg.log_file[0] == '\0') return;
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
  repeats = RepeatState{};
  pending = PendingLine{};
}

void LOG_writeKeptErrors() {
  std::lock_guard lock(logMutex());
  std::vector<std::string> kept;
  kept.swap(keptErrors);
  for (const std::string& text : kept) LOG_printText(1, text.c_str());
  if (!kept.empty() && logState.file != nullptr) LOG_flush();
}

void LOG_errorTextAt(const char* place, int code, const char* text) {
  BoxFollowUp followUp;
  {
    std::lock_guard lock(logMutex());
    appendVerbatim(errorPrefix(code), text);
    followUp = finishErrorLocked(place != nullptr ? place : "");
  }
  runFollowUp(followUp);
}

namespace {

void errorFormattedV(const char* place, int code, const char* format, va_list args) {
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
    followUp = finishErrorLocked(place != nullptr ? place : "");
  }
  runFollowUp(followUp);
}

void errorIntFormattedV(const char* place, int code, const char* format, va_list args) {
  BoxFollowUp followUp;
  {
    std::lock_guard lock(logMutex());
    int prefix = errorPrefix(code);
    if (format != nullptr && prefix + std::strlen(format) + 16 < LOG_ERROR_TEXT_SIZE) {
      std::string text = vformat(format, args);
      std::snprintf(errorText + prefix, sizeof errorText - prefix, "%s", text.c_str());
    }
    followUp = finishErrorLocked(place != nullptr ? place : "");
  }
  runFollowUp(followUp);
}

}  // namespace

void LOG_errorFormattedAt(const char* place, int code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  errorFormattedV(place, code, format, args);
  va_end(args);
}

void LOG_errorIntFormattedAt(const char* place, int code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  errorIntFormattedV(place, code, format, args);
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

bool LogLinesPerMinute::due(int64_t* left) {
  const int64_t now = CLK_tickMs();
  if (windowStart_ < 0 || now - windowStart_ >= kWindowMs) {
    windowStart_ = now;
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

bool LogRateLimit::due(std::string* note) {
  const int64_t now = CLK_tickMs();
  if (lastMs_ >= 0 && now - lastMs_ < kIntervalMs) {
    ++left_;
    return false;
  }
  if (note != nullptr) *note = left_ > 0 ? LOG_formatLine(" (%d more since the last line)", left_) : "";
  lastMs_ = now;
  left_ = 0;
  return true;
}
