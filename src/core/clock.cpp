/*
 * Answers tick, wall time and sleeps either from the system clocks or, while `manual` is set, from
 * two stored counters that move only through CLK_useManual and CLK_advanceMs. The time queries
 * test that flag first, so one switch redirects their callers. Sleeps also watch a process-wide
 * interruption flag, which stays set until CLK_resumeSleeps clears it.
 */
#include "core/clock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace {
std::atomic<bool> manual{false};
std::atomic<int64_t> manualWallMs{0};
std::atomic<int64_t> manualTickMs{0};
// Lock-free, so that a signal handler may set it.
std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);
// A sleep looks at the interruption (and runs the thread's hook) this often.
constexpr int64_t kSliceMs = 20;
thread_local ClkSleepHook sleepHook = nullptr;
}  // namespace

void CLK_setThreadSleepHook(ClkSleepHook hook) { sleepHook = hook; }

int64_t CLK_tickMs() {
  if (manual.load(std::memory_order_acquire)) return manualTickMs.load();
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t CLK_wallMs() {
  if (manual.load(std::memory_order_acquire)) return manualWallMs.load();
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t CLK_now() {
  int64_t ms = CLK_wallMs();
  // Rounds towards minus infinity, where plain division would truncate towards zero: -1 ms gives
  // -((1 + 999) / 1000) = -1, not 0.
  return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

void CLK_sleepMs(int64_t ms) {
  if (ms <= 0 || interrupted.load()) return;
  if (manual.load(std::memory_order_acquire)) {
    if (sleepHook != nullptr) sleepHook();
    CLK_advanceMs(ms);
    return;
  }
  using namespace std::chrono;
  const auto end = steady_clock::now() + milliseconds(ms);
  for (auto now = steady_clock::now(); now < end && !interrupted.load(); now = steady_clock::now()) {
    if (sleepHook != nullptr) sleepHook();
    // The last slice is cut to the time left: 50 ms waits about 20, 20 and 10 ms.
    std::this_thread::sleep_for(std::min<steady_clock::duration>(end - now, milliseconds(kSliceMs)));
  }
}

void CLK_interruptSleeps() { interrupted.store(true); }
bool CLK_sleepsInterrupted() { return interrupted.load(); }
void CLK_resumeSleeps() { interrupted.store(false); }

void CLK_useManual(int64_t wallMs, int64_t tickMs) {
  manualWallMs.store(wallMs);
  manualTickMs.store(tickMs);
  // Stored last with release order: a thread whose acquire load sees the flag also sees both start
  // values.
  manual.store(true, std::memory_order_release);
}

void CLK_advanceMs(int64_t ms) {
  manualWallMs.fetch_add(ms);
  manualTickMs.fetch_add(ms);
}

void CLK_useSystem() { manual.store(false, std::memory_order_release); }

bool CLK_isManual() { return manual.load(std::memory_order_acquire); }
