// The real program's log as a record in time: pages visited in turn each have
// their line when they start, and no web client can fill the log or keep another
// client's line out of it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "one_page_app.h"
#include "remote/web_client.h"

namespace {

std::string run(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  ::pclose(p);
  return out;
}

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
  std::string curl(const std::string& args) { return run("curl -s -i --max-time 10 " + args + " 2>&1"); }
  std::string serverSettings() {
    port_ = webtest::freePort();
    return "  <httpd_enabled>1</httpd_enabled>\r\n  <http_port>" + std::to_string(port_) +
           "</http_port>\r\n  <httpd_debug_level>2</httpd_debug_level>\r\n";
  }
  // A request on a connection of its own from `from`; answers the reply.
  std::string request(const char* from, const std::string& text) {
    webtest::Client client(port_, 4, from);
    if (!client.connected() || !client.send(text)) return "";
    return client.replyOrCut(10);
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

// One host floods the server with refused writes and uploads under ever new names;
// the log stays alive, tells what it left out of that host at the close, and another
// host's failed login has its line, told apart from a challenge.
TEST_F(LogTimeline, AFloodFromOneHostHidesNoOtherHostsLogin) {
  writeApp("version 105\ndimension 640 400\nbackground #2050A0\n", serverSettings());
  const std::string folder = app_.path() + "/config/Corvane/Lumaview";
  std::filesystem::create_directories(folder);
  const std::string htdigest = "printf 's3cret\\ns3cret\\n' | setsid -w htdigest -c '" + folder +
                               "/WebUsers.htdigest' Panel op >/dev/null 2>&1";
  ASSERT_EQ(std::system(htdigest.c_str()), 0);
  startApp();
  ASSERT_TRUE(e2e::waitForText(log(), "WEB: Ready on port " + std::to_string(port_), 60)) << logText();
  ASSERT_TRUE(waitRunning()) << logText();
  int refused = 0, uploadsRefused = 0;
  for (int i = 0; i < 13000; ++i) {
    const std::string name = "N" + std::to_string(i);
    const bool upload = i % 5 == 4;
    const std::string reply =
        upload ? request("127.0.0.2", "POST /up" + name + ".bin HTTP/1.0\r\nContent-Type: multipart/form-data; "
                                      "boundary=b\r\nContent-Length: 4\r\n\r\n--b\n")
               : request("127.0.0.2", "GET /cgi-bin/writeVal.exe?" + name + "+1 HTTP/1.0\r\n\r\n");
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
  EXPECT_TRUE(has(text, "WEB: 127.0.0.2 may not change anything (401, no credentials): /cgi-bin/writeVal.exe?N0+1"));
  EXPECT_TRUE(has(text, "more lines from client 127.0.0.2 not logged")) << "told at the close";
  EXPECT_FALSE(has(text, "File upload service [upN")) << "a refused upload names no path";
  EXPECT_TRUE(has(text, "File upload service [local.bin] is not enabled!"));
  EXPECT_LT(text.size(), 200000u);
}

// A start page whose page file is missing is started again every few seconds, each
// time with its whole start (some thirty lines): those lines are the page's, bounded
// as such, so the log does not fill within the hour; the first start is written whole.
TEST_F(LogTimeline, AStartPageThatKeepsFailingIsBoundedAsThePagesOwn) {
  writeApp("version 105\ndimension 640 400\nbackground #2050A0\n");
  std::filesystem::remove(app_.file("Panel.teq"));
  startApp();
  ASSERT_TRUE(e2e::waitForText(log(), "Log: ", 150)) << logText();
  const std::string text = stopApp();
  EXPECT_TRUE(has(text, "more lines from page Start.html not logged")) << text;
  EXPECT_TRUE(has(text, "Error 1: File not found: Panel.teq")) << "the first start is written whole";
  EXPECT_FALSE(has(text, "Page running")) << text;
  EXPECT_LT(text.size(), 30000u) << text;
}

}  // namespace
