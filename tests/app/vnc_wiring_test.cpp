// The VNC viewer through the program's own wiring: the loader's hook opens the
// page, the redraw steps the viewer, the key queue and the pointer input reach the
// server, the keypad sends its keys, and the shutdown closes the connection.
#include "app/program_wiring.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "data/co_store.h"
#include "data/ppo_store.h"
#include "data/sys_co.h"
#include "net/corva_sim.h"
#include "net/net_hooks.h"
#include "net/sock.h"
#include "net/srvr_client.h"
#include "net/srvr_detect.h"
#include "page/html_page.h"
#include "page/keyboard.h"
#include "page/pointer_input.h"
#include "page/view_state.h"
#include "remote/rfb_peer.h"
#include "remote/vnc_viewer.h"
// After the other headers: the window headers make "slots" a keyword.
#include "draw/draw_fixture.h"
#include "support/qt_test_app.h"

namespace {

using namespace rfbtest;

const auto* qtEnvironment = ::testing::AddGlobalTestEnvironment(new lvtest::QtEnvironment);

class VncWiring : public drawtest::DrawFixture {
 protected:
  // The program's wiring reaches the window classes: a full application object.
  static void SetUpTestSuite() {
    lvtest::qtApp();
    DrawFixture::SetUpTestSuite();
  }
  void SetUp() override {
    DrawFixture::SetUp();
    HTML_reset();
    CO_initStore();
    SRVR_resetClient();
    VNC_reset();
    PROGRAM_wireSubsystems();
    VNC_setPasswordFile(dir.file("none.txt").c_str());
    makeBuffer(320, 240);
  }
  void TearDown() override {
    VNC_reset();
    SRVR_resetClient();
    DrawFixture::TearDown();
  }
  lvtest::ManualClock clock;
};

TEST_F(VncWiring, TheLoaderOpensThePageAndInputReachesTheServer) {
  Connection c;
  c.init = serverInit(64, 32, kServer32);
  c.replies = {update(1) + rect(0, 0, 1, 1, 0) + px32(0x204060)};
  RfbServer server({c});
  const std::string url = server.host() + "/";
  ASSERT_EQ(HTML_hooks().vncOpenPage(url.c_str(), url.c_str() + url.find('/')), 1);
  EXPECT_EQ(PPO_link().controllerType, 14);
  for (int i = 0; i < 20 && (VNC_session() == nullptr || VNC_session()->state != VNC_RUNNING); ++i)
    VM_hooks().vncStep();
  ASSERT_NE(VNC_session(), nullptr);
  ASSERT_EQ(VNC_session()->state, VNC_RUNNING);
  VM_hooks().vncStep();
  EXPECT_EQ(at(0, 0), ref(0x204060));

  // A key from the window's queue, a keypad key, a press no object takes.
  KB_pushKey(KB_BOTH, 0, "FKEY_12");
  KB_dispatchQueue();
  EXPECT_TRUE(SYSCO_hooks().vncSendKey("bkspace", 0));
  MH_mouseDown(5, 6, 0);
  MH_mouseUp(5, 6, 0);
  ASSERT_TRUE(server.waitFor("msg 0500" + u16(5) + u16(6)));
  EXPECT_TRUE(server.saw("msg 04010000" + u32(0xFFC9)));
  EXPECT_TRUE(server.saw("msg 04000000" + u32(0xFFC9)));
  EXPECT_TRUE(server.saw("msg 04010000" + u32(0xFF08)));
  EXPECT_TRUE(server.saw("msg 04000000" + u32(0xFF08)));
  EXPECT_TRUE(server.saw("msg 0501" + u16(5) + u16(6)));

  // The program's shutdown closes it.
  SRVR_closeAll();
  EXPECT_EQ(VNC_session(), nullptr);
  EXPECT_NE(logText().find("VNC: closed"), std::string::npos);
  EXPECT_TRUE(server.waitFor("closed"));
}

TEST_F(VncWiring, AnotherPageEndsTheViewerAndTheRedrawGoesBackToObjects) {
  Connection c;
  c.init = serverInit(64, 32, kServer32);
  RfbServer server({c});
  const std::string url = server.host();
  ASSERT_EQ(HTML_hooks().vncOpenPage(url.c_str(), nullptr), 1);
  EXPECT_GE(VM_hooks().vncStep(), 0);
  SRVR_detectServerType("other");
  EXPECT_EQ(VM_hooks().vncStep(), -1);
  EXPECT_EQ(VNC_session(), nullptr);
}

// The viewer's short wait belongs to its own connection: after a VNC page the
// worker's requests and the web server wait the configured time again.
TEST_F(VncWiring, AfterAVncPageRequestsWaitTheConfiguredTimeAgain) {
  Connection c;
  c.init = serverInit(64, 32, kServer32);
  RfbServer server({c});
  const std::string url = server.host() + "/";
  ASSERT_EQ(HTML_hooks().vncOpenPage(url.c_str(), url.c_str() + url.find('/')), 1);
  for (int i = 0; i < 20 && (VNC_session() == nullptr || VNC_session()->state != VNC_RUNNING); ++i)
    VM_hooks().vncStep();
  ASSERT_EQ(VNC_session()->state, VNC_RUNNING);
  const int vncSlot = VNC_session()->slot;
  SRVR_detectServerType("other");
  EXPECT_EQ(VM_hooks().vncStep(), -1);
  ASSERT_EQ(VNC_session(), nullptr);

  EXPECT_EQ(SOCK_recvTimeoutMs(), 10000);
  // The viewer's connection, taken again for a controller that answers after a
  // second, well past the viewer's 300 ms.
  nettest::CorvaSim sim;
  sim.fault("slow");
  sim.option("slow_ms", "1000");
  const int slot = SRVR_connect(sim.host().c_str(), nullptr);
  ASSERT_EQ(slot, vncSlot);
  const std::string request = "GET /late.txt HTTP/1.1\r\nHost: " + sim.host() + "\r\n\r\n";
  ASSERT_EQ(SRVR_send(slot, request.c_str(), static_cast<int>(request.size())), static_cast<int>(request.size()));
  uint8_t reply[512] = {};
  EXPECT_GT(SRVR_recv(slot, reply, sizeof reply - 1), 0) << "no reply within the configured wait";
  EXPECT_EQ(std::string(reinterpret_cast<char*>(reply)).rfind("HTTP/1.", 0), 0u) << reply;
  SRVR_closeSlot(slot);
}

}  // namespace
