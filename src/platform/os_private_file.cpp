/*
 * Opens the file once and does the checks, the mode change and the reading on that descriptor, so
 * all of them concern the same file. The output is emptied first and holds text only if nothing
 * was refused.
 */
#include "platform/os_private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

OsPrivateFile OS_readPrivateFile(const char* path, std::string* out, size_t maxBytes) {
  out->clear();
  int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT ? OsPrivateFile::Missing : OsPrivateFile::Refused;
  struct stat info{};
  OsPrivateFile result = OsPrivateFile::Read;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
      static_cast<size_t>(info.st_size) > maxBytes) {
    result = OsPrivateFile::Refused;
  } else if ((info.st_mode & 077) != 0) {
    // Masking with 0600 only removes bits: 0644 becomes 0600, 0440 becomes 0400.
    result = ::fchmod(fd, info.st_mode & 0600) == 0 ? OsPrivateFile::Tightened : OsPrivateFile::Refused;
  }
  if (result != OsPrivateFile::Refused) {
    char buffer[4096];
    for (;;) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        result = OsPrivateFile::Refused;
        break;
      }
      if (n == 0) break;
      out->append(buffer, static_cast<size_t>(n));
      // Checked again while reading, since the file can grow after fstat.
      if (out->size() > maxBytes) {
        result = OsPrivateFile::Refused;
        break;
      }
    }
  }
  ::close(fd);
  if (result == OsPrivateFile::Refused) out->clear();
  return result;
}
