// The worker loop, the bounded close wait and the one-time shutdown.
#include <gtest/gtest.h>

#include <QObject>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/app_main.h"
#include "app/settings.h"
#include "core/clock.h"
#include "core/config_record.h"
#include "core/log.h"
#include "core/os_files.h"
#include "platform/os_network.h"
#include "platform/window_requests.h"
#include "support/qt_test_app.h"
#include "support/test_support.h"

namespace {

const auto* qtEnvironment = ::testing::AddGlobalTestEnvironment(new lvtest::QtEnvironment);

// A latch the test opens; the page run waits on it.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  bool entered = false;
  void enterAndWait() {
    std::unique_lock lock(mutex);
    entered = true;
    changed.notify_all();
    changed.wait(lock, [this] { return open; });
  }
  void waitEntered() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return entered; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

Gate* gate = nullptr;
std::atomic<int> pageRuns{0};
std::atomic<int> shutdownSteps{0};
std::atomic<int> aborts{0};
std::vector<std::string> started;
std::vector<int32_t> linkModes;
std::mutex recordMutex;

void hangingPageRun() {
  ++pageRuns;
  gate->enterAndWait();
}
void countShutdown() { ++shutdownSteps; }
bool recordAbort() {
  ++aborts;
  return true;
}
void recordStart(const char* url) {
  std::lock_guard lock(recordMutex);
  started.emplace_back(url);
}
void recordLinkMode(int32_t mode) {
  std::lock_guard lock(recordMutex);
  linkModes.push_back(mode);
}

class SpineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lvtest::qtApp();
    lvtest::resetCoreState();
    APP_resetState();
    OS_resetNetwork();
    OS_reopenWindowRequests();
    OS_setAppFolder((app.path() + "/").c_str());
    gate = &theGate;
    pageRuns = 0;
    shutdownSteps = 0;
    aborts = 0;
    started.clear();
    linkModes.clear();
    AppHooks& hooks = APP_hooks();
    hooks.closeConnections = countShutdown;
    hooks.abortInternetRequest = recordAbort;
    hooks.startUrl = recordStart;
    hooks.setLinkMode = recordLinkMode;
    OS_setRequestReceiver(RequestReceiver::MainWindow, &mainWindow, [this](uint32_t message, uintptr_t, void*) {
      if (message == WM_CLOSE) {
        closeSeen = true;
        logOpenAtClose = LOG_isOpen();
        workerEndedAtClose = appState.workerEnded.load();
      }
      return intptr_t{0};
    });
  }
  void TearDown() override {
    theGate.release();
    appState.running = 0;
    lvtest::pumpUntil([] { return APP_joinWorker(0); });
    OS_clearRequestReceiver(RequestReceiver::MainWindow);
    OS_clearRequestReceiver(RequestReceiver::View);
    OS_reopenWindowRequests();
    CLK_useSystem();
    APP_resetState();
    OS_resetNetwork();
    lvtest::resetCoreState();
  }
  std::string log() {
    LOG_flush();
    return lvtest::readFile(app.file("LumaviewTor_log.txt"));
  }

  lvtest::TempDir app;
  Gate theGate;
  QObject mainWindow;
  std::atomic<bool> closeSeen{false};
  bool logOpenAtClose = true;
  int32_t workerEndedAtClose = 0;
};

TEST_F(SpineTest, CloseWaitIsBoundedAndShutdownRunsOnceWhenTheWorkerHangs) {
  lvtest::ManualClock clock;
  APP_hooks().pageRun = hangingPageRun;
  ASSERT_EQ(start_Lumvu(), 1);
  theGate.waitEntered();

  int64_t before = CLK_tickMs();
  APP_stopWorkerAndWait();
  // 12 waits of 100 ms, 100 ms after aborting the running request, one last wait.
  EXPECT_EQ(CLK_tickMs() - before, 1400);
  EXPECT_EQ(aborts.load(), 1);
  EXPECT_EQ(appState.running.load(), 0);
  EXPECT_NE(cfg.optionBits & option_bits::StopRequest, 0u);
  EXPECT_EQ(appState.workerEnded.load(), 0) << "the worker still hangs";

  // The window thread's exit shuts down although the worker has not.
  APP_shutdown();
  EXPECT_EQ(shutdownSteps.load(), 1);
  EXPECT_EQ(cfg.conTimeoutMs, 1000) << "the socket layer waits by the effective time-outs";
  EXPECT_EQ(cfg.rcvTimeoutMs, 1000);
  EXPECT_FALSE(LOG_isOpen());
  EXPECT_FALSE(APP_joinWorker(0)) << "the worker must not be taken for gone";

  theGate.release();
  ASSERT_TRUE(lvtest::pumpUntil([] { return APP_joinWorker(0); }));
  EXPECT_EQ(shutdownSteps.load(), 1) << "the worker's own shutdown found it done";
  EXPECT_EQ(appState.workerEnded.load(), 1);
}

TEST_F(SpineTest, ShutdownRunsOnceWhenTwoThreadsCallItTogether) {
  ASSERT_EQ(APP_initPlatform(), 1);
  lvtest::ManualClock clock;
  APP_hooks().closeConnections = []() {
    ++shutdownSteps;
    gate->enterAndWait();
  };
  std::thread first([] { APP_shutdown(); });
  theGate.waitEntered();
  APP_shutdown();  // meanwhile on this thread: must not run the steps again
  theGate.release();
  first.join();
  EXPECT_EQ(shutdownSteps.load(), 1);
  EXPECT_EQ(logState.loggingEnabled, 0);
}

TEST_F(SpineTest, ClosingWhileTheWorkerWaitsForTheWindowDoesNotDeadlock) {
  // The worker asks the view for something while the window thread is busy closing.
  QObject view;
  std::atomic<int> handled{0};
  OS_setRequestReceiver(RequestReceiver::View, &view, [&handled](uint32_t, uintptr_t, void*) {
    ++handled;
    return intptr_t{0};
  });
  APP_hooks().pageRun = []() {
    OS_onWakeUp(nullptr);
    while (appState.running) CLK_sleepMs(20);
  };
  ASSERT_EQ(start_Lumvu(), 1);
  while (OS_pendingWindowRequests() == 0) std::this_thread::yield();
  // What the main window's close does, without handling any window event.
  OS_closeWindowRequests();
  APP_stopWorkerAndWait();
  EXPECT_EQ(appState.workerEnded.load(), 1) << "the worker ended within the wait";
  EXPECT_TRUE(APP_joinWorker(1000));
  QCoreApplication::processEvents();
  EXPECT_EQ(handled.load(), 0);
}

TEST_F(SpineTest, SingleCommandLineRunShutsDownThenClosesTheWindow) {
  cfg.singleRunCount = 2;
  APP_hooks().pageRun = []() { ++pageRuns; };
  ASSERT_EQ(start_Lumvu(), 1);
  ASSERT_TRUE(lvtest::pumpUntil([this] { return closeSeen.load(); }));
  EXPECT_EQ(pageRuns.load(), 1);
  EXPECT_EQ(appState.exitRequested.load(), 1);
  EXPECT_FALSE(logOpenAtClose) << "shutdown comes before the close";
  EXPECT_EQ(workerEndedAtClose, 1);
  EXPECT_TRUE(started.empty()) << "the document requested the page already";
}

TEST_F(SpineTest, LoopRunsTheConfigurationPageUntilRunningClears) {
  APP_hooks().pageRun = []() {
    if (++pageRuns == 3) appState.running = 0;
  };
  ASSERT_EQ(start_Lumvu(), 1);
  ASSERT_TRUE(lvtest::pumpUntil([] { return APP_joinWorker(0); }));
  EXPECT_EQ(pageRuns.load(), 3);
  EXPECT_EQ(started, (std::vector<std::string>(3, "lv_config/lv_config.html")));
  QCoreApplication::processEvents();
  EXPECT_FALSE(closeSeen.load()) << "a cleared run flag is the window's close: no second close";
  EXPECT_NE(log().find("-- closed --"), std::string::npos);
}

TEST_F(SpineTest, CancelledConfigurationPromptEndsTheProgram) {
  ASSERT_EQ(APP_initPlatform(), 1);
  cfg.prompt_url = 1;  // without a main window the dialog cannot be confirmed
  APP_hooks().pageRun = []() { ++pageRuns; };
  ASSERT_EQ(start_Lumvu(), 1);
  ASSERT_TRUE(lvtest::pumpUntil([this] { return closeSeen.load(); }));
  EXPECT_EQ(pageRuns.load(), 0);
  EXPECT_EQ(appState.exitRequested.load(), 1);
  EXPECT_EQ(appState.configDialogOpen.load(), 0);
}

TEST_F(SpineTest, ExitRequestEndsThePageRunAndClosesTheWindow) {
  APP_hooks().pageRun = []() {
    ++pageRuns;
    while (appState.running) CLK_sleepMs(20);
  };
  ASSERT_EQ(start_Lumvu(), 1);
  while (pageRuns == 0) std::this_thread::yield();
  APP_requestExit();
  EXPECT_EQ(aborts.load(), 1);
  ASSERT_TRUE(lvtest::pumpUntil([this] { return closeSeen.load(); }));
  EXPECT_EQ(pageRuns.load(), 1);
}

TEST_F(SpineTest, CommandLinePortOutlivesThePlatformStartsLoad) {
  appState.commandLineHttpPort = 9100;
  ASSERT_EQ(APP_initPlatform(), 1);
  EXPECT_EQ(cfg.http_port, 9100);
}

// A URL and a port given on the command line hold for the run and are never saved:
// a save (Shift+S, the Configuration dialog's OK) keeps the operator's start page
// and port, and no password of the URL reaches the file. A field the operator
// changed meanwhile is saved as changed.
TEST_F(SpineTest, WhatTheCommandLineSetsForOneRunIsNeverSaved) {
  lvtest::writeFile(app.file("LumaviewTor.xml"),
                    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n<Lumvu>\r\n"
                    "  <version>148</version>\r\n  <start_page>http://plc/Start.html</start_page>\r\n"
                    "  <http_port>8080</http_port>\r\n</Lumvu>\r\n");
  std::snprintf(appState.commandLineUrl, sizeof appState.commandLineUrl, "%s",
                "http://opuser:Pw91secret@host/Start.html?password=Pw92&x=1");
  appState.commandLineHttpPort = 9100;
  static std::string liveStartPage;
  static int32_t livePort = 0;
  APP_hooks().pageRun = []() {
    liveStartPage = cfg.start_page;
    livePort = cfg.http_port;
    CFG_save();
    ++pageRuns;
    while (appState.running) CLK_sleepMs(20);
  };
  cfg.singleRunCount = 1;
  ASSERT_EQ(start_Lumvu(), 1);
  ASSERT_TRUE(lvtest::pumpUntil([] { return pageRuns.load() > 0; }));
  EXPECT_EQ(liveStartPage, "http://opuser:Pw91secret@host/Start.html?password=Pw92&x=1") << "the run shows the URL";
  EXPECT_EQ(livePort, 9100);
  std::string file = lvtest::readFile(app.file("LumaviewTor.xml"));
  EXPECT_NE(file.find("<start_page>http://plc/Start.html</start_page>"), std::string::npos) << file;
  EXPECT_NE(file.find("<http_port>8080</http_port>"), std::string::npos) << file;
  for (const char* secret : {"Pw91secret", "Pw92", "opuser"}) EXPECT_EQ(file.find(secret), std::string::npos) << file;

  // The operator's own choice is saved.
  std::snprintf(cfg.start_page, sizeof cfg.start_page, "%s", "http://plc2/Start.html");
  CFG_save();
  file = lvtest::readFile(app.file("LumaviewTor.xml"));
  EXPECT_NE(file.find("<start_page>http://plc2/Start.html</start_page>"), std::string::npos) << file;
  EXPECT_NE(file.find("<http_port>8080</http_port>"), std::string::npos) << file;
  APP_requestExit();
}

TEST_F(SpineTest, StartPageLinkModeForServerSchemes) {
  struct Case {
    const char* page;
    bool link;
    const char* started;  // a local page by its full path starts from its folder
  } const cases[] = {{"http://plc/", true, "http://plc/"},
                     {"HTTPS://plc/a.html", true, "HTTPS://plc/a.html"},
                     {"vnc:panel", true, "vnc:panel"},
                     {"Start.html", false, "Start.html"},
                     {"/srv/hmi/Start.html", false, "Start.html"},
                     {"rtsp://cam/", false, "rtsp://cam/"}};
  for (const Case& c : cases) {
    started.clear();
    linkModes.clear();
    std::snprintf(cfg.start_page, sizeof cfg.start_page, "%s", c.page);
    APP_loadStartPage();
    EXPECT_EQ(started, std::vector<std::string>{c.started});
    if (c.page[0] == '/') {
      EXPECT_STREQ(OS_getHmiPath(), "/srv/hmi/");
    }
    EXPECT_EQ(linkModes, c.link ? std::vector<int32_t>{1} : std::vector<int32_t>{}) << c.page;
  }
}

TEST_F(SpineTest, SecondConfigurationRequestWhileOneIsOpenReturnsAtOnce) {
  appState.configDialogOpen = 1;
  EXPECT_EQ(CFG_runConfigDialogAndSave(), 0);
  EXPECT_EQ(cfg.singleRunCount, 0);
  appState.configDialogOpen = 0;
  appState.workerEnded = 1;
  EXPECT_EQ(CFG_runConfigDialogAndSave(), 1) << "after the worker ended there is nothing to configure";
  EXPECT_EQ(appState.configDialogOpen.load(), 0);
}

}  // namespace

// A close that comes before the worker thread has run a single step (a signal
// pending while the program starts) must still end the worker.
TEST_F(SpineTest, CloseBeforeTheWorkerRanEndsIt) {
  lvtest::ManualClock clock;  // the close wait passes at once
  for (int round = 0; round < 5; ++round) {
    APP_resetState();
    ASSERT_EQ(start_Lumvu(), 1);
    APP_stopWorkerAndWait();
    ASSERT_TRUE(lvtest::pumpUntil([] { return APP_joinWorker(0); }))
        << "round " << round << ": the worker started its page run after the close";
    EXPECT_EQ(appState.running.load(), 0);
  }
}

// Stress cases for the ThreadSanitizer tree.
class SpineThreads : public SpineTest {};

// The close wait timed out and the window thread's exit shut down; later the
// hung page run gives up on its own (nothing orders it after the window thread)
// and the worker reaches its own shutdown.
TEST_F(SpineThreads, WorkerComingBackAfterTheExitsShutdownFindsItDone) {
  lvtest::ManualClock clock;
  static std::atomic<bool> givenUp;
  givenUp = false;
  APP_hooks().pageRun = []() {
    ++pageRuns;
    while (!givenUp.load(std::memory_order_relaxed)) std::this_thread::yield();
  };
  ASSERT_EQ(start_Lumvu(), 1);
  while (pageRuns == 0) std::this_thread::yield();
  APP_stopWorkerAndWait();
  APP_shutdown();
  givenUp.store(true, std::memory_order_relaxed);
  ASSERT_TRUE(lvtest::pumpUntil([] { return APP_joinWorker(0); }));
  EXPECT_EQ(shutdownSteps.load(), 1);
  EXPECT_EQ(appState.workerEnded.load(), 1);
}
