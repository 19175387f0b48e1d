// The alternative HTTP back end against the fault server: redirects, retries,
// password prompts, cookies, short and packed bodies, RAM files and aborts.
#include <malloc.h>
#include <sys/stat.h>

#include <QObject>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/os_files.h"
#include "core/ramdisk.h"
#include "net/inet.h"
#include "net/net_test_support.h"
#include "net/operator_prompts.h"
#include "platform/os_inet.h"
#include "platform/os_socket.h"
#include "platform/os_tls_trust.h"
#include "platform/window_requests.h"
#include "support/qt_test_app.h"

namespace {

// The variable exists only so that the registration runs during static initialisation, before the
// tests start. GoogleTest takes ownership of the environment, so nothing here deletes it.
const auto* qtEnvironment = ::testing::AddGlobalTestEnvironment(new lvtest::QtEnvironment);

// Both variables stand outside the fixture because the hook lambdas capture nothing and can reach
// only static storage. They outlive each test, so SetUp has to clear them.
std::vector<std::string> jumps;
bool startPage = false;

class InetTest : public nettest::FaultServerTest {
 protected:
  // The hooks are installed after INET_resetHooks, since a reset coming later would remove them
  // again.
  void SetUp() override {
    nettest::FaultServerTest::SetUp();
    lvtest::qtApp();
    OS_reopenWindowRequests();
    INET_reset();
    INET_resetHooks();
    jumps.clear();
    startPage = false;
    INET_hooks().jumpToUrl = [](const char* url) { jumps.push_back(url); };
    // Reads the flag at the moment of the call, so a test can change startPage between requests
    // without installing the hook again.
    NET_hooks().startPageLoading = []() { return startPage; };
  }
  void TearDown() override {
    OS_clearRequestReceiver(RequestReceiver::MainWindow);
    INET_reset();
    nettest::FaultServerTest::TearDown();
  }
  // Answers the prompts as an operator would: credentials, or accepting a certificate.
  void operatorAnswers(const char* user, const char* password, bool acceptCertificate = false) {
    operatorPrompts.answer(user, password, acceptCertificate);
  }
  // Holds both verdicts of a transfer, because they differ: request is what INET_request returned,
  // status the last code seen. An unfollowed 302 comes with request 1, a 503 with request 0.
  struct Result {
    int request;
    int status;
    int gzip;
    std::string text;
    int retryAfter;
  };
  // Runs one request to its end and copies the outcome out, so a test can compare it after the
  // reply buffer is gone. r.url only points into url, which therefore has to live until
  // INET_request returns.
  Result run(const std::string& url, int method = HTTP_GET) {
    HttpReply reply{};
    InetRequest r{};
    r.url = url.c_str();
    r.method = method;
    r.sinkContext = &reply;
    // The sink captures nothing, so the reply travels through sinkContext.
    r.sink = [](void* c, const char* d, int32_t n) { return INET_appendBody(static_cast<HttpReply*>(c), d, n); };
    // Braced initialisers are evaluated from left to right, so INET_request has finished before
    // status, gzip and retryAfter are read. Putting another field in front of request would read
    // it too early.
    Result result{INET_request(&r), r.status, r.gzip, "", r.retryAfter};
    // A reply without a body leaves data null. The copy goes by length and not by terminator,
    // since a packed body may contain zero bytes.
    if (reply.data != nullptr) result.text.assign(reply.data, static_cast<size_t>(reply.length));
    std::free(reply.data);
    return result;
  }

  nettest::OperatorPrompts operatorPrompts;
  // An alias of the list and not a copy, so it shows prompts asked later. The tests count on
  // operatorAnswers starting the list afresh: the number after it covers only what was asked
  // since.
  std::vector<std::string>& prompts = operatorPrompts.asked;
};

TEST_F(InetTest, RedirectsAreFollowedByTheBackEndItself) {
  std::string base = server->url("");
  struct Case {
    const char* name;
    std::string url;
    int status;
    const char* text;
  } const cases[] = {
      {"absolute path", server->url("/redirect?to=/ok"), 200, "hello"},
      {"relative to the folder", server->url("/redirect?to=ok"), 200, "hello"},
      {"full URL, 301", server->url("/redirect?code=301&to=") + base + "/ok", 200, "hello"},
      {"no location", server->url("/redirect?to="), 302, ""},
      {"plain answer", server->url("/ok"), 200, "hello"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result r = run(c.url);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.request, 1) << "a redirect status also counts as handled";
    EXPECT_EQ(r.text, c.text);
  }
  // Read once after the loop, as the two messages come from different cases: the empty target and
  // the followed redirects.
  std::string log = logText();
  EXPECT_NE(log.find("Error: Site redirects with no new location"), std::string::npos);
  EXPECT_NE(log.find("Caution: redirected to " + base + "/ok"), std::string::npos);
}

TEST_F(InetTest, TheFourthNonSuccessEndsTheTransaction) {
  // The server's counter runs on, so the tests compare differences and not totals.
  int before = requests();
  Result r = run(server->url("/loop?n=0"));
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(requests() - before, 4) << "three redirects followed, the fourth reply ends it";
}

// Only one cause applies in each pass: the POST runs with startPage false, the GET with it true.
// The target arrives as /ok but is expected as a full URL, so it is resolved before the hook gets
// it.
TEST_F(InetTest, PostAndStartPageRedirectsGoToTheViewUnfetched) {
  std::string target = server->url("/ok");
  for (bool post : {true, false}) {
    SCOPED_TRACE(post ? "POST" : "start page");
    jumps.clear();
    startPage = !post;
    int before = requests();
    Result r = run(server->url("/redirect?to=/ok"), post ? HTTP_POST : HTTP_GET);
    EXPECT_EQ(r.status, 302);
    // An ASSERT, because the next line indexes the list and must not run when it is empty.
    ASSERT_EQ(jumps.size(), 1u);
    EXPECT_EQ(jumps[0], target);
    EXPECT_EQ(requests() - before, 1);
  }
}

// A busy server's wait is the caller's, to be waited for across its cycles: the
// back end never sleeps on it, short or long, and hands the wait on.
TEST_F(InetTest, RetryAfterIsHandedToTheCallerNotWaited) {
  // With a clock under the test's control the elapsed time can be compared with exactly 0. A real
  // one would also count the network's milliseconds.
  lvtest::ManualClock clock;
  for (int after : {1, 2, 4, 5}) {
    SCOPED_TRACE(after);
    const int64_t start = CLK_tickMs();
    const int before = requests();
    Result returned = run(server->url("/busy?after=" + std::to_string(after)));
    EXPECT_EQ(returned.status, 503);
    // Unlike a redirect status, 503 does not count as handled. The caller learns from retryAfter
    // when to try again, and the single request counted below shows that no retry happened inside.
    EXPECT_EQ(returned.request, 0);
    EXPECT_EQ(returned.retryAfter, after);
    EXPECT_EQ(requests() - before, 1);
    EXPECT_EQ(CLK_tickMs() - start, 0);
  }
}

TEST_F(InetTest, PasswordPromptCancelledOrConfirmed) {
  // No operator: the prompt answers cancel.
  Result refused = run(server->url("/auth"));
  EXPECT_EQ(refused.status, 401);
  EXPECT_NE(logText().find("Access to the secured http site is denied!"), std::string::npos);

  // The start page's server asks: what the operator types becomes its stored pair.
  std::snprintf(cfg.start_page, sizeof cfg.start_page, "%s", server->url("/index.htm").c_str());
  // start_page has to name this server before the prompt comes up, because the typed pair is
  // stored in cfg only for the start page's server.
  operatorAnswers("user", "pw");
  Result confirmed = run(server->url("/auth"));
  EXPECT_EQ(confirmed.status, 200);
  // The server echoes the Authorization value it got: the Base64 form of user:pw. Those seven
  // bytes make two full groups and one left over, hence the two equals signs.
  EXPECT_EQ(confirmed.text, "Basic dXNlcjpwdw==");
  ASSERT_EQ(prompts.size(), 1u);
  // Prompts and stored credentials go by host and port together, so two servers on the same
  // address stay apart.
  std::string host = "127.0.0.1:" + std::to_string(server->port());
  EXPECT_EQ(prompts[0], host);
  EXPECT_EQ(std::string(cfg.http_user), "user");
  EXPECT_EQ(SRVR_authorizationFor(0, host.c_str()), "Basic dXNlcjpwdw==") << "the request engine gets them too";
}

TEST_F(InetTest, CredentialsStayWithTheServerThatAskedForThem) {
  nettest::FaultServer other;
  operatorAnswers("user", "pw");
  EXPECT_EQ(run(server->url("/auth")).status, 200);

  operatorAnswers(nullptr, nullptr);  // the second server's prompt is cancelled
  EXPECT_EQ(run(other.url("/auth")).status, 401);
  // The 401 alone would not prove that the first server's pair was held back, so the second server
  // is asked directly how many authorized requests it saw.
  EXPECT_EQ(nettest::rawGet(other.port(), "/authstats"), "authorized=0");
  EXPECT_EQ(prompts.size(), 1u);

  // Nor does a redirect carry them to another server.
  operatorAnswers(nullptr, nullptr);
  run(server->url("/redirect?to=") + other.url("/auth"));
  EXPECT_EQ(nettest::rawGet(other.port(), "/authstats"), "authorized=0");
}

TEST_F(InetTest, BodiesShortPackedAndCookies) {
  // Bytes can reach the sink although the transfer fails, so a caller has to judge by status and
  // not by whether text is there.
  Result shortBody = run(server->url("/cutlen"));
  EXPECT_EQ(shortBody.status, -1);
  EXPECT_EQ(shortBody.text, std::string(50, 'x')) << "the bytes that came stay";

  Result packed = run(server->url("/gzip?raw=1"));
  EXPECT_EQ(packed.status, 200);
  EXPECT_EQ(packed.gzip, 1) << "1F 8B 08 marks it without a Content-Encoding";
  // The first byte is still the gzip marker: INET_request hands packed bodies on as they came,
  // while INET_requestText in the next test inflates them.
  EXPECT_EQ(static_cast<unsigned char>(packed.text[0]), 0x1F);

  Result cookie = run(server->url("/cookie"));
  EXPECT_EQ(cookie.status, 200);
  EXPECT_EQ(run(server->url("/echo-cookie")).text, "CvnSessionId=AB12") << "it goes back to its server";
  EXPECT_STREQ(SRVR_sessionCookie(), "AB12");
  EXPECT_EQ(logText().find("AB12"), std::string::npos) << "the session key stays out of the log";

  InetRequest ftp{};
  ftp.url = "ftp://127.0.0.1/x";
  ftp.method = HTTP_GET;
  EXPECT_EQ(INET_request(&ftp), 0);
  EXPECT_NE(logText().find("Error: can only use URLs beginning with http://"), std::string::npos);
}

TEST_F(InetTest, AdaptersGiveTheRequestEnginesReplyFields) {
  int length = 0, error = 0, status = 0;
  char* text = INET_requestText(server->url("/gzip").c_str(), &length, &error, &status);
  ASSERT_NE(text, nullptr);
  std::string expected;
  // Twenty times eleven characters, so the inflated text is 220 bytes long.
  for (int i = 0; i < 20; ++i) expected += "hello gzip ";
  EXPECT_EQ(std::string(text, static_cast<size_t>(length)), expected) << "packed bodies are inflated";
  EXPECT_EQ(lastReplyInfo.gzip, 1);
  std::free(text);

  // The out parameters still hold the values of the successful call, so the checks below also
  // prove that a failure overwrites them: length goes from 220 back to 0.
  text = INET_requestText(server->url("/missing").c_str(), &length, &error, &status);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(status, 404);
  EXPECT_EQ(error, -1);

  EXPECT_EQ(INET_getToRamFile(server->url("/ok").c_str(), "page.txt", &error, &status), 1);
  EXPECT_EQ(RD_exists("page.txt"), 1);
  EXPECT_EQ(INET_getToRamFile(server->url("/cutlen").c_str(), "cut.txt", &error, &status), 0);
  EXPECT_EQ(RD_exists("cut.txt"), 0) << "a short body leaves no file";
}

TEST_F(InetTest, AFullRamDiskFailsAndLeavesNoFile) {
  RD_reset();
  // 64 KB are 65536 bytes. The 40000 of the filler leave 25536, too few for a body of 30000 that
  // would fit an empty disk; 200000 exceeds the disk altogether.
  cfg.mem_ramdisk_kb = 64;
  // The body fits the RAM disk, but not beside what it holds already.
  int filler = RD_open("filler.bin", "wb", 1);
  // RD_open returns handles counted from RD_FILE_HANDLE_BASE, whereas RD_write and RD_closeHandle
  // take the number without that base.
  ASSERT_GE(filler, RD_FILE_HANDLE_BASE);
  ASSERT_EQ(RD_write(filler - RD_FILE_HANDLE_BASE, std::string(40000, 'f').data(), 40000), 40000);
  RD_closeHandle(filler - RD_FILE_HANDLE_BASE);
  int error = 0, status = 0;
  EXPECT_EQ(INET_getToRamFile(server->url("/big?n=30000").c_str(), "big.bin", &error, &status), 0);
  // The transfer itself succeeded and only the storing failed, so status stays 200 and error is
  // what tells the caller.
  EXPECT_EQ(status, 200);
  EXPECT_NE(error, 0);
  EXPECT_EQ(RD_exists("big.bin"), 0);
  // One larger than the whole RAM disk is refused while it arrives.
  EXPECT_EQ(INET_getToRamFile(server->url("/big?n=200000").c_str(), "big.bin", &error, &status), 0);
  EXPECT_NE(status, 200);
  EXPECT_EQ(RD_exists("big.bin"), 0);
  // The RAM disk is shared by the whole process, so its contents and size limit are put back for
  // the tests that follow.
  RD_reset();
  cfg.mem_ramdisk_kb = 0;
}

TEST_F(InetTest, TransportFailuresMapToTheirResults) {
  // Bounds the wait in the silent case, which ends only through this time-out.
  cfg.rcvTimeoutMs = 300;
  // Three of the four cases end with status -1, so sockLastError is checked as well: it is -1
  // where no answer came in time or no connection was made, and 0 where a body broke off.
  struct Case {
    const char* name;
    std::string url;
    int status;
    int lastError;
  } const cases[] = {
      {"nothing listens", "http://127.0.0.1:" + std::to_string(nettest::closedPort()) + "/", -1, -1},
      {"no byte within the receive time-out", server->url("/silent"), -1, -1},
      {"chunked body cut off", server->url("/cut"), -1, 0},
      {"reset before any answer", server->url("/reset-once?failures"), 12152, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result r = run(c.url);
    EXPECT_EQ(r.request, 0);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(sockLastError.load(), c.lastError);
  }
  EXPECT_EQ(OS_formatSystemError(12038), "The server's certificate names another host.");
}

TEST_F(InetTest, CacheModesServeOrRevalidateKeptAnswers) {
  // path has a default, so only the row with the query names its own.
  struct Case {
    const char* name;
    int mode;
    bool startPageLoad;
    int requestsForTwoGets;
    const char* path = "/cached";
  } const cases[] = {
      {"no cache", 0, false, 2},
      {"revalidate", 1, false, 2},
      {"serve hits", 2, false, 1},
      {"never for the start page", 2, true, 2},
      // A query asks a program (a value read or write), not for a file.
      {"never for a URL with a query", 2, false, 2, "/cached?v=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, the answer kept in the revalidate pass would serve the first request of the
    // next one, and "serve hits" would count 0 requests instead of 1.
    INET_reset();
    cfg.mfc_http_cache = c.mode;
    startPage = c.startPageLoad;
    int before = requests();
    for (int i = 0; i < 2; ++i) {
      Result r = run(server->url(c.path));
      EXPECT_EQ(r.status, 200) << "a revalidated 304 answers with the kept body";
      EXPECT_EQ(r.text, "kept");
    }
    EXPECT_EQ(requests() - before, c.requestsForTwoGets);
  }
}

// However many files pass through it, the cache keeps a bounded number of answers,
// the oldest dropped first (with one line), so a long run does not grow with them.
TEST_F(InetTest, TheCacheStaysBoundedHoweverManyFilesPass) {
  cfg.mfc_http_cache = 1;
  // The warm-up lets one-time allocations happen before the first measurement, so they are not
  // taken for growth.
  for (int i = 0; i < 50; ++i) run(server->url("/page/warm" + std::to_string(i)));
  const size_t before = mallinfo2().uordblks;
  for (int i = 0; i < 6000; ++i) ASSERT_EQ(run(server->url("/page/" + std::to_string(i))).text, "page");
  // Converted to signed before subtracting, since memory in use may also shrink and an unsigned
  // difference would wrap to a huge number.
  const long grown = static_cast<long>(mallinfo2().uordblks) - static_cast<long>(before);
  // 409600 bytes over 6000 files are about 68 bytes each, too little to keep an answer for every
  // one.
  EXPECT_LT(grown, 400L * 1024) << "bytes kept after 6000 files";
  const std::string log = logText();
  const size_t full = log.find("HTTP cache full");
  EXPECT_NE(full, std::string::npos);
  EXPECT_EQ(log.find("HTTP cache full", full + 1), std::string::npos) << "one line";
  // What is kept is still served: the newest answer, not the oldest.
  cfg.mfc_http_cache = 2;
  // In mode 2 a hit causes no request, so the server's counter shows whether an answer was still
  // kept: unchanged for page 5999, one more for page 0.
  const int served = requests();
  EXPECT_EQ(run(server->url("/page/5999")).text, "page");
  EXPECT_EQ(requests(), served);
  EXPECT_EQ(run(server->url("/page/0")).text, "page");
  EXPECT_EQ(requests(), served + 1);
}

TEST_F(InetTest, AbortEndsAWaitAtOnce) {
  // A minute is far longer than the test should take, so a wait that ends soon was ended by the
  // abort and not by a time-out.
  cfg.conTimeoutMs = cfg.rcvTimeoutMs = 60000;
  // A listener whose queue is full leaves a connect waiting.
  nettest::LoopbackListener full(0);
  std::vector<int> queued;
  for (int i = 0; i < 3; ++i) {
    // Non-blocking, because these connects may never complete and would otherwise hold up the test
    // itself. The sockets stay open until the end so that the queue remains full.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(full.port());
    a.sin_addr.s_addr = nettest::loopbackAddress();
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    queued.push_back(fd);
  }
  struct Case {
    const char* name;
    std::string url;
    bool waitForBody;
  } const cases[] = {
      {"connect wait", "http://127.0.0.1:" + std::to_string(full.port()) + "/", false},
      {"silent server", server->url("/silent"), false},
      {"body mid-transfer", server->url("/stall"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Static so that the sink, which captures nothing, can reach it, and atomic because the window
    // thread reads it. Being static it keeps its value between cases, hence the reset on the next
    // line.
    static std::atomic<bool> gotBytes;
    gotBytes = false;
    std::atomic<bool> done{false};
    std::thread window([&]() {
      // Aborting too early would find no request, so the thread waits until one is current and,
      // for the stalled body, until bytes have arrived. done ends the wait if the request returns
      // by itself; otherwise join would hang.
      while (!done && (INET_currentRequest() == nullptr || (c.waitForBody && !gotBytes)))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      INET_abort();
    });
    InetRequest r{};
    r.url = c.url.c_str();
    r.method = HTTP_GET;
    r.sink = [](void*, const char*, int32_t n) {
      gotBytes = true;
      return n;
    };
    EXPECT_EQ(INET_request(&r), 0);
    EXPECT_EQ(r.status, -1);
    done = true;
    window.join();
  }
  EXPECT_FALSE(INET_abort()) << "nothing runs any more";
  for (int fd : queued) ::close(fd);
}

// Aborts are fired without pause while 30 short requests start and end, so either outcome is
// allowed: 200 if the reply won, -1 if the abort did. Any other status fails.
TEST_F(InetTest, AbortRacesRequestsEnding) {
  std::atomic<bool> done{false};
  std::thread window([&]() {
    while (!done) INET_abort();
  });
  for (int i = 0; i < 30; ++i) {
    Result r = run(server->url("/ok"));
    EXPECT_TRUE(r.status == 200 || r.status == -1) << r.status;
  }
  done = true;
  window.join();
}

// A self-signed certificate for 127.0.0.1 made by openssl; `expired` dates it in 2020.
struct Certificate {
  explicit Certificate(bool expired) {
    std::string p = dir.path();
    // Shared by both ways of making the certificate: a new unencrypted P-256 key, with the address
    // as the common name.
    std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=127.0.0.1 -keyout " + p +
                      "/key.pem";
    if (!expired) {
      nettest::commandOutput("openssl req -x509 -days 2 -addext subjectAltName=IP:127.0.0.1" + key + " -out " + p +
                             "/cert.pem 2>/dev/null");
      return;
    }
    ::mkdir((p + "/db").c_str(), 0700);
    // openssl ca keeps its books in files and needs the index, here empty, and a first serial
    // number before it signs anything.
    lvtest::writeFile(p + "/db/index.txt", "");
    lvtest::writeFile(p + "/db/serial", "01\n");
    lvtest::writeFile(p + "/ca.cnf", "[ca]\ndefault_ca=c\n[c]\ndatabase=" + p + "/db/index.txt\nnew_certs_dir=" + p +
                                         "/db\nserial=" + p + "/db/serial\ndefault_md=sha256\npolicy=p\n"
                                         "[p]\ncommonName=supplied\n[ext]\nsubjectAltName=IP:127.0.0.1\n");
    // The expired certificate takes two steps, a request and then a signature by its own key,
    // because openssl ca accepts explicit start and end dates.
    nettest::commandOutput("openssl req -new" + key + " -out " + p + "/req.pem 2>/dev/null");
    nettest::commandOutput("openssl ca -batch -config " + p + "/ca.cnf -selfsign -keyfile " + p + "/key.pem -in " + p +
                           "/req.pem -out " + p + "/cert.pem -startdate 20200101000000Z -enddate 20200102000000Z "
                           "-extensions ext 2>/dev/null");
  }
  std::string cert() const { return dir.path() + "/cert.pem"; }
  std::string key() const { return dir.path() + "/key.pem"; }
  // cert() and key() return paths inside this folder, so the object has to outlive the servers
  // that use them; the tests declare it first.
  lvtest::TempDir dir;
};

class InetTlsTest : public InetTest {
 protected:
  void SetUp() override {
    InetTest::SetUp();
    // Handshakes on a loaded machine must not be mistaken for refused certificates.
    cfg.conTimeoutMs = cfg.rcvTimeoutMs = 10000;
  }
  // The results of mkdir are ignored, so a second call with the folders already there simply
  // writes the trust file anew.
  void trust(const std::string& lines) {
    ::mkdir((dir.path() + "/Corvane").c_str(), 0700);
    ::mkdir(OS_getConfigFolder().c_str(), 0700);
    lvtest::writeFile(TLS_trustFilePath(), lines);
  }
  // host changes only the name in the URL, so the same server can be reached under a name its
  // certificate does not carry.
  static std::string tlsUrl(const nettest::FaultServer& s, const char* host = "127.0.0.1") {
    return "https://" + std::string(host) + ":" + std::to_string(s.port()) + "/ok";
  }
};

TEST_F(InetTlsTest, AnUntrustedCertificateAsksTheOperatorAndAnAcceptedOneIsPinned) {
  Certificate certificate(false);
  nettest::FaultServer tls(certificate.cert(), certificate.key());
  std::string url = tlsUrl(tls);

  EXPECT_EQ(run(url).status, -1) << "no operator: cancelled";

  operatorAnswers(nullptr, nullptr, false);
  EXPECT_EQ(run(url).status, -1);
  // For a certificate the recorded prompt is the error code as text, where a password prompt
  // records host and port.
  EXPECT_EQ(prompts, std::vector<std::string>{"12045"});

  operatorAnswers(nullptr, nullptr, true);
  Result accepted = run(url);
  EXPECT_EQ(accepted.status, 200);
  EXPECT_EQ(accepted.text, "hello");
  // Later connections of the run need no second answer.
  operatorAnswers(nullptr, nullptr, false);
  // The server closes the connection after this answer, so the second run has to connect again and
  // meets the certificate check once more.
  std::string closing = "https://127.0.0.1:" + std::to_string(tls.port()) + "/close-after";
  EXPECT_EQ(run(closing).status, 200);
  EXPECT_EQ(run(closing).status, 200);
  EXPECT_TRUE(prompts.empty());
  INET_reset();  // forget kept connections and TLS sessions, not the run's pins
  operatorAnswers(nullptr, nullptr, false);
  EXPECT_EQ(run(url).status, -1) << "a reset forgets the pin too";
}

TEST_F(InetTlsTest, ExpiredAndWrongNameCertificatesAreToldApart) {
  Certificate good(false), expired(true);
  nettest::FaultServer named(good.cert(), good.key());
  nettest::FaultServer old(expired.cert(), expired.key());
  // Every certificate is self-signed and so listed as its own CA. With trust settled for all three
  // host and port pairs, only the expiry or the name can still fail.
  trust("localhost:" + std::to_string(named.port()) + " ca " + good.cert() + "\n127.0.0.1:" +
        std::to_string(named.port()) + " ca " + good.cert() + "\n127.0.0.1:" + std::to_string(old.port()) + " ca " +
        expired.cert() + "\n");
  EXPECT_EQ(run(tlsUrl(named)).status, 200) << "trusted through the trust file";

  operatorAnswers(nullptr, nullptr, false);
  EXPECT_EQ(run(tlsUrl(old)).status, -1);
  EXPECT_EQ(run(tlsUrl(named, "localhost")).status, -1);
  EXPECT_EQ(prompts, (std::vector<std::string>{"12037", "12038"}));
}

}  // namespace
