// The slow link of tests/sim (slow_link.py) that the slow-link tests ride: a reply on
// a kept-alive connection that stood idle comes at the link's rate, not in a burst
// from credit the idle time saved up. A test paced through it measures the link.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "net/net_peers.h"
#include "support/test_support.h"

namespace nettest {
namespace {

constexpr int kReplyBytes = 8000;
constexpr int kRate = 4000;  // bytes per second: a reply takes 2 s

// A server of one connection that answers each byte it receives with kReplyBytes.
class ReplyServer {
 public:
  ReplyServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_, 1);
    socklen_t n = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      int c = ::accept(listener_, nullptr, nullptr);
      const std::string reply(kReplyBytes, 'x');
      char byte;
      while (c >= 0 && ::recv(c, &byte, 1, 0) == 1) ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      if (c >= 0) ::close(c);
    });
  }
  ~ReplyServer() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

// Seconds until the whole reply to one request came.
double askOnce(int fd) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(::send(fd, "?", 1, MSG_NOSIGNAL), 1);
  int got = 0;
  char buffer[4096];
  while (got < kReplyBytes) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    got += static_cast<int>(n);
  }
  EXPECT_EQ(got, kReplyBytes);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(SlowLink, AnIdleKeptAliveConnectionGetsNoCredit) {
  ReplyServer server;
  lvtest::TempDir dir;
  ChildProcess link({lvtest::fileExists("/usr/bin/python3") ? "/usr/bin/python3" : "python3",
                     lvtest::sourceDir() + "/tests/sim/slow_link.py", dir.file("port"),
                     std::to_string(server.port()), std::to_string(kRate)});
  const int port = std::atoi(waitForFile(dir.file("port")).c_str());
  ASSERT_GT(port, 0);
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const double first = askOnce(fd);
  // Idle longer than a reply takes: a link that kept its pace clock running would
  // send the next reply at once.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const double second = askOnce(fd);
  ::close(fd);
  // At most a tenth of a second's share goes ahead of the pace.
  const double paced = static_cast<double>(kReplyBytes) / kRate - 0.2;
  EXPECT_GE(first, paced);
  EXPECT_GE(second, paced) << "the reply after the idle time came in a burst";
}

}  // namespace
}  // namespace nettest
