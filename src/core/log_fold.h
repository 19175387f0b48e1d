#pragma once
// What the logger writes of each whole line and what it only counts: the fold of
// recurring lines and the bounds of each source of outside text. The logger's lock
// guards both; they answer the count lines that are due as texts without the time
// prefix, for the logger to write.
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/log.h"

// Recurring lines, compared by their whole text (and whether they carry the time
// prefix). The texts of the last LOG_FOLD_LINES lines are remembered. A line is
// counted, not written, when it comes again back to back, or a third time within a
// cycle of remembered lines, so a group of lines that recurs in any order (a
// reconnection's handshake, a failing start) is written twice and then counted, and a
// page visited twice is written twice. A text not seen for LOG_FOLD_FORGET seconds is
// forgotten: its next coming is written at its time. Each text's count is told at
// doubling intervals from its first line, when it is forgotten and at close.
class LogFold {
 public:
  // True when the line is a recurrence to count. `told` receives count lines due now.
  bool counts(int withTimestamp, const std::string& text, int64_t nowMs, std::vector<std::string>* told);
  // The line was written: it is remembered (an older text may leave, with its count).
  void written(int withTimestamp, const std::string& text, int64_t nowMs, std::vector<std::string>* told);
  // The counts due at `nowMs` (every count with `all`); texts not seen for long are forgotten.
  void due(int64_t nowMs, bool all, std::vector<std::string>* told);
  void clear();

 private:
  struct Entry {
    std::string key;    // '0' or '1' (the time prefix) and the text
    std::string shown;  // what the count line repeats: the text's first line, cut
    int64_t lastMs = 0;
    uint32_t seen = 0;     // comings since it was last new, written or counted
    uint32_t pending = 0;  // counted, not yet told
    int64_t toldMs = 0;
    int64_t intervalMs = 0;
  };
  using Entries = std::list<Entry>;
  void tell(Entry& entry, int64_t nowMs, std::vector<std::string>* told);
  void touch(Entries::iterator entry, int64_t nowMs);

  Entries entries_;  // the most recent first
  std::unordered_map<std::string, Entries::iterator> byKey_;
  std::string previous_;  // key of the last line written or counted
};

// Lines with outside text, bounded per source in windows of their own. A source's
// lines of each window up to its share are written, the rest counted and told with
// the source when the window ends and at close. A window that had lines left out is
// followed by one twice as long (up to LOG_SOURCE_WINDOW_MAX) with the small share; a
// quiet one brings the source back to a minute and its full share. A refusal (a failed
// login, a refused write, a security refusal) has a share of its own per source that
// no other line or source uses up, and those left out are counted by kind and told
// with their source: never only in an anonymous count.
class LogSources {
 public:
  // True when the line may be written; `told` receives count lines due now.
  bool admits(const std::string& source, LogRefusal refusal, int64_t nowMs, std::vector<std::string>* told);
  void due(int64_t nowMs, bool all, std::vector<std::string>* told);
  void clear();

 private:
  struct Window {
    int64_t startMs = 0;
    int64_t lengthMs = 0;
    int32_t written = 0;
    int64_t left[4] = {};  // by LogRefusal (None: other lines)
    bool flooded() const { return lengthMs > kMinuteMs; }
    int64_t leftInAll() const { return left[0] + left[1] + left[2] + left[3]; }
  };
  static constexpr int64_t kMinuteMs = 60000;
  // Ends the window when it is over (every window with `all`); answers whether the
  // source's place may be given up (nothing left out, nothing written since).
  static bool roll(const std::string& label, Window& window, int64_t nowMs, bool all, std::vector<std::string>* told);
  void rollShared(int64_t nowMs);

  std::map<std::string, Window> lines_;     // other lines, by the source's label
  std::map<std::string, Window> refusals_;  // refusals, by the source's label
  int64_t sharedStartMs_ = -1;
  int32_t sharedWritten_ = 0;  // other lines of all sources in this minute
};
