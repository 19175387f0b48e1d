#pragma once
// A routine condition the program fully handles, for each of many subjects (a data
// file held by another process while its records are kept and written once it is
// free). Its start is told once, at its time; the comings after it are counted per
// subject and told as a summary LOG_ROUTINE_FIRST_SUMMARY seconds on, then at doubling
// intervals up to LOG_ROUTINE_MAX_SUMMARY, when the subject has been quiet for
// LOG_ROUTINE_QUIET seconds (its next coming is a new start, told at its time) and at
// close. An object registers itself with the logger for its lifetime; the logger's
// lock guards it.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

constexpr int64_t LOG_ROUTINE_FIRST_SUMMARY = 600;
constexpr int64_t LOG_ROUTINE_MAX_SUMMARY = 4 * 3600;
constexpr int64_t LOG_ROUTINE_QUIET = 600;

class LogRoutine {
 public:
  // `what` names a coming in the summary ("File held by another process, records kept").
  explicit LogRoutine(const char* what);
  ~LogRoutine();
  LogRoutine(const LogRoutine&) = delete;
  LogRoutine& operator=(const LogRoutine&) = delete;
  // A coming of the condition for `subject`: true when it starts the condition (the
  // caller tells it), false when it is counted for the summary.
  bool comes(const std::string& subject);
  // True for the first end of the condition since its start (the caller tells it);
  // later ends belong to the comings counted.
  bool firstEnd(const std::string& subject);
  // The logger's side: the summaries due at `nowMs` (all of them with `all`).
  void tellDue(int64_t nowMs, bool all, std::vector<std::string>* told);
  void clear();

 private:
  struct Subject {
    int64_t startWall = 0;  // wall seconds of the start, for the summary
    int64_t lastMs = 0;
    int64_t toldMs = 0;
    int64_t intervalMs = 0;
    int64_t counted = 0;
    bool endTold = false;
  };
  const char* what_;
  std::map<std::string, Subject> subjects_;
};
