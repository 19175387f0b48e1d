#pragma once
// What the fuzz targets of outside input share: the settings at their defaults, a
// reply text as an engine hands it out, and an input split into the pieces a peer
// would send one after another (replies, datagrams, receives) at a marker the
// fuzzer learns from the seeds, handed out as a connection's receives would.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "core/config_record.h"

namespace fuzzsupport {

// Default settings, with heaps 1 and 2 of heapKb when the target stores values.
inline bool startProgram(uint32_t heapKb = 0) {
  std::memset(&cfg, 0, sizeof cfg);
  CFG_ensureInitialised();
  if (heapKb != 0) {
    cfg.mem_heap1_kb = heapKb;
    cfg.mem_heap2_kb = heapKb;
  }
  return true;
}

// A new folder under /tmp named after `stem`, removed with what it holds when the
// process ends, so that runs in every test run leave nothing behind.
inline std::string tempFolder(const char* stem) {
  std::string path = std::string("/tmp/") + stem + "-XXXXXX";
  if (::mkdtemp(path.data()) == nullptr) std::abort();
  static std::vector<std::string> made;
  if (made.empty())
    std::atexit([] {
      std::error_code ignored;
      for (const std::string& folder : made) std::filesystem::remove_all(folder, ignored);
    });
  made.push_back(path);
  return path;
}

// A terminated heap copy, as the engines hand out a body.
inline char* mallocCopy(const std::string& text) {
  auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

inline constexpr const char* kPieceMark = "|~|";

inline std::vector<std::string> pieces(const uint8_t* data, size_t size, size_t most) {
  std::vector<std::string> out;
  std::string text(reinterpret_cast<const char*>(data), size);
  size_t from = 0;
  while (out.size() + 1 < most) {
    size_t at = text.find(kPieceMark, from);
    if (at == std::string::npos) break;
    out.push_back(text.substr(from, at - from));
    from = at + 3;
  }
  out.push_back(text.substr(from));
  return out;
}

// The pieces as receives: a piece per receive while it fits the room, the rest of a
// longer one in the next; an empty piece is one empty receive. After the last piece
// every receive answers `endResult` with `endError`.
class Receives {
 public:
  Receives(std::vector<std::string> parts, int endResult, int endError)
      : parts_(std::move(parts)), endResult_(endResult), endError_(endError) {}
  int operator()(char* buffer, int size, int* error) {
    *error = 0;
    if (index_ >= parts_.size() || size <= 0) {
      *error = endError_;
      return endResult_;
    }
    const std::string& p = parts_[index_];
    size_t n = std::min(p.size() - offset_, static_cast<size_t>(size));
    if (n > 0) std::memcpy(buffer, p.data() + offset_, n);
    offset_ += n;
    if (offset_ >= p.size()) {
      ++index_;
      offset_ = 0;
    }
    return static_cast<int>(n);
  }

 private:
  std::vector<std::string> parts_;
  size_t index_ = 0;
  size_t offset_ = 0;
  int endResult_;
  int endError_;
};

}  // namespace fuzzsupport
