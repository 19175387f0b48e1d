/*
 * Finds stations on the local network: a search text is broadcast over UDP, and the binary records
 * that come back are kept in a list. A QUERY written through udp_setVar sends nothing itself; it
 * fills pendingQuery and sets the state to Requested, and the next udp_cycle sends it from a fresh
 * socket and polls while the state is Scanning. A datagram then passes through udp_readReplies,
 * udp_acceptDatagram and answersSearch to udp_storeStation, which keeps one record for each unique
 * id. udp_getVar reads the list back, and with addStationEn set a new station also goes into the
 * LV_STATION variables. State, ring, query and list are globals without a lock, so calls must not
 * overlap.
 */
#include "net/udp_discovery.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/config_record.h"
#include "core/heap.h"
#include "core/log.h"
#include "core/str.h"
#include "data/co_store.h"
#include "net/srvr_host.h"
#include "platform/os_datagram.h"

int32_t udpState = udp_state::Idle;
UdpSockets udpSockets{};

namespace {

// Bounds one call of udp_readReplies. Only echoes of our own broadcast use up further rounds, as
// whatever else arrives ends the call.
constexpr int kDatagramsPerRead = 5;

// False until the entries hold -1 for "no socket"; before that their contents say nothing about
// open sockets, so nothing may be closed by them.
bool ringReady = false;
char pendingQuery[UDP_QUERY_SIZE] = "";
bool stopAfterFirst = false;
// The unique id a search by unique id asks for ("" for the other searches).
char searchedUid[25] = "";
// Datagrams that answer no search of ours may come every cycle.
LogRateLimit foreignLog("UDP: station record ignored");
// Nonzero: a station stored for the first time is also written to the LV_STATION variables.
// udp_init leaves it as set, udp_reset clears it.
int32_t addStationEn = 0;
// Records in heap 2; the list goes with the heap.
std::vector<UdpStation*> stations;

// The default hook knows no station, so udp_addStation treats each one as new until another hook
// is set.
int32_t noStation(const char*) { return -1; }
UdpHooks hooks{.findStationByUid = noStation};

// Overwrites the entries without closing anything, so it is only for a ring that holds no open
// sockets; otherwise their descriptors would be lost.
void markRingUnused() {
  for (UdpSocketEntry& e : udpSockets.entries) e = UdpSocketEntry{-1, 0, 0};
  udpSockets.next = 0;
  ringReady = true;
}

// A NUL-terminated field of at most size bytes.
std::string fieldText(const char* field, size_t size) { return std::string(field, ::strnlen(field, size)); }

// Cuts a longer value to the field size, so text must have room for UDP_FIELD_SIZE bytes.
void cut(char* text, const std::string& value) { STR_copy(text, value.c_str(), UDP_FIELD_SIZE); }

void dotted(char* text, const uint8_t* a) {
  std::snprintf(text, UDP_FIELD_SIZE, "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
}

// Twelve bytes become 24 upper-case hex digits: bytes 0x0A, 0x1B start the text with "0A1B". Each
// step writes two digits and a NUL that the next step overwrites, hence the 25 bytes.
std::string uidText(const UdpStation* r) {
  char text[25];
  for (int i = 0; i < 12; ++i) std::snprintf(text + 2 * i, 3, "%.2X", r->uniqueId[i]);
  return text;
}

// Whether a record answers the search in progress: a search by unique id takes only
// the station of that id. Stations may answer from any port of theirs.
bool answersSearch(const UdpStation* record, const OsSockAddr& sender) {
  const char* why = nullptr;
  // Compared without regard to case: the searched id is kept as the caller typed it, while uidText
  // gives upper case.
  if (searchedUid[0] != '\0' && !STR_equalNoCase(uidText(record).c_str(), searchedUid))
    why = "another unique id than the one searched";
  if (why == nullptr) return true;
  std::string note;
  char from[60] = "";
  if (foreignLog.due(&note))
    LOG_print(0, "UDP: station record ignored, %s: %s, uid %s%s\n", why,
              SRVR_formatSockAddr(sender, from) != nullptr ? from : "?", uidText(record).c_str(), note.c_str());
  return false;
}

// The format places the index and field is appended: "%s.url[%d]." with index 3 and field "name"
// sets LV_STATION.url[3].name.
void setStationVar(const char* format, int32_t index, const char* field, const char* value) {
  char name[96];
  std::snprintf(name, sizeof name, format, "LV_STATION", index);
  std::string full = std::string(name) + field;
  CO_setValue(full.c_str(), value);
}

}  // namespace

UdpHooks& UDP_hooks() { return hooks; }
void UDP_resetHooks() { hooks = UdpHooks{.findStationByUid = noStation}; }

void udp_init() {
  if (!ringReady)
    markRingUnused();
  else
    udp_closeSockets();
  udpState = udp_state::Idle;
  pendingQuery[0] = '\0';
  stopAfterFirst = false;
  searchedUid[0] = '\0';
  // Clears only the pointers; the records themselves belong to heap 2 and are not freed one by
  // one.
  stations.clear();
  if (cfg.debug_level >= 2) LOG_print(1, "udp_init()\n");
}

// Returns 1 for a name or value it accepts or deliberately ignores, such as the read-only "state",
// "size" and "R[n]". INIT and STOP act at once yet return 0, as unknown names do.
int udp_setVar(const char* name, const char* value) {
  if (name == nullptr) return 0;
  if (value == nullptr) value = "";
  if (std::strcmp(name, "state") == 0 || std::strcmp(name, "size") == 0) return 1;
  if (std::strncmp(name, "R[", 2) == 0 && name[2] >= '0' && name[2] <= '9') return 1;
  if (std::strcmp(name, "addStationEn") == 0) {
    addStationEn = std::atoi(value);
    return 1;
  }
  // While initial values are being loaded, only addStationEn above takes effect; a stored INIT,
  // STOP or QUERY must not start or end a search.
  if (CO_isInitialValueLoad() != 0) return 1;
  if (std::strcmp(name, "INIT") == 0) {
    udp_init();
    return 0;
  }
  if (std::strcmp(name, "STOP") == 0) {
    udpState = udp_state::Stopped;
    udp_closeSockets();
    return 0;
  }
  if (std::strcmp(name, "QUERY") != 0) return 0;
  if (std::strcmp(value, "R*") == 0) {
    STR_copy(pendingQuery, UDP_DEFAULT_QUERY, UDP_QUERY_SIZE);
    stopAfterFirst = false;
    searchedUid[0] = '\0';
  } else if (std::strcmp(value, "R.VID=?") == 0) {
    std::snprintf(pendingQuery, UDP_QUERY_SIZE, "SEARCH R.VID=%X\r\n", 0);
    stopAfterFirst = false;
    // Clearing the id matters here: one left from an earlier search by unique id would make
    // answersSearch refuse the other stations.
    searchedUid[0] = '\0';
  } else if (std::strlen(value) == 24) {
    // 24 characters are the length of a unique id in hex. Only one station can match it, so the
    // search ends with its first answer.
    std::snprintf(pendingQuery, UDP_QUERY_SIZE, "SEARCH R.UID=%s\r\n", value);
    stopAfterFirst = true;
    STR_copy(searchedUid, value, sizeof searchedUid);
  } else {
    // Any other query text is ignored, and a search under way goes on unchanged.
    return 1;
  }
  udpState = udp_state::Requested;
  return 1;
}

// text needs UDP_FIELD_SIZE bytes and is emptied first, so an index past the list or an unknown
// field answers 1 with an empty text.
int udp_getVar(const char* name, char* text) {
  if (name == nullptr || text == nullptr) return 0;
  text[0] = '\0';
  if (std::strcmp(name, "state") == 0) {
    std::snprintf(text, UDP_FIELD_SIZE, "%d", udpState);
    return 1;
  }
  if (std::strcmp(name, "scanning") == 0) {
    std::snprintf(text, UDP_FIELD_SIZE, "%d", udpState == 1 || udpState == 2 ? 1 : 0);
    return 1;
  }
  if (std::strcmp(name, "size") == 0) {
    std::snprintf(text, UDP_FIELD_SIZE, "%d", udp_stationCount());
    return 1;
  }
  if (std::strncmp(name, "R[", 2) == 0 && name[2] >= '0' && name[2] <= '9') {
    // For "R[3].name", strtol stops at the bracket and gives 3, and the part after the dot names
    // the field.
    long n = std::strtol(name + 2, nullptr, 10);
    const char* dot = std::strchr(name, '.');
    if (dot != nullptr && n >= 0 && n < udp_stationCount()) udp_stationField(stations[static_cast<size_t>(n)], dot + 1, text);
    return 1;
  }
  return 0;
}

// Each search gets its own socket, to which the stations reply. On failure the state becomes
// Failed and -1 is returned; reportNoNetwork only decides whether a failed send is logged as an
// error.
int udp_sendSearch(const char* text, bool reportNoNetwork) {
  if (!ringReady) markRingUnused();
  int fd = OS_datagramSocketCreate();
  if (fd < 0) {
    LOG_error(OS_socketLastError(), "Failed to create UDP socket!\n");
    udpState = udp_state::Failed;
    return -1;
  }
  // A failure here is only logged; whether the broadcast goes out is decided by the send below.
  if (int32_t code = OS_datagramSetBroadcast(fd, true); code != 0) {
    LOG_print(0, "Failed to set socket option SO_BROADCAST, errno: %d\n", code);
    LOG_console("Failed to set socket option SO_BROADCAST, errno: %d\n", code);
  }
  OsSockAddr to{.family = 4, .address = {255, 255, 255, 255}, .port = UDP_SEARCH_PORT};
  int length = static_cast<int>(std::strlen(text)) + 1;  // with its terminating NUL
  int32_t error = 0;
  if (OS_datagramSendTo(fd, text, length, to, &error) != length) {
    if (cfg.debug_level > 0) LOG_console("sendto() failed, errno: %d\n", error);
    if (reportNoNetwork) LOG_error(error, "No network available!\n");
    OS_socketClose(fd);
    udpState = udp_state::Failed;
    return -1;
  }
  // udp_poll reads until nothing is left, so a blocking socket would halt the cycle there.
  OS_socketSetNonBlocking(fd, true);
  UdpSocketEntry& slot = udpSockets.entries[udpSockets.next];
  // The ring is full when this slot still holds a socket: it is the oldest search's, and closing
  // it gives up its late answers.
  if (slot.socket >= 0) OS_socketClose(slot.socket);
  slot = UdpSocketEntry{fd, 0, CLK_tickMs()};
  udpSockets.next = (udpSockets.next + 1) % UDP_RING_SIZE;
  return 0;
}

// Takes a datagram only if both its length and its first four characters fit one of the two
// formats; returns that length, or 0. The length is tested first, so memcmp never reads past a
// short datagram. Fields the format does not bring stay zero.
int udp_acceptDatagram(UdpStation* record, const uint8_t* data, int fullLength) {
  std::memset(record, 0, sizeof *record);
  bool r100 = fullLength == UDP_R100_SIZE && std::memcmp(data, "R100", 4) == 0;
  bool r101 = fullLength == UDP_R101_SIZE && std::memcmp(data, "R101", 4) == 0;
  if (!r100 && !r101) return 0;
  std::memcpy(record, data, static_cast<size_t>(fullLength));
  // The four 16-bit fields arrive most significant byte first.
  auto word = [data](int at) { return static_cast<uint16_t>((data[at] << 8) | data[at + 1]); };
  // Replaces the raw copy of these fields by values in the host's byte order: bytes 0x01, 0x02
  // give 0x0102, that is 258.
  record->unused4 = word(4);
  record->deviceId = static_cast<int16_t>(word(6));
  record->vendorId = static_cast<int16_t>(word(8));
  record->unused10 = word(10);
  return fullLength;
}

// Returns the size of the next valid record, or 0 when nothing is waiting, the rounds are used up
// or an invalid packet came. After an invalid packet, what is still queued waits for the next
// poll.
int udp_readReplies(UdpStation* record, int socket, OsSockAddr* sender) {
  std::memset(record, 0, sizeof *record);
  // The extra byte leaves room for the NUL set below when an invalid packet of full length is
  // logged.
  uint8_t data[UDP_R101_SIZE + 1];
  for (int i = 0; i < kDatagramsPerRead; ++i) {
    int full = 0;
    int32_t error = 0;
    int got = OS_datagramReceive(socket, data, UDP_R101_SIZE, &full, sender, &error);
    if (got <= 0) return 0;
    int kept = full < UDP_R101_SIZE ? full : UDP_R101_SIZE;
    if (kept >= 7 && std::memcmp(data, "SEARCH ", 7) == 0) continue;  // our own broadcast
    // The true length: a longer datagram was cut to the buffer and is no record.
    int size = udp_acceptDatagram(record, data, full);
    if (size != 0) return size;
    LOG_print(0, "Received Invalid UDP Packet: %d bytes!\n", full);
    LOG_console("Received Invalid UDP Packet: %d bytes!\n", full);
    if (cfg.debug_level > 0) {
      data[kept] = '\0';
      LOG_print(0, "Received: %s\n", LOG_excerpt(reinterpret_cast<const char*>(data), static_cast<size_t>(kept)).c_str());
    }
    return 0;
  }
  return 0;
}

void udp_storeStation(const UdpStation* record) {
  for (UdpStation* s : stations)
    if (std::memcmp(s->uniqueId, record->uniqueId, sizeof s->uniqueId) == 0) {
      // A repeated answer refreshes the record in place, so the station keeps its index for "R[n]"
      // and is not added to LV_STATION again.
      std::memcpy(s, record, sizeof *s);
      return;
    }
  // The caller's record is overwritten by the next datagram, so the list needs a copy of its own.
  // Without memory the station is dropped.
  auto* copy = static_cast<UdpStation*>(MU_allocHeap2(sizeof(UdpStation)));
  if (copy == nullptr) return;
  std::memcpy(copy, record, sizeof *copy);
  stations.push_back(copy);
  if (addStationEn != 0) udp_addStation(record);
}

void udp_addStation(const UdpStation* record) {
  std::string uid = uidText(record);
  char field[UDP_FIELD_SIZE];
  int32_t index = hooks.findStationByUid(uid.c_str());
  bool found = index >= 0;
  if (!found) {
    const char* nr = CO_getValue("LV_STATION_Nr");
    // An unknown station goes to the index LV_STATION_Nr names, 0 if that has no value.
    index = nr != nullptr ? std::atoi(nr) : 0;
  }
  // What a record changes of a saved station (where the panel connects) is logged,
  // a field the station did not have yet too: a datagram carries no proof of who
  // sent it.
  auto put = [&](const char* format, const char* stationField, const char* value) {
    if (found) {
      char name[96];
      std::snprintf(name, sizeof name, format, "LV_STATION", index);
      const std::string full = std::string(name) + stationField;
      const char* before = CO_getValue(full.c_str());
      if (before == nullptr) before = "";
      if (std::strcmp(before, value) != 0)
        LOG_print(1, "UDP: station %s (uid %s): %s \"%s\" replaced by \"%s\"\n", LOG_excerpt(full).c_str(),
                  uid.c_str(), stationField, LOG_excerpt(before).c_str(), LOG_excerpt(value).c_str());
    }
    setStationVar(format, index, stationField, value);
  };
  auto take = [&](const char* recordField, const char* stationField) {
    udp_stationField(record, recordField, field);
    put("%s.url[%d].", stationField, field);
  };
  take("name", "name");
  // A station that was found was looked up by this id, so only a new entry needs it written.
  if (!found) setStationVar("%s.url[%d].", index, "uid", uid.c_str());
  take("href", "href");
  take("oxahref", "oxahref");
  take("deviceID", "deviceId");
  put("%s_url[%d].", "isLAN", "1");
  if (!found) setStationVar("%s_url[%d].", index, "noSave", "1");
  CO_setValue("LV_STATION_save", "1");
}

int udp_stationField(const UdpStation* r, const char* name, char* text) {
  text[0] = '\0';
  if (std::strcmp(name, "name") == 0) {
    cut(text, fieldText(r->name, sizeof r->name));
  } else if (std::strcmp(name, "location") == 0 || std::strcmp(name, "href") == 0) {
    cut(text, fieldText(r->location, sizeof r->location));
  } else if (std::strcmp(name, "oxahref") == 0) {
    std::string url = fieldText(r->portalUrl, sizeof r->portalUrl);
    if (!STR_startsWith("http://", url.c_str()) && !STR_startsWith("https://", url.c_str())) url = "http://" + url;
    cut(text, url);
  } else if (STR_equalNoCase(name, "deviceID")) {
    std::snprintf(text, UDP_FIELD_SIZE, "%d", r->deviceId);
  } else if (STR_equalNoCase(name, "vendorID")) {
    std::snprintf(text, UDP_FIELD_SIZE, "0x%.2X", static_cast<unsigned>(static_cast<int32_t>(r->vendorId)));
  } else if (STR_equalNoCase(name, "uniqueID")) {
    cut(text, uidText(r));
  } else if (std::strcmp(name, "MAC") == 0) {
    std::snprintf(text, UDP_FIELD_SIZE, "%.2X-%.2X-%.2X-%.2X-%.2X-%.2X", r->mac[0], r->mac[1], r->mac[2], r->mac[3],
                  r->mac[4], r->mac[5]);
  } else if (std::strcmp(name, "IP") == 0) {
    dotted(text, r->ip);
  } else if (std::strcmp(name, "SN") == 0) {
    dotted(text, r->subnet);
  } else if (std::strcmp(name, "GW") == 0) {
    dotted(text, r->gateway);
  } else if (std::strcmp(name, "DNS1") == 0) {
    dotted(text, r->dns1);
  } else if (std::strcmp(name, "DNS2") == 0) {
    dotted(text, r->dns2);
  } else {
    return 0;
  }
  return 1;
}

// Returns the number of sockets that brought at least one fitting station, not the number of
// stations: three answers on one socket count as 1.
int udp_poll() {
  int delivered = 0;
  UdpStation record;
  OsSockAddr sender{};
  const int64_t now = CLK_tickMs();
  bool open = false;
  for (UdpSocketEntry& e : udpSockets.entries) {
    if (e.socket < 0) continue;
    // The search's window is over: what comes now answers nothing of ours.
    if (now - e.sentAt > UDP_SEARCH_WINDOW_MS) {
      OS_socketClose(e.socket);
      e = UdpSocketEntry{-1, 0, 0};
      continue;
    }
    open = true;
    ++e.pollCount;
    bool any = false;
    while (udp_readReplies(&record, e.socket, &sender) != 0) {
      if (!answersSearch(&record, sender)) continue;
      udp_storeStation(&record);
      any = true;
      if (stopAfterFirst) break;
    }
    if (!any) continue;
    ++delivered;
    if (stopAfterFirst) {
      // The one station sought has answered, so the sockets of earlier searches are closed along
      // with this one.
      udpState = udp_state::Stopped;
      udp_closeSockets();
      return delivered;
    }
  }
  // Every search's window is over: the search is complete.
  if (!open && udpState == udp_state::Scanning) {
    // Sockets that expired in this very pass do not count as open, so the search completes in the
    // same cycle its last window ends.
    udpState = udp_state::Stopped;
    if (cfg.debug_level >= 2) LOG_print(1, "UDP: search complete, %d station(s)\n", udp_stationCount());
  }
  return delivered;
}

// Leaves the ring's next position alone: with all slots empty, any starting point serves.
void udp_closeSockets() {
  if (!ringReady) return;
  for (UdpSocketEntry& e : udpSockets.entries) {
    if (e.socket >= 0) OS_socketClose(e.socket);
    e = UdpSocketEntry{-1, 0, 0};
  }
}

void udp_cycle() {
  if (udpState == udp_state::Requested) {
    // Set before sending, because udp_sendSearch may change it to Failed; the check below then
    // skips the poll.
    udpState = udp_state::Scanning;
    if (pendingQuery[0] != '\0')
      udp_sendSearch(pendingQuery, false);
    else
      udp_sendSearch(UDP_DEFAULT_QUERY, true);
  }
  if (udpState == udp_state::Scanning) udp_poll();
}

int32_t udp_stationCount() { return static_cast<int32_t>(stations.size()); }

void udp_reset() {
  udp_closeSockets();
  // Makes the next search or udp_init mark the ring afresh; it must follow the closing, which does
  // nothing once this is false.
  ringReady = false;
  udpState = udp_state::Idle;
  pendingQuery[0] = '\0';
  stopAfterFirst = false;
  searchedUid[0] = '\0';
  foreignLog.reset();
  addStationEn = 0;
  stations.clear();
  UDP_resetHooks();
}
