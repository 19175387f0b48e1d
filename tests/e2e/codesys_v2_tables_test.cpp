// The real program on a CoDeSys V2.3 project with a slider and an array table,
// served by the V2 controller simulator with default settings: a drag of the
// slider's knob writes the variable to the controller; the array table scrolls
// with its scrollbar and lights the cell clicked (captures before and after).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "codesys/cds2_sim.h"
#include "demo_app.h"
#include "screen_support.h"

namespace {

class CodesysV2Tables : public e2e::ProgramOnScreen {
 protected:
  void SetUp() override { ASSERT_TRUE(screen_.start()) << "Xvfb did not start"; }
  void project(const std::string& options) {
    const std::string command = "python3 '" + lvtest::sourceDir() + "/tests/sim/cds2_project.py' '" +
                                pages_.path() + "' " + options;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  void start(const cds2test::Cds2Sim& sim) {
    ASSERT_GT(child_.pid = e2e::startWithSettings(screen_.display, app_,
                                                  e2e::serverSettings("http://" + sim.host() + "/webvisu.htm", 3)),
              0);
  }
  bool drag(int x, int y, int toX, int toY) {
    return screen_.xdotool({"mousemove", std::to_string(x), std::to_string(y)}) &&
           screen_.xdotool({"mousedown", "1"}) &&
           screen_.xdotool({"mousemove", std::to_string((x + toX) / 2), std::to_string((y + toY) / 2)}) &&
           screen_.xdotool({"mousemove", std::to_string(toX), std::to_string(toY)}) &&
           screen_.xdotool({"mouseup", "1"}) && screen_.xdotool({"mousemove", "1023", "767"});
  }
  lvtest::TempDir pages_;
};

TEST_F(CodesysV2Tables, ADraggedSliderWritesItsVariable) {
  project("--slider --width 1024 --height 768");
  cds2test::Cds2Sim sim({}, pages_.path());
  start(sim);
  // The knob (20 wide) sits after the 30-pixel arrow of the 400 x 30 slider at 20,400.
  ASSERT_TRUE(showsColour(60, 415, 0xD4D0C8)) << logText();
  ASSERT_TRUE(drag(60, 415, 167, 415));
  // 107 of the knob's 321 pixels of travel: a third of 0 to 100, written as the INT it is.
  EXPECT_TRUE(waitFor([&] { return sim.control("store").find("4,40,2,1=33\n") != std::string::npos; }))
      << sim.control("store") << sim.control("requests") << logText();
}

TEST_F(CodesysV2Tables, AnArrayTableScrollsWithItsScrollbarAndLightsTheClickedCell) {
  project("--array-table 10 --width 1024 --height 768");
  cds2test::Cds2Sim sim({"array=4,100,4,10,2,1,100", "array=4,102,4,10,2,1,200"}, pages_.path());
  start(sim);
  // The page opens once its first values are read; the table's first row is
  // element 1 from then on, so element 4 of column M (4,112) is read next.
  EXPECT_TRUE(waitFor([&] { return sim.control("requests").find("|4|112|2|1|") != std::string::npos; }))
      << sim.control("requests") << logText();
  const lvtest::PictureTolerance tolerance{24, 0.01};
  EXPECT_TRUE(e2e::screenMatches(screen_, "tests/data/e2e/codesys_v2_array_table.png", app_.path(),
                                 "codesys_v2_array_table_actual", tolerance))
      << logText();
  // The scrollbar's lower arrow (400,150 20 x 20), then the cell of column M in the second row.
  ASSERT_TRUE(click(410, 160));
  ASSERT_TRUE(click(134, 95));
  EXPECT_TRUE(e2e::screenMatches(screen_, "tests/data/e2e/codesys_v2_array_table_scrolled.png", app_.path(),
                                 "codesys_v2_array_table_scrolled_actual", tolerance))
      << logText();
}

}  // namespace
