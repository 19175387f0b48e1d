#include "core/os_kept_records.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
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
// A kept file that cannot be read is set aside under this ending, with a line.
constexpr std::string_view kSetAside = ".damaged";
constexpr std::string_view kMagic = "LUMAVIEW KEPT RECORDS 1\n";
constexpr std::string_view kFileKey = "file ";
// The data file's length when a move into it began, or dashes: a run killed in the
// middle of a move writes nothing twice when the next one moves the file again.
constexpr std::string_view kMovingKey = "moving ";
constexpr size_t kMarkDigits = 20;
// A move that failed for another reason than the lock (a full disk) is tried again after this.
constexpr int64_t kRetryMs = 10000;
// Folders looked through for the kept files of runs that are gone; one forgotten is looked through again.
constexpr size_t kFoldersKept = 256;
// Each is looked through again after this (one a cycle): a run killed while this one
// goes on leaves kept files too. Never per record: a folder can hold many files.
constexpr int64_t kRescanMs = 3000;
// Kept files of other runs found held (by a backup tool, or by a run still going):
// tried again each cycle and before their data file takes records, so that they
// are taken over, and moved before this run's, as soon as they are free.
constexpr size_t kHeldLeftMax = 64;
constexpr size_t kCopyBlock = 1 << 20;
// The bytes moved into data files in one cycle: a long lock's records go in over
// cycles, and the page goes on meanwhile.
constexpr int64_t kMoveBytesPerCycle = int64_t{2} << 20;
// A file's records are kept in pieces of an eighth of the bound: past the bound the
// oldest piece goes whole, without copying the rest.
constexpr int64_t kPiecesPerBound = 8;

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
  int64_t lastMs = 0;
  bool overwrites = false;  // begins with an overwrite
  int64_t retryTick = 0;
  bool failureTold = false;
  bool inMemory = false;  // the folder takes no file: a file of memory, without a name
  int gone = 0;           // the error of a file whose volume went away
  int lastError = 0;      // why the last move failed (EAGAIN: the data file is held)
  // A move under way over cycles: the data file open and locked meanwhile.
  struct Move {
    int data = -1;
    int64_t length = 0;  // the data file's when the move began
    int64_t end = 0;     // where the next bytes go
    int64_t at = 0;      // the write of this file moved next
    int64_t done = 0;    // of its bytes
    int64_t skip = 0;    // bytes a move killed before wrote already
  } move;

  Kept() = default;
  Kept(const Kept&) = delete;
  Kept& operator=(const Kept&) = delete;
  ~Kept() {
    if (fd >= 0) ::close(fd);
    if (move.data >= 0) ::close(move.data);
  }
};

// Records that no kept file could take (the folder takes no file, the disk is full).
struct Lost {
  std::string target;
  int64_t count = 0;
  int64_t firstMs = 0;
};

// Past its bound the oldest records of a kept file go, down to three quarters of it.
int64_t boundOf(const Kept& kept) { return kept.inMemory ? OS_KEPT_MEMORY_BYTES_MAX : OS_KEPT_BYTES_MAX; }

// The errors of a file whose volume went away (a card pulled, a share's server
// restarted, a volume turned read-only after errors): the file is never written again.
bool volumeGone(int error) {
  return error == EIO || error == ENODEV || error == ENXIO || error == ESTALE || error == ENOTCONN ||
         error == EROFS || error == EBADF;
}

// A read or write of the kept file itself failed (errno).
void keptFailed(Kept& kept) {
  if (errno == 0) errno = EIO;
  if (volumeGone(errno)) kept.gone = errno;
}

struct Folder {
  std::string path;
  int64_t due = 0;  // tick of its next look
};

// A kept file of another run, held when it was found.
struct HeldLeft {
  std::string path;
  std::string target;
};

struct KeptState {
  // In the order of their records; a data file's come one after another in order.
  std::vector<std::unique_ptr<Kept>> kept;
  std::deque<Folder> folders;
  size_t nextFolder = 0;
  std::vector<HeldLeft> heldLeft;
  int64_t moveBudget = kMoveBytesPerCycle;  // left in this cycle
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

// Reads a kept file through a window: a file of many small writes is walked
// without a read for each.
class Reader {
 public:
  static constexpr size_t kWindow = 64 << 10;
  explicit Reader(int fd) : fd_(fd) {}
  // `n` bytes at `at`; fewer at the end of the file or on an error (errno).
  std::string_view bytes(int64_t at, size_t n) {
    if (at < start_ || at + static_cast<int64_t>(n) > start_ + static_cast<int64_t>(window_.size())) {
      start_ = at;
      window_ = readAt(fd_, at, std::max(n, kWindow));
    }
    return std::string_view(window_).substr(std::min(window_.size(), static_cast<size_t>(at - start_)), n);
  }
  // The byte at `at`, read alone when the window does not hold it.
  int byteAt(int64_t at) {
    if (at >= start_ && at < start_ + static_cast<int64_t>(window_.size()))
      return static_cast<unsigned char>(window_[static_cast<size_t>(at - start_)]);
    const std::string one = readAt(fd_, at, 1);
    return one.empty() ? -1 : static_cast<unsigned char>(one[0]);
  }

 private:
  int fd_;
  int64_t start_ = 0;
  std::string window_;
};

// The line of the write at `at`.
bool lineAt(Reader& reader, int64_t at, Entry* entry) {
  const std::string head(reader.bytes(at, 64));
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
  return true;
}

// The write at `at` when it is whole within `fileEnd`.
bool entryAt(Reader& reader, int64_t at, int64_t fileEnd, Entry* entry) {
  return lineAt(reader, at, entry) && entry->end <= fileEnd && reader.byteAt(entry->end - 1) == '\n';
}

bool entryAt(int fd, int64_t at, int64_t fileEnd, Entry* entry) {
  Reader reader(fd);
  return entryAt(reader, at, fileEnd, entry);
}

// Counts the whole writes of `kept` up to `fileEnd`; its size ends after the last.
void countEntries(Kept& kept, int64_t fileEnd) {
  kept.records = 0;
  kept.size = kept.headerEnd;
  Reader reader(kept.fd);
  Entry entry;
  while (entryAt(reader, kept.size, fileEnd, &entry)) {
    if (kept.records == 0) {
      kept.firstMs = entry.ms;
      kept.overwrites = entry.kind == 'r';
    }
    kept.lastMs = entry.ms;
    ++kept.records;
    kept.size = entry.end;
  }
}

template <typename Visit>
void forEachEntry(const Kept& kept, Visit visit) {
  Reader reader(kept.fd);
  Entry entry;
  for (int64_t at = kept.headerEnd; at < kept.size && entryAt(reader, at, kept.size, &entry); at = entry.end)
    if (!visit(entry, reader)) return;
}

// A new kept file for `target`, holding its lock; null (errno set) when none can be made.
std::unique_ptr<Kept> makeKept(const std::string& target, bool inMemory = false) {
  auto kept = std::make_unique<Kept>();
  kept->target = target;
  kept->inMemory = inMemory;
  for (int attempt = 0; attempt < 100 && inMemory; ++attempt) {
    kept->fd = ::memfd_create("lumaview-kept", MFD_CLOEXEC);
    if (kept->fd < 0) return nullptr;
    const std::string header = headerOf(target);
    if (!writeAt(kept->fd, header, 0)) return nullptr;
    kept->markAt = static_cast<int64_t>(header.size() - 1 - kMarkDigits);
    kept->size = kept->headerEnd = static_cast<int64_t>(header.size());
    return kept;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    kept->path = os_files::besideName(target, kEnding);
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

// True while the kept file's name leads to the file it has open.
bool stillNamed(const Kept& kept) {
  struct stat named {}, open {};
  return !kept.inMemory && ::stat(kept.path.c_str(), &named) == 0 && ::fstat(kept.fd, &open) == 0 &&
         named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

void removeKept(Kept& kept) {
  // One this user may not remove (another user's, in a sticky folder) is emptied:
  // it holds nothing a later run would write again. A name that leads to another
  // file now (a card plugged again) is not this one's.
  if (!stillNamed(kept) || ::unlink(kept.path.c_str()) != 0) (void)!::ftruncate(kept.fd, 0);
  ::close(kept.fd);
  kept.fd = -1;
  if (kept.move.data >= 0) ::close(std::exchange(kept.move.data, -1));
}

bool appendEntry(Kept& kept, char kind, std::string_view content, int64_t ms) {
  char head[64];
  std::snprintf(head, sizeof head, "%c %zu %lld\n", kind, content.size(), static_cast<long long>(ms));
  std::string bytes = head;
  bytes.append(content).push_back('\n');
  if (!writeAt(kept.fd, bytes, kept.size)) {
    keptFailed(kept);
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
  kept.lastMs = ms;
  ++kept.records;
  kept.size += static_cast<int64_t>(bytes.size());
  return true;
}

Kept* lastOf(const std::string& target) {
  for (auto it = state.kept.rbegin(); it != state.kept.rend(); ++it)
    if ((*it)->target == target) return it->get();
  return nullptr;
}

void eraseClosed() {
  std::erase_if(state.kept, [](const std::unique_ptr<Kept>& k) { return k->fd < 0; });
}

// The bytes of the writes kept for `target`, in files or in memory.
int64_t keptBytes(const std::string& target, bool inMemory) {
  int64_t bytes = 0;
  for (const auto& kept : state.kept)
    if (kept->target == target && kept->inMemory == inMemory && kept->fd >= 0) bytes += kept->size - kept->headerEnd;
  return bytes;
}

// Past the bound the oldest pieces of `target`'s records go whole (never `last`,
// the one written into), with a line telling how many from when to when. An
// overwrite a piece begins with stays (the records after it go onto what it wrote):
// it is kept in a piece of its own.
void dropOldest(const std::string& target, const Kept& last, int64_t need) {
  int64_t dropped = 0, fromMs = 0, toMs = 0;
  const int64_t bound = boundOf(last);
  for (auto& kept : state.kept) {
    if (keptBytes(target, last.inMemory) + need <= bound) break;
    if (kept.get() == &last) break;
    if (kept->target != target || kept->inMemory != last.inMemory || kept->fd < 0) continue;
    // The oldest are going into the file already: none newer is dropped for them.
    if (kept->move.data >= 0) break;
    std::unique_ptr<Kept> front;
    Entry overwrite;
    if (kept->overwrites && entryAt(kept->fd, kept->headerEnd, kept->size, &overwrite) &&
        (front = makeKept(target, kept->inMemory)) != nullptr &&
        !appendEntry(*front, 'r', readAt(kept->fd, overwrite.content, static_cast<size_t>(overwrite.length)),
                     overwrite.ms)) {
      removeKept(*front);
      front.reset();
    }
    const int64_t records = kept->records - (front ? 1 : 0);
    Entry first;
    if (records > 0) {
      if (dropped == 0)
        fromMs = !front ? kept->firstMs
                 : entryAt(kept->fd, overwrite.end, kept->size, &first) ? first.ms
                                                                         : overwrite.ms;
      toMs = kept->lastMs;
      dropped += records;
    }
    removeKept(*kept);
    if (front) kept = std::move(front);
  }
  eraseClosed();
  if (dropped == 0) return;
  LOG_print(1, "Records kept for a held file dropped, the oldest first: %lld from %s to %s (more than %lld MB kept): %s\n",
            static_cast<long long>(dropped), timeText(fromMs).c_str(), timeText(toMs).c_str(),
            static_cast<long long>(bound >> 20), LOG_excerpt(target).c_str());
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

// A kept file whose volume went away is closed and forgotten with what it held;
// writes begin anew. Its name is not removed (it may lead to a file of the volume
// plugged again), and its folder is looked through again: what reached that volume
// before it went is taken over from there.
void forgetGone(Kept& kept) {
  LOG_print(1, "Kept records' file gone with its volume (%s), %lld records since %s not written from it: %s\n",
            std::strerror(kept.gone), static_cast<long long>(kept.records), timeText(kept.firstMs).c_str(),
            LOG_excerpt(kept.target).c_str());
  ::close(kept.fd);
  kept.fd = -1;
  const std::string folder = folderOf(kept.path);
  std::erase_if(state.folders, [&](const Folder& f) { return f.path == folder; });
}

// Keeps one write for `target` behind what is kept for it.
OsPageWrite keep(const std::string& target, char kind, std::string_view content, int anew = 0) {
  const int64_t ms = CLK_wallMs();
  Kept* kept = lastOf(target);
  // An overwrite ends what was kept before it: a file of its own, the others dropped.
  if (kept == nullptr || kind == 'r') {
    std::unique_ptr<Kept> made = makeKept(target);
    // A folder that takes no file (read-only, gone): in memory, bounded. A full
    // volume could not take them into the data file either.
    if (!made && errno != ENOSPC && errno != EDQUOT && errno != EFBIG) {
      const int error = errno;
      if ((made = makeKept(target, true)) != nullptr)
        LOG_print(1, "No file can be kept beside a held file (%s), records kept in memory, at most %lld MB: %s\n",
                  std::strerror(error), static_cast<long long>(OS_KEPT_MEMORY_BYTES_MAX >> 20),
                  LOG_excerpt(target).c_str());
      errno = error;
    }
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
  // A new piece once this one is full (the one being moved is never grown: its move ends).
  if (kept->records > 0 &&
      (kept->size - kept->headerEnd + need > boundOf(*kept) / kPiecesPerBound || kept->move.data >= 0)) {
    if (std::unique_ptr<Kept> piece = makeKept(target, kept->inMemory)) {
      state.kept.push_back(std::move(piece));
      kept = state.kept.back().get();
    }
  }
  if (keptBytes(target, kept->inMemory) + need > boundOf(*kept)) dropOldest(target, *kept, need);
  const bool room = kept->gone == 0 && roomToMove(*kept, need);
  if (!room) errno = kept->gone != 0 ? kept->gone : ENOSPC;
  if (!room || !appendEntry(*kept, kind, content, ms)) {
    if (kept->gone != 0) {
      forgetGone(*kept);
      eraseClosed();
      if (anew < 3) return keep(target, kind, content, anew + 1);
      noteLost(target, EIO);
      return OsPageWrite::Failed;
    }
    noteLost(target, errno);
    if (kept->records == 0) {
      removeKept(*kept);
      eraseClosed();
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
  forEachEntry(kept, [&](const Entry& entry, Reader& reader) {
    for (int64_t done = 0; same && done < entry.length && at < length;) {
      const size_t n = static_cast<size_t>(std::min<int64_t>({entry.length - done, length - at, int64_t{kCopyBlock}}));
      same = reader.bytes(entry.content + done, n) == readAt(data, at, n);
      done += static_cast<int64_t>(n);
      at += static_cast<int64_t>(n);
    }
    return same && at < length;
  });
  return same ? at - from : 0;
}

enum class Moved {
  Done,    // all in the data file, the kept file removed
  Later,   // the cycle's bytes are moved: the rest in the next cycles
  Failed,  // errno (EAGAIN: the data file is held)
};

// Begins the move of `kept` into its data file: opened and locked (for as long as
// the move lasts), and where it begins marked in the kept file.
bool beginMove(Kept& kept) {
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
  if (::fstat(data, &info) != 0) {
    const int error = errno;
    ::close(data);
    errno = error;
    return false;
  }
  const int64_t length = info.st_size;
  std::string name;
  int64_t mark = -1, markAt = 0, headerEnd = 0;
  if (!readHeader(kept.fd, &name, &mark, &markAt, &headerEnd)) mark = -1;
  const int reader = ::open(kept.target.c_str(), O_RDONLY | O_CLOEXEC);
  const int64_t skip = reader >= 0 ? alreadyMoved(kept, reader, mark, length) : 0;
  if (reader >= 0) ::close(reader);
  // Where this move begins, on the disk before the first record goes.
  if (skip == 0 && !(writeAt(kept.fd, markText(length), kept.markAt) && (kept.inMemory || ::fdatasync(kept.fd) == 0))) {
    keptFailed(kept);
    const int error = errno;
    ::close(data);
    errno = error;
    return false;
  }
  kept.move = Kept::Move{.data = data, .length = length, .end = length, .at = kept.headerEnd, .done = 0, .skip = skip};
  return true;
}

// Appends what `kept` holds to its data file, under the data file's lock, at most
// `*budget` bytes in this call; the kept file is removed once all its records are
// on the disk.
Moved moveAppends(Kept& kept, int64_t* budget) {
  if (kept.move.data < 0 && !beginMove(kept)) return Moved::Failed;
  Kept::Move& move = kept.move;
  Reader reader(kept.fd);
  bool ok = true;
  Entry entry;
  while (ok && *budget > 0 && move.at < kept.size && entryAt(reader, move.at, kept.size, &entry)) {
    const size_t n = static_cast<size_t>(std::min<int64_t>({entry.length - move.done, int64_t{kCopyBlock}, *budget}));
    // A write's line counts too: many small ones are work as well.
    *budget -= static_cast<int64_t>(n) + (entry.content - entry.start) + 1;
    if (move.skip >= static_cast<int64_t>(n)) {
      move.skip -= static_cast<int64_t>(n);
    } else {
      const std::string_view bytes = reader.bytes(entry.content + move.done, n);
      if (bytes.size() != n) keptFailed(kept);
      // At the end of the file as it is under the lock.
      ok = bytes.size() == n && writeAt(move.data, bytes.substr(static_cast<size_t>(move.skip)), move.end);
      move.end += static_cast<int64_t>(n) - move.skip;
      move.skip = 0;
    }
    move.done += static_cast<int64_t>(n);
    if (move.done == entry.length) {
      move.at = entry.end;
      move.done = 0;
    }
  }
  const bool whole = ok && (move.at >= kept.size || !entryAt(reader, move.at, kept.size, &entry));
  // On the disk before the kept file goes: a power cut keeps them in one of the two.
  // A move over cycles puts each cycle's part on the disk: the last waits for no more.
  ok = ok && os_files::syncDescriptor(move.data);
  if (ok && whole) {
    removeKept(kept);
    return Moved::Done;
  }
  if (ok) return Moved::Later;
  const int error = errno;
  // What this move wrote goes; the kept file still holds it all.
  (void)!::ftruncate(move.data, move.length);
  ::close(std::exchange(move.data, -1));
  errno = error;
  return Moved::Failed;
}

// Writes the kept overwrite and the records after it as the file's new content
// (nothing is read for it while the file is held).
bool moveOverwrite(Kept& kept) {
  OsFileReplacement replacement(kept.target, OsReplaceOptions{.matchCase = false});
  if (replacement.stream() == nullptr) return false;
  bool ok = true;
  forEachEntry(kept, [&](const Entry& entry, Reader&) {
    const std::string bytes = readAt(kept.fd, entry.content, static_cast<size_t>(entry.length));
    if (bytes.size() != static_cast<size_t>(entry.length)) keptFailed(kept);
    ok = bytes.size() == static_cast<size_t>(entry.length) &&
         std::fwrite(bytes.data(), 1, bytes.size(), replacement.stream()) == bytes.size();
    return ok;
  });
  if (!ok || !replacement.commit()) return false;
  removeKept(kept);
  return true;
}

void tryHeldLeft(const std::string& target);

// Moves what is kept for `target` into it, in order; true when nothing is left.
bool moveFor(const std::string& target) {
  // Another run's records for the file go before this run's.
  tryHeldLeft(target);
  const int64_t now = CLK_tickMs();
  bool any = false;
  for (auto& kept : state.kept) {
    if (kept->target != target || kept->fd < 0) continue;
    if (kept->retryTick > now) break;
    const Moved moved = kept->records == 0 ? (removeKept(*kept), Moved::Done)
                        : kept->overwrites ? (moveOverwrite(*kept) ? Moved::Done : Moved::Failed)
                                           : moveAppends(*kept, &state.moveBudget);
    any = any || moved == Moved::Done;
    if (moved == Moved::Done) continue;
    if (moved == Moved::Later) {
      kept->lastError = 0;
      eraseClosed();
      return false;
    }
    kept->lastError = errno;
    if (kept->gone != 0) {
      forgetGone(*kept);
      continue;
    }
    if (errno != EAGAIN) {
      if (!kept->failureTold)
        LOG_print(1, "Kept records not written yet (%s), kept beside the file: %s\n", std::strerror(errno),
                  LOG_excerpt(target).c_str());
      kept->failureTold = true;
      kept->retryTick = now + kRetryMs;
    }
    eraseClosed();
    return false;
  }
  eraseClosed();
  if (lastOf(target) != nullptr) return false;
  if (any && heldFiles().firstEnd(LOG_excerpt(target)))
    LOG_print(1, "File free again, kept records written: %s\n", LOG_excerpt(target).c_str());
  return true;
}

bool ours(const std::string& path) {
  return std::any_of(state.kept.begin(), state.kept.end(), [&](const auto& k) { return k->path == path; });
}

// A kept file without its header (garbage, cut, another version) is set aside
// beside the data file with a line; an empty one (a run gone between making it and
// writing its header) is removed once it is not new.
void setAside(Kept& kept, const struct stat& info) {
  if (info.st_size == 0) {
    if (CLK_wallMs() / 1000 - static_cast<int64_t>(info.st_mtime) > kRescanMs / 1000) removeKept(kept);
    return;
  }
  const std::string head = readAt(kept.fd, 0, kMagic.size());
  const std::string_view name = kMagic.substr(0, kMagic.size() - 2);  // without the version
  const char* why = kMagic.starts_with(head)                 ? "its header cut"
                    : head.compare(0, name.size(), name) == 0 ? "another version"
                                                              : "no kept records";
  const std::string aside = kept.path.substr(0, kept.path.size() - kEnding.size()) + std::string(kSetAside);
  if (::rename(kept.path.c_str(), aside.c_str()) == 0)
    LOG_print(1, "Kept records not readable (%s), set aside: %s\n", why, LOG_excerpt(aside).c_str());
}

// Takes over the kept file `name` of `folder` when its run is gone (nobody holds it).
// One held is remembered and tried again.
void takeOver(const std::string& folder, const std::string& name) {
  const std::string path = folder + "/" + name;
  auto kept = std::make_unique<Kept>();
  kept->path = path;
  kept->fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat info {};
  if (kept->fd < 0 || ::fstat(kept->fd, &info) != 0 || !S_ISREG(info.st_mode)) return;
  std::string file;
  int64_t moving = -1;
  const bool header = readHeader(kept->fd, &file, &moving, &kept->markAt, &kept->headerEnd) && !file.empty() &&
                      file != "." && file != ".." && file.find('/') == std::string::npos &&
                      file.find('\0') == std::string::npos;
  if (os_files::lockWhole(kept->fd, F_WRLCK) != 0) {
    const std::string target = OS_normalisedPath(folder + "/" + file);
    const bool known = std::any_of(state.heldLeft.begin(), state.heldLeft.end(),
                                   [&](const HeldLeft& h) { return h.path == path; });
    if (header && !known && state.heldLeft.size() < kHeldLeftMax) state.heldLeft.push_back({path, target});
    return;
  }
  std::erase_if(state.heldLeft, [&](const HeldLeft& h) { return h.path == path; });
  if (!header) return setAside(*kept, info);
  kept->target = OS_normalisedPath(folder + "/" + file);
  // Kept for a page file: one of the program's own files is never written from it.
  if (!OS_isPageSidePath(kept->target, nullptr)) return;
  countEntries(*kept, info.st_size);
  if (kept->size < info.st_size) {
    // A write cut by the end of that run is no write; anything else there is damage.
    Reader reader(kept->fd);
    Entry cut;
    const std::string rest(reader.bytes(kept->size, 64));
    const bool lineCut = rest.find('\n') == std::string::npos && rest.size() < 64 && !rest.empty() &&
                         (rest[0] == 'a' || rest[0] == 'r') && (rest.size() == 1 || rest[1] == ' ');
    if (!lineCut && (!lineAt(reader, kept->size, &cut) || cut.end <= info.st_size))
      LOG_print(1, "Kept records not readable from byte %lld on, %lld bytes removed: %s\n",
                static_cast<long long>(kept->size), static_cast<long long>(info.st_size - kept->size),
                LOG_excerpt(path).c_str());
    (void)!::ftruncate(kept->fd, kept->size);
  }
  if (kept->records == 0) {
    removeKept(*kept);
    return;
  }
  LOG_print(1, "Records kept by an earlier run found, %lld since %s, written once the file is free: %s\n",
            static_cast<long long>(kept->records), timeText(kept->firstMs).c_str(), LOG_excerpt(kept->target).c_str());
  // Before this run's for the file, and after older ones.
  auto at = std::find_if(state.kept.begin(), state.kept.end(), [&](const auto& k) {
    return k->target == kept->target && k->firstMs > kept->firstMs;
  });
  state.kept.insert(at, std::move(kept));
}

// Looks through `folder` for the kept files of other runs.
void lookThrough(const std::string& folder) {
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) return;
  std::vector<std::string> found;
  while (const dirent* entry = ::readdir(listing))
    if (os_files::isBesideName(entry->d_name, kEnding)) found.emplace_back(entry->d_name);
  ::closedir(listing);
  for (const std::string& name : found)
    if (!ours(folder + "/" + name)) takeOver(folder, name);
}

// Tries the held kept files of other runs again (those of `target`, or all).
void tryHeldLeft(const std::string& target) {
  const std::vector<HeldLeft> held = state.heldLeft;
  for (const HeldLeft& left : held) {
    if (!target.empty() && left.target != target) continue;
    std::erase_if(state.heldLeft, [&](const HeldLeft& h) { return h.path == left.path; });
    if (!ours(left.path)) takeOver(folderOf(left.path), baseOf(left.path));
  }
}

// Gives the next cycle its bytes to move.
struct Refill {
  ~Refill() { state.moveBudget = kMoveBytesPerCycle; }
};

}  // namespace

bool OS_isKeptRecordsName(std::string_view name) {
  return os_files::isBesideName(name, kEnding) || os_files::isBesideName(name, kSetAside);
}

void OS_takeOverKeptRecords(const std::string& folder) {
  if (std::any_of(state.folders.rbegin(), state.folders.rend(), [&](const Folder& f) { return f.path == folder; }))
    return;
  state.folders.push_back({folder, CLK_tickMs() + kRescanMs});
  if (state.folders.size() > kFoldersKept) state.folders.pop_front();
  // A copy of kept records cut by a kill is no kept file.
  os_files::removeLeftTemporaries(folder);
  lookThrough(folder);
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
  tryHeldLeft("");
  // The page's records and this cycle's moves share one cycle's bytes.
  const Refill refill;
  const int64_t now = CLK_tickMs();
  for (size_t i = 0; i < state.folders.size(); ++i) {
    Folder& folder = state.folders[state.nextFolder++ % state.folders.size()];
    if (folder.due > now) continue;
    folder.due = now + kRescanMs;
    lookThrough(folder.path);
    break;
  }
  std::vector<std::string> targets;
  for (const auto& kept : state.kept)
    if (std::find(targets.begin(), targets.end(), kept->target) == targets.end()) targets.push_back(kept->target);
  for (const std::string& target : targets) moveFor(target);
}

void OS_tellKeptRecords() {
  // At exit a move under way is not left half done.
  state.moveBudget = INT64_MAX;
  OS_writeKeptRecords();
  std::vector<std::string> told;
  for (const auto& kept : state.kept) {
    if (std::find(told.begin(), told.end(), kept->target) != told.end()) continue;
    told.push_back(kept->target);
    int64_t onDisk = 0, inMemory = 0, diskMs = 0, memoryMs = 0;
    for (const auto& other : state.kept) {
      if (other->target != kept->target || other->records == 0) continue;
      int64_t& records = other->inMemory ? inMemory : onDisk;
      if (records == 0) (other->inMemory ? memoryMs : diskMs) = other->firstMs;
      records += other->records;
    }
    // Held only when the last move met the lock, not when it failed otherwise.
    const bool held = kept->lastError == 0 || kept->lastError == EAGAIN;
    const std::string excerpt = LOG_excerpt(kept->target);
    if (onDisk > 0 && held)
      LOG_print(1,
                "File still held by another process, %lld records kept beside it since %s, written once it is free: "
                "%s\n",
                static_cast<long long>(onDisk), timeText(diskMs).c_str(), excerpt.c_str());
    else if (onDisk > 0)
      LOG_print(1, "Kept records not written (%s), %lld records kept beside the file since %s: %s\n",
                std::strerror(kept->lastError), static_cast<long long>(onDisk), timeText(diskMs).c_str(),
                excerpt.c_str());
    if (inMemory > 0)
      LOG_print(1, "%s, %lld records kept in memory since %s lost: %s\n",
                held ? "File still held by another process" : std::strerror(kept->lastError),
                static_cast<long long>(inMemory), timeText(memoryMs).c_str(), excerpt.c_str());
  }
  tellLost("");
}

void OS_resetKeptRecords() {
  state = KeptState{};
  heldFiles().clear();
}
