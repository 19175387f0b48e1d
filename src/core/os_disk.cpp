#include "core/os_disk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/log.h"
#include "core/os_files.h"
#include "core/os_files_internal.h"

using os_files::lockWhole;
using os_files::syncDescriptor;

bool os_files::syncDescriptor(int fd) { return ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS; }

// Random once a process (a system call), then a count mixed in: no two names of
// this process, and another instance's come from another start.
std::string os_files::randomDigits() {
  static const uint64_t seed = [] {
    uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
      // Early in a system's start: the exclusive create still keeps a name one file's.
      bits = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
             static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) << 20 ^
             static_cast<uint64_t>(::getpid()) << 40;
    }
    return bits;
  }();
  static std::atomic<uint64_t> count{0};
  // splitmix64 of the seed's sequence: each count gives another 64-bit value.
  uint64_t bits = seed + (count.fetch_add(1) + 1) * 0x9E3779B97F4A7C15ull;
  bits = (bits ^ (bits >> 30)) * 0xBF58476D1CE4E5B9ull;
  bits = (bits ^ (bits >> 27)) * 0x94D049BB133111EBull;
  bits ^= bits >> 31;
  char text[os_files::kRandomDigits + 1];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(bits));
  return text;
}

// Names the program makes beside a file for itself: ".<name>.lumaview-<digits><ending>",
// with 64 random bits that no other process, in this container or another one
// sharing the folder, makes again. No process number in it: two instances in two
// containers are often the same number.
constexpr std::string_view kBesideTag = ".lumaview-";

std::string os_files::besideName(const std::string& target, std::string_view ending) {
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  const std::string suffix = std::string(kBesideTag) + randomDigits() + std::string(ending);
  // Within a name's 255 bytes, cut at a character.
  const size_t room = 255 - 1 - suffix.size();
  if (base.size() > room) {
    size_t n = room;
    while (n > 0 && (static_cast<unsigned char>(base[n]) & 0xC0) == 0x80) --n;
    base.resize(n);
  }
  return folder + "." + base + suffix;
}

bool os_files::isBesideName(std::string_view name, std::string_view ending) {
  const size_t mark = kBesideTag.size() + kRandomDigits + ending.size();
  if (name.size() < 2 + mark || name[0] != '.' || !name.ends_with(ending)) return false;
  const std::string_view tail = name.substr(name.size() - mark);
  const std::string_view digits = tail.substr(kBesideTag.size(), kRandomDigits);
  return tail.starts_with(kBesideTag) &&
         std::all_of(digits.begin(), digits.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A lock on the whole file that belongs to the open file, not to the process: a
// cleanup in another thread of this process meets it as one in another process does.
int os_files::lockWhole(int fd, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_SETLK, &lock);
}

namespace {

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

// The temporary of a file: a hidden name beside it, ".<name>.lumaview-<digits>.new".
constexpr std::string_view kTemporaryEnding = ".new";
// The buffer of a temporary's stream.
constexpr size_t kStreamBuffer = 8192;

// True for a name temporaryName makes, of any file.
bool isTemporaryName(std::string_view name) { return os_files::isBesideName(name, kTemporaryEnding); }

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// How long the start waits for another process's lock of one file: a healthy
// instance holds one for a save in place, well under a second.
constexpr int kStartWaitMs = 5000;

// While the program starts, a held lock is waited for (bounded); afterwards, and
// for a file whose wait was given up in this start, it is only tried.
std::atomic<bool> waitsAtStart{false};
std::mutex givenUpMutex;
std::vector<std::pair<uint64_t, uint64_t>> givenUpAtStart;

// Files a save in place found held by another process: one line when a file is met
// held, none more until a save of it lands. Bounded: one forgotten is told again.
constexpr size_t kHeldFilesKept = 64;
std::mutex heldMutex;
std::deque<std::string> heldFiles;

// True when `name` was not held before (its line is due).
bool noteHeld(const std::string& name) {
  std::lock_guard lock(heldMutex);
  if (std::find(heldFiles.begin(), heldFiles.end(), name) != heldFiles.end()) return false;
  heldFiles.push_back(name);
  if (heldFiles.size() > kHeldFilesKept) heldFiles.pop_front();
  return true;
}

// True when a save in place of `name` met another process's lock and it still
// holds the file: asked of the lock, without taking it.
bool stillHeld(const std::string& name) {
  {
    std::lock_guard lock(heldMutex);
    if (std::find(heldFiles.begin(), heldFiles.end(), name) == heldFiles.end()) return false;
  }
  const int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  const bool held = ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
  ::close(fd);
  return held;
}

// True when `name` was held (its end is told).
bool noteFree(const std::string& name) {
  std::lock_guard lock(heldMutex);
  auto found = std::find(heldFiles.begin(), heldFiles.end(), name);
  if (found == heldFiles.end()) return false;
  heldFiles.erase(found);
  return true;
}

// Removes the temporary `name` of the folder when no process writes it. Its writer
// holds the lock from the moment it made it until it renamed or removed it, so a
// temporary without it was left by a writer that is gone (killed, or cut off by a
// power cut). One that cannot be opened, or a file system without locks, keeps it.
void removeIfLeft(int folder, const char* name) {
  const int fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat opened {}, named {};
  if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && lockWhole(fd, F_RDLCK) == 0 &&
      ::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(opened, named))
    ::unlinkat(folder, name, 0);
  ::close(fd);
}

// The folders whose left temporaries this run removed, the latest last: a folder is
// read once, not at each save of its files (a folder copy writes many), and only so
// many are kept; one forgotten is read once more.
constexpr size_t kCleanedFolders = 64;
std::mutex cleanedMutex;
std::deque<std::string> cleanedFolders;

}  // namespace

std::string os_files::temporaryName(const std::string& target) { return besideName(target, kTemporaryEnding); }

void os_files::removeLeftTemporaries(const std::string& folder) {
  {
    std::lock_guard lock(cleanedMutex);
    // The latest first: many files of one folder come one after another.
    if (std::find(cleanedFolders.rbegin(), cleanedFolders.rend(), folder) != cleanedFolders.rend()) return;
    cleanedFolders.push_back(folder);
    if (cleanedFolders.size() > kCleanedFolders) cleanedFolders.pop_front();
  }
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) return;
  std::vector<std::string> left;
  while (const dirent* entry = ::readdir(listing))
    if (isTemporaryName(entry->d_name)) left.emplace_back(entry->d_name);
  for (const std::string& name : left) removeIfLeft(::dirfd(listing), name.c_str());
  ::closedir(listing);
}

namespace {

// Makes and locks the temporary of `target` (`made`: what it is); -1 (errno set)
// when the folder takes none.
int makeTemporary(const std::string& target, int mode, std::string* name, struct stat* made) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    *name = os_files::temporaryName(target);
    const int fd = ::open(name->c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    // Between its making and its lock a cleanup may have found it unlocked, and
    // holds it to remove it or has removed it: then another name. A file system
    // without locks has no cleanup that could.
    const bool locked = lockWhole(fd, F_WRLCK) == 0 || (errno != EAGAIN && errno != EACCES);
    if (locked && ::fstat(fd, made) == 0 && made->st_nlink > 0) return fd;
    ::close(fd);
  }
  errno = EEXIST;
  return -1;
}

// A file without a name for content that goes in place: in the folder for
// temporary files, else in memory.
int unnamedTemporary() {
  for (const char* folder : {static_cast<const char*>(std::getenv("TMPDIR")), "/tmp"}) {
    if (folder == nullptr || folder[0] == '\0') continue;
    const int fd = ::open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
  }
  return ::memfd_create("lumaview-save", MFD_CLOEXEC);
}

// Why a rename could not replace the file, for the line of a save in place.
const char* renameRefusal(int error) {
  switch (error) {
    case EBUSY: return "the file is a mount point";
    case EXDEV: return "the file is on another file system";
    default: return "the folder lets no other file take its name";
  }
}

}  // namespace

bool OS_isTemporaryName(std::string_view name) { return isTemporaryName(name); }

bool OS_renameNoReplace(const char* from, const char* to) {
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: a file is linked to its new name, which fails
  // where one is; a folder, or a file where no links are, is renamed where no entry is.
  struct stat info {};
  if (::lstat(from, &info) != 0) return false;
  if (!S_ISDIR(info.st_mode)) {
    if (::link(from, to) == 0) {
      ::unlink(from);
      return true;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != EMLINK) return false;
  }
  if (::lstat(to, &info) == 0) {
    errno = EEXIST;
    return false;
  }
  return ::rename(from, to) == 0;
}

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

bool OS_makeFolders(const std::string& folder) {
  for (size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
    const std::string part = folder.substr(0, end);
    if (!part.empty() && part.back() != '/') {
      if (::mkdir(part.c_str(), 0777) == 0) {
        OS_syncFolder(folderOf(part).c_str());
      } else {
        struct stat info {};
        if (errno != EEXIST || ::stat(part.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
      }
    }
    if (end == std::string::npos) return true;
  }
}

void OS_waitForLocksAtStart(bool on) {
  waitsAtStart.store(on);
  if (on) return;
  std::lock_guard lock(givenUpMutex);
  givenUpAtStart.clear();
}

bool OS_lockWholeFile(int fd, bool forWriting, const std::string& name) {
  const short type = forWriting ? F_WRLCK : F_RDLCK;
  if (lockWhole(fd, type) == 0 || (errno != EAGAIN && errno != EACCES)) return true;
  struct stat file {};
  const bool known = ::fstat(fd, &file) == 0;
  const std::pair<uint64_t, uint64_t> identity{file.st_dev, file.st_ino};
  bool wait = known && waitsAtStart.load() && !CLK_sleepsInterrupted();
  if (wait) {
    std::lock_guard lock(givenUpMutex);
    wait = std::find(givenUpAtStart.begin(), givenUpAtStart.end(), identity) == givenUpAtStart.end();
  }
  if (wait) {
    // Before the log opens too (on the standard error stream, kept for the log).
    LOG_error(0, "Waiting for %s: another process holds it (at most %d s)\n", LOG_excerpt(name).c_str(),
              kStartWaitMs / 1000);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartWaitMs);
    // A termination signal ends the wait, as it ends the start.
    while (std::chrono::steady_clock::now() < end && !CLK_sleepsInterrupted()) {
      ::usleep(10 * 1000);
      if (lockWhole(fd, type) == 0 || (errno != EAGAIN && errno != EACCES)) return true;
    }
    if (!CLK_sleepsInterrupted())
      LOG_error(0, "%s held by another process, not waited for any longer\n", LOG_excerpt(name).c_str());
    std::lock_guard lock(givenUpMutex);
    givenUpAtStart.push_back(identity);
  }
  errno = EAGAIN;
  return false;
}

OsFileReplacement::OsFileReplacement(const std::string& path, const OsReplaceOptions& options) {
  if (path.empty()) {
    errno = ENOENT;
    return;
  }
  std::string target = path;
  struct stat before {};
  int found = ::lstat(target.c_str(), &before) == 0 ? 0 : errno;
  // As an open that creates: a missing name in an existing folder is a new file.
  struct stat folder {};
  if (options.matchCase && found == ENOENT && ::stat(folderOf(target).c_str(), &folder) != 0) {
    std::string matched = OS_matchPathCase(target, true);
    if (!matched.empty() && matched != target) {
      target = matched;
      found = ::lstat(target.c_str(), &before) == 0 ? 0 : errno;
    }
  }
  if (options.followLinks && found == 0 && S_ISLNK(before.st_mode)) {
    target = withoutLinks(target);
    if (target.empty()) return;
    found = ::lstat(target.c_str(), &before) == 0 ? 0 : errno;
  }
  const bool exists = found == 0;
  if (!exists && found != ENOENT) {
    errno = found;
    return;
  }
  if (exists && !options.replaceExisting) {
    errno = EEXIST;
    return;
  }
  if (exists && !S_ISREG(before.st_mode)) {
    errno = S_ISDIR(before.st_mode) ? EISDIR : S_ISLNK(before.st_mode) ? ELOOP : ENODEV;
    return;
  }
  // A file made read-only stays as it is, as it would when written in place.
  if (exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return;
  // A save in place that met another process's lock is refused at once while that
  // process still holds the file: no temporary is written and synced each cycle for
  // it. Its caller keeps the save, as for the save in place itself.
  if (exists && stillHeld(target)) {
    errno = EAGAIN;
    return;
  }
  os_files::removeLeftTemporaries(folderOf(target));
  std::string temporary;
  const char* inPlace = nullptr;
  struct stat made {};
  int fd = makeTemporary(target, options.createMode & 07777, &temporary, &made);
  if (fd < 0 && exists && (errno == EACCES || errno == EPERM || errno == EROFS)) {
    // The folder takes no new name (a read-only folder, or a read-only system with
    // the file mounted writable on its own): the content is gathered apart.
    temporary.clear();
    fd = unnamedTemporary();
    inPlace = "the folder takes no new file";
  }
  if (fd < 0) return;
  // A replaced file stays its owner's and in its group, as one written in place
  // does: else a program run as root leaves the operator's file to root. Where this
  // process may not give the new file to them, the content goes in place: renamed,
  // the file would be the program's, and its owner or its group would lose it. Not
  // a file given its own mode (a copy of a private file stays the program's).
  // Before the mode, which a change of owner may narrow. Measured on the new file,
  // not taken for the process's: a folder's set-group-ID bit gives it the folder's
  // group.
  if (inPlace == nullptr && exists && options.exactMode < 0 &&
      (before.st_uid != made.st_uid || before.st_gid != made.st_gid) &&
      ::fchown(fd, before.st_uid, before.st_gid) != 0)
    inPlace = before.st_uid != made.st_uid ? "the file is another user's" : "the file is another group's";
  // The users and groups the file was shared with by its access list keep their
  // access, and a file without one gets none from the folder's default list; the
  // mode set below is the list's mask.
  if (inPlace == nullptr && exists && options.exactMode < 0) {
    constexpr const char* accessList = "system.posix_acl_access";
    const ssize_t size = ::getxattr(target.c_str(), accessList, nullptr, 0);
    std::vector<char> list(size > 0 ? static_cast<size_t>(size) : 0);
    if (size > 0 && ::getxattr(target.c_str(), accessList, list.data(), list.size()) == size)
      (void)::fsetxattr(fd, accessList, list.data(), list.size(), 0);
    else if (size < 0 && errno == ENODATA)
      (void)::fremovexattr(fd, accessList);
  }
  // The umask must not narrow a mode the file had or was given. Content that goes in
  // place waits for it readable by this process only.
  int mode = -1;
  if (inPlace != nullptr)
    mode = 0600;
  else if (options.exactMode >= 0)
    mode = options.exactMode & 07777;
  else if (exists)
    mode = static_cast<int>(before.st_mode & 07777);
  else if (!options.umaskNarrows)
    mode = options.createMode & 07777;
  // A new file made with the mode it is to have needs no change (a replaced one's
  // owner and access list may have changed it).
  const bool ok = mode < 0 || (!exists && inPlace == nullptr && static_cast<int>(made.st_mode & 07777) == mode) ||
                  ::fchmod(fd, static_cast<mode_t>(mode)) == 0;
  FILE* stream = ok ? ::fdopen(fd, "wb") : nullptr;
  // A buffer of its own: the stream would ask the file for the size of one.
  if (stream != nullptr) {
    buffer_ = std::make_unique<char[]>(kStreamBuffer);
    std::setvbuf(stream, buffer_.get(), _IOFBF, kStreamBuffer);
  }
  if (stream == nullptr) {
    const int error = errno;
    if (!temporary.empty()) ::unlink(temporary.c_str());
    ::close(fd);
    errno = error;
    return;
  }
  target_ = target;
  temporary_ = temporary;
  stream_ = stream;
  device_ = static_cast<uint64_t>(made.st_dev);
  existed_ = exists;
  ownFile_ = exists && before.st_uid == ::geteuid();
  exactMode_ = options.exactMode;
  keepExisting_ = !options.replaceExisting;
  inPlace_ = inPlace;
}

OsFileReplacement::~OsFileReplacement() { abandon(); }

bool OsFileReplacement::commit() { return written() && put(false, true); }

bool OsFileReplacement::written() {
  if (stream_ == nullptr) return held_ >= 0;
  if (std::ferror(stream_) == 0 && std::fflush(stream_) == 0) return true;
  const int error = std::ferror(stream_) != 0 && errno == 0 ? EIO : errno;
  abandon();
  errno = error;
  return false;
}

bool OsFileReplacement::hold() {
  if (!written()) return false;
  // A descriptor of the same open file keeps its lock; the stream goes, so that many
  // waiting files cost no stream each.
  held_ = ::fcntl(::fileno(stream_), F_DUPFD_CLOEXEC, 0);
  if (held_ < 0) return true;
  std::fclose(stream_);
  stream_ = nullptr;
  buffer_.reset();
  return true;
}

int OsFileReplacement::descriptor() const { return stream_ != nullptr ? ::fileno(stream_) : held_; }

bool OsFileReplacement::put(bool synced, bool syncFolder) {
  if (descriptor() < 0) return false;
  const auto fail = [this] {
    const int error = errno;
    abandon();
    errno = error;
    return false;
  };
  // On the disk before it replaces the old file: a power cut never leaves an empty one.
  if (!synced && !syncDescriptor(descriptor())) return fail();
  const char* why = inPlace_;
  if (why == nullptr) {
    if (keepExisting_ ? OS_renameNoReplace(temporary_.c_str(), target_.c_str())
                      : ::rename(temporary_.c_str(), target_.c_str()) == 0) {
      // The lock goes with the close, once the name is the file's.
      temporary_.clear();
      abandon();
      if (syncFolder) OS_syncFolder(folderOf(target_).c_str());
      if (noteFree(target_)) LOG_print(1, "File free again and saved: %s\n", LOG_excerpt(target_).c_str());
      return true;
    }
    // A file mounted on its own, a sticky folder that keeps another user's file
    // from being replaced: the content goes in place.
    if (!existed_ || keepExisting_ || (errno != EBUSY && errno != EPERM && errno != EACCES && errno != EXDEV)) return fail();
    why = renameRefusal(errno);
  }
  if (!writeInPlace(why)) return fail();
  abandon();
  return true;
}

bool OsFileReplacement::writeInPlace(const char* why) {
  // A copy goes only into a file of the program's own, which takes the copy's mode
  // first: a copy of a private file never becomes another user's to read.
  if (exactMode_ >= 0 && !ownFile_) {
    errno = EPERM;
    return false;
  }
  const int in = descriptor();
  const int out = ::open(target_.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (out < 0) return false;
  struct stat file {}, content {};
  bool ok = ::fstat(out, &file) == 0 && ::fstat(in, &content) == 0;
  if (ok && !S_ISREG(file.st_mode)) {
    errno = ENODEV;
    ok = false;
  }
  // Never waited for past the start: a save that meets another's lock fails at
  // once (EAGAIN), the file untouched, and its caller keeps it for later.
  if (ok && !OS_lockWholeFile(out, true, target_)) {
    if (noteHeld(target_))
      LOG_print(1, "File held by another process, not saved until it is free: %s\n", LOG_excerpt(target_).c_str());
    ::close(out);
    errno = EAGAIN;
    return false;
  }
  // The file as it is once the other save has ended.
  if (ok) ok = ::fstat(out, &file) == 0;
  if (ok && exactMode_ >= 0) ok = ::fchmod(out, static_cast<mode_t>(exactMode_ & 07777)) == 0;
  // Room for all of it before the first byte goes over the old content: a full disk
  // keeps the old file as it is.
  if (ok && content.st_size > 0 && ::fallocate(out, FALLOC_FL_KEEP_SIZE, 0, content.st_size) != 0 &&
      errno != EOPNOTSUPP && errno != ENOSYS)
    ok = false;
  // The whole new content over the old, on the disk before the old length is cut.
  std::vector<char> block(1 << 16);
  for (off_t at = 0; ok && at < content.st_size;) {
    const ssize_t n = ::pread(in, block.data(), block.size(), at);
    if (n <= 0) {
      if (n == 0) errno = EIO;
      ok = false;
      break;
    }
    for (ssize_t done = 0; ok && done < n;) {
      const ssize_t w = ::pwrite(out, block.data() + done, static_cast<size_t>(n - done), at + done);
      if (w < 0 && errno == EINTR) continue;
      ok = w > 0;
      done += w;
    }
    at += n;
  }
  ok = ok && syncDescriptor(out);
  if (ok && file.st_size > content.st_size) ok = ::ftruncate(out, content.st_size) == 0 && syncDescriptor(out);
  const int error = errno;
  ok = ::close(out) == 0 && ok;
  if (!ok) {
    errno = error;
    return false;
  }
  if (noteFree(target_)) LOG_print(1, "File free again and saved: %s\n", LOG_excerpt(target_).c_str());
  LOG_print(1, "File written in place, not atomically (%s): %s\n", why, LOG_excerpt(target_).c_str());
  return true;
}

void OsFileReplacement::abandon() {
  // Removed before its lock goes with the close: no cleanup meets it unlocked.
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
  if (stream_ != nullptr) std::fclose(stream_);
  stream_ = nullptr;
  if (held_ >= 0) ::close(held_);
  held_ = -1;
}

OsReplacementBatch::OsReplacementBatch(std::function<void(const std::string&)> failed) : failed_(std::move(failed)) {
  // Each waits with its file open (and its lock): a share of what this process may open.
  struct rlimit limit {};
  const rlim_t open = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
  capacity_ = static_cast<size_t>(std::clamp<rlim_t>(open / 4, 8, 1024));
}

OsReplacementBatch::~OsReplacementBatch() { finish(); }

bool OsReplacementBatch::add(std::unique_ptr<OsFileReplacement> file) {
  if (file == nullptr || !file->hold()) return false;
  waiting_.push_back(std::move(file));
  if (waiting_.size() >= capacity_) flush();
  return true;
}

void OsReplacementBatch::folderMade(const std::string& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return;
  const uint64_t device = info.st_dev;
  if (std::none_of(fileSystems_.begin(), fileSystems_.end(), [&](const auto& known) { return known.first == device; }))
    fileSystems_.emplace_back(device, folder);
}

void OsReplacementBatch::flush() {
  // One sync of each file system writes the content of every waiting file; each
  // file's own sync then finds it there, and still tells a file whose writing failed.
  std::vector<uint64_t> synced;
  for (const auto& file : waiting_) {
    if (std::find(synced.begin(), synced.end(), file->device_) != synced.end()) continue;
    synced.push_back(file->device_);
    (void)::syncfs(file->descriptor());
  }
  std::string folder;
  for (auto& file : waiting_) {
    const std::string target = file->target();
    if (file->put(true, false)) {
      if (folderOf(target) != folder) folderMade(folder = folderOf(target));
      continue;
    }
    ++failures_;
    if (failed_) failed_(target);
  }
  waiting_.clear();
}

int32_t OsReplacementBatch::finish() {
  flush();
  // The new names and the folders made, on the disk: one sync of each file system.
  for (const auto& [device, folder] : fileSystems_) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;
    (void)::syncfs(fd);
    ::close(fd);
  }
  fileSystems_.clear();
  return std::exchange(failures_, 0);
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

bool OS_keepUnreadFile(const std::string& path) {
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return true;
  const std::string copy = path + ".bad";
  struct stat kept {};
  if (::lstat(copy.c_str(), &kept) == 0 && S_ISLNK(kept.st_mode)) ::unlink(copy.c_str());
  if (Corva_copyFile(path.c_str(), copy.c_str()) == 0) return false;
  LOG_print(1, "The file that could not be read is kept as %s\n", LOG_excerpt(copy).c_str());
  return true;
}

bool OS_appendFile(const char* path, std::string_view content, const OsOpenOptions& options) {
  FILE* file = OS_fopenWith(path, "ab", options);
  if (file == nullptr) return false;
  // Another instance appending to the same file (a shared folder) waits until this
  // record is there or cut back, so that a failed one never cuts off the other's.
  // A lock another process holds is not waited for: nothing is written, the file
  // is not touched, and the caller keeps the record (EAGAIN).
  if (!OS_lockWholeFile(::fileno(file), true, path != nullptr ? path : "")) {
    std::fclose(file);
    errno = EAGAIN;
    return false;
  }
  struct stat before {};
  // Only a length measured under the lock is ever cut back to.
  const bool measured = ::fstat(::fileno(file), &before) == 0;
  bool ok = measured && std::fwrite(content.data(), 1, content.size(), file) == content.size();
  ok = std::fflush(file) == 0 && ok;
  // The part of a record that fitted is no record.
  const int error = errno;
  if (!ok && measured) (void)!::ftruncate(::fileno(file), before.st_size);
  ok = std::fclose(file) == 0 && ok;
  if (!ok) errno = error == EAGAIN ? EIO : error;
  return ok;
}
