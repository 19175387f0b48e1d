// The real program on a CoDeSys V2.3 project whose start visualization holds a
// trend element, served with its variables by the V2 request simulator with
// default settings: the converted page samples both curves from the controller
// and draws them with the trend's grid, axes and value labels.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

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

// A compressed project's bitmaps come zipped, each alone: every button of both
// symbol bars shows its picture.
TEST_F(CodesysV2Trend, ACompressedProjectShowsThePicturesOfItsBarButtons) {
  project("--trend bars --compressed --visu TRENDS --width 640 --height 480");
  cds2test::Cds2Sim sim({}, pages_.path());
  ASSERT_GT(child_.pid = e2e::startWithSettings(screen_.display, app_,
                                                e2e::serverSettings("http://" + sim.host() + "/webvisu.htm", 3)),
            0);
  // The pictures' colours (the simulator's bar images: i-th (120 + 10 i, 160, 220 - 10 i));
  // the time bar's auto button shows "rightest" (4 is "leftest", of the other adjustment).
  std::vector<QRgb> pictures;
  for (int i : {0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12}) pictures.push_back(qRgb(120 + 10 * i, 160, 220 - 10 * i));
  // Each picture is 34 x 34 with a border: most of its inside shows.
  auto missing = [&] {
    QImage shot = e2e::captureScreen(screen_, app_.file("screen.png"));
    std::map<QRgb, int> seen;
    for (int y = 0; y < shot.height(); ++y)
      for (int x = 0; x < shot.width(); ++x) ++seen[shot.pixel(x, y) & 0xFFFFFF];
    std::vector<QRgb> out;
    for (QRgb colour : pictures)
      if (seen[colour & 0xFFFFFF] < 500) out.push_back(colour & 0xFFFFFF);
    return out;
  };
  std::vector<QRgb> left = missing();
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       !left.empty() && std::chrono::steady_clock::now() < end; left = missing())
    usleep(250000);
  EXPECT_TRUE(left.empty()) << left.size() << " pictures missing, the first #" << std::hex << left.front()
                            << std::dec << "\n"
                            << logText();
  EXPECT_EQ(logText().find("Image file not found"), std::string::npos) << logText();
}

}  // namespace
