#pragma once
// The lines of a viewer's own file, read in blocks: a line without escapes is
// handed out where it lies in the block, a line with escapes is translated
// character by character as FileViewerP_readEscChar does. Large sources are
// scanned and drawn at every draw; a call per character made that slow.
#include <cstddef>
#include <cstdint>
#include <string_view>

class FvLineReader {
 public:
  // raw: no escape translation (bytes as they are).
  FvLineReader(int32_t handle, bool raw);
  FvLineReader(const FvLineReader&) = delete;
  FvLineReader& operator=(const FvLineReader&) = delete;

  // The next line without its LF, at most `keep` bytes of it (the rest is read
  // and dropped); *ended: it ended with LF. False at the end with nothing read.
  bool next(std::string_view* line, bool* ended, size_t keep);

 private:
  static constexpr int32_t kBlock = 1 << 18;
  bool fill();  // more bytes behind what is kept; false at the end of the file
  int32_t byte();
  int32_t translated();

  int32_t handle_;
  bool raw_;
  uint8_t* block_;
  size_t pos_ = 0, len_ = 0;
  // The next '\\' and 0xC2 at or after pos_ (len_ when none); kUnknown after a refill.
  static constexpr size_t kUnknown = ~size_t{0};
  size_t backslash_ = kUnknown, c2_ = kUnknown;
  int32_t pending_ = 0;
  bool atEnd_ = false;
};
