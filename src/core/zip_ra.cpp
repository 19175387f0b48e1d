// zip's file functions over the file layer: the RAM disk first, then local files.
// The stream is the file handle itself (1..15 local slot, 16..31 RAM file).
#include <cstdint>
#include <limits>

#include "core/file_handle.h"
#include "core/ramdisk.h"
#include "core/zip.h"

namespace {

// The pointer is never dereferenced: it carries the handle number itself, put there by ZIP_raOpen,
// so a null stream reads as handle 0.
FileHandle handleOf(void* stream) { return static_cast<FileHandle>(reinterpret_cast<intptr_t>(stream)); }

// Zero and negative numbers are neither local nor RAM, so reads and writes on them answer 0 bytes.
bool isLocal(FileHandle h) { return h > 0 && h < FS_RAM_FIRST; }
bool isRam(FileHandle h) { return h >= FS_RAM_FIRST && h <= FS_RAM_LAST; }

// The file layer counts in int32_t, so a request of 3000000000 bytes is shortened to 2147483647
// and the caller sees a short count.
int32_t clampCount(unsigned long count) {
  return static_cast<int32_t>(std::min<unsigned long>(count, std::numeric_limits<int32_t>::max()));
}

}  // namespace

void* ZIP_raOpen(void*, const char* name, int mode) {
  const char* how = ZIP_fopenMode(mode);
  if (how == nullptr || name == nullptr) return nullptr;
  FileHandle h = RD_open(name, how);
  if (h <= 0) return nullptr;
  return reinterpret_cast<void*>(static_cast<intptr_t>(h));
}

unsigned long ZIP_raRead(void*, void* stream, void* buffer, unsigned long count) {
  FileHandle h = handleOf(stream);
  int32_t n = 0;
  // Local reads take the handle as it is, while the RAM disk counts from 0: handle 16 is its file
  // 0.
  if (isLocal(h))
    n = FS_localRead(h, buffer, clampCount(count));
  else if (isRam(h))
    n = RD_read(h - FS_RAM_FIRST, buffer, clampCount(count));
  // A negative result must not reach the unsigned return type, where -1 would read as a huge
  // count.
  return n > 0 ? static_cast<unsigned long>(n) : 0;
}

long ZIP_raTell(void*, void* stream) { return FS_fileTell(handleOf(stream)); }

long ZIP_raSeek(void*, void* stream, unsigned long offset, int origin) {
  // The limit is checked before the offset is narrowed; a larger one would turn into a different,
  // possibly negative, position.
  if (origin < 0 || origin > 2 || offset > static_cast<unsigned long>(std::numeric_limits<int32_t>::max()))
    return -1;
  FS_fileSeek(handleOf(stream), static_cast<int32_t>(offset), origin);
  return 0;
}

int ZIP_raClose(void*, void* stream) {
  FS_fileClose(handleOf(stream));
  return 0;
}

int ZIP_raError(void*, void*) { return 0; }

unsigned long ZIP_raWrite(void*, void* stream, const void* buffer, unsigned long count) {
  FileHandle h = handleOf(stream);
  if (!isRam(h)) return 0;
  int32_t n = RD_write(h - FS_RAM_FIRST, buffer, clampCount(count));
  return n > 0 ? static_cast<unsigned long>(n) : 0;
}

void ZIP_fillRaFuncs(ZipFileFuncs* table) {
  if (table == nullptr) return;
  *table = ZipFileFuncs{ZIP_raOpen,  ZIP_raRead, ZIP_raTell, ZIP_raSeek,  ZIP_raClose,
                        ZIP_raError, nullptr,    ZIP_raOpen, ZIP_raWrite, ZIP_raClose, nullptr};
}
