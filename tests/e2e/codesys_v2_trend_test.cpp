// The real program on a CoDeSys V2.3 project whose start visualization holds a
// trend element, served with its variables by the V2 request simulator with
// default settings: the converted page samples both curves from the controller
// and draws them with the trend's grid, axes and value labels.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "../codesys/cds2_sim.h"
#include "demo_app.h"
#include "screen_support.h"

namespace {

class CodesysV2Trend : public e2e::ProgramOnScreen {
 protected:
  void SetUp() override { ASSERT_TRUE(screen_.start()) << "Xvfb did not start"; }
  void project(const std::string& options) {
    const std::string command = "python3 '" + lvtest::sourceDir() + "/tests/sim/cds2_project.py' '" +
                                pages_.path() + "' " + options;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  lvtest::TempDir pages_;
};

TEST_F(CodesysV2Trend, ATrendPageDrawsItsTwoCurvesWithItsAxesAndLabels) {
  project("--trend --visu TRENDS --width 640 --height 480");
  cds2test::Cds2Sim sim({}, pages_.path());
  // Constant values: Speed 30 and Level 75 of 0..100.
  sim.control("set?4,10,2,1=30");
  sim.control("set?4,12,2,1=75");
  ASSERT_GT(child_.pid = e2e::startWithSettings(screen_.display, app_,
                                                e2e::serverSettings("http://" + sim.host() + "/webvisu.htm", 3)),
            0);
  // The plot is five seconds wide and the page reads the values once a second:
  // after seven reads both curves cross the whole plot and the picture stays.
  auto reads = [&] {
    int n = 0;
    for (const std::string& r : sim.requests()) n += r.find("|4|10|2|1|") != std::string::npos ? 1 : 0;
    return n;
  };
  for (int i = 0; i < 600 && reads() < 7; ++i) usleep(100000);
  ASSERT_GE(reads(), 7) << sim.control("requests") << logText();
  const lvtest::PictureTolerance tolerance{24, 0.01};
  EXPECT_TRUE(e2e::screenMatches(screen_, "tests/data/e2e/codesys_v2_trend.png", app_.path(),
                                 "codesys_v2_trend_actual", tolerance, 60))
      << logText();
}

}  // namespace
