// Opens below one folder with the kernel's confinement (openat2 RESOLVE_BENEATH):
// no path text or link can reach a file outside the folder.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "core/os_files.h"

namespace {

// Opens read-only and tells by errno why it failed: OS_openBelow tries another way on EXDEV and on
// ENOENT. O_NONBLOCK keeps the open of a FIFO without a writer from hanging.
int openBeneath(int folder, const char* relative) {
  open_how how{};
  how.flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  int fd;
  // The kernel answers EAGAIN when a rename or mount ran alongside a ".." and it could not prove
  // the path stayed below; another try settles it.
  do {
    fd = static_cast<int>(::syscall(SYS_openat2, folder, relative, &how, sizeof how));
  } while (fd < 0 && errno == EAGAIN);
  return fd;
}

// The path a descriptor stands for (links resolved).
std::string folderPath(int folder) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", folder);
  char target[PATH_MAX];
  ssize_t n = ::readlink(link, target, sizeof target - 1);
  if (n <= 0) return std::string();
  // readlink writes no terminating zero, so the length comes from n.
  return std::string(target, static_cast<size_t>(n));
}

// An absolute link is never followed by the confined open, even one that points
// back into the folder: such a name is opened plainly and kept only when the file
// it reached lies below the folder.
int openThroughAbsoluteLink(int folder, const char* relative) {
  int fd = ::openat(folder, relative, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  std::string base = folderPath(folder);
  std::string reached = folderPath(fd);
  // The added "/" makes the match end at a whole name: with base "/srv/a", "/srv/ab/x" is refused.
  if (base.empty() || reached.compare(0, base.size() + 1, base + "/") != 0) {
    ::close(fd);
    // The same errno as the confined open's refusal, so OS_openBelow does not go on to the case
    // match.
    errno = EXDEV;
    return -1;
  }
  return fd;
}

}  // namespace

int OS_openFolder(const char* path) {
  if (path == nullptr) return -1;
  return ::open(path[0] != '\0' ? path : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// Up to three tries, each only after the errno that calls for it: confined, through an absolute
// link, then with the letter case matched. The caller owns the descriptor; on -1 `info` stays
// cleared.
int OS_openBelow(int folder, const char* relative, OsBelowInfo* info) {
  if (info != nullptr) *info = OsBelowInfo{};
  if (folder < 0 || relative == nullptr || relative[0] == '\0') {
    errno = ENOENT;
    return -1;
  }
  int fd = openBeneath(folder, relative);
  if (fd < 0 && errno == EXDEV) fd = openThroughAbsoluteLink(folder, relative);
  if (fd < 0 && errno == ENOENT) {
    std::string base = folderPath(folder);
    std::string matched = base.empty() ? std::string() : OS_matchPathCase(base + "/" + relative, false);
    // The matched path must lie below the folder again; its prefix is cut off, so
    // "/srv/www/Img/a.png" is opened confined as "Img/a.png" from "/srv/www".
    if (matched.size() > base.size() + 1 && matched.compare(0, base.size() + 1, base + "/") == 0)
      fd = openBeneath(folder, matched.c_str() + base.size() + 1);
    if (fd < 0) errno = ENOENT;
  }
  if (fd < 0) return -1;
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    // close may change errno.
    int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  if (info != nullptr) {
    info->isFolder = S_ISDIR(st.st_mode);
    info->isRegular = S_ISREG(st.st_mode);
    info->size = static_cast<int64_t>(st.st_size);
    info->device = static_cast<uint64_t>(st.st_dev);
    info->inode = static_cast<uint64_t>(st.st_ino);
  }
  return fd;
}

bool OS_fileIdentity(const char* path, uint64_t* device, uint64_t* inode) {
  struct stat st{};
  if (path == nullptr || path[0] == '\0' || ::stat(path, &st) != 0) return false;
  *device = static_cast<uint64_t>(st.st_dev);
  *inode = static_cast<uint64_t>(st.st_ino);
  return true;
}

// Asks the open file, not its name: after a rename over the path, this still gives the old file's
// identity.
bool OS_streamIdentity(FILE* stream, uint64_t* device, uint64_t* inode) {
  struct stat st{};
  if (stream == nullptr || ::fstat(::fileno(stream), &st) != 0) return false;
  *device = static_cast<uint64_t>(st.st_dev);
  *inode = static_cast<uint64_t>(st.st_ino);
  return true;
}

int64_t OS_readDescriptor(int fd, void* buffer, int64_t size) {
  ssize_t n;
  do {
    n = ::read(fd, buffer, static_cast<size_t>(size));
  } while (n < 0 && errno == EINTR);
  return n;
}

// Leaves the descriptor's own position where it was, unlike OS_readDescriptor; may also return
// fewer bytes than asked.
int64_t OS_preadDescriptor(int fd, void* buffer, int64_t size, int64_t offset) {
  ssize_t n;
  do {
    n = ::pread(fd, buffer, static_cast<size_t>(size), static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  return n;
}

void OS_closeDescriptor(int fd) {
  if (fd >= 0) ::close(fd);
}
