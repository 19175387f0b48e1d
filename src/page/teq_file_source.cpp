/*
 * Feeds page bytes from a file handle through one refillable window and derives position and
 * remaining length from the bytes read so far.
 */
#include "page/teq_file_source.h"

namespace {
// Handles below this are files whose size is known at open.
constexpr FileHandle FIRST_STREAM_HANDLE = 32;
}  // namespace

TeqFileSource::TeqFileSource(FileHandle handle) : handle_(handle) {
  if (handle > 0 && handle < FIRST_STREAM_HANDLE) size_ = FS_getSize(handle);
}

int64_t TeqFileSource::remaining() const {
  if (size_ < 0) return -1;
  int64_t left = size_ - position();
  return left > 0 ? left : 0;
}

int TeqFileSource::refill() {
  if (handle_ <= 0) return -1;
  int32_t n = FS_read(window_, static_cast<int32_t>(sizeof window_), handle_);
  // End of data and a read error both answer -1, with window and count unchanged.
  if (n <= 0) return -1;
  consumed_ += n;
  cur_ = window_;
  end_ = window_ + n;
  return *cur_++;
}
