#pragma once
// What the logger writes of each whole line and what it only counts: the fold of a
// line repeated back to back and the bounds of each source of outside text. The
// logger's lock guards both; they answer the count lines that are due as texts
// without the time prefix, for the logger to write.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/log.h"

// A line identical to the line just before it (by its whole text and whether it
// carries the time prefix), coming within LOG_REPEAT_GAP seconds of that line's last
// coming, is counted, not written. The count is told at the next different line, when
// the line has not come for LOG_REPEAT_GAP seconds (its next coming is then written
// at its time), at doubling intervals while it keeps coming and at close. Any line in
// between (another event, another element) ends the run: nothing but a repeat back to
// back loses its own line.
class LogFold {
 public:
  // True when the line repeats the one before: it is counted. `told` receives the
  // count of the run the line ends.
  bool counts(int withTimestamp, const std::string& text, int64_t nowMs, std::vector<std::string>* told);
  // The line was written: it is the line just before from now on.
  void written(int withTimestamp, const std::string& text, int64_t nowMs);
  // The count due at `nowMs` (any count with `all`).
  void due(int64_t nowMs, bool all, std::vector<std::string>* told);
  void clear();

 private:
  void tell(int64_t nowMs, std::vector<std::string>* told);

  std::string previous_;  // '0' or '1' (the time prefix) and the text of the line before
  std::string shown_;     // what the count line repeats: the text's first line, cut
  int64_t lastMs_ = 0;    // the line's last coming
  uint32_t pending_ = 0;  // counted, not yet told
  int64_t toldMs_ = 0;
  int64_t intervalMs_ = 0;
};

// Lines with outside text, bounded per source in windows of their own. A source's
// lines of each window up to its share are written, the rest counted and told with
// the source when the window ends and at close. A window that had lines left out is
// followed by one twice as long (up to LOG_SOURCE_WINDOW_MAX) with the small share; a
// quiet one brings the source back to a minute and its full share. Errors and
// refusals never come here: they are written whatever a source did before.
class LogSources {
 public:
  // True when the line may be written; `told` receives count lines due now.
  bool admits(const std::string& source, int64_t nowMs, std::vector<std::string>* told);
  void due(int64_t nowMs, bool all, std::vector<std::string>* told);
  // The source's share begins anew (its count told first): an event of its own, as a
  // start of a page that keeps failing.
  void beginAnew(const std::string& source, int64_t nowMs, std::vector<std::string>* told);
  void clear();

 private:
  struct Window {
    int64_t startMs = 0;
    int64_t lengthMs = 0;
    int32_t written = 0;
    int64_t left = 0;
    bool flooded() const { return lengthMs > kMinuteMs; }
  };
  static constexpr int64_t kMinuteMs = 60000;
  // Ends the window when it is over (every window with `all`); answers whether the
  // source's place may be given up (nothing left out, nothing written since).
  static bool roll(const std::string& label, Window& window, int64_t nowMs, bool all, std::vector<std::string>* told);
  void rollShared(int64_t nowMs);

  std::map<std::string, Window> lines_;  // by the source's label
  int64_t sharedStartMs_ = -1;
  int32_t sharedWritten_ = 0;  // lines of all sources in this minute
};
