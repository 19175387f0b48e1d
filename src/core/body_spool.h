#pragma once
// A reply body held until the reply is whole: in memory while it is small, in a
// temporary file no other process can open once it grows past SPOOL_MEMORY_BYTES.
// A controller's large file (an HD-Log day of one row a second) so costs memory by
// what its reader keeps of it, not by its size. The file is made in the folder TMPDIR
// names (else /tmp); where none can be made (a read-only system without a writable
// temporary folder) the body stays in memory up to SPOOL_MEMORY_MOST_BYTES.
// Main worker thread only.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "core/file_handle.h"

// Bytes kept in memory before the body goes to its temporary file.
constexpr int64_t SPOOL_MEMORY_BYTES = 1 << 20;
// The most bytes a spooled body may hold (lengths are int32 in the readers).
constexpr int64_t SPOOL_MOST_BYTES = int64_t{1} << 30;
// The most bytes a body holds in memory when no temporary file can be made: a day
// file of one row a second (about 10 MB) several times over.
constexpr int64_t SPOOL_MEMORY_MOST_BYTES = int64_t{64} << 20;

class BodySpool {
 public:
  BodySpool() = default;
  ~BodySpool();
  BodySpool(const BodySpool&) = delete;
  BodySpool& operator=(const BodySpool&) = delete;

  // False when the temporary file could not take them (logged once per body).
  bool append(const char* data, size_t count);
  int64_t size() const { return size_; }
  bool spooled() const { return file_ != nullptr; }
  // The bytes while not spooled.
  const std::string& memory() const { return memory_; }
  // Hands the bytes in order, in pieces: false when a read failed or `take` said no.
  bool forEach(const std::function<bool(const char*, size_t)>& take);
  // A stream reading a spooled body from its start (an HTTP-stream handle, as a reply
  // read while it arrives): the spool is empty afterwards; 0 when none is free.
  FileHandle openFileStream();
  void clear();

 private:
  std::string memory_;
  FILE* file_ = nullptr;
  int64_t size_ = 0;
  bool failed_ = false;
  bool inMemory_ = false;  // no temporary file could be made: held in memory
};
