#pragma once
// Broadcast datagrams for the station search: the broadcast option, a send to an
// address, and a receive that never waits and tells a datagram's true length, so
// that one longer than the buffer is seen as such. Errors are Winsock numbers.
#include <cstdint>

#include "platform/os_socket.h"

// 0, or the Winsock code of the failure.
int32_t OS_datagramSetBroadcast(int fd, bool on);
// Bytes sent, or -1 with *error set.
int OS_datagramSendTo(int fd, const void* data, int length, const OsSockAddr& to, int32_t* error);
// One pending datagram: 1 with its whole length in *fullLength (at most size bytes
// copied) and its sender; 0 when none is pending; -1 with *error set.
int OS_datagramReceive(int fd, void* buffer, int size, int* fullLength, OsSockAddr* from, int32_t* error);
