/*
 * Moves page bytes through a window that the base class serves and a subclass refills. refill()
 * also consumes the first new byte, so skip() and read() count that byte by itself. A memory
 * source is one single window, while the stdio source loads blocks from its stream.
 */
#include "page/teq_source.h"

#include <algorithm>
#include <cstring>

int64_t TeqSource::skip(int64_t n) {
  int64_t done = 0;
  while (done < n) {
    int64_t inWindow = end_ - cur_;
    if (inWindow > 0) {
      int64_t step = std::min(inWindow, n - done);
      cur_ += step;
      done += step;
      continue;
    }
    if (refill() < 0) break;
    // With 4 bytes left, a skip of 10 takes those 4, one through refill() and 5 from the new
    // window.
    ++done;
  }
  return done;
}

int64_t TeqSource::read(uint8_t* out, int64_t n) {
  int64_t done = 0;
  while (done < n) {
    int64_t inWindow = end_ - cur_;
    if (inWindow > 0) {
      int64_t step = std::min(inWindow, n - done);
      std::memcpy(out + done, cur_, static_cast<size_t>(step));
      cur_ += step;
      done += step;
      continue;
    }
    int c = refill();
    if (c < 0) break;
    out[done++] = static_cast<uint8_t>(c);
  }
  return done;
}

TeqMemorySource::TeqMemorySource(const void* data, size_t size) : begin_(static_cast<const uint8_t*>(data)) {
  cur_ = begin_;
  end_ = begin_ + size;
}

TeqStdioSource::TeqStdioSource(FILE* stream) : stream_(stream) {
  if (stream_ == nullptr) return;
  long here = std::ftell(stream_);
  if (here >= 0 && std::fseek(stream_, 0, SEEK_END) == 0) {
    long end = std::ftell(stream_);
    // Counted from where the stream stood, as consumed_ is. A stream that cannot seek keeps -1.
    if (end >= here) size_ = end - here;
    std::fseek(stream_, here, SEEK_SET);
  }
}

TeqStdioSource::TeqStdioSource(const char* path) : TeqStdioSource(std::fopen(path, "rb")) { owned_ = true; }

TeqStdioSource::~TeqStdioSource() {
  if (owned_ && stream_ != nullptr) std::fclose(stream_);
}

int64_t TeqStdioSource::remaining() const {
  if (size_ < 0) return -1;
  return std::max<int64_t>(0, size_ - position());
}

int TeqStdioSource::refill() {
  if (stream_ == nullptr) return -1;
  size_t got = std::fread(window_, 1, sizeof window_, stream_);
  if (got == 0) return -1;
  consumed_ += static_cast<int64_t>(got);
  // The first byte is returned and so already taken, but it stays in the window, which lets peek()
  // step back.
  cur_ = window_ + 1;
  end_ = window_ + got;
  return window_[0];
}

void TeqSink::write(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) put(p[i]);
}

// opened_ is kept apart because close() clears stream_, and ok() must still answer afterwards.
TeqStdioSink::TeqStdioSink(const char* path) : stream_(std::fopen(path, "wb")), opened_(stream_ != nullptr) {}

TeqStdioSink::~TeqStdioSink() { close(); }

void TeqStdioSink::put(uint8_t byte) {
  if (stream_ == nullptr) return;
  if (std::fputc(byte, stream_) == EOF) failed_ = true;
}

bool TeqStdioSink::close() {
  if (stream_ == nullptr) return false;
  // Closing flushes, so a failed write may show only here. The destructor drops this answer.
  if (std::fclose(stream_) != 0) failed_ = true;
  stream_ = nullptr;
  return !failed_;
}
