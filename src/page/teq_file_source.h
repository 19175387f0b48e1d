#pragma once
// Page-file bytes read through the program's file handles (local and RAM-disk files,
// memory and HTTP streams), so a page loads from wherever the file layer finds it.
#include "core/file_handle.h"
#include "page/teq_source.h"

class TeqFileSource final : public TeqSource {
 public:
  // Reads `handle` from its start (make it right after the open); the caller keeps
  // owning the handle and closes it.
  explicit TeqFileSource(FileHandle handle);
  int64_t remaining() const override;
  int64_t position() const override { return consumed_ - (end_ - cur_); }

 protected:
  int refill() override;

 private:
  FileHandle handle_;
  int64_t size_ = -1;  // known for files, not for streams
  int64_t consumed_ = 0;
  uint8_t window_[4096];
};
