// The real program on a CoDeSys V2.3 project served by a controller's web server
// with default settings: the applet page starts a converter session, the start
// visualization is fetched as XML, converted in the RAM disk and shown, and a
// project downloaded anew (its download id changed) restarts the start page.
#include <gtest/gtest.h>

#include <QColor>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>

#include "demo_app.h"
#include "net/corva_sim.h"
#include "screen_support.h"

namespace {

int count(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

class CodesysV2Pages : public e2e::ProgramOnScreen {
 protected:
  void SetUp() override { ASSERT_TRUE(screen_.start()) << "Xvfb did not start"; }
  // The project, written by the simulator's project writer.
  void project(const std::string& options) {
    const std::string command = "python3 '" + lvtest::sourceDir() + "/tests/sim/cds2_project.py' '" +
                                pages_.path() + "' " + options;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  // The program with default settings on the simulator's applet page.
  void startOn(const nettest::CorvaSim& sim) {
    ASSERT_NE(sim.port(), 0);
    ASSERT_GT(child_.pid = e2e::startWithSettings(screen_.display, app_,
                                                  e2e::serverSettings("http://" + sim.host() + "/webvisu.htm", 3)),
              0);
  }
  bool waitFor(const std::function<bool()>& condition, int seconds = 30) {
    for (int i = 0; i < seconds * 20; ++i) {
      if (condition()) return true;
      usleep(50000);
    }
    return false;
  }
  lvtest::TempDir pages_;
};

TEST_F(CodesysV2Pages, TheStartVisualizationIsConvertedShownAndReloadedWithANewDownloadId) {
  project("--visu PLC_VISU --encoding windows-1252 --download-id 7 --width 1024 --height 768");
  nettest::CorvaSim sim("", {"--pages", pages_.path()});
  ASSERT_NE(sim.port(), 0);
  ASSERT_GT(child_.pid = e2e::startWithSettings(screen_.display, app_,
                                                e2e::serverSettings("http://" + sim.host() + "/webvisu.htm", 3,
                                                                    "  <check_for_update>1</check_for_update>\r\n")),
            0);
  // The converted page is an empty white page of the applet's size.
  EXPECT_TRUE(showsColour(500, 400, 0xFFFFFF)) << logText();
  const auto requests = sim.requests();
  EXPECT_EQ(count(requests, "/webvisu.htm"), 1);
  EXPECT_GE(count(requests, "/visu_ini.xml"), 1);
  EXPECT_EQ(count(requests, "/plc_visu.xml"), 1) << sim.control("requests");
  EXPECT_EQ(logText().find("File not found: plc_visu"), std::string::npos) << logText();

  // A new download of the project: the start page is loaded again.
  project("--visu PLC_VISU --encoding windows-1252 --download-id 8 --width 1024 --height 768");
  EXPECT_TRUE(waitFor([&] { return count(sim.requests(), "/webvisu.htm") >= 2; })) << sim.control("requests");
}

// The elements of a visualization on the screen: shapes, a text and zoom buttons
// that open the second visualization with jump parameters and return to the
// caller; the forced page is converted before the first page is shown.
TEST_F(CodesysV2Pages, ElementsAreShownAndZoomButtonsChangeTheVisualization) {
  project("--demo --visu START --visu SECOND --forced SECOND --width 1024 --height 768");
  nettest::CorvaSim sim("", {"--pages", pages_.path()});
  ASSERT_NO_FATAL_FAILURE(startOn(sim));
  const lvtest::PictureTolerance tolerance{24, 0.01};
  EXPECT_TRUE(e2e::screenMatches(screen_, "tests/data/e2e/codesys_v2_start.png", app_.path(), "codesys_v2_start_actual",
                                 tolerance))
      << logText();
  const auto requests = sim.requests();
  const auto second = std::find(requests.begin(), requests.end(), "/second.xml");
  EXPECT_TRUE(second != requests.end() && second < std::find(requests.begin(), requests.end(), "/start.xml"))
      << sim.control("requests");
  ASSERT_TRUE(click(700, 60));
  EXPECT_TRUE(e2e::screenMatches(screen_, "tests/data/e2e/codesys_v2_second.png", app_.path(),
                                 "codesys_v2_second_actual", tolerance))
      << logText();
  ASSERT_TRUE(click(700, 60));
  EXPECT_TRUE(e2e::screenMatches(screen_, "tests/data/e2e/codesys_v2_start.png", app_.path(), "codesys_v2_back_actual",
                                 tolerance))
      << logText();
}

// A value shown through the element's display format, and a text entry whose
// keypad opens titled with the element's dialog title.
TEST_F(CodesysV2Pages, FormatsAndKeypadTitlesComeFromTheElements) {
  project("--entries --visu ENTRIES --width 1024 --height 768");
  nettest::CorvaSim sim("", {"--pages", pages_.path()});
  ASSERT_NO_FATAL_FAILURE(startOn(sim));
  const lvtest::PictureTolerance tolerance{24, 0.01};
  EXPECT_TRUE(e2e::screenMatches(screen_, "tests/data/e2e/codesys_v2_entries.png", app_.path(),
                                 "codesys_v2_entries_actual", tolerance))
      << logText();
  ASSERT_TRUE(click(160, 120));
  EXPECT_TRUE(e2e::screenMatches(screen_, "tests/data/e2e/codesys_v2_keypad.png", app_.path(),
                                 "codesys_v2_keypad_actual", tolerance))
      << logText();
}

}  // namespace
