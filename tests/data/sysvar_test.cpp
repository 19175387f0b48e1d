/*
 * Exercises the table of built-in variables and what the main cycle does with them. Values are
 * reached by row name, either directly or through the CO functions. Time is simulated for most of
 * this: tests move the fixture's clock and call SV_tick, which keeps up the running time and the
 * inactivity that the backlight and the poll period depend on. The ping tests use real sockets and
 * real time instead, and one of them runs in a forked child.
 */
#include "data/sysvar.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/clock.h"
#include "core/heap.h"
#include "data_fixture.h"
#include "support/required_peer.h"

namespace {

using datatest::calls;

class SysVarTest : public datatest::DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    CO_initStore();
  }
  // One main cycle a second for that many seconds.
  void runSeconds(int seconds) {
    for (int i = 0; i < seconds; ++i) {
      clock.advanceMs(1000);
      SV_tick();
    }
  }
};

// One leading @ or # is skipped; a second one counts as part of the name. Case matters.
TEST_F(SysVarTest, RowsAreFoundByExactNameAfterOneMarker) {
  struct Case {
    const char* name;
    const char* value;  // null: not in the table
  } const cases[] = {
      {"LV_APP_VERSION", "1.7.0.167.0"}, {"@LV_APP_VERSION", "1.7.0.167.0"}, {"#LV_APP_VERSION", "1.7.0.167.0"},
      {"lv_app_version", nullptr},       {"@@LV_APP_VERSION", nullptr},      {"LV_APP_NAME", "LumaviewTor"},
      {"LV_PercoConfigViewEn", "1"},     {"LV_Contrast", nullptr},
  };
  for (const Case& c : cases) {
    const char* value = SV_getValue(c.name, nullptr);
    if (c.value == nullptr)
      EXPECT_EQ(value, nullptr) << c.name;
    else
      EXPECT_STREQ(value, c.value) << c.name;
  }
  EXPECT_EQ(SV_findEntry("LV_CursorHide"), SV_row(SV_ROW_COUNT - 1));
  // Every row is found as itself; names that only share a prefix or miss a letter are none.
  for (int32_t i = 0; i < SV_ROW_COUNT; ++i) {
    const std::string name = SV_row(i)->name;
    // Comparing row addresses also catches two rows with the same name: the search could return
    // just one of them, and the other index would fail.
    EXPECT_EQ(SV_findEntry(name.c_str()), SV_row(i)) << name;
    EXPECT_EQ(SV_findEntry((name + "X").c_str()), nullptr) << name;
    EXPECT_EQ(SV_findEntry(name.substr(0, name.size() - 1).c_str()), nullptr) << name;
  }
  EXPECT_EQ(SV_findEntry(""), nullptr);
}

TEST_F(SysVarTest, InactivityWritesSetTheCountersAndNegativeIsZero) {
  CO_setValue("LV_InactivityCounter", "-5");
  EXPECT_STREQ(CO_getValue("LV_InactivityCounter"), "0");
  // 125 / 60 is cut to 2 minutes; writing 3 minutes sets 180 seconds, and 60 more reach 240, which
  // is 4.
  CO_setValue("LV_InactivityCounter", "125");
  EXPECT_STREQ(CO_getValue("LV_InactivityCounterMin"), "2");
  CO_setValue("LV_InactivityCounterMin", "3");
  EXPECT_STREQ(CO_getValue("LV_InactivityCounter"), "180");
  runSeconds(60);
  EXPECT_STREQ(CO_getValue("LV_InactivityCounterMin"), "4");
  CO_setValue("AUTOINCRCO", "41");
  // The clock stands still here, so AUTOINCRCO counts ticks and not seconds.
  SV_tick();
  EXPECT_STREQ(CO_getValue("AUTOINCRCO"), "42");
  EXPECT_STREQ(CO_getValue("BLINKCO"), "0");
  char out[256];
  EXPECT_EQ(CO_getValueCopy("AUTOINCRCO", out), 1);
  EXPECT_STREQ(out, "42");
}

TEST_F(SysVarTest, BacklightGoesOffOnceAtTheTimeoutAndInputRestartsTheCount) {
  static int64_t start;
  start = CLK_tickMs();
  SV_findEntry("LV_Backlight")->setInt = [](int32_t v) {
    calls().push_back(std::to_string((CLK_tickMs() - start) / 1000) + "s:" + std::to_string(v));
  };
  // The timeout is in minutes: 5 puts the switch-off at 300 seconds.
  DATA_hooks().CFG_getConfigValue = [](const char* n) -> const char* {
    return std::string(n) == "LV_Config.LCD.BLITimeout" ? "5" : nullptr;
  };
  SV_tick();
  runSeconds(12 * 60);
  EXPECT_EQ(calls(), std::vector<std::string>{"300s:0"});
  // Input at 720 seconds restarts the count, so the next switch-off comes at 720 + 300 = 1020.
  SV_noteUserActivity();
  SV_tick();
  runSeconds(6 * 60);
  EXPECT_EQ(calls(), (std::vector<std::string>{"300s:0", "1020s:0"}));
}

TEST_F(SysVarTest, InactivitySwitchesToThePollPeriodSubstituteUntilInput) {
  cfg.inactivity_to_sec = 10;
  cfg.inactivity_pts_ms = 5000;
  DATA_hooks().VM_pagePeriodMs = []() -> uint32_t { return 750; };
  DATA_hooks().VM_setRedrawNeeded = [] { calls().push_back("redraw"); };
  SV_tick();
  // At 10 seconds, exactly the timeout, the page's own period still holds; the 11th second brings
  // in the substitute.
  runSeconds(10);
  EXPECT_STREQ(SV_getPollPeriod(), "750");
  runSeconds(1);
  EXPECT_STREQ(SV_getPollPeriod(), "5000");
  // A repeated read must not ask for a second redraw.
  EXPECT_STREQ(SV_getPollPeriod(), "5000");
  EXPECT_EQ(calls(), std::vector<std::string>{"redraw"});
  SV_noteUserActivity();
  EXPECT_STREQ(SV_getPollPeriod(), "750");
}

TEST_F(SysVarTest, CountersRunOnAcrossTheThirtyTwoBitTickWrap) {
  // The tick count starts 2500 ms below 2^32, so it passes the 32-bit limit within the third of
  // the ten seconds. A difference taken wrongly there would spoil both counters.
  CLK_useManual(1700000000000, (int64_t{1} << 32) - 2500);
  SV_resetCounters();
  SV_tick();
  runSeconds(10);
  EXPECT_EQ(SV_runningSeconds(), 10u);
  EXPECT_EQ(SV_inactivitySeconds(), 10u);
  EXPECT_STREQ(CO_getValue("LV_RunningTime"), "10");
}

TEST_F(SysVarTest, DuringTheInitialValueLoadOnlyMarkedRowsAreWritten) {
  SV_findEntry("LV_Backlight")->setInt = [](int32_t v) { calls().push_back("backlight:" + std::to_string(v)); };
  CO_setInitialValueLoad(1);
  // A non-null result does not mean the setter ran: here it is returned while the recorded calls
  // stay empty.
  EXPECT_NE(SV_setValue("LV_Backlight", "0"), nullptr);
  EXPECT_EQ(SV_setValue("GUI_VERSION", "2"), nullptr);
  CO_setInitialValueLoad(0);
  EXPECT_TRUE(calls().empty());
  EXPECT_NE(SV_setValue("LV_Backlight", "1"), nullptr);
  EXPECT_EQ(calls(), std::vector<std::string>{"backlight:1"});
}

TEST_F(SysVarTest, ScreenHeapAndLayoutValues) {
  DATA_hooks().screenSize = [](int32_t* w, int32_t* h) { *w = 1024, *h = 600; };
  EXPECT_STREQ(CO_getValue("LV_SCREEN_WIDTH"), "1024");
  cfg.set_width = 800;
  EXPECT_STREQ(CO_getValue("LV_SCREEN_WIDTH"), "800");
  EXPECT_STREQ(CO_getValue("LV_SCREEN_HEIGHT"), "600");

  MU_clearHeap2();
  uint32_t used = MU_getHeapUsed(2);
  // Allocating the difference brings the use to exactly 3000000 bytes whatever the cleared heap
  // still counts as used; 3000000 / 1024 = 2929.7 is cut to 2929.
  ASSERT_NE(MU_allocHeap2(3000000 - used), nullptr);
  char out[256];
  struct Case {
    const char* name;
    const char* value;
  } const cases[] = {{"LV_Heap[2].use_kb", "2929"},
                     {"LV_Heap[2].use", "3000000"},
                     {"LV_Heap[2].max_kb", "10240"},
                     {"LV_Heap[2].other", "0"}};
  for (const Case& c : cases) EXPECT_STREQ(SV_getHeapInfo(c.name, out), c.value) << c.name;

  CO_setValue("LV_PM_AM", "7");
  EXPECT_EQ(SV_dateTimeLayout(), 7);
  EXPECT_STREQ(CO_getValue("LV_PM_AM"), "7");
}

TEST_F(SysVarTest, LocalDateTimeJoinsDateAndTimeWithABlankExceptForJoinedLayouts) {
  for (int32_t layout : {0, 3, 15, 17, 25, 26}) {
    CO_setValue("LV_PM_AM", std::to_string(layout).c_str());
    std::string date = CO_getValue("LV_LocalDate");
    std::string time = CO_getValue("LV_LocalTime");
    bool joined = layout == 15 || layout == 17 || layout == 25 || layout == 26;
    EXPECT_EQ(CO_getValue("LV_LocalDateTime"), date + (joined ? "" : " ") + time) << layout;
  }
}

// ---------------------------------------------------------------- ping

TEST_F(SysVarTest, PingOfAnInvalidAddressFailsWithoutSending) {
  for (const char* address : {"10.0.0.300", "255.255.255.255", "host", ""}) {
    EXPECT_EQ(SV_ping(address), SV_PING_INVALID_ADDRESS) << address;
  }
  EXPECT_NE(logText().find("Ping 10.0.0.300: Invalid IP Address\n"), std::string::npos);
}

TEST_F(SysVarTest, PingOfLoopbackAnswers) {
  int32_t result = SV_ping("127.0.0.1");
  // 10013 means the socket was not permitted, which is down to the machine and not to the ping
  // code.
  LV_REQUIRE_PEER(result != 10013, "neither raw nor datagram ICMP sockets are allowed here (run as root)", "");
  EXPECT_EQ(result, 0) << logText();
}

// The file has to exist, as no create flag is given. The text goes out in one write, which the
// uid_map and gid_map files require.
bool writeText(const char* path, const std::string& text) {
  int fd = ::open(path, O_WRONLY);
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// In a namespace of its own whose loopback ignores echo requests, a raw socket still
// sees its own request: that must not count as the answer.
TEST_F(SysVarTest, PingWithoutEchoRepliesTimesOutAfterAboutOneSecond) {
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  // Changing namespaces affects the whole process, so a child does it and sends one line back
  // through the pipe.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    FILE* report = ::fdopen(out[1], "w");
    // Read before unshare: inside a new user namespace with no mapping yet, these calls no longer
    // return the outer ids.
    uid_t uid = ::getuid();
    gid_t gid = ::getgid();
    // A network namespace alone needs privileges; without them a new user namespace is created
    // along with it, and the mappings below make the caller its user 0.
    if (::unshare(CLONE_NEWNET) != 0) {
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        std::fprintf(report, "skip unshare refused\n");
        std::fclose(report);
        ::_exit(0);
      }
      // An unprivileged process may write gid_map only after setgroups is denied.
      writeText("/proc/self/setgroups", "deny");
      writeText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n");
      writeText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n");
    }
    if (std::system("ip link set lo up >/dev/null 2>&1") != 0 ||
        !writeText("/proc/sys/net/ipv4/icmp_echo_ignore_all", "1")) {
      std::fprintf(report, "skip namespace set-up refused\n");
      std::fclose(report);
      ::_exit(0);
    }
    auto begin = std::chrono::steady_clock::now();
    int32_t result = SV_ping("127.0.0.1");
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count();
    std::fprintf(report, "%d %lld\n", result, static_cast<long long>(ms));
    // _exit does not flush stdio, so the report has to be closed first.
    std::fclose(report);
    ::_exit(0);
  }
  ::close(out[1]);
  std::string text;
  char buffer[256];
  // The read ends when no write end is left open, which is why the parent has closed its own
  // first.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  ::close(out[0]);
  ::waitpid(pid, nullptr, 0);
  LV_REQUIRE_PEER(text.rfind("skip", 0) != 0, "network namespaces (as root) not allowed here: " + text, "iproute2");
  int result = 0;
  long long ms = 0;
  ASSERT_EQ(std::sscanf(text.c_str(), "%d %lld", &result, &ms), 2) << text;
  LV_REQUIRE_PEER(result != 10013, "no ICMP socket in the namespace (run as root)", "");
  EXPECT_EQ(result, SV_PING_TIMEOUT);
  // Shows that the ping went on waiting instead of returning as soon as it saw its own request.
  EXPECT_GE(ms, 900);
}

}  // namespace
