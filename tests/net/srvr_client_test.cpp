// The keep-alive client: slots, the kept CGI channel, queued sends, request lines
// and the one-shot fetch, against loopback peers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "core/clock.h"
#include "core/config_record.h"
#include "net/net_hooks.h"
#include "net/net_test_support.h"
#include "net/srvr_client.h"
#include "net/srvr_host.h"

namespace {

// Tests set the server through numericHost and run exchanges over the CGI channel. Option bits are
// cleared at the start, and the system clock is put back at the end, because a manual clock left
// in place would stand still for the tests that follow.
class SrvrClientTest : public nettest::NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    CFG_clearOptionBits(~0u);
  }
  void TearDown() override {
    CLK_useSystem();
    NetTest::TearDown();
  }
  // One GET over the CGI channel of the current server; the reply's status.
  static int cgiExchange(const char* path) {
    // numericHost itself must be passed, not a copy: the channel is kept only for this very
    // buffer, as the test with a copied text shows.
    int slot = SRVR_openCgiSlot(numericHost);
    if (slot == 0) return -1;
    char buffer[1024];
    if (SRVR_WriteGetHeader(slot, "GET", nullptr, path, nullptr, 0, buffer, sizeof buffer) <= 0) {
      // A second argument of 1 forces the connection closed. After a failed write its state is
      // unknown, so it must not be kept.
      SRVR_releaseSlot(slot, 1);
      return -2;
    }
    char* body = nullptr;
    int bodyBytes = 0, status = 0;
    SRVR_readResponseHead(SRVR_slot(slot), SRVR_receiveBuffer(), SRVR_SLOT_BUFFER_SIZE, &body, &bodyBytes, &status);
    // Only after a 200 does the channel stay open for the next exchange; with any other status it
    // is closed.
    SRVR_releaseSlot(slot, status == 200 ? 0 : 1);
    return status;
  }
  static void useServer(uint16_t port) {
    // Rewrites the shared buffer in place, so that its address stays the one the kept channel goes
    // by.
    std::snprintf(numericHost, sizeof numericHost, "127.0.0.1:%u", port);
    SRVR_setHostText(numericHost);
  }
};

TEST_F(SrvrClientTest, AFourthConnectionGetsNoSlot) {
  nettest::LoopbackListener listener;
  std::string server = "127.0.0.1:" + std::to_string(listener.port());
  int slots[3];
  // The listener never accepts; its queue completes the handshakes, which is enough for a connect
  // to succeed.
  for (int& s : slots) s = SRVR_connect(server.c_str(), nullptr);
  EXPECT_EQ(slots[0], 1);
  EXPECT_EQ(slots[1], 2);
  EXPECT_EQ(slots[2], 3);
  // Slots are numbered from 1 to 3, so 0 is free to mean that none was available.
  EXPECT_EQ(SRVR_connect(server.c_str(), nullptr), 0);
  SRVR_closeSlot(2);
  EXPECT_EQ(SRVR_connect(server.c_str(), nullptr), 2);
  // A refused connection gives its slot back.
  for (int s : {1, 2, 3}) SRVR_closeSlot(s);
  std::string closed = "127.0.0.1:" + std::to_string(nettest::closedPort());
  EXPECT_EQ(SRVR_connect(closed.c_str(), nullptr), 0);
  // Slot 1 is handed out again, so the refused attempt above did not hold on to it.
  EXPECT_EQ(SRVR_connect(server.c_str(), nullptr), 1);
}

TEST_F(SrvrClientTest, TheCgiChannelIsKeptUntilIdleTimeoutOrServerClose) {
  nettest::FaultServer server;
  ASSERT_NE(server.port(), 0);
  useServer(server.port());
  // Time moves only through CLK_advanceMs, so the time-outs below pass without waiting.
  CLK_useManual(1'700'000'000'000, 1000);
  // Reused in a one-second cycle.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(cgiExchange("/ka"), 200);
    CLK_advanceMs(1000);
  }
  EXPECT_EQ(server.stats(), "connections=1 bodies=0 requests=3");
  // 31 seconds idle: a new connection.
  CLK_advanceMs(31000);
  // The last round's second counts as well, so 32 seconds have gone by since the previous request.
  EXPECT_EQ(cgiExchange("/ka"), 200);
  EXPECT_EQ(server.stats(), "connections=2 bodies=0 requests=4");
  // The server closes the channel after its reply: the next request opens a new one.
  EXPECT_EQ(cgiExchange("/ka-close"), 200);
  // The slot is still held here: the client has not yet acted on the server's close and finds out
  // when it next checks the connection.
  EXPECT_NE(SRVR_cgiSlot(), 0);
  // Wait (bounded) until the server's close has arrived.
  for (int i = 0; i < 500 && SRVR_isSlotAlive(SRVR_cgiSlot()) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(cgiExchange("/ka"), 200);
  EXPECT_EQ(server.stats(), "connections=3 bodies=0 requests=6");
  // The server's keep-alive timeout (15 s) counts from the connect.
  for (int i = 0; i < 16; ++i) {
    // The third connection was opened just above at the same clock time. Rounds 0 to 14 fall 0 to
    // 14 seconds after its connect and reuse it; round 15 falls at 15 seconds and opens the
    // fourth. The channel is never idle for more than a second, so the idle time-out plays no
    // part.
    EXPECT_EQ(cgiExchange("/ka"), 200);
    CLK_advanceMs(1000);
  }
  EXPECT_EQ(server.stats(), "connections=4 bodies=0 requests=22");
  SRVR_closeAll();
  EXPECT_EQ(SRVR_cgiSlot(), 0);
}

TEST_F(SrvrClientTest, AnyOtherServerTextGetsAFreshConnectionThatIsNotKept) {
  nettest::FaultServer server;
  ASSERT_NE(server.port(), 0);
  useServer(server.port());
  // The same characters at another address, which is enough to miss the kept channel.
  std::string copy = numericHost;
  int slot = SRVR_openCgiSlot(copy.c_str());
  ASSERT_NE(slot, 0);
  EXPECT_EQ(SRVR_cgiSlot(), 0);
  // Released without forcing a close, yet the connection ends, because it is not the kept one.
  SRVR_releaseSlot(slot, 0);
  EXPECT_EQ(SRVR_isSlotOpen(slot), 0);
}

TEST_F(SrvrClientTest, ABlockLargerThanTheSendBufferGoesOutDirectlyAfterThePendingBytes) {
  nettest::LoopbackListener listener;
  size_t received = 0;
  std::string start;
  // Drains the socket while the block is being sent; without a reader the send could stall once
  // the buffers are full.
  std::thread reader([&] {
    int c = listener.accept();
    char buffer[65536];
    for (ssize_t n; (n = ::recv(c, buffer, sizeof buffer, 0)) > 0;) {
      // Keeps at most 5 bytes of each piece until 5 are there, so the prefix is right even if it
      // arrives in parts.
      if (start.size() < 5) start.append(buffer, static_cast<size_t>(std::min<ssize_t>(n, 5)));
      received += static_cast<size_t>(n);
    }
  });
  std::string server = "127.0.0.1:" + std::to_string(listener.port());
  int slot = SRVR_connect(server.c_str(), nullptr);
  ASSERT_NE(slot, 0);
  EXPECT_NE(SRVR_queueSend(slot, "head:", 5), 0);
  // A small send only fills the buffer; nothing needs to be on the wire yet.
  EXPECT_EQ(SRVR_slot(slot)->sendFill, 5);
  std::string block(3'000'000, 'x');
  EXPECT_EQ(SRVR_queueSend(slot, block.data(), static_cast<int>(block.size())), 3'000'000);
  // The five waiting bytes had to go out before the block, or the stream would be out of order.
  EXPECT_EQ(SRVR_slot(slot)->sendFill, 0);
  EXPECT_EQ(SRVR_flushSendBuffer(slot), 1);
  // The reader's loop ends only when the connection does, so the close has to come before the
  // join.
  SRVR_closeSlot(slot);
  reader.join();
  EXPECT_EQ(received, 3'000'005u);
  EXPECT_EQ(start.substr(0, 5), "head:");
}

TEST_F(SrvrClientTest, RequestLinesFollowVersionServerLetterAndEscaping) {
  struct Case {
    int httpVersion;
    // With version 0 the server letter decides: 'e' raises the line to HTTP/1.1, 'd' leaves it at
    // 1.0.
    char letter;
    // Decides how a blank is written: "+" without flags, "%20" with CgiEscape and Utf8.
    uint32_t flags;
    const char* method;
    // Goes in front of the path with a leading slash added, and dot segments are resolved:
    // "plant/" and "a/../main.teq" give "/plant/main.teq".
    const char* base;
    const char* path;
    const char* line;
  } cases[] = {
      {1, 0, 0, "GET", nullptr, "/cgi-bin/readVal.exe?a b", "GET /cgi-bin/readVal.exe?a+b HTTP/1.1\r\n"},
      {0, 'd', 0, "GET", nullptr, "/x.htm", "GET /x.htm HTTP/1.0\r\n"},
      {0, 'e', 0, "GET", nullptr, "/x.htm", "GET /x.htm HTTP/1.1\r\n"},
      {1, 0, 0, "HEAD", "plant/", "a/../main.teq", "HEAD /plant/main.teq HTTP/1.1\r\n"},
      {1, 0, server_flags::CgiEscape | server_flags::Utf8, "GET", "pages/", "my page.htm",
       "GET /pages/my%20page.htm HTTP/1.1\r\n"},
  };
  for (const Case& c : cases) {
    cfg.http_version = c.httpVersion;
    // Static so that the hook's lambda can use it without a capture. It is assigned separately, as
    // an initialiser would run for the first row only.
    static char letter;
    letter = c.letter;
    NET_hooks().serverLetter = [] { return letter; };
    CFG_clearOptionBits(~0u);
    CFG_setOptionBits(c.flags);
    char buffer[512];
    // The returned length leaves out the terminating zero.
    EXPECT_EQ(SRVR_writeRequestLine(buffer, c.method, c.base, c.path), static_cast<int>(std::strlen(c.line)));
    EXPECT_STREQ(buffer, c.line);
  }
  char agent[96];
  cfg.http_version = 0;
  SRVR_writeUserAgent(agent);
  EXPECT_STREQ(agent, "User-Agent: Corvane/1.0\r\n");
  cfg.http_version = 1;
  SRVR_writeUserAgent(agent);
  EXPECT_STREQ(agent, "User-Agent: Lumaview/1.7.0.167.0 (Windows)\r\n");
}

TEST_F(SrvrClientTest, APostHeadEndsWithTheExtraLinesAndOneEmptyLine) {
  nettest::LoopbackListener listener;
  std::string got;
  std::thread reader([&] {
    int c = listener.accept();
    char buffer[4096];
    for (ssize_t n; (n = ::recv(c, buffer, sizeof buffer, 0)) > 0;) got.append(buffer, static_cast<size_t>(n));
  });
  useServer(listener.port());
  int slot = SRVR_connect(numericHost, nullptr);
  ASSERT_NE(slot, 0);
  const char* extra = "Cache-Control: no-cache\r\nPragma: no-cache\r\n";
  // The length of 3 is announced for the body "a=1", which is queued next, so head and body wait
  // in one buffer until the flush.
  int queued = SRVR_writePostHeader(nullptr, slot, "/cgi-bin/writeVal.exe", "text/plain", 3, extra,
                                    static_cast<int>(std::strlen(extra)));
  EXPECT_GT(queued, 0);
  SRVR_queueSend(slot, "a=1", 3);
  EXPECT_EQ(SRVR_flushSendBuffer(slot), 1);
  SRVR_closeSlot(slot);
  reader.join();
  EXPECT_EQ(got.rfind("POST /cgi-bin/writeVal.exe HTTP/1.1\r\n", 0), 0u);
  // The extra lines bring their own line end, so exactly one empty line must follow; a second
  // would be read as the first bytes of the body.
  EXPECT_NE(got.find("Content-Type: text/plain\r\nContent-Length: 3\r\n" + std::string(extra) + "\r\na=1"),
            std::string::npos)
      << got;
}

TEST_F(SrvrClientTest, FetchUrlSendsPlainHttpAndRefusesHttps) {
  nettest::FaultServer server;
  ASSERT_NE(server.port(), 0);
  EXPECT_EQ(SRVR_fetchUrl("GET", server.url("/ok").c_str()), 1);
  EXPECT_NE(std::string(SRVR_cgiReplyBuffer()).find("hello"), std::string::npos);
  // The same host and port as the fetch that worked, so only the scheme can cause the refusal.
  std::string https = "https://127.0.0.1:" + std::to_string(server.port()) + "/ok";
  EXPECT_EQ(SRVR_fetchUrl("GET", https.c_str()), 0);
  EXPECT_EQ(SRVR_fetchUrl("POST", server.url("/ok").c_str()), 0);
  // Still one connection: both the https and the POST fetch were turned down before connecting.
  EXPECT_EQ(server.stats(), "connections=1 bodies=0 requests=1");
  EXPECT_NE(logText().find("HTTPS is not supported here, request not sent"), std::string::npos);
}

}  // namespace
