// The real program on a CoDeSys V2.3 project served by the V2 simulator with
// default settings: an INTERN LOGIN button logs in, and the user level the
// controller answers hides an element that level has no access to.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "demo_app.h"
#include "net/net_peers.h"
#include "screen_support.h"

namespace {

class CodesysV2Login : public e2e::ProgramOnScreen {
 protected:
  void SetUp() override { ASSERT_TRUE(screen_.start()) << "Xvfb did not start"; }
  std::string control(const std::string& command) const { return nettest::rawGet(port_, "/_sim/" + command); }
  void startSimulator() {
    const std::string command = "python3 '" + lvtest::sourceDir() + "/tests/sim/cds2_project.py' '" + pages_.path() +
                                "' --login --visu START --width 1024 --height 768";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    sim_ = std::make_unique<nettest::ChildProcess>(std::vector<std::string>{
        "python3", lvtest::sourceDir() + "/tests/sim/cds2_visu_sim.py", simDir_.file("port"), "--pages", pages_.path()});
    port_ = static_cast<uint16_t>(std::atoi(nettest::waitForFile(simDir_.file("port")).c_str()));
    ASSERT_NE(port_, 0);
  }
  lvtest::TempDir pages_;
  lvtest::TempDir simDir_;
  std::unique_ptr<nettest::ChildProcess> sim_;
  uint16_t port_ = 0;
};

TEST_F(CodesysV2Login, TheLoginButtonLogsInAndTheUserLevelHidesAnElement) {
  startSimulator();
  // The controller's user without name and password has level 3.
  control("user?=,5,3,START");
  const std::string host = "127.0.0.1:" + std::to_string(port_);
  ASSERT_GT(child_.pid = e2e::startWithSettings(screen_.display, app_,
                                                e2e::serverSettings("http://" + host + "/webvisu.htm", 3)),
            0);
  // Level 0: the rectangle is shown.
  EXPECT_TRUE(showsColour(450, 110, 0x0000FF)) << control("requests");
  ASSERT_TRUE(click(120, 60));
  EXPECT_TRUE(waitFor([&] { return control("requests").find("|5|||\n") != std::string::npos; }))
      << control("requests") << logText();
  // The answer's level goes to the controller and comes back with the next read: the rectangle goes.
  EXPECT_TRUE(waitFor([&] { return control("store").find("4,12,2,3=3\n") != std::string::npos; }))
      << control("requests");
  EXPECT_TRUE(showsColour(450, 110, 0xFFFFFF)) << control("requests");
  EXPECT_NE(control("store").find("4,10,2,3=5\n"), std::string::npos);
}

}  // namespace
