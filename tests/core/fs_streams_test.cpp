// Memory streams and HTTP streams of the file-handle layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>

#include "core/file_handle.h"
#include "support/test_support.h"

namespace {

class Streams : public ::testing::Test {
 protected:
  void SetUp() override { lvtest::resetCoreState(); }
  void TearDown() override { lvtest::resetCoreState(); }
  static std::string readAll(FileHandle h) {
    std::string out;
    for (int32_t c; (c = FS_readByte(h)) != -1;) out.push_back(static_cast<char>(c));
    return out;
  }
};

// ---- memory streams ---------------------------------------------------------------------

TEST_F(Streams, MemoryStreamOverATextReadsItOnce) {
  FS_setTextMode(FS_TEXT_UTF16LE);
  FileHandle h = FS_openMemoryStream("xyz");
  ASSERT_EQ(h, FS_MEMORY_FIRST);
  EXPECT_EQ(FS_getTextMode(), FS_TEXT_8BIT);
  EXPECT_EQ(FS_getSize(h), 0);
  EXPECT_EQ(FS_getc(h), 'x');
  EXPECT_EQ(FS_getc(h), 'y');
  EXPECT_EQ(FS_getc(h), 'z');
  EXPECT_EQ(FS_getc(h), -1);
  EXPECT_EQ(FS_getc(h), -1);
  EXPECT_EQ(FS_close(h), 0);
  EXPECT_EQ(FS_getMemoryStream(h), nullptr);
  EXPECT_EQ(FS_closeMemoryStream(h), -1);
}

TEST_F(Streams, OnlyTwoMemoryStreamsAtATime) {
  FileHandle a = FS_openMemoryStream("a");
  FileHandle b = FS_openMemoryStream(nullptr);
  EXPECT_EQ(b, FS_MEMORY_FIRST + 1);
  EXPECT_EQ(FS_openMemoryStream("c"), 0);
  FS_close(a);
  EXPECT_EQ(FS_openMemoryStream("c"), a);
  FS_close(a);
  FS_close(b);
}

struct Counting {
  static inline int allocations = 0;
  static inline int releases = 0;
  static inline int failAfter = -1;  // allocations left before failing; -1 never
  static inline int closes = 0;
  static inline void* closeArgument = nullptr;

  static void reset() {
    allocations = releases = closes = 0;
    failAfter = -1;
    closeArgument = nullptr;
  }
  static void* allocate(size_t size) {
    if (failAfter == 0) return nullptr;
    if (failAfter > 0) --failAfter;
    ++allocations;
    return std::malloc(size);
  }
  static void release(void* block) {
    ++releases;
    std::free(block);
  }
  static void close(void* argument) {
    ++closes;
    closeArgument = argument;
  }
};

TEST_F(Streams, ChainOfPiecesReadsInOrderAndIsGivenBackOnClose) {
  Counting::reset();
  FileHandle h = FS_openMemoryStream(nullptr);
  MemoryStream* s = FS_getMemoryStream(h);
  ASSERT_NE(s, nullptr);
  s->allocator = Counting::allocate;
  s->releaser = Counting::release;
  int marker = 0;
  s->closeArgument = &marker;
  s->closeCallback = Counting::close;
  ASSERT_NE(FS_chainAppend(h, "ab", 2), nullptr);
  EXPECT_EQ(FS_chainAppend(h, "zz", 0), nullptr);
  BufferChunk* second = FS_chainAppend(h, "cde", 3);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->data[3], 0);  // pieces are terminated copies
  EXPECT_EQ(s->total, 5);
  EXPECT_EQ(s->current, second);  // the last piece while appending

  char buffer[8] = {};
  EXPECT_EQ(FS_read(buffer, 8, h), 2);  // at most the rest of a piece per call
  EXPECT_STREQ(buffer, "ab");
  EXPECT_EQ(FS_getc(h), 'c');
  EXPECT_EQ(FS_read(nullptr, 8, h), 2);  // skipped
  EXPECT_EQ(FS_read(buffer, 8, h), 0);
  EXPECT_EQ(FS_getc(h), -1);

  EXPECT_EQ(FS_close(h), 0);
  EXPECT_EQ(Counting::closes, 1);
  EXPECT_EQ(Counting::closeArgument, &marker);
  EXPECT_EQ(Counting::releases, Counting::allocations);
  EXPECT_EQ(Counting::allocations, 4);  // each piece and its data
}

TEST_F(Streams, FailedAppendPutsTheStreamInError) {
  Counting::reset();
  FileHandle h = FS_openMemoryStream(nullptr);
  MemoryStream* s = FS_getMemoryStream(h);
  s->allocator = Counting::allocate;
  s->releaser = Counting::release;
  ASSERT_NE(FS_chainAppend(h, "ok", 2), nullptr);
  Counting::failAfter = 1;  // the piece, not its data
  EXPECT_EQ(FS_chainAppend(h, "lost", 4), nullptr);
  EXPECT_EQ(s->error, -2);
  Counting::failAfter = -1;
  EXPECT_EQ(FS_chainAppend(h, "late", 4), nullptr);
  EXPECT_EQ(readAll(h), "ok");
  FS_close(h);
  EXPECT_EQ(Counting::allocations, 3);
  EXPECT_EQ(Counting::releases, 3);  // the piece whose data failed is given back too
}

TEST_F(Streams, PiecesWithoutAllocatorBelongToTheStream) {
  FileHandle h = FS_openMemoryStream(nullptr);
  std::string big(5000, 'q');
  ASSERT_NE(FS_chainAppend(h, big.data(), 5000), nullptr);
  ASSERT_NE(FS_chainAppend(h, "!", 1), nullptr);
  EXPECT_EQ(readAll(h), big + "!");
  FS_close(h);  // the sanitizer build finds a piece that is not freed
}

// ---- HTTP streams --------------------------------------------------------------------------

// A keep-alive connection: bytes arrive as on a socket, the body of one reply
// followed at once by the next reply. The reader hands out body bytes the way
// the HTTP client does and keeps the body state the stream looks at.
struct FakeConnection {
  static inline std::string wire;
  static inline size_t at = 0;
  static inline HttpBodyState body{};
  static inline int reads = 0;
  static inline size_t chunkLeft = 0;
  static inline bool eager = true;  // takes the final chunk as soon as it is in the socket
  static inline int32_t closedConnection = 0;

  static void serve(const std::string& bytes, HttpBodyState state) {
    wire = bytes;
    at = 0;
    reads = 0;
    chunkLeft = 0;
    body = state;
  }
  static void serveLength(const std::string& content, const std::string& next) {
    serve(content + next, HttpBodyState{0, 0, 1, static_cast<uint32_t>(content.size())});
  }
  static void serveChunked(const std::string& chunked, const std::string& next, bool eagerEnd) {
    serve(chunked + next, HttpBodyState{1, 0, 0, 0});
    eager = eagerEnd;
  }
  static bool takeFinalChunk() {
    if (wire.compare(at, 5, "0\r\n\r\n") != 0) return false;
    at += 5;
    body.chunkedComplete = 1;
    return true;
  }
  // Content length: as much as the socket holds, within the capacity. Chunked: the
  // data of the current chunk, within the capacity.
  static int32_t read(int32_t connection, uint8_t* buffer, int32_t capacity) {
    EXPECT_EQ(connection, 7);
    ++reads;
    size_t n;
    if (!body.chunked) {
      n = std::min<size_t>(static_cast<size_t>(capacity), wire.size() - at);
      std::memcpy(buffer, wire.data() + at, n);
      at += n;
      return static_cast<int32_t>(n);
    }
    if (chunkLeft == 0) {
      if (takeFinalChunk()) return 0;
      size_t end = wire.find("\r\n", at);
      chunkLeft = std::stoul(wire.substr(at, end - at), nullptr, 16);
      at = end + 2;
    }
    n = std::min<size_t>(chunkLeft, static_cast<size_t>(capacity));
    std::memcpy(buffer, wire.data() + at, n);
    at += n;
    chunkLeft -= n;
    if (chunkLeft == 0) {
      at += 2;  // CR LF behind the data
      if (eager) takeFinalChunk();
    }
    return static_cast<int32_t>(n);
  }
  static bool state(int32_t connection, HttpBodyState* out) {
    if (connection != 7) return false;
    *out = body;
    return true;
  }
  static int32_t close(int32_t connection) {
    closedConnection = connection;
    return 42;
  }
};

class HttpStreams : public Streams {
 protected:
  void SetUp() override {
    Streams::SetUp();
    FS_remoteHooks().httpBodyState = FakeConnection::state;
    FakeConnection::closedConnection = 0;
  }
  static FileHandle open() {
    FileHandle h = FS_openHttpStream(7);
    HttpStream* s = FS_getHttpStream(h);
    EXPECT_NE(s, nullptr);
    if (s != nullptr) {
      s->reader = FakeConnection::read;
      s->closeCallback = FakeConnection::close;
    }
    return h;
  }
};

const std::string kNextReply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

TEST_F(HttpStreams, ContentLengthBodyEndsAtItsLength) {
  std::string content(2500, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
  FakeConnection::serveLength(content, kNextReply);
  FileHandle h = open();
  ASSERT_EQ(h, FS_HTTP_FIRST);
  EXPECT_EQ(readAll(h), content);
  EXPECT_EQ(FS_getHttpStream(h)->total, 2500);
  EXPECT_EQ(FakeConnection::wire.substr(FakeConnection::at), kNextReply);  // left for the next request
  EXPECT_EQ(FakeConnection::reads, 3);  // 1024-byte buffer
  EXPECT_EQ(FS_close(h), 42);
  EXPECT_EQ(FakeConnection::closedConnection, 7);
}

struct ChunkedCase {
  const char* name;
  std::string chunked;
  std::string content;
  bool eager;
  int reads;  // a completed body is not read again
};
void PrintTo(const ChunkedCase& c, std::ostream* os) { *os << c.name; }

class HttpChunked : public HttpStreams, public ::testing::WithParamInterface<ChunkedCase> {};

TEST_P(HttpChunked, ChunkedBodyEndsAtItsLastChunk) {
  const ChunkedCase& c = GetParam();
  FakeConnection::serveChunked(c.chunked, kNextReply, c.eager);
  FileHandle h = open();
  std::string got(c.content.size() + 16, '\0');
  int32_t n = 0;
  for (int32_t r; (r = FS_read(got.data() + n, 700, h)) > 0;) n += r;
  got.resize(static_cast<size_t>(n));
  EXPECT_EQ(got, c.content);
  EXPECT_EQ(FS_readByte(h), -1);
  EXPECT_EQ(FakeConnection::reads, c.reads);
  EXPECT_EQ(FakeConnection::wire.substr(FakeConnection::at), kNextReply);
  FS_close(h);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, HttpChunked,
    ::testing::Values(ChunkedCase{"flagSet", "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", "hello world", true, 2},
                      ChunkedCase{"readerEnds", "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", "hello world", false, 3},
                      ChunkedCase{"chunkLargerThanTheBuffer",
                                  "7d0\r\n" + std::string(2000, 'c') + "\r\n1\r\n!\r\n0\r\n\r\n",
                                  std::string(2000, 'c') + "!", true, 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpStreams, CacheFileGetsACopyOfTheBody) {
  lvtest::TempDir dir;
  FakeConnection::serveLength("cached body", kNextReply);
  FileHandle h = open();
  FILE* cache = std::fopen(dir.file("copy.bin").c_str(), "wb");
  FS_getHttpStream(h)->cacheFile = cache;
  EXPECT_EQ(readAll(h), "cached body");
  FS_close(h);
  std::fclose(cache);  // the copy belongs to the stream's opener
  EXPECT_EQ(lvtest::readFile(dir.file("copy.bin")), "cached body");
}

TEST_F(HttpStreams, ReaderFailureEndsTheBody) {
  FakeConnection::serveLength("abc", "");
  FakeConnection::body.contentLength = 100;  // the connection breaks early
  FileHandle h = open();
  EXPECT_EQ(readAll(h), "abc");
  FS_close(h);
}

// A body beyond 2 GiB (a content length up to 4 GiB is valid) must still end at its
// length; the source below would go on with the next reply.
TEST_F(HttpStreams, BodyLongerThanTwoGigabytesEndsAtItsLength) {
  static constexpr uint32_t kLength = 0x80000000u + 3000u;
  static uint64_t served;
  served = 0;
  FS_remoteHooks().httpBodyState = [](int32_t, HttpBodyState* out) {
    *out = HttpBodyState{0, 0, 1, kLength};
    return true;
  };
  FileHandle h = FS_openHttpStream(7);
  FS_getHttpStream(h)->reader = [](int32_t, uint8_t*, int32_t capacity) -> int32_t {
    if (served > uint64_t{kLength} + 100000) return 0;
    served += static_cast<uint64_t>(capacity);
    return capacity;
  };
  uint64_t got = 0;
  for (int32_t n; (n = FS_httpRead(h, nullptr, INT32_MAX)) > 0;) got += static_cast<uint64_t>(n);
  EXPECT_EQ(got, kLength);
  EXPECT_EQ(served, kLength);
  EXPECT_EQ(static_cast<uint32_t>(FS_getHttpStream(h)->total), kLength);
  FS_close(h);
}

TEST_F(HttpStreams, SlotsAndStreamsWithoutReader) {
  EXPECT_EQ(FS_openHttpStream(0), 0);
  FS_setTextMode(FS_TEXT_UTF8);
  FileHandle a = FS_openHttpStream(7);
  EXPECT_EQ(FS_getTextMode(), FS_TEXT_8BIT);
  FileHandle b = FS_openHttpStream(8);
  EXPECT_EQ(b, FS_HTTP_FIRST + 1);
  EXPECT_EQ(FS_openHttpStream(9), 0);
  // What the opener put into the buffer is read; then the stream ends.
  HttpStream* s = FS_getHttpStream(a);
  std::memcpy(s->buffer, "pre", 3);
  s->len = 3;
  EXPECT_EQ(readAll(a), "pre");
  EXPECT_EQ(FS_close(a), -1);  // no close callback
  EXPECT_EQ(FS_getHttpStream(a), nullptr);
  EXPECT_EQ(FS_closeHttpStream(a), -1);
  EXPECT_EQ(FS_allocHttpStream(), a);
  FS_close(b);
}

}  // namespace
