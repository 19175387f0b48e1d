// HTTP streams (4096, 4097): a reply body read while it arrives, through the
// reader of a connection slot of the HTTP client.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/file_handle.h"
#include "core/fs_internal.h"

namespace {

constexpr int32_t kClaiming = 255;

// A stream is free while its connection is 0; claims and releases take the lock.
HttpStream httpSlots[FS_HTTP_STREAMS];
std::mutex httpMutex;

HttpStream* streamOf(FileHandle h) {
  if (h < FS_HTTP_FIRST || h >= FS_HTTP_FIRST + FS_HTTP_STREAMS) return nullptr;
  HttpStream& s = httpSlots[h - FS_HTTP_FIRST];
  return s.connection != 0 ? &s : nullptr;
}

// Bytes of the body still to come when its length is known; -1 when unknown.
int64_t remainingBody(const HttpStream& s, bool* complete) {
  HttpBodyState body{};
  *complete = false;
  if (!FS_remoteHooks().httpBodyState(s.connection, &body)) return -1;
  if (body.chunked) {
    *complete = body.chunkedComplete != 0;
    return -1;
  }
  if (!body.hasLength) return -1;
  // A content length may exceed 2 GiB: the count of received bytes is read unsigned.
  int64_t remaining = static_cast<int64_t>(body.contentLength) - static_cast<uint32_t>(s.total);
  *complete = remaining <= 0;
  return remaining;
}

// Refills the used-up buffer; false at the end of the body. A known length bounds
// the request, so that bytes of a following reply on the connection stay unread.
bool refill(HttpStream& s) {
  bool complete = false;
  int64_t remaining = remainingBody(s, &complete);
  if (complete || s.reader == nullptr) return false;
  int32_t capacity = FS_HTTP_BUFFER_SIZE;
  if (remaining >= 0) capacity = static_cast<int32_t>(std::min<int64_t>(capacity, remaining));
  int32_t n = s.reader(s.connection, s.buffer, capacity);
  if (n <= 0) return false;
  n = std::min(n, capacity);
  s.pos = 0;
  s.len = n;
  s.total = static_cast<int32_t>(static_cast<uint32_t>(s.total) + static_cast<uint32_t>(n));
  if (s.cacheFile != nullptr) std::fwrite(s.buffer, 1, static_cast<size_t>(n), s.cacheFile);
  return true;
}

}  // namespace

namespace fs_http {
void reset() {
  std::lock_guard lock(httpMutex);
  for (HttpStream& s : httpSlots) s = HttpStream{};
}
}  // namespace fs_http

FileHandle FS_allocHttpStream() {
  std::lock_guard lock(httpMutex);
  for (int i = 0; i < FS_HTTP_STREAMS; ++i) {
    if (httpSlots[i].connection != 0) continue;
    httpSlots[i].connection = kClaiming;
    return FS_HTTP_FIRST + i;
  }
  return 0;
}

FileHandle FS_openHttpStream(int32_t connection) {
  if (connection == 0) return 0;
  FileHandle handle = FS_allocHttpStream();
  if (handle == 0) return 0;
  FS_setTextMode(FS_TEXT_8BIT);
  std::lock_guard lock(httpMutex);
  HttpStream& s = httpSlots[handle - FS_HTTP_FIRST];
  s.pos = s.len = s.total = 0;
  s.reader = nullptr;
  s.closeCallback = nullptr;
  s.cacheFile = nullptr;
  s.connection = connection;
  return handle;
}

HttpStream* FS_getHttpStream(FileHandle handle) { return streamOf(handle); }

int32_t FS_httpGetc(FileHandle handle) {
  HttpStream* s = streamOf(handle);
  if (s == nullptr) return -1;
  if (s->pos >= s->len && !refill(*s)) return -1;
  return s->buffer[s->pos++];
}

int32_t FS_httpRead(FileHandle handle, void* buffer, int32_t count) {
  HttpStream* s = streamOf(handle);
  if (s == nullptr || count <= 0) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  int32_t got = 0;
  while (got < count) {
    if (s->pos >= s->len && !refill(*s)) break;
    int32_t n = std::min(s->len - s->pos, count - got);
    if (out != nullptr) std::memcpy(out + got, s->buffer + s->pos, static_cast<size_t>(n));
    s->pos += n;
    got += n;
  }
  return got;
}

int32_t FS_closeHttpStream(FileHandle handle) {
  HttpStream* s = streamOf(handle);
  if (s == nullptr) return -1;
  // The copy's stream belongs to its opener, which the close callback tells.
  s->cacheFile = nullptr;
  int32_t result = s->closeCallback != nullptr ? s->closeCallback(s->connection) : -1;
  std::lock_guard lock(httpMutex);
  *s = HttpStream{};
  return result;
}
