/*
 * Collects a reply body piece by piece and gives it back either through a callback or as a
 * readable stream. Bytes gather in memory until an append would pass the memory limit, then
 * everything moves to an unnamed temporary file that takes the later pieces. Handing out a stream
 * moves the open file into a program-wide table, where the stream's read and close callbacks find
 * it by connection number. From then on the close callback, not the spool, closes the file.
 */
#include "core/body_spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/log.h"

namespace {

// Spooled bodies handed out as streams, by the stream's connection number.
constexpr int32_t kFirstConnection = 0x40000000;
// Slot i serves connection kFirstConnection + i; a null entry is free.
std::array<FILE*, FS_HTTP_STREAMS> handedOut{};

// Null for a number outside the table; 0x40000002, for instance, gives slot 2 when the table has
// that many.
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
  // The error flag must be read before fclose, which ends the stream's life.
  const bool readFailed = std::ferror(*file) != 0;
  std::fclose(*file);
  *file = nullptr;
  return readFailed ? -1 : 0;
}

// A temporary file without a name (nobody else opens it, it goes with the program) in
// the folder TMPDIR names, else /tmp; null with errno when none can be made there.
FILE* unnamedFile() {
  const char* named = std::getenv("TMPDIR");
  const std::string folder = named != nullptr && named[0] != '\0' ? named : "/tmp";
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // Only these errors lead to the named file; others, such as a missing folder or permission, end
  // in null.
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // A file system without unnamed files: a named one, its name removed at once.
    std::string path = folder + "/lumaview-body-XXXXXX";
    // mkostemp replaces the X's inside path itself, so the unlink below removes the name really
    // created.
    fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(path.c_str());
  }
  if (fd < 0) return nullptr;
  FILE* file = ::fdopen(fd, "w+b");
  // fdopen takes over the descriptor only on success, so a failure must close it here.
  if (file == nullptr) ::close(fd);
  return file;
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
  inMemory_ = false;
}

bool BodySpool::append(const char* data, size_t count) {
  if (failed_) return false;
  if (count == 0) return true;
  const int64_t after = size_ + static_cast<int64_t>(count);
  // The size is tested with the new piece included: 1,000,000 bytes held plus 100,000 arriving
  // make 1,100,000, above 1,048,576, so the file is made before this piece is stored.
  if (file_ == nullptr && !inMemory_ && after > SPOOL_MEMORY_BYTES) {
    file_ = unnamedFile();
    if (file_ == nullptr) {
      LOG_print(1, "Reply body of %lld bytes: no temporary file for it (%s), held in memory\n",
                static_cast<long long>(after), std::strerror(errno));
      // Keeps later appends from trying for a temporary file again; clear() resets it.
      inMemory_ = true;
    } else if (!memory_.empty() && std::fwrite(memory_.data(), 1, memory_.size(), file_) != memory_.size()) {
      LOG_print(1, "Reply body of %lld bytes: its temporary file takes no bytes (%s), held in memory\n",
                static_cast<long long>(after), std::strerror(errno));
      // memory_ still holds every earlier byte, so the partly written file can be dropped without
      // loss.
      std::fclose(file_);
      file_ = nullptr;
      inMemory_ = true;
    } else {
      memory_.clear();
      memory_.shrink_to_fit();
    }
  }
  if (inMemory_ && after > SPOOL_MEMORY_MOST_BYTES) {
    LOG_print(1, "Reply body larger than %lld bytes with no temporary file for it\n",
              static_cast<long long>(SPOOL_MEMORY_MOST_BYTES));
    failed_ = true;
    return false;
  }
  if (file_ != nullptr) {
    if (std::fwrite(data, 1, count, file_) != count) {
      LOG_print(1, "Reply body: its temporary file took %lld bytes only (%s)\n", static_cast<long long>(size_),
                std::strerror(errno));
      // A failure is final: each later append is refused until clear().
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
  // A stdio stream needs a flush or a seek between writing and reading.
  if (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0) return false;
  char piece[65536];
  for (size_t n; (n = std::fread(piece, 1, sizeof piece, file_)) > 0;)
    if (!take(piece, n)) return false;
  const bool whole = std::ferror(file_) == 0;
  // Back to the end, so that a later append continues after the last byte.
  std::fseek(file_, 0, SEEK_END);
  return whole;
}

// Works only for a body in a file; one still in memory gives 0. The spool keeps its file unless a
// stream was opened.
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
    // Must come before clear(), which would otherwise close the file the stream now reads.
    file_ = nullptr;
    clear();
    return stream;
  }
  return 0;
}
