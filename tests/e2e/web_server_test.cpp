// The real program's built-in web server with default settings (httpd_enabled on):
// curl over both families and versions, headless Chromium loading a page with its
// pictures, style, script and a folder, and the Web menu's start on a virtual
// screen when the port is taken.
#include <gtest/gtest.h>


#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "one_page_app.h"
#include "remote/web_client.h"
#include "screen_support.h"
#include "support/reference_picture.h"
#include "support/required_peer.h"

namespace {

constexpr const char* kPage = "version 105\ndimension 640 400\nbackground #2050A0\n";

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

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class WebServer : public e2e::OnePageApp {
 protected:
  void startServing(const std::string& display = "", bool enabled = true) {
    port_ = webtest::freePort();
    writeApp(kPage, std::string("  <httpd_enabled>") + (enabled ? "1" : "0") + "</httpd_enabled>\r\n  <http_port>" +
                        std::to_string(port_) + "</http_port>\r\n  <httpd_debug_level>2</httpd_debug_level>\r\n");
    startApp({}, display);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::string curl(const std::string& args) { return run("curl -s --max-time 10 " + args + " 2>&1"); }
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
       {"HTTP/1.0 200 OK", "Content-Type: text/html; charset=utf-8", "Set-Cookie: CvnSessionId=", "<html>index</html>"}},
      {"index over HTTP/1.0", "-i -0 " + url("/"), {"HTTP/1.0 200 OK", "<html>index</html>"}},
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
  std::string text = stopApp();
  EXPECT_NE(text.find("127.0.0.2 - GET /a/c.htm?lan HTTP/1.1"), std::string::npos) << text;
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
  std::string dom = run("timeout 60 chromium --headless --no-sandbox --disable-gpu --no-first-run --user-data-dir=" +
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
    std::string geometry = run("DISPLAY=" + screen.display + " xdotool getwindowfocus getwindowgeometry --shell");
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

}  // namespace
