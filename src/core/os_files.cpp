// The folders relative names resolve against, path mapping and every open of the
// file module.
#include "core/os_files.h"
#include "core/os_page_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/os_disk.h"
#include "core/os_files_internal.h"
#include "core/os_kept_records.h"

namespace fs = std::filesystem;

namespace {

// Paths are built by plain concatenation, so the separators must already be in these strings. The
// setters store them with forward slashes and end the app folder, HMI path and drive root with
// '/'; the page folder gets none added. Changes are made under folderMutex.
struct FolderState {
  char appFolder[OS_MAX_PATH] = "";
  char hmiPath[OS_MAX_PATH] = "";
  char pageFolder[OS_MAX_PATH] = "";
  char driveRoot[OS_MAX_PATH] = "/";
};
FolderState folders;
// Writers are the start-up and the worker's page loads; every thread joins paths.
std::mutex folderMutex;

// Both belong to the calling thread: a thread starts unmarked and must mark itself, and a path
// made on one thread is never overwritten by another.
thread_local int32_t webServerMark = 0;
thread_local char madeHmiPath[OS_HMI_PATH_BUFFER_SIZE] = "";

// Both limits are compared with >= or <, so 258 characters is the longest joined name or given
// folder that is accepted.
constexpr size_t HMI_OPEN_LIMIT = 259;
constexpr size_t HMI_PATH_LIMIT = 259;

// Taking the array by reference keeps its size known to sizeof. A value that is too long would be
// cut silently, so the setters check lengths first. Call it with folderMutex held.
void storeFolder(char (&slot)[OS_MAX_PATH], const std::string& value) {
  std::snprintf(slot, sizeof slot, "%s", value.c_str());
}

// Looks at no more than the first five characters; a shorter name gives a shorter view and fails
// the length comparison. "FILE:x" counts as well.
bool startsWithFileScheme(const char* name) {
  return os_files::equalsIgnoringCase(std::string_view(name, strnlen(name, 5)), "file:");
}

// Compares whole steps between separators of either kind: "a/../b" and "..\x" are found, while
// "a..b" and "..." are ordinary names. A ".." at the very end, with no separator behind it, is
// found too.
bool hasParentStep(std::string_view name) {
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

// Names the web server resolves must stay below the HMI path.
bool refusedOnWebServerThread(const char* name) {
  // Other threads may use any form of name. On a marked thread an absolute name, a file: name or
  // one with a parent step is refused before it is joined or opened.
  if (!OS_isWebServerThread()) return false;
  if (!OS_isAbsolutePath(name) && !startsWithFileScheme(name) && !hasParentStep(name)) return false;
  LOG_print(1, "Refused file name outside the HMI path [%s]\n", name);
  return true;
}

// HMI path, the page folder unless on the web-server thread, then the name.
std::string joinPageSide(const char* name) {
  std::string joined;
  {
    // The lock covers only the copying of the folders, so both come from the same moment. No
    // separator is added: "/srv/hmi/" + "main/" + "a.png" gives "/srv/hmi/main/a.png", or
    // "/srv/hmi/a.png" on the web-server thread.
    std::lock_guard lock(folderMutex);
    joined = folders.hmiPath;
    if (!OS_isWebServerThread()) joined += folders.pageFolder;
  }
  joined += name;
  return joined;
}

}  // namespace

namespace os_files {

std::string slashed(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

bool isFolder(const std::string& native) {
  // The error_code form does not throw: a path that is missing or cannot be looked up simply
  // counts as no folder. Links are followed.
  std::error_code ec;
  return fs::is_directory(native, ec);
}

// open(2) flags for an fopen mode; false for a mode fopen refuses too.
bool openFlags(const char* mode, int* flags) {
  // Access and the extra flags are kept apart because a '+' replaces the access but must keep the
  // rest: "a+b" and "ab+" both give O_RDWR with O_CREAT | O_APPEND. Other letters, such as 'b',
  // are ignored.
  int access = 0, extra = 0;
  switch (mode[0]) {
    case 'r': access = O_RDONLY; break;
    case 'w': access = O_WRONLY, extra = O_CREAT | O_TRUNC; break;
    case 'a': access = O_WRONLY, extra = O_CREAT | O_APPEND; break;
    default: return false;
  }
  for (const char* p = mode + 1; *p != '\0'; ++p) {
    if (*p == '+') access = O_RDWR;
    if (*p == 'x') extra |= O_EXCL;
  }
  *flags = access | extra;
  return true;
}

// Opens without waiting (a pipe would wait for its other end) and keeps only a
// regular file: a device such as /dev/zero never ends. A file is cut only once it
// is known to be one. `size` (optional) receives the length the check saw.
int openRegular(const std::string& native, const char* mode, const OsOpenOptions& options, int64_t* size) {
  int flags = 0;
  if (!openFlags(mode, &flags)) {
    errno = EINVAL;
    return -1;
  }
  const bool truncate = (flags & O_TRUNC) != 0;
  // O_NONBLOCK changes nothing for a regular file's reads: a read-only open
  // keeps it and saves a system call; writes still get the flags asked for.
  const bool readOnly = (flags & O_ACCMODE) == O_RDONLY;
  // The truncation is taken out of the open and done by ftruncate further down, after fstat has
  // shown a regular file. O_NOFOLLOW refuses a link only as the last step of the path; links among
  // its folders are still followed.
  flags &= ~O_TRUNC;
  flags |= O_NONBLOCK | O_CLOEXEC | (options.followLinks ? 0 : O_NOFOLLOW);
  int fd = ::open(native.c_str(), flags, static_cast<mode_t>(options.createMode));
  if (fd < 0) {
    // Gives the same error as the type check below, so a caller sees one code for a pipe whether
    // or not it has a reader.
    if (errno == ENXIO) errno = ENODEV;  // a pipe without a reader
    return -1;
  }
  struct stat info{};
  int error = 0;
  if (::fstat(fd, &info) != 0)
    error = errno;
  else if (S_ISDIR(info.st_mode))
    error = EISDIR;
  else if (!S_ISREG(info.st_mode))
    error = ENODEV;
  // F_SETFL takes only the status flags of what it is given: the open flags
  // without O_NONBLOCK are the ones wanted.
  else if ((!readOnly && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) || (truncate && ::ftruncate(fd, 0) != 0))
    error = errno;
  if (error != 0) {
    ::close(fd);
    // close may change errno, so the cause is kept in a local and put back afterwards.
    errno = error;
    return -1;
  }
  // fstat ran before the cut, so for a 'w' mode this is the old length, not the zero the file has
  // now.
  if (size != nullptr) *size = static_cast<int64_t>(info.st_size);
  return fd;
}

int openNativeDescriptor(const std::string& native, const char* mode, std::string* opened,
                         const OsOpenOptions& options, int64_t* size) {
  if (native.empty() || mode == nullptr) return -1;
  errno = 0;
  int fd = openRegular(native, mode, options, size);
  // A folder (also one behind a link) is told as such; asked only once the
  // open failed, so a file opens without the extra look-up.
  if (fd < 0 && isFolder(native)) {
    errno = EISDIR;
    return -1;
  }
  // Only a missing path is looked up again ignoring case. A file that is there but denied, or a
  // device, keeps its own error and is not exchanged for a similarly named one.
  if (fd >= 0 || errno != ENOENT) {
    if (fd >= 0 && opened != nullptr) *opened = native;
    return fd;
  }
  bool creates = mode[0] == 'w' || mode[0] == 'a';
  // A creating mode fails with ENOENT when a folder on the way is missing, so only then is the
  // last name allowed to be absent: "/data/Pages/new.txt" becomes "/data/pages/new.txt" when the
  // folder is spelt that way.
  std::string matched = OS_matchPathCase(native, creates);
  if (matched.empty() || matched == native || isFolder(matched)) {
    // The look-ups above may have changed errno, so the first failure is set again.
    errno = ENOENT;
    return -1;
  }
  fd = openRegular(matched, mode, options, size);
  if (fd >= 0 && opened != nullptr) *opened = matched;
  return fd;
}

FILE* openNative(const std::string& native, const char* mode, std::string* opened, const OsOpenOptions& options) {
  std::string path;
  int fd = openNativeDescriptor(native, mode, opened != nullptr ? &path : nullptr, options, nullptr);
  if (fd < 0) return nullptr;
  // The descriptor now belongs to the stream and is closed by fclose. fdopen does not truncate;
  // openRegular has already done that for a 'w' mode.
  FILE* file = ::fdopen(fd, mode);
  if (file == nullptr) {
    int error = errno;
    ::close(fd);
    errno = error;
    return nullptr;
  }
  // Set only once the stream exists, so a failed call leaves the caller's string as it was.
  if (opened != nullptr) *opened = path;
  return file;
}

std::string folderToList(const std::string& native) {
  std::string folder = native.empty() ? std::string(".") : native;
  if (isFolder(folder)) return folder;
  // Every step must exist here, the last included; an empty result tells the caller that there is
  // no such folder.
  std::string matched = OS_matchPathCase(folder, false);
  return !matched.empty() && isFolder(matched) ? matched : std::string();
}

// Works byte by byte, so a letter of several UTF-8 bytes is not folded as one letter. The casts
// are needed because tolower is undefined for negative char values.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

bool wildcardMatch(std::string_view pattern, std::string_view name) {
  // As on Windows, "*.*" also takes names without a dot.
  if (pattern == "*.*") pattern = "*";
  // Greedy match with one back-track point for the last '*'.
  size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
  auto same = [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  };
  while (n < name.size()) {
    // A '*' in the pattern is kept out of the literal comparison, otherwise a '*' in the name
    // would use it up as a plain character. '?' takes exactly one byte.
    if (p < pattern.size() && (pattern[p] == '?' || (pattern[p] != '*' && same(pattern[p], name[n])))) {
      ++p, ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (starP != std::string_view::npos) {
      // The last '*' takes one more character and the rest is tried again. With "*ab" on "aab",
      // 'b' fails against the second 'a'; the star then takes the first 'a' and "ab" matches.
      // Earlier stars need no retry.
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

void resetFolders() {
  std::lock_guard lock(folderMutex);
  folders = FolderState{};
  // These two are reset for the calling thread only; other threads keep their mark and their last
  // path.
  webServerMark = 0;
  madeHmiPath[0] = '\0';
}

}  // namespace os_files

using os_files::slashed;

void OS_setAppFolder(const char* folder) {
  if (folder == nullptr) return;
  // Leaves room for the '/' that may be added and the terminator. A longer folder is ignored and
  // the earlier one stays.
  if (std::strlen(folder) >= OS_MAX_PATH - 1) return;
  std::string f = slashed(folder);
  if (!f.empty() && f.back() != '/') f += '/';
  std::lock_guard lock(folderMutex);
  storeFolder(folders.appFolder, f);
}

const char* OS_getAppFolder() { return folders.appFolder; }

void OS_setHmiPath(const char* folder) {
  if (folder == nullptr) return;
  size_t length = std::strlen(folder);
  if (length >= HMI_PATH_LIMIT) return;
  std::string next;
  {
    // Held from reading the current path to storing the new one, because a relative folder is
    // appended to what is there: "sub" after "/srv/hmi/" gives "/srv/hmi/sub/", and the same call
    // again goes one level deeper. An absolute folder replaces the path; one that would make it
    // too long leaves it unchanged.
    std::lock_guard lock(folderMutex);
    std::string current = folders.hmiPath;
    if (OS_isAbsolutePath(folder))
      next = slashed(folder);
    else if (current.size() + length < HMI_PATH_LIMIT)
      next = current + slashed(folder);
    else
      next = current;
    if (!next.empty() && next.back() != '/') next += '/';
    storeFolder(folders.hmiPath, next);
  }
  // Logged after the lock is released, so threads joining paths do not wait for the log.
  LOG_print(1, "Set HMI path [%s]\n", next.c_str());
}

const char* OS_getHmiPath() { return folders.hmiPath; }

void OS_setPageFolder(const char* folder) {
  if (folder == nullptr || std::strlen(folder) >= OS_MAX_PATH) return;
  std::lock_guard lock(folderMutex);
  // Stored without adding a '/': joinPageSide puts the name directly behind it, so a folder given
  // here has to bring its own.
  storeFolder(folders.pageFolder, slashed(folder));
}

const char* OS_getPageFolder() { return folders.pageFolder; }

void OS_setDriveRoot(const char* root) {
  // An empty root is refused, which also makes the back() below valid.
  if (root == nullptr || root[0] == '\0' || std::strlen(root) >= OS_MAX_PATH - 1) return;
  std::string r = slashed(root);
  if (r.back() != '/') r += '/';
  std::lock_guard lock(folderMutex);
  storeFolder(folders.driveRoot, r);
}

const char* OS_getDriveRoot() { return folders.driveRoot; }

void OS_setWebServerThread(int32_t mark) { webServerMark = mark; }
int32_t OS_isWebServerThread() { return webServerMark; }

bool OS_isAbsolutePath(const char* name) {
  if (name == nullptr || name[0] == '\0') return false;
  if (name[0] == '/' || name[0] == '\\') return true;
  // "C:x" counts as absolute too, although it has no slash after the colon; OS_toNativePath maps
  // it like "C:/x".
  return std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':';
}

std::string OS_toNativePath(const char* path) {
  if (path == nullptr) return std::string();
  std::string out = slashed(path);
  if (out.size() >= 2 && std::isalpha(static_cast<unsigned char>(out[0])) && out[1] == ':') {
    // The root already ends in '/', so the slashes after the colon are skipped. With the root
    // "/mnt/c/", "C:\data\x.txt" becomes "/mnt/c/data/x.txt". The drive letter itself is dropped,
    // so all drives share one root.
    size_t rest = 2;
    while (rest < out.size() && out[rest] == '/') ++rest;
    std::string root;
    {
      std::lock_guard lock(folderMutex);
      root = folders.driveRoot;
    }
    out = root + out.substr(rest);
  }
  return out;
}

std::string OS_matchPathCase(const std::string& native, bool lastMayBeMissing) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start < native.size()) {
    size_t end = native.find('/', start);
    if (end == std::string::npos) end = native.size();
    // Empty steps are dropped, so doubled slashes collapse and the result can differ from the
    // input without any change of case.
    if (end > start) parts.emplace_back(native.substr(start, end - start));
    start = end + 1;
  }
  std::string base = !native.empty() && native[0] == '/' ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    bool last = i + 1 == parts.size();
    std::string candidate = base + part;
    std::error_code ec;
    // The exact spelling wins, and a folder is listed only when a step is missing under that
    // spelling.
    if (!fs::exists(candidate, ec)) {
      std::string best;
      fs::directory_iterator it(base.empty() ? fs::path(".") : fs::path(base), ec);
      for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string name = it->path().filename().string();
        // Where several names differ only in case, the smallest in byte order is taken, so the
        // result does not depend on the order the folder lists them: "README" is chosen before
        // "Readme".
        if (os_files::equalsIgnoringCase(name, part) && (best.empty() || name < best)) best = name;
      }
      if (!best.empty())
        candidate = base + best;
      else if (!(last && lastMayBeMissing))
        return std::string();
    }
    base = candidate;
    if (!last) base += '/';
  }
  // The split lost a closing slash; it is put back so that a folder path keeps its form.
  if (!native.empty() && native.back() == '/' && !base.empty() && base.back() != '/') base += '/';
  return base;
}

int32_t OS_winErrorFromErrno(int error) {
  switch (error) {
    case 0: return 0;
    case ENOENT: return 2;        // file not found
    case ENOTDIR: return 3;       // path not found
    case EMFILE: return 4;        // too many open files
    case EACCES:
    case EPERM:
    case EISDIR: return 5;        // access denied
    case ENOMEM: return 8;        // not enough memory
    case EXDEV: return 17;        // not same device
    case EROFS: return 19;        // write protected
    case EBUSY: return 32;        // sharing violation
    case EINVAL: return 87;       // invalid parameter
    case ENOSPC: return 112;      // disk full
    case ENOTEMPTY: return 145;   // folder not empty
    case EEXIST: return 183;      // already exists
    case ENAMETOOLONG: return 206;  // name too long
    default: return 31;           // general failure
  }
}

void OS_makeAppPath(char* destination, const char* name) {
  // An empty destination is the only sign of failure, for a null name as for a path that is too
  // long. The buffer must hold OS_MAX_PATH characters.
  destination[0] = '\0';
  if (name == nullptr) return;
  size_t nameLength = std::strlen(name);
  if (OS_isAbsolutePath(name)) {
    if (nameLength < OS_MAX_PATH) std::memcpy(destination, name, nameLength + 1);
    return;
  }
  std::lock_guard lock(folderMutex);
  size_t folderLength = std::strlen(folders.appFolder);
  if (folderLength + nameLength >= OS_MAX_PATH) return;
  std::memcpy(destination, folders.appFolder, folderLength);
  std::memcpy(destination + folderLength, name, nameLength + 1);
}

FILE* OS_fopenUtf8(const char* path, const char* mode) {
  if (path == nullptr || path[0] == '\0') return nullptr;
  return os_files::openNative(OS_toNativePath(path), mode);
}

FILE* OS_fopenWith(const char* path, const char* mode, const OsOpenOptions& options) {
  if (path == nullptr || path[0] == '\0') return nullptr;
  return os_files::openNative(OS_toNativePath(path), mode, nullptr, options);
}

OsReadResult OS_readSmallFile(const char* path, size_t maxBytes, std::string* content) {
  content->clear();
  FILE* file = OS_fopenUtf8(path, "rb");
  if (file == nullptr) {
    // ENOTDIR means that a step of the path is a file, so nothing can exist below it: that is
    // missing as well, not a failed read.
    if (errno == ENOENT || errno == ENOTDIR) return OsReadResult::Missing;
    return errno == ENODEV || errno == EISDIR ? OsReadResult::NotRegular : OsReadResult::Failed;
  }
  // Not while another instance saves it in place: that file is whole only when done.
  // Its lock is not waited for past the start: the caller keeps what it has.
  if (!OS_lockWholeFile(::fileno(file), false, path)) {
    std::fclose(file);
    return OsReadResult::Held;
  }
  char chunk[8192];
  size_t n = 0;
  OsReadResult result = OsReadResult::Ok;
  // One byte more than allowed shows a file that is too large, without reading it all.
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    // Memory stays within maxBytes plus one chunk. With maxBytes 10000, a file of 20000 bytes is
    // given up after the second chunk, at 16384; a file of exactly maxBytes is still accepted.
    content->append(chunk, n);
    if (content->size() > maxBytes) {
      result = OsReadResult::TooLarge;
      break;
    }
  }
  // fread returns 0 at the end and on an error alike; only ferror tells a whole file from one cut
  // short by a failed read.
  if (result == OsReadResult::Ok && std::ferror(file) != 0) result = OsReadResult::Failed;
  std::fclose(file);
  // Part of a file is never handed out: the content is empty unless the result is Ok.
  if (result != OsReadResult::Ok) content->clear();
  return result;
}

const char* OS_readResultText(OsReadResult result) {
  switch (result) {
    case OsReadResult::Ok: return "read";
    case OsReadResult::Missing: return "missing";
    case OsReadResult::NotRegular: return "not a regular file";
    case OsReadResult::TooLarge: return "too large";
    case OsReadResult::Held: return "held by another process";
    case OsReadResult::Failed: break;
  }
  return "not readable";
}

FILE* OS_fopenAppRelative(const char* name, const char* mode) {
  if (name == nullptr || name[0] == '\0') return nullptr;
  char path[OS_MAX_PATH];
  OS_makeAppPath(path, name);
  if (path[0] == '\0') return nullptr;
  return OS_fopenUtf8(path, mode);
}

int OS_openHmiDescriptor(const char* name, int64_t* size) {
  if (name == nullptr || name[0] == '\0') return -1;
  if (refusedOnWebServerThread(name)) return -1;
  auto open = [size, name](std::string path) {
    if (path.empty()) return -1;
    // A name a page gave opens only among the page's files, by the path checked.
    if (OS_pageNamesOnly()) {
      if (!OS_isPageSidePath(path, name)) return -1;
      path = OS_normalisedPath(path);
    }
    return os_files::openNativeDescriptor(OS_toNativePath(path.c_str()), "rb", nullptr, {}, size);
  };
  if (std::strncmp(name, "file://", 7) == 0) {
    const char* rest = name + 7;
    // file:///C:/x names C:/x
    if (rest[0] == '/' && std::isalpha(static_cast<unsigned char>(rest[1])) && rest[2] == ':') ++rest;
    return open(rest);
  }
  // Any other name goes behind the HMI folders, even one starting with '/', whereas OS_makeHmiPath
  // takes an absolute name as it is.
  std::string joined = joinPageSide(name);
  if (joined.size() >= HMI_OPEN_LIMIT) return -1;
  return open(joined);
}

FILE* OS_openHmiFile(const char* name) {
  int fd = OS_openHmiDescriptor(name, nullptr);
  if (fd < 0) return nullptr;
  FILE* file = ::fdopen(fd, "rb");
  // Without a stream nothing else owns the descriptor, so it is closed here; otherwise the
  // caller's fclose does it.
  if (file == nullptr) ::close(fd);
  return file;
}

int64_t OS_openedFileSize(FILE* file) {
  struct stat info{};
  // Asks the open descriptor, not the path, so a rename meanwhile does not matter. Bytes still in
  // the stream's buffer are not counted.
  if (file == nullptr || ::fstat(::fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  return static_cast<int64_t>(info.st_size);
}

int32_t OS_makeHmiPath(const char* name) {
  // Cleared first, so that after a refusal OS_hmiPathResult gives an empty string and not the
  // previous path.
  madeHmiPath[0] = '\0';
  if (name == nullptr) return 0;
  if (refusedOnWebServerThread(name)) return 0;
  std::string path = OS_isAbsolutePath(name) ? std::string(name) : joinPageSide(name);
  if (path.size() >= OS_HMI_PATH_BUFFER_SIZE) return 0;
  path = slashed(path);
  std::memcpy(madeHmiPath, path.c_str(), path.size() + 1);
  return static_cast<int32_t>(path.size());
}

// The pointer stays the same for a thread, but its text changes with that thread's next
// OS_makeHmiPath; copy it to keep it.
const char* OS_hmiPathResult() { return madeHmiPath; }

void OS_resetFiles() {
  OS_resetKeptRecords();
  OS_resetProjectSurvey();
  os_files::resetFolders();
  os_files::resetListings();
  os_files::resetWorkingFolder();
  os_files::resetText();
}
