// Memory streams (2048, 2049): a text in memory, or a chain of appended pieces
// (downloaded blocks) read in the order they were appended.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/file_handle.h"
#include "core/fs_internal.h"

namespace {

// One open memory stream, found by handle. In `stream`, `data`, `len` and `pos` are the read
// position within a single piece or the whole text.
struct MemorySlot {
  MemoryStream stream;
  bool overText;  // opened over a text: reads that text only
  bool reading;   // the first read moved `current` to the first piece
  // Settled when the first piece is appended: true means malloc and free, false means the stream's
  // own allocator and releaser.
  bool ownsPieces;
  BufferChunk* last;
};

MemorySlot memorySlots[FS_MEMORY_STREAMS];
std::mutex memoryMutex;

// Answers null for a handle outside the range or a slot not in use, so callers need one check
// only. It takes no lock.
MemorySlot* slotOf(FileHandle h) {
  if (h < FS_MEMORY_FIRST || h >= FS_MEMORY_FIRST + FS_MEMORY_STREAMS) return nullptr;
  MemorySlot& m = memorySlots[h - FS_MEMORY_FIRST];
  return (m.stream.flags & FS_STREAM_IN_USE) != 0 ? &m : nullptr;
}

void releasePieces(MemorySlot& m) {
  for (BufferChunk* c = m.stream.first; c != nullptr;) {
    // Read before the piece is freed, since the link lies inside it.
    BufferChunk* next = c->next;
    if (m.ownsPieces) {
      std::free(c->data);
      std::free(c);
    } else if (m.stream.releaser != nullptr) {
      m.stream.releaser(c->data);
      m.stream.releaser(c);
    }
    c = next;
  }
}

// Makes a byte available at pos; false at the end of the stream.
bool ready(MemorySlot& m) {
  MemoryStream& s = m.stream;
  // Until now FS_chainAppend kept `current` on the newest piece, so the first read has to go back
  // to the start of the chain.
  if (!m.reading) {
    m.reading = true;
    if (!m.overText) {
      s.current = s.first;
      s.data = s.first != nullptr ? s.first->data : nullptr;
      s.len = s.first != nullptr ? s.first->len : 0;
      s.pos = 0;
    }
  }
  while (s.pos >= s.len) {
    // At the end `current` stays on the last piece, so one appended later is still reached: after
    // a 3-byte piece is used up, a new 5-byte piece is read from position 0.
    if (m.overText || s.current == nullptr || s.current->next == nullptr) return false;
    s.current = s.current->next;
    s.data = s.current->data;
    s.len = s.current->len;
    s.pos = 0;
  }
  return true;
}

void* allocate(MemorySlot& m, size_t size) {
  return m.ownsPieces ? std::malloc(size) : m.stream.allocator(size);
}

}  // namespace

namespace fs_memory {
void reset() {
  std::lock_guard lock(memoryMutex);
  for (MemorySlot& m : memorySlots) {
    if ((m.stream.flags & FS_STREAM_IN_USE) != 0) releasePieces(m);
    m = MemorySlot{};
  }
}
}  // namespace fs_memory

FileHandle FS_openMemoryStream(const char* text) {
  FileHandle handle = 0;
  {
    std::lock_guard lock(memoryMutex);
    for (int i = 0; i < FS_MEMORY_STREAMS; ++i) {
      MemorySlot& m = memorySlots[i];
      if ((m.stream.flags & FS_STREAM_IN_USE) != 0) continue;
      m = MemorySlot{};
      m.stream.flags = FS_STREAM_IN_USE;
      m.stream.data = reinterpret_cast<const uint8_t*>(text);
      // The text is not copied and must outlive the stream. Its length is capped to fit the signed
      // 32-bit field; null text gives an empty chain to append to.
      m.stream.len = text != nullptr ? static_cast<int32_t>(std::min<size_t>(std::strlen(text), INT32_MAX)) : 0;
      m.overText = text != nullptr;
      handle = FS_MEMORY_FIRST + i;
      break;
    }
  }
  if (handle != 0) FS_setTextMode(FS_TEXT_8BIT);
  return handle;
}

MemoryStream* FS_getMemoryStream(FileHandle handle) {
  MemorySlot* m = slotOf(handle);
  return m != nullptr ? &m->stream : nullptr;
}

BufferChunk* FS_chainAppend(FileHandle stream, const void* data, int32_t length) {
  MemorySlot* m = slotOf(stream);
  if (m == nullptr || length <= 0 || data == nullptr || m->stream.error != 0) return nullptr;
  MemoryStream& s = m->stream;
  // Fixed with the first piece, so that the whole chain is released the way it was allocated even
  // if an allocator is set later.
  if (s.first == nullptr) m->ownsPieces = s.allocator == nullptr;
  if (!m->ownsPieces && s.allocator == nullptr) {
    // The error sticks: later appends to this stream are refused at the top.
    s.error = -2;
    return nullptr;
  }
  auto* chunk = static_cast<BufferChunk*>(allocate(*m, sizeof(BufferChunk)));
  // The extra byte holds a closing zero that `len` leaves out: 5 bytes of data take 6, and reads
  // stop after 5.
  auto* bytes = chunk != nullptr ? static_cast<uint8_t*>(allocate(*m, static_cast<size_t>(length) + 1)) : nullptr;
  if (bytes == nullptr) {
    if (m->ownsPieces)
      std::free(chunk);
    else if (chunk != nullptr && s.releaser != nullptr)
      s.releaser(chunk);
    s.error = -2;
    return nullptr;
  }
  std::memcpy(bytes, data, static_cast<size_t>(length));
  bytes[length] = 0;
  chunk->len = length;
  chunk->data = bytes;
  chunk->next = nullptr;
  if (m->last != nullptr)
    m->last->next = chunk;
  else
    s.first = chunk;
  m->last = chunk;
  if (!m->reading) s.current = chunk;
  s.total += length;
  return chunk;
}

int32_t FS_memGetc(FileHandle handle) {
  MemorySlot* m = slotOf(handle);
  if (m == nullptr || !ready(*m)) return -1;
  // Bytes come back as 0 to 255, so -1 can only mean the end or a bad handle.
  return m->stream.data[m->stream.pos++];
}

int32_t FS_memRead(FileHandle handle, void* buffer, int32_t count) {
  MemorySlot* m = slotOf(handle);
  if (m == nullptr || count <= 0 || !ready(*m)) return 0;
  MemoryStream& s = m->stream;
  // A read never crosses into the next piece: with pieces of 3 and 5 bytes, asking for 8 gives 3,
  // then 5. Callers must repeat until 0. A null buffer skips the bytes.
  int32_t n = std::min(count, s.len - s.pos);
  if (buffer != nullptr) std::memcpy(buffer, s.data + s.pos, static_cast<size_t>(n));
  s.pos += n;
  return n;
}

int32_t FS_closeMemoryStream(FileHandle handle) {
  MemorySlot* m = slotOf(handle);
  if (m == nullptr) return -1;
  // Runs while the pieces still exist and without the lock, which FS_openMemoryStream would need
  // if the callback opened a stream.
  if (m->stream.closeCallback != nullptr) m->stream.closeCallback(m->stream.closeArgument);
  releasePieces(*m);
  std::lock_guard lock(memoryMutex);
  *m = MemorySlot{};
  return 0;
}
