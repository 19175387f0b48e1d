// Response heads, the status-line scan, chunked bodies and the header matcher.
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "net/net_test_support.h"
#include "net/srvr_client.h"
#include "net/srvr_response.h"

namespace {

// Feeds built texts to the chunk decoder, the status-line scan, the header matcher and the
// response head reader. The first three work on memory alone; the head reader needs a socket, so
// its tests talk to a loopback peer in the same process. The reader fills a slot with the framing,
// a length or a chunk decoder, and lastReplyInfo with what the server said; SRVR_isResponseDone
// then judges the slot. A kept slot can take its next reply only once the one before is read to
// its end, which the trailer test runs through.
class ResponseTest : public nettest::NetTest {};

// Decodes `body` fed in the given pieces; answers the data bytes.
std::string dechunkInPieces(const std::string& body, const std::vector<size_t>& cuts, ChunkDecoder& d) {
  d = ChunkDecoder{};
  std::string out;
  size_t from = 0;
  // The cuts are ascending offsets within the body. The body's end is added as the last one, so
  // the cut {4} gives two pieces, and a cut at 0 or at the end gives an empty one.
  std::vector<size_t> ends = cuts;
  ends.push_back(body.size());
  for (size_t to : ends) {
    std::string piece = body.substr(from, to - from);
    // Decoding happens in place: the n data bytes stand at the front of the piece with the framing
    // gone, so only they are appended.
    int n = SRVR_dechunk(&d, piece.data(), static_cast<int>(piece.size()));
    out.append(piece.data(), static_cast<size_t>(n));
    from = to;
  }
  return out;
}

TEST_F(ResponseTest, EverySplitOfAChunkedBodyGivesTheSameBytes) {
  struct Case {
    const char* name;
    std::string body;
    std::string data;
    int lastChunkSeen = 1;
  } const cases[] = {
      {"two chunks", "4\r\nWiki\r\n5\r\npedia\r\n0\r\n\r\n", "Wikipedia"},
      {"two-digit size", "1a\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\n\r\n", "abcdefghijklmnopqrstuvwxyz"},
      {"extension and upper case", "A;name=v\r\n0123456789\r\n0\r\n\r\n", "0123456789"},
      {"bare line feeds", "3\nabc\n0\n\n", "abc"},
      {"blanks before an extension", "3 ;a=1\r\nabc\r\n2\t;b\r\nde\r\n0 \t;c\r\n\r\n", "abcde"},
      {"blanks before the line end", "3  \r\nabc\r\n0\t\n\r\n", "abc"},
      {"sizes of width 8", "00000004\r\nWiki\r\n00000005\r\npedia\r\n00000000\r\n\r\n", "Wikipedia"},
      {"sizes of width 16", "0000000000000004\r\nWiki\r\n0000000000000000\r\n\r\n", "Wiki"},
      {"the largest size", "7fffffff\r\nab", "ab", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each offset is tried because the decoder's state must survive a stop anywhere: within a
    // size, between CR and LF, or within the data. The offsets 0 and size() add a call with no
    // bytes.
    for (size_t cut = 0; cut <= c.body.size(); ++cut) {
      SCOPED_TRACE(cut);
      ChunkDecoder d;
      EXPECT_EQ(dechunkInPieces(c.body, {cut}, d), c.data);
      EXPECT_EQ(d.lastChunkSeen, c.lastChunkSeen);
      EXPECT_EQ(d.failed, 0);
    }
  }
}

TEST_F(ResponseTest, ByteByByteDecoding) {
  std::string body = "10\r\n0123456789abcdef\r\n2\r\nxy\r\n0\r\n\r\n";
  std::vector<size_t> cuts;
  // One byte a call: the size "10" arrives as '1' and then '0' and must still count 16 bytes, not
  // 1.
  for (size_t i = 1; i < body.size(); ++i) cuts.push_back(i);
  ChunkDecoder d;
  EXPECT_EQ(dechunkInPieces(body, cuts, d), "0123456789abcdefxy");
  EXPECT_EQ(d.lastChunkSeen, 1);
}

// A size no body can have, or a size line that does not end, fails the body with a
// log line: no part of the size is taken as the size, nothing behind it as data.
TEST_F(ResponseTest, ASizeTooLargeOrASizeLineWithoutEndFailsTheBody) {
  // A size has to be checked before it is narrowed: 80000000 is one past the largest size,
  // 7fffffff, and 1000000000000003 cut to 32 bits would pass as 3 and give out "cd" and a CR as
  // data. Leading zeros are allowed, as the rows of width 8 and 16 above show, so an endless run
  // of them is stopped by the line's length instead.
  struct Case {
    const char* name;
    std::string body;
    const char* logged;
  } const cases[] = {
      {"past 31 bits", "2\r\nab\r\n80000000\r\ncd\r\n0\r\n\r\n", "chunk size too large"},
      {"sixteen significant digits", "2\r\nab\r\n1000000000000003\r\ncd\r\n0\r\n\r\n", "chunk size too large"},
      {"an endless extension", "2\r\nab\r\n2;" + std::string(SRVR_CHUNK_LINE_MAX, 'x'), "chunk size line without end"},
      {"endless zeros", "2\r\nab\r\n" + std::string(SRVR_CHUNK_LINE_MAX + 1, '0'), "chunk size line without end"},
      {"a size written 0x", "2\r\nab\r\n0x2\r\ncd\r\n0\r\n\r\n", "chunk size malformed"},
      {"a size with a sign", "2\r\nab\r\n-2\r\ncd\r\n0\r\n\r\n", "chunk size malformed"},
      {"a chunk longer than its size", "2\r\nabqq\r\n0\r\n\r\n", "chunk longer than its size"},
      {"a chunk longer than its size by hex digits", "2\r\nabcdef\r\n0\r\n\r\n", "chunk longer than its size"},
      {"a CR alone behind a chunk", "2\r\nab\r0\r\n\r\n", "chunk longer than its size"},
      {"a digit behind a blank", "2\r\nab\r\n0 5\r\ncd\r\n0\r\n\r\n", "chunk size malformed"},
      {"a letter behind a tab", "2\r\nab\r\n0\tx5\r\ncd\r\n0\r\n\r\n", "chunk size malformed"},
      {"a CR alone behind the size", "2\r\nab\r\n0\rjunk\n\r\n", "chunk size malformed"},
      {"an empty size line", "2\r\nab\r\n\r\n0\r\n\r\n", "chunk size malformed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A well-formed first chunk takes 7 bytes, so the cut at 9 falls two bytes behind it, in or
    // just past the faulty size line. The cut at 0 decodes the body in one go.
    for (size_t cut : {size_t{0}, size_t{9}, c.body.size() / 2}) {
      SCOPED_TRACE(cut);
      const size_t reasons = timesLogged(c.logged);
      const size_t logBefore = logText().size();
      ChunkDecoder d;
      EXPECT_EQ(dechunkInPieces(c.body, {cut}, d), "ab");
      EXPECT_EQ(d.failed, 1);
      EXPECT_EQ(d.lastChunkSeen, 0);
      EXPECT_EQ(timesLogged(c.logged), reasons + 1) << logText().substr(logBefore);
      // A valid last chunk, given to a failed decoder: it must neither yield data nor set
      // lastChunkSeen, or a broken body could pass as complete.
      std::string more = "0\r\n\r\n";
      EXPECT_EQ(SRVR_dechunk(&d, more.data(), static_cast<int>(more.size())), 0) << "nothing more is taken";
      EXPECT_EQ(d.lastChunkSeen, 0);
    }
  }
  ChunkDecoder d{};
  EXPECT_EQ(SRVR_dechunkStart(&d, nullptr, 5), 0);
}

TEST_F(ResponseTest, HeaderValueMatcher) {
  // Case is ignored, '*' takes a run of characters or none, and '-' takes the single b. The
  // pattern has to cover the whole value, but a quote ends the value, so text behind it is not
  // seen. For "abab" the star must give up the first "ab", which is not at the end, and try again.
  struct Case {
    const char* value;
    const char* pattern;
    bool matches;
  } const cases[] = {
      {"Chunked", "*chunked*", true},   {"gzip, chunked", "*chunked*", true}, {"identity", "*chunked*", false},
      {"abc", "a-c", true},             {"abd", "abc", false},                {"ab", "abc", false},
      {"abc", "ab", false},             {"", "*", true},                      {"x\"chunked", "*chunked*", false},
      {"chunked\"", "chunked", true},   {"aXbXc", "*b*c", true},              {"abab", "*ab", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value) + " ~ " + c.pattern);
    EXPECT_EQ(SRVR_matchHeaderValue(c.value, c.pattern) == 0, c.matches);
  }
}

TEST_F(ResponseTest, StatusLineScan) {
  struct Case {
    const char* name;
    std::string buffer;
    // Becomes 1 when the final head has ended at its empty line. An interim status such as 100 or
    // 103 gives 0 and, if bytes follow it, sets the body pointer behind its own empty line, where
    // the next head starts; 101 counts as final. Text without a status line is complete too, with
    // status 0.
    int complete;
    int status;
    int bodyAt;  // -1: not set
  } const cases[] = {
      {"complete", "HTTP/1.1 200 OK\r\nA: b\r\n\r\nbody", 1, 200, 25},
      {"incomplete", "HTTP/1.1 200 OK\r\nA: b\r\n", 0, 200, -1},
      {"bare line feeds", "HTTP/1.0 302 Found\n\nx", 1, 302, 20},
      {"error status", "HTTP/1.1 404 Not Found\r\n\r\n", 1, 404, 26},
      {"continue alone", "HTTP/1.1 100 Continue\r\n\r\n", 0, 100, -1},
      {"continue and more", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n", 0, 100, 25},
      {"early hints and more", "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\nHTTP/1.1 200 OK\r\n", 0, 103, 40},
      {"switching protocols", "HTTP/1.1 101 Switching Protocols\r\n\r\n", 1, 101, 36},
      {"no status line", "garbage\r\n\r\n", 1, 0, 11},
      {"version beyond 32 bits", "HTTP/99999999.1 200 OK\r\n\r\n", 1, 200, 26},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string b = c.buffer;
    char* body = nullptr;
    int status = 0;
    EXPECT_EQ(SRVR_parseStatusLine(b.data(), static_cast<int>(b.size()), &body, &status), c.complete);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(body == nullptr ? -1 : static_cast<int>(body - b.data()), c.bodyAt);
  }
}

// A slot connected to a peer that sends `reply` and closes its side.
struct SlotWithPeer {
  nettest::LoopbackListener listener;
  HttpConnSlot slot{};
  int peer = -1;
  SlotWithPeer() {
    // The slot is built by hand, so it is marked used here: the head reader refuses a slot that is
    // not.
    slot.inUse = 1;
    slot.socket = SRVR_connectIpv4(nettest::loopbackAddress(), listener.port());
    peer = listener.accept();
  }
  ~SlotWithPeer() {
    if (slot.socket > 0) OS_socketClose(slot.socket);
  }
  // MSG_NOSIGNAL keeps a send to a closed slot from ending the test process with SIGPIPE. With
  // close set only the sending side is shut, so the reader gets the bytes and then the end of the
  // stream.
  void send(const std::string& bytes, bool close) {
    ::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (close) ::shutdown(peer, SHUT_WR);
  }
};

TEST_F(ResponseTest, HeadReaderTakesContinueThenTheRealHead) {
  SlotWithPeer p;
  // Both heads go out in one send, so the reader may already hold the second when it drops the
  // first, and must go on with those bytes. The peer stays open, so waiting for the end of the
  // stream would not finish.
  p.send("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 5\r\nServer: plc\r\n\r\nhello", false);
  char buffer[512];
  char* body = nullptr;
  int bodyBytes = 0, status = 0;
  int n = SRVR_readResponseHead(&p.slot, buffer, sizeof buffer, &body, &bodyBytes, &status);
  EXPECT_GT(n, 0);
  EXPECT_EQ(status, 200);
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(std::string(body, bodyBytes), "hello");
  EXPECT_EQ(p.slot.hasLength, 1);
  EXPECT_EQ(p.slot.contentLength, 5);
  EXPECT_STREQ(lastReplyInfo.serverName, "plc");
  EXPECT_EQ(lastReplyInfo.keepAlive, 1) << "HTTP/1.1 with keep_alive on";
}

TEST_F(ResponseTest, HeadReaderDechunksTheBodyStart) {
  SlotWithPeer p;
  p.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\nConnection: close\r\n"
         "Keep-Alive: timeout=7\r\n\r\n4\r\nWiki\r\n5\r\npe",
         false);
  char buffer[512];
  char* body = nullptr;
  int bodyBytes = 0, status = 0;
  SRVR_readResponseHead(&p.slot, buffer, sizeof buffer, &body, &bodyBytes, &status);
  EXPECT_EQ(p.slot.chunked, 1);
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(std::string(body, bodyBytes), "Wikipe");
  // Of the nine bytes announced, 4 and 5, six have come: "Wiki" whole and "pe" of the second
  // chunk, which leaves 5 - 2 = 3.
  EXPECT_EQ(p.slot.decoder.remaining, 3);
  EXPECT_EQ(SRVR_isResponseDone(&p.slot), 0);
  EXPECT_EQ(lastReplyInfo.keepAlive, 0) << "Connection: close";
  EXPECT_EQ(p.slot.keepAliveTimeout, 7);
}

// A field is read only by its whole name at a line's start: a longer name or a
// value that holds the name frames nothing, and two lengths frame no body at all. A
// head ends at its first empty line, a NUL byte in it leaves no reply, a "close" on any
// Connection line or in any list ends the connection, and a counted body ends at its
// length: the bytes behind it leave the connection unkept.
TEST_F(ResponseTest, HeadReaderTakesFieldsByTheirWholeNames) {
  struct Case {
    const char* name;
    std::string fields;
    int status;
    int hasLength;
    int length;
    int chunked;
    // Needs "Connection: keep-alive", no "close" and no bytes past the length. HTTP/1.1 alone is
    // not enough: the row with the extra CR has an exact length but no Connection line, and gets
    // 0.
    int kept;
    const char* body;  // null: not looked at
  } const cases[] = {
      {"a longer name first", "X-Original-Content-Length: 10\r\nContent-Length: 5\r\n", 200, 1, 5, 0, 0, "5\r\nhe"},
      {"the name in a value first", "X-Info: content-length: 10\r\nContent-Length: 5\r\n", 200, 1, 5, 0, 0, nullptr},
      {"a longer coding name", "X-Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", 200, 1, 5, 0, 0, nullptr},
      {"chunked on a second coding line", "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", 200, 0, 0, 1, 0,
       "hello"},
      {"the same length twice", "Content-Length: 5\r\ncontent-length: 5\r\n", 200, 1, 5, 0, 0, nullptr},
      {"two lengths", "Content-Length: 5\r\nContent-Length: 10\r\n", 0, 1, 0, 0, 0, nullptr},
      {"kept", "Connection: keep-alive\r\nContent-Length: 8\r\n", 200, 1, 8, 0, 1, "5\r\nhello"},
      {"bytes past the length", "Connection: keep-alive\r\nContent-Length: 4\r\n", 200, 1, 4, 0, 0, "5\r\nh"},
      {"close on a later line", "Connection: keep-alive\r\nContent-Length: 8\r\nConnection: close\r\n", 200, 1, 8,
       0, 0, nullptr},
      {"close later in the list", "Connection: keep-alive, close\r\nContent-Length: 8\r\n", 200, 1, 8, 0, 0, nullptr},
      {"a CR before a line's end", "X-Info: a\r\r\nContent-Length: 8\r\n", 200, 1, 8, 0, 0, "5\r\nhello"},
      {"a NUL byte", std::string("X-Info: a\0b\r\nContent-Length: 8\r\n", 32), 0, 0, 0, 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SlotWithPeer p;
    // The tail after the head is 8 bytes and reads both ways: as the start of a chunked body it
    // gives "hello", with Content-Length 8 it is the whole body, and with 4 it is "5", CR, LF, "h"
    // and four bytes too many.
    p.send("HTTP/1.1 200 OK\r\n" + c.fields + "\r\n5\r\nhello", false);
    char buffer[512];
    char* body = nullptr;
    int bodyBytes = 0, status = -1;
    const size_t logBefore = logText().size();
    SRVR_readResponseHead(&p.slot, buffer, sizeof buffer, &body, &bodyBytes, &status);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(p.slot.hasLength, c.hasLength);
    EXPECT_EQ(p.slot.contentLength, c.length);
    EXPECT_EQ(p.slot.chunked, c.chunked);
    EXPECT_EQ(p.slot.keepAliveAllowed, c.kept);
    if (c.body != nullptr) {
      ASSERT_NE(body, nullptr);
      EXPECT_EQ(std::string(body, static_cast<size_t>(bodyBytes)), c.body);
    }
    // Picks out the row with two lengths, which ends with hasLength 1, length 0 and no status; the
    // NUL row has hasLength 0.
    if (c.status == 0 && c.hasLength != 0) {
      EXPECT_NE(logText().find("Invalid Content-Length: 5, 10", logBefore), std::string::npos);
    }
  }
  // A redirect's Location is its own field, not the Content-Location before it.
  HttpReplyInfo info{};
  char location[SRVR_LOCATION_SIZE];
  SRVR_takeStatusHeaders(&info, "HTTP/1.1 302 Found\r\nContent-Location: /a\r\nLocation: /b\r\n", 302, false,
                         location);
  ASSERT_NE(info.location, nullptr);
  EXPECT_STREQ(info.location, "/b");
}

// A chunked reply ends at the end of its trailer, however late its last CR LF comes:
// nothing of it is left in front of the next reply on the kept connection.
TEST_F(ResponseTest, AChunkedReplyOnAKeptSlotEndsWithItsTrailer) {
  nettest::LoopbackListener listener;
  const int slot = SRVR_connect(("127.0.0.1:" + std::to_string(listener.port())).c_str(), nullptr);
  ASSERT_GT(slot, 0);
  const int peer = listener.accept();
  auto send = [peer](const std::string& bytes) { ::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL); };
  // The empty line that ends the trailer is held back, so the data is complete while the reply is
  // not.
  send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n");
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    send("\r\n");
  });
  char* buffer = SRVR_receiveBuffer();
  char* body = nullptr;
  int bodyBytes = 0, status = 0;
  SRVR_readResponseHead(SRVR_slot(slot), buffer, SRVR_SLOT_BUFFER_SIZE, &body, &bodyBytes, &status);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(std::string(body, static_cast<size_t>(bodyBytes)), "hello");
  // What is left of the reply is framing, so SRVR_recv must answer 0 data bytes until the slot is
  // done.
  uint8_t more[64];
  while (SRVR_isResponseDone(SRVR_slot(slot)) == 0) ASSERT_EQ(SRVR_recv(slot, more, sizeof more), 0);
  // The next request's reply.
  late.join();
  // Sent after the join, so that it cannot overtake the held-back CR LF.
  send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  SRVR_readResponseHead(SRVR_slot(slot), buffer, SRVR_SLOT_BUFFER_SIZE, &body, &bodyBytes, &status);
  EXPECT_EQ(status, 200) << "the next reply starts with its own status line";
  EXPECT_EQ(std::string(body, static_cast<size_t>(bodyBytes)), "ok");
  SRVR_closeSlot(slot);
}

TEST_F(ResponseTest, HeadReaderGivesUpOnAClosedPeer) {
  SlotWithPeer p;
  p.send("", true);
  char buffer[64];
  char* body = nullptr;
  // The preset -1 shows that the reader writes the status even when no byte came.
  int bodyBytes = 0, status = -1;
  EXPECT_EQ(SRVR_readResponseHead(&p.slot, buffer, sizeof buffer, &body, &bodyBytes, &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(lastReplyInfo.status, 0);
}

TEST_F(ResponseTest, HeadReaderRefusesUnusedSlots) {
  HttpConnSlot slot{};
  char buffer[8];
  char* body;
  int bodyBytes, status;
  EXPECT_EQ(SRVR_readResponseHead(&slot, buffer, sizeof buffer, &body, &bodyBytes, &status), 0);
  // An unused slot counts as done, so a loop that reads until done, like the one in the trailer
  // test, ends on it.
  EXPECT_EQ(SRVR_isResponseDone(&slot), 1);
}

}  // namespace
