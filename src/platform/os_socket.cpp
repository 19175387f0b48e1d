/*
 * Wraps POSIX sockets, name resolution and address text, and turns the errno of a failed call into
 * a Winsock number, which most functions leave in a per-thread variable. A non-blocking client
 * creates a socket, sets its options, starts the connect, waits in OS_socketWait, asks
 * OS_socketPendingError for the outcome and then sends and receives. The wait polls the socket
 * beside one process-wide eventfd, through which another thread can abort it, and may run a
 * per-thread hook between slices. An abort stays signalled until it is cleared, so the clearing
 * has to come before the wait it must not end.
 */
#include "platform/os_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <mutex>

#include "core/log.h"

namespace {

// Success does not reset this, so it means something only right after a call of the same thread
// has failed.
thread_local int32_t lastSocketError = 0;

// Takes errno as an argument because a later system call could overwrite it; the fixed -1 lets
// callers write "return failWith(errno)".
int32_t failWith(int errnoValue) {
  lastSocketError = OS_winsockFromErrno(errnoValue);
  return -1;
}

// SIGPIPE would end the process when a peer closes under a send of a library
// (OpenSSL writes with plain write()); ignore it once for the whole program.
void ignoreSigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

// The connect abort: one eventfd every abortable wait polls beside its socket.
int abortEventFd() {
  // The function-local static is created once, even when several threads come first together, and
  // is not closed here. It is non-blocking so that clearing an abort nobody signalled returns
  // instead of hanging.
  static int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  return fd;
}

void toSockaddr(const OsSockAddr& a, sockaddr_storage& out, socklen_t& length) {
  // Zeroing also clears the IPv6 flow label and scope id, which are not set below.
  std::memset(&out, 0, sizeof out);
  if (a.family == 6) {
    auto* s6 = reinterpret_cast<sockaddr_in6*>(&out);
    s6->sin6_family = AF_INET6;
    // Only the port needs swapping: the address bytes are already in network order.
    s6->sin6_port = htons(a.port);
    std::memcpy(&s6->sin6_addr, a.address, 16);
    length = sizeof(sockaddr_in6);
  } else {
    auto* s4 = reinterpret_cast<sockaddr_in*>(&out);
    s4->sin_family = AF_INET;
    s4->sin_port = htons(a.port);
    std::memcpy(&s4->sin_addr, a.address, 4);
    // The length has to match the family, not the larger storage, because it is passed on to bind
    // and connect.
    length = sizeof(sockaddr_in);
  }
}

int setTimeout(int fd, int option, int32_t ms) {
  timeval tv{};
  // Splits milliseconds into seconds and microseconds: 1500 becomes 1 s and 500000 us.
  tv.tv_sec = ms / 1000;
  tv.tv_usec = static_cast<suseconds_t>(ms % 1000) * 1000;
  if (::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) != 0) return failWith(errno);
  return 0;
}

int32_t getTimeout(int fd, int option) {
  timeval tv{};
  socklen_t length = sizeof tv;
  if (::getsockopt(fd, SOL_SOCKET, option, &tv, &length) != 0) return failWith(errno);
  // The reverse of setTimeout: 1 s and 500000 us give 1000 + 500 = 1500. A failure answers -1,
  // which is no valid time-out.
  return static_cast<int32_t>(tv.tv_sec * 1000 + tv.tv_usec / 1000);
}

int setIntOption(int fd, int level, int option, int value) {
  if (::setsockopt(fd, level, option, &value, sizeof value) != 0) return failWith(errno);
  return 0;
}

// One row of the table that OS_formatSystemError searches from the top; the rows need no order.
struct ErrorText {
  int32_t code;
  const char* text;
};
// Our own wording for the codes the network code reports.
constexpr ErrorText kErrorTexts[] = {
    {2, "The file was not found."},
    {5, "Access denied."},
    {12, "Not enough memory."},
    {10004, "A blocking call was interrupted."},
    {10009, "The socket handle is not valid."},
    {10013, "Access to the socket was denied."},
    {10014, "A bad address was passed to a socket call."},
    {10022, "An invalid argument was passed to a socket call."},
    {10024, "Too many open sockets."},
    {10035, "The operation would block."},
    {10036, "An operation is already in progress."},
    {10037, "An operation is already running on this socket."},
    {10038, "The handle is not a socket."},
    {10040, "The message is too long."},
    {10047, "The address family is not supported."},
    {10048, "The address is already in use."},
    {10049, "The requested address is not valid here."},
    {10050, "The network is down."},
    {10051, "The network cannot be reached."},
    {10052, "The connection was dropped by a network reset."},
    {10053, "The connection was aborted on this host."},
    {10054, "The connection was reset by the remote host."},
    {10055, "No buffer space is left for the socket."},
    {10056, "The socket is already connected."},
    {10057, "The socket is not connected."},
    {10058, "The socket was shut down; nothing more can be sent."},
    {10060, "The connection timed out: the remote host did not answer in time."},
    {10061, "The connection was refused: nothing listens on that port."},
    {10064, "The remote host is down."},
    {10065, "No route to the remote host."},
    {11001, "The host name is not known."},
    {11002, "The host name could not be resolved for now; try again."},
    {1223, "The operation was cancelled."},
    {12002, "The Internet request timed out."},
    {12004, "An internal error occurred in the Internet back end."},
    {12007, "The server name could not be resolved."},
    {12029, "A connection with the server could not be made."},
    {12030, "The connection with the server was ended."},
    {12031, "The connection with the server was reset."},
    {12037, "The server's certificate has expired or is not yet valid."},
    {12038, "The server's certificate names another host."},
    {12045, "The server's certificate was issued by an authority that is not trusted."},
    {12152, "The server sent an invalid response."},
    {12157, "The secure channel could not be set up."},
    {12175, "A security error occurred (certificate not trusted)."},
};

// A new socket, or the Winsock error of a failed one. Callers keep 0 for "no
// socket": a descriptor among the standard three moves above them.
int aboveStandardDescriptors(int fd) {
  if (fd < 0) return failWith(errno);
  if (fd < 3) {
    // Asks for the lowest free descriptor from 3 up and sets close-on-exec on it, since a
    // duplicate does not inherit that flag.
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    // Kept now because the close that follows may change errno.
    int saved = errno;
    ::close(fd);
    if (moved < 0) return failWith(saved);
    fd = moved;
  }
  return fd;
}

}  // namespace

// Switches on the errno constants, so two names with the same value cannot both be listed: on
// Linux EWOULDBLOCK equals EAGAIN and is covered by it.
int32_t OS_winsockFromErrno(int e) {
  switch (e) {
    case 0: return 0;
    case EINTR: return 10004;
    case EBADF: return 10009;
    case EACCES: return 10013;
    case EFAULT: return 10014;
    case EINVAL: return 10022;
    case EMFILE: case ENFILE: return 10024;
    case EAGAIN: return wsa::WouldBlock;
    case EINPROGRESS: return wsa::InProgress;
    case EALREADY: return 10037;
    case ENOTSOCK: return 10038;
    case EDESTADDRREQ: return 10039;
    case EMSGSIZE: return 10040;
    case EPROTOTYPE: return 10041;
    case ENOPROTOOPT: return 10042;
    case EPROTONOSUPPORT: return 10043;
    case EOPNOTSUPP: return 10045;
    case EAFNOSUPPORT: return 10047;
    case EADDRINUSE: return 10048;
    case EADDRNOTAVAIL: return 10049;
    case ENETDOWN: return 10050;
    case ENETUNREACH: return 10051;
    case ENETRESET: return wsa::NetReset;
    case ECONNABORTED: return wsa::ConnAborted;
    // A send to a peer that is gone: Winsock reports it as a reset.
    case ECONNRESET: case EPIPE: return wsa::ConnReset;
    case ENOBUFS: return 10055;
    case EISCONN: return 10056;
    case ENOTCONN: return wsa::NotConnected;
    case ESHUTDOWN: return wsa::Shutdown;
    case ETIMEDOUT: return wsa::TimedOut;
    case ECONNREFUSED: return wsa::ConnRefused;
    case ELOOP: return 10062;
    case ENAMETOOLONG: return 10063;
    case EHOSTDOWN: return 10064;
    case EHOSTUNREACH: return wsa::HostUnreachable;
    // failWith stores this -1 too, so the last error can be -1 after a real failure.
    default: return -1;
  }
}

int32_t OS_socketLastError() { return lastSocketError; }

int OS_socketCreate(int32_t family) {
  // Done before the first stream socket exists, so that no write to one can raise the signal.
  ignoreSigpipe();
  return aboveStandardDescriptors(::socket(family == 6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
}

int OS_datagramSocketCreate() {
  return aboveStandardDescriptors(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
}

// On Linux the descriptor is released even when close reports an error, so a failed close must not
// be repeated: the number may already belong to another thread's file.
int OS_socketClose(int fd) { return ::close(fd) == 0 ? 0 : failWith(errno); }

// Receiving still works afterwards; the peer reads the end of the stream once the data already
// queued has arrived.
int OS_socketShutdownSend(int fd) { return ::shutdown(fd, SHUT_WR) == 0 ? 0 : failWith(errno); }

int OS_socketBindSource(int fd, const OsSockAddr& address) {
  sockaddr_storage sa;
  socklen_t length;
  toSockaddr(address, sa, length);
  return ::bind(fd, reinterpret_cast<sockaddr*>(&sa), length) == 0 ? 0 : failWith(errno);
}

int OS_socketSetNonBlocking(int fd, bool on) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return failWith(errno);
  // Changes the one bit in the flags just read, so the other status flags survive.
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return ::fcntl(fd, F_SETFL, flags) == 0 ? 0 : failWith(errno);
}

int OS_socketConnect(int fd, const OsSockAddr& address) {
  sockaddr_storage sa;
  socklen_t length;
  toSockaddr(address, sa, length);
  // A non-blocking connect normally ends up below with EINPROGRESS, stored as 10036: the attempt
  // goes on, and its result comes from OS_socketPendingError once the socket turns writable.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), length) == 0) return 0;
  return failWith(errno);
}

// Reading SO_ERROR also clears it, so the result must be kept: a second call would answer 0. The
// number is returned and not stored for OS_socketLastError.
int32_t OS_socketPendingError(int fd) {
  int value = 0;
  socklen_t length = sizeof value;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &value, &length) != 0) return OS_winsockFromErrno(errno);
  return OS_winsockFromErrno(value);
}

// The size must not be negative, since the cast would turn it into a huge length. An answer of 0
// means the end of the stream only if size was above 0.
int OS_socketRecv(int fd, void* buffer, int size) {
  ssize_t n = ::recv(fd, buffer, static_cast<size_t>(size), 0);
  if (n < 0) return failWith(errno);
  return static_cast<int>(n);
}

// May send less than asked, above all on a non-blocking socket; the caller has to go on with the
// rest from the returned count.
int OS_socketSend(int fd, const void* data, int length) {
  ssize_t n = ::send(fd, data, static_cast<size_t>(length), MSG_NOSIGNAL);
  if (n < 0) return failWith(errno);
  return static_cast<int>(n);
}

namespace {
// Each thread starts without a hook, so setting one leaves the waits of other threads plain.
thread_local OsWaitHook threadWaitHook = nullptr;
constexpr int32_t kWaitSliceMs = 20;
}  // namespace

void OS_setThreadWaitHook(OsWaitHook hook) { threadWaitHook = hook; }
OsWaitHook OS_threadWaitHook() { return threadWaitHook; }

// Waits in one poll, or with a hook in slices of at most 20 ms. An answer of 1 may mean only an
// abort, so a caller that passes abortable has to look at the aborted flag before it uses the
// socket.
int OS_socketWait(int fd, bool read, bool write, int32_t timeoutMs, bool abortable, OsSocketReady* ready) {
  pollfd fds[2]{};
  fds[0].fd = fd;
  // POLLPRI is asked for in every case; poll reports errors and hang-ups without being asked.
  fds[0].events = static_cast<short>((read ? POLLIN : 0) | (write ? POLLOUT : 0) | POLLPRI);
  nfds_t count = 1;
  // If the eventfd could not be created, the wait still works but cannot be aborted.
  if (abortable && abortEventFd() >= 0) {
    fds[1].fd = abortEventFd();
    fds[1].events = POLLIN;
    count = 2;
  }
  OsSocketReady seen{};
  int n;
  // Read once, so a hook that replaces itself takes effect only with the next wait.
  const OsWaitHook hook = threadWaitHook;
  // A steady clock keeps the deadline right when the system time is changed. For an endless wait
  // the value is not used to end it.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    int32_t slice = timeoutMs;
    // With a hook and a time-out of 50 ms the slices are 20, 20 and then what is left. A time-out
    // of 20 ms or less is one plain poll and does not run the hook.
    if (hook != nullptr && (timeoutMs < 0 || timeoutMs > kWaitSliceMs)) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      slice = timeoutMs < 0 ? kWaitSliceMs : static_cast<int32_t>(std::clamp<int64_t>(left, 0, kWaitSliceMs));
    }
    // A signal handler may interrupt poll; that is no failure, so the slice is started again.
    do {
      n = ::poll(fds, count, slice < 0 ? -1 : slice);
    } while (n < 0 && errno == EINTR);
    // Ends on an event or failure, when the slice was the whole time-out, or when there is no hook
    // to run. Otherwise a slice has passed quietly and the hook gets its turn.
    if (n != 0 || slice == timeoutMs || hook == nullptr) break;
    hook();
    // The time spent in the hook counts against the time-out, so a slow hook does not add slices.
    if (timeoutMs >= 0 && std::chrono::steady_clock::now() >= end) break;
  }
  if (n < 0) {
    failWith(errno);
    // Nothing was seen: the caller gets all flags false instead of old values.
    if (ready != nullptr) *ready = seen;
    return -1;
  }
  // A hang-up counts as readable so that the caller goes on to receive and finds the end of the
  // stream there.
  seen.readable = (fds[0].revents & (POLLIN | POLLHUP)) != 0 && read;
  seen.writable = (fds[0].revents & POLLOUT) != 0;
  seen.exceptional = (fds[0].revents & (POLLERR | POLLPRI | POLLNVAL)) != 0;
  seen.aborted = count == 2 && (fds[1].revents & POLLIN) != 0;
  if (ready != nullptr) *ready = seen;
  return n > 0 ? 1 : 0;
}

void OS_signalConnectAbort() {
  // An eventfd takes writes of 8 bytes and adds them to its counter; any value above 0 makes it
  // readable for all the threads that poll it.
  uint64_t one = 1;
  if (abortEventFd() < 0) return;
  ssize_t n = ::write(abortEventFd(), &one, sizeof one);
  (void)n;
}

void OS_clearConnectAbort() {
  uint64_t value;
  if (abortEventFd() < 0) return;
  // One read sets the counter back to 0, however many aborts were signalled.
  ssize_t n = ::read(abortEventFd(), &value, sizeof value);
  (void)n;
}

int OS_socketSetLinger(int fd, bool on, int seconds) {
  linger l{};
  l.l_onoff = on ? 1 : 0;
  // With linger on and 0 seconds, closing drops unsent data and resets the connection instead of
  // ending it in order.
  l.l_linger = seconds;
  if (::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l) != 0) return failWith(errno);
  return 0;
}

int OS_socketSetKeepAlive(int fd, bool on) { return setIntOption(fd, SOL_SOCKET, SO_KEEPALIVE, on ? 1 : 0); }
int OS_socketSetSendBuffer(int fd, int bytes) { return setIntOption(fd, SOL_SOCKET, SO_SNDBUF, bytes); }
// Has to be set before OS_socketBindSource to influence that bind.
int OS_socketSetReuseAddress(int fd, bool on) { return setIntOption(fd, SOL_SOCKET, SO_REUSEADDR, on ? 1 : 0); }
int OS_socketSetNoDelay(int fd, bool on) { return setIntOption(fd, IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0); }
int OS_socketSetRecvTimeout(int fd, int32_t ms) { return setTimeout(fd, SO_RCVTIMEO, ms); }
int OS_socketSetSendTimeout(int fd, int32_t ms) { return setTimeout(fd, SO_SNDTIMEO, ms); }
int32_t OS_socketGetRecvTimeout(int fd) { return getTimeout(fd, SO_RCVTIMEO); }
int32_t OS_socketGetSendTimeout(int fd) { return getTimeout(fd, SO_SNDTIMEO); }

int32_t OS_resolveName(const char* name, int32_t family, std::vector<OsSockAddr>& out) {
  // Cleared first, so a failed lookup leaves no addresses of an earlier one.
  out.clear();
  addrinfo hints{};
  hints.ai_family = family == 4 ? AF_INET : family == 6 ? AF_INET6 : AF_UNSPEC;
  // Without a socket type the resolver would list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* list = nullptr;
  int rc = ::getaddrinfo(name, nullptr, &hints, &list);
  // The resolver has its own codes, negative in glibc, and they are returned as positive numbers;
  // only EAI_SYSTEM means that errno holds the reason.
  if (rc != 0) return rc == EAI_SYSTEM ? OS_winsockFromErrno(errno) : (rc < 0 ? -rc : rc);
  for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
    // The port stays 0 because no service was asked for; the caller fills it in before connecting.
    OsSockAddr entry{};
    if (a->ai_family == AF_INET) {
      entry.family = 4;
      std::memcpy(entry.address, &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, 4);
    } else if (a->ai_family == AF_INET6) {
      entry.family = 6;
      std::memcpy(entry.address, &reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr, 16);
    } else {
      continue;
    }
    out.push_back(entry);
  }
  ::freeaddrinfo(list);
  return 0;
}

bool OS_parseIpv4(const char* text, uint8_t out[4]) {
  // inet_pton answers 1 only for a complete address in dotted form with four numbers; short forms
  // such as "127.1" are refused.
  return text != nullptr && ::inet_pton(AF_INET, text, out) == 1;
}

bool OS_parseIpv6(const char* text, uint8_t out[16]) {
  return text != nullptr && ::inet_pton(AF_INET6, text, out) == 1;
}

std::string OS_formatAddress(int32_t family, const uint8_t* address) {
  // Large enough for the longest text of either family; it starts empty, so a failed conversion
  // gives an empty string.
  char text[INET6_ADDRSTRLEN] = "";
  ::inet_ntop(family == 6 ? AF_INET6 : AF_INET, address, text, sizeof text);
  return text;
}

std::string OS_formatSystemError(int32_t code) {
  // The table goes first because small codes mean something else as errno values: 5 has to give
  // "Access denied.", while strerror(5) describes an I/O error.
  for (const ErrorText& e : kErrorTexts)
    if (e.code == code) return e.text;
  if (code > 0 && code < 10000) return std::strerror(code);
  return "Unknown error " + std::to_string(code) + ".";
}

// The kernel keeps socket time-outs in scheduler ticks: a read-back may differ by one.
constexpr int32_t kTimeoutSlackMs = 10;

// Handles the two directions independently: when one fails, the other is still set, and the answer
// is 0 if either went wrong.
int32_t WEB_setSocketTimeouts(int fd, int32_t receiveMs, int32_t sendMs) {
  int32_t ok = 1;
  if (receiveMs != 0) {
    if (OS_socketSetRecvTimeout(fd, receiveMs) != 0) {
      LOG_error(OS_socketLastError(), "setsockopt(SO_RCVTIMEO) failed\n");
      // The read-back catches a value the kernel accepted but changed: for 1500 ms asked, 1504
      // passes and 1511 is reported.
      ok = 0;
    } else if (std::abs(OS_socketGetRecvTimeout(fd) - receiveMs) > kTimeoutSlackMs) {
      LOG_error(0, "SO_RCVTIMEO is %d ms, not %d ms\n", OS_socketGetRecvTimeout(fd), receiveMs);
      ok = 0;
    }
  }
  if (sendMs != 0) {
    if (OS_socketSetSendTimeout(fd, sendMs) != 0) {
      LOG_error(OS_socketLastError(), "setsockopt(SO_SNDTIMEO) failed\n");
      ok = 0;
    } else if (std::abs(OS_socketGetSendTimeout(fd) - sendMs) > kTimeoutSlackMs) {
      LOG_error(0, "SO_SNDTIMEO is %d ms, not %d ms\n", OS_socketGetSendTimeout(fd), sendMs);
      ok = 0;
    }
  }
  return ok;
}
