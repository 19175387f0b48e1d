// The view's mouse and touch rules, fed with plain sequences.
#include "app/view_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/clock.h"
#include "core/config_record.h"

namespace {

// Feeds mouse, touch and key sequences to a ViewInput and compares what it hands on. The fixture
// replaces the input hooks with recorders: pointer events go to posted in the order they were
// sent, service actions go to actions. Most rules are about pairs, that is, which release belongs
// to which press and whether it is delivered. The last tests leave the hooks aside and check the
// fit request and the wait for an idle paint worker.
struct Posted {
  int16_t event;
  int32_t x, y;
  uint32_t slot;
  bool operator==(const Posted&) const = default;
};
// The recorders live at file scope because the hook lambdas capture nothing; SetUp() empties them
// for each test.
std::vector<Posted> posted;
std::vector<std::string> actions;
bool keyHeld = false;

class ViewInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    posted.clear();
    actions.clear();
    keyHeld = false;
    VIEW_resetInputHooks();
    ViewInputHooks& h = VIEW_inputHooks();
    h.postPointerEvent = [](int16_t, int16_t event, int32_t x, int32_t y, uint32_t slot) {
      posted.push_back({event, x, y, slot});
    };
    // This hook gets no event code, so moves are recorded as 230 to keep their place in the one
    // sequence.
    h.postPointerMove = [](int32_t x, int32_t y, uint32_t slot) { posted.push_back({230, x, y, slot}); };
    h.keyHeld = [] { return keyHeld; };
    h.shiftOnly = [] { return true; };
    h.rescale = [](float zoom) { actions.push_back("zoom " + std::to_string(zoom)); };
    h.toggleDebugLevel = [] { actions.push_back("debug"); };
    h.requestExit = [] { actions.push_back("exit"); };
  }
  void TearDown() override { VIEW_resetInputHooks(); }
  void touch(int32_t id, TouchKind kind, int32_t x, int32_t y) {
    TouchPoint p{id, kind, x, y};
    in.touch(&p, 1);
  }
  ViewInput in;
};

TEST_F(ViewInputTest, ATapIsOnePressAndOneReleaseInSlotZeroEvenWithSynthesisedMouse) {
  touch(77, TouchKind::Down, 10, 20);
  // The finger's press was posted already, so this copy and its release below must add nothing;
  // otherwise one tap would click twice.
  in.leftDown(10, 20, 10, 20);  // the system's mouse copy of the finger
  touch(77, TouchKind::Up, 10, 20);
  in.leftUp(10, 20);
  EXPECT_EQ(posted, (std::vector<Posted>{{216, 10, 20, 0}, {217, 10, 20, 0}}));
  EXPECT_EQ(in.pressedPointers, 0);
  // The mouse works again with the next press.
  in.leftDown(5, 5, 5, 5);
  in.leftUp(6, 6);
  ASSERT_EQ(posted.size(), 4u);
  EXPECT_EQ(posted[3], (Posted{217, 6, 6, 0}));
}

TEST_F(ViewInputTest, AFingerWhileTheButtonIsHeldIsIgnoredAndTheButtonStillReleases) {
  in.leftDown(10, 10, 10, 10);
  // While the button is down a new finger is not taken up, so its move and release have nothing to
  // post either.
  touch(5, TouchKind::Down, 50, 50);
  touch(5, TouchKind::Move, 60, 60);
  touch(5, TouchKind::Up, 60, 60);
  in.leftUp(11, 11);  // the finger's mouse copy is swallowed...
  in.leftUp(12, 12);  // ...and the real button's release delivered
  EXPECT_EQ(posted, (std::vector<Posted>{{216, 10, 10, 0}, {217, 12, 12, 0}}));
}

TEST_F(ViewInputTest, FingersTakeSlotsInOrderAndTheEleventhIsIgnored) {
  for (int i = 0; i < 11; ++i) touch(100 + i, TouchKind::Down, i, i);
  for (int i = 0; i < 11; ++i) touch(100 + i, TouchKind::Up, i, i);
  // There are ten slots: ids 100 to 109 give ten presses followed by ten releases, and id 110
  // gives neither. That is why the release for slot i is found at 10 + i.
  ASSERT_EQ(posted.size(), 20u);
  for (uint32_t i = 0; i < 10; ++i) {
    EXPECT_EQ(posted[i], (Posted{216, int32_t(i), int32_t(i), i}));
    EXPECT_EQ(posted[10 + i], (Posted{217, int32_t(i), int32_t(i), i}));
  }
  EXPECT_EQ(in.touchCount, 0);
  // The slots are free again: a new finger gets slot 0.
  touch(500, TouchKind::Down, 1, 1);
  EXPECT_EQ(posted.back().slot, 0u);
}

TEST_F(ViewInputTest, AClickWhileAKeyIsHeldDoesNothingIncludingItsRelease) {
  keyHeld = true;
  in.leftDown(10, 10, 10, 10);
  in.mouseMove(20, 20);
  // The key is let go before the button. The release is still dropped, because its press was never
  // posted.
  keyHeld = false;
  in.leftUp(20, 20);
  EXPECT_TRUE(posted.empty());
  in.leftDown(10, 10, 10, 10);
  EXPECT_EQ(posted.size(), 1u);
}

TEST_F(ViewInputTest, PressesOutsideTheContentLimitsAreNotQueued) {
  // The limit itself is still inside: x = 800 is posted, x = 801 is not, and neither is the
  // release that follows it.
  in.limitWidth[1] = 800;  // set_width
  in.leftDown(801, 10, 801, 10);
  in.leftUp(801, 10);
  EXPECT_TRUE(posted.empty());
  in.leftDown(800, 10, 800, 10);
  in.leftUp(800, 10);
  EXPECT_EQ(posted.size(), 2u);
}

TEST_F(ViewInputTest, DisabledInputPostsNoButtonsFingersOrDoubleClicks) {
  // Static, so that the lambda can read it without a capture. It keeps its value between runs and
  // is therefore assigned separately.
  static bool disabled;
  disabled = true;
  VIEW_inputHooks().inputDisabled = [] { return disabled; };
  in.leftDown(10, 10, 10, 10);
  in.leftUp(10, 10);
  in.leftDoubleClick(10, 10, 10, 10);
  in.leftUp(10, 10);
  for (int16_t code : {501, 502, 503, 504}) in.otherButton(code, 10, 10);
  touch(1, TouchKind::Down, 5, 5);
  touch(1, TouchKind::Up, 5, 5);
  EXPECT_TRUE(posted.empty());
  // A refused press must not be counted, since no release would take it off again.
  EXPECT_EQ(in.pressedPointers.load(), 0) << "nothing counts as pressed";
  // Enabled again, the right button reaches the page.
  disabled = false;
  in.otherButton(501, 7, 8);
  EXPECT_EQ(posted, (std::vector<Posted>{{501, 7, 8, 0}}));
}

// Input switched off while a button or finger is down: its release is still posted,
// and nothing counts as pressed afterwards (keys wait while a pointer is pressed).
TEST_F(ViewInputTest, AReleaseAfterInputWasSwitchedOffIsPosted) {
  static bool disabled;
  VIEW_inputHooks().inputDisabled = [] { return disabled; };
  struct Case {
    const char* name;
    void (*down)(ViewInput&);
    void (*up)(ViewInput&);
    int16_t release;
  };
  const Case cases[] = {
      {"left button", [](ViewInput& v) { v.leftDown(5, 5, 5, 5); }, [](ViewInput& v) { v.leftUp(5, 5); }, 217},
      {"finger",
       [](ViewInput& v) {
         TouchPoint p{9, TouchKind::Down, 5, 5};
         v.touch(&p, 1);
       },
       [](ViewInput& v) {
         TouchPoint p{9, TouchKind::Up, 5, 5};
         v.touch(&p, 1);
       },
       217},
      {"right button", [](ViewInput& v) { v.otherButton(501, 5, 5); }, [](ViewInput& v) { v.otherButton(502, 5, 5); },
       502},
  };
  for (const Case& c : cases) {
    // A new view for each case, so a pointer stuck in one case cannot affect the next.
    ViewInput view;
    posted.clear();
    disabled = false;
    c.down(view);
    disabled = true;
    c.up(view);
    // The press went out with input on, the release with input off. The second pair below is
    // refused as a whole, so the number stays at two.
    ASSERT_EQ(posted.size(), 2u) << c.name;
    EXPECT_EQ(posted[1].event, c.release) << c.name;
    EXPECT_EQ(view.pressedPointers.load(), 0) << c.name;
    // Once released, nothing more goes while input is off.
    c.down(view);
    c.up(view);
    EXPECT_EQ(posted.size(), 2u) << c.name;
  }
}

TEST_F(ViewInputTest, ADoubleClickIsAPressAndReleaseAtOnce) {
  in.leftDown(3, 4, 3, 4);
  in.leftUp(3, 4);
  // Posts its press and release together, so the leftUp() that follows adds nothing and the two
  // clicks make four events.
  in.leftDoubleClick(3, 4, 3, 4);  // second press of the pair
  in.leftUp(3, 4);                 // its release: already delivered
  EXPECT_EQ(posted, (std::vector<Posted>{{216, 3, 4, 0}, {217, 3, 4, 0}, {216, 3, 4, 0}, {217, 3, 4, 0}}));
}

TEST_F(ViewInputTest, ShiftHotkeys) {
  // Only '+' reports the key as consumed; 'D' and 'X' act but return 0. With enabled false even
  // '+' does nothing.
  const struct {
    int32_t ch;
    bool enabled;
    int consumed;
    const char* action;
  } cases[] = {
      {'+', true, 1, "zoom 2.000000"}, {'D', true, 0, "debug"}, {'X', true, 0, "exit"},
      {'q', true, 0, nullptr},         {'+', false, 0, nullptr},
  };
  for (const auto& c : cases) {
    actions.clear();
    ViewInput fresh;
    EXPECT_EQ(fresh.HandleServiceKey(c.ch, c.enabled), c.consumed) << char(c.ch);
    if (c.action != nullptr)
      EXPECT_EQ(actions, std::vector<std::string>{c.action}) << char(c.ch);
    else
      EXPECT_TRUE(actions.empty()) << char(c.ch);
  }
}

// The window mode before the first press and the one expected after the second.
struct FitStart {
  int32_t kiosk;
  int32_t kioskAfterTwo;
};
// GoogleTest finds this by argument type and uses it to show the parameter in its messages instead
// of raw bytes.
void PrintTo(const FitStart& c, std::ostream* os) { *os << "kiosk " << c.kiosk; }
class FitToWindow : public ::testing::TestWithParam<FitStart> {};

TEST_P(FitToWindow, TwiceReturnsToNaturalSize) {
  cfg.kiosk = GetParam().kiosk;
  cfg.scale_factor = cfg.scaleMode = 1.0f;
  int32_t request = VIEW_fitToWindow(0);
  EXPECT_EQ(request, 2);
  EXPECT_EQ(cfg.kiosk, 0);
  EXPECT_EQ(cfg.scale_factor, 0.0f);
  EXPECT_EQ(cfg.scaleMode, 0.0f);
  // The first result is passed back in, as the request runs 0, 2, 1: first fitted with factors of
  // 0, then natural size with factors of 1.
  request = VIEW_fitToWindow(request);
  EXPECT_EQ(request, 1) << "the view_mode written back";
  EXPECT_EQ(cfg.kiosk, GetParam().kioskAfterTwo);
  EXPECT_EQ(cfg.scale_factor, 1.0f);
  EXPECT_EQ(cfg.scaleMode, 1.0f);
}

// The first press fits (window mode 0), the second returns to natural size in mode 6.
INSTANTIATE_TEST_SUITE_P(Modes, FitToWindow, ::testing::Values(FitStart{1, 6}, FitStart{6, 6}));

TEST(FitToWindowFromFitted, KeepsWindowModeFive) {
  cfg.kiosk = 5;
  // Factors of 0 mean the view is fitted already, so a single call goes back to natural size, and
  // mode 5 is kept instead of becoming 6.
  cfg.scale_factor = cfg.scaleMode = 0.0f;
  EXPECT_EQ(VIEW_fitToWindow(0), 1);
  EXPECT_EQ(cfg.kiosk, 5);
  EXPECT_EQ(cfg.scaleMode, 1.0f);
}

TEST(HoldWorkerPainting, WaitsAtMostFiveSecondsForAnIdleWorker) {
  // With the manual clock the wait moves the tick forward instead of taking real time: from 1000
  // to 6000.
  CLK_useManual(1700000000000, 1000);
  std::atomic<uint8_t> paintAllowed{1};
  std::atomic<uint8_t> workerIdle{0};
  EXPECT_FALSE(VIEW_holdWorkerPainting(paintAllowed, workerIdle));
  // Painting stays forbidden even when the wait gave up.
  EXPECT_EQ(paintAllowed, 0);
  EXPECT_EQ(CLK_tickMs(), 1000 + 5000);
  workerIdle = 1;
  paintAllowed = 1;
  EXPECT_TRUE(VIEW_holdWorkerPainting(paintAllowed, workerIdle));
  EXPECT_EQ(CLK_tickMs(), 1000 + 5000) << "an idle worker is not waited for";
  // The clock is shared, so later tests would otherwise run on the stopped manual time.
  CLK_useSystem();
}

}  // namespace
