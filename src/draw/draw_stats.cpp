/*
 * Shows timing figures on the page and writes them to the log. The box takes its numbers from the
 * hooks, while the log lines come from time stamps in the shared drawing context, which other code
 * fills with start times. The one value kept here is the last poll period, used to notice a
 * change.
 */
#include "draw/draw_stats.h"

#include <algorithm>
#include <cstdio>

#include "core/clock.h"
#include "core/config_record.h"
#include "core/log.h"
#include "draw/draw_context.h"
#include "draw/draw_frame.h"
#include "draw/draw_internal.h"
#include "draw/draw_prim.h"
#include "draw/draw_text.h"

namespace {

constexpr int32_t kBoxWidth = 140;
constexpr int32_t kBoxHeight = 102;
// Poll periods from an hour on are not periods but "never".
constexpr uint32_t kLongestPollPeriodMs = 3600000;

struct StatsState {
  uint32_t lastPollPeriod = 0;
};

StatsState& stats() {
  static StatsState s;
  return s;
}

uint32_t tick() { return uint32_t(CLK_tickMs()); }

}  // namespace

// With the period back at 0, the next valid poll period counts as new and marks a change again.
void GW_resetStatsState() { stats() = StatsState{}; }

void GW_DrawStatsBox() {
  DrawContext& c = DRAW_ctx();
  DrawHooks& hooks = DRAW_hooks();
  if (!c.memDc) return;
  // A page narrower than the box gets it at the left edge.
  int32_t x = std::max(0, c.pageWidth.load() - kBoxWidth);
  GW_FillRect(x, 0, kBoxWidth, kBoxHeight, 0xFFFFFF);
  GW_DrawRectFrame(x, 0, kBoxWidth, kBoxHeight, 0x000000, 1);
  DRAW_setFont(nullptr);

  uint32_t poll = hooks.pollPeriodMs();
  uint32_t period = hooks.pagePeriodMs();
  // A usable poll period replaces the page's own in the display. The change is reported only when
  // the value differs from the last one, not on each drawing.
  if (poll != 0 && poll < kLongestPollPeriodMs) {
    period = poll;
    if (poll != stats().lastPollPeriod) {
      stats().lastPollPeriod = poll;
      hooks.markChanged();
    }
  }
  uint32_t cycle = 0, draw = 0, comm = 0;
  hooks.cycleTimes(&cycle, &draw, &comm);
  char counter[16];
  std::snprintf(counter, sizeof counter, "%u", hooks.cycleCounter());

  char line[64];
  // Captures line by reference, so the text must be formatted before each call.
  auto text = [&](int32_t y) { DRAW_text(line, x + 2, y, kBoxWidth, 20, 0, 0x000000); };
  std::snprintf(line, sizeof line, "Period cfg.: %u ms", period);
  text(2);
  std::snprintf(line, sizeof line, "Period meas.: %u ms", cycle);
  text(22);
  std::snprintf(line, sizeof line, "Draw time: %u ms", draw);
  text(42);
  std::snprintf(line, sizeof line, "Var. time: %u ms", comm);
  text(62);
  std::snprintf(line, sizeof line, "Counter: %s", counter);
  text(82);
}

void GW_StampTeqReaderCall() {
  DrawContext& c = DRAW_ctx();
  // Once the table is full, further reads are ignored. The message below therefore appears once,
  // as the last slot is filled.
  if (c.readCount > DRAW_MAX_TIMED_READS - 1) return;
  c.readEnd[c.readCount] = tick();
  ++c.readCount;
  if (c.readCount == DRAW_MAX_TIMED_READS)
    LOG_print(1, "teqFileReader() called at least %d times on the same page!\n", DRAW_MAX_TIMED_READS);
}

void GW_PrintLoadStats() {
  DrawContext& c = DRAW_ctx();
  DrawHooks& hooks = DRAW_hooks();
  // A nonzero start marks a load not yet reported; clearing it keeps later frames from logging it
  // again.
  if (c.loadStart != 0) {
    LOG_print(1, "\t%d ms\t-> loading TEQ\n", int(tick() - c.loadStart));
    c.loadStart = 0;
    LOG_print(1, "\t   %d painters\n", hooks.painterCount());
    for (int32_t i = 0; i < c.readCount && i < DRAW_MAX_TIMED_READS; ++i)
      LOG_print(1, "\t%d ms\t-> teqFileReader()\n", int(c.readEnd[i] - c.readStart[i]));
    LOG_print(1, "\t   %d images\n", c.imagesThisFrame);
    LOG_print(1, "\t   %d PPOs\n", hooks.ppoCount());
    c.imagesThisFrame = 0;
  }
  if (cfg.debugLevel2 > 1) {
    LOG_print(1, "\t%d ms\t-> redraw()\n", int(c.blitStart - c.frameStart));
    LOG_print(1, "\t%d ms\t-> bitblt()\n", int(c.blitEnd - c.blitStart));
  }
}
