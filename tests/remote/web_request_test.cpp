// Reading requests: the token readers, the header fields, the dispatch and its
// replies, pipelined and split requests, and requests that end the connection.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "remote/web_connection.h"
#include "web_fixture.h"

namespace {

using webtest::Reply;
using webtest::WebTest;

// ---------------------------------------------------------------- token readers

enum class Reader { Token, Query, Value, ListItem, Body };

// One reader call and the token it must leave behind. The delimiter matters only to Reader::Token;
// rows for the other readers put 0 there because readWith does not pass it on.
struct ReadStep {
  Reader reader;
  char delimiter;
  const char* expected;
};

// The steps of a case run in order on one connection, so each step starts where the one before it
// stopped reading. The input must be a plain C string without an inner NUL, since its length is
// taken with strlen.
struct ReaderCase {
  const char* name;
  const char* input;
  std::vector<ReadStep> steps;
};

// Ignores what the reader returns and hands back the token it left in the connection. The result
// is a std::string, so it is compared by content and stays valid when the next reader writes a new
// token.
std::string readWith(WebConnection& c, const ReadStep& step) {
  switch (step.reader) {
    case Reader::Token: WEB_readToken(c, step.delimiter); break;
    case Reader::Query: WEB_readQueryToken(c); break;
    case Reader::Value: WEB_readValueToken(c); break;
    case Reader::ListItem: WEB_readListItem(c); break;
    case Reader::Body: WEB_readBody(c); break;
  }
  return c.token;
}

// The first case shows how the two delimiters differ. With '?' the delimiter closes the token and
// belongs to it, giving "/a.htm?", and the query reader then takes "x=1&y=2" up to the blank. With
// '+' the delimiter becomes a token of its own, so "ab+cd" yields "ab" and then "+".
TEST_F(WebTest, TokenReadersSplitTheRequestAsTheServerReadsIt) {
  const std::vector<ReaderCase> cases = {
      {"request line with a query",
       "GET /a.htm?x=1&y=2 HTTP/1.1\r\nHost: h\r\n\r\n",
       {{Reader::Token, '+', "GET"},
        {Reader::Token, '?', "/a.htm?"},
        {Reader::Query, 0, "x=1&y=2"},
        {Reader::Token, ' ', "HTTP/1.1"}}},
      {"the empty line ends the header", "\r\n\r\nGET", {{Reader::Token, '+', ""}}},
      {"a line of blanks is not the empty line", "\r\n  \r\nGET /", {{Reader::Token, '+', "GET"}}},
      {"the delimiter alone is a token", "+ +abc", {{Reader::Token, '+', "+"}, {Reader::Token, '+', "+"}}},
      {"a delimiter ends a token and stays for the next", "ab+cd", {{Reader::Token, '+', "ab"}, {Reader::Token, '+', "+"}}},
      {"value: '+' is a blank, the ending byte is dropped", "a+b c", {{Reader::Value, 0, "a b"}, {Reader::Value, 0, "c"}}},
      {"list items: '?' stays, '+' alone, blank ends",
       "a+b?c d",
       {{Reader::ListItem, 0, "a"}, {Reader::ListItem, 0, "+"}, {Reader::ListItem, 0, "b?"}, {Reader::ListItem, 0, "c"},
        {Reader::ListItem, 0, ""}}},
  };
  for (const ReaderCase& rc : cases) {
    SCOPED_TRACE(rc.name);
    webtest::MemoryPeer peer;
    // A new connection for each case, so no read position or token is carried over from the case
    // before.
    auto c = std::make_unique<WebConnection>();
    webtest::connectMemory(*c, peer);
    // With no receive set, the bytes copied into the input below are all that a case has to offer;
    // a reader that reaches their end has to finish with what it has.
    c->receive = nullptr;
    c->inputFill = static_cast<int>(std::strlen(rc.input));
    // The extra byte copies the terminating NUL, which inputFill does not count.
    std::memcpy(c->input, rc.input, static_cast<size_t>(c->inputFill) + 1);
    for (const ReadStep& step : rc.steps) EXPECT_EQ(readWith(*c, step), step.expected);
  }
}

// Checks both limits on a token: the fixed one of the token reader and the one that a request's
// contentLength sets for the body reader.
TEST_F(WebTest, TokensStopAt3999BytesAndTheBodyAtItsLength) {
  webtest::MemoryPeer peer;
  auto c = std::make_unique<WebConnection>();
  webtest::connectMemory(*c, peer);
  c->receive = nullptr;
  std::string text(4050, 'a');
  std::memcpy(c->input, text.c_str(), text.size() + 1);
  c->inputFill = static_cast<int>(text.size());
  // A word that is too long is split, not cut off: of the 4050 bytes the first call takes 3999 and
  // the second the remaining 51, so none is lost.
  EXPECT_EQ(WEB_readToken(*c, '+'), 3999);
  EXPECT_EQ(WEB_readToken(*c, '+'), 51);

  auto b = std::make_unique<WebConnection>();
  webtest::connectMemory(*b, peer);
  b->receive = nullptr;
  std::strcpy(b->input, "name=va lue\r\nNEXT");
  b->inputFill = static_cast<int>(std::strlen(b->input));
  // "name=va lue" has 11 bytes and the CR LF makes 13, so NEXT lies just behind the body. The
  // blank and the line end inside the body do not stop this reader.
  b->contentLength = 13;
  EXPECT_EQ(readWith(*b, {Reader::Body, 0, ""}), "name=va lue\r\n");
  // The length is used up by the first call. The second must return nothing, although NEXT is
  // still in the input.
  EXPECT_EQ(readWith(*b, {Reader::Body, 0, ""}), "");
}

// ---------------------------------------------------------------- header fields

TEST_F(WebTest, HeaderFieldsAreReadOnceEachWhateverTheirCase) {
  webtest::MemoryPeer peer;
  auto c = std::make_unique<WebConnection>();
  webtest::connectMemory(*c, peer);
  // The body "name=value&x" is exactly the 12 bytes announced. Length and cookie both come twice:
  // the lengths agree, one of them written without a blank behind the colon, while the cookies
  // differ to show which one is kept.
  std::string request =
      "POST /cgi-bin/x HTTP/1.1\r\ncontent-LENGTH: 12\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "COOKIE: CvnSessionId=1A; other=2\r\nExpect: 100-continue\r\nContent-Length:12\r\n"
      "Cookie: second\r\n\r\nname=value&x";
  std::memcpy(c->input, request.c_str(), request.size() + 1);
  c->inputFill = static_cast<int>(request.size());
  // The header ends behind its empty line, so the 4 bytes of CR LF CR LF count as part of it. The
  // field is set by hand because the test calls the parser directly and must prepare what it works
  // on.
  c->headerLength = static_cast<int>(request.find("\r\n\r\n") + 4);
  WEB_parseRequestLine(*c);
  EXPECT_EQ(c->method, web_method::Post);
  EXPECT_STREQ(c->path, "/cgi-bin/x");
  EXPECT_EQ(c->contentLength, 12);
  EXPECT_STREQ(c->contentType, "text/plain; charset=utf-8");
  // The first Cookie line wins; "second" neither replaces it nor is added to it.
  EXPECT_STREQ(c->cookie, "CvnSessionId=1A; other=2");
  EXPECT_EQ(c->expect, 100);
  EXPECT_EQ(c->nextRequest, -1) << "a POST's body is not a further request";
  EXPECT_EQ(c->error, 0);
  EXPECT_FALSE(c->badHead) << "a length given twice alike frames the body alike";
}

// ---------------------------------------------------------------- dispatch

struct RequestCase {
  const char* name;
  // Holds the whole input of one exchange, including a body where there is one. A std::string lets
  // rows build long paths and fields from repeated characters.
  std::string request;
  const char* statusLine;
  int result;  // 0: the connection stays; 1: it ends after the reply, no failure
  // Becomes cfg.keep_alive for the row. Most rows leave it out and run with 1; the two that give 0
  // show that the setting overrules what the client asks for.
  int32_t keepAliveSetting = 1;
};

// A result other than 0 or 1 is the web_error code of a refused request. Those rows still expect a
// full reply with a status line, so refusing a request does not mean dropping it silently.
TEST_F(WebTest, EveryRequestGetsItsReplyAndTheConnectionStaysOnlyWhereAsked) {
  file("index.html", "<html>index</html>");
  // Several rows hide a second request or a closing option where a lenient reader would misjudge
  // the message. In the row with a GET's body, the length 28 is exactly "GET /index.html HTTP/1.1"
  // (24 bytes) and two line ends (4). A server that skipped the length would answer those bytes as
  // a request of their own.
  const std::vector<RequestCase> cases = {
      {"HTTP/1.0 GET of the root", "GET / HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", 1},
      {"HTTP/1.0 asking to keep the connection", "GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n",
       "HTTP/1.0 200 OK", 0},
      {"HTTP/1.0 asking to keep it on a second Connection line",
       "GET / HTTP/1.0\r\nConnection: TE\r\nconnection: keep-alive\r\n\r\n", "HTTP/1.0 200 OK", 0},
      {"HTTP/1.0 asking to keep it, keep_alive off", "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
       "HTTP/1.0 200 OK", 1, 0},
      {"HTTP/1.1 GET", "GET /index.html HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.0 200 OK", 0},
      {"HTTP/1.1 GET, keep_alive off", "GET /index.html HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.0 200 OK", 1, 0},
      {"HTTP/1.1 asking to close", "GET /index.html HTTP/1.1\r\nConnection: close\r\n\r\n", "HTTP/1.0 200 OK", 1},
      {"HTTP/1.1 asking to close among other options", "GET / HTTP/1.1\r\nConnection: TE,  CLOSE \r\n\r\n",
       "HTTP/1.0 200 OK", 1},
      {"an option that only starts like close", "GET / HTTP/1.1\r\nConnection: closed\r\n\r\n", "HTTP/1.0 200 OK", 0},
      {"a missing file keeps the connection", "GET /missing.htm HTTP/1.1\r\n\r\n", "HTTP/1.0 404 Not Found", 0},
      {"a missing file for HTTP/1.0", "GET /missing.htm HTTP/1.0\r\n\r\n", "HTTP/1.0 404 Not Found", 1},
      {"HEAD for HTTP/1.1 asking to close", "HEAD /index.html HTTP/1.1\r\nConnection: close\r\n\r\n",
       "HTTP/1.0 200 OK", 1},
      {"another method", "PUT /index.html HTTP/1.1\r\n\r\n", "HTTP/1.0 501 Not Implemented", web_error::Method},
      {"a tab behind the method", "GET\t/index.html HTTP/1.1\r\n\r\n", "HTTP/1.0 501 Not Implemented",
       web_error::Method},
      {"a HEAD with a tab behind it", "HEAD\t/index.html HTTP/1.1\r\n\r\n", "HTTP/1.0 501 Not Implemented",
       web_error::Method},
      {"an absolute URI", "GET http://elsewhere/x HTTP/1.1\r\n\r\n", "HTTP/1.0 501 Not Implemented",
       web_error::NotImplemented},
      {"a path of 260 characters", "GET /" + std::string(260, 'p') + " HTTP/1.1\r\n\r\n",
       "HTTP/1.0 500 General Error", web_error::BadRequest},
      {"no protocol version", "GET /index.html\r\n\r\n", "HTTP/1.0 500 General Error", web_error::BadRequest},
      {"a word behind the protocol version", "GET /index.html HTTP/1.1 x.teq HTTP/1.1\r\n\r\n",
       "HTTP/1.0 500 General Error", web_error::BadRequest},
      {"an unknown protocol version", "GET /index.html HTTP/2\r\n\r\n", "HTTP/1.0 500 General Error",
       web_error::BadRequest},
      {"a CGI command before the CGI interface exists", "GET /cgi-bin/readVal.exe?x HTTP/1.1\r\n\r\n",
       "HTTP/1.0 501 Not Implemented", 0},
      {"a POST before the CGI interface exists", "POST /cgi-bin/x HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc",
       "HTTP/1.0 501 Not Implemented", web_error::NotImplemented},
      {"a negative Content-Length", "GET / HTTP/1.1\r\nContent-Length: -5\r\n\r\n", "HTTP/1.0 500 General Error",
       web_error::BadRequest},
      {"a garbled Content-Length", "GET / HTTP/1.1\r\nContent-Length: 12abc\r\n\r\n", "HTTP/1.0 500 General Error",
       web_error::BadRequest},
      {"an overflowing Content-Length", "GET / HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n",
       "HTTP/1.0 500 General Error", web_error::BadRequest},
      {"a header larger than the buffer", "GET / HTTP/1.1\r\nX-Long: " + std::string(5000, 'l') + "\r\n\r\n",
       "HTTP/1.0 500 General Error", web_error::BadRequest},
      {"a length beside a transfer coding", "GET / HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n",
       "HTTP/1.0 500 General Error", web_error::BadRequest},
      {"two lengths that differ", "GET / HTTP/1.1\r\nContent-Length: 0\r\nContent-Length: 7\r\n\r\n",
       "HTTP/1.0 500 General Error", web_error::BadRequest},
      {"a blank before a colon", "GET / HTTP/1.1\r\nConnection : close\r\n\r\n", "HTTP/1.0 500 General Error",
       web_error::BadRequest},
      {"a line without a colon", "GET / HTTP/1.1\r\nX\r\nConnection: close\r\n\r\n", "HTTP/1.0 500 General Error",
       web_error::BadRequest},
      {"a folded line", "GET / HTTP/1.1\r\nX-A: b\r\n\tc\r\n\r\n", "HTTP/1.0 500 General Error",
       web_error::BadRequest},
      {"a bare CR inside a line", "GET / HTTP/1.1\r\nX-A: b\rConnection: close\r\n\r\n",
       "HTTP/1.0 500 General Error", web_error::BadRequest},
      {"asking to close behind a short field", "GET / HTTP/1.1\r\na:\nConnection: close\r\n\r\n", "HTTP/1.0 200 OK",
       1},
      {"asking to close on a line of bare line feeds", "GET / HTTP/1.1\nHost: x\nConnection: close\n\n",
       "HTTP/1.0 200 OK", 1},
      {"a GET's body that holds a request", "GET / HTTP/1.1\r\nContent-Length: 28\r\n\r\nGET /index.html HTTP/1.1\r\n\r\n",
       "HTTP/1.0 500 General Error", web_error::BadRequest},
      {"a CR inside the request line", "GET / HTTP/1.1\rContent-Length: 28\r\n\r\nGET /index.html HTTP/1.1\r\n\r\n",
       "HTTP/1.0 500 General Error", web_error::BadRequest},
      {"a GET with an empty body", "GET / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "HTTP/1.0 200 OK", 0},
      {"a HEAD with a chunked body", "HEAD / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       "HTTP/1.0 500 General Error", web_error::BadRequest},
  };
  for (const RequestCase& rc : cases) {
    SCOPED_TRACE(rc.name);
    // Set for each row, because cfg is shared by the whole loop and the value of an earlier row
    // would otherwise stay in force.
    cfg.keep_alive = rc.keepAliveSetting;
    webtest::Exchange x = exchange({rc.request});
    EXPECT_EQ(x.result, rc.result);
    std::vector<Reply> replies = webtest::parseReplies(x.reply);
    // Exactly one reply is the check that catches a body answered as a further request. It has to
    // be an ASSERT, since the lines below read replies[0].
    ASSERT_EQ(replies.size(), 1u) << x.reply;
    EXPECT_EQ(replies[0].statusLine, rc.statusLine);
    // The header must agree with what the connection does: "keep-alive" goes with result 0 only,
    // "close" with a normal end and with each error code.
    EXPECT_EQ(replies[0].header("Connection"), rc.result == 0 ? "keep-alive" : "close");
  }
}

// Unlike the malformed requests in the table, which get a 500, a request line that never ends gets
// no answer at all, only an error code as the result.
TEST_F(WebTest, TextWithoutALineEndIsDroppedWithoutAReply) {
  webtest::Exchange x = exchange({"GET / HTTP/1.1"});
  EXPECT_EQ(x.result, web_error::NoLineEnd);
  EXPECT_EQ(x.reply, "");
}

TEST_F(WebTest, PipelinedRequestsAreAnsweredInOrder) {
  file("a.txt", "first");
  file("b.txt", "second");
  // All three requests arrive in one piece. The 404 in the middle must not end the connection, or
  // the third request would go unanswered.
  webtest::Exchange x = exchange(
      {"GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\nGET /missing HTTP/1.1\r\n\r\nGET /b.txt HTTP/1.0\r\n\r\n"});
  EXPECT_EQ(x.result, 1) << "the last request, HTTP/1.0, asked for no more";
  std::vector<Reply> replies = webtest::parseReplies(x.reply);
  ASSERT_EQ(replies.size(), 3u) << x.reply;
  EXPECT_EQ(replies[0].body, "first");
  EXPECT_EQ(replies[1].statusLine, "HTTP/1.0 404 Not Found");
  EXPECT_EQ(replies[2].body, "second");

  // Empty lines in front of a request line (a CR LF after a body, as older clients
  // send) are passed over, never read as a request.
  x = exchange({"\r\nGET /a.txt HTTP/1.1\r\n\r\n\r\n\nGET /b.txt HTTP/1.1\r\n\r\n\r\nGET /b.txt HTTP/1.0\r\n\r\n"});
  replies = webtest::parseReplies(x.reply);
  // Empty lines stand before each of the three requests: a CR LF, then a CR LF with a bare line
  // feed, then a CR LF again. One of them taken for a request would add a reply or end the
  // exchange early.
  ASSERT_EQ(replies.size(), 3u) << x.reply;
  EXPECT_EQ(replies[0].body, "first");
  EXPECT_EQ(replies[1].body, "second");
  EXPECT_EQ(replies[2].body, "second");

  // A head of bare line feeds ends at its own empty line, not at a later CR LF CR LF.
  x = exchange({"GET /a.txt HTTP/1.1\nHost: x\n\nGET /b.txt HTTP/1.0\r\n\r\n"});
  replies = webtest::parseReplies(x.reply);
  // If the first head ran on to the CR LF CR LF, the second request would be swallowed as one of
  // its header lines and only one reply would come back.
  ASSERT_EQ(replies.size(), 2u) << x.reply;
  EXPECT_EQ(replies[0].body, "first");
  EXPECT_EQ(replies[1].body, "second");
}

// A request that ends the connection is the last one answered, whatever follows it.
TEST_F(WebTest, NothingIsAnsweredBehindARequestThatEndsTheConnection) {
  file("a.txt", "first");
  // The two ways a client ends a connection: asking for it in HTTP/1.1, and using HTTP/1.0 without
  // asking to keep it.
  for (const char* first : {"GET /a.txt HTTP/1.1\r\nConnection: close\r\n\r\n", "GET /a.txt HTTP/1.0\r\n\r\n"}) {
    SCOPED_TRACE(first);
    // The second request comes in the same piece as the first, so it is there to be answered if
    // the server fails to stop.
    webtest::Exchange x = exchange({std::string(first) + "GET /a.txt HTTP/1.1\r\n\r\n"});
    EXPECT_EQ(x.result, 1);
    std::vector<Reply> replies = webtest::parseReplies(x.reply);
    ASSERT_EQ(replies.size(), 1u) << x.reply;
    EXPECT_EQ(replies[0].body, "first");
    EXPECT_EQ(replies[0].header("Connection"), "close");
  }
}

TEST_F(WebTest, HeadSendsTheHeaderOfGetWithoutTheBody) {
  file("b.txt", "second");
  // The Date line may fall into another second.
  auto undated = [](std::string reply) { return std::regex_replace(reply, std::regex("Date: [^\r]*\r\n"), ""); };
  std::string get = undated(exchange({"GET /b.txt HTTP/1.1\r\n\r\n"}).reply);
  std::string head = undated(exchange({"HEAD /b.txt HTTP/1.1\r\n\r\n"}).reply);
  // One comparison proves two things: the headers are equal line for line apart from the date, and
  // the reply to HEAD ends where the body of GET would begin.
  EXPECT_EQ(head + "second", get);
}

TEST_F(WebTest, AHeaderArrivingInPiecesIsServedOnceWhole) {
  file("a.txt", "whole");
  // The cuts fall inside the method, the path, a field name, and between a line end and the empty
  // line. The fifth piece both completes the first request and begins the second, so the rest of a
  // piece must be kept for the next request.
  webtest::Exchange x = exchange({"GE", "T /a.tx", "t HTTP/1.1\r\nHo", "st: x\r\n", "\r\nGET /a.txt HT", "TP/1.1\r\n\r\n"});
  EXPECT_EQ(x.result, 0);
  std::vector<Reply> replies = webtest::parseReplies(x.reply);
  ASSERT_EQ(replies.size(), 2u) << x.reply;
  EXPECT_EQ(replies[0].body, "whole");
  EXPECT_EQ(replies[1].body, "whole");
}

TEST_F(WebTest, RequestLinesAreLoggedWithTheClientWhenItChanges) {
  file("a.txt", "x");
  // The address is a number with its first part in the highest byte: C0, A8, 00, 05 are 192, 168,
  // 0 and 5.
  exchange({"GET /a.txt HTTP/1.1\r\n\r\n"}, 0xC0A80005);
  exchange({"GET /a.txt?q=1 HTTP/1.1\r\n\r\n"}, 0xC0A80005);
  std::string log = logText();
  EXPECT_NE(log.find("192.168.0.5 - GET /a.txt HTTP/1.1"), std::string::npos) << log;
  // The same client again, so its second line carries no address. This check and the next belong
  // together: the request is in the log, but not behind the address.
  EXPECT_EQ(log.find("192.168.0.5 - GET /a.txt?q=1"), std::string::npos) << log;
  EXPECT_NE(log.find("GET /a.txt?q=1 HTTP/1.1"), std::string::npos) << log;
}

}  // namespace
