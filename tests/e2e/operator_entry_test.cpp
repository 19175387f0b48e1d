// The real program on a CorvaLink controller (the simulator) with the keypad pages
// switched on: what an operator enters through the numeric keypad reaches the
// controller as the number meant, within the limits given, or not at all. A sign
// pressed first makes a negative entry of the start text, which its minimum refuses
// (the keypad stays open); the sign, a digit and the sign again make a positive one;
// a field whose variable has no maximum takes a positive number; the first digit
// replaces the start text. A REAL with a gain is written with every digit it holds,
// and a stalled read leaves no value current for a redraw to copy.
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "controller_page.h"
#include "demo_app.h"
#include "net/s7_sim.h"
#include "screen_support.h"

namespace {

// Two fields: Lim (limits 0..1000) over (40, 40) to (340, 100), NoMax (no limit at
// all) over (40, 140) to (340, 200). A release on a field opens the keypad.
constexpr const char* kEntryPage =
    "version 105\ndimension 1024 768\nbackground #E8ECF0\n"
    "font \"Liberation Sans\" 1 24\ninterior on\ninterior-color #FFFFFF\noutline on\noutline-color #000000\n"
    "line-width 1\n"
    "painter TextFieldP 40 40 300 60 type=26 length\n"
    "  action MOUSE_UP 3 STRING:\"\" STRING:\"\"\n"
    "  repaint 5 PPO:Lim\n  repaint 81 STRING:0\n  repaint 82 STRING:1000\nend\n"
    "painter TextFieldP 40 140 300 60 type=26 length\n"
    "  action MOUSE_UP 3 STRING:\"\" STRING:\"\"\n"
    "  repaint 5 PPO:NoMax\nend\n";

// The numeric keypad (360 x 360) is laid in the middle of the 1024 x 768 page.
constexpr int kPadX = (1024 - 360) / 2, kPadY = (768 - 360) / 2;
struct Key {
  int x, y;
};
// Centres of the keypad's buttons, in its own coordinates.
constexpr Key kSeven{40, 151}, kFive{105, 209}, kSign{170, 325}, kOk{310, 238};

struct Run {
  int engine;
};

std::string runName(const ::testing::TestParamInfo<Run>& info) {
  return info.param.engine == 0 ? "OwnEngine" : "Libcurl";
}

class KeypadEntries : public e2e::ProgramOnScreen, public ::testing::WithParamInterface<Run> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(screen_.start()) << "Xvfb did not start";
    lvtest::writeFile(pages_.file("Start.html"), e2e::controllerStartPage("pravon5", ""));
    e2e::writePage(pages_, "Plant0.teq", kEntryPage);
  }
  static int reads(const nettest::ScriptSim& sim) {
    int n = 0;
    for (const std::string& r : sim.requests())
      if (r.find("ReadFile") != std::string::npos) ++n;
    return n;
  }
  // A few more reads (and so redraws) than now.
  void waitForReads(const nettest::ScriptSim& sim, int more) {
    const int before = reads(sim);
    EXPECT_TRUE(waitFor([&] { return reads(sim) >= before + more; })) << logText();
  }
  bool press(Key key) { return click(kPadX + key.x, kPadY + key.y); }
  lvtest::TempDir pages_;
};

TEST_P(KeypadEntries, SignFirstAndLimitlessEntriesWriteTheNumberMeant) {
  nettest::ScriptSim sim("corvalink_sim.py", "Lim=65\nNoMax=6\n", {"--pages", pages_.path()});
  ASSERT_NE(sim.port(), 0);
  std::string settings = e2e::controllerSettings("http://" + sim.host() + "/Start.html", GetParam().engine);
  settings.replace(settings.find("</Lumvu>"), 8, "  <sip>0</sip>\r\n</Lumvu>\r\n");
  lvtest::writeFile(app_.file("LumaviewTor.xml"), settings);
  child_.pid = e2e::startDemo(screen_.display, app_, "0x100");
  ASSERT_GT(child_.pid, 0);
  ASSERT_TRUE(waitFor([&] { return reads(sim) >= 3; })) << sim.control("requests") << logText();
  ASSERT_TRUE(e2e::waitForTerminationHandler(child_.pid, 20));

  // Lim: "+/-" then OK is -65, below its minimum: nothing is written, the keypad stays.
  ASSERT_TRUE(click(190, 70));
  waitForReads(sim, 2);
  ASSERT_TRUE(press(kSign));
  ASSERT_TRUE(press(kOk));
  waitForReads(sim, 3);
  EXPECT_EQ(sim.writes(), std::vector<std::string>{}) << logText();
  // "+/-", "7", "+/-" on the same keypad is 7.
  ASSERT_TRUE(press(kSeven));
  ASSERT_TRUE(press(kSign));
  ASSERT_TRUE(press(kOk));
  EXPECT_TRUE(waitFor([&] { return !sim.writes().empty(); })) << sim.control("requests") << logText();
  waitForReads(sim, 2);
  EXPECT_EQ(sim.writes(), std::vector<std::string>{"Lim=7"});

  // NoMax: no limit given, so "5" (replacing the 6 shown) is taken.
  ASSERT_TRUE(click(190, 170));
  waitForReads(sim, 2);
  ASSERT_TRUE(press(kFive));
  ASSERT_TRUE(press(kOk));
  EXPECT_TRUE(waitFor([&] { return sim.writes().size() >= 2; })) << sim.control("requests") << logText();
  EXPECT_EQ(sim.writes(), (std::vector<std::string>{"Lim=7", "NoMax=5"}));
}

INSTANTIATE_TEST_SUITE_P(Engines, KeypadEntries, ::testing::Values(Run{3}, Run{0}), runName);

// A REAL with a gain in the symbol table: the entry goes out as the raw number with
// every digit the REAL holds ("%G" wrote Temp=1.23457E6 for 123456.7 with a gain of 0.1).
TEST_P(KeypadEntries, AScaledRealEntryIsWrittenWithEveryDigit) {
  lvtest::writeFile(pages_.file("Start.html"),
                    e2e::controllerStartPage("pravon5", "<param name=\"InitPPOASCIIName\" value=\"symbols.txt\">\n"));
  lvtest::writeFile(pages_.file("symbols.txt"), "#!-- VERSION = 4\n#!-- N = 1\nTemp;Temp; ; ;float; ; ;0.1;0\n");
  e2e::writePage(pages_, "Plant0.teq",
                 "version 105\ndimension 1024 768\nbackground #E8ECF0\n"
                 "font \"Liberation Sans\" 1 24\ninterior on\ninterior-color #FFFFFF\noutline on\n"
                 "outline-color #000000\nline-width 1\n"
                 "painter TextFieldP 40 40 300 60 type=26 length\n"
                 "  action MOUSE_UP 3 STRING:\"\" STRING:\"\"\n  repaint 5 PPO:Temp\n"
                 "  repaint 81 STRING:0\n  repaint 82 STRING:10000000\nend\n");
  nettest::ScriptSim sim("corvalink_sim.py", "Temp=10\n", {"--pages", pages_.path()});
  ASSERT_NE(sim.port(), 0);
  std::string settings = e2e::controllerSettings("http://" + sim.host() + "/Start.html", GetParam().engine);
  settings.replace(settings.find("</Lumvu>"), 8, "  <sip>0</sip>\r\n</Lumvu>\r\n");
  lvtest::writeFile(app_.file("LumaviewTor.xml"), settings);
  child_.pid = e2e::startDemo(screen_.display, app_, "0x100");
  ASSERT_GT(child_.pid, 0);
  ASSERT_TRUE(waitFor([&] { return reads(sim) >= 3; })) << sim.control("requests") << logText();
  ASSERT_TRUE(e2e::waitForTerminationHandler(child_.pid, 20));
  ASSERT_TRUE(click(190, 70));
  waitForReads(sim, 2);
  // DELETE, then 1 2 3 4 5 6 . 7 on the keypad's buttons.
  for (Key key : {Key{234, 209}, Key{40, 267}, Key{105, 267}, Key{170, 267}, Key{40, 209}, kFive, Key{170, 209}, Key{105, 325},
                  kSeven})
    ASSERT_TRUE(press(key));
  ASSERT_TRUE(press(kOk));
  EXPECT_TRUE(waitFor([&] { return !sim.writes().empty(); })) << sim.control("requests") << logText();
  EXPECT_EQ(sim.writes(), std::vector<std::string>{"Temp=1234567"});
}

// A page that copies Speed into Mirror at every redraw, while the controller's reads
// hang (each times out after 10 s) and its writes still pass: the value the last
// reply carried is not current past one read time-out, so no redraw copies it.
class StalledReads : public KeypadEntries {};

TEST_P(StalledReads, ARedrawCopyWritesNothingFromAValueNoLongerRead) {
  e2e::writePage(pages_, "Plant0.teq",
                 "version 105\ndimension 1024 768\nbackground #E8ECF0\n"
                 "font \"Liberation Sans\" 1 24\ninterior-color #C8D0D8\noutline-color #000000\nline-width 1\n"
                 "painter IButtonP 40 40 300 100 type=22\n  repaint 1 PPO:Speed\nend\n"
                 "painter EventP 400 40 300 200\n  action REPAINT 2 PPO:Mirror PPO:Speed\nend\n");
  nettest::ScriptSim sim("corvalink_sim.py", "Speed=75\nMirror=0\n", {"--pages", pages_.path()});
  ASSERT_NE(sim.port(), 0);
  lvtest::writeFile(app_.file("LumaviewTor.xml"),
                    e2e::controllerSettings("http://" + sim.host() + "/Start.html", GetParam().engine));
  child_.pid = e2e::startDemo(screen_.display, app_, "0x100");
  ASSERT_GT(child_.pid, 0);
  ASSERT_TRUE(waitFor([&] { return reads(sim) >= 3 && !sim.writes().empty(); })) << sim.control("requests") << logText();
  EXPECT_EQ(sim.writes().front(), "Mirror=75");
  sim.option("readfile_stall", "1");
  // The read under way when the stall began may still bring a redraw; then the next
  // read hangs.
  const int before = reads(sim);
  ASSERT_TRUE(waitFor([&] { return reads(sim) >= before + 1; })) << logText();
  usleep(1000000);
  sim.control("clear");
  // Two time-outs into the stall.
  ASSERT_TRUE(waitFor([&] { return reads(sim) >= 2; }, 40)) << sim.control("requests") << logText();
  EXPECT_TRUE(waitFor([&] { return logText().find("Failed to update PPOs!") != std::string::npos; }, 40))
      << logText();
  EXPECT_EQ(sim.writes(), std::vector<std::string>{}) << logText();
  // Reads answer again: the copy is written again.
  sim.option("readfile_stall", "0");
  EXPECT_TRUE(waitFor([&] { return !sim.writes().empty(); }, 40)) << sim.control("requests") << logText();
  EXPECT_EQ(sim.writes().front(), "Mirror=75");
}

INSTANTIATE_TEST_SUITE_P(Engines, StalledReads, ::testing::Values(Run{3}, Run{0}), runName);

}  // namespace
