// The station search between two network namespaces joined by a veth pair: the
// test process moves into a namespace of its own, a responder in the other answers
// the broadcast on port 5000 with the datagrams a case gives it. Skipped with a
// message where namespaces cannot be made.
#include "net/udp_discovery.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/heap.h"
#include "data/co_store.h"
#include "net/discovery_peer.h"
#include "net/net_test_support.h"
#include "support/required_peer.h"
#include "support/test_support.h"

namespace nettest {
namespace {

template <typename... Args>
std::string record(Args... args) {
  return DiscoveryPeer::record(args...);
}
std::string hexOf(const std::string& s) { return DiscoveryPeer::hexOf(s); }

class UdpTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    udp_reset();
    CO_resetStore();
    std::string why = peer.start();
    LV_REQUIRE_PEER(why.empty(), why + " (needs root)", "iproute2");
  }
  void TearDown() override {
    udp_reset();
    NetTest::TearDown();
  }
  void replies(const std::vector<std::string>& datagrams) { peer.replies(datagrams); }
  // Runs the main cycle's step until `done` or about ten seconds.
  template <typename Done>
  bool cycleUntil(Done done) {
    for (int i = 0; i < 1000; ++i) {
      udp_cycle();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  static std::string var(const char* name) {
    char text[UDP_FIELD_SIZE];
    return udp_getVar(name, text) != 0 ? text : "<unknown>";
  }
  std::vector<std::string> received() { return peer.received(); }

  DiscoveryPeer peer;
};

// Stations answer from any port of theirs: a record from another port than the
// search's is a station too.
TEST_F(UdpTest, SearchFindsStationsOnce) {
  std::string uidA = "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C";
  std::string uidB(12, '\x42');
  replies({record("R100", 12, -2, "Panel A", "http://192.0.2.2/", uidA),
           record("R101", 7, 3, "Panel B", "192.0.2.3", uidB, "portal.example/remote/b"),
           record("R100", 12, -2, "Panel A2", "http://192.0.2.2/", uidA),
           DiscoveryPeer::fromElsewhere(record("R100", 1, 1, "Elsewhere", "http://192.0.2.9/", std::string(12, '\x66')))});
  EXPECT_EQ(udp_setVar("QUERY", "R*"), 1);
  EXPECT_EQ(var("state"), "1");
  ASSERT_TRUE(cycleUntil([] { return udp_stationCount() == 3 && var("R[0].name") == "Panel A2"; })) << logText();
  EXPECT_EQ(var("state"), "2");
  EXPECT_EQ(var("scanning"), "1");
  auto got = received();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0].substr(got[0].find(' ') + 1), hexOf(std::string("SEARCH R*\r\n", 11) + '\0'));
  EXPECT_EQ(var("size"), "3");
  EXPECT_EQ(var("R[2].name"), "Elsewhere");
  EXPECT_EQ(var("R[0].MAC"), "00-1A-2B-3C-4D-5E");
  EXPECT_EQ(var("R[0].IP"), "192.0.2.2");
  EXPECT_EQ(var("R[0].GW"), "192.0.2.254");
  EXPECT_EQ(var("R[0].SN"), "255.255.255.0");
  EXPECT_EQ(var("R[0].deviceid"), "12");
  EXPECT_EQ(var("R[0].vendorID"), "0xFFFFFFFE");
  EXPECT_EQ(var("R[0].uniqueID"), "0102030405060708090A0B0C");
  EXPECT_EQ(var("R[1].href"), "192.0.2.3");
  EXPECT_EQ(var("R[1].oxahref"), "http://portal.example/remote/b");
  EXPECT_EQ(var("R[5].IP"), "");
  EXPECT_EQ(logText().find("UDP: station record ignored"), std::string::npos) << logText();
  EXPECT_EQ(udp_setVar("STOP", ""), 0);
  EXPECT_EQ(var("state"), "100");
}

// Only a record of its own size is taken: the length is the datagram's, not what
// the buffer held.
TEST_F(UdpTest, WrongSizesAreRejected) {
  std::string uid(12, '\x11');
  replies({record("R101", 1, 1, "short R101", "", uid, "", 160), record("R100", 1, 1, "long R100", "", uid, "", 288),
           record("R101", 1, 1, "cut R101", "", uid, "", 300), record("R100", 1, 1, "good", "", uid)});
  udp_setVar("QUERY", "R*");
  ASSERT_TRUE(cycleUntil([] { return udp_stationCount() == 1; })) << logText();
  EXPECT_EQ(var("R[0].name"), "good");
  std::string log = logText();
  EXPECT_NE(log.find("Received Invalid UDP Packet: 300 bytes!"), std::string::npos) << log;
  EXPECT_NE(log.find("Received Invalid UDP Packet: 160 bytes!"), std::string::npos);
  EXPECT_NE(log.find("Received Invalid UDP Packet: 288 bytes!"), std::string::npos);
}

// A search by unique id ends with the station of that id; a station of another id,
// answering first, is no answer to it.
TEST_F(UdpTest, UniqueIdSearchEndsWithTheFirstStation) {
  std::string uid(12, '\x21');
  replies({record("R100", 1, 1, "other", "", std::string(12, '\x22')), record("R100", 1, 1, "one", "", uid),
           record("R100", 1, 1, "two", "", std::string(12, '\x23'))});
  EXPECT_EQ(udp_setVar("QUERY", "21212121212121212121212"), 1) << "23 characters: nothing";
  EXPECT_EQ(var("state"), "0");
  EXPECT_EQ(udp_setVar("QUERY", "212121212121212121212121"), 1);
  ASSERT_TRUE(cycleUntil([] { return var("state") == "100"; })) << logText();
  EXPECT_EQ(var("size"), "1");
  EXPECT_EQ(var("R[0].name"), "one");
  EXPECT_EQ(var("R[0].uniqueID"), "212121212121212121212121");
  EXPECT_NE(logText().find("UDP: station record ignored, another unique id than the one searched"), std::string::npos);
  auto got = received();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0].substr(got[0].find(' ') + 1),
            hexOf(std::string("SEARCH R.UID=212121212121212121212121\r\n") + '\0'));
}

TEST_F(UdpTest, FoundStationsJoinTheStationList) {
  std::string uid(12, '\x33');
  replies({record("R101", 5, 1, "Hall 3", "http://192.0.2.2/", uid, "https://portal.example/x")});
  EXPECT_EQ(udp_setVar("addStationEn", "1"), 1);
  udp_setVar("QUERY", "R*");
  ASSERT_TRUE(cycleUntil([] { return udp_stationCount() == 1; }));
  auto co = [](const char* name) {
    const char* v = CO_getValue(name);
    return std::string(v != nullptr ? v : "<none>");
  };
  EXPECT_EQ(co("LV_STATION.url[0].name"), "Hall 3");
  EXPECT_EQ(co("LV_STATION.url[0].uid"), "333333333333333333333333");
  EXPECT_EQ(co("LV_STATION.url[0].href"), "http://192.0.2.2/");
  EXPECT_EQ(co("LV_STATION.url[0].oxahref"), "https://portal.example/x");
  EXPECT_EQ(co("LV_STATION.url[0].deviceId"), "5");
  EXPECT_EQ(co("LV_STATION_url[0].isLAN"), "1");
  EXPECT_EQ(co("LV_STATION_url[0].noSave"), "1");
  EXPECT_EQ(co("LV_STATION_save"), "1");
}

// A search takes answers for its window only: a record that comes later, from
// anyone, is no station, and the search is then complete.
TEST_F(UdpTest, RecordsAfterTheSearchsWindowAreNoStations) {
  lvtest::ManualClock clock;
  // The answer is held by the peer until the window is over, then waits at the socket.
  replies({DiscoveryPeer::held(), record("R100", 1, 1, "late", "http://192.0.2.66/", std::string(12, '\x55'))});
  udp_setVar("QUERY", "R*");
  udp_cycle();  // sends
  ASSERT_EQ(var("state"), "2");
  clock.advanceMs(UDP_SEARCH_WINDOW_MS + 1);
  ASSERT_TRUE(peer.release());
  for (int i = 0; i < 5; ++i) udp_cycle();
  EXPECT_EQ(var("size"), "0") << logText();
  EXPECT_EQ(var("state"), "100");
  EXPECT_EQ(var("scanning"), "0");
  for (const UdpSocketEntry& e : udpSockets.entries) EXPECT_LT(e.socket, 0) << "the window's sockets are closed";
}

// A record of a saved station's unique id rewrites where the panel connects: every
// change it makes is logged.
TEST_F(UdpTest, ChangesARecordMakesToASavedStationAreLogged) {
  UDP_hooks().findStationByUid = [](const char*) { return 0; };
  CO_setValue("LV_STATION.url[0].name", "Hall 3");
  CO_setValue("LV_STATION.url[0].href", "http://10.0.0.1/");
  CO_setValue("LV_STATION.url[0].oxahref", "https://portal.example/x");
  CO_setValue("LV_STATION.url[0].deviceId", "4");
  replies({record("R101", 5, 1, "Hall 3", "http://192.0.2.66/", std::string(12, '\x33'), "https://portal.example/x")});
  udp_setVar("addStationEn", "1");
  udp_setVar("QUERY", "R*");
  ASSERT_TRUE(cycleUntil([] { return udp_stationCount() == 1; }));
  EXPECT_STREQ(CO_getValue("LV_STATION.url[0].href"), "http://192.0.2.66/");
  const std::string log = logText();
  EXPECT_NE(log.find("UDP: station LV_STATION.url[0].href (uid 333333333333333333333333): href \"http://10.0.0.1/\" "
                     "replaced by \"http://192.0.2.66/\""),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("UDP: station LV_STATION.url[0].deviceId (uid 333333333333333333333333): deviceId \"4\" "
                     "replaced by \"5\""),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("oxahref \""), std::string::npos) << "an unchanged field is no change";
  // A field the saved station did not have is a change too: the station is now
  // taken as one on the panel's own network.
  EXPECT_NE(log.find("UDP: station LV_STATION_url[0].isLAN (uid 333333333333333333333333): isLAN \"\" replaced by "
                     "\"1\""),
            std::string::npos)
      << log;
}

// Ten searches keep their sockets; the eleventh takes the oldest one's place. A
// picture decode (the util heap) keeps the stations, a clear of heap 2 drops them.
TEST_F(UdpTest, SocketRingAndHeaps) {
  replies({record("R100", 1, 1, "one", "", std::string(12, '\x44'))});
  for (int i = 0; i < UDP_RING_SIZE; ++i) ASSERT_EQ(udp_sendSearch(UDP_DEFAULT_QUERY, true), 0);
  int first = udpSockets.entries[0].socket;
  for (const UdpSocketEntry& e : udpSockets.entries) EXPECT_GE(e.socket, 0);
  ASSERT_EQ(udp_sendSearch(UDP_DEFAULT_QUERY, true), 0);
  EXPECT_EQ(udpSockets.next, 1);
  EXPECT_EQ(::fcntl(first, F_GETFD), -1) << "the oldest socket was closed";
  udp_setVar("QUERY", "R*");
  ASSERT_TRUE(cycleUntil([] { return udp_stationCount() == 1; }));
  MU_clearUtilHeap();
  EXPECT_EQ(var("size"), "1");
  MU_hooks().onHeap2Cleared = udp_init;
  MU_clearHeap2();
  EXPECT_EQ(var("size"), "0");
  EXPECT_EQ(var("state"), "0");
}

}  // namespace
}  // namespace nettest
