/*
 * Cuts an open file into lines. next() looks for each LF in a large block and returns a view
 * straight into it; a line that holds a backslash or 0xC2 byte, or is longer than the block, is
 * instead built byte by byte in slowLine. Both buffers are shared by all readers and fill() moves
 * the block's bytes, so a returned line is valid only until the next call.
 */
#include "widgets/file_viewer_lines.h"

#include <cstring>

#include "core/file_handle.h"
#include "widgets/file_viewer.h"

namespace {

// One reader at a time (worker thread): the block and the translated line.
uint8_t blockStore[(1 << 18) + 1];
char slowLine[FV_LINE_SIZE];

}  // namespace

FvLineReader::FvLineReader(int32_t handle, bool raw) : handle_(handle), raw_(raw), block_(blockStore) {
  block_[0] = '\0';
}

bool FvLineReader::fill() {
  if (atEnd_) return false;
  std::memmove(block_, block_ + pos_, len_ - pos_);
  len_ -= pos_;
  pos_ = 0;
  // The move shifted the bytes, so the remembered positions no longer fit and must be searched
  // again.
  backslash_ = c2_ = kUnknown;
  const int32_t n = len_ < kBlock ? FS_fileRead(block_ + len_, static_cast<int32_t>(kBlock - len_), handle_) : 0;
  if (n <= 0) atEnd_ = true;
  if (n > 0) len_ += static_cast<size_t>(n);
  block_[len_] = '\0';
  return n > 0;
}

int32_t FvLineReader::byte() {
  if (pos_ >= len_ && !fill()) return -1;
  if (pos_ >= len_) return -1;
  return block_[pos_++];
}

int32_t FvLineReader::translated() {
  if (pending_ != 0) {
    const int32_t c = pending_;
    pending_ = 0;
    // -2 stands for a held zero byte, because 0 means that nothing is held.
    return c == -2 ? 0 : c;
  }
  const int32_t c = byte();
  if (c == '\\') {
    const int32_t d = byte();
    switch (d) {
      case '0': return 0;
      case 'n': return '\n';
      case 'r': return '\r';
      case 't': return '\t';
      default: pending_ = d == 0 ? -2 : d; return '\\';
    }
  }
  if (c == 0xC2) {
    const int32_t d = byte();
    if (d == 0xA2) return '\n';
    if (d == 0xA7) return '\t';
    pending_ = d == 0 ? -2 : d;
    return 0xC2;
  }
  return c;
}

bool FvLineReader::next(std::string_view* line, bool* ended, size_t keep) {
  if (keep > FV_LINE_SIZE - 1) keep = FV_LINE_SIZE - 1;
  // Whole lines in the block without anything to translate are handed out in place.
  while (pending_ == 0) {
    const auto* lf = static_cast<const uint8_t*>(std::memchr(block_ + pos_, '\n', len_ - pos_));
    if (lf == nullptr) {
      // fill() would have no room here and would take the empty read for the end of the file.
      if (pos_ == 0 && len_ == kBlock) break;  // longer than a block
      if (fill()) continue;
      if (pos_ >= len_) return false;
    }
    const size_t end = lf != nullptr ? static_cast<size_t>(lf - block_) : len_;
    if (!raw_) {
      auto nextOf = [this](size_t* at, int byte) {
        // A remembered position still ahead stays valid, so a block without a backslash is
        // searched for one once, not once per line.
        if (*at != kUnknown && *at >= pos_) return;
        const void* p = std::memchr(block_ + pos_, byte, len_ - pos_);
        *at = p != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(p) - block_) : len_;
      };
      nextOf(&backslash_, '\\');
      nextOf(&c2_, 0xC2);
      if (backslash_ < end || c2_ < end) break;
    }
    const char* start = reinterpret_cast<const char*>(block_ + pos_);
    size_t n = end - pos_;
    pos_ = lf != nullptr ? end + 1 : end;
    *ended = lf != nullptr;
    if (n > keep) {
      std::memcpy(slowLine, start, keep);
      slowLine[keep] = '\0';
      start = slowLine;
      n = keep;
    }
    *line = std::string_view(start, n);
    return true;
  }
  // The loop below runs on to the LF even after `keep` bytes, so that the next call starts on a
  // new line.
  size_t n = 0;
  bool any = false;
  *ended = false;
  for (;;) {
    const int32_t c = raw_ ? byte() : translated();
    if (c == -1) break;
    any = true;
    if (c == '\n') {
      *ended = true;
      break;
    }
    if (n < keep) slowLine[n++] = static_cast<char>(c);
  }
  slowLine[n] = '\0';
  *line = std::string_view(slowLine, n);
  return any;
}
