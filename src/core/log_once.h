#pragma once
#include <string>
#include <vector>

// The failures of a peer that has several at once (parts of one read, a reason that
// goes back and forth), each named once while they last: changed() tells whether a
// line is due for that reason, reset() (after a success) makes every reason due
// again. At most 16 reasons are kept; past them the list starts afresh.
class LogOncePerOutage {
 public:
  bool changed(const std::string& reason) {
    for (const std::string& r : named_)
      if (r == reason) return false;
    if (named_.size() >= 16) named_.clear();
    named_.push_back(reason);
    return true;
  }
  void reset() { named_.clear(); }

 private:
  std::vector<std::string> named_;
};
