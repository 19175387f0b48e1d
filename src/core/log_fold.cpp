#include "core/log_fold.h"

#include <algorithm>

namespace {

constexpr size_t kShownBytes = 160;
constexpr int64_t kFirstReportMs = LOG_REPEAT_FIRST_REPORT * 1000;
constexpr int64_t kMaxIntervalMs = LOG_REPEAT_MAX_INTERVAL * 1000;
constexpr int64_t kForgetMs = LOG_FOLD_FORGET * 1000;
constexpr int64_t kMaxWindowMs = LOG_SOURCE_WINDOW_MAX * 1000;
// Sources whose other lines are kept apart; the ones beyond share one count.
constexpr size_t kSourcesKept = 64;
constexpr const char* kOtherSources = "other sources";
// Sources whose refusals are kept apart; when more come, their counts are told early.
constexpr size_t kRefusalSourcesKept = 4096;

std::string keyOf(int withTimestamp, const std::string& text) { return (withTimestamp ? '1' : '0') + text; }

// Time since `thenMs`; a clock that went back counts as no time.
int64_t since(int64_t nowMs, int64_t thenMs) { return std::max<int64_t>(nowMs - thenMs, 0); }

}  // namespace

// ---------------------------------------------------------------- recurring lines

void LogFold::tell(Entry& entry, int64_t nowMs, std::vector<std::string>* told) {
  if (entry.pending == 0) return;
  told->push_back(LOG_formatLine("%s ... repeated %u times\n", entry.shown.c_str(), entry.pending));
  entry.pending = 0;
  entry.toldMs = nowMs;
  entry.intervalMs = std::min(entry.intervalMs * 2, kMaxIntervalMs);
}

void LogFold::touch(Entries::iterator entry, int64_t nowMs) {
  entry->lastMs = nowMs;
  ++entry->seen;
  entries_.splice(entries_.begin(), entries_, entry);
  previous_ = entry->key;
}

bool LogFold::counts(int withTimestamp, const std::string& text, int64_t nowMs, std::vector<std::string>* told) {
  const std::string key = keyOf(withTimestamp, text);
  auto found = byKey_.find(key);
  if (found == byKey_.end()) return false;
  Entry& entry = *found->second;
  if (since(nowMs, entry.lastMs) > kForgetMs) {
    // Long gone: this coming is a new run, written at its time.
    tell(entry, nowMs, told);
    entry.seen = 0;
    entry.toldMs = nowMs;
    entry.intervalMs = kFirstReportMs;
    return false;
  }
  if (previous_ != key && entry.seen < 2) return false;
  ++entry.pending;
  touch(found->second, nowMs);
  return true;
}

void LogFold::written(int withTimestamp, const std::string& text, int64_t nowMs, std::vector<std::string>* told) {
  const std::string key = keyOf(withTimestamp, text);
  auto found = byKey_.find(key);
  if (found != byKey_.end()) {
    touch(found->second, nowMs);
    return;
  }
  Entry entry;
  entry.key = key;
  entry.shown = text.substr(0, std::min({text.find('\n'), text.size(), kShownBytes}));
  entry.toldMs = nowMs;
  entry.intervalMs = kFirstReportMs;
  entries_.push_front(std::move(entry));
  byKey_[key] = entries_.begin();
  touch(entries_.begin(), nowMs);
  if (entries_.size() <= static_cast<size_t>(LOG_FOLD_LINES)) return;
  Entry& oldest = entries_.back();
  tell(oldest, nowMs, told);
  byKey_.erase(oldest.key);
  entries_.pop_back();
}

void LogFold::due(int64_t nowMs, bool all, std::vector<std::string>* told) {
  // Oldest first: the counts go in in the order their lines first came.
  for (auto it = entries_.end(); it != entries_.begin();) {
    --it;
    const bool gone = since(nowMs, it->lastMs) > kForgetMs;
    if (it->pending > 0 && (all || gone || since(nowMs, it->toldMs) >= it->intervalMs)) tell(*it, nowMs, told);
    if (gone) {
      byKey_.erase(it->key);
      it = entries_.erase(it);
    }
  }
}

void LogFold::clear() {
  entries_.clear();
  byKey_.clear();
  previous_.clear();
}

// ---------------------------------------------------------------- sources

namespace {

std::string countLine(const std::string& label, const int64_t left[4]) {
  if (left[0] > 0 && left[1] + left[2] + left[3] == 0)
    return LOG_formatLine("Log: %lld more lines from %s not logged\n", static_cast<long long>(left[0]),
                          label.c_str());
  static const char* const kinds[4][2] = {{"other line", "other lines"},
                                          {"failed login", "failed logins"},
                                          {"refused write", "refused writes"},
                                          {"security refusal", "security refusals"}};
  std::string what;
  for (int kind : {1, 2, 3, 0}) {
    if (left[kind] == 0) continue;
    if (!what.empty()) what += ", ";
    what += std::to_string(left[kind]) + " " + kinds[kind][left[kind] == 1 ? 0 : 1];
  }
  return LOG_formatLine("Log: %s from %s not logged\n", what.c_str(), label.c_str());
}

}  // namespace

bool LogSources::roll(const std::string& label, Window& window, int64_t nowMs, bool all,
                      std::vector<std::string>* told) {
  if (!all && since(nowMs, window.startMs) < window.lengthMs) return false;
  const bool quiet = window.leftInAll() == 0;
  if (!quiet) told->push_back(countLine(label, window.left));
  window.lengthMs = quiet ? kMinuteMs : std::min(window.lengthMs * 2, kMaxWindowMs);
  window.startMs = nowMs;
  window.written = 0;
  std::fill(std::begin(window.left), std::end(window.left), 0);
  return quiet;
}

void LogSources::rollShared(int64_t nowMs) {
  if (sharedStartMs_ >= 0 && since(nowMs, sharedStartMs_) < kMinuteMs) return;
  sharedStartMs_ = nowMs;
  sharedWritten_ = 0;
}

bool LogSources::admits(const std::string& source, LogRefusal refusal, int64_t nowMs,
                        std::vector<std::string>* told) {
  if (source.empty()) return true;
  const bool isRefusal = refusal != LogRefusal::None;
  std::map<std::string, Window>& table = isRefusal ? refusals_ : lines_;
  auto found = table.find(source);
  if (found == table.end()) {
    if (isRefusal && table.size() >= kRefusalSourcesKept) {
      // Every refusal keeps its source: the counts so far are told now.
      for (auto& [label, window] : table) roll(label, window, nowMs, true, told);
      table.clear();
    }
    const std::string& label = isRefusal || table.size() < kSourcesKept ? source : kOtherSources;
    found = table.try_emplace(label, Window{nowMs, kMinuteMs}).first;
  }
  Window& window = found->second;
  roll(found->first, window, nowMs, false, told);
  int32_t share = 0;
  if (isRefusal) {
    share = LOG_SOURCE_REFUSALS;
  } else {
    rollShared(nowMs);
    // Many sources at once share what one may write.
    share = window.flooded() || sharedWritten_ >= LOG_ALL_SOURCES_LINES ? LOG_SOURCE_LINES_FLOODED : LOG_SOURCE_LINES;
  }
  if (window.written < share) {
    ++window.written;
    if (!isRefusal) ++sharedWritten_;
    return true;
  }
  ++window.left[static_cast<int>(refusal)];
  return false;
}

void LogSources::due(int64_t nowMs, bool all, std::vector<std::string>* told) {
  for (auto* table : {&refusals_, &lines_})
    for (auto it = table->begin(); it != table->end();)
      it = roll(it->first, it->second, nowMs, all, told) && !all ? table->erase(it) : std::next(it);
  if (all) {
    lines_.clear();
    refusals_.clear();
  }
}

void LogSources::clear() {
  lines_.clear();
  refusals_.clear();
  sharedStartMs_ = -1;
  sharedWritten_ = 0;
}
