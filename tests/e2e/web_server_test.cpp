// The real program's built-in web server with default settings (httpd_enabled on):
// curl over both families and versions, headless Chromium loading a page with its
// pictures, style, script and a folder, and the Web menu's start on a virtual
// screen when the port is taken.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "one_page_app.h"
#include "remote/web_client.h"
#include "screen_support.h"
#include "support/reference_picture.h"
#include "support/required_peer.h"

namespace {

constexpr const char* kPage = "version 105\ndimension 640 400\nbackground #2050A0\n";


int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

struct Serving {
  const char* page = kPage;
  std::string display;
  bool enabled = true;
  int debugLevel = 2;  // -1: the web server's log level is left at its default
  std::string startPage;  // a start page in place of the local one
  bool startPageHere = false;  // the start page on this very server
  std::string more;  // further settings
  std::vector<std::string> args;  // command-line arguments
};

class WebServer : public e2e::OnePageApp {
 protected:
  void startServing(const std::string& display = "", bool enabled = true, int debugLevel = 2) {
    startServing(Serving{.display = display, .enabled = enabled, .debugLevel = debugLevel});
  }
  void startServing(const Serving& serving) {
    port_ = webtest::freePort();
    std::string level = serving.debugLevel >= 0
                            ? "  <httpd_debug_level>" + std::to_string(serving.debugLevel) + "</httpd_debug_level>\r\n"
                            : "";
    writeApp(serving.page, std::string("  <httpd_enabled>") + (serving.enabled ? "1" : "0") +
                        "</httpd_enabled>\r\n  <http_port>" + std::to_string(port_) + "</http_port>\r\n" + level +
                        serving.more);
    const std::string startPage = serving.startPageHere ? url("/Start.html") : serving.startPage;
    if (!startPage.empty()) {
      std::string settings = lvtest::readFile(app_.file("LumaviewTor.xml"));
      for (auto [from, to] : {std::pair<std::string, std::string>{"<start_page>Start.html<", "<start_page>" +
                                                                                                  startPage + "<"},
                              {"<config_page>Start.html<", "<config_page><"}})
        settings.replace(settings.find(from), from.size(), to);
      lvtest::writeFile(app_.file("LumaviewTor.xml"), settings);
    }
    startApp({}, serving.display, serving.args);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::string curl(const std::string& args) { return lvtest::commandOutput("curl -s --max-time 10 " + args + " 2>&1"); }
  void write(const std::string& name, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(app_.file(name)).parent_path());
    lvtest::writeFile(app_.file(name), text);
  }

  uint16_t port_ = 0;
};

TEST_F(WebServer, CurlGetsWhatTheFolderHolds) {
  write("index.html", "\xEF\xBB\xBF<html>index</html>");
  write("sub/index.html", "sub index");
  write("a/c.htm", "C");
  write("x.svg.gz", "\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\x03\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00");
  // The tunnel agent's files under a hand-written settings file's spelling.
  write("OxaAgent.ini.txt", "# OXA Agent properties\r\nfile_version=3\r\nlogFile = agent.log\r\nrelaysFile\t=relays3.txt\r\n");
  write(" agent.log", "the agent's log");
  write("relays3.txt", "plc=http://10.0.0.7/");
  startServing();
  ASSERT_TRUE(e2e::waitForText(log(), "WEB: Ready on port " + std::to_string(port_), 60)) << logText();
  struct Case {
    const char* name;
    std::string args;
    std::vector<std::string> contains;
  };
  const std::string p = std::to_string(port_);
  const std::vector<Case> cases = {
      {"index over HTTP/1.1", "-i " + url("/"),
       {"HTTP/1.0 200 OK", "Content-Type: text/html; charset=utf-8", "Set-Cookie: CvnSessionId=", "Connection: keep-alive",
        "<html>index</html>"}},
      {"index over HTTP/1.0", "-i -0 " + url("/"), {"HTTP/1.0 200 OK", "Connection: close", "<html>index</html>"}},
      {"asking to close", "-i -H 'Connection: close' " + url("/"), {"HTTP/1.0 200 OK", "Connection: close"}},
      {"IPv6", "-i -g http://[::1]:" + p + "/", {"HTTP/1.0 200 OK", "<html>index</html>"}},
      {"a folder", "-i " + url("/sub"), {"HTTP/1.0 301 Moved Permanently", "Location: sub/"}},
      {"the folder's page", "-iL " + url("/sub"), {"sub index"}},
      {"dot segments", "-i --path-as-is " + url("/a/b/../c.htm"), {"HTTP/1.0 200 OK", "\r\n\r\nC"}},
      {"HEAD", "-I " + url("/a/c.htm"), {"HTTP/1.0 200 OK", "Content-Length: 1"}},
      {"a gzipped picture", "-i " + url("/x.svg.gz"), {"Content-Type: image/svg+xml", "Content-Encoding: gzip"}},
      {"a path of 260 characters", "-i " + url("/" + std::string(260, 'p')),
       {"HTTP/1.0 500 General Error", "Connection: close"}},
      {"the settings file", "-i " + url("/LumaviewTor.xml"), {"HTTP/1.0 404 Not Found"}},
      {"the log", "-i " + url("/LumaviewTor_log.txt"), {"HTTP/1.0 404 Not Found"}},
      {"the agent's log", "-i " + url("/%20agent.log"), {"HTTP/1.0 404 Not Found"}},
      {"the agent's relays", "-i " + url("/relays3.txt"), {"HTTP/1.0 404 Not Found"}},
      {"a step out", "-i --path-as-is " + url("/%2e%2e/index.html"), {"HTTP/1.0 404 Not Found"}},
      {"a LAN client", "-i --interface 127.0.0.2 " + url("/a/c.htm?lan"), {"HTTP/1.0 200 OK"}},
      {"a missing file keeps the connection",
       "-o /dev/null -o /dev/null -w '%{http_code} %{num_connects};' " + url("/missing.htm") + " " + url("/a/c.htm"),
       {"404 1;200 0;"}},
  };
  for (const Case& c : cases) {
    std::string out = curl(c.args);
    for (const std::string& text : c.contains) EXPECT_NE(out.find(text), std::string::npos) << c.name << ":\n" << out;
  }
  EXPECT_EQ(count(curl("-i " + url("/")), "Set-Cookie:"), 1);
  // A tab behind the method (no client sends one): the request line holds no
  // method, so nothing is served, and a HEAD never gets a body.
  for (const char* line : {"GET\t/a/c.htm HTTP/1.1\r\n\r\n", "HEAD\t/a/c.htm HTTP/1.1\r\n\r\n"}) {
    webtest::Client client(port_);
    ASSERT_TRUE(client.send(line));
    const std::string out = client.replyOrCut();
    EXPECT_NE(out.find("HTTP/1.0 501 Not Implemented"), std::string::npos) << line << out;
    EXPECT_TRUE(client.closedByServer()) << line;
  }
  std::string text = stopApp();
  EXPECT_NE(text.find("127.0.0.2 - GET /a/c.htm?lan HTTP/1.1"), std::string::npos) << text;
}

// True when the server answered the client (or closed on it).
bool answered(webtest::Client& client) {
  pollfd p{client.fd(), POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

// Clients a server that waited on them would hold every other client for: each
// kind starts its clients, may send one more request before each normal GET, and
// tells which of its requests the server answered already when the GET was.
class SlowClients {
 public:
  virtual ~SlowClients() = default;
  virtual void beforeGet() {}
  virtual std::string answeredBeforeTheGet() { return ""; }
  virtual void afterGet() {}
};

// Five clients that send their request a byte every half second and one that asks
// for a large file and reads nothing; each would hold the server for its whole
// deadline (about 10 s).
class DribblingHeads : public SlowClients {
 public:
  explicit DribblingHeads(uint16_t port) : reader_(port) {
    for (int i = 0; i < 5; ++i) {
      dribblers_.push_back(std::make_unique<webtest::Client>(port));
      EXPECT_TRUE(dribblers_.back()->send("GET /kb.html HTTP/1.1\r\n"));
    }
    reader_.setReceiveBuffer(4096);
    EXPECT_TRUE(reader_.send("GET /big.bin HTTP/1.1\r\n\r\n"));
    dribble_ = std::thread([this] {
      while (!done_) {
        for (auto& d : dribblers_) d->send("X");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  ~DribblingHeads() override {
    done_ = true;
    dribble_.join();
  }

 private:
  std::vector<std::unique_ptr<webtest::Client>> dribblers_;
  webtest::Client reader_;
  std::atomic<bool> done_{false};
  std::thread dribble_;
};

// With the start page on a server that takes the connection and never answers
// (the worker waits on it for the whole receive time-out of 60 s): an upload of
// 100 KB that comes a byte every half second, and before each GET a library call,
// which the waiting worker cannot take (it answers 500 after 2 s). Neither can be
// answered before the GET is.
class WorkerCallsAndUpload : public SlowClients {
 public:
  explicit WorkerCallsAndUpload(uint16_t port) : port_(port), upload_(port) {
    EXPECT_TRUE(upload_.send("POST /upload.bin HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n"));
    dribble_ = std::thread([this] {
      while (!done_) {
        upload_.send("u");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
      }
    });
  }
  ~WorkerCallsAndUpload() override {
    done_ = true;
    dribble_.join();
  }
  void beforeGet() override {
    const std::string body = "<body><n>Param_0</n><v>add</v><n>Param_2</n><v>2</v><n>Param_3</n><v>3</v></body>";
    call_ = std::make_unique<webtest::Client>(port_);
    EXPECT_TRUE(call_->send("POST /cgi-bin/LVLibService.cgi HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body));
    // Time for the server to take the call before the GET comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  std::string answeredBeforeTheGet() override {
    if (answered(*call_)) return "the library call";
    if (answered(upload_)) return "the upload";
    return "";
  }
  void afterGet() override {
    // Not taken in time: the hand-over's limit still answers 500.
    std::string reply = call_->reply(10);
    EXPECT_NE(reply.find("HTTP/1.0 500 General Error"), std::string::npos) << reply;
  }

 private:
  uint16_t port_;
  webtest::Client upload_;
  std::unique_ptr<webtest::Client> call_;
  std::atomic<bool> done_{false};
  std::thread dribble_;
};

// With the start page on this very server: clients that each ask for a file of
// 3 MB in the RAM disk (uploaded once the start page runs) and read nothing, and
// before each GET a library call that loads another page of the server (from a
// folder of its own), which the worker fetches into the RAM disk. A server that
// held one of the RAM disk's 16 handles for each transfer would leave the worker
// none: "File not found" for the page. One client more than there are handles:
// with more, the 20 connection slots would close the oldest of them (the ones
// holding handles) to make room for the worker's own requests.
class RamDiskDownloads : public SlowClients {
 public:
  static constexpr int kReaders = 17;
  RamDiskDownloads(uint16_t port, std::string log) : port_(port), log_(std::move(log)) {
    webtest::Client upload(port);
    const std::string body(3 << 20, 'r');
    EXPECT_TRUE(upload.send("POST /ram.bin HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) +
                            "\r\n\r\n" + body));
    const std::string stored = upload.reply(30);
    EXPECT_NE(stored.find("Done."), std::string::npos) << stored;
    for (int i = 0; i < kReaders; ++i) {
      readers_.push_back(std::make_unique<webtest::Client>(port));
      readers_.back()->setReceiveBuffer(4096);
      EXPECT_TRUE(readers_.back()->send("GET /ram.bin HTTP/1.1\r\n\r\n"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  void beforeGet() override {
    const std::string page = "http://127.0.0.1:" + std::to_string(port_) + "/site/P" + std::to_string(loads_) + ".html";
    const std::string body = "<body><n>Param_0</n><v>LoadURL</v><n>Param_2</n><v>" + page +
                             "</v><n>Param_3</n><v></v></body>";
    webtest::Client call(port_);
    EXPECT_TRUE(call.send("POST /cgi-bin/LVLibService.cgi HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body));
    const std::string result = call.reply(10);
    EXPECT_NE(result.find("<v>1</v>"), std::string::npos) << result;
  }
  void afterGet() override {
    const std::string page = "P" + std::to_string(loads_++) + ".teq";
    EXPECT_TRUE(e2e::waitForText(log_, "Page running: " + page, 30)) << lvtest::readFile(log_);
  }

 private:
  uint16_t port_;
  std::string log_;
  std::vector<std::unique_ptr<webtest::Client>> readers_;
  int loads_ = 0;
};

// While slow clients of each kind are under way, another client's GET of a 1 KB
// file is answered at once: before any of the slow requests, which a server that
// waited on them (or on the worker for them) would have answered first.
TEST_F(WebServer, SlowClientsHoldNoOtherClient) {
  enum class StartPage { Local, Silent, Here };
  struct Row {
    const char* name;
    StartPage startPage;
    std::function<std::unique_ptr<SlowClients>(uint16_t port)> start;
  };
  const Row rows[] = {
      {"dribbled heads and a reader that reads nothing", StartPage::Local,
       [](uint16_t port) { return std::make_unique<DribblingHeads>(port); }},
      {"library calls the worker cannot take and a dribbled upload", StartPage::Silent,
       [](uint16_t port) { return std::make_unique<WorkerCallsAndUpload>(port); }},
      {"unread downloads of a RAM-disk file while pages of the server load", StartPage::Here,
       [this](uint16_t port) {
         EXPECT_TRUE(waitRunning()) << logText();
         return std::make_unique<RamDiskDownloads>(port, log());
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    write("kb.html", std::string(1024, 'k'));
    write("big.bin", std::string(10 << 20, 'b'));
    // Pages the worker can only fetch from the server into the RAM disk: none of
    // that name lies in the program's own folder.
    for (int i = 0; i < 3; ++i) {
      const std::string page = "P" + std::to_string(i);
      write("site/" + page + ".html", e2e::appletPage(page));
      e2e::writeServedPage(app_.file("site"), page + ".teq", kPage);
    }
    Serving serving;
    int silent = -1;
    if (row.startPage == StartPage::Here) {
      serving.startPageHere = true;
      // The readers' transfers stay under way for the whole row.
      serving.more = "  <soc_sndtimeo_ms>60000</soc_sndtimeo_ms>\r\n";
    }
    if (row.startPage == StartPage::Silent) {
      const uint16_t silentPort = webtest::freePort();
      silent = webtest::holdPort(silentPort);
      ASSERT_GE(silent, 0);
      serving.startPage = "http://127.0.0.1:" + std::to_string(silentPort) + "/Start.html";
      serving.more = "  <soc_rcvtimeo_ms>60000</soc_rcvtimeo_ms>\r\n";
    }
    startServing(serving);
    ASSERT_TRUE(e2e::waitForText(log(), "WEB: Ready on port " + std::to_string(port_), 60)) << logText();
    if (silent >= 0) {
      // The worker has connected to the start page's server and waits for its answer.
      pollfd p{silent, POLLIN, 0};
      ASSERT_EQ(::poll(&p, 1, 60000), 1) << logText();
    }
    {
      std::unique_ptr<SlowClients> slow = row.start(port_);
      for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        slow->beforeGet();
        webtest::Client client(port_);
        client.send("GET /kb.html HTTP/1.1\r\n\r\n");
        // Well within the slow clients' deadlines, even on a loaded machine.
        std::string reply = client.reply(5);
        EXPECT_EQ(slow->answeredBeforeTheGet(), "");
        EXPECT_NE(reply.find("HTTP/1.0 200 OK"), std::string::npos) << reply;
        EXPECT_NE(reply.find(std::string(1024, 'k')), std::string::npos);
        slow->afterGet();
      }
    }
    stopApp();
    if (silent >= 0) ::close(silent);
  }
}

// A file viewer copies its source into the RAM disk ("_FV0") each cycle, and a
// client may download that copy. Clients that ask for it and read nothing keep
// the worker from no copy: the new source is served at once, and the readers
// still get the whole copy they began.
TEST_F(WebServer, UnreadDownloadsOfAFileTheWorkerRewritesHoldItNot) {
  constexpr const char* kViewerPage =
      "version 105\ndimension 640 400\nbackground #2050A0\nfont \"Liberation Sans\" 0 14\n"
      "painter FileViewerP 20 20 600 170\n  repaint 5 FILE:feed.txt\nend\n";
  std::string old;
  for (int i = 0; old.size() < (256 << 10); ++i) old += "old line " + std::to_string(i) + "\n";
  write("feed.txt", old);
  startServing(Serving{.page = kViewerPage, .more = "  <soc_sndtimeo_ms>60000</soc_sndtimeo_ms>\r\n"});
  ASSERT_TRUE(e2e::waitForText(log(), "WEB: Ready on port " + std::to_string(port_), 60)) << logText();
  ASSERT_TRUE(waitRunning()) << logText();
  auto served = [this] {
    webtest::Client client(port_);
    client.send("GET /_FV0 HTTP/1.1\r\n\r\n");
    std::string reply = client.reply(10);
    const size_t body = reply.find("\r\n\r\n");
    return body == std::string::npos ? std::string() : reply.substr(body + 4);
  };
  ASSERT_TRUE(webtest::waitUntil([&] { return served() == old; }, 30)) << logText();

  std::vector<std::unique_ptr<webtest::Client>> readers;
  for (int i = 0; i < 3; ++i) {
    readers.push_back(std::make_unique<webtest::Client>(port_));
    readers.back()->setReceiveBuffer(16384);
    ASSERT_TRUE(readers.back()->send("GET /_FV0 HTTP/1.1\r\n\r\n"));
  }
  // Each reader's copy has begun before the worker rewrites the file.
  for (const auto& reader : readers) {
    pollfd p{reader->fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
  }
  write("feed.new", "the new content\n");
  std::filesystem::rename(app_.file("feed.new"), app_.file("feed.txt"));
  std::string now;
  EXPECT_TRUE(webtest::waitUntil([&] { return (now = served()) == "the new content\n"; }, 10))
      << now.size() << " bytes: " << now.substr(0, 40);
  const std::string whole = readers.front()->reply(30);
  EXPECT_NE(whole.find("HTTP/1.0 200 OK"), std::string::npos) << whole.substr(0, 200);
  EXPECT_EQ(whole.size() - whole.find("\r\n\r\n") - 4, old.size());
  EXPECT_TRUE(whole.ends_with(old));
  readers.clear();

  // Nineteen clients, each asking for a copy of a tenth of the RAM disk the cycle
  // before the worker rewrites it, and reading nothing: together they would keep
  // the RAM disk twice over. What is kept for them stays within a share of it: the
  // worker's copies are written and served each time, an upload is still taken,
  // and a reader whose old copy was taken back is cut short, never sent another's
  // bytes.
  constexpr size_t kTenth = 8196 * 1024 / 10;  // of the default RAM disk
  std::vector<std::string> copies;
  for (int i = 0; i < 19; ++i) {
    std::string copy;
    for (int line = 0; copy.size() < kTenth; ++line)
      copy += "copy " + std::to_string(i) + " line " + std::to_string(line) + "\n";
    write("feed.new", copy);
    std::filesystem::rename(app_.file("feed.new"), app_.file("feed.txt"));
    ASSERT_TRUE(webtest::waitUntil([&] { return (now = served()) == copy; }, 10))
        << i << ": " << now.size() << " bytes: " << now.substr(0, 40) << "\n" << logText();
    copies.push_back(copy);
    readers.push_back(std::make_unique<webtest::Client>(port_));
    ASSERT_TRUE(readers.back()->send("GET /_FV0 HTTP/1.1\r\n\r\n"));
    // Its transfer has begun before the copy changes again.
    pollfd p{readers.back()->fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1) << i;
  }
  EXPECT_EQ(served(), copies.back());
  {
    webtest::Client upload(port_);
    upload.send("POST /up.txt HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello");
    const std::string stored = upload.reply(10);
    EXPECT_NE(stored.find("Done."), std::string::npos) << stored;
  }
  for (size_t i = 0; i < readers.size(); ++i) {
    const std::string got = readers[i]->replyOrCut(30);
    const size_t head = got.find("\r\n\r\n");
    ASSERT_NE(head, std::string::npos) << i;
    const std::string body = got.substr(head + 4);
    EXPECT_EQ(copies[i].compare(0, body.size(), body), 0) << i << ": not its own copy";
    if (i + 1 == readers.size()) {
      EXPECT_EQ(body.size(), copies[i].size()) << "the latest old copy is kept";
    }
  }
  const std::string text = stopApp();
  EXPECT_EQ(text.find("Out of memory in Ramdisk"), std::string::npos) << text;
}

// A worker that the start page's load holds (its server takes the connection and
// never answers) keeps no client waiting when the Web menu starts the server: a
// server that waited for the worker at its start would answer only once its 2 s
// hand-over limit ran out. The argument slots the start clears stay a client's
// once it writes them.
TEST_F(WebServer, AWorkerHeldAtTheStartHoldsNoClient) {
  write("kb.html", std::string(1024, 'k'));
  e2e::VirtualScreen screen;
  ASSERT_TRUE(screen.start()) << "Xvfb did not start";
  const uint16_t silentPort = webtest::freePort();
  const int silent = webtest::holdPort(silentPort);
  ASSERT_GE(silent, 0);
  Serving serving{.display = screen.display, .enabled = false};
  serving.startPage = "http://127.0.0.1:" + std::to_string(silentPort) + "/Start.html";
  serving.more = "  <soc_rcvtimeo_ms>60000</soc_rcvtimeo_ms>\r\n";
  startServing(serving);
  // The worker has connected to the start page's server and waits for its answer.
  pollfd p{silent, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 60000), 1) << logText();
  ASSERT_TRUE(screen.xdotool({"search", "--sync", "--class", "lumaview", "windowfocus", "--sync"}));
  ASSERT_TRUE(screen.xdotool({"key", "alt+w"}));
  ASSERT_TRUE(screen.xdotool({"key", "s"}));
  ASSERT_TRUE(e2e::waitForText(log(), "WEB: Ready on port " + std::to_string(port_), 60)) << logText();

  webtest::Client client(port_);
  client.send("GET /kb.html HTTP/1.1\r\n\r\n");
  const std::string reply = client.reply(1);
  EXPECT_NE(reply.find("HTTP/1.0 200 OK"), std::string::npos) << reply;
  // Slots written while the worker waits on its socket, where it serves variable
  // accesses, come after the start's clearing: the call finds them.
  for (const char* slot : {"Param_0+add", "Param_2+2", "Param_3+3"}) {
    webtest::Client writer(port_);
    writer.send(std::string("GET /cgi-bin/writeVal.exe?") + slot + " HTTP/1.1\r\n\r\n");
    EXPECT_NE(writer.reply(5).find("200 OK"), std::string::npos) << slot;
  }
  // The start page fails now, and the worker takes the call between its tries.
  ::close(silent);
  webtest::Client call(port_);
  call.send("POST /cgi-bin/LVLibService.cgi HTTP/1.1\r\nHost: x\r\nContent-Length: 13\r\n\r\n<body></body>");
  const std::string result = call.reply(10);
  EXPECT_NE(result.find("<v>5</v>"), std::string::npos) << result;
  // The menu's "started" box.
  ASSERT_TRUE(screen.xdotool({"key", "Return"}));
  stopApp();
}

// Twelve clients keep the server busy with every kind of request (files, variable
// accesses, library calls, ILR, uploads small and large) when the program is told to
// end: it ends its server's thread before it takes down the state that thread serves
// from, and in the ThreadSanitizer tree no race is reported on the way.
class WebServerThreads : public WebServer {
 protected:
  // Qt's X connection and GLib report races of their own threads in the ThreadSanitizer
  // tree (see the README): only reports in the program's own code count, and the exit
  // status the tool gives for the others.
  void expectNoRaceOfTheProgram(int status) {
    const std::string errors = lvtest::readFile(app_.file("stderr.txt"));
    EXPECT_EQ(status, errors.find("ThreadSanitizer: reported") != std::string::npos ? 66 : 0) << logText();
    EXPECT_EQ(e2e::programRaceReports(errors), "");
  }
};

TEST_F(WebServerThreads, TheExitEndsTheServerWhileTwelveClientsAreServed) {
  write("kb.html", std::string(1024, 'k'));
  // -v copies the log's and the console's lines to standard output.
  startServing(Serving{.args = {"-v"}});
  ASSERT_TRUE(e2e::waitForText(log(), "WEB: Ready on port " + std::to_string(port_), 60)) << logText();
  ASSERT_TRUE(waitRunning()) << logText();
  auto post = [](const std::string& target, const std::string& body) {
    return "POST " + target + " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
  };
  const std::vector<std::string> requests = {
      "GET /kb.html HTTP/1.1\r\n\r\n",
      "GET /cgi-bin/readVal.exe?LV_DisableTouch HTTP/1.1\r\n\r\n",
      "GET /cgi-bin/writeVal.exe?Param_1+7 HTTP/1.1\r\n\r\n",
      post("/cgi-bin/LVLibService.cgi",
           "<body><n>Param_0</n><v>add</v><n>Param_2</n><v>2</v><n>Param_3</n><v>3</v></body>"),
      post("/cgi-bin/ILRReadValues.exe", "<body><i><n>LV_DisableTouch</n></i></body>"),
      post("/small.txt", "small"),
      post("/large.bin", std::string(100000, 'l')),
  };
  std::atomic<bool> done{false};
  std::atomic<int> replies{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 12; ++i)
    clients.emplace_back([&, i] {
      for (size_t n = static_cast<size_t>(i); !done; ++n) {
        webtest::Client client(port_);
        if (!client.connected() || !client.send(requests[n % requests.size()])) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
          continue;
        }
        if (!client.reply(5).empty()) ++replies;
      }
    });
  // Every kind under way, then the end while they go on.
  EXPECT_TRUE(webtest::waitUntil([&] { return replies >= 100; }, 60)) << replies;
  kill(child_.pid, SIGTERM);
  const int status = child_.wait(30);
  done = true;
  for (std::thread& t : clients) t.join();
  expectNoRaceOfTheProgram(status);
  const std::string out = lvtest::readFile(app_.file("stdout.txt"));
  EXPECT_NE(out.find("WEB: Exited"), std::string::npos) << "the server's thread ended first:\n" << out;
}

TEST_F(WebServer, ChromiumLoadsAPageWithItsPictureStyleScriptAndFolder) {
  LV_REQUIRE_PEER(lvtest::programOnPath("chromium"), "chromium is not installed", "chromium");
  write("index.html",
        "<!DOCTYPE html><html><head><link rel=\"stylesheet\" href=\"style.css\"></head><body>\n"
        "<img id=\"img\" src=\"pic.gif\">\n<p id=\"image\">image missing</p><p id=\"css\">css missing</p>\n"
        "<p id=\"folder\">folder missing</p><p id=\"script\">script missing</p>\n"
        "<script src=\"app.js\"></script></body></html>\n");
  write("style.css", "#css { color: rgb(1, 2, 3); }\n");
  write("pic.gif", std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00\xFF\xFF\xFF\x00\x00\x00!\xF9\x04\x01\x00\x00\x00\x00,"
                               "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
                               43));
  write("sub/index.html", "sub index");
  write("app.js",
        "var css = document.getElementById('css');\n"
        "if (getComputedStyle(css).color == 'rgb(1, 2, 3)') css.textContent = 'css loaded';\n"
        "var x = new XMLHttpRequest(); x.open('GET', 'sub', false); x.send();\n"
        "if (x.status == 200 && x.responseText.indexOf('sub index') >= 0 && /\\/sub\\/$/.test(x.responseURL))\n"
        "  document.getElementById('folder').textContent = 'folder loaded';\n"
        "document.getElementById('script').textContent = 'script loaded';\n"
        "window.addEventListener('load', function () {\n"
        "  var i = document.getElementById('img');\n"
        "  if (i.complete && i.naturalWidth == 1) document.getElementById('image').textContent = 'image loaded';\n"
        "});\n");
  startServing();
  ASSERT_TRUE(e2e::waitForText(log(), "WEB: Ready on port " + std::to_string(port_), 60)) << logText();
  lvtest::TempDir profile;
  std::string dom = lvtest::commandOutput("timeout 60 chromium --headless --no-sandbox --disable-gpu --no-first-run --user-data-dir=" +
                        profile.path() + " --virtual-time-budget=5000 --dump-dom " + url("/") + " 2>/dev/null");
  for (const char* mark : {"image loaded", "css loaded", "folder loaded", "script loaded"})
    EXPECT_NE(dom.find(mark), std::string::npos) << mark << " in:\n" << dom;
}

TEST_F(WebServer, TheMenuSaysSoWhenThePortIsTaken) {
  e2e::VirtualScreen screen;
  ASSERT_TRUE(screen.start()) << "Xvfb did not start";
  startServing(screen.display, false);
  int holder = webtest::holdPort(port_);
  ASSERT_GE(holder, 0);
  ASSERT_TRUE(waitRunning()) << logText();
  ASSERT_TRUE(screen.xdotool({"search", "--sync", "--class", "lumaview", "windowfocus", "--sync"}));
  ASSERT_TRUE(screen.xdotool({"key", "alt+w"}));
  ASSERT_TRUE(screen.xdotool({"key", "s"}));
  // The error box over the window (the window that has the focus), compared up to
  // the port number, which changes.
  ::testing::AssertionResult shown = ::testing::AssertionFailure() << "no box";
  for (int i = 0; i < 40 && !shown; ++i) {
    usleep(250000);
    std::string geometry = lvtest::commandOutput("DISPLAY=" + screen.display + " xdotool getwindowfocus getwindowgeometry --shell");
    int x = 0, y = 0, w = 0, h = 0;
    for (const char* key : {"X=", "Y=", "WIDTH=", "HEIGHT="}) {
      size_t at = geometry.find(std::string("\n") + key);
      int value = at == std::string::npos ? 0 : std::atoi(geometry.c_str() + at + 1 + std::strlen(key));
      (key[0] == 'X' ? x : key[0] == 'Y' ? y : key[0] == 'W' ? w : h) = value;
    }
    if (w == 0 || w >= 600) continue;  // still the main window
    QImage shot = e2e::captureScreen(screen, app_.file("screen.png"));
    if (!shot.isNull())
      shown = lvtest::matchesReference(shot.copy(x, y, 237, h), "tests/data/e2e/web_start_failed.png",
                                       "web_start_failed_actual", {.channel = 8, .share = 0.002});
  }
  EXPECT_TRUE(shown) << logText();
  ASSERT_TRUE(screen.xdotool({"key", "Return"}));
  ::close(holder);
  std::string text = stopApp();
  EXPECT_NE(text.find("WEB: ServerConnectTask: EXIT !"), std::string::npos) << text;
}

// The start page's server is gone: the worker tries it again and again, and loads
// the settings again between its tries, while clients keep the web server busy. The
// settings the server reads meanwhile are never written under it, and in the
// ThreadSanitizer tree no race is reported.
TEST_F(WebServerThreads, AStartPageThatKeepsFailingWhileClientsAreServed) {
  write("kb.html", std::string(1024, 'k'));
  // The server logs nothing of its requests.
  Serving serving{.debugLevel = 0};
  serving.startPage = "http://127.0.0.1:" + std::to_string(webtest::freePort()) + "/Start.html";
  startServing(serving);
  ASSERT_TRUE(e2e::waitForText(log(), "WEB: Ready on port " + std::to_string(port_), 60)) << logText();
  std::atomic<bool> done{false};
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  // Each client keeps its connection, so that the log is not filled with closes.
  for (int i = 0; i < 4; ++i)
    clients.emplace_back([&] {
      while (!done) {
        webtest::Client client(port_);
        while (!done && client.send("GET /kb.html HTTP/1.1\r\n\r\n") &&
               client.reply(5).find("200 OK") != std::string::npos)
          ++answered;
      }
    });
  // Each try starts a page run.
  auto tries = [&] {
    const std::string text = lvtest::readFile(log());
    int n = 0;
    for (size_t at = text.find("DefaultStart:"); at != std::string::npos; at = text.find("DefaultStart:", at + 1)) ++n;
    return n;
  };
  EXPECT_TRUE(webtest::waitUntil([&] { return tries() >= 3; }, 60)) << logText();
  done = true;
  for (std::thread& t : clients) t.join();
  EXPECT_GT(answered, 0);
  kill(child_.pid, SIGTERM);
  expectNoRaceOfTheProgram(child_.wait(30));
}

// View > Fit to Window on a window larger than the page: the page fills the window,
// and a second click gives it back its own size. The clicks (and the zoom keys) come
// while clients keep the worker loading pages by LoadTEQ; the window only hands them
// to the worker, so in the ThreadSanitizer tree no race is reported.
TEST_F(WebServerThreads, FitToWindowWhileClientsLoadPages) {
  e2e::VirtualScreen screen;
  ASSERT_TRUE(screen.start()) << "Xvfb did not start";
  // The same background on both pages: whichever shows, the fit shows alike.
  e2e::writePage(app_, "Second.teq",
                 "version 105\ndimension 640 400\nbackground #2050A0\ninterior on\ninterior-color #C02020\n"
                 "painter XRectangleP 10 10 50 40\nend\n");
  startServing(Serving{.display = screen.display, .debugLevel = 0});
  ASSERT_TRUE(waitRunning()) << logText();
  ASSERT_TRUE(screen.xdotool({"search", "--sync", "--class", "lumaview", "windowfocus", "--sync"}));
  // A point of the window right of and below the page at its own size.
  auto pageColourFar = [&](bool wanted) {
    for (int i = 0; i < 80; ++i) {
      QImage shot = e2e::captureScreen(screen, app_.file("screen.png"));
      const QRgb at = shot.isNull() ? 0 : shot.pixel(900, 600);
      const bool background = std::abs(qRed(at) - 0x20) < 16 && std::abs(qGreen(at) - 0x50) < 16 &&
                              std::abs(qBlue(at) - 0xA0) < 16;
      if (!shot.isNull() && background == wanted) return true;
      usleep(250000);
    }
    return false;
  };
  // The program's mapped windows: its own, and a menu's while one is open.
  auto windows = [&] {
    return count(lvtest::commandOutput("DISPLAY=" + screen.display + " xdotool search --onlyvisible --class lumaview 2>/dev/null"), "\n");
  };
  // The menu's key once the menu is open to take it; the next keys once it is closed.
  auto fitToWindow = [&] {
    return screen.xdotool({"key", "alt+v"}) && webtest::waitUntil([&] { return windows() > 1; }, 30) &&
           screen.xdotool({"key", "w"}) && webtest::waitUntil([&] { return windows() == 1; }, 30);
  };
  auto enlarge = [&] {
    return screen.xdotool({"search", "--sync", "--class", "lumaview", "windowsize", "--sync", "1000", "740"});
  };
  ASSERT_TRUE(enlarge());
  ASSERT_TRUE(pageColourFar(false)) << "the page at its own size\n" << logText();
  ASSERT_TRUE(fitToWindow());
  EXPECT_TRUE(pageColourFar(true)) << "the page fitted\n" << logText();
  // Back at its own size, the page sizes the window to itself again.
  ASSERT_TRUE(fitToWindow());
  EXPECT_TRUE(pageColourFar(false)) << "the page at its own size again\n" << logText();

  std::atomic<bool> done{false};
  std::atomic<int> loads{0};
  std::vector<std::thread> clients;
  for (const char* page : {"Second.teq", "Panel.teq"})
    clients.emplace_back([&, page] {
      const std::string body =
          std::string("<body><n>Param_0</n><v>LoadTEQ</v><n>Param_2</n><v>") + page + "</v></body>";
      while (!done) {
        webtest::Client client(port_);
        if (client.send("POST /cgi-bin/LVLibService.cgi HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body) &&
            !client.reply(5).empty())
          ++loads;
      }
    });
  EXPECT_TRUE(webtest::waitUntil([&] { return loads >= 4; }, 60)) << logText();
  // An odd count: the page ends fitted. The Shift zoom keys among the first clicks
  // (in and out again) also change the scale the pages are read at.
  for (int i = 0; i < 9; ++i) {
    EXPECT_TRUE(fitToWindow());
    if (i < 2) {
      EXPECT_TRUE(screen.xdotool({"key", i == 0 ? "shift+plus" : "shift+minus"}));
    }
  }
  done = true;
  for (std::thread& t : clients) t.join();
  ASSERT_TRUE(enlarge());
  EXPECT_TRUE(pageColourFar(true)) << "the page fitted after the loads\n" << logText();
  kill(child_.pid, SIGTERM);
  expectNoRaceOfTheProgram(child_.wait(30));
}

// The log's lines, split at line feeds.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// What a client puts into its request stays inside the line the server logs for it:
// line ends and terminal controls are escaped, a long path is cut. Each case sits
// between two plain requests, whose lines mark where it begins and ends; it must
// take as many lines as a plain request does (one refused adds its close).
TEST_F(WebServer, EachRequestPathWritesOneLogLine) {
  startServing("", true, -1);
  ASSERT_TRUE(e2e::waitForText(log(), "WEB: Ready on port " + std::to_string(port_), 60)) << logText();
  // The page's own start lines must not fall between two marks.
  ASSERT_TRUE(e2e::waitForText(log(), "Page running: Panel.teq", 60)) << logText();
  const std::string forged = "%0d%0aWEB%20Started%20on%20IP%20address%2010.9.9.9%0d%0aOperator%20logged%20out";
  struct Case {
    const char* name;
    std::string path;
    size_t more = 0;  // lines besides the request's: a refused one's close
  } const cases[] = {
      {"a plain path", "/plain"},
      {"CR LF", "/crlf" + forged},
      {"LF", "/lf%0a[01.01.2024%2000:00:00]%20Operator%20logged%20out"},
      {"CR", "/cr%0dWEB%20Ready"},
      {"ESC", "/esc%1b%5b2J%1b%5d0;title%07"},
      {"10 KB", "/long" + std::string(10240, 'p'), 1},
  };
  int n = 0;
  auto mark = [&] { curl("-g -o /dev/null " + url("/mark-" + std::to_string(n++))); };
  mark();
  for (const Case& c : cases) {
    curl("-g -o /dev/null " + url(c.path));
    mark();
  }
  const std::string text = stopApp();
  const std::vector<std::string> all = lines(text);
  auto markLine = [&](size_t i) {
    const std::string tail = "Not Found, mark-" + std::to_string(i);
    for (size_t k = 0; k < all.size(); ++k)
      if (all[k].size() >= tail.size() && all[k].compare(all[k].size() - tail.size(), tail.size(), tail) == 0) return k;
    return all.size();
  };
  const size_t plain = markLine(1) - markLine(0);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    size_t before = markLine(i), after = markLine(i + 1);
    ASSERT_LT(after, all.size()) << text;
    EXPECT_EQ(after - before, plain + cases[i].more) << "as many lines as a plain request:\n" << text;
    for (size_t k = before + 1; k < after; ++k) EXPECT_LT(all[k].size(), 400u) << all[k];
  }
  EXPECT_EQ(text.find('\r'), std::string::npos) << "no raw carriage return";
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << "no raw escape";
  EXPECT_EQ(text.find('\x07'), std::string::npos) << "no raw bell";
  for (const std::string& line : all) {
    EXPECT_NE(line.rfind("WEB Started", 0), 0u) << line;
    EXPECT_NE(line.rfind("Operator logged out", 0), 0u) << line;
    EXPECT_NE(line.rfind("[01.01.2024", 0), 0u) << line;
  }
}

// The writeVal trace is written before the access check: a client without a login
// still cannot put a line of its own, time prefix and all, into the log. A written
// password shows in no line (the request line, the path, the trace, a refusal),
// however the write is spelled.
TEST_F(WebServer, TheWriteValTraceKeepsClientTextOnItsLine) {
  startServing();
  ASSERT_TRUE(e2e::waitForText(log(), "WEB: Ready on port " + std::to_string(port_), 60)) << logText();
  const std::string forged = "%0d%0a[01.01.2024%2000:00:00]%20Operator%20logged%20out";
  curl("-g -o /dev/null --interface 127.0.0.2 " + url("/cgi-bin/writeVal.exe?Param_0" + forged + "+x" + forged));
  const std::string secret = "hunter2-secret";
  for (const std::string& args :
       {url("/cgi-bin/writeVal.exe?Pin_pass+" + secret), url("/cgi-bin/writeVal.cgi?Pin_pass=" + secret),
        url("/cgi-bin/WRITEVAL.EXE?Pin%5Fpass+" + secret + "+more"), url("/cgi-bin/writeVal.exe?LV_AUTH.user+" + secret),
        "--interface 127.0.0.2 " + url("/cgi-bin/writeVal.exe?Station.pwd+" + secret),
        "--data-binary 'Pin_pass+" + secret + "' " + url("/cgi-bin/writeVal.exe"),
        "--data-binary 'Pin_pass=" + secret + "' " + url("/cgi-bin/writeVal.cgi")})
    curl("-g -o /dev/null " + args);
  curl("-g -o /dev/null " + url("/cgi-bin/writeVal.exe?Param_1+shown"));
  const std::string text = stopApp();
  EXPECT_EQ(text.find(secret), std::string::npos) << text;
  EXPECT_NE(text.find(" writeVal:Pin_pass = \"***\""), std::string::npos) << text;
  EXPECT_NE(text.find(" writeVal:Param_1 = \"shown\""), std::string::npos) << "other values stay in the trace";
  EXPECT_NE(text.find(" writeVal:Param_0\\x0D\\x0A[01.01.2024 00:00:00] Operator logged out = \"x\\x0D\\x0A[01.01.2024"),
            std::string::npos)
      << text;
  for (const std::string& line : lines(text)) EXPECT_NE(line.rfind("[01.01.2024", 0), 0u) << line;
  EXPECT_EQ(text.find('\r'), std::string::npos);
}

}  // namespace
