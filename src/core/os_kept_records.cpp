#include "core/os_kept_records.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/log.h"
#include "core/log_routine.h"
#include "core/os_disk.h"
#include "core/os_files.h"
#include "core/os_files_internal.h"
#include "core/os_page_files.h"

namespace {

LogRoutine& heldFiles() {
  static LogRoutine routine("File held by another process, records kept and written once it was free");
  return routine;
}

// A kept file: a header of three lines, then the writes in the order made, each
// "<a|r> <length> <wall ms>\n", its bytes and "\n" ('a' an append, 'r' an
// overwrite). A write whose bytes are not all there (a kill in the middle of it)
// is no write.
constexpr std::string_view kEnding = ".kept";
constexpr std::string_view kMagic = "LUMAVIEW KEPT RECORDS 1\n";
constexpr std::string_view kFileKey = "file ";
// The data file's length when a move into it began, or dashes: a run killed in the
// middle of a move writes nothing twice when the next one moves the file again.
constexpr std::string_view kMovingKey = "moving ";
constexpr size_t kMarkDigits = 20;
constexpr int64_t kBytesAfterDrop = OS_KEPT_BYTES_MAX / 4 * 3;
// A move that failed for another reason than the lock (a full disk) is tried again after this.
constexpr int64_t kRetryMs = 10000;
// Folders looked through for the kept files of runs that are gone; one forgotten is looked through again.
constexpr size_t kFoldersKept = 256;
constexpr size_t kCopyBlock = 1 << 20;

struct Entry {
  int64_t start = 0;  // offset of its first line
  char kind = 'a';
  int64_t ms = 0;
  int64_t content = 0;  // offset of its bytes
  int64_t length = 0;
  int64_t end = 0;      // offset after it
};

struct Kept {
  std::string target;  // the data file (native, normalised)
  std::string path;    // this file
  int fd = -1;         // open, holding its write lock
  int64_t markAt = 0;  // offset of the moving mark's digits
  int64_t headerEnd = 0;
  int64_t size = 0;  // the whole writes end here
  int64_t records = 0;
  int64_t firstMs = 0;
  bool overwrites = false;  // begins with an overwrite
  int64_t retryTick = 0;
  bool failureTold = false;

  Kept() = default;
  Kept(const Kept&) = delete;
  Kept& operator=(const Kept&) = delete;
  ~Kept() {
    if (fd >= 0) ::close(fd);
  }
};

// Records that no kept file could take (the folder takes no file, the disk is full).
struct Lost {
  std::string target;
  int64_t count = 0;
  int64_t firstMs = 0;
};

struct KeptState {
  // In the order of their records; a data file's come one after another in order.
  std::vector<std::unique_ptr<Kept>> kept;
  std::deque<std::string> folders;
  std::vector<Lost> lost;
};
KeptState state;

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string timeText(int64_t ms) {
  char text[32];
  LOG_formatTime(ms / 1000, text, sizeof text);
  return text;
}

// The data file a program path names, as the opens find it: one key per file.
std::string targetOf(const std::string& path) {
  const std::string native = OS_toNativePath(path.c_str());
  const std::string matched = OS_matchPathCase(native, true);
  return OS_normalisedPath(matched.empty() ? native : matched);
}

bool writeAt(int fd, std::string_view bytes, int64_t at) {
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string readAt(int fd, int64_t at, size_t size) {
  std::string bytes(size, '\0');
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd, bytes.data() + got, size - got, static_cast<off_t>(at + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

std::string markText(int64_t length) {
  if (length < 0) return std::string(kMarkDigits, '-');
  char text[kMarkDigits + 1];
  std::snprintf(text, sizeof text, "%020lld", static_cast<long long>(length));
  return text;
}

std::string headerOf(const std::string& target) {
  return std::string(kMagic) + std::string(kFileKey) + baseOf(target) + "\n" + std::string(kMovingKey) +
         markText(-1) + "\n";
}

// The header of the kept file `fd`: its data file's name, the moving mark (-1 for
// none) and where its writes begin; false for a file that is none.
bool readHeader(int fd, std::string* name, int64_t* moving, int64_t* markAt, int64_t* headerEnd) {
  const std::string head = readAt(fd, 0, kMagic.size() + kFileKey.size() + 256 + kMovingKey.size() + kMarkDigits + 2);
  if (head.compare(0, kMagic.size(), kMagic) != 0) return false;
  size_t at = kMagic.size();
  if (head.compare(at, kFileKey.size(), kFileKey) != 0) return false;
  const size_t nameEnd = head.find('\n', at);
  if (nameEnd == std::string::npos) return false;
  *name = head.substr(at + kFileKey.size(), nameEnd - at - kFileKey.size());
  at = nameEnd + 1;
  if (head.compare(at, kMovingKey.size(), kMovingKey) != 0 || head.size() < at + kMovingKey.size() + kMarkDigits + 1 ||
      head[at + kMovingKey.size() + kMarkDigits] != '\n')
    return false;
  *markAt = static_cast<int64_t>(at + kMovingKey.size());
  const std::string mark = head.substr(at + kMovingKey.size(), kMarkDigits);
  *moving = mark[0] == '-' ? -1 : std::strtoll(mark.c_str(), nullptr, 10);
  *headerEnd = static_cast<int64_t>(at + kMovingKey.size() + kMarkDigits + 1);
  return true;
}

// The write at `at` when it is whole within `fileEnd`.
bool entryAt(int fd, int64_t at, int64_t fileEnd, Entry* entry) {
  const std::string head = readAt(fd, at, 64);
  const size_t lineEnd = head.find('\n');
  if (lineEnd == std::string::npos || head.size() < 2 || (head[0] != 'a' && head[0] != 'r') || head[1] != ' ')
    return false;
  char* end = nullptr;
  const long long length = std::strtoll(head.c_str() + 2, &end, 10);
  if (end == head.c_str() + 2 || *end != ' ' || length < 0) return false;
  const long long ms = std::strtoll(end + 1, &end, 10);
  if (end != head.c_str() + lineEnd) return false;
  entry->start = at;
  entry->kind = head[0];
  entry->ms = ms;
  entry->content = at + static_cast<int64_t>(lineEnd) + 1;
  entry->length = length;
  entry->end = entry->content + length + 1;
  return entry->end <= fileEnd && readAt(fd, entry->end - 1, 1) == "\n";
}

// Counts the whole writes of `kept` up to `fileEnd`; its size ends after the last.
void countEntries(Kept& kept, int64_t fileEnd) {
  kept.records = 0;
  kept.size = kept.headerEnd;
  Entry entry;
  while (entryAt(kept.fd, kept.size, fileEnd, &entry)) {
    if (kept.records == 0) {
      kept.firstMs = entry.ms;
      kept.overwrites = entry.kind == 'r';
    }
    ++kept.records;
    kept.size = entry.end;
  }
}

template <typename Visit>
void forEachEntry(const Kept& kept, Visit visit) {
  Entry entry;
  for (int64_t at = kept.headerEnd; at < kept.size && entryAt(kept.fd, at, kept.size, &entry); at = entry.end)
    if (!visit(entry)) return;
}

// A new kept file for `target`, holding its lock; null (errno set) when none can be made.
// A `copy` is made under a temporary's name: no run takes it over before it is whole.
std::unique_ptr<Kept> makeKept(const std::string& target, bool copy = false) {
  auto kept = std::make_unique<Kept>();
  kept->target = target;
  for (int attempt = 0; attempt < 100; ++attempt) {
    kept->path = copy ? os_files::temporaryName(target) : os_files::besideName(target, kEnding);
    kept->fd = ::open(kept->path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (kept->fd >= 0 || errno != EEXIST) break;
  }
  if (kept->fd < 0) return nullptr;
  const std::string header = headerOf(target);
  // Locked before anything is in it: a run that looks through the folder meanwhile
  // finds it held, or empty and no kept file.
  const bool locked = os_files::lockWhole(kept->fd, F_WRLCK) == 0 || (errno != EAGAIN && errno != EACCES);
  if (!locked || !writeAt(kept->fd, header, 0)) {
    const int error = locked ? errno : EEXIST;
    ::unlink(kept->path.c_str());
    errno = error;
    return nullptr;
  }
  kept->markAt = static_cast<int64_t>(header.size() - 1 - kMarkDigits);
  kept->size = kept->headerEnd = static_cast<int64_t>(header.size());
  return kept;
}

void removeKept(Kept& kept) {
  // One this user may not remove (another user's, in a sticky folder) is emptied:
  // it holds nothing a later run would write again.
  if (::unlink(kept.path.c_str()) != 0) (void)!::ftruncate(kept.fd, 0);
  ::close(kept.fd);
  kept.fd = -1;
}

bool appendEntry(Kept& kept, char kind, std::string_view content, int64_t ms) {
  char head[64];
  std::snprintf(head, sizeof head, "%c %zu %lld\n", kind, content.size(), static_cast<long long>(ms));
  std::string bytes = head;
  bytes.append(content).push_back('\n');
  if (!writeAt(kept.fd, bytes, kept.size)) {
    const int error = errno;
    // A write that did not fit is no write.
    (void)!::ftruncate(kept.fd, kept.size);
    errno = error;
    return false;
  }
  if (kept.records == 0) {
    kept.firstMs = ms;
    kept.overwrites = kind == 'r';
  }
  ++kept.records;
  kept.size += static_cast<int64_t>(bytes.size());
  return true;
}

Kept* lastOf(const std::string& target) {
  for (auto it = state.kept.rbegin(); it != state.kept.rend(); ++it)
    if ((*it)->target == target) return it->get();
  return nullptr;
}

// Past the bound the oldest records go: the rest is copied into a new file, which
// takes the old one's name once it is whole. A kill before leaves the old one and a
// left temporary, never two kept files with the same records. An overwrite at the
// front stays (the records after it go onto what it wrote).
void dropOldest(Kept& kept, int64_t room) {
  std::unique_ptr<Kept> fresh = makeKept(kept.target, true);
  if (!fresh) return;
  int64_t dropped = 0, fromMs = 0, toMs = 0, bytes = kept.size - kept.headerEnd;
  bool ok = true;
  forEachEntry(kept, [&](const Entry& entry) {
    const bool front = entry.start == kept.headerEnd && entry.kind == 'r';
    if (!front && bytes + room > kBytesAfterDrop) {
      if (dropped++ == 0) fromMs = entry.ms;
      toMs = entry.ms;
      bytes -= entry.end - entry.start;
      return true;
    }
    ok = appendEntry(*fresh, entry.kind, readAt(kept.fd, entry.content, static_cast<size_t>(entry.length)), entry.ms);
    return ok;
  });
  if (!ok || ::fdatasync(fresh->fd) != 0 || ::rename(fresh->path.c_str(), kept.path.c_str()) != 0) {
    removeKept(*fresh);
    return;
  }
  LOG_print(1, "Records kept for a held file dropped, the oldest first: %lld from %s to %s (more than %lld MB kept): %s\n",
            static_cast<long long>(dropped), timeText(fromMs).c_str(), timeText(toMs).c_str(),
            static_cast<long long>(OS_KEPT_BYTES_MAX >> 20), LOG_excerpt(kept.target).c_str());
  // The name is the copy's now; the old file goes with its descriptor.
  ::close(kept.fd);
  kept.fd = std::exchange(fresh->fd, -1);
  kept.markAt = fresh->markAt;
  kept.headerEnd = fresh->headerEnd;
  kept.size = fresh->size;
  kept.records = fresh->records;
  kept.firstMs = fresh->firstMs;
  kept.overwrites = fresh->overwrites;
}

void noteLost(const std::string& target, int error) {
  auto found = std::find_if(state.lost.begin(), state.lost.end(), [&](const Lost& l) { return l.target == target; });
  if (found == state.lost.end()) {
    LOG_print(1, "File held by another process and no record can be kept beside it (%s), records dropped: %s\n",
              std::strerror(error), LOG_excerpt(target).c_str());
    found = state.lost.insert(state.lost.end(), Lost{target, 0, CLK_wallMs()});
  }
  ++found->count;
}

// The records of `target` that no kept file took are told (the file took a write again, or the run ends).
void tellLost(const std::string& target) {
  if (state.lost.empty()) return;
  std::erase_if(state.lost, [&](const Lost& l) {
    if (!target.empty() && l.target != target) return false;
    LOG_print(1, "%lld records for a held file dropped since %s: %s\n", static_cast<long long>(l.count),
              timeText(l.firstMs).c_str(), LOG_excerpt(l.target).c_str());
    return true;
  });
}

// True when the data file's volume has room for what `kept` holds and `need` bytes
// more, once they are moved: a kept file that filled the disk could never be moved,
// and every later record would be lost. On the kept file's own volume a record
// takes its room twice (kept now, moved later); a few blocks spare for both files'
// last ones.
bool roomToMove(const Kept& kept, int64_t need) {
  struct statvfs volume {};
  struct stat data {}, beside {};
  const std::string folder = folderOf(kept.target);
  if (::statvfs(kept.target.c_str(), &volume) != 0 && ::statvfs(folder.c_str(), &volume) != 0) return true;
  // A file system that tells no size (some user-space ones) is not judged by it.
  if (volume.f_blocks == 0) return true;
  const bool known = ::stat(kept.target.c_str(), &data) == 0 || ::stat(folder.c_str(), &data) == 0;
  const bool shared = known && ::fstat(kept.fd, &beside) == 0 && data.st_dev == beside.st_dev;
  const int64_t block = static_cast<int64_t>(volume.f_frsize);
  // The superuser may write the blocks kept back for it too.
  const int64_t room = static_cast<int64_t>(::geteuid() == 0 ? volume.f_bfree : volume.f_bavail) * block;
  return room >= kept.size - kept.headerEnd + need + (shared ? need : 0) + 4 * block;
}

// Keeps one write for `target` behind what is kept for it.
OsPageWrite keep(const std::string& target, char kind, std::string_view content) {
  const int64_t ms = CLK_wallMs();
  Kept* kept = lastOf(target);
  // An overwrite ends what was kept before it: a file of its own, the others dropped.
  if (kept == nullptr || kind == 'r') {
    std::unique_ptr<Kept> made = makeKept(target);
    if (!made) {
      noteLost(target, errno);
      return OsPageWrite::Failed;
    }
    // A file held again and again (a backup tool every second) is told at its first
    // hold, then in a summary now and then.
    if (kept == nullptr && heldFiles().comes(LOG_excerpt(target)))
      LOG_print(1, "File held by another process, records kept until it is free: %s\n", LOG_excerpt(target).c_str());
    state.kept.push_back(std::move(made));
    kept = state.kept.back().get();
  }
  const int64_t need = static_cast<int64_t>(content.size()) + 48;
  if (kept->records > 0 && kept->size + need > OS_KEPT_BYTES_MAX) dropOldest(*kept, need);
  const bool room = roomToMove(*kept, need);
  if (!room) errno = ENOSPC;
  if (!room || !appendEntry(*kept, kind, content, ms)) {
    noteLost(target, errno);
    if (kept->records == 0) {
      removeKept(*kept);
      std::erase_if(state.kept, [](const std::unique_ptr<Kept>& k) { return k->fd < 0; });
    }
    return OsPageWrite::Failed;
  }
  return OsPageWrite::Kept;
}

// The records appended in `kept` (behind an overwrite it begins with) and when the first was made.
int64_t appendsOf(const Kept& kept, int64_t* fromMs) {
  *fromMs = kept.firstMs;
  if (!kept.overwrites) return kept.records;
  Entry overwrite, first;
  if (kept.records > 1 && entryAt(kept.fd, kept.headerEnd, kept.size, &overwrite) &&
      entryAt(kept.fd, overwrite.end, kept.size, &first))
    *fromMs = first.ms;
  return std::max<int64_t>(kept.records - 1, 0);
}

// Ends what was kept for `target` before an overwrite (all but `except`). A kept
// overwrite that the next one replaces is what a free file would have had done to
// it (a value file written each cycle): only the records appended are told.
void dropBefore(const std::string& target, const Kept* except) {
  int64_t records = 0, fromMs = 0;
  for (auto& kept : state.kept) {
    if (kept->target != target || kept.get() == except) continue;
    int64_t since = 0;
    const int64_t appends = appendsOf(*kept, &since);
    if (records == 0) fromMs = since;
    records += appends;
    removeKept(*kept);
  }
  std::erase_if(state.kept, [](const std::unique_ptr<Kept>& k) { return k->fd < 0; });
  if (records > 0)
    LOG_print(1, "File overwritten, %lld records kept for it from %s dropped: %s\n", static_cast<long long>(records),
              timeText(fromMs).c_str(), LOG_excerpt(target).c_str());
}

// How many of the bytes `kept` holds the data file `data` has from `from` on: those
// a move killed in its middle wrote already (all of them when it was killed before
// it removed the kept file). 0 when the file has other bytes there.
int64_t alreadyMoved(const Kept& kept, int data, int64_t from, int64_t length) {
  if (from < 0 || length <= from) return 0;
  int64_t at = from;
  bool same = true;
  forEachEntry(kept, [&](const Entry& entry) {
    for (int64_t done = 0; same && done < entry.length && at < length;) {
      const size_t n = static_cast<size_t>(std::min<int64_t>({entry.length - done, length - at, int64_t{kCopyBlock}}));
      same = readAt(kept.fd, entry.content + done, n) == readAt(data, at, n);
      done += static_cast<int64_t>(n);
      at += static_cast<int64_t>(n);
    }
    return same && at < length;
  });
  return same ? at - from : 0;
}

// Appends what `kept` holds to its data file, under the data file's lock; the kept
// file is removed once the records are on the disk. False (errno EAGAIN while the
// file is held) when nothing was moved.
bool moveAppends(Kept& kept) {
  const int data = ::open(kept.target.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (data < 0) return false;
  struct stat info {};
  if (::fstat(data, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(data);
    errno = ENODEV;
    return false;
  }
  if (!OS_lockWholeFile(data, true, kept.target)) {
    ::close(data);
    errno = EAGAIN;
    return false;
  }
  // The file as it is under the lock.
  bool ok = ::fstat(data, &info) == 0;
  const int64_t length = info.st_size;
  std::string name;
  int64_t mark = -1, markAt = 0, headerEnd = 0;
  if (ok && !readHeader(kept.fd, &name, &mark, &markAt, &headerEnd)) mark = -1;
  const int reader = ok ? ::open(kept.target.c_str(), O_RDONLY | O_CLOEXEC) : -1;
  int64_t skip = reader >= 0 ? alreadyMoved(kept, reader, mark, length) : 0;
  if (reader >= 0) ::close(reader);
  // Where this move begins, on the disk before the first record goes.
  if (ok && skip == 0) ok = writeAt(kept.fd, markText(length), kept.markAt) && ::fdatasync(kept.fd) == 0;
  int64_t end = length;
  forEachEntry(kept, [&](const Entry& entry) {
    for (int64_t done = 0; ok && done < entry.length;) {
      const size_t n = static_cast<size_t>(std::min<int64_t>(entry.length - done, int64_t{kCopyBlock}));
      if (skip >= static_cast<int64_t>(n)) {
        skip -= static_cast<int64_t>(n);
        done += static_cast<int64_t>(n);
        continue;
      }
      const std::string bytes = readAt(kept.fd, entry.content + done, n);
      // At the end of the file as it is under the lock.
      ok = bytes.size() == n && writeAt(data, std::string_view(bytes).substr(static_cast<size_t>(skip)), end);
      end += static_cast<int64_t>(n) - skip;
      skip = 0;
      done += static_cast<int64_t>(n);
    }
    return ok;
  });
  // On the disk before the kept file goes: a power cut keeps them in one of the two.
  ok = ok && os_files::syncDescriptor(data);
  const int error = errno;
  if (!ok) (void)!::ftruncate(data, length);
  if (ok) removeKept(kept);
  ::close(data);
  errno = error;
  return ok;
}

// Writes the kept overwrite and the records after it as the file's new content
// (nothing is read for it while the file is held).
bool moveOverwrite(Kept& kept) {
  OsFileReplacement replacement(kept.target, OsReplaceOptions{.matchCase = false});
  if (replacement.stream() == nullptr) return false;
  bool ok = true;
  forEachEntry(kept, [&](const Entry& entry) {
    const std::string bytes = readAt(kept.fd, entry.content, static_cast<size_t>(entry.length));
    ok = bytes.size() == static_cast<size_t>(entry.length) &&
         std::fwrite(bytes.data(), 1, bytes.size(), replacement.stream()) == bytes.size();
    return ok;
  });
  if (!ok || !replacement.commit()) return false;
  removeKept(kept);
  return true;
}

// Moves what is kept for `target` into it, in order; true when nothing is left.
bool moveFor(const std::string& target) {
  const int64_t now = CLK_tickMs();
  bool any = false;
  for (auto& kept : state.kept) {
    if (kept->target != target) continue;
    if (kept->retryTick > now) return false;
    any = true;
    const bool moved = kept->records == 0 ? (removeKept(*kept), true)
                                          : kept->overwrites ? moveOverwrite(*kept) : moveAppends(*kept);
    if (moved) continue;
    if (errno != EAGAIN) {
      if (!kept->failureTold)
        LOG_print(1, "Kept records not written yet (%s), kept beside the file: %s\n", std::strerror(errno),
                  LOG_excerpt(target).c_str());
      kept->failureTold = true;
      kept->retryTick = now + kRetryMs;
    }
    std::erase_if(state.kept, [](const std::unique_ptr<Kept>& k) { return k->fd < 0; });
    return false;
  }
  std::erase_if(state.kept, [](const std::unique_ptr<Kept>& k) { return k->fd < 0; });
  if (any && heldFiles().firstEnd(LOG_excerpt(target)))
    LOG_print(1, "File free again, kept records written: %s\n", LOG_excerpt(target).c_str());
  return true;
}

bool ours(const std::string& path) {
  return std::any_of(state.kept.begin(), state.kept.end(), [&](const auto& k) { return k->path == path; });
}

// Takes over the kept file `name` of `folder` when its run is gone (nobody holds it).
void takeOver(const std::string& folder, const std::string& name) {
  const std::string path = folder + "/" + name;
  auto kept = std::make_unique<Kept>();
  kept->path = path;
  kept->fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat info {};
  if (kept->fd < 0 || ::fstat(kept->fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      os_files::lockWhole(kept->fd, F_WRLCK) != 0)
    return;
  std::string file;
  int64_t moving = -1;
  if (!readHeader(kept->fd, &file, &moving, &kept->markAt, &kept->headerEnd) || file.empty() || file == "." ||
      file == ".." || file.find('/') != std::string::npos || file.find('\0') != std::string::npos)
    return;
  kept->target = OS_normalisedPath(folder + "/" + file);
  // Kept for a page file: one of the program's own files is never written from it.
  if (!OS_isPageSidePath(kept->target, nullptr)) return;
  countEntries(*kept, info.st_size);
  if (kept->records == 0) {
    removeKept(*kept);
    return;
  }
  // A write cut by the end of that run is no write.
  if (kept->size < info.st_size) (void)!::ftruncate(kept->fd, kept->size);
  LOG_print(1, "Records kept by an earlier run found, %lld since %s, written once the file is free: %s\n",
            static_cast<long long>(kept->records), timeText(kept->firstMs).c_str(), LOG_excerpt(kept->target).c_str());
  // Before this run's for the file, and after older ones.
  auto at = std::find_if(state.kept.begin(), state.kept.end(), [&](const auto& k) {
    return k->target == kept->target && k->firstMs > kept->firstMs;
  });
  state.kept.insert(at, std::move(kept));
}

}  // namespace

bool OS_isKeptRecordsName(std::string_view name) { return os_files::isBesideName(name, kEnding); }

void OS_takeOverKeptRecords(const std::string& folder) {
  if (std::find(state.folders.rbegin(), state.folders.rend(), folder) != state.folders.rend()) return;
  state.folders.push_back(folder);
  if (state.folders.size() > kFoldersKept) state.folders.pop_front();
  // A copy of kept records cut by a kill is no kept file.
  os_files::removeLeftTemporaries(folder);
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) return;
  std::vector<std::string> found;
  while (const dirent* entry = ::readdir(listing))
    if (OS_isKeptRecordsName(entry->d_name)) found.emplace_back(entry->d_name);
  ::closedir(listing);
  for (const std::string& name : found)
    if (!ours(folder + "/" + name)) takeOver(folder, name);
}

OsPageWrite OS_appendPageFile(const std::string& path, std::string_view content) {
  const std::string target = targetOf(path);
  OS_takeOverKeptRecords(folderOf(target));
  // Behind the records kept for the file, in their order.
  if (lastOf(target) != nullptr && !moveFor(target)) return keep(target, 'a', content);
  if (OS_appendFile(target.c_str(), content)) {
    tellLost(target);
    return OsPageWrite::Written;
  }
  if (errno != EAGAIN) return OsPageWrite::Failed;
  return keep(target, 'a', content);
}

OsPageWrite OS_replacePageFile(const std::string& path, std::string_view content) {
  const std::string target = targetOf(path);
  OS_takeOverKeptRecords(folderOf(target));
  if (OS_replaceFile(target, content, OsReplaceOptions{.matchCase = false})) {
    dropBefore(target, nullptr);
    tellLost(target);
    return OsPageWrite::Written;
  }
  if (errno != EAGAIN) return OsPageWrite::Failed;
  // Goes in place and the file is held: the overwrite is kept, and ends what was kept before it.
  const OsPageWrite kept = keep(target, 'r', content);
  if (kept == OsPageWrite::Kept) dropBefore(target, lastOf(target));
  return kept;
}

void OS_writeKeptRecords() {
  std::vector<std::string> targets;
  for (const auto& kept : state.kept)
    if (std::find(targets.begin(), targets.end(), kept->target) == targets.end()) targets.push_back(kept->target);
  for (const std::string& target : targets) moveFor(target);
}

void OS_tellKeptRecords() {
  std::vector<std::string> told;
  for (const auto& kept : state.kept) {
    if (std::find(told.begin(), told.end(), kept->target) != told.end()) continue;
    told.push_back(kept->target);
    int64_t records = 0;
    for (const auto& other : state.kept)
      if (other->target == kept->target) records += other->records;
    LOG_print(1, "File still held by another process, %lld records kept beside it since %s, written once it is free: %s\n",
              static_cast<long long>(records), timeText(kept->firstMs).c_str(), LOG_excerpt(kept->target).c_str());
  }
  tellLost("");
}

void OS_resetKeptRecords() {
  state = KeptState{};
  heldFiles().clear();
}
