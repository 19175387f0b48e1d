/*
 * Sends a single echo request and waits for its answer on the calling thread. The address is
 * parsed first, then a socket is opened, the eight-byte request is built and sent, and a poll loop
 * drops foreign packets until the matching reply or the deadline. Whichever step ends the call
 * records itself in the result's stage together with an error number. Calls share nothing but the
 * sequence counter, so several threads may ping at once.
 */
#include "platform/os_ping.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

// Winsock numbers of the errors a ping can meet.
int32_t wsaError(int error) {
  switch (error) {
    case EACCES:
    case EPERM: return 10013;
    // A send that outlasts SO_SNDTIMEO fails with EAGAIN, so it is reported as a timeout.
    case EAGAIN: return OS_WSAETIMEDOUT;
    case EINVAL: return 10022;
    case EMFILE: return 10024;
    case EMSGSIZE: return 10040;
    case EPROTONOSUPPORT: return 10043;
    case EAFNOSUPPORT: return 10047;
    case ENETDOWN: return 10050;
    case ENETUNREACH: return 10051;
    case ENOBUFS: return 10055;
    case ECONNREFUSED: return 10061;
    case EHOSTUNREACH: return 10065;
    // Unlisted errors keep their errno value on top of 10000: EPIPE, 32 on Linux, becomes 10032.
    default: return 10000 + error;
  }
}

// Internet checksum: adds big-endian 16-bit words, folds the carries back in and inverts. For
// identifier 0x1234 and sequence 1 the words 0800, 0000, 1234 and 0001 add up to 1A35, which gives
// E5CA. An odd last byte counts as the high half of a word.
uint16_t checksum(const uint8_t* data, size_t length) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < length; i += 2) sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
  if (length % 2 != 0) sum += static_cast<uint32_t>(data[length - 1] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

// Closes the descriptor on every return path. It must not be copied, or the same descriptor would
// be closed twice.
struct Socket {
  int fd = -1;
  bool datagram = false;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

// Atomic so that concurrent pings draw different numbers; after 65535 it wraps to 0.
std::atomic<uint16_t> nextSequence{1};

}  // namespace

PingResult OS_pingIpv4(const char* address, int32_t receiveTimeoutMs, int32_t sendTimeoutMs) {
  PingResult result{};
  in_addr target{};
  // Checked before any socket exists, so a bad address never costs a send.
  if (address == nullptr || ::inet_pton(AF_INET, address, &target) != 1 || target.s_addr == INADDR_BROADCAST) {
    result.stage = PingStage::Address;
    result.error = OS_PING_BAD_ADDRESS;
    return result;
  }
  Socket s;
  s.fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (s.fd < 0) {
    // The second socket call overwrites errno; if both fail, the error of the raw attempt is the
    // one reported.
    int rawError = errno;
    s.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    s.datagram = true;
    if (s.fd < 0) {
      result.stage = PingStage::Socket;
      result.error = wsaError(rawError);
      return result;
    }
  }
  // Splits milliseconds into seconds and microseconds: 1500 becomes 1 s and 500000 µs.
  timeval sendTimeout{sendTimeoutMs / 1000, (sendTimeoutMs % 1000) * 1000};
  ::setsockopt(s.fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);

  // Identifier from the process, sequence counting up: replies are matched on both.
  uint16_t identifier = static_cast<uint16_t>(::getpid() & 0xFFFF);
  uint16_t sequence = nextSequence.fetch_add(1);
  if (s.datagram) {
    // The kernel puts the socket's port into the identifier of a datagram echo.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::bind(s.fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    socklen_t length = sizeof local;
    if (::getsockname(s.fd, reinterpret_cast<sockaddr*>(&local), &length) == 0) identifier = ntohs(local.sin_port);
  }
  uint8_t request[8] = {8, 0, 0, 0, static_cast<uint8_t>(identifier >> 8), static_cast<uint8_t>(identifier),
                        static_cast<uint8_t>(sequence >> 8), static_cast<uint8_t>(sequence)};
  // The sum must be taken while bytes 2 and 3 are still zero, because they hold the checksum
  // itself.
  uint16_t sum = checksum(request, sizeof request);
  request[2] = static_cast<uint8_t>(sum >> 8);
  request[3] = static_cast<uint8_t>(sum);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr = target;
  if (::sendto(s.fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
    result.stage = PingStage::Send;
    result.error = wsaError(errno);
    return result;
  }

  // Fixed once, so unrelated packets cannot prolong the wait. With a timeout of 0 or less the
  // request is still sent, but the loop ends at once with a timeout.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(receiveTimeoutMs);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{s.fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      result.stage = PingStage::Receive;
      result.error = wsaError(errno);
      return result;
    }
    if (ready == 0) break;
    uint8_t packet[128];
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    ssize_t n = ::recvfrom(s.fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n < 0) {
      // Nothing was read, so poll again with whatever time is left.
      if (errno == EINTR || errno == EAGAIN) continue;
      result.stage = PingStage::Receive;
      result.error = wsaError(errno);
      return result;
    }
    size_t offset = 0;
    if (!s.datagram) {
      if (n < 20) continue;
      // A raw socket delivers the IP header too. Its low nibble counts 32-bit words: 0x45 gives 5
      // * 4 = 20 bytes to skip. A datagram socket starts directly at the ICMP header.
      offset = static_cast<size_t>(packet[0] & 0x0F) * 4;
    }
    if (static_cast<size_t>(n) < offset + 8 || from.sin_addr.s_addr != target.s_addr) continue;
    const uint8_t* icmp = packet + offset;
    uint16_t replyId = static_cast<uint16_t>(icmp[4] << 8 | icmp[5]);
    uint16_t replySeq = static_cast<uint16_t>(icmp[6] << 8 | icmp[7]);
    // A raw socket sees other ICMP traffic of the host as well, hence the test for type 0, echo
    // reply. The identifier is not compared for datagram sockets, where the kernel sets it and
    // delivers by it.
    if (icmp[0] != 0 || replySeq != sequence || (!s.datagram && replyId != identifier)) continue;
    result.stage = PingStage::Done;
    result.type = icmp[0];
    result.code = icmp[1];
    result.checksum = static_cast<uint16_t>(icmp[2] << 8 | icmp[3]);
    result.identifier = replyId;
    result.sequence = replySeq;
    return result;
  }
  result.stage = PingStage::Receive;
  result.error = OS_WSAETIMEDOUT;
  return result;
}
