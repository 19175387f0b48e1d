// Local files (slots 1 .. 15) and the file-level operations over local and
// RAM-disk handles (0 .. 31).
#include <algorithm>
#include <climits>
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

// The stream's own buffer: given to it at the open, so that stdio does not ask
// the file for its block size on the first read.
constexpr size_t kStdioBuffer = 4096;

struct LocalFileSlot {
  FILE* fp;
  int32_t size;  // measured at open
  int32_t filled;
  int32_t pos;  // bytes of data already handed out
  // Bytes of the file the stream has not read yet while that is known (from the
  // open until a seek), else -1: the read that reaches the end asks for no more,
  // so that it needs no second system call to find the end.
  int64_t unread;
  uint8_t data[FS_LOCAL_BUFFER_SIZE];
  bool inUse;
  char stdioBuffer[kStdioBuffer];
};

// The in-use flags are claimed and released under the lock; the rest of a slot
// belongs to the thread that opened it.
LocalFileSlot slots[FS_LOCAL_SLOTS];
std::mutex slotMutex;

bool isLocal(FileHandle h) { return h >= 1 && h < FS_LOCAL_SLOTS; }
bool isRam(FileHandle h) { return h >= FS_RAM_FIRST && h <= FS_RAM_LAST; }

LocalFileSlot* openSlot(FileHandle h) {
  if (!isLocal(h) || slots[h].fp == nullptr) return nullptr;
  return &slots[h];
}

void releaseSlot(FileHandle h) {
  std::lock_guard lock(slotMutex);
  slots[h].fp = nullptr;
  slots[h].filled = 0;
  slots[h].pos = 0;
  slots[h].size = 0;
  slots[h].unread = -1;
  slots[h].inUse = false;
}

// Reads up to `count` bytes from the stream, no more than it still holds when
// that is known; a read once the known bytes are used up still asks the file.
// `whole` tells that the stream gave all it was asked for.
size_t streamRead(LocalFileSlot& s, void* out, size_t count, bool* whole = nullptr) {
  if (s.unread > 0) count = std::min(count, static_cast<size_t>(s.unread));
  size_t n = std::fread(out, 1, count, s.fp);
  if (s.unread > 0) s.unread -= static_cast<int64_t>(n);
  if (whole != nullptr) *whole = n == count;
  return n;
}

bool refill(LocalFileSlot& s) {
  s.pos = 0;
  s.filled = static_cast<int32_t>(streamRead(s, s.data, sizeof s.data));
  return s.filled > 0;
}

const char* afterLastSlash(const char* name) {
  const char* base = name;
  for (const char* p = name; *p != '\0'; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  return base;
}

// Copies the whole file to its export copy and rewinds it.
void writeExportCopy(FILE* fp, const char* name) {
  FILE* out = FS_remoteHooks().openExportFile(afterLastSlash(name), "wb");
  if (out == nullptr) return;
  uint8_t piece[kExportPiece];
  size_t n;
  while ((n = std::fread(piece, 1, sizeof piece, fp)) > 0) std::fwrite(piece, 1, n, out);
  std::fclose(out);
  std::fseek(fp, 0, SEEK_SET);
}

void exportCopy(FileHandle slot, const char* name) {
  writeExportCopy(slots[slot].fp, name);
  slots[slot].unread = -1;
}

}  // namespace

namespace fs_local {
void reset() {
  std::lock_guard lock(slotMutex);
  for (LocalFileSlot& s : slots) {
    if (s.fp != nullptr) std::fclose(s.fp);
    s.fp = nullptr;
    s.size = s.filled = s.pos = 0;
    s.unread = -1;
    s.inUse = false;
  }
}
}  // namespace fs_local

FileHandle FS_allocLocalHandle() {
  std::lock_guard lock(slotMutex);
  for (FileHandle h = 1; h < FS_LOCAL_SLOTS; ++h) {
    if (slots[h].inUse) continue;
    slots[h].inUse = true;
    slots[h].fp = nullptr;
    slots[h].size = slots[h].filled = slots[h].pos = 0;
    slots[h].unread = -1;
    return h;
  }
  return -1;
}

FileHandle FS_openLocal(const char* name) {
  if (name == nullptr || name[0] == '\0') return -1;
  int64_t length = -1;
  FILE* fp = OS_openHmiFile(name, &length);
  FileHandle slot = -1;
  int32_t size = 0;
  if (fp != nullptr) {
    slot = FS_allocLocalHandle();
    if (slot < 0) {
      std::fclose(fp);
      std::printf("Critical error: No more free file handle!\n");
      std::fflush(stdout);
      return -1;
    }
    LocalFileSlot& s = slots[slot];
    std::setvbuf(fp, s.stdioBuffer, _IOFBF, sizeof s.stdioBuffer);
    s.unread = length;
    if (length < 0) length = FS_stdioFileSize(fp);
    size = static_cast<int32_t>(std::clamp<int64_t>(length, 0, INT32_MAX));
    s.size = size;
    s.filled = s.pos = 0;
    s.fp = fp;
  }
  if (cfg.debug_level > 1) {
    LOG_print(cfg.debug_level > 2 ? 1 : 0, " Local File: %s,\t", name);
    if (fp != nullptr)
      LOG_print(0, "%u bytes\n", static_cast<unsigned>(size));
    else
      LOG_print(0, "Not Found!\n");
  }
  if (fp != nullptr && cfg.export_en) exportCopy(slot, name);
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
        bool whole = false;
        size_t n = streamRead(*s, out + got, static_cast<size_t>(count - got), &whole);
        s->pos = s->filled = 0;
        got += static_cast<int32_t>(n);
        // Past the size seen at the open only when the file grew since.
        if (!whole) break;
        continue;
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
  // Back to the logical position, behind the bytes handed out: a relative seek counts
  // from there, and a seek that fails leaves the reader there.
  if (s->pos != s->filled) std::fseek(s->fp, -static_cast<long>(s->filled - s->pos), SEEK_CUR);
  s->pos = s->filled = 0;
  s->unread = -1;
  static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  std::fseek(s->fp, offset, kWhence[origin]);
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
  if (LocalFileSlot* s = openSlot(handle)) {
    long position = std::ftell(s->fp);
    return position < 0 ? -1 : static_cast<int32_t>(position - (s->filled - s->pos));
  }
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
    if (LocalFileSlot* s = openSlot(handle)) std::fclose(s->fp);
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
