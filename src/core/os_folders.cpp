// Folder listings, copies, moves, deletes, folder creation and numbered names.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <map>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "core/log.h"
#include "core/os_disk.h"
#include "core/os_files.h"
#include "core/os_files_internal.h"

namespace fs = std::filesystem;

namespace {

struct Entry {
  std::string name;
  uint32_t attributes;
  int64_t modified;
  uint64_t size;
};

struct Listing {
  std::vector<Entry> entries;
  size_t next = 0;
};

// Listings and the entry record belong to the thread that lists.
struct ListingState {
  std::map<CorvaFindHandle, Listing> listings;
  CorvaFindHandle internalHandle = CORVA_NO_LISTING;
  CorvaFindData entry{};
  std::string fileList;
};
thread_local ListingState listing;
std::atomic<CorvaFindHandle> nextHandle{1};

// Deep enough for any project; stops a loop of folder links.
constexpr int MAX_TREE_DEPTH = 64;

bool isFolderEntry(const Entry& e) { return (e.attributes & CORVA_ATTR_DIRECTORY) != 0; }
bool isHiddenEntry(const Entry& e) { return (e.attributes & CORVA_ATTR_HIDDEN) != 0; }

std::string lowered(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

Entry describe(const fs::directory_entry& item) {
  Entry e{item.path().filename().string(), 0, 0, 0};
  std::error_code ec;
  fs::file_status status = item.status(ec);
  if (fs::is_directory(status)) e.attributes |= CORVA_ATTR_DIRECTORY;
  if (!e.name.empty() && e.name[0] == '.') e.attributes |= CORVA_ATTR_HIDDEN;
  if ((status.permissions() & fs::perms::owner_write) == fs::perms::none) e.attributes |= CORVA_ATTR_READONLY;
  if (e.attributes == 0) e.attributes = CORVA_ATTR_NORMAL;
  if (!fs::is_directory(status)) {
    uint64_t size = item.file_size(ec);
    e.size = ec ? 0 : size;
  }
  auto written = item.last_write_time(ec);
  if (!ec) {
    auto sys = std::chrono::file_clock::to_sys(written);
    e.modified = std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count();
  }
  return e;
}

// Entries of a pattern "folder/name-with-wildcards" in name order.
std::vector<Entry> readEntries(const char* pattern) {
  std::vector<Entry> entries;
  if (pattern == nullptr || pattern[0] == '\0') return entries;
  std::string native = OS_toNativePath(pattern);
  size_t slash = native.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : native.substr(0, slash + 1);
  std::string namePattern = slash == std::string::npos ? native : native.substr(slash + 1);
  if (namePattern.empty()) return entries;
  std::string dir = os_files::folderToList(folder);
  if (dir.empty()) return entries;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (os_files::wildcardMatch(namePattern, name)) entries.push_back(describe(*it));
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    std::string la = lowered(a.name), lb = lowered(b.name);
    return la != lb ? la < lb : a.name < b.name;
  });
  return entries;
}

// Entries whose names fit the entry record (254 bytes): a cut name would name
// another file of the folder, so a longer one is left out of the listing.
std::vector<Entry> listableEntries(const char* pattern) {
  std::vector<Entry> entries = readEntries(pattern);
  std::erase_if(entries, [](const Entry& e) {
    if (e.name.size() < OS_FIND_NAME_SIZE) return false;
    LOG_print(1, "Listing: a name of %d bytes is left out: %s\n", static_cast<int32_t>(e.name.size()),
              LOG_excerpt(e.name).c_str());
    return true;
  });
  return entries;
}

void fillEntry(const Entry& e, int32_t* isFolder) {
  CorvaFindData& d = listing.entry;
  d.attributes = e.attributes;
  d.modified = e.modified;
  d.size = e.size;
  std::memcpy(d.name, e.name.c_str(), e.name.size() + 1);
  if (isFolder != nullptr) *isFolder = isFolderEntry(e) ? 1 : 0;
}

void logOutOfMemory() { LOG_error(0, "Error: %s\n", "out of memory"); }

// Makes a folder (one that is there is no error). A folder made is synced into its
// parent, or with the files of `batch`: a power cut must not lose it with the
// files saved in it.
bool makeFolder(const std::string& native, int* error, OsReplacementBatch* batch = nullptr) {
  std::error_code ec;
  const bool made = fs::create_directory(native, ec);
  if (ec && ec.value() != EEXIST) {
    *error = ec.value();
    return false;
  }
  if (made && batch != nullptr) {
    batch->folderMade(native);
  } else if (made) {
    const std::string parent = fs::path(native).parent_path().string();
    OS_syncFolder(parent.empty() ? "." : parent.c_str());
  }
  return true;
}

// `ancestors` are the source folders being copied, outermost first.
void copyTree(std::vector<std::string>& ancestors, const std::string& destination, const std::string& destinationRoot,
              int depth, int32_t* toCopy, int32_t* copied, OsReplacementBatch& batch) {
  const std::string source = ancestors.back();
  std::error_code ec;
  int error = 0;
  makeFolder(destination, &error, &batch);
  // A folder below the deepest a copy goes, or one that cannot be listed whole,
  // counts as a file not copied: the copy is not the folder's.
  const auto missed = [&] {
    LOG_print(1, "Copy failed for folder [%s]\n", source.c_str());
    if (toCopy != nullptr) ++*toCopy;
  };
  if (depth > MAX_TREE_DEPTH) return missed();
  std::vector<std::string> names;
  for (fs::directory_iterator it(source, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    names.push_back(it->path().filename().string());
  if (ec) missed();
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (name.empty() || name[0] == '.') continue;
    std::string from = source + "/" + name;
    std::string to = destination + "/" + name;
    if (os_files::isFolder(from)) {
      // A destination inside the source must not be copied into itself.
      if (fs::equivalent(from, destinationRoot, ec)) continue;
      // Nor a link back to a folder that is being copied: it would repeat the tree.
      if (std::any_of(ancestors.begin(), ancestors.end(),
                      [&](const std::string& a) { return fs::equivalent(from, a, ec); }))
        continue;
      ancestors.push_back(from);
      copyTree(ancestors, to, destinationRoot, depth + 1, toCopy, copied, batch);
      ancestors.pop_back();
    } else {
      if (toCopy != nullptr) ++*toCopy;
      if (os_files::copyNativeFile(from, to, &batch) && copied != nullptr) ++*copied;
    }
  }
}

std::string withoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

namespace os_files {

bool copyNativeFile(const std::string& source, const std::string& destination, OsReplacementBatch* batch,
                    bool replaceExisting) {
  // Only a regular file (the open refuses anything else): a device such as
  // /dev/zero never ends, a pipe waits for a writer.
  const int in = openNativeDescriptor(source, "rb", nullptr, {}, nullptr);
  struct stat from {};
  if (in < 0 || ::fstat(in, &from) != 0) {
    if (in >= 0) ::close(in);
    return false;
  }
  // The copy keeps the source's permission bits, so a private file stays private
  // from the moment the copy exists. It is written beside the destination and
  // renamed over it only when whole: a copy that fails keeps the file it would
  // have replaced.
  const int bits = static_cast<int>(from.st_mode & 0777);
  auto out = std::make_unique<OsFileReplacement>(
      destination, OsReplaceOptions{.createMode = bits, .exactMode = bits, .replaceExisting = replaceExisting});
  auto cause = [] { return errno != 0 ? errno : EIO; };
  int error = out->stream() == nullptr ? cause() : 0;
  // A link or the case-insensitive match can lead both names to one file.
  struct stat to {};
  if (error == 0 && out->replacesAFile() && ::stat(out->target().c_str(), &to) == 0 && to.st_dev == from.st_dev &&
      to.st_ino == from.st_ino)
    error = EINVAL;
  char buffer[65536];
  for (ssize_t n; error == 0 && (n = ::read(in, buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      error = cause();
    else if (std::fwrite(buffer, 1, static_cast<size_t>(n), out->stream()) != static_cast<size_t>(n))
      error = cause();
  }
  ::close(in);
  // A batch puts it on the disk with the other files of a folder copy.
  if (error == 0 && !(batch != nullptr ? batch->add(std::move(out)) : out->commit())) error = cause();
  if (error == 0) return true;
  if (out != nullptr) out->abandon();
  logCopyFailure(destination, error);
  return false;
}

void logCopyFailure(const std::string& destination, int error) {
  LOG_print(1, "Copy failed for [%s] ", destination.c_str());
  LOG_printInt(0, "with error [%d]\n", OS_winErrorFromErrno(error));
}

void resetListings() { listing = ListingState{}; }

}  // namespace os_files

CorvaFindHandle Corva_findFirstFile(const char* pattern, int32_t* isFolder) {
  std::vector<Entry> entries = listableEntries(pattern);
  if (entries.empty()) return CORVA_NO_LISTING;
  CorvaFindHandle handle = nextHandle.fetch_add(1);
  Listing& l = listing.listings[handle];
  l.entries = std::move(entries);
  fillEntry(l.entries[0], isFolder);
  l.next = 1;
  return handle;
}

int32_t Corva_findNextFile(CorvaFindHandle handle, int32_t* isFolder) {
  auto it = listing.listings.find(handle);
  if (it == listing.listings.end() || it->second.next >= it->second.entries.size()) return 0;
  fillEntry(it->second.entries[it->second.next++], isFolder);
  return 1;
}

int32_t Corva_findFirst(const char* pattern, int32_t* isFolder) {
  Corva_findEnd();
  listing.internalHandle = Corva_findFirstFile(pattern, isFolder);
  return listing.internalHandle != CORVA_NO_LISTING ? 1 : 0;
}

int32_t Corva_findNext(int32_t* isFolder) { return Corva_findNextFile(listing.internalHandle, isFolder); }

void Corva_findClose(CorvaFindHandle handle) {
  listing.listings.erase(handle);
  listing.entry = CorvaFindData{};
}

void Corva_findEnd() {
  if (listing.internalHandle == CORVA_NO_LISTING) return;
  Corva_findClose(listing.internalHandle);
  listing.internalHandle = CORVA_NO_LISTING;
}

const CorvaFindData& Corva_findData() { return listing.entry; }
const char* Corva_findName() { return listing.entry.name; }

int32_t Corva_deleteFile(const char* path) {
  if (path == nullptr || path[0] == '\0') return 0;
  std::string native = OS_toNativePath(path);
  int error = 0;
  if (os_files::isFolder(native))
    error = EISDIR;  // a folder is not a file
  else if (std::remove(native.c_str()) != 0)
    error = errno;
  if (error == 0) return 1;
  LOG_print(1, "Corva_deleteFile failed for Path [%s] ", path);
  LOG_printInt(0, "with error [%d]\n", OS_winErrorFromErrno(error));
  return 0;
}

int32_t Corva_copyFile(const char* source, const char* destination) {
  if (source == nullptr || destination == nullptr || source[0] == '\0' || destination[0] == '\0') return 0;
  return os_files::copyNativeFile(OS_toNativePath(source), OS_toNativePath(destination)) ? 1 : 0;
}

int32_t Corva_moveFile(const char* source, const char* destination) {
  if (source == nullptr || destination == nullptr || source[0] == '\0' || destination[0] == '\0') return 0;
  std::string from = withoutTrailingSlash(OS_toNativePath(source));
  std::string to = withoutTrailingSlash(OS_toNativePath(destination));
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(from, ec)) || fs::exists(fs::symlink_status(to, ec))) return 0;
  // Never over a file another writer put at the name since the look above.
  if (OS_renameNoReplace(from.c_str(), to.c_str())) return 1;
  // Another file system: files move by copy and delete.
  if (errno == EXDEV && !os_files::isFolder(from) && os_files::copyNativeFile(from, to, nullptr, false)) {
    fs::remove(from, ec);
    return 1;
  }
  return 0;
}

void Corva_copyFolder(const char* source, const char* destination, int32_t* toCopy, int32_t* copied) {
  if (toCopy != nullptr) *toCopy = 0;
  if (copied != nullptr) *copied = 0;
  Corva_copyTree(source, destination, toCopy, copied);
}

void Corva_copyTree(const char* source, const char* destination, int32_t* toCopy, int32_t* copied) {
  if (source == nullptr || destination == nullptr || source[0] == '\0' || destination[0] == '\0') return;
  std::string from = withoutTrailingSlash(OS_toNativePath(source));
  std::string to = withoutTrailingSlash(OS_toNativePath(destination));
  if (!os_files::isFolder(from)) return;
  // The files go on the disk together, not one sync each: a copy of thousands of
  // files takes about the time of the copy and one sync.
  OsReplacementBatch batch([copied](const std::string& target) {
    os_files::logCopyFailure(target, errno != 0 ? errno : EIO);
    if (copied != nullptr) --*copied;
  });
  int error = 0;
  makeFolder(to, &error, &batch);
  std::vector<std::string> ancestors{from};
  copyTree(ancestors, to, to, 0, toCopy, copied, batch);
  batch.finish();
}

int32_t Corva_createPath(const char* path) { return OS_createPathFor(path, nullptr); }

int32_t OS_createPathFor(const char* path, OsReplacementBatch* batch) {
  if (path == nullptr) return 0;
  std::string p = os_files::slashed(path);
  size_t componentStart = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] != '/') continue;
    bool drive = i > componentStart && p[i - 1] == ':';
    if (i > 0 && !drive) {
      int error = 0;
      makeFolder(OS_toNativePath(p.substr(0, i).c_str()), &error, batch);
    }
    componentStart = i + 1;
  }
  return 0;
}

int32_t Corva_joinPath(char* destination, const char* folder, const char* name) {
  if (destination == nullptr || folder == nullptr || name == nullptr) return 0;
  std::string joined = folder;
  if (!joined.empty() && joined.back() != '/' && joined.back() != '\\') joined += '/';
  joined += name;
  // A cut path names another file (a sibling whose name is the cut's): none at all.
  if (joined.size() > CORVA_JOINED_PATH_MAX) {
    destination[0] = '\0';
    LOG_print(1, "Path of %d characters is too long: %s\n", static_cast<int32_t>(joined.size()),
              LOG_excerpt(joined).c_str());
    return 0;
  }
  std::memcpy(destination, joined.c_str(), joined.size() + 1);
  return 1;
}

int32_t OS_createDirectories(const char* path, int32_t count) {
  if (path == nullptr || count <= 0) return 0;
  size_t n = std::min({static_cast<size_t>(count), std::strlen(path), OS_MAX_PATH - 1});
  std::string copy = os_files::slashed(std::string_view(path, n));
  size_t start = 0;
  if (copy.size() >= 2 && std::isalpha(static_cast<unsigned char>(copy[0])) && copy[1] == ':') start = 2;
  auto create = [](const std::string& folder) -> int32_t {
    int error = 0;
    if (makeFolder(OS_toNativePath(folder.c_str()), &error)) return 0;
    return error == ENOENT ? 3 : OS_winErrorFromErrno(error);  // a missing parent is "path not found"
  };
  for (size_t i = start; i < copy.size(); ++i) {
    if (copy[i] != '/' || i == start) continue;
    if (int32_t error = create(copy.substr(0, i)); error != 0) return error;
  }
  if (copy.size() > start) return create(copy);
  return 0;
}

int32_t OS_createFile(const char* path) { return OS_createFile(path, nullptr); }

int32_t OS_createFile(const char* path, OsMadeFile* made) {
  if (made != nullptr) *made = OsMadeFile{};
  if (path == nullptr || path[0] == '\0') return 0;
  std::string native = OS_toNativePath(path), opened;
  FILE* file = os_files::openNative(native, "r+b", &opened);
  bool making = false;
  if (file == nullptr) {
    if (errno != ENOENT) return 0;  // read-only file or a folder
    // Made only where no file is: one another writer stored meanwhile is opened.
    const auto make = [&] {
      file = os_files::openNative(native, "wbx", &opened);
      making = file != nullptr;
      if (file == nullptr && errno == EEXIST) file = os_files::openNative(native, "r+b", &opened);
    };
    make();
    if (file == nullptr && errno == ENOENT) {
      std::string p = os_files::slashed(path);
      size_t slash = p.rfind('/');
      if (slash == std::string::npos || OS_createDirectories(path, static_cast<int32_t>(slash)) != 0) return 0;
      make();
    }
  }
  if (file == nullptr) return 0;
  struct stat info {};
  if (making && made != nullptr && ::fstat(::fileno(file), &info) == 0)
    *made = OsMadeFile{opened, static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
  std::fclose(file);
  return 1;
}

bool OS_removeMadeFile(OsMadeFile& made) {
  const OsMadeFile file = std::exchange(made, OsMadeFile{});
  struct stat info {};
  if (file.path.empty() || ::lstat(file.path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<uint64_t>(info.st_dev) != file.device || static_cast<uint64_t>(info.st_ino) != file.inode ||
      info.st_size != 0)
    return false;
  return ::unlink(file.path.c_str()) == 0;
}

const char* OS_listFiles(const char* folder, const char* pattern) {
  std::string& out = listing.fileList;
  out.clear();
  try {
    std::string full = folder != nullptr ? folder : "";
    full += pattern != nullptr && pattern[0] != '\0' ? pattern : "*";
    for (const Entry& e : readEntries(full.c_str())) {
      if (isFolderEntry(e) || isHiddenEntry(e)) continue;
      if (!out.empty()) out += '\n';
      out += e.name;
    }
  } catch (const std::bad_alloc&) {
    out.clear();
    logOutOfMemory();
  }
  return out.c_str();
}

int32_t OS_copyFolderFiles(const char* destination, const char* source) {
  if (destination == nullptr || source == nullptr) return 0;
  int32_t copied = 0;
  try {
    std::string from = OS_toNativePath(source);
    std::string to = OS_toNativePath(destination);
    OsReplacementBatch batch(
        [](const std::string& target) { os_files::logCopyFailure(target, errno != 0 ? errno : EIO); });
    for (const Entry& e : readEntries((std::string(source) + "*").c_str())) {
      if (isFolderEntry(e)) continue;
      if (os_files::copyNativeFile(from + e.name, to + e.name, &batch)) ++copied;
    }
    copied -= batch.finish();
  } catch (const std::bad_alloc&) {
    logOutOfMemory();
    return -1;
  }
  return copied;
}

namespace {

// OS_nextNumberedFileName with a floor: the number is at least `least`; `chosen`
// receives it (0 when the file name has no '*').
int32_t numberPattern(char* pattern, uint32_t least, uint32_t* chosen) {
  *chosen = 0;
  if (pattern == nullptr) return 0;
  size_t length = std::strlen(pattern);
  if (length == 0) return 0;
  char* fileName = pattern;
  for (char* p = pattern; *p != '\0'; ++p)
    if (*p == '/' || *p == '\\') fileName = p + 1;
  char* star = std::strchr(fileName, '*');
  if (star == nullptr) return static_cast<int32_t>(length);
  size_t offset = static_cast<size_t>(star - fileName);

  bool found = false;
  uint32_t largest = 0;
  try {
    for (const Entry& e : readEntries(pattern)) {
      if (isFolderEntry(e) || isHiddenEntry(e)) continue;
      found = true;
      uint64_t number = 0;
      for (size_t i = offset; i < e.name.size() && std::isdigit(static_cast<unsigned char>(e.name[i])); ++i)
        number = std::min<uint64_t>(number * 10 + static_cast<uint64_t>(e.name[i] - '0'), UINT32_MAX);
      largest = std::max(largest, static_cast<uint32_t>(number));
    }
  } catch (const std::bad_alloc&) {
    logOutOfMemory();
    found = false;
  }
  if (!found && least <= 1) {
    *star = '1';
    *chosen = 1;
    return static_cast<int32_t>(length);
  }
  // No number is left above the largest one: a wrap would overwrite file 0.
  if (found && largest == UINT32_MAX) return 0;
  const uint32_t next = std::max(found ? largest + 1 : 1, least);
  char number[16];
  std::snprintf(number, sizeof number, "%u", next);
  if (length + std::strlen(number) >= OS_MAX_PATH) return 0;
  std::string tail = std::string(number) + (star + 1);
  if (tail.size() > 31) tail.resize(31);
  std::memcpy(star, tail.c_str(), tail.size() + 1);
  *chosen = next;
  return static_cast<int32_t>(std::strlen(pattern));
}

// Numbers tried by OS_makeNumberedFile before it gives up.
constexpr int kNumbersTried = 100;

}  // namespace

int32_t OS_nextNumberedFileName(char* pattern) {
  uint32_t chosen = 0;
  return numberPattern(pattern, 0, &chosen);
}

int32_t OS_makeNumberedFile(char* pattern, OsMadeFile* made) {
  if (made != nullptr) *made = OsMadeFile{};
  if (pattern == nullptr || pattern[0] == '\0') return 0;
  const std::string original = pattern;
  uint32_t least = 0;
  for (int attempt = 0; attempt < kNumbersTried; ++attempt) {
    std::memcpy(pattern, original.c_str(), original.size() + 1);
    uint32_t chosen = 0;
    const int32_t length = numberPattern(pattern, least, &chosen);
    if (length == 0) break;
    OsMadeFile file;
    const bool opened = OS_createFile(pattern, &file) != 0;
    if (opened && (!file.path.empty() || chosen == 0)) {
      if (made != nullptr) *made = std::move(file);
      return length;
    }
    // Another writer took the number between the listing and the making (or a
    // folder has the name): the next one, never its file.
    struct stat info {};
    const bool taken = opened || ::lstat(OS_toNativePath(pattern).c_str(), &info) == 0;
    if (!taken || chosen == 0 || chosen == UINT32_MAX) break;
    least = chosen + 1;
  }
  std::memcpy(pattern, original.c_str(), original.size() + 1);
  return 0;
}
