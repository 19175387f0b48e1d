// Zip extraction and gzip decoding of arbitrary bytes, read from memory through a
// file table of our own: nothing may crash, and no output may be opened under a
// name that leaves the destination.
#include <cstdint>
#include <cstring>
#include <string>

#include "core/zip.h"

namespace {

struct Memory {
  const uint8_t* data;
  size_t size;
  size_t pos;
};
Memory input;
int writeStream;  // any non-null address stands for an output

void* memOpen(void*, const char* name, int mode) {
  if (name == nullptr || (mode & 3) != ZIP_MODE_READ) return nullptr;
  input.pos = 0;
  return &input;
}
unsigned long memRead(void*, void* stream, void* buffer, unsigned long count) {
  auto* m = static_cast<Memory*>(stream);
  size_t n = std::min<size_t>(count, m->size - m->pos);
  std::memcpy(buffer, m->data + m->pos, n);
  m->pos += n;
  return n;
}
long memTell(void*, void* stream) { return static_cast<long>(static_cast<Memory*>(stream)->pos); }
long memSeek(void*, void* stream, unsigned long offset, int origin) {
  auto* m = static_cast<Memory*>(stream);
  size_t base = origin == 0 ? 0 : origin == 1 ? m->pos : origin == 2 ? m->size : SIZE_MAX;
  if (base == SIZE_MAX || offset > m->size - base) return -1;
  m->pos = base + offset;
  return 0;
}
int memClose(void*, void*) { return 0; }
int memError(void*, void*) { return 0; }
void* outOpen(void*, const char* name, int) {
  // The destination is "dest/": what follows must be a confined name.
  if (std::strncmp(name, "dest/", 5) != 0 || ZIP_isUnsafeEntryName(name + 5)) __builtin_trap();
  return &writeStream;
}
unsigned long outWrite(void*, void*, const void*, unsigned long count) { return count; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  ZipFileFuncs table{memOpen, memRead, memTell, memSeek, memClose, memError, nullptr, outOpen, outWrite, memClose};
  input = Memory{data + 1, size - 1, 0};
  if ((data[0] & 1) != 0) {
    ZIP_extractAll("fuzz.zip", "dest/", data[0] & 2, &table);
  } else {
    ZipInflater inflater(table, &input, 1 + data[0] % 64);
    uint8_t out[ZIP_BUFFER_SIZE];
    int32_t n;
    while ((n = ZIP_inflateStream(inflater, out, 1 + (data[0] >> 1) * 64)) > 0)
      if (n > ZIP_BUFFER_SIZE) __builtin_trap();
  }
  return 0;
}
