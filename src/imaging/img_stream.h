#pragma once
// A buffered binary reader over a file-layer handle, shared by the image
// decoders: whole blocks through FS_read whatever lies behind the handle
// (local file, RAM disk, memory or HTTP stream), so a decoder never pays one
// call per byte.
#include <cstddef>
#include <cstdint>

#include "core/file_handle.h"

class ImgStream {
 public:
  ImgStream() = default;
  ImgStream(const ImgStream&) = delete;
  ImgStream& operator=(const ImgStream&) = delete;
  ~ImgStream() { close(); }

  // Opens the file with FS_open; false when it cannot be opened.
  bool open(const char* name, const char* mode);
  // Takes over a handle that is already open (it is closed with the stream).
  void adopt(FileHandle handle);
  bool isOpen() const { return handle_ > 0; }
  FileHandle handle() const { return handle_; }
  // Closes the handle by its kind; the result of FS_close, 0 when none was open.
  int32_t close();

  // The next byte, -1 at the end.
  int32_t byte() {
    if (pos_ == len_ && !fill()) return -1;
    return buf_[pos_++];
  }
  // Up to `count` bytes (a null buffer skips them); fewer only at the end.
  size_t read(void* buffer, size_t count);
  // Skips `count` bytes; false when the end came first.
  bool skip(uint64_t count);
  // Big-endian and little-endian fields; false at the end.
  bool readU16be(uint32_t* v);
  bool readU32be(uint32_t* v);
  bool readU16le(uint32_t* v);
  bool readU32le(uint32_t* v);

  // Direct access to the buffered bytes: at least one byte unless the end is
  // reached (then 0). consume() takes bytes of what peek() offered.
  size_t peek(const uint8_t** data) {
    if (pos_ == len_ && !fill()) return 0;
    *data = buf_ + pos_;
    return len_ - pos_;
  }
  void consume(size_t count) { pos_ += count; }
  uint64_t position() const { return consumedBefore_ + pos_; }

 private:
  bool fill();

  static constexpr size_t kBufferSize = 16384;
  FileHandle handle_ = FS_INVALID_HANDLE;
  size_t pos_ = 0;
  size_t len_ = 0;
  uint64_t consumedBefore_ = 0;
  bool atEnd_ = false;
  uint8_t buf_[kBufferSize];
};
