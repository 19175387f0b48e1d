// Arbitrary datagrams as replies to the station search, sent over a socket pair so
// that the receive sees their true length: taken or refused, stored once per
// unique id, every field read back within its buffer.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/heap.h"
#include "fuzz_support.h"
#include "net/udp_discovery.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int pair[2] = {-1, -1};
  static bool started = [] {
    fuzzsupport::startProgram(1024);
    return ::socketpair(AF_UNIX, SOCK_DGRAM, 0, pair) == 0;
  }();
  if (!started || size > 65000) return 0;
  MU_clearHeap2();
  udp_init();
  ::send(pair[0], data, size, 0);
  UdpStation record;
  if (udp_readReplies(&record, pair[1], nullptr) != 0) udp_storeStation(&record);
  char text[UDP_FIELD_SIZE];
  for (const char* field : {"name", "location", "href", "oxahref", "deviceID", "vendorID", "uniqueID", "MAC", "IP",
                            "SN", "GW", "DNS1", "DNS2"}) {
    if (udp_stationCount() > 0) udp_getVar((std::string("R[0].") + field).c_str(), text);
    if (::strnlen(text, sizeof text) >= sizeof text) std::abort();
  }
  return 0;
}
