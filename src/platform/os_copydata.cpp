/*
 * Receives short texts from other programs of the same user over a Unix socket in the runtime
 * folder. Starting binds the socket and launches one thread, which takes connections one after
 * another, checks who is calling, reads a block and passes it to the handler. Stopping wakes that
 * thread through an eventfd, waits for it and removes the socket file. A separate function turns a
 * raw block into checked, length-limited UTF-8 text.
 */
#include "platform/os_copydata.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/log.h"

namespace {

constexpr size_t kMaxBlock = 4096;
constexpr int kReadTimeoutMs = 2000;

// The mutex covers start, stop and the path query. A socket of -1 means not running.
struct Listener {
  std::mutex mutex;
  std::thread thread;
  int socket = -1;
  int wake = -1;
  std::string path;
  CopyDataHandler handler = nullptr;
};
Listener listener;

// Length of the UTF-8 sequence that starts with `lead`, 0 when it cannot start one.
size_t sequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  // C0 and C1 could only begin overlong forms of ASCII characters, so two-byte leads start at C2.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Expects n from sequenceLength and n readable bytes at p. Every byte after the lead must have the
// form 10xxxxxx: C3 A9 passes, C3 29 does not. The checks below reject second bytes that the
// lead's range alone lets through.
bool validSequence(const unsigned char* p, size_t n) {
  for (size_t i = 1; i < n; ++i)
    if ((p[i] & 0xC0) != 0x80) return false;
  if (n == 3 && p[0] == 0xE0 && p[1] < 0xA0) return false;   // overlong
  if (n == 3 && p[0] == 0xED && p[1] >= 0xA0) return false;  // surrogates
  if (n == 4 && p[0] == 0xF0 && p[1] < 0x90) return false;   // overlong
  if (n == 4 && p[0] == 0xF4 && p[1] >= 0x90) return false;  // beyond U+10FFFF
  return true;
}

// Reads one connection's block: until the sender shuts its side, the limit, or
// the time-out (a sender that stops sending cannot hold the listener).
std::string readBlock(int fd) {
  std::string block;
  char buffer[1024];
  while (block.size() < kMaxBlock) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kReadTimeoutMs) <= 0) break;
    // Never asks for more than is left: with 4000 bytes read, at most 96 more. What arrived before
    // a time-out or error is kept and returned.
    ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, kMaxBlock - block.size()), 0);
    if (n <= 0) break;
    block.append(buffer, static_cast<size_t>(n));
  }
  return block;
}

// Answers "R" for a refused sender and "A" once the block has been handled, even an empty one.
// MSG_NOSIGNAL keeps a sender that has already hung up from raising SIGPIPE here.
void serve(int client) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid()) {
    LOG_print(1, "Text from another program refused: uid %u, pid %d\n", static_cast<unsigned>(peer.uid),
              static_cast<int>(peer.pid));
    ::send(client, "R", 1, MSG_NOSIGNAL);
    return;
  }
  std::string block = readBlock(client);
  // Runs on the listener thread. The handler is read without the mutex because it is set before
  // the thread starts and cleared only after the join. It must not call functions that take the
  // mutex, since stopping holds it while waiting for this thread.
  if (!block.empty() && listener.handler != nullptr) listener.handler(block.data(), block.size());
  ::send(client, "A", 1, MSG_NOSIGNAL);
}

void run(int socket, int wake) {
  for (;;) {
    pollfd waits[2] = {{socket, POLLIN, 0}, {wake, POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The wake descriptor is checked first, so a stop request wins over connections still waiting.
    if (waits[1].revents != 0) return;
    int client = ::accept4(socket, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    serve(client);
    ::close(client);
  }
}

}  // namespace

// Text ends at the first NUL, if there is one. A malformed or cut-off character anywhere, even
// past the length limit, makes the whole result empty.
std::string OS_copyDataText(const char* data, size_t size) {
  if (data == nullptr) return std::string();
  size = ::strnlen(data, size);
  auto bytes = reinterpret_cast<const unsigned char*>(data);
  size_t kept = 0;
  for (size_t at = 0; at < size;) {
    size_t n = sequenceLength(bytes[at]);
    if (n == 0 || at + n > size || !validSequence(bytes + at, n)) return std::string();
    // Cuts only between whole characters: with a limit of 10, three-byte characters would be kept
    // up to byte 9.
    if (at + n <= OS_COPYDATA_MAX_TEXT) kept = at + n;
    at += n;
  }
  return std::string(data, kept);
}

bool OS_startCopyDataListener(CopyDataHandler handler) {
  std::lock_guard lock(listener.mutex);
  // A second start succeeds but keeps the handler given first.
  if (listener.socket >= 0) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] != '/') {
    LOG_print(1, "No runtime folder: texts of other programs are not received\n");
    return false;
  }
  std::string path = std::string(runtime) + "/lumaview-" + std::to_string(::getpid()) + ".sock";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The comparison leaves room for the terminating NUL that is copied with the path.
  if (path.size() >= sizeof address.sun_path) {
    LOG_print(1, "Socket path too long: %s\n", path.c_str());
    return false;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // The mode of the socket before it is bound is the mode of its file: no moment
  // in which others could connect.
  ::fchmod(fd, S_IRUSR | S_IWUSR);
  ::unlink(path.c_str());
  // bind fails when the file already exists, which is why a leftover is unlinked first. The mode
  // is set before listen, so no connection is accepted until it is in place.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::chmod(path.c_str(), 0600) != 0 ||
      ::listen(fd, 8) != 0) {
    LOG_print(1, "Cannot listen on %s: %s\n", path.c_str(), std::strerror(errno));
    ::close(fd);
    ::unlink(path.c_str());
    return false;
  }
  // All fields are filled in before the thread starts, because it reads the handler without
  // locking.
  listener.wake = ::eventfd(0, EFD_CLOEXEC);
  listener.socket = fd;
  listener.path = path;
  listener.handler = handler;
  listener.thread = std::thread(run, fd, listener.wake);
  return true;
}

void OS_stopCopyDataListener() {
  std::lock_guard lock(listener.mutex);
  if (listener.socket < 0) return;
  // Makes the eventfd readable, which ends the endless poll in run.
  uint64_t one = 1;
  if (::write(listener.wake, &one, sizeof one) < 0) {
  }
  // The thread must be gone before its descriptors are closed; otherwise it could poll a number
  // that has been reused. A connection being served is finished first.
  if (listener.thread.joinable()) listener.thread.join();
  ::close(listener.socket);
  ::close(listener.wake);
  ::unlink(listener.path.c_str());
  listener.socket = -1;
  listener.wake = -1;
  listener.path.clear();
  listener.handler = nullptr;
}

// Returns a copy, empty while the listener is not running.
std::string OS_copyDataSocketPath() {
  std::lock_guard lock(listener.mutex);
  return listener.path;
}
