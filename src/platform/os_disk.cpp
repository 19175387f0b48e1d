/*
 * Forces written data to the disk and swaps whole files in by rename. OS_replaceFile syncs the new
 * file before the rename and the folder after it: the other order could leave the new name
 * pointing at data not yet written.
 */
#include "platform/os_disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

// EINVAL and EROFS mean that this descriptor cannot be synced, not that data was lost.
bool syncDescriptor(int fd) { return ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS; }

}  // namespace

bool OS_syncFile(FILE* file) {
  // fsync sees only what the kernel has, so the stream's own buffer must go first.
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

bool OS_replaceFile(const char* path, std::string_view content, int createMode) {
  if (path == nullptr || path[0] == '\0') return false;
  struct stat before {};
  mode_t mode = static_cast<mode_t>(createMode) & 07777;
  // lstat does not follow a link, so a link at `path` is refused here.
  if (::lstat(path, &before) == 0) {
    if (!S_ISREG(before.st_mode)) return false;
    mode = before.st_mode & 07777;
  } else if (errno != ENOENT) {
    return false;
  }
  const std::string temporary = std::string(path) + ".new";
  ::unlink(temporary.c_str());
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return false;
  // The umask must not narrow a mode the operator gave the file.
  bool ok = ::fchmod(fd, mode) == 0;
  // A write may take only part of the content; the loop resumes at `done`.
  for (size_t done = 0; ok && done < content.size();) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  ok = ok && syncDescriptor(fd);
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temporary.c_str(), path) == 0;
  if (!ok) {
    ::unlink(temporary.c_str());
    return false;
  }
  std::string folder = path;
  size_t slash = folder.rfind('/');
  // "a.txt" syncs ".", "/a.txt" syncs "/", "/x/a.txt" syncs "/x". The result is not passed on: the
  // new content is already in place.
  OS_syncFolder(slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash).c_str());
  return true;
}
