#pragma once
// TCP primitives of the program's own HTTP clients, the web server and the VNC
// viewer: a connect with a time-out that the window thread can abort, receive and
// send waiting up to the configured time-outs, a graceful close, the options of
// client sockets, and counters for the statistics log.
//
// Socket handles are descriptors of the platform layer; 0 means none.
#include <atomic>
#include <cstdint>
#include <functional>

#include "platform/os_socket.h"

using SocketHandle = int;

// The effective time-outs come from the settings record (conTimeoutMs, rcvTimeoutMs,
// sndTimeoutMs), computed when the settings are loaded; 10000 ms while they are 0.
int32_t SOCK_connectTimeoutMs();
int32_t SOCK_recvTimeoutMs();
int32_t SOCK_sendTimeoutMs();

// The last network error: 0, a Winsock code, 10060 time-out, -1 abort or an
// exceptional socket state, -10 unresolvable host.
extern std::atomic<int32_t> sockLastError;
// The socket whose connect is being waited for (0 none), and the window thread's abort.
extern std::atomic<SocketHandle> sockConnecting;
extern std::atomic<int32_t> sockUserAbort;
// The last receive error, kept by the callers of SOCK_recv for their messages.
extern std::atomic<int32_t> sockRecvErrno;

struct SockCounters {
  std::atomic<uint32_t> recvCalls, recvLucky, recvFailed;
  std::atomic<uint32_t> sendCalls, sendLucky, sendFailed, sendLoops;
  std::atomic<uint32_t> statsCalls;
  std::atomic<uint32_t> exceptFailures;
};
extern SockCounters sockCounters;

// 0 connected, -1 failed (sockLastError tells why). Leaves the socket non-blocking.
int SOCK_connect(SocketHandle socket, const OsSockAddr& address);
// The same without the report: answers the final error (0 connected); an
// exceptional socket state gives `exceptionalError` unless SO_ERROR names a reason.
int32_t SOCK_connectError(SocketHandle socket, const OsSockAddr& address, int32_t exceptionalError);
// Bytes received (> 0); 0 with *error 10060 on time-out; 0 with *error 0 when the
// peer closed; -1 with *error set on failure. size <= 0 answers 0 at once.
int SOCK_recv(SocketHandle socket, void* buffer, int size, int* error);
// The same with a wait of its own in place of the program-wide receive wait, so a
// connection that needs a short wait never shortens everyone else's.
int SOCK_recvWithin(SocketHandle socket, void* buffer, int size, int32_t waitMs, int* error);
// Received bytes as SOCK_recv answers them, from a socket or any other source.
using SockReceive = std::function<int(char* buffer, int size, int* error)>;
// Bytes sent: length on success; fewer with *error set when the socket reports an
// error between waits; 0 with *error 10060 on time-out; -1 on failure.
int SOCK_send(SocketHandle socket, const void* data, int length, int* error);
// The same within waitMs for the whole call (SOCK_send waits up to its time-out
// for each piece): a peer that reads a little at a time cannot hold the caller.
int SOCK_sendWithin(SocketHandle socket, const void* data, int length, int32_t waitMs, int* error);
// Graceful close: 1 closed (also when shutdown failed), 0 when the close failed.
int SOCK_close(SocketHandle socket);
void SOCK_logStats();

// Window thread: ends a connect wait at once (main-window close, stop command).
void SOCK_abortConnect();
// Sets the client socket options; failures are logged and otherwise ignored.
void OpenSocket(SocketHandle socket);
// A connected IPv4 socket (address in network order), or -1.
SocketHandle SRVR_connectIpv4(uint32_t address, uint16_t port);
// A connected IPv6 socket, or -1. The host text names the server in messages.
SocketHandle OpenSocket6(const char* host, uint16_t port, const uint8_t address[16]);

// Counters and error state back to program start (tests).
void SOCK_reset();
