// Synchronous requests from a worker thread to the window thread, and what
// happens to them when the window closes.
#include <gtest/gtest.h>

#include <QObject>
#include <atomic>
#include <thread>
#include <vector>

#include "platform/window_requests.h"
#include "support/qt_test_app.h"

namespace {

// Sends requests from worker threads to the window thread, which is the thread running the tests,
// and checks who handles them, where, and what the sender gets back. A sender blocks until its
// request is handled, so the test thread must process events meanwhile, or release the sender by
// closing the requests or clearing the receiver. A released sender gets OS_REQUEST_NOT_SENT and
// its request must not run later. Closing lasts until the requests are reopened, so the fixture
// reopens them before and after each test.
const auto* qtEnvironment = ::testing::AddGlobalTestEnvironment(new lvtest::QtEnvironment);

struct Recorded {
  uint32_t message;
  uintptr_t wParam;
  bool onWindowThread;
};

class WindowRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lvtest::qtApp();
    OS_reopenWindowRequests();
    for (auto* target : {&view, &mainWindow}) {
      // The log is chosen here and captured as a pointer, because the loop variable target is gone
      // when the handler runs.
      std::vector<Recorded>* log = target == &view ? &viewLog : &mainLog;
      target->handler = [log](uint32_t message, uintptr_t wParam, void*) {
        log->push_back({message, wParam, QThread::currentThread() == qApp->thread()});
        // The answer is derived from the message, so a sender that gets message + 1 shows that the
        // handler's own result came back.
        return static_cast<intptr_t>(message + 1);
      };
    }
  }
  void TearDown() override {
    OS_clearRequestReceiver(RequestReceiver::View);
    OS_clearRequestReceiver(RequestReceiver::MainWindow);
    OS_reopenWindowRequests();
    // Runs events still queued while the target objects exist, so none is left over for the next
    // test.
    QCoreApplication::processEvents();
  }
  void attach(RequestReceiver which) {
    auto& target = which == RequestReceiver::View ? view : mainWindow;
    OS_setRequestReceiver(which, &target.object, target.handler);
  }
  // Sends from a worker thread while this thread handles events.
  intptr_t sendFromWorker(uint32_t message, uintptr_t wParam = 0, bool toMainWindow = false) {
    std::atomic<bool> returned{false};
    intptr_t result = 0;
    std::thread worker([&]() {
      result = toMainWindow ? OS_sendToMainWindow(message, wParam) : OS_sendToView(message, wParam);
      returned = true;
    });
    // Processing events here is what lets the request run; going straight to join would leave the
    // worker waiting for this thread and this thread for the worker. The result is read only after
    // the join.
    EXPECT_TRUE(lvtest::pumpUntil([&]() { return returned.load(); }));
    worker.join();
    return result;
  }

  struct Target {
    QObject object;
    WindowRequestHandler handler;
  } view, mainWindow;
  std::vector<Recorded> viewLog, mainLog;
};

TEST_F(WindowRequestTest, WorkerWaitsUntilTheWindowThreadHandledIt) {
  attach(RequestReceiver::View);
  attach(RequestReceiver::MainWindow);
  EXPECT_EQ(sendFromWorker(WM_USER_ALWAYS_ON_TOP, 1), static_cast<intptr_t>(WM_USER_ALWAYS_ON_TOP + 1));
  ASSERT_EQ(viewLog.size(), 1u);
  EXPECT_EQ(viewLog[0].wParam, 1u);
  EXPECT_TRUE(viewLog[0].onWindowThread);
  EXPECT_TRUE(mainLog.empty()) << "the view takes the requests while it exists";
  // Addressed to the main window directly, so it goes there although a view is attached.
  sendFromWorker(WM_CLOSE, 0, true);
  ASSERT_EQ(mainLog.size(), 1u);
  EXPECT_EQ(mainLog[0].message, WM_CLOSE);
}

TEST_F(WindowRequestTest, WithoutAViewTheMainWindowTakesThemAndWithoutEitherNothingIsSent) {
  attach(RequestReceiver::MainWindow);
  sendFromWorker(WM_USER_WAKE_UP);
  ASSERT_EQ(mainLog.size(), 1u);
  EXPECT_EQ(mainLog[0].message, WM_USER_WAKE_UP);
  OS_clearRequestReceiver(RequestReceiver::MainWindow);
  EXPECT_EQ(sendFromWorker(WM_USER_WAKE_UP), OS_REQUEST_NOT_SENT);
}

TEST_F(WindowRequestTest, ClosingReleasesAWaitingWorkerAndDropsItsRequest) {
  attach(RequestReceiver::View);
  intptr_t result = 0;
  std::thread worker([&]() { result = OS_sendToView(WM_USER_HIDE_EDIT_FIELD); });
  // The window thread is busy (it handles no events) while the worker waits.
  while (OS_pendingWindowRequests() == 0) std::this_thread::yield();
  // The loop above ensures that the request is already queued, so this tests the release of a
  // waiting sender and not the refusal of a new request.
  OS_closeWindowRequests();
  worker.join();
  EXPECT_EQ(result, OS_REQUEST_NOT_SENT);
  // Gives the dropped request its chance to run; without this the empty log would prove nothing.
  QCoreApplication::processEvents();
  EXPECT_TRUE(viewLog.empty()) << "a dropped request must not run later with the worker's data gone";
  EXPECT_EQ(sendFromWorker(WM_USER_WAKE_UP), OS_REQUEST_NOT_SENT) << "later requests are not sent";
}

TEST_F(WindowRequestTest, ReceiverGoingAwayReleasesAWaitingWorker) {
  attach(RequestReceiver::View);
  intptr_t result = 0;
  std::thread worker([&]() { result = OS_sendToView(WM_USER_WAKE_UP); });
  while (OS_pendingWindowRequests() == 0) std::this_thread::yield();
  // Unlike closing, this takes away one receiver only, yet the sender waiting for it must be
  // released just the same.
  OS_clearRequestReceiver(RequestReceiver::View);
  worker.join();
  EXPECT_EQ(result, OS_REQUEST_NOT_SENT);
  QCoreApplication::processEvents();
  EXPECT_TRUE(viewLog.empty());
}

TEST_F(WindowRequestTest, RequestFromTheWindowThreadRunsAtOnce) {
  attach(RequestReceiver::View);
  // No events are processed here: a request queued to the sender's own thread would wait for
  // itself forever, so the handler has to be called directly.
  EXPECT_EQ(OS_sendToView(WM_USER_UPDATE_EDIT_FIELD), static_cast<intptr_t>(WM_USER_UPDATE_EDIT_FIELD + 1));
  ASSERT_EQ(viewLog.size(), 1u);
  bool ran = false;
  EXPECT_TRUE(OS_callOnWindowThread([&]() { ran = true; }));
  EXPECT_TRUE(ran);
}

TEST_F(WindowRequestTest, SendersOfThePageLogicCarryTheirArguments) {
  std::vector<std::pair<uint32_t, std::string>> seen;
  int16_t mark = 5;
  // The handler uses seen and mark without a lock. That holds because the worker waits during each
  // request and this thread reads them only after the join.
  OS_setRequestReceiver(RequestReceiver::View, &view.object, [&](uint32_t message, uintptr_t wParam, void* lParam) {
    if (message == WM_USER_BRING_WINDOW_TO_TOP) seen.emplace_back(message, static_cast<const char*>(lParam));
    if (message == WM_USER_ALWAYS_ON_TOP) seen.emplace_back(message, std::to_string(wParam));
    // Writes through the sender's pointer, which stays valid because the sender is blocked until
    // the handler returns. The -1 checked at the end shows that the pointer arrived.
    if (message == WM_USER_HIDE_EDIT_FIELD) *static_cast<int16_t*>(lParam) = -1;
    return intptr_t{0};
  });
  std::atomic<bool> done{false};
  std::thread worker([&]() {
    OS_onBringWindowToTop(std::string(200, 'T').c_str());
    OS_onAlwaysOnTop("1");
    OS_hideEditField(&mark);
    done = true;
  });
  ASSERT_TRUE(lvtest::pumpUntil([&]() { return done.load(); }));
  worker.join();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].second, std::string(127, 'T')) << "titles are cut to 127 characters";
  EXPECT_EQ(seen[1].second, "1");
  EXPECT_EQ(mark, -1);
}

}  // namespace

// Stress cases for the ThreadSanitizer tree.
class WindowRequestThreads : public WindowRequestTest {};

// Requests back to back: each is handled once, on the window thread, and its
// answer reaches its own sender.
TEST_F(WindowRequestThreads, ManyRequestsEachHandledOnceWithItsOwnAnswer) {
  constexpr uintptr_t kRequests = 300;
  std::atomic<int> handled{0};
  OS_setRequestReceiver(RequestReceiver::View, &view.object, [&handled](uint32_t, uintptr_t wParam, void*) {
    ++handled;
    // Each request gets a different answer, 2 * i, so an answer handed to the wrong request shows
    // up: request 149 must get 298.
    return static_cast<intptr_t>(wParam * 2);
  });
  std::atomic<bool> done{false};
  std::atomic<int> wrongAnswers{0};
  std::thread worker([&]() {
    for (uintptr_t i = 0; i < kRequests; ++i)
      if (OS_sendToView(WM_USER_WAKE_UP, i) != static_cast<intptr_t>(i * 2)) ++wrongAnswers;
    done = true;
  });
  ASSERT_TRUE(lvtest::pumpUntil([&]() { return done.load(); }));
  worker.join();
  // Exactly 300: a lost request would make the count smaller, one run twice would make it larger.
  EXPECT_EQ(handled.load(), static_cast<int>(kRequests));
  EXPECT_EQ(wrongAnswers.load(), 0);
}
