/*
 * Serves blocks, skips and integer fields from one 16 KB buffer that fill() reloads from the
 * handle once it is used up. read() and skip() go through peek() and consume(), and the integer
 * fields go through read(). open() or adopt() must come first; after the end or a failed read,
 * nothing more is delivered until another handle is adopted.
 */
#include "imaging/img_stream.h"

#include <algorithm>
#include <cstring>

bool ImgStream::open(const char* name, const char* mode) {
  // Closing first means a failed open leaves the stream closed, not still on the previous file.
  close();
  if (name == nullptr) return false;
  FileHandle h = FS_open(name, mode);
  if (h <= 0) return false;
  adopt(h);
  return true;
}

void ImgStream::adopt(FileHandle handle) {
  close();
  handle_ = handle;
  pos_ = len_ = 0;
  consumedBefore_ = 0;
  atEnd_ = false;
}

int32_t ImgStream::close() {
  if (handle_ <= 0) return 0;
  int32_t r = FS_close(handle_);
  handle_ = FS_INVALID_HANDLE;
  pos_ = len_ = 0;
  atEnd_ = true;
  return r;
}

bool ImgStream::fill() {
  if (atEnd_ || handle_ <= 0) return false;
  // Counting the used-up block keeps position() right: after two full blocks this is 32768 while
  // pos_ restarts at 0.
  consumedBefore_ += len_;
  pos_ = len_ = 0;
  // A memory stream answers at most one piece per call; a short read is no end.
  int32_t n = FS_read(buf_, int32_t(kBufferSize), handle_);
  if (n <= 0) {
    atEnd_ = true;
    return false;
  }
  len_ = size_t(n);
  return true;
}

size_t ImgStream::read(void* buffer, size_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < count) {
    const uint8_t* p;
    size_t n = peek(&p);
    if (n == 0) break;
    n = std::min(n, count - done);
    if (out != nullptr) std::memcpy(out + done, p, n);
    consume(n);
    done += n;
  }
  return done;
}

bool ImgStream::skip(uint64_t count) {
  while (count > 0) {
    const uint8_t* p;
    size_t n = peek(&p);
    if (n == 0) return false;
    size_t step = size_t(std::min<uint64_t>(n, count));
    consume(step);
    count -= step;
  }
  return true;
}

namespace {
// A field cut short by the end fails with its remaining bytes already consumed and the output
// untouched.
bool readBytes(ImgStream& s, uint8_t* b, size_t n) { return s.read(b, n) == n; }
}  // namespace

bool ImgStream::readU16be(uint32_t* v) {
  uint8_t b[2];
  if (!readBytes(*this, b, 2)) return false;
  *v = (uint32_t(b[0]) << 8) | b[1];
  return true;
}

bool ImgStream::readU32be(uint32_t* v) {
  uint8_t b[4];
  if (!readBytes(*this, b, 4)) return false;
  *v = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
  return true;
}

bool ImgStream::readU16le(uint32_t* v) {
  uint8_t b[2];
  if (!readBytes(*this, b, 2)) return false;
  *v = (uint32_t(b[1]) << 8) | b[0];
  return true;
}

bool ImgStream::readU32le(uint32_t* v) {
  uint8_t b[4];
  if (!readBytes(*this, b, 4)) return false;
  *v = (uint32_t(b[3]) << 24) | (uint32_t(b[2]) << 16) | (uint32_t(b[1]) << 8) | b[0];
  return true;
}
