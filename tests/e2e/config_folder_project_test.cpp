// The real program working in the user's configuration folder, as an installed
// one does: the project there is shown and served, while the password key, the
// trust list, the profile and the settings beside it stay the program's own.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "demo_app.h"
#include "one_page_app.h"
#include "remote/web_client.h"
#include "screen_support.h"
#include "virtual_screen.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kKey = "0123456789abcdef0123456789ABCDEF";
constexpr const char* kTrust = "plc.example:443 pin 4f1e0c2d\n";

// Names of the private files a page or a client may try: the file itself, in
// another case, through a link, by another name of it (a hard link), past "..".
const std::vector<std::string> kPrivateNames = {"secret.key",  "SECRET.KEY",        "keylink.txt", "trust.txt",
                                                "tls_trust.txt", "sub/../secret.key", "profile.ini"};

class ConfigFolderProject : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(screen_.start()) << "Xvfb did not start";
    fs::create_directories(app_ + "/sub");
  }
  void TearDown() override {
    if (child_.pid <= 0) return;
    kill(child_.pid, SIGTERM);
    EXPECT_EQ(child_.wait(30), 0) << logText();
  }
  std::string file(const std::string& name) const { return app_ + "/" + name; }
  std::string logText() const {
    return lvtest::readFile(file("LumaviewTor_log.txt")) + lvtest::readFile(file("stderr.txt"));
  }
  // The first line of the server's answer to a GET of `path`, sent as written.
  std::string get(const std::string& path) const {
    webtest::Client client(port_);
    client.send("GET " + path + " HTTP/1.1\r\n\r\n");
    const std::string reply = client.reply();
    return reply.substr(0, reply.find("\r\n"));
  }
  // Pixels of `colour` in `area` of the screen once there are more than `least`, at most `seconds`.
  int waitForPixels(const QRect& area, QRgb colour, int least, int seconds = 30) {
    int seen = 0;
    for (int i = 0; i < seconds * 4 && seen <= least; ++i, usleep(250000)) {
      const QImage shot = e2e::captureScreen(screen_, file("screen.png"));
      seen = 0;
      for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
          if (shot.valid(x, y) && (shot.pixel(x, y) & 0xFFFFFF) == colour) ++seen;
    }
    return seen;
  }

  lvtest::TempDir root_;
  const std::string xdg_ = root_.file("xdg");
  // The application folder is the configuration folder of that XDG_CONFIG_HOME.
  const std::string app_ = xdg_ + "/Corvane/Lumaview";
  const uint16_t port_ = webtest::freePort();
  e2e::VirtualScreen screen_;
  e2e::ChildGuard child_{-1};
};

// A picture, a value file and a language table of the project are shown and its
// files served; the key, the trust list and the profile beside them are refused to
// the page (read or written, by any name of them) and to web clients.
TEST_F(ConfigFolderProject, TheProjectIsShownAndServedAndThePrivateFilesStayPrivate) {
  std::string page =
      "version 105\ndimension 640 400\nbackground #E8ECF0\n"
      "painter IButtonP 20 20 200 200 type=22\n  repaint 1 FILE:pic.png\nend\n"
      "painter EventP 0 0 640 400\n"
      "  action REPAINT 2 CO:v FILE:value.txt\n"
      "  action REPAINT 22 FILE:shown.txt CO:v\n"
      "  action REPAINT 2 CO:@LANGUAGE STRING:de.csv\n"
      "  action REPAINT 22 FILE:said.txt LANG:Start\n";
  for (const std::string& name : kPrivateNames) page += "  action REPAINT 2 CO:k FILE:" + name + "\n";
  page += "  action REPAINT 22 FILE:profile.ini STRING:overwritten\n"
          "  action REPAINT 22 FILE:keylink.txt STRING:overwritten\n"
          "  action REPAINT 22 FILE:leak.txt CO:k\nend\n";
  e2e::writeServedPage(app_, "Panel.teq", page);
  lvtest::writeFile(file("Start.html"), e2e::appletPage("Panel"));
  lvtest::writeFile(file("LumaviewTor.xml"),
                    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n<Lumvu>\r\n"
                    "  <version>148</version>\r\n  <start_page>Start.html</start_page>\r\n"
                    "  <config_page>Start.html</config_page>\r\n  <kiosk>1</kiosk>\r\n  <debug_level>1</debug_level>\r\n"
                    "  <httpd_enabled>1</httpd_enabled>\r\n  <http_port>" + std::to_string(port_) +
                        "</http_port>\r\n</Lumvu>\r\n");
  QImage red(64, 64, QImage::Format_RGB32);
  red.fill(0xFF0000);
  ASSERT_TRUE(red.save(QString::fromStdString(file("pic.png"))));
  lvtest::writeFile(file("value.txt"), "42");
  lvtest::writeFile(file("de.csv"), "Start;Anfang\n");
  lvtest::writeFile(file("secret.key"), kKey);
  fs::permissions(file("secret.key"), fs::perms::owner_read | fs::perms::owner_write);
  lvtest::writeFile(file("tls_trust.txt"), kTrust);
  fs::create_symlink("secret.key", file("keylink.txt"));
  fs::create_hard_link(file("tls_trust.txt"), file("trust.txt"));

  child_.pid = e2e::start(
      {.appDir = app_,
       .environment = {"XDG_CONFIG_HOME=" + xdg_, "DISPLAY=" + screen_.display,
                       "LSAN_OPTIONS=suppressions=" + lvtest::sourceDir() + "/tests/e2e/x11_leaks.supp",
                       "TSAN_OPTIONS=suppressions=" + lvtest::sourceDir() + "/tests/e2e/qt_threads.supp"},
       .platform = "xcb",
       .stdoutPath = file("stdout.txt"),
       .stderrPath = file("stderr.txt")});
  ASSERT_TRUE(e2e::waitForText(file("LumaviewTor_log.txt"), "Page running: Panel.teq", 60)) << logText();
  EXPECT_TRUE(e2e::waitForText(file("shown.txt"), "42", 30)) << logText();
  EXPECT_TRUE(e2e::waitForText(file("said.txt"), "Anfang", 30)) << logText();
  EXPECT_GT(waitForPixels(QRect(20, 20, 200, 200), 0xFF0000, 2000), 2000) << logText();
  ASSERT_TRUE(e2e::waitForText(file("LumaviewTor_log.txt"), "WEB: Ready on port", 30)) << logText();
  for (const char* name : {"/pic.png", "/value.txt", "/de.csv", "/Panel.teq"})
    EXPECT_EQ(get(name), "HTTP/1.0 200 OK") << name;
  for (std::string name : kPrivateNames) EXPECT_EQ(get("/" + name), "HTTP/1.0 404 Not Found") << name;
  for (const char* name : {"/LumaviewTor.xml", "/LumaviewTor_log.txt"})
    EXPECT_EQ(get(name), "HTTP/1.0 404 Not Found") << name;
  // The page's last action ran: its refusals are in the log.
  for (int i = 0; i < 600 && !lvtest::fileExists(file("leak.txt")); ++i) usleep(50000);
  ASSERT_TRUE(lvtest::fileExists(file("leak.txt"))) << logText();

  kill(child_.pid, SIGTERM);
  EXPECT_EQ(child_.wait(30), 0);
  const std::string log = logText();
  for (const std::string& name : kPrivateNames)
    EXPECT_NE(log.find("File name refused, not one of the project's files: " + name + "\n"), std::string::npos)
        << name << "\n" << log;
  EXPECT_EQ(log.find("File name refused, not one of the project's files: value.txt"), std::string::npos) << log;
  EXPECT_EQ(lvtest::readFile(file("leak.txt")), "");
  EXPECT_EQ(lvtest::readFile(file("secret.key")), kKey);
  EXPECT_EQ(lvtest::readFile(file("tls_trust.txt")), kTrust);
  EXPECT_EQ(lvtest::readFile(file("profile.ini")).find("overwritten"), std::string::npos);
  EXPECT_EQ(log.find(kKey), std::string::npos);
}

}  // namespace
