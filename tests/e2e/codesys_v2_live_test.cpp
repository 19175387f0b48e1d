// The real program with default settings on a CoDeSys V2.3 project whose
// controller answers the web-visualization variable requests: an element shown
// by a controller variable follows the controller's store, and a tap on a button
// writes the variable it toggles; texts shown through a display format ("%d",
// "%s") follow their variables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "codesys/cds2_sim.h"
#include "demo_app.h"
#include "screen_support.h"

namespace {

class CodesysV2Live : public e2e::ProgramOnScreen {
 protected:
  void SetUp() override { ASSERT_TRUE(screen_.start()) << "Xvfb did not start"; }
  lvtest::TempDir pages_;
};

TEST_F(CodesysV2Live, AnElementFollowsTheControllerAndATapWrites) {
  const std::string command = "python3 '" + lvtest::sourceDir() + "/tests/sim/cds2_project.py' '" + pages_.path() +
                              "' --live --visu START --width 1024 --height 768";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  cds2test::Cds2Sim sim({}, pages_.path());
  sim.control("set?4,0,1,0=0");
  ASSERT_GT(child_.pid = e2e::startWithSettings(screen_.display, app_,
                                                e2e::serverSettings("http://" + sim.host() + "/webvisu.htm", 3)),
            0);
  // The blue rectangle is hidden while PLC_PRG.hide (4,0,1,0) is 1.
  EXPECT_TRUE(showsColour(200, 80, 0x0000FF)) << sim.control("requests");
  const std::vector<std::string> sent = sim.requests();
  EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [](const std::string& r) {
    return r.rfind("|0|", 0) == 0 && r.find("|4|0|1|0|") != std::string::npos;
  })) << sim.control("requests");
  sim.control("set?4,0,1,0=1");
  EXPECT_TRUE(showsColour(200, 80, 0xFFFFFF));
  sim.control("set?4,0,1,0=0");
  EXPECT_TRUE(showsColour(200, 80, 0x0000FF));

  // Texts shown through a display format follow their variables too.
  // The digits are a few hundred of the region's pixels: a small share tells them apart.
  const lvtest::PictureTolerance tolerance{24, 0.002};
  const QRect texts(10, 190, 800, 80);
  sim.control("set?4,20,2,3=17");
  sim.control("set?4,24,20,8=hello");
  EXPECT_TRUE(e2e::screenMatches(screen_, "tests/data/e2e/codesys_v2_live_17.png", app_.path(),
                                 "codesys_v2_live_17_actual", tolerance, 30, texts))
      << logText();
  sim.control("set?4,20,2,3=42");
  sim.control("set?4,24,20,8=world");
  EXPECT_TRUE(e2e::screenMatches(screen_, "tests/data/e2e/codesys_v2_live_42.png", app_.path(),
                                 "codesys_v2_live_42_actual", tolerance, 30, texts))
      << logText();
  // Every variable is read under its controller address, which the page took for its name.
  EXPECT_EQ(logText().find("Undefined PPO"), std::string::npos) << logText();

  // The button toggles PLC_PRG.b, which reads 0: the tap writes 1.
  sim.control("clear");
  ASSERT_TRUE(click(650, 80));
  EXPECT_TRUE(waitFor([&] {
    const std::vector<std::string> now = sim.requests();
    return std::find(now.begin(), now.end(), "|1|1|0|4|12|1|0|1|") != now.end();
  })) << sim.control("requests") << logText();
  EXPECT_TRUE(waitFor([&] { return sim.control("store").find("4,12,1,0=1\n") != std::string::npos; }))
      << sim.control("store");
}

}  // namespace
