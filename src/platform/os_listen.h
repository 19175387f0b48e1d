#pragma once
// Listening TCP sockets and one wait over many sockets, for the built-in web
// server. Failures are answered as Winsock numbers (10048 address in use, ...),
// which is what the server reports.
#include <cstdint>

#include "platform/os_socket.h"

// A listening socket of the family (4 or 6) bound to the address: SO_REUSEADDR, an
// IPv6 socket only for IPv6 (so both families can share a port), non-blocking.
// Answers the socket, or -1 (OS_socketLastError tells why). Bind and listen
// answer 0 or the Winsock error; listen also makes the socket non-blocking.
int OS_listenSocketCreate(int32_t family);
int32_t OS_listenSocketBind(int fd, const OsSockAddr& address);
int32_t OS_listenSocketListen(int fd, int backlog);
// SO_RCVBUF; 0 or the Winsock error.
int32_t OS_socketSetRecvBuffer(int fd, int bytes);
// The port a bound socket got (host order), 0 when unknown.
uint16_t OS_socketLocalPort(int fd);

// Accepts one pending connection, non-blocking and closed on exec. Answers the
// socket, or -1 with *error 0 when none is pending (or the attempt was given up
// by the peer), else the Winsock error of the listening socket.
int OS_socketAccept(int listenFd, OsSockAddr* peer, int32_t* error);
// The address of a connected socket's peer; false when it has none.
bool OS_socketPeerAddress(int fd, OsSockAddr* peer);
// Shuts down both directions (SD_BOTH); failures are ignored.
void OS_socketShutdownBoth(int fd);

// One entry of a wait over many sockets: what to wait for, and what was seen.
struct OsPollEntry {
  int fd;
  bool read;       // wait for data, a pending connection or the peer's close
  bool write;      // wait for room to send
  bool readable;   // data, a pending connection or the peer's close
  bool writable;
  bool hungUp;     // both directions are gone (the peer reset, or both sides shut)
  bool failed;     // an error state or an invalid descriptor
};
// Waits until one of the entries is ready or the time-out (ms, negative: none) ran
// out. Answers the number ready, 0 on time-out, -1 on failure.
int OS_pollSockets(OsPollEntry* entries, int count, int32_t timeoutMs);

// A wake-up signal another thread raises to end a wait of OS_pollSockets at once
// (an eventfd): -1 when it cannot be made.
int OS_wakeCreate();
void OS_wakeRaise(int fd);
void OS_wakeClear(int fd);
