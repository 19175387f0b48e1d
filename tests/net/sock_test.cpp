// Socket layer: connects with time-out and abort, receives and sends with waits.
#include <fcntl.h>
#include <sys/resource.h>

#include <atomic>
#include <thread>

#include "net/net_test_support.h"
#include "net/sock.h"

namespace {

using nettest::LoopbackListener;

// The family is the socket layer's own 4 for IPv4, the number OS_socketCreate(4) takes, not the
// system's AF_INET.
OsSockAddr loopback(uint16_t port) {
  OsSockAddr a{.family = 4, .address = {127, 0, 0, 1}, .port = port};
  return a;
}

class SockTest : public nettest::NetTest {};

// Both ways to connect are tried against a port without a listener. SOCK_connect must leave the
// Winsock number (10061) in sockLastError and log one error line; SRVR_connectIpv4 must also name
// the host and port in the log.
TEST_F(SockTest, RefusedConnectReportsTheRefusalOnce) {
  int fd = OS_socketCreate(4);
  ASSERT_GT(fd, 2);
  EXPECT_EQ(SOCK_connect(fd, loopback(nettest::closedPort())), -1);
  EXPECT_EQ(sockLastError, wsa::ConnRefused);
  // Counted before the second connect below, which writes to the log as well.
  EXPECT_EQ(errorLines(), 1);
  EXPECT_NE(logText().find("Error 10061: "), std::string::npos);
  OS_socketClose(fd);

  uint16_t port = nettest::closedPort();
  EXPECT_EQ(SRVR_connectIpv4(nettest::loopbackAddress(), port), -1);
  EXPECT_EQ(sockLastError, wsa::ConnRefused);
  EXPECT_NE(logText().find("Failed to connect on '127.0.0.1:" + std::to_string(port) + "'"), std::string::npos);
}

// A listener that never accepts and has a queue of one: later connects hang.
struct FullQueue {
  // The argument is the backlog: with 0 the kernel still queues one connection.
  LoopbackListener listener{0};
  // Connections that did get in. They stay open while the test runs, and the destructor closes
  // them before the listener member goes.
  std::vector<SocketHandle> held;
  ~FullQueue() {
    for (SocketHandle s : held) OS_socketClose(s);
  }
};

TEST_F(SockTest, Ipv6ConnectsAndNamesTheHostWhenRefused) {
  int listener = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  socklen_t n = sizeof a;
  // Port 0 lets the kernel choose; getsockname below reads the choice back. A host without ::1
  // skips the test instead of failing it.
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 4) != 0) {
    if (listener >= 0) ::close(listener);
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n);
  uint16_t port = ntohs(a.sin6_port);
  const uint8_t* address = a.sin6_addr.s6_addr;
  SocketHandle s = OpenSocket6("[::1]", port, address);
  EXPECT_GT(s, 0);
  if (s > 0) SOCK_close(s);
  ::close(listener);

  // The listener is closed by now, so the same port refuses. "plc6" needs no name lookup: the
  // connect goes to the address bytes, and the name turns up in the message.
  EXPECT_EQ(OpenSocket6("plc6", port, address), -1);
  EXPECT_EQ(sockLastError, wsa::ConnRefused);
  EXPECT_NE(logText().find("OpenSocket6: Failed to connect on 'plc6'"), std::string::npos);
}

TEST_F(SockTest, FullAcceptQueueTimesOut) {
  cfg.conTimeoutMs = 200;
  FullQueue queue;
  SocketHandle s = 0;
  // The loop ends at the first connect that fails. If all eight succeeded, s would still hold the
  // last handle and the assertion below would stop the test.
  for (int i = 0; i < 8 && (s = SRVR_connectIpv4(nettest::loopbackAddress(), queue.listener.port())) >= 0; ++i)
    queue.held.push_back(s);
  ASSERT_EQ(s, -1) << "the queue never filled";
  EXPECT_EQ(sockLastError, wsa::TimedOut);
}

TEST_F(SockTest, AbortFromAnotherThreadEndsTheWait) {
  FullQueue queue;
  // Short only while the queue fills, since the connect that finds it full has to wait out this
  // time.
  cfg.conTimeoutMs = 200;
  SocketHandle s;
  while ((s = SRVR_connectIpv4(nettest::loopbackAddress(), queue.listener.port())) >= 0 && queue.held.size() < 8)
    queue.held.push_back(s);
  cfg.conTimeoutMs = 10000;  // an abort that does not arrive shows as 10060
  // Taken after the filling, whose last connect timed out and may have logged an error of its own.
  int errorsBefore = errorLines();

  std::atomic<bool> stop{false};
  // The abort must not come before the connect waits, so this thread spins until sockConnecting is
  // set. The stop flag lets it end, and join return, if the connect comes back without the thread
  // having seen that.
  std::thread window([&] {
    while (!stop && sockConnecting == 0) std::this_thread::yield();
    SOCK_abortConnect();
  });
  int fd = OS_socketCreate(4);
  int result = SOCK_connect(fd, loopback(queue.listener.port()));
  stop = true;
  window.join();
  OS_socketClose(fd);
  EXPECT_EQ(result, -1);
  // A user abort leaves -1 here, where a wait that ran out leaves 10060, so callers can tell the
  // two apart.
  EXPECT_EQ(sockLastError, -1) << "a user abort, not a time-out";
  EXPECT_EQ(sockConnecting, 0);
  EXPECT_EQ(errorLines(), errorsBefore) << "an abort is not reported by the socket layer";
}

// SOCK_recv returns 0 for a silent peer and for a closed one alike. Only the error value separates
// them: TimedOut for silence, 0 for an orderly close.
TEST_F(SockTest, ReceiveTellsClosedPeerFromSilentPeer) {
  cfg.rcvTimeoutMs = 100;
  LoopbackListener listener;
  SocketHandle s = SRVR_connectIpv4(nettest::loopbackAddress(), listener.port());
  ASSERT_GT(s, 0);
  int peer = listener.accept();
  char buffer[16];
  // Starts at a value none of the checks expects, so a call that leaves it unset shows.
  int error = -5;

  EXPECT_EQ(SOCK_recv(s, buffer, sizeof buffer, &error), 0);
  EXPECT_EQ(error, wsa::TimedOut) << "silent peer";

  ASSERT_EQ(::send(peer, "abc", 3, 0), 3);
  EXPECT_EQ(SOCK_recv(s, buffer, sizeof buffer, &error), 3);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(SOCK_recv(s, buffer, 0, &error), 0) << "no room, no wait";

  ::shutdown(peer, SHUT_WR);
  EXPECT_EQ(SOCK_recv(s, buffer, sizeof buffer, &error), 0);
  EXPECT_EQ(error, 0) << "closed peer";
  EXPECT_EQ(SOCK_close(s), 1);
}

// SOCK_send must return only when all 8,388,608 bytes are handed over, waiting whenever the
// kernel's buffers are full.
TEST_F(SockTest, LargeSendWaitsForTheReader) {
  LoopbackListener listener;
  SocketHandle s = SRVR_connectIpv4(nettest::loopbackAddress(), listener.port());
  ASSERT_GT(s, 0);
  int peer = listener.accept();
  std::string data(8 << 20, '\0');
  // The bytes run through all 256 values before they repeat, because 7 is odd; a lost or swapped
  // piece then shows, unless the shift is a multiple of 256.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  std::string got;
  // Reads in parallel, since a sender waiting for room would otherwise wait for a reader that has
  // not started.
  std::thread reader([&] {
    char buffer[65536];
    ssize_t n;
    while (got.size() < data.size() && (n = ::recv(peer, buffer, sizeof buffer, 0)) > 0) got.append(buffer, n);
  });
  int error = -5;
  int sent = SOCK_send(s, data.data(), static_cast<int>(data.size()), &error);
  reader.join();
  EXPECT_EQ(sent, static_cast<int>(data.size()));
  EXPECT_EQ(error, 0);
  // Compared as a bool, so that a failure does not print both 8 MiB strings.
  EXPECT_TRUE(got == data);
  EXPECT_EQ(SOCK_send(s, data.data(), 0, &error), 0);
  SOCK_close(s);
}

// A write to a reset connection raises SIGPIPE unless it is suppressed, and that would end the
// whole test program, not just this test.
TEST_F(SockTest, SendToResetPeerFailsWithoutSignal) {
  LoopbackListener listener;
  SocketHandle s = SRVR_connectIpv4(nettest::loopbackAddress(), listener.port());
  ASSERT_GT(s, 0);
  int peer = listener.accept();
  // Linger on with zero seconds makes close drop the connection with a reset instead of the usual
  // orderly end.
  linger hard{1, 0};
  ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ::shutdown(peer, SHUT_RDWR);
  ::close(peer);
  std::string data(1 << 20, 'x');
  int error = 0;
  int result = 0;
  // A first send may still be accepted before the reset is noticed, so up to four are tried,
  // stopping at the first error.
  for (int i = 0; i < 4 && error == 0; ++i) result = SOCK_send(s, data.data(), static_cast<int>(data.size()), &error);
  EXPECT_LT(result, static_cast<int>(data.size()));
  EXPECT_EQ(error, wsa::ConnReset);
  SOCK_close(s);
}

// An fd_set holds descriptors below 1024 only, so a wait built on select would fail for this
// socket.
TEST_F(SockTest, SocketAboveDescriptor1024Works) {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_max < 1200) GTEST_SKIP() << "descriptor limit too low";
  rlimit raised = limit;
  // Raises the soft limit to at least 1200 and never lowers it: 1024 becomes 1200, 4096 stays.
  raised.rlim_cur = std::max<rlim_t>(limit.rlim_cur, 1200);
  ::setrlimit(RLIMIT_NOFILE, &raised);
  std::vector<int> filler;
  int fd;
  while ((fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0 && fd < 1030) filler.push_back(fd);
  // The descriptor that ended the loop, 1030 or higher, was not stored there. As the system hands
  // out the lowest free number, the sockets opened next lie above it.
  if (fd >= 0) filler.push_back(fd);

  LoopbackListener listener;
  SocketHandle s = SRVR_connectIpv4(nettest::loopbackAddress(), listener.port());
  int peer = listener.accept();
  EXPECT_GT(s, 1024);
  int error = 0;
  EXPECT_EQ(SOCK_send(s, "ping", 4, &error), 4);
  char buffer[8];
  ASSERT_EQ(::recv(peer, buffer, sizeof buffer, 0), 4);
  ::send(peer, "pong", 4, 0);
  EXPECT_EQ(SOCK_recv(s, buffer, sizeof buffer, &error), 4);
  SOCK_close(s);
  for (int f : filler) ::close(f);
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

TEST_F(SockTest, SocketTimeoutsAreSetAndReadBack) {
  int fd = OS_socketCreate(4);
  EXPECT_EQ(WEB_setSocketTimeouts(fd, 1500, 2500), 1);
  EXPECT_EQ(OS_socketGetRecvTimeout(fd), 1500);
  EXPECT_EQ(OS_socketGetSendTimeout(fd), 2500);
  // For the socket option itself a zero time would mean waiting for ever, so 0 must not be passed
  // through.
  EXPECT_EQ(WEB_setSocketTimeouts(fd, 0, 700), 1);
  EXPECT_EQ(OS_socketGetRecvTimeout(fd), 1500) << "0 leaves it unchanged";
  EXPECT_EQ(WEB_setSocketTimeouts(-1, 100, 0), 0) << "a bad socket is reported";
  OS_socketClose(fd);
}

TEST_F(SockTest, StatisticsEveryFiftiethCallFromLevelThree) {
  // The same figures again are counted, not written again.
  auto statLines = [this] { return timesLogged("rcv: "); };
  cfg.httpd_debug_level = 2;
  SOCK_logStats();
  EXPECT_EQ(statLines(), 0u);
  // Starts the count afresh, so that the call made at level 2 does not shift which calls write.
  SOCK_reset();
  cfg.httpd_debug_level = 3;
  for (int call = 1; call <= 101; ++call) SOCK_logStats();
  EXPECT_EQ(statLines(), 3u) << "calls 1, 51 and 101";
  EXPECT_NE(logText().find("snd: 0, lucky: 0, failed: 0, loop: 0\n"), std::string::npos);
}

// A zero in the configuration counts as not set; it means neither no wait nor an endless one.
TEST_F(SockTest, TimeoutsFallBackToTenSeconds) {
  cfg.conTimeoutMs = cfg.rcvTimeoutMs = cfg.sndTimeoutMs = 0;
  EXPECT_EQ(SOCK_connectTimeoutMs(), 10000);
  EXPECT_EQ(SOCK_recvTimeoutMs(), 10000);
  EXPECT_EQ(SOCK_sendTimeoutMs(), 10000);
}

}  // namespace
