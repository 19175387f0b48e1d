// Both HTTP engines against nginx, plain and TLS: kept connections, gzip with
// chunked bodies, and the certificate checks of the trust file.
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "core/os_files.h"
#include "core/ramdisk.h"
#include "net/inet.h"
#include "net/lv_https.h"
#include "net/net_test_support.h"
#include "platform/os_tls_trust.h"
#include "support/required_peer.h"

namespace {

// The own request engine (mfc_http_en 0) or the default back end (3).
struct Variant {
  bool tls;
  int32_t engine;
};

void PrintTo(const Variant& v, std::ostream* os) { *os << (v.tls ? "Tls" : "Plain") << (v.engine == 0 ? "Own" : "Inet"); }

class NginxTest : public nettest::NetTest, public ::testing::WithParamInterface<Variant> {
 protected:
  static void SetUpTestSuite() { server = new nettest::NginxServer(); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    nettest::NetTest::SetUp();
    LV_REQUIRE_PEER(server->started(), "nginx did not start", "nginx");
    INET_reset();
    cfg.mfc_http_en = GetParam().engine;
    if (GetParam().tls) trust("pin " + server->fingerprint());
  }
  void TearDown() override {
    INET_reset();
    nettest::NetTest::TearDown();
  }
  std::string url(const std::string& path) const {
    return GetParam().tls ? server->tlsUrl(path) : server->url(path);
  }
  // Forgets kept connections of either engine.
  void resetEngines() {
    HTTPS_reset();
    INET_reset();
  }
  // One line of the trust file for the TLS server.
  void trust(const std::string& line) {
    std::string folder = OS_getConfigFolder();
    ::mkdir((dir.path() + "/Corvane").c_str(), 0700);
    ::mkdir(folder.c_str(), 0700);
    lvtest::writeFile(TLS_trustFilePath(),
                      "# test server\n127.0.0.1:" + std::to_string(server->tlsPort()) + "  " + line + "\n");
  }
  struct Result {
    int error;
    int status;
    std::string text;
  };
  Result run(const std::string& path, int method = HTTP_GET, HttpReplyInfo* info = nullptr) {
    std::string u = url(path);
    ++sent;
    HttpRequest r{};
    r.method = method;
    r.url = u.c_str();
    HttpReply reply{};
    int error;
    if (cfg.mfc_http_en == 0) {
      error = HTTPS_execute(&r, &reply, info);
    } else {
      // The back end reports an HTTP error status as a failed request.
      error = INET_execute(&r, &reply);
      if (error == -1 && reply.status >= 100 && reply.status < 1000) error = 0;
      if (info != nullptr) *info = lastReplyInfo;
    }
    Result result{error, reply.status, ""};
    if (reply.data != nullptr) result.text.assign(reply.data, static_cast<size_t>(reply.length));
    std::free(reply.data);
    return result;
  }
  // Connection numbers of the last n requests nginx logged.
  // Waits for the lines of every request sent so far, so that no earlier test's line
  // is taken for one of these.
  std::vector<long> lastConnections(size_t n) {
    std::vector<long> all = server->connectionNumbers(sent);
    return std::vector<long>(all.end() - static_cast<long>(std::min(n, all.size())), all.end());
  }

  static nettest::NginxServer* server;
  static size_t sent;
};
nettest::NginxServer* NginxTest::server = nullptr;
size_t NginxTest::sent = 0;

TEST_P(NginxTest, TwoGetsShareOneSocket) {
  lvtest::ManualClock clock;
  EXPECT_EQ(run("/small.txt").text, "hello");
  EXPECT_EQ(run("/small.txt").text, "hello");
  std::vector<long> c = lastConnections(2);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0], c[1]);
}

// Connection lifetimes on the program clock are the own engine's.
class NginxOwnEngineTest : public NginxTest {};

TEST_P(NginxOwnEngineTest, IdleConnectionIsReplacedAfterTenSeconds) {
  lvtest::ManualClock clock;
  run("/small.txt");
  clock.advanceSeconds(10);
  run("/small.txt");
  clock.advanceSeconds(11);
  run("/small.txt");
  std::vector<long> c = lastConnections(3);
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0], c[1]) << "10 s idle still reuses";
  EXPECT_NE(c[1], c[2]) << "11 s idle opens a new connection";
}

TEST_P(NginxOwnEngineTest, KeepAliveTimeoutCountsFromTheConnect) {
  lvtest::ManualClock clock;
  HttpReplyInfo info{};
  run("/ka5/small.txt", HTTP_GET, &info);
  EXPECT_EQ(info.keepAliveTimeout, 5);
  clock.advanceSeconds(4);
  run("/ka5/small.txt");
  clock.advanceSeconds(1);  // 1 s after the last use, 5 s after the connect
  run("/ka5/small.txt");
  std::vector<long> c = lastConnections(3);
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0], c[1]);
  EXPECT_NE(c[1], c[2]);
}

TEST_P(NginxTest, ChunkedGzipLandsInMemoryWithoutFilesLeft) {
  std::string expected;
  for (int i = 0; i < 400; ++i) expected += "Line " + std::to_string(i) + " of a text that compresses well.\n";
  HttpReplyInfo info{};
  Result r = run("/page.txt", HTTP_GET, &info);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(info.gzip, 1);
  if (cfg.mfc_http_en == 0) {
    EXPECT_EQ(info.chunked, 1);
  }
  EXPECT_TRUE(r.text == expected) << r.text.size() << " bytes";
  EXPECT_EQ(RD_exists(HTTPS_DEFAULT_FILE), 0);
  EXPECT_EQ(RD_exists(HTTPS_GZIP_FILE), 0);
}

TEST_P(NginxTest, NotFoundKeepsTheConnectionAndHeadReadsNoBody) {
  Result missing = run("/missing.txt");
  EXPECT_EQ(missing.error, 0) << "an HTTP error is not an engine error";
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.text, "");
  if (cfg.mfc_http_en == 0) {
    EXPECT_NE(HTTPS_connection().socket, 0);
  }
  Result head = run("/page.txt", HTTP_HEAD);
  EXPECT_EQ(head.error, 0);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.text, "");
  EXPECT_EQ(run("/small.txt").text, "hello");
  std::vector<long> c = lastConnections(3);
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0], c[2]);
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, NginxTest,
                         ::testing::Values(Variant{false, 0}, Variant{true, 0}, Variant{false, 3}, Variant{true, 3}));
INSTANTIATE_TEST_SUITE_P(PlainAndTls, NginxOwnEngineTest, ::testing::Values(Variant{false, 0}, Variant{true, 0}));

class NginxTrustTest : public NginxTest {};

TEST_P(NginxTrustTest, SelfSignedCertificateNeedsTheTrustFile) {
  struct Case {
    const char* name;
    std::string line;  // "" no entry
    bool accepted;
  } const cases[] = {
      {"system store", "", false},
      {"pinned", "pin " + server->fingerprint(), true},
      {"pinned, lower case without colons", "", true},
      {"other pin", "pin " + std::string(64, 'a'), false},
      {"CA file", "ca " + server->certificateFile(), true},
      {"unreadable CA file", "ca /nonexistent/ca.pem", false},
      {"not checked", "none", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string line = c.line;
    if (std::string(c.name) == "pinned, lower case without colons") {
      for (char ch : server->fingerprint())
        if (ch != ':') line += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      line = "pin " + line;
    }
    trust(line.empty() ? "# nothing" : line);
    resetEngines();
    Result r = run("/small.txt");
    EXPECT_EQ(r.error == 0, c.accepted) << r.error;
    EXPECT_EQ(r.text, c.accepted ? "hello" : "");
  }
  std::string log = logText();
  EXPECT_NE(log.find("is not trusted"), std::string::npos);

  // The certificate names 127.0.0.1 only: trusting its CA does not make it good for
  // another name of the same server.
  std::string host = "localhost:" + std::to_string(server->tlsPort());
  lvtest::writeFile(TLS_trustFilePath(), host + " ca " + server->certificateFile() + "\n");
  resetEngines();
  std::string other = "https://" + host + "/small.txt";
  int error = 0, status = 0;
  EXPECT_EQ(HTTP_getToRamFile(other.c_str(), "small.txt", &error, &status), 0);
  EXPECT_NE(error, 0);
  EXPECT_NE(logText().find("TLS: the certificate of localhost:"), std::string::npos);
  EXPECT_NE(log.find("Warning: the certificate of 127.0.0.1:" + std::to_string(server->tlsPort()) + " is not checked"),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Tls, NginxTrustTest, ::testing::Values(Variant{true, 0}, Variant{true, 3}));

}  // namespace
