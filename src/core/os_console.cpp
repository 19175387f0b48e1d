#include "core/os_console.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace {

std::mutex consoleMutex;
int consoleFd = -2;  // -2: not chosen yet

// A descriptor of the standard output that does not wait. A pipe or a terminal is
// opened anew (a description of its own, so the shell that shares ours keeps its
// mode); what cannot be opened anew (a socket) is switched itself. A regular file
// never waits.
int chooseDescriptor() {
  struct stat info {};
  if (::fstat(STDOUT_FILENO, &info) != 0) return -1;
  if (S_ISREG(info.st_mode)) return STDOUT_FILENO;
  const int own = ::open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_APPEND);
  if (own >= 0) {
    struct stat opened {};
    if (::fstat(own, &opened) == 0 && opened.st_dev == info.st_dev && opened.st_ino == info.st_ino) return own;
    ::close(own);
  }
  const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
  if (flags >= 0) ::fcntl(STDOUT_FILENO, F_SETFL, flags | O_NONBLOCK);
  return STDOUT_FILENO;
}

}  // namespace

int64_t OS_consoleWrite(const char* data, size_t size) {
  std::lock_guard lock(consoleMutex);
  if (consoleFd == -2) consoleFd = chooseDescriptor();
  if (consoleFd < 0) return -1;
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(consoleFd, data + done, size - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && done == 0) return -1;
    break;
  }
  return static_cast<int64_t>(done);
}

void OS_resetConsole() {
  std::lock_guard lock(consoleMutex);
  if (consoleFd > STDOUT_FILENO) ::close(consoleFd);
  consoleFd = -2;
}
