// The portal protocol against the portal simulator, which checks every frame the
// agent sends: requests forwarded to nginx (gzip on) and to the simulator's own
// target, relays, control lines, polling with tickets, escaped query values and
// secrets kept out of every line.
#include "remote/oxa_tunnel.h"

#include <sys/stat.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/digest.h"
#include "oxa_fixture.h"
#include "support/required_peer.h"

namespace {

using oxatest::has;
using oxatest::quoted;

// JSON text of a string.
std::string json(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x80) {  // the simulator reads texts as Latin-1
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string lineItem(const std::string& text) { return "{\"line\": " + json(text) + "}"; }
std::string requestItem(const std::string& head, const std::string& body = "") {
  return "{\"request\": " + json(head) + ", \"body\": " + json(body) + "}";
}
std::string get(const std::string& path, const std::string& headers = "") {
  return requestItem("GET " + path + " HTTP/1.1\r\nHost: portal.example\r\n" + headers + "\r\n");
}
std::string scenario(const std::vector<std::string>& items, const std::string& key = "fast",
                     const std::string& rest = "") {
  std::string out = "{\"" + key + "\": [";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i];
  return out + "]" + rest + "}";
}

std::string sha256(const std::string& data) {
  uint8_t digest[32];
  SHA256_digest(data.data(), data.size(), digest);
  char hex[65];
  for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return hex;
}

std::string pattern(size_t size) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>('A' + (i * 7 + i / 1000) % 26);
  return out;
}

constexpr size_t kOneMb = 1048576;
constexpr size_t kThreeMb = 3 * 1048576;

class Tunnel : public oxatest::AgentTest {
 protected:
  static void SetUpTestSuite() {
    nginx = new nettest::NginxServer();
    if (!nginx->started()) return;
    lvtest::writeFile(nginx->htmlDir() + "/mb1.bin", pattern(kOneMb));
    lvtest::writeFile(nginx->htmlDir() + "/mb3.bin", pattern(kThreeMb));
  }
  static void TearDownTestSuite() {
    delete nginx;
    nginx = nullptr;
  }
  void SetUp() override {
    AgentTest::SetUp();
    LV_REQUIRE_PEER(nginx->started(), "nginx did not start", "nginx");
  }
  // Runs the agent against the simulator until the scenario shuts it down; the
  // settings get `more` besides the portal, the tunnel id and the log.
  std::unique_ptr<oxatest::PortalSim> run(const std::string& scenarioText, const std::string& more,
                                          const std::string& target = "") {
    auto sim = std::make_unique<oxatest::PortalSim>(scenarioText);
    EXPECT_TRUE(sim->started());
    trustByPin(*sim);
    lvtest::writeFile(app_.file("relays.txt"),
                      "# relays\nplc1=" + nginx->url("") + "\nsimt=" + sim->targetUrl() +
                          "\nftp1=ftp://127.0.0.1/\nsec=" + nginx->tlsUrl("") + "\nbad=\n");
    writeSettings("tunnelhost=" + sim->host() + "\ntunnelId=T-1\nlogFile=agent_log.txt\nrelaysFile=relays.txt\n" + more);
    OXA_startAgentThread(target.c_str());
    for (int i = 0; i < 3000 && OXA_agentThreadAlive(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(OXA_agentThreadAlive()) << "the scenario did not shut the agent down\n" << sim->recordText();
    OXA_stopAgent();
    return sim;
  }
  // The answers the simulator recorded, by their item index (fast tunnel).
  static std::map<int, std::string> answers(const oxatest::PortalSim& sim) {
    std::map<int, std::string> out;
    for (const std::string& line : sim.events("response")) {
      size_t at = line.find("\"index\": ");
      if (at != std::string::npos) out[std::atoi(line.c_str() + at + 9)] = line;
    }
    return out;
  }
  static std::string etag(const std::string& path) {
    struct stat st{};
    ::stat(path.c_str(), &st);
    char text[64];
    std::snprintf(text, sizeof text, "\"%lx-%lx\"", static_cast<unsigned long>(st.st_mtime),
                  static_cast<unsigned long>(st.st_size));
    return text;
  }

  static inline nettest::NginxServer* nginx = nullptr;
};

TEST_F(Tunnel, EveryKindOfTargetAnswerReachesThePortalInAWellFormedFrame) {
  std::string target = nginx->url("");
  auto sim = run(scenario({lineItem("dummy"),
                           get("/small.txt", "Accept-Encoding: identity\r\n"),
                           get("/page.txt", "Accept-Encoding: gzip\r\n"),
                           get("/mb1.bin"),
                           get("/mb3.bin"),
                           get("/small.txt", "If-None-Match: " + etag(nginx->htmlDir() + "/small.txt") + "\r\n"),
                           get("/missing.txt"),
                           requestItem("HEAD /small.txt HTTP/1.1\r\nHost: portal.example\r\n\r\n"),
                           get("/relay/simt/nolength.html"),
                           get("/relay/simt/hugeheader"),
                           get("/relay/simt/codings"),
                           get("/relay/simt/chunkedfirst")},
                          "fast", R"(, "fast_end": "ERROR OXA/1.0 9 Shutdown")"),
                 "fast=1\n", target);
  std::map<int, std::string> a = answers(*sim);
  ASSERT_EQ(a.size(), 11u) << sim->recordText();
  for (const auto& [index, line] : a) EXPECT_TRUE(has(line, "ok", "true")) << line;
  struct Expect {
    int index;
    std::string kind;
    int status;
    std::string body;  // sha256 of the body, or "" to leave it
  } const expected[] = {
      {1, "framed", 200, sha256("hello")},
      {2, "chunk", 200, ""},
      {3, "framed", 200, sha256(pattern(kOneMb))},
      {4, "framed", 200, sha256(pattern(kThreeMb))},
      {5, "framed", 304, sha256("")},
      {6, "framed", 404, ""},
      {7, "framed", 200, sha256("")},
      {8, "framed", 200, ""},
      {9, "framed", 404, sha256("")},
      // Chunked after other codings: the chunks are read, the codings passed on.
      {10, "chunk", 200, sha256("helloworld")},
      // Chunked before another coding frames nothing the agent can read.
      {11, "framed", 404, sha256("")},
  };
  for (const Expect& e : expected) {
    const std::string& line = a[e.index];
    EXPECT_TRUE(has(line, "kind", quoted(e.kind))) << line;
    EXPECT_TRUE(has(line, "status", std::to_string(e.status))) << line;
    if (!e.body.empty()) {
      EXPECT_TRUE(has(line, "body_sha256", quoted(e.body))) << line;
    }
  }
  EXPECT_TRUE(has(a[2], "content-encoding", quoted("gzip"))) << a[2];
  // Spooled and streamed answers carry their whole length in the frame line.
  EXPECT_TRUE(has(a[3], "content-length", quoted(std::to_string(kOneMb)))) << a[3];
  EXPECT_NE(a[8].find("</html>"), std::string::npos) << a[8];
  EXPECT_TRUE(has(a[10], "transfer-encoding", quoted("gzip, chunked"))) << a[10];
  EXPECT_FALSE(RD_exists(OXA_RESP_FILE));
  std::string log = agentLog();
  EXPECT_NE(log.find("Error 404: returned by the target"), std::string::npos) << log;
  EXPECT_NE(log.find("The response header of the target cannot be read!"), std::string::npos) << log;
  EXPECT_NE(log.find("Tunnel shutdown!"), std::string::npos) << log;
}

// A chunked body with a malformed chunk size (nine digits, "0x5", "-5") or chunk data
// not followed by CR LF, one that stops in the middle of a chunk (also after other
// codings), a counted body cut short and a head that ends before its empty line never
// reach the portal as a whole answer: the fast tunnel ends that transfer without its
// end (and opens a new tunnel); polling answers an error instead.
TEST_F(Tunnel, ACutChunkedAnswerNeverReachesThePortalWhole) {
  for (const char* path : {"/relay/simt/badchunk", "/relay/simt/cutchunk", "/relay/simt/hexchunk",
                           "/relay/simt/chunktail", "/relay/simt/signchunk", "/relay/simt/cutlength",
                           "/relay/simt/cuthead", "/relay/simt/codinglist"}) {
    SCOPED_TRACE(path);
    auto fast = run(scenario({lineItem("dummy"), get(path)}, "fast",
                             R"(, "fast_again": [], "fast_again_end": "ERROR OXA/1.0 9 Shutdown")"),
                    "fast=1\nretryTimeMs=10\n");
    std::vector<std::string> answers = fast->events("response");
    ASSERT_EQ(answers.size(), 1u) << fast->recordText();
    EXPECT_TRUE(has(answers[0], "ok", "false")) << answers[0];
    EXPECT_NE(answers[0].find("the connection ended"), std::string::npos) << answers[0];
    EXPECT_EQ(fast->events("request").size(), 2u) << "the tunnel was opened again\n" << fast->recordText();
    EXPECT_NE(agentLog().find("Failed to read all content from the target!"), std::string::npos) << agentLog();

    auto polled = run(scenario({get(path)}, "polling", R"(, "polling_end": "OXA/1.0 9 Shutdown")"), "fast=0\n");
    answers = polled->events("response");
    ASSERT_EQ(answers.size(), 1u) << polled->recordText();
    EXPECT_TRUE(has(answers[0], "ok", "true")) << answers[0];
    EXPECT_TRUE(has(answers[0], "status", "404")) << answers[0];
    EXPECT_TRUE(has(answers[0], "body_length", "0")) << answers[0];
    EXPECT_FALSE(RD_exists(OXA_RESP_FILE));
  }
}

// A POST the agent answers itself, or does not forward, still has its body taken
// from the portal's stream: a request in it is never forwarded, and the answers
// stay in step with the requests.
TEST_F(Tunnel, RelaysAndRedirectsAreAnsweredAsTheirTargetsAllow) {
  std::string base = nginx->url("/base/Start.html");
  const std::string inBody = "GET /relay/simt/echo HTTP/1.1\r\nHost: p\r\n\r\n\r\n";
  auto post = [&](const std::string& path, const std::string& fields = "") {
    return requestItem("POST " + path + " HTTP/1.1\r\nHost: p\r\n" + fields +
                           "Content-Length: " + std::to_string(inBody.size()) + "\r\n\r\n",
                       inBody);
  };
  // Its length behind more than the request buffer holds.
  const std::string longFields = "X-A: " + std::string(2000, 'a') + "\r\nX-B: " + std::string(2060, 'b') + "\r\n";
  auto sim = run(scenario({get("/relay/plc1/small.txt"),
                           get("/relay/plc1"),
                           get("/relay/nope/x"),
                           get("/relay/ftp1/x"),
                           get("/relay/"),
                           get("/"),
                           requestItem("GET / HTTP/1.1\r\nHost: portal.example:8443/x\r\n\r\n"),
                           requestItem("POST /relay/simt/echo HTTP/1.1\r\nHost: p\r\nContent-Length: 10\r\n\r\n",
                                       "a=1&b=\r\n\x01\xff"),
                           post("/relay/nope/x"),
                           post("/relay/ftp1/x"),
                           post("/relay/plc1"),
                           post("x"),
                           post("/relay/simt/echo", longFields),
                           // A GET's body is no request either: answered, and dropped.
                           requestItem("GET /relay/simt/echo HTTP/1.1\r\nHost: p\r\nContent-Length: " +
                                           std::to_string(inBody.size()) + "\r\n\r\n",
                                       inBody),
                           // Words behind the version: no target but "/relay/simt/echo" is read.
                           requestItem("GET /relay/simt/echo HTTP/1.1 /x HTTP/1.1\r\nHost: p\r\n\r\n"),
                           get("/relay/plc1/small.txt")},
                          "fast", R"(, "fast_end": "ERROR OXA/1.0 9 Shutdown")"),
                 "fast=1\n", base);
  std::map<int, std::string> a = answers(*sim);
  ASSERT_EQ(a.size(), 16u) << sim->recordText();
  struct Expect {
    int index;
    int status;
    const char* text;
  } const expected[] = {
      {0, 200, R"("body_head": "hello")"},
      {1, 302, R"("location": "/")"},
      {2, 404, R"("content-length": "0")"},
      {3, 501, R"("content-length": "0")"},
      {4, 404, R"("content-length": "0")"},
      {5, 307, R"("location": "https://portal.example/base/Start.html")"},
      {6, 400, R"("content-length": "0")"},
      {7, 200, "\"body_head\": \"127.0.0.2 POST /echo 10 "},
      {8, 404, R"("content-length": "0")"},
      {9, 501, R"("content-length": "0")"},
      {10, 302, R"("location": "/")"},
      {11, 400, R"("content-length": "0")"},
      {12, 400, R"("content-length": "0")"},
      {13, 400, R"("content-length": "0")"},
      {14, 400, R"("content-length": "0")"},
      {15, 200, R"("body_head": "hello")"},
  };
  for (const Expect& e : expected) {
    const std::string& line = a[e.index];
    EXPECT_TRUE(has(line, "ok", "true")) << line;
    EXPECT_TRUE(has(line, "status", std::to_string(e.status))) << line;
    EXPECT_NE(line.find(e.text), std::string::npos) << line;
  }
  EXPECT_NE(a[7].find(sha256("a=1&b=\r\n\x01\xff")), std::string::npos) << a[7];
  for (const std::string& request : sim->events("target"))
    EXPECT_EQ(request.find(R"("method": "GET", "path": "/echo")"), std::string::npos) << "a body was forwarded as a request";
  EXPECT_NE(agentLog().find("Undefined name in relay.txt"), std::string::npos) << agentLog();
}

// A remote page that polls a relay name no longer defined (or one of a scheme the
// agent cannot reach) makes the same line for every request: the agent's log
// writes it once and counts the rest, so one page does not use up its megabyte.
TEST_F(Tunnel, APageThatPollsAMissingRelayLeavesOneLineAndItsCount) {
  std::vector<std::string> polls;
  for (int i = 0; i < 300; ++i) polls.push_back(get(i % 2 == 0 ? "/relay/nope/state.json" : "/relay/ftp1/x"));
  auto sim = run(scenario(polls, "fast", R"(, "fast_end": "ERROR OXA/1.0 9 Shutdown")"), "fast=1\n");
  ASSERT_EQ(answers(*sim).size(), 300u) << sim->recordText();
  const std::string log = agentLog();
  EXPECT_EQ(lvtest::timesLogged(log, "Undefined name in relay.txt\n"), 1u) << log;
  EXPECT_EQ(lvtest::timesLogged(log, "501 Not Implemented\n"), 1u) << log;
  EXPECT_NE(log.find("Undefined name in relay.txt ... repeated 149 times\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Tunnel shutdown!"), std::string::npos) << log;
}

// A request whose head tells no body length the agent and every server behind it
// would read alike (a Transfer-Encoding, two lengths, a length that is no plain
// number, a line that is no field) is answered 400 and never forwarded: where its
// body ends, and so where the next request begins, is a guess. The fast tunnel is
// given up and opened again, so nothing of that body is read as a request; polling
// answers 400 too.
TEST_F(Tunnel, AHeadThatFramesNoBodyIsRefusedAndItsBodyNeverRead) {
  const std::string inBody = "GET /relay/simt/echo HTTP/1.1\r\nHost: p\r\n\r\n\r\n";
  char size[16];
  std::snprintf(size, sizeof size, "%zx", inBody.size());
  const std::string length = std::to_string(inBody.size());
  struct Case {
    const char* name;
    std::string fields;
    std::string body;
  } const cases[] = {
      {"chunked", "Transfer-Encoding: chunked\r\n", std::string(size) + "\r\n" + inBody + "\r\n0\r\n\r\n"},
      {"chunked beside a length", "Content-Length: 0\r\nTransfer-Encoding: chunked\r\n",
       std::string(size) + "\r\n" + inBody + "\r\n0\r\n\r\n"},
      {"two lengths", "Content-Length: 5\r\nContent-Length: " + length + "\r\n", "hello" + inBody},
      {"a blank before the colon", "Content-Length : " + length + "\r\n", inBody},
      {"a folded length", "Content-Length: 5\r\n " + length + "\r\n", "hello" + inBody},
      {"a signed length", "Content-Length: -1\r\n", inBody},
      {"a CR inside a line", "X-A: a\rContent-Length: " + length + "\r\n", inBody},
      // Its digits behind more leading zeros than the agent's line holds.
      {"a length longer than a line", "Content-Length: " + std::string(16400, '0') + length + "\r\n", inBody},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string request = "POST /relay/simt/echo HTTP/1.1\r\nHost: p\r\n" + c.fields + "\r\n";
    auto fast = run(scenario({lineItem("dummy"), requestItem(request, c.body)}, "fast",
                             R"(, "fast_again": [], "fast_again_end": "ERROR OXA/1.0 9 Shutdown")"),
                    "fast=1\nretryTimeMs=10\n");
    std::vector<std::string> answers = fast->events("response");
    ASSERT_EQ(answers.size(), 1u) << fast->recordText();
    EXPECT_TRUE(has(answers[0], "ok", "true")) << answers[0];
    EXPECT_TRUE(has(answers[0], "status", "400")) << answers[0];
    EXPECT_TRUE(fast->events("target").empty()) << fast->recordText();
    EXPECT_EQ(fast->events("request").size(), 2u) << "the tunnel was opened again\n" << fast->recordText();

    OXA_resetAgent();
    auto polled = run(scenario({requestItem(request, c.body), get("/relay/simt/echo?after")}, "polling",
                               R"(, "polling_end": "OXA/1.0 9 Shutdown")"),
                      "fast=0\n");
    answers = polled->events("response");
    ASSERT_EQ(answers.size(), 2u) << polled->recordText();
    EXPECT_TRUE(has(answers[0], "status", "400")) << answers[0];
    EXPECT_NE(answers[1].find("GET /echo?after 0"), std::string::npos) << answers[1];
    std::vector<std::string> targets = polled->events("target");
    ASSERT_EQ(targets.size(), 1u) << polled->recordText();
    OXA_resetAgent();
  }
}

// A target that trickles its answer (a byte every 100 ms) does not hold the tunnel
// for as long as it likes: once its time has passed (30 s, and a millisecond more for
// each byte) the answer is given up, the tunnel is opened again and serves the next
// request. Without the bound the agent waits the target's 20 s out and answers whole.
TEST_F(Tunnel, ATargetThatTricklesItsAnswerIsGivenUpAfterItsTime) {
  lvtest::ManualClock clock;
  oxatest::PortalSim sim(scenario({get("/relay/simt/trickle")}, "fast",
                                  ", \"fast_again\": [" + get("/relay/simt/echo") +
                                      "], \"fast_again_end\": \"ERROR OXA/1.0 9 Shutdown\""));
  ASSERT_TRUE(sim.started());
  trustByPin(sim);
  lvtest::writeFile(app_.file("relays.txt"), "simt=" + sim.targetUrl() + "\n");
  writeSettings("tunnelhost=" + sim.host() + "\ntunnelId=T-1\nlogFile=agent_log.txt\nrelaysFile=relays.txt\nfast=1\n");
  OXA_startAgentThread("");
  ASSERT_EQ(sim.waitFor("target", 1).size(), 1u) << sim.recordText();
  clock.advanceMs(OXA_EXCHANGE_GRACE_MS + 10000);
  for (int i = 0; i < 3000 && OXA_agentThreadAlive(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(OXA_agentThreadAlive()) << sim.recordText();
  OXA_stopAgent();
  std::vector<std::string> responses = sim.events("response");
  ASSERT_EQ(responses.size(), 2u) << sim.recordText();
  EXPECT_FALSE(has(responses[0], "ok", "true")) << responses[0];
  EXPECT_TRUE(has(responses[1], "status", "200")) << responses[1];
  EXPECT_NE(responses[1].find("GET /echo"), std::string::npos) << responses[1];
  // Given up before the target stopped trickling.
  const std::string record = sim.recordText();
  EXPECT_LT(record.find("\"response\""), record.find("trickle_end")) << record;
  EXPECT_NE(agentLog().find("did not keep its pace"), std::string::npos) << agentLog();
}

TEST_F(Tunnel, TheDefaultTargetTakesTheForwardPort) {
  auto sim = run(scenario({get("/small.txt")}, "fast", R"(, "fast_end": "ERROR OXA/1.0 9 Shutdown")"),
                 "fast=1\nforwardPort=" + std::to_string(nginx->port()) + "\n");
  std::map<int, std::string> a = answers(*sim);
  ASSERT_EQ(a.size(), 1u) << sim->recordText();
  EXPECT_TRUE(has(a[0], "body_head", quoted("hello"))) << a[0];
}

TEST_F(Tunnel, AnHttpsTargetIsReachedOverTlsOnlyWhenItsCertificateIsTrusted) {
  for (bool trusted : {false, true}) {
    OXA_resetAgent();
    std::string extra = trusted ? "127.0.0.1:" + std::to_string(nginx->tlsPort()) + " pin " + nginx->fingerprint() : "";
    auto sim = std::make_unique<oxatest::PortalSim>(
        scenario({get("/relay/sec/small.txt")}, "fast", R"(, "fast_end": "ERROR OXA/1.0 9 Shutdown")"));
    trustByPin(*sim);
    if (trusted) lvtest::writeFile(TLS_trustFilePath(), lvtest::readFile(TLS_trustFilePath()) + extra + "\n");
    lvtest::writeFile(app_.file("relays.txt"), "sec=" + nginx->tlsUrl("") + "\n");
    writeSettings("tunnelhost=" + sim->host() + "\ntunnelId=T-1\nfast=1\nlogFile=agent_log.txt\nrelaysFile=relays.txt\n");
    EXPECT_EQ(OXA_main(""), 0);
    std::map<int, std::string> a = answers(*sim);
    ASSERT_EQ(a.size(), 1u) << sim->recordText();
    EXPECT_TRUE(has(a[0], "status", trusted ? "200" : "404")) << a[0];
    if (!trusted) {
      EXPECT_NE(agentLog().find("Unreachable target!"), std::string::npos) << agentLog();
    }
  }
}

TEST_F(Tunnel, ControlLinesOfTheFastTunnel) {
  auto sim = run(scenario({lineItem("dummy"), lineItem("HANDSHAKE SESSKEY 0123456789abcdef"),
                           R"({"expect_line": true})", lineItem("HANDSHAKE ECHO 42 and more"), R"({"expect_line": true})",
                           lineItem("HANDSHAKE OTHER"), lineItem("LOG hello\x1b[31m\x07 world\r"),
                           lineItem("something unknown"), lineItem("dummy")},
                          "fast",
                          R"(, "fast_end": "ERROR temporary", "fast_again": [{"line": "dummy"}], )"
                          R"("fast_again_end": "ERROR OXA/1.0 9 Shutdown")"),
                 "fast=1\nretryTimeMs=10\n");
  std::vector<std::string> lines = sim->events("line");
  ASSERT_EQ(lines.size(), 2u) << sim->recordText();
  EXPECT_TRUE(has(lines[0], "text", quoted("HANDSHAKE OK"))) << lines[0];
  EXPECT_TRUE(has(lines[1], "text", quoted("HANDSHAKE ECHO 42 and more"))) << lines[1];
  std::string log = agentLog();
  EXPECT_NE(log.find(": LOG hello[31m world\n"), std::string::npos) << log;
  // Any other ERROR line only reopens the tunnel.
  EXPECT_EQ(sim->events("request").size(), 2u) << sim->recordText();
  EXPECT_NE(log.find("Failed to connect (1), retry in 10 seconds..."), std::string::npos) << log;
  EXPECT_EQ(log.find("Failed to connect (2)"), std::string::npos) << log;
}

TEST_F(Tunnel, ManagedFastModeOpensWithTheTunnelIdInThePath) {
  auto sim = run(scenario({}, "fast", R"(, "fast_end": "ERROR OXA/1.0 9 Shutdown")"),
                 "fast=1\nmanaged=1\nuser=op\npass=pw\n");
  std::vector<std::string> requests = sim->events("request");
  ASSERT_EQ(requests.size(), 1u) << sim->recordText();
  EXPECT_TRUE(has(requests[0], "raw", quoted("/open/T-1"))) << requests[0];
  EXPECT_TRUE(has(requests[0], "authorization", quoted("Basic b3A6cHc="))) << requests[0];
}

TEST_F(Tunnel, PollingHandsOutTicketsAndEveryAnswerComesWithItsLength) {
  auto sim = run(scenario({get("/page.txt", "Accept-Encoding: gzip\r\n"), get("/small.txt"), get("/relay/plc1"),
                           requestItem("POST /relay/simt/echo HTTP/1.1\r\nHost: p\r\nContent-Length: 5\r\n\r\n", "12345"),
                           get("/relay/simt/nolength.html"),
                           // Answered by the agent itself: its body is no request.
                           requestItem("POST /relay/nope/x HTTP/1.1\r\nHost: p\r\nContent-Length: 27\r\n\r\n",
                                       "GET /small.txt HTTP/1.1\r\n\r\n"),
                           get("/small.txt")},
                          "polling", R"(, "polling_end": "OXA/1.0 9 Shutdown")"),
                 "fast=0\nmanaged=2\nuser=op\npass=pw\nperiod=30\n", nginx->url(""));
  std::vector<std::string> answers = sim->events("response");
  ASSERT_EQ(answers.size(), 7u) << sim->recordText();
  for (size_t i = 0; i < answers.size(); ++i) {
    EXPECT_TRUE(has(answers[i], "ok", "true")) << answers[i];
    EXPECT_TRUE(has(answers[i], "ticket", std::to_string(7 + i))) << answers[i];
  }
  // The chunked answer arrives as one with a length and without Transfer-Encoding.
  EXPECT_TRUE(has(answers[0], "content-encoding", quoted("gzip"))) << answers[0];
  EXPECT_NE(answers[0].find("\"content-length\": "), std::string::npos) << answers[0];
  EXPECT_TRUE(has(answers[2], "status", "301")) << answers[2];
  EXPECT_NE(answers[3].find("127.0.0.2 POST /echo 5 " + sha256("12345")), std::string::npos) << answers[3];
  EXPECT_TRUE(has(answers[5], "status", "404")) << answers[5];
  EXPECT_TRUE(has(answers[6], "body_head", quoted("hello"))) << answers[6];
  std::vector<std::string> requests = sim->events("request");
  ASSERT_GE(requests.size(), 7u) << sim->recordText();
  EXPECT_NE(requests[0].find(R"("action": "reg")"), std::string::npos) << requests[0];
  // The first open asks for period 1, later ones for the configured period.
  EXPECT_NE(requests[1].find(R"("period": "1")"), std::string::npos) << requests[1];
  EXPECT_NE(requests.back().find(R"("period": "30")"), std::string::npos) << requests.back();
  EXPECT_NE(agentLog().find("OXA/1.0 9 Shutdown"), std::string::npos) << agentLog();
  EXPECT_FALSE(RD_exists(OXA_RESP_FILE));
}

// The portal's replies are read by their own framing: chunked ones (as an HTTP/1.1
// portal or a proxy before it may send them) are read through their chunks, and one
// cut short inside its lines on a kept connection is not waited on for what the
// portal will never send: the next open follows at once.
TEST_F(Tunnel, PollingRepliesAreReadByTheirFraming) {
  struct Case {
    const char* what;
    const char* option;
  } cases[] = {
      {"chunked replies", R"(, "polling_chunked": true)"},
      {"a reply cut inside its lines", R"(, "polling_cut_first": true)"},
  };
  for (const Case& c : cases) {
    auto sim = run(scenario({get("/small.txt"), requestItem("POST /relay/simt/echo HTTP/1.1\r\nHost: p\r\n"
                                                            "Content-Length: 5\r\n\r\n",
                                                            "12345")},
                            "polling", std::string(R"(, "polling_end": "OXA/1.0 9 Shutdown")") + c.option),
                   "fast=0\nmanaged=2\nuser=op\npass=pw\n", nginx->url(""));
    std::vector<std::string> answers = sim->events("response");
    ASSERT_EQ(answers.size(), 2u) << c.what << "\n" << sim->recordText() << agentLog();
    for (const std::string& a : answers) EXPECT_TRUE(has(a, "ok", "true")) << c.what << " " << a;
    EXPECT_NE(answers[1].find("127.0.0.2 POST /echo 5 " + sha256("12345")), std::string::npos) << answers[1];
    EXPECT_NE(agentLog().find("OXA/1.0 9 Shutdown"), std::string::npos) << c.what << agentLog();
    // Read to their ends, the replies leave the connection to the next ones.
    EXPECT_LT(sim->events("closed").size() * 2, sim->events("request").size()) << c.what << sim->recordText();
  }
}

// Interim answers (100, 103) before the reply are passed over as every reader does:
// polled or through the fast tunnel, chunked or counted, the portal gets the final
// status with its cookie, its type and its body.
TEST_F(Tunnel, InterimAnswersBeforeTheReplyArePassedOver) {
  for (const char* mode : {"polling", "fast"}) {
    SCOPED_TRACE(mode);
    const bool polling = std::string(mode) == "polling";
    auto sim = run(scenario({lineItem("dummy"), get("/relay/simt/interimchunked"), get("/relay/simt/interimcounted")},
                            mode, polling ? R"(, "polling_end": "OXA/1.0 9 Shutdown")"
                                          : R"(, "fast_end": "ERROR OXA/1.0 9 Shutdown")"),
                   polling ? "fast=0\n" : "fast=1\n");
    std::vector<std::string> answers = sim->events("response");
    ASSERT_EQ(answers.size(), 2u) << sim->recordText();
    for (const std::string& a : answers) {
      EXPECT_TRUE(has(a, "ok", "true")) << a;
      EXPECT_TRUE(has(a, "status", "200")) << a;
      EXPECT_TRUE(has(a, "content-type", quoted("text/x-sim"))) << a;
      EXPECT_TRUE(has(a, "set-cookie", quoted("sid=7"))) << a;
      EXPECT_TRUE(has(a, "body_sha256", quoted(sha256("hello")))) << a;
    }
  }
}

TEST_F(Tunnel, AnHttpErrorOfThePortalInPollingModeStopsTheAgent) {
  auto sim = run(R"({"polling_status": "503 Service Unavailable"})", "fast=0\n");
  EXPECT_EQ(sim->events("request").size(), 1u) << sim->recordText();
  EXPECT_NE(agentLog().find("Invalid HTTP GET Response:"), std::string::npos) << agentLog();
}

// A portal that answers every open at once, with no request or with nothing the agent
// can read, is asked at most once a second (on the program clock), not as fast as the
// line allows; every such answer costs an open and a line in the agent's log.
TEST_F(Tunnel, PollingAPortalThatAnswersAtOnceIsAskedOnceASecond) {
  for (const char* answer : {R"("polling_at_once": true)", R"("polling_garbage": true)"}) {
    OXA_resetAgent();
    lvtest::ManualClock clock;
    oxatest::PortalSim sim(std::string("{") + answer + "}");
    ASSERT_TRUE(sim.started());
    trustByPin(sim);
    writeSettings("tunnelhost=" + sim.host() + "\ntunnelId=T-1\nlogFile=agent_log.txt\nfast=0\n");
    const int64_t start = CLK_tickMs();
    OXA_startAgentThread("");
    ASSERT_GE(sim.waitFor("request", 6).size(), 6u) << answer << sim.recordText();
    OXA_stopAgent();
    const size_t opens = sim.events("request").size();
    EXPECT_GE(CLK_tickMs() - start, static_cast<int64_t>(opens - 1) * OXA_MIN_POLL_MS) << answer << " " << opens;
  }
}

// Values with '&', '+', '%' and a blank arrive as they were, in both modes.
TEST_F(Tunnel, QueryValuesArriveIntact) {
  const std::string pass = "p&w+%x y";
  const std::string abo = "a&b+c%d e";
  auto fast = run(scenario({}, "fast", R"(, "fast_end": "ERROR OXA/1.0 9 Shutdown")"),
                  "fast=1\npass=" + pass + "\naboKey=" + abo + "\n");
  std::string open = fast->events("request").at(0);
  EXPECT_NE(open.find("\"abo\": " + json(abo)), std::string::npos) << open;
  EXPECT_NE(open.find("\"pass\": " + json(pass)), std::string::npos) << open;

  OXA_resetAgent();
  auto polled = run(R"({"polling_end": "OXA/1.0 9 Shutdown"})",
                    "fast=0\nmanaged=2\nuser=o&p+%1 x\npass=" + pass + "\naboKey=" + abo + "\n");
  std::vector<std::string> requests = polled->events("request");
  ASSERT_EQ(requests.size(), 2u) << polled->recordText();
  char token[256];
  OXA_buildUnpwToken(token, "o&p+%1 x", pass.c_str());
  EXPECT_NE(requests[0].find("\"bastr\": " + json(token)), std::string::npos) << requests[0];
  EXPECT_NE(requests[1].find("\"abo\": " + json(abo)), std::string::npos) << requests[1];
  EXPECT_NE(requests[1].find("\"bastr\": " + json(token)), std::string::npos) << requests[1];

  OXA_resetAgent();
  auto unmanaged = run(R"({"polling_end": "OXA/1.0 9 Shutdown"})", "fast=0\nmanaged=0\npass=" + pass + "\n");
  std::string first = unmanaged->events("request").at(0);
  EXPECT_NE(first.find("\"pass\": " + json(pass)), std::string::npos) << first;
  EXPECT_NE(first.find(R"("managed": "0")"), std::string::npos) << first;
}

TEST_F(Tunnel, AtDebugTwoNoLineHoldsASecret) {
  const std::string pass = "Pw-s3cret&x";
  const std::string abo = "ABO-s3cret";
  const std::string key = "PRIVATE-s3cret";
  logState.consoleCopy = 1;
  testing::internal::CaptureStdout();
  auto fast = run(scenario({lineItem("dummy"), get("/relay/plc1/small.txt?pass=" + pass), lineItem("LOG pass=" + pass)},
                           "fast", R"(, "fast_end": "ERROR OXA/1.0 9 Shutdown")"),
                  "fast=1\ndebug=2\nuser=op\npass=" + pass + "\naboKey=" + abo + "\nprivateKey=" + key + "\n");
  std::string log = agentLog();
  OXA_resetAgent();
  // A password written through the relay to a panel's web server.
  const std::string written = "hunter2-written";
  auto polled = run(scenario({get("/relay/plc1/small.txt"), get("/relay/plc1/cgi-bin/writeVal.exe?Pin_pass+" + written)},
                             "polling", R"(, "polling_end": "OXA/1.0 9 Shutdown")"),
                    "fast=0\ndebug=2\nmanaged=2\nuser=op\npass=" + pass + "\naboKey=" + abo + "\n");
  log += agentLog();
  std::string console = testing::internal::GetCapturedStdout();
  logState.consoleCopy = 0;
  char token[256];
  OXA_buildUnpwToken(token, "op", pass.c_str());
  std::string basic = "b3A6UHctczNjcmV0Jng=";  // base64 of "op:" + pass
  for (const std::string& text : {log, programLog(), console}) {
    for (const std::string& secret : {pass, OXA_escapeQueryValue(pass), abo, key, basic, std::string(token), written})
      EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in\n" << text;
    EXPECT_EQ(text.find("UNPW"), std::string::npos) << text;
  }
  // The lines themselves are there, masked.
  EXPECT_NE(log.find("GET /relay/plc1/small.txt?pass=***"), std::string::npos) << log;
  EXPECT_NE(log.find("GET /relay/plc1/cgi-bin/writeVal.exe?Pin_pass+***"), std::string::npos) << log;
  EXPECT_NE(log.find("Ready!"), std::string::npos) << log;
  EXPECT_EQ(fast->events("response").size(), 1u);
  EXPECT_EQ(polled->events("response").size(), 2u);
}

}  // namespace
