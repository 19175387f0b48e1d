/*
 * Wraps the socket calls for IPv4 datagrams and turns each errno into a Winsock number. Addresses
 * pass through unchanged in network byte order, while ports are in host order on the caller's
 * side.
 */
#include "platform/os_datagram.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

int32_t OS_datagramSetBroadcast(int fd, bool on) {
  int value = on ? 1 : 0;
  if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &value, sizeof value) == 0) return 0;
  int32_t code = OS_winsockFromErrno(errno);
  // An errno mapped to 0 would read as success, hence -1.
  return code != 0 ? code : -1;
}

int OS_datagramSendTo(int fd, const void* data, int length, const OsSockAddr& to, int32_t* error) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(to.port);
  std::memcpy(&a.sin_addr, to.address, 4);
  ssize_t n = ::sendto(fd, data, static_cast<size_t>(length), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&a), sizeof a);
  if (n >= 0) return static_cast<int>(n);
  if (error != nullptr) *error = OS_winsockFromErrno(errno);
  return -1;
}

int OS_datagramReceive(int fd, void* buffer, int size, int* fullLength, OsSockAddr* from, int32_t* error) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  // MSG_TRUNC: the answer is the datagram's real length, also when it was cut.
  ssize_t got = ::recvfrom(fd, buffer, static_cast<size_t>(size), MSG_DONTWAIT | MSG_TRUNC, reinterpret_cast<sockaddr*>(&a), &n);
  if (got < 0) {
    // An empty queue is no failure: *error stays untouched.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    if (error != nullptr) *error = OS_winsockFromErrno(errno);
    return -1;
  }
  // With a 512-byte buffer, a 1500-byte datagram gives 1500 here, so a value above size means cut
  // data. An empty datagram gives 0 and still returns 1.
  if (fullLength != nullptr) *fullLength = static_cast<int>(got);
  if (from != nullptr) {
    *from = OsSockAddr{};
    from->family = 4;
    std::memcpy(from->address, &a.sin_addr, 4);
    from->port = ntohs(a.sin_port);
  }
  return 1;
}
