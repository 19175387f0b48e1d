#pragma once
// Small helpers shared by the tests: temporary folders, file reading, the manual
// clock, and a clean logger and settings record.
#include <cstdint>
#include <string>
#include <vector>

namespace lvtest {

// A fresh folder under $TMPDIR, removed with its contents when the object ends.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string file(const std::string& name) const;

 private:
  std::string path_;
};

std::string readFile(const std::string& path);
// What a shell command writes to its standard output.
std::string commandOutput(const std::string& command);
void writeFile(const std::string& path, const std::string& content);
bool fileExists(const std::string& path);
// Names in a folder (hidden ones too), sorted: shows what a save left behind.
std::vector<std::string> entriesOf(const std::string& folder);

// The bytes as upper-case hex pairs, each followed by a space ("41 0D ").
std::string hex(const std::string& bytes);

// How often `line` was logged in the log text `log`: each written copy once, and a
// count the log wrote for repeats of it ("[time] <line> ... repeated N times") N
// times. A multi-line `line` is matched by its first line in the count lines. Read
// the log after LOG_close() (or the periodic service) so that every count is in it.
size_t timesLogged(const std::string& log, const std::string& line);

// The file opened with a lock of its own, as another process holds it: a reader's
// read lock, or with `forSaving` another instance's write lock of a save in place.
// The descriptor, or -1 when the lock was not taken. Let go with letGo: the lock
// belongs to the open file, which a child forked meanwhile holds too until it
// closes its copy; closing this descriptor alone would leave the file held.
int heldByAnotherProcess(const std::string& path, bool forSaving = false);
// Gives up the lock of a descriptor of heldByAnotherProcess (for every copy of it),
// then closes it: the file is free when this returns.
void letGo(int held);

// Switches the program clock to manual time for the object's life.
class ManualClock {
 public:
  explicit ManualClock(int64_t wallSeconds = 1700000000);
  ~ManualClock();
  void advanceSeconds(int64_t s);
  void advanceMs(int64_t ms);
  // The wall clock set to `wallSeconds` (back or forward) as an operator or a time
  // server sets it; the tick runs on unchanged.
  void setWallSeconds(int64_t wallSeconds);
};

// Settings record zeroed and marked, logger and heaps back to program start.
void resetCoreState();

// Whether a RAM-disk file of the worker of `bytes` (a page, say) still finds its
// room: written whole, then deleted.
bool ramFileFits(int32_t bytes);

// Path of the source tree (for data files).
std::string sourceDir();

}  // namespace lvtest
