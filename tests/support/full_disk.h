#pragma once
// A full disk without root or a mount: a forked child process whose writes fail
// past a size. RLIMIT_FSIZE with SIGXFSZ ignored makes every write of a file past
// the limit fail with EFBIG, as ENOSPC would, while reads, pipes and sockets go on.
#include <sys/types.h>

#include <functional>
#include <string>

namespace lvtest {

// What a child process came to.
struct ChildRun {
  int exitCode;        // what the body answered; -1 when the child did not end normally
  std::string output;  // everything it wrote to its standard output and error
};

// Runs `body` in a forked child process and waits for it. The test's own checks
// belong in the parent: the child reports through its answer and its output.
ChildRun runInChild(const std::function<int()>& body);

// While the object lives, writes of this process past `bytes` of any file fail.
// Meant for a child of runInChild, so the test's own files stay writable. The first
// write refused runs `meanwhile` before it fails (from the signal the system sends
// for it, so only calls such as open, write, rename): what another writer does while
// a save is under way.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(off_t bytes, void (*meanwhile)() = nullptr);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  unsigned long long previous_;
};

}  // namespace lvtest
