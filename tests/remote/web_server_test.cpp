// The server on loopback: both families and bind lists, kept connections and
// their end, the 21st connection, the idle close, clients that dribble or do not
// read, and start, stop and a port in use.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/ramdisk.h"
#include "remote/web_cgi.h"
#include "remote/web_hooks.h"
#include "remote/web_server.h"
#include "cgi_fixture.h"
#include "web_client.h"

namespace {

using webtest::Client;
using webtest::waitUntil;

// Runs the real server thread against clients on loopback. The server is not started in SetUp,
// because each test first sets the timeouts, hooks or bind list it needs and then calls start()
// itself.
class ServerTest : public webtest::WebTest {
 protected:
  void SetUp() override {
    WebTest::SetUp();
    cfg.http_port = webtest::freePort();
    file("index.html", "<html>index</html>");
  }
  // The server thread has to be gone before the base class takes its own set-up down. Calling
  // stop() again after a test that has already stopped its server does no harm, as the condition
  // it waits for then holds already.
  void TearDown() override {
    stop();
    WebTest::TearDown();
  }
  // Returns true only when the server has reached state 1. The wait also ends when the state turns
  // to something else or the thread is gone, so a start that fails, for example with state -1 on a
  // port in use, gives false without waiting out the time limit.
  bool start() {
    if (!WEB_startServerThread()) return false;
    return waitUntil([] { return WEB_getState() != 0 || !WEB_threadRunning(); }) && WEB_getState() == 1;
  }
  // Asks for the end and waits until the thread has really ended. Tests that start a server again
  // in a loop depend on this, since a start is refused while the thread of the last one still
  // runs.
  void stop() {
    WEB_requestStop();
    EXPECT_TRUE(waitUntil([] { return !WEB_threadRunning(); })) << "the server thread did not end";
  }
  uint16_t port() const { return static_cast<uint16_t>(cfg.http_port); }
  // Without a CR LF, find returns npos and substr gives the whole text. An empty reply therefore
  // stays empty and shows up as a failed comparison instead of an exception.
  static std::string statusOf(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }
};

TEST_F(ServerTest, BothFamiliesAreServedAndAConnectionCarriesManyRequests) {
  ASSERT_TRUE(start());
  for (int family : {4, 6}) {
    SCOPED_TRACE(family);
    Client client(port(), family);
    ASSERT_TRUE(client.connected());
    // An HTTP/1.0 request has to ask for the connection to be kept; the two HTTP/1.1 requests
    // after it rely on their version alone. The 404 between them must leave the connection open.
    client.send("GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    EXPECT_EQ(statusOf(client.reply()), "HTTP/1.0 200 OK");
    client.send("GET /missing.htm HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(statusOf(client.reply()), "HTTP/1.0 404 Not Found");
    client.send("GET /index.html HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string again = client.reply();
    EXPECT_NE(again.find("Connection: keep-alive"), std::string::npos) << again;
    EXPECT_NE(again.find("<html>index</html>"), std::string::npos) << again;
  }
  // The IPv6 loopback client counts as 127.0.0.1, a client of 127.0.0.2 as itself.
  Client other(port(), 4, "127.0.0.2");
  other.send("GET /index.html?from=other HTTP/1.1\r\n\r\n");
  // Waits for the answer, so that the server has dealt with the request before the log is read.
  other.reply();
  std::string log = logText();
  EXPECT_NE(log.find("127.0.0.1 - GET / HTTP/1.0"), std::string::npos) << log;
  EXPECT_NE(log.find("127.0.0.2 - GET /index.html?from=other"), std::string::npos) << log;
}

TEST_F(ServerTest, WithoutKeepAliveEachConnectionCarriesOneRequest) {
  cfg.keep_alive = 0;
  ASSERT_TRUE(start());
  Client client(port());
  client.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string reply = client.reply();
  EXPECT_NE(reply.find("Connection: close"), std::string::npos) << reply;
  // The result of this send is not checked, since the server may already have closed its end. What
  // counts is that the close arrives and the request is not answered.
  client.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(client.closedByServer());
}

// A connection stays open only where its client asked for that (HTTP/1.1 unless
// "Connection: close", HTTP/1.0 with "Connection: keep-alive") and keep_alive is
// on; every other answer, whatever its kind, says "Connection: close" and the
// server ends the connection after it, so a client that reads to the close is
// done at once. A client that ends a kept connection itself is no error.
TEST_F(ServerTest, AConnectionStaysOnlyWhereItsClientAsks) {
  webtest::startCgi();
  const std::string call = "<body><n>Param_0</n><v>add</v><n>Param_2</n><v>2</v><n>Param_3</n><v>3</v></body>";
  // Ends behind the Content-Length line without the empty line, so a row can add a Connection line
  // before it closes the header. The length is computed from the body, which keeps the two in
  // step.
  const std::string callHead = "POST /cgi-bin/LVLibService.cgi HTTP/1.0\r\nContent-Length: " +
                               std::to_string(call.size()) + "\r\n";
  // One flag, stays, decides both what the reply must say in its Connection header and what the
  // connection must then do.
  struct Case {
    const char* name;
    int32_t keepAlive;
    std::string request;
    const char* status;
    bool stays;
  };
  // In the row with two lengths, 5 ends the body at "hello" and leaves a GET behind it, while 60
  // would take that GET into the body. The two readings see a different number of requests, so the
  // upload is refused. The same length given twice leaves no such doubt and is accepted.
  const Case cases[] = {
      {"a file, HTTP/1.1", 1, "GET / HTTP/1.1\r\n\r\n", "HTTP/1.0 200 OK", true},
      {"a file, HTTP/1.1 asking to close", 1, "GET / HTTP/1.1\r\nConnection: close\r\n\r\n", "HTTP/1.0 200 OK",
       false},
      {"a file, HTTP/1.0", 1, "GET / HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", false},
      {"a file, HTTP/1.0 asking to keep", 1, "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
       "HTTP/1.0 200 OK", true},
      {"a file, HTTP/1.0 asking to keep, keep_alive off", 0, "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
       "HTTP/1.0 200 OK", false},
      {"a missing file, HTTP/1.0", 1, "GET /missing.htm HTTP/1.0\r\n\r\n", "HTTP/1.0 404 Not Found", false},
      {"a readVal, HTTP/1.0", 1, "GET /cgi-bin/readVal.exe?LV_DisableTouch HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK",
       false},
      {"a readVal, HTTP/1.1 asking to close", 1,
       "GET /cgi-bin/readVal.cgi?LV_DisableTouch HTTP/1.1\r\nConnection: close\r\n\r\n", "HTTP/1.0 200 OK", false},
      {"a library call, HTTP/1.0", 1, callHead + "\r\n" + call, "HTTP/1.0 200 OK", false},
      {"a library call, HTTP/1.0 asking to keep", 1, callHead + "Connection: keep-alive\r\n\r\n" + call,
       "HTTP/1.0 200 OK", true},
      {"an upload with a length and a transfer coding", 1,
       "POST /both.txt HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       "HTTP/1.0 500 General Error", false},
      {"an upload with two lengths that differ", 1,
       "POST /two.txt HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 60\r\n\r\nhelloGET / HTTP/1.1\r\n\r\n",
       "HTTP/1.0 500 General Error", false},
      {"an upload with one length twice", 1,
       "POST /same.txt HTTP/1.1\r\nContent-Length: 5\r\ncontent-length:5\r\n\r\nhello", "HTTP/1.0 200 OK", true},
      {"an upload with a blank before the coding's colon", 1,
       "POST /te.txt HTTP/1.1\r\nTransfer-Encoding : chunked\r\nContent-Length: 14\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       "HTTP/1.0 500 General Error", false},
      {"an upload with a blank before the length's colon", 1,
       "POST /blank.txt HTTP/1.1\r\nContent-Length : 5\r\n\r\nhello", "HTTP/1.0 500 General Error", false},
      {"a blank before the colon of Connection", 1, "GET / HTTP/1.1\r\nConnection : close\r\n\r\n",
       "HTTP/1.0 500 General Error", false},
      {"asking to close behind a line without a colon", 1, "GET / HTTP/1.1\r\nX\r\nConnection: close\r\n\r\n",
       "HTTP/1.0 500 General Error", false},
      {"asking to close behind a short field ended by a bare line feed", 1,
       "GET / HTTP/1.1\r\na:\nConnection: close\r\n\r\n", "HTTP/1.0 200 OK", false},
      {"asking to close behind a folded line", 1, "GET / HTTP/1.1\r\nX-A: b\r\n c\r\nConnection: close\r\n\r\n",
       "HTTP/1.0 500 General Error", false},
      // A GET's or a HEAD's body would be answered as the next request.
      {"a GET with a body behind a length", 1,
       "GET / HTTP/1.1\r\nContent-Length: 29\r\n\r\nGET /missing.htm HTTP/1.1\r\n\r\n", "HTTP/1.0 500 General Error",
       false},
      {"a HEAD with a chunked body", 1,
       "HEAD / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1d\r\nGET /missing.htm HTTP/1.1\r\n\r\n\r\n0\r\n\r\n",
       "HTTP/1.0 500 General Error", false},
      {"a GET with a length of 0", 1, "GET / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "HTTP/1.0 200 OK", true},
      // A server that ends the request line at the CR reads a length this one would not.
      {"a CR inside the request line", 1, "GET / HTTP/1.1\rContent-Length: 5\r\n\r\nhello", "HTTP/1.0 500 General Error",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set while no server runs: each row starts its own server below and stops it at its end.
    cfg.keep_alive = c.keepAlive;
    ASSERT_TRUE(start());
    {
      // The block ends the client's life before the next one connects. For the rows that stay open
      // this makes the client the side that closes.
      Client client(port());
      ASSERT_TRUE(client.send(c.request));
      const std::string reply = client.reply();
      EXPECT_EQ(statusOf(reply), c.status);
      // The line end is part of the text searched for, so the header's value must be exactly this
      // and not merely begin with it.
      EXPECT_NE(reply.find(c.stays ? "Connection: keep-alive\r\n" : "Connection: close\r\n"), std::string::npos)
          << reply;
      if (c.stays) {
        // First a short wait in which no close may come, then a second request on the same
        // connection, which proves that it is still served and not just left open.
        EXPECT_FALSE(client.closedByServer(1));
        client.send("GET / HTTP/1.1\r\n\r\n");
        EXPECT_EQ(statusOf(client.reply()), "HTTP/1.0 200 OK");
      } else {
        // Well before the idle close.
        EXPECT_TRUE(client.closedByServer(5));
      }
    }
    // The client's end of a kept connection is seen before this one is answered.
    Client next(port());
    next.send("GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(statusOf(next.reply()), "HTTP/1.0 200 OK");
    stop();
  }
  // A refused upload must not leave a file behind, so opening each of these names has to fail.
  // same.txt is missing from the list because that upload was accepted.
  for (const char* refused : {"both.txt", "two.txt", "te.txt", "blank.txt"}) EXPECT_LT(RD_openUpload(refused), 0) << refused;
  const std::string log = logText();
  // Checked once over the log of all rows, including those where the client itself ended a kept
  // connection.
  EXPECT_EQ(log.find("WEB: Close connection on error: -4"), std::string::npos) << log;
  webtest::endCgi();
}

TEST_F(ServerTest, AFailedRequestClosesItsConnectionAndLeavesTheOthers) {
  ASSERT_TRUE(start());
  // Both connections are open at the same time, and the good one is used before and after the
  // failure. Its last reply shows that only the failing connection was closed.
  Client bad(port()), good(port());
  good.send("GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(statusOf(good.reply()), "HTTP/1.0 200 OK");
  // The path is "/" and 300 characters, too long to be accepted, so it is refused with a reply and
  // not just dropped.
  bad.send("GET /" + std::string(300, 'x') + " HTTP/1.1\r\n\r\n");
  EXPECT_EQ(statusOf(bad.reply()), "HTTP/1.0 500 General Error");
  EXPECT_TRUE(bad.closedByServer());
  good.send("GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(statusOf(good.reply()), "HTTP/1.0 200 OK");
}

TEST_F(ServerTest, The21stConnectionTakesTheSlotOfTheLongestIdle) {
  // The clock is moved by hand, so the order of last use is set by the test and not by how fast
  // the machine runs.
  lvtest::ManualClock clock;
  ASSERT_TRUE(start());
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < MAX_CONNS; ++i) {
    clients.push_back(std::make_unique<Client>(port()));
    clients.back()->send("GET / HTTP/1.1\r\n\r\n");
    ASSERT_EQ(statusOf(clients.back()->reply()), "HTTP/1.0 200 OK") << i;
    // Gives each connection its own time of last use: counted from the start of the loop, client 0
    // is answered at 0 ms, client 1 at 10 ms and client 19 at 190 ms. Without the steps they could
    // all share one time, and which is idle longest would be open.
    clock.advanceMs(10);
  }
  // The first one is used again: the second is now the longest idle.
  clients[0]->send("GET / HTTP/1.1\r\n\r\n");
  ASSERT_EQ(statusOf(clients[0]->reply()), "HTTP/1.0 200 OK");
  // At this point client 0 was last used at 200 ms and client 1 at 10 ms. The newcomer must
  // therefore push out client 1, although client 0 connected first.
  Client late(port());
  late.send("GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(statusOf(late.reply()), "HTTP/1.0 200 OK");
  EXPECT_TRUE(clients[1]->closedByServer());
  // Client 2 is next in age. That it is still served shows that only one slot was freed.
  clients[2]->send("GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(statusOf(clients[2]->reply()), "HTTP/1.0 200 OK");
  std::string log = logText();
  // The message is searched for in parts, because the socket number and the time in it differ from
  // run to run.
  EXPECT_NE(log.find("CAROUSEL_SOCKS_EN: ring buffer is full (20)!"), std::string::npos) << log;
  EXPECT_NE(log.find("CAROUSEL_SOCKS_EN: free and use socket "), std::string::npos) << log;
  EXPECT_NE(log.find(" (last access time "), std::string::npos) << log;
}

TEST_F(ServerTest, AConnectionWithoutRequestsIsClosedAfterTwoMinutes) {
  lvtest::ManualClock clock;
  ASSERT_TRUE(start());
  Client client(port());
  client.send("GET / HTTP/1.1\r\n\r\n");
  ASSERT_EQ(statusOf(client.reply()), "HTTP/1.0 200 OK");
  // One second short of the 120000 ms, so the connection must still be open and answer again.
  clock.advanceMs(119000);
  EXPECT_FALSE(client.closedByServer(2));
  client.send("GET / HTTP/1.1\r\n\r\n");
  ASSERT_EQ(statusOf(client.reply()), "HTTP/1.0 200 OK");
  // One millisecond over the limit, counted from the second request just answered. This step alone
  // is long enough to bring the close.
  clock.advanceMs(120001);
  EXPECT_TRUE(client.closedByServer());
}

// A client that sends its header a byte at a time holds the server no longer
// than one request's deadline; the others are served.
TEST_F(ServerTest, ADribblingClientIsCutAtTheRequestDeadline) {
  // Short, so that the test ends soon, but 20 times the 50 ms between two dribbled bytes. No
  // single gap comes near it.
  cfg.rcvTimeoutMs = 1000;
  ASSERT_TRUE(start());
  Client slow(port());
  // Only the request line and no empty line: the header stays unfinished however many bytes
  // follow.
  slow.send("GET / HTTP/1.1\r\n");
  std::atomic<bool> done{false};
  std::thread dribble([&] {
    // Up to 300 bytes at 50 ms each make about 15 seconds, far more than the deadline of one
    // second. If each byte started the deadline afresh, the slow client would not be cut in time
    // and the test would fail.
    for (int i = 0; i < 300 && !done; ++i) {
      if (!slow.send("X")) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Client other(port());
  other.send("GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(statusOf(other.reply(10)), "HTTP/1.0 200 OK");
  EXPECT_TRUE(slow.closedByServer(10));
  // The thread uses slow and done by reference, so it has to be joined before they go out of
  // scope. The flag ends its loop early, in case a send has not failed yet.
  done = true;
  dribble.join();
}

// A client that asks for a large file and reads nothing holds the server no
// longer than the reply's deadline.
TEST_F(ServerTest, AClientThatDoesNotReadIsDroppedAtTheSendDeadline) {
  cfg.sndTimeoutMs = 1000;
  // 16 MiB, meant to be far more than the sockets on both sides can hold, so the server cannot
  // hand off the whole reply at once.
  file("big.bin", std::string(16 << 20, 'b'));
  ASSERT_TRUE(start());
  Client stuck(port());
  // Set before the request goes out, so the small buffer is in place when the reply starts and
  // fills up quickly.
  stuck.setReceiveBuffer(4096);
  stuck.send("GET /big.bin HTTP/1.1\r\n\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Client other(port());
  other.send("GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(statusOf(other.reply(10)), "HTTP/1.0 200 OK");
  EXPECT_TRUE(stuck.closedByServer(10));
}

// Slow clients of every kind at once hold no one: a normal request is answered
// at once while each of them waits out its own deadline.
TEST_F(ServerTest, SlowClientsHoldNoOtherClient) {
  // Both deadlines are longer than the wait for a normal reply below. A server that sat out a slow
  // client's deadline before turning to the others would answer too late.
  cfg.rcvTimeoutMs = 10000;
  cfg.sndTimeoutMs = 10000;
  // Without these hooks the server answers CGI requests and POSTs with 501, and the clients that
  // send a body would not be slow ones at all.
  WEB_hooks().cgiGet = WEB_handleCgi;
  WEB_hooks().post = WEB_handlePost;
  file("big.bin", std::string(16 << 20, 'b'));
  ASSERT_TRUE(start());
  // The reads flag only chooses the small receive buffer. None of the slow clients ever fetches a
  // reply; for the other kinds it makes no difference, as they wait in the middle of a request.
  struct Kind {
    const char* name;
    std::string first;
    const char* dribble;  // sent again and again, "" none
    bool reads;
  };
  // Each row stops at another point of a request: in the header, in a body of known length, in a
  // body that only the close can end, before a body whose sender waits for leave, and in the
  // middle of a reply.
  const Kind kinds[] = {
      {"a head a byte at a time", "GET / HTTP/1.1\r\n", "X", true},
      {"a body a byte at a time", "POST /cgi-bin/ILRReadValues.exe HTTP/1.1\r\nContent-Length: 1000\r\n\r\n<body>",
       "x", true},
      {"a body to the close", "POST /cgi-bin/ILRReadValues.exe HTTP/1.0\r\n\r\n<body>", "x", true},
      {"a body awaited after 100-continue",
       "POST /up.txt HTTP/1.1\r\nContent-Length: 100\r\nExpect: 100-continue\r\n\r\n", "", true},
      {"a large reply never read", "GET /big.bin HTTP/1.1\r\n\r\n", "", false},
  };
  std::vector<std::unique_ptr<Client>> slow;
  std::vector<const char*> dribbles;
  for (const Kind& kind : kinds) {
    // Three clients of each of the five kinds make 15 connections. With the three normal ones
    // below this stays under the 20 slots, so no slow client is pushed out to make room.
    for (int k = 0; k < 3; ++k) {
      slow.push_back(std::make_unique<Client>(port()));
      if (!kind.reads) slow.back()->setReceiveBuffer(4096);
      ASSERT_TRUE(slow.back()->send(kind.first)) << kind.name;
      // Kept in step with slow: the entry at an index belongs to the client at the same index.
      dribbles.push_back(kind.dribble);
    }
  }
  std::atomic<bool> done{false};
  std::thread dribble([&] {
    while (!done) {
      for (size_t i = 0; i < slow.size(); ++i)
        if (dribbles[i][0] != '\0') slow[i]->send(dribbles[i]);
      // Frequent enough that the dribbling clients keep sending bytes throughout, so they look
      // busy rather than silent.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  // Leaves time for the slow requests to reach the server and for at least one round of dribbled
  // bytes before the first normal request.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    Client other(port());
    other.send("GET /index.html HTTP/1.1\r\n\r\n");
    std::string reply = other.reply(5);
    EXPECT_EQ(statusOf(reply), "HTTP/1.0 200 OK");
    EXPECT_NE(reply.find("<html>index</html>"), std::string::npos) << reply;
  }
  done = true;
  dribble.join();
}

// A request that comes in pieces is answered once it is whole, and requests that
// follow one another in the stream (after a body too) are answered in order.
TEST_F(ServerTest, RequestsInPiecesAndInOneStreamAreAnsweredInOrder) {
  WEB_hooks().cgiGet = WEB_handleCgi;
  WEB_hooks().post = WEB_handlePost;
  ASSERT_TRUE(start());
  Client client(port());
  // The cuts fall inside a field name, in the middle of the ten body digits, and in the protocol
  // version of the last request. The third piece holds the end of the body, two whole requests and
  // the start of another, so the server must take exactly five digits from it.
  for (const char* piece : {"POST /data.txt HTTP/1.1\r\nContent-Le", "ngth: 10\r\n\r\n01234",
                            "56789GET /data.txt HTTP/1.1\r\n\r\nGET /missing.htm HTTP/1.1\r\n\r\nGET / HT",
                            "TP/1.1\r\n\r\n"}) {
    ASSERT_TRUE(client.send(piece));
    // The pause keeps the pieces apart, so that they tend to reach the server in separate reads
    // instead of being joined on the way.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The replies are fetched in the order the requests were sent: the upload, the file just stored,
  // the missing file, the index. The second one also shows that the upload was complete before the
  // next request was served.
  std::string stored = client.reply();
  EXPECT_NE(stored.find("\r\n\r\nDone."), std::string::npos) << stored;
  std::string got = client.reply();
  EXPECT_EQ(statusOf(got), "HTTP/1.0 200 OK");
  EXPECT_NE(got.find("\r\n\r\n0123456789"), std::string::npos) << got;
  EXPECT_EQ(statusOf(client.reply()), "HTTP/1.0 404 Not Found");
  std::string index = client.reply();
  EXPECT_NE(index.find("<html>index</html>"), std::string::npos) << index;

  // A CR LF behind a POST body, as some older clients send, and the next request on
  // the same connection, also when the empty line comes in a piece of its own.
  for (const char* piece : {"POST /data.txt HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc\r\n", "\r", "\n",
                            "GET /data.txt HTTP/1.1\r\n\r\n"}) {
    // The body ends after "abc". The CR LF behind it and the lone CR and LF that follow are two
    // empty lines to be skipped, the second one split over two reads.
    ASSERT_TRUE(client.send(piece));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  stored = client.reply();
  EXPECT_NE(stored.find("\r\n\r\nDone."), std::string::npos) << stored;
  got = client.reply();
  EXPECT_EQ(statusOf(got), "HTTP/1.0 200 OK") << got;
  // The content must follow the header directly, which shows that the second upload replaced the
  // ten digits and that the extra line ends did not get into the file.
  EXPECT_NE(got.find("\r\n\r\nabc"), std::string::npos) << got;
}

// A request that waits for "100 Continue" behind one whose reply ends the
// connection is never told to send its body.
TEST_F(ServerTest, NoContinueIsPromisedOnAConnectionThatCloses) {
  WEB_hooks().post = WEB_handlePost;
  // Only the header: the client would send its 4 bytes after an interim reply, and the test never
  // sends them.
  const std::string waiting = "POST /data.txt HTTP/1.1\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n";
  struct Case {
    const char* name;
    int32_t keepAlive;
    std::string first;
    const char* status;
  } const cases[] = {
      {"without keep-alive", 0, "GET / HTTP/1.1\r\n\r\n", "HTTP/1.0 200 OK"},
      {"after a refused request", 1, "PUT / HTTP/1.1\r\n\r\n", "HTTP/1.0 501 Not Implemented"},
      {"after a request that asks to close", 1, "GET / HTTP/1.1\r\nConnection: close\r\n\r\n", "HTTP/1.0 200 OK"},
      {"after an HTTP/1.0 request", 1, "GET / HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cfg.keep_alive = c.keepAlive;
    ASSERT_TRUE(start());
    Client client(port());
    // Both requests go out in one send, so the waiting one is already there while the first is
    // being answered.
    ASSERT_TRUE(client.send(c.first + waiting));
    std::string reply = client.reply();
    EXPECT_EQ(statusOf(reply), c.status);
    EXPECT_NE(reply.find("Connection: close"), std::string::npos) << reply;
    // Nothing may follow the first reply, neither an interim "100 Continue" nor an answer to the
    // upload.
    EXPECT_EQ(client.reply(2), "");
    EXPECT_TRUE(client.closedByServer());
    stop();
  }
}

// A large file reaches a client that takes it late whole and in order (the
// server meets a full socket and goes on when there is room).
TEST_F(ServerTest, ALargeFileReachesALateReaderWhole) {
  cfg.sndTimeoutMs = 20000;
  std::string content(4 << 20, '\0');
  // The letters advance by 7 and shift by one more every 4093 bytes: byte 4092 is 's', and byte
  // 4093 is 'a' where the plain pattern would give 'z'. A block that is lost, doubled or out of
  // place therefore does not blend in with its neighbours.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);
  file("large.bin", content);
  ASSERT_TRUE(start());
  Client client(port());
  client.send("GET /large.bin HTTP/1.1\r\n\r\n");
  // The client reads nothing during this pause, so the reply piles up until the server can send no
  // more and has to go on later.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::string reply = client.reply(30);
  size_t body = reply.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos);
  // Compares up to the end of the reply, so surplus bytes fail as well. The result is reduced to
  // true or false to keep 4 MiB of text out of a failure message.
  EXPECT_TRUE(reply.compare(body + 4, std::string::npos, content) == 0) << "a body of " << reply.size() - body - 4;
  client.send("GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(statusOf(client.reply()), "HTTP/1.0 200 OK");
}

TEST_F(ServerTest, OneServerAtATimeStoppedAtOnceAndStartedAgain) {
  ASSERT_TRUE(WEB_startServerThread());
  // The first call returns before the server is ready, so this one meets a thread that is only
  // starting up. It must be refused all the same.
  EXPECT_FALSE(WEB_startServerThread()) << "a start while starting";
  ASSERT_TRUE(waitUntil([] { return WEB_getState() == 1; }));
  EXPECT_FALSE(WEB_startServerThread()) << "a start while running";
  // This client never sends a request. Stopping must not wait for it, and it must see its
  // connection closed.
  Client idle(port());
  ASSERT_TRUE(idle.connected());
  stop();
  EXPECT_EQ(WEB_getState(), 0);
  EXPECT_TRUE(idle.closedByServer());
  // The same port is used again directly after the stop, with a connection just closed on it.
  ASSERT_TRUE(start());
  Client client(port());
  client.send("GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(statusOf(client.reply()), "HTTP/1.0 200 OK");
}

TEST_F(ServerTest, APortInUseFailsTheStart) {
  int holder = webtest::holdPort(port());
  ASSERT_GE(holder, 0);
  // The start itself succeeds, because the port is bound only later in the new thread. The failure
  // shows in the state and the log, which is why start() is not used here.
  ASSERT_TRUE(WEB_startServerThread());
  // Waits for the thread to end first; after that, the state and the log no longer change.
  EXPECT_TRUE(waitUntil([] { return !WEB_threadRunning(); }));
  EXPECT_EQ(WEB_getState(), -1);
  ::close(holder);
  std::string log = logText();
  EXPECT_NE(log.find("WEB: Unable to bind IPv4 address on port " + std::to_string(port())), std::string::npos) << log;
  EXPECT_NE(log.find("WEB: ServerConnectTask: EXIT !"), std::string::npos) << log;
}

TEST_F(ServerTest, TheBindListChoosesTheFamilies) {
  struct Case {
    const char* list;
    bool ipv4;
    bool ipv6;
    const char* logged;
  };
  // Entries are separated by ';' and may have blanks around them. An entry that is no address is
  // logged and passed over, and the rest of the list still counts, so the last row serves IPv4.
  const Case cases[] = {
      {"127.0.0.1;::1", true, true, "WEB: Started on IP address 127.0.0.1:"},
      {"127.0.0.1", true, false, "WEB: Started on IP address 127.0.0.1:"},
      {" ::1 ", false, true, "WEB: Ready on port"},
      {"plant-net;127.0.0.1", true, false, "WEB: Wrong IP (plant-net)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    std::snprintf(cfg.http_bind_ip, sizeof cfg.http_bind_ip, "%s", c.list);
    ASSERT_TRUE(start());
    for (int family : {4, 6}) {
      Client client(port(), family);
      // Both families are tried for each list. A family that is not listed must refuse the
      // connection, so a server that listens on more than it was told to fails here too.
      EXPECT_EQ(client.connected(), family == 4 ? c.ipv4 : c.ipv6) << family;
    }
    // Frees the port and the thread, so that the next row starts a server that reads the new list.
    stop();
    EXPECT_NE(logText().find(c.logged), std::string::npos);
  }
}

}  // namespace
