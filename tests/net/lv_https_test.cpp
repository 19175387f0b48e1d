// The request engine: request heads byte for byte, and runs against the fault server.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/ramdisk.h"
#include "net/inet.h"
#include "net/lv_https.h"
#include "net/net_test_support.h"
#include "platform/os_auth.h"

namespace {

class EngineTest : public nettest::NetTest {};

// Cases both engines must answer alike (mfc_http_en 0: the own engine, 3: the back end).
class BothEnginesTest : public nettest::NetTest, public ::testing::WithParamInterface<int32_t> {
 protected:
  void SetUp() override {
    nettest::NetTest::SetUp();
    INET_reset();
    cfg.mfc_http_en = GetParam();
  }
  void TearDown() override {
    INET_reset();
    nettest::NetTest::TearDown();
  }
};

struct Fetch {
  int error = -99;
  int status = 0;
  std::string text;
};

Fetch get(const std::string& url) {
  Fetch f;
  int length = 0;
  char* data = HTTP_requestText(url.c_str(), &length, &f.error, &f.status);
  if (data != nullptr) f.text.assign(data, static_cast<size_t>(length));
  std::free(data);
  return f;
}

int post(const std::string& url, const std::string& body, HttpReply* out = nullptr) {
  HttpRequest r{};
  r.method = HTTP_POST;
  r.url = url.c_str();
  r.body = body.data();
  r.bodyLength = static_cast<int32_t>(body.size());
  r.contentType = "text/plain";
  HttpReply reply{};
  int result = cfg.mfc_http_en != 0 ? INET_execute(&r, &reply) : HTTPS_execute(&r, &reply, nullptr);
  if (out != nullptr) *out = reply; else std::free(reply.data);
  return result;
}

TEST_F(EngineTest, RequestHeadsByteForByte) {
  const std::string agent = "User-Agent: LumaviewTor/1.7.0.167.0\r\n";
  struct Case {
    const char* name;
    int method;
    const char* path;
    const char* body;
    const char* contentType;
    const char* token;
    int httpVersion;
    int keepAlive;
    std::string expected;
  } const cases[] = {
      {"GET keep-alive", HTTP_GET, "/a b/c.teq?x=1 2", nullptr, nullptr, nullptr, 1, 1,
       "GET /a+b/c.teq?x=1+2 HTTP/1.1\r\nHost: plc:8080\r\n" + agent +
           "Accept-Encoding: gzip, deflate\r\nConnection: keep-alive\r\n\r\n"},
      {"POST with body", HTTP_POST, "/cgi", "abc", "text/xml", "tok", 1, 0,
       "POST /cgi HTTP/1.1\r\nHost: plc:8080\r\n" + agent +
           "Content-Type: text/xml\r\nContent-Length: 3\r\nX-Auth-Token: tok\r\nAccept-Encoding: gzip, deflate\r\n\r\n"},
      {"POST without body bytes", HTTP_POST, "/cgi", nullptr, nullptr, nullptr, 1, 0,
       "POST /cgi HTTP/1.1\r\nHost: plc:8080\r\n" + agent + "Accept-Encoding: gzip, deflate\r\n\r\n"},
      {"HEAD, HTTP/1.0, no path", HTTP_HEAD, "", nullptr, nullptr, nullptr, 0, 0,
       "HEAD / HTTP/1.0\r\nHost: plc:8080\r\n" + agent + "Accept-Encoding: gzip, deflate\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cfg.http_version = c.httpVersion;
    HttpRequest r{};
    r.method = c.method;
    r.body = c.body;
    r.bodyLength = c.body != nullptr ? static_cast<int32_t>(std::strlen(c.body)) : 5;
    r.contentType = c.contentType;
    r.authToken = c.token;
    std::string head;
    EXPECT_EQ(HTTPS_writeRequestHead(&r, head, "plc:8080", c.path, c.keepAlive), static_cast<int>(c.expected.size()));
    EXPECT_EQ(head, c.expected);
  }
  HttpRequest put{};
  put.method = HTTP_PUT;
  std::string head;
  EXPECT_EQ(HTTPS_writeRequestHead(&put, head, "plc", "/", 0), -1);
}

TEST_F(EngineTest, ResponseHeadFields) {
  struct Case {
    const char* name;
    int status;
    int version;
    std::string head;
    int length, keepAlive, timeout, chunked, gzip, refresh, retryAfter;
    const char* location;
    const char* server;
  } const cases[] = {
      {"plain 1.1", 200, 101, "HTTP/1.1 200 OK\r\nServer: plc web\r\nContent-Length: 12\r\n\r\n", 12, 1, 0, 0, 0, 0, 0,
       nullptr, "plc web"},
      {"1.0 without Connection", 200, 100, "HTTP/1.0 200 OK\r\n\r\n", -1, 0, 0, 0, 0, 0, 0, nullptr, ""},
      {"close, gzip, chunked", 200, 101,
       "HTTP/1.1 200 OK\r\nConnection: Close\r\nTransfer-Encoding: gzip, chunked\r\nContent-Encoding: GZIP\r\n\r\n", -1,
       0, 0, 1, 1, 0, 0, nullptr, ""},
      {"identity is not chunked", 200, 101, "HTTP/1.1 200 OK\r\nTransfer-Encoding: identity\r\nX: chunked\r\n\r\n", -1, 1,
       0, 0, 0, 0, 0, nullptr, ""},
      {"keep-alive limits", 200, 100,
       "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nKeep-Alive: timeout=5, max=0\r\n\r\n", -1, 0, 5, 0, 0, 0, 0, nullptr,
       ""},
      {"refresh", 200, 101, "HTTP/1.1 200 OK\r\nRefresh: 3; url=/next.html\r\n\r\n", -1, 1, 0, 0, 0, 3, 0, "/next.html",
       ""},
      {"redirect", 302, 101, "HTTP/1.1 302 Found\r\nLocation: http://plc/a.htm\r\n\r\n", -1, 1, 0, 0, 0, 0, 0,
       "http://plc/a.htm", ""},
      {"over-long redirect", 302, 101, "HTTP/1.1 302 Found\r\nLocation: /" + std::string(300, 'x') + "\r\n\r\n", -1, 1, 0, 0,
       0, 0, 0, nullptr, ""},
      {"busy", 503, 101, "HTTP/1.1 503 Busy\r\nRetry-After: 30\r\n\r\n", -1, 1, 0, 0, 0, 0, 30, nullptr, ""},
      // Lengths the engine cannot hold must not wrap into small ones.
      {"largest length", 200, 101, "HTTP/1.1 200 OK\r\nContent-Length: 2147483647\r\n\r\n", INT32_MAX, 1, 0, 0, 0, 0,
       0, nullptr, ""},
      {"length 2^32 + 2", 200, 101, "HTTP/1.1 200 OK\r\nContent-Length: 4294967298\r\n\r\n", HTTPS_INVALID_LENGTH, 1,
       0, 0, 0, 0, 0, nullptr, ""},
      {"negative length", 200, 101, "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", HTTPS_INVALID_LENGTH, 1, 0, 0,
       0, 0, 0, nullptr, ""},
      {"length with a tail", 200, 101, "HTTP/1.1 200 OK\r\nContent-Length: 12x\r\n\r\n", HTTPS_INVALID_LENGTH, 1, 0,
       0, 0, 0, 0, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpReplyInfo info{};
    info.version = c.version;
    EXPECT_EQ(HTTPS_parseResponseHead(&info, c.head.c_str(), c.status), c.length);
    EXPECT_EQ(info.keepAlive, c.keepAlive);
    EXPECT_EQ(info.keepAliveTimeout, c.timeout);
    EXPECT_EQ(info.chunked, c.chunked);
    EXPECT_EQ(info.gzip, c.gzip);
    EXPECT_EQ(info.refresh, c.refresh);
    EXPECT_EQ(info.retryAfter, c.retryAfter);
    EXPECT_STREQ(info.location, c.location);
    EXPECT_STREQ(info.serverName, c.server);
  }
  HttpByteRange range{-1, -1, 0, 0};
  HttpReplyInfo info{};
  info.range = &range;
  HTTPS_parseResponseHead(&info, "HTTP/1.1 206 Partial\r\nContent-Range: bytes 10-19/100\r\n\r\n", 206);
  EXPECT_EQ(range.start, 10);
  EXPECT_EQ(range.end, 19);
  EXPECT_EQ(range.total, 100);
}

TEST_F(EngineTest, LongOrderListsFitButHeadsHaveALimit) {
  HttpRequest r{};
  r.method = HTTP_GET;
  std::string head;
  std::string orders = "/cgi-bin/readVal.exe?" + std::string(16384, 'v');
  EXPECT_GT(HTTPS_writeRequestHead(&r, head, "plc", orders.c_str(), 1), 16384);
  EXPECT_NE(head.find(orders + " HTTP/1.1\r\n"), std::string::npos);
  std::string huge = "/" + std::string(HTTPS_MAX_REQUEST_HEAD, 'v');
  EXPECT_EQ(HTTPS_writeRequestHead(&r, head, "plc", huge.c_str(), 1), -1);
}

TEST_F(EngineTest, CredentialsNeverReachTheLog) {
  cfg.debug_level = 3;  // request heads are traced
  nettest::FaultServer server;
  ASSERT_NE(server.port(), 0);
  std::string host = "127.0.0.1:" + std::to_string(server.port());
  char value[SRVR_AUTH_VALUE_SIZE];
  SRVR_basicAuthHeader("operator", "s3cret", value);
  SRVR_setAuthorization(0, value, host.c_str());
  SRVR_setScopedCookie("CvnSessionId", "abc123", host.c_str(), false);
  HttpRequest r{};
  r.method = HTTP_GET;
  std::string url = "http://operator:s3cret@127.0.0.1:" + std::to_string(server.port()) + "/missing?password=s3cret";
  r.url = url.c_str();
  r.authToken = "tokentoken";
  HttpReply reply{};
  EXPECT_EQ(HTTPS_execute(&r, &reply, nullptr), 0);
  EXPECT_EQ(reply.status, 404);
  std::string log = logText();
  EXPECT_NE(log.find("Authorization: ***"), std::string::npos) << log;
  for (const char* secret : {"s3cret", "b3BlcmF0b3I6czNjcmV0", "abc123", "tokentoken"})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST_P(BothEnginesTest, EverySplitOfAChunkedReplyGivesTheSameBody) {
  nettest::FaultServer server;
  ASSERT_NE(server.port(), 0);
  const int replyLength = 71;  // head and body of /split
  for (int at = 0; at <= replyLength; ++at) {
    SCOPED_TRACE(at);
    Fetch f = get(server.url("/split?at=" + std::to_string(at)));
    EXPECT_EQ(f.error, 0);
    EXPECT_EQ(f.text, "Wikipedia");
  }
  EXPECT_EQ(RD_exists(HTTPS_DEFAULT_FILE), 0);
}

TEST_F(EngineTest, ConnectionLifetimes) {
  nettest::FaultServer server;
  ASSERT_NE(server.port(), 0);
  EXPECT_EQ(get(server.url("/ok")).text, "hello");
  SocketHandle kept = HTTPS_connection().socket;
  EXPECT_NE(kept, 0) << "HTTP/1.1 without Connection header stays open";

  Fetch old = get(server.url("/http10"));
  EXPECT_EQ(old.text, "ok");
  EXPECT_EQ(HTTPS_connection().socket, 0) << "an HTTP/1.0 reply closes";

  // A kept connection that the server closes is replaced, whenever the close arrives.
  EXPECT_EQ(get(server.url("/close-after")).text, "ok");
  EXPECT_EQ(get(server.url("/ok")).text, "hello");
  EXPECT_EQ(get(server.url("/ok")).text, "hello");
  EXPECT_EQ(server.stats(), "connections=3 bodies=0 requests=5");

  EXPECT_EQ(get(server.url("/continue")).text, "hello") << "100 Continue and 200 in one receive";
}

TEST_P(BothEnginesTest, PostBodiesSmallAndLarge) {
  nettest::FaultServer server;
  ASSERT_NE(server.port(), 0);
  for (size_t size : {size_t{10}, size_t{8000}, size_t{100000}}) {  // in the head's write, after it, many blocks
    SCOPED_TRACE(size);
    std::string body(size, 'p');
    HttpReply reply{};
    EXPECT_EQ(post(server.url("/echo"), body, &reply), 0);
    ASSERT_NE(reply.data, nullptr);
    EXPECT_EQ(std::string(reply.data, reply.length), std::to_string(size) + ":text/plain");
    std::free(reply.data);
  }
  EXPECT_EQ(server.stats(), "connections=1 bodies=3 requests=3");
}

TEST_F(EngineTest, ResetRepeatsGetButNeverASentPost) {
  nettest::FaultServer server;
  ASSERT_NE(server.port(), 0);
  Fetch f = get(server.url("/reset-once?k=get"));
  EXPECT_EQ(f.error, 0);
  EXPECT_EQ(f.text, "ok");
  EXPECT_EQ(server.stats(), "connections=2 bodies=0 requests=2");

  HttpReply reply{};
  int result = post(server.url("/reset-once?k=post"), "value=1", &reply);
  EXPECT_EQ(result, wsa::ConnReset);
  EXPECT_EQ(reply.data, nullptr);
  EXPECT_EQ(server.stats(), "connections=2 bodies=1 requests=3") << "the POST went out once, on the kept connection";
}

TEST_F(EngineTest, BrokenRepliesFail) {
  cfg.mem_ramdisk_kb = 64;
  nettest::FaultServer server;
  ASSERT_NE(server.port(), 0);
  struct Case {
    const char* path;
    int error;
  } const cases[] = {
      {"/bighead", HTTPS_ERR_INVALID_RESPONSE},
      {"/cut", wsa::TimedOut},
      {"/cutlen", wsa::TimedOut},
      {"/big?n=200000", HTTPS_ERR_DISK_FULL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Fetch f = get(server.url(c.path));
    EXPECT_EQ(f.error, c.error);
    EXPECT_EQ(f.text, "");
    EXPECT_EQ(HTTPS_connection().socket, 0) << "a failed run closes the connection";
    EXPECT_EQ(RD_exists(HTTPS_DEFAULT_FILE), 0) << "no partial file is left";
    RD_clearFull();
  }
  int error = 0, status = 0;
  EXPECT_EQ(HTTPS_getToRamFile("page.teq", server.url("/cutlen").c_str(), &error, &status), 0);
  EXPECT_EQ(RD_exists("page.teq"), 0) << "a cut file is not left as if it were whole";
  EXPECT_EQ(get(server.url("/big?n=1000")).text, std::string(1000, 'b')) << "the engine still works";
}

// The reply reader over receives handed to it: what each arrangement of bytes gives.
TEST_F(EngineTest, ReplyReaderTakesAnyByteSource) {
  struct Case {
    const char* name;
    std::vector<std::string> receives;  // then the peer closes
    bool reused;
    int error;
    int status;
    const char* body;
  } const cases[] = {
      {"continue split over receives", {"HTTP/1.1 100 Cont", "inue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\no", "k"},
       false, 0, 200, "ok"},
      {"version beyond 32 bits", {"HTTP/99999999.0 200 OK\r\nContent-Length: 2\r\n\r\nok"}, false, 0, 200, "ok"},
      {"kept connection closed unanswered", {}, true, wsa::ConnReset, 0, nullptr},
      {"no status line", {"garbage\r\n\r\n"}, false, HTTPS_ERR_INVALID_RESPONSE, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t next = 0;
    HttpsReplySource source{[&](char* buffer, int size, int* error) {
                              *error = 0;
                              if (next >= c.receives.size()) return 0;
                              const std::string& r = c.receives[next++];
                              EXPECT_LE(r.size(), static_cast<size_t>(size));
                              std::memcpy(buffer, r.data(), r.size());
                              return static_cast<int>(r.size());
                            },
                            nullptr, c.reused};
    HttpRequest request{};
    request.method = HTTP_GET;
    request.url = "http://127.0.0.1/x";
    HttpReply reply{};
    HttpReplyInfo info{};
    bool keepAlive = true;
    EXPECT_EQ(HTTPS_readReply(&request, &reply, &info, source, "127.0.0.1", &keepAlive), c.error);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.data != nullptr ? std::string(reply.data, static_cast<size_t>(reply.length)) : "(none)",
              c.body != nullptr ? c.body : "(none)");
    std::free(reply.data);
  }
}

TEST_F(EngineTest, UnusableUrlsFailAtOnce) {
  Fetch f = get("ftp://127.0.0.1/file");
  EXPECT_EQ(f.error, -1);
  EXPECT_NE(logText().find("Protocol 'ftp' not supported!"), std::string::npos);

  f = get("http://127.0.0.1:" + std::to_string(nettest::closedPort()) + "/");
  EXPECT_EQ(f.error, wsa::ConnRefused);
  EXPECT_EQ(sockLastError, wsa::ConnRefused);
  EXPECT_NE(logText().find("Failed to load http://127.0.0.1:"), std::string::npos);

  HttpRequest none{};
  EXPECT_EQ(HTTPS_run(nullptr), -1);
  none.method = HTTP_GET;
  none.url = "http://[::1/";
  EXPECT_EQ(HTTPS_run(&none), -1);
  EXPECT_EQ(sockLastError, -10);
}

TEST_P(BothEnginesTest, CallbacksSeeTheReply) {
  nettest::FaultServer server;
  ASSERT_NE(server.port(), 0);
  static std::string seen;
  static int cleaned;
  cleaned = 0;
  HttpRequest r{};
  r.method = HTTP_GET;
  std::string url = server.url("/ok");
  r.url = url.c_str();
  r.onComplete = [](HttpRequest*, HttpReply* reply) {
    seen = std::to_string(reply->status) + ":" + std::string(reply->data, reply->length);
    return 0;
  };
  r.onCleanup = [](HttpRequest*) { ++cleaned; };
  EXPECT_EQ(HTTP_run(&r), 0);
  EXPECT_EQ(seen, "200:hello");
  EXPECT_EQ(cleaned, 1);
  EXPECT_EQ(lastReplyInfo.status, 200);
}

INSTANTIATE_TEST_SUITE_P(Engines, BothEnginesTest, ::testing::Values(0, 3),
                         [](const auto& info) { return info.param == 0 ? "Own" : "Inet"; });

}  // namespace
