#include "platform/os_disk.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {

bool syncDescriptor(int fd) { return ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS; }

}  // namespace

bool OS_syncFile(FILE* file) {
  if (file == nullptr || std::fflush(file) != 0) return false;
  return syncDescriptor(::fileno(file));
}

bool OS_syncFolder(const char* folder) {
  if (folder == nullptr || folder[0] == '\0') return false;
  int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = syncDescriptor(fd);
  ::close(fd);
  return ok;
}
