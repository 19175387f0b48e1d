#include "core/os_disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>

#include "core/os_files.h"

namespace {

bool syncDescriptor(int fd) { return ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS; }

std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The file a path names once its links are followed; empty for a loop.
std::string withoutLinks(std::string path) {
  for (int hop = 0; hop < 40; ++hop) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    std::error_code ec;
    std::filesystem::path link = std::filesystem::read_symlink(path, ec);
    if (ec) return "";
    path = link.is_absolute() ? link.string() : (std::filesystem::path(folderOf(path)) / link).string();
  }
  errno = ELOOP;
  return "";
}

// A hidden name beside the target that no other file has: a user's own
// "name.new" is never overwritten or removed by a save.
std::string temporaryName(const std::string& target) {
  static std::atomic<unsigned> counter{0};
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  const std::string suffix =
      "." + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + ".new";
  // Within a name's 255 bytes, cut at a character.
  const size_t room = 255 - 1 - suffix.size();
  if (base.size() > room) {
    size_t n = room;
    while (n > 0 && (static_cast<unsigned char>(base[n]) & 0xC0) == 0x80) --n;
    base.resize(n);
  }
  return folder + "." + base + suffix;
}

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

OsFileReplacement::OsFileReplacement(const std::string& path, const OsReplaceOptions& options) {
  if (path.empty()) {
    errno = ENOENT;
    return;
  }
  std::string target = path;
  struct stat before {};
  // As an open that creates: a missing name in an existing folder is a new file.
  if (options.matchCase && ::lstat(target.c_str(), &before) != 0 && errno == ENOENT &&
      ::stat(folderOf(target).c_str(), &before) != 0) {
    std::string matched = OS_matchPathCase(target, true);
    if (!matched.empty()) target = matched;
  }
  if (options.followLinks) {
    target = withoutLinks(target);
    if (target.empty()) return;
  }
  const bool exists = ::lstat(target.c_str(), &before) == 0;
  if (!exists && errno != ENOENT) return;
  if (exists && !S_ISREG(before.st_mode)) {
    errno = S_ISDIR(before.st_mode) ? EISDIR : S_ISLNK(before.st_mode) ? ELOOP : ENODEV;
    return;
  }
  // A file made read-only stays as it is, as it would when written in place.
  if (exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return;
  int fd = -1;
  std::string temporary;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temporary = temporaryName(target);
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                static_cast<mode_t>(options.createMode & 07777));
    if (fd < 0 && errno != EEXIST) return;
  }
  if (fd < 0) return;
  // The umask must not narrow a mode the file had or was given.
  bool ok = true;
  if (options.exactMode >= 0)
    ok = ::fchmod(fd, static_cast<mode_t>(options.exactMode & 07777)) == 0;
  else if (exists)
    ok = ::fchmod(fd, before.st_mode & 07777) == 0;
  else if (!options.umaskNarrows)
    ok = ::fchmod(fd, static_cast<mode_t>(options.createMode & 07777)) == 0;
  FILE* stream = ok ? ::fdopen(fd, "wb") : nullptr;
  if (stream == nullptr) {
    const int error = errno;
    ::close(fd);
    ::unlink(temporary.c_str());
    errno = error;
    return;
  }
  target_ = target;
  temporary_ = temporary;
  stream_ = stream;
}

OsFileReplacement::~OsFileReplacement() { abandon(); }

bool OsFileReplacement::commit() {
  if (stream_ == nullptr) return false;
  bool ok = std::ferror(stream_) == 0;
  // On the disk before it replaces the old file: a power cut never leaves an empty one.
  ok = OS_syncFile(stream_) && ok;
  ok = std::fclose(stream_) == 0 && ok;
  stream_ = nullptr;
  ok = ok && ::rename(temporary_.c_str(), target_.c_str()) == 0;
  if (!ok) {
    const int error = errno;
    ::unlink(temporary_.c_str());
    temporary_.clear();
    errno = error;
    return false;
  }
  temporary_.clear();
  OS_syncFolder(folderOf(target_).c_str());
  return true;
}

void OsFileReplacement::abandon() {
  if (stream_ != nullptr) std::fclose(stream_);
  stream_ = nullptr;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

bool OS_replaceFile(const std::string& path, std::string_view content, const OsReplaceOptions& options) {
  OsFileReplacement file(path, options);
  return file.stream() != nullptr && std::fwrite(content.data(), 1, content.size(), file.stream()) == content.size() &&
         file.commit();
}

bool OS_replaceFile(const char* path, std::string_view content, int createMode) {
  if (path == nullptr || path[0] == '\0') return false;
  return OS_replaceFile(std::string(path), content,
                        OsReplaceOptions{.createMode = createMode, .umaskNarrows = false, .followLinks = false,
                                         .matchCase = false});
}

bool OS_appendFile(const char* path, std::string_view content) {
  FILE* file = OS_fopenUtf8(path, "ab");
  if (file == nullptr) return false;
  struct stat before {};
  bool ok = ::fstat(::fileno(file), &before) == 0;
  ok = ok && std::fwrite(content.data(), 1, content.size(), file) == content.size();
  ok = std::fflush(file) == 0 && ok;
  // The part of a record that fitted is no record.
  if (!ok) ::ftruncate(::fileno(file), before.st_size);
  ok = std::fclose(file) == 0 && ok;
  return ok;
}
