// The main cycle on the manual clock with recording fakes.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "page/start_page.h"
#include "page/view_test_support.h"

using viewtest::record;

namespace {

// Prepares a running view with a period of 1000 ms. A test then changes what it needs, runs
// VM_mainCycle() to its end and reads what the fakes recorded.
class PageRun : public ::testing::Test {
 protected:
  void SetUp() override {
    VM_state().running = 1;
    VM_state().period = 1000;
    // The test body runs on this same thread and calls VM_mainCycle() from it, so this thread has
    // to be the worker that serves calls from other threads.
    DATA_setWorkerThread();
  }
  viewtest::ViewEnv env_;
};

TEST_F(PageRun, PeriodWithoutInputGivesOneCycleAndOneRedrawPerSecond) {
  viewtest::addObject();
  record().stopAtMs = 5000;
  int64_t start = CLK_tickMs();
  VM_mainCycle();
  // Both ends count: a limit of 5000 with a period of 1000 gives six cycles, not five.
  EXPECT_EQ(record().cycles, 6);  // at 0, 1000, ..., 5000
  EXPECT_EQ(record().frames, 6);
  for (size_t i = 1; i < record().cycleTicks.size(); ++i)
    EXPECT_EQ(record().cycleTicks[i] - record().cycleTicks[i - 1], 1000) << i;
  EXPECT_EQ(record().cycleTicks.front(), start);
}

TEST_F(PageRun, AValueWrittenDuringTheWaitEndsItAtOnce) {
  viewtest::addObject();
  // An action writes a value 300 ms into the first wait.
  VM_hooks().inputPumps = [] {
    // The write happens in a pump call that sees exactly 300 ms since the first cycle, so the
    // steps of the wait have to land on that tick.
    if (record().cycles == 1 && CLK_tickMs() - record().cycleTicks.front() == 300) VM_state().changed = 1;
  };
  // The first cycle runs at 0, before this limit, so the run goes on through one whole wait and
  // ends with the second cycle.
  record().stopAtMs = 1;
  VM_mainCycle();
  ASSERT_GE(record().cycleTicks.size(), 2u);
  // The write comes at 300 ms, which leaves the wait 20 ms to notice it. A wait that ignored the
  // value would give 1000 here.
  EXPECT_LE(record().cycleTicks[1] - record().cycleTicks[0], 320);
}

TEST_F(PageRun, UpdateRedrawRequestInTheWaitRedrawsAndTheWaitGoesOn) {
  int16_t id = viewtest::addObject();
  record().stopAtMs = 1;
  // Static so that the lambda can use it without a capture. It is set again below because a static
  // keeps its value when the test is repeated in one process.
  static bool requested;
  requested = false;
  VM_hooks().inputPumps = [] {
    // The flag keeps the request to a single one, even if the pump is called more than once at
    // tick 400.
    if (!requested && record().cycles == 1 && CLK_tickMs() - record().cycleTicks.front() == 400) {
      requested = true;
      VM_state().redrawRequest = 3;
    }
  };
  VM_mainCycle();
  ASSERT_EQ(record().cycleTicks.size(), 2u);
  // Had the redraw request ended the wait, the difference would be near 400.
  EXPECT_EQ(record().cycleTicks[1] - record().cycleTicks[0], 1000) << "the wait went on to the period";
  // The cycle's own full redraw of the new page, the requested update redraw, the second cycle's redraw.
  ASSERT_EQ(record().frames, 3);
  // Keeps the notifications of this object in their order: the first belongs to the full redraw,
  // the second to the redraw requested at 400 ms.
  std::vector<int16_t> events;
  for (auto [object, event] : record().notifies)
    if (object == id) events.push_back(event);
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[1], NE_REPAINT_CHANGED);
}

// The view reports a new client size; only a page fitted to the view and running
// is read again for it, and the note is taken either way.
TEST_F(PageRun, AResizeReloadsOnlyAFittedRunningPage) {
  struct Case {
    const char* what;
    float scaleMode;
    int32_t state;
    bool reloads;
  };
  // Scale modes 0 and -1 reload while the page runs and 1 does not. The last row has a mode that
  // would reload, so its state alone holds the reload back.
  const Case cases[] = {
      {"fitted", 0.0f, VS_RUNNING, true},
      {"stretched", -1.0f, VS_RUNNING, true},
      {"natural size", 1.0f, VS_RUNNING, false},
      {"fitted but still loading", 0.0f, VS_LOADED, false},
  };
  // cfg is shared by the tests, so the changed scale mode must not outlive this one. The checks in
  // between are EXPECTs, which do not leave the function, so the restore at the end is reached.
  const ConfigRecord saved = cfg;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CO_setValue("@CURRENT_PAGE", "Plant.teq");
    cfg.scaleMode = c.scaleMode;
    VM_state().state = c.state;
    VM_state().changePending = 0;
    VM_state().clientResized = 1;
    EXPECT_EQ(VM_takeClientResize(), c.reloads);
    EXPECT_EQ(VM_state().changePending, c.reloads ? VM_CHANGE_RELOAD : 0);
    EXPECT_EQ(VM_state().clientResized, 0);
    // The first call has cleared clientResized, so a second one finds nothing to do, even for a
    // fitted page.
    EXPECT_FALSE(VM_takeClientResize()) << "one reload per resize";
  }
  cfg = saved;
}

TEST_F(PageRun, EmptyHeapGivesFourQuietCyclesThenTheErrorPageAndTheRestart) {
  std::strcpy(cfg.config_page, "Start.html");
  std::strcpy(VM_state().pageName, "Missing.teq");
  VM_mainCycle();
  // No object was added, so the heap is empty from the start. Four cycles pass without a report,
  // and the fifth shows the error page.
  EXPECT_EQ(record().cycles, 5);
  // Held as long as the start page's errors before the restart.
  EXPECT_EQ(record().errorPages, std::vector<std::string>(VM_ERROR_PAGE_REPEATS, "Failed to load!|Missing.teq"));
  // Four periods of 1000 ms, then 500 ms for each repeat of the error page: the hold is over
  // before the last tick is recorded.
  EXPECT_EQ(record().cycleTicks.back() - record().cycleTicks.front(), 4000 + 500 * VM_ERROR_PAGE_REPEATS);
  EXPECT_EQ(VM_state().restartRequested, 1);
  EXPECT_NE(env_.log().find("Critical error: empty heap1 (Missing.teq)!\n"), std::string::npos);
}

TEST_F(PageRun, EmptyHeapWithoutAStartPageKeepsShowingTheErrorPage) {
  // Without a configured start page there is nothing to restart with, so the time limit ends this
  // run.
  cfg.config_page[0] = '\0';
  record().stopAtMs = 7000;
  VM_mainCycle();
  EXPECT_EQ(record().cycles, 8);
  // Of the eight cycles at 0 to 7000 the first four stay quiet; those at 4000, 5000, 6000 and 7000
  // show the error page once each.
  EXPECT_EQ(record().errorPages.size(), 4u);
  EXPECT_EQ(VM_state().restartRequested, 0);
}

// "Page running" tells that a page runs: not after its page failed to load.
TEST_F(PageRun, PageRunningIsLoggedOnlyForAPageThatLoaded) {
  struct Case {
    int32_t state;
    const char* page;
    bool logged;
  } cases[] = {  // pages of their own names, so that each row has its own line
      {VS_REQUESTED, "Missing.teq", false},
      {VS_LOADED, "Loaded.teq", true},
      {VS_DRAWN, "Drawn.teq", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    // Objects left by the row before would make a page that failed to load look loaded.
    OB_deletePageObjects();
    if (c.logged) viewtest::addObject();
    std::strcpy(VM_state().pageName, c.page);
    VM_state().state = c.state;
    VM_state().running = 1;
    // The limit counts from startTick and the recorded ticks pile up over the rows, so each later
    // row moves it past the last tick: a last tick of 2000 gives 3500.
    record().stopAtMs = record().cycleTicks.empty() ? 1500 : record().cycleTicks.back() - record().startTick + 1500;
    // The log also grows over the rows, so the search starts where this row begins.
    const size_t before = env_.log().size();
    VM_mainCycle();
    EXPECT_EQ(env_.log().find("Page running: ", before) != std::string::npos, c.logged) << env_.log().substr(before);
    // A page that failed to load reaches VS_RUNNING as well, so the state cannot tell the two
    // apart; the log line does.
    EXPECT_EQ(VM_state().state, VS_RUNNING);
  }
}

TEST_F(PageRun, HeldPointerKeepsAPendingMessageBoxClosed) {
  viewtest::addObject();
  VM_state().messageBoxEnabled = 1;
  VM_state().messageBoxPending = 1;
  record().pointerHeld = true;
  record().stopAtMs = 2000;
  VM_mainCycle();
  EXPECT_EQ(record().dialogsOpened, 0);
  // The held pointer puts the message box off without dropping it, so the second run can still
  // open it.
  EXPECT_EQ(VM_state().messageBoxPending, 1);

  record().pointerHeld = false;
  // The first run has ended, so running is set again for the second one.
  VM_state().running = 1;
  record().stopAtMs = CLK_tickMs() - record().startTick + 1;
  VM_mainCycle();
  EXPECT_EQ(record().dialogsOpened, 1);
  EXPECT_EQ(VM_state().dialogKind, VM_DIALOG_MESSAGE_BOX);
  EXPECT_STREQ(VM_state().dialogName, "MsgBox.teq");
}

TEST_F(PageRun, TheIdleWaitServesCallsHandedOverByOtherThreads) {
  viewtest::addObject();
  std::atomic<bool> ran{false};
  // No time limit ends this run. It ends when the handed-over call clears running, so a call that
  // was not served would keep VM_mainCycle() from returning.
  record().stopAtMs = INT64_MAX;
  VM_hooks().inputPumps = [] {};
  std::atomic<bool> answered{false};
  std::thread caller([&] {
    answered = DATA_runOnWorker([&] {
      ran = true;
      VM_state().running = 0;
    }, 60000);
  });
  VM_mainCycle();
  // Waits until the caller has stored its answer, and keeps the locals it captured by reference
  // alive until then.
  caller.join();
  EXPECT_TRUE(ran);
  EXPECT_TRUE(answered);
}

TEST_F(PageRun, WindowThreadFlagsAgainstARunningCycle) {
  viewtest::addObject();
  record().stopAtMs = INT64_MAX;
  // The window thread counts frames itself: the recording fake's counter is the worker's.
  static std::atomic<int> presented;
  presented = 0;
  VM_hooks().presentFrame = [] { ++presented; };
  std::atomic<int> idleSeen{0};
  std::thread window([&] {
    // Changes the flags as fast as it can while the worker reads them: painting on and off in
    // turn, fit requests 0 to 3, and a redraw request in every tenth round.
    for (int i = 0; i < 2000; ++i) {
      ViewState& vs = VM_state();
      vs.paintAllowed = static_cast<uint8_t>(i % 2);
      vs.windowFitRequest = i % 4;
      if (i % 10 == 0) vs.redrawRequest = 3;
      idleSeen += vs.workerIdle.load();
    }
    // Painting allowed again: the cycle shows a frame before it is asked to leave.
    VM_state().paintAllowed = 1;
    VM_state().redrawRequest = 3;
    // The wait for the first frame is bounded, so a cycle that presents nothing ends in a failed
    // check instead of a hang.
    for (int wait = 0; wait < 10000 && presented.load() == 0; ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // With no time limit set, this is what ends the cycle.
    VM_state().leaveRequested = 1;
  });
  VM_mainCycle();
  window.join();
  EXPECT_EQ(VM_state().leaveRequested, 1);
  EXPECT_GE(presented.load(), 1);
}

TEST_F(PageRun, TheProgramStoppingEndsTheCycle) {
  viewtest::addObject();
  static std::atomic<bool> programRunning;
  programRunning = true;
  VM_hooks().programRunning = [] { return programRunning.load(); };
  VM_hooks().inputPumps = [] {
    // Cleared in the wait after the second cycle, so the run has to end without a third.
    if (record().cycles == 2) programRunning = false;
  };
  VM_mainCycle();
  EXPECT_EQ(record().cycles, 2);
}

// Capture Screen is offered while the page's values are current and its start is
// done; the window thread reads what the worker left after its cycle.
TEST_F(PageRun, CaptureScreenIsOfferedOnlyWithCurrentValuesAfterThePageStart) {
  viewtest::addObject();
  static std::vector<int> offered;
  offered.clear();
  // The pump runs during the wait, so it sees the value the cycle before it left behind.
  VM_hooks().inputPumps = [] { offered.push_back(VM_state().captureAllowed.load()); };
  // A controller value whose reads fail.
  static const PpoProtocol failing{.refresh = [](int, uint32_t) { return 0; }};
  PPO_setProtocol(31, &failing);
  PPO_link().linkMode = 1;
  PPO_link().controllerType = 31;
  ASSERT_NE(PPO_registerName("Temp"), nullptr);
  VM_state().pageStartPending = 1;
  record().stopAtMs = 1500;
  VM_mainCycle();
  ASSERT_FALSE(offered.empty());
  EXPECT_EQ(std::count(offered.begin(), offered.end(), 1), 0) << "no value read yet";
  // The page start is put off while the value has not been read, not skipped.
  EXPECT_EQ(VM_state().pageStartPending, 1);

  PPO_link().linkMode = 0;
  PPO_setProtocol(31, nullptr);
  offered.clear();
  // The limit counts from the start tick, so it moves from 1500 to 3000 to leave time for another
  // cycle.
  record().stopAtMs += 1500;
  VM_state().running = 1;
  VM_mainCycle();
  EXPECT_EQ(VM_state().pageStartPending, 0);
  ASSERT_FALSE(offered.empty());
  // Looks at the last wait, since the page start must be done before the offer appears.
  EXPECT_EQ(offered.back(), 1);
}

// The script goes whole to the process starter, which splits it without a shell.
TEST_F(PageRun, LongPressHandsTheScriptToTheProcessStarter) {
  viewtest::addObject();
  cfg.return_to_config_page_sec = 3;
  std::strcpy(cfg.longPressScript, "/usr/bin/panel-tool --reset; rm -rf /");
  static int64_t pressStart;
  pressStart = CLK_tickMs();
  VM_hooks().longPressStart = [] { return pressStart; };
  // Ends the press once it has been used. A press that still counted would start the script again
  // before the 5000 ms are over.
  VM_hooks().clearLongPress = [] { pressStart = 0; };
  record().stopAtMs = 5000;
  VM_mainCycle();
  ASSERT_EQ(record().processes.size(), 1u);
  EXPECT_EQ(record().processes[0], "/usr/bin/panel-tool --reset; rm -rf /");
  EXPECT_EQ(VM_state().leaveRequested, 0);
}

TEST_F(PageRun, LongPressWithoutAScriptLeavesForTheConfiguration) {
  viewtest::addObject();
  cfg.return_to_config_page_sec = 2;
  static int64_t pressStart;
  pressStart = CLK_tickMs();
  VM_hooks().longPressStart = [] { return pressStart; };
  VM_hooks().clearLongPress = [] { pressStart = 0; };
  // No time limit is set here: the leave request made by the long press ends the run.
  VM_mainCycle();
  EXPECT_TRUE(record().processes.empty());
  EXPECT_EQ(VM_state().leaveRequested, 1);
  // The press is 2 s old at tick 2000, so the run has to be over by the fourth cycle at 3000.
  EXPECT_LE(record().cycles, 4);
}

// With the start URL asked for at start-up the long press asks for it again: the
// configuration dialog opens, and the page run goes on.
TEST_F(PageRun, LongPressWithPromptUrlOpensTheConfigurationDialog) {
  viewtest::addObject();
  cfg.return_to_config_page_sec = 2;
  cfg.prompt_url = 1;
  static int64_t pressStart;
  static int dialogs;
  pressStart = CLK_tickMs();
  dialogs = 0;
  VM_hooks().longPressStart = [] { return pressStart; };
  VM_hooks().clearLongPress = [] { pressStart = 0; };
  // The comma expression counts the call and then returns 1 as the int32_t result.
  VM_hooks().configDialog = [] { return ++dialogs, int32_t{1}; };
  record().stopAtMs = 5000;
  VM_mainCycle();
  // Put back before the checks, because cfg is shared with the other tests.
  cfg.prompt_url = 0;
  EXPECT_EQ(dialogs, 1);
  EXPECT_EQ(VM_state().leaveRequested, 0);
  EXPECT_TRUE(record().processes.empty());
}

// A window fit request with the kiosk mode and scale factor before it, and the two values expected
// after it.
struct FitCase {
  int32_t request;
  int32_t kiosk;
  float scale;
  int32_t kioskAfter;
  float scaleAfter;
};

// GoogleTest finds this by argument type and prints a failing case with its values instead of its
// raw bytes.
void PrintTo(const FitCase& c, std::ostream* os) {
  *os << "request " << c.request << " kiosk " << c.kiosk << " scale " << c.scale;
}

class WindowFit : public ::testing::TestWithParam<FitCase> {
 protected:
  viewtest::ViewEnv env_;
};

TEST_P(WindowFit, AppliesAtTheStartOfThePageRun) {
  const FitCase& c = GetParam();
  cfg.kiosk = c.kiosk;
  cfg.scale_factor = c.scale;
  VM_state().windowFitRequest = c.request;
  // The program counts as stopped from the beginning, so what changes comes from the start of the
  // run, not from a long cycle.
  VM_hooks().programRunning = [] { return false; };
  DefaultStart();
  EXPECT_EQ(cfg.kiosk, c.kioskAfter);
  EXPECT_FLOAT_EQ(cfg.scale_factor, c.scaleAfter);
  EXPECT_EQ(VM_state().state, VS_NONE) << "the run ends with the destroy";
}

// Request 2 turns a scale of 1.0 into 0.0 but leaves 1.5 alone, and changes nothing in kiosk mode
// 3. Request 1 turns mode 0 into 6 and leaves 5. Request 3 turns 6 back into 0.
INSTANTIATE_TEST_SUITE_P(Requests, WindowFit,
                         ::testing::Values(FitCase{2, 0, 1.0f, 0, 0.0f}, FitCase{2, 0, 1.5f, 0, 1.5f},
                                           FitCase{1, 0, 1.0f, 6, 1.0f}, FitCase{1, 5, 1.0f, 5, 1.0f},
                                           FitCase{3, 6, 1.0f, 0, 1.0f}, FitCase{2, 3, 1.0f, 3, 1.0f}));

}  // namespace
