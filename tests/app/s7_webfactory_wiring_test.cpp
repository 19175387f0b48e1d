// The S7 form login and the station search over the program's own wiring: the
// station search runs from the LV_UDP system variables and the main cycle's step,
// keeps its stations over a picture decode and goes with heap 2 (beside the other
// modules that clear with it); the form login's dialog is answered through
// LV_AUTH.action, and the shutdown logs the controller's web login out.
#include "app/program_wiring.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "../page/view_test_support.h"
#include "core/heap.h"
#include "data/co_store.h"
#include "data/sys_co.h"
#include "data/sys_wiring.h"
#include "net/discovery_peer.h"
#include "net/s7_login.h"
#include "page/html_page.h"
#include "page/view_state.h"
// After the page headers: the window headers make "slots" a keyword.
#include "app/app_main.h"
#include "support/required_peer.h"

namespace {

std::string co(const char* name) {
  const char* value = CO_getValue(name);
  return value != nullptr ? value : "(null)";
}

class S7WebfactoryWiring : public ::testing::Test {
 protected:
  viewtest::ViewEnv env;

  S7WebfactoryWiring() {
    SYSCO_reset();
    SV_installCallbacks();
    S7_resetLogin();
    PROGRAM_wireSubsystems();
    MU_clearHeap2();
    CO_resetStore();
    CO_initStore();
  }
  ~S7WebfactoryWiring() override {
    S7_resetLogin();
    MU_clearHeap2();
  }
};

TEST_F(S7WebfactoryWiring, StationSearchRunsFromTheSystemVariablesAndTheMainCycle) {
  nettest::DiscoveryPeer peer;
  std::string why = peer.start();
  LV_REQUIRE_PEER(why.empty(), why + " (needs root)", "iproute2");
  std::string uid(12, '\x51');
  peer.replies({nettest::DiscoveryPeer::record("R100", 12, 1, "Panel A", "http://192.0.2.2/", uid)});
  CO_setValue("LV_UDP.QUERY", "R*");
  EXPECT_EQ(co("LV_UDP.state"), "1");
  bool found = false;
  for (int i = 0; i < 1000 && !found; ++i) {
    VM_hooks().stationSearch();
    found = co("LV_UDP.size") == "1";
    if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(found) << env.log();
  EXPECT_EQ(co("LV_UDP.R[0].name"), "Panel A");
  EXPECT_EQ(co("LV_UDP.R[0].uniqueID"), "515151515151515151515151");
  // A picture decode empties the util heap only.
  MU_clearUtilHeap();
  EXPECT_EQ(co("LV_UDP.size"), "1");
  MU_clearHeap2();
  EXPECT_EQ(co("LV_UDP.size"), "0");
  EXPECT_EQ(co("LV_UDP.state"), "0");
}

TEST_F(S7WebfactoryWiring, FormLoginDialogIsAnsweredThroughTheSystemVariables) {
  // No configured user: the login asks the operator, who cancels.
  HTML_hooks().s7FormLogin();
  EXPECT_EQ(co("LV_AUTH.cancel_en"), "1");
  CO_setValue("LV_AUTH.action", "9");
  EXPECT_EQ(s7LoginState, 9);
  EXPECT_NE(env.log().find("S7-Login aborted"), std::string::npos) << env.log();
}

TEST_F(S7WebfactoryWiring, ShutdownLogsTheWebLoginOut) {
  s7LoginState = 1;
  std::snprintf(s7SessionCookie, sizeof s7SessionCookie, "AD1");
  APP_hooks().closeConnections();
  EXPECT_EQ(s7LoginState, 0);
  EXPECT_STREQ(s7SessionCookie, "");
  VM_hooks().formLogout();  // the page run's logout finds nothing left to do
  EXPECT_EQ(s7LoginState, 0);
}

}  // namespace
