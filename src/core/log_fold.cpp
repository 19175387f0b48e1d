/*
 * Decides for each log line whether it is written or only counted, and words the lines that later
 * tell the counts. In LogFold, counts() compares a line with the one stored by written(), so
 * written() has to follow each line that really goes out. LogSources charges a line to its
 * source's window in admits(), which first closes a window that has run out. Neither class reads a
 * clock or writes: the caller passes the time and collects the texts from `told`, and due() brings
 * out counts when no further line comes.
 */
#include "core/log_fold.h"

#include <algorithm>

namespace {

constexpr size_t kShownBytes = 160;
constexpr int64_t kGapMs = LOG_REPEAT_GAP * 1000;
constexpr int64_t kFirstReportMs = LOG_REPEAT_FIRST_REPORT * 1000;
constexpr int64_t kMaxIntervalMs = LOG_REPEAT_MAX_INTERVAL * 1000;
constexpr int64_t kMaxWindowMs = LOG_SOURCE_WINDOW_MAX * 1000;
// Sources whose lines are kept apart; the ones beyond share one count.
constexpr size_t kSourcesKept = 64;
constexpr const char* kOtherSources = "other sources";

// The leading digit keeps the key of an empty text non-empty, so an empty `previous_` can only
// mean that there is no line before.
std::string keyOf(int withTimestamp, const std::string& text) { return (withTimestamp ? '1' : '0') + text; }

// Time since `thenMs`; a clock that went back counts as no time.
int64_t since(int64_t nowMs, int64_t thenMs) { return std::max<int64_t>(nowMs - thenMs, 0); }

}  // namespace

// ---------------------------------------------------------------- a line repeated back to back

void LogFold::tell(int64_t nowMs, std::vector<std::string>* told) {
  if (pending_ == 0) return;
  told->push_back(LOG_formatLine("%s ... repeated %u times\n", shown_.c_str(), pending_));
  pending_ = 0;
  toldMs_ = nowMs;
  // A run that keeps coming is told after 60 s, then 120, 240 and 300 s, as 480 is cut to the
  // maximum.
  intervalMs_ = std::min(intervalMs_ * 2, kMaxIntervalMs);
}

bool LogFold::counts(int withTimestamp, const std::string& text, int64_t nowMs, std::vector<std::string>* told) {
  // The gap is measured from the last coming, not the first, so a line every 10 s stays one run
  // however long it lasts.
  if (!previous_.empty() && since(nowMs, lastMs_) <= kGapMs && previous_ == keyOf(withTimestamp, text)) {
    ++pending_;
    lastMs_ = nowMs;
    return true;
  }
  tell(nowMs, told);
  return false;
}

void LogFold::written(int withTimestamp, const std::string& text, int64_t nowMs) {
  previous_ = keyOf(withTimestamp, text);
  // Without a line end find() gives npos, and the minimum falls to the text's size or the cut.
  shown_ = text.substr(0, std::min({text.find('\n'), text.size(), kShownBytes}));
  lastMs_ = nowMs;
  pending_ = 0;
  toldMs_ = nowMs;
  intervalMs_ = kFirstReportMs;
}

void LogFold::due(int64_t nowMs, bool all, std::vector<std::string>* told) {
  if (previous_.empty()) return;
  const bool over = since(nowMs, lastMs_) > kGapMs;
  if (all || over || since(nowMs, toldMs_) >= intervalMs_) tell(nowMs, told);
  // A run that went quiet is over: the line's next coming is an event of its own.
  if (all || over) previous_.clear();
}

void LogFold::clear() {
  previous_.clear();
  shown_.clear();
  pending_ = 0;
}

// ---------------------------------------------------------------- sources

bool LogSources::roll(const std::string& label, Window& window, int64_t nowMs, bool all,
                      std::vector<std::string>* told) {
  if (!all && since(nowMs, window.startMs) < window.lengthMs) return false;
  const bool quiet = window.left == 0;
  if (!quiet)
    told->push_back(LOG_formatLine("Log: %lld more lines from %s not logged\n", static_cast<long long>(window.left),
                                   label.c_str()));
  // Windows with lines left out grow from 60 s to 120, 240 and so on; 1920 s is followed by 3600,
  // not 3840.
  window.lengthMs = quiet ? kMinuteMs : std::min(window.lengthMs * 2, kMaxWindowMs);
  window.startMs = nowMs;
  window.written = 0;
  window.left = 0;
  return quiet;
}

void LogSources::rollShared(int64_t nowMs) {
  if (sharedStartMs_ >= 0 && since(nowMs, sharedStartMs_) < kMinuteMs) return;
  sharedStartMs_ = nowMs;
  sharedWritten_ = 0;
}

bool LogSources::admits(const std::string& source, int64_t nowMs, std::vector<std::string>* told) {
  if (source.empty()) return true;
  auto found = lines_.find(source);
  if (found == lines_.end()) {
    const std::string& label = lines_.size() < kSourcesKept ? source : kOtherSources;
    // Once 64 labels are held, a new source finds or creates the one shared entry, so the map
    // stays bounded.
    found = lines_.try_emplace(label, Window{nowMs, kMinuteMs}).first;
  }
  Window& window = found->second;
  roll(found->first, window, nowMs, false, told);
  rollShared(nowMs);
  // Many sources at once share what one may write.
  const int32_t share =
      window.flooded() || sharedWritten_ >= LOG_ALL_SOURCES_LINES ? LOG_SOURCE_LINES_FLOODED : LOG_SOURCE_LINES;
  // The share can shrink within a window: a source with 10 lines written is refused once all
  // sources together reach 300.
  if (window.written < share) {
    ++window.written;
    ++sharedWritten_;
    return true;
  }
  ++window.left;
  return false;
}

void LogSources::due(int64_t nowMs, bool all, std::vector<std::string>* told) {
  for (auto it = lines_.begin(); it != lines_.end();)
    it = roll(it->first, it->second, nowMs, all, told) && !all ? lines_.erase(it) : std::next(it);
  if (all) lines_.clear();
}

void LogSources::beginAnew(const std::string& source, int64_t nowMs, std::vector<std::string>* told) {
  auto found = lines_.find(source);
  if (found == lines_.end()) return;
  // Forced to end whatever its age, the window tells its count before the entry, with any
  // lengthened window, is dropped.
  roll(found->first, found->second, nowMs, true, told);
  lines_.erase(found);
}

void LogSources::clear() {
  lines_.clear();
  sharedStartMs_ = -1;
  sharedWritten_ = 0;
}
