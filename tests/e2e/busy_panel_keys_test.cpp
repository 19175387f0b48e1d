// The real program on a CorvaLink controller (the simulator) that answers each
// request late, with the edit control of the default settings: an operator taps a
// field and types at once, as a barcode reader with its own ENTER does. The keys
// made while the panel was busy reach the field the tap opened as they would on a
// fast panel: the first replaces the value shown, and the controller gets the number
// typed. When the first tap came too late and was dropped, the operator's second tap
// and the keys after it still count.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "controller_page.h"
#include "demo_app.h"
#include "net/s7_sim.h"
#include "screen_support.h"

namespace {

// Plain over (40, 40) to (340, 100), Other over (40, 140) to (340, 200); a release
// on a field opens its edit.
constexpr const char* kFieldsPage =
    "version 105\ndimension 1024 768\nbackground #E8ECF0\n"
    "font \"Liberation Sans\" 1 24\ninterior on\ninterior-color #FFFFFF\noutline on\noutline-color #000000\n"
    "line-width 1\n"
    "painter TextFieldP 40 40 300 60 type=26 length\n"
    "  action MOUSE_UP 3 STRING:\"\" STRING:\"\"\n  repaint 5 PPO:Plain\nend\n"
    "painter TextFieldP 40 140 300 60 type=26 length\n"
    "  action MOUSE_UP 3 STRING:\"\" STRING:\"\"\n  repaint 5 PPO:Other\nend\n";

struct Run {
  int engine;
  int replyMs;  // how late the controller answers each request, 0 at once
};

std::string runName(const ::testing::TestParamInfo<Run>& info) {
  return std::string(info.param.engine == 0 ? "OwnEngine" : "Libcurl") +
         (info.param.replyMs == 0 ? "Fast" : "Replies" + std::to_string(info.param.replyMs) + "ms");
}

class BusyPanelKeys : public e2e::ProgramOnScreen, public ::testing::WithParamInterface<Run> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(screen_.start()) << "Xvfb did not start";
    lvtest::writeFile(pages_.file("Start.html"), e2e::controllerStartPage("pravon5", ""));
    e2e::writePage(pages_, "Plant0.teq", kFieldsPage);
  }
  int reads() const {
    int n = 0;
    for (const std::string& r : sim_->requests())
      if (r.find("ReadFile") != std::string::npos) ++n;
    return n;
  }
  // The program on the page with its values read on the controller; then each request
  // is answered `replyMs` late, and this returns as a new read reaches the controller:
  // the worker waits for its answer.
  void startAndWaitForARead(int replyMs) {
    sim_ = std::make_unique<nettest::ScriptSim>("corvalink_sim.py", "Plain=5\nOther=6\n",
                                                std::vector<std::string>{"--pages", pages_.path()});
    ASSERT_NE(sim_->port(), 0);
    lvtest::writeFile(app_.file("LumaviewTor.xml"),
                      e2e::controllerSettings("http://" + sim_->host() + "/Start.html", GetParam().engine));
    child_.pid = e2e::startDemo(screen_.display, app_, "0x100");
    ASSERT_GT(child_.pid, 0);
    ASSERT_TRUE(waitFor([&] { return reads() >= 3; })) << sim_->control("requests") << logText();
    ASSERT_TRUE(e2e::waitForTerminationHandler(child_.pid, 20));
    // No window manager hands out the focus: the keys need it given.
    ASSERT_TRUE(screen_.xdotool({"search", "--class", "lumaview", "windowfocus", "--sync"}));
    if (replyMs > 0) {
      sim_->option("slow_ms", std::to_string(replyMs));
      sim_->control("fault?slow");
    }
    const int before = reads();
    ASSERT_TRUE(waitFor([&] { return reads() > before; })) << sim_->control("requests") << logText();
  }
  // Types `keys` a key every 60 ms ('<' the left arrow), then ENTER.
  bool type(const std::string& keys) {
    for (size_t at = 0; at < keys.size();) {
      const size_t end = keys[at] == '<' ? at + 1 : std::min(keys.find('<', at), keys.size());
      const bool typed = keys[at] == '<' ? screen_.xdotool({"key", "Left"})
                                         : screen_.xdotool({"type", "--delay", "60", keys.substr(at, end - at)});
      if (!typed) return false;
      at = end;
    }
    return screen_.xdotool({"key", "Return"});
  }
  lvtest::TempDir pages_;
  std::unique_ptr<nettest::ScriptSim> sim_;
};

// A tap, 0.15 s, the keys a key every 60 ms, ENTER: the controller gets what a fast
// panel writes however late it answers. It got 54321 for "4321" when each answer took
// 1.5 s: the keys that waited behind the tap went behind the 5 shown; a left arrow to
// correct a digit moved the focus away instead of the caret.
TEST_P(BusyPanelKeys, TapAndTypeWritesWhatAFastPanelWrites) {
  struct Entry {
    int y;  // of the field tapped
    const char* keys;
  };
  const Entry entries[] = {{70, "4321"}, {170, "12<3"}};
  ASSERT_NO_FATAL_FAILURE(startAndWaitForARead(GetParam().replyMs));
  for (const Entry& entry : entries) {
    SCOPED_TRACE(entry.keys);
    const size_t before = sim_->writes().size();
    ASSERT_TRUE(click(190, entry.y));
    usleep(150000);
    ASSERT_TRUE(type(entry.keys));
    EXPECT_TRUE(waitFor([&] { return sim_->writes().size() > before; })) << sim_->control("requests") << logText();
    // The next entry's tap as a read begins, a few reads on.
    const int now = reads();
    EXPECT_TRUE(waitFor([&] { return reads() >= now + 2; })) << logText();
  }
  EXPECT_EQ(sim_->writes(), (std::vector<std::string>{"Plain=4321", "Other=132"})) << logText();
}

INSTANTIATE_TEST_SUITE_P(Controllers, BusyPanelKeys,
                         ::testing::Values(Run{3, 0}, Run{3, 1500}, Run{0, 0}, Run{0, 1500}), runName);

// The controller answers each read after 6 s. A tap on Plain as a read begins, a tap
// on Other 5 s after the read began, "78", ENTER: the first tap comes too late (more
// than 2 s before the worker takes it) and is dropped with the keys made for it, none
// here; the second tap is taken, and the keys typed after it reach Other (they were
// dropped with the first tap).
class LateFirstTap : public BusyPanelKeys {};

TEST_P(LateFirstTap, TheKeysAfterASecondTapReachItsField) {
  ASSERT_NO_FATAL_FAILURE(startAndWaitForARead(GetParam().replyMs));
  const auto readBegan = std::chrono::steady_clock::now();
  ASSERT_TRUE(click(190, 70));
  std::this_thread::sleep_until(readBegan + std::chrono::milliseconds(GetParam().replyMs - 1000));
  ASSERT_TRUE(click(190, 170));
  ASSERT_TRUE(type("78"));
  EXPECT_TRUE(waitFor([&] { return !sim_->writes().empty(); })) << sim_->control("requests") << logText();
  EXPECT_EQ(sim_->writes(), std::vector<std::string>{"Other=78"}) << logText();
  EXPECT_TRUE(e2e::waitForText(log(), "Input: 1 press(es) dropped: taken more than 2000 ms after they were made", 20))
      << "the first tap was not late: the test did not make its case\n"
      << logText();
  EXPECT_EQ(logText().find("key(s) dropped"), std::string::npos) << logText();
}

INSTANTIATE_TEST_SUITE_P(Controllers, LateFirstTap, ::testing::Values(Run{3, 6000}, Run{0, 6000}), runName);

}  // namespace
