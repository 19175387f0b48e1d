#pragma once
// TCP sockets for the HTTP client and the web server: POSIX sockets behind a small
// interface of our own. Errors are reported as Winsock numbers (10060 time-out,
// 10061 refused, 10054 reset, ...), which is what the callers log and compare.
//
// Descriptors are plain ints and never 0..2, so a record can use 0 for "none".
// Waits use poll, so descriptors above 1024 work. SIGPIPE is ignored for the whole
// process and every send passes MSG_NOSIGNAL: a peer that closed never kills us.
#include <cstdint>
#include <string>
#include <vector>

// Winsock numbers the callers compare against.
namespace wsa {
constexpr int32_t Interrupted = 10004;
constexpr int32_t WouldBlock = 10035;
constexpr int32_t InProgress = 10036;
constexpr int32_t NetReset = 10052;
constexpr int32_t ConnAborted = 10053;
constexpr int32_t ConnReset = 10054;
constexpr int32_t NotConnected = 10057;
constexpr int32_t Shutdown = 10058;
constexpr int32_t TimedOut = 10060;
constexpr int32_t ConnRefused = 10061;
constexpr int32_t HostUnreachable = 10065;
}  // namespace wsa

// A socket address of either family; `address` holds 4 or 16 bytes in network order.
struct OsSockAddr {
  int32_t family;  // 4 or 6
  uint8_t address[16];
  uint16_t port;  // host order
};

// Winsock number of an errno value; -1 for one without a Winsock counterpart.
int32_t OS_winsockFromErrno(int errnoValue);
// The Winsock number of the calling thread's last socket failure.
int32_t OS_socketLastError();

// A stream socket of the family (4 or 6), or -1.
int OS_socketCreate(int32_t family);
// An IPv4 datagram socket (CorvaLink reads over UDP), or -1.
int OS_datagramSocketCreate();
// Closes the descriptor (closesocket): 0, or -1.
int OS_socketClose(int fd);
// Disables sending (shutdown SD_SEND): 0 or -1.
int OS_socketShutdownSend(int fd);
// Binds the local end to `address` (port 0: any) before a connect. 0 or -1.
int OS_socketBindSource(int fd, const OsSockAddr& address);
int OS_socketSetNonBlocking(int fd, bool on);
// connect: 0 at once, else -1 (OS_socketLastError tells: WouldBlock/InProgress while
// a non-blocking connect goes on).
int OS_socketConnect(int fd, const OsSockAddr& address);
// SO_ERROR as a Winsock number (0 none).
int32_t OS_socketPendingError(int fd);

// Bytes received, 0 when the peer closed, -1 on failure.
int OS_socketRecv(int fd, void* buffer, int size);
// Bytes sent or -1; never raises SIGPIPE.
int OS_socketSend(int fd, const void* data, int length);

// What a wait saw.
struct OsSocketReady {
  bool readable;
  bool writable;
  bool exceptional;  // POLLERR or POLLPRI
  bool aborted;      // the connect abort was signalled
};
// Waits for the socket; a negative time-out waits without end. Answers 1 when
// something is ready (or an abort came), 0 on time-out, -1 on failure. With
// `abortable` the wait also ends at once when OS_signalConnectAbort is called.
// Called between short slices of this thread's socket waits (the worker serves
// small hand-overs there); a thread sets it for itself. Null: plain waits.
using OsWaitHook = void (*)();
void OS_setThreadWaitHook(OsWaitHook hook);
OsWaitHook OS_threadWaitHook();
int OS_socketWait(int fd, bool read, bool write, int32_t timeoutMs, bool abortable, OsSocketReady* ready);
// The connect abort: signalled by the window thread, cleared by the worker before
// it starts a wait.
void OS_signalConnectAbort();
void OS_clearConnectAbort();

// Options. Each answers 0, or -1 with OS_socketLastError set.
int OS_socketSetLinger(int fd, bool on, int seconds);
int OS_socketSetKeepAlive(int fd, bool on);
int OS_socketSetSendBuffer(int fd, int bytes);
int OS_socketSetReuseAddress(int fd, bool on);
// Sends each write at once (no Nagle wait for the peer's acknowledgement).
int OS_socketSetNoDelay(int fd, bool on);
// SO_RCVTIMEO / SO_SNDTIMEO in milliseconds (0: no limit), and read back.
int OS_socketSetRecvTimeout(int fd, int32_t ms);
int OS_socketSetSendTimeout(int fd, int32_t ms);
int32_t OS_socketGetRecvTimeout(int fd);
int32_t OS_socketGetSendTimeout(int fd);

// Name resolution (getaddrinfo, stream sockets, canonical name asked); family 0
// any, 4 or 6. Answers 0 with the addresses found, or the resolver's error code.
int32_t OS_resolveName(const char* name, int32_t family, std::vector<OsSockAddr>& out);
// Literal addresses: true when the text is one of that family.
bool OS_parseIpv4(const char* text, uint8_t out[4]);
bool OS_parseIpv6(const char* text, uint8_t out[16]);
// The address as text (dotted, or IPv6 without brackets).
std::string OS_formatAddress(int32_t family, const uint8_t* address);

// The system's text of a Win32, Winsock or Internet error code (our own wording).
std::string OS_formatSystemError(int32_t code);

// Sets SO_RCVTIMEO and SO_SNDTIMEO (0 leaves one unchanged) and reads them back;
// failures are reported through LOG_error and the socket stays usable. 1 when both
// hold what was asked.
int32_t WEB_setSocketTimeouts(int fd, int32_t receiveMs, int32_t sendMs);
