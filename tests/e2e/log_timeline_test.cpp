// The real program's log as a record in time, for months: pages visited in turn
// each have their line when they start, no web client can fill the log or keep a
// failed login out of it, ordinary operation hardly grows it, and past its size it
// is begun anew, never stopped.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <deque>
#include <memory>

#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <regex>

#include "core/log.h"
#include "net/corva_sim.h"
#include "one_page_app.h"
#include "remote/rfb_peer.h"
#include "remote/web_client.h"
#include "screen_support.h"

namespace {


bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// The log's lines that hold `what`, counts of repeats aside.
std::vector<std::string> linesWith(const std::string& text, const std::string& what) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    if (has(line, what) && !has(line, " ... repeated ")) out.push_back(line);
    at = end + 1;
  }
  return out;
}

class LogTimeline : public e2e::OnePageApp {
 protected:
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::string curl(const std::string& args) { return lvtest::commandOutput("curl -s -i --max-time 10 " + args + " 2>&1"); }
  std::string serverSettings(int httpdDebugLevel = 2) {
    port_ = webtest::freePort();
    return "  <httpd_enabled>1</httpd_enabled>\r\n  <http_port>" + std::to_string(port_) +
           "</http_port>\r\n  <httpd_debug_level>" + std::to_string(httpdDebugLevel) + "</httpd_debug_level>\r\n";
  }
  // A request on a connection of its own from `from`; answers the reply.
  std::string request(const char* from, const std::string& text) {
    webtest::Client client(port_, 4, from);
    if (!client.connected() || !client.send(text)) return "";
    return client.replyOrCut(10);
  }

  // The user "op" with the password "s3cret" may change values from other hosts.
  void writeUsers() {
    const std::string folder = app_.path() + "/config/Corvane/Lumaview";
    std::filesystem::create_directories(folder);
    const std::string htdigest = "printf 's3cret\\ns3cret\\n' | setsid -w htdigest -c '" + folder +
                                 "/WebUsers.htdigest' Panel op >/dev/null 2>&1";
    ASSERT_EQ(std::system(htdigest.c_str()), 0);
  }
  // An Authorization line of the user "op" whose answer is wrong.
  static std::string wrongLogin(const std::string& path) {
    return "Authorization: Digest username=\"op\", realm=\"Panel\", nonce=\"00\", uri=\"" + path +
           "\", response=\"0123456789abcdef0123456789abcdef\", qop=auth, nc=00000001, cnonce=\"c\"\r\n";
  }
  static std::string wrongLoginLine(const std::string& from, const std::string& path) {
    return "WEB: " + from + " may not change anything (401, wrong user or password): " + path + "\n";
  }

  // `count` connections from the addresses in turn. Each connection past the 20 slots
  // takes the slot of one held longest; waiting for that keeps the connections within
  // what the server's backlog holds.
  void takeSlots(const std::vector<std::string>& from, int count) {
    std::deque<std::unique_ptr<webtest::Client>> open;
    for (int i = 0; i < count; ++i) {
      open.push_back(std::make_unique<webtest::Client>(port_, 4, from[i % from.size()].c_str()));
      ASSERT_TRUE(open.back()->connected()) << i;
      if (open.size() <= 20) continue;
      auto closed = [&] {
        const size_t before = open.size();
        std::erase_if(open, [](const auto& client) {
          pollfd p{client->fd(), POLLIN, 0};
          char byte;
          return ::poll(&p, 1, 0) > 0 && ::recv(client->fd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
        });
        return open.size() < before;
      };
      ASSERT_TRUE(webtest::waitUntil(closed, 30)) << i;
    }
  }

  uint16_t port_ = 0;
};

// The demo with its web server: pages asked for in turn (A, B, A) each have their
// "Page running" line when they start, in the order they ran.
TEST_F(LogTimeline, PagesVisitedInTurnAreEachLoggedAtTheirTime) {
  e2e::makeDemoApp(app_, serverSettings());
  startApp();
  ASSERT_TRUE(e2e::waitForText(log(), "WEB: Ready on port " + std::to_string(port_), 60)) << logText();
  ASSERT_TRUE(e2e::waitForText(log(), "Page running: Demo0.teq", 60)) << logText();
  const char* visits[] = {"Demo1", "Demo2", "Demo1"};
  int demo1 = 0, demo2 = 0;
  for (const char* page : visits) {
    (std::string(page) == "Demo1" ? demo1 : demo2)++;
    const std::string body = std::string("<body><n>Param_0</n><v>LoadTEQ</v><n>Param_2</n><v>") + page + "</v></body>";
    EXPECT_TRUE(has(curl("--data-binary '" + body + "' " + url("/cgi-bin/LVLibService.cgi")), "200 OK")) << page;
    // The page's own line, not a count told later.
    ASSERT_TRUE(webtest::waitUntil(
        [&] {
          const std::string text = lvtest::readFile(log());
          return static_cast<int>(linesWith(text, "Page running: Demo1.teq").size()) == demo1 &&
                 static_cast<int>(linesWith(text, "Page running: Demo2.teq").size()) == demo2;
        },
        60))
        << page << " ran and its line is written\n"
        << logText();
  }
  const std::vector<std::string> running = linesWith(stopApp(), "Page running: Demo");
  ASSERT_GE(running.size(), 4u);
  const std::vector<std::string> last(running.end() - 3, running.end());
  EXPECT_TRUE(has(last[0], "Demo1.teq") && has(last[1], "Demo2.teq") && has(last[2], "Demo1.teq"))
      << last[0] << "\n" << last[1] << "\n" << last[2];
}

// One host floods the server with wrong logins and uploads under ever new names;
// the log stays alive, each refusal has its line (the generations bound the size), and
// another host's failed login has its line. The challenge that comes first in every
// Digest exchange is no refusal and writes no line.
TEST_F(LogTimeline, AFloodFromOneHostHidesNoOtherHostsLogin) {
  writeApp("version 105\ndimension 640 400\nbackground #2050A0\n", serverSettings());
  writeUsers();
  startApp();
  ASSERT_TRUE(e2e::waitForText(log(), "WEB: Ready on port " + std::to_string(port_), 60)) << logText();
  ASSERT_TRUE(waitRunning()) << logText();
  int refused = 0, uploadsRefused = 0;
  for (int i = 0; i < 13000; ++i) {
    const std::string name = "N" + std::to_string(i);
    const bool upload = i % 5 == 4;
    const std::string path = upload ? "/up" + name + ".bin" : "/cgi-bin/writeVal.exe?" + name + "+1";
    const std::string login = i % 2 == 0 ? wrongLogin(path) : "";
    const std::string reply =
        upload ? request("127.0.0.2", "POST " + path + " HTTP/1.0\r\n" + login + "Content-Type: multipart/form-data; "
                                      "boundary=b\r\nContent-Length: 4\r\n\r\n--b\n")
               : request("127.0.0.2", "GET " + path + " HTTP/1.0\r\n" + login + "\r\n");
    ASSERT_FALSE(reply.empty()) << i;
    if (has(reply, " 401 ")) ++(upload ? uploadsRefused : refused);
  }
  EXPECT_EQ(refused, 10400);
  EXPECT_EQ(uploadsRefused, 2600) << "a client that may not change anything is refused an upload as such";
  EXPECT_TRUE(has(curl("--interface 127.0.0.7 --digest -u op:wrong " + url("/cgi-bin/writeVal.exe?Param_0+x")),
                  " 401 "));
  // This machine may upload; the service is off, and says so.
  curl("-F f=@" + log() + " " + url("/local.bin"));
  const std::string text = stopApp();
  EXPECT_FALSE(has(text, "STOP LOGGER")) << text.substr(0, 3000);
  EXPECT_TRUE(has(text, "WEB: 127.0.0.7 may not change anything (401, wrong user or password): "
                        "/cgi-bin/writeVal.exe?Param_0+x"))
      << text.substr(text.size() > 6000 ? text.size() - 6000 : 0);
  EXPECT_TRUE(has(text, "WEB: 127.0.0.2 may not change anything (401, wrong user or password): "
                        "/cgi-bin/writeVal.exe?N0+1"));
  EXPECT_FALSE(has(text, "no credentials")) << "a challenge is no refusal";
  EXPECT_FALSE(has(text, "failed login")) << "each refusal is written, never only counted";
  EXPECT_FALSE(has(text, "File upload service [upN")) << "a refused upload names no path";
  EXPECT_TRUE(has(text, "File upload service [local.bin] is not enabled!"));
  EXPECT_LE(text.size(), static_cast<size_t>(LOG_MAX_FILE_SIZE) + 400) << "bounded by its generations";
}

// A start page whose page file is missing is started again every few seconds, each
// time with its whole start (some twenty lines), each start written at its time. When the
// page file comes, the start that works writes what is new of it, up to its page
// running, as lines of its own: none of them goes into a count of the page's lines.
TEST_F(LogTimeline, AStartPageThatKeepsFailingIsCountedAndTheStartThatWorksWritten) {
  writeApp("version 105\ndimension 640 400\nbackground #2050A0\n");
  std::filesystem::rename(app_.file("Panel.teq"), app_.file("Panel.later"));
  startApp();
  ASSERT_TRUE(webtest::waitUntil(
      [&] { return lvtest::timesLogged(lvtest::readFile(log()), "Critical error: empty heap1 (Panel.teq)!") >= 2; }, 150))
      << logText();
  std::filesystem::rename(app_.file("Panel.later"), app_.file("Panel.teq"));
  ASSERT_TRUE(waitRunning()) << logText();
  const std::string text = stopApp();
  EXPECT_TRUE(has(text, "Error 1: File not found: Panel.teq")) << "the first start is written whole";
  const size_t size = text.find("] TEQ size: 640 x 400\n"), running = text.find("] Page running: Panel.teq");
  EXPECT_NE(size, std::string::npos) << text;
  EXPECT_LT(size, running) << text;
  EXPECT_FALSE(has(text, "more lines from page")) << text;
}

// A script that makes a new Digest handshake for every write (curl called per
// write) writes a hundred values; its later typo is in the log, told as a failed
// login, and none of its handshakes is written as a refusal.
TEST_F(LogTimeline, AHandshakePerWriteClientLeavesItsTypoInTheLog) {
  writeApp("version 105\ndimension 640 400\nbackground #2050A0\n", serverSettings(0));
  writeUsers();
  startApp();
  ASSERT_TRUE(e2e::waitForText(log(), "WEB: Ready on port " + std::to_string(port_), 60)) << logText();
  ASSERT_TRUE(waitRunning()) << logText();
  for (int i = 0; i < 100; ++i)
    ASSERT_TRUE(has(curl("--interface 127.0.0.3 --digest -u op:s3cret " +
                         url("/cgi-bin/writeVal.exe?Param_" + std::to_string(i) + "+" + std::to_string(i))),
                    " 200 "))
        << i;
  EXPECT_TRUE(has(curl("--interface 127.0.0.3 --digest -u op:s3cre " + url("/cgi-bin/writeVal.exe?Param_0+typo")),
                  " 401 "));
  const std::string text = stopApp();
  EXPECT_TRUE(has(text, wrongLoginLine("127.0.0.3", "/cgi-bin/writeVal.exe?Param_0+typo"))) << text;
  EXPECT_FALSE(has(text, "may not change anything (401, no credentials)")) << text;
  EXPECT_FALSE(has(text, "from client 127.0.0.3 not logged")) << text;
}

// Whatever other clients do, a failed login is in the log with its verdict and its
// address: written, or counted in a line that says what it was and from where.
TEST_F(LogTimeline, AFailedLoginIsInTheLogWhateverOthersDo) {
  writeApp("version 105\ndimension 640 400\nbackground #2050A0\n", serverSettings());
  writeUsers();
  startApp();
  ASSERT_TRUE(e2e::waitForText(log(), "WEB: Ready on port " + std::to_string(port_), 60)) << logText();
  ASSERT_TRUE(waitRunning()) << logText();
  auto missing = [&](const std::string& from, int n) {
    for (int i = 0; i < n; ++i)
      ASSERT_TRUE(has(request(from.c_str(), "GET /missing" + std::to_string(i) + ".htm HTTP/1.0\r\n\r\n"), " 404 "));
  };
  auto typo = [&](const std::string& from, const std::string& value) {
    const std::string path = "/cgi-bin/writeVal.exe?Param_0+" + value;
    ASSERT_TRUE(has(request(from.c_str(), "GET " + path + " HTTP/1.0\r\n" + wrongLogin(path) + "\r\n"), " 401 "));
  };
  struct Case {
    const char* name;
    const char* victim;
    std::function<void()> others;
  } const cases[] = {
      {"65 addresses take the 64 places", "127.0.1.66",
       [&] {
         for (int host = 0; host < 65; ++host) missing("127.0.1." + std::to_string(host), 10);
       }},
      {"five addresses send 80 wrong logins each", "127.0.2.6",
       [&] {
         for (int host = 0; host < 5; ++host)
           for (int i = 0; i < 80; ++i) typo("127.0.2." + std::to_string(host), "f" + std::to_string(i));
         missing("127.0.2.6", 7);
       }},
      {"one user behind the same address asks for 61 missing files", "127.0.3.1",
       [&] { missing("127.0.3.1", 61); }},
      {"7,000 connections of one address each take a slot", "127.0.4.2", [&] { takeSlots({"127.0.4.1"}, 7000); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.others();
    typo(c.victim, "a");
    typo(c.victim, "b");
  }
  const std::string text = stopApp();
  EXPECT_FALSE(has(text, "STOP LOGGER"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* value : {"a", "b"})
      EXPECT_TRUE(has(text, wrongLoginLine(c.victim, std::string("/cgi-bin/writeVal.exe?Param_0+") + value)))
          << text.substr(text.size() > 20000 ? text.size() - 20000 : 0);
  }
  EXPECT_LT(text.size(), 400000u);
}

// Past its size the log is begun anew: the file before is kept under its backup
// name, which no client may read, and a line written after more than a megabyte of
// refusals (from 1,500 addresses) is in the log.
TEST_F(LogTimeline, PastItsSizeTheLogIsBegunAnewNeverStopped) {
  writeApp("version 105\ndimension 640 400\nbackground #2050A0\n", serverSettings());
  startApp();
  ASSERT_TRUE(e2e::waitForText(log(), "WEB: Ready on port " + std::to_string(port_), 60)) << logText();
  ASSERT_TRUE(waitRunning()) << logText();
  // No user may change values from another host: each write is refused (403).
  for (int host = 0; host < 1500; ++host) {
    const std::string from = "127.1." + std::to_string(host / 250) + "." + std::to_string(host % 250 + 1);
    for (int i = 0; i < 10; ++i)
      ASSERT_TRUE(has(request(from.c_str(), "GET /cgi-bin/writeVal.exe?Param_" + std::to_string(i) +
                                                "+1 HTTP/1.0\r\n\r\n"),
                      " 403 "))
          << from;
  }
  const std::string backup = log() + ".1";
  ASSERT_TRUE(webtest::waitUntil([&] { return lvtest::fileExists(backup); }, 60)) << logText().substr(0, 3000);
  EXPECT_TRUE(has(request("127.0.0.9", "GET /Panel.teq HTTP/1.0\r\n\r\n"), " 200 ")) << "pages are served";
  for (const char* name : {"/LumaviewTor_log.txt.1", "/lumaviewtor_LOG.TXT.1", "/LumaviewTor_log.txt%2E1"}) {
    const std::string asked = request("127.0.0.9", std::string("GET ") + name + " HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(has(asked, " 404 ")) << name << "\n" << asked.substr(0, 300);
  }
  EXPECT_TRUE(has(request("127.0.0.8", "GET /cgi-bin/writeVal.exe?Param_0+after HTTP/1.0\r\n\r\n"), " 403 "));
  const std::string text = stopApp();
  const std::string kept = lvtest::readFile(backup);
  EXPECT_TRUE(has(text, "WEB: 127.0.0.8 may not change anything (403): /cgi-bin/writeVal.exe?Param_0+after\n"))
      << text.substr(0, 2000);
  EXPECT_EQ(text.rfind("\xEF\xBB\xBF", 0), 0u);
  EXPECT_TRUE(has(text.substr(0, 200), "] Log: begun anew past 1048576 bytes; the lines before are in "
                                       "LumaviewTor_log.txt.1\n"))
      << text.substr(0, 300);
  EXPECT_TRUE(has(kept, "Log: size limit reached, continued in a new file\n"));
  EXPECT_FALSE(has(text + kept, "STOP LOGGER"));
  EXPECT_LE(kept.size(), 1048576u + 400);
  EXPECT_LE(text.size(), 1048576u + 400);
}

// Four browsers keeping six connections each, more than the 20 slots, make the server
// take a slot from one of them every few seconds, all day: a line a minute tells it,
// with the count of the slots taken since, not a line each time.
TEST_F(LogTimeline, BrowsersWithMoreConnectionsThanSlotsHardlyGrowTheLog) {
  writeApp("version 105\ndimension 640 400\nbackground #2050A0\n", serverSettings(0));
  startApp();
  ASSERT_TRUE(e2e::waitForText(log(), "WEB: Ready on port " + std::to_string(port_), 60)) << logText();
  ASSERT_TRUE(waitRunning()) << logText();
  takeSlots({"127.0.5.21", "127.0.5.22", "127.0.5.23", "127.0.5.24"}, 400);
  const std::string text = stopApp();
  EXPECT_GE(linesWith(text, "CAROUSEL_SOCKS_EN: free and use socket ").size(), 1u) << text;
  EXPECT_LE(linesWith(text, "CAROUSEL_SOCKS_EN: free and use socket ").size(), 2u)
      << text.substr(text.size() > 5000 ? text.size() - 5000 : 0);
  EXPECT_GE(linesWith(text, "CAROUSEL_SOCKS_EN: ring buffer is full (20)!").size(), 1u) << text;
}

// With -v the console gets what the log gets, within the log's own ten seconds, also
// when the console is a file (as a service manager's journal is a pipe).
TEST_F(LogTimeline, TheConsoleCopyFollowsTheLog) {
  writeApp("version 105\ndimension 640 400\nbackground #2050A0\n", serverSettings());
  startApp({}, "", {"-v"});
  ASSERT_TRUE(e2e::waitForText(log(), "WEB: Ready on port " + std::to_string(port_), 60)) << logText();
  ASSERT_TRUE(waitRunning()) << logText();
  ASSERT_TRUE(has(request("127.0.0.9", "GET /marker.htm HTTP/1.0\r\n\r\n"), " 404 "));
  ASSERT_TRUE(e2e::waitForText(log(), "WEB: 404 Not Found, marker.htm", 30)) << logText();
  EXPECT_TRUE(e2e::waitForText(app_.file("stdout.txt"), "WEB: 404 Not Found, marker.htm", 30))
      << lvtest::readFile(app_.file("stdout.txt")).size() << " bytes on the console";
}

// The file cannot grow past a size limit: the log says so and goes on in a new file,
// the one before kept; a failed login after the limit is in the log.
TEST_F(LogTimeline, AFileThatCannotGrowIsBegunAnewAndTheGapTold) {
  writeApp("version 105\ndimension 640 400\nbackground #2050A0\n", serverSettings());
  writeUsers();
  inChild_ = [] {
    const rlimit limit{200000, 200000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, SIG_IGN);
  };
  startApp();
  ASSERT_TRUE(e2e::waitForText(log(), "WEB: Ready on port " + std::to_string(port_), 60)) << logText();
  ASSERT_TRUE(waitRunning()) << logText();
  for (int host = 0; host < 300; ++host) {
    const std::string from = "127.2." + std::to_string(host / 250) + "." + std::to_string(host % 250 + 1);
    for (int i = 0; i < 10; ++i) {
      const std::string path = "/cgi-bin/writeVal.exe?Param_" + std::to_string(i) + "+1";
      ASSERT_TRUE(has(request(from.c_str(), "GET " + path + " HTTP/1.0\r\n" + wrongLogin(path) + "\r\n"), " 401 "))
          << from;
    }
  }
  const std::string path = "/cgi-bin/writeVal.exe?Param_0+after";
  ASSERT_TRUE(has(request("127.0.0.8", "GET " + path + " HTTP/1.0\r\n" + wrongLogin(path) + "\r\n"), " 401 "));
  const std::string text = stopApp();
  EXPECT_TRUE(has(text, wrongLoginLine("127.0.0.8", path))) << text.substr(0, 2000);
  EXPECT_TRUE(has(text, "] Log: the file could not grow past ")) << text.substr(0, 2000);
  EXPECT_TRUE(has(text, " bytes (File too large), so it goes on in a new one; the lines before are in "
                        "LumaviewTor_log.txt.1\n"))
      << text.substr(0, 2000);
  EXPECT_FALSE(has(text, "begun anew past 1048576")) << "says what really happened";
}

// A kill (a crash, a power cut, a watchdog) and a start: the run before is the log's
// newest older generation, with what it wrote before the kill.
TEST_F(LogTimeline, AKillAndAStartKeepTheRunBefore) {
  writeApp("version 105\ndimension 640 400\nbackground #2050A0\n", serverSettings());
  startApp();
  ASSERT_TRUE(e2e::waitForText(log(), "WEB: Ready on port " + std::to_string(port_), 60)) << logText();
  ASSERT_TRUE(waitRunning()) << logText();
  ASSERT_TRUE(has(request("127.0.0.9", "GET /before-the-kill.htm HTTP/1.0\r\n\r\n"), " 404 "));
  ASSERT_TRUE(e2e::waitForText(log(), "WEB: 404 Not Found, before-the-kill.htm", 30)) << logText();
  ::kill(child_.pid, SIGKILL);
  child_.wait(30);
  startApp();
  ASSERT_TRUE(webtest::waitUntil([&] { return lvtest::fileExists(log() + ".1"); }, 60)) << logText();
  ASSERT_TRUE(e2e::waitForText(log(), "WEB: Ready on port " + std::to_string(port_), 60)) << logText();
  ASSERT_TRUE(waitRunning()) << logText();
  // Clients may not read the run before.
  EXPECT_TRUE(has(request("127.0.0.9", "GET /LumaviewTor_log.txt.1 HTTP/1.0\r\n\r\n"), " 404 "));
  stopApp();
  const std::string before = lvtest::readFile(log() + ".1");
  EXPECT_TRUE(has(before, "Start LumaviewTor (LvXP)")) << before.substr(0, 300);
  EXPECT_TRUE(has(before, "WEB: 404 Not Found, before-the-kill.htm")) << before.substr(0, 3000);
}

// A disk that fills up (another file takes it) and is freed again: a failed login in
// between is in the log at its time, or counted in the gap dated from its first lost
// line; the first line after the gap begins a line of its own.
TEST_F(LogTimeline, AFailedLoginDuringAFullDiskIsKeptOrCountedFromItsTime) {
  if (::geteuid() != 0) GTEST_SKIP() << "a small disk of its own needs a mount (root)";
  const std::string disk = app_.file("disk");
  std::filesystem::create_directory(disk);
  ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=512k"), 0) << std::strerror(errno);
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{disk};
  const std::string diskLog = disk + "/LumaviewTor_log.txt";
  writeApp("version 105\ndimension 640 400\nbackground #2050A0\n",
           serverSettings() + "  <log_file>" + diskLog + "</log_file>\r\n");
  writeUsers();
  startApp();
  ASSERT_TRUE(e2e::waitForText(diskLog, "Page running: Panel.teq", 60)) << lvtest::readFile(diskLog) << logText();
  {
    FILE* filler = std::fopen((disk + "/filler").c_str(), "wb");
    ASSERT_NE(filler, nullptr);
    const std::string block(4096, 'f');
    while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() && std::fflush(filler) == 0) {
    }
    std::fclose(filler);
  }
  // Lines enough to fill what the log file's last block still holds.
  for (int i = 0; i < 100; ++i)
    ASSERT_TRUE(has(request(("127.0.1." + std::to_string(i % 4 + 1)).c_str(),
                            "GET /while-full-" + std::to_string(i) + ".htm HTTP/1.0\r\n\r\n"),
                    " 404 "));
  const time_t loginAt = std::time(nullptr);
  const std::string path = "/cgi-bin/writeVal.exe?Param_0+full";
  ASSERT_TRUE(has(request("127.0.0.8", "GET " + path + " HTTP/1.0\r\n" + wrongLogin(path) + "\r\n"), " 401 "));
  ASSERT_TRUE(e2e::waitForText(app_.file("stderr.txt"), "No space left on device", 60)) << logText();
  std::filesystem::remove(disk + "/filler");
  ASSERT_TRUE(has(request("127.0.0.10", "GET /after-the-gap.htm HTTP/1.0\r\n\r\n"), " 404 "));
  ASSERT_TRUE(e2e::waitForText(diskLog, "after-the-gap.htm", 60)) << lvtest::readFile(diskLog);
  stopApp();
  const std::string text = lvtest::readFile(diskLog);
  const size_t login = text.find(wrongLoginLine("127.0.0.8", path));
  const std::regex gap(R"(Log: (\d+) lines since (\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d) are lost)");
  std::smatch found;
  if (login != std::string::npos) {
    // Its own time: the stamp of its line.
    char stamp[64];
    bool atItsTime = false;
    for (time_t t = loginAt; t <= loginAt + 2; ++t) {
      LOG_formatTime(t, stamp, sizeof stamp);
      atItsTime = atItsTime || text.compare(login - 22, 21, std::string("[") + stamp + "]") == 0;
    }
    EXPECT_TRUE(atItsTime) << text.substr(login - 22, 200);
  } else {
    ASSERT_TRUE(std::regex_search(text, found, gap)) << text.substr(text.size() > 3000 ? text.size() - 3000 : 0);
    char stamp[64];
    LOG_formatTime(loginAt + 1, stamp, sizeof stamp);
    EXPECT_LE(found[2].str().substr(11), std::string(stamp).substr(11)) << "dated from its first lost line";
  }
  // A time prefix begins a line, never the middle of one (nothing glued onto a cut line).
  const std::regex stamp(R"(\[\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d\] )");
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = text.substr(at, end - at);
    for (auto it = std::sregex_iterator(line.begin(), line.end(), stamp); it != std::sregex_iterator(); ++it)
      EXPECT_TRUE(it->position() == 0 || (at == 0 && it->position() == 3)) << line;
  }
}

// A request line names its client only when the client changes, so the lines without
// a name are the last named client's. A named line that the log only counts (its
// third coming) names no one: the next request of that client is named, never read as
// the request of the client named before it.
TEST_F(LogTimeline, ARequestIsNeverReadAsAnotherClientsWhenLinesAreCounted) {
  writeApp("version 105\ndimension 640 400\nbackground #2050A0\n", serverSettings());
  startApp();
  ASSERT_TRUE(e2e::waitForText(log(), "WEB: Ready on port " + std::to_string(port_), 60)) << logText();
  ASSERT_TRUE(waitRunning()) << logText();
  const std::pair<const char*, const char*> asked[] = {{"127.0.0.66", "/p.htm"}, {"127.0.0.5", "/a.htm"},
                                                       {"127.0.0.66", "/p.htm"}, {"127.0.0.5", "/a.htm"},
                                                       {"127.0.0.66", "/p.htm"}, {"127.0.0.66", "/evil.htm"}};
  for (const auto& [from, path] : asked)
    ASSERT_TRUE(has(request(from, std::string("GET ") + path + " HTTP/1.0\r\n\r\n"), " 404 ")) << path;
  const std::string text = stopApp();
  // Named, or right after a line that names its client.
  const size_t evil = text.find("GET /evil.htm HTTP/1.0\n");
  ASSERT_NE(evil, std::string::npos) << text;
  const size_t named = text.rfind("] 127.0.0.", evil);
  ASSERT_NE(named, std::string::npos);
  EXPECT_EQ(text.compare(named, 14, "] 127.0.0.66 -"), 0) << text.substr(named, evil - named + 30);
}

// The file this instance opened is no longer the log's (another instance on the same
// folder began it anew twice, or a user removed it) while the operator changes pages
// every two seconds, each page flushing the log: the next lines go into the file at
// the log's path.
TEST_F(LogTimeline, TheLinesFollowTheFileAtTheLogsPath) {
  struct Case {
    const char* name;
    std::function<void()> elsewhere;
  } const cases[] = {
      {"another instance began it anew twice",
       [&] {
         for (int i = 0; i < 2; ++i) {
           std::filesystem::rename(log(), log() + ".1");
           lvtest::writeFile(log(), "\xEF\xBB\xBF[18.12.2026 01:00:00] another instance\n");
         }
       }},
      {"a user removed it", [&] { std::filesystem::remove(log()); }},
  };
  e2e::makeDemoApp(app_, serverSettings());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startApp();
    ASSERT_TRUE(e2e::waitForText(log(), "Page running: Demo0.teq", 60)) << logText();
    c.elsewhere();
    int asked = 0;
    auto lastAsk = std::chrono::steady_clock::now() - std::chrono::seconds(2);
    const bool followed = webtest::waitUntil(
        [&] {
          if (std::chrono::steady_clock::now() - lastAsk >= std::chrono::seconds(2)) {
            lastAsk = std::chrono::steady_clock::now();
            const std::string page = ++asked % 2 == 1 ? "Demo1" : "Demo2";
            curl("--data-binary '<body><n>Param_0</n><v>LoadTEQ</v><n>Param_2</n><v>" + page + "</v></body>' " +
                 url("/cgi-bin/LVLibService.cgi"));
          }
          return has(lvtest::readFile(log()), "] Page running: Demo");
        },
        60);
    const std::string text = stopApp();
    EXPECT_TRUE(followed) << asked << " pages asked for\n" << text;
  }
}

// A VNC server (or link) that drops the viewer after its first update: each
// reconnection is an event, its handshake's lines written at its time, a few hundred
// bytes each.
class LogOfAVncPage : public LogTimeline {
 protected:
  void SetUp() override { ASSERT_TRUE(screen_.start()) << "Xvfb did not start"; }
  e2e::VirtualScreen screen_;
};

TEST_F(LogOfAVncPage, AReconnectionThatRepeatsHardlyGrowsTheLog) {
  rfbtest::Connection connection;
  connection.init = rfbtest::serverInit(e2e::SCREEN_WIDTH, e2e::SCREEN_HEIGHT, rfbtest::kServer32);
  connection.replies = {rfbtest::update(0)};
  connection.close = true;
  rfbtest::RfbServer server({connection});
  writeKioskSettings("vnc://" + server.host() + "/32");
  startApp({}, screen_.display);
  auto connections = [&] {
    int n = 0;
    for (const std::string& line : server.record()) n += line.rfind("version ", 0) == 0 ? 1 : 0;
    return n;
  };
  ASSERT_TRUE(webtest::waitUntil([&] { return connections() >= 4; }, 120)) << logText();
  // From the next second on: the lines stamped then and later.
  const time_t from = std::time(nullptr) + 1;
  const int first = connections();
  ASSERT_TRUE(webtest::waitUntil([&] { return connections() >= first + 12; }, 300)) << logText();
  const int reconnections = connections() - first;
  const std::string text = stopApp();
  size_t at = std::string::npos;
  for (time_t t = from; t < from + 60 && at == std::string::npos; ++t) {
    char stamp[64];
    LOG_formatTime(t, stamp, sizeof stamp);
    at = text.find(std::string("[") + stamp + "]");
  }
  ASSERT_NE(at, std::string::npos) << text;
  // Each reconnection is an event with its lines at its time: some 400 bytes each.
  EXPECT_LT(text.size() - at, static_cast<size_t>(reconnections) * 700) << text.substr(at);
  EXPECT_GE(linesWith(text.substr(at), " closed the connection").size() + 1, static_cast<size_t>(reconnections))
      << text.substr(at);
}

// An event-list page left open while the controller logs one event after another, as
// over days of a plant (an event every 20 s is 4,320 a day): each new event moves the
// log counter and is read from the grown file. The list's first read is written, and a
// file begun anew with its read; the routine reads of new events are not: 200 of them
// grow the log by less than 8 bytes each (at most 35 KB a day), where each wrote the
// file's new size twice (some 260 KB a day).
class LogOfAnEventListPage : public LogTimeline {
 protected:
  void SetUp() override { ASSERT_TRUE(screen_.start()) << "Xvfb did not start"; }
  int served(const nettest::CorvaSim& sim, const std::string& part) {
    const std::string text = sim.control("vodu_served");
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }
  e2e::VirtualScreen screen_;
  lvtest::TempDir pages_;
};

TEST_F(LogOfAnEventListPage, NewEventsReadOneAfterAnotherHardlyGrowTheLog) {
  lvtest::writeFile(pages_.file("Start.html"),
                    "<html><body>\n<applet code=\"pravon5.class\" width=\"1024\" height=\"768\">\n"
                    "<param name=\"ProjectName\" value=\"Vodu\">\n<param name=\"Period\" value=\"200\">\n"
                    "<param name=\"TargetTypeNr\" value=\"101\">\n<param name=\"MainTEQName\" value=\"Vodu.teq\">\n"
                    "</applet></body></html>\n");
  e2e::writeServedPage(pages_.path(), "Vodu.teq", R"(version 105
dimension 1024 768
painter EventP 0 0 1 1
  action REPAINT 2 CO:AEL_EvtsListNr_INDCO.E STRING:EvtListName if CO:AEL_EvtsListNr_INDCO.E == STRING:""
end
painter FileViewerP 20 20 984 660
  repaint 5 CO:AEL_EvtsList_INDCO.E
  repaint 12 STRING:1
  repaint 10 STRING:1
end
)");
  nettest::CorvaSim sim("EvtListName=EVLOG\nNT-Alarm2,2,sta=1\nNT-Alarm2,2,sta,log=1\n", {"--pages", pages_.path()});
  // Five events in the controller's RAM, today's file of 1,000 (51 to 1050).
  ASSERT_EQ(sim.control("vodu?reset=1&list=EVLOG&number=2&ram=5&file=D2020230&events=1000&start=51"), "OK");
  writeKioskSettings("http://" + sim.host() + "/Start.html");
  startApp({}, screen_.display);
  // The first read of the file: its last 10 KB, 424 events.
  ASSERT_TRUE(e2e::waitForText(log(), " Nr of lines: 424\n", 90)) << logText();
  const size_t mark = lvtest::readFile(log()).size();
  constexpr int kEvents = 200;
  for (int i = 1; i <= kEvents; ++i) {
    const int reads = served(sim, "GET D2020230");
    // The new event goes to the RAM (which keeps its last five) and the file.
    ASSERT_EQ(sim.control("vodu?ram=5&base=" + std::string(i % 2 == 0 ? "5F3B8000" : "5F3A1B00")), "OK");
    ASSERT_EQ(sim.control("vodu?file=D2020230&events=" + std::to_string(1000 + i) + "&start=51"), "OK");
    ASSERT_EQ(sim.control("set?NT-Alarm2,2,sta=" + std::to_string(i + 1)), "OK");
    ASSERT_EQ(sim.control("set?NT-Alarm2,2,sta,log=" + std::to_string(i + 1)), "OK");
    ASSERT_TRUE(webtest::waitUntil([&] { return served(sim, "GET D2020230") > reads; }, 30))
        << "event " << i << " was not read\n" << sim.control("vodu_served");
  }
  // The controller begins the file anew: a change of kind, written with its read.
  ASSERT_EQ(sim.control("vodu?file=D2020230&events=10&start=1"), "OK");
  ASSERT_EQ(sim.control("set?NT-Alarm2,2,sta,log=" + std::to_string(kEvents + 2)), "OK");
  ASSERT_TRUE(e2e::waitForText(log(), " Nr of lines: 10\n", 60)) << logText().substr(mark);
  const std::string text = stopApp();
  const size_t anew = text.find(" Event file /EVT/D2020230: shorter than the part held, another file now");
  ASSERT_NE(anew, std::string::npos) << text.substr(mark);
  ASSERT_GT(anew, mark);
  EXPECT_LT(anew - mark, static_cast<size_t>(kEvents) * 8) << text.substr(mark, anew - mark);
  EXPECT_TRUE(has(text.substr(0, mark), "Open File: /EVT/D2020230\n")) << "the first read is written";
}

}  // namespace
