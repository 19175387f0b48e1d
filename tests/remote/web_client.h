#pragma once
// A raw HTTP client for the server tests: plain sockets on loopback, bounded waits.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>

namespace webtest {

// A port nothing listens on, on both families, kept for this test process until it
// ends. It lies below the range the kernel hands out for outgoing connections and for
// servers that listen on port 0 (the simulators): a port of that range could be taken
// by any of them between this look-up and the server's bind, on a machine running many
// tests at once. A name in the abstract socket namespace, bound for the rest of the
// process, keeps the other test processes off the port.
inline uint16_t freePort() {
  static std::mt19937 pick(std::random_device{}());
  int ephemeral = 32768;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> ephemeral;
  const int first = 10000, last = std::max(ephemeral, first + 1000) - 1;
  for (;;) {
    const auto port = static_cast<uint16_t>(std::uniform_int_distribution<int>(first, last)(pick));
    int claim = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un name{};
    name.sun_family = AF_UNIX;
    const std::string tag = "lumaview-test-port-" + std::to_string(port);
    std::memcpy(name.sun_path + 1, tag.data(), tag.size());
    if (::bind(claim, reinterpret_cast<sockaddr*>(&name),
               static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + tag.size())) != 0) {
      ::close(claim);  // another test process holds it
      continue;
    }
    int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int off = 0;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    const bool unused = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    if (unused) return port;  // the claim stays open until the process ends
    ::close(claim);
  }
}

// Takes the port on both families (an IPv6 socket that also takes IPv4), as
// another program would; answers the socket (close it to let go), -1 on failure.
inline int holdPort(uint16_t port) {
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int off = 0;
  ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

class Client {
 public:
  // family 4 or 6; `from` binds the client to a local IPv4 address first.
  Client(uint16_t port, int family = 4, const char* from = nullptr) {
    if (family == 6) {
      fd_ = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_port = htons(port);
      a.sin6_addr = in6addr_loopback;
      connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    } else {
      fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (from != nullptr) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
      }
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
  }
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  bool connected() const { return connected_; }
  int fd() const { return fd_; }
  void setReceiveBuffer(int bytes) { ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes); }
  bool send(const std::string& text) {
    return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
  // One reply: the head and a body of its Content-Length; empty when the server
  // closed first or nothing came within `seconds`.
  std::string reply(int seconds = 10) {
    std::string text;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
      size_t head = buffer_.find("\r\n\r\n");
      if (head != std::string::npos) {
        size_t length = 0;
        size_t at = buffer_.find("Content-Length: ");
        if (at != std::string::npos && at < head) length = std::stoul(buffer_.substr(at + 16, 20));
        if (buffer_.size() >= head + 4 + length) {
          text = buffer_.substr(0, head + 4 + length);
          buffer_.erase(0, head + 4 + length);
          return text;
        }
      }
      if (!readSome(end)) return text;
    }
  }
  // One reply as reply() does, or when the server closes first, what came of it.
  std::string replyOrCut(int seconds = 10) {
    std::string whole = reply(seconds);
    if (!whole.empty()) return whole;
    std::string cut;
    cut.swap(buffer_);
    return cut;
  }
  // True when the server closed the connection within `seconds` (data that still
  // comes is dropped).
  bool closedByServer(int seconds = 10) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (readSome(end)) buffer_.clear();
    return eof_;
  }

 private:
  bool readSome(std::chrono::steady_clock::time_point end) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  bool eof_ = false;
  std::string buffer_;
};

// Waits (bounded) until the condition holds.
template <class Condition>
bool waitUntil(Condition condition, int seconds = 10) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace webtest
