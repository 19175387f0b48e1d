#include "remote/oxa_log.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "core/clock.h"
#include "core/log.h"
#include "core/log_generations.h"
#include "core/os_files.h"
#include "core/secret.h"

namespace {

constexpr int kChecksEvery = 30;
constexpr size_t kReportLimit = 800;
constexpr size_t kOutsideTextLimit = 512;

// A text written again soon after is counted, not written: the run of one text.
struct Run {
  std::string text;
  bool withTime = false;
  uint64_t pending = 0;     // copies not written since the last line of the text
  int64_t lastWritten = 0;  // tick of that line
  int64_t lastSeen = 0;
  int64_t interval = 0;     // until its count is told, growing while it repeats
};

// The runs kept apart, the time after which a text's next copy is written afresh
// (or its count told), and the longest wait for a count.
constexpr size_t kRuns = 64;
constexpr int64_t kFirstIntervalMs = 60 * 1000;
constexpr int64_t kLongestIntervalMs = 60 * 60 * 1000;
// Numbered retry lines are written for the first attempts, each power of two and
// at least this often.
constexpr uint32_t kRetryLinesInFull = 10;
constexpr int64_t kRetryLineEveryMs = 60 * 60 * 1000;

struct LogModule {
  std::string name;
  FILE* file = nullptr;
  int32_t level = 0;
  uint32_t writes = 0;
  std::vector<std::string> secrets;
  std::vector<Run> runs;
  bool countAll = false;  // also lines without their time (once the banner is out)
  int64_t retryWritten = 0;
};

LogModule& state() {
  static LogModule s;
  return s;
}

// As the program's log formats: no argument puts a raw control byte into a line.
std::string vformat(const char* format, va_list args) { return LOG_vformatLine(format, args); }

// The console copy of text formatted here, line by line, so that the lines its
// format makes stay lines.
void consoleText(const std::string& text) {
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    end = end == std::string::npos ? text.size() : end + 1;
    LOG_console("%s", text.substr(pos, end - pos).c_str());
    pos = end;
  }
}

std::string timePrefix() { return OXA_localTimeText() + ": "; }

FILE* openLog(const char* mode) {
  LogModule& s = state();
  if (s.name.empty()) return nullptr;
  char path[OS_MAX_PATH];
  OS_makeAppPath(path, s.name.c_str());
  if (path[0] == '\0') return nullptr;
  OsOpenOptions options;
  options.followLinks = false;  // never written through a link
  options.createMode = 0600;
  return OS_fopenWith(path, mode, options);
}

void replaceAll(std::string& text, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  for (size_t pos = 0; (pos = text.find(what, pos)) != std::string::npos; pos += with.size())
    text.replace(pos, what.size(), with);
}

// The value of every "<name>" parameter (case ignored) up to '&', a blank or the line end.
void maskParameter(std::string& text, std::string_view name) {
  auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); };
  for (size_t pos = 0; pos + name.size() <= text.size(); ++pos) {
    bool match = true;
    for (size_t i = 0; i < name.size() && match; ++i) match = lower(text[pos + i]) == name[i];
    if (!match) continue;
    size_t start = pos + name.size();
    size_t end = start;
    while (end < text.size() && text[end] != '&' && text[end] != ' ' && text[end] != '\r' && text[end] != '\n') ++end;
    if (end > start && text.compare(start, end - start, "***") != 0) text.replace(start, end - start, "***");
    pos = start;
  }
}

void writeFileLine(const std::string& line, bool withTime) {
  LogModule& s = state();
  if (s.level != 1) return;
  if (s.file == nullptr && (s.file = openLog("a")) == nullptr) return;
  if (withTime) std::fputs(timePrefix().c_str(), s.file);
  std::fputs(line.c_str(), s.file);
  if (++s.writes % kChecksEvery != 0) return;
  std::fflush(s.file);
  long size = FS_stdioFileSize(s.file);
  if (size <= OXA_LOG_MAX_SIZE) return;
  // The log never stops: past its size it goes on in a new file, the one before kept
  // as an older generation, as the program's own log does.
  std::fputs(timePrefix().c_str(), s.file);
  std::fputs("Log: size limit reached, continued in a new file\n", s.file);
  std::fclose(s.file);
  s.file = nullptr;
  char path[OS_MAX_PATH];
  OS_makeAppPath(path, s.name.c_str());
  const std::string why = LOG_keepOlderGeneration(path);
  if ((s.file = openLog("w")) == nullptr) {
    s.level = 0;
    return;
  }
  const std::string newest = s.name + ".1";
  std::fputs(timePrefix().c_str(), s.file);
  if (why.empty())
    std::fprintf(s.file, "Log: begun anew past %lld bytes; the lines before are in %s\n",
                 static_cast<long long>(OXA_LOG_MAX_SIZE), newest.c_str());
  else
    std::fprintf(s.file, "Log: begun anew past %lld bytes; the lines before are lost, %s could not be written: %s\n",
                 static_cast<long long>(OXA_LOG_MAX_SIZE), newest.c_str(), why.c_str());
}

// "<text> ... repeated N times", on the text's last line.
void tellCount(Run& run, int64_t now) {
  std::string text = run.text;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  while (!text.empty() && text.front() == '\n') text.erase(0, 1);
  writeFileLine(text + " ... repeated " + std::to_string(run.pending) + " times\n", run.withTime);
  run.pending = 0;
  run.lastWritten = now;
}

void tellAllCounts() {
  const int64_t now = CLK_tickMs();
  for (Run& run : state().runs)
    if (run.pending > 0) tellCount(run, now);
  state().runs.clear();
}

// A line that repeats is written once and then counted: one source (a remote page
// polling a target that is off, a relay name no longer defined, a portal that
// cannot be reached) would otherwise fill the file and stop the logger for the rest
// of the run. The count is told when the text has repeated for a while (at growing
// intervals), when its run leaves the table and when the log closes; a text quiet
// for a while is written afresh. Lines without their time go as they are until the
// banner is out (it repeats a line of its own).
void writeLine(const std::string& line, bool withTime) {
  LogModule& s = state();
  if (s.level != 1) return;
  if (!withTime && !s.countAll) {
    writeFileLine(line, false);
    return;
  }
  const int64_t now = CLK_tickMs();
  auto found = std::find_if(s.runs.begin(), s.runs.end(),
                            [&](const Run& r) { return r.text == line && r.withTime == withTime; });
  if (found == s.runs.end()) {
    if (s.runs.size() >= kRuns) {
      auto oldest = std::min_element(s.runs.begin(), s.runs.end(),
                                     [](const Run& a, const Run& b) { return a.lastSeen < b.lastSeen; });
      if (oldest->pending > 0) tellCount(*oldest, now);
      s.runs.erase(oldest);
    }
    s.runs.push_back(Run{line, withTime, 0, now, now, kFirstIntervalMs});
    writeFileLine(line, withTime);
    return;
  }
  Run& run = *found;
  const bool quiet = now - run.lastSeen >= kFirstIntervalMs;
  run.lastSeen = now;
  if (run.pending == 0 && quiet) {
    run.lastWritten = now;
    run.interval = kFirstIntervalMs;
    writeFileLine(line, withTime);
    return;
  }
  ++run.pending;
  if (now - run.lastWritten >= run.interval) {
    tellCount(run, now);
    run.interval = std::min(run.interval * 2, kLongestIntervalMs);
  }
}

}  // namespace

std::string OXA_localTimeText() {
  std::time_t now = static_cast<std::time_t>(CLK_now());
  std::tm t{};
  localtime_r(&now, &t);
  char text[48];
  std::snprintf(text, sizeof text, "%.2d.%.2d.%d %.2d:%.2d:%.2d", t.tm_mday, t.tm_mon + 1, t.tm_year + 1900, t.tm_hour,
                t.tm_min, t.tm_sec);
  return text;
}

void OXA_setLogFile(const char* name) {
  LogModule& s = state();
  tellAllCounts();
  s.countAll = false;
  s.retryWritten = 0;
  if (s.file != nullptr) std::fclose(s.file);
  s.file = nullptr;
  s.name = name != nullptr ? name : "";
  s.level = s.name.empty() ? 0 : 1;
  s.writes = 0;
}

int32_t OXA_logLevel() { return state().level; }

void OXA_countRepeatedLines() { state().countAll = true; }

void OXA_truncateLog() {
  LogModule& s = state();
  if (s.name.empty()) return;
  s.runs.clear();
  s.countAll = false;
  s.retryWritten = 0;
  if (s.file != nullptr) std::fclose(s.file);
  s.file = nullptr;
  // A start keeps the run before (a crash's record) as the newest older generation.
  char path[OS_MAX_PATH];
  OS_makeAppPath(path, s.name.c_str());
  LOG_keepOlderGeneration(path);
  s.file = openLog("w");
  s.level = 1;
  s.writes = 0;
}

void OXA_setLogSecrets(const std::vector<std::string>& secrets) {
  std::vector<std::string>& list = state().secrets;
  list.clear();
  for (const std::string& secret : secrets)
    if (secret.size() >= 2) list.push_back(secret);
  // Longer values first, so that no part of one is left behind by a shorter one.
  std::sort(list.begin(), list.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

std::string OXA_maskLogText(std::string_view text) {
  std::string out(text);
  for (const std::string& secret : state().secrets) replaceAll(out, secret, "****");
  out = SEC_maskSecretsInText(out);
  maskParameter(out, "abo=");
  maskParameter(out, "bastr=");
  return out;
}

std::string OXA_cleanOutsideText(std::string_view text) {
  std::string out;
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) continue;
    if (out.size() >= kOutsideTextLimit) {
      out += "...";
      break;
    }
    out += c;
  }
  return out;
}

void OXA_log(bool withTime, const char* format, ...) {
  if (state().level != 1 || format == nullptr) return;
  va_list args;
  va_start(args, format);
  std::string line = vformat(format, args);
  va_end(args);
  writeLine(OXA_maskLogText(line), withTime);
}

void OXA_reportError(int32_t code, const char* format, ...) {
  if (format == nullptr) format = "";
  va_list args;
  va_start(args, format);
  std::string text = vformat(format, args);
  va_end(args);
  std::string message;
  if (code != 0) message = "Error " + std::to_string(code) + ": ";
  if (message.size() + text.size() < kReportLimit) {
    message += text;
  } else if (message.size() + std::char_traits<char>::length(format) < kReportLimit) {
    message += format;
  } else {
    message += "General error or message too long!";
  }
  std::string masked = OXA_maskLogText(message);
  consoleText(std::string(OXA_CONSOLE_NAME) + ": " + masked + "\n");
  writeLine(masked + "\n", true);
  OXA_flushLog();
}

void OXA_retryMessage(uint32_t count) {
  char text[80];
  std::snprintf(text, sizeof text, "Failed to connect (%u), retry in 10 seconds...", count);
  LOG_console("%s: %s\n", OXA_CONSOLE_NAME, text);
  // Each line differs by its number: not counted, but thinned out.
  LogModule& s = state();
  const int64_t now = CLK_tickMs();
  if (count <= kRetryLinesInFull || (count & (count - 1)) == 0 || now - s.retryWritten >= kRetryLineEveryMs) {
    s.retryWritten = now;
    writeFileLine(std::string(text) + "\n", true);
  }
  OXA_flushLog();
}

void OXA_console(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string line = vformat(format, args);
  va_end(args);
  consoleText(OXA_maskLogText(line));
}

void OXA_closeLog() {
  LogModule& s = state();
  tellAllCounts();
  if (s.level == 1) {
    writeFileLine("\n", false);
    writeFileLine("Bye.\n", true);
  }
  if (s.file != nullptr) std::fclose(s.file);
  s.file = nullptr;
}

void OXA_flushLog() {
  if (state().file != nullptr) std::fflush(state().file);
}

void OXA_resetLog() {
  OXA_setLogFile(nullptr);
  state().secrets.clear();
}
