#include "data/data_handover.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

#include "core/clock.h"
#include "platform/os_socket.h"

#include "data_fixture.h"

namespace {

class HandoverThreads : public datatest::DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    DATA_resetHandover();
    CO_initStore();
  }
  void TearDown() override {
    DATA_resetHandover();
    DataTest::TearDown();
  }
};

// A worker loop writes and reads COs and serves the hand-over in its idle wait while a
// second thread reads and writes COs through the hand-over entry.
TEST_F(HandoverThreads, ASecondThreadReachesTheStoreOnlyThroughTheWorker) {
  std::atomic<bool> running{true};
  std::atomic<bool> workerReady{false};
  std::thread worker([&] {
    DATA_setWorkerThread();
    workerReady = true;
    for (int cycle = 0; running; ++cycle) {
      CO_setValue("worker.count", std::to_string(cycle).c_str());
      CO_getValue(("worker.n" + std::to_string(cycle % 50)).c_str());
      SV_tick();
      DATA_serviceHandover();
      std::this_thread::yield();
    }
    DATA_serviceHandover();
  });
  while (!workerReady) std::this_thread::yield();

  std::thread remote([&] {
    for (int i = 0; i < 300; ++i) {
      std::string name = "remote." + std::to_string(i % 20);
      std::string value = std::to_string(i);
      char out[256] = "";
      bool ran = DATA_runOnWorker([&] {
        CO_setValue(name.c_str(), value.c_str());
        CO_getValueCopy(name.c_str(), out);
      });
      ASSERT_TRUE(ran);
      ASSERT_EQ(std::string(out), value);
      char count[256] = "";
      ASSERT_TRUE(DATA_runOnWorker([&] { CO_getValueCopy("worker.count", count); }));
      ASSERT_NE(count[0], '\0');
    }
  });
  remote.join();
  running = false;
  worker.join();
  EXPECT_STREQ(CO_getValue("remote.19"), "299");
}

TEST_F(HandoverThreads, ACallTheWorkerNeverServesIsWithdrawnAndNeverRuns) {
  std::atomic<bool> marked{false};
  std::thread worker([&] {
    DATA_setWorkerThread();
    marked = true;
  });
  worker.join();
  while (!marked) std::this_thread::yield();
  std::atomic<int> runs{0};
  EXPECT_FALSE(DATA_runOnWorker([&] { ++runs; }, 50));
  EXPECT_EQ(DATA_serviceHandover(), 0);
  EXPECT_EQ(runs, 0);
}

TEST_F(HandoverThreads, OnTheWorkerItselfTheCallRunsAtOnce) {
  DATA_setWorkerThread();
  int runs = 0;
  EXPECT_TRUE(DATA_runOnWorker([&] { ++runs; }, 0));
  EXPECT_EQ(runs, 1);
}

}  // namespace

// The worker waiting on a socket (for its own web server, say) or sleeping (the
// error page of a start page that cannot be loaded) still serves the calls marked
// for it, and only those.
TEST_F(HandoverThreads, AWaitServesOnlyTheSmallCalls) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  std::atomic<bool> stop{false};
  const struct {
    const char* name;
    std::function<void()> waitUntilStopped;
  } waits[] = {
      {"socket wait",
       [&] {
         OsSocketReady ready{};
         OS_socketWait(pair[0], true, false, 10000, false, &ready);
       }},
      {"sleep",
       [&] {
         while (!stop) CLK_sleepMs(50);
       }},
  };
  for (const auto& w : waits) {
    SCOPED_TRACE(w.name);
    std::atomic<bool> marked{false};
    stop = false;
    std::thread worker([&] {
      DATA_setWorkerThread();
      marked = true;
      w.waitUntilStopped();
    });
    while (!marked) std::this_thread::yield();
    bool small = false, large = false;
    EXPECT_FALSE(DATA_runOnWorker([&] { large = true; }, 300)) << "a plain call waits for the worker's cycle";
    EXPECT_TRUE(DATA_runOnWorker([&] { small = true; }, 5000, true));
    EXPECT_TRUE(small);
    EXPECT_FALSE(large);
    stop = true;
    char one = 1;
    ASSERT_EQ(::write(pair[1], &one, 1), 1);
    worker.join();
  }
  ::close(pair[0]);
  ::close(pair[1]);
}

// A call being served may wait (on a socket, in a sleep); what other threads hand
// over meanwhile runs after it, never inside it, where it would change what the
// call holds (a library call's argument slots, say).
TEST_F(HandoverThreads, NothingIsServedInsideACallBeingServed) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  const struct {
    const char* name;
    std::function<void()> wait;
  } waits[] = {
      {"socket wait",
       [&] {
         OsSocketReady ready{};
         OS_socketWait(pair[0], true, false, 400, false, &ready);
       }},
      // The clock is the fixture's manual one: the sleep runs its hook once, so it
      // starts once the other calls are handed over.
      {"sleep",
       [] {
         std::this_thread::sleep_for(std::chrono::milliseconds(300));
         CLK_sleepMs(400);
       }},
  };
  for (const auto& w : waits) {
    SCOPED_TRACE(w.name);
    std::atomic<bool> marked{false}, stop{false}, entered{false};
    std::thread worker([&] {
      DATA_setWorkerThread();
      marked = true;
      while (!stop) {
        DATA_serviceHandover();
        std::this_thread::yield();
      }
    });
    while (!marked) std::this_thread::yield();
    std::string held, seen;
    std::thread outer([&] {
      EXPECT_TRUE(DATA_runOnWorker([&] {
        held = "outer";
        entered = true;
        w.wait();
        seen = held;
      }, 10000));
    });
    while (!entered) std::this_thread::yield();
    for (bool small : {true, false})
      EXPECT_TRUE(DATA_runOnWorker([&] { held = small ? "small" : "plain"; }, 10000, small));
    outer.join();
    EXPECT_EQ(seen, "outer");
    stop = true;
    worker.join();
  }
  ::close(pair[0]);
  ::close(pair[1]);
}
