// The agent's HTTP layer over byte sources of the test: lines, response headers,
// chunked bodies, the chunked writer and the framing; and over real sockets: the
// remote source address of local targets and the stop that ends a blocked read.
#include "remote/oxa_io.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "oxa_fixture.h"
#include "platform/os_network.h"

namespace {

// Bytes handed out at most `piece` at a time; `failAtEnd` makes the end a failure.
struct ByteSource {
  std::string data;
  size_t piece = 1 << 20;
  bool failAtEnd = false;
  // How far the source has been handed out. ReaderTest::reader() sets it back to 0, so one source
  // serves many cases in a row.
  size_t position = 0;
};

// The read callback given to OXA_initReader. A call yields the smallest of the room asked for,
// `piece` and what is left, so a small `piece` cuts the input at awkward places. At the end it
// returns 0, the ordinary end of input, or -1 when the end is to count as a failure.
int sourceRead(void* p, char* buffer, int size) {
  auto* s = static_cast<ByteSource*>(p);
  if (s->position >= s->data.size()) return s->failAtEnd ? -1 : 0;
  size_t n = std::min({static_cast<size_t>(size), s->piece, s->data.size() - s->position});
  std::memcpy(buffer, s->data.data() + s->position, n);
  s->position += n;
  return static_cast<int>(n);
}

struct ByteSink {
  std::string data;
  int acceptAtMost = -1;  // bytes the sink takes in all before it fails (-1: all)
};

// The write callback given to OXA_initWriter. It returns how many bytes it took, and a count below
// `length` is the short write the writer has to notice.
int sinkWrite(void* p, const char* data, int length) {
  auto* s = static_cast<ByteSink*>(p);
  int n = length;
  // What is left of the allowance. With acceptAtMost 5 and writes of 4 bytes, the first takes
  // min(4, 5 - 0) = 4, the second min(4, 5 - 4) = 1 and a third would take 0.
  if (s->acceptAtMost >= 0) n = std::min(length, s->acceptAtMost - static_cast<int>(s->data.size()));
  // The max guards the cast: a negative count would turn into a huge size_t.
  s->data.append(data, static_cast<size_t>(std::max(n, 0)));
  return n;
}

class ReaderTest : public oxatest::AgentTest {
 protected:
  // Loads the source and starts the one reader_ afresh, so a reference from an earlier call then
  // refers to the new input. The source must be filled before the reader runs, as the reader
  // fetches its bytes from there through sourceRead.
  OxaReader& reader(const std::string& data, size_t piece = 1 << 20, int capacity = OXA_READER_SIZE) {
    source_.data = data;
    source_.piece = piece;
    source_.position = 0;
    OXA_initReader(&reader_, &source_, sourceRead, nullptr, capacity);
    return reader_;
  }
  // The whole de-chunked body, or "<malformed>" behind what was read.
  std::string body() {
    // Expects the response header to have been read from reader_ already, since the chunks start
    // behind it. Each call leaves its bytes in the shared OXA_headerBuffer(), so they are copied
    // out before the next call, and a header still wanted from that buffer has to be saved first.
    std::string out;
    int n;
    while ((n = OXA_readChunkedBody(&reader_)) > 0) out.append(OXA_headerBuffer(), static_cast<size_t>(n));
    // The loop ends in the same way for a complete body and for a broken one; bodyMalformed is
    // what tells them apart. The marker puts both facts, the bytes delivered and the verdict, into
    // one string to compare.
    if (reader_.bodyMalformed) out += "<malformed>";
    return out;
  }
  ByteSource source_;
  OxaReader reader_;
};

TEST_F(ReaderTest, LinesDropTheCrBeforeTheLfAndCutLongLinesWithoutLosingTheNext) {
  // Pieces of 3 split the input as "fir", "st\r", "\nse", so the first CR and its LF arrive in
  // different reads and the CR must still be dropped.
  OxaReader& r = reader("first\r\nsecond line here\nmid\rdle\r\n\r\nlast", 3);
  // Room for 7 characters and the NUL: "second line here" is cut to "second " and the result is
  // the 7 characters stored, not the length of the whole line.
  char line[8];
  EXPECT_EQ(OXA_readLine(&r, line, sizeof line), 5);
  EXPECT_STREQ(line, "first");
  EXPECT_EQ(OXA_readLine(&r, line, sizeof line), 7);  // the rest of the line is consumed and dropped
  EXPECT_STREQ(line, "second ");
  EXPECT_EQ(OXA_readLine(&r, line, sizeof line), 7);
  EXPECT_STREQ(line, "mid\rdle");
  EXPECT_EQ(OXA_readLine(&r, line, sizeof line), 0);  // the empty line
  // An empty line and the end of input both return 0. The `end` flag is the one difference, so a
  // caller has to look at it before taking 0 for an empty line.
  EXPECT_FALSE(r.end);
  // Text without a closing line feed still counts as a line; the end is reported by the call after
  // it.
  EXPECT_EQ(OXA_readLine(&r, line, sizeof line), 4);
  EXPECT_STREQ(line, "last");
  EXPECT_EQ(OXA_readLine(&r, line, sizeof line), 0);
  EXPECT_TRUE(r.end);
}

TEST_F(ReaderTest, ResponseHeaders) {
  struct Case {
    const char* name;
    std::string response;
    int status;
    // As the rows have it, a 1.1 reply persists unless told to close, a 1.0 reply needs
    // keep-alive, and close wins wherever it stands in the list or on another line. A status other
    // than 200 is not persistent even in 1.1.
    bool persistent;
    // Compared as a whole, so a flag too many fails as well. OXA_CODED joins OXA_CHUNKED when
    // another coding stands before the final chunked; identity sets nothing.
    uint32_t flags;
    uint32_t length;
    // Null skips the check of the location for that row.
    const char* location;
    size_t interim = 0;  // bytes of interim heads before the reply: passed over, not kept
  } const cases[] = {
      {"continue then ok", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc", 200, true,
       OXA_HAS_LENGTH, 3, nullptr, 25},
      {"early hints then ok", "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\nHTTP/1.1 200 OK: fine\r\nContent-Length: 3\r\n\r\nabc",
       200, true, OXA_HAS_LENGTH, 3, nullptr, 40},
      // An interim head's fields frame nothing of the reply behind it.
      {"early hints with a length, then a chunked reply",
       "HTTP/1.1 103 Early Hints\r\nContent-Length: 5\r\nLocation: /a\r\n\r\n"
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nSet-Cookie: s=1\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       200, true, OXA_CHUNKED, 0, nullptr, 61},
      {"1.0 without Connection", "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nabc", 200, false, OXA_HAS_LENGTH, 3,
       nullptr},
      {"1.0 keep-alive", "HTTP/1.0 200 OK\r\nconnection: Keep-Alive\r\n\r\n", 200, true, 0, 0, nullptr},
      {"1.1 close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", 200, false, 0, 0, nullptr},
      {"close, then keep-alive on another line", "HTTP/1.1 200 OK\r\nConnection: close\r\nConnection: keep-alive\r\n\r\n",
       200, false, 0, 0, nullptr},
      {"close later in the list", "HTTP/1.0 200 OK\r\nConnection: Keep-Alive, close\r\n\r\n", 200, false, 0, 0,
       nullptr},
      {"1.1 not 200", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", 404, false, OXA_HAS_LENGTH, 0, nullptr},
      {"chunked", "HTTP/1.1 200 OK\r\nTRANSFER-ENCODING:  chunked\r\n\r\n", 200, true, OXA_CHUNKED, 0, nullptr},
      {"chunked last of a list", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n", 200, true,
       OXA_CHUNKED | OXA_CODED, 0, nullptr},
      {"chunked last of two lines", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n",
       200, true, OXA_CHUNKED | OXA_CODED, 0, nullptr},
      {"identity", "HTTP/1.1 200 OK\r\nTransfer-Encoding: identity\r\nContent-Length: 3\r\n\r\nabc", 200, true,
       OXA_HAS_LENGTH, 3, nullptr},
      {"location", "HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: 0\r\n\r\n", 302, false,
       OXA_HAS_LENGTH, 0, "/next"},
      {"location without a blank, behind Content-Location",
       "HTTP/1.1 302 Found\r\nContent-Location: /other\r\nlocation:/next\r\nContent-Length: 0\r\n\r\n", 302, false,
       OXA_HAS_LENGTH, 0, "/next"},
      {"longer names first",
       "HTTP/1.1 200 OK\r\nX-Original-Content-Length: 10\r\nX-Transfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\nabc",
       200, true, OXA_HAS_LENGTH, 3, nullptr},
      {"no status", "garbage\r\n\r\n", 0, false, 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    // Pieces of 5 bytes break field names, values and line ends across reads, so the parser cannot
    // count on finding a line in one piece.
    OxaReader& r = reader(c.response, 5);
    const char* body = nullptr;
    // The status starts at -1, so the 0 expected for "garbage" shows that the call itself stored
    // it.
    int bodyBytes = 0, status = -1;
    int length = OXA_readResponseHeader(&r, &body, &bodyBytes, &status);
    EXPECT_EQ(status, c.status) << c.name;
    EXPECT_EQ(r.persistent, c.persistent) << c.name;
    EXPECT_EQ(r.responseFlags, c.flags) << c.name;
    EXPECT_EQ(r.contentLength, c.length) << c.name;
    if (c.location != nullptr) {
      ASSERT_NE(r.location, nullptr) << c.name;
      // Compares just as many characters as the expected value has, so text behind the value in
      // the buffer does not matter.
      EXPECT_EQ(std::string(r.location, std::strlen(c.location)), c.location) << c.name;
    }
    // The kept header ends with the empty line; the rest is the body.
    std::string kept(OXA_headerBuffer(), static_cast<size_t>(length));
    // Needs a header of at least 4 bytes: for a shorter one the subtraction wraps round and substr
    // throws.
    EXPECT_EQ(kept.substr(kept.size() - 4), "\r\n\r\n") << c.name;
    std::string received(body, static_cast<size_t>(bodyBytes));
    std::string rest;
    char more[64];
    int n;
    while ((n = OXA_readSome(&r, more, sizeof more)) > 0) rest.append(more, static_cast<size_t>(n));
    // The bytes announced through `body` are not used up: reading on delivers them again, so they
    // must be the beginning of `rest`.
    EXPECT_EQ(rest.substr(0, received.size()), received) << c.name;
    // Header and rest together give back the response byte for byte, less the interim heads, so
    // nothing is lost or doubled where the header ends. For "continue then ok" the comparison
    // starts at byte 25, at "HTTP/1.1 200 OK". A chunked body shows up here with its framing, as
    // OXA_readSome does not decode it.
    EXPECT_EQ(kept + rest, c.response.substr(c.interim)) << c.name;
  }
}

// A header whose end or framing cannot be read is no header: refused, or reported cut
// when the input ended inside it, never passed on as far as it came.
TEST_F(ReaderTest, AHeaderThatDoesNotFitOrAnUnreadableLengthIsRefusedNotCut) {
  // Each filler line adds 112 bytes (10 + 100 + 2) until the text reaches the buffer size, so the
  // header is too long even before its closing empty line.
  std::string big = "HTTP/1.1 200 OK\r\n";
  while (big.size() < OXA_HEADER_BUFFER_SIZE) big += "X-Filler: " + std::string(100, 'f') + "\r\n";
  struct Case {
    const char* name;
    // Rows with a NUL inside pass the length by hand, because a std::string made from the bare
    // literal would stop at the NUL. The number must follow the text: 17 + 22 + 2 + 3 = 44 for the
    // first of them.
    std::string response;
    int result;
  } const cases[] = {
      {"too long", big + "\r\n", OXA_BAD_HEADER},
      {"one endless line", "HTTP/1.1 200 OK\r\nX: " + std::string(20000, 'y') + "\r\n\r\n", OXA_BAD_HEADER},
      {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", OXA_BAD_HEADER},
      {"length beyond 2^31", "HTTP/1.1 200 OK\r\nContent-Length: 2147483648\r\n\r\n", OXA_BAD_HEADER},
      {"two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nabc", OXA_BAD_HEADER},
      {"not a number", "HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\n", OXA_BAD_HEADER},
      {"chunked not last", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\n\r\n", OXA_BAD_HEADER},
      {"chunked twice", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, chunked\r\n\r\n", OXA_BAD_HEADER},
      {"another coding only", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n", OXA_BAD_HEADER},
      // A NUL ends the value where this reader looks, not where the portal's browser does.
      {"a NUL inside the length", std::string("HTTP/1.1 200 OK\r\nContent-Length: 3\0 0\r\n\r\nabc", 44), OXA_BAD_HEADER},
      {"a NUL in another line", std::string("HTTP/1.1 200 OK\r\nX-Info: a\0b\r\nContent-Length: 3\r\n\r\nabc", 54),
       OXA_BAD_HEADER},
      {"a folded coding", "HTTP/1.1 200 OK\r\nTransfer-Encoding:\r\n chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", OXA_BAD_HEADER},
      {"a folded length", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\t0\r\n\r\nabc", OXA_BAD_HEADER},
      {"a blank before the colon", "HTTP/1.1 200 OK\r\nTransfer-Encoding : chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", OXA_BAD_HEADER},
      // A bare CR ends the line for a reader that splits on it, not for this one.
      {"a coding behind a bare CR", "HTTP/1.1 200 OK\r\nX-Info: a\rTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       OXA_BAD_HEADER},
      {"a coding behind a bare CR in the status line",
       "HTTP/1.1 200 OK\rTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", OXA_BAD_HEADER},
      {"a coding folded behind the status line", "HTTP/1.1 200 OK\r\n Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       OXA_BAD_HEADER},
      {"cut after a header line", "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n", OXA_CUT_HEADER},
      {"cut inside a header line", "HTTP/1.1 200 OK\r\nContent-Le", OXA_CUT_HEADER},
      {"cut after an interim head", "HTTP/1.1 100 Continue\r\n\r\n", OXA_CUT_HEADER},
  };
  for (const Case& c : cases) {
    // At 700 bytes a piece the long headers take many reads, so the limit has to hold over the sum
    // of them and not just within one.
    OxaReader& r = reader(c.response, 700);
    const char* body = nullptr;
    int bodyBytes = 0, status = 0;
    EXPECT_EQ(OXA_readResponseHeader(&r, &body, &bodyBytes, &status), c.result) << c.name;
    // A cut header must not report a status even when its status line came in whole, as in "cut
    // after a header line" with its 200, nor may it report the 100 of an interim head.
    if (c.result == OXA_CUT_HEADER) {
      EXPECT_EQ(status, 0) << c.name;
    }
  }
}

// Several rows guard against a size that is misread without notice. 100000005 cut to 32 bits would
// be 5 and let "world" through. "0x5", "0 5" and "0\rjunk" would look like the end chunk to a
// parser that stops behind the 0. In "3\r\nabcdef" the "def" could pass for the next size if the
// line end behind the data were not checked. Leading zeros do not count towards the limit of eight
// digits.
TEST_F(ReaderTest, ChunkedBodies) {
  struct Case {
    const char* name;
    std::string chunks;
    // Chunks that were complete before the fault are still delivered; the marker follows them.
    // 7fffffff is the largest size accepted, so its "world" arrives and the body is malformed only
    // because the input ends early.
    std::string body;
  } const cases[] = {
      {"extension", "1a;name=value\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\n\r\n", "abcdefghijklmnopqrstuvwxyz"},
      {"several", "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", "abcde"},
      {"upper-case size", "A\r\n0123456789\r\n0\r\n\r\n", "0123456789"},
      {"eight digits", "00000003\r\nxyz\r\n0\r\n\r\n", "xyz"},
      {"nine digits with leading zeros", "000000003\r\nxyz\r\n000000000\r\n\r\n", "xyz"},
      {"sixteen digits with leading zeros", "0000000000000003\r\nxyz\r\n0000000000000000\r\n\r\n", "xyz"},
      {"the largest size", "3\r\nabc\r\n7fffffff\r\nworld", "abcworld<malformed>"},
      {"past 31 bits", "3\r\nabc\r\n80000000\r\nworld\r\n0\r\n\r\n", "abc<malformed>"},
      {"nine digits", "3\r\nabc\r\n100000005\r\nworld\r\n0\r\n\r\n", "abc<malformed>"},
      {"nine significant digits behind zeros", "3\r\nabc\r\n000100000005\r\nworld\r\n0\r\n\r\n", "abc<malformed>"},
      {"cut inside a chunk", "10\r\nonly part", "only part<malformed>"},
      {"no end chunk", "3\r\nabc\r\n", "abc<malformed>"},
      {"hex prefix", "0x5\r\nhello\r\n0\r\n\r\n", "<malformed>"},
      {"sign", "-5\r\nhello\r\n0\r\n\r\n", "<malformed>"},
      {"data without CR LF", "5\r\nhelloXX3\r\nabc\r\n0\r\n\r\n", "hello<malformed>"},
      {"a chunk longer than its size by hex digits", "3\r\nabcdef\r\n0\r\n\r\n", "abc<malformed>"},
      {"bare line feeds", "5\nhello\n0\n\n", "hello"},
      {"blanks before an extension", "5 ;a\r\nhello\r\n3\t;b=\"c\"\r\nabc\r\n0 \t;d\r\n\r\n", "helloabc"},
      {"blanks before the line end", "5 \t\r\nhello\r\n0\r\n\r\n", "hello"},
      {"text behind the size", "5 x\r\nhello\r\n0\r\n\r\n", "<malformed>"},
      {"a digit behind a blank", "3\r\nabc\r\n0 5\r\nhello\r\n0\r\n\r\n", "abc<malformed>"},
      {"a letter behind a tab", "3\r\nabc\r\n0\tx5\r\nhello\r\n0\r\n\r\n", "abc<malformed>"},
      {"a CR alone behind the size", "3\r\nabc\r\n0\rjunk\n\r\n", "abc<malformed>"},
  };
  for (const Case& c : cases) {
    // One byte at a time splits each size line and line end; with 4096 the source offers the whole
    // response at once, so chunks can already lie behind the header when it is parsed. Both must
    // give the same body.
    for (size_t piece : {size_t{1}, size_t{4096}}) {
      reader("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + c.chunks, piece);
      const char* start = nullptr;
      int bytes = 0, status = 0;
      // Called for its effect on reader_: it consumes the header and leaves the reader at the
      // first size line, where body() goes on.
      OXA_readResponseHeader(&reader_, &start, &bytes, &status);
      EXPECT_EQ(body(), c.body) << c.name << " in pieces of " << piece;
    }
  }
}

TEST_F(ReaderTest, AChunkedBodyLargerThanTheHeaderBufferComesInBufferFulls) {
  std::string payload;
  // The running alphabet makes a shifted, lost or repeated stretch visible, which a payload of one
  // letter would hide.
  for (int i = 0; payload.size() < 40000; ++i) payload += static_cast<char>('a' + i % 26);
  char size[24];
  std::snprintf(size, sizeof size, "%zx", payload.size());
  // One chunk of 40000 bytes, so its size line reads "9c40", fed in pieces of 1000.
  reader("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(size) + "\r\n" + payload + "\r\n0\r\n\r\n",
         1000);
  const char* start = nullptr;
  int bytes = 0, status = 0;
  OXA_readResponseHeader(&reader_, &start, &bytes, &status);
  // The call gathers many pieces until the buffer is full instead of returning after the first,
  // and the next call carries on inside the same chunk.
  EXPECT_EQ(OXA_readChunkedBody(&reader_), OXA_HEADER_BUFFER_SIZE);
  std::string rest = body();
  EXPECT_EQ(rest.size(), payload.size() - OXA_HEADER_BUFFER_SIZE);
  EXPECT_EQ(rest, payload.substr(OXA_HEADER_BUFFER_SIZE));
}

TEST(OxaWriter, ChunkedModeFramesEachFlushAndFinishesWithTheZeroChunk) {
  ByteSink sink;
  OxaWriter w;
  OXA_initWriter(&w, &sink, sinkWrite, nullptr, 8);
  OXA_write(&w, "head", 4);
  // Must come before the chunked flag is set: "head" then goes out as it is, while bytes still
  // waiting at that point would be framed as a chunk.
  OXA_flush(&w);
  w.flags |= OXA_WRITE_CHUNKED;
  OXA_write(&w, "0123456789abcdefghij", 20);  // 8 + 8 flushed when full, 4 left
  // Sends the 4 bytes left as a last chunk, then the zero chunk, and takes the writer out of
  // chunked mode, as the flag check below shows.
  OXA_finish(&w);
  EXPECT_EQ(sink.data, "head8\r\n01234567\r\n8\r\n89abcdef\r\n4\r\nghij\r\n0\r\n\r\n");
  EXPECT_EQ(w.flags & OXA_WRITE_CHUNKED, 0u);
  EXPECT_FALSE(w.failed);
}

TEST(OxaWriter, AShortWriteMarksTheWriterAndNothingMoreIsSent) {
  ByteSink sink;
  // Five bytes end inside the second buffer-full of 4, so the sink takes "abcd" whole and then
  // just the "e" of "efgh".
  sink.acceptAtMost = 5;
  OxaWriter w;
  OXA_initWriter(&w, &sink, sinkWrite, nullptr, 4);
  OXA_write(&w, "abcdefghijkl", 12);
  OXA_flush(&w);
  EXPECT_TRUE(w.failed);
  EXPECT_EQ(sink.data, "abcde");
}

TEST(OxaFraming, AnswersCarryTheirDecimalLength) {
  ByteSink sink;
  OxaWriter w;
  OXA_initWriter(&w, &sink, sinkWrite, nullptr, OXA_WRITER_SIZE);
  // The count is 24 + 19 + 2 = 45 bytes, and it goes out in front as decimal digits and a line
  // feed.
  OXA_sendFramed(&w, "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n", 45);
  // OXA_sendFramedResponse takes the header from the shared buffer, so it has to be put there
  // first. Its frame length covers both parts: 19 header bytes + 4 body bytes = 23.
  std::memcpy(OXA_headerBuffer(), "HTTP/1.0 200 OK\r\n\r\n", 19);
  OXA_sendFramedResponse(&w, 19, "body", 4);
  OXA_flush(&w);
  EXPECT_EQ(sink.data,
            "45\nHTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n23\nHTTP/1.0 200 OK\r\n\r\nbody");
}

TEST(OxaHostPort, PortZeroOrNoneIsTheDefaultAndLongHostsAreRefused) {
  struct Case {
    std::string text;
    bool ok;
    // Left empty where the host is not compared: in the refused rows, and in the row of 127
    // characters, where being accepted is the point. One character more is refused.
    const char* host;
    uint16_t port;
  } const cases[] = {
      {"portal.example", true, "portal.example", 443},
      {"portal.example:0", true, "portal.example", 443},
      {"127.0.0.1:8443", true, "127.0.0.1", 8443},
      {"host:", true, "host", 443},
      {"host:65536", false, "", 0},
      {"host:12a", false, "", 0},
      {":80", false, "", 0},
      {std::string(127, 'h'), true, "", 443},
      {std::string(128, 'h'), false, "", 0},
  };
  for (const Case& c : cases) {
    std::string host;
    // Starts at 0, so an expected 443 can only come from the call.
    uint16_t port = 0;
    EXPECT_EQ(OXA_splitHostPort(c.text.c_str(), 443, &host, &port), c.ok) << c.text;
    if (c.ok && c.host[0] != '\0') {
      EXPECT_EQ(host, c.host) << c.text;
      EXPECT_EQ(port, c.port) << c.text;
    }
  }
}

class SocketTest : public oxatest::AgentTest {};

// Every spelling that reaches the panel itself is reached from 127.0.0.2, which
// its web server counts as a remote client: never from 127.0.0.1 with local rights.
TEST_F(SocketTest, ATargetOnThisMachineSeesTheAgentAsARemoteClient) {
  nettest::LoopbackListener listener(16, true);
  struct Case {
    std::string host;
    bool remoteSource;
    const char* peer;
  };
  // "127.1", "0x7f.1" and 2130706433 (127 * 2^24 + 1) are older numeric spellings of 127.0.0.1. A
  // comparison of the host text would miss them, so the choice of the source address has to hold
  // for the address they resolve to.
  std::vector<Case> cases = {
      {"127.0.0.1", false, "127.0.0.1"},  // the agent's own connections keep their address
      {"127.0.0.1", true, "127.0.0.2"},  {"127.1", true, "127.0.0.2"},      {"0.0.0.0", true, "127.0.0.2"},
      {"0", true, "127.0.0.2"},          {"0x7f.1", true, "127.0.0.2"},     {"2130706433", true, "127.0.0.2"},
      {"localhost", true, "127.0.0.2"},  {"127.255.255.254", true, "127.0.0.2"},
  };
  // The machine's own interface addresses.
  std::vector<NetAdapter> adapters;
  OS_listSystemAdapters(adapters);
  for (const NetAdapter& adapter : adapters)
    for (const std::string& ip : adapter.ips) cases.push_back({ip, true, "127.0.0.2"});
  for (const Case& c : cases) {
    std::string target = c.host + ":" + std::to_string(listener.port());
    int fd = OXA_openHost(target.c_str(), 80, 5000, c.remoteSource);
    // Ends the test at once, because without a connection there is nothing for the accept to take.
    ASSERT_GE(fd, 0) << c.host;
    int accepted = listener.accept();
    // Asked at the listener's end, where the peer is the agent's source address: the very thing a
    // server on this machine would judge the client by.
    sockaddr_in peer{};
    socklen_t n = sizeof peer;
    ::getpeername(accepted, reinterpret_cast<sockaddr*>(&peer), &n);
    char text[INET_ADDRSTRLEN];
    EXPECT_STREQ(::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text), c.peer) << c.host;
    OXA_closeSocket(fd);
  }
  // IPv6 spellings of the panel reach nothing (the agent speaks IPv4).
  for (const char* host : {"[::1]", "[::]", "::1", "::"})
    EXPECT_EQ(OXA_openHost((std::string(host) + ":" + std::to_string(listener.port())).c_str(), 80, 5000, true), -1)
        << host;
}

TEST_F(SocketTest, AConnectionRefusedIsReportedWithTheAddress) {
  // No agent start reads a settings file here, so the log file is named by hand; without it
  // agentLog() would have nothing to find.
  OXA_setLogFile("agent_log.txt");
  std::string target = "127.0.0.1:" + std::to_string(nettest::closedPort());
  EXPECT_EQ(OXA_openHost(target.c_str(), 80, 5000, false), -1);
  EXPECT_NE(agentLog().find("Error 10061: Connection to host \"127.0.0.1\" failed!"), std::string::npos) << agentLog();
}

TEST_F(SocketTest, AStopEndsAReadThatWouldWaitForTheSocketTimeOut) {
  nettest::LoopbackListener listener;
  std::string target = "127.0.0.1:" + std::to_string(listener.port());
  OxaLinkOptions options;
  // Ten minutes here and on the socket itself, so a read that ends soon was ended by the stop and
  // not by a time-out.
  options.timeoutMs = 600000;
  OxaLinkPtr link = OXA_openLink(target.c_str(), options);
  ASSERT_TRUE(link);
  SOC_setSocketTimeouts(link->fd, 600000);
  // The connection is taken but nothing is ever sent on it, so the read has no data to return.
  listener.accept();
  // Starts at 1, a value that would mean data, so 0 or less afterwards proves that the read came
  // back empty-handed. Atomic because the reader thread writes it.
  std::atomic<int> result{1};
  std::thread reader([&] {
    char buffer[16];
    result = OXA_linkRead(link.get(), buffer, sizeof buffer);
  });
  // Gives the thread time to get into the read, so that the stop meets a read already waiting.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  OXA_abortConnections();
  reader.join();  // without the stop this would wait ten minutes
  EXPECT_LE(result, 0);
  // While stopped, no new connection is made.
  EXPECT_FALSE(OXA_openLink(target.c_str(), options));
  // The stop stays in force until it is cleared, as the refused link above shows; left set, it
  // would make later connections in this process fail.
  OXA_clearAbort();
}

TEST_F(SocketTest, SocketTimeOutsAreSetAndReadBack) {
  nettest::LoopbackListener listener;
  int fd = OXA_openHost(("127.0.0.1:" + std::to_string(listener.port())).c_str(), 80, 5000);
  ASSERT_GE(fd, 0);
  // Must precede the setting of the time-outs: a complaint about a socket option can only be found
  // missing from a log that was already being kept.
  OXA_setLogFile("agent_log.txt");
  SOC_setSocketTimeouts(fd, 15000);
  // Asks the system for the values, so an option that was silently not applied is noticed as well.
  EXPECT_EQ(OS_socketGetRecvTimeout(fd), 15000);
  EXPECT_EQ(OS_socketGetSendTimeout(fd), 15000);
  EXPECT_EQ(agentLog().find("socket option"), std::string::npos) << agentLog();
  OXA_closeSocket(fd);
}

}  // namespace
