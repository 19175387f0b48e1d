// The main window (offscreen): full screen, the confirmation of the menu item,
// the placement and bar visibility kept in the profile.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QDialog>
#include <QMessageBox>
#include <QStatusBar>
#include <QTimer>
#include <QScreen>
#include <thread>

#include "app/app_main.h"
#include "app/config_dlg1.h"
#include "app/main_frame.h"
#include "app/resource.h"
#include "core/config_record.h"
#include "core/log.h"
#include "core/os_files.h"
#include "core/profile.h"
#include "platform/full_screen.h"
#include "platform/os_windows.h"
#include "platform/window_requests.h"
#include "support/qt_test_app.h"
#include "support/test_support.h"

namespace {

// Runs the main window on Qt's offscreen platform and checks how it takes full screen, window
// modes, closing and lock keys. The fixture clears the shared core, application and request state
// around a test and points the application folders at a temporary directory, so what one frame
// stores on close can be read back by the next frame of that test. Frames come from makeFrame, and
// most tests show them before acting. Results are read from the widget, the profile, the log or
// the shared state. Where a dialog is involved, a timer set beforehand does the work, because the
// dialog's own event loop holds the test.
const auto* qtEnvironment = ::testing::AddGlobalTestEnvironment(new lvtest::QtEnvironment);

class MainFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lvtest::qtApp();
    lvtest::resetCoreState();
    APP_resetState();
    // Closing a main window also shuts the request channel, and that state belongs to the process,
    // not the frame. Without reopening it, a request sent in the next test would be dropped.
    OS_reopenWindowRequests();
    OS_setAppDataFolder(dir.path().c_str());
    OS_setAppFolder((dir.path() + "/").c_str());
    cfg.debug_level = 1;
    std::snprintf(cfg.log_file, sizeof cfg.log_file, "%s", "log.txt");
    LOG_enable(true);
    cfg.kiosk = 0;
  }
  void TearDown() override {
    OS_reopenWindowRequests();
    // The flag is shared and outlives the frame. A test that ends in full screen would leave it at
    // 1 for the next one.
    PLAT_fullScreenState().fullScreen = 0;
    APP_resetState();
    lvtest::resetCoreState();
  }
  std::unique_ptr<CMainFrame> makeFrame() {
    auto frame = std::make_unique<CMainFrame>();
    // EXPECT, since gtest's ASSERT macros need a function returning void and this one returns the
    // frame.
    EXPECT_EQ(frame->OnCreate(), 0);
    return frame;
  }
  std::string log() {
    LOG_flush();
    return lvtest::readFile(dir.file("log.txt"));
  }
  lvtest::TempDir dir;
};

TEST_F(MainFrameTest, FullScreenAndBackRestoresThePlacementAndTheStatusBar) {
  auto frame = makeFrame();
  frame->setGeometry(50, 60, 500, 400);
  frame->show();
  // Taken after show, so the comparison at the end uses the geometry the window really got.
  QRect before = frame->geometry();
  frame->ToggleFullScreen(0);
  EXPECT_TRUE(frame->isFullScreen());
  EXPECT_EQ(PLAT_fullScreenState().fullScreen.load(), 1);
  EXPECT_FALSE(frame->statusBar()->isVisible());
  std::string text = log();
  EXPECT_NE(text.find("Number of monitors: 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Adjust Window Rect("), std::string::npos);
  EXPECT_NE(text.find("Set Window placement: 0x0,44,"), std::string::npos);

  frame->ToggleFullScreen(0);
  EXPECT_FALSE(frame->isFullScreen());
  EXPECT_EQ(PLAT_fullScreenState().fullScreen.load(), 0);
  EXPECT_TRUE(frame->statusBar()->isVisible());
  EXPECT_EQ(frame->geometry(), before);
}

TEST_F(MainFrameTest, KioskModeThreeNeverLeavesFullScreen) {
  cfg.kiosk = 3;
  auto frame = makeFrame();
  frame->show();
  frame->ToggleFullScreen(1);
  ASSERT_TRUE(frame->isFullScreen());
  // With kiosk 0 a second toggle goes back to the window. In mode 3 neither this one nor the
  // accelerator's route may do so.
  frame->ToggleFullScreen(1);
  frame->OnFullScreen(true);
  EXPECT_TRUE(frame->isFullScreen());
}

TEST_F(MainFrameTest, MenuItemAsksFirstTheAcceleratorDoesNot) {
  auto frame = makeFrame();
  frame->show();
  QString asked;
  // Answer "No" to whatever question comes up.
  QTimer::singleShot(0, [&asked]() {
    // The timer has to be queued before the trigger, which returns only when the question is
    // answered. Without a box the cast gives null, asked stays empty and the text check fails.
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      asked = box->text();
      box->button(QMessageBox::No)->click();
    }
  });
  frame->action(res::ID_VIEW_FULL_SCREEN)->trigger();
  EXPECT_EQ(asked.toStdString(), "Full Screen, press Alt+F11 to restore the normal window\nContinue?");
  EXPECT_FALSE(frame->isFullScreen()) << "No ends it";

  // True takes the route that does not ask. No timer is waiting now, so a question here would have
  // nobody to answer it.
  frame->OnFullScreen(true);
  EXPECT_TRUE(frame->isFullScreen());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(MainFrameTest, PlacementOfAnInstanceIsKeptUnderItsOwnName) {
  // Instance 2 stores under "WP2", and the plain "WP" must stay empty.
  cfg.instanceNumber = 2;
  {
    auto frame = makeFrame();
    frame->show();
    frame->setGeometry(40, 30, 600, 420);
    frame->close();
  }
  EXPECT_EQ(PRF_getString("Settings", "WP", ""), "");
  std::string saved = PRF_getString("Settings", "WP2", "");
  WindowPlacement placement;
  ASSERT_TRUE(MON_placementFromText(saved, placement)) << saved;
  EXPECT_EQ(placement.left, 40);
  EXPECT_EQ(placement.right - placement.left, 600);

  // A placement beyond the screens comes back at 10.
  placement.left = 20000;
  // Both edges move together, so the width stays 20600 - 20000 = 600. Only the left edge is off
  // the screens, so the top must come back as the stored 30.
  placement.right = 20600;
  PRF_setString("Settings", "WP2", MON_placementToText(placement).c_str());
  auto frame = makeFrame();
  frame->show();
  EXPECT_EQ(frame->geometry().left(), 10);
  EXPECT_EQ(frame->geometry().top(), 30);
}

TEST_F(MainFrameTest, BarVisibilityIsSavedOnCloseInWindowedModesOnly) {
  struct Case {
    int32_t kiosk;
    bool saved;
  } const cases[] = {{0, true}, {5, true}, {6, false}, {1, false}};
  for (const Case& c : cases) {
    // Put back to 1 in each round. A 0 saved by the mode before would start the next frame with
    // the bar hidden, and the trigger would then show it.
    PRF_setInt("Settings", "status_bar", 1);
    cfg.kiosk = c.kiosk;
    auto frame = makeFrame();
    frame->show();
    frame->action(res::ID_VIEW_STATUS_BAR)->trigger();  // hide it
    frame->close();
    EXPECT_EQ(PRF_getInt("Settings", "status_bar", 1), c.saved ? 0 : 1) << "kiosk " << c.kiosk;
    OS_reopenWindowRequests();
  }
}

TEST_F(MainFrameTest, WorkerCloseRequestClosesTheWindow) {
  auto frame = makeFrame();
  frame->show();
  std::thread worker([]() { OS_sendToMainWindow(WM_CLOSE); });
  ASSERT_TRUE(lvtest::pumpUntil([&frame]() { return !frame->isVisible(); }));
  worker.join();
  EXPECT_TRUE(OS_windowRequestsClosed()) << "later requests are dropped";
}

TEST_F(MainFrameTest, WindowModesAtStart) {
  struct Case {
    int32_t kiosk;
    bool fullScreen, onTop;
  } const cases[] = {{1, true, false}, {4, true, false}, {2, true, true}, {3, true, true},
                     {0, false, false}, {5, false, false}, {6, false, false}};
  for (const Case& c : cases) {
    cfg.kiosk = c.kiosk;
    auto frame = makeFrame();
    frame->show();
    APP_applyWindowMode(c.kiosk);
    EXPECT_EQ(frame->isFullScreen(), c.fullScreen) << "kiosk " << c.kiosk;
    EXPECT_EQ(frame->windowFlags().testFlag(Qt::WindowStaysOnTopHint), c.onTop) << "kiosk " << c.kiosk;
    // Cleared by hand because the loop makes the next frame without going through TearDown.
    PLAT_fullScreenState().fullScreen = 0;
  }
}

TEST_F(MainFrameTest, CloseEndsAnOpenDialogFirst) {
  auto frame = makeFrame();
  frame->show();
  bool closedDuringDialog = true;
  // The timer fires inside the question's own loop, so the close arrives while the dialog is open.
  // Nobody presses a button: question() returns because the close ended it.
  QTimer::singleShot(0, [&frame]() { frame->close(); });
  QMessageBox::question(frame.get(), "Lumaview", "Still there?");
  closedDuringDialog = !frame->isVisible();
  EXPECT_FALSE(closedDuringDialog) << "the window waits until the dialog's loop has ended";
  ASSERT_TRUE(lvtest::pumpUntil([&frame]() { return !frame->isVisible(); }));
}

// The worker's configuration prompt is up when the window closes: the close ends
// the dialog, the worker takes that as a cancel and ends, and the close wait
// finds it gone.
TEST_F(MainFrameTest, CloseDuringTheWorkersConfigurationPromptEndsBoth) {
  auto frame = makeFrame();
  frame->show();
  cfg.prompt_url = 1;
  APP_hooks().pageRun = []() {};
  // The dialog's own loop runs inside the event handling below: close from there.
  bool promptSeen = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&]() {
    if (qobject_cast<CConfigDlg1*>(QApplication::activeModalWidget()) == nullptr) return;
    promptSeen = true;
    // Stopped before the close, so a later tick cannot close the frame a second time while the
    // dialog winds down.
    poll.stop();
    frame->close();
  });
  poll.start(5);
  // Should the close not end the dialog, end it here so that the test fails instead of hanging.
  QTimer giveUp;
  giveUp.setSingleShot(true);
  QObject::connect(&giveUp, &QTimer::timeout, []() {
    if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->reject();
  });
  giveUp.start(10000);
  ASSERT_EQ(start_Lumvu(), 1);
  // The prompt runs on this thread, inside the pumping, so the worker gets no further unless
  // events are handled here. The worker is only asked for once the window is hidden.
  ASSERT_TRUE(lvtest::pumpUntil([&frame]() { return !frame->isVisible() && APP_joinWorker(0); }));
  EXPECT_TRUE(promptSeen);
  // A single-shot timer stays active until it fires, so this shows that the ten-second fallback
  // was not what ended the dialog.
  EXPECT_TRUE(giveUp.isActive()) << "the close did not end the dialog";
  EXPECT_EQ(appState.workerEnded.load(), 1);
  EXPECT_EQ(appState.exitRequested.load(), 1) << "a cancelled prompt ends the program";
  EXPECT_EQ(appState.configDialogOpen.load(), 0);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

}  // namespace

namespace {

TEST_F(MainFrameTest, InFullScreenTheWindowCannotGrowPastTheMonitor) {
  auto frame = makeFrame();
  frame->setGeometry(50, 60, 500, 400);
  frame->show();
  EXPECT_TRUE(frame->OnGetMinMaxInfo().isEmpty()) << "no limit while windowed";
  frame->ToggleFullScreen(0);
  // The virtual geometry spans the whole desktop, which with a single monitor is that monitor.
  QSize monitor = QGuiApplication::primaryScreen()->virtualGeometry().size();
  EXPECT_EQ(frame->OnGetMinMaxInfo(), monitor);
  frame->resize(monitor.width() + 700, monitor.height() + 500);
  QApplication::processEvents();
  EXPECT_LE(frame->width(), monitor.width());
  EXPECT_LE(frame->height(), monitor.height());
  frame->ToggleFullScreen(0);
  EXPECT_TRUE(frame->OnGetMinMaxInfo().isEmpty());
  frame->resize(monitor.width() + 100, monitor.height() + 100);
  QApplication::processEvents();
  EXPECT_EQ(frame->width(), monitor.width() + 100) << "the limit outlived full screen";
}

TEST_F(MainFrameTest, TheLockPanesShowTheLocksThatAreOn) {
  auto frame = makeFrame();
  struct Case {
    int32_t locks;
    const char* caps;
    const char* num;
    const char* scroll;
  };
  const Case cases[] = {
      {OS_LOCK_CAPS, "CAP", "", ""},
      {OS_LOCK_NUM | OS_LOCK_SCROLL, "", "NUM", "SCRL"},
      {OS_LOCK_CAPS | OS_LOCK_NUM | OS_LOCK_SCROLL, "CAP", "NUM", "SCRL"},
      {0, "", "", ""},
      {-1, "", "", ""},  // unknown: nothing claimed
  };
  // The value is a set of bits, and -1 has them all set. It has to be told apart before the bits
  // are tested, or an unknown state would light all three panes.
  for (const Case& c : cases) {
    frame->UpdateLockPanes(c.locks);
    EXPECT_EQ(frame->LockPaneText(0).toStdString(), c.caps) << c.locks;
    EXPECT_EQ(frame->LockPaneText(1).toStdString(), c.num) << c.locks;
    EXPECT_EQ(frame->LockPaneText(2).toStdString(), c.scroll) << c.locks;
  }
}

}  // namespace
