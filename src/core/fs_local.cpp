// Local files (slots 1 .. 15) and the file-level operations over local and
// RAM-disk handles (0 .. 31).
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/config_record.h"
#include "core/file_handle.h"
#include "core/fs_internal.h"
#include "core/log.h"
#include "core/os_files.h"
#include "core/ramdisk.h"

namespace {

constexpr int32_t kExportPiece = 1024;
// Read ahead of the slot's buffer, so that byte-wise readers make one system
// call per this many bytes.
constexpr int32_t kAhead = 4096;

// A local file is read from its descriptor directly: a plain read costs the
// open, its check, one read and the close.
struct LocalFileSlot {
  int fd = -1;  // -1 when closed
  int32_t size = 0;  // measured at open
  int32_t filled = 0;
  int32_t pos = 0;  // bytes of data already handed out
  uint8_t data[FS_LOCAL_BUFFER_SIZE];
  bool inUse = false;
  int64_t offset = 0;  // the descriptor's position
  int32_t aheadFilled = 0;
  int32_t aheadPos = 0;
  uint8_t ahead[kAhead];
};

// The in-use flags are claimed and released under the lock; the rest of a slot
// belongs to the thread that opened it.
LocalFileSlot slots[FS_LOCAL_SLOTS];
std::mutex slotMutex;

bool isLocal(FileHandle h) { return h >= 1 && h < FS_LOCAL_SLOTS; }
bool isRam(FileHandle h) { return h >= FS_RAM_FIRST && h <= FS_RAM_LAST; }

void clearSlot(LocalFileSlot& s) {
  s.fd = -1;
  s.size = s.filled = s.pos = 0;
  s.offset = 0;
  s.aheadFilled = s.aheadPos = 0;
}

LocalFileSlot* openSlot(FileHandle h) {
  if (!isLocal(h) || slots[h].fd < 0) return nullptr;
  return &slots[h];
}

void releaseSlot(FileHandle h) {
  std::lock_guard lock(slotMutex);
  clearSlot(slots[h]);
  slots[h].inUse = false;
}

// One read of the descriptor; a read cut by a signal is made again.
int32_t readOnce(LocalFileSlot& s, uint8_t* out, int32_t count) {
  ssize_t n;
  do {
    n = ::read(s.fd, out, static_cast<size_t>(count));
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return 0;
  s.offset += n;
  return static_cast<int32_t>(n);
}

// Up to `count` bytes from the file through the read-ahead. A short read at or
// past the size seen at the open is the end of the file as it is now, so that
// reading a whole file of known size takes a single read; one before it (a
// network or user-space file system may give them) reads on.
int32_t fileRead(LocalFileSlot& s, uint8_t* out, int32_t count) {
  int32_t got = 0;
  while (got < count) {
    if (s.aheadPos < s.aheadFilled) {
      int32_t n = std::min(s.aheadFilled - s.aheadPos, count - got);
      std::memcpy(out + got, s.ahead + s.aheadPos, static_cast<size_t>(n));
      s.aheadPos += n;
      got += n;
      continue;
    }
    const int32_t want = count - got;
    if (want >= kAhead) {
      int32_t n = readOnce(s, out + got, want);
      got += n;
      if (n == 0 || (n < want && s.offset >= s.size)) break;
      continue;
    }
    s.aheadPos = 0;
    s.aheadFilled = readOnce(s, s.ahead, kAhead);
    if (s.aheadFilled == 0) break;
    if (s.aheadFilled < kAhead && s.aheadFilled < want && s.offset >= s.size) {
      std::memcpy(out + got, s.ahead, static_cast<size_t>(s.aheadFilled));
      got += s.aheadFilled;
      s.aheadPos = s.aheadFilled;
      break;
    }
  }
  return got;
}

bool refill(LocalFileSlot& s) {
  s.pos = 0;
  s.filled = fileRead(s, s.data, FS_LOCAL_BUFFER_SIZE);
  return s.filled > 0;
}

// Where the next byte handed out lies in the file.
int64_t logicalPosition(const LocalFileSlot& s) {
  return s.offset - (s.aheadFilled - s.aheadPos) - (s.filled - s.pos);
}

const char* afterLastSlash(const char* name) {
  const char* base = name;
  for (const char* p = name; *p != '\0'; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  return base;
}

// Copies the whole file to its export copy (which replaces the old one only when
// whole) and rewinds it.
void writeExportCopy(LocalFileSlot& s, const char* name) {
  FS_remoteHooks().writeExportCopy(afterLastSlash(name), [&s](FILE* out) {
    uint8_t piece[kExportPiece];
    int32_t n;
    while ((n = fileRead(s, piece, sizeof piece)) > 0)
      if (std::fwrite(piece, 1, static_cast<size_t>(n), out) != static_cast<size_t>(n)) return false;
    return true;
  });
  if (::lseek(s.fd, 0, SEEK_SET) != 0) return;
  s.offset = 0;
  s.pos = s.filled = s.aheadPos = s.aheadFilled = 0;
}

}  // namespace

namespace fs_local {
void reset() {
  std::lock_guard lock(slotMutex);
  for (LocalFileSlot& s : slots) {
    if (s.fd >= 0) ::close(s.fd);
    clearSlot(s);
    s.inUse = false;
  }
}
}  // namespace fs_local

FileHandle FS_allocLocalHandle() {
  std::lock_guard lock(slotMutex);
  for (FileHandle h = 1; h < FS_LOCAL_SLOTS; ++h) {
    if (slots[h].inUse) continue;
    slots[h].inUse = true;
    clearSlot(slots[h]);
    return h;
  }
  return -1;
}

FileHandle FS_openLocal(const char* name) {
  if (name == nullptr || name[0] == '\0') return -1;
  int64_t length = 0;
  int fd = OS_openHmiDescriptor(name, &length);
  FileHandle slot = -1;
  int32_t size = 0;
  if (fd >= 0) {
    slot = FS_allocLocalHandle();
    if (slot < 0) {
      ::close(fd);
      std::printf("Critical error: No more free file handle!\n");
      std::fflush(stdout);
      return -1;
    }
    size = static_cast<int32_t>(std::clamp<int64_t>(length, 0, INT32_MAX));
    LocalFileSlot& s = slots[slot];
    s.size = size;
    s.fd = fd;
  }
  if (cfg.debug_level > 1) {
    LOG_print(cfg.debug_level > 2 ? 1 : 0, " Local File: %s,\t", name);
    if (fd >= 0)
      LOG_print(0, "%u bytes\n", static_cast<unsigned>(size));
    else
      LOG_print(0, "Not Found!\n");
  }
  if (fd >= 0 && cfg.export_en) writeExportCopy(slots[slot], name);
  return slot;
}

int32_t FS_localGetc(FileHandle slot) {
  LocalFileSlot* s = openSlot(slot);
  if (s == nullptr) return -1;
  if (s->pos >= s->filled && !refill(*s)) return -1;
  return s->data[s->pos++];
}

int32_t FS_localRead(FileHandle slot, void* buffer, int32_t count) {
  LocalFileSlot* s = openSlot(slot);
  if (s == nullptr || count <= 0) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  int32_t got = 0;
  while (got < count) {
    if (s->pos >= s->filled) {
      // Large reads bypass the buffer.
      if (out != nullptr && count - got >= FS_LOCAL_BUFFER_SIZE) {
        got += fileRead(*s, out + got, count - got);
        s->pos = s->filled = 0;
        break;
      }
      if (!refill(*s)) break;
    }
    int32_t n = std::min(s->filled - s->pos, count - got);
    if (out != nullptr) std::memcpy(out + got, s->data + s->pos, static_cast<size_t>(n));
    s->pos += n;
    got += n;
  }
  return got;
}

void FS_localSeek(FileHandle slot, int32_t offset, int32_t origin) {
  LocalFileSlot* s = openSlot(slot);
  if (s == nullptr || origin < 0 || origin > 2) return;
  // A relative seek counts from the logical position, behind the bytes handed
  // out; a seek that fails leaves the reader there, its buffers kept.
  off_t target;
  if (origin == 2) {
    target = ::lseek(s->fd, offset, SEEK_END);
  } else {
    int64_t wanted = origin == 0 ? int64_t{offset} : logicalPosition(*s) + offset;
    target = wanted < 0 ? -1 : ::lseek(s->fd, static_cast<off_t>(wanted), SEEK_SET);
  }
  if (target < 0) return;
  s->offset = target;
  s->pos = s->filled = 0;
  s->aheadPos = s->aheadFilled = 0;
}

int32_t FS_fileGetc(FileHandle handle) {
  if (isLocal(handle)) return FS_localGetc(handle);
  if (isRam(handle)) return RD_getc(handle - FS_RAM_FIRST);
  return -1;
}

int32_t FS_fileRead(void* buffer, int32_t count, FileHandle handle) {
  if (isLocal(handle)) return FS_localRead(handle, buffer, count);
  if (isRam(handle)) return RD_read(handle - FS_RAM_FIRST, buffer, count);
  return 0;
}

int32_t FS_filePutc(int32_t byte, FileHandle handle) {
  if (isRam(handle)) return RD_putc(handle - FS_RAM_FIRST, byte);
  return -1;
}

int32_t FS_fileWrite(const void* data, int32_t count, FileHandle handle) {
  if (isRam(handle)) return RD_write(handle - FS_RAM_FIRST, data, count);
  return 0;
}

void FS_fileWriteString(const char* text, FileHandle handle) {
  if (text == nullptr || !isRam(handle)) return;
  size_t n = std::strlen(text);
  RD_write(handle - FS_RAM_FIRST, text, static_cast<int32_t>(std::min<size_t>(n, INT32_MAX)));
}

int32_t FS_fileSize(FileHandle handle) {
  if (LocalFileSlot* s = openSlot(handle)) return s->size;
  if (isRam(handle)) return std::max(RD_handleSize(handle - FS_RAM_FIRST), 0);
  return 0;
}

int32_t FS_fileTell(FileHandle handle) {
  if (LocalFileSlot* s = openSlot(handle)) return static_cast<int32_t>(logicalPosition(*s));
  if (isRam(handle)) return RD_tell(handle - FS_RAM_FIRST);
  return -1;
}

void FS_fileSeek(FileHandle handle, int32_t offset, int32_t origin) {
  if (handle < 0 || origin < 0 || origin > 2) return;
  if (isLocal(handle)) {
    FS_localSeek(handle, offset, origin);
    return;
  }
  if (!isRam(handle)) return;
  const int32_t ram = handle - FS_RAM_FIRST;
  const int32_t before = RD_tell(ram);
  if (before < 0) return;
  RD_rewind(ram);
  int32_t skip = std::max(offset, 0);
  if (origin == 1) skip = static_cast<int32_t>(std::min<int64_t>(int64_t{before} + skip, INT32_MAX));
  if (origin == 2) skip = RD_handleSize(ram);  // nothing lies behind the end
  RD_read(ram, nullptr, skip);
}

int32_t FS_fileClose(FileHandle handle) {
  if (isLocal(handle)) {
    if (LocalFileSlot* s = openSlot(handle)) ::close(s->fd);
    releaseSlot(handle);
  } else if (isRam(handle)) {
    RD_closeHandle(handle - FS_RAM_FIRST);
  }
  return 0;
}

int32_t FS_fileCloseDelete(FileHandle handle) {
  if (isRam(handle)) {
    RD_closeAndDelete(handle - FS_RAM_FIRST);
    return 0;
  }
  return FS_fileClose(handle);
}
