// The demo's alarm page served by the controller simulator, shown by the real
// program with default settings on a virtual X screen: the list's first page,
// "Next" shows rows 10..19, and a selected row acknowledged reaches the controller.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "demo_app.h"
#include "net/corva_sim.h"
#include "screen_support.h"

namespace {

// Drives the alarm page by clicks and checks both what the program asks of the simulated
// controller and what it draws. SetUp brings up the simulator, its alarm list and then the
// program, in that order, so the list exists before the page first asks for it. A test then
// alternates clicks with waits on the simulator's requests or the program's log, because a click
// returns before its effect is there.
class DemoAlarms : public e2e::ProgramOnScreen {
 protected:
  void SetUp() override {
    ASSERT_TRUE(screen_.start()) << "Xvfb did not start";
    const std::string demo = lvtest::sourceDir() + "/examples/demo/alarms";
    lvtest::writeFile(pages_.file("Start.html"), lvtest::readFile(demo + "/Start.html"));
    e2e::writeServedPage(pages_.path(), "Alarms.teq", lvtest::readFile(demo + "/Alarms.txt"));
    sim_ = std::make_unique<nettest::CorvaSim>("", std::vector<std::string>{"--pages", pages_.path()});
    ASSERT_EQ(sim_->control("alarms?list=Plant&history=150&block=20"), "OK");
    const std::string url = "http://" + sim_->host() + "/Start.html";
    ASSERT_GT(child_.pid = e2e::startWithSettings(screen_.display, app_, e2e::serverSettings(url, 3)), 0);
    ASSERT_TRUE(e2e::waitForText(log(), "Page running: Alarms.teq", 60)) << logText();
    ASSERT_TRUE(e2e::waitForTerminationHandler(child_.pid, 20));
    ASSERT_TRUE(screen_.xdotool({"mousemove", "1023", "767"}));
  }
  // Polls each 50 ms, 600 times for the default 30 seconds. It searches the whole record since the
  // start, so a request made before the call counts as well.
  bool requested(const std::string& part, int seconds = 30) {
    for (int i = 0; i < seconds * 20; ++i) {
      const std::vector<std::string> r = sim_->requests();
      if (std::any_of(r.begin(), r.end(), [&](const std::string& q) { return q.find(part) != std::string::npos; }))
        return true;
      usleep(50000);
    }
    return false;
  }
  ::testing::AssertionResult shows(const std::string& reference) {
    return e2e::screenMatches(screen_, "tests/data/e2e/" + reference + ".png", app_.path(), reference + "_actual",
                              {.channel = 8, .share = 0.002});
  }
  std::string requestsText() {
    std::string text;
    for (const std::string& r : sim_->requests()) text += r + "\n";
    return text;
  }

  lvtest::TempDir pages_;
  // Declared after pages_ and so destroyed before it: the simulator ends while the folder it
  // serves still exists.
  std::unique_ptr<nettest::CorvaSim> sim_;
};

TEST_F(DemoAlarms, PagesThroughTheHistoryAndAcknowledgesASelectedRow) {
  ASSERT_TRUE(requested("alarm.exe?list=Plant&action=loadHistory&startLine=0&endLine=9")) << requestsText();
  EXPECT_TRUE(shows("demo_alarms_page"));

  ASSERT_TRUE(click(280, 300));  // Next
  // The page holds ten rows, so one step moves the range from 0..9 to 10..19.
  ASSERT_TRUE(requested("alarm.exe?list=Plant&action=loadHistory&startLine=10&endLine=19")) << requestsText();
  EXPECT_TRUE(shows("demo_alarms_page2"));

  // The third row of page 1 holds item 13.
  ASSERT_TRUE(click(300, 82 + 2 * 17 + 8));
  // The click at y = 82 + 34 + 8 = 124 hits row index 2. Acknowledge acts on the selected row, so
  // the selection must have been written before that button is pressed.
  ASSERT_TRUE(e2e::waitForText(log(), " Write CO demo.alarmRow=\"2\"", 20)) << logText();
  ASSERT_TRUE(click(480, 300));  // Acknowledge
  EXPECT_TRUE(requested("alarm.exe?list=Plant&action=acknowledge&item=13")) << requestsText();
}

}  // namespace
