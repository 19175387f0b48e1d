/*
 * Connects, receives, sends and closes TCP sockets with bounded waits on top of the platform's
 * socket calls. The two connectors create a socket, set its options and connect it; the connect
 * leaves it non-blocking, so receive and send first try the system call and wait for readiness
 * only when it yields nothing. Connects report their reason in sockLastError, while receive and
 * send report theirs through the caller's error pointer. Another thread can end a connect wait
 * through sockConnecting and sockUserAbort, and the shared counters are printed as sockets close.
 */
#include "net/sock.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/clock.h"
#include "core/config_record.h"
#include "core/log.h"
#include "net/net_hooks.h"
#include "net/srvr_host.h"

std::atomic<int32_t> sockLastError{0};
std::atomic<SocketHandle> sockConnecting{0};
std::atomic<int32_t> sockUserAbort{0};
std::atomic<int32_t> sockRecvErrno{0};
SockCounters sockCounters{};

namespace {

constexpr int32_t kDefaultTimeoutMs = 10000;
constexpr int kLingerSeconds = 1;
constexpr int kSendBufferBytes = 2800000;
constexpr uint32_t kExceptMessageLimit = 100;
constexpr uint32_t kStatsEvery = 50;

// Zero and negative settings both fall back to the default, so no wait gets a time-out below 1 ms
// from here.
int32_t effective(int32_t ms) { return ms > 0 ? ms : kDefaultTimeoutMs; }

// Waits for a socket that must become ready in one direction.
int waitFor(SocketHandle socket, bool read, int32_t timeoutMs, OsSocketReady* ready) {
  // Exactly one direction is asked for: `read` false means waiting until the socket can be
  // written.
  return OS_socketWait(socket, read, !read, timeoutMs, false, ready);
}

}  // namespace

// The settings are read at each call, so a changed time-out holds from the next wait on.
int32_t SOCK_connectTimeoutMs() { return effective(cfg.conTimeoutMs); }
int32_t SOCK_recvTimeoutMs() { return effective(cfg.rcvTimeoutMs); }
int32_t SOCK_sendTimeoutMs() { return effective(cfg.sndTimeoutMs); }

int32_t SOCK_connectError(SocketHandle socket, const OsSockAddr& address, int32_t exceptionalError) {
  sockLastError = 0;
  OS_socketSetNonBlocking(socket, true);
  if (OS_socketConnect(socket, address) == 0) return 0;
  int32_t error = OS_socketLastError();
  // A connect under way is no failure. Cleared here, `error` is nonzero after this line only when
  // the connect failed at once.
  if (error == wsa::WouldBlock || error == wsa::InProgress) error = 0;
  sockLastError = error;

  // The abort flag and signal are cleared before the socket is published, so an
  // abort that sees the socket always reaches this wait.
  sockUserAbort = 0;
  OS_clearConnectAbort();
  sockConnecting = socket;
  OsSocketReady ready{};
  int result = OS_socketWait(socket, true, true, SOCK_connectTimeoutMs(), true, &ready);
  // Withdrawn as soon as the wait ends: a later SOCK_abortConnect finds 0 and does nothing.
  sockConnecting = 0;
  // An abort wins over the wait's result, even when the connection came up in the same moment.
  if (sockUserAbort != 0) {
    sockLastError = -1;
    return -1;
  }
  if (result == 0) {
    error = wsa::TimedOut;
  } else if (result < 0) {
    error = OS_socketLastError();
  } else {
    int32_t immediate = error;
    // The weakest reason comes first and stronger ones replace it. With exceptionalError -1 and a
    // pending error of 10061 the answer is 10061; with nothing pending and no immediate error it
    // stays -1.
    error = ready.exceptional ? exceptionalError : 0;
    // On Linux a refused connect shows as an error state too; its reason decides.
    int32_t pending = OS_socketPendingError(socket);
    if (pending != 0) error = pending;
    // A connect that failed at once has nothing left in SO_ERROR.
    else if (immediate != 0) error = immediate;
  }
  sockLastError = error;
  return error;
}

int SOCK_connect(SocketHandle socket, const OsSockAddr& address) {
  int32_t error = SOCK_connectError(socket, address, -1);
  // An abort was asked for and is not logged as an error, though the caller still gets -1.
  if (error != 0 && error != wsa::WouldBlock && sockUserAbort == 0)
    LOG_error(error, "%s\n", OS_formatSystemError(error).c_str());
  return error == 0 ? 0 : -1;
}

int SOCK_recv(SocketHandle socket, void* buffer, int size, int* error) {
  return SOCK_recvWithin(socket, buffer, size, SOCK_recvTimeoutMs(), error);
}

int SOCK_recvWithin(SocketHandle socket, void* buffer, int size, int32_t waitMs, int* error) {
  // This return leaves *error untouched, so a caller must not read it after asking for no bytes.
  if (size <= 0) return 0;
  ++sockCounters.recvCalls;
  *error = 0;
  int n = OS_socketRecv(socket, buffer, size);
  if (n > 0) {
    ++sockCounters.recvLucky;
    return n;
  }
  if (n < 0) {
    int32_t e = OS_socketLastError();
    // WouldBlock leaves *error at 0, which leads past the failure return below and into the wait.
    if (e != wsa::WouldBlock) *error = e;
  } else {
    // A blocking socket that read 0 bytes: the peer closed.
    return 0;
  }
  if (*error != 0) {
    ++sockCounters.recvFailed;
    return -1;
  }
  OsSocketReady ready{};
  int result = waitFor(socket, true, waitMs, &ready);
  if (result == 0) {
    *error = wsa::TimedOut;
    // A time-out is not counted in recvFailed; *error alone tells it from a peer that closed.
    return 0;
  }
  if (result < 0) {
    ++sockCounters.recvFailed;
    *error = OS_socketLastError() != 0 ? OS_socketLastError() : -1;
    return -1;
  }
  if (ready.readable) {
    n = OS_socketRecv(socket, buffer, size);
    if (n < 0) {
      ++sockCounters.recvFailed;
      *error = OS_socketLastError();
      return -1;
    }
    int32_t pending = OS_socketPendingError(socket);
    if (pending != 0) {
      *error = pending;
      return -1;
    }
    // May be 0: the peer closed during the wait, and *error is still 0.
    return n;
  }
  ++sockCounters.recvFailed;
  *error = -1;
  if (sockCounters.exceptFailures++ < kExceptMessageLimit)
    LOG_print(0, " recv() failed in select(), errno: %d\n", static_cast<int>(sockRecvErrno));
  return -1;
}

namespace {

// Each wait of a send takes up to waitMs; with `wholeBudget` all waits of the call
// together take no longer, so a peer that reads a little at a time cannot hold it.
int sendLoop(SocketHandle socket, const void* data, int length, int32_t waitMs, bool wholeBudget, int* error) {
  *error = 0;
  // Taken before the first send, so the time that attempt needs counts against a whole-call
  // budget.
  const int64_t end = CLK_tickMs() + waitMs;
  if (length < 1) return 0;
  ++sockCounters.sendCalls;
  const char* bytes = static_cast<const char*>(data);
  int sent = OS_socketSend(socket, bytes, length);
  if (sent < 1) {
    if (sent < 0 && OS_socketLastError() != wsa::WouldBlock) {
      // A socket that fails before anything went out (reset, closed peer).
      ++sockCounters.sendFailed;
      *error = OS_socketLastError();
      return -1;
    }
    // Turns a -1 into 0, because `sent` is the offset into the data for the next piece.
    sent = 0;
  }
  if (sent == length) ++sockCounters.sendLucky;
  while (sent < length) {
    // Checked before each wait: an error here gives the count sent so far, which may be 0.
    int32_t pending = OS_socketPendingError(socket);
    if (pending != 0) {
      *error = pending;
      return sent;
    }
    ++sockCounters.sendLoops;
    OsSocketReady ready{};
    int32_t wait = waitMs;
    // What is left of the budget: with waitMs 500 and 180 ms gone, this wait gets 320. Once it is
    // used up the value is 0, and the next line takes the time-out path without waiting.
    if (wholeBudget) wait = static_cast<int32_t>(std::max<int64_t>(0, end - CLK_tickMs()));
    int result = wait > 0 || !wholeBudget ? waitFor(socket, false, wait, &ready) : 0;
    if (result == 0) {
      *error = wsa::TimedOut;
      // Earlier pieces may already have gone out, so 0 does not mean that the peer received
      // nothing.
      return 0;
    }
    if (result < 0) {
      ++sockCounters.sendFailed;
      *error = OS_socketLastError() != 0 ? OS_socketLastError() : -1;
      return -1;
    }
    // When the socket is writable as well, the send below is left to find the actual error.
    if (ready.exceptional && !ready.writable) {
      ++sockCounters.sendFailed;
      *error = -1;
      return -1;
    }
    // A result of 0 or WouldBlock changes nothing and goes round to another wait.
    int n = OS_socketSend(socket, bytes + sent, length - sent);
    if (n > 0) {
      sent += n;
    } else if (n < 0 && OS_socketLastError() != wsa::WouldBlock) {
      ++sockCounters.sendFailed;
      *error = OS_socketLastError();
      return -1;
    }
  }
  return sent;
}

}  // namespace

int SOCK_send(SocketHandle socket, const void* data, int length, int* error) {
  // The time-out starts anew for each wait: at 10000 ms, a send that needs three waits can take
  // nearly 30 s.
  return sendLoop(socket, data, length, SOCK_sendTimeoutMs(), false, error);
}

int SOCK_sendWithin(SocketHandle socket, const void* data, int length, int32_t waitMs, int* error) {
  return sendLoop(socket, data, length, waitMs, true, error);
}

int SOCK_close(SocketHandle socket) {
  SOCK_logStats();
  if (OS_socketShutdownSend(socket) != 0) {
    OS_socketClose(socket);
    return 1;
  }
  // Closing with unread input can make TCP reset the connection, and the peer may then lose data
  // still on its way. A blocking socket stays in this loop until the peer closes or the receive
  // fails.
  char scratch[1024];
  // Drain what the peer still sends; a non-blocking socket stops when nothing is pending.
  while (OS_socketRecv(socket, scratch, sizeof scratch) > 0) {
  }
  return OS_socketClose(socket) == 0 ? 1 : 0;
}

void SOCK_logStats() {
  // Counts calls even when the debug level keeps them silent. Calls 0, 50, 100 and so on are the
  // ones that may print.
  uint32_t call = sockCounters.statsCalls++;
  if (call % kStatsEvery != 0 || cfg.httpd_debug_level < 3) return;
  LOG_print(0, "%s\n",
            ("rcv: " + std::to_string(sockCounters.recvCalls.load()) + ", lucky: " +
             std::to_string(sockCounters.recvLucky.load()) + ", failed: " + std::to_string(sockCounters.recvFailed.load()))
                .c_str());
  LOG_print(0, "%s\n",
            ("snd: " + std::to_string(sockCounters.sendCalls.load()) + ", lucky: " +
             std::to_string(sockCounters.sendLucky.load()) + ", failed: " + std::to_string(sockCounters.sendFailed.load()) +
             ", loop: " + std::to_string(sockCounters.sendLoops.load()) + "\n")
                .c_str());
}

void SOCK_abortConnect() {
  if (sockConnecting == 0) return;
  // The flag is set before the signal, so the woken connect finds it and answers -1.
  sockUserAbort = 1;
  OS_signalConnectAbort();
}

void OpenSocket(SocketHandle socket) {
  // The options are independent: one that fails is logged and the next is still tried.
  if (OS_socketSetLinger(socket, true, kLingerSeconds) != 0)
    LOG_print(0, "OpenSocket: Unable to set SO_LINGER!\n Error: %d\n", OS_socketLastError());
  if (OS_socketSetKeepAlive(socket, cfg.keep_alive != 0) != 0)
    LOG_print(0, "OpenSocket: Unable to set SO_KEEPALIVE!\n Error: %d\n", OS_socketLastError());
  if (OS_socketSetSendBuffer(socket, kSendBufferBytes) != 0)
    LOG_print(0, "OpenSocket: Unable to set SO_SNDBUF!\n Error: %d\n", OS_socketLastError());
}

SocketHandle SRVR_connectIpv4(uint32_t address, uint16_t port) {
  NET_hooks().initKeepAliveClient();
  SocketHandle socket = OS_socketCreate(4);
  if (socket < 0) {
    // Saved before logging, since later system calls may replace the last error.
    sockLastError = OS_socketLastError();
    LOG_error(sockLastError, "OpenSocket: Failed to create a SOCK_STREAM of AF_INET\n");
    return -1;
  }
  OpenSocket(socket);
  OsSockAddr target{.family = 4, .address = {}, .port = port};
  // Copied as bytes, because the address is already in network order.
  std::memcpy(target.address, &address, 4);
  if (SOCK_connect(socket, target) != 0) {
    std::string where = OS_formatAddress(4, target.address) + ":" + std::to_string(port);
    LOG_error(sockLastError, "Failed to connect on '%s'\n", where.c_str());
    // The socket belongs to this function until it is returned; after a failed connect it must be
    // closed here or the handle leaks.
    SOCK_close(socket);
    return -1;
  }
  return socket;
}

SocketHandle OpenSocket6(const char* host, uint16_t port, const uint8_t address[16]) {
  NET_hooks().initKeepAliveClient();
  SocketHandle socket = OS_socketCreate(6);
  if (socket < 0) {
    sockLastError = OS_socketLastError();
    LOG_error(sockLastError, "OpenSocket6: Failed to create a SOCK_STREAM of AF_INET6\n");
    return -1;
  }
  OpenSocket(socket);
  OsSockAddr target{.family = 6, .address = {}, .port = port};
  std::memcpy(target.address, address, 16);
  // Non-blocking inside, so the wait is bounded by the connect time-out and abortable.
  if (SOCK_connect(socket, target) != 0) {
    // The host text serves only the message; the connection goes to `address`, of which 16 bytes
    // are read.
    const char* name = host != nullptr && host[0] != '\0' ? host : SRVR_currentHostText();
    LOG_error(sockLastError, "OpenSocket6: Failed to connect on '%s'\n", name);
    SOCK_close(socket);
    return -1;
  }
  return socket;
}

// Only stores values: a connect still waiting is not woken, and with sockConnecting at 0 it could
// no longer be aborted.
void SOCK_reset() {
  sockLastError = 0;
  sockConnecting = 0;
  sockUserAbort = 0;
  sockRecvErrno = 0;
  sockCounters.recvCalls = sockCounters.recvLucky = sockCounters.recvFailed = 0;
  sockCounters.sendCalls = sockCounters.sendLucky = sockCounters.sendFailed = sockCounters.sendLoops = 0;
  sockCounters.statsCalls = 0;
  sockCounters.exceptFailures = 0;
}
