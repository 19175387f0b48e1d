// The request transport against the simulator: body bounds, stalled and
// unbounded replies, IPv6 hosts and the kept connection.
#include <chrono>
#include <string>

#include "codesys/cds3_fixture.h"
#include "net/sock.h"
#include "net/srvr_client.h"

namespace cds3test {
namespace {

class Transport : public Cds3Test {
 protected:
  void SetUp() override {
    Cds3Test::SetUp();
    ASSERT_EQ(CDS3_init(), 0);
  }
  // One exchange of a small frame: the bytes received and the status.
  static int32_t exchange(int32_t* status = nullptr) {
    int32_t code = 0;
    const int32_t handle = CDS3_openTransport();
    const int32_t length = CDS3_buildServerInfo();
    int32_t received = 0;
    if (CDS3_postRequest(handle, CDS3_ioBuffer(), length) != 0) received = CDS3_receive(handle, CDS3_ioBuffer(), &code);
    CDS3_closeTransport(handle);
    if (status != nullptr) *status = code;
    return received;
  }
};

TEST_F(Transport, TheEngineTakesBodiesUpTo2799998Bytes) {
  CodesysSim sim;
  serveFrom(sim);
  https_en = 1;
  for (const int32_t mfc : {0, 3}) {
    cfg.mfc_http_en = mfc;
    sim.option("raw_size", "2799998");
    EXPECT_EQ(exchange(), 2799998) << mfc;
    sim.option("raw_size", "2799999");
    EXPECT_EQ(exchange(), 0) << mfc;
  }
}

TEST_F(Transport, AnIpv6LiteralWorksOnTheSlotAndHasNoRouteOnTheEngine) {
  CodesysSim sim({}, true);
  const std::string host = "[::1]:" + std::to_string(sim.port());
  ViewState& vs = VM_state();
  vs.serverSelected = 1;
  std::strcpy(vs.serverHost, host.c_str());
  ASSERT_EQ(SRVR_setServer(host.c_str()), 1);
  https_en = 0;
  EXPECT_GT(exchange(), 0);
  https_en = 1;
  EXPECT_EQ(CDS3_openTransport(), 0);
  EXPECT_NE(logText().find("No route to host '[::1]:"), std::string::npos);
}

TEST_F(Transport, AStalledBodyIsAbandonedSevenSecondsAfterItsReadBegan) {
  CodesysSim sim({"trickle_ms=3000"});
  serveFrom(sim);
  https_en = 0;
  cfg.rcvTimeoutMs = 500;
  // Bytes come for three seconds, then no more: seven seconds from the last byte
  // would be ten.
  sim.fault("trickle");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(exchange(), 0);
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(seconds, 7.0);
  EXPECT_LT(seconds, 9.5);
}

// A peer that closes inside a counted or chunked body ends the read at once, as a
// failed exchange with its log line: no receives spinning until the body time-out,
// no part of the body taken as the reply.
TEST_F(Transport, APeerClosingInsideTheBodyEndsTheReadAtOnce) {
  CodesysSim sim;
  serveFrom(sim);
  https_en = 0;
  for (const char* mode : {"cut", "cutchunked"}) {
    for (const int32_t keepAlive : {1, 0}) {
      SCOPED_TRACE(std::string(mode) + " keep-alive " + std::to_string(keepAlive));
      cfg.keep_alive = keepAlive;
      sim.fault(mode);
      const std::string line = "Connection closed before the end of the reply body";
      const size_t logged = timesLogged(line);
      const uint32_t calls = sockCounters.recvCalls;
      const auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(exchange(), 0);
      // Well under the 7 s body time-out, and a few receives where there were 700,000.
      EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0);
      EXPECT_LT(sockCounters.recvCalls - calls, 50u);
      EXPECT_EQ(timesLogged(line), logged + 1) << logText();
      sim.fault("none");
      EXPECT_GT(exchange(), 0);
    }
  }
}

// A peer that closes or goes silent inside the response head gives no reply and
// says so, as inside the body; the next exchange works.
TEST_F(Transport, APeerStoppingInsideTheHeadFailsWithItsLogLine) {
  CodesysSim sim;
  serveFrom(sim);
  https_en = 0;
  cfg.rcvTimeoutMs = 300;
  struct Case {
    const char* mode;
    const char* logged;
  } const cases[] = {
      {"cuthead", "Connection closed before the end of the reply head"},
      {"stallhead", "No end of the reply head within the receive time-out"},
  };
  for (const Case& c : cases) {
    for (const int32_t keepAlive : {1, 0}) {
      SCOPED_TRACE(std::string(c.mode) + " keep-alive " + std::to_string(keepAlive));
      cfg.keep_alive = keepAlive;
      sim.fault(c.mode);
      const size_t logged = timesLogged(c.logged);
      int32_t status = -1;
      EXPECT_EQ(exchange(&status), 0);
      EXPECT_EQ(status, 0) << "a head without end has no status";
      EXPECT_EQ(timesLogged(c.logged), logged + 1) << logText();
      sim.fault("none");
      EXPECT_GT(exchange(), 0);
    }
  }
}

TEST_F(Transport, ABodyThatNeverEndsIsBoundedByTheRequestDeadline) {
  CodesysSim sim;
  serveFrom(sim);
  https_en = 0;
  cfg.conTimeoutMs = 500;
  cfg.rcvTimeoutMs = 300;
  sim.fault("trickle");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(exchange(), 0);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 6.0);
}

TEST_F(Transport, AReplyWithoutLengthIsReadUntilTheServerCloses) {
  CodesysSim sim;
  serveFrom(sim);
  https_en = 0;
  sim.option("raw_size", "100000");
  sim.fault("nolength");
  EXPECT_EQ(exchange(), 100000);
}

TEST_F(Transport, FaultsGiveNoReply) {
  CodesysSim sim;
  serveFrom(sim);
  cfg.conTimeoutMs = 500;
  cfg.rcvTimeoutMs = 300;
  for (const int32_t engine : {0, 1}) {
    https_en = engine;
    for (const char* mode : {"reset", "garbage", "silence", "stall"}) {
      sim.fault(mode);
      EXPECT_EQ(exchange(), 0) << mode << " " << engine;
    }
  }
}

// Each reply is read by its own framing, on the kept slot and on the own engine: a
// field name inside another line frames nothing, a counted body ends at its length,
// and a chunked reply ends with its trailer, however late its last CR LF comes. A size
// line that holds more than a size, a chunk longer than its size, a trailer without end
// or a head with a NUL byte or a folded line is no reply, and says why. Chunks frame a
// body beside a length of 0 too. Either way the next exchange
// reads whole: a "close" on a later Connection line is heeded.
TEST_F(Transport, RepliesEndWhereTheirFramingEnds) {
  CodesysSim sim;
  serveFrom(sim);
  cfg.conTimeoutMs = 500;
  cfg.rcvTimeoutMs = 300;
  cfg.mfc_http_en = 0;
  struct Case {
    const char* mode;
    bool whole;
    const char* logged;
    bool slotOnly;  // logged by the slot alone; the engine ends the reply at its deadline
  } const cases[] = {
      {"xlength", true, nullptr, false},
      {"xchunked", true, nullptr, false},
      {"chunked", true, nullptr, false},
      {"sizeblank", false, "Chunked reply body: chunk size malformed", false},
      {"sizetab", false, "Chunked reply body: chunk size malformed", false},
      {"chunklong", false, "Chunked reply body: chunk longer than its size", false},
      {"endlesstrailer", false, "Chunked reply body without data", true},
      {"crcr", true, nullptr, false},
      {"lateclose", true, nullptr, false},
      {"longer", true, nullptr, false},
      {"nulchunked", false, "Reply head with a NUL byte", false},
      {"zerochunked", true, nullptr, false},
      {"foldchunked", false, "Reply head with a folded line", false},
      {"nolengthstall", false, "No end of the reply body", true},
  };
  // Replies longer than the 10 bytes the other line names.
  sim.option("raw_size", "100");
  https_en = 0;
  const int32_t whole = exchange();
  ASSERT_EQ(whole, 100);
  for (const int32_t engine : {0, 1}) {
    https_en = engine;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.mode) + (engine != 0 ? " on the engine" : " on the slot"));
      sim.fault(c.mode);
      const size_t logged = c.logged != nullptr ? timesLogged(c.logged) : 0;
      EXPECT_EQ(exchange(), c.whole ? whole : 0);
      if (c.logged != nullptr && (engine == 0 || !c.slotOnly)) {
        EXPECT_GT(timesLogged(c.logged), logged) << logText();
      }
      sim.fault("none");
      EXPECT_EQ(exchange(), whole) << "the next exchange";
    }
  }
}

// A body past the slot's buffer is no reply, counted, chunked or without framing, and
// says so; one that fills the buffer is one.
TEST_F(Transport, TheSlotTakesBodiesUpTo2799999Bytes) {
  CodesysSim sim;
  serveFrom(sim);
  https_en = 0;
  for (const char* mode : {"none", "chunked", "nolength"}) {
    SCOPED_TRACE(mode);
    sim.fault(mode);
    sim.option("raw_size", "2799999");
    EXPECT_EQ(exchange(), 2799999);
    sim.option("raw_size", "2800000");
    const std::string line = "Reply body longer than 2799999 bytes";
    const size_t logged = timesLogged(line);
    EXPECT_EQ(exchange(), 0);
    EXPECT_EQ(timesLogged(line), logged + 1) << logText();
  }
}

TEST_F(Transport, KeepAliveUsesOneSocketAndTheReleaseClosesIt) {
  CodesysSim sim;
  serveFrom(sim);
  https_en = 0;
  for (int i = 0; i < 5; ++i) EXPECT_GT(exchange(), 0);
  EXPECT_EQ(sim.connections(), 1);
  const int32_t slot = CDS3_keptSlot();
  ASSERT_GT(slot, 0);
  EXPECT_EQ(SRVR_isSlotOpen(slot), 1);
  CDS3_releaseTransport();
  EXPECT_EQ(CDS3_keptSlot(), -1);
  EXPECT_EQ(SRVR_isSlotOpen(slot), 0);

  sim.control("clear");
  cfg.keep_alive = 0;
  for (int i = 0; i < 3; ++i) EXPECT_GT(exchange(), 0);
  EXPECT_EQ(sim.connections(), 3);
  EXPECT_EQ(CDS3_keptSlot(), -1);
}

TEST_F(Transport, AConnectionTheServerClosedIsOpenedAgain) {
  CodesysSim sim({"keep_alive=0"});
  serveFrom(sim);
  https_en = 0;
  for (int i = 0; i < 3; ++i) EXPECT_GT(exchange(), 0) << i;
  EXPECT_EQ(sim.connections(), 3);
}

}  // namespace
}  // namespace cds3test
