// The VNC viewer against a real server: Debian's Xvnc on loopback with VNC
// authentication, a right and a wrong password.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>

#include "data/co_store.h"
#include "support/test_support.h"
#include "net/srvr_client.h"
#include "page/html_page.h"
#include "remote/vnc_viewer.h"
// After the other headers: the window headers make "slots" a keyword.
#include "draw/draw_fixture.h"
#include "support/required_peer.h"
#include "support/x_server.h"

namespace {

class RealServer : public drawtest::DrawFixture {
 protected:
  void SetUp() override {
    LV_REQUIRE_PEER(lvtest::fileExists("/usr/bin/Xvnc"), "Xvnc is not installed", "tigervnc-standalone-server");
    LV_REQUIRE_PEER(lvtest::fileExists("/usr/bin/vncpasswd"), "vncpasswd is not installed", "tigervnc-tools");
    DrawFixture::SetUp();
    HTML_reset();
    CO_initStore();
    SRVR_resetClient();
    VNC_reset();
    VNC_setPasswordFile(dir.file("none.txt").c_str());
    makeBuffer(std::min(width_, 1920), std::min(height_, 1080));
    const std::string passwordFile = dir.file("passwd");
    std::system(("echo secret | /usr/bin/vncpasswd -f > " + passwordFile).c_str());
    // The server takes a display of its own and listens on that display's VNC port.
    ASSERT_TRUE(server_.start({"/usr/bin/Xvnc", "-localhost", "-SecurityTypes", "VncAuth", "-PasswordFile",
                               passwordFile, "-geometry", std::to_string(width_) + "x" + std::to_string(height_),
                               "-depth", "24", "-retro"},
                              dir.file("xvnc.log")));
    port_ = server_.vncPort();
    ASSERT_TRUE(lvtest::waitForVncGreeting(port_)) << serverLog();
  }
  void TearDown() override {
    VNC_reset();
    SRVR_resetClient();
    server_.stop();
    DrawFixture::TearDown();
  }
  void open(const std::string& password) {
    std::string url = "127.0.0.1:" + std::to_string(port_) + "/32/" + password;
    VNC_openPage(url.c_str(), url.c_str() + url.find('/'));
  }
  // Opens the viewer and steps it until `done`, at most a minute and a half. The viewer
  // gives up on a server that stays silent for its set-up wait (4 s), as a server
  // starved of time on a loaded machine can be; it is then opened again, as the page
  // would be on its next start.
  template <typename Done>
  bool openUntil(const std::string& password, Done done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!done() && std::chrono::steady_clock::now() < end) {
      if (VNC_session() == nullptr)
        open(password);
      else
        VNC_step();
    }
    return done();
  }
  // Steps the viewer while it has a session and `more` holds, at most a minute.
  template <typename More>
  void stepWhile(More more) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (VNC_session() != nullptr && more() && std::chrono::steady_clock::now() < end) VNC_step();
  }
  static bool drawn() {
    return VNC_session() != nullptr && VNC_session()->state == VNC_RUNNING && VNC_session()->updateComplete;
  }
  std::string serverLog() { return logText() + lvtest::readFile(dir.file("xvnc.log")); }
  lvtest::ManualClock clock;
  int width_ = 320, height_ = 200;
  uint16_t port_ = 0;
  lvtest::XServer server_;
};

constexpr ColorRef kUnpainted = 0x123456;

TEST_F(RealServer, ShowsTheScreenWithTheRightPassword) {
  DRAW_ctx().memDc->fillRect({0, 0, 320, 200}, kUnpainted);
  // The first full update draws the whole view: the classic root weave of two colours.
  ASSERT_TRUE(openUntil("secret", drawn)) << serverLog();
  EXPECT_EQ(DRAW_ctx().pageWidth, 320);
  std::set<ColorRef> colours;
  for (int y = 0; y < 200; y += 7)
    for (int x = 0; x < 320; x += 5) colours.insert(at(x, y));
  EXPECT_EQ(colours.count(kUnpainted), 0u) << "part of the view was never drawn";
  EXPECT_GE(colours.size(), 2u);
  EXPECT_EQ(logText().find("secret"), std::string::npos);
}

TEST_F(RealServer, AWrongPasswordGivesPageResult4) {
  // Refused: the viewer closes with the page result 4.
  auto refused = [] {
    const char* result = CO_getValue("LV_Config_Error");
    return VNC_session() == nullptr && result != nullptr && std::string(result) == "4";
  };
  EXPECT_TRUE(openUntil("wrong", refused)) << serverLog();
}

// A screen of 3840 x 2160 is a page of 1920 x 1080 that scrolls within the screen.
class LargeServer : public RealServer {
 protected:
  void SetUp() override {
    width_ = 3840;
    height_ = 2160;
    RealServer::SetUp();
  }
};

TEST_F(LargeServer, IsAHalfSizedPageScrolledWithinTheScreen) {
  ASSERT_TRUE(openUntil("secret", drawn)) << serverLog();
  EXPECT_EQ(DRAW_ctx().pageWidth, 1920);
  EXPECT_EQ(DRAW_ctx().pageHeight, 1080);
  DRAW_ctx().memDc->fillRect({0, 0, 1920, 1080}, kUnpainted);
  CO_setValue("vnc_scroll_x", "5000");
  CO_setValue("vnc_scroll_y", "700");
  // The first update of so large a view may still be coming in: the rest of it is
  // drawn where it was asked for, and the scroll is taken once it is whole.
  stepWhile([] { return VNC_session()->scrollX != 1920 || VNC_session()->scrollY != 700; });
  ASSERT_NE(VNC_session(), nullptr) << serverLog();
  ASSERT_EQ(VNC_session()->scrollX, 1920) << serverLog();
  ASSERT_EQ(VNC_session()->scrollY, 700) << serverLog();
  // Clamped to the screen and written back; the scrolled view comes in full.
  EXPECT_STREQ(CO_getValue("vnc_scroll_x"), "1920");
  EXPECT_STREQ(CO_getValue("vnc_scroll_y"), "700");
  auto unpainted = [] {
    int n = 0;
    for (int y = 0; y < 1080; y += 31)
      for (int x = 0; x < 1920; x += 29) n += at(x, y) == kUnpainted ? 1 : 0;
    return n;
  };
  stepWhile([&] { return unpainted() > 0; });
  ASSERT_NE(VNC_session(), nullptr) << serverLog();
  EXPECT_EQ(VNC_session()->scrollX, 1920);
  EXPECT_EQ(VNC_session()->scrollY, 700);
  EXPECT_EQ(unpainted(), 0);
}

}  // namespace
