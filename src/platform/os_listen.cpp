/*
 * Takes the server side of TCP from an address to accepted connections: a socket is created,
 * bound, then set listening, and OS_socketAccept takes one connection off it per call.
 * OS_pollSockets tells the caller which sockets are ready, and an eventfd put among its entries
 * lets another thread end the wait. Ports are in host order in OsSockAddr and in network order in
 * the kernel's structures. Each descriptor handed out is the caller's to close.
 */
#include "platform/os_listen.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// An errno without a Winsock number becomes -1, because 0 would read as success to the callers.
int32_t winsockOf(int errnoValue) {
  int32_t code = OS_winsockFromErrno(errnoValue);
  return code != 0 ? code : -1;
}

}  // namespace

int OS_listenSocketCreate(int32_t family) {
  int fd = OS_socketCreate(family);
  if (fd < 0) return -1;
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (family == 6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  return fd;
}

int32_t OS_listenSocketBind(int fd, const OsSockAddr& address) {
  sockaddr_storage sa{};
  socklen_t length;
  if (address.family == 6) {
    auto* s6 = reinterpret_cast<sockaddr_in6*>(&sa);
    s6->sin6_family = AF_INET6;
    s6->sin6_port = htons(address.port);
    std::memcpy(&s6->sin6_addr, address.address, 16);
    length = sizeof(sockaddr_in6);
  } else {
    auto* s4 = reinterpret_cast<sockaddr_in*>(&sa);
    s4->sin_family = AF_INET;
    s4->sin_port = htons(address.port);
    std::memcpy(&s4->sin_addr, address.address, 4);
    length = sizeof(sockaddr_in);
  }
  return ::bind(fd, reinterpret_cast<sockaddr*>(&sa), length) == 0 ? 0 : winsockOf(errno);
}

int32_t OS_listenSocketListen(int fd, int backlog) {
  if (::listen(fd, backlog) != 0) return winsockOf(errno);
  // With nothing pending, accept4 on a blocking socket would stop the thread instead of answering
  // EAGAIN.
  return OS_socketSetNonBlocking(fd, true) == 0 ? 0 : OS_socketLastError();
}

int32_t OS_socketSetRecvBuffer(int fd, int bytes) {
  return ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0 ? 0 : winsockOf(errno);
}

uint16_t OS_socketLocalPort(int fd) {
  sockaddr_storage sa{};
  socklen_t length = sizeof sa;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &length) != 0) return 0;
  if (sa.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&sa)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&sa)->sin_port);
}

namespace {

void peerFrom(const sockaddr_storage& sa, OsSockAddr* peer) {
  *peer = OsSockAddr{};
  if (sa.ss_family == AF_INET6) {
    auto* s6 = reinterpret_cast<const sockaddr_in6*>(&sa);
    peer->family = 6;
    std::memcpy(peer->address, &s6->sin6_addr, 16);
    peer->port = ntohs(s6->sin6_port);
  } else {
    auto* s4 = reinterpret_cast<const sockaddr_in*>(&sa);
    peer->family = 4;
    std::memcpy(peer->address, &s4->sin_addr, 4);
    peer->port = ntohs(s4->sin_port);
  }
}

}  // namespace

int OS_socketAccept(int listenFd, OsSockAddr* peer, int32_t* error) {
  *error = 0;
  sockaddr_storage sa{};
  socklen_t length = sizeof sa;
  int fd;
  do {
    // On Linux an accepted socket does not inherit O_NONBLOCK from the listening one, so both
    // flags are asked for here.
    fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&sa), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // Nothing pending, or a connection the peer gave up before it was taken.
    if (errno == EAGAIN || errno == ECONNABORTED || errno == EPROTO) return -1;
    *error = winsockOf(errno);
    return -1;
  }
  // Descriptors 0 to 2 are the standard streams; with stdin closed, accept4 could answer 0, and
  // code using that stream would reach the connection. The duplicate gets the lowest free number
  // from 3 up.
  if (fd < 3) {
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    if (moved < 0) {
      *error = winsockOf(errno);
      return -1;
    }
    fd = moved;
  }
  // Each reply goes out as it is written; without this a kept connection waits
  // for the peer's delayed acknowledgement.
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (peer != nullptr) peerFrom(sa, peer);
  return fd;
}

bool OS_socketPeerAddress(int fd, OsSockAddr* peer) {
  sockaddr_storage sa{};
  socklen_t length = sizeof sa;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&sa), &length) != 0) return false;
  peerFrom(sa, peer);
  return true;
}

void OS_socketShutdownBoth(int fd) { ::shutdown(fd, SHUT_RDWR); }

int OS_pollSockets(OsPollEntry* entries, int count, int32_t timeoutMs) {
  thread_local std::vector<pollfd> fds;
  fds.resize(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    short events = static_cast<short>((entries[i].read ? POLLIN : 0) | (entries[i].write ? POLLOUT : 0));
    fds[static_cast<size_t>(i)] = pollfd{entries[i].fd, events, 0};
  }
  int n;
  do {
    n = ::poll(fds.data(), static_cast<nfds_t>(count), timeoutMs < 0 ? -1 : timeoutMs);
  } while (n < 0 && errno == EINTR);
  for (int i = 0; i < count; ++i) {
    // After a time-out or failure every flag is cleared, so no result of an earlier wait survives
    // in the entries.
    short r = n > 0 ? fds[static_cast<size_t>(i)].revents : 0;
    entries[i].readable = (r & POLLIN) != 0;
    entries[i].writable = (r & POLLOUT) != 0;
    // Hang-up and error are reported by poll even for an entry that asked for neither reading nor
    // writing.
    entries[i].hungUp = (r & POLLHUP) != 0;
    entries[i].failed = (r & (POLLERR | POLLNVAL)) != 0;
  }
  return n;
}

int OS_wakeCreate() { return ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

void OS_wakeRaise(int fd) {
  uint64_t one = 1;
  if (fd >= 0 && ::write(fd, &one, sizeof one) < 0) {
  }
}

// One read takes the whole count back to 0: after three raises it yields 3 and the descriptor is
// no longer readable. Without it the next wait would return at once.
void OS_wakeClear(int fd) {
  uint64_t value;
  if (fd >= 0 && ::read(fd, &value, sizeof value) < 0) {
  }
}
