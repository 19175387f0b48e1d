#pragma once
// The station search: a "SEARCH" text broadcast to UDP port 5000 and the fixed-size
// binary replies of the family's devices (records "R100" and "R101"). Pages drive
// it and read the results through the LV_UDP. variables; found devices can be added
// to the station list. The main cycle sends a requested search and polls the
// sockets once per cycle. The records live in heap 2 and go with it. Main worker
// thread only.
#include <cstdint>

#include "platform/os_socket.h"

constexpr uint16_t UDP_SEARCH_PORT = 5000;
constexpr int UDP_RING_SIZE = 10;
constexpr int UDP_QUERY_SIZE = 128;
constexpr int UDP_R100_SIZE = 160;
constexpr int UDP_R101_SIZE = 288;
constexpr int UDP_FIELD_SIZE = 256;
constexpr const char* UDP_DEFAULT_QUERY = "SEARCH R*\r\n";

// States of udpState.
namespace udp_state {
constexpr int32_t Idle = 0;
constexpr int32_t Requested = 1;
constexpr int32_t Scanning = 2;
constexpr int32_t Failed = 3;
constexpr int32_t Stopped = 100;
}  // namespace udp_state

// A reply record as received; the four 16-bit fields in host order.
struct UdpStation {
  char tag[4];
  uint16_t unused4;
  int16_t deviceId;
  int16_t vendorId;
  uint16_t unused10;
  uint8_t ip[4];
  uint8_t gateway[4];
  uint8_t subnet[4];
  uint8_t dns1[4];
  uint8_t dns2[4];
  uint8_t mac[6];
  uint8_t unused38[10];
  char name[20];
  char location[80];
  uint8_t uniqueId[12];
  char portalUrl[128];  // R101 only
};
static_assert(sizeof(UdpStation) == UDP_R101_SIZE, "the record is the datagram");

struct UdpSocketEntry {
  int socket;  // -1 none
  int32_t pollCount;
  int64_t sentAt;  // tick of the search sent on it; answers are taken for UDP_SEARCH_WINDOW_MS
};
// How long a search takes answers: a record that comes later (from anyone) is no
// answer to it, so a search left open is no door for records at any later time.
constexpr int64_t UDP_SEARCH_WINDOW_MS = 10000;

extern int32_t udpState;
struct UdpSockets {
  UdpSocketEntry entries[UDP_RING_SIZE];
  int next;
};
extern UdpSockets udpSockets;

// What the search needs of the station list; a safe default until it registers.
struct UdpHooks {
  // Index of the station-list entry with that uid, -1 when none (default: -1).
  int32_t (*findStationByUid)(const char* uid);
};
UdpHooks& UDP_hooks();
void UDP_resetHooks();

void udp_init();
int udp_setVar(const char* name, const char* value);
// text: UDP_FIELD_SIZE bytes.
int udp_getVar(const char* name, char* text);
int udp_sendSearch(const char* text, bool reportNoNetwork);
int udp_poll();
// sender: where the datagram came from (may be null).
int udp_readReplies(UdpStation* record, int socket, OsSockAddr* sender);
void udp_storeStation(const UdpStation* record);
void udp_addStation(const UdpStation* record);
// 1 when the name is a field; text: UDP_FIELD_SIZE bytes.
int udp_stationField(const UdpStation* record, const char* name, char* text);
void udp_closeSockets();
// The main cycle's step: sends a requested search, polls while scanning.
void udp_cycle();

// Stations found so far.
int32_t udp_stationCount();
// Takes one datagram as udp_readReplies does; its record size, 0 when refused.
int udp_acceptDatagram(UdpStation* record, const uint8_t* data, int fullLength);
// Back to program start, sockets closed (tests).
void udp_reset();
