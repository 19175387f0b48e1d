#include "core/body_spool.h"

#include <array>
#include <cerrno>
#include <cstring>

#include "core/log.h"

namespace {

// Spooled bodies handed out as streams, by the stream's connection number.
constexpr int32_t kFirstConnection = 0x40000000;
std::array<FILE*, FS_HTTP_STREAMS> handedOut{};

FILE** handedOutOf(int32_t connection) {
  const int32_t i = connection - kFirstConnection;
  return i >= 0 && i < FS_HTTP_STREAMS ? &handedOut[static_cast<size_t>(i)] : nullptr;
}

int32_t readHandedOut(int32_t connection, uint8_t* buffer, int32_t capacity) {
  FILE** file = handedOutOf(connection);
  if (file == nullptr || *file == nullptr || capacity <= 0) return 0;
  return static_cast<int32_t>(std::fread(buffer, 1, static_cast<size_t>(capacity), *file));
}

// The body came whole before it was handed out: its close is a whole one.
int32_t closeHandedOut(int32_t connection) {
  FILE** file = handedOutOf(connection);
  if (file == nullptr || *file == nullptr) return -1;
  const bool readFailed = std::ferror(*file) != 0;
  std::fclose(*file);
  *file = nullptr;
  return readFailed ? -1 : 0;
}

}  // namespace

BodySpool::~BodySpool() { clear(); }

void BodySpool::clear() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  memory_.clear();
  memory_.shrink_to_fit();
  size_ = 0;
  failed_ = false;
}

bool BodySpool::append(const char* data, size_t count) {
  if (failed_) return false;
  if (count == 0) return true;
  if (file_ == nullptr && size_ + static_cast<int64_t>(count) > SPOOL_MEMORY_BYTES) {
    // Unlinked at once: nobody else opens it, and it goes with the program.
    file_ = std::tmpfile();
    if (file_ == nullptr || (!memory_.empty() && std::fwrite(memory_.data(), 1, memory_.size(), file_) != memory_.size())) {
      LOG_print(1, "Reply body of %lld bytes: no temporary file for it (%s)\n",
                static_cast<long long>(size_ + static_cast<int64_t>(count)), std::strerror(errno));
      failed_ = true;
      return false;
    }
    memory_.clear();
    memory_.shrink_to_fit();
  }
  if (file_ != nullptr) {
    if (std::fwrite(data, 1, count, file_) != count) {
      LOG_print(1, "Reply body: its temporary file took %lld bytes only (%s)\n", static_cast<long long>(size_),
                std::strerror(errno));
      failed_ = true;
      return false;
    }
  } else {
    memory_.append(data, count);
  }
  size_ += static_cast<int64_t>(count);
  return true;
}

bool BodySpool::forEach(const std::function<bool(const char*, size_t)>& take) {
  if (file_ == nullptr) return memory_.empty() || take(memory_.data(), memory_.size());
  if (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0) return false;
  char piece[65536];
  for (size_t n; (n = std::fread(piece, 1, sizeof piece, file_)) > 0;)
    if (!take(piece, n)) return false;
  const bool whole = std::ferror(file_) == 0;
  std::fseek(file_, 0, SEEK_END);
  return whole;
}

FileHandle BodySpool::openFileStream() {
  if (file_ == nullptr || std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0) return 0;
  for (size_t i = 0; i < handedOut.size(); ++i) {
    if (handedOut[i] != nullptr) continue;
    const FileHandle stream = FS_openHttpStream(kFirstConnection + static_cast<int32_t>(i));
    if (stream == 0) return 0;
    HttpStream* s = FS_getHttpStream(stream);
    s->reader = readHandedOut;
    s->closeCallback = closeHandedOut;
    handedOut[i] = file_;
    file_ = nullptr;
    clear();
    return stream;
  }
  return 0;
}
