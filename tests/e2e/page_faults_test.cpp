// Pages that crashed, blanked or read the panel's files, shown by the real program
// on a virtual X screen: a button whose press list presses it again, a page whose
// background layer cannot be read, and a controller's page whose FILE sources name
// files outside the project.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "controller_page.h"
#include "demo_app.h"
#include "net/corva_sim.h"
#include "one_page_app.h"
#include "screen_support.h"

namespace {

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class PageFaults : public e2e::ProgramOnScreen {
 protected:
  void SetUp() override { ASSERT_TRUE(screen_.start()) << "Xvfb did not start"; }
  // The project "Faults" of one page; `layers` are written beside it.
  void start(const std::string& page) {
    e2e::writePage(app_, "Faults.teq", page.c_str());
    lvtest::writeFile(app_.file("Start.html"), e2e::appletPage("Faults", 200));
    child_.pid = e2e::startWithSettings(screen_.display, app_,
                                        e2e::serverSettings("Start.html", 3, "  <full_redraw>0</full_redraw>\r\n"));
    ASSERT_GT(child_.pid, 0);
    ASSERT_TRUE(e2e::waitForText(log(), "Page running: Faults.teq", 60)) << logText();
    ASSERT_TRUE(e2e::waitForTerminationHandler(child_.pid, 20));
    ASSERT_TRUE(screen_.xdotool({"mousemove", "1023", "767"}));
  }
};

// Its release list counts and presses the button itself: that simulated press runs
// the list once more, and its own press in there is refused instead of recursing
// until the stack is gone. The panel goes on answering.
TEST_F(PageFaults, AButtonWhosePressListPressesItAgainIsPressedOnce) {
  ASSERT_NO_FATAL_FAILURE(start(
      "version 105\ndimension 640 400\nbackground #E8ECF0\nfont \"Liberation Sans\" 1 16\n"
      "interior-color #C8D0D8\noutline-color #000000\nline-width 1\n"
      "painter IButtonP 80 80 160 60 type=22\n"
      "  action MOUSE_UP 14 CO:presses STRING:1\n"
      "  action MOUSE_UP 43 UNDEFINED: UNDEFINED:\n"
      "  repaint 1 CO:presses\n"
      "end\n"));
  const std::string refused = "refused: its press runs already";
  for (int press = 1; press <= 2; ++press) {
    ASSERT_TRUE(click(160, 110));
    ASSERT_TRUE(waitFor([&] { return count(logText(), refused) >= press; })) << logText();
  }
  EXPECT_EQ(kill(child_.pid, 0), 0) << "the program still runs";
  EXPECT_EQ(count(logText(), refused), 2) << logText();
}

// Ten small buttons, each over the corner of the one before, whose release lists
// press the next one eight times: 8^8 presses of one tap, had the presses one tap
// leads to not been counted. The tap is refused past its count, and the panel
// answers the next tap at once.
TEST_F(PageFaults, ButtonsThatPressEachOtherManyTimesOverStopAtTheirCount) {
  std::string page =
      "version 105\ndimension 640 400\nbackground #E8ECF0\nfont \"Liberation Sans\" 1 16\n"
      "interior-color #C8D0D8\noutline-color #000000\nline-width 1\n"
      "painter IButtonP 400 100 160 60 type=22\n"
      "  action MOUSE_UP 43 UNDEFINED: UNDEFINED:\n"
      "end\n";
  for (int k = 0; k < 10; ++k) {
    const std::string at = std::to_string(200 - 10 * k);
    page += "painter IButtonP " + at + " " + at + " 15 15 type=22\n"
            "  action MOUSE_UP 14 CO:presses STRING:1\n";
    for (int n = 0; n < 8; ++n) page += "  action MOUSE_UP 43 UNDEFINED: UNDEFINED:\n";
    page += "end\n";
  }
  ASSERT_NO_FATAL_FAILURE(start(page));
  ASSERT_TRUE(click(207, 207));
  ASSERT_TRUE(waitFor([&] { return count(logText(), "refused: too many presses from one press") >= 1; }))
      << logText();
  ASSERT_TRUE(click(480, 130));
  EXPECT_TRUE(waitFor([&] { return count(logText(), "refused: its press runs already") >= 1; })) << logText();
  EXPECT_EQ(kill(child_.pid, 0), 0) << "the program still runs";
}

// A background layer that cannot be read (cut short) is reported and left out;
// the page keeps its own objects on the screen.
TEST_F(PageFaults, ABackgroundLayerThatCannotBeReadLeavesThePageShown) {
  e2e::writePage(app_, "Back.teq",
                 "version 105\ndimension 640 400\ninterior on\ninterior-color #30C060\n"
                 "painter XRectangleP 0 0 640 400\nend\npainter XRectangleP 10 10 20 20\nend\n");
  const std::string back = app_.file("Back.teq");
  std::filesystem::resize_file(back, std::filesystem::file_size(back) - 3);
  ASSERT_NO_FATAL_FAILURE(start("version 105\ndimension 640 400\nbackground #E8ECF0\nlayer background Back.teq\n"
                                "interior on\ninterior-color #3060C0\noutline off\n"
                                "painter XRectangleP 80 80 160 60\nend\n"));
  EXPECT_TRUE(showsColour(160, 110, 0x3060C0));
  EXPECT_NE(logText().find("\"Back.teq\""), std::string::npos) << logText();
}

// A controller's page, over both HTTP engines, whose button loads FILE sources into
// controller variables: a file of the project goes, also one in a folder the project
// links to (its data on another volume); a file outside it (named with two
// "file://" or by a controller variable with "..") and the program's own files
// (also by a link, and the tunnel agent's log) are refused with a line and the
// controller gets nothing of them, not even an empty value.
class ControllerFileSources : public PageFaults, public ::testing::WithParamInterface<int> {
 protected:
  lvtest::TempDir secret_;
  lvtest::TempDir volume_;
};

TEST_P(ControllerFileSources, OnlyTheProjectsFilesReachTheController) {
  lvtest::writeFile(secret_.file("secret.txt"), "top secret");
  lvtest::writeFile(app_.file("note.txt"), "from the project");
  lvtest::writeFile(volume_.file("data.txt"), "from the linked folder");
  // A link in the project to its data folder on another volume is the project's; a
  // link to the settings file and the tunnel agent's log named in its settings are not.
  std::filesystem::create_symlink(volume_.path(), app_.file("lnkdir"));
  std::filesystem::create_symlink(app_.file("LumaviewTor.xml"), app_.file("panel.xml"));
  lvtest::writeFile(app_.file("OxaAgent.ini.txt"), "logfile=agent_log.txt\n");
  lvtest::writeFile(app_.file("agent_log.txt"), "top secret of the agent");
  const std::string outside = "file://file://" + secret_.file("secret.txt");
  const std::string up = "file://../" + std::filesystem::path(secret_.path()).filename().string() + "/secret.txt";
  lvtest::TempDir pages;
  lvtest::writeFile(pages.file("Start.html"),
                    e2e::controllerStartPage("pravon5", "<param name=\"WebService\" value=\"ILR=1, V.1.2\">\n"));
  e2e::writeServedPage(pages.path(), "Plant0.teq",
                       "version 105\ndimension 1024 768\nbackground #E8ECF0\n"
                       "font \"Liberation Sans\" 1 24\ninterior-color #C8D0D8\n"
                       "painter IButtonP 40 40 300 100 type=22\n"
                       "  action MOUSE_UP 2 PPO:Target FILE:" + outside + "\n"
                       "  action MOUSE_UP 2 PPO:Target FILE:@PPO_Path@\n"
                       "  action MOUSE_UP 2 PPO:Linked FILE:file://lnkdir/data.txt\n"
                       "  action MOUSE_UP 2 PPO:Target FILE:file://panel.xml\n"
                       "  action MOUSE_UP 2 PPO:Target FILE:file://agent_log.txt\n"
                       "  action MOUSE_UP 2 PPO:Note FILE:file://note.txt\n"
                       "  repaint 1 PPO:Speed\nend\n");
  nettest::CorvaSim sim("Speed=77\nTarget=0\nLinked=\nNote=\nPath=" + up + "\n", {"--pages", pages.path()});
  ASSERT_NE(sim.port(), 0);
  child_.pid = e2e::startWithSettings(screen_.display, app_,
                                      e2e::controllerSettings("http://" + sim.host() + "/Start.html", GetParam()));
  ASSERT_GT(child_.pid, 0);
  ASSERT_TRUE(e2e::waitForText(log(), "Page running: Plant0.teq", 60)) << logText();
  ASSERT_TRUE(e2e::waitForTerminationHandler(child_.pid, 20));
  ASSERT_TRUE(click(190, 90));
  ASSERT_TRUE(waitFor([&] { return sim.writes().size() >= 2; })) << sim.control("requests") << logText();
  ASSERT_TRUE(waitFor([&] { return count(logText(), "File name refused, not one of the project's files: ") >= 4; }))
      << logText();
  EXPECT_EQ(sim.writes(), (std::vector<std::string>{"Linked=from the linked folder", "Note=from the project"}))
      << logText();
  EXPECT_EQ(logText().find("top secret"), std::string::npos);
  EXPECT_EQ(logText().find("<Lumvu>"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Engines, ControllerFileSources, ::testing::Values(3, 0),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == 0 ? std::string("OwnEngine") : std::string("Libcurl");
                         });

}  // namespace
