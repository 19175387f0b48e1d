#pragma once
// Byte sources and sinks of the page-file reader and writer.
//
// A source keeps a window of bytes so that the per-byte call stays inline and
// numbers and texts can be decoded in place; a subclass refills the window. The file-handle
// layer plugs in as one more subclass.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class TeqSource {
 public:
  virtual ~TeqSource() = default;
  TeqSource() = default;
  TeqSource(const TeqSource&) = delete;
  TeqSource& operator=(const TeqSource&) = delete;

  // The next byte, -1 at the end.
  int getc() { return cur_ < end_ ? *cur_++ : refill(); }
  // The next byte without taking it, -1 at the end.
  int peek() {
    if (cur_ < end_) return *cur_;
    int c = refill();
    if (c >= 0) --cur_;
    return c;
  }
  // Skips up to n bytes; answers how many were skipped (fewer at the end).
  int64_t skip(int64_t n);
  // Copies up to n bytes to out, a window at a time; answers how many were
  // copied (fewer at the end).
  int64_t read(uint8_t* out, int64_t n);
  // The bytes of the window not yet taken. A reader may decode them in place and
  // then consume() what it used; fewer than it needs means the slow path.
  const uint8_t* window() const { return cur_; }
  size_t windowSize() const { return static_cast<size_t>(end_ - cur_); }
  void consume(size_t n) { cur_ += n; }
  // Bytes still to come when known, else -1.
  virtual int64_t remaining() const = 0;
  // Bytes consumed so far.
  virtual int64_t position() const = 0;

 protected:
  // Makes [cur_, end_) the next bytes and answers the first one (consumed),
  // or -1 at the end.
  virtual int refill() = 0;
  const uint8_t* cur_ = nullptr;
  const uint8_t* end_ = nullptr;
};

// Reads from bytes held elsewhere; they must outlive the source.
class TeqMemorySource final : public TeqSource {
 public:
  TeqMemorySource(const void* data, size_t size);
  explicit TeqMemorySource(const std::vector<uint8_t>& bytes) : TeqMemorySource(bytes.data(), bytes.size()) {}
  explicit TeqMemorySource(const std::string& bytes) : TeqMemorySource(bytes.data(), bytes.size()) {}
  // The bytes must outlive the source: no temporaries.
  explicit TeqMemorySource(std::vector<uint8_t>&&) = delete;
  explicit TeqMemorySource(std::string&&) = delete;
  int64_t remaining() const override { return end_ - cur_; }
  int64_t position() const override { return cur_ - begin_; }

 protected:
  int refill() override { return -1; }

 private:
  const uint8_t* begin_;
};

// Reads a stdio stream opened in binary mode.
class TeqStdioSource final : public TeqSource {
 public:
  // Takes a stream the caller keeps owning.
  explicit TeqStdioSource(FILE* stream);
  // Opens a file for reading; isOpen() tells whether that worked.
  explicit TeqStdioSource(const char* path);
  ~TeqStdioSource() override;
  bool isOpen() const { return stream_ != nullptr; }
  int64_t remaining() const override;
  int64_t position() const override { return consumed_ - (end_ - cur_); }

 protected:
  int refill() override;

 private:
  FILE* stream_ = nullptr;
  bool owned_ = false;
  int64_t size_ = -1;
  int64_t consumed_ = 0;  // bytes taken from the stream into the window
  uint8_t window_[4096];
};

// Byte sinks of the writer. A sink never fails loudly: ok() tells whether every
// byte got through.
class TeqSink {
 public:
  virtual ~TeqSink() = default;
  TeqSink() = default;
  TeqSink(const TeqSink&) = delete;
  TeqSink& operator=(const TeqSink&) = delete;
  virtual void put(uint8_t byte) = 0;
  // One put per byte unless a sink takes whole runs.
  virtual void write(const void* data, size_t size);
  virtual bool ok() const { return true; }
};

class TeqVectorSink final : public TeqSink {
 public:
  void put(uint8_t byte) override { bytes.push_back(byte); }
  std::vector<uint8_t> bytes;
};

class TeqStdioSink final : public TeqSink {
 public:
  // Creates or truncates the file.
  explicit TeqStdioSink(const char* path);
  ~TeqStdioSink() override;
  bool isOpen() const { return stream_ != nullptr; }
  void put(uint8_t byte) override;
  bool ok() const override { return opened_ && !failed_; }
  // Flushes and closes; answers whether everything was written.
  bool close();

 private:
  FILE* stream_ = nullptr;
  bool opened_ = false;
  bool failed_ = false;
};
