// The program clock's sleeps and their interruption by a termination request.
#include "core/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

class ClockSleepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CLK_useSystem();
    CLK_resumeSleeps();
  }
  void TearDown() override { CLK_resumeSleeps(); }
};

// A sleep under way ends once sleeps are interrupted (an hour would otherwise hit
// the test's time-out), and later sleeps return at once until they are resumed.
TEST_F(ClockSleepTest, AnInterruptionEndsASleepUnderWayAndTheNextOnes) {
  std::atomic<bool> sleeping{false};
  std::thread sleeper([&] {
    sleeping = true;
    CLK_sleepMs(3600 * 1000);
  });
  while (!sleeping) std::this_thread::yield();
  CLK_interruptSleeps();
  sleeper.join();
  EXPECT_TRUE(CLK_sleepsInterrupted());
  CLK_sleepMs(3600 * 1000);

  CLK_resumeSleeps();
  EXPECT_FALSE(CLK_sleepsInterrupted());
  int64_t before = CLK_tickMs();
  CLK_sleepMs(30);
  EXPECT_GE(CLK_tickMs() - before, 30) << "a resumed sleep waits again";
}

TEST_F(ClockSleepTest, TheManualClockAdvancesUnlessInterrupted) {
  CLK_useManual(1000, 0);
  CLK_sleepMs(250);
  EXPECT_EQ(CLK_tickMs(), 250);
  CLK_interruptSleeps();
  CLK_sleepMs(250);
  EXPECT_EQ(CLK_tickMs(), 250);
  CLK_useSystem();
}

}  // namespace
