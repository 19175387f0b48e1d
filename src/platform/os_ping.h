#pragma once
// One ICMP echo to an IPv4 address. A raw ICMP socket is used when allowed, else an
// ICMP datagram socket (permitted by net.ipv4.ping_group_range). Only an echo reply
// from the pinged address carrying our identifier and sequence counts, so a raw
// socket on loopback does not take its own request for the answer.
// Errors keep the Winsock numbers the callers report.
#include <cstdint>

enum class PingStage { Done, Socket, Address, Send, Receive };

struct PingResult {
  PingStage stage;  // where it stopped (Done: a reply arrived)
  int32_t error;    // 0, WSA-style error number, or 22 for an invalid address
  // Header of the reply.
  uint8_t type, code;
  uint16_t checksum, identifier, sequence;
};

constexpr int32_t OS_WSAETIMEDOUT = 10060;
constexpr int32_t OS_PING_BAD_ADDRESS = 22;

PingResult OS_pingIpv4(const char* address, int32_t receiveTimeoutMs, int32_t sendTimeoutMs);
