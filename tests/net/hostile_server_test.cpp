// Both HTTP engines against a hostile or broken server on two loopback hosts:
// cookies and credentials stay with their host, huge and endless bodies end with
// bounded memory, broken replies fail, and after each the next request works.
#include <unistd.h>

#include <QObject>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/ramdisk.h"
#include "core/str.h"
#include "net/cl_request.h"
#include "net/inet.h"
#include "net/net_test_support.h"
#include "net/operator_prompts.h"
#include "net/srvr_detect.h"
#include "core/file_handle.h"
#include "net/srvr_files.h"
#include "net/srvr_host.h"
#include "platform/os_inet.h"
#include "platform/window_requests.h"
#include "support/qt_test_app.h"

namespace {

const auto* qtEnvironment = ::testing::AddGlobalTestEnvironment(new lvtest::QtEnvironment);

// tests/sim/hostile_server.py: the same port on 127.0.0.1 and 127.0.0.2.
class HostileServer {
 public:
  HostileServer()
      : process_({lvtest::fileExists("/usr/bin/python3") ? "/usr/bin/python3" : "python3",
                  lvtest::sourceDir() + "/tests/sim/hostile_server.py", dir_.file("port")}) {
    port_ = static_cast<uint16_t>(std::atoi(nettest::waitForFile(dir_.file("port")).c_str()));
  }
  uint16_t port() const { return port_; }
  // Host 1 or 2.
  std::string host(int n) const { return "127.0.0." + std::to_string(n) + ":" + std::to_string(port_); }
  std::string url(int n, const std::string& path) const { return "http://" + host(n) + path; }

 private:
  lvtest::TempDir dir_;
  nettest::ChildProcess process_;
  uint16_t port_ = 0;
};

// Kilobytes of a line of /proc/self/status ("VmRSS", "VmHWM").
long statusKb(const char* name) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, std::strlen(name), name) == 0 && line[std::strlen(name)] == ':')
      return std::atol(line.c_str() + std::strlen(name) + 1);
  return 0;
}

class HostileTest : public nettest::NetTest, public ::testing::WithParamInterface<int32_t> {
 protected:
  static void SetUpTestSuite() { server = new HostileServer(); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    NetTest::SetUp();
    lvtest::qtApp();
    OS_reopenWindowRequests();
    INET_reset();
    CL_resetRequests();
    CL_resetTransport();
    SRVR_resetDetect();
    SRVR_resetPageHooks();
    SRVR_registerFileHooks();
    NET_hooks().pageFolder = [] { return ""; };
    cfg.mfc_http_en = GetParam();
    cfg.debug_level = 2;
    ASSERT_NE(server->port(), 0);
  }
  void TearDown() override {
    FS_setRemoteMode(0);
    INET_reset();
    SRVR_setHostText(nullptr);
    NetTest::TearDown();
  }
  bool inet() const { return GetParam() != 0; }

  // A page or file download into the RAM disk: true when it succeeded.
  static bool fetchFile(const std::string& url, const char* ramName) {
    int error = 0, status = 0;
    return HTTP_getToRamFile(url.c_str(), ramName, &error, &status) == 1;
  }
  // A text GET: the body, or "<failed>".
  static std::string fetchText(const std::string& url) {
    int length = 0, error = 0, status = 0;
    char* text = HTTP_requestText(url.c_str(), &length, &error, &status);
    std::string out = error == 0 && status == 200 ? std::string(text != nullptr ? text : "", length) : "<failed>";
    std::free(text);
    return out;
  }
  // A CorvaLink request of a plain path to host n as the current server.
  static bool cgi(int n, const char* path) {
    EXPECT_EQ(SRVR_setServer(server->host(n).c_str()), 1);
    SRVR_setLinkMode(1);
    char io[256];
    STR_copy(io, path, sizeof io);
    return CL_request(nullptr, cl_kind::PlainGet, "", io, sizeof io) == 1;
  }
  // A server file opened as a stream on host n and read to its end (the back end
  // downloads it whole first, the own client streams it): its text, or "<failed>".
  static std::string stream(int n, const char* path) {
    STR_copy(numericHost, server->host(n).c_str(), sizeof numericHost);
    SRVR_setHostText(numericHost);
    FS_setRemoteMode(1);
    FileHandle h = FS_open(path, "ru");
    if (h <= 0) return "<failed>";
    std::string text;
    char buffer[4096];
    for (int32_t got; (got = FS_read(buffer, sizeof buffer, h)) > 0;)
      if (text.size() < 4096) text.append(buffer, static_cast<size_t>(got));
    FS_close(h);
    return text;
  }
  // The ways a body is fetched from host 1: into a RAM-disk file, as a text, as a
  // stream and as a packed stream (`query` asks the server to pack it); each answers
  // the body or "<failed>".
  struct FetchKind {
    const char* name;
    const char* query;
    std::function<std::string(const std::string& path)> fetch;
  };
  static const std::vector<FetchKind>& fetchKinds() {
    static const std::vector<FetchKind> kinds = {
        {"a file", "",
         [](const std::string& path) {
           std::string text = fetchFile(server->url(1, path), "fetched.htm") ? nettest::ramFile("fetched.htm") : "<failed>";
           RD_deleteFile("fetched.htm");
           return text;
         }},
        {"a text", "", [](const std::string& path) { return fetchText(server->url(1, path)); }},
        {"a stream", "", [](const std::string& path) { return stream(1, path.c_str()); }},
        {"a packed stream", "gzip=1", [](const std::string& path) { return stream(1, path.c_str()); }},
    };
    return kinds;
  }
  // The Cookie header host n receives from the engine in use (without a final ';').
  static std::string cookieAt(int n) {
    std::string text = fetchText(server->url(n, "/echo-cookie"));
    if (!text.empty() && text.back() == ';') text.pop_back();
    return text;
  }
  static inline HostileServer* server = nullptr;
  nettest::OperatorPrompts operatorPrompts;
};

// Both engines, whichever set the cookie, send it back to its host alone; the
// `cookie` setting goes to every server.
TEST_P(HostileTest, CookiesStayWithTheHostThatSetThem) {
  std::strcpy(cfg.cookie, "site=1");
  EXPECT_EQ(fetchText(server->url(1, "/setcookie?name=sid&value=A1")), "ok");
  for (int engine : {3, 0}) {
    SCOPED_TRACE(engine);
    cfg.mfc_http_en = engine;
    EXPECT_EQ(cookieAt(1), "site=1; sid=A1");
    EXPECT_EQ(cookieAt(2), "site=1");
    EXPECT_EQ(cookieAt(1), "site=1; sid=A1") << "nor does a request to another host carry it back";
  }
  cfg.mfc_http_en = GetParam();
  // A redirect to the other host: the hop there carries only that host's cookies
  // (the own engine does not follow redirects: nothing arrives there at all).
  std::string toOther = "/redirect?to=" + server->url(2, "/echo-cookie");
  for (const std::string& text : {fetchText(server->url(1, toOther)), stream(1, toOther.c_str())}) {
    EXPECT_EQ(text.find("A1"), std::string::npos) << text;
    if (inet()) {
      EXPECT_EQ(text, "site=1");
    }
  }
}

// A cookie set only in a chunked reply's trailer is none: a trailer is no head, also
// behind a field that begins as a status line does.
TEST_P(HostileTest, ACookieInATrailerIsNotStored) {
  for (const char* trailer : {"cookie", "status"}) {
    for (const FetchKind& k : fetchKinds()) {
      SCOPED_TRACE(std::string(trailer) + ", " + k.name);
      EXPECT_NE(k.fetch(std::string("/fields?chunked=1&trailer=") + trailer + "&" + k.query), "<failed>");
      EXPECT_EQ(cookieAt(1).find("trailed"), std::string::npos) << cookieAt(1);
    }
  }
}

// 50 replies of 200 new names each: the jar keeps a bounded number per host (the
// oldest go, logged once) and the Cookie header stays within 255 characters.
TEST_P(HostileTest, CookieJarAndHeaderStayBounded) {
  for (int reply = 0; reply < 50; ++reply) {
    std::string path = "/manycookies?count=200&from=" + std::to_string(reply * 200);
    ASSERT_EQ(fetchText(server->url(1, path)), "ok") << reply;
  }
  EXPECT_LE(SRVR_cookieJar(), SRVR_COOKIES_PER_HOST);
  std::string sent = cookieAt(1);
  EXPECT_FALSE(sent.empty());
  EXPECT_LT(sent.size(), 256u);
  // The last 50 names are kept; the header holds the leading ones that fit.
  EXPECT_EQ(sent.rfind("c9950=v; c9951=v", 0), 0u) << sent;
  EXPECT_EQ(cookieAt(2), "");
  std::string log = logText();
  size_t first = log.find("the oldest are dropped");
  EXPECT_NE(first, std::string::npos);
  EXPECT_EQ(log.find("the oldest are dropped", first + 1), std::string::npos) << "logged once";
}

// What the operator types at the back end's prompt for host 2 goes to host 2 alone
// (in both engines) and does not replace the stored pair of the start page's host 1.
TEST_P(HostileTest, TypedCredentialsStayWithTheHostThatAsked) {
  std::snprintf(cfg.start_page, sizeof cfg.start_page, "%s", server->url(1, "/index.htm").c_str());
  ASSERT_EQ(SRVR_setServer(server->host(1).c_str()), 1);
  std::strcpy(cfg.http_user, "stored");
  std::strcpy(cfg.http_pass, "pw");
  cfg.mfc_http_en = 3;
  operatorPrompts.answer("typed", "pw2");
  EXPECT_EQ(fetchText(server->url(2, "/auth")), "Basic dHlwZWQ6cHcy");
  EXPECT_EQ(operatorPrompts.asked, std::vector<std::string>{server->host(2)});
  EXPECT_STREQ(cfg.http_user, "stored");
  EXPECT_STREQ(cfg.http_pass, "pw");

  cfg.mfc_http_en = GetParam();
  operatorPrompts.answer(nullptr, nullptr);
  EXPECT_EQ(fetchText(server->url(1, "/echo-auth")), "") << "nothing unasked";
  // Asked, host 1 gets its own stored pair from the back end; the own engine has no
  // value for it (its stored pair is sent after the login retry of the file layer).
  std::string asked = fetchText(server->url(1, "/auth"));
  EXPECT_EQ(asked.find("dHlwZWQ6cHcy"), std::string::npos) << asked;
  if (inet()) {
    EXPECT_EQ(asked, "Basic c3RvcmVkOnB3");
  }
  // A redirect from host 2 to host 1 carries nothing of host 2's.
  EXPECT_EQ(fetchText(server->url(2, "/redirect?to=" + server->url(1, "/echo-auth"))).find("dHlwZWQ6cHcy"),
            std::string::npos);
}

// The console copy (-v) of a failed CorvaLink request: the URL masked, the reply
// cut to a short excerpt with its control bytes escaped.
TEST_P(HostileTest, ConsoleLinesAreMaskedAndReplyTextIsCut) {
  logState.consoleCopy = 1;
  std::string out = dir.file("console.txt");
  std::fflush(stdout);
  int saved = ::dup(STDOUT_FILENO);
  FILE* capture = std::fopen(out.c_str(), "w");
  ASSERT_NE(capture, nullptr);
  ::dup2(::fileno(capture), STDOUT_FILENO);
  bool ok = cgi(1, "/huge?n=0&ctl=1&pwd=s3cret");
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  std::fclose(capture);
  logState.consoleCopy = 0;
  EXPECT_FALSE(ok);
  std::string console = lvtest::readFile(out);
  EXPECT_NE(console.find("Error in "), std::string::npos) << console;
  EXPECT_EQ(console.find("s3cret"), std::string::npos);
  EXPECT_EQ(console.find('\x1b'), std::string::npos) << "no raw control byte";
  EXPECT_LT(console.size(), 4096u) << "no reply body in full";
  if (inet()) {
    EXPECT_NE(console.find(" Data '\\x1B[2J\\x07\\x0D\\x0Axxx"), std::string::npos) << console;
  }
}

std::string engineName(const ::testing::TestParamInfo<int32_t>& info) { return info.param == 0 ? "Own" : "Inet"; }

INSTANTIATE_TEST_SUITE_P(Engines, HostileTest, ::testing::Values(3, 0), engineName);

// ---------------------------------------------------------------- broken replies

TEST_P(HostileTest, BrokenRepliesFailCleanlyLogAndLeaveNothingBehind) {
  // Short time-outs: the trickling reply is ended by the deadline they make.
  cfg.conTimeoutMs = 400;
  cfg.rcvTimeoutMs = 400;
  long startKb = statusKb("VmRSS");
  const int32_t freeAtStart = RD_getFreeSpace();
  enum Mode { File, Text, Cgi, Stream };
  struct Case {
    const char* name;
    const char* path;
    Mode mode;
  } const cases[] = {
      {"1 GiB body", "/huge?n=1073741824", File},
      {"endless body", "/huge?n=0", File},
      {"endless chunked body", "/huge?chunked=1", File},
      {"endless reply in memory", "/huge?n=0", Text},
      {"endless CGI reply", "/huge?n=0", Cgi},
      {"endless chunked CGI reply", "/huge?chunked=1", Cgi},
      {"1 GiB CGI reply", "/huge?n=1073741824", Cgi},
      {"gzip bomb", "/bomb", File},
      {"gzip bomb as text", "/bomb", Text},
      {"gzip bomb as a stream", "/bomb", Stream},
      {"endless packed stream", "/huge?n=0&gzip=1", Stream},
      {"length 2^32 + 2 of a stream", "/length?v=4294967298", Stream},
      {"reset inside a counted body", "/reset", File},
      {"reset inside a body without length", "/reset?nolen=1", File},
      {"8 MB head", "/bighead?kb=8192", File},
      {"negative length", "/length?v=-1", File},
      {"length 2^32", "/length?v=4294967296", File},
      {"length 2^32 + 2", "/length?v=4294967298", File},
      {"100 KB Set-Cookie", "/bigcookie", File},
      {"trickling reply", "/trickle", Text},
      {"chunk size past 31 bits", "/chunksize?v=80000000", File},
      {"chunk size of 16 significant digits", "/chunksize?v=1000000000000005", Text},
      {"chunk size line without end", "/chunksize?endless=1", File},
      {"head cut before its end", "/cuthead", File},
      {"head cut before its end, in a stream", "/cuthead", Stream},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string url = server->url(1, c.path);
    RD_clearFull();  // as the main cycle does after its purge
    const std::string failed = std::string("Failed to load ") + url;
    const size_t failures = timesLogged(failed);
    size_t logBefore = logText().size();
    bool ok = c.mode == File   ? fetchFile(url, "hostile.htm")
              : c.mode == Text ? fetchText(url) != "<failed>"
              : c.mode == Cgi  ? cgi(1, c.path)
                               : stream(1, c.path) != "<failed>";
    EXPECT_FALSE(ok);
    std::string log = logText().substr(logBefore);
    if (c.mode == Stream)
      EXPECT_NE(log.find("Failed"), std::string::npos) << "the failure is logged";
    else
      EXPECT_GT(timesLogged(failed), failures) << "the failure is logged";
    EXPECT_EQ(RD_exists("hostile.htm"), 0) << "no cut copy is kept";
    EXPECT_EQ(RD_getFreeSpace(), freeAtStart) << "the RAM disk has its blocks back";
    // A body for memory that filled the RAM disk must not make the next page load
    // look as if that page did not fit.
    if (c.mode == Text || c.mode == Cgi) {
      EXPECT_FALSE(RD_isFull());
    }
    EXPECT_TRUE(fetchFile(server->url(1, "/ok"), "ok.htm")) << "the next request works";
    EXPECT_EQ(fetchText(server->url(1, "/ok")), "hello");
    RD_deleteFile("ok.htm");
    RD_deleteFile("hostile.htm");
  }
  // A body that would have been kept whole takes a gigabyte or more.
  EXPECT_LT(statusKb("VmHWM") - startKb, 300L * 1024) << "peak memory stays bounded";
}

// A well-formed chunked reply whose framing comes in packets of its own (each size
// line, each chunk's data, each CR LF after it, the last chunk apart) reads whole,
// whichever way it is fetched: a packet of framing alone is no end of the body. Sizes
// written at a fixed width with leading zeros are the same sizes.
TEST_P(HostileTest, AChunkedReplyInPiecesReadsWhole) {
  for (const char* width : {"1", "8", "16"}) {
    for (const FetchKind& k : fetchKinds()) {
      SCOPED_TRACE(std::string(k.name) + ", sizes of width " + width);
      EXPECT_EQ(k.fetch(std::string("/pieces?width=") + width + "&" + k.query), "alphabetagamma");
    }
  }
  // Framing without data, a size no body can have, a size line that does not end or
  // holds more than a size, a chunk longer than its size: no body, as a file, a text or
  // a stream. The read ends, and says why.
  struct Broken {
    const char* path;
    const char* logged;
    bool library;  // the library refuses it too; it reads a size up to the first byte that is no digit
  } const broken[] = {
      {"/framing", "Chunked reply body: chunk size malformed", true},
      {"/chunksize?v=1000000000000005", "Chunked reply body: chunk size too large", true},
      {"/chunksize?endless=1", "Chunked reply body", true},
      {"/chunksize?v=0x5", "Chunked reply body: chunk size malformed", false},
      {"/chunksize?v=0%205", "Chunked reply body: chunk size malformed", false},
      {"/chunksize?v=0%09x5", "Chunked reply body: chunk size malformed", false},
      {"/chunksize?v=3&data=abcdef", "Chunked reply body: chunk longer than its size", true},
  };
  cfg.conTimeoutMs = 400;  // the back end ends the endless line at the request deadline
  cfg.rcvTimeoutMs = 400;
  for (const Broken& b : broken) {
    if (inet() && !b.library) continue;
    for (const FetchKind& k : fetchKinds()) {
      if (k.query[0] != '\0') continue;  // nothing to pack
      SCOPED_TRACE(std::string(b.path) + " as " + k.name);
      const size_t reasons = timesLogged(b.logged);
      const size_t logBefore = logText().size();
      const std::string text = k.fetch(b.path);
      // A stream hands out what came before the broken framing.
      if (inet() || std::strcmp(k.name, "a stream") != 0) {
        EXPECT_EQ(text, "<failed>");
      }
      if (!inet()) {
        EXPECT_GT(timesLogged(b.logged), reasons) << logText().substr(logBefore);
      }
    }
  }
}

// A head field is its whole name at a line's start: a line that carries the name
// inside a longer one or in its value, before the real framing line, frames nothing.
// Each body reads whole whichever way it is fetched, counted or chunked; a redirect
// goes to its Location, not to the Content-Location before it nor with the blanks behind
// it. Both engines agree on heads with a length (0, shorter, longer) beside chunks and
// with two lengths, on a head with a NUL byte, a folded line, a blank before a colon or a bare CR
// (none) or a CR before a line's end (whole), on every spelling of a gzip coding and on
// interim heads before the reply, and end a counted body at its length whatever comes
// behind it.
TEST_P(HostileTest, AFieldIsAWholeNameAtALineStart) {
  std::string body;
  for (int i = 0; i < 10; ++i) body += "0123456789";
  struct Case {
    const char* head;
    const char* framing;
    bool whole;
  } const cases[] = {
      {"xlength", "", true},
      {"xlength", "&chunked=1", true},
      {"infolength", "", true},
      {"infolength", "&chunked=1", true},
      {"xchunked", "", true},
      // Chunks frame the body whatever length stands beside them; two lengths frame none.
      {"length", "&chunked=1", true},
      {"zerolength", "&chunked=1", true},
      {"longlength", "&chunked=1", true},
      {"length", "", false},
      {"nul", "", false},
      {"nul", "&chunked=1", false},
      {"crcr", "", true},
      {"crcr", "&chunked=1", true},
      {"xlength", "&excess=1", true},
      // A folded line (an obsolete form) or a blank before a colon is read alike by no
      // two readers: in a field that frames the body, no reply; in another field, a
      // line no reader here takes, and the body is read by its length.
      {"foldchunked", "&chunked=1&noframe=1", false},
      {"spacedchunked", "&chunked=1&noframe=1", false},
      {"foldinfo", "", true},
      {"spacedtype", "", true},
      {"foldconn", "", false},
      {"foldce", "&gzip=1&ce=none", false},
      {"spacedconn", "", false},
      {"foldstatus", "&chunked=1&noframe=1", false},
      {"mixedchunked", "&chunked=1&noframe=1", true},
      {"crchunked", "&chunked=1&noframe=1", false},
      {"crstatus", "&chunked=1&noframe=1", false},
      // A length is a decimal number, leading zeros allowed, and one length at most:
      // a second one, a list, a hexadecimal or a number with letters behind it frames
      // nothing (the library would read each as 0, an empty reply).
      {"xlength", "&cl=00N", true},
      {"xlength", "&after=zerolength", false},
      {"xlength", "&cl=0,%20N", false},
      {"xlength", "&cl=0x64", false},
      {"xlength", "&cl=0abc", false},
      // Trailer fields behind the last chunk belong to no head: a coding, a length or a
      // close there changes nothing of the body.
      {"xlength", "&chunked=1&trailer=deflate", true},
      {"xlength", "&chunked=1&trailer=length", true},
      {"xlength", "&chunked=1&trailer=close", true},
      {"xlength", "&chunked=1&trailer=status", true},
  };
  for (const Case& c : cases) {
    for (const FetchKind& k : fetchKinds()) {
      SCOPED_TRACE(std::string(c.head) + c.framing + ", " + k.name);
      EXPECT_EQ(k.fetch(std::string("/fields?head=") + c.head + c.framing + "&" + k.query), c.whole ? body : "<failed>");
    }
    // The CGI slots read heads by the same rule.
    SCOPED_TRACE(std::string(c.head) + c.framing + ", a CGI reply");
    EXPECT_EQ(cgi(1, (std::string("/fields?head=") + c.head + c.framing).c_str()), c.whole);
  }
  // A packed body is read as packed by every spelling of its coding: a blank behind
  // it, the old name and the coding on a line of its own.
  for (const char* coding : {"gzip", "gzip%20", "GZIP%09", "x-gzip", "identity%0D%0AContent-Encoding:%20gzip",
                             "gzip,%20identity", "identity,gzip"}) {
    for (const FetchKind& k : fetchKinds()) {
      SCOPED_TRACE(std::string("Content-Encoding ") + coding + ", " + k.name);
      EXPECT_EQ(k.fetch(std::string("/fields?head=xlength&gzip=1&ce=") + coding), body);
    }
  }
  // A coding no reader here undoes is no reply: its packed bytes are never the body.
  for (const char* coding : {"deflate", "br", "gzip,%20br", "identity%0D%0ATransfer-Encoding:%20deflate"}) {
    for (const FetchKind& k : fetchKinds()) {
      SCOPED_TRACE(std::string("Content-Encoding ") + coding + ", " + k.name);
      EXPECT_EQ(k.fetch(std::string("/fields?head=xlength&gzip=1&ce=") + coding), "<failed>");
    }
  }
  // Interim heads (1xx) before the reply are passed over, whatever their code.
  for (const char* code : {"100", "102", "103", "103&n=3", "100&n=2&split=1", "103&cl=1", "199&split=1&cl=1"}) {
    for (const FetchKind& k : fetchKinds()) {
      SCOPED_TRACE(std::string("interim ") + code + ", " + k.name);
      EXPECT_EQ(k.fetch(std::string("/interim?code=") + code), body);
    }
  }
  for (const FetchKind& k : fetchKinds()) {
    SCOPED_TRACE(std::string("Transfer-Encoding gzip then chunked, ") + k.name);
    EXPECT_EQ(k.fetch("/fields?head=tegzip&chunked=1&gzip=1&ce=none"), body);
  }
  // Blanks behind a Location are no part of it.
  const std::string target = server->url(1, "/ok");
  for (const char* after : {"", "%20", "%09%20"}) {
    for (const FetchKind& k : fetchKinds()) {
      if (std::strcmp(k.name, "a text") != 0 && std::strcmp(k.name, "a file") != 0) continue;
      SCOPED_TRACE(std::string("redirect as ") + k.name + ", then " + after);
      const std::string text = k.fetch("/redirect?cl=1&to=" + target + after);
      // The library follows it; the own engine leaves it to the page loader.
      if (inet()) {
        EXPECT_EQ(text, "hello");
      } else {
        ASSERT_NE(lastReplyInfo.location, nullptr);
        EXPECT_EQ(std::string(lastReplyInfo.location), target);
      }
    }
  }
}

// A Content-Length past what a 64-bit number holds is no length the body can be
// framed by: both engines refuse the reply (a cut body is never a good 200), keep
// nothing in the RAM disk and, with the back end's cache on, nothing to serve later.
TEST_P(HostileTest, ALengthPastSixtyFourBitsIsRefusedAndNothingIsKept) {
  cfg.mfc_http_cache = 2;
  for (const char* length : {"9223372036854775808", "18446744073709551616", "18446744073709551621"}) {
    SCOPED_TRACE(length);
    std::string url = server->url(1, std::string("/length?v=") + length);
    size_t logBefore = logText().size();
    EXPECT_FALSE(fetchFile(url, "cut.htm"));
    EXPECT_EQ(RD_exists("cut.htm"), 0) << "no cut copy is kept";
    EXPECT_EQ(fetchText(url), "<failed>") << "nothing was cached for a second request";
    std::string log = logText().substr(logBefore);
    EXPECT_NE(log.find(std::string("Invalid Content-Length: ") + length), std::string::npos) << log;
    EXPECT_NE(log.find("Failed to load " + url), std::string::npos) << log;
  }
  EXPECT_EQ(fetchText(server->url(1, "/ok")), "hello") << "the next request works";
}

// A controller whose every reply carries a new malformed length (a count, a time):
// the lines with its text are bounded as its own and what was left out is told with
// its name at the close; another controller's line is still written.
TEST_P(HostileTest, EverNewBadLengthsOfOneControllerAreBoundedAsItsOwn) {
  const size_t before = logText().size();
  for (int i = 0; i < 300; ++i)
    EXPECT_EQ(fetchText(server->url(1, "/length?v=" + std::to_string(1000 + i) + "x")), "<failed>") << i;
  EXPECT_EQ(fetchText(server->url(2, "/length?v=2000x")), "<failed>");
  LOG_close();
  const std::string log = logText().substr(before);
  size_t written = 0;
  for (size_t at = 0; (at = log.find("Invalid Content-Length: 1", at)) != std::string::npos; ++at) ++written;
  EXPECT_GE(written, 1u) << log;
  EXPECT_LE(written, static_cast<size_t>(LOG_SOURCE_LINES)) << log;
  EXPECT_NE(log.find("Invalid Content-Length: 2000x"), std::string::npos) << log;
  EXPECT_NE(log.find(" more lines from controller 127.0.0.1:"), std::string::npos) << log;
  EXPECT_EQ(fetchText(server->url(1, "/ok")), "hello") << "the next request works";
}

}  // namespace
