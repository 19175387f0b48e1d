// Response heads, the status-line scan, chunked bodies and the header matcher.
#include <cstring>
#include <string>
#include <thread>

#include "net/net_test_support.h"
#include "net/srvr_response.h"

namespace {

class ResponseTest : public nettest::NetTest {};

// Decodes `body` fed in the given pieces; answers the data bytes.
std::string dechunkInPieces(const std::string& body, const std::vector<size_t>& cuts, ChunkDecoder& d) {
  d = ChunkDecoder{};
  std::string out;
  size_t from = 0;
  std::vector<size_t> ends = cuts;
  ends.push_back(body.size());
  for (size_t to : ends) {
    std::string piece = body.substr(from, to - from);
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
      {"sizes of width 8", "00000004\r\nWiki\r\n00000005\r\npedia\r\n00000000\r\n\r\n", "Wikipedia"},
      {"sizes of width 16", "0000000000000004\r\nWiki\r\n0000000000000000\r\n\r\n", "Wiki"},
      {"the largest size", "7fffffff\r\nab", "ab", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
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
  for (size_t i = 1; i < body.size(); ++i) cuts.push_back(i);
  ChunkDecoder d;
  EXPECT_EQ(dechunkInPieces(body, cuts, d), "0123456789abcdefxy");
  EXPECT_EQ(d.lastChunkSeen, 1);
}

// A size no body can have, or a size line that does not end, fails the body with a
// log line: no part of the size is taken as the size, nothing behind it as data.
TEST_F(ResponseTest, ASizeTooLargeOrASizeLineWithoutEndFailsTheBody) {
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
      {"a chunk longer than its size", "2\r\nabqq\r\n0\r\n\r\n", "chunk size malformed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t cut : {size_t{0}, size_t{9}, c.body.size() / 2}) {
      SCOPED_TRACE(cut);
      const size_t logBefore = logText().size();
      ChunkDecoder d;
      EXPECT_EQ(dechunkInPieces(c.body, {cut}, d), "ab");
      EXPECT_EQ(d.failed, 1);
      EXPECT_EQ(d.lastChunkSeen, 0);
      EXPECT_NE(logText().find(c.logged, logBefore), std::string::npos) << logText().substr(logBefore);
      std::string more = "0\r\n\r\n";
      EXPECT_EQ(SRVR_dechunk(&d, more.data(), static_cast<int>(more.size())), 0) << "nothing more is taken";
      EXPECT_EQ(d.lastChunkSeen, 0);
    }
  }
  ChunkDecoder d{};
  EXPECT_EQ(SRVR_dechunkStart(&d, nullptr, 5), 0);
}

TEST_F(ResponseTest, HeaderValueMatcher) {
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
    slot.inUse = 1;
    slot.socket = SRVR_connectIpv4(nettest::loopbackAddress(), listener.port());
    peer = listener.accept();
  }
  ~SlotWithPeer() {
    if (slot.socket > 0) OS_socketClose(slot.socket);
  }
  void send(const std::string& bytes, bool close) {
    ::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (close) ::shutdown(peer, SHUT_WR);
  }
};

TEST_F(ResponseTest, HeadReaderTakesContinueThenTheRealHead) {
  SlotWithPeer p;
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
  EXPECT_EQ(p.slot.decoder.remaining, 3);
  EXPECT_EQ(SRVR_isResponseDone(&p.slot), 0);
  EXPECT_EQ(lastReplyInfo.keepAlive, 0) << "Connection: close";
  EXPECT_EQ(p.slot.keepAliveTimeout, 7);
}

TEST_F(ResponseTest, HeadReaderGivesUpOnAClosedPeer) {
  SlotWithPeer p;
  p.send("", true);
  char buffer[64];
  char* body = nullptr;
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
  EXPECT_EQ(SRVR_isResponseDone(&slot), 1);
}

}  // namespace
