#pragma once
// One clock for the whole program: a millisecond tick for cycles and time-outs and
// the wall time for logs and time stamps. Tests switch it to a manual clock so that
// cycles, time-outs and the log's idle rule run without sleeping.
#include <cstdint>

// Milliseconds of a monotonic clock (the "tick count").
int64_t CLK_tickMs();
// Wall time in milliseconds since 1970 (UTC).
int64_t CLK_wallMs();
// Wall time in seconds since 1970.
int64_t CLK_now();
// Sleep; on the manual clock this advances the clock instead of waiting. Ends
// early once sleeps are interrupted.
void CLK_sleepMs(int64_t ms);
// Called between the slices of this thread's sleeps (the worker serves small
// hand-overs there, whatever it waits for); a thread sets it for itself. Null:
// plain sleeps.
using ClkSleepHook = void (*)();
void CLK_setThreadSleepHook(ClkSleepHook hook);

// Ends every sleep under way and makes further sleeps return at once, until
// CLK_resumeSleeps: a termination signal must not wait out a start-up delay.
// Safe to call from a signal handler.
void CLK_interruptSleeps();
bool CLK_sleepsInterrupted();
void CLK_resumeSleeps();

// Manual clock: both times stand still until advanced. Thread-safe.
void CLK_useManual(int64_t wallMs, int64_t tickMs = 0);
void CLK_advanceMs(int64_t ms);
void CLK_useSystem();
bool CLK_isManual();
