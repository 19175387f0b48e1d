#include "core/os_disk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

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

// The process that made `name` when it is a temporary name of the file named `base`
// (as temporaryName makes them); 0 when it is none.
pid_t makerOfTemporary(std::string_view name, std::string_view base) {
  constexpr std::string_view ending = ".new";
  if (name.size() < 2 + ending.size() || name[0] != '.' || !name.ends_with(ending)) return 0;
  const std::string_view rest = name.substr(1, name.size() - 1 - ending.size());
  const size_t dot = rest.rfind('.');
  if (dot == std::string_view::npos) return 0;
  const std::string_view named = rest.substr(0, dot), mark = rest.substr(dot + 1);
  // A name cut to fit its 255 bytes keeps the beginning of the base.
  if (named != base && !(name.size() >= 252 && !named.empty() && base.starts_with(named))) return 0;
  const size_t dash = mark.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash > 9 || dash + 1 == mark.size()) return 0;
  pid_t pid = 0;
  for (size_t i = 0; i < mark.size(); ++i) {
    if (i == dash) continue;
    if (mark[i] < '0' || mark[i] > '9') return 0;
    if (i < dash) pid = pid * 10 + (mark[i] - '0');
  }
  return pid;
}

// The names of the temporary files this process is writing: with the process
// number and a count of the process in them, a name is one file however its
// folder is spelt.
std::mutex flightMutex;
std::set<std::string> inFlight;

std::string nameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// When the system started; 0 when unknown.
time_t systemStart() {
  timespec up{};
  if (::clock_gettime(CLOCK_BOOTTIME, &up) != 0) return 0;
  return ::time(nullptr) - up.tv_sec;
}

// A temporary that no process writes any more: its maker does not run, it is ours
// but none of our saves (after a power cut the program often runs under the
// number it had), or it was last written before the system started (another
// process runs under the number now). A minute's margin for the clock's steps.
bool isLeftBehind(pid_t maker, const std::string& name, const struct stat& info) {
  if (maker == ::getpid()) {
    std::lock_guard lock(flightMutex);
    return inFlight.count(name) == 0;
  }
  if (::kill(maker, 0) != 0 && errno == ESRCH) return true;
  const time_t started = systemStart();
  return started > 0 && info.st_mtime < started - 60;
}

// Removes the temporary files of `target` that a process left beside it (killed or
// cut off by a power cut in the middle of a replacement), the first time the file
// is replaced in a run: they would pile up unseen. A folder is read once a run, for
// the names that look like temporaries of any file: a folder copy of many files
// would read it again for each.
void removeLeftTemporaries(const std::string& target) {
  static std::mutex mutex;
  static std::set<std::string> looked;
  static std::map<std::string, std::vector<std::string>> candidatesOf;
  const std::string folder = folderOf(target);
  const std::string base = nameOf(target);
  std::vector<std::string> mine;
  {
    std::lock_guard lock(mutex);
    if (!looked.insert(target).second) return;
    auto found = candidatesOf.find(folder);
    if (found == candidatesOf.end()) {
      std::vector<std::string> names;
      if (DIR* listing = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(listing)) {
          const std::string_view name = entry->d_name;
          // The base does not matter here: any base the name could stand for.
          const size_t dot = name.rfind('.', name.size() >= 5 ? name.size() - 5 : 0);
          if (dot != std::string_view::npos && dot > 0 && makerOfTemporary(name, name.substr(1, dot - 1)) > 0)
            names.emplace_back(name);
        }
        ::closedir(listing);
      }
      found = candidatesOf.emplace(folder, std::move(names)).first;
    }
    std::vector<std::string>& names = found->second;
    for (auto it = names.begin(); it != names.end();) {
      if (makerOfTemporary(*it, base) > 0) {
        mine.push_back(std::move(*it));
        it = names.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (mine.empty()) return;
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  for (const std::string& name : mine) {
    const pid_t maker = makerOfTemporary(name, base);
    struct stat info {};
    if (::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
        isLeftBehind(maker, name, info))
      ::unlinkat(fd, name.c_str(), 0);
  }
  ::close(fd);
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
  removeLeftTemporaries(target);
  int fd = -1;
  std::string temporary;
  // Marked as ours before it exists, so that another thread's look for left
  // temporaries never takes it for one.
  const auto mark = [](const std::string& name, bool ours) {
    std::lock_guard lock(flightMutex);
    if (ours)
      inFlight.insert(nameOf(name));
    else
      inFlight.erase(nameOf(name));
  };
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temporary = temporaryName(target);
    mark(temporary, true);
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                static_cast<mode_t>(options.createMode & 07777));
    if (fd >= 0) break;
    const int error = errno;
    mark(temporary, false);
    errno = error;
    if (error != EEXIST) return;
  }
  if (fd < 0) return;
  // A replaced file stays its owner's, as one written in place does: else a
  // program run as root leaves the operator's file to root. Where this process
  // may not give it away, the group at least is kept. Not a file given its own
  // mode (a copy of a private file stays the program's). Before the mode, which
  // a change of owner may narrow. Measured on the new file, not taken for the
  // process's: a folder's set-group-ID bit gives it the folder's group.
  struct stat made {};
  if (exists && options.exactMode < 0 && ::fstat(fd, &made) == 0 &&
      (before.st_uid != made.st_uid || before.st_gid != made.st_gid) && ::fchown(fd, before.st_uid, before.st_gid) != 0)
    (void)::fchown(fd, static_cast<uid_t>(-1), before.st_gid);
  // The users and groups the file was shared with by its access list keep their
  // access, and a file without one gets none from the folder's default list; the
  // mode set below is the list's mask.
  if (exists && options.exactMode < 0) {
    constexpr const char* accessList = "system.posix_acl_access";
    const ssize_t size = ::getxattr(target.c_str(), accessList, nullptr, 0);
    std::vector<char> list(size > 0 ? static_cast<size_t>(size) : 0);
    if (size > 0 && ::getxattr(target.c_str(), accessList, list.data(), list.size()) == size)
      (void)::fsetxattr(fd, accessList, list.data(), list.size(), 0);
    else if (size < 0 && errno == ENODATA)
      (void)::fremovexattr(fd, accessList);
  }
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
    mark(temporary, false);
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
    forget();
    errno = error;
    return false;
  }
  forget();
  OS_syncFolder(folderOf(target_).c_str());
  return true;
}

void OsFileReplacement::abandon() {
  if (stream_ != nullptr) std::fclose(stream_);
  stream_ = nullptr;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  forget();
}

void OsFileReplacement::forget() {
  if (temporary_.empty()) return;
  std::lock_guard lock(flightMutex);
  inFlight.erase(nameOf(temporary_));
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

bool OS_appendFile(const char* path, std::string_view content, const OsOpenOptions& options) {
  FILE* file = OS_fopenWith(path, "ab", options);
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
