// The VNC viewer against a real server: Debian's Xvnc on loopback with VNC
// authentication, a right and a wrong password.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>

#include "data/co_store.h"
#include "net/net_peers.h"
#include "net/srvr_client.h"
#include "page/html_page.h"
#include "remote/vnc_viewer.h"
// After the other headers: the window headers make "slots" a keyword.
#include "draw/draw_fixture.h"
#include "support/required_peer.h"

namespace {

// A port nobody listens on right now.
int freePort() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(s);
  return ntohs(a.sin_port);
}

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
    port_ = freePort();
    server_ = std::make_unique<nettest::ChildProcess>(std::vector<std::string>{
        "/usr/bin/Xvnc", "-displayfd", "1", "-rfbport", std::to_string(port_), "-localhost", "-SecurityTypes",
        "VncAuth", "-PasswordFile", passwordFile, "-geometry", std::to_string(width_) + "x" + std::to_string(height_), "-depth", "24",
        "-retro"});
    ASSERT_TRUE(nettest::waitForPort(static_cast<uint16_t>(port_)));
  }
  void TearDown() override {
    VNC_reset();
    SRVR_resetClient();
    server_.reset();
    DrawFixture::TearDown();
  }
  void open(const std::string& password) {
    std::string url = "127.0.0.1:" + std::to_string(port_) + "/32/" + password;
    VNC_openPage(url.c_str(), url.c_str() + url.find('/'));
  }
  // Steps (bounded) until the viewer runs and has drawn a whole update.
  bool stepUntilDrawn() {
    for (int i = 0; i < 40 && VNC_session() != nullptr && VNC_session()->state != VNC_RUNNING; ++i) VNC_step();
    for (int i = 0; i < 40 && VNC_session() != nullptr && !VNC_session()->updateComplete; ++i) VNC_step();
    return VNC_session() != nullptr && VNC_session()->state == VNC_RUNNING && VNC_session()->updateComplete;
  }
  lvtest::ManualClock clock;
  int width_ = 320, height_ = 200;
  int port_ = 0;
  std::unique_ptr<nettest::ChildProcess> server_;
};

constexpr ColorRef kUnpainted = 0x123456;

TEST_F(RealServer, ShowsTheScreenWithTheRightPassword) {
  DRAW_ctx().memDc->fillRect({0, 0, 320, 200}, kUnpainted);
  open("secret");
  for (int i = 0; i < 20 && VNC_session() != nullptr && VNC_session()->state != VNC_RUNNING; ++i) VNC_step();
  ASSERT_NE(VNC_session(), nullptr);
  ASSERT_EQ(VNC_session()->state, VNC_RUNNING);
  EXPECT_EQ(DRAW_ctx().pageWidth, 320);
  // The first full update draws the whole view: the classic root weave of two colours.
  for (int i = 0; i < 10 && !VNC_session()->updateComplete; ++i) VNC_step();
  ASSERT_EQ(VNC_session()->updateComplete, 1);
  std::set<ColorRef> colours;
  for (int y = 0; y < 200; y += 7)
    for (int x = 0; x < 320; x += 5) colours.insert(at(x, y));
  EXPECT_EQ(colours.count(kUnpainted), 0u) << "part of the view was never drawn";
  EXPECT_GE(colours.size(), 2u);
  EXPECT_EQ(logText().find("secret"), std::string::npos);
}

TEST_F(RealServer, AWrongPasswordGivesPageResult4) {
  open("wrong");
  for (int i = 0; i < 20 && VNC_session() != nullptr; ++i) VNC_step();
  EXPECT_EQ(VNC_session(), nullptr);
  EXPECT_STREQ(CO_getValue("LV_Config_Error"), "4");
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
  open("secret");
  ASSERT_TRUE(stepUntilDrawn());
  EXPECT_EQ(DRAW_ctx().pageWidth, 1920);
  EXPECT_EQ(DRAW_ctx().pageHeight, 1080);
  DRAW_ctx().memDc->fillRect({0, 0, 1920, 1080}, kUnpainted);
  CO_setValue("vnc_scroll_x", "5000");
  CO_setValue("vnc_scroll_y", "700");
  VNC_step();
  // Clamped to the screen and written back; the scrolled view comes in full.
  EXPECT_STREQ(CO_getValue("vnc_scroll_x"), "1920");
  EXPECT_STREQ(CO_getValue("vnc_scroll_y"), "700");
  auto unpainted = [this] {
    int n = 0;
    for (int y = 0; y < 1080; y += 31)
      for (int x = 0; x < 1920; x += 29) n += at(x, y) == kUnpainted ? 1 : 0;
    return n;
  };
  for (int i = 0; i < 40 && VNC_session() != nullptr && unpainted() > 0; ++i) VNC_step();
  ASSERT_NE(VNC_session(), nullptr);
  EXPECT_EQ(VNC_session()->scrollX, 1920);
  EXPECT_EQ(VNC_session()->scrollY, 700);
  EXPECT_EQ(unpainted(), 0);
}

}  // namespace
