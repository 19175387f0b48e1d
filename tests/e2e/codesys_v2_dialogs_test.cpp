// The real program on a CoDeSys V2.3 project served by the V2 simulator with
// default settings: a converted page's INTERN CHANGEUSERLEVEL button opens the
// built-in user-level dialog; the level chosen and its password typed into the
// dialog change the controller's user level, and no password reaches the log.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "demo_app.h"
#include "net/net_peers.h"
#include "screen_support.h"

namespace {

constexpr int kWidth = 1024, kHeight = 768;
// The dialog is centred on the page (the page is one pixel narrower and lower
// than the applet).
constexpr int kDialogX = (kWidth - 1 - 180) / 2, kDialogY = (kHeight - 1 - 170) / 2;

class CodesysV2Dialogs : public e2e::ProgramOnScreen {
 protected:
  void SetUp() override { ASSERT_TRUE(screen_.start()) << "Xvfb did not start"; }
  std::string control(const std::string& command) const { return nettest::rawGet(port_, "/_sim/" + command); }
  void startSimulator() {
    const std::string command = "python3 '" + lvtest::sourceDir() + "/tests/sim/cds2_project.py' '" + pages_.path() +
                                "' --dialogs --visu START --width " + std::to_string(kWidth) + " --height " +
                                std::to_string(kHeight);
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    sim_ = std::make_unique<nettest::ChildProcess>(std::vector<std::string>{
        "python3", lvtest::sourceDir() + "/tests/sim/cds2_visu_sim.py", simDir_.file("port"), "--pages", pages_.path()});
    port_ = static_cast<uint16_t>(std::atoi(nettest::waitForFile(simDir_.file("port")).c_str()));
    ASSERT_NE(port_, 0);
  }
  // A point of the dialog, relative to its top left.
  bool clickDialog(int x, int y) { return click(kDialogX + x, kDialogY + y); }
  ::testing::AssertionResult matches(const char* name) {
    return e2e::screenMatches(screen_, std::string("tests/data/e2e/") + name + ".png", app_.path(),
                              std::string(name) + "_actual", lvtest::PictureTolerance{24, 0.01});
  }

  lvtest::TempDir pages_;
  lvtest::TempDir simDir_;
  std::unique_ptr<nettest::ChildProcess> sim_;
  uint16_t port_ = 0;
};

TEST_F(CodesysV2Dialogs, APasswordTypedIntoTheDialogChangesTheUserLevel) {
  startSimulator();
  control("set?4,200,20,8=Secret5");  // the password of level 5
  const std::string host = "127.0.0.1:" + std::to_string(port_);
  ASSERT_GT(child_.pid = e2e::startWithSettings(screen_.display, app_,
                                                e2e::serverSettings("http://" + host + "/webvisu.htm", 3)),
            0);
  // Level 0: the rectangle is shown, the dialog is not.
  EXPECT_TRUE(showsColour(450, 110, 0x0000FF)) << control("requests");
  EXPECT_TRUE(showsColour(kDialogX + 90, kDialogY + 12, 0xFFFFFF));
  ASSERT_TRUE(click(120, 60));
  // The dialog with its title bar.
  EXPECT_TRUE(showsColour(kDialogX + 90, kDialogY + 12, 0x004080)) << logText();
  EXPECT_TRUE(matches("codesys_v2_level_dialog")) << logText();
  // Level 5 in the drop-down: its list opens below it, one entry of 18 pixels a line;
  // the entry is clicked once the list is there.
  const QRect list(kDialogX + 70, kDialogY + 35 + 24, 40, 6 * 18);
  const auto below = [&] { return e2e::captureScreen(screen_, app_.file("screen.png")).copy(list); };
  const QImage closed = below();
  ASSERT_FALSE(closed.isNull());
  ASSERT_TRUE(clickDialog(90, 47));
  ASSERT_TRUE(waitFor([&] {
    const QImage now = below();
    return !now.isNull() && now != closed;
  })) << "the list did not open\n" << logText();
  ASSERT_TRUE(clickDialog(90, 35 + 24 + 5 * 18 + 9));
  // The password, in the other case: the comparison ignores it.
  ASSERT_TRUE(clickDialog(90, 97));
  ASSERT_TRUE(screen_.xdotool({"type", "--delay", "50", "sECRET5"}));
  ASSERT_TRUE(screen_.xdotool({"key", "Return"}));
  EXPECT_TRUE(matches("codesys_v2_level_dialog_filled")) << logText();
  ASSERT_TRUE(clickDialog(45, 147));
  EXPECT_TRUE(waitFor([&] { return control("store").find("4,12,2,3=5\n") != std::string::npos; }))
      << control("requests") << logText();
  // The level comes back with the next read: the rectangle goes, and so does the dialog.
  EXPECT_TRUE(showsColour(450, 110, 0xFFFFFF)) << control("requests");
  EXPECT_TRUE(showsColour(kDialogX + 90, kDialogY + 12, 0xFFFFFF));
  EXPECT_TRUE(matches("codesys_v2_level_changed")) << logText();
  const std::string log = logText();
  for (const char* secret : {"Secret5", "sECRET5", "ECRET"}) EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

}  // namespace
